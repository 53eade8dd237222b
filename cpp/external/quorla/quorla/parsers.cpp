// cpp/external/quorla/quorla/parsers.cpp — the two parsers of the check program's output XML: the
// streaming `QuorlaOutputFileParser` with its per-section `SectionResult`, and the whole-document
// `OutputFileParser`.
#include "quorla.h"
#include "sections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvel::quorla_job {

namespace section_result {

/// float(text) of the first `tag` child: AttributeError when missing, TypeError without text.
py::object number(py::handle result, py::handle tag) {
    // A plain tag makes `find` look at direct children only. No default replaces a missing number,
    // so one incomplete result makes the whole reader raise instead of returning a partial entry.
    py::object text = result.attr("find"_py)(tag).attr("text"_py);
    return rt::to_float(text);
}

/// The text of the first `Result` child.
py::object result_text(py::handle result) { return result.attr("find"_py)("Result"_py).attr("text"_py); }

/// The element at `path` below an extreme, or None when missing or without children.
py::object found(py::handle extreme, py::handle path) {
    py::object element = extreme.attr("find"_py)(path);
    // The length of an element is its number of child elements, so one that holds only text counts
    // as empty here. `<CheckResults/>` gives None just as an absent element does, and the callers
    // pass that None on as the entry of the extreme.
    if (element.is_none() || py::len(element) == 0) return py::none();
    return element;
}

/// The floats of `tags` in order, then "Result".
py::dict values(py::handle result, std::initializer_list<py::handle> tags) {
    py::dict out;
    // The order of the tags is both the key order of the dictionary and the order of reading, so
    // with several numbers missing the first one listed decides the error.
    for (py::handle key : tags) out[key] = number(result, key);
    out["Result"_py] = result_text(result);
    return out;
}

/// The state of one `_iter_extreme_results` generator.
struct ExtremeStream final : rt::GeneratorState {
    // The generator can outlive the call that made it, while a handle owns nothing by itself.
    // Keeping the object alive between items is left to `hold`.
    explicit ExtremeStream(py::handle self_) : self(hold(self_)) {}
    py::handle self;
    py::object children;  ///< iterator over the children, made at the first item

    py::object next() override {
        // The element is looked up at the first item and not when the generator is made, so an
        // error in reading `_element` surfaces when iteration starts.
        if (!children) {
            // An override that reads the instance dict may hand over the stand-in of a streamed
            // section: its element is meant.
            py::object element = sections::as_element(self, self.attr("_element"_py));
            py::object holder = element.attr("find"_py)("ExtremeResults"_py);
            // A section without ExtremeResults gets an iterator over an empty list. The iteration
            // then simply ends, and `children` is set, so a further call does not repeat the
            // search.
            children = holder.is_none() ? py::iter(py::list()) : py::iter(holder);
        }
        return rt::next(children);
    }
    void traverse(rt::Visitor& visit) const noexcept override { visit(children); }
};

/// _iter_extreme_results(self): the children of the first ExtremeResults, lazily.
py::object iter_extreme_results(const Args& a) {
    return rt::make_generator("QuorlaOutputFileParser.SectionResult._iter_extreme_results",
                              std::make_unique<ExtremeStream>(a.self()));
}

/// One entry per extreme: `read(extreme)`.
template <class Read>
py::list per_extreme(const Args& a, Read read) {
    py::list out;
    // The iterator is fetched as an attribute of the object, so a subclass that overrides
    // `_iter_extreme_results` changes what the readers see.
    py::object extremes = a.attr("_iter_extreme_results"_py)();
    // An extreme without the wanted result still adds its None. Position n in the list is
    // therefore the nth extreme in every reader, which `extremes` depends on when it joins the
    // lists: three extremes with no shear in the second give [dict, None, dict].
    for (py::handle extreme : extremes) out.append(read(extreme));
    return out;
}

/// A force group: tag → float of each child, None when missing or empty.
py::object forces(py::handle result, py::handle tag) {
    py::object group = result.attr("find"_py)(tag);
    // A missing group is a normal case and gives None, unlike a missing number in `number`, which
    // raises.
    if (group.is_none() || py::len(group) == 0) return py::none();
    py::dict out;
    for (py::handle child : group) {
        // The keys are whatever tags the group has, with no fixed list:
        // `<Fu><N>1.5</N><My>2</My></Fu>` becomes {"N": 1.5, "My": 2.0}. A repeated tag keeps its
        // last value, and a child without text raises TypeError.
        out[child.attr("tag"_py)] = rt::to_float(child.attr("text"_py));
    }
    return out;
}

// Answers from the section's own store when `readable` hands one over, and otherwise searches the
// element tree. Both ways serve the same Python method, so a change to the entry below has to be
// made in `sections::capacity` too. The other readers that begin with this test are bound by the
// same rule.
py::object capacity(const Args& a) {
    if (auto unbuilt = sections::readable(a)) return sections::capacity(*unbuilt.section);
    return per_extreme(a, [](py::handle extreme) -> py::object {
        // The path picks a descendant at any depth that has a ResultType child with the text
        // "Capacity", then goes down to its check result. `find` returns the first match only, so
        // if that one has no children the entry is None even when a later one is filled.
        py::object result = found(extreme, ".//*[ResultType=\"Capacity\"]/CheckResults/ConcreteCheckResultBase"_py);
        if (result.is_none()) return result;
        py::dict out;
        // The three force groups may each be None, while CheckValue and Result must exist once the
        // check result itself does.
        out["Fu"_py] = forces(result, "Fu"_py);
        out["Fu1"_py] = forces(result, "Fu1"_py);
        out["Fu2"_py] = forces(result, "Fu2"_py);
        out["CheckValue"_py] = number(result, "CheckValue"_py);
        out["Result"_py] = result_text(result);
        return out;
    });
}

/// A reader whose dictionary is `values(result, tags)`.
template <rt::Literal Path>
py::object simple(const Args& a, std::initializer_list<py::handle> tags) {
    // The lambda refers to `tags`, whose array lives in the caller only until the call ends. That
    // is long enough because `per_extreme` runs the lambda before returning; storing it for later
    // use would leave the reference dangling.
    return per_extreme(a, [&](py::handle extreme) -> py::object {
        // The path is a template argument, so each reader has its own instance of this function
        // with its own interned path string.
        py::object result = found(extreme, rt::interned<Path>());
        if (result.is_none()) return result;
        return values(result, tags);
    });
}

py::object shear(const Args& a) {
    if (auto unbuilt = sections::readable(a)) return sections::shear(*unbuilt.section);
    // Seven numbers are required and Result follows as the eighth key. The tags double as the
    // dictionary keys, so renaming a key here would also change which child is read.
    return simple<".//*[ResultType=\"Shear\"]/CheckResults/ConcreteCheckResultBase">(
        a, {"Ved"_py, "Vrd"_py, "Vrdc"_py, "Vrdmax"_py, "Vrdr"_py, "Vrds"_py, "CheckValue"_py});
}

py::object torsion(const Args& a) {
    if (auto unbuilt = sections::readable(a)) return sections::torsion(*unbuilt.section);
    // "Trd" comes after "Trds" in this list, and the documented format shows the same order.
    return simple<".//*[ResultType=\"Torsion\"]/CheckResults/ConcreteCheckResultBase">(
        a, {"Ted"_py, "Trdc"_py, "Trdmax"_py, "Trds"_py, "Trd"_py, "CheckValue"_py});
}

py::object interaction(const Args& a) {
    if (auto unbuilt = sections::readable(a)) return sections::interaction(*unbuilt.section);
    // The two combined check values are required like the rest: a result that has CheckValue but
    // lacks "CheckValueShearAndTorsion" raises AttributeError instead of leaving the key out.
    return simple<".//*[ResultType=\"Interaction\"]/CheckResults/ConcreteCheckResultBase">(
        a, {"Ned"_py, "Medy"_py, "Medz"_py, "Ved"_py, "Ted"_py, "CheckValue"_py, "CheckValueShearAndTorsion"_py,
            "CheckValueShearTorsionAndBending"_py});
}

py::object crack_width(const Args& a) {
    if (auto unbuilt = sections::readable(a)) return sections::crack_width(*unbuilt.section);
    return per_extreme(a, [](py::handle extreme) -> py::object {
        // Stops at CheckResults, one level higher than the readers above, because the short and
        // the long result lie side by side below it and are told apart by their Check child.
        py::object results = found(extreme, ".//*[ResultType=\"CrackWidth\"]/CheckResults"_py);
        if (results.is_none()) return results;
        // Only the first result of each term is used. A term that has none leaves None here, which
        // `numbers` passes through.
        py::object short_result = results.attr("find"_py)("ConcreteCheckResultBase[Check=\"CrackWidthShort\"]"_py);
        py::object long_result = results.attr("find"_py)("ConcreteCheckResultBase[Check=\"CrackWidthLong\"]"_py);
        // The numbers of both terms first, then the Result of each.
        auto numbers = [](py::handle result) -> py::object {
            if (result.is_none()) return py::none();
            py::dict out;
            for (py::handle key : {"N"_py, "My"_py, "Mz"_py, "W"_py, "Wlim"_py, "CheckValue"_py}) {
                out[key] = number(result, key);
            }
            return out;
        };
        py::object short_term = numbers(short_result);
        py::object long_term = numbers(long_result);
        // Reading the Result texts last fixes which error broken input raises: a number missing
        // from the long term is reported before a missing Result of the short term. It also makes
        // "Result" the last key of each term.
        if (!short_term.is_none()) short_term["Result"_py] = result_text(short_result);
        if (!long_term.is_none()) long_term["Result"_py] = result_text(long_result);
        py::dict out;
        // When CheckResults has children but none for either term, the entry is {"short": None,
        // "long": None}. The entry itself is None only when CheckResults is missing or empty.
        out["short"_py] = short_term;
        out["long"_py] = long_term;
        return out;
    });
}

py::object detailing(const Args& a) {
    if (auto unbuilt = sections::readable(a)) return sections::detailing(*unbuilt.section);
    return per_extreme(a, [](py::handle extreme) -> py::object {
        py::object result = found(extreme, ".//*[ResultType=\"Detailing\"]/CheckResults/ConcreteCheckResultBase"_py);
        if (result.is_none()) return result;
        // Only an absent child counts as optional. A child that is present without text still goes
        // to `number` and raises TypeError there.
        auto optional = [&](py::handle tag) -> py::object {
            if (result.attr("find"_py)(tag).is_none()) return py::none();
            return number(result, tag);
        };
        py::object longitudinal = optional("CheckValueLongReinf"_py);
        py::object shear_value = optional("CheckValueShearReinf"_py);
        py::dict out;
        // The two reinforcement values appear twice in the entry, under a short key and under the
        // tag name, and both keys hold the same object. Code that reads either pair of keys
        // depends on the values staying equal.
        out["longitudinal"_py] = longitudinal;
        out["shear"_py] = shear_value;
        out["CheckValue"_py] = number(result, "CheckValue"_py);
        out["CheckValueLongReinf"_py] = longitudinal;
        out["CheckValueShearReinf"_py] = shear_value;
        out["Result"_py] = result_text(result);
        return out;
    });
}

/// The stresses of one term's results by their type text: an absent, empty or NaN stress is
/// None, a result without TypeCheck or Stress is passed over; None when nothing is left.
py::object stress_summary(py::handle results) {
    // The type text becomes the key, so when two results of one term share a type, the later one
    // in document order wins.
    py::dict out;
    for (py::handle result : results) {
        py::object type_check = result.attr("find"_py)("TypeCheck"_py);
        py::object stress = result.attr("find"_py)("Stress"_py);
        if (type_check.is_none() || stress.is_none()) continue;
        py::object text = stress.attr("text"_py);
        // Absent and empty text are turned into "nan" so that they share the conversion and the
        // NaN test below. `<Stress/>` ends as None and "12.5" as 12.5, while text that is no
        // number raises ValueError.
        if (!rt::truthy(text)) text = py::reinterpret_borrow<py::object>("nan"_py);
        py::object value = rt::to_float(text);
        // The test is made on the float and not on the text, so every spelling that converts to
        // NaN is caught, including one with spaces around it.
        const bool nan = std::isnan(PyFloat_AsDouble(value.ptr()));
        out[type_check.attr("text"_py)] = nan ? py::none() : value;
    }
    // A term without results arrives as an empty list and leaves here as None too, so a caller
    // cannot tell it from a term whose results were all passed over.
    if (py::len(out) == 0) return py::none();
    return out;
}

/// One per-type result: Stress (None only for the text "nan" in any case), CheckValue, Result.
py::dict stress_values(py::handle result) {
    py::object text = result.attr("find"_py)("Stress"_py).attr("text"_py);
    if (text.is_none()) text = py::reinterpret_borrow<py::object>(""_py);
    // This compares the text itself, unlike the NaN test in `stress_summary`. "NaN" gives None,
    // but " nan " with spaces is not equal and comes out as a NaN float. The two functions can
    // thus differ on the same result.
    py::object stress = rt::eq(text.attr("lower"_py)(), "nan"_py) ? py::object(py::none()) : rt::to_float(text);
    return rt::record({{"Stress"_py, stress},
                       {"CheckValue"_py, number(result, "CheckValue"_py)},
                       {"Result"_py, result_text(result)}});
}

py::object stress_limitation(const Args& a) {
    if (auto unbuilt = sections::readable(a)) return sections::stress_limitation(*unbuilt.section);
    return per_extreme(a, [](py::handle extreme) -> py::object {
        // The block is searched twice: first by term, keyed by type, then by type, keyed by term.
        // A short result of type "Check_7_2_3_Concrete_fck" with stress 12.5 is found as short →
        // "Check_7_2_3_Concrete_fck" → 12.5 and again as "Check_7_2_3_Concrete_fck" → short →
        // Stress → 12.5.
        py::object block = found(extreme, ".//*[ResultType=\"StressLimitation\"]/CheckResults"_py);
        if (block.is_none()) return block;
        py::dict out;
        // `findall` is needed because one term can have several results, one for each type of
        // check.
        out["short"_py] =
            stress_summary(block.attr("findall"_py)("ConcreteCheckResultBase[Check=\"StressLimitationShort\"]"_py));
        out["long"_py] =
            stress_summary(block.attr("findall"_py)("ConcreteCheckResultBase[Check=\"StressLimitationLong\"]"_py));
        // The six code checks, in the order of the entry, each with the path of its results.
        const std::pair<py::handle, py::handle> checks[] = {
            {"Check_7_2_2_Concrete_fck"_py, "ConcreteCheckResultBase[TypeCheck=\"Check_7_2_2_Concrete_fck\"]"_py},
            {"Check_7_2_3_Concrete_fck"_py, "ConcreteCheckResultBase[TypeCheck=\"Check_7_2_3_Concrete_fck\"]"_py},
            {"Check_7_2_5_Tendons_fpk"_py, "ConcreteCheckResultBase[TypeCheck=\"Check_7_2_5_Tendons_fpk\"]"_py},
            {"Check_7_2_5_ReinforcementBars_fyk"_py,
             "ConcreteCheckResultBase[TypeCheck=\"Check_7_2_5_ReinforcementBars_fyk\"]"_py},
            {"Check_5_10_3_2_Tendons"_py, "ConcreteCheckResultBase[TypeCheck=\"Check_5_10_3_2_Tendons\"]"_py},
            {"Check_5_10_2_1_1_Tendons"_py, "ConcreteCheckResultBase[TypeCheck=\"Check_5_10_2_1_1_Tendons\"]"_py}};
        for (const auto& [key, path] : checks) {
            // Starts as None and becomes a dictionary only at the first result, so a check without
            // results shows None and not an empty dictionary.
            py::object by_term = py::none();
            py::object results = block.attr("findall"_py)(path);
            for (py::handle result : results) {
                py::object check = result.attr("find"_py)("Check"_py).attr("text"_py);
                py::handle term;
                // The Check text chooses the term. A text other than the two known ones raises
                // NotImplementedError, so an unfamiliar kind of result stops the reader instead of
                // being dropped silently.
                if (rt::eq(check, "StressLimitationShort"_py)) term = "short"_py;
                else if (rt::eq(check, "StressLimitationLong"_py)) term = "long"_py;
                else rt::raise(PyExc_NotImplementedError);
                if (by_term.is_none()) by_term = py::dict();
                // A second result with the same type and term replaces the first.
                by_term[term] = stress_values(result);
            }
            out[key] = by_term;
        }
        return out;
    });
}

/// Whether the shear check result `shear` reports the internal forces `forces`: `findtext` of
/// each component below it equals `findtext` of the forces' own child (None when missing, ""
/// without text).
bool forces_match(py::handle shear, py::handle forces) {
    const std::pair<py::handle, py::handle> components[] = {{"N"_py, ".//N"_py},   {"Qy"_py, ".//Qy"_py},
                                                            {"Qz"_py, ".//Qz"_py}, {"Mx"_py, ".//Mx"_py},
                                                            {"My"_py, ".//My"_py}, {"Mz"_py, ".//Mz"_py}};
    for (const auto& [tag, below_path] : components) {
        // The shear result is searched at any depth, because its forces may be nested below it,
        // while the forces element has the components as direct children. The first match in
        // document order counts.
        py::object below = shear.attr("findtext"_py)(below_path);
        py::object own = forces.attr("findtext"_py)(tag);
        // The texts are compared, not the numbers, so "10" and "10.0" differ. A component missing
        // on both sides compares None with None and counts as equal.
        if (!rt::eq(below, own)) return false;
    }
    return true;
}

py::object fatigue(const Args& a) {
    if (auto unbuilt = sections::readable(a)) return sections::fatigue(*unbuilt.section);
    return per_extreme(a, [](py::handle extreme) -> py::object {
        py::object results = found(extreme, ".//*[ResultType=\"Fatigue\"]/CheckResults"_py);
        if (results.is_none()) return results;
        // Each value is looked up by its full path from CheckResults. The three texts read below
        // must exist: without a Fatigue check result `find` gives None, and reading its text
        // raises AttributeError.
        auto part = [&](py::handle path) { return results.attr("find"_py)(path); };
        py::dict fatigue_values;
        fatigue_values["CheckValue"_py] =
            rt::to_float(part("ConcreteCheckResultBase[Check=\"Fatigue\"]/CheckValue"_py).attr("text"_py));
        fatigue_values["DecisionMethod"_py] =
            part("ConcreteCheckResultBase[Check=\"Fatigue\"]/DecissionMethod"_py).attr("text"_py);
        fatigue_values["Result"_py] = part("ConcreteCheckResultBase[Check=\"Fatigue\"]/Result"_py).attr("text"_py);
        // A missing force element causes no error at this point. It raises AttributeError later,
        // in `forces_match`, and only when there is a shear result to compare it with.
        py::object maximum = part("ConcreteCheckResultBase[Check=\"Fatigue\"]/InternalForceMax"_py);
        py::object minimum = part("ConcreteCheckResultBase[Check=\"Fatigue\"]/InternalForceMin"_py);
        py::dict shear_values;
        py::object shears = results.attr("findall"_py)("ConcreteCheckResultBase[Check=\"Shear\"]"_py);
        for (py::handle shear : shears) {
            // Reading is put off until a match is found, so a shear result that belongs to neither
            // extreme may lack numbers without failing the reader.
            auto read = [&] {
                return values(shear,
                              {"Ved"_py, "Vrd"_py, "Vrdc"_py, "Vrdmax"_py, "Vrdr"_py, "Vrds"_py, "CheckValue"_py});
            };
            // The two tests are independent, not alternatives. If the largest and smallest forces
            // have the same texts, one shear result fills both "max" and "min", each with its own
            // dictionary. If several results match, the last one stays.
            if (forces_match(shear, maximum)) shear_values["max"_py] = read();
            if (forces_match(shear, minimum)) shear_values["min"_py] = read();
        }
        py::dict out;
        out["fatigue"_py] = fatigue_values;
        // With no matching shear result this is an empty dictionary and not None, so callers have
        // to test for the keys "max" and "min".
        out["shear"_py] = shear_values;
        return out;
    });
}

py::object extremes(const Args& a) {
    // The strings serve both as the method names called below and as the keys of each entry, in
    // this order.
    const py::handle names[] = {"capacity"_py,    "shear"_py,     "torsion"_py,           "interaction"_py,
                                "crack_width"_py, "detailing"_py, "stress_limitation"_py, "fatigue"_py};
    std::vector<py::list> lists;
    // Each reader is called as an attribute of the object, so overridden readers count. Each goes
    // through the extremes by itself, and an error in one of them makes the whole call fail.
    for (py::handle name : names) lists.push_back(a.attr(name)());
    py::list out;
    std::size_t shortest = SIZE_MAX;
    // Joins the lists by position up to the shortest, as Python's zip does: lengths of 3, 3 and 2
    // would give two entries. The lists differ in length only if an overridden method returns
    // another number of entries. `SIZE_MAX` is just the starting value and is replaced by the
    // first list.
    for (const py::list& list : lists) shortest = std::min<std::size_t>(shortest, py::len(list));
    for (std::size_t n = 0; n < shortest; ++n) {
        py::dict entry;
        // `names` and `lists` run in parallel: index k was filled from name k above, so the two
        // must keep the same order.
        for (std::size_t k = 0; k < lists.size(); ++k) entry[names[k]] = lists[k][n];
        out.append(entry);
    }
    return out;
}

}  // namespace section_result

namespace whole_parser {

/// Raises `ParsingError` with the invalid-file message, caused by `cause`.
[[noreturn]] void invalid(const Args& a, py::handle cause) {
    // The error class is fetched from the module's globals at the moment of raising.
    py::object error = a.global("ParsingError"_py)("Provided 'xml_file' is not a valid XML file."_py);
    rt::raise_from(error, cause, cause);
}

/// __init__(self, xml_file): the whole document as one tree, read with the shared reader, which
/// refuses a document type (and with it every entity declaration) before anything is built.
py::object init(const Args& a) {
    auto [self, xml_file] = a.unpack<2>();
    // `getvalue` belongs to in-memory streams and returns the whole content whatever the read
    // position. An ordinary open file lacks it, and the AttributeError leaves unchanged because
    // the call stands before the try block.
    py::object content = xml_file.attr("getvalue"_py)();
    py::object et = a.global("ET"_py);
    py::object root;
    try {
        root = document_root(et, content);
    } catch (py::error_already_set& e) {
        // Only the XML library's own parse error is turned into `ParsingError`. Anything else
        // raised while the tree is built goes on to the caller as it is.
        if (!e.matches(rt::getattr(et, "ParseError"_py))) throw;
        invalid(a, e.value());
    }
    // The root is stored only after a successful parse. The other methods read `_root` and never
    // parse again, so later changes to the stream have no effect on them.
    rt::setattr(self, "_root"_py, root);
    return {};
}

/// The id of a section element: int() of its first SectionId's text, `int` being the body's global.
py::object section_id_of(const Args& a, py::handle section) {
    py::object id_element = section.attr("find"_py)("SectionId"_py);
    // A section without a SectionId raises AttributeError, and one whose text is no whole number
    // raises ValueError. Neither is turned into `ParsingError`.
    return a.global("int"_py)(id_element.attr("text"_py));
}

/// section_ids: the ids of the root's direct section elements, in document order, with other threads
/// let in between sections.
py::object section_ids(const Args& a) {
    py::list ids;
    for (py::handle section : a.attr("_root"_py).attr("findall"_py)("SectionConcreteCheckResult"_py)) {
        rt::check_signals();
        // Duplicate ids are kept, so the list has one item for each section element.
        // `_section_element` would return only the first of such sections.
        ids.append(section_id_of(a, section));
    }
    return ids;
}

/// _element_to_dict(cls, e): {tag: [children as dicts]} or {tag: text}. The whole walk keeps its
/// finished lists and dicts out of the cycle collector until the outermost call ends: a document of
/// many thousands of elements otherwise sets off full collections again and again. Each level
/// hands its scope to the next (an override collects alone), and lets other threads in between
/// children and while the outermost gives the containers back.
py::object element_to_dict(const Args& a) {
    auto [cls, e] = a.unpack<2>();
    rt::UntrackedResults untracked;
    py::list children;
    for (py::handle child : e) {
        // Every few dozen elements of the walks, at whatever depth: a check at each costs a few percent.
        static unsigned walked = 0;
        // The counter is static and so shared by all levels and calls. A per-call counter would
        // rarely reach 32 in a deep tree with few children at each level. When the unsigned value
        // overflows it wraps to zero, and since 32 divides its range the spacing stays even.
        if (++walked % 32 == 0) rt::check_signals();
        // The recursion goes through the class attribute, so an override in a subclass is used for
        // the children as well.
        children.append(untracked.call_method(cls, "_element_to_dict"_py, child));
    }
    const bool any = py::len(children) != 0;
    // An empty list is not handed over, because a leaf does not use it: the result then holds the
    // text instead.
    if (any) untracked.keep_out(children);
    py::dict out;
    // Children are kept in a list so that repeated tags survive: `<A><B>1</B><B>2</B></A>` becomes
    // {"A": [{"B": "1"}, {"B": "2"}]}. A leaf without text gives {tag: None}. Attributes, and the
    // text of an element that has children, are left out.
    out[e.attr("tag"_py)] = any ? py::object(children) : e.attr("text"_py);
    untracked.keep_out(out);
    // This has to follow the last `keep_out`, so that the dictionary returned here is among the
    // containers given back.
    untracked.give_back_checking();
    return out;
}

/// raw_results(self): the whole document as nested dictionaries, built anew.
py::object raw_results(const Args& a) { return a.attr("_element_to_dict"_py)(a.attr("_root"_py)); }

/// _section_element(self, section_id): the first section whose id equals the argument as given, with
/// other threads let in between sections.
py::object section_element(const Args& a) {
    auto [self, section_id] = a.unpack<2>();
    for (py::handle section : a.attr("_root"_py).attr("findall"_py)("SectionConcreteCheckResult"_py)) {
        rt::check_signals();
        // The id from the file goes through `int`, the argument does not. For a section with id 4,
        // the arguments 4 and 4.0 match but "4" does not and ends in the error below. The scan
        // stops at the first match, yet a malformed id in an earlier section raises before the
        // match is reached.
        if (rt::eq(section_id_of(a, section), section_id)) return py::reinterpret_borrow<py::object>(section);
    }
    rt::raise(a.global("ParsingError"_py)(
        rt::cat("section with id 'section_id = "_py, section_id, "' is not available in the result file."_py)));
}

/// <kind>_results(self, section_id): the `Reader` of a SectionResult made for the section.
template <rt::Literal Reader>
py::object results(const Args& a) {
    auto [self, section_id] = a.unpack<2>();
    // The section is searched for from the start of the document at each call. For several results
    // of one section, keeping a single SectionResult saves repeated scans.
    py::object element = a.attr("_section_element"_py)(section_id);
    // The argument is passed on as the id, not the number read from the file. The class is looked
    // up by name, so the readers are shared with the streaming parser.
    py::object section = a.global("QuorlaOutputFileParser"_py).attr("SectionResult"_py)(section_id, element);
    return section.attr(rt::interned<Reader>())();
}

}  // namespace whole_parser

namespace reader_docs {

// The entry format of each result reader, as its code block: one dictionary per extreme. The
// whole-document parser's `*_results` methods show the same block as the reader they call.

constexpr const char* capacity_format = R"(
            {
                'Fu': {
                    'N': float,
                    'Qy': float,
                    'Qz': float,
                    'Mx': float,
                    'My': float,
                    'Mz': float,
                },  # or None
                'Fu1': {...},  # same keys as 'Fu', or None
                'Fu2': {...},  # same keys as 'Fu', or None
                'CheckValue': float,
                'Result': str,  # new in v13.4.0
            }
)";

// The keys follow the tag list in `shear`, with Result added last, and have to be changed together
// with it. The indentation inside the raw string is part of the docstring, so it must not be
// reformatted with the surrounding C++.
constexpr const char* shear_format = R"(
            {
                'Ved': float,
                'Vrd': float,
                'Vrdc': float,
                'Vrdmax': float,
                'Vrdr': float,
                'Vrds': float,
                'CheckValue': float,
                'Result': str,  # new in v13.4.0
            }
)";

constexpr const char* torsion_format = R"(
            {
                'Ted': float,
                'Trdc': float,
                'Trdmax': float,
                'Trds': float,
                'Trd': float,
                'CheckValue': float,
                'Result': str,
            }
)";

constexpr const char* interaction_format = R"(
            {
                'Ned': float,
                'Medy': float,
                'Medz': float,
                'Ved': float,
                'Ted': float,
                'CheckValue': float,
                'CheckValueShearAndTorsion': float,
                'CheckValueShearTorsionAndBending': float,
                'Result': str,
            }
)";

// "Result" closes each term because `crack_width` adds it after the numbers.
constexpr const char* crack_width_format = R"(
            {
                'short': {
                    'N': float,
                    'My': float,
                    'Mz': float,
                    'W': float,
                    'Wlim': float,
                    'CheckValue': float,
                    'Result': str,  # new in v13.4.0
                },  # or None
                'long': {...},  # same keys as 'short', or None
            }
)";

// "longitudinal" and "shear" repeat the values of "CheckValueLongReinf" and
// "CheckValueShearReinf"; only CheckValue among the numbers is required.
constexpr const char* detailing_format = R"(
            {
                'longitudinal': Optional[float],
                'shear': Optional[float],
                'CheckValue': float,  # new in v13.4.0
                'CheckValueLongReinf': Optional[float],  # new in v13.4.0
                'CheckValueShearReinf': Optional[float],  # new in v13.4.0
                'Result': str,  # new in v13.4.0
            }
)";

// "short" and "long" at the top level map a type to a bare stress, whereas inside the six check
// entries they map to a record of three values.
constexpr const char* stress_limitation_format = R"(
            {
                'short': {<TypeCheck>: Optional[float], ...},  # or None
                'long': {<TypeCheck>: Optional[float], ...},  # or None
                'Check_7_2_2_Concrete_fck': {  # new in v13.4.0
                    'short': {'Stress': Optional[float], 'CheckValue': float, 'Result': str},
                    'long': {'Stress': Optional[float], 'CheckValue': float, 'Result': str},
                },  # or None; 'short' and 'long' only when present, as in each entry below
                'Check_7_2_3_Concrete_fck': {...},  # new in v13.4.0
                'Check_7_2_5_Tendons_fpk': {...},  # new in v13.4.0
                'Check_7_2_5_ReinforcementBars_fyk': {...},  # new in v13.4.0
                'Check_5_10_3_2_Tendons': {...},  # new in v13.4.0
                'Check_5_10_2_1_1_Tendons': {...},  # new in v13.4.0
            }
)";

constexpr const char* fatigue_format = R"(
            {
                'fatigue': {
                    'CheckValue': float,
                    'DecisionMethod': str,
                    'Result': str,  # new in v13.4.0
                },
                'shear': {
                    'max': {
                        'Ved': float,
                        'Vrd': float,
                        'Vrdc': float,
                        'Vrdmax': float,
                        'Vrdr': float,
                        'Vrds': float,
                        'CheckValue': float,
                        'Result': str,  # new in v13.4.0
                    },  # only when a shear result has the largest fatigue forces
                    'min': {...},  # same keys as 'max'; only when a shear result has the smallest fatigue forces
                },
            }
)";

// The keys and their order are those of `names` in `section_result::extremes`.
constexpr const char* extremes_format = R"(
            {
                'capacity': Optional[dict],
                'shear': Optional[dict],
                'torsion': Optional[dict],  # new in v13.4.0
                'interaction': Optional[dict],  # new in v13.4.0
                'crack_width': Optional[dict],
                'detailing': Optional[dict],
                'stress_limitation': Optional[dict],
                'fatigue': Optional[dict],
            }
)";

/// A docstring of `summary`, then the paragraph `returns` with the code block `format`, then
/// the field list `fields` (indented lines, each ending in a newline), if any.
std::string doc_with_format(const char* summary, const char* returns, const char* format,
                            const char* fields = nullptr) {
    std::string doc = summary;
    // The eight spaces match the indentation of a method docstring, so that tools which strip
    // common indentation treat all paragraphs alike.
    doc += "\n\n        ";
    doc += returns;
    doc += "\n\n        .. code-block:: python\n";
    // Each format string begins with a newline. Together with the newline after the directive it
    // makes the blank line that reStructuredText needs between a directive and its content.
    doc += format;
    if (fields) {
        // The format ends in one newline, so this second one separates the field list from the
        // code block. Without it the fields would run directly on from the block.
        doc += "\n";
        doc += fields;
    }
    // Puts the closing line of the docstring at the same indentation as its paragraphs.
    doc += "        ";
    return doc;
}

constexpr const char* entry_per_extreme =
    "Returns a list of dictionaries (or None if not present for a certain extreme) in the following format:";

// Used only for the whole-document parser, whose methods take a section id. The readers of
// `SectionResult` have no such parameter and pass no field list.
constexpr const char* section_id_fields =
    "        :param section_id: id of a check section that must be present in the output file.\n"
    "        :raises ParsingError: when no section with 'section_id' is present in the output file.\n";

}  // namespace reader_docs

void declare_parsers(rt::Module& m) {
    auto streaming =
        m.class_("QuorlaOutputFileParser",
                 "\n"
                 "    Parser that extracts results from an output file (.xml) of QUORLA, section by section.\n"
                 "\n"
                 "    The results of a section are read with the methods of `SectionResult`: `extremes`,\n"
                 "    `capacity`, `shear`, `torsion`, `interaction`, `crack_width`, `detailing`,\n"
                 "    `stress_limitation` and `fatigue`.\n"
                 "\n"
                 "    Usage with a File:\n"
                 "\n"
                 "    .. code-block:: python\n"
                 "\n"
                 "        output_file = analysis.get_output_file(as_file=True)\n"
                 "        with output_file.open_binary() as f:\n"
                 "            parser = QuorlaOutputFileParser(f)\n"
                 "            for section in parser.section_results():\n"
                 "                capacity = section.capacity()\n"
                 "\n"
                 "    Usage with a BytesIO:\n"
                 "\n"
                 "    .. code-block:: python\n"
                 "\n"
                 "        parser = QuorlaOutputFileParser(analysis.get_output_file())\n"
                 "        section = parser.section_result(4)\n"
                 "        for extreme in section.extremes():\n"
                 "            capacity = extreme['capacity']\n"
                 "    ");
    streaming.def("__init__", "self, xml_file: BinaryIO -> None", quorla_output_file_parser::init,
                  "\n        :param xml_file: output XML file (.xml) of QUORLA.\n        ");
    streaming.def("_reset_file", "self -> None", quorla_output_file_parser::reset_file,
                  "Reset the position of the file to its original location.");
    streaming.def("section_result", "self, id_: int -> 'QuorlaOutputFileParser.SectionResult'",
                  quorla_output_file_parser::section_result, "Retrieve the section result of the provided id.");
    streaming.def("section_results", "self -> Iterator['QuorlaOutputFileParser.SectionResult']",
                  quorla_output_file_parser::section_results, "Iterates through all section results.");

    // The section class is declared through the streaming class and so becomes its attribute.
    // `whole_parser::results` reaches it in the same way, as
    // `QuorlaOutputFileParser.SectionResult`.
    auto section =
        streaming.class_("SectionResult", " Parsed result section, on which specific results can be retrieved. ");
    // The two arguments are stored unchanged under these attribute names. The extreme iterator
    // later reads "_element" by name, so the name cannot be changed here alone.
    section.def("__init__", "self, id_: int, element: ET.Element -> None", rt::store<"_id", "_element">,
                "Do not instantiate this object directly, but retrieve it through "
                ":meth:`QuorlaOutputFileParser.section_results`.");
    // Reads back what `__init__` stored, so the id has whatever type the caller passed.
    section.property("id_", rt::stored<"_id">, nullptr,
                     {.doc = " Returns the 'SectionId' of current section. ", .returns = "int"});
    // One row for each method. The signature and the introductory sentence are not in the table;
    // the loop derives them from the name.
    const struct {
        const char* name;
        const char* summary;
        const char* format;
        rt::Body body;
    } readers[] = {
        {"extremes", "Get all results combined per extreme for the current section.", reader_docs::extremes_format,
         section_result::extremes},
        {"_iter_extreme_results", nullptr, nullptr, section_result::iter_extreme_results},
        {"capacity", "Get the capacity results of all extremes for the current section.", reader_docs::capacity_format,
         section_result::capacity},
        {"shear", "Get the shear resistances for all extremes for the current section.", reader_docs::shear_format,
         section_result::shear},
        {"torsion", "Get the torsion results for all extremes for the current section. ::version(v13.4.0)",
         reader_docs::torsion_format, section_result::torsion},
        {"interaction", "Get the interaction results for all extremes for the current section. ::version(v13.4.0)",
         reader_docs::interaction_format, section_result::interaction},
        {"crack_width", "Get the crack width (short/long) results for all extremes for the current section.",
         reader_docs::crack_width_format, section_result::crack_width},
        {"detailing",
         "Get the unity checks of the longitudinal reinforcement and shear reinforcement\n"
         "        for all extremes for the current section.",
         reader_docs::detailing_format, section_result::detailing},
        {"stress_limitation",
         "Get the short- and long-term stress limitation results for all extremes for the current section.",
         reader_docs::stress_limitation_format, section_result::stress_limitation},
        {"fatigue", "Get the fatigue results for all extremes for the current section.", reader_docs::fatigue_format,
         section_result::fatigue},
    };
    for (const auto& reader : readers) {
        // Wrapping the name in a `string_view` compares the characters. Comparing two `const
        // char*` values directly would compare addresses.
        const bool extremes = std::string_view(reader.name) == "extremes";
        const bool iterator = std::string_view(reader.name) == "_iter_extreme_results";
        // Two names get signatures of their own and the other eight share the last one. The
        // entries of `extremes` are not optional, because it builds a dictionary for every
        // position even when all its values are None.
        const char* signature = extremes   ? "self -> List[dict]"
                                : iterator ? "self -> Iterator[ET.Element]"
                                           : "self -> List[Optional[dict]]";
        const char* returns = extremes ? "Returns a list of dictionaries, one per extreme, each mapping the name of "
                                         "every reader to\n        that reader's entry for the extreme (a "
                                         "dictionary, or None), in the following format:"
                                       : reader_docs::entry_per_extreme;
        // The iterator row has null for both summary and format. Testing the format first keeps
        // the null summary from reaching `std::string`, and the same test below leaves that method
        // without a docstring.
        const std::string doc =
            reader.format ? reader_docs::doc_with_format(reader.summary, returns, reader.format) : std::string();
        section.def(reader.name, signature, reader.body, {.doc = reader.format ? doc.c_str() : nullptr});
    }
    // The nested class is finished before its outer class, and `sections::declare` needs the
    // finished class object, so these three calls have to stay in this order.
    py::object section_class = section.create();
    sections::declare(m, section_class);
    streaming.create();

    auto whole = m.class_("OutputFileParser");
    whole.def("__init__", "self, xml_file: StringIO -> None", whole_parser::init,
              "\n"
              "        Extracts results from an output file (.xml) of QUORLA. For very large result files\n"
              "        `QuorlaOutputFileParser` is advised instead.\n"
              "\n"
              "        :raises ParsingError: when 'xml_file' cannot be parsed.\n"
              "        ");
    whole.property(
        "section_ids", whole_parser::section_ids, nullptr,
        {.doc = "Get all section ids for which results are present in the result file.", .returns = "List[int]"});
    // As a class method its first argument is the class, which is what the body unpacks as `cls`.
    // `raw_results` can still call it through the instance.
    whole.def("_element_to_dict", "cls, e: ET.Element -> dict", whole_parser::element_to_dict,
              {.decorators = rt::Decorator::class_method});
    whole.def("raw_results", "self -> dict", whole_parser::raw_results, "Get the (complete) raw results in dict form.");
    whole.def("_section_element", "self, section_id: int -> ET.Element", whole_parser::section_element);
    // Each row ties a public name to the reader it forwards to. Torsion, interaction and extremes
    // have no row, so they are reachable only through `SectionResult`.
    const struct {
        const char* name;
        const char* signature;
        rt::Body body;
        const char* summary;
        const char* format;  // that of the reader called
    } results[] = {
        {"capacity_results", "self, section_id: int -> List[Optional[Dict[str, Any]]]",
         whole_parser::results<"capacity">,
         "Get the result of applied internal forces of all extremes for the section with provided 'section_id'.",
         reader_docs::capacity_format},
        {"shear_results", "self, section_id: int -> List[Optional[Dict[str, Any]]]", whole_parser::results<"shear">,
         "Get the shear resistances for all extremes for the section with provided 'section_id'.",
         reader_docs::shear_format},
        {"crack_width_results", "self, section_id: int -> List[Optional[Dict[str, Optional[Dict[str, Any]]]]]",
         whole_parser::results<"crack_width">,
         "Get the crack width (short/long) results for all extremes for the section with provided 'section_id'.",
         reader_docs::crack_width_format},
        {"detailing_results", "self, section_id: int -> List[Optional[Dict[str, Optional[float]]]]",
         whole_parser::results<"detailing">,
         "Get the unity checks of the longitudinal and the shear reinforcement for all extremes for the section "
         "with provided 'section_id'.",
         reader_docs::detailing_format},
        {"stress_limitation_results", "self, section_id: int -> List[Optional[Dict[str, Optional[float]]]]",
         whole_parser::results<"stress_limitation">,
         "Get the short- and long-term stress limitation results for all extremes for provided 'section_id'.",
         reader_docs::stress_limitation_format},
        {"fatigue_results", "self, section_id: int -> List[Optional[dict]]", whole_parser::results<"fatigue">,
         "Get the fatigue results for all extremes for the provided 'section_id'.", reader_docs::fatigue_format},
    };
    for (const auto& result : results) {
        // The same introductory sentence and format as for the reader are used here, so the two
        // docstrings cannot drift apart; only the summary and the section id fields differ.
        const std::string doc = reader_docs::doc_with_format(result.summary, reader_docs::entry_per_extreme,
                                                             result.format, reader_docs::section_id_fields);
        whole.def(result.name, result.signature, result.body, doc.c_str());
    }
    whole.create();
}

}  // namespace korvel::quorla_job
