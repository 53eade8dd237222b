// cpp/external/dynamo/xml_reader.h — a streaming XML reader over the interpreter's own expat
// (the C API capsule pyexpat exports), reporting element starts and ends as ElementTree names
// them ("{uri}local"). DOCTYPEs are refused, so no entity is ever declared or expanded.
// Written to serve any module that reads XML.
#pragma once

#include <korvel/rt.h>

#include <string_view>

namespace korvel::xml {

namespace py = pybind11;

/// One attribute of a starting element, borrowed for the duration of the callback.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

/// What the reader reports. A callback may throw; the read stops and the exception propagates.
class Handler {
public:
    virtual ~Handler() = default;
    /// An element starts: its tag and its attributes (`count` of them) in document order.
    virtual void start(std::string_view tag, const Attribute* attributes, std::size_t count) = 0;
    /// The element that started last and is still open ends.
    virtual void end(std::string_view tag) = 0;
    /// True once the handler has what it wants: the rest of the document is not read.
    virtual bool done() const = 0;
};

/// Reads the binary stream `stream` from where it stands to its end, or until the handler is
/// done, in blocks of `block` bytes (`stream.read(block)`). Malformed XML raises
/// xml.etree.ElementTree.ParseError with ElementTree's text, code and position, after the
/// elements that close before the fault were reported.
void read_stream(py::handle stream, Handler& handler, std::size_t block = 64 * 1024);

}  // namespace korvel::xml
