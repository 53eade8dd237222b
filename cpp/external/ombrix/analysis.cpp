// cpp/external/ombrix/analysis.cpp — `OmbrixAnalysis`, the worker job that runs a `Model` in the
// outside FE program on the queue "ombrix" and unpacks its results, model file and result file.
#include "ombrix.h"

namespace korvel::external::ombrix {

namespace analysis {

/// __init__(self, model, *, return_results=True, return_model=False, report_template=None):
/// the model is kept itself and serialised only when the job runs.
py::object init(const rt::Args& a) {
    // Only the model can be given by position, the other settings are keyword-only. They are
    // unpacked in signature order, so a new parameter has to go in at the same place here and in
    // declare_analysis.
    auto [self, model, return_results, return_model, report_template] = a.unpack<5>();
    // Runs first, so the attributes below are set on an object whose base part already exists.
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"queue_name">("ombrix"_py), rt::kw<"version">(1));
    self.attr("_model"_py) = model;
    self.attr("_return_results"_py) = return_results;
    self.attr("_return_model"_py) = return_model;
    self.attr("_report_template"_py) = report_template;
    return {};
}

/// _generate_job_content(self): "Model", "Results", "command" and, with a template,
/// "report_template". The flags and the result requests are read before the model is
/// serialised, so a refused job leaves the model as it was.
py::object generate_job_content_(const rt::Args& a) {
    // Both flags are tested for truth and together choose the command. They are read from the
    // attributes at this moment, so a change made after construction still counts.
    const bool results = rt::truthy(a.attr("_return_results"_py));
    const bool model_file = rt::truthy(a.attr("_return_model"_py));
    py::handle command;
    if (results && model_file) {
        command = "RunReturnModel"_py;
    } else if (results) {
        command = "Run"_py;
    } else if (model_file) {
        command = "CreateModel"_py;
    } else {
        rt::raise(PyExc_ValueError, "At least one of 'return_results' or 'return_model' should be True."_py);
    }

    py::object model = a.attr("_model"_py);
    py::list combinations;
    // The ids of all load combinations and load cases of the model go along, because a nodal or
    // line request recorded by ResultInterface holds the id of its object only and names no load
    // case or combination.
    for (py::handle combination : model.attr("load_combinations"_py)) combinations.append(combination.attr("id"_py));
    py::list cases;
    for (py::handle load_case : model.attr("load_cases"_py)) cases.append(load_case.attr("id"_py));
    // Joins the two id lists with the "Forces", "Displacements" and "Sections" mappings, so
    // "Results" carries what is wanted and for which cases in one record.
    py::dict requests = rt::merged(rt::record({{"LoadCombinations"_py, combinations}, {"LoadCases"_py, cases}}),
                                   model.attr("results"_py).attr("_serialize"_py)());

    py::object template_ = a.attr("_report_template"_py);
    // Stays a null object, which is not the same as None, unless a template is given; the test
    // further down relies on this.
    py::object template_bytes;
    if (rt::truthy(template_)) {
        // getvalue returns the whole buffer whatever the position of the stream. Anything that is
        // not a BytesIO is taken to be a File and has to offer getvalue_binary.
        template_bytes = rt::isinstance(template_, a.global("BytesIO"_py)) ? template_.attr("getvalue"_py)()
                                                                           : template_.attr("getvalue_binary"_py)();
    }

    // Comes after the template is read, so a template of an unsuitable type fails before the model
    // is serialised.
    py::object model_record = model.attr("_serialize"_py)();
    // Asks whether an object was set, not whether it holds bytes: an empty BytesIO still leads to
    // a "report_template" member. Without a template the member is left out altogether.
    if (!template_bytes) {
        return rt::call(a.global("_JobContent"_py))(rt::kw<"Model">(model_record), rt::kw<"Results">(requests),
                                                    rt::kw<"command">(command));
    }
    // b64encode gives bytes and decode turns them into text, so the job content holds a str:
    // b"abc" becomes "YWJj".
    py::object report_template =
        a.global("base64"_py).attr("b64encode"_py)(template_bytes).attr("decode"_py)("utf-8"_py);
    return rt::call(a.global("_JobContent"_py))(rt::kw<"Model">(model_record), rt::kw<"Results">(requests),
                                                rt::kw<"command">(command), rt::kw<"report_template">(report_template));
}

/// get_results(self): the reply without its two file members, values not copied.
py::object get_results(const rt::Args& a) {
    py::object reply = rt::call_method(a.self(), "_get_result_content"_py)();
    // Filling a new dict leaves the reply itself whole; get_model_file and get_result_file still
    // have to find their members in it.
    py::dict results;
    for (py::handle key : reply) {
        if (rt::eq(key, "ModelFile"_py) || rt::eq(key, "ResultFile"_py)) continue;
        results[key] = rt::getitem(reply, key);
    }
    return results;
}

/// The file member `key` of the reply, decoded anew: a byte stream, a File with `as_file`, or
/// None when the member is empty.
py::object file_member(const rt::Args& a, py::handle key, py::handle as_file) {
    py::object reply = rt::call_method(a.self(), "_get_result_content"_py)();
    // A member that is absent from the reply is an error of the lookup, while a member that is
    // present but empty leads to None.
    py::object body = a.global("_get_file_body"_py)(rt::getitem(reply, key));
    // None is handed back as it is even with as_file, since there are no bytes to build a File
    // from.
    if (!body.is_none() && rt::truthy(as_file))
        return a.global("File"_py).attr("from_data"_py)(body.attr("getvalue"_py)());
    return body;
}

/// get_model_file(self, *, as_file=False)
py::object get_model_file(const rt::Args& a) {
    auto [self, as_file] = a.unpack<2>();
    // Reads the flag that also chose the command, so a file that was not asked for is refused
    // before the reply is fetched.
    if (!rt::truthy(a.attr("_return_model"_py))) {
        rt::raise(PyExc_ValueError, "The model is not available when return_model = False"_py);
    }
    return file_member(a, "ModelFile"_py, as_file);
}

/// get_result_file(self, *, as_file=False)
py::object get_result_file(const rt::Args& a) {
    auto [self, as_file] = a.unpack<2>();
    // The result file shares its flag with the results: the commands "Run" and "RunReturnModel" go
    // with it, "CreateModel" does not.
    if (!rt::truthy(a.attr("_return_results"_py))) {
        rt::raise(PyExc_ValueError, "The result file is not available when return_results = False"_py);
    }
    return file_member(a, "ResultFile"_py, as_file);
}

}  // namespace analysis

// Declares the class for Python. Defaults and keyword-only markers live in the signature texts,
// and the bodies above rely on them.
void declare_analysis(rt::Module& m) {
    using namespace analysis;
    auto c = m.class_("OmbrixAnalysis(Brevan)",
                      "\n    Performs an analysis with Ombrix on a worker."
                      "\n"
                      "\n    The analysis starts with `execute`, given a suitable timeout in seconds. Afterwards"
                      "\n    `get_results` gives the results, `get_model_file` the model file and `get_result_file`"
                      "\n    the result file."
                      "\n"
                      "\n    Usage:"
                      "\n"
                      "\n    .. code-block:: python"
                      "\n"
                      "\n        analysis = OmbrixAnalysis(model, return_results=True, return_model=True)"
                      "\n        analysis.execute(timeout=10)"
                      "\n        results = analysis.get_results()"
                      "\n        model_file = analysis.get_model_file()"
                      "\n        result_file = analysis.get_result_file()"
                      "\n"
                      "\n    Exceptions which can be raised during calculation:"
                      "\n"
                      "\n        - korvel.errors.ExecutionError: generic error. Error message provides more information"
                      "\n    ");
    c.def("__init__",
          "self, model: 'Model', *, return_results: bool = True, return_model: bool = False, "
          "report_template: Union[BytesIO, File] = None",
          init,
          "\n        :param model: the Ombrix model to analyse."
          "\n        :param return_results: run the analysis and return the result file and results."
          "\n        :param return_model: return the model file."
          "\n        :param report_template: report template that is added to the Ombrix file."
          "\n        ");
    c.def("_generate_job_content", "self -> _JobContent", generate_job_content_);
    c.def("get_results", "self -> dict", get_results,
          "\n        Get the results of the analysis, after `execute` (only when return_results = True)."
          "\n"
          "\n        :returns: the results under the keys \"Forces\", \"Displacements\" and \"Sections\", each a"
          "\n                  dictionary."
          "\n        ");
    c.def("get_model_file", "self, *, as_file: bool = False -> Optional[Union[BytesIO, File]]", get_model_file,
          "\n        Get the model file returned by the worker, after `execute`."
          "\n"
          "\n        :param as_file: return as File instead of BytesIO. ::version(v13.5.0)"
          "\n"
          "\n        :raises ValueError: when return_model = False."
          "\n        ");
    c.def("get_result_file", "self, *, as_file: bool = False -> Optional[Union[BytesIO, File]]", get_result_file,
          "\n        Get the result file returned by the worker, after `execute`."
          "\n"
          "\n        :param as_file: return as File instead of BytesIO. ::version(v13.5.0)"
          "\n"
          "\n        :raises ValueError: when return_results = False."
          "\n        ");
    c.create();
}

}  // namespace korvel::external::ombrix
