// cpp/external/pelmar/helpers.cpp — the shapes that several declarations of the module repeat.
#include "pelmar.h"

namespace korvel::external::pelmar {

// The keys are the enumeration members themselves, not their names or values, so a lookup needs
// the member. Rows that name aliases fall on one key and the last text wins.
void naming_table(rt::Module& m, const char* name, const char* enumeration,
                  std::initializer_list<std::pair<const char*, const char*>> entries) {
    py::object members = m.get(enumeration);
    py::dict table;
    for (const auto& [member, text] : entries) table[members.attr(member)] = py::str(text);
    m.set(name, table);
}

// Callers go straight on to store their block after a check, so this must not return.
void model_error(const Args& a, py::handle message) { rt::raise(a.global("ModelError"_py), message); }

// Only None is replaced; 0, 0.0 and empty values are kept.
py::object or_default(py::handle self, py::handle name, py::handle fallback) {
    py::object value = rt::getattr(self, name);
    return value.is_none() ? py::reinterpret_borrow<py::object>(fallback) : value;
}

// Equal values fail too. The prefix must open the parenthesis that the message closes: "Range ("
// with 3 and 3 gives "Range (3 >= 3)".
void check_smaller(const Args& a, py::handle left, py::handle right, const char* prefix) {
    if (rt::ge(left, right)) model_error(a, rt::cat(prefix, left, " >= ", right, ")"));
}

py::list pairs(std::initializer_list<std::pair<py::handle, py::handle>> items) {
    py::list out;
    for (const auto& [value, label] : items) out.append(py::make_tuple(value, label));
    return out;
}

// Arguments 0 to 2 are self and two positional ones; the names label the rest in order. Two names
// thus need five arguments and take a[3] and a[4].
void init_base(const Args& a, std::initializer_list<py::handle> names) {
    if (a.size() != names.size() + 3) rt::raise(PyExc_SystemError, "init_base: parameter count mismatch");
    py::dict kwargs;
    std::size_t i = 3;
    for (py::handle name : names) kwargs[name] = a[i++];
    rt::super(a).attr("__init__"_py)(a[1], a[2], **kwargs);
}

}  // namespace korvel::external::pelmar
