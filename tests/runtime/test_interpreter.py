"""What the runtime does differently from one interpreter version to the next (its one place for
that is cpp/runtime/src/interpreter.*), checked on whichever version runs the suite: which path a
body's `self.<name>` read takes, and the errors and traceback entries it makes through the
interpreter's public API. That each read gives what a def's read gives is test_attributes.py."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import korvel._rt_test as ours

from ..measured import holds, retried
from . import fresh, twins

# The versions whose private functions and thread state the runtime was checked against; on
# others it reads generically.
KNOWN = (3, 11) <= sys.version_info[:2] <= (3, 13)
# Whether it reads the interpreter's private structs (the collections, the GIL, the eval flags,
# inline values): on the versions whose headers it knows them from (3.9 on), unless
# KORVEL_NO_INTERNALS turned that off for the process.
TURNED_OFF = os.environ.get("KORVEL_NO_INTERNALS", "0") not in ("", "0")
READS_KNOWN = (3, 9) <= sys.version_info[:2] <= (3, 13)
READS = READS_KNOWN and not TURNED_OFF
# A dict's kind of keys is read from 3.11: 3.9 and 3.10 install no header that defines a dict's
# keys, and a dict is scanned for keys that run code.
READS_KEYS_KIND = READS and sys.version_info >= (3, 11)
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
    if make is ours.Record and not DICT_IS_FREE and not READS:
        expected = GENERIC  # its values are kept inline, where nothing tells where they are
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
    # under its first chunk. Before 3.11 there is none, and a switch swaps the chain of frames,
    # which each greenlet starts anew: a stack is told by its first frame.
    first_frame = sys.version_info[:2] < (3, 11)
    assert ours.stack_identity_path() == ("frame data stack" if KNOWN else "first frame" if first_frame else "none")


def test_a_pass_tells_korvel_callers_by_the_stacks_innermost_python_frame():
    # A nested pass joins the open one only when no Python frame was pushed between them (the
    # frame being executed, read from the thread state, before 3.11 its public `frame`); elsewhere
    # every pass collects alone.
    assert ours.nesting_path() == ("hand-off" if KNOWN or sys.version_info < (3, 11) else "none")


def test_long_loops_let_go_of_the_gil_when_a_waiting_thread_asks():
    # The request of a thread that waited a switch interval, as the eval loop reads it; that it is
    # read right is test_helpers.py's (other threads get their turn, korvel keeps its own).
    assert ours.gil_turn_path() == ("drop request" if READS else "switch interval")


def test_a_check_knows_when_python_code_would_run():
    # The eval breaker's flags for a signal or a scheduled collection; that they are read right is
    # test_helpers.py's (handlers run in a loop that checks only then, and nothing runs without).
    assert ours.check_work_path() == ("eval breaker" if READS else "switch interval")


# ---- The interpreter's private structs ---------------------------------------------------------
# Found in the interpreter's own headers when korvel is built, and checked at the first import of
# a korvel module against what the interpreter shows in public; where a check fails, nothing of
# them is read, as on an unknown version.

PATHS = ("print(t.internals_path(), t.unseen_path(), t.gil_turn_path(), t.check_work_path(), t.lookups_scan_keys(),"
         " sep='|')")
READ = ["headers, checked", "interpreter counters", "drop request", "eval breaker", str(not READS_KEYS_KIND)]
NOT_READ = ["every read", "switch interval", "switch interval", "True"]


def test_the_check_at_import_passes_on_this_interpreter():
    # Where the kind of a dict's keys is not read, a dict is scanned for keys that run code.
    assert ours.lookups_scan_keys() is not READS_KEYS_KIND
    if not READS:
        expected = "turned off (KORVEL_NO_INTERNALS)" if READS_KNOWN else "an interpreter whose internals are not known"
        assert ours.internals_path() == "none: " + expected
        assert ours.unseen_path() == "every read"
        return
    assert ours.internals_path() == "headers, checked"
    assert ours.unseen_path() == "interpreter counters"


# A finaliser of a cycle that a collection frees.
CYCLE = "class Cycle:\n    def __del__(self): {}\na, b = Cycle(), Cycle(); a.o, b.o = b, a; del a, b\n"


@pytest.mark.skipif(not READS, reason="the internals are not read in this process")
@pytest.mark.parametrize("before", [
    "",
    # Imported by another thread than the main one, where no pending call runs.
    "import threading; done = []; threading.Thread(target=lambda: done.append(__import__('korvel._rt_test'))).start()\n"
    "while not done: pass",
    # Beside a thread that keeps asking for the GIL.
    "import threading; threading.Thread(target=lambda: [0 for _ in iter(int, 1)], daemon=True).start()",
    # In the middle of a collection: its callbacks, a finaliser it runs, and another thread while
    # that finaliser lets go of the GIL.
    "import gc; gc.callbacks.append(lambda phase, info: phase == 'start' and __import__('korvel._rt_test'))\n"
    "gc.collect()",
    "import gc\n" + CYCLE.format("__import__('korvel._rt_test')") + "gc.collect()",
    "import gc, threading; asked, imported = threading.Event(), threading.Event()\n"
    "def other(): asked.wait(); __import__('korvel._rt_test'); imported.set()\n"
    "threading.Thread(target=other).start()\n" + CYCLE.format("asked.set(); imported.wait(30)") + "gc.collect()",
], ids=["plain", "from another thread", "beside a busy thread", "in a gc callback", "in a finaliser",
        "in a thread while a finaliser waits"])
def test_the_check_passes_in_a_fresh_interpreter(before):
    done = fresh.run(before + "\nimport korvel._rt_test as t\n" + PATHS)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().split("|") == READ


def test_the_first_import_runs_no_collection_and_no_caller_code():
    # A collection at import would run the caller's callbacks and the finalisers of its cycles,
    # even with gc disabled, where a package written in Python runs none.
    done = fresh.run("import gc; seen = []; gc.callbacks.append(lambda phase, info: seen.append(phase))\n" +
                     CYCLE.format("seen.append('finaliser')") + "gc.disable(); import korvel.geo, korvel._rt_test\n"
                     "print(gc.isenabled(), list(seen), gc.collect() > 0, seen)")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False", "[]", "True", "['start',", "'finaliser',", "'finaliser',", "'stop']"]


def test_the_first_import_asks_no_import_hook_for_gc():
    # Where no one imported gc, the check makes a gc module of its own: an import would run the
    # caller's hooks.
    done = fresh.run("""
        import sys
        asked = []
        class Hook:
            def find_spec(self, name, path, target=None):
                asked.append(name)
        sys.meta_path.insert(0, Hook())
        import korvel._rt_test as t
        print(t.internals_path(), "gc" in asked, "gc" in sys.modules, sep="|")
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().split("|") == [READ[0] if READS else ours.internals_path(), "False", "False"]


@pytest.mark.skipif(not READS, reason="the internals are not read in this process")
@pytest.mark.parametrize("replace", [
    "gc.get_stats = lambda: seen.append(1) or real()",
    "gc.get_stats = gc.get_count",
    # Counts that are not the interpreter's, from a builtin that runs no Python code.
    "gc.get_stats = [dict(s, collections=s['collections'] + 1000) for s in real()].copy",
    "del gc.get_stats",
], ids=["a function", "another of gc's builtins", "a builtin of another object", "none"])
def test_a_get_stats_of_the_callers_is_not_run_and_the_check_waits(replace):
    # The check calls nothing but the interpreter's own gc.get_stats: it waits for a later
    # import, which makes it.
    done = fresh.run(f"""
        import gc
        seen, real = [], gc.get_stats
        {replace}
        import korvel._rt_test as t
        first = t.internals_path()
        gc.get_stats = real
        import korvel.ostel
        print(seen, first, t.internals_path(), sep="|")
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().split("|") == ["[]", "none: not checked yet: gc.get_stats is the caller's", READ[0]]


# Rounds of a race: a child with no korvel module yet imports korvel.ostel while another thread
# forks a grandchild as soon as it finds the main thread in that import; switching threads at
# every chance, it gets the GIL there mostly while the check lets go of it. Each grandchild prints
# what its korvel imports read; the first two lines are of children in no race, forked by a thread
# and by the main thread.
FORK_WHILE_CHECKING = """
    import os, signal, sys, threading, warnings
    NO_FORK = 3  # a round whose thread never found the import
    import korvel.core, korvel.errors  # what korvel.ostel imports: a round loads only the module
    {before}
    warnings.simplefilter("ignore", DeprecationWarning)  # fork() beside a thread

    def in_child(then):
        sys.stdout.flush()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                code = then() or 0
            finally:
                os._exit(code)
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])

    def report():
        signal.alarm(10)  # a child that waits for a thread it lacks ends here
        import korvel._rt_test as t
        first = t.internals_path()
        import korvel.external.sagmere
        print(first, t.internals_path(), sep="|", flush=True)

    def round():
        sys.setswitchinterval(1e-6)
        importing, main, ended = [True], threading.main_thread().ident, [NO_FORK]
        def forker():
            while importing:
                frame = sys._current_frames().get(main)
                while frame and not (frame.f_code.co_name == "create_module" and
                                     "korvel.ostel" in repr(frame.f_locals.get("spec"))):
                    frame = frame.f_back
                if frame:
                    ended[0] = in_child(report)
                    return
        thread = threading.Thread(target=forker)
        thread.start()
        import korvel.ostel
        importing.clear()
        thread.join()
        return ended[0]

    thread = threading.Thread(target=in_child, args=(report,))
    thread.start()
    thread.join()
    in_child(report)
    # On a busy machine the import may end before the thread finds it: rounds go on until 15 forked.
    forks = 0
    for _ in range(100):
        ended = in_child(round)
        if ended == NO_FORK:
            continue
        if ended:
            print("a child ended with", ended)
            break
        forks += 1
        if forks == 15:
            break
"""


# The race needs the thread running beside the import: on a loaded machine (or one core) it may
# not find the import in any round.
@pytest.mark.alone
@pytest.mark.skipif(not READS, reason="the internals are not read in this process")
@pytest.mark.parametrize("before", ["import gc", ""], ids=["gc imported", "gc not imported"])
def test_a_child_forked_while_the_check_let_go_of_the_gil_has_no_check_running(before):
    # Its next import makes the check, as in any child forked by a thread (on 3.13.0 a pending
    # call is not flagged for that child, and the check fails there); one forked after the check
    # has its parent's verdict. Where no one imported gc, the check makes a gc module of its own,
    # and waits for no import lock that the main thread held.
    def measure():
        done = fresh.run(FORK_WHILE_CHECKING.format(before=before))
        assert done.returncode == 0, done.stderr
        by_thread, by_main, *forked = done.stdout.strip().split("\n")
        for line in by_thread, by_main:
            assert line.split("|")[0] == line.split("|")[1] and "not checked yet" not in line
        assert all(line in (by_thread, by_main) for line in forked), done.stdout
        holds(forked, "no round found the import")

    retried(measure)


@pytest.mark.skipif(not READS, reason="the internals are not read in this process")
def test_where_a_check_fails_nothing_is_read_for_good():
    # Counts that are not the interpreter's, reported to a check made after a first one waited
    # (for a get_stats of the caller's); a later import, with the true counts, checks nothing.
    done = fresh.run("import gc; real = gc.get_stats; gc.get_stats = lambda: real()\n"
                     "import korvel._rt_test as t\ngc.get_stats = real; t.offset_reported_collections(1000)\n"
                     "import korvel.ostel\nt.offset_reported_collections(0); import korvel.geo\n" + PATHS + "\n"
                     "print(t.attr_read_path(t.Record(), '_data'), t.unseen_epoch() != t.unseen_epoch())")
    assert done.returncode == 0, done.stderr
    paths, reads = done.stdout.strip().split("\n")
    assert paths.split("|") == ["none: the finished collections disagree with gc.get_stats()", *NOT_READ]
    assert reads == ("generic lookup" if not DICT_IS_FREE else "instance dict") + " True"


# What runs with KORVEL_NO_INTERNALS set: the thickness filter (which trusts what it learnt of a
# caller's list while the unseen count stands), the signal checks and the turns a loop gives other
# threads (beside code that lets go often, and beside the layer update, whose steps on that path
# delete from the list), and the reads of the paths themselves.
WITHOUT_INTERNALS = [
    "tests/geo/test_filter.py",
    "--deselect", "tests/geo/test_filter.py::test_other_threads_and_a_child_forked_inside_munch_recurse_as_deep_as_the_interpreter_allows",
    "--deselect", "tests/geo/test_filter.py::test_a_thread_sees_the_interpreters_own_frame_evaluation_while_filters_run",
    "tests/runtime/test_helpers.py::test_check_signals_runs_handlers_while_a_body_works",
    "tests/runtime/test_helpers.py::test_without_a_signal_no_handler_is_due",
    "tests/runtime/test_helpers.py::test_a_waiting_thread_gets_its_turn_on_two_cores",
    "tests/runtime/test_helpers.py::test_a_waiting_thread_gets_its_turn_beside_code_that_lets_go_often",
    "tests/test_long_loops.py::test_soil_layout[update_layers]",
    "tests/runtime/test_helpers.py::test_a_loop_and_a_busy_thread_take_turns",
    "tests/runtime/test_helpers.py::test_the_check_epoch_moves_wherever_other_code_may_have_run",
    "tests/runtime/test_unseen.py",
    "tests/runtime/test_attributes.py",
    "tests/runtime/test_interpreter.py",
]


@pytest.mark.alone
@pytest.mark.skipif(not READS, reason="this process reads nothing of the internals already")
def test_with_the_internals_turned_off_korvel_gives_the_same_results():
    """KORVEL_NO_INTERNALS makes a fresh interpreter read nothing of the interpreter's private
    structs, as where a check at import fails: the tests above give the same results there, at
    the price of the paths that need none."""
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *WITHOUT_INTERNALS],
                          cwd=Path(__file__).parents[2], capture_output=True, text=True, timeout=600,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "KORVEL_NO_INTERNALS": "1"})
    assert done.returncode == 0, done.stdout[-6000:] + done.stderr[-2000:]
    assert " passed" in done.stdout and " failed" not in done.stdout
