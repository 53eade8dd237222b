// cpp/lib/xmlread/parser.h — the parser of one read, which hands expat each value read() returned.
//
// Each value read() returns is parsed as ElementTree's one Parse call over it parses it, and its
// events are reported before read() is called again: no read() is made that ElementTree would not
// make. expat copies the bytes of each call into a buffer of its own, so a long value goes in
// pieces (on the caller's thread, with the signal handlers run between them) where that parses the
// same: always before expat 2.6, which parses as far as it can at every call. From 2.6 expat
// defers a parse over an unfinished token by what earlier calls left and what its buffer holds:
// there ElementTree's expat is followed call by call (TheirBuffer), and a value goes in pieces with
// the deferral off once ElementTree's call would parse, held back while it would wait
// (Parser::push_exact). That needs to know in bytes where expat stands, which it tells only in
// lines and columns (Positions, columns_of): a document in UTF-16 or in an encoding not known
// here, or one whose start is too short to tell, goes in one call per value, as ElementTree feeds
// it, below whole_below bytes.
// Before 2.6 every call scans an unfinished token again: over one, a piece holds at least as many
// bytes as the token, read() is asked for as many, so a huge token read from a file costs linear
// time; and a short value that can neither end the pending token nor break it (Markup) is held
// back until one that can comes, or read() fails, so short reads from a pipe or a socket cost
// linear time too. Not inside a token that Markup does not hold back for: a processing
// instruction; a comment, name or attribute value whose reads bring characters beyond ASCII or
// control characters, or (a value) entity references; a tag whose reads bring more than one name
// or one value's text (the blanks, '=' and quotes between its attributes: a tag of many
// attributes). There each short value is fed and scans the token again, so on 3.11 and 3.12 with
// an expat before 2.6, tiny reads inside a long such token cost quadratic time, as ElementTree's
// own do.
#pragma once

#include "detail.h"
#include "flight.h"
#include "following.h"
#include "value.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::xml::detail {

/// The parser of one read, freed however the read ends.
struct Parser {
    const PyExpat_CAPI& api;
    XML_Parser p;
    bool settled = false;        ///< expat has read past the XML declaration: no more Python calls of its own
    std::string head;            ///< the document's first bytes, until may_declare judges them
    std::size_t longest = 0;     ///< the most bytes a call has left expat to hold
    std::size_t unreported = 0;  ///< bytes fed since a Parse call last reported a token
    /// Every Parse call scans an unfinished token again: expat before 2.6, which has no reparse
    /// deferral.
    const bool rescans;
    /// The handler looks at character data: expat reports it.
    const bool texts;
    /// The markup of a read's values is followed (Markup), and a value shorter than asked that it
    /// finds inert is held, fed with the next one that is not (or before a failed read raises):
    /// before expat 2.6.
    bool follows = false;
    Markup markup;
    std::string held;
    /// expat defers a parse over an unfinished token until the bytes pending have doubled (from
    /// 2.6, unless switched off), by what its earlier calls left: a value fed in pieces would be
    /// parsed as one call over it would not. So pieces go with the deferral off, where ElementTree's
    /// one call parses the whole value: when its last call consumed something, or before any. After a
    /// value of which expat consumed nothing, ElementTree's expat and ours wait for the same bytes,
    /// and the next value goes in one call, deferral on, as ElementTree feeds it.
    const bool defers;
    /// The deferral can be switched off: pieces may go to expat.
    bool switchable = false;
    /// ElementTree's expat may defer the next value: expat consumed nothing of the last one.
    bool may_defer = false;
    /// expat's deferral is on: a piece would be parsed as a longer call would not.
    bool deferring = true;
    /// Whether every value goes to expat in pieces with the deferral off (push_exact): from expat 2.6,
    /// where the deferral can be switched off and expat's columns tell where it stands (columns_of).
    /// Set by the first value.
    bool exact = false;
    bool judged = false;  ///< `exact` is set
    TheirBuffer theirs;
    Positions positions;
    /// Where what expat has not consumed begins: its line and column, and its offset in the bytes fed.
    std::size_t consumed_line = 1, consumed_column = 0, consumed_at = 0;
    /// Values ElementTree's expat waits with (TheirBuffer), not yet fed, and what holds each: a long
    /// one where it is, short ones copied together (`gathered`, after the entries), so that a long
    /// token trickled in tiny reads costs about its bytes, as in ElementTree's buffer.
    struct Deferred {
        std::string_view bytes;
        std::shared_ptr<const std::string> owner;
        py::object keep;
    };
    std::vector<Deferred> deferred;
    std::string gathered;
    /// Pieces of this many bytes while the GIL is held, where set (else gil_piece): a handler that
    /// pauses (Handler::pause) then hands out what one piece completed while its bytes are fresh.
    std::size_t small_piece = 0;
    /// The rest of a value whose pieces paused after one (Handler::pause), fed by resume() before
    /// anything else: the value, where its rest begins, and what push_pieces and push_exact had
    /// left to do after it.
    struct Paused {
        std::string_view data;
        std::size_t at;
        bool last;
        bool consumed;
        std::size_t follow_from;
        std::shared_ptr<const std::string> owner;
        py::object keep;
        std::optional<Positions::Mark> from;  ///< push_exact's mark: its accounting follows
    };
    std::optional<Paused> paused;

    Parser(const PyExpat_CAPI& a, Reading& reading);
    ~Parser() {
        if (p) api.ParserFree(p);
    }

    /// Frees the parser once the read is over. expat copies each call's bytes into a buffer of its
    /// own, kept until then, whose free takes long enough after a huge call to keep other threads
    /// waiting: after one, it is freed aside.
    void free();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    /// Makes expat report to `data` through these callbacks.
    void attach(void* data, XML_StartElementHandler start, XML_EndElementHandler end, XML_CharacterDataHandler text,
                XML_StartDoctypeDeclHandler doctype, XML_DefaultHandler other);

    /// Hands `value` (a value read, or the whole document) to expat; a str with the encoding set to
    /// UTF-8 (expat refuses that once it has begun, which is ignored there too). `short_read`: read()
    /// returned less than was asked, as a pipe or a socket does.
    void push_value(Reading& reading, const Value& value, bool short_read);

    /// Feeds what was held back.
    void flush(Reading& reading);

    /// Ends the document, as ElementTree's close() does: a last call with no bytes.
    void finish(Reading& reading);

    /// What to ask read() for, given the reader's own `chunk`: before expat 2.6, as many bytes as
    /// an unfinished token holds, which each call scans again.
    std::size_t read_size(std::size_t chunk) const;

    /// Hands `data` (a value read, or bytes held back with it) to expat: in pieces where that parses
    /// what one call would (see `defers`), else in one Parse call as ElementTree does (one of
    /// max_piece bytes each beyond that). `owner` or `keep`, when given, holds `data`. Signals are
    /// checked between calls. Where the markup is followed, the bytes from `follow_from` on (a value
    /// not followed yet) are followed as they are fed: before expat 2.6, where they go in pieces.
    void push(Reading& reading, std::string_view data, bool last, const std::shared_ptr<const std::string>& owner = {},
              const py::object& keep = {}, std::size_t follow_from = Markup::none);

    /// Follows the markup of `bytes` (Markup), a megabyte at a time with the signals checked between.
    void follow(std::string_view bytes);

    /// Hands `data` from `at` to expat in pieces on the caller's thread, the deferral off: gil_piece
    /// (or small_piece) bytes with the GIL held, rt::nogil_min_bytes with it released where that
    /// pays; over an unfinished token, at least as many bytes as it holds, so that scanning it again
    /// keeps the read linear, and on a helper thread once it is long. `consumed`: expat consumed
    /// some of the pieces before `at`. The bytes from `follow_from` on are followed (Markup) each
    /// right before its piece is fed. False when it paused after a piece (`paused` holds the rest).
    bool push_pieces(Reading& reading, std::string_view data, bool last,
                     const std::shared_ptr<const std::string>& owner, const py::object& keep, std::size_t at = 0,
                     bool consumed = false, std::size_t follow_from = Markup::none);

    /// Feeds the rest of the value that paused, which may pause again.
    void resume(Reading& reading);

    /// After push_exact's pieces over `data`, from the mark `from`: what expat consumed of them.
    void exact_consumed(Reading& reading, const Positions::Mark& from, std::string_view data, bool last);

    /// Hands `data` to expat as ElementTree's one Parse call over it parses it, in pieces with the
    /// deferral off: held back (with what holds it) while ElementTree's expat would wait, fed with
    /// what was held once it would parse, and in the last call. What expat then consumed, known from
    /// where it reports to stand, is what ElementTree's consumed.
    void push_exact(Reading& reading, std::string_view data, bool last, std::shared_ptr<const std::string> owner,
                    py::object keep);

    /// Holds back `data`, a value ElementTree's expat waits with: a short one copied, a long one with
    /// what holds it.
    void defer(std::string_view data, std::shared_ptr<const std::string> owner, py::object keep);

    /// Whether no stretch of `bytes` without a '<' is longer than 2 MB: then no token or text in them
    /// holds expat for long between two events. One look per MB, which in markup finds a '<' at once.
    static bool dense(std::string_view bytes);

    /// Whether releasing the GIL pays around a Parse call over `bytes`: beside a busy thread,
    /// taking it back waits up to a switch interval.
    static bool pays(std::size_t bytes) { return bytes >= rt::nogil_bytes(); }

    /// Feeds `piece` on a helper thread (`away`) or on the caller's.
    void feed_any(Reading& reading, std::string_view piece, bool last, bool away,
                  const std::shared_ptr<const std::string>& owner, const py::object& keep);

    /// Feeds one piece on a helper thread (see Flight), hands what expat reports to the handler,
    /// then raises as feed() does. Signals are handled meanwhile; on one, or once the handler is
    /// done, the caller leaves: the helper stops, and nothing more is fed.
    void feed_away(Reading& reading, std::string_view piece, bool last, const std::shared_ptr<const std::string>& owner,
                   const py::object& keep);

    /// Why the caller leaves a helper before expat has returned.
    enum class Leaving {
        done,    ///< the handler is done: the caller may wait, answering signals
        failed,  ///< an exception passes out (Ctrl-C, or the unwinding that ends a thread at exit)
    };

    /// Ends the caller's part in `flight` before expat has returned: the helper reports nothing
    /// more and stops at the end of its slice. A caller whose handler is `done` waits for that (with
    /// the GIL held for a slice's time, then without, answering signals), so that the parser, the
    /// bytes and the thread end with the read. One that leaves on an exception (Ctrl-C, or the
    /// unwinding that ends a thread at exit) waits for nothing longer than expat's copy of the bytes
    /// of the call under way: the helper frees the parser itself once it is done.
    void leave(const std::shared_ptr<Flight>& flight, const py::object& keep, Leaving how);

    /// Leaves `flight` to its helper unless expat has returned: the helper frees the parser. It
    /// starts no further call, so once expat has its own copy of the bytes of the call under way,
    /// `keep` goes with the caller; else it waits in Left.
    void hand_over(const std::shared_ptr<Flight>& flight, const py::object& keep);

    /// Waits for a helper's Parse call to return, running the events it records and the encoding
    /// it asks for and, whenever there is none, `idle` (a wait for news, then the signal handlers);
    /// returns early once the handler is done. What the helper left is read again after each. Each
    /// may run Python code, which may fork: a child, which has no helper, ends the read there.
    template <class Idle>
    static void wait(Flight& flight, Reading& reading, Idle&& idle);

    /// Feeds one piece on the caller's thread; raises what the callbacks met, in document order,
    /// before a fault.
    void feed(Reading& reading, std::string_view data, bool last);

    /// After a Parse call over `size` bytes that returned `status`: raises what the callbacks met,
    /// in document order, before a fault.
    void settle(Reading& reading, std::size_t size, XML_Status status);
};

}  // namespace korvel::xml::detail
