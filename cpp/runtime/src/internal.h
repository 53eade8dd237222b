// cpp/runtime/src/internal.h — private records of the runtime: the function object and the
// generator object. Modules never include this file.
#pragma once

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interpreter.h"
#include "korvel/rt.h"

namespace korvel::rt {

/// A body that is a plain function.
using BodyFn = py::object (*)(const Args&);

/// Function flags, one word (see func_vectorcall for how they choose the call path).
enum FuncFlags : std::uint32_t {
    has_varargs = 1u << 0,
    has_varkw = 1u << 1,
    /// Positional parameters only, no defaults needed when called with exactly argcount values.
    simple_positional = 1u << 2,
};

/// One attribute name a body reads on `self` (Args::attr), remembered for one type version.
struct AttrSlot {
    PyObject* name;         ///< owned exact str, or null when the slot is unused
    std::uint32_t version;  ///< tp_version_tag of the type the entry holds for
    bool instance_first;    ///< the instance dict decides before the type and may be read directly
    Py_ssize_t hint;        ///< PyDict_Next position where the name was last found in an instance
    std::int16_t index = -1;      ///< its index among the type's shared keys (inline values), -1 unknown
    std::int16_t keys_seen = -1;  ///< how many of those keys were searched for it, -1 none
};

/// One module-level name a body reads (Args::global): where the module dict last held it.
struct GlobalSlot {
    PyObject* name;   ///< owned exact str, or null when the slot is unused
    Py_ssize_t hint;  ///< PyDict_Next position of the name in the function's globals; -1: not there
};

/// Names remembered per function, each kept for its life; further names take the generic lookup.
inline constexpr std::size_t attr_slot_count = 4;

/// One korvel function or method. Every PyObject* field is an owned reference (or null).
struct Function {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* name;         ///< str
    PyObject* qualname;     ///< str
    PyObject* module;       ///< usually str
    PyObject* doc;          ///< any, usually str or None
    PyObject* dict;         ///< instance __dict__ (abstractmethod marks land here)
    PyObject* defaults;     ///< tuple or null; read live at each call
    PyObject* kwdefaults;   ///< dict or null; read live at each call
    PyObject* annotations;  ///< dict of str, created on first access when null
    PyObject* code;         ///< real code object: names, counts, flags, path
    PyObject* globals;      ///< module namespace dict
    PyObject* builtins;     ///< builtins of `globals` when made (a dict or any mapping), as a def's
    PyObject* owner;        ///< class the function was declared in, or null
    PyObject* stub;         ///< plain def of the same signature; binds failing calls for the exact TypeError
    PyObject* varnames;     ///< tuple of interned parameter names, signature order
    PyObject* captures;     ///< list of what the body captured (Args::captured), or null
    PyObject* weakrefs;
    Body* body;     ///< owned C++ callable
    BodyFn direct;  ///< the plain function `body` wraps, if it is one: called without std::function
    std::uint16_t argcount;
    std::uint16_t posonlycount;
    std::uint16_t kwonlycount;
    std::uint16_t nslots;
    std::uint32_t flags;
    AttrSlot attr_slots[attr_slot_count];
    GlobalSlot global_slots[attr_slot_count];
};

/// A module-level name: `globals`, then `builtins` (as LOAD_GLOBAL reads them); NameError, with
/// the name, if absent.
py::object lookup_global(PyObject* globals, PyObject* builtins, py::handle name);

/// Records a class created by ClassBuilder::create: Args::attr may read its instances' dicts
/// directly (see dict_readable).
void remember_declared_class(py::handle cls);

extern PyTypeObject function_type;
extern PyTypeObject generator_type;
extern PyTypeObject holder_type;
extern PyTypeObject body_locals_type;

/// What a caller of call_function sets up around a body alone: opened once the body has entered
/// its level (interpreter::running_depth counts it), closed before it leaves it. The binder lets
/// go of what it holds for the arguments after that (a default that only the call still holds is
/// freed, and its finaliser runs, after close()).
class AroundBody {
public:
    virtual void open() noexcept = 0;
    virtual void close() noexcept = 0;

protected:
    ~AroundBody() = default;
};

/// `f(*args)` as a vectorcall of `f` makes it, with `around` set up around its body (a cleared
/// function refuses the call as ever).
PyObject* call_function(Function* f, PyObject* const* args, std::size_t nargsf, PyObject* kwnames, AroundBody& around);

/// Readies every type of the runtime, at the module's exec (so that tests/runtime/test_entries.py
/// finds each module's copy of them among the interpreter's types), and attaches this module to
/// the process's records (attach_shutdown) and to the interpreter's layout
/// (interpreter::attach_layout); idempotent. Returns -1 with an exception set on failure.
int ready_types() noexcept;

/// Turns the C++ exception in flight into the pending Python exception. Call only in a catch,
/// after a `catch (abi::__forced_unwind&) { throw; }`: at interpreter exit a daemon thread is
/// ended by forced unwinding, which must reach the thread's start without being swallowed.
void set_error_from_current_exception() noexcept;

// ---- The records of threads, and daemon threads at exit (shutdown.cpp) -------------------------

/// A count kept per stack of one thread (interpreter::running_stack: a greenlet's, or the
/// thread's own): the count of the stack counted last at hand, those of the others set aside.
/// Used by its thread with the GIL held. The chunk alone tells the stacks apart here: a stack of a
/// live thread unwinds (its counts with it) before its chunk is freed, and the counts are cleared
/// when the thread ends (forget_thread).
struct StackCounts {
    const void* current = nullptr;  ///< the stack whose count `count` is
    int count = 0;
    std::unordered_map<const void*, int> others;  ///< the other stacks' counts, none of them 0

    /// Makes the count of `stack` the one at hand.
    void take(const void* stack) {
        if (stack != current) [[unlikely]]
            switch_to(stack);
    }
    /// One less on `stack`, which need not be the one at hand.
    void leave(const void* stack) {
        if (stack == current) [[likely]]
            --count;
        else
            leave_other(stack);
    }
    int of(const void* stack) const;
    void clear();

private:
    [[gnu::cold]] void switch_to(const void* stack) noexcept;
    [[gnu::cold]] void leave_other(const void* stack) noexcept;
};

/// One thread that entered korvel code. Used by its thread with the GIL held (and by the key's
/// destructor and after fork, under the mutex of Shutdown, once the thread is gone).
struct ThreadRecord {
    bool in_use = false;
    /// From 3.12, the thread state a level of korvel code counts in (enter_level), kept here so
    /// that a level finds it with the record, without the interpreter's thread-local lookup: the
    /// one the thread was attached to when level_state() last found it, while the interpreter has
    /// not begun to clear it (it is then forgotten, before it is freed); null when none is kept.
    /// Used only while it is attached (interpreter::is_attached), that is the thread's own at that
    /// moment.
    PyThreadState* state = nullptr;
    /// The lowest address of the thread's stack (pthread_getattr_np), 0 when unknown.
    std::uintptr_t stack_low = 0;
    /// A level of korvel code starts in the fast path only with its frame above this address:
    /// stack_low plus stack_margin, or for the main thread a step below the deepest point where the
    /// stack's limit was last read (see stack_left). 0 when the stack is unknown.
    std::uintptr_t stack_limit = 0;
    /// The main thread's stack grows on demand up to RLIMIT_STACK, which the process may lower
    /// at any time: the top of its mapping, from which the limit is measured. 0 for other threads,
    /// whose stacks are fixed.
    std::uintptr_t stack_top = 0;
    /// Deallocations of korvel objects under way (release_begin) on each of the thread's stacks.
    StackCounts releasing;
    std::vector<PyObject*> to_release;  ///< deallocations that wait for an outermost one to end
    /// Until when (the steady clock) one step that waited for the GIL is enough for an
    /// rt::GilDemand of the thread: set at the end of a call whose steps waited, 0 before any.
    std::int64_t gil_waits_until_ns = 0;
#ifdef __GLIBC__
    /// On glibc's list of the thread's cleanup handlers while the thread owns the record, so that
    /// a thread ended at interpreter exit parks before it unwinds (shutdown.cpp).
    _pthread_cleanup_buffer on_end{};
    bool on_end_listed = false;
    /// Each copy of the runtime's known_record (rt.h) in the thread's own TLS that holds the
    /// record: the key's destructor clears them before the record is free for another thread.
    std::vector<ThreadRecord**> known_at;
#endif
    /// Which of the threads that held the record holds it now (StackId): one more each time a
    /// thread lets it go (forget_thread), with it every stack that thread ran. Written by the
    /// thread letting it go, read with the GIL by any.
    std::atomic<std::uint64_t> generation{0};
};

/// The stack a level of korvel code may use before the next level's check: the body, the Python
/// code it calls back and the interpreter's frames between (C recursion of the interpreter's own
/// included), then raising RecursionError and unwinding a C++ exception. Measured with the cases
/// of tests/runtime/test_stack_depth.py, one check is at most 1.1 KiB from the next (4.5 KiB
/// under AddressSanitizer): the margin holds some thirty such steps and leaves most of a 128 KiB
/// thread's stack to korvel code.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::uintptr_t stack_margin = 64 * 1024;
#else
inline constexpr std::uintptr_t stack_margin = 32 * 1024;
#endif

/// How far the main thread's stack passes below the point where its limit was last read before
/// the limit is read again: a system call per step, never per level.
inline constexpr std::uintptr_t stack_step = 64 * 1024;

/// Past the fast path's bound: RecursionError "maximum recursion depth exceeded<where>" when the
/// frame at `here` lies in the last stack_margin of what the thread's stack may use (for the main
/// thread, as RLIMIT_STACK stands now, and the bound moves a step further down when it does not);
/// true when it lies elsewhere (on a stack not the thread's own).
[[gnu::cold]] bool stack_left(ThreadRecord& r, std::uintptr_t here, const char* where);

/// The thread state the calling thread, whose record is `r`, is attached to, kept in `r` for
/// the next levels (ThreadRecord::state). Off the fast path: once per thread state, and again
/// after the thread swapped states.
[[gnu::cold]] PyThreadState* level_state(ThreadRecord& r);

/// The thread state the calling thread (whose record is `r`) is attached to, null on an
/// interpreter whose internals are not known. Call with the GIL held.
inline PyThreadState* running_state(ThreadRecord& r) {
#if defined(KORVEL_RT_KEEPS_STATE) && PY_VERSION_HEX >= 0x030C0000
    PyThreadState* state = r.state;
    if (!state || !interpreter::is_attached(state)) [[unlikely]]
        state = level_state(r);
    return state;
#elif defined(KORVEL_RT_KEEPS_STATE)
    (void)r;
    return interpreter::attached_state();  // 3.11: a load of the runtime's current state
#else
    (void)r;
    return nullptr;
#endif
}

/// The thread state whose stack, innermost frame and depth a collecting scope reads
/// (UntrackedResults): running_state, and on 3.9 and 3.10, where levels keep no state, the
/// attached one, asked of the interpreter only by scopes.
inline PyThreadState* scope_state(ThreadRecord& r) {
#if PY_VERSION_HEX < 0x030B0000
    (void)r;
    return interpreter::attached_state();
#else
    return running_state(r);
#endif
}

/// The stack the calling thread runs on now (interpreter::running_stack) in `state`, its attached
/// state: one that has run no Python frame yet gets its identity here (give_root_chunk), so that
/// no two live stacks share one. Null only when none can be given.
inline const void* own_stack(PyThreadState* state) {
    const void* stack = interpreter::running_stack(state);
    if (!stack && state) [[unlikely]]
        stack = interpreter::give_root_chunk(state);
    return stack;
}

/// The stack the calling thread (whose record is `r`) runs on now (own_stack).
inline const void* running_stack(ThreadRecord& r) { return own_stack(running_state(r)); }

/// Enters one level of korvel code on the thread of `r` (a call, a generator step, an
/// rt::RecursionGuard) whose attached thread state is `state` (running_state): false with
/// RecursionError "maximum recursion depth exceeded<where>" when less than stack_margin of the
/// thread's stack remains, whatever the recursion limit, or when the level would pass the limit.
/// The level counts where the interpreter counts a Python frame's (interpreter::enter_recursion).
inline bool enter_level(ThreadRecord& r, PyThreadState* state, const char* where) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here < r.stack_limit && !stack_left(r, here, where)) [[unlikely]]
        return false;
    return interpreter::enter_recursion(state, where);
}

/// Leaves a level entered with enter_level in `state`.
inline void leave_level(PyThreadState* state) { interpreter::leave_recursion(state); }

/// Process-wide: every korvel module links its own copy of the runtime, and they share this
/// record through a capsule in the interpreter's dict.
struct Shutdown {
    pthread_key_t key{};
    /// Held to take, free or forget a thread's record: its holders allocate with operator new and
    /// never call Python or wait for the GIL, so a thread holding the GIL waits on it for a moment
    /// only. A forked child, which lacks the thread that may have held it, gets a new one
    /// (after_fork_child).
    std::mutex mutex;
    std::vector<ThreadRecord*> records;  ///< never freed: reused once their thread has ended
    /// A thread ended by forced unwinding (at exit, pthread_exit in take_gil) parks before its
    /// first frame unwinds: then no thread unwinds through korvel frames at exit.
    bool parks_before_unwinding = false;
    /// For tests: a thread that parks writes "korvel: parked" to stderr first (rt::say_when_parking).
    std::atomic<bool> say_parked{false};
    /// For tests: a callable that every check site runs, as a signal handler or another thread
    /// would run there (rt::set_check_hook); owned, or null.
    PyObject* check_hook = nullptr;
    /// Whether the check hook is running: a check site inside it does not run it again.
    bool in_check_hook = false;
    /// What every module reads of the interpreter's private structs, found and checked by the
    /// first module whose attach could make the check (interpreter::attach_layout), zero where
    /// nothing is read.
    KorvelLayout layout{};
    /// Why nothing is read ("" where it is), or null while no check was made.
    const char* layout_missing = nullptr;
    /// Whether the check runs now: it runs Python code, which may import another module.
    bool layout_checking = false;
    /// The thread that runs the check while it runs: a child forked by another thread has no
    /// check running (after_fork_child).
    pthread_t layout_checker{};
    /// For tests: what the check adds to each count of finished collections that gc.get_stats()
    /// reports (rt::offset_reported_collections).
    Py_ssize_t reported_collections_offset = 0;
    /// For tests: every rt::GilDemand says that the steps wait for the GIL
    /// (rt::assume_gil_waits).
    bool gil_waits_assumed = false;
    /// Each module's copy of `layout` and of why nothing is read (null where it is), which its hot
    /// paths read; set together whenever a module attaches.
    std::vector<std::pair<KorvelLayout*, const char**>> layout_copies;
};

/// This module's pointer to the process-wide record; set by attach_shutdown() at module exec.
extern Shutdown* shutdown_state;
/// Finds or creates the process-wide record, and sets this copy's detail::thread_key. -1 with an
/// exception set.
int attach_shutdown();

// meet_thread (rt.h) makes the calling thread one the runtime knows: its record, made on first
// use, stands on the thread's list of cleanup handlers from then on, so that the exiting
// interpreter parks the thread before it unwinds any frame (shutdown.cpp). Every way from C into
// korvel code comes through it before anything there may let go of the GIL: every function the
// interpreter calls is an rt::entry, which meets the thread first, and a module's creation and
// exec meet it as soon as the runtime is attached (module.cpp). Code inside an entry finds the
// record with it again at the price of one pthread_getspecific.

/// Enters one level of korvel code from Python (a call, a generator step, an rt::RecursionGuard)
/// with the GIL held, on the calling thread whose record is `r` (meet_thread): `level`
/// receives the thread state to leave it in (leave_level). False with the exception set:
/// MemoryError when `r` is null, the thread's record could not be made (its first korvel call once
/// memory has run out), RecursionError as enter_level raises it.
inline bool enter_from_python(ThreadRecord* r, PyThreadState*& level, const char* where) {
    if (!r) [[unlikely]] {
        PyErr_NoMemory();
        return false;
    }
    level = running_state(*r);
    return enter_level(*r, level, where);
}
/// enter_from_python on the calling thread, whose record it finds (meet_thread).
inline bool enter_from_python(PyThreadState*& level, const char* where) {
    return enter_from_python(meet_thread(), level, where);
}

/// Whether the calling thread is being ended by the exiting interpreter without parking first
/// (where threads do not park before unwinding): it unwinds through korvel frames without the
/// GIL, and they must leave the interpreter alone.
[[gnu::cold]] bool unwinding_at_exit();
inline bool ended_at_exit() {
    const Shutdown* s = shutdown_state;
    return s && !s->parks_before_unwinding && unwinding_at_exit();
}

/// How many deallocations of korvel objects nest on one stack before the next waits, as the
/// interpreter's trashcan bounded its containers' up to 3.12 (_PyTrash_UNWIND_LEVEL). From 3.13
/// the trashcan lets thousands nest, more than a small thread's stack holds.
inline constexpr int release_depth = 50;

/// Where a deallocation counts (release_begin): the thread's record and the stack it runs on; on
/// 3.9 and 3.10 the thread state whose trashcan counts it (interpreter::releases_in_trashcan).
struct ReleaseLevel {
    ThreadRecord* record;
    const void* stack;
    PyThreadState* state = nullptr;
};

/// Puts `self` among the deallocations that wait on the thread of `r`; false when there is no room.
[[gnu::cold]] bool release_wait(ThreadRecord& r, PyObject* self) noexcept;
/// release_end with deallocations waiting on the thread.
[[gnu::cold]] void release_waiting(const ReleaseLevel& level);

/// Starts the deallocation of `self`, an untracked object of a korvel type whose tp_dealloc calls
/// this first: false when it must wait, as deep in other deallocations on the running stack as
/// release_depth; the outermost one's release_end then calls tp_dealloc again. Otherwise `level`
/// receives what release_end takes. A tp_dealloc that may release further korvel objects (a
/// generator's state, a function's closure, a holder's value) goes through it, so a long chain of
/// them takes bounded C stack. The count belongs to the running greenlet: one that switches away
/// in the middle of a deallocation and never comes back leaves the others' counts as they were.
/// `r` is the calling thread's record (the tp_dealloc's entry hands it over), null when none could
/// be made. On 3.9 and 3.10 the interpreter's trashcan counts it instead (interpreter.h).
inline bool release_begin(ThreadRecord* r, PyObject* self, ReleaseLevel& level) noexcept {
    if constexpr (interpreter::releases_in_trashcan) {
        level = {nullptr, nullptr, interpreter::attached_state()};
        return interpreter::trash_begin(level.state, self);
    }
    if (!r) [[unlikely]] {
        level = {nullptr, nullptr};  // no memory for the thread's record: released uncounted
        return true;
    }
    const void* stack = running_stack(*r);
    r->releasing.take(stack);
    if (r->releasing.count >= release_depth && release_wait(*r, self)) [[unlikely]]
        return false;
    ++r->releasing.count;
    level = {r, stack};
    return true;
}
/// Ends a deallocation that release_begin let start; the outermost one of its stack releases
/// those that wait on the thread.
inline void release_end(const ReleaseLevel& level) {
    if constexpr (interpreter::releases_in_trashcan) return interpreter::trash_end(level.state);
    ThreadRecord* r = level.record;
    if (!r) [[unlikely]]
        return;
    if (r->to_release.empty()) [[likely]]
        r->releasing.leave(level.stack);
    else
        release_waiting(level);
}

/// A new dict holding the items of `mapping` (a class namespace, whatever its type).
inline py::dict snapshot(py::handle mapping) {
    py::dict copy;
    if (mapping && PyDict_Update(copy.ptr(), mapping.ptr()) < 0) throw py::error_already_set();
    return copy;
}

/// Source path recorded for a module: "korvel.external.brevan" -> "korvel/external/brevan".
std::string module_path(const std::string& module_name);

}  // namespace korvel::rt
