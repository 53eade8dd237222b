// cpp/runtime/src/levels.cpp — the thread state a level of korvel code counts in, kept in the
// thread's record (ThreadRecord::state) so that a call finds it with the record it reads anyway.
//
// A thread keeps one state while it lives, as a rule (greenlet swaps the fields inside it, not the
// state), but not always: a thread the interpreter did not start gets a new state each time it
// enters Python through PyGILState_Ensure (a C library's callback thread), and code may swap
// states on a thread. So the record keeps a state only while the interpreter has not cleared it:
// a marker in the state's dict forgets it when PyThreadState_Clear drops the dict, which it does
// before any state is freed; a state the interpreter has begun to clear is not kept, as its dict
// may already be gone. A kept state that is no longer attached is looked up again. On 3.11 the
// lookup is cheap and nothing is kept.
#include "internal.h"

namespace korvel::rt {

#if defined(KORVEL_RT_KEEPS_STATE) && PY_VERSION_HEX >= 0x030C0000
namespace {

constexpr const char* state_marker_name = "korvel.runtime.level_state";

/// The marker's destructor: the state is being cleared, soon freed; the record that keeps it (the
/// capsule's pointer) forgets it, unless it has moved on to another state since.
void forget_level_state(PyObject* marker) {
    auto* record = static_cast<ThreadRecord*>(PyCapsule_GetPointer(marker, state_marker_name));
    if (record && record->state == PyCapsule_GetContext(marker)) record->state = nullptr;
}

/// Keeps `state`, the calling thread's attached one, in `record` once its dict holds a marker
/// that forgets it; nothing on failure (the next level tries again).
void keep_level_state(ThreadRecord& record, PyThreadState* state) {
    // A level may be entered with an exception set (a guard in a handler): none is replaced here.
    if (interpreter::is_clearing(state) || PyErr_Occurred()) return;
    PyObject* dict = PyThreadState_GetDict();  // borrowed; null without an exception set
    PyObject* marker = dict ? PyCapsule_New(&record, state_marker_name, entry<forget_level_state>) : nullptr;
    if (marker && PyCapsule_SetContext(marker, state) == 0 &&
        PyDict_SetItemString(dict, state_marker_name, marker) == 0)
        record.state = state;  // after the store, which may release an earlier marker of this state
    Py_XDECREF(marker);
    PyErr_Clear();
}

}  // namespace

PyThreadState* level_state(ThreadRecord& r) {
    PyThreadState* state = interpreter::attached_state();
    if (state && state != r.state) keep_level_state(r, state);
    return state;
}
#else
PyThreadState* level_state(ThreadRecord&) {
#ifdef KORVEL_RT_KEEPS_STATE
    return interpreter::attached_state();
#else
    return nullptr;
#endif
}
#endif

}  // namespace korvel::rt
