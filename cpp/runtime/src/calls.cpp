// cpp/runtime/src/calls.cpp — the keyword-name tuples of rt::call and rt::call_method, their
// `**mapping` form, and the error for an argument they cannot pass.
#include <korvel/rt.h>

#include <string>

namespace korvel::rt::detail {

PyObject* make_kwnames(std::initializer_list<PyObject*> names) {
    std::vector<py::object> held;
    for (PyObject* name : names) held.push_back(py::reinterpret_borrow<py::object>(name));
    // Kept for the life of the process, as the interned names it holds.
    return tuple_of(std::move(held)).release().ptr();
}

void unconvertible_argument(std::size_t index, std::size_t positional, PyObject* kwnames) {
    std::string label;
    if (index < positional) {
        label = std::to_string(index);
    } else if (!kwnames || index - positional >= static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames))) {
        label = "**";
    } else {
        Py_ssize_t size = 0;
        const char* name = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(kwnames, index - positional), &size);
        if (!name) throw py::error_already_set();
        label.assign(name, static_cast<std::size_t>(size));
    }
    throw py::cast_error("Unable to convert call argument '" + label + "' to Python object");
}

namespace {

/// The callee as the interpreter names it in a call's errors: "module.qualname()", "qualname()"
/// for a builtin, else str(f). Null with an error set on failure.
PyObject* function_text(PyObject* f) {
    PyObject* qualname = PyObject_GetAttr(f, "__qualname__"_py.ptr());
    if (!qualname) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        return PyObject_Str(f);
    }
    py::object held_qualname = py::reinterpret_steal<py::object>(qualname);
    PyObject* module = PyObject_GetAttr(f, "__module__"_py.ptr());
    if (!module) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
    }
    py::object held_module = py::reinterpret_steal<py::object>(module);
    if (module && module != Py_None) {
        int other = PyObject_RichCompareBool(module, "builtins"_py.ptr(), Py_NE);
        if (other < 0) return nullptr;
        if (other) return PyUnicode_FromFormat("%S.%S()", module, qualname);
    }
    return PyUnicode_FromFormat("%S()", qualname);
}

/// KeyError(key) with the key as its one argument, as the interpreter's dict merge raises it for
/// a name given twice.
void duplicate_key(PyObject* key) {
    PyObject* args = PyTuple_Pack(1, key);
    if (!args) return;
    PyErr_SetObject(PyExc_KeyError, args);
    Py_DECREF(args);
}

/// Adds `key: value` to the call's keywords; -1 with KeyError(key) if the name is there already.
int add_keyword(PyObject* keywords, PyObject* key, PyObject* value) {
    int present = PyDict_Contains(keywords, key);
    if (present < 0) return -1;
    if (present) {
        duplicate_key(key);
        return -1;
    }
    return PyDict_SetItem(keywords, key, value);
}

/// Merges `mapping` into `keywords` as the interpreter's `**` does: a dict (whose iteration is a
/// dict's) item by item, anything else through keys() and item access. -1 with an error set.
int merge_mapping(PyObject* keywords, PyObject* mapping) {
    if (PyDict_Check(mapping) && Py_TYPE(mapping)->tp_iter == PyDict_Type.tp_iter) {
        const Py_ssize_t size = PyDict_GET_SIZE(mapping);
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(mapping, &position, &key, &value)) {
            // A key's __eq__ may change the mapping: keep the pair alive and stop if it did.
            py::object held_key = py::reinterpret_borrow<py::object>(key);
            py::object held_value = py::reinterpret_borrow<py::object>(value);
            if (add_keyword(keywords, key, value) < 0) return -1;
            if (PyDict_GET_SIZE(mapping) != size) {
                PyErr_SetString(PyExc_RuntimeError, "dict mutated during update");
                return -1;
            }
        }
        return 0;
    }
    PyObject* keys = PyMapping_Keys(mapping);
    if (!keys) return -1;
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(keys));
    Py_DECREF(keys);
    if (!iterator) return -1;
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        py::object key = py::reinterpret_steal<py::object>(next);
        int present = PyDict_Contains(keywords, next);
        if (present < 0) return -1;
        if (present) {
            duplicate_key(next);
            return -1;
        }
        py::object value = py::reinterpret_steal<py::object>(PyObject_GetItem(mapping, next));
        if (!value || PyDict_SetItem(keywords, next, value.ptr()) < 0) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

/// Replaces the error of a failed merge as the interpreter does for `f(**mapping)`: a missing
/// keys() becomes "argument after ** must be a mapping", a KeyError of one key "got multiple
/// values for keyword argument" (or "keywords must be strings" for a key that is not a str).
void mapping_error(PyObject* f, PyObject* mapping) {
#if PY_VERSION_HEX >= 0x030C0000
    const bool attribute = PyErr_ExceptionMatches(PyExc_AttributeError);
    if (!attribute && !PyErr_ExceptionMatches(PyExc_KeyError)) return;
    PyObject* raised = PyErr_GetRaisedException();
    py::object error = py::reinterpret_steal<py::object>(raised);
    py::object args = py::reinterpret_steal<py::object>(PyException_GetArgs(raised));
    if (!args || !PyTuple_Check(args.ptr()) || PyTuple_GET_SIZE(args.ptr()) != 1) {
        PyErr_SetRaisedException(error.release().ptr());
        return;
    }
    PyObject* key = attribute ? nullptr : PyTuple_GET_ITEM(args.ptr(), 0);
#else
    py::object args;
    PyObject* key = nullptr;
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (!value || !PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 1) {
            PyErr_Restore(type, value, traceback);
            return;
        }
        Py_XDECREF(type);
        Py_XDECREF(traceback);
        args = py::reinterpret_steal<py::object>(value);
        key = PyTuple_GET_ITEM(value, 0);
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
    } else {
        return;
    }
#endif
    PyObject* text = function_text(f);
    if (!text) return;
    if (!key)
        PyErr_Format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s", text,
                     Py_TYPE(mapping)->tp_name);
    else if (!PyUnicode_Check(key)) PyErr_Format(PyExc_TypeError, "%U keywords must be strings", text);
    else PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'", text, key);
    Py_DECREF(text);
}

}  // namespace

py::object call_with_mapping(py::handle f, PyObject* const* args, std::size_t positional, PyObject* kwnames,
                             py::handle mapping) {
    py::object keywords = py::reinterpret_steal<py::object>(PyDict_New());
    if (!keywords) throw py::error_already_set();
    const Py_ssize_t named = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < named; ++i)
        if (PyDict_SetItem(keywords.ptr(), PyTuple_GET_ITEM(kwnames, i), args[positional + i]) < 0)
            throw py::error_already_set();
    if (merge_mapping(keywords.ptr(), mapping.ptr()) < 0) {
        mapping_error(f.ptr(), mapping.ptr());
        throw py::error_already_set();
    }
    return call_result(
        PyObject_VectorcallDict(f.ptr(), args, positional | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords.ptr()));
}

py::object call_method_with_mapping(py::handle name, PyObject* const* args, std::size_t positional, PyObject* kwnames,
                                    py::handle mapping) {
    py::object method = py::reinterpret_steal<py::object>(PyObject_GetAttr(args[0], name.ptr()));
    if (!method) throw py::error_already_set();
    return call_with_mapping(method, args + 1, positional - 1, kwnames, mapping);
}

void empty_callee() {
    PyErr_SetString(PyExc_SystemError, "call of an empty object");
    throw py::error_already_set();
}

}  // namespace korvel::rt::detail
