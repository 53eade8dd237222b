// cpp/external/pelmar/output_scan.cpp — the scanners behind the output file parser (see
// output_scan.h): each walks the bytes once, or a bounded number of times, where the class's
// pattern under `re` backtracks from every bracket or line start.
#include "output_scan.h"

#include <algorithm>
#include <array>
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

Normalised::Normalised(Text source, Checkpoint& check) : text_(source) {
    std::size_t cr = source.find('\r');
    if (cr == npos) return;
    copy_.reserve(source.size());
    for (std::size_t i = 0;; cr = source.find('\r', i)) {
        check();
        copy_.append(source.substr(i, cr - i));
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
// The block pattern reads `\[(?P<name>.*?)\]\n\[TABLE\]\n\[COLUMN INDICATION\]\n(?P<columns>.*?)
// \n\[END OF COLUMN INDICATION\]\n\[DATA\]\n(?P<data>.*?)\n\[END OF DATA\]\n\[END OF TABLE\]\n
// \[END OF (?P=name)\]\n` under DOTALL. `re` tries every opening bracket s, then every header end
// h behind it, then every closing candidate k. Three facts make one pass enough:
// - for a given s only the first header end h0 behind s matters: a name that reaches a later
//   header end contains h0's "]\n" at the same offset in its closing line, so h0 matches with the
//   same closing candidate (and its column block ends no later);
// - only the first column-block end behind h0 matters: later ones leave fewer closing candidates;
// - the closing line repeats the name, so its text up to the line end equals the text behind s up
//   to the line end: closing candidates are looked up by that text, not tried one by one.

namespace {

constexpr Text header_tail = "]\n[TABLE]\n[COLUMN INDICATION]\n";        // at h
constexpr Text columns_tail = "\n[END OF COLUMN INDICATION]\n[DATA]\n";  // at the column block's end
constexpr Text data_tail = "\n[END OF DATA]\n[END OF TABLE]\n[END OF ";  // at the data block's end

/// Names up to this length are compared byte by byte.
constexpr std::size_t direct_compare = 4096;

/// `equal[L]`: whether the L bytes in front of `end` equal the L bytes from `from`, for L up to
/// `end - start`. The borders of `t[from:] + sep + t[start:end]` (its prefix function, as KMP
/// finds them) are those lengths, so every name that ends at one header end is checked against
/// one closing candidate in one pass instead of one comparison each.
std::vector<bool> overlaps(Text t, std::size_t start, std::size_t end, std::size_t from, Checkpoint& check) {
    const std::size_t p = end - start, q = std::min(p, t.size() - from), n = q + 1 + p;
    auto at = [&](std::size_t i) -> int {
        if (i < q) return static_cast<unsigned char>(t[from + i]);
        return i == q ? -1 : static_cast<unsigned char>(t[start + i - q - 1]);
    };
    std::vector<std::size_t> border(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
        check();
        std::size_t k = border[i - 1];
        while (k > 0 && at(i) != at(k)) k = border[k - 1];
        border[i] = at(i) == at(k) ? k + 1 : k;
    }
    std::vector<bool> equal(p + 1, false);
    equal[0] = true;
    for (std::size_t b = border[n - 1]; b > 0; b = border[b - 1]) equal[b] = true;
    return equal;
}

}  // namespace

std::vector<TableBlock> table_blocks(Text t, Checkpoint& check) {
    // Every marker begins with a bracket, so one walk over the brackets finds them all.
    std::vector<std::size_t> headers, column_ends;
    // The text of each closing line behind "[END OF ", with the data ends in front of it; the
    // lengths of those texts spare hashing the rest of a line that no closing line can equal.
    std::unordered_map<Text, std::vector<std::size_t>> closing;
    std::unordered_set<std::size_t> closing_lengths;
    for (std::size_t p = t.find('['); p != npos; p = t.find('[', p + 1)) {
        check();
        if (p >= 2 && has(t, p - 2, header_tail)) headers.push_back(p - 2);
        if (p >= 1 && t[p - 1] == '\n') {
            if (has(t, p - 1, columns_tail)) column_ends.push_back(p - 1);
            if (has(t, p - 1, data_tail)) {
                const std::size_t name = p - 1 + data_tail.size();
                const std::size_t end = std::min(t.find('\n', name), t.size());
                const Text rest = t.substr(name, end - name);
                closing[rest].push_back(p - 1);
                closing_lengths.insert(rest.size());
            }
        }
    }
    // Whether the name behind s (up to the header end h) is repeated at c, the closing line of
    // candidate k. Names of bracketed lines in front of the header, repeated in the closing lines,
    // are compared through the overlaps of the two texts, found once per header end and candidate.
    std::unordered_map<std::size_t, std::vector<bool>> long_names;
    std::size_t long_names_header = npos;
    auto same_name = [&](std::size_t c, std::size_t k, std::size_t s, std::size_t h) -> bool {
        const std::size_t length = h - s - 1;
        if (length <= direct_compare) return t.compare(c, length, t.substr(s + 1, length)) == 0;
        if (long_names_header != h) {
            long_names.clear();
            long_names_header = h;
        }
        auto [it, fresh] = long_names.try_emplace(k);
        if (fresh) it->second = overlaps(t, s + 1, h, c, check);
        return it->second[length];
    };
    std::vector<TableBlock> blocks;
    std::size_t next_header = 0, next_columns = 0;
    std::size_t line_stop = 0;  // the end of the line of the last bracket tried
    for (std::size_t s = t.find('['); s != npos;) {
        check();
        while (next_header < headers.size() && headers[next_header] < s) ++next_header;
        if (next_header == headers.size()) break;
        const std::size_t h = headers[next_header];
        const std::size_t columns = h + header_tail.size();
        while (next_columns < column_ends.size() && column_ends[next_columns] < columns) ++next_columns;
        if (next_columns == column_ends.size()) break;
        const std::size_t columns_end = column_ends[next_columns];
        const std::size_t data = columns_end + columns_tail.size();
        if (s >= line_stop) line_stop = std::min(t.find('\n', s), t.size());
        const Text rest = t.substr(s + 1, line_stop - s - 1);
        const Text name = t.substr(s + 1, h - s - 1);
        bool found = false;
        if (closing_lengths.contains(rest.size())) {
            if (auto hit = closing.find(rest); hit != closing.end()) {
                const auto& ends = hit->second;
                for (auto k = std::lower_bound(ends.begin(), ends.end(), data); k != ends.end() && !found; ++k) {
                    check();
                    const std::size_t c = *k + data_tail.size();
                    const std::size_t close = c + name.size();
                    if (close < t.size() && t[close] == ']' && (close + 1 == t.size() || t[close + 1] == '\n') &&
                        same_name(c, *k, s, h)) {
                        found = true;
                        blocks.push_back({name, t.substr(columns, columns_end - columns), t.substr(data, *k - data)});
                        s = t.find('[', std::min(close + 2, t.size()));
                    }
                }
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

/// The end of the body of the section whose blocks start at `body` and whose closing line is
/// "[END OF <name>]": the start of that closing line, or npos. The section pattern is
/// `(?P<data>(block)+)^\[END OF (?P=name)\]` with greedy repeats: after each block `re` tries a
/// further block before the closing line, and the block's end with its extra line before the one
/// without. Positions only move forward, so the first success of that search is found by
/// deciding every reachable position from the last back.
std::size_t section_body_end(Text t, std::size_t body, Text name, BlockMemo& blocks, Checkpoint& check) {
    const auto& first = blocks.at(body);
    if (!first) return npos;
    auto ends_of = [](const Parsed& p) {
        std::array<std::size_t, 2> ends{p.extra_end, p.block.end};
        return ends;
    };
    std::vector<std::size_t> reachable, pending;
    std::unordered_set<std::size_t> seen;
    for (std::size_t e : ends_of(*first)) {
        if (e != npos) pending.push_back(e);
    }
    while (!pending.empty()) {
        check();
        const std::size_t y = pending.back();
        pending.pop_back();
        if (!seen.insert(y).second) continue;
        reachable.push_back(y);
        if (const auto& b = blocks.at(y)) {
            for (std::size_t e : ends_of(*b)) {
                if (e != npos) pending.push_back(e);
            }
        }
    }
    std::sort(reachable.begin(), reachable.end(), std::greater<>());
    auto closes = [&](std::size_t y) {
        return has(t, y, "[END OF ") && has(t, y + 8, name) && has(t, y + 8 + name.size(), "]");
    };
    // For each position: the end to go on from, the position itself when the section closes
    // there, or npos when nothing matches from it.
    std::unordered_map<std::size_t, std::size_t> next;
    for (std::size_t y : reachable) {
        check();
        std::size_t chosen = npos;
        if (const auto& b = blocks.at(y)) {
            for (std::size_t e : ends_of(*b)) {
                if (e != npos && next.at(e) != npos) {
                    chosen = e;
                    break;
                }
            }
        }
        if (chosen == npos && closes(y)) chosen = y;
        next[y] = chosen;
    }
    for (std::size_t y : ends_of(*first)) {
        if (y == npos || next.at(y) == npos) continue;
        while (next.at(y) != y) {
            check();
            y = next.at(y);
        }
        return y;
    }
    return npos;
}

}  // namespace

std::vector<ResultSection> result_sections(Text t, Checkpoint& check) {
    std::vector<ResultSection> sections;
    BlockMemo blocks(t, check);
    for (std::size_t q = 0; q < t.size();) {
        check();
        const std::size_t end = t.find('\n', q);
        if (end == npos) break;
        const Text line = t.substr(q, end - q);
        if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
            const Text name = line.substr(1, line.size() - 2);
            if (const std::size_t closing = section_body_end(t, end + 1, name, blocks, check); closing != npos) {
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
