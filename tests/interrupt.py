"""Ctrl-C during a long read: a real SIGINT sent to this process while the main thread is inside a call."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from tests.measured import TimingFailure, below, retried

# Sends SIGINT to the process after a delay, unless its stdin closes first (the call returned);
# prints when it sent it. A separate process, as a terminal's Ctrl-C: a thread of ours would need
# the GIL to send it, which the call may hold.
SENDER = """
import os, select, signal, sys, time
if not select.select([sys.stdin], [], [], {delay})[0]:
    sent = time.monotonic()
    os.kill({pid}, signal.SIGINT)
    print(sent, flush=True)
"""


def assert_interrupted_within(call, seconds, delay=0.05):
    """Ctrl-C sent `delay` seconds into `call()` ends it in KeyboardInterrupt within `seconds`.
    One signal's time is no verdict (the process may lose its core for a moment): a try that took
    longer, or whose call ended before the signal was sent, is made again as
    tests.measured.retried makes it. A signal that never raises fails at once. The caller gives an
    input on which the whole call takes well over `delay + seconds`."""
    def measure():
        below(_seconds_to_interrupt(call, delay), seconds, "seconds from the signal to KeyboardInterrupt")

    retried(measure)


def _seconds_to_interrupt(call, delay):
    """Runs `call()`, has SIGINT sent to this process after `delay` seconds, and returns the time
    from the signal to the KeyboardInterrupt that must end the call."""
    assert threading.current_thread() is threading.main_thread()
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    sender = subprocess.Popen([sys.executable, "-S", "-c", SENDER.format(delay=delay, pid=os.getpid())],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    caught = None
    try:
        try:
            try:
                call()
            finally:
                sender.stdin.close()
            # A signal sent meanwhile is handled before this block ends.
            sender.wait()
            time.sleep(0.01)
        except KeyboardInterrupt:
            caught = time.monotonic()
    finally:
        sender.stdin.close()
        sent = sender.stdout.read()
        sender.wait()
    if not sent:
        # The sender was put off past the whole call: this try shows nothing.
        raise TimingFailure(f"the call ended before the signal was sent, {delay} s into it")
    if caught is None:
        pytest.fail("the call ended without KeyboardInterrupt, though the signal came during it")
    return caught - float(sent)
