// cpp/lib/utf8/checkpoint.h — long scans over outside text that let Ctrl-C through: the scan runs
// with the GIL released (when the text is large enough to pay for it) and counts its steps on a
// Checkpoint; every few dozen milliseconds the checkpoint takes the GIL back, runs the
// interpreter's signal handlers and releases it again. A handler's error (KeyboardInterrupt) ends
// the scan and reaches the caller unchanged, as PyErr_CheckSignals in CPython's own long loops does.
#pragma once

#include <korvel/rt.h>

#include <cxxabi.h>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace korvel::utf8 {

namespace py = pybind11;

/// Thrown out of a scan when a signal handler raised; the error is in the interpreter's indicator.
struct Interrupted {};

/// The step counter of one scan (see scan()).
class Checkpoint {
public:
    Checkpoint(const Checkpoint&) = delete;
    Checkpoint& operator=(const Checkpoint&) = delete;

    /// One step of the scan: a loop pass, whose work is small against the interval below. The
    /// clock is read once every `steps_per_look` steps.
    void operator()() {
        if (--countdown_ == 0) [[unlikely]]
            look();
    }
    /// A step worth `weight` plain ones (a search over a window of text).
    void operator()(std::uint32_t weight) {
        if (countdown_ <= weight) [[unlikely]]
            look();
        else countdown_ -= weight;
    }

private:
    template <class F>
    friend decltype(auto) scan(std::size_t size, F&& work);

    /// How often the signal handlers run: well within the half second a user waits for Ctrl-C,
    /// and rarely enough that waiting for the GIL beside a busy thread (up to the switch
    /// interval, 5 ms) costs little.
    static constexpr auto interval = std::chrono::milliseconds(50);
    static constexpr std::uint32_t steps_per_look = 1024;

    explicit Checkpoint(bool release) : due_(std::chrono::steady_clock::now() + interval) {
        if (release) saved_ = PyEval_SaveThread();
    }

    void look() {
        countdown_ = steps_per_look;
        const auto now = std::chrono::steady_clock::now();
        if (now < due_) return;
        const bool released = saved_ != nullptr;
        hold();
        if (PyErr_CheckSignals() != 0) throw Interrupted{};
        if (released) saved_ = PyEval_SaveThread();
        due_ = std::chrono::steady_clock::now() + interval;
    }

    /// Takes the GIL back when the scan released it.
    void hold() {
        if (!saved_) return;
        rt::detail::take_gil_back(saved_);
        saved_ = nullptr;
    }

    std::uint32_t countdown_ = steps_per_look;
    std::chrono::steady_clock::time_point due_;
    PyThreadState* saved_ = nullptr;  ///< the thread state while the GIL is released
};

/// Runs `work(check)`, which touches no Python object and calls `check()` in its loops, with the
/// GIL released when `size` (bytes scanned) is at least rt::nogil_min_bytes; below that the GIL
/// stays held and the checkpoint still runs the signal handlers. The GIL is held again on every
/// exit, and a signal handler's error is thrown as py::error_already_set.
///
///   auto blocks = utf8::scan(t.size(), [&](utf8::Checkpoint& check) { return table_blocks(t, check); });
template <class F>
decltype(auto) scan(std::size_t size, F&& work) {
    Checkpoint check(size >= rt::nogil_min_bytes);
    try {
        if constexpr (std::is_void_v<decltype(work(check))>) {
            work(check);
            check.hold();
        } else {
            auto result = work(check);
            check.hold();
            return result;
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (Interrupted&) {
        check.hold();
        throw py::error_already_set();
    } catch (...) {
        check.hold();
        throw;
    }
}

/// `t.find(needle, from)`, searched a window at a time with a step of `check` between windows:
/// one search over a long text whose bytes keep starting the needle (a text of brackets) lets
/// signals through as well.
inline std::size_t find(std::string_view t, std::string_view needle, std::size_t from, Checkpoint& check) {
    constexpr std::size_t window = std::size_t{1} << 16;
    constexpr std::uint32_t weight = 256;  // four windows between looks at the clock
    if (needle.empty() || from > t.size()) return t.find(needle, from);
    while (t.size() - from > window) {
        // Starts from `from` to `from + window - 1`, the needle's tail reaching into the next window.
        const std::size_t end = std::min(t.size(), from + window + needle.size() - 1);
        const std::size_t at = t.substr(0, end).find(needle, from);
        if (at != std::string_view::npos) return at;
        from += window;
        check(weight);
    }
    return t.find(needle, from);
}

}  // namespace korvel::utf8
