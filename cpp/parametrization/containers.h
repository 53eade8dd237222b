// cpp/parametrization/containers.h — the child walk of the form's attribute containers (groups,
// dynamic arrays, tables): every setting and child lives in the ordered store `_attrs`, and the
// entries whose keys begin with "_" are settings, not children.
#pragma once

#include "parametrization.h"

#include <utility>
#include <vector>

namespace korvel::parametrization::containers {

/// The ordered store of a container.
inline py::object attrs_of(py::handle self) { return rt::getattr(self, "_attrs"_py); }

/// Whether an entry is a setting: `key.startswith('_')`.
inline bool private_key(py::handle key) {
    if (PyUnicode_CheckExact(key.ptr()))
        return PyUnicode_GET_LENGTH(key.ptr()) > 0 && PyUnicode_READ_CHAR(key.ptr(), 0) == '_';
    return truthy(key.attr("startswith"_py)("_"_py));
}

/// The (key, child) entries of a container, in assignment order, taken before any child runs.
inline std::vector<std::pair<py::object, py::object>> children(py::handle self) {
    std::vector<std::pair<py::object, py::object>> out;
    for (py::handle item : rt::items(attrs_of(self).attr("items"_py)())) {
        auto [key, child] = pair(item);
        if (!private_key(key)) out.emplace_back(std::move(key), std::move(child));
    }
    return out;
}

/// Keeps a finished element of a pass out of the cycle collector until the pass ends (`scope`),
/// with the lists and dicts it holds directly that nothing else holds, when the pass built it: when
/// nothing but the pass holds it (the caller's one handle and the pass's list it was appended to).
/// A field may return a dict it keeps itself (a cache), which stays seen, with all it holds; so do
/// a field's own settings (a default list) that an element shows. Deeper containers were kept out
/// when their own group finished them, by a pass that joined this one (`mark`: where they begin);
/// an element that someone else holds gives them back too, since that holder may hand it to Python
/// code before the pass ends (a child method that a C cache wraps). A form of many thousands of
/// fields would otherwise set off full collections again and again.
inline void keep_out_element(rt::UntrackedResults& scope, py::handle element, std::size_t mark) {
    if (Py_REFCNT(element.ptr()) != 2) {
        scope.give_back(mark);
        return;
    }
    scope.keep_out(element);
    if (!PyDict_CheckExact(element.ptr())) return;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(element.ptr(), &pos, &key, &value))
        if (Py_REFCNT(value) == 1) scope.keep_out(value);
}

}  // namespace korvel::parametrization::containers
