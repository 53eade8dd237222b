// cpp/external/pelmar/soil.cpp — the soil side of a model: `_Material`, a soil registered by name;
// `_CPT`, one cone penetration test; `ProfileLayer`, a layer naming its material; and `_Profile`,
// a CPT with its layers and levels. Plain holders: they check only their size limits.
#include "pelmar.h"

namespace korvel::external::pelmar {

namespace material {

/// __init__(self, soil_type, gam_dry, gam_wet, color=None, *, e0=0.001001, ...): a colour that
/// tests false becomes a new white one.
py::object init(const Args& a) {
    // The arguments are read by slot, with `self` in slot 0, so `soil_type` is `a[1]` and `color`
    // is `a[4]`. The slots follow the signature string given to `def` in `declare_soil`.
    py::handle self = a.self();
    // The test is on truth, not on None, and `Color.white()` is called anew for each material that
    // needs it. `Color` is looked up among the module's globals, so it has to be there by the time
    // a material is made.
    py::object color = rt::truthy(a[4]) ? py::reinterpret_borrow<py::object>(a[4])
                                        : py::object(a.global("Color"_py).attr("white"_py)());
    // The names stand in the order of the parameters in the signature: `names[i]` receives `a[i +
    // 1]`. A parameter that is added, removed or moved there has to change here in the same place,
    // otherwise values land silently under the wrong attribute.
    const py::handle names[] = {
        "_soil_type"_py,       "_gam_dry"_py,        "_gam_wet"_py,  "_color"_py, "_e0"_py, "_diameter_d50"_py,
        "_min_void_ratio"_py,  "_max_void_ratio"_py, "_cohesion"_py, "_phi"_py,   "_cu"_py, "_max_cone_resist_type"_py,
        "_max_cone_resist"_py, "_use_tension"_py,    "_ca"_py,       "_cc"_py};
    // Index 3 is `_color`, the partner of slot 4, and takes the colour chosen above instead of the
    // raw argument. For example, i = 4 stores `a[5]`, the `e0` argument, as `_e0`. If a parameter
    // is put in front of `color`, both the 3 here and the 4 above have to move.
    for (std::size_t i = 0; i < std::size(names); ++i) rt::setattr(self, names[i], i == 3 ? color : a[i + 1]);
    return {};
}

/// serialize(self): colour number first, enumerations as their values.
py::object serialize(const Args& a) {
    // Each value is looked up on the Python object at the time of the call, so a change made to an
    // attribute after construction shows in the result.
    auto get = [&](py::handle name) { return a.attr(name); };
    // The colour is read through the public `color` property, unlike the other values, which come
    // from the underscored attributes. What goes into the record is its `davevaro` attribute, not
    // the colour object.
    py::object color = rt::getattr(get("color"_py), "davevaro"_py);
    // The soil type has to be an enumeration member: the constructor does not check it, so an
    // object without a `value` attribute is stored without complaint and raises only here.
    py::object soil_type = rt::getattr(get("_soil_type"_py), "value"_py);
    py::object gam_dry = get("_gam_dry"_py), gam_wet = get("_gam_wet"_py), e0 = get("_e0"_py);
    py::object d50 = get("_diameter_d50"_py), min_void = get("_min_void_ratio"_py);
    py::object max_void = get("_max_void_ratio"_py), cohesion = get("_cohesion"_py), phi = get("_phi"_py);
    py::object cu = get("_cu"_py);
    // This is the second enumeration in the record, and it too is reduced to its value. The
    // attributes are read in the order in which the record lists them.
    py::object cone_type = rt::getattr(get("_max_cone_resist_type"_py), "value"_py);
    // The last four entries are read while the braced list is built. C++ evaluates such a list
    // from left to right, so the order of the reads still matches the order of the keys.
    return rt::record({{"color"_py, color},
                       {"soil_type"_py, soil_type},
                       {"gam_dry"_py, gam_dry},
                       {"gam_wet"_py, gam_wet},
                       {"e0"_py, e0},
                       {"diameter_d50"_py, d50},
                       {"min_void_ratio"_py, min_void},
                       {"max_void_ratio"_py, max_void},
                       {"cohesion"_py, cohesion},
                       {"phi"_py, phi},
                       {"cu"_py, cu},
                       {"max_cone_resist_type"_py, cone_type},
                       {"max_cone_resist"_py, get("_max_cone_resist"_py)},
                       {"use_tension"_py, get("_use_tension"_py)},
                       {"ca"_py, get("_ca"_py)},
                       {"cc"_py, get("_cc"_py)}});
}

}  // namespace material

namespace cpt {

/// __init__(self, measurements, ground_level, rule=CPTRule.NEN, min_layer_thickness=0.1, *,
/// imported, ...): at most 5000 rows; a missing file date stands for 1 January 1900.
py::object init(const Args& a) {
    // The length is taken before anything is stored, so a `measurements` argument without a length
    // raises here and leaves the object without attributes.
    const auto rows = py::len(a[1]);
    // The limit is inclusive: 5000 rows pass, while 5001 rows are reported with the text "(5001)"
    // at the end of the message.
    if (rows > 5000) {
        model_error(a, rt::cat("Maximum number of rows in measurement data is 5000 (", py::int_(rows), ")"));
    }
    py::handle self = a.self();
    // Slot 9 is `file_date`. The default is made by calling the global `datetime` with year, month
    // and day, so that global has to be the class and not the module of the same name. With a date
    // always in place, `serialize` can format it without a test for None.
    py::object file_date =
        rt::truthy(a[9]) ? py::reinterpret_borrow<py::object>(a[9]) : py::object(a.global("datetime"_py)(1900, 1, 1));
    // The order is again that of the signature, keyword-only parameters included: `_imported` is
    // at index 4 and takes slot 5, `_x` is at index 10 and takes slot 11.
    const py::handle names[] = {"_measurements"_py,    "_ground_level"_py, "_rule"_py,       "_min_layer_thickness"_py,
                                "_imported"_py,        "_project_name"_py, "_project_id"_py, "_client_name"_py,
                                "_file_date"_py,       "_gef_version"_py,  "_x"_py,          "_y"_py,
                                "_excavation_depth"_py};
    // Index 8 is `_file_date`, the partner of slot 9, and gets the date chosen above. The other
    // attributes get their argument unchanged.
    for (std::size_t i = 0; i < std::size(names); ++i) rt::setattr(self, names[i], i == 8 ? file_date : a[i + 1]);
    return {};
}

/// serialize(self): the rule as its value, the file date as "%Y-%m-%d".
py::object serialize(const Args& a) {
    auto get = [&](py::handle name) { return a.attr(name); };
    py::object measurements = get("_measurements"_py), ground_level = get("_ground_level"_py);
    // The rule has to be an enumeration member, because its `value` attribute is what goes into
    // the record.
    py::object rule = rt::getattr(get("_rule"_py), "value"_py);
    py::object thickness = get("_min_layer_thickness"_py), imported = get("_imported"_py);
    py::object project_name = get("_project_name"_py), project_id = get("_project_id"_py);
    py::object client_name = get("_client_name"_py);
    // Only the day is kept and any time of day is dropped. A test made without a file date comes
    // out as "1900-01-01".
    py::object file_date = get("_file_date"_py).attr("strftime"_py)("%Y-%m-%d"_py);
    return rt::record({{"measurements"_py, measurements},
                       {"ground_level"_py, ground_level},
                       {"rule"_py, rule},
                       {"min_layer_thickness"_py, thickness},
                       {"imported"_py, imported},
                       {"project_name"_py, project_name},
                       {"project_id"_py, project_id},
                       {"client_name"_py, client_name},
                       {"file_date"_py, file_date},
                       {"gef_version"_py, get("_gef_version"_py)},
                       {"x"_py, get("_x"_py)},
                       {"y"_py, get("_y"_py)},
                       {"excavation_depth"_py, get("_excavation_depth"_py)}});
}

}  // namespace cpt

namespace profile_layer {

/// _serialize(self): the five values under their names.
py::object serialize(const Args& a) {
    // The material goes out as it was stored. The constructor's signature declares it as a name,
    // so the record refers to a material and does not contain one.
    py::object top = a.attr("_top_level"_py), material = a.attr("_material"_py);
    py::object top_pressure = a.attr("_ad_pore_pressure_at_top"_py);
    py::object bottom_pressure = a.attr("_ad_pore_pressure_at_bottom"_py);
    return rt::record({{"top_level"_py, top},
                       {"material"_py, material},
                       {"ad_pore_pressure_at_top"_py, top_pressure},
                       {"ad_pore_pressure_at_bottom"_py, bottom_pressure},
                       {"ocr"_py, a.attr("_ocr"_py)}});
}

}  // namespace profile_layer

namespace profile {

/// __init__(self, cpt, layers, x, y, phreatic_level, *, ...): at most 100 layers.
py::object init(const Args& a) {
    // Slot 2 is `layers`, after `self` and `cpt`. Counting comes before storing, so an argument
    // without a length fails while the object is still empty.
    const auto layers = py::len(a[2]);
    // The limit is inclusive here too: 100 layers pass and 101 are reported, with the count in the
    // message.
    if (layers > 100) model_error(a, rt::cat("Maximum number of layers in profile is 100 (", py::int_(layers), ")"));
    // The names follow the parameters after `self` one by one, so their order has to stay equal to
    // that of the signature. Optional levels that were not given are stored as None, and
    // `serialize` replaces them.
    return rt::store<"_cpt", "_layers", "_x", "_y", "_phreatic_level", "_pile_tip_level", "_overconsolidation_ratio",
                     "_top_positive_skin_friction", "_bottom_negative_skin_friction",
                     "_expected_ground_level_settlement", "_top_tension_zone">(a);
}

/// serialize(self, name): the CPT and layers serialised; unset levels as their stand-ins.
py::object serialize(const Args& a) {
    // The name is supplied by the caller on each call, since the profile does not keep one of its
    // own.
    auto [self, name] = a.unpack<2>();
    // The test is serialised through its Python method, so the record holds a nested record and
    // not the `_CPT` object.
    py::object cpt = a.attr("_cpt"_py).attr("serialize"_py)();
    py::list layers;
    // The layers keep the order of the stored list. Each one is asked for `_serialize`, with the
    // underscore, whereas the test above has a public `serialize`.
    for (py::handle layer : a.attr("_layers"_py)) layers.append(layer.attr("_serialize"_py)());
    py::object x = a.attr("_x"_py), y = a.attr("_y"_py);
    py::object phreatic = a.attr("_phreatic_level"_py);
    // One float object serves as the default for the four levels that fall back to zero.
    py::float_ zero(0.0);
    py::object tip = or_default(self, "_pile_tip_level"_py, zero);
    // This default is 1.0 and not zero. A profile made without the keyword arguments gives 1.0
    // here, 0.11 for the expected settlement and 0.0 for the other four optional values.
    py::object ocr = or_default(self, "_overconsolidation_ratio"_py, py::float_(1.0));
    py::object top_friction = or_default(self, "_top_positive_skin_friction"_py, zero);
    py::object bottom_friction = or_default(self, "_bottom_negative_skin_friction"_py, zero);
    py::object settlement = or_default(self, "_expected_ground_level_settlement"_py, py::float_(0.11));
    py::object tension = or_default(self, "_top_tension_zone"_py, zero);
    // `x`, `y` and `phreatic_level` have no default, because the constructor requires them.
    return rt::record({{"name"_py, name},
                       {"cpt"_py, cpt},
                       {"layers"_py, layers},
                       {"x"_py, x},
                       {"y"_py, y},
                       {"phreatic_level"_py, phreatic},
                       {"pile_tip_level"_py, tip},
                       {"overconsolidation_ratio"_py, ocr},
                       {"top_positive_skin_friction"_py, top_friction},
                       {"bottom_negative_skin_friction"_py, bottom_friction},
                       {"expected_ground_level_settlement"_py, settlement},
                       {"top_tension_zone"_py, tension}});
}

}  // namespace profile

// Each class follows the same steps: `class_` opens it, `def` and `property` add its members, and
// `create` finishes it.
void declare_soil(rt::Module& m) {
    auto mat = m.class_("_Material");
    // The signature text fixes the slot numbers that `material::init` uses. Everything after the
    // `*` can be given by keyword only, but it still takes the next slot in order, so `e0` is slot
    // 5.
    mat.def("__init__",
            "self, soil_type: SoilType, gam_dry: float, gam_wet: float, color: Color = None, *, "
            "e0: float = 0.001001, diameter_d50: float = 0.2, min_void_ratio: float = 0.4, "
            "max_void_ratio: float = 0.8, cohesion: float = 0.0, phi: float = 20.0, cu: float = 0.0, "
            "max_cone_resist_type: MaxConeResistType = MaxConeResistType.STANDARD, max_cone_resist: float = 0.0, "
            "use_tension: bool = True, ca: float = 1.0, cc: float = 1.0",
            material::init);
    // `material::serialize` reads the colour through this property, so it cannot be renamed or
    // removed on its own.
    mat.property("color", rt::stored<"_color">, nullptr, {.returns = "Color"});
    mat.def("serialize", "self -> Dict[str, Any]", material::serialize);
    mat.create();

    auto c = m.class_("_CPT");
    // `imported` stands after the `*` and has no default, so every caller has to name it.
    // `file_date` defaults to None because `cpt::init` fills in the date itself.
    c.def("__init__",
          "self, measurements: List[List[float]], ground_level: float, rule: CPTRule = CPTRule.NEN, "
          "min_layer_thickness: float = 0.1, *, imported: bool, project_name: str = 'Unknown', project_id: str = '', "
          "client_name: str = 'Unknown', file_date: datetime = None, gef_version: str = 'Unknown', "
          "x: float = 987000000.0, y: float = 987000000.0, excavation_depth: float = 0.0",
          cpt::init);
    c.def("serialize", "self -> Dict[str, Any]", cpt::serialize);
    c.create();

    auto layer = m.class_("ProfileLayer");
    // There is no limit to check here, so the generic `rt::store` is enough. Its five names have
    // to stay in the order of the five parameters.
    layer.def("__init__",
              "self, top_level: float, material: str, ad_pore_pressure_at_top: float = 0.0, "
              "ad_pore_pressure_at_bottom: float = 0.0, ocr: float = 1.0",
              rt::store<"_top_level", "_material", "_ad_pore_pressure_at_top", "_ad_pore_pressure_at_bottom", "_ocr">,
              " Data container for a single layer within a profile."
              "\n"
              "\n        :param top_level: [m]"
              "\n        :param material: name of the material."
              "\n        :param ad_pore_pressure_at_top: [kN/m2]. Tensions Piles (EC7-NL) model only. Ignored for other"
              "\n            model types."
              "\n        :param ad_pore_pressure_at_bottom: [kN/m2]. Tensions Piles (EC7-NL) model only. Ignored for"
              "\n            other model types."
              "\n        :param ocr: [-]. Tensions Piles (EC7-NL) model only. Ignored for other model types."
              "\n        ");
    layer.property("material", rt::stored<"_material">, nullptr, {.returns = "str"});
    // `profile::serialize` calls this method by name on each layer.
    layer.def("_serialize", "self -> Dict[str, Any]", profile_layer::serialize);
    layer.create();

    auto p = m.class_("_Profile");
    // None marks an optional level as not given. The numbers that replace it are in
    // `profile::serialize`, not in this signature.
    p.def("__init__",
          "self, cpt: _CPT, layers: List[ProfileLayer], x: float, y: float, phreatic_level: float, *, "
          "pile_tip_level: float = None, overconsolidation_ratio: float = None, "
          "top_positive_skin_friction: float = None, bottom_negative_skin_friction: float = None, "
          "expected_ground_level_settlement: float = None, top_tension_zone: float = None",
          profile::init);
    p.property("layers", rt::stored<"_layers">, nullptr, {.returns = "List[ProfileLayer]"});
    p.def("serialize", "self, name: str -> Dict[str, Any]", profile::serialize);
    p.create();
}

}  // namespace korvel::external::pelmar
