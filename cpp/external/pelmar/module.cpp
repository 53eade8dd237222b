// cpp/external/pelmar/module.cpp — initialisation of korvel.external.pelmar, the pile-foundation
// integration: its imports, `__all__`, then its declarations in creation order (later ones find
// enumerations and bases of earlier ones by their module-level names).
#include "pelmar.h"

namespace pelmar = korvel::external::pelmar;

KORVEL_MODULE(pelmar, "korvel.external.pelmar", nullptr) {
    m.import("json");
    m.import("re");
    m.import("shlex");
    m.import("warnings");
    m.from_import("abc", {"ABCMeta", "abstractmethod"});
    m.from_import("datetime", {"datetime"});
    m.from_import("enum", {"Enum"});
    m.from_import("io", {"BytesIO", "StringIO"});
    m.from_import("typing",
                  {"Dict", "Any", "List", "Tuple", "Union", "Type", "Optional", "cast", "TextIO", "TYPE_CHECKING"});
    m.from_import(".brevan", {"Brevan", "_zivizor_exception_map", "_get_zivizor_file_body"});
    m.from_import("..core", {"_post_on_addon_endpoint", "File", "Color"});
    m.from_import("..ostel", {"API"});
    m.from_import("..errors", {"ModelError", "ParsingError", "InternalError"});
    // GEFData is named in annotations only, as text.
    if (korvel::rt::truthy(m.get("TYPE_CHECKING"))) m.from_import("..geo", {"GEFData"});
    // pandas may warn about optional dependencies while it loads.
    m.with_warnings_ignored([&] { m.import("pandas", "pd"); });

    m.set_all({"BearingPilesCalculationOptions",
               "BearingPilesModel",
               "CPTRule",
               "CalculationType",
               "ConstructionSequence",
               "PelmarAnalysis",
               "DrivenBasePile",
               "HShapedPile",
               "HollowOpenPile",
               "HollowPile",
               "LostTipPile",
               "MaxConeResistType",
               "Metadata",
               "OutputFileParser",
               "PileLoadSettlementCurve",
               "PileMaterial",
               "PileSlipLayer",
               "PileType",
               "PileTypeClayLoamPeat",
               "ProfileLayer",
               "RectEnlPile",
               "RectPile",
               "RoundEnlPile",
               "RoundPile",
               "SectionPile",
               "SoilType",
               "TaperPile",
               "TensionPilesCalculationOptions",
               "TensionPilesModel",
               "UserPile"});

    pelmar::declare_analysis(m);
    pelmar::declare_enums(m);
    pelmar::declare_options(m);
    pelmar::declare_soil(m);
    pelmar::declare_shapes(m);
    pelmar::declare_configs(m);
    pelmar::declare_piles(m);
    pelmar::declare_model(m);
    pelmar::declare_models(m);
    pelmar::declare_output_parser(m);  // the last classes, after the two models
}
