// cpp/lib/xmlread/xmlread.cpp — the incremental XML reader of xmlread.h on the interpreter's
// expat. The capsule offers no XML_StopParser: a stopped or failed read makes the callbacks inert
// and no further chunk is fed.
//
// What expat hands back to the interpreter: a declared encoding expat lacks is resolved by
// pyexpat's handler through the interpreter's codecs (Python calls, made with the GIL held on the
// caller's thread), and the error it sets (ValueError, LookupError) passes on before anything else
// calls Python, as _elementtree's expat_parse does.
//
// Each value read() returns is parsed as ElementTree's one Parse call over it parses it, and its
// events are reported before read() is called again: no read() is made that ElementTree would not
// make. expat copies the bytes of each call into a buffer of its own, so a long value goes in
// pieces (on the caller's thread, with the signal handlers run between them) where that parses the
// same: always before expat 2.6, which parses as far as it can at every call. From 2.6 expat
// defers a parse over an unfinished token by what earlier calls left and what its buffer holds:
// there ElementTree's expat is followed call by call (TheirBuffer), and a value goes in pieces with
// the deferral off once ElementTree's call would parse, held back while it would wait
// (Parser::push_exact). That needs to know in bytes where expat stands, which it tells only in
// lines and columns (Positions, columns_of): a document in UTF-16 or in an encoding not known
// here, or one whose start is too short to tell, goes in one call per value, as ElementTree feeds
// it, below whole_below bytes.
// Before 2.6 every call scans an unfinished token again: over one, a piece holds at least as many
// bytes as the token, read() is asked for as many, so a huge token read from a file costs linear
// time; and a short value that can neither end the pending token nor break it (Markup) is held
// back until one that can comes, or read() fails, so short reads from a pipe or a socket cost
// linear time too.
//
// One Parse call cannot be interrupted, and a long one takes seconds (expat copies a long name
// several times). So a long call (over a long unfinished token, or a long value fed whole) runs on
// a helper thread (a Flight) where releasing the GIL pays at the switch interval, while the
// caller's thread answers signals and, for a handler that needs the GIL, runs the handler on the
// events as expat reports them; an encoding expat lacks is asked of the caller's thread too.
// Between those the caller waits for the helper without the GIL. On Ctrl-C, or once the handler is
// done, the caller leaves: the helper reports nothing more and stops where it can (Flight), and the
// caller waits for that, so that the helper, expat's buffer and the caller's bytes end with the
// read. The read's state and handler are on the heap, shared with the helper: a greenlet switch may
// set the caller's stack aside meanwhile. A child forked meanwhile has no helper: its read raises
// RuntimeError rather than wait for one. At a long switch interval, where taking the GIL back
// would cost more than the call, the call stays on the caller's thread with the GIL held, as
// ElementTree's does.
//
// Nothing leaves an expat callback: report() keeps a handler's exception for the caller, and a
// helper's callbacks keep what they meet (Flight::guarded).
#include "xmlread.h"

// pyexpat.h names expat's types without declaring them: they come first.
#include "expat_abi.h"

#include <pyexpat.h>

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::xml {

// Named rather than anonymous: Reader::State holds these types, and a class with linkage may not
// hold a member of an anonymous namespace's type once a build merges the sources.
namespace detail {

namespace rt = korvel::rt;

/// The expat entry points of the interpreter, taken once from pyexpat's capsule (as
/// PyCapsule_Import finds it), which is held for the life of the process: from 3.12 the table is
/// memory of the module's own that the capsule frees, and pyexpat may be dropped from sys.modules
/// and imported again (module reloaders, some test runners) while parsers made from it live on.
const PyExpat_CAPI& expat() {
    static const PyExpat_CAPI* api = nullptr;
    if (api) return *api;
    py::object capsule = rt::getattr(rt::import("pyexpat"), "expat_CAPI"_py);
    auto* found = static_cast<const PyExpat_CAPI*>(PyCapsule_GetPointer(capsule.ptr(), PyExpat_CAPSULE_NAME));
    if (!found) throw py::error_already_set();
    // As _elementtree checks it: the layout this file was compiled against.
    if (std::strcmp(found->magic, PyExpat_CAPI_MAGIC) != 0 ||
        static_cast<std::size_t>(found->size) < sizeof(PyExpat_CAPI)) {
        rt::raise(PyExc_ImportError, "pyexpat version is incompatible");
    }
    capsule.release();
    api = found;
    return *api;
}

/// Events between two runs of the signal handlers while the callbacks hold the GIL: a few
/// hundred microseconds of parsing, or a few milliseconds of handlers that call Python.
constexpr unsigned events_per_check = 256;

/// One read: the handler, and the first failure, kept until expat returns (its C frames must
/// not be unwound, and the capsule offers no way to stop it, so later events are ignored). On the
/// heap, shared with a helper that calls the handler (Flight::direct): nothing a helper writes may
/// live on the caller's stack, which a greenlet switch sets aside and lends to other code.
struct Reading : std::enable_shared_from_this<Reading> {
    explicit Reading(std::shared_ptr<Handler> h) : owner(std::move(h)), handler(*owner) {}
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    const std::shared_ptr<Handler> owner;
    Handler& handler;
    std::exception_ptr failure;
    bool doctype = false;               ///< a DOCTYPE was met: the document is refused
    bool reported = false;              ///< expat reported a token (any kind) since this flag was last cleared
    const PyExpat_CAPI* api = nullptr;  ///< the parser of this read, for positions inside a callback
    XML_Parser parser = nullptr;
    unsigned long doctype_line = 0, doctype_column = 0;  ///< where expat met the DOCTYPE
    /// The callbacks run on the caller's thread with the GIL held, expat past the XML declaration
    /// (see Checks): every events_per_check events they run rt::check_signals, which lets other
    /// threads run. What expat reads meanwhile is immutable or a copy (Value).
    bool checking = false;
    /// Checks begin after the next report: the first token may be the XML declaration, whose
    /// encoding expat resolves (through Python) only after reporting it.
    bool arming = false;
    /// A call on the caller's thread: once the read is done, expat is told to report nothing more,
    /// so that the rest of the call (Ctrl-C's wait) is a plain scan.
    bool quiets = false;
    unsigned events = 0;

    bool done() const noexcept { return handler.stopped() || failure || doctype; }
};

/// Lets the callbacks run the signal handlers for one scope, where they hold the GIL: from the
/// start once expat is `settled` past the XML declaration, else from its first report on.
class Checks {
public:
    Checks(Reading& r, bool settled) : r_(r) {
        r_.checking = settled;
        r_.arming = !settled;
    }
    ~Checks() { r_.checking = r_.arming = false; }
    Checks(const Checks&) = delete;
    Checks& operator=(const Checks&) = delete;

private:
    Reading& r_;
};

/// Reports one event: runs `call(handler)` unless the read is done, after the signal handlers
/// when due; a failure is kept for the caller.
template <class F>
void report(void* data, F&& call, std::size_t bytes = 0) {
    auto& r = *static_cast<Reading*>(data);
    r.reported = true;
    if (r.done()) return;
    try {
        if (r.checking) {
            // A long text, or other run of bytes, counts an event per 4 KB: a call over long texts
            // makes few events.
            r.events += 1 + static_cast<unsigned>(std::min<std::size_t>(bytes >> 12, events_per_check));
            if (r.events >= events_per_check) {
                r.events = 0;
                rt::check_signals();
            }
        } else if (r.arming) {
            r.arming = false;
            r.checking = true;
        }
        call(r.handler);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        r.failure = std::current_exception();
    }
    if (r.quiets && r.done()) {
        // A DOCTYPE later in the call is still refused, as before.
        r.api->SetElementHandler(r.parser, nullptr, nullptr);
        r.api->SetCharacterDataHandler(r.parser, nullptr);
        r.api->SetDefaultHandlerExpand(r.parser, nullptr);
    }
}

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    report(data, [&](Handler& h) { h.start(name, attributes); });
}

void on_end(void* data, const XML_Char* name) {
    report(data, [&](Handler& h) { h.end(name); });
}

void on_text(void* data, const XML_Char* text, int size) {
    report(data, [&](Handler& h) { h.text(text, static_cast<std::size_t>(size)); }, static_cast<std::size_t>(size));
}

// Outside XML may not declare anything: a DTD could define entities (expansion bombs) or name
// external resources. The error names expat's position inside this handler (the end of the
// declaration's head), as a pyexpat handler reads it: not where the piece fed then ended.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& r = *static_cast<Reading*>(data);
    r.reported = true;
    if (r.doctype) return;
    r.doctype = true;
    r.doctype_line = r.api->GetErrorLineNumber(r.parser);
    r.doctype_column = r.api->GetErrorColumnNumber(r.parser);
}

// Every other token (the XML declaration, comments, processing instructions, blanks outside the
// root) reaches this, so that `reported` tells a pending token from silent progress.
void on_other(void* data, const XML_Char*, int size) {
    report(data, [](Handler&) {}, static_cast<std::size_t>(size));
}

/// Runs `work`, which frees many megabytes and touches no Python object, on a thread of its own:
/// the pages go back to the system meanwhile without holding up the caller, who holds the GIL
/// (releasing it instead would cost up to a switch interval beside a busy thread). Runs it here
/// when no thread can be had.
template <class F>
void aside(F work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::exception&) {
        work();
    }
}

/// Longer than this to take the GIL back while a helper waits for room, and more room is given.
constexpr auto slow_return = std::chrono::milliseconds(10);

/// How often the caller's thread looks for signals while a helper parses: each look takes the GIL
/// back, which beside a busy thread costs up to a switch interval (0.1 s and a 0.2 s interval keep
/// Ctrl-C within half a second).
constexpr auto poll = std::chrono::milliseconds(100);

/// How long a caller that leaves waits with the GIL held for its helper to end its slice (a few
/// milliseconds of parsing) before it lets other threads in meanwhile (Flight); and, leaving on an
/// exception, for expat to finish copying the bytes of the call under way.
constexpr auto slice_wait = std::chrono::milliseconds(20);

/// Whether expat copies the bytes of each Parse call into a buffer of its own before it parses
/// them (its features list XML_CONTEXT_BYTES, as every build does by default): once a call has
/// reported anything, it reads the caller's bytes no more.
bool copies_input() {
    static const bool copies = [] {
        py::object features = rt::getattr(rt::import("pyexpat"), "features"_py);
        for (py::handle feature : features) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(feature);
            if (rt::eq(pair[0], "XML_CONTEXT_BYTES"_py)) return rt::truthy(pair[1]);
        }
        return false;
    }();
    return copies;
}

/// One Parse call run on a helper thread. Shared by the caller and the helper; what the helper
/// leaves (`status`, `reported`, `failure`) is read once `done` is set.
///
/// Before expat 2.6 the helper feeds the piece to expat in slices (`sliced`), which parse it as one
/// call does, and looks between two whether the caller has left: then it stops, so that a caller
/// that found what it looked for, or met an error or Ctrl-C, waits a slice for it and leaves
/// nothing behind. Once a slice ends inside a token longer than a slice, the rest goes in one
/// call, as each call would scan that token again from its start. So does a helper from 2.6 with
/// expat's reparse deferral off; with it on, slices would change what expat holds back, and the
/// piece goes in one call, as ElementTree feeds it: once the caller has left expat reports nothing
/// more and only scans to its end.
///
/// A handler that needs no GIL is called from the helper (`direct`), under the lock, so that it is
/// never called once the caller has left. Any other is called on the caller's thread while expat
/// goes on: events are recorded in blocks that the caller replays as they come (at most `room`
/// bytes of them wait, so the record stays small), a long name, value or text copied like any
/// other: expat waiting in its callback while the caller runs it would cost the caller a wait for
/// the GIL at each such event. A declared encoding that expat lacks is handed over: pyexpat's
/// handler calls the interpreter's codecs, so the caller runs it with the GIL held while expat waits.
struct Flight {
    const PyExpat_CAPI& api;
    XML_Parser parser;
    std::shared_ptr<Reading> direct;           ///< the read of a handler that needs no GIL, or null
    std::shared_ptr<const std::string> owner;  ///< holds `piece` when it is a copy of ours
    std::string_view piece;
    bool last;
    std::size_t pending = 0;  ///< bytes fed since a Parse call last reported a token, before the piece
    bool sliced = false;      ///< the piece goes to expat in slices
    /// A Parse call is about to begin, or has begun and reported nothing yet: expat may still be
    /// copying the piece. Set under the lock, by a helper that goes on (carry_on).
    std::atomic<bool> copying{true};
    bool copies = false;  ///< expat copies what a call is given (copies_input)
    /// The process the helper runs in: a child forked meanwhile has no helper.
    const pid_t pid = getpid();
    /// The helper has not ended: cleared last, once it touches nothing of the flight.
    std::atomic<bool> flying{true};

    /// The fewest bytes a slice holds: what a Parse call over them takes (a few milliseconds) is how
    /// long a caller that leaves waits for its helper.
    static constexpr std::size_t slice_bytes = std::size_t{1} << 20;

    /// A block is handed to the caller once it holds this many bytes of records.
    static constexpr std::size_t block_bytes = std::size_t{128} << 10;
    /// What a block is made with: room for the record that passes block_bytes. A block that a
    /// longer record made larger is not filled again.
    static constexpr std::size_t block_capacity = block_bytes + (std::size_t{64} << 10);
    /// Bytes of blocks that may wait for the caller before expat waits for it, at first.
    static constexpr std::size_t first_room = std::size_t{2} << 20;
    /// The most that may wait: beside a busy thread the caller takes up to a switch interval to
    /// get the GIL back, while expat records on (dense markup, about 200 MB/s: 20 MB in 0.1 s).
    static constexpr std::size_t most_room = std::size_t{32} << 20;

    /// The helper's own: the record of events not yet handed to the caller, each part preceded by
    /// its size, so that no content (an empty value, say) can end a record early: 'S' name count
    /// (attribute name, value)*count; 'E' name; 'T' text (consecutive texts merged); 'D' line
    /// column. A name or value is also followed by a NUL, so that the replay hands the handler
    /// expat's C strings from the record itself.
    std::string block;
    std::size_t open_text = std::string::npos;  ///< where the size of the last record, a text, is
    bool reported = false;                      ///< expat reported a token (any kind) in the slice under way
    bool reported_any = false;                  ///< in any slice
    /// The caller left (`abandoned`), as the helper's callbacks see it without the lock.
    std::atomic<bool> left{false};
    std::exception_ptr failure;  ///< what a callback met: the read fails with it
    XML_Status status = XML_STATUS_ERROR;

    std::mutex mutex;                ///< guards what follows
    std::condition_variable news;    ///< a block was handed over, an encoding asked for, or expat returned
    std::condition_variable taken;   ///< the caller took a block, gave the encoding, or left
    std::deque<std::string> blocks;  ///< recorded events for the caller, in order
    std::size_t waiting = 0;         ///< the bytes of `blocks`
    std::vector<std::string> spare;  ///< blocks the caller has replayed, for the helper to fill again
    bool caller_waits = false;       ///< the caller waits for news: expat waiting for room is worth a wake-up
    bool helper_waits = false;       ///< the helper waits for room: a block taken is worth one
    std::size_t room = first_room;   ///< bytes of blocks that may wait; more once expat waited while the caller did
    /// An encoding expat lacks, asked of the caller's thread (expat waiting meanwhile): its name
    /// and the table pyexpat's handler fills; null when none is asked.
    const XML_Char* asked = nullptr;
    XML_Encoding* asked_table = nullptr;
    int encoding = XML_STATUS_ERROR;  ///< what pyexpat's encoding handler returned
    bool done = false;                ///< expat returned
    bool abandoned = false;           ///< the caller left: the helper stops
    bool gone = false;                ///< ... without waiting for it: the helper frees the parser

    /// The helper's hold of `mutex` across a batch of direct calls: one lock per call would cost
    /// more than many a call does.
    std::unique_lock<std::mutex> batch{mutex, std::defer_lock};
    unsigned batched = 0;  ///< direct calls made in this hold
    static constexpr unsigned batch_calls = 256;

    /// Ends the helper's hold of `mutex`, if any (std::mutex::unlock throws nothing).
    void unbatch() noexcept {
        if (batch.owns_lock()) batch.unlock();
        batched = 0;
    }

    Flight(const PyExpat_CAPI& a, XML_Parser p, std::shared_ptr<Reading> d, bool l)
        : api(a), parser(p), direct(std::move(d)), last(l) {}

    /// The Parse calls, on the helper thread. A copy of the bytes is freed here, after `done`: the
    /// free of a long one takes long, and the caller holds the GIL. (std::mutex::lock throws only
    /// for errors that a default mutex cannot have: EINVAL, EDEADLK.)
    void fly() noexcept {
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
        {
            std::lock_guard lock(mutex);
            status = s;
            done = true;
            if (gone) api.ParserFree(parser);
            news.notify_all();
        }
        bytes.reset();
        flying = false;
    }

    /// Whether expat has returned.
    bool finished() {
        std::lock_guard lock(mutex);
        return done;
    }

    /// Between two slices: whether to go on, the caller still there and the handler this helper
    /// calls not done; then expat reads the caller's bytes again.
    bool carry_on() {
        std::lock_guard lock(mutex);
        if (abandoned || (direct && direct->done())) return false;
        copying = true;
        return true;
    }

    /// Once the caller has left, expat reports nothing more: it only scans to the end of its call.
    void quiet() {
        api.SetElementHandler(parser, nullptr, nullptr);
        api.SetCharacterDataHandler(parser, nullptr);
        api.SetStartDoctypeDeclHandler(parser, nullptr);
        api.SetDefaultHandlerExpand(parser, nullptr);
    }

    /// Whether this is a child forked while the helper ran: the helper is not here, and what it
    /// shares (the lock above all) may stand as it left it.
    bool orphaned() const { return flying && getpid() != pid; }

    /// Hands the events recorded so far to the caller, once fewer than `room` bytes wait, or one
    /// block (a long record makes a block larger than the room).
    void publish() {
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
            quiet();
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

    /// Waits, on the caller's thread, until expat has returned or waits for the caller (for room,
    /// or for an encoding), or `poll` has passed. Blocks that come meanwhile wait: each time the
    /// caller takes the GIL back may cost it a switch interval beside a busy thread, so it does so
    /// once for many of them.
    void await_news() {
        std::unique_lock lock(mutex);
        caller_waits = true;
        // The helper may still wait for room the caller has made since: it is woken and goes on.
        news.wait_for(lock, poll,
                      [this] { return done || asked || (helper_waits && waiting >= room && blocks.size() > 1); });
        caller_waits = false;
    }

    /// After the caller took long to get the GIL back (beside a busy thread, up to a switch
    /// interval) while expat waited for room: as much as may ever wait may from now on.
    void widen() {
        std::lock_guard lock(mutex);
        if (!helper_waits || room >= most_room) return;
        room = most_room;
        taken.notify_all();
    }

    /// Asks the caller's thread for the encoding `name`, after the events recorded before, and
    /// waits until it has filled `table`; returns what pyexpat's handler returned.
    int ask(const XML_Char* name, XML_Encoding* table) {
        publish();
        std::unique_lock lock(mutex);
        if (abandoned) return XML_STATUS_ERROR;
        asked = name;
        asked_table = table;
        news.notify_all();
        taken.wait(lock, [this] { return !asked || abandoned; });
        return std::exchange(encoding, XML_STATUS_ERROR);
    }

    template <class T>
    void put(const T& value) {
        block.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    /// A C string expat reported, of `size` bytes: its size, its bytes and its NUL.
    void put_part(const char* text, std::size_t size) {
        put(static_cast<std::uint32_t>(size));
        block.append(text, size + 1);
    }
    /// Ends a record: its block goes to the caller once it is long enough.
    void recorded() {
        if (block.size() >= block_bytes) publish();
    }

    /// Runs `body`, a callback's work on the helper thread, which expat calls from C: nothing may
    /// leave it. What it throws (a record that cannot grow, a lock) fails the read, raised on the
    /// caller's thread once expat has returned; later events are dropped. Only a std::exception
    /// can come: the thread runs no Python code, the handler's own exceptions are kept by report(),
    /// and nothing cancels the thread.
    template <class F>
    void guarded(F&& body) noexcept {
        if (failure) return;
        try {
            body();
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
    }
};

/// Whether the caller of `f` has left: expat is told to report nothing more. Every callback of the
/// helper's comes here first.
bool left_behind(Flight& f) {
    if (f.copying.load(std::memory_order_relaxed)) f.copying = false;
    if (!f.left.load(std::memory_order_relaxed)) return false;
    f.quiet();
    return true;
}

void record_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& f = *static_cast<Flight*>(data);
    f.reported = true;
    if (left_behind(f)) return;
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
    if (left_behind(f)) return;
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

/// expat's request for an encoding it lacks, made on the helper: run on the caller's thread.
int relay_encoding(void* data, const XML_Char* name, XML_Encoding* info) {
    auto& f = *static_cast<Flight*>(data);
    f.copying = false;
    int result = XML_STATUS_ERROR;
    f.unbatch();
    f.guarded([&] { result = f.ask(name, info); });
    return result;
}

/// Raised in a child forked during a read whose helper was parsing: the child has no such thread.
[[noreturn]] void raise_orphaned() {
    rt::raise(PyExc_RuntimeError,
              "the XML read cannot go on in a process forked during it: the thread that parsed it is not there");
}

/// Resolves the encoding a helper asked for, on the caller's thread with the GIL held: expat
/// waits in its callback meanwhile. A failure of pyexpat's handler (its Python error) passes out.
void resolve(Flight& f, const XML_Char* name, XML_Encoding* table) {
    const int result = f.api.DefaultUnknownEncodingHandler(nullptr, name, table);
    if (PyErr_Occurred()) throw py::error_already_set();
    if (f.orphaned()) raise_orphaned();
    std::lock_guard lock(f.mutex);
    f.encoding = result;
}

/// Calls `callback` (one of the direct callbacks) on the helper thread unless the caller has left:
/// the caller takes the lock to leave, so no call is under way once it has.
/// The lock is held across batch_calls calls; a handler done wakes the caller, which leaves.
template <class... Args>
void relay(void* data, void (*callback)(void*, Args...), Args... args) {
    auto& f = *static_cast<Flight*>(data);
    f.reported = true;
    if (left_behind(f)) return;
    f.guarded([&] {
        if (!f.batch.owns_lock()) f.batch.lock();
        if (!f.abandoned) {
            callback(f.direct.get(), args...);
            if (f.direct->done()) {
                // Nothing more is of use to the handler: expat only scans on, and the caller leaves.
                f.quiet();
                f.news.notify_all();
            }
        }
        if (++f.batched == Flight::batch_calls) f.unbatch();
    });
}

void relay_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    relay(data, on_start, name, attributes);
}
void relay_end(void* data, const XML_Char* name) { relay(data, on_end, name); }
void relay_text(void* data, const XML_Char* text, int size) { relay(data, on_text, text, size); }
void relay_doctype(void* data, const XML_Char* name, const XML_Char* sysid, const XML_Char* pubid, int subset) {
    relay(data, on_doctype, name, sysid, pubid, subset);
}
void relay_other(void* data, const XML_Char* text, int size) { relay(data, on_other, text, size); }

/// Hands a block of a Flight's record to the handler, in order, as the direct callbacks would
/// have, with the GIL held.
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

/// Leaves a Flight's bytes to drop once its helper is done, where the caller could not wait for
/// it (it left on an error inside one long call): what the caller held them with is kept here,
/// with the GIL, and dropped at a later read once expat has returned (or in a forked child, where
/// no helper reads them). Never freed itself, as the interpreter's objects are not freed at exit.
class Left {
public:
    static void leave(std::shared_ptr<Flight> flight, py::object keep) {
        if (keep) all().push_back({std::move(flight), std::move(keep)});
    }
    /// Drops what the helpers that are done no longer read.
    static void sweep() {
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

private:
    struct Entry {
        std::shared_ptr<Flight> flight;
        py::object keep;
    };
    static std::vector<Entry>& all() {
        static auto* left = new std::vector<Entry>();
        return *left;
    }
};

// No expat code stands for a refused DOCTYPE: ours sits above every code expat defines.
constexpr long forbidden_doctype_code = 1000;

/// Raises ElementTree's ParseError as its own parser builds it (expat_set_error in
/// _elementtree.c): "<message>: line L, column C", with `code` and `position`.
[[noreturn]] void raise_parse_error(const char* message, long code, unsigned long line, unsigned long column) {
    py::object error_type = rt::getattr(rt::import("xml.etree.ElementTree"), "ParseError"_py);
    py::object error =
        error_type(rt::cat(message, ": line ", std::to_string(line), ", column ", std::to_string(column)));
    rt::setattr(error, "code"_py, py::int_(code));
    rt::setattr(error, "position"_py, py::make_tuple(line, column));
    rt::raise(error);
}

/// No call is longer than expat's int length allows with room for its buffer's growth: a value
/// of more than this goes in calls of this many bytes.
constexpr std::size_t max_piece = std::size_t{1} << 30;
/// A value goes to expat in pieces of about this many bytes (more over a long unfinished token)
/// while the GIL is held: expat copies each call's bytes into a buffer of its own, so a huge value
/// costs no second copy of itself, and the signal handlers run between pieces (a long text makes few
/// events). With the GIL released a piece is rt::nogil_min_bytes, so that the release pays.
constexpr std::size_t gil_piece = std::size_t{1} << 20;
/// A Parse call over an unfinished token of this many bytes or more runs on a helper thread where
/// a release pays at the switch interval: the call scans the token again, at expat's slowest (a
/// name, about 10 ms per MB), and Ctrl-C may not take more than half a second. Below it no thread is
/// started.
constexpr std::size_t away_from = std::size_t{4} << 20;
/// For a handler that needs no GIL, a call over fewer bytes than this (and over no long unfinished
/// token) runs on the caller's thread, with the GIL released where that pays: it lasts some 50 ms
/// at most.
constexpr std::size_t long_value = std::size_t{16} << 20;
/// From expat 2.6, where ElementTree's expat is not followed (Parser::exact), a value of fewer bytes
/// than this goes to expat in one Parse call, as ElementTree feeds it, even where pieces would parse
/// as much of it (see Parser::defers): expat's buffer is then as large as ElementTree's, and its
/// room decides, as there, when later short values inside a long token are parsed. A longer value
/// goes in pieces: a copy of it in expat's buffer would cost more than the exact timing of such
/// reads is worth.
constexpr std::size_t whole_below = std::size_t{64} << 20;
/// A value read of this many bytes gives its pages back before it is freed (rt::drop_bytes): above
/// the allocator's largest threshold for blocks of their own (32 MB in glibc), whose free gives them
/// back anyway.
constexpr std::size_t drop_from = std::size_t{64} << 20;

/// Switches expat's reparse deferral (from expat 2.6) on or off where the interpreter's capsule has
/// the switch (from 3.13; null where its expat is older); false where it has none.
template <class Api>
bool switch_deferral(const Api& api, XML_Parser p, bool on) {
    if constexpr (requires { api.SetReparseDeferralEnabled; }) {
        if (api.SetReparseDeferralEnabled) return api.SetReparseDeferralEnabled(p, on ? 1 : 0) != 0;
    }
    (void)api;
    (void)p;
    (void)on;
    return false;
}

/// The bytes may_declare needs.
constexpr std::size_t head_size = 6;

/// Whether a document that begins with `start` (its first head_size bytes)
/// may open with an XML declaration, whose encoding expat may ask the interpreter's codecs for:
/// "<?xml" after an optional UTF-8 byte order mark, or any UTF-16 form (a mark, or "<" beside a NUL).
bool may_declare(std::string_view start) {
    if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
    if (start.size() < 2) return true;
    const auto first = static_cast<unsigned char>(start[0]), second = static_cast<unsigned char>(start[1]);
    if ((first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE) || first == 0 || second == 0) {
        return true;
    }
    return std::string_view("<?xml").starts_with(start.substr(0, 5));
}

/// The encoding that an XML declaration (its text up to "?>") names, lowercased, up to its closing
/// quote or the end; empty where "encoding" has no quote after it; none where the declaration names
/// none.
std::optional<std::string> declared_encoding(std::string_view declaration) {
    std::string text(declaration);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = text.find("encoding");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t quote = text.find_first_of("\"'", at);
    if (quote == std::string::npos) return std::string();
    return text.substr(quote + 1, text.find(text[quote], quote + 1) - quote - 1);
}

/// How expat counts the columns of a document that begins with `start`.
enum class Columns {
    unknown,     ///< not known here: UTF-16, another encoding, or a start too short to tell
    characters,  ///< one per UTF-8 character: a str (fed as its UTF-8), bytes undeclared or declared UTF-8
    bytes,       ///< one per byte: declared in a single-byte encoding whose bytes below 0x80 are ASCII
};

/// How expat counts the columns of a document that begins with `start`, from its XML declaration
/// when `start` holds it whole.
Columns columns_of(std::string_view start, bool text) {
    if (text) return Columns::characters;
    if (start.size() < head_size) return Columns::unknown;
    if (!may_declare(start.substr(0, head_size))) return Columns::characters;
    const bool marked = start.starts_with("\xEF\xBB\xBF");
    if (marked) start.remove_prefix(3);
    if (!start.starts_with("<?xml")) return Columns::unknown;  // UTF-16
    const std::size_t close = start.substr(0, 1024).find("?>");
    if (close == std::string_view::npos) return Columns::unknown;
    const std::optional<std::string> name = declared_encoding(start.substr(0, close));
    if (!name || *name == "utf-8") return Columns::characters;
    if (marked) return Columns::unknown;
    for (std::string_view single : {"iso-8859-", "windows-125", "cp125"}) {
        if (name->starts_with(single)) return Columns::bytes;
    }
    for (std::string_view single : {"us-ascii", "ascii", "latin-1", "latin1"}) {
        if (*name == single) return Columns::bytes;
    }
    return Columns::unknown;
}

/// ElementTree's expat from 2.6, followed call by call in what decides its reparse deferral: its
/// buffer, as XML_GetBuffer makes room in it (context bytes kept, size doubled), and the bytes
/// pending when a call last parsed nothing. A call that cannot finish the token pending parses
/// nothing until those bytes have doubled, or until the call asks for more room than the buffer
/// has left. Fed in pieces with the deferral off when such a call parses, and held back while it
/// waits, a value is parsed as ElementTree's one call parses it, without expat's copy of it whole.
class TheirBuffer {
public:
    /// A Parse call over `size` bytes (more than none): whether expat parses (else it waits).
    bool parses(std::size_t size) {
        make_room(size);
        end_ += size;
        const std::size_t room = ptr_ - std::min(ptr_, context) + (size_ - end_);
        return end_ - ptr_ >= 2 * before_ || size > room;
    }

    /// After a call that parsed: expat consumed `consumed` of the bytes pending.
    void parsed(std::size_t consumed) {
        before_ = consumed == 0 ? end_ - ptr_ : 0;
        ptr_ += consumed;
    }

private:
    static constexpr std::size_t context = 1024;  ///< XML_CONTEXT_BYTES
    static constexpr std::size_t initial = 1024;  ///< the size a buffer's first growth doubles

    void make_room(std::size_t size) {
        if (made_ && size <= size_ - end_) return;
        const std::size_t keep = std::min(ptr_, context);
        const std::size_t needed = size + (end_ - ptr_) + keep;
        if (made_ && needed <= size_) {
            const std::size_t shift = ptr_ - keep;
            end_ -= shift;
            ptr_ -= shift;
            return;
        }
        std::size_t grown = made_ ? size_ : initial;
        do {
            grown *= 2;
        } while (grown < needed);
        end_ = end_ - ptr_ + keep;
        ptr_ = keep;
        size_ = grown;
        made_ = true;
    }

    std::size_t size_ = 0;    ///< the buffer's size
    std::size_t ptr_ = 0;     ///< where what expat has not consumed begins in it
    std::size_t end_ = 0;     ///< where the bytes fed end in it
    std::size_t before_ = 0;  ///< the bytes pending when a call last parsed nothing, else 0
    bool made_ = false;       ///< the buffer exists
};

/// Where expat stands in the bytes fed to it, in bytes, from the line and column it reports after
/// a Parse call (where what it has not consumed begins): a column per UTF-8 character, or per byte
/// in a single-byte encoding; a line ended by LF, CR or CR LF.
class Positions {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    /// A column is a byte (else a UTF-8 character).
    void per_byte(bool on) { per_byte_ = on; }

    /// The state after the bytes followed so far.
    struct Mark {
        std::size_t at = 0;     ///< bytes followed
        std::size_t lines = 0;  ///< line ends among them
        std::size_t column = 0; ///< characters since the last one
        bool cr = false;        ///< the last byte was a CR: an LF next ends no line
        /// The last bytes followed (`kept` of them): expat may stand among them after a call that
        /// consumed a little of what it held back (a CR, a ']' of "]]", a character's bytes).
        std::array<char, 64> last{};
        std::size_t kept = 0;
    };

    const Mark& mark() const { return now_; }

    /// Follows `data`, the next bytes fed.
    void follow(std::string_view data) {
        if (data.empty()) return;
        const auto* b = reinterpret_cast<const unsigned char*>(data.data());
        const std::size_t n = data.size();
        const std::size_t from = now_.cr && b[0] == '\n' ? 1 : 0;
        const Counts counts = count(b + from, n - from, per_byte_);
        std::size_t lines = counts.lf + counts.cr;
        if (counts.cr > 0) lines -= count_pairs(b + from, n - from);
        if (lines > 0) {
            std::size_t last = from;
            for (int c : {'\n', '\r'}) {
                if (const void* at = memrchr(b + from, c, n - from)) {
                    last = std::max(last, static_cast<std::size_t>(static_cast<const unsigned char*>(at) - b) + 1);
                }
            }
            now_.column = count(b + last, n - last, per_byte_).begins;
        } else {
            now_.column += counts.begins;
        }
        now_.lines += lines;
        now_.cr = b[n - 1] == '\r';
        now_.at += n;
        const std::size_t size = now_.last.size();
        if (n >= size) {
            std::memcpy(now_.last.data(), b + n - size, size);
            now_.kept = size;
        } else {
            const std::size_t keep = std::min(now_.kept, size - n);
            std::memmove(now_.last.data(), now_.last.data() + now_.kept - keep, keep);
            std::memcpy(now_.last.data() + keep, b, n);
            now_.kept = keep + n;
        }
    }

    /// Where expat's `line` (from 1) and `column` lie in `data`, the bytes followed last from
    /// `from`, or among the few before them that `from` kept: an offset among all the bytes
    /// followed, or npos where it is not there.
    std::size_t find(const Mark& from, std::string_view data, std::size_t line, std::size_t column) const {
        if (line == 0 || line - 1 > now_.lines) return npos;
        const std::string_view before(from.last.data(), from.kept);
        const auto lowest = -static_cast<std::ptrdiff_t>(before.size());
        const auto size = static_cast<std::ptrdiff_t>(data.size());
        // The byte at `i` from the data's start; before it, below 0.
        auto byte = [&](std::ptrdiff_t i) { return i < 0 ? before[before.size() + i] : data[i]; };
        auto back = [&](std::ptrdiff_t i, std::size_t characters) {
            while (characters > 0) {
                if (i == lowest) return npos;
                if (begins(byte(--i))) --characters;
            }
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from.at) + i);
        };
        auto on = [&](std::ptrdiff_t i, std::size_t characters) {
            for (; characters > 0; --characters) {
                if (i == size || byte(i) == '\n' || byte(i) == '\r') return npos;
                ++i;
                while (i < size && !begins(byte(i))) ++i;
            }
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from.at) + i);
        };
        // On the last line: back over the characters after it.
        if (line - 1 == now_.lines) return column > now_.column ? npos : back(size, now_.column - column);
        // Back to the start of that line, then on over its characters.
        const std::size_t ends = now_.lines - (line - 1);  // line ends after that line's start
        std::size_t passed = 0;
        for (std::ptrdiff_t i = size; i > lowest; --i) {
            const char c = byte(i - 1);
            if (c != '\n' && c != '\r') continue;
            if (++passed > ends) return on(i, column);
            if (c == '\n' && i - 1 > lowest && byte(i - 2) == '\r') --i;
        }
        // The line began before the bytes at hand: it is the line the data began on.
        if (line - 1 != from.lines) return npos;
        if (column < from.column) return back(0, from.column - column);
        // Past the LF of a CR LF, and the rest of a character begun before the data, which `from` counted.
        std::ptrdiff_t i = from.cr && size > 0 && data[0] == '\n' ? 1 : 0;
        while (i < size && !begins(byte(i))) ++i;
        return on(i, column - from.column);
    }

private:
    bool begins(char c) const { return per_byte_ || (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

    /// Sixteen bytes at a time, as the compiler's vector extension lays them out on any target.
    using Lanes = unsigned char __attribute__((vector_size(16)));
    static Lanes load(const unsigned char* at) {
        Lanes lanes;
        std::memcpy(&lanes, at, sizeof lanes);
        return lanes;
    }
    /// Each lane that holds a byte a lane-wise test was true of counts one more (the test gives
    /// all bits set there), up to 255 rounds before the lanes are summed.
    static constexpr std::size_t rounds = 255;

    struct Counts {
        std::size_t lf = 0, cr = 0, begins = 0;  ///< LF bytes, CR bytes, bytes that begin a character
    };
    static Counts count(const unsigned char* b, std::size_t n, bool per_byte) {
        Counts counts;
        std::size_t i = 0;
        while (n - i >= sizeof(Lanes)) {
            Lanes lf{}, cr{}, begins{};
            const std::size_t end = i + std::min((n - i) / sizeof(Lanes), rounds) * sizeof(Lanes);
            for (; i < end; i += sizeof(Lanes)) {
                const Lanes v = load(b + i);
                lf -= reinterpret_cast<Lanes>(v == '\n');
                cr -= reinterpret_cast<Lanes>(v == '\r');
                begins -= reinterpret_cast<Lanes>((v & 0xC0) != 0x80);
            }
            for (std::size_t k = 0; k < sizeof(Lanes); ++k) {
                counts.lf += lf[k];
                counts.cr += cr[k];
                counts.begins += begins[k];
            }
        }
        for (; i < n; ++i) {
            counts.lf += b[i] == '\n';
            counts.cr += b[i] == '\r';
            counts.begins += (b[i] & 0xC0) != 0x80;
        }
        if (per_byte) counts.begins = n;
        return counts;
    }
    /// CR LF pairs in [b, b + n).
    static std::size_t count_pairs(const unsigned char* b, std::size_t n) {
        std::size_t pairs = 0, i = 0;
        while (n - i > sizeof(Lanes)) {
            Lanes found{};
            const std::size_t end = i + std::min((n - i - 1) / sizeof(Lanes), rounds) * sizeof(Lanes);
            for (; i < end; i += sizeof(Lanes)) {
                found -= reinterpret_cast<Lanes>((load(b + i) == '\r') & (load(b + i + 1) == '\n'));
            }
            for (std::size_t k = 0; k < sizeof(Lanes); ++k) pairs += found[k];
        }
        for (; i + 1 < n; ++i) pairs += b[i] == '\r' && b[i + 1] == '\n';
        return pairs;
    }

    Mark now_;
    bool per_byte_ = false;
};

/// One value read, as _elementtree's XMLParser.feed takes it: a str as its UTF-8, anything else
/// through the buffer protocol, with the interpreter's errors. The export is held while the value
/// lives, until expat is done with the bytes: meanwhile a bytearray refuses to be resized
/// (BufferError), even from a handler or from another thread while the GIL is released.
///
/// Other threads run while a long value is parsed, where ElementTree parses each value as it was
/// when read() returned it: a buffer that may be written in place (bytearray, mmap, a view of them)
/// is parsed from a copy, so a write meanwhile never mixes two versions of the document. bytes and
/// str are parsed where they are, held by `keep`.
class Value {
public:
    explicit Value(py::handle value) {
        if (PyUnicode_Check(value.ptr())) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
            if (!data) throw py::error_already_set();
            bytes = std::string_view(data, static_cast<std::size_t>(size));
            text = true;
            keep = py::reinterpret_borrow<py::object>(value);
            return;
        }
        view_.emplace(value);
        bytes = view_->bytes();
        PyObject* base = value.ptr();
        if (PyMemoryView_Check(base)) base = PyMemoryView_GET_BUFFER(base)->obj;
        if (base && PyBytes_Check(base)) {
            keep = py::reinterpret_borrow<py::object>(base);
            return;
        }
        owner = std::make_shared<const std::string>(bytes);
        bytes = *owner;
    }

    std::string_view bytes;
    std::shared_ptr<const std::string> owner;  ///< holds `bytes` when they are a copy
    py::object keep;                           ///< else the object whose memory they are
    bool text = false;                         ///< the UTF-8 of a str

private:
    std::optional<rt::Buffer> view_;
};

/// Follows the markup of the bytes a read feeds to expat before 2.6, far enough to tell whether
/// the next value can change anything while expat waits inside an unfinished token (which every
/// Parse call scans again): a value that can neither end that token nor make it malformed is
/// held back and fed with the next one, so short reads inside a long token cost linear time.
///
/// Only tokens that expat keeps whole until they end are followed in detail: tags (an element
/// name, an attribute name, a quoted attribute value) and comments. Text and CDATA sections are
/// reported as they come, so they are never waited in. The pieces held are plain ASCII that the
/// token's grammar takes whatever follows: a comment's text without '-', a value's text without
/// '<', '&' or a quote ('>' is text there), more name characters after a name character. Anything
/// this cannot follow (a DOCTYPE, a declaration of an encoding that is not ASCII-compatible,
/// UTF-16) turns it off for the rest of the read.
class Markup {
public:
    /// Follows `data`, the next bytes fed to expat.
    void follow(std::string_view data) {
        // UTF-16 without a mark opens with a NUL beside the '<'.
        if (fed_ < 2 && data.size() > 1 - fed_ && data[1 - fed_] == '\0') state_ = off;
        const std::size_t end = data.size();
        // Inside a token begun before: followed to its end.
        std::size_t at = through_token(data, 0);
        while (at < end && state_ == text) {
            // Text and tags hold no '<' but where markup begins (else expat has failed already), and
            // only markup opened by "<!" or "<?" may hold one: each is followed through, what lies
            // between passed over; the state at the end is that of the last markup, followed from
            // its '<'.
            const std::size_t opener = next_opener(data, at);
            if (opener == std::string_view::npos) {
                if (const void* lt = memrchr(data.data() + at, '<', end - at)) {
                    for (at = static_cast<std::size_t>(static_cast<const char*>(lt) - data.data());
                         at < end && state_ != off;) {
                        at = step(data, at);
                    }
                }
                break;
            }
            at = through_token(data, step(data, opener));
        }
        fed_ += data.size();
        // A character of several bytes may be unfinished: what follows it may break it.
        if (!data.empty()) high_ = static_cast<unsigned char>(data.back()) >= 0x80;
    }

    /// Whether `data`, fed next, leaves expat where it is: expat waits inside the token that began
    /// before the last `unreported` bytes were fed (a Parse call over them reported nothing), and
    /// `data` can neither end that token nor break it.
    bool inert(std::string_view data, std::size_t unreported) const {
        if (data.empty() || unreported == 0 || token_ + unreported > fed_ || high_) return false;
        auto all = [&](auto&& allowed) {
            return std::all_of(data.begin(), data.end(), [&](char c) { return allowed(c); });
        };
        switch (state_) {
            case comment:
                return count_ < 2 && all([](char c) { return plain(c) && c != '-'; });
            case quoted:
                return !reference_ && all([](char c) { return plain(c) && !std::strchr("<&\"'", c); });
            case tag:
                return name_char(last_) && all(name_char);
            default:
                return false;
        }
    }

private:
    enum State { start, text, open, bang, tag, quoted, comment, instruction, cdata, off };

    /// Follows `data` from `at` until the state is text again (at once when it is), or to its end;
    /// returns where it stopped.
    std::size_t through_token(std::string_view data, std::size_t at) {
        while (at < data.size() && state_ != off && state_ != text) at = step(data, at);
        return at;
    }

    /// Where the next "<!" or "<?" from `at` begins (its '<'), or npos.
    static std::size_t next_opener(std::string_view data, std::size_t at) {
        const char* const base = data.data();
        const std::size_t end = data.size();
        const char* bang = nullptr;
        const char* ask = nullptr;
        std::size_t from_bang = at + 1, from_ask = at + 1;
        for (;;) {
            // Each mark's next place, looked for again only once passed.
            if (!bang && from_bang < end) {
                bang = static_cast<const char*>(std::memchr(base + from_bang, '!', end - from_bang));
                if (!bang) from_bang = end;
            }
            if (!ask && from_ask < end) {
                ask = static_cast<const char*>(std::memchr(base + from_ask, '?', end - from_ask));
                if (!ask) from_ask = end;
            }
            const char* mark = !bang ? ask : !ask ? bang : std::min(bang, ask);
            if (!mark) return std::string_view::npos;
            if (mark[-1] == '<') return static_cast<std::size_t>(mark - 1 - base);
            if (mark == bang) {
                from_bang = static_cast<std::size_t>(bang - base) + 1;
                bang = nullptr;
            } else {
                from_ask = static_cast<std::size_t>(ask - base) + 1;
                ask = nullptr;
            }
        }
    }

    /// '>' or a quote: what ends a run of a tag's bytes outside quotes.
    static bool ends_tag_run(char c) {
        static constexpr auto table = [] {
            std::array<bool, 256> t{};
            t['>'] = t['"'] = t['\''] = true;
            return t;
        }();
        return table[static_cast<unsigned char>(c)];
    }
    /// Printable ASCII and the three blanks: a character everywhere in the tokens followed.
    static bool plain(char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }
    static bool name_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    }

    /// Follows the bytes of `data` from `at` in the current state; returns where it stopped.
    std::size_t step(std::string_view data, std::size_t at) {
        const char* const base = data.data();
        const std::size_t end = data.size();
        switch (state_) {
            case start:
                // A byte order mark: UTF-8's is passed over, UTF-16 is not followed.
                if (static_cast<unsigned char>(data[at]) >= 0x80 || data[at] == '\0') {
                    if (!(fed_ + at == 0 && data.substr(at).starts_with("\xEF\xBB\xBF"))) {
                        state_ = off;
                        return end;
                    }
                    state_ = text;
                    return at + 3;
                }
                state_ = text;
                return at;
            case text: {
                const void* lt = std::memchr(base + at, '<', end - at);
                if (!lt) return end;
                at = static_cast<std::size_t>(static_cast<const char*>(lt) - base);
                token_ = fed_ + at;
                opener_.clear();
                state_ = open;
                return at + 1;
            }
            case open: {
                const char c = data[at];
                if (c == '!') {
                    state_ = bang;
                } else if (c == '?') {
                    state_ = instruction;
                    // The XML declaration, when the document opens with one: read to know the encoding.
                    declaration_ = token_ <= 3;
                    count_ = 0;
                } else {
                    state_ = tag;
                    last_ = c;
                }
                return at + 1;
            }
            case bang:
                opener_ += data[at];
                if (opener_ == "--") {
                    state_ = comment;
                    count_ = 0;
                } else if (opener_ == "[CDATA[") {
                    state_ = cdata;
                    count_ = 0;
                } else if (!std::string_view("--").starts_with(opener_) &&
                           !std::string_view("[CDATA[").starts_with(opener_)) {
                    state_ = off;  // a DOCTYPE, which ends the read
                }
                return at + 1;
            case tag: {
                // Most of a document is tags: a tight loop to the next '>' or quote, the last byte
                // before it kept once.
                std::size_t stop = at;
                while (stop < end && !ends_tag_run(data[stop])) ++stop;
                if (stop > at) last_ = data[stop - 1];
                if (stop == end) return end;
                const char c = data[stop];
                if (c == '>') {
                    state_ = text;
                } else {
                    state_ = quoted;
                    quote_ = c;
                    reference_ = false;
                }
                return stop + 1;
            }
            case quoted: {
                const void* q = std::memchr(base + at, quote_, end - at);
                const std::size_t stop = q ? static_cast<std::size_t>(static_cast<const char*>(q) - base) : end;
                const std::string_view value = data.substr(at, stop - at);
                const std::size_t amp = value.rfind('&');
                if (amp != std::string_view::npos) reference_ = value.find(';', amp) == std::string_view::npos;
                else if (reference_ && value.find(';') != std::string_view::npos) reference_ = false;
                if (!q) return end;
                state_ = tag;
                last_ = quote_;
                return stop + 1;
            }
            case comment:
            case cdata: {
                // A comment ends at "-->", a CDATA section at "]]>".
                const char mark = state_ == comment ? '-' : ']';
                for (; at < end; ++at) {
                    const char c = data[at];
                    if (c == '>' && count_ >= 2) {
                        state_ = text;
                        return at + 1;
                    }
                    count_ = c == mark ? count_ + 1 : 0;
                }
                return end;
            }
            case instruction:
                for (; at < end; ++at) {
                    const char c = data[at];
                    if (declaration_) {
                        if (opener_.size() > 1024) {
                            state_ = off;
                            return end;
                        }
                        opener_ += c;
                    }
                    if (c == '>' && count_ == 1) {
                        state_ = declaration_ && !ascii_compatible(opener_) ? off : text;
                        return at + 1;
                    }
                    count_ = c == '?' ? 1 : 0;
                }
                return end;
            case off:
                return end;
        }
        return end;
    }

    /// Whether the XML declaration `text` (what follows "<?") declares no encoding, or one whose
    /// bytes below 0x80 are ASCII.
    static bool ascii_compatible(std::string_view text) {
        const std::optional<std::string> name = declared_encoding(text);
        if (!name) return true;
        for (std::string_view known :
             {"utf-8", "utf8", "us-ascii", "ascii", "iso-8859-", "latin-1", "latin1", "windows-125", "cp125"}) {
            if (name->starts_with(known)) return true;
        }
        return false;
    }

    State state_ = start;
    std::size_t fed_ = 0;       ///< bytes followed
    std::size_t token_ = 0;     ///< where the markup last opened ('<') began
    std::string opener_;        ///< what follows "<!" so far, or the XML declaration
    char last_ = 0;             ///< in a tag: its last byte outside quotes
    char quote_ = 0;            ///< in a quoted value: its quote
    bool reference_ = false;    ///< in a quoted value: an '&' not yet closed by ';'
    bool declaration_ = false;  ///< the instruction open is the document's first token
    bool high_ = false;         ///< the last byte followed is not ASCII
    unsigned count_ = 0;        ///< '-' or ']' just before, or '?' in an instruction
};

/// The parser of one read, freed however the read ends.
struct Parser {
    const PyExpat_CAPI& api;
    XML_Parser p;
    bool settled = false;        ///< expat has read past the XML declaration: no more Python calls of its own
    std::string head;            ///< the document's first bytes, until may_declare judges them
    std::size_t longest = 0;     ///< the most bytes a call has left expat to hold
    std::size_t unreported = 0;  ///< bytes fed since a Parse call last reported a token
    /// Every Parse call scans an unfinished token again: expat before 2.6, which has no reparse
    /// deferral.
    const bool rescans;
    /// The handler looks at character data: expat reports it.
    const bool texts;
    /// A read's values that Markup finds inert, fed with the next one that is not (or before a failed
    /// read raises): before expat 2.6, while the stream hands out less than is asked.
    bool follows = false;
    Markup markup;
    std::string held;
    /// expat defers a parse over an unfinished token until the bytes pending have doubled (from
    /// 2.6, unless switched off), by what its earlier calls left: a value fed in pieces would be
    /// parsed as one call over it would not. So pieces go with the deferral off, where ElementTree's
    /// one call parses the whole value: when its last call consumed something, or before any. After a
    /// value of which expat consumed nothing, ElementTree's expat and ours wait for the same bytes,
    /// and the next value goes in one call, deferral on, as ElementTree feeds it.
    const bool defers;
    /// The deferral can be switched off: pieces may go to expat.
    bool switchable = false;
    /// ElementTree's expat may defer the next value: expat consumed nothing of the last one.
    bool may_defer = false;
    /// expat's deferral is on: a piece would be parsed as a longer call would not.
    bool deferring = true;
    /// Whether every value goes to expat in pieces with the deferral off (push_exact): from expat 2.6,
    /// where the deferral can be switched off and expat's columns tell where it stands (columns_of).
    /// Set by the first value.
    bool exact = false;
    bool judged = false;  ///< `exact` is set
    TheirBuffer theirs;
    Positions positions;
    /// Where what expat has not consumed begins: its line and column, and its offset in the bytes fed.
    std::size_t consumed_line = 1, consumed_column = 0, consumed_at = 0;
    /// Values ElementTree's expat waits with (TheirBuffer), not yet fed, and what holds each.
    struct Deferred {
        std::string_view bytes;
        std::shared_ptr<const std::string> owner;
        py::object keep;
    };
    std::vector<Deferred> deferred;

    Parser(const PyExpat_CAPI& a, Reading& reading)
        : api(a),
          rescans(a.MAJOR_VERSION < 2 || (a.MAJOR_VERSION == 2 && a.MINOR_VERSION < 6)),
          texts(reading.handler.wants_text()),
          defers(!rescans) {
        static const XML_Char separator[] = {'}', 0};
        Left::sweep();
        p = api.ParserCreate_MM(nullptr, nullptr, separator);
        if (!p) throw std::bad_alloc();
        reading.api = &api;
        reading.parser = p;
        attach(&reading, on_start, on_end, on_text, on_doctype, on_other);
        // Single-byte encodings expat lacks come from the interpreter's codecs, as in ElementTree.
        api.SetUnknownEncodingHandler(p, api.DefaultUnknownEncodingHandler, nullptr);
        switchable = defers && switch_deferral(api, p, true);
    }
    ~Parser() {
        if (p) api.ParserFree(p);
    }

    /// Frees the parser once the read is over. expat copies each call's bytes into a buffer of its
    /// own, kept until then, whose free takes long enough after a huge call to keep other threads
    /// waiting: after one, it is freed aside.
    void free() {
        XML_Parser parser = std::exchange(p, nullptr);
        if (!parser) return;
        if (longest < rt::nogil_min_bytes) return api.ParserFree(parser);
        aside([free = api.ParserFree, parser] { free(parser); });
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    /// Makes expat report to `data` through these callbacks.
    void attach(void* data, XML_StartElementHandler start, XML_EndElementHandler end, XML_CharacterDataHandler text,
                XML_StartDoctypeDeclHandler doctype, XML_DefaultHandler other) {
        api.SetUserData(p, data);
        api.SetElementHandler(p, start, end);
        api.SetCharacterDataHandler(p, texts ? text : nullptr);
        api.SetStartDoctypeDeclHandler(p, doctype);
        api.SetDefaultHandlerExpand(p, other);
    }

    /// Hands `value` (a value read, or the whole document) to expat; a str with the encoding set to
    /// UTF-8 (expat refuses that once it has begun, which is ignored there too).
    void push_value(Reading& reading, const Value& value) {
        if (value.text) (void)api.SetEncoding(p, "utf-8");
        const std::string_view bytes = value.bytes;
        if (!judged && !bytes.empty()) {
            judged = true;
            const Columns columns = columns_of(bytes, value.text);
            exact = switchable && columns != Columns::unknown;
            positions.per_byte(columns == Columns::bytes);
        }
        if (follows) {
            // Fed now, an inert value would make expat scan its unfinished token again, and find
            // nothing.
            const bool inert = markup.inert(bytes, unreported + held.size());
            // A step at a time, so that a long value does not hold up Ctrl-C or other threads.
            constexpr std::size_t step = std::size_t{1} << 20;
            for (std::size_t at = 0; at < bytes.size(); at += step) {
                if (at > 0) rt::check_signals();
                markup.follow(bytes.substr(at, step));
            }
            if (inert) {
                held.append(bytes);
                return;
            }
        }
        if (held.empty()) return push(reading, bytes, false, value.owner, value.keep);
        if (bytes.size() > held.size() + (std::size_t{1} << 20)) {
            flush(reading);
            return push(reading, bytes, false, value.owner, value.keep);
        }
        // One call over both, as two calls would parse them: what was held gives expat nothing.
        auto joined = std::make_shared<std::string>(std::move(held));
        held.clear();
        joined->append(bytes);
        push(reading, *joined, false, joined);
    }

    /// Feeds what was held back.
    void flush(Reading& reading) {
        if (held.empty()) return;
        auto bytes = std::make_shared<const std::string>(std::move(held));
        held.clear();
        push(reading, *bytes, false, bytes);
    }

    /// Ends the document, as ElementTree's close() does: a last call with no bytes.
    void finish(Reading& reading) {
        if (!reading.handler.stopped()) {
            flush(reading);
            push(reading, std::string_view(), true);
        }
        free();
    }

    /// What to ask read() for, given the reader's own `chunk`: before expat 2.6, as many bytes as
    /// an unfinished token holds, which each call scans again.
    std::size_t read_size(std::size_t chunk) const {
        return rescans ? std::clamp(unreported + held.size(), chunk, max_piece) : chunk;
    }

    /// Hands `data` (a value read, or bytes held back with it) to expat: in pieces where that parses
    /// what one call would (see `defers`), else in one Parse call as ElementTree does (one of
    /// max_piece bytes each beyond that). `owner` or `keep`, when given, holds `data`. Signals are
    /// checked between calls.
    void push(Reading& reading, std::string_view data, bool last, const std::shared_ptr<const std::string>& owner = {},
              const py::object& keep = {}) {
        // A document that cannot open with a declaration makes expat call no Python code; its first
        // bytes may come in several values (a byte order mark cut after two bytes).
        if (!settled && head.size() < head_size) {
            head.append(data.substr(0, head_size - head.size()));
            if (head.size() == head_size && !may_declare(head)) settled = true;
        }
        // An empty value changes nothing in expat: a call that is not the last returns at once.
        if (data.empty() && !last) return;
        if (exact) return push_exact(reading, data, last, owner, keep);
        if (!defers || (switchable && !may_defer && data.size() >= whole_below)) {
            return push_pieces(reading, data, last, owner, keep);
        }
        if (switchable) deferring = switch_deferral(api, p, true);
        std::size_t at = 0;
        do {
            if (at > 0) rt::check_signals();
            const std::size_t piece = std::min(data.size() - at, max_piece);
            // Until expat is past the declaration, a call here holds the GIL whatever the handler.
            const bool gil = reading.handler.needs_gil() || !settled;
            const std::size_t call = unreported + piece;
            // A long call cannot be ended, and one with the GIL held lets other threads in only between
            // events, so not over a long token or text: on a helper thread, Ctrl-C ends the read at
            // once and other threads run.
            const std::string_view bytes = data.substr(at, piece);
            const bool long_run = gil && call > away_from && !dense(bytes);
            const bool away =
                (unreported >= away_from || call > (gil ? whole_below : long_value) || long_run) && pays(call);
            feed_any(reading, bytes, last && at + piece == data.size(), away, owner, keep);
            at += piece;
        } while (at < data.size() && !reading.handler.stopped());
        may_defer = !reading.reported;
    }

    /// Hands `data` to expat in pieces on the caller's thread, the deferral off: gil_piece bytes with
    /// the GIL held, rt::nogil_min_bytes with it released where that pays; over an unfinished token,
    /// at least as many bytes as it holds, so that scanning it again keeps the read linear, and on a
    /// helper thread once it is long.
    void push_pieces(Reading& reading, std::string_view data, bool last,
                     const std::shared_ptr<const std::string>& owner, const py::object& keep) {
        if (switchable) deferring = !switch_deferral(api, p, false);
        bool consumed = false;
        std::size_t at = 0;
        do {
            if (at > 0) rt::check_signals();
            // Until expat is past the declaration, a call here holds the GIL whatever the handler.
            const bool gil = reading.handler.needs_gil() || !settled;
            const std::size_t base = !gil && pays(rt::nogil_min_bytes) ? rt::nogil_min_bytes : gil_piece;
            const std::size_t rest = data.size() - at;
            std::size_t piece = std::max(base, unreported);
            // Over a long unfinished token, no short piece after one: it would scan the token again for
            // little.
            if (unreported >= base && rest < 2 * piece) piece = rest;
            piece = std::min({piece, rest, max_piece});
            const std::size_t call = unreported + piece;
            const bool away = unreported >= away_from && pays(call);
            feed_any(reading, data.substr(at, piece), last && at + piece == data.size(), away, owner, keep);
            // Where expat stands is known from its lines and columns (push_exact); followed while the
            // piece is at hand.
            if (exact) positions.follow(data.substr(at, piece));
            consumed = consumed || reading.reported;
            at += piece;
        } while (at < data.size() && !reading.handler.stopped());
        // As ElementTree's one call over the value: expat waits next only if it consumed none of it.
        may_defer = !consumed;
    }

    /// Hands `data` to expat as ElementTree's one Parse call over it parses it, in pieces with the
    /// deferral off: held back (with what holds it) while ElementTree's expat would wait, fed with
    /// what was held once it would parse, and in the last call. What expat then consumed, known from
    /// where it reports to stand, is what ElementTree's consumed.
    void push_exact(Reading& reading, std::string_view data, bool last, std::shared_ptr<const std::string> owner,
                    py::object keep) {
        if (!last && !theirs.parses(data.size())) {
            deferred.push_back({data, std::move(owner), std::move(keep)});
            return;
        }
        if (!deferred.empty()) {
            auto joined = std::make_shared<std::string>();
            std::size_t size = data.size();
            for (const Deferred& d : deferred) size += d.bytes.size();
            joined->reserve(size);
            for (const Deferred& d : deferred) joined->append(d.bytes);
            joined->append(data);
            deferred.clear();
            data = *joined;
            owner = std::move(joined);
            keep = py::object();
        }
        const Positions::Mark from = positions.mark();
        push_pieces(reading, data, last, owner, keep);
        if (last || reading.handler.stopped() || !p) return;
        const std::size_t line = api.GetErrorLineNumber(p), column = api.GetErrorColumnNumber(p);
        std::size_t consumed = 0;
        if (line != consumed_line || column != consumed_column) {
            const std::size_t at = positions.find(from, data, line, column);
            if (at == Positions::npos || at <= consumed_at) {
                // Not where UTF-8 puts it: each value goes in one call from here, as ElementTree feeds it.
                exact = false;
                return;
            }
            consumed = at - consumed_at;
            consumed_line = line;
            consumed_column = column;
            consumed_at = at;
        }
        theirs.parsed(consumed);
    }

    /// Whether no stretch of `bytes` without a '<' is longer than 2 MB: then no token or text in them
    /// holds expat for long between two events. One look per MB, which in markup finds a '<' at once.
    static bool dense(std::string_view bytes) {
        constexpr std::size_t window = std::size_t{1} << 20;
        for (std::size_t at = 0; at < bytes.size(); at += window) {
            if (!std::memchr(bytes.data() + at, '<', std::min(window, bytes.size() - at))) return false;
        }
        return true;
    }

    /// Whether releasing the GIL pays around a Parse call over `bytes`: beside a busy thread,
    /// taking it back waits up to a switch interval.
    static bool pays(std::size_t bytes) { return bytes >= rt::nogil_bytes(); }

    /// Feeds `piece` on a helper thread (`away`) or on the caller's.
    void feed_any(Reading& reading, std::string_view piece, bool last, bool away,
                  const std::shared_ptr<const std::string>& owner, const py::object& keep) {
        longest = std::max(longest, unreported + piece.size());
        if (away) return feed_away(reading, piece, last, owner, keep);
        feed(reading, piece, last);
    }

    /// Feeds one piece on a helper thread (see Flight), hands what expat reports to the handler,
    /// then raises as feed() does. Signals are handled meanwhile; on one, or once the handler is
    /// done, the caller leaves: the helper stops, and nothing more is fed.
    void feed_away(Reading& reading, std::string_view piece, bool last, const std::shared_ptr<const std::string>& owner,
                   const py::object& keep) {
        Left::sweep();
        const bool gil = reading.handler.needs_gil();
        auto flight = std::make_shared<Flight>(api, p, gil ? nullptr : reading.shared_from_this(), last);
        // Every caller hands over what holds the bytes: a helper left behind reads on.
        flight->piece = piece;
        flight->owner = owner;
        flight->pending = unreported;
        flight->sliced = rescans || !deferring;
        flight->copies = copies_input();
        reading.reported = false;
        if (gil) {
            attach(flight.get(), record_start, record_end, record_text, record_doctype, record_other);
        } else {
            attach(flight.get(), relay_start, relay_end, relay_text, relay_doctype, relay_other);
        }
        api.SetUnknownEncodingHandler(p, relay_encoding, flight.get());
        try {
            std::thread([flight] { flight->fly(); }).detach();
        } catch (const std::exception&) {
            // No thread to be had: parsed here, as a shorter piece would be.
            flight->flying = false;
            flight->copying = false;
            attach(&reading, on_start, on_end, on_text, on_doctype, on_other);
            api.SetUnknownEncodingHandler(p, api.DefaultUnknownEncodingHandler, nullptr);
            return feed(reading, piece, last);
        }
        // The caller runs the events of a handler that needs the GIL, and an encoding expat asks for,
        // which only the GIL's holder can give. With nothing to run, it waits for news without the
        // GIL, and runs the signal handlers after each wait: other threads have had their turn
        // meanwhile.
        auto released = [&] {
            std::chrono::steady_clock::time_point woken;
            rt::without_gil(rt::nogil_min_bytes, [&] {
                flight->await_news();
                woken = std::chrono::steady_clock::now();
            });
            if (std::chrono::steady_clock::now() - woken > slow_return) flight->widen();
            rt::run_signal_handlers();
        };
        try {
            // The events let other threads in now and then.
            std::optional<Checks> checks;
            if (gil) checks.emplace(reading, true);
            wait(*flight, reading, released);
            if (!flight->done) {
                // The handler is done (it stopped, failed or met a DOCTYPE): what expat reads on is of
                // no use, and the read ends once the helper has stopped.
                leave(flight, keep, Leaving::done);
            }
        } catch (...) {
            // Also on the forced unwinding that ends a thread at exit.
            leave(flight, keep, Leaving::failed);
            throw;
        }
        attach(&reading, on_start, on_end, on_text, on_doctype, on_other);
        api.SetUnknownEncodingHandler(p, api.DefaultUnknownEncodingHandler, nullptr);
        if (!reading.done()) {
            if (flight->failure) std::rethrow_exception(flight->failure);
            if (gil) reading.reported = flight->reported_any;
        }
        settle(reading, piece.size(), flight->status);
    }

    /// Why the caller leaves a helper before expat has returned.
    enum class Leaving {
        done,    ///< the handler is done: the caller may wait, answering signals
        failed,  ///< an exception passes out (Ctrl-C, or the unwinding that ends a thread at exit)
    };

    /// Ends the caller's part in `flight` before expat has returned: the helper reports nothing
    /// more and stops at the end of its slice. A caller whose handler is `done` waits for that (with
    /// the GIL held for a slice's time, then without, answering signals), so that the parser, the
    /// bytes and the thread end with the read. One that leaves on an exception (Ctrl-C, or the
    /// unwinding that ends a thread at exit) waits for nothing longer than expat's copy of the bytes
    /// of the call under way: the helper frees the parser itself once it is done.
    void leave(const std::shared_ptr<Flight>& flight, const py::object& keep, Leaving how) {
        Flight& f = *flight;
        if (f.orphaned()) {
            // A forked child: the helper and its parser are the parent's, left as they are.
            p = nullptr;
            return;
        }
        {
            std::unique_lock lock(f.mutex);
            f.asked = nullptr;
            f.abandoned = true;
            f.left = true;
            f.taken.notify_all();
            // A slice ends within milliseconds, and so does the scan of a short rest.
            const auto wait = how == Leaving::done ? slice_wait : std::chrono::milliseconds(0);
            if (f.news.wait_for(lock, wait, [&] { return f.done; })) return;
        }
        if (how == Leaving::done) {
            try {
                while (!f.finished()) {
                    rt::without_gil(rt::nogil_min_bytes, [&] { f.await_news(); });
                    rt::run_signal_handlers();
                    if (f.orphaned()) {
                        p = nullptr;
                        raise_orphaned();
                    }
                }
            } catch (...) {
                if (p) hand_over(flight, keep);
                throw;
            }
        } else {
            // expat copies a call's bytes before it reports anything: a moment, unless a call over a
            // long token reports nothing for long.
            const auto until = std::chrono::steady_clock::now() + slice_wait;
            while (f.copying && !f.finished() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        hand_over(flight, keep);
    }

    /// Leaves `flight` to its helper unless expat has returned: the helper frees the parser. It
    /// starts no further call, so once expat has its own copy of the bytes of the call under way,
    /// `keep` goes with the caller; else it waits in Left.
    void hand_over(const std::shared_ptr<Flight>& flight, const py::object& keep) {
        bool copying;
        {
            std::lock_guard lock(flight->mutex);
            if (flight->done) return;
            flight->gone = true;
            p = nullptr;
            copying = flight->copying;
        }
        if (!flight->copies || copying) Left::leave(flight, keep);
    }

    /// Waits for a helper's Parse call to return, running the events it records and the encoding
    /// it asks for and, whenever there is none, `idle` (a wait for news, then the signal handlers);
    /// returns early once the handler is done. What the helper left is read again after each. Each
    /// may run Python code, which may fork: a child, which has no helper, ends the read there.
    template <class Idle>
    static void wait(Flight& flight, Reading& reading, Idle&& idle) {
        std::unique_lock lock(flight.mutex);
        auto relock = [&] {
            if (flight.orphaned()) raise_orphaned();
            lock.lock();
        };
        while (!reading.done()) {
            if (!flight.blocks.empty()) {
                std::string block = std::move(flight.blocks.front());
                flight.blocks.pop_front();
                flight.waiting -= block.size();
                if (flight.helper_waits) flight.taken.notify_all();
                lock.unlock();
                replay(reading, block);
                relock();
                if (block.capacity() <= Flight::block_capacity) {
                    flight.spare.push_back(std::move(block));
                } else if (block.capacity() >= rt::nogil_min_bytes) {
                    aside([dropped = std::move(block)] {});
                }
            } else if (flight.asked) {
                const XML_Char* name = flight.asked;
                XML_Encoding* table = flight.asked_table;
                lock.unlock();
                resolve(flight, name, table);
                relock();
                flight.asked = nullptr;
                flight.taken.notify_all();
            } else if (flight.done) {
                return;
            } else {
                lock.unlock();
                idle();
                relock();
            }
        }
    }

    /// Feeds one piece on the caller's thread; raises what the callbacks met, in document order,
    /// before a fault.
    void feed(Reading& reading, std::string_view data, bool last) {
        auto parse = [&] { return api.Parse(p, data.data(), static_cast<int>(data.size()), last ? 1 : 0); };
        reading.reported = false;
        // Until expat has reported a token, it may still call pyexpat's encoding handler, which
        // calls Python. After that a handler that needs no GIL touches no object.
        const bool gil = reading.handler.needs_gil() || !settled;
        XML_Status status;
        // A release pays only around a parse longer than the switch interval: beside a busy thread,
        // taking the GIL back waits up to one. The call scans an unfinished token again.
        reading.quiets = true;
        if (gil || !pays(unreported + data.size())) {
            // Past the declaration the callbacks let other threads run now and then.
            const Checks checks(reading, settled);
            status = parse();
        } else {
            status = rt::without_gil(data.size(), parse);
        }
        reading.quiets = false;
        settle(reading, data.size(), status);
    }

    /// After a Parse call over `size` bytes that returned `status`: raises what the callbacks met,
    /// in document order, before a fault.
    void settle(Reading& reading, std::size_t size, XML_Status status) {
        // Set by that encoding handler (ValueError, LookupError): it passes on unchanged, and
        // nothing calls Python before it is taken.
        if (PyErr_Occurred()) throw py::error_already_set();
        if (reading.reported) {
            settled = true;
            unreported = 0;
        } else {
            unreported += size;
        }
        if (reading.failure) std::rethrow_exception(reading.failure);
        if (reading.doctype) {
            raise_parse_error("DOCTYPE is not allowed", forbidden_doctype_code, reading.doctype_line,
                              reading.doctype_column);
        }
        if (reading.handler.stopped()) return;
        if (status == XML_STATUS_ERROR) {
            const XML_Error code = api.GetErrorCode(p);
            raise_parse_error(api.ErrorString(code), code, api.GetErrorLineNumber(p), api.GetErrorColumnNumber(p));
        }
    }
};

}  // namespace detail

using namespace detail;

py::str element_tag(std::string_view name) {
    // A name copied from a caller's element (rt::to_utf8) keeps its lone surrogates.
    auto decode = [](std::string_view t) { return rt::from_utf8(t, "surrogatepass"); };
    if (name.find('}') == std::string_view::npos) return decode(name);
    std::string text;
    text.reserve(name.size() + 1);
    text += '{';
    text += name;
    return decode(text);
}

void restoring_on_parse_error(py::handle stream, py::handle position, const std::function<void()>& work) {
    try {
        work();
    } catch (py::error_already_set& error) {
        if (error.matches(rt::getattr(rt::import("xml.etree.ElementTree"), "ParseError"_py))) {
            rt::getattr(stream, "seek"_py)(position);
        }
        throw;
    }
}

struct Reader::State {
    py::handle stream;  ///< borrowed: the caller holds it
    std::size_t chunk;
    std::size_t asked;
    py::object size;  ///< `asked`, as read() is given it
    std::shared_ptr<Reading> owned;
    Reading& reading;
    Parser parser;
    bool ended = false;  ///< the document ended, failed or the handler stopped: nothing more is fed

    State(py::handle s, std::shared_ptr<Handler> handler, std::size_t c)
        : stream(s),
          chunk(c),
          asked(c),
          size(py::int_(c)),
          owned(std::make_shared<Reading>(std::move(handler))),
          reading(*owned),
          parser(expat(), reading) {
        parser.follows = parser.rescans;
    }
};

Reader::Reader(py::handle stream, std::shared_ptr<Handler> handler, std::size_t chunk)
    : s_(std::make_unique<State>(stream, std::move(handler), chunk)) {}

Reader::~Reader() = default;

/// Raises `failure`, which ElementTree's iterparse meets inside its generator: a StopIteration
/// comes out as the RuntimeError a generator raises for it (PEP 479), with it as the cause.
[[noreturn]] void raise_as_in_generator(rt::PendingError& failure) {
    if (!PyErr_GivenExceptionMatches(failure.exception().ptr(), PyExc_StopIteration)) failure.raise();
    py::object stop = py::reinterpret_borrow<py::object>(failure.exception());
    py::object error = py::handle(PyExc_RuntimeError)("generator raised StopIteration"_py);
    rt::raise_from(error, stop, stop);
}

bool Reader::step() {
    State& s = *s_;
    Handler& handler = s.reading.handler;
    if (s.ended || handler.stopped()) return false;
    // A failure leaves expat's state unknown: nothing is fed after it.
    s.ended = true;
    // Between chunks, with the GIL held: Ctrl-C ends a long read here.
    rt::check_signals();
    if (const std::size_t want = s.parser.read_size(s.chunk); want != s.asked) {
        s.size = py::int_(want);
        s.asked = want;
    }
    // Every value before was parsed as far as expat takes it, as ElementTree has fed it: a failure
    // of read(), or a value that cannot be fed, passes out as it comes. `read` is looked up before
    // each read, as ElementTree's loop does: a stream may hand over to another reader.
    py::object got;
    std::optional<Value> value;
    rt::PendingError failure;
    const bool read = rt::attempt(
        [&] {
            got = rt::getattr(s.stream, "read"_py)(s.size);
            // As ElementTree's iterparse: a false value (b"", "", None) ends the document, any
            // other is fed, even one that holds no bytes.
            if (rt::truthy(got)) value.emplace(got);
        },
        failure);
    if (!read) {
        s.parser.flush(s.reading);
        raise_as_in_generator(failure);
    }
    if (!value) {
        s.parser.finish(s.reading);
        return false;
    }
    // Following costs a fifth of the parse of dense markup: a stream that hands out all that is
    // asked (a file) is followed no more, as asking for as many bytes as are pending keeps its
    // rescans linear.
    if (value->bytes.size() >= s.asked) s.parser.follows = false;
    s.parser.push_value(s.reading, *value);
    s.ended = handler.stopped();
    if (s.ended) s.parser.free();
    // A huge value that read() handed over alone is freed without holding up other threads; the
    // allocator keeps a smaller one's pages for the next read, which would fault them in again.
    const std::size_t size = value->bytes.size();
    value.reset();
    // Given back with the GIL released only where that pays at the switch interval.
    if (size >= drop_from && size >= rt::nogil_bytes()) rt::drop_bytes(got);
    return !s.ended;
}

void parse(py::handle document, std::shared_ptr<Handler> handler) {
    const auto reading = std::make_shared<Reading>(std::move(handler));
    Parser parser(expat(), *reading);
    const Value value(document);
    parser.push_value(*reading, value);
    parser.finish(*reading);
}

void read(py::handle stream, std::shared_ptr<Handler> handler, std::size_t chunk) {
    Reader reader(stream, std::move(handler), chunk);
    while (reader.step()) {
    }
}

}  // namespace korvel::xml
