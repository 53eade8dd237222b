"""Loops over a caller's list or dict whose hooks change it meanwhile: korvel walks it as the same
`for` statement in Python does, and never reads an item after it was freed."""

import pytest

from korvel import _rt_test as T


def python_walk(iterable, hook):
    out = []
    for item in iterable:
        hook(item)
        out.append(item)
    return out


def python_walk_items(mapping, hook):
    out = []
    for key, value in mapping.items():
        hook(key, value)
        out.append((key, value))
    return out


class Box:
    """A value only a list holds: freed as soon as the list drops it."""

    def __init__(self, i):
        self.i = i

    def __eq__(self, other):
        return isinstance(other, Box) and other.i == self.i

    def __repr__(self):
        return f"Box({self.i})"


LIST_CHANGES = {
    "clear": lambda seq, item: seq.clear(),
    "append once": lambda seq, item: seq.append(Box(99)) if len(seq) < 5 else None,
    "pop last": lambda seq, item: seq.pop() if seq else None,
    "pop first": lambda seq, item: seq.pop(0) if seq else None,
    "replace next": lambda seq, item: seq.__setitem__(slice(None), [Box(7)] * len(seq)),
    "nothing": lambda seq, item: None,
}


@pytest.mark.parametrize("change", LIST_CHANGES.values(), ids=LIST_CHANGES.keys())
@pytest.mark.parametrize("kind", [list, type("Sub", (list,), {}), tuple])
def test_a_list_changed_by_the_hook_is_walked_as_python_walks_it(change, kind):
    def run(walker):
        seq = [Box(i) for i in range(4)]
        iterable = seq if kind is list else kind(seq) if kind is tuple else kind(seq)
        target = seq if kind is tuple else iterable
        return walker(iterable, lambda item: change(target, item)), list(target)

    assert run(T.walk_calling) == run(python_walk)


def test_an_iterator_and_its_errors_pass_through():
    def gen():
        yield 1
        raise ValueError("from the generator")

    seen = []
    with pytest.raises(ValueError, match="from the generator"):
        T.walk_calling(gen(), seen.append)
    assert seen == [1]
    with pytest.raises(TypeError, match="not iterable"):
        T.walk_calling(3, print)


DICT_CHANGES = {
    "clear": (lambda d, k, v: d.clear()),
    "add": (lambda d, k, v: d.__setitem__(object(), 1)),
    "delete the next": (lambda d, k, v: d.pop("b", None)),
    "replace a key": (lambda d, k, v: (d.pop("c", None), d.__setitem__("z", 9)) if "c" in d else None),
    "set a value": (lambda d, k, v: d.__setitem__("c", Box(5))),
    "nothing": (lambda d, k, v: None),
}


def outcome(walker, mapping, change):
    try:
        return walker(mapping, lambda k, v: change(mapping, k, v))
    except Exception as e:
        return type(e), str(e)


@pytest.mark.parametrize("change", DICT_CHANGES.values(), ids=DICT_CHANGES.keys())
@pytest.mark.parametrize("kind", [dict, type("SubDict", (dict,), {})])
def test_a_dict_changed_by_the_hook_is_walked_as_python_walks_it(change, kind):
    def fresh():
        return kind(a=Box(0), b=Box(1), c=Box(2), d=Box(3))

    assert outcome(T.walk_items_calling, fresh(), change) == outcome(python_walk_items, fresh(), change)


def test_items_of_a_mapping_are_unpacked_with_the_interpreters_errors():
    class Pairs:
        def __init__(self, items):
            self._items = items

        def items(self):
            return iter(self._items)

    assert T.walk_items_calling(Pairs([[1, 2], "ab"]), lambda k, v: None) == [(1, 2), ("a", "b")]
    for bad in ([(1, 2, 3)], [(1,)], [5]):
        with pytest.raises((ValueError, TypeError)) as korvel_error:
            T.walk_items_calling(Pairs(bad), lambda k, v: None)
        with pytest.raises((ValueError, TypeError)) as python_error:
            python_walk_items(Pairs(bad), lambda k, v: None)
        assert (korvel_error.type, str(korvel_error.value)) == (python_error.type, str(python_error.value))
    with pytest.raises(AttributeError, match="items"):
        T.walk_items_calling([], print)
