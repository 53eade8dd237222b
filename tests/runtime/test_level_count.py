"""A level of korvel code counts where the interpreter counts a Python frame, so it stays with
the greenlet that entered it while that greenlet is suspended, and a new thread or a forked child
starts with none; and the main thread's stack is watched as its limit stands now. Each case runs
in a fresh interpreter, since a failure here can be a crash."""

import sys
import textwrap

import pytest

from . import fresh

# greenlet copies stacks whole, the sanitizer's guard zones included, which it reports.
needs_greenlet = pytest.mark.skipif(fresh.SANITIZED, reason="greenlet's stack copies read AddressSanitizer's guard zones")

# reach(): how many nested lists korvel measures at the recursion limit 1000, on a new thread.
REACH = """
import sys, threading
from korvel import _rt_test
import korvel.ostel as ostel

sys.setrecursionlimit(1000)

def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value

def deepest():
    low, high = 0, 1000
    while low < high:
        middle = (low + high + 1) // 2
        try:
            _rt_test.nesting_depth(nested(middle))
            low = middle
        except RecursionError:
            high = middle - 1
    return low

def reach():
    out = []
    thread = threading.Thread(target=lambda: out.append(deepest()))
    thread.start()
    thread.join()
    return out[0]
"""


def run(code):
    p = fresh.run(REACH + textwrap.dedent(code))
    assert p.returncode == 0, p.stdout[-1000:] + p.stderr[-2000:]
    return p.stdout.split()


@needs_greenlet
def test_suspended_greenlets_keep_their_levels_to_themselves():
    # Each greenlet switches away inside a korvel generator step; the Python generator twin runs
    # all of them on every version.
    out = run("""
        import greenlet
        main = greenlet.getcurrent()

        def pages(limit, offset):
            main.switch()
            return 0, []

        def twin(pages):
            yield from pages(limit=1, offset=0)[1]

        for stream in (ostel._iter_paginated_response, twin):
            suspended = [greenlet.greenlet(lambda: list(stream(pages))) for _ in range(3000)]
            for g in suspended:
                g.switch()
            print(deepest() > 900, reach() > 900)
            for g in suspended:
                g.switch()
            print(all(g.dead for g in suspended))
    """)
    assert out == ["True", "True", "True"] * 2


@needs_greenlet
def test_a_new_thread_starts_with_no_levels():
    # After a fork while another thread is deep in korvel code, and after a thread that ended with
    # greenlets suspended inside korvel steps, a new thread reaches as deep as the first did.
    out = run("""
        import os, greenlet
        first = reach()

        deep, done = threading.Event(), threading.Event()
        calls = []

        def pages(limit, offset):
            calls.append(1)
            if len(calls) < 300:
                return 1, list(ostel._iter_paginated_response(pages))
            deep.set()
            done.wait()
            return 0, []

        busy = threading.Thread(target=lambda: list(ostel._iter_paginated_response(pages)))
        busy.start()
        deep.wait()
        pid = os.fork()
        if pid == 0:
            os.write(1, b"%d\\n" % reach())
            os._exit(0)
        os.waitpid(pid, 0)
        done.set()
        busy.join()

        kept = []

        def suspend_many():
            home = greenlet.getcurrent()

            def pages(limit, offset):
                home.switch()
                return 0, []

            for _ in range(500):
                g = greenlet.greenlet(lambda: list(ostel._iter_paginated_response(pages)))
                g.switch()
                kept.append(g)

        thread = threading.Thread(target=suspend_many)
        thread.start()
        thread.join()
        print(first > 900, first, reach() - first)
    """)
    child, *parent = out
    assert parent == ["True", child, "0"], out


def test_a_stack_limit_lowered_at_run_time_is_followed():
    p = fresh.run("""
        import sys, resource, korvel.parametrization as P
        P._serialize_params({"a": [1]})  # the main thread's stack is known from here on
        resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))
        sys.setrecursionlimit(10**6)
        d = []
        d.append(d)
        try:
            P._serialize_params({"a": d})
        except RecursionError as e:
            print(e)
    """)
    assert p.returncode == 0, p.stderr[-2000:]
    assert p.stdout == "maximum recursion depth exceeded while serializing a parameter set\n"


# Before 3.12 the interpreter's own guard counts a level, and a state that PyThreadState_Swap put
# in is not the one PyGILState_Ensure knows, so pybind11's GIL calls there wait for ever.
@pytest.mark.skipif(sys.version_info < (3, 12), reason="the runtime counts levels itself from 3.12")
def test_a_level_counts_in_the_thread_state_it_runs_in(monkeypatch):
    # C code may run Python in another thread state of the same thread: one swapped in for a call,
    # or a new one each time a thread the interpreter did not start enters Python. A level counts
    # in the state it runs in, and a freed state is never touched again (the debug allocator
    # fills freed memory, which would read as a state at its limit).
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    out = run("""
        def frames_then(n, call):
            return frames_then(n - 1, call) if n else call()

        print(deepest() > 900)
        # 500 Python frames deep in the first state, a new one starts from none.
        print(frames_then(500, lambda: _rt_test.in_new_state(deepest)) > 900)
        print(400 < frames_then(500, deepest) < 510)
        print(_rt_test.in_new_state(deepest) > 900, deepest() > 900)
        print(all(n > 900 for n in _rt_test.in_native_thread(deepest, 20)))
        # Korvel code run while the interpreter clears such a state (a thread-local's finaliser).
        # Nothing raises there: pybind11 releases an error inside a PyGILState pair, which before
        # 3.13 clears and frees the state a second time when run inside that clear.
        import threading
        local = threading.local()
        class Calls:
            def __del__(self):
                _rt_test.nesting_depth(nested(10))
        def leave_calls():
            local.calls = Calls()
            return deepest()
        print(all(n > 900 for n in _rt_test.in_native_thread(leave_calls, 50)))
        print(reach() > 900)
    """)
    assert out == ["True"] * 8
