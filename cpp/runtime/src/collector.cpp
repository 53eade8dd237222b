// cpp/runtime/src/collector.cpp — rt::UntrackedResults: the containers of a large result kept out
// of the interpreter's cycle collector while a pass builds them.
//
// A pass may wait in a callback that switches to another greenlet, which runs passes of its own on
// the same thread before the first resumes, or never resumes it. So each scope keeps its own
// containers, and the pass hands it to whoever keeps one out; a scope opened further down the
// same stack finds the scope to join under the stack's identity (StackId), which no other stack
// shares. On one stack scopes open and close in order, so the stack's entry is simply the
// innermost collecting scope, and a closing scope puts back the one before it.
//
// A nested pass joins only when korvel code called it with no Python frame between: the stack's
// innermost Python frame is then the one the collecting scope opened under. Python code between
// them (a callback, an override) receives the nested pass's result, so that pass collects alone
// and its containers are tracked again before the result reaches that code.
#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_map>

#include "internal.h"

namespace korvel::rt {

namespace {

/// The scope collecting on one stack, and the stack's identity: a stack that ended without closing
/// its scopes (a greenlet freed after its thread ended, whose frames never unwind) leaves its
/// entry under a chunk that a later stack may reuse, which must not join it.
struct StackScope {
    StackId stack;
    UntrackedResults* scope;
};

/// The stacks with a scope open, across threads, under their first chunk (StackId::stack), used
/// with the GIL held. Never freed: a daemon thread may still end a scope while the process exits.
struct OpenScopes {
    std::unordered_map<const void*, StackScope> table;
    /// The size at which the entries of ended stacks are next looked for.
    std::size_t sweep_at = 64;

    /// Drops the entries of stacks that ended without closing their scopes, once the table has
    /// doubled since the last look: in constant time per scope opened.
    void sweep() {
        if (table.size() < sweep_at) return;
        std::erase_if(table, [](const auto& entry) { return stack_ended(entry.second.stack); });
        sweep_at = std::max<std::size_t>(64, 2 * table.size());
    }
};

OpenScopes& open_scopes() {
    static auto* const scopes = new OpenScopes();
    return *scopes;
}

}  // namespace

const char* stack_identity_path() { return interpreter::stack_identity_path(); }

namespace {
/// The identity of the stack that `state`, the attached state of the thread whose record is `r`,
/// runs now.
StackId stack_of(ThreadRecord& r, PyThreadState* state) noexcept {
    return {own_stack(state), &r, r.generation.load(std::memory_order_relaxed)};
}
}  // namespace

StackId current_stack() noexcept {
    ThreadRecord* r = this_thread();
    if (!r) return {};  // no room for the thread's record
    return stack_of(*r, running_state(*r));
}

bool stack_ended(const StackId& id) noexcept {
    const auto* r = static_cast<const ThreadRecord*>(id.thread);  // records are never freed
    return r && r->generation.load(std::memory_order_relaxed) != id.generation;
}

const char* nesting_path() { return interpreter::reads_running_frame ? "innermost frame" : "none"; }

UntrackedResults::UntrackedResults(Nesting nesting) noexcept : into_(this) {
    try {
        ThreadRecord* r = this_thread();
        if (!r) return;  // no room for the thread's record: collects alone
        PyThreadState* state = running_state(*r);
        const StackId id = stack_of(*r, state);
        if (!id.stack) return;  // collects alone, and gives its containers back when it ends
        frame_ = interpreter::running_frame(state);
        OpenScopes& scopes = open_scopes();
        scopes.sweep();
        auto [entry, added] = scopes.table.try_emplace(id.stack, StackScope{id, nullptr});
        StackScope& open = entry->second;
        UntrackedResults* outer = !added && open.stack == id ? open.scope : nullptr;
        if (outer && nesting == join && interpreter::reads_running_frame && outer->frame_ == frame_) {
            into_ = outer;
            return;
        }
        outer_ = outer;
        open = {id, this};
        stack_ = id.stack;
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
        auto& table = open_scopes().table;
        const auto entry = table.find(stack_);
        if (entry != table.end() && entry->second.scope == this) {
            if (outer_)
                entry->second.scope = outer_;
            else
                table.erase(entry);
        }
    }
    release(std::move(kept_));
}

void UntrackedResults::release(std::vector<PyObject*> kept) {
    // Tracked again before any is released: a release may free others and run their finalisers.
    for (PyObject* o : kept)
        if (!PyObject_GC_IsTracked(o)) PyObject_GC_Track(o);
    for (PyObject* o : kept) Py_DECREF(o);
}

void UntrackedResults::give_back(std::size_t mark) {
    std::vector<PyObject*>& kept = into_->kept_;
    if (mark >= kept.size()) return;
    // Taken off first: a finaliser that runs during the release may keep out more.
    std::vector<PyObject*> tail(kept.begin() + static_cast<std::ptrdiff_t>(mark), kept.end());
    kept.resize(mark);
    release(std::move(tail));
}

void UntrackedResults::keep_out(py::handle container) {
    PyObject* o = container.ptr();
    if (!o || !(PyList_CheckExact(o) || PyDict_CheckExact(o)) || !PyObject_GC_IsTracked(o)) return;
    into_->kept_.push_back(o);  // may throw: nothing taken yet
    Py_INCREF(o);
    PyObject_GC_UnTrack(o);
}

}  // namespace korvel::rt
