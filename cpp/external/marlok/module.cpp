// cpp/external/marlok/module.cpp — initialisation of korvel.external.marlok: `MarlokAnalysis`, the
// worker job that runs the slope-stability program Marlok of the D-Series on one input file.
#include "singlejob/singlejob.h"

namespace sj = korvel::external::singlejob;

KORVEL_MODULE(marlok, "korvel.external.marlok", nullptr) {
    m.import("base64");
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"Optional", "cast", "Union"});
    m.from_import(".brevan", {"Brevan", "_JobContent", "_zivizor_exception_map", "_get_zivizor_file_body"});
    m.from_import("..core", {"File"});
    sj::declare_dseries_analysis(m, {
                                        .class_name = "MarlokAnalysis",
                                        .program = "Marlok",
                                        .variable = "marlok_analysis",
                                        .queue = "marlok",
                                        .default_extension = "'.sto'",
                                        .input_file = ".sti input file.",
                                        .extensions = "'.sto', '.error.log', '.err'",
                                    });
}
