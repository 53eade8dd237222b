"""Calls with keyword arguments made from a body (rt::call, rt::call_method) against the same
calls written in Python: results, keyword order and the callee's own errors."""

import functools
import sys
from collections import OrderedDict

import pytest

import korvel._rt_test as ours


def record(*args, **kwargs):
    return args, list(kwargs.items())


def only_p(p):
    return p


def takes_x(x, p=None):
    return x, p


class Made:
    def __init__(self, p=None, *, x=None, y=None):
        self.seen = (p, x, y)

    def __eq__(self, other):
        return type(other) is Made and other.seen == self.seen


class WithMethod:
    def method(self, *args, **kwargs):
        return self, args, list(kwargs.items())


class StaticMethod:
    method = staticmethod(record)


class InstanceAttribute:
    def __init__(self):
        self.method = record


CALLEES = [record, only_p, takes_x, Made, dict, OrderedDict, sorted, functools.partial(record, 0),
           WithMethod().method, "{}{x}".format, max]


def outcome(call):
    try:
        return "ok", call()
    except Exception as e:  # the same exception type and text, whatever it is
        return type(e), str(e)


@pytest.mark.parametrize("f", CALLEES, ids=repr)
@pytest.mark.parametrize("ours_call, python_call", [
    (lambda f: ours.call_keywords(f, 1, 2), lambda f: f(x=1, y=2)),
    (lambda f: ours.call_reversed(f, 1, 2), lambda f: f(y=2, x=1)),
    (lambda f: ours.call_mixed(f, [3, 1], 2), lambda f: f([3, 1], x=2)),
    (lambda f: ours.call_positional(f, [3, 1], None), lambda f: f([3, 1], None)),
], ids=["keywords", "reversed", "mixed", "positional"])
def test_a_call_from_a_body_is_the_same_call_in_python(f, ours_call, python_call):
    assert outcome(lambda: ours_call(f)) == outcome(lambda: python_call(f))


def test_keyword_errors_are_the_callees():
    with pytest.raises(TypeError, match=r"^only_p\(\) got an unexpected keyword argument 'x'$"):
        ours.call_mixed(only_p, 1, 2)
    with pytest.raises(TypeError, match=r"^takes_x\(\) got multiple values for argument 'x'$"):
        ours.call_mixed(takes_x, 1, 2)
    with pytest.raises(TypeError, match=r"^'int' object is not callable$"):
        ours.call_keywords(3, 1, 2)


def test_cpp_values_become_the_python_values_a_call_would_pass():
    args, kwargs = ours.call_values(record)
    assert args == (1,)
    assert kwargs == [("flag", False), ("ratio", 0.5), ("text", "abc"), ("label", "label"), ("nothing", None),
                      ("size", 3)]
    assert [type(v) for _, v in kwargs] == [bool, float, str, str, type(None), int]


@pytest.mark.parametrize("obj", [WithMethod(), StaticMethod(), InstanceAttribute()], ids=type)
def test_a_method_call_is_the_python_method_call(obj):
    assert ours.call_method_mixed(obj, 1, 2) == obj.method(1, x=2)
    assert ours.call_method_bare(obj) == obj.method()
    assert ours.call_attribute(obj, 2) == obj.method(x=2)


def test_a_method_call_raises_as_python_does():
    assert outcome(lambda: ours.call_method_mixed(object(), 1, 2)) == outcome(lambda: object().method(1, x=2))
    assert outcome(lambda: ours.call_method_mixed(WithMethod, 1, 2)) == outcome(lambda: WithMethod.method(1, x=2))


@pytest.mark.parametrize("keyword, label", [(False, "0"), (True, "x")])
def test_an_empty_argument_is_refused_before_the_callee_runs(keyword, label):
    seen = []
    with pytest.raises(RuntimeError, match=rf"^Unable to convert call argument '{label}' to Python object$"):
        ours.call_empty(lambda *args, **kwargs: seen.append(args), keyword)
    assert seen == []


@pytest.mark.parametrize("method", [False, True])
def test_a_call_of_an_empty_handle_raises(method):
    with pytest.raises(SystemError, match="^call of an empty object$"):
        ours.call_nothing(method)


def test_no_reference_is_kept_or_lost():
    p, x, y = "".join(["p", "q"]), "".join(["x", "y"]), object()
    obj = WithMethod()
    watched = [p, x, y, obj, record, only_p]

    def calls():
        ours.call_keywords(record, x, y)
        ours.call_mixed(record, p, x)
        ours.call_positional(record, p, y)
        ours.call_values(record)
        ours.call_method_mixed(obj, p, y)
        ours.call_attribute(obj, y)
        for failing in (lambda: ours.call_mixed(only_p, p, x), lambda: ours.call_method_mixed(p, x, y),
                        lambda: ours.call_keywords(p, x, y)):
            with pytest.raises((TypeError, AttributeError)):
                failing()

    calls()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(500):
        calls()
    assert [sys.getrefcount(o) for o in watched] == before
