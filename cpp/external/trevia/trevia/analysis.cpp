// cpp/external/trevia/trevia/analysis.cpp — `TreviaAnalysis`, the worker job that reads an input
// XML with its definition file into a model file of the structural program, runs a calculation
// and returns the output XML, the updated model or an engineering report. Its content is streamed
// as JSON text: the three files go in as base64 copied in chunks.
#include "trevia.h"
#include "xmlread/xmlread.h"

#include <cxxabi.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::trevia {

namespace trevia_analysis {

/// __init__(self, input_file, xml_def_file, trevia_model, calculation_setting=CalcSetting.LIN,
/// xml_doc_name="output", *, result_type=ResultType.MODEL, output_document="")
py::object init(const Args& a) {
    auto [self, input_file, xml_def_file, trevia_model, calculation_setting, xml_doc_name, result_type,
          output_document] = a.unpack<8>();
    // The base is initialised before the check below, so a refused report request raises on an
    // object that has its base state but none of the attributes set here.
    rt::super(a).attr("__init__"_py)("trevia"_py, py::int_(2));
    py::object report = a.global("ResultType"_py).attr("ENGINEERING_REPORT"_py);
    // Only a report needs a document name. The other result types may leave it out, and the name
    // is then still stored and written with the job content.
    if (rt::eq(result_type, report) && (output_document.is_none() || rt::eq(output_document, ""_py))) {
        rt::raise(PyExc_ValueError,
                  "Engineering Report is selected as result type, but no output document is specified."_py);
    }
    // The files are kept as given and are not opened or read here. That happens in
    // write_job_content, so a problem with a file shows up only when the content is written.
    rt::setattr(self, "input_file"_py, input_file);
    rt::setattr(self, "xml_def_file"_py, xml_def_file);
    rt::setattr(self, "trevia_model"_py, trevia_model);
    rt::setattr(self, "calculation_setting"_py, calculation_setting);
    rt::setattr(self, "xml_doc_name"_py, xml_doc_name);
    rt::setattr(self, "_result_type"_py, result_type);
    rt::setattr(self, "_output_document"_py, output_document);
    return {};
}

/// _handle_execution_error(self, message): the exit statuses of the program's XML tool.
py::object handle_execution_error(const Args& a) {
    // Translates a message into an exception by looking it up in a fixed table. It has no result
    // of its own: it either raises or returns None.
    auto [self, message] = a.unpack<2>();
    struct Entry {
        py::handle message;
        // Chooses the exception class: true gives LicenseError, false ExecutionError. Only exit
        // status 6 sets it.
        bool license;
        py::handle text;
    };
    const Entry table[] = {
        {"Trevia execution error: exit status 1"_py, false,
         "Error running TREVIA analysis, unable to initialize MFC"_py},
        {"Trevia execution error: exit status 2"_py, false, "Error running TREVIA analysis"_py},
        {"Trevia execution error: exit status 3"_py, false, "Error running TREVIA analysis"_py},
        {"Trevia execution error: exit status 4"_py, false,
         "Error running TREVIA analysis, cannot open project file"_py},
        {"Trevia execution error: exit status 5"_py, false,
         "Error running TREVIA analysis, cannot perform calculation with current settings and input"_py},
        {"Trevia execution error: exit status 6"_py, true, "Error running TREVIA analysis, no license available"_py},
        {"Trevia execution error: exit status 7"_py, false,
         "Error running TREVIA analysis, cannot update the project file with the given input XML file"_py},
        {"Trevia execution error: exit status 8"_py, false,
         "Error running TREVIA analysis, cannot generate exports"_py},
        {"Trevia execution error: exit status 9"_py, false,
         "Error running TREVIA analysis, cannot create output XML file"_py},
    };
    // The whole message is compared, not a prefix, so "exit status 10" is not taken for "exit
    // status 1". A change in the wording of the incoming message would stop every entry from
    // matching.
    for (const Entry& entry : table) {
        if (rt::eq(message, entry.message)) {
            // The class is looked up by name in the module globals at the time of the failure,
            // then called with the text to build the exception that is raised.
            py::object error = a.global(entry.license ? "LicenseError"_py : "ExecutionError"_py);
            rt::raise(error(entry.text));
        }
    }
    // A message that is not in the table ends here without an exception, which leaves it to the
    // caller to deal with the failure.
    return {};
}

/// Collects the `uri` of `def` elements in the program's namespace; the last one to end wins.
class DefName final : public xml::Handler {
public:
    // Stays empty when the document has no matching element, which get_xml_def_name then returns
    // as "".
    std::string name;

    // The callbacks touch only C++ strings and vectors, so parsing may run without the interpreter
    // lock. Any use of a Python object in start or end would make this answer wrong.
    bool needs_gil() const override { return false; }

    void start(const char* tag, const char** attributes) override {
        if (!is_def(tag)) return;
        std::optional<std::string> uri;
        // Attributes come as a flat list of names and values in turn, closed by a null pointer,
        // hence the step of two: at[0] is the name and at[1] its value.
        for (const char** at = attributes; *at; at += 2) {
            if (std::strcmp(at[0], "uri") == 0) uri = at[1];
        }
        // Pushed even when no uri was found, so that each end of a def has its own entry to pop.
        open_.push_back(std::move(uri));
    }
    void end(const char* tag) override {
        // Has to apply the same test as start, otherwise pushes and pops would no longer pair up.
        // With a def "b" nested in a def "a", "b" ends first and is then overwritten, so the
        // result is "a".
        if (!is_def(tag)) return;
        // A def without uri names no file: the name is empty, never a placeholder text.
        name = open_.back().value_or(std::string());
        open_.pop_back();
    }

private:
    static bool is_def(std::string_view tag) {
        // The parser joins namespace and local name with a closing brace, so the tag looked for is
        // the namespace followed by "}def". The length test makes the two parts meet exactly: a
        // longer tag with the same beginning and end is refused.
        constexpr std::string_view uri = namespace_uri, local = "}def";
        return tag.size() == uri.size() + local.size() && tag.starts_with(uri) && tag.ends_with(local);
    }
    // One entry for each def element that is open at the moment, the innermost last.
    std::vector<std::optional<std::string>> open_;
};

/// get_xml_def_name(input_file): the definition file the input XML names, "" when none.
py::object get_xml_def_name(const Args& a) {
    auto [input_file] = a.unpack<1>();
    // The position is remembered because the same stream is copied into the job content
    // afterwards. Reading the name must not move the point from which that copy starts.
    py::object position = input_file.attr("tell"_py)();
    input_file.attr("seek"_py)(py::int_(0));
    auto handler = std::make_shared<DefName>();
    // A parse error leaves through the helper, which is handed the position for that case; the
    // seek after this line covers the normal way out.
    xml::restoring_on_parse_error(input_file, position, [&] { xml::read(input_file, handler, rt::nogil_min_bytes); });
    input_file.attr("seek"_py)(position);
    return py::str(handler->name);
}

/// The streams of the three files, each one opened from a File closed when the writing ends.
class OpenedFiles {
public:
    // Filled in the order of the add calls, and read by index in write_job_content: 0 is the input
    // XML, 1 the definition file, 2 the model.
    std::vector<py::object> streams;

    // Calls close through the C API because an exception must not leave a destructor, least of all
    // while another one is on its way. After a normal close() the list is empty and nothing
    // happens here.
    ~OpenedFiles() {
        for (py::handle stream : opened_) {
            PyObject* result = PyObject_CallMethodNoArgs(stream.ptr(), "close"_py.ptr());
            // Only reached on the way out of a failure: that failure is the one reported.
            if (result) Py_DECREF(result);
            else PyErr_Clear();
        }
    }
    void add(const Args& a, py::handle file) {
        if (rt::isinstance(file, a.global("File"_py))) {
            py::object stream = file.attr("open_binary"_py)();
            // Only streams opened here are listed for closing. A BytesIO belongs to the caller and
            // goes into `streams` alone, so it is still open after the job content is written.
            opened_.push_back(stream);
            streams.push_back(stream);
        } else if (rt::isinstance(file, a.global("BytesIO"_py))) {
            streams.push_back(py::reinterpret_borrow<py::object>(file));
        } else {
            // Anything that is neither a File nor a BytesIO is refused. Files opened by earlier
            // add calls are then closed by the destructor.
            PyErr_SetNone(PyExc_NotImplementedError);
            throw py::error_already_set();
        }
    }
    /// Closes the opened streams, letting an error of close() pass out.
    void close() {
        // The list is emptied before the first close call, so if one of them raises, the
        // destructor does not try to close the same streams a second time.
        std::vector<py::object> opened = std::move(opened_);
        opened_.clear();
        for (py::handle stream : opened) stream.attr("close"_py)();
    }

private:
    std::vector<py::object> opened_;
};

/// _write_job_content(self, w): "files", then the calculation settings, as JSON text.
py::object write_job_content(const Args& a) {
    auto [self, w] = a.unpack<2>();
    // Declared before the first file is opened, so that a failure in any later step, such as a
    // parse error or a failed write, still closes what was opened.
    OpenedFiles files;
    files.add(a, a.attr("input_file"_py));
    files.add(a, a.attr("xml_def_file"_py));
    files.add(a, a.attr("trevia_model"_py));

    // Taken before any body is copied, because it needs to read the input XML from its start; it
    // puts the stream back where it was.
    py::object def_name = a.attr("get_xml_def_name"_py)(files.streams[0]);
    py::object write = w.attr("write"_py);
    py::object dumps = a.global("json"_py).attr("dumps"_py);
    py::object copy = a.attr("_write_file_content_to_file"_py);
    // Copies one stream into w as base64, whose characters need no escaping inside a JSON string.
    // The quotes around it are written by the surrounding calls.
    auto body = [&](py::handle stream) { rt::call(copy)(w, stream, rt::kw<"base64_encoding">(true)); };

    // The content is a run of JSON members without the outer braces, which have to come from the
    // caller. Each piece writes its own separator, so an added member must end with a comma and a
    // space unless it is the last.
    write("\"files\": ["_py);
    // The input and the model go in under fixed names, whatever the given files are called. Only
    // the definition file has a variable name, the one by which the input XML refers to it.
    write("{\"filename\": \"trevia_input.xml\", \"type\": \"xml\", \"body\": \""_py);
    body(files.streams[0]);
    write("\"}, "_py);
    // The name comes from outside XML: encoded like every other value, so the content stays JSON.
    write(rt::cat("{\"filename\": "_py, dumps(def_name), ", \"type\": \"def\", \"body\": \""_py));
    body(files.streams[1]);
    write("\"}, "_py);
    write("{\"filename\": \"trevia_model.esa\", \"type\": \"esa\", \"body\": \""_py);
    body(files.streams[2]);
    write("\"}"_py);
    write("], "_py);

    py::object result_type = a.attr("_result_type"_py);
    py::object result_types = a.global("ResultType"_py);
    // MODEL gives "esa" and ENGINEERING_REPORT gives "pdf"; whatever is left, such as NONE, falls
    // through to "xml". A new result type with a file format of its own needs a branch here.
    py::handle extension = rt::eq(result_type, result_types.attr("MODEL"_py))                ? "esa"_py
                           : rt::eq(result_type, result_types.attr("ENGINEERING_REPORT"_py)) ? "pdf"_py
                                                                                             : "xml"_py;
    // Enum members are written by their value, since json cannot encode a plain enum member. The
    // same holds for the result type below.
    write(rt::cat("\"calculation_setting\": "_py, dumps(a.attr("calculation_setting"_py).attr("value"_py)), ", "_py));
    write(rt::cat("\"xml_doc_name\": "_py, dumps(a.attr("xml_doc_name"_py)), ", "_py));
    write(rt::cat("\"result_type\": "_py, dumps(result_type.attr("value"_py)), ", "_py));
    write(rt::cat("\"result_extension\": "_py, dumps(extension), ", "_py));
    // The last member, hence no separator after it.
    write(rt::cat("\"output_document\": "_py, dumps(a.attr("_output_document"_py))));
    // Closed explicitly on the normal path so that an error of close() reaches the caller; the
    // destructor would drop it.
    files.close();
    return {};
}

/// The getters: one key of the kept result, as a byte stream or a File.
template <rt::Literal Key>
py::object get_result(const Args& a) {
    auto [self, as_file] = a.unpack<2>();
    // The key is fixed at compile time, so the three public getters are instances of this one
    // function and differ only in the literal. as_file is handed on by keyword and decides the
    // form of the result.
    return rt::call_method(self, "_get_result"_py)(rt::interned<Key>(), rt::kw<"as_file">(as_file));
}

}  // namespace trevia_analysis

void declare_trevia_analysis(rt::Module& m) {
    using namespace trevia_analysis;
    auto c = m.class_("TreviaAnalysis(Brevan)",
                      "\n"
                      "    Perform an analysis with TREVIA on a worker. Call `execute` with a time-out in seconds to\n"
                      "    start it, then `get_xml_output_file` to get the output file.\n"
                      "\n"
                      "    Usage:\n"
                      "\n"
                      "    .. code-block:: python\n"
                      "\n"
                      "        input_file = BytesIO(\"my input xml\".encode())\n"
                      "        xml_def_file = BytesIO(\"my input def\".encode())\n"
                      "        trevia_model = BytesIO(\"my trevia model\".encode())\n"
                      "        analysis = TreviaAnalysis(input_file, xml_def_file, trevia_model)\n"
                      "        analysis.execute(timeout=600)\n"
                      "        output_file = analysis.get_xml_output_file()\n"
                      "\n"
                      "    Besides the output XML file, you can also retrieve the updated TREVIA model.\n"
                      "\n"
                      "    .. code-block:: python\n"
                      "\n"
                      "        analysis = TreviaAnalysis(input_file, xml_def_file, trevia_model,\n"
                      "                                  result_type=ResultType.MODEL)\n"
                      "        analysis.execute(timeout=600)\n"
                      "        updated_esa_file = analysis.get_updated_esa_model()\n"
                      "\n"
                      "    Or an engineering report defined in the model:\n"
                      "\n"
                      "    .. code-block:: python\n"
                      "\n"
                      "        analysis = TreviaAnalysis(input_file, xml_def_file, trevia_model,\n"
                      "                                  result_type=ResultType.ENGINEERING_REPORT,\n"
                      "                                  output_document=\"report1\")\n"
                      "        analysis.execute(timeout=600)\n"
                      "        engineering_report = analysis.get_engineering_report()\n"
                      "\n"
                      "    Exceptions which can be raised during calculation:\n"
                      "\n"
                      "        - korvel.errors.LicenseError: no license available\n"
                      "        - korvel.errors.ExecutionError: generic error. Error message provides more information\n"
                      "    ");
    c.attr("_multipart_job_content", py::bool_(true));
    // The bare star makes result_type and output_document keyword-only for callers. They still
    // reach init as the last two of its eight slots, so the order here must match its unpacking.
    c.def("__init__",
          "self, input_file: Union[BytesIO, File], xml_def_file: Union[BytesIO, File], "
          "trevia_model: Union[BytesIO, File], calculation_setting: CalcSetting = CalcSetting.LIN, "
          "xml_doc_name: str = 'output', *, result_type: ResultType = ResultType.MODEL, output_document: str = ''",
          init,
          "\n"
          "        :param input_file: TREVIA input .xml file.\n"
          "        :param xml_def_file: TREVIA input .def file.\n"
          "        :param trevia_model: TREVIA .esa model.\n"
          "        :param calculation_setting: TREVIA calculation setting of the XML command-line tool:\n"
          "\n"
          "            - NONE = without any recalculations\n"
          "            - NOC = No calculation\n"
          "            - LIN = Linear calculation (Delete all calculated results when exists)\n"
          "            - NEL = Nonlinear calculation\n"
          "            - CON = Nonlinear concrete calculation\n"
          "            - EIG = Eigen frequencies calculation\n"
          "            - STB = Stability calculation\n"
          "            - INF = Influence lines calculation\n"
          "            - MOB = Mobile loads calculation\n"
          "            - TDA = TDA calculation\n"
          "            - SLN = Soilin calculation\n"
          "            - PHA = Phases calculation\n"
          "            - NPH = Nonlinear phases\n"
          "            - CSS = Recalculation of cross sections\n"
          "            - NST = Nonlinear stability\n"
          "            - TID = Test of input data - solver link only\n"
          "\n"
          "        :param xml_doc_name: Name of XML IO document for export.\n"
          "        :param result_type: Type of output which should be returned besides the output.xml:\n"
          "\n"
          "            - NONE = returns nothing\n"
          "            - MODEL = returns the updated TREVIA model (.esa) after calculation\n"
          "            - ENGINEERING_REPORT = returns the specified engineering report\n"
          "\n"
          "        :param output_document: Document name of the report which should be returned. The name\n"
          "            must match the name of the report as defined in the .esa model exactly.\n"
          "\n"
          "        :raises ValueError: if Engineering Report is selected as result_type, but no output_document\n"
          "            is specified.\n"
          "        ");
    c.def("_handle_execution_error", "self, message: str -> None", handle_execution_error);
    // Static, so it receives only the stream and no self, which is why its unpacking expects one
    // value. write_job_content still calls it through the instance, so a subclass can replace it.
    c.def("get_xml_def_name", "input_file: BinaryIO -> str", get_xml_def_name,
          {.decorators = rt::Decorator::static_method});
    c.def("_write_job_content", "self, w: TextIO -> None", write_job_content);
    // The literal is the key under which the result is looked up. It is separate from the method
    // name, so renaming the method does not touch it, while changing the literal changes which
    // entry is read.
    c.def("get_xml_output_file", "self, as_file: bool = False -> Optional[Union[BytesIO, File]]",
          get_result<"output_xml">,
          "\n"
          "        Retrieves the output XML file generated by TREVIA. Make sure to call `execute` first.\n"
          "\n"
          "        :returns:\n"
          "\n"
          "            - File if as_file = True\n"
          "            - BytesIO if as_file = False (default)\n"
          "        ");
    c.def("get_updated_esa_model", "self, as_file: bool = False -> Optional[Union[BytesIO, File]]",
          get_result<"esa_model">,
          "\n"
          "        Retrieves the updated TREVIA model (.esa), holding the data that the XML tool has read into\n"
          "        the model. Make sure to call `execute` first.\n"
          "\n"
          "        :returns:\n"
          "\n"
          "            - File if as_file = True\n"
          "            - BytesIO if as_file = False (default)\n"
          "        ");
    c.def("get_engineering_report", "self, as_file: bool = False -> Optional[Union[BytesIO, File]]",
          get_result<"engineering_report">,
          "\n"
          "        Retrieves the Engineering Report (.pdf). Make sure to call `execute` first.\n"
          "\n"
          "        :returns:\n"
          "\n"
          "            - File if as_file = True\n"
          "            - BytesIO if as_file = False (default)\n"
          "        ");
    c.create();
}

}  // namespace korvel::trevia
