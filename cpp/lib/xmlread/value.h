// cpp/lib/xmlread/value.h — a value read() returned, as expat is fed it (Value), and the markup
// followed before expat 2.6 to hold back short values that change nothing (Markup).
#pragma once

#include "detail.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::xml::detail {

/// One value read, as _elementtree's XMLParser.feed takes it: a str as its UTF-8, anything else
/// through the buffer protocol, with the interpreter's errors. The export is held while the value
/// lives, until expat is done with the bytes: meanwhile a bytearray refuses to be resized
/// (BufferError), even from a handler or from another thread while the GIL is released.
///
/// Other threads run while a long value is parsed, where ElementTree parses each value as it was
/// when read() returned it: a buffer that may be written in place (bytearray, mmap, a view of them)
/// is parsed from a copy, so a write meanwhile never mixes two versions of the document. bytes and
/// str are parsed where they are, held by `keep`.
class Value {
public:
    explicit Value(py::handle value);

    std::string_view bytes;
    std::shared_ptr<const std::string> owner;  ///< holds `bytes` when they are a copy
    py::object keep;                           ///< else the object whose memory they are
    bool text = false;                         ///< the UTF-8 of a str

private:
    std::optional<rt::Buffer> view_;
};

/// Follows the markup of the bytes a read feeds to expat before 2.6, far enough to tell whether
/// the next value can change anything while expat waits inside an unfinished token (which every
/// Parse call scans again): a value that can neither end that token nor make it malformed is
/// held back and fed with the next one, so short reads inside a long token cost linear time.
///
/// Only tokens that expat keeps whole until they end are followed in detail: tags (an element
/// name, an attribute name, a quoted attribute value) and comments. Text and CDATA sections are
/// reported as they come, so they are never waited in. The pieces held are plain ASCII that the
/// token's grammar takes whatever follows: a comment's text without two '-' in a row (counted
/// across values), a value's text without '<', '&' or the quote that opened it ('>' and the other
/// quote are text there), more name characters after a name character. Anything this cannot follow
/// (a DOCTYPE, a declaration of an encoding that is not ASCII-compatible, UTF-16) turns it off for
/// the rest of the read.
class Markup {
public:
    /// No bytes to follow.
    static constexpr std::size_t none = std::string_view::npos;

    /// Follows `data`, the next bytes fed to expat.
    void follow(std::string_view data);

    /// Whether `data`, fed next, leaves expat where it is: expat waits inside the token that began
    /// before the last `unreported` bytes were fed (a Parse call over them reported nothing), and
    /// `data` can neither end that token nor break it.
    bool inert(std::string_view data, std::size_t unreported) const;

    /// The bytes followed since markup last opened (its '<'): over an unfinished token, what expat
    /// scans again with each call.
    std::size_t opened_for() const { return fed_ - token_; }

private:
    enum State { start, text, open, bang, tag, quoted, comment, instruction, cdata, off };

    /// Follows `data` from `at` until the state is text again (at once when it is), or to its end;
    /// returns where it stopped.
    std::size_t through_token(std::string_view data, std::size_t at);

    /// Where the next "<!" or "<?" from `at` begins (its '<'), or npos. `bang` and `ask` carry
    /// where the next '!' and '?' lie (the size of `data`: none), from one call to the next over
    /// the same `data` with `at` growing (0 at first): each byte is looked at once, however many
    /// comments, instructions or CDATA sections the data holds.
    static std::size_t next_opener(std::string_view data, std::size_t at, std::size_t& bang, std::size_t& ask);

    /// '>' or a quote: what ends a run of a tag's bytes outside quotes.
    static bool ends_tag_run(char c) {
        static constexpr auto table = [] {
            std::array<bool, 256> t{};
            t['>'] = t['"'] = t['\''] = true;
            return t;
        }();
        return table[static_cast<unsigned char>(c)];
    }
    /// Printable ASCII and the three blanks: a character everywhere in the tokens followed.
    static constexpr bool plain(char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }
    static constexpr bool name_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    }

    /// Follows the bytes of `data` from `at` in the current state; returns where it stopped.
    std::size_t step(std::string_view data, std::size_t at);

    /// Whether the XML declaration `text` (what follows "<?") declares no encoding, or one whose
    /// bytes below 0x80 are ASCII.
    static bool ascii_compatible(std::string_view text);

    State state_ = start;
    std::size_t fed_ = 0;       ///< bytes followed
    std::size_t token_ = 0;     ///< where the markup last opened ('<') began
    std::string opener_;        ///< what follows "<!" so far, or the XML declaration
    char last_ = 0;             ///< in a tag: its last byte outside quotes
    char quote_ = 0;            ///< in a quoted value: its quote
    bool reference_ = false;    ///< in a quoted value: an '&' not yet closed by ';'
    bool declaration_ = false;  ///< the instruction open is the document's first token
    bool high_ = false;         ///< the last byte followed is not ASCII
    unsigned count_ = 0;        ///< '-' or ']' just before, or '?' in an instruction
};

}  // namespace korvel::xml::detail
