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
// A nested pass joins only the scope that the pass's code handed to the method it calls
// (call_method), and only when that is korvel's own method of the name called, the function a
// class declared under it: a korvel function of another name or class set in its place keeps to
// no pass's contract (it may show its arguments to Python code). The hand-off is open only while
// the body runs, inside its level: the arguments are bound before it opens, and what the binder
// holds for them (a keyword-only default that a callback has replaced meanwhile) is let go after
// it closes, so a finaliser that runs then is not the body. The handed scope names the stack's
// depth the body runs at and the innermost Python frame, which korvel code leaves as it is:
// whatever opens a scope at that depth under that frame while the hand-off is open is that body.
// Everything the body calls runs deeper; a pass that other code (Python code, C code such as
// functools.partial, a finaliser, korvel code that is not a pass's) runs collects alone, and its
// containers are tracked again before its result reaches that code.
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
    static constinit Once<OpenScopes*> scopes;
    return *scopes.get([] { return new OpenScopes(); });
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
    ThreadRecord* r = meet_thread();
    if (!r) return {};  // no room for the thread's record
    if constexpr (interpreter::stacks_by_first_frame) {
        // 3.9, 3.10: levels keep no thread state, and a stack is told by its first frame, read from
        // the attached state. One that runs no Python frame has no identity: each call names one
        // that no other call shares (odd, so no frame's address), so that greenlets whose `run` is C
        // code are never taken for one stack; a caller keeps the identity it was given to find its
        // state again.
        StackId id = stack_of(*r, interpreter::attached_state());
        static constinit std::uintptr_t unnamed = 1;
        if (!id.stack) id.stack = reinterpret_cast<const void*>(unnamed += 2);
        return id;
    }
    return stack_of(*r, running_state(*r));
}

bool stack_ended(const StackId& id) noexcept {
    const auto* r = static_cast<const ThreadRecord*>(id.thread);  // records are never freed
    return r && r->generation.load(std::memory_order_relaxed) != id.generation;
}

const char* nesting_path() { return interpreter::reads_running_frame ? "hand-off" : "none"; }

UntrackedResults::UntrackedResults() noexcept : into_(this) {
    try {
        ThreadRecord* r = meet_thread();
        if (!r) return;  // no room for the thread's record: collects alone
        PyThreadState* state = scope_state(*r);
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

/// A scope handed to the body of a korvel function while the body runs (see the top of the file).
class UntrackedResults::Handing final : public AroundBody {
public:
    explicit Handing(UntrackedResults& scope) noexcept : scope_(scope), before_(scope.handed_) {}
    void open() noexcept override {
        ThreadRecord* r = meet_thread();
        PyThreadState* state = r ? scope_state(*r) : nullptr;
        scope_.handed_ =
            state ? Handoff{interpreter::running_depth(state), interpreter::running_frame(state)} : Handoff{};
    }
    void close() noexcept override { scope_.handed_ = before_; }

private:
    UntrackedResults& scope_;
    Handoff before_;
};

namespace {
/// The function that `found`, the method `name` of `obj` as interpreter::find_method gave it
/// (`unbound` its answer), runs when it is korvel's own method of that name: a function of this
/// module that a class declared under `name`, bound to an instance of that class or of a subclass
/// (to the class itself for a classmethod). Null for anything else: a function declared under
/// another name or by an unrelated class and set as this method, a plain function that is not
/// bound (an instance attribute, a staticmethod), another module's function, a cleared one.
Function* own_method(PyObject* found, bool unbound, PyObject* obj, PyObject* name) noexcept {
    PyObject* subject = obj;
    if (!unbound) {
        if (!PyMethod_Check(found)) return nullptr;
        subject = PyMethod_GET_SELF(found);
        found = PyMethod_GET_FUNCTION(found);
    }
    if (!Py_IS_TYPE(found, &function_type)) return nullptr;
    auto* f = reinterpret_cast<Function*>(found);
    // The name it was declared under: its code object's, which nothing rebinds (__name__ may be).
    PyObject* declared = reinterpret_cast<PyCodeObject*>(f->code)->co_name;
    if (!f->owner || !PyType_Check(f->owner) ||
        (declared != name && (!PyUnicode_Check(name) || PyUnicode_Compare(declared, name) != 0)))
        return nullptr;
    PyTypeObject* cls = PyType_Check(subject) ? reinterpret_cast<PyTypeObject*>(subject) : Py_TYPE(subject);
    return PyType_IsSubtype(cls, reinterpret_cast<PyTypeObject*>(f->owner)) ? f : nullptr;
}
}  // namespace

py::object UntrackedResults::call_method_vector(py::handle name, PyObject* const* args, std::size_t nargsf,
                                                PyObject* kwnames, std::size_t shown) {
    if (!args[0] || !name) detail::empty_callee();
    PyObject* found = nullptr;
    const bool unbound = interpreter::find_method(args[0], name.ptr(), found);
    if (!found) throw py::error_already_set();
    const py::object method = py::reinterpret_steal<py::object>(found);
    Function* f = own_method(found, unbound, args[0], name.ptr());
    if (shown != no_mark && !f) give_back(shown);
    if (!unbound) {
        // As PyObject_VectorcallMethod: the method found gets the arguments after the object.
        ++args;
        --nargsf;
    } else {
        nargsf &= ~PY_VECTORCALL_ARGUMENTS_OFFSET;
    }
    if (!f || !interpreter::reads_running_frame || !into_->stack_ || (f->flags & (has_varargs | has_varkw)))
        return detail::call_result(PyObject_Vectorcall(found, args, nargsf, kwnames));
    Handing handing(*into_);
    if (unbound) return detail::call_result(call_function(f, args, nargsf, kwnames, handing));
    // A bound method, called as method_vectorcall (classobject.c) calls it: its object first, in
    // the slot before the arguments where the caller lent it.
    const std::size_t nargs = PyVectorcall_NARGS(nargsf);
    const std::size_t total = nargs + (kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0);
    const bool in_place = nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET;
    std::vector<PyObject*> copy;
    if (!in_place) {
        copy.resize(total + 1);  // may throw: nothing called yet
        std::copy(args, args + total, copy.begin() + 1);
    }
    PyObject** with_self = in_place ? const_cast<PyObject**>(args) - 1 : copy.data();
    PyObject* const lent = with_self[0];
    with_self[0] = PyMethod_GET_SELF(found);
    PyObject* result = call_function(f, with_self, nargs + 1, kwnames, handing);
    with_self[0] = lent;
    return detail::call_result(result);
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

void UntrackedResults::give_back_checking() {
    if (into_ != this) return;
    // Tracked again before any is released, as release() does. No code of the pass runs meanwhile:
    // nothing joins the scope, and `kept_` stays as it is.
    for (std::size_t k = 0; k < kept_.size(); ++k) {
        if (!PyObject_GC_IsTracked(kept_[k])) PyObject_GC_Track(kept_[k]);
        if ((k & 255) == 255) check_signals();
    }
    std::size_t released = 0;
    try {
        while (released < kept_.size()) {
            Py_DECREF(kept_[released++]);
            if ((released & 255) == 0) check_signals();
        }
    } catch (...) {
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(released));
        throw;
    }
    kept_.clear();
}

void UntrackedResults::keep_out(py::handle container) {
    PyObject* o = container.ptr();
    if (!o || !(PyList_CheckExact(o) || PyDict_CheckExact(o)) || !PyObject_GC_IsTracked(o)) return;
    into_->kept_.push_back(o);  // may throw: nothing taken yet
    Py_INCREF(o);
    PyObject_GC_UnTrack(o);
}

}  // namespace korvel::rt
