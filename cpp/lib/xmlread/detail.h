// cpp/lib/xmlread/detail.h — what the files of the reader share and no module sees (xmlread.h is
// the one way in): the interpreter's expat, one read's state (Reading) and the callbacks that
// report expat's events to the handler on the caller's thread. The reader in parts:
// - following.h: ElementTree's expat followed call by call (TheirBuffer, Positions) and the
//   encoding a document declares;
// - value.h: a value read() returned (Value), and the markup followed before expat 2.6 (Markup);
// - flight.h: a Parse call on a helper thread (Flight, Left), its record, relay and replay;
// - parser.h: the parser of one read, which feeds expat each value (Parser);
// - reader.cpp: the reads xmlread.h offers (Reader, read, parse).
//
// The capsule offers no XML_StopParser: a stopped or failed read makes the callbacks inert
// and no further chunk is fed.
//
// What expat hands back to the interpreter: a declared encoding expat lacks is resolved by
// pyexpat's handler through the interpreter's codecs (Python calls, made with the GIL held on the
// caller's thread), and the error it sets (ValueError, LookupError) passes on before anything else
// calls Python, as _elementtree's expat_parse does.
//
// Nothing leaves an expat callback: report() keeps a handler's exception for the caller, and a
// helper's callbacks keep what they meet (Flight::guarded).
#pragma once

#include "xmlread.h"

// pyexpat.h names expat's types without declaring them: they come first.
#include "expat_abi.h"

#include <pyexpat.h>

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace korvel::xml {

// Named rather than anonymous: Reader::State holds these types, and a class with linkage may not
// hold a member of an anonymous namespace's type once a build merges the sources.
namespace detail {

namespace rt = korvel::rt;

/// The expat entry points of the interpreter, taken once from pyexpat's capsule (as
/// PyCapsule_Import finds it), which is held for the life of the process: from 3.12 the table is
/// memory of the module's own that the capsule frees, and pyexpat may be dropped from sys.modules
/// and imported again (module reloaders, some test runners) while parsers made from it live on.
const PyExpat_CAPI& expat();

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
    /// expat runs on this thread and calls these callbacks itself (a Parse call on the caller's
    /// thread): once the read is done, an element event quiets it (report()).
    bool quiets = false;
    bool quiet = false;  ///< expat reports no text nor other token more
    /// Events counted towards the next check while no Checks is open.
    unsigned events = 0;
    /// Events left before the next report takes the slow path (due()): the next check while
    /// `checking`, the next report while `arming`, else more than any read reports. One count per
    /// event keeps the common report to a subtraction.
    std::int64_t countdown = never;
    static constexpr std::int64_t never = std::int64_t{1} << 62;

    bool done() const noexcept { return handler.stopped() || failure || doctype; }

    /// A report that brought the countdown to zero: the signal handlers when checks are on, the
    /// start of checks when arming.
    void due() {
        if (checking) {
            countdown = events_per_check;
            rt::check_signals();
        } else if (arming) {
            arming = false;
            checking = true;
            countdown = events_per_check - events;
        } else {
            countdown = never;
        }
    }
};

/// Lets the callbacks run the signal handlers for one scope, where they hold the GIL: from the
/// start once expat is `settled` past the XML declaration, else from its first report on.
class Checks {
public:
    Checks(Reading& r, bool settled) : r_(r) {
        r_.checking = settled;
        r_.arming = !settled;
        r_.countdown = settled ? events_per_check - r_.events : 1;
    }
    ~Checks() {
        if (r_.checking) r_.events = static_cast<unsigned>(events_per_check - r_.countdown);
        r_.checking = r_.arming = false;
        r_.countdown = Reading::never;
    }
    Checks(const Checks&) = delete;
    Checks& operator=(const Checks&) = delete;

private:
    Reading& r_;
};

/// Takes expat's handlers of text and of every other token from `parser` once the read is done,
/// so that the rest of the call is a plain scan (text expat converts to UTF-8 is converted no
/// more). Only from inside an element handler, on the thread that runs expat: within an element
/// event expat calls neither of them. Within a comment, instruction, run of blanks or text that it
/// converts, it calls its handler a kilobyte at a time, reading the default handler afresh before
/// each piece: taken from there, the next piece would be a call through null. Elsewhere a done
/// read is quiet by a flag alone (report()).
inline void quiet_in_element(const PyExpat_CAPI& api, XML_Parser parser) {
    api.SetCharacterDataHandler(parser, nullptr);
    api.SetDefaultHandlerExpand(parser, nullptr);
}

/// Reports one event: runs `call(handler)` unless the read is done, after the signal handlers
/// when due; a failure is kept for the caller. Once the read is done every callback returns at
/// once, and the first `element` event after that, reported to this thread by expat itself
/// (`quiets`), quiets expat (quiet_in_element).
template <bool element = false, class F>
void report(void* data, F&& call, std::size_t bytes = 0) {
    auto& r = *static_cast<Reading*>(data);
    r.reported = true;
    if (r.done()) {
        if (element && r.quiets && !r.quiet) {
            r.quiet = true;
            quiet_in_element(*r.api, r.parser);
        }
        return;
    }
    try {
        // A long text, or other run of bytes, counts an event per 4 KB: a call over long texts makes
        // few events.
        r.countdown -= 1 + static_cast<std::int64_t>(bytes >> 12);
        if (r.countdown <= 0) [[unlikely]]
            r.due();
        call(r.handler);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        r.failure = std::current_exception();
    }
}

inline void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    report<true>(data, [&](Handler& h) { h.start(name, attributes); });
}

inline void on_end(void* data, const XML_Char* name) {
    report<true>(data, [&](Handler& h) { h.end(name); });
}

inline void on_text(void* data, const XML_Char* text, int size) {
    report(data, [&](Handler& h) { h.text(text, static_cast<std::size_t>(size)); }, static_cast<std::size_t>(size));
}

// Outside XML may not declare anything: a DTD could define entities (expansion bombs) or name
// external resources. The error names expat's position inside this handler (the end of the
// declaration's head), as a pyexpat handler reads it: not where the piece fed then ended.
inline void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& r = *static_cast<Reading*>(data);
    r.reported = true;
    if (r.doctype) return;
    r.doctype = true;
    r.doctype_line = r.api->GetErrorLineNumber(r.parser);
    r.doctype_column = r.api->GetErrorColumnNumber(r.parser);
}

// Every other token (the XML declaration, comments, processing instructions, blanks outside the
// root) reaches this, so that `reported` tells a pending token from silent progress.
inline void on_other(void* data, const XML_Char*, int size) {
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

}  // namespace detail

}  // namespace korvel::xml
