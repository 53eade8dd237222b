// cpp/external/trevia/object/loads.cpp — the loads: free point, line and surface loads, loads and
// moments on beams, on planes and on plane edges, node loads and thermal loads.
#include "object.h"

namespace korvel::trevia {

namespace free_load {

/// FreeLoad.__init__(self, object_id, name, load_case, direction, select, validity, load_type, c_sys)
py::object init(const Args& a) {
    // Argument indexes count self as 0, so object_id is 1 and name is 2. The base initialiser is
    // given 2 as its last index, and the class's own values start at 3 with load_case.
    init_base(a, 2);
    store(a, 3, {"_load_case"_py, "direction"_py});
    // Each store gives the index of its first argument and counts up from there: 6 puts validity
    // in _validity, and 7 puts load_type in _load_type. The groups need not follow the signature,
    // as index 5 (select) comes after them here. The index alone ties a value to its attribute, so
    // a parameter added in the middle of the signature shifts every later index.
    store(a, 6, {"_validity"_py, "_load_type"_py});
    store(a, 5, {"_select"_py});
    store(a, 8, {"_c_sys"_py});
    return {};
}

}  // namespace free_load

namespace free_line_load {

// Shares the work with FreeLoad: eight values go up through super, while the points, magnitudes,
// distribution and location, which the base has no parameters for, are stored here. The indexes
// below refer to this signature and not to the base's: 4 is point_1 here but direction in
// FreeLoad.
py::object init(const Args& a) {
    // The number of bindings has to equal the count given to unpack, self included. The names
    // follow the order of the signature string in declare_loads, so a change to one needs the same
    // change in the other and in the store indexes.
    auto [self, object_id, name, load_case, point_1, point_2, direction, magnitude_1, magnitude_2, distribution,
          validity, load_type, select, system, location] = a.unpack<15>();
    // The base expects select, validity, load_type, whereas this signature has validity,
    // load_type, select, so the values are reordered by hand. FreeLoad stores by position without
    // looking at the values, so a swap here would raise nothing there and would leave one enum's
    // member under another's attribute.
    rt::super(a).attr("__init__"_py)(object_id, name, load_case, direction, select, validity, load_type, system);
    store(a, 4, {"point_1"_py, "point_2"_py});
    store(a, 7, {"magnitude_1"_py, "magnitude_2"_py});
    store(a, 9, {"_distribution"_py});
    // Indexes 10 to 13 (validity, load_type, select, system) were already handed to the base,
    // which is why the stores jump from 9 to 14.
    store(a, 14, {"_location"_py});
    return {};
}

}  // namespace free_line_load

namespace free_point_load {

// Takes the same route as the free line load: shared values go through FreeLoad's initialiser, and
// just the magnitude (index 5) and the position (index 6) are stored here. There is no location
// for a point load.
py::object init(const Args& a) {
    auto [self, object_id, name, load_case, direction, magnitude, position, load_type, validity, select, system] =
        a.unpack<11>();
    // load_type stands before validity in this signature, the reverse of the free line load, but
    // the base still takes validity first. Copying the call is fine; copying the order of the
    // bindings is not.
    rt::super(a).attr("__init__"_py)(object_id, name, load_case, direction, select, validity, load_type, system);
    store(a, 5, {"magnitude"_py, "position"_py});
    return {};
}

}  // namespace free_point_load

namespace free_surface_load {

// Builds the load in three stages: the polygon is checked, the base and the own attributes are
// filled, and then the q values are checked against the distribution. The last stage comes late
// because it reads the distribution back through the property, which needs the stored attribute.
py::object init(const Args& a) {
    auto [self, object_id, name, load_case, direction, q1, q2, q3, points, distribution, load_type, validity, system,
          location, selection] = a.unpack<15>();
    // Checked before anything is stored.
    if (!rt::truthy(points) || py::len(points) < 3) rt::raise(PyExc_ValueError, "Polygon must have at least 3 points");
    // The caller never passes a selection mode; it follows from the list of planes. A list with
    // one plane gives SELECT, while None and an empty list both give AUTO. The serialised record
    // relies on the same truth test, so the two have to stay in step.
    py::object select = member(self, "Select"_py, rt::truthy(selection) ? "SELECT"_py : "AUTO"_py);
    rt::super(a).attr("__init__"_py)(object_id, name, load_case, direction, select, validity, load_type, system);
    // Indexes 5 to 9 run from q1 to distribution; 10 to 12 went to the base, and 13 and 14 follow.
    // _distribution must be set before the checks below, because they read it through the
    // distribution property.
    store(a, 5, {"q1"_py, "_q2"_py, "_q3"_py, "_points"_py, "_distribution"_py});
    store(a, 13, {"_location"_py, "_selection"_py});
    // An unset distribution counts as POINTS, yet the message names the argument as given.
    py::object effective = a.attr("distribution"_py);
    // The members are compared with the enum nested in this class, not with the UNIFORM and
    // TRAPEZOIDAL pair of the free line load.
    py::object kinds = a.attr("Distribution"_py);
    bool points_kind = rt::eq(effective, kinds.attr("POINTS"_py));
    // UNIFORM needs nothing beyond q1, DIR_X and DIR_Y also need q2, and POINTS needs q2 and q3.
    // The test is for None, so a q2 of 0.0 counts as defined. When both values are missing under
    // POINTS, this check fires first and the message speaks of q2.
    if (q2.is_none() &&
        (rt::eq(effective, kinds.attr("DIR_X"_py)) || rt::eq(effective, kinds.attr("DIR_Y"_py)) || points_kind))
        rt::raise(PyExc_ValueError, rt::cat("q2 should be defined with distribution = ", distribution, "."));
    // Example: q1 = 1.0, q2 = 2.0, q3 = None and distribution = None. The property yields POINTS,
    // q2 passes, and this raises "q3 should be defined with distribution = None."
    if (q3.is_none() && points_kind)
        rt::raise(PyExc_ValueError, rt::cat("q3 should be defined with distribution = ", distribution, "."));
    return {};
}

/// The record body. No "select" entry: the presence of "selection" tells the mode.
rt::Body serialize_properties() {
    // The fields are split into two records so that distribution, which needs its own rule, can be
    // written between them and the keys keep their order. q2 and q3 are left out when None, but a
    // value of 0.0 is still written.
    Record head({{"load_case", "_load_case", Enc::id},
                 {"direction", "direction", Enc::value},
                 {"q1", "q1"},
                 {"points", "_points"},
                 {"q2", "_q2", Enc::raw, When::not_none},
                 {"q3", "_q3", Enc::raw, When::not_none},
                 {"load_type", "_load_type", Enc::value, When::not_none}});
    // selection uses a truth test where its neighbours test for None: an empty list is dropped
    // just like None, which matches the AUTO mode that init chose for both.
    Record tail({{"validity", "_validity", Enc::value, When::not_none},
                 {"selection", "_selection", Enc::ids, When::truthy},
                 {"c_sys", "_c_sys", Enc::value, When::not_none},
                 {"location", "_location", Enc::value, When::not_none}});
    // Both records are captured by copy, because the returned body is called long after this
    // function's locals are gone.
    return [head, tail](const Args& a) -> py::object {
        py::dict out;
        head.write(a, out);
        // Written from the property (POINTS stands in for a false value), but only when one was given.
        if (!a.attr("_distribution"_py).is_none()) out["distribution"_py] = a.attr("distribution"_py).attr("value"_py);
        tail.write(a, out);
        return out;
    };
}

}  // namespace free_surface_load

namespace line_moment_on_beam {

// Positions are checked before any of the class's own attributes is set, then all nine values are
// stored in one run. Nothing is derived: options left out stay None on the object and are skipped
// by the record.
py::object init(const Args& a) {
    auto [self, object_id, name, beam, load_case, m1, m2, direction, c_def, position_x1, position_x2, origin] =
        a.unpack<12>();
    init_base(a, 2);
    check_positions(self, c_def, position_x1, position_x2);
    // Nine names cover indexes 3 to 11, from beam to origin, in signature order. m1 and m2 are
    // stored under plain names, the rest with an underscore, and the record in declare_loads looks
    // them up under exactly these names.
    store(a, 3,
          {"_beam"_py, "_load_case"_py, "m1"_py, "m2"_py, "_direction"_py, "_c_def"_py, "_position_x1"_py,
           "_position_x2"_py, "_origin"_py});
    return {};
}

}  // namespace line_moment_on_beam

namespace line_moment_on_plane {

// Mirrors the beam version with an edge in place of the beam. The edge check comes first, so when
// both the edge and the positions are bad, the error concerns the edge.
py::object init(const Args& a) {
    auto [self, object_id, name, edge, load_case, m1, m2, direction, c_def, position_x1, position_x2, origin] =
        a.unpack<12>();
    init_base(a, 2);
    // Called for whatever edge was passed, a (plane, number) tuple or an internal edge. The line
    // force on a surface makes this call conditional instead.
    check_edge(edge);
    check_positions(self, c_def, position_x1, position_x2);
    store(a, 3,
          {"_edge"_py, "_load_case"_py, "m1"_py, "m2"_py, "_direction"_py, "_c_def"_py, "_position_x1"_py,
           "_position_x2"_py, "_origin"_py});
    return {};
}

}  // namespace line_moment_on_plane

namespace line_force_surface {

// Checks the edge, the positions and the pairing of c_sys with location before it stores its own
// attributes. The checks work on the arguments as passed, so the fallbacks of the c_sys, location
// and c_def properties play no part in them.
py::object init(const Args& a) {
    auto [self, object_id, name, edge, load_case, p1, p2, direction, location, c_sys, c_def, position_x1, position_x2,
          origin] = a.unpack<14>();
    init_base(a, 2);
    // A plane without corner nodes (a circular plane) takes any edge number.
    if (PyTuple_Check(edge.ptr()) && rt::truthy(rt::getitem(edge, py::int_(0)).attr("_corner_nodes"_py)))
        check_edge(edge);
    check_positions(self, c_def, position_x1, position_x2);
    // Applies when LOCAL is passed explicitly, and then the location has to be passed as LENGTH as
    // well. LOCAL with PROJECTION raises, and so does LOCAL with the location left at None,
    // although the location property would read that as LENGTH. GLOBAL accepts either location,
    // and a c_sys of None does not enter this branch.
    if (rt::eq(c_sys, member(self, "CSys"_py, "LOCAL"_py))) {
        py::object length = member(self, "Location"_py, "LENGTH"_py);
        if (rt::ne(location, length))
            rt::raise(PyExc_ValueError, rt::cat("location must be ", length, " with c_sys = ", c_sys, "."));
    }
    // The calls below jump about in the signature: direction is 7, p1 and p2 are 5 and 6, c_sys is
    // 9 and location is 8. Together they cover 3 to 13 without a gap or an overlap, which is the
    // thing to recheck after changing the signature.
    store(a, 3, {"_edge"_py, "_load_case"_py});
    store(a, 7, {"direction"_py});
    store(a, 5, {"p1"_py, "p2"_py});
    store(a, 9, {"_c_sys"_py});
    store(a, 8, {"_location"_py});
    store(a, 10, {"_c_def"_py, "_position_x1"_py, "_position_x2"_py, "_origin"_py});
    return {};
}

/// The `distribution` getter: `uniform` while `p2` is None, else `trapezoidal`.
rt::Body distribution(py::object uniform, py::object trapezoidal) {
    // The enum members are held by the closure, so the getter needs no lookup on the class. p2 is
    // read at each access and compared with None: p2 = 0.0 gives trapezoidal, a load falling to
    // zero, and not uniform.
    return [uniform, trapezoidal](const Args& a) -> py::object {
        return a.attr("p2"_py).is_none() ? uniform : trapezoidal;
    };
}

}  // namespace line_force_surface

namespace thermal_load {

/// ThermalLoad.__init__(self, object_id, name, load_case, beam, distribution, delta, left_delta,
/// right_delta, top_delta, bottom_delta, position_start, position_end, c_def, origin)
py::object init(const Args& a) {
    // Stores everything as given: no value is compared with the distribution, and no position is
    // checked here, unlike in the moment loads on beams and planes.
    init_base(a, 2);
    store(a, 3,
          {"_load_case"_py, "_beam"_py, "distribution"_py, "delta"_py, "left_delta"_py, "right_delta"_py,
           "top_delta"_py, "bottom_delta"_py});
    // c_def is index 13 and comes before the positions at 11 and 12, so these three calls cannot
    // be merged into one run without changing the order of assignment.
    store(a, 13, {"c_def"_py});
    store(a, 11, {"position_start"_py, "position_end"_py});
    store(a, 14, {"origin"_py});
    return {};
}

}  // namespace thermal_load

namespace thermal_surface_load {

// Has no distribution argument; whether the difference is constant or linear follows from which of
// the three values are set.
py::object init(const Args& a) {
    auto [self, object_id, name, load_case, plane, delta, top_delta, bottom_delta] = a.unpack<8>();
    init_base(a, 2);
    // Indexes 3 to 7. The check that follows tests for None, so delta = 0.0 passes without any
    // face values, while delta = None with top_delta = 5.0 and no bottom_delta raises. Passing
    // delta together with face values is accepted, and all three are kept.
    store(a, 3, {"_load_case"_py, "_plane"_py, "delta"_py, "top_delta"_py, "bottom_delta"_py});
    // Checked after storing: without a constant difference, both face differences make a linear one.
    if (delta.is_none() && (top_delta.is_none() || bottom_delta.is_none()))
        rt::raise(PyExc_ValueError, "top_delta and bottom_delta must be defined if delta = None");
    return {};
}

}  // namespace thermal_surface_load

// Declares the Python classes one after another, each in the same steps: open the class, add its
// nested enums, add the initialiser, properties and serialiser, then call create. FreeLoad is
// finished before the three classes that name it as their base and use its enums in their
// signatures. Attribute names are the link between the parts: what an initialiser stores is what
// the properties and records read.
void declare_loads(rt::Module& m) {
    auto free = m.class_("FreeLoad(TreviaObject)", " Abstract base class of all free loads. ");
    // The numbers matter as much as the names. Records write enum fields with Enc::value, and
    // several signatures build their defaults from a number, so renumbering a member changes both.
    nested_enum(free, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(free, "Select", {{"AUTO", 0}, {"SELECT", 1}});
    nested_enum(free, "Type", {{"FORCE", 0}});
    nested_enum(free, "Validity",
                {{"ALL", 0},
                 {"NEG_Z", 1},
                 {"POS_Z", 2},
                 {"FROM_TO", 3},
                 {"ZERO_Z", 4},
                 {"NEG_Z_INCL_ZERO", 5},
                 {"POS_Z_INCL_ZERO", 6}});
    // Differs from the CSys enums of the beam and plane loads, which have GLOBAL and LOCAL. Value
    // 1 is MEMBER_LCS here and LOCAL there, so members are not interchangeable between the
    // classes.
    nested_enum(free, "CSys", {{"GLOBAL", 0}, {"MEMBER_LCS", 1}, {"LOAD_LCS", 2}});
    nested_enum(free, "Location", {{"LENGTH", 0}, {"PROJECTION", 1}});
    // Marked abstract, so FreeLoad cannot be instantiated by itself; the three subclasses override
    // this initialiser and reach it through super.
    free.def("__init__",
             "self, object_id: int, name: str, load_case: LoadCase, direction: Direction, select: Select, "
             "validity: Validity = None, load_type: Type = None, c_sys: CSys = None",
             free_load::init,
             {.doc = "\n"
                     "        Do not use this __init__ directly, but create the object by "
                     ":meth:`~.trevia.Model.create_free_point_load`,\n"
                     "         :meth:`~.trevia.Model.create_free_line_load` or "
                     ":meth:`~.trevia.Model.create_free_surface_load`\n"
                     "        ",
              .decorators = rt::Decorator::abstract});
    // Declared once on the base and inherited by the free line, point and surface loads. The
    // attribute behind it is set by FreeLoad's initialiser, so a subclass that skipped the super
    // call would have no load case to return.
    free.property("load_case", rt::stored<"_load_case">, nullptr, {.returns = "LoadCase"});
    free.create();

    auto free_line = m.class_("FreeLineLoad(FreeLoad)");
    nested_enum(free_line, "Distribution", {{"UNIFORM", 0}, {"TRAPEZOIDAL", 1}});
    // Defaults are given by number: Validity(0) is ALL, Type(0) is FORCE, Select(0) is AUTO,
    // CSys(0) is GLOBAL and Location(0) is LENGTH. The distribution defaults to TRAPEZOIDAL, so
    // passing two equal magnitudes does not turn it into UNIFORM.
    free_line.def("__init__",
                  "self, object_id: int, name: str, load_case: LoadCase, point_1: Tuple[float, float], "
                  "point_2: Tuple[float, float], direction: FreeLoad.Direction, magnitude_1: float, "
                  "magnitude_2: float, distribution: Distribution = Distribution.TRAPEZOIDAL, "
                  "validity: FreeLoad.Validity = FreeLoad.Validity(0), load_type: FreeLoad.Type = FreeLoad.Type(0), "
                  "select: FreeLoad.Select = FreeLoad.Select(0), system: FreeLoad.CSys = FreeLoad.CSys(0), "
                  "location: FreeLoad.Location = FreeLoad.Location(0)",
                  free_line_load::init, TREVIA_FACTORY_DOC("create_free_line_load"));
    // select, location and distribution carry no condition, while load_type, validity and c_sys
    // are dropped when None. With the default arguments none of them is None, so all the keys are
    // written.
    free_line.def("_serialize_properties", "self -> dict",
                  record({{"point_1", "point_1"},
                          {"point_2", "point_2"},
                          {"load_case", "_load_case", Enc::id},
                          {"direction", "direction", Enc::value},
                          {"distribution", "_distribution", Enc::value},
                          {"magnitude_1", "magnitude_1"},
                          {"magnitude_2", "magnitude_2"},
                          {"select", "_select", Enc::value},
                          {"location", "_location", Enc::value},
                          {"load_type", "_load_type", Enc::value, When::not_none},
                          {"validity", "_validity", Enc::value, When::not_none},
                          {"c_sys", "_c_sys", Enc::value, When::not_none}}));
    free_line.create();

    auto free_point = m.class_("FreePointLoad(FreeLoad)");
    // The defaults match those of the free line load (ALL, FORCE, AUTO, GLOBAL), but load_type and
    // validity have changed places, which matters to callers that pass them by position.
    free_point.def("__init__",
                   "self, object_id: int, name: str, load_case: LoadCase, direction: FreeLoad.Direction, "
                   "magnitude: float, position: Tuple[float, float], load_type: FreeLoad.Type = FreeLoad.Type(0), "
                   "validity: FreeLoad.Validity = FreeLoad.Validity(0), select: FreeLoad.Select = FreeLoad.Select(0), "
                   "system: FreeLoad.CSys = FreeLoad.CSys(0)",
                   free_point_load::init, TREVIA_FACTORY_DOC("create_free_point_load"));
    // The load case is written as an id and not as an object. Unlike the free line load there is
    // neither a distribution nor a location entry.
    free_point.def("_serialize_properties", "self -> dict",
                   record({{"load_case", "_load_case", Enc::id},
                           {"direction", "direction", Enc::value},
                           {"select", "_select", Enc::value},
                           {"magnitude", "magnitude"},
                           {"position", "position"},
                           {"load_type", "_load_type", Enc::value, When::not_none},
                           {"validity", "_validity", Enc::value, When::not_none},
                           {"c_sys", "_c_sys", Enc::value, When::not_none}}));
    free_point.create();

    auto free_surface = m.class_("FreeSurfaceLoad(FreeLoad)");
    // The enum class is kept because its POINTS member is needed further down as the fallback of
    // the distribution property.
    py::object surface_distribution =
        nested_enum(free_surface, "Distribution", {{"UNIFORM", 0}, {"DIR_X", 1}, {"DIR_Y", 2}, {"POINTS", 3}});
    // points has a default of None just to let q2 and q3 before it be optional: the initialiser
    // rejects None, so a caller has to pass a polygon. The other options default to None and not
    // to a first member, which keeps them out of the record unless they are set.
    free_surface.def("__init__",
                     "self, object_id: int, name: str, load_case: LoadCase, direction: FreeLoad.Direction, q1: float, "
                     "q2: float = None, q3: float = None, points: List[Tuple[float, float]] = None, "
                     "distribution: Distribution = None, load_type: FreeLoad.Type = None, "
                     "validity: FreeLoad.Validity = None, system: FreeLoad.CSys = None, "
                     "location: FreeLoad.Location = None, selection: List[Plane] = None",
                     free_surface_load::init, TREVIA_FACTORY_DOC("create_free_surface_load"));
    // q2 and q3 are exposed as stored, so None is visible here when the distribution did not need
    // them.
    free_surface.property("q2", rt::stored<"_q2">, nullptr, {.returns = "Optional[float]"});
    free_surface.property("q3", rt::stored<"_q3">, nullptr, {.returns = "Optional[float]"});
    free_surface.property("points", list_or_empty("_points"), nullptr,
                          {.returns = "Optional[List[Tuple[float, float]]]"});
    // The initialiser and the serialiser both read this property, so a change of the fallback
    // would alter which q values are demanded as well as what callers see.
    free_surface.property("distribution", or_getter("_distribution", surface_distribution.attr("POINTS")), nullptr,
                          {.returns = "'FreeSurfaceLoad.Distribution'"});
    free_surface.property("selection", list_or_empty("_selection"), nullptr, {.returns = "Optional[List[Plane]]"});
    free_surface.def("_serialize_properties", "self -> dict", free_surface_load::serialize_properties());
    free_surface.create();

    auto line = m.class_("LineLoad(TreviaObject)");
    nested_enum(line, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(line, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(line, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(line, "Distribution", {{"UNIFORM", 0}, {"TRAPEZOIDAL", 1}});
    nested_enum(line, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    nested_enum(line, "Type", {{"FORCE", 0}, {"SELF_WEIGHT", 1}});
    // Uses the generic initialiser: the first two arguments go to the base and the names listed
    // here take the following ones in order. The list has to match the signature from load_case
    // on, all fourteen entries; swapping two names would swap their values without an error from
    // this list.
    line.def("__init__",
             "self, object_id: int, name: str, load_case: LoadCase, beam: Beam, load_type: Type, "
             "distribution: Distribution, load_start: float, load_end: float, direction: Direction, c_sys: CSys, "
             "position_start: float, position_end: float, c_def: CDef, origin: Origin, ey: float, ez: float",
             init(2, {"_load_case", "_beam", "load_type", "distribution", "load_start", "load_end", "direction",
                      "c_sys", "position_start", "position_end", "c_def", "origin", "ey", "ez"}),
             TREVIA_FACTORY_DOC("create_line_load"));
    line.property("beam", rt::stored<"_beam">, nullptr, {.returns = "Beam"});
    line.property("load_case", rt::stored<"_load_case">, nullptr, {.returns = "LoadCase"});
    // No entry has a condition, which fits a signature without defaults: each option has to be
    // supplied by the caller. The order of the keys differs from the signature, which does no harm
    // because fields are found by attribute name.
    line.def("_serialize_properties", "self -> dict",
             record({{"beam", "_beam", Enc::id},
                     {"load_type", "load_type", Enc::value},
                     {"load_case", "_load_case", Enc::id},
                     {"direction", "direction", Enc::value},
                     {"distribution", "distribution", Enc::value},
                     {"load_start", "load_start"},
                     {"load_end", "load_end"},
                     {"c_sys", "c_sys", Enc::value},
                     {"position_start", "position_start"},
                     {"position_end", "position_end"},
                     {"c_def", "c_def", Enc::value},
                     {"origin", "origin", Enc::value},
                     {"ey", "ey"},
                     {"ez", "ez"}}));
    line.create();

    auto moment_beam = m.class_("LineMomentOnBeam(TreviaObject)");
    nested_enum(moment_beam, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(moment_beam, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(moment_beam, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    // Everything from m2 on is optional. The defaults are None and not enum members, so the object
    // can tell an unset option from one that was set to the same value as the fallback.
    moment_beam.def("__init__",
                    "self, object_id: int, name: str, beam: Beam, load_case: LoadCase, m1: float, m2: float = None, "
                    "direction: Direction = None, c_def: CDef = None, position_x1: float = None, "
                    "position_x2: float = None, origin: Origin = None",
                    line_moment_on_beam::init, TREVIA_FACTORY_DOC_STOP("create_line_moment_on_beam"));
    // A load created with just m1 writes three keys: beam, load_case and m1. Setting m2 = 0.0 adds
    // a fourth, since the condition looks for None and not for zero.
    moment_beam.def("_serialize_properties", "self -> dict",
                    record({{"beam", "_beam", Enc::id},
                            {"load_case", "_load_case", Enc::id},
                            {"m1", "m1"},
                            {"m2", "m2", Enc::raw, When::not_none},
                            {"direction", "_direction", Enc::value, When::not_none},
                            {"c_def", "_c_def", Enc::value, When::not_none},
                            {"position_x1", "_position_x1", Enc::raw, When::not_none},
                            {"position_x2", "_position_x2", Enc::raw, When::not_none},
                            {"origin", "_origin", Enc::value, When::not_none}}));
    moment_beam.create();

    auto moment_plane = m.class_("LineMomentOnPlane(TreviaObject)");
    nested_enum(moment_plane, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the plane edge"));
    nested_enum(moment_plane, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(moment_plane, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the plane edge"));
    // The edge is either a pair of a plane and an edge number or an InternalEdge object. Both
    // forms are stored unchanged in _edge.
    moment_plane.def("__init__",
                     "self, object_id: int, name: str, edge: Union[Tuple[Plane, int], 'InternalEdge'], "
                     "load_case: LoadCase, m1: float, m2: float = None, direction: Direction = None, "
                     "c_def: CDef = None, position_x1: float = None, position_x2: float = None, origin: Origin = None",
                     line_moment_on_plane::init, TREVIA_FACTORY_DOC_STOP("create_line_moment_on_plane"));
    // The object has no plane attribute of its own; the plane is obtained from the stored edge by
    // a getter shared with LineForceSurface.
    moment_plane.property("plane", edge_plane_getter, nullptr, {.returns = "Plane"});
    // The edge has its own encoding, Enc::edge, because a pair or an internal edge cannot be
    // written as the single id that a beam gets.
    moment_plane.def("_serialize_properties", "self -> dict",
                     record({{"edge", "_edge", Enc::edge},
                             {"load_case", "_load_case", Enc::id},
                             {"m1", "m1"},
                             {"m2", "m2", Enc::raw, When::not_none},
                             {"direction", "_direction", Enc::value, When::not_none},
                             {"c_def", "_c_def", Enc::value, When::not_none},
                             {"position_x1", "_position_x1", Enc::raw, When::not_none},
                             {"position_x2", "_position_x2", Enc::raw, When::not_none},
                             {"origin", "_origin", Enc::value, When::not_none}}));
    moment_plane.create();

    auto force_surface = m.class_("LineForceSurface(TreviaObject)");
    // This enum and the three others kept in variables supply the members that the properties
    // below return for unset options. Direction is not kept, since direction is stored as a plain
    // attribute and has no fallback.
    py::object force_c_sys = nested_enum(force_surface, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(force_surface, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    py::object force_distribution = nested_enum(force_surface, "Distribution", {{"UNIFORM", 0}, {"TRAPEZOIDAL", 1}});
    py::object force_location = nested_enum(force_surface, "Location", {{"LENGTH", 0}, {"PROJECTION", 1}});
    py::object force_c_def =
        nested_enum(force_surface, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the plane edge"));
    py::object force_origin =
        nested_enum(force_surface, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the plane edge"));
    // direction comes before location and c_sys here, and the initialiser's store indexes depend
    // on that order. p2 = None is meaningful: it is how a caller asks for a uniform load.
    force_surface.def("__init__",
                      "self, object_id: int, name: str, edge: Union[Tuple['Plane', int], 'InternalEdge'], "
                      "load_case: LoadCase, p1: float, p2: float = None, direction: Direction = None, "
                      "location: Location = None, c_sys: CSys = None, c_def: CDef = None, "
                      "position_x1: float = None, position_x2: float = None, origin: Origin = None",
                      line_force_surface::init, TREVIA_FACTORY_DOC("create_line_load_on_plane"));
    // Unset options read as the values the structural program takes for them.
    force_surface.property("plane", edge_plane_getter, nullptr, {.returns = "Plane"});
    force_surface.property("load_case", rt::stored<"_load_case">, nullptr, {.returns = "LoadCase"});
    // Reading c_sys on a load created without one gives LOCAL while _c_sys stays None. Code that
    // needs to know whether the option was set has to look at the stored attribute.
    force_surface.property("c_sys", or_getter("_c_sys", force_c_sys.attr("LOCAL")), nullptr,
                           {.returns = "'LineForceSurface.CSys'"});
    force_surface.property("location", or_getter("_location", force_location.attr("LENGTH")), nullptr,
                           {.returns = "'LineForceSurface.Location'"});
    // There is no stored distribution and no distribution key in the record; the reader of the
    // record has to infer it from the presence of p2, as this getter does.
    force_surface.property(
        "distribution",
        line_force_surface::distribution(force_distribution.attr("UNIFORM"), force_distribution.attr("TRAPEZOIDAL")),
        nullptr, {.returns = "'LineForceSurface.Distribution'"});
    force_surface.property("c_def", or_getter("_c_def", force_c_def.attr("RELATIVE")), nullptr,
                           {.returns = "'LineForceSurface.CDef'"});
    force_surface.property("position_x1", rt::stored<"_position_x1">, nullptr, {.returns = "Optional[float]"});
    force_surface.property("position_x2", rt::stored<"_position_x2">, nullptr, {.returns = "Optional[float]"});
    force_surface.property("origin", or_getter("_origin", force_origin.attr("FROM_START")), nullptr,
                           {.returns = "'LineForceSurface.Origin'"});
    // The stored options are written, not the values the properties fall back to.
    force_surface.def("_serialize_properties", "self -> dict",
                      record({{"edge", "_edge", Enc::edge},
                              {"load_case", "_load_case", Enc::id},
                              {"p1", "p1"},
                              {"p2", "p2", Enc::raw, When::not_none},
                              {"direction", "direction", Enc::value, When::not_none},
                              {"c_sys", "_c_sys", Enc::value, When::not_none},
                              {"location", "_location", Enc::value, When::not_none},
                              {"c_def", "_c_def", Enc::value, When::not_none},
                              {"position_x1", "_position_x1", Enc::raw, When::not_none},
                              {"position_x2", "_position_x2", Enc::raw, When::not_none},
                              {"origin", "_origin", Enc::value, When::not_none}}));
    force_surface.create();

    auto point_node = m.class_("PointLoadNode(TreviaObject)");
    nested_enum(point_node, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(point_node, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    // Needs no checks, so the generic initialiser is enough. node and load_case go under
    // underscored names and get properties; load, direction, c_sys and angle are plain attributes.
    point_node.def("__init__",
                   "self, object_id: int, name: str, node: Node, load_case: LoadCase, load: float, "
                   "direction: Direction = None, c_sys: CSys = None, angle: Tuple[float, float, float] = None",
                   init(2, {"_node", "_load_case", "load", "direction", "c_sys", "angle"}),
                   TREVIA_FACTORY_DOC("create_point_load_node"));
    point_node.property("node", rt::stored<"_node">, nullptr, {.returns = "Node"});
    point_node.property("load_case", rt::stored<"_load_case">, nullptr, {.returns = "LoadCase"});
    // direction, c_sys and angle are left out when None. An angle of (0.0, 0.0, 0.0) is not None
    // and is written.
    point_node.def("_serialize_properties", "self -> dict",
                   record({{"node", "_node", Enc::id},
                           {"load_case", "_load_case", Enc::id},
                           {"load", "load"},
                           {"direction", "direction", Enc::value, When::not_none},
                           {"c_sys", "c_sys", Enc::value, When::not_none},
                           {"angle", "angle", Enc::raw, When::not_none}}));
    point_node.create();

    auto point = m.class_("PointLoad(TreviaObject)");
    nested_enum(point, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(point, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(point, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(point, "Distribution", {{"UNIFORM", 0}, {"TRAPEZOIDAL", 1}});
    nested_enum(point, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    nested_enum(point, "Type", {{"FORCE", 0}});
    // angle comes after the bare star, so callers must pass it by keyword. The star takes no place
    // of its own in the list of names: angle simply follows ez as the last entry.
    point.def("__init__",
              "self, object_id: int, name: str, load_case: LoadCase, beam: Beam, direction: Direction, "
              "load_type: Type, load_value: float, c_sys: CSys = None, c_def: CDef = None, position_x: float = None, "
              "origin: Origin = None, repeat: int = None, ey: float = None, ez: float = None, *, "
              "angle: Tuple[float, float, float] = None",
              init(2, {"_load_case", "_beam", "direction", "load_type", "load_value", "c_sys", "c_def", "position_x",
                       "origin", "repeat", "ey", "ez", "angle"}),
              TREVIA_FACTORY_DOC("create_point_load"));
    point.property("beam", rt::stored<"_beam">, nullptr, {.returns = "Beam"});
    point.property("load_case", rt::stored<"_load_case">, nullptr, {.returns = "LoadCase"});
    // The entries without a condition are the arguments without a default; those that default to
    // None are skipped while unset. An option added to the signature needs an entry here too, or
    // its value stays on the object and never reaches the record.
    point.def("_serialize_properties", "self -> dict",
              record({{"beam", "_beam", Enc::id},
                      {"load_case", "_load_case", Enc::id},
                      {"direction", "direction", Enc::value},
                      {"load_type", "load_type", Enc::value},
                      {"load_value", "load_value"},
                      {"c_sys", "c_sys", Enc::value, When::not_none},
                      {"c_def", "c_def", Enc::value, When::not_none},
                      {"position_x", "position_x", Enc::raw, When::not_none},
                      {"origin", "origin", Enc::value, When::not_none},
                      {"repeat", "repeat", Enc::raw, When::not_none},
                      {"ey", "ey", Enc::raw, When::not_none},
                      {"ez", "ez", Enc::raw, When::not_none},
                      {"angle", "angle", Enc::raw, When::not_none}}));
    point.create();

    auto moment_node = m.class_("PointMomentNode(TreviaObject)");
    nested_enum(moment_node, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(moment_node, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    // Unlike PointLoadNode, direction and c_sys are required and there is no angle, which is why
    // its record has no conditions.
    moment_node.def("__init__",
                    "self, object_id: int, name: str, node: Node, load_case: LoadCase, load: float, "
                    "direction: Direction, c_sys: CSys",
                    init(2, {"_node", "_load_case", "load", "direction", "c_sys"}),
                    TREVIA_FACTORY_DOC_STOP("create_point_moment_node"));
    moment_node.property("node", rt::stored<"_node">, nullptr, {.returns = "Node"});
    moment_node.property("load_case", rt::stored<"_load_case">, nullptr, {.returns = "LoadCase"});
    moment_node.def("_serialize_properties", "self -> dict",
                    record({{"node", "_node", Enc::id},
                            {"load_case", "_load_case", Enc::id},
                            {"load", "load"},
                            {"direction", "direction", Enc::value},
                            {"c_sys", "c_sys", Enc::value}}));
    moment_node.create();

    auto surface = m.class_("SurfaceLoad(TreviaObject)");
    nested_enum(surface, "Direction", {{"X", 0}, {"Y", 1}, {"Z", 2}});
    nested_enum(surface, "Type", {{"FORCE", 0}, {"SELF_WEIGHT", 1}});
    nested_enum(surface, "CSys", {{"GLOBAL", 0}, {"LOCAL", 1}});
    nested_enum(surface, "Location", {{"LENGTH", 0}, {"PROJECTION", 1}});
    // All values are required. Unlike LineForceSurface, no rule ties c_sys to location at this
    // point: LOCAL with PROJECTION is stored as given.
    surface.def("__init__",
                "self, object_id: int, name: str, load_case: LoadCase, plane: Plane, direction: Direction, "
                "load_type: Type, load_value: float, c_sys: CSys, location: Location",
                init(2, {"_load_case", "_plane", "direction", "load_type", "load_value", "c_sys", "location"}),
                TREVIA_FACTORY_DOC("create_surface_load"));
    surface.property("plane", rt::stored<"_plane">, nullptr, {.returns = "Plane"});
    surface.property("load_case", rt::stored<"_load_case">, nullptr, {.returns = "LoadCase"});
    // plane and load_case are written as ids, and the three enum options as their values.
    // load_value goes out without an encoding of its own.
    surface.def("_serialize_properties", "self -> dict",
                record({{"plane", "_plane", Enc::id},
                        {"load_case", "_load_case", Enc::id},
                        {"direction", "direction", Enc::value},
                        {"load_type", "load_type", Enc::value},
                        {"load_value", "load_value"},
                        {"c_sys", "c_sys", Enc::value},
                        {"location", "location", Enc::value}}));
    surface.create();

    auto thermal = m.class_("ThermalLoad(TreviaObject)");
    nested_enum(thermal, "Distribution", {{"CONSTANT", 0}, {"LINEAR", 1}});
    nested_enum(thermal, "CDef", {{"ABSOLUTE", 0}, {"RELATIVE", 1}}, TREVIA_CDEF_DOC("the beam"));
    nested_enum(thermal, "Origin", {{"FROM_START", 0}, {"FROM_END", 1}}, TREVIA_ORIGIN_DOC("the beam"));
    // All arguments are required, even the differences that the chosen distribution may not use,
    // so a caller has to pass something for each of them.
    thermal.def("__init__",
                "self, object_id: int, name: str, load_case: LoadCase, beam: Beam, distribution: Distribution, "
                "delta: float, left_delta: float, right_delta: float, top_delta: float, bottom_delta: float, "
                "position_start: float, position_end: float, c_def: CDef, origin: Origin",
                thermal_load::init, TREVIA_FACTORY_DOC("create_thermal_load"));
    thermal.property("beam", rt::stored<"_beam">, nullptr, {.returns = "Beam"});
    thermal.property("load_case", rt::stored<"_load_case">, nullptr, {.returns = "LoadCase"});
    // The difference fields carry no condition here, in contrast to the optional values of the
    // moment loads. The keys for c_def and the positions come in another order than in the
    // signature.
    thermal.def("_serialize_properties", "self -> dict",
                record({{"beam", "_beam", Enc::id},
                        {"load_case", "_load_case", Enc::id},
                        {"distribution", "distribution", Enc::value},
                        {"delta", "delta"},
                        {"left_delta", "left_delta"},
                        {"right_delta", "right_delta"},
                        {"top_delta", "top_delta"},
                        {"bottom_delta", "bottom_delta"},
                        {"c_def", "c_def", Enc::value},
                        {"position_start", "position_start"},
                        {"position_end", "position_end"},
                        {"origin", "origin", Enc::value}}));
    thermal.create();

    auto thermal_surface = m.class_("ThermalSurfaceLoad(TreviaObject)");
    nested_enum(thermal_surface, "Distribution", {{"CONSTANT", 0}, {"LINEAR", 1}});
    // All three differences default to None, yet a call that sets none of them fails in the
    // initialiser: either delta or both face values must be given.
    thermal_surface.def("__init__",
                        "self, object_id: int, name: str, load_case: LoadCase, plane: Plane, delta: float = None, "
                        "top_delta: float = None, bottom_delta: float = None",
                        thermal_surface_load::init, TREVIA_FACTORY_DOC("create_thermal_surface_load"));
    // None of the three differences has a not_none condition, so the record does not drop the
    // unused ones the way LineForceSurface drops p2. No distribution is written either; it shows
    // in which values are set.
    thermal_surface.def("_serialize_properties", "self -> dict",
                        record({{"plane", "_plane", Enc::id},
                                {"load_case", "_load_case", Enc::id},
                                {"delta", "delta"},
                                {"top_delta", "top_delta"},
                                {"bottom_delta", "bottom_delta"}}));
    thermal_surface.create();
}

}  // namespace korvel::trevia
