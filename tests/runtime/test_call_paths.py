"""Each call path of the function object (all positional, defaults filled, keywords, *args and
**kwargs) binds as a plain def of the same signature: same results, same errors, defaults read
at each call."""

import pytest

from korvel import _rt_test


class Record:
    def __init__(self, **kwargs):
        self._data = kwargs

    def one(self, x):
        return x

    def keywords(self, a, b):
        return b

    def defaults(self, a, b=2, c=3):
        return c

    def varargs(self, *args, **kwargs):
        return args


CALLS = [
    ("one", (1,), {}),
    ("one", (), {}),
    ("one", (1, 2), {}),
    ("one", (), {"x": 1}),
    ("one", (1,), {"x": 1}),
    ("keywords", (), {"a": 1, "b": 2}),
    ("keywords", (1,), {"b": 2, "c": 3}),
    ("defaults", (1,), {}),
    ("defaults", (1, 5), {}),
    ("defaults", (), {}),
    ("defaults", (1, 2, 3, 4), {}),
    ("defaults", (1,), {"c": 9}),
    ("varargs", (1, 2), {"k": 3}),
]


def outcome(obj, name, args, kwargs):
    try:
        return getattr(obj, name)(*args, **kwargs)
    except TypeError as e:
        return TypeError, str(e)


@pytest.mark.parametrize("name, args, kwargs", CALLS)
def test_binds_as_a_plain_def(name, args, kwargs):
    assert outcome(_rt_test.Record(), name, args, kwargs) == outcome(Record(), name, args, kwargs)


def test_defaults_are_read_at_each_call():
    method = _rt_test.Record.defaults
    saved = method.__defaults__
    try:
        method.__defaults__ = (20, 30)
        assert _rt_test.Record().defaults(1) == 30
        method.__defaults__ = (40,)
        with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'b'"):
            _rt_test.Record().defaults(1)
    finally:
        method.__defaults__ = saved
    assert _rt_test.Record().defaults(1) == 3


def test_body_that_raises_without_a_cpp_exception():
    with pytest.raises(ValueError, match="^bad record$"):
        _rt_test.Record().fail()
