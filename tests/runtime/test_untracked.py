"""rt::UntrackedResults (tests/runtime/ext/features.cpp, build_untracked): the containers of a result
stay out of the cycle collector while the pass builds them and are tracked again when the
outermost scope ends, errors included, or before Python code that called a nested pass gets its
result; the collector itself keeps running for the callbacks."""

import functools
import gc
import sys
import weakref

import pytest

import korvel._rt_test as ours


class Node:
    """A trackable object that can close a cycle and be watched."""

    def __init__(self, link=None):
        self.link = link


def tracked(result):
    return [(gc.is_tracked(item), gc.is_tracked(item["items"])) for item in result]


def test_out_while_built_and_tracked_again_at_the_end():
    seen = []
    result = ours.build_untracked(3, lambda item: seen.append((gc.is_tracked(item), gc.is_tracked(item["items"]))))
    assert result == [{"i": i, "items": []} for i in range(3)]
    assert seen == [(False, False)] * 3
    assert gc.is_tracked(result) and tracked(result) == [(True, True)] * 3
    assert gc.isenabled()


def test_tracked_again_when_the_pass_fails():
    kept = []

    def hook(item):
        kept.append(item)
        if len(kept) == 2:
            raise KeyError("stop")

    with pytest.raises(KeyError):
        ours.build_untracked(5, hook)
    assert tracked(kept) == [(True, True)] * 2


def through_a_def(n):
    return ours.build_untracked(n)


# How a pass reaches a nested one, and whether the nested one joins it (its containers wait for the
# outer pass, which alone receives the result) or is tracked again before its caller gets it.
NESTED = {
    "korvel calls korvel": (lambda: ours.build_untracked, True),
    "through C code": (lambda: functools.partial(ours.build_untracked), True),
    "through a C iterator": (lambda: functools.partial(next, map(ours.build_untracked, [2])), True),
    "separate": (lambda: functools.partial(ours.build_untracked, separate=True), False),
    "a def between": (lambda: through_a_def, False),
    "a def through C code": (lambda: functools.partial(through_a_def), False),
    "a def's generator": (lambda: lambda n: next(ours.build_untracked(n) for _ in [0]), False),
    "a C cache keeps it": (lambda: functools.cache(ours.build_untracked), False),
}


@pytest.mark.parametrize("make, joins", NESTED.values(), ids=NESTED)
def test_a_nested_pass_joins_only_when_korvel_code_calls_it_directly(make, joins):
    joins = joins and ours.nesting_path() != "none"  # elsewhere every pass collects alone
    seen = []
    out = ours.nest_untracked(make(), lambda result: seen.append(tracked(result)), 2)
    assert seen == [[(not joins, not joins)] * 2]
    assert gc.is_tracked(out) and tracked(out[0]) == [(True, True)] * 2


def test_a_cycle_through_a_callbacks_result_is_freed_while_the_pass_runs():
    # The callback keeps a pass's result in a cycle, then drops it: plain Python frees it at the
    # next collection, though the outer pass still runs.
    freed = []

    def hook(item):
        inner = ours.build_untracked(1)
        assert gc.is_tracked(inner) and tracked(inner) == [(True, True)]
        node = Node(inner)
        inner[0]["items"].append(node)
        alive = weakref.ref(node)
        del node, inner
        gc.collect()
        freed.append(alive() is None)

    ours.build_untracked(2, hook)
    assert freed == [True, True]


def test_the_collector_still_runs_for_callbacks_and_frees_cycles_made_through_the_result():
    freed_inside = []
    watched = []

    def hook(item):
        # A callback's own cyclic garbage is collected during the pass.
        garbage = Node()
        garbage.link = garbage
        alive = weakref.ref(garbage)
        del garbage
        gc.collect()
        freed_inside.append(alive() is None)
        # A cycle through the result, made while its containers are out of the collector.
        node = Node(item)
        item["items"].append(node)
        watched.append(weakref.ref(node))

    result = ours.build_untracked(3, hook)
    assert freed_inside == [True] * 3
    del result
    gc.collect()
    assert [w() for w in watched] == [None] * 3


def test_no_reference_kept_or_lost():
    value = Node()

    def hook(item):
        item["items"].append(value)

    def rounds():
        ours.build_untracked(5, hook)
        try:
            ours.build_untracked(5, lambda item: 1 / 0)
        except ZeroDivisionError:
            pass

    rounds()
    before = sys.getrefcount(value)
    for _ in range(100):
        rounds()
    assert sys.getrefcount(value) == before
