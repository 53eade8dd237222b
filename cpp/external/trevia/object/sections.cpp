// cpp/external/trevia/object/sections.cpp — the cross-sections: the abstract CrossSection and
// ComposedCrossSection, the parametric shapes, and the sections given by constants, by a library
// profile and by polygon elements (GeneralCrossSectionElement).
#include "object.h"

namespace korvel::trevia {

namespace section_element {

// This constructor has its own body because whether a material is required depends on the element
// type, which a table for the shared init cannot express. Both checks come before the first store,
// so a rejected call leaves no attributes set. There is no super().__init__ call, as the class is
// declared without a base.
py::object init(const Args& a) {
    // Slot 0 is self and the four arguments follow in signature order. The keyword-only material
    // still has its own slot, holding None when the caller omits it.
    auto [self, name, element_type, points, material] = a.unpack<5>();
    // The enumeration is looked up through self, so a subclass that replaces Type is compared with
    // its own members. A POLYGON with material None raises here, while an OPENING with None passes
    // both checks.
    if (rt::eq(element_type, member(self, "Type"_py, "POLYGON"_py)) && material.is_none())
        rt::raise(PyExc_ValueError, "GeneralCrossSectionElement of type Polygon should be assigned a material");
    // This is the reverse rule: an opening is a hole, so giving it a material is an error and not
    // something to ignore.
    if (rt::eq(element_type, member(self, "Type"_py, "OPENING"_py)) && !material.is_none())
        rt::raise(PyExc_ValueError, "GeneralCrossSectionElement of type Opening cannot have a material assigned");
    // Starting at slot 1 skips self, so _name takes slot 1, _element_type slot 2, _points slot 3
    // and _material slot 4. The points object is stored as given and not copied, so later changes
    // to a caller's list show up in the element.
    store(a, 1, {"_name"_py, "_element_type"_py, "_points"_py, "_material"_py});
    return {};
}

}  // namespace section_element

// Every class here goes through the same stages: class_ opens it, def adds methods, create()
// finishes it. A base is created before the classes that derive from it, so CrossSection comes
// first and ComposedCrossSection precedes CircularComposedCrossSection.
void declare_cross_sections(rt::Module& m) {
    auto base = m.class_("CrossSection(TreviaObject)", " Abstract base class of all cross sections. ");
    // The first two arguments, object_id and name, go to the TreviaObject constructor, and slot 3
    // is stored as material. Although abstract, this body still runs, because the derived
    // constructors reach it through super().__init__.
    base.def("__init__", "self, object_id: int, name: str, material: Material", init(2, {"material"}),
             {.decorators = rt::Decorator::abstract});
    base.create();

    auto rect = m.class_("RectangularCrossSection(CrossSection)");
    // The number given to init counts the arguments passed up, self excluded. Here object_id, name
    // and material go to CrossSection, then width is read from slot 4 and height from slot 5,
    // which makes 1 + 3 + 2 = 6 slots.
    rect.def("__init__", "self, object_id: int, name: str, material: Material, width: float, height: float",
             init(3, {"width", "height"}), TREVIA_FACTORY_DOC("create_rectangular_cross_section"));
    // Fields without an encoding use Enc::raw, so material is written exactly as stored and is not
    // replaced by an object_id.
    rect.def("_serialize_properties", "self -> dict",
             record({{"material", "material"}, {"width", "width"}, {"height", "height"}}));
    rect.create();

    auto circ = m.class_("CircularCrossSection(CrossSection)");
    circ.def("__init__", "self, object_id: int, name: str, material: Material, diameter: float", init(3, {"diameter"}),
             TREVIA_FACTORY_DOC("create_circular_cross_section"));
    circ.def("_serialize_properties", "self -> dict", record({{"material", "material"}, {"diameter", "diameter"}}));
    circ.create();

    auto hollow = m.class_("CircularHollowCrossSection(CrossSection)");
    hollow.def("__init__", "self, object_id: int, name: str, material: Material, diameter: float, thickness: float",
               init(3, {"diameter", "thickness"}), TREVIA_FACTORY_DOC("create_circular_hollow_cross_section"));
    hollow.def("_serialize_properties", "self -> dict",
               record({{"material", "material"}, {"diameter", "diameter"}, {"thickness", "thickness"}}));
    hollow.create();

    auto composed = m.class_("ComposedCrossSection(CrossSection)",
                             " Abstract base class of all cross sections, composed of two materials. ");
    // Three arguments go up to CrossSection, which keeps material itself, so this level adds just
    // material_2 from slot 4.
    composed.def("__init__", "self, object_id: int, name: str, material: Material, material_2: Material",
                 init(3, {"material_2"}), {.decorators = rt::Decorator::abstract});
    composed.create();

    auto circ_composed = m.class_("CircularComposedCrossSection(ComposedCrossSection)");
    // The constructor chain has three steps: four arguments go to ComposedCrossSection, which
    // passes three to CrossSection, which passes two to TreviaObject. Each level stores what it
    // does not pass on, leaving diameter in slot 5 and thickness in slot 6 for this class.
    circ_composed.def("__init__",
                      "self, object_id: int, name: str, material: Material, material_2: Material, diameter: float, "
                      "thickness: float",
                      init(4, {"diameter", "thickness"}), TREVIA_FACTORY_DOC("create_circular_composed_cross_section"));
    // These entries read attributes set at three different levels of the constructor chain, so a
    // subclass that skips super().__init__ would fail here on a missing attribute.
    circ_composed.def("_serialize_properties", "self -> dict",
                      record({{"material", "material"},
                              {"material_2", "material_2"},
                              {"diameter", "diameter"},
                              {"thickness", "thickness"}}));
    circ_composed.create();

    auto numerical = m.class_("NumericalCrossSection(CrossSection)");
    // Names and slots are paired by position, so the table must follow the signature's order
    // exactly. With 24 keyword-only values there are 1 + 3 + 24 = 28 slots, A in slot 4 and beta_z
    // in slot 27. The size check in init catches a missing name but not two swapped ones.
    numerical.def("__init__",
                  "self, object_id: int, name: str, material: Material, *, A: float = None, Ay: float = None, "
                  "Az: float = None, AL: float = None, AD: float = None, cYUCS: float = None, cZUCS: float = None, "
                  "alpha: float = None, Iy: float = None, Iz: float = None, Wely: float = None, Welz: float = None, "
                  "Wply: float = None, Wplz: float = None, Mply_plus: float = None, Mply_min: float = None, "
                  "Mplz_plus: float = None, Mplz_min: float = None, dy: float = None, dz: float = None, "
                  "It: float = None, Iw: float = None, beta_y: float = None, beta_z: float = None",
                  init(3, {"A",         "Ay",       "Az",   "AL",   "AD",   "cYUCS", "cZUCS",     "alpha",
                           "Iy",        "Iz",       "Wely", "Welz", "Wply", "Wplz",  "Mply_plus", "Mply_min",
                           "Mplz_plus", "Mplz_min", "dy",   "dz",   "It",   "Iw",    "beta_y",    "beta_z"}),
                  TREVIA_FACTORY_DOC("create_numerical_cross_section"));
    // Omitted values leave no key at all, while a given zero is kept, because not_none tests
    // identity and not truth. With A = 0.01, dy = 0.0 and the rest None, the dict holds material,
    // A and dy. When::truthy would lose the dy entry.
    numerical.def("_serialize_properties", "self -> dict",
                  record({{"material", "material"},
                          {"A", "A", Enc::raw, When::not_none},
                          {"Ay", "Ay", Enc::raw, When::not_none},
                          {"Az", "Az", Enc::raw, When::not_none},
                          {"AL", "AL", Enc::raw, When::not_none},
                          {"AD", "AD", Enc::raw, When::not_none},
                          {"cYUCS", "cYUCS", Enc::raw, When::not_none},
                          {"cZUCS", "cZUCS", Enc::raw, When::not_none},
                          {"alpha", "alpha", Enc::raw, When::not_none},
                          {"Iy", "Iy", Enc::raw, When::not_none},
                          {"Iz", "Iz", Enc::raw, When::not_none},
                          {"Wely", "Wely", Enc::raw, When::not_none},
                          {"Welz", "Welz", Enc::raw, When::not_none},
                          {"Wply", "Wply", Enc::raw, When::not_none},
                          {"Wplz", "Wplz", Enc::raw, When::not_none},
                          {"Mply_plus", "Mply_plus", Enc::raw, When::not_none},
                          {"Mply_min", "Mply_min", Enc::raw, When::not_none},
                          {"Mplz_plus", "Mplz_plus", Enc::raw, When::not_none},
                          {"Mplz_min", "Mplz_min", Enc::raw, When::not_none},
                          {"dy", "dy", Enc::raw, When::not_none},
                          {"dz", "dz", Enc::raw, When::not_none},
                          {"It", "It", Enc::raw, When::not_none},
                          {"Iw", "Iw", Enc::raw, When::not_none},
                          {"beta_y", "beta_y", Enc::raw, When::not_none},
                          {"beta_z", "beta_z", Enc::raw, When::not_none}}));
    numerical.create();

    auto library = m.class_("LibraryCrossSection(CrossSection)");
    // The numbers are explicit and have gaps, for example FULL_RECTANGULAR is 7 and FULL_CIRCULAR
    // is 11, so they cannot be derived from the position in the list. They end up in the
    // serialized record, so renumbering a member changes the output.
    nested_enum(library, "Section",
                {{"I", 1},
                 {"RECTANGULAR_HOLLOW", 2},
                 {"CIRCULAR_HOLLOW", 3},
                 {"L", 4},
                 {"CHANNEL", 5},
                 {"T", 6},
                 {"FULL_RECTANGULAR", 7},
                 {"FULL_CIRCULAR", 11},
                 {"ASYMMETRIC_I", 101},
                 {"ROLLED_Z", 102},
                 {"GENERAL_COLD_FORMED", 110},
                 {"COLD_FORMED_ANGLE", 111},
                 {"COLD_FORMED_CHANNEL", 112},
                 {"COLD_FORMED_Z", 113},
                 {"COLD_FORMED_C", 114},
                 {"COLD_FORMED_OMEGA", 115},
                 {"COLD_FORMED_C_EAVES_BEAM", 116},
                 {"COLD_FORMED_C_PLUS", 117},
                 {"COLD_FORMED_ZED", 118},
                 {"COLD_FORMED_ZED_ASYMMETRIC_LIPS", 119},
                 {"COLD_FORMED_ZED_INCLINED_LIP", 120},
                 {"COLD_FORMED_SIGMA", 121},
                 {"COLD_FORMED_SIGMA_STIFFENED", 122},
                 {"COLD_FORMED_SIGMA_PLUS", 123},
                 {"COLD_FORMED_SIGMA_EAVES_BEAM", 124},
                 {"COLD_FORMED_SIGMA_PLUS_EAVES_BEAM", 125},
                 {"COLD_FORMED_ZED_BOTH_LIPS_INCLINED", 126},
                 {"COLD_FORMED_I_PLUS", 127},
                 {"COLD_FORMED_IS_PLUS", 128},
                 {"COLD_FORMED_SIGMA_ASYMMETRIC", 129},
                 {"COLD_FORMED_2C", 130},
                 {"RAIL_TYPE_KA", 150},
                 {"RAIL_TYPE_KF", 151},
                 {"RAIL_TYPE_KG", 152},
                 {"SFB", 153},
                 {"IFBA", 154},
                 {"IFBB", 155},
                 {"THQ", 156},
                 {"VIRTUAL_JOIST", 160},
                 {"MINUS_L", 1002}});
    // The section must be a Section member. A plain integer 1 would be stored without complaint,
    // but int has no value attribute, so serializing would raise AttributeError.
    library.def("__init__", "self, object_id: int, name: str, material: Material, section: Section, profile: str",
                init(3, {"section", "profile"}), TREVIA_FACTORY_DOC("create_library_cross_section"));
    // Enc::value writes the member's integer, so Section.I appears as 1 and Section.MINUS_L as
    // 1002.
    library.def("_serialize_properties", "self -> dict",
                record({{"material", "material"}, {"section", "section", Enc::value}, {"profile", "profile"}}));
    library.create();

    // An element has no base class and takes no object_id; it belongs to the sequence held by a
    // GeneralCrossSection.
    auto element = m.class_("GeneralCrossSectionElement");
    // The constructor looks up POLYGON and OPENING by name through self, so renaming a member here
    // also means changing section_element::init.
    nested_enum(element, "Type", {{"POLYGON", 0}, {"OPENING", 1}});
    element.def("__init__",
                "self, name: str, element_type: Type, points: Sequence[Tuple[float, float]], *, "
                "material: Material = None",
                section_element::init, TREVIA_FACTORY_DOC("create_general_cross_section_element"));
    // The keys drop the leading underscore of the stored attributes. The material key is written
    // even for an opening, where its value is None.
    element.def("_serialize", "self -> dict",
                record({{"name", "_name"},
                        {"element_type", "_element_type", Enc::value},
                        {"points", "_points"},
                        {"material", "_material"}}));
    element.create();

    auto general = m.class_("GeneralCrossSection(CrossSection)");
    // The sequence is kept under the underscored name _elements, so the record below has to map it
    // back to the key elements.
    general.def("__init__",
                "self, object_id: int, name: str, material: Material, elements: Sequence[GeneralCrossSectionElement]",
                init(3, {"_elements"}), TREVIA_FACTORY_DOC("create_general_cross_section"));
    // The stored sequence goes into the dict as it is, still holding element objects. This body
    // does not call their _serialize. The section's own material is written beside them,
    // independent of the materials of the elements.
    general.def("_serialize_properties", "self -> dict", record({{"material", "material"}, {"elements", "_elements"}}));
    general.create();
}

}  // namespace korvel::trevia
