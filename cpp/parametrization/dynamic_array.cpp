// cpp/parametrization/dynamic_array.cpp — `DynamicArray`, the repeating container of the form: its
// children are the fields of one row; it hands its storage name to them so that each evaluates its
// settings once per row, and reports their callback errors under its own label and path.
#include "containers.h"

namespace korvel::parametrization {

namespace {

namespace dynamic_array {

using namespace containers;

// Runs the base initialiser first, since `_attrs` is read from `self` afterwards. The length and
// signature checks and the serialising of the defaults all come before the first write, so an
// argument that raises leaves none of these settings stored. `a.unpack<10>()` takes the arguments
// by position, so the names must keep the order of the signature string given for `__init__`
// below.
py::object init(const Args& a) {
    auto [self, ui_name, min, max, copylast, visible, default_, name, description, row_label] = a.unpack<10>();
    rt::super(a).attr("__init__"_py)();
    check_length(row_label, "The 'row_label' in DynamicArray '", ui_name, 30);
    check_length(description, "The 'description' in DynamicArray '", ui_name, 200);
    // `visible`, `min` and `max` are the three settings that may be callables. They are checked
    // here, at construction, but stored as given and evaluated only in `generate_`.
    check_callback_signature(a, visible, ui_name);
    check_callback_signature(a, min, ui_name);
    check_callback_signature(a, max, ui_name);
    py::list rows;
    // With None or an empty default, `rows` stays an empty list, so `_default` always holds a list
    // and `generate_` can take its length without a None check. The list is a new one: appending
    // to the caller's list later does not change the stored rows.
    if (truthy(default_)) {
        py::object serialize = a.global("_serialize_params"_py);
        for (py::handle row : default_) rows.append(serialize(row));
    }
    // Settings and children share this one store, and the leading underscore is all that tells
    // them apart. A setting stored under a key without it would be returned by `children` and
    // treated as a field of the row.
    py::object attrs = attrs_of(self);
    rt::setitem(attrs, "_ui_name"_py, ui_name);
    rt::setitem(attrs, "_name"_py, name);
    rt::setitem(attrs, "_description"_py, description);
    rt::setitem(attrs, "_min"_py, min);
    rt::setitem(attrs, "_max"_py, max);
    rt::setitem(attrs, "_copylast"_py, copylast);
    rt::setitem(attrs, "_visible"_py, visible);
    rt::setitem(attrs, "_default"_py, rows);
    rt::setitem(attrs, "_row_label"_py, row_label);
    return {};
}

/// ValueError when a row may not hold `child`, or when its own name is dotted.
void check_child(const Args& a, py::handle child, py::handle name, py::handle key) {
    // Pairs the module-level name of a class with the opening of its message. The entries are
    // tried in order and the first match raises. For a `Text` stored under `note` in an array
    // called `layers`, the message reads: A Text is not allowed in a dynamic array. Please remove
    // field 'layers.note'.
    const std::pair<py::handle, const char*> forbidden[] = {
        {"_ActionButton"_py, "Action buttons are not allowed"},
        {"HiddenField"_py, "A HiddenField is not allowed"},
        {"Text"_py, "A Text is not allowed"},
        {"ChildEntityManager"_py, "A ChildEntityManager is not allowed"},
        {"Image"_py, "An Image is not allowed"},
    };
    py::dict globals = a.globals();
    for (const auto& [cls, text] : forbidden) {
        // A class the module no longer holds is skipped, as before: no NameError here.
        // Held: the isinstance below may run a __instancecheck__ that rebinds the module's name.
        py::object found = py::reinterpret_borrow<py::object>(PyDict_GetItemWithError(globals.ptr(), cls.ptr()));
        // A null result means either that the name is missing or that the lookup failed; only the
        // error indicator tells the two apart. A failure is passed on, a missing name falls
        // through to the next entry.
        if (!found && PyErr_Occurred()) throw py::error_already_set();
        if (found && rt::isinstance(child, found))
            rt::raise(PyExc_ValueError,
                      rt::cat(text, " in a dynamic array. Please remove field '", name, ".", key, "'."));
    }
    // A child without a `_name` attribute is accepted: it has no name of its own that could be
    // dotted. Any other exception raised while reading the attribute goes on to the caller.
    py::object own = py::reinterpret_steal<py::object>(PyObject_GetAttr(child.ptr(), "_name"_py.ptr()));
    if (!own) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        // The AttributeError is still set at this point. Returning without clearing it would leave
        // a stale exception for later Python calls to trip over.
        PyErr_Clear();
        return;
    }
    // The truth test comes first, so a `_name` of None never reaches the containment test. A name
    // such as `depth` passes, while `soil.depth` raises.
    if (truthy(own) && rt::contains(own, "."_py))
        rt::raise(PyExc_ValueError,
                  rt::cat("Setting 'name' using dot-notation of a field within a dynamic array is not supported. "
                          "Please fix field '",
                          name, ".", key, "'."));
}

// Builds the static description of the array without evaluating any callback: `visible` is None,
// the error list is empty, and `min` and `max` are absent from the options. `generate_` starts
// from this record and fills those parts in. Children are checked here and not when they are
// assigned, so a forbidden field raises only once the form is generated.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, view_methods, settings] = a.unpack<4>();
    py::list items;
    // `children` returns a list that owns its keys and children, so the loop stays valid even if a
    // child's method changes `_attrs` while it runs.
    for (auto& [key, child] : children(self)) {
        check_child(a, child, name, key);
        items.append(rt::call_method(child, "_generate_entity_type"_py)(key, rt::kw<"view_methods">(view_methods),
                                                                        rt::kw<"settings">(settings)));
    }
    py::object attrs = attrs_of(self);
    py::object own_name = rt::getitem(attrs, "_name"_py);
    py::object copylast = rt::getitem(attrs, "_copylast"_py);
    py::dict options;
    // Only None leaves the option out. An explicit False is kept, so the result tells "not set"
    // from "switched off".
    if (!copylast.is_none()) options["copylast"_py] = copylast;
    // `name` prefers the array's own name and falls back to the attribute name, while
    // `parametrization_path` is always the attribute name. An array assigned as `layers` with the
    // own name `geo.layers` gives `name` `geo.layers` and path `layers`; without an own name both
    // are `layers`.
    return rt::record({{"ui_name"_py, rt::getitem(attrs, "_ui_name"_py)},
                       {"name"_py, truthy(own_name) ? own_name : py::reinterpret_borrow<py::object>(name)},
                       {"description"_py, rt::getitem(attrs, "_description"_py)},
                       {"row_label"_py, rt::getitem(attrs, "_row_label"_py)},
                       {"parametrization_path"_py, name},
                       {"type"_py, a.attr("_type"_py)},
                       {"dynamic"_py, py::bool_(true)},
                       {"options"_py, options},
                       {"arrayItems"_py, items},
                       {"default"_py, rt::getitem(attrs, "_default"_py)},
                       {"visible"_py, py::none()},
                       {"callback_exceptions"_py, py::list()}});
}

// Evaluates the array for one set of params. It takes the static element, generates each child,
// resolves min, max and visibility, then overwrites the matching entries of the element. Errors
// are gathered in one list in that same order: children, min, max, visible.
py::object generate_(const Args& a) {
    auto [self, name, params, entity_id, entity_name, workspace_id] = a.unpack<6>();
    // Called with the name alone, so `view_methods` and `settings` take their declared defaults.
    // This step also runs `check_child` on the children, so a forbidden field raises before any
    // child's `_generate` is called.
    py::object element = call_method(self, "_generate_entity_type"_py, {name}, Keywords::none, {});
    py::object attrs = attrs_of(self);
    py::object own_name = rt::getitem(attrs, "_name"_py);
    // The same choice as for `name` in the static element. It goes to every child next to the
    // entity context, so an array with an own name passes that on, not the attribute name.
    py::object storage = truthy(own_name) ? own_name : py::reinterpret_borrow<py::object>(name);
    py::object label = rt::getitem(element, "ui_name"_py);
    py::list errors, items;
    for (auto& [key, child] : children(self)) {
        // The child gets its bare key, not a path prefixed with the array's name. Only the
        // `parametrization` entry of its result is used below.
        py::object result = call_method(child, "_generate"_py, {key, params}, Keywords::context_and_array,
                                        {entity_id, entity_name, workspace_id, storage});
        py::object evaluated = rt::getitem(result, "parametrization"_py);
        items.append(evaluated);
        // An element without this key counts as having no errors. Of each child error only the
        // message survives: a failure in `depth` inside the array labelled Layers is reported with
        // the label Layers and the path of the array, not those of `depth`.
        py::object child_errors = evaluated.attr("get"_py)("callback_exceptions"_py, py::list());
        for (py::handle error : child_errors)
            errors.append(rt::record({{"label"_py, label},
                                      {"parametrization_path"_py, name},
                                      {"message"_py, rt::getitem(error, "message"_py)}}));
    }
    // Each handler returns a pair of value and error. When the min callback fails, `lower` is
    // None, so the error is recorded here while the option and its warning are skipped further
    // down. The max works the same way.
    auto [lower, lower_error] = pair(call_method(self, "_handle_min_constraint"_py, {params}, Keywords::context,
                                                 {entity_id, entity_name, workspace_id}));
    if (truthy(lower_error)) errors.append(lower_error);
    auto [upper, upper_error] = pair(call_method(self, "_handle_max_constraint"_py, {params}, Keywords::context,
                                                 {entity_id, entity_name, workspace_id}));
    if (truthy(upper_error)) errors.append(upper_error);
    // Visibility is resolved by the handler on the module's `Field` class, which is given the raw
    // setting because the array is not its `self`.
    auto [visible, visible_error] = pair(call_method(a.global("Field"_py), "_handle_visible_constraint"_py,
                                                     {rt::getitem(attrs, "_visible"_py), params}, Keywords::context,
                                                     {entity_id, entity_name, workspace_id}));
    if (truthy(visible_error)) errors.append(visible_error);

    py::object rows = rt::getitem(attrs, "_default"_py);
    const Py_ssize_t count = PyObject_Length(rows.ptr());
    // A negative length signals failure with a Python exception already set, so it is rethrown and
    // not used as a count.
    if (count < 0) throw py::error_already_set();
    // Works on a copy, so adding `min` and `max` does not alter the dict that the static element
    // came with. Entries already there, such as `copylast`, carry over.
    py::dict options = py::reinterpret_steal<py::dict>(
        PyDict_Copy(py::object(element.attr("get"_py)("options"_py, py::dict())).ptr()));
    if (!options) throw py::error_already_set();
    py::int_ counted(count);
    if (!lower.is_none()) {
        options["min"_py] = lower;
        // An array without default rows is not warned about, since having no defaults is allowed
        // whatever the minimum. With a minimum of 2, one default row warns, while two rows or none
        // do not. The rows themselves are left as they are.
        if (count > 0 && rt::lt(counted, lower))
            rt::warn(rt::cat("There are not enough default values provided for dynamic array `", label,
                             "`. Default values: ", counted, ", minimum length ", options["min"_py], "."));
    }
    if (!upper.is_none()) {
        options["max"_py] = upper;
        // Equality is accepted: with a maximum of 2, two default rows pass and three warn. As with
        // the minimum, this only warns and drops no rows.
        if (rt::lt(upper, counted))
            rt::warn(rt::cat("There are too many default values provided for dynamic array `", label,
                             "`. Default values: ", counted, ", maximum length ", options["max"_py], "."));
    }
    // Replaces the static placeholders, including the unevaluated `arrayItems`, with the evaluated
    // values. The other entries, `default` among them, stay as the static description set them.
    rt::setitem(element, "arrayItems"_py, items);
    rt::setitem(element, "visible"_py, visible);
    rt::setitem(element, "options"_py, options);
    rt::setitem(element, "callback_exceptions"_py, errors);
    return pass_result(element, entries(errors, rt::getitem(attrs, "_ui_name"_py), name));
}

// Resolves one bound and returns a pair: the bound and None on success, or None and a report on
// failure. `origin` picks the setting to read and also labels the report.
py::object handle_min_max_constraint_(const Args& a) {
    auto [self, params, origin, entity_id, entity_name, workspace_id] = a.unpack<6>();
    py::object constraint;
    // The choice is made outside `capture`, so a wrong `origin` raises ValueError to the caller
    // and is not turned into a callback report.
    if (rt::eq(origin, "min"_py)) constraint = rt::getitem(attrs_of(self), "_min"_py);
    else if (rt::eq(origin, "max"_py)) constraint = rt::getitem(attrs_of(self), "_max"_py);
    else rt::raise(PyExc_ValueError, "'origin' should be 'min' or 'max'");
    // Declared outside the lambda, which fills it by reference, so that the value outlives the
    // captured call.
    py::object bound;
    py::object failed = capture([&] {
        bound = call_method(a.global("Field"_py), "_get_min_max"_py, {constraint, params}, Keywords::context,
                            {entity_id, entity_name, workspace_id});
    });
    if (failed) return py::make_tuple(py::none(), report(a, origin, failed));
    return py::make_tuple(bound, py::none());
}

// Shared body of the two handlers below. It goes through the `_handle_min_max_constraint` method
// of `self` and does not call the C++ function directly, so a subclass that overrides that method
// changes both bounds.
py::object handle_bound(const Args& a, py::handle origin) {
    auto [self, params, entity_id, entity_name, workspace_id] = a.unpack<5>();
    return call_method(self, "_handle_min_max_constraint"_py, {params}, Keywords::origin_and_context,
                       {origin, entity_id, entity_name, workspace_id});
}

// The registered functions take only `Args`, so these two wrappers exist to fix the origin.
py::object handle_min_constraint_(const Args& a) { return handle_bound(a, "min"_py); }
py::object handle_max_constraint_(const Args& a) { return handle_bound(a, "max"_py); }

}  // namespace dynamic_array

}  // namespace

// Declares the class on the module. Each signature string must list its parameters in the order in
// which the bound function unpacks them, and their number must match the `unpack` count.
void declare_dynamic_array(rt::Module& m) {
    using namespace dynamic_array;
    auto c = m.class_("DynamicArray(_AttrGroup)",
                      " Fields can be added under a dynamic array.\n"
                      "\n"
                      "    Currently, it is not possible to add:\n"
                      "\n"
                      "        - :class:`ActionButton`\n"
                      "        - :class:`ChildEntityManager`\n"
                      "        - :class:`DownloadButton`\n"
                      "        - :class:`HiddenField`\n"
                      "        - :class:`Image`\n"
                      "        - :class:`OptimizationButton`\n"
                      "        - :class:`SetParamsButton`\n"
                      "        - :class:`Text`\n"
                      "\n"
                      "    Example usage:\n"
                      "\n"
                      "    .. code-block:: python\n"
                      "\n"
                      "        layers = DynamicArray(\"Layers\")\n"
                      "        layers.depth = NumberField(\"depth\")\n"
                      "        layers.material = OptionField(\"material\", options=my_options)\n"
                      "    ");
    // Read back in `generate_entity_type_` as the `type` of the element.
    c.attr("_type", "DynamicArray"_py);
    // The limits of 200 and 30 characters in this text restate the numbers passed to
    // `check_length` in `init`; change them together.
    c.def("__init__",
          "self, ui_name: str, min: Union[int, Lookup, FunctionLookup, Callable] = None, "
          "max: Union[int, Lookup, FunctionLookup, Callable] = None, copylast: bool = None, "
          "visible: Union[bool, BoolOperator, Lookup, FunctionLookup, Callable] = True, default: List[dict] = None, *, "
          "name: str = None, description: str = None, row_label: str = None",
          init,
          "\n"
          "        :param ui_name: This string is visible in the KORVEL user interface.\n"
          "        :param min: Minimum number of rows in the array.\n"
          "        :param max: Maximum number of rows in the array.\n"
          "        :param copylast: Copy the last row when clicking the + button. Takes precedence over field "
          "defaults.\n"
          "        :param visible: Can be used when the visibility depends on other input fields.\n"
          "        :param default: Default values of complete array. Filled before user interaction.\n"
          "        :param name: The position of the parameter in the database can be specified in this argument. "
          "::version(v14.18.0)\n"
          "        :param description: Show more information to the user through a tooltip on hover (max. 200 "
          "characters).\n"
          "        :param row_label: Label to be shown at each row. The row number is appended to the label (max. 30 "
          "characters).\n"
          "\n"
          "        The default values of the DynamicArray are filled when the editor is entered for the first time\n"
          "        (just like the other fields). The fields underneath the dynamic array can also have default "
          "values.\n"
          "        These are filled when the user adds a new row. If copylast is `True`, the last values are copied,\n"
          "        and the Field defaults are ignored.\n"
          "\n"
          "        .. code-block:: python\n"
          "\n"
          "            array = DynamicArray('Dyn Array', default=[{'a': 1, 'b': 'hello'}, {'a': 2, 'b': 'there'}])\n"
          "            array.a = NumberField('A', default=99)\n"
          "            array.b = TextField('B', default='foo')\n"
          "\n"
          "        When first entering the editor:\n"
          "\n"
          "        +----+-------+\n"
          "        | A  | B     |\n"
          "        +====+=======+\n"
          "        | 1  | hello |\n"
          "        +----+-------+\n"
          "        | 2  | there |\n"
          "        +----+-------+\n"
          "\n"
          "        When adding a new row:\n"
          "\n"
          "        +----+-------+\n"
          "        | A  | B     |\n"
          "        +====+=======+\n"
          "        | 1  | hello |\n"
          "        +----+-------+\n"
          "        | 2  | there |\n"
          "        +----+-------+\n"
          "        | 99 | foo   |\n"
          "        +----+-------+\n"
          "\n"
          "        When using `copylast`:\n"
          "\n"
          "        .. code-block:: python\n"
          "\n"
          "            array = DynamicArray('Dyn Array', copylast=True, default=[{'a': 1, 'b': 'hello'}])\n"
          "            array.a = NumberField('A', default=99)\n"
          "            array.b = TextField('B', default='foo')\n"
          "\n"
          "        +----+-------+\n"
          "        | A  | B     |\n"
          "        +====+=======+\n"
          "        | 1  | hello |\n"
          "        +----+-------+\n"
          "        | 1  | hello |\n"
          "        +----+-------+\n"
          "\n"
          "        Data:\n"
          "\n"
          "        - list of dictionaries: e.g. `[{'a': 1, 'b': '1'}, {'a': 2, 'b': '2'}]`\n"
          "        - empty list if there are no 'rows'\n"
          "        - when fields are empty, the corresponding empty values are used (see documentation of specific "
          "field)\n"
          "        ");
    // Both keyword arguments need their None defaults, because `generate_` calls this method with
    // the name only.
    c.def("_generate_entity_type",
          "self, name: str, *, view_methods: Optional[OrderedDict] = None, settings: Optional[_EntityTypeSettings] = "
          "None -> dict",
          generate_entity_type_);
    c.def("_generate", "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int -> dict",
          generate_);
    c.def("_handle_min_max_constraint",
          "self, params: Munch, *, origin: str, entity_id: int, entity_name: str, workspace_id: int -> "
          "Tuple[Optional[float], Optional[dict]]",
          handle_min_max_constraint_,
          " Min / max constraint handler.\n"
          "\n"
          "        Returns a tuple consisting of the min / max constraint and a possible exception:\n"
          "\n"
          "            (constraint, exception)\n"
          "\n"
          "        with exception None or dict in format:\n"
          "\n"
          "            {\n"
          "                'origin': 'min' | 'max',  # depending on 'origin'\n"
          "                'message': <str> | None,  # <str> if UserError, None otherwise\n"
          "            }\n"
          "        ");
    // `generate_` looks up this method and the next by their Python names, so a rename here must
    // be repeated in its calls.
    c.def("_handle_min_constraint",
          "self, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int -> "
          "Tuple[Optional[float], Optional[dict]]",
          handle_min_constraint_, " Min constraint handler. ");
    c.def("_handle_max_constraint",
          "self, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int -> "
          "Tuple[Optional[float], Optional[dict]]",
          handle_max_constraint_, " Max constraint handler. ");
    c.create();
}

}  // namespace korvel::parametrization
