// cpp/external/trevia/object/members.cpp — the structure itself: nodes, beams, cross links,
// arbitrary profiles and their spans, hinges on beams and on plane edges, planes with their
// openings and internal edges, rigid arms and result sections on beams.
#include "object.h"

namespace korvel::trevia {

namespace hinge_on_beam {

py::object init(const Args& a) {
    py::handle self = a.self();
    init_base(a, 2);
    store(a, 3, {"_beam"_py, "position"_py});
    std::vector<py::object> freedom, stiffness;
    for (std::size_t i = 0; i < 6; ++i) {
        freedom.push_back(py::reinterpret_borrow<py::object>(a[5 + i]));
        stiffness.push_back(py::reinterpret_borrow<py::object>(a[11 + i]));
    }
    self.attr("_freedom"_py) = rt::list_of(std::move(freedom));
    self.attr("_stiffness"_py) = rt::list_of(std::move(stiffness));
    return {};
}

py::object freedom(const Args& a) { return rt::tuple(a.attr("_freedom"_py)); }
py::object stiffness(const Args& a) { return rt::tuple(a.attr("_stiffness"_py)); }

}  // namespace hinge_on_beam

namespace hinge_on_plane {

py::object init(const Args& a) {
    auto [self, object_id, name, edge, ux, stiffness_ux, uy, stiffness_uy, uz, stiffness_uz, fix, stiffness_fix, c_def,
          position_x1, position_x2, origin] = a.unpack<16>();
    init_base(a, 2);
    check_edge(edge);
    check_positions(self, c_def, position_x1, position_x2);
    store(a, 3,
          {"_edge"_py, "_ux"_py, "_stiffness_ux"_py, "_uy"_py, "_stiffness_uy"_py, "_uz"_py, "_stiffness_uz"_py,
           "_fix"_py, "_stiffness_fix"_py, "_c_def"_py, "_position_x1"_py, "_position_x2"_py, "_origin"_py});
    return {};
}

}  // namespace hinge_on_plane

namespace plane {

py::object init(const Args& a) {
    auto [self, object_id, name, thickness, material, plane_type, layer, corner_nodes, internal_nodes, swap_orientation,
          lcs_rotation, fem_model, orthotropy, center_node, vertex_node, axis] = a.unpack<16>();
    init_base(a, 2);
    if (orthotropy.is_none() && rt::eq(fem_model, member(self, "FEMModel"_py, "ORTHOTROPIC"_py)))
        rt::raise(PyExc_ValueError, rt::cat("orthotropy must be defined when fem_model = ", fem_model));
    self.attr("_layer"_py) = layer;
    self.attr("material"_py) = material;
    self.attr("plane_type"_py) = plane_type;
    self.attr("thickness"_py) = thickness;
    // Never None, so that its truth says whether the plane has corner nodes.
    self.attr("_corner_nodes"_py) = rt::truthy(corner_nodes)
                                        ? py::object(py::reinterpret_borrow<py::object>(corner_nodes))
                                        : py::object(py::list());
    self.attr("_internal_nodes"_py) = rt::truthy(internal_nodes)
                                          ? py::object(py::reinterpret_borrow<py::object>(internal_nodes))
                                          : py::object(py::list());
    store(a, 9,
          {"_swap_orientation"_py, "_lcs_rotation"_py, "_fem_model"_py, "_orthotropy"_py, "_center_node"_py,
           "_vertex_node"_py, "_axis"_py});
    return {};
}

}  // namespace plane

namespace internal_edge {

py::object init(const Args& a) {
    auto [self, object_id, name, plane, node_1, node_2] = a.unpack<6>();
    init_base(a, 2);
    // A new list: a plane may hand out the very list it keeps.
    py::object corner = plane.attr("corner_nodes"_py);
    py::object internal = plane.attr("internal_nodes"_py);
    py::list pool = rt::list(corner);
    for (const py::object& node : rt::iterate(internal)) pool.append(node);
    if (!rt::contains(pool, node_1))
        rt::raise(PyExc_ValueError, "Node 1 is not found as a corner or internal node of the plane");
    if (!rt::contains(pool, node_2))
        rt::raise(PyExc_ValueError, "Node 2 is not found as a corner or internal node of the plane");
    store(a, 3, {"_plane"_py, "_node_1"_py, "_node_2"_py});
    return {};
}

}  // namespace internal_edge

namespace rigid_arm {

py::object init(const Args& a) {
    auto [self, object_id, name, master_node, slave_node, hinge_on_master, hinge_on_slave] = a.unpack<7>();
    py::object named =
        name.is_none() ? py::object(rt::cat("N"_py, object_id)) : py::reinterpret_borrow<py::object>(name);
    rt::super(a).attr("__init__"_py)(object_id, named);
    store(a, 3, {"_master_node"_py, "_slave_node"_py, "hinge_on_master"_py, "hinge_on_slave"_py});
    return {};
}

}  // namespace rigid_arm

void declare_nodes_to_planes(rt::Module& m) {
    auto node = m.class_("Node(TreviaObject)");
    node.def("__init__", "self, object_id: int, name: str, x: float, y: float, z: float", init(2, {"x", "y", "z"}),
             TREVIA_FACTORY_DOC("create_node"));
    node.def("_serialize_properties", "self -> dict", record({{"x", "x"}, {"y", "y"}, {"z", "z"}}));
    node.create();

    auto beam = m.class_("Beam(TreviaObject)");
    beam.def("__init__",
             "self, object_id: int, name: str, begin_node: Node, end_node: Node, cross_section: CrossSection, "
             "ez: float = None, lcs_rotation: float = None, layer: Layer = None",
             init(2, {"_begin_node", "_end_node", "_cross_section", "_ez", "lcs_rotation", "_layer"}),
             TREVIA_FACTORY_DOC("create_beam"));
    beam.property("begin_node", rt::stored<"_begin_node">, nullptr, {.returns = "Node"});
    beam.property("end_node", rt::stored<"_end_node">, nullptr, {.returns = "Node"});
    beam.property("cross_section", rt::stored<"_cross_section">, nullptr, {.returns = "CrossSection"});
    beam.property("ez", or_getter("_ez", py::float_(0.0)), nullptr, {.returns = "float"});
    beam.def("_serialize_properties", "self -> dict",
             record({{"begin_node", "_begin_node", Enc::id},
                     {"end_node", "_end_node", Enc::id},
                     {"cross_section", "_cross_section", Enc::id},
                     {"ez", "_ez", Enc::raw, When::not_none},
                     {"lcs_rotation", "lcs_rotation", Enc::raw, When::not_none},
                     {"layer", "_layer", Enc::id, When::not_none}}));
    beam.create();

    auto link = m.class_("CrossLink(TreviaObject)");
    link.def("__init__", "self, object_id: int, name: str, beam_1: Beam, beam_2: Beam", init(2, {"beam_1", "beam_2"}),
             TREVIA_FACTORY_DOC("create_cross_link"));
    link.def("_serialize_properties", "self -> dict",
             record({{"beam_1", "beam_1", Enc::id}, {"beam_2", "beam_2", Enc::id}}));
    link.create();

    auto span = m.class_("ArbitraryProfileSpan");
    nested_enum(span, "TypeOfCss", {{"PRISMATIC", 0}, {"PARAM_HAUNCH", 1}, {"TWO_CSS", 2}},
                "\n"
                "        - **PRISMATIC** - the cross-section of the span is constant\n"
                "        - **PARAM_HAUNCH** - a standard haunch is inserted into the span\n"
                "        - **TWO_CSS** - two cross-sections are given, one for each end point of the span; the\n"
                "          cross-section varies over the span from the one to the other\n"
                "        ");
    nested_enum(span, "Alignment",
                {{"DEFAULT", 0},
                 {"CENTER_LINE", 1},
                 {"TOP_SURFACE", 2},
                 {"BOTTOM_SURFACE", 3},
                 {"LEFT_SURFACE", 4},
                 {"RIGHT_SURFACE", 5},
                 {"TOP_LEFT", 6},
                 {"TOP_RIGHT", 7},
                 {"BOTTOM_LEFT", 8},
                 {"BOTTOM_RIGHT", 9}},
                "\n"
                "        - **DEFAULT** - haunch alignment option \"Default\"\n"
                "        - **CENTER_LINE** - haunch alignment option \"Centre line\"\n"
                "        - **TOP_SURFACE** - haunch alignment option \"Top surface\"\n"
                "        - **BOTTOM_SURFACE** - haunch alignment option \"Bottom surface\"\n"
                "        - **LEFT_SURFACE** - haunch alignment option \"Left surface\"\n"
                "        - **RIGHT_SURFACE** - haunch alignment option \"Right surface\"\n"
                "        - **TOP_LEFT** -\n"
                "        - **TOP_RIGHT** -\n"
                "        - **BOTTOM_LEFT** -\n"
                "        - **BOTTOM_RIGHT** -\n"
                "        ");
    span.def("__init__",
             "self, length: float, type_of_css: TypeOfCss, cross_section_start: CrossSection, "
             "cross_section_end: CrossSection, alignment: Alignment",
             init(0, {"length", "type_of_css", "_cross_section_start", "_cross_section_end", "alignment"}),
             TREVIA_FACTORY_DOC("create_arbitrary_profile_span"));
    span.property("cross_section_start", rt::stored<"_cross_section_start">, nullptr, {.returns = "CrossSection"});
    span.property("cross_section_end", rt::stored<"_cross_section_end">, nullptr, {.returns = "CrossSection"});
    span.def("_serialize", "self -> dict",
             record({{"length", "length"},
                     {"type_of_css", "type_of_css", Enc::value},
                     {"cross_section_start", "_cross_section_start", Enc::id},
                     {"cross_section_end", "_cross_section_end", Enc::id},
                     {"alignment", "alignment", Enc::value}}));
    span.create();

    auto profile = m.class_("ArbitraryProfile(TreviaObject)");
    nested_enum(profile, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}},
                "\n"
                "        - **ABSOLUTE** - absolute\n"
                "        - **RELATIVE** - relative\n"
                "        ");
    profile.def("__init__",
                "self, object_id: int, name: str, beam: Beam, c_def: CDef, cross_section: CrossSection, "
                "spans: List[ArbitraryProfileSpan]",
                init(2, {"_beam", "c_def", "_cross_section", "_spans"}),
                TREVIA_FACTORY_DOC("create_arbitrary_profile"));
    profile.property("beam", rt::stored<"_beam">, nullptr, {.returns = "Beam"});
    profile.property("cross_section", rt::stored<"_cross_section">, nullptr, {.returns = "CrossSection"});
    profile.property("spans", list_getter("_spans"), nullptr, {.returns = "List[ArbitraryProfileSpan]"});
    profile.def("_serialize_properties", "self -> dict",
                record({{"beam", "_beam", Enc::id},
                        {"spans", "_spans"},
                        {"c_def", "c_def", Enc::value},
                        {"cross_section", "_cross_section", Enc::id}}));
    profile.create();

    static const char* const hinge_freedom_doc =
        "\n"
        "        - **FREE** - The hinge is free in the specified direction. That is it imposes no constraint in the\n"
        "          direction.\n"
        "        - **RIGID** - The hinge is fully rigid in the specified direction.\n"
        "        - **FLEXIBLE** - The hinge is flexible (elastic) in the specified direction. The user defines the\n"
        "          required stiffness.\n"
        "        ";

    auto hob = m.class_("HingeOnBeam(TreviaObject)");
    nested_enum(hob, "Position", {{"BEGIN", 0}, {"END", 1}, {"BOTH", 2}});
    nested_enum(hob, "Freedom", {{"FREE", 0}, {"RIGID", 1}, {"FLEXIBLE", 2}}, hinge_freedom_doc);
    hob.def("__init__",
            "self, object_id: int, name: str, beam: Beam, position: Position, freedom_ux: Freedom = Freedom.FREE, "
            "freedom_uy: Freedom = Freedom.FREE, freedom_uz: Freedom = Freedom.FREE, "
            "freedom_fix: Freedom = Freedom.FREE, freedom_fiy: Freedom = Freedom.FREE, "
            "freedom_fiz: Freedom = Freedom.FREE, stiffness_ux: float = 0, stiffness_uy: float = 0, "
            "stiffness_uz: float = 0, stiffness_fix: float = 0, stiffness_fiy: float = 0, stiffness_fiz: float = 0",
            hinge_on_beam::init, TREVIA_FACTORY_DOC_STOP("create_hinge_on_beam"));
    hob.property("beam", rt::stored<"_beam">, nullptr, {.returns = "Beam"});
    hob.property("freedom", hinge_on_beam::freedom, nullptr,
                 {.doc = " ux, uy, uz, fix, fiy, fiz ",
                  .returns = "Tuple['HingeOnBeam.Freedom', 'HingeOnBeam.Freedom', 'HingeOnBeam.Freedom', "
                             "'HingeOnBeam.Freedom', 'HingeOnBeam.Freedom', 'HingeOnBeam.Freedom']"});
    hob.property("stiffness", hinge_on_beam::stiffness, nullptr,
                 {.doc = " ux, uy, uz, fix, fiy, fiz ", .returns = "Tuple[float, float, float, float, float, float]"});
    hob.def("_serialize_properties", "self -> dict",
            record({{"beam", "_beam", Enc::id},
                    {"position", "position", Enc::value},
                    {"freedom", "_freedom", Enc::values},
                    {"stiffness", "_stiffness"}}));
    hob.create();

    auto hop = m.class_("HingeOnPlane(TreviaObject)");
    nested_enum(hop, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the plane edge"));
    nested_enum(hop, "Freedom", {{"FREE", 0}, {"RIGID", 1}, {"FLEXIBLE", 2}}, hinge_freedom_doc);
    nested_enum(hop, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the plane edge"));
    hop.def("__init__",
            "self, object_id: int, name: str, edge: Union[Tuple['Plane', int], 'InternalEdge'], ux: Freedom = None, "
            "stiffness_ux: float = None, uy: Freedom = None, stiffness_uy: float = None, uz: Freedom = None, "
            "stiffness_uz: float = None, fix: Freedom = None, stiffness_fix: float = None, c_def: CDef = None, "
            "position_x1: float = None, position_x2: float = None, origin: Origin = None",
            hinge_on_plane::init, TREVIA_FACTORY_DOC_STOP("create_hinge_on_plane"));
    hop.property("plane", edge_plane_getter, nullptr, {.returns = "'Plane'"});
    hop.def("_serialize_properties", "self -> dict",
            record({{"edge", "_edge", Enc::edge},
                    {"ux", "_ux", Enc::value, When::not_none},
                    {"stiffness_ux", "_stiffness_ux", Enc::raw, When::not_none},
                    {"uy", "_uy", Enc::value, When::not_none},
                    {"stiffness_uy", "_stiffness_uy", Enc::raw, When::not_none},
                    {"uz", "_uz", Enc::value, When::not_none},
                    {"stiffness_uz", "_stiffness_uz", Enc::raw, When::not_none},
                    {"fix", "_fix", Enc::value, When::not_none},
                    {"stiffness_fix", "_stiffness_fix", Enc::raw, When::not_none},
                    {"c_def", "_c_def", Enc::value, When::not_none},
                    {"position_x1", "_position_x1", Enc::raw, When::not_none},
                    {"position_x2", "_position_x2", Enc::raw, When::not_none},
                    {"origin", "_origin", Enc::value, When::not_none}}));
    hop.create();

    auto pl = m.class_("Plane(TreviaObject)");
    nested_enum(pl, "FEMModel", {{"ISOTROPIC", 0}, {"ORTHOTROPIC", 1}});
    nested_enum(
        pl, "Type", {{"PLATE", 0}, {"WALL", 1}, {"SHELL", 2}},
        "\n"
        "        - **PLATE** - a standard plate: a planar 2D member with any number of edges, straight or curved\n"
        "        - **WALL** - a vertical 2D member whose base is straight or curved\n"
        "        - **SHELL** - a shell defined by border lines (border curves); its shape is given by four, three\n"
        "          or two curves or straight lines\n"
        "        ");
    pl.def(
        "__init__",
        "self, object_id: int, name: str, thickness: float, material: Material, *, plane_type: Type = None, "
        "layer: Layer = None, corner_nodes: List[Node] = None, internal_nodes: List[Node] = None, "
        "swap_orientation: bool = None, lcs_rotation: float = None, fem_model: FEMModel = None, "
        "orthotropy: 'Orthotropy' = None, center_node: Node = None, vertex_node: Node = None, "
        "axis: Tuple[float, float, float] = None",
        plane::init,
        "\n"
        "        Do not use this __init__ directly, but create the object by :meth:`~.trevia.Model.create_plane` or\n"
        "         :meth:`~.trevia.Model.create_circular_plane`\n"
        "        ");
    pl.property("corner_nodes", list_getter("_corner_nodes"), nullptr, {.returns = "List[Node]"});
    pl.property("internal_nodes", list_getter("_internal_nodes"), nullptr, {.returns = "List[Node]"});
    pl.property("swap_orientation", or_getter("_swap_orientation", Py_False), nullptr, {.returns = "bool"});
    pl.property("lcs_rotation", or_getter("_lcs_rotation", py::float_(0.0)), nullptr, {.returns = "float"});
    pl.def("_serialize_properties", "self -> dict",
           record({{"material", "material"},
                   {"thickness", "thickness"},
                   {"corner_nodes", "_corner_nodes", Enc::ids},
                   {"internal_nodes", "_internal_nodes", Enc::ids},
                   {"layer", "_layer", Enc::id, When::not_none},
                   {"plane_type", "plane_type", Enc::value, When::not_none},
                   {"swap_orientation", "_swap_orientation", Enc::raw, When::not_none},
                   {"lcs_rotation", "_lcs_rotation", Enc::raw, When::not_none},
                   {"fem_model", "_fem_model", Enc::value, When::not_none},
                   {"orthotropy", "_orthotropy", Enc::id, When::not_none},
                   {"center_node", "_center_node", Enc::id, When::not_none},
                   {"vertex_node", "_vertex_node", Enc::id, When::not_none},
                   {"axis", "_axis", Enc::copy, When::not_none}}));
    pl.create();
}

void declare_slabs_and_edges(rt::Module& m) {
    auto slab = m.class_("OpenSlab(TreviaObject)");
    slab.def("__init__", "self, object_id: int, name: str, plane: Plane, corner_nodes: List[Node]",
             init(2, {"_plane", "_corner_nodes"}), TREVIA_FACTORY_DOC("create_open_slab"));
    slab.property("plane", rt::stored<"_plane">, nullptr, {.returns = "Plane"});
    slab.property("corner_nodes", list_getter("_corner_nodes"), nullptr, {.returns = "List[Node]"});
    slab.def("_serialize_properties", "self -> dict",
             record({{"plane", "_plane", Enc::id}, {"corner_nodes", "_corner_nodes", Enc::ids}}));
    slab.create();

    auto edge = m.class_("InternalEdge(TreviaObject)");
    edge.def("__init__", "self, object_id: int, name: str, plane: Plane, node_1: Node, node_2: Node",
             internal_edge::init, TREVIA_FACTORY_DOC("create_internal_edge"));
    edge.property("plane", rt::stored<"_plane">, nullptr, {.returns = "Plane"});
    edge.property("node_1", rt::stored<"_node_1">, nullptr, {.returns = "Node"});
    edge.property("node_2", rt::stored<"_node_2">, nullptr, {.returns = "Node"});
    edge.def("_serialize_properties", "self -> dict",
             record({{"plane", "_plane", Enc::id}, {"node_1", "_node_1", Enc::id}, {"node_2", "_node_2", Enc::id}}));
    edge.create();
}

void declare_arms_and_sections(rt::Module& m) {
    auto arm = m.class_("RigidArm(TreviaObject)");
    arm.def("__init__",
            "self, object_id: int, name: str, master_node: Node, slave_node: Node, hinge_on_master: bool, "
            "hinge_on_slave: bool",
            rigid_arm::init, TREVIA_FACTORY_DOC("create_rigid_arm"));
    arm.property("master_node", rt::stored<"_master_node">, nullptr, {.returns = "Node"});
    arm.property("slave_node", rt::stored<"_slave_node">, nullptr, {.returns = "Node"});
    arm.def("_serialize_properties", "self -> dict",
            record({{"master_node", "_master_node", Enc::id},
                    {"slave_node", "_slave_node", Enc::id},
                    {"hinge_on_master", "hinge_on_master"},
                    {"hinge_on_slave", "hinge_on_slave"}}));
    arm.create();

    auto section = m.class_("SectionOnBeam(TreviaObject)");
    nested_enum(section, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(section, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    section.def("__init__",
                "self, object_id: int, name: str, beam: Beam, c_def: CDef, position_x: float, origin: Origin, "
                "repeat: int, delta_x: float",
                init(2, {"_beam", "c_def", "position_x", "origin", "repeat", "delta_x"}),
                TREVIA_FACTORY_DOC("create_section_on_beam"));
    section.property("beam", rt::stored<"_beam">, nullptr, {.returns = "Beam"});
    section.def("_serialize_properties", "self -> dict",
                record({{"beam", "_beam", Enc::id},
                        {"c_def", "c_def", Enc::value},
                        {"position_x", "position_x"},
                        {"origin", "origin", Enc::value},
                        {"repeat", "repeat"},
                        {"delta_x", "delta_x"}}));
    section.create();
}

}  // namespace korvel::trevia
