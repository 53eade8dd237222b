import gc
import signal

import pytest

from korvel.core import _Context

from .platform import FakePlatform

# Started with Ctrl-C ignored (in the background of a script), this interpreter and every child
# it starts would ignore it, and the tests of Ctrl-C with them: the interpreter's own handler, as
# a run from a terminal has it.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

# The shared signature check asserts for the tests that call it: show its comparisons.
pytest.register_assert_rewrite("tests.signature")


@pytest.hookimpl(wrapper=True)
def pytest_collection(session):
    # What collection makes (the modules with their imports, some thousands of test items) lives to
    # the end of the run: the cycle collector is off while it is made, and then keeps it out of its
    # full passes, which would otherwise walk it again each time a test's large input starts one.
    gc.disable()
    try:
        return (yield)
    finally:
        gc.enable()
        gc.collect()
        gc.freeze()


@pytest.fixture(autouse=True)
def _reset_job_context():
    yield
    _Context.job_token = None
    _Context.workspace_id = None
    _Context.entity_id = None
    _Context.api_local_cache.clear()


@pytest.fixture(scope="session")
def _platform_server():
    server = FakePlatform().start()
    yield server
    server.stop()


@pytest.fixture
def platform(_platform_server, monkeypatch):
    """The fake platform, fresh for the test, with korvel pointed at it inside an app job.

    ``platform.url`` is the API base (``KORVEL_API_ENDPOINT`` is set to it) and
    ``_Context.job_token`` is "job-token". ``platform.worker.script(...)`` says how the fake
    worker answers the next job created; ``platform.requests`` holds every request received,
    ``platform.jobs`` the worker jobs created with their uploaded content, and
    ``platform.services[path] = handler`` answers a platform service: ``handler(payload)``
    returns ``(status, json_obj)`` (or a bare answer for 200; bytes are sent as they are).
    ``platform.errors`` keeps the tracebacks of faults in the fake or in a handler.
    """
    _platform_server.reset()
    monkeypatch.setenv("KORVEL_API_ENDPOINT", _platform_server.url)
    monkeypatch.delenv("API_HOST", raising=False)
    _Context.job_token = "job-token"
    yield _platform_server
    _platform_server.reset()
