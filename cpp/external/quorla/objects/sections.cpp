// cpp/external/quorla/objects/sections.cpp — the cross-section catalogue (CrossSectionType), the
// cross sections with their components, and the reinforced cross sections with bars and stirrups.
#include "objects.h"

namespace korvel::quorla {

namespace cross_section_parameter {

// Passes id_ and name up to CrossSection, which hands id_ on to its own base and stores the name.
// Only the three arguments that are new at this level are stored here.
py::object init(const Args& a) {
    auto [self, id_, name, cross_section_type, material, parameters] = a.unpack<6>();
    init_base(a, 2);
    self.attr("_cross_section_type"_py) = cross_section_type;
    self.attr("_material"_py) = material;
    // The signature gathers free keyword arguments in parameters, so the names a caller chooses
    // become the keys of this dictionary. The empty dict on the right adds no key.
    self.attr("_parameters"_py) = rt::merged(parameters, py::dict());
    return {};
}

}  // namespace cross_section_parameter

namespace cross_section_component {

// Each section starts with a new empty list of its own, which create_component fills later. A
// section that never gets a component still writes its "components" key, with an empty list.
py::object init(const Args& a) {
    init_base(a, 2);
    a.self().attr("_components"_py) = py::list();
    return {};
}

// Builds the part and appends it to the section. The points are not checked here: _CssComponent
// does that in its constructor, so its ValueError reaches the caller of this method unchanged.
py::object create_component(const Args& a) {
    auto [self, outline, material, openings] = a.unpack<4>();
    // The part keeps a reference made of the material's id and a type name, not the material
    // object. Of the material only the id is read.
    py::object reference = a.global("_ReferenceElement"_py)(material.attr("id"_py), "MatConcrete"_py);
    py::object components = a.attr("_components"_py);
    // Numbers run from 1 within one section: the first part gets 1, and a section that already
    // holds two parts gives the next one 3. They stay unique because the list only grows here;
    // removing a part would make a later number repeat.
    py::object number = py::int_(py::len(components) + 1);
    // The part is constructed before append runs. If its constructor raises, the list is unchanged
    // and the next successful call gets the same number.
    components.attr("append"_py)(a.global("_CssComponent"_py)(number, reference, outline, openings));
    return {};
}

}  // namespace cross_section_component

namespace css_component {

// Sets the id through the base, then checks the geometry, and stores the remaining arguments only
// when both checks have passed.
py::object init(const Args& a) {
    auto [self, id_, material, outline, openings] = a.unpack<5>();
    init_base(a, 1);
    // A closed polygon needs three vertices. Two points raise the error, while (0, 0), (1, 0), (0,
    // 1) pass. Only the number of points is tested, and the closing edge back to the first point
    // is not expected in the list.
    if (py::len(outline) < 3)
        rt::raise(PyExc_ValueError,
                  "'outline' of subcomponent of CrossSectionComponent should have at least three points");
    // None and an empty sequence both mean a part without openings and skip the loop. Otherwise
    // each opening has to meet the same minimum as the outline, and one short opening rejects the
    // whole part. The openings are walked here and stored afterwards, so they must be a sequence
    // that can be read again.
    if (rt::truthy(openings)) {
        for (const py::object& opening : rt::iterate(openings))
            if (py::len(opening) < 3)
                rt::raise(PyExc_ValueError,
                          "'openings' of subcomponent of CrossSectionComponent should have at least three points");
    }
    self.attr("_material"_py) = material;
    // The outline and the openings are stored as passed, without a copy, so a caller that later
    // changes its list changes this part too.
    self.attr("_outline"_py) = outline;
    self.attr("_openings"_py) = openings;
    return {};
}

}  // namespace css_component

// Creates the enumeration first and then the classes, each opened with class_, filled with def and
// finished with create. CrossSection must be finished before the two classes that derive from it.
// _CssComponent can come last because create_component looks it up by name when it is called, not
// when it is declared.
void declare_sections(rt::Module& m) {
    // The values are written out because they cannot be derived from the position: 9 is not used,
    // 89 is followed by 101, and the last one is 1001. ROLLED_DOUBLE_LT is the tenth entry but has
    // the value 10, not 9. A new entry needs a number of its own, since a Python Enum turns a
    // repeated value into an alias of the earlier member.
    rt::enumeration(m, "CrossSectionType(Enum)",
                    {{"ONE_COMPONENT_CSS", 0},
                     {"ROLLED_I", 1},
                     {"ROLLED_ANGLE", 2},
                     {"ROLLED_T", 3},
                     {"ROLLED_U", 4},
                     {"ROLLED_CHS", 5},
                     {"ROLLED_RHS", 6},
                     {"ROLLED_DOUBLE_UO", 7},
                     {"ROLLED_DOUBLE_UC", 8},
                     {"ROLLED_DOUBLE_LT", 10},
                     {"ROLLED_DOUBLE_LU", 11},
                     {"ROLLED_TI", 12},
                     {"ROLLED_I_PAR", 13},
                     {"ROLLED_U_PAR", 14},
                     {"ROLLED_L_PAR", 15},
                     {"BOX_FL", 16},
                     {"BOX_WEB", 17},
                     {"BOX_2I", 18},
                     {"BOX_2U", 19},
                     {"BOX_2U_2PI", 20},
                     {"BOX_2L", 21},
                     {"BOX_4L", 22},
                     {"IW", 23},
                     {"IWN", 24},
                     {"TW", 25},
                     {"O", 26},
                     {"RECT", 27},
                     {"IGN", 28},
                     {"IGH", 29},
                     {"TG", 30},
                     {"LG", 31},
                     {"LG_MIRRORED", 32},
                     {"UG", 33},
                     {"CHS_G", 34},
                     {"ZG", 35},
                     {"RHS_G", 36},
                     {"OVAL", 37},
                     {"GENERAL", 38},
                     {"ROLLED_2I", 39},
                     {"TRAPEZOID", 40},
                     {"TTFH", 41},
                     {"TWH", 42},
                     {"TGREV", 43},
                     {"TTFHREV", 44},
                     {"TWHREV", 45},
                     {"TCHAMFER_1", 46},
                     {"TCHAMFER_2", 47},
                     {"TT", 48},
                     {"TT1", 49},
                     {"SG", 50},
                     {"GENERAL_STEEL", 51},
                     {"GENERAL_CONCRETE", 52},
                     {"COMPOSITE_BEAM_BOX", 53},
                     {"COMPOSITE_BEAM_BOX_1", 54},
                     {"COMPOSITE_BEAM_IGEN_T", 55},
                     {"COMPOSITE_BEAM_L_LEFT", 56},
                     {"COMPOSITE_BEAM_PLATE", 57},
                     {"COMPOSITE_BEAM_R_RES_T", 58},
                     {"COMPOSITE_BEAM_R_RES_T_1", 59},
                     {"COMPOSITE_BEAM_R_T", 60},
                     {"COMPOSITE_BEAM_SHAPE_CHAMF", 61},
                     {"COMPOSITE_BEAM_SHAPE_CHAMF_ASYM", 62},
                     {"COMPOSITE_BEAM_SHAPE_IGEN", 63},
                     {"COMPOSITE_BEAM_SHAPE_I_T", 64},
                     {"COMPOSITE_BEAM_SHAPE_I_T_ASYM", 65},
                     {"COMPOSITE_BEAM_T_LEFT", 66},
                     {"COMPOSITE_BEAM_TRAPEZOID", 67},
                     {"COMPOSITE_BEAM_TRES_T", 68},
                     {"COMPOSITE_BEAM_TREV", 69},
                     {"COMPOSITE_BEAM_TREV_RES_I", 70},
                     {"COMPOSITE_BEAM_TREV_RES_I_1", 71},
                     {"COMPOSITE_BEAM_TREV_RES_R", 72},
                     {"COMPOSITE_BEAM_TREV_RES_R_1", 73},
                     {"COMPOSITE_BEAM_TREV_T", 74},
                     {"COMPOSITE_BEAM_SHAPE_T_T", 75},
                     {"BEAM_SHAPE_I_HAUNCH_CHAMFER", 76},
                     {"BEAM_SHAPE_I_HAUNCH_CHAMFER_ASYM", 77},
                     {"BEAM_SHAPE_REV_U", 78},
                     {"BEAM_SHAPE_BOX", 79},
                     {"BEAM_SHAPE_BOX_1", 80},
                     {"BEAM_SHAPE_TREV_CHAMFER_HAUNCH_S", 81},
                     {"BEAM_SHAPE_TREV_CHAMFER_HAUNCH_D", 82},
                     {"BEAM_SHAPE_IREV_DEGEN", 83},
                     {"BEAM_SHAPE_IREV_DEGEN_ADD", 84},
                     {"BEAM_SHAPE_TREV_DEGEN", 85},
                     {"BEAM_SHAPE_TREV_DEGEN_ADD", 86},
                     {"BEAM_SHAPE_Z_DEGEN", 87},
                     {"BEAM_SHAPE_I_Z_DEGEN", 88},
                     {"BEAM_SHAPE_L_DEGEN", 89},
                     {"CHS_PAR", 101},
                     {"UNIQUE_NAME", 1001}},
                    nullptr, /*annotate=*/true);

    // ABC together with the abstract __init__ keeps Python from creating a plain CrossSection. A
    // subclass must define its own __init__, and the two below still run this one through
    // init_base.
    auto section = m.class_("CrossSection(_OpenElementId, ABC)", "Abstract base class of all cross-sections.");
    // The 1 sends only id_ to _OpenElementId; name is the argument left over and goes to _name.
    section.def("__init__", "self, id_: int, name: str", init(1, {"_name"}), {.decorators = rt::Decorator::abstract});
    section.def("_serialize", "self -> dict", serializer(true, {{"name", "_name"}}));
    section.create();

    auto parameter = m.class_("CrossSectionParameter(CrossSection)");
    parameter.def("__init__",
                  "self, id_: int, name: str, cross_section_type: CrossSectionType, material: _ReferenceElement, "
                  "**parameters: Any -> None",
                  cross_section_parameter::init,
                  QUORLA_FACTORY_DOC("~.quorla.OpenModel.create_cross_section_parameter"));
    // Extends the dictionary built by the base classes, so the keys of _OpenElementId come first,
    // then "name" from CrossSection, then these three. The enumeration member and the material
    // reference are put in as stored, without conversion at this level.
    parameter.def("_serialize", "self -> dict",
                  serializer(true, {{"cross_section_type", "_cross_section_type"},
                                    {"material", "_material"},
                                    {"parameters", "_parameters"}}));
    parameter.create();

    auto component = m.class_("CrossSectionComponent(CrossSection)");
    component.def("__init__", "self, id_: int, name: str -> None", cross_section_component::init,
                  QUORLA_FACTORY_DOC("~.quorla.OpenModel.create_cross_section_component"));
    component.def(
        "create_component",
        "self, outline: Sequence[Tuple[float, float]], material: MatConcrete, *, "
        "openings: Sequence[Sequence[Tuple[float, float]]] = None -> None",
        cross_section_component::create_component,
        "Create a component to build up the cross-section.\n"
        "\n"
        "        :param outline: vertices (Y, Z) of the outline of the component (minimum of 3), closed "
        "automatically.\n"
        "        :param material: concrete material (created by "
        ":meth:`~.quorla.OpenModel.create_matconcrete_ec2`).\n"
        "        :param openings: one or multiple openings, each given by its vertices (Y, Z) (minimum of 3), "
        "closed automatically.\n"
        "        ");
    // No condition is set on this field, so the key is present even before the first component is
    // created.
    component.def("_serialize", "self -> dict", serializer(true, {{"components", "_components"}}));
    component.create();

    auto css = m.class_("_CssComponent(_OpenElementId)");
    css.def("__init__",
            "self, id_: int, material: _ReferenceElement, outline: Sequence[Tuple[float, float]], "
            "openings: Optional[Sequence[Sequence[Tuple[float, float]]]]",
            css_component::init);
    // "openings" is written in every case, with None as its value when the part was created
    // without openings.
    css.def("_serialize", "self -> dict",
            serializer(true, {{"material", "_material"}, {"outline", "_outline"}, {"openings", "_openings"}}));
    css.create();
}

// ---- Reinforcement -----------------------------------------------------------------------------

namespace stirrup {

// Checks the start point, then stores the arguments. Options that were left out are kept as None,
// because the serializer and the getters each treat a missing option in their own way.
py::object init(const Args& a) {
    auto [self, points, diameter, material, distance, shear_check, torsion_check, mandrel_diameter_factor,
          anchorage_length] = a.unpack<9>();
    // Reads points[0][0] to tell a plain point from an arc. For (0.1, 0.2) this is the number 0.1
    // and passes; for ((0.1, 0.2), (0.3, 0.4)) it is a tuple and is refused, since an arc needs an
    // earlier point to start from. With an empty sequence the lookup itself already fails.
    py::object start = rt::getitem(rt::getitem(points, py::int_(0)), py::int_(0));
    // Both checks accept subclasses, so a numpy.float64, which derives from float, passes, while a
    // numpy.float32 does not.
    if (!PyFloat_Check(start.ptr()) && !PyLong_Check(start.ptr()))
        rt::raise(PyExc_ValueError,
                  "First entry of 'points' is the start-point and must be of type Tuple[float, float].");
    // A new list, so adding to or removing from the caller's sequence later does not change the
    // stirrup.
    self.attr("_points"_py) = rt::list(points);
    // diameter and distance are public attributes without an underscore. That is why
    // declare_reinforcement adds no property for them, and why its serializer reads these two
    // under their plain names.
    self.attr("diameter"_py) = diameter;
    self.attr("_material"_py) = material;
    self.attr("distance"_py) = distance;
    self.attr("_shear_check"_py) = shear_check;
    self.attr("_torsion_check"_py) = torsion_check;
    self.attr("_mandrel_diameter_factor"_py) = mandrel_diameter_factor;
    self.attr("_anchorage_length"_py) = anchorage_length;
    return {};
}

// Returns a new list on each call, so changing the result leaves the stirrup's own points as they
// are.
py::object points(const Args& a) { return rt::list(a.attr("_points"_py)); }

/// A getter: the stored option when it is true, else the default the documentation states.
template <rt::Literal Attr>
py::object option(const Args& a, py::handle fallback) {
    // None tests false, so an option that was left out reads as its fallback: an unset
    // mandrel_diameter_factor gives 1.0. The stored value stays None; only the answer changes.
    py::object value = a.attr(rt::interned<Attr>());
    // The fallback may be a temporary made in the caller's return statement, such as
    // py::float_(1.0). Borrowing takes a new reference to it, so the result is still valid after
    // that temporary is gone.
    return rt::truthy(value) ? value : py::reinterpret_borrow<py::object>(fallback);
}

py::object shear_check(const Args& a) { return option<"_shear_check">(a, Py_False); }
py::object torsion_check(const Args& a) { return option<"_torsion_check">(a, Py_False); }
py::object mandrel_diameter_factor(const Args& a) { return option<"_mandrel_diameter_factor">(a, py::float_(1.0)); }
py::object anchorage_length(const Args& a) { return option<"_anchorage_length">(a, py::float_(0.0)); }

}  // namespace stirrup

namespace reinforced_cross_section {

/// A new list of the given items, or a new empty list when `items` is false (None included).
py::object own_list(py::handle items) { return rt::truthy(items) ? py::object(rt::list(items)) : py::list(); }

// The base here is _OpenElementId, not CrossSection, so only id_ goes up and the name has to be
// stored in this body.
py::object init(const Args& a) {
    auto [self, id_, name, cross_section, bars, stirrups] = a.unpack<6>();
    init_base(a, 1);
    self.attr("_name"_py) = name;
    self.attr("_cross_section"_py) = cross_section;
    // The section gets lists of its own. create_bar and create_stirrup append to them, and without
    // the copy a list passed to two sections would grow in both. None gives an empty list.
    self.attr("_bars"_py) = own_list(bars);
    self.attr("_stirrups"_py) = own_list(stirrups);
    return {};
}

// Hands out a copy, so appending to the result does not add a bar to the section. New bars have to
// go through create_bar or create_bar_layer, which work on _bars itself.
py::object bars(const Args& a) { return rt::list(a.attr("_bars"_py)); }
py::object stirrups(const Args& a) { return rt::list(a.attr("_stirrups"_py)); }

// Turns a material object into the reference that bars and stirrups store. The three create
// methods below share it, so they all write the same type name next to the material's id.
py::object reinforcement(const Args& a, py::handle material) {
    return a.global("_ReferenceElement"_py)(material.attr("id"_py), "MatReinforcement"_py);
}

// Returns None, as the signature says; the new bar can be reached through the bars property.
py::object create_bar(const Args& a) {
    auto [self, coordinates, diameter, material] = a.unpack<4>();
    py::object bar = a.global("ReinforcedBar"_py)(coordinates, diameter, reinforcement(a, material));
    a.attr("_bars"_py).attr("append"_py)(bar);
    return {};
}

// Places the bars at equal steps on a line that starts at origin. The argument checks come before
// the first append, so a call they refuse adds no bar.
py::object create_bar_layer(const Args& a) {
    auto [self, origin, diameter, material, number_of_bars, delta_y, delta_z] = a.unpack<7>();
    // The step is the distance divided by the number of bars minus one, so a single bar would mean
    // a division by zero.
    if (rt::lt(number_of_bars, py::int_(2))) rt::raise(PyExc_ValueError, "'number_of_bars' should be > 1");
    // Only the case with neither distance is refused. With both given, the bars run along a
    // slanted line.
    if (delta_y.is_none() && delta_z.is_none())
        rt::raise(PyExc_ValueError, "Either 'delta_y' or 'delta_z' should be defined");
    // All bars of the layer share this one reference object.
    py::object reference = reinforcement(a, material);
    // delta_y and delta_z span the whole row, not one step. Five bars with delta_y = 0.4 have 4
    // gaps, so the step is 0.1 and the bars stand at y0, y0 + 0.1, and so on up to y0 + 0.4.
    py::object gaps = py::reinterpret_borrow<py::object>(number_of_bars) - py::int_(1);
    // A direction without a distance gets the step 0.0, so every bar keeps the origin's coordinate
    // in that direction.
    py::object dy =
        delta_y.is_none() ? py::object(py::float_(0.0)) : py::reinterpret_borrow<py::object>(delta_y) / gaps;
    py::object dz =
        delta_z.is_none() ? py::object(py::float_(0.0)) : py::reinterpret_borrow<py::object>(delta_z) / gaps;
    const long long count = rt::index(number_of_bars);
    py::object bar_class = a.global("ReinforcedBar"_py);
    py::object bars = a.attr("_bars"_py);
    py::object y0 = rt::getitem(origin, py::int_(0));
    py::object z0 = rt::getitem(origin, py::int_(1));
    // Each position from the origin by one product and one sum, so rounding does not accumulate.
    for (long long i = 0; i < count; ++i) {
        // Index 0 gives the origin itself and index count - 1 gives the far end of the row. The
        // index is made a Python int because the product and the sum are done on Python objects.
        py::int_ index(i);
        py::tuple coordinates = py::make_tuple(y0 + dy * index, z0 + dz * index);
        bars.attr("append"_py)(bar_class(coordinates, diameter, reference));
    }
    return {};
}

// Passes the options on untouched, None included, so that Stirrup can still tell a missing option
// from an explicit False. The arguments go by position and must keep the order of
// Stirrup.__init__: shear_check and torsion_check are both bool, so swapping them would raise no
// error.
py::object create_stirrup(const Args& a) {
    auto [self, points, diameter, material, distance, shear_check, torsion_check, mandrel_diameter_factor,
          anchorage_length] = a.unpack<9>();
    py::object stirrup = a.global("Stirrup"_py)(points, diameter, reinforcement(a, material), distance, shear_check,
                                                torsion_check, mandrel_diameter_factor, anchorage_length);
    // Reached only when the Stirrup constructor has accepted the points, so a refused start point
    // leaves the list unchanged.
    a.attr("_stirrups"_py).attr("append"_py)(stirrup);
    return {};
}

}  // namespace reinforced_cross_section

#define QUORLA_STIRRUP_POINTS "Sequence[Union[Tuple[float, float], Tuple[Tuple[float, float], Tuple[float, float]]]]"
// Shared by Stirrup.__init__ and create_stirrup so that both signatures offer the same options.
// The text has no comma at either end; the literal in front of it has to supply the separator.
#define QUORLA_STIRRUP_OPTIONS                                                                      \
    "shear_check: bool = None, torsion_check: bool = None, mandrel_diameter_factor: float = None, " \
    "anchorage_length: float = None"
// Ends with a line break but has no indent of its own, so each use puts the eight spaces before it
// and starts a new line after it.
#define QUORLA_MATERIAL_DOC \
    ":param material: Reinforcement material (created by :meth:`~.quorla.OpenModel.create_matreinforcement_ec2`).\n"

// Bars and stirrups derive from _OpenObject and are stored inside a ReinforcedCrossSection, which
// derives from _OpenElementId and takes an id. Its create methods are the way in: they turn the
// material into a reference, build the object and append it to the section's list.
void declare_reinforcement(rt::Module& m) {
    auto bar = m.class_("ReinforcedBar(_OpenObject)");
    // The names are matched to the arguments by position, so their order must follow the
    // signature. The material is stored as it comes and must already be a reference, because
    // material_id reads its id.
    bar.def("__init__", "self, coordinates: Tuple[float, float], diameter: float, material: _ReferenceElement",
            rt::store<"_coordinates", "_diameter", "_material">,
            QUORLA_FACTORY_DOC("ReinforcedCrossSection.create_bar"));
    bar.property("coordinates", rt::stored<"_coordinates">, nullptr, {.returns = "Tuple[float, float]"});
    bar.property("diameter", rt::stored<"_diameter">, nullptr, {.returns = "float"});
    bar.property("material_id", reference_id("_material"), nullptr, {.returns = "int"});
    // Starts from a new dictionary instead of the base's, so a bar is written with these three
    // keys only.
    bar.def("_serialize", "self -> dict",
            serializer(false, {{"coordinates", "_coordinates"}, {"diameter", "_diameter"}, {"material", "_material"}}));
    bar.create();

    auto stirrup_class = m.class_("Stirrup(_OpenObject)");
    stirrup_class.def("__init__",
                      "self, points: " QUORLA_STIRRUP_POINTS
                      ", diameter: float, material: _ReferenceElement, "
                      "distance: float, " QUORLA_STIRRUP_OPTIONS,
                      stirrup::init, QUORLA_FACTORY_DOC("ReinforcedCrossSection.create_stirrup"));
    stirrup_class.property("points", stirrup::points, nullptr, {.returns = QUORLA_STIRRUP_POINTS});
    stirrup_class.property("material_id", reference_id("_material"), nullptr, {.returns = "int"});
    stirrup_class.property("shear_check", stirrup::shear_check, nullptr, {.returns = "bool"});
    stirrup_class.property("torsion_check", stirrup::torsion_check, nullptr, {.returns = "bool"});
    stirrup_class.property("mandrel_diameter_factor", stirrup::mandrel_diameter_factor, nullptr, {.returns = "float"});
    stirrup_class.property("anchorage_length", stirrup::anchorage_length, nullptr, {.returns = "float"});
    // Reads the stored options, not the getters, whose fallbacks would hide that an option is
    // unset. An explicit shear_check=False is not None and is written; an option that was left out
    // produces no key.
    stirrup_class.def("_serialize", "self -> dict",
                      serializer(false, {{"points", "_points"},
                                         {"diameter", "diameter"},
                                         {"material", "_material"},
                                         {"distance", "distance"},
                                         {"shear_check", "_shear_check", When::not_none},
                                         {"torsion_check", "_torsion_check", When::not_none},
                                         {"mandrel_diameter_factor", "_mandrel_diameter_factor", When::not_none},
                                         {"anchorage_length", "_anchorage_length", When::not_none}}));
    stirrup_class.create();

    auto section = m.class_("ReinforcedCrossSection(_OpenElementId)");
    section.def("__init__",
                "self, id_: int, name: str, cross_section: _ReferenceElement, bars: List[ReinforcedBar] = None, "
                "stirrups: List[Stirrup] = None",
                reinforced_cross_section::init,
                QUORLA_FACTORY_DOC("~.quorla.OpenModel.create_reinforced_cross_section"));
    section.property("bars", reinforced_cross_section::bars, nullptr, {.returns = "List[ReinforcedBar]"});
    section.property("stirrups", reinforced_cross_section::stirrups, nullptr, {.returns = "List[Stirrup]"});
    section.def("create_bar",
                "self, coordinates: Tuple[float, float], diameter: float, material: MatReinforcement -> None",
                reinforced_cross_section::create_bar,
                "Create a reinforced bar on the reinforced cross-section.\n"
                "\n"
                "        :param coordinates: (X, Y) coordinate of the bar [m].\n"
                "        :param diameter: Diameter of the bar [m].\n"
                "        " QUORLA_MATERIAL_DOC "        ");
    // The star makes every argument keyword-only for the caller, while the body still unpacks them
    // in the order of this signature. A new parameter has to be added at the same place in both.
    section.def("create_bar_layer",
                "self, *, origin: Tuple[float, float], diameter: float, material: MatReinforcement, "
                "number_of_bars: int, delta_y: float = None, delta_z: float = None -> None",
                reinforced_cross_section::create_bar_layer,
                "Create multiple reinforced bars on the reinforced cross-section, positioned on a line.\n"
                "\n"
                "        :param origin: Origin point (Y, Z) [m].\n"
                "        :param diameter: Diameter of the bar [m].\n"
                "        " QUORLA_MATERIAL_DOC
                "        :param number_of_bars: Number of bars (minimum of 2).\n"
                "        :param delta_y: Distance between origin bar and the last bar in y-direction [m].\n"
                "        :param delta_z: Distance between origin bar and the last bar in z-direction [m].\n"
                "        ");
    section.def("create_stirrup",
                "self, points: " QUORLA_STIRRUP_POINTS
                ", diameter: float, material: MatReinforcement, "
                "distance: float, " QUORLA_STIRRUP_OPTIONS " -> None",
                reinforced_cross_section::create_stirrup,
                "Create a stirrup on the reinforced cross-section.\n"
                "\n"
                "        :param points: Sequence of (X, Y) coordinates [m] of the stirrup vertices, connected by "
                "straight line segments. For arc-segments use ((X_end, Y_end), (X_on_arc, Y_on_arc)).\n"
                "        :param diameter: Diameter of the stirrup [m].\n"
                "        " QUORLA_MATERIAL_DOC
                "        :param distance: Longitudinal distance between stirrups [m].\n"
                "        :param shear_check: Take stirrup into account in shear check (default: False).\n"
                "        :param torsion_check: Take stirrup into account in torsion check (default: False).\n"
                "        :param mandrel_diameter_factor: Inner diameter of mandrel as multiple of stirrup diameter "
                "[-] (default: 1.0).\n"
                "        :param anchorage_length: Anchorage length [m] (default: 0.0).\n"
                "        ");
    // Empty lists test false, so a section without bars or stirrups leaves those keys out. This
    // differs from CrossSectionComponent, which writes its list even when it is empty.
    section.def("_serialize", "self -> dict",
                serializer(true, {{"name", "_name"},
                                  {"cross_section", "_cross_section"},
                                  {"bars", "_bars", When::truthy},
                                  {"stirrups", "_stirrups", When::truthy}}));
    section.create();
}

}  // namespace korvel::quorla
