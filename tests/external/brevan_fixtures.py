"""Fixtures of the brevan tests: a signal handler that runs in the middle of a call, and an idle
thread beside it."""

import signal
import threading

import pytest


@pytest.fixture
def alarm():
    """Runs `handler` on SIGALRM every half millisecond from the `first` seconds on; gives whether it ran."""
    previous = signal.getsignal(signal.SIGALRM)
    ran = []

    def start(handler, first=0.001):
        def wrapped(signum, frame):
            ran.append(signum)
            handler()

        signal.signal(signal.SIGALRM, wrapped)
        signal.setitimer(signal.ITIMER_REAL, first, 0.0005)
        return ran

    yield start
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.fixture
def beside_a_thread():
    """An idle thread: the copy and the extraction read ahead in large pieces only while the
    interpreter has another thread, where each of the loop's reads and writes may wait for the GIL."""
    stop = threading.Event()
    thread = threading.Thread(target=stop.wait)
    thread.start()
    yield
    stop.set()
    thread.join()
