// cpp/external/ombrix/references.cpp — `Reference`, its five kinds (point, vector, axis, plane,
// angle) and `_ReferenceData`, the five-section record the instruction adding a reference carries.
#include "ombrix.h"

namespace korvel::external::ombrix {

namespace {

/// A kind's `_serialize(self)`: the record of a `_ReferenceData` holding this reference under
/// `Keyword` and zero references elsewhere.
template <rt::Literal Keyword>
py::object kind_serialize(const rt::Args& a) {
    // The template argument is the keyword under which the reference passes itself, so one
    // function serves the five kinds: the axis form calls `_ReferenceData(axis=self)`. The class
    // is looked up when the method runs, so it may be declared after the kinds that use it.
    py::object data = rt::call(a.global("_ReferenceData"_py))(rt::kw<Keyword>(a.self()));
    return rt::call_method(data, "serialize"_py)();
}

}  // namespace

namespace reference_data {

/// __init__(self, point=None, vector=None, axis=None, plane=None, angle=None): each absent or
/// false kind becomes a new zero reference with id 0.
py::object init(const rt::Args& a) {
    auto [self, point, vector, axis, plane, angle] = a.unpack<6>();
    // The zero values are made once and shared by the placeholders below. This is sound because
    // Python floats, ints and tuples cannot be changed in place.
    const py::float_ zero(0.0);
    const py::tuple origin = py::make_tuple(zero, zero, zero);
    const py::int_ id(0);
    // The choice is by truth value, so None and other false values get a placeholder. The borrow
    // gives both branches of the conditional the type `py::object`, and the placeholder is built
    // only if its branch is taken.
    self.attr("point"_py) = rt::truthy(point) ? py::reinterpret_borrow<py::object>(point)
                                              : a.global("_ReferencePoint"_py)(id, zero, zero, zero);
    self.attr("vector"_py) = rt::truthy(vector) ? py::reinterpret_borrow<py::object>(vector)
                                                : a.global("_ReferenceVector"_py)(id, origin, origin);
    self.attr("axis"_py) =
        rt::truthy(axis) ? py::reinterpret_borrow<py::object>(axis) : a.global("_ReferenceAxis"_py)(id, origin, origin);
    self.attr("plane"_py) = rt::truthy(plane) ? py::reinterpret_borrow<py::object>(plane)
                                              : a.global("_ReferencePlane"_py)(id, origin, origin, origin);
    // The truth test concerns the reference object, not its number. `_ReferenceAngle` defines
    // neither `__bool__` nor `__len__`, so one holding an angle of 0.0 still counts as given and
    // is kept.
    self.attr("angle"_py) =
        rt::truthy(angle) ? py::reinterpret_borrow<py::object>(angle) : a.global("_ReferenceAngle"_py)(id, zero);
    return {};
}

/// serialize(self): {"Point", "Vector", "Axis", "Plane", "Beta"}, numbers as the references hold them.
py::object serialize(const rt::Args& a) {
    py::object point3d = a.global("_Point3D"_py);
    py::object from_tuple = point3d.attr("from_tuple"_py);
    // Reads one stored (x, y, z) tuple by attribute name and turns it into its record by way of
    // `_Point3D`. It captures locals by reference, so it must not outlive this call.
    auto triple = [&](py::handle reference, py::handle name) {
        return from_tuple(reference.attr(name)).attr("serialize"_py)();
    };
    py::object point = a.attr("point"_py);
    // A point reference holds three separate coordinates instead of a tuple, so `_Point3D` is
    // constructed directly and `triple` cannot be used.
    py::dict point_section = rt::record(
        {{"P"_py, point3d(point.attr("x"_py), point.attr("y"_py), point.attr("z"_py)).attr("serialize"_py)()}});
    py::object vector = a.attr("vector"_py);
    py::dict vector_section =
        rt::record({{"P1"_py, triple(vector, "point_1"_py)}, {"P2"_py, triple(vector, "point_2"_py)}});
    py::object axis = a.attr("axis"_py);
    py::dict axis_section = rt::record({{"P1"_py, triple(axis, "point_1"_py)}, {"P2"_py, triple(axis, "point_2"_py)}});
    py::object plane = a.attr("plane"_py);
    py::dict plane_section = rt::record({{"P1"_py, triple(plane, "point_1"_py)},
                                         {"P2"_py, triple(plane, "point_2"_py)},
                                         {"P3"_py, triple(plane, "point_3"_py)}});
    // The angle sits one level down under a repeated key. An angle reference holding 30 gives
    // `{"Beta": {"Beta": 30}}` for this part, while the four other sections hold zeros.
    py::dict beta_section = rt::record({{"Beta"_py, a.attr("angle"_py).attr("angle"_py)}});
    // The five sections are present whatever kind was given, so a reader of this record cannot
    // tell the kind from which keys exist.
    return rt::record({{"Point"_py, point_section},
                       {"Vector"_py, vector_section},
                       {"Axis"_py, axis_section},
                       {"Plane"_py, plane_section},
                       {"Beta"_py, beta_section}});
}

}  // namespace reference_data

// Declares the base first, since the five kinds derive from it and their `_type` expressions read
// `Reference._Type`. `_ReferenceData` can come last because its name is resolved only when a
// method runs.
void declare_references(rt::Module& m) {
    {
        auto c = m.class_("Reference(Object, ABC)",
                          "Do not use this __init__ directly, but create the object from :class:`Model`");
        rt::enumeration(c, "_Type(Enum)", {{"POINT", 1}, {"VECTOR", 2}, {"AXIS", 3}, {"PLANE", 4}, {"ANGLE", 5}});
        // Python lets any non-abstract attribute of the same name satisfy an abstract one, so the
        // kinds fulfil this property with a plain class attribute.
        c.property("_type", rt::not_implemented, nullptr,
                   {.decorators = rt::Decorator::abstract, .returns = "'_Type'"});
        c.def("_serialize", "self -> dict", rt::not_implemented, {.decorators = rt::Decorator::abstract});
        c.create();
    }
    {
        auto c = m.class_("_ReferencePoint(Reference)");
        c.attr_eval("_type", "Reference._Type.POINT");
        // These fields have no leading underscore, unlike those of `Node`, and
        // `reference_data::serialize` reads them by exactly these names.
        c.def("__init__", "self, id_: int, x: float, y: float, z: float", object_init({"x"_py, "y"_py, "z"_py}));
        c.def("_serialize", "self -> dict", kind_serialize<"point">);
        c.create();
    }
    {
        auto c = m.class_("_ReferenceVector(Reference)");
        c.attr_eval("_type", "Reference._Type.VECTOR");
        c.def("__init__", "self, id_: int, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float]",
              object_init({"point_1"_py, "point_2"_py}));
        c.def("_serialize", "self -> dict", kind_serialize<"vector">);
        c.create();
    }
    {
        auto c = m.class_("_ReferenceAxis(Reference)");
        c.attr_eval("_type", "Reference._Type.AXIS");
        c.def("__init__", "self, id_: int, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float]",
              object_init({"point_1"_py, "point_2"_py}));
        // Axis and vector references store the same two fields, so a wrong keyword here would
        // raise no error. The points would simply appear in the other section of the record.
        c.def("_serialize", "self -> dict", kind_serialize<"axis">);
        c.create();
    }
    {
        auto c = m.class_("_ReferencePlane(Reference)");
        c.attr_eval("_type", "Reference._Type.PLANE");
        c.def("__init__",
              "self, id_: int, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], "
              "point_3: Tuple[float, float, float]",
              object_init({"point_1"_py, "point_2"_py, "point_3"_py}));
        c.def("_serialize", "self -> dict", kind_serialize<"plane">);
        c.create();
    }
    {
        auto c = m.class_("_ReferenceAngle(Reference)");
        c.attr_eval("_type", "Reference._Type.ANGLE");
        // The number is stored as it came; no unit or range is enforced here.
        c.def("__init__", "self, id_: int, angle: float", object_init({"angle"_py}));
        c.def("_serialize", "self -> dict", kind_serialize<"angle">);
        c.create();
    }
    auto c = m.class_("_ReferenceData");
    c.def("__init__",
          "self, point: _ReferencePoint = None, vector: _ReferenceVector = None, axis: _ReferenceAxis = None, "
          "plane: _ReferencePlane = None, angle: _ReferenceAngle = None",
          reference_data::init);
    c.def("serialize", "self -> dict", reference_data::serialize);
    c.create();
}

}  // namespace korvel::external::ombrix
