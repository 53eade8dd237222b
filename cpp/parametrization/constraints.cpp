// cpp/parametrization/constraints.cpp — the constraint vocabulary of the form: the lookups
// `Lookup`, `FunctionLookup` and `RowLookup`, the boolean operators under `BoolOperator`, the check
// `_check_string_in_params` and the per-row `DynamicArrayConstraint`. Every object is evaluated
// with `_evaluate(params)`; nothing is caught here, the form's evaluation decides what errors mean.
#include "parametrization.h"

#include <vector>

namespace korvel::parametrization {

namespace {

/// `_check_string_in_params(params, *operands)` over `count` operands.
void check_string_in_params(const Args& a, py::handle params, const py::handle* operands, std::size_t count) {
    // Looks for strings that were probably meant as lookups. The outcome is at most a warning: the
    // operand itself is not changed, and the callers go on using it as a literal string.
    for (std::size_t i = 0; i < count; ++i) {
        py::handle operand = operands[i];
        if (!PyUnicode_Check(operand.ptr())) continue;
        // The value found is thrown away; what counts is whether the lookup raises. Only the error
        // for an unknown parameter is expected here, and others go on to the caller.
        try {
            get_key_recursive(a, params, operand);
        } catch (py::error_already_set& e) {
            if (e.matches(a.global("_ParamNotFoundError"_py))) return;
            throw;
        }
        // For the operand 'field_1' with a parameter of that name, the text suggests
        // Lookup('field_1').
        rt::warn(rt::cat("Operand '", operand, "' is found in the params. Did you mean to use Lookup('", operand,
                         "') instead?"));
    }
}

/// Whether `value` is a Lookup or a BoolOperator: an operand that is evaluated.
bool evaluated(const Args& a, py::handle value) {
    // RowLookup and FunctionLookup are declared without a base class, so neither counts here. Code
    // that accepts a FunctionLookup has to test for it separately.
    return rt::isinstance(value, a.global("Lookup"_py)) || rt::isinstance(value, a.global("BoolOperator"_py));
}

namespace lookup {

// Also the constructor of RowLookup. The type is checked when the form is defined, so a wrong
// target fails there and not at the first evaluation; whether the name exists is only found out by
// `_evaluate`.
py::object init(const Args& a) {
    auto [self, target] = a.unpack<2>();
    if (!PyUnicode_Check(target.ptr())) rt::raise(PyExc_NotImplementedError, "Can only lookup string");
    self.attr("_target"_py) = target;
    return {};
}

py::object repr(const Args& a) { return rt::cat("Lookup('", a.self().attr("_target"_py), "')"); }

py::object evaluate_(const Args& a) {
    auto [self, params] = a.unpack<2>();
    // RowLookup shares this body, and for it `params` is the content of one row. An unknown name
    // is not caught and surfaces as the error of get_key_recursive.
    return get_key_recursive(a, params, a.attr("_target"_py));
}

}  // namespace lookup

namespace row_lookup {

py::object repr(const Args& a) { return rt::cat("RowLookup('", a.self().attr("_target"_py), "')"); }

}  // namespace row_lookup

namespace function_lookup {

// Checks the number of arguments against the function's signature when the constraint is made, so
// that a mismatch is reported at the definition and not in the middle of an evaluation.
py::object init(const Args& a) {
    auto [self, func, func_args, kwargs] = a.unpack<4>();
    (void)kwargs;  // accepted and not used
    // `args` lists the named positional parameters only: a `*args` or a keyword-only parameter of
    // the function does not add to the count.
    py::object spec = a.global("getfullargspec"_py)(func);
    const Py_ssize_t nargs = py::len(spec.attr("args"_py));
    py::object defaults = spec.attr("defaults"_py);
    // `defaults` is None when the function has no default values, and None has no length, hence
    // the test first.
    const Py_ssize_t ndefaults = truthy(defaults) ? static_cast<Py_ssize_t>(py::len(defaults)) : 0;
    self.attr("_nargs"_py) = py::int_(nargs);
    self.attr("_ndefaults"_py) = py::int_(ndefaults);
    const Py_ssize_t given = py::len(func_args);
    // For `multiply(a, b=10)` there are 2 parameters and 1 default, so at least 1 argument is
    // needed: one or two are accepted, none or three raise.
    const Py_ssize_t least = nargs - ndefaults;
    if (given < least || given > nargs)
        rt::raise(PyExc_TypeError,
                  rt::cat("Lookup function ", func.attr("__name__"_py), " requires from ", py::int_(least), " to ",
                          py::int_(nargs), " arguments (", py::int_(given), " given)"));
    self.attr("_func"_py) = func;
    self.attr("_func_args"_py) = func_args;
    return {};
}

py::object repr(const Args& a) {
    return rt::cat("FunctionLookup(", a.self().attr("_func"_py).attr("__name__"_py), ", ...)");
}

// Resolves the stored arguments one by one and then calls the function with them by position.
// Errors from an argument or from the function itself go on to the caller.
py::object evaluate_(const Args& a) {
    auto [self, params] = a.unpack<2>();
    py::tuple func_args = a.attr("_func_args"_py);
    // The values first: an evaluation runs Python code, which must meet no tuple with empty slots.
    std::vector<py::object> values;
    py::object function_lookup = a.global("FunctionLookup"_py);
    for (std::size_t i = 0; i < func_args.size(); ++i) {
        py::handle arg = func_args[i];
        py::object value;
        // Strings come first and are passed on literally; the check only warns when the text is
        // also the name of a parameter.
        if (PyUnicode_Check(arg.ptr())) {
            check_string_in_params(a, params, &arg, 1);
            value = py::reinterpret_borrow<py::object>(arg);
        } else if (evaluated(a, arg) || rt::isinstance(arg, function_lookup)) {
            // A nested FunctionLookup gets the same parameters and resolves its own arguments in
            // turn, so lookups can be nested to any depth.
            value = arg.attr("_evaluate"_py)(params);
        } else {
            value = py::reinterpret_borrow<py::object>(arg);
        }
        values.push_back(std::move(value));
    }
    // The tuple is built in one step once all values are known; the vector is emptied by the move
    // and must not be read afterwards.
    py::tuple arguments = rt::tuple_of(std::move(values));
    // Arguments that were left out fall back on the function's own defaults. With field_1 at 3,
    // FunctionLookup(multiply, Lookup('field_1')) calls multiply(3) and gives 30.
    PyObject* result = PyObject_Call(a.attr("_func"_py).ptr(), arguments.ptr(), nullptr);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace function_lookup

namespace bool_operator {

// Body of the abstract method; the operators below each supply their own.
py::object evaluate_(const Args&) { return {}; }

/// TypeError naming the operand when it cannot give a boolean.
void check_operand(const Args& a, py::handle operand) {
    // Called from the constructors, so an unusable operand is rejected when the form is defined.
    // The numbers 0 and 1 are refused as well, since they are not bool objects, and so is a
    // FunctionLookup.
    if (evaluated(a, operand) || PyBool_Check(operand.ptr())) return;
    rt::raise(PyExc_TypeError, rt::cat("Operand '", operand,
                                       "' cannot evaluate to a boolean. Please use types Lookup, BoolOperator, or "
                                       "boolean."));
}

/// The boolean of one operand: evaluated for a Lookup or operator (TypeError carrying the operand
/// when that gives no bool), the operand itself otherwise.
bool truth(const Args& a, py::handle operand, py::handle params) {
    // An operand that is not evaluated was accepted by check_operand as a bool, and there are only
    // two bool objects, so comparing the pointer is enough.
    if (!evaluated(a, operand)) return operand.ptr() == Py_True;
    py::object value = operand.attr("_evaluate"_py)(params);
    // The constructor cannot know what a lookup will give, so the type is checked again here. A
    // lookup that yields 1 or None raises and is not taken as true or false.
    if (!PyBool_Check(value.ptr())) rt::raise(py::handle(PyExc_TypeError)(operand));
    return value.ptr() == Py_True;
}

}  // namespace bool_operator

namespace and_or {

// Shared by `And` and `Or`. All operands are checked before the tuple is stored. An empty list is
// accepted and leaves the result at the start value of the evaluation: True for `And`, False for
// `Or`.
py::object init(const Args& a) {
    auto [self, operands] = a.unpack<2>();
    for (py::handle operand : operands) bool_operator::check_operand(a, operand);
    self.attr("_operands"_py) = operands;
    return {};
}

// No short cut: every operand is evaluated and checked, as the form relies on its errors.
py::object evaluate_and(const Args& a) {
    auto [self, params] = a.unpack<2>();
    bool result = true;
    // The call to `truth` must stay on the left of `&&`. With `result` first, C++ would skip the
    // remaining operands after the first False, and a lookup of a missing name behind it would go
    // unnoticed.
    for (py::handle operand : a.attr("_operands"_py)) result = bool_operator::truth(a, operand, params) && result;
    return py::bool_(result);
}

py::object evaluate_or(const Args& a) {
    auto [self, params] = a.unpack<2>();
    bool result = false;
    // The same order for `||`: Or(True, Lookup('missing')) has to raise for the missing name and
    // not answer True.
    for (py::handle operand : a.attr("_operands"_py)) result = bool_operator::truth(a, operand, params) || result;
    return py::bool_(result);
}

}  // namespace and_or

namespace not_ {

// Takes exactly one operand, held to the same rule as those of `And` and `Or`: a Lookup, a
// BoolOperator or a bool.
py::object init(const Args& a) {
    auto [self, operand] = a.unpack<2>();
    bool_operator::check_operand(a, operand);
    self.attr("_operand"_py) = operand;
    return {};
}

py::object evaluate_(const Args& a) {
    auto [self, params] = a.unpack<2>();
    // `truth` returns a real C++ bool or raises, so an operand that gives None is an error and
    // does not become True through the negation.
    return py::bool_(!bool_operator::truth(a, a.attr("_operand"_py), params));
}

}  // namespace not_

namespace is_equal {

// No check of the operands, unlike the other operators: any value can be compared, None and
// strings included.
py::object init(const Args& a) {
    auto [self, operand1, operand2] = a.unpack<3>();
    self.attr("_operand1"_py) = operand1;
    self.attr("_operand2"_py) = operand2;
    return {};
}

// Gives the value to compare: the result of evaluating a Lookup or BoolOperator, or the operand
// itself for a constant.
py::object value(const Args& a, py::handle operand, py::handle params) {
    if (evaluated(a, operand)) return operand.attr("_evaluate"_py)(params);
    return py::reinterpret_borrow<py::object>(operand);
}

// Compares in three steps: values of different type are unequal, two floats are compared with a
// tolerance, and the rest is left to Python's `==`.
py::object evaluate_(const Args& a) {
    auto [self, params] = a.unpack<2>();
    py::object operand1 = self.attr("_operand1"_py);
    py::object operand2 = self.attr("_operand2"_py);
    // These are borrowed handles; the two objects above keep the operands alive while Python code
    // runs.
    const py::handle operands[] = {operand1, operand2};
    check_string_in_params(a, params, operands, 2);
    // Both sides are evaluated before their types are compared, so an error in the second operand
    // shows even when the first alone would settle the answer.
    py::object value1 = value(a, operand1, params);
    py::object value2 = value(a, operand2, params);
    // The types must be identical, with no conversion between numbers: 5 and 5.0 are unequal here
    // although Python's `==` calls them equal, and so are True and 1.
    if (Py_TYPE(value1.ptr()) != Py_TYPE(value2.ptr())) return py::bool_(false);
    // numpy's default tolerance applies, so 0.1 + 0.2 equals 0.3 here. It grows with the second
    // value: for 100.0 it is about 0.001, so 100.0005 against 100.0 still counts as equal. NaN
    // equals nothing, itself included.
    if (PyFloat_Check(value1.ptr()) && PyFloat_Check(value2.ptr()))
        return py::bool_(truthy(a.global("np"_py).attr("allclose"_py)(value1, value2)));
    // The result of the comparison is handed back as it comes, not turned into a bool as in the
    // two returns above.
    return rt::compare(value1, value2, Py_EQ);
}

}  // namespace is_equal

namespace is_not_equal {

py::object evaluate_(const Args& a) {
    auto [self, params] = a.unpack<2>();
    (void)self;
    // Negates the whole inherited evaluation, type rule included: 5 against 5.0 is therefore not
    // equal and gives True. The warning about strings that name a parameter also comes from the
    // inherited method.
    return py::bool_(!truthy(rt::super(a).attr("_evaluate"_py)(params)));
}

}  // namespace is_not_equal

/// `IsTrue`, `IsFalse`, `IsNotNone`: the inherited constructor with the second operand fixed.
template <PyObject* (*Fixed)()>
py::object fixed_init(const Args& a) {
    auto [self, operand] = a.unpack<2>();
    (void)self;
    // The operand given by the app becomes the first one and the fixed object the second. For
    // IsNotNone the call passes through IsNotEqual, which has no constructor of its own, to that
    // of IsEqual.
    rt::super(a).attr("__init__"_py)(operand, py::handle(Fixed()));
    return {};
}

// Functions and not objects serve as template arguments, so each singleton is fetched when the
// constructor runs. They return borrowed references, which the handle in fixed_init leaves
// uncounted.
PyObject* true_() { return Py_True; }
PyObject* false_() { return Py_False; }
PyObject* none() { return Py_None; }

py::object check_string_in_params_(const Args& a) {
    auto [params, operands] = a.unpack<2>();
    // The helper wants a contiguous array with a count, so the handles are copied out; they borrow
    // from the operands tuple, which outlives this call.
    std::vector<py::handle> items(operands.begin(), operands.end());
    check_string_in_params(a, params, items.data(), items.size());
    return {};
}

namespace dynamic_array_constraint {

// Stores the name of the array and the operand that is to be evaluated once per row; neither is
// resolved yet.
py::object init(const Args& a) {
    auto [self, dynamic_array_name, operand] = a.unpack<3>();
    // A plain bool is refused here, unlike in `And` or `Not`, while a FunctionLookup is accepted
    // and needs its own test because `evaluated` does not cover it.
    if (!evaluated(a, operand) && !rt::isinstance(operand, a.global("FunctionLookup"_py)))
        rt::raise(PyExc_NotImplementedError, "Can only invert Lookup, BoolOperator, FunctionLookup");
    self.attr("_dynamic_array_name"_py) = dynamic_array_name;
    self.attr("_operand"_py) = operand;
    return {};
}

py::object repr(const Args& a) {
    return rt::cat("DynamicArrayConstraint('", a.self().attr("_dynamic_array_name"_py), "', ...)");
}

// Evaluates the operand once for each row and returns the results in row order. With rows whose
// param_x is True and False, the operand IsTrue(Lookup('$row.param_x')) gives [True, False]; an
// empty array gives an empty list.
py::object evaluate_(const Args& a) {
    auto [self, params] = a.unpack<2>();
    py::object rows = get_key_recursive(a, params, a.attr("_dynamic_array_name"_py));
    // When the name holds something other than a list, None for instance, the answer is a single
    // True and not a list, so callers must be ready for both.
    if (!PyList_Check(rows.ptr())) return py::bool_(true);
    // PyDict_Copy below accepts dicts only and would otherwise fail with a SystemError about a bad
    // internal call. The check stands after the test for a list, so without rows the type of
    // `params` does not matter.
    if (!PyDict_Check(params.ptr()))
        rt::raise(PyExc_TypeError,
                  rt::cat("'", py::type::handle_of(params).attr("__name__"_py), "' object is not a mapping"));
    py::object operand = a.attr("_operand"_py);
    py::list out;
    for (py::handle row : rows) {
        // Gives Python the chance to handle a pending signal, so that Ctrl-C can stop a long array
        // between two rows.
        rt::check_signals();
        // A shallow, plain copy per row: the caller's parameter set never sees "$row".
        py::object row_params = py::reinterpret_steal<py::object>(PyDict_Copy(params.ptr()));
        if (!row_params) throw py::error_already_set();
        // This is what makes '$row.param_x' resolve: the current row is placed beside the ordinary
        // parameters, so one operand can combine a value of the row with one from outside the
        // array.
        rt::setitem(row_params, "$row"_py, row);
        // The operand's result is kept as it is, without a check for bool; a FunctionLookup may
        // give numbers.
        out.append(operand.attr("_evaluate"_py)(row_params));
    }
    return out;
}

}  // namespace dynamic_array_constraint

}  // namespace

// The order of the blocks matters where a class names its base: BoolOperator comes before its
// operators, IsEqual before IsNotEqual, IsTrue and IsFalse, and IsNotEqual before IsNotNone. Names
// used during evaluation, such as `Lookup`, are looked up at that time and do not depend on the
// order here.
void declare_constraints(rt::Module& m) {
    using rt::Decorator;
    {
        using namespace lookup;
        auto c = m.class_("Lookup",
                          "\n"
                          "    Can be used to lookup the value of an input field. This can be used to set visibility "
                          "of a field and to set a\n"
                          "    minimum and / or maximum boundary on a number field.\n"
                          "\n"
                          "    Example usage on visibility:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = BooleanField('Field 1')\n"
                          "        field_2 = NumberField('Field 2', visible=Lookup('field_1'))\n"
                          "\n"
                          "    Example usage on min / max:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = NumberField('Field 1')\n"
                          "        field_2 = NumberField('Field 2', min=Lookup('field_1'))\n"
                          "    ");
        c.def("__init__", "self, target: str", init,
              "\n"
              "        :param target: Name of input field.\n"
              "        ");
        c.def("__repr__", "self -> str", repr);
        c.def("_evaluate", "self, params: Munch -> Any", evaluate_);
        c.create();
    }
    {
        using namespace function_lookup;
        auto c = m.class_("FunctionLookup",
                          "\n"
                          "    Defines a lookup constraint where the output value is any function of several input "
                          "fields.\n"
                          "\n"
                          "    Example usages:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        def multiply(a, b=10):\n"
                          "            return a * b\n"
                          "\n"
                          "        field_1 = NumberField('Field 1')\n"
                          "        field_2 = NumberField('Field 2')\n"
                          "\n"
                          "    Standard usage with two field arguments:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_3 = NumberField('Field 3', min=FunctionLookup(multiply, Lookup('field_1'), "
                          "Lookup('field_2')))\n"
                          "\n"
                          "    Using the default value of argument b:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_3 = NumberField('Field 3', min=FunctionLookup(multiply, "
                          "Lookup('field_1')))\n"
                          "\n"
                          "    Using a constant instead of a field for argument a:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_3 = NumberField('Field 3', min=FunctionLookup(multiply, 8, "
                          "Lookup('field_2')))\n"
                          "    ");
        c.def("__init__", "self, func: Callable, *func_args: Any, **kwargs: Any", init,
              "\n"
              "        :param func: Python function or lambda expression. The function can have arguments with "
              "default values.\n"
              "        :param func_args: Arguments that are provided to the function. Arguments of type Lookup / "
              "BoolOperator are\n"
              "            evaluated first (e.g. to refer to the value of a Field in the editor, a Lookup can be "
              "used).\n"
              "        ");
        c.def("__repr__", "self -> str", repr);
        c.def("_evaluate", "self, params: Munch -> Any", evaluate_);
        c.create();
    }
    {
        // No base class, on purpose or not the same thing as a Lookup for the checks above: as an
        // operand of `And`, `Or` or `Not` it raises a TypeError.
        auto c = m.class_("RowLookup",
                          "\n"
                          "    Can be used to lookup the value of an input field within the same row of the dynamic "
                          "array. This can be used to\n"
                          "    set the visibility of a field and a minimum and / or maximum boundary on a number "
                          "field.\n"
                          "\n"
                          "    Example usage:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        array = DynamicArray('Array')\n"
                          "        array.field_1 = NumberField('Field 1')\n"
                          "        array.field_2 = NumberField('Field 2', min=RowLookup('field_1'))\n"
                          "\n"
                          "    For more complex constructions, it is advised to use a callback function.\n"
                          "    ");
        c.def("__init__", "self, target: str", lookup::init,
              "\n"
              "        :param target: Name of input field within the dynamic array.\n"
              "        ");
        c.def("__repr__", "self -> str", row_lookup::repr);
        // Same body as for Lookup; only the parameter name differs, which matters to callers that
        // pass it by keyword.
        c.def("_evaluate", "self, row_params: Munch -> Any", lookup::evaluate_);
        c.create();
    }
    {
        auto c = m.class_("BoolOperator(ABC)",
                          "\n"
                          "    .. warning:: Do not use this class directly in an application.\n"
                          "\n"
                          "    Base class for operators that can be used for field visibility and min/max.\n"
                          "\n"
                          "    See the documentation of the subclasses for example implementations.\n"
                          "    ");
        // Being abstract on an ABC, this method keeps BoolOperator, and any subclass that does not
        // define `_evaluate`, from being instantiated.
        c.def("_evaluate", "self, params: Munch -> bool", bool_operator::evaluate_,
              {.doc = "Evaluate the operator.", .decorators = Decorator::abstract});
        c.create();
    }
    {
        auto c = m.class_("And(BoolOperator)",
                          "\n"
                          "    Can be used to evaluate multiple operands to be True.\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = NumberField('Field 1')\n"
                          "        field_2 = BooleanField('Field 2')\n"
                          "        field_3 = NumberField('Field 3', visible=And(IsEqual(Lookup('field_1'), 5), "
                          "Lookup('field_2')))\n"
                          "    ");
        // The `*operands` arrive as one tuple, and that tuple is what the constructor stores.
        c.def("__init__", "self, *operands: Union[Lookup, BoolOperator, bool]", and_or::init,
              "\n"
              "        :param operands: Operands to be evaluated.\n"
              "        ");
        c.def("_evaluate", "self, params: Munch -> bool", and_or::evaluate_and);
        c.create();
    }
    {
        auto c = m.class_("Or(BoolOperator)",
                          "\n"
                          "    Can be used to evaluate if at least one operand is True.\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = NumberField('Field 1')\n"
                          "        field_2 = BooleanField('Field 2')\n"
                          "        field_3 = NumberField('Field 3', visible=Or(IsEqual(Lookup('field_1'), 5), "
                          "Lookup('field_2')))\n"
                          "    ");
        c.def("__init__", "self, *operands: Union[Lookup, BoolOperator, bool]", and_or::init,
              "\n"
              "        :param operands: Operands to be evaluated.\n"
              "        ");
        c.def("_evaluate", "self, params: Munch -> bool", and_or::evaluate_or);
        c.create();
    }
    {
        auto c = m.class_("Not(BoolOperator)",
                          "\n"
                          "    Can be used to evaluate an operand to be False.\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = NumberField('Field 1')\n"
                          "        field_2 = NumberField('Field 2', visible=Not(IsEqual(Lookup('field_1'), 5)))\n"
                          "\n"
                          "    Note, above construction is the same as:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_2 = NumberField('Field 2', visible=IsNotEqual(Lookup('field_1'), 5))\n"
                          "    ");
        c.def("__init__", "self, operand: Union[Lookup, BoolOperator, bool]", not_::init,
              "\n"
              "        :param operand: Operand to be evaluated.\n"
              "        ");
        c.def("_evaluate", "self, params: Munch -> bool", not_::evaluate_);
        c.create();
    }
    {
        auto c = m.class_("IsEqual(BoolOperator)",
                          "\n"
                          "    Can be used to evaluate two operands to be equal.\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = NumberField('Field 1')\n"
                          "        field_2 = NumberField('Field 2', visible=IsEqual(Lookup('field_1'), 5))\n"
                          "    ");
        c.def("__init__",
              "self, operand1: Union[Lookup, BoolOperator, Any], operand2: Union[Lookup, BoolOperator, Any]",
              is_equal::init,
              "\n"
              "        :param operand1: First operand to be evaluated.\n"
              "        :param operand2: Second operand to be evaluated.\n"
              "        ");
        c.def("_evaluate", "self, params: Munch -> bool", is_equal::evaluate_);
        c.create();
    }
    // Python's view of the helper. IsEqual and FunctionLookup call the C++ function directly, so
    // replacing this name in the module does not change what they do.
    m.def("_check_string_in_params", "params: Munch, *operands: Union[Lookup, 'BoolOperator', Any] -> None",
          check_string_in_params_);
    {
        auto c = m.class_("IsNotEqual(IsEqual)",
                          "\n"
                          "    Can be used to evaluate two operands to be NOT equal.\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = NumberField('Field 1')\n"
                          "        field_2 = NumberField('Field 2', visible=IsNotEqual(Lookup('field_1'), 5))\n"
                          "    ");
        // Only the evaluation is replaced; the constructor and the two stored operands come from
        // IsEqual.
        c.def("_evaluate", "self, params: Munch -> bool", is_not_equal::evaluate_);
        c.create();
    }
    {
        auto c = m.class_("IsTrue(IsEqual)",
                          "\n"
                          "    Can be used to evaluate an operand to be True.\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = BooleanField('Field 1')\n"
                          "        field_2 = NumberField('Field 2', visible=IsTrue(Lookup('field_1')))\n"
                          "    ");
        // Only the constructor differs from IsEqual, so the type rule applies: a lookup that gives
        // True matches, one that gives 1 does not.
        c.def("__init__", "self, operand: Union[Lookup, BoolOperator, Any]", fixed_init<true_>,
              "\n"
              "        :param operand: Operand to be evaluated.\n"
              "        ");
        c.create();
    }
    {
        auto c = m.class_("IsFalse(IsEqual)",
                          "\n"
                          "    Can be used to evaluate an operand to be False.\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = BooleanField('Field 1')\n"
                          "        field_2 = NumberField('Field 2', visible=IsFalse(Lookup('field_1')))\n"
                          "    ");
        // Not the opposite of IsTrue: for a lookup that gives None, both are False, because None
        // is of neither bool value's type.
        c.def("__init__", "self, operand: Union[Lookup, BoolOperator, Any]", fixed_init<false_>,
              "\n"
              "        :param operand: Operand to be evaluated.\n"
              "        ");
        c.create();
    }
    {
        auto c = m.class_("IsNotNone(IsNotEqual)",
                          "\n"
                          "    Can be used to evaluate an operand to be NOT None.\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        field_1 = NumberField('Field 1')\n"
                          "        field_2 = NumberField('Field 2', visible=IsNotNone(Lookup('field_1')))\n"
                          "    ");
        // A value of any type other than None's differs by type alone, so 0 and False count as not
        // None. For None itself the types match, `==` is True, and the negation gives False.
        c.def("__init__", "self, operand: Union[Lookup, BoolOperator, Any]", fixed_init<none>,
              "\n"
              "        :param operand: Operand to be evaluated.\n"
              "        ");
        c.create();
    }
    {
        using namespace dynamic_array_constraint;
        auto c = m.class_("DynamicArrayConstraint",
                          "\n"
                          "    This constraint facilitates usage of other constraints within a dynamic array row.\n"
                          "\n"
                          "    .. warning:: The DynamicArrayConstraint can currently only be used for the "
                          "**visibility** of DynamicArray\n"
                          "      components.\n"
                          "\n"
                          "    Example usage:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        _show_y = DynamicArrayConstraint('array_name', IsTrue(Lookup('$row.param_x')))\n"
                          "\n"
                          "        array = DynamicArray('Array')\n"
                          "        array.param_x = BooleanField('X')\n"
                          "        array.param_y = NumberField('Y', visible=_show_y)\n"
                          "    ");
        c.def("__init__", "self, dynamic_array_name: str, operand: Union[Lookup, BoolOperator, FunctionLookup]", init,
              "\n"
              "        :param dynamic_array_name: name of the dynamic array on which the constraint should be "
              "applied.\n"
              "        :param operand: The inputs of the operand have to be altered to access the correct row within "
              "the dynamic array.\n"
              "            The input for a target field becomes '$row.{field_name}'.\n"
              "        ");
        c.def("__repr__", "self -> str", repr);
        // The annotation covers both kinds of answer: one result per row, or a single value when
        // the name does not hold a list.
        c.def("_evaluate", "self, params: Munch -> Union[List[bool], List[int], List[float], bool, int, float]",
              evaluate_);
        c.create();
    }
}

}  // namespace korvel::parametrization
