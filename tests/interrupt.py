"""Ctrl-C during a long read: a real SIGINT sent to this process while the main thread is inside a call."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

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


def seconds_to_interrupt(call, delay=0.05):
    """Runs `call()`, has SIGINT sent to this process after `delay` seconds, and returns the time
    from the signal to the KeyboardInterrupt that must end the call. The caller gives an input on
    which the whole call takes well over a second."""
    assert threading.current_thread() is threading.main_thread()
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    sender = subprocess.Popen([sys.executable, "-S", "-c", SENDER.format(delay=delay, pid=os.getpid())],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        # A call that returns first fails as "DID NOT RAISE", with no signal left to arrive later:
        # a signal sent meanwhile is handled before the block ends.
        with pytest.raises(KeyboardInterrupt):
            try:
                call()
            finally:
                sender.stdin.close()
            sender.wait()
            time.sleep(0.01)
        caught = time.monotonic()
    finally:
        sender.stdin.close()
        sent = sender.stdout.read()
        sender.wait()
    return caught - float(sent)

