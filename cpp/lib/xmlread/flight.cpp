// cpp/lib/xmlread/flight.cpp — the helper thread of a long Parse call: the Parse calls themselves
// (Flight::fly), the callbacks that record events for the caller or relay them to a handler that
// needs no GIL, the caller's replay of a record, and what is left to a helper (Left).
#include "flight.h"

namespace korvel::xml::detail {

void Flight::fly() noexcept {
    XML_Status s = XML_STATUS_OK;
    std::size_t at = 0, unreported = pending;
    do {
        std::size_t size = piece.size() - at;
        // Inside a long token each call would scan it again from its start: the rest goes in one.
        if (sliced && unreported < slice_bytes) size = std::min(size, slice_bytes);
        const bool ends = last && at + size == piece.size();
        reported = false;
        s = api.Parse(parser, piece.data() + at, static_cast<int>(size), ends ? 1 : 0);
        copying = false;
        unbatch();
        at += size;
        unreported = reported ? 0 : unreported + size;
        reported_any = reported_any || reported;
    } while (s == XML_STATUS_OK && at < piece.size() && carry_on());
    guarded([&] { publish(); });
    std::shared_ptr<const std::string> bytes = std::move(owner);
    bool wakes;
    {
        std::lock_guard lock(mutex);
        status = s;
        done = true;
        wakes = gone;
        if (gone) api.ParserFree(parser);
        news.notify_all();
    }
    bytes.reset();
    flying = false;
    // The caller left without waiting: what it held the bytes with may wait in Left.
    if (wakes) Left::wake();
}

bool Flight::finished() {
    std::lock_guard lock(mutex);
    return done;
}

bool Flight::carry_on() {
    std::lock_guard lock(mutex);
    if (abandoned || (direct && direct->done())) return false;
    copying = true;
    return true;
}

void Flight::publish() {
    if (block.empty()) return;
    open_text = std::string::npos;
    std::unique_lock lock(mutex);
    auto full = [this] { return waiting >= room && blocks.size() > 1 && !abandoned; };
    if (full()) {
        helper_waits = true;
        if (caller_waits) news.notify_all();
        taken.wait(lock, [&] { return !full(); });
        helper_waits = false;
    }
    if (abandoned) {
        block.clear();
        silent = true;
        return;
    }
    waiting += block.size();
    blocks.push_back(std::move(block));
    block = std::string();
    if (!spare.empty()) {
        block.swap(spare.back());
        spare.pop_back();
    }
    lock.unlock();
    // Filled in place: no record grows it but a long one.
    block.clear();
    block.reserve(block_capacity);
}

void Flight::await_news() {
    std::unique_lock lock(mutex);
    caller_waits = true;
    // The helper may still wait for room the caller has made since: it is woken and goes on.
    news.wait_for(lock, poll,
                  [this] { return done || asked || (helper_waits && waiting >= room && blocks.size() > 1); });
    caller_waits = false;
}

void Flight::widen() {
    std::lock_guard lock(mutex);
    if (!helper_waits || room >= most_room) return;
    room = most_room;
    taken.notify_all();
}

int Flight::ask(const XML_Char* name, XML_Encoding* table) {
    publish();
    std::unique_lock lock(mutex);
    if (abandoned) return XML_STATUS_ERROR;
    asked = name;
    asked_table = table;
    news.notify_all();
    taken.wait(lock, [this] { return !asked || abandoned; });
    return std::exchange(encoding, XML_STATUS_ERROR);
}

/// Whether the helper's callbacks are to do nothing more: its caller has left, or the handler it
/// calls is done. Every callback of the helper's comes here first.
bool left_behind(Flight& f) {
    if (f.copying.load(std::memory_order_relaxed)) f.copying = false;
    if (f.silent) return true;
    if (!f.left.load(std::memory_order_relaxed)) return false;
    f.silent = true;
    return true;
}

void record_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& f = *static_cast<Flight*>(data);
    f.reported = true;
    if (left_behind(f)) return f.quiet_here();
    f.guarded([&] {
        auto part = [&](const char* text) { f.put_part(text, std::strlen(text)); };
        f.block += 'S';
        part(name);
        const std::size_t count_at = f.block.size();
        f.put(std::uint32_t{0});
        std::uint32_t count = 0;
        for (const XML_Char** at = attributes; *at; at += 2, ++count) {
            part(at[0]);
            part(at[1]);
        }
        std::memcpy(f.block.data() + count_at, &count, sizeof count);
        f.open_text = std::string::npos;
        f.recorded();
    });
}

void record_end(void* data, const XML_Char* name) {
    auto& f = *static_cast<Flight*>(data);
    f.reported = true;
    if (left_behind(f)) return f.quiet_here();
    f.guarded([&] {
        f.open_text = std::string::npos;
        f.block += 'E';
        f.put_part(name, std::strlen(name));
        f.recorded();
    });
}

void record_text(void* data, const XML_Char* text, int size) {
    auto& f = *static_cast<Flight*>(data);
    f.reported = true;
    if (left_behind(f)) return;
    f.guarded([&] {
        const auto n = static_cast<std::uint32_t>(size);
        if (f.open_text == std::string::npos) {
            f.block += 'T';
            f.open_text = f.block.size();
            f.put(std::uint32_t{0});
        }
        std::uint32_t total;
        std::memcpy(&total, f.block.data() + f.open_text, sizeof total);
        total += n;
        std::memcpy(f.block.data() + f.open_text, &total, sizeof total);
        f.block.append(text, n);
        f.recorded();
    });
}

void record_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& f = *static_cast<Flight*>(data);
    f.reported = true;
    if (left_behind(f)) return;
    f.guarded([&] {
        f.open_text = std::string::npos;
        f.block += 'D';
        f.put(static_cast<unsigned long>(f.api.GetErrorLineNumber(f.parser)));
        f.put(static_cast<unsigned long>(f.api.GetErrorColumnNumber(f.parser)));
        f.recorded();
    });
}

void record_other(void* data, const XML_Char*, int) {
    auto& f = *static_cast<Flight*>(data);
    f.reported = true;
    (void)left_behind(f);
}

int relay_encoding(void* data, const XML_Char* name, XML_Encoding* info) {
    auto& f = *static_cast<Flight*>(data);
    f.copying = false;
    int result = XML_STATUS_ERROR;
    f.unbatch();
    f.guarded([&] { result = f.ask(name, info); });
    return result;
}

[[noreturn]] void raise_orphaned() {
    rt::raise(PyExc_RuntimeError,
              "the XML read cannot go on in a process forked during it: the thread that parsed it is not there");
}

void resolve(Flight& f, const XML_Char* name, XML_Encoding* table) {
    const int result = f.api.DefaultUnknownEncodingHandler(nullptr, name, table);
    if (PyErr_Occurred()) throw py::error_already_set();
    if (f.orphaned()) raise_orphaned();
    std::lock_guard lock(f.mutex);
    f.encoding = result;
}

/// Calls `callback` (one of the direct callbacks) on the helper thread unless the caller has left:
/// the caller takes the lock to leave, so no call is under way once it has.
/// The lock is held across batch_calls calls; a handler done wakes the caller, which leaves. The
/// first `element` event after that quiets expat.
template <bool element = false, class... Args>
void relay(void* data, void (*callback)(void*, Args...), Args... args) {
    auto& f = *static_cast<Flight*>(data);
    f.reported = true;
    if (left_behind(f)) {
        if (element) f.quiet_here();
        return;
    }
    f.guarded([&] {
        if (!f.batch.owns_lock()) f.batch.lock();
        if (!f.abandoned) {
            callback(f.direct.get(), args...);
            if (f.direct->done()) {
                // Nothing more is of use to the handler: expat only scans on, and the caller leaves.
                f.silent = true;
                f.news.notify_all();
            }
        }
        if (++f.batched == Flight::batch_calls) f.unbatch();
    });
}

void relay_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    relay<true>(data, on_start, name, attributes);
}
void relay_end(void* data, const XML_Char* name) { relay<true>(data, on_end, name); }
void relay_text(void* data, const XML_Char* text, int size) { relay(data, on_text, text, size); }
void relay_doctype(void* data, const XML_Char* name, const XML_Char* sysid, const XML_Char* pubid, int subset) {
    relay(data, on_doctype, name, sysid, pubid, subset);
}
void relay_other(void* data, const XML_Char* text, int size) { relay(data, on_other, text, size); }

void replay(Reading& r, const std::string& log) {
    const char* at = log.data();
    const char* const end = at + log.size();
    auto size = [&at] {
        std::uint32_t n;
        std::memcpy(&n, at, sizeof n);
        at += sizeof n;
        return n;
    };
    // A part as Flight::put_part wrote it: the C string, its NUL passed over.
    auto part = [&] {
        const std::size_t n = size();
        const char* s = at;
        at += n + 1;
        return s;
    };
    std::vector<const char*> attributes;
    while (at < end && !r.done()) {
        switch (*at++) {
            case 'S': {
                const char* name = part();
                attributes.clear();
                for (std::size_t k = 2 * std::size_t{size()}; k > 0; --k) attributes.push_back(part());
                attributes.push_back(nullptr);
                on_start(&r, name, attributes.data());
                break;
            }
            case 'E':
                on_end(&r, part());
                break;
            case 'T': {
                const std::uint32_t n = size();
                on_text(&r, at, static_cast<int>(n));
                at += n;
                break;
            }
            default: {  // 'D'
                unsigned long position[2];
                std::memcpy(position, at, sizeof position);
                at += sizeof position;
                r.doctype = true;
                r.doctype_line = position[0];
                r.doctype_column = position[1];
            }
        }
    }
}

void Left::sweep() {
    std::vector<py::object> dropped;
    auto& left = all();
    for (std::size_t k = 0; k < left.size();) {
        const Flight& f = *left[k].flight;
        if (f.flying && getpid() == f.pid) {
            ++k;
            continue;
        }
        dropped.push_back(std::move(left[k].keep));
        left[k] = std::move(left.back());
        left.pop_back();
    }
    // Dropped once the list is whole again: a subclass's finalizer may read again.
}

std::vector<Left::Entry>& Left::all() {
    static constinit rt::Once<std::vector<Entry>*> left;
    return *left.get([] { return new std::vector<Entry>(); });
}

namespace {

/// What the helpers' requests share with the interpreter's exit. Constant-initialised and never
/// destroyed (its destructor is trivial): a helper may ask while the process ends, before any
/// call of the runtime has made anything.
struct Waking {
    /// Held around each request and by the atexit callback. Its holders never wait for the GIL or
    /// for anything: the GIL's holder may wait on it for a moment only. A forked child, which lacks
    /// the helper that held it, gets a new one (renew_after_fork).
    std::mutex mutex;
    bool armed = false;   ///< the atexit callback is registered
    bool closed = false;  ///< ... and has run: no more requests
    /// The process that asked for a sweep that has not begun, or 0: one request serves every
    /// helper done meanwhile. A forked child asks anew.
    std::atomic<pid_t> asked{0};
};
static_assert(std::is_trivially_destructible_v<Waking>);
constinit Waking waking;

/// In a child after fork() only the forking thread exists: a helper that held the lock is gone.
void renew_after_fork() {
    new (&waking.mutex) std::mutex();
    waking.asked = 0;
}

/// The sweep a helper asked for, on the main thread with the GIL. Raises nothing: what it cannot
/// do waits for a read's sweep.
int sweep_asked(void*) {
    waking.asked = 0;
    try {
        Left::sweep();
    } catch (const std::exception&) {
    }
    return 0;
}

PyObject* close_waking(PyObject*, PyObject*) {
    std::lock_guard lock(waking.mutex);
    waking.closed = true;
    Py_RETURN_NONE;
}

PyMethodDef close_waking_def = {"close_xml_helper_requests", rt::entry<close_waking>, METH_NOARGS, nullptr};

}  // namespace

void Left::arm() {
    // With the GIL; two threads that both register here close twice, which is harmless.
    static bool registered = false;
    if (registered) return;
    py::object main = rt::getattr(rt::import("threading"), "main_thread"_py)();
    if (!rt::truthy(rt::getattr(main, "is_alive"_py)())) return;
    py::object close = py::reinterpret_steal<py::object>(PyCFunction_New(&close_waking_def, nullptr));
    if (!close) throw py::error_already_set();
    rt::getattr(rt::import("atexit"), "register"_py)(close);
    pthread_atfork(nullptr, nullptr, renew_after_fork);
    registered = true;
    std::lock_guard lock(waking.mutex);
    waking.armed = true;
}

void Left::wake() noexcept {
    const pid_t self = getpid();
    if (waking.asked.exchange(self) == self) return;
    std::lock_guard lock(waking.mutex);
    // Py_AddPendingCall needs neither the GIL nor a thread state, and fails only on a full queue.
    if (!waking.armed || waking.closed || Py_AddPendingCall(rt::entry<sweep_asked>, nullptr) != 0) waking.asked = 0;
}

bool copies_input() {
    // Made with the GIL: the import and the features' items may run a collection or a caller's code.
    static constinit rt::Once<bool> copies;
    return copies.get([] {
        py::object features = rt::getattr(rt::import("pyexpat"), "features"_py);
        for (py::handle feature : features) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(feature);
            if (rt::eq(pair[0], "XML_CONTEXT_BYTES"_py)) return rt::truthy(pair[1]);
        }
        return false;
    });
}

}  // namespace korvel::xml::detail
