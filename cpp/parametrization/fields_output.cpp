// cpp/parametrization/fields_output.cpp — `OutputField`, a read-only value computed per parameter
// set; `LineBreak`, which starts a new row of the editor; `BooleanField` (also `ToggleButton`).
#include "parametrization.h"

namespace korvel::parametrization {

namespace {

namespace output_field {

// Stores what each later evaluation reads; nothing is computed here, so value may still be a
// callback or a lookup object. The eight names bind by position and must keep the parameter order
// of the signature string given to the "__init__" def in declare_output_fields.
py::object init(const Args& a) {
    auto [self, ui_name, value, prefix, suffix, visible, flex, description] = a.unpack<8>();
    // The checks run before the first assignment, so one that throws leaves none of these
    // attributes set on the instance.
    check_length(description, "The 'description' in field '", ui_name, 200);
    check_callback_signature(a, visible, ui_name);
    check_callback_signature(a, value, ui_name);
    self.attr("_ui_name"_py) = ui_name;
    self.attr("_description"_py) = description;
    self.attr("_prefix"_py) = prefix;
    self.attr("_suffix"_py) = suffix;
    self.attr("_flex"_py) = flex;
    self.attr("_value"_py) = value;
    self.attr("_visible"_py) = visible;
    return {};
}

// Builds the static part of the element from the attributes set by init. The entries for value,
// visible and callback_exceptions are placeholders that generate_ overwrites once it has evaluated
// the field against a parameter set.
py::object generate_entity_type_(const Args& a) {
    return element(a[0], a[1],
                   {{"name"_py, Src::path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"type"_py, Src::type},
                    {"value"_py, Src::none},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"prefix"_py, Src::attr, "_prefix"_py},
                    {"suffix"_py, Src::attr, "_suffix"_py},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

// PyObject_Length signals failure with -1 and a pending Python exception. Turning that into a C++
// exception here keeps a negative count out of the loops and comparisons that use the result.
Py_ssize_t length(py::handle value) {
    const Py_ssize_t n = PyObject_Length(value.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

// A count of 0 gives an empty list, which is what a dynamic array without rows needs.
py::list nones(Py_ssize_t count) {
    py::list out;
    for (Py_ssize_t i = 0; i < count; ++i) out.append(py::none());
    return out;
}

// Evaluates visibility first and the value second, because the value is computed only if the field
// shows somewhere. Both steps hand back a result paired with an optional error, and the errors are
// collected in that order and returned beside the element.
py::object generate_(const Args& a) {
    auto [self, name, params, entity_id, entity_name, workspace_id, dynamic_array_name] = a.unpack<7>();
    py::object element = call_method(self, "_generate_entity_type"_py, {name}, Keywords::none, {});
    py::list errors;
    auto [visible, visible_error] = pair(call_method(a.global("Field"_py), "_handle_visible_constraint"_py,
                                                     {setting(self, "_visible"_py), params, dynamic_array_name},
                                                     Keywords::context, {entity_id, entity_name, workspace_id}));
    if (truthy(visible_error)) errors.append(visible_error);
    // Visibility is either a single result or, when it is a list, one flag per row. The single
    // case counts as visible only if it is the True object itself, while rows are tested for
    // truthiness. For example, [False, True] gives true, and [False, False] or an empty list gives
    // false.
    bool any_visible = visible.ptr() == Py_True;
    if (PyList_Check(visible.ptr()))
        for (py::handle row : visible) any_visible = any_visible || truthy(row);
    // One visible row is enough to evaluate the value for all rows, so hidden rows also receive a
    // value. When nothing is visible, the value callback or lookup is not run at all and cannot
    // add an error.
    if (any_visible) {
        auto [value, value_error] = pair(call_method(self, "_handle_value"_py, {params, dynamic_array_name},
                                                     Keywords::context, {entity_id, entity_name, workspace_id}));
        if (truthy(value_error)) errors.append(value_error);
        rt::setitem(element, "value"_py, value);
    } else if (PyList_Check(visible.ptr())) {
        // Keeps the value the same length as the visibility list, so [False, False] yields [None,
        // None] instead of a bare None.
        rt::setitem(element, "value"_py, nones(length(visible)));
    } else {
        rt::setitem(element, "value"_py, py::none());
    }
    rt::setitem(element, "visible"_py, visible);
    rt::setitem(element, "callback_exceptions"_py, errors);
    return pass_result(element, entries(errors, a.attr("_ui_name"_py), name));
}

// The exact checks reject subclasses, so an IntEnum member does not count as a constant. Bool is
// itself a subclass of int and would fail PyLong_CheckExact, which is why it has its own test.
bool constant(py::handle value) {
    return value.is_none() || PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()) ||
           PyUnicode_CheckExact(value.ptr()) || PyBool_Check(value.ptr());
}

// Evaluates the declared value and returns a (value, error) tuple. Without a dynamic array the
// value is returned as it is; with one, it is always shaped into a list with one entry per row.
py::object handle_value_(const Args& a) {
    auto [self, params, dynamic_array_name, entity_id, entity_name, workspace_id] = a.unpack<6>();
    py::object rows = py::list();
    // This lookup sits outside the try block, so a failure to find the array propagates to the
    // caller and is not turned into a callback error.
    if (!dynamic_array_name.is_none()) rows = get_key_recursive(a, params, dynamic_array_name);
    py::object declared = a.attr("_value"_py);
    py::object value = py::none();
    py::object error = py::none();
    try {
        // A row lookup is evaluated once per row and not against the whole params. Without a
        // dynamic array, rows is empty and the result is an empty list. If one row throws, the
        // results gathered so far are dropped and the whole field falls back to None.
        if (rt::isinstance(declared, a.global("RowLookup"_py))) {
            py::list out;
            for (py::handle row : rows) {
                rt::check_signals();
                out.append(declared.attr("_evaluate"_py)(row));
            }
            value = out;
        } else if (rt::isinstance(declared, a.global("BoolOperator"_py)) ||
                   rt::isinstance(declared, a.global("Lookup"_py)) ||
                   rt::isinstance(declared, a.global("FunctionLookup"_py))) {
            value = rt::call_method(declared, "_evaluate"_py)(rt::kw<"params">(params));
        } else if (PyCallable_Check(declared.ptr())) {
            value = call(declared, {}, Keywords::params_and_context, {params, entity_id, entity_name, workspace_id});
        } else if (constant(declared)) {
            value = declared;
        } else {
            // Reached by a declared value that is no lookup or operator, not callable and not a
            // plain constant, such as a dict or a list.
            rt::raise(PyExc_NotImplementedError);
        }
    } catch (py::error_already_set& e) {
        // NotImplementedError derives from Exception, so it needs its own test to escape; this
        // also lets one raised inside a callback through. Exceptions outside the Exception
        // hierarchy, such as KeyboardInterrupt, are rethrown as well.
        if (e.matches(PyExc_NotImplementedError) || !e.matches(PyExc_Exception)) throw;
        // A parameter that cannot be found leaves the value None without reporting anything; other
        // exceptions are turned into an error entry.
        if (!e.matches(a.global("_ParamNotFoundError"_py))) {
            error = report(a, "value"_py, caught_exception(e));
        }
        value = py::none();
    }
    if (dynamic_array_name.is_none()) return py::make_tuple(value, error);
    const Py_ssize_t count = length(rows);
    // A result that is not a list applies to every row: 5 with three rows becomes [5, 5, 5], and a
    // failed evaluation becomes [None, None, None]. The entries all refer to the same object. A
    // tuple returned by a callback is also repeated whole, not split over the rows.
    if (!PyList_Check(value.ptr())) {
        py::list spread;
        for (Py_ssize_t i = 0; i < count; ++i) spread.append(value);
        return py::make_tuple(spread, error);
    }
    // A list is taken as one entry per row and must match exactly. With three rows, [1, 2] is
    // discarded for [None, None, None] with a warning; the mismatch is not added to the returned
    // error.
    if (length(value) == count) return py::make_tuple(value, error);
    rt::warn(rt::cat("The (evaluated) value of OutputField '", a.attr("_ui_name"_py),
                     "' does not have the correct amount of rows and will be ignored."));
    return py::make_tuple(nones(count), error);
}

}  // namespace output_field

namespace line_break {

py::object init(const Args&) { return {}; }

// A line break has no name, value or visibility, so its element holds the type alone.
py::object generate_entity_type_(const Args& a) { return rt::record({{"type"_py, a.self().attr("_type"_py)}}); }

// Nothing is evaluated, so the parameters and context are ignored and the error list is always
// empty.
py::object generate_(const Args& a) { return pass_result(a.self().attr("_generate_entity_type"_py)(), py::list()); }

}  // namespace line_break

namespace boolean_field {

// Delegates storage to the parent constructor after settling the default.
py::object init(const Args& a) {
    auto [self, ui_name, name, default_, visible, flex, always_available, description] = a.unpack<8>();
    (void)self;
    (void)always_available;  // removed: accepted and not kept
    // An omitted default becomes False, so the parent never receives None and the toggle starts
    // from a real boolean.
    py::handle value = default_.is_none() ? py::handle(Py_False) : default_;
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(ui_name), rt::kw<"name">(name),
                                                 rt::kw<"default">(value), rt::kw<"flex">(flex),
                                                 rt::kw<"visible">(visible), rt::kw<"description">(description));
    return {};
}

// The alwaysAvailable entry is fixed to false whatever the constructor was given, since init drops
// that argument.
py::object generate_entity_type_(const Args& a) {
    return element(a[0], a[1],
                   {{"name"_py, Src::name_or_path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"type"_py, Src::type},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"options"_py, Src::empty_list},
                    {"default"_py, Src::attr, "_default"_py},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"alwaysAvailable"_py, Src::false_},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

}  // namespace boolean_field

}  // namespace

// Each class is declared in its own block because the three namespaces reuse names such as init
// and generate_entity_type_; a shared scope would make them ambiguous.
void declare_output_fields(rt::Module& m) {
    {
        using namespace output_field;
        auto c = m.class_("OutputField");
        c.attr("_type", py::str("output"));
        c.def("__init__",
              "self, ui_name: str, *, value: ValueType = None, prefix: str = None, suffix: str = None, "
              "visible: VisibleType = True, flex: int = None, description: str = None",
              init,
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param value: Value to be presented in the interface (can be hard-coded or calculated).\n"
              "\n"
              "        Example: Point to another parameter\n"
              "\n"
              "        .. code-block:: python\n"
              "\n"
              "            field_1 = NumberField('Field 1')\n"
              "            output = OutputField('Output', value=Lookup('field_1'))\n"
              "\n"
              "        Example: Compute output value using callback function\n"
              "\n"
              "        .. code-block:: python\n"
              "\n"
              "            def get_value(params, entity_id, **kwargs):\n"
              "                return params.field_1 * 2\n"
              "\n"
              "            output = OutputField('Output', value=get_value)\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - OutputFields are not present in the params\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_);
        c.def("_handle_value",
              "self, params: Munch, dynamic_array_name: str = None, *, entity_id: int, entity_name: str, "
              "workspace_id: int -> Tuple[Union[list, Any], Optional[dict]]",
              handle_value_,
              " Value handler.\n"
              "\n"
              "        Using a try-except to catch potential exceptions, which will be logged.\n"
              "\n"
              "        Returns a tuple consisting of the options and a possible exception:\n"
              "            (value, exception)\n"
              "\n"
              "        where exception is None, or a dict with the keys 'origin' (always 'value') and 'message' (the "
              "text of\n"
              "        a UserError, None for any other exception).\n"
              "        ");
        c.create();
    }
    {
        using namespace line_break;
        auto c = m.class_("LineBreak");
        c.attr("_type", py::str("lineBreak"));
        c.def("__init__", "self -> None", init,
              "\n"
              "        Linebreaks can be used to force input fields to be placed in the next row to obtain a cleaner "
              "looking editor.\n"
              "\n"
              "        Example usage:\n"
              "\n"
              "        .. code-block:: python\n"
              "\n"
              "            field_1 = NumberField('Field 1')\n"
              "            new_line = LineBreak()\n"
              "            field_2 = NumberField('Field 2')\n"
              "        ");
        c.def("_generate_entity_type", "self, *_: Any, **__: Any -> dict", generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_);
        c.create();
    }
    {
        using namespace boolean_field;
        auto c = m.class_("BooleanField(Field)");
        c.attr("_type", py::str("toggle"));
        // The index 6 is the position of always_available in the signature below, counting self as
        // 0: ui_name 1, name 2, default 3, visible 4, flex 5. Adding or moving a parameter ahead
        // of it means changing this number too.
        py::object deprecation = rt::call(m.get("_removed_argument_deprecation"))(
            "always_available", rt::kw<"argument_index">(6), rt::kw<"upgrade_id">(88));
        c.def("__init__",
              "self, ui_name: str, name: str = None, *, default: bool = None, visible: VisibleType = True, "
              "flex: int = None, always_available: bool = False, description: str = None",
              init,
              "\n"
              "        See :class:`Field` for parameters\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param always_available: deprecated\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - False or True\n"
              "        ");
        // Wraps the constructor just defined, so this has to follow the "__init__" def that it
        // reads back and precede the create call.
        c.attr("__init__", deprecation(c.get("__init__")));
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_by_default);
        // Binds the created class under a second name, so both names refer to one class and not to
        // a subclass.
        m.set("ToggleButton", c.create());
    }
}

}  // namespace korvel::parametrization
