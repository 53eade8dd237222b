import pytest

import korvel.external.brevan as brevan


class FakeTime:
    """Stands in for the module `time` of korvel.external.brevan: a clock that moves only when
    the job sleeps, so polling is instant and its pauses are recorded."""

    def __init__(self):
        self.now = 1000.0
        self.sleeps = []

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds


@pytest.fixture(autouse=True)
def fake_time(monkeypatch):
    # Every job in these tests polls on the fake clock: no real pauses.
    clock = FakeTime()
    monkeypatch.setattr(brevan, "time", clock)
    return clock


@pytest.fixture
def beside_a_thread():
    """The brevan loops over files read large pieces only beside other threads, where each of the
    loop's small reads would wait for the GIL; alone they make the loop's own calls, as they do on
    a plain object's. The comparisons with the loops run beside an idle thread."""
    import threading

    done = threading.Event()
    thread = threading.Thread(target=done.wait)
    thread.start()
    yield
    done.set()
    thread.join()
