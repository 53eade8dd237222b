// cpp/runtime/src/iterate.cpp — rt::iterate and rt::iterate_items: loops over a caller's list or
// dict that the loop's own calls into Python may change, walked as a `for` statement walks them.
#include "korvel/rt.h"

namespace korvel::rt {

Iterate::Step::Step(py::handle iterable) {
    // An exact list is read by index, as listiter_next does (Objects/listobject.c): the same
    // items, without an iterator object.
    if (PyList_CheckExact(iterable.ptr())) {
        source_ = py::reinterpret_borrow<py::object>(iterable);
        list_ = true;
    } else {
        PyObject* it = PyObject_GetIter(iterable.ptr());
        if (!it) throw py::error_already_set();
        source_ = py::reinterpret_steal<py::object>(it);
    }
    advance();
}

void Iterate::Step::advance() {
    if (list_) {
        if (index_ < PyList_GET_SIZE(source_.ptr())) {
            item_ = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(source_.ptr(), index_++));
        } else {
            item_ = py::object();
            source_ = py::object();  // exhausted for good, as the list iterator
            list_ = false;
        }
        return;
    }
    if (!source_) {
        item_ = py::object();
        return;
    }
    PyObject* next = PyIter_Next(source_.ptr());
    if (!next && PyErr_Occurred()) throw py::error_already_set();
    item_ = py::reinterpret_steal<py::object>(next);
}

IterateItems::Step::Step(py::handle mapping) {
    if (PyDict_CheckExact(mapping.ptr())) {
        source_ = py::reinterpret_borrow<py::object>(mapping);
        dict_ = true;
        used_ = remaining_ = PyDict_GET_SIZE(mapping.ptr());
    } else {
        PyObject* view = PyObject_CallMethodNoArgs(mapping.ptr(), "items"_py.ptr());
        if (!view) throw py::error_already_set();
        PyObject* it = PyObject_GetIter(view);
        Py_DECREF(view);
        if (!it) throw py::error_already_set();
        source_ = py::reinterpret_steal<py::object>(it);
    }
    advance();
}

void IterateItems::Step::advance() {
    item_ = {};
    if (!source_) return;
    if (dict_) {
        // The checks of dictiter_iternextitem (Objects/dictobject.c), on the same positions.
        PyObject* d = source_.ptr();
        if (PyDict_GET_SIZE(d) != used_) {
            source_ = py::object();
            raise(PyExc_RuntimeError, "dictionary changed size during iteration"_py);
        }
        PyObject *key, *value;
        if (!PyDict_Next(d, &position_, &key, &value)) {
            source_ = py::object();
            return;
        }
        if (remaining_ == 0) {
            source_ = py::object();
            raise(PyExc_RuntimeError, "dictionary keys changed during iteration"_py);
        }
        --remaining_;
        item_ = {py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value)};
        return;
    }
    PyObject* next = PyIter_Next(source_.ptr());
    if (!next) {
        if (PyErr_Occurred()) throw py::error_already_set();
        source_ = py::object();
        return;
    }
    py::object pair = py::reinterpret_steal<py::object>(next);
    if (PyTuple_CheckExact(next) && PyTuple_GET_SIZE(next) == 2) {
        item_ = {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(next, 0)),
                 py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(next, 1))};
    } else {
        auto [key, value] = unpack<2>(pair);
        item_ = {std::move(key), std::move(value)};
    }
}

}  // namespace korvel::rt
