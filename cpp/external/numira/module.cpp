// cpp/external/numira/module.cpp — korvel.external.numira: NumiraAnalysis, a GenericAnalysis
// whose jobs go to the "numira" worker queue and whose executable key defaults to that word.
#include <korvel/rt.h>

namespace korvel::external::numira {

namespace py = pybind11;
namespace rt = korvel::rt;

namespace numira_analysis {

// __init__(self, files=None, executable_key="numira", output_filenames=None): hands the three
// settings on to the base constructor and stores nothing itself. No value is checked here, so None
// for files or output_filenames arrives there as None.
py::object init(const rt::Args& a) {
    auto [self, files, executable_key, output_filenames] = a.unpack<4>();
    // The base class is looked up by name in the module's globals at each call, so the module has
    // to keep importing it. __init__ is fetched from the class and not from an instance, so it is
    // unbound and self has to be passed as the first argument.
    py::object base_init = a.global("GenericAnalysis"_py).attr("__init__"_py);
    // Keywords tie this call to the base's parameter names and not to their order; renaming one of
    // them there breaks it.
    rt::call(base_init)(self, rt::kw<"files">(files), rt::kw<"executable_key">(executable_key),
                        rt::kw<"output_filenames">(output_filenames));
    return {};
}

}  // namespace numira_analysis

}  // namespace korvel::external::numira

using namespace korvel::external::numira;

KORVEL_MODULE(numira, "korvel.external.numira", nullptr) {
    // BytesIO, File and the typing names serve the signature text of __init__ only; the C++ body
    // uses none of them.
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"List", "Tuple", "Union", "Optional"});
    // From the package, which re-exports it, not from its defining module.
    m.from_import(".", {"GenericAnalysis"});
    m.from_import("..core", {"File"});
    m.set_all({"NumiraAnalysis"});

    auto c =
        m.class_("NumiraAnalysis(GenericAnalysis)",
                 "::version(14.17.0)\n"
                 "\n"
                 "NumiraAnalysis can be used to evaluate a script of the Numira numerical computing program on\n"
                 "third-party infrastructure. The script is expected to be blocking, i.e. when the executable is\n"
                 "invoked from a command prompt it waits until the script has finished. For security purposes the\n"
                 "executable to be called has to be defined in the configuration file of the worker.\n"
                 "\n"
                 "Example usage:\n"
                 "\n"
                 ".. code-block:: python\n"
                 "\n"
                 "    files = [\n"
                 "        (\"input1.txt\", input_file1),\n"
                 "        (\"input2.txt\", input_file2),\n"
                 "    ]\n"
                 "    analysis = NumiraAnalysis(files=files, output_filenames=[\"output.txt\"])\n"
                 "    analysis.execute(timeout=60)\n"
                 "    output_file = analysis.get_output_file(\"output.txt\")\n"
                 "\n"
                 "Exceptions which can be raised during calculation:\n"
                 "\n"
                 "    - korvel.errors.LicenseError: no license available\n"
                 "    - korvel.errors.ExecutionError: generic error. Error message provides more information\n");
    // A class attribute, independent of executable_key: an analysis made with another
    // executable_key still has the `_integration` value "numira".
    c.attr("_integration", py::str("numira"));
    // The defaults stand in this signature text alone; init has none of its own and takes the
    // arguments by position.
    c.def("__init__",
          "self, files: Optional[List[Tuple[str, Union[BytesIO, File]]]] = None, "
          "executable_key: str = \"numira\", output_filenames: List[str] = None",
          numira_analysis::init,
          "\n"
          ":param files: Files that are transferred to the working directory on the server. Each entry is a\n"
          "    pair of the file name under which the file is saved and its content.\n"
          ":param executable_key: The key of the executable to be evaluated; it must be present in the\n"
          "    configuration file of the worker.\n"
          ":param output_filenames: List of file names (including extension) that are transferred back to\n"
          "    the app, relative to the working directory.\n"
          "\n"
          ":raises ValueError: when no attribute is included in call.\n");
    c.create();
}
