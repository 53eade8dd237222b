// cpp/lib/xmlread/parser.cpp — the parser of one read: how each value goes to expat (whole, in
// pieces, held back), on the caller's thread or a helper's, and the errors a call ends with.
#include "parser.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace korvel::xml::detail {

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

Parser::Parser(const PyExpat_CAPI& a, Reading& reading)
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

void Parser::free() {
    paused.reset();
    XML_Parser parser = std::exchange(p, nullptr);
    if (!parser) return;
    if (longest < rt::nogil_min_bytes) return api.ParserFree(parser);
    aside([free = api.ParserFree, parser] { free(parser); });
}

void Parser::attach(void* data, XML_StartElementHandler start, XML_EndElementHandler end, XML_CharacterDataHandler text,
                    XML_StartDoctypeDeclHandler doctype, XML_DefaultHandler other) {
    api.SetUserData(p, data);
    api.SetElementHandler(p, start, end);
    // Character data has a handler even where none is wanted, as in ElementTree: left to the
    // default handler, a final CR or ']' in an encoding expat converts moves the position an error
    // names past it. `other` is a default handler of the same type.
    api.SetCharacterDataHandler(p, texts ? text : other);
    api.SetStartDoctypeDeclHandler(p, doctype);
    api.SetDefaultHandlerExpand(p, other);
}

void Parser::push_value(Reading& reading, const Value& value, bool short_read) {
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
        // nothing. One that fills what was asked (a file's), or is an eighth of that token or more,
        // is fed: asking for as many bytes as are pending keeps the rescans linear, and the scan
        // costs a few times the value at most, without a copy of the token or a look at it.
        const bool inert = short_read && bytes.size() < markup.opened_for() / 8 &&
                           markup.inert(bytes, unreported + held.size());
        if (inert) {
            follow(bytes);
            held.append(bytes);
            return;
        }
    }
    // Any other value is followed a piece at a time as it is fed (push_pieces), while in the cache.
    if (held.empty()) return push(reading, bytes, false, value.owner, value.keep, 0);
    if (bytes.size() > held.size() + (std::size_t{1} << 20)) {
        flush(reading);
        return push(reading, bytes, false, value.owner, value.keep, 0);
    }
    // One call over both, as two calls would parse them: what was held gives expat nothing.
    const std::size_t followed = held.size();
    auto joined = std::make_shared<std::string>(std::move(held));
    held.clear();
    joined->append(bytes);
    push(reading, *joined, false, joined, {}, followed);
}

void Parser::follow(std::string_view bytes) {
    // A step at a time, so that a long value does not hold up Ctrl-C or other threads.
    constexpr std::size_t step = std::size_t{1} << 20;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        if (at > 0) rt::check_signals();
        markup.follow(bytes.substr(at, step));
    }
}

void Parser::flush(Reading& reading) {
    if (held.empty()) return;
    auto bytes = std::make_shared<const std::string>(std::move(held));
    held.clear();
    push(reading, *bytes, false, bytes);
}

void Parser::finish(Reading& reading) {
    if (!reading.handler.stopped()) {
        flush(reading);
        push(reading, std::string_view(), true);
    }
    free();
}

std::size_t Parser::read_size(std::size_t chunk) const {
    return rescans ? std::clamp(unreported + held.size(), chunk, max_piece) : chunk;
}

void Parser::push(Reading& reading, std::string_view data, bool last, const std::shared_ptr<const std::string>& owner,
                  const py::object& keep, std::size_t follow_from) {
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
        (void)push_pieces(reading, data, last, owner, keep, 0, false, follows ? follow_from : Markup::none);
        return;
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

bool Parser::push_pieces(Reading& reading, std::string_view data, bool last,
                         const std::shared_ptr<const std::string>& owner, const py::object& keep, std::size_t at,
                         bool consumed, std::size_t follow_from) {
    if (switchable) deferring = !switch_deferral(api, p, false);
    do {
        if (at > 0) rt::check_signals();
        // Until expat is past the declaration, a call here holds the GIL whatever the handler.
        const bool gil = reading.handler.needs_gil() || !settled;
        const std::size_t base =
            !gil && pays(rt::nogil_min_bytes) ? rt::nogil_min_bytes : (small_piece ? small_piece : gil_piece);
        const std::size_t rest = data.size() - at;
        std::size_t piece = std::max(base, unreported);
        // Over a long unfinished token, no short piece after one: it would scan the token again for
        // little.
        if (unreported >= base && rest < 2 * piece) piece = rest;
        piece = std::min({piece, rest, max_piece});
        if (follow_from < at + piece) {
            const std::size_t from = std::max(at, follow_from);
            follow(data.substr(from, at + piece - from));
        }
        const std::size_t call = unreported + piece;
        const bool away = unreported >= away_from && pays(call);
        feed_any(reading, data.substr(at, piece), last && at + piece == data.size(), away, owner, keep);
        // Where expat stands is known from its lines and columns (push_exact); followed while the
        // piece is at hand.
        if (exact) positions.follow(data.substr(at, piece));
        consumed = consumed || reading.reported;
        at += piece;
        if (at < data.size() && !reading.handler.stopped() && reading.handler.pause()) {
            paused = Paused{data, at, last, consumed, follow_from, owner, keep, std::nullopt};
            return false;
        }
    } while (at < data.size() && !reading.handler.stopped());
    // As ElementTree's one call over the value: expat waits next only if it consumed none of it.
    may_defer = !consumed;
    return true;
}

void Parser::resume(Reading& reading) {
    Paused rest = std::move(*paused);
    paused.reset();
    if (!push_pieces(reading, rest.data, rest.last, rest.owner, rest.keep, rest.at, rest.consumed, rest.follow_from)) {
        paused->from = rest.from;
        return;
    }
    if (rest.from) exact_consumed(reading, *rest.from, rest.data, rest.last);
}

void Parser::push_exact(Reading& reading, std::string_view data, bool last, std::shared_ptr<const std::string> owner,
                        py::object keep) {
    if (!last && !theirs.parses(data.size())) return defer(data, std::move(owner), std::move(keep));
    if (!deferred.empty() || !gathered.empty()) {
        std::shared_ptr<std::string> joined;
        if (deferred.empty()) {
            // Short values only: their copy takes the value too.
            joined = std::make_shared<std::string>(std::move(gathered));
        } else {
            joined = std::make_shared<std::string>();
            std::size_t size = gathered.size() + data.size();
            for (const Deferred& d : deferred) size += d.bytes.size();
            joined->reserve(size);
            for (const Deferred& d : deferred) joined->append(d.bytes);
            joined->append(gathered);
            deferred.clear();
        }
        gathered = std::string();
        joined->append(data);
        data = *joined;
        owner = std::move(joined);
        keep = py::object();
    }
    const Positions::Mark from = positions.mark();
    if (!push_pieces(reading, data, last, owner, keep)) {
        paused->from = from;
        return;
    }
    exact_consumed(reading, from, data, last);
}

void Parser::exact_consumed(Reading& reading, const Positions::Mark& from, std::string_view data, bool last) {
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

void Parser::defer(std::string_view data, std::shared_ptr<const std::string> owner, py::object keep) {
    // One entry per tiny read would cost many times its bytes; a copy of a long value, its time.
    constexpr std::size_t copied_below = std::size_t{64} << 10;
    if (data.size() < copied_below) {
        gathered.append(data);
        return;
    }
    if (!gathered.empty()) {
        auto before = std::make_shared<const std::string>(std::move(gathered));
        gathered = std::string();
        deferred.push_back({*before, before, py::object()});
    }
    deferred.push_back({data, std::move(owner), std::move(keep)});
}

bool Parser::dense(std::string_view bytes) {
    constexpr std::size_t window = std::size_t{1} << 20;
    for (std::size_t at = 0; at < bytes.size(); at += window) {
        if (!std::memchr(bytes.data() + at, '<', std::min(window, bytes.size() - at))) return false;
    }
    return true;
}

void Parser::feed_any(Reading& reading, std::string_view piece, bool last, bool away,
                      const std::shared_ptr<const std::string>& owner, const py::object& keep) {
    longest = std::max(longest, unreported + piece.size());
    if (away) return feed_away(reading, piece, last, owner, keep);
    feed(reading, piece, last);
}

void Parser::feed_away(Reading& reading, std::string_view piece, bool last,
                       const std::shared_ptr<const std::string>& owner, const py::object& keep) {
    // Before the flight: it may call Python.
    Left::arm();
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

void Parser::leave(const std::shared_ptr<Flight>& flight, const py::object& keep, Leaving how) {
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

void Parser::hand_over(const std::shared_ptr<Flight>& flight, const py::object& keep) {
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

template <class Idle>
void Parser::wait(Flight& flight, Reading& reading, Idle&& idle) {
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

void Parser::feed(Reading& reading, std::string_view data, bool last) {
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

void Parser::settle(Reading& reading, std::size_t size, XML_Status status) {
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

}  // namespace korvel::xml::detail
