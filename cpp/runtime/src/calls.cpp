// cpp/runtime/src/calls.cpp — the keyword-name tuples of rt::call and rt::call_method, and the
// error for an argument they cannot pass.
#include <korvel/rt.h>

#include <string>

namespace korvel::rt::detail {

PyObject* make_kwnames(std::initializer_list<PyObject*> names) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
    if (!tuple) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (PyObject* name : names) {
        Py_INCREF(name);
        PyTuple_SET_ITEM(tuple, i++, name);
    }
    // Kept for the life of the process, as the interned names it holds.
    return tuple;
}

void unconvertible_argument(std::size_t index, std::size_t positional, PyObject* kwnames) {
    std::string label;
    if (index < positional) {
        label = std::to_string(index);
    } else {
        Py_ssize_t size = 0;
        const char* name = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(kwnames, index - positional), &size);
        if (!name) throw py::error_already_set();
        label.assign(name, static_cast<std::size_t>(size));
    }
    throw py::cast_error("Unable to convert call argument '" + label + "' to Python object");
}

void empty_callee() {
    PyErr_SetString(PyExc_SystemError, "call of an empty object");
    throw py::error_already_set();
}

}  // namespace korvel::rt::detail
