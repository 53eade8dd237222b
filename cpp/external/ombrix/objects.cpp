// cpp/external/ombrix/objects.cpp — `Object`, the base of every model object, and the model
// objects the interfaces hand out: materials, nodes, cross-sections, lines and members, domains,
// supports, load cases, loads, combinations and sections, with their nested enumerations.
#include "ombrix.h"

namespace korvel::external::ombrix {

namespace {

// This text becomes the docstring of the classes that `declare_model_objects` makes below.
// `Object` carries its own wording, so a change here does not reach it.
constexpr const char* model_object_doc = "Do not use this __init__ directly, but create the object from :class:`Model`";

}  // namespace

namespace object {

/// __init__(self, id_)
py::object init(const rt::Args& a) {
    // The count given to `unpack` includes `self`, so one declared parameter makes 2. Count and
    // order have to agree with the signature text passed to `c.def`, because the names on the left
    // are bound purely by position.
    auto [self, id] = a.unpack<2>();
    // The `id` property reads this same `_id` field through `rt::stored<"_id">`, so the two names
    // must change together. The value is kept as given; the `int` in the signature is not tested
    // here.
    self.attr("_id"_py) = id;
    return {};
}

}  // namespace object

namespace line {

/// define_as_beam(self, material, css_start, css_end=None, *, local_z_reference=None): handed to
/// the line interface that made this line, which checks and records it.
py::object define_as_beam(const rt::Args& a) {
    // An omitted `css_end` or `local_z_reference` arrives as None and travels on as None. The
    // fallback to `css_start` that the docstring describes is not applied in this function, so it
    // rests with the interface.
    auto [self, material, css_start, css_end, local_z_reference] = a.unpack<5>();
    // The line passes itself as the first argument because the method belongs to the interface
    // stored in `_interface`, not to the line. The result is returned unchanged, which is how the
    // caller gets the `Member` that the signature announces.
    return rt::call_method(a.attr("_interface"_py), "define_as_beam"_py)(
        self, material, css_start, css_end, rt::kw<"local_z_reference">(local_z_reference));
}

/// split_by_number(self, n): handed to the line interface; returns nothing.
py::object split_by_number(const rt::Args& a) {
    auto [self, n] = a.unpack<2>();
    // `n` is not tested here, so a zero or negative number reaches the interface as it is. The
    // call's result is dropped, because the Python signature declares None.
    rt::call_method(a.attr("_interface"_py), "split_by_number"_py)(self, n);
    return {};
}

}  // namespace line

namespace member {

/// __init__(self, line, type_): a member takes its line's id.
py::object init(const rt::Args& a) {
    auto [self, line, type] = a.unpack<3>();
    // The base constructor sets `_id`, so a member built on the line with id 7 also answers 7 for
    // `id`. The id is read once, at construction. It identifies a member only among members, since
    // the line carries the same number.
    rt::super(a).attr("__init__"_py)(line.attr("id"_py));
    // The member keeps a reference to the line object itself, so the line stays alive at least as
    // long as the member does.
    self.attr("_line"_py) = line;
    self.attr("_type"_py) = type;
    return {};
}

}  // namespace member

namespace domain {

/// generate_mesh(self, mesh_geometry, mesh_size, *, ...): meshes this one domain through the
/// domain interface; returns nothing.
py::object generate_mesh(const rt::Args& a) {
    // The local names are shorter than the Python ones: `fit_point` is `fit_to_point_loads`, and
    // `quality` is `quad_mesh_quality`. Only their order ties them to the signature, so a
    // parameter added there needs its place here too and a higher count.
    auto [self, mesh_geometry, mesh_size, mesh_type, fit_point, fit_line, fit_surface, quality] = a.unpack<8>();
    // The interface method takes a list of domains, so a single domain is wrapped in a list with
    // one entry. The list is new for each call, and nothing here holds on to it afterwards.
    py::list domains;
    domains.append(self);
    // The literals in `rt::kw` are the parameter names of the interface method and must match them
    // exactly, whereas the C++ variables can be renamed freely.
    rt::call_method(a.attr("_interface"_py), "generate_mesh_on_domains"_py)(
        domains, mesh_geometry, mesh_size, rt::kw<"mesh_type">(mesh_type), rt::kw<"fit_to_point_loads">(fit_point),
        rt::kw<"fit_to_line_loads">(fit_line), rt::kw<"fit_to_surface_loads">(fit_surface),
        rt::kw<"quad_mesh_quality">(quality));
    return {};
}

/// set_eccentricity(self, eccentricity_type, *, ecc_1=None, p1=None, ...): handed to the domain
/// interface, which checks which values the type needs; returns nothing.
py::object set_eccentricity(const rt::Args& a) {
    // The three eccentricities alternate with their reference points, so the binding order is
    // value, point, value, point. Swapping two names here would send a point where a number is
    // expected.
    auto [self, eccentricity_type, ecc_1, p1, ecc_2, p2, ecc_3, p3] = a.unpack<8>();
    // Unset values are passed on as None rather than left out. For example, a call that gives only
    // the type and `ecc_1=0.1` sends `p1`, `ecc_2`, `p2`, `ecc_3` and `p3` as None, which lets the
    // interface see exactly what is absent.
    rt::call_method(a.attr("_interface"_py), "set_eccentricity"_py)(
        self, eccentricity_type, rt::kw<"ecc_1">(ecc_1), rt::kw<"p1">(p1), rt::kw<"ecc_2">(ecc_2), rt::kw<"p2">(p2),
        rt::kw<"ecc_3">(ecc_3), rt::kw<"p3">(p3));
    return {};
}

}  // namespace domain

// Declares the base class on its own, apart from the model objects. `Reference` and the classes of
// `declare_model_objects` name `Object` as their base, and Python needs a base to exist before a
// subclass is created, so this has to run ahead of both declarations.
void declare_object(rt::Module& m) {
    auto c = m.class_("Object(ABC)", "Abstract base class of all Ombrix objects. Do not use this __init__ directly.");
    c.def("__init__", "self, id_: int", object::init);
    c.property("id", rt::stored<"_id">, nullptr, {.doc = "Object id.", .returns = "int"});
    c.create();
}

// Builds the model classes one block at a time: open the class, attach its nested enumerations,
// add constructor, properties and methods, then call `create()`. The braces let the builder name
// `c` be used again in the next block. Classes without their own `__init__` take the one of
// `Object` and so need only an id.
void declare_model_objects(rt::Module& m) {
    {
        auto c = m.class_("Material(Object)", model_object_doc);
        // The values are not positions, because 3 is left out: `ROMANIAN_STAS` is the fourth entry
        // but has the value 4. Keep the numbers written out when adding a code, and do not close
        // the gap, or the later members would change value.
        rt::enumeration(c, "DesignCode(Enum)",
                        {{"OTHER", 0},
                         {"HUNGARIAN_MSZ", 1},
                         {"EURO_CODE", 2},
                         {"ROMANIAN_STAS", 4},
                         {"DUTCH_NEN", 5},
                         {"GERMAN_DIN1045_1", 6},
                         {"SWISS_SIA26X", 7},
                         {"EURO_CODE_GER", 8},
                         {"ITALIAN", 9},
                         {"EURO_CODE_AUSTRIAN", 10},
                         {"EURO_CODE_UK", 11},
                         {"EURO_CODE_NL", 12},
                         {"EURO_CODE_FIN", 13},
                         {"EURO_CODE_RO", 14},
                         {"EURO_CODE_HU", 15},
                         {"EURO_CODE_CZ", 16},
                         {"EURO_CODE_B", 17},
                         {"EURO_CODE_PL", 18},
                         {"EURO_CODE_DK", 19},
                         {"EURO_CODE_S", 20},
                         {"US", 21},
                         {"CA_NBCC", 22},
                         {"CA_ONTARIO", 23},
                         {"CA_BRIDGE", 24},
                         {"EURO_CODE_SK", 25}},
                        "National design code.");
        // `object_init` passes `id_` to the base and stores the rest by position, so the field
        // list needs one entry per parameter after `id_`. `Material(5, "S235")` ends up with `_id`
        // 5 and `_name` "S235".
        c.def("__init__", "self, id_: int, name: str", object_init({"_name"_py}));
        c.property("name", rt::stored<"_name">, nullptr, {.doc = "Name of the material.", .returns = "str"});
        c.create();
    }
    {
        auto c = m.class_("Node(Object)", model_object_doc);
        // The fields follow the order of the coordinates in the signature. Exchanging two of them
        // would still build and run, but would silently swap two coordinates of the node.
        c.def("__init__", "self, id_: int, x: float, y: float, z: float", object_init({"_x"_py, "_y"_py, "_z"_py}));
        c.property("x", rt::stored<"_x">, nullptr, {.doc = "X-coordinate [m].", .returns = "float"});
        c.property("y", rt::stored<"_y">, nullptr, {.doc = "Y-coordinate [m].", .returns = "float"});
        c.property("z", rt::stored<"_z">, nullptr, {.doc = "Z-coordinate [m].", .returns = "float"});
        c.create();
    }
    {
        auto c = m.class_("CrossSection(Object)", model_object_doc);
        rt::enumeration(c, "Process(Enum)", {{"OTHER", 0}, {"ROLLED", 1}, {"WELDED", 2}, {"COLD_FORMED", 3}},
                        "Manufacturing process.");
        c.def("__init__", "self, id_: int, name: str", object_init({"_name"_py}));
        c.property("name", rt::stored<"_name">, nullptr, {.doc = "Name of the cross-section.", .returns = "str"});
        c.create();
    }
    {
        auto c = m.class_("Line(Object)", model_object_doc);
        // The line's constructor does not record which of these two kinds it is, so the kind
        // cannot be read back from a `Line` object.
        rt::enumeration(c, "_GeomType(Enum)", {{"STRAIGHT_LINE", 0}, {"CIRCLE_ARC", 1}});
        // `_interface` is the field that `define_as_beam` and `split_by_number` read, so a line
        // can carry out its own methods only through the interface it was built with.
        c.def("__init__", "self, id_: int, interface: LineInterface, node1: Node, node2: Node",
              object_init({"_interface"_py, "_node1"_py, "_node2"_py}));
        // The public names differ from the stored ones: `start_node` reads `_node1` and `end_node`
        // reads `_node2`. The third and fourth constructor arguments therefore fix the direction
        // of the line.
        c.property("start_node", rt::stored<"_node1">, nullptr, {.doc = "Start node of the line.", .returns = "Node"});
        c.property("end_node", rt::stored<"_node2">, nullptr, {.doc = "End node of the line.", .returns = "Node"});
        // The bare `*` makes `local_z_reference` keyword-only, so `css_end` is the last value that
        // can be given by position.
        c.def("define_as_beam",
              "self, material: Material, css_start: CrossSection, css_end: CrossSection = None, *, "
              "local_z_reference: Reference = None -> Member",
              line::define_as_beam,
              "\n        Define the line as a beam."
              "\n"
              "\n        :param material: material of the beam."
              "\n        :param css_start: cross-section at the start node of the beam."
              "\n        :param css_end: cross-section at the end node of the beam (default: css_start)."
              "\n        :param local_z_reference: vector reference for the local z-direction (default: automatic)."
              "\n        ");
        c.def("split_by_number", "self, n: int -> None", line::split_by_number,
              "\n        Split the line into n equal parts."
              "\n"
              "\n        :param n: number of parts after the split."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("Member(Object)", model_object_doc);
        // Unlike the other enumerations in this function, these values are assigned automatically,
        // so code should compare members and not rely on their numbers.
        rt::enumeration(c, "_Type(Enum)", {{"BEAM", rt::EnumMember::automatic}, {"RIB", rt::EnumMember::automatic}});
        // The signature has no `id_`, which is why the shared `object_init` does not fit and
        // `member::init` takes the id from the line instead.
        c.def("__init__", "self, line: Line, type_: Member._Type", member::init);
        c.create();
    }
    {
        auto c = m.class_("Domain(Object)", model_object_doc);
        rt::enumeration(c, "SurfaceType(Enum)",
                        {{"HOLE", 0}, {"MEMBRANE_STRESS", 1}, {"MEMBRANE_STRAIN", 2}, {"PLATE", 3}, {"SHELL", 4}},
                        "Finite element type.");
        rt::enumeration(c, "MeshType(Enum)", {{"ADAPTIVE", 0}, {"UNIFORM", 1}}, "Contour division method.");
        rt::enumeration(c, "MeshGeometry(Enum)", {{"TRIANGLE", 0}, {"QUAD", 1}, {"MIXED", 2}}, "Mesh geometry type.");
        // These values start at 1, while the three enumerations above start at 0. A raw 0 is
        // therefore a valid surface type, mesh type or mesh geometry but not a valid eccentricity
        // type.
        rt::enumeration(c, "EccentricityType(Enum)",
                        {{"CONSTANT", 1}, {"ONE_WAY", 2}, {"TWO_WAY", 3}, {"TOP_ALIGNED", 4}, {"BOTTOM_ALIGNED", 5}},
                        "Type of eccentricity.");
        // Apart from its id, a domain stores just the interface that made it, which
        // `generate_mesh` and `set_eccentricity` call.
        c.def("__init__", "self, id_: int, interface: DomainInterface", object_init({"_interface"_py}));
        // The default `MeshType.UNIFORM` uses the bare name of the nested enumeration, which this
        // block declares beforehand. The range 1 to 6 given for `quad_mesh_quality` is not tested
        // in `domain::generate_mesh`; the value goes on as it came.
        c.def("generate_mesh",
              "self, mesh_geometry: Domain.MeshGeometry, mesh_size: float, *, "
              "mesh_type: Domain.MeshType = MeshType.UNIFORM, fit_to_point_loads: float = None, "
              "fit_to_line_loads: float = None, fit_to_surface_loads: float = None, quad_mesh_quality: int = 2 -> None",
              domain::generate_mesh,
              "\n        Generate a mesh on the domain."
              "\n"
              "\n        :param mesh_geometry: mesh geometry type."
              "\n        :param mesh_size: average mesh size [m]."
              "\n        :param mesh_type: contour division method."
              "\n        :param fit_to_point_loads: fit the mesh to point loads with this value (default: no fitting)."
              "\n        :param fit_to_line_loads: fit the mesh to line loads with this value (default: no fitting)."
              "\n        :param fit_to_surface_loads: fit the mesh to surface loads with this value (default: no "
              "fitting)."
              "\n        :param quad_mesh_quality: smoothing quality, 1 to 6."
              "\n        ");
        c.def("set_eccentricity",
              "self, eccentricity_type: Domain.EccentricityType, *, ecc_1: float = None, "
              "p1: Tuple[float, float, float] = None, ecc_2: float = None, p2: Tuple[float, float, float] = None, "
              "ecc_3: float = None, p3: Tuple[float, float, float] = None -> None",
              domain::set_eccentricity,
              "\n        Set the eccentricity of the domain."
              "\n"
              "\n        :param eccentricity_type: type of eccentricity."
              "\n        :param ecc_1: eccentricity at reference point 1 [m]."
              "\n        :param p1: (x, y, z) of reference point 1 [m]."
              "\n        :param ecc_2: eccentricity at reference point 2 [m]."
              "\n        :param p2: (x, y, z) of reference point 2 [m]."
              "\n        :param ecc_3: eccentricity at reference point 3 [m]."
              "\n        :param p3: (x, y, z) of reference point 3 [m]."
              "\n        ");
        c.create();
    }
    // This class adds nothing to `Object`, so it is opened and created in one expression. It still
    // serves as a distinct type for annotations and `isinstance` checks.
    m.class_("NodeSupport(Object)", model_object_doc).create();
    {
        auto c = m.class_("LineSupport(Object)", model_object_doc);
        rt::enumeration(c, "NonLinearity(Enum)", {{"LINEAR", 0}, {"TENSION_ONLY", 1}, {"COMPRESSION_ONLY", 2}},
                        "Type of non-linear behavior.");
        c.create();
    }
    {
        auto c = m.class_("LoadCase(Object)", model_object_doc);
        rt::enumeration(c, "_Type(Enum)", {{"STANDARD", 0}});
        c.def("__init__", "self, id_: int, name: str", object_init({"_name"_py}));
        c.property("name", rt::stored<"_name">, nullptr, {.doc = "Name of the load case.", .returns = "str"});
        c.create();
    }
    {
        auto c = m.class_("Load(Object)", model_object_doc);
        rt::enumeration(c, "DistributionType(Enum)", {{"GLOBAL", 0}, {"LOCAL", 1}, {"PROJECTED", 2}});
        // `PROJECTED` is 1 here but 2 in `DistributionType`, so the two enumerations cannot stand
        // in for each other by raw value, although they share that name.
        rt::enumeration(c, "SurfaceDistributionType(Enum)", {{"SURFACE", 0}, {"PROJECTED", 1}});
        // `GLOBAL` and `LOCAL` have the same numbers as in `DistributionType`, but the value 2
        // means `REFERENCE` here and `PROJECTED` there.
        rt::enumeration(c, "System(Enum)", {{"GLOBAL", 0}, {"LOCAL", 1}, {"REFERENCE", 2}});
        rt::enumeration(c, "_LoadDistributionType(Enum)", {{"CONSTANT", 0}, {"LINEAR", 1}});
        // A double-letter member is its single-letter one plus 3: `Y` is 1 and `YY` is 4.
        rt::enumeration(c, "Axis(Enum)", {{"X", 0}, {"Y", 1}, {"Z", 2}, {"XX", 3}, {"YY", 4}, {"ZZ", 5}});
        c.create();
    }
    {
        auto c = m.class_("LoadCombination(Object)", model_object_doc);
        // Several names share a value, and Python's `Enum` turns the later one into an alias of
        // the first. `SLS_CHAR` is thus the same member as `SLS_1` and reports the name `SLS_1`.
        // The 26 names give 20 distinct members, and iteration skips the six aliases. Putting an
        // alias ahead of its partner would change the reported name.
        rt::enumeration(c, "Type(Enum)",
                        {{"OTHER", 0},       {"SLS_1", 1},     {"SLS_CHAR", 1},        {"SLS_2", 2},   {"SLS_FREQ", 2},
                         {"SLS_3", 3},       {"SLS_QUASI", 3}, {"ULS_1", 4},           {"ULS", 4},     {"ULS_2", 5},
                         {"ULS_SEISMIC", 5}, {"ULS_3", 6},     {"ULS_EXCEPTIONAL", 6}, {"ULS_ALL", 7}, {"ULS_AB", 8},
                         {"ULS_A", 9},       {"ULS_B", 10},    {"ULS_ALL_AB", 11},     {"ULS_A1", 12}, {"ULS_A2", 13},
                         {"ULS_A3", 14},     {"ULS_A4", 15},   {"ULS_A5", 16},         {"ULS_A6", 17}, {"ULS_A7", 18},
                         {"ULS_A8", 19}});
        c.def("__init__", "self, id_: int, name: str", object_init({"_name"_py}));
        c.property("name", rt::stored<"_name">, nullptr, {.doc = "Name of the load combination.", .returns = "str"});
        c.create();
    }
    {
        auto c = m.class_("_Calculation(Object)", model_object_doc);
        // Each `_NO_SHOW` member is its plain counterpart plus 2: `AUTO_CORRECT` is 1 and
        // `AUTO_CORRECT_NO_SHOW` is 3.
        rt::enumeration(c, "UserInteraction(Enum)",
                        {{"USER_INTERACTION", 0},
                         {"AUTO_CORRECT", 1},
                         {"NO_AUTO_CORRECT", 2},
                         {"AUTO_CORRECT_NO_SHOW", 3},
                         {"NO_AUTO_CORRECT_NO_SHOW", 4}});
        c.create();
    }
    {
        auto c = m.class_("Section(Object)", model_object_doc);
        rt::enumeration(c, "_Type(Enum)", {{"PLANE", 0}, {"SEGMENT", 1}});
        // The interface comes before the name, as in the signature, and the field list repeats
        // that order. Reversing it would make the `name` property return the interface.
        c.def("__init__", "self, id_: int, interface: SectionInterface, name: str",
              object_init({"_interface"_py, "_name"_py}));
        c.property("name", rt::stored<"_name">, nullptr, {.doc = "Name of the section.", .returns = "str"});
        c.create();
    }
}

}  // namespace korvel::external::ombrix
