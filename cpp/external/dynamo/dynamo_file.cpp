// cpp/external/dynamo/dynamo_file.cpp — `DynamoFile`: a Dynamo graph (.dyn, JSON) held in memory,
// whose input nodes are found by their shown name and changed, and written back as a new File.
#include "dynamo.h"

namespace korvel::external::dynamo {

namespace dynamo_file {

[[noreturn]] void node_not_found(py::handle name) {
    rt::raise(PyExc_ValueError, rt::cat("Could not find Node with name '"_py, name, "'"_py));
}

/// __init__(self, file): the whole graph, parsed as the interpreter's JSON reader does.
py::object init(const rt::Args& a) {
    auto [self, file] = a.unpack<2>();
    py::object content = rt::getattr(file, "getvalue_binary"_py)();
    rt::setattr(self, "_data"_py, rt::getattr(a.global("json"_py), "loads"_py)(content));
    return {};
}

/// generate(self): the graph as JSON text with an indent of 2, in a new File.
py::object generate(const rt::Args& a) {
    py::object data = a.attr("_data"_py);
    py::object text = rt::call(rt::getattr(a.global("json"_py), "dumps"_py))(data, rt::kw<"indent">(2));
    py::object content = rt::getattr(text, "encode"_py)();
    return rt::getattr(a.global("File"_py), "from_data"_py)(content);
}

/// update(self, name, value): sets `InputValue` of the first node whose id is the named node's.
py::object update(const rt::Args& a) {
    auto [self, name, value] = a.unpack<3>();
    // Through the instance: a subclass's get_node_id decides which node is meant.
    py::object id = a.attr("get_node_id"_py)(name);
    py::object nodes = rt::getitem(a.attr("_data"_py), "Nodes"_py);
    for (py::handle node : py::iter(nodes)) {
        if (rt::eq(rt::getitem(node, "Id"_py), id)) {
            rt::setitem(node, "InputValue"_py, value);
            return {};
        }
    }
    node_not_found(name);
}

/// get_node_id(self, name): the `Id` of the first node view shown under `name`, as stored.
py::object get_node_id(const rt::Args& a) {
    auto [self, name] = a.unpack<2>();
    py::object views = rt::getitem(rt::getitem(a.attr("_data"_py), "View"_py), "NodeViews"_py);
    for (py::handle view : py::iter(views)) {
        if (rt::eq(rt::getitem(view, "Name"_py), name)) return rt::getitem(view, "Id"_py);
    }
    node_not_found(name);
}

}  // namespace dynamo_file

void declare_dynamo_file(rt::Module& m) {
    using namespace dynamo_file;
    auto c = m.class_("DynamoFile",
                      "\n"
                      "    Dynamo file instantiated from an existing input .dyn file.\n"
                      "\n"
                      "    Use the method `update` to update the input nodes of the file.\n"
                      "\n"
                      "    Example usage:\n"
                      "\n"
                      "    .. code-block:: python\n"
                      "\n"
                      "        dynamo_file = DynamoFile(input_file)\n"
                      "        dynamo_file.update(\"Width\", 5)\n"
                      "        input_file = dynamo_file.generate()\n"
                      "    ");
    c.def("__init__", "self, file: File", init,
          "\n"
          "        :param file: Dynamo input file (.dyn).\n"
          "        ");
    c.def("generate", "self -> File", generate,
          "\n"
          "        Generate the (updated) Dynamo input file.\n"
          "        ");
    c.def("update", "self, name: str, value: Any -> None", update,
          "\n"
          "        Update the value of an input node with specified name.\n"
          "\n"
          "        :param name: Name of the input node.\n"
          "        :param value: Value to be set.\n"
          "        ");
    c.def("get_node_id", "self, name: str -> str", get_node_id,
          "\n"
          "        Retrieve the unique node id by name.\n"
          "\n"
          "        Example usage (the id of the output node named \"Area\"):\n"
          "\n"
          "        .. code-block:: python\n"
          "\n"
          "            area_id = dynamo_file.get_node_id(\"Area\")\n"
          "\n"
          "        :param name: Name of the node.\n"
          "        ");
    c.create();
}

}  // namespace korvel::external::dynamo
