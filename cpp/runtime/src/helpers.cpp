// cpp/runtime/src/helpers.cpp — body helpers (raising, warnings, float text, super) and the one
// catch ladder that turns C++ exceptions into Python exceptions.
#include <new>

#include "internal.h"

namespace korvel::rt {

namespace {

/// The Python exception that the C++ exception being handled stands for, when no Python error
/// came with it.
void set_error_from_exception_alone() noexcept {
    try {
        throw;
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception in a korvel function");
    }
}

}  // namespace

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        // pybind11 throws its own exceptions with the Python error that made it fail still set (a
        // MemoryError under a std::runtime_error when an object cannot be made, the error of a
        // conversion under a cast_error): that error is the one the caller sees, as it would from
        // the same Python code, never replaced by pybind11's text.
        if (PyErr_Occurred()) return;
        set_error_from_exception_alone();
    }
}

int ready_types() noexcept {
    if (!(function_type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&function_type) < 0) return -1;
    if (!(generator_type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&generator_type) < 0) return -1;
    if (!(holder_type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&holder_type) < 0) return -1;
    return attach_shutdown();
}

void raise(py::handle type, const std::string& message) {
    // Sized, so that a message holding a NUL is kept whole.
    raise(type, py::str(message.data(), message.size()));
}

void raise(py::handle type, py::handle message) {
    PyErr_SetObject(type.ptr(), message.ptr());
    throw py::error_already_set();
}

long long index(py::handle value) {
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!i) throw py::error_already_set();
    const long long n = PyLong_AsLongLong(i.ptr());
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return n;
}

py::object raised(py::handle type, py::handle message) {
    PyErr_SetObject(type.ptr(), message.ptr());
    return py::object();
}

void raise(py::handle exception) {
    if (PyExceptionClass_Check(exception.ptr())) PyErr_SetNone(exception.ptr());
    else PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

void raise_from(py::handle exception, py::handle cause, py::handle context) {
    if (context) PyException_SetContext(exception.ptr(), Py_NewRef(context.ptr()));
    // As the __cause__ setter: the context is no longer shown, and None leaves no cause.
    PyException_SetCause(exception.ptr(), cause.is_none() ? nullptr : Py_NewRef(cause.ptr()));
    raise(exception);
}

void warn(const std::string& message, py::handle category, int stacklevel) {
    // A body runs without a Python frame of its own: the caller's frame is level 1 here, where
    // the same warning written in Python would say 2.
    if (PyErr_WarnEx(category.ptr(), message.c_str(), stacklevel > 1 ? stacklevel - 1 : 1) < 0)
        throw py::error_already_set();
}

std::string float_repr(double value) {
    char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!text) throw py::error_already_set();
    std::string out(text);
    PyMem_Free(text);
    return out;
}

py::object super(const Args& a) {
    PyObject* s = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), a.owner().ptr(),
                                               a.self().ptr(), nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

}  // namespace korvel::rt
