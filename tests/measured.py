"""Verdicts from measurements on a shared machine. A test that judges a time, a count of turns or a
wait states that verdict with `below`, `above` or `holds` inside a measurement, and has `retried`
make the measurement: a core taken by another process for a moment fails a try now and then, a
fault fails every try. Anything else a measurement asserts (a result, an error, an exit status)
fails at once."""

import time

TRIES = 3


class TimingFailure(AssertionError):
    """A measured time, count or wait beyond its bound: the one failure `retried` takes again."""


def _shown(shown):
    return "".join(f"; {item!r}" for item in shown)


def below(value, bound, *shown):
    """`value`, which must be under `bound`; else TimingFailure, naming both and what `shown` adds."""
    if not value < bound:
        raise TimingFailure(f"{value!r} is not below {bound!r}{_shown(shown)}")
    return value


def above(value, bound, *shown):
    """`value`, which must be over `bound`; else TimingFailure, as `below`."""
    if not value > bound:
        raise TimingFailure(f"{value!r} is not above {bound!r}{_shown(shown)}")
    return value


def holds(ok, *shown):
    """A verdict that a timing decides but no one comparison states (that a step waited for the
    GIL, that a page was faulted in): TimingFailure with `shown` unless `ok`."""
    if not ok:
        raise TimingFailure("the measured verdict failed" + _shown(shown))


def seconds(call):
    """The seconds `call()` took, on the performance counter."""
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


def retried(measure, tries=TRIES):
    """`measure()` made again until a try passes, and what that try returned. Only a TimingFailure
    takes it again; where every try had one, the last is raised with each try's in its text. Any
    other error, a plain assert's among them, is raised at once."""
    failures = []
    for _ in range(tries):
        try:
            return measure()
        except TimingFailure as failure:
            failures.append(failure)
    raise TimingFailure(f"beyond the bound in each of {tries} tries: "
                        + " | ".join(map(str, failures))) from failures[-1]
