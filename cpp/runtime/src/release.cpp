// cpp/runtime/src/release.cpp — deallocation of korvel objects that may own further korvel
// objects, bounded in depth on each stack (release_begin, release_end: internal.h).
//
// The nesting is counted per stack of the thread (ThreadRecord::releasing), as greenlet keeps the
// interpreter's own trashcan nesting per greenlet: a finaliser that switches away in the middle of
// a deallocation and never comes back keeps its count to itself. The deallocations that wait are
// the thread's, released by whichever stack's outermost deallocation ends next. On 3.9 and 3.10,
// where not every stack has an identity, the interpreter's trashcan counts instead (interpreter.h).
#include <new>

#include "internal.h"

namespace korvel::rt {

bool release_wait(ThreadRecord& r, PyObject* self) noexcept {
    try {
        r.to_release.push_back(self);
        return true;
    } catch (std::bad_alloc&) {
        return false;  // released now, a level deeper
    }
}

void release_waiting(const ReleaseLevel& level) {
    ThreadRecord& r = *level.record;
    if (r.releasing.of(level.stack) > 1) return r.releasing.leave(level.stack);
    // As _PyTrash_thread_destroy_chain (object.c): counted as one level while the waiting ones
    // are released, so those they defer in turn join this loop rather than start one of their own.
    // A finaliser among them may switch stacks: the loop reads the thread's list afresh each time.
    while (!r.to_release.empty()) {
        PyObject* next = r.to_release.back();
        r.to_release.pop_back();
        Py_TYPE(next)->tp_dealloc(next);
    }
    r.releasing.leave(level.stack);
}

}  // namespace korvel::rt
