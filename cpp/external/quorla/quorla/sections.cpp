// cpp/external/quorla/quorla/sections.cpp — the sections of the streaming parser as C++ nodes
// (sections.h): how the reader collects them, the unbuilt element that stands for a section's
// element until it is read, and the attribute `SectionResult._element` that builds it then.
#include "sections.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace korvel::quorla_job::sections {

namespace {

/// The spelling of each Known name, in its order.
constexpr const char* known_names[known_count] = {"SectionConcreteCheckResult",
                                                  "SectionId",
                                                  "ExtremeResults",
                                                  "ResultType",
                                                  "CheckResults",
                                                  "ConcreteCheckResultBase",
                                                  "Check",
                                                  "Fu",
                                                  "Fu1",
                                                  "Fu2",
                                                  "CheckValue",
                                                  "Result",
                                                  "Ved",
                                                  "Vrd",
                                                  "Vrdc",
                                                  "Vrdmax",
                                                  "Vrdr",
                                                  "Vrds",
                                                  "Ted",
                                                  "Trdc",
                                                  "Trdmax",
                                                  "Trds",
                                                  "Trd",
                                                  "Ned",
                                                  "Medy",
                                                  "Medz",
                                                  "CheckValueShearAndTorsion",
                                                  "CheckValueShearTorsionAndBending",
                                                  "N",
                                                  "My",
                                                  "Mz",
                                                  "W",
                                                  "Wlim",
                                                  "CheckValueLongReinf",
                                                  "CheckValueShearReinf",
                                                  "TypeCheck",
                                                  "Stress",
                                                  "DecissionMethod",
                                                  "InternalForceMax",
                                                  "InternalForceMin",
                                                  "Qy",
                                                  "Qz",
                                                  "Mx"};

/// Whitespace-only texts (the indentation between elements) are shared up to this many kinds.
constexpr std::size_t max_shared_blanks = 256;

/// What the module declared, for the checks of the fast paths. Set once at import and kept for
/// the life of the process, as the module's classes are.
struct Declared {
    PyObject* unbuilt_class = nullptr;   ///< the private class of unbuilt elements
    PyObject* element_slot = nullptr;    ///< the `_element` descriptor of SectionResult
    PyObject* section_result = nullptr;  ///< QuorlaOutputFileParser.SectionResult
    PyObject* init = nullptr;            ///< its own __init__
    PyObject* iterate = nullptr;         ///< its own _iter_extreme_results
};

Declared& declared() {
    static Declared state;
    return state;
}

/// The dict of an object's attributes (made if the object keeps them inline).
py::object instance_dict(py::handle obj) {
    PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
    if (!dict) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(dict);
}

/// Throws the AttributeError of a missing `_element`, in the interpreter's words.
[[noreturn]] void no_element_attribute(py::handle obj) {
    PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'", Py_TYPE(obj.ptr())->tp_name,
                 "_element"_py.ptr());
    throw py::error_already_set();
}

/// The holder of an unbuilt element's section, and the section, valid while the holder is kept.
std::pair<py::object, Section*> pinned(py::handle unbuilt) {
    py::object holder = rt::getattr(unbuilt, "_section"_py);
    Section* section = &rt::held<Section>(holder);
    return {std::move(holder), section};
}

/// The attribute dictionary of a node, or an empty object when it has none.
py::object node_attributes(const Section& s, const Node& node) {
    if (node.attribute_count == 0) return py::object();
    py::dict out;
    Vocabulary& words = s.words();
    for (std::uint32_t i = node.attributes; i < node.attributes + node.attribute_count; ++i) {
        const Attribute& attribute = s.attributes[i];
        out[words.tag(attribute.name)] = words.text(s.view(attribute.value));
    }
    return out;
}

/// The elements of a section, made as ElementTree's TreeBuilder makes them (text before the first
/// child, tail after each end tag), without recursion over its nodes: a document may nest deeper
/// than the C++ stack allows. A nested section is the element that section builds.
py::object build(Section& s) {
    Vocabulary& words = s.words();
    if (s.cleared || s.nodes.empty()) return words.element(words.tag(section_tag));
    py::object top;
    std::vector<std::pair<std::uint32_t, py::object>> pending{{0, py::object()}};
    std::vector<std::uint32_t> children;
    while (!pending.empty()) {
        auto [index, parent] = std::move(pending.back());
        pending.pop_back();
        const Node& node = s.nodes[index];
        py::object element;
        bool tail = parent && node.tail.size;
        if (node.nested != none) {
            py::object inner = s.inner[node.nested];
            element = element_of(inner);
            parent.attr("append"_py)(element);
            // Emptied when the iteration passed it, as ElementTree's clear() drops the tail too.
            if (pinned(inner).second->emptied) tail = false;
        } else {
            py::object attrib = node_attributes(s, node);
            py::handle tag = words.tag(node.name);
            if (!parent) element = attrib ? words.element(tag, attrib) : words.element(tag);
            else element = attrib ? words.sub_element(parent, tag, attrib) : words.sub_element(parent, tag);
            if (node.text.size) rt::setattr(element, "text"_py, words.text(s.view(node.text)));
            children.clear();
            for (std::uint32_t child = node.first; child != none; child = s.nodes[child].next)
                children.push_back(child);
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                pending.emplace_back(*child, element);
        }
        if (tail) rt::setattr(element, "tail"_py, words.text(s.view(node.tail)));
        if (!top) top = element;
    }
    return top;
}

/// Frees what the nodes of a section hold, now or, while they are in use, when the last user is done.
void release_nodes(Section& s) {
    if (s.busy) {
        s.drop_nodes = true;
        return;
    }
    s.drop_nodes = false;
    s.nodes = {};
    s.arena = {};
    s.attributes = {};
    s.inner = {};
}

/// Drops the builders whose stack has ended without unwinding, with their use of the nodes, and
/// frees the nodes once nothing uses them and they are no longer needed.
void settle(Section& s) {
    s.busy -= static_cast<unsigned>(std::erase_if(s.builders, [](const rt::StackId& b) { return rt::stack_ended(b); }));
    if (s.busy == 0 && s.drop_nodes) release_nodes(s);
}

/// Ends one use of a section's nodes.
void done_with(Section& s) {
    --s.busy;
    settle(s);
}

/// `_element.__get__(self, instance, owner=None)`: the stored element; an unbuilt one is built
/// and stored in its place.
py::object slot_get(const Args& a) {
    auto [self, instance, owner] = a.unpack<3>();
    (void)self;
    if (instance.is_none()) {
        if (!PyType_Check(owner.ptr())) rt::raise(PyExc_TypeError, "__get__(None, None) is invalid");
        PyErr_Format(PyExc_AttributeError, "type object '%.50s' has no attribute '%U'",
                     reinterpret_cast<PyTypeObject*>(owner.ptr())->tp_name, "_element"_py.ptr());
        throw py::error_already_set();
    }
    py::object dict = instance_dict(instance);
    PyObject* value = PyDict_GetItemWithError(dict.ptr(), "_element"_py.ptr());
    if (!value) {
        if (PyErr_Occurred()) throw py::error_already_set();
        no_element_attribute(instance);
    }
    return as_element(instance, py::reinterpret_borrow<py::object>(value));
}

/// `_element.__set__(self, instance, value)`: stored in the instance's dict, as a plain attribute.
py::object slot_set(const Args& a) {
    auto [self, instance, value] = a.unpack<3>();
    (void)self;
    rt::setitem(instance_dict(instance), "_element"_py, value);
    return {};
}

/// `_element.__delete__(self, instance)`.
py::object slot_delete(const Args& a) {
    auto [self, instance] = a.unpack<2>();
    (void)self;
    py::object dict = instance_dict(instance);
    if (PyDict_DelItem(dict.ptr(), "_element"_py.ptr()) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
        PyErr_Clear();
        no_element_attribute(instance);
    }
    return {};
}

/// `__reduce__` of an unbuilt element: deep-copied and pickled as its element, so that a copy of
/// a SectionResult holds what a copy of the element would.
py::object unbuilt_reduce(const Args& a) {
    py::object element = element_of(a.self());
    py::object pick = rt::import("operator").attr("itemgetter"_py)(py::int_(0));
    return py::make_tuple(pick, py::make_tuple(py::make_tuple(element)));
}

/// `__copy__` of an unbuilt element: a shallow copy of its element, a new element as
/// `copy.copy(element)` makes (the reduction above would hand back the element itself).
py::object unbuilt_copy(const Args& a) {
    py::object element = element_of(a.self());
    return rt::import("copy").attr("copy"_py)(element);
}

/// A private class made as `class <name>: ...` would make it, not bound in the module.
py::object private_class(rt::Module& m, const char* name, py::dict ns) {
    ns["__module__"_py] = m.ns["__name__"];
    ns["__qualname__"_py] = py::str(name);
    py::handle type = reinterpret_cast<PyObject*>(&PyType_Type);
    return type(py::str(name), py::make_tuple(), ns);
}

}  // namespace

Vocabulary::Vocabulary(py::handle element_factory, py::handle sub_element_factory)
    : element(py::reinterpret_borrow<py::object>(element_factory)),
      sub_element(py::reinterpret_borrow<py::object>(sub_element_factory)) {
    for (const char* name : known_names) id(name);
}

void Vocabulary::traverse(rt::Visitor& visit) const noexcept {
    visit(element);
    visit(sub_element);
    for (const py::object& tag : tags_) visit(tag);
    texts_.traverse(visit);
}

void Collector::traverse(rt::Visitor& visit) const noexcept {
    for (const py::object& section : finished) visit(section);
    visit(vocabulary_);
    if (current_) current_->traverse(visit);
}

std::uint32_t Vocabulary::id(std::string_view name) {
    auto found = ids_.find(name);
    if (found != ids_.end()) return found->second;
    if (tags_.size() >= none) throw std::length_error("too many element names");
    const auto number = static_cast<std::uint32_t>(tags_.size());
    tags_.push_back(xml::element_tag(name));
    ids_.emplace(std::string(name), number);
    return number;
}

py::object SharedTexts::text(std::string_view text) {
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (blank) {
        auto found = blanks_.find(std::string(text));
        if (found != blanks_.end()) return found->second;
    }
    py::object object = rt::from_utf8(text);
    if (blank && blanks_.size() < max_shared_blanks) blanks_.emplace(std::string(text), object);
    return object;
}

Span Collector::append(std::string_view text) {
    Span span{current_->arena.size(), text.size()};
    current_->arena.append(text);
    return span;
}

void Collector::start(const char* name, const char** attributes) {
    // Outside a section only a section's start is kept; inside one, everything.
    if (open_.empty()) {
        if (std::strcmp(name, known_names[section_tag]) != 0) return;
        current_ = std::make_unique<Section>();
        current_->vocabulary = vocabulary_;
    }
    Section& s = *current_;
    if (s.nodes.size() >= none || s.attributes.size() >= none) throw std::length_error("section too large");
    const auto index = static_cast<std::uint32_t>(s.nodes.size());
    Node node;
    node.name = words_->id(name);
    node.attributes = static_cast<std::uint32_t>(s.attributes.size());
    Open entry{index, none, s.arena.size(), s.attributes.size(), s.inner.size()};
    for (const char** at = attributes; *at; at += 2) {
        const std::uint32_t attribute = words_->id(at[0]);
        s.attributes.push_back({attribute, append(at[1])});
        ++node.attribute_count;
    }
    if (!open_.empty()) {
        Open& parent = open_.back();
        if (parent.last == none) s.nodes[parent.index].first = index;
        else s.nodes[parent.last].next = index;
        parent.last = index;
    }
    s.nodes.push_back(node);
    open_.push_back(entry);
}

void Collector::text(const char* data, std::size_t size) {
    if (open_.empty()) return;
    const Open& top = open_.back();
    Section& s = *current_;
    // Expat may split a run; the pieces of one text arrive together, so they stay adjacent.
    Span& span = top.last == none ? s.nodes[top.index].text : s.nodes[top.last].tail;
    if (span.size == 0) span.offset = s.arena.size();
    s.arena.append(data, size);
    span.size += size;
}

void Collector::end(const char*) {
    if (open_.empty()) return;  // an element outside every section
    const Open entry = open_.back();
    open_.pop_back();
    Section& s = *current_;
    s.nodes[entry.index].end = static_cast<std::uint32_t>(s.nodes.size());
    if (s.nodes[entry.index].name != section_tag) return;
    if (open_.empty()) {
        finished.push_back(unbuilt(std::move(current_)));
        return;
    }
    // A section inside another one: everything read since its start tag lies below it and moves
    // into a section of its own; the outer one keeps a node that stands for its element.
    auto inner = std::make_unique<Section>();
    inner->vocabulary = vocabulary_;
    const std::uint32_t base = entry.index;
    inner->nodes.assign(s.nodes.begin() + base, s.nodes.end());
    for (Node& node : inner->nodes) {
        if (node.first != none) node.first -= base;
        if (node.next != none) node.next -= base;
        node.end -= base;
        node.attributes -= static_cast<std::uint32_t>(entry.attribute_mark);
        if (node.nested != none) node.nested -= static_cast<std::uint32_t>(entry.inner_mark);
        node.text.offset = node.text.size ? node.text.offset - entry.arena_mark : 0;
        node.tail.offset = node.tail.size ? node.tail.offset - entry.arena_mark : 0;
    }
    inner->arena = s.arena.substr(entry.arena_mark);
    s.arena.resize(entry.arena_mark);
    inner->attributes.assign(s.attributes.begin() + static_cast<std::ptrdiff_t>(entry.attribute_mark),
                             s.attributes.end());
    for (Attribute& attribute : inner->attributes) attribute.value.offset -= entry.arena_mark;
    s.attributes.resize(entry.attribute_mark);
    for (std::size_t i = entry.inner_mark; i < s.inner.size(); ++i) inner->inner.push_back(std::move(s.inner[i]));
    s.inner.resize(entry.inner_mark);
    s.nodes.resize(base + 1);
    Node& stand_in = s.nodes[base];
    stand_in.first = none;
    stand_in.end = base + 1;
    stand_in.attribute_count = 0;
    stand_in.text = {};
    stand_in.nested = static_cast<std::uint32_t>(s.inner.size());
    py::object element = unbuilt(std::move(inner));
    s.inner.push_back(element);
    finished.push_back(std::move(element));
}

py::object unbuilt(std::unique_ptr<Section> section) {
    py::object holder = rt::make_holder(std::move(section));
    py::object element = py::handle(declared().unbuilt_class)();
    rt::setattr(element, "_section"_py, holder);
    return element;
}

py::object element_of(py::handle unbuilt) {
    auto [holder, section] = pinned(unbuilt);
    Section& s = *section;
    if (!s.builders.empty()) settle(s);
    if (s.element) return s.element;
    // Reading the element while this stack builds it: the recursion of an attribute that reads
    // itself. Another greenlet's build, suspended in a callback, is no recursion of this one.
    const rt::StackId stack = rt::current_stack();
    for (const rt::StackId& builder : s.builders)
        if (builder == stack)
            rt::raise(PyExc_RecursionError, "maximum recursion depth exceeded while building a section");
    rt::RecursionGuard guard(" while building a section");
    s.builders.push_back(stack);
    ++s.busy;
    auto leave = [&] {
        for (auto it = s.builders.begin(); it != s.builders.end(); ++it) {
            if (*it == stack) {
                s.builders.erase(it);
                break;
            }
        }
    };
    py::object element;
    try {
        element = build(s);
    } catch (...) {
        leave();
        done_with(s);
        throw;
    }
    leave();
    if (s.element) {
        // Another stack finished first: its element is the section's.
        done_with(s);
        return s.element;
    }
    s.element = element;
    release_nodes(s);
    done_with(s);
    if (std::exchange(s.clear_pending, false)) element.attr("clear"_py)();
    return element;
}

void clear(py::handle unbuilt) {
    auto [holder, section] = pinned(unbuilt);
    Section& s = *section;
    s.emptied = true;
    if (!s.builders.empty()) settle(s);
    if (s.element) {
        s.element.attr("clear"_py)();
    } else if (!s.builders.empty()) {
        s.clear_pending = true;
    } else {
        s.cleared = true;
        release_nodes(s);
    }
}

py::object as_element(py::handle holder, py::object value) {
    if (Py_TYPE(value.ptr()) != reinterpret_cast<PyTypeObject*>(declared().unbuilt_class)) return value;
    py::object element = element_of(value);
    PyObject* dict = PyObject_GenericGetDict(holder.ptr(), nullptr);
    if (!dict) {
        // A holder without a dict of its own has nothing to update.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return element;
    }
    py::object attributes = py::reinterpret_steal<py::object>(dict);
    // A key whose lookup runs Python code would see the two lookups below, which a plain attribute
    // never makes: the element then stays with its section, which hands it out at each read.
    if (rt::lookup_may_run_code(attributes.ptr())) return element;
    // Only if the attribute still holds it: building ran code that could have rebound it.
    PyObject* stored = PyDict_GetItemWithError(attributes.ptr(), "_element"_py.ptr());
    if (!stored && PyErr_Occurred()) throw py::error_already_set();
    if (stored == value.ptr()) rt::setitem(attributes, "_element"_py, element);
    return element;
}

py::object section_id(py::handle unbuilt, py::handle int_type) {
    auto [holder, section] = pinned(unbuilt);
    const Section& s = *section;
    std::uint32_t child = s.nodes.empty() ? none : s.nodes[0].first;
    while (child != none && s.nodes[child].name != section_id_tag) child = s.nodes[child].next;
    // element.find("SectionId").text: None has no text
    if (child == none) return rt::getattr(py::none(), "text"_py);
    const Span text = s.nodes[child].text;
    py::object value = text.size ? py::object(rt::from_utf8(s.view(text))) : py::object(py::none());
    return int_type(value);
}

bool takes_unbuilt(py::handle cls) {
    const Declared& d = declared();
    if (cls.ptr() != d.section_result || Py_TYPE(cls.ptr()) != &PyType_Type) return false;
    // An attribute lookup of its own (`__getattribute__`, `__getattr__`) may read the instance
    // dict, where only an element must be seen.
    if (reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_getattro != PyObject_GenericGetAttr) return false;
    // The class as declared: nothing that construction or the attribute stores would run has
    // been replaced or added since.
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
    return PyDict_GetItemWithError(dict, "__init__"_py.ptr()) == d.init &&
           PyDict_GetItemWithError(dict, "_element"_py.ptr()) == d.element_slot &&
           !PyDict_GetItemWithError(dict, "__new__"_py.ptr()) && !PyDict_GetItemWithError(dict, "__setattr__"_py.ptr());
}

Readable readable(const Args& a) {
    const Declared& d = declared();
    py::handle self = a.self();
    if (reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())) != d.section_result ||
        Py_TYPE(self.ptr())->tp_getattro != PyObject_GenericGetAttr) {
        return {};
    }
    // Looked up without running any code: the class's own entries (a class's dict takes exact str
    // names only once made) and the instance's dict, whose keys are checked first.
    PyObject* cls_dict = reinterpret_cast<PyTypeObject*>(d.section_result)->tp_dict;
    if (PyDict_GetItemWithError(cls_dict, "_iter_extreme_results"_py.ptr()) != d.iterate ||
        PyDict_GetItemWithError(cls_dict, "_element"_py.ptr()) != d.element_slot) {
        return {};
    }
    py::object dict = instance_dict(self);
    // A key that is not an exact str runs Python code on a lookup: the loop's lookups run it, once
    // each, in their order.
    if (rt::lookup_may_run_code(dict.ptr())) return {};
    if (PyDict_GetItemWithError(dict.ptr(), "_iter_extreme_results"_py.ptr())) return {};
    if (PyErr_Occurred()) throw py::error_already_set();
    PyObject* value = PyDict_GetItemWithError(dict.ptr(), "_element"_py.ptr());
    if (!value || Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(d.unbuilt_class)) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return {};
    }
    auto [holder, section] = pinned(value);
    if (!section->builders.empty()) settle(*section);
    if (section->element || !section->builders.empty() || !section->inner.empty()) return {};
    return Readable(std::move(holder), section);
}

Readable::Readable(py::object holder, Section* s) : section(s), holder_(std::move(holder)) { ++section->busy; }

Readable::Readable(Readable&& other) noexcept
    : section(std::exchange(other.section, nullptr)), holder_(std::move(other.holder_)) {}

Readable::~Readable() {
    if (section) done_with(*section);
}

void declare(rt::Module& m, py::handle section_result) {
    Declared& d = declared();
    py::dict slot_ns;
    slot_ns["__slots__"_py] = py::tuple();
    slot_ns["__get__"_py] =
        rt::make_function("__get__", "_ElementSlot.__get__", "self, instance, owner=None", slot_get, m.ns);
    slot_ns["__set__"_py] =
        rt::make_function("__set__", "_ElementSlot.__set__", "self, instance, value", slot_set, m.ns);
    slot_ns["__delete__"_py] =
        rt::make_function("__delete__", "_ElementSlot.__delete__", "self, instance", slot_delete, m.ns);
    slot_ns["__doc__"_py] = py::str("The section element; a streamed section's is built when first read.");
    py::object slot_class = private_class(m, "_ElementSlot", slot_ns);

    py::dict unbuilt_ns;
    unbuilt_ns["__slots__"_py] = py::make_tuple("_section"_py);
    unbuilt_ns["__reduce__"_py] =
        rt::make_function("__reduce__", "_UnbuiltElement.__reduce__", "self", unbuilt_reduce, m.ns);
    unbuilt_ns["__copy__"_py] = rt::make_function("__copy__", "_UnbuiltElement.__copy__", "self", unbuilt_copy, m.ns);
    unbuilt_ns["__doc__"_py] = py::str("A streamed section's element, not built yet.");
    py::object unbuilt_class = private_class(m, "_UnbuiltElement", unbuilt_ns);

    py::object slot = slot_class();
    rt::setattr(section_result, "_element"_py, slot);
    py::object cls_dict = rt::getattr(section_result, "__dict__"_py);
    d.unbuilt_class = unbuilt_class.release().ptr();
    d.element_slot = slot.release().ptr();
    d.section_result = py::reinterpret_borrow<py::object>(section_result).release().ptr();
    d.init = rt::getitem(cls_dict, "__init__"_py).release().ptr();
    d.iterate = rt::getitem(cls_dict, "_iter_extreme_results"_py).release().ptr();
}

}  // namespace korvel::quorla_job::sections
