// cpp/runtime/src/collector.cpp — rt::UntrackedResults: the containers of a large result kept out
// of the interpreter's cycle collector while a pass builds them.
//
// A pass may wait in a callback that switches to another greenlet, which runs passes of its own on
// the same thread before the first resumes, or never resumes it. So each scope keeps its own
// containers, and the pass hands it to whoever keeps one out; a scope opened further down the
// same stack (a nested pass, reached through Python) finds the scope to join under the stack's
// identity (own_stack), which no other live stack shares. On one stack scopes open and close in
// order, so the stack's entry is simply the innermost collecting scope, and a closing scope puts
// back the one before it.
#include <cstdint>
#include <new>
#include <unordered_map>

#include "internal.h"

namespace korvel::rt {

namespace {

/// The scope collecting on one stack, and the thread state it opened in: a stack that ended
/// without closing its scopes (a greenlet freed after its thread ended, whose frames never
/// unwind) may leave its identity to a stack of another thread state, which must not join it.
struct StackScope {
    std::uint64_t state_id;
    UntrackedResults* scope;
};

/// The stacks with a scope open, across threads: identities are unique among live stacks, and
/// the table is used with the GIL held. Never freed: a daemon thread may still end a scope while
/// the process exits.
std::unordered_map<const void*, StackScope>& open_scopes() {
    static auto* const table = new std::unordered_map<const void*, StackScope>();
    return *table;
}

}  // namespace

const char* stack_identity_path() { return interpreter::stack_identity_path(); }

const void* current_stack() noexcept {
    ThreadRecord* r = this_thread();
    return r ? running_stack(*r) : nullptr;  // null: no room for the thread's record
}

UntrackedResults::UntrackedResults(Nesting nesting) noexcept : into_(this) {
    ThreadRecord* r = this_thread();
    if (!r) return;  // no room for the thread's record: collects alone
    try {
        PyThreadState* state = running_state(*r);
        const void* stack = own_stack(state);
        if (!stack) return;  // collects alone, and gives its containers back when it ends
        const std::uint64_t id = PyThreadState_GetID(state);
        auto [entry, added] = open_scopes().try_emplace(stack, StackScope{id, nullptr});
        StackScope& open = entry->second;
        UntrackedResults* outer = !added && open.state_id == id ? open.scope : nullptr;
        if (outer && nesting == join) {
            into_ = outer;
            return;
        }
        outer_ = outer;
        open = {id, this};
        stack_ = stack;
    } catch (std::bad_alloc&) {
        // No room to be found by nested scopes: this one collects alone.
    }
}

UntrackedResults::~UntrackedResults() {
    if (into_ != this) return;  // joined: its containers are the outer scope's
    // A daemon thread ended at exit unwinds without the GIL: it must not touch the interpreter.
    if (ended_at_exit()) [[unlikely]]
        return;
    if (stack_) {
        auto& table = open_scopes();
        const auto entry = table.find(stack_);
        if (entry != table.end() && entry->second.scope == this) {
            if (outer_)
                entry->second.scope = outer_;
            else
                table.erase(entry);
        }
    }
    std::vector<PyObject*> kept = std::move(kept_);
    // Tracked again before any is released: a release may free others and run their finalisers.
    for (PyObject* o : kept)
        if (!PyObject_GC_IsTracked(o)) PyObject_GC_Track(o);
    for (PyObject* o : kept) Py_DECREF(o);
}

void UntrackedResults::keep_out(py::handle container) {
    PyObject* o = container.ptr();
    if (!o || !(PyList_CheckExact(o) || PyDict_CheckExact(o)) || !PyObject_GC_IsTracked(o)) return;
    into_->kept_.push_back(o);  // may throw: nothing taken yet
    Py_INCREF(o);
    PyObject_GC_UnTrack(o);
}

}  // namespace korvel::rt
