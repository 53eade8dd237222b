"""The class-level evaluation of visibility and min/max settings on `Field`: kinds of settings,
rows of dynamic arrays, warnings with their fallbacks, and error dicts of failing callbacks."""

import logging
import warnings

import numpy as np
import pytest
from munch import Munch

from korvel.errors import UserError, _ParamNotFoundError
from korvel.parametrization import DynamicArrayConstraint, Field, FunctionLookup, IsEqual, Lookup, RowLookup

CTX = {"entity_id": 1, "entity_name": "entity", "workspace_id": 2}
ROWS3 = Munch(arr=[{"x": 1}, {"x": 2}, {"x": 3}], n=5)


def visibility(setting, params=ROWS3, array=None):
    return Field._handle_visible_constraint(setting, params, array, **CTX)


def bound(setting, params=ROWS3, array=None):
    return Field._get_min_max(setting, params, array, **CTX)


def callback(result):
    def visible(**kwargs):
        return result

    return visible


# ---- visibility ----

@pytest.mark.parametrize("setting, array, expected", [
    (False, None, False),
    (False, "arr", [False, False, False]),
    (True, "arr", [True, True, True]),
    (callback([True, False]), None, [True, False]),
    (callback([]), None, []),
    (callback([False, True, False]), "arr", [False, True, False]),
    (IsEqual(Lookup("n"), 5), None, True),
    (IsEqual(Lookup("n"), 4), "arr", [False] * 3),
])
def test_visibility_without_warnings(setting, array, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert visibility(setting, array=array) == (expected, None)


@pytest.mark.parametrize("setting, array, expected, message", [
    (callback(1), None, True, "' that is used to set visibility of an input field does not evaluate to a boolean, "
                              "please check your logic. Visibility will be set to True."),
    (callback([True, 0]), None, [True, True], "does not evaluate to a list of booleans, please check your logic. "
                                              "Visibility will be set to True."),
    (callback([True, False]), "arr", [True] * 3, "' used to set the visibility of a field within a dynamic array does "
                                                 "not evaluate to the correct amount of rows. Constraint is ignored "
                                                 "and will be set to True for each row."),
    (DynamicArrayConstraint("other", Lookup("$row.b")), "arr", [True] * 3,
     "Operand DynamicArrayConstraint('other', ...) that is used to set the visibility of a field within a dynamic "
     "array does not evaluate to the correct amount of rows."),
    (RowLookup("x"), None, True, "Operand RowLookup('x') is used on a field which is not part of a dynamic array. "
                                 "Constraint is ignored and visibility will be set to True."),
    (DynamicArrayConstraint("arr", Lookup("$row.b")), None, True,
     "Operand DynamicArrayConstraint('arr', ...) is used on a field which is not part of a dynamic array."),
    (Lookup("missing"), None, True, "Operand 'Lookup(missing)' that is used to set visibility of an input field "
                                    "points to a target which cannot be found in the parametrization, please check "
                                    "your logic. Visibility will be set to True."),
    (lambda params: True, None, True, "does not evaluate to a boolean"),  # refuses the keywords
])
def test_visibility_soft_problems_warn_and_show(setting, array, expected, message):
    params = Munch(ROWS3, other=[{"b": True}, {"b": False}])
    with pytest.warns(UserWarning) as caught:
        assert visibility(setting, params, array) == (expected, None)
    assert len(caught) == 1 and message in str(caught[0].message)


def test_row_lookup_is_evaluated_per_row():
    params = Munch(arr=[{"x": True}, {}])
    with pytest.warns(UserWarning, match=r"Operand 'Lookup\(x\)'") as caught:
        assert visibility(RowLookup("x"), params, "arr") == ([True, True], None)
    assert len(caught) == 1
    assert visibility(RowLookup("x"), Munch(arr=[{"x": False}, {"x": True}]), "arr") == ([False, True], None)


def test_rows_that_are_none_give_no_visibilities_and_evaluate_nothing():
    calls = []
    assert visibility(lambda **kw: calls.append(1), Munch(arr=None), "arr") == ([], None)
    assert calls == []


def test_callbacks_get_the_whole_parameter_set_and_the_context():
    seen = []

    def visible(**kwargs):
        seen.append(kwargs)
        return True

    visibility(visible, ROWS3, "arr")
    assert seen == [{"params": ROWS3, **CTX}]


@pytest.mark.parametrize("error, message", [(UserError("Not now"), "Not now"), (KeyError("k"), None)])
def test_failing_visibility_becomes_an_error_dict_and_is_logged(caplog, error, message):
    def visible(**kwargs):
        raise error

    with caplog.at_level(logging.ERROR, logger="korvel.parametrization"):
        assert visibility(visible) == (None, {"origin": "visible", "message": message})
    [record] = caplog.records
    assert record.name == "korvel.parametrization" and record.message == ""
    assert record.exc_info[1] is error and record.exc_info[2] is not None


def test_a_setting_without_evaluate_is_an_error(caplog):
    assert visibility(1) == (None, {"origin": "visible", "message": None})
    assert isinstance(caplog.records[0].exc_info[1], AttributeError)


def test_missing_array_is_an_error():
    assert visibility(True, Munch(), "arr") == (None, {"origin": "visible", "message": None})


def test_interrupts_pass_through():
    def visible(**kwargs):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        visibility(visible)


def test_evaluation_goes_through_the_class_it_was_called_on():
    class Custom(Field):
        _type = "custom"

        @staticmethod
        def _get_valid_visible_evaluation(operand, params, **kwargs):
            return False

        _generate_entity_type = _generate = None

    assert Custom._handle_visible_constraint(True, {}, **CTX) == (False, None)


# ---- min / max ----

@pytest.mark.parametrize("setting, params, array, expected", [
    (None, Munch(), "missing", None),          # the rows are not read
    (5, ROWS3, None, 5),
    (2.5, ROWS3, "arr", 2.5),                  # a constant stays one value
    (True, ROWS3, None, True),
    (callback(3), ROWS3, None, 3),
    (callback(3.0), ROWS3, None, 3.0),
    (callback([1, 2, 3]), ROWS3, "arr", [1, 2, 3]),
    (callback([]), ROWS3, None, []),
    (Lookup("n"), ROWS3, "arr", 5),
    (RowLookup("x"), ROWS3, "arr", [1, 2, 3]),
    (RowLookup("x"), Munch(arr=[]), "arr", []),
    (IsEqual(1, 1), ROWS3, None, IsEqual),     # not a bound kind: returned as it is
])
def test_bounds_without_warnings(setting, params, array, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = bound(setting, params, array)
    if expected is IsEqual:
        assert result is setting
    else:
        assert result == expected and type(result) is type(expected)


def test_nan_is_a_number():
    assert np.isnan(bound(callback(float("nan"))))


@pytest.mark.parametrize("setting, array, expected, message", [
    (callback(True), None, None, "' that is used to set the min / max of an input field does not evaluate to a "
                                 "number, please check your logic. Boundary will be set to None."),
    (callback(np.float64(1)), None, None, "does not evaluate to a number"),
    (lambda params: 1, None, None, "does not evaluate to a number"),
    (callback([1, "2", 3]), None, [None] * 3, "does not evaluate to a list of numbers, please check your logic. "
                                              "Boundary will be set to None."),
    (callback([1, 2]), "arr", [None] * 3, "' used to set the min or max of a field within a dynamic array does not "
                                          "evaluate to the correct amount of rows. Constraint is ignored and will "
                                          "be set to None for each row."),
    (FunctionLookup(lambda: [1, 2]), "arr", [None] * 3,
     "Constraint 'FunctionLookup(<lambda>, ...)' used to set the min or max of a field within a dynamic array does "
     "not evaluate to the correct amount of rows."),
    (RowLookup("x"), None, None, "Operand RowLookup('x') is used on a field which is not part of a dynamic array. "
                                 "Constraint is ignored and will be set to None."),
    (Lookup("missing"), None, None, "Operand 'missing' that is used to set the min / max of an input field points to "
                                    "a target which cannot be found in the parametrization, please check your "
                                    "logic. Boundary will be set to None."),
])
def test_bound_soft_problems_warn_and_give_none(setting, array, expected, message):
    with pytest.warns(UserWarning) as caught:
        assert bound(setting, array=array) == expected
    assert len(caught) == 1 and message in str(caught[0].message)


def test_row_lookup_bound_with_a_missing_row_value():
    with pytest.warns(UserWarning, match="Operand 'x' that is used to set the min / max") as caught:
        assert bound(RowLookup("x"), Munch(arr=[{"x": 4}, {}]), "arr") == [4, None]
    assert len(caught) == 1


def test_bound_errors_leave_the_evaluation():
    def failing(**kwargs):
        raise UserError("no")

    with pytest.raises(UserError):
        bound(failing)
    with pytest.raises(_ParamNotFoundError):
        bound(5, Munch(), "arr")      # a constant inside an array still reads the rows
