// cpp/parametrization/fields_geo.cpp — the map geometry fields: `_GeoField` and `_GeoMultiField`,
// the point, polyline and polygon fields and their list variants, with the conversions between
// the geographic values of korvel.geometry and their stored form.
#include "parametrization.h"

#include <string>

namespace korvel::parametrization {

namespace {

namespace geo_field {

// Forwards its arguments by keyword and stores nothing itself. There is no flex parameter here,
// and accordingly the entry built below has no flex row.
py::object init(const Args& a) {
    auto [self, ui_name, name, default_, visible, description] = a.unpack<6>();
    (void)self;
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(ui_name), rt::kw<"name">(name),
                                                 rt::kw<"default">(default_), rt::kw<"visible">(visible),
                                                 rt::kw<"description">(description));
    return {};
}

/// The constructor of every concrete class and of `_GeoMultiField`'s subclasses: the base's.
py::object pass_on(const Args& a) {
    // One body serves several classes: `rt::super(a)` works from the call's own arguments, so the
    // next initializer depends on the class that was declared with it. For the list variants that
    // is `_GeoMultiField`'s, which fills in an empty list when no default is given; for the single
    // ones it is `_GeoField`'s.
    auto [self, ui_name, name, default_, visible, description] = a.unpack<6>();
    (void)self;
    rt::call_method(rt::super(a), "__init__"_py)(ui_name, rt::kw<"name">(name), rt::kw<"default">(default_),
                                                 rt::kw<"visible">(visible), rt::kw<"description">(description));
    return {};
}

// Body of the abstract `_type` property, used for both `_GeoField` and `_GeoMultiField`. Concrete
// classes set a string attribute instead.
py::object type_(const Args&) { return py::none(); }

// Stands behind both converters of `_GeoField`. A concrete class has to bring its own pair, or
// reading and writing its value raises NotImplementedError.
py::object not_implemented_(const Args&) { rt::raise(PyExc_NotImplementedError); }

// The default is taken in serialized form and not straight from the attribute, because a
// geographic default is an object such as a GeoPoint, while the entry needs the stored form.
py::object generate_entity_type_(const Args& a) {
    return element(a[0], a[1],
                   {{"name"_py, Src::name_or_path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"type"_py, Src::type},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"default"_py, Src::serialized_default},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

/// `cls(*points)`, or None when the constructor refuses them with ValueError.
py::object construct(py::handle cls, py::handle points) {
    // Calls through the C API, so a failure shows up as a null pointer with the Python error still
    // set and can be inspected without a C++ exception. The tuple spreads the points out as
    // positional arguments.
    PyObject* made = PyObject_CallObject(cls.ptr(), rt::tuple(points).ptr());
    // The call returns a new reference, so it is taken over here without another increment.
    if (made) return py::reinterpret_steal<py::object>(made);
    // Just a ValueError counts as a refused value. Other errors, such as a TypeError from a wrong
    // argument, go on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    // The error indicator has to be cleared before a normal return, since Python treats a result
    // delivered with an error still set as a SystemError.
    PyErr_Clear();
    return py::none();
}

/// The stored points of `points`, through `GeoPointField._serialize_param`.
py::list stored_points(const Args& a, py::handle points) {
    // `a` serves here just to reach the module's globals. Using the point field's own writer keeps
    // one format for single points, lines and polygons.
    py::object write = a.global("GeoPointField"_py).attr("_serialize_param"_py);
    py::list out;
    for (py::handle point : points) {
        rt::check_signals();
        // Order is kept, so entry i of the result belongs to point i.
        out.append(write(point));
    }
    return out;
}

/// The points read from `entries` through `GeoPointField._deserialize_param`, then `cls(*points)`;
/// None as soon as one entry reads as None.
py::object read_points(const Args& a, py::handle entries, const char* message, py::handle cls) {
    // The helper receives the caller's message, so a value that cannot be iterated is reported in
    // terms of the shape being read.
    py::object it = iterate_or_raise(entries, message);
    py::object read = a.global("GeoPointField"_py).attr("_deserialize_param"_py);
    py::list points;
    // The iterator is consumed lazily: an entry is fetched once the one before it has been read
    // successfully.
    while (py::object entry = rt::next(it)) {
        py::object point = read(entry);
        // Returns the None it has just received. With three entries of which the second is
        // unreadable, the result is None and the third entry is not looked at, so a line is not
        // silently shortened by a bad point.
        if (point.is_none()) return point;
        points.append(point);
    }
    // An empty input arrives here with no points and calls the class without arguments. If the
    // class refuses that with ValueError, the result is None.
    return construct(cls, points);
}

// Exact type checks, so subclasses do not pass. 52 and 4.9 are accepted, while True is turned down
// although bool derives from int, and so is the string "4.9".
bool plain(py::handle value) { return PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()); }

}  // namespace geo_field

namespace geo_point_field {

// Writes the two coordinates under the keys that the reader below looks up. The values are copied
// over as they are, without rounding or conversion.
py::object serialize_param_(const Args& a) {
    py::handle value = a[0];
    py::object lat = value.attr("lat"_py);
    py::object lon = value.attr("lon"_py);
    return rt::record({{"lat"_py, lat}, {"lon"_py, lon}});
}

// Turns unusable stored data into None: a None value, a coordinate that is not a plain number, or
// a pair that GeoPoint refuses with ValueError. Nothing is caught around the two lookups, so an
// error raised by them leaves this function.
py::object deserialize_param_(const Args& a) {
    py::handle value = a[0];
    if (value.is_none()) return py::none();
    py::object lat = rt::getitem(value, "lat"_py);
    // Latitude is checked before longitude is fetched. An entry with a latitude of None therefore
    // gives None without its longitude being looked up.
    if (!geo_field::plain(lat)) return py::none();
    py::object lon = rt::getitem(value, "lon"_py);
    if (!geo_field::plain(lon)) return py::none();
    // The argument list of this C call must end in a null pointer. A null result means that an
    // exception is set, and it is sorted out below in the same way as in `construct`.
    PyObject* made = PyObject_CallFunctionObjArgs(a.global("GeoPoint"_py).ptr(), lat.ptr(), lon.ptr(), nullptr);
    if (made) return py::reinterpret_steal<py::object>(made);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    // Cleared because the function goes on to return an ordinary None.
    PyErr_Clear();
    return py::none();
}

}  // namespace geo_point_field

namespace geo_polyline_field {

// Stores the points in drawing order. Nothing is appended at the end, in contrast to the polygon.
py::object serialize_param_(const Args& a) { return geo_field::stored_points(a, a[0].attr("_points"_py)); }

py::object deserialize_param_(const Args& a) {
    py::handle value = a[0];
    if (value.is_none()) return py::none();
    // The entries are read to the last one, since a stored line has no closing entry to drop.
    return geo_field::read_points(a, value, "GeoPolyline must be constructed from a sequence of GeoPoints.",
                                  a.global("GeoPolyline"_py));
}

}  // namespace geo_polyline_field

namespace geo_polygon_field {

// Stores a closed ring: points A, B, C are written as A, B, C, A. The object's own `_points` are
// left unchanged, because the extra entry goes into the new list.
py::object serialize_param_(const Args& a) {
    py::object points = a[0].attr("_points"_py);
    py::list out = geo_field::stored_points(a, points);
    // Needs at least one point, since index 0 of an empty sequence raises.
    py::object first = rt::getitem(points, py::int_(0));
    // The first point is serialized a second time instead of repeating the entry already in the
    // list, so the two ends of the ring do not share one dict.
    out.append(a.global("GeoPointField"_py).attr("_serialize_param"_py)(first));
    return out;
}

// Shared by the slice below and by `read_points`, so both ways of getting a value that is not a
// sequence end in the same wording.
constexpr const char* message = "GeoPolygon must be constructed from a sequence of GeoPoints.";

// Reverses the writer by position and not by content: stored A, B, C, A gives A, B, C. The last
// entry is dropped whatever it holds, so data that was not closed loses its final point.
py::object deserialize_param_(const Args& a) {
    py::handle value = a[0];
    if (value.is_none()) return py::none();
    // The writer closes the ring; the reader drops the closing entry unread.
    py::object open;
    try {
        // The same as `value[:-1]`. The value has to support slicing, so an iterator is turned
        // down here although it could be looped over. A single stored entry leaves an empty
        // sequence.
        open = rt::getitem(value, py::slice(py::none(), py::int_(-1), py::none()));
    } catch (py::error_already_set& e) {
        // Just the TypeError of a value that cannot be sliced gets the polygon message. Anything
        // else is rethrown as it was.
        if (!e.matches(PyExc_TypeError)) throw;
        replace_type_error(e, message);
    }
    return geo_field::read_points(a, open, message, a.global("GeoPolygon"_py));
}

}  // namespace geo_polygon_field

namespace geo_multi_field {

// Initializer behind the list variants. It settles the default before passing it on, so that an
// unset field holds an empty list where a single field holds None.
py::object init(const Args& a) {
    auto [self, ui_name, name, default_, visible, description] = a.unpack<6>();
    (void)self;
    // None and an empty default both become a list created for this call, so two fields do not
    // share one mutable default. A default with entries is passed on as the same object.
    py::object value = truthy(default_) ? py::reinterpret_borrow<py::object>(default_) : py::list();
    rt::call_method(rt::super(a), "__init__"_py)(ui_name, rt::kw<"name">(name), rt::kw<"default">(value),
                                                 rt::kw<"visible">(visible), rt::kw<"description">(description));
    return {};
}

// `single` is the name of the field class for one value. Its writer is applied to the entries in
// turn, so a list of polygons becomes a list of closed rings.
py::object serialize_each(const Args& a, py::handle single) {
    py::object write = a.global(single).attr("_serialize_param"_py);
    py::list out;
    for (py::handle entry : a[0]) {
        rt::check_signals();
        out.append(write(entry));
    }
    return out;
}

// Reads a list with the single class's reader, all or nothing. The value itself is not tested for
// None first; it goes to the iteration helper with the message for this kind of list.
py::object deserialize_each(const Args& a, py::handle single, const char* message) {
    py::object it = iterate_or_raise(a[0], message);
    py::object read = a.global(single).attr("_deserialize_param"_py);
    py::list out;
    while (py::object entry = rt::next(it)) {
        py::object item = read(entry);
        // One unreadable entry empties the whole result: if the second of three points reads as
        // None, the two others are dropped too. A returned list is thus complete or empty, and its
        // positions match the stored ones.
        if (item.is_none()) return py::list();
        out.append(item);
    }
    return out;
}

}  // namespace geo_multi_field

}  // namespace

// Declares the classes from the base downwards: `_GeoField`, the three single fields,
// `_GeoMultiField`, then its three subclasses. A header names its base, so the order has to keep
// bases ahead of the classes derived from them.
void declare_geo_fields(rt::Module& m) {
    using rt::Decorator;
    const char* gen =
        "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
        "dynamic_array_name: str = None -> Dict[str, Any]";
    const char* type_doc = " Type of select field required for frontend. ";
    {
        using namespace geo_field;
        auto c = m.class_("_GeoField(Field)");
        c.def("__init__",
              "self, ui_name: str, *, name: str = None, default: Union['GeoPoint', 'GeoPolyline', 'GeoPolygon', "
              "List['GeoPoint'], List['GeoPolyline'], List['GeoPolygon']] = None, visible: VisibleType = True, "
              "description: str = None",
              init, {.decorators = Decorator::abstract});
        c.property("_type", type_, nullptr, {.doc = type_doc, .decorators = Decorator::abstract, .returns = "str"});
        // The two converters are static, so they can be called on the class without a field
        // instance. The list variants and the line and polygon readers make use of that.
        c.def("_serialize_param", "value: Any -> Optional[Union[dict, list]]", not_implemented_,
              {.decorators = Decorator::static_method});
        c.def("_deserialize_param", "value: Any, **__: Any -> Any", not_implemented_,
              {.decorators = Decorator::static_method});
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        // Inherited by the concrete classes, none of which declares an evaluation step of its own.
        c.def("_generate", gen, generate_by_default);
        c.create();
    }
    // The parts in which the six concrete classes differ. Everything they have in common is filled
    // in by `declare`.
    struct Concrete {
        // Class name and base together, in the form of a Python class statement.
        const char* header;
        const char* type;
        // Annotation text that is spliced into the `__init__` signature. It has to carry its own
        // quotes where the type is a forward reference.
        const char* default_type;
        const char* doc;
        const char* serialize_signature;
        // Takes plain functions as well as lambdas. The lambdas below capture nothing and receive
        // what they need through `Args`.
        rt::Body serialize;
        const char* deserialize_signature;
        rt::Body deserialize;
    };
    // Captures the module by reference, which is fine as the lambda is used just within this
    // function.
    auto declare = [&](const Concrete& k, rt::Body init) {
        auto c = m.class_(k.header);
        c.attr("_type", py::str(k.type));
        // For the point field this gives "default: 'GeoPoint' = None". The string is a named local
        // so that its buffer outlives the `def` call that reads it.
        const std::string signature = std::string("self, ui_name: str, *, name: str = None, default: ") +
                                      k.default_type + " = None, visible: VisibleType = True, description: str = None";
        c.def("__init__", signature.c_str(), init, k.doc);
        c.def("_serialize_param", k.serialize_signature, k.serialize, {.decorators = Decorator::static_method});
        c.def("_deserialize_param", k.deserialize_signature, k.deserialize, {.decorators = Decorator::static_method});
        c.create();
    };
    declare({"GeoPointField(_GeoField)", "geo_point", "'GeoPoint'",
             " GeoPointField can be used for the selection of a geographical location on a MapView/GeoJSONView.\n"
             "\n"
             "        See :class:`Field` for parameters.\n"
             "\n"
             "        Data:\n"
             "\n"
             "            - :class:`~korvel.geometry.GeoPoint`\n"
             "        ",
             "value: 'GeoPoint' -> dict", geo_point_field::serialize_param_,
             "value: Any, **__: Any -> Optional['GeoPoint']", geo_point_field::deserialize_param_},
            geo_field::pass_on);
    // Stored as a flat list of point dicts in the order of the line.
    declare({"GeoPolylineField(_GeoField)", "geo_polyline", "'GeoPolyline'",
             " GeoPolylineField can be used for the selection of a geographical (poly)line on a "
             "MapView/GeoJSONView.\n"
             "\n"
             "        See :class:`Field` for parameters.\n"
             "\n"
             "        Data:\n"
             "\n"
             "            - :class:`~korvel.geometry.GeoPolyline`\n"
             "        ",
             "value: 'GeoPolyline' -> List[dict]", geo_polyline_field::serialize_param_,
             "value: Any, **__: Any -> Optional['GeoPolyline']", geo_polyline_field::deserialize_param_},
            geo_field::pass_on);
    // Has the same stored type as the polyline, a list of dicts, but one entry longer than the
    // polygon has points because the ring is closed. The type string tells the two apart.
    declare({"GeoPolygonField(_GeoField)", "geo_polygon", "'GeoPolygon'",
             " GeoPolygonField can be used for the selection of a geographical polygon on a MapView/GeoJSONView.\n"
             "\n"
             "        See :class:`Field` for parameters.\n"
             "\n"
             "        Data:\n"
             "\n"
             "            - :class:`~korvel.geometry.GeoPolygon`\n"
             "        ",
             "value: 'GeoPolygon' -> List[dict]", geo_polygon_field::serialize_param_,
             "value: Any, **__: Any -> Optional['GeoPolygon']", geo_polygon_field::deserialize_param_},
            geo_field::pass_on);
    {
        // Declared between the two groups because the three classes after it derive from it. It
        // replaces the initializer and the abstract `_type`; the converters, the entry and the
        // evaluation come from `_GeoField`.
        auto c = m.class_("_GeoMultiField(_GeoField)");
        c.def("__init__",
              "self, ui_name: str, *, name: str = None, default: Union[List['GeoPoint'], List['GeoPolyline'], "
              "List['GeoPolygon']] = None, visible: VisibleType = True, description: str = None",
              geo_multi_field::init, {.decorators = Decorator::abstract});
        c.property("_type", geo_field::type_, nullptr,
                   {.doc = type_doc, .decorators = Decorator::abstract, .returns = "str"});
        c.create();
    }
    // The list variants differ from each other just in the single class they delegate to and in
    // their texts, so two small lambdas bind those to the shared converters.
    declare({"_GeoMultiPointField(_GeoMultiField)", "geo_multi_point", "List['GeoPoint']",
             " _GeoMultiPointField can be used for the selection of multiple geographical locations on a "
             "MapView/GeoJSONView.\n"
             "\n"
             "        See :class:`Field` for parameters.\n"
             "\n"
             "        Data:\n"
             "\n"
             "            - List[:class:`~korvel.geometry.GeoPoint`]\n"
             "        ",
             "value: List['GeoPoint'] -> List[dict]",
             [](const Args& a) { return geo_multi_field::serialize_each(a, "GeoPointField"_py); },
             "value: Any, **__: Any -> List['GeoPoint']",
             [](const Args& a) {
                 // The class name is passed as a string object and resolved in the module's
                 // globals when the reader runs, not when the class is declared.
                 return geo_multi_field::deserialize_each(
                     a, "GeoPointField"_py, "Could not create a list of GeoPoint objects: value is not a sequence.");
             }},
            geo_field::pass_on);
    declare({"_GeoMultiPolylineField(_GeoMultiField)", "geo_multi_polyline", "List['GeoPolyline']",
             " _GeoMultiPolylineField can be used for the selection of multiple (poly)lines on a "
             "MapView/GeoJSONView.\n"
             "\n"
             "        See :class:`Field` for parameters.\n"
             "\n"
             "        Data:\n"
             "\n"
             "            - List[:class:`~korvel.geometry.GeoPolyline`]\n"
             "        ",
             "value: List['GeoPolyline'] -> List[List[dict]]",
             [](const Args& a) { return geo_multi_field::serialize_each(a, "GeoPolylineField"_py); },
             "value: Any, **__: Any -> List['GeoPolyline']",
             [](const Args& a) {
                 // A line in which one point cannot be read comes back as None from the polyline
                 // reader, and that empties the whole list.
                 return geo_multi_field::deserialize_each(
                     a, "GeoPolylineField"_py,
                     "Could not create a list of GeoPolyline objects: value is not a sequence.");
             }},
            geo_field::pass_on);
    declare({"_GeoMultiPolygonField(_GeoMultiField)", "geo_multi_polygon", "List['GeoPolygon']",
             " _GeoMultiPolygonField can be used for the selection of multiple polygons on a "
             "MapView/GeoJSONView.\n"
             "\n"
             "        See :class:`Field` for parameters.\n"
             "\n"
             "        Data:\n"
             "\n"
             "            - List[:class:`~korvel.geometry.GeoPolygon`]\n"
             "        ",
             "value: List['GeoPolygon'] -> List[List[dict]]",
             [](const Args& a) { return geo_multi_field::serialize_each(a, "GeoPolygonField"_py); },
             "value: Any, **__: Any -> List['GeoPolygon']",
             [](const Args& a) {
                 // Each ring loses its closing entry in the polygon reader, so the polygons
                 // returned here hold the open list of points.
                 return geo_multi_field::deserialize_each(
                     a, "GeoPolygonField"_py,
                     "Could not create a list of GeoPolygon objects: value is not a sequence.");
             }},
            geo_field::pass_on);
}

}  // namespace korvel::parametrization
