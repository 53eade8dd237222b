// cpp/runtime/src/generator.cpp — lazy iterators that behave like generators: nothing runs before
// the first item, the state closes once (exhaustion, failure, close() or collection).
#include "internal.h"

namespace korvel::rt {

namespace {

/// A state made of two callables (which own nothing the collector needs to see).
class CallableState final : public GeneratorState {
public:
    CallableState(std::function<py::object()> next, std::function<void()> close)
        : next_(std::move(next)), close_(std::move(close)) {}
    py::object next() override { return next_(); }
    void close() override {
        if (close_) close_();
    }

private:
    std::function<py::object()> next_;
    std::function<void()> close_;
};

struct Generator {
    PyObject_HEAD
    GeneratorState* state;  ///< owned; null once cleared
    PyObject* qualname;     ///< str
    bool finished;
    bool running;
};

/// Ends the generator: runs the close step once. Returns -1 with an exception set if it failed.
int gen_finish(Generator* g) noexcept {
    if (g->finished) return 0;
    g->finished = true;
    if (!g->state) return 0;
    try {
        g->state->close();
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

PyObject* gen_iternext(PyObject* self) noexcept {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->finished || !g->state) return nullptr;
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    g->running = true;
    PyObject* item = nullptr;
    try {
        py::object r = g->state->next();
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

int gen_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    auto* g = reinterpret_cast<Generator*>(self);
    Py_VISIT(g->qualname);
    if (!g->state) return 0;
    std::vector<py::handle> held;
    try {
        g->state->held(held);
    } catch (...) {
        return 0;  // nothing can be reported from here; the state is then simply not traversed
    }
    for (py::handle h : held) Py_VISIT(h.ptr());
    return 0;
}

/// Breaks a cycle: the finaliser has already closed the state; dropping it releases its objects.
int gen_clear(PyObject* self) noexcept {
    auto* g = reinterpret_cast<Generator*>(self);
    GeneratorState* state = g->state;
    g->state = nullptr;
    g->finished = true;
    delete state;
    return 0;
}

void gen_dealloc(PyObject* self) noexcept {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
    PyObject_GC_UnTrack(self);
    auto* g = reinterpret_cast<Generator*>(self);
    gen_clear(self);
    Py_CLEAR(g->qualname);
    PyObject_GC_Del(self);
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
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = gen_traverse;
    t.tp_clear = gen_clear;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = gen_iternext;
    t.tp_methods = gen_methods;
    t.tp_finalize = gen_finalize;
    return t;
}();

py::object make_generator(const char* qualname, std::unique_ptr<GeneratorState> state) {
    if (ready_types() < 0) throw py::error_already_set();
    py::str name(qualname);
    auto* g = PyObject_GC_New(Generator, &generator_type);
    if (!g) throw py::error_already_set();
    g->state = state.release();
    g->qualname = name.release().ptr();
    g->finished = false;
    g->running = false;
    PyObject_GC_Track(g);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(g));
}

py::object make_generator(const char* qualname, std::function<py::object()> next, std::function<void()> close) {
    return make_generator(qualname, std::make_unique<CallableState>(std::move(next), std::move(close)));
}

}  // namespace korvel::rt
