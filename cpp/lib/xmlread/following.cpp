// cpp/lib/xmlread/following.cpp — the encoding a document declares and how expat counts its
// columns, and where expat stands in the bytes fed (Positions).
#include "following.h"

#include <cctype>
#include <cstring>

namespace korvel::xml::detail {

// Reads the start of a document to tell which encoding it declares and whether a reported column
// is a byte or a UTF-8 character, then turns reported lines and columns into byte offsets. For the
// offsets, follow takes the pieces in order and carries the line count, the column, a trailing CR
// and the last bytes over to the next piece. A search works backwards from that state, and the
// mark taken before the data tells it what came earlier. Counting goes sixteen bytes at a time,
// with plain loops for the rest.
bool may_declare(std::string_view start) {
    if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
    if (start.size() < 2) return true;
    const auto first = static_cast<unsigned char>(start[0]), second = static_cast<unsigned char>(start[1]);
    if ((first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE) || first == 0 || second == 0) {
        return true;
    }
    // A start cut short passes while it could still grow into a declaration: "<?" gives true, "<a"
    // false.
    return std::string_view("<?xml").starts_with(start.substr(0, 5));
}

std::optional<std::string> declared_encoding(std::string_view declaration) {
    std::string text(declaration);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = text.find("encoding");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t quote = text.find_first_of("\"'", at);
    if (quote == std::string::npos) return std::string();
    // Without a closing quote, find gives npos and substr cuts the huge length to the rest of the
    // text. In encoding='utf-8' the quotes lie at 9 and 15, so the length is 15 - 9 - 1 = 5.
    return text.substr(quote + 1, text.find(text[quote], quote + 1) - quote - 1);
}

Columns columns_of(std::string_view start, bool text) {
    if (text) return Columns::characters;
    if (start.size() < head_size) return Columns::unknown;
    if (!may_declare(start.substr(0, head_size))) return Columns::characters;
    const bool marked = start.starts_with("\xEF\xBB\xBF");
    if (marked) start.remove_prefix(3);
    if (!start.starts_with("<?xml")) return Columns::unknown;  // UTF-16
    const std::size_t close = start.substr(0, 1024).find("?>");
    if (close == std::string_view::npos) return Columns::unknown;
    const std::optional<std::string> name = declared_encoding(start.substr(0, close));
    if (!name || *name == "utf-8") return Columns::characters;
    // A UTF-8 mark beside another declared encoding is contradictory, so neither way of counting
    // is assumed.
    if (marked) return Columns::unknown;
    for (std::string_view single : {"iso-8859-", "windows-125", "cp125"}) {
        if (name->starts_with(single)) return Columns::bytes;
    }
    for (std::string_view single : {"us-ascii", "ascii", "latin-1", "latin1"}) {
        if (*name == single) return Columns::bytes;
    }
    return Columns::unknown;
}

void Positions::follow(std::string_view data) {
    if (data.empty()) return;
    const auto* b = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    // A CR that ended the previous piece was already counted as a line end; an LF here only
    // completes it.
    const std::size_t from = now_.cr && b[0] == '\n' ? 1 : 0;
    const Counts counts = count(b + from, n - from, per_byte_);
    std::size_t lines = counts.lf + counts.cr;
    // Each CR LF was counted twice, once per byte: "a\r\nb\n" has two LF and one CR, less one
    // pair, so 2 lines.
    if (counts.cr > 0) lines -= count_pairs(b + from, n - from);
    if (lines > 0) {
        std::size_t last = from;
        // The column restarts after whichever comes later, the last LF or the last CR.
        for (int c : {'\n', '\r'}) {
            if (const void* at = memrchr(b + from, c, n - from)) {
                last = std::max(last, static_cast<std::size_t>(static_cast<const unsigned char*>(at) - b) + 1);
            }
        }
        now_.column = count(b + last, n - last, per_byte_).begins;
    } else {
        now_.column += counts.begins;
    }
    now_.lines += lines;
    now_.cr = b[n - 1] == '\r';
    now_.at += n;
    const std::size_t size = now_.last.size();
    if (n >= size) {
        std::memcpy(now_.last.data(), b + n - size, size);
        now_.kept = size;
    } else {
        // The oldest bytes make way for the new ones: with 60 kept and 10 new, 54 stay and 64 are
        // then kept.
        const std::size_t keep = std::min(now_.kept, size - n);
        std::memmove(now_.last.data(), now_.last.data() + now_.kept - keep, keep);
        std::memcpy(now_.last.data() + keep, b, n);
        now_.kept = keep + n;
    }
}

// The current state must be the one after `data`, since both the last line's column and the count
// of line ends are measured back from it.
std::size_t Positions::find(const Mark& from, std::string_view data, std::size_t line, std::size_t column) const {
    if (line == 0 || line - 1 > now_.lines) return npos;
    const std::string_view before(from.last.data(), from.kept);
    const auto lowest = -static_cast<std::ptrdiff_t>(before.size());
    const auto size = static_cast<std::ptrdiff_t>(data.size());
    // The byte at `i` from the data's start; before it, below 0.
    auto byte = [&](std::ptrdiff_t i) { return i < 0 ? before[before.size() + i] : data[i]; };
    auto back = [&](std::ptrdiff_t i, std::size_t characters) {
        while (characters > 0) {
            if (i == lowest) return npos;
            if (begins(byte(--i))) --characters;
        }
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from.at) + i);
    };
    auto on = [&](std::ptrdiff_t i, std::size_t characters) {
        for (; characters > 0; --characters) {
            // A column beyond the line's end is no position; the end of the data is one only when
            // no characters are left to pass.
            if (i == size || byte(i) == '\n' || byte(i) == '\r') return npos;
            ++i;
            while (i < size && !begins(byte(i))) ++i;
        }
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from.at) + i);
    };
    // On the last line: back over the characters after it.
    if (line - 1 == now_.lines) return column > now_.column ? npos : back(size, now_.column - column);
    // Back to the start of that line, then on over its characters.
    const std::size_t ends = now_.lines - (line - 1);  // line ends after that line's start
    std::size_t passed = 0;
    for (std::ptrdiff_t i = size; i > lowest; --i) {
        const char c = byte(i - 1);
        if (c != '\n' && c != '\r') continue;
        if (++passed > ends) return on(i, column);
        // Skips the CR of a CR LF, which follow counted as one line end; the bound keeps the look
        // behind within the kept bytes.
        if (c == '\n' && i - 1 > lowest && byte(i - 2) == '\r') --i;
    }
    // The line began before the bytes at hand: it is the line the data began on.
    if (line - 1 != from.lines) return npos;
    // The position lies before the data, so only the kept bytes can give it.
    if (column < from.column) return back(0, from.column - column);
    // Past the LF of a CR LF, and the rest of a character begun before the data, which `from` counted.
    std::ptrdiff_t i = from.cr && size > 0 && data[0] == '\n' ? 1 : 0;
    while (i < size && !begins(byte(i))) ++i;
    return on(i, column - from.column);
}

Positions::Counts Positions::count(const unsigned char* b, std::size_t n, bool per_byte) {
    Counts counts;
    std::size_t i = 0;
    while (n - i >= sizeof(Lanes)) {
        Lanes lf{}, cr{}, begins{};
        // A lane is one byte, so it is summed after at most 255 rounds (4080 bytes); one more
        // could wrap it to 0.
        const std::size_t end = i + std::min((n - i) / sizeof(Lanes), rounds) * sizeof(Lanes);
        for (; i < end; i += sizeof(Lanes)) {
            const Lanes v = load(b + i);
            lf -= reinterpret_cast<Lanes>(v == '\n');
            cr -= reinterpret_cast<Lanes>(v == '\r');
            // In "é" (C3 A9), C3 masks to C0 and counts, while A9 masks to 80 and does not.
            begins -= reinterpret_cast<Lanes>((v & 0xC0) != 0x80);
        }
        for (std::size_t k = 0; k < sizeof(Lanes); ++k) {
            counts.lf += lf[k];
            counts.cr += cr[k];
            counts.begins += begins[k];
        }
    }
    for (; i < n; ++i) {
        counts.lf += b[i] == '\n';
        counts.cr += b[i] == '\r';
        counts.begins += (b[i] & 0xC0) != 0x80;
    }
    if (per_byte) counts.begins = n;
    return counts;
}

std::size_t Positions::count_pairs(const unsigned char* b, std::size_t n) {
    std::size_t pairs = 0, i = 0;
    // Strictly more than sixteen, because the second load reads one byte further: with 32 bytes
    // left, (32 - 1) / 16 allows one round, not two.
    while (n - i > sizeof(Lanes)) {
        Lanes found{};
        const std::size_t end = i + std::min((n - i - 1) / sizeof(Lanes), rounds) * sizeof(Lanes);
        for (; i < end; i += sizeof(Lanes)) {
            found -= reinterpret_cast<Lanes>((load(b + i) == '\r') & (load(b + i + 1) == '\n'));
        }
        for (std::size_t k = 0; k < sizeof(Lanes); ++k) pairs += found[k];
    }
    // The last byte has no successor here; follow handles a pair split between two pieces through
    // `cr`.
    for (; i + 1 < n; ++i) pairs += b[i] == '\r' && b[i + 1] == '\n';
    return pairs;
}

}  // namespace korvel::xml::detail
