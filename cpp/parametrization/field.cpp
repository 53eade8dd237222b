// cpp/parametrization/field.cpp — `_Field`, the base of every field and button, and `Field`, the base
// of every input field: its settings, the default params pass, and the class-level evaluation of
// visibility and min/max settings that groups, buttons and options use too.
#include "parametrization.h"

namespace korvel::parametrization {

namespace {

namespace field_base {

// Only stores its arguments. Any checking of them happens earlier, in the initializer of the
// derived input-field class, which calls this one through `super`.
py::object init(const Args& a) {
    auto [self, ui_name, visible, flex, description] = a.unpack<5>();
    // Stored in this order: `vars()` of a field shows it.
    self.attr("_ui_name"_py) = ui_name;
    self.attr("_visible"_py) = visible;
    self.attr("_description"_py) = description;
    self.attr("_flex"_py) = flex;
    return {};
}

// Placeholder for an abstract property. It does nothing here because the property is registered
// with `Decorator::abstract`, so a concrete subclass has to supply its own `_type`.
py::object type_(const Args&) { return {}; }

}  // namespace field_base

namespace field {

// Both checks run before any attribute is written, so an argument they reject leaves no
// half-filled field behind. The limit of 200 is the one promised in the `description` text of the
// Python docstring and has to change together with it.
py::object init(const Args& a) {
    auto [self, ui_name, name, prefix, suffix, default_, flex, visible, description] = a.unpack<9>();
    check_length(description, "The 'description' in field '", ui_name, 200);
    check_callback_signature(a, visible, ui_name);
    // These go by position, so they follow the parameter order of `_Field.__init__`, where
    // `visible` comes before `flex`. This function unpacks the two the other way round.
    rt::super(a).attr("__init__"_py)(ui_name, visible, flex, description);
    self.attr("_name"_py) = name;
    self.attr("_prefix"_py) = prefix;
    self.attr("_suffix"_py) = suffix;
    self.attr("_default"_py) = default_;
    return {};
}

// Unlike the placeholder on the base class, this one raises, so a subclass that falls through to
// it with `super()._type` gets an error instead of an empty result.
py::object type_(const Args&) { rt::raise(PyExc_NotImplementedError); }

// Shared body of the two abstract methods `_generate_entity_type` and `_generate`; their
// signatures and docs are given where they are registered.
py::object abstract(const Args&) { return {}; }

// `target` is one of the two `_get_valid_..._evaluation` methods, fetched from the class by the
// caller. Operand and params go by position and the three context values by keyword, as both
// signatures require. For a `RowLookup`, `params` is a single row of the array and not the whole
// parameter set.
py::object call_evaluation(py::handle target, py::handle operand, py::handle params, const Context& k) {
    return call(target, {operand, params}, Keywords::context, {k.entity_id, k.entity_name, k.workspace_id});
}

// A user's callback receives nothing by position: the params travel as a keyword next to the
// entity and workspace values. The order of the values here has to match the names in
// `Keywords::params_and_context`.
py::object call_callback(py::handle callback, py::handle params, const Context& k) {
    return call(callback, {}, Keywords::params_and_context, {params, k.entity_id, k.entity_name, k.workspace_id});
}

/// A list of `count` copies of `value`.
py::list repeated(py::handle value, Py_ssize_t count) {
    // All slots refer to the same object, which does no harm for the values used here: True, False
    // and None are immutable. The cast cannot wrap, since `count` comes from `length`, which
    // throws instead of returning a negative number. For example, True with a count of 3 gives
    // [True, True, True].
    return rt::list_of(
        std::vector<py::object>(static_cast<std::size_t>(count), py::reinterpret_borrow<py::object>(value)));
}

// `PyObject_Length` signals failure with -1 and a pending Python error. Turning that into a C++
// exception here keeps -1 from being used as a row count. An object without a length, such as None
// or a boolean, ends up as a TypeError.
Py_ssize_t length(py::handle value) {
    const Py_ssize_t n = PyObject_Length(value.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

// ---- visibility ----

py::object handle_visible_constraint_(const Args& a) {
    auto [cls, constraint, params, dynamic_array_name, entity_id, entity_name, workspace_id] = a.unpack<7>();
    py::object visible;
    // The lookup goes through `cls`, so a subclass may override `_get_visibility`. An exception
    // from it is held in `failed` and does not leave this function, which lets the caller finish
    // building the field.
    py::object failed = capture([&] {
        visible = call_method(cls, "_get_visibility"_py, {constraint, params, dynamic_array_name}, Keywords::context,
                              {entity_id, entity_name, workspace_id});
    });
    // On failure the first slot is None, meaning that no visibility could be determined. This
    // differs from the warning paths further down, which settle on True and count as a success
    // here.
    if (failed) return py::make_tuple(py::none(), report(a, "visible"_py, failed));
    return py::make_tuple(visible, py::none());
}

// Picks the shape of the answer. Inside a dynamic array the result is a list with one boolean per
// row; outside, the evaluated value is returned directly. An array that is None gives an empty
// list without evaluating the constraint at all.
py::object get_visibility_(const Args& a) {
    auto [cls, visible, params, dynamic_array_name, entity_id, entity_name, workspace_id] = a.unpack<7>();
    const Context k{entity_id, entity_name, workspace_id};
    py::object evaluate = cls.attr("_get_valid_visible_evaluation"_py);
    if (!dynamic_array_name.is_none()) {
        py::object rows = get_key_recursive(a, params, dynamic_array_name);
        if (rows.is_none()) return py::list();
        // A `RowLookup` is resolved against the row it belongs to, so it is evaluated once per
        // row: three rows mean three evaluations and a list of three results.
        if (rt::isinstance(visible, a.global("RowLookup"_py))) {
            py::list out;
            for (py::handle row : rows) {
                // The loop runs in native code, where Python does not get to handle pending
                // signals by itself, so it is given the chance at every row.
                rt::check_signals();
                out.append(call_evaluation(evaluate, visible, row, k));
            }
            return out;
        }
        // Any other operand is evaluated a single time against the full parameter set. The outcome
        // is either one boolean for the whole array or a list meant to line up with the rows.
        py::object value = call_evaluation(evaluate, visible, params, k);
        const Py_ssize_t count = length(rows);
        // This test has to come before the length comparison, because a boolean has no length and
        // would raise there. With 3 rows, a result of False becomes [False, False, False].
        if (PyBool_Check(value.ptr())) return repeated(value, count);
        if (length(value) == count) return value;
        // The two branches differ only in how the warning names the constraint: a callback by its
        // `__name__`, any other operand by its own text.
        if (PyCallable_Check(visible.ptr())) {
            rt::warn(
                rt::cat("Callback function '", visible.attr("__name__"_py),
                        "' used to set the visibility of a field within a dynamic array does not evaluate to "
                        "the correct amount of rows. Constraint is ignored and will be set to True for each row."));
        } else {
            rt::warn(rt::cat("Operand ", visible,
                             " that is used to set the visibility of a field within a dynamic array does not "
                             "evaluate to the correct amount of rows. Constraint is ignored and will be set to True "
                             "for each row."));
        }
        // A list of the wrong size cannot be matched to rows, so it is dropped as a whole. With 4
        // rows and a result of [False, False, True], the answer is [True, True, True, True].
        return repeated(Py_True, count);
    }
    // Reached only without an array name. Both operand kinds depend on array rows, so they have
    // nothing to refer to here and the field stays visible. Testing for a plain boolean first
    // spares the common case the class lookups.
    if (!PyBool_Check(visible.ptr()) && (rt::isinstance(visible, a.global("DynamicArrayConstraint"_py)) ||
                                         rt::isinstance(visible, a.global("RowLookup"_py)))) {
        rt::warn(rt::cat("Operand ", visible,
                         " is used on a field which is not part of a dynamic array. Constraint is ignored and "
                         "visibility will be set to True."));
        return py::bool_(true);
    }
    return call_evaluation(evaluate, visible, params, k);
}

// Turns one constraint into a boolean or a list of booleans. Problems in the constraint's own
// logic lead to a warning and True, so a mistake shows the field instead of hiding it. Registered
// as a static method, so the operand is the first argument.
py::object get_valid_visible_evaluation_(const Args& a) {
    auto [operand, params, entity_id, entity_name, workspace_id] = a.unpack<5>();
    // Plain booleans leave before the dispatch below: they are not callable and have no
    // `_evaluate`.
    if (PyBool_Check(operand.ptr())) return py::reinterpret_borrow<py::object>(operand);
    py::object value;
    try {
        // Callables are tried first; whatever is not callable is expected to offer
        // `_evaluate(params)`.
        if (PyCallable_Check(operand.ptr())) {
            value = call_callback(operand, params, {entity_id, entity_name, workspace_id});
        } else {
            value = operand.attr("_evaluate"_py)(params);
        }
    } catch (py::error_already_set& e) {
        // This also covers a TypeError raised inside the user's callback. A callback returning
        // `params.x > 3` while `x` is None fails this way, and the field stays visible.
        if (e.matches(PyExc_TypeError)) {
            rt::warn(rt::cat("Operand '", operand,
                             "' that is used to set visibility of an input field does not evaluate to a boolean, "
                             "please check your logic. Visibility will be set to True."));
            return py::bool_(true);
        }
        if (e.matches(a.global("_ParamNotFoundError"_py))) {
            rt::warn(rt::cat("Operand 'Lookup(", e.value().attr("_key"_py),
                             ")' that is used to set visibility of an input field points to a target which cannot be "
                             "found in the parametrization, please check your logic. Visibility will be set to True."));
            return py::bool_(true);
        }
        // Other exceptions, such as a ZeroDivisionError in a callback, are passed on.
        // `_handle_visible_constraint` then turns them into the error half of its tuple.
        throw;
    }
    // One item that is not a real boolean discards the whole list. [False, 1, False] becomes
    // [True, True, True], since 1 is an int and fails `PyBool_Check`. The replacement keeps the
    // length, so the row comparison in `_get_visibility` gives the same answer as before. An empty
    // list passes unchanged.
    if (PyList_Check(value.ptr())) {
        for (py::handle item : value) {
            if (PyBool_Check(item.ptr())) continue;
            rt::warn(rt::cat("Operand '", operand,
                             "' that is used to set visibility of an input field does not evaluate to a list of "
                             "booleans, please check your logic. Visibility will be set to True."));
            return repeated(Py_True, length(value));
        }
        return value;
    }
    // Truthiness is not used: results such as 0, 1, None or an empty string are not accepted as
    // booleans and lead to the warning and True.
    if (!PyBool_Check(value.ptr())) {
        rt::warn(rt::cat("Operand '", operand,
                         "' that is used to set visibility of an input field does not evaluate to a boolean, please "
                         "check your logic. Visibility will be set to True."));
        return py::bool_(true);
    }
    return value;
}

// ---- min / max ----

bool is_lookup(const Args& a, py::handle value) {
    // `RowLookup` is not named here; `_get_min_max` tests for it separately because it needs a row
    // and not the full params.
    return rt::isinstance(value, a.global("Lookup"_py)) || rt::isinstance(value, a.global("FunctionLookup"_py));
}

// Follows the same split as `_get_visibility`, with one difference in shape: a single bound inside
// an array is returned as it is and not repeated for every row.
py::object get_min_max_(const Args& a) {
    auto [cls, constraint, params, dynamic_array_name, entity_id, entity_name, workspace_id] = a.unpack<7>();
    // No constraint means no bound. Inside an array too this is a single None, not a list of them.
    if (constraint.is_none()) return py::none();
    const Context k{entity_id, entity_name, workspace_id};
    py::object evaluate = cls.attr("_get_valid_min_max_evaluation"_py);
    if (!dynamic_array_name.is_none()) {
        py::object rows = get_key_recursive(a, params, dynamic_array_name);
        if (is_lookup(a, constraint) || PyCallable_Check(constraint.ptr())) {
            py::object bound = call_evaluation(evaluate, constraint, params, k);
            // A number or None holds for the whole array, so the row count matters only when the
            // evaluation produced a list.
            if (!PyList_Check(bound.ptr())) return bound;
            const Py_ssize_t count = length(rows);
            if (length(bound) == count) return bound;
            // Chooses the wording of the warning only. Both kinds of constraint end in the same
            // list of None. With 3 rows and a result of [1, 5], that is [None, None, None].
            if (is_lookup(a, constraint)) {
                rt::warn(rt::cat("Constraint '", constraint,
                                 "' used to set the min or max of a field within a dynamic array does not evaluate "
                                 "to the correct amount of rows."));
            } else {
                rt::warn(rt::cat("Callback function '", constraint.attr("__name__"_py),
                                 "' used to set the min or max of a field within a dynamic array does not evaluate "
                                 "to the correct amount of rows. Constraint is ignored and will be set to None for "
                                 "each row."));
            }
            // A list of the wrong length cannot be matched to the rows: no bound for any of them.
            return repeated(Py_None, count);
        }
        // Each row is passed as the params of its own evaluation, which gives one bound per row in
        // row order.
        if (rt::isinstance(constraint, a.global("RowLookup"_py))) {
            py::list out;
            for (py::handle row : rows) {
                rt::check_signals();
                out.append(call_evaluation(evaluate, constraint, row, k));
            }
            return out;
        }
        // A constant bound is shared by all rows and handed back without a number check; that
        // check belongs to the evaluation method, which constants do not reach from here.
        return py::reinterpret_borrow<py::object>(constraint);
    }
    // Without an array there is no row to look in, so the bound is dropped. The neutral value is
    // None here, where the visibility counterpart uses True.
    if (rt::isinstance(constraint, a.global("RowLookup"_py))) {
        rt::warn(rt::cat("Operand ", constraint,
                         " is used on a field which is not part of a dynamic array. Constraint is ignored and will be "
                         "set to None."));
        return py::none();
    }
    if (is_lookup(a, constraint) || PyCallable_Check(constraint.ptr()))
        return call_evaluation(evaluate, constraint, params, k);
    // What remains is a constant, returned as given.
    return py::reinterpret_borrow<py::object>(constraint);
}

// Used for both ways a constraint can fail to give a number: a TypeError during evaluation and a
// result of the wrong type.
void warn_not_a_number(py::handle operand) {
    rt::warn(rt::cat("Operand '", operand,
                     "' that is used to set the min / max of an input field does not evaluate to a number, please "
                     "check your logic. Boundary will be set to None."));
}

// Counterpart of the visibility evaluation, with None as the fallback, so a faulty constraint
// removes the bound and does not block input. There is no early return for constants, because
// `_get_min_max` keeps them away; the operand must be callable or offer `_evaluate`.
py::object get_valid_min_max_evaluation_(const Args& a) {
    auto [operand, params, entity_id, entity_name, workspace_id] = a.unpack<5>();
    py::object bound;
    try {
        if (PyCallable_Check(operand.ptr())) {
            bound = call_callback(operand, params, {entity_id, entity_name, workspace_id});
        } else {
            bound = operand.attr("_evaluate"_py)(params);
        }
    } catch (py::error_already_set& e) {
        // Arithmetic on an empty input is a typical cause: a callback returning `params.x + 1`
        // while `x` is None ends here and yields no bound.
        if (e.matches(PyExc_TypeError)) {
            warn_not_a_number(operand);
            return py::none();
        }
        if (e.matches(a.global("_ParamNotFoundError"_py))) {
            rt::warn(rt::cat("Operand '", e.value().attr("_key"_py),
                             "' that is used to set the min / max of an input field points to a target which cannot "
                             "be found in the parametrization, please check your logic. Boundary will be set to "
                             "None."));
            return py::none();
        }
        // Passed on to the caller. `_get_min_max` does not catch it either, so whoever asks for
        // the bound has to handle it.
        throw;
    }
    // The list is taken whole or not at all: [1, "a", 3] becomes [None, None, None]. Keeping the
    // length lets `_get_min_max` still match the list against the rows.
    if (PyList_Check(bound.ptr())) {
        for (py::handle item : bound) {
            if (plain_number(item)) continue;
            rt::warn(rt::cat("Operand '", operand,
                             "' that is used to set the min / max of an input field does not evaluate to a list of "
                             "numbers, please check your logic. Boundary will be set to None."));
            return repeated(Py_None, length(bound));
        }
        return bound;
    }
    // None is a valid answer meaning that there is no bound at present, so it passes without a
    // warning, unlike None as a visibility.
    if (!bound.is_none() && !plain_number(bound)) {
        warn_not_a_number(operand);
        return py::none();
    }
    return bound;
}

// ---- the default params pass ----

py::object default_generate_(const Args& a) {
    // The subclass describes the field through `_generate_entity_type`; this pass then adds the
    // visibility and any error to that description. The array name is unpacked last here, whereas
    // `_handle_visible_constraint` takes it third after `cls`.
    auto [self, name, params, entity_id, entity_name, workspace_id, dynamic_array_name] = a.unpack<7>();
    // Just the name is passed, so `view_methods` and `settings` keep their default of None.
    py::object element = call_method(self, "_generate_entity_type"_py, {name}, Keywords::none, {});
    py::list errors;
    py::object outcome =
        call_method(self, "_handle_visible_constraint"_py, {setting(self, "_visible"_py), params, dynamic_array_name},
                    Keywords::context, {entity_id, entity_name, workspace_id});
    auto [visible, error] = pair(outcome);
    // The error half is None after a successful evaluation, which leaves the list empty.
    if (truthy(error)) errors.append(error);
    // Written after the subclass has built the element, so these two keys replace values it may
    // have set itself. `visible` is None when the evaluation failed.
    rt::setitem(element, "visible"_py, visible);
    rt::setitem(element, "callback_exceptions"_py, errors);
    // Outside an array the errors are also turned into entries carrying the label and name of the
    // field. Inside an array that list stays empty, and an error is found only under
    // `callback_exceptions` of the element.
    py::list reported = dynamic_array_name.is_none() ? entries(errors, setting(self, "_ui_name"_py), name) : py::list();
    return pass_result(element, reported);
}

}  // namespace field

}  // namespace

// Ready-made body for a `_generate` method that needs nothing beyond the default pass. It goes
// through the Python attribute, so a subclass override of `_default_generate` is respected. It
// sits outside the unnamed namespace so that other source files can link to it.
py::object generate_by_default(const Args& a) {
    auto [self, name, params, entity_id, entity_name, workspace_id, dynamic_array_name] = a.unpack<7>();
    return call_method(self, "_default_generate"_py, {name, params}, Keywords::context_and_array,
                       {entity_id, entity_name, workspace_id, dynamic_array_name});
}

void declare_field_base(rt::Module& m) {
    using namespace field_base;
    auto c = m.class_("_Field(ABC)", " Abstract base-class of a field/button ");
    c.def("__init__", "self, ui_name: str, visible: VisibleType, flex: Optional[int], description: Optional[str]",
          init);
    c.property(
        "_type", type_, nullptr,
        {.doc = "Type definition necessary for frontend", .decorators = rt::Decorator::abstract, .returns = "str"});
    c.create();
}

// Python needs the base class object when it builds a subclass, so `_Field` has to exist before
// this class is created.
void declare_field(rt::Module& m) {
    using namespace field;
    using rt::Decorator;
    auto c = m.class_("Field(_Field)");
    // The parameter order in a signature string must match the `unpack` call in its function. Here
    // `self` and the eight keyword-only parameters fill the nine slots; the bare `*` takes none.
    // Adding a parameter means changing both places.
    c.def("__init__",
          "self, *, ui_name: str, name: str = None, prefix: str = None, suffix: str = None, default: Any = None, "
          "flex: int = None, visible: VisibleType = True, description: str = None",
          init,
          "\n"
          "        :param ui_name: This string is visible in the KORVEL user interface.\n"
          "        :param name: The position of the parameter in the database can be specified in this argument.\n"
          "        :param prefix: A prefix will be put in front of the ui_name to provide info such as a dollar sign. "
          "Note that\n"
          "            this function does not yet work for input fields.\n"
          "        :param suffix: A suffix will be put behind the ui_name to provide additional information such as "
          "units.\n"
          "        :param default: The value or string that is specified here is filled in as a default input.\n"
          "        :param flex: The width of the field can be altered via this argument. value between 0 and 100 "
          "(default=33).\n"
          "        :param visible: Can be used when the visibility depends on other input fields.\n"
          "        :param description: Show more information to the user through a tooltip on hover (max. 200 "
          "characters).\n"
          "        ");
    c.property("_type", type_, nullptr, {.decorators = Decorator::abstract, .returns = "str"});
    // As a class method it receives `cls` as the first of its seven slots. The context values
    // follow the `*`, which is why the callers pass them by keyword.
    c.def("_handle_visible_constraint",
          "cls, constraint: VisibleType, params: Munch, dynamic_array_name: str = None, *, entity_id: int, "
          "entity_name: str, workspace_id: int -> Tuple[Optional[Union[bool, List[bool]]], Optional[dict]]",
          handle_visible_constraint_,
          {.doc = "\n"
                  "        Visibility constraint handler.\n"
                  "\n"
                  "        Exceptions are caught by a try-except, logged, and returned as a tuple:\n"
                  "\n"
                  "            (visible, exception)\n"
                  "\n"
                  "        where exception is None, or a dict with the keys 'origin' ('visible') and 'message' (the "
                  "text of a\n"
                  "        UserError, None for any other exception).\n"
                  "        ",
           .decorators = Decorator::class_method});
    c.def("_get_visibility",
          "cls, visible: VisibleType, params: Munch, dynamic_array_name: Optional[str], *, entity_id: int, "
          "entity_name: str, workspace_id: int -> Union[bool, List[bool]]",
          get_visibility_,
          {.doc = "\n"
                  "        Determines the visibility of a field, which may or may not be used within a dynamic array.\n"
                  "\n"
                  "        Whether the result is one boolean or a list of booleans is decided here; the evaluation "
                  "itself\n"
                  "        happens in Field._get_valid_visible_evaluation.\n"
                  "\n"
                  "        :param visible: Visibility constraint.\n"
                  "        :param params: The parameter set that needs to be validated.\n"
                  "        :param dynamic_array_name: should be given when parameter is part of a dynamic array.\n"
                  "\n"
                  "        :return: bool if dynamic_array_name = None\n"
                  "                 List[bool] if dynamic_array_name != None\n"
                  "        ",
           .decorators = Decorator::class_method});
    // Static, so there is no `cls` slot and the function unpacks five values. It can still be
    // fetched through `cls`, which is how `_get_visibility` reaches it.
    c.def("_get_valid_visible_evaluation",
          "operand: VisibleType, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int "
          "-> Union[bool, List[bool]]",
          get_valid_visible_evaluation_,
          {.doc = "\n"
                  "        Given a visibility constraint and the corresponding parameter set, a valid visibility is "
                  "obtained.\n"
                  "\n"
                  "        Exceptions that may occur (e.g. a TypeError or _ParamNotFoundError when a constraint is "
                  "used\n"
                  "        incorrectly) are caught here.\n"
                  "\n"
                  "        :param operand: Visibility constraint.\n"
                  "        :param params: The parameter set that needs to be validated.\n"
                  "        ",
           .decorators = Decorator::static_method});
    c.def("_get_min_max",
          "cls, constraint: Optional[MinMaxType], params: Munch, dynamic_array_name: str = None, *, entity_id: int, "
          "entity_name: str, workspace_id: int -> Optional[Union[float, list]]",
          get_min_max_,
          {.doc = "\n"
                  "        Determine min or max value(s) of a constraint, which may or may not be used within a "
                  "dynamic array.\n"
                  "\n"
                  "        Whether the result is a number or a list of numbers is decided here; the evaluation itself\n"
                  "        happens in Field._get_valid_min_max_evaluation.\n"
                  "\n"
                  "        :param constraint: Min / max constraint.\n"
                  "        :param params: The parameter set that needs to be validated.\n"
                  "        :param dynamic_array_name: should be given when parameter is part of a dynamic array.\n"
                  "\n"
                  "        :return: int / float if dynamic_array_name = None\n"
                  "                 list of int / float if dynamic_array_name != None\n"
                  "        ",
           .decorators = Decorator::class_method});
    // Static like its visibility counterpart, with the same five slots, so `call_evaluation` can
    // serve both.
    c.def("_get_valid_min_max_evaluation",
          "operand: Union[Lookup, FunctionLookup, RowLookup, Callable], params: Munch, *, entity_id: int, "
          "entity_name: str, workspace_id: int -> Optional[float]",
          get_valid_min_max_evaluation_,
          {.doc = "\n"
                  "        Given a min / max constraint and the corresponding parameter set, a valid boundary value "
                  "is obtained.\n"
                  "\n"
                  "        Exceptions that may occur (e.g. a _ParamNotFoundError when a constraint is used "
                  "incorrectly) are\n"
                  "        caught here.\n"
                  "\n"
                  "        :param operand: Min / max constraint.\n"
                  "        :param params: The parameter set that needs to be validated.\n"
                  "        ",
           .decorators = Decorator::static_method});
    // The keyword-only parameters need their defaults, since the default pass calls this method
    // with the name alone.
    c.def("_generate_entity_type",
          "self, name: str, *, view_methods: Optional[OrderedDict] = None, "
          "settings: Optional[_EntityTypeSettings] = None -> dict",
          abstract,
          {.doc = "\n"
                  "        Returns the field specification necessary to setup the entity_type.\n"
                  "\n"
                  "        :param name: Attribute name to which the field is allocated.\n"
                  "        ",
           .decorators = Decorator::abstract});
    c.def("_generate",
          "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
          "dynamic_array_name: str = None -> Dict[str, Union[dict, list]]",
          abstract, {.doc = " Generate the field ", .decorators = Decorator::abstract});
    // Not abstract, unlike the two methods above: subclasses inherit a working body and may call
    // it from their own `_generate`.
    c.def("_default_generate",
          "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
          "dynamic_array_name: str = None -> dict",
          default_generate_, " Default generation of a field ");
    c.create();
}

}  // namespace korvel::parametrization
