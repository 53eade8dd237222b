// cpp/external/quorla/quorla/sections_read.cpp — the result readers of SectionResult over a section
// the reader still holds as C++ nodes: each gives what the same reader gives through ElementTree's
// `find` on the built element (parsers.cpp), errors included, with the element paths walked here.
#include "sections.h"

#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace korvel::quorla_job::sections {

namespace {

/// One key of a result dictionary: the element it is read from and the key's str.
struct Key {
    std::uint32_t name;
    py::handle key;
};

/// A section being read.
class Reading {
public:
    explicit Reading(const Section& s) : s_(s) {}

    /// One entry per extreme (each child of the section's first ExtremeResults child), `read(extreme)`.
    template <class Read>
    py::list per_extreme(Read read) {
        py::list out;
        const std::uint32_t extremes = s_.nodes.empty() ? none : child(0, extreme_results_tag);
        if (extremes == none) return out;
        for (std::uint32_t extreme = s_.nodes[extremes].first; extreme != none; extreme = s_.nodes[extreme].next) {
            py::object entry = read(extreme);
            out.append(entry);
        }
        return out;
    }

    /// The first direct child named `name` (`find(name)`), or none.
    std::uint32_t child(std::uint32_t parent, std::uint32_t name) const {
        std::uint32_t at = s_.nodes[parent].first;
        while (at != none && s_.nodes[at].name != name) at = s_.nodes[at].next;
        return at;
    }

    /// The first direct child named `name` that has a child `predicate` whose text content is
    /// `word`: `find('name[predicate="word"]')`.
    std::uint32_t child_where(std::uint32_t parent, std::uint32_t name, std::uint32_t predicate,
                              std::string_view word) {
        for (std::uint32_t at = s_.nodes[parent].first; at != none; at = s_.nodes[at].next) {
            if (s_.nodes[at].name == name && has_child_reading(at, predicate, word)) return at;
        }
        return none;
    }

    /// `find('.//*[ResultType="<kind>"]/CheckResults')` below `extreme`, or none.
    std::uint32_t check_block(std::uint32_t extreme, std::string_view kind) {
        return first_below_block(extreme, kind, false);
    }

    /// `find('.//*[ResultType="<kind>"]/CheckResults/ConcreteCheckResultBase')` below `extreme`.
    std::uint32_t check_result(std::uint32_t extreme, std::string_view kind) {
        return first_below_block(extreme, kind, true);
    }

    /// Whether a found element is missing or has no child: the entry is None then.
    bool empty(std::uint32_t at) const { return at == none || s_.nodes[at].first == none; }

    /// float of the text of the first `name` child: AttributeError when missing, TypeError without text.
    py::object number(std::uint32_t result, std::uint32_t name) const {
        const std::uint32_t at = child(result, name);
        if (at == none) missing();
        return to_number(s_.nodes[at].text);
    }

    /// The text of the first `name` child, None when it has none; AttributeError when missing.
    py::object text(std::uint32_t result, std::uint32_t name) const {
        const std::uint32_t at = child(result, name);
        if (at == none) missing();
        return text_of(at);
    }

    /// `{key: float, ...}` of `keys` in order, then "Result".
    py::dict values(std::uint32_t result, std::initializer_list<Key> keys) const {
        py::dict out;
        for (const Key& key : keys) {
            py::object value = number(result, key.name);
            rt::setitem(out, key.key, value);
        }
        py::object result_text = text(result, result_tag);
        rt::setitem(out, "Result"_py, result_text);
        return out;
    }

    /// A force group: tag → float of each child, None when missing or childless.
    py::object forces(std::uint32_t result, std::uint32_t name) const {
        const std::uint32_t group = child(result, name);
        if (empty(group)) return py::none();
        py::dict out;
        for (std::uint32_t at = s_.nodes[group].first; at != none; at = s_.nodes[at].next) {
            py::object value = to_number(s_.nodes[at].text);
            rt::setitem(out, s_.words->tag(s_.nodes[at].name), value);
        }
        return out;
    }

private:
    /// `None.text`, as ElementTree's reader meets a missing element.
    [[noreturn]] static void missing() {
        rt::getattr(py::none(), "text"_py);
        throw std::logic_error("None has a text");
    }

    py::object text_of(std::uint32_t at) const {
        const Span span = s_.nodes[at].text;
        if (!span.size) return py::none();
        return rt::from_utf8(s_.view(span));
    }

    /// float() of a text: a plain decimal number directly, any other text (and no text) through
    /// the interpreter's float(), which gives the same value for the plain forms.
    py::object to_number(Span span) const {
        if (!span.size) return rt::to_float(py::none());
        std::string_view text = s_.view(span);
        constexpr std::string_view blanks = " \t\n\r\v\f";  // what float() strips of ASCII text
        const std::size_t first = text.find_first_not_of(blanks);
        if (first != std::string_view::npos) {
            const std::string_view number = text.substr(first, text.find_last_not_of(blanks) - first + 1);
            if (number.size() < sizeof buffer_ && plain_decimal(number)) {
                std::memcpy(buffer_, number.data(), number.size());
                buffer_[number.size()] = '\0';
                const double value = PyOS_string_to_double(buffer_, nullptr, nullptr);
                if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
                return py::float_(value);
            }
        }
        return rt::to_float(rt::from_utf8(text));
    }

    /// [+-] digits [. digits] [e [+-] digits], with digits on at least one side of the point.
    static bool plain_decimal(std::string_view text) {
        std::size_t at = 0;
        auto digits = [&] {
            const std::size_t from = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            return at - from;
        };
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        std::size_t mantissa = digits();
        if (at < text.size() && text[at] == '.') {
            ++at;
            mantissa += digits();
        }
        if (mantissa == 0) return false;
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
            if (digits() == 0) return false;
        }
        return at == text.size();
    }

    /// Whether `at` has a child `name` whose text content (its text and that of everything below
    /// it, ElementTree's itertext) is `word`.
    bool has_child_reading(std::uint32_t at, std::uint32_t name, std::string_view word) {
        for (std::uint32_t c = s_.nodes[at].first; c != none; c = s_.nodes[c].next) {
            if (s_.nodes[c].name == name && text_content(c) == word) return true;
        }
        return false;
    }

    /// The text content of a node: its text, then for each child the child's content and tail.
    std::string_view text_content(std::uint32_t at) {
        const Node& node = s_.nodes[at];
        if (node.first == none) return s_.view(node.text);
        content_.clear();
        // Below a node lie the nodes up to its end, in document order; each one's text comes
        // before everything below it, its tail after.
        std::vector<std::uint32_t>& open = open_;
        open.clear();
        for (std::uint32_t i = at; i < node.end; ++i) {
            while (!open.empty() && i >= s_.nodes[open.back()].end) {
                content_.append(s_.view(s_.nodes[open.back()].tail));
                open.pop_back();
            }
            content_.append(s_.view(s_.nodes[i].text));
            if (i != at) open.push_back(i);
        }
        while (!open.empty()) {
            content_.append(s_.view(s_.nodes[open.back()].tail));
            open.pop_back();
        }
        return content_;
    }

    /// The first CheckResults child (then, with `result`, its first ConcreteCheckResultBase child)
    /// of the elements below `extreme`, in document order, with a ResultType child reading `kind`.
    std::uint32_t first_below_block(std::uint32_t extreme, std::string_view kind, bool result) {
        const std::uint32_t end = s_.nodes[extreme].end;
        for (std::uint32_t at = extreme + 1; at < end; ++at) {
            if (!has_child_reading(at, result_type_tag, kind)) continue;
            for (std::uint32_t block = s_.nodes[at].first; block != none; block = s_.nodes[block].next) {
                if (s_.nodes[block].name != check_results_tag) continue;
                if (!result) return block;
                const std::uint32_t found = child(block, check_result_base_tag);
                if (found != none) return found;
            }
        }
        return none;
    }

    const Section& s_;
    std::string content_;
    std::vector<std::uint32_t> open_;
    mutable char buffer_[64];
};

}  // namespace

py::list capacity(const Section& s) {
    Reading r(s);
    return r.per_extreme([&](std::uint32_t extreme) -> py::object {
        const std::uint32_t result = r.check_result(extreme, "Capacity");
        if (r.empty(result)) return py::none();
        py::object fu = r.forces(result, fu_tag);
        py::object fu1 = r.forces(result, fu1_tag);
        py::object fu2 = r.forces(result, fu2_tag);
        py::object check_value = r.number(result, check_value_tag);
        py::object result_text = r.text(result, result_tag);
        return rt::record({{"Fu"_py, fu},
                           {"Fu1"_py, fu1},
                           {"Fu2"_py, fu2},
                           {"CheckValue"_py, check_value},
                           {"Result"_py, result_text}});
    });
}

py::list shear(const Section& s) {
    Reading r(s);
    return r.per_extreme([&](std::uint32_t extreme) -> py::object {
        const std::uint32_t result = r.check_result(extreme, "Shear");
        if (r.empty(result)) return py::none();
        return r.values(result, {{ved_tag, "Ved"_py},
                                 {vrd_tag, "Vrd"_py},
                                 {vrdc_tag, "Vrdc"_py},
                                 {vrdmax_tag, "Vrdmax"_py},
                                 {vrdr_tag, "Vrdr"_py},
                                 {vrds_tag, "Vrds"_py},
                                 {check_value_tag, "CheckValue"_py}});
    });
}

py::list torsion(const Section& s) {
    Reading r(s);
    return r.per_extreme([&](std::uint32_t extreme) -> py::object {
        const std::uint32_t result = r.check_result(extreme, "Torsion");
        if (r.empty(result)) return py::none();
        return r.values(result, {{ted_tag, "Ted"_py},
                                 {trdc_tag, "Trdc"_py},
                                 {trdmax_tag, "Trdmax"_py},
                                 {trds_tag, "Trds"_py},
                                 {trd_tag, "Trd"_py},
                                 {check_value_tag, "CheckValue"_py}});
    });
}

py::list interaction(const Section& s) {
    Reading r(s);
    return r.per_extreme([&](std::uint32_t extreme) -> py::object {
        const std::uint32_t result = r.check_result(extreme, "Interaction");
        if (r.empty(result)) return py::none();
        return r.values(result, {{ned_tag, "Ned"_py},
                                 {medy_tag, "Medy"_py},
                                 {medz_tag, "Medz"_py},
                                 {ved_tag, "Ved"_py},
                                 {ted_tag, "Ted"_py},
                                 {check_value_tag, "CheckValue"_py},
                                 {shear_and_torsion_tag, "CheckValueShearAndTorsion"_py},
                                 {shear_torsion_and_bending_tag, "CheckValueShearTorsionAndBending"_py}});
    });
}

py::list crack_width(const Section& s) {
    Reading r(s);
    return r.per_extreme([&](std::uint32_t extreme) -> py::object {
        const std::uint32_t block = r.check_block(extreme, "CrackWidth");
        if (r.empty(block)) return py::none();
        auto term = [&](std::string_view check) -> py::object {
            const std::uint32_t result = r.child_where(block, check_result_base_tag, check_tag, check);
            if (result == none) return py::none();
            return r.values(result, {{n_tag, "N"_py},
                                     {my_tag, "My"_py},
                                     {mz_tag, "Mz"_py},
                                     {w_tag, "W"_py},
                                     {wlim_tag, "Wlim"_py},
                                     {check_value_tag, "CheckValue"_py}});
        };
        py::object short_term = term("CrackWidthShort");
        py::object long_term = term("CrackWidthLong");
        return rt::record({{"short"_py, short_term}, {"long"_py, long_term}});
    });
}

py::list detailing(const Section& s) {
    Reading r(s);
    return r.per_extreme([&](std::uint32_t extreme) -> py::object {
        const std::uint32_t result = r.check_result(extreme, "Detailing");
        if (r.empty(result)) return py::none();
        auto optional = [&](std::uint32_t name) -> py::object {
            if (r.child(result, name) == none) return py::none();
            return r.number(result, name);
        };
        py::object longitudinal = optional(long_reinf_tag);
        py::object shear_value = optional(shear_reinf_tag);
        py::object check_value = r.number(result, check_value_tag);
        py::object result_text = r.text(result, result_tag);
        return rt::record({{"longitudinal"_py, longitudinal},
                           {"shear"_py, shear_value},
                           {"CheckValue"_py, check_value},
                           {"CheckValueLongReinf"_py, longitudinal},
                           {"CheckValueShearReinf"_py, shear_value},
                           {"Result"_py, result_text}});
    });
}

}  // namespace korvel::quorla_job::sections
