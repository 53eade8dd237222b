// cpp/external/quorla/quorla/streaming.cpp — the output XML as ElementTree elements, read with the
// shared reader. The bodies of `QuorlaOutputFileParser` read it one chunk at a time, each
// `SectionConcreteCheckResult` kept as C++ nodes while it is open and turned into elements when its
// end tag is read; elements outside sections are never built (nothing can reach them), so memory
// holds one section at a time. `document_root` builds a whole document for `OutputFileParser`.
#include "quorla.h"

#include "xmlread/xmlread.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvel::quorla_job {

namespace {

constexpr char section_tag[] = "SectionConcreteCheckResult";

/// Bytes asked of the file per read: what is parsed ahead of the section handed out.
constexpr std::size_t chunk_size = 64 * 1024;

/// Whitespace-only texts (the indentation between elements) are shared up to this many kinds.
constexpr std::size_t max_shared_blanks = 256;

/// The str objects of one read: tags made once per name, blank texts (the indentation between
/// elements, which repeats) shared.
class Texts {
public:
    /// ElementTree's form of a resolved name, made once per name.
    py::object tag(std::string_view name) {
        auto [at, added] = tags_.try_emplace(std::string(name));
        if (added) at->second = xml::element_tag(name);
        return at->second;
    }

    /// A text as str; blank texts, which repeat, are shared.
    py::object text(std::string_view text) {
        const bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (blank) {
            auto found = blanks_.find(std::string(text));
            if (found != blanks_.end()) return found->second;
        }
        py::object object = rt::from_utf8(text);
        if (blank && blanks_.size() < max_shared_blanks) blanks_.emplace(std::string(text), object);
        return object;
    }

private:
    std::unordered_map<std::string, py::object> tags_;
    std::unordered_map<std::string, py::object> blanks_;
};

/// Collects the sections of a document as they end, in end-tag order, as ElementTree elements
/// built the way ElementTree's TreeBuilder builds them (text before the first child, tail after
/// each end tag; comments and processing instructions left out).
class SectionCollector final : public xml::Handler {
public:
    /// `element` and `sub_element` are ElementTree's factories, held by the caller.
    SectionCollector(py::handle element, py::handle sub_element) : element_(element), sub_element_(sub_element) {}

    std::deque<py::object> finished;  ///< complete sections not yet handed out

    void start(const char* name, const char** attributes) override {
        // Outside a section only a section's start is kept; inside one, everything.
        if (open_.empty() && std::strcmp(name, section_tag) != 0) return;
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        Node& node = nodes_.back();
        node.name = name;
        node.first_built = static_cast<std::uint32_t>(built_.size());
        for (const char** at = attributes; *at; at += 2) node.attributes.emplace_back(at[0], at[1]);
        if (!open_.empty()) nodes_[open_.back()].children.push_back(index);
        open_.push_back(index);
    }

    void text(const char* data, std::size_t size) override {
        if (open_.empty()) return;
        Node& top = nodes_[open_.back()];
        std::string& target = top.children.empty() ? top.text : nodes_[top.children.back()].tail;
        target.append(data, size);
    }

    void end(const char* name) override {
        if (open_.empty()) return;  // an element outside every section
        const std::uint32_t index = open_.back();
        open_.pop_back();
        if (std::strcmp(name, section_tag) != 0) return;
        py::object section = build(index);
        finished.push_back(section);
        if (open_.empty()) {
            nodes_.clear();
            built_.clear();
            return;
        }
        // A section inside another one stays in it as this very element, which is emptied when
        // the iteration moves past it. Its C++ content is no longer needed: everything read
        // since its start tag lies below it, so the node lists shrink back to it.
        Node& node = nodes_[index];
        nodes_.resize(index + 1);
        built_.resize(node.first_built);
        node.children = {};
        node.attributes = {};
        node.text = {};
        node.built = static_cast<std::uint32_t>(built_.size());
        built_.push_back(std::move(section));
    }

private:
    static constexpr std::uint32_t none = UINT32_MAX;

    struct Node {
        std::string name;  ///< expat's resolved name
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string text, tail;  ///< empty: None
        std::vector<std::uint32_t> children;
        std::uint32_t built = none;     ///< a nested section's element, in built_
        std::uint32_t first_built = 0;  ///< built_'s size at the start tag: later entries lie below
    };

    /// The elements of the node `root` and everything below it, made without recursion (a
    /// document may nest deeper than the C++ stack allows). The root's tail is not set.
    py::object build(std::uint32_t root) {
        py::object top;
        std::vector<std::pair<std::uint32_t, py::object>> pending{{root, py::object()}};
        while (!pending.empty()) {
            auto [index, parent] = std::move(pending.back());
            pending.pop_back();
            const Node& node = nodes_[index];
            py::object element;
            if (node.built != none) {
                element = built_[node.built];
                parent.attr("append"_py)(element);
            } else {
                py::object attrib = attributes(node);
                if (!parent)
                    element = attrib ? element_(texts_.tag(node.name), attrib) : element_(texts_.tag(node.name));
                else
                    element = attrib ? sub_element_(parent, texts_.tag(node.name), attrib)
                                     : sub_element_(parent, texts_.tag(node.name));
                if (!node.text.empty()) rt::setattr(element, "text"_py, texts_.text(node.text));
                for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
                    pending.emplace_back(*child, element);
                }
            }
            if (parent && !node.tail.empty()) rt::setattr(element, "tail"_py, texts_.text(node.tail));
            if (!top) top = element;
        }
        return top;
    }

    /// The attribute dictionary of a node, or an empty object when it has none.
    py::object attributes(const Node& node) {
        if (node.attributes.empty()) return py::object();
        py::dict out;
        for (const auto& [name, value] : node.attributes) out[texts_.tag(name)] = texts_.text(value);
        return out;
    }

    py::handle element_, sub_element_;
    std::vector<Node> nodes_;          ///< the open outermost section and everything read below it
    std::vector<std::uint32_t> open_;  ///< indices of the open elements in nodes_
    std::vector<py::object> built_;    ///< elements of nested sections, while their outer one is open
    Texts texts_;
};

/// Builds a whole document as one ElementTree tree while it is read, as ElementTree's
/// TreeBuilder does: each text goes to the text of the element last opened, or to the tail of
/// the element last closed (comments and processing instructions left out).
class DocumentBuilder final : public xml::Handler {
public:
    /// `element` and `sub_element` are ElementTree's factories, held by the caller.
    DocumentBuilder(py::handle element, py::handle sub_element) : element_(element), sub_element_(sub_element) {}

    py::object root;  ///< the root element, once its end tag is read

    void start(const char* name, const char** attributes) override {
        flush();
        py::object tag = texts_.tag(name);
        py::object attrib;
        if (*attributes) {
            py::dict values;
            for (const char** at = attributes; *at; at += 2) values[texts_.tag(at[0])] = texts_.text(at[1]);
            attrib = std::move(values);
        }
        py::object element;
        if (open_.empty()) element = attrib ? element_(tag, attrib) : element_(tag);
        else element = attrib ? sub_element_(open_.back(), tag, attrib) : sub_element_(open_.back(), tag);
        open_.push_back(element);
        last_ = std::move(element);
        tail_ = false;
    }

    void text(const char* data, std::size_t size) override { pending_.append(data, size); }

    void end(const char*) override {
        flush();
        last_ = std::move(open_.back());
        open_.pop_back();
        tail_ = true;
        if (open_.empty()) root = last_;
    }

private:
    /// Hands the text read since the last tag to its element.
    void flush() {
        if (pending_.empty()) return;
        rt::setattr(last_, tail_ ? "tail"_py : "text"_py, texts_.text(pending_));
        pending_.clear();
    }

    py::handle element_, sub_element_;
    std::vector<py::object> open_;
    py::object last_;
    bool tail_ = false;  ///< whether pending_ follows an end tag
    std::string pending_;
    Texts texts_;
};

/// The iteration of section_results(): parses from the start of the file, hands out one
/// SectionResult per ended section and empties it when the next item is asked for.
class SectionStream final : public rt::GeneratorState {
public:
    SectionStream(py::handle self, py::handle et)
        : self_(hold(self)), collector_(hold(rt::getattr(et, "Element"_py)), hold(rt::getattr(et, "SubElement"_py))) {}

    py::object next() override {
        if (!reader_) {
            py::handle file = hold(rt::getattr(self_, "_file"_py));
            rt::getattr(file, "seek"_py)(py::int_(0));
            reader_ = std::make_unique<xml::Reader>(hold(rt::getattr(file, "read"_py)), collector_, chunk_size);
        } else if (last_) {
            py::object element = last_();
            if (!element.is_none()) element.attr("clear"_py)();
            last_ = py::weakref();
        }
        while (collector_.finished.empty()) {
            // As ElementTree's pull parser does, the sections ended before a fault come first.
            if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
            if (!more_) {
                rt::getattr(self_, "_reset_file"_py)();
                return {};
            }
            try {
                more_ = reader_->step();
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                more_ = false;
                failure_ = std::current_exception();
            }
        }
        py::object element = std::move(collector_.finished.front());
        collector_.finished.pop_front();
        py::object id_text = rt::getattr(element.attr("find"_py)("SectionId"_py), "text"_py);
        py::object id = rt::import("builtins").attr("int"_py)(id_text);
        py::object result = rt::getattr(self_, "SectionResult"_py)(id, element);
        // Weak: what the caller keeps of the section is the caller's; only its content is emptied.
        last_ = py::weakref(element);
        return result;
    }

private:
    py::handle self_;
    SectionCollector collector_;           ///< before reader_: the reader reports into it
    std::unique_ptr<xml::Reader> reader_;  ///< made when the first item is asked for
    py::weakref last_;            ///< the section handed out last; a weak reference owns nothing the collector must see
    std::exception_ptr failure_;  ///< what ended the read, raised once the sections before it are out
    bool more_ = true;
};

}  // namespace

py::object document_root(py::handle et, py::handle content) {
    DocumentBuilder builder(rt::getattr(et, "Element"_py), rt::getattr(et, "SubElement"_py));
    if (PyUnicode_Check(content.ptr())) {
        // Text is decoded already: its declared encoding no longer applies (pyexpat's Parse does the same).
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(content.ptr(), &size);
        if (!data) throw py::error_already_set();
        xml::parse(std::string_view(data, static_cast<std::size_t>(size)), builder, "utf-8");
    } else if (PyBytes_Check(content.ptr()) || PyByteArray_Check(content.ptr())) {
        // Held by the caller; a bytearray that changes size while it is read cannot: the handler
        // runs no code of the caller's.
        const std::string_view data =
            PyBytes_Check(content.ptr())
                ? std::string_view(PyBytes_AS_STRING(content.ptr()), PyBytes_GET_SIZE(content.ptr()))
                : std::string_view(PyByteArray_AS_STRING(content.ptr()), PyByteArray_GET_SIZE(content.ptr()));
        xml::parse(data, builder);
    } else {
        rt::raise(PyExc_TypeError, rt::cat("a bytes-like object is required, not '"_py,
                                           rt::getattr(py::type::of(content), "__name__"_py), "'"_py));
    }
    return builder.root;
}

namespace quorla_output_file_parser {

py::object init(const Args& a) {
    auto [self, xml_file] = a.unpack<2>();
    rt::setattr(self, "_pos"_py, rt::getattr(xml_file, "tell"_py)());
    rt::setattr(self, "_file"_py, xml_file);
    return {};
}

py::object reset_file(const Args& a) {
    py::handle self = a.self();
    rt::getattr(rt::getattr(self, "_file"_py), "seek"_py)(rt::getattr(self, "_pos"_py));
    return {};
}

py::object section_results(const Args& a) {
    return rt::make_generator(a, std::make_unique<SectionStream>(a.self(), a.global("ET"_py)));
}

py::object section_result(const Args& a) {
    auto [self, id_] = a.unpack<2>();
    py::object sections = rt::getattr(self, "section_results"_py)();
    py::object iterator = py::iter(sections);
    while (py::object section = rt::next(iterator)) {
        if (rt::eq(rt::getattr(section, "id_"_py), id_)) {
            rt::getattr(self, "_reset_file"_py)();
            return section;
        }
    }
    rt::raise(
        a.global("ParsingError"_py)(rt::cat("section with id '"_py, id_, "' is not available in the result file."_py)));
}

}  // namespace quorla_output_file_parser

}  // namespace korvel::quorla_job
