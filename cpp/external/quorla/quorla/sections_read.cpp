// cpp/external/quorla/quorla/sections_read.cpp — the result readers of SectionResult over a section
// the reader still holds as C++ nodes: each gives what the same reader gives through ElementTree's
// `find` on the built element (parsers.cpp), errors included, with the element paths walked here.
#include "sections.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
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

    /// The children named `name` that have a child `predicate` whose text content is `word`, in
    /// order: `findall('name[predicate="word"]')`.
    std::vector<std::uint32_t> children_where(std::uint32_t parent, std::uint32_t name, std::uint32_t predicate,
                                              std::string_view word) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t at = s_.nodes[parent].first; at != none; at = s_.nodes[at].next) {
            if (s_.nodes[at].name == name && has_child_reading(at, predicate, word)) out.push_back(at);
        }
        return out;
    }

    /// The first element below `at` named `name`, in document order: `find('.//name')`.
    std::uint32_t descendant(std::uint32_t at, std::uint32_t name) const {
        for (std::uint32_t i = at + 1; i < s_.nodes[at].end; ++i) {
            if (s_.nodes[i].name == name) return i;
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

    /// `{key: float, ...}` of `keys` in order.
    py::dict numbers(std::uint32_t result, std::initializer_list<Key> keys) const {
        py::dict out;
        for (const Key& key : keys) {
            py::object value = number(result, key.name);
            rt::setitem(out, key.key, value);
        }
        return out;
    }

    /// `{key: float, ...}` of `keys` in order, then "Result".
    py::dict values(std::uint32_t result, std::initializer_list<Key> keys) const {
        py::dict out = numbers(result, keys);
        py::object result_text = text(result, result_tag);
        rt::setitem(out, "Result"_py, result_text);
        return out;
    }

    /// A force group: tag → float of each child, None when missing or childless.
    py::object forces(std::uint32_t result, std::uint32_t name) const {
        const std::uint32_t group = child(result, name);
        if (empty(group)) return py::none();
        py::dict out;
        Vocabulary& words = s_.words();
        for (std::uint32_t at = s_.nodes[group].first; at != none; at = s_.nodes[at].next) {
            py::object value = to_number(s_.nodes[at].text);
            rt::setitem(out, words.tag(s_.nodes[at].name), value);
        }
        return out;
    }

    /// `None.text`, as ElementTree's reader meets a missing element.
    [[noreturn]] static void missing() {
        rt::getattr(py::none(), "text"_py);
        throw std::logic_error("None has a text");
    }

    /// The text of a node as str, None when it has none.
    py::object text_of(std::uint32_t at) const {
        const Span span = s_.nodes[at].text;
        if (!span.size) return py::none();
        return rt::from_utf8(s_.view(span));
    }

    /// The float of a node's text, as float() converts it.
    py::object number_of(std::uint32_t at) const { return to_number(s_.nodes[at].text); }

    std::string_view view(std::uint32_t at) const { return s_.view(s_.nodes[at].text); }

private:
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
        const std::uint32_t short_result = r.child_where(block, check_result_base_tag, check_tag, "CrackWidthShort");
        const std::uint32_t long_result = r.child_where(block, check_result_base_tag, check_tag, "CrackWidthLong");
        // The numbers of both terms first, then the Result of each.
        auto numbers = [&](std::uint32_t result) -> py::object {
            if (result == none) return py::none();
            return r.numbers(result, {{n_tag, "N"_py},
                                      {my_tag, "My"_py},
                                      {mz_tag, "Mz"_py},
                                      {w_tag, "W"_py},
                                      {wlim_tag, "Wlim"_py},
                                      {check_value_tag, "CheckValue"_py}});
        };
        py::object short_term = numbers(short_result);
        py::object long_term = numbers(long_result);
        for (auto [term, result] : {std::pair{&short_term, short_result}, std::pair{&long_term, long_result}}) {
            if (result == none) continue;
            py::object result_text = r.text(result, result_tag);
            rt::setitem(*term, "Result"_py, result_text);
        }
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

/// The stresses of one term's results by their type text: an absent, empty or NaN stress is
/// None, a result without TypeCheck or Stress is passed over; None when nothing is left.
static py::object stress_summary(const Reading& r, const std::vector<std::uint32_t>& results) {
    py::dict out;
    for (std::uint32_t result : results) {
        const std::uint32_t type_check = r.child(result, type_check_tag);
        const std::uint32_t stress = r.child(result, stress_tag);
        if (type_check == none || stress == none) continue;
        // float("nan") for no text
        py::object value = r.view(stress).empty() ? py::object(py::float_(NAN)) : r.number_of(stress);
        const bool nan = std::isnan(PyFloat_AsDouble(value.ptr()));
        rt::setitem(out, r.text_of(type_check), nan ? py::object(py::none()) : value);
    }
    if (py::len(out) == 0) return py::none();
    return out;
}

/// One per-type result: Stress (None only for the text "nan" in any case), CheckValue, Result.
static py::dict stress_values(const Reading& r, std::uint32_t result) {
    const std::uint32_t at = r.child(result, stress_tag);
    if (at == none) Reading::missing();
    const std::string_view text = r.view(at);
    // text.lower() == "nan": ASCII letters directly; outside ASCII, what str.lower() makes of it.
    bool is_nan = false;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        is_nan = rt::eq(rt::from_utf8(text).attr("lower"_py)(), "nan"_py);
    } else if (text.size() == 3) {
        is_nan = (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' && (text[2] | 0x20) == 'n';
    }
    py::object stress = is_nan ? py::object(py::none()) : (text.empty() ? rt::to_float(""_py) : r.number_of(at));
    py::object check_value = r.number(result, check_value_tag);
    py::object result_text = r.text(result, result_tag);
    return rt::record({{"Stress"_py, stress}, {"CheckValue"_py, check_value}, {"Result"_py, result_text}});
}

py::list stress_limitation(const Section& s) {
    Reading r(s);
    return r.per_extreme([&](std::uint32_t extreme) -> py::object {
        const std::uint32_t block = r.check_block(extreme, "StressLimitation");
        if (r.empty(block)) return py::none();
        py::dict out;
        py::object short_term =
            stress_summary(r, r.children_where(block, check_result_base_tag, check_tag, "StressLimitationShort"));
        rt::setitem(out, "short"_py, short_term);
        py::object long_term =
            stress_summary(r, r.children_where(block, check_result_base_tag, check_tag, "StressLimitationLong"));
        rt::setitem(out, "long"_py, long_term);
        const std::pair<py::handle, std::string_view> checks[] = {
            {"Check_7_2_2_Concrete_fck"_py, "Check_7_2_2_Concrete_fck"},
            {"Check_7_2_3_Concrete_fck"_py, "Check_7_2_3_Concrete_fck"},
            {"Check_7_2_5_Tendons_fpk"_py, "Check_7_2_5_Tendons_fpk"},
            {"Check_7_2_5_ReinforcementBars_fyk"_py, "Check_7_2_5_ReinforcementBars_fyk"},
            {"Check_5_10_3_2_Tendons"_py, "Check_5_10_3_2_Tendons"},
            {"Check_5_10_2_1_1_Tendons"_py, "Check_5_10_2_1_1_Tendons"}};
        for (const auto& [key, word] : checks) {
            py::object by_term = py::none();
            for (std::uint32_t result : r.children_where(block, check_result_base_tag, type_check_tag, word)) {
                const std::uint32_t check = r.child(result, check_tag);
                if (check == none) Reading::missing();
                // The Check text against the two terms, as str equality does (no text: neither).
                const Span text = s.nodes[check].text;
                const std::string_view word_read = text.size ? r.view(check) : std::string_view();
                py::handle term;
                if (text.size && word_read == "StressLimitationShort") term = "short"_py;
                else if (text.size && word_read == "StressLimitationLong") term = "long"_py;
                else rt::raise(PyExc_NotImplementedError);
                if (by_term.is_none()) by_term = py::dict();
                py::object values = stress_values(r, result);
                rt::setitem(by_term, term, values);
            }
            rt::setitem(out, key, by_term);
        }
        return out;
    });
}

/// A text read for the force match: none for a missing element, "" for one without text.
using ForceText = std::optional<std::string_view>;

py::list fatigue(const Section& s) {
    Reading r(s);
    return r.per_extreme([&](std::uint32_t extreme) -> py::object {
        const std::uint32_t block = r.check_block(extreme, "Fatigue");
        if (r.empty(block)) return py::none();
        const std::vector<std::uint32_t> fatigue_results =
            r.children_where(block, check_result_base_tag, check_tag, "Fatigue");
        // find('ConcreteCheckResultBase[Check="Fatigue"]/<name>')
        auto part = [&](std::uint32_t name) {
            for (std::uint32_t result : fatigue_results) {
                const std::uint32_t found = r.child(result, name);
                if (found != none) return found;
            }
            return none;
        };
        auto text_of_part = [&](std::uint32_t name) {
            const std::uint32_t at = part(name);
            if (at == none) Reading::missing();
            return r.text_of(at);
        };
        py::dict fatigue_values;
        {
            const std::uint32_t at = part(check_value_tag);
            if (at == none) Reading::missing();
            py::object value = r.number_of(at);
            rt::setitem(fatigue_values, "CheckValue"_py, value);
        }
        py::object method = text_of_part(decision_method_tag);
        rt::setitem(fatigue_values, "DecisionMethod"_py, method);
        py::object result_text = text_of_part(result_tag);
        rt::setitem(fatigue_values, "Result"_py, result_text);
        const std::uint32_t maximum = part(internal_force_max_tag);
        const std::uint32_t minimum = part(internal_force_min_tag);
        auto force_text = [&](std::uint32_t at) -> ForceText {
            if (at == none) return std::nullopt;
            return r.view(at);
        };
        // Whether the shear result reports the forces: each component found below it reads as
        // the forces' own child of that name.
        auto matches = [&](std::uint32_t shear, std::uint32_t forces) {
            const std::uint32_t components[] = {n_tag, qy_tag, qz_tag, mx_tag, my_tag, mz_tag};
            for (std::uint32_t component : components) {
                const ForceText below = force_text(r.descendant(shear, component));
                if (forces == none) {
                    rt::getattr(py::none(), "findtext"_py);  // None.findtext(...)
                }
                const ForceText own = force_text(r.child(forces, component));
                if (below != own) return false;
            }
            return true;
        };
        py::dict shear_values;
        for (std::uint32_t shear : r.children_where(block, check_result_base_tag, check_tag, "Shear")) {
            auto read = [&] {
                return r.values(shear, {{ved_tag, "Ved"_py},
                                        {vrd_tag, "Vrd"_py},
                                        {vrdc_tag, "Vrdc"_py},
                                        {vrdmax_tag, "Vrdmax"_py},
                                        {vrdr_tag, "Vrdr"_py},
                                        {vrds_tag, "Vrds"_py},
                                        {check_value_tag, "CheckValue"_py}});
            };
            if (matches(shear, maximum)) rt::setitem(shear_values, "max"_py, read());
            if (matches(shear, minimum)) rt::setitem(shear_values, "min"_py, read());
        }
        return rt::record({{"fatigue"_py, fatigue_values}, {"shear"_py, shear_values}});
    });
}

}  // namespace korvel::quorla_job::sections
