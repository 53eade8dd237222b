// cpp/external/quorla/quorla/sections.h — the sections of the streaming parser as its reader holds
// them: each `SectionConcreteCheckResult` as compact C++ nodes, turned into ElementTree elements only
// when something reads `SectionResult._element`, and read directly by the result readers until then.
#pragma once

#include "quorla.h"
#include "xmlread/xmlread.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvel::quorla_job::sections {

inline constexpr std::uint32_t none = UINT32_MAX;

/// The element names the readers look for: every read numbers them first, in this order
/// (`known_names` in sections.cpp spells them).
enum Known : std::uint32_t {
    section_tag,
    section_id_tag,
    extreme_results_tag,
    result_type_tag,
    check_results_tag,
    check_result_base_tag,
    check_tag,
    fu_tag,
    fu1_tag,
    fu2_tag,
    check_value_tag,
    result_tag,
    ved_tag,
    vrd_tag,
    vrdc_tag,
    vrdmax_tag,
    vrdr_tag,
    vrds_tag,
    ted_tag,
    trdc_tag,
    trdmax_tag,
    trds_tag,
    trd_tag,
    ned_tag,
    medy_tag,
    medz_tag,
    shear_and_torsion_tag,
    shear_torsion_and_bending_tag,
    n_tag,
    my_tag,
    mz_tag,
    w_tag,
    wlim_tag,
    long_reinf_tag,
    shear_reinf_tag,
    type_check_tag,
    stress_tag,
    decision_method_tag,
    internal_force_max_tag,
    internal_force_min_tag,
    qy_tag,
    qz_tag,
    mx_tag,
    known_count
};

/// Texts as str, the blank ones (the indentation between elements, which repeats) shared, up to
/// 256 kinds.
class SharedTexts {
public:
    py::object text(std::string_view text);
    void traverse(rt::Visitor& visit) const noexcept {
        for (const auto& [text, object] : blanks_) visit(object);
    }

private:
    std::unordered_map<std::string, py::object> blanks_;
};

/// What one read shares with the sections it hands out: the element names it met, numbered, with
/// their ElementTree tags; the ElementTree factories; the blank texts, which repeat. Kept by a
/// holder (rt::make_holder), which the read and each of its sections keep.
class Vocabulary final : public rt::Traversable {
public:
    /// `element` and `sub_element` are ElementTree's factories.
    Vocabulary(py::handle element, py::handle sub_element);
    void traverse(rt::Visitor& visit) const noexcept override;

    /// The number of expat's resolved name `name`, given on first sight.
    std::uint32_t id(std::string_view name);
    /// ElementTree's tag of a numbered name.
    py::handle tag(std::uint32_t id) const { return tags_[id]; }
    /// A text as str; blank texts are shared.
    py::object text(std::string_view text) { return texts_.text(text); }

    py::object element, sub_element;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
    std::vector<py::object> tags_;
    SharedTexts texts_;
};

/// A run of text in a section's arena.
struct Span {
    std::size_t offset = 0, size = 0;
};

struct Attribute {
    std::uint32_t name;
    Span value;
};

/// One element of a section. Nodes are kept in start-tag order, so the nodes below node i are
/// i + 1 up to `end`, in document order.
struct Node {
    std::uint32_t name = 0;
    std::uint32_t first = none;  ///< first child
    std::uint32_t next = none;   ///< next sibling
    std::uint32_t end = 0;       ///< one past the last node below it
    std::uint32_t attributes = 0, attribute_count = 0;
    std::uint32_t nested = none;  ///< a section nested in this one: its index in Section::inner
    Span text, tail;              ///< empty: None
};

/// One section as read. Node 0 is the section element (its tail is not kept). Kept by a holder,
/// which its unbuilt element keeps (see unbuilt).
struct Section final : rt::Traversable {
    py::object vocabulary;  ///< the holder of the read's Vocabulary
    std::vector<Node> nodes;
    std::string arena;  ///< texts and attribute values
    std::vector<Attribute> attributes;
    /// The sections nested in this one, each standing in its node with `nested`: their element is
    /// the very element those sections hand out.
    std::vector<py::object> inner;
    py::object element;    ///< the section's element, once built
    bool cleared = false;  ///< emptied before its element was built: builds as the bare element
    /// Emptied at all: as ElementTree's `clear()` leaves it, without a tail in the section around it.
    bool emptied = false;
    // Code that runs while the nodes are read or built (a finalizer, a replaced ElementTree
    // factory) may build or empty the section: the nodes stay until the last user is done.
    unsigned busy = 0;  ///< reads and builds under way
    /// The stacks (greenlets) building its element, each its rt::current_stack(). Another stack
    /// that reads the element meanwhile builds it too, and the first to finish gives it to all. A
    /// stack that ended without unwinding (a greenlet dropped after its thread ended) never
    /// finishes: its entry and its use are dropped when found.
    std::vector<rt::StackId> builders;
    bool clear_pending = false;  ///< emptied while being built: its element is emptied once built
    bool drop_nodes = false;     ///< the nodes are no longer needed: freed when nothing uses them

    std::string_view view(Span span) const { return {arena.data() + span.offset, span.size}; }
    Vocabulary& words() const { return rt::held<Vocabulary>(vocabulary); }
    void traverse(rt::Visitor& visit) const noexcept override {
        visit(vocabulary);
        for (const py::object& section : inner) visit(section);
        visit(element);
    }
};

/// Collects the sections of a document as they end, in end-tag order, each as an unbuilt element
/// (below). Elements outside sections are never kept.
class Collector final : public xml::Handler {
public:
    /// `vocabulary` is the holder of the read's Vocabulary.
    explicit Collector(py::object vocabulary)
        : vocabulary_(std::move(vocabulary)), words_(&rt::held<Vocabulary>(vocabulary_)) {}

    std::deque<py::object> finished;  ///< unbuilt elements of ended sections not yet handed out

    void start(const char* name, const char** attributes) override;
    void text(const char* data, std::size_t size) override;
    void end(const char* name) override;
    /// A read pauses once a section has ended, so that it is handed out before the next are read.
    bool pause() const override { return !finished.empty(); }
    /// Shows the collector what the read holds: the vocabulary and the sections, read or open.
    void traverse(rt::Visitor& visit) const noexcept;

private:
    struct Open {
        std::uint32_t index;
        std::uint32_t last = none;  ///< last child so far
        std::size_t arena_mark, attribute_mark, inner_mark;
    };
    Span append(std::string_view text);

    py::object vocabulary_;
    Vocabulary* words_;                 ///< what vocabulary_ holds
    std::unique_ptr<Section> current_;  ///< the open outermost section
    std::vector<Open> open_;
};

/// An unbuilt element: what `SectionResult._element` holds for a streamed section until it is
/// read. Objects of a private class; `declare` makes it.
py::object unbuilt(std::unique_ptr<Section> section);
/// Its element, built on first request as ElementTree's TreeBuilder builds it.
py::object element_of(py::handle unbuilt);
/// Empties it as ElementTree's `clear()` empties an element.
void clear(py::handle unbuilt);
/// `value`, a value of `holder._element`, as the element: an unbuilt element is built, and put in
/// its place where `holder`'s dict still holds it and no lookup there runs Python code.
py::object as_element(py::handle holder, py::object value);
/// int() of the text of the section's first SectionId child, with the interpreter's errors.
py::object section_id(py::handle unbuilt, py::handle int_type);
/// Whether `cls(id, unbuilt)` makes a SectionResult of ours that stores what it is given.
bool takes_unbuilt(py::handle cls);

/// The unbuilt section behind `self._element` of a reader's `self`, when the reader may read it
/// in place of the element: `self` is one of our SectionResult objects, its element not built and
/// holding no nested section, and its extremes are walked by our own `_iter_extreme_results`.
/// Keeps the section and its nodes while it lives.
class Readable {
public:
    Readable() = default;
    Readable(py::object holder, Section* section);
    Readable(Readable&& other) noexcept;
    Readable(const Readable&) = delete;
    Readable& operator=(const Readable&) = delete;
    Readable& operator=(Readable&&) = delete;
    ~Readable();

    explicit operator bool() const { return section != nullptr; }
    Section* section = nullptr;

private:
    py::object holder_;  ///< the holder that owns the section
};
Readable readable(const Args& a);

/// The readers over an unbuilt section, each giving what the reader of the same name gives
/// through ElementTree (sections_read.cpp).
py::list capacity(const Section& s);
py::list shear(const Section& s);
py::list torsion(const Section& s);
py::list interaction(const Section& s);
py::list crack_width(const Section& s);
py::list detailing(const Section& s);
py::list stress_limitation(const Section& s);
py::list fatigue(const Section& s);

/// Gives SectionResult the attribute `_element` that builds an unbuilt element when read, and
/// records the functions the fast paths rely on.
void declare(rt::Module& m, py::handle section_result);

}  // namespace korvel::quorla_job::sections
