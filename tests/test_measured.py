"""The form of every timing verdict: a measurement made again only for what a stalled core can turn."""

import ast
import pathlib

import pytest

from tests.interrupt import assert_interrupted_within
from tests.measured import TimingFailure, above, below, holds, retried


def tries_failing(*outcomes):
    """A measurement whose tries end as `outcomes` say, in turn: an exception raised, or a value."""
    calls = []

    def measure():
        outcome = outcomes[len(calls)]
        calls.append(outcome)
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome

    return measure, calls


def test_a_timing_failure_is_measured_again_until_a_try_passes():
    measure, calls = tries_failing(TimingFailure("slow"), TimingFailure("slow"), "third")
    assert retried(measure) == "third" and len(calls) == 3


@pytest.mark.parametrize("error", [AssertionError("wrong result"), ValueError("bad input"),
                                   KeyboardInterrupt(), pytest.fail.Exception("DID NOT RAISE")],
                         ids=["plain assert", "error", "interrupt", "pytest failure"])
def test_anything_else_fails_at_once(error):
    measure, calls = tries_failing(TimingFailure("slow"), error, "never reached")
    with pytest.raises(type(error)) as raised:
        retried(measure)
    assert raised.value is error and len(calls) == 2


def test_a_fault_fails_every_try_and_shows_each():
    measure, calls = tries_failing(*(TimingFailure(f"try {k}") for k in range(4)))
    with pytest.raises(TimingFailure, match=r"^beyond the bound in each of 4 tries: try 0 \| try 1 \| try 2 \| try 3$") \
            as raised:
        retried(measure, tries=4)
    assert len(calls) == 4 and raised.value.__cause__ is calls[-1]


@pytest.mark.parametrize("check, message", [
    (lambda: below(0.5, 0.5, "wait"), "0.5 is not below 0.5; 'wait'"),
    (lambda: above(3, 4), "3 is not above 4"),
    (lambda: holds(False, ["False", "True"]), "the measured verdict failed; ['False', 'True']"),
])
def test_a_verdict_beyond_its_bound_names_what_was_measured(check, message):
    with pytest.raises(TimingFailure) as raised:
        check()
    assert str(raised.value) == message


def test_a_verdict_within_its_bound_gives_the_value():
    assert below(0.1, 0.5) == 0.1 and above(5, 4) == 5 and holds(True) is None


def test_a_call_that_ends_before_ctrl_c_is_sent_is_measured_again_then_named():
    # The sender waits 5 s: only a call that ends first, not a stalled sender, leaves it unsent.
    calls = []
    with pytest.raises(TimingFailure, match="the call ended before the signal was sent"):
        assert_interrupted_within(lambda: calls.append(1), 0.5, delay=5)
    assert len(calls) == 3


# Calls whose result is a measured time: an assert that compares one judges it once.
TIMERS = {"perf_counter", "monotonic", "thread_time", "process_time", "seconds", "longest_wait",
          "longest_wait_without_collector"}


def plain_timing_asserts(source):
    """The lines of `source` whose assert statement judges a measured time itself."""
    found = []
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Assert):
            calls = (sub.func for sub in ast.walk(node.test) if isinstance(sub, ast.Call))
            if any((f.attr if isinstance(f, ast.Attribute) else getattr(f, "id", None)) in TIMERS for f in calls):
                found.append(node.lineno)
    return found


@pytest.mark.parametrize("source, lines", [
    ("start = time.perf_counter()\ncall()\nassert time.perf_counter() - start < 1\n", [3]),
    ("assert longest_wait(call) < 0.1\n", [1]),
    ("assert any(longest_wait(call) < 0.1 for _ in range(3))\n", [1]),
    ("retried(lambda: below(longest_wait(call), 0.1))\n", []),
    ("deadline = time.monotonic() + 30\nwhile time.monotonic() < deadline:\n    pass\nassert done\n", []),
])
def test_the_scan_finds_a_timing_judged_by_a_plain_assert(source, lines):
    assert plain_timing_asserts(source) == lines


def test_every_timing_verdict_takes_the_form():
    tests = pathlib.Path(__file__).parent
    found = {str(path.relative_to(tests)): lines for path in sorted(tests.rglob("*.py"))
             if (lines := plain_timing_asserts(path.read_text(encoding="utf-8")))}
    assert found == {}
