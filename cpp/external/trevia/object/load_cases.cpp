// cpp/external/trevia/object/load_cases.cpp — the analysis side of the model: load groups, permanent
// and variable load cases, linear and nonlinear load combinations, result classes, integration and
// averaging strips, result sections on planes, and the project, mesh and solver setup.
#include "object.h"

#include <unordered_set>

namespace korvel::trevia {

namespace {

/// A property body that answers None.
py::object none(const Args&) { return py::none(); }

/// Whether `items` holds one object twice; objects of the model have no value equality, so
/// identity decides.
bool repeats(py::handle items) {
    // The set holds bare pointers without taking references, which is enough while the container
    // keeps its items alive. Two distinct objects that share an object_id do not count as a
    // repeat.
    std::unordered_set<PyObject*> seen;
    // The length is needed before the loop, so the argument has to be a sized container. None
    // raises a TypeError here; an empty list passes and gives false.
    seen.reserve(py::len(items));
    for (py::handle item : items)
        if (!seen.insert(item.ptr()).second) return true;
    return false;
}

/// The setup objects carry no id or name of their own: the model holds exactly one of each.
void init_setup(const Args& a) { rt::super(a).attr("__init__"_py)(py::int_(1), ""_py); }

}  // namespace

namespace load_group {

// load_option decides which of the other two arguments count. PERMANENT and ACCIDENTAL ignore
// both, VARIABLE requires both, and SEISMIC requires a relation and ignores the load type. Each
// accepted branch sets _relation and _load_type, because the properties and the record read them
// whatever the option is.
py::object init(const Args& a) {
    auto [self, object_id, name, load_option, relation, load_type] = a.unpack<6>();
    init_base(a, 2);
    self.attr("load_option"_py) = load_option;
    py::object options = a.attr("LoadOption"_py);
    py::object relations = a.attr("RelationOption"_py);
    // Arguments that do not apply are dropped without an error. A permanent group created with
    // relation STANDARD still stores None, and its record reads relation None, load_option 0,
    // load_type None.
    if (rt::eq(load_option, options.attr("PERMANENT"_py))) {
        self.attr("_relation"_py) = py::none();
        self.attr("_load_type"_py) = py::none();
    } else if (rt::eq(load_option, options.attr("VARIABLE"_py))) {
        // The signature defaults the relation to None, but None is not a RelationOption, so a
        // variable group has to name one explicitly. STANDARD, EXCLUSIVE and TOGETHER all pass.
        if (!rt::isinstance(relation, relations))
            rt::raise(PyExc_ValueError, rt::cat("Relation type '", relation, "' is not a valid option'"));
        self.attr("_relation"_py) = relation;
        // The same kind of test as for the relation: a bare number such as 11 is refused although
        // WIND has that value, because the argument has to be a member itself.
        if (!rt::isinstance(load_type, a.attr("LoadTypeOption"_py)))
            rt::raise(PyExc_ValueError, rt::cat("Load type '", load_type, "' is not a valid option'"));
        self.attr("_load_type"_py) = load_type;
    } else if (rt::eq(load_option, options.attr("ACCIDENTAL"_py))) {
        // The relation is fixed for this option: whatever the caller passed is replaced by
        // EXCLUSIVE, which the record writes as 1.
        self.attr("_relation"_py) = relations.attr("EXCLUSIVE"_py);
        self.attr("_load_type"_py) = py::none();
    } else if (rt::eq(load_option, options.attr("SEISMIC"_py))) {
        // Here the members are compared one by one, so STANDARD and the default None both fail,
        // and a seismic group has to state EXCLUSIVE or TOGETHER.
        if (rt::ne(relation, relations.attr("EXCLUSIVE"_py)) && rt::ne(relation, relations.attr("TOGETHER"_py)))
            rt::raise(PyExc_ValueError,
                      rt::cat("Relation type '", relation, "' is not valid in combination with load type 'seismic'"));
        self.attr("_relation"_py) = relation;
        self.attr("_load_type"_py) = py::none();
    } else {
        // Reached when load_option equals none of the four members. The integer 0 ends here too,
        // since a member of a plain Enum does not compare equal to its value.
        rt::raise(PyExc_ValueError, rt::cat("Load option '", load_option, "' is currently not implemented"));
    }
    return {};
}

}  // namespace load_group

namespace load_case {

/// LoadCase.__init__(self, object_id, name, description, action_type, load_group)
py::object init(const Args& a) {
    // Index 3 is the description, 4 the action type and 5 the load group. Concrete load cases
    // reach this through super() and fill in the action type themselves, so their own callers do
    // not pass one.
    init_base(a, 2);
    store(a, 3, {"description"_py});
    store(a, 5, {"_load_group"_py});
    store(a, 4, {"action_type"_py});
    return {};
}

}  // namespace load_case

namespace permanent_load_case {

py::object init(const Args& a) {
    auto [self, object_id, name, description, load_group, load_type, direction, primary_effect] = a.unpack<8>();
    // The base __init__ takes the action type as its fourth argument, between description and
    // load_group, although this constructor has no such parameter. The member is found through
    // self because LoadCase holds the enumeration.
    rt::super(a).attr("__init__"_py)(object_id, name, description, member(self, "ActionType"_py, "PERMANENT"_py),
                                     load_group);
    self.attr("_load_type"_py) = load_type;
    py::object types = a.attr("PermanentLoadType"_py);
    // Each branch sets both _direction and _primary_effect, so the two properties can be read for
    // any load type and at most one of them holds a value. An argument that does not apply is
    // discarded: a direction passed with STANDARD is stored as None, and the record then has no
    // direction key.
    if (rt::eq(load_type, types.attr("SELF_WEIGHT"_py))) {
        // The direction is taken as given. If it was left out, None is stored and the record omits
        // the key.
        self.attr("_direction"_py) = direction;
        self.attr("_primary_effect"_py) = py::none();
    } else if (rt::eq(load_type, types.attr("PRIMARY_EFFECT"_py))) {
        // The signature makes primary_effect optional because only this load type needs it, so its
        // presence has to be tested here. The test is for None only. The record later reads an id
        // from this object.
        if (primary_effect.is_none()) rt::raise(PyExc_ValueError, "Primary effect must be a valid load case'");
        self.attr("_direction"_py) = py::none();
        self.attr("_primary_effect"_py) = primary_effect;
    } else {
        self.attr("_direction"_py) = py::none();
        self.attr("_primary_effect"_py) = py::none();
    }
    return {};
}

}  // namespace permanent_load_case

namespace variable_load_case {

py::object init(const Args& a) {
    auto [self, object_id, name, description, load_group, load_type, specification, duration, primary_effect, master] =
        a.unpack<10>();
    rt::super(a).attr("__init__"_py)(object_id, name, description, member(self, "ActionType"_py, "VARIABLE"_py),
                                     load_group);
    // The load type is stored before the branches below look at it, so the property returns
    // exactly what the caller passed.
    self.attr("_load_type"_py) = load_type;
    // master is kept for both load types and is not checked; the record leaves it out when it is
    // None.
    self.attr("_master"_py) = master;
    // Both attributes start as None so that they exist on each path through the branches below,
    // which overwrite them only where they apply. The properties and the record rely on that.
    self.attr("_primary_effect"_py) = py::none();
    self.attr("_duration"_py) = py::none();
    // Used twice below: as the specification stored for a primary effect, and as the value that
    // makes a duration necessary.
    py::object standard = member(self, "Specification"_py, "STANDARD"_py);
    if (rt::eq(load_type, member(self, "VariableLoadType"_py, "PRIMARY_EFFECT"_py))) {
        if (primary_effect.is_none()) rt::raise(PyExc_ValueError, "Primary effect must be a valid load case'");
        self.attr("_primary_effect"_py) = primary_effect;
        // A specification passed along with a primary effect is not stored; STANDARD takes its
        // place.
        self.attr("_specification"_py) = standard;
    } else {
        // For a load type other than PRIMARY_EFFECT the specification is mandatory, although the
        // signature defaults it to None. None is the only value refused here.
        if (specification.is_none())
            rt::raise(PyExc_ValueError, rt::cat("Specification '", specification, "' is not a valid option'"));
        self.attr("_specification"_py) = specification;
    }
    // The argument decides, not the stored value: a primary effect stored as STANDARD needs no duration.
    if (rt::eq(specification, standard)) {
        // STATIC with STANDARD and no duration fails here. PRIMARY_EFFECT fails too if the caller
        // passes STANDARD explicitly without a duration, but not if the specification is omitted,
        // because None does not equal STANDARD.
        if (duration.is_none())
            rt::raise(PyExc_ValueError, rt::cat("Duration '", duration, "' is not a valid option'"));
        // STATIC with STANDARD and LONG stores LONG, written as 0. STATIC with SNOW does not get
        // here, so a duration passed with it is dropped and _duration stays None.
        self.attr("_duration"_py) = duration;
    }
    return {};
}

}  // namespace variable_load_case

namespace load_combination {

/// A new dict of the load cases and their factors.
py::object load_cases(const Args& a) {
    // This is dict(self._load_cases), so a caller can add or remove entries without changing the
    // combination. The copy is shallow: its keys are the same load case objects. A null result
    // means that a Python error is pending, which the next line throws.
    auto copy = py::reinterpret_steal<py::object>(
        PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), a.attr("_load_cases"_py).ptr()));
    if (!copy) throw py::error_already_set();
    return copy;
}

/// {"combination_type", "load_cases": [(load case id, factor), ...], "description" unless None}
py::object serialize_properties(const Args& a) {
    // Serves both LoadCombination and NonLinearLoadCombination. It relies on their constructors
    // storing the same three attributes: combination_type, _load_cases and _description.
    py::dict out;
    out["combination_type"_py] = a.attr("combination_type"_py).attr("value"_py);
    py::list pairs;
    for (const auto& [load_case, factor] : rt::iterate_items(a.attr("_load_cases"_py))) {
        // Each load case is reduced to its id, and the pairs keep the order of the dict. Factors
        // of 1.35 for the case with id 1 and 1.5 for the case with id 2 become [(1, 1.35), (2,
        // 1.5)].
        pairs.append(py::make_tuple(load_case.attr("object_id"_py), factor));
    }
    out["load_cases"_py] = pairs;
    py::object description = a.attr("_description"_py);
    if (!description.is_none()) out["description"_py] = description;
    return out;
}

}  // namespace load_combination

namespace result_class {

py::object init(const Args& a) {
    auto [self, object_id, name, combinations, nonlinear_combinations] = a.unpack<5>();
    init_base(a, 2);
    // One non-empty list is enough. The test is for truth, so an empty list counts as not given.
    if (!rt::truthy(combinations) && !rt::truthy(nonlinear_combinations))
        rt::raise(PyExc_ValueError,
                  "A result class should at least consist of 'combinations' or 'nonlinear_combinations'.");
    // Both lists go through the repeat check even when one is empty. An unused list therefore has
    // to be passed as an empty list, because None has no length and raises a TypeError.
    if (repeats(combinations))
        rt::raise(PyExc_ValueError, "A result class can only consist of a unique set of load combinations.");
    if (repeats(nonlinear_combinations))
        rt::raise(PyExc_ValueError, "A result class can only consist of a unique set of nonlinear load combinations.");
    // Arguments 3 and 4. They are stored only after the checks, so at this point at least one list
    // has entries and neither holds the same object twice.
    store(a, 3, {"_combinations"_py, "_nonlinear_combinations"_py});
    return {};
}

}  // namespace result_class

namespace project_data {

py::object init(const Args& a) {
    // Puts in place the id and name that TreviaObject._serialize reads, since the constructor
    // takes neither an id nor a name for the base.
    init_setup(a);
    // The arguments start at index 1 because no object_id and name precede them. The project name
    // goes into name_ because name is an inherited property without a setter, and assigning to it
    // would raise an AttributeError.
    store(a, 1, {"name_"_py, "part"_py, "description"_py, "author"_py, "date"_py});
    return {};
}

}  // namespace project_data

namespace mesh_setup {

py::object init(const Args& a) {
    init_setup(a);
    // Arguments 1 to 3, in the order of the signature. The sizes and the division are stored
    // without a range check.
    store(a, 1, {"average_1d"_py, "average_2d"_py, "division_2d_1d"_py});
    return {};
}

}  // namespace mesh_setup

namespace solver_setup {

py::object init(const Args& a) {
    auto [self, neglect_shear_force_deformation, bending_theory, solver_type, number_of_sections,
          reinforcement_coefficient] = a.unpack<6>();
    init_setup(a);
    // None skips the check and is stored, which later leaves the key out of the record. The
    // comparison is exact, so "Mindlin" with a capital is refused. A failure leaves __init__ with
    // an exception, so the caller gets no half-filled object.
    if (rt::truthy(bending_theory) && !rt::eq(bending_theory, "mindlin"_py) && !rt::eq(bending_theory, "kirchhoff"_py))
        rt::raise(PyExc_ValueError, "'bending_theory' should be one of 'mindlin' | 'kirchhoff'");
    if (rt::truthy(solver_type) && !rt::eq(solver_type, "direct"_py) && !rt::eq(solver_type, "iterative"_py))
        rt::raise(PyExc_ValueError, "'solver_type' should be one of 'direct' | 'iterative'");
    // Arguments 1 to 5. Only the two texts were checked above; the flag, the number of sections
    // and the coefficient are stored as passed.
    store(a, 1,
          {"neglect_shear_force_deformation"_py, "bending_theory"_py, "solver_type"_py, "number_of_sections"_py,
           "reinforcement_coefficient"_py});
    return {};
}

}  // namespace solver_setup

// The order of the classes matters where one is the base of another: LoadCase has to be created
// before PermanentLoadCase and VariableLoadCase, and TreviaObject has to exist before all of them.
void declare_load_cases(rt::Module& m) {
    auto group = m.class_("LoadGroup(TreviaObject)");
    nested_enum(group, "LoadOption", {{"PERMANENT", 0}, {"VARIABLE", 1}, {"ACCIDENTAL", 2}, {"SEISMIC", 3}});
    nested_enum(group, "RelationOption", {{"STANDARD", 0}, {"EXCLUSIVE", 1}, {"TOGETHER", 2}});
    // The numbers go into the record as they stand and have gaps: SNOW is 8, WIND 11 and
    // RAIN_WATER 20. The position in the table therefore does not give the value, and a new member
    // needs its number spelled out.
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
              load_group::init, TREVIA_FACTORY_DOC("create_load_group"));
    group.property("relation", rt::stored<"_relation">, nullptr, {.returns = "Optional['LoadGroup.RelationOption']"});
    group.property("load_type", rt::stored<"_load_type">, nullptr, {.returns = "Optional['LoadGroup.LoadTypeOption']"});
    // relation and load_type can be None after __init__, so they use value_or_none, which plain
    // Enc::value would not cover. A seismic group with TOGETHER gives relation 2, load_option 3
    // and load_type None.
    group.def("_serialize_properties", "self -> dict",
              record({{"relation", "relation", Enc::value_or_none},
                      {"load_option", "load_option", Enc::value},
                      {"load_type", "load_type", Enc::value_or_none}}));
    group.create();

    auto load_case = m.class_("LoadCase(TreviaObject)", " Abstract base class of all load cases. ");
    // The enumerations sit on the base class, so both kinds of load case find them through self,
    // as the member lookups in their constructors do.
    nested_enum(load_case, "ActionType", {{"PERMANENT", 0}, {"VARIABLE", 1}});
    // The numbering is separate from VariableLoadType: PRIMARY_EFFECT is 2 here and 1 there. A
    // load_type number in a record can therefore be read only together with its action_type.
    nested_enum(load_case, "PermanentLoadType", {{"SELF_WEIGHT", 0}, {"STANDARD", 1}, {"PRIMARY_EFFECT", 2}});
    nested_enum(load_case, "VariableLoadType", {{"STATIC", 0}, {"PRIMARY_EFFECT", 1}});
    nested_enum(load_case, "Specification",
                {{"STANDARD", 100}, {"TEMPERATURE", 101}, {"STATIC_WIND", 102}, {"EARTHQUAKE", 103}, {"SNOW", 104}});
    nested_enum(load_case, "Duration", {{"LONG", 0}, {"MEDIUM", 1}, {"SHORT", 2}, {"INSTANTANEOUS", 3}});
    // The axes run Z, Y, X with the negative direction first, so NEG_Z is 0 and POS_X is 5. NEG_Z
    // being 0 matters to code that tests a direction: it has to compare with None.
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
    // Marked abstract, so LoadCase cannot be instantiated itself, yet the body does real work: the
    // subclasses call it to store the description, action type and load group.
    load_case.def("__init__",
                  "self, object_id: int, name: str, description: str, action_type: ActionType, load_group: LoadGroup",
                  load_case::init, {.decorators = rt::Decorator::abstract});
    load_case.property("load_group", rt::stored<"_load_group">, nullptr, {.returns = "LoadGroup"});
    // Abstract, yet each answers None when a subclass calls it explicitly.
    for (const auto& [name, returns] : std::initializer_list<std::pair<const char*, const char*>>{
             {"load_type", "Union['LoadCase.PermanentLoadType', 'LoadCase.VariableLoadType']"},
             {"direction", "Optional['LoadCase.Direction']"},
             {"specification", "Optional['LoadCase.Specification']"},
             {"duration", "Optional['LoadCase.Duration']"},
             {"master", "Optional[str]"},
             {"primary_effect", "Optional['LoadCase']"}})
        load_case.property(name, none, nullptr, {.decorators = rt::Decorator::abstract, .returns = returns});
    // A new direct subclass has to define the six properties above as well as __init__ and
    // _serialize_properties; Python refuses to instantiate it while one of them is still abstract.
    load_case.create();

    auto permanent = m.class_("PermanentLoadCase(LoadCase)");
    permanent.def("__init__",
                  "self, object_id: int, name: str, description: str, load_group: LoadGroup, "
                  "load_type: LoadCase.PermanentLoadType, direction: LoadCase.Direction = None, "
                  "primary_effect: LoadCase = None",
                  permanent_load_case::init, TREVIA_FACTORY_DOC("create_permanent_load_case"));
    permanent.property("load_type", rt::stored<"_load_type">, nullptr, {.returns = "LoadCase.PermanentLoadType"});
    permanent.property("direction", rt::stored<"_direction">, nullptr, {.returns = "Optional[LoadCase.Direction]"});
    // These three do not apply to a permanent load case but are abstract in LoadCase, so they have
    // to be defined here. Code that handles both kinds of load case can read them without asking
    // for the class first.
    permanent.property("specification", none, nullptr, {.returns = "None"});
    permanent.property("duration", none, nullptr, {.returns = "None"});
    permanent.property("master", none, nullptr, {.returns = "None"});
    permanent.property("primary_effect", rt::stored<"_primary_effect">, nullptr, {.returns = "Optional['LoadCase']"});
    // specification, duration and master are left out because they are None for this class. A
    // self-weight case in direction NEG_Z gives action_type 0, load_type 0 and direction 0; the
    // direction is written because only None is dropped.
    permanent.def("_serialize_properties", "self -> dict",
                  record({{"action_type", "action_type", Enc::value},
                          {"description", "description"},
                          {"load_group", "_load_group", Enc::id},
                          {"load_type", "load_type", Enc::value},
                          {"direction", "direction", Enc::value, When::not_none},
                          {"primary_effect", "primary_effect", Enc::id, When::not_none}}));
    permanent.create();

    auto variable = m.class_("VariableLoadCase(LoadCase)");
    variable.def("__init__",
                 "self, object_id: int, name: str, description: str, load_group: LoadGroup, "
                 "load_type: LoadCase.VariableLoadType, specification: LoadCase.Specification = None, "
                 "duration: LoadCase.Duration = None, primary_effect: LoadCase = None, master: str = None",
                 variable_load_case::init, TREVIA_FACTORY_DOC("create_variable_load_case"));
    variable.property("load_type", rt::stored<"_load_type">, nullptr, {.returns = "LoadCase.VariableLoadType"});
    variable.property("master", rt::stored<"_master">, nullptr, {.returns = "Optional[str]"});
    variable.property("specification", rt::stored<"_specification">, nullptr,
                      {.returns = "Optional[LoadCase.Specification]"});
    variable.property("duration", rt::stored<"_duration">, nullptr, {.returns = "Optional[LoadCase.Duration]"});
    // The counterpart of the three None properties of PermanentLoadCase: a variable load case has
    // no direction, but the abstract property has to be overridden.
    variable.property("direction", none, nullptr, {.returns = "None"});
    variable.property("primary_effect", rt::stored<"_primary_effect">, nullptr, {.returns = "Optional['LoadCase']"});
    // A primary effect created without a specification gives action_type 1, load_type 1,
    // specification 100 and the id of the referenced load case, with no duration key. A static
    // SNOW case gives load_type 0 and specification 104, also without a duration.
    variable.def("_serialize_properties", "self -> dict",
                 record({{"action_type", "action_type", Enc::value},
                         {"description", "description"},
                         {"load_group", "_load_group", Enc::id},
                         {"load_type", "load_type", Enc::value},
                         {"specification", "specification", Enc::value, When::not_none},
                         {"duration", "duration", Enc::value, When::not_none},
                         {"master", "master", Enc::raw, When::not_none},
                         {"primary_effect", "primary_effect", Enc::id, When::not_none}}));
    variable.create();

    auto combination = m.class_("LoadCombination(TreviaObject)");
    // EN_ULS_SET_C carries 11 and stands last, apart from EN_ULS_SET_B with 4. The record writes
    // these numbers, so regrouping the members must not renumber them.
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
    // The first two arguments go to the base __init__ and the other three to the listed names in
    // order. The keyword-only description takes the last slot. _load_cases has an underscore
    // because the public name is the property that returns a copy.
    combination.def("__init__",
                    "self, object_id: int, name: str, combination_type: Type, load_cases: Dict[LoadCase, float], *, "
                    "description: str = None",
                    init(2, {"combination_type", "_load_cases", "_description"}),
                    TREVIA_FACTORY_DOC("create_load_combination"));
    combination.property("load_cases", load_combination::load_cases, nullptr, {.returns = "Dict[LoadCase, float]"});
    combination.def("_serialize_properties", "self -> dict", load_combination::serialize_properties);
    combination.create();

    auto nonlinear = m.class_("NonLinearLoadCombination(TreviaObject)");
    // A separate enumeration from LoadCombination.Type, with its own numbers: SERVICEABILITY is 1
    // here, while 1 there is ENVELOPE_SERVICEABILITY. Both end up under the key combination_type,
    // so the class name around the record tells them apart.
    nested_enum(nonlinear, "Type", {{"ULTIMATE", 0}, {"SERVICEABILITY", 1}});
    nonlinear.def("__init__",
                  "self, object_id: int, name: str, combination_type: Type, load_cases: Dict[LoadCase, float], *, "
                  "description: str = None",
                  init(2, {"combination_type", "_load_cases", "_description"}),
                  "\n"
                  "        Do not use this __init__ directly, but create the object by\n"
                  "         :meth:`~.trevia.Model.create_nonlinear_load_combination`\n"
                  "        ");
    nonlinear.property("load_cases", load_combination::load_cases, nullptr, {.returns = "Dict[LoadCase, float]"});
    nonlinear.def("_serialize_properties", "self -> dict", load_combination::serialize_properties);
    nonlinear.create();

    auto result_class = m.class_("ResultClass(TreviaObject)");
    result_class.def("__init__",
                     "self, object_id: int, name: str, combinations: List[LoadCombination], "
                     "nonlinear_combinations: List[NonLinearLoadCombination]",
                     result_class::init, TREVIA_FACTORY_DOC("create_result_class"));
    result_class.property("combinations", list_getter("_combinations"), nullptr, {.returns = "List[LoadCombination]"});
    result_class.property("nonlinear_combinations", list_getter("_nonlinear_combinations"), nullptr,
                          {.returns = "List[NonLinearLoadCombination]"});
    // The combinations are written as their ids, and an empty list leaves its key out. Linear
    // combinations with ids 2 and 5 and no nonlinear ones give {"combinations": [2, 5]}.
    result_class.def("_serialize_properties", "self -> dict",
                     record({{"combinations", "_combinations", Enc::ids, When::truthy},
                             {"nonlinear_combinations", "_nonlinear_combinations", Enc::ids, When::truthy}}));
    result_class.create();

    auto integration = m.class_("IntegrationStrip(TreviaObject)");
    // Both enumerations have to be bound before the constructor is defined, because its signature
    // uses them for defaults: the value 0 selects CONSTANT_SYMMETRIC and WIDTH.
    nested_enum(integration, "_EffectiveWidthGeometry", {{"CONSTANT_SYMMETRIC", 0}, {"CONSTANT_ASYMMETRIC", 1}});
    nested_enum(integration, "_EffectiveWidthDefinition", {{"WIDTH", 0}, {"NUMBER_OF_THICKNESS", 1}});
    integration.def(
        "__init__",
        "self, object_id: int, name: str, plane: Plane, point_1: Tuple[float, float, float], "
        "point_2: Tuple[float, float, float], width: float, "
        "effective_width_geometry: _EffectiveWidthGeometry = _EffectiveWidthGeometry(0), "
        "effective_width_definition: _EffectiveWidthDefinition = _EffectiveWidthDefinition(0)",
        init(2, {"_plane", "point_1", "point_2", "width", "_effective_width_geometry", "_effective_width_definition"}),
        TREVIA_FACTORY_DOC("create_integration_strip"));
    integration.property("plane", rt::stored<"_plane">, nullptr, {.returns = "Plane"});
    // The record opens with the two effective-width settings, not with the plane.
    integration.def("_serialize_properties", "self -> dict",
                    record({{"effective_width_geometry", "_effective_width_geometry", Enc::value},
                            {"effective_width_definition", "_effective_width_definition", Enc::value},
                            {"width", "width"},
                            {"plane", "_plane", Enc::id},
                            {"point_1", "point_1"},
                            {"point_2", "point_2"}}));
    integration.create();

    auto averaging = m.class_("AveragingStrip(TreviaObject)");
    // The only member has the value 1, not 0, and that is what the record writes under type.
    nested_enum(averaging, "Type", {{"POINT", 1}});
    // NONE is a member with the value 3, not Python's None. The constructor has no default for the
    // direction, so a strip without one has to say so with this member.
    nested_enum(averaging, "Direction", {{"LONGITUDINAL", 0}, {"PERPENDICULAR", 1}, {"BOTH", 2}, {"NONE", 3}});
    averaging.def("__init__",
                  "self, object_id: int, name: str, plane: Plane, strip_type: Type, "
                  "point_1: Tuple[float, float, float], width: float, length: float, angle: float, "
                  "direction: Direction",
                  init(2, {"_plane", "_type", "point_1", "width", "length", "angle", "direction"}),
                  TREVIA_FACTORY_DOC("create_averaging_strip"));
    averaging.property("plane", rt::stored<"_plane">, nullptr, {.returns = "Plane"});
    // The argument strip_type is kept as _type and written as type. No field has a condition, in
    // keeping with a constructor in which each argument is required.
    averaging.def("_serialize_properties", "self -> dict",
                  record({{"plane", "_plane", Enc::id},
                          {"type", "_type", Enc::value},
                          {"point_1", "point_1"},
                          {"width", "width"},
                          {"length", "length"},
                          {"angle", "angle"},
                          {"direction", "direction", Enc::value}}));
    averaging.create();

    auto section = m.class_("SectionOnPlane(TreviaObject)");
    nested_enum(
        section, "Draw",
        {{"UPRIGHT_TO_ELEMENT", 0}, {"ELEMENT_PLANE", 1}, {"X_DIRECTION", 2}, {"Y_DIRECTION", 3}, {"Z_DIRECTION", 4}});
    section.def("__init__",
                "self, object_id: int, name: str, point_1: Tuple[float, float, float], "
                "point_2: Tuple[float, float, float], draw: 'SectionOnPlane.Draw' = None, "
                "direction_of_cut: Tuple[float, float, float] = None",
                init(2, {"point_1", "point_2", "_draw", "_direction_of_cut"}),
                TREVIA_FACTORY_DOC("create_section_on_plane"));
    // The two points are written unconditionally. UPRIGHT_TO_ELEMENT has the value 0 and still
    // appears, because the condition drops only None; with draw and direction_of_cut both omitted,
    // the points are the whole record.
    section.def("_serialize_properties", "self -> dict",
                record({{"point_1", "point_1"},
                        {"point_2", "point_2"},
                        {"draw", "_draw", Enc::value, When::not_none},
                        {"direction_of_cut", "_direction_of_cut", Enc::raw, When::not_none}}));
    section.create();

    auto project = m.class_("ProjectData(TreviaObject)");
    project.def("__init__",
                "self, *, name: str = None, part: str = None, description: str = None, author: str = None, "
                "date: str = None",
                project_data::init,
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
    // The key keeps the underscore of name_. TreviaObject._serialize merges this record over one
    // that already holds name, so an entry called name would overwrite the base's value. With
    // nothing set, the record adds no keys at all.
    project.def("_serialize_properties", "self -> dict",
                record({{"name_", "name_", Enc::raw, When::not_none},
                        {"part", "part", Enc::raw, When::not_none},
                        {"description", "description", Enc::raw, When::not_none},
                        {"author", "author", Enc::raw, When::not_none},
                        {"date", "date", Enc::raw, When::not_none}}));
    project.create();

    auto mesh = m.class_("MeshSetup(TreviaObject)");
    // Unlike ProjectData and SolverSetup, this class has real defaults, so its record carries all
    // three values: MeshSetup() gives division_2d_1d 50, average_2d 1.0 and average_1d 1.0.
    mesh.def(
        "__init__", "self, *, average_1d: float = 1.0, average_2d: float = 1.0, division_2d_1d: int = 50",
        mesh_setup::init,
        " Mesh settings parameters.\n"
        "\n"
        "        :param average_1d: Average size of cables, tendons, elements on subsoil, nonlinear soil spring [m] "
        "(default: 1.0).\n"
        "        :param average_2d: Average size of 2d element/curved element [m] (default: 1.0).\n"
        "        :param division_2d_1d: Division for 2D-1D upgrade (default: 50).\n"
        "        ");
    // Written in the reverse of the constructor's order.
    mesh.def(
        "_serialize_properties", "self -> dict",
        record({{"division_2d_1d", "division_2d_1d"}, {"average_2d", "average_2d"}, {"average_1d", "average_1d"}}));
    mesh.create();

    auto solver = m.class_("SolverSetup(TreviaObject)");
    // Passing neglect_shear_force_deformation=False is not the same as omitting it: False is
    // written into the record, while None leaves the key out.
    solver.def(
        "__init__",
        "self, *, neglect_shear_force_deformation: bool = None, bending_theory: str = None, "
        "solver_type: str = None, number_of_sections: float = None, reinforcement_coefficient: float = None",
        solver_setup::init,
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
    // A setting left at None is left out: the template model's own value then holds.
    solver.def("_serialize_properties", "self -> dict",
               record({{"neglect_shear_force_deformation", "neglect_shear_force_deformation", Enc::raw, When::not_none},
                       {"bending_theory", "bending_theory", Enc::raw, When::not_none},
                       {"solver_type", "solver_type", Enc::raw, When::not_none},
                       {"number_of_sections", "number_of_sections", Enc::raw, When::not_none},
                       {"reinforcement_coefficient", "reinforcement_coefficient", Enc::raw, When::not_none}}));
    solver.create();
}

}  // namespace korvel::trevia
