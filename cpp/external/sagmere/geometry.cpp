// cpp/external/sagmere/geometry.cpp — the primitives of the two-dimensional geometry: points,
// straight curves and connected chains of curves (pl-lines and boundaries). They compare and hash
// by value, exactly: the two-dimensional model reuses and numbers them by equality.
#include "sagmere.h"

namespace korvel::external::sagmere {

namespace {

py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

py::object hash_of(py::handle value) { return py::int_(py::hash(value)); }

/// The truth of `a == b`; exact floats, the usual coordinates, are compared in C++.
bool equal(py::handle a, py::handle b) {
    if (PyFloat_CheckExact(a.ptr()) && PyFloat_CheckExact(b.ptr()))
        return PyFloat_AS_DOUBLE(a.ptr()) == PyFloat_AS_DOUBLE(b.ptr());
    return rt::eq(a, b);
}

}  // namespace

namespace point {

/// __eq__(self, other): coordinates equal by their own equality; NotImplemented for other types.
py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    if (!rt::isinstance(other, a.global("_Point"_py))) return not_implemented();
    return py::bool_(equal(a.attr("_x"_py), other.attr("_x"_py)) && equal(a.attr("_y"_py), other.attr("_y"_py)));
}

py::object hash(const Args& a) { return hash_of(py::make_tuple(a.attr("_x"_py), a.attr("_y"_py))); }

py::object repr(const Args& a) { return rt::cat("_Point(", a.attr("_x"_py), ", ", a.attr("_y"_py), ")"); }

}  // namespace point

namespace curve {

/// __init__(self, p1, p2): distinct points, ordered by x; equal x keeps the order given.
py::object init(const Args& a) {
    auto [self, p1, p2] = a.unpack<3>();
    if (rt::eq(p1, p2)) model_error(a, "Curve cannot consist of duplicate points"_py);
    // sorted((p1, p2), key=lambda p: p.x) swaps only when the second is strictly smaller.
    const bool swap = rt::lt(p2.attr("x"_py), p1.attr("x"_py));
    self.attr("_p1"_py) = swap ? p2 : p1;
    self.attr("_p2"_py) = swap ? p1 : p2;
    return {};
}

py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    if (!rt::isinstance(other, a.global("_Curve"_py))) return not_implemented();
    return py::bool_(rt::eq(a.attr("_p1"_py), other.attr("_p1"_py)) && rt::eq(a.attr("_p2"_py), other.attr("_p2"_py)));
}

py::object hash(const Args& a) { return hash_of(py::make_tuple(a.attr("_p1"_py), a.attr("_p2"_py))); }

py::object repr(const Args& a) { return rt::cat("_Curve(", a.attr("_p1"_py), ", ", a.attr("_p2"_py), ")"); }

}  // namespace curve

namespace curve_list {

/// __init__(self, curves): each curve must start where the one before it ends.
py::object init(const Args& a) {
    auto [self, curves] = a.unpack<2>();
    const std::vector<py::object> items = rt::items(curves);
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (!rt::eq(items[i - 1].attr("p2"_py), items[i].attr("p1"_py)))
            rt::raise(PyExc_AssertionError, "Curves must be connected"_py);
    }
    self.attr("_curves"_py) = curves;
    return {};
}

py::tuple curve_tuple(py::handle self) { return py::tuple(self.attr("_curves"_py)); }

/// __eq__(self, other): the curves as tuples, whichever kind of curve list each is.
py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    if (!rt::isinstance(other, a.global("_CurveList"_py))) return not_implemented();
    return rt::compare(curve_tuple(self), curve_tuple(other), Py_EQ);
}

py::object hash(const Args& a) { return hash_of(curve_tuple(a.self())); }

py::object curves(const Args& a) { return rt::list(a.attr("_curves"_py)); }

/// points: the start of every curve, then the end of the last (IndexError without curves).
py::object points(const Args& a) {
    py::object curves = a.attr("_curves"_py);
    py::list points;
    for (py::handle curve : py::iter(curves)) points.append(curve.attr("p1"_py));
    points.append(rt::getitem(curves, py::int_(-1)).attr("p2"_py));
    return points;
}

/// area_above_horizontal(self, y=0.0): the signed area between the chain and the line at y.
py::object area_above_horizontal(const Args& a) {
    auto [self, y] = a.unpack<2>();
    py::object area = py::float_(0.0);
    py::object two = py::int_(2);
    for (py::handle curve : py::iter(a.attr("_curves"_py))) {
        py::object p1 = curve.attr("p1"_py);
        py::object p2 = curve.attr("p2"_py);
        py::object height = (p1.attr("y"_py) + p2.attr("y"_py)) / two - y;
        area = area + (p2.attr("x"_py) - p1.attr("x"_py)) * height;
    }
    return area;
}

}  // namespace curve_list

void declare_geometry(rt::Module& m) {
    auto p = m.class_("_Point");
    p.def("__init__", "self, x: float, y: float", store<"_x", "_y">);
    p.property("x", stored<"_x">, nullptr, {.returns = "float"});
    p.property("y", stored<"_y">, nullptr, {.returns = "float"});
    p.def("__eq__", "self, other: Any -> bool", point::eq);
    p.def("__hash__", "self -> int", point::hash);
    p.def("__repr__", "self -> str", point::repr);
    p.create();

    auto c = m.class_("_Curve");
    c.def("__init__", "self, p1: _Point, p2: _Point", curve::init);
    c.property("p1", stored<"_p1">, nullptr, {.returns = "_Point"});
    c.property("p2", stored<"_p2">, nullptr, {.returns = "_Point"});
    c.def("__eq__", "self, other: Any -> bool", curve::eq);
    c.def("__hash__", "self -> int", curve::hash);
    c.def("__repr__", "self -> str", curve::repr);
    c.create();

    auto l = m.class_("_CurveList", " Boundaries and Pl-lines are curve lists. ");
    l.def("__init__", "self, curves: List[_Curve]", curve_list::init);
    l.def("__eq__", "self, other: Any -> bool", curve_list::eq);
    l.def("__hash__", "self -> int", curve_list::hash);
    l.property("curves", curve_list::curves, nullptr, {.returns = "List[_Curve]"});
    l.property("points", curve_list::points, nullptr, {.returns = "List[_Point]"});
    l.def("area_above_horizontal", "self, y: float = 0.0 -> float", curve_list::area_above_horizontal,
          " Area above horizontal line defined by y-coordinate. ");
    l.create();

    m.class_("_PlLine(_CurveList)", " Piezometric level line. ").create();
    m.class_("_Boundary(_CurveList)", " Boundary. ").create();
}

}  // namespace korvel::external::sagmere
