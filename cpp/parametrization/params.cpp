// cpp/parametrization/params.cpp — conversion of whole parameter sets: `_FIELD_TYPE_MAPPING` (the
// field classes whose stored values convert to value objects), `_serialize_params` (typed values to
// JSON-ready data), `_deserialize_params` and `_deserialize_summary` (stored JSON back to a Munch).
#include "parametrization.h"

#include <cmath>
#include <cstdint>

namespace korvel::parametrization {

namespace {

namespace serialize_params {

/// The classes a walk tests, read from the module once per call, and the walk's step count.
struct Classes {
    py::object chat, color, geo_point, geo_polyline, geo_polygon, entity, file, ndarray, floating, integer, datetime,
        date, isnan;
    const Args& a;
    std::uint32_t steps = 0;

    /// rt::check_signals every few dozen items: most are plain numbers and text, each far cheaper
    /// to copy than a check, and a container or converter among them has check sites of its own
    /// (or runs Python code, which lets other threads in).
    void step() {
        if (++steps % 32 == 0) rt::check_signals();
    }

    explicit Classes(const Args& args) : a(args) {
        chat = a.global("ChatConversation"_py);
        color = a.global("Color"_py);
        geo_point = a.global("GeoPoint"_py);
        geo_polyline = a.global("GeoPolyline"_py);
        geo_polygon = a.global("GeoPolygon"_py);
        entity = a.global("Entity"_py);
        file = a.global("FileResource"_py);
        py::object np = a.global("np"_py);
        ndarray = np.attr("ndarray"_py);
        floating = np.attr("floating"_py);
        integer = np.attr("integer"_py);
        isnan = np.attr("isnan"_py);
        py::object dt = a.global("datetime"_py);
        datetime = dt.attr("datetime"_py);
        date = dt.attr("date"_py);
    }
};

/// `Field._serialize_param(data)` of the converter class named `field`.
py::object convert(const Classes& c, py::handle field, py::handle data) {
    return c.a.global(field).attr("_serialize_param"_py)(data);
}

/// A plain float, or None for NaN: a NaN is not JSON.
py::object plain_float(double value) {
    if (std::isnan(value)) return py::none();
    return py::float_(value);
}

/// The JSON-ready form of `data`: a new object for containers and value objects, `data` itself for
/// every leaf that needs no conversion.
py::object walk(Classes& c, py::handle data) {
    PyTypeObject* type = Py_TYPE(data.ptr());
    // The common leaves first: none of them is one of the value classes below.
    if (type == &PyUnicode_Type || type == &PyLong_Type || type == &PyBool_Type || data.is_none())
        return py::reinterpret_borrow<py::object>(data);
    if (type == &PyFloat_Type) {
        if (std::isnan(PyFloat_AS_DOUBLE(data.ptr()))) return py::none();
        return py::reinterpret_borrow<py::object>(data);
    }
    rt::RecursionGuard guard(" while serializing a parameter set");
    if (type == &PyDict_Type || type == &PyList_Type) {
        // Exact containers: no value class can match them.
    } else if (rt::isinstance(data, c.chat)) {
        return walk(c, convert(c, "Chat"_py, data));
    } else if (rt::isinstance(data, c.color)) {
        return walk(c, convert(c, "ColorField"_py, data));
    } else if (rt::isinstance(data, c.geo_point)) {
        return walk(c, convert(c, "GeoPointField"_py, data));
    } else if (rt::isinstance(data, c.geo_polyline)) {
        return walk(c, convert(c, "GeoPolylineField"_py, data));
    } else if (rt::isinstance(data, c.geo_polygon)) {
        return walk(c, convert(c, "GeoPolygonField"_py, data));
    } else if (rt::isinstance(data, c.entity)) {
        return convert(c, "_EntityOptionField"_py, data);
    } else if (rt::isinstance(data, c.file)) {
        return convert(c, "FileField"_py, data);
    }
    // The comprehensions `[walk(x) for x in data]` and `{k: walk(v) for k, v in data.items()}`:
    // a converter, `isoformat` or numpy's test may change the container being walked.
    if (PyList_Check(data.ptr()) || PyTuple_Check(data.ptr())) {
        py::list out;
        for (const py::object& item : rt::iterate(data)) {
            c.step();
            rt::append(out, walk(c, item));
        }
        return out;
    }
    if (PyDict_Check(data.ptr())) {
        py::dict out;
        for (const auto& [key, value] : rt::iterate_items(data)) {
            c.step();
            py::object done = walk(c, value);
            if (PyDict_SetItem(out.ptr(), key.ptr(), done.ptr()) < 0) throw py::error_already_set();
        }
        return out;
    }
    if (rt::isinstance(data, c.ndarray)) return walk(c, data.attr("tolist"_py)());
    if (rt::isinstance(data, c.floating)) {
        const double value = PyFloat_AsDouble(data.ptr());
        if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return plain_float(value);
    }
    if (rt::isinstance(data, c.integer)) {
        PyObject* plain = PyNumber_Index(data.ptr());
        if (!plain) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(plain);
    }
    if (rt::isinstance(data, c.datetime) || rt::isinstance(data, c.date)) return data.attr("isoformat"_py)();
    try {
        if (truthy(c.isnan(data).attr("any"_py)())) return py::none();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
    }
    return py::reinterpret_borrow<py::object>(data);
}

}  // namespace serialize_params

py::object serialize_params_(const Args& a) {
    auto [params] = a.unpack<1>();
    serialize_params::Classes classes(a);
    py::dict out;
    for (const auto& [key, value] : rt::iterate_items(params)) {
        rt::check_signals();
        py::object done = serialize_params::walk(classes, value);
        if (PyDict_SetItem(out.ptr(), key.ptr(), done.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

namespace deserialize_params {

/// `_get_key_recursive(params, key)`, or an empty object when the key is missing.
py::object value_or_missing(const Args& a, py::handle params, py::handle key) {
    try {
        return get_key_recursive(a, params, key);
    } catch (py::error_already_set& e) {
        if (!e.matches(a.global("_ParamNotFoundError"_py))) throw;
        return {};
    }
}

/// `_FIELD_TYPE_MAPPING[type]`, or an empty object for a type without converter.
py::object converter(py::handle mapping, py::handle type) {
    PyObject* found = PyObject_GetItem(mapping.ptr(), type.ptr());
    if (found) return py::reinterpret_steal<py::object>(found);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    return {};
}

/// Writes the converted value at `key`; a converter or write that fails with AttributeError leaves
/// the stored value as it was.
void convert_in_place(const Args& a, py::handle cls, py::handle target, py::handle key, py::handle value,
                      py::handle workspace_id, py::handle entity_id, py::handle api) {
    try {
        py::object converted = rt::call_method(cls, "_deserialize_param"_py)(
            value, rt::kw<"api">(api), rt::kw<"workspace_id">(workspace_id), rt::kw<"entity_id">(entity_id));
        a.global("_set_key_recursive"_py)(target, key, converted);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
    }
}

}  // namespace deserialize_params

py::object deserialize_params_(const Args& a) {
    using namespace deserialize_params;
    auto [param_types, params, workspace_id, entity_id, api] = a.unpack<5>();
    py::object munchify = a.global("munchify"_py);
    if (param_types.is_none()) return munchify(params);
    py::object copy = a.global("copy"_py).attr("deepcopy"_py)(params);
    py::object mapping = a.global("_FIELD_TYPE_MAPPING"_py);
    py::object array_type = a.global("DynamicArray"_py).attr("_type"_py);
    py::object table_type = a.global("Table"_py).attr("_type"_py);
    // `for key, entry in param_types.items():` over the mapping itself, as are the columns below: a
    // converter, a handler or another thread that changes it meanwhile meets the loop's RuntimeError.
    for (const auto& [key, entry] : rt::iterate_items(param_types)) {
        rt::check_signals();
        py::object value = value_or_missing(a, copy, key);
        if (!value) continue;
        py::object type = rt::getitem(entry, "type"_py);
        if (rt::eq(type, array_type) || rt::eq(type, table_type)) {
            // Columns outer, rows inner: the order of the platform requests that converters make.
            for (const auto& [column_key, column_entry] : rt::iterate_items(rt::getitem(entry, "sub_types"_py))) {
                for (py::handle row : value) {
                    rt::check_signals();
                    py::object cell = value_or_missing(a, row, column_key);
                    if (!cell) continue;
                    py::object cls;
                    try {
                        cls = converter(mapping, rt::getitem(column_entry, "type"_py));
                    } catch (py::error_already_set& e) {
                        if (!e.matches(PyExc_KeyError)) throw;
                        continue;
                    }
                    if (!cls) continue;
                    convert_in_place(a, cls, row, column_key, cell, workspace_id, entity_id, api);
                }
            }
            continue;
        }
        py::object cls = converter(mapping, type);
        if (cls) convert_in_place(a, cls, copy, key, value, workspace_id, entity_id, api);
    }
    return munchify(copy);
}

py::object deserialize_summary_(const Args& a) {
    auto [summary] = a.unpack<1>();
    py::dict out;
    for (const auto& [key, entry] : rt::iterate_items(summary)) {
        rt::check_signals();
        py::dict kept;
        for (const auto& [name, value] : rt::iterate_items(entry)) {
            if (rt::eq(name, "value"_py)) kept[name] = value;
        }
        out[key] = kept;
    }
    return a.global("Munch"_py)(out);
}

}  // namespace

void declare_params_functions(rt::Module& m) {
    py::dict mapping;
    for (const char* name :
         {"GeoPointField", "GeoPolylineField", "GeoPolygonField", "_GeoMultiPointField", "_GeoMultiPolylineField",
          "_GeoMultiPolygonField", "ColorField", "DateField", "EntityOptionField", "ChildEntityOptionField",
          "SiblingEntityOptionField", "EntityMultiSelectField", "ChildEntityMultiSelectField",
          "SiblingEntityMultiSelectField", "FileField", "MultiFileField", "Chat"}) {
        py::object cls = m.get(name);
        mapping[cls.attr("_type"_py)] = cls;
    }
    m.set("_FIELD_TYPE_MAPPING", mapping);
    m.def("_serialize_params", "params: Union[dict, Munch] -> dict", serialize_params_,
          " Loops through the params and recursively serializes, such that the data can be used at\n"
          "    exit points (e.g. as request json).\n"
          "\n"
          "    Based on korvel.core.make_data_json_serializable.\n"
          "\n"
          "    Should be kept private in order to not leak internal serialization of param objects!\n"
          "    E.g. a GeoPoint is serialized to {'lat', <float>, 'lon', <float>}, which we cannot easily\n"
          "    change if developers start building app-logic on this serialization.\n"
          "\n"
          "    :param params: parameter set.\n"
          "    ");
    m.def("_deserialize_params",
          "param_types: Optional[dict], params: Union[dict, Munch], *, workspace_id: int = None, "
          "entity_id: int = None, api: _API = None -> Munch",
          deserialize_params_,
          " Loops through the param_types and tries to deserialize (convert to objects) the corresponding param if "
          "possible.\n"
          "\n"
          "    :param param_types: parametrization specification in format:\n"
          "\n"
          "        {\n"
          "            'tab.section.numberfield': {'type': 'number'},\n"
          "            'tab.section.integerfield': {'type': 'integer'},\n"
          "            'tab.section.array': {\n"
          "                'type': 'DynamicArray',\n"
          "                'sub_types': {\n"
          "                    'a': {'type': 'number'},\n"
          "                    'b': {'type': 'text'},\n"
          "                    ...\n"
          "                }\n"
          "            },\n"
          "            'tab.section.table': {\n"
          "                'type': 'table',\n"
          "                'sub_types': {\n"
          "                    'a': {'type': 'numeric'},\n"
          "                    'b': {'type': 'checkbox'},\n"
          "                    ...\n"
          "                }\n"
          "            },\n"
          "            ...\n"
          "        }\n"
          "\n"
          "    :param params: parameter set.\n"
          "    ");
    m.def("_deserialize_summary", "summary: dict -> Munch", deserialize_summary_,
          " Loops through the summary items and converts to a Munch.\n"
          "\n"
          "    This method may be extended with summary_types and the deserialization (similar to "
          "_deserialize_params).\n"
          "\n"
          "    :param summary: summary\n"
          "    ");
}

}  // namespace korvel::parametrization
