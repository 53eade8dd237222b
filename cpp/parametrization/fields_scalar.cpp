// cpp/parametrization/fields_scalar.cpp — the input fields of one scalar value: `ColorField`,
// `DateField`, `NumberField` with its bounds, step and slider, `IntegerField` and `TextField`.
#include "parametrization.h"

namespace korvel::parametrization {

namespace {

/// `super().__init__(ui_name=..., name=..., default=..., flex=..., visible=..., description=...)`:
/// the constructor of the colour and date fields.
py::object plain_field_init(const Args& a) {
    // Bindings follow the order of the parameters in the signature strings of ColorField and
    // DateField, which are identical up to the default's type. A parameter added or moved there
    // has to be added or moved here too.
    auto [self, ui_name, name, default_, flex, visible, description] = a.unpack<7>();
    (void)self;
    // Prefix and suffix are not passed on, because neither of the two classes accepts them; the
    // base constructor falls back on its own defaults.
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(ui_name), rt::kw<"name">(name),
                                                 rt::kw<"default">(default_), rt::kw<"flex">(flex),
                                                 rt::kw<"visible">(visible), rt::kw<"description">(description));
    return {};
}

namespace color_field {

// Each row pairs an output key with the source that fills it. The default goes through
// `serialized_default` because a Color is an object with channels, whereas the number and text
// fields copy `_default` as it stands.
py::object generate_entity_type_(const Args& a) {
    return element(a[0], a[1],
                   {{"name"_py, Src::name_or_path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"type"_py, Src::type},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"default"_py, Src::serialized_default},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

// Registered as a static method, so `a[0]` is the colour itself and not an instance of the field.
// The value must have the attributes r, g and b; the result is a record that the reader below
// accepts again.
py::object serialize_param_(const Args& a) {
    py::handle value = a[0];
    return rt::record({{"r"_py, value.attr("r"_py)}, {"g"_py, value.attr("g"_py)}, {"b"_py, value.attr("b"_py)}});
}

/// Any mapping of exactly "r", "g" and "b" (a Munch parameter set keeps its colours); None for
/// anything else and for channels that Color refuses.
py::object deserialize_param_(const Args& a) {
    // The signature ends in `**__`, so further keywords land in `extra` and are ignored.
    auto [value, extra] = a.unpack<2>();
    (void)extra;
    // The dict check comes first, so that the common case needs no import; other mappings are
    // recognised through the abstract base class.
    const bool mapping =
        PyDict_Check(value.ptr()) || rt::isinstance(value, rt::import("collections.abc").attr("Mapping"_py));
    if (!mapping) return py::none();
    // A mapping may implement its length in Python and raise there. The C call then returns -1
    // with the exception set, and that exception is passed on instead of being read as a size.
    const Py_ssize_t size = PyObject_Length(value.ptr());
    if (size < 0) throw py::error_already_set();
    // A length of three together with three successful lookups leaves no room for another key. A
    // mapping with r, g, b and a fourth key "a" has length 4 and gives None.
    if (size != 3 || !rt::contains(value, "r"_py) || !rt::contains(value, "g"_py) || !rt::contains(value, "b"_py))
        return py::none();
    // Stays a null object until the constructor has succeeded, so it may be returned only when
    // `capture` reports no failure.
    py::object color;
    py::object failed = capture([&] {
        color =
            a.global("Color"_py)(rt::getitem(value, "r"_py), rt::getitem(value, "g"_py), rt::getitem(value, "b"_py));
    });
    return failed ? py::none() : color;
}

}  // namespace color_field

namespace date_field {

// The date field takes no prefix, suffix or options, yet its element carries these keys with fixed
// empty values, so it has the same keys as the text field's element.
py::object generate_entity_type_(const Args& a) {
    return element(a[0], a[1],
                   {{"name"_py, Src::name_or_path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"type"_py, Src::type},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"prefix"_py, Src::none},
                    {"suffix"_py, Src::none},
                    {"options"_py, Src::empty_list},
                    {"default"_py, Src::serialized_default},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

/// A date-time is written as its date, in the stored form that the reader parses back.
py::object serialize_param_(const Args& a) {
    py::object value = py::reinterpret_borrow<py::object>(a[0]);
    // datetime is a subclass of date, so the test must be for the subclass: a plain date has no
    // `date()` method. Without the conversion, isoformat would append the time, as in
    // 2024-03-05T14:30:00 instead of 2024-03-05.
    if (rt::isinstance(value, a.global("datetime"_py).attr("datetime"_py))) value = value.attr("date"_py)();
    return value.attr("isoformat"_py)();
}

py::object deserialize_param_(const Args& a) {
    auto [value, extra] = a.unpack<2>();
    (void)extra;
    // Handled before parsing, because strptime raises a TypeError for None, and the handler below
    // lets that through.
    if (value.is_none()) return py::none();
    try {
        // strptime yields a date-time at midnight when the format holds no time; `date()` reduces
        // it to the type that the field promises.
        return a.global("datetime"_py)
            .attr("datetime"_py)
            .attr("strptime"_py)(value, a.global("_DATE_FORMAT"_py))
            .attr("date"_py)();
    } catch (py::error_already_set& e) {
        // Only a ValueError, which strptime raises for text that does not fit the format or names
        // an impossible day, counts as an empty field. A value of the wrong type, such as an
        // integer, raises a TypeError that reaches the caller.
        if (!e.matches(PyExc_ValueError)) throw;
        return py::none();
    }
}

}  // namespace date_field

namespace number_field {

// Tells a static bound from None or a callback. Subclasses of int and float pass as well, and that
// includes bool; a Decimal does not.
bool int_or_float(py::handle value) { return PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()); }

// Stores the bounds unresolved, since either may be a callback that is evaluated only when the
// field is generated. Whether min, max and step fit together is therefore not checked here but in
// `_validate_parameters`.
py::object init(const Args& a) {
    auto [self, ui_name, name, prefix, suffix, default_, step, min, max, num_decimals, visible, flex, variant,
          description] = a.unpack<14>();
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(ui_name), rt::kw<"name">(name),
                                                 rt::kw<"prefix">(prefix), rt::kw<"suffix">(suffix),
                                                 rt::kw<"default">(default_), rt::kw<"flex">(flex),
                                                 rt::kw<"visible">(visible), rt::kw<"description">(description));
    // Both bounds go through the signature check at construction, so a bound that it refuses
    // raises here and not later, while the field is being generated.
    check_callback_signature(a, min, ui_name);
    check_callback_signature(a, max, ui_name);
    // None is let through besides the two names, because IntegerField passes it; it also skips the
    // slider rules below.
    if (!variant.is_none() && !rt::eq(variant, "standard"_py) && !rt::eq(variant, "slider"_py))
        rt::raise(PyExc_ValueError, rt::cat("NumberField '", variant, "' is not a valid variant."));
    if (!variant.is_none() && rt::eq(variant, "slider"_py)) {
        // Tested before the type, since None would also fail `int_or_float` and would then be
        // reported as a bound that is not static.
        if (min.is_none() || max.is_none())
            rt::raise(PyExc_ValueError, "Both 'min' and 'max' need to be defined if variant is 'slider'");
        // A slider needs fixed ends, so a callback is refused here even though the standard
        // variant accepts it.
        if (!int_or_float(min) || !int_or_float(max))
            rt::raise(PyExc_TypeError, "Both 'min' and 'max' need to be static if variant is 'slider'");
    }
    // These attributes are set only after every check has passed. The methods below read them by
    // name, so a subclass that skips this constructor has to set them itself.
    self.attr("_step"_py) = step;
    self.attr("_min"_py) = min;
    self.attr("_max"_py) = max;
    self.attr("_num_decimals"_py) = num_decimals;
    self.attr("_variant"_py) = variant;
    return {};
}

// Raises a ValueError for bounds or a step that contradict each other and returns None otherwise.
// It is reached through `_generate_entity_type`, so a bad combination surfaces when the field is
// generated.
py::object validate_parameters_(const Args& a) {
    py::object min = a.attr("_min"_py);
    py::object max = a.attr("_max"_py);
    // This has to precede the number test: a string is not a number either, and that test would
    // return early without an error.
    if (PyUnicode_Check(min.ptr()) || PyUnicode_Check(max.ptr()))
        rt::raise(PyExc_ValueError, "Min or max is of type str!");
    py::object number = a.global("numbers"_py).attr("Number"_py);
    // With a missing bound or a callback there is no fixed range to compare, so validation ends
    // here and the step is not examined either.
    if (!rt::isinstance(min, number) || !rt::isinstance(max, number)) return {};
    // Equal bounds are allowed. The span is then 0, and so is its remainder for any positive step.
    if (rt::gt(min, max)) rt::raise(PyExc_ValueError, "min is larger than max");
    py::object step = a.attr("_step"_py);
    if (step.is_none()) return {};
    // A step of zero or less divides nothing into the range.
    if (rt::le(step, py::int_(0))) rt::raise(PyExc_ValueError, "Provided step not valid");
    // The arithmetic runs on Python objects, so integers and floats can be mixed. Both calls
    // return a new reference, which the wrapper takes over, or null with an exception set, which
    // is thrown on.
    py::object span = py::reinterpret_steal<py::object>(PyNumber_Subtract(max.ptr(), min.ptr()));
    if (!span) throw py::error_already_set();
    // For min 0, max 10 and step 2.5 the remainder is 0 and the step is accepted. For min 0, max 1
    // and step 0.1 it is about 0.09999999999999995, which is accepted only because it is also
    // compared with the step.
    py::object rest = py::reinterpret_steal<py::object>(PyNumber_Remainder(span.ptr(), step.ptr()));
    if (!rest) throw py::error_already_set();
    py::object isclose = a.global("math"_py).attr("isclose"_py);
    // The absolute tolerance is what makes the comparison with 0 useful: the relative tolerance of
    // `isclose` alone would match nothing but an exact zero.
    py::object tolerance = a.global("ISCLOSE_ATOL"_py);
    // The remainder just below the step is what floating-point modulo gives for a whole multiple.
    if (!truthy(rt::call(isclose)(rest, py::int_(0), rt::kw<"abs_tol">(tolerance))) &&
        !truthy(rt::call(isclose)(rest, step, rt::kw<"abs_tol">(tolerance))))
        rt::raise(PyExc_ValueError, "Provided step not valid");
    return {};
}

// Builds the static description of the field without running any callback. Validation comes first,
// so no element is produced from contradictory bounds.
py::object generate_entity_type_(const Args& a) {
    py::handle self = a[0];
    a.attr("_validate_parameters"_py)();
    py::dict options;
    py::object min = a.attr("_min"_py);
    py::object max = a.attr("_max"_py);
    // Only literal bounds are written. A callback is left out here and gets its value in
    // `generate_`, which replaces the whole options dict.
    if (int_or_float(min)) options["min"_py] = min;
    if (int_or_float(max)) options["max"_py] = max;
    py::dict out = element(self, a[1],
                           {{"name"_py, Src::name_or_path},
                            {"description"_py, Src::attr, "_description"_py},
                            {"parametrization_path"_py, Src::path},
                            {"type"_py, Src::type},
                            {"ui_name"_py, Src::attr, "_ui_name"_py},
                            {"prefix"_py, Src::attr, "_prefix"_py},
                            {"suffix"_py, Src::attr, "_suffix"_py},
                            {"options"_py, Src::none},
                            {"default"_py, Src::attr, "_default"_py},
                            {"num_decimals"_py, Src::attr, "_num_decimals"_py},
                            {"flex"_py, Src::attr, "_flex"_py},
                            {"visible"_py, Src::none},
                            {"callback_exceptions"_py, Src::empty_list}});
    // The table holds only a placeholder for this key, which is now overwritten by the dict
    // collected above.
    out["options"_py] = options;
    py::object step = a.attr("_step"_py);
    // Step and variant appear only when they are set, unlike prefix, suffix or num_decimals, whose
    // keys are present even when the value is None.
    if (!step.is_none()) out["step"_py] = step;
    py::object variant = a.attr("_variant"_py);
    if (!variant.is_none()) out["variant"_py] = variant;
    return out;
}

// Completes the static element for one set of parameters: it resolves visibility, then the bounds,
// and collects callback failures on the way instead of stopping at the first one.
py::object generate_(const Args& a) {
    auto [self, name, params, entity_id, entity_name, workspace_id, dynamic_array_name] = a.unpack<7>();
    // Called through the instance, so an override in a subclass takes effect. A ValueError from
    // the validation inside is not collected in `errors` but ends the generation.
    py::object element = call_method(self, "_generate_entity_type"_py, {name}, Keywords::none, {});
    py::list errors;
    // Every handler returns a pair of a result and an error, where a falsy error means success.
    auto [visible, visible_error] = pair(call_method(self, "_handle_visible_constraint"_py,
                                                     {setting(self, "_visible"_py), params, dynamic_array_name},
                                                     Keywords::context, {entity_id, entity_name, workspace_id}));
    if (truthy(visible_error)) errors.append(visible_error);
    py::dict options;
    // A hidden field does not run its min and max callbacks. Its options stay empty, so even
    // static bounds are missing from its element.
    if (truthy(visible)) {
        // A failing bound gives None plus an error entry and does not stop the other one. If the
        // min callback fails and max is 10, the options become {"max": 10} and the errors hold one
        // entry.
        auto [low, low_error] = pair(call_method(self, "_handle_min_constraint"_py, {params, dynamic_array_name},
                                                 Keywords::context, {entity_id, entity_name, workspace_id}));
        if (truthy(low_error)) errors.append(low_error);
        auto [high, high_error] = pair(call_method(self, "_handle_max_constraint"_py, {params, dynamic_array_name},
                                                   Keywords::context, {entity_id, entity_name, workspace_id}));
        if (truthy(high_error)) errors.append(high_error);
        // Compared with None and not by truth, because 0 is a valid bound that would otherwise be
        // lost.
        if (!low.is_none()) options["min"_py] = low;
        if (!high.is_none()) options["max"_py] = high;
    }
    // The three keys exist already with placeholder values from the static element; here they
    // receive the results for these parameters.
    rt::setitem(element, "visible"_py, visible);
    rt::setitem(element, "options"_py, options);
    rt::setitem(element, "callback_exceptions"_py, errors);
    // Inside a dynamic array the errors stay in the element's own `callback_exceptions`, and the
    // list returned beside it is empty. Elsewhere they are also reported with the field's label
    // and name.
    py::list reported = dynamic_array_name.is_none() ? entries(errors, a.attr("_ui_name"_py), name) : py::list();
    return pass_result(element, reported);
}

// Shared by both bounds; `origin` selects the stored attribute and also labels the error. The pair
// is (value, None) on success and (None, report) on failure, while (None, None) means that no
// bound applies.
py::object handle_min_max_constraint_(const Args& a) {
    auto [self, params, dynamic_array_name, origin, entity_id, entity_name, workspace_id] = a.unpack<7>();
    py::object bound;
    if (rt::eq(origin, "min"_py)) {
        bound = a.attr("_min"_py);
    } else if (rt::eq(origin, "max"_py)) {
        bound = a.attr("_max"_py);
    } else {
        // Raised outside `capture`, so a wrong origin reaches the caller as an exception and is
        // not reported as a failed callback.
        rt::raise(PyExc_ValueError, "'origin' should be 'min' or 'max'");
    }
    py::object value;
    // Only the evaluation of the bound is guarded. The value is assigned last, so it is used only
    // if nothing was raised.
    py::object failed = capture([&] {
        value = call_method(self, "_get_min_max"_py, {bound, params, dynamic_array_name}, Keywords::context,
                            {entity_id, entity_name, workspace_id});
    });
    if (failed) return py::make_tuple(py::none(), report(a, origin, failed));
    return py::make_tuple(value, py::none());
}

// One body serves `_handle_min_constraint` and `_handle_max_constraint`: the template literal
// becomes the origin argument, which callers of these two methods do not pass.
template <rt::Literal Origin>
py::object handle_bound(const Args& a) {
    auto [self, params, dynamic_array_name, entity_id, entity_name, workspace_id] = a.unpack<6>();
    // The values in the last list must keep the order that the keyword set expects, with the
    // origin ahead of the three context values. The call goes through the instance, so an
    // overridden handler is respected.
    return call_method(self, "_handle_min_max_constraint"_py, {params, dynamic_array_name},
                       Keywords::origin_and_context, {rt::interned<Origin>(), entity_id, entity_name, workspace_id});
}

}  // namespace number_field

namespace integer_field {

// Reuses the NumberField constructor, including its checks of the bounds, and fixes the two
// arguments that an integer field does not offer.
py::object init(const Args& a) {
    auto [self, ui_name, name, prefix, suffix, default_, step, min, max, visible, flex, description] = a.unpack<12>();
    (void)self;
    // The number of decimals is fixed at 0. Variant is None instead of the NumberField default
    // 'standard', so the generated element has no "variant" key.
    rt::call_method(rt::super(a), "__init__"_py)(
        ui_name, rt::kw<"name">(name), rt::kw<"prefix">(prefix), rt::kw<"suffix">(suffix), rt::kw<"default">(default_),
        rt::kw<"step">(step), rt::kw<"min">(min), rt::kw<"max">(max), rt::kw<"visible">(visible), rt::kw<"flex">(flex),
        rt::kw<"num_decimals">(0), rt::kw<"description">(description), rt::kw<"variant">(py::none()));
    return {};
}

}  // namespace integer_field

namespace text_field {

// Replaces None for visible and default before the base constructor sees them, so the stored
// attributes need no further None handling for these two.
py::object init(const Args& a) {
    auto [self, ui_name, name, prefix, suffix, default_, visible, flex, description] = a.unpack<9>();
    (void)self;
    // None means visible, as for the text area.
    py::handle shown = visible.is_none() ? py::handle(Py_True) : visible;
    // The element copies `_default` directly, so a None left here would be written out as the
    // default, although the field's data is always a string.
    py::handle text = default_.is_none() ? ""_py : default_;
    rt::call_method(rt::super(a), "__init__"_py)(
        rt::kw<"ui_name">(ui_name), rt::kw<"name">(name), rt::kw<"prefix">(prefix), rt::kw<"suffix">(suffix),
        rt::kw<"default">(text), rt::kw<"flex">(flex), rt::kw<"visible">(shown), rt::kw<"description">(description));
    return {};
}

// The default needs no serialization, because a string can be written as it is. Options are an
// empty list here, where the number field writes a dict with its bounds.
py::object generate_entity_type_(const Args& a) {
    return element(a[0], a[1],
                   {{"name"_py, Src::name_or_path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"type"_py, Src::type},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"prefix"_py, Src::attr, "_prefix"_py},
                    {"suffix"_py, Src::attr, "_suffix"_py},
                    {"options"_py, Src::empty_list},
                    {"default"_py, Src::attr, "_default"_py},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

}  // namespace text_field

}  // namespace

// Binds the functions above to Python classes. The signature strings set the order that each
// `unpack` relies on, and both must be changed together. Each block opens one field's namespace
// locally, because names such as `init` and `generate_entity_type_` occur in several of them.
void declare_scalar_fields(rt::Module& m) {
    using rt::Decorator;
    {
        using namespace color_field;
        auto c = m.class_("ColorField(Field)");
        c.attr("_type", py::str("color"));
        c.def("__init__",
              "self, ui_name: str, name: str = None, *, default: Color = None, flex: int = None, "
              "visible: VisibleType = True, description: str = None",
              plain_field_init,
              " ::version(v14.0.0)\n"
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional params: -\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - :class:`~.korvel.core.Color`\n"
              "        - None when empty\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        // Colour, date and text fields share this generator, while NumberField registers its own
        // because it also has to resolve its bounds.
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> dict",
              generate_by_default);
        // Both converters are static, so they can be called without a field instance and receive
        // the value as their first argument.
        c.def("_serialize_param", "value: Color -> Dict[str, int]", serialize_param_,
              {.decorators = Decorator::static_method});
        c.def("_deserialize_param", "value: Any, **__: Any -> Optional[Color]", deserialize_param_,
              {.decorators = Decorator::static_method});
        c.create();
    }
    {
        using namespace date_field;
        auto c = m.class_("DateField(Field)");
        c.attr("_type", py::str("date"));
        c.def("__init__",
              "self, ui_name: str, name: str = None, *, default: datetime.date = None, flex: int = None, "
              "visible: VisibleType = True, description: str = None",
              plain_field_init,
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional params: -\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - datetime.date object\n"
              "        - None, when empty\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> dict",
              generate_by_default);
        c.def("_serialize_param", "value: datetime.date -> str", serialize_param_,
              {.decorators = Decorator::static_method});
        c.def("_deserialize_param", "value: Any, **__: Any -> Optional[datetime.date]", deserialize_param_,
              {.decorators = Decorator::static_method});
        c.create();
    }
    {
        using namespace number_field;
        auto c = m.class_("NumberField(Field)");
        c.attr("_type", py::str("number"));
        c.def("__init__",
              "self, ui_name: str, name: str = None, prefix: str = None, *, suffix: str = None, "
              "default: float = None, step: float = None, min: MinMaxType = None, max: MinMaxType = None, "
              "num_decimals: int = None, visible: VisibleType = True, flex: int = None, variant: str = 'standard', "
              "description: str = None",
              init,
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param step: Stepping interval when clicking up and down spinner buttons\n"
              "        :param min: Specifies a minimum value constraint.\n"
              "        :param max: Specifies a maximum value constraint.\n"
              "        :param num_decimals: Specifies the number of decimals.\n"
              "        :param variant: Visually alter the input field. Possible options:\n"
              "\n"
              "            - 'standard': default\n"
              "\n"
              "              .. figure:: ../_static/variant_NumberField_standard.png\n"
              "                  :width: 200px\n"
              "\n"
              "            - 'slider': slider (ignored in Table)\n"
              "\n"
              "              .. figure:: ../_static/variant_NumberField_slider.png\n"
              "                  :width: 200px\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - integer or float\n"
              "        - None, when empty\n"
              "        ");
        // Must stay registered under this name: `generate_entity_type_` looks it up on the
        // instance, which also lets a subclass add checks of its own.
        c.def("_validate_parameters", "self -> None", validate_parameters_);
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Union[dict, list]]",
              generate_);
        // The origin is a required keyword here; the two handlers registered below supply it, and
        // `generate_` calls only those two.
        c.def("_handle_min_max_constraint",
              "self, params: Munch, dynamic_array_name: str = None, *, origin: str, entity_id: int, "
              "entity_name: str, workspace_id: int -> Tuple[Optional[Union[float, list]], Optional[dict]]",
              handle_min_max_constraint_,
              "\n"
              "        Min / max constraint handler.\n"
              "\n"
              "        Returns a tuple consisting of the min / max constraint and a possible exception:\n"
              "\n"
              "            (constraint, exception)\n"
              "\n"
              "        where exception is None, or a dict with the keys 'origin' ('min' or 'max', following the "
              "origin\n"
              "        argument) and 'message' (the text of a UserError, None for any other exception).\n"
              "        ");
        c.def("_handle_min_constraint",
              "self, params: Munch, dynamic_array_name: str = None, *, entity_id: int, entity_name: str, "
              "workspace_id: int -> Tuple[Optional[Union[float, list]], Optional[dict]]",
              handle_bound<"min">, " Min constraint handler. ");
        c.def("_handle_max_constraint",
              "self, params: Munch, dynamic_array_name: str = None, *, entity_id: int, entity_name: str, "
              "workspace_id: int -> Tuple[Optional[Union[float, list]], Optional[dict]]",
              handle_bound<"max">, " Max constraint handler. ");
        c.create();
    }
    {
        // Only the type name and the constructor differ from NumberField. Validation, generation
        // and the handling of bounds are inherited, so a change to those methods affects integer
        // fields too.
        auto c = m.class_("IntegerField(NumberField)");
        c.attr("_type", py::str("integer"));
        c.def("__init__",
              "self, ui_name: str, name: str = None, prefix: str = None, *, suffix: str = None, "
              "default: int = None, step: int = None, min: MinMaxType = None, max: MinMaxType = None, "
              "visible: VisibleType = True, flex: int = None, description: str = None",
              integer_field::init,
              "\n"
              "        See :class:`NumberField` for parameters\n"
              "\n"
              "        Additional parameters: -\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - integer, when filled\n"
              "        - None, when empty\n"
              "        ");
        c.create();
    }
    {
        using namespace text_field;
        auto c = m.class_("TextField(Field)");
        c.attr("_type", py::str("text"));
        c.def("__init__",
              "self, ui_name: str, name: str = None, prefix: str = None, *, suffix: str = None, "
              "default: str = None, visible: VisibleType = True, flex: int = None, description: str = None",
              init,
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters: -\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - string\n"
              "        - empty string, when empty\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_by_default);
        c.create();
    }
}

}  // namespace korvel::parametrization
