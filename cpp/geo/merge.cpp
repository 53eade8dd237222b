// cpp/geo/merge.cpp — tidying a soil layout in place: merging runs of adjacent layers of one soil
// (thickness-weighted numeric properties) and moving each bottom onto the next layer's top.
//
// Both work on the layout's own list. For an exact list the merge compacts a C++ copy and writes
// the survivors back once, so a layout of many small layers merges in linear time; any other
// sequence gets the plain index walk with item deletion.
#include "geo.h"

namespace korvel::geo::soil_layout {

const char* const update_layers_doc =
    "Merge adjacent layers of the same soil type and correct the depths of the layers.\n"
    "\n"
    "Adjacent layers with the same soil type are merged into one layer; each property of the merged layer\n"
    "is the thickness-weighted average of the properties of the two layers. Then the depths are corrected\n"
    "from top to bottom by setting each bottom_of_layer equal to the top_of_layer of the next layer.\n"
    "\n"
    "Example: layer 1 with thickness 10 and property A = 5, and layer 2 of the same soil with thickness 40\n"
    "and A = 2, merge into one layer of thickness 50 with A = (10 * 5 + 40 * 2) / (10 + 40) = 2.6.\n";

const char* const update_bottom_depth_doc =
    "Set the bottom of each layer to the top of the layer below it. Use :meth:`update_layers` instead.\n";

const char* const merge_adjacent_same_soil_layers_doc =
    "Merge adjacent layers of the same soil type into one layer.\n"
    "\n"
    "Each property of the merged layer is the thickness-weighted average of the properties of the two\n"
    "layers; text and boolean properties must be equal.\n"
    "\n"
    "Example: layer 1 with thickness 10 and property A = 5, and layer 2 of the same soil with thickness 40\n"
    "and A = 2, merge into one layer of thickness 50 with A = (10 * 5 + 40 * 2) / (10 + 40) = 2.6.\n";

namespace {

/// (t1 * v1 + t2 * v2) / (t1 + t2), in that order. Layers of no thickness at all keep the upper value
/// instead of dividing by zero.
py::object weighted_mean(py::handle t1, py::handle v1, py::handle t2, py::handle v2) {
    if (is_exact_float(t1) && is_exact_float(v1) && is_exact_float(t2) && is_exact_float(v2)) {
        double denominator = float_value(t1) + float_value(t2);
        if (denominator == 0.0) return py::reinterpret_borrow<py::object>(v1);
        return py::float_((float_value(t1) * float_value(v1) + float_value(t2) * float_value(v2)) / denominator);
    }
    auto T1 = py::reinterpret_borrow<py::object>(t1), V1 = py::reinterpret_borrow<py::object>(v1);
    auto T2 = py::reinterpret_borrow<py::object>(t2), V2 = py::reinterpret_borrow<py::object>(v2);
    py::object denominator = T1 + T2;
    if (eq_true(denominator, py::int_(0))) return V1;
    // One statement per operation: the operands of + are not sequenced in C++.
    py::object first = T1 * V1;
    py::object second = T2 * V2;
    py::object numerator = first + second;
    return numerator / denominator;
}

/// How the merge treats a property value, decided as isinstance decides it.
enum class Kind { text_or_flag, number, other };

Kind kind_of(py::handle value) {
    PyTypeObject* type = Py_TYPE(value.ptr());
    if (type == &PyFloat_Type || type == &PyLong_Type) return Kind::number;
    if (type == &PyUnicode_Type || type == &PyBool_Type) return Kind::text_or_flag;
    if (is_instance(value, &PyBool_Type) || is_instance(value, &PyUnicode_Type)) return Kind::text_or_flag;
    if (is_instance(value, &PyLong_Type) || is_instance(value, &PyFloat_Type)) return Kind::number;
    return Kind::other;
}

/// Attribute access to the layers' property Munches. A Munch answers an attribute that its class
/// does not have from its items (Munch.__getattr__ and __setattr__), by way of two raised
/// AttributeErrors and a Python frame per read. For an exact Munch and such a name the item is read
/// and written directly; every other case goes through getattr and setattr.
class PropertyAccess {
public:
    explicit PropertyAccess(const Args& a) {
        py::object munch = a.global("Munch"_py);
        py::object dict_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type));
        // Only while Munch keeps dict's own item access.
        if (py::object(munch.attr("__getitem__")).is(dict_type.attr("__getitem__")) &&
            py::object(munch.attr("__setitem__")).is(dict_type.attr("__setitem__"))) {
            munch_ = munch;
        }
    }

    py::object get(py::handle properties, py::handle name) {
        if (is_item(properties, name)) {
            PyObject* value = PyDict_GetItemWithError(properties.ptr(), name.ptr());
            if (value) return py::reinterpret_borrow<py::object>(value);
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        return properties.attr(name);
    }

    void set(py::handle properties, py::handle name, py::handle value) {
        if (is_item(properties, name) && PyDict_Contains(properties.ptr(), name.ptr()) == 1) {
            if (PyDict_SetItem(properties.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
            return;
        }
        py::setattr(properties, name, value);
    }

private:
    bool is_item(py::handle properties, py::handle name) {
        if (!munch_ || !py::type::handle_of(properties).is(munch_) || !PyUnicode_CheckExact(name.ptr())) return false;
        for (const auto& [known, item] : names_) {
            if (known.is(name)) return item;
        }
        // hasattr on the class also sees the metaclass's attributes: it may only send more names the slow way.
        bool item = !py::hasattr(munch_, name);
        names_.emplace_back(py::reinterpret_borrow<py::object>(name), item);
        return item;
    }

    py::object munch_;                                  ///< munch.Munch, or empty when it changed item access
    std::vector<std::pair<py::object, bool>> names_;    ///< property name -> read as an item
};

/// Merges runs of adjacent layers of one soil, with the names and property access of one call.
class Merger {
public:
    explicit Merger(const Args& a) : access_(a) {}

    bool same_soil(py::handle upper, py::handle lower) {
        py::object upper_soil = upper.attr(n_.soil);
        py::object lower_soil = lower.attr(n_.soil);
        return eq_true(upper_soil, lower_soil);
    }

    /// Merges `lower` into `upper`: its properties, then its bottom.
    void merge_pair(py::handle upper, py::handle lower) {
        merge_properties(upper, lower);
        py::setattr(upper, n_.bottom_of_layer, lower.attr(n_.bottom_of_layer));
    }

private:
    /// Non-transactional: properties merged before a failing one keep their new values.
    void merge_properties(py::handle upper, py::handle lower) {
        py::object upper_properties = upper.attr(n_.properties);
        if (upper_properties.is_none()) return;
        py::object lower_properties = lower.attr(n_.properties);
        py::object upper_keys = upper_properties.attr("keys")();
        py::object lower_keys = lower_properties.attr("keys")();
        if (ne_true(upper_keys, lower_keys)) {
            rt::raise(PyExc_AttributeError,
                          cat("Cannot merge layers: layers do not share all properties. First layer properties: \n",
                              py::list(upper_keys), ", \n second layer properties: \n", py::list(lower_keys)));
        }
        for (py::handle name : py::list(upper_keys)) {
            py::object value_1 = access_.get(upper_properties, name);
            py::object value_2 = access_.get(lower_properties, name);
            py::object average;
            switch (kind_of(value_1)) {
            case Kind::text_or_flag:
                if (ne_true(value_1, value_2)) {
                    rt::raise(PyExc_ValueError, cat("Cannot merge layers: values for property '", name,
                                                        "' do not match ('", value_1, "' != '", value_2, "')."));
                }
                average = value_1;
                break;
            case Kind::number: {
                // Read for each property, before the pair's bottom moves.
                py::object thickness_1 = upper.attr(n_.thickness);
                py::object thickness_2 = lower.attr(n_.thickness);
                average = weighted_mean(thickness_1, value_1, thickness_2, value_2);
                break;
            }
            case Kind::other:
                rt::raise(PyExc_NotImplementedError,
                              cat("Cannot merge layers: values of property '", name, "' are of type '",
                                  py::type::handle_of(value_1), "', which is not supported."));
            }
            access_.set(upper_properties, name, average);
        }
    }

    const Names& n_ = names();
    PropertyAccess access_;
};

/// The run-merge as a walk over indices of any sequence, deleting each absorbed layer.
void merge_sequence(Merger& merger, py::handle layers) {
    Py_ssize_t i = 0;
    while (i < static_cast<Py_ssize_t>(py::len(layers)) - 1) {
        py::object upper = layers[py::int_(i)];
        py::object lower = layers[py::int_(i + 1)];
        if (!merger.same_soil(upper, lower)) {
            ++i;
            continue;
        }
        merger.merge_pair(upper, lower);
        if (PyObject_DelItem(layers.ptr(), py::int_(i + 1).ptr()) < 0) throw py::error_already_set();
    }
}

/// The same walk on a copy of an exact list: survivors are compacted to the front and written back
/// once. On an error the list holds what the index walk would have left: the survivors so far, then
/// the failing pair's lower layer and everything under it.
void merge_list(Merger& merger, py::handle layers) {
    std::vector<py::object> items = items_of(layers);
    const std::size_t n = items.size();
    if (n < 2) return;
    std::size_t kept = 0;  // index of the current survivor
    std::size_t next = 1;
    try {
        for (; next < n; ++next) {
            if (!merger.same_soil(items[kept], items[next])) {
                items[++kept] = items[next];
                continue;
            }
            merger.merge_pair(items[kept], items[next]);
        }
    } catch (...) {
        std::vector<py::object> left(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(kept + 1));
        left.insert(left.end(), items.begin() + static_cast<std::ptrdiff_t>(next), items.end());
        assign_list(layers, left);
        throw;
    }
    items.resize(kept + 1);
    assign_list(layers, items);
}

/// math.isclose for two floats with float tolerances: Modules/mathmodule.c math_isclose_impl.
bool isclose(double a, double b, double rel_tol, double abs_tol) {
    if (a == b) return true;
    if (std::isinf(a) || std::isinf(b)) return false;
    double diff = std::fabs(b - a);
    return diff <= std::fabs(rel_tol * b) || diff <= std::fabs(rel_tol * a) || diff <= abs_tol;
}

}  // namespace

py::object update_layers(const Args& a) {
    py::handle self = a.self();
    self.attr("_merge_adjacent_same_soil_layers")();
    self.attr("_update_bottom_depth")();
    return {};
}

py::object merge_adjacent_same_soil_layers(const Args& a) {
    py::object layers = a.self().attr("layers");
    Merger merger(a);
    if (PyList_CheckExact(layers.ptr())) {
        merge_list(merger, layers);
    } else {
        merge_sequence(merger, layers);
    }
    return {};
}

py::object update_bottom_depth(const Args& a) {
    py::object layers = a.self().attr("layers");
    py::object rel_tol = a.global("ISCLOSE_RTOL"_py);
    py::object abs_tol = a.global("ISCLOSE_ATOL"_py);
    // The C++ comparison takes only what math.isclose would take without converting or raising.
    const bool fast_tolerances = is_exact_float(rel_tol) && is_exact_float(abs_tol) &&
                                 float_value(rel_tol) >= 0.0 && float_value(abs_tol) >= 0.0;
    py::object math_isclose = a.global("math"_py).attr("isclose");
    const Names& n = names();
    const Py_ssize_t count = static_cast<Py_ssize_t>(py::len(layers)) - 1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::object upper = layers[py::int_(i)];
        py::object bottom = upper.attr(n.bottom_of_layer);
        py::object top = py::object(layers[py::int_(i + 1)]).attr(n.top_of_layer);
        bool close;
        if (fast_tolerances && is_exact_float(bottom) && is_exact_float(top)) {
            close = isclose(float_value(bottom), float_value(top), float_value(rel_tol), float_value(abs_tol));
        } else {
            close = math_isclose(bottom, top, py::arg("rel_tol") = rel_tol, py::arg("abs_tol") = abs_tol).cast<bool>();
        }
        if (!close) py::setattr(upper, n.bottom_of_layer, top);
    }
    return {};
}

}  // namespace korvel::geo::soil_layout
