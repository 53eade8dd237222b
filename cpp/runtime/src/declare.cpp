// cpp/runtime/src/declare.cpp — declaration shortcuts that many modules share: enumerations from
// member tables, records with interned keys, new lists.
#include "internal.h"

namespace korvel::rt {

// Has the shape of a function body, so it can stand in for one: it ignores its arguments and never
// returns normally.
py::object not_implemented(const Args&) {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

void setattr(py::handle obj, py::handle name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// Builds a new list even when given a list, so changing the result leaves the source alone; the
// elements themselves are shared.
py::list list(py::handle iterable) {
    PyObject* out = PySequence_List(iterable.ptr());
    if (!out) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(out);
}

// The dict takes its own references to keys and values. A repeated key keeps its first position
// but takes the last value: a=1, b=2, a=3 gives a=3, b=2.
py::dict record(std::initializer_list<std::pair<py::handle, py::handle>> items) {
    py::dict out;
    for (const auto& [key, value] : items)
        if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    return out;
}

namespace {

py::object fill_enumeration(ClassBuilder e, std::initializer_list<EnumMember> members, bool annotate) {
    // The class does not exist until create() below, so the annotation names it in quotes:
    // qualname Outer.Color gives 'Outer.Color'.
    const std::string annotation = "'" + e.qualname() + "'";
    // Stays empty until a member without a number or text needs it, so enum.auto is looked up at
    // most once.
    py::object automatic;
    for (const EnumMember& m : members) {
        py::object value;
        if (const auto* number = std::get_if<long long>(&m.value)) {
            value = py::int_(*number);
        } else if (const auto* text = std::get_if<const char*>(&m.value)) {
            value = py::str(*text);
        } else {
            // A fresh auto() per member, as each `X = auto()` line of a class body makes.
            if (!automatic) automatic = import("enum").attr("auto");
            value = automatic();
        }
        e.attr(m.name, value, annotate ? annotation.c_str() : nullptr);
    }
    return e.create();
}

}  // namespace

py::object enumeration(ClassBuilder& outer, const char* header, std::initializer_list<EnumMember> members,
                       const char* doc, bool annotate) {
    return fill_enumeration(outer.class_(header, doc), members, annotate);
}

py::object enumeration(Module& m, const char* header, std::initializer_list<EnumMember> members, const char* doc,
                       bool annotate) {
    return fill_enumeration(m.class_(header, doc), members, annotate);
}

}  // namespace korvel::rt
