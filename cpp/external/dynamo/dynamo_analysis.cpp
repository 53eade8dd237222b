// cpp/external/dynamo/dynamo_analysis.cpp — `DynamoAnalysis`: the generic executable job on the
// "dynamo" worker queue, with "dynamo" as its default executable key.
#include "dynamo.h"

namespace korvel::external::dynamo {

namespace dynamo_analysis {

/// __init__(self, files=None, executable_key="dynamo", output_filenames=None): everything is
/// passed on by keyword; the queue comes from `_integration`, never from the key.
py::object init(const rt::Args& a) {
    // The four names follow the order of the signature text in the declaration below, self
    // included. A parameter added there needs a place here and a larger count.
    auto [self, files, executable_key, output_filenames] = a.unpack<4>();
    py::object base_init = rt::super(a).attr("__init__"_py);
    // Nothing is checked before the call. DynamoAnalysis() hands the base files=None,
    // executable_key="dynamo" and output_filenames=None, so the ValueError promised in the
    // docstring has to come from the base initializer.
    rt::call(base_init)(rt::kw<"files">(files), rt::kw<"executable_key">(executable_key),
                        rt::kw<"output_filenames">(output_filenames));
    return {};
}

}  // namespace dynamo_analysis

void declare_dynamo_analysis(rt::Module& m) {
    // The base class is given by name inside this string, so the C++ compiler cannot catch a
    // misspelling of it. The text after it is the docstring that Python users see.
    auto c =
        m.class_("DynamoAnalysis(GenericAnalysis)",
                 "::version(14.17.0)\n"
                 "\n"
                 "DynamoAnalysis can be used to evaluate a Dynamo script on third-party infrastructure. The\n"
                 "script is expected to be blocking, i.e. when the executable is invoked from a command prompt it\n"
                 "waits until the script has finished. For security purposes the executable to be called has to\n"
                 "be defined in the configuration file of the worker.\n"
                 "\n"
                 "Example usage:\n"
                 "\n"
                 ".. code-block:: python\n"
                 "\n"
                 "    files = [\n"
                 "        (\"input1.txt\", file1),\n"
                 "        (\"input2.txt\", file2),\n"
                 "    ]\n"
                 "    analysis = DynamoAnalysis(files=files, output_filenames=[\"output.txt\"])\n"
                 "    analysis.execute(timeout=60)\n"
                 "    output_file = analysis.get_output_file(\"output.txt\")\n"
                 "\n"
                 "Exceptions which can be raised during calculation:\n"
                 "\n"
                 "    - korvel.errors.LicenseError: no license available\n"
                 "    - korvel.errors.ExecutionError: generic error. Error message provides more information\n");
    // Set on the class, so instances share it and the initializer does not pass it on. With
    // executable_key="other" it still reads "dynamo".
    c.attr("_integration", py::str("dynamo"));
    // The defaults live only in this signature text; the C++ function has none of its own.
    // Renaming a parameter here breaks Python callers who pass it by keyword, while the keywords
    // sent to the base are spelled separately in init.
    c.def("__init__",
          "self, files: Optional[List[Tuple[str, Union[BytesIO, File]]]] = None, "
          "executable_key: str = \"dynamo\", output_filenames: List[str] = None",
          dynamo_analysis::init,
          "\n"
          ":param files: Files that are transferred to the working directory on the server. Each entry is a\n"
          "    pair of the file name under which the file is saved and its content.\n"
          ":param executable_key: The key of the executable to be evaluated; it must be present in the\n"
          "    configuration file of the worker.\n"
          ":param output_filenames: List of file names (including extension) that are transferred back to\n"
          "    the app, relative to the working directory.\n"
          "\n"
          "At least one of the parameters must be included in the call.\n"
          "\n"
          ":raises ValueError: when no attribute is included in call.\n");
    // Comes last, once the attribute and the initializer have been added to the declaration.
    c.create();
}

}  // namespace korvel::external::dynamo
