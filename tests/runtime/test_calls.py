"""Calls with keyword arguments made from a body (rt::call, rt::call_method) against the same
calls written in Python: results, keyword order and the callee's own errors."""

import functools
import gc
import sys
from collections import OrderedDict

import pytest

import korvel._rt_test as ours

from ..ids import shown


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


@pytest.mark.parametrize("f", CALLEES, ids=shown)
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
    # From 3.12 an exception holds its traceback, whose frame holds the raising KeysRaise: a cycle
    # the collector frees, as it does for the same call in Python.
    gc.collect()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(500):
        calls()
    gc.collect()
    assert [sys.getrefcount(o) for o in watched] == before


class Mapping:
    """A mapping by keys() and item access only, which records what the call asked of it."""

    def __init__(self, items, log=None):
        self.items, self.log = dict(items), log if log is not None else []

    def keys(self):
        self.log.append("keys")
        return list(self.items)

    def __getitem__(self, key):
        self.log.append(key)
        return self.items[key]


class ItemsByGetitem(dict):
    """A dict whose iteration is its own: merged through keys() and item access, not as a dict."""

    def __iter__(self):
        return iter(sorted(super().keys(), reverse=True))

    def keys(self):
        return list(self)

    def __getitem__(self, key):
        return ("seen", super().__getitem__(key))


class KeysRaise:
    def __init__(self, error):
        self.error = error

    def keys(self):
        raise self.error

    def __getitem__(self, key):
        raise AssertionError(key)


class MissingItem:
    def keys(self):
        return ["q"]

    def __getitem__(self, key):
        raise KeyError(key)


class KeysNotIterable:
    def keys(self):
        return 3


MAPPINGS = {
    "empty": lambda: {},
    "order": lambda: {"z": 1, "a": 2, "m": 3},
    "ordered dict": lambda: OrderedDict([("b", 1), ("a", 2)]),
    "by keys": lambda: Mapping({"y": 1, "w": 2}),
    "dict by keys": lambda: ItemsByGetitem(a=1, c=2),
    "twice": lambda: {"y": 1, "x": 2},
    "twice by keys": lambda: Mapping({"x": 2}),
    "positional by name": lambda: {"p": 1},
    "int key": lambda: {1: 2},
    "int key by keys": lambda: Mapping({1: 2}),
    "not a mapping": lambda: 5,
    "a list": lambda: [("a", 1)],
    "keys raise AttributeError": lambda: KeysRaise(AttributeError("inside")),
    "keys raise ValueError": lambda: KeysRaise(ValueError("inside")),
    "item missing": lambda: MissingItem(),
    "keys not iterable": lambda: KeysNotIterable(),
}

MAPPING_CALLEES = [record, takes_x, Made, dict, WithMethod().method, max, functools.partial(record, 0),
                   lambda p, **kw: (p, kw)]


@pytest.mark.parametrize("f", MAPPING_CALLEES, ids=shown)
@pytest.mark.parametrize("mapping", MAPPINGS.values(), ids=MAPPINGS.keys())
def test_a_mapping_merges_into_the_keywords_as_in_python(f, mapping):
    assert outcome(lambda: ours.call_mapping(f, "p", 1, mapping())) == outcome(lambda: f("p", x=1, **mapping()))
    assert outcome(lambda: ours.call_mapping_only(f, mapping())) == outcome(lambda: f(**mapping()))


@pytest.mark.parametrize("mapping", MAPPINGS.values(), ids=MAPPINGS.keys())
def test_a_method_call_with_a_mapping_is_the_python_method_call(mapping):
    obj = WithMethod()
    assert outcome(lambda: ours.call_method_mapping(obj, 1, mapping())) == outcome(
        lambda: obj.method(1, **mapping()))
    assert outcome(lambda: ours.call_method_mapping(object(), 1, mapping())) == outcome(
        lambda: object().method(1, **mapping()))


def test_the_mapping_is_read_after_the_method_lookup_and_never_changed():
    def run(call):
        log = []

        class Logged:
            def __getattr__(self, name):
                log.append(name)
                return lambda p, **kw: kw.setdefault("added", p)

        mapping = Mapping({"a": 1}, log)
        call(Logged(), mapping)
        return log, mapping.items

    ours_log = run(lambda o, m: ours.call_method_mapping(o, 1, m))
    assert ours_log == run(lambda o, m: o.method(1, **m)) == (["method", "keys", "a"], {"a": 1})
    given = {"a": 1}
    assert ours.call_mapping(lambda p, **kw: kw.pop("a"), 0, 0, given) == 1
    assert given == {"a": 1}


def test_an_empty_mapping_handle_is_refused_before_the_callee_runs():
    seen = []
    with pytest.raises(RuntimeError, match=r"^Unable to convert call argument '\*\*' to Python object$"):
        ours.call_mapping_empty(lambda *args, **kwargs: seen.append(args))
    assert seen == []


def test_calls_with_a_mapping_keep_and_lose_no_reference():
    key, value, obj = "".join(["k", "e", "y"]), object(), WithMethod()
    mapping = {key: value}
    twice = {"x": value}
    watched = [key, value, obj, mapping, twice, record]

    def calls():
        ours.call_mapping(record, obj, value, mapping)
        ours.call_method_mapping(obj, value, Mapping(mapping))
        for failing in (lambda: ours.call_mapping(record, obj, value, twice),
                        lambda: ours.call_mapping(record, obj, value, Mapping(twice)),
                        lambda: ours.call_mapping(record, obj, value, KeysRaise(AttributeError(key)))):
            with pytest.raises(TypeError):
                failing()

    calls()
    # From 3.12 an exception holds its traceback, whose frame holds the raising KeysRaise: a cycle
    # the collector frees, as it does for the same call in Python.
    gc.collect()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(500):
        calls()
    gc.collect()
    assert [sys.getrefcount(o) for o in watched] == before
