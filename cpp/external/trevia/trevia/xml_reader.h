// cpp/external/trevia/trevia/xml_reader.h — an incremental XML reader over a binary stream, on the
// interpreter's own expat (the C API capsule that pyexpat exports), for the input and output XML
// of the structural program. It reports element starts and ends with namespace-resolved names
// and refuses any DOCTYPE, so no DTD, entity declaration or external reference is ever read.
#pragma once

#include <korvel/rt.h>

#include <functional>
#include <string_view>

namespace korvel::trevia::xml {

namespace py = pybind11;

/// What a read reports. Names are expat's resolved form: "uri}local" for a name in a
/// namespace, "local" otherwise (NUL-terminated; valid during the call). `attributes` is the
/// expat list: name, value, name, value, ..., null. A handler ends the read early with stop().
/// Handlers run with the GIL released (a chunk is large enough to pay for it): they work on C++
/// data only and never touch a Python object.
class Handler {
public:
    virtual ~Handler() = default;
    virtual void start(const char* name, const char** attributes) = 0;
    virtual void end(const char* name) = 0;
    void stop() noexcept { stopped_ = true; }
    bool stopped() const noexcept { return stopped_; }

private:
    bool stopped_ = false;
};

/// Reads `stream` (a readable binary stream) from its current position in chunks until the
/// document ends or the handler stops. A malformed document raises xml.etree.ElementTree's
/// ParseError with expat's message, line and column, as ElementTree's own parser does; a
/// DOCTYPE raises it too. An exception thrown by the handler ends the read and passes out.
void read(py::handle stream, Handler& handler);

/// Runs `work` (a read of `stream`) and, when it fails with a parse error, moves the stream
/// back to `position` before the error passes on: a malformed document leaves the stream where
/// the caller had it, as a successful read does.
void restoring_on_parse_error(py::handle stream, py::handle position, const std::function<void()>& work);

/// The local part of a resolved name: what follows the last "}".
inline std::string_view local_name(std::string_view name) {
    const std::size_t brace = name.rfind('}');
    return brace == std::string_view::npos ? name : name.substr(brace + 1);
}

/// A resolved name ("uri}local") in ElementTree's form ("{uri}local").
py::str element_tag(std::string_view name);

}  // namespace korvel::trevia::xml
