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

/// The `__eq__` functions of `_Point` and `_Curve` as declared, held for the life of the process:
/// first_equal_curve compares in C++ only while the classes still use them.
PyObject* declared_point_eq = nullptr;
PyObject* declared_curve_eq = nullptr;

/// Whether `type` is a class whose instances compare by `eq` and whose reads of `names` only look
/// in the instance: the generic attribute lookup, `object` as its one base and no class attribute
/// of those names, looked up in a dict where no lookup runs Python code (a class made from a
/// namespace may keep a key of another type).
bool plain_class(PyObject* type, PyObject* eq, std::initializer_list<PyObject*> names) {
    if (!type || !eq || !PyType_Check(type)) return false;
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    if (t->tp_getattro != PyObject_GenericGetAttr || !t->tp_mro || PyTuple_GET_SIZE(t->tp_mro) != 2) return false;
    if (rt::lookup_may_run_code(t->tp_dict)) return false;
    if (PyDict_GetItemWithError(t->tp_dict, "__eq__"_py.ptr()) != eq) return false;
    for (PyObject* name : names) {
        if (PyDict_GetItemWithError(t->tp_dict, name)) return false;
    }
    return !PyErr_Occurred();
}

/// `obj.<name>`, or null (no error set) where it cannot be read.
py::object read(PyObject* obj, py::handle name) {
    PyObject* value = PyObject_GetAttr(obj, name.ptr());
    if (!value) PyErr_Clear();
    return py::reinterpret_steal<py::object>(value);
}

/// `stored == curve` for curves of the declared `_Curve` with points of the declared `_Point` and
/// float coordinates, in C++: the same reads and comparisons as the two `__eq__` bodies, none of
/// which runs Python code once `valid()` holds and the objects read keep no attribute under a key
/// whose lookup may run it. Anything else is left to the interpreter.
class CurveMatch {
public:
    CurveMatch(const Args& a, py::handle curve) : globals_(a.globals()), curve_(curve.ptr()) { validate(); }

    /// Checks again that the classes and names are as declared: after Python code may have run.
    void validate() {
        on_ = false;
        curve_type_ = point_type_ = py::object();
        // The loop looks the names up at each comparison: where a lookup may run code, it runs it.
        if (rt::lookup_may_run_code(globals_.ptr())) return;
        PyObject* curve_type = PyDict_GetItemWithError(globals_.ptr(), "_Curve"_py.ptr());
        PyObject* point_type = curve_type ? PyDict_GetItemWithError(globals_.ptr(), "_Point"_py.ptr()) : nullptr;
        if (PyErr_Occurred()) PyErr_Clear();
        if (reinterpret_cast<PyObject*>(Py_TYPE(curve_)) != curve_type ||
            !plain_class(curve_type, declared_curve_eq, {"_p1"_py.ptr(), "_p2"_py.ptr()}) ||
            !plain_class(point_type, declared_point_eq, {"_x"_py.ptr(), "_y"_py.ptr()})) {
            PyErr_Clear();
            return;
        }
        curve_type_ = py::reinterpret_borrow<py::object>(curve_type);
        point_type_ = py::reinterpret_borrow<py::object>(point_type);
        on_ = coordinates(curve_, p1_, p2_);
    }

    /// 1 when `stored == curve` is true, 0 when false, -1 when the interpreter must tell.
    int operator()(PyObject* stored) const {
        if (!on_ || !plain_object(stored, curve_type_)) return -1;
        py::object first = read(stored, "_p1"_py);
        if (!first) return -1;
        // The right end is read only when the left ends are equal, as the `and` of __eq__ does.
        const int left = point_equal(first.ptr(), p1_);
        if (left != 1) return left;
        py::object second = read(stored, "_p2"_py);
        if (!second) return -1;
        return point_equal(second.ptr(), p2_);
    }

private:
    /// Whether `obj` is of `type` and its attributes are read without running Python code.
    static bool plain_object(PyObject* obj, const py::object& type) {
        return reinterpret_cast<PyObject*>(Py_TYPE(obj)) == type.ptr() && !rt::attribute_lookup_may_run_code(obj);
    }

    /// The x and y of a point of the declared class with float coordinates.
    bool point(PyObject* p, double (&xy)[2]) const {
        if (!plain_object(p, point_type_)) return false;
        py::object x = read(p, "_x"_py), y = read(p, "_y"_py);
        if (!x || !y || !PyFloat_CheckExact(x.ptr()) || !PyFloat_CheckExact(y.ptr())) return false;
        xy[0] = PyFloat_AS_DOUBLE(x.ptr());
        xy[1] = PyFloat_AS_DOUBLE(y.ptr());
        return true;
    }

    bool coordinates(PyObject* c, double (&p1)[2], double (&p2)[2]) const {
        if (rt::attribute_lookup_may_run_code(c)) return false;
        py::object first = read(c, "_p1"_py), second = read(c, "_p2"_py);
        return first && second && point(first.ptr(), p1) && point(second.ptr(), p2);
    }

    /// `p == other` for the point `other` at `xy`: 1, 0, or -1 where the interpreter must tell.
    int point_equal(PyObject* p, const double (&xy)[2]) const {
        if (!plain_object(p, point_type_)) return -1;
        py::object x = read(p, "_x"_py);
        if (!x || !PyFloat_CheckExact(x.ptr())) return -1;
        if (PyFloat_AS_DOUBLE(x.ptr()) != xy[0]) return 0;
        py::object y = read(p, "_y"_py);
        if (!y || !PyFloat_CheckExact(y.ptr())) return -1;
        return PyFloat_AS_DOUBLE(y.ptr()) == xy[1] ? 1 : 0;
    }

    py::dict globals_;
    PyObject* curve_;  ///< held by the caller
    py::object curve_type_, point_type_;  ///< held from one validation to the next
    double p1_[2] = {}, p2_[2] = {};
    bool on_ = false;
};

}  // namespace curve

py::object first_equal_curve(const Args& a, py::handle curves, py::handle curve) {
    curve::CurveMatch match(a, curve);
    // A step of the walk of anything but an exact list or tuple may run Python code.
    const bool plain_walk = PyList_CheckExact(curves.ptr()) || PyTuple_CheckExact(curves.ptr());
    std::size_t step = 0;
    for (py::handle stored : py::iter(curves)) {
        // A look for signals, and a turn for other threads, every few dozen comparisons; the
        // classes and names are checked again where other code may have run.
        if (++step % 64 == 0) {
            const std::uint64_t epoch = rt::check_epoch();
            rt::check_signals();
            if (rt::check_epoch() != epoch) match.validate();
        }
        if (!plain_walk) match.validate();
        int equal = match(stored.ptr());
        if (equal < 0) {
            equal = rt::eq(stored, curve) ? 1 : 0;
            match.validate();
        }
        if (equal) return py::reinterpret_borrow<py::object>(stored);
    }
    return {};
}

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

py::tuple curve_tuple(py::handle self) { return rt::tuple(self.attr("_curves"_py)); }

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
    curve::declared_point_eq = p.get("__eq__").release().ptr();
    p.create();

    auto c = m.class_("_Curve");
    c.def("__init__", "self, p1: _Point, p2: _Point", curve::init);
    c.property("p1", stored<"_p1">, nullptr, {.returns = "_Point"});
    c.property("p2", stored<"_p2">, nullptr, {.returns = "_Point"});
    c.def("__eq__", "self, other: Any -> bool", curve::eq);
    c.def("__hash__", "self -> int", curve::hash);
    c.def("__repr__", "self -> str", curve::repr);
    curve::declared_curve_eq = c.get("__eq__").release().ptr();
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
