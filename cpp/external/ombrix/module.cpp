// cpp/external/ombrix/module.cpp — initialisation of korvel.external.ombrix, the instruction-list
// FE model and its analysis job: imports, `__all__`, then the 41 classes in their fixed order.
#include "ombrix.h"

namespace ombrix = korvel::external::ombrix;

// The body runs top to bottom at import: outside names first, then the export list, then the
// classes.
KORVEL_MODULE(ombrix, "korvel.external.ombrix", nullptr) {
    m.import("base64");
    m.from_import("abc", {"ABC", "abstractmethod"});
    m.from_import("typing", {"List", "Tuple", "Any", "Dict", "Optional", "Iterator", "Union"});
    m.from_import("enum", {"Enum", "auto"});
    m.from_import("io", {"BytesIO"});
    // One dot names a module beside this one, two dots a module one package higher.
    m.from_import(".brevan", {"Brevan", "_JobContent", "_get_file_body"});
    m.from_import("..core", {"File"});
    m.from_import("..errors", {"ModelError"});
    // Thirty names, `OmbrixAnalysis` first and the rest alphabetical. `_CalculationInterface` is
    // left out, so a star import skips it, yet `Model` still finds it by name in the module. A new
    // public class has to be added by hand.
    m.set_all({"OmbrixAnalysis",
               "CircleArc",
               "CrossSection",
               "CrossSectionInterface",
               "Domain",
               "DomainInterface",
               "Line",
               "LineInterface",
               "LineSupport",
               "LineSupportInterface",
               "Load",
               "LoadCase",
               "LoadCaseInterface",
               "LoadCombination",
               "LoadCombinationInterface",
               "LoadInterface",
               "Material",
               "MaterialInterface",
               "Member",
               "Model",
               "Node",
               "NodeInterface",
               "NodeSupport",
               "NodeSupportInterface",
               "Object",
               "Reference",
               "ReferenceInterface",
               "ResultInterface",
               "Section",
               "SectionInterface"});

    // `Model` is declared last, after the interfaces. Its constructor looks their classes up only
    // when a model is built, by which time all eight calls have run.
    ombrix::declare_analysis(m);
    ombrix::declare_geometry(m);
    ombrix::declare_instruction_list(m);
    ombrix::declare_object(m);
    ombrix::declare_references(m);
    ombrix::declare_model_objects(m);
    ombrix::declare_interfaces(m);
    ombrix::declare_model(m);
}
