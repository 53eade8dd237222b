// cpp/runtime/src/layout.h — what the runtime reads of the interpreter's private structs, as
// layout.c finds it in the headers of the interpreter korvel is built against: addresses,
// distances and bits handed to the C++ (interpreter.h). Shared by C and C++; no number here is an
// offset into the interpreter.
#pragma once

#include <Python.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The generations whose finished collections the interpreter counts (its NUM_GENERATIONS, which
/// layout.c checks).
#define KORVEL_GENERATIONS 3

/// Where the runtime reads the interpreter's internals. Zero where nothing is read: on an
/// interpreter whose internals are not known, and wherever a check at import failed.
typedef struct KorvelLayout {
    /// Whether everything below was found and passed the checks at import (interpreter.cpp).
    int checked;
    /// The main interpreter's count of finished collections, per generation
    /// (gc.generation_stats[i].collections, what gc.get_stats() reports).
    const Py_ssize_t* collections[KORVEL_GENERATIONS];
    /// Its GIL's changes of holder (switch_number of struct _gil_runtime_state).
    const unsigned long* switch_number;
    /// Up to 3.12: the main interpreter's ceval.eval_breaker and ceval.gil_drop_request.
    const int* eval_breaker;
    const int* drop_request;
    /// From 3.13: bits of a thread state's eval_breaker (internal/pycore_ceval.h): a drop request;
    /// a signal or a scheduled collection; a pending call; every event, above which the
    /// instrumentation version is kept.
    uintptr_t drop_bit;
    uintptr_t work_bits;
    uintptr_t calls_bit;
    uintptr_t event_bits;
    /// 3.11, 3.12: where an object of a class with Py_TPFLAGS_MANAGED_DICT keeps its values and
    /// its dict, from its own address (layout_inline_values). 3.11: the PyDictValues* at
    /// `values_at`, the dict at `dict_at`. 3.12: one word at `values_at`, the values' address
    /// tagged by `values_tag`, or the dict.
    ptrdiff_t values_at;
    ptrdiff_t dict_at;
    /// From the values' pointer (3.11) or the tagged word (3.12) to the array of values.
    ptrdiff_t values_array;
    uintptr_t values_tag;
    /// Where a dict's keys object keeps its kind (a uint8_t), and the kind of keys that may be
    /// anything (DICT_KEYS_GENERAL): every other kind holds exact str keys only.
    ptrdiff_t keys_kind_at;
    uint8_t keys_general;
} KorvelLayout;

/// Finds where the main interpreter keeps the collections, the GIL's switches and the eval flags,
/// and where a dict keeps its keys' kind, and checks what can be checked without running Python
/// code: that the interpreter running is the release korvel was built for, that its GIL reached
/// two ways is the same one and is held by the calling thread, and from 3.13 that the
/// interpreter's own table of offsets (_Py_DebugOffsets) agrees. Null when found (`layout` filled,
/// `checked` still 0), else what failed. With the GIL, on the main interpreter.
const char* korvel_layout_find(KorvelLayout* layout);

/// 3.11, 3.12: fills the inline values' part of `layout` from `probe`, an object of a heap class
/// with Py_TPFLAGS_MANAGED_DICT that keeps its values inline and has no dict. Null when found,
/// else what failed.
const char* korvel_layout_inline_values(PyObject* probe, KorvelLayout* layout);

/// 3.11, 3.12: the inline values and the dict of `obj` (of a class with Py_TPFLAGS_MANAGED_DICT)
/// as the interpreter's own accessors give them, null where it has none; for the check of the
/// C++ reads.
void korvel_layout_values_of(PyObject* obj, PyObject*** values, PyObject** dict);

/// From 3.13: 1 when `obj` (of a class with Py_TPFLAGS_MANAGED_DICT) has valid inline values,
/// under the keys its class shares; else 0, with `dict` its dict or null, read without making
/// one. -1 before 3.13 and where the internals are not known.
int korvel_layout_managed_values(PyObject* obj, PyObject** dict);

/// Whether the calling thread is the main thread, where pending calls and signal handlers run.
int korvel_layout_on_main_thread(void);

/// 3.11, 3.12: finds `name` among the keys `type` shares with its objects (a heap class with
/// Py_TPFLAGS_MANAGED_DICT) and sets `index` to its position, the index of its value among the
/// inline values; `index` stays -1 while the keys lack it. `seen`: how many keys were searched
/// before (-1 at first); only those added since are searched. 0 when the keys are missing or
/// not split keys (then the caller reads generically), else 1.
int korvel_layout_shared_key_index(PyTypeObject* type, PyObject* name, int16_t* index, int16_t* seen);

#ifdef __cplusplus
}
#endif
