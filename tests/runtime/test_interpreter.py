"""What the runtime does differently from one interpreter version to the next (its one place for
that is cpp/runtime/src/interpreter.*), checked on whichever version runs the suite: which path a
body's `self.<name>` read takes, and the errors and traceback entries it makes through the
interpreter's public API. That each read gives what a def's read gives is test_attributes.py."""

import sys

import pytest

import korvel._rt_test as ours

from . import twins

# The versions whose internals the runtime was checked against; on others it reads generically.
KNOWN = (3, 11) <= sys.version_info[:2] <= (3, 13)
# From 3.13 an object's instance dict shares its inline values: asking for it costs nothing.
DICT_IS_FREE = sys.version_info >= (3, 13)

DIRECT, GENERIC = "instance dict", "generic lookup"


class Plain:
    def __init__(self):
        self._data = "plain"


class OwnDict(Exception):
    def __init__(self):
        self._data = "own dict"


class WithProperty:
    @property
    def _data(self):
        return "property"


class WithSlot:
    __slots__ = ("_data",)


class WithGetattr:
    def __getattr__(self, name):
        return name


class RecordChild(ours.Record):
    pass


# what, object, where the read goes on 3.11 and 3.12, where on 3.13
CASES = [
    ("an app's class keeping attributes inline", Plain, GENERIC, DIRECT),
    ("an app's class with an instance dict of its own", OwnDict, DIRECT, DIRECT),
    ("a class korvel declared", ours.Record, DIRECT, DIRECT),
    ("an app's subclass of a korvel class", RecordChild, GENERIC, DIRECT),
    ("a property", WithProperty, GENERIC, GENERIC),
    ("a slot", WithSlot, GENERIC, GENERIC),
    ("__getattr__", WithGetattr, GENERIC, GENERIC),
    ("an object without a dict", int, GENERIC, GENERIC),
]


@pytest.mark.parametrize("make, before_3_13, from_3_13", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_attribute_read_path_on_this_version(make, before_3_13, from_3_13):
    expected = (from_3_13 if DICT_IS_FREE else before_3_13) if KNOWN else GENERIC
    obj = make()
    assert ours.attr_read_path(obj, "_data") == expected
    # The probe reads nothing, and a name that is not an exact str is the interpreter's to handle.
    assert ours.attr_read_path(obj, type("Name", (str,), {})("_data")) == GENERIC


def test_the_read_path_follows_the_type_when_it_changes():
    class Changing(Exception):
        pass

    obj = Changing()
    assert ours.attr_read_path(obj, "_data") == (DIRECT if KNOWN else GENERIC)
    Changing._data = property(lambda self: "property")
    assert ours.attr_read_path(obj, "_data") == GENERIC
    del Changing._data
    assert ours.attr_read_path(obj, "_data") == (DIRECT if KNOWN else GENERIC)


@pytest.fixture(params=[ours, twins], ids=["korvel", "python"])
def module(request):
    return request.param


def stop_iteration_error(module):
    def hook(item):
        raise StopIteration("inner")

    with pytest.raises(RuntimeError) as raised:
        next(module.walk([1], hook=hook))
    return raised.value


def chain(error):
    return (type(error), str(error), type(error.__cause__), str(error.__cause__),
            error.__context__ is error.__cause__, error.__suppress_context__,
            error.__cause__.__traceback__ is not None)


def test_stop_iteration_escaping_a_generator_is_chained_as_python_chains_it():
    assert chain(stop_iteration_error(ours)) == chain(stop_iteration_error(twins))
    assert chain(stop_iteration_error(ours)) == (RuntimeError, "generator raised StopIteration", StopIteration,
                                                 "inner", True, True, True)


def test_the_chained_error_inside_an_except_block(module):
    try:
        raise KeyError("being handled")
    except KeyError:
        error = stop_iteration_error(module)
    # The replaced StopIteration is the context, not the exception being handled.
    assert isinstance(error.__context__, StopIteration) and error.__context__ is error.__cause__
    assert isinstance(error.__cause__.__context__, KeyError)


def test_levels_count_where_the_interpreter_counts_python_frames():
    # From 3.12 the interpreter's own guard counts C levels against a limit of its own: a level
    # counts in the thread state's count of Python frames instead.
    expected = {(3, 12): "thread state", (3, 13): "thread state"}
    assert ours.recursion_limit_path() == expected.get(sys.version_info[:2], "interpreter guard")


def test_the_stacks_of_a_thread_are_told_apart_by_their_frame_data_stack():
    # A greenlet switch swaps the thread state's frame data stack: state kept per stack is kept
    # under its first chunk.
    assert ours.stack_identity_path() == ("frame data stack" if KNOWN else "none")


def test_a_pass_tells_korvel_callers_by_the_stacks_innermost_python_frame():
    # A nested pass joins the open one only when no Python frame was pushed between them (the
    # frame being executed, read from the thread state); elsewhere every pass collects alone.
    assert ours.nesting_path() == ("hand-off" if KNOWN else "none")


def test_long_loops_let_go_of_the_gil_when_a_waiting_thread_asks():
    # The request of a thread that waited a switch interval, as the eval loop reads it; that it is
    # read right is test_helpers.py's (other threads get their turn, korvel keeps its own).
    assert ours.gil_turn_path() == ("drop request" if KNOWN else "switch interval")


def test_a_check_knows_when_python_code_would_run():
    # The eval breaker's flags for a signal or a scheduled collection; that they are read right is
    # test_helpers.py's (handlers run in a loop that checks only then, and nothing runs without).
    assert ours.check_work_path() == ("eval breaker" if KNOWN else "switch interval")
