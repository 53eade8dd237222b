// cpp/external/pelmar/configs.cpp — the non-geometric half of a pile type: `_PileTypeConfig`
// (the types, factors and material both models share, and the pile types each shape class
// allows) and its bearing and tension forms. A configuration checks its own values when built;
// `validate` checks it against the class of the shape it is paired with.
#include "pelmar.h"

namespace korvel::external::pelmar {

namespace pile_type_config {

/// `(PileType.<name>, ...)`: members looked up at call time.
py::tuple pile_types(const Args& a, std::initializer_list<py::handle> names) {
    py::object types = a.global("PileType"_py);
    // The tuple is made once every lookup (which may run Python code) is done.
    py::list members;
    // The order of `names` is kept, and users see it, because the resulting tuple is printed in
    // error messages.
    for (py::handle name : names) rt::append(members, rt::getattr(types, name));
    return rt::tuple(members);
}

/// The two user-defined types that carry vibration behaviour.
py::tuple vibrating_types(const Args& a) {
    // The callers use this pair in opposite ways: `bearing_config::init` refuses these types for
    // two of its arguments, while `check_shape` adds them to what a shape allows.
    return pile_types(a, {"USER_DEFINED_VIBRATING"_py, "USER_DEFINED_LOW_VIBRATING"_py});
}

/// `<Enum>.<name>`, looked up at call time.
py::object member(const Args& a, py::handle enumeration, py::handle name) {
    return rt::getattr(a.global(enumeration), name);
}

/// Raises ModelError(`'<name>' must be between 0 and <high> (currently <value>)`) unless
/// `0 <= value <= high`, tested as the chained comparison does.
void check_range(const Args& a, py::handle value, int high, const char* name) {
    // Both bounds are inclusive: with `high` 9, the values 0 and 9 pass and 9.5 raises. A NaN
    // fails the first comparison and raises as well. None has no order in Python, so callers test
    // for it first.
    if (!(rt::le(py::int_(0), value) && rt::le(value, py::int_(high)))) {
        model_error(a, rt::cat("'", name, "' must be between 0 and ", py::int_(high), " (currently ", value, ")"));
    }
}

/// `None` for an unset member, else `(member.value, names[member])`.
py::object named(py::handle value, py::handle names) {
    if (value.is_none()) return py::none();
    // The dictionary is keyed by the enumeration members themselves, so a member without an entry
    // in `names` makes the lookup fail. A new member therefore needs a display name before it can
    // be serialized.
    return py::make_tuple(rt::getattr(value, "value"_py), rt::getitem(names, value));
}

/// __init__(self, type_sand_gravel=None, ...): a user-defined type needs its factor (0 to 9), a
/// user-defined material its property.
py::object init(const Args& a) {
    // These are `self` and the six shared values. The last one is neutral in name because the
    // bearing form passes an elastic modulus in it and the tension form a unit weight.
    auto [self, type_sand_gravel, type_clay_loam_peat, material, factor_sand_gravel, factor_clay_loam_peat,
          material_property] = a.unpack<7>();
    py::tuple user_defined =
        pile_types(a, {"USER_DEFINED_VIBRATING"_py, "USER_DEFINED_LOW_VIBRATING"_py, "USER_DEFINED"_py});
    // An unset type is None, which is not in the tuple, so no factor is asked for. A factor given
    // with another type skips the range check but is still stored below.
    if (rt::contains(user_defined, type_sand_gravel)) {
        if (factor_sand_gravel.is_none()) {
            model_error(a, rt::cat("'factor_sand_gravel' must be set if 'type_sand_gravel' is one of ", user_defined));
        }
        check_range(a, factor_sand_gravel, 9, "factor_sand_gravel");
    }
    // This enumeration has its own `USER_DEFINED`, separate from the one in `PileType`, so the
    // comparison must use the clay enumeration.
    if (rt::eq(type_clay_loam_peat, member(a, "PileTypeClayLoamPeat"_py, "USER_DEFINED"_py))) {
        if (factor_clay_loam_peat.is_none()) {
            model_error(a,
                        "'factor_clay_loam_peat' must be set if 'type_clay_loam_peat' is "
                        "PileTypeClayLoamPeat.USER_DEFINED"_py);
        }
        check_range(a, factor_clay_loam_peat, 9, "factor_clay_loam_peat");
    }
    // Only presence is required here; no range is tested. The message names two parameters because
    // the subclasses expose this one value under different names.
    if (rt::eq(material, member(a, "PileMaterial"_py, "USER_DEFINED"_py)) && material_property.is_none()) {
        model_error(a,
                    "'unit_weight_material/e_modulus_material' must be set if 'material' is "
                    "PileMaterial.USER_DEFINED"_py);
    }
    // The names are matched to the arguments by position, so they must stay in signature order.
    // Storing comes after the checks, so a rejected configuration never receives these fields.
    return rt::store<"_type_sand_gravel", "_type_clay_loam_peat", "_material", "_factor_sand_gravel",
                     "_factor_clay_loam_peat", "_material_property">(a);
}

/// The getter and method that subclasses must give: None here.
py::object nothing(const Args&) { return {}; }

/// serialize(self): the shared types, factors and material, members as (value, display name).
py::object serialize(const Args& a) {
    py::object sand = named(a.attr("_type_sand_gravel"_py), a.global("_TYPE_NAMING"_py));
    py::object sand_factor = a.attr("_factor_sand_gravel"_py);
    // The display names for clay come from the instance, not from a module table, so each subclass
    // supplies its own. `ACCORDING_TO_STANDARD` is written with the full article reference for
    // bearing piles and as "According to standard" for tension piles.
    py::object clay = named(a.attr("_type_clay_loam_peat"_py), a.attr("_type_clay_naming"_py));
    py::object clay_factor = a.attr("_factor_clay_loam_peat"_py);
    py::object material = named(a.attr("_material"_py), a.global("_MATERIAL_NAMING"_py));
    // Types and material are written as pairs, factors and the material property as plain values,
    // and an unset one as None. The tension form has no `serialize` of its own, so this record is
    // its whole output.
    return rt::record({{"type_sand_gravel"_py, sand},
                       {"factor_sand_gravel"_py, sand_factor},
                       {"type_clay_loam_peat"_py, clay},
                       {"factor_clay_loam_peat"_py, clay_factor},
                       {"material"_py, material},
                       {"material_property"_py, a.attr("_material_property"_py)}});
}

/// validate of either model: `rejected` is no shape for it; otherwise `value` (the attribute
/// `attribute`) must be allowed for the shape class or be a user-defined vibrating type.
void check_shape(const Args& a, py::handle shape, py::handle rejected, const char* model, const char* attribute,
                 py::handle value) {
    // `shape` is a class, not an instance, and is compared by identity, so a subclass of the
    // rejected class would pass this test. Testing first matters because `_VALID_TYPES` does have
    // entries for both rejected classes, each being usable by the other model.
    if (shape.is(a.global(rejected))) {
        model_error(
            a, rt::cat("Shape '", rt::getattr(shape, "__name__"_py), "' is not a valid option for ", model, " model"));
    }
    // Copying the entry into a new list is essential: `_VALID_TYPES` belongs to the class, and
    // appending to its own list would lengthen it for later validations. The key is the exact
    // shape class, so a class missing from the table fails at this lookup.
    py::list valid = rt::list(rt::getitem(rt::getattr(a.self(), "_VALID_TYPES"_py), shape));
    // The two vibrating types are allowed for any shape that got this far. For `RectEnlPile` the
    // list grows from one entry to three, and the error message below shows them last.
    for (py::handle type : vibrating_types(a)) valid.append(type);
    if (!rt::contains(valid, value)) {
        model_error(
            a, rt::cat("'", attribute, "' for ", model, " model must be one of ", valid, " (currently: ", value, ")"));
    }
}

}  // namespace pile_type_config

namespace bearing_config {

using namespace pile_type_config;

/// __init__: the shared checks, then those of bearing piles; the bearing values kept last.
py::object init(const Args& a) {
    // The count is `self` plus 17 parameters. With so many optional values side by side, a name
    // out of place would bind the wrong argument without any error here.
    auto [self, pile_type, slip_layer, type_sand_gravel, type_clay_loam_peat, type_p, load_settlement_curve, material,
          factor_sand_gravel, factor_clay_loam_peat, factor_pile_class, e_modulus_material, slip_layer_adhesion,
          use_pre_2016, as_prefab, qciii_reduction, overrule_tip_section_factor, overrule_tip_shape_factor] =
        a.unpack<18>();
    // The base takes its arguments in a different order from this signature, and
    // `e_modulus_material` fills its `material_property`. Because the shared checks run first, a
    // vibrating `type_sand_gravel` without a factor is reported as a missing factor, not as an
    // invalid option.
    rt::super(a).attr("__init__"_py)(type_sand_gravel, type_clay_loam_peat, material, factor_sand_gravel,
                                     factor_clay_loam_peat, e_modulus_material);
    // Vibration behaviour belongs to the pile type; the factor types take only USER_DEFINED.
    py::tuple vibrating = vibrating_types(a);
    // The shared constructor accepts these two types, since the tension form may use them, so the
    // bearing form has to refuse them itself.
    if (rt::contains(vibrating, type_sand_gravel)) {
        model_error(a, rt::cat("'", type_sand_gravel,
                               "' is not a valid 'type_sand_gravel' option for Bearing Piles (EC7-NL) model"));
    }
    if (rt::contains(vibrating, type_p)) {
        model_error(a, rt::cat("'", type_p, "' is not a valid 'type_p' option for Bearing Piles (EC7-NL) model"));
    }
    // A vibrating `pile_type` does not determine the other types, so here the values that are
    // otherwise optional become compulsory.
    if (rt::contains(vibrating, pile_type)) {
        const std::pair<py::handle, const char*> required[] = {{type_sand_gravel, "type_sand_gravel"},
                                                               {type_clay_loam_peat, "type_clay_loam_peat"},
                                                               {material, "material"},
                                                               {type_p, "type_p"},
                                                               {load_settlement_curve, "load_settlement_curve"}};
        // The values are tested in the order listed, and the first missing one raises. If both
        // `material` and `type_p` are absent, the message names `material`.
        for (const auto& [value, name] : required) {
            if (value.is_none()) {
                model_error(a, rt::cat("'", name, "' must be set if 'pile_type' is one of ", vibrating));
            }
        }
    }
    // Only the plain `USER_DEFINED` needs testing, because the vibrating variants of `type_p` have
    // already been refused above.
    if (rt::eq(type_p, member(a, "PileType"_py, "USER_DEFINED"_py))) {
        if (factor_pile_class.is_none()) {
            model_error(a, "'factor_pile_class' must be set if 'type_p' is PileType.USER_DEFINED"_py);
        }
        check_range(a, factor_pile_class, 9, "factor_pile_class");
    }
    // The adhesion must be present for a user-defined slip layer, but its size is not limited
    // here. With another slip layer it is stored without a check.
    if (rt::eq(slip_layer, member(a, "PileSlipLayer"_py, "USER_DEFINED"_py)) && slip_layer_adhesion.is_none()) {
        model_error(a, "'slip_layer_adhesion' must be set if 'slip_layer' is PileSlipLayer.USER_DEFINED"_py);
    }
    // None means that nothing is overruled, so the check is skipped. The upper limit for both
    // overrule factors is 10, not the 9 used for the pile factors.
    if (!overrule_tip_section_factor.is_none()) {
        check_range(a, overrule_tip_section_factor, 10, "overrule_tip_section_factor");
    }
    if (!overrule_tip_shape_factor.is_none())
        check_range(a, overrule_tip_shape_factor, 10, "overrule_tip_shape_factor");
    // This table ties each field name to its value explicitly, so its order need not follow the
    // signature. The names must match those that `serialize` and `validate` read.
    const std::pair<py::handle, py::handle> values[] = {
        {"_pile_type"_py, pile_type},
        {"_slip_layer"_py, slip_layer},
        {"_slip_layer_adhesion"_py, slip_layer_adhesion},
        {"_type_p"_py, type_p},
        {"_factor_pile_class"_py, factor_pile_class},
        {"_load_settlement_curve"_py, load_settlement_curve},
        {"_use_pre_2016"_py, use_pre_2016},
        {"_as_prefab"_py, as_prefab},
        {"_qciii_reduction"_py, qciii_reduction},
        {"_overrule_tip_section_factor"_py, overrule_tip_section_factor},
        {"_overrule_tip_shape_factor"_py, overrule_tip_shape_factor},
    };
    // By now the base constructor has already stored the shared fields, so a failure in the
    // bearing checks leaves an object with only those set. The exception keeps the caller from
    // receiving it.
    for (const auto& [name, value] : values) rt::setattr(self, name, value);
    return {};
}

// Builds the table on each access, keyed by the enumeration members, in the form that `named`
// looks up when the shared `serialize` runs on a bearing configuration.
py::object type_clay_naming(const Args& a) {
    py::object kinds = a.global("PileTypeClayLoamPeat"_py);
    return rt::record({{rt::getattr(kinds, "ACCORDING_TO_STANDARD"_py),
                        "alpha_s clay/loam/peat according to table 7.f, art. 7.6.2.3 NEN 9997-1:2016 (i)"_py},
                       {rt::getattr(kinds, "USER_DEFINED"_py), "User defined"_py}});
}

// Index 0 is `self`, so `a[1]` is the shape class. The type tested is `pile_type`, the overall
// type of a bearing pile. For example, `TaperPile` accepts `TAPERED_TIMBER` and the two vibrating
// types, while `UserPile` is refused outright.
py::object validate(const Args& a) {
    check_shape(a, a[1], "UserPile"_py, "Bearing Piles (EC7-NL)", "pile_type", rt::getattr(a.self(), "_pile_type"_py));
    return {};
}

/// serialize(self): the bearing values first, then the shared ones.
py::object serialize(const Args& a) {
    py::object types = a.global("_TYPE_NAMING"_py);
    auto get = [&](py::handle name) { return a.attr(name); };
    py::object pile_type = named(get("_pile_type"_py), types);
    py::object slip_layer = named(get("_slip_layer"_py), a.global("_SLIP_LAYER_NAMING"_py));
    py::object adhesion = get("_slip_layer_adhesion"_py);
    // `type_p` and `pile_type` are both members of `PileType`, so they share one table of display
    // names.
    py::object type_p = named(get("_type_p"_py), types);
    py::object factor_pile_class = get("_factor_pile_class"_py);
    py::object curve = get("_load_settlement_curve"_py);
    // The curve is written as its bare value, without a display name, unlike the types above. The
    // guard is needed because None has no `value` attribute.
    if (!curve.is_none()) curve = rt::getattr(curve, "value"_py);
    py::object pre_2016 = get("_use_pre_2016"_py), as_prefab = get("_as_prefab"_py);
    py::object qciii = get("_qciii_reduction"_py);
    py::object section = get("_overrule_tip_section_factor"_py), shape = get("_overrule_tip_shape_factor"_py);
    py::dict out = rt::record({{"pile_type"_py, pile_type},
                               {"slip_layer"_py, slip_layer},
                               {"slip_layer_adhesion"_py, adhesion},
                               {"type_p"_py, type_p},
                               {"factor_pile_class"_py, factor_pile_class},
                               {"load_settlement_curve"_py, curve},
                               {"use_pre_2016"_py, pre_2016},
                               {"as_prefab"_py, as_prefab},
                               {"qciii_reduction"_py, qciii},
                               {"overrule_tip_section_factor"_py, section},
                               {"overrule_tip_shape_factor"_py, shape}});
    // Merging the shared record last puts its six entries after the eleven bearing ones. The two
    // sets of keys do not overlap, so nothing is overwritten; a new bearing key must keep it that
    // way. The shared method still reads this class's own `_type_clay_naming`.
    out.attr("update"_py)(rt::super(a).attr("serialize"_py)());
    return out;
}

}  // namespace bearing_config

namespace tension_config {

using namespace pile_type_config;

/// __init__: the shared checks only.
py::object init(const Args& a) {
    // `a[1]` to `a[6]` skip `self` and stand in the same order as the base parameters, so they
    // pass straight through. The last one, `unit_weight_material`, becomes `material_property`.
    rt::super(a).attr("__init__"_py)(a[1], a[2], a[3], a[4], a[5], a[6]);
    return {};
}

// Gives shorter texts than the bearing form for the same two members. Both versions must cover the
// same members, or serializing one of the models would fail on the lookup.
py::object type_clay_naming(const Args& a) {
    py::object kinds = a.global("PileTypeClayLoamPeat"_py);
    return rt::record({{rt::getattr(kinds, "ACCORDING_TO_STANDARD"_py), "According to standard"_py},
                       {rt::getattr(kinds, "USER_DEFINED"_py), "User defined"_py}});
}

// A tension configuration has no `pile_type`, so the shape table is applied to `type_sand_gravel`.
// With `UserPile` this allows `STEEL`, `MV` and the two vibrating types, whereas `SectionPile` is
// refused before the table is read.
py::object validate(const Args& a) {
    check_shape(a, a[1], "SectionPile"_py, "Tension Piles (EC7-NL)", "type_sand_gravel",
                rt::getattr(a.self(), "_type_sand_gravel"_py));
    return {};
}

}  // namespace tension_config

// Declares the abstract base before its two forms, as Python needs the base class to exist.
// `clay_names` holds the return annotation that the three `_type_clay_naming` properties share, so
// they cannot drift apart.
void declare_configs(rt::Module& m) {
    constexpr const char* clay_names = "Dict[PileTypeClayLoamPeat, str]";

    auto base = m.class_("_PileTypeConfig(metaclass=ABCMeta)");
    // The keys are shape classes and the values are lists of pile types, written as Python source,
    // so these names must resolve when the expression is evaluated. Both models read this one
    // table; the shape that a model does not support is excluded in `check_shape`, not here.
    base.attr_eval("_VALID_TYPES",
                   "{RectPile: [PileType.PREFAB_CONCRETE, PileType.BORED_DRILLING], "
                   "RectEnlPile: [PileType.PREFAB_CONCRETE], "
                   "UserPile: [PileType.STEEL, PileType.MV], "
                   "SectionPile: [PileType.STEEL], "
                   "RoundPile: [PileType.DRIVEN_TUBE_BACK_DRIVING, PileType.DRIVEN_TUBE_BACK_VIBRATION, "
                   "PileType.STRAIGHT_TIMBER, PileType.SCREW_WITH_GROUT, PileType.CONTINUOUS_FLIGHT_AUGER, "
                   "PileType.BORED_DRILLING, PileType.BORED_SHELLING, PileType.MICRO_DOUBLE_EXTORTED, "
                   "PileType.MICRO_DOUBLE_NOT_EXTORTED, PileType.MICRO_SINGLE_EXTORTED, "
                   "PileType.MICRO_SINGLE_NOT_EXTORTED, PileType.MICRO_ANCHOR_BORED, PileType.MICRO_ANCHOR_SCREWED, "
                   "PileType.MICRO_VIBRATED], "
                   "TaperPile: [PileType.TAPERED_TIMBER], "
                   "HollowPile: [PileType.CLOSED_STEEL, PileType.PREFAB_WITH_GROUT, PileType.PREFAB_WITHOUT_GROUT, "
                   "PileType.GROUTED_STEEL_PROFILE, PileType.GROUTED_STEEL_PIPE], "
                   "HollowOpenPile: [PileType.OPEN_STEEL], "
                   "RoundEnlPile: [PileType.PREFAB_CONCRETE], "
                   "LostTipPile: [PileType.SCREW_LOST_TIP], "
                   "DrivenBasePile: [PileType.DRIVEN_TUBE_BACK_DRIVING, PileType.DRIVEN_TUBE_BACK_VIBRATION], "
                   "HShapedPile: [PileType.STEEL]}");
    base.def("__init__",
             "self, type_sand_gravel: PileType = None, type_clay_loam_peat: PileTypeClayLoamPeat = None, "
             "material: PileMaterial = None, factor_sand_gravel: float = None, factor_clay_loam_peat: float = None, "
             "material_property: float = None",
             pile_type_config::init);
    // Together with the abstract `validate`, this keeps the base from being instantiated:
    // `ABCMeta` refuses a class while an abstract member is not overridden. `nothing` merely fills
    // the body.
    base.property("_type_clay_naming", pile_type_config::nothing, nullptr,
                  {.decorators = rt::Decorator::abstract, .returns = clay_names});
    base.def("validate", "self, shape: Type[_PileShape] -> None", pile_type_config::nothing,
             {.decorators = rt::Decorator::abstract});
    base.def("serialize", "self -> Dict[str, Any]", pile_type_config::serialize);
    base.create();

    auto bearing = m.class_("_BearingPileTypeConfig(_PileTypeConfig)");
    bearing.def("__init__",
                "self, pile_type: PileType, slip_layer: PileSlipLayer, type_sand_gravel: PileType = None, "
                "type_clay_loam_peat: PileTypeClayLoamPeat = None, type_p: PileType = None, "
                "load_settlement_curve: PileLoadSettlementCurve = None, material: PileMaterial = None, "
                "factor_sand_gravel: float = None, factor_clay_loam_peat: float = None, "
                "factor_pile_class: float = None, e_modulus_material: float = None, "
                "slip_layer_adhesion: float = None, use_pre_2016: bool = False, as_prefab: bool = False, "
                "qciii_reduction: float = None, overrule_tip_section_factor: float = None, "
                "overrule_tip_shape_factor: float = None",
                bearing_config::init);
    // Must stay a property, because the shared `serialize` reads `_type_clay_naming` as an
    // attribute and does not call it.
    bearing.property("_type_clay_naming", bearing_config::type_clay_naming, nullptr, {.returns = clay_names});
    bearing.def("validate", "self, shape: Type[_PileShape] -> None", bearing_config::validate);
    bearing.def("serialize", "self -> Dict[str, Any]", bearing_config::serialize);
    bearing.create();

    auto tension = m.class_("_TensionPileTypeConfig(_PileTypeConfig)");
    // The first three parameters have no default here, although the base gives them one, so a
    // tension pile must name both soil types and its material. An explicit None still passes the
    // constructor, but `validate` then refuses a None `type_sand_gravel`, since it is in no list
    // of allowed types.
    tension.def("__init__",
                "self, type_sand_gravel: PileType, type_clay_loam_peat: PileTypeClayLoamPeat, material: PileMaterial, "
                "factor_sand_gravel: float = None, factor_clay_loam_peat: float = None, "
                "unit_weight_material: float = None",
                tension_config::init);
    tension.property("_type_clay_naming", tension_config::type_clay_naming, nullptr, {.returns = clay_names});
    tension.def("validate", "self, shape: Type[_PileShape] -> None", tension_config::validate);
    tension.create();
}

}  // namespace korvel::external::pelmar
