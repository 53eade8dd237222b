// cpp/runtime/src/operations.cpp — Python expressions that bodies need with the interpreter's own
// semantics: str() and repr(), text concatenation, comparisons, isinstance, item access, dict
// merge, iteration, imports and interned constant names.
#include "internal.h"

#include <algorithm>
#include <utility>

namespace korvel::rt {

namespace {

[[noreturn]] void fail() { throw py::error_already_set(); }

py::object steal(PyObject* value) {
    if (!value) fail();
    return py::reinterpret_steal<py::object>(value);
}

bool truth_of(PyObject* value) {
    if (!value) fail();
    const int r = PyObject_IsTrue(value);
    Py_DECREF(value);
    if (r < 0) fail();
    return r == 1;
}

}  // namespace

PyObject* intern_text(const char* text, std::size_t size) {
    PyObject* value = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), nullptr);
    if (!value) fail();
    PyUnicode_InternInPlace(&value);
    return value;
}

py::object import(const char* name) { return steal(PyImport_ImportModule(name)); }

py::str str(py::handle value) { return py::reinterpret_steal<py::str>(steal(PyObject_Str(value.ptr())).release()); }

py::str repr(py::handle value) { return py::reinterpret_steal<py::str>(steal(PyObject_Repr(value.ptr())).release()); }

py::str from_utf8(std::string_view text, const char* errors) {
    return py::reinterpret_steal<py::str>(
        steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), errors)).release());
}

std::string_view utf8_of(py::handle text, py::object& keeper) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) {
        return std::string_view(data, static_cast<std::size_t>(size));
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) fail();
    PyErr_Clear();
    keeper = steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    return std::string_view(PyBytes_AS_STRING(keeper.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(keeper.ptr())));
}

std::string to_utf8(py::handle text) {
    py::object keeper;
    return std::string(utf8_of(text, keeper));
}

namespace {

/// Refuses an empty handle among `items` (a body's mistake), before anything is made.
template <class Items>
void refuse_empty(const Items& items) {
    std::size_t i = 0;
    for (py::handle item : items) {
        if (!item) {
            PyErr_Format(PyExc_SystemError, "item %zu of a new list or tuple is empty", i);
            fail();
        }
        ++i;
    }
}

/// A new list or tuple of `count` items, item i being `take(i)`, a new reference the container
/// takes. Between the making and the last item nothing allocates, releases or calls anything (nor
/// may `take`): no collection, finaliser, handler or other thread can see the empty slots.
template <bool List, class Take>
PyObject* whole(std::size_t count, Take&& take) {
    const auto n = static_cast<Py_ssize_t>(count);
    PyObject* made = List ? PyList_New(n) : PyTuple_New(n);
    if (!made) fail();
    for (Py_ssize_t i = 0; i < n; ++i) {
        if constexpr (List) PyList_SET_ITEM(made, i, take(i));
        else PyTuple_SET_ITEM(made, i, take(i));
    }
    return made;
}

/// whole() over a vector, whose references the container takes: the vector is empty afterwards.
template <bool List>
PyObject* whole_of(std::vector<py::object>& items) {
    refuse_empty(items);
    PyObject* made = whole<List>(items.size(), [&](Py_ssize_t i) { return items[i].release().ptr(); });
    items.clear();  // empty handles only: nothing is released
    return made;
}

}  // namespace

namespace detail {

py::object piece(std::string_view text) { return from_utf8(text); }

py::str join(PyObject* const* pieces, std::size_t count) {
    py::object parts = steal(whole<false>(count, [pieces](Py_ssize_t i) { return Py_NewRef(pieces[i]); }));
    return py::reinterpret_steal<py::str>(steal(PyUnicode_Join(""_py.ptr(), parts.ptr())).release());
}

}  // namespace detail

py::object compare(py::handle a, py::handle b, int op) { return steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)); }

bool eq(py::handle a, py::handle b) { return truth_of(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ)); }
bool ne(py::handle a, py::handle b) { return truth_of(PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE)); }
bool lt(py::handle a, py::handle b) { return truth_of(PyObject_RichCompare(a.ptr(), b.ptr(), Py_LT)); }
bool le(py::handle a, py::handle b) { return truth_of(PyObject_RichCompare(a.ptr(), b.ptr(), Py_LE)); }
bool gt(py::handle a, py::handle b) { return truth_of(PyObject_RichCompare(a.ptr(), b.ptr(), Py_GT)); }
bool ge(py::handle a, py::handle b) { return truth_of(PyObject_RichCompare(a.ptr(), b.ptr(), Py_GE)); }

bool isinstance(py::handle value, py::handle types) {
    const int r = PyObject_IsInstance(value.ptr(), types.ptr());
    if (r < 0) fail();
    return r == 1;
}

py::object getattr(py::handle obj, py::handle name, py::handle default_) {
    if (!interpreter::builtin_takes_name(name.ptr(), "getattr")) fail();
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (value) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) fail();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(default_);
}

bool hasattr(py::handle obj, py::handle name) {
    if (!interpreter::builtin_takes_name(name.ptr(), "hasattr")) fail();
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (value) {
        Py_DECREF(value);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) fail();
    PyErr_Clear();
    return false;
}

py::object getitem(py::handle obj, py::handle key) { return steal(PyObject_GetItem(obj.ptr(), key.ptr())); }

void setitem(py::handle obj, py::handle key, py::handle value) {
    if (PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()) < 0) fail();
}

py::object item(py::handle seq, Py_ssize_t index) {
    if (!PyList_CheckExact(seq.ptr())) return getitem(seq, py::int_(index));
    // list_subscript's reading of a negative index, then PyList_GetItem's IndexError.
    PyObject* value = PyList_GetItem(seq.ptr(), index < 0 ? index + PyList_GET_SIZE(seq.ptr()) : index);
    if (!value) fail();
    return py::reinterpret_borrow<py::object>(value);
}

void append(py::handle seq, py::handle value) {
    if (PyList_CheckExact(seq.ptr())) {
        if (PyList_Append(seq.ptr(), value.ptr()) < 0) fail();
        return;
    }
    call_method(seq, "append"_py)(value);
}

void delitem(py::handle obj, py::handle key) {
    if (PyObject_DelItem(obj.ptr(), key.ptr()) < 0) fail();
}

py::dict merged(py::handle a, py::handle b) {
    // As BUILD_MAP/DICT_UPDATE: any mapping, later keys win.
    py::dict out;
    for (py::handle part : {a, b}) {
        if (PyDict_Update(out.ptr(), part.ptr()) == 0) continue;
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "'%.200s' object is not a mapping", Py_TYPE(part.ptr())->tp_name);
        }
        fail();
    }
    return out;
}

py::object next(py::handle iterator) {
    if (!PyIter_Check(iterator.ptr())) {
        // builtin_next's text (bltinmodule.c)
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not an iterator", Py_TYPE(iterator.ptr())->tp_name);
        fail();
    }
    PyObject* item = PyIter_Next(iterator.ptr());
    if (!item && PyErr_Occurred()) fail();
    return py::reinterpret_steal<py::object>(item);
}

std::vector<py::object> items(py::handle iterable) {
    std::vector<py::object> out;
    if (PyList_CheckExact(iterable.ptr()) || PyTuple_CheckExact(iterable.ptr())) {
        out.reserve(static_cast<std::size_t>(Py_SIZE(iterable.ptr())));
    }
    py::object it = steal(PyObject_GetIter(iterable.ptr()));
    while (py::object item = next(it)) out.push_back(std::move(item));
    return out;
}

std::vector<py::object> items_checking(py::handle sequence, bool& whole) {
    PyObject* s = sequence.ptr();
    const bool list = PyList_CheckExact(s);
    if (!list && !PyTuple_CheckExact(s)) {
        rt::raise(PyExc_TypeError, "items_checking takes a list or a tuple"_py);
    }
    auto item = [&](Py_ssize_t i) { return list ? PyList_GET_ITEM(s, i) : PyTuple_GET_ITEM(s, i); };
    std::vector<py::object> out;
    out.reserve(static_cast<std::size_t>(Py_SIZE(s)));
    // The length is read again at every step: a list may shrink while other threads run.
    for (Py_ssize_t i = 0; i < Py_SIZE(s); ++i) {
        if ((i & 4095) == 4095) {
            check_signals();
            // Handlers and other threads run there: the list may have shrunk or been cleared.
            if (i >= Py_SIZE(s)) break;
        }
        out.push_back(py::reinterpret_borrow<py::object>(item(i)));
    }
    // Addresses only: no item is touched, and no Python code runs between the copy and this.
    whole = Py_SIZE(s) == static_cast<Py_ssize_t>(out.size());
    for (Py_ssize_t i = 0; whole && i < Py_SIZE(s); ++i) whole = item(i) == out[static_cast<std::size_t>(i)].ptr();
    return out;
}

py::list list_of(std::vector<py::object>&& items) { return py::reinterpret_steal<py::list>(whole_of<true>(items)); }

py::tuple tuple_of(std::vector<py::object>&& items) { return py::reinterpret_steal<py::tuple>(whole_of<false>(items)); }

py::tuple tuple_of(std::initializer_list<py::handle> items) {
    refuse_empty(items);
    const py::handle* first = items.begin();
    return py::reinterpret_steal<py::tuple>(
        whole<false>(items.size(), [first](Py_ssize_t i) { return Py_NewRef(first[i].ptr()); }));
}

py::tuple Args::slice(std::size_t first, std::size_t end) const {
    end = std::min(end, count_);
    first = std::min(first, end);
    PyObject* const* from = slots_ + first;
    return py::reinterpret_steal<py::tuple>(
        whole<false>(end - first, [from](Py_ssize_t i) { return Py_NewRef(from[i]); }));
}

py::tuple tuple(py::handle iterable) {
    return py::reinterpret_steal<py::tuple>(steal(PySequence_Tuple(iterable.ptr())).release());
}

void assign(py::handle target, std::vector<py::object>&& values) {
    detail::assign_content(target, list_of(std::move(values)));
}

void detail::assign_content(py::handle target, py::list content) {
    if (!PyList_CheckExact(target.ptr())) {
        if (PyList_SetSlice(target.ptr(), 0, PY_SSIZE_T_MAX, content.ptr()) < 0) fail();
        return;
    }
    // The two lists trade their item arrays: the target holds the new content, as after the slice
    // assignment, and `content`, which nothing else reaches, the old items.
    auto* list = reinterpret_cast<PyListObject*>(target.ptr());
    auto* old = reinterpret_cast<PyListObject*>(content.ptr());
    std::swap(list->ob_item, old->ob_item);
    std::swap(list->allocated, old->allocated);
    const Py_ssize_t old_size = Py_SIZE(list);
    Py_SET_SIZE(list, Py_SIZE(old));
    Py_SET_SIZE(old, old_size);
    // The length is read again after each check: `content` is a list like any other, which a
    // finaliser or a handler may reach (gc.get_referrers) and change.
    for (Py_ssize_t end; (end = PyList_GET_SIZE(content.ptr())) > 0;) {
        if (PyList_SetSlice(content.ptr(), std::max<Py_ssize_t>(end - 4096, 0), end, nullptr) < 0) fail();
        check_signals();
    }
}

void Args::unpack_mismatch(std::size_t wanted) const {
    PyErr_Format(PyExc_SystemError, "%U unpacks %zu arguments but its signature has %zu",
                 reinterpret_cast<PyObject*>(func_->qualname), wanted, count_);
    fail();
}

}  // namespace korvel::rt
