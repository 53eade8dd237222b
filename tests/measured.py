"""Verdicts from measurements on a shared machine: a test that judges time or the machine's share
may take its measurement again. Noise (a core taken by another process for a few milliseconds)
fails a try now and then; a fault fails every try."""

TRIES = 3


def retried(measure, tries=TRIES):
    """`measure()`, which asserts what it measured, made again until a try passes: what the last
    one returned, or the last try's AssertionError where none passed. Only an AssertionError means
    a try went wrong: any other error is raised at once."""
    for attempt in range(1, tries + 1):
        try:
            return measure()
        except AssertionError:
            if attempt == tries:
                raise
