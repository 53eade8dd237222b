// cpp/external/pelmar/output_scan.cpp — the scanners behind the output file parser (see
// output_scan.h): each walks the bytes once, or a bounded number of times, where the class's
// pattern under `re` backtracks from every bracket or line start.
#include "output_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace korvel::external::pelmar::scan {

namespace {

bool has(Text t, std::size_t i, Text literal) { return i <= t.size() && t.substr(i).starts_with(literal); }

/// End of the line that starts at `p` (its LF), or npos when the line has no LF.
std::size_t line_end(Text t, std::size_t p) { return p < t.size() ? t.find('\n', p) : npos; }

/// `^(.+)\n` at `p`: the LF of a non-empty line ending in LF, or npos.
std::size_t full_line(Text t, std::size_t p) {
    const std::size_t end = line_end(t, p);
    return end == p ? npos : end;
}

/// `\s+` at `p`, greedy: the end of the white-space run (which may cross lines), or npos.
std::size_t space_run(Text t, std::size_t p) {
    std::size_t k = p;
    while (std::size_t n = space_at(t, k)) k += n;
    return k > p ? k : npos;
}

/// `\d+` at `p`, greedy: the end of the digits, or npos.
std::size_t digit_run(Text t, std::size_t p) {
    std::size_t k = p;
    while (std::size_t n = digit_at(t, k)) k += n;
    return k > p ? k : npos;
}

}  // namespace

// ---- Characters -------------------------------------------------------------------------------

bool is_ascii(Text t) {
    return std::none_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// ---- Line ends and splitting ------------------------------------------------------------------

void append(std::string& out, Text piece, Checkpoint& check) {
    constexpr std::size_t window = std::size_t{1} << 16;
    for (std::size_t i = 0; i < piece.size(); i += window) {
        check(256);  // as a window of utf8::find
        out.append(piece.substr(i, window));
    }
}

std::size_t count_lf(Text t, Checkpoint& check) {
    constexpr std::size_t window = std::size_t{1} << 16;
    std::size_t count = 0;
    for (std::size_t i = 0; i < t.size(); i += window) {
        check(256);
        const Text piece = t.substr(i, window);
        count += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
    }
    return count;
}

Normalised::Normalised(Text source, Checkpoint& check) : text_(source) {
    std::size_t cr = utf8::find(source, "\r", 0, check);
    if (cr == npos) return;
    copy_.reserve(source.size());
    for (std::size_t i = 0;; cr = utf8::find(source, "\r", i, check)) {
        check();
        append(copy_, source.substr(i, cr - i), check);
        if (cr == npos) break;
        copy_.push_back('\n');
        i = cr + 1 < source.size() && source[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
    text_ = copy_;
}

namespace {

/// Bytes that may begin a line boundary of `str.splitlines()`: LF, VT, FF, CR, FS, GS, RS, and
/// the lead bytes of U+0085 (C2 85) and U+2028/U+2029 (E2 80 A8/A9).
constexpr std::array<bool, 256> break_lead = [] {
    std::array<bool, 256> lead{};
    for (unsigned char c : {'\n', '\v', '\f', '\r', '\x1c', '\x1d', '\x1e'}) lead[c] = true;
    lead[0xC2] = lead[0xE2] = true;
    return lead;
}();

/// Length of the line boundary at `i`, or 0.
std::size_t break_at(Text t, std::size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (!break_lead[c]) return 0;
    if (c == 0xC2) return i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85 ? 2 : 0;
    if (c == 0xE2) {
        return i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9)
                   ? 3
                   : 0;
    }
    if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') return 2;
    return 1;
}

}  // namespace

void split_lines(Text t, std::vector<Text>& out, Checkpoint& check) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < t.size();) {
        check();
        if (const std::size_t n = break_at(t, i)) {
            out.push_back(t.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < t.size()) out.push_back(t.substr(start));
}

void split_fields(Text t, std::vector<Text>& out) {
    std::size_t i = 0;
    while (std::size_t n = space_at(t, i)) i += n;
    while (i < t.size()) {
        std::size_t end = i;
        while (end < t.size() && !space_at(t, end)) {
            std::size_t length = 0;
            code_point(t, end, length);
            end += length;
        }
        out.push_back(t.substr(i, end - i));
        i = end;
        while (std::size_t n = space_at(t, i)) i += n;
    }
}

bool shell_cells(Text line, std::vector<Text>& out) {
    const std::size_t first = out.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t i = 0;
    while (i < line.size()) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (line[i] == '"' || line[i] == '\'') {
            const std::size_t close = line.find(line[i], i + 1);
            if (close == npos) {
                out.resize(first);
                return false;
            }
            i = close + 1;
        } else {
            while (i < line.size() && !blank(line[i])) ++i;
        }
        out.push_back(line.substr(start, i - start));
    }
    return true;
}

// ---- Version-19 tables --------------------------------------------------------------------------
//
// The block pattern reads, under DOTALL and with E for `(?:\r\n|\n|\r)`:
//   \[(?P<name>.*?)\]E\[TABLE\]E\[COLUMN INDICATION\]E(?P<columns>.*?)E\[END OF COLUMN INDICATION\]E
//   \[DATA\]E(?P<data>.*?)E\[END OF DATA\]E\[END OF TABLE\]E\[END OF (?P=name)\]E
// An E in front of a bracket is CR LF, LF or CR, whichever stands there. An E in front of a lazy
// group has two readings on CR LF: first the whole CR LF, then the CR alone, the group then
// starting with the LF (which lets an empty block match). A lazy group ends at the first line end
// in front of its marker, the CR of a CR LF included. `re` tries every opening bracket s, then every
// header end h behind it, then the group starts and ends in that order. Three facts make one pass
// enough:
// - for a given s only the first header end h0 behind s matters: a name that reaches a later
//   header end contains h0's "]" and line end at the same offset in its closing line, so h0
//   matches with the same closing candidate (reading its column block from behind the whole line
//   end, which is tried first);
// - for a given start of a group only the first end of that group matters: later ones leave fewer
//   closing candidates; the start behind the CR alone adds at most the empty group;
// - the closing line repeats the name, so its text up to the first line end equals the text behind
//   s up to the first line end: closing candidates are looked up by that text, not tried one by one.

namespace {

bool is_eol(char c) { return c == '\r' || c == '\n'; }

/// Length of the line end at `i` in front of a bracket (CR LF, LF or CR), or 0.
std::size_t eol_at(Text t, std::size_t i) {
    if (i >= t.size() || !is_eol(t[i])) return 0;
    return t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1;
}

/// `<literal>E` at `i`: the end of the line end behind the literal, or npos.
std::size_t marker_line(Text t, std::size_t i, Text literal) {
    if (!has(t, i, literal)) return npos;
    const std::size_t n = eol_at(t, i + literal.size());
    return n ? i + literal.size() + n : npos;
}

/// Where a lazy group behind the line end that starts at `i` may start, in the order `re` tries
/// them: behind CR LF, then behind its CR alone; behind LF or CR.
std::array<std::size_t, 2> group_starts(Text t, std::size_t i) {
    const std::size_t n = eol_at(t, i);
    return {i + n, n == 2 ? i + 1 : npos};
}

/// A marker line whose line end in front ends a lazy group: `at` is its bracket.
struct GroupEnd {
    std::size_t at;
    std::size_t end_for(std::size_t start, Text t) const {
        // The CR of a CR LF in front, when the group may reach it; else the LF.
        return at >= start + 2 && t[at - 1] == '\n' && t[at - 2] == '\r' ? at - 2 : at - 1;
    }
    bool operator<(std::size_t start) const { return at < start + 1; }  // ends before `start`
};

struct Header {
    std::size_t h;                       ///< the name's closing bracket
    std::array<std::size_t, 2> columns;  ///< starts of the column block, in the order tried
};

struct ColumnsEnd : GroupEnd {
    std::array<std::size_t, 2> data;  ///< starts of the data block, in the order tried
};

struct DataEnd : GroupEnd {
    std::size_t name;  ///< where the name of the closing line starts
};

/// Names up to this length are compared byte by byte.
constexpr std::size_t direct_compare = 4096;

/// `equal[L]`: whether the L bytes in front of `end` equal the L bytes from `from`, for L up to
/// `end - start`. Those lengths are the borders of `t[from:] + t[start:end]` that fit both: the
/// failure function of the first text (as KMP builds it), run over the second, ends at the longest,
/// and its chain gives the others; so every name that ends at one header end is checked against
/// one closing candidate in one pass. The failure function holds one index per byte of the first
/// text only, 4 bytes each when they fit.
template <class Index>
std::vector<bool> overlaps_as(Text t, std::size_t start, std::size_t end, std::size_t from, Checkpoint& check) {
    const std::size_t p = end - start, q = std::min(p, t.size() - from);
    const Text pattern = t.substr(from, q), text = t.substr(start, p);
    std::vector<Index> border(q, 0);
    for (std::size_t i = 1; i < q; ++i) {
        check();
        std::size_t k = border[i - 1];
        while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
        border[i] = static_cast<Index>(pattern[i] == pattern[k] ? k + 1 : k);
    }
    std::size_t k = 0;  // the longest prefix of the pattern that ends the text read so far
    for (std::size_t i = 0; i < p && q > 0; ++i) {
        check();
        if (k == q) k = border[k - 1];
        while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
        if (text[i] == pattern[k]) ++k;
    }
    std::vector<bool> equal(p + 1, false);
    equal[0] = true;
    for (; k > 0; k = border[k - 1]) equal[k] = true;
    return equal;
}

std::vector<bool> overlaps(Text t, std::size_t start, std::size_t end, std::size_t from, Checkpoint& check) {
    if (std::min(end - start, t.size() - from) < std::numeric_limits<std::uint32_t>::max()) {
        return overlaps_as<std::uint32_t>(t, start, end, from, check);
    }
    return overlaps_as<std::size_t>(t, start, end, from, check);
}

/// The text from `i` up to its first line end (or the end).
Text to_line_end(Text t, std::size_t i) {
    const std::size_t end = std::min(t.find_first_of("\r\n", i), t.size());
    return t.substr(i, end - i);
}

}  // namespace

std::vector<TableBlock> table_blocks(Text t, Checkpoint& check) {
    // Every marker begins with a bracket, so one walk over the brackets finds them all.
    std::vector<Header> headers;
    std::vector<ColumnsEnd> column_ends;
    // The data ends by the text of their closing line behind "[END OF " up to its line end; the
    // lengths of those texts spare hashing the rest of a line that no closing line can equal.
    std::unordered_map<Text, std::vector<DataEnd>> closing;
    std::unordered_set<std::size_t> closing_lengths;
    for (std::size_t p = t.find('['); p != npos; p = t.find('[', p + 1)) {
        check();
        const bool line_start = p >= 1 && is_eol(t[p - 1]);
        if (!line_start) continue;
        if (const std::size_t table = marker_line(t, p, "[TABLE]"); table != npos) {
            // The name's closing bracket stands in front of the line end in front of p.
            const std::size_t h = t[p - 1] == '\n' && p >= 2 && t[p - 2] == '\r' ? p - 3 : p - 2;
            constexpr Text indication = "[COLUMN INDICATION]";
            if (h < p && t[h] == ']' && has(t, table, indication) && eol_at(t, table + indication.size())) {
                headers.push_back({h, group_starts(t, table + indication.size())});
            }
        } else if (const std::size_t indication = marker_line(t, p, "[END OF COLUMN INDICATION]"); indication != npos) {
            if (has(t, indication, "[DATA]")) {
                const std::size_t eol = indication + 6;
                if (eol_at(t, eol)) column_ends.push_back({{p}, group_starts(t, eol)});
            }
        } else if (const std::size_t data = marker_line(t, p, "[END OF DATA]"); data != npos) {
            const std::size_t table_end = marker_line(t, data, "[END OF TABLE]");
            if (table_end != npos && has(t, table_end, "[END OF ")) {
                const std::size_t name = table_end + 8;
                const Text rest = to_line_end(t, name);
                closing[rest].push_back({{p}, name});
                closing_lengths.insert(rest.size());
            }
        }
    }
    // Whether the name behind s (up to the header end h) is repeated at c, the closing line of
    // candidate k. Names of bracketed lines in front of the header, repeated in the closing lines,
    // are compared through the overlaps of the two texts, found once per header end and candidate.
    std::unordered_map<std::size_t, std::vector<bool>> long_names;
    std::size_t long_names_header = npos;
    auto same_name = [&](std::size_t c, std::size_t s, std::size_t h) -> bool {
        const std::size_t length = h - s - 1;
        if (length <= direct_compare) return t.compare(c, length, t.substr(s + 1, length)) == 0;
        if (long_names_header != h) {
            long_names.clear();
            long_names_header = h;
        }
        auto [it, fresh] = long_names.try_emplace(c);
        if (fresh) it->second = overlaps(t, s + 1, h, c, check);
        return it->second[length];
    };
    std::vector<TableBlock> blocks;
    std::size_t line_stop = 0;  // the line end behind the last bracket tried
    for (std::size_t s = t.find('['); s != npos;) {
        check();
        const auto header = std::lower_bound(headers.begin(), headers.end(), s + 1,
                                             [](const Header& x, std::size_t at) { return x.h < at; });
        if (header == headers.end()) break;
        const std::size_t h = header->h;
        if (s >= line_stop) line_stop = std::min(t.find_first_of("\r\n", s + 1), t.size());
        const Text key = t.substr(s + 1, line_stop - s - 1);
        const Text name = t.substr(s + 1, h - s - 1);
        const std::vector<DataEnd>* candidates = nullptr;
        if (closing_lengths.contains(key.size())) {
            if (auto hit = closing.find(key); hit != closing.end()) candidates = &hit->second;
        }
        // The end of the whole block read with this data end, or npos.
        auto closes = [&](const DataEnd& k) -> std::size_t {
            const std::size_t close = k.name + name.size();
            if (close >= t.size() || t[close] != ']') return npos;
            // A text that ends behind the closing bracket reads as if a line end followed.
            if (close + 1 < t.size() && !is_eol(t[close + 1])) return npos;
            if (!same_name(k.name, s, h)) return npos;
            return close + 1 + eol_at(t, close + 1);
        };
        bool found = false;
        std::size_t tried_columns = npos;
        for (std::size_t columns : header->columns) {
            if (columns == npos || !candidates || found) continue;
            const auto columns_end = std::lower_bound(column_ends.begin(), column_ends.end(), columns);
            // The start behind a CR alone adds only an empty column block.
            if (columns_end == column_ends.end() || columns_end->at == tried_columns) continue;
            tried_columns = columns_end->at;
            std::size_t untried = npos;  // the candidates from this bracket on were tried already
            for (std::size_t data : columns_end->data) {
                if (data == npos || found) continue;
                for (auto k = std::lower_bound(candidates->begin(), candidates->end(), data);
                     k != candidates->end() && k->at < untried && !found; ++k) {
                    check();
                    if (const std::size_t end = closes(*k); end != npos) {
                        found = true;
                        blocks.push_back({name, t.substr(columns, columns_end->end_for(columns, t) - columns),
                                          t.substr(data, k->end_for(data, t) - data)});
                        s = t.find('[', end);
                    }
                }
                untried = data + 1;
            }
        }
        if (!found) s = t.find('[', s + 1);
    }
    return blocks;
}

// ---- Version-17 pile-group results --------------------------------------------------------------
//
// A block reads, with MULTILINE anchors and `\s` that crosses lines:
//   (^cpt\n)? ^pile_type\n ^\s+PILE GROUP \d+\n ^\s+\d+ : Number of piles in group\n
//   ^(^\s+\d+\n)* ^\s+\d+ : Number of data rows\n ^columns\n (^.+\n)+ ^\n (^extra\n\n)?
// Every repeat is forced (white space and digits never overlap, the row lines stop at the first
// empty line), so a block at a line start has at most two ends: with its extra line, then without.
// The CPT line is taken when the block matches with it; without it the block can only match where
// the second line is blank, and then it ends at the same places.

namespace {

/// `^\s+\d+<label>\n` at `p`: the digits and the start of the next line.
std::optional<std::pair<Text, std::size_t>> count_line(Text t, std::size_t p, Text label) {
    const std::size_t digits = space_run(t, p);
    if (digits == npos) return std::nullopt;
    const std::size_t end = digit_run(t, digits);
    if (end == npos || !has(t, end, label)) return std::nullopt;
    const std::size_t lf = end + label.size();
    if (lf >= t.size() || t[lf] != '\n') return std::nullopt;
    return std::pair{t.substr(digits, end - digits), lf + 1};
}

/// A block whose PILE GROUP line starts at `p`; `end` is the end without the extra line, the
/// end with it is returned beside (or npos).
std::optional<PileBlock> block_rest(Text t, std::size_t p, std::size_t& extra_end, Checkpoint& check) {
    PileBlock b;
    const std::size_t label = space_run(t, p);
    if (label == npos || !has(t, label, "PILE GROUP ")) return std::nullopt;
    const std::size_t digits = label + 11;
    const std::size_t digits_end = digit_run(t, digits);
    if (digits_end == npos || digits_end >= t.size() || t[digits_end] != '\n') return std::nullopt;
    b.pile_group = t.substr(digits, digits_end - digits);
    auto count = count_line(t, digits_end + 1, " : Number of piles in group");
    if (!count) return std::nullopt;
    std::size_t q = count->second;
    const std::size_t piles = q;
    while (true) {
        check();
        const std::size_t number = space_run(t, q);
        if (number == npos) break;
        const std::size_t end = digit_run(t, number);
        if (end == npos || end >= t.size() || t[end] != '\n') break;
        q = end + 1;
    }
    b.piles = t.substr(piles, q - piles);
    auto rows = count_line(t, q, " : Number of data rows");
    if (!rows) return std::nullopt;
    q = rows->second;
    const std::size_t columns_end = full_line(t, q);
    if (columns_end == npos) return std::nullopt;
    b.columns = t.substr(q, columns_end - q);
    const std::size_t frame = columns_end + 1;
    q = frame;
    for (std::size_t end = full_line(t, q); end != npos; end = full_line(t, q)) {
        check();
        q = end + 1;
    }
    if (q == frame || q >= t.size() || t[q] != '\n') return std::nullopt;
    b.frame = t.substr(frame, q - frame);
    b.end = q + 1;
    const std::size_t extra = full_line(t, b.end);
    extra_end = extra != npos && extra + 1 < t.size() && t[extra + 1] == '\n' ? extra + 2 : npos;
    return b;
}

/// The block at line start `p`, with both its ends: `end`, and `extra_end` (npos when it has no
/// extra line).
struct Parsed {
    PileBlock block;
    std::size_t extra_end;
};

std::optional<Parsed> block_at(Text t, std::size_t p, Checkpoint& check) {
    const std::size_t first = full_line(t, p);
    if (first == npos) return std::nullopt;
    std::size_t extra_end = npos;
    if (const std::size_t second = full_line(t, first + 1); second != npos) {
        if (auto b = block_rest(t, second + 1, extra_end, check)) {
            b->cpt_name = t.substr(p, first - p);
            b->pile_type = t.substr(first + 1, second - first - 1);
            return Parsed{*b, extra_end};
        }
    }
    if (auto b = block_rest(t, first + 1, extra_end, check)) {
        b->pile_type = t.substr(p, first - p);
        return Parsed{*b, extra_end};
    }
    return std::nullopt;
}

/// Blocks parsed at line starts of the whole text, shared by the section candidates. Only blocks
/// are kept: most line starts tried hold none, and each is tried as a first block once.
class BlockMemo {
public:
    BlockMemo(Text t, Checkpoint& check) : t_(t), check_(check) {}
    const std::optional<Parsed>& at(std::size_t p) {
        if (auto hit = memo_.find(p); hit != memo_.end()) return hit->second;
        auto parsed = block_at(t_, p, check_);
        if (!parsed) return none_;
        return memo_.emplace(p, std::move(parsed)).first->second;
    }

private:
    Text t_;
    Checkpoint& check_;
    std::unordered_map<std::size_t, std::optional<Parsed>> memo_;  ///< node-based: references stay valid
    const std::optional<Parsed> none_;
};

/// The ends of section bodies. The section pattern is `(?P<data>(block)+)^\[END OF (?P=name)\]`
/// with greedy repeats: after each block `re` tries a further block before the closing line, and
/// the block's end with its extra line before the one without. So what the search from a position
/// finds depends on the position and the name only: it is decided once per position for a name,
/// and shared by the section headers of that name that follow each other. Positions behind the last closing line of the
/// name decide nothing, so a header whose name is never closed costs one look-up.
class SectionEnds {
public:
    SectionEnds(Text t, BlockMemo& blocks, Checkpoint& check) : t_(t), blocks_(blocks), check_(check) {
        // The closing lines by their text behind "[END OF " up to the first "]". Every block ends
        // behind an empty line, so only those lines can close a section.
        for (std::size_t q = 0; q < t.size();) {
            check();
            const std::size_t lf = std::min(t.find('\n', q), t.size());
            if (q >= 2 && t[q - 1] == '\n' && t[q - 2] == '\n' && has(t, q, "[END OF ")) {
                const std::size_t bracket = t.find(']', q + 8);
                if (bracket < lf) closing_[t.substr(q + 8, bracket - q - 8)].push_back(q);
            }
            q = lf + 1;
        }
    }

    /// The start of the closing line of the section named `name` whose blocks start at `body`, or
    /// npos.
    std::size_t operator()(std::size_t body, Text name) {
        const std::size_t last = last_closing(body, name);
        if (last == npos) return npos;
        const auto& first = blocks_.at(body);
        if (!first) return npos;
        if (name != decided_name_) {
            decided_.clear();
            decided_name_ = name;
        }
        auto closes = [&](std::size_t y) {
            return has(t_, y, "[END OF ") && has(t_, y + 8, name) && has(t_, y + 8 + name.size(), "]");
        };
        auto reachable = [&](std::size_t y) { return reaches_closing(y); };
        for (std::size_t e : {first->extra_end, first->block.end}) {
            if (e == npos || e > last || !reachable(e)) continue;
            if (const std::size_t end = decide(e, last, decided_, closes, reachable); end != npos) return end;
        }
        return npos;
    }

private:
    bool closes(std::size_t y, Text name) const {
        return has(t_, y, "[END OF ") && has(t_, y + 8, name) && has(t_, y + 8 + name.size(), "]");
    }

    /// The last closing line of `name` behind `body`, or npos. Only names with a closing line of
    /// their first part are remembered: most bracketed lines close nothing.
    std::size_t last_closing(std::size_t body, Text name) {
        const auto hit = closing_.find(name.substr(0, name.find(']')));
        if (hit == closing_.end()) return npos;
        auto [known, fresh] = last_.try_emplace(name, npos);
        if (fresh) {
            for (auto y = hit->second.rbegin(); y != hit->second.rend(); ++y) {
                check_();
                if (closes(*y, name)) {
                    known->second = *y;
                    break;
                }
            }
        }
        return known->second != npos && known->second > body ? known->second : npos;
    }

    /// What the search for a further block from `y`, then for the closing line at `y`, finds
    /// first: the start of the closing line, or npos. Depth first without recursion; a position
    /// is decided once its two ends are. Positions behind `last`, and those from which no closing
    /// line of any name can be reached (when `reachable` is given), decide nothing.
    template <class Closes, class Reachable>
    std::size_t decide(std::size_t y, std::size_t last, std::unordered_map<std::size_t, std::size_t>& decided,
                       Closes&& closes, Reachable&& reachable) {
        if (auto hit = decided.find(y); hit != decided.end()) return hit->second;
        std::vector<std::size_t> stack{y};
        while (!stack.empty()) {
            check_();
            const std::size_t at = stack.back();
            const auto& block = blocks_.at(at);
            std::size_t found = npos;
            bool waiting = false;
            if (block) {
                for (std::size_t e : {block->extra_end, block->block.end}) {
                    if (e == npos || e > last || !reachable(e)) continue;
                    auto hit = decided.find(e);
                    if (hit == decided.end()) {
                        stack.push_back(e);
                        waiting = true;
                        break;
                    }
                    if (hit->second != npos) {
                        found = hit->second;
                        break;
                    }
                }
            }
            if (waiting) continue;
            if (found == npos && closes(at)) found = at;
            decided[at] = found;
            stack.pop_back();
        }
        return decided.at(y);
    }

    /// Whether a closing line of some name can be reached from `y`: decided once per position
    /// for all names, so that headers of many names pass over blocks that lead to none.
    bool reaches_closing(std::size_t y) {
        auto is_closing = [&](std::size_t at) { return has(t_, at, "[END OF "); };
        return decide(y, npos, any_, is_closing, [](std::size_t) { return true; }) != npos;
    }

    Text t_;
    BlockMemo& blocks_;
    Checkpoint& check_;
    std::unordered_map<Text, std::vector<std::size_t>> closing_;
    std::unordered_map<Text, std::size_t> last_;  ///< the last closing line of each name asked for
    /// What the search from each position finds, for the name of the last header: the headers of
    /// one name share it, and the memory stays within the positions of the text.
    std::unordered_map<std::size_t, std::size_t> decided_;
    Text decided_name_;
    std::unordered_map<std::size_t, std::size_t> any_;  ///< the search for a closing line of any name
};

}  // namespace

std::vector<ResultSection> result_sections(Text t, Checkpoint& check) {
    std::vector<ResultSection> sections;
    BlockMemo blocks(t, check);
    SectionEnds section_end(t, blocks, check);
    for (std::size_t q = 0; q < t.size();) {
        check();
        const std::size_t end = t.find('\n', q);
        if (end == npos) break;
        const Text line = t.substr(q, end - q);
        if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
            const Text name = line.substr(1, line.size() - 2);
            if (const std::size_t closing = section_end(end + 1, name); closing != npos) {
                // The blocks are searched for again inside the body alone, as single blocks.
                const Text body = t.substr(end + 1, closing - end - 1);
                ResultSection& section = sections.emplace_back();
                section.name = name;
                for (std::size_t p = 0; p < body.size();) {
                    check();
                    if (auto b = block_at(body, p, check)) {
                        const std::size_t next = b->extra_end != npos ? b->extra_end : b->block.end;
                        b->block.end = next;
                        section.blocks.push_back(b->block);
                        p = next;
                        continue;
                    }
                    const std::size_t lf = body.find('\n', p);
                    if (lf == npos) break;
                    p = lf + 1;
                }
                // The search goes on behind "]" of the closing line, so at the next line start.
                const std::size_t after = t.find('\n', closing + 9 + name.size());
                if (after == npos) break;
                q = after + 1;
                continue;
            }
        }
        q = end + 1;
    }
    return sections;
}

}  // namespace korvel::external::pelmar::scan
