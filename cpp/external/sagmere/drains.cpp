// cpp/external/sagmere/drains.cpp — vertical drains: `DrainageSimpleMode`, the simple drainage
// schedule, and `VerticalDrain`, which checks its options against its drain type and schedule and
// writes the "vertical_drain" part of the model JSON.
#include "sagmere.h"

namespace korvel::external::sagmere {

namespace vertical_drain {

/// The range of the third schedule value (water head, or tube pressure for sand walls).
struct ThirdValue {
    // The limits are integers, so `std::to_string` prints them without decimals in the error
    // messages.
    int low, high;
    // It points to a string literal, so nothing has to be freed. Only the detailed schedule's
    // message uses it; the simple one names the attribute instead.
    const char* name;
};

// Everything that does not equal SAND_WALL gets the wider range. A value of 50000 therefore passes
// for a STRIP drain but fails for a SAND_WALL one. Since `DrainType` is a plain Enum, the integer
// 2 does not equal SAND_WALL either.
ThirdValue third_value(const Args& a, py::handle drain_type) {
    if (rt::eq(drain_type, a.global("DrainType"_py).attr("SAND_WALL"_py))) return {-10000, 10000, "tube pressure"};
    return {-100000, 100000, "water head"};
}

void check_simple_schedule(const Args& a, py::handle schedule, const ThirdValue& third) {
    check_between(a, schedule.attr("begin_time"_py), 0, 100000, "'schedule.begin_time' must be between 0 and 100000 (");
    check_between(a, schedule.attr("end_time"_py), 0, 100000, "'schedule.end_time' must be between 0 and 100000 (");
    check_between(a, schedule.attr("underpressure"_py), 0, 100000,
                  "'schedule.underpressure' must be between 0 and 100000 (");
    // The limits of this value depend on the drain type, so its message is assembled from `third`,
    // while the three checks before it have fixed limits written into their texts.
    py::object dewatering = schedule.attr("dewatering_head_or_pressure"_py);
    if (!between(dewatering, third.low, third.high)) {
        model_error(a, rt::cat("'schedule.dewatering_head_or_pressure' must be between ", std::to_string(third.low),
                               " and ", std::to_string(third.high), " (", dewatering, ")"));
    }
}

/// The detailed schedule: one pass over all entries per value, so a bad time anywhere is reported
/// before a bad underpressure in an earlier entry.
void check_detailed_schedule(const Args& a, py::handle schedule, const ThirdValue& third) {
    // The vector holds its own references to the entries, so all three passes walk the same ones.
    // An empty list gives no entries and passes every check.
    const std::vector<py::object> entries = rt::items(schedule);
    for (const py::object& entry : entries) {
        // Entries are read by index 0, 1 and 2, so each needs at least three items; further items
        // are not looked at.
        if (!between(rt::getitem(entry, py::int_(0)), 0, 100000))
            model_error(a, "First entry (time) of all entries in 'schedule' must be between 0 and 100000"_py);
    }
    // For the entries (0, -5, 0) and (200000, 10, 0), the first pass already reports the time
    // 200000, and the -5 of the earlier entry is not reached.
    for (const py::object& entry : entries) {
        if (!between(rt::getitem(entry, py::int_(1)), 0, 100000))
            model_error(a, "Second entry (underpressure) of all entries in 'schedule' must be between 0 and 100000"_py);
    }
    for (const py::object& entry : entries) {
        if (!between(rt::getitem(entry, py::int_(2)), third.low, third.high)) {
            // The message names the kind of value and its limits but not the entry at fault. For a
            // sand wall it reads "Third entry (tube pressure) ... between -10000 and 10000".
            model_error(a, rt::cat("Third entry (", third.name, ") of all entries in 'schedule' must be between ",
                                   std::to_string(third.low), " and ", std::to_string(third.high)));
        }
    }
}

/// __init__(self, drain_type, range_from, range_to, bottom_position, center_to_center,
/// width_diameter, thickness=None, position_drain=None, grid=None, start_of_drainage=None,
/// phreatic_level_in_drain=None, schedule=None): checks in a fixed order, stores only when all pass.
py::object init(const Args& a) {
    // The thirteen names bind by position and must stay in the order of the signature in
    // `declare_vertical_drain`, which also supplies the None defaults.
    auto [self, drain_type, range_from, range_to, bottom_position, center_to_center, width_diameter, thickness,
          position_drain, grid, start_of_drainage, phreatic_level_in_drain, schedule] = a.unpack<13>();
    py::object drain_types = a.global("DrainType"_py);
    if (rt::eq(drain_type, drain_types.attr("STRIP"_py))) {
        // This tests truth, not None, so a thickness of 0 is reported as not set rather than as
        // out of range.
        if (!rt::truthy(thickness))
            model_error(a, rt::cat("'thickness' must be set for vertical drain of type '", drain_type, "'"));
        check_between(a, thickness, 0.001, 1000, "'thickness' must be between 0.001 and 1000 (");
    }
    if (rt::eq(drain_type, drain_types.attr("SAND_WALL"_py))) {
        // An empty list counts as no schedule here and needs no position. The position itself is
        // compared with None, so 0.0 is a valid setting.
        if (rt::truthy(schedule) && position_drain.is_none()) {
            model_error(
                a, rt::cat("'position_drain' must be set for vertical drain of type '", drain_type, "' with schedule"));
        }
    } else if (!rt::truthy(grid)) {
        // This applies to every type other than SAND_WALL. Testing `grid` by truth works because
        // members of a plain Enum are true whatever their value, including TRIANGULAR with value
        // 0.
        model_error(a, rt::cat("'grid' must be set for vertical drain of type '", drain_type, "'"));
    }

    const ThirdValue third = third_value(a, drain_type);
    // None and a `DrainageSimpleMode` both take this branch. Only a list, or an instance of a
    // subclass of list, counts as a detailed schedule.
    if (!PyList_Check(schedule.ptr())) {
        // Both values are compared with None, so 0.0 is accepted as given. A detailed schedule may
        // leave them out, and `serialize` then writes 0.0.
        if (start_of_drainage.is_none() || phreatic_level_in_drain.is_none()) {
            model_error(a,
                        "'start_of_drainage' and 'phreatic_level_in_drain' must be set if drainage schedule is "
                        "not of type 'List' (detailed input)"_py);
        }
        check_between(a, start_of_drainage, 0, 100000, "'start_of_drainage' must be between 0 and 100000 (");
        // Without a schedule there are no schedule values to check, so only the two settings above
        // are required.
        if (rt::isinstance(schedule, a.global("DrainageSimpleMode"_py))) check_simple_schedule(a, schedule, third);
    } else {
        check_detailed_schedule(a, schedule, third);
    }
    // These two checks apply to all drain types and come last, so an error in the schedule is
    // reported before one in the spacing or width.
    check_between(a, center_to_center, 0.001, 1000, "'center_to_center' must be between 0.001 and 1000 (");
    check_between(a, width_diameter, 0.001, 1000, "'width_diameter' must be between 0.001 and 1000 (");

    // Storing begins only after the last check, so a failing call leaves none of these attributes
    // set.
    self.attr("_drain_type"_py) = drain_type;
    self.attr("range_from"_py) = range_from;
    self.attr("range_to"_py) = range_to;
    self.attr("bottom_position"_py) = bottom_position;
    self.attr("center_to_center"_py) = center_to_center;
    self.attr("width_diameter"_py) = width_diameter;
    self.attr("_thickness"_py) = thickness;
    self.attr("_position_drain"_py) = position_drain;
    self.attr("_grid"_py) = grid;
    self.attr("_start_of_drainage"_py) = start_of_drainage;
    self.attr("_phreatic_level_in_drain"_py) = phreatic_level_in_drain;
    // The schedule is kept by reference. Entries changed in the caller's list afterwards show up
    // in the JSON without passing the checks again.
    self.attr("_schedule"_py) = schedule;
    return {};
}

/// `value if value is not None else substitute`
py::object or_default(py::object value, py::object substitute) { return value.is_none() ? substitute : value; }

/// _serialize(self): the 17 keys of the drain in the model JSON; substitutes for what is unset.
py::object serialize(const Args& a) {
    py::object schedule = a.attr("_schedule"_py);
    // The two flags cannot both be true for the declared classes, and both are false when there is
    // no schedule; the schedule keys below are chosen by them.
    const bool simple = rt::isinstance(schedule, a.global("DrainageSimpleMode"_py));
    const bool detailed = PyList_Check(schedule.ptr());
    py::object grid = a.attr("_grid"_py);
    // The attribute is read only for a simple schedule, since None and lists do not have it;
    // otherwise 0.0 is used. Both branches are wrapped in `py::object` to give the conditional one
    // type.
    auto simple_value = [&](py::handle name) {
        return simple ? py::object(schedule.attr(name)) : py::object(py::float_(0.0));
    };

    py::dict d;
    d["type"_py] = a.attr("_drain_type"_py).attr("value"_py);
    d["range_from"_py] = a.attr("range_from"_py);
    d["range_to"_py] = a.attr("range_to"_py);
    d["bottom_position"_py] = a.attr("bottom_position"_py);
    d["center_to_center"_py] = a.attr("center_to_center"_py);
    d["width_diameter"_py] = a.attr("width_diameter"_py);
    // The substitute 0.001 is also the lowest thickness that `init` accepts for a strip.
    // `or_default` replaces None only, so a stored 0.0 would be written as it is.
    d["thickness"_py] = or_default(a.attr("_thickness"_py), py::float_(0.001));
    d["position_drain"_py] = or_default(a.attr("_position_drain"_py), py::float_(0.0));
    // A missing grid, as is allowed for sand walls, writes 0, the same number as TRIANGULAR.
    d["grid"_py] = grid.is_none() ? py::object(py::int_(0)) : py::object(grid.attr("value"_py));
    // The nested choice gives 0 for None, 1 for a `DrainageSimpleMode` and 2 for the rest, so None
    // must be tested first.
    d["schedule_type"_py] = py::int_(schedule.is_none() ? 0 : simple ? 1 : 2);
    d["start_of_drainage"_py] = or_default(a.attr("_start_of_drainage"_py), py::float_(0.0));
    // The JSON key is shorter than the attribute's name, so a rename on one side must not be
    // carried over to the other.
    d["phreatic_level"_py] = or_default(a.attr("_phreatic_level_in_drain"_py), py::float_(0.0));
    d["begin_time"_py] = simple_value("begin_time"_py);
    d["end_time"_py] = simple_value("end_time"_py);
    d["underpressure"_py] = simple_value("underpressure"_py);
    d["dewatering_head_or_pressure"_py] = simple_value("dewatering_head_or_pressure"_py);
    // A detailed schedule is written as the stored list itself. In the other cases the key is
    // still present and holds a list with the single entry (0.0, 40.0, 0.0), while "schedule_type"
    // is 0 or 1.
    d["detailed_schedule"_py] =
        detailed ? schedule : py::object(rt::list(py::make_tuple(py::make_tuple(0.0, 40.0, 0.0))));
    return d;
}

}  // namespace vertical_drain

// The constructor only stores its arguments under the names listed in `store`, which
// `check_simple_schedule` and `serialize` read back. Range checks wait until the object is passed
// to a `VerticalDrain`, because the limits of the last value depend on the drain type.
void declare_simple_mode(rt::Module& m) {
    auto c = m.class_("DrainageSimpleMode");
    c.def("__init__",
          "self, begin_time: float, end_time: float, underpressure: float, dewatering_head_or_pressure: float",
          store<"begin_time", "end_time", "underpressure", "dewatering_head_or_pressure">,
          "\n        Simple drainage schema; to be used in VerticalDrain."
          "\n"
          "\n        :param begin_time: begin time of the drainage [days]."
          "\n        :param end_time: end time of the drainage [days]."
          "\n        :param underpressure: underpressure in the drains [kPa]."
          "\n        :param dewatering_head_or_pressure: water head [m], or tube pressure [kPa] when the"
          "\n                                            drain's `drain_type` is SAND_WALL."
          "\n        ");
    c.create();
}

void declare_vertical_drain(rt::Module& m) {
    using namespace vertical_drain;
    auto c = m.class_("VerticalDrain");
    c.def("__init__",
          "self, drain_type: DrainType, range_from: float, range_to: float, bottom_position: float, "
          "center_to_center: float, width_diameter: float, thickness: float = None, position_drain: float = None, "
          "grid: DrainGrid = None, start_of_drainage: float = None, phreatic_level_in_drain: float = None, "
          "schedule: Union[DrainageSimpleMode, List[Tuple[float, float, float]]] = None",
          init,
          "\n        Data-class for setting vertical drain options."
          "\n"
          "\n        :param drain_type: type of the drains: STRIP, COLUMN or SAND_WALL."
          "\n        :param range_from: range from which the drainage takes place [m]."
          "\n        :param range_to: range to which the drainage takes place [m]."
          "\n        :param bottom_position: position (depth) of the bottom of the drains [m]."
          "\n        :param center_to_center: center-to-center distance of the drains [m]."
          "\n        :param width_diameter: width of the drains, or their diameter when `drain_type` is"
          "\n                               COLUMN [m]."
          "\n        :param thickness: thickness of a strip [m]; must be set when `drain_type` is STRIP."
          "\n        :param position_drain: position of the drains [m]; must be set when `drain_type` is"
          "\n                               SAND_WALL and a schedule is given."
          "\n        :param grid: grid in which the drains are placed; must be set when `drain_type` is STRIP"
          "\n                     or COLUMN."
          "\n        :param start_of_drainage: start time of the drainage [days]; must be set for a simple"
          "\n                                  schedule and for no schedule."
          "\n        :param phreatic_level_in_drain: phreatic level in the drains [m]; must be set for a simple"
          "\n                                        schedule and for no schedule."
          "\n        :param schedule: the drainage schedule: None (no schedule), a DrainageSimpleMode (simple"
          "\n                         schedule), or a list of (time [days], underpressure [kPa], water head [m])"
          "\n                         entries (detailed schedule); for SAND_WALL drains the third value of an"
          "\n                         entry is the tube pressure [kPa]."
          "\n"
          "\n        :raises ModelError: when a value that the drain type or schedule requires is missing, or a"
          "\n                            value is out of range."
          "\n        ");
    // With no setter the property is read-only, so the position cannot be replaced through this
    // name after the constructor has checked it.
    c.property("position_drain", stored<"_position_drain">, nullptr, {.returns = "Optional[float]"});
    c.def("_serialize", "self -> Dict[str, Any]", serialize);
    c.create();
}

}  // namespace korvel::external::sagmere
