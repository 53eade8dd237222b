// cpp/external/trevia/object/module.cpp — the module korvel.external.trevia.object: the model
// objects of the structural program, created in the order their bases and defaults need.
#include "object.h"

using namespace korvel::trevia;

// The declaration steps run from top to bottom, and a class can name as its base just what an
// earlier step or an earlier create() has made. CrossSection(TreviaObject), for instance, needs
// the TreviaObject step to have run first.
KORVEL_MODULE(object, "korvel.external.trevia.object", nullptr) {
    m.from_import("abc", {"ABC", "abstractmethod"});
    m.from_import("enum", {"Enum"});
    // The signature strings handed to def use these names, such as Sequence and Tuple in the
    // points annotation of GeneralCrossSectionElement, so a new annotation may need its name added
    // here.
    m.from_import("typing", {"Dict", "Tuple", "List", "Union", "Any", "Optional", "Sequence"});
    // The list is alphabetical and has no bearing on creation order. It holds plain strings, so a
    // renamed or added class must be changed here as well as in its declaration step. Nested
    // enumerations such as Section and Type are left out because they are reached through their
    // owning class.
    m.set_all({"ArbitraryProfile",
               "ArbitraryProfileSpan",
               "AveragingStrip",
               "Beam",
               "CircularComposedCrossSection",
               "CircularCrossSection",
               "CircularHollowCrossSection",
               "ComposedCrossSection",
               "Concrete",
               "CrossLink",
               "CrossSection",
               "FreeLineLoad",
               "FreeLoad",
               "FreePointLoad",
               "FreeSurfaceLoad",
               "GeneralCrossSection",
               "GeneralCrossSectionElement",
               "HingeOnBeam",
               "HingeOnPlane",
               "IntegrationStrip",
               "InternalEdge",
               "Layer",
               "LibraryCrossSection",
               "LineForceSurface",
               "LineLoad",
               "LineMomentOnBeam",
               "LineMomentOnPlane",
               "LineSupport",
               "LineSupportLine",
               "LineSupportSurface",
               "LoadCase",
               "LoadCombination",
               "LoadGroup",
               "Material",
               "MeshSetup",
               "Node",
               "NonLinearFunction",
               "NonLinearLoadCombination",
               "NumericalCrossSection",
               "OpenSlab",
               "Orthotropy",
               "PermanentLoadCase",
               "Plane",
               "PointLoad",
               "PointLoadNode",
               "PointMomentNode",
               "PointSupport",
               "PointSupportLine",
               "ProjectData",
               "RectangularCrossSection",
               "ResultClass",
               "RigidArm",
               "SectionOnBeam",
               "SectionOnPlane",
               "Selection",
               "SolverSetup",
               "Subsoil",
               "SurfaceLoad",
               "SurfaceSupportSurface",
               "ThermalLoad",
               "ThermalSurfaceLoad",
               "TreviaObject",
               "VariableLoadCase"});

    // This step must stay first, because CrossSection in the cross-section step derives from
    // TreviaObject.
    declare_trevia_object(m);
    declare_materials(m);
    declare_cross_sections(m);
    declare_nodes_to_planes(m);
    declare_line_supports(m);
    declare_slabs_and_edges(m);
    declare_point_supports(m);
    declare_arms_and_sections(m);
    declare_load_cases(m);
    declare_concrete(m);
    declare_loads(m);
}
