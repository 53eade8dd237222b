// cpp/lib/xmlread/xmlread.cpp — the incremental XML reader of xmlread.h on the interpreter's
// expat. The capsule offers no XML_StopParser: a stopped or failed read makes the callbacks inert
// and no further chunk is fed.
//
// What expat hands back to the interpreter: a declared encoding expat lacks is resolved by
// pyexpat's handler through the interpreter's codecs (Python calls, so the GIL is held until expat
// has read past the XML declaration), and the error it sets (ValueError, LookupError) passes on
// before anything else calls Python, as _elementtree's expat_parse does.
//
// Each value read() returns is parsed as far as expat takes it before the next read(), as
// ElementTree feeds it, one Parse call per value. Before 2.6 pieces parse as one call would, and
// every call scans an unfinished token again: a long value is fed a piece at a time, as a whole
// document in memory (parse) is; while a token is pending, read() is asked for as many bytes as
// expat has been fed since it last reported anything, so a huge token read from a file costs
// linear time; and a short value that can neither end the pending token nor break it (Markup) is
// held back until one that can comes, or read() fails, so short reads from a pipe or a socket cost
// linear time too.
//
// expat 2.6 defers rescanning an unfinished token: a call that leaves everything unparsed makes the
// next calls wait until the bytes pending have doubled. Pieces of one value would then leave a
// different part unparsed than its one call when the next read() fails or blocks. Where the
// switch is offered (3.13 on), deferral is off for a value whose one call is sure to parse (expat's
// last parse consumed something: its position moved; or the value is at least as long as all
// bytes fed before, which bounds what that parse had): such a call and its pieces parse alike, so a
// long value goes in pieces as before 2.6. Otherwise the value goes whole with deferral on, and
// expat decides. (What differs after pieces is the size of expat's buffer, which 2.6 also consults,
// parsing early when the next call of the same size would not fit: after a value of away_from bytes
// or more, a token of megabytes pending through later reads may be completed a read before or after
// ElementTree completes it. Nothing is lost or parsed otherwise.)
//
// One Parse call cannot be interrupted, and the call that completes a token of hundreds of
// megabytes takes seconds (expat copies a long name several times). So a call over a long
// unfinished token, or over a long value fed whole, runs on a helper thread (a Flight) while the
// caller's thread runs the signal handlers; a handler that needs the GIL is still called on the
// caller's thread. On Ctrl-C the caller leaves at once: the helper owns the parser and the bytes,
// calls the handler no more, and frees them when expat returns.
//
// Nothing leaves an expat callback: report() keeps a handler's exception for the caller, and a
// helper's callbacks keep what they meet (Flight::guarded).
#include "xmlread.h"

// pyexpat.h names expat's types without declaring them: they come first.
#include "expat_abi.h"

#include <pyexpat.h>

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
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

/// The expat entry points of the interpreter, taken once from pyexpat's capsule.
const PyExpat_CAPI& expat() {
    static const PyExpat_CAPI* api = nullptr;
    if (api) return *api;
    auto* found = static_cast<const PyExpat_CAPI*>(PyCapsule_Import(PyExpat_CAPSULE_NAME, 0));
    if (!found) throw py::error_already_set();
    // As _elementtree checks it: the layout this file was compiled against.
    if (std::strcmp(found->magic, PyExpat_CAPI_MAGIC) != 0 ||
        static_cast<std::size_t>(found->size) < sizeof(PyExpat_CAPI)) {
        rt::raise(PyExc_ImportError, "pyexpat version is incompatible");
    }
    api = found;
    return *api;
}

/// Events between two runs of the signal handlers while the callbacks hold the GIL: a few
/// hundred microseconds of parsing, or a few milliseconds of handlers that call Python.
constexpr unsigned events_per_check = 256;

/// One read: the handler, and the first failure, kept until expat returns (its C frames must
/// not be unwound, and the capsule offers no way to stop it, so later events are ignored).
struct Reading {
    Handler& handler;
    std::exception_ptr failure;
    bool doctype = false;               ///< a DOCTYPE was met: the document is refused
    bool reported = false;              ///< expat reported a token (any kind) since this flag was last cleared
    const PyExpat_CAPI* api = nullptr;  ///< the parser of this read, for positions inside a callback
    XML_Parser parser = nullptr;
    unsigned long doctype_line = 0, doctype_column = 0;  ///< where expat met the DOCTYPE
    /// The callbacks run on the caller's thread with the GIL held, expat past the XML declaration
    /// (see Checks): every events_per_check events they run rt::check_signals, which lets other
    /// threads run. What expat reads meanwhile is immutable or a copy (Parser::push_value).
    bool checking = false;
    /// Checks begin after the next report: the first token may be the XML declaration, whose
    /// encoding expat resolves (through Python) only after reporting it.
    bool arming = false;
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
void report(void* data, F&& call) {
    auto& r = *static_cast<Reading*>(data);
    r.reported = true;
    if (r.done()) return;
    try {
        if (r.checking && ++r.events >= events_per_check) {
            r.events = 0;
            rt::check_signals();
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
}

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    report(data, [&](Handler& h) { h.start(name, attributes); });
}

void on_end(void* data, const XML_Char* name) {
    report(data, [&](Handler& h) { h.end(name); });
}

void on_text(void* data, const XML_Char* text, int size) {
    report(data, [&](Handler& h) { h.text(text, static_cast<std::size_t>(size)); });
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
void on_other(void* data, const XML_Char*, int) {
    report(data, [](Handler&) {});
}

/// One Parse call run on a helper thread. Shared by the caller and the helper; what the helper
/// leaves is read once `done` is set.
///
/// A handler that needs no GIL is called from the helper (`direct`), under the lock, so that it is
/// never called once the caller has left. Any other is called on the caller's thread: for the
/// first events of the call expat waits in its callback while the caller runs it (a handoff, which
/// copies no long name or value); later events of the same call are recorded and replayed once
/// expat has returned.
struct Flight {
    const PyExpat_CAPI& api;
    XML_Parser parser;
    Reading* direct;                           ///< the read of a handler that needs no GIL, or null
    std::shared_ptr<const std::string> owner;  ///< holds `piece` when it is not `copy`
    std::string copy;
    std::string_view piece;
    bool last;

    /// The arguments of one callback: 'S' start (name, attributes), 'E' end (name), 'T' text
    /// (name is the text), 'D' DOCTYPE.
    struct Event {
        char kind;
        const XML_Char* name;
        const XML_Char** attributes;
        int size;
    };
    /// Handoffs per call: the events of the long token and a few around it.
    static constexpr unsigned max_handoffs = 64;

    /// The record of later events, each part preceded by its size, so that no content (an empty
    /// value, say) can end a record early: 'S' name count (attribute name, value)*count; 'E' name;
    /// 'T' text (consecutive texts merged); 'D' line column. A name or value is also followed by a
    /// NUL, so that the replay hands the handler expat's C strings from the record itself.
    std::string log;
    std::size_t open_text = std::string::npos;  ///< where the size of the last record, a text, is
    bool reported = false;                      ///< expat reported a token (any kind)
    std::exception_ptr failure;                 ///< what a callback met: the read fails with it
    XML_Status status = XML_STATUS_ERROR;

    std::mutex mutex;               ///< guards what follows
    std::condition_variable news;   ///< expat returned, or an event was handed over
    std::condition_variable taken;  ///< the caller ran the event handed over, or left
    std::optional<Event> handoff;   ///< an event for the caller's thread, expat waiting meanwhile
    unsigned handoffs = 0;
    bool done = false;       ///< expat returned
    bool abandoned = false;  ///< the caller left: the helper frees the parser

    Flight(const PyExpat_CAPI& a, XML_Parser p, Reading* d, bool l) : api(a), parser(p), direct(d), last(l) {}

    /// The Parse call, on the helper thread. (std::mutex::lock throws only for errors that a
    /// default mutex cannot have: EINVAL, EDEADLK.)
    void fly() noexcept {
        const XML_Status s = api.Parse(parser, piece.data(), static_cast<int>(piece.size()), last ? 1 : 0);
        std::lock_guard lock(mutex);
        status = s;
        done = true;
        if (abandoned) api.ParserFree(parser);
        news.notify_all();
    }

    /// On the helper: hands `event` to the caller's thread and waits until it has run there.
    /// False once this call has handed over max_handoffs events: the event is to be recorded.
    bool hand_over(const Event& event) {
        std::unique_lock lock(mutex);
        reported = true;
        if (abandoned) return true;
        if (handoffs == max_handoffs) return false;
        ++handoffs;
        handoff = event;
        news.notify_all();
        taken.wait(lock, [this] { return !handoff || abandoned; });
        return true;
    }

    template <class T>
    void put(const T& value) {
        log.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    /// A C string expat reported: its size, its bytes and its NUL.
    void put_part(const char* text) {
        const std::size_t size = std::strlen(text);
        put(size);
        log.append(text, size + 1);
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

void record_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& f = *static_cast<Flight*>(data);
    f.guarded([&] {
        if (f.hand_over({'S', name, attributes, 0})) return;
        f.open_text = std::string::npos;
        f.log += 'S';
        f.put_part(name);
        std::size_t count = 0;
        while (attributes[2 * count]) ++count;
        f.put(count);
        for (const XML_Char** at = attributes; *at; at += 2) {
            f.put_part(at[0]);
            f.put_part(at[1]);
        }
    });
}

void record_end(void* data, const XML_Char* name) {
    auto& f = *static_cast<Flight*>(data);
    f.guarded([&] {
        if (f.hand_over({'E', name, nullptr, 0})) return;
        f.open_text = std::string::npos;
        f.log += 'E';
        f.put_part(name);
    });
}

void record_text(void* data, const XML_Char* text, int size) {
    auto& f = *static_cast<Flight*>(data);
    f.guarded([&] {
        if (f.hand_over({'T', text, nullptr, size})) return;
        const auto n = static_cast<std::size_t>(size);
        if (f.open_text == std::string::npos) {
            f.log += 'T';
            f.open_text = f.log.size();
            f.put(std::size_t{0});
        }
        std::size_t total;
        std::memcpy(&total, f.log.data() + f.open_text, sizeof total);
        total += n;
        std::memcpy(f.log.data() + f.open_text, &total, sizeof total);
        f.log.append(text, n);
    });
}

void record_doctype(void* data, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
    auto& f = *static_cast<Flight*>(data);
    f.guarded([&] {
        if (f.hand_over({'D', name, nullptr, 0})) return;
        f.open_text = std::string::npos;
        f.log += 'D';
        f.put(static_cast<unsigned long>(f.api.GetErrorLineNumber(f.parser)));
        f.put(static_cast<unsigned long>(f.api.GetErrorColumnNumber(f.parser)));
    });
}

void record_other(void* data, const XML_Char*, int) {
    auto& f = *static_cast<Flight*>(data);
    f.guarded([&] {
        std::lock_guard lock(f.mutex);
        f.reported = true;
    });
}

/// Runs a handed-over event on the caller's thread; expat waits in its callback meanwhile, so
/// its position is the callback's.
void run(Reading& r, const Flight::Event& e) {
    switch (e.kind) {
        case 'S':
            on_start(&r, e.name, e.attributes);
            break;
        case 'E':
            on_end(&r, e.name);
            break;
        case 'T':
            on_text(&r, e.name, e.size);
            break;
        default:
            on_doctype(&r, e.name, nullptr, nullptr, 0);
    }
}

/// Calls `callback` (one of the direct callbacks) on the helper thread unless the caller has left:
/// the caller takes the lock to leave, so no call is under way once it has.
template <class... Args>
void relay(void* data, void (*callback)(void*, Args...), Args... args) {
    auto& f = *static_cast<Flight*>(data);
    f.guarded([&] {
        std::lock_guard lock(f.mutex);
        if (!f.abandoned) callback(f.direct, args...);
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

/// Hands a Flight's record to the handler, in order, as the direct callbacks would have, with the
/// GIL held; runs the signal handlers between events.
void replay(Reading& r, const std::string& log) {
    const Checks checks(r, true);
    const char* at = log.data();
    const char* const end = at + log.size();
    auto size = [&at] {
        std::size_t n;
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
                for (std::size_t k = 2 * size(); k > 0; --k) attributes.push_back(part());
                attributes.push_back(nullptr);
                on_start(&r, name, attributes.data());
                break;
            }
            case 'E':
                on_end(&r, part());
                break;
            case 'T': {
                const std::size_t n = size();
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

/// Bytes per Parse call over a whole document in memory (signals are checked between calls): while
/// expat may still call the interpreter for the encoding, then for handlers that call Python;
/// handlers that need no GIL take rt::nogil_min_bytes. More while a token is unfinished. No call
/// is longer than expat's int length, which also cuts a value read of more than max_piece.
constexpr std::size_t gil_piece = std::size_t{64} << 10;
constexpr std::size_t python_piece = std::size_t{1} << 20;
constexpr std::size_t max_piece = std::size_t{1} << 30;
/// From this many bytes of an unfinished token on, a Parse call runs on a helper thread: below it,
/// the call that completes the token (at most three times as long, expat's slowest: a name, about
/// 10 ms per MB) ends well within the half second Ctrl-C may take, and no thread is started for it.
/// From expat 2.6 on, a value read of this many bytes is fed in pieces where they parse as its call.
constexpr std::size_t away_from = std::size_t{4} << 20;
/// A value read of this many bytes is parsed on a helper thread when the handler needs no GIL: one
/// Parse call over it lasts long enough (some 50 ms) for Ctrl-C to be answered meanwhile. For a
/// handler that needs the GIL a value from away_from on is: its callbacks run the signal handlers
/// between events, but Ctrl-C only silences them, and a long token in it has no events.
constexpr std::size_t long_value = std::size_t{16} << 20;
/// How often the caller's thread looks for signals while a helper parses.
constexpr auto poll = std::chrono::milliseconds(20);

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

/// The switch of expat 2.6's reparse deferral: the interpreter's capsule has it from 3.13 on (null
/// where its expat is older), older headers lack the member.
template <class Api>
XML_Bool (*deferral_switch(const Api& api))(XML_Parser, XML_Bool) {
    if constexpr (requires { api.SetReparseDeferralEnabled; }) {
        return api.SetReparseDeferralEnabled;
    } else {
        return nullptr;
    }
}

/// One value read, as _elementtree's XMLParser.feed takes it: a str as its UTF-8, anything else
/// through the buffer protocol, with the interpreter's errors. The export is held while the value
/// lives, until expat is done with the bytes: meanwhile a bytearray refuses to be resized
/// (BufferError), even from a handler or from another thread while the GIL is released.
///
/// Feeding a long value lets other threads run between its pieces, where ElementTree parses each
/// value whole as it was when read() returned it: a buffer that may be written in place
/// (bytearray, mmap, a view of them) is parsed from a copy, so a write meanwhile never mixes two
/// versions of the document. bytes and str are parsed where they are.
class Value {
public:
    explicit Value(py::handle value) {
        if (PyUnicode_Check(value.ptr())) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
            if (!data) throw py::error_already_set();
            bytes = std::string_view(data, static_cast<std::size_t>(size));
            text = true;
            return;
        }
        view_.emplace(value);
        bytes = view_->bytes();
        if (immutable(value)) return;
        owner = std::make_shared<const std::string>(bytes);
        bytes = *owner;
    }

    std::string_view bytes;
    std::shared_ptr<const std::string> owner;  ///< holds `bytes` when they are a copy
    bool text = false;                         ///< the UTF-8 of a str

private:
    /// Whether the bytes a buffer of `value` shows never change: those of a bytes object or of a
    /// view of one.
    static bool immutable(py::handle value) {
        PyObject* base = value.ptr();
        if (PyMemoryView_Check(base)) base = PyMemoryView_GET_BUFFER(base)->obj;
        return base && PyBytes_Check(base);
    }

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
        for (std::size_t at = 0; at < data.size() && state_ != off;) at = step(data, at);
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
            case tag:
                for (; at < end; ++at) {
                    const char c = data[at];
                    if (c == '>') {
                        state_ = text;
                        return at + 1;
                    }
                    if (c == '"' || c == '\'') {
                        state_ = quoted;
                        quote_ = c;
                        reference_ = false;
                        return at + 1;
                    }
                    last_ = c;
                }
                return end;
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
    static bool ascii_compatible(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = text.find("encoding");
        if (at == std::string::npos) return true;
        const std::size_t quote = text.find_first_of("\"'", at);
        if (quote == std::string::npos) return false;
        const std::string_view name = std::string_view(text).substr(quote + 1);
        for (std::string_view known :
             {"utf-8", "utf8", "us-ascii", "ascii", "iso-8859-", "latin-1", "latin1", "windows-125", "cp125"}) {
            if (name.starts_with(known)) return true;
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
    std::size_t unreported = 0;  ///< bytes fed since a Parse call last reported a token
    std::size_t cut_at = 0;      ///< `unreported` when a piece was last cut at a '>', 0 after a report
    /// Every Parse call scans an unfinished token again: expat before 2.6, which has no reparse
    /// deferral (on by default from 2.6, whatever the capsule offers).
    const bool rescans;
    /// A read's values that Markup finds inert, fed with the next one that is not (or before a failed
    /// read raises): before expat 2.6, while the stream hands out less than is asked.
    bool follows = false;
    Markup markup;
    std::string held;
    /// Turns expat 2.6's reparse deferral on or off: null where expat has none or the capsule
    /// lacks the switch (a value then always goes whole).
    XML_Bool (*const defer)(XML_Parser, XML_Bool);
    bool deferring = true;  ///< the switch as last set (on by default)
    /// expat's last parse consumed something, or nothing has been fed: a value's one call with
    /// deferral on would parse (see the top of the file).
    bool consumed = true;
    std::size_t fed = 0;  ///< bytes handed to expat, which bounds what it holds unparsed

    Parser(const PyExpat_CAPI& a, Reading& reading)
        : api(a),
          rescans(a.MAJOR_VERSION < 2 || (a.MAJOR_VERSION == 2 && a.MINOR_VERSION < 6)),
          defer(rescans ? nullptr : deferral_switch(a)) {
        static const XML_Char separator[] = {'}', 0};
        p = api.ParserCreate_MM(nullptr, nullptr, separator);
        if (!p) throw std::bad_alloc();
        reading.api = &api;
        reading.parser = p;
        attach(&reading, on_start, on_end, on_text, on_doctype, on_other);
        // Single-byte encodings expat lacks come from the interpreter's codecs, as in ElementTree.
        api.SetUnknownEncodingHandler(p, api.DefaultUnknownEncodingHandler, nullptr);
        if (defer) defer(p, 1);
    }
    ~Parser() {
        if (p) api.ParserFree(p);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    /// Makes expat report to `data` through these callbacks.
    void attach(void* data, XML_StartElementHandler start, XML_EndElementHandler end, XML_CharacterDataHandler text,
                XML_StartDoctypeDeclHandler doctype, XML_DefaultHandler other) {
        api.SetUserData(p, data);
        api.SetElementHandler(p, start, end);
        api.SetCharacterDataHandler(p, text);
        api.SetStartDoctypeDeclHandler(p, doctype);
        api.SetDefaultHandlerExpand(p, other);
    }

    /// Hands `value` (a value read, or the whole document; `last` when it ends the document) to
    /// expat; a str with the encoding set to UTF-8 (expat refuses that once it has begun, which is
    /// ignored there too).
    void push_value(Reading& reading, const Value& value, bool last) {
        if (value.text) (void)api.SetEncoding(p, "utf-8");
        const std::string_view bytes = value.bytes;
        if (follows) {
            // Fed now, an inert value would make expat scan its unfinished token again, and find
            // nothing.
            const bool inert = markup.inert(bytes, unreported + held.size());
            // A step at a time, so that a long value does not hold up Ctrl-C or other threads.
            for (std::size_t at = 0; at < bytes.size(); at += python_piece) {
                if (at > 0) rt::check_signals();
                markup.follow(bytes.substr(at, python_piece));
            }
            if (inert) {
                held.append(bytes);
                return;
            }
        }
        if (held.empty()) return push(reading, bytes, last, value.owner);
        if (bytes.size() > held.size() + python_piece) {
            flush(reading);
            return push(reading, bytes, last, value.owner);
        }
        // One call over both, as two calls would parse them: what was held gives expat nothing.
        auto joined = std::make_shared<std::string>(std::move(held));
        held.clear();
        joined->append(bytes);
        push(reading, *joined, last, joined);
    }

    /// Feeds what was held back.
    void flush(Reading& reading) {
        if (held.empty()) return;
        auto bytes = std::make_shared<const std::string>(std::move(held));
        held.clear();
        push(reading, *bytes, false, bytes);
    }

    /// What to ask read() for, given the reader's own `chunk`: before expat 2.6, as many bytes as
    /// an unfinished token holds, which each call scans again.
    std::size_t read_size(std::size_t chunk) const {
        return rescans ? std::clamp(unreported + held.size(), chunk, max_piece) : chunk;
    }

    /// Where expat stands: outside a callback, the start of what it holds unparsed.
    std::pair<XML_Size, XML_Size> position() const { return {api.GetErrorLineNumber(p), api.GetErrorColumnNumber(p)}; }

    /// Hands `data` to expat: a value read in one Parse call, or in pieces where they parse alike
    /// (see the top of the file); the end of a document (`last`) in pieces. Signals are checked
    /// between calls. `owner`, when given, holds `data`.
    void push(Reading& reading, std::string_view data, bool last,
              const std::shared_ptr<const std::string>& owner = {}) {
        // A document that cannot open with a declaration makes expat call no Python code; its first
        // bytes may come in several values (a byte order mark cut after two bytes).
        if (!settled && head.size() < head_size) {
            head.append(data.substr(0, head_size - head.size()));
            if (head.size() == head_size && !may_declare(head)) settled = true;
        }
        bool pieces = last || rescans;
        std::pair<XML_Size, XML_Size> before;
        if (defer) {
            // A last call never defers; a deferring call over what expat held (at most `fed` bytes,
            // itself at least what its last parse had) and `data` parses once the two have doubled.
            const bool sure = last || consumed || data.size() >= fed;
            if (deferring == sure) {
                defer(p, sure ? 0 : 1);
                deferring = !sure;
            }
            pieces = last || (sure && data.size() >= away_from);
            before = position();
        }
        std::size_t at = 0;
        do {
            if (at > 0) rt::check_signals();
            const bool gil = reading.handler.needs_gil();
            const std::size_t rest = data.size() - at;
            std::size_t piece = std::min(rest, max_piece);
            bool away = settled && unreported >= away_from;
            // Pieces parse as one call would: a long value is fed a piece at a time, as a whole
            // document is.
            if (pieces) {
                std::size_t base = gil_piece;
                if (settled) base = gil ? python_piece : rt::nogil_min_bytes;
                piece = std::min({rest, std::max(base, unreported), max_piece});
                // Over a long unfinished token every call scans it again: no short tail after a piece.
                if (unreported >= base && rest - piece < piece) piece = std::min(rest, max_piece);
                if (away && unreported >= 2 * cut_at) {
                    // Most long tokens end at their first '>': a piece that ends there leaves the
                    // helper little else to record, and scans the token once more, however far that
                    // is; with no '>' the token goes on past the value. Once per doubling of the
                    // token, so rescans stay linear.
                    const std::size_t close = data.substr(at, std::min(rest, max_piece)).find('>');
                    piece = close != std::string_view::npos ? close + 1 : std::min(rest, max_piece);
                    cut_at = unreported;
                }
            } else if (settled && piece >= (gil ? away_from : long_value)) {
                away = true;
            }
            const char* const from = data.data() + at;
            const bool ends = last && at + piece == data.size();
            if (away) {
                feed_away(reading, std::string_view(from, piece), ends, owner);
            } else {
                feed(reading, from, piece, ends);
            }
            at += piece;
        } while (at < data.size() && !reading.handler.stopped());
        if (defer) {
            fed += data.size();
            consumed = position() != before;
        }
    }

    /// Feeds one piece on a helper thread (see Flight), then hands what expat reported to the
    /// handler and raises as feed() does. Signals are handled meanwhile; on one the helper is left
    /// to finish and free the parser, and nothing more is fed.
    void feed_away(Reading& reading, std::string_view piece, bool last,
                   const std::shared_ptr<const std::string>& owner) {
        const bool gil = reading.handler.needs_gil();
        auto flight = std::make_shared<Flight>(api, p, gil ? nullptr : &reading, last);
        if (owner) {
            flight->owner = owner;
            flight->piece = piece;
        } else {
            // The caller's bytes may be gone before a helper that was left behind is: a copy, made
            // a step at a time so that Ctrl-C is not held up by a long one.
            constexpr std::size_t step = std::size_t{16} << 20;
            flight->copy.reserve(piece.size());
            for (std::size_t at = 0; at < piece.size(); at += step) {
                if (at > 0) rt::check_signals();
                flight->copy.append(piece.substr(at, step));
            }
            flight->piece = flight->copy;
        }
        reading.reported = false;
        if (gil) {
            attach(flight.get(), record_start, record_end, record_text, record_doctype, record_other);
        } else {
            attach(flight.get(), relay_start, relay_end, relay_text, relay_doctype, relay_other);
        }
        try {
            std::thread([flight] { flight->fly(); }).detach();
        } catch (const std::exception&) {
            // No thread to be had: parsed here, as a shorter piece would be, every event recorded.
            flight->handoffs = Flight::max_handoffs;
            flight->fly();
        }
        try {
            // The GIL is kept where the handler needs it, as the call would have kept it.
            if (gil) {
                // The events handed over run here, with the GIL held.
                const Checks checks(reading, true);
                wait(*flight, reading, [] { rt::check_signals(); });
            } else {
                rt::without_gil_checking(rt::nogil_min_bytes, [&](rt::Checkpoint& check) {
                    wait(*flight, reading, [&] { check(rt::Checkpoint::steps_per_look); });
                });
            }
        } catch (...) {
            // Also on the forced unwinding that ends a thread at exit: the helper keeps the parser.
            std::lock_guard lock(flight->mutex);
            if (!flight->done) {
                flight->abandoned = true;
                p = nullptr;
            }
            flight->handoff.reset();
            flight->taken.notify_all();
            throw;
        }
        attach(&reading, on_start, on_end, on_text, on_doctype, on_other);
        if (flight->failure) std::rethrow_exception(flight->failure);
        if (gil) {
            replay(reading, flight->log);
            reading.reported = flight->reported;
        }
        settle(reading, piece.size(), flight->status);
    }

    /// Waits for a helper's Parse call to return, running the events it hands over and, in
    /// between, `check` (the signal handlers).
    template <class Check>
    static void wait(Flight& flight, Reading& reading, Check&& check) {
        std::unique_lock lock(flight.mutex);
        while (!flight.done) {
            if (flight.handoff) {
                const Flight::Event event = *flight.handoff;
                lock.unlock();
                run(reading, event);
                lock.lock();
                flight.handoff.reset();
                flight.taken.notify_all();
                continue;
            }
            flight.news.wait_for(lock, poll);
            if (flight.done || flight.handoff) continue;
            lock.unlock();
            check();
            lock.lock();
        }
    }

    /// Feeds one piece; raises what the callbacks met, in document order, before a fault.
    void feed(Reading& reading, const char* data, std::size_t size, bool last) {
        auto parse = [&] { return api.Parse(p, data, static_cast<int>(size), last ? 1 : 0); };
        reading.reported = false;
        // Until expat has reported a token, it may still call pyexpat's encoding handler, which
        // calls Python. After that a handler that needs no GIL touches no object.
        const bool gil = reading.handler.needs_gil() || !settled;
        XML_Status status;
        if (gil || size < rt::nogil_min_bytes) {
            // Past the declaration the callbacks let other threads run now and then.
            const Checks checks(reading, settled);
            status = parse();
        } else {
            status = rt::without_gil(size, parse);
        }
        settle(reading, size, status);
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
            cut_at = 0;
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
    Reading reading;
    Parser parser;
    bool ended = false;  ///< the document ended, failed or the handler stopped: nothing more is fed

    State(py::handle s, Handler& handler, std::size_t c)
        : stream(s), chunk(c), asked(c), size(py::int_(c)), reading{handler, nullptr}, parser(expat(), reading) {
        parser.follows = parser.rescans;
    }
};

Reader::Reader(py::handle stream, Handler& handler, std::size_t chunk)
    : s_(std::make_unique<State>(stream, handler, chunk)) {}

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
        s.parser.flush(s.reading);
        s.parser.push(s.reading, std::string_view(), true);
        return false;
    }
    // Following costs a fifth of the parse of dense markup: a stream that hands out all that is
    // asked (a file) is followed no more, as asking for as many bytes as are pending keeps its
    // rescans linear.
    if (value->bytes.size() >= s.asked) s.parser.follows = false;
    s.parser.push_value(s.reading, *value, false);
    s.ended = handler.stopped();
    return !s.ended;
}

void parse(py::handle document, Handler& handler) {
    Reading reading{handler, nullptr};
    Parser parser(expat(), reading);
    const Value value(document);
    parser.push_value(reading, value, true);
}

void read(py::handle stream, Handler& handler, std::size_t chunk) {
    Reader reader(stream, handler, chunk);
    while (reader.step()) {
    }
}

}  // namespace korvel::xml
