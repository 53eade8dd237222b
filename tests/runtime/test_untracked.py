"""rt::UntrackedResults (tests/runtime/ext/features.cpp, build_untracked): the containers of a result
stay out of the cycle collector while the pass builds them and are tracked again when the
outermost scope ends, errors included; the collector itself keeps running for the callbacks."""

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


@pytest.mark.parametrize("separate", [False, True])
def test_nested_scope_joins_the_outer_one_unless_separate(separate):
    inner = []

    def hook(item):
        if not inner:
            inner.append(ours.build_untracked(1, separate=separate))
            inner.append(tracked(inner[0]))

    outer = ours.build_untracked(2, hook)
    # Joined, the inner result waits for the outer scope; separate, it is back when it returns.
    assert inner[1] == [(separate, separate)]
    assert tracked(inner[0]) == [(True, True)] and tracked(outer) == [(True, True)] * 2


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
