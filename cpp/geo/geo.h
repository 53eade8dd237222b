// cpp/geo/geo.h — what the source files of korvel.geo share: the declaration steps of each group
// of classes, the bodies that one file declares and another defines, and small helpers for
// numbers that keep Python's own semantics.
#pragma once

#include <korvel/rt.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

/// The module's own soil and layer classes as it declared them, for the fast paths that know what
/// reading their attributes does. Set once at import and kept for the life of the process, as the
/// module's classes are.
struct Declared {
    PyTypeObject* soil = nullptr;    ///< Soil
    PyObject* soil_eq = nullptr;     ///< its own __eq__
    PyTypeObject* layer = nullptr;   ///< SoilLayer
    PyObject* thickness = nullptr;   ///< its own thickness property
    PyObject* layer_init = nullptr;  ///< its own __init__
    PyObject* munch = nullptr;       ///< munch.Munch as the module imported it
    PyObject* munchify = nullptr;    ///< munch.munchify as the module imported it
    PyObject* munch_init = nullptr;  ///< Munch.__init__ and Munch.update then
    PyObject* munch_update = nullptr;
    PyObject* munch_globals = nullptr;  ///< the globals and builtins of munch's code
    PyObject* munch_builtins = nullptr;
    /// sys.monitoring's get_tool, get_events and get_local_events as they were at import (3.12 on).
    PyObject* get_tool = nullptr;
    PyObject* get_events = nullptr;
    PyObject* get_local_events = nullptr;
    /// The Python functions that making a layer's properties may run (munch's own, and the ABC
    /// check of munchify's isinstance), each with the code it held at import; and those code
    /// objects with every one nested in them, which a tool may give events of their own.
    std::vector<std::pair<PyObject*, PyObject*>> making_functions;
    std::vector<PyObject*> making_code;
};
Declared& declared();
/// A new reference to what the class dict of `type` holds under `name` (SystemError if nothing).
PyObject* own_attribute(PyTypeObject* type, const char* name);

/// Whether reading, and writing, the attributes `names` of an object of exactly `type` takes the
/// value from the object itself, running no Python code: the generic attribute access, and no
/// class along the MRO (but the last, object, which has none of these names) with an attribute of
/// that name. `own` lists names whose class attribute must be the one the module declared.
bool plain_attributes(PyTypeObject* type, std::initializer_list<PyObject*> names,
                      std::initializer_list<std::pair<PyObject*, PyObject*>> own = {});
/// An attribute of an object whose class plain_attributes approved and whose own dict holds exact
/// str keys only (!rt::attribute_lookup_may_run_code), borrowed; null when the object lacks it (the
/// error is dropped: the caller then takes the general way, which raises it).
PyObject* plain_read(PyObject* obj, PyObject* name);

/// Layers of the module's own class, unchanged, whose attributes a loop may read without running
/// Python code (their levels then being floats): what it finds cannot have changed meanwhile, and
/// nothing can see it. Approve again (refresh) after anything that may have run Python code.
class PlainLayers {
public:
    PlainLayers() { refresh(); }
    void refresh();
    /// refresh() unless already made at `moment`, a count that moves whenever other code may have
    /// run: until then, no class can have changed.
    void refresh_at(std::uint64_t moment) {
        if (approved_ != moment) {
            refresh();
            approved_ = moment;
        }
    }
    /// A layer of the module's class whose own dict runs no Python code on a lookup (a key of a str
    /// subclass may, through its __eq__, even for "soil").
    bool is_layer(PyObject* obj) const {
        return plain_ && Py_TYPE(obj) == declared().layer && !rt::attribute_lookup_may_run_code(obj);
    }
    /// The same for a soil whose name the steps read.
    bool is_soil(PyObject* obj) const {
        return soils_ && Py_TYPE(obj) == declared().soil && !rt::attribute_lookup_may_run_code(obj);
    }
    /// `layer.thickness`, when read so.
    std::optional<double> thickness(PyObject* layer) const;
    /// |first.top_of_layer - last.bottom_of_layer|, when read so.
    std::optional<double> span(PyObject* first, PyObject* last) const;
    /// span() of two layers that thickness() measured since any Python code last ran.
    std::optional<double> measured_span(PyObject* first, PyObject* last) const;
    /// Whether the module's SoilLayer class makes a layer running only its own __init__.
    bool builds() const { return builds_; }
    /// Whether everything the thickness filter reads of `layer` to replace a block runs no Python
    /// code: a plain layer with float levels and a Soil of the module's class, compared by the
    /// module's __eq__, named by an exact str.
    bool quiet(PyObject* layer) const { return thickness(layer) && quiet_soil(layer); }
    /// quiet() for a layer that thickness() measured since any Python code last ran: its soil.
    bool quiet_soil(PyObject* layer) const;

private:
    bool plain_ = false;
    bool soils_ = false;
    bool builds_ = false;
    std::optional<std::uint64_t> approved_;
};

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
/// Whether the module's Munch and munchify are still what it imported, Munch's __init__ and update
/// still munch's own and its item assignment and iteration dict's: making a layer's properties
/// then runs munch's code only.
bool munch_unchanged(const Args& a);
/// Whether munchify_properties(a, properties) (or the layer constructor's munchify of None) reads
/// nothing but the keys and values of `properties` running no Python code, which then needs
/// munch_unchanged: None, or a flat exact dict or Munch under exact str keys.
bool plain_properties(PyObject* properties);

}  // namespace korvel::geo
