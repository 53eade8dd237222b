// cpp/external/quorla/quorla/analysis.cpp — `QuorlaAnalysis`, the worker job that runs the concrete
// section check program on an input XML and hands back its result XML and its project file.
#include "quorla.h"

namespace korvel::quorla_job {

namespace quorla_analysis {

/// __init__(self, input_file, *, return_result_xml=None, return_quorla_file=None)
py::object init(const Args& a) {
    auto [self, input_file, return_result_xml, return_quorla_file] = a.unpack<4>();
    // Asking for the project file at all (even False) needs the worker's second content version.
    py::int_ version(return_quorla_file.is_none() ? 1 : 2);
    // The version depends on whether return_quorla_file was passed, not on its value: leaving it
    // out gives 1, while both False and True give 2.
    rt::super(a).attr("__init__"_py)("quorla"_py, version);
    rt::setattr(self, "input_file"_py, input_file);
    // Tests for None rather than for truth, because an explicit False has to survive; a truth test
    // would turn it back into the default True.
    rt::setattr(self, "_return_result_xml"_py, return_result_xml.is_none() ? py::bool_(true) : return_result_xml);
    // Here the default is False, so a truth test is enough: None and False are both stored as
    // False and differ only in the version chosen above.
    rt::setattr(self, "_return_quorla_file"_py, rt::truthy(return_quorla_file) ? return_quorla_file : py::bool_(false));
    return {};
}

/// _handle_execution_error(self, message): the four messages of the check program's worker.
py::object handle_execution_error(const Args& a) {
    // Translates a known worker message into an ExecutionError with advice for the user. For any
    // other message it returns normally and raises nothing.
    auto [self, message] = a.unpack<2>();
    struct Entry {
        // Handles do not own what they point to, so the table relies on the _py literals outliving
        // it.
        py::handle message;
        py::handle text;
    };
    const Entry table[] = {
        {"Korvel Quorla link not found"_py,
         "Korvel Quorla Link not found, please check worker installation on server"_py},
        {"Missing input"_py, "Input is missing, please check input file"_py},
        {"Failed creating model"_py, "Quorla model cannot be generated, please check correctness of input file"_py},
        {"Failed calculation"_py, "Quorla analysis cannot be completed, please check input, license and server"_py},
    };
    for (const Entry& entry : table) {
        // The whole message has to be equal: "Missing input" matches, a longer text that only
        // begins with it does not. The raise leaves the function, so at most one entry is used.
        if (rt::eq(message, entry.message)) rt::raise(a.global("ExecutionError"_py)(entry.text));
    }
    return {};
}

/// _generate_job_content(self): "body" (base64 of the input), then the two request flags.
py::object generate_job_content(const Args& a) {
    py::object input_file = a.attr("input_file"_py);
    // Anything that is not a BytesIO is treated as a File and read with getvalue_binary. __init__
    // does not check the type, so an unsuitable object fails only here. getvalue returns the whole
    // buffer wherever the stream position is, so a BytesIO that was just written needs no rewind.
    py::object data = rt::isinstance(input_file, a.global("BytesIO"_py)) ? input_file.attr("getvalue"_py)()
                                                                         : input_file.attr("getvalue_binary"_py)();
    // b64encode returns bytes, and decode makes them a str. The three bytes of "xml" become the
    // text "eG1s".
    py::object body = a.global("base64"_py).attr("b64encode"_py)(data).attr("decode"_py)();
    py::object job_content = a.global("_JobContent"_py);
    py::object return_result_xml = a.attr("_return_result_xml"_py);
    py::object return_quorla_file = a.attr("_return_quorla_file"_py);
    // Both flags are included in every job, also when the caller left them at their defaults.
    return rt::call(job_content)(rt::kw<"body">(body), rt::kw<"return_result_xml">(return_result_xml),
                                 rt::kw<"return_quorla_file">(return_quorla_file));
}

/// get_output_file / get_quorla_file: refused when the flag asked the worker not to return it.
template <rt::Literal Flag, rt::Literal Key, rt::Literal Message>
py::object get_result(const Args& a) {
    auto [self, as_file] = a.unpack<2>();
    // Looks at the flag stored by the constructor before asking for any result, so a file that was
    // not requested gives this ValueError whether or not the analysis has run.
    if (!rt::truthy(a.attr(rt::interned<Flag>()))) rt::raise(PyExc_ValueError, rt::interned<Message>());
    return rt::call_method(self, "_get_result"_py)(rt::interned<Key>(), rt::kw<"as_file">(as_file));
}

}  // namespace quorla_analysis

// Declares the job class. The constructor stores the input and the two flags,
// _generate_job_content turns them into the job's content, and the two get methods check the same
// flags before they fetch a result. execute and _get_result are not defined here but come from the
// base class Brevan.
void declare_analysis(rt::Module& m) {
    using namespace quorla_analysis;
    auto c = m.class_("QuorlaAnalysis(Brevan)",
                      "\n"
                      "    Perform an analysis with QUORLA on a worker.\n"
                      "\n"
                      "    Usage:\n"
                      "\n"
                      "    .. code-block:: python\n"
                      "\n"
                      "        input_file = File.from_data(\"my input xml\")\n"
                      "        analysis = QuorlaAnalysis(input_file=input_file)\n"
                      "        analysis.execute(timeout=10)\n"
                      "        output_file = analysis.get_output_file()\n"
                      "\n"
                      "    Exceptions which can be raised during calculation:\n"
                      "\n"
                      "        - korvel.errors.ExecutionError: generic error. Error message provides more information\n"
                      "    ");
    c.def("__init__",
          "self, input_file: Union[BytesIO, File], *, return_result_xml: bool = None, "
          "return_quorla_file: bool = None -> None",
          init,
          "\n"
          "        :param input_file: QUORLA input .xml file, e.g. made by `generate_xml_input`.\n"
          "        :param return_result_xml: return the result .xml file (default: True).\n"
          "        :param return_quorla_file: return the QUORLA project file (.quorla) (default: False).\n"
          "        ");
    c.def("_handle_execution_error", "self, message: str -> None", handle_execution_error);
    c.def("_generate_job_content", "self -> _JobContent", generate_job_content);
    // Both get methods are the same template, given a flag, a result key and a message. The key
    // "body" names the result here, while in the job content the same word names the encoded
    // input.
    c.def("get_output_file", "self, *, as_file: bool = False -> Optional[Union[BytesIO, File]]",
          get_result<"_return_result_xml", "body", "The result file is not available when 'return_result_xml' = False">,
          "\n"
          "        Method can be used to retrieve the results generated by running an external analysis.\n"
          "        Only available when 'return_result_xml' is True, after calling `execute`.\n"
          "        The text of the result is UTF-16 encoded (encoding='utf-16').\n"
          "\n"
          "        :returns:\n"
          "\n"
          "            - File if as_file = True\n"
          "            - BytesIO if as_file = False (default)\n"
          "        ");
    // The flag is False by default, so this method raises ValueError unless return_quorla_file was
    // set when the analysis was created.
    c.def("get_quorla_file", "self, *, as_file: bool = False -> Optional[Union[BytesIO, File]]",
          get_result<"_return_quorla_file", "quorla_body",
                     "The quorla file is not available when 'return_quorla_file' = False">,
          "\n"
          "        Retrieves the QUORLA project file (.quorla) that the worker converts from the input XML.\n"
          "        Only available when 'return_quorla_file' is True, after calling `execute`.\n"
          "\n"
          "        :returns:\n"
          "\n"
          "            - File if as_file = True\n"
          "            - BytesIO if as_file = False (default)\n"
          "        ");
    c.create();
}

}  // namespace korvel::quorla_job
