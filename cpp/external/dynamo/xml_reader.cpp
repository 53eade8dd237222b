// cpp/external/dynamo/xml_reader.cpp — the streaming reader of xml_reader.h on the interpreter's
// expat. The capsule offers no XML_StopParser: a finished handler makes the callbacks inert and
// no further block is fed.
#include "xml_reader.h"

// pyexpat.h names expat's types without declaring them.
#include "expat_abi.h"
#include <pyexpat.h>

#include <cxxabi.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace korvel::xml {

namespace {

namespace rt = korvel::rt;

/// The expat entry points of the interpreter, taken once from its capsule.
const PyExpat_CAPI* expat_api() {
    static const PyExpat_CAPI* api = nullptr;
    if (api) return api;
    auto* capi = static_cast<const PyExpat_CAPI*>(PyCapsule_Import(PyExpat_CAPSULE_NAME, 0));
    if (!capi) throw py::error_already_set();
    // As _elementtree checks it: the layout this file was compiled against.
    if (std::strcmp(capi->magic, PyExpat_CAPI_MAGIC) != 0 ||
        static_cast<std::size_t>(capi->size) < sizeof(PyExpat_CAPI)) {
        rt::raise(PyExc_ImportError, "pyexpat version is incompatible");
    }
    api = capi;
    return api;
}

/// The state shared with the expat callbacks.
struct Session {
    explicit Session(Handler& h) : handler(h) {}
    Handler& handler;
    std::exception_ptr error;       ///< the first exception of a callback
    bool doctype = false;           ///< a DOCTYPE was met: the document is refused
    std::string tag;                ///< ElementTree's form of the current tag
    std::vector<Attribute> attributes;

    bool inert() const { return error || doctype || handler.done(); }

    /// expat writes "uri}local" with "}" as separator; ElementTree adds the opening brace.
    std::string_view element_tag(const XML_Char* name) {
        const std::string_view raw(name);
        if (raw.find('}') == std::string_view::npos) return raw;
        tag.assign(1, '{');
        tag.append(raw);
        return tag;
    }
};

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto& s = *static_cast<Session*>(data);
    if (s.inert()) return;
    try {
        s.attributes.clear();
        for (const XML_Char** p = atts; *p; p += 2) s.attributes.push_back({p[0], p[1]});
        s.handler.start(s.element_tag(name), s.attributes.data(), s.attributes.size());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        s.error = std::current_exception();
    }
}

void on_end(void* data, const XML_Char* name) {
    auto& s = *static_cast<Session*>(data);
    if (s.inert()) return;
    try {
        s.handler.end(s.element_tag(name));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        s.error = std::current_exception();
    }
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Session*>(data)->doctype = true;
}

/// ParseError(message) with `code` and `position`, as ElementTree's expat_set_error makes it.
[[noreturn]] void raise_parse_error(const std::string& message, long code, unsigned long line,
                                    unsigned long column) {
    py::object error_type = rt::getattr(rt::import("xml.etree.ElementTree"), "ParseError"_py);
    py::object error = error_type(rt::cat(message, ": line ", std::to_string(line), ", column ",
                                          std::to_string(column)));
    rt::setattr(error, "code"_py, py::int_(code));
    rt::setattr(error, "position"_py, py::make_tuple(line, column));
    rt::raise(error);
}

/// Owns one expat parser.
struct Parser {
    const PyExpat_CAPI* api;
    XML_Parser parser;
    Parser(const PyExpat_CAPI* a, Session& s) : api(a) {
        static const XML_Char separator[] = {'}', 0};
        parser = api->ParserCreate_MM(nullptr, nullptr, separator);
        if (!parser) throw std::bad_alloc();
        api->SetUserData(parser, &s);
        api->SetElementHandler(parser, on_start, on_end);
        api->SetStartDoctypeDeclHandler(parser, on_doctype);
        // Single-byte encodings expat lacks come from the interpreter's codecs, as in ElementTree.
        api->SetUnknownEncodingHandler(parser, api->DefaultUnknownEncodingHandler, nullptr);
    }
    ~Parser() { api->ParserFree(parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    /// Feeds one block; reports what the callbacks met, in document order, before a fault.
    void feed(Session& s, const char* data, std::size_t size, bool final) {
        const XML_Status status = api->Parse(parser, data, static_cast<int>(size), final ? 1 : 0);
        if (s.error) std::rethrow_exception(s.error);
        if (s.handler.done()) return;
        if (s.doctype) {
            raise_parse_error("DOCTYPE is not allowed", XML_ERROR_FORBIDDEN_DOCTYPE_STANDIN,
                              api->GetErrorLineNumber(parser), api->GetErrorColumnNumber(parser));
        }
        if (status == XML_STATUS_ERROR) {
            const XML_Error code = api->GetErrorCode(parser);
            raise_parse_error(api->ErrorString(code), code, api->GetErrorLineNumber(parser),
                              api->GetErrorColumnNumber(parser));
        }
    }
    // No expat code stands for a refused DOCTYPE: ours sits above every code expat defines.
    static constexpr long XML_ERROR_FORBIDDEN_DOCTYPE_STANDIN = 1000;
};

}  // namespace

void read_stream(py::handle stream, Handler& handler, std::size_t block) {
    Session session(handler);
    Parser parser(expat_api(), session);
    py::object read = rt::getattr(stream, "read"_py);
    py::object size = py::int_(block);
    while (!handler.done()) {
        py::object chunk = read(size);
        if (!PyBytes_Check(chunk.ptr()) && !PyByteArray_Check(chunk.ptr())) {
            rt::raise(PyExc_TypeError, rt::cat("a bytes-like object is required, not '"_py,
                                               rt::getattr(py::type::of(chunk), "__name__"_py), "'"_py));
        }
        const std::string_view bytes = PyBytes_Check(chunk.ptr())
            ? std::string_view(PyBytes_AS_STRING(chunk.ptr()), PyBytes_GET_SIZE(chunk.ptr()))
            : std::string_view(PyByteArray_AS_STRING(chunk.ptr()), PyByteArray_GET_SIZE(chunk.ptr()));
        // expat takes an int length: a larger block than asked for is fed in pieces.
        std::size_t at = 0;
        do {
            const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1u << 30);
            parser.feed(session, bytes.data() + at, piece, bytes.empty());
            at += piece;
        } while (at < bytes.size() && !handler.done());
        if (bytes.empty()) break;
    }
}

}  // namespace korvel::xml
