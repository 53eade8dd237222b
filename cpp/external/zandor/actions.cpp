// cpp/external/zandor/actions.cpp — the actions a ZANDOR job performs on its model, one after the
// other: `LoadingType`, the abstract `ZandorAction` and the energy optimisation, nodal-load copy
// and result-writing actions with their configuration records. The record keys are written as
// the worker reads them, mixed case included.
#include "zandor.h"

namespace korvel::external::zandor {

namespace zandor_action {

/// ZandorAction.__init__(self, id_)
py::object init(const rt::Args& a) {
    // The id is stored as given. Each subclass below passes its own fixed number, and
    // ZandorAnalysis reads it back from _id when it writes the list of action ids.
    auto [self, id] = a.unpack<2>();
    self.attr("_id"_py) = id;
    return {};
}

// The property is declared abstract, so Python refuses to instantiate a subclass that does not
// override it; this body is left for an override that calls up to the base.
py::object config(const rt::Args&) { rt::raise(PyExc_NotImplementedError); }

}  // namespace zandor_action

namespace energy_optimization_action {

/// __init__(self, load_cases, loading_type=LoadingType.LOAD_CASE, *, goal, accuracy)
py::object init(const rt::Args& a) {
    auto [self, load_cases, loading_type, goal, accuracy] = a.unpack<5>();
    // The number belongs to the class, not to the instance: two optimisations in one job both
    // carry 0 and differ only by their place in the list of actions.
    rt::super(a).attr("__init__"_py)(0);
    // The list is kept by reference and read again each time _config is, so a change made to it
    // before the job content is generated ends up in the job.
    self.attr("load_cases"_py) = load_cases;
    self.attr("loading_type"_py) = loading_type;
    self.attr("goal"_py) = goal;
    self.attr("accuracy"_py) = accuracy;
    return {};
}

/// _config: {"goal", "accuracy", "loads", "loadingType"}.
py::object config(const rt::Args& a) {
    py::dict record;
    record["goal"_py] = a.attr("goal"_py);
    record["accuracy"_py] = a.attr("accuracy"_py);
    // Passed on as it is, so None becomes null in the JSON; WriteResultsAction leaves its key out
    // instead.
    record["loads"_py] = a.attr("load_cases"_py);
    // json.dumps cannot write a plain Enum member, so the record holds its number: 1 for
    // LOAD_CASE, 2 for LOAD_COMBINATION.
    record["loadingType"_py] = a.attr("loading_type"_py).attr("value"_py);
    return record;
}

}  // namespace energy_optimization_action

namespace copy_nodal_load_action {

/// __init__(self, copy_from_to, loading_type=LoadingType.LOAD_CASE, *, factor=1.0)
py::object init(const rt::Args& a) {
    auto [self, copy_from_to, loading_type, factor] = a.unpack<4>();
    rt::super(a).attr("__init__"_py)(5);
    self.attr("factor"_py) = factor;
    self.attr("copy_from_to"_py) = copy_from_to;
    self.attr("loading_type"_py) = loading_type;
    return {};
}

/// One side of every (from, to) pair: a list comprehension over `pairs` with unpacking.
py::list side(py::handle pairs, std::size_t which) {
    // The input order is kept, so the lists for index 0 and index 1 match by position. For [(1,
    // 7), (2, 8), (3, 9)] they are [1, 2, 3] and [7, 8, 9].
    py::list out;
    for (py::handle pair : py::iter(pairs)) out.append(rt::unpack<2>(pair)[which]);
    return out;
}

/// _config: {"Factor", "SlsLoads" (copied from), "UlsLoads" (copied to), "loadingType"}.
py::object config(const rt::Args& a) {
    py::dict record;
    record["Factor"_py] = a.attr("factor"_py);
    // The pairs are walked once for this key and once for the next, so copy_from_to has to be a
    // list or another collection that can be iterated again. A bare zip object would be used up by
    // the first walk.
    record["SlsLoads"_py] = side(a.attr("copy_from_to"_py), 0);
    record["UlsLoads"_py] = side(a.attr("copy_from_to"_py), 1);
    record["loadingType"_py] = a.attr("loading_type"_py).attr("value"_py);
    return record;
}

}  // namespace copy_nodal_load_action

namespace write_results_action {

/// __init__(self, load_cases=None, loading_type=LoadingType.LOAD_CASE)
py::object init(const rt::Args& a) {
    auto [self, load_cases, loading_type] = a.unpack<3>();
    rt::super(a).attr("__init__"_py)(4);
    self.attr("load_cases"_py) = load_cases;
    self.attr("loading_type"_py) = loading_type;
    return {};
}

/// _config: {"FilenamePrefix", "LoadingType"}, with "Loads" only for a non-empty list (the
/// worker takes a missing list as all load cases).
py::object config(const rt::Args& a) {
    py::dict record;
    // get_result looks for archive entries named summary_<load case>.json, so this prefix and the
    // name built there have to change together.
    record["FilenamePrefix"_py] = "summary"_py;
    // Written with a capital L here, while the other two actions use loadingType. JSON keys are
    // case-sensitive, so the spellings are not interchangeable.
    record["LoadingType"_py] = a.attr("loading_type"_py).attr("value"_py);
    py::object load_cases = a.attr("load_cases"_py);
    // None and an empty list both fail this test and leave a record of two keys, so [] asks for
    // all load cases rather than none. With [1, 4] the record gets a third key that holds [1, 4].
    if (rt::truthy(load_cases)) record["Loads"_py] = load_cases;
    return record;
}

}  // namespace write_results_action

// The order follows the dependencies: LoadingType comes first because the action signatures use
// LoadingType.LOAD_CASE as a default, and ZandorAction comes before the three classes that name it
// as their base.
void declare_actions(rt::Module& m) {
    auto loading_type = m.class_("LoadingType(Enum)");
    // These numbers are written into the configuration records, so changing one changes what the
    // worker receives.
    loading_type.attr("LOAD_CASE", py::int_(1), "LoadingType");
    loading_type.attr("LOAD_COMBINATION", py::int_(2), "LoadingType");
    loading_type.create();

    auto action = m.class_("ZandorAction(ABC)", " Abstract base class of all ZANDOR action objects. ");
    action.def("__init__", "self, id_: int", zandor_action::init);
    // The job content reads _config as an attribute, without a call, so every override has to be
    // declared as a property as well.
    action.property("_config", zandor_action::config, nullptr,
                    {.decorators = rt::Decorator::abstract, .returns = "dict"});
    action.create();

    auto energy = m.class_("EnergyOptimizationAction(ZandorAction)");
    // init unpacks its values in the order of this signature, so a parameter added or moved here
    // needs the same change there. The star makes goal and accuracy keyword-only, which keeps the
    // two floats from being swapped by position.
    energy.def(
        "__init__",
        "self, load_cases: List[int], loading_type: LoadingType = LoadingType.LOAD_CASE, *, goal: float, "
        "accuracy: float",
        energy_optimization_action::init,
        "\n        Performs an iterative analysis (a series of ZANDOR analyses) that solves for the magnitude"
        "\n        of the 1st nodal load such that the energy at that node approximately equals the goal. The"
        "\n        iteration finishes when the change in displacement at that node is lower than the"
        "\n        accuracy. This is done for each of the load cases (or combinations) given."
        "\n"
        "\n        :param load_cases: a list of load cases/combinations to do a energy optimization calculation for"
        "\n            (None for all load cases/combinations)."
        "\n        :param loading_type: whether the integers in 'load_cases' are load case (LOAD_CASE) or load"
        "\n            combination (LOAD_COMBINATION) numbers (default: LOAD_CASE)."
        "\n        :param goal: energy level [Nm] for which the 1st nodal load is solved; it holds for all load"
        "\n            cases given."
        "\n        :param accuracy: change in displacement [m] of the node of the 1st nodal load at which the"
        "\n            iteration returns successfully; it holds for all load cases given. A lower accuracy in"
        "\n            general means more iterations."
        "\n        ");
    energy.property("_config", energy_optimization_action::config, nullptr, {.returns = "dict"});
    energy.create();

    auto copy = m.class_("CopyNodalLoadAction(ZandorAction)");
    // With the default factor of 1.0 the magnitude is copied unchanged; with 1.5 a load of 1000 N
    // becomes 1500 N.
    copy.def("__init__",
             "self, copy_from_to: List[Tuple[int, int]], loading_type: LoadingType = LoadingType.LOAD_CASE, *, "
             "factor: float = 1.0",
             copy_nodal_load_action::init,
             "\n        Copies the nodal load from one load case (or combination) to another, multiplying its"
             "\n        magnitude by a factor, e.g. to make ultimate limit state cases from serviceability cases."
             "\n"
             "\n        Note: only the 1st nodal load is copied from and to each load case/combination; other"
             "\n        loads are ignored. At least one such nodal load has to exist in both the copy-from and the"
             "\n        copy-to case."
             "\n"
             "\n        :param copy_from_to: a list of load case/combination numbers to copy (from, to)"
             "\n        :param loading_type: whether the integers in 'copy_from_to' are load case (LOAD_CASE) or"
             "\n            load combination (LOAD_COMBINATION) numbers (default: LOAD_CASE)."
             "\n        :param factor: factor to be applied on the nodal load magnitude (default: 1.0)"
             "\n        ");
    copy.property("_config", copy_nodal_load_action::config, nullptr, {.returns = "dict"});
    copy.create();

    // The actions are performed in list order and this one writes the model in its current state,
    // so its place in the list matters: ahead of a CopyNodalLoadAction it records results for the
    // loads as they were before the copy.
    auto write = m.class_("WriteResultsAction(ZandorAction)");
    write.def("__init__", "self, load_cases: List[int] = None, loading_type: LoadingType = LoadingType.LOAD_CASE",
              write_results_action::init,
              "\n        Writes all nodal deformations (X, Y, Z) and member internal forces (Location, My, Mz, Fy,"
              "\n        Fz) of the model in its current state, for each of the load cases/combinations given, so"
              "\n        that they can be read with ZandorAnalysis.get_result."
              "\n"
              "\n        :param load_cases: a list of load cases/combinations to write the results for"
              "\n            (None, the default, for all load cases/combinations)."
              "\n        :param loading_type: whether the integers in 'load_cases' are load case (LOAD_CASE) or load"
              "\n            combination (LOAD_COMBINATION) numbers (default: LOAD_CASE)."
              "\n        ");
    write.property("_config", write_results_action::config, nullptr, {.returns = "dict"});
    write.create();
}

}  // namespace korvel::external::zandor
