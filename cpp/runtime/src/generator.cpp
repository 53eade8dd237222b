// cpp/runtime/src/generator.cpp — lazy iterators that behave like generators: nothing runs before
// the first item, the state closes once (exhaustion, failure, close() or collection).
#include <optional>

#include "internal.h"
// After Python.h (through internal.h), which they need: PyFrame_New, PyMemberDef's types.
#include <frameobject.h>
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
    PyObject* name;                       ///< str
    PyObject* code;     ///< gi_code: the function's code object; made on request when no function made it
    PyObject* globals;  ///< the function's module namespace, for gi_frame; or null
    PyObject* frame;    ///< gi_frame, made on request while the generator has not finished; or null
    PyObject* weakrefs;
    bool finished;
    bool running;
    bool started;  ///< a step ran or an exception was thrown in: send() takes values from now on
};

/// While a `with`'s __exit__ or the state's close step runs, the exception in flight (in the error
/// indicator) is also the one being handled, sys.exc_info(), as the interpreter's handler pushes
/// it (PUSH_EXC_INFO): an exception raised there is chained to it. end() puts the one handled
/// before back. Not in a destructor: a thread ended by forced unwinding at interpreter exit must
/// not touch Python on its way out.
class Handling {
public:
    Handling() : saved_(interpreter::handled_exception()) {
        PyObject* error = interpreter::take_error();
        interpreter::set_handled_exception(error);
        interpreter::restore_error(error);
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;
    /// Puts back the exception handled before.
    void end() {
        interpreter::set_handled_exception(saved_);
        Py_XDECREF(saved_);
        saved_ = nullptr;
    }

private:
    PyObject* saved_;
};

}  // namespace

/// The generator object's view of a state: its storage, for traversal, and its open `with`s.
struct GeneratorAccess {
    /// What the state holds: its held objects, its open `with`s and its own members.
    static int traverse(const GeneratorState& s, visitproc visit, void* arg) noexcept {
        Visitor visitor(visit, arg);
        for (const py::object& o : s.held_) visitor(o);
        for (const Context& c : s.open_) c.traverse(visitor);
        s.traverse(visitor);
        return visitor.result();
    }

    /// Whether a `with` is open.
    static bool holds_with(const GeneratorState& s) { return !s.open_.empty(); }

    /// Leaves the open `with`s innermost first, as the end of the block travels outwards.
    /// `failing`: the error indicator holds the exception that ends the generator. Returns
    /// whether an exception still leaves the outermost block.
    static bool leave(GeneratorState& s, bool failing) {
        while (!s.open_.empty()) {
            Context c = std::move(s.open_.back());
            s.open_.pop_back();
            if (failing) {
                Handling handling;
                failing = !c.exit_with_error();
                handling.end();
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
/// then runs the state's close step, as the `with` statements and the `finally` block of a body
/// run when it ends. Returns -1 with the exception that ends the generator set, 0 when it ends
/// quietly. A close step that fails replaces the exception in flight, chained to it, as a
/// `finally` block that raises does.
int gen_end(Generator* g, bool failed) {
    if (g->finished || !g->state) {
        g->finished = true;
        return failed ? -1 : 0;
    }
    g->finished = true;
    GeneratorState& s = *g->state;
    failed = GeneratorAccess::leave(s, failed);
    // The close step runs Python code: the exception in flight is put aside meanwhile, as the
    // one being handled.
    PyObject* error = nullptr;
    std::optional<Handling> handling;
    if (failed) {
        handling.emplace();
        error = interpreter::take_error();
    }
    bool step_failed = false;
    try {
        s.close();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        step_failed = true;
    }
    if (handling) handling->end();
    if (step_failed) {
        Py_XDECREF(error);
        return -1;
    }
    interpreter::restore_error(error);
    return failed ? -1 : 0;
}

/// `raise RuntimeError("generator raised StopIteration") from <the StopIteration set>`: a
/// StopIteration thrown in or raised by a close step ends the generator as one escaping its body.
void stop_iteration_as_runtime_error() {
    interpreter::raise_from_current(PyExc_RuntimeError, "generator raised StopIteration");
}

PyObject* gen_iternext(ThreadRecord* thread, PyObject* self) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->finished || !g->state) return nullptr;
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    // A step is a level, as a Python generator's frame is: a chain of generators that step each
    // other ends in RecursionError, not past the end of the stack.
    PyThreadState* level = nullptr;
    if (!enter_from_python(thread, level, "")) return nullptr;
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
    if (failed && PyErr_ExceptionMatches(PyExc_StopIteration)) stop_iteration_as_runtime_error();
    if (!item) gen_end(g, failed);
    g->running = false;
    leave_level(level);
    return item;
}

PyObject* gen_get_frame_of(Generator* g);

/// Adds an entry of the generator's frame to the traceback of the exception being raised, as the
/// eval loop adds one for an exception raised in a frame (PyTraceBack_Here): the `with`s that it
/// leaves see where it was raised. The frame is made with the exception put aside, since making
/// it may run Python code; if that fails, the exception goes on without the entry.
void gen_traceback_here(Generator* g) {
    PyObject* error = interpreter::take_error();
    PyObject* frame = gen_get_frame_of(g);
    if (!frame) PyErr_Clear();
    interpreter::restore_error(error);
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame));
    Py_XDECREF(frame);
}

/// Ends a generator that has not finished as close() does (gen_close in genobject.c), counting
/// as running meanwhile. One that stands between items inside a `with` ends as its body would at
/// a GeneratorExit raised where it stopped, with the generator's frame in its traceback: the
/// `with` is left with it. Any other ends as at exhaustion, where nothing could see the
/// exception, as from 3.12 the interpreter closes a generator that stands outside every try
/// block without raising it (and making an exception costs more than the rest of a collection).
/// Returns -1 with the exception that leaves it set (GeneratorExit and StopIteration do not).
int gen_close_here(Generator* g) {
    g->running = true;
    if (!g->started || !GeneratorAccess::holds_with(*g->state)) {
        const int r = gen_end(g, false);
        g->running = false;
        return r;
    }
    PyErr_SetNone(PyExc_GeneratorExit);
    gen_traceback_here(g);
    const int r = gen_end(g, true);
    g->running = false;
    if (r == 0) return 0;
    if (PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        PyErr_Clear();
        return 0;
    }
    // A StopIteration raised by a close step left the body: an error (PEP 479), as in gen_send_ex2.
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) stop_iteration_as_runtime_error();
    return -1;
}

PyObject* gen_close(PyObject* self, PyObject*) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    if (g->finished || !g->state) Py_RETURN_NONE;
    PyThreadState* level = nullptr;
    if (!enter_from_python(level, "")) return nullptr;
    const int r = gen_close_here(g);
    leave_level(level);
    if (r < 0) return nullptr;
    Py_RETURN_NONE;
}

/// From now on the generator counts as started, and so does its frame.
void gen_start(Generator* g) {
    g->started = true;
    if (g->frame) interpreter::show_generator_frame(reinterpret_cast<PyFrameObject*>(g->frame), true);
}

/// tp_iternext: the next step, after which the generator counts as started. A generator that is
/// running refuses before anything else, even while it closes (gen_send_ex2 in genobject.c).
PyObject* gen_next(ThreadRecord* thread, PyObject* self) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    gen_start(g);
    return gen_iternext(thread, self);
}

/// send(value): a state takes no value, so a started generator steps as next() does; the
/// interpreter's checks and end (gen_send_ex2 in genobject.c) around it.
PyObject* gen_send(ThreadRecord* thread, PyObject* self, PyObject* value) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (!g->started && !g->finished && g->state && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    PyObject* item = gen_next(thread, self);
    if (!item && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return item;
}

/// The exception in the error indicator, thrown in where the generator stands: one that has
/// finished raises it as it is; any other is raised in its frame, whose entry the traceback
/// gains, and ends as a body that does not catch it: its `with`s are left and its close step
/// runs with the exception in flight, which then leaves it (StopIteration as RuntimeError, PEP
/// 479); a `with` that suppresses it ends the generator quietly, with StopIteration.
PyObject* gen_throw_here(Generator* g) {
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    if (g->finished || !g->state) return nullptr;
    PyThreadState* level = nullptr;
    if (!enter_from_python(level, "")) return nullptr;
    const bool started = g->started;
    gen_start(g);
    g->running = true;
    gen_traceback_here(g);
    const int r = gen_end(g, true);
    g->running = false;
    leave_level(level);
    if (r == 0) {
        PyErr_SetNone(PyExc_StopIteration);
        return nullptr;
    }
    // Before 3.12 a StopIteration thrown into a generator that never ran became RuntimeError too.
    const bool converted = started || PY_VERSION_HEX < 0x030C0000;
    if (converted && PyErr_ExceptionMatches(PyExc_StopIteration)) stop_iteration_as_runtime_error();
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

/// gi_suspended: between two items.
PyObject* gen_get_suspended(PyObject* self, void*) {
    auto* g = reinterpret_cast<Generator*>(self);
    return PyBool_FromLong(g->started && !g->finished && !g->running);
}

/// The code object of a generator that no function made: empty, named after it.
PyObject* gen_make_code(Generator* g) {
    const char* name = PyUnicode_AsUTF8(g->name);
    if (!name) return nullptr;
    py::object code =
        py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyCode_NewEmpty("<korvel>", name, 1)));
    if (!code) return nullptr;
    return interpreter::code_named(code.ptr(), g->qualname, -1);
}

/// gi_code: the code object of the function whose call made the generator.
PyObject* gen_get_code(PyObject* self, void*) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (!g->code && !(g->code = gen_make_code(g))) return nullptr;
    return Py_NewRef(g->code);
}

/// The generator's frame, a new reference: one frame of its code in its module namespace, made
/// on first request and kept while the generator lives, as the interpreter keeps a generator's.
/// Nothing runs in it: it tells tools (and the traceback of the GeneratorExit that close()
/// raises in it) which code the generator runs.
PyObject* gen_get_frame_of(Generator* g) {
    if (g->frame) return Py_NewRef(g->frame);
    if (!g->code && !(g->code = gen_make_code(g))) return nullptr;
    py::object globals =
        g->globals ? py::reinterpret_borrow<py::object>(g->globals) : py::reinterpret_steal<py::object>(PyDict_New());
    if (!globals) return nullptr;
    PyFrameObject* frame =
        PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(g->code), globals.ptr(), nullptr);
    if (!frame) return nullptr;
    interpreter::show_generator_frame(frame, g->started);
    g->frame = reinterpret_cast<PyObject*>(frame);
    return Py_NewRef(g->frame);
}

/// gi_frame: the generator's frame until it has finished, then None (gen_getframe in genobject.c,
/// with its audit event).
PyObject* gen_get_frame(PyObject* self, void*) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (PySys_Audit("object.__getattr__", "Os", self, "gi_frame") < 0) return nullptr;
    if (g->finished && !g->running) {
        Py_CLEAR(g->frame);
        Py_RETURN_NONE;
    }
    return gen_get_frame_of(g);
}

/// gi_yieldfrom: a state delegates to no generator of the caller's.
PyObject* gen_get_yieldfrom(PyObject*, void*) { Py_RETURN_NONE; }

/// At collection and interpreter exit an unfinished generator is closed as close() closes it
/// (_PyGen_Finalize); what leaves it is reported as unraisable.
void gen_finalize(PyObject* self) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (g->finished || !g->state) return;
    PyObject* saved = interpreter::take_error();
    if (gen_close_here(g) < 0) PyErr_WriteUnraisable(self);
    interpreter::restore_error(saved);
}

/// The collector's view: the qualname and whatever the state holds; nothing is allocated.
int gen_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    auto* g = reinterpret_cast<Generator*>(self);
    Py_VISIT(g->qualname);
    Py_VISIT(g->name);
    Py_VISIT(g->code);
    Py_VISIT(g->globals);
    Py_VISIT(g->frame);
    return g->state ? GeneratorAccess::traverse(*g->state, visit, arg) : 0;
}

/// Ends the generator for good: the state is taken out, then its objects are released (code that
/// a release runs finds the generator finished).
void gen_drop_state(Generator* g) {
    GeneratorState* state = g->state;
    g->state = nullptr;
    g->finished = true;
    Py_CLEAR(g->frame);
    Py_CLEAR(g->globals);
    if (state) {
        GeneratorAccess::drop(*state);
        delete state;
    }
}

/// Breaks a cycle: the finaliser has already ended the state; dropping it releases its objects.
/// A step under way keeps its state: whatever runs it holds the generator, so the collector has
/// no reason to come here then, but a state is never destroyed under its own feet.
int gen_clear(PyObject* self) {
    auto* g = reinterpret_cast<Generator*>(self);
    if (!g->running) gen_drop_state(g);
    return 0;
}

void gen_dealloc(ThreadRecord* thread, PyObject* self) {
    auto* g = reinterpret_cast<Generator*>(self);
    PyObject_GC_UnTrack(self);
    // A state may hold further generators (a stream over a stream): a long chain is released a
    // bounded number of levels at a time.
    ReleaseLevel level;
    if (!release_begin(thread, self, level)) return;
    // Weak references die first, before the finaliser runs, as in gen_dealloc (genobject.c).
    if (g->weakrefs) PyObject_ClearWeakRefs(self);
    PyObject_GC_Track(self);  // the finaliser may resurrect it
    if (PyObject_CallFinalizerFromDealloc(self) == 0) {
        PyObject_GC_UnTrack(self);
        gen_drop_state(g);
        Py_CLEAR(g->qualname);
        Py_CLEAR(g->name);
        Py_CLEAR(g->code);
        PyObject_GC_Del(self);
    }
    release_end(level);
}

PyObject* gen_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<generator object %U at %p>", reinterpret_cast<Generator*>(self)->qualname, self);
}

// The attributes the interpreter's generators have on this version (interpreter.h): those that
// some versions lack come last, the newest last, since the first empty entry ends a table.
PyGetSetDef gen_getset[] = {
    {"__name__", entry<gen_get_name>, entry<gen_set_name>, nullptr, nullptr},
    {"__qualname__", entry<gen_get_qualname>, entry<gen_set_qualname>, nullptr, nullptr},
    {"gi_frame", entry<gen_get_frame>, nullptr, nullptr, nullptr},
    {"gi_code", entry<gen_get_code>, nullptr, nullptr, nullptr},
    {"gi_yieldfrom", entry<gen_get_yieldfrom>, nullptr, nullptr, nullptr},
    interpreter::generator_running_is_getter
        ? PyGetSetDef{"gi_running", entry<gen_get_running>, nullptr, nullptr, nullptr}
        : PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr},
    interpreter::generator_has_suspended
        ? PyGetSetDef{"gi_suspended", entry<gen_get_suspended>, nullptr, nullptr, nullptr}
        : PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
static_assert(interpreter::generator_running_is_getter || !interpreter::generator_has_suspended);

static_assert(sizeof(bool) == sizeof(char));  // T_BOOL reads a char

/// Where gi_running is no getter it is a read-only member: the interpreter reads the flag itself.
PyMemberDef gen_members[] = {
    interpreter::generator_running_is_getter
        ? PyMemberDef{nullptr, 0, 0, 0, nullptr}
        : PyMemberDef{"gi_running", T_BOOL, offsetof(Generator, running), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef gen_methods[] = {
    {"send", entry<gen_send>, METH_O,
     "send(arg) -> send 'arg' into generator,\nreturn next yielded value or raise StopIteration."},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<gen_throw>)), METH_FASTCALL,
     "throw(value)\nthrow(type[,value[,tb]])\n\nRaise exception in generator, return next yielded value or raise\n"
     "StopIteration."},
    {"close", entry<gen_close>, METH_NOARGS, "close() -> ends the generator and releases what it holds."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject generator_type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
    t.tp_name = "korvel_generator";
    t.tp_basicsize = sizeof(Generator);
    t.tp_dealloc = entry<gen_dealloc>;
    t.tp_repr = entry<gen_repr>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = entry<gen_traverse>;
    t.tp_clear = entry<gen_clear>;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = entry<gen_next>;
    t.tp_methods = gen_methods;
    t.tp_getset = gen_getset;
    t.tp_members = gen_members;
    t.tp_finalize = entry<gen_finalize>;
    t.tp_weaklistoffset = offsetof(Generator, weakrefs);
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

/// `code` and `globals` are the making function's, or empty.
py::object new_generator(py::handle name, py::handle qualname, py::handle code, py::handle globals,
                         std::unique_ptr<GeneratorState> state) {
    if (ready_types() < 0) throw py::error_already_set();
    register_with_abc();
    auto* g = PyObject_GC_New(Generator, &generator_type);
    if (!g) throw py::error_already_set();
    g->state = state.release();
    g->qualname = Py_NewRef(qualname.ptr());
    g->name = Py_NewRef(name.ptr());
    g->code = Py_XNewRef(code.ptr());
    g->globals = Py_XNewRef(globals.ptr());
    g->frame = nullptr;
    g->weakrefs = nullptr;
    g->finished = false;
    g->running = false;
    g->started = false;
    PyObject_GC_Track(g);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(g));
}

}  // namespace

py::object make_generator(const Args& a, std::unique_ptr<GeneratorState> state) {
    const auto* f = reinterpret_cast<Function*>(a.function().ptr());
    return new_generator(f->name, f->qualname, f->code, f->globals, std::move(state));
}

py::object make_generator(const char* qualname, std::unique_ptr<GeneratorState> state) {
    py::str text(qualname);
    return new_generator(name_of(text), text, py::handle(), py::handle(), std::move(state));
}

py::object make_generator(const char* qualname, std::function<py::object()> next, std::function<void()> close) {
    return make_generator(qualname, std::make_unique<CallableState>(std::move(next), std::move(close)));
}

}  // namespace korvel::rt
