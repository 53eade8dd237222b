// cpp/lib/xmlread/xmlread.h — an incremental XML reader over a binary stream, on the
// interpreter's own expat (the C API capsule that pyexpat exports), shared by the modules that
// read XML (dynamo's output files, trevia's input and output XML, quorla's output XML). It reports
// element starts, ends and character data with namespace-resolved names and refuses any DOCTYPE,
// so no DTD, entity declaration or external reference is ever read. A stream is read to its end in
// one call (read) or one chunk at a time (Reader), for a caller that hands out results as they
// come; a document already in memory is parsed in one call (parse).
#pragma once

#include <korvel/rt.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace korvel::xml {

namespace py = pybind11;

/// What a read reports. Names are expat's resolved form: "uri}local" for a name in a
/// namespace, "local" otherwise (NUL-terminated; valid during the call). `attributes` is the
/// expat list: name, value, name, value, ..., null. A callback may throw: the read ends and the
/// exception passes out. A handler ends the read early with stop().
class Handler {
public:
    virtual ~Handler() = default;
    virtual void start(const char* name, const char** attributes) = 0;
    virtual void end(const char* name) = 0;
    /// Character data of the element that is open, in pieces (expat may split one run; CDATA
    /// sections and character references arrive here too), UTF-8. Ignored unless overridden.
    virtual void text(const char* data, std::size_t size) {
        (void)data;
        (void)size;
    }
    /// False for a handler that never looks at character data: expat then reports none, and a read
    /// on a helper thread records none (a long text would be copied for nothing).
    virtual bool wants_text() const { return true; }
    /// False for a handler whose callbacks work on C++ data only and never touch a Python
    /// object: its read parses chunks larger than rt::nogil_bytes with the GIL released, and past
    /// a long unfinished token or in a long value calls it from a helper thread while the caller's
    /// thread waits (never two at once). Any other handler is called on the caller's thread only.
    /// Such a handler holds no Python object: the helper may be the last to let go of it.
    virtual bool needs_gil() const { return true; }
    /// A handler whose results are handed out while a Reader goes on (a generator) says true
    /// once some wait: a value fed in pieces then pauses after the piece under way, and
    /// Reader::step returns; the next step feeds the rest before it reads on.
    virtual bool pause() const { return false; }
    void stop() noexcept { stopped_ = true; }
    bool stopped() const noexcept { return stopped_; }

private:
    bool stopped_ = false;
};

/// A read shares its handler (made with std::make_shared) with the helper threads that may call
/// it: the caller's C stack, which a greenlet switch may set aside while a helper runs, holds
/// nothing they write. The caller reads the handler's results once the read returns.
///
/// Reads `stream` (a readable stream) from its current position, `chunk` bytes per
/// `stream.read(chunk)` (more before expat 2.6 while a token longer than that is unfinished), until
/// the document ends or the handler stops. It takes what read() returns as ElementTree's iterparse
/// does: `read` is looked up before each read; a StopIteration it raises comes out as
/// RuntimeError("generator raised StopIteration"), as from a generator; a false value ends the
/// document; a str is fed as UTF-8 text, the declared encoding ignored; anything else through the
/// buffer protocol (bytes, bytearray, memoryview, array), refused with the interpreter's error.
/// Each value is parsed as ElementTree's one call over it parses it, and its events reported, before
/// read() is called again: no read() follows the one whose bytes complete what the handler looks
/// for (a long bytes value goes to expat in pieces where that parses the same, so that expat holds
/// no copy of it whole), and a
/// failure of read() (or a value that cannot be fed) passes out as it came. A malformed document
/// raises xml.etree.ElementTree's ParseError with expat's message, code and position, as
/// ElementTree's own parser does, after the elements that end before the fault were reported; a
/// DOCTYPE raises it too. A declared encoding that ElementTree refuses raises its own error
/// (ValueError, LookupError), and a signal between chunks its handler's (KeyboardInterrupt).
///
/// Other threads run while it reads (rt::check_signals between chunks, pieces and every few hundred
/// events): a value that read() returned in a buffer that can be written in place is parsed from a
/// copy, as it was when returned. A long call (over a long unfinished token, or a long value fed
/// whole) is parsed on a helper thread that ends with the call, where releasing the GIL pays at the
/// switch interval; in a child forked (from a signal handler, say) while it parsed, the read raises
/// RuntimeError.
void read(py::handle stream, std::shared_ptr<Handler> handler, std::size_t chunk);

/// Parses `document`, a whole document in memory, as read() does and as ElementTree's fromstring
/// takes it: a str (text decoded already: its declared encoding no longer applies) or any object
/// with the buffer protocol, held exported while it is parsed.
void parse(py::handle document, std::shared_ptr<Handler> handler);

/// A read that goes on one chunk at a time; `stream` must outlive it, held by the caller. With
/// `piece`, a value goes to expat in pieces of that many bytes (while the GIL is held), each a
/// chance to pause (Handler::pause): a long read from a file need not be parsed whole before what
/// its start completed is handed out.
class Reader {
public:
    Reader(py::handle stream, std::shared_ptr<Handler> handler, std::size_t chunk, std::size_t piece = 0);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Reads the next value with `stream.read(chunk)` (as read() describes) and feeds it, reporting what
    /// it completes; feeds the rest of a value that paused instead, when there is one. Returns false
    /// once the document has ended or the handler stopped; a failure (as read() describes) passes out
    /// and ends the read too.
    bool step();

private:
    struct State;
    std::unique_ptr<State> s_;
};

/// Runs `work` (a read of `stream`) and, when it fails with a parse error, moves the stream
/// back to `position` before the error passes on: a malformed document leaves the stream where
/// the caller had it, as a successful read does.
void restoring_on_parse_error(py::handle stream, py::handle position, const std::function<void()>& work);

/// The value of the attribute `name` in an expat list, null when there is none.
inline const char* attribute(const char** attributes, std::string_view name) {
    for (const char** at = attributes; *at; at += 2) {
        if (name == at[0]) return at[1];
    }
    return nullptr;
}

/// The local part of a resolved name: what follows the last "}".
inline std::string_view local_name(std::string_view name) {
    const std::size_t brace = name.rfind('}');
    return brace == std::string_view::npos ? name : name.substr(brace + 1);
}

/// A resolved name ("uri}local") in ElementTree's form ("{uri}local"); lone surrogates of a name
/// that came from a caller's str (rt::to_utf8) come back as they were.
py::str element_tag(std::string_view name);

}  // namespace korvel::xml
