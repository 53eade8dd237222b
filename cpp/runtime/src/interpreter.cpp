// cpp/runtime/src/interpreter.cpp — what differs between interpreter versions (see interpreter.h):
// the private functions the attribute cache calls on the versions checked, the check at import of
// what the runtime reads of the interpreter's private structs, and errors and traceback entries
// made through public API.
#include "interpreter.h"

#include <frameobject.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"

#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000
// Moved to internal/pycore_object.h in 3.13, still exported.
extern "C" int _PyObject_GetMethod(PyObject* obj, PyObject* name, PyObject** method);
#endif

namespace korvel::rt::interpreter {

KorvelLayout layout{};

namespace {

/// Why this module reads nothing of the interpreter's internals, or null (layout_missing).
const char* missing_here = "not attached yet";

/// What a check returns when code it ran raised: the error stands, and the import raises it.
constexpr const char* error_raised = "raised";

/// What a check returns when it cannot be made at this moment (waits): it is made again at the next
/// import of a korvel module, and until one passes or disagrees every module reads nothing.
constexpr const char* not_yet_collected = "not checked yet: no collection has finished";
constexpr const char* not_yet_replaced = "not checked yet: gc.get_stats is the caller's";
constexpr const char* not_yet_pending = "not checked yet: the eval breaker stays on";
constexpr const char* not_yet_made = "not checked yet: no gc module could be made";
/// What a module imported by code the check ran reads until that check ends.
constexpr const char* not_yet_checking = "not checked yet: imported while the check ran";

bool waits(const char* failed) {
    return failed == not_yet_collected || failed == not_yet_replaced || failed == not_yet_pending ||
           failed == not_yet_made || failed == not_yet_checking;
}

/// The environment variable that makes the runtime read nothing of the internals, for tests of
/// that path (a fresh interpreter's first import of korvel reads it).
constexpr const char* turned_off_by = "KORVEL_NO_INTERNALS";

/// The finished collections of each generation by `at`.
void read_collections(const KorvelLayout& at, Py_ssize_t (&counts)[KORVEL_GENERATIONS]) {
    for (int generation = 0; generation < KORVEL_GENERATIONS; ++generation)
        counts[generation] = *at.collections[generation];
}

/// gc.get_stats()[generation]["collections"] for each generation; false when it cannot be read.
bool public_collections(PyObject* get_stats, Py_ssize_t (&counts)[KORVEL_GENERATIONS]) {
    PyObject* stats = PyObject_CallNoArgs(get_stats);
    bool read = stats && PyList_Check(stats) && PyList_GET_SIZE(stats) == KORVEL_GENERATIONS;
    for (int generation = 0; read && generation < KORVEL_GENERATIONS; ++generation) {
        PyObject* entry = PyList_GET_ITEM(stats, generation);
        PyObject* count = PyDict_Check(entry) ? PyDict_GetItemString(entry, "collections") : nullptr;
        counts[generation] = count && PyLong_CheckExact(count) ? PyLong_AsSsize_t(count) : -1;
        read = counts[generation] >= 0;
    }
    Py_XDECREF(stats);
    return read;
}

/// The value of the key `name` in `dict` (borrowed), or null: found by a walk that runs no code,
/// where a lookup runs the __eq__ of a key that is not an exact str.
PyObject* item_named(PyObject* dict, const char* name) {
    if (!dict) return nullptr;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &position, &key, &value))
        if (PyUnicode_CheckExact(key) && PyUnicode_CompareWithASCIIString(key, name) == 0) return value;
    return nullptr;
}

/// The interpreter's own definition of the gc module (borrowed), or null. From 3.10 gc is defined
/// in phases (PEP 489): its init function makes nothing and returns the definition, as for an
/// import (create_builtin). 3.9's makes the module at once: `made` then takes it (a new
/// reference), with its functions from that definition.
PyModuleDef* gc_definition(PyObject*& made) {
    made = nullptr;
#if PY_VERSION_HEX < 0x030A0000
    // A module made at once allocates, which may run a collection: the one imported already has it.
    if (PyObject* gc = item_named(PyImport_GetModuleDict(), "gc"))
        if (PyModule_Check(gc))
            if (PyModuleDef* own = PyModule_GetDef(gc); own && own->m_name && std::strcmp(own->m_name, "gc") == 0)
                return own;
    PyErr_Clear();
#endif
    for (const _inittab* entry = PyImport_Inittab; entry && entry->name; ++entry) {
        if (std::strcmp(entry->name, "gc") != 0) continue;
        PyObject* def = entry->initfunc();
        if (def && PyObject_TypeCheck(def, &PyModuleDef_Type)) return reinterpret_cast<PyModuleDef*>(def);
        PyModuleDef* own = def && PyModule_Check(def) ? PyModule_GetDef(def) : nullptr;
        if (own) made = def;
        else Py_XDECREF(def);
        return own;
    }
    return nullptr;
}

/// The gc module as sys.modules holds it, or where it holds none, `made` (stolen) or one of the
/// check's own made from `def` as an import makes it (a new reference), or null. Not imported: an
/// import runs the caller's import hooks, and waits for the lock of one under way, which in a
/// child forked meanwhile stays with a thread the child lacks.
PyObject* gc_module(PyModuleDef* def, PyObject* made_at_once) {
    if (PyObject* gc = item_named(PyImport_GetModuleDict(), "gc")) {
        Py_XDECREF(made_at_once);
        return Py_NewRef(gc);
    }
    if (made_at_once) return made_at_once;
    // Of the module spec only its name is read; gc's functions need no exec.
    PyObject* spec = PyModule_New("gc");
    PyObject* made =
        spec && PyModule_AddStringConstant(spec, "name", "gc") == 0 ? PyModule_FromDefAndSpec(def, spec) : nullptr;
    Py_XDECREF(spec);
    return made;
}

/// gc.get_stats as the module `gc` holds it (borrowed) when it is the interpreter's own: a builtin
/// made from the get_stats of gc's definition `def`. Else null: no other callable there (a
/// function of the caller's, another builtin) is called. Read from the module's dict, so that no
/// code runs (a module's __getattr__).
PyObject* own_get_stats(PyObject* gc, const PyModuleDef* def) {
    const PyMethodDef* own = def->m_methods;
    while (own && own->ml_name && std::strcmp(own->ml_name, "get_stats") != 0) ++own;
    PyObject* found = PyModule_Check(gc) ? item_named(PyModule_GetDict(gc), "get_stats") : nullptr;
    if (!own || !own->ml_name || !found || !PyCFunction_Check(found)) return nullptr;
    return reinterpret_cast<PyCFunctionObject*>(found)->m_ml == own ? found : nullptr;
}

/// The collections read by `at` against gc.get_stats() as they stand, with no collection of its
/// own (one would run the caller's gc callbacks and finalisers) and no get_stats of the caller's:
/// each count the interpreter reports lies between the reads just before and just after it (its
/// report allocates, which may finish a collection). While no collection has finished, a field
/// that reads zero would agree too: the check waits for one the interpreter runs anyway.
const char* check_collections(const KorvelLayout& at) {
    Py_ssize_t before[KORVEL_GENERATIONS], reported[KORVEL_GENERATIONS], after[KORVEL_GENERATIONS];
    const Shutdown& s = *shutdown_state;
    PyObject* made = nullptr;
    PyModuleDef* def = gc_definition(made);
    PyObject* gc = def ? gc_module(def, made) : nullptr;
    if (!gc) {
        PyErr_Clear();  // no memory for it now
        return not_yet_made;
    }
    // Anything else at gc.get_stats is the caller's: the import runs none.
    PyObject* get_stats = Py_XNewRef(own_get_stats(gc, def));
    Py_DECREF(gc);
    if (!get_stats) return not_yet_replaced;
    read_collections(at, before);
    bool agree = public_collections(get_stats, reported);
    read_collections(at, after);
    Py_ssize_t finished = 0;
    for (int generation = 0; agree && generation < KORVEL_GENERATIONS; ++generation) {
        reported[generation] += s.reported_collections_offset;
        agree = before[generation] <= reported[generation] && reported[generation] <= after[generation];
        finished += reported[generation];
    }
    Py_DECREF(get_stats);
    PyErr_Clear();  // a count that cannot be read fails the check, not the import
    if (!agree) return "the finished collections disagree with gc.get_stats()";
    return finished > 0 ? nullptr : not_yet_collected;
}

/// Whether any event of the eval loop is flagged for `state` by `at` (3.13: in the bits below the
/// instrumentation version).
bool any_event(PyThreadState* state, const KorvelLayout& at) {
#if PY_VERSION_HEX >= 0x030D0000 && defined(KORVEL_RT_KEEPS_STATE)
    return (__atomic_load_n(&state->eval_breaker, __ATOMIC_RELAXED) & at.event_bits) != 0;
#else
    (void)state;
    return __atomic_load_n(at.eval_breaker, __ATOMIC_RELAXED) != 0;
#endif
}

/// Whether a pending call is flagged for `state` by `at` (up to 3.12 the eval breaker says only
/// that something is).
bool call_flagged(PyThreadState* state, const KorvelLayout& at) {
#if PY_VERSION_HEX >= 0x030D0000 && defined(KORVEL_RT_KEEPS_STATE)
    return (__atomic_load_n(&state->eval_breaker, __ATOMIC_RELAXED) & at.calls_bit) != 0;
#else
    return any_event(state, at);
#endif
}

/// The pending call of check_eval_flags.
int no_work(void*) { return 0; }

/// The eval breaker read by `at`: off while nothing is pending, and on the main thread, where
/// pending calls run, on while a call is. What may be pending at import is let through first, as
/// the eval loop would at its next instruction: a signal's handler and (from 3.12) a scheduled
/// collection, pending calls, a thread waiting for the GIL.
const char* check_eval_flags(const KorvelLayout& at) {
    PyThreadState* state = PyThreadState_Get();
    const bool main_thread = korvel_layout_on_main_thread() != 0;
    for (int attempt = 0; any_event(state, at); ++attempt) {
        // A thread that keeps asking for the GIL, or work that only another thread may do (a
        // signal's handler, the main thread's pending calls), keeps it on for a while.
        if (attempt == 3) return not_yet_pending;
        if (PyErr_CheckSignals() < 0 || (main_thread && Py_MakePendingCalls() < 0)) return error_raised;
        Py_BEGIN_ALLOW_THREADS Py_END_ALLOW_THREADS
    }
    if (!main_thread) return nullptr;
    if (Py_AddPendingCall(entry<no_work>, nullptr) < 0) return "the eval breaker: no call could be made pending";
    const bool flagged = call_flagged(state, at);
    if (Py_MakePendingCalls() < 0) return error_raised;
    return flagged ? nullptr : "the eval breaker stays off while a call is pending";
}

/// Whether this interpreter's layout holds a dict's kind of keys (reads_keys_kind).
constexpr bool reads_keys_kind_here = PY_VERSION_HEX >= 0x030B0000;

/// Whether the keys of `dict` are general by `at` (keys_may_be_anything).
bool general_keys(PyObject* dict, const KorvelLayout& at) {
    const auto* keys = reinterpret_cast<const char*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
    return *reinterpret_cast<const std::uint8_t*>(keys + at.keys_kind_at) == at.keys_general;
}

/// The kind of a dict's keys read by `at`: general once a key is not an exact str, not before.
const char* check_keys_kind(const KorvelLayout& at) {
    PyObject* names = Py_BuildValue("{s:i}", "a", 1);
    PyObject* numbers = Py_BuildValue("{i:i}", 1, 1);
    const bool agree = names && numbers && !general_keys(names, at) && general_keys(numbers, at);
    Py_XDECREF(names);
    Py_XDECREF(numbers);
    PyErr_Clear();
    return agree ? nullptr : "the kind of a dict's keys";
}

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000
/// Whether the reads by `at` of where `obj` keeps its values and its dict give what the
/// interpreter's accessors give.
bool reads_as_accessors(PyObject* obj, const KorvelLayout& at) {
    PyObject** values = nullptr;
    PyObject* dict = nullptr;
    korvel_layout_values_of(obj, &values, &dict);
    return inline_values(obj, at) == values && made_dict(obj, at) == dict;
}

/// What `probe`, of a plain class, keeps inline and then in its dict, read by `at` and seen in
/// public: its attribute `name` among the values until its dict is asked for, then its __dict__.
const char* check_probe(PyObject* probe, PyObject* name, PyObject* value, const KorvelLayout& at) {
    if (!reads_as_accessors(probe, at) || !inline_values(probe, at)) return "inline values: the accessors disagree";
    std::int16_t index = -1, seen = -1;
    if (!korvel_layout_shared_key_index(Py_TYPE(probe), name, &index, &seen) || index < 0 ||
        inline_values(probe, at)[index] != value)
        return "inline values: the attribute";
    PyObject* dict = PyObject_GenericGetDict(probe, nullptr);
    const bool agree = dict && PyDict_GetItemWithError(dict, name) == value && reads_as_accessors(probe, at) &&
                       !inline_values(probe, at) && made_dict(probe, at) == dict;
    Py_XDECREF(dict);
    return agree ? nullptr : "inline values: the dict made on request";
}
#endif

/// Fills the inline values' part of `at` from a probe object and checks it (3.11, 3.12).
const char* check_inline_values(KorvelLayout& at) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000
    PyObject* cls = PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s()N", "korvel_layout_probe",
                                          PyDict_New());
    PyObject* probe = cls ? PyObject_CallNoArgs(cls) : nullptr;
    PyObject* name = PyUnicode_InternFromString("probe");
    PyObject* value = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    const char* failed = nullptr;
    if (!probe || !name || !value || PyObject_SetAttr(probe, name, value) < 0) failed = "inline values: no probe";
    else if (!keeps_values_inline(Py_TYPE(probe))) failed = "inline values: the probe keeps none";
    else if (!(failed = korvel_layout_inline_values(probe, &at))) failed = check_probe(probe, name, value, at);
    Py_XDECREF(value);
    Py_XDECREF(name);
    Py_XDECREF(probe);
    Py_XDECREF(cls);
    PyErr_Clear();
    return failed;
#else
    (void)at;
    return nullptr;
#endif
}

/// Finds the layout into `found` and checks every read against what the interpreter shows in
/// public: null when all agree, else what failed (`error_raised` when code a check ran raised, one
/// of the `not_yet` reasons when a check cannot be made at this moment).
const char* check_layout(KorvelLayout& found) {
    const char* off = std::getenv(turned_off_by);
    if (off && *off && std::string_view(off) != "0") return "turned off (KORVEL_NO_INTERNALS)";
    if (const char* failed = korvel_layout_find(&found)) return failed;
    if (const char* failed = check_collections(found)) return failed;
    if (const char* failed = check_eval_flags(found)) return failed;
    if (reads_keys_kind_here)
        if (const char* failed = check_keys_kind(found)) return failed;
    return check_inline_values(found);
}

}  // namespace

int attach_layout() noexcept {
    Shutdown& s = *shutdown_state;
    // Every module reads a copy of the verdict in its hot paths: one imported while the check
    // waits takes the verdict when a later import makes it.
    static bool registered = false;
    if (!registered) {
        try {
            s.layout_copies.push_back({&layout, &missing_here});
        } catch (std::bad_alloc&) {
            PyErr_NoMemory();
            return -1;
        }
        registered = true;
    }
    const char* verdict = s.layout_missing;
    if (!verdict && s.layout_checking) {
        // Imported by code the check runs (a finaliser of a collection that an allocation set
        // off, another thread while the check let go of the GIL): that check decides for it.
        verdict = not_yet_checking;
    } else if (!verdict) {
        s.layout_checking = true;
        s.layout_checker = pthread_self();
        KorvelLayout found{};
        const char* failed = check_layout(found);
        s.layout_checking = false;
        if (failed == error_raised) return -1;  // checked again at the next import
        if (!failed) found.checked = 1;
        else found = KorvelLayout{};
        verdict = failed ? failed : "";
        // Only a check that was made decides for good.
        if (!waits(failed)) {
            s.layout = found;
            s.layout_missing = verdict;
        }
    }
    // Copies change only from reading nothing to the checked reads, under the GIL, so that a
    // call running meanwhile (in code it called, or on another thread) goes on soundly.
    for (auto [at, why] : s.layout_copies) {
        *at = s.layout;
        *why = *verdict ? verdict : nullptr;
    }
    return 0;
}

const char* layout_missing() { return missing_here; }


bool versioned_lookup(PyTypeObject* type, PyObject* name, PyObject*& found, std::uint32_t& version) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000
    // _PyType_Lookup assigns the version tag its method cache is keyed on; the second lookup hits
    // that cache and shows that nothing (a key's __eq__ in a type's dict) changed the type in
    // between. No public call finds a name along the MRO without running the descriptor.
    _PyType_Lookup(type, name);
    version = version_tag(type);
    if (version == 0) return false;
    found = _PyType_Lookup(type, name);
    return version_tag(type) == version;
#else
    (void)type, (void)name, (void)found, (void)version;
    return false;
#endif
}

bool find_method(PyObject* obj, PyObject* name, PyObject*& found) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000
    found = nullptr;
    return _PyObject_GetMethod(obj, name, &found) != 0;
#else
    found = PyObject_GetAttr(obj, name);
    return false;
#endif
}

bool shared_key_index(PyTypeObject* type, PyObject* name, std::int16_t& index, std::int16_t& seen) {
    if (!reads_inline_values() || !keeps_values_inline(type) || !PyUnicode_CheckExact(name)) return false;
    return korvel_layout_shared_key_index(type, name, &index, &seen) != 0;
}

PyObject* generic_getattr_past_dict(PyObject* obj, PyObject* name) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000
    // The generic lookup reads the dict it is given in place of the instance's own: an empty one.
    static constinit Once<PyObject*> no_instance;  // never filled
    if (PyObject* empty = no_instance.get(PyDict_New)) return _PyObject_GenericGetAttrWithDict(obj, name, empty, 0);
    if (PyErr_Occurred()) return nullptr;
#endif
    return PyObject_GetAttr(obj, name);
}

const char* limit_path() {
#if defined(KORVEL_RT_KEEPS_STATE) && PY_VERSION_HEX >= 0x030C0000
    return "thread state";
#else
    return "interpreter guard";
#endif
}

const void* give_root_chunk(PyThreadState* state) noexcept {
#ifdef KORVEL_RT_KEEPS_STATE
    if (!state) return nullptr;
    if (const void* stack = running_stack(state)) return stack;
    // What push_chunk (Python/pystate.c, the same in 3.11 to 3.13) makes for a thread state's first
    // frame: a chunk of DATA_STACK_CHUNK_SIZE from the arena allocator (_PyObject_VirtualAlloc),
    // whose first slot is skipped so that _PyThreadState_PopFrame never frees it. The interpreter
    // frees it with the thread state, and greenlet when the greenlet ends, through the same
    // allocator with the size recorded in it. No Python code runs, so no tracer sees a frame.
    constexpr std::size_t size = 16 * 1024;
    PyObjectArenaAllocator arena{};
    PyObject_GetArenaAllocator(&arena);
    if (!arena.alloc) return nullptr;
    auto* chunk = static_cast<_PyStackChunk*>(arena.alloc(arena.ctx, size));
    if (!chunk) return nullptr;
    chunk->previous = nullptr;
    chunk->size = size;
    chunk->top = 0;
    state->datastack_chunk = chunk;
    state->datastack_top = &chunk->data[1];
    state->datastack_limit = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(chunk) + size);
    return chunk;
#else
    (void)state;
    return nullptr;
#endif
}

PyObject* code_named(PyObject* code, PyObject* qualname, int line) {
    PyObject* replace = PyObject_GetAttrString(code, "replace");
    if (!replace) return nullptr;
    PyObject* changes = PyDict_New();
    int failed = !changes;
#if PY_VERSION_HEX >= 0x030B0000
    if (!failed) failed = PyDict_SetItemString(changes, "co_qualname", qualname);
#else
    (void)qualname;
#endif
    if (!failed && line >= 0) {
        PyObject* number = PyLong_FromLong(line);
        failed = !number || PyDict_SetItemString(changes, "co_firstlineno", number);
        Py_XDECREF(number);
    }
    PyObject* empty = failed ? nullptr : PyTuple_New(0);
    PyObject* named = empty ? PyObject_Call(replace, empty, changes) : nullptr;
    Py_XDECREF(empty);
    Py_XDECREF(changes);
    Py_DECREF(replace);
    return named;
}

PyObject* handled_exception() {
#if PY_VERSION_HEX >= 0x030B0000
    return PyErr_GetHandledException();
#else
    PyObject *type, *value, *traceback;
    PyErr_GetExcInfo(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    // An entry of the exception stack that handles nothing holds None (3.9, 3.10).
    if (value == Py_None) Py_CLEAR(value);
    return value;
#endif
}

void set_handled_exception(PyObject* error) {
#if PY_VERSION_HEX >= 0x030B0000
    PyErr_SetHandledException(error);
#else
    if (!error) {
        PyErr_SetExcInfo(nullptr, nullptr, nullptr);
        return;
    }
    Py_INCREF(error);
    PyErr_SetExcInfo(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(error))), error, PyException_GetTraceback(error));
#endif
}

PyObject* take_error() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

void restore_error(PyObject* error) {
    if (!error) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(error);
#else
    PyErr_Restore(Py_NewRef(Py_TYPE(error)), error, PyException_GetTraceback(error));
#endif
}

void raise_from_current(PyObject* type, const char* message) {
    PyObject* cause = take_error();
    // The new error's context is first the exception being handled, as for any raise; the cause
    // then takes its place.
    PyErr_SetString(type, message);
    if (!cause) return;
    PyObject* error = take_error();
    if (error) {
        PyException_SetCause(error, Py_NewRef(cause));
        PyException_SetContext(error, Py_NewRef(cause));
    }
    Py_DECREF(cause);
    restore_error(error);
}

void add_traceback_entry(const char* function, const char* file, int line) {
    // Making the code object may run Python (the file system codec): not with an error set.
    PyObject* error = take_error();
    if (!error) return;
    PyObject* code = reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, function, line));
    PyObject* globals = code ? PyDict_New() : nullptr;
    PyFrameObject* frame =
        globals ? PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code), globals, nullptr) : nullptr;
    Py_XDECREF(globals);
    Py_XDECREF(code);
    // Without the entry the original error still stands: it is the one to report.
    if (!frame) PyErr_Clear();
    restore_error(error);
    if (!frame) return;
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
}

void show_generator_frame(PyFrameObject* frame, bool started) {
#if PY_VERSION_HEX < 0x030B0000
    Py_CLEAR(frame->f_back);
    if (!started || frame->f_lasti >= 0) return;
    // Without tracing, a line of 0 is read from the code at f_lasti, which an empty code lacks.
    if (frame->f_lineno == 0) frame->f_lineno = frame->f_code->co_firstlineno;
    frame->f_lasti = 0;
#else
    (void)frame, (void)started;
#endif
}

void raise_not_a_context_manager(PyTypeObject* type, const char* method) {
#if PY_VERSION_HEX >= 0x030B0000
    if (std::strcmp(method, "__enter__") == 0)
        PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol", type->tp_name);
    else
        PyErr_Format(PyExc_TypeError,
                     "'%.200s' object does not support the context manager protocol (missed %s method)", type->tp_name,
                     method);
#else
    (void)type;
    PyErr_SetString(PyExc_AttributeError, method);
#endif
}

std::int64_t switch_interval_ns() {
#if PY_VERSION_HEX < 0x030D0000
    return static_cast<std::int64_t>(_PyEval_GetSwitchInterval()) * 1000;
#else
    constexpr std::int64_t fallback_ns = 5'000'000;
    // Held for the life of the process, as the interned names are: a rebinding of the name later
    // would otherwise run its code at every offer of the GIL. The lookup may run a caller's
    // `__eq__` (a key of sys.__dict__ with the same hash): while it does, another thread makes its own.
    static constinit Once<PyObject*> kept;
    PyObject* getter = kept.get([]() -> PyObject* {
        PyObject* found = PySys_GetObject("getswitchinterval");  // borrowed; no error set
        return found && PyCFunction_Check(found) ? Py_NewRef(found) : nullptr;
    });
    if (!getter) return fallback_ns;
    PyObject* error = take_error();
    PyObject* seconds = PyObject_CallNoArgs(getter);
    const double value = seconds ? PyFloat_AsDouble(seconds) : -1.0;
    Py_XDECREF(seconds);
    PyErr_Clear();
    restore_error(error);
    return value > 0 ? static_cast<std::int64_t>(value * 1e9) : fallback_ns;
#endif
}

}  // namespace korvel::rt::interpreter
