// cpp/runtime/src/layout.c — where the interpreter keeps what the runtime reads of its private
// structs (layout.h), from the interpreter's own headers. The interpreter changes these structs
// between its bug-fix releases, and korvel is built against whichever one runs it: this file is
// built as CPython builds its own extension modules (Py_BUILD_CORE_MODULE, with the internal
// headers every CPython installs), so each build takes its release's layout through offsetof and
// the structs' own field types and accessors; from 3.13 it takes the interpreter's own table of
// offsets (_Py_DebugOffsets) where that covers a field, and checks the rest against it. Only this
// file sees the internal headers: they change how Python.h reads in C++.
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <string.h>

#include "layout.h"

// 3.9 and 3.10 keep the same counters and flags as 3.11 (the runtime's GIL, the interpreter's
// eval flags and collections), but not a dict's kind of keys: their keys struct (dict-common.h) is
// not among the headers CPython installs, so that read is left out there (korvel_layout_keys).
#if PY_VERSION_HEX >= 0x03090000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED) && \
    !defined(EXPERIMENTAL_ISOLATED_SUBINTERPRETERS)
#define KORVEL_LAYOUT_KNOWN 1
// The internal headers are not written for -Wextra (3.13 leaves parameters unused).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#if PY_VERSION_HEX >= 0x030B0000
#include "internal/pycore_dict.h"
#define KORVEL_LAYOUT_KEYS_KIND 1
#endif
#include "internal/pycore_gil.h"
#include "internal/pycore_interp.h"
#include "internal/pycore_object.h"
#include "internal/pycore_pystate.h"
#include "internal/pycore_runtime.h"
#if PY_VERSION_HEX >= 0x030D0000
#include "internal/pycore_ceval.h"
#endif
#pragma GCC diagnostic pop
#endif

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000 && defined(KORVEL_LAYOUT_KNOWN)
#define KORVEL_LAYOUT_INLINE_VALUES 1
#endif

/// Whether `expression` has the type `type` (after lvalue conversion, which drops _Atomic and
/// volatile): a field whose type changed is not read as the old one.
#define KORVEL_IS(expression, type) _Generic((expression), type: 1, default: 0)

#ifdef KORVEL_LAYOUT_KNOWN
/// The main interpreter's GIL, from `interp`, or null with `*failed` set; a second way to reach it
/// must give the same struct.
static struct _gil_runtime_state* find_gil(PyInterpreterState* interp, const char** failed) {
#if PY_VERSION_HEX >= 0x030D0000
    // _Py_DebugOffsets opens the runtime state, so that tools outside the process find it first.
    const _Py_DebugOffsets* table = (const _Py_DebugOffsets*)&_PyRuntime;
    const char* at = (const char*)interp;
    struct _gil_runtime_state* gil = *(struct _gil_runtime_state* const*)(at + table->interpreter_state.ceval_gil);
    // The main interpreter runs on a GIL of its own (_gil), which the table places too, with two
    // of its fields: the build's struct must put them where the running interpreter does.
    if (at + table->interpreter_state.gil_runtime_state != (const char*)gil) *failed = "the GIL: not the interpreter's own";
    else if (at + table->interpreter_state.gil_runtime_state_holder != (const char*)&gil->last_holder ||
             at + table->interpreter_state.gil_runtime_state_locked != (const char*)&gil->locked)
        *failed = "the GIL: its fields moved";
    else if (gil != interp->ceval.gil) *failed = "the GIL: the interpreter's table and the headers disagree";
    return gil;
#elif PY_VERSION_HEX >= 0x030C0000
    // The main interpreter runs on a GIL of its own, the one its ceval points to.
    struct _gil_runtime_state* gil = interp->ceval.gil;
    if (gil != &interp->_gil) *failed = "the GIL: not the interpreter's own";
    return gil;
#else
    // The runtime's GIL, shared by every interpreter: the interpreter's runtime is the exported one.
    if (interp->runtime != &_PyRuntime) *failed = "the GIL: the interpreter's runtime is not the exported one";
    return &_PyRuntime.ceval.gil;
#endif
}

/// Whether `gil` is held by `state` as it is while the calling thread runs with it.
static int held_by(struct _gil_runtime_state* gil, PyThreadState* state) {
#if PY_VERSION_HEX >= 0x030D0000
    return _Py_atomic_load_int_relaxed(&gil->locked) == 1 && _Py_atomic_load_ptr_relaxed(&gil->last_holder) == state;
#else
    return _Py_atomic_load_relaxed(&gil->locked) == 1 &&
           (PyThreadState*)_Py_atomic_load_relaxed(&gil->last_holder) == state;
#endif
}

/// The main interpreter's collector state, or null with `*failed` set.
static struct _gc_runtime_state* find_gc(PyInterpreterState* interp, const char** failed) {
#if PY_VERSION_HEX >= 0x030D0000
    const _Py_DebugOffsets* table = (const _Py_DebugOffsets*)&_PyRuntime;
    struct _gc_runtime_state* gc = (struct _gc_runtime_state*)((char*)interp + table->interpreter_state.gc);
    if (gc != &interp->gc || table->gc.size != sizeof(struct _gc_runtime_state) ||
        table->gc.collecting != offsetof(struct _gc_runtime_state, collecting)) {
        *failed = "the collector's state: the interpreter's table and the headers disagree";
        return NULL;
    }
    return gc;
#else
    (void)failed;
    return &interp->gc;
#endif
}
#endif

const char* korvel_layout_find(KorvelLayout* layout) {
    memset(layout, 0, sizeof *layout);
#ifndef KORVEL_LAYOUT_KNOWN
    return "an interpreter whose internals are not known";
#else
    // The layouts are those of the release whose headers built korvel: a module kept from a build
    // for another release of the same version (an interpreter upgraded in place) reads nothing.
#if PY_VERSION_HEX >= 0x030B0000
    if (Py_Version != PY_VERSION_HEX) return "built for another release";
#else
    // Before 3.11 the release is told by its version text only ("3.10.13 (main, ...").
    const char* running = Py_GetVersion();
    if (strncmp(running, PY_VERSION, strlen(PY_VERSION)) != 0 || running[strlen(PY_VERSION)] != ' ')
        return "built for another release";
#endif
    PyThreadState* state = PyThreadState_Get();
    PyInterpreterState* interp = state->interp;
    if (interp != PyInterpreterState_Main()) return "not the main interpreter";
#if PY_VERSION_HEX >= 0x030D0000
    const _Py_DebugOffsets* table = (const _Py_DebugOffsets*)&_PyRuntime;
    if (offsetof(_PyRuntimeState, debug_offsets) != 0 ||
        memcmp(table->cookie, _Py_Debug_Cookie, sizeof table->cookie) != 0 || table->version != Py_Version ||
        table->free_threaded)
        return "the interpreter's table of offsets";
    if (table->runtime_state.size != sizeof(_PyRuntimeState) ||
        table->interpreter_state.size != sizeof(PyInterpreterState) ||
        table->thread_state.size != sizeof(PyThreadState) ||
        table->dict_object.ma_keys != offsetof(PyDictObject, ma_keys))
        return "the interpreter's table and the headers disagree";
#endif
    const char* failed = NULL;
    struct _gil_runtime_state* gil = find_gil(interp, &failed);
    if (failed) return failed;
    if (!held_by(gil, state)) return "the GIL: not held by the calling thread";
    if (!KORVEL_IS(gil->switch_number, unsigned long)) return "the GIL's switches: another type";
    layout->switch_number = &gil->switch_number;

    struct _gc_runtime_state* gc = find_gc(interp, &failed);
    if (failed) return failed;
#if NUM_GENERATIONS != KORVEL_GENERATIONS
    return "the collector's generations";
#else
    if (!KORVEL_IS(gc->generation_stats[0].collections, Py_ssize_t)) return "the finished collections: another type";
    for (int generation = 0; generation < KORVEL_GENERATIONS; ++generation)
        layout->collections[generation] = &gc->generation_stats[generation].collections;
#endif

#if PY_VERSION_HEX >= 0x030D0000
    layout->drop_bit = _PY_GIL_DROP_REQUEST_BIT;
    layout->work_bits = _PY_SIGNALS_PENDING_BIT | _PY_GC_SCHEDULED_BIT;
    layout->calls_bit = _PY_CALLS_TO_DO_BIT;
    layout->event_bits = _PY_EVAL_EVENTS_MASK;
#else
    // _Py_atomic_int: an int the eval loop reads relaxed.
    if (!KORVEL_IS(interp->ceval.eval_breaker._value, int) || !KORVEL_IS(interp->ceval.gil_drop_request._value, int) ||
        sizeof interp->ceval.eval_breaker != sizeof(int))
        return "the eval flags: another type";
    layout->eval_breaker = (const int*)&interp->ceval.eval_breaker._value;
    layout->drop_request = (const int*)&interp->ceval.gil_drop_request._value;
#endif

#ifdef KORVEL_LAYOUT_KEYS_KIND
    if (!KORVEL_IS(((PyDictKeysObject*)NULL)->dk_kind, uint8_t)) return "a dict's kind of keys: another type";
    layout->keys_kind_at = offsetof(PyDictKeysObject, dk_kind);
    layout->keys_general = DICT_KEYS_GENERAL;
#endif
    return NULL;
#endif
}

const char* korvel_layout_inline_values(PyObject* probe, KorvelLayout* layout) {
#ifndef KORVEL_LAYOUT_INLINE_VALUES
    (void)probe;
    (void)layout;
    return "no inline values on this interpreter";
#else
    if (!(Py_TYPE(probe)->tp_flags & Py_TPFLAGS_MANAGED_DICT)) return "the probe keeps no values inline";
#if PY_VERSION_HEX >= 0x030C0000
    PyDictOrValues* slot = _PyObject_DictOrValuesPointer(probe);
    if (!_PyDictOrValues_IsValues(*slot)) return "the probe has no inline values";
    layout->values_at = (char*)slot - (char*)probe;
    layout->values_array = (char*)_PyDictOrValues_GetValues(*slot)->values - slot->values;
    // _PyDictOrValues_IsValues: the low bit tags the values' address (the C++ reading of both
    // states is checked against the accessors at import).
    layout->values_tag = 1;
#else
    PyDictValues** values = _PyObject_ValuesPointer(probe);
    PyObject** dict = _PyObject_ManagedDictPointer(probe);
    if (!*values || *dict) return "the probe has no inline values";
    layout->values_at = (char*)values - (char*)probe;
    layout->dict_at = (char*)dict - (char*)probe;
    layout->values_array = offsetof(PyDictValues, values);
#endif
    return NULL;
#endif
}

void korvel_layout_values_of(PyObject* obj, PyObject*** values, PyObject** dict) {
    *values = NULL;
    *dict = NULL;
#ifdef KORVEL_LAYOUT_INLINE_VALUES
#if PY_VERSION_HEX >= 0x030C0000
    PyDictOrValues slot = *_PyObject_DictOrValuesPointer(obj);
    if (_PyDictOrValues_IsValues(slot)) *values = _PyDictOrValues_GetValues(slot)->values;
    else *dict = _PyDictOrValues_GetDict(slot);
#else
    PyDictValues* held = *_PyObject_ValuesPointer(obj);
    if (held) *values = held->values;
    *dict = *_PyObject_ManagedDictPointer(obj);
#endif
#else
    (void)obj;
#endif
}

int korvel_layout_managed_values(PyObject* obj, PyObject** dict) {
    *dict = NULL;
#if defined(KORVEL_LAYOUT_KNOWN) && PY_VERSION_HEX >= 0x030D0000
    if ((Py_TYPE(obj)->tp_flags & Py_TPFLAGS_INLINE_VALUES) && _PyObject_InlineValues(obj)->valid) return 1;
    *dict = (PyObject*)_PyObject_GetManagedDict(obj);
    return 0;
#else
    (void)obj;
    return -1;
#endif
}

int korvel_layout_on_main_thread(void) {
#ifdef KORVEL_LAYOUT_KNOWN
    return _Py_IsMainThread();
#else
    return 0;
#endif
}

int korvel_layout_shared_key_index(PyTypeObject* type, PyObject* name, int16_t* index, int16_t* seen) {
#ifndef KORVEL_LAYOUT_INLINE_VALUES
    (void)type, (void)name, (void)index, (void)seen;
    return 0;
#else
    PyDictKeysObject* keys = ((PyHeapTypeObject*)type)->ht_cached_keys;
    if (!keys || keys->dk_kind != DICT_KEYS_SPLIT) return 0;
    const Py_ssize_t count = keys->dk_nentries;
    // Shared keys stop growing at SHARED_KEYS_MAX_SIZE, which keeps an index within int16_t.
    if (count < 0 || count > SHARED_KEYS_MAX_SIZE) return 0;
    PyDictUnicodeEntry* entries = DK_UNICODE_ENTRIES(keys);
    // Keys are never removed from shared keys: those searched before still lack the name. Set
    // through a split dict, a key may be an equal str that is not the interned name.
    for (Py_ssize_t i = *seen < 0 ? 0 : *seen; i < count && *index < 0; ++i) {
        PyObject* key = entries[i].me_key;
        if (key == name || (key && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0))
            *index = (int16_t)i;
    }
    *seen = (int16_t)count;
    return 1;
#endif
}
