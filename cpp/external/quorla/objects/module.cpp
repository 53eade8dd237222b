// cpp/external/quorla/objects/module.cpp — the module korvel.external.quorla.objects: the object
// classes, enumerations and grade tables of the concrete section check model, created in the
// order their bases and defaults need.
#include "objects.h"

using namespace korvel::quorla;

// Runs once to fill the module: it imports the Python names the classes need, sets the list of
// public names, and then runs the declaration steps, which all write into the same module object
// m. The order of the steps is a dependency order. declare_bases has to come before
// declare_sections and declare_reinforcement, for instance, because their classes name
// _OpenElementId or _OpenObject as a base.
KORVEL_MODULE(objects, "korvel.external.quorla.objects", nullptr) {
    m.import("datetime");
    m.import("math");
    // ABC, and Enum from the next line, are named as bases in class headers such as
    // CrossSection(_OpenElementId, ABC) and CrossSectionType(Enum), so they have to be in the
    // module before those classes are created.
    m.from_import("abc", {"ABC", "abstractmethod"});
    m.from_import("enum", {"Enum"});
    m.from_import("typing", {"List", "Tuple", "Any", "Union", "Sequence", "Optional", "Literal"});
    // Names with a leading underscore, such as _ReferenceElement and _CssComponent, stay out of
    // this list. Method bodies still reach them through a.global, which does not depend on it.
    m.set_all({"BarSurface",
               "CalculationSetup",
               "CheckMember",
               "CheckMember1D",
               "CheckSection",
               "CheckSectionExtreme",
               "CodeSettings",
               "ConcAggregateType",
               "ConcCementClass",
               "ConcDependentParams",
               "ConcDiagramType",
               "ConcreteMaterial",
               "ConcreteMemberDataEc2",
               "CrossSection",
               "CrossSectionComponent",
               "CrossSectionParameter",
               "CrossSectionType",
               "EvaluationInteractionDiagram",
               "ExposureClassEc2Carbonation",
               "ExposureClassEc2ChemicalAttack",
               "ExposureClassEc2Chlorides",
               "ExposureClassEc2ChloridesFromSea",
               "ExposureClassEc2FreezeAttack",
               "ExposureClassesDataEc2",
               "FatigueLoading",
               "LoadingSLS",
               "LoadingULS",
               "MatConcrete",
               "MatConcreteEc2",
               "MatReinforcement",
               "MatReinforcementEc2",
               "MemberType",
               "NationalAnnex",
               "NoResistanceConcreteTension1d",
               "ProjectData",
               "ReinfClass",
               "ReinfDiagramType",
               "ReinfFabrication",
               "ReinfType",
               "ReinforcedBar",
               "ReinforcedCrossSection",
               "ReinforcementMaterial",
               "ResultOfInternalForces",
               "StandardCheckSection",
               "StandardCheckSectionExtreme",
               "Stirrup",
               "ThermalState",
               "ThermalStateType",
               "TwoWaySlabType",
               "TypeSLSCalculation"});

    declare_grades(m);
    declare_bases(m);
    declare_headers(m);
    declare_members(m);
    declare_materials(m);
    declare_sections(m);
    declare_reinforcement(m);
    declare_loadings(m);
    declare_checks(m);
    declare_member_data(m);
}
