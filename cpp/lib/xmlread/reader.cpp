// cpp/lib/xmlread/reader.cpp — the reads of xmlread.h: a stream a chunk at a time (Reader), to its
// end (read), a document in memory (parse), and the helpers around them.
#include "parser.h"

#include <cstring>
#include <optional>

namespace korvel::xml {

namespace detail {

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

/// A value read of this many bytes gives its pages back before it is freed (rt::drop_bytes): above
/// the allocator's largest threshold for blocks of their own (32 MB in glibc), whose free gives them
/// back anyway.
constexpr std::size_t drop_from = std::size_t{64} << 20;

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

    State(py::handle s, std::shared_ptr<Handler> handler, std::size_t c, std::size_t piece)
        : stream(s),
          chunk(c),
          asked(c),
          size(py::int_(c)),
          owned(std::make_shared<Reading>(std::move(handler))),
          reading(*owned),
          parser(expat(), reading) {
        parser.follows = parser.rescans;
        parser.small_piece = piece;
    }
};

Reader::Reader(py::handle stream, std::shared_ptr<Handler> handler, std::size_t chunk, std::size_t piece)
    : s_(std::make_unique<State>(stream, std::move(handler), chunk, piece)) {}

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
    if (s.parser.paused) {
        s.parser.resume(s.reading);
        s.ended = handler.stopped();
        if (s.ended) s.parser.free();
        return !s.ended;
    }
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
    // Followed throughout, so that short reads after a long value (a long first read from a pipe)
    // stay linear too.
    s.parser.push_value(s.reading, *value, value->bytes.size() < s.asked);
    s.ended = handler.stopped();
    if (s.ended) s.parser.free();
    // A huge value that read() handed over alone is freed without holding up other threads; the
    // allocator keeps a smaller one's pages for the next read, which would fault them in again.
    const std::size_t size = value->bytes.size();
    value.reset();
    // Given back with the GIL released only where that pays at the switch interval; not while the
    // rest of it waits to be fed.
    if (size >= drop_from && size >= rt::nogil_bytes() && !s.parser.paused) rt::drop_bytes(got);
    return !s.ended;
}

void parse(py::handle document, std::shared_ptr<Handler> handler) {
    const auto reading = std::make_shared<Reading>(std::move(handler));
    Parser parser(expat(), *reading);
    const Value value(document);
    parser.push_value(*reading, value, false);
    while (parser.paused) {
        rt::check_signals();
        parser.resume(*reading);
    }
    parser.finish(*reading);
}

void read(py::handle stream, std::shared_ptr<Handler> handler, std::size_t chunk) {
    Reader reader(stream, std::move(handler), chunk);
    while (reader.step()) {
    }
}

}  // namespace korvel::xml
