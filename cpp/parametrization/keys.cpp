// cpp/parametrization/keys.cpp — dotted-key access to parameter sets: `_get_key_recursive`,
// `_set_key_recursive` and `_add_key_recursive`. They step through mappings by item access only,
// and fall back to a flat top-level entry named by the whole dotted key.
#include "parametrization.h"

#include <utility>
#include <vector>

namespace korvel::parametrization {

namespace {

/// The parts of a dotted key: `key.split(".")`, as split returned them (a str subclass may keep
/// and change its own list).
py::object split(py::handle key) { return rt::call_method(key, "split"_py)("."_py); }

/// `key.split(".")` as a list: a list split returned is taken as it is.
py::list parts(py::handle key) { return split(key); }

/// `current[part]`, or an empty object when the mapping lacks it (KeyError); other errors raise.
py::object item_or_missing(py::handle current, py::handle part) {
    PyObject* value = PyObject_GetItem(current.ptr(), part.ptr());
    if (value) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    return {};
}

}  // namespace

py::object get_key_recursive(const Args& a, py::handle params, py::handle key) {
    py::object current = py::reinterpret_borrow<py::object>(params);
    // `for part in key.split("."):` the mapping's __getitem__ may change the list being walked.
    for (const py::object& part : rt::iterate(split(key))) {
        current = item_or_missing(current, part);
        if (current) continue;
        if (rt::contains(params, key)) return rt::getitem(params, key);
        // Raised without the KeyError: the missing key is all a caller needs.
        rt::raise(a.global("_ParamNotFoundError"_py)(key));
    }
    return current;
}

namespace {

py::object get_key_recursive_(const Args& a) {
    auto [params, key] = a.unpack<2>();
    return get_key_recursive(a, params, key);
}

py::object set_key_recursive_(const Args& a) {
    auto [params, key, value] = a.unpack<3>();
    // `for part in path[:-1]: ...` then `current[path[-1]] = value`: the walk goes over a copy,
    // the last part is read from the list at the end.
    py::object path = split(key);
    py::object walk = rt::getitem(path, py::slice(py::none(), py::int_(-1), py::none()));
    py::object current = py::reinterpret_borrow<py::object>(params);
    for (const py::object& part : rt::iterate(walk)) {
        current = item_or_missing(current, part);
        if (current) continue;
        // Nothing is created: only a flat entry of the whole key is written.
        if (rt::contains(params, key)) rt::setitem(params, key, value);
        return {};
    }
    py::object last = rt::getitem(path, py::int_(-1));
    rt::setitem(current, last, value);
    return {};
}

/// A loop, not one C++ level per part: a long key would run off the C stack. Each level makes the
/// calls of the recursive definition in its order: `path[0]`, `len(path)`, `dictionary.get(first,
/// {})`, `path[1:]` (a str path split first); then the stores run from the deepest level up, each
/// only after the deeper ones succeeded, so a failed merge changes nothing above it. The slice of
/// an exact list or tuple is a copy nobody else holds, so from there the parts are read by index:
/// time and memory stay linear in the number of parts.
py::object add_key_recursive(py::handle dictionary, py::handle keys, py::handle value) {
    std::vector<std::pair<py::object, py::object>> above;  // (mapping, part) of each outer level
    py::object current = py::reinterpret_borrow<py::object>(dictionary);
    py::object path = py::reinterpret_borrow<py::object>(keys);
    bool copied = false;  // path is our own exact list or tuple, read from `at` on
    Py_ssize_t at = 0, size = 0;
    for (;;) {
        // A path may be as long as a range: Ctrl-C must still end the walk.
        rt::check_signals();
        py::object first;
        if (copied) {
            first = rt::item(path, at);
        } else {
            if (PyUnicode_Check(path.ptr())) path = parts(path);
            first = rt::getitem(path, py::int_(0));
            size = static_cast<Py_ssize_t>(py::len(path));
        }
        if (size - at <= 1) {
            rt::setitem(current, first, value);
            break;
        }
        py::object child = current.attr("get"_py)(first, py::dict());
        if (copied) {
            ++at;
        } else {
            const bool exact = PyList_CheckExact(path.ptr()) || PyTuple_CheckExact(path.ptr());
            path = py::reinterpret_steal<py::object>(PySequence_GetSlice(path.ptr(), 1, PY_SSIZE_T_MAX));
            if (!path) throw py::error_already_set();
            copied = exact;
            if (copied) size = PySequence_Fast_GET_SIZE(path.ptr());
        }
        above.emplace_back(std::move(current), std::move(first));
        current = std::move(child);
    }
    for (auto level = above.rbegin(); level != above.rend(); ++level) {
        rt::setitem(level->first, level->second, current);
        current = std::move(level->first);
    }
    return current;
}

py::object add_key_recursive_(const Args& a) {
    auto [dictionary, keys, value] = a.unpack<3>();
    return add_key_recursive(dictionary, keys, value);
}

}  // namespace

void declare_key_functions(rt::Module& m) {
    m.def("_get_key_recursive", "params: Union[dict, Munch], key: str -> Any", get_key_recursive_,
          "\n"
          "    This function returns a value form a nested parameter set, the location of the value inside the set "
          "is specified\n"
          "    in the key where nested locations are separated by dots\n"
          "\n"
          "    :param params: the parameters set that contains the value\n"
          "    :param key: the key (or concatenation of keys) in the form of a string, layers in the parameter set "
          "are separated\n"
          "        by dots, e.g. the key 'this.key' applied to {'this': {'key': 'a value'}} returns 'a value'\n"
          "    :raises _ParamNotFoundError: if key not found in the parameter set.\n"
          "    ");
    m.def("_set_key_recursive", "params: Union[dict, Munch], key: str, value: Any -> None", set_key_recursive_,
          "\n"
          "    This function adds the value to the provided dictionary params, at the location of the key. When the "
          "key,\n"
          "    or part of it does not exist in params, the new value replaces all previously stored values under "
          "that key.\n"
          "    If this is undesired, _add_key_recursive should be used instead.\n"
          "\n"
          "    :param params: A dict that will be updated\n"
          "    :param key: The key in the form of a string, where key levels are separated by \".\"\n"
          "    :param value: The new value\n"
          "    ");
    m.def("_add_key_recursive", "dictionary: dict, keys: Union[str, List[str]], value: Any -> dict", add_key_recursive_,
          "\n"
          "    This function adds the value to the provided dictionary params, at the location of the key. When the "
          "key,\n"
          "    or part of it does not exist in params, the new key is added and existing content under that key is "
          "kept.\n"
          "\n"
          "    :param dictionary: A dict that will be updated\n"
          "    :param keys: The key in the form of a string, where key levels are separated by \".\"\n"
          "    :param value: The new value\n"
          "    ");
}

}  // namespace korvel::parametrization
