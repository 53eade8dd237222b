// cpp/runtime/src/checkpoint.cpp — letting other threads take the GIL from a long loop
// (detail::check_if_due, behind rt::check_signals) and the checkpoint of long scans that run with
// the GIL released (rt::Checkpoint).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "internal.h"

namespace korvel::rt {

namespace {
/// How often a scan's checkpoint runs the signal handlers while the scan has released the GIL:
/// well within the half second a user waits for Ctrl-C, and rarely enough that waiting for the
/// GIL beside a busy thread (up to the switch interval) costs little.
constexpr std::int64_t checkpoint_interval_ns = 50'000'000;
/// The interpreter's default switch interval (sys.getswitchinterval()): how often the signal
/// handlers run.
constexpr std::int64_t switch_interval_ns = 5'000'000;

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The monotonic clock at the kernel tick's resolution (a few ms): read without a system call
/// and cheaper than steady_ns, often enough for every step of a loop.
std::int64_t tick_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}
}  // namespace

namespace {
/// When the signal handlers next run, 0 before the first step: a time, which means the same on
/// every thread and stack; read and written with the GIL held.
std::int64_t next_signals_ns = 0;
/// When korvel code next offers the GIL to a thread that may be waiting without asking, as
/// next_signals_ns.
std::int64_t next_offer_ns = 0;
/// The least time korvel code goes without a request before it offers the GIL.
constexpr std::int64_t offer_interval_ns = 2 * switch_interval_ns;
/// The GIL's changes of holder (interpreter::gil_switches) when the wait for the next offer began.
std::uint64_t switches_at_wait = 0;
/// others_blocked() when the wait for the next offer began.
std::uint64_t others_blocked_at_wait = 0;
/// rt::check_epoch: grows at every check site that may have let other code run. This module's
/// own; a check site in another module's code is reached only through a call into Python.
std::uint64_t epoch = 0;

/// Whether the interpreter of `me` has a thread state other than `me`.
bool other_threads(PyThreadState* me) {
    PyThreadState* head = PyInterpreterState_ThreadHead(me->interp);
    return head != me || PyThreadState_Next(head) != nullptr;
}

/// How often the process's threads other than the calling one have blocked so far (the kernel's
/// voluntary switches). A thread that waits for the GIL (take_gil) blocks again at each release of
/// it and at the end of each switch interval; one that waits for anything else (an event, a socket)
/// blocks once. The calling thread's own count is read first: it cannot block between the reads.
std::uint64_t others_blocked() {
    rusage mine{}, all{};
    getrusage(RUSAGE_THREAD, &mine);
    getrusage(RUSAGE_SELF, &all);
    return static_cast<std::uint64_t>(all.ru_nvcsw - mine.ru_nvcsw);
}

/// Whether a thread may be waiting for the GIL without asking: another thread has blocked since the
/// wait for the next offer began. An offer to threads that all wait for something else would give
/// the caller's core away for nothing (the pause is a voluntary switch), and on a busy machine it
/// gets the core back a scheduler's turn later.
bool may_be_waiting() { return others_blocked() != others_blocked_at_wait; }

/// Starts the wait for the next offer once the GIL is back: two switch intervals, the most a
/// waiting thread goes before it asks, whatever sys.setswitchinterval made them. Started before
/// the hand-over, it would run out while the other thread held the GIL for its interval, and the
/// loop would offer again at once, every few thousand steps.
void offer_later() {
    const std::int64_t interval = std::max(offer_interval_ns, 2 * interpreter::switch_interval_ns());
    next_offer_ns = tick_ns() + interval;
    if (interpreter::reads_unseen_counters()) switches_at_wait = interpreter::gil_switches();
    others_blocked_at_wait = others_blocked();
}

/// Offers a turn to a thread that may be waiting without asking: lets go for long enough that a
/// woken thread takes the GIL (the pause is a hundredth of the interval). Letting go without the
/// pause would take the GIL straight back and restart that thread's wait before it asks.
[[gnu::noinline]] void offer() {
    ++epoch;
    PyThreadState* saved = PyEval_SaveThread();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    PyEval_RestoreThread(saved);
    offer_later();
}

/// yield_if_due where neither the request nor the GIL's changes of holder can be read: an offer
/// every two intervals while another thread exists, which a thread that asked waits for as well.
/// Out of line: the checks of the path that reads them stay as short as they were.
[[gnu::noinline]] void offer_if_due(std::int64_t now) {
    if (now < next_offer_ns) return;
    if (!other_threads(PyThreadState_Get()) || !may_be_waiting()) {
        next_offer_ns = now + offer_interval_ns;
        return;
    }
    offer();
}

/// Lets another thread take the GIL when it has asked for it (`now`: tick_ns()).
[[gnu::always_inline]] inline void yield_if_due(std::int64_t now) {
    if (!interpreter::reads_drop_request()) [[unlikely]] {
        offer_if_due(now);
        return;
    }
    // As the eval loop: let go when a thread that has waited a switch interval asked for the GIL.
    // drop_gil then waits until that thread has it, and taking it back waits in turn for a switch
    // interval at most, so each side gets its share. A release without a request would take the
    // GIL straight back and restart the waiting thread's interval: a thread asking beside a loop
    // that released every few milliseconds might never get its turn.
    PyThreadState* me = interpreter::attached_state();
    if (interpreter::drop_requested(me)) {
        ++epoch;
        PyThreadState* saved = PyEval_SaveThread();
        PyEval_RestoreThread(saved);
        offer_later();
        return;
    }
    if (now < next_offer_ns) [[likely]]
        return;
    if (!other_threads(me)) {
        next_offer_ns = now + offer_interval_ns;
        return;
    }
    // The GIL went to another thread and came back since the wait began, handed over where the
    // eval loop asked for it (in Python code that korvel called, munch's say): that was the waiting
    // thread's turn, and the wait starts again. An offer now would cut this thread's turn short.
    if (interpreter::gil_switches() != switches_at_wait) {
        offer_later();
        return;
    }
    if (!may_be_waiting()) {
        next_offer_ns = now + offer_interval_ns;
        return;
    }
    // That is what code korvel calls does: numpy and pandas let go of the GIL around every copy of
    // a few kilobytes, so a waiting thread may never ask.
    offer();
}
}  // namespace

void detail::run_check_hook() {
    Shutdown& s = *shutdown_state;
    if (!s.check_hook || s.in_check_hook) return;
    py::object hook = py::reinterpret_borrow<py::object>(s.check_hook);
    ++epoch;
    s.in_check_hook = true;
    PyObject* result = PyObject_CallNoArgs(hook.ptr());
    s.in_check_hook = false;
    if (!result) throw py::error_already_set();
    Py_DECREF(result);
}

void set_check_hook(py::handle hook) {
    Shutdown& s = *shutdown_state;
    PyObject* old = s.check_hook;
    s.check_hook = hook.is_none() ? nullptr : Py_NewRef(hook.ptr());
    Py_XDECREF(old);
}

void detail::check_if_due() {
    if (shutdown_state->check_hook) [[unlikely]]
        detail::run_check_hook();
    // The signal handlers wait for the interval: asking for them at each step cost more than the
    // clock read (the main thread check and the flag behind a call), and a handler run a switch
    // interval late is still at once for a person.
    std::int64_t now = tick_ns();
    if (now >= next_signals_ns) [[unlikely]] {
        if (interpreter::may_run_code(PyThreadState_Get())) ++epoch;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        now = tick_ns();  // the handlers may have run for a while
        next_signals_ns = now + switch_interval_ns;
    }
    yield_if_due(now);
}

void detail::check_threads() {
    if (shutdown_state->check_hook) [[unlikely]]
        detail::run_check_hook();
    yield_if_due(tick_ns());
}

void detail::run_signal_handlers() {
    if (shutdown_state->check_hook) [[unlikely]]
        detail::run_check_hook();
    if (interpreter::may_run_code(PyThreadState_Get())) ++epoch;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

void detail::gil_back() {
    ++epoch;
    if (shutdown_state->check_hook) [[unlikely]]
        detail::run_check_hook();
}

bool detail::signal_handlers_due() {
    if (shutdown_state->check_hook) [[unlikely]]
        return true;
    if (interpreter::reads_check_work()) {
        return interpreter::may_run_code(PyThreadState_Get());
    } else {
        const std::int64_t now = tick_ns();
        if (now < next_signals_ns) return false;
        next_signals_ns = now + switch_interval_ns;
        return true;
    }
}

std::uint64_t check_epoch() { return epoch; }

const char* check_work_path() { return interpreter::reads_check_work() ? "eval breaker" : "switch interval"; }

bool gil_shared() { return other_threads(PyThreadState_Get()); }

namespace {
/// How long a call's finding that its steps waited for the GIL serves the thread's next calls: a
/// thread that holds the GIL for its turns mostly keeps at it for longer than that.
constexpr std::int64_t gil_waits_kept_ns = 1'000'000'000;

/// Whether a call of the calling thread found its steps waiting for the GIL within that time. A
/// load where none did.
bool waited_lately() {
    const ThreadRecord* r = meet_thread();
    return r && r->gil_waits_until_ns != 0 && steady_ns() < r->gil_waits_until_ns;
}
}  // namespace

GilDemand::GilDemand()
    : me_(PyThreadState_Get()),
      counted_(interpreter::reads_unseen_counters()),
      recent_(waited_lately()),
      switches_(counted_ ? interpreter::gil_switches() : 0) {}

GilDemand::~GilDemand() {
    if (!measured_) return;
    if (ThreadRecord* r = meet_thread()) r->gil_waits_until_ns = steady_ns() + gil_waits_kept_ns;
}

bool GilDemand::operator()() {
    if (seen_) return true;
    if (shutdown_state->gil_waits_assumed) [[unlikely]]
        return seen_ = true;
    // Only a step during which another thread held the GIL can have waited for it; alone, or
    // beside threads that never take it, no clock is read.
    bool others = true;
    if (counted_) {
        const std::uint64_t switches = interpreter::gil_switches();
        others = std::exchange(switches_, switches) != switches;
    } else {
        others = other_threads(me_);
    }
    if (!others) {
        // Where the thread's steps waited lately, the next step is timed from here: the first
        // that lets go of the GIL waits.
        asked_ns_ = recent_ ? steady_ns() : 0;
        slow_ = false;
        return false;
    }
    // Timed from the ask before, where that one read the clock: a thread that holds the GIL for
    // its turn takes it at every step and keeps each waiting a switch interval; a ticker takes it
    // now and then, for microseconds. Two such steps in a row: one step that the system put off
    // on a loaded machine says nothing, unless the thread's steps waited in a call just before.
    // A step slow for itself (a cold disk) counts too, where larger steps pay as well.
    const std::int64_t now = steady_ns();
    const bool timed = asked_ns_ != 0;
    const bool slow = timed && 2 * (now - asked_ns_) >= interpreter::switch_interval_ns();
    asked_ns_ = now;
    // The GIL went to another thread and came straight back: what held it for its turns before
    // is not what holds it now.
    if (timed && !slow) recent_ = false;
    seen_ = measured_ = (std::exchange(slow_, slow) || recent_) && slow;
    return seen_;
}

void assume_gil_waits(bool on) { shutdown_state->gil_waits_assumed = on; }

std::size_t nogil_bytes() {
    const std::int64_t interval = interpreter::switch_interval_ns();
    if (interval <= switch_interval_ns) return nogil_min_bytes;
    return static_cast<std::size_t>(static_cast<double>(nogil_min_bytes) * static_cast<double>(interval) /
                                    static_cast<double>(switch_interval_ns));
}

const char* gil_turn_path() { return interpreter::reads_drop_request() ? "drop request" : "switch interval"; }

Checkpoint::Checkpoint(bool release) : due_ns_(release ? steady_ns() + checkpoint_interval_ns : 0) {
    if (release) saved_ = PyEval_SaveThread();
}

void Checkpoint::look() {
    countdown_ = steps_per_look;
    if (!saved_) {
        check_signals();
        return;
    }
    if (steady_ns() < due_ns_) return;
    hold();
    ++epoch;  // other threads ran while the scan let go
    // The handlers run at every look of a scan that released the GIL: looks are rare, and the
    // interval check_signals waits for is shared with the loops of other threads, which may keep
    // moving it on while this one waits.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (shutdown_state->check_hook) [[unlikely]]
        detail::run_check_hook();
    yield_if_due(tick_ns());
    saved_ = PyEval_SaveThread();
    due_ns_ = steady_ns() + checkpoint_interval_ns;
}

}  // namespace korvel::rt
