// cpp/external/sagmere/model_2d.cpp — `Model2D`, the settlement model of a cross-section: points,
// pl-lines and boundaries that run from the left to the right limit and share equal curves, layers
// stacked from the bottom up, verticals and non-uniform loads, and the numbered tables of its JSON.
#include "sagmere.h"

namespace korvel::external::sagmere {

namespace model_2d {

namespace {

/// The first position of each element of a list, by equality (identity first), as list.index
/// finds it: one pass, then one lookup a reference. A missing reference raises KeyError.
py::dict first_positions(py::handle items) {
    // The key is the first of several equal elements and later ones leave its value alone: [A, B,
    // A, C] gives {A: 0, B: 1, C: 3}. Elements must be hashable.
    py::dict positions;
    Py_ssize_t i = 0;
    for (py::handle item : py::iter(items)) {
        rt::check_signals();
        // The counter advances for repeats as well. The tables written from these lists keep their
        // repeats, so skipping one here would shift every later number.
        py::int_ position(i++);
        // PyDict_SetDefault inserts only when the key is absent. It returns a borrowed reference,
        // so there is nothing to release; null means that a Python error, for example for an
        // unhashable element, is already set.
        if (!PyDict_SetDefault(positions.ptr(), item.ptr(), position.ptr())) throw py::error_already_set();
    }
    return positions;
}

/// The boundary through `points`, built but not stored (the ascending check as ModelError).
py::object build_boundary(const Args& a, py::handle points) {
    // The curves are made outside the try block, so an AssertionError raised while making them
    // passes through as it is. Only one from the _Boundary constructor becomes the ModelError
    // about ascending points.
    py::object curves = rt::call_method(a.self(), "_create_curves"_py)(points);
    try {
        return a.global("_Boundary"_py)(curves);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AssertionError)) throw;
    }
    // This is reached only after the constructor's AssertionError was caught. The function has no
    // return here, so model_error must throw.
    model_error(a, "Points of the boundary must be ascending in X-direction"_py);
}

/// The stored boundary equal to `boundary`, or an empty object.
py::object stored_equal(py::handle list, py::handle boundary) {
    // A linear search by Python equality, in list order. The match comes back as an owned
    // reference, and the empty object for "none" tests as false, which is how the callers choose
    // between stored and new.
    for (py::handle item : py::iter(list)) {
        rt::check_signals();
        if (rt::eq(item, boundary)) return py::reinterpret_borrow<py::object>(item);
    }
    return {};
}

/// Appends a new boundary and keeps the list sorted by the area above y = 0 (a stable sort).
void store_boundary(const Args& a, py::handle boundary) {
    // Sorting can shift the positions of boundaries already stored. Layers therefore hold the
    // boundary objects, and positions are worked out only in serialize_layers. With stored areas
    // 0, 437.5 and 1000, a new boundary of 562.5 takes position 2 and moves the last one to 3.
    py::object boundaries = a.attr("_boundaries"_py);
    boundaries.attr("append"_py)(boundary);
    // The sort key is the result of calling area_above_horizontal() on each boundary. At equal
    // areas the new boundary ends up after the stored ones, because it was appended last;
    // create_layer counts on this when it predicts the lowest boundary.
    py::object key = rt::import("operator").attr("methodcaller"_py)("area_above_horizontal"_py);
    rt::call_method(boundaries, "sort"_py)(rt::kw<"key">(key));
}

/// The highest y of a boundary's points.
py::object highest_y(py::handle boundary) {
    // Starts empty instead of at 0, so a boundary that lies wholly below y = 0 still gives its own
    // highest value. Without points the result is an empty object.
    py::object highest;
    for (py::handle point : py::iter(boundary.attr("points"_py))) {
        py::object y = point.attr("y"_py);
        if (!highest || rt::gt(y, highest)) highest = y;
    }
    return highest;
}

// The layer at a Python index: 0 is the lowest and -1 the highest, because create_layer appends
// upwards. A model without layers gives a ModelError before the index is tried.
py::object layer_at(const Args& a, py::handle index) {
    py::object layers = a.attr("_layers"_py);
    if (!rt::truthy(layers)) model_error(a, "Create at least 1 layer"_py);
    return rt::getitem(layers, index);
}

}  // namespace

/// __init__(self, calculation_model, consolidation_model, boundary_bottom, create_default_materials=True,
/// *, ...): the base, then the bottom boundary from the given (x, y) pairs.
py::object init(const Args& a) {
    // The order and the count, self included, must match the signature text registered for
    // __init__ in declare_model_2d. A parameter added in one place only would shift or break this
    // unpacking.
    auto [self, calculation_model, consolidation_model, boundary_bottom, create_default_materials, natural_strain,
          limits, water_unit_weight, verticals_discretization, verticals_z_coordinate, maintain_profile, profile_time,
          profile_unit_weight_above_phreatic_level, profile_unit_weight_below_phreatic_level,
          end_of_settlement_calculation, stress_distribution_loads, vertical_drain] = a.unpack<17>();
    // These go to the base constructor as keyword arguments, so each key must be the name of a
    // parameter there. The bottom boundary is left out because this function handles it itself.
    py::dict options = rt::record({
        {"natural_strain"_py, natural_strain},
        {"limits"_py, limits},
        {"water_unit_weight"_py, water_unit_weight},
        {"verticals_discretization"_py, verticals_discretization},
        {"verticals_z_coordinate"_py, verticals_z_coordinate},
        {"maintain_profile"_py, maintain_profile},
        {"profile_time"_py, profile_time},
        {"profile_unit_weight_above_phreatic_level"_py, profile_unit_weight_above_phreatic_level},
        {"profile_unit_weight_below_phreatic_level"_py, profile_unit_weight_below_phreatic_level},
        {"end_of_settlement_calculation"_py, end_of_settlement_calculation},
        {"stress_distribution_loads"_py, stress_distribution_loads},
        {"vertical_drain"_py, vertical_drain},
    });
    // The base runs first because _create_boundary below ends in _create_curves, which reads
    // _limits, and this function does not set _limits itself.
    rt::super(a).attr("__init__"_py)(calculation_model, consolidation_model, create_default_materials, **options);
    // The lists must exist before the first create_point and _create_boundary calls: the one
    // appends to _points, the other searches _boundaries and, through _curves, _pl_lines as well.
    self.attr("_points"_py) = py::list();
    self.attr("_pl_lines"_py) = py::list();
    self.attr("_boundaries"_py) = py::list();
    self.attr("_layers"_py) = py::list();
    // 0 stands for "no phreatic line yet". Any other value is the 1-based position of the line in
    // _pl_lines, as set by create_pl_line.
    self.attr("_phreatic_line"_py) = py::int_(0);
    py::list points;
    for (py::handle item : py::iter(boundary_bottom)) {
        auto [x, y] = rt::unpack<2>(item);
        // The points of the bottom go through create_point, so they are stored in _points and can
        // be numbered later. For [(0.0, 0.0), (100.0, 0.0)] they become points 1 and 2.
        points.append(rt::call_method(a.self(), "create_point"_py)(x, y));
    }
    // This makes the bottom the first stored boundary. create_layer takes element 0 of _boundaries
    // for the first layer and so needs at least this one.
    rt::call_method(a.self(), "_create_boundary"_py)(points);
    return {};
}

/// _curves: the curves of every boundary, then of every pl-line; shared curves once per holder.
py::object curves(const Args& a) {
    // The list is rebuilt at every access, and its order defines the curve numbers in the JSON.
    // Storing another boundary can thus renumber curves, so numbers must not be kept between
    // changes to the model.
    py::list out;
    for (py::handle name : {"_boundaries"_py, "_pl_lines"_py}) {
        for (py::handle holder : py::iter(a.self().attr(name))) {
            rt::check_signals();
            // A shared curve is listed again for each holder. With boundaries [A], [B, C] and [B,
            // D] the list is A, B, C, B, D, which makes D number 5 and not 4.
            for (py::handle curve : py::iter(holder.attr("curves"_py))) out.append(curve);
        }
    }
    return out;
}

// Stores a new point at every call, even at coordinates used before. Points that compare equal all
// stay in the table, but serialize_curves refers to the first of them.
py::object create_point(const Args& a) {
    auto [self, x, y] = a.unpack<3>();
    py::object point = a.global("_Point"_py)(x, y);
    a.attr("_points"_py).attr("append"_py)(point);
    return point;
}

/// create_pl_line(self, points, is_phreatic=False): the stored equal pl-line or a new one. The
/// phreatic line is checked before anything is stored, and a pl-line asked for as phreatic is
/// returned only as the model's phreatic line.
py::object create_pl_line(const Args& a) {
    auto [self, points, is_phreatic] = a.unpack<3>();
    // Curves that equal a stored one come back as the stored object, so the new pl-line shares
    // them with the boundaries and pl-lines that hold them already.
    py::object curves = rt::call_method(a.self(), "_create_curves"_py)(points);
    py::object pl_line;
    try {
        pl_line = a.global("_PlLine"_py)(curves);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AssertionError)) throw;
        model_error(a, "Points of the pl-line must be ascending in X-direction"_py);
    }
    py::object pl_lines = a.attr("_pl_lines"_py);
    py::object existing;
    // Counts from 1, so after a match it is the number of the stored pl-line in the form
    // _phreatic_line uses.
    Py_ssize_t position = 0;
    for (py::handle item : py::iter(pl_lines)) {
        ++position;
        if (rt::eq(item, pl_line)) {
            existing = py::reinterpret_borrow<py::object>(item);
            break;
        }
    }
    // Without a match this is the number the new pl-line will have once appended: 3 when two are
    // stored. It is needed before the append because the phreatic check comes first.
    if (!existing) position = py::len(pl_lines) + 1;
    if (rt::truthy(is_phreatic)) {
        py::object phreatic = a.attr("_phreatic_line"_py);
        if (rt::ne(phreatic, py::int_(0)) && rt::ne(phreatic, py::int_(position)))
            model_error(a, rt::cat("Phreatic line is already set: ", phreatic));
    }
    // Pl-lines are appended and, unlike boundaries, not sorted afterwards. The number stored in
    // _phreatic_line therefore stays right as more lines are added.
    if (!existing) pl_lines.attr("append"_py)(pl_line);
    if (rt::truthy(is_phreatic)) self.attr("_phreatic_line"_py) = py::int_(position);
    return existing ? existing : pl_line;
}

/// 0 or 99 for an integer code (bools included); anything else passes here.
void check_pl_code(const Args& a, py::handle value, const char* message) {
    // bool is a subclass of int in Python, so PyLong_Check accepts it as well: False equals 0 and
    // passes, True equals 1 and is refused, just like 5.
    if (PyLong_Check(value.ptr()) && !rt::eq(value, py::int_(0)) && !rt::eq(value, py::int_(99)))
        model_error(a, py::str(message));
}

/// create_layer(self, boundary_top, material, pl_line_top, pl_line_bottom): the next layer up. Its
/// top boundary is stored only when the layer is made, so a failed call leaves no trace.
py::object create_layer(const Args& a) {
    auto [self, boundary_top, material, pl_line_top, pl_line_bottom] = a.unpack<5>();
    // The material is checked by name, so it must be in _materials before a layer can use it.
    if (!rt::contains(a.attr("_materials"_py), material))
        model_error(a, rt::cat("Material with name '", material, "' does not exist"));
    check_pl_code(a, pl_line_top, "'pl_line_top' must be 0 or 99 or of type _PlLine created with 'create_pl_line'");
    check_pl_code(a, pl_line_bottom,
                  "'pl_line_bottom' must be 0 or 99 or of type _PlLine created with 'create_pl_line'");
    py::object layers = a.attr("_layers"_py);
    // Taken before the append below. It decides both whether 99 is refused at the bottom and where
    // the bottom boundary comes from.
    const bool first = !rt::truthy(layers);
    if (first && rt::eq(pl_line_bottom, py::int_(99)))
        model_error(a, "Interpolation value for pl-line (99) cannot be assigned to bottom of geometry."_py);

    py::object boundaries = a.attr("_boundaries"_py);
    // May raise for points off the limits or not ascending. Nothing has been stored by this call
    // so far, though points the caller made with create_point remain in _points.
    py::object built = build_boundary(a, boundary_top);
    py::object existing = stored_equal(boundaries, built);
    // Reusing the stored boundary keeps equal boundaries as one object and one row in the table.
    py::object top = existing ? existing : built;
    py::object bottom;
    if (!first) {
        // A later layer rests on the top of the layer before it, so the stack has no gaps. This is
        // why layers must be created from the bottom up.
        bottom = rt::getitem(layers, py::int_(-1)).attr("boundary_top"_py);
    } else {
        // The lowest boundary once the new one is sorted in: it goes first only below every other.
        bottom = rt::getitem(boundaries, py::int_(0));
        // The strict comparison mirrors the stable sort: at equal areas the new boundary would
        // land after the stored one, so the stored one stays the bottom. With a stored area of 300
        // and a new one of 200, bottom becomes top and the next check raises.
        if (!existing && rt::lt(top.attr("area_above_horizontal"_py)(), bottom.attr("area_above_horizontal"_py)()))
            bottom = top;
    }
    // Refuses a layer whose top and bottom coincide. The check stands before store_boundary,
    // because afterwards the refused boundary would already be in the list and in the JSON.
    if (rt::eq(top, bottom)) model_error(a, "Boundary top is similar to boundary bottom."_py);
    if (!existing) store_boundary(a, top);
    py::object layer = a.global("_Layer"_py)(top, bottom, material, pl_line_top, pl_line_bottom);
    layers.attr("append"_py)(layer);
    return layer;
}

/// create_vertical(self, x): the vertical at x within the limits, kept sorted by x.
py::object create_vertical(const Args& a) {
    auto [self, x] = a.unpack<2>();
    // Both limits are inclusive: with limits (0.0, 100.0), a vertical at 0.0 or at 100.0 is
    // accepted.
    auto [left, right] = rt::unpack<2>(a.attr("_limits"_py));
    if (rt::lt(x, left))
        model_error(a,
                    rt::cat("Vertical with x-coordinate ", x, " is smaller than left limit of geometry (", left, ")."));
    if (rt::gt(x, right))
        model_error(
            a, rt::cat("Vertical with x-coordinate ", x, " is greater than right limit of geometry (", right, ")."));
    py::object verticals = a.attr("_verticals"_py);
    for (py::handle vertical : py::iter(verticals)) {
        // Repeating an x gives back the vertical made earlier, so x stays unique in the list and
        // the sort by x has no ties. 50 and 50.0 count as the same x.
        if (rt::eq(vertical.attr("x"_py), x)) return py::reinterpret_borrow<py::object>(vertical);
    }
    py::object vertical = a.global("_Vertical"_py)(x);
    verticals.attr("append"_py)(vertical);
    rt::call_method(verticals, "sort"_py)(rt::kw<"key">(rt::import("operator").attr("attrgetter"_py)("x"_py)));
    return vertical;
}

/// create_non_uniform_load(self, name, points, time=0, end_time=0, gamma_dry=10.0, gamma_wet=10.0,
/// temporary=False): a load that starts and ends on a boundary vertex or a point of another load.
py::object create_non_uniform_load(const Args& a) {
    auto [self, name, points, time, end_time, gamma_dry, gamma_wet, temporary] = a.unpack<8>();
    // Exactly 25 characters is still accepted; 26 raises.
    const auto length = py::len(name);
    if (length > 25) {
        model_error(a, rt::cat("Name of non-uniform load can be max 25 characters long (is ", py::int_(length), " for ",
                               name, ")."));
    }
    py::object loads = a.attr("_non_uniform_loads"_py);
    // Names are the keys of the load dictionary, so without this check a second load of the same
    // name would silently replace the first.
    if (rt::contains(loads, name)) model_error(a, rt::cat("Non-uniform load with name '", name, "' already exists."));
    // Only the two ends are checked against the geometry; the points between them are free. An
    // empty list of points fails here, before anything is stored.
    py::object first = rt::getitem(points, py::int_(0));
    py::object last = rt::getitem(points, py::int_(-1));
    // Points are compared as whole pairs by hash and equality, so (25, 10.0) matches a vertex at
    // (25.0, 10.0). A point partway along a curve does not count: between vertices (25, 10.0) and
    // (75, 10.0), a load starting at (30, 10.0) is refused.
    py::set valid;
    for (py::handle load : py::iter(loads.attr("values"_py)())) {
        // Every point of an earlier load is added, its inner ones too, so a new load can be
        // stacked on top of one that exists.
        for (py::handle point : py::iter(load.attr("points"_py))) valid.add(point);
    }
    for (py::handle boundary : py::iter(a.attr("_boundaries"_py))) {
        // Boundary points are objects with x and y, while the load points are given as pairs, so
        // they are turned into tuples to be comparable.
        for (py::handle point : py::iter(boundary.attr("points"_py)))
            valid.add(py::make_tuple(point.attr("x"_py), point.attr("y"_py)));
    }
    if (!rt::contains(valid, first)) {
        model_error(a, rt::cat("First point of non-uniform load ", first,
                               " is not in points or in points of non-uniform load."));
    }
    if (!rt::contains(valid, last)) {
        model_error(
            a, rt::cat("Last point of non-uniform load ", last, " is not in points or in points of non-uniform load."));
    }
    py::object load = a.global("_NonUniformLoad"_py)(name, points, time, end_time, gamma_dry, gamma_wet, temporary);
    // Stored only once the load object has been built, so an error from its constructor leaves the
    // dictionary unchanged.
    rt::setitem(loads, name, load);
    return load;
}

/// _create_curves(self, points): the curves between consecutive points, which must run from the
/// left to the right limit.
py::object create_curves(const Args& a) {
    auto [self, points] = a.unpack<2>();
    py::object limits = a.attr("_limits"_py);
    // The ends must equal the limits exactly, with no tolerance. With limits (0.0, 100.0), a line
    // that starts at 0.001 is refused. This holds for boundaries and pl-lines alike, as both get
    // their curves here.
    if (rt::ne(rt::getitem(points, py::int_(0)).attr("x"_py), rt::getitem(limits, py::int_(0))) ||
        rt::ne(rt::getitem(points, py::int_(-1)).attr("x"_py), rt::getitem(limits, py::int_(1)))) {
        model_error(a, "First and last points must be on the left and right boundary limits respectively"_py);
    }
    const std::vector<py::object> items = rt::items(points);
    py::list curves;
    // Starts at 1 because each curve joins a point to the one before it: three points give two
    // curves.
    for (std::size_t i = 1; i < items.size(); ++i) {
        rt::check_signals();
        // Looked up at every pair, as the Python loop does: code run at the check may rebind it.
        curves.append(rt::call_method(a.self(), "_create_curve"_py)(items[i - 1], items[i]));
    }
    return curves;
}

/// _create_curve(self, p1, p2): a stored equal curve, else the new one (not stored).
py::object create_curve(const Args& a) {
    auto [self, p1, p2] = a.unpack<3>();
    py::object curve = a.global("_Curve"_py)(p1, p2);
    // Searches the curves of stored boundaries and pl-lines only. A new curve becomes findable
    // once its holder is stored, since _curves is collected from the holders; a call that fails
    // before that leaves no curve behind.
    py::object stored = first_equal_curve(a, a.attr("_curves"_py), curve);
    return stored ? stored : curve;
}

/// _create_boundary(self, points): the stored equal boundary, or the new one, stored in order.
py::object create_boundary(const Args& a) {
    auto [self, points] = a.unpack<2>();
    // create_layer repeats these steps itself instead of calling this method, because it has to
    // compare top and bottom between building and storing.
    py::object boundary = build_boundary(a, points);
    py::object existing = stored_equal(a.attr("_boundaries"_py), boundary);
    if (existing) return existing;
    store_boundary(a, boundary);
    return boundary;
}

/// _validate(self): the base checks, then a layer, no interpolation at the top and a phreatic line.
py::object validate(const Args& a) {
    rt::super(a).attr("_validate"_py)();
    py::object layers = a.attr("_layers"_py);
    if (!rt::truthy(layers)) model_error(a, "Model should have at least 1 layer."_py);
    // The last layer is the highest. create_layer lets 99 pass at the top of any layer, since
    // another may still follow; which layer ends up on top is settled only when the model is
    // validated.
    py::object top = rt::getitem(layers, py::int_(-1)).attr("pl_line_top"_py);
    if (rt::eq(top, py::int_(99)))
        model_error(a, rt::cat("pl_line_top for top layer cannot have interpolation value (99): ", top));
    if (rt::eq(a.attr("_phreatic_line"_py), py::int_(0))) model_error(a, "No phreatic line is set for the model."_py);
    return {};
}

/// _serialize(self): the base keys, then the model type 1 and the numbered geometry.
py::object serialize(const Args& a) {
    // A new dict is made from the base result, so adding the keys below does not change the object
    // the base returned.
    py::dict d = a.global("dict"_py)(rt::super(a).attr("_serialize"_py)());
    d["model_type"_py] = py::int_(1);
    // The tables refer to each other by position, and each method reads the lists of the model
    // afresh. The model must stay unchanged until all of them are written, or the numbers would no
    // longer fit together.
    d["points"_py] = rt::call_method(a.self(), "_serialize_points"_py)();
    d["curves"_py] = rt::call_method(a.self(), "_serialize_curves"_py)();
    d["boundaries"_py] = rt::call_method(a.self(), "_serialize_boundaries"_py)();
    d["pl_lines"_py] = rt::call_method(a.self(), "_serialize_pl_lines"_py)();
    d["layers"_py] = rt::call_method(a.self(), "_serialize_layers"_py)();
    // Written as stored: it is already the 1-based number of a row in the pl_lines table.
    d["phreatic_line"_py] = a.attr("_phreatic_line"_py);
    return d;
}

// One row for each stored point, in creation order and with repeats kept, since the curve table
// refers to these rows by number. The model is flat, so the third coordinate is 0: (50.0, 5.0)
// becomes (50.0, 5.0, 0).
py::object serialize_points(const Args& a) {
    py::list out;
    py::int_ zero(0);
    for (py::handle point : py::iter(a.attr("_points"_py))) {
        rt::check_signals();
        out.append(py::make_tuple(point.attr("x"_py), point.attr("y"_py), zero));
    }
    return out;
}

/// The 1-based position of `item` among `positions`.
py::object number(py::handle positions, py::handle item) {
    // The dictionaries from first_positions count from 0 and the tables from 1, so position 0
    // becomes number 1.
    return py::int_(rt::index(rt::getitem(positions, item)) + 1);
}

// Each curve as the numbers of its two end points, one row for each entry of _curves. A curve
// shared by two holders gets two equal rows, which keeps the rows in step with curve_numbers. Both
// ends must equal a point in _points, so lines have to be built from points made with
// create_point.
py::object serialize_curves(const Args& a) {
    py::dict points = first_positions(a.attr("_points"_py));
    py::list out;
    for (py::handle curve : py::iter(a.attr("_curves"_py))) {
        rt::check_signals();
        py::object first = number(points, curve.attr("p1"_py));
        out.append(py::make_tuple(first, number(points, curve.attr("p2"_py))));
    }
    return out;
}

/// Each curve list as the numbers of its curves.
py::list curve_numbers(const Args& a, py::handle holders) {
    // Uses the same _curves order as serialize_curves, so a number here is a row there. For the
    // list A, B, C, B, D the holders [A], [B, C] and [B, D] become [1], [2, 3] and [2, 5]; the
    // second row of B is never referred to.
    py::dict curves = first_positions(a.attr("_curves"_py));
    py::list out;
    for (py::handle holder : py::iter(holders)) {
        py::list numbers;
        for (py::handle curve : py::iter(holder.attr("curves"_py))) {
            rt::check_signals();
            numbers.append(number(curves, curve));
        }
        out.append(numbers);
    }
    return out;
}

// The rows follow the order by area of _boundaries, which is also what the 0-based references in
// serialize_layers count in.
py::object serialize_boundaries(const Args& a) { return curve_numbers(a, a.attr("_boundaries"_py)); }

// The rows follow the order of creation, so row n is the line that the number n in phreatic_line
// or in a layer means.
py::object serialize_pl_lines(const Args& a) { return curve_numbers(a, a.attr("_pl_lines"_py)); }

/// _serialize_layers(self): boundaries by 0-based position, pl-lines by 1-based number; codes as
/// they are.
py::object serialize_layers(const Args& a) {
    // Boundaries are looked up now, after all sorting, and not when the layer is made. A position
    // noted in create_layer could be out of date after the next boundary.
    py::dict boundaries = first_positions(a.attr("_boundaries"_py));
    py::dict pl_lines = first_positions(a.attr("_pl_lines"_py));
    py::object pl_line_type = a.global("_PlLine"_py);
    auto boundary_ref = [&](py::object value) {
        return PyLong_Check(value.ptr()) ? value : rt::getitem(boundaries, value);
    };
    // Pl-line numbers start at 1, which leaves 0 free to mean no pressure. The codes 0 and 99 are
    // not _PlLine objects and pass through.
    auto pl_ref = [&](py::object value) {
        return rt::isinstance(value, pl_line_type) ? number(pl_lines, value) : value;
    };
    // In the usage example of the class the boundaries sort as bottom, top_1, top_2, top_3 and the
    // pl-lines are phreatic (1) and pl_line (2). 'Sand' then gets top 1, bottom 0, pl_top 99 and
    // pl_bottom 2; 'Loam' gets top 3, bottom 2, pl_top 1 and pl_bottom 99.
    py::list out;
    for (py::handle layer : py::iter(a.attr("_layers"_py))) {
        out.append(rt::record({
            {"material"_py, layer.attr("material"_py)},
            {"boundary_top"_py, boundary_ref(layer.attr("boundary_top"_py))},
            {"boundary_bottom"_py, boundary_ref(layer.attr("boundary_bottom"_py))},
            {"pl_top"_py, pl_ref(layer.attr("pl_line_top"_py))},
            {"pl_bottom"_py, pl_ref(layer.attr("pl_line_bottom"_py))},
        }));
    }
    return out;
}

/// _min_vertical_drains: the highest y of the bottom boundary of the first layer.
py::object min_vertical_drains(const Args& a) { return highest_y(layer_at(a, py::int_(0)).attr("boundary_bottom"_py)); }

/// _max_vertical_drains: the highest y of the top boundary of the last layer.
py::object max_vertical_drains(const Args& a) { return highest_y(layer_at(a, py::int_(-1)).attr("boundary_top"_py)); }

}  // namespace model_2d

// Registers the Python class Model2D on the base _Model. The functions above call one another by
// Python name through self, so a method renamed here must be renamed in those calls as well.
void declare_model_2d(rt::Module& m) {
    using namespace model_2d;
    // The usage text follows the order the methods need: points before the lines through them,
    // layers from the bottom up, and the load after the layer whose vertices it starts and ends
    // on.
    auto c = m.class_(
        "Model2D(_Model)",
        "\n    Two-dimensional settlement model: a cross-section between a left and a right limit, built"
        "\n    from points, pl-lines, layers (from the bottom up), verticals and non-uniform loads."
        "\n"
        "\n    Usage:"
        "\n"
        "\n    .. code-block:: python"
        "\n"
        "\n        drain = VerticalDrain(DrainType.SAND_WALL, range_from=5.0, range_to=90.0, bottom_position=0.0,"
        "\n                              center_to_center=2.0, width_diameter=4.0, start_of_drainage=2.0,"
        "\n                              phreatic_level_in_drain=4.0)"
        "\n        model = Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI,"
        "\n                        [(0.0, 0.0), (100.0, 0.0)], vertical_drain=drain)"
        "\n        top_1 = [model.create_point(0.0, 5.0), model.create_point(50.0, 5.0), model.create_point(100.0, "
        "2.5)]"
        "\n        top_2 = [model.create_point(0.0, 5.0), model.create_point(50.0, 5.0), model.create_point(100.0, "
        "7.5)]"
        "\n        top_3 = [model.create_point(0.0, 10.0), model.create_point(25, 10.0),"
        "\n                 model.create_point(75, 10.0), model.create_point(100.0, 10.0)]"
        "\n        phreatic = model.create_pl_line([model.create_point(0.0, 4.0), model.create_point(100.0, 4.0)],"
        "\n                                        is_phreatic=True)"
        "\n        pl_line = model.create_pl_line([model.create_point(0.0, 6.0), model.create_point(100.0, 6.0)])"
        "\n        model.create_layer(top_1, 'Sand', 99, pl_line)"
        "\n        model.create_layer(top_2, 'Soft Clay', 99, 99)"
        "\n        model.create_layer(top_3, 'Loam', phreatic, 99)"
        "\n        for x in (45.0, 50.0, 55.0):"
        "\n            model.create_vertical(x)"
        "\n        model.create_non_uniform_load('load1', [(25, 10.0), (50.0, 12.0), (75, 10.0)])"
        "\n        model.set_calculation_times(1, 4, 2, 5)"
        "\n        input_file = model.generate_input_file()"
        "\n    ");
    // The defaults live in this signature text and not in init, which receives all seventeen
    // values. A changed default is made here.
    c.def("__init__",
          "self, calculation_model: CalculationModel, consolidation_model: ConsolidationModel, "
          "boundary_bottom: List[Tuple[float, float]], create_default_materials: bool = True, *, "
          "natural_strain: bool = False, limits: Tuple[float, float] = (0.0, 100.0), water_unit_weight: float = 9.81, "
          "verticals_discretization: int = 100, verticals_z_coordinate: float = 0.0, maintain_profile: bool = False, "
          "profile_time: int = 0, profile_unit_weight_above_phreatic_level: float = 10.0, "
          "profile_unit_weight_below_phreatic_level: float = 10.0, end_of_settlement_calculation: int = 10000, "
          "stress_distribution_loads: bool = False, vertical_drain: VerticalDrain = None",
          init,
          "\n        :param calculation_model: which calculation model is used."
          "\n        :param consolidation_model: which consolidation model is used."
          "\n        :param boundary_bottom: the bottom boundary of the geometry as (x, y) pairs [m]."
          "\n        :param create_default_materials: start with the default materials (True) or with none."
          "\n        :param natural_strain: natural strain when True, linear strain when False."
          "\n        :param limits: left and right x-limit of the geometry [m]."
          "\n        :param water_unit_weight: unit weight of water [kN/m3]."
          "\n        :param verticals_discretization: from 5 to 500."
          "\n        :param verticals_z_coordinate: z-coordinate of the verticals [m]."
          "\n        :param maintain_profile: maintain the profile."
          "\n        :param profile_time: from 0 to 100000, and not after end_of_settlement_calculation [days]."
          "\n        :param profile_unit_weight_above_phreatic_level: [kN/m3]."
          "\n        :param profile_unit_weight_below_phreatic_level: [kN/m3]."
          "\n        :param end_of_settlement_calculation: last time of the settlement calculation [days]."
          "\n        :param stress_distribution_loads: stress distribution of loads: True for 'Simulate', False"
          "\n                                          (default) for 'None'."
          "\n        :param vertical_drain: settings of vertical drains; None (default) switches them off."
          "\n"
          "\n        The model offers the attribute `materials` and the methods `create_material`,"
          "\n        `create_uniform_load`, `set_calculation_times` and `generate_input_file`."
          "\n        ");
    c.property("_curves", curves, nullptr,
               {.doc = " The curves of all boundaries and pl-lines (equal curves are one object). ",
                .returns = "List[_Curve]"});
    c.def("create_point", "self, x: float, y: float -> _Point", create_point,
          "\n        Create a point, to build boundaries of layers and pl-lines with."
          "\n"
          "\n        :param x: x-coordinate [m]."
          "\n        :param y: y-coordinate [m]."
          "\n        ");
    c.def("create_pl_line", "self, points: List[_Point], is_phreatic: bool = False -> _PlLine", create_pl_line,
          "\n        Create a pl-line from the given points."
          "\n"
          "\n        :param points: the points of the pl-line, from the left to the right limit."
          "\n        :param is_phreatic: make this pl-line the phreatic line of the model."
          "\n"
          "\n        :raises ModelError: when points repeat, the first and last points are not on the left and"
          "\n                            right limit, the points are not ascending in x, or the model already"
          "\n                            has another phreatic line."
          "\n        ");
    c.def("create_layer",
          "self, boundary_top: List[_Point], material: str, pl_line_top: Union[_PlLine, int], "
          "pl_line_bottom: Union[_PlLine, int] -> _Layer",
          create_layer,
          "\n        Create a layer; layers are created from the bottom up."
          "\n"
          "\n        :param boundary_top: the points of the boundary at the top of the layer."
          "\n        :param material: name of a material of the model."
          "\n        :param pl_line_top: pl-line at the top of the layer, or 0 (no pressure) or 99 (interpolation)."
          "\n        :param pl_line_bottom: pl-line at the bottom of the layer, or 0 (no pressure) or 99"
          "\n                               (interpolation)."
          "\n"
          "\n        :raises ModelError: when the material does not exist, a pl-line value is not 0, 99 or a"
          "\n                            pl-line, or the points of the boundary repeat, are not on the limits or"
          "\n                            are not ascending in x."
          "\n        ");
    c.def("create_vertical", "self, x: float -> _Vertical", create_vertical,
          "\n        Create a vertical, where settlements are computed."
          "\n"
          "\n        :param x: x-coordinate of the vertical [m]."
          "\n"
          "\n        :raises ModelError: when x lies outside the limits."
          "\n        ");
    c.def("create_non_uniform_load",
          "self, name: str, points: List[Tuple[float, float]], time: int = 0, end_time: int = 0, "
          "gamma_dry: float = 10.0, gamma_wet: float = 10.0, temporary: bool = False -> _NonUniformLoad",
          create_non_uniform_load,
          "\n        Create a non-uniform load, caused by soil self-weight."
          "\n"
          "\n        :param name: name of the load."
          "\n        :param points: (x, y) points of the load [m]; the first and last point must lie on a layer or"
          "\n                       on another non-uniform load."
          "\n        :param time: time the load is placed [days]; -1 for an initial load, which only affects"
          "\n                     the initial stresses (no creep or consolidation)."
          "\n        :param end_time: time a temporary load is removed [days]."
          "\n        :param gamma_dry: total unit weight above the phreatic level [kN/m3]."
          "\n        :param gamma_wet: total unit weight below the phreatic level [kN/m3]."
          "\n        :param temporary: whether the load is temporary."
          "\n        ");
    // These helpers are registered although their names are private, because init, create_layer,
    // create_pl_line and serialize look them up on the object at run time.
    c.def("_create_curves", "self, points: List[_Point] -> List[_Curve]", create_curves);
    c.def("_create_curve", "self, p1: _Point, p2: _Point -> _Curve", create_curve);
    c.def("_create_boundary", "self, points: List[_Point] -> _Boundary", create_boundary);
    c.def("_validate", "self -> None", validate);
    c.def("_serialize", "self -> Dict[str, Any]", serialize);
    c.def("_serialize_points", "self -> List[Tuple[float, float, float]]", serialize_points);
    c.def("_serialize_curves", "self -> List[Tuple[int, int]]", serialize_curves);
    c.def("_serialize_boundaries", "self -> List[List[int]]", serialize_boundaries);
    c.def("_serialize_pl_lines", "self -> List[List[int]]", serialize_pl_lines);
    c.def("_serialize_layers", "self -> List[Dict[str, Any]]", serialize_layers);
    // In the usage example the bottom boundary lies at 0.0 throughout, so this gives 0.0 and
    // _max_vertical_drains gives 10.0, the height of top_3. Both raise ModelError while the model
    // has no layers.
    c.property("_min_vertical_drains", min_vertical_drains, nullptr,
               {.doc = " Lower limit in vertical direction for vertical drains: the highest point of the bottom"
                       " boundary of the lowest layer. ",
                .returns = "float"});
    c.property("_max_vertical_drains", max_vertical_drains, nullptr,
               {.doc = " Upper limit in vertical direction for vertical drains: the highest point of the top"
                       " boundary of the highest layer. ",
                .returns = "float"});
    c.create();
}

}  // namespace korvel::external::sagmere
