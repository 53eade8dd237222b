// cpp/runtime/src/interpreter.h — the one place of the runtime that knows how interpreter versions
// differ: the private functions and type fields the attribute cache relies on, and the errors,
// traceback entries and recursion guard whose public calls changed between versions. Every use of
// the interpreter's private API is here or in interpreter.cpp, behind a version check.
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

/// `obj.<name>` by the generic lookup after the instance dict was searched and lacked the name:
/// the type's attribute, a non-data descriptor's result, or AttributeError, without looking in
/// the instance again. A new reference, or null with an error set.
PyObject* generic_getattr_past_dict(PyObject* obj, PyObject* name);

/// Enters the interpreter's recursion guard for one level of korvel code (a call, an
/// rt::RecursionGuard), as a built-in function enters it: false with RecursionError
/// "maximum recursion depth exceeded<where>" past the limit. `depth` counts the thread's levels.
/// From 3.12 the guard counts C levels against a limit of the interpreter's own, 10000 in 3.13,
/// which is more of korvel's levels than the C stack holds: they also count against
/// sys.getrecursionlimit(), as every level did before.
inline bool enter_recursion(int& depth, const char* where) {
#if PY_VERSION_HEX >= 0x030C0000
    if (depth >= Py_GetRecursionLimit()) [[unlikely]] {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        return false;
    }
#endif
    if (Py_EnterRecursiveCall(where)) return false;
    ++depth;
    return true;
}

/// Leaves a level entered with enter_recursion.
inline void leave_recursion(int& depth) {
    --depth;
    Py_LeaveRecursiveCall();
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
