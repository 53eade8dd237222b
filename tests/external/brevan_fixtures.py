"""Fixtures of the brevan tests: a signal handler that runs in the middle of a call, a thread beside
it that wants the GIL, a collection due at every check, a deadline for a call that might not end, a
signal already pending when a call starts, and a stream whose reads bring less than they ask."""

import contextlib
import ctypes
import functools
import gc
import io
import operator
import random
import signal
import sys
import threading

import pytest


@pytest.fixture
def alarm():
    """Runs `handler` on SIGALRM every half millisecond from the `first` seconds on, never inside itself;
    gives whether it ran."""
    previous = signal.getsignal(signal.SIGALRM)
    ran = []

    def start(handler, first=0.001):
        running = []

        def wrapped(signum, frame):
            # One at a time: the next signal may come while the handler runs and would run it
            # again in its middle (after any call it makes), past a guard it has not yet set.
            if running:
                return
            running.append(signum)
            try:
                ran.append(signum)
                handler()
            finally:
                running.clear()

        signal.signal(signal.SIGALRM, wrapped)
        signal.setitimer(signal.ITIMER_REAL, first, 0.0005)
        return ran

    yield start
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@contextlib.contextmanager
def waits_assumed():
    """Every call takes the steps it takes where the loop's would wait for the GIL (beside a thread
    that holds it for its turns): the key search and the extraction read ahead in large pieces, and
    the copy gathers its writes."""
    rt_test = pytest.importorskip("korvel._rt_test")
    rt_test.assume_gil_waits(True)
    try:
        yield
    finally:
        rt_test.assume_gil_waits(False)


@pytest.fixture
def steps_wait():
    with waits_assumed():
        yield


@pytest.fixture
def beside_a_thread():
    """A thread that wakes every tenth of a millisecond, and so wants the GIL within a step or two
    of any call, which takes the steps it takes where the loop's would wait for the GIL."""
    stop = threading.Event()

    def tick():
        while not stop.wait(0.0001):
            pass

    # Skipped, where the test module is not built, before the thread starts.
    with waits_assumed():
        thread = threading.Thread(target=tick)
        thread.start()
        try:
            yield
        finally:
            stop.set()
            thread.join()


@pytest.fixture
def collection_at_every_check():
    """A collection due at nearly every allocation: from 3.12 on, the signal checks of korvel's loops
    run it, and its callbacks, at every check."""
    threshold = gc.get_threshold()
    gc.set_threshold(1)
    yield
    gc.set_threshold(*threshold)


@pytest.fixture
def deadline():
    """Ends a call that makes no progress with TimeoutError once it has used `seconds` of processor
    time (the handler runs at its signal checks), instead of hanging the suite."""
    previous = signal.getsignal(signal.SIGPROF)

    def start(seconds):
        def expired(signum, frame):
            raise TimeoutError(f"no end after {seconds} s of processor time")

        signal.signal(signal.SIGPROF, expired)
        signal.setitimer(signal.ITIMER_PROF, seconds)

    yield start
    signal.setitimer(signal.ITIMER_PROF, 0)
    signal.signal(signal.SIGPROF, previous)


RAISE = getattr(ctypes.CDLL(None), "raise")


def with_a_signal_pending(call, *args):
    """`call(*args)`, a korvel function, with a signal already pending as it starts: nothing runs
    the handler between the two (no Python code), so korvel's first check runs it. The calls go
    through C code alone (operator.call is 3.11's)."""
    steps = [functools.partial(RAISE, signal.SIGUSR1), functools.partial(call, *args)]
    return list(map(operator.methodcaller("__call__"), steps))[1]


@pytest.fixture
def on_sigusr1():
    previous = signal.getsignal(signal.SIGUSR1)
    yield lambda handler: signal.signal(signal.SIGUSR1, lambda signum, frame: handler())
    signal.signal(signal.SIGUSR1, previous)


@pytest.fixture
def fast_switches():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def race(racer, call):
    """`call()` beside a thread running `racer(done)`; `done` is set once the call has returned."""
    done = threading.Event()
    thread = threading.Thread(target=racer, args=(done,))
    thread.start()
    try:
        return call()
    finally:
        done.set()
        thread.join()


def sparse_file(path, size, *places):
    """A file of `size` zero bytes, sparse where it can be, with b"WORD" at each of `places`."""
    with open(path, "wb") as w:
        w.truncate(size)
        for place in places:
            w.seek(place)
            w.write(b"WORD")
    return path


class ShortReads(io.RawIOBase):
    """A raw stream over `data` whose read(n) may return fewer than n bytes, as a raw stream may: the
    sizes drawn from `sizes` by a seeded generator. Records (asked, given) for each read."""

    def __init__(self, data, sizes=(2, 4096, 65536), seed=1):
        self.f, self.r, self.sizes, self.reads = io.BytesIO(data), random.Random(seed), sizes, []

    def readable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        return self.f.tell()

    def seek(self, *args):
        return self.f.seek(*args)

    def read(self, n=-1):
        data = self.f.read(min(n, self.r.choice(self.sizes)) if n >= 0 else n)
        self.reads.append((n, len(data)))
        return data


class ShortSource:
    """A `_file` whose handles are ShortReads over `data`, kept to compare their reads."""

    def __init__(self, data, **kwargs):
        self.data, self.kwargs, self.handles = data, kwargs, []

    def open_binary(self):
        self.handles.append(ShortReads(self.data, **self.kwargs))
        return self.handles[-1]
