// cpp/external/trevia/trevia/xml_reader.cpp — the incremental XML reader on the interpreter's
// expat (see xml_reader.h). Only expat's ABI is declared here, the part that pyexpat.h needs.
#include "xml_reader.h"

#include <cxxabi.h>

#include <cstring>
#include <exception>

extern "C" {
typedef char XML_Char;
typedef char XML_LChar;
typedef unsigned long XML_Size;
typedef struct XML_ParserStruct* XML_Parser;
enum XML_Status { XML_STATUS_ERROR = 0, XML_STATUS_OK = 1, XML_STATUS_SUSPENDED = 2 };
enum XML_Error { XML_ERROR_NONE = 0 };
struct XML_Memory_Handling_Suite;
struct XML_Encoding;
typedef void (*XML_StartElementHandler)(void*, const XML_Char*, const XML_Char**);
typedef void (*XML_EndElementHandler)(void*, const XML_Char*);
typedef void (*XML_CharacterDataHandler)(void*, const XML_Char*, int);
typedef void (*XML_CommentHandler)(void*, const XML_Char*);
typedef void (*XML_DefaultHandler)(void*, const XML_Char*, int);
typedef void (*XML_StartNamespaceDeclHandler)(void*, const XML_Char*, const XML_Char*);
typedef void (*XML_EndNamespaceDeclHandler)(void*, const XML_Char*);
typedef void (*XML_ProcessingInstructionHandler)(void*, const XML_Char*, const XML_Char*);
typedef int (*XML_UnknownEncodingHandler)(void*, const XML_Char*, XML_Encoding*);
typedef void (*XML_StartDoctypeDeclHandler)(void*, const XML_Char*, const XML_Char*, const XML_Char*, int);
}
#include <pyexpat.h>

namespace korvel::trevia::xml {

namespace xml_reader {

/// Bytes asked of the stream per read: enough that expat's work on a chunk pays for releasing
/// the GIL, small enough to keep memory bounded.
constexpr Py_ssize_t chunk_size = static_cast<Py_ssize_t>(rt::nogil_min_bytes);

/// The expat entry points of the interpreter, taken once from pyexpat's capsule.
const PyExpat_CAPI& expat() {
    static const PyExpat_CAPI* const api = [] {
        auto* found = static_cast<PyExpat_CAPI*>(PyCapsule_Import(PyExpat_CAPSULE_NAME, 0));
        if (!found) throw py::error_already_set();
        if (std::strcmp(found->magic, PyExpat_CAPI_MAGIC) != 0 ||
            static_cast<std::size_t>(found->size) < sizeof(PyExpat_CAPI)) {
            throw std::runtime_error("pyexpat exports an expat interface this module does not know");
        }
        return found;
    }();
    return *api;
}

/// One read: the handler, and the first failure, kept until expat returns (its C frames must
/// not be unwound, and the capsule offers no way to stop it, so later events are ignored).
struct Reading {
    Handler& handler;
    std::exception_ptr failure;
    bool doctype = false;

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

// Outside XML may not declare anything: a DTD could define entities (expansion bombs) or name
// external resources.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reading*>(data)->doctype = true;
}

/// The parser of one read, freed however the read ends.
struct Parser {
    XML_Parser p;
    explicit Parser(XML_Parser parser) : p(parser) {}
    ~Parser() { expat().ParserFree(p); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

/// Raises ElementTree's ParseError as its own parser builds it (expat_set_error in
/// _elementtree.c): "<message>: line L, column C", with `code` and `position`.
[[noreturn]] void raise_parse_error(const char* message, long long code, std::size_t line, std::size_t column) {
    py::object error_type = rt::import("xml.etree.ElementTree").attr("ParseError"_py);
    py::object error = error_type(rt::cat(message, ": line ", py::int_(line), ", column ", py::int_(column)));
    error.attr("code"_py) = py::int_(code);
    error.attr("position"_py) = py::make_tuple(py::int_(line), py::int_(column));
    rt::raise(error);
}

}  // namespace xml_reader

py::str element_tag(std::string_view name) {
    if (name.find('}') == std::string_view::npos) {
        return py::reinterpret_steal<py::str>(
            PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
    }
    std::string text;
    text.reserve(name.size() + 1);
    text += '{';
    text += name;
    PyObject* tag = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!tag) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(tag);
}

void restoring_on_parse_error(py::handle stream, py::handle position, const std::function<void()>& work) {
    try {
        work();
    } catch (py::error_already_set& error) {
        if (error.matches(rt::import("xml.etree.ElementTree").attr("ParseError"_py))) {
            stream.attr("seek"_py)(position);
        }
        throw;
    }
}

void read(py::handle stream, Handler& handler) {
    using namespace xml_reader;
    const PyExpat_CAPI& api = expat();
    Parser parser(api.ParserCreate_MM(nullptr, nullptr, "}"));
    if (!parser.p) throw std::bad_alloc();
    Reading reading{handler, nullptr};
    api.SetUserData(parser.p, &reading);
    api.SetElementHandler(parser.p, on_start, on_end);
    api.SetStartDoctypeDeclHandler(parser.p, on_doctype);

    py::object read_chunk = stream.attr("read"_py);
    py::int_ size(chunk_size);
    for (;;) {
        py::object chunk = read_chunk(size);
        char* data = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_Check(chunk.ptr())) {
            data = PyBytes_AS_STRING(chunk.ptr());
            length = PyBytes_GET_SIZE(chunk.ptr());
        } else if (PyByteArray_Check(chunk.ptr())) {
            data = PyByteArray_AS_STRING(chunk.ptr());
            length = PyByteArray_GET_SIZE(chunk.ptr());
        } else {
            rt::raise(PyExc_TypeError, rt::cat("the XML stream's read() returned ",
                                               rt::getattr(py::type::handle_of(chunk), "__name__"_py), ", not bytes"));
        }
        const bool last = length == 0;
        // `chunk` keeps the bytes alive; the handlers touch no Python object.
        const XML_Status status = rt::without_gil(static_cast<std::size_t>(length), [&] {
            return api.Parse(parser.p, data, static_cast<int>(length), last ? 1 : 0);
        });
        if (reading.failure) std::rethrow_exception(reading.failure);
        if (reading.doctype) {
            raise_parse_error("DOCTYPE is not allowed", 0, api.GetErrorLineNumber(parser.p),
                              api.GetErrorColumnNumber(parser.p));
        }
        if (handler.stopped()) return;
        if (status != XML_STATUS_OK) {
            const XML_Error code = api.GetErrorCode(parser.p);
            raise_parse_error(api.ErrorString(code), static_cast<long long>(code), api.GetErrorLineNumber(parser.p),
                              api.GetErrorColumnNumber(parser.p));
        }
        if (last) return;
    }
}

}  // namespace korvel::trevia::xml
