// cpp/external/sagmere/parser.cpp — `OutputFileParser`, the reader of the settlement program's
// output file (.sld). The class keeps its section patterns as compiled regular expressions; the
// reading itself runs over the UTF-8 bytes of the text with matchers that find exactly what those
// patterns find (lazy groups, greedy white space, backtracking over the three line ends), and
// makes Python objects only for the results.
#include "sagmere.h"

#include <utf8/find.h>
#include <utf8/pieces.h>
#include <utf8/source.h>
#include <utf8/utf8.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvel::external::sagmere {

namespace output_file_parser {

namespace {

using Text = std::string_view;
using rt::Checkpoint;
constexpr std::size_t npos = Text::npos;

// ---- Characters ---------------------------------------------------------------------------

using utf8::code_point;
using utf8::digit_at;
using utf8::space_at;

/// End of the longest run of white space from `i` (`\s*`).
std::size_t skip_space(Text t, std::size_t i, Checkpoint& check) {
    while (std::size_t n = space_at(t, i)) {
        i += n;
        check();
    }
    return i;
}

/// End of the longest run of digits from `i` (`\d*`).
std::size_t skip_digits(Text t, std::size_t i, Checkpoint& check) {
    while (std::size_t n = digit_at(t, i)) {
        i += n;
        check();
    }
    return i;
}

bool is_break(char c) { return c == '\r' || c == '\n'; }

bool has(Text t, std::size_t i, Text literal) { return i <= t.size() && t.substr(i).starts_with(literal); }

/// Where `(?:\r\n|\n|\r)` at `i` can end, in the order the alternatives are tried.
std::vector<std::size_t> line_ends(Text t, std::size_t i) {
    if (i >= t.size()) return {};
    if (t[i] == '\r') {
        if (i + 1 < t.size() && t[i + 1] == '\n') return {i + 2, i + 1};
        return {i + 1};
    }
    if (t[i] == '\n') return {i + 1};
    return {};
}

/// End of `(?:\r\n|\n|\r)<literal>` at `i`, if it matches.
std::optional<std::size_t> break_then(Text t, std::size_t i, Text literal) {
    for (std::size_t end : line_ends(t, i)) {
        if (has(t, end, literal)) return end + literal.size();
    }
    return std::nullopt;
}

// ---- Lazy groups ----------------------------------------------------------------------------

/// The outcome of what follows a closing marker: a match ending at `end`, no match here (try the
/// next marker), or no match at any later marker either.
struct Tail {
    enum Kind { match, no, never } kind;
    std::size_t end = 0;
};

/// A lazy group `(.*?)` ended by a line end and a closing marker.
struct Lazy {
    std::size_t begin, end;  ///< the group
    std::size_t after;       ///< end of the whole match
};

/// `(?P<g>.*?)(?:\r\n|\n|\r)<marker><tail>` under the dot-all flag, the group starting at one of
/// `starts` (tried in order, as the regex backtracks into what precedes the group). Entry: the
/// candidate starts; exit: the first group the regex would take, or none. A marker's tail depends
/// only on the marker, so a later start only adds markers before the first start (which a tail
/// that can never match at or behind a marker of the first start does not rule out).
template <class TailFn>
std::optional<Lazy> lazy_to(Text t, const std::vector<std::size_t>& starts, Text marker, TailFn&& tail,
                            Checkpoint& check) {
    if (starts.empty()) return std::nullopt;
    /// The group that ends before the marker at `b` for a start, if the marker's tail matches.
    auto try_marker = [&](std::size_t start, std::size_t b, bool& never) -> std::optional<Lazy> {
        if (b < start + 1 || !is_break(t[b - 1])) return std::nullopt;
        const std::size_t end = (b >= start + 2 && t[b - 2] == '\r' && t[b - 1] == '\n') ? b - 2 : b - 1;
        const Tail result = tail(b + marker.size());
        if (result.kind == Tail::match) return Lazy{start, end, result.end};
        never = result.kind == Tail::never;
        return std::nullopt;
    };
    const std::size_t first_start = starts.front();
    bool never = false;
    for (std::size_t b = utf8::find(t, marker, first_start + 1, check); b != npos && !never;
         b = utf8::find(t, marker, b + 1, check)) {
        check();
        if (auto group = try_marker(first_start, b, never)) return group;
    }
    if (starts.size() == 1) return std::nullopt;
    // Earlier starts: only markers up to the first start are new; the later ones failed already.
    std::size_t lowest = first_start;
    for (std::size_t start : starts) lowest = std::min(lowest, start);
    const Text region = t.substr(0, std::min(t.size(), first_start + marker.size()));
    std::vector<std::size_t> markers;
    for (std::size_t b = utf8::find(region, marker, lowest + 1, check); b != npos;
         b = utf8::find(region, marker, b + 1, check)) {
        check();
        markers.push_back(b);
    }
    for (std::size_t i = 1; i < starts.size() && !markers.empty(); ++i) {
        for (std::size_t b : markers) {
            check();
            if (auto group = try_marker(starts[i], b, never)) return group;
            if (never) return std::nullopt;
        }
    }
    return std::nullopt;
}

Tail tail_match(std::size_t end) { return {Tail::match, end}; }

/// A tail that is satisfied at once.
Tail nothing_more(std::size_t end) { return tail_match(end); }

/// A tail of one line end.
Tail line_end(Text t, std::size_t end) {
    if (end < t.size() && is_break(t[end]))
        return tail_match(end + (t[end] == '\r' && end + 1 < t.size() && t[end + 1] == '\n' ? 2 : 1));
    return {Tail::no};
}

/// `<open>(?:\r\n|\n|\r)(?P<g>.*?)(?:\r\n|\n|\r)<close><tail>` searched from `from`.
struct Block {
    std::size_t begin, after;  ///< the whole match
    Lazy group;
};

template <class TailFn>
std::optional<Block> search_block(Text t, std::size_t from, Text open, Text close, TailFn&& tail, Checkpoint& check) {
    for (std::size_t p = utf8::find(t, open, from, check); p != npos; p = utf8::find(t, open, p + 1, check)) {
        check();
        const std::vector<std::size_t> starts = line_ends(t, p + open.size());
        if (starts.empty()) continue;
        // The group's search decides for every later opening marker as well: their markers are a
        // subset of this one's.
        if (auto group = lazy_to(t, starts, close, tail, check)) return Block{p, group->after, *group};
        return std::nullopt;
    }
    return std::nullopt;
}

// ---- Text helpers: lines, fields, numbers ---------------------------------------------------

/// str.splitlines() a line at a time: lines without their ends; CR LF is one end. Lines are read
/// as they are used, so a long list holds no vector of its lines.
class Lines {
public:
    explicit Lines(Text t) : t_(t) {}

    /// The next line into `line`; false after the last one.
    bool next(Text& line, Checkpoint& check) {
        if (at_ >= t_.size()) return false;
        const std::size_t start = at_;
        while (at_ < t_.size()) {
            check();
            std::size_t length = 0;
            const Py_UCS4 cp = code_point(t_, at_, length);
            if (Py_UNICODE_ISLINEBREAK(cp)) {
                line = t_.substr(start, at_ - start);
                at_ += (cp == '\r' && at_ + 1 < t_.size() && t_[at_ + 1] == '\n') ? 2 : length;
                return true;
            }
            at_ += length;
        }
        line = t_.substr(start);
        return true;
    }

private:
    Text t_;
    std::size_t at_ = 0;
};

/// All lines of `t`, in a deque: growing it never copies what it holds in one long step.
std::deque<Text> split_lines(Text t, Checkpoint& check) {
    std::deque<Text> lines;
    Lines reader(t);
    for (Text line; reader.next(line, check);) lines.push_back(line);
    return lines;
}

/// str.split() into `fields` (emptied first): the fields between runs of white space.
void split_fields(Text t, std::vector<Text>& fields, Checkpoint& check) {
    fields.clear();
    std::size_t i = skip_space(t, 0, check);
    while (i < t.size()) {
        std::size_t end = i;
        while (end < t.size() && !space_at(t, end)) {
            check();
            std::size_t length = 0;
            code_point(t, end, length);
            end += length;
        }
        fields.push_back(t.substr(i, end - i));
        i = skip_space(t, end, check);
    }
}

bool plain_ascii(Text t) {
    for (char c : t) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '_') return false;
    }
    return true;
}

/// The white space that float() and int() strip (Py_ISSPACE): not the separators 0x1C to 0x1F,
/// which str.isspace() and `\s` count as white space.
bool number_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

Text strip_ascii(Text t) {
    while (!t.empty() && number_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && number_space(t.back())) t.remove_suffix(1);
    return t;
}

/// float(text): PyOS_string_to_double on a NUL-terminated copy; whatever it does not take whole
/// (underscores, non-ASCII digits or spaces, no number at all) goes to float() itself, which
/// also gives the exact ValueError, as does a text too long to copy in one step.
double to_float(Text text) {
    const Text core = strip_ascii(text);
    if (!core.empty() && core.size() <= utf8::piece_bytes && plain_ascii(text)) {
        char buffer[64];
        std::string long_copy;
        const char* s;
        if (core.size() < sizeof buffer) {
            core.copy(buffer, core.size());
            buffer[core.size()] = '\0';
            s = buffer;
        } else {
            long_copy.assign(core);
            s = long_copy.c_str();
        }
        char* end = nullptr;
        const double value = PyOS_string_to_double(s, &end, nullptr);
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
        } else if (end == s + core.size()) {
            return value;
        }
    }
    auto value = py::reinterpret_steal<py::object>(PyFloat_FromString(utf8::decode(text).ptr()));
    if (!value) throw py::error_already_set();
    return PyFloat_AS_DOUBLE(value.ptr());
}

/// int(text) as a Python int.
py::object to_int(Text text) {
    const Text core = strip_ascii(text);
    if (!core.empty() && core.size() < 18 && plain_ascii(text)) {
        std::size_t i = (core[0] == '+' || core[0] == '-') ? 1 : 0;
        long long value = 0;
        bool digits = i < core.size();
        for (std::size_t k = i; k < core.size() && digits; ++k) {
            if (core[k] < '0' || core[k] > '9') digits = false;
            else value = value * 10 + (core[k] - '0');
        }
        if (digits) return py::int_(core[0] == '-' ? -value : value);
    }
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type))(utf8::decode(text));
}

[[noreturn]] void index_error() { rt::raise(PyExc_IndexError, "list index out of range"_py); }

/// The list `[float(get(0)), ..., float(get(n - 1))]`. Numbers are gathered as doubles and made
/// into objects only at the end: Ctrl-C while reading then has no objects to free. The list grows
/// by appending: one filled in place would hold empty slots while a signal handler runs.
template <class Get>
py::list float_list(std::size_t n, Get&& get, Checkpoint& check) {
    py::list out;
    for (std::size_t i = 0; i < n; ++i) {
        check();
        auto item = py::reinterpret_steal<py::object>(PyFloat_FromDouble(get(i)));
        if (!item || PyList_Append(out.ptr(), item.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

template <class Values>
py::list float_list(const Values& values, Checkpoint& check) {
    return float_list(values.size(), [&](std::size_t i) { return values[i]; }, check);
}

/// Header texts as str objects: repeated ones share one object within a parse.
using Names = utf8::Pieces;

/// `{header: [float(row.split()[i]) for row in rows] for i, header in enumerate(headers)}`, in
/// that order of work, so the first missing field (IndexError) or bad number (ValueError) wins.
py::dict columns_by_header(const std::deque<Text>& headers, Text rows, Names& names, Checkpoint& check) {
    py::dict out;
    if (headers.empty()) return out;
    // The fields of all rows one after another, and where each row's fields begin.
    std::deque<Text> fields;
    std::deque<std::size_t> starts;
    std::vector<Text> row_fields;
    Lines lines(rows);
    for (Text row; lines.next(row, check);) {
        starts.push_back(fields.size());
        split_fields(row, row_fields, check);
        fields.insert(fields.end(), row_fields.begin(), row_fields.end());
    }
    starts.push_back(fields.size());
    const std::size_t count = starts.size() - 1;
    std::deque<double> values;  // header by header
    for (std::size_t i = 0; i < headers.size(); ++i) {
        for (std::size_t r = 0; r < count; ++r) {
            check();
            if (starts[r] + i >= starts[r + 1]) index_error();
            values.push_back(to_float(fields[starts[r] + i]));
        }
    }
    for (std::size_t i = 0; i < headers.size(); ++i)
        out[names.shared(headers[i])] = float_list(count, [&](std::size_t r) { return values[i * count + r]; }, check);
    return out;
}

// ---- The sections ---------------------------------------------------------------------------

/// The results block: "[Results]" through the first "[End of Results]" after it.
std::optional<Block> results_block(Text t, Checkpoint& check) {
    return search_block(t, 0, "[Results]", "[End of Results]", nothing_more, check);
}

/// The file name for the error message: the path on the first "FILENAME<spaces>: " line, up to
/// its line end, after its last backslash.
std::optional<Text> file_name(Text t, Checkpoint& check) {
    for (std::size_t p = utf8::find(t, "FILENAME", 0, check); p != npos; p = utf8::find(t, "FILENAME", p + 1, check)) {
        check();
        const std::size_t spaces = p + 8;
        const std::size_t after = skip_space(t, spaces, check);
        if (after == spaces || !has(t, after, ": ")) continue;
        const std::size_t path = after + 2;
        const std::size_t end = t.find_first_of("\r\n", path);
        if (end == npos) return std::nullopt;  // no later line has a line end either
        Text name = t.substr(path, end - path);
        const std::size_t slash = name.rfind('\\');
        if (slash != npos) name.remove_prefix(slash + 1);
        return name;
    }
    return std::nullopt;
}

/// The co-ordinate lines: "<value><spaces>=<spaces> <X|Z><space>co-ordinate". The value is the
/// rest of its line before the spaces; a line ends at LF or CR, so files with any line end read
/// alike. Results in file order, a later axis replacing an earlier one.
void coordinates(Text t, py::dict& out, Checkpoint& check) {
    std::size_t line_start = 0, i = 0;
    while (i < t.size()) {
        check();
        const std::size_t space = space_at(t, i);
        if (!space) {
            std::size_t length = 0;
            code_point(t, i, length);
            i += length;
            continue;
        }
        const std::size_t run_end = skip_space(t, i, check);
        std::size_t k = run_end;
        bool found = false;
        if (k < t.size() && t[k] == '=') {
            const std::size_t spaces = skip_space(t, k + 1, check);
            if (spaces >= k + 3 && t[spaces - 1] == ' ' && spaces < t.size() &&
                (t[spaces] == 'X' || t[spaces] == 'Z' || t[spaces] == '|')) {
                const std::size_t one = space_at(t, spaces + 1);
                if (one && has(t, spaces + 1 + one, "co-ordinate")) {
                    py::handle axis = t[spaces] == 'X' ? "x"_py : t[spaces] == 'Z' ? "z"_py : "|"_py;
                    out[axis] = py::float_(to_float(t.substr(line_start, i - line_start)));
                    i = spaces + 1 + one + 11;
                    line_start = i;
                    found = true;
                }
            }
        }
        if (found) continue;
        // No match from anywhere in this run of white space: step over it, noting line starts.
        for (std::size_t x = i; x < run_end; ++x) {
            check();
            if (is_break(t[x])) line_start = x + 1;
        }
        i = run_end;
    }
}

/// A list of one number a line after a skipped first line, between `open` and `close` (with a
/// line end after the closing marker).
std::optional<Text> number_list(Text t, Text open, Text close, Checkpoint& check) {
    auto block = search_block(t, 0, open, close, [&](std::size_t end) { return line_end(t, end); }, check);
    if (!block) return std::nullopt;
    return t.substr(block->group.begin, block->group.end - block->group.begin);
}

py::list list_after_first_line(std::optional<Text> data, Checkpoint& check) {
    std::deque<double> values;
    Lines lines(data.value_or(Text()));
    Text line;
    if (lines.next(line, check)) {
        while (lines.next(line, check)) values.push_back(to_float(line));
    }
    return float_list(values, check);
}

/// Where `\s+=\s+<words>` at `i` ends: the words separated by single white-space characters.
std::optional<std::size_t> equals_words(Text t, std::size_t i, std::initializer_list<Text> words, Checkpoint& check) {
    std::size_t k = skip_space(t, i, check);
    if (k == i || !has(t, k, "=")) return std::nullopt;
    const std::size_t after_equals = k + 1;
    k = skip_space(t, after_equals, check);
    if (k == after_equals) return std::nullopt;
    bool first = true;
    for (Text word : words) {
        if (!first) {
            const std::size_t one = space_at(t, k);
            if (!one) return std::nullopt;
            k += one;
        }
        if (!has(t, k, word)) return std::nullopt;
        k += word.size();
        first = false;
    }
    return k;
}

/// The time-settlement table: its two counts and its rows.
struct TimeSettlement {
    Text time_steps, load_steps, data;
};

std::optional<TimeSettlement> time_settlement(Text t, Checkpoint& check) {
    constexpr Text open = "[Time-Settlement per Load]";
    for (std::size_t p = utf8::find(t, open, 0, check); p != npos; p = utf8::find(t, open, p + 1, check)) {
        check();
        std::size_t k = p + open.size();
        if (k >= t.size() || !is_break(t[k])) continue;
        k = skip_space(t, k, check);
        const std::size_t time_digits = skip_digits(t, k, check);
        if (time_digits == k) continue;
        auto after_time = equals_words(t, time_digits, {"Time", "step", "count"}, check);
        if (!after_time) continue;
        // `\s*(?:\r\n|\n|\r)\s*`: a run of white space that holds a line end.
        std::size_t run = skip_space(t, *after_time, check);
        if (Text(t.data() + *after_time, run - *after_time).find_first_of("\r\n") == npos) continue;
        const std::size_t load_digits = skip_digits(t, run, check);
        if (load_digits == run) continue;
        auto after_load = equals_words(t, load_digits, {"Load", "step", "count"}, check);
        if (!after_load) continue;
        // `\s*(?:\r\n|\n|\r)` before the rows: the longest run first, then shorter ones. Two
        // different starts decide: no closing marker begins inside the white space, so a start
        // after the first can only end an empty or blank group at the first one.
        const std::size_t tail = skip_space(t, *after_load, check);
        std::vector<std::size_t> starts;
        for (std::size_t x = tail; x-- > *after_load && (starts.empty() || starts.back() == starts.front());) {
            check();
            for (std::size_t end : line_ends(t, x)) starts.push_back(end);
        }
        if (starts.empty()) continue;
        auto group = lazy_to(t, starts, "[End of Time-Settlement per Load]", nothing_more, check);
        if (!group) return std::nullopt;
        return TimeSettlement{t.substr(k, time_digits - k), t.substr(run, load_digits - run),
                              t.substr(group->begin, group->end - group->begin)};
    }
    return std::nullopt;
}

/// Headers and rows of a table with a column indication.
struct Table {
    Text headers, data;
};

Text group_text(Text t, const Lazy& g) { return t.substr(g.begin, g.end - g.begin); }

/// "[Stresses]", "[Column Indication]", headers, "[End of Column Indication]", "[Stress Data]",
/// the depth step count, rows, "[End of Stress Data]", "[End of Stresses]".
std::optional<Table> stresses(Text t, Checkpoint& check) {
    constexpr Text open = "[Stresses]";
    for (std::size_t p = utf8::find(t, open, 0, check); p != npos; p = utf8::find(t, open, p + 1, check)) {
        check();
        auto indication = break_then(t, p + open.size(), "[Column Indication]");
        if (!indication) continue;
        // No line end after the marker: this opener fails, a later one may still match.
        const std::vector<std::size_t> starts = line_ends(t, *indication);
        if (starts.empty()) continue;
        Lazy data{};
        auto headers = lazy_to(
            t, starts, "[End of Column Indication]",
            [&](std::size_t end) {
                auto stress_data = break_then(t, end, "[Stress Data]");
                if (!stress_data || *stress_data >= t.size() || !is_break(t[*stress_data])) return Tail{Tail::no};
                const std::size_t digits = skip_space(t, *stress_data, check);
                std::size_t k = digits;
                while (k < t.size() && t[k] >= '0' && t[k] <= '9') {
                    ++k;
                    check();
                }
                if (k == digits) return Tail{Tail::no};
                std::size_t spaces = skip_space(t, k, check);
                if (spaces == k || !has(t, spaces, "=")) return Tail{Tail::no};
                const std::size_t words = skip_space(t, spaces + 1, check);
                if (words == spaces + 1 || !has(t, words, "Depth step count")) return Tail{Tail::no};
                const std::vector<std::size_t> starts = line_ends(t, words + 16);
                if (starts.empty()) return Tail{Tail::no};
                auto rows = lazy_to(
                    t, starts, "[End of Stress Data]",
                    [&](std::size_t end2) {
                        auto close = break_then(t, end2, "[End of Stresses]");
                        return close ? tail_match(*close) : Tail{Tail::no};
                    },
                    check);
                if (!rows) return Tail{Tail::never};
                data = *rows;
                return tail_match(rows->after);
            },
            check);
        // A later opener's headers start later and meet only closing markers tried here.
        if (!headers) return std::nullopt;
        return Table{group_text(t, *headers), group_text(t, data)};
    }
    return std::nullopt;
}

/// "[Time-dependent Data]", "[Column Indication]", headers, "[End of Column Indication]", the
/// time steps, "[End of Time dependent Data]".
std::optional<Table> time_dependent(Text t, Checkpoint& check) {
    constexpr Text open = "[Time-dependent Data]";
    for (std::size_t p = utf8::find(t, open, 0, check); p != npos; p = utf8::find(t, open, p + 1, check)) {
        check();
        auto indication = break_then(t, p + open.size(), "[Column Indication]");
        if (!indication) continue;
        const std::vector<std::size_t> starts = line_ends(t, *indication);
        if (starts.empty()) continue;
        // An empty header block means no headers, whatever the line ends (with CR LF the pattern
        // reads it so only when no later block end fits; with LF or CR never).
        if (auto closed = has(t, starts.front(), "[End of Column Indication]")
                              ? std::optional(starts.front() + Text("[End of Column Indication]").size())
                              : std::nullopt) {
            if (auto steps = lazy_to(t, line_ends(t, *closed), "[End of Time dependent Data]", nothing_more, check))
                return Table{Text(), group_text(t, *steps)};
        }
        Lazy data{};
        auto headers = lazy_to(
            t, starts, "[End of Column Indication]",
            [&](std::size_t end) {
                auto steps = lazy_to(t, line_ends(t, end), "[End of Time dependent Data]", nothing_more, check);
                if (!steps) return line_ends(t, end).empty() ? Tail{Tail::no} : Tail{Tail::never};
                data = *steps;
                return tail_match(steps->after);
            },
            check);
        // A later opener's headers start later and meet only closing markers tried here.
        if (!headers) return std::nullopt;
        return Table{group_text(t, *headers), group_text(t, data)};
    }
    return std::nullopt;
}

/// One time step of the time-dependent data: its time and rows.
struct TimeStep {
    Text time, data;
    std::size_t after;
};

std::optional<TimeStep> time_step(Text t, std::size_t from, Checkpoint& check) {
    constexpr Text open = "[Vertical Data at Time]";
    for (std::size_t p = utf8::find(t, open, from, check); p != npos; p = utf8::find(t, open, p + 1, check)) {
        check();
        std::size_t k = p + open.size();
        if (k >= t.size() || !is_break(t[k])) continue;
        k = skip_space(t, k, check);
        const std::size_t whole = skip_digits(t, k, check);
        if (whole == k || !has(t, whole, ".")) continue;
        const std::size_t fraction = skip_digits(t, whole + 1, check);
        if (fraction == whole + 1) continue;
        auto words = equals_words(t, fraction, {"Time", "in", "days"}, check);
        if (!words) continue;
        const std::vector<std::size_t> starts = line_ends(t, *words);
        if (starts.empty()) continue;
        auto rows = lazy_to(t, starts, "[End of Vertical Data at Time]", nothing_more, check);
        if (!rows) return std::nullopt;
        return TimeStep{t.substr(k, fraction - k), group_text(t, *rows), rows->after};
    }
    return std::nullopt;
}

/// The residual settlement table: its headers and rows.
std::optional<Table> residual_table(Text t, Checkpoint& check) {
    constexpr Text open = "[RESIDUAL SETTLEMENTS]";
    for (std::size_t p = utf8::find(t, open, 0, check); p != npos; p = utf8::find(t, open, p + 1, check)) {
        check();
        auto indication = break_then(t, p + open.size(), "[Column Indication]");
        if (!indication) continue;
        const std::vector<std::size_t> starts = line_ends(t, *indication);
        if (starts.empty()) continue;
        Lazy data{};
        auto headers = lazy_to(
            t, starts, "[End of Column Indication]",
            [&](std::size_t end) {
                auto count = break_then(t, end, "[DATA COUNT]");
                if (!count) return Tail{Tail::no};
                auto counts = lazy_to(
                    t, line_ends(t, *count), "[END OF DATA COUNT]",
                    [&](std::size_t end2) {
                        auto settlements = break_then(t, end2, "[RESIDUAL SETTLEMENT DATA]");
                        if (!settlements) return Tail{Tail::no};
                        auto rows = lazy_to(t, line_ends(t, *settlements), "[END OF RESIDUAL SETTLEMENT DATA]",
                                            nothing_more, check);
                        if (!rows) return line_ends(t, *settlements).empty() ? Tail{Tail::no} : Tail{Tail::never};
                        data = *rows;
                        return tail_match(rows->after);
                    },
                    check);
                if (!counts) return line_ends(t, *count).empty() ? Tail{Tail::no} : Tail{Tail::never};
                return tail_match(counts->after);
            },
            check);
        // A later opener's headers start later and meet only closing markers tried here.
        if (!headers) return std::nullopt;
        return Table{group_text(t, *headers), group_text(t, data)};
    }
    return std::nullopt;
}

/// The UTF-8 bytes of a str argument. Any other value fails as the search of `cls.<pattern>`
/// that reads it first fails on it, with the interpreter's own TypeError.
utf8::Source text_of(py::handle value, py::handle cls, py::handle pattern) {
    if (PyUnicode_Check(value.ptr())) return utf8::Source(value);
    rt::getattr(cls, pattern).attr("search"_py)(value);
    rt::raise(PyExc_TypeError, rt::cat("expected string or bytes-like object, got '",
                                       py::type::handle_of(value).attr("__name__"_py), "'"));
}

/// One vertical block as `vertical_results` gives it.
py::dict parse_vertical(Text t, Names& names, Checkpoint& check) {
    py::dict coords;
    coordinates(t, coords, check);
    const auto depths = number_list(t, "[Depths]", "[End of Depths]", check);
    const auto leakages = number_list(t, "[Leakages]", "[End of Leakages]", check);
    const auto drained = number_list(t, "[Drained Layers]", "[End of Drained Layers]", check);

    py::dict stress_columns;
    if (auto table = stresses(t, check))
        stress_columns = columns_by_header(split_lines(table->headers, check), table->data, names, check);

    py::dict settlement;
    if (auto table = time_settlement(t, check)) {
        // Every field of every row is read, row after row; the columns are those of the shortest row.
        std::deque<double> values;
        std::deque<std::size_t> starts;  // where each row's values begin
        std::size_t columns = npos;
        std::vector<Text> fields;
        Lines lines(table->data);
        for (Text line; lines.next(line, check);) {
            starts.push_back(values.size());
            split_fields(line, fields, check);
            for (Text field : fields) {
                check();
                values.push_back(to_float(field));
            }
            columns = std::min(columns, fields.size());
        }
        if (starts.empty() || columns == 0) index_error();
        settlement["load_step_count"_py] = to_int(table->load_steps);
        settlement["time_step_count"_py] = to_int(table->time_steps);
        for (std::size_t c = 0; c < columns; ++c) {
            py::list column = float_list(starts.size(), [&](std::size_t r) { return values[starts[r] + c]; }, check);
            if (c == 0) settlement["time"_py] = column;
            else settlement[py::str("load_" + std::to_string(c))] = column;
        }
    }

    py::dict vertical_data;
    std::deque<Text> headers;
    Text steps;
    if (auto table = time_dependent(t, check)) {
        headers = split_lines(table->headers, check);
        steps = table->data;
    }
    for (auto step = time_step(steps, 0, check); step; step = time_step(steps, step->after, check)) {
        py::float_ time(to_float(step->time));
        vertical_data[time] = columns_by_header(headers, step->data, names, check);
    }

    return rt::record({
        {"coordinates"_py, coords},
        {"depths"_py, list_after_first_line(depths, check)},
        {"leakages"_py, list_after_first_line(leakages, check)},
        {"drained_layers"_py, list_after_first_line(drained, check)},
        {"stresses"_py, stress_columns},
        {"time_settlement_per_load"_py, settlement},
        {"vertical_data"_py, vertical_data},
    });
}

}  // namespace

/// __init__(self, sld_file): keeps the results block of the file's text.
py::object init(const Args& a) {
    auto [self, sld_file] = a.unpack<2>();
    py::object text = sld_file.attr("getvalue"_py)();
    self.attr("_results"_py) = rt::call_method(a.self(), "_parse_results"_py)(text);
    return {};
}

py::object vertical_results(const Args& a) {
    return rt::call_method(a.self(), "_parse_verticals"_py)(a.attr("_results"_py));
}

py::object residual_times(const Args& a) {
    return rt::call_method(a.self(), "_parse_residual_settlements"_py)(a.attr("_results"_py));
}

/// _parse_results(cls, sld_file): the results block, markers included, or ParsingError naming
/// the file.
py::object parse_results(const Args& a) {
    auto [cls, sld_file] = a.unpack<2>();
    const utf8::Source source = text_of(sld_file, cls, "_RESULTS_PATTERN"_py);
    const Text t = source.text();
    const auto block = rt::without_gil_checking(t.size(), [&](Checkpoint& check) { return results_block(t, check); });
    if (block) return utf8::decode(t.substr(block->begin, block->after - block->begin));
    const auto name = rt::without_gil_checking(t.size(), [&](Checkpoint& check) { return file_name(t, check); });
    py::object shown = name ? py::object(utf8::decode(*name)) : py::reinterpret_borrow<py::object>("sld-file"_py);
    rt::raise(a.global("ParsingError"_py), rt::cat(shown, " contains no [Results]"));
}

/// _parse_verticals(cls, results): each vertical block, numbered from 1, read by _parse_vertical.
py::object parse_verticals(const Args& a) {
    auto [cls, results] = a.unpack<2>();
    const utf8::Source source = text_of(results, cls, "_VERTICAL_PATTERN"_py);
    const Text t = source.text();
    py::dict out;
    long number = 0;
    std::size_t from = 0;
    // The blocks are found one at a time: each is read in Python before the next is searched.
    auto next_block = [&] {
        return rt::without_gil_checking(t.size() - from, [&](Checkpoint& check) {
            return search_block(t, from, "[Vertical]", "[End of Vertical]", nothing_more, check);
        });
    };
    while (auto block = next_block()) {
        rt::check_signals();
        // Looked up for every block, as the Python loop does: code run at a check may rebind it.
        py::object vertical = utf8::decode(t.substr(block->begin, block->after - block->begin));
        out[py::int_(++number)] = rt::call_method(cls, "_parse_vertical"_py)(vertical);
        from = block->after;
    }
    return out;
}

py::object parse_vertical(const Args& a) {
    auto [cls, vertical] = a.unpack<2>();
    Names names;
    const utf8::Source source = text_of(vertical, cls, "_COORDINATE_PATTERN"_py);
    const Text t = source.text();
    // Numbers and dictionaries are made as the text is read: the GIL stays held.
    return rt::without_gil_checking(0, [&](Checkpoint& check) { return parse_vertical(t, names, check); });
}

namespace {

/// The residual settlement columns of `t` (see below).
py::dict residual_settlements(Text t, Checkpoint& check) {
    py::dict out;
    const auto table = residual_table(t, check);
    if (!table) return out;
    const std::deque<Text> headers = split_lines(table->headers, check);
    const std::size_t kept = headers.empty() ? 0 : headers.size() - 1;
    // Each kept header's column; a repeated header text shares the column of its first place.
    std::vector<std::size_t> slot(kept);
    std::vector<Text> slot_names;
    std::unordered_map<Text, std::size_t> slot_of;
    for (std::size_t n = 0; n < kept; ++n) {
        check();
        const Text name = headers[n + 1];
        slot[n] = slot_of.try_emplace(name, slot_names.size()).first->second;
        if (slot[n] == slot_names.size()) slot_names.push_back(name);
    }
    py::dict index_of;  // vertical number -> position in `columns`, in order of first occurrence
    std::vector<py::object> numbers;
    std::vector<std::vector<std::vector<double>>> columns;
    std::vector<Text> fields;
    Lines rows(table->data);
    for (Text row; rows.next(row, check);) {
        split_fields(row, fields, check);
        if (fields.empty()) index_error();
        py::object number = to_int(fields[0]);
        PyObject* found = PyDict_GetItemWithError(index_of.ptr(), number.ptr());
        if (!found && PyErr_Occurred()) throw py::error_already_set();
        std::size_t at = numbers.size();
        if (found) {
            at = static_cast<std::size_t>(PyLong_AsSsize_t(found));
        } else {
            index_of[number] = py::int_(at);
            numbers.push_back(number);
            columns.emplace_back(slot_names.size());
        }
        for (std::size_t n = 1; n <= kept; ++n) {
            check();
            if (n >= fields.size()) index_error();
            columns[at][slot[n - 1]].push_back(to_float(fields[n]));
        }
    }
    Names names;
    for (std::size_t at = 0; at < numbers.size(); ++at) {
        check();
        py::dict by_header;
        for (std::size_t c = 0; c < slot_names.size(); ++c)
            by_header[names.shared(slot_names[c])] = float_list(columns[at][c], check);
        out[numbers[at]] = by_header;
    }
    return out;
}

}  // namespace

/// _parse_residual_settlements(cls, results): the columns after the first, per vertical number,
/// gathered in C++ and made into dictionaries at the end.
py::object parse_residual_settlements(const Args& a) {
    auto [cls, results] = a.unpack<2>();
    const utf8::Source source = text_of(results, cls, "_RESIDUAL_SETTLEMENTS_PATTERN"_py);
    const Text t = source.text();
    // Numbers and dictionaries are made as the text is read: the GIL stays held.
    return rt::without_gil_checking(0, [&](Checkpoint& check) { return residual_settlements(t, check); });
}

}  // namespace output_file_parser

void declare_output_file_parser(rt::Module& m) {
    using namespace output_file_parser;
    constexpr auto class_method = rt::Opts{.decorators = rt::Decorator::class_method};
    py::object compile = m.get("re").attr("compile");
    py::object dotall = m.get("re").attr("DOTALL");
    auto pattern = [&](const char* text, bool dot_all) {
        return dot_all ? rt::call(compile)(py::str(text), rt::kw<"flags">(dotall)) : compile(py::str(text));
    };

    auto c = m.class_("OutputFileParser",
                      "\n    Extracts results from a Sagmere output file (.sld)."
                      "\n"
                      "\n    Usage:"
                      "\n"
                      "\n    .. code-block:: python"
                      "\n"
                      "\n        sld_file = analysis.get_sld_file()"
                      "\n        parser = OutputFileParser(sld_file)"
                      "\n        vertical_results = parser.vertical_results"
                      "\n        residual_times = parser.residual_times"
                      "\n    ");
    c.attr("_FILE_NAME_PATTERN", pattern(R"(FILENAME\s+: (?P<path>.*)(?:\r\n|\n|\r))", false));
    c.attr("_RESULTS_PATTERN",
           pattern(R"(\[Results\](?:\r\n|\n|\r)(?P<results>.*?)(?:\r\n|\n|\r)\[End of Results\])", true));
    c.attr("_VERTICAL_PATTERN",
           pattern(R"(\[Vertical\](?:\r\n|\n|\r)(?P<results>.*?)(?:\r\n|\n|\r)\[End of Vertical\])", true));
    c.attr("_COORDINATE_PATTERN", pattern(R"((?P<coordinate>.*?)\s+=\s+ (?P<axes>[X|Z])\sco-ordinate)", false));
    c.attr("_TIME_SETTLEMENT_PER_LOAD_PATTERN",
           pattern(R"(\[Time-Settlement per Load\](?:\r\n|\n|\r)\s*(?P<time_step_count>\d+)\s+=\s+Time\sstep\scount\s*)"
                   R"((?:\r\n|\n|\r)\s*(?P<load_step_count>\d+)\s+=\s+Load\sstep\scount\s*(?:\r\n|\n|\r)(?P<data>.*?))"
                   R"((?:\r\n|\n|\r)\[End of Time-Settlement per Load\])",
                   true));
    c.attr("_DEPTHS_PATTERN",
           pattern(R"(\[Depths\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[End of Depths\](?:\r\n|\n|\r))", true));
    c.attr("_LEAKAGES_PATTERN",
           pattern(R"(\[Leakages\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[End of Leakages\](?:\r\n|\n|\r))", true));
    c.attr(
        "_DRAINED_LAYERS_PATTERN",
        pattern(R"(\[Drained Layers\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[End of Drained Layers\](?:\r\n|\n|\r))",
                true));
    c.attr(
        "_STRESSES_PATTERN",
        pattern(
            R"(\[Stresses\](?:\r\n|\n|\r)\[Column Indication\](?:\r\n|\n|\r)(?P<headers>.*?)(?:\r\n|\n|\r))"
            R"(\[End of Column Indication\](?:\r\n|\n|\r)\[Stress Data\](?:\r\n|\n|\r)\s*[0-9]+\s+=\s+Depth step count)"
            R"((?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[End of Stress Data\](?:\r\n|\n|\r)\[End of Stresses\])",
            true));
    c.attr("_TIME_DEPENDENT_DATA_PATTERN",
           pattern(R"(\[Time-dependent Data\](?:\r\n|\n|\r)\[Column Indication\](?:\r\n|\n|\r)(?P<headers>.*?))"
                   R"((?:\r\n|\n|\r)\[End of Column Indication\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r))"
                   R"(\[End of Time dependent Data\])",
                   true));
    c.attr("_VERTICAL_DATA_AT_TIME",
           pattern(R"(\[Vertical Data at Time\](?:\r\n|\n|\r)\s*(?P<time>\d+\.\d+)\s+=\s+Time\sin\sdays(?:\r\n|\n|\r))"
                   R"((?P<data>.*?)(?:\r\n|\n|\r)\[End of Vertical Data at Time\])",
                   true));
    c.attr(
        "_RESIDUAL_SETTLEMENTS_PATTERN",
        pattern(
            R"(\[RESIDUAL SETTLEMENTS\](?:\r\n|\n|\r)\[Column Indication\](?:\r\n|\n|\r)(?P<headers>.*?))"
            R"((?:\r\n|\n|\r)\[End of Column Indication\](?:\r\n|\n|\r)\[DATA COUNT\](?:\r\n|\n|\r).*?(?:\r\n|\n|\r))"
            R"(\[END OF DATA COUNT\](?:\r\n|\n|\r)\[RESIDUAL SETTLEMENT DATA\](?:\r\n|\n|\r)(?P<data>.*?))"
            R"((?:\r\n|\n|\r)\[END OF RESIDUAL SETTLEMENT DATA\])",
            true));

    c.def("__init__", "self, sld_file: StringIO", init,
          "\n        :param sld_file: the Sagmere output file (.sld), as returned by"
          "\n                         SagmereAnalysis.get_sld_file."
          "\n        ");
    c.property("raw_results", rt::stored<"_results">, nullptr,
               {.doc = "\n        Raw result data. For convenience, specific data can also be extracted using available"
                       "\n        methods.\n        ",
                .returns = "str"});
    c.property("vertical_results", vertical_results, nullptr,
               {.doc = "\n        Returns results for all verticals."
                       "\n"
                       "\n        .. code-block:: python"
                       "\n"
                       "\n            {"
                       "\n                1: {  # vertical number"
                       "\n                    \"coordinates\": {\"x\": float, \"z\": float},"
                       "\n                    \"time_settlement_per_load\": {"
                       "\n                        \"time_step_count\": int,"
                       "\n                        \"load_step_count\": int,"
                       "\n                        \"time\": List[float],  # [days]"
                       "\n                        \"load_1\": List[float],  # [kPa]"
                       "\n                        \"load_2\": List[float],  # as many loads as the model has"
                       "\n                    },"
                       "\n                    \"depths\": List[float],"
                       "\n                    \"leakages\": List[float],  # empty for some models"
                       "\n                    \"drained_layers\": List[float],  # empty for some models"
                       "\n                    \"stresses\": {  # columns depend on the model; empty for some models"
                       "\n                        \"initial_total_stress\": List[float],"
                       "\n                        ..."
                       "\n                    },"
                       "\n                    \"vertical_data\": {"
                       "\n                        time: {  # float [days]; columns depend on the model"
                       "\n                            \"settlement\": List[float],"
                       "\n                            ..."
                       "\n                        },"
                       "\n                    },"
                       "\n                },"
                       "\n            }"
                       "\n        ",
                .returns = "Dict[int, Dict[str, Any]]"});
    c.property("residual_times", residual_times, nullptr,
               {.doc = "\n        Returns the residual times."
                       "\n"
                       "\n        .. code-block:: python"
                       "\n"
                       "\n            {"
                       "\n                1: {  # vertical number"
                       "\n                    \"Time\": List[float],"
                       "\n                    \"Settlement\": List[float],"
                       "\n                    ..."
                       "\n                },"
                       "\n            }"
                       "\n        ",
                .returns = "Dict[int, Dict[str, List[float]]]"});
    c.def("_parse_results", "cls, sld_file: str -> str", parse_results, class_method);
    c.def("_parse_verticals", "cls, results: str -> Dict[int, Dict[str, Any]]", parse_verticals, class_method);
    c.def("_parse_vertical", "cls, vertical: str -> Dict[str, Any]", output_file_parser::parse_vertical, class_method);
    c.def("_parse_residual_settlements", "cls, results: str -> Dict[int, Dict[str, List[float]]]",
          parse_residual_settlements, class_method);
    c.create();
}

}  // namespace korvel::external::sagmere
