// cpp/external/brevan/errors.cpp — worker error mapping: the messages and status every worker may
// report, the integration's hook, and the D-Series map that five integrations read.
#include "brevan.h"

namespace korvel::external::brevan {

namespace {

/// The default pair of a lookup: no user message, no error class.
py::tuple no_error() { return py::make_tuple(""_py, py::none()); }

/// Raises the class of a (user message, class) pair found in `map`, if any.
void raise_mapped(const py::dict& map, py::handle key) {
    py::object get = map.attr("get"_py);
    py::tuple pair = get(key, no_error());
    py::object exception = pair[1];
    if (!exception.is_none()) rt::raise(exception(pair[0]));
}

}  // namespace

py::dict zivizor_exception_map(const rt::Module& m) {
    py::object error = m.get("ExecutionError");
    const char* stuck = "Cannot complete D-series analysis, please check program on external calculation server";
    py::dict map;
    map["Something went wrong in killing D-series after it got stuck"] = py::make_tuple(stuck, error);
    map["An error occured when running D-series"] = py::make_tuple(stuck, error);
    map["Zivizor got stuck after access violation error"] = py::make_tuple(stuck, error);
    map["D-Series did not start properly. Check correctness of input file and installation"] =
        py::make_tuple("Cannot start program, please check external calculation server and input file", error);
    map["D-Series output file was removed unexpectedly"] =
        py::make_tuple("Unable to read output file, please check external program and worker installation", error);
    map["D-Series application is stuck"] = py::make_tuple(stuck, error);
    return map;
}

namespace brevan {

/// _handle_execution_error(self, message): the integration's hook; the base knows no message.
py::object handle_execution_error(const rt::Args&) { return {}; }

/// _handle_generic_error(self, message, status): the messages of the worker tool itself, then the
/// status of a worker too old for the content; whole-text, case-sensitive matches.
py::object handle_generic_error(const rt::Args& a) {
    auto [self, message, status] = a.unpack<3>();
    py::object error = a.global("ExecutionError"_py);
    py::handle permissions = "Error removing files, please check worker permissions"_py;
    py::dict message_map;
    message_map["Error creating directory"_py] =
        py::make_tuple("Error creating directory, please check worker permissions"_py, error);
    message_map["Remove files error 1"_py] = py::make_tuple(permissions, error);
    message_map["Remove files error 2"_py] = py::make_tuple(permissions, error);
    message_map["Remove files error 3"_py] = py::make_tuple(permissions, error);
    raise_mapped(message_map, message);

    py::dict status_map;
    py::object class_name = a.attr("__class__"_py).attr("__name__"_py);
    status_map["CONTENT_VERSION_NOT_SUPPORTED_ERROR"_py] =
        py::make_tuple(rt::cat("Current worker version does not support the feature you are requesting on '"_py,
                               class_name, "'. Please contact KORVEL to receive the latest worker."_py),
                       error);
    raise_mapped(status_map, status);
    return {};
}

}  // namespace brevan

}  // namespace korvel::external::brevan
