// cpp/external/trevia/trevia/serialize.cpp — Model._serialize (the 49-key serialised model) and
// Model.generate_xml_input, which sends it, compressed, to the platform's template service.
//
// _serialize gives what json.loads(json.dumps(model, default=lambda o: o._serialize())) would,
// built directly: records are copied into new dicts and lists, tuples become lists, and any other
// object is replaced by its own _serialize(). The JSON text sent to the service is written here
// too, measured in one pass and filled into a bytes object of that size in a second.
#include "trevia.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::trevia {

namespace {

py::object steal(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

/// The text of a float as the JSON writer gives it: repr(), or NaN, Infinity, -Infinity.
std::string float_text(double d) {
    if (d != d) return "NaN";
    if (d == Py_HUGE_VAL) return "Infinity";
    if (d == -Py_HUGE_VAL) return "-Infinity";
    return rt::float_repr(d);
}

/// A dict key as the JSON writer turns it into text.
py::object plain_key(py::handle k) {
    if (PyUnicode_CheckExact(k.ptr())) return py::reinterpret_borrow<py::object>(k);
    if (PyUnicode_Check(k.ptr())) return steal(PyUnicode_FromObject(k.ptr()));
    if (k.ptr() == Py_True) return "true"_py.cast<py::object>();
    if (k.ptr() == Py_False) return "false"_py.cast<py::object>();
    if (k.is_none()) return "null"_py.cast<py::object>();
    if (PyLong_Check(k.ptr())) return steal(PyLong_Type.tp_repr(k.ptr()));
    if (PyFloat_Check(k.ptr())) return py::str(float_text(PyFloat_AS_DOUBLE(k.ptr())));
    rt::raise(PyExc_TypeError,
              rt::cat("keys must be str, int, float, bool or None, not ", py::type::handle_of(k).attr("__name__"_py)));
}

/// A value as json.loads(json.dumps(value, default=<_serialize hook>)) gives it back.
///
/// Every list and dict returned is new or held only here, and is kept out of the cycle collector
/// once complete, until `scope` (`_serialize`'s) ends: a model of many thousands of records otherwise
/// sets off full collections again and again.
///
/// `owners` is 0, or the number of references to `v` that this walk accounts for when `v` is
/// reachable only from here (a new record that a `_serialize()` hook returned, held by the walk,
/// or an item of one, held by its container and by the walk): an exact dict or list with no other
/// reference is then rewritten in place instead of copied, since no one else can see it.
py::object plain(rt::UntrackedResults& scope, py::handle v, Py_ssize_t owners = 0) {
    PyObject* p = v.ptr();
    if (p == Py_None || p == Py_True || p == Py_False || PyUnicode_CheckExact(p) || PyLong_CheckExact(p) ||
        PyFloat_CheckExact(p))
        return py::reinterpret_borrow<py::object>(v);
    if (PyUnicode_Check(p)) return steal(PyUnicode_FromObject(p));
    // A subclass (an IntEnum member, say) is written with int's own repr and read back as int.
    if (PyLong_Check(p)) return steal(PyLong_FromUnicodeObject(steal(PyLong_Type.tp_repr(p)).ptr(), 10));
    if (PyFloat_Check(p)) return steal(PyFloat_FromDouble(PyFloat_AS_DOUBLE(p)));
    rt::RecursionGuard guard(" while serialising the model");
    const bool reuse = owners != 0 && Py_REFCNT(p) == owners;
    // A `_serialize()` hook may change any list or dict reachable from it: every walk below holds
    // the item it works on and reads a list's length again at each step, as the JSON writer does.
    if (reuse && PyList_CheckExact(p)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(p); ++i) {
            py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(p, i));
            py::object done = plain(scope, item, 2);
            if (done.ptr() != item.ptr() && i < PyList_GET_SIZE(p) && PyList_SetItem(p, i, done.release().ptr()) < 0)
                throw py::error_already_set();
        }
        scope.keep_out(v);
        return py::reinterpret_borrow<py::object>(v);
    }
    // Rewritten in place only when every key is an exact str: the JSON writer keeps those as they
    // are, and the stores below then run no Python code.
    if (reuse && PyDict_CheckExact(p) && !rt::lookup_may_run_code(p)) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        // Replacing the value of a key while walking keeps the walk valid (PyDict_Next).
        while (PyDict_Next(p, &pos, &key, &value)) {
            py::object k = py::reinterpret_borrow<py::object>(key), item = py::reinterpret_borrow<py::object>(value);
            py::object done = plain(scope, item, 2);
            if (done.ptr() != item.ptr() && PyDict_SetItem(p, k.ptr(), done.ptr()) < 0) throw py::error_already_set();
        }
        scope.keep_out(v);
        return py::reinterpret_borrow<py::object>(v);
    }
    if (PyTuple_Check(p)) {
        // The items first: each may run a `_serialize()` hook, which must meet no list with empty slots.
        const Py_ssize_t n = PyTuple_GET_SIZE(p);
        std::vector<py::object> items;
        items.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) items.push_back(plain(scope, PyTuple_GET_ITEM(p, i)));
        py::list out = rt::list_of(std::move(items));
        scope.keep_out(out);
        return out;
    }
    if (PyList_Check(p)) {
        // The JSON writer's walk (encoder_listencode_list): the length read again at every step,
        // after the signal check, so a hook or handler that empties the list ends the walk.
        py::list out;
        for (Py_ssize_t i = 0;; ++i) {
            rt::check_signals();
            if (i >= PyList_GET_SIZE(p)) break;
            py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(p, i));
            rt::append(out, plain(scope, item));
        }
        scope.keep_out(out);
        return out;
    }
    if (PyDict_Check(p)) {
        // The JSON writer takes the items first (PyMapping_Items): a hook that changes the dict
        // changes neither what is written nor the walk.
        py::object items = steal(PyDict_CheckExact(p) ? PyDict_Items(p) : PyMapping_Items(p));
        py::dict out;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            py::object pair = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items.ptr(), i));
            auto [k, value] = rt::unpack<2>(pair);
            py::object key = plain_key(k);
            py::object item = plain(scope, value);
            if (PyDict_SetItem(out.ptr(), key.ptr(), item.ptr()) < 0) throw py::error_already_set();
        }
        scope.keep_out(out);
        return out;
    }
    py::object record = v.attr("_serialize"_py)();
    return plain(scope, record, 1);
}

/// A new list of the plain records of a store's objects.
py::list records(rt::UntrackedResults& scope, py::handle objects) {
    py::list out;
    for (const py::object& obj : rt::iterate(objects)) {
        rt::check_signals();
        out.append(plain(scope, obj));
    }
    scope.keep_out(out);
    return out;
}

// ---- JSON text ---------------------------------------------------------------------------------

/// Where the writer puts the text: nowhere (measuring) or into a buffer of the measured size.
struct Sink {
    char* out = nullptr;
    std::size_t size = 0;
    void put(char c) {
        if (out) out[size] = c;
        ++size;
    }
    void put(std::string_view s) {
        if (out) std::memcpy(out + size, s.data(), s.size());
        size += s.size();
    }
};

/// The text json.dumps(value) gives (default settings: ASCII only, ", " and ": ", NaN allowed),
/// written twice over the same walk: once to measure, once to fill. Number texts made while
/// measuring are kept and reused while filling.
///
/// Both walks run no Python code: they take only the interpreter's exact lists, tuples and dicts
/// (the JSON writer walks any other through its own methods, `__iter__` or `items()`, which may
/// change what is walked and what the second walk finds), and their leaves are read in place.
class JsonWriter {
public:
    /// The text, or an empty object when `value` holds a container of another type: the measuring
    /// walk stops there, before any Python code ran.
    py::object write(py::handle value) {
        Sink measure;
        try {
            walk(value, measure);
        } catch (const NotPlain&) {
            return {};
        }
        py::object bytes = steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(measure.size)));
        Sink fill{PyBytes_AS_STRING(bytes.ptr())};
        next_ = 0;
        walk(value, fill);
        return bytes;
    }

private:
    struct NotPlain {};

    std::vector<std::string> numbers_;
    std::size_t next_ = 0;

    /// The text of a number: made while measuring, taken back in the same order while filling.
    void number(Sink& s, const std::function<std::string()>& make) {
        if (!s.out) {
            numbers_.push_back(make());
            s.put(numbers_.back());
        } else {
            s.put(numbers_[next_++]);
        }
    }

    static void hex4(Sink& s, unsigned v) {
        static constexpr char digits[] = "0123456789abcdef";
        const char text[6] = {'\\',          'u', digits[(v >> 12) & 15], digits[(v >> 8) & 15], digits[(v >> 4) & 15],
                              digits[v & 15]};
        s.put(std::string_view(text, 6));
    }

    /// A string with json's ASCII escaping (py_encode_basestring_ascii in Modules/_json.c).
    static void string(Sink& s, PyObject* str) {
        if (PyUnicode_READY(str) < 0) throw py::error_already_set();
        const int kind = PyUnicode_KIND(str);
        const void* data = PyUnicode_DATA(str);
        const Py_ssize_t n = PyUnicode_GET_LENGTH(str);
        s.put('"');
        for (Py_ssize_t i = 0; i < n; ++i) {
            const Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c >= ' ' && c <= '~' && c != '\\' && c != '"') {
                s.put(static_cast<char>(c));
                continue;
            }
            switch (c) {
                case '\\':
                    s.put("\\\\");
                    break;
                case '"':
                    s.put("\\\"");
                    break;
                case '\b':
                    s.put("\\b");
                    break;
                case '\f':
                    s.put("\\f");
                    break;
                case '\n':
                    s.put("\\n");
                    break;
                case '\r':
                    s.put("\\r");
                    break;
                case '\t':
                    s.put("\\t");
                    break;
                default:
                    if (c >= 0x10000) {
                        const Py_UCS4 v = c - 0x10000;
                        hex4(s, 0xd800 | ((v >> 10) & 0x3ff));
                        hex4(s, 0xdc00 | (v & 0x3ff));
                    } else {
                        hex4(s, c);
                    }
            }
        }
        s.put('"');
    }

    void walk(py::handle v, Sink& s) {
        PyObject* p = v.ptr();
        if (p == Py_None) return s.put("null");
        if (p == Py_True) return s.put("true");
        if (p == Py_False) return s.put("false");
        if (PyUnicode_Check(p)) return string(s, p);
        if (PyLong_Check(p)) return number(s, [p] { return rt::to_utf8(steal(PyLong_Type.tp_repr(p))); });
        if (PyFloat_Check(p)) return number(s, [p] { return float_text(PyFloat_AS_DOUBLE(p)); });
        if ((PyList_Check(p) && !PyList_CheckExact(p)) || (PyTuple_Check(p) && !PyTuple_CheckExact(p)) ||
            (PyDict_Check(p) && !PyDict_CheckExact(p)))
            throw NotPlain{};
        rt::RecursionGuard guard(" while writing the model as JSON");
        if (PyList_CheckExact(p) || PyTuple_CheckExact(p)) {
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(p);
            s.put('[');
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (i) s.put(", ");
                walk(PySequence_Fast_GET_ITEM(p, i), s);
            }
            return s.put(']');
        }
        if (PyDict_CheckExact(p)) {
            s.put('{');
            Py_ssize_t pos = 0;
            PyObject *key, *value;
            bool first = true;
            while (PyDict_Next(p, &pos, &key, &value)) {
                if (!first) s.put(", ");
                first = false;
                py::object k = plain_key(key);
                string(s, k.ptr());
                s.put(": ");
                walk(value, s);
            }
            return s.put('}');
        }
        rt::raise(PyExc_TypeError,
                  rt::cat("Object of type ", py::type::handle_of(v).attr("__name__"_py), " is not JSON serializable"));
    }
};

}  // namespace

namespace model {

py::object serialize(const Args& a) {
    // The records' lists and dicts are tracked again when the outermost pass ends, errors included.
    rt::UntrackedResults scope;
    py::object part = a.global("Concrete"_py).attr("ECPart"_py);
    py::object general = part.attr("GENERAL"_py), bridges = part.attr("BRIDGES"_py);
    py::list en1992_1_1, en1992_2;
    py::object concrete = a.attr("_concrete_materials"_py);
    for (py::handle material : concrete)
        if (rt::eq(material.attr("ec_part"_py), general)) en1992_1_1.append(plain(scope, material));
    for (py::handle material : concrete)
        if (rt::eq(material.attr("ec_part"_py), bridges)) en1992_2.append(plain(scope, material));

    py::object numerical = a.global("NumericalCrossSection"_py);
    py::list sections, numerical_sections;
    py::object cross_sections = a.attr("_cross_sections"_py);
    for (py::handle s : cross_sections)
        if (!rt::isinstance(s, numerical)) sections.append(plain(scope, s));
    for (py::handle s : cross_sections)
        if (rt::isinstance(s, numerical)) numerical_sections.append(plain(scope, s));
    for (py::handle list : {en1992_1_1, en1992_2, sections, numerical_sections}) scope.keep_out(list);

    auto store = [&](py::handle name) { return records(scope, a.attr(name)); };
    return rt::record({
        {"concrete_en1992_1_1"_py, en1992_1_1},
        {"concrete_en1992_2"_py, en1992_2},
        {"layers"_py, records(scope, a.attr("_layers"_py).attr("values"_py)())},
        {"nonlinear_functions"_py, store("_nonlinear_functions"_py)},
        {"subsoils"_py, store("_subsoils"_py)},
        {"orthotropy_objects"_py, store("_orthotropy_objects"_py)},
        {"selections"_py, store("_selections"_py)},
        {"cross_sections"_py, sections},
        {"numerical_cross_sections"_py, numerical_sections},
        {"nodes"_py, store("_nodes"_py)},
        {"beams"_py, store("_beams"_py)},
        {"cross_links"_py, store("_cross_links"_py)},
        {"arbitrary_profiles"_py, store("_arbitrary_profiles"_py)},
        {"hinges_on_beam"_py, store("_hinges_on_beam"_py)},
        {"sections_on_beam"_py, store("_sections_on_beam"_py)},
        {"planes"_py, store("_planes"_py)},
        {"open_slabs"_py, store("_open_slabs"_py)},
        {"internal_edges"_py, store("_internal_edges"_py)},
        {"rigid_arms"_py, store("_rigid_arms"_py)},
        {"point_supports"_py, store("_point_supports"_py)},
        {"point_supports_line"_py, store("_point_supports_line"_py)},
        {"line_supports_line"_py, store("_line_supports_line"_py)},
        {"line_supports_surface"_py, store("_line_supports_surface"_py)},
        {"surface_supports"_py, store("_surface_supports"_py)},
        {"hinges_on_plane"_py, store("_hinges_on_plane"_py)},
        {"load_cases"_py, store("_load_cases"_py)},
        {"load_groups"_py, store("_load_groups"_py)},
        {"load_combinations"_py, store("_load_combinations"_py)},
        {"nonlinear_load_combinations"_py, store("_nonlinear_load_combinations"_py)},
        {"result_classes"_py, store("_result_classes"_py)},
        {"point_loads_node"_py, store("_point_loads_node"_py)},
        {"point_loads"_py, store("_point_loads"_py)},
        {"point_moments_node"_py, store("_point_moments_node"_py)},
        {"line_loads"_py, store("_line_loads"_py)},
        {"line_moments_on_beam"_py, store("_line_moments_on_beam"_py)},
        {"line_moments_on_plane"_py, store("_line_moments_on_plane"_py)},
        {"line_force_surface_list"_py, store("_line_force_surface_list"_py)},
        {"surface_loads"_py, store("_surface_loads"_py)},
        {"thermal_loads"_py, store("_thermal_loads"_py)},
        {"thermal_surface_loads"_py, store("_thermal_surface_loads"_py)},
        {"free_surface_loads"_py, store("_free_surface_loads"_py)},
        {"free_line_loads"_py, store("_free_line_loads"_py)},
        {"free_point_loads"_py, store("_free_point_loads"_py)},
        {"integration_strips"_py, store("_integration_strips"_py)},
        {"averaging_strips"_py, store("_averaging_strips"_py)},
        {"sections_on_plane"_py, store("_sections_on_plane"_py)},
        {"mesh_setup"_py, plain(scope, a.attr("_mesh_setup"_py))},
        {"solver_setup"_py, plain(scope, a.attr("_solver_setup"_py))},
        {"project_data"_py, plain(scope, a.attr("_project_data"_py))},
    });
}

py::object generate_xml_input(const Args& a) {
    auto [self, as_file] = a.unpack<2>();
    py::object model = a.attr("_serialize"_py)();
    py::object text = JsonWriter().write(model);
    if (!text) {
        // A container of another type is walked through its own methods: by the JSON writer itself.
        py::object json_text = rt::call_method(a.global("json"_py), "dumps"_py)(model);
        text = rt::call_method(json_text, "encode"_py)("utf-8"_py);
    }
    py::object gzip = a.global("gzip"_py), base64 = a.global("base64"_py);
    py::object compressed = rt::call_method(gzip, "compress"_py)(text, rt::kw<"compresslevel">(9));
    py::dict payload =
        rt::record({{"input"_py, base64.attr("b64encode"_py)(compressed).attr("decode"_py)("ascii"_py)}});

    py::object answer;
    try {
        answer = rt::call(a.global("_post_on_addon_endpoint"_py))("filltreviatemplate/v10/jobs/"_py, payload,
                                                                  rt::kw<"timeout">(60));
    } catch (py::error_already_set& e) {
        if (!e.matches(a.global("InternalError"_py))) throw;
        py::object error = py::reinterpret_borrow<py::object>(PyExc_Exception)(
            "Input file could not be generated, please check your model"_py);
        rt::raise_from(error, e.value(), e.value());
    }

    py::object view = a.global("_StreamedDict"_py).attr("from_dict"_py)(answer);
    if (rt::truthy(as_file)) {
        py::object input = rt::call_method(view, "get_value_as_file"_py)("input_file"_py, rt::kw<"decompress">(true));
        py::object definition =
            rt::call_method(view, "get_value_as_file"_py)("def_file"_py, rt::kw<"decompress">(true));
        if (!rt::truthy(input)) rt::raise(PyExc_ValueError, "Could not generate xml input file"_py);
        if (!rt::truthy(definition)) rt::raise(PyExc_ValueError, "Could not generate def-file"_py);
        return py::make_tuple(input, definition);
    }
    auto unpack = [&](py::handle key) {
        return a.global("BytesIO"_py)(gzip.attr("decompress"_py)(base64.attr("b64decode"_py)(rt::getitem(view, key))));
    };
    py::object input = unpack("input_file"_py);
    py::object definition = unpack("def_file"_py);
    return py::make_tuple(input, definition);
}

}  // namespace model

}  // namespace korvel::trevia
