"""rt::UntrackedResults (tests/runtime/ext/features.cpp, build_untracked): the containers of a result
stay out of the cycle collector while the pass builds them and are tracked again when the
outermost scope ends, errors included, or before any code but the pass's own gets a nested pass's
result; the collector itself keeps running for the callbacks."""

import functools
import gc
import sys
import types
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


def test_given_back_through_the_check_sites_and_all_of_it_after_their_error():
    """Given back at the pass's end through the check sites: other code that runs there sees them
    tracked in order, and an error raised at one passes out with every container given back all
    the same."""
    def watch():
        seen.append(sum(gc.is_tracked(item) for item in kept))

    seen, kept = [], []
    ours.set_check_hook(watch)
    try:
        result = ours.build_untracked_checking(1000, kept.append)
    finally:
        ours.set_check_hook(None)
    assert gc.is_tracked(result) and tracked(result) == [(True, True)] * 1000
    assert 0 < min(seen) < 1000 and seen == sorted(seen)
    del result

    # An error while they are tracked again, then while they are let go of.
    for due in (lambda: gc.is_tracked(kept[0]), lambda: all(gc.is_tracked(item) for item in kept)):
        def stop():
            if due():
                raise KeyboardInterrupt

        kept.clear()
        ours.set_check_hook(stop)
        try:
            with pytest.raises(KeyboardInterrupt):
                ours.build_untracked_checking(1000, kept.append)
        finally:
            ours.set_check_hook(None)
        assert tracked(kept) == [(True, True)] * 1000
        # Held by `kept` alone (and the loop's name and getrefcount's argument): the scope let go
        # of each, once.
        assert {sys.getrefcount(item) for item in kept} == {3}


def through_a_def(n):
    return ours.build_untracked(n)


def child(**methods):
    """An object whose `build` (and other methods) are `methods`, as set on its class."""
    return type("Child", (ours.Builder,), methods)()


def attribute(build):
    """An object whose `build` is an attribute of its own."""
    return types.SimpleNamespace(build=build)


# How a pass reaches a nested one (`child.build(2)`), whether it hands its scope over, and whether
# the nested one joins it (its containers wait for the outer pass, which alone receives the result)
# or is tracked again before its caller gets it. Only korvel's own method of that name, which the
# pass's code calls itself, joins: C code between may keep the result or pass it on, and a korvel
# function of another name or class set in its place keeps to no pass's contract.
NESTED = {
    "handed to korvel's pass": (lambda: ours.Builder(), True, True),
    "inherited": (lambda: child(), True, True),
    "the same method set on a subclass": (lambda: child(build=ours.Builder.build), True, True),
    "a bound method of korvel's": (lambda: attribute(ours.Builder().build), True, True),
    "a classmethod": (lambda: type("Made", (ours.Maker,), {}), True, True),
    "without a hand-off": (lambda: ours.Builder(), False, False),
    "another name's function set in its place": (lambda: child(build=ours.Builder.rebuild), True, False),
    "another class's method of that name": (lambda: child(build=ours.Another.build), True, False),
    "bound under another name": (lambda: attribute(ours.Builder().rebuild), True, False),
    "a module function": (lambda: attribute(ours.build_untracked), True, False),
    "through C code": (lambda: attribute(functools.partial(ours.Builder().build)), True, False),
    "through a C iterator": (lambda: attribute(functools.partial(next, map(ours.Builder().build, [2]))), True, False),
    "a def between": (lambda: attribute(through_a_def), True, False),
    "an override": (lambda: child(build=lambda self, n: ours.Builder.build(self, n)), True, False),
    "a def through C code": (lambda: attribute(functools.partial(through_a_def)), True, False),
    "a def's generator": (lambda: attribute(lambda n: next(ours.build_untracked(n) for _ in [0])), True, False),
    "a C cache keeps it": (lambda: attribute(functools.cache(ours.Builder().build)), True, False),
}


@pytest.mark.parametrize("make, hand_over, joins", NESTED.values(), ids=NESTED)
def test_a_nested_pass_joins_only_when_the_pass_hands_it_its_scope(make, hand_over, joins):
    joins = joins and ours.nesting_path() != "none"  # elsewhere every pass collects alone
    seen = []
    out = ours.nest_untracked(make(), lambda result: seen.append(tracked(result)), 2, hand_over=hand_over)
    assert seen == [[(not joins, not joins)] * 2]
    assert gc.is_tracked(out) and tracked(out[0]) == [(True, True)] * 2


def plain_build(n, hook=None):
    """build_untracked in plain Python: the twin of a korvel pass."""
    out = []
    for i in range(n):
        out.append({"i": i, "items": []})
        if hook is not None:
            hook(out[-1])
    return out


def dropping(finaliser):
    """A C callable for a pass's hook whose result, dropped by the pass, runs `finaliser`."""
    holder = {"x": type("Dropped", (), {"__del__": staticmethod(finaliser)})()}
    return functools.partial(holder.pop, "x")


# C code that runs a nested pass inside a korvel pass and hands its results to a Python function,
# `chain(start)` (functools.reduce over map(nested, [1, 1])): as the pass's callback, as a finaliser
# that the pass sets off, and as the callback of a pass that was handed the scope.
C_CHAINS = {
    "a C callback": lambda chain: ours.build_untracked(1, chain),
    "a C finaliser": lambda chain: ours.build_untracked(1, dropping(functools.partial(chain, 0))),
    "in a pass handed the scope": lambda chain: ours.nest_untracked(ours.Builder(), lambda result: None, 1, chain),
}


@pytest.mark.parametrize("run", C_CHAINS.values(), ids=C_CHAINS)
def test_a_pass_that_c_code_runs_hands_it_a_tracked_result(run):
    # Python code gets what plain Python gives it: every container tracked, and a cycle through
    # the first result freed by a collection while the outer pass runs.
    def seen_with(nested):
        seen, watched = [], []

        def look(first, result):
            seen.append([gc.is_tracked(result), gc.is_tracked(result[0]), gc.is_tracked(result[0]["items"])])
            if watched:
                gc.collect()
                seen.append(watched[0]() is None)
            node = Node(result)
            result[0]["items"].append(node)
            watched.append(weakref.ref(node))
            return 0

        run(functools.partial(functools.reduce, look, map(nested, [1, 1])))
        return seen

    twin = seen_with(plain_build)
    assert twin == [[True, True, True], [True, True, True], True]
    assert seen_with(ours.build_untracked) == twin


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
