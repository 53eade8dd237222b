// cpp/runtime/src/generator.cpp — lazy iterators that behave like generators: nothing runs before
// the first item, the state closes once (exhaustion, failure, close() or collection).
#include "internal.h"

#include <structmember.h>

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
    PyObject_HEAD GeneratorState* state;  ///< owned; null once cleared
    PyObject* qualname;                   ///< str
    bool finished;
    bool running;
};

}  // namespace

/// The generator object's view of a state: its storage, for traversal, and its open `with`s.
struct GeneratorAccess {
    static int traverse(const GeneratorState& s, visitproc visit, void* arg) {
        for (const py::object& o : s.held_) Py_VISIT(o.ptr());
        for (const Context& c : s.open_) {
            if (const int r = c.traverse(visit, arg)) return r;
        }
        return 0;
    }

    /// Leaves the open `with`s innermost first, as the end of the block travels outwards.
    /// `failing`: the error indicator holds the exception that ends the generator. Returns
    /// whether an exception still leaves the outermost block.
    static bool leave(GeneratorState& s, bool failing) {
        while (!s.open_.empty()) {
            Context c = std::move(s.open_.back());
            s.open_.pop_back();
            if (failing) {
                failing = !c.exit_with_error();
                continue;
            }
            try {
                c.exit();
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                set_error_from_current_exception();
                failing = true;
            }
        }
        return failing;
    }

    /// Drops what the state holds (tp_clear): Python objects are released here, while the
    /// generator is still whole, not in the state's destructor.
    static void drop(GeneratorState& s) {
        std::vector<Context> open = std::move(s.open_);
        std::vector<py::object> held = std::move(s.held_);
        s.open_.clear();
        s.held_.clear();
    }
};

GeneratorState::~GeneratorState() = default;

py::handle GeneratorState::hold(py::handle value) {
    held_.push_back(py::reinterpret_borrow<py::object>(value));
    return value;
}

py::handle GeneratorState::enter(py::handle manager) {
    open_.emplace_back(manager);
    return hold(open_.back().value());
}

namespace {

/// Ends the generator, once: leaves the open `with`s (with the pending exception when `failed`),
/// then runs the state's close step. Returns -1 with the exception that ends the generator set,
/// 0 when it ends quietly. The first failure wins over a failing close step.
int gen_end(Generator* g, bool failed) {
    if (g->finished || !g->state) {
        g->finished = true;
        return failed ? -1 : 0;
    }
    g->finished = true;
    GeneratorState& s = *g->state;
    failed = GeneratorAccess::leave(s, failed);
    // The close step runs Python code: the exception that ends the generator is put aside
    // meanwhile, and wins over a failure of the close step.
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    if (failed) PyErr_Fetch(&type, &value, &tb);
    try {
        s.close();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        if (failed) PyErr_Clear();
        failed = true;
    }
    if (type) PyErr_Restore(type, value, tb);
    return failed ? -1 : 0;
}

PyObject* gen_iternext(PyObject* self) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->finished || !g->state) return nullptr;
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    Inside inside;
    g->running = true;
    PyObject* item = nullptr;
    bool failed = false;
    try {
        py::object r = g->state->next();
        item = r ? r.release().ptr() : nullptr;
        failed = PyErr_Occurred() != nullptr;  // a state that left an error set still fails
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        failed = true;
    }
    if (item && failed) Py_CLEAR(item);
    // A StopIteration escaping the body is an error, not the end (PEP 479, gen_send_ex2).
    if (failed && PyErr_ExceptionMatches(PyExc_StopIteration))
        interpreter::raise_from_current(PyExc_RuntimeError, "generator raised StopIteration");
    if (!item) gen_end(g, failed);
    g->running = false;
    return item;
}

PyObject* gen_close(PyObject* self, PyObject*) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    Inside inside;
    g->running = true;
    const int r = gen_end(g, false);
    g->running = false;
    if (r < 0) return nullptr;
    Py_RETURN_NONE;
}

void gen_finalize(PyObject* self) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->finished) return;
    Inside inside;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (gen_end(g, false) < 0) PyErr_WriteUnraisable(self);
    PyErr_Restore(type, value, tb);
}

/// The collector's view: the qualname and whatever the state holds; nothing is allocated.
int gen_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    auto* g = reinterpret_cast<Generator*>(self);
    Py_VISIT(g->qualname);
    return g->state ? GeneratorAccess::traverse(*g->state, visit, arg) : 0;
}

/// Breaks a cycle: the finaliser has already ended the state; dropping it releases its objects.
int gen_clear(PyObject* self) {
    auto* g = reinterpret_cast<Generator*>(self);
    GeneratorState* state = g->state;
    g->state = nullptr;
    g->finished = true;
    if (state) {
        GeneratorAccess::drop(*state);
        delete state;
    }
    return 0;
}

void gen_dealloc(PyObject* self) {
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

PyMemberDef gen_members[] = {
    {"__qualname__", T_OBJECT, offsetof(Generator, qualname), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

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
    t.tp_members = gen_members;
    t.tp_finalize = gen_finalize;
    return t;
}();

namespace {

py::object new_generator(py::handle qualname, std::unique_ptr<GeneratorState> state) {
    if (ready_types() < 0) throw py::error_already_set();
    auto* g = PyObject_GC_New(Generator, &generator_type);
    if (!g) throw py::error_already_set();
    g->state = state.release();
    g->qualname = Py_NewRef(qualname.ptr());
    g->finished = false;
    g->running = false;
    PyObject_GC_Track(g);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(g));
}

}  // namespace

py::object make_generator(const Args& a, std::unique_ptr<GeneratorState> state) {
    return new_generator(reinterpret_cast<Function*>(a.function().ptr())->qualname, std::move(state));
}

py::object make_generator(const char* qualname, std::unique_ptr<GeneratorState> state) {
    return new_generator(py::str(qualname), std::move(state));
}

py::object make_generator(const char* qualname, std::function<py::object()> next, std::function<void()> close) {
    return make_generator(qualname, std::make_unique<CallableState>(std::move(next), std::move(close)));
}

}  // namespace korvel::rt
