// cpp/external/quorla/quorla/streaming.cpp — the output XML read with the shared reader. The
// bodies of `QuorlaOutputFileParser` read it one chunk at a time, each `SectionConcreteCheckResult`
// kept as C++ nodes (sections.h) whose element is built only when something reads it; elements
// outside sections are never kept, so memory holds one section at a time. `document_root` builds a
// whole document for `OutputFileParser`.
#include "quorla.h"
#include "sections.h"

#include "xmlread/xmlread.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvel::quorla_job {

namespace {

/// Bytes asked of the file per read: what is parsed ahead of the section handed out. A read of a
/// file lets other threads take the GIL only when it lasts long enough for them to wake: in reads
/// of 64 KB they lose every race and wait through the whole walk.
constexpr std::size_t chunk_size = std::size_t{1} << 20;
/// Bytes parsed before the sections they complete are handed out: a read's sections, built whole,
/// would no longer be in the processor's cache when handed out and freed.
constexpr std::size_t piece_size = std::size_t{64} << 10;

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
    py::object text(std::string_view text) { return texts_.text(text); }

private:
    std::unordered_map<std::string, py::object> tags_;
    sections::SharedTexts texts_;
};

/// Builds a whole document as one ElementTree tree while it is read, as ElementTree's
/// TreeBuilder does: each text goes to the text of the element last opened, or to the tail of
/// the element last closed (comments and processing instructions left out).
///
/// The read lets the collector run at its check sites, where ElementTree's one parse runs none: the
/// elements built so far, promoted generation after generation, would be walked again and again by
/// full collections (most of a large document's time on 3.12 and later). Elements that ElementTree's
/// own factories make are reached by no code but this builder until the root is handed out, so they
/// stay out of the collector until the read ends (give_back), as ElementTree's leaves them unwalked.
class DocumentBuilder final : public xml::Handler {
public:
    /// `element` and `sub_element` are ElementTree's factories, held by the caller.
    DocumentBuilder(py::handle element, py::handle sub_element)
        : element_(element), sub_element_(sub_element), element_type_(own_element_type(element, sub_element)) {}
    ~DocumentBuilder() override { give_back(); }
    DocumentBuilder(const DocumentBuilder&) = delete;
    DocumentBuilder& operator=(const DocumentBuilder&) = delete;

    py::object root;  ///< the root element, once its end tag is read

    /// Tracks the elements kept out again, as ElementTree's would be, and lets go of them.
    void give_back() noexcept {
        while (!kept_.empty()) give_back_first();
    }

    /// give_back once the read has ended, through rt::check_signals every few hundred elements: a
    /// whole document's elements at once keep other threads waiting for tens of milliseconds. What
    /// a signal handler's error leaves is given back by give_back.
    void give_back_checking() {
        for (std::size_t k = 1; !kept_.empty(); ++k) {
            give_back_first();
            if ((k & 255) == 0) rt::check_signals();
        }
    }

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
        keep_out(element);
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

    /// ElementTree's own element type when `element` and `sub_element` are its own factories (what
    /// the interpreter's _elementtree module holds), else null: a factory of the caller's may hand
    /// its elements to other code.
    static PyTypeObject* own_element_type(py::handle element, py::handle sub_element) {
        PyObject* module = PyImport_GetModule("_elementtree"_py.ptr());
        if (!module) {
            PyErr_Clear();
            return nullptr;
        }
        py::object own = py::reinterpret_steal<py::object>(module);
        PyObject* type = PyObject_GetAttrString(own.ptr(), "Element");
        PyObject* factory = type ? PyObject_GetAttrString(own.ptr(), "SubElement") : nullptr;
        if (!factory) PyErr_Clear();
        const bool own_factories = factory && type == element.ptr() && factory == sub_element.ptr() &&
                                   PyType_Check(type) && PyCFunction_Check(factory);
        Py_XDECREF(type);
        Py_XDECREF(factory);
        if (!own_factories) return nullptr;
        // Its construction runs no Python code: a type of C code, static or made by its module.
        auto* element_type = reinterpret_cast<PyTypeObject*>(element.ptr());
        if (PyType_HasFeature(element_type, Py_TPFLAGS_HEAPTYPE) && !PyType_GetModule(element_type)) {
            PyErr_Clear();
            return nullptr;
        }
        return element_type;
    }

    /// Tracks the first element kept out again and lets go of it.
    void give_back_first() noexcept {
        PyObject* element = kept_.front();
        kept_.pop_front();
        if (!PyObject_GC_IsTracked(element)) PyObject_GC_Track(element);
        Py_DECREF(element);
    }

    /// Keeps `element` out of the collector until give_back, holding it meanwhile.
    void keep_out(const py::object& element) {
        PyObject* e = element.ptr();
        if (!element_type_ || Py_TYPE(e) != element_type_ || !PyObject_GC_IsTracked(e)) return;
        kept_.push_back(e);
        Py_INCREF(e);
        PyObject_GC_UnTrack(e);
    }

    py::handle element_, sub_element_;
    PyTypeObject* element_type_;  ///< borrowed from `element_`: see own_element_type
    std::deque<PyObject*> kept_;  ///< owned: the elements kept out of the collector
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
    SectionStream(py::handle self, py::handle et, py::handle globals)
        : self_(hold(self)),
          globals_(hold(globals)),
          collector_(std::make_shared<sections::Collector>(rt::make_holder(std::make_unique<sections::Vocabulary>(
              rt::getattr(et, "Element"_py), rt::getattr(et, "SubElement"_py))))) {}

    py::object next() override {
        if (!reader_) {
            py::handle file = hold(rt::getattr(self_, "_file"_py));
            rt::getattr(file, "seek"_py)(py::int_(0));
            reader_ = std::make_unique<xml::Reader>(file, collector_, chunk_size, piece_size);
        } else if (last_) {
            py::object passed = std::move(last_);
            sections::clear(passed);
        }
        while (collector_->finished.empty()) {
            // As ElementTree's pull parser does, the sections ended before a fault come first.
            if (failure_) failure_.raise();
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
                failure_.take_current();
                // Only a parse error waits (ElementTree's pull parser queues a SyntaxError after the
                // events before it): any other, Ctrl-C above all, reaches the caller now.
                if (!PyErr_GivenExceptionMatches(failure_.exception().ptr(), PyExc_SyntaxError)) failure_.raise();
            }
        }
        py::object section = std::move(collector_->finished.front());
        collector_->finished.pop_front();
        py::object id = sections::section_id(section, rt::global(globals_, "int"_py));
        py::object cls = rt::getattr(self_, "SectionResult"_py);
        // Our own SectionResult keeps the section unbuilt until its element is read; any other
        // class is handed the element itself.
        py::object result = sections::takes_unbuilt(cls) ? cls(id, section) : cls(id, sections::element_of(section));
        // What the caller keeps of the section is the caller's; only its content is emptied.
        last_ = std::move(section);
        return result;
    }

    void traverse(rt::Visitor& visit) const noexcept override {
        collector_->traverse(visit);
        visit(last_);
        // The traceback of a fault may lead back to the generator.
        visit(failure_.exception());
    }

private:
    py::handle self_;
    py::handle globals_;                              ///< the module namespace, where `int` is looked up
    std::shared_ptr<sections::Collector> collector_;  ///< before reader_: the reader reports into it
    std::unique_ptr<xml::Reader> reader_;             ///< made when the first item is asked for
    py::object last_;                                 ///< the section handed out last, emptied at the next request
    rt::PendingError failure_;  ///< what ended the read, raised once the sections before it are out
    bool more_ = true;
};

}  // namespace

py::object document_root(py::handle et, py::handle content) {
    py::object element = rt::getattr(et, "Element"_py), sub_element = rt::getattr(et, "SubElement"_py);
    auto builder = std::make_shared<DocumentBuilder>(element, sub_element);
    try {
        xml::parse(content, builder);
    } catch (...) {
        builder->give_back();
        throw;
    }
    builder->give_back_checking();
    return builder->root;
}

namespace quorla_output_file_parser {

py::object init(const Args& a) {
    auto [self, xml_file] = a.unpack<2>();
    rt::setattr(self, "_pos"_py, rt::getattr(xml_file, "tell"_py)());
    rt::setattr(self, "_file"_py, xml_file);
    return {};
}

py::object reset_file(const Args& a) {
    rt::getattr(a.attr("_file"_py), "seek"_py)(a.attr("_pos"_py));
    return {};
}

py::object section_results(const Args& a) {
    return rt::make_generator(a, std::make_unique<SectionStream>(a.self(), a.global("ET"_py), a.globals()));
}

py::object section_result(const Args& a) {
    auto [self, id_] = a.unpack<2>();
    py::object sections = a.attr("section_results"_py)();
    py::object iterator = py::iter(sections);
    while (py::object section = rt::next(iterator)) {
        if (rt::eq(rt::getattr(section, "id_"_py), id_)) {
            a.attr("_reset_file"_py)();
            return section;
        }
    }
    rt::raise(
        a.global("ParsingError"_py)(rt::cat("section with id '"_py, id_, "' is not available in the result file."_py)));
}

}  // namespace quorla_output_file_parser

}  // namespace korvel::quorla_job
