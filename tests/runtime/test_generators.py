"""Generators made by the runtime against Python generators of the same body (twins.walk):
laziness, the close step (exhaustion, failure, close(), collection), cycles through the generator,
and errors from the next step and from the close step."""

import gc
import re
import sys
import weakref

import pytest

import korvel._rt_test as ours

from . import twins


@pytest.fixture(params=[ours, twins], ids=["korvel", "python"])
def module(request):
    return request.param


def test_items_in_order_and_lazy(module):
    started = []

    class Items:
        def __iter__(self):
            started.append(True)
            return iter("ab")

    g = module.walk(Items())
    assert started == [] and iter(g) is g
    assert list(g) == ["a", "b"] and started == [True]
    assert list(module.count_to(3)) == [1, 2, 3] and list(module.count_to(0)) == []
    with pytest.raises(StopIteration):
        next(g)
    assert re.fullmatch(r"<generator object walk at 0x[0-9a-f]+>", repr(module.walk([])))


@pytest.mark.parametrize("end", ["exhausted", "closed", "collected"])
def test_close_step_runs_once(module, end):
    closed = []
    g = module.walk([1, 2, 3], on_close=lambda: closed.append(True))
    assert next(g) == 1 and closed == []
    if end == "exhausted":
        assert list(g) == [2, 3]
    elif end == "closed":
        g.close()
        g.close()
        with pytest.raises(StopIteration):
            next(g)
    else:
        del g
        gc.collect()
    assert closed == [True]


def test_close_step_does_not_run_before_the_first_item(module):
    closed = []
    g = module.walk([1], on_close=lambda: closed.append(True))
    g.close()
    del g
    gc.collect()
    assert closed == []


def test_error_from_the_next_step_ends_the_generator(module):
    closed = []

    def hook(item):
        if item == 2:
            raise KeyError(item)

    g = module.walk([1, 2, 3], hook=hook, on_close=lambda: closed.append(True))
    assert next(g) == 1
    with pytest.raises(KeyError):
        next(g)
    assert closed == [True]
    with pytest.raises(StopIteration):
        next(g)


def test_error_from_the_close_step(module):
    def fail():
        raise OSError("cannot close")

    g = module.walk([1, 2], on_close=fail)
    next(g)
    with pytest.raises(OSError, match="cannot close"):
        g.close()
    g.close()  # closed: nothing runs again

    # At collection the error cannot propagate: the interpreter reports it as unraisable.
    reported = []
    g = module.walk([1, 2], on_close=fail)
    next(g)
    hook, sys.unraisablehook = sys.unraisablehook, reported.append
    try:
        del g
        gc.collect()
    finally:
        sys.unraisablehook = hook
    assert [(type(r.exc_value), str(r.exc_value)) for r in reported] == [(OSError, "cannot close")]
    assert re.fullmatch(r"<generator object walk at 0x[0-9a-f]+>", repr(reported[0].object))


def test_generator_already_executing(module):
    def hook(item):
        next(g)

    g = module.walk([1], hook=hook)
    with pytest.raises(ValueError) as refused:
        next(g)
    assert str(refused.value) == "generator already executing"


@pytest.mark.parametrize("started", [False, True])
def test_cycle_through_the_generator_is_collected(module, started):
    class Box:
        pass

    box = Box()
    box.g = module.walk([box, 2], hook=lambda item: None, on_close=lambda held=box: None)
    if started:
        assert next(box.g) is box
    alive = weakref.ref(box)
    del box
    gc.collect()
    assert alive() is None


def test_stop_iteration_from_the_body_is_an_error(module):
    # PEP 479: a StopIteration escaping the generator's own code becomes RuntimeError.
    def hook(item):
        raise StopIteration

    g = module.walk([1], hook=hook)
    with pytest.raises(RuntimeError, match="generator raised StopIteration") as raised:
        next(g)
    assert isinstance(raised.value.__cause__, StopIteration)
