"""What the cycle collector sees of the runtime's objects: a cycle through what a closure captured
or through a holder is collected as the same cycle through Python code is (a generator state's
own members: test_generators); and what the collector has cleared stays safe to reach."""

import pytest

import korvel._rt_test as ours

from ..collector import collected
from . import fresh, twins


class Box:
    """Adding to a box gives the box: a counter that starts at one keeps it."""

    def __add__(self, other):
        return self


@pytest.mark.parametrize("module", [ours, twins], ids=["korvel", "python"])
@pytest.mark.parametrize("through", ["closure", "holder"])
def test_a_cycle_through_a_runtime_object_is_collected(module, through):
    def cycle():
        box = Box()
        if through == "closure":
            box.step = module.make_counter(box)
            assert box.step(1) is box  # the capture, rebound, still leads back
        else:
            box.holder = module.keep(box)
            assert module.kept(box.holder) is box
        return box

    assert collected(cycle)


def test_only_a_holder_is_read_as_one():
    with pytest.raises(TypeError, match="^expected a korvel holder, not 'list'$"):
        ours.kept([1])


def test_what_the_collector_cleared_stays_safe_to_reach():
    # The collector clears an object once nothing outside its cycle reaches it, but code it runs
    # meanwhile (a finaliser) may still reach it: a function then refuses calls, a generator has
    # finished, a holder refuses to give its object. A step under way keeps its state.
    result = fresh.run("""
        import inspect
        import korvel._rt_test as ours

        def attempt(action):
            try:
                return action()
            except Exception as error:
                return type(error).__name__

        class Manager:
            def __enter__(self):
                return iter([1, 2])
            def __exit__(self, *exc):
                print("left", exc[0])

        step = ours.make_counter(1)
        g = ours._entered_items(Manager())
        next(g)
        holder = ours.keep([1])
        for obj in (step, ours.scaled, g, holder):
            ours.clear_now(obj)
        print(attempt(step), attempt(lambda: ours.scaled(2)), attempt(lambda: ours.length([1])))
        print(repr(step.__name__), step.__globals__, step.__code__.co_name, step.__defaults__)
        print(attempt(lambda: next(g)), attempt(g.close), inspect.getgeneratorstate(g), g.gi_frame)
        print(attempt(lambda: ours.kept(holder)))
        running = ours.walk([1, 2], hook=lambda item: ours.clear_now(running))
        print(list(running))
        del step, g, holder, running
        print("done")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["ReferenceError ReferenceError 1",
                                          "'' None step None",
                                          "StopIteration None GEN_CLOSED None",
                                          "ReferenceError",
                                          "[1, 2]",
                                          "done"]
