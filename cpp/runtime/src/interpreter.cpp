// cpp/runtime/src/interpreter.cpp — what differs between interpreter versions (see interpreter.h):
// the private functions the attribute cache calls on the versions checked, and errors and
// traceback entries made through public API.
#include "interpreter.h"

#include <frameobject.h>

#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000
// Moved to internal/pycore_object.h in 3.13, still exported.
extern "C" int _PyObject_GetMethod(PyObject* obj, PyObject* name, PyObject** method);
#endif

namespace korvel::rt::interpreter {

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

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000
namespace {

/// The fixed part of a dict's keys, struct _dictkeysobject of internal/pycore_dict.h (the same in
/// 3.11 and 3.12). The hash table follows (dk_indices, 1 << dk_log2_index_bytes bytes), then the
/// entries.
struct KeysHead {
    Py_ssize_t dk_refcnt;
    std::uint8_t dk_log2_size;
    std::uint8_t dk_log2_index_bytes;
    std::uint8_t dk_kind;
    std::uint32_t dk_version;
    Py_ssize_t dk_usable;
    Py_ssize_t dk_nentries;
};

/// An entry of keys that are all exact str (PyDictUnicodeEntry).
struct StrEntry {
    PyObject* me_key;
    PyObject* me_value;
};

constexpr std::uint8_t dict_keys_split = 2;      // DICT_KEYS_SPLIT: the kind of a class's shared keys
constexpr Py_ssize_t shared_keys_max_size = 30;  // SHARED_KEYS_MAX_SIZE

}  // namespace
#endif

bool shared_key_index(PyTypeObject* type, PyObject* name, std::int16_t& index, std::int16_t& seen) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000
    if (!keeps_values_inline(type) || !PyUnicode_CheckExact(name)) return false;
    const auto* keys = reinterpret_cast<const KeysHead*>(reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
    if (!keys || keys->dk_kind != dict_keys_split || keys->dk_log2_index_bytes >= 16) return false;
    const Py_ssize_t count = keys->dk_nentries;
    if (count < 0 || count > shared_keys_max_size) return false;
    const auto* entries = reinterpret_cast<const StrEntry*>(reinterpret_cast<const char*>(keys) + sizeof(KeysHead) +
                                                            (std::size_t{1} << keys->dk_log2_index_bytes));
    // Keys are never removed from shared keys: those searched before still lack the name. Set
    // through a split dict, a key may be an equal str that is not the interned name.
    for (Py_ssize_t i = seen < 0 ? 0 : seen; i < count && index < 0; ++i) {
        PyObject* key = entries[i].me_key;
        if (key == name || (key && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0))
            index = static_cast<std::int16_t>(i);
    }
    seen = static_cast<std::int16_t>(count);
    return true;
#else
    (void)type, (void)name, (void)index, (void)seen;
    return false;
#endif
}

PyObject* generic_getattr_past_dict(PyObject* obj, PyObject* name) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000
    // The generic lookup reads the dict it is given in place of the instance's own: an empty one.
    static PyObject* const no_instance = PyDict_New();  // never filled
    if (no_instance) return _PyObject_GenericGetAttrWithDict(obj, name, no_instance, 0);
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

std::int64_t switch_interval_ns() {
#if PY_VERSION_HEX < 0x030D0000
    return static_cast<std::int64_t>(_PyEval_GetSwitchInterval()) * 1000;
#else
    constexpr std::int64_t fallback_ns = 5'000'000;
    // Held for the life of the process, as the interned names are: a rebinding of the name later
    // would otherwise run its code at every offer of the GIL.
    static PyObject* getter = [] {
        PyObject* found = PySys_GetObject("getswitchinterval");  // borrowed; no error set
        return found && PyCFunction_Check(found) ? Py_NewRef(found) : nullptr;
    }();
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
