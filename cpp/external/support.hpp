// cpp/external/support.hpp — statement helpers the worker-job modules share: the `with`
// statement, two-item unpacking, truth values and exception matching, each with the
// interpreter's own semantics and error texts.
#pragma once

#include <korvel/rt.h>

#include <array>
#include <string>
#include <utility>

namespace korvel::external::support {

namespace py = pybind11;

/// `bool(value)`, through the object's own truth value (PyObject_IsTrue), not pybind11's caster.
inline bool truthy(py::handle value) { return static_cast<bool>(py::bool_(py::reinterpret_borrow<py::object>(value))); }

/// `item in container` (PySequence_Contains: __contains__, else iteration).
inline bool contains(py::handle container, py::handle item) {
    int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

/// The traceback of a pending exception, or None when it has none (it never ran through a frame).
inline py::object traceback(const py::error_already_set& e) {
    return e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
}

/// Raises `type(message)`.
[[noreturn]] inline void raise(py::handle type, const std::string& message) { rt::raise(type, message); }

/// True when the pending exception `e` is an instance of `type`.
inline bool matches(const py::error_already_set& e, py::handle type) { return e.matches(type); }

/// Runs `body(entered)` inside `with manager as entered:`. As the with statement does (PEP 343),
/// __enter__ and __exit__ are looked up on the type; __exit__ sees a raised exception and may
/// suppress it by returning a true value, in which case the result is None.
template <class Body>
py::object with(py::handle manager, Body&& body) {
    py::object type = py::type::of(manager);
    if (!py::hasattr(type, "__enter__") || !py::hasattr(type, "__exit__")) {
        // The text of CPython's BEFORE_WITH (ceval.c, 3.11).
        raise(PyExc_TypeError, "'" + std::string(py::str(type.attr("__name__"))) +
                                   "' object does not support the context manager protocol");
    }
    py::object exit = type.attr("__exit__");
    py::object entered = type.attr("__enter__")(manager);
    py::object result;
    try {
        result = body(entered);
    } catch (py::error_already_set& e) {
        if (truthy(exit(manager, e.type(), e.value(), traceback(e)))) return py::none();
        throw;
    } catch (py::builtin_exception& e) {
        // A pybind11 exception thrown by a body: make it the Python exception it stands for.
        e.set_error();
        py::error_already_set error;
        if (truthy(exit(manager, error.type(), error.value(), traceback(error)))) return py::none();
        throw error;
    } catch (...) {
        exit(manager, py::none(), py::none(), py::none());
        throw;
    }
    exit(manager, py::none(), py::none(), py::none());
    return result;
}

/// `a, b = value`, with the interpreter's errors (unpack_iterable in ceval.c, 3.11).
inline std::array<py::object, 2> unpack2(py::handle value) {
    py::iterator it;
    try {
        it = py::iter(value);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) || py::hasattr(value, "__getitem__")) throw;
        raise(PyExc_TypeError, "cannot unpack non-iterable " +
                                   std::string(py::str(py::type::of(value).attr("__name__"))) + " object");
    }
    std::array<py::object, 2> out;
    for (int i = 0; i < 2; ++i) {
        PyObject* item = PyIter_Next(it.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
        }
        out[i] = py::reinterpret_steal<py::object>(item);
    }
    PyObject* extra = PyIter_Next(it.ptr());
    if (extra == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return out;
    }
    py::object drop = py::reinterpret_steal<py::object>(extra);
    if (PyList_CheckExact(value.ptr()) || PyTuple_CheckExact(value.ptr()) || PyDict_CheckExact(value.ptr())) {
        raise(PyExc_ValueError, "too many values to unpack (expected 2, got " + std::to_string(py::len(value)) + ")");
    }
    raise(PyExc_ValueError, "too many values to unpack (expected 2)");
}

}  // namespace korvel::external::support
