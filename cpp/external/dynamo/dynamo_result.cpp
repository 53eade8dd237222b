// cpp/external/dynamo/dynamo_result.cpp — `get_dynamo_result`: the value of one output node of a
// Dynamo output file (XML), found by the node's id. The document is streamed; only the open
// `Node` elements are kept, each with its guid and its first `output0` child's value, so memory
// does not grow with the file and a value is never lost before its node closes.
#include "dynamo.h"
#include "xmlread/xmlread.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::external::dynamo {

namespace get_dynamo_result {

/// Bytes asked of the stream per read.
constexpr std::size_t read_size = std::size_t{1} << 20;

/// What the search keeps of one open element.
struct Open {
    bool node = false;                 ///< the element is a `Node`
    std::optional<std::string> guid;   ///< its `guid`, when it has one
    bool has_output = false;           ///< its first `output0` child has started
    std::optional<std::string> value;  ///< that child's `value`, when it has one
};

class Search final : public xml::Handler {
public:
    explicit Search(py::handle id) : id_(id) {
        // A text id compares in C++ (one with lone surrogates equals no guid, as in Python); any
        // other object through its own __eq__.
        if (PyUnicode_CheckExact(id.ptr())) id_text_.emplace(rt::to_utf8(id));
    }

    // A name in a namespace never equals a plain one, in expat's form as in ElementTree's.
    void start(const char* name, const char** attributes) override {
        const std::string_view tag(name);
        Open element;
        if (tag == "Node") {
            element.node = true;
            if (const char* guid = xml::attribute(attributes, "guid")) element.guid.emplace(guid);
        }
        if (!open_.empty() && open_.back().node && !open_.back().has_output && tag == "output0") {
            open_.back().has_output = true;
            if (const char* value = xml::attribute(attributes, "value")) open_.back().value.emplace(value);
        }
        open_.push_back(std::move(element));
    }

    void end(const char*) override {
        Open element = std::move(open_.back());
        open_.pop_back();
        if (!element.node) return;
        if (!element.guid) {
            rt::raise(PyExc_AttributeError, "'NoneType' object has no attribute 'replace'"_py);
        }
        std::string guid;
        guid.reserve(element.guid->size());
        for (char ch : *element.guid) {
            if (ch != '-') guid.push_back(ch);
        }
        if (!matches(guid)) return;
        if (!element.has_output) {
            rt::raise(PyExc_AttributeError, "'NoneType' object has no attribute 'get'"_py);
        }
        stop();
        if (element.value) result_ = py::str(element.value->data(), element.value->size());
    }

    py::object result() const { return result_; }
    bool wants_text() const override { return false; }

private:
    bool matches(const std::string& guid) const {
        if (id_text_) return guid == *id_text_;
        return rt::eq(py::str(guid), id_);
    }

    py::handle id_;
    std::optional<std::string> id_text_;
    std::vector<Open> open_;
    py::object result_;
};

/// get_dynamo_result(file, id_): read from the stream's start; its position is restored after a
/// successful search.
py::object body(const rt::Args& a) {
    auto [file, id] = a.unpack<2>();
    py::object pos = rt::getattr(file, "tell"_py)();
    rt::getattr(file, "seek"_py)(0);
    auto search = std::make_shared<Search>(id);
    // A read of a file lets other threads take the GIL only when it lasts long enough for them to
    // wake: in 64 KB reads they lose every race and wait through the whole search.
    xml::read(file, search, read_size);
    py::object result = search->result();
    if (!result) {
        rt::raise(PyExc_ValueError, rt::cat("Could not find output Node with id '"_py, id, "'"_py));
    }
    // Looked up again: the reads, and handlers meanwhile, may have rebound it.
    rt::getattr(file, "seek"_py)(pos);
    return result;
}

}  // namespace get_dynamo_result

void declare_get_dynamo_result(rt::Module& m) {
    m.def("get_dynamo_result", "file: BinaryIO, id_: str -> str", get_dynamo_result::body,
          "\n"
          "    Extract results from a Dynamo output file (.xml) by means of a node 'id', which can be retrieved\n"
          "    by calling :meth:`DynamoFile.get_node_id`.\n"
          "\n"
          "    Example usage:\n"
          "\n"
          "    .. code-block:: python\n"
          "\n"
          "        # Get node id of the output node named \"Area\"\n"
          "        input_file = DynamoFile(file)\n"
          "        output_id = input_file.get_node_id(\"Area\")\n"
          "\n"
          "        # Collect the output file\n"
          "        output_file = analysis.get_output_file(\"output.xml\")\n"
          "\n"
          "        # Get the result from the output file\n"
          "        with output_file.open_binary() as f:\n"
          "            result = get_dynamo_result(f, id_=output_id)\n"
          "\n"
          "    :param file: Dynamo output file (.xml).\n"
          "    :param id_: Unique identifier of the output result node.\n"
          "    ");
}

}  // namespace korvel::external::dynamo
