// cpp/external/ombrix/geometry.cpp — `_Point3D` and `CircleArc`, the geometry values the
// interfaces write as point and circle-arc records.
#include "ombrix.h"

namespace korvel::external::ombrix {

namespace point3d {

/// __init__(self, x, y, z): kept as given.
py::object init(const rt::Args& a) {
    auto [self, x, y, z] = a.unpack<4>();
    self.attr("x"_py) = x;
    self.attr("y"_py) = y;
    self.attr("z"_py) = z;
    return {};
}

/// from_tuple(cls, xyz): `cls(xyz[0], xyz[1], xyz[2])`; items after the third are ignored.
py::object from_tuple(const rt::Args& a) {
    auto [cls, xyz] = a.unpack<2>();
    py::object x = rt::getitem(xyz, py::int_(0));
    py::object y = rt::getitem(xyz, py::int_(1));
    py::object z = rt::getitem(xyz, py::int_(2));
    return cls(x, y, z);
}

/// serialize(self): {"x", "y", "z"} of the current values.
py::object serialize(const rt::Args& a) {
    return rt::record({{"x"_py, a.attr("x"_py)}, {"y"_py, a.attr("y"_py)}, {"z"_py, a.attr("z"_py)}});
}

}  // namespace point3d

namespace circle_arc {

/// __init__(self, center, normal_vector, alpha): kept as given, the triples not copied.
py::object init(const rt::Args& a) {
    auto [self, center, normal_vector, alpha] = a.unpack<4>();
    self.attr("center"_py) = center;
    self.attr("normal_vector"_py) = normal_vector;
    self.attr("alpha"_py) = alpha;
    return {};
}

/// _serialize(self): {"Center", "NormalVector", "Alfa"} from the values as they are now.
py::object serialize_(const rt::Args& a) {
    py::object from_tuple = a.global("_Point3D"_py).attr("from_tuple"_py);
    py::object center = from_tuple(a.attr("center"_py)).attr("serialize"_py)();
    py::object normal = from_tuple(a.attr("normal_vector"_py)).attr("serialize"_py)();
    return rt::record({{"Center"_py, center}, {"NormalVector"_py, normal}, {"Alfa"_py, a.attr("alpha"_py)}});
}

}  // namespace circle_arc

void declare_geometry(rt::Module& m) {
    {
        auto c = m.class_("_Point3D");
        c.def("__init__", "self, x: float, y: float, z: float", point3d::init);
        c.def("from_tuple", "cls, xyz: Tuple[float, float, float] -> '_Point3D'", point3d::from_tuple,
              {.decorators = rt::Decorator::class_method});
        c.def("serialize", "self -> dict", point3d::serialize);
        c.create();
    }
    auto c = m.class_("CircleArc");
    c.def("__init__",
          "self, center: Tuple[float, float, float], normal_vector: Tuple[float, float, float], alpha: float",
          circle_arc::init,
          "\n        Circular arc defined by its center, normal vector and angle; used by several methods together"
          "\n        with a start and an end point."
          "\n"
          "\n        :param center: (x, y, z) position of the center point of the arc [m]."
          "\n        :param normal_vector: (x, y, z) components of the normal vector of the plane of the arc [m]."
          "\n        :param alpha: signed angle of the arc [rad]; positive runs counterclockwise from the start point."
          "\n        ");
    c.def("_serialize", "self -> dict", circle_arc::serialize_);
    c.create();
}

}  // namespace korvel::external::ombrix
