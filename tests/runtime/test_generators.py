"""Generators made by the runtime against Python generators of the same body (twins.walk):
laziness, the close step (exhaustion, failure, close(), collection), cycles through the generator,
errors from the next step and from the close step, and the generator protocol (send, throw,
names, gi_running, collections.abc.Generator); then a `with` held open across items, left with
GeneratorExit on close(), collection and interpreter exit, re-entered from its close step, weak
references and inspect.getgeneratorstate in every state."""

import collections.abc
import copy
import gc
import inspect
import re
import sys
import warnings
import weakref

import pytest

import korvel._rt_test as ours

from . import fresh, twins

# Generators have gi_suspended from 3.11; code objects a qualname from 3.11 too.
HAS_SUSPENDED = sys.version_info >= (3, 11)


def suspended(g):
    """gi_suspended where generators have it, else None."""
    return g.gi_suspended if HAS_SUSPENDED else None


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


def test_generator_protocol_names_and_type(module):
    g = module.walk([1])
    assert isinstance(g, collections.abc.Generator) and issubclass(type(g), collections.abc.Iterator)
    # Compiled generators are not types.GeneratorType: inspect says no to ours only.
    assert inspect.isgenerator(g) is (module is twins)
    assert (g.__name__, g.__qualname__) == ("walk", "walk")
    inner = module.local_steps(2)
    assert (inner.__name__, inner.__qualname__) == ("inner", "local_steps.<locals>.inner")
    assert list(inner) == [0, 1]
    g.__name__, g.__qualname__ = "renamed", "Renamed.walk"
    assert (g.__name__, g.__qualname__) == ("renamed", "Renamed.walk")
    assert repr(g).startswith("<generator object Renamed.walk at ")
    for name in ("__name__", "__qualname__"):
        with pytest.raises(TypeError, match=f"^{name} must be set to a string object$"):
            setattr(g, name, 1)
        with pytest.raises(TypeError, match=f"^{name} must be set to a string object$"):
            delattr(g, name)


def test_gi_running_only_while_a_step_runs(module):
    seen = []
    g = module.walk([1, 2], hook=lambda item: seen.append(g.gi_running))
    assert g.gi_running is False
    assert list(g) == [1, 2] and seen == [True, True] and g.gi_running is False
    # Before 3.10 gi_running is a plain read-only member, with that setter's text.
    with pytest.raises(AttributeError, match="not writable" if sys.version_info >= (3, 10) else "^readonly attribute$"):
        g.gi_running = True


def test_send(module):
    g = module.walk([1, 2, 3])
    with pytest.raises(TypeError) as refused:
        g.send(1)
    assert str(refused.value) == "can't send non-None value to a just-started generator"
    assert g.send(None) == 1 and g.send("ignored") == 2 and next(g) == 3
    for value in (None, "after the end"):
        with pytest.raises(StopIteration) as ended:
            g.send(value)
        assert ended.value.value is None

    g = module.walk([1])
    g.close()
    with pytest.raises(StopIteration):  # closed before its first step: no longer just started
        g.send(1)

    g = module.walk([1], hook=lambda item: g.send(None))
    with pytest.raises(ValueError, match="^generator already executing$"):
        next(g)


def frames(tb):
    """The code names along a traceback (korvel's private names without their underscore)."""
    names = []
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name.lstrip("_"))
        tb = tb.tb_next
    return tuple(names)


def thrown_outcome(module, when, args):
    """What throw(*args) does to walk([1, 2, 3]) at a point of its life (the error, with the frames
    of its traceback), and what is left of it."""
    closed = []
    g = module.walk([1, 2, 3], on_close=lambda: closed.append(True))
    if when == "started":
        next(g)
    elif when == "finished":
        list(g)
        closed.clear()
    # A copy of each instance, so that the traceback one throw gives it is not carried to the next.
    args = tuple(copy.copy(a) if isinstance(a, BaseException) else a for a in args)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            g.throw(*args)
    except BaseException as error:  # noqa: B036 - GeneratorExit and all are compared
        raised = (type(error), str(error), type(error.__cause__), type(error.__context__), frames(error.__traceback__))
    try:
        rest = next(g)
    except StopIteration:
        rest = "ended"
    return raised, closed, rest


@pytest.mark.parametrize("when", ["fresh", "started", "finished"])
@pytest.mark.parametrize("args", [
    (KeyError("k"),), (KeyError,), (KeyError, "v"), (KeyError, ("v", 2)), (LookupError, KeyError("sub")),
    (StopIteration,), (GeneratorExit,), (ValueError, 1, None),
], ids=lambda a: repr(a) if isinstance(a, tuple) else None)
def test_throw_ends_as_an_uncaught_exception_does(when, args):
    # Raised in the generator's frame, which its traceback then shows, unless it has finished
    # (then raised as it is). A started one runs its close step with the exception in flight,
    # which then leaves it, StopIteration as RuntimeError (before 3.12 also from a fresh one:
    # ours follows).
    assert thrown_outcome(ours, when, args) == thrown_outcome(twins, when, args)


@pytest.mark.parametrize("args", [(1,), (KeyError("a"), 1), (KeyError, None, 1), (), (KeyError, None, None, 1)])
def test_throw_refuses_bad_arguments_and_leaves_the_generator_as_it_was(args):
    errors = []
    for module in (ours, twins):
        g = module.walk([1, 2])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            with pytest.raises(TypeError) as refused:
                g.throw(*args)
        errors.append(str(refused.value))
        assert next(g) == 1
    assert errors[0] == errors[1]


def test_throw_keeps_the_traceback_given_and_warns_as_the_interpreter(module):
    try:
        raise KeyError("earlier")
    except KeyError as caught:
        error, tb = caught, caught.__traceback__
    g = module.walk([1])
    next(g)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with pytest.raises(KeyError) as raised:
            g.throw(KeyError, error, tb)
    assert raised.value is error
    entries = []
    entry = raised.value.__traceback__
    while entry is not None:
        entries.append(entry)
        entry = entry.tb_next
    assert tb in entries
    deprecated = [w for w in seen if w.category is DeprecationWarning]
    assert len(deprecated) == (1 if sys.version_info >= (3, 12) else 0)
    if deprecated:
        assert deprecated[0].filename == __file__


def entered_items(manager):
    # A state delegates to no iterator (gi_yieldfrom is None): its twin loops instead of
    # `yield from`, which from 3.12 takes a StopIteration thrown in as the delegate's end.
    with manager as items:
        for item in items:
            yield item


# From 3.12 the two-argument throw() warns, as the interpreter's does (tested elsewhere).
@pytest.mark.filterwarnings("ignore:the \\(type, exc, tb\\) signature of throw:DeprecationWarning")
def test_send_and_throw_keep_no_reference():
    error = KeyError("kept")
    value = object()

    def rounds():
        g = ours.walk([value, value, value])
        g.send(None)
        g.send(value)
        try:
            g.throw(error)
        except KeyError:
            pass
        for args in ((1,), (error, value)):
            try:
                ours.walk([]).throw(*args)
            except TypeError:
                pass
        try:
            ours.walk([1]).send(value)
        except TypeError:
            pass

    rounds()
    error.__traceback__ = None
    before = sys.getrefcount(error), sys.getrefcount(value)
    for _ in range(100):
        rounds()
        error.__traceback__ = None
    assert (sys.getrefcount(error), sys.getrefcount(value)) == before


class Recorder:
    """A `with` that records how it was left: the kind of exception, its type, whether it is also
    the exception being handled (sys.exc_info()) and the frames of its traceback; then it calls
    `then(generator)`, whose result is __exit__'s."""

    def __init__(self, then=None):
        self.exits, self.then, self.generator = [], then, None

    def __enter__(self):
        return iter([1, 2, 3])

    def __exit__(self, kind, error, tb):
        self.exits.append((kind, type(error), sys.exc_info()[1] is error, frames(tb)))
        return self.then(self.generator) if self.then else None


def raised_earlier():
    try:
        raise KeyError("earlier")
    except KeyError as error:
        return error


THROWN = {
    "new": lambda: KeyError("x"),
    "raised earlier": raised_earlier,
    "StopIteration": StopIteration,
    "GeneratorExit": GeneratorExit,
}


@pytest.mark.parametrize("suppress", [False, True])
@pytest.mark.parametrize("thrown", THROWN)
def test_throw_leaves_an_open_with_with_the_exception_raised_in_the_frame(thrown, suppress):
    # As the eval loop raises it in the generator's frame: __exit__ sees that frame first in the
    # traceback, before whatever traceback the exception carried.
    outcomes = []
    for make in (ours._entered_items, entered_items):
        manager = Recorder(then=lambda g: suppress)
        g = make(manager)
        next(g)
        try:
            g.throw(THROWN[thrown]())
        except BaseException as error:  # noqa: B036 - GeneratorExit and all are compared
            raised = (type(error), type(error.__cause__), frames(error.__traceback__))
        outcomes.append((manager.exits, raised, inspect.getgeneratorstate(g)))
    assert outcomes[0] == outcomes[1]
    exits, raised, state = outcomes[0]
    assert exits[0][3][0] == "entered_items" and state == "GEN_CLOSED"


def ended(make, end, then=None):
    """What the `with` of make(manager) saw when the generator, after its first item, ended by
    `end`, and what close() returned."""
    manager = Recorder(then)
    g = make(manager)
    assert next(g) == 1
    exits, result = manager.exits, None
    if end == "close":
        manager.generator = g
        result = g.close()
    elif end == "collected":
        del g
    else:  # collected in a cycle: manager -> generator -> manager
        manager.generator = g
        del g, manager
        gc.collect()
    return exits, result


@pytest.mark.parametrize("end", ["close", "collected", "collected in a cycle"])
def test_closing_exits_the_with_with_generator_exit(end):
    # A `with` that commits on a clean exit rolls back: close() and collection raise GeneratorExit
    # where the generator stands, with the generator's frame in its traceback.
    outcomes = [ended(make, end) for make in (ours._entered_items, entered_items)]
    assert outcomes[0] == outcomes[1] == ([(GeneratorExit, GeneratorExit, True, ("entered_items",))], None)


def attempt(action, g):
    try:
        return action(g)
    except Exception as error:
        return type(error), str(error), type(error.__context__)


REENTRIES = {
    "next": next,
    "send": lambda g: g.send(None),
    "throw": lambda g: g.throw(KeyError("k")),
    "close": lambda g: g.close(),
    "state": lambda g: (inspect.getgeneratorstate(g), g.gi_running, suspended(g), g.gi_frame is None),
}


@pytest.mark.parametrize("end", ["close", "collected in a cycle"])
@pytest.mark.parametrize("action", REENTRIES)
def test_reentering_the_generator_from_its_close_step(action, end):
    outcomes = []
    for make in (ours._entered_items, entered_items):
        tried = []
        ended(make, end, then=lambda g: tried.append(attempt(REENTRIES[action], g)))
        outcomes.append(tried)
    assert outcomes[0] == outcomes[1]
    if action == "state":
        assert outcomes[0] == [("GEN_RUNNING", True, False if HAS_SUSPENDED else None, False)]
    else:
        assert outcomes[0] == [(ValueError, "generator already executing", GeneratorExit)]


def rollback_fails(g):
    raise OSError("rollback failed")


@pytest.mark.parametrize("then", [rollback_fails, lambda g: True], ids=["raises", "suppresses"])
def test_close_step_that_raises_or_suppresses(then):
    outcomes = []
    for make in (ours._entered_items, entered_items):
        g = make(Recorder(then))
        g.gi_frame.f_locals  # noqa: B018 - a frame asked for before the end changes nothing
        next(g)
        try:
            outcome = g.close()
        except OSError as error:
            outcome = (type(error), str(error), type(error.__context__))
        # Closed either way, with nothing left to run.
        outcomes.append((outcome, inspect.getgeneratorstate(g), g.gi_frame, list(g), g.close()))
    assert outcomes[0] == outcomes[1]
    expected = (OSError, "rollback failed", GeneratorExit) if then is rollback_fails else None
    assert outcomes[0] == (expected, "GEN_CLOSED", None, [], None)


def test_close_step_that_raises_at_collection():
    reported = []
    hook, sys.unraisablehook = sys.unraisablehook, reported.append
    try:
        for make in (ours._entered_items, entered_items):
            ended(make, "collected", then=rollback_fails)
    finally:
        sys.unraisablehook = hook
    seen = [(type(r.exc_value), type(r.exc_value.__context__), r.object.__name__.lstrip("_")) for r in reported]
    assert seen == [(OSError, GeneratorExit, "entered_items")] * 2


@pytest.mark.parametrize("end", ["close", "throw"])
def test_failing_close_step_replaces_the_exception_in_flight(module, end):
    # As a `finally` block that raises: its exception leaves, chained to the one thrown in. (Only
    # a `with` is handed GeneratorExit on close(): a state's close step outside one runs as at
    # exhaustion, so its error has no context there.)
    g = module.walk([1, 2], on_close=lambda: rollback_fails(g))
    next(g)
    with pytest.raises(OSError, match="rollback failed") as raised:
        g.close() if end == "close" else g.throw(KeyError("k"))
    if end == "throw":
        assert type(raised.value.__context__) is KeyError
    assert inspect.getgeneratorstate(g) == "GEN_CLOSED"


def test_interpreter_exit_exits_the_with_with_generator_exit():
    result = fresh.run("""
        import korvel._rt_test as ours

        class Transaction:
            def __init__(self, name):
                self.name = name
            def __enter__(self):
                return iter([1, 2])
            def __exit__(self, kind, error, tb):
                print(self.name, "rolled back" if kind else "committed", kind and kind.__name__, flush=True)

        def entered_items(manager):
            with manager as items:
                yield from items

        ours_left_open = ours._entered_items(Transaction("korvel"))
        python_left_open = entered_items(Transaction("python"))
        next(ours_left_open), next(python_left_open)
    """)
    assert result.returncode == 0, result.stderr
    assert sorted(result.stdout.splitlines()) == ["korvel rolled back GeneratorExit",
                                                  "python rolled back GeneratorExit"]


def test_weak_references(module):
    g = module.walk([1])
    called = []
    ref = weakref.ref(g, called.append)
    assert ref() is g
    del g
    assert ref() is None and called == [ref]


@pytest.mark.parametrize("end", ["exhausted", "closed fresh", "closed started", "thrown"])
def test_generator_state_in_every_state(module, end):
    seen = []

    def look(item):
        seen.append((inspect.getgeneratorstate(g), suspended(g), g.gi_frame is frame))

    g = module.walk([1, 2], hook=look)
    assert g.gi_code is module.walk.__code__ and g.gi_yieldfrom is None
    assert hasattr(g, "gi_suspended") is HAS_SUSPENDED
    frame = g.gi_frame
    assert frame is not None and frame.f_code is g.gi_code and frame.f_globals is module.__dict__
    seen.append((inspect.getgeneratorstate(g), suspended(g), g.gi_frame is frame))
    if end != "closed fresh":
        next(g)
        # Between steps the frame is linked to no caller.
        assert frame.f_back is None
        seen.append((inspect.getgeneratorstate(g), suspended(g), g.gi_frame is frame))
    if end == "exhausted":
        list(g)
    elif end == "thrown":
        with pytest.raises(KeyError):
            g.throw(KeyError("k"))
    else:
        g.close()
    seen.append((inspect.getgeneratorstate(g), suspended(g), g.gi_frame))
    no, yes = (False, True) if HAS_SUSPENDED else (None, None)
    expected = [("GEN_CREATED", no, True), ("GEN_RUNNING", no, True), ("GEN_SUSPENDED", yes, True)]
    if end == "closed fresh":
        expected = expected[:1]
    elif end == "exhausted":
        expected.append(("GEN_RUNNING", no, True))
    assert seen == expected + [("GEN_CLOSED", no, None)]


def test_code_of_generators_made_without_their_function(module):
    codes = [module.count_to(1).gi_code, module.local_steps(1).gi_code]
    assert [c.co_name for c in codes] == ["count_to", "inner"]
    if sys.version_info >= (3, 11):  # before, code objects have no qualname
        assert [c.co_qualname for c in codes] == ["count_to", "local_steps.<locals>.inner"]
