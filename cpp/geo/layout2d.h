// cpp/geo/layout2d.h — what the files of the two-dimensional soil layouts share.
#pragma once

#include "geo.h"

namespace korvel::geo {

/// A number as a double (float() of it): levels and x locations of the layouts.
inline double number_value(py::handle value) {
    if (is_exact_float(value)) return float_value(value);
    double result = PyFloat_AsDouble(value.ptr());
    if (result == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

/// math.isclose(a, b, rel_tol=relative, abs_tol=absolute).
inline bool is_close(py::handle a, py::handle b, double relative, double absolute) {
    double x = number_value(a);
    double y = number_value(b);
    if (x == y) return true;
    if (std::isinf(x) || std::isinf(y)) return false;
    double difference = std::fabs(x - y);
    return difference <= std::fabs(relative * y) || difference <= std::fabs(relative * x) || difference <= absolute;
}

/// The closeness test of the layouts, with the package tolerances ISCLOSE_RTOL and ISCLOSE_ATOL.
inline bool is_close_package(const Args& a, py::handle x, py::handle y) {
    return is_close(x, y, number_value(a.global("ISCLOSE_RTOL"_py)), number_value(a.global("ISCLOSE_ATOL"_py)));
}

/// Two points at the same place by the closeness test of both coordinates.
inline bool same_point(const Args& a, py::handle p, py::handle q) {
    return is_close_package(a, p.attr("x"_py), q.attr("x"_py)) && is_close_package(a, p.attr("y"_py), q.attr("y"_py));
}

/// `a > b`, not counting values that pass the closeness test as different.
inline bool clearly_greater(const Args& a, py::handle x, py::handle y) {
    return rt::gt(x, y) && !is_close_package(a, x, y);
}

}  // namespace korvel::geo

namespace korvel::geo {

// Bodies of SoilLayout2D that live beside their algorithms; layout2d.cpp declares the class.
namespace soil_layout_2d_combine {
py::object combine_soil_layouts_2d(const Args& a);
py::object combine_top_bottom_layouts(const Args& a);
}  // namespace soil_layout_2d_combine

namespace soil_layout_2d_split {
py::object split(const Args& a);
py::object split_into_top_and_bottom(const Args& a);
}  // namespace soil_layout_2d_split

}  // namespace korvel::geo
