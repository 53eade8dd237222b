// cpp/external/robot/module.cpp — korvel.external.robot: `RobotAnalysis`, the worker job that has
// Autodesk Robot analyse a model given in its text format, build its model file, or both.
#include "singlejob/singlejob.h"

namespace korvel::external::robot {

namespace py = pybind11;
namespace rt = korvel::rt;
namespace sj = korvel::external::singlejob;

namespace robot_analysis {

constexpr const char* doc = R"(
    Perform an analysis using Autodesk Robot on a third-party worker. To start an analysis call the
    method :meth:`~.Brevan.execute`, with an appropriate timeout (in seconds). To retrieve the
    results call the method :meth:`get_results`, after :meth:`~.Brevan.execute`. The
    evaluated model file can be retrieved by calling :meth:`get_model_file`.

    Usage:

    .. code-block:: python

        robot_analysis = RobotAnalysis(input_file, return_model=True)
        robot_analysis.execute(timeout=10)
        results = robot_analysis.get_results()
        model_file = robot_analysis.get_model_file()

    Exceptions which can be raised during calculation:

        - korvel.errors.ExecutionError: generic error. Error message provides more information
    )";

// The `requested_results` format is not checked here: `generate_job_content` passes the dictionary
// on as it was given, None included.
constexpr const char* init_doc = R"(
        :param input_file: Robot input file in STR format
        :param return_results: If True, an analysis will be run and the result file is returned.
        :param return_model: If True, the model file (.rtd) is returned.
        :param requested_results: (optional) Dictionary containing the requested results. If None and
            return_results is True, the worker will return all results. For the allowed components
            see the Autodesk Robot SDK documentation. Format:

            .. code-block:: python

                {
                    "bar_forces": List[str],
                    "bar_displacements": List[str],
                    "bar_stresses": List[str],
                    "bar_deflections": List[str],
                    "node_reactions": List[str],
                    "node_displacements": List[str],
                }
        )";

constexpr const char* get_model_file_doc = R"(
        Retrieve the model file (only if return_model = True) in .rtd format. Make sure to call
        :meth:`~.Brevan.execute` first.
        )";

// This code neither builds nor checks the shape described here; `get_results` hands out the
// "results" entry as it stands in the kept result.
constexpr const char* get_results_doc = R"(
        Retrieve the results (only if return_results = True). Make sure to call
        :meth:`~.Brevan.execute` first.

        Format of the returned dictionary:

        .. code-block:: python

            {
                "bar_forces": {"case_id": {"bar_id": {"0.000000": {"FX": 1.0, ...}}}},
                "bar_displacements": {"case_id": {"bar_id": {"0.000000": {"RX": 1.0, ...}}}},
                "bar_stresses": {"case_id": {"bar_id": {"0.000000": {"FXSX": 1.0, ...}}}},
                "bar_deflections": {"case_id": {"bar_id": {"0.000000": {"PosUX": 1.0, ...}}}},
                "node_reactions": {"case_id": {"node_id": {"FX": 1.0, ...}}},
                "node_displacements": {"case_id": {"node_id": {"RX": 1.0, ...}}},
            }
        )";

/// __init__(self, input_file, *, return_model=True, return_results=True, requested_results=None)
py::object init(const rt::Args& a) {
    // The names bind by position, so their order must match the signature string given to
    // `c.def("__init__", ...)`, where the defaults are also set.
    auto [self, input_file, return_model, return_results, requested_results] = a.unpack<5>();
    self.attr("_input_file"_py) = input_file;
    self.attr("_return_model"_py) = return_model;
    self.attr("_return_results"_py) = return_results;
    self.attr("_requested_results"_py) = requested_results;
    // The base initializer gets the job name and version that belong to this class.
    // `_result_content`, which both getters read, is never assigned in this class and so has to
    // come from `Brevan`.
    rt::call_method(rt::super(a), "__init__"_py)("robot"_py, rt::kw<"version">(1));
    return {};
}

/// _generate_job_content(self): the input, the command the two flags choose, the requested results.
py::object generate_job_content(const rt::Args& a) {
    // The flags are read when the job is built and tested by truth, so None or 0 counts as False
    // just as in the two getters.
    const bool results = rt::truthy(a.attr("_return_results"_py));
    const bool model = rt::truthy(a.attr("_return_model"_py));
    py::handle command;
    // The two flags map to one command: both set gives "run_return_model", results alone "run",
    // and the model alone "create_model". With the defaults, the first applies.
    if (results && model) {
        command = "run_return_model"_py;
    } else if (results) {
        command = "run"_py;
    } else if (model) {
        command = "create_model"_py;
    } else {
        // The check is made here and not in `init`, so an object with both flags False can be
        // constructed and the ValueError appears only when its job content is generated.
        rt::raise(PyExc_ValueError, "At least one of 'return_results' or 'return_model' should be True.");
    }
    // `init` keeps just the file object; its bytes are fetched at this point, so each generated
    // job reads the input anew.
    py::object data = a.attr("_input_file"_py).attr("getvalue_binary"_py)();
    // The bytes travel as base64 text. `requested_results` goes along whatever the command is,
    // also with "create_model".
    return rt::call(a.global("_JobContent"_py))(rt::kw<"str_file">(sj::b64_text(a, data)), rt::kw<"command">(command),
                                                rt::kw<"requested_results">(a.attr("_requested_results"_py)));
}

/// get_model_file(self): a new File of the model file in the kept result; None before a run.
py::object get_model_file(const rt::Args& a) {
    // The flag is tested before the result, so a False flag raises even when nothing has run yet,
    // while a True flag without a result gives None.
    if (!rt::truthy(a.attr("_return_model"_py))) {
        rt::raise(PyExc_ValueError, "Model not available when 'return_model' is False.");
    }
    py::object result = a.attr("_result_content"_py);
    if (result.is_none()) return result;
    // The kept result holds the model as base64 text under "model_file". It is decoded on every
    // call, so two calls do the work twice and return separate files.
    py::object data = a.global("base64"_py).attr("b64decode"_py)(rt::getitem(result, "model_file"_py));
    return a.global("File"_py).attr("from_data"_py)(data);
}

/// get_results(self): the results of the kept result itself; None before a run.
py::object get_results(const rt::Args& a) {
    // This keeps the same order as `get_model_file`: ValueError for a False flag comes first, and
    // None for a run not yet done comes second.
    if (!rt::truthy(a.attr("_return_results"_py))) {
        rt::raise(PyExc_ValueError, "Results not available when 'return_results' is False.");
    }
    py::object result = a.attr("_result_content"_py);
    if (result.is_none()) return result;
    // No copy is made, so a caller that changes the returned dictionary also changes what the next
    // call returns.
    return rt::getitem(result, "results"_py);
}

}  // namespace robot_analysis

KORVEL_MODULE(robot, "korvel.external.robot", nullptr) {
    using namespace robot_analysis;
    // These imports fill the module globals that the methods look up by name when called:
    // `base64`, `File` and `_JobContent`. Dropping one would break the method at its call, not at
    // compile time.
    m.import("base64");
    m.from_import("typing", {"Optional"});
    m.from_import("..core", {"File"});
    m.from_import(".brevan", {"Brevan", "_JobContent"});
    m.set_all({"RobotAnalysis"});

    auto c = m.class_("RobotAnalysis(Brevan)", doc);
    // The `*` makes the flags and `requested_results` keyword-only, so the two booleans cannot be
    // swapped by position.
    c.def("__init__",
          "self, input_file: File, *, return_model: bool = True, return_results: bool = True, "
          "requested_results: dict = None",
          init, init_doc);
    c.def("_generate_job_content", "self -> _JobContent", generate_job_content);
    c.def("get_model_file", "self -> Optional[File]", get_model_file, get_model_file_doc);
    c.def("get_results", "self -> Optional[dict]", get_results, get_results_doc);
    c.create();
}

}  // namespace korvel::external::robot
