// cpp/runtime/src/release.cpp — deallocation of korvel objects that may own further korvel
// objects, bounded in depth on each stack (release_begin, release_end).
//
// The nesting is counted per stack of the thread (the running greenlet's context), as greenlet
// keeps the interpreter's own trashcan nesting per greenlet: a finaliser that switches away in the
// middle of a deallocation and never comes back keeps its count to itself. The deallocations that
// wait are the thread's, released by whichever stack's outermost deallocation ends next.
#include <new>

#include "internal.h"

namespace korvel::rt {

namespace {

/// The level of a deallocation that found no room to be counted.
char uncounted_tag;
PyObject* const uncounted = reinterpret_cast<PyObject*>(&uncounted_tag);

std::pair<PyObject*, int>* releasing_on(ThreadRecord& r, PyObject* stack) {
    for (auto& entry : r.releasing)
        if (entry.first == stack) return &entry;
    return nullptr;
}

/// Lowers the count of `stack`; its entry goes when none is left. A context released here may
/// run finalisers.
void release_leave(ThreadRecord& r, PyObject* stack) {
    for (auto it = r.releasing.begin(); it != r.releasing.end(); ++it) {
        if (it->first != stack) continue;
        if (--it->second > 0) return;
        r.releasing.erase(it);
        Py_XDECREF(stack);
        return;
    }
}

}  // namespace

bool release_begin(PyObject* self, PyObject*& level) noexcept {
    ThreadRecord& r = this_thread();
    PyObject* stack = running_context();
    auto* entry = releasing_on(r, stack);
    try {
        if (entry && entry->second >= release_depth) {
            r.to_release.push_back(self);
            return false;
        }
        if (!entry) {
            r.releasing.emplace_back(stack, 0);
            Py_XINCREF(stack);
            entry = &r.releasing.back();
        }
    } catch (std::bad_alloc&) {
        // No room to wait, or to count: released now, a level deeper.
        if (!entry) {
            level = uncounted;
            return true;
        }
    }
    ++entry->second;
    level = stack;
    return true;
}

void release_end(PyObject* level) {
    if (level == uncounted) return;
    ThreadRecord& r = this_thread();
    auto* entry = releasing_on(r, level);
    if (!entry) return;
    if (entry->second > 1 || r.to_release.empty()) return release_leave(r, level);
    // As _PyTrash_thread_destroy_chain (object.c): counted as one level while the waiting ones
    // are released, so those they defer in turn join this loop rather than start one of their own.
    // A finaliser among them may switch stacks: the loop reads the thread's list afresh each time.
    while (!r.to_release.empty()) {
        PyObject* next = r.to_release.back();
        r.to_release.pop_back();
        Py_TYPE(next)->tp_dealloc(next);
    }
    release_leave(r, level);
}

}  // namespace korvel::rt
