// cpp/geo/geo.h — what the source files of korvel.geo share: the declaration steps of each group
// of classes, the bodies that one file declares and another defines, and small helpers for
// numbers that keep Python's own semantics.
#pragma once

#include <korvel/rt.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace korvel::geo {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;

// Declaration steps, called by module.cpp in the module's binding order.
void declare_classification_methods(rt::Module& m);    ///< _ClassificationMethod and its three methods
void declare_qualification_table_plot(rt::Module& m);  ///< _QualificationTablePlot
void declare_gef_data(rt::Module& m);                  ///< GEFData
void declare_gef_file(rt::Module& m);                  ///< GEFFile
void declare_gef_visualization(rt::Module& m);         ///< gef_visualization
void declare_soil(rt::Module& m);                      ///< Soil, UndefinedSoil
void declare_piezo_line(rt::Module& m);                ///< PiezoLine
void declare_soil_layer(rt::Module& m);                ///< SoilLayer
void declare_soil_layer_2d(rt::Module& m);             ///< SoilLayer2D
void declare_soil_layout(rt::Module& m);               ///< SoilLayout
void declare_replacement_function(rt::Module& m);      ///< _get_replacement_dict_from_soil_layer_block
void declare_positional_soil_layout(rt::Module& m);
void declare_soil_layout_2d(rt::Module& m);      ///< SoilLayout2D
void declare_combine_functions(rt::Module& m);   ///< _loop_through_* and _follow_* of combining
void declare_check_soil_layouts(rt::Module& m);  ///< _check_soil_layouts

// Bodies of SoilLayout that live beside their algorithms; layout.cpp declares the class.
namespace soil_layout {
py::object get_visualization(const Args& a);
py::object update_layers(const Args& a);
py::object update_bottom_depth(const Args& a);
py::object merge_adjacent_same_soil_layers(const Args& a);
py::object filter_layers_on_thickness(const Args& a);

/// The distinct soils of `layers` in the order of first appearance, compared as `soil in list`
/// does (identity, then `==`): what `SoilLayout.filter_unique_soils` returns.
py::list unique_soils(const std::vector<py::object>& layers);

/// Whether the exact list `layers` still holds exactly `items` (what rt::items read of it), object
/// for object: a callback run since has not changed it.
bool holds(py::handle layers, const std::vector<py::object>& items);
}  // namespace soil_layout

// Bodies of GEFData that live beside the other plots; cpt_gef.cpp declares the class.
namespace gef_data {
py::object get_cone_visualization(const Args& a);
py::object get_resistance_visualization(const Args& a);
py::object get_plotted_denotation_large_qc_values(const Args& a);
}  // namespace gef_data

/// str(text) with every "$" escaped, for outside text in plot labels: matplotlib reads the text
/// between two "$" as a formula, and its math parser fails on ordinary text.
py::str mathtext_escaped(py::handle text);
/// A rectangle [left, bottom, width, height] in figure fractions, as plt.axes takes it.
py::list rectangle(double left, double bottom, double width, double height);
/// Runs `draw`, then closes `figure` (plt.close), also when drawing or saving fails.
py::object with_figure_closed(const Args& a, py::handle figure, const std::function<py::object()>& draw);

inline bool is_exact_float(py::handle h) { return PyFloat_CheckExact(h.ptr()); }
inline double float_value(py::handle h) { return PyFloat_AS_DOUBLE(h.ptr()); }

// Layer levels are nearly always floats: these do exact floats in C++ with the same IEEE
// operations, and anything else as the interpreter does.

/// abs(a - b).
inline py::object abs_difference(py::handle a, py::handle b) {
    if (is_exact_float(a) && is_exact_float(b)) return py::float_(std::fabs(float_value(a) - float_value(b)));
    py::object difference = py::reinterpret_borrow<py::object>(a) - py::reinterpret_borrow<py::object>(b);
    auto result = py::reinterpret_steal<py::object>(PyNumber_Absolute(difference.ptr()));
    if (!result) throw py::error_already_set();
    return result;
}

/// The truth of `a < b`.
inline bool less(py::handle a, py::handle b) {
    if (is_exact_float(a) && is_exact_float(b)) return float_value(a) < float_value(b);
    return rt::lt(a, b);
}
/// The truth of `a >= b`.
inline bool greater_equal(py::handle a, py::handle b) {
    if (is_exact_float(a) && is_exact_float(b)) return float_value(a) >= float_value(b);
    return rt::ge(a, b);
}

/// munchify(properties), as the soil and layer constructors store it. A flat dictionary of plain
/// values (the usual layer properties) is munchified by Munch(properties), which gives the same new
/// Munch without munchify's recursive walk.
py::object munchify_properties(const Args& a, py::handle properties);

}  // namespace korvel::geo
