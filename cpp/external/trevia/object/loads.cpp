// cpp/external/trevia/object/loads.cpp — the declarations of the analysis side of the model: load
// groups, load cases and combinations, result classes, strips, result sections on planes, the
// project, mesh and solver setup, and the loads. Their behaviour is not built yet: every body is
// `pending`.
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

void declare_load_cases(rt::Module& m) {
    auto group = m.class_("LoadGroup(TreviaObject)");
    nested_enum(group, "LoadOption", {{"PERMANENT", 0}, {"VARIABLE", 1}, {"ACCIDENTAL", 2}, {"SEISMIC", 3}});
    nested_enum(group, "RelationOption", {{"STANDARD", 0}, {"EXCLUSIVE", 1}, {"TOGETHER", 2}});
    nested_enum(group, "LoadTypeOption",
                {{"CAT_A", 0},
                 {"CAT_B", 1},
                 {"CAT_C", 2},
                 {"CAT_D", 3},
                 {"CAT_E", 4},
                 {"CAT_F", 5},
                 {"CAT_G", 6},
                 {"CAT_H", 7},
                 {"SNOW", 8},
                 {"WIND", 11},
                 {"TEMPERATURE", 12},
                 {"RAIN_WATER", 20},
                 {"CONSTRUCTION_LOADS", 21}},
                "\n"
                "        - **CAT_A** - Domestic\n"
                "        - **CAT_B** - Offices\n"
                "        - **CAT_C** - Congregation\n"
                "        - **CAT_D** - Shopping\n"
                "        - **CAT_E** - Storage\n"
                "        - **CAT_F** - Vehicle <30kN\n"
                "        - **CAT_G** - Vehicle >30kN\n"
                "        - **CAT_H** - Roofs\n"
                "        - **SNOW** - Snow\n"
                "        - **WIND** - Wind\n"
                "        - **TEMPERATURE** - Temperature\n"
                "        - **RAIN_WATER** - Rain water\n"
                "        - **CONSTRUCTION_LOADS** - Construction loads\n"
                "        ");
    group.def("__init__",
              "self, object_id: int, name: str, load_option: LoadOption, relation: RelationOption = None, "
              "load_type: LoadTypeOption = None",
              pending, TREVIA_FACTORY_DOC("create_load_group"));
    properties(group, {{"relation", "Optional['LoadGroup.RelationOption']"},
                       {"load_type", "Optional['LoadGroup.LoadTypeOption']"}});
    serializer(group);
    group.create();

    auto load_case = m.class_("LoadCase(TreviaObject)", " Abstract base class of all load cases. ");
    nested_enum(load_case, "ActionType", {{"PERMANENT", 0}, {"VARIABLE", 1}});
    nested_enum(load_case, "PermanentLoadType", {{"SELF_WEIGHT", 0}, {"STANDARD", 1}, {"PRIMARY_EFFECT", 2}});
    nested_enum(load_case, "VariableLoadType", {{"STATIC", 0}, {"PRIMARY_EFFECT", 1}});
    nested_enum(load_case, "Specification",
                {{"STANDARD", 100}, {"TEMPERATURE", 101}, {"STATIC_WIND", 102}, {"EARTHQUAKE", 103}, {"SNOW", 104}});
    nested_enum(load_case, "Duration", {{"LONG", 0}, {"MEDIUM", 1}, {"SHORT", 2}, {"INSTANTANEOUS", 3}});
    nested_enum(load_case, "Direction",
                {{"NEG_Z", 0}, {"POS_Z", 1}, {"NEG_Y", 2}, {"POS_Y", 3}, {"NEG_X", 4}, {"POS_X", 5}},
                "\n"
                "        - **NEG_Z** - -Z\n"
                "        - **POS_Z** - +Z\n"
                "        - **NEG_Y** - -Y\n"
                "        - **POS_Y** - +Y\n"
                "        - **NEG_X** - -X\n"
                "        - **POS_X** - +X\n"
                "        ");
    load_case.def("__init__",
                  "self, object_id: int, name: str, description: str, action_type: ActionType, load_group: LoadGroup",
                  pending, {.decorators = rt::Decorator::abstract});
    properties(load_case, {{"load_group", "LoadGroup"}});
    properties(load_case,
               {{"load_type", "Union['LoadCase.PermanentLoadType', 'LoadCase.VariableLoadType']"},
                {"direction", "Optional['LoadCase.Direction']"},
                {"specification", "Optional['LoadCase.Specification']"},
                {"duration", "Optional['LoadCase.Duration']"},
                {"master", "Optional[str]"},
                {"primary_effect", "Optional['LoadCase']"}},
               rt::Decorator::abstract);
    load_case.create();

    auto permanent = m.class_("PermanentLoadCase(LoadCase)");
    permanent.def("__init__",
                  "self, object_id: int, name: str, description: str, load_group: LoadGroup, "
                  "load_type: LoadCase.PermanentLoadType, direction: LoadCase.Direction = None, "
                  "primary_effect: LoadCase = None",
                  pending, TREVIA_FACTORY_DOC("create_permanent_load_case"));
    properties(permanent, {{"load_type", "LoadCase.PermanentLoadType"},
                           {"direction", "Optional[LoadCase.Direction]"},
                           {"specification", "None"},
                           {"duration", "None"},
                           {"master", "None"},
                           {"primary_effect", "Optional['LoadCase']"}});
    serializer(permanent);
    permanent.create();

    auto variable = m.class_("VariableLoadCase(LoadCase)");
    variable.def("__init__",
                 "self, object_id: int, name: str, description: str, load_group: LoadGroup, "
                 "load_type: LoadCase.VariableLoadType, specification: LoadCase.Specification = None, "
                 "duration: LoadCase.Duration = None, primary_effect: LoadCase = None, master: str = None",
                 pending, TREVIA_FACTORY_DOC("create_variable_load_case"));
    properties(variable, {{"load_type", "LoadCase.VariableLoadType"},
                          {"master", "Optional[str]"},
                          {"specification", "Optional[LoadCase.Specification]"},
                          {"duration", "Optional[LoadCase.Duration]"},
                          {"direction", "None"},
                          {"primary_effect", "Optional['LoadCase']"}});
    serializer(variable);
    variable.create();

    auto combination = m.class_("LoadCombination(TreviaObject)");
    nested_enum(combination, "Type",
                {{"ENVELOPE_ULTIMATE", 0},
                 {"ENVELOPE_SERVICEABILITY", 1},
                 {"LINEAR_ULTIMATE", 2},
                 {"LINEAR_SERVICEABILITY", 3},
                 {"EN_ULS_SET_B", 4},
                 {"EN_ACC_ONE", 5},
                 {"EN_ACC_TWO", 6},
                 {"EN_SEISMIC", 7},
                 {"EN_SLS_CHAR", 8},
                 {"EN_SLS_FREQ", 9},
                 {"EN_SLS_QUASI", 10},
                 {"EN_ULS_SET_C", 11}},
                "\n"
                "        - **ENVELOPE_ULTIMATE** - Envelope - ultimate\n"
                "        - **ENVELOPE_SERVICEABILITY** - Envelope - serviceability\n"
                "        - **LINEAR_ULTIMATE** - Linear - ultimate\n"
                "        - **LINEAR_SERVICEABILITY** - Linear - serviceability\n"
                "        - **EN_ULS_SET_B** - EN-ULS (STR/GEO) Set B\n"
                "        - **EN_ACC_ONE** - EN-Accidental 1\n"
                "        - **EN_ACC_TWO** - EN-Accidental 2\n"
                "        - **EN_SEISMIC** - EN-Seismic\n"
                "        - **EN_SLS_CHAR** - EN-SLS Characteristic\n"
                "        - **EN_SLS_FREQ** - EN-SLS Frequent\n"
                "        - **EN_SLS_QUASI** - EN-SLS Quasi-permanent\n"
                "        - **EN_ULS_SET_C** - EN-ULS (STR/GEO) Set C\n"
                "        ");
    combination.def("__init__",
                    "self, object_id: int, name: str, combination_type: Type, load_cases: Dict[LoadCase, float], *, "
                    "description: str = None",
                    pending, TREVIA_FACTORY_DOC("create_load_combination"));
    properties(combination, {{"load_cases", "Dict[LoadCase, float]"}});
    serializer(combination);
    combination.create();

    auto nonlinear = m.class_("NonLinearLoadCombination(TreviaObject)");
    nested_enum(nonlinear, "Type", {{"ULTIMATE", 0}, {"SERVICEABILITY", 1}});
    nonlinear.def("__init__",
                  "self, object_id: int, name: str, combination_type: Type, load_cases: Dict[LoadCase, float], *, "
                  "description: str = None",
                  pending,
                  "\n"
                  "        Do not use this __init__ directly, but create the object by\n"
                  "         :meth:`~.trevia.Model.create_nonlinear_load_combination`\n"
                  "        ");
    properties(nonlinear, {{"load_cases", "Dict[LoadCase, float]"}});
    serializer(nonlinear);
    nonlinear.create();

    auto result_class = m.class_("ResultClass(TreviaObject)");
    result_class.def("__init__",
                     "self, object_id: int, name: str, combinations: List[LoadCombination], "
                     "nonlinear_combinations: List[NonLinearLoadCombination]",
                     pending, TREVIA_FACTORY_DOC("create_result_class"));
    properties(result_class, {{"combinations", "List[LoadCombination]"},
                              {"nonlinear_combinations", "List[NonLinearLoadCombination]"}});
    serializer(result_class);
    result_class.create();

    auto integration = m.class_("IntegrationStrip(TreviaObject)");
    nested_enum(integration, "_EffectiveWidthGeometry", {{"CONSTANT_SYMMETRIC", 0}, {"CONSTANT_ASYMMETRIC", 1}});
    nested_enum(integration, "_EffectiveWidthDefinition", {{"WIDTH", 0}, {"NUMBER_OF_THICKNESS", 1}});
    integration.def("__init__",
                    "self, object_id: int, name: str, plane: Plane, point_1: Tuple[float, float, float], "
                    "point_2: Tuple[float, float, float], width: float, "
                    "effective_width_geometry: _EffectiveWidthGeometry = _EffectiveWidthGeometry(0), "
                    "effective_width_definition: _EffectiveWidthDefinition = _EffectiveWidthDefinition(0)",
                    pending, TREVIA_FACTORY_DOC("create_integration_strip"));
    properties(integration, {{"plane", "Plane"}});
    serializer(integration);
    integration.create();

    auto averaging = m.class_("AveragingStrip(TreviaObject)");
    nested_enum(averaging, "Type", {{"POINT", 1}});
    nested_enum(averaging, "Direction", {{"LONGITUDINAL", 0}, {"PERPENDICULAR", 1}, {"BOTH", 2}, {"NONE", 3}});
    averaging.def("__init__",
                  "self, object_id: int, name: str, plane: Plane, strip_type: Type, "
                  "point_1: Tuple[float, float, float], width: float, length: float, angle: float, "
                  "direction: Direction",
                  pending, TREVIA_FACTORY_DOC("create_averaging_strip"));
    properties(averaging, {{"plane", "Plane"}});
    serializer(averaging);
    averaging.create();

    auto section = m.class_("SectionOnPlane(TreviaObject)");
    nested_enum(section, "Draw",
                {{"UPRIGHT_TO_ELEMENT", 0}, {"ELEMENT_PLANE", 1}, {"X_DIRECTION", 2}, {"Y_DIRECTION", 3}, {"Z_DIRECTION", 4}});
    section.def("__init__",
                "self, object_id: int, name: str, point_1: Tuple[float, float, float], "
                "point_2: Tuple[float, float, float], draw: 'SectionOnPlane.Draw' = None, "
                "direction_of_cut: Tuple[float, float, float] = None",
                pending, TREVIA_FACTORY_DOC("create_section_on_plane"));
    serializer(section);
    section.create();

    auto project = m.class_("ProjectData(TreviaObject)");
    project.def("__init__",
                "self, *, name: str = None, part: str = None, description: str = None, author: str = None, "
                "date: str = None",
                pending,
                " ::version(v13.1.0)\n"
                "\n"
                "        Basic project data.\n"
                "\n"
                "        :param name: Project name (default: as defined in ESA model)\n"
                "        :param part: Project part name (default: as defined in ESA model)\n"
                "        :param description: Project description (default: as defined in ESA model)\n"
                "        :param author: Name of the author (default: as defined in ESA model)\n"
                "        :param date: Date of the last modification (default: as defined in ESA model)\n"
                "        ");
    serializer(project);
    project.create();

    auto mesh = m.class_("MeshSetup(TreviaObject)");
    mesh.def("__init__", "self, *, average_1d: float = 1.0, average_2d: float = 1.0, division_2d_1d: int = 50",
             pending,
             " Mesh settings parameters.\n"
             "\n"
             "        :param average_1d: Average size of cables, tendons, elements on subsoil, nonlinear soil spring [m] "
             "(default: 1.0).\n"
             "        :param average_2d: Average size of 2d element/curved element [m] (default: 1.0).\n"
             "        :param division_2d_1d: Division for 2D-1D upgrade (default: 50).\n"
             "        ");
    serializer(mesh);
    mesh.create();

    auto solver = m.class_("SolverSetup(TreviaObject)");
    solver.def("__init__",
               "self, *, neglect_shear_force_deformation: bool = None, bending_theory: str = None, "
               "solver_type: str = None, number_of_sections: float = None, reinforcement_coefficient: float = None",
               pending,
               " ::version(v13.1.0)\n"
               "\n"
               "        Solver setup.\n"
               "\n"
               "        :param neglect_shear_force_deformation: Neglect shear force deformation (default: as defined in "
               "ESA model)\n"
               "        :param bending_theory: Bending theory of plate/shell analysis ('mindlin' | 'kirchhoff') "
               "(default: as defined in ESA model)\n"
               "        :param solver_type: Type of solver ('direct' | 'iterative') (default: as defined in ESA model)\n"
               "        :param number_of_sections: Number of sections on average member (default: as defined in ESA "
               "model)\n"
               "        :param reinforcement_coefficient: Coefficient for reinforcement (default: as defined in ESA "
               "model)\n"
               "        ");
    serializer(solver);
    solver.create();
}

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
