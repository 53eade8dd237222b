// cpp/external/pelmar/options.cpp — `Metadata`, the header of the input file, and the calculation
// options: `_CalculationOptions` holds every option, the two public subclasses offer those that
// their model uses and leave the others at the base's defaults.
#include "pelmar.h"

namespace korvel::external::pelmar {

namespace metadata {

/// __init__(self, file_name="-", ..., current_time=False): titles of at most 50 characters, a
/// project id of at most 20; all eleven values kept as given.
py::object init(const Args& a) {
    // The twelve names are bound by position, self plus eleven arguments, so their order must
    // follow the signature given to `__init__` in declare_options. Two swapped names would still
    // compile and would quietly store each value under the other's attribute.
    auto [self, file_name, company, title_1, title_2, geotechnical_consultant, design_engineer, principal, project_id,
          location, current_date, current_time] = a.unpack<12>();
    // Both titles pass through the same test, title_1 first, so when both are too long the error
    // gives the length of title_1. All length tests come before the first attribute is set, so a
    // rejected call leaves none of the eleven values on the object.
    for (py::handle title : {title_1, title_2}) {
        // This is Python's `len`, which counts characters of a str rather than encoded bytes. A
        // value without a length, such as None, raises Python's own TypeError here instead of a
        // ModelError.
        const auto length = py::len(title);
        // The limit itself is allowed: a title of 50 characters passes, one of 51 is refused. The
        // defaults "-" and "" pass both this test and the one for the project id.
        if (length > 50) {
            model_error(a, rt::cat("Maximum amount of characters for title is 50 (", py::int_(length), ")."));
        }
    }
    const auto id_length = py::len(project_id);
    if (id_length > 20) {
        model_error(a, rt::cat("Maximum amount of characters for project_id is 20 (", py::int_(id_length), ")."));
    }
    // Each attribute name is paired explicitly with its value, so this table may list them in
    // another order than the signature, as it does for project_id.
    const std::pair<py::handle, py::handle> values[] = {
        {"_file_name"_py, file_name},
        {"_company"_py, company},
        {"_title_1"_py, title_1},
        {"_title_2"_py, title_2},
        {"_project_id"_py, project_id},
        {"_geotechnical_consultant"_py, geotechnical_consultant},
        {"_design_engineer"_py, design_engineer},
        {"_principal"_py, principal},
        {"_location"_py, location},
        {"_current_date"_py, current_date},
        {"_current_time"_py, current_time},
    };
    for (const auto& [name, value] : values) rt::setattr(self, name, value);
    return {};
}

/// _serialize(self): date and time from one reading of the clock, or the fixed values.
py::object serialize(const Args& a) {
    // The clock is read when the header is serialised, not when the object is built, so one
    // Metadata object can give different stamps on later calls. A single reading keeps the pair
    // consistent: with two readings around midnight, a date from before 00:00:00 could be joined
    // to a time from after it.
    py::object now = a.global("datetime"_py).attr("now"_py)();
    // `_current_date` is a switch and not a date: when true, the clock's day is written as
    // day/month/year, otherwise the fixed text. Both branches are made py::object because the
    // conditional operator needs one common type.
    py::object date = rt::truthy(a.attr("_current_date"_py)) ? py::object(now.attr("strftime"_py)("%d/%m/%Y"_py))
                                                             : py::reinterpret_borrow<py::object>("01/01/1900"_py);
    // This switch is independent of the one for the date, so a real date may stand beside
    // 00:00:00, and a real time beside 01/01/1900.
    py::object time = rt::truthy(a.attr("_current_time"_py)) ? py::object(now.attr("strftime"_py)("%H:%M:%S"_py))
                                                             : py::reinterpret_borrow<py::object>("00:00:00"_py);
    // The keys are the attribute names without their leading underscore. Apart from date and time,
    // the values go out exactly as they were stored.
    return rt::record({{"date"_py, date},
                       {"time"_py, time},
                       {"file_name"_py, a.attr("_file_name"_py)},
                       {"company"_py, a.attr("_company"_py)},
                       {"title_1"_py, a.attr("_title_1"_py)},
                       {"title_2"_py, a.attr("_title_2"_py)},
                       {"project_id"_py, a.attr("_project_id"_py)},
                       {"geotechnical_consultant"_py, a.attr("_geotechnical_consultant"_py)},
                       {"design_engineer"_py, a.attr("_design_engineer"_py)},
                       {"principal"_py, a.attr("_principal"_py)},
                       {"location"_py, a.attr("_location"_py)}});
}

}  // namespace metadata

namespace calculation_options {

/// Whether `calculation_type` equals one of the named CalculationType members.
bool is_one_of(const Args& a, py::handle calculation_type, std::initializer_list<py::handle> members) {
    // The enumeration is looked up by its module-level name at the time of the call, so this
    // function needs declare_enums to have run before the first options object is made.
    py::object types = a.global("CalculationType"_py);
    for (py::handle member : members) {
        // Members are fetched one at a time and compared with Python equality, stopping at the
        // first match. A misspelt member name therefore shows up as an attribute error only when
        // the loop reaches it.
        if (rt::eq(calculation_type, rt::getattr(types, member))) return true;
    }
    return false;
}

/// __init__(self, calculation_type, rigid, *, ...): the values the calculation type needs must be
/// given, and a trajectory must not take more than 151 iterations; then all 29 values are kept.
py::object init(const Args& a) {
    // Arguments are read by their place in the base signature: self is 0, calculation_type 1,
    // rigid 2, and the last three parameters are 27, 28 and 29. A parameter added before those
    // three shifts these indices, and the list of names in rt::store below must gain an entry at
    // the same place.
    py::handle calculation_type = a[1];
    py::handle trajectory = a[27];
    py::handle net_bearing_capacity = a[28];
    py::handle cpt_test_level = a[29];
    // A missing trajectory is an error only for the three types listed. For COMPLETE_CALCULATION
    // and BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL it stays None and is serialised as None.
    if (trajectory.is_none()) {
        if (is_one_of(a, calculation_type,
                      {"DESIGN_CALCULATION"_py, "INDICATION_BEARING_CAPACITY"_py,
                       "PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"_py})) {
            model_error(a,
                        rt::cat("'trajectory_begin_end_interval' must be set for calculation type ", calculation_type));
        }
    } else {
        // Once a trajectory is given, its interval and length are checked for every calculation
        // type, including those that do not require one.
        auto [begin, end, interval] = rt::unpack<3>(trajectory);
        // A step of zero or less never reaches the end level.
        if (rt::le(interval, py::int_(0))) {
            model_error(a, rt::cat("The interval of 'trajectory_begin_end_interval' must be larger than 0 (currently ",
                                   interval, ")"));
        }
        // The absolute value lets the trajectory run upwards or downwards: -5 to -80 and -80 to -5
        // both give 75. PyNumber_Absolute returns a new reference, which is why the result is
        // stolen and not borrowed.
        py::object distance = py::reinterpret_steal<py::object>(PyNumber_Absolute(py::object(end - begin).ptr()));
        // A null result means that Python has already set an exception, for instance for a type
        // without an absolute value; it is passed on as it is, not turned into a ModelError.
        if (!distance) throw py::error_already_set();
        // The quotient counts steps, and the start level adds one iteration, so 150 steps make the
        // 151 allowed. From -5 to -80 with interval 0.5 gives 75 / 0.5 = 150 and passes; down to
        // -80.5 gives 151 and is refused. The division relies on the test above having already
        // refused an interval of zero.
        if (rt::gt(distance / interval, py::int_(150))) {
            model_error(a,
                        "The number of iterations to be performed with the given trajectory is too large (max. "
                        "151). Please increase the interval"_py);
        }
    }
    // The test is for None and not for a false value, so an explicit 0 counts as given.
    if (net_bearing_capacity.is_none() &&
        is_one_of(a, calculation_type, {"PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"_py})) {
        model_error(a, rt::cat("'net_bearing_capacity' must be set for calculation type ", calculation_type));
    }
    // Here too only None counts as missing, so a test level of 0 is accepted. The checks run in
    // sequence and the first failure ends the call: a DESIGN_CALCULATION lacking both trajectory
    // and test level reports the trajectory.
    if (cpt_test_level.is_none() &&
        is_one_of(a, calculation_type, {"DESIGN_CALCULATION"_py, "COMPLETE_CALCULATION"_py})) {
        model_error(a, rt::cat("'cpt_test_level' must be set for calculation type ", calculation_type));
    }
    // The names are matched by position with arguments 1 to 29 and must stay in the order of the
    // base signature. Storing comes last, so a refused combination leaves no options on the
    // object.
    return rt::store<
        "_calculation_type", "_rigid", "_unit_weight_water", "_surcharge", "_max_allowed_settlement_str_geo",
        "_max_allowed_relative_rotation_str_geo", "_max_allowed_settlement_sls", "_max_allowed_relative_rotation_sls",
        "_xi3", "_xi4", "_gamma_b", "_gamma_s", "_gamma_fnk", "_gamma_m_var_qc", "_gamma_st", "_gamma_gamma", "_area",
        "_e_ea_gem", "_write_intermediate_results", "_use_pile_group", "_overrule_excavation",
        "_suppress_qciii_reduction", "_use_almere_rules", "_use_extra_almere_rules", "_use_compaction",
        "_overrule_excess_pore_pressure", "_trajectory_begin_end_interval", "_net_bearing_capacity", "_cpt_test_level">(
        a);
}

/// _main_calculation_type: VERIFICATION for the design and complete calculations.
py::object main_calculation_type(const Args& a) {
    // The result is derived from the stored calculation type on each access, so there is no second
    // attribute to keep in step with it. The three types that the tension model accepts all lead
    // to PRELIMINARY_DESIGN.
    const bool verification = is_one_of(a, rt::getattr(a.self(), "_calculation_type"_py),
                                        {"DESIGN_CALCULATION"_py, "COMPLETE_CALCULATION"_py});
    return rt::getattr(a.global("_MainCalculationType"_py), verification ? "VERIFICATION"_py : "PRELIMINARY_DESIGN"_py);
}

/// _serialize(self): every option under its name, the enumerations as their values.
py::object serialize(const Args& a) {
    py::handle self = a.self();
    auto get = [&](py::handle name) { return a.attr(name); };
    // `_main_calculation_type` is a property, so this lookup runs main_calculation_type above. It
    // yields an enumeration member, of which only the value goes into the record.
    py::object main_type = rt::getattr(get("_main_calculation_type"_py), "value"_py);
    // The stored calculation type must be an enumeration member too: an object without a `value`
    // attribute fails here.
    py::object calculation_type = rt::getattr(get("_calculation_type"_py), "value"_py);
    // Options read through or_default have a fallback for the subclass that does not offer them.
    // The tension model has no settlement or rotation limits, so 150, 100, 150 and 300 stand in,
    // the same numbers as the bearing model's defaults; the bearing model has no water weight or
    // surcharge, so 9.81 and 0.0 do. Options read through get have no fallback, so a factor such
    // as xi3 that was not given is passed on as None.
    return rt::record({
        {"main_calculation_type"_py, main_type},
        {"calculation_type"_py, calculation_type},
        {"rigid"_py, get("_rigid"_py)},
        {"unit_weight_water"_py, or_default(self, "_unit_weight_water"_py, py::float_(9.81))},
        {"surcharge"_py, or_default(self, "_surcharge"_py, py::float_(0.0))},
        {"max_allowed_settlement_str_geo"_py, or_default(self, "_max_allowed_settlement_str_geo"_py, py::int_(150))},
        {"max_allowed_relative_rotation_str_geo"_py,
         or_default(self, "_max_allowed_relative_rotation_str_geo"_py, py::int_(100))},
        {"max_allowed_settlement_sls"_py, or_default(self, "_max_allowed_settlement_sls"_py, py::int_(150))},
        {"max_allowed_relative_rotation_sls"_py,
         or_default(self, "_max_allowed_relative_rotation_sls"_py, py::int_(300))},
        {"xi3"_py, get("_xi3"_py)},
        {"xi4"_py, get("_xi4"_py)},
        {"gamma_b"_py, get("_gamma_b"_py)},
        {"gamma_s"_py, get("_gamma_s"_py)},
        {"gamma_fnk"_py, get("_gamma_fnk"_py)},
        {"gamma_m_var_qc"_py, get("_gamma_m_var_qc"_py)},
        {"gamma_st"_py, get("_gamma_st"_py)},
        {"gamma_gamma"_py, get("_gamma_gamma"_py)},
        {"area"_py, get("_area"_py)},
        {"e_ea_gem"_py, get("_e_ea_gem"_py)},
        {"write_intermediate_results"_py, get("_write_intermediate_results"_py)},
        {"use_pile_group"_py, get("_use_pile_group"_py)},
        {"overrule_excavation"_py, get("_overrule_excavation"_py)},
        {"suppress_qciii_reduction"_py, get("_suppress_qciii_reduction"_py)},
        {"use_almere_rules"_py, get("_use_almere_rules"_py)},
        {"use_extra_almere_rules"_py, get("_use_extra_almere_rules"_py)},
        {"use_compaction"_py, get("_use_compaction"_py)},
        {"overrule_excess_pore_pressure"_py, get("_overrule_excess_pore_pressure"_py)},
        {"trajectory_begin_end_interval"_py, get("_trajectory_begin_end_interval"_py)},
        {"net_bearing_capacity"_py, or_default(self, "_net_bearing_capacity"_py, py::int_(0))},
        {"cpt_test_level"_py, get("_cpt_test_level"_py)},
    });
}

}  // namespace calculation_options

namespace bearing_options {

/// __init__: every argument handed on to the base, the limits and the rest by keyword.
py::object init(const Args& a) {
    // Names are needed because the two signatures order the limits differently: here both
    // settlements precede both rotations, while the base alternates them. Passed by position, the
    // defaults 150, 150, 100, 300 would put 150 in the str_geo rotation and 100 in the sls
    // settlement. An option added to this class must be listed here as well, or its value never
    // reaches the base.
    init_base(a, {"max_allowed_settlement_str_geo"_py,
                  "max_allowed_settlement_sls"_py,
                  "max_allowed_relative_rotation_str_geo"_py,
                  "max_allowed_relative_rotation_sls"_py,
                  "xi3"_py,
                  "xi4"_py,
                  "gamma_b"_py,
                  "gamma_s"_py,
                  "gamma_fnk"_py,
                  "area"_py,
                  "e_ea_gem"_py,
                  "write_intermediate_results"_py,
                  "use_pile_group"_py,
                  "overrule_excavation"_py,
                  "suppress_qciii_reduction"_py,
                  "use_almere_rules"_py,
                  "use_extra_almere_rules"_py,
                  "trajectory_begin_end_interval"_py,
                  "net_bearing_capacity"_py,
                  "cpt_test_level"_py});
    return {};
}

}  // namespace bearing_options

namespace tension_options {

/// __init__: only the preliminary calculation types; then every argument handed on to the base.
py::object init(const Args& a) {
    py::handle calculation_type = a[1];
    // The tuple is read through the instance, so a subclass that defines its own
    // `_VALID_CALCULATION_TYPES` changes both the test and the list shown in the message.
    py::object valid = rt::getattr(a.self(), "_VALID_CALCULATION_TYPES"_py);
    // This runs before the base's checks, so DESIGN_CALCULATION is refused for its type and not
    // for a missing trajectory. It also means the base's demand for cpt_test_level cannot arise
    // here, which is why this class can do without that parameter.
    if (!rt::contains(valid, calculation_type)) {
        model_error(a, rt::cat("Calculation type for Tension Piles (EC7-NL) model must be one of ", valid,
                               " (current: ", calculation_type, ")"));
    }
    // The twelve names are the options this model shares with the base besides calculation_type
    // and rigid. The other fifteen, among them the limits, gamma_b and cpt_test_level, keep the
    // base's defaults.
    init_base(a, {"unit_weight_water"_py, "surcharge"_py, "xi3"_py, "xi4"_py, "gamma_m_var_qc"_py, "gamma_st"_py,
                  "gamma_gamma"_py, "use_compaction"_py, "overrule_excavation"_py, "overrule_excess_pore_pressure"_py,
                  "trajectory_begin_end_interval"_py, "net_bearing_capacity"_py});
    return {};
}

}  // namespace tension_options

// Each class is described first and then made by its `create` call. The order matters for the
// options: the base has to exist before the two classes that name it.
void declare_options(rt::Module& m) {
    auto meta = m.class_("Metadata");
    meta.def("__init__",
             "self, file_name: str = '-', company: str = '-', title_1: str = '-', title_2: str = '-', "
             "geotechnical_consultant: str = '', design_engineer: str = '', principal: str = '', "
             "project_id: str = '', location: str = '', current_date: bool = False, current_time: bool = False",
             metadata::init,
             "\n        Data container for metadata to be added to the Pelmar input file."
             "\n"
             "\n        :param file_name: file name, as shown in the input file header"
             "\n        :param company: company name, as shown in the input file header"
             "\n        :param title_1:"
             "\n        :param title_2:"
             "\n        :param geotechnical_consultant:"
             "\n        :param design_engineer:"
             "\n        :param principal:"
             "\n        :param project_id:"
             "\n        :param location:"
             "\n        :param current_date: date, as shown in the input file header"
             "\n        :param current_time: time, as shown in the input file header"
             "\n        ");
    meta.def("_serialize", "self -> Dict[str, Any]", metadata::serialize);
    meta.create();

    auto base = m.class_("_CalculationOptions");
    // Everything after rigid is keyword-only, which is why the subclasses hand their options on by
    // name. Most defaults are None so that init can tell a missing value from a given one and
    // serialize can supply fallbacks; the flags have real defaults, and use_pile_group and
    // overrule_excess_pore_pressure start as True.
    base.def("__init__",
             "self, calculation_type: CalculationType, rigid: bool, *, unit_weight_water: float = None, "
             "surcharge: float = None, max_allowed_settlement_str_geo: int = None, "
             "max_allowed_relative_rotation_str_geo: int = None, max_allowed_settlement_sls: int = None, "
             "max_allowed_relative_rotation_sls: int = None, xi3: float = None, xi4: float = None, "
             "gamma_b: float = None, gamma_s: float = None, gamma_fnk: float = None, gamma_m_var_qc: float = None, "
             "gamma_st: float = None, gamma_gamma: float = None, area: float = None, e_ea_gem: float = None, "
             "write_intermediate_results: bool = False, use_pile_group: bool = True, "
             "overrule_excavation: bool = False, suppress_qciii_reduction: bool = False, "
             "use_almere_rules: bool = False, use_extra_almere_rules: bool = False, use_compaction: bool = False, "
             "overrule_excess_pore_pressure: bool = True, "
             "trajectory_begin_end_interval: Tuple[float, float, float] = None, net_bearing_capacity: int = None, "
             "cpt_test_level: float = None",
             calculation_options::init);
    // Registered as a property because serialize reads it as a plain attribute, without calling
    // it.
    base.property("_main_calculation_type", calculation_options::main_calculation_type, nullptr,
                  {.returns = "_MainCalculationType"});
    base.property("calculation_type", rt::stored<"_calculation_type">, nullptr, {.returns = "CalculationType"});
    base.def("_serialize", "self -> Dict[str, Any]", calculation_options::serialize);
    // This must come before the two classes below, which look up `_CalculationOptions` by name as
    // their base.
    base.create();

    auto bearing = m.class_("BearingPilesCalculationOptions(_CalculationOptions)");
    // The four limits come before the `*`, so callers may pass them by position; reordering them
    // would change the meaning of such calls without an error. Their defaults are repeated as
    // fallbacks in the base's serialize, so a change to one should be made in both places.
    bearing.def("__init__",
                "self, calculation_type: CalculationType, rigid: bool, max_allowed_settlement_str_geo: int = 150, "
                "max_allowed_settlement_sls: int = 150, max_allowed_relative_rotation_str_geo: int = 100, "
                "max_allowed_relative_rotation_sls: int = 300, *, xi3: float = None, xi4: float = None, "
                "gamma_b: float = None, gamma_s: float = None, gamma_fnk: float = None, area: float = None, "
                "e_ea_gem: float = None, write_intermediate_results: bool = False, use_pile_group: bool = True, "
                "overrule_excavation: bool = False, suppress_qciii_reduction: bool = False, "
                "use_almere_rules: bool = False, use_extra_almere_rules: bool = False, "
                "trajectory_begin_end_interval: Tuple[float, float, float] = None, net_bearing_capacity: int = None, "
                "cpt_test_level: float = None",
                bearing_options::init,
                "\n        :param calculation_type:"
                "\n        :param rigid: True for rigid, False for non-rigid"
                "\n        :param max_allowed_settlement_str_geo: [mm]"
                "\n        :param max_allowed_settlement_sls: [mm]"
                "\n        :param max_allowed_relative_rotation_str_geo: 1 : [-]"
                "\n        :param max_allowed_relative_rotation_sls: 1 : [-]"
                "\n        :param xi3: ξ_3 [-]"
                "\n        :param xi4: ξ_4 [-]"
                "\n        :param gamma_b: γ_b [-]"
                "\n        :param gamma_s: γ_s [-]"
                "\n        :param gamma_fnk: γ_f;nk [-]"
                "\n        :param area: [m²]"
                "\n        :param e_ea_gem: E_ea;gem [kN/m2]"
                "\n        :param write_intermediate_results:"
                "\n        :param use_pile_group:"
                "\n        :param overrule_excavation:"
                "\n        :param suppress_qciii_reduction:"
                "\n        :param use_almere_rules:"
                "\n        :param use_extra_almere_rules:"
                "\n        :param trajectory_begin_end_interval: tuple([m], [m], [m])"
                "\n        :param net_bearing_capacity: [kN]"
                "\n        :param cpt_test_level: [m]"
                "\n"
                "\n        :raises ModelError:"
                "\n            - if calculation_type is DESIGN_CALCULATION, INDICATION_BEARING_CAPACITY or"
                "\n              PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY and trajectory_begin_end_interval is not set"
                "\n            - if the number of iterations of trajectory_begin_end_interval is larger than 151"
                "\n            - if calculation_type is PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY and"
                "\n              net_bearing_capacity is not set"
                "\n            - if calculation_type is DESIGN_CALCULATION or COMPLETE_CALCULATION and"
                "\n              cpt_test_level is not set"
                "\n        ");
    bearing.create();

    auto tension = m.class_("TensionPilesCalculationOptions(_CalculationOptions)");
    // The expression names members of CalculationType, so the enumeration must exist by the time
    // this class is made; the module initialisation calls declare_enums before declare_options for
    // that reason. The tuple sits on the class and is shared by its instances.
    tension.attr_eval("_VALID_CALCULATION_TYPES",
                      "(CalculationType.INDICATION_BEARING_CAPACITY, "
                      "CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, "
                      "CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY)");
    // The water weight and surcharge may be given by position here, unlike in the base. Their
    // defaults, 9.81 and 0.0, match the fallbacks in the base's serialize.
    tension.def("__init__",
                "self, calculation_type: CalculationType, rigid: bool, unit_weight_water: float = 9.81, "
                "surcharge: float = 0.0, *, xi3: float = None, xi4: float = None, gamma_m_var_qc: float = None, "
                "gamma_st: float = None, gamma_gamma: float = None, use_compaction: bool = False, "
                "overrule_excavation: bool = False, overrule_excess_pore_pressure: bool = True, "
                "trajectory_begin_end_interval: Tuple[float, float, float] = None, net_bearing_capacity: int = None",
                tension_options::init,
                "\n        Data container for the calculation options for a Tension Piles (EC7-NL) model."
                "\n"
                "\n        Valid calculation types:"
                "\n"
                "\n            - CalculationType.INDICATION_BEARING_CAPACITY"
                "\n            - CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL"
                "\n            - CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"
                "\n"
                "\n        :param calculation_type:"
                "\n        :param rigid: True for rigid, False for non-rigid"
                "\n        :param unit_weight_water: [kN/m3]"
                "\n        :param surcharge: [kN/m2]"
                "\n        :param xi3: ξ_3 [-]"
                "\n        :param xi4: ξ_4 [-]"
                "\n        :param gamma_m_var_qc: γ_m;var;qc [-]"
                "\n        :param gamma_st: γ_st [-]"
                "\n        :param gamma_gamma: γ_γ [-]"
                "\n        :param use_compaction:"
                "\n        :param overrule_excavation:"
                "\n        :param overrule_excess_pore_pressure:"
                "\n        :param trajectory_begin_end_interval: tuple([m], [m], [m])"
                "\n        :param net_bearing_capacity: [kN]"
                "\n"
                "\n        :raises ModelError:"
                "\n            - if calculation_type is not one of the valid calculation types"
                "\n            - if calculation_type is INDICATION_BEARING_CAPACITY or"
                "\n              PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY and trajectory_begin_end_interval is not set"
                "\n            - if the number of iterations of trajectory_begin_end_interval is larger than 151"
                "\n            - if calculation_type is PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY and"
                "\n              net_bearing_capacity is not set"
                "\n        ");
    tension.create();
}

}  // namespace korvel::external::pelmar
