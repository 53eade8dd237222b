"""What letting other threads run costs a korvel loop, and what the other threads get.

rt::check_signals runs the signal handlers and, when a thread that waited a switch interval (5 ms)
asks for the GIL, hands it over, as the eval loop does between bytecodes. Measured: the time of one call
with no other thread; and, during one second of a korvel loop that calls it, the longest wait of
a 1 ms ticker thread and the share of the CPU that a thread spinning in Python gets (two Python
threads share it about evenly).

    PYTHONPATH=python:. python3 bench/switch_interval.py
"""

import sys
import threading
import time

from korvel import _rt_test
from tests.ticker import longest_wait

CALLS = 20_000_000


def per_call_ns():
    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        _rt_test.check_signals_times(CALLS)
        best = min(best, time.perf_counter() - t)
    return best / CALLS * 1e9


def spin_count(stop, out):
    n = 0
    while not stop.is_set():
        n += 1
    out.append(n)


def spin_rate(seconds=0.5):
    """Iterations a second of a spinning thread alone."""
    out, stop = [], threading.Event()
    t = threading.Thread(target=spin_count, args=(stop, out))
    t.start()
    time.sleep(seconds)
    stop.set()
    t.join()
    return out[0] / seconds


def beside_spinner(work):
    """(seconds of `work()` beside a spinning thread, that thread's iterations a second meanwhile)."""
    out, stop = [], threading.Event()
    t = threading.Thread(target=spin_count, args=(stop, out))
    t.start()
    time.sleep(0.01)
    start = time.perf_counter()
    work()
    elapsed = time.perf_counter() - start
    stop.set()
    t.join()
    return elapsed, out[0] / elapsed


def busy_share(work):
    """Iterations of a spinning thread during `work()`, against its rate alone."""
    return beside_spinner(work)[1] / spin_rate()


def python_loop():
    until = time.perf_counter() + 1.0
    while time.perf_counter() < until:
        pass


def main():
    print(f"CPython {sys.version.split()[0]}")
    print(f"  check_signals: {per_call_ns():.1f} ns a call, no other thread")
    korvel = lambda: _rt_test.spin_checking_signals(1.0)  # noqa: E731
    print(f"  1 ms ticker, longest wait: korvel loop {longest_wait(korvel) * 1e3:.1f} ms, "
          f"Python loop {longest_wait(python_loop) * 1e3:.1f} ms")
    print(f"  a spinning thread's share: beside the korvel loop {busy_share(korvel):.0%}, "
          f"beside a Python loop {busy_share(python_loop):.0%}")


if __name__ == "__main__":
    main()
