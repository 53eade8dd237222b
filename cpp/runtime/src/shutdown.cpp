// cpp/runtime/src/shutdown.cpp — daemon threads at interpreter exit, and taking the GIL back after a
// release (detail::take_gil_back) the same way.
//
// CPython up to 3.13 ends a daemon thread that asks for the GIL once finalisation has begun by
// forced unwinding (pthread_exit in take_gil). Its C frames just vanish; ours run destructors that
// release Python objects without the GIL while the main thread tears the interpreter down, which
// crashes. So no thread that korvel met unwinds then: it waits without the GIL until the process
// ends instead ("parks"), as every daemon thread does from CPython 3.14 on (PyThread_hang_thread).
//
// On glibc the thread parks before the unwinding reaches any frame, whatever runs on its stack
// (Python code that korvel called, for however long): its record sits on the thread's list of
// cleanup handlers, and the forced unwinding calls a handler whose buffer lies outside the stack
// still to unwind (one on the heap) from its stop function, before the first frame's landing
// pads (nptl/unwind.c). The list is glibc's, for the old pthread_cleanup_push; its functions are
// exported but not declared, and looked up at run time so that no newer glibc is required.
//
// Elsewhere korvel code is left before that point: an atexit hook (which runs before
// finalisation) waits briefly until every other thread has left korvel code or parked at a
// korvel entry point. Only the frames of the stack a thread runs count: a greenlet switched away
// inside a korvel call is off the C stack, and a thread whose only korvel frames are such a
// greenlet's is idle. On every platform a thread that enters korvel code, or wants the GIL back
// in it, once the hook has run parks there.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <dlfcn.h>
#endif

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <thread>

#include "internal.h"

namespace korvel::rt {

Shutdown* shutdown_state = nullptr;

namespace {

constexpr const char* capsule_name = "korvel.runtime.shutdown";
/// How long the exiting thread waits for others to leave korvel code. A thread still inside
/// after that (a long loop that never calls back) is ended by the interpreter as before.
constexpr auto exit_wait = std::chrono::milliseconds(500);

/// Waits, without the GIL, until the process ends.
[[noreturn]] void hang(ThreadRecord* me) {
    me->parked.store(true, std::memory_order_release);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

#ifdef __GLIBC__
using CleanupPush = void (*)(_pthread_cleanup_buffer*, void (*)(void*), void*);
using CleanupPop = void (*)(_pthread_cleanup_buffer*, int);
CleanupPush cleanup_push = nullptr;
CleanupPop cleanup_pop = nullptr;

/// Called by glibc when it ends the thread of `record` by forced unwinding, before any frame
/// unwinds. At interpreter exit the thread parks; otherwise (pthread_exit called by other code)
/// it unwinds as before.
void before_unwinding(void* record) {
    auto* r = static_cast<ThreadRecord*>(record);
    r->on_end_listed = false;  // glibc took it off the list
    const Shutdown& s = *shutdown_state;
    if ((s.exiting.load() || interpreter::finalizing()) && r != s.exiting_thread) hang(r);
}
#endif

/// Puts the record of the calling thread, new to it, on the thread's list of cleanup handlers.
void watch_unwinding(ThreadRecord& r) {
#ifdef __GLIBC__
    if (cleanup_push && !r.on_end_listed) {
        cleanup_push(&r.on_end, before_unwinding, &r);
        r.on_end_listed = true;
    }
#else
    (void)r;
#endif
}

/// Forgets what the thread of `r` did: it has ended, or does not exist in a forked child. The
/// contexts and deallocations it left cannot be released without it.
void forget_thread(ThreadRecord& r) {
#ifdef __GLIBC__
    r.on_end_listed = false;
#endif
    r.frames.clear();
    r.must_park.store(false, std::memory_order_relaxed);
    r.parked.store(false, std::memory_order_relaxed);
    r.releasing.clear();
    r.to_release.clear();
    r.state = nullptr;
    r.in_use = false;
    r.generation.fetch_add(1, std::memory_order_relaxed);  // its stacks have ended (stack_ended)
}

/// pthread key destructor: the record is free for another thread.
void release_record(void* p) {
#ifdef __GLIBC__
    // Runs on the ending thread: off its list, which another thread may then reuse with its memory.
    auto* r = static_cast<ThreadRecord*>(p);
    if (r->on_end_listed) cleanup_pop(&r->on_end, 0);
#endif
    std::lock_guard<std::mutex> lock(shutdown_state->mutex);
    // Deallocations that a thread ended by forced unwinding left waiting cannot run without it.
    forget_thread(*static_cast<ThreadRecord*>(p));
}

/// In a child after fork() only the forking thread exists.
void after_fork_child() {
    Shutdown& s = *shutdown_state;
    auto* me = static_cast<ThreadRecord*>(pthread_getspecific(s.key));
    new (&s.mutex) std::mutex();  // the parent's lock state is meaningless here
    for (ThreadRecord* r : s.records) {
        if (r != me) forget_thread(*r);
    }
    if (me) me->must_park.store(false);
    s.exiting.store(false);
    s.exiting_thread = nullptr;
}

/// Whether the thread of `r` runs a stack with korvel frames on it: frames it would unwind through
/// if ended. The stack is read from the thread's state in the interpreter's list (a thread may
/// have several, swapped in by C code: any of them counts). A frame entered on a stack that had run
/// no Python frame yet (code called from C) counts wherever the thread runs. With the GIL held, so
/// that the thread neither switches stacks nor changes its counts meanwhile.
bool runs_korvel_frames(const ThreadRecord& r) {
    if (r.parked.load(std::memory_order_acquire) || !r.frames.any()) return false;
    if (r.frames.merged || r.frames.of(nullptr) > 0) return true;
    bool has_state = false;
    for (PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Get()); t; t = PyThreadState_Next(t)) {
        if (t->thread_id != r.thread_id) continue;
        if (r.frames.of(interpreter::running_stack(t)) > 0) return true;
        has_state = true;
    }
    return !has_state;  // which stack it runs is not known
}

bool others_inside(Shutdown& s, const ThreadRecord* me) {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const ThreadRecord* r : s.records)
        if (r != me && r->in_use && runs_korvel_frames(*r)) return true;
    return false;
}

/// The atexit hook: from now on other threads park when they enter korvel code.
PyObject* shutdown_at_exit(PyObject*, PyObject*) {
    Shutdown& s = *shutdown_state;
    ThreadRecord* me = thread_record();
    s.exiting_thread = me;
    s.exiting.store(true);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (ThreadRecord* r : s.records)
            if (r != me) r->must_park.store(true);
    }
    // Where threads park before unwinding, none is waited for: one in Python code that korvel
    // called parks when it asks for the GIL, and one scanning without the GIL reads only what its
    // frames hold (finalisation frees no object with references left) until it takes the GIL back
    // and parks.
    if (s.parks_before_unwinding) Py_RETURN_NONE;
    // The counts are read with the GIL held, and the wait lets the others run.
    const auto deadline = std::chrono::steady_clock::now() + exit_wait;
    while (others_inside(s, me) && std::chrono::steady_clock::now() < deadline) {
        Py_BEGIN_ALLOW_THREADS std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Py_END_ALLOW_THREADS
    }
    Py_RETURN_NONE;
}

PyMethodDef at_exit_def = {"_korvel_leave_at_exit", shutdown_at_exit, METH_NOARGS, nullptr};

}  // namespace

int attach_shutdown() {
    if (shutdown_state) return 0;
#ifdef __GLIBC__
    cleanup_push = reinterpret_cast<CleanupPush>(dlsym(RTLD_DEFAULT, "_pthread_cleanup_push"));
    cleanup_pop = reinterpret_cast<CleanupPop>(dlsym(RTLD_DEFAULT, "_pthread_cleanup_pop"));
    if (!cleanup_pop) cleanup_push = nullptr;
#endif
    PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());  // borrowed
    if (!dict) {
        PyErr_SetString(PyExc_RuntimeError, "korvel: no interpreter dict");
        return -1;
    }
    PyObject* found = PyDict_GetItemString(dict, capsule_name);  // borrowed
    if (found) {
        shutdown_state = static_cast<Shutdown*>(PyCapsule_GetPointer(found, capsule_name));
        return shutdown_state ? 0 : -1;
    }
    auto* s = new Shutdown();  // lives as long as the process: daemon threads may use it at exit
    if (pthread_key_create(&s->key, release_record) != 0) {
        delete s;
        PyErr_SetString(PyExc_RuntimeError, "korvel: cannot create a thread key");
        return -1;
    }
    PyObject* capsule = PyCapsule_New(s, capsule_name, nullptr);
    if (!capsule) return -1;
    const int stored = PyDict_SetItemString(dict, capsule_name, capsule);
    Py_DECREF(capsule);
    if (stored < 0) return -1;
#ifdef __GLIBC__
    s->parks_before_unwinding = cleanup_push != nullptr;
#endif
    shutdown_state = s;
    pthread_atfork(nullptr, nullptr, after_fork_child);
    PyObject* hook = PyCFunction_New(&at_exit_def, nullptr);
    if (!hook) return -1;
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyObject* r = atexit ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
    Py_XDECREF(atexit);
    Py_DECREF(hook);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

ThreadRecord* thread_record() {
    Shutdown& s = *shutdown_state;
    if (auto* r = static_cast<ThreadRecord*>(pthread_getspecific(s.key))) return r;
    // The C++ runtime makes a thread's exception data at its first throw, and where it is loaded
    // with korvel (dynamic thread-local storage, as beside 3.12's libpython) glibc aborts the
    // process when no memory is left for it: the throw of a MemoryError would. Made now instead
    // (the call is declared pure: its result is kept, or it would be left out).
    [[maybe_unused]] void* volatile exception_data = abi::__cxa_get_globals();
    std::lock_guard<std::mutex> lock(s.mutex);
    ThreadRecord* r = nullptr;
    for (ThreadRecord* free : s.records) {
        if (!free->in_use) {
            r = free;
            break;
        }
    }
    if (!r) {
        r = new ThreadRecord();
        s.records.push_back(r);
    }
    r->in_use = true;
    r->state = nullptr;  // a record left by an ended thread may keep that thread's state
    r->thread_id = PyThread_get_thread_ident();
    r->must_park.store(s.exiting.load());
    find_stack(*r);
    watch_unwinding(*r);
    pthread_setspecific(s.key, r);
    return r;
}

void find_stack(ThreadRecord& r) {
    r.stack_low = r.stack_limit = r.stack_top = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    // For the main thread glibc reports the region its stack may grow to (RLIMIT_STACK, up to
    // the next mapping); for any other thread the stack it was made with, guard page excluded.
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size > 0) {
        r.stack_low = reinterpret_cast<std::uintptr_t>(low);
        r.stack_limit = r.stack_low + stack_margin;
        if (gettid() == getpid()) {
            r.stack_top = r.stack_low + size;
            const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            r.stack_limit = std::max(r.stack_limit, here - stack_step);
        }
    }
    pthread_attr_destroy(&attr);
}

bool stack_left(ThreadRecord& r, std::uintptr_t here, const char* where) {
    // Below the thread's stack the frame is on another one (a coroutine library's): its bounds
    // are unknown, and only the recursion limit applies.
    if (here < r.stack_low) return true;
    if (r.stack_top) {
        // The kernel grows the main thread's stack while its mapping stays within the soft limit
        // as it stands at that moment (acct_stack_growth); what is mapped already stays usable.
        // So the limit is read again each time the stack passes a step below where it was last
        // read: a lowered limit ends in RecursionError, not SIGSEGV, at one system call a step.
        std::uintptr_t low = r.stack_low;
        rlimit limit{};
        if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            limit.rlim_cur < r.stack_top - low)
            low = r.stack_top - limit.rlim_cur;
        if (here >= low + stack_margin) {
            r.stack_limit = std::max(low + stack_margin, here - std::min(here, stack_step));
            return true;
        }
    }
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
    return false;
}

void Inside::park_if_exiting() {
    if (!shutdown_state->exiting.load() || record_ == shutdown_state->exiting_thread) return;
    PyEval_SaveThread();  // the GIL, for good
    hang(record_);
}

namespace detail {

PyThreadState* enter_recursive_call(const char* where) {
    ThreadRecord& r = this_thread();
    PyThreadState* const level = running_state(r);
    if (!enter_level(r, level, where)) throw py::error_already_set();
    return level;
}

void leave_recursive_call(PyThreadState* level) noexcept {
    // Where a daemon thread ended at exit may unwind through korvel frames, it does so without the
    // GIL while the exiting thread may be freeing its thread state: its count no longer matters.
    // Any other thread past the atexit hook parks at its next korvel entry.
    const Shutdown* s = shutdown_state;
    if (!s->parks_before_unwinding && s->exiting.load(std::memory_order_relaxed)) [[unlikely]] {
        if (pthread_getspecific(s->key) != s->exiting_thread) return;
    }
    leave_level(level);
}

void take_gil_back(PyThreadState* saved) {
    Shutdown* s = shutdown_state;
    if (s && s->exiting.load()) {
        ThreadRecord* me = thread_record();
        if (me != s->exiting_thread) hang(me);
    }
    PyEval_RestoreThread(saved);
}

}  // namespace detail

}  // namespace korvel::rt
