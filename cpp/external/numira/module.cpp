// cpp/external/numira/module.cpp — korvel.external.numira: NumiraAnalysis, a GenericAnalysis
// whose jobs go to the "numira" worker queue and whose executable key defaults to that word.
#include <korvel/rt.h>

namespace korvel::external::numira {

namespace py = pybind11;
namespace rt = korvel::rt;

namespace numira_analysis {

constexpr const char* doc = R"(::version(14.17.0)

NumiraAnalysis can be used to evaluate a script of the Numira numerical computing program on
third-party infrastructure. The script is expected to be blocking, i.e. when the executable is
invoked from a command prompt it waits until the script has finished. For security purposes the
executable to be called has to be defined in the configuration file of the worker.

Example usage:

.. code-block:: python

    files = [
        ("input1.txt", input_file1),
        ("input2.txt", input_file2),
    ]
    analysis = NumiraAnalysis(files=files, output_filenames=["output.txt"])
    analysis.execute(timeout=60)
    output_file = analysis.get_output_file("output.txt")

Exceptions which can be raised during calculation:

    - korvel.errors.LicenseError: no license available
    - korvel.errors.ExecutionError: generic error. Error message provides more information
)";

constexpr const char* init_doc = R"(
:param files: Files that are transferred to the working directory on the server. Each entry is a
    pair of the file name under which the file is saved and its content.
:param executable_key: The key of the executable to be evaluated; it must be present in the
    configuration file of the worker.
:param output_filenames: List of file names (including extension) that are transferred back to
    the app, relative to the working directory.

:raises ValueError: when no attribute is included in call.
)";

py::object init(const rt::Args& a) {
    auto [self, files, executable_key, output_filenames] = a.unpack<4>();
    py::object base_init = a.global("GenericAnalysis"_py).attr("__init__"_py);
    base_init(self, py::arg("files") = files, py::arg("executable_key") = executable_key,
              py::arg("output_filenames") = output_filenames);
    return {};
}

}  // namespace numira_analysis

}  // namespace korvel::external::numira

using namespace korvel::external::numira;

KORVEL_MODULE(numira, "korvel.external.numira", nullptr) {
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"List", "Tuple", "Union", "Optional"});
    // From the package, which re-exports it, not from its defining module.
    m.from_import(".", {"GenericAnalysis"});
    m.from_import("..core", {"File"});
    m.set_all({"NumiraAnalysis"});

    auto c = m.class_("NumiraAnalysis(GenericAnalysis)", numira_analysis::doc);
    c.attr("_integration", py::str("numira"));
    c.def("__init__",
          "self, files: Optional[List[Tuple[str, Union[BytesIO, File]]]] = None, "
          "executable_key: str = \"numira\", output_filenames: List[str] = None",
          numira_analysis::init, numira_analysis::init_doc);
    c.create();
}
