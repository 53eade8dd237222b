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
// A nested pass joins only the scope that the pass's code handed to the korvel function it calls
// (call_method, call): the handed scope names the stack's depth the function's body runs at and
// the innermost Python frame, which korvel code leaves as it is. Whatever runs at that depth under
// that frame while the call lasts is that body: the function is called directly, binds its
// arguments without making a container (nothing there can set off a collection), and the
// defaults it may read are held until the hand-off ends (a callback that rebinds them frees
// nothing before then). Everything the body calls runs deeper; a pass that other code (Python
// code, C code such as functools.partial, a finaliser, korvel code that is not a pass's) runs
// collects alone, and its containers are tracked again before its result reaches that code.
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

const char* nesting_path() { return interpreter::reads_running_frame ? "hand-off" : "none"; }

UntrackedResults::UntrackedResults() noexcept : into_(this) {
    try {
        ThreadRecord* r = this_thread();
        if (!r) return;  // no room for the thread's record: collects alone
        PyThreadState* state = running_state(*r);
        const StackId id = stack_of(*r, state);
        if (!id.stack) return;  // collects alone, and gives its containers back when it ends
        OpenScopes& scopes = open_scopes();
        scopes.sweep();
        auto [entry, added] = scopes.table.try_emplace(id.stack, StackScope{id, nullptr});
        StackScope& open = entry->second;
        UntrackedResults* outer = !added && open.stack == id ? open.scope : nullptr;
        if (outer && outer->handed_.depth != 0 &&
            outer->handed_ == Handoff{interpreter::running_depth(state), interpreter::running_frame(state)}) {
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

/// A scope handed to the body of a korvel function while the call lasts (see the top of the file).
class UntrackedResults::Handing {
public:
    Handing(UntrackedResults& scope, const Function* f) noexcept
        : scope_(scope),
          before_(scope.handed_),
          defaults_(Py_XNewRef(f->defaults)),
          kwdefaults_(Py_XNewRef(f->kwdefaults)) {
        ThreadRecord* r = this_thread();
        PyThreadState* state = r ? running_state(*r) : nullptr;
        scope.handed_ =
            state ? Handoff{interpreter::running_depth(state) + 1, interpreter::running_frame(state)} : Handoff{};
    }
    ~Handing() {
        scope_.handed_ = before_;
        // A daemon thread ended at exit unwinds without the GIL: it must not touch the interpreter.
        if (ended_at_exit()) [[unlikely]]
            return;
        Py_XDECREF(defaults_);  // after the hand-off: a finaliser they run is not the body
        Py_XDECREF(kwdefaults_);
    }
    Handing(const Handing&) = delete;
    Handing& operator=(const Handing&) = delete;

private:
    UntrackedResults& scope_;
    Handoff before_;
    PyObject* defaults_;
    PyObject* kwdefaults_;
};

namespace {
/// The korvel function of this module that calling `callable` runs directly (itself, or the
/// function of a bound method), or null.
const Function* korvel_function(PyObject* callable) noexcept {
    if (PyMethod_Check(callable)) callable = PyMethod_GET_FUNCTION(callable);
    return Py_IS_TYPE(callable, &function_type) ? reinterpret_cast<const Function*>(callable) : nullptr;
}
}  // namespace

py::object UntrackedResults::hand_over(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                                       PyObject* kwnames) {
    const Function* f = interpreter::reads_running_frame && into_->stack_ ? korvel_function(callable) : nullptr;
    if (!f || (f->flags & (has_varargs | has_varkw)))
        return detail::call_result(PyObject_Vectorcall(callable, args, nargsf, kwnames));
    PyObject* result;
    {
        Handing handing(*into_, f);
        result = PyObject_Vectorcall(callable, args, nargsf, kwnames);
    }
    return detail::call_result(result);
}

py::object UntrackedResults::call_vector(py::handle f, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    if (!f) detail::empty_callee();
    return hand_over(f.ptr(), args, nargsf, kwnames);
}

py::object UntrackedResults::call_method_vector(py::handle name, PyObject* const* args, std::size_t nargsf,
                                                PyObject* kwnames, std::size_t shown) {
    if (!args[0] || !name) detail::empty_callee();
    PyObject* found = nullptr;
    const bool unbound = interpreter::find_method(args[0], name.ptr(), found);
    if (!found) throw py::error_already_set();
    const py::object method = py::reinterpret_steal<py::object>(found);
    if (shown != no_mark && !korvel_function(found)) give_back(shown);
    // As PyObject_VectorcallMethod: a plain function gets the object as its first argument.
    if (unbound) return hand_over(found, args, nargsf & ~PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    return hand_over(found, args + 1, nargsf - 1, kwnames);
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
