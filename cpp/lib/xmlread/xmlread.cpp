// cpp/lib/xmlread/xmlread.cpp — the incremental XML reader of xmlread.h on the interpreter's
// expat. The capsule offers no XML_StopParser: a stopped or failed read makes the callbacks inert
// and no further chunk is fed.
//
// What expat hands back to the interpreter: a declared encoding expat lacks is resolved by
// pyexpat's handler through the interpreter's codecs (Python calls, so the GIL is held until expat
// has read past the XML declaration), and the error it sets (ValueError, LookupError) passes on
// before anything else calls Python, as _elementtree's expat_parse does. An unfinished token is
// scanned again by every Parse call: while one is pending, bytes are held back until there are as
// many as were fed since expat last reported anything, so each rescan at least doubles what is
// covered and a huge token costs linear time, in memory bounded by a few times its size.
#include "xmlread.h"

// pyexpat.h names expat's types without declaring them: they come first.
#include "expat_abi.h"

#include <pyexpat.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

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

    bool done() const noexcept { return handler.stopped() || failure || doctype; }
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& r = *static_cast<Reading*>(data);
    r.reported = true;
    if (r.done()) return;
    try {
        r.handler.start(name, attributes);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        r.failure = std::current_exception();
    }
}

void on_end(void* data, const XML_Char* name) {
    auto& r = *static_cast<Reading*>(data);
    r.reported = true;
    if (r.done()) return;
    try {
        r.handler.end(name);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        r.failure = std::current_exception();
    }
}

void on_text(void* data, const XML_Char* text, int size) {
    auto& r = *static_cast<Reading*>(data);
    r.reported = true;
    if (r.done()) return;
    try {
        r.handler.text(text, static_cast<std::size_t>(size));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        r.failure = std::current_exception();
    }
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
void on_other(void* data, const XML_Char*, int) { static_cast<Reading*>(data)->reported = true; }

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

/// Bytes per Parse call (signals are checked between calls): while expat may still call the
/// interpreter for the encoding, then for handlers that call Python; handlers that need no GIL
/// take rt::nogil_min_bytes. More while a token is unfinished, never more than expat's int length.
constexpr std::size_t gil_piece = std::size_t{64} << 10;
constexpr std::size_t python_piece = std::size_t{1} << 20;
constexpr std::size_t max_piece = std::size_t{1} << 30;

/// expat 2.6 defers rescanning an unfinished token by itself; the interpreter's capsule has the
/// switch from 3.13 on (null where its expat is older), and older headers lack the member.
template <class Api>
void enable_reparse_deferral(const Api& api, XML_Parser p) {
    if constexpr (requires { api.SetReparseDeferralEnabled; }) {
        if (api.SetReparseDeferralEnabled) api.SetReparseDeferralEnabled(p, 1);
    }
}

/// The parser of one read, freed however the read ends.
struct Parser {
    const PyExpat_CAPI& api;
    XML_Parser p;
    bool settled = false;        ///< expat has read past the XML declaration: no more Python calls of its own
    std::size_t unreported = 0;  ///< bytes fed since a Parse call last reported a token
    std::string held;            ///< bytes kept back while a token is unfinished

    Parser(const PyExpat_CAPI& a, Reading& reading) : api(a) {
        static const XML_Char separator[] = {'}', 0};
        p = api.ParserCreate_MM(nullptr, nullptr, separator);
        if (!p) throw std::bad_alloc();
        reading.api = &api;
        reading.parser = p;
        api.SetUserData(p, &reading);
        api.SetElementHandler(p, on_start, on_end);
        api.SetCharacterDataHandler(p, on_text);
        api.SetStartDoctypeDeclHandler(p, on_doctype);
        api.SetDefaultHandlerExpand(p, on_other);
        // Single-byte encodings expat lacks come from the interpreter's codecs, as in ElementTree.
        api.SetUnknownEncodingHandler(p, api.DefaultUnknownEncodingHandler, nullptr);
        enable_reparse_deferral(api, p);
    }
    ~Parser() { api.ParserFree(p); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    /// Hands `bytes` (the next bytes of the document; `last` when they end it) to expat, at once
    /// or, while a token is unfinished, once as many have come as were fed since expat last
    /// reported one. `bytes` is the caller's until this returns.
    void push(Reading& reading, std::string_view bytes, bool last) {
        if (held.empty() && (last || bytes.size() >= unreported)) {
            feed_all(reading, bytes, last);
            return;
        }
        held.append(bytes);
        if (!last && held.size() < unreported) return;
        const std::string data = std::exchange(held, std::string());
        feed_all(reading, data, last);
    }

    /// Feeds `data` in pieces, checking for signals between them.
    void feed_all(Reading& reading, std::string_view data, bool last) {
        std::size_t at = 0;
        do {
            if (at > 0) rt::check_signals();
            std::size_t base = gil_piece;
            if (settled) base = reading.handler.needs_gil() ? python_piece : rt::nogil_min_bytes;
            const std::size_t piece = std::min({data.size() - at, std::max(base, unreported), max_piece});
            feed(reading, data.data() + at, piece, last && at + piece == data.size());
            at += piece;
        } while (at < data.size() && !reading.handler.stopped());
    }

    /// Feeds one piece; raises what the callbacks met, in document order, before a fault.
    void feed(Reading& reading, const char* data, std::size_t size, bool last) {
        auto parse = [&] { return api.Parse(p, data, static_cast<int>(size), last ? 1 : 0); };
        reading.reported = false;
        // Until expat has reported a token, it may still call pyexpat's encoding handler, which
        // calls Python. After that a handler that needs no GIL touches no object.
        const bool gil = reading.handler.needs_gil() || !settled;
        const XML_Status status = gil ? parse() : rt::without_gil(size, parse);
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

/// The bytes of a bytes or bytearray object, exported for this object's life.
class Exported {
public:
    explicit Exported(py::handle bytes) {
        if (PyObject_GetBuffer(bytes.ptr(), &view_, PyBUF_SIMPLE) < 0) throw py::error_already_set();
    }
    ~Exported() { PyBuffer_Release(&view_); }
    Exported(const Exported&) = delete;
    Exported& operator=(const Exported&) = delete;

    std::string_view bytes() const {
        return std::string_view(static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len));
    }

private:
    Py_buffer view_{};
};

}  // namespace detail

using namespace detail;

py::str element_tag(std::string_view name) {
    // A name copied from a caller's element (rt::to_utf8) keeps its lone surrogates.
    auto decode = [](std::string_view t) {
        PyObject* s = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogatepass");
        if (!s) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(s);
    };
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
    py::handle read;  ///< borrowed: the caller holds it
    py::object size;
    Reading reading;
    Parser parser;
    bool ended = false;  ///< the document ended, failed or the handler stopped: nothing more is fed

    State(py::handle r, Handler& handler, std::size_t chunk)
        : read(r), size(py::int_(chunk)), reading{handler, nullptr}, parser(expat(), reading) {}
};

Reader::Reader(py::handle read, Handler& handler, std::size_t chunk)
    : s_(std::make_unique<State>(read, handler, chunk)) {}

Reader::~Reader() = default;

bool Reader::step() {
    State& s = *s_;
    Handler& handler = s.reading.handler;
    if (s.ended || handler.stopped()) return false;
    // A failure leaves expat's state unknown: nothing is fed after it.
    s.ended = true;
    // Between chunks, with the GIL held: Ctrl-C ends a long read here.
    rt::check_signals();
    py::object got = s.read(s.size);
    if (!PyBytes_Check(got.ptr()) && !PyByteArray_Check(got.ptr())) {
        rt::raise(PyExc_TypeError, rt::cat("a bytes-like object is required, not '"_py,
                                           rt::getattr(py::type::of(got), "__name__"_py), "'"_py));
    }
    // A bytearray is exported while it is read: another thread that resizes it meanwhile (the
    // GIL is released for large pieces) gets BufferError instead of freeing what expat reads.
    Exported view(got);
    const std::string_view bytes = view.bytes();
    s.parser.push(s.reading, bytes, bytes.empty());
    s.ended = bytes.empty() || handler.stopped();
    return !s.ended;
}

void parse(std::string_view document, Handler& handler, const char* encoding) {
    Reading reading{handler, nullptr};
    Parser parser(expat(), reading);
    if (encoding && parser.api.SetEncoding(parser.p, encoding) != XML_STATUS_OK) {
        rt::raise(PyExc_ValueError, rt::cat("unknown encoding: ", encoding));
    }
    parser.push(reading, document, true);
}

void read(py::handle stream, Handler& handler, std::size_t chunk) {
    py::object read_chunk = rt::getattr(stream, "read"_py);
    Reader reader(read_chunk, handler, chunk);
    while (reader.step()) {
    }
}

}  // namespace korvel::xml
