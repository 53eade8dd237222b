// cpp/runtime/src/shutdown.cpp — the records of the threads that run korvel code, and daemon
// threads at interpreter exit.
//
// CPython up to 3.13 ends a daemon thread that asks for the GIL once finalisation has begun by
// forced unwinding (pthread_exit in take_gil). Its C frames just vanish; ours run destructors that
// release Python objects without the GIL while the main thread tears the interpreter down, which
// crashes. So no thread that korvel met unwinds then: it waits without the GIL until the process
// ends instead ("parks"), as every daemon thread does from CPython 3.14 on (PyThread_hang_thread).
// It parks there and only there, where the interpreter would end it: until finalisation begins,
// after the last atexit handler, a thread runs korvel code as it runs Python code, so a handler
// may wait for it, drain its queue or join it, whenever korvel was first imported.
//
// On glibc the thread parks before the unwinding reaches any frame, whatever runs on its stack
// (Python code that korvel called, for however long): its record sits on the thread's list of
// cleanup handlers, and the forced unwinding calls a handler whose buffer lies outside the stack
// still to unwind (one on the heap) from its stop function, before the first frame's landing
// pads (nptl/unwind.c). The list is glibc's, for the old pthread_cleanup_push; its functions are
// exported but not declared, and looked up at run time so that no newer glibc is required
// (rt::exit_path tells whether they were found; tests/runtime asserts it on glibc).
//
// A thread's record is made, and listed, the first time the thread comes into korvel code by any
// way, before anything there may let go of the GIL (rt::entry in rt.h, meet_thread): a
// call or generator step, a module's creation and exec (with the check of the interpreter's
// internals at the first import, and every import the exec makes), a deallocation, a generator
// that the collector finalises or clears on a thread that never called korvel code, the binding
// of a call that fails. Once listed it stays listed while the thread lives.
//
// Elsewhere (musl, the other C library korvel builds with) pthread_exit ends a thread without
// unwinding it: its frames vanish without running anything, as the interpreter expects of a
// C extension's, and the thread's record is freed by its key's destructor.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "internal.h"

namespace korvel::rt {

Shutdown* shutdown_state = nullptr;
pthread_key_t detail::thread_key{};
#ifdef __GLIBC__
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadRecord* detail::known_record = nullptr;
#endif

namespace {

constexpr const char* capsule_name = "korvel.runtime.shutdown";

#ifdef __GLIBC__
/// "korvel: parked <native id>" on stderr, written in one call, with nothing allocated.
void say_parked() {
    char note[48] = "korvel: parked ";
    std::size_t n = sizeof "korvel: parked " - 1;
    char digits[20];
    std::size_t count = 0;
    for (auto id = static_cast<unsigned long>(gettid()); count == 0 || id != 0; id /= 10)
        digits[count++] = static_cast<char>('0' + id % 10);
    while (count) note[n++] = digits[--count];
    note[n++] = '\n';
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, note, n);
}

using CleanupPush = void (*)(_pthread_cleanup_buffer*, void (*)(void*), void*);
using CleanupPop = void (*)(_pthread_cleanup_buffer*, int);
CleanupPush cleanup_push = nullptr;
CleanupPop cleanup_pop = nullptr;

/// Called by glibc when it ends the thread of `record` by forced unwinding, before any frame
/// unwinds. Ended by the finalising interpreter (which marks finalisation before it ends any
/// thread, and never ends the thread that finalises), the thread waits without the GIL until the
/// process ends; ended by other code (pthread_exit, pthread_cancel), it unwinds as before.
void before_unwinding(void* record) {
    static_cast<ThreadRecord*>(record)->on_end_listed = false;  // glibc took it off the list
    if (!interpreter::finalizing()) return;
    if (shutdown_state->say_parked.load(std::memory_order_relaxed)) say_parked();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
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
    r.known_at.clear();
#endif
    r.releasing.clear();
    r.to_release.clear();
    r.gil_waits_until_ns = 0;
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
    // Korvel code may still run on this thread (another library's key destructor): every copy of
    // the runtime finds its record under the key again, which glibc has cleared.
    for (ThreadRecord** known : r->known_at) *known = nullptr;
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
    // The threads whose turns made this one's steps wait are not here.
    if (me) me->gil_waits_until_ns = 0;
    // A check that another thread ran (while it let go of the GIL) never ends here: the next
    // import makes it. One that this thread runs goes on in the child, and ends there.
    if (s.layout_checking && !pthread_equal(s.layout_checker, pthread_self())) s.layout_checking = false;
}

/// Sets the stack bounds of `r` to those of the calling thread (0 where they are not known): false
/// when no memory was left to find them.
bool find_stack(ThreadRecord& r) {
    r.stack_low = r.stack_limit = r.stack_top = 0;
    pthread_attr_t attr;
    if (const int failed = pthread_getattr_np(pthread_self(), &attr)) return failed != ENOMEM;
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
    return true;
}

/// A record for the calling thread, which has none: a free one, or a new one. Null when no memory
/// is left for it. With the mutex held.
ThreadRecord* take_record(Shutdown& s) noexcept {
    for (ThreadRecord* free : s.records)
        if (!free->in_use) return free;
    auto* r = new (std::nothrow) ThreadRecord();
    if (!r) return nullptr;
    try {
        s.records.push_back(r);
    } catch (std::bad_alloc&) {
        delete r;
        return nullptr;
    }
    return r;
}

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
        auto* s = static_cast<Shutdown*>(PyCapsule_GetPointer(found, capsule_name));
        if (!s) return -1;
        detail::thread_key = s->key;
        shutdown_state = s;
        return 0;
    }
    // Lives as long as the process: daemon threads may use it at exit.
    auto* s = new (std::nothrow) Shutdown();
    if (!s) {
        PyErr_NoMemory();
        return -1;
    }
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
    detail::thread_key = s->key;
    shutdown_state = s;
    pthread_atfork(nullptr, nullptr, after_fork_child);
    return 0;
}

void say_when_parking() {
    if (shutdown_state) shutdown_state->say_parked.store(true, std::memory_order_relaxed);
}

const char* exit_path() {
    return shutdown_state && shutdown_state->parks_before_unwinding ? "parks before unwinding"
                                                                    : "ended by the platform";
}

namespace {

/// The record of the calling thread, which has none under the key: taken, set under the key and
/// listed so that the thread parks at exit. Null when no memory is left for it.
ThreadRecord* meet_new_thread(Shutdown& s) noexcept {
    // The C++ runtime makes a thread's exception data at its first throw, and where it is loaded
    // with korvel (dynamic thread-local storage, as beside 3.12's libpython) glibc aborts the
    // process when no memory is left for it: the throw of a MemoryError would. Made now instead
    // (the call is declared pure: its result is kept, or it would be left out).
    [[maybe_unused]] void* volatile exception_data = abi::__cxa_get_globals();
    std::lock_guard<std::mutex> lock(s.mutex);
    ThreadRecord* r = take_record(s);
    if (!r || !find_stack(*r) || pthread_setspecific(s.key, r) != 0) return nullptr;
    r->in_use = true;
    r->state = nullptr;  // a record left by an ended thread may keep that thread's state
    watch_unwinding(*r);
    return r;
}

}  // namespace

ThreadRecord* detail::first_meeting() noexcept {
    Shutdown& s = *shutdown_state;
    auto* r = static_cast<ThreadRecord*>(pthread_getspecific(s.key));
    if (!r && !(r = meet_new_thread(s))) return nullptr;
#ifdef __GLIBC__
    // Kept only once listed, where the key's destructor clears it; without memory for the list,
    // this copy looks the record up under the key at each meeting.
    if (known_record != r) {
        try {
            r->known_at.push_back(&known_record);
            known_record = r;
        } catch (std::bad_alloc&) {
        }
    }
#endif
    return r;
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

bool unwinding_at_exit() {
    // The thread that finalises holds the GIL; one that the interpreter ends asked for it.
    return interpreter::finalizing() && !PyGILState_Check();
}

namespace detail {

PyThreadState* enter_recursive_call(const char* where) {
    PyThreadState* level = nullptr;
    if (!enter_from_python(level, where)) throw py::error_already_set();
    return level;
}

void leave_recursive_call(PyThreadState* level) noexcept {
    // A daemon thread ended at exit without parking first unwinds through korvel frames without
    // the GIL while the exiting thread may be freeing its thread state: its count no longer matters.
    if (ended_at_exit()) [[unlikely]]
        return;
    leave_level(level);
}

}  // namespace detail

}  // namespace korvel::rt
