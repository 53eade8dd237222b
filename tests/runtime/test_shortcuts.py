"""The declaration shortcuts against the class statements they stand for."""

import enum
import inspect

import pytest

from korvel import _rt_test as rt


class Colour(enum.Enum):
    """A colour."""

    RED: "Colour" = 1
    GREEN: "Colour" = 2
    CRIMSON: "Colour" = 1


class Step(enum.Enum):
    FIRST = enum.auto()
    SECOND = enum.auto()


def test_enumerations_are_their_class_bodies():
    for korvel_enum, python_enum in ((rt.Colour, Colour), (rt.Step, Step)):
        assert [(m.name, m.value) for m in korvel_enum] == [(m.name, m.value) for m in python_enum]
        assert list(korvel_enum.__members__) == list(python_enum.__members__)
        assert korvel_enum.__doc__ == python_enum.__doc__
    assert rt.Colour.CRIMSON is rt.Colour.RED  # an alias, as in the class body
    assert rt.Colour.__annotations__ == {"RED": "'Colour'", "GREEN": "'Colour'", "CRIMSON": "'Colour'"}
    assert rt.Pair.Side.__qualname__ == "Pair.Side"
    assert rt.Pair.Side.LEFT == "left" and isinstance(rt.Pair.Side.LEFT, str)
    assert rt.Pair.Side.__annotations__ == {"LEFT": "'Pair.Side'", "RIGHT": "'Pair.Side'"}


def test_stored_arguments_and_property():
    pair = rt.Pair(1, second=[2])
    assert (pair._first, pair._second, pair.first) == (1, [2], 1)
    assert str(inspect.signature(rt.Pair)) == "(first, second)"
    with pytest.raises(AttributeError):
        pair.first = 3


def test_new_list_always_copies():
    items = [1, 2]
    copy = rt.new_list(items)
    assert copy == items and copy is not items
    assert rt.new_list(x for x in "ab") == ["a", "b"]
    with pytest.raises(TypeError, match="not iterable"):
        rt.new_list(3)


def test_record_keeps_the_given_order():
    record = rt.pair_record(1, 2)
    assert list(record.items()) == [("second", 2), ("first", 1)]


def python_raise_from(exception, cause, context=None):
    if context is None:
        raise exception from cause
    try:
        raise context
    except BaseException:
        raise exception from cause


@pytest.mark.parametrize("cause, context", [
    (None, None), (KeyError("k"), None), (None, KeyError("handled")), ("same", "same"),
], ids=["from-none", "from-cause", "from-none-while-handling", "from-the-handled-one"])
def test_raise_from_is_the_raise_statement(cause, context):
    outcomes = []
    for raise_from in (rt.raise_from, python_raise_from):
        shared = KeyError("k")
        c, h = (shared if cause == "same" else cause), (shared if context == "same" else context)
        with pytest.raises(ValueError) as raised:
            raise_from(ValueError("v"), c, h)
        error = raised.value
        outcomes.append((repr(error.__cause__), repr(error.__context__), error.__suppress_context__))
    assert outcomes[0] == outcomes[1]
