// cpp/external/generic/module.cpp — initialisation of korvel.external.generic: its imports,
// `__all__` and `GenericAnalysis`.
#include "generic.h"

namespace generic = korvel::external::generic;

// `Brevan` must be imported before the declaration at the end, which names it as the base class.
// `File` is needed later, when `get_output_file` looks it up to build its `as_file` result.
KORVEL_MODULE(generic, "korvel.external.generic", nullptr) {
    m.import("json");
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"Tuple", "Optional", "List", "Union", "TextIO"});
    m.from_import(".brevan", {"Brevan", "_get_file_body"});
    m.from_import("..core", {"File"});
    m.from_import("..errors", {"ExecutionError", "LicenseError"});
    m.set_all({"GenericAnalysis"});
    generic::declare_generic_analysis(m);
}
