// cpp/runtime/src/calls.cpp — the keyword-name tuples of rt::call and rt::call_method.
#include <korvel/rt.h>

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

}  // namespace korvel::rt::detail
