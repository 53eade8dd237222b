"""Caller code at every check site: `at_every_check(hook)` makes each signal check, thread
hand-over and GIL return of every korvel module call `hook()`, as a signal handler or another
thread could run there. A loop over caller data must then give what its Python twin gives when the
same change happens between the same steps. Needs korvel._rt_test (tools/test and tools/dev-build
build it)."""

import contextlib

import pytest


@contextlib.contextmanager
def at_every_check(hook):
    rt_test = pytest.importorskip("korvel._rt_test")
    rt_test.set_check_hook(hook)
    try:
        yield
    finally:
        rt_test.set_check_hook(None)


def once(change):
    """A hook that makes `change()` at the first check it sees and never again, with the number
    of checks it saw in `.calls`."""
    def hook():
        hook.calls += 1
        if hook.calls == 1:
            change()
    hook.calls = 0
    return hook
