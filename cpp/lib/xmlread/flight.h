// cpp/lib/xmlread/flight.h — a Parse call run on a helper thread (Flight), and the bytes a caller
// that could not wait for one leaves to it (Left).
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
#pragma once

#include "detail.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::xml::detail {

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
bool copies_input();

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
    /// The caller left, or the handler the helper calls is done: the callbacks do nothing more, and
    /// expat only scans to the end of its call, quieted at the next element event (quiet_here).
    /// The helper's own.
    bool silent = false;
    bool quiet = false;  ///< expat reports no text nor other token more
    /// The caller left (`abandoned`), as the helper's callbacks see it without the lock.
    std::atomic<bool> left{false};
    std::exception_ptr failure;  ///< what a callback met: the read fails with it
    XML_Status status = XML_STATUS_ERROR;

    /// Guards what follows. Its holders never take the GIL: the helper holds it across a batch of
    /// calls into expat, the caller (with the GIL) for a moment or a wait bounded by `slice_wait`.
    /// In a forked child, which lacks the helper that may have held it, the caller never takes it
    /// again once the flight is orphaned.
    std::mutex mutex;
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
    void fly() noexcept;

    /// Whether expat has returned.
    bool finished();

    /// Between two slices: whether to go on, the caller still there and the handler this helper
    /// calls not done; then expat reads the caller's bytes again.
    bool carry_on();

    /// Once `silent`, from inside an element event of the helper's: expat reports no text nor other
    /// token more (quiet_in_element).
    void quiet_here() {
        if (quiet) return;
        quiet = true;
        quiet_in_element(api, parser);
    }

    /// Whether this is a child forked while the helper ran: the helper is not here, and what it
    /// shares (the lock above all) may stand as it left it.
    bool orphaned() const { return flying && getpid() != pid; }

    /// Hands the events recorded so far to the caller, once fewer than `room` bytes wait, or one
    /// block (a long record makes a block larger than the room).
    void publish();

    /// Waits, on the caller's thread, until expat has returned or waits for the caller (for room,
    /// or for an encoding), or `poll` has passed. Blocks that come meanwhile wait: each time the
    /// caller takes the GIL back may cost it a switch interval beside a busy thread, so it does so
    /// once for many of them.
    void await_news();

    /// After the caller took long to get the GIL back (beside a busy thread, up to a switch
    /// interval) while expat waited for room: as much as may ever wait may from now on.
    void widen();

    /// Asks the caller's thread for the encoding `name`, after the events recorded before, and
    /// waits until it has filled `table`; returns what pyexpat's handler returned.
    int ask(const XML_Char* name, XML_Encoding* table);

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

/// The helper's callbacks: record_* keep the events for a handler that needs the GIL, which the
/// caller replays; relay_* call a handler that needs none from the helper.
void record_start(void* data, const XML_Char* name, const XML_Char** attributes);
void record_end(void* data, const XML_Char* name);
void record_text(void* data, const XML_Char* text, int size);
void record_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int);
void record_other(void* data, const XML_Char*, int);
void relay_start(void* data, const XML_Char* name, const XML_Char** attributes);
void relay_end(void* data, const XML_Char* name);
void relay_text(void* data, const XML_Char* text, int size);
void relay_doctype(void* data, const XML_Char* name, const XML_Char* sysid, const XML_Char* pubid, int subset);
void relay_other(void* data, const XML_Char* text, int size);

/// expat's request for an encoding it lacks, made on the helper: run on the caller's thread.
int relay_encoding(void* data, const XML_Char* name, XML_Encoding* info);

/// Raised in a child forked during a read whose helper was parsing: the child has no such thread.
[[noreturn]] void raise_orphaned();

/// Resolves the encoding a helper asked for, on the caller's thread with the GIL held: expat
/// waits in its callback meanwhile. A failure of pyexpat's handler (its Python error) passes out.
void resolve(Flight& f, const XML_Char* name, XML_Encoding* table);

/// Hands a block of a Flight's record to the handler, in order, as the direct callbacks would
/// have, with the GIL held.
void replay(Reading& r, const std::string& log);

/// Leaves a Flight's bytes to drop once its helper is done, where the caller could not wait for
/// it (it left on an error inside one long call): what the caller held them with is kept here,
/// with the GIL, and dropped once expat has returned (or in a forked child, where no helper reads
/// them). The helper never takes the GIL: once done, it asks the interpreter's main thread for a
/// sweep (a pending call, as a signal does), so the caller's value is let go within a moment, with
/// no later read; every read sweeps too. Never freed itself, as the interpreter's objects are not
/// freed at exit.
class Left {
public:
    static void leave(std::shared_ptr<Flight> flight, py::object keep) {
        if (keep) all().push_back({std::move(flight), std::move(keep)});
    }
    /// Drops what the helpers that are done no longer read.
    static void sweep();
    /// Readies wake(), with the GIL, before a helper starts: once per process, an atexit callback
    /// that ends every later request, as the exiting interpreter then frees what one touches. Not
    /// once the main thread has stopped (the interpreter exits, and may be past its atexit
    /// callbacks): a helper's bytes then wait for a read.
    static void arm();
    /// Called without the GIL by a helper that its caller left, once it touches nothing of its
    /// flight: asks the main thread for a sweep, unless one is asked already or the interpreter
    /// exits.
    static void wake() noexcept;

private:
    struct Entry {
        std::shared_ptr<Flight> flight;
        py::object keep;
    };
    static std::vector<Entry>& all();
};

}  // namespace korvel::xml::detail
