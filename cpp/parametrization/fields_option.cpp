// cpp/parametrization/fields_option.cpp — the option-list fields: `_SelectField`, their base, with
// options from a fixed list or a callback, cleaned and evaluated per parameter set (per row inside a
// dynamic array); `OptionField`, `MultiSelectField` (also `MultipleSelectField`) and
// `AutocompleteField`.
#include "parametrization.h"

namespace korvel::parametrization {

namespace {

/// `len(value)`.
Py_ssize_t length(py::handle value) {
    // The C call returns -1 and sets a Python error for an object without a length, so a negative
    // number must not be passed on as a count.
    const Py_ssize_t n = PyObject_Length(value.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

namespace select_field {

// Sorts the options into one of two sources. A list is cleaned once and kept in `_options`; a
// callback is kept in `_dynamic_options` and called on evaluation. Both attributes exist
// afterwards in either case, and `handle_options_constraint_` relies on that to choose.
py::object init(const Args& a) {
    auto [self, ui_name, name, prefix, suffix, options, default_, flex, visible, multiple, description] =
        a.unpack<11>();
    // `options` and `multiple` are left out of this call because this class handles them itself.
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(ui_name), rt::kw<"name">(name),
                                                 rt::kw<"prefix">(prefix), rt::kw<"suffix">(suffix),
                                                 rt::kw<"default">(default_), rt::kw<"flex">(flex),
                                                 rt::kw<"visible">(visible), rt::kw<"description">(description));
    self.attr("_multiple"_py) = multiple;
    // Set before the branches, so that a field with a callback has an empty list here instead of a
    // missing attribute.
    self.attr("_options"_py) = py::list();
    // A tuple or a constraint object is neither: only a real list or a callback says which source.
    if (PyList_Check(options.ptr())) {
        // None marks the list as fixed: on evaluation a falsy callback leads to `_options`.
        self.attr("_dynamic_options"_py) = py::none();
        // Called through the Python method, with the label passed along so that a warning can name
        // the field. Duplicates in a fixed list are thus reported when the field is created.
        self.attr("_options"_py) =
            call_method(self, "_sanitize_and_check_options"_py, {options, ui_name}, Keywords::none, {});
    } else if (PyCallable_Check(options.ptr())) {
        // Checked before it is stored, so an unsuitable signature comes to light when the field is
        // declared and not in the middle of an evaluation.
        check_callback_signature(a, options, ui_name);
        self.attr("_dynamic_options"_py) = options;
    } else {
        // Reached for None, a tuple or a string, for instance, which are neither lists nor
        // callable.
        rt::raise(PyExc_TypeError, "Use explicit option list or function");
    }
    return {};
}

// Body of the abstract `_type` property. The three concrete classes set a string attribute
// instead.
py::object type_(const Args&) { return {}; }

// Builds the static part of the entry. `options`, `visible` and `callback_exceptions` are
// placeholders at this point: they depend on a parameter set, and `generate_` overwrites them.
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
                    {"multiple"_py, Src::attr, "_multiple"_py},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

// Evaluates the field against one parameter set: build the static entry, work out the options,
// work out the visibility, then put the results and the errors into the entry. The second value
// handed back holds the errors to be reported for this field.
py::object generate_(const Args& a) {
    auto [self, name, params, entity_id, entity_name, workspace_id, dynamic_array_name] = a.unpack<7>();
    // Called by name on the field, so `OptionField`'s override adds its two extra entries here.
    py::object element = call_method(self, "_generate_entity_type"_py, {name}, Keywords::none, {});
    py::list errors;
    // The handler returns a pair of options and error. A failing callback comes back as an error
    // value and not as an exception, so the evaluation can continue.
    auto [options, options_error] =
        pair(call_method(self, "_handle_options_constraint"_py, {params, dynamic_array_name}, Keywords::context,
                         {entity_id, entity_name, workspace_id}));
    // None means that nothing went wrong. An error record whose message is None is still a
    // non-empty dict, so it counts as an error.
    if (truthy(options_error)) errors.append(options_error);
    // Evaluated even if the options failed, so one pass can collect both errors, with the one for
    // the options first.
    auto [visible, visible_error] = pair(call_method(self, "_handle_visible_constraint"_py,
                                                     {setting(self, "_visible"_py), params, dynamic_array_name},
                                                     Keywords::context, {entity_id, entity_name, workspace_id}));
    if (truthy(visible_error)) errors.append(visible_error);
    // These three writes replace the placeholders from `generate_entity_type_`.
    rt::setitem(element, "options"_py, options);
    rt::setitem(element, "visible"_py, visible);
    rt::setitem(element, "callback_exceptions"_py, errors);
    // Inside a dynamic array the array reports these errors from the element.
    py::list reported = dynamic_array_name.is_none() ? entries(errors, setting(self, "_ui_name"_py), name) : py::list();
    // `callback_exceptions` holds the errors in both cases; just the separately reported list is
    // empty for a field inside a dynamic array, so that they are not reported twice.
    return pass_result(element, reported);
}

/// The kind a value counts as when mixed kinds are looked for: every number is a float.
py::handle kind_of(const Args& a, py::handle value) {
    // Makes 1 and 2.5 count as the same kind, so a list of integers and floats is not called
    // mixed. The quick check comes first; the `numbers.Number` test catches further numeric types.
    // True also counts as a number, since bool derives from int.
    if (plain_number(value) || rt::isinstance(value, a.global("numbers"_py).attr("Number"_py)))
        return reinterpret_cast<PyObject*>(&PyFloat_Type);
    // For other values the exact type is the kind. The handle is borrowed from the value, and the
    // caller's set takes its own reference.
    return reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
}

// Cleans a list of options: wraps raw values, drops repeated ones and warns about mixed kinds. For
// 1, 1.0, 'a', 'a' it keeps 1 and 'a', warns twice about duplicates, and warns once that both
// numbers and strings occur. The input list is not changed.
py::object sanitize_and_check_options_(const Args& a) {
    auto [options, field_name] = a.unpack<2>();
    py::object element_class = a.global("OptionListElement"_py);
    py::list kept;
    // `seen` holds values and `kinds` holds types. Both are Python sets, so option values have to
    // be hashable.
    py::set seen, kinds;
    for (py::handle item : options) {
        // An option that is already an OptionListElement is kept as the same object, and a raw
        // value is wrapped in a new one. The loop body can then read `value` in one way, and a
        // second cleaning leaves cleaned options as they are.
        py::object option =
            rt::isinstance(item, element_class) ? py::reinterpret_borrow<py::object>(item) : element_class(item);
        py::object value = option.attr("value"_py);
        // Set membership: 1 and 1.0 are one value, as the editor stores them alike.
        if (rt::contains(seen, value)) {
            // The first occurrence wins along with its label, so two elements with the same value
            // and different labels keep the first label.
            rt::warn(rt::cat("There is a duplicate option in selection field ", field_name, ": ", value,
                             ", only the first option is used."));
            // Skips the bookkeeping below, so a dropped option does not count towards the mixed
            // kinds.
            continue;
        }
        // Recorded just for kept options, which ties the warning about mixed kinds to what the
        // user can really choose from.
        kinds.add(kind_of(a, value));
        seen.add(value);
        kept.append(option);
    }
    // Placed after the loop, so a list gives one such warning at most, with the kinds found. Mixed
    // options are still returned.
    if (kinds.size() > 1) rt::warn(rt::cat("Mixed types are used in selection field ", field_name, ": ", kinds));
    return kept;
}

/// The option entries of one list of options: cleaned, then serialised against the whole parameter
/// set with the context of the pass.
py::list serialized(py::handle self, py::handle options, py::handle params, const Context& k) {
    // Cleaning happens again here, because a callback's list has not been cleaned before. For a
    // fixed list it finds nothing new, as `init` has already removed the duplicates.
    py::object kept = call_method(self, "_sanitize_and_check_options"_py, {options, setting(self, "_ui_name"_py)},
                                  Keywords::none, {});
    py::list out;
    // The options keep their order, and each one is serialized with the complete `params`, also
    // inside a dynamic array.
    for (py::handle option : kept)
        out.append(call_method(option, "_serialize"_py, {params}, Keywords::context,
                               {k.entity_id, k.entity_name, k.workspace_id}));
    return out;
}

// Gets the options from the callback or the fixed list and returns a pair of serialized options
// and error. Inside a dynamic array the options may come as one list per row; otherwise one list
// serves the whole field.
py::object handle_options_constraint_(const Args& a) {
    auto [self, params, dynamic_array_name, entity_id, entity_name, workspace_id] = a.unpack<6>();
    const Context k{entity_id, entity_name, workspace_id};
    // Declared outside the lambda because the row check further down needs it. It stays a null
    // handle if reading the setting fails, which is why that check tests it before use.
    py::object callback;
    py::object options = py::list();
    py::object error = py::none();
    // Just obtaining the options is guarded. Cleaning and serializing take place later, outside
    // the capture, so an exception raised there reaches the caller of this method.
    py::object failed = capture([&] {
        callback = setting(self, "_dynamic_options"_py);
        options = truthy(callback)
                      ? call(callback, {}, Keywords::params_and_context, {params, entity_id, entity_name, workspace_id})
                      : setting(self, "_options"_py);
    });
    if (failed) {
        // Falls back to no options, so the field is still generated. With an empty list the row
        // branch is skipped and the last return yields an empty list together with the error.
        options = py::list();
        error = report(a, "options"_py, failed);
    }
    // The order of the tests matters: the truth test keeps index 0 from being read on an empty
    // list. The first option alone decides: if it is a list, the options are taken as one list per
    // row, and the branch treats the other items in the same way.
    if (!dynamic_array_name.is_none() && truthy(options) && PyList_Check(rt::getitem(options, py::int_(0)).ptr())) {
        // Finds the array's own value in the parameter set by its name. Here it serves just for
        // the number of rows.
        py::object rows = get_key_recursive(a, params, dynamic_array_name);
        py::list per_row;
        // Each row's list is cleaned by itself, so the same value may appear in several rows
        // without counting as a duplicate.
        for (py::handle item : options) per_row.append(serialized(self, item, params, k));
        // An array stored as None has no rows yet.
        const Py_ssize_t count = rows.is_none() ? 0 : length(rows);
        // Compares the number of lists with the number of stored rows. If a callback returns 2
        // lists for 3 rows, the branch below is taken; with 3 lists the per-row result is returned
        // as it is.
        if (callback && PyCallable_Check(callback.ptr()) && PyList_GET_SIZE(per_row.ptr()) != count) {
            rt::warn(rt::cat("Callback function '", callback.attr("__name__"_py),
                             "' used to set the options of a selection field within a dynamic array does not "
                             "evaluate to the correct amount of rows. Options of first row will be set for each row."));
            // Replaces the None set above. The message is None, yet the record is non-empty, so
            // `generate_` still adds it to the field's errors.
            error = rt::record({{"origin"_py, "options"_py}, {"message"_py, py::none()}});
            // Returns the first list alone, in the same flat shape as options shared by the rows.
            // Index 0 exists because the options were found to be non-empty.
            return py::make_tuple(py::object(per_row[0]), error);
        }
        // The result is nested here: list i holds the options of row i.
        return py::make_tuple(per_row, error);
    }
    // The common case: one list of options, whether the field stands alone or its rows share them.
    return py::make_tuple(serialized(self, options, params, k), error);
}

}  // namespace select_field

/// `super().__init__(ui_name=..., name=..., prefix=..., suffix=..., options=..., default=..., flex=...,
/// visible=..., multiple=..., description=...)`.
void select_init(const Args& a, py::handle ui_name, py::handle options, py::handle name, py::handle prefix,
                 py::handle suffix, py::handle default_, py::handle visible, py::handle flex, bool multiple,
                 py::handle description) {
    // Passes everything by keyword, because the order here follows the concrete fields' signatures
    // and differs from the base's, where `options` comes after `suffix` and `flex` before
    // `visible`. `multiple` is fixed by the calling class and is not a parameter of the public
    // fields.
    rt::call_method(rt::super(a), "__init__"_py)(
        rt::kw<"ui_name">(ui_name), rt::kw<"name">(name), rt::kw<"prefix">(prefix), rt::kw<"suffix">(suffix),
        rt::kw<"options">(options), rt::kw<"default">(default_), rt::kw<"flex">(flex), rt::kw<"visible">(visible),
        rt::kw<"multiple">(py::bool_(multiple)), rt::kw<"description">(description));
}

namespace option_field {

// The base initializer runs first, so unusable options are reported before a bad variant is.
py::object init(const Args& a) {
    auto [self, ui_name, options, name, prefix, suffix, default_, visible, flex, description, variant,
          autoselect_single_option] = a.unpack<12>();
    select_init(a, ui_name, options, name, prefix, suffix, default_, visible, flex, false, description);
    // Compares with the exact strings, so 'Radio' with a capital is refused. Raising here keeps an
    // unknown variant out of the entry.
    if (!rt::contains(py::make_tuple("standard"_py, "radio"_py, "radio-inline"_py), variant))
        rt::raise(PyExc_ValueError, rt::cat("OptionField '", variant, "' is not a valid variant."));
    self.attr("_variant"_py) = variant;
    // Just stored and passed on in the entry; nothing in this class selects an option itself.
    self.attr("_autoselect_single_option"_py) = autoselect_single_option;
    return {};
}

// Adds its two settings to the entry that the base has built, in place. `generate_` reaches it
// through the method name, so the evaluated options end up in the same dict.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, extra] = a.unpack<3>();
    (void)extra;
    py::object out = rt::super(a).attr("_generate_entity_type"_py)(name);
    rt::setitem(out, "variant"_py, setting(self, "_variant"_py));
    // Always written, also when False, so the key is present in every entry of this field.
    rt::setitem(out, "autoselect_single_option"_py, setting(self, "_autoselect_single_option"_py));
    return out;
}

}  // namespace option_field

namespace multi_select_field {

// Differs from the single-choice fields in two points: the missing default becomes a list, and
// `multiple` is true.
py::object init(const Args& a) {
    auto [self, ui_name, options, name, prefix, suffix, default_, visible, flex, description] = a.unpack<10>();
    (void)self;
    // Nothing chosen is an empty list, a new one per field.
    py::object chosen = truthy(default_) ? py::reinterpret_borrow<py::object>(default_) : py::list();
    // The base keeps the default as given and does not compare it with the options, so a default
    // that is not among them causes no error here.
    select_init(a, ui_name, options, name, prefix, suffix, chosen, visible, flex, true, description);
    return {};
}

}  // namespace multi_select_field

namespace autocomplete_field {

// A single-choice field like `OptionField`, without the variant and the automatic selection. It
// uses the base's entry unchanged, so those two keys do not appear in it.
py::object init(const Args& a) {
    auto [self, ui_name, options, name, prefix, suffix, default_, visible, flex, description] = a.unpack<10>();
    (void)self;
    select_init(a, ui_name, options, name, prefix, suffix, default_, visible, flex, false, description);
    return {};
}

}  // namespace autocomplete_field

}  // namespace

// Declares the base, then the three concrete fields, then the second name of the multiple one. The
// signature texts must list their parameters in the order in which the matching functions unpack
// them.
void declare_option_fields(rt::Module& m) {
    using rt::Decorator;
    {
        using namespace select_field;
        auto c = m.class_("_SelectField(Field, ABC)", " Base-class for fields with distinct choices. ");
        // Keyword-only, and apart from `multiple` and `description` the parameters have no
        // defaults, so a subclass has to pass them explicitly. `select_init` does that for the
        // three fields below.
        c.def("__init__",
              "self, *, ui_name: str, name: Optional[str], prefix: Optional[str], suffix: Optional[str], "
              "options: Union[List[Union[float, str, 'OptionListElement']], Callable], "
              "default: Optional[Union[List[Union[float, str]], float, str]], flex: Optional[int], "
              "visible: VisibleType, multiple: bool = True, description: str = None",
              init);
        // Being abstract, it keeps the base itself from being instantiated.
        c.property("_type", type_, nullptr,
                   {.doc = " Type of select field required for frontend. ",
                    .decorators = Decorator::abstract,
                    .returns = "str"});
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        // The one `_generate` of this family. Unlike the shared default used by other fields, it
        // has to evaluate options in addition to the visibility.
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_);
        // Static, so it takes the options and a label and needs no field. The calls above still go
        // through `self`, which lets a subclass replace it.
        c.def("_sanitize_and_check_options",
              "options: List[Union[float, str, 'OptionListElement']], field_name: str = '' "
              "-> List['OptionListElement']",
              sanitize_and_check_options_,
              {.doc = "Check options and strip double values\n"
                      "\n"
                      "        - There should be no double values. This function takes the first, strips the others "
                      "and logs a warning\n"
                      "        - It is not recommended to use mixed types of values (e.g. numbers and strings). This "
                      "logs a warning.\n"
                      "        ",
               .decorators = Decorator::static_method});
        // Has the same keyword-only context as `_generate`, which passes its own ids through so
        // that a callback receives them.
        c.def("_handle_options_constraint",
              "self, params: Munch, dynamic_array_name: str = None, *, entity_id: int, entity_name: str, "
              "workspace_id: int -> Tuple[list, Optional[dict]]",
              handle_options_constraint_,
              " Options constraint handler.\n"
              "\n"
              "        Using a try-except to catch potential exceptions, which will be logged.\n"
              "\n"
              "        Returns a tuple consisting of the options and a possible exception:\n"
              "\n"
              "            (options, exception)\n"
              "\n"
              "        with exception None or dict in format:\n"
              "\n"
              "            {\n"
              "                'origin': 'options',\n"
              "                'message': str or None  # str in case of a UserError, None otherwise\n"
              "            }\n"
              "        ");
        c.create();
    }
    {
        using namespace option_field;
        auto c = m.class_("OptionField(_SelectField)",
                          " Present dropdown list with options for user.\n"
                          "\n"
                          "    If there is only one option, this option is automatically selected.\n"
                          "    If you want to enable multiple options to be select, use a `MultiSelectField`.\n"
                          "\n"
                          "    Example usage:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field = OptionField('Available options', options=['Option 1', 'Option 2'], "
                          "default='Option 1')\n"
                          "\n"
                          "    Or use an OptionListElement to obtain a value in the params which differs from the "
                          "interface name:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        _options = [OptionListElement('option_1', 'Option 1'), "
                          "OptionListElement('option_2', 'Option 2')]\n"
                          "        field = OptionField('Available options', options=_options, default='option_1')\n"
                          "\n"
                          "    ");
        // The same string as for `MultiSelectField`. The `multiple` entry is what distinguishes
        // the two.
        c.attr("_type", "select"_py);
        // `options` is the second positional parameter here, ahead of `name`. The parameters after
        // the star, `description` and the two special to this class, have to be given by keyword.
        c.def("__init__",
              "self, ui_name: str, options: Union[List[Union[float, str, 'OptionListElement']], Callable], "
              "name: str = None, prefix: str = None, suffix: str = None, default: Union[float, str] = None, "
              "visible: VisibleType = True, flex: int = None, *, "
              "description: str = None, variant: str = 'standard', autoselect_single_option: bool = False",
              init,
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param options: Options should be defined as a list of numbers, strings, or OptionListElement "
              "objects.\n"
              "        :param variant: Visually alter the input field. Possible options:\n"
              "\n"
              "            - 'standard': default\n"
              "\n"
              "              .. figure:: ../_static/variant_OptionField_standard.png\n"
              "                  :width: 200px\n"
              "\n"
              "            - 'radio': radio buttons, vertically positioned (ignored in Table)\n"
              "\n"
              "              .. figure:: ../_static/variant_OptionField_radio.png\n"
              "                  :width: 100px\n"
              "\n"
              "            - 'radio-inline': radio buttons, horizontally positioned (ignored in Table)\n"
              "\n"
              "              .. figure:: ../_static/variant_OptionField_radio-inline.png\n"
              "                  :width: 300px\n"
              "\n"
              "        :param autoselect_single_option: True to always automatically select when a single option "
              "is provided.\n"
              "            This holds for static options as well as dynamic options (see examples below).\n"
              "\n"
              "        When `autoselect_single_option=False` (default), expect the following behavior:\n"
              "\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | Action                                                "
              "                      | Options                              |\n"
              "        +======================================================="
              "======================+======================================+\n"
              "        | enter the editor                                             "
              "               | \u25cb A  \u25cb B  \u25cb C                        |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | options dynamically change to single option A           "
              "                    | \u25cb A                                  |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | options dynamically change to multiple options               "
              "               | \u25cb A  \u25cb B  \u25cb C                        |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | user selects option B                                        "
              "               | \u25cb A  \u25cf B  \u25cb C                        |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | options dynamically change to multiple options, excluding the"
              " selected      | \u25cb A  \u25cb C  \u274c B (warning in interface) |\n"
              "        | option                                                "
              "                      |                                      |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "\n"
              "        When `autoselect_single_option=True`, expect the following behavior:\n"
              "\n"
              "        .. warning:: Keep in mind that in case of dynamic options and the possibility of having a "
              "single option,\n"
              "            the (automatically) selected option might be changed without the user being aware of "
              "this!\n"
              "\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | Action                                                "
              "                      | Options                              |\n"
              "        +======================================================="
              "======================+======================================+\n"
              "        | enter the editor                                             "
              "               | \u25cb A  \u25cb B  \u25cb C                        |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | options dynamically change to single option A           "
              "                    | \u25cf A                                  |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | options dynamically change to multiple options               "
              "               | \u25cf A  \u25cb B  \u25cb C                        |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | options dynamically change to single option B (user migh"
              "t not be aware!)    | \u25cf B                                  |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "        | options dynamically change to multiple options, excluding the"
              " selected      | \u25cb A  \u25cb C  \u274c B (warning in interface) |\n"
              "        | option                                                "
              "                      |                                      |\n"
              "        +-------------------------------------------------------"
              "----------------------+--------------------------------------+\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - type of selected option: integer, float or string\n"
              "        - None when nothing is selected\n"
              "        ");
        // Overrides the base's method to add the two settings; `_generate` is inherited.
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        c.create();
    }
    {
        auto c = m.class_("MultiSelectField(_SelectField)",
                          " Present dropdown list with options for user, in which multiple options can be selected.\n"
                          "\n"
                          "    If there is only one option, this option will not be automatically selected.\n"
                          "\n"
                          "    Example usage:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field = MultiSelectField('Available options', options=['Option 1', 'Option 2'], "
                          "default=['Option 1', 'Option 2'])\n"
                          "\n"
                          "    Or use an OptionListElement to obtain a value in the params which differs from the "
                          "interface name:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        _options = [OptionListElement('option_1', 'Option 1'), "
                          "OptionListElement('option_2', 'Option 2')]\n"
                          "        field = MultiSelectField('Available options', options=_options, "
                          "default=['option_1', 'option_2'])\n"
                          "\n"
                          "    ");
        // Shares its type string with `OptionField`; the true `multiple` entry marks it as a field
        // that yields a list.
        c.attr("_type", "select"_py);
        // The default is declared as a list. None is accepted as well and becomes an empty list in
        // the initializer.
        c.def("__init__",
              "self, ui_name: str, options: Union[List[Union[float, str, 'OptionListElement']], Callable], "
              "name: str = None, prefix: str = None, suffix: str = None, default: List[Union[float, str]] = None, "
              "visible: VisibleType = True, flex: int = None, *, "
              "description: str = None",
              multi_select_field::init,
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param options: Options should be defined as a list of numbers, strings, or OptionListElement "
              "objects.\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - empty list if no options are selected\n"
              "        - list with values of :class:`OptionListElements <OptionListElement>`: integer, float or "
              "string\n"
              "        ");
        c.create();
        // Comes after `create()`, since the finished class has to be there to be fetched. Both
        // names refer to the same class object, so an isinstance check works with either.
        m.set("MultipleSelectField", m.get("MultiSelectField"));
    }
    {
        auto c = m.class_("AutocompleteField(_SelectField)",
                          " Similar to `OptionField`, except for two differences:\n"
                          "\n"
                          "        - user can type to search for option\n"
                          "        - single option is not pre-selected\n"
                          "\n"
                          "    Example usage:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field = AutocompleteField('Available options', options=['Option 1', 'Option 2'], "
                          "default='Option 1')\n"
                          "\n"
                          "    Or use an OptionListElement to obtain a value in the params which differs from the "
                          "interface name:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        _options = [OptionListElement('option_1', 'Option 1'), "
                          "OptionListElement('option_2', 'Option 2')]\n"
                          "        field = AutocompleteField('Available options', options=_options, "
                          "default='option_1')\n"
                          "\n"
                          "    ");
        // Has a type string of its own, as the entry otherwise holds the same keys as the base's
        // and `multiple` is false.
        c.attr("_type", "autocomplete"_py);
        // The same parameters as `OptionField` up to `description`, without the variant and
        // automatic selection that follow there.
        c.def("__init__",
              "self, ui_name: str, options: Union[List[Union[float, str, 'OptionListElement']], Callable], "
              "name: str = None, prefix: str = None, suffix: str = None, default: Union[float, str] = None, "
              "visible: VisibleType = True, flex: int = None, *, "
              "description: str = None",
              autocomplete_field::init,
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param options: Options should be defined as a list of numbers, strings, or OptionListElement "
              "objects.\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - type of selected option: integer, float or string\n"
              "        - None when nothing is selected\n"
              "        ");
        c.create();
    }
}

}  // namespace korvel::parametrization
