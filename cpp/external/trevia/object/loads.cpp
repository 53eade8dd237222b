// cpp/external/trevia/object/loads.cpp — the loads: free point, line and surface loads, loads and
// moments on beams, on planes and on plane edges, node loads and thermal loads. Their behaviour is
// not built yet: every body is `pending`.
#include "object.h"

namespace korvel::trevia {

namespace {

void properties(rt::ClassBuilder& c, std::initializer_list<std::pair<const char*, const char*>> getters,
                rt::Decorator decorators = rt::Decorator::none) {
    for (const auto& [name, returns] : getters)
        c.property(name, pending, nullptr, {.decorators = decorators, .returns = returns});
}

void serializer(rt::ClassBuilder& c) { c.def("_serialize_properties", "self -> dict", pending); }

}  // namespace

void declare_loads(rt::Module& m) {
    auto free = m.class_("FreeLoad(TreviaObject)", " Abstract base class of all free loads. ");
    nested_enum(free, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(free, "Select", {{"AUTO", 0}, {"SELECT", 1}});
    nested_enum(free, "Type", {{"FORCE", 0}});
    nested_enum(free, "Validity",
                {{"ALL", 0},
                 {"NEG_Z", 1},
                 {"POS_Z", 2},
                 {"FROM_TO", 3},
                 {"ZERO_Z", 4},
                 {"NEG_Z_INCL_ZERO", 5},
                 {"POS_Z_INCL_ZERO", 6}});
    nested_enum(free, "CSys", {{"GLOBAL", 0}, {"MEMBER_LCS", 1}, {"LOAD_LCS", 2}});
    nested_enum(free, "Location", {{"LENGTH", 0}, {"PROJECTION", 1}});
    free.def("__init__",
             "self, object_id: int, name: str, load_case: LoadCase, direction: Direction, select: Select, "
             "validity: Validity = None, load_type: Type = None, c_sys: CSys = None",
             pending,
             {.doc = "\n"
                     "        Do not use this __init__ directly, but create the object by "
                     ":meth:`~.trevia.Model.create_free_point_load`,\n"
                     "         :meth:`~.trevia.Model.create_free_line_load` or "
                     ":meth:`~.trevia.Model.create_free_surface_load`\n"
                     "        ",
              .decorators = rt::Decorator::abstract});
    properties(free, {{"load_case", "LoadCase"}});
    free.create();

    auto free_line = m.class_("FreeLineLoad(FreeLoad)");
    nested_enum(free_line, "Distribution", {{"UNIFORM", 0}, {"TRAPEZOIDAL", 1}});
    free_line.def("__init__",
                  "self, object_id: int, name: str, load_case: LoadCase, point_1: Tuple[float, float], "
                  "point_2: Tuple[float, float], direction: FreeLoad.Direction, magnitude_1: float, "
                  "magnitude_2: float, distribution: Distribution = Distribution.TRAPEZOIDAL, "
                  "validity: FreeLoad.Validity = FreeLoad.Validity(0), load_type: FreeLoad.Type = FreeLoad.Type(0), "
                  "select: FreeLoad.Select = FreeLoad.Select(0), system: FreeLoad.CSys = FreeLoad.CSys(0), "
                  "location: FreeLoad.Location = FreeLoad.Location(0)",
                  pending, TREVIA_FACTORY_DOC("create_free_line_load"));
    serializer(free_line);
    free_line.create();

    auto free_point = m.class_("FreePointLoad(FreeLoad)");
    free_point.def("__init__",
                   "self, object_id: int, name: str, load_case: LoadCase, direction: FreeLoad.Direction, "
                   "magnitude: float, position: Tuple[float, float], load_type: FreeLoad.Type = FreeLoad.Type(0), "
                   "validity: FreeLoad.Validity = FreeLoad.Validity(0), select: FreeLoad.Select = FreeLoad.Select(0), "
                   "system: FreeLoad.CSys = FreeLoad.CSys(0)",
                   pending, TREVIA_FACTORY_DOC("create_free_point_load"));
    serializer(free_point);
    free_point.create();

    auto free_surface = m.class_("FreeSurfaceLoad(FreeLoad)");
    nested_enum(free_surface, "Distribution", {{"UNIFORM", 0}, {"DIR_X", 1}, {"DIR_Y", 2}, {"POINTS", 3}});
    free_surface.def("__init__",
                     "self, object_id: int, name: str, load_case: LoadCase, direction: FreeLoad.Direction, q1: float, "
                     "q2: float = None, q3: float = None, points: List[Tuple[float, float]] = None, "
                     "distribution: Distribution = None, load_type: FreeLoad.Type = None, "
                     "validity: FreeLoad.Validity = None, system: FreeLoad.CSys = None, "
                     "location: FreeLoad.Location = None, selection: List[Plane] = None",
                     pending, TREVIA_FACTORY_DOC("create_free_surface_load"));
    properties(free_surface, {{"q2", "Optional[float]"},
                              {"q3", "Optional[float]"},
                              {"points", "Optional[List[Tuple[float, float]]]"},
                              {"distribution", "'FreeSurfaceLoad.Distribution'"},
                              {"selection", "Optional[List[Plane]]"}});
    serializer(free_surface);
    free_surface.create();

    auto line = m.class_("LineLoad(TreviaObject)");
    nested_enum(line, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(line, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(line, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(line, "Distribution", {{"UNIFORM", 0}, {"TRAPEZOIDAL", 1}});
    nested_enum(line, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    nested_enum(line, "Type", {{"FORCE", 0}, {"SELF_WEIGHT", 1}});
    line.def("__init__",
             "self, object_id: int, name: str, load_case: LoadCase, beam: Beam, load_type: Type, "
             "distribution: Distribution, load_start: float, load_end: float, direction: Direction, c_sys: CSys, "
             "position_start: float, position_end: float, c_def: CDef, origin: Origin, ey: float, ez: float",
             pending, TREVIA_FACTORY_DOC("create_line_load"));
    properties(line, {{"beam", "Beam"}, {"load_case", "LoadCase"}});
    serializer(line);
    line.create();

    auto moment_beam = m.class_("LineMomentOnBeam(TreviaObject)");
    nested_enum(moment_beam, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(moment_beam, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(moment_beam, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    moment_beam.def("__init__",
                    "self, object_id: int, name: str, beam: Beam, load_case: LoadCase, m1: float, m2: float = None, "
                    "direction: Direction = None, c_def: CDef = None, position_x1: float = None, "
                    "position_x2: float = None, origin: Origin = None",
                    pending, TREVIA_FACTORY_DOC_STOP("create_line_moment_on_beam"));
    serializer(moment_beam);
    moment_beam.create();

    auto moment_plane = m.class_("LineMomentOnPlane(TreviaObject)");
    nested_enum(moment_plane, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the plane edge"));
    nested_enum(moment_plane, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(moment_plane, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the plane edge"));
    moment_plane.def("__init__",
                     "self, object_id: int, name: str, edge: Union[Tuple[Plane, int], 'InternalEdge'], "
                     "load_case: LoadCase, m1: float, m2: float = None, direction: Direction = None, "
                     "c_def: CDef = None, position_x1: float = None, position_x2: float = None, origin: Origin = None",
                     pending, TREVIA_FACTORY_DOC_STOP("create_line_moment_on_plane"));
    properties(moment_plane, {{"plane", "Plane"}});
    serializer(moment_plane);
    moment_plane.create();

    auto force_surface = m.class_("LineForceSurface(TreviaObject)");
    nested_enum(force_surface, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(force_surface, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(force_surface, "Distribution", {{"UNIFORM", 0}, {"TRAPEZOIDAL", 1}});
    nested_enum(force_surface, "Location", {{"LENGTH", 0}, {"PROJECTION", 1}});
    nested_enum(force_surface, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the plane edge"));
    nested_enum(force_surface, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the plane edge"));
    force_surface.def("__init__",
                      "self, object_id: int, name: str, edge: Union[Tuple['Plane', int], 'InternalEdge'], "
                      "load_case: LoadCase, p1: float, p2: float = None, direction: Direction = None, "
                      "location: Location = None, c_sys: CSys = None, c_def: CDef = None, "
                      "position_x1: float = None, position_x2: float = None, origin: Origin = None",
                      pending, TREVIA_FACTORY_DOC("create_line_load_on_plane"));
    properties(force_surface, {{"plane", "Plane"},
                               {"load_case", "LoadCase"},
                               {"c_sys", "'LineForceSurface.CSys'"},
                               {"location", "'LineForceSurface.Location'"},
                               {"distribution", "'LineForceSurface.Distribution'"},
                               {"c_def", "'LineForceSurface.CDef'"},
                               {"position_x1", "Optional[float]"},
                               {"position_x2", "Optional[float]"},
                               {"origin", "'LineForceSurface.Origin'"}});
    serializer(force_surface);
    force_surface.create();

    auto point_node = m.class_("PointLoadNode(TreviaObject)");
    nested_enum(point_node, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(point_node, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    point_node.def("__init__",
                   "self, object_id: int, name: str, node: Node, load_case: LoadCase, load: float, "
                   "direction: Direction = None, c_sys: CSys = None, angle: Tuple[float, float, float] = None",
                   pending, TREVIA_FACTORY_DOC("create_point_load_node"));
    properties(point_node, {{"node", "Node"}, {"load_case", "LoadCase"}});
    serializer(point_node);
    point_node.create();

    auto point = m.class_("PointLoad(TreviaObject)");
    nested_enum(point, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(point, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(point, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(point, "Distribution", {{"UNIFORM", 0}, {"TRAPEZOIDAL", 1}});
    nested_enum(point, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    nested_enum(point, "Type", {{"FORCE", 0}});
    point.def("__init__",
              "self, object_id: int, name: str, load_case: LoadCase, beam: Beam, direction: Direction, "
              "load_type: Type, load_value: float, c_sys: CSys = None, c_def: CDef = None, position_x: float = None, "
              "origin: Origin = None, repeat: int = None, ey: float = None, ez: float = None, *, "
              "angle: Tuple[float, float, float] = None",
              pending, TREVIA_FACTORY_DOC("create_point_load"));
    properties(point, {{"beam", "Beam"}, {"load_case", "LoadCase"}});
    serializer(point);
    point.create();

    auto moment_node = m.class_("PointMomentNode(TreviaObject)");
    nested_enum(moment_node, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(moment_node, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    moment_node.def("__init__",
                    "self, object_id: int, name: str, node: Node, load_case: LoadCase, load: float, "
                    "direction: Direction, c_sys: CSys",
                    pending, TREVIA_FACTORY_DOC_STOP("create_point_moment_node"));
    properties(moment_node, {{"node", "Node"}, {"load_case", "LoadCase"}});
    serializer(moment_node);
    moment_node.create();

    auto surface = m.class_("SurfaceLoad(TreviaObject)");
    nested_enum(surface, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(surface, "Type", {{"FORCE", 0}, {"SELF_WEIGHT", 1}});
    nested_enum(surface, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(surface, "Location", {{"LENGTH", 0}, {"PROJECTION", 1}});
    surface.def("__init__",
                "self, object_id: int, name: str, load_case: LoadCase, plane: Plane, direction: Direction, "
                "load_type: Type, load_value: float, c_sys: CSys, location: Location",
                pending, TREVIA_FACTORY_DOC("create_surface_load"));
    properties(surface, {{"plane", "Plane"}, {"load_case", "LoadCase"}});
    serializer(surface);
    surface.create();

    auto thermal = m.class_("ThermalLoad(TreviaObject)");
    nested_enum(thermal, "Distribution", {{"CONSTANT", 0}, {"LINEAR", 1}});
    nested_enum(thermal, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(thermal, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    thermal.def("__init__",
                "self, object_id: int, name: str, load_case: LoadCase, beam: Beam, distribution: Distribution, "
                "delta: float, left_delta: float, right_delta: float, top_delta: float, bottom_delta: float, "
                "position_start: float, position_end: float, c_def: CDef, origin: Origin",
                pending, TREVIA_FACTORY_DOC("create_thermal_load"));
    properties(thermal, {{"beam", "Beam"}, {"load_case", "LoadCase"}});
    serializer(thermal);
    thermal.create();

    auto thermal_surface = m.class_("ThermalSurfaceLoad(TreviaObject)");
    nested_enum(thermal_surface, "Distribution", {{"CONSTANT", 0}, {"LINEAR", 1}});
    thermal_surface.def("__init__",
                        "self, object_id: int, name: str, load_case: LoadCase, plane: Plane, delta: float = None, "
                        "top_delta: float = None, bottom_delta: float = None",
                        pending, TREVIA_FACTORY_DOC("create_thermal_surface_load"));
    serializer(thermal_surface);
    thermal_surface.create();
}

}  // namespace korvel::trevia
