// cpp/external/pelmar/module.cpp — initialisation of korvel.external.pelmar, the pile-foundation
// integration: its imports, `__all__`, then its declarations in creation order (later ones find
// enumerations and bases of earlier ones by their module-level names). Each statement sets the
// line of the module's source it stands at, which a failed load's traceback names.
#include "pelmar.h"

namespace pelmar = korvel::external::pelmar;

KORVEL_MODULE(pelmar, "korvel.external.pelmar", nullptr) {
    // The imports, each at the line of the module's source that the traceback of a failure names.
    m.line = 1;
    m.import("json");
    m.line = 2;
    m.import("re");
    m.line = 3;
    m.import("shlex");
    m.line = 4;
    m.import("warnings");
    m.line = 6;
    m.from_import("abc", {"ABCMeta", "abstractmethod"});
    m.line = 7;
    m.from_import("datetime", {"datetime"});
    m.line = 8;
    m.from_import("enum", {"Enum"});
    m.line = 9;
    m.from_import("io", {"BytesIO", "StringIO"});
    m.line = 10;
    m.from_import("typing",
                  {"Dict", "Any", "List", "Tuple", "Union", "Type", "Optional", "cast", "TextIO", "TYPE_CHECKING"});
    m.line = 12;
    m.from_import(".brevan", {"Brevan", "_zivizor_exception_map", "_get_zivizor_file_body"});
    m.line = 13;
    m.from_import("..core", {"_post_on_addon_endpoint", "File", "Color"});
    m.line = 14;
    m.from_import("..ostel", {"API"});
    m.line = 15;
    m.from_import("..errors", {"ModelError", "ParsingError", "InternalError"});
    // GEFData is named in annotations only, as text.
    m.line = 17;
    if (korvel::rt::truthy(m.get("TYPE_CHECKING"))) {
        m.line = 18;
        m.from_import("..geo", {"GEFData"});
    }
    // pandas may warn about optional dependencies while it loads.
    m.line = 20;
    m.with_warnings_ignored([&] {
        m.line = 22;
        m.import("pandas", "pd");
    });

    m.line = 25;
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

    // The declarations, a failure in one reported at the line where it starts.
    m.line = 64;
    pelmar::declare_analysis(m);
    m.line = 140;
    pelmar::declare_enums(m);
    m.line = 299;
    pelmar::declare_options(m);
    m.line = 607;
    pelmar::declare_soil(m);
    m.line = 793;
    pelmar::declare_shapes(m);
    m.line = 1106;
    pelmar::declare_configs(m);
    m.line = 1319;
    pelmar::declare_piles(m);
    m.line = 1365;
    pelmar::declare_model(m);
    m.line = 1620;
    pelmar::declare_models(m);
    m.line = 2292;
    pelmar::declare_output_parser(m);  // the last classes, after the two models
}

