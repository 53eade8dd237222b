// cpp/runtime/src/statements.cpp — Python statements that bodies need with the interpreter's own
// semantics and error texts: truth value, `in`, unpacking and `with`.
#include "internal.h"

namespace korvel::rt {

namespace {

std::string type_name(py::handle value) { return py::str(py::type::of(value).attr("__name__")); }

}  // namespace

py::object traceback(const py::error_already_set& e) {
    return e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
}

bool truthy(py::handle value) {
    const int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool contains(py::handle container, py::handle item) {
    const int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

std::vector<py::object> unpack(py::handle value, std::size_t count) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        // Rewritten only for objects that offer no iteration at all; an __iter__ that raised
        // keeps its own error (unpack_iterable, ceval.c 3.11).
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value.ptr())->tp_iter == nullptr &&
            !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            raise(PyExc_TypeError, std::string("cannot unpack non-iterable ") + Py_TYPE(value.ptr())->tp_name + " object");
        }
        throw py::error_already_set();
    }
    py::object iterator = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(it);
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(count) + ", got " +
                                        std::to_string(i) + ")");
        }
        out.push_back(py::reinterpret_steal<py::object>(item));
    }
    PyObject* extra = PyIter_Next(it);
    if (!extra) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return out;
    }
    Py_DECREF(extra);
    raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(count) + ")");
}

py::object with(py::handle manager, const std::function<py::object(py::handle)>& body) {
    py::object type = py::type::of(manager);
    // The texts of BEFORE_WITH (ceval.c, 3.11).
    const std::string refused = "'" + type_name(manager) + "' object does not support the context manager protocol";
    if (!py::hasattr(type, "__enter__")) raise(PyExc_TypeError, refused);
    if (!py::hasattr(type, "__exit__")) raise(PyExc_TypeError, refused + " (missed __exit__ method)");
    py::object exit = type.attr("__exit__");
    py::object entered = type.attr("__enter__")(manager);
    py::object result;
    try {
        result = body(entered);
    } catch (py::error_already_set& e) {
        if (truthy(exit(manager, e.type(), e.value(), traceback(e)))) return py::none();
        throw;
    } catch (py::builtin_exception& e) {
        e.set_error();
        py::error_already_set error;
        if (truthy(exit(manager, error.type(), error.value(), traceback(error)))) return py::none();
        throw error;
    } catch (...) {
        // Not a Python exception: the manager is still left, and the function object's catch
        // ladder converts the exception.
        exit(manager, py::none(), py::none(), py::none());
        throw;
    }
    exit(manager, py::none(), py::none(), py::none());
    return result;
}

}  // namespace korvel::rt
