// cpp/external/wallix/module.cpp — initialisation of korvel.external.wallix: `WallixAnalysis`, the
// worker job that runs the sheet-piling program Wallix of the D-Series on one input file.
#include "singlejob/singlejob.h"

namespace sj = korvel::external::singlejob;

// Collects the names the Python module needs, then leaves the class itself to the shared D-Series
// declaration. What is particular to this program goes in as a table of strings: class name,
// queue, default extension and help texts. No job logic is written here.
KORVEL_MODULE(wallix, "korvel.external.wallix", nullptr) {
    m.import("base64");
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"Optional", "cast", "Union"});
    m.from_import(".brevan", {"Brevan", "_JobContent", "_zivizor_exception_map", "_get_zivizor_file_body"});
    m.from_import("..core", {"File"});
    // The single quotes in default_extension are part of the string, unlike in queue, so keep them
    // when changing the value.
    sj::declare_dseries_analysis(m, {
                                        .class_name = "WallixAnalysis",
                                        .program = "Wallix",
                                        .variable = "wallix_analysis",
                                        .queue = "wallix",
                                        .default_extension = "'.shd'",
                                        .input_file = ".shi input file.",
                                        .extensions = "one of: '.shd', '.shs', '.shl', '.sho', '.error.log', '.err'",
                                    });
}
