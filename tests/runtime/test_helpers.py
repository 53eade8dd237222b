"""The runtime's Python-semantics helpers against the Python expressions they stand for (the
bodies of twins.py): results, side effects in order, and errors with their texts."""

import copy
import math
from collections import UserDict

import pytest

import korvel._rt_test as ours

from ..ids import shown
from ..measured import above, below, holds, retried, seconds
from . import twins
from .fresh import finish, run, start


def outcome(call):
    """What a call gives: its value, or the type and text of what it raised."""
    try:
        return "value", call()
    except Exception as error:
        return type(error), str(error)


def same(name, *args):
    """Runs the helper and its Python twin on copies of the arguments and checks that both give
    the same, and leave the containers among the arguments the same."""
    ours_args, twin_args = copy.deepcopy(args), copy.deepcopy(args)
    assert outcome(lambda: getattr(ours, name)(*ours_args)) == outcome(lambda: getattr(twins, name)(*twin_args))
    containers = (list, dict, UserDict)
    assert [a for a in ours_args if isinstance(a, containers)] == [a for a in twin_args if isinstance(a, containers)]


class Custom(str):
    def __str__(self):
        return "custom text"


class Plain(str):
    pass


class Logged:
    log = []

    def __init__(self, name):
        self.name = name

    def __str__(self):
        Logged.log.append(self.name)
        return self.name


class Failing:
    def __str__(self):
        raise KeyError("no text")


@pytest.mark.parametrize("value", [Custom("raw"), Plain("plain"), 1.5, None, b"x", Failing()],
                         ids=["str-subclass-with-__str__", "str-subclass", "float", "None", "bytes", "failing"])
def test_str_is_pythons(value):
    kind, text = outcome(lambda: ours.text_of(value))
    assert (kind, text) == outcome(lambda: str(value))
    assert kind != "value" or type(text) is str  # an exact str, never the subclass


class FloatSubclass(float):
    pass


class WithFloat:
    def __float__(self):
        return 2.5


class WithIndex:
    def __index__(self):
        return 7


class BadFloat:
    def __float__(self):
        return "2.5"


@pytest.mark.parametrize("value", [
    3, 2**1000, True, FloatSubclass(1.5), " 1e3 ", "nan", "-inf", "1_000.5", "abc", b"4.5", "", None, [1.0],
    WithFloat(), WithIndex(), BadFloat(), Failing(),
], ids=shown)
@pytest.mark.parametrize("convert", ["as_float", "as_double"])
def test_to_float_is_pythons(value, convert):
    kind, number = outcome(lambda: getattr(ours, convert)(value))
    expected_kind, expected = outcome(lambda: float(value))
    assert kind == expected_kind
    if kind != "value":
        assert number == expected
    else:
        assert type(number) is float  # an exact float, never the subclass
        assert math.isnan(number) if math.isnan(expected) else number == expected


@pytest.mark.parametrize("data", [b"", b"plain", "\u00e9\u20ac\U0001f600".encode(), b"a\x00b", b"\xff", b"\xe2\x82"],
                         ids=repr)
def test_from_utf8_is_decode(data):
    assert outcome(lambda: ours.decoded(data)) == outcome(lambda: data.decode("utf-8"))


class Text(str):
    def __str__(self):
        return "not this"


@pytest.mark.parametrize("text", ["", "plain", "\u00e9\u20ac\U0001f600", "a\x00b", "\udc80", "x\ud800y\udfff",
                                  Text("sub\udcff"), b"bytes", None], ids=repr)
def test_to_utf8_is_encode_with_surrogates_passed(text):
    # A str's own text, whatever its class; anything else is refused with the interpreter's error.
    expected = outcome(lambda: str.encode(text, "utf-8", "surrogatepass"))
    if expected[0] is not TypeError:
        assert outcome(lambda: ours.encoded(text)) == expected
    else:
        assert outcome(lambda: ours.encoded(text))[0] is TypeError


def test_buffer_keeps_a_bytearray_in_place_while_held():
    data = bytearray(b"abc")
    refused = []

    def resize():
        with pytest.raises(BufferError):
            data.extend(b"more")
        refused.append(True)

    assert ours.held_while(data, resize) == 3 and refused
    data.extend(b"d")  # released with the body
    assert ours.held_while(b"abcd", lambda: None) == 4
    with pytest.raises(TypeError, match="a bytes-like object is required, not 'str'"):
        ours.held_while("abc", lambda: None)


def test_drop_bytes_gives_back_pages_only_of_a_value_nobody_else_holds():
    data = bytes(range(256)) * (32 << 10)  # 8 MB, still referred to here: left as it is
    ours._drop_bytes(data)
    assert data == bytes(range(256)) * (32 << 10)
    for size in (4 << 20, (16 << 20) + 3):  # new values that only the call holds, freed after
        ours._drop_bytes(size)
    ours._drop_bytes("text")


def test_cat_joins_pieces_in_order():
    Logged.log.clear()
    assert ours.joined(Logged("a"), Logged("b")) == twins.joined(Logged("a"), Logged("b")) == "a × b"
    assert Logged.log == ["a", "b", "a", "b"]
    assert ours.joined(Custom("x"), 2.5) == "custom text × 2.5"
    assert outcome(lambda: ours.joined(1, Failing())) == outcome(lambda: twins.joined(1, Failing()))


class EqualToNothing:
    calls = 0

    def __eq__(self, other):
        EqualToNothing.calls += 1
        return False

    def __ne__(self, other):
        return True

    def __lt__(self, other):
        return False

    __le__ = __gt__ = __ge__ = __lt__
    __hash__ = object.__hash__


class NoTruth:
    def __bool__(self):
        raise ValueError("no truth value")


class Elementwise:
    def __eq__(self, other):
        return NoTruth()

    __lt__ = __le__ = __gt__ = __ge__ = __ne__ = __eq__


@pytest.mark.parametrize("a, b", [
    (1, 2), (2.0, 2), ("a", "b"), (math.nan, math.nan), (None, None), (1, "a"), ([1], [1]), ({1}, {1, 2}),
    (Elementwise(), 1),
], ids=["ints", "mixed-numbers", "text", "nan", "None", "unorderable", "lists", "sets", "no-truth-value"])
def test_comparisons_are_pythons(a, b):
    same("comparisons", a, b)


def test_equality_has_no_identity_shortcut():
    x = EqualToNothing()
    EqualToNothing.calls = 0
    assert ours.comparisons(x, x) == (False, True, False, False, False, False) and EqualToNothing.calls == 1
    nan = math.nan
    assert ours.comparisons(nan, nan)[:2] == (False, True)
    assert type(ours.compare_eq(Elementwise(), 1)) is NoTruth  # the object itself, not its truth


class Meta(type):
    def __instancecheck__(cls, value):
        return value == "anything"


class Claims:
    @property
    def __class__(self):
        return int


@pytest.mark.parametrize("value, types", [
    (1, int), (True, int), (1, (str, (float, int))), ("anything", Meta("Check", (), {})), ("x", Meta("Check", (), {})),
    (Claims(), int), (1, "not a type"),
], ids=["exact", "subclass", "nested-tuple", "__instancecheck__", "__instancecheck__-false", "__class__", "bad-type"])
def test_isinstance_is_pythons(value, types):
    assert outcome(lambda: ours.is_instance(value, types)) == outcome(lambda: isinstance(value, types))


class Defaulting(dict):
    def __missing__(self, key):
        return f"default for {key}"


@pytest.mark.parametrize("obj, key", [
    ({"a": 1}, "a"), ({"a": 1}, "b"), ([1, 2, 3], -1), ([1], 5), ([1], "x"), ("text", slice(1, 3)),
    (Defaulting(), "k"), (UserDict(a=1), "a"), (5, 0), ({}, [1]),
], ids=["dict", "missing-key", "negative-index", "index-out-of-range", "bad-index", "slice", "__missing__",
        "mapping", "not-subscriptable", "unhashable"])
def test_item_get_set_delete_are_pythons(obj, key):
    same("get_item", obj, key)
    same("set_item", obj, key, "new")
    same("del_item", obj, key)


class Listing(list):
    def __getitem__(self, index):
        return ("own", index)

    def append(self, value):
        super().append(("own", value))


@pytest.mark.parametrize("seq", [[1, 2, 3], [7], [], (1, 2), Listing([1, 2]), "ab", {0: "a", -1: "b"}, 5],
                         ids=["list", "one", "empty", "tuple", "list-subclass", "str", "dict", "no-items"])
def test_item_and_append_are_pythons(seq):
    same("first_and_last", seq)
    same("append_to", seq, "new")


@pytest.mark.parametrize("a, b", [
    ({"a": 1, "b": 2}, {"b": 3, "c": 4}), ({}, UserDict(x=1)), ({1: 1}, {"1": 2}), ({"a": 1}, [("b", 2)]),
    ({"a": 1}, 5),
], ids=["later-wins", "mapping", "any-keys", "pairs-are-no-mapping", "not-a-mapping"])
def test_merged_is_a_dict_display(a, b):
    kind, value = outcome(lambda: ours.merge(a, b))
    expected = outcome(lambda: twins.merge(a, b))
    assert (kind, value) == expected
    assert kind != "value" or type(value) is dict


def failing_after(n):
    yield from range(n)
    raise OSError("read failed")


@pytest.mark.parametrize("make, n", [
    (lambda: iter([1, 2, 3]), 2), (lambda: iter([1]), 3), (lambda: failing_after(1), 3), (lambda: iter({}), 1),
], ids=["some", "to-the-end", "error", "empty"])
def test_next_is_pythons(make, n):
    assert outcome(lambda: ours.take(make(), n)) == outcome(lambda: twins.take(make(), n))


def test_next_on_a_non_iterator_raises_as_python():
    # In a fresh interpreter: a helper that skips the interpreter's check could crash it.
    done = run("""
        import korvel._rt_test as ours
        try:
            ours.take([1], 1)
        except TypeError as error:
            print(error)
        """)
    assert (done.returncode, done.stdout) == (0, "'list' object is not an iterator\n")


@pytest.mark.parametrize("make", [
    lambda: [1, 2], lambda: (x for x in "ab"), lambda: {"k": 1, "j": 2}, lambda: failing_after(2), lambda: 5,
], ids=["list", "generator", "dict-keys", "error", "not-iterable"])
def test_items_and_assign_are_pythons(make):
    assert outcome(lambda: ours.to_list(make())) == outcome(lambda: list(make()))
    for name in ("to_tuple", "as_tuple"):
        assert outcome(lambda: getattr(ours, name)(make())) == outcome(lambda: getattr(twins, name)(make()))
    # Filled in place, or left as it was when the items fail (texts differ: the slice assignment
    # words its own TypeError).
    target, expected = [0, 0, 0], [0, 0, 0]
    assert outcome(lambda: ours.replace_all(target, make()))[0] == outcome(
        lambda: twins.replace_all(expected, make()))[0]
    assert target == expected


def test_assign_keeps_the_list_and_drops_what_it_held():
    import weakref

    class Sub(list):
        pass

    class Item:
        pass

    target = Sub([0])
    ours.replace_all(target, [1, 2])
    assert type(target) is Sub and target == [1, 2]
    # Several thousand items, dropped in pieces on an exact list.
    held = [Item() for _ in range(10_000)]
    target, refs = list(held), [weakref.ref(held[0]), weakref.ref(held[-1])]
    del held
    ours.replace_all(target, [3])
    assert target == [3] and [ref() for ref in refs] == [None, None]


def test_lists_and_tuples_made_whole():
    import gc
    import sys

    # The containers take the references they are given: none gained or lost.
    item = object()
    before = sys.getrefcount(item)
    made = [ours.to_list([item] * 1000), ours.to_tuple([item] * 1000), ours.slices(item, item, item, item)]
    assert sys.getrefcount(item) == before + 2000 + 5
    del made
    assert sys.getrefcount(item) == before
    tup = (object(), 2)
    count = sys.getrefcount(tup)
    assert ours.as_tuple(tup) is tup and ours.to_tuple(tup) is not tup and ours.to_tuple(tup) == tup
    assert sys.getrefcount(tup) == count
    assert ours.slices(1, 2, 3, 4) == ((2, 3, 4), (2, 3), (), ())
    # An empty item is refused before anything is made.
    for kind in ("list", "tuple", "handles"):
        assert outcome(lambda: ours.with_hole([item, item], 1, kind)) == (
            SystemError, "item 1 of a new list or tuple is empty")
    assert sys.getrefcount(item) == before
    # A collection at every allocation, whose callback reads every list and tuple of the heap,
    # while the items are made and the containers filled. CPython's own code may hold one with
    # empty slots meanwhile (ElementTree's TreeBuilder keeps its stack so): one that had them
    # before is left unread; any other is one of ours, found without reading it.
    def empty_slots(o):
        return len(gc.get_referents(o)) != len(o)

    def lists_and_tuples():
        return [o for o in gc.get_objects() if type(o) in (list, tuple)]

    theirs = {id(o): o for o in lists_and_tuples() if empty_slots(o)}
    seen, ours_with_empty_slots = [], []

    def walk(phase, info):
        if phase == "start":
            for o in lists_and_tuples():
                if id(o) in theirs:
                    continue
                if empty_slots(o):
                    ours_with_empty_slots.append(type(o))
                    continue
                for item in o:
                    type(item)
            seen.append(True)

    threshold = gc.get_threshold()
    gc.callbacks.append(walk)
    gc.set_threshold(1)
    try:
        for make in (ours.to_list, ours.to_tuple):
            assert make([i] for i in range(50)) == make(list([i] for i in range(50)))
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(walk)
    assert seen and ours_with_empty_slots == []


@pytest.mark.parametrize("value", [(1, 2), [1], [1, 2, 3], "ab", 7, iter(())],
                         ids=["pair", "too-few", "too-many", "text", "not-iterable", "empty-iterator"])
def test_unpacking_is_pythons(value):
    same("unpack_pair", value)


class Manager:
    def __init__(self, suppress=False):
        self.suppress = suppress
        self.seen = []

    def __enter__(self):
        return "entered"

    def __exit__(self, kind, value, traceback):
        self.seen.append(kind)
        return self.suppress


def body(entered):
    if entered == "entered":
        raise KeyError("inside")
    return entered


@pytest.mark.parametrize("manager, function", [
    (Manager, lambda entered: entered.upper()), (Manager, body), (lambda: Manager(suppress=True), body),
    (object, body),
], ids=["value", "error", "suppressed", "no-protocol"])
def test_with_is_the_statement(manager, function):
    ours_manager, twin_manager = manager(), manager()
    assert outcome(lambda: ours.within(ours_manager, function)) == outcome(
        lambda: twins.within(twin_manager, function))
    assert getattr(ours_manager, "seen", None) == getattr(twin_manager, "seen", None)


class Prop:
    @property
    def broken(self):
        raise KeyError("not an AttributeError")


@pytest.mark.parametrize("obj, name", [(1, "real"), (1, "missing"), (Prop(), "broken"), (1, 5)])
def test_getattr_and_hasattr_are_pythons(obj, name):
    same("attr_or", obj, name, "default")


@pytest.mark.parametrize("value", [0.1, 1e16, 1e-7, 2.0, math.inf, -0.0, math.nan, 1 / 3])
def test_float_text_is_repr(value):
    assert ours.float_text(value) == repr(value)


@pytest.mark.alone
@pytest.mark.parametrize("beside", [False, True], ids=["alone", "beside a thread in a korvel loop"])
@pytest.mark.parametrize("spin", [
    lambda: ours.spin_checking_signals(10.0),
    lambda: ours.spin_running_signal_handlers(10.0),
    lambda: ours.spin_running_handlers_when_due(10.0),  # handlers only where they would run Python code
    lambda: ours.spin_checking_in_halves(10.0),
    lambda: ours.scan_checking_signals(10.0, 0),  # a small scan keeps the GIL
    lambda: ours.scan_checking_signals(10.0, 1 << 30),  # a large one releases it
])
def test_check_signals_runs_handlers_while_a_body_works(spin, beside):
    """A body that checks for signals lets a signal handler's exception out within its loop, also
    while another thread's korvel loop takes its turns (the interval they wait for is shared)."""
    import signal
    import threading
    import time

    class Alarm(Exception):
        pass

    def handler(signum, frame):
        raise Alarm

    def measure():
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        started = time.monotonic()
        with pytest.raises(Alarm):
            spin()
        below(time.monotonic() - started, 2.0, "seconds to the handler's exception")

    stop = threading.Event()
    other = threading.Thread(target=lambda: [ours.spin_checking_signals(0.02) for _ in iter(stop.is_set, True)])
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        if beside:
            other.start()
        retried(measure)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        stop.set()
        if beside:
            other.join()


def test_attempt_holds_a_failure_while_python_code_runs_then_raises_it_as_it_was():
    import sys

    seen = []
    assert ours.attempt_then(lambda: 5, lambda: seen.append("after")) == 5
    assert seen == []
    error = ValueError("step")

    def step():
        raise error

    with pytest.raises(ValueError) as caught:
        ours.attempt_then(step, lambda: seen.append(sys.exc_info()[1]))
    assert seen == [None]  # nothing being handled while `after` ran
    assert caught.value is error and caught.value.__traceback__ is not None


def test_without_a_signal_no_handler_is_due():
    """Alone and with no signal arrived, a loop that runs the signal handlers only when
    rt::signal_handlers_due says so never does where the interpreter tells (they would run
    nothing); elsewhere about once per switch interval."""
    def measure():
        done = run("import gc, korvel._rt_test as t; gc.collect(); print(t.spin_running_handlers_when_due(0.1))")
        assert done.returncode == 0, done.stderr
        runs = int(done.stdout)
        if ours.check_work_path() == "eval breaker":
            assert runs == 0
        else:
            holds(1 <= runs <= 40, "handler runs in 0.1 s", runs)

    retried(measure)


def test_the_gil_is_shared_while_another_thread_lives():
    import threading

    alone = run("import threading, korvel._rt_test as t; print(t.gil_shared(), threading.active_count())")
    assert alone.stdout.split() == ["False", "1"], alone.stderr
    stop = threading.Event()
    other = threading.Thread(target=stop.wait)
    other.start()
    try:
        assert ours.gil_shared() is True
    finally:
        stop.set()
        other.join()


# The interpreter's GIL read (its changes of holder) and the path for where it cannot be.
GIL_PATHS = {"read": None, "read nothing": {"KORVEL_NO_INTERNALS": "1"}}
GIL_DEMAND = """
import sys, threading, time, korvel._rt_test as t
stop = threading.Event()
def spin():
    while not stop.is_set():
        pass
def tick():
    while not stop.is_set():
        time.sleep(0.001)
beside = {"idle": stop.wait, "ticker": tick, "busy": spin}.get(sys.argv[1])
if beside:
    # A daemon: a call that raises ends the process at once, and so does a parent that left.
    threading.Thread(target=beside, daemon=True).start()
# Steps that let go of the GIL for a fifth of a millisecond, as reads do.
print(*t.gil_demand(0.0002, 100))
t.assume_gil_waits(True)
print(*t.gil_demand(0.0002, 0))
stop.set()
"""


@pytest.mark.alone  # a step woken late on a loaded machine waits as if for the GIL
@pytest.mark.parametrize("beside", ["alone", "idle", "ticker", "busy"])
def test_the_steps_wait_for_the_gil_only_beside_a_thread_that_holds_it_for_its_turns(beside):
    """A thread that only waits never takes the GIL, and a ticker gives it straight back: beside
    either, a call takes the steps it takes alone. Beside a busy thread, taking the GIL back after a
    step waits a switch interval. Where the GIL's changes of holder cannot be read, the steps' time
    decides alone. The tests' switch says so from the first ask."""
    def measure(path, env):
        done = finish(start(GIL_DEMAND, env=env, args=(beside,)))
        assert done.returncode == 0, done.stderr
        measured, assumed = done.stdout.splitlines()
        first, waited = measured.split()
        assert (first, assumed.split()) == ("False", ["True", "False"]), (path, done.stdout)
        holds(waited == str(beside == "busy"), path, done.stdout)

    for path, env in GIL_PATHS.items():
        retried(lambda: measure(path, env))


GIL_DEMAND_KEPT = """
import os, threading, time, korvel._rt_test as t
def beside(target):
    stop = threading.Event()
    threading.Thread(target=target, args=(stop,), daemon=True).start()
    return stop
def spin(stop):
    while not stop.is_set():
        pass
def tick(stop):
    while not stop.is_set():
        time.sleep(0.001)
def elsewhere():
    out = []
    thread = threading.Thread(target=lambda: out.append(t.gil_demand(STEP, 1)))
    thread.start()
    thread.join()
    return out[0]
def in_child():
    read, write = os.pipe()
    if os.fork() == 0:
        stop = beside(spin)
        os.write(write, str(t.gil_demand(STEP, 1)).encode())
        stop.set()
        os._exit(0)
    os.close(write)
    found = os.read(read, 100).decode()
    os.wait()
    return found
# A step that lets go of the GIL for long enough that a busy thread takes it even on a loaded
# machine, and still takes less than half a switch interval where none does.
STEP = 0.002
busy = beside(spin)
print("fresh", *t.gil_demand(STEP, 1))
print("found", *t.gil_demand(0.0002, 100))
print("next", *t.gil_demand(STEP, 1))
print("thread", *elsewhere())
print("child", in_child())
time.sleep(1.1)
print("later", *t.gil_demand(STEP, 1))
t.gil_demand(0.0002, 100)
busy.set()
ticker = beside(tick)
# Steps of which some give the GIL to the ticker for a moment, then one that it makes slow.
print("ticker", *t.gil_demand(0.0002, 50, last=0.004))
ticker.set()
"""


@pytest.mark.alone  # a step woken late on a loaded machine waits as if for the GIL
def test_a_threads_next_call_takes_one_step_that_waited_as_enough_for_a_second():
    """Beside a busy thread a fresh call needs two timed steps that waited, so the first large step
    comes after three; once a call of the thread found them, its calls in the next second take the
    first step that waits. Another thread, a forked child, a call after the second, and a call
    that sees the GIL given straight back (a ticker's now) measure afresh."""
    def measure(path, env):
        done = finish(start(GIL_DEMAND_KEPT, env=env))
        assert done.returncode == 0, done.stderr
        said = dict(line.split(" ", 1) for line in done.stdout.splitlines())
        # The busy thread may miss a step on a loaded machine (a call with one step never finds
        # two), and a late core makes the ticker's quick steps slow.
        timed = {key: said.pop(key) for key in ("found", "next", "ticker")}
        assert said == {"fresh": "False False", "thread": "False False", "child": "(False, False)",
                        "later": "False False"}, (path, done.stdout)
        holds(timed == {"found": "False True", "next": "False True", "ticker": "False False"}, path, done.stdout)

    for path, env in GIL_PATHS.items():
        retried(lambda: measure(path, env))


IDLE_NEIGHBOUR = """
import resource, threading, time, korvel._rt_test as t
stop = threading.Event()
threading.Thread(target=stop.wait).start()
time.sleep(0.05)  # the thread has had its turns and waits on the event
before = resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw
t.spin_checking_signals(0.3)
print(resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw - before)
stop.set()
"""


def test_a_loop_offers_no_turn_to_a_thread_that_only_waits():
    """Each offer of the GIL pauses the loop's thread (a voluntary switch), which on a busy machine
    gets its core back a scheduler's turn later. Beside a thread that waits on an event, a loop
    offered it every two switch intervals, on both paths: 24-26 offers in 0.3 s."""
    from .fresh import started

    def measure():
        with started({k: dict(code=IDLE_NEIGHBOUR, env=env) for k, env in GIL_PATHS.items()}) as runs:
            for path, process in runs.items():
                done = finish(process)
                assert done.returncode == 0, done.stderr
                switches = int(done.stdout)
                holds(switches <= 2, path, "voluntary switches", switches)

    retried(measure)


@pytest.mark.alone
@pytest.mark.parametrize("interval, bytes", [(0.001, 4 << 20), (0.005, 4 << 20), (0.05, 40 << 20), (0.2, 160 << 20)])
def test_the_work_worth_a_release_grows_with_the_switch_interval(interval, bytes):
    import sys

    was = sys.getswitchinterval()
    sys.setswitchinterval(interval)
    try:
        assert abs(ours.nogil_bytes() - bytes) <= bytes // 1000
    finally:
        sys.setswitchinterval(was)


def test_a_descriptor_closed_in_the_background():
    """The descriptor is closed, by another thread: the pipe's reader sees its end, and the
    interpreter gains no thread."""
    import os
    import select
    import threading

    read_end, write_end = os.pipe()
    try:
        threads = threading.active_count()
        ours.close_in_background(write_end)
        assert threading.active_count() == threads
        assert select.select([read_end], [], [], 10)[0]
        assert os.read(read_end, 1) == b""
    finally:
        os.close(read_end)


def test_a_scan_releases_the_gil_only_when_large():
    assert ours.scan_checking_signals(0.0, 0) is False
    assert ours.scan_checking_signals(0.0, 1 << 30) is True


@pytest.mark.alone
@pytest.mark.parametrize("spin", [
    lambda: ours.spin_checking_signals(0.3),
    lambda: ours.spin_checking_in_halves(0.3),
    lambda: ours.scan_checking_signals(0.3, 0),
    lambda: ours.scan_checking_signals(0.3, 1 << 30),
], ids=["loop", "loop checking in halves", "small scan", "large scan"])
def test_other_threads_run_while_a_body_works(spin):
    """Between its steps a long body lets other threads run, as the eval loop does at its switch
    interval: a 1 ms ticker thread waits a few switch intervals, not the whole call. The bound leaves
    room for a loaded two-core machine, where the wait once reached ten intervals."""
    from tests.ticker import longest_wait

    retried(lambda: below(longest_wait(spin), 0.1, "seconds the ticker waited"))


def test_a_copy_in_steps_tells_whether_the_list_still_holds_it():
    import signal

    assert ours.items_checking([1, "a", None]) == ([1, "a", None], True)
    assert ours.items_checking((1, 2)) == ([1, 2], True)
    with pytest.raises(TypeError):
        ours.items_checking(iter([1]))
    # A handler (another thread alike) that replaces an item the copy has passed, between its steps.
    items = list(range(1_000_000))
    changes = []

    def handler(signum, frame):
        changes.append(signum)
        items[0] = object()

    previous = signal.signal(signal.SIGALRM, handler)
    outcomes = []
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.0005, 0.0005)
        while len(outcomes) < 200 and not any(not whole for whole, _ in outcomes):
            before = len(changes)
            copy, whole = ours.items_checking(items)
            outcomes.append((whole, len(changes) > before))
            assert len(copy) == len(items)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert not all(whole for whole, _ in outcomes)
    assert all(changed for whole, changed in outcomes if not whole)


@pytest.fixture
def two_cores():
    from tests.ticker import two_cores

    with two_cores():
        yield


@pytest.mark.alone
@pytest.mark.parametrize("spin", [
    lambda: ours.spin_checking_signals(0.3),
    lambda: ours.scan_checking_signals(0.3, 0),
], ids=["loop", "small scan"])
def test_a_waiting_thread_gets_its_turn_on_two_cores(two_cores, spin):
    """A loop that let go of the GIL unasked would take it straight back, and restart the interval
    after which the woken thread asks for it: that thread could wait the whole call."""
    from tests.ticker import longest_wait

    def measure():
        waits = [longest_wait(spin) for _ in range(3)]
        below(max(waits), 0.1, "seconds the ticker waited", waits)

    retried(measure)


@pytest.mark.alone
def test_a_waiting_thread_gets_its_turn_beside_code_that_lets_go_often(two_cores):
    """Code a loop calls (numpy, pandas) may let go of the GIL for an instant every fraction of a
    millisecond: each release restarts the interval after which the waiting thread asks for the
    GIL, so it never asks, and only gets in by winning a race at some release."""
    from tests.ticker import longest_wait

    # One long wait in five is left to a loaded two-core machine's scheduler; without the turns
    # most of them wait 0.1-0.3 s.
    def measure():
        waits = [longest_wait(lambda: ours.spin_releasing_often(0.3, 0.0002)) for _ in range(5)]
        holds(sum(wait >= 0.1 for wait in waits) <= 1, "seconds the ticker waited", waits)

    retried(measure)


@pytest.mark.alone
def test_a_loop_and_a_busy_thread_take_turns(two_cores):
    """Beside a thread busy in Python, a korvel loop and that thread each get a share, as two
    Python loops do: the loop lets go only when asked, and each turn costs it a switch interval."""
    import threading
    import time

    def measure():
        calls = 2_000_000
        while (alone := seconds(lambda: ours.check_signals_times(calls))) < 0.1:
            calls *= 2
        progress, stop = [0], threading.Event()

        def busy():
            while not stop.is_set():
                progress[0] += 1

        thread = threading.Thread(target=busy)
        thread.start()
        try:
            before = progress[0]
            time.sleep(0.2)
            rate_alone = (progress[0] - before) / 0.2
            beside = seconds(lambda: ours.check_signals_times(calls))
            before = progress[0]
            spinning = seconds(lambda: ours.spin_checking_signals(0.3))
            rate_beside = (progress[0] - before) / spinning
        finally:
            stop.set()
            thread.join()
        below(beside, 10 * alone + 1.0, "seconds alone", alone)
        above(rate_beside, 0.15 * rate_alone, "the busy thread's rate alone", rate_alone)

    retried(measure)


@pytest.mark.alone
@pytest.mark.skipif(ours.gil_turn_path() != "drop request",
                    reason="where the GIL's changes of holder are not read, the loop offers it every two switch "
                    "intervals, whoever held it meanwhile")
def test_a_loop_calling_python_code_keeps_its_turns_beside_a_busy_thread():
    """Where the eval loop hands the GIL over inside Python code that a loop calls, the loop's own
    offer of the GIL (to a thread that never asks) waits from then on: offered at the loop's next
    check, it cut the loop's turns short: 0.37-0.41 of the time, against 0.48-0.50 now. The shares
    are CPU times of the two threads, which other processes on the machine leave alone."""
    import threading
    import time

    def step():
        total = 0
        for k in range(200):
            total += k
        return total

    def measure():
        spent, stop = [], threading.Event()

        def busy():
            began = time.thread_time()
            while not stop.is_set():
                pass
            spent.append(time.thread_time() - began)

        thread = threading.Thread(target=busy)
        thread.start()
        try:
            began = time.thread_time()
            ours.spin_calling(1.0, step)
            mine = time.thread_time() - began
        finally:
            stop.set()
            thread.join()
        above(mine / (mine + spent[0]), 0.45, "CPU seconds of the loop and the busy thread", mine, spent[0])

    retried(measure)


@pytest.mark.parametrize("change, copied, whole", [
    (lambda items: items.clear(), 4095, False),
    (lambda items: items.__delitem__(slice(10, None)), 4095, False),
    (lambda items: items.__delitem__(slice(5000, None)), 5000, True),
    (lambda items: items.extend(range(3)), 10_003, True),
    (lambda items: items.__setitem__(slice(None), ["x"] * 10), 4095, False),
], ids=["cleared", "shortened below the copy", "shortened ahead of the copy", "extended", "replaced"])
def test_a_copy_in_steps_reads_the_length_again_after_each_check(change, copied, whole):
    """Whatever runs at a check (a handler, another thread) may shorten or clear the list: the copy
    goes on only over what the list still holds, never past its end."""
    from tests.check_sites import at_every_check, once

    items = list(range(10_000))
    hook = once(lambda: change(items))
    with at_every_check(hook):
        copy, now_whole = ours.items_checking(items)
    assert hook.calls >= 1
    assert len(copy) == copied and now_whole is whole
    assert copy[:10] == list(range(10))


def test_the_check_epoch_moves_wherever_other_code_may_have_run():
    """A loop learns again what it knew of a caller's list once the count has moved: at every
    check where the hook ran, and whenever the GIL comes back."""
    from tests.check_sites import at_every_check

    with at_every_check(lambda: None):
        before = ours.check_epoch()
        ours.check_signals_times(5)
        # At least once per check: a GIL hand-over to another thread of the suite moves it too.
        assert ours.check_epoch() - before >= 5
    before = ours.check_epoch()
    ours.release_gil_for(8 << 20)
    assert ours.check_epoch() > before


def test_the_check_hook_runs_at_every_kind_of_check_site_and_raises_through_it():
    from tests.check_sites import at_every_check

    calls = []
    with at_every_check(lambda: calls.append(1)):
        ours.check_signals_times(3)
        ours.release_gil_for(8 << 20)
        ours.release_gil_for(10)
    assert len(calls) == 4
    ours.check_signals_times(3)
    assert len(calls) == 4

    def fail():
        raise KeyboardInterrupt

    with at_every_check(fail), pytest.raises(KeyboardInterrupt):
        ours.check_signals_times(1)


@pytest.mark.parametrize("limit, rooms, take_between, found", [
    (1 << 20, [1000], False, [(1000, True)]),
    (4096, [100_000], False, [(0, False)]),  # over the limit: not kept
    (1 << 20, [5000, 1000], False, [(5000, False)]),  # the larger stays
    (1 << 20, [1000, 500], True, [(1000, True), (500, True), (0, False)]),  # taken whole each time
])
def test_a_spare_keeps_the_largest_block_within_its_limit(limit, rooms, take_between, found):
    assert ours.spare_takes(limit, rooms, take_between) == found
