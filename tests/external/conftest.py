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
