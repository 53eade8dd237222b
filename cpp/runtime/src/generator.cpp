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
    PyObject_HEAD GeneratorState* state;  ///< owned; null once cleared
    PyObject* qualname;                   ///< str
    PyObject* name;                       ///< str
    bool finished;
    bool running;
    bool started;  ///< a step ran or an exception was thrown in: send() takes values from now on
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
    // A step is a level, as a Python generator's frame is: a chain of generators that step each
    // other ends in RecursionError, not past the end of the stack.
    if (!enter_level(inside.record(), "")) return nullptr;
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
    leave_level(inside.record());
    return item;
}

PyObject* gen_close(PyObject* self, PyObject*) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    Inside inside;
    if (!enter_level(inside.record(), "")) return nullptr;
    g->running = true;
    const int r = gen_end(g, false);
    g->running = false;
    leave_level(inside.record());
    if (r < 0) return nullptr;
    Py_RETURN_NONE;
}

/// tp_iternext: the next step, after which the generator counts as started.
PyObject* gen_next(PyObject* self) {
    reinterpret_cast<Generator*>(self)->started = true;
    return gen_iternext(self);
}

/// send(value): a state takes no value, so a started generator steps as next() does; the
/// interpreter's checks and end (gen_send_ex2 in genobject.c) around it.
PyObject* gen_send(PyObject* self, PyObject* value) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (!g->started && !g->finished && g->state && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    PyObject* item = gen_next(self);
    if (!item && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return item;
}

/// `raise RuntimeError("generator raised StopIteration") from <the StopIteration set>`, with
/// public calls only: a StopIteration thrown in ends the generator as one escaping its body does.
void stop_iteration_as_runtime_error() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    PyObject* error = PyObject_CallOneArg(PyExc_RuntimeError, py::str("generator raised StopIteration").ptr());
    if (!error) {
        Py_XDECREF(value);
        return;
    }
    Py_XINCREF(value);
    PyException_SetContext(error, value);  // steals
    PyException_SetCause(error, value);    // steals
    // Restored, not set: PyErr_SetObject would replace the context with the handled exception.
    PyErr_Restore(Py_NewRef(PyExc_RuntimeError), error, nullptr);
}

/// The exception in the error indicator, thrown in where the generator stands: one that has not
/// started or has finished raises it as it is; one that stands between items ends as a body
/// that does not catch it: its `with`s are left and its close step runs with the exception in
/// flight, which then leaves it (StopIteration as RuntimeError, PEP 479); a `with` that
/// suppresses it ends the generator quietly, with StopIteration.
PyObject* gen_throw_here(Generator* g) {
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    if (g->finished || !g->state) return nullptr;
    Inside inside;
    if (!enter_level(inside.record(), "")) return nullptr;
    const bool started = g->started;
    g->started = true;
    g->running = true;
    const int r = gen_end(g, true);
    g->running = false;
    leave_level(inside.record());
    if (r == 0) {
        PyErr_SetNone(PyExc_StopIteration);
        return nullptr;
    }
    // Before 3.12 even a generator that never ran entered its frame to raise the exception.
    const bool in_frame = started || PY_VERSION_HEX < 0x030C0000;
    if (in_frame && PyErr_ExceptionMatches(PyExc_StopIteration)) stop_iteration_as_runtime_error();
    return nullptr;
}

/// throw(value) or throw(type[, value[, traceback]]): the arguments checked and made into one
/// exception as the interpreter does (gen_throw and _gen_throw in genobject.c), then thrown in.
PyObject* gen_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 3) {
        if (nargs < 1) PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        else PyErr_Format(PyExc_TypeError, "throw expected at most 3 arguments, got %zd", nargs);
        return nullptr;
    }
#if PY_VERSION_HEX >= 0x030C0000
    if (nargs > 1 && PyErr_WarnEx(PyExc_DeprecationWarning,
                                  "the (type, exc, tb) signature of throw() is deprecated, "
                                  "use the single-arg signature instead.",
                                  1) < 0)
        return nullptr;
#endif
    PyObject* type = args[0];
    PyObject* value = nargs > 1 ? args[1] : nullptr;
    PyObject* tb = nargs > 2 ? args[2] : nullptr;
    if (tb == Py_None) {
        tb = nullptr;
    } else if (tb && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    Py_INCREF(type);
    Py_XINCREF(value);
    Py_XINCREF(tb);
    if (PyExceptionClass_Check(type)) {
        // A failure to make the instance is what gets thrown in, as in the interpreter.
        PyErr_NormalizeException(&type, &value, &tb);
    } else if (PyExceptionInstance_Check(type)) {
        if (value && value != Py_None) {
            Py_DECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(tb);
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        Py_XDECREF(value);
        value = type;
        type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value)));
        if (!tb) tb = PyException_GetTraceback(value);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(type)->tp_name);
        Py_DECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return nullptr;
    }
    PyErr_Restore(type, value, tb);
    return gen_throw_here(reinterpret_cast<Generator*>(self));
}

PyObject* gen_get_name(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Generator*>(self)->name); }

PyObject* gen_get_qualname(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Generator*>(self)->qualname); }

/// The setters of __name__ and __qualname__ accept text only, as a Python generator's do.
int gen_set_text(PyObject*& field, PyObject* value, const char* what) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_SETREF(field, Py_NewRef(value));
    return 0;
}

int gen_set_name(PyObject* self, PyObject* value, void*) {
    return gen_set_text(reinterpret_cast<Generator*>(self)->name, value, "__name__");
}

int gen_set_qualname(PyObject* self, PyObject* value, void*) {
    return gen_set_text(reinterpret_cast<Generator*>(self)->qualname, value, "__qualname__");
}

PyObject* gen_get_running(PyObject* self, void*) {
    return PyBool_FromLong(reinterpret_cast<Generator*>(self)->running);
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
    Py_VISIT(g->name);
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
    Py_CLEAR(g->name);
    PyObject_GC_Del(self);
}

PyObject* gen_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<generator object %U at %p>", reinterpret_cast<Generator*>(self)->qualname, self);
}

PyGetSetDef gen_getset[] = {
    {"__name__", gen_get_name, gen_set_name, nullptr, nullptr},
    {"__qualname__", gen_get_qualname, gen_set_qualname, nullptr, nullptr},
    {"gi_running", gen_get_running, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef gen_methods[] = {
    {"send", gen_send, METH_O,
     "send(arg) -> send 'arg' into generator,\nreturn next yielded value or raise StopIteration."},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gen_throw)), METH_FASTCALL,
     "throw(value)\nthrow(type[,value[,tb]])\n\nRaise exception in generator, return next yielded value or raise\n"
     "StopIteration."},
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
    t.tp_iternext = gen_next;
    t.tp_methods = gen_methods;
    t.tp_getset = gen_getset;
    t.tp_finalize = gen_finalize;
    return t;
}();

namespace {

/// Makes the type a collections.abc.Generator, once per module (each links its own copy of the
/// type), as Cython registers its generator type: code written against the protocol accepts ours.
/// types.GeneratorType, and so inspect.isgenerator, still tell them apart.
void register_with_abc() {
    static bool registered = false;
    if (registered) return;
    py::object generator = rt::import("collections.abc").attr("Generator");
    rt::call_method(generator, "register"_py)(py::handle(reinterpret_cast<PyObject*>(&generator_type)));
    registered = true;
}

/// The last part of a qualname: "Parser.section_results" -> "section_results".
py::str name_of(py::handle qualname) {
    const Py_ssize_t size = PyUnicode_GetLength(qualname.ptr());
    const Py_ssize_t dot = PyUnicode_FindChar(qualname.ptr(), '.', 0, size, -1);
    if (dot == -2) throw py::error_already_set();
    if (dot < 0) return py::reinterpret_borrow<py::str>(qualname);
    PyObject* name = PyUnicode_Substring(qualname.ptr(), dot + 1, size);
    if (!name) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(name);
}

py::object new_generator(py::handle name, py::handle qualname, std::unique_ptr<GeneratorState> state) {
    if (ready_types() < 0) throw py::error_already_set();
    register_with_abc();
    auto* g = PyObject_GC_New(Generator, &generator_type);
    if (!g) throw py::error_already_set();
    g->state = state.release();
    g->qualname = Py_NewRef(qualname.ptr());
    g->name = Py_NewRef(name.ptr());
    g->finished = false;
    g->running = false;
    g->started = false;
    PyObject_GC_Track(g);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(g));
}

}  // namespace

py::object make_generator(const Args& a, std::unique_ptr<GeneratorState> state) {
    const auto* f = reinterpret_cast<Function*>(a.function().ptr());
    return new_generator(f->name, f->qualname, std::move(state));
}

py::object make_generator(const char* qualname, std::unique_ptr<GeneratorState> state) {
    py::str text(qualname);
    return new_generator(name_of(text), text, std::move(state));
}

py::object make_generator(const char* qualname, std::function<py::object()> next, std::function<void()> close) {
    return make_generator(qualname, std::make_unique<CallableState>(std::move(next), std::move(close)));
}

}  // namespace korvel::rt
