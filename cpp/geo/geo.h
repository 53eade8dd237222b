// cpp/geo/geo.h — what the source files of korvel.geo share: the declaration steps of each group
// of classes, the bodies that one file declares and another defines, and small helpers for
// numbers and texts that keep Python's own semantics.
#pragma once

#include <korvel/rt.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvel::geo {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;

// Declaration steps, called by module.cpp in the module's binding order.
void declare_soil(rt::Module& m);                 ///< Soil, UndefinedSoil
void declare_piezo_line(rt::Module& m);           ///< PiezoLine
void declare_soil_layer(rt::Module& m);           ///< SoilLayer
void declare_soil_layout(rt::Module& m);          ///< SoilLayout
void declare_replacement_function(rt::Module& m); ///< _get_replacement_dict_from_soil_layer_block
void declare_positional_soil_layout(rt::Module& m);

// Bodies of SoilLayout that live beside their algorithms; layout.cpp declares the class.
namespace soil_layout {
py::object get_visualization(const Args& a);
py::object update_layers(const Args& a);
py::object update_bottom_depth(const Args& a);
py::object merge_adjacent_same_soil_layers(const Args& a);
py::object filter_layers_on_thickness(const Args& a);

extern const char* const get_visualization_doc;
extern const char* const update_layers_doc;
extern const char* const update_bottom_depth_doc;
extern const char* const merge_adjacent_same_soil_layers_doc;
extern const char* const filter_layers_on_thickness_doc;

/// The distinct soils of `layers` in the order of first appearance, compared as `soil in list`
/// does (identity, then `==`): what `SoilLayout.filter_unique_soils` returns.
py::list unique_soils(const std::vector<py::object>& layers);
}  // namespace soil_layout

/// str(value).
inline py::str text(py::handle value) { return py::str(value); }
inline py::str text(const char* value) { return py::str(value); }

/// The concatenation of the text forms of the pieces (Python strings, so nothing is re-encoded).
template <class... Pieces>
py::str cat(const Pieces&... pieces) {
    py::list parts;
    (parts.append(text(pieces)), ...);
    return py::str("").attr("join")(parts);
}

using rt::truthy;

/// `a == b` as an expression: the object that the comparison returns (no identity shortcut).
inline py::object rich_eq(py::handle a, py::handle b) {
    auto result = py::reinterpret_steal<py::object>(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ));
    if (!result) throw py::error_already_set();
    return result;
}

/// The truth of `a == b` as an `if` statement tests it: __eq__ is called even for one object.
inline bool eq_true(py::handle a, py::handle b) { return truthy(rich_eq(a, b)); }

/// The truth of `a != b` as an `if` statement tests it (no identity shortcut either).
inline bool ne_true(py::handle a, py::handle b) {
    auto result = py::reinterpret_steal<py::object>(PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE));
    if (!result) throw py::error_already_set();
    return truthy(result);
}

/// isinstance(value, type), which also honours a `__class__` that differs from the type.
inline bool is_instance(py::handle value, PyTypeObject* type) {
    int result = PyObject_IsInstance(value.ptr(), reinterpret_cast<PyObject*>(type));
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

inline bool is_exact_float(py::handle h) { return PyFloat_CheckExact(h.ptr()); }
inline double float_value(py::handle h) { return PyFloat_AS_DOUBLE(h.ptr()); }

/// abs(a - b); exact floats are done in C++ with the same IEEE operations.
inline py::object abs_difference(py::handle a, py::handle b) {
    if (is_exact_float(a) && is_exact_float(b)) return py::float_(std::fabs(float_value(a) - float_value(b)));
    py::object difference = py::reinterpret_borrow<py::object>(a) - py::reinterpret_borrow<py::object>(b);
    auto result = py::reinterpret_steal<py::object>(PyNumber_Absolute(difference.ptr()));
    if (!result) throw py::error_already_set();
    return result;
}

/// `a < b` and `a >= b` as Python compares them.
inline bool less(py::handle a, py::handle b) {
    if (is_exact_float(a) && is_exact_float(b)) return float_value(a) < float_value(b);
    return py::reinterpret_borrow<py::object>(a) < py::reinterpret_borrow<py::object>(b);
}
inline bool greater_equal(py::handle a, py::handle b) {
    if (is_exact_float(a) && is_exact_float(b)) return float_value(a) >= float_value(b);
    return py::reinterpret_borrow<py::object>(a) >= py::reinterpret_borrow<py::object>(b);
}

/// Interned attribute names of the soil model, made once and never released (as CPython's own
/// identifiers): pybind11's attr("...") builds and hashes a new string on every access, while an
/// interned key matches instance dictionaries by identity.
struct Names {
    py::handle soil, name, top_of_layer, bottom_of_layer, thickness, properties;
};
const Names& names();

/// munchify(properties), as the soil and layer constructors store it. A flat dictionary of plain
/// values (the usual layer properties) is munchified by Munch(properties), which gives the same new
/// Munch without munchify's recursive walk.
py::object munchify_properties(const Args& a, py::handle properties);

/// The items of any iterable, in order.
inline std::vector<py::object> items_of(py::handle iterable) {
    std::vector<py::object> items;
    if (PyList_CheckExact(iterable.ptr())) items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(iterable.ptr())));
    for (py::handle item : iterable) items.push_back(py::reinterpret_borrow<py::object>(item));
    return items;
}

/// Replaces the whole content of the list `target` with `items`, keeping the list object.
inline void assign_list(py::handle target, const std::vector<py::object>& items) {
    py::list content(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) content[i] = items[i];
    if (PyList_SetSlice(target.ptr(), 0, PY_SSIZE_T_MAX, content.ptr()) < 0) throw py::error_already_set();
}

}  // namespace korvel::geo
