// cpp/runtime/src/interpreter.h — the one place of the runtime that knows how interpreter versions
// differ: the private functions, type fields and object layouts the attribute cache relies on, and
// the errors, traceback entries and recursion guard whose public calls changed between versions.
// Every use of the interpreter's private API is here or in interpreter.cpp, behind a version check.
//
// The private parts were checked against the headers and behaviour of CPython 3.11, 3.12 and
// 3.13 (tests/runtime/test_interpreter.py runs on each). On any other version they are left out:
// the runtime then builds on public API alone and Args::attr takes the generic lookup. On 3.9 and
// 3.10 it reads the thread state's chain of frames, a public field there (cpython/pystate.h), and
// deallocates through the interpreter's trashcan, _PyTrash_begin and _PyTrash_end, which the
// public Py_TRASHCAN_BEGIN of those versions (cpython/object.h) calls in any extension.
//
// What is read of the interpreter's private structs (its collections, its GIL, its eval flags, an
// object's inline values, a dict's kind of keys) is found in the interpreter's own headers when
// korvel is built (layout.c; from 3.9, a dict's kind of keys from 3.11), and checked once per
// process, at the first import of a korvel module, against what the running interpreter shows in
// public (check_layout). Where a check
// fails, or the internals are not known, nothing of them is read: `layout` stays zero, and each
// read below takes the path that needs none. A check that cannot be made at that moment is made
// at a later import; meanwhile nothing is read either.
#pragma once

#include <Python.h>
#if PY_VERSION_HEX < 0x030B0000
#include <frameobject.h>  // the frame's f_back (running_stack)
#endif

#include <cstdint>

#include "layout.h"

namespace korvel::rt::interpreter {

/// Whether this interpreter's internals are the ones checked (3.11 to 3.13).
inline constexpr bool known = PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000;

/// What this module reads of the interpreter's private structs: the process's one layout, found
/// and checked at the first korvel import that could make the check (check_layout), copied here
/// by that import (attach_layout). All zero until then, and where it is not read; it changes once
/// at most, from zero to the checked layout, with the GIL held.
extern KorvelLayout layout;

/// Finds the layout for the process where no check was made yet, and copies the verdict into
/// every module's `layout`: once per module, from ready_types. -1 with an exception set when the
/// check ran Python code that raised (a signal handler's KeyboardInterrupt, say), which the import
/// then raises.
int attach_layout() noexcept;

/// Why this module reads nothing of the interpreter's internals, or null when it reads them
/// (rt::internals_path).
const char* layout_missing();

/// Whether asking an object for its instance dict leaves the interpreter's own reads of its
/// attributes as fast as before. From 3.13 the dict shares the values kept inline in the object;
/// before, an object that keeps its attributes inline (Py_TPFLAGS_MANAGED_DICT) gets a dict made
/// on request that replaces them, and a def reading its attributes afterwards takes about half
/// as long again.
inline bool dict_is_free(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000 || PY_VERSION_HEX < 0x030B0000
    (void)type;
    return true;
#else
    return !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT);
#endif
}

/// Whether the objects of `type` keep their dict where the interpreter manages it
/// (Py_TPFLAGS_MANAGED_DICT, from 3.11); before 3.11 every dict hangs at tp_dictoffset.
inline bool has_managed_dict(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030B0000
    return (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0;
#else
    (void)type;
    return false;
#endif
}

/// Whether `type` can no longer be changed (Py_TPFLAGS_IMMUTABLETYPE, from 3.10); in 3.9 every
/// static type is, and no heap type.
inline bool is_immutable_type(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030A0000
    return (type->tp_flags & Py_TPFLAGS_IMMUTABLETYPE) != 0;
#else
    return !(type->tp_flags & Py_TPFLAGS_HEAPTYPE);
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
// (the keys only grow, up to SHARED_KEYS_MAX_SIZE). Where they lie comes from the interpreter's
// own accessors (_PyObject_ValuesPointer and _PyObject_ManagedDictPointer in 3.11,
// _PyObject_DictOrValuesPointer in 3.12, through layout.c); from 3.13 the dict shares the values
// and is made freely.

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

/// Whether inline_values and made_dict may be asked: the layout passed its checks.
inline bool reads_inline_values() {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000
    return layout.checked != 0;
#else
    return false;
#endif
}

/// The values `obj` keeps inline (`obj` of a type that keeps_values_inline, where
/// reads_inline_values), or null when it has none: its dict was made, or it never had either.
/// `at`: the layout to read by, the module's own but in the check that makes it.
inline PyObject** inline_values(PyObject* obj, const KorvelLayout& at = layout) {
    const char* base = reinterpret_cast<const char*>(obj);
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    // A PyDictValues*, null once the dict was made.
    char* values = *reinterpret_cast<char* const*>(base + at.values_at);
    return values ? reinterpret_cast<PyObject**>(values + at.values_array) : nullptr;
#elif PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
    // The dict, or the values' address tagged.
    const std::uintptr_t word = *reinterpret_cast<const std::uintptr_t*>(base + at.values_at);
    return (word & at.values_tag) ? reinterpret_cast<PyObject**>(word + at.values_array) : nullptr;
#else
    (void)base, (void)at;
    return nullptr;
#endif
}

/// The dict of `obj` (as for inline_values) once made, borrowed; null when it was not made (`obj`
/// has inline values, or neither).
inline PyObject* made_dict(PyObject* obj, const KorvelLayout& at = layout) {
    const char* base = reinterpret_cast<const char*>(obj);
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    return *reinterpret_cast<PyObject* const*>(base + at.dict_at);
#elif PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
    const std::uintptr_t word = *reinterpret_cast<const std::uintptr_t*>(base + at.values_at);
    return (word & at.values_tag) ? nullptr : reinterpret_cast<PyObject*>(word);
#else
    (void)base, (void)at;
    return nullptr;
#endif
}

/// Finds `name` among the keys `type` shares (of a type that keeps_values_inline) and sets `index`
/// to its position there, the index of its value in inline_values; `index` stays -1 while the
/// keys lack it. `seen` is how many keys were searched before (-1 at first): only keys added since
/// are searched. False when the keys are missing or not in the layout known, or the name is not
/// an exact str: the caller then reads generically. The keys' layout is the headers' (layout.c).
bool shared_key_index(PyTypeObject* type, PyObject* name, std::int16_t& index, std::int16_t& seen);

/// Whether keys_may_be_anything reads the kind of a dict's keys on this interpreter: from 3.11,
/// where the headers CPython installs define a dict's keys (3.9 and 3.10 keep them to dictobject.c).
inline bool reads_keys_kind() {
#if PY_VERSION_HEX >= 0x030B0000
    return layout.checked != 0;
#else
    return false;
#endif
}

/// Whether `dict` (a dict, or an instance of a subclass) holds keys of any kind, by the kind of its
/// keys object, where the layout is read: a dict of any other kind holds exact str keys only
/// (insertdict makes the keys general at the first key that is not an exact str, and they stay
/// so). True where the layout is not read.
inline bool keys_may_be_anything(PyObject* dict) {
    if (!reads_keys_kind()) return true;
    const auto* keys = reinterpret_cast<const char*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
    return *reinterpret_cast<const std::uint8_t*>(keys + layout.keys_kind_at) == layout.keys_general;
}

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

/// The thread state the calling thread is attached to, or null: the interpreter's exported lookup.
/// From 3.12 a call that reads a thread-local variable (through __tls_get_addr in a shared
/// libpython); up to 3.11 a load of the runtime's current state.
inline PyThreadState* attached_state() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

#ifdef KORVEL_RT_KEEPS_STATE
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
/// 3.9 and 3.10 have no frame data stack: greenlet swaps the thread state's chain of frames
/// (`frame`, cpython/pystate.h) and starts each greenlet's anew, so the first frame of the chain
/// (f_back null) stays while the stack runs it, and no two live stacks share one; its memory is
/// reused only once that frame has returned, when what its stack kept under it is gone. Null
/// while the stack runs no Python frame (code called from C): no frame can be given to it unseen.
inline const void* running_stack(const PyThreadState* state) {
#ifdef KORVEL_RT_KEEPS_STATE
    if (!state) return nullptr;
    const _PyStackChunk* chunk = state->datastack_chunk;
    if (chunk)
        while (chunk->previous) chunk = chunk->previous;
    return chunk;
#elif PY_VERSION_HEX < 0x030B0000
    if (!state) return nullptr;
    const PyFrameObject* frame = state->frame;
    if (frame)
        while (frame->f_back) frame = frame->f_back;
    return frame;
#else
    (void)state;
    return nullptr;
#endif
}

/// Whether running_frame tells the innermost Python frame of a stack on this interpreter.
#if defined(KORVEL_RT_KEEPS_STATE) || PY_VERSION_HEX < 0x030B0000
inline constexpr bool reads_running_frame = true;
#else
inline constexpr bool reads_running_frame = false;
#endif

/// The innermost Python frame that `state` runs now, as an identity to compare (never read
/// through), or null when it runs none or where reads_running_frame is false. A call from C code
/// (korvel's own bodies, functools.partial) pushes no frame; every Python function, generator or
/// coroutine that runs pushes one above the frames it was called from, which stay while it runs.
/// The frame being executed: `cframe->current_frame` in 3.11 and 3.12 (cpython/pystate.h),
/// `current_frame` from 3.13; greenlet swaps it with the frame data stack. On 3.9 and 3.10 the
/// thread state's public `frame`, which greenlet swaps as well.
inline const void* running_frame(const PyThreadState* state) {
#ifdef KORVEL_RT_KEEPS_STATE
    if (!state) return nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    return state->current_frame;
#else
    return state->cframe ? state->cframe->current_frame : nullptr;
#endif
#elif PY_VERSION_HEX < 0x030B0000
    return state ? state->frame : nullptr;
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
#elif PY_VERSION_HEX < 0x030B0000
    // 3.9, 3.10: where the interpreter's guard counts korvel's levels, Python frames and calls of
    // C code alike; greenlet swaps it.
    return state ? state->recursion_depth : 0;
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
// the interpreter's `ceval.gil_drop_request` up to 3.12 (internal/pycore_interp.h) and a bit of
// the holder's `eval_breaker` from 3.13 (cpython/pystate.h, _PY_GIL_DROP_REQUEST_BIT).

/// Whether drop_requested reads the request on this interpreter.
inline bool reads_drop_request() { return layout.checked != 0; }

/// Whether a thread waiting for the GIL has asked `holder` (the attached state of the calling
/// thread, which holds the GIL) to let go of it; always false where reads_drop_request is false.
inline bool drop_requested(PyThreadState* holder) {
#if PY_VERSION_HEX >= 0x030D0000 && defined(KORVEL_RT_KEEPS_STATE)
    // drop_bit is 0 where the layout is not read.
    return (__atomic_load_n(&holder->eval_breaker, __ATOMIC_RELAXED) & layout.drop_bit) != 0;
#else
    (void)holder;
    return layout.checked && __atomic_load_n(layout.drop_request, __ATOMIC_RELAXED) != 0;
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
// work between two instructions: up to 3.12 the interpreter's `ceval.eval_breaker`, which is the
// OR of the drop request, signals, pending calls and an asynchronous exception (and from 3.12 a
// scheduled collection); from 3.13 the bits of the thread's `eval_breaker` (_PY_SIGNALS_PENDING_BIT,
// _PY_GC_SCHEDULED_BIT, which PyErr_CheckSignals itself reads there).

/// Whether may_run_code reads the interpreter's flag on this interpreter.
inline bool reads_check_work() { return layout.checked != 0; }

/// Whether any of the eval loop's flags that may_run_code reads is set for `holder`, by `at`.
inline bool work_flagged(PyThreadState* holder, const KorvelLayout& at) {
#if PY_VERSION_HEX >= 0x030D0000 && defined(KORVEL_RT_KEEPS_STATE)
    return (__atomic_load_n(&holder->eval_breaker, __ATOMIC_RELAXED) & at.work_bits) != 0;
#else
    (void)holder;
    return __atomic_load_n(at.eval_breaker, __ATOMIC_RELAXED) != 0;
#endif
}

/// Whether PyErr_CheckSignals, called now by the thread of `holder` (its attached state, holding
/// the GIL), may run Python code: true where reads_check_work is false, and up to 3.12 also while
/// another thread asks for the GIL or a pending call waits, which the same flag says.
inline bool may_run_code(PyThreadState* holder) { return !layout.checked || work_flagged(holder, layout); }

// ---- Code that runs unseen --------------------------------------------------------------------
// Python code may run inside a call without any check site of korvel's seeing it: a collection
// (its callbacks and finalizers) that an allocation sets off, another thread that takes the GIL
// from the eval loop, a signal handler that the eval loop runs in the frame it interrupted. Two
// counters of the interpreter show the first two: the collections each generation finished
// (`gc.generation_stats[i].collections`, what gc.get_stats() reports) and the GIL's changes of
// holder (`switch_number` of struct _gil_runtime_state, internal/pycore_gil.h: the runtime's GIL
// in 3.11, the main interpreter's own from 3.12). The third no counter shows, and seeing it would
// take machinery that changes how the interpreter runs all other code (a frame evaluation
// function, a tracer): korvel installs none.

/// Whether finished_collections and gil_switches read the interpreter on this one.
inline bool reads_unseen_counters() { return layout.checked != 0; }

/// The collections the main interpreter finished, all generations together, by `at` (where
/// reads_unseen_counters).
inline std::uint64_t finished_collections(const KorvelLayout& at = layout) {
    std::uint64_t total = 0;
    for (const Py_ssize_t* collections : at.collections) total += static_cast<std::uint64_t>(*collections);
    return total;
}

/// How often the main interpreter's GIL went to another thread than the one that held it last,
/// by `at` (where reads_unseen_counters).
inline std::uint64_t gil_switches(const KorvelLayout& at = layout) {
    return __atomic_load_n(at.switch_number, __ATOMIC_RELAXED);
}

/// Whether running_stack tells a stack by the first frame of its chain (3.9, 3.10).
inline constexpr bool stacks_by_first_frame = PY_VERSION_HEX < 0x030B0000;

/// How the stacks of a thread are told apart on this interpreter (rt::stack_identity_path).
inline const char* stack_identity_path() {
#ifdef KORVEL_RT_KEEPS_STATE
    return "frame data stack";
#elif PY_VERSION_HEX < 0x030B0000
    return "first frame";
#else
    return "none";
#endif
}

// ---- Deallocations nested on one stack, 3.9 and 3.10 --------------------------------------------
// There a stack that runs no Python frame has no identity (running_stack), so the runtime's own
// count of deallocations per stack (StackCounts, internal.h) would give the greenlets whose `run`
// is C code one count, and one that switched away in the middle of a deallocation would leave its
// count to the others. greenlet keeps the interpreter's trashcan nesting per greenlet instead (it
// swaps `trash_delete_nesting`, cpython/pystate.h): a korvel deallocation goes through that
// trashcan as a container's does (Py_TRASHCAN_BEGIN, cpython/object.h), counted in the running
// greenlet's nesting; past PyTrash_UNWIND_LEVEL (50) it waits in the thread state's list, linked
// through its GC header (each korvel type released so has one, and is untracked by then), and the
// outermost deallocation of the running greenlet, korvel's or a container's, frees those waiting.

/// Whether deallocations go through the interpreter's trashcan on this interpreter.
inline constexpr bool releases_in_trashcan = PY_VERSION_HEX < 0x030B0000;

/// Starts the deallocation of `self` (untracked, of a GC type, in its tp_dealloc) in `state`, the
/// calling thread's: false when it waits in the trashcan, whose next outermost end calls its
/// tp_dealloc again.
inline bool trash_begin(PyThreadState* state, PyObject* self) noexcept {
#if PY_VERSION_HEX < 0x030B0000
    return _PyTrash_begin(state, self) == 0;
#else
    (void)state, (void)self;
    return true;
#endif
}

/// Ends a deallocation that trash_begin let start in `state`: the outermost one frees those waiting.
inline void trash_end(PyThreadState* state) {
#if PY_VERSION_HEX < 0x030B0000
    _PyTrash_end(state);
#else
    (void)state;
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

/// `code.replace(co_qualname=qualname, co_firstlineno=line)` (`line` < 0 keeps the line), a new
/// reference or null with an error set. Code objects carry a qualname from 3.11; before, only the
/// line is replaced.
PyObject* code_named(PyObject* code, PyObject* qualname, int line);

/// The exception being handled, sys.exc_info()[1], as a new reference (null for none): 3.11's
/// PyErr_GetHandledException, before it the value of PyErr_GetExcInfo.
PyObject* handled_exception();
/// Makes `error` (borrowed; null for none) the exception being handled, as 3.11's
/// PyErr_SetHandledException; before 3.11 with its type and traceback, as the handler's
/// PUSH_EXC_INFO puts them.
void set_handled_exception(PyObject* error);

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

// ---- What the interpreter's own objects show ---------------------------------------------------
// korvel's generators, NameErrors, `with` and getattr() look as the interpreter's do on the
// version they run on.

/// Whether a generator's gi_running is a getter (from 3.10); before, a read-only member, whose
/// setter refuses with "readonly attribute".
inline constexpr bool generator_running_is_getter = PY_VERSION_HEX >= 0x030A0000;
/// Whether generators have gi_suspended (from 3.11).
inline constexpr bool generator_has_suspended = PY_VERSION_HEX >= 0x030B0000;

/// Makes `frame`, a generator's gi_frame from PyFrame_New, show what the interpreter's own
/// generator frame does between steps. Before 3.11 PyFrame_New links it to the running frame,
/// which a generator's frame holds (f_back) only while it runs; and inspect.getgeneratorstate
/// tells a generator that never ran by its frame's f_lasti of -1, so one that `started` is put past
/// its first instruction, keeping its line. From 3.11 nothing changes.
void show_generator_frame(PyFrameObject* frame, bool started);

/// Whether a NameError carries the missing name as `name` (from 3.10, for the traceback's "Did
/// you mean" hint).
inline constexpr bool name_error_has_name = PY_VERSION_HEX >= 0x030A0000;

/// Refuses `name` as the builtin `builtin` (getattr, hasattr) does when it is not a str: before
/// 3.11 with TypeError "<builtin>(): attribute name must be string"; from 3.11 the builtin leaves it
/// to PyObject_GetAttr. False with the error set when refused.
/// Inline: from 3.11 it costs nothing on the calls that pass it.
inline bool builtin_takes_name(PyObject* name, const char* builtin) {
#if PY_VERSION_HEX < 0x030B0000
    if (!PyUnicode_Check(name)) [[unlikely]] {
        PyErr_Format(PyExc_TypeError, "%s(): attribute name must be string", builtin);
        return false;
    }
#else
    (void)name, (void)builtin;
#endif
    return true;
}

/// Raises the with statement's error for a manager of `type` that lacks `method` ("__enter__" or
/// "__exit__"): TypeError "... does not support the context manager protocol" from 3.11
/// (BEFORE_WITH), AttributeError naming the method before (SETUP_WITH's special_lookup).
void raise_not_a_context_manager(PyTypeObject* type, const char* method);

}  // namespace korvel::rt::interpreter
