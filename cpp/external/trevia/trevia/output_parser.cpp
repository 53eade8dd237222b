// cpp/external/trevia/trevia/output_parser.cpp — `OutputFileParser`, which reads one named result
// table of the structural program's output XML. Output files can be far larger than memory: the
// search keeps nothing but the table being read (in a flat arena of C++ records, names kept once)
// and stops at its end; Python objects are made only for what is returned.
#include "trevia.h"
#include "xmlread/xmlread.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel::trevia {

namespace output_file_parser {

constexpr std::uint32_t none = UINT32_MAX;

/// Transparent hashing, so names are looked up by string_view without a copy.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

/// The elements of one table subtree, in document (start) order. Names (tags and attribute
/// names, in expat's resolved form) are kept once each; attribute values share one buffer.
struct Tree {
    struct Node {
        std::uint32_t name;
        std::uint32_t parent;
        std::uint32_t first_child = none, last_child = none, next = none;
        std::uint32_t first_attribute = 0, attribute_count = 0;
    };
    struct Attribute {
        std::uint32_t name;
        std::size_t offset, size;
    };
    std::vector<Node> nodes;
    std::vector<Attribute> attributes;
    std::string values;
    std::vector<std::string> names;
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> name_ids;

    std::uint32_t name_id(std::string_view name) {
        auto found = name_ids.find(name);
        if (found != name_ids.end()) return found->second;
        const auto id = static_cast<std::uint32_t>(names.size());
        names.emplace_back(name);
        name_ids.emplace(std::string(name), id);
        return id;
    }
    /// The id of a name already met, or `none`.
    std::uint32_t find_name(std::string_view name) const {
        auto found = name_ids.find(name);
        return found == name_ids.end() ? none : found->second;
    }

    /// Appends an element under `parent` (or as a root, with `none`); returns its index.
    std::uint32_t add(std::uint32_t parent, const char* name, const char** attrs) {
        const auto index = static_cast<std::uint32_t>(nodes.size());
        Node node{name_id(name), parent};
        node.first_attribute = static_cast<std::uint32_t>(attributes.size());
        for (const char** at = attrs; *at; at += 2) {
            const std::size_t size = std::strlen(at[1]);
            attributes.push_back({name_id(at[0]), values.size(), size});
            values.append(at[1], size);
            ++node.attribute_count;
        }
        nodes.push_back(node);
        if (parent != none) {
            Node& p = nodes[parent];
            if (p.last_child == none) p.first_child = index;
            else nodes[p.last_child].next = index;
            p.last_child = index;
        }
        return index;
    }
    /// Empties an element that has just ended: its subtree is the tail of the arena.
    void empty(std::uint32_t index) {
        Node& node = nodes[index];
        // Attributes are appended in start order too: the element's own and its descendants' are
        // the tail from its first one.
        if (node.first_attribute < attributes.size()) {
            values.resize(attributes[node.first_attribute].offset);
            attributes.resize(node.first_attribute);
        }
        node.attribute_count = 0;
        node.first_child = node.last_child = none;
        nodes.resize(index + 1);
    }
    void clear() {
        nodes.clear();
        attributes.clear();
        values.clear();
    }
    /// The value of an attribute of `index`, or null when absent.
    const Attribute* attribute(std::uint32_t index, std::uint32_t name) const {
        const Node& node = nodes[index];
        for (std::uint32_t i = 0; i < node.attribute_count; ++i) {
            const Attribute& at = attributes[node.first_attribute + i];
            if (at.name == name) return &at;
        }
        return nullptr;
    }
    std::string_view text(const Attribute& at) const { return std::string_view(values).substr(at.offset, at.size); }
};

/// Finds the wanted table as the search of the class describes it: tables are judged as they
/// end; with a parent, the first table of the wanted name to end after the parent table.
class TableSearch final : public xml::Handler {
public:
    /// A name given as no text matches no table (attribute text never equals it).
    TableSearch(std::optional<std::string> wanted, std::optional<std::string> parent, bool with_parent)
        : wanted_(std::move(wanted)), parent_(std::move(parent)), with_parent_(with_parent) {}

    Tree tree;
    std::uint32_t found = none;  ///< index of the returned table in `tree`

    bool needs_gil() const override { return false; }

    void start(const char* name, const char** attrs) override {
        int kind = other;
        if (xml::local_name(name) == "table") {
            kind = unnamed_table;
            for (const char** at = attrs; *at; at += 2) {
                if (std::strcmp(at[0], "name") != 0) continue;
                if (with_parent_ && parent_ && *parent_ == at[1]) kind = parent_table;
                else if (wanted_ && *wanted_ == at[1]) kind = wanted_table;
                else kind = other_table;
            }
        }
        std::uint32_t node = none;
        if (recording_ || kind == wanted_table) {
            node = tree.add(recording_ ? open_.back().node : none, name, attrs);
            recording_ = true;
        }
        open_.push_back({node, kind});
    }

    void end(const char*) override {
        const Open element = open_.back();
        open_.pop_back();
        // The search empties the document root after each element that ends inside it: a table
        // that is the root has lost its name by the time it ends, unless it is empty.
        if (!open_.empty() && open_[0].kind != other) open_[0].kind = unnamed_table;
        if (element.kind == wanted_table && (!with_parent_ || parent_found_)) {
            found = element.node;
            // ... and before it returns one.
            if (open_.empty()) tree.empty(element.node);
            stop();
            return;
        }
        if (element.kind == parent_table) parent_found_ = true;
        if (element.kind != other && element.node != none) tree.empty(element.node);
        if (element.node == 0) {
            // The outermost recorded table ended unreturned: nothing of it is needed any more.
            tree.clear();
            recording_ = false;
        }
    }

private:
    enum { other, unnamed_table, other_table, wanted_table, parent_table };
    struct Open {
        std::uint32_t node;
        int kind;
    };
    std::optional<std::string> wanted_, parent_;
    bool with_parent_;
    bool parent_found_ = false;
    bool recording_ = false;
    std::vector<Open> open_;
};

/// Text of a UTF-8 view as a new str. Text copied from elements a derived class made may hold lone
/// surrogates (rt::to_utf8): they come back as they were.
py::object text(std::string_view s) { return rt::from_utf8(s, "surrogatepass"); }

[[noreturn]] void parsing_error(const Args& a, py::handle message) {
    rt::raise(a.global("TreviaParsingError"_py)(message));
}

/// The program's namespace as `cls._NS` maps it (in a path, ElementTree writes it with str()).
std::string program_namespace(py::handle cls) {
    return rt::to_utf8(rt::str(rt::getitem(rt::getattr(cls, "_NS"_py), "trevia"_py)));
}

[[noreturn]] void table_not_found(const Args& a, py::handle table_name, py::handle parent) {
    if (rt::truthy(parent)) {
        parsing_error(a, rt::cat("Cannot find table '", table_name, "' in output XML for parent '", parent, "'"));
    }
    parsing_error(a, rt::cat("Cannot find table '", table_name, "' in output XML"));
}

/// Searches `file` from its current position; throws TreviaParsingError when no table matches.
void find_table(const Args& a, py::handle file, py::handle table_name, py::handle parent,
                const std::shared_ptr<TableSearch>& search) {
    xml::read(file, search, rt::nogil_min_bytes);
    if (search->found == none) table_not_found(a, table_name, parent);
}

std::shared_ptr<TableSearch> make_search(py::handle table_name, py::handle parent) {
    auto text_of = [](py::handle name) -> std::optional<std::string> {
        if (!PyUnicode_Check(name.ptr())) return std::nullopt;
        return rt::to_utf8(name);
    };
    const bool with_parent = rt::truthy(parent);
    return std::make_shared<TableSearch>(text_of(table_name), with_parent ? text_of(parent) : std::nullopt,
                                         with_parent);
}

/// The first direct child of `index` named `name` (resolved form), or `none`.
std::uint32_t child_named(const Tree& tree, std::uint32_t index, std::uint32_t name) {
    for (std::uint32_t c = tree.nodes[index].first_child; c != none; c = tree.nodes[c].next) {
        if (tree.nodes[c].name == name) return c;
    }
    return none;
}

/// _result_element_to_dict on a recorded element: {column title: [cell values in row order]}.
py::dict result_to_dict(const Args& a, const Tree& tree, std::uint32_t element, const std::string& ns) {
    const std::uint32_t h = child_named(tree, element, tree.find_name(ns + "}h"));
    if (h == none) parsing_error(a, "No result headers were found in the provided XML table."_py);
    const std::uint32_t t_name = tree.find_name("t"), v_name = tree.find_name("v");

    // Header cells: column key ("hN" read as "pN") -> title; a later cell of the same key wins.
    std::vector<std::string> keys;
    std::vector<py::object> titles;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> column;
    py::dict result;
    for (std::uint32_t c = tree.nodes[h].first_child; c != none; c = tree.nodes[c].next) {
        std::string key(xml::local_name(tree.names[tree.nodes[c].name]));
        for (char& ch : key) {
            if (ch == 'h') ch = 'p';
        }
        const Tree::Attribute* t = tree.attribute(c, t_name);
        py::object title = t ? text(tree.text(*t)) : py::none();
        rt::setitem(result, title, py::list());
        auto [at, added] = column.try_emplace(key, keys.size());
        if (added) {
            keys.push_back(key);
            titles.push_back(title);
        } else {
            titles[at->second] = title;
        }
    }
    std::vector<py::object> lists;
    lists.reserve(titles.size());
    for (const py::object& title : titles) lists.push_back(rt::getitem(result, title));

    const std::uint32_t row_name = tree.find_name(ns + "}row");
    std::vector<py::object> row(keys.size());
    for (std::uint32_t r = tree.nodes[element].first_child; r != none; r = tree.nodes[r].next) {
        if (tree.nodes[r].name != row_name || row_name == none) continue;
        // A table may hold millions of cells. Everything used across this is held or C++ data.
        rt::check_signals();
        for (auto& value : row) value = py::none();
        std::string_view unknown;
        bool has_unknown = false;
        for (std::uint32_t c = tree.nodes[r].first_child; c != none; c = tree.nodes[c].next) {
            const std::string_view key = xml::local_name(tree.names[tree.nodes[c].name]);
            const Tree::Attribute* v = tree.attribute(c, v_name);
            auto at = column.find(key);
            if (at == column.end()) {
                if (!has_unknown) unknown = key;
                has_unknown = true;
                continue;
            }
            row[at->second] = v ? text(tree.text(*v)) : py::none();
        }
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (PyList_Append(lists[i].ptr(), row[i].ptr()) < 0) throw py::error_already_set();
        }
        if (has_unknown) rt::raise(PyExc_KeyError, text(unknown));
    }
    return result;
}

/// get_result on a recorded table, for the class's own operations.
py::dict table_to_result(const Args& a, const Tree& tree, std::uint32_t table, py::handle table_name,
                         const std::string& ns) {
    const std::uint32_t obj = child_named(tree, table, tree.find_name(ns + "}obj"));
    const py::str no_results = rt::cat("No results were found in XML table '", table_name, "'.");
    if (obj == none) parsing_error(a, no_results);
    const std::uint32_t h_name = tree.find_name("h");
    py::dict result;
    for (std::uint32_t c = tree.nodes[obj].first_child; c != none; c = tree.nodes[c].next) {
        py::dict columns = result_to_dict(a, tree, c, ns);
        const Tree::Attribute* h = tree.attribute(c, h_name);
        py::object name = h ? text(tree.text(*h)) : text(xml::local_name(tree.names[tree.nodes[c].name]));
        rt::setitem(result, name, columns);
    }
    if (tree.nodes[obj].first_child == none) parsing_error(a, no_results);
    return result;
}

/// The recorded subtree at `root` as ElementTree elements (in start order, so each one's parent
/// exists when it is made and siblings are appended in document order).
py::object to_element(const Args& a, const Tree& tree, std::uint32_t root) {
    py::object et = a.global("ET"_py);
    py::object make = et.attr("Element"_py);
    py::object sub = et.attr("SubElement"_py);
    std::vector<py::object> tags(tree.names.size());
    auto tag = [&](std::uint32_t name) -> py::handle {
        if (!tags[name]) tags[name] = xml::element_tag(tree.names[name]);
        return tags[name];
    };
    std::vector<py::object> made(tree.nodes.size() - root);
    for (std::uint32_t i = root; i < tree.nodes.size(); ++i) {
        rt::check_signals();
        const Tree::Node& node = tree.nodes[i];
        py::dict attrib;
        for (std::uint32_t k = 0; k < node.attribute_count; ++k) {
            const Tree::Attribute& at = tree.attributes[node.first_attribute + k];
            rt::setitem(attrib, tag(at.name), text(tree.text(at)));
        }
        made[i - root] =
            i == root ? make(tag(node.name), attrib) : sub(made[node.parent - root], tag(node.name), attrib);
    }
    return made[0];
}

/// Whether `cls` still has the operations declared here, so the search result can be read
/// without building elements.
bool own_operations(const Args& a, py::handle cls) {
    py::object owner = a.owner();
    if (cls.ptr() == owner.ptr()) return true;
    for (py::handle name : {"_get_table_element"_py, "_result_element_to_dict"_py}) {
        py::object mine = rt::getattr(rt::getattr(owner, name), "__func__"_py, py::none());
        py::object theirs = rt::getattr(rt::getattr(cls, name), "__func__"_py, py::none());
        if (mine.is_none() || mine.ptr() != theirs.ptr()) return false;
    }
    return rt::getattr(owner, "_tag_without_ns"_py).ptr() == rt::getattr(cls, "_tag_without_ns"_py).ptr();
}

py::object read_result(const Args& a, py::handle cls, py::handle file, py::handle table_name, py::handle parent);

/// get_result(cls, file, table_name, *, parent=None)
py::object get_result(const Args& a) {
    auto [cls, file, table_name, parent] = a.unpack<4>();
    py::object position = file.attr("tell"_py)();
    file.attr("seek"_py)(py::int_(0));
    py::object result;
    xml::restoring_on_parse_error(file, position, [&] { result = read_result(a, cls, file, table_name, parent); });
    file.attr("seek"_py)(position);
    return result;
}

/// get_result from the stream's start: the operations of the class, or their work done at once
/// on the recorded table when the class has not replaced them.
py::object read_result(const Args& a, py::handle cls, py::handle file, py::handle table_name, py::handle parent) {
    py::object result;
    if (own_operations(a, cls)) {
        const std::string ns = program_namespace(cls);
        const std::shared_ptr<TableSearch> search = make_search(table_name, parent);
        find_table(a, file, table_name, parent, search);
        result = table_to_result(a, search->tree, search->found, table_name, ns);
    } else {
        py::object table = cls.attr("_get_table_element"_py)(file, table_name, parent);
        py::object obj = table.attr("find"_py)("trevia:obj"_py, rt::getattr(cls, "_NS"_py));
        const py::str no_results = rt::cat("No results were found in XML table '", table_name, "'.");
        if (obj.is_none()) parsing_error(a, no_results);
        py::dict results;
        bool any = false;
        for (const py::object& child : rt::iterate(obj)) {
            any = true;
            py::object columns = cls.attr("_result_element_to_dict"_py)(child);
            py::object name = child.attr("get"_py)("h"_py);
            if (name.is_none()) name = cls.attr("_tag_without_ns"_py)(child);
            rt::setitem(results, name, columns);
        }
        if (!any) parsing_error(a, no_results);
        result = std::move(results);
    }
    return result;
}

/// The table search over ElementTree elements, for a class that replaced `_tag_without_ns`: each
/// element is built (ElementTree's TreeBuilder) and judged through the class as it ends; passed
/// tables and the root are emptied as the search goes.
class ElementSearch final : public xml::Handler {
public:
    ElementSearch(py::handle cls, py::handle builder, py::handle table_name, py::handle parent)
        : cls_(cls), builder_(builder), table_name_(table_name), parent_(parent), with_parent_(rt::truthy(parent)) {}

    py::object found;  ///< the returned table, once it ended

    void start(const char* name, const char** attributes) override {
        flush();
        py::dict attrib;
        for (const char** at = attributes; *at; at += 2) {
            rt::setitem(attrib, tag(at[0]), rt::from_utf8(at[1]));
        }
        py::object element = builder_.attr("start"_py)(tag(name), attrib);
        if (!root_) root_ = std::move(element);
    }

    void text(const char* data, std::size_t size) override { pending_.append(data, size); }

    void end(const char* name) override {
        flush();
        py::object element = builder_.attr("end"_py)(tag(name));
        if (rt::eq(cls_.attr("_tag_without_ns"_py)(element), "table"_py)) {
            py::object table = element.attr("get"_py)("name"_py);
            if (with_parent_ && rt::eq(table, parent_)) {
                element.attr("clear"_py)();
                root_.attr("clear"_py)();
                parent_found_ = true;
                return;
            }
            if ((!with_parent_ || parent_found_) && rt::eq(table, table_name_)) {
                root_.attr("clear"_py)();
                found = std::move(element);
                stop();
                return;
            }
            element.attr("clear"_py)();
        }
        root_.attr("clear"_py)();
    }

private:
    py::object tag(std::string_view name) {
        auto [at, added] = tags_.try_emplace(std::string(name));
        if (added) at->second = xml::element_tag(name);
        return at->second;
    }
    void flush() {
        if (pending_.empty()) return;
        builder_.attr("data"_py)(rt::from_utf8(pending_));
        pending_.clear();
    }

    py::handle cls_, builder_, table_name_, parent_;
    bool with_parent_;
    bool parent_found_ = false;
    py::object root_;
    std::string pending_;
    std::unordered_map<std::string, py::object> tags_;
};

/// _get_table_element(cls, file, table_name, parent=None)
py::object get_table_element(const Args& a) {
    auto [cls, file, table_name, parent] = a.unpack<4>();
    py::object own = rt::getattr(a.owner(), "_tag_without_ns"_py);
    if (rt::getattr(cls, "_tag_without_ns"_py).ptr() != own.ptr()) {
        py::object builder = a.global("ET"_py).attr("TreeBuilder"_py)();
        auto search = std::make_shared<ElementSearch>(cls, builder, table_name, parent);
        xml::read(file, search, rt::nogil_min_bytes);
        if (!search->found) table_not_found(a, table_name, parent);
        return search->found;
    }
    const std::shared_ptr<TableSearch> search = make_search(table_name, parent);
    find_table(a, file, table_name, parent, search);
    return to_element(a, search->tree, search->found);
}

/// The local name of an element's tag (in ElementTree's form, "{uri}local"): what follows its last "}".
py::object local_tag(py::handle element) {
    py::object parts = rt::call_method(rt::str(rt::getattr(element, "tag"_py)), "rpartition"_py)("}"_py);
    return rt::item(parts, 2);
}

/// _result_element_to_dict(cls, element): walks the caller's element with ElementTree's own
/// operations, each child read as the walk reaches it, so that a signal handler or another thread
/// that changes the element between two rows changes what is read as it would in the loop.
py::object result_element_to_dict(const Args& a) {
    auto [cls, element] = a.unpack<2>();
    py::object ns = rt::getattr(cls, "_NS"_py);
    py::object h = rt::call_method(element, "find"_py)("trevia:h"_py, ns);
    if (h.is_none()) parsing_error(a, "No result headers were found in the provided XML table."_py);
    // Header cells: column key ("hN" read as "pN") -> title; a later cell of the same key wins.
    py::dict titles, result;
    for (const py::object& cell : rt::iterate(h)) {
        py::object key = rt::call_method(local_tag(cell), "replace"_py)("h"_py, "p"_py);
        py::object title = rt::call_method(cell, "get"_py)("t"_py);
        rt::setitem(result, title, py::list());
        rt::setitem(titles, key, title);
    }
    py::object rows = rt::call_method(element, "findall"_py)("trevia:row"_py, ns);
    for (const py::object& row : rt::iterate(rows)) {
        // A table may hold millions of cells.
        rt::check_signals();
        // Every column in header order, None where the row has no cell; a cell of no column after them.
        py::dict values;
        for (const auto& [key, title] : rt::iterate_items(titles)) rt::setitem(values, key, py::none());
        for (const py::object& cell : rt::iterate(row)) {
            rt::setitem(values, local_tag(cell), rt::call_method(cell, "get"_py)("v"_py));
        }
        for (const auto& [key, value] : rt::iterate_items(values)) {
            rt::append(rt::getitem(result, rt::getitem(titles, key)), value);
        }
    }
    return result;
}

/// _tag_without_ns(elem)
py::object tag_without_ns(const Args& a) {
    auto [elem] = a.unpack<1>();
    py::object tag = rt::getattr(elem, "tag"_py);
    return tag.attr("split"_py)("}"_py).attr("__getitem__"_py)(py::int_(-1));
}

}  // namespace output_file_parser

void declare_output_file_parser(rt::Module& m) {
    using namespace output_file_parser;
    auto c = m.class_("OutputFileParser",
                      "\n"
                      "    Helper class to extract results from a TREVIA output file (.xml).\n"
                      "\n"
                      "    Usage:\n"
                      "\n"
                      "    .. code-block:: python\n"
                      "\n"
                      "        analysis = TreviaAnalysis(...)\n"
                      "        analysis.execute(timeout=600)\n"
                      "        output_file = analysis.get_xml_output_file()\n"
                      "        reactions = OutputFileParser.get_result(output_file, \"Reactions\")\n"
                      "        internal_forces = OutputFileParser.get_result(output_file, \"2D internal forces\")\n"
                      "\n"
                      "    Or with the output as a File:\n"
                      "\n"
                      "    .. code-block:: python\n"
                      "\n"
                      "        output_file = analysis.get_xml_output_file(as_file=True)\n"
                      "        with output_file.open_binary() as f:\n"
                      "            reactions = OutputFileParser.get_result(f, \"Reactions\")\n"
                      "            internal_forces = OutputFileParser.get_result(f, \"2D internal forces\")\n"
                      "    ");
    py::dict ns;
    ns["trevia"] = py::str(namespace_uri);
    c.attr("_NS", ns);
    c.def("get_result", "cls, file: BinaryIO, table_name: str, *, parent: str = None -> Dict[str, dict]", get_result,
          {.doc = "\n"
                  "        Retrieve the results of a table in the output file by its table_name: the `name` attribute\n"
                  "        of the XML `table` element, as in:\n"
                  "\n"
                  "        .. code-block:: xml\n"
                  "\n"
                  "            <container id=\"...\" t=\"...\">\n"
                  "                <table id=\"...\" t=\"...\" name=\"Result classes - UGT\">\n"
                  "\n"
                  "        Where the I/O document of TREVIA uses indenting, several tables carry the same name; the\n"
                  "        `parent` (e.g. a result class) selects among them, up to one indent level. Without\n"
                  "        `parent` the first table of that name is returned.\n"
                  "\n"
                  "        :param file: TREVIA output file (.xml).\n"
                  "        :param table_name: Name of the result table to be extracted from the output XML.\n"
                  "        :param parent: Name of the parent, e.g. a result class.\n"
                  "\n"
                  "        :raises TreviaParsingError: if the table cannot be found or holds no results.\n"
                  "        ",
           .decorators = rt::Decorator::class_method});
    c.def("_get_table_element", "cls, file: BinaryIO, table_name: str, parent: str = None -> ET.Element",
          get_table_element,
          {.doc = "\n"
                  "        Given a result table_name as input, return its equivalent as an XML Element.\n"
                  "\n"
                  "        :raises TreviaParsingError: if the table cannot be found.\n"
                  "        ",
           .decorators = rt::Decorator::class_method});
    c.def("_result_element_to_dict", "cls, element: ET.Element -> Dict[str, list]", result_element_to_dict,
          {.doc = "Given an XML element, the content is parsed and returned as dictionary.",
           .decorators = rt::Decorator::class_method});
    c.def("_tag_without_ns", "elem: ET.Element -> str", tag_without_ns, {.decorators = rt::Decorator::static_method});
    c.create();
}

}  // namespace korvel::trevia
