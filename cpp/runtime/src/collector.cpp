// cpp/runtime/src/collector.cpp — rt::UntrackedResults: the containers of a large result kept out
// of the interpreter's cycle collector while a pass builds them.
//
// A pass may wait in a callback that switches to another greenlet, which runs passes of its own on
// the same thread before the first resumes, or never resumes it. So the scope that collects is
// found per stack (the running greenlet's context), and its list lives on the heap: whatever order
// the stacks end their scopes in, each pass's containers go back when its own scope ends, and a
// record left behind by another stack is never written after its scope closed.
#include <algorithm>
#include <memory>

#include "internal.h"

namespace korvel::rt {

namespace detail {

/// The containers one collecting scope took out. Shared by the scope, the stack's entry while it
/// is the one collecting, and a separate scope opened inside that restores it afterwards.
struct Collecting {
    std::vector<PyObject*> kept;  ///< owned references, tracked again when the scope closes
    int refs = 1;
    bool closed = false;
};

}  // namespace detail

namespace {

using detail::Collecting;

void collecting_release(Collecting* c) {
    if (c && --c->refs == 0) delete c;
}

/// The record collecting on one stack of this thread.
struct StackScope {
    PyObject* stack;   ///< owned: its context (or null, shared by the stacks that have none)
    Collecting* open;  ///< owned reference, or null
};

/// The stacks of this thread that have a scope open. Short: one entry per greenlet inside a pass.
thread_local std::vector<StackScope> open_scopes;

StackScope* scope_of(PyObject* stack) {
    for (StackScope& s : open_scopes)
        if (s.stack == stack) return &s;
    return nullptr;
}

/// The record collecting on the running stack, or null.
Collecting* collecting_here() {
    StackScope* s = scope_of(interpreter::current_context());
    return s && s->open && !s->open->closed ? s->open : nullptr;
}

}  // namespace

const char* stack_identity_path() { return interpreter::stack_identity_path(); }

py::handle current_stack() noexcept {
    PyObject* stack = running_context();
    return stack ? stack : Py_None;
}

UntrackedResults::UntrackedResults(Nesting nesting) noexcept {
    if (nesting == join && collecting_here()) return;
    PyObject* stack = running_context();
    try {
        auto record = std::make_unique<Collecting>();
        StackScope* s = scope_of(stack);
        if (!s) {
            open_scopes.push_back({stack, nullptr});
            Py_XINCREF(stack);
            s = &open_scopes.back();
        }
        own_ = record.release();
        outer_ = s->open;  // the entry's reference passes to this scope, to be given back
        s->open = own_;
        ++own_->refs;
        stack_ = stack;
    } catch (std::bad_alloc&) {
        // No room to keep a record: the pass runs with its containers tracked.
    }
}

UntrackedResults::~UntrackedResults() {
    if (!own_) return;
    // A daemon thread ended at exit unwinds without the GIL: it must not touch the interpreter.
    Shutdown* s = shutdown_state;
    if (s && s->exiting.load(std::memory_order_relaxed)) [[unlikely]] {
        auto* me = static_cast<ThreadRecord*>(pthread_getspecific(s->key));
        if (me != s->exiting_thread) return;
    }
    own_->closed = true;
    PyObject* stack_to_drop = nullptr;
    auto at =
        std::find_if(open_scopes.begin(), open_scopes.end(), [&](const StackScope& e) { return e.stack == stack_; });
    if (at != open_scopes.end() && at->open == own_) {
        // Another stack sharing this context may have opened a scope over this one since: then
        // its record stays, and the outer one is left to it.
        at->open = outer_;
        outer_ = nullptr;
        collecting_release(own_);
        if (!at->open || at->open->closed) {
            collecting_release(at->open);
            stack_to_drop = at->stack;
            open_scopes.erase(at);
        }
    }
    collecting_release(outer_);
    std::vector<PyObject*> kept = std::move(own_->kept);
    collecting_release(own_);
    // Tracked again before any is released: a release may free others and run their finalisers.
    for (PyObject* o : kept)
        if (!PyObject_GC_IsTracked(o)) PyObject_GC_Track(o);
    for (PyObject* o : kept) Py_DECREF(o);
    Py_XDECREF(stack_to_drop);
}

void UntrackedResults::keep_out(py::handle container) {
    PyObject* o = container.ptr();
    if (!o || !(PyList_CheckExact(o) || PyDict_CheckExact(o)) || !PyObject_GC_IsTracked(o)) return;
    Collecting* c = collecting_here();
    if (!c) return;
    c->kept.push_back(o);  // may throw: nothing taken yet
    Py_INCREF(o);
    PyObject_GC_UnTrack(o);
}

PyObject* running_context() noexcept {
    if (PyObject* context = interpreter::current_context()) return context;
    if (!interpreter::known) return nullptr;
    // A greenlet starts without a context: asking for a copy makes its own on the way.
    PyObject* error = interpreter::take_error();
    PyObject* copy = PyContext_CopyCurrent();
    Py_XDECREF(copy);
    if (!copy) PyErr_Clear();
    interpreter::restore_error(error);
    return interpreter::current_context();
}

}  // namespace korvel::rt
