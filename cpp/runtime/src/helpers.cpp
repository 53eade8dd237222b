// cpp/runtime/src/helpers.cpp — body helpers (raising, warnings, float text, super) and the one
// catch ladder that turns C++ exceptions into Python exceptions.
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string_view>
#include <typeinfo>

#include "internal.h"

namespace korvel::rt {

namespace {

/// A cast_error that no conversion helper caught. pybind11's text names C++ types and build
/// macros; the caller is told the Python type it handed in, which pybind11 writes as
/// "Unable to cast Python instance of type <class 'pkg.Name'> to C++ type ...".
void set_cast_error(std::string_view text) noexcept {
    // The runtime's own text for a C++ value rt::call could not pass on.
    if (text.starts_with("Unable to convert call argument '")) {
        PyObject* message = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        if (message) PyErr_SetObject(PyExc_RuntimeError, message);
        Py_XDECREF(message);
        return;
    }
    constexpr std::string_view from_python = "Unable to cast Python instance";
    if (!text.starts_with(from_python)) {
        PyErr_SetString(PyExc_SystemError, "a korvel function could not convert a value to Python");
        return;
    }
    std::string_view name;
    constexpr std::string_view opening = " of type <class '";
    if (const std::size_t at = text.find(opening); at != std::string_view::npos) {
        name = text.substr(at + opening.size());
        name = name.substr(0, name.find('\''));
        if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    }
    PyObject* type_name =
        name.empty() ? nullptr : PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace");
    if (type_name)
        PyErr_Format(PyExc_TypeError, "a korvel function was given a value of unsupported type '%.200U'", type_name);
    else if (!PyErr_Occurred())
        PyErr_SetString(PyExc_TypeError, "a korvel function was given a value of an unsupported type");
    Py_XDECREF(type_name);
}

/// The Python exception that the C++ exception being handled stands for, when no Python error
/// came with it.
void set_error_from_exception_alone() noexcept {
    try {
        throw;
    } catch (const py::cast_error& e) {
        set_cast_error(e.what());
    } catch (const py::builtin_exception& e) {
        // A module's own py::value_error("...") and the like keep their text.
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        // A plain std::logic_error is how a module states a broken invariant of its own; any other
        // (pybind11_fail's std::runtime_error, the standard library's out_of_range...) carries a
        // library's text, which says nothing to a Python caller.
        if (typeid(e) == typeid(std::logic_error)) PyErr_SetString(PyExc_SystemError, e.what());
        else PyErr_SetString(PyExc_SystemError, "internal error: a C++ library failed in a korvel function");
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
    // Asked at every generator made: once all is ready, one load.
    static bool ready = false;
    if (ready) [[likely]]
        return 0;
    // Attached first: the types' entries find the threads' records through it.
    if (attach_shutdown() < 0) return -1;
    if (!(function_type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&function_type) < 0) return -1;
    if (!(generator_type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&generator_type) < 0) return -1;
    if (!(holder_type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&holder_type) < 0) return -1;
    if (!(body_locals_type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&body_locals_type) < 0) return -1;
    if (interpreter::attach_layout() < 0) return -1;
    ready = true;
    return 0;
}

void raise(py::handle type, const std::string& message) {
    // Sized, so that a message holding a NUL is kept whole.
    raise(type, py::str(message.data(), message.size()));
}

void raise(py::handle type, py::handle message) {
    PyErr_SetObject(type.ptr(), message.ptr());
    throw py::error_already_set();
}

double to_double(py::handle value) {
    if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    return PyFloat_AS_DOUBLE(to_float(value).ptr());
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

void close_in_background(int descriptor) noexcept {
    if (descriptor < 0) return;
    pthread_attr_t attributes;
    pthread_t thread;
    auto closing = [](void* argument) -> void* {
        close(static_cast<int>(reinterpret_cast<std::intptr_t>(argument)));
        return nullptr;
    };
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        // A small stack: the thread makes one system call.
        pthread_attr_setstacksize(&attributes, std::size_t{64} << 10);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attributes, +closing,
                                 reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor))) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) close(descriptor);
}

}  // namespace korvel::rt
