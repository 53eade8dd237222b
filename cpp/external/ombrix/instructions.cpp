// cpp/external/ombrix/instructions.cpp — `_InstructionList`, the ordered function calls and
// property assignments that one interface records for the outside program.
#include "ombrix.h"

namespace korvel::external::ombrix {

namespace instruction_list {

/// __init__(self): both lists empty.
py::object init(const rt::Args& a) {
    py::handle self = a.self();
    self.attr("_functions"_py) = py::list();
    self.attr("_properties"_py) = py::list();
    return {};
}

/// add_function(self, name, parameters): appends the pair; the mapping is kept, not copied.
py::object add_function(const rt::Args& a) {
    auto [self, name, parameters] = a.unpack<3>();
    a.attr("_functions"_py).attr("append"_py)(py::make_tuple(name, parameters));
    return {};
}

/// add_property(self, name, value): appends the pair.
py::object add_property(const rt::Args& a) {
    auto [self, name, value] = a.unpack<3>();
    a.attr("_properties"_py).attr("append"_py)(py::make_tuple(name, value));
    return {};
}

/// serialize(self): a new mapping over the live lists; nothing is copied.
py::object serialize(const rt::Args& a) {
    return rt::record({{"Functions"_py, a.attr("_functions"_py)}, {"Properties"_py, a.attr("_properties"_py)}});
}

}  // namespace instruction_list

void declare_instruction_list(rt::Module& m) {
    using namespace instruction_list;
    auto c = m.class_("_InstructionList");
    c.def("__init__", "self -> None", init);
    c.def("add_function", "self, name: str, parameters: dict -> None", add_function);
    c.def("add_property", "self, name: str, value: Any -> None", add_property);
    c.def("serialize", "self -> dict", serialize);
    c.create();
}

}  // namespace korvel::external::ombrix
