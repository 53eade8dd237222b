// cpp/external/python/module.cpp — korvel.external.python: PythonAnalysis, the worker job that
// runs a Python script (sent with the job or chosen on the worker by its key).
#include <korvel/rt.h>

#include "scriptjob/scriptjob.h"

namespace korvel::external::python {

namespace py = pybind11;
namespace rt = korvel::rt;
namespace sj = korvel::external::scriptjob;

namespace python_analysis {

// Exactly one source of the script is accepted. Both checks come before the base constructor, so a
// refused call sets nothing on the object.
py::object init(const rt::Args& a) {
    auto [self, script, script_key, files, output_filenames] = a.unpack<5>();
    // The first test takes the truth of `script`, the second only its identity with None.
    if (!rt::truthy(script) && !rt::truthy(script_key)) {
        // With the defaults, None for `script` and "" for `script_key`, both are false and the
        // call ends here.
        rt::raise(PyExc_ValueError, "Invalid call: should define `script` or `script_key`"_py);
    }
    // A `script` object that is not None but tests false is still refused together with a key.
    // With `script` None and the key "a", the call passes both tests.
    if (!script.is_none() && rt::truthy(script_key)) {
        rt::raise(PyExc_ValueError, "Invalid call: should define `script` or `script_key` not both"_py);
    }
    py::object base_init = a.global("Brevan"_py).attr("__init__"_py);
    // The base constructor is called on the class with `self` passed by hand. The queue name comes
    // from the class attribute `_integration`, which is "python" as declared below.
    rt::call(base_init)(self, rt::kw<"queue_name">(a.attr("_integration"_py)), rt::kw<"version">(1));
    // Non-empty lists are the caller's own objects: entries added before execute() are sent.
    self.attr("_script"_py) = script;
    self.attr("_script_key"_py) = script_key;
    // None and an empty list both lead to a new list, so two jobs made without files never share
    // one.
    self.attr("_files"_py) = rt::truthy(files) ? py::reinterpret_borrow<py::object>(files) : py::object(py::list());
    self.attr("_output_filenames"_py) =
        rt::truthy(output_filenames) ? py::reinterpret_borrow<py::object>(output_filenames) : py::object(py::list());
    return {};
}

// Slot 1 is the message; `a` is passed along as well, and the work is left to the shared
// `scriptjob` code.
py::object handle_execution_error(const rt::Args& a) {
    sj::handle_execution_error(a, a[1]);
    return {};
}

// This writes members of a JSON object but not its outer braces. Each piece ends in a comma and a
// space, so something has to follow it, and the order of the writes is the order of the members.
py::object write_job_content(const rt::Args& a) {
    auto [self, w] = a.unpack<2>();
    py::object write = w.attr("write"_py);
    py::object script = a.attr("_script"_py);
    if (rt::truthy(script)) {
        // The file is used as a context manager, so it is closed after copying, also when a write
        // raises.
        rt::with(script.attr("open_binary"_py)(), [&](py::handle r) {
            // The quote that opens the body is written here and the one that closes it after the
            // copy. Base64 text contains no quotes or backslashes, so it can stand between them
            // without escaping.
            write("\"script\": {\"filename\": \"script.py\", \"body\": \""_py);
            rt::call_method(self, "_write_file_content_to_file"_py)(w, r, rt::kw<"base64_encoding">(true));
            write("\"}, "_py);
            return py::none();
        });
    } else {
        // Without a script the member is still written, with empty strings, so the shape of the
        // content stays the same.
        write("\"script\": {\"filename\": \"\", \"body\": \"\"}, "_py);
    }
    // The key is free text from the caller, so it goes through `json_string` instead of being
    // placed between quotes by hand.
    py::object script_key = sj::json_string(a, a.attr("_script_key"_py));
    write(rt::cat("\"script_key\": "_py, script_key, ", "_py));
    // This has to come last, as the text before it ends in a comma.
    sj::write_file_members(a, w);
    return {};
}

py::object get_output_file(const rt::Args& a) {
    auto [self, filename] = a.unpack<2>();
    py::object body = sj::find_output_body(a, filename);
    // None tells the caller that no output with this name was found.
    if (body.is_none()) return py::none();
    py::object from_data = a.global("File"_py).attr("from_data"_py);
    // `getvalue` takes the whole content, whatever the read position of the buffer.
    return from_data(body.attr("getvalue"_py)());
}

}  // namespace python_analysis

}  // namespace korvel::external::python

using namespace korvel::external::python;

KORVEL_MODULE(python, "korvel.external.python", nullptr) {
    m.import("json");
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"Tuple", "Optional", "List", "Union", "TextIO"});
    // `Brevan` is both the base class below and a global that `init` looks up by name;
    // `get_output_file` does the same with `File`.
    m.from_import(".brevan", {"_get_file_body", "Brevan"});
    m.from_import("..core", {"File"});
    m.from_import("..errors", {"ExecutionError", "LicenseError"});
    m.set_all({"PythonAnalysis"});

    // The text is held in a local string so that the pointer from `c_str()` stays valid until
    // `create()`.
    const std::string doc = sj::python_analysis_doc("PythonAnalysis", "", "my_script.py", 1);
    auto c = m.class_("PythonAnalysis(Brevan)", doc.c_str());
    // `init` reads this attribute and passes it on as the queue name.
    c.attr("_integration", py::str("python"));
    c.attr("_multipart_job_content", py::bool_(true));
    // Together with `self` these parameters make the five values that `init` unpacks, in this
    // order.
    c.def("__init__",
          "self, script: File = None, script_key: str = \"\", "
          "files: List[Tuple[str, Union[BytesIO, File]]] = None, output_filenames: List[str] = None",
          python_analysis::init,
          "\n"
          ":param script: The Python script that is transferred to the working directory on the server.\n"
          ":param script_key: The key of the script to be run. Only for workers that are configured to run\n"
          "    local scripts; the key must be present in the configuration file of the worker.\n"
          ":param files: Additional files that are transferred to the working directory on the server. Each\n"
          "    entry is a pair of the file name under which the file is saved and its content.\n"
          ":param output_filenames: List of file names (including extension) that are transferred back to\n"
          "    the app, relative to the working directory.\n"
          "\n"
          "Either one of 'script' or 'script_key' should be defined.\n"
          "\n"
          ":raises ValueError: when neither 'script' or 'script_key' is included OR when both are included.\n");
    c.def("_handle_execution_error", "self, message: str -> None", python_analysis::handle_execution_error);
    c.def("_write_job_content", "self, w: TextIO -> None", python_analysis::write_job_content);
    c.def("get_output_file", "self, filename: str -> Optional[File]", python_analysis::get_output_file,
          "\n"
          "Retrieves the results generated by running the external analysis. Call `execute` first.\n"
          "\n"
          ":param filename: Name of the file, including its extension.\n");
    c.create();
}
