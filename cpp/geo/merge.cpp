// cpp/geo/merge.cpp — tidying a soil layout in place: merging runs of adjacent layers of one soil
// (thickness-weighted numeric properties) and moving each bottom onto the next layer's top.
//
// Both work on the layout's own list. For an exact list the merge compacts a C++ copy and writes
// the survivors back once, so a layout of many small layers merges in linear time; any other
// sequence gets the plain index walk with item deletion.
#include <cxxabi.h>

#include "geo.h"

#include <unordered_set>
#include <utility>

namespace korvel::geo::soil_layout {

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
    if (rt::eq(denominator, py::int_(0))) return V1;
    // One statement per operation: the operands of + are not sequenced in C++.
    py::object first = T1 * V1;
    py::object second = T2 * V2;
    py::object numerator = first + second;
    return numerator / denominator;
}

/// A built-in type, for isinstance.
py::handle builtin(PyTypeObject& type) { return reinterpret_cast<PyObject*>(&type); }

/// How the merge treats a property value, decided as isinstance decides it.
enum class Kind { text_or_flag, number, other };

Kind kind_of(py::handle value) {
    PyTypeObject* type = Py_TYPE(value.ptr());
    if (type == &PyFloat_Type || type == &PyLong_Type) return Kind::number;
    if (type == &PyUnicode_Type || type == &PyBool_Type) return Kind::text_or_flag;
    if (rt::isinstance(value, builtin(PyBool_Type)) || rt::isinstance(value, builtin(PyUnicode_Type))) {
        return Kind::text_or_flag;
    }
    if (rt::isinstance(value, builtin(PyLong_Type)) || rt::isinstance(value, builtin(PyFloat_Type))) {
        return Kind::number;
    }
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
        if (py::object(munch.attr("__getitem__"_py)).is(dict_type.attr("__getitem__"_py)) &&
            py::object(munch.attr("__setitem__"_py)).is(dict_type.attr("__setitem__"_py))) {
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
        bool item = !rt::hasattr(munch_, name);
        names_.emplace_back(py::reinterpret_borrow<py::object>(name), item);
        return item;
    }

    py::object munch_;                                ///< munch.Munch, or empty when it changed item access
    std::vector<std::pair<py::object, bool>> names_;  ///< property name -> read as an item
};

/// Merges runs of adjacent layers of one soil, with the names and property access of one call.
class Merger {
public:
    explicit Merger(const Args& a) : access_(a) {}

    bool same_soil(py::handle upper, py::handle lower) {
        py::object upper_soil = upper.attr("soil"_py);
        py::object lower_soil = lower.attr("soil"_py);
        return rt::eq(upper_soil, lower_soil);
    }

    /// Merges `lower` into `upper`: its properties, then its bottom.
    void merge_pair(py::handle upper, py::handle lower) {
        merge_properties(upper, lower);
        py::setattr(upper, "bottom_of_layer"_py, lower.attr("bottom_of_layer"_py));
    }

private:
    /// Non-transactional: properties merged before a failing one keep their new values.
    void merge_properties(py::handle upper, py::handle lower) {
        py::object upper_properties = upper.attr("properties"_py);
        if (upper_properties.is_none()) return;
        py::object lower_properties = lower.attr("properties"_py);
        py::object upper_keys = upper_properties.attr("keys"_py)();
        py::object lower_keys = lower_properties.attr("keys"_py)();
        if (rt::ne(upper_keys, lower_keys)) {
            py::str first = rt::str(py::list(upper_keys));
            py::str second = rt::str(py::list(lower_keys));
            rt::raise(PyExc_AttributeError,
                      rt::cat("Cannot merge layers: layers do not share all properties. First layer properties: \n"_py,
                              first, ", \n second layer properties: \n"_py, second));
        }
        for (py::handle name : rt::iterate(upper_keys)) {
            py::object value_1 = access_.get(upper_properties, name);
            py::object value_2 = access_.get(lower_properties, name);
            py::object average;
            switch (kind_of(value_1)) {
                case Kind::text_or_flag:
                    if (rt::ne(value_1, value_2)) {
                        rt::raise(PyExc_ValueError,
                                  rt::cat("Cannot merge layers: values for property '"_py, name, "' do not match ('"_py,
                                          value_1, "' != '"_py, value_2, "')."_py));
                    }
                    average = value_1;
                    break;
                case Kind::number: {
                    // Read for each property, before the pair's bottom moves.
                    py::object thickness_1 = upper.attr("thickness"_py);
                    py::object thickness_2 = lower.attr("thickness"_py);
                    average = weighted_mean(thickness_1, value_1, thickness_2, value_2);
                    break;
                }
                case Kind::other:
                    rt::raise(PyExc_NotImplementedError,
                              rt::cat("Cannot merge layers: values of property '"_py, name, "' are of type '"_py,
                                      py::type::handle_of(value_1), "', which is not supported."_py));
            }
            access_.set(upper_properties, name, average);
        }
    }

    PropertyAccess access_;
};

/// The run-merge as a walk over indices of any sequence, deleting each absorbed layer, from the
/// pair at index `i` on; with `compared`, that pair's soils were found equal already.
void merge_sequence(Merger& merger, py::handle layers, Py_ssize_t i = 0, bool compared = false) {
    while (compared || i < static_cast<Py_ssize_t>(py::len(layers)) - 1) {
        rt::check_signals();
        if (!std::exchange(compared, false)) {
            py::object upper = layers[py::int_(i)];
            py::object lower = layers[py::int_(i + 1)];
            if (!merger.same_soil(upper, lower)) {
                ++i;
                continue;
            }
        }
        // The pair is read again, as the rule reads self.layers[i] at each use.
        py::object upper = layers[py::int_(i)];
        py::object lower = layers[py::int_(i + 1)];
        merger.merge_pair(upper, lower);
        rt::delitem(layers, py::int_(i + 1));
    }
}

/// The same walk on an exact list in linear time: the absorbed layers are dropped from the list
/// once, at the end, instead of one deletion each. Meanwhile the list keeps them, which only a
/// callback (a soil's __eq__, a layer's thickness) could see; after every step the list is checked
/// to be as the walk left it (its length and the pair's objects, in full at the end). A change
/// made by a callback, or an error, leaves the list as the index walk would: the survivors so far,
/// then the rest with that change, the absorbed layers dropped; after a change the index walk goes
/// on from there.
void merge_list(Merger& merger, py::handle layers) {
    std::vector<py::object> items = rt::items(layers);
    const std::size_t n = items.size();
    if (n < 2) return;
    std::vector<py::object> survivors{items[0]};
    std::size_t upper_at = 0;  // the current survivor's position in `items`
    std::size_t next = 1;
    // What the index walk's list holds now: the survivors, then the layers not reached yet, each
    // as the callbacks left the list.
    auto settle = [&] {
        if (holds(layers, items)) {
            std::vector<py::object> left = survivors;
            left.insert(left.end(), items.begin() + static_cast<std::ptrdiff_t>(next), items.end());
            rt::assign(layers, left);
            return;
        }
        std::unordered_set<PyObject*> absorbed;
        for (std::size_t i = 0; i < next; ++i) absorbed.insert(items[i].ptr());
        for (const py::object& survivor : survivors) absorbed.erase(survivor.ptr());
        std::vector<py::object> left;
        for (const py::object& layer : rt::iterate(layers)) {
            if (absorbed.erase(layer.ptr()) == 0) left.push_back(layer);
        }
        rt::assign(layers, left);
    };
    auto untouched = [&] {
        return PyList_GET_SIZE(layers.ptr()) == static_cast<Py_ssize_t>(n) &&
               PyList_GET_ITEM(layers.ptr(), static_cast<Py_ssize_t>(upper_at)) == items[upper_at].ptr() &&
               (next >= n || PyList_GET_ITEM(layers.ptr(), static_cast<Py_ssize_t>(next)) == items[next].ptr());
    };
    bool compared = false;  // the walk stopped after finding the pair's soils equal
    try {
        for (; next < n; ++next) {
            rt::check_signals();
            if (!untouched()) break;
            if (!merger.same_soil(survivors.back(), items[next])) {
                survivors.push_back(items[next]);
                upper_at = next;
                continue;
            }
            if (!untouched()) {
                compared = true;
                break;
            }
            merger.merge_pair(survivors.back(), items[next]);
        }
    } catch (abi::__forced_unwind&) {
        throw;  // a thread ended at exit runs no Python code on its way out
    } catch (...) {
        settle();
        throw;
    }
    if (next == n && holds(layers, items)) {
        rt::assign(layers, survivors);
        rt::release(items);  // the absorbed layers, freed here
        return;
    }
    // A callback changed the list: from here on, the index walk on the list itself.
    settle();
    merge_sequence(merger, layers, static_cast<Py_ssize_t>(survivors.size()) - 1, compared);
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
    rt::call_method(self, "_merge_adjacent_same_soil_layers"_py)();
    rt::call_method(self, "_update_bottom_depth"_py)();
    return {};
}

py::object merge_adjacent_same_soil_layers(const Args& a) {
    py::object layers = a.attr("layers"_py);
    Merger merger(a);
    if (PyList_CheckExact(layers.ptr())) {
        merge_list(merger, layers);
    } else {
        merge_sequence(merger, layers);
    }
    return {};
}

py::object update_bottom_depth(const Args& a) {
    py::object layers = a.attr("layers"_py);
    py::object rel_tol = a.global("ISCLOSE_RTOL"_py);
    py::object abs_tol = a.global("ISCLOSE_ATOL"_py);
    // The C++ comparison takes only what math.isclose would take without converting or raising.
    const bool fast_tolerances = is_exact_float(rel_tol) && is_exact_float(abs_tol) && float_value(rel_tol) >= 0.0 &&
                                 float_value(abs_tol) >= 0.0;
    py::object math_isclose = a.global("math"_py).attr("isclose"_py);
    const Py_ssize_t count = static_cast<Py_ssize_t>(py::len(layers)) - 1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        rt::check_signals();
        py::object upper = layers[py::int_(i)];
        py::object bottom = upper.attr("bottom_of_layer"_py);
        py::object top = py::object(layers[py::int_(i + 1)]).attr("top_of_layer"_py);
        bool close;
        if (fast_tolerances && is_exact_float(bottom) && is_exact_float(top)) {
            close = isclose(float_value(bottom), float_value(top), float_value(rel_tol), float_value(abs_tol));
        } else {
            close =
                rt::truthy(rt::call(math_isclose)(bottom, top, rt::kw<"rel_tol">(rel_tol), rt::kw<"abs_tol">(abs_tol)));
        }
        if (!close) py::setattr(upper, "bottom_of_layer"_py, top);
    }
    return {};
}

bool holds(py::handle layers, const std::vector<py::object>& items) {
    if (PyList_GET_SIZE(layers.ptr()) != static_cast<Py_ssize_t>(items.size())) return false;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (PyList_GET_ITEM(layers.ptr(), static_cast<Py_ssize_t>(i)) != items[i].ptr()) return false;
    return true;
}

}  // namespace korvel::geo::soil_layout
