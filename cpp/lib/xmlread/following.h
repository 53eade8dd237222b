// cpp/lib/xmlread/following.h — ElementTree's expat followed call by call, from expat 2.6: what
// decides its reparse deferral (TheirBuffer), where expat stands in bytes from the line and column
// it reports (Positions), and the encoding a document declares, which decides how it counts
// columns (columns_of) and whether it may call the interpreter's codecs (may_declare).
#pragma once

#include "detail.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::xml::detail {

/// Switches expat's reparse deferral (from expat 2.6) on or off where the interpreter's capsule has
/// the switch (from 3.13; null where its expat is older); false where it has none.
template <class Api>
bool switch_deferral(const Api& api, XML_Parser p, bool on) {
    if constexpr (requires { api.SetReparseDeferralEnabled; }) {
        if (api.SetReparseDeferralEnabled) return api.SetReparseDeferralEnabled(p, on ? 1 : 0) != 0;
    }
    (void)api;
    (void)p;
    (void)on;
    return false;
}

/// The bytes may_declare needs.
constexpr std::size_t head_size = 6;

/// Whether a document that begins with `start` (its first head_size bytes)
/// may open with an XML declaration, whose encoding expat may ask the interpreter's codecs for:
/// "<?xml" after an optional UTF-8 byte order mark, or any UTF-16 form (a mark, or "<" beside a NUL).
bool may_declare(std::string_view start);

/// The encoding that an XML declaration (its text up to "?>") names, lowercased, up to its closing
/// quote or the end; empty where "encoding" has no quote after it; none where the declaration names
/// none.
std::optional<std::string> declared_encoding(std::string_view declaration);

/// How expat counts the columns of a document that begins with `start`.
enum class Columns {
    unknown,     ///< not known here: UTF-16, another encoding, or a start too short to tell
    characters,  ///< one per UTF-8 character: a str (fed as its UTF-8), bytes undeclared or declared UTF-8
    bytes,       ///< one per byte: declared in a single-byte encoding whose bytes below 0x80 are ASCII
};

/// How expat counts the columns of a document that begins with `start`, from its XML declaration
/// when `start` holds it whole.
Columns columns_of(std::string_view start, bool text);

/// ElementTree's expat from 2.6, followed call by call in what decides its reparse deferral: its
/// buffer, as XML_GetBuffer makes room in it (context bytes kept, size doubled), and the bytes
/// pending when a call last parsed nothing. A call that cannot finish the token pending parses
/// nothing until those bytes have doubled, or until the call asks for more room than the buffer
/// has left. Fed in pieces with the deferral off when such a call parses, and held back while it
/// waits, a value is parsed as ElementTree's one call parses it, without expat's copy of it whole.
class TheirBuffer {
public:
    /// A Parse call over `size` bytes (more than none): whether expat parses (else it waits).
    bool parses(std::size_t size) {
        make_room(size);
        end_ += size;
        const std::size_t room = ptr_ - std::min(ptr_, context) + (size_ - end_);
        return end_ - ptr_ >= 2 * before_ || size > room;
    }

    /// After a call that parsed: expat consumed `consumed` of the bytes pending.
    void parsed(std::size_t consumed) {
        before_ = consumed == 0 ? end_ - ptr_ : 0;
        ptr_ += consumed;
    }

private:
    static constexpr std::size_t context = 1024;  ///< XML_CONTEXT_BYTES
    static constexpr std::size_t initial = 1024;  ///< the size a buffer's first growth doubles

    void make_room(std::size_t size) {
        if (made_ && size <= size_ - end_) return;
        const std::size_t keep = std::min(ptr_, context);
        const std::size_t needed = size + (end_ - ptr_) + keep;
        if (made_ && needed <= size_) {
            const std::size_t shift = ptr_ - keep;
            end_ -= shift;
            ptr_ -= shift;
            return;
        }
        std::size_t grown = made_ ? size_ : initial;
        do {
            grown *= 2;
        } while (grown < needed);
        end_ = end_ - ptr_ + keep;
        ptr_ = keep;
        size_ = grown;
        made_ = true;
    }

    std::size_t size_ = 0;    ///< the buffer's size
    std::size_t ptr_ = 0;     ///< where what expat has not consumed begins in it
    std::size_t end_ = 0;     ///< where the bytes fed end in it
    std::size_t before_ = 0;  ///< the bytes pending when a call last parsed nothing, else 0
    bool made_ = false;       ///< the buffer exists
};

/// Where expat stands in the bytes fed to it, in bytes, from the line and column it reports after
/// a Parse call (where what it has not consumed begins): a column per UTF-8 character, or per byte
/// in a single-byte encoding; a line ended by LF, CR or CR LF.
class Positions {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    /// A column is a byte (else a UTF-8 character).
    void per_byte(bool on) { per_byte_ = on; }

    /// The state after the bytes followed so far.
    struct Mark {
        std::size_t at = 0;      ///< bytes followed
        std::size_t lines = 0;   ///< line ends among them
        std::size_t column = 0;  ///< characters since the last one
        bool cr = false;         ///< the last byte was a CR: an LF next ends no line
        /// The last bytes followed (`kept` of them): expat may stand among them after a call that
        /// consumed a little of what it held back (a CR, a ']' of "]]", a character's bytes).
        std::array<char, 64> last{};
        std::size_t kept = 0;
    };

    const Mark& mark() const { return now_; }

    /// Follows `data`, the next bytes fed.
    void follow(std::string_view data);

    /// Where expat's `line` (from 1) and `column` lie in `data`, the bytes followed last from
    /// `from`, or among the few before them that `from` kept: an offset among all the bytes
    /// followed, or npos where it is not there.
    std::size_t find(const Mark& from, std::string_view data, std::size_t line, std::size_t column) const;

private:
    bool begins(char c) const { return per_byte_ || (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

    /// Sixteen bytes at a time, as the compiler's vector extension lays them out on any target.
    using Lanes = unsigned char __attribute__((vector_size(16)));
    static Lanes load(const unsigned char* at) {
        Lanes lanes;
        std::memcpy(&lanes, at, sizeof lanes);
        return lanes;
    }
    /// Each lane that holds a byte a lane-wise test was true of counts one more (the test gives
    /// all bits set there), up to 255 rounds before the lanes are summed.
    static constexpr std::size_t rounds = 255;

    struct Counts {
        std::size_t lf = 0, cr = 0, begins = 0;  ///< LF bytes, CR bytes, bytes that begin a character
    };
    static Counts count(const unsigned char* b, std::size_t n, bool per_byte);
    /// CR LF pairs in [b, b + n).
    static std::size_t count_pairs(const unsigned char* b, std::size_t n);

    Mark now_;
    bool per_byte_ = false;
};

}  // namespace korvel::xml::detail
