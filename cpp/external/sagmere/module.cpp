// cpp/external/sagmere/module.cpp — initialisation of korvel.external.sagmere, the settlement
// integration: its imports, `__all__`, then its classes in creation order (later classes find
// their bases, and class attributes the classes before them, by their module-level names).
#include "sagmere.h"

namespace sagmere = korvel::external::sagmere;

KORVEL_MODULE(sagmere, "korvel.external.sagmere", nullptr) {
    m.import("base64");
    m.import("re");
    m.from_import("abc", {"ABCMeta", "abstractmethod"});
    m.from_import("collections", {"OrderedDict"});
    m.from_import("datetime", {"datetime"});
    m.from_import("enum", {"Enum"});
    m.from_import("io", {"BytesIO", "StringIO"});
    m.from_import("typing", {"Union", "List", "Dict", "Tuple", "Any", "Optional", "cast"});
    m.from_import("..errors", {"ModelError", "ParsingError", "InternalError"});
    m.from_import("..core", {"_post_on_addon_endpoint", "Color", "File"});
    m.from_import(".brevan", {"Brevan", "_JobContent", "_zivizor_exception_map", "_get_zivizor_file_body"});

    m.set_all({"CalculationModel", "ConsolidationModel", "SagmereAnalysis", "DrainGrid", "DrainType",
               "DrainageSimpleMode", "Metadata", "Model1D", "Model2D", "OutputFileParser", "VerticalDrain"});

    sagmere::declare_analysis(m);
    sagmere::declare_enums(m);
    sagmere::declare_simple_mode(m);
    sagmere::declare_metadata(m);
    sagmere::declare_geometry(m);
    sagmere::declare_layers(m);
    sagmere::declare_vertical_drain(m);
    sagmere::declare_geometry_1d(m);
    sagmere::declare_loads(m);
    sagmere::declare_model(m);
    sagmere::declare_model_1d(m);
    sagmere::declare_model_2d(m);
    sagmere::declare_output_file_parser(m);
}
