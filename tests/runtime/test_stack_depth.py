"""Deep or cyclic data ends in RecursionError, never past the end of the C stack: a korvel level
takes far more C stack than a Python one, so the runtime watches the stack itself, whatever the
recursion limit, in the main thread and in threads with small stacks. Work done in a loop instead
gives its result at any depth. Each case runs in a fresh interpreter, since a failure here is a
crash."""

import textwrap

import pytest

from . import fresh

IMPORTS = """
import sys, threading
import korvel.geo, korvel.ostel, korvel.parametrization
from korvel.core import Color
"""

# case() on every stack (None: the main thread) at every recursion limit, in one process.
RUN_EVERYWHERE = """
def report(stack, limit):
    sys.setrecursionlimit(limit)
    try:
        case()
        outcome = "no error"
    except RecursionError:
        outcome = "RecursionError"
    # The thread's count of levels is back where it was: ordinary calls still work.
    assert korvel.parametrization._serialize_params({"a": [1]}) is not None
    print(stack, limit, outcome, flush=True)

def run(stack, limit):
    if stack is None:
        return report(stack, limit)
    threading.stack_size(stack)
    thread = threading.Thread(target=report, args=(stack, limit))
    thread.start()
    thread.join()

for stack in (None, SMALLEST_STACK, 128 * 1024, 192 * 1024, 256 * 1024, 1024 * 1024):
    for limit in (1000, 10**5, 10**6):
        run(stack, limit)
"""

# name: (the outcome on every stack and limit, the code that defines case()). A deep result is kept
# in `kept`, so that the main thread frees it: CPython 3.13.0 itself overflows a small thread's
# stack freeing a dict or list some thousands deep.
CASES = {
    "cyclic params": ("RecursionError", """
        def case():
            d = []
            d.append(d)
            korvel.parametrization._serialize_params({"a": d})
    """),
    "paginated generator chain": ("RecursionError", """
        def pages(limit, offset):
            return 1, [x for x in korvel.ostel._iter_paginated_response(pages)]

        def case():
            list(korvel.ostel._iter_paginated_response(pages))
    """),
    "layout containing itself": ("RecursionError", """
        def case():
            layout = korvel.geo.SoilLayout([])
            layout.layers.append(layout)
            repr(layout)
    """),
    "soil named by a soil, 30000 deep": ("RecursionError", """
        soil = "x"
        for _ in range(30000):
            soil = korvel.geo.Soil(soil, Color(1, 2, 3))

        def case():
            repr(soil)
    """),
    "dotted key of 3000 parts, merged into nested dicts": ("no error", """
        kept = []

        def case():
            level = korvel.parametrization._add_key_recursive({}, "a." * 3000 + "b", 1)
            kept.append(level)
            for _ in range(3000):
                assert list(level) == ["a"]
                level = level["a"]
            assert level == {"b": 1}
    """),
}


STACK_LIMITS = {"ulimit as it is": None, "ulimit -s 1024": 1 << 20}


def deep_data_run(case, stack_limit):
    # On a 1 MiB main stack CPython 3.13.0 overflows it itself when it frees the deepest data at
    # exit, as it does for a chain of plain objects: the process ends before that.
    exit_now = "\nsys.stdout.flush()\nimport os\nos._exit(0)\n" if stack_limit else ""
    return dict(code=IMPORTS + f"SMALLEST_STACK = {fresh.SMALLEST_STACK}\n" + textwrap.dedent(case) + RUN_EVERYWHERE
                + exit_now, stack_limit=stack_limit)


@pytest.fixture(scope="module")
def deep_data_runs():
    # Every case's interpreter at once: each mostly imports and waits on its threads.
    with fresh.started({(case, limit): deep_data_run(case, limit)
                        for _, case in CASES.values() for limit in STACK_LIMITS.values()}) as runs:
        yield runs


@pytest.mark.parametrize("stack_limit", STACK_LIMITS.values(), ids=STACK_LIMITS.keys())
@pytest.mark.parametrize("outcome, case", CASES.values(), ids=CASES.keys())
def test_deep_data_ends_alike_on_every_stack_and_limit(outcome, case, stack_limit, deep_data_runs):
    p = fresh.finish(deep_data_runs[case, stack_limit])
    assert p.returncode == 0, p.stdout[-1000:] + p.stderr[-2000:]
    lines = p.stdout.split("\n")[:-1]
    assert len(lines) == 18
    assert all(line.endswith(" " + outcome) for line in lines), p.stdout


def test_the_recursion_limit_is_read_at_each_level():
    # Lowered and raised between calls, the limit applies at once; nested lists under an
    # rt::RecursionGuard count one level each.
    p = fresh.run("""
        import sys
        from korvel import _rt_test

        def nested(depth):
            value = []
            for _ in range(depth):
                value = [value]
            return value

        for limit, depth in ((400, 300), (200, 300), (600, 300)):
            sys.setrecursionlimit(limit)
            try:
                print(_rt_test.nesting_depth(nested(depth)))
            except RecursionError as e:
                print(e)
    """)
    assert p.returncode == 0, p.stderr[-2000:]
    assert p.stdout.split("\n")[:-1] == ["301", "maximum recursion depth exceeded while measuring a nested list", "301"]


# A chain of korvel objects, each holding the next: (how long a chain the main thread frees, the
# code of `chain(n)`, which makes one n long). A memoizer costs some 30 us to make.
CHAINS = {
    "generators over generators": (10**5, """
        def chain(n):
            g = None
            for _ in range(n):
                g = korvel.ostel._iter_paginated_response(g)
            return g
    """),
    "memoizers of memoizers": (3000, """
        def chain(n):
            f = print
            for _ in range(n):
                f = korvel.ostel._memoize(f)
            return f
    """),
}


@pytest.mark.parametrize("longest, chain", CHAINS.values(), ids=CHAINS.keys())
def test_a_long_chain_of_korvel_objects_is_freed_on_any_stack(longest, chain):
    # Freed a bounded number of levels at a time, whatever the interpreter's own trashcan allows:
    # from 3.13 it lets thousands of levels nest, more than a small thread's stack holds.
    p = fresh.run(IMPORTS + textwrap.dedent(chain) + f"""
def free(stack, n):
    head = chain(n)
    del head
    print(stack, n, "freed", flush=True)

for stack, n in (({fresh.SMALLEST_STACK}, 3000), (128 * 1024, 3000), (None, {longest})):
    if stack is None:
        free(stack, n)
    else:
        threading.stack_size(stack)
        thread = threading.Thread(target=free, args=(stack, n))
        thread.start()
        thread.join()
""")
    assert p.returncode == 0, p.stdout[-1000:] + p.stderr[-2000:]
    assert p.stdout == f"{fresh.SMALLEST_STACK} 3000 freed\n131072 3000 freed\nNone {longest} freed\n"
