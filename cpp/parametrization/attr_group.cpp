// cpp/parametrization/attr_group.cpp — `_AttrGroup`, the base of every container that app code
// fills by assigning attributes: every attribute but `_attrs` itself lives in one ordered mapping,
// so that the children keep the order of their first assignment.
#include "parametrization.h"

namespace korvel::parametrization {

namespace {

namespace attr_group {

py::object init(const Args& a) {
    py::handle self = a.self();
    // Through __setattr__, which keeps this one name as an ordinary attribute.
    rt::setattr(self, "_attrs"_py, a.global("OrderedDict"_py)());
    return {};
}

py::object getattr(const Args& a) {
    auto [self, name] = a.unpack<2>();
    // Without `_attrs` (no __init__ yet) the ordinary lookup fails instead of recursing.
    if (rt::eq(name, "_attrs"_py)) return rt::super(a).attr("__getattribute__"_py)(name);
    py::object attrs = a.attr("_attrs"_py);
    PyObject* value = PyObject_GetItem(attrs.ptr(), name.ptr());
    if (value) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    // Raised while the KeyError is handled, as `except KeyError: raise AttributeError(name)` does.
    py::error_already_set missing;
    py::object error = py::handle(PyExc_AttributeError)(name);
    error.attr("__context__"_py) = missing.value();
    rt::raise(error);
}

py::object setattr(const Args& a) {
    auto [self, name, value] = a.unpack<3>();
    if (rt::eq(name, "_attrs"_py)) {
        rt::super(a).attr("__setattr__"_py)(name, value);
        return {};
    }
    rt::setitem(a.attr("_attrs"_py), name, value);
    return {};
}

}  // namespace attr_group

}  // namespace

void declare_attr_group(rt::Module& m) {
    using namespace attr_group;
    auto c = m.class_("_AttrGroup");
    c.def("__init__", "self -> None", init);
    c.def("__getattr__", "self, name: str -> Any", getattr,
          "\n        If _attrs is called, this will get the complete ordered dict."
          "\n        Else it will return the attribute within _attrs."
          "\n        ");
    c.def("__setattr__", "self, name: str, value: Any -> None", setattr,
          "\n        If _attrs is created, this attribute is set on the super of this class."
          "\n        Else it will set an attribute 'name' within _attrs."
          "\n        ");
    c.create();
}

}  // namespace korvel::parametrization
