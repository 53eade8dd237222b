"""Lookups, boolean operators and comparisons, the string-operand check and the dynamic-array
constraint, evaluated against parameter sets."""

import warnings

import numpy as np
import pytest
from munch import Munch

from korvel.errors import _ParamNotFoundError
from korvel.parametrization import (And, BoolOperator, DynamicArrayConstraint, FunctionLookup, IsEqual, IsFalse,
                                    IsNotEqual, IsNotNone, IsTrue, Lookup, Not, Or, RowLookup,
                                    _check_string_in_params)


def multiply(a, b=10):
    return a * b


def test_lookups_read_the_parameter_set():
    assert Lookup("field_1")._evaluate(Munch(field_1=5)) == 5
    assert Lookup("tab.field_1")._evaluate({"tab": {"field_1": 5}}) == 5
    assert Lookup("tab.field_1")._evaluate({"tab.field_1": 5}) == 5
    assert RowLookup("x")._evaluate({"x": 3}) == 3
    assert RowLookup("x")._evaluate(row_params={"x": 3}) == 3
    with pytest.raises(_ParamNotFoundError):
        Lookup("tab.field_1")._evaluate({})


@pytest.mark.parametrize("cls", [Lookup, RowLookup])
@pytest.mark.parametrize("target", [5, None])
def test_lookups_take_strings_only(cls, target):
    with pytest.raises(NotImplementedError, match="^Can only lookup string$"):
        cls(target)


def test_reprs():
    assert repr(Lookup("a.b")) == "Lookup('a.b')"
    assert repr(RowLookup("x")) == "RowLookup('x')"
    assert repr(FunctionLookup(multiply, 1, 2)) == "FunctionLookup(multiply, ...)"
    assert repr(DynamicArrayConstraint("array_name", Lookup("x"))) == "DynamicArrayConstraint('array_name', ...)"
    assert repr(And(True)).startswith("<korvel.parametrization.And object at ")


@pytest.mark.parametrize("args, given", [((), 0), ((1, 2, 3), 3)])
def test_function_lookup_checks_the_argument_count(args, given):
    with pytest.raises(TypeError) as caught:
        FunctionLookup(multiply, *args)
    assert str(caught.value) == f"Lookup function multiply requires from 1 to 2 arguments ({given} given)"


def test_function_lookup_with_only_varargs_takes_no_arguments():
    def anything(*values):
        return values

    assert FunctionLookup(anything)._evaluate({}) == ()
    with pytest.raises(TypeError, match=r"requires from 0 to 0 arguments \(1 given\)"):
        FunctionLookup(anything, 1)


def test_function_lookup_evaluates_lookups_and_passes_the_rest():
    received = []

    def record(a, b, c, d, e):
        received.append((a, b, c, d, e))
        return "result"

    row = RowLookup("x")
    lookup = FunctionLookup(record, Lookup("a"), IsEqual(Lookup("a"), 2), FunctionLookup(multiply, 3), row, 8,
                            scale=2)
    assert lookup._evaluate({"a": 2}) == "result"
    assert received == [(2, True, 30, row, 8)]


def test_function_lookup_uses_defaults():
    assert FunctionLookup(multiply, Lookup("a"))._evaluate({"a": 2}) == 20
    assert FunctionLookup(multiply, 8, Lookup("b"))._evaluate({"b": 2}) == 16
    lookup = FunctionLookup(multiply, 1)
    assert (lookup._nargs, lookup._ndefaults) == (2, 1)


def test_function_lookup_warns_for_a_string_that_names_a_parameter():
    with pytest.warns(UserWarning) as caught:
        assert FunctionLookup(lambda v: v, "field_1")._evaluate({"field_1": 1}) == "field_1"
    assert str(caught[0].message) == ("Operand 'field_1' is found in the params. Did you mean to use "
                                      "Lookup('field_1') instead?")


def test_check_string_in_params_stops_at_the_first_missing_string():
    params = {"field_1": 1}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _check_string_in_params(params, "missing", "field_1", 5)
    with pytest.warns(UserWarning) as caught:
        _check_string_in_params(params, 5, "field_1", "missing", "field_1")
    assert len(caught) == 1


def test_bool_operator_is_abstract():
    with pytest.raises(TypeError):
        BoolOperator()


def test_and_or_without_operands():
    assert And()._evaluate({}) is True
    assert Or()._evaluate({}) is False


@pytest.mark.parametrize("operator", [And, Or])
def test_and_or_evaluate_every_operand(operator):
    with pytest.raises(_ParamNotFoundError):
        operator(False, Lookup("missing"))._evaluate({})
    with pytest.raises(_ParamNotFoundError):
        operator(True, Lookup("missing"))._evaluate({})


@pytest.mark.parametrize("make", [lambda: And(True, 1), lambda: Not(None), lambda: Or(FunctionLookup(multiply, 1)),
                                  lambda: And(RowLookup("x")), lambda: Or("a")])
def test_boolean_operators_refuse_non_boolean_operands(make):
    with pytest.raises(TypeError, match="cannot evaluate to a boolean. Please use types Lookup, BoolOperator, or "
                                        "boolean.$"):
        make()


def test_refused_operand_is_named():
    with pytest.raises(TypeError) as caught:
        And(True, 1)
    assert str(caught.value).startswith("Operand '1' cannot")


def test_a_non_boolean_lookup_result_raises_with_the_operand():
    lookup = Lookup("n")
    with pytest.raises(TypeError) as caught:
        And(lookup)._evaluate({"n": 5})
    assert caught.value.args == (lookup,) and str(caught.value) == "Lookup('n')"


@pytest.mark.parametrize("operator, params, expected", [
    (And(Lookup("a"), Lookup("b")), {"a": True, "b": False}, False),
    (Or(Lookup("a"), Lookup("b")), {"a": False, "b": True}, True),
    (Not(True), {}, False),
    (Not(IsEqual(Lookup("x"), 5)), {"x": 5}, False),
    (IsEqual(Lookup("x"), 5), {"x": 5.0}, False),
    (IsEqual(Lookup("x"), 5), {"x": 5}, True),
    (IsEqual(Lookup("x"), 0.3), {"x": 0.1 + 0.2}, True),
    (IsEqual(Lookup("x"), 1e-9), {"x": 0.0}, True),
    (IsEqual(Lookup("x"), float("nan")), {"x": float("nan")}, False),
    (IsEqual(Lookup("x"), [0.1, 0.2]), {"x": [0.1, 0.2 + 1e-12]}, False),
    (IsEqual(Lookup("x"), 1.0), {"x": np.float64(1.0)}, False),
    (IsEqual(Lookup("x"), True), {"x": 1}, False),
    (IsNotEqual(Lookup("x"), 5), {"x": 5.0}, True),
    (IsTrue(Lookup("n")), {"n": 1}, False),
    (IsTrue(Lookup("n")), {"n": True}, True),
    (IsFalse(Lookup("b")), {"b": None}, False),
    (IsFalse(Lookup("b")), {"b": 0}, False),
    (IsFalse(Lookup("b")), {"b": False}, True),
    (IsNotNone(Lookup("x")), {"x": 0}, True),
    (IsNotNone(Lookup("x")), {"x": ""}, True),
    (IsNotNone(Lookup("x")), {"x": None}, False),
])
def test_operator_values(operator, params, expected):
    assert operator._evaluate(params) is expected


def test_is_equal_compares_other_constraints_as_objects():
    calls = []
    lookup = FunctionLookup(lambda a: calls.append(a), 1)
    assert IsEqual(lookup, 5)._evaluate({}) is False
    assert calls == []


def test_is_equal_warns_for_a_string_operand_that_names_a_parameter():
    with pytest.warns(UserWarning, match="Operand 'field_1' is found in the params"):
        assert IsEqual(Lookup("a"), "field_1")._evaluate({"a": "field_1", "field_1": 2}) is True


def test_operators_keep_their_operands():
    assert And(True, False)._operands == (True, False)
    assert (IsTrue(Lookup("x"))._operand1._target, IsTrue(Lookup("x"))._operand2) == ("x", True)
    assert IsNotNone(1)._operand2 is None


ROWS = {"array_name": [{"param_x": True}, {"param_x": False}, {"param_x": True}], "switch": True}


def test_dynamic_array_constraint_evaluates_per_row():
    constraint = DynamicArrayConstraint("array_name", IsTrue(Lookup("$row.param_x")))
    params = Munch(ROWS)
    assert constraint._evaluate(params) == [True, False, True]
    assert "$row" not in params
    assert DynamicArrayConstraint("array_name", And(Lookup("$row.param_x"), Lookup("switch")))._evaluate(
        {**ROWS, "switch": False}) == [False, False, False]
    assert DynamicArrayConstraint("a", Lookup("$row.v"))._evaluate({"a": [{"v": 1}, {"v": 2}]}) == [1, 2]


@pytest.mark.parametrize("params, expected", [({"array_name": []}, []), ({"array_name": None}, True)])
def test_dynamic_array_constraint_on_empty_and_absent_rows(params, expected):
    assert DynamicArrayConstraint("array_name", Lookup("$row.x"))._evaluate(params) == expected


@pytest.mark.parametrize("params", [{}, {"array_name": [{"param_x": True}, {}]}])
def test_dynamic_array_constraint_lets_missing_keys_through(params):
    with pytest.raises(_ParamNotFoundError):
        DynamicArrayConstraint("array_name", Lookup("$row.param_x"))._evaluate(params)


@pytest.mark.parametrize("operand", [RowLookup("x"), True, 5, None])
def test_dynamic_array_constraint_refuses_other_operands(operand):
    with pytest.raises(NotImplementedError, match="^Can only invert Lookup, BoolOperator, FunctionLookup$"):
        DynamicArrayConstraint("array_name", operand)


def test_dynamic_array_constraint_needs_a_mapping():
    class Rows:
        def __getitem__(self, key):
            return [{}]

    with pytest.raises(TypeError):
        DynamicArrayConstraint("array_name", Lookup("x"))._evaluate(Rows())
