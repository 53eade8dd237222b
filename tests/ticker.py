"""Whether other threads run during a long call: a thread that ticks every millisecond records the
longest wait between two ticks, as a worker's heartbeat or progress thread would see it."""

import contextlib
import os
import threading
import time


class Ticker:
    """`with Ticker() as t: call()`, then `t.longest` is the longest time in seconds between two
    ticks while the block ran; `t.ticks` how many there were."""

    def __init__(self, interval=0.001):
        self.interval = interval
        self.longest = 0.0
        self.ticks = 0
        self._stop = threading.Event()
        self._started = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        last = time.perf_counter()
        self._started.set()
        while not self._stop.is_set():
            time.sleep(self.interval)
            now = time.perf_counter()
            self.longest = max(self.longest, now - last)
            self.ticks += 1
            last = now

    def __enter__(self):
        self._thread.start()
        try:
            self._started.wait()
            time.sleep(5 * self.interval)  # the ticker is in its loop before the call starts
        except BaseException:  # a signal handler's exception: no ticker is left behind
            self.__exit__()
            raise
        self.longest = 0.0
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False


def longest_wait(call):
    """The longest wait of a 1 ms ticker thread while `call()` runs, in seconds."""
    with Ticker() as ticker:
        call()
    return ticker.longest


def longest_wait_without_collector(call):
    """longest_wait(call) with the cycle collector off meanwhile: its passes over the many objects
    a large call makes stop every thread alike, in Python code as in korvel's."""
    import gc

    enabled = gc.isenabled()
    gc.disable()
    try:
        return longest_wait(call)
    finally:
        if enabled:
            gc.enable()


@contextlib.contextmanager
def two_cores():
    """This thread, and the threads it starts meanwhile, on two of the cores it may use, as on a
    2-core machine: there a thread that waits for the GIL runs beside the holder and is woken by
    every release of it."""
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, sorted(allowed)[:2])
    try:
        yield
    finally:
        os.sched_setaffinity(0, allowed)
