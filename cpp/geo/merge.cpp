// cpp/geo/merge.cpp — tidying a soil layout in place: merging runs of adjacent layers of one soil
// (thickness-weighted numeric properties) and moving each bottom onto the next layer's top.
//
// Both walk the layout's own list as their rule's loop does, reading self.layers at each use, so a
// callback sees and changes the list the rule would. Steps that run no Python code (the module's
// own classes holding plain values) leave the merge's absorbed layers in one gap of the list, closed
// before any Python code may run: a layout of many small layers merges in linear time.
#include <cxxabi.h>

#include "geo.h"

#include <optional>
#include <utility>

namespace korvel::geo::soil_layout {

namespace {

/// `value == 0`, asked of the value itself unless it is an exact int or float.
bool is_zero(py::handle value) {
    if (is_exact_float(value)) return float_value(value) == 0.0;
    if (PyLong_CheckExact(value.ptr())) return PyObject_IsTrue(value.ptr()) == 0;
    return rt::eq(value, py::int_(0));
}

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
    // One statement per operation, in the order the expression runs them: the operands of + are not
    // sequenced in C++.
    py::object first = T1 * V1;
    py::object second = T2 * V2;
    py::object numerator = first + second;
    py::object denominator = T1 + T2;
    if (is_zero(denominator)) return V1;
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

    /// Whether `properties` is an exact Munch whose items are read as dict items.
    bool plain(PyObject* properties) const {
        return munch_ && Py_TYPE(properties) == reinterpret_cast<PyTypeObject*>(munch_.ptr());
    }
    /// Whether the exact text `name` was found before to be read as an item (false when not known yet).
    bool known_item(PyObject* name) const {
        for (const auto& [known, item] : names_) {
            if (same_name(known.ptr(), name)) return item;
        }
        return false;
    }

private:
    static bool same_name(PyObject* known, PyObject* name) {
        return known == name || PyUnicode_Compare(known, name) == 0;
    }

    bool is_item(py::handle properties, py::handle name) {
        if (!munch_ || !py::type::handle_of(properties).is(munch_) || !PyUnicode_CheckExact(name.ptr())) return false;
        // A key of a str subclass: getattr and setattr run its __eq__ as often as the loop's do.
        if (rt::lookup_may_run_code(properties.ptr())) return false;
        for (const auto& [known, item] : names_) {
            if (same_name(known.ptr(), name.ptr())) return item;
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

    /// `at(0).soil == at(1).soil`, where `at(k)` reads self.layers[i + k] afresh, as the rule does
    /// at each use.
    template <class At>
    bool same_soil(At&& at) {
        py::object upper_soil = at(0).attr("soil"_py);
        py::object lower_soil = at(1).attr("soil"_py);
        return rt::eq(upper_soil, lower_soil);
    }

    /// Merges the lower layer of the pair into the upper one: its properties, then its bottom.
    template <class At>
    void merge_pair(At&& at) {
        merge_properties(at);
        py::object bottom = at(1).attr("bottom_of_layer"_py);
        py::setattr(at(0), "bottom_of_layer"_py, bottom);
    }

    PropertyAccess& access() { return access_; }

private:
    /// Non-transactional: properties merged before a failing one keep their new values.
    template <class At>
    void merge_properties(At&& at) {
        if (py::object(at(0).attr("properties"_py)).is_none()) return;
        py::object upper_keys = py::object(at(0).attr("properties"_py)).attr("keys"_py)();
        py::object lower_keys = py::object(at(1).attr("properties"_py)).attr("keys"_py)();
        if (rt::ne(upper_keys, lower_keys)) {
            py::str first = rt::str(rt::list(upper_keys));
            py::str second = rt::str(rt::list(lower_keys));
            rt::raise(PyExc_AttributeError,
                      rt::cat("Cannot merge layers: layers do not share all properties. First layer properties: \n"_py,
                              first, ", \n second layer properties: \n"_py, second));
        }
        // `for prop in self.layers[i].properties`: the upper mapping read again and iterated itself.
        py::object upper = at(0).attr("properties"_py);
        for (py::handle name : rt::iterate(upper)) {
            py::object value_1 = access_.get(at(0).attr("properties"_py), name);
            py::object value_2 = access_.get(at(1).attr("properties"_py), name);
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
                    py::object thickness_1 = at(0).attr("thickness"_py);
                    py::object thickness_2 = at(1).attr("thickness"_py);
                    average = weighted_mean(thickness_1, value_1, thickness_2, value_2);
                    break;
                }
                case Kind::other:
                    rt::raise(PyExc_NotImplementedError,
                              rt::cat("Cannot merge layers: values of property '"_py, name, "' are of type '"_py,
                                      py::type::handle_of(value_1), "', which is not supported."_py));
            }
            access_.set(at(0).attr("properties"_py), name, average);
        }
    }

    PropertyAccess access_;
};

/// The steps of the merge and the depth update that run no Python code at all: every object they
/// touch is of the module's own classes, unchanged, holding floats, ints, texts and flags. Such a
/// step cannot be seen by anyone, so the merge may leave the layers it absorbed in the list for a
/// while (see Gap). What is approved is approved again after anything that may have run Python
/// code (a general step, a signal check, which may let other threads run).
class Quiet {
public:
    Quiet(const Args& a, PropertyAccess& access) : self_(a.self()), access_(access) { refresh(); }

    void refresh() {
        layout_ = plain_attributes(Py_TYPE(self_.ptr()), {"layers"_py.ptr()}) &&
                  !rt::attribute_lookup_may_run_code(self_.ptr());
        layers_.refresh();
        layers_seen_ = {};
        soils_seen_ = {};
    }

    /// Whether reading self.layers runs no Python code (until Python code may have run).
    bool layout() const { return layout_; }

    /// `upper.soil == lower.soil` when it can be answered without running Python code. Both layers
    /// are borrowed from the list: nothing here may run Python code before that is known.
    std::optional<bool> same_soil(PyObject* upper, PyObject* lower) {
        if (!is_layer(upper) || !is_layer(lower)) return std::nullopt;
        PyObject* soil_1 = plain_read(upper, "soil"_py.ptr());
        PyObject* soil_2 = soil_1 ? plain_read(lower, "soil"_py.ptr()) : nullptr;
        // Even one soil object is asked, as `==` asks it.
        if (!soil_2) return std::nullopt;
        auto is_soil = [&](PyObject* soil) { return soils_seen_.quiet(soil, [&] { return layers_.is_soil(soil); }); };
        if (!is_soil(soil_1) || !is_soil(soil_2)) return std::nullopt;
        PyObject* name_1 = plain_read(soil_1, "name"_py.ptr());
        PyObject* name_2 = name_1 ? plain_read(soil_2, "name"_py.ptr()) : nullptr;
        if (!name_2 || !PyUnicode_CheckExact(name_1) || !PyUnicode_CheckExact(name_2)) return std::nullopt;
        return PyUnicode_Compare(name_1, name_2) == 0;
    }

    /// Merges `lower` into `upper` as Merger::merge_pair does, when that runs no Python code and
    /// cannot fail; false (nothing changed) otherwise.
    bool merge_pair(PyObject* upper, PyObject* lower) {
        PyObject* top_1 = plain_read(upper, "top_of_layer"_py.ptr());
        PyObject* bottom_1 = plain_read(upper, "bottom_of_layer"_py.ptr());
        PyObject* top_2 = plain_read(lower, "top_of_layer"_py.ptr());
        PyObject* bottom_2 = plain_read(lower, "bottom_of_layer"_py.ptr());
        PyObject* properties_1 = plain_read(upper, "properties"_py.ptr());
        PyObject* properties_2 = plain_read(lower, "properties"_py.ptr());
        if (!top_1 || !bottom_1 || !top_2 || !bottom_2 || !properties_1 || !properties_2) return false;
        if (!PyFloat_CheckExact(top_1) || !PyFloat_CheckExact(bottom_1) || !PyFloat_CheckExact(top_2) ||
            !PyFloat_CheckExact(bottom_2))
            return false;
        const double thickness_1 = std::fabs(PyFloat_AS_DOUBLE(top_1) - PyFloat_AS_DOUBLE(bottom_1));
        const double thickness_2 = std::fabs(PyFloat_AS_DOUBLE(top_2) - PyFloat_AS_DOUBLE(bottom_2));
        if (properties_1 != Py_None) {
            if (!quiet_properties(properties_1, properties_2)) return false;
            // Approved: every value is an exact float, int, text or flag, and the texts and flags agree.
            Py_ssize_t position = 0;
            PyObject *name, *value_1;
            while (PyDict_Next(properties_1, &position, &name, &value_1)) {
                if (PyUnicode_CheckExact(value_1) || PyBool_Check(value_1)) continue;
                PyObject* value_2 = PyDict_GetItemWithError(properties_2, name);
                py::object average = number_mean(thickness_1, value_1, thickness_2, value_2);
                // An existing key: the dict neither grows nor reorders, so PyDict_Next goes on as before.
                if (PyDict_SetItem(properties_1, name, average.ptr()) < 0) throw py::error_already_set();
            }
        }
        if (PyObject_GenericSetAttr(upper, "bottom_of_layer"_py.ptr(), bottom_2) < 0) throw py::error_already_set();
        return true;
    }

    /// Whether `obj` is a layer of the module's class, which reads its attributes plainly.
    bool is_layer(PyObject* obj) {
        return layers_seen_.quiet(obj, [&] { return layers_.is_layer(obj); });
    }

private:
    /// Both property Munches of the module's kind, their names (exact str) read as items, the same
    /// names, and values that merge without Python code or failure.
    bool quiet_properties(PyObject* properties_1, PyObject* properties_2) {
        if (!access_.plain(properties_1) || !access_.plain(properties_2)) return false;
        if (PyDict_GET_SIZE(properties_1) != PyDict_GET_SIZE(properties_2)) return false;
        // Keys of properties_1 are looked at below, before anything is looked up in it.
        if (rt::lookup_may_run_code(properties_2)) return false;
        Py_ssize_t position = 0;
        PyObject *name, *value;
        while (PyDict_Next(properties_1, &position, &name, &value)) {
            if (!PyUnicode_CheckExact(name) || !access_.known_item(name)) return false;
            PyObject* other = PyDict_GetItemWithError(properties_2, name);
            if (!other) {
                PyErr_Clear();
                return false;
            }
            if (PyUnicode_CheckExact(value) || PyBool_Check(value)) {
                // Equal texts or flags of exact types; anything else the general step compares.
                if (Py_TYPE(other) != Py_TYPE(value)) return false;
                if (PyUnicode_CheckExact(value) ? PyUnicode_Compare(value, other) != 0 : value != other) return false;
            } else if (PyFloat_CheckExact(value) || PyLong_CheckExact(value)) {
                if (!PyFloat_CheckExact(other) && !PyLong_CheckExact(other)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    /// weighted_mean of two exact floats or ints, weighted by float thicknesses.
    static py::object number_mean(double t1, PyObject* v1, double t2, PyObject* v2) {
        if (PyFloat_CheckExact(v1) && PyFloat_CheckExact(v2)) {
            const double denominator = t1 + t2;
            if (denominator == 0.0) return py::reinterpret_borrow<py::object>(v1);
            return py::float_((t1 * PyFloat_AS_DOUBLE(v1) + t2 * PyFloat_AS_DOUBLE(v2)) / denominator);
        }
        py::float_ T1(t1), T2(t2);
        return weighted_mean(T1, v1, T2, v2);
    }

    /// The last two objects found quiet since the last refresh: no Python code runs between quiet
    /// steps and none frees an object of these classes, so what was found holds, and each pair of
    /// the walk shares a layer with the pair before.
    struct Seen {
        PyObject* at[2] = {nullptr, nullptr};
        unsigned last = 0;  ///< where the object asked last is

        template <class Check>
        bool quiet(PyObject* obj, Check check) {
            for (unsigned k = 0; k < 2; ++k) {
                if (obj == at[k]) {
                    last = k;
                    return true;
                }
            }
            if (!check()) return false;
            last ^= 1;
            at[last] = obj;
            return true;
        }
    };

    py::handle self_;
    PropertyAccess& access_;
    PlainLayers layers_;
    bool layout_ = false;
    Seen layers_seen_, soils_seen_;
};

/// self.layers of the rule, read again wherever the rule reads it: at each use, except across quiet
/// steps, after which it cannot have changed.
class LayoutList {
public:
    LayoutList(const Args& a, const Quiet& quiet) : a_(a), quiet_(quiet) {}
    /// self.layers now.
    const py::object& get() {
        if (!list_ || !fresh_ || !quiet_.layout()) list_ = a_.attr("layers"_py);
        fresh_ = true;
        return list_;
    }
    /// Python code may have run since the last read.
    void stale() { fresh_ = false; }
    /// len(self.layers)
    Py_ssize_t length() { return static_cast<Py_ssize_t>(py::len(get())); }
    /// self.layers[i], read afresh.
    py::object item(Py_ssize_t i) {
        stale();
        return rt::item(get(), i);
    }
    /// del self.layers[i], read afresh.
    void remove(Py_ssize_t i) {
        stale();
        rt::delitem(get(), py::int_(i));
    }

private:
    const Args& a_;
    const Quiet& quiet_;
    py::object list_;
    bool fresh_ = false;
};

/// The layers a run of quiet merge steps absorbed, left in place in an exact list until Python code
/// may look at it: physical items [at, at + size) of the list are absorbed layers, and the list as
/// the rule has it is the list without them. Absorbing the pair's lower layer grows the gap;
/// moving on swaps the next layer over it; both are constant time, where deleting each absorbed
/// layer would move the whole rest of the list. Every slot keeps its own reference, so the list
/// stays whole for the collector meanwhile.
class Gap {
public:
    /// Starts keeping a gap in `list` (an exact list), or goes on with it.
    void use(const py::object& list) {
        if (!list_.is(list)) {
            close();
            list_ = list;
        }
    }
    bool open() const { return size_ > 0; }
    /// len(list) as the rule has it.
    Py_ssize_t length() const { return PyList_GET_SIZE(list_.ptr()) - size_; }
    /// list[i] as the rule has it, borrowed.
    PyObject* item(Py_ssize_t i) const { return PyList_GET_ITEM(list_.ptr(), i < at_ ? i : i + size_); }
    /// del list[i + 1], the pair's lower layer, with the pair at i.
    void absorb(Py_ssize_t i) {
        if (size_ == 0) at_ = i + 1;
        ++size_;
    }
    /// The walk moves on to the next pair: the layer at i + 1 moves over the gap.
    void advance() {
        if (size_ == 0) return;
        PyObject** items = reinterpret_cast<PyListObject*>(list_.ptr())->ob_item;
        std::swap(items[at_], items[at_ + size_]);
        ++at_;
    }
    /// Deletes the absorbed layers from the list, as the rule did one by one, and frees them with
    /// signal checks between.
    void close() {
        if (size_ == 0) return;
        std::vector<py::object> absorbed;
        absorbed.reserve(static_cast<std::size_t>(size_));
        for (Py_ssize_t k = at_; k < at_ + size_; ++k)
            absorbed.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list_.ptr(), k)));
        const Py_ssize_t from = at_, to = at_ + size_;
        size_ = 0;
        if (PyList_SetSlice(list_.ptr(), from, to, nullptr) < 0) throw py::error_already_set();
        rt::release(absorbed);
    }

private:
    py::object list_;
    Py_ssize_t at_ = 0, size_ = 0;
};

/// math.isclose for two floats with float tolerances: Modules/mathmodule.c math_isclose_impl.
bool isclose(double a, double b, double rel_tol, double abs_tol) {
    if (a == b) return true;
    if (std::isinf(a) || std::isinf(b)) return false;
    double diff = std::fabs(b - a);
    return diff <= std::fabs(rel_tol * b) || diff <= std::fabs(rel_tol * a) || diff <= abs_tol;
}

/// Steps between two signal checks of a walk (about a millisecond of quiet steps). A check first
/// closes the merge's gap, a move of the rest of the list.
constexpr unsigned steps_per_check = 4096;
/// Items that deletions from the list may move between two checks of a walk (8 MB, under a
/// millisecond). A general step deletes the absorbed layer at once, moving the rest of the list:
/// a few thousand such steps on a long list would keep other threads out for most of a second.
constexpr Py_ssize_t moves_per_check = Py_ssize_t{1} << 20;

/// The merge rule's walk: while i < len(self.layers) - 1, self.layers read again at each use.
void merge_layers(const Args& a) {
    Merger merger(a);
    Quiet quiet(a, merger.access());
    LayoutList layers(a, quiet);
    Gap gap;
    Py_ssize_t i = 0;
    unsigned steps = 0;
    Py_ssize_t moved = 0;  // by deletions since the last check
    try {
        for (;;) {
            if (++steps == steps_per_check || moved >= moves_per_check) {
                steps = 0;
                moved = 0;
                gap.close();
                rt::check_signals();
                quiet.refresh();
                layers.stale();
            }
            const py::object& list = layers.get();
            // Quiet steps only on an exact list that self.layers reads plainly: the gap stays open
            // across them, and nothing else may read the list meanwhile.
            const bool quiet_list = PyList_CheckExact(list.ptr()) && quiet.layout();
            if (quiet_list) gap.use(list);
            const Py_ssize_t length = quiet_list ? gap.length() : static_cast<Py_ssize_t>(py::len(list));
            if (i >= length - 1) break;
            if (quiet_list) {
                PyObject* upper = gap.item(i);
                PyObject* lower = gap.item(i + 1);
                if (std::optional<bool> same = quiet.same_soil(upper, lower)) {
                    if (!*same) {
                        gap.advance();
                        ++i;
                        continue;
                    }
                    if (quiet.merge_pair(upper, lower)) {
                        gap.absorb(i);
                        continue;
                    }
                }
            }
            // A step that may run Python code: on the list as the rule has it, exactly as the rule.
            gap.close();
            auto at = [&](Py_ssize_t k) { return layers.item(i + k); };
            if (merger.same_soil(at)) {
                merger.merge_pair(at);
                layers.remove(i + 1);
                moved += length - i - 2;
            } else {
                ++i;
            }
            layers.stale();
            quiet.refresh();
        }
    } catch (abi::__forced_unwind&) {
        throw;  // a thread ended at exit runs no Python code on its way out
    } catch (...) {
        // A quiet step raises only what the interpreter's own allocations raise; the list is then
        // left as the rule leaves it.
        rt::PendingError error;
        error.take_current();
        gap.close();
        error.raise();
    }
    gap.close();
}

}  // namespace

py::object update_layers(const Args& a) {
    py::handle self = a.self();
    rt::call_method(self, "_merge_adjacent_same_soil_layers"_py)();
    rt::call_method(self, "_update_bottom_depth"_py)();
    return {};
}

py::object merge_adjacent_same_soil_layers(const Args& a) {
    merge_layers(a);
    return {};
}

py::object update_bottom_depth(const Args& a) {
    py::object rel_tol = a.global("ISCLOSE_RTOL"_py);
    py::object abs_tol = a.global("ISCLOSE_ATOL"_py);
    // The C++ comparison takes only what math.isclose would take without converting or raising.
    const bool fast_tolerances = is_exact_float(rel_tol) && is_exact_float(abs_tol) && float_value(rel_tol) >= 0.0 &&
                                 float_value(abs_tol) >= 0.0;
    py::object math_isclose = a.global("math"_py).attr("isclose"_py);
    PropertyAccess access(a);
    Quiet quiet(a, access);
    LayoutList layers(a, quiet);
    // for i in range(len(self.layers) - 1): the count is fixed when the loop starts.
    const Py_ssize_t count = layers.length() - 1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if ((i + 1) % steps_per_check == 0) {
            rt::check_signals();
            quiet.refresh();
            layers.stale();
        }
        // A quiet step: the module's layers holding float levels, in a list read without running Python
        // code (else reading it here would be one read more than the rule's).
        const py::object* list = fast_tolerances && quiet.layout() ? &layers.get() : nullptr;
        if (list && PyList_CheckExact(list->ptr()) && i + 1 < PyList_GET_SIZE(list->ptr())) {
            PyObject* upper = PyList_GET_ITEM(list->ptr(), i);
            PyObject* lower = PyList_GET_ITEM(list->ptr(), i + 1);
            if (quiet.is_layer(upper) && quiet.is_layer(lower)) {
                PyObject* bottom = plain_read(upper, "bottom_of_layer"_py.ptr());
                PyObject* top = plain_read(lower, "top_of_layer"_py.ptr());
                if (bottom && top && is_exact_float(bottom) && is_exact_float(top)) {
                    if (!isclose(float_value(bottom), float_value(top), float_value(rel_tol), float_value(abs_tol))) {
                        py::object kept = py::reinterpret_borrow<py::object>(top);
                        if (PyObject_GenericSetAttr(upper, "bottom_of_layer"_py.ptr(), kept.ptr()) < 0)
                            throw py::error_already_set();
                    }
                    continue;
                }
            }
        }
        // As the rule: self.layers[i].bottom_of_layer and self.layers[i + 1].top_of_layer, read afresh.
        py::object bottom = layers.item(i).attr("bottom_of_layer"_py);
        py::object top = layers.item(i + 1).attr("top_of_layer"_py);
        bool close;
        if (fast_tolerances && is_exact_float(bottom) && is_exact_float(top)) {
            close = isclose(float_value(bottom), float_value(top), float_value(rel_tol), float_value(abs_tol));
        } else {
            close =
                rt::truthy(rt::call(math_isclose)(bottom, top, rt::kw<"rel_tol">(rel_tol), rt::kw<"abs_tol">(abs_tol)));
        }
        if (!close) {
            // self.layers[i].bottom_of_layer = self.layers[i + 1].top_of_layer: the value first.
            py::object new_bottom = layers.item(i + 1).attr("top_of_layer"_py);
            py::setattr(layers.item(i), "bottom_of_layer"_py, new_bottom);
        }
        layers.stale();
        quiet.refresh();
    }
    return {};
}

}  // namespace korvel::geo::soil_layout
