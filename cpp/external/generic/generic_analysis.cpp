// cpp/external/generic/generic_analysis.cpp — `GenericAnalysis`, the worker job that runs an
// executable named by its key in the worker's configuration, with input files and named outputs.
// Its content is streamed as JSON text: input files go in as base64 copied in chunks.
#include "generic.h"

#include "scriptjob/scriptjob.h"

namespace korvel::external::generic {

namespace generic_analysis {

/// __init__(self, files=None, executable_key=None, output_filenames=None)
py::object init(const rt::Args& a) {
    auto [self, files, executable_key, output_filenames] = a.unpack<4>();
    // Only None in all three places is refused. An empty value counts as given, so `files=[]`
    // alone passes this check and ends up as an empty list below.
    if (files.is_none() && executable_key.is_none() && output_filenames.is_none()) {
        rt::raise(PyExc_ValueError, "Invalid call: should define `files`, `executable_key` or `output_filenames`"_py);
    }
    // The base initialiser runs first and receives the `_integration` attribute, "generic" unless
    // a subclass overrides it, together with version 1. Reading it through the instance is what
    // makes such an override take effect.
    py::object base_init = rt::super(a).attr("__init__"_py);
    rt::call(base_init)(a.attr("_integration"_py), rt::kw<"version">(1));
    // Truthy arguments are kept as the caller's own objects.
    self.attr("_files"_py) = rt::truthy(files) ? py::reinterpret_borrow<py::object>(files) : py::list();
    // None and "" both end up as an empty string, so `_write_job_content` has a value to encode
    // even when only files were passed.
    self.attr("_executable_key"_py) =
        rt::truthy(executable_key) ? py::reinterpret_borrow<py::object>(executable_key) : py::str();
    // The fallback list is created anew on each call, so instances never share one. A list that
    // came from the caller stays shared with the caller: a name added to it later shows up here
    // too.
    self.attr("_output_filenames"_py) =
        rt::truthy(output_filenames) ? py::reinterpret_borrow<py::object>(output_filenames) : py::list();
    return {};
}

/// _handle_execution_error(self, message): the messages of the generic worker.
py::object handle_execution_error(const rt::Args& a) {
    // Index 0 is self, so index 1 is the message. The whole argument pack goes along with it.
    scriptjob::handle_execution_error(a, a[1]);
    return {};
}

/// _write_job_content(self, w): "files", "output_filenames" and "executable_key" as JSON text.
py::object write_job_content(const rt::Args& a) {
    auto [self, w] = a.unpack<2>();
    // The helper writes its members first, and the ", " that follows relies on it having written
    // at least one and having left no trailing comma. The braces around the object are not written
    // here either, so the three members only form valid JSON inside what the caller of this method
    // adds.
    scriptjob::write_file_members(a, w);
    py::object write = w.attr("write"_py);
    write(", "_py);
    // The key must come back already quoted and escaped, because the line below joins it in
    // without adding quotes. For the key someexecutable the text written is "executable_key":
    // "someexecutable".
    py::object key = scriptjob::json_string(a, a.attr("_executable_key"_py));
    write(rt::cat("\"executable_key\": "_py, key));
    return {};
}

/// get_output_file(self, filename, *, as_file=False): the first output file of that name, as a
/// byte stream or a File; None when the result has no such file or its body is empty.
py::object get_output_file(const rt::Args& a) {
    auto [self, filename, as_file] = a.unpack<3>();
    py::object body = scriptjob::find_output_body(a, filename);
    // The None test comes first, so a missing file gives None with `as_file=True` as well, instead
    // of a failing `getvalue` call.
    if (!body.is_none() && rt::truthy(as_file)) {
        // `File` is looked up by name at the time of the call. `getvalue` returns the full
        // contents whatever the stream's read position, so the File always gets the body from its
        // first byte.
        py::object from_data = a.global("File"_py).attr("from_data"_py);
        return from_data(body.attr("getvalue"_py)());
    }
    return body;
}

}  // namespace generic_analysis

// Builds the Python class step by step: the base is named in the text given to `class_`, then
// attributes and methods are added, and `create` closes the definition. A new member therefore has
// to be added before that last call.
void declare_generic_analysis(rt::Module& m) {
    using namespace generic_analysis;
    auto c = m.class_("GenericAnalysis(Brevan)",
                      "\n"
                      "    GenericAnalysis can be used to evaluate an executable on third-party infrastructure. The\n"
                      "    executable is expected to be blocking, i.e. when invoked from a command prompt, it waits\n"
                      "    until it has finished. For security purposes the executable that is called has to be\n"
                      "    defined in the configuration file of the worker.\n"
                      "\n"
                      "    Usage:\n"
                      "\n"
                      "    .. code-block:: python\n"
                      "\n"
                      "        files = [\n"
                      "            ('input1.txt', file1),\n"
                      "            ('input2.txt', file2),\n"
                      "        ]\n"
                      "        generic_analysis = GenericAnalysis(files=files, executable_key=\"someexecutable\",\n"
                      "                                           output_filenames=[\"output.txt\"])\n"
                      "        generic_analysis.execute(timeout=60)\n"
                      "        output_file = generic_analysis.get_output_file(\"output.txt\")\n"
                      "\n"
                      "    Exceptions which can be raised during calculation:\n"
                      "\n"
                      "        - korvel.errors.LicenseError: no license available\n"
                      "        - korvel.errors.ExecutionError: generic error. Error message provides more information\n"
                      "    ");
    c.attr("_integration", py::str("generic"));
    c.attr("_multipart_job_content", py::bool_(true));
    // All defaults are None rather than empty values, which lets `init` tell an omitted argument
    // from an empty one. The order in this signature, self included, is the order in which `init`
    // unpacks its four values.
    c.def("__init__",
          "self, files: Optional[List[Tuple[str, Union[BytesIO, File]]]] = None, executable_key: str = None, "
          "output_filenames: List[str] = None",
          init,
          "\n"
          "        :param files: Files that are transferred to the working directory on the server. Each file is\n"
          "                      a tuple of the file name (used to save the file on the infrastructure) and\n"
          "                      the content of the file.\n"
          "        :param executable_key: The key of the executable to be evaluated. This key must be present in\n"
          "                               the configuration file of the worker.\n"
          "        :param output_filenames: A list of file names (including extension) that are transferred back\n"
          "                                 to the app. The file names are relative to the working directory.\n"
          "\n"
          "        :raises ValueError: when no attribute is included in call.\n"
          "        ");
    c.def("_handle_execution_error", "self, message: str -> None", handle_execution_error);
    c.def("_write_job_content", "self, w: TextIO -> None", write_job_content);
    // The `*` makes `as_file` keyword-only, yet it still arrives as the third unpacked value in
    // the C++ function.
    c.def("get_output_file", "self, filename: str, *, as_file: bool = False -> Optional[Union[BytesIO, File]]",
          get_output_file,
          "\n"
          "        Retrieves the results generated by running the external analysis. Make sure to call\n"
          "        `execute` first.\n"
          "\n"
          "        :param filename: name of the file (including extension) to be retrieved.\n"
          "        :param as_file: return a File instead of a BytesIO (the default).\n"
          "\n"
          "        :returns: the output file, or None when the result holds no such file.\n"
          "        ");
    c.create();
}

}  // namespace korvel::external::generic
