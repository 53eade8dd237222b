// cpp/external/quorla/quorla/module.cpp — the module korvel.external.quorla.quorla: the worker job
// of the concrete section check program, the two check models with their section prototypes and
// members, and the two parsers of the program's output XML, in that order.
#include "quorla.h"

using namespace korvel::quorla_job;

// Fills the Python module's namespace in three stages: the imports, then the list of public names,
// then the classes added by the three declare calls. The imports are more than decoration, because
// method bodies in C++ fetch names such as "ET" and "ParsingError" from the module's globals when
// they run. Renaming or dropping an import therefore still compiles and fails only when a body
// asks for the name. The same holds for classes: `OutputFileParser` looks up
// `QuorlaOutputFileParser` by name at call time.
KORVEL_MODULE(quorla, "korvel.external.quorla.quorla", nullptr) {
    m.import("base64");
    m.import("gzip");
    m.import("json");
    m.import("math");
    // The alias is the name by which the whole-document parser finds this module, both to build
    // the tree and to recognise its `ParseError`.
    m.import("xml.etree.ElementTree", "ET");
    m.from_import("abc", {"ABC", "abstractmethod"});
    m.from_import("enum", {"Enum"});
    m.from_import("io", {"BytesIO", "StringIO"});
    m.from_import("typing", {"List", "Tuple", "Dict", "Any", "Optional", "Union", "Sequence", "BinaryIO", "Iterator"});
    m.from_import(".objects", {"_OpenObject",
                               "_ReferenceElement",
                               "CheckMember",
                               "CheckMember1D",
                               "MatReinforcement",
                               "MatConcrete",
                               "MatConcreteEc2",
                               "MatReinforcementEc2",
                               "CrossSection",
                               "CrossSectionParameter",
                               "ReinforcedCrossSection",
                               "ReinforcedBar",
                               "Stirrup",
                               "CheckSection",
                               "StandardCheckSection",
                               "ConcreteMemberDataEc2",
                               "ExposureClassesDataEc2",
                               "ThermalState",
                               "BarSurface",
                               "ReinfClass",
                               "ReinfType",
                               "ReinfDiagramType",
                               "ReinfFabrication",
                               "ConcDiagramType",
                               "ConcAggregateType",
                               "ConcCementClass",
                               "ConcDependentParams",
                               "CrossSectionType",
                               "CheckSectionExtreme",
                               "LoadingSLS",
                               "LoadingULS",
                               "MemberType",
                               "TwoWaySlabType",
                               "CalculationSetup",
                               "ConcreteMaterial",
                               "ReinforcementMaterial",
                               "_MATERIAL_NAMES",
                               "_MATERIAL_PROPERTIES",
                               "CodeSettings",
                               "ProjectData",
                               "FatigueLoading",
                               "CrossSectionComponent"});
    // The leading dots count packages upwards as in Python. For a plain module
    // korvel.external.quorla.quorla, "..brevan" is korvel.external.brevan and "...errors" is
    // korvel.errors.
    m.from_import("..brevan", {"Brevan", "_JobContent"});
    m.from_import("...errors", {"ExecutionError", "ParsingError", "InternalError"});
    m.from_import("...core", {"_post_on_addon_endpoint", "File"});
    // These are plain strings, so the list can come before the classes exist. The object classes
    // imported above are not in it, so a star import does not pass them on.
    m.set_all({"Beam", "CompressionMember", "GeneralShape", "QuorlaAnalysis", "Model", "OneWaySlab", "OpenModel",
               "OutputFileParser", "QuorlaOutputFileParser", "RectSection", "SectionPrototype1D"});

    declare_analysis(m);
    declare_models(m);
    declare_parsers(m);
}
