// cpp/runtime/src/release.cpp — deallocation of korvel objects that may own further korvel
// objects, bounded in depth on each thread (release_begin, release_end).
#include <new>

#include "internal.h"

namespace korvel::rt {

bool release_begin(PyObject* self) noexcept {
    ThreadRecord& r = this_thread();
    if (r.releasing >= release_depth) {
        try {
            r.to_release.push_back(self);
            return false;
        } catch (std::bad_alloc&) {
            // No room to wait: released now, a level deeper.
        }
    }
    ++r.releasing;
    return true;
}

void release_end() {
    ThreadRecord& r = this_thread();
    if (--r.releasing > 0 || r.to_release.empty()) return;
    // As _PyTrash_thread_destroy_chain (object.c): counted as one level while the waiting ones
    // are released, so those they defer in turn join this loop rather than start one of their own.
    ++r.releasing;
    while (!r.to_release.empty()) {
        PyObject* next = r.to_release.back();
        r.to_release.pop_back();
        Py_TYPE(next)->tp_dealloc(next);
    }
    --r.releasing;
}

}  // namespace korvel::rt
