// cpp/runtime/src/generator.cpp — lazy iterators that behave like generators: nothing runs before
// the first item, the state closes once (exhaustion, failure, close() or collection).
#include "internal.h"

namespace korvel::rt {

namespace {

struct Generator {
    PyObject_HEAD
    std::function<py::object()>* next;  ///< owned
    std::function<void()>* close;       ///< owned, may be empty
    PyObject* qualname;                 ///< str
    bool finished;
    bool running;
};

/// Ends the generator: runs the close step once. Returns -1 with an exception set if it failed.
int gen_finish(Generator* g) noexcept {
    if (g->finished) return 0;
    g->finished = true;
    if (!g->close || !*g->close) return 0;
    try {
        (*g->close)();
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

PyObject* gen_iternext(PyObject* self) noexcept {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->finished) return nullptr;
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    g->running = true;
    PyObject* item = nullptr;
    try {
        py::object r = (*g->next)();
        item = r ? r.release().ptr() : nullptr;
    } catch (...) {
        set_error_from_current_exception();
    }
    g->running = false;
    if (item) return item;
    if (PyErr_Occurred()) {
        // The failure wins over any error of the close step.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        if (gen_finish(g) < 0) PyErr_Clear();
        PyErr_Restore(type, value, tb);
        return nullptr;
    }
    gen_finish(g);
    return nullptr;
}

PyObject* gen_close(PyObject* self, PyObject*) noexcept {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    if (gen_finish(g) < 0) return nullptr;
    Py_RETURN_NONE;
}

void gen_finalize(PyObject* self) noexcept {
    auto* g = reinterpret_cast<Generator*>(self);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (gen_finish(g) < 0) PyErr_WriteUnraisable(self);
    PyErr_Restore(type, value, tb);
}

void gen_dealloc(PyObject* self) noexcept {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
    auto* g = reinterpret_cast<Generator*>(self);
    delete g->next;
    delete g->close;
    Py_CLEAR(g->qualname);
    Py_TYPE(self)->tp_free(self);
}

PyObject* gen_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<generator object %U at %p>", reinterpret_cast<Generator*>(self)->qualname, self);
}

PyMethodDef gen_methods[] = {
    {"close", gen_close, METH_NOARGS, "close() -> ends the generator and releases what it holds."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject generator_type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
    t.tp_name = "korvel_generator";
    t.tp_basicsize = sizeof(Generator);
    t.tp_dealloc = gen_dealloc;
    t.tp_repr = gen_repr;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = gen_iternext;
    t.tp_methods = gen_methods;
    t.tp_finalize = gen_finalize;
    return t;
}();

py::object make_generator(const char* qualname, std::function<py::object()> next, std::function<void()> close) {
    if (ready_types() < 0) throw py::error_already_set();
    py::str name(qualname);
    auto* g = PyObject_New(Generator, &generator_type);
    if (!g) throw py::error_already_set();
    g->next = new std::function<py::object()>(std::move(next));
    g->close = new std::function<void()>(std::move(close));
    g->qualname = name.release().ptr();
    g->finished = false;
    g->running = false;
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(g));
}

}  // namespace korvel::rt
