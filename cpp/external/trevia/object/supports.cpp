// cpp/external/trevia/object/supports.cpp — the supports: the abstract LineSupport with its
// component rules, line supports on beams and on plane edges, the surface support of a plane on
// a subsoil, and the point supports in a node and on a beam.
#include "object.h"

#include <array>

namespace korvel::trevia {

namespace {

/// The names of the six components of a support, in their fixed order.
constexpr std::array<const char*, 6> components = {"x", "y", "z", "rx", "ry", "rz"};

}  // namespace

namespace line_support {

/// LineSupport.__init__(self, object_id, name, x, stiffness_x, function_x, ..., rz, stiffness_rz,
/// function_rz, c_sys, c_def, position_x1, position_x2, origin)
py::object init(const Args& a) {
    // Slot 0 is self and the base takes slots 1 and 2 (object_id and name), so the arguments of
    // this class start at slot 3.
    init_base(a, 2);
    py::object freedom = a.attr("Freedom"_py);
    py::object free = freedom.attr("FREE"_py), rigid = freedom.attr("RIGID"_py), flexible = freedom.attr("FLEXIBLE"_py),
               nonlinear = freedom.attr("NONLINEAR"_py);
    // Rotations accept only these four. The press-only and tension-only freedoms are refused for
    // rx, ry and rz but remain open to x, y and z: z = RIGID_PRESS_ONLY passes, rx =
    // RIGID_PRESS_ONLY raises.
    py::tuple rotation_freedoms = py::make_tuple(free, rigid, flexible, nonlinear);
    // NONLINEAR is in this tuple as well, so a nonlinear component needs a stiffness in addition
    // to its function.
    py::tuple stiffness_needed = py::make_tuple(flexible, freedom.attr("FLEXIBLE_PRESS_ONLY"_py),
                                                freedom.attr("FLEXIBLE_TENSION_ONLY"_py), nonlinear);
    // Each component fills three consecutive slots: freedom, stiffness, function. For z, c is 2,
    // which gives slots 9, 10 and 11; rz ends at slot 20, and c_sys follows at 21.
    auto value = [&](std::size_t c) { return a[3 + 3 * c]; };
    auto stiffness = [&](std::size_t c) { return a[4 + 3 * c]; };
    auto function = [&](std::size_t c) { return a[5 + 3 * c]; };

    // Starts at 3 because the first three components are translations. A component that was not
    // given is skipped here, since the freedom getter later reads it as RIGID.
    for (std::size_t c = 3; c < 6; ++c)
        if (rt::truthy(value(c)) && !rt::contains(rotation_freedoms, value(c)))
            rt::raise(PyExc_ValueError, rt::cat(components[c], " must be of type FREE | RIGID | FLEXIBLE | NONLINEAR"));
    // Only None counts as missing, so a stiffness of 0.0 is accepted. A component without a
    // freedom needs no stiffness, because None is not among the listed freedoms.
    for (std::size_t c = 0; c < 6; ++c)
        if (stiffness(c).is_none() && rt::contains(stiffness_needed, value(c)))
            rt::raise(PyExc_ValueError,
                      rt::cat("stiffness_", components[c], " must be defined when ", components[c], " = ", value(c)));
    // Runs after the stiffness check, so a NONLINEAR component that lacks both values is reported
    // for its stiffness first.
    for (std::size_t c = 0; c < 6; ++c)
        if (function(c).is_none() && rt::eq(value(c), nonlinear))
            rt::raise(PyExc_ValueError,
                      rt::cat("function_", components[c], " must be defined when ", components[c], " = ", value(c)));

    // The names are matched to slots by position, 23 names for slots 3 to 25, so their order must
    // stay that of the signature. Nothing is stored here until every check above has passed, so a
    // refused component never reaches these attributes.
    store(a, 3,
          {"_x"_py,    "_stiffness_x"_py,  "_function_x"_py,  "_y"_py,          "_stiffness_y"_py,  "_function_y"_py,
           "_z"_py,    "_stiffness_z"_py,  "_function_z"_py,  "_rx"_py,         "_stiffness_rx"_py, "_function_rx"_py,
           "_ry"_py,   "_stiffness_ry"_py, "_function_ry"_py, "_rz"_py,         "_stiffness_rz"_py, "_function_rz"_py,
           "c_sys"_py, "c_def"_py,         "position_x1"_py,  "position_x2"_py, "origin"_py});
    return {};
}

/// The stored freedoms; one not given reads as RIGID.
py::object freedom(const Args& a) {
    // The replacement by RIGID is made on each read and is not written back: `_x` stays None on
    // the object. Code that must tell "not given" from "given as RIGID" has to read the private
    // attributes instead of this getter.
    py::handle self = a.self();
    // Left empty until a component turns out to be missing, so the enum member is looked up once
    // at most, and not at all when all six are given.
    py::object rigid;
    std::vector<py::object> out;
    // This order fixes the order of the returned tuple, which has to agree with the one built by
    // the stiffness getter, since both are read by position.
    const py::handle stored[6] = {"_x"_py, "_y"_py, "_z"_py, "_rx"_py, "_ry"_py, "_rz"_py};
    for (std::size_t c = 0; c < 6; ++c) {
        py::object v = a.attr(stored[c]);
        if (rt::truthy(v)) {
            out.push_back(v);
        } else {
            if (!rigid) rigid = member(self, "Freedom"_py, "RIGID"_py);
            out.push_back(rigid);
        }
    }
    return rt::tuple_of(std::move(out));
}

py::object stiffness(const Args& a) {
    // Unlike the freedoms, a missing stiffness gets no replacement: its place in the tuple holds
    // None, so the tuple has six entries whatever was given.
    return py::make_tuple(a.attr("_stiffness_x"_py), a.attr("_stiffness_y"_py), a.attr("_stiffness_z"_py),
                          a.attr("_stiffness_rx"_py), a.attr("_stiffness_ry"_py), a.attr("_stiffness_rz"_py));
}

}  // namespace line_support

namespace line_support_line {

// Slot 3 holds the beam, slots 4 to 21 the six components with three slots each, 22 c_sys, 23 the
// extent and 24 to 27 the remaining settings. The base has no slot for beam or extent, so its
// argument list is rebuilt around these two gaps.
py::object init(const Args& a) {
    // The base takes the components and the settings without `beam` and `extent`.
    std::vector<py::object> args;
    // Slots are read as handles, which own nothing. Borrowing takes a new reference, so the vector
    // can own and later release each argument.
    auto pass = [&](std::size_t slot) { args.push_back(py::reinterpret_borrow<py::object>(a[slot])); };
    pass(1);
    pass(2);
    // The 18 values are 6 components times 3 slots: i = 0 is x in slot 4 and i = 17 is function_rz
    // in slot 21. Here they sit one slot later than in the base, because of the beam.
    for (std::size_t i = 0; i < 18; ++i) pass(4 + i);
    pass(22);                                          // c_sys
    for (std::size_t i = 0; i < 4; ++i) pass(24 + i);  // c_def, position_x1, position_x2, origin
    // Passes 25 positional arguments, which with self fill slots 0 to 25 of the base initialiser.
    // The component rules are checked there, so beam and extent are stored only once the base has
    // accepted the rest.
    rt::super(a).attr("__init__"_py)(*rt::tuple_of(std::move(args)));
    store(a, 3, {"_beam"_py});
    // The extent is stored under a public name, like the c_sys and c_def set by the base, whereas
    // the beam is kept private and read through a property.
    store(a, 23, {"extent"_py});
    return {};
}

}  // namespace line_support_line

namespace line_support_surface {

// Components take two slots each here, freedom and stiffness, so the list for the base has to be
// widened to its three slots per component before it is passed on.
py::object init(const Args& a) {
    auto [self, object_id, name, edge, x, stiffness_x, y, stiffness_y, z, stiffness_z, rx, stiffness_rx, ry,
          stiffness_ry, rz, stiffness_rz, c_sys, c_def, position_x1, position_x2, origin] = a.unpack<21>();
    // A support on a plane edge has no nonlinear functions.
    std::vector<py::object> args;
    auto pass = [&](py::handle value) { args.push_back(py::reinterpret_borrow<py::object>(value)); };
    pass(object_id);
    pass(name);
    // For c = 0 this reads slots 4 and 5, for c = 5 slots 14 and 15. The added None fills the
    // function slot of the base; without it every later argument would shift. As a result
    // NONLINEAR is refused on any component of this class, because the base finds no function for
    // it.
    for (std::size_t c = 0; c < 6; ++c) {
        pass(a[4 + 2 * c]);
        pass(a[5 + 2 * c]);
        pass(py::none());
    }
    // These five have to follow in exactly the order in which the base signature ends, since they
    // are passed by position.
    for (py::handle value : {c_sys, c_def, position_x1, position_x2, origin}) pass(value);
    rt::super(a).attr("__init__"_py)(*rt::tuple_of(std::move(args)));
    // The edge and the positions are looked at only after the base has initialised self, which the
    // position check receives as its first argument. `_edge` is set last, after both checks.
    check_edge(edge);
    check_positions(self, c_def, position_x1, position_x2);
    self.attr("_edge"_py) = edge;
    return {};
}

}  // namespace line_support_surface

// Each class is opened, filled and then finished with create(). LineSupport is finished before the
// two classes that name it as their base are opened, so the blocks cannot be reordered freely.
void declare_line_supports(rt::Module& m) {
    auto ls = m.class_("LineSupport(TreviaObject)", " Abstract base class of all line supports. ");
    nested_enum(ls, "Constraint", {{"FIXED", 0}, {"HINGED", 1}, {"SLIDING", 2}, {"CUSTOM", 3}});
    nested_enum(ls, "Type", {{"LINE", 0}, {"FOUNDATION_STRIP", 1}, {"WALL", 2}});
    // The initialisers fetch these members by name through self, so renaming one here also means
    // changing the lookups in line_support::init and in the freedom getter.
    nested_enum(ls, "Freedom",
                {{"FREE", 0},
                 {"RIGID", 1},
                 {"FLEXIBLE", 2},
                 {"RIGID_PRESS_ONLY", 3},
                 {"RIGID_TENSION_ONLY", 4},
                 {"FLEXIBLE_PRESS_ONLY", 5},
                 {"FLEXIBLE_TENSION_ONLY", 6},
                 {"NONLINEAR", 7}});
    nested_enum(ls, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(ls, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(ls, "Extent", {{"FULL", 0}, {"SPAN", 1}},
                "\n"
                "        - **FULL** - support across the full length\n"
                "        - **SPAN** - support across a span\n"
                "        ");
    nested_enum(ls, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    // The order of the parameters is a contract with line_support::init, which computes slots from
    // it. A parameter inserted among the components would break the three-slot step, and the two
    // subclasses pass their arguments to this list by position.
    ls.def("__init__",
           "self, object_id: int, name: str, x: Freedom = None, stiffness_x: float = None, "
           "function_x: NonLinearFunction = None, y: Freedom = None, stiffness_y: float = None, "
           "function_y: NonLinearFunction = None, z: Freedom = None, stiffness_z: float = None, "
           "function_z: NonLinearFunction = None, rx: Freedom = None, stiffness_rx: float = None, "
           "function_rx: NonLinearFunction = None, ry: Freedom = None, stiffness_ry: float = None, "
           "function_ry: NonLinearFunction = None, rz: Freedom = None, stiffness_rz: float = None, "
           "function_rz: NonLinearFunction = None, c_sys: CSys = None, c_def: CDef = None, position_x1: float = None, "
           "position_x2: float = None, origin: Origin = None",
           line_support::init, {.decorators = rt::Decorator::abstract});
    // The constraint is not worked out from the six freedoms: it is the fixed member CUSTOM, even
    // for a support whose components are all rigid.
    ls.property("constraint", member_getter("Constraint", "CUSTOM"), nullptr, {.returns = "'LineSupport.Constraint'"});
    ls.property("freedom", line_support::freedom, nullptr,
                {.returns = "Tuple['LineSupport.Freedom', 'LineSupport.Freedom', 'LineSupport.Freedom', "
                            "'LineSupport.Freedom', 'LineSupport.Freedom', 'LineSupport.Freedom']"});
    ls.property("stiffness", line_support::stiffness, nullptr,
                {.returns = "Tuple[Optional[float], Optional[float], Optional[float], Optional[float], "
                            "Optional[float], Optional[float]]"});
    // The six function getters return the stored value as it is, so a component without a function
    // gives None.
    ls.property("function_x", rt::stored<"_function_x">, nullptr, {.returns = "Optional[NonLinearFunction]"});
    ls.property("function_y", rt::stored<"_function_y">, nullptr, {.returns = "Optional[NonLinearFunction]"});
    ls.property("function_z", rt::stored<"_function_z">, nullptr, {.returns = "Optional[NonLinearFunction]"});
    ls.property("function_rx", rt::stored<"_function_rx">, nullptr, {.returns = "Optional[NonLinearFunction]"});
    ls.property("function_ry", rt::stored<"_function_ry">, nullptr, {.returns = "Optional[NonLinearFunction]"});
    ls.property("function_rz", rt::stored<"_function_rz">, nullptr, {.returns = "Optional[NonLinearFunction]"});
    ls.create();

    auto on_beam = m.class_("LineSupportLine(LineSupport)");
    // The extent stands between c_sys and c_def, which is why line_support_line::init passes the
    // base settings in two pieces with slot 23 left out.
    on_beam.def("__init__",
                "self, object_id: int, name: str, beam: Beam, x: LineSupport.Freedom = None, "
                "stiffness_x: float = None, function_x: NonLinearFunction = None, y: LineSupport.Freedom = None, "
                "stiffness_y: float = None, function_y: NonLinearFunction = None, z: LineSupport.Freedom = None, "
                "stiffness_z: float = None, function_z: NonLinearFunction = None, rx: LineSupport.Freedom = None, "
                "stiffness_rx: float = None, function_rx: NonLinearFunction = None, ry: LineSupport.Freedom = None, "
                "stiffness_ry: float = None, function_ry: NonLinearFunction = None, rz: LineSupport.Freedom = None, "
                "stiffness_rz: float = None, function_rz: NonLinearFunction = None, c_sys: LineSupport.CSys = None, "
                "extent: LineSupport.Extent = None, c_def: LineSupport.CDef = None, position_x1: float = None, "
                "position_x2: float = None, origin: LineSupport.Origin = None",
                line_support_line::init, TREVIA_FACTORY_DOC("create_line_support_on_beam"));
    on_beam.property("beam", rt::stored<"_beam">, nullptr, {.returns = "Beam"});
    on_beam.property("spring_type", member_getter("Type", "LINE"), nullptr, {.returns = "LineSupport.Type"});
    // The freedoms are taken through the `freedom` property, so a component that was not given is
    // written as RIGID. The record of LineSupportSurface reads the private attributes and behaves
    // differently.
    on_beam.def("_serialize_properties", "self -> dict",
                record({{"beam", "_beam", Enc::id},
                        {"freedom", "freedom", Enc::values},
                        {"stiffness", "stiffness", Enc::raw, When::any},
                        {"function_x", "function_x", Enc::id, When::truthy},
                        {"function_y", "function_y", Enc::id, When::truthy},
                        {"function_z", "function_z", Enc::id, When::truthy},
                        {"function_rx", "function_rx", Enc::id, When::truthy},
                        {"function_ry", "function_ry", Enc::id, When::truthy},
                        {"function_rz", "function_rz", Enc::id, When::truthy},
                        {"c_sys", "c_sys", Enc::value, When::not_none},
                        {"extent", "extent", Enc::value, When::not_none},
                        {"c_def", "c_def", Enc::value, When::not_none},
                        {"position_x1", "position_x1", Enc::raw, When::not_none},
                        {"position_x2", "position_x2", Enc::raw, When::not_none},
                        {"origin", "origin", Enc::value, When::not_none}}));
    on_beam.create();

    auto on_edge = m.class_("LineSupportSurface(LineSupport)");
    // There are no function parameters here, which gives the two-slot step used in
    // line_support_surface::init. Adding one would require changing both the step and the None
    // that is passed in its place.
    on_edge.def("__init__",
                "self, object_id: int, name: str, edge: Union[Tuple[Plane, int], 'InternalEdge'], "
                "x: LineSupport.Freedom = None, stiffness_x: float = None, y: LineSupport.Freedom = None, "
                "stiffness_y: float = None, z: LineSupport.Freedom = None, stiffness_z: float = None, "
                "rx: LineSupport.Freedom = None, stiffness_rx: float = None, ry: LineSupport.Freedom = None, "
                "stiffness_ry: float = None, rz: LineSupport.Freedom = None, stiffness_rz: float = None, "
                "c_sys: LineSupport.CSys = None, c_def: LineSupport.CDef = None, position_x1: float = None, "
                "position_x2: float = None, origin: LineSupport.Origin = None",
                line_support_surface::init, TREVIA_FACTORY_DOC("create_line_support_on_plane"));
    // No plane is stored on the object: the edge is either a pair of plane and number or an
    // InternalEdge, so the plane has to be derived from `_edge`.
    on_edge.property("plane", edge_plane_getter, nullptr, {.returns = "Plane"});
    // The six private attributes are read directly, so a component that was not given stays
    // distinguishable. With only x = FREE, this record sees None for the other five, while the
    // `freedom` property would report RIGID for them.
    on_edge.def("_serialize_properties", "self -> dict",
                record({{"edge", "_edge", Enc::edge},
                        {"freedom", "_x _y _z _rx _ry _rz", Enc::value_or_none, When::any},
                        {"stiffness", "stiffness", Enc::raw, When::any},
                        {"c_sys", "c_sys", Enc::value, When::not_none},
                        {"c_def", "c_def", Enc::value, When::not_none},
                        {"position_x1", "position_x1", Enc::raw, When::not_none},
                        {"position_x2", "position_x2", Enc::raw, When::not_none},
                        {"origin", "origin", Enc::value, When::not_none}}));
    on_edge.create();

    auto surface = m.class_("SurfaceSupportSurface(TreviaObject)");
    // Needs no initialiser of its own: the shared one gets the count of base arguments and the
    // attribute names, which must be listed in the order of the parameters after name.
    surface.def("__init__", "self, object_id: int, name: str, plane: Plane, subsoil: Subsoil",
                init(2, {"_plane", "_subsoil"}), TREVIA_FACTORY_DOC("create_surface_support"));
    surface.property("plane", rt::stored<"_plane">, nullptr, {.returns = "Plane"});
    surface.property("subsoil", rt::stored<"_subsoil">, nullptr, {.returns = "Subsoil"});
    surface.def("_serialize_properties", "self -> dict",
                record({{"plane", "_plane", Enc::id}, {"subsoil", "_subsoil", Enc::id}}));
    surface.create();
}

namespace point_support {

// Freedom and stiffness arrive as ready tuples of six instead of separate slots per component, so
// the slot arithmetic of the line supports is not needed here.
py::object init(const Args& a) {
    auto [self, object_id, name, node, spring_type, freedom, stiffness, c_sys, default_size, angle] = a.unpack<10>();
    init_base(a, 2);
    // Fills the four attributes from slots 3 to 6. The last three arguments are set one by one
    // because default_size is assigned before c_sys, the reverse of their order in the signature.
    store(a, 3, {"_node"_py, "spring_type"_py, "freedom"_py, "stiffness"_py});
    self.attr("default_size"_py) = default_size;
    self.attr("c_sys"_py) = c_sys;
    self.attr("_angle"_py) = angle;
    return {};
}

}  // namespace point_support

namespace point_support_line {

// Slot 3 is the beam, slots 4 to 15 hold six pairs of freedom and stiffness, and slots 16 to 22
// the settings from default_size to delta_x. The class does not derive from LineSupport, so it
// makes its own component checks.
py::object init(const Args& a) {
    py::handle self = a.self();
    init_base(a, 2);
    py::object flexible;
    for (std::size_t c = 0; c < 6; ++c) {
        // The freedom sits in the even slot and its stiffness in the odd one after it: ry has c =
        // 4 and so uses slots 12 and 13.
        py::handle value = a[4 + 2 * c], stiffness = a[5 + 2 * c];
        // Any stiffness that is given, 0.0 included, ends the check for this component whatever
        // its freedom is. The enum lookup below is thus reached only when a stiffness is missing,
        // and made once.
        if (!stiffness.is_none()) continue;
        if (!flexible) flexible = member(self, "Freedom"_py, "FLEXIBLE"_py);
        if (rt::eq(value, flexible))
            rt::raise(PyExc_ValueError,
                      rt::cat("stiffness_", components[c], " must be defined when ", components[c], " = ", value));
    }
    py::handle repeat = a[21], delta_x = a[22];
    // Both rules apply only when repeat is given. Without it, delta_x may be present or absent and
    // is stored as it is.
    if (!repeat.is_none()) {
        if (rt::lt(repeat, py::int_(1))) rt::raise(PyExc_ValueError, "repeat must be higher than 0");
        // A single support needs no spacing: repeat = 1 without delta_x passes, repeat = 3 without
        // delta_x raises, and repeat = 0 has already been refused by the line before.
        if (rt::gt(repeat, py::int_(1)) && delta_x.is_none())
            rt::raise(PyExc_ValueError, "delta_x must be defined when repeat is higher than 1");
    }
    store(a, 3, {"_beam"_py});
    // Freedoms are set first and stiffnesses after them, although the slots alternate, hence the
    // steps of two: 4 to 14 for the freedoms and 5 to 15 for the stiffnesses.
    self.attr("_x"_py) = a[4];
    self.attr("_y"_py) = a[6];
    self.attr("_z"_py) = a[8];
    self.attr("_rx"_py) = a[10];
    self.attr("_ry"_py) = a[12];
    self.attr("_rz"_py) = a[14];
    self.attr("_stiffness_x"_py) = a[5];
    self.attr("_stiffness_y"_py) = a[7];
    self.attr("_stiffness_z"_py) = a[9];
    self.attr("_stiffness_rx"_py) = a[11];
    self.attr("_stiffness_ry"_py) = a[13];
    self.attr("_stiffness_rz"_py) = a[15];
    // Seven names for slots 16 to 22. All are private, and the record of this class reads them
    // under these exact names.
    store(a, 16,
          {"_default_size"_py, "_c_sys"_py, "_c_def"_py, "_position_x"_py, "_origin"_py, "_repeat"_py, "_delta_x"_py});
    return {};
}

}  // namespace point_support_line

void declare_point_supports(rt::Module& m) {
    // One text serves both Freedom enums below. PointSupport and PointSupportLine each nest an
    // enum of their own with the same three members, so a member added to one has to be added to
    // the other as well.
    static const char* const freedom_doc =
        "\n"
        "        - **FREE** - The support is free in the specified direction. That is it imposes no constraint in the\n"
        "          direction.\n"
        "        - **RIGID** - The support is fully rigid in the specified direction.\n"
        "        - **FLEXIBLE** - The support is flexible (elastic) in the specified direction. The user defines the\n"
        "          required stiffness of the support.\n"
        "        ";

    auto ps = m.class_("PointSupport(TreviaObject)");
    nested_enum(ps, "Constraint", {{"FIXED", 0}, {"HINGED", 1}, {"SLIDING", 2}, {"CUSTOM", 3}});
    nested_enum(ps, "Type", {{"STANDARD", 0}, {"PAD_FOUNDATION", 1}, {"COLUMN", 2}});
    nested_enum(ps, "Freedom", {{"FREE", 0}, {"RIGID", 1}, {"FLEXIBLE", 2}}, freedom_doc);
    nested_enum(ps, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    // Unlike PointSupportLine, this class requires the spring type, the freedoms, the stiffnesses
    // and c_sys, and only default_size and angle have defaults.
    ps.def("__init__",
           "self, object_id: int, name: str, node: Node, spring_type: Type, "
           "freedom: Tuple[Freedom, Freedom, Freedom, Freedom, Freedom, Freedom], "
           "stiffness: Tuple[float, float, float, float, float, float], c_sys: CSys, default_size: float = 0.2, "
           "angle: Tuple[float, float, float] = None",
           point_support::init, TREVIA_FACTORY_DOC("create_point_support"));
    ps.property("node", rt::stored<"_node">, nullptr, {.returns = "Node"});
    // As with the line supports, this is the fixed member CUSTOM and not a result of the given
    // freedoms. It is also written to the record below.
    ps.property("constraint", member_getter("Constraint", "CUSTOM"), nullptr, {.returns = "'PointSupport.Constraint'"});
    // The freedoms are stored as one tuple, so a single attribute is encoded here, where
    // PointSupportLine has to gather six. The angle is written only when one was given.
    ps.def("_serialize_properties", "self -> dict",
           record({{"node", "_node", Enc::id},
                   {"constraint", "constraint", Enc::value},
                   {"spring_type", "spring_type", Enc::value},
                   {"freedom", "freedom", Enc::value_tuple},
                   {"stiffness", "stiffness"},
                   {"default_size", "default_size"},
                   {"c_sys", "c_sys", Enc::value},
                   {"angle", "_angle", Enc::raw, When::truthy}}));
    ps.create();

    auto psl = m.class_("PointSupportLine(TreviaObject)");
    nested_enum(psl, "Freedom", {{"FREE", 0}, {"RIGID", 1}, {"FLEXIBLE", 2}}, freedom_doc);
    nested_enum(psl, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(psl, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(psl, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    // The check and the storing in point_support_line::init rely on this order: pairs of freedom
    // and stiffness from slot 4 on, with repeat and delta_x last in slots 21 and 22.
    psl.def("__init__",
            "self, object_id: int, name: str, beam: Beam, x: 'PointSupportLine.Freedom' = None, "
            "stiffness_x: float = None, y: 'PointSupportLine.Freedom' = None, stiffness_y: float = None, "
            "z: 'PointSupportLine.Freedom' = None, stiffness_z: float = None, rx: 'PointSupportLine.Freedom' = None, "
            "stiffness_rx: float = None, ry: 'PointSupportLine.Freedom' = None, stiffness_ry: float = None, "
            "rz: 'PointSupportLine.Freedom' = None, stiffness_rz: float = None, default_size: float = None, "
            "c_sys: 'PointSupportLine.CSys' = None, c_def: 'PointSupportLine.CDef' = None, position_x: float = None, "
            "origin: 'PointSupportLine.Origin' = None, repeat: int = None, delta_x: float = None",
            point_support_line::init, TREVIA_FACTORY_DOC("create_point_support_on_beam"));
    // This class has no `freedom` or `stiffness` property, so both tuples are gathered from the
    // private attributes, listed in the component order x, y, z, rx, ry, rz. A component that was
    // not given is not replaced by RIGID.
    psl.def("_serialize_properties", "self -> dict",
            record({{"beam", "_beam", Enc::id},
                    {"freedom", "_x _y _z _rx _ry _rz", Enc::value_or_none, When::any},
                    {"stiffness", "_stiffness_x _stiffness_y _stiffness_z _stiffness_rx _stiffness_ry _stiffness_rz",
                     Enc::raw, When::any},
                    {"default_size", "_default_size", Enc::raw, When::not_none},
                    {"c_sys", "_c_sys", Enc::value, When::not_none},
                    {"c_def", "_c_def", Enc::value, When::not_none},
                    {"position_x", "_position_x", Enc::raw, When::not_none},
                    {"origin", "_origin", Enc::value, When::not_none},
                    {"repeat", "_repeat", Enc::raw, When::not_none},
                    {"delta_x", "_delta_x", Enc::raw, When::not_none}}));
    psl.create();
}

}  // namespace korvel::trevia
