"""The interpreter's edges: the recursion limit reached inside korvel code, daemon threads in
korvel code when the interpreter exits, subinterpreters, generators that keep a `with` open, and
class headers inside a class body. Crash cases run in a fresh interpreter, several times each."""

import gc
import json
import os
import re
import shutil
import sys
import textwrap
import weakref

import pytest

from korvel import _rt_test

from ..measured import below, retried
from . import fresh, twins
from .fresh import SANITIZED

RUNS = 3


def run_fresh(code):
    return fresh.run(code, timeout=120)


AT_THE_LIMIT = """
    def at_limit(call):
        def down():
            call()
            down()
        try:
            down()
        except RecursionError:
            print("RecursionError")
"""

RECURSION = {
    "layout containing itself": """
        from korvel.geo import SoilLayout
        lo = SoilLayout([])
        lo.layers.append(lo)
        try:
            repr(lo)
        except RecursionError:
            print("RecursionError")
    """,
    "3000 nested soils": """
        from korvel.core import Color
        from korvel.geo import Soil
        s = "x"
        for _ in range(3000):
            s = Soil(s, Color(1, 2, 3))
        try:
            repr(s)
        except RecursionError:
            print("RecursionError")
    """,
    "Soil.__eq__ at the limit": textwrap.dedent(AT_THE_LIMIT) + textwrap.dedent("""
        from korvel.core import Color
        from korvel.geo import Soil
        a = Soil("a", Color(1, 2, 3))
        at_limit(lambda: a == a)
    """),
    "GenericAnalysis at the limit": textwrap.dedent(AT_THE_LIMIT) + textwrap.dedent("""
        from korvel.external.generic import GenericAnalysis
        at_limit(lambda: GenericAnalysis(files=[]))
    """),
    "list containing itself under a recursion guard": """
        from korvel import _rt_test
        loop = []
        loop.append(loop)
        try:
            _rt_test.nesting_depth(loop)
        except RecursionError:
            print("RecursionError")
    """,
}


def reachable_depth():
    def down(n):
        try:
            return down(n + 1)
        except RecursionError:
            return n

    return down(0)


def test_recursion_guard_raises_and_leaves_the_depth_as_it_was():
    nested = [[[], [[]]], []]
    assert _rt_test.nesting_depth(nested) == twins.nesting_depth(nested) == 4
    before = reachable_depth()
    loop = []
    loop.append(loop)
    for _ in range(3):
        with pytest.raises(RecursionError, match="^maximum recursion depth exceeded while measuring a nested list$"):
            _rt_test.nesting_depth(loop)
    assert _rt_test.nesting_depth(nested) == 4
    assert reachable_depth() == before


@pytest.mark.parametrize("code", RECURSION.values(), ids=RECURSION.keys())
def test_recursion_limit_raises_recursion_error(code):
    for p in fresh.run_together(code, RUNS):
        assert p.returncode == 0, p.stderr[-2000:]
        assert p.stdout.strip().endswith("RecursionError")


SLOW_DATE = """
        import datetime, time
        from korvel.parametrization import _serialize_params
        class Slow(datetime.date):
            def isoformat(self):
                end = time.monotonic() + 2
                while time.monotonic() < end:
                    pass
                return "x"
"""

DAEMON = {
    "streamed value as a file": """
        from korvel.external.brevan import _StreamedDict
        def work():
            while True:
                _StreamedDict.from_dict({"a": "QUJD" * 200000}).get_value_as_file("a")
    """,
    "layout repr": """
        from korvel.core import Color
        from korvel.geo import Soil, SoilLayer, SoilLayout
        layout = SoilLayout([SoilLayer(Soil(f"S{i}", Color(1, 2, 3)), -i, -i - 1) for i in range(200)])
        def work():
            while True:
                repr(layout)
    """,
    "layout from_dict and update_layers": """
        from korvel.core import Color
        from korvel.geo import Soil, SoilLayer, SoilLayout
        d = SoilLayout([SoilLayer(Soil(f"S{i % 3}", Color(1, 2, 3)), -i, -i - 1) for i in range(200)]).serialize()
        def work():
            while True:
                SoilLayout.from_dict(d).update_layers()
    """,
    # Python code that korvel calls, still running when the interpreter finalises: the thread
    # parks when it next asks for the GIL rather than unwind through korvel frames.
    "date whose isoformat is busy past the exit": SLOW_DATE + """
        def work():
            while True:
                _serialize_params({"d": Slow(2020, 1, 1)})
    """,
    # Threads that korvel met and that have ended leave their records to later ones.
    "the same after threads that ended": SLOW_DATE + """
        import threading
        for _ in range(20):
            t = threading.Thread(target=_serialize_params, args=({"n": 1},))
            t.start()
            t.join()
        def work():
            _serialize_params({"d": Slow(2020, 1, 1)})
    """,
    # Korvel code still running at exit: a scan without the GIL and a loop that holds it.
    "scan without the GIL past the exit": """
        from korvel import _rt_test
        def work():
            while True:
                _rt_test.scan_checking_signals(10.0, 1 << 30)
    """,
    "loop holding the GIL past the exit": """
        from korvel import _rt_test
        def work():
            while True:
                _rt_test.spin_checking_signals(10.0)
    """,
    # Keeps entering and leaving recursion levels within one call while the interpreter exits: no
    # level may stay counted (RecursionError in a thread being ended).
    "two threads serializing many rows": """
        import threading
        from korvel.parametrization import _serialize_params
        rows = {"rows": [{f"a{i}": float(i) for i in range(8)} for _ in range(60000)]}
        def work():
            while True:
                _serialize_params(rows)
        threading.Thread(target=work, daemon=True).start()
    """,
    "callback still running at exit": """
        import time
        from korvel import _rt_test
        class Slow:
            def __enter__(self):
                time.sleep(1.0)
                return iter([1])
            def __exit__(self, *exc):
                pass
        def work():
            while True:
                for _ in _rt_test._entered_items(Slow()):
                    pass
    """,
    "generator with an open with": """
        import contextlib, io
        from korvel import _rt_test
        def work():
            while True:
                for _ in _rt_test._entered_items(contextlib.nullcontext(iter(range(1000)))):
                    pass
    """,
}


@pytest.mark.parametrize("code", DAEMON.values(), ids=DAEMON.keys())
def test_daemon_thread_in_korvel_code_at_exit(code):
    # As a daemon thread running Python code: the process ends with the main thread's status.
    code = textwrap.dedent(code) + textwrap.dedent("""
        import sys, threading, time
        threading.Thread(target=work, daemon=True).start()
        time.sleep(0.3)
        print("main done")
        sys.exit(3)
    """)
    for p in fresh.run_together(code, RUNS):
        assert (p.returncode, p.stdout.strip()) == (3, "main done"), p.stderr[-2000:]
        assert not any(sign in p.stderr for sign in ("Fatal", "FATAL", "terminate called", "RecursionError"))


def test_threads_ended_at_exit_park_before_unwinding_on_glibc():
    # glibc ends them by forced unwinding, through korvel frames; its list of cleanup handlers lets
    # them park first. Elsewhere (musl) pthread_exit ends a thread without unwinding it.
    try:
        glibc = (os.confstr("CS_GNU_LIBC_VERSION") or "").startswith("glibc")
    except (ValueError, OSError):
        glibc = False
    assert _rt_test.exit_path() == ("parks before unwinding" if glibc else "ended by the platform")


PARKS = _rt_test.exit_path() == "parks before unwinding"


def test_daemon_thread_importing_each_module_at_exit():
    # The exiting interpreter ends the thread inside the module's creation or exec (the check of
    # the interpreter's internals, the imports the exec makes, its own code), or just before: it
    # parks there, and the process ends with the interpreter's status. Each module once, its import
    # begun 0-10 ms after the exit or the exit 0-10 ms after it; bench/exit_imports.py runs each
    # module many times.
    modules = fresh.korvel_modules()
    assert "korvel.ostel" in modules and "korvel._rt_test" in modules
    specs = {}
    for k, name in enumerate(modules):
        delay = str(k % 11 / 1000)
        specs[name] = dict(code=fresh.IMPORT_AT_EXIT, args=(name, delay, "0") if k % 2 else (name, "0", delay))
    with fresh.started(specs) as runs:
        for name, process in runs.items():
            p = fresh.finish(process, timeout=120)
            assert p.returncode == 0, (name, p.stderr[-2000:])
            assert not any(sign in p.stderr for sign in ("Fatal", "FATAL", "terminate called")), (name, p.stderr)


# How the main thread ends in the run of each batch, and the status the interpreter gives it.
ENDS = {"end": 0, "exit": 3, "raise": 1}
# Entries that leave a thread unknown by design (a traverse lets go of nothing), or where the thread's
# own collection does not always clear an object (MET_BY has the collector clear each type).
UNWATCHED = ("tp_traverse", "tp_clear")


@pytest.mark.skipif(not PARKS, reason="threads park before unwinding on glibc alone")
def test_every_entry_parks_its_thread_at_exit():
    # Each function of korvel's that the interpreter calls, found by walking the runtime's types in
    # every module, is the first korvel contact of a daemon thread, which keeps calling it with a
    # collection primed to run inside it and finalisers that sleep while the interpreter exits:
    # every status is the interpreter's, and every thread parks. Here the test module's copy of
    # the runtime, which makes an object of each type; bench/exit_imports.py --entries walks other
    # modules' copies too, and runs them many times; test_entries.py checks that every copy's
    # functions are entries.
    batches = [("korvel._rt_test",)]
    specs = {(k, end): dict(code=fresh.ENTRIES_AT_EXIT, args=(end, *batch))
             for k, batch in enumerate(batches) for end in ENDS}
    found, reached = set(), set()
    with fresh.started(specs) as runs:
        for (k, end), process in runs.items():
            p = fresh.finish(process, timeout=300)
            assert p.returncode == ENDS[end], (batches[k], end, p.stderr[-2000:])
            assert not any(sign in p.stderr for sign in ("Fatal", "FATAL", "terminate called")), p.stderr[-2000:]
            report = json.loads(p.stdout.splitlines()[0])
            parked = set(re.findall(r"korvel: parked (\d+)", p.stderr))
            missed = [label for tid, label in report["threads"].items()
                      if tid not in parked and not label.endswith(UNWATCHED)]
            assert not missed, (end, missed)
            found.update(report["found"])
            reached.update(report["reached"])
    # Each "<module of the copy>: <type>: <slot>".
    assert {"tp_descr_get", "vectorcall", "tp_dealloc", "tp_iternext", "mp_ass_subscript"} <= {
        label.split(": ")[2].split()[0] for label in reached}
    assert found == reached, found - reached


# A thread that came into korvel code only by one way, then spins in Python code (`work`, which
# sets `ready` once it came in). The interpreter ends it at exit, while a slow flush of sys.stdout
# keeps the exit going: it parks, and says so, only if that way made it known to the runtime.
MET_BY = {
    "a module's creation and exec": """
        def work():
            import korvel.external.ombrix  # whose exec calls no korvel function
            ready.set()
            spin()
    """,
    "a call whose binding fails": """
        def work():
            for args in ((1, 2), ()):
                try:
                    _rt_test.scaled(*args)
                except TypeError:
                    pass
            ready.set()
            spin()
    """,
    # The collector clears a cycle through each of the runtime's types on a thread korvel never met.
    "the collector's clear": """
        gc.disable()
        for kind in ("function", "generator", "holder", "class body's locals"):
            items = []
            obj = {"function": _rt_test.make_counter, "generator": lambda: _rt_test.walk(items),
                   "holder": lambda: _rt_test.keep(items),
                   "class body's locals": lambda: _rt_test.class_body_value(
                       "[__import__('sys')._getframe().f_locals]").pop()}[kind]()
            items.append(obj)
            if kind == "function":
                obj.items = items
            elif kind == "class body's locals":
                obj["items"] = items
        del obj, items
        def work():
            gc.collect()
            ready.set()
            spin()
    """,
    # The collector finalises a generator that stopped inside a `with` on a thread korvel never
    # met: its `with` is left with GeneratorExit, in Python code that the exit ends.
    "a generator's finaliser inside a with": """
        class Manager:
            def __enter__(self):
                return iter([1, 2])
            def __exit__(self, *exc):
                ready.set()
                spin()
        gc.disable()
        manager = Manager()
        manager.items = _rt_test._entered_items(manager)
        next(manager.items)
        del manager
        work = gc.collect
    """,
}


@pytest.mark.skipif(not PARKS, reason="threads park before unwinding on glibc alone")
@pytest.mark.parametrize("code", MET_BY.values(), ids=MET_BY.keys())
def test_thread_that_korvel_met_one_way_parks_at_exit(code):
    code = textwrap.dedent("""
        import gc, sys, threading, time
        from korvel import _rt_test
        _rt_test.say_when_parking()
        ready = threading.Event()
        def spin():
            while True:
                time.sleep(0.001)
    """) + fresh.SLOW_EXIT + textwrap.dedent("""
        sys.stdout = SlowExit(1.0)  # the daemon thread's next turn, also on a loaded machine
    """) + textwrap.dedent(code) + textwrap.dedent("""
        threading.Thread(target=work, daemon=True).start()
        assert ready.wait(60)
        print("main done")
    """)
    for p in fresh.run_together(code, 2):
        assert (p.returncode, p.stdout.strip()) == (0, "main done"), p.stderr[-2000:]
        assert p.stderr.count("korvel: parked") == 1, p.stderr[-2000:]
        assert not any(sign in p.stderr for sign in ("Fatal", "FATAL", "terminate called")), p.stderr


def test_a_record_let_go_at_thread_end_serves_only_its_next_thread():
    # An ending thread lets its record go in the runtime's key destructor; another thread may take
    # it at once, while korvel code still runs on the ending one from a later key destructor
    # (another library's). That code gets a record of its own in every module that had met the
    # thread, the one that made the record (geo here) and one that found it made.
    done = run_fresh("""
        import threading, time
        from korvel import _rt_test as t
        from korvel.geo import SoilLayout
        ids = {}
        released, taken, checked = threading.Event(), threading.Event(), threading.Event()

        def at_end():
            released.set()
            assert taken.wait(60)
            SoilLayout([])
            ids["at end"] = t.current_stack()[1]
            checked.set()

        def first():
            SoilLayout([])
            ids["first"] = t.current_stack()[1]
            t.at_thread_end(at_end)

        def second():
            assert released.wait(60)
            ids["second"] = t.current_stack()[1]
            taken.set()
            assert checked.wait(60)
            ids["second later"] = t.current_stack()[1]

        threads = [threading.Thread(target=second), threading.Thread(target=first)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        while t.thread_end_calls() < 1:
            time.sleep(0.001)
        print(ids["second"] == ids["first"], ids["at end"] != ids["second"], ids["second later"] == ids["second"])
    """)
    assert done.stdout.split() == ["True", "True", "True"], done.stderr[-2000:]


# Atexit handlers that wait for a thread which uses korvel, registered before korvel's first
# import, which the thread makes where it uses korvel. The thread waits for `go` before its korvel
# calls: a handler registered after the waiting one, and so run just before it, sets it. The
# handler registered first, run last, prints how many items the thread handled.
JOINED_AT_EXIT = {
    "queue listener stopped": """
        import logging, logging.handlers
        class Handler(logging.Handler):
            def emit(self, record):
                from korvel.parametrization import _serialize_params  # imported where it is used
                imported.set()
                go.wait()
                done.append(_serialize_params({"msg": record.getMessage()}))
        q = queue.Queue()
        listener = logging.handlers.QueueListener(q, Handler())
        listener.start()
        atexit.register(listener.stop)  # the usual way to flush a queue listener at exit
        atexit.register(go.set)
        log = logging.getLogger("x")
        log.addHandler(logging.handlers.QueueHandler(q))
        log.setLevel(logging.INFO)
        log.info("first")
        imported.wait()
        for i in range(2000):
            log.info("record %d", i)
    """,
    "queue joined": """
        q = queue.Queue()
        def worker():
            from korvel.parametrization import _serialize_params
            imported.set()
            go.wait()
            while True:
                item = q.get()
                done.append(_serialize_params({"n": item}))
                q.task_done()
        atexit.register(q.join)
        atexit.register(go.set)
        threading.Thread(target=worker, daemon=True).start()
        imported.wait()
        for i in range(2001):
            q.put(i)
    """,
}


def test_atexit_handlers_may_wait_for_threads_that_use_korvel():
    head = textwrap.dedent("""
        import atexit, queue, threading
        done = []
        atexit.register(lambda: print(len(done)))
        go, imported = threading.Event(), threading.Event()
    """)
    specs = {(name, run): dict(code=head + textwrap.dedent(code)) for name, code in JOINED_AT_EXIT.items()
             for run in range(2)}
    with fresh.started(specs) as runs:
        for (name, _), process in runs.items():
            p = fresh.finish(process, timeout=60)
            assert (p.returncode, p.stdout.strip()) == (0, "2001"), (name, p.stderr[-2000:])


# A daemon thread that keeps calling a korvel pager whose callback runs `before`; PAGES is a
# whole korvel call.
PAGES = "list(O._iter_paginated_response(lambda l, o: (1, [1] if o == 0 else [])))"
BUSY = """
    import contextvars
    def page(limit, offset):
        {before}
        return 1, [1] if offset == 0 else []
    def busy():
        while True:
            list(O._iter_paginated_response(page))
    threading.Thread(target=busy, daemon=True).start()
    time.sleep(0.05)
"""

IDLE_AT_EXIT = {
    "greenlet suspended in a call, main thread": "suspend()",
    "greenlet suspended in a call, other thread": """
        idle = threading.Event()
        def run():
            suspend()
            idle.wait()
        threading.Thread(target=run, daemon=True).start()
    """,
    # A greenlet whose run is C or korvel code, its first frame korvel's: a stack of its own.
    "greenlet run by C code suspended in a call, other thread": """
        idle = threading.Event()
        def run():
            main = greenlet.getcurrent()
            g = greenlet.greenlet(next)
            g.switch(O._iter_paginated_response(lambda limit, offset: main.switch()))
            waiting.append(g)
            idle.wait()
        threading.Thread(target=run, daemon=True).start()
    """,
    "form pass as a suspended greenlet's run, other thread": """
        from korvel.parametrization import Parametrization, Tab, TextField
        idle = threading.Event()
        def run():
            main = greenlet.getcurrent()
            class Form(Parametrization):
                tab = Tab("Tab")
                tab.t = TextField("T", visible=lambda params, **kwargs: main.switch())
            g = greenlet.greenlet(Form()._generate)
            g.switch({"tab": {"t": "x"}}, entity_id=1, entity_name="e", workspace_id=2)
            waiting.append(g)
            idle.wait()
        threading.Thread(target=run, daemon=True).start()
    """,
    # Waits for the GIL in Python code a korvel call runs: the exit lets it park rather than be
    # ended by unwinding through korvel frames (a crash).
    "thread in a korvel call's callback": BUSY.format(before="pass"),
    # The same with the callback in another context: the frames below are still on its stack.
    "callback in another context": BUSY.format(before=f"contextvars.copy_context().run(lambda: {PAGES})"),
    "callback replacing its greenlet's context": BUSY.format(
        before=f"greenlet.getcurrent().gr_context = contextvars.Context(); {PAGES}"
    ),
    # Still in the callback when the interpreter finalises: parks off the greenlet's stack.
    "greenlet busy in a korvel call's callback": """
        def spin(limit, offset):
            while True:
                pass
        threading.Thread(target=lambda: greenlet.greenlet(lambda: list(O._iter_paginated_response(spin))).switch(),
                         daemon=True).start()
        time.sleep(0.05)
    """,
}


@pytest.mark.alone
@pytest.mark.skipif(SANITIZED, reason="greenlet's stack copies read AddressSanitizer's guard zones")
@pytest.mark.parametrize("code", IDLE_AT_EXIT.values(), ids=IDLE_AT_EXIT.keys())
def test_exit_does_not_wait_for_threads_in_korvel_code(code):
    # Nothing korvel does at exit waits for them: a busy thread parks when the interpreter ends it,
    # a greenlet switched away inside a korvel call runs no korvel code. The two handlers around
    # korvel's first import time what korvel adds to the exit between them.
    code = textwrap.dedent("""
        import atexit, threading, time
        import greenlet
        started = []
        atexit.register(lambda: print(f"{time.monotonic() - started[0]:.3f}"))
        import korvel.ostel as O
        atexit.register(lambda: started.append(time.monotonic()))
        waiting = []
        def suspend():
            main = greenlet.getcurrent()
            g = greenlet.greenlet(lambda: next(O._iter_paginated_response(lambda limit, offset: main.switch())))
            g.switch()
            waiting.append(g)
    """) + textwrap.dedent(code) + textwrap.dedent("""
        time.sleep(0.05)
        print("main done")
    """)

    def measure():
        p = run_fresh(code)
        assert p.returncode == 0, p.stderr[-2000:]
        done, waited = p.stdout.splitlines()
        assert done == "main done"
        below(float(waited), 0.25, "seconds korvel added to the exit")

    retried(measure)


# Recursion over an endless range that fills the address space the process may use: where the C++
# runtime made a thread's exception data at its first throw, glibc aborted for want of memory
# there, in a layout that setarch -R (no randomisation) makes certain on 3.12.
EXHAUSTED = """
    import resource, threading
    import korvel.parametrization as P
    def exhaust():
        resource.setrlimit(resource.RLIMIT_AS, (600 << 20, resource.RLIM_INFINITY))
        try:
            P._add_key_recursive({{}}, range(10**18), 1)
        except BaseException as e:
            print(type(e).__name__)
    {start}
"""
LAYOUTS = [[], ["setarch", "-R"]] if shutil.which("setarch") else [[]]


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer's shadow memory takes more address space than the limit")
@pytest.mark.parametrize("start", ["exhaust()", "t = threading.Thread(target=exhaust)\nt.start()\nt.join()"],
                         ids=["main thread", "new thread"])
def test_memory_exhausted_at_a_first_throw_raises_memory_error(start):
    for p in fresh.run_together(textwrap.dedent(EXHAUSTED).format(start=start), prefixes=LAYOUTS):
        assert (p.returncode, p.stdout.strip()) == (0, "MemoryError"), p.stderr[-2000:]


# A new thread whose first korvel code comes once the memory the address space allows is used up:
# the thread's record cannot be made. `attempt` returns "done" when what it does goes through.
FIRST_CONTACT = """
    import contextlib, ctypes, resource, threading
    import korvel.parametrization as P
    from korvel import _rt_test
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    def in_exhausted_thread(attempt):
        outcome = []
        def work():
            vm = int(open("/proc/self/statm").read().split()[0]) * 4096
            resource.setrlimit(resource.RLIMIT_AS, (vm + (100 << 20), resource.RLIM_INFINITY))
            blocks = None  # a list threaded through the blocks themselves: nothing else to allocate
            for size in (1 << 20, 4096, 16):
                while block := libc.malloc(size):
                    ctypes.c_void_p.from_address(block).value = blocks
                    blocks = block
            try:
                outcome.append(attempt())
            except MemoryError:
                outcome.append("MemoryError")
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            while blocks:
                block, blocks = blocks, ctypes.c_void_p.from_address(blocks).value
                libc.free(block)
        t = threading.Thread(target=work)
        t.start()
        t.join()
        print(*outcome)
"""
FIRST_CONTACTS = {
    "call": """
        in_exhausted_thread(lambda: P._serialize_params({"a": 1}) and "done")
    """,
    "generator step": """
        steps = _rt_test._entered_items(contextlib.nullcontext(iter([1])))
        in_exhausted_thread(lambda: next(steps) and "done")
    """,
    "release": """
        held = [_rt_test._entered_items(contextlib.nullcontext(iter([1])))]
        in_exhausted_thread(lambda: held.clear() or "done")
    """,
}


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer's shadow memory takes more address space than the limit")
def test_memory_exhausted_at_a_threads_first_korvel_code_raises_memory_error():
    specs = {(name, tuple(prefix)): dict(code=textwrap.dedent(FIRST_CONTACT) + textwrap.dedent(code), prefix=prefix)
             for name, code in FIRST_CONTACTS.items() for prefix in LAYOUTS}
    with fresh.started(specs) as runs:
        for key, process in runs.items():
            p = fresh.finish(process, timeout=60)
            assert p.returncode == 0 and p.stdout.strip() in ("done", "MemoryError"), (key, p.stderr[-2000:])


def test_subinterpreter_is_refused():
    p = run_fresh("""
        import _testcapi
        print(_testcapi.run_in_subinterp("import korvel._rt_test"))
    """)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "-1"
    assert "ImportError: module korvel._rt_test does not support loading in subinterpreters" in p.stderr


def test_nested_class_may_name_a_sibling_as_base():
    assert _rt_test.Family.B.__mro__ == (_rt_test.Family.B, _rt_test.Family.A, object)
    assert _rt_test.Family.B.__qualname__ == "Family.B"
    assert _rt_test.Family.B().who() == "A"


class Manager:
    """A context manager that records how it was left; its value is an iterator of `items`."""

    def __init__(self, items, suppress=False):
        self.items, self.suppress, self.exits = items, suppress, []

    def __enter__(self):
        return iter(self.items)

    def __exit__(self, *exc):
        self.exits.append(exc)
        return self.suppress


def failing(n):
    yield from range(n)
    raise KeyError("inner")


class TestGeneratorWith:
    def test_entered_at_first_item_left_at_exhaustion(self):
        m = Manager([1, 2])
        g = _rt_test._entered_items(m)
        assert m.exits == [] and g.__qualname__ == "_entered_items"
        assert list(g) == [1, 2]
        assert m.exits == [(None, None, None)]

    @pytest.mark.parametrize("suppress", [False, True])
    def test_failure_leaves_the_with_with_the_exception(self, suppress):
        m = Manager(failing(2), suppress)
        g = _rt_test._entered_items(m)
        assert [next(g), next(g)] == [0, 1]
        if suppress:
            assert list(g) == []
        else:
            with pytest.raises(KeyError, match="inner"):
                next(g)
        (exc_type, exc, tb), = m.exits
        assert exc_type is KeyError and isinstance(exc, KeyError) and tb is not None
        assert list(g) == []

    def test_close_and_collection_leave_the_with_once(self):
        # With GeneratorExit, as Python's close() raises it where the generator stands.
        def kinds(exits):
            return [(kind, type(error), type(tb).__name__) for kind, error, tb in exits]

        m = Manager([1, 2, 3])
        g = _rt_test._entered_items(m)
        assert next(g) == 1
        g.close()
        g.close()
        assert kinds(m.exits) == [(GeneratorExit, GeneratorExit, "traceback")]
        m2 = Manager([1, 2])
        g2 = _rt_test._entered_items(m2)
        next(g2)
        del g2
        assert kinds(m2.exits) == [(GeneratorExit, GeneratorExit, "traceback")]

    def test_cycle_through_the_state_is_collected(self):
        m = Manager([1, 2])
        g = _rt_test._entered_items(m)
        m.generator = g  # manager -> generator -> state -> manager
        next(g)
        ref = weakref.ref(m)
        del m, g
        gc.collect()
        assert ref() is None

    def test_not_a_context_manager(self):
        # Before 3.11 the interpreter's `with` names the missing method in an AttributeError.
        error, text = ((TypeError, "'int' object does not support the context manager protocol")
                       if sys.version_info >= (3, 11) else (AttributeError, "__enter__"))
        with pytest.raises(error, match=text):
            next(_rt_test._entered_items(1))
