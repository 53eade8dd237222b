// cpp/lib/xmlread/xmlread.cpp — the incremental XML reader of xmlread.h on the interpreter's
// expat. The capsule offers no XML_StopParser: a stopped or failed read makes the callbacks inert
// and no further chunk is fed.
#include "xmlread.h"

// pyexpat.h names expat's types without declaring them: they come first.
#include "expat_abi.h"

#include <pyexpat.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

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
    bool doctype = false;  ///< a DOCTYPE was met: the document is refused

    bool done() const noexcept { return handler.stopped() || failure || doctype; }
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& r = *static_cast<Reading*>(data);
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
// external resources.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reading*>(data)->doctype = true;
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

/// The parser of one read, freed however the read ends.
struct Parser {
    const PyExpat_CAPI& api;
    XML_Parser p;
    Parser(const PyExpat_CAPI& a, Reading& reading) : api(a) {
        static const XML_Char separator[] = {'}', 0};
        p = api.ParserCreate_MM(nullptr, nullptr, separator);
        if (!p) throw std::bad_alloc();
        api.SetUserData(p, &reading);
        api.SetElementHandler(p, on_start, on_end);
        api.SetCharacterDataHandler(p, on_text);
        api.SetStartDoctypeDeclHandler(p, on_doctype);
        // Single-byte encodings expat lacks come from the interpreter's codecs, as in ElementTree.
        api.SetUnknownEncodingHandler(p, api.DefaultUnknownEncodingHandler, nullptr);
    }
    ~Parser() { api.ParserFree(p); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    /// Feeds one piece; raises what the callbacks met, in document order, before a fault.
    void feed(Reading& reading, const char* data, std::size_t size, bool last) {
        auto parse = [&] { return api.Parse(p, data, static_cast<int>(size), last ? 1 : 0); };
        // `data` is held by the caller's chunk; a handler that needs no GIL touches no object.
        const XML_Status status = reading.handler.needs_gil() ? parse() : rt::without_gil(size, parse);
        if (reading.failure) std::rethrow_exception(reading.failure);
        if (reading.doctype) {
            raise_parse_error("DOCTYPE is not allowed", forbidden_doctype_code, api.GetErrorLineNumber(p),
                              api.GetErrorColumnNumber(p));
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
    if (name.find('}') == std::string_view::npos) return rt::from_utf8(name);
    std::string text;
    text.reserve(name.size() + 1);
    text += '{';
    text += name;
    return rt::from_utf8(text);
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
    py::object got = s.read(s.size);
    if (!PyBytes_Check(got.ptr()) && !PyByteArray_Check(got.ptr())) {
        rt::raise(PyExc_TypeError, rt::cat("a bytes-like object is required, not '"_py,
                                           rt::getattr(py::type::of(got), "__name__"_py), "'"_py));
    }
    const std::string_view bytes =
        PyBytes_Check(got.ptr()) ? std::string_view(PyBytes_AS_STRING(got.ptr()), PyBytes_GET_SIZE(got.ptr()))
                                 : std::string_view(PyByteArray_AS_STRING(got.ptr()), PyByteArray_GET_SIZE(got.ptr()));
    // expat takes an int length: a larger chunk than asked for is fed in pieces.
    std::size_t at = 0;
    do {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        s.parser.feed(s.reading, bytes.data() + at, piece, bytes.empty());
        at += piece;
    } while (at < bytes.size() && !handler.stopped());
    s.ended = bytes.empty() || handler.stopped();
    return !s.ended;
}

void parse(std::string_view document, Handler& handler, const char* encoding) {
    Reading reading{handler, nullptr};
    Parser parser(expat(), reading);
    if (encoding && parser.api.SetEncoding(parser.p, encoding) != XML_STATUS_OK) {
        rt::raise(PyExc_ValueError, rt::cat("unknown encoding: ", encoding));
    }
    std::size_t at = 0;
    do {
        const std::size_t piece = std::min<std::size_t>(document.size() - at, 1u << 30);
        parser.feed(reading, document.data() + at, piece, at + piece == document.size());
        at += piece;
    } while (at < document.size() && !handler.stopped());
}

void read(py::handle stream, Handler& handler, std::size_t chunk) {
    py::object read_chunk = rt::getattr(stream, "read"_py);
    Reader reader(read_chunk, handler, chunk);
    while (reader.step()) {
    }
}

}  // namespace korvel::xml
