// cpp/external/pelmar/output_parser.cpp — `OutputFileParser`, the reader of the pile-foundation
// program's output file (.fod), with `_to_numeric`, the version-19 mixin `_ParserV19` and the six
// version parsers. The classes keep their patterns as compiled regular expressions; the reading
// runs over the UTF-8 bytes of the text with scanners that find what those patterns find, and
// makes Python objects only for the results.
#include "output_scan.h"

#include <utf8/find.h>
#include <utf8/pieces.h>
#include <utf8/source.h>
#include "pelmar.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::external::pelmar {

namespace output_file_parser {

using rt::Checkpoint;
using scan::npos;
using scan::Text;

using scan::code_point;
using scan::digit_at;
using scan::space_at;

bool is_break(char c) { return c == '\r' || c == '\n'; }

bool has(Text t, std::size_t i, Text literal) { return i <= t.size() && t.substr(i).starts_with(literal); }

/// End of `(?:\r\n|\n|\r)<literal>` at `i`, if it matches (a literal never starts with LF).
std::optional<std::size_t> break_then(Text t, std::size_t i, Text literal) {
    if (i >= t.size() || !is_break(t[i])) return std::nullopt;
    const std::size_t end = (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ? i + 2 : i + 1;
    if (has(t, end, literal)) return end + literal.size();
    return std::nullopt;
}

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

struct Span {
    std::size_t begin, end;  ///< the group
    std::size_t after;       ///< end of the whole match
};

/// `(?P<g>.*)(?:\r\n|\n|\r)<closing>` at a start, without the dot-all flag: the longest group
/// (no LF inside) after which a line end and `closing` follow. That end depends only on the LF
/// that ends the line, so it is found once per line: sections that keep opening on one long line
/// are read in one pass, not each to the line's end. Starts must not decrease.
class RestOfLine {
public:
    RestOfLine(Text t, Text closing) : t_(t), closing_(closing) {}

    std::optional<Span> operator()(std::size_t start, Checkpoint& check) {
        if (start < from_ || start > line_end_) {
            line_end_ = std::min(utf8::find(t_, "\n", start, check), t_.size());
            end_ = npos;
            for (std::size_t e = line_end_ + 1; e-- > start;) {
                check();
                if (e >= t_.size()) continue;
                if (auto after = break_then(t_, e, closing_)) {
                    end_ = e;
                    after_ = *after;
                    break;
                }
                // A CR LF end also ends at the CR alone when the closing text follows the CR.
                if (t_[e] == '\r' && has(t_, e + 1, closing_)) {
                    end_ = e;
                    after_ = e + 1 + closing_.size();
                    break;
                }
            }
        }
        from_ = start;
        if (end_ == npos || end_ < start) return std::nullopt;
        return Span{start, end_, after_};
    }

private:
    Text t_, closing_;
    std::size_t from_ = npos, line_end_ = 0;  ///< the last start, and the end of its line
    std::size_t end_ = npos, after_ = 0;      ///< the group's end in that line (npos: none), and the match's
};

/// `(?P<g>.*?)(?:\r\n|\n|\r)<marker><tail>` under the dot-all flag, the group starting at one of
/// `starts` (tried in order, as the regex backtracks into the line end in front of the group).
/// `tail(end)` gives the end of what follows the marker, if it matches.
template <class TailFn>
std::optional<Span> lazy_to(Text t, const std::vector<std::size_t>& starts, Text marker, TailFn&& tail,
                            Checkpoint& check) {
    for (std::size_t start : starts) {
        for (std::size_t b = utf8::find(t, marker, start + 1, check); b != npos;
             b = utf8::find(t, marker, b + 1, check)) {
            check();
            if (!is_break(t[b - 1])) continue;
            const std::size_t end = (b >= start + 2 && t[b - 2] == '\r' && t[b - 1] == '\n') ? b - 2 : b - 1;
            if (auto after = tail(b + marker.size())) return Span{start, end, *after};
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> no_tail(std::size_t end) { return end; }

/// The first `\[<header>\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF <name>\]` block under
/// the dot-all flag at or behind `from`: a later header's candidate markers are a subset of the
/// first one's, so the first header with a line end behind it decides. `at` receives where the
/// block starts.
std::optional<Span> section(Text t, Text header, Text closing, Checkpoint& check, std::size_t from = 0,
                            std::size_t* at = nullptr) {
    for (std::size_t p = utf8::find(t, header, from, check); p != npos; p = utf8::find(t, header, p + 1, check)) {
        check();
        const auto starts = line_ends(t, p + header.size());
        if (starts.empty()) continue;
        if (at) *at = p;
        return lazy_to(t, starts, closing, no_tail, check);
    }
    return std::nullopt;
}

/// The text without any of those blocks, as `pattern.sub("", t)` gives it, into `out`; false,
/// with `out` untouched, when the text has no such block.
bool without_sections(Text t, Text header, Text closing, std::string& out, Checkpoint& check) {
    std::size_t from = 0, at = 0;
    bool cut = false;
    while (auto block = section(t, header, closing, check, from, &at)) {
        scan::append(out, t.substr(from, at - from), check);
        from = block->after;
        cut = true;
    }
    if (cut) scan::append(out, t.substr(from), check);
    return cut;
}

// ---- The file's sections --------------------------------------------------------------------

/// The version text of the version section.
std::optional<Span> version_section(Text t, Checkpoint& check) {
    constexpr Text header = "[VERSION EXTERNALS]", name = "VIZAririrozudOdez", dll = "dll=";
    RestOfLine version(t, "[END OF VERSION EXTERNALS]");
    for (std::size_t p = utf8::find(t, header, 0, check); p != npos; p = utf8::find(t, header, p + 1, check)) {
        check();
        for (std::size_t start : line_ends(t, p + header.size())) {
            if (!has(t, start, name)) continue;
            const std::size_t any = start + name.size();
            if (any >= t.size() || t[any] == '\n') continue;
            std::size_t length = 0;
            code_point(t, any, length);
            if (!has(t, any + length, dll)) continue;
            if (auto found = version(any + length + dll.size(), check)) return found;
        }
    }
    return std::nullopt;
}

struct Model {
    Span digit, name;
};

std::optional<Model> model_section(Text t, Checkpoint& check) {
    constexpr Text header = "[MODEL]", model = " : Model = ";
    RestOfLine model_name(t, "[END OF MODEL]");
    for (std::size_t p = utf8::find(t, header, 0, check); p != npos; p = utf8::find(t, header, p + 1, check)) {
        check();
        for (std::size_t start : line_ends(t, p + header.size())) {
            const std::size_t digit = digit_at(t, start);
            if (!digit || !has(t, start + digit, model)) continue;
            if (auto name = model_name(start + digit + model.size(), check)) {
                return Model{{start, start + digit, start + digit}, *name};
            }
        }
    }
    return std::nullopt;
}

/// `(?:\r\n|\n|\r)\s+(\d)<label>( = )?` at `i`: the digit and the end, if it matches. The white
/// space is greedy and must end at the digit, so the line end and at least one more white-space
/// character lead the run.
std::optional<Span> type_line(Text t, std::size_t i, Text label, Checkpoint& check) {
    if (i >= t.size() || !is_break(t[i])) return std::nullopt;
    std::size_t k = i;
    while (std::size_t n = space_at(t, k)) {
        k += n;
        check();
    }
    if (k < i + 2) return std::nullopt;
    const std::size_t digit = digit_at(t, k);
    if (!digit || !has(t, k + digit, label)) return std::nullopt;
    std::size_t end = k + digit + label.size();
    if (has(t, end, " = ")) end += 3;
    return Span{k, k + digit, end};
}

/// The main calculation-type digit of the calculation-type section.
std::optional<Span> calculation_type_section(Text t, Checkpoint& check) {
    constexpr Text header = "[CALCULATIONTYPE]";
    for (std::size_t p = utf8::find(t, header, 0, check); p != npos; p = utf8::find(t, header, p + 1, check)) {
        check();
        const auto main = type_line(t, p + header.size(), " : Main calculationtype", check);
        if (!main) continue;
        const auto sub = type_line(t, main->after, " : Sub calculationtype", check);
        if (sub && break_then(t, sub->after, "[END OF CALCULATIONTYPE]")) return main;
    }
    return std::nullopt;
}

/// The dump body: after "[END OF INPUT DATA]" and the "[DUMPFILE]" or "[DUMPFILE OUTPUT]" line,
/// up to the line end in front of the first closing line of either form.
std::optional<Span> dump_section(Text t, Checkpoint& check) {
    constexpr Text input_end = "[END OF INPUT DATA]", dump = "[DUMPFILE";
    for (std::size_t p = utf8::find(t, input_end, 0, check); p != npos; p = utf8::find(t, input_end, p + 1, check)) {
        check();
        const auto opened = break_then(t, p + input_end.size(), dump);
        if (!opened) continue;
        std::size_t k = *opened;
        if (has(t, k, " OUTPUT]")) k += 8;
        else if (has(t, k, "]")) k += 1;
        else continue;
        const auto starts = line_ends(t, k);
        if (starts.empty()) continue;
        return lazy_to(
            t, starts, "[END OF DUMPFILE",
            [&](std::size_t end) -> std::optional<std::size_t> {
                if (has(t, end, "]")) return end + 1;
                if (has(t, end, " OUTPUT]")) return end + 8;
                return std::nullopt;
            },
            check);
    }
    return std::nullopt;
}

// ---- Python values --------------------------------------------------------------------------

/// The UTF-8 bytes of a value that must be a str; any other value goes to `pattern.search`,
/// which raises the interpreter's own TypeError.
utf8::Source searched_text(py::handle value, py::handle pattern) {
    if (PyUnicode_Check(value.ptr())) return utf8::Source(value);
    pattern.attr("search"_py)(value);
    rt::raise(PyExc_TypeError, rt::cat("expected string or bytes-like object, got '",
                                       py::type::handle_of(value).attr("__name__"_py), "'"));
}

[[noreturn]] void parsing_error(const Args& a, py::handle message) { rt::raise(a.global("ParsingError"_py), message); }

/// `str.splitlines()` of a group, as a list of str.
py::list lines_of(Text t) {
    return py::reinterpret_steal<py::list>([&] {
        PyObject* lines = PyUnicode_Splitlines(utf8::decode(t).ptr(), 0);
        if (!lines) throw py::error_already_set();
        return lines;
    }());
}

/// The interpreter's float() of a text.
py::object to_float(py::handle text) {
    PyObject* value = PyFloat_FromString(text.ptr());
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

py::object new_instance(py::handle cls) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__new__"_py)(cls);
}

// ---- OutputFileParser -----------------------------------------------------------------------

/// __new__: a concrete class gets a bare instance; OutputFileParser itself reads the version,
/// model and calculation type and picks the version parser.
py::object new_(const Args& a) {
    auto [cls, fod_file] = a.unpack<2>();
    py::object base = a.global("OutputFileParser"_py);
    if (!cls.is(base)) return new_instance(cls);
    py::object content = fod_file.attr("getvalue"_py)();
    const utf8::Source source = searched_text(content, rt::getattr(cls, "_VERSION_PATTERN"_py));
    const Text t = source.text();
    const auto version =
        rt::without_gil_checking(t.size(), [&](Checkpoint& check) { return version_section(t, check); });
    if (!version) parsing_error(a, "Could not extract version number ([VERSION EXTERNALS]) from the output file."_py);
    const auto model = rt::without_gil_checking(t.size(), [&](Checkpoint& check) { return model_section(t, check); });
    if (!model) parsing_error(a, "Could not extract model-type ([MODEL]) from the output file."_py);
    const auto calculation =
        rt::without_gil_checking(t.size(), [&](Checkpoint& check) { return calculation_type_section(t, check); });
    if (!calculation) {
        parsing_error(a, "Could not extract calculation-type ([CALCULATIONTYPE]) from the output file."_py);
    }
    Text major = t.substr(version->begin, version->end - version->begin);
    major = major.substr(0, major.find('.'));
    const Text model_type = t.substr(model->digit.begin, model->digit.end - model->digit.begin);
    const bool verification = t.substr(calculation->begin, calculation->end - calculation->begin) == "1";
    const char* chosen = nullptr;
    if (major == "17" || major == "19") {
        const bool v17 = major == "17";
        if (verification) chosen = v17 ? "_VerificationParserV17" : "_VerificationParserV19";
        else if (model_type == "0") chosen = v17 ? "_PreliminaryBearingParserV17" : "_PreliminaryBearingParserV19";
        else if (model_type == "1") chosen = v17 ? "_PreliminaryTensionParserV17" : "_PreliminaryTensionParserV19";
    }
    if (!chosen) {
        py::object message = rt::cat("Parser for model type '", utf8::decode(model_type), ": ",
                                     utf8::decode(t.substr(model->name.begin, model->name.end - model->name.begin)),
                                     "' is not (yet) implemented for version ", utf8::decode(major), ".");
        py::object error = a.global("ParsingError"_py)(message);
        rt::raise_from(error, py::none());
    }
    return new_instance(a.global(py::str(chosen)));
}

/// __init__: the dump body as `_raw_results`.
py::object init(const Args& a) {
    auto [self, fod_file] = a.unpack<2>();
    py::object content = fod_file.attr("getvalue"_py)();
    const utf8::Source source = searched_text(content, a.attr("_OUTPUT_PATTERN"_py));
    const Text t = source.text();
    const auto dump = rt::without_gil_checking(t.size(), [&](Checkpoint& check) { return dump_section(t, check); });
    if (!dump) parsing_error(a, "Could not extract output ([DUMPFILE OUTPUT]) from the output file."_py);
    rt::setattr(self, "_raw_results"_py, utf8::Pieces(content)(t.substr(dump->begin, dump->end - dump->begin)));
    return {};
}

py::object nothing(const Args&) { return {}; }

py::object empty_dict(const Args&) { return py::dict(); }

/// The refusing constructors and methods: ParsingError(<Message>).
template <rt::Literal Message>
py::object refuse(const Args& a) {
    parsing_error(a, rt::interned<Message>());
}

/// _to_numeric(x): pandas' to_numeric(x), or x itself when that raises.
py::object to_numeric(const Args& a) {
    auto [x] = a.unpack<1>();
    try {
        return a.global("pd"_py).attr("to_numeric"_py)(x);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::reinterpret_borrow<py::object>(x);
    }
}

/// The data of the instance class's `_CALCULATION_PARAMETERS_PATTERN` block in the dump (the
/// block's header and closing text are fixed per class, `Header` given here), as lines.
py::list parameter_lines(const Args& a, Text header, Text closing, py::handle missing) {
    const utf8::Source source = searched_text(a.attr("_raw_results"_py), a.attr("_CALCULATION_PARAMETERS_PATTERN"_py));
    const Text t = source.text();
    const auto block =
        rt::without_gil_checking(t.size(), [&](Checkpoint& check) { return section(t, header, closing, check); });
    if (!block) parsing_error(a, missing);
    return lines_of(t.substr(block->begin, block->end - block->begin));
}

/// Version 17, bearing piles: ξ3, ξ4, γb, γs and the ξ3 flag, one line each.
py::object bearing_parameters_v17(const Args& a) {
    py::list lines = parameter_lines(
        a, "[CALCULATION PARAMETERS BEARING PILES EC 7 ]", "[END OF CALCULATION PARAMETERS BEARING PILES EC 7]",
        "Could not extract calculation parameters ([CALCULATION PARAMETERS BEARING PILES EC 7 ]) from the output file."_py);
    auto [ksi3, ksi4, gamma_b, gamma_s, is_ksi3] = rt::unpack<5>(lines);
    py::object values[] = {to_float(ksi3), to_float(ksi4), to_float(gamma_b), to_float(gamma_s)};
    return rt::record({{"Ksi3Used"_py, values[0]},
                       {"Ksi4Used"_py, values[1]},
                       {"GammaBUsed"_py, values[2]},
                       {"GammaSUsed"_py, values[3]},
                       {"IsKsi3Used"_py, py::bool_(rt::eq(is_ksi3, "1"_py))}});
}

/// Version 17 and 19, tension piles: "<number> : <name>" lines.
py::object tension_parameters(const Args& a) {
    py::list lines = parameter_lines(
        a, "[CALCULATION PARAMETERS TENSION PILES]", "[END OF CALCULATION PARAMETERS TENSION PILES]",
        "Could not extract calculation parameters ([CALCULATION PARAMETERS TENSION PILES]) from the output file."_py);
    py::dict out;
    for (py::handle line : lines) {
        auto [value, key] = rt::unpack<2>(line.attr("split"_py)(" : "_py));
        out[key] = to_float(value);
    }
    return out;
}

/// Version 19, verification: five "<key> = <value>" lines, all split before any is converted.
py::object verification_parameters_v19(const Args& a) {
    py::list lines = parameter_lines(
        a, "[CALCULATION PARAMETERS BEARING PILES EC 7]", "[END OF CALCULATION PARAMETERS BEARING PILES EC 7]",
        "Could not extract calculation parameters ([CALCULATION PARAMETERS BEARING PILES EC 7]) from the output file."_py);
    auto rows = rt::unpack<5>(lines);
    std::vector<std::array<py::object, 2>> pairs;
    std::apply([&](auto&... row) { (pairs.push_back(rt::unpack<2>(row.attr("split"_py)(" = "_py))), ...); }, rows);
    py::dict out;
    for (std::size_t i = 0; i < 4; ++i) out[pairs[i][0]] = to_float(pairs[i][1]);
    out[pairs[4][0]] = py::bool_(rt::eq(pairs[4][1], "1"_py));
    return out;
}

// ---- Version-19 tables ----------------------------------------------------------------------

/// int() of a str, as the interpreter reads it (white space around the digits allowed).
py::object to_int(py::handle text) {
    PyObject* value = PyLong_FromUnicodeObject(text.ptr(), 10);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

/// `_to_numeric` as declared, held for the life of the process: a column is converted in pieces
/// only while the module still uses it, whose result tells a piece that did not convert.
PyObject* declared_to_numeric = nullptr;

/// Rows per piece of a long column's conversion: pandas converts a column in one call that no other
/// thread gets into (about 0.4 us a cell), so a long one is converted a piece at a time, with a
/// check site between pieces.
constexpr std::size_t piece_rows = 16384;

/// The frames of one parse: `pd.DataFrame(rows, columns=names).apply(_to_numeric)` for rows
/// given as one array of cells with each row's first cell in `row_starts` (closed by the end).
class Frames {
public:
    Frames(const Args& a, utf8::Pieces& str) : a_(a), str_(str) {}

    py::object operator()(const std::vector<Text>& cells, const std::vector<std::size_t>& row_starts, py::list names) {
        // Looked up for every table, as the Python loop does: code run at a check site of an
        // earlier table may have rebound them.
        frame_type_ = a_.global("pd"_py).attr("DataFrame"_py);
        to_numeric_ = a_.global("_to_numeric"_py);
        const std::size_t rows = row_starts.size() - 1;
        std::size_t width = 0;
        for (std::size_t r = 0; r < rows; ++r) width = std::max(width, row_starts[r + 1] - row_starts[r]);
        std::vector<py::object> items;
        if (rows && width && width == py::len(names)) {
            // Built from columns, missing cells None as the constructor pads them, each column
            // converted before the frame is made: the frame that `apply` gives, without a
            // Series per column and a second frame.
            py::dict by_column;
            items.reserve(rows);
            for (std::size_t c = 0; c < width; ++c) {
                for (std::size_t r = 0; r < rows; ++r) {
                    if (r % piece_rows == piece_rows - 1) rt::check_signals();
                    const std::size_t cell = row_starts[r] + c;
                    items.push_back(cell < row_starts[r + 1] ? py::object(str_.shared(cells[cell]))
                                                             : py::object(py::none()));
                }
                by_column[py::int_(c)] = converted(rt::list_of(std::move(items)));
            }
            py::object frame = frame_type_(by_column);
            rt::setattr(frame, "columns"_py, names);
            return frame;
        }
        // No rows, no cells, or a width the constructor refuses: the constructor itself decides.
        items.reserve(rows);
        std::vector<py::object> row;
        for (std::size_t r = 0; r < rows; ++r) {
            if (r % piece_rows == piece_rows - 1) rt::check_signals();
            for (std::size_t cell = row_starts[r]; cell < row_starts[r + 1]; ++cell) row.push_back(str_(cells[cell]));
            items.push_back(rt::list_of(std::move(row)));
        }
        py::object frame = rt::call(frame_type_)(rt::list_of(std::move(items)), rt::kw<"columns">(names));
        return frame.attr("apply"_py)(to_numeric_);
    }

private:
    /// `_to_numeric(column)` for a list of str and None. A long column is converted a piece at a
    /// time when each piece gives the same 64-bit float or int array: the cells convert one by one,
    /// so the pieces joined hold what the whole column gives. A piece that does not convert means
    /// the column does not either (a cell that is no number); any other mix of results (ints beside
    /// floats or None, a piece beyond int64) is left to one conversion of the whole column.
    py::object converted(const py::list& column) {
        const std::size_t rows = py::len(column);
        if (rows <= piece_rows || to_numeric_.ptr() != declared_to_numeric) return to_numeric_(column);
        py::list parts;
        py::object dtype;
        for (std::size_t start = 0; start < rows; start += piece_rows) {
            rt::check_signals();
            const auto stop = static_cast<Py_ssize_t>(std::min(rows, start + piece_rows));
            py::object piece =
                py::reinterpret_steal<py::object>(PyList_GetSlice(column.ptr(), static_cast<Py_ssize_t>(start), stop));
            if (!piece) throw py::error_already_set();
            py::object part = to_numeric_(piece);
            if (part.is(piece)) return column;
            if (!is_array_of_64_bit_numbers(part) || (dtype && !rt::eq(part.attr("dtype"_py), dtype))) {
                rt::check_signals();
                return to_numeric_(column);
            }
            if (!dtype) dtype = part.attr("dtype"_py);
            parts.append(part);
        }
        rt::check_signals();
        return rt::call_method(rt::import("numpy"), "concatenate"_py)(parts);
    }

    /// Whether `part` is a plain numpy array of 64-bit floats or ints.
    static bool is_array_of_64_bit_numbers(py::handle part) {
        py::handle type = py::type::handle_of(part);
        if (!rt::eq(type.attr("__module__"_py), "numpy"_py) || !rt::eq(type.attr("__name__"_py), "ndarray"_py)) {
            return false;
        }
        py::object dtype = part.attr("dtype"_py);
        py::object kind = dtype.attr("kind"_py);
        return (rt::eq(kind, "f"_py) || rt::eq(kind, "i"_py)) && rt::eq(dtype.attr("itemsize"_py), py::int_(8));
    }

    const Args& a_;
    py::object frame_type_, to_numeric_;  ///< as the table being made looked them up
    utf8::Pieces& str_;                   ///< cells shared through its memo, which the parse outlives
};

/// The tables of `string`, read as `_parse_tables` describes them.
py::dict parse_tables(const Args& a, py::handle cls, py::handle string, bool as_pandas) {
    const utf8::Source source = searched_text(string, rt::getattr(cls, "_DATAFRAME_PATTERN"_py));
    const Text raw = source.text();
    const auto blocks =
        rt::without_gil_checking(raw.size(), [&](Checkpoint& check) { return scan::table_blocks(raw, check); });
    utf8::Pieces str(string);
    Frames frames(a, str);
    py::dict out;
    // Reused by every table: the cells of all rows in one array, each row's first cell beside.
    std::vector<Text> columns, lines, cells;
    std::vector<std::size_t> row_starts;
    for (const scan::TableBlock& block : blocks) {
        rt::check_signals();
        columns.clear();
        lines.clear();
        cells.clear();
        row_starts.clear();
        std::optional<Text> unclosed;
        rt::without_gil_checking(block.data.size(), [&](Checkpoint& check) {
            scan::split_lines(block.columns, columns, check);
            scan::split_lines(block.data, lines, check);
            for (Text line : lines) {
                check();
                row_starts.push_back(cells.size());
                if (!scan::shell_cells(line, cells)) {
                    unclosed = line;
                    return;
                }
            }
            row_starts.push_back(cells.size());
        });
        if (unclosed) {
            // The splitter's own error.
            rt::call_method(a.global("shlex"_py), "split"_py)(str(*unclosed), rt::kw<"posix">(false));
            rt::raise(PyExc_ValueError, "No closing quotation"_py);
        }
        std::vector<py::object> made;
        for (Text column : columns) made.push_back(str(column));
        py::object frame = frames(cells, row_starts, rt::list_of(std::move(made)));
        out[str(block.name)] = as_pandas ? frame : py::object(frame.attr("to_dict"_py)());
    }
    return out;
}

/// _parse_tables(cls, string, as_pandas=True).
py::object parse_tables_(const Args& a) {
    auto [cls, string, as_pandas] = a.unpack<3>();
    return parse_tables(a, cls, string, rt::truthy(as_pandas));
}

/// results of the version-19 parsers: every table of the dump.
py::object tables_of_dump(const Args& a) {
    auto [self, as_pandas] = a.unpack<2>();
    return rt::call_method(a.self(), "_parse_tables"_py)(a.attr("_raw_results"_py), as_pandas);
}

// ---- Version-17 tension results -------------------------------------------------------------

/// results of the tension parser: the pile groups and the tables of every results section.
py::object tension_results(const Args& a) {
    auto [self, as_pandas_arg] = a.unpack<2>();
    const bool as_pandas = rt::truthy(as_pandas_arg);
    py::list pile_groups;
    py::dict data;
    py::object out = rt::record({{"pile_groups"_py, pile_groups}, {"data"_py, data}});
    py::object raw = a.attr("_raw_results"_py);
    const utf8::Source source = searched_text(raw, a.attr("_CALCULATION_PARAMETERS_PATTERN"_py));
    const Text text = source.text();
    // The parameter blocks are cut out of the text as it is; line ends are read as LF after that.
    std::string data_string;
    std::optional<scan::Normalised> normal;
    std::vector<scan::ResultSection> sections;
    std::size_t line_count = 0, block_count = 0;
    rt::without_gil_checking(text.size(), [&](Checkpoint& check) {
        const bool cut = without_sections(text, "[CALCULATION PARAMETERS TENSION PILES]",
                                          "[END OF CALCULATION PARAMETERS TENSION PILES]", data_string, check);
        normal.emplace(cut ? Text(data_string) : text, check);
        sections = scan::result_sections(normal->text(), check);
        for (const scan::ResultSection& section : sections) block_count += section.blocks.size();
        if (block_count) line_count = scan::count_lf(normal->text(), check) + 1;
    });
    // Groups are placed by their number, so groups met out of order never overwrite each other,
    // and a gap in the numbering is padded with empty lists. A number beyond the text's line count
    // cannot be meant; one beyond a few per block would make the padding outgrow the text (an
    // empty list costs about as much as a short line). Both are refused before anything is made
    // for them.
    const py::int_ line_limit(line_count);
    const py::int_ group_limit(std::size_t{1000} + 4 * block_count);
    // Digits of a number that may be within the limits (a decimal digit takes up to 4 bytes).
    constexpr std::size_t max_digits = 4 * 20;
    utf8::Pieces str(raw);
    Frames frames(a, str);
    std::vector<Text> lines, fields, cells;
    std::vector<std::size_t> row_starts;
    for (const scan::ResultSection& section : sections) {
        py::dict table_results;
        for (const scan::PileBlock& block : section.blocks) {
            rt::check_signals();
            lines.clear();
            rt::without_gil_checking(block.piles.size(),
                                     [&](Checkpoint& check) { scan::split_lines(block.piles, lines, check); });
            std::vector<py::object> made;
            for (Text line : lines) made.push_back(to_int(str(line)));
            py::list piles = rt::list_of(std::move(made));
            // Leading zeros of every digit kind (int() reads them all) are not counted.
            Text digits = block.pile_group;
            for (std::size_t length = 0;
                 Py_UNICODE_TODECIMAL(code_point(digits, 0, length)) == 0 && length < digits.size();) {
                digits.remove_prefix(length);
            }
            py::object group = digits.size() <= max_digits ? to_int(str(digits)) : py::object();
            if (!group || rt::gt(group, line_limit)) {
                parsing_error(a, rt::cat("Pile group number ", str(block.pile_group), " exceeds the ", line_limit,
                                         " lines of the results."));
            }
            if (rt::gt(group, group_limit)) {
                parsing_error(
                    a, rt::cat("Pile group number ", str(block.pile_group), " exceeds the ", group_limit,
                               " pile groups allowed for the ", py::int_(block_count),
                               block_count == 1 ? " pile-group block" : " pile-group blocks", " of the results."));
            }
            const Py_ssize_t number = PyLong_AsSsize_t(group.ptr());
            if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
            while (static_cast<Py_ssize_t>(py::len(pile_groups)) < number) pile_groups.append(py::list());
            if (number >= 1) pile_groups[py::int_(number - 1)] = piles;
            else if (py::len(pile_groups)) pile_groups[py::int_(-1)] = piles;  // group 0: the last entry
            else pile_groups.append(piles);
            lines.clear();
            cells.clear();
            row_starts.clear();
            rt::without_gil_checking(block.frame.size(), [&](Checkpoint& check) {
                scan::split_lines(block.frame, lines, check);
                for (Text line : lines) {
                    check();
                    row_starts.push_back(cells.size());
                    scan::split_fields(line, cells);
                }
                row_starts.push_back(cells.size());
            });
            fields.clear();
            scan::split_fields(block.columns, fields);
            for (Text field : fields) made.push_back(str(field));
            py::object frame = frames(cells, row_starts, rt::list_of(std::move(made)));
            py::object value = as_pandas ? frame : py::object(frame.attr("to_dict"_py)());
            py::object cpt_results =
                block.cpt_name ? py::object(table_results.attr("setdefault"_py)(str(*block.cpt_name), py::dict()))
                               : py::object(table_results);
            cpt_results.attr("setdefault"_py)(str(block.pile_type), py::list()).attr("append"_py)(value);
        }
        if (py::len(table_results)) data[str(section.name)] = table_results;
    }
    return out;
}

}  // namespace output_file_parser

void declare_output_parser(rt::Module& m) {
    using namespace output_file_parser;
    py::object compile = m.get("re").attr("compile");
    py::object dotall = m.get("re").attr("DOTALL");
    py::object multiline = m.get("re").attr("MULTILINE");
    constexpr const char* results_signature =
        "self, as_pandas: bool = True -> Dict[str, Union[pd.DataFrame, Dict[str, Any]]]";
    constexpr const char* parameters_returns = "Dict[str, Union[float, bool]]";

    auto c = m.class_("OutputFileParser",
                      " Helper class to extract results from a Pelmar output file (.fod)."
                      "\n"
                      "\n    Currently the following versions are (partly) supported:"
                      "\n"
                      "\n        - v17"
                      "\n            - Tension Piles model"
                      "\n            - Bearing Piles model - Preliminary Design (calculation options only)"
                      "\n        - v19"
                      "\n            - Tension Piles model"
                      "\n            - Bearing Piles model - Verification"
                      "\n"
                      "\n    Example usage:"
                      "\n"
                      "\n    .. code-block:: python"
                      "\n"
                      "\n        parser = OutputFileParser(fod_file)"
                      "\n        calculation_parameters = parser.calculation_parameters"
                      "\n        results = parser.results(False)"
                      "\n"
                      "\n    ");
    c.attr("_VERSION_PATTERN", compile(py::str(R"(\[VERSION EXTERNALS\](?:\r\n|\n|\r)VIZAririrozudOdez.dll=)"
                                               R"((?P<version>.*)(?:\r\n|\n|\r)\[END OF VERSION EXTERNALS\])")));
    c.attr("_MODEL_PATTERN", compile(py::str(R"(\[MODEL\](?:\r\n|\n|\r)(?P<model_type>\d) : Model = )"
                                             R"((?P<model_type_name>.*)(?:\r\n|\n|\r)\[END OF MODEL\])")));
    c.attr("_CALCULATION_TYPE_PATTERN",
           compile(py::str(R"(\[CALCULATIONTYPE\](?:\r\n|\n|\r)\s+(?P<main_calculation_type>\d) : Main calculationtype)"
                           R"(( = )?(?:\r\n|\n|\r)\s+(?P<sub_calculation_type>\d) : Sub calculationtype( = )?)"
                           R"((?:\r\n|\n|\r)\[END OF CALCULATIONTYPE\])")));
    c.attr("_OUTPUT_PATTERN",
           compile(py::str(R"(\[END OF INPUT DATA\](?:\r\n|\n|\r)\[DUMPFILE( OUTPUT)?\](?:\r\n|\n|\r)(?P<data>.*?))"
                           R"((?:\r\n|\n|\r)\[END OF DUMPFILE( OUTPUT)?\])"),
                   py::arg("flags") = dotall));
    c.def("__new__", "cls, fod_file: StringIO -> Any", new_);
    c.def("__init__", "self, fod_file: StringIO", init,
          "\n        :param fod_file: Pelmar output file (.fod)\n        ");
    c.property("raw_results", rt::stored<"_raw_results">, nullptr, {.returns = "str"});
    c.property(
        "calculation_parameters", nothing, nullptr,
        {.doc = " Calculation parameters. ", .decorators = rt::Decorator::abstract, .returns = parameters_returns});
    c.def("results", results_signature, nothing,
          {.doc = "\n        All result data."
                  "\n"
                  "\n        :param as_pandas: True to return the results as a dictionary of pandas DataFrame objects."
                  " False for dicts."
                  "\n        ",
           .decorators = rt::Decorator::abstract});
    c.create();

    declared_to_numeric = m.def("_to_numeric", "x: Any -> Any", to_numeric).release().ptr();

    auto v19 = m.class_("_ParserV19", " Automatic parsing of pandas data frames for v19. ");
    v19.attr("_DATAFRAME_PATTERN",
             compile(py::str(R"(\[(?P<name>.*?)\](?:\r\n|\n|\r)\[TABLE\](?:\r\n|\n|\r)\[COLUMN INDICATION\])"
                             R"((?:\r\n|\n|\r)(?P<columns>.*?)(?:\r\n|\n|\r)\[END OF COLUMN INDICATION\](?:\r\n|\n|\r))"
                             R"(\[DATA\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF DATA\](?:\r\n|\n|\r))"
                             R"(\[END OF TABLE\](?:\r\n|\n|\r)\[END OF (?P=name)\](?:\r\n|\n|\r))"),
                     dotall));
    v19.def("_parse_tables",
            "cls, string: str, as_pandas: bool = True -> Dict[str, Union[pd.DataFrame, Dict[str, Any]]]", parse_tables_,
            {.decorators = rt::Decorator::class_method});
    v19.create();

    auto bearing17 = m.class_("_PreliminaryBearingParserV17(OutputFileParser)");
    bearing17.attr("_CALCULATION_PARAMETERS_PATTERN",
                   compile(py::str(R"(\[CALCULATION PARAMETERS BEARING PILES EC 7 \](?:\r\n|\n|\r)(?P<data>.*?))"
                                   R"((?:\r\n|\n|\r)\[END OF CALCULATION PARAMETERS BEARING PILES EC 7\])"),
                           dotall));
    bearing17.property("calculation_parameters", bearing_parameters_v17, nullptr, {.returns = parameters_returns});
    bearing17.def("results", results_signature,
                  refuse<"'results' for parser of model type 'Bearing Piles', calculation type 'Preliminary "
                         "Design'is not (yet) implemented for version v17.">);
    bearing17.create();

    auto tension17 = m.class_("_PreliminaryTensionParserV17(OutputFileParser)",
                              "\n    Pelmar parser for Tension Piles (EC7-NL) model"
                              "\n    Currently supports only Eurocode 7 Design Results"
                              "\n    ");
    py::object data_pattern = compile(
        py::str(R"((^(?P<cpt_name>(.+))(?:\r\n|\n|\r))?^(?P<pile_type>(.+))(?:\r\n|\n|\r)^\s+PILE GROUP )"
                R"((?P<pile_group>\d+)(?:\r\n|\n|\r)^\s+\d+ : Number of piles in group(?:\r\n|\n|\r)^(?P<piles>)"
                R"((^\s+\d+(?:\r\n|\n|\r))*)^\s+\d+ : Number of data rows(?:\r\n|\n|\r)^(?P<columns>(.+)))"
                R"((?:\r\n|\n|\r)(?P<frame>(^(.+)(?:\r\n|\n|\r))+)^(?:\r\n|\n|\r)(^(?P<extra_data>(.+)))"
                R"((?:\r\n|\n|\r)(?:\r\n|\n|\r))?)"),
        multiline);
    tension17.attr("_DATA_PATTERN", data_pattern);
    py::object results_text =
        rt::cat(R"(^\[(?P<name>.+)\](?:\r\n|\n|\r)(?P<data>()",
                rt::getattr(tension17.get("_DATA_PATTERN"), "pattern"_py), R"()+)^\[END OF (?P=name)\])");
    tension17.attr("_RESULTS_PATTERN", compile(results_text, multiline));
    tension17.attr("_CALCULATION_PARAMETERS_PATTERN",
                   compile(py::str(R"(\[CALCULATION PARAMETERS TENSION PILES\](?:\r\n|\n|\r)(?P<data>.*?))"
                                   R"((?:\r\n|\n|\r)\[END OF CALCULATION PARAMETERS TENSION PILES\])"),
                           dotall));
    tension17.property("calculation_parameters", tension_parameters, nullptr, {.returns = parameters_returns});
    tension17.def("results", "self, as_pandas: bool = True -> Dict[str, Any]", tension_results);
    tension17.create();

    auto verification17 = m.class_("_VerificationParserV17(OutputFileParser)");
    verification17.def("__init__", "self, fod_file: StringIO",
                       refuse<"Parser for calculation type 'Verification' is not (yet) implemented for version v17.">);
    verification17.property("calculation_parameters", empty_dict, nullptr, {.returns = parameters_returns});
    verification17.def("results", results_signature, empty_dict);
    verification17.create();

    auto bearing19 = m.class_("_PreliminaryBearingParserV19(OutputFileParser, _ParserV19)");
    bearing19.def("__init__", "self, fod_file: StringIO",
                  refuse<"Parser for model type 'Bearing Piles', calculation type 'Preliminary Design' is not "
                         "(yet)implemented for version v19.">);
    bearing19.property("calculation_parameters",
                       refuse<"'calculation_parameters' for parser of model type 'Bearing Piles', calculation type "
                              "'Preliminary Design' is not (yet) implemented for version v19.">,
                       nullptr, {.returns = parameters_returns});
    bearing19.def("results", results_signature, tables_of_dump);
    bearing19.create();

    auto tension19 = m.class_("_PreliminaryTensionParserV19(_PreliminaryTensionParserV17, _ParserV19)");
    tension19.def("results", results_signature, tables_of_dump);
    tension19.create();

    auto verification19 = m.class_("_VerificationParserV19(OutputFileParser, _ParserV19)");
    verification19.attr("_CALCULATION_PARAMETERS_PATTERN",
                        compile(py::str(R"(\[CALCULATION PARAMETERS BEARING PILES EC 7\](?:\r\n|\n|\r)(?P<data>.*?))"
                                        R"((?:\r\n|\n|\r)\[END OF CALCULATION PARAMETERS BEARING PILES EC 7\])"),
                                dotall));
    verification19.property("calculation_parameters", verification_parameters_v19, nullptr,
                            {.returns = parameters_returns});
    verification19.def("results", results_signature, tables_of_dump);
    verification19.create();
}

}  // namespace korvel::external::pelmar
