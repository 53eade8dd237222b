// cpp/runtime/src/interpreter.h — the one place of the runtime that knows how interpreter versions
// differ: the private functions, type fields and object layouts the attribute cache relies on, and
// the errors, traceback entries and recursion guard whose public calls changed between versions.
// Every use of the interpreter's private API is here or in interpreter.cpp, behind a version check.
//
// The private parts were checked against the headers and behaviour of CPython 3.11, 3.12 and
// 3.13 (tests/runtime/test_interpreter.py runs on each). On any other version they are left out:
// the runtime then builds on public API alone and Args::attr takes the generic lookup.
#pragma once

#include <Python.h>

#include <cstdint>

namespace korvel::rt::interpreter {

/// Whether this interpreter's internals are the ones checked (3.11 to 3.13).
inline constexpr bool known = PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000;

/// Whether asking an object for its instance dict leaves the interpreter's own reads of its
/// attributes as fast as before. From 3.13 the dict shares the values kept inline in the object;
/// before, an object that keeps its attributes inline (Py_TPFLAGS_MANAGED_DICT) gets a dict made
/// on request that replaces them, and a def reading its attributes afterwards takes about half
/// as long again.
inline bool dict_is_free(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000
    (void)type;
    return true;
#else
    return !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT);
#endif
}

/// The version tag of `type`, 0 when it has no valid one. Up to 3.12 the flag
/// Py_TPFLAGS_VALID_VERSION_TAG marks a valid tag; 3.13 no longer sets it, and any tag but 0 is
/// valid.
inline std::uint32_t version_tag(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000
    return type->tp_version_tag;
#else
    return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
#endif
}

/// Whether `type` still has the version tag `version`, one that versioned_lookup gave.
inline bool same_version(PyTypeObject* type, std::uint32_t version) {
    if constexpr (!known) return false;
    return version_tag(type) == version;
}

/// What the type's lookup finds for `name` along its MRO (borrowed, or null when nothing) and the
/// version tag of the type that the answer holds for: the interpreter keeps the tag until the type
/// or one of its bases changes. False when the type cannot be cached (no tag can be assigned, or
/// the type changed during the lookup) and on an interpreter whose internals are not known.
bool versioned_lookup(PyTypeObject* type, PyObject* name, PyObject*& found, std::uint32_t& version);

// ---- Attributes kept inline, 3.11 and 3.12 ----------------------------------------------------
// An object of a class with Py_TPFLAGS_MANAGED_DICT keeps its attributes in an array of values
// before its header, indexed like the keys its class shares among its objects (ht_cached_keys),
// until something asks for its dict: the dict made then takes the values over, and the
// interpreter reads that object's attributes through it from then on, about three times slower.
// A body reads the values where they are, as the interpreter's LOAD_ATTR_INSTANCE_VALUE does: at
// the index of the name among the shared keys, valid for as long as the class keeps its version
// (the keys only grow, up to SHARED_KEYS_MAX_SIZE). Layouts from internal/pycore_object.h and
// pycore_dict.h of each version; from 3.13 the dict shares the values and is made freely.

/// Whether the objects of `type` may keep their attributes inline, in a layout read below.
inline bool keeps_values_inline(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000
    constexpr unsigned long flags = Py_TPFLAGS_MANAGED_DICT | Py_TPFLAGS_HEAPTYPE;
    return (type->tp_flags & flags) == flags;
#else
    (void)type;
    return false;
#endif
}

/// The values `obj` keeps inline (`obj` of a type that keeps_values_inline), or null when it has
/// none: its dict was made, or it never had either.
inline PyObject** inline_values(PyObject* obj) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    // _PyObject_ValuesPointer: a PyDictValues*, whose first field is the array of values.
    return reinterpret_cast<PyObject***>(obj)[-4];
#elif PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
    // _PyObject_DictOrValuesPointer: the dict, or the values' address - 1 (the low bit tags it).
    const std::uintptr_t tagged = reinterpret_cast<std::uintptr_t*>(obj)[-3];
    return (tagged & 1) ? reinterpret_cast<PyObject**>(tagged + 1) : nullptr;
#else
    (void)obj;
    return nullptr;
#endif
}

/// The dict of `obj` (of a type that keeps_values_inline) once made, borrowed; null when it was
/// not made (`obj` has inline values, or neither).
inline PyObject* made_dict(PyObject* obj) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    return reinterpret_cast<PyObject**>(obj)[-3];  // _PyObject_ManagedDictPointer
#elif PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
    const std::uintptr_t tagged = reinterpret_cast<std::uintptr_t*>(obj)[-3];
    return (tagged & 1) ? nullptr : reinterpret_cast<PyObject*>(tagged);
#else
    (void)obj;
    return nullptr;
#endif
}

/// Finds `name` among the keys `type` shares (of a type that keeps_values_inline) and sets `index`
/// to its position there, the index of its value in inline_values; `index` stays -1 while the
/// keys lack it. `seen` is how many keys were searched before (-1 at first): only keys added since
/// are searched. False when the keys are missing or not in the layout known: the caller then
/// reads generically.
bool shared_key_index(PyTypeObject* type, PyObject* name, std::int16_t& index, std::int16_t& seen);

/// `obj.<name>` by the generic lookup after the instance dict was searched and lacked the name:
/// the type's attribute, a non-data descriptor's result, or AttributeError, without looking in
/// the instance again. A new reference, or null with an error set.
PyObject* generic_getattr_past_dict(PyObject* obj, PyObject* name);

// ---- The recursion limit ---------------------------------------------------------------------
// Each level of korvel code (a call, a generator step, an rt::RecursionGuard) counts against
// sys.getrecursionlimit() where the interpreter counts the frames of Python functions: in the
// thread state. A library that switches stacks within a thread (greenlet, and what is built on
// it) saves and restores that count at every switch, so a level entered in one greenlet stays
// with it while it is suspended; and a new thread, or the child of a fork, starts from its own.
// On 3.11 the interpreter's guard (Py_EnterRecursiveCall) counts there, in recursion_remaining:
// the runtime takes a level off that count itself, as the guard's inline part does, and calls
// the guard only at the limit, where it raises. From 3.12 that guard counts C levels against a
// limit of its own (1500 in 3.12.1, 10000 in 3.13) instead: the runtime counts in
// py_recursion_remaining, as _Py_EnterRecursivePy (internal/pycore_ceval.h) does for each Python
// frame. On any other version the interpreter's guard counts. The C stack itself is watched by
// the runtime (ThreadRecord, internal.h), on every version.

/// Whether the runtime counts levels in the thread state itself and keeps that state in the
/// thread's record (3.11 to 3.13).
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
#define KORVEL_RT_KEEPS_STATE 1
#endif

/// How enter_recursion counts on this interpreter (rt::recursion_limit_path).
const char* limit_path();

#ifdef KORVEL_RT_KEEPS_STATE
/// The thread state the calling thread is attached to, or null: the interpreter's exported lookup.
/// From 3.12 a call that reads a thread-local variable (through __tls_get_addr in a shared
/// libpython); on 3.11 a load of the runtime's current state.
inline PyThreadState* attached_state() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

#if PY_VERSION_HEX >= 0x030C0000
/// Whether `state` is attached to its thread now, as the one it runs Python code in (the
/// interpreter sets the flag when a thread takes the GIL with the state, and clears it when the
/// thread lets go of the GIL or swaps to another state). With the main interpreter's GIL held,
/// an attached state of that interpreter is the calling thread's own. A state that may have been
/// freed is never asked (see ThreadRecord::state).
inline bool is_attached(const PyThreadState* state) { return state->_status.active; }

/// Whether PyThreadState_Clear has begun on `state`: it is freed soon after, and its dict, once
/// cleared, is not cleared again.
inline bool is_clearing(const PyThreadState* state) { return state->_status.finalizing; }
#endif
#endif

/// Enters one level of korvel code against the recursion limit, as a Python frame enters it:
/// false with RecursionError "maximum recursion depth exceeded<where>" past the limit. The level
/// counts in `state`, the thread state the calling thread is attached to; on an interpreter
/// whose internals are not known the interpreter's guard finds it and `state` is null.
inline bool enter_recursion(PyThreadState* state, const char* where) {
#if defined(KORVEL_RT_KEEPS_STATE) && PY_VERSION_HEX >= 0x030C0000
    if (state->py_recursion_remaining <= 0) [[unlikely]] {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        return false;
    }
    --state->py_recursion_remaining;
    return true;
#elif defined(KORVEL_RT_KEEPS_STATE)
    if (state->recursion_remaining > 0) [[likely]] {
        --state->recursion_remaining;
        return true;
    }
    return Py_EnterRecursiveCall(where) == 0;  // the guard's own handling of the limit
#else
    (void)state;
    return Py_EnterRecursiveCall(where) == 0;
#endif
}

/// Leaves a level entered with enter_recursion, in the thread state it counted in: a level never
/// outlives it (a callback that swaps states puts the first back on return).
inline void leave_recursion(PyThreadState* state) {
#if defined(KORVEL_RT_KEEPS_STATE) && PY_VERSION_HEX >= 0x030C0000
    ++state->py_recursion_remaining;
#elif defined(KORVEL_RT_KEEPS_STATE)
    ++state->recursion_remaining;
#else
    (void)state;
    Py_LeaveRecursiveCall();
#endif
}

/// The C stack that `state` runs on now, as an identity to compare, or null when it is not known.
/// A library that switches stacks within a thread (greenlet) gives each stack a frame data stack
/// of its own and swaps it in at every switch; the first chunk of one stays while its stack
/// lives (push_chunk never pops it). A context (contextvars) may change under running frames
/// (Context.run, a greenlet's gr_context set), this does not. Null as well while the stack has
/// run no Python frame yet (code called from C): give_root_chunk gives it one.
inline const void* running_stack(const PyThreadState* state) {
#ifdef KORVEL_RT_KEEPS_STATE
    if (!state) return nullptr;
    const _PyStackChunk* chunk = state->datastack_chunk;
    if (chunk)
        while (chunk->previous) chunk = chunk->previous;
    return chunk;
#else
    (void)state;
    return nullptr;
#endif
}

/// Whether running_frame tells the innermost Python frame of a stack on this interpreter.
#ifdef KORVEL_RT_KEEPS_STATE
inline constexpr bool reads_running_frame = true;
#else
inline constexpr bool reads_running_frame = false;
#endif

/// The innermost Python frame that `state` runs now, as an identity to compare (never read
/// through), or null when it runs none or where reads_running_frame is false. A call from C code
/// (korvel's own bodies, functools.partial) pushes no frame; every Python function, generator or
/// coroutine that runs pushes one above the frames it was called from, which stay while it runs.
/// The frame being executed: `cframe->current_frame` in 3.11 and 3.12 (cpython/pystate.h),
/// `current_frame` from 3.13; greenlet swaps it with the frame data stack.
inline const void* running_frame(const PyThreadState* state) {
#ifdef KORVEL_RT_KEEPS_STATE
    if (!state) return nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    return state->current_frame;
#else
    return state->cframe ? state->cframe->current_frame : nullptr;
#endif
#else
    (void)state;
    return nullptr;
#endif
}

/// How many levels `state` runs now, as enter_recursion counts them: its Python frames and
/// korvel's levels (on 3.11 the interpreter's guard for C code too). A call from C code that takes
/// no level of its own (a bound method, functools.partial) leaves it as it is; sys.setrecursionlimit
/// moves the limit and what remains alike. 0 where reads_running_frame is false.
inline int running_depth(const PyThreadState* state) {
#if defined(KORVEL_RT_KEEPS_STATE) && PY_VERSION_HEX >= 0x030C0000
    return state ? state->py_recursion_limit - state->py_recursion_remaining : 0;
#elif defined(KORVEL_RT_KEEPS_STATE)
    return state ? state->recursion_limit - state->recursion_remaining : 0;
#else
    (void)state;
    return 0;
#endif
}

/// `obj.name` as the interpreter's method call finds it (_PyObject_GetMethod, exported on 3.11 to
/// 3.13): true with `found` the plain function when the type's method binds to `obj` and nothing
/// hides it, false with `found` the attribute otherwise; `found` is a new reference, null with the
/// error set when the lookup failed. Elsewhere the attribute, as a bound method where it is one.
bool find_method(PyObject* obj, PyObject* name, PyObject*& found);

/// Gives `state`, the calling thread's attached state, the first chunk of a frame data stack when
/// it has none yet (a greenlet whose `run` is C code starts without one), so that its stack has an
/// identity of its own from its first korvel frame on; returns running_stack(state). Null when no
/// memory is left, and on interpreters whose internals are not known.
[[gnu::cold]] const void* give_root_chunk(PyThreadState* state) noexcept;

// ---- Turns at the GIL -------------------------------------------------------------------------
// A thread that waits a switch interval for the GIL without seeing it change hands sets a drop
// request (take_gil in ceval_gil.c); the eval loop of the holder lets go only then, and its
// drop_gil, seeing the request, waits until the asking thread has the GIL (FORCE_SWITCHING).
// Releasing without a request hands nothing over: the releasing thread takes the GIL straight
// back, and the waiting thread, woken by the release, starts its interval anew. The request is
// the interpreter's `ceval.gil_drop_request` up to 3.12 (internal/pycore_interp.h, 3.12's among
// the fields laid out early for out-of-process tools; offsets for 64-bit builds) and a bit of the
// holder's `eval_breaker` from 3.13 (cpython/pystate.h, _PY_GIL_DROP_REQUEST_BIT).

/// Whether drop_requested reads the request on this interpreter.
#if defined(KORVEL_RT_KEEPS_STATE) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
inline constexpr bool reads_drop_request = true;
#else
inline constexpr bool reads_drop_request = false;
#endif

#if defined(KORVEL_RT_KEEPS_STATE) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/// Whether any of the eval loop's flags that `holder` (the calling thread's attached state) may
/// read is set: from 3.13 the bits `mask` of the holder's `eval_breaker`; up to 3.12 the int at
/// `offset_312` (3.12) or `offset_311` (3.11) of the interpreter, one of its `ceval` fields.
inline bool eval_flags(PyThreadState* holder, std::uintptr_t mask, std::size_t offset_312, std::size_t offset_311) {
#if PY_VERSION_HEX >= 0x030D0000
    (void)offset_312;
    (void)offset_311;
    return (__atomic_load_n(&holder->eval_breaker, __ATOMIC_RELAXED) & mask) != 0;
#else
    (void)mask;
    const std::size_t offset = PY_VERSION_HEX >= 0x030C0000 ? offset_312 : offset_311;
    const auto* flag = reinterpret_cast<const int*>(reinterpret_cast<const char*>(holder->interp) + offset);
    return __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
#endif
}
#endif

/// Whether a thread waiting for the GIL has asked `holder` (the attached state of the calling
/// thread, which holds the GIL) to let go of it; always false where reads_drop_request is false.
inline bool drop_requested(PyThreadState* holder) {
#if defined(KORVEL_RT_KEEPS_STATE) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
    return eval_flags(holder, 1u, 372, 104);
#else
    (void)holder;
    return false;
#endif
}

/// The interpreter's switch interval, sys.getswitchinterval(), in nanoseconds: read from the
/// interpreter up to 3.12 (_PyEval_GetSwitchInterval), and from 3.13, where that function is no
/// longer exported, through sys.getswitchinterval as the interpreter first had it (a C function,
/// which runs no Python code). The default, 5 ms, where neither can be read.
std::int64_t switch_interval_ns();

// ---- Work for the signal check ----------------------------------------------------------------
// PyErr_CheckSignals runs Python code only for a signal that has arrived, and from 3.12 for a
// collection the interpreter has scheduled. Either sets the eval breaker, the eval loop's flag for
// work between two instructions: up to 3.12 the interpreter's `ceval.eval_breaker`, the int just
// before `gil_drop_request` (see above), which is the OR of that request, signals, pending calls
// and an asynchronous exception (and from 3.12 a scheduled collection); from 3.13 the bits of the
// thread's `eval_breaker` (_PY_SIGNALS_PENDING_BIT, _PY_GC_SCHEDULED_BIT, which PyErr_CheckSignals
// itself reads there).

/// Whether may_run_code reads the interpreter's flag on this interpreter.
inline constexpr bool reads_check_work = reads_drop_request;

/// Whether PyErr_CheckSignals, called now by the thread of `holder` (its attached state, holding
/// the GIL), may run Python code: true where reads_check_work is false, and up to 3.12 also while
/// another thread asks for the GIL or a pending call waits, which the same flag says.
inline bool may_run_code(PyThreadState* holder) {
#if defined(KORVEL_RT_KEEPS_STATE) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
    return eval_flags(holder, (1u << 1) | (1u << 4), 368, 100);
#else
    (void)holder;
    return true;
#endif
}

// ---- Code that runs unseen --------------------------------------------------------------------
// Python code may run inside a call without any check site of korvel's seeing it: a collection
// (its callbacks and finalizers) that an allocation sets off, another thread that takes the GIL
// from the eval loop, a signal handler that the eval loop runs in the frame it interrupted. Two
// counters of the interpreter show the first two: the collections each generation finished
// (`gc.generation_stats[i].collections`, what gc.get_stats() reports) and the GIL's changes of
// holder (`switch_number` of struct _gil_runtime_state, internal/pycore_gil.h: in the runtime's
// `ceval.gil` up to 3.11, behind the interpreter's `ceval.gil` from 3.12). The third no counter
// shows, and seeing it would take machinery that changes how the interpreter runs all other code
// (a frame evaluation function, a tracer): korvel installs none. Offsets from
// internal/pycore_interp.h and pycore_runtime.h of 3.11.7, 3.12.1 and 3.13.0, for 64-bit builds.

/// Whether finished_collections and gil_switches read the interpreter on this one.
inline constexpr bool reads_unseen_counters = reads_drop_request;

/// The collections the interpreter of `state` finished, all generations together.
inline std::uint64_t finished_collections(const PyThreadState* state) {
#if defined(KORVEL_RT_KEEPS_STATE) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
    constexpr std::size_t offset = PY_VERSION_HEX >= 0x030D0000 ? 7528 : PY_VERSION_HEX >= 0x030C0000 ? 240 : 776;
    constexpr std::size_t stats_size = 3 * sizeof(Py_ssize_t);  // collections, collected, uncollectable
    const char* stats = reinterpret_cast<const char*>(state->interp) + offset;
    std::uint64_t total = 0;
    for (std::size_t generation = 0; generation < 3; ++generation)
        total += static_cast<std::uint64_t>(*reinterpret_cast<const Py_ssize_t*>(stats + generation * stats_size));
    return total;
#else
    (void)state;
    return 0;
#endif
}

/// How often the GIL of the interpreter of `state` went to another thread than the one that held
/// it last.
inline std::uint64_t gil_switches(const PyThreadState* state) {
#if defined(KORVEL_RT_KEEPS_STATE) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
    constexpr std::size_t switch_number = 24;
#if PY_VERSION_HEX >= 0x030C0000
    constexpr std::size_t gil_pointer = PY_VERSION_HEX >= 0x030D0000 ? 16 : 384;
    const char* gil = *reinterpret_cast<char* const*>(reinterpret_cast<const char*>(state->interp) + gil_pointer);
#else
    const char* runtime = *reinterpret_cast<char* const*>(reinterpret_cast<const char*>(state->interp) + 40);
    const char* gil = runtime + 360;
#endif
    return __atomic_load_n(reinterpret_cast<const unsigned long*>(gil + switch_number), __ATOMIC_RELAXED);
#else
    (void)state;
    return 0;
#endif
}

/// How the stacks of a thread are told apart on this interpreter (rt::stack_identity_path).
inline const char* stack_identity_path() {
#ifdef KORVEL_RT_KEEPS_STATE
    return "frame data stack";
#else
    return "none";
#endif
}

/// Whether the interpreter has begun to finalise (past the atexit callbacks): from then on it ends
/// any other thread that asks for the GIL. Safe to ask without the GIL.
inline bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

/// The exception being raised, taken off with its traceback attached (a new reference), or null.
PyObject* take_error();
/// Raises `error` again (stealing the reference); nothing for null.
void restore_error(PyObject* error);

/// Replaces the exception being raised by `type(message)` whose cause and context are the replaced
/// one, as `raise type(message) from error` in an `except` block that caught it.
void raise_from_current(PyObject* type, const char* message);

/// Adds an entry "<function>" in `file` at `line` to the traceback of the exception being raised,
/// as the interpreter records a frame the error passed through.
void add_traceback_entry(const char* function, const char* file, int line);

}  // namespace korvel::rt::interpreter
