// cpp/external/trevia/trevia/module.cpp — the module korvel.external.trevia.trevia: the enumerations
// that configure a structural job, the analysis job, the model builder Model and the output
// parser, in that order.
#include "trevia.h"

using namespace korvel::trevia;

// Fills a Python extension module when the interpreter first imports it. It runs straight down:
// outside names are bound first, then the public list is set, then two enumerations are built, and
// last three declare functions receive the same module object m and add to it. That object is the
// state the steps share, so a step can rely only on what earlier ones have put there.
KORVEL_MODULE(trevia, "korvel.external.trevia.trevia", nullptr) {
    m.import("base64");
    m.import("gzip");
    m.import("json");
    m.import("xml.etree.ElementTree", "ET");
    m.from_import("enum", {"Enum"});
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"Optional", "List", "Tuple", "Dict", "Union", "BinaryIO", "TextIO", "cast", "Sequence"});
    // Leading dots count upwards as in Python: from korvel.external.trevia.trevia, one dot is
    // korvel.external.trevia, two are korvel.external and three are korvel. So "...core" is
    // korvel.core and "..brevan" is korvel.external.brevan. Moving this module to another depth
    // would change what each of these resolves to.
    m.from_import("...core", {"_post_on_addon_endpoint", "File"});
    m.from_import("...errors", {"ExecutionError", "LicenseError", "InternalError", "TreviaParsingError"});
    m.from_import("...geometry", {"Vector"});
    m.from_import("..brevan", {"Brevan", "_StreamedDict"});
    // These names must match the sibling module object exactly, since a Python from-import of a
    // missing name raises ImportError. A class renamed or removed there has to be changed here
    // too.
    m.from_import(".object", {"Material",
                              "Concrete",
                              "ArbitraryProfile",
                              "ArbitraryProfileSpan",
                              "SectionOnBeam",
                              "Beam",
                              "CrossSection",
                              "RectangularCrossSection",
                              "CircularCrossSection",
                              "LineSupportLine",
                              "LineSupportSurface",
                              "OpenSlab",
                              "RigidArm",
                              "Plane",
                              "Node",
                              "PointSupport",
                              "LineLoad",
                              "PointLoad",
                              "SurfaceLoad",
                              "ThermalLoad",
                              "ThermalSurfaceLoad",
                              "FreeSurfaceLoad",
                              "FreeLineLoad",
                              "FreePointLoad",
                              "LoadGroup",
                              "LoadCase",
                              "LoadCombination",
                              "ResultClass",
                              "PermanentLoadCase",
                              "VariableLoadCase",
                              "IntegrationStrip",
                              "MeshSetup",
                              "PointMomentNode",
                              "HingeOnBeam",
                              "LineForceSurface",
                              "NonLinearLoadCombination",
                              "NonLinearFunction",
                              "Subsoil",
                              "SurfaceSupportSurface",
                              "CircularHollowCrossSection",
                              "CircularComposedCrossSection",
                              "HingeOnPlane",
                              "Orthotropy",
                              "LineMomentOnBeam",
                              "LineMomentOnPlane",
                              "SectionOnPlane",
                              "InternalEdge",
                              "Layer",
                              "PointSupportLine",
                              "NumericalCrossSection",
                              "PointLoadNode",
                              "SolverSetup",
                              "LibraryCrossSection",
                              "ProjectData",
                              "CrossLink",
                              "Selection",
                              "TreviaObject",
                              "AveragingStrip",
                              "GeneralCrossSection",
                              "GeneralCrossSectionElement"});
    // A star import hands out just these five names, so the classes imported above stay out of it,
    // though they can still be reached as attributes of the module. Python raises AttributeError
    // on a star import if a listed name does not exist, so keep the list in step with the
    // declarations below.
    m.set_all({"CalcSetting", "Model", "OutputFileParser", "ResultType", "TreviaAnalysis"});

    // Each pair is a member name followed by its value. Here the two are the same text, so looking
    // a member up by name or by value takes the same string.
    rt::enumeration(m, "CalcSetting(Enum)",
                    {{"NONE", "NONE"},
                     {"NOC", "NOC"},
                     {"LIN", "LIN"},
                     {"NEL", "NEL"},
                     {"EIG", "EIG"},
                     {"STB", "STB"},
                     {"INF", "INF"},
                     {"MOB", "MOB"},
                     {"TDA", "TDA"},
                     {"SLN", "SLN"},
                     {"PHA", "PHA"},
                     {"NPH", "NPH"},
                     {"CSS", "CSS"},
                     {"NST", "NST"},
                     {"TID", "TID"}},
                    "Enumeration of calculation settings:", true);
    // NONE carries the value "XML", not its own name. By Enum's rules ResultType("XML") gives
    // NONE, while ResultType("NONE") raises ValueError; the other two members have equal name and
    // value.
    rt::enumeration(m, "ResultType(Enum)",
                    {{"NONE", "XML"}, {"MODEL", "MODEL"}, {"ENGINEERING_REPORT", "ENGINEERING_REPORT"}},
                    "Enumeration of result types:", true);

    declare_trevia_analysis(m);
    declare_model(m);
    declare_output_file_parser(m);

    // Python's doctest looks in __test__ for extra tests beyond the docstrings; an empty
    // dictionary adds none.
    m.set("__test__", py::dict());
}
