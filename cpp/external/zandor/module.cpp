// cpp/external/zandor/module.cpp — initialisation of korvel.external.zandor: its imports,
// `__all__`, the actions and `ZandorAnalysis`.
#include "zandor.h"

namespace zandor = korvel::external::zandor;

// Puts the imported names into the module first, because the methods look up File, ExecutionError,
// ZipFile and others as module globals and ZandorAnalysis derives from Brevan; the actions are
// declared before the analysis, whose constructor signature names ZandorAction.
KORVEL_MODULE(zandor, "korvel.external.zandor", nullptr) {
    m.import("base64");
    m.import("json");
    m.from_import("abc", {"ABC", "abstractmethod"});
    m.from_import("enum", {"Enum"});
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"List", "Tuple", "cast", "Union"});
    m.from_import("zipfile", {"ZipFile"});
    m.from_import(".brevan", {"Brevan", "_JobContent", "_get_file_body"});
    m.from_import("..core", {"File"});
    m.from_import("..errors", {"ExecutionError"});
    m.set_all({"CopyNodalLoadAction", "EnergyOptimizationAction", "LoadingType", "ZandorAction", "ZandorAnalysis",
               "WriteResultsAction"});
    zandor::declare_actions(m);
    zandor::declare_zandor_analysis(m);
}
