"""rt::unseen_epoch and rt::assign_if: what a loop needs to trust what it learnt of a caller's list
across code that no check site sees (a collection and its callbacks, another thread)."""

import contextlib
import gc
import sys
import threading

import pytest

import korvel._rt_test as ours

# Whether the runtime reads the interpreter's counters (3.11 to 3.13, checked at import);
# elsewhere, and with KORVEL_NO_INTERNALS set, the count moves at every read.
KNOWN = ours.unseen_path() == "interpreter counters"


@contextlib.contextmanager
def quiet():
    """No collection and no turn of another thread of the suite while the block runs."""
    interval, enabled = sys.getswitchinterval(), gc.isenabled()
    sys.setswitchinterval(10.0)
    gc.disable()
    try:
        yield
    finally:
        sys.setswitchinterval(interval)
        if enabled:
            gc.enable()


def moved(action):
    """How far the count moved across `action()`."""
    before = ours.unseen_epoch()
    action()
    return ours.unseen_epoch() - before


def own(x):
    return x + 1


def other_thread():
    thread = threading.Thread(target=lambda: sum(range(1000)))
    thread.start()
    thread.join()


@pytest.mark.alone  # no thread beside it that a finaliser's release of the GIL could let run
@pytest.mark.skipif(not KNOWN, reason="the count moves at every read where the counters are not known")
@pytest.mark.parametrize("action, least, most", [
    (lambda: None, 0, 0),
    (lambda: gc.collect(0), 1, 1),
    (lambda: gc.collect(1), 1, 1),
    (lambda: gc.collect(2), 1, 1),
    (other_thread, 1, None),
    # Python code that the caller runs itself is the caller's to count.
    (lambda: own(1), 0, 0),
], ids=["nothing", "collection 0", "collection 1", "collection 2", "another thread", "a call"])
def test_the_count_moves_exactly_when_code_may_have_run_unseen(action, least, most):
    with quiet():
        ours.unseen_epoch()
        change = moved(action)
    assert change >= least
    assert most is None or change <= most


def test_where_the_counters_are_not_known_the_count_moves_at_every_read():
    if KNOWN:
        pytest.skip("the counters are read on this version")
    assert ours.unseen_epoch() != ours.unseen_epoch()


@pytest.mark.parametrize("length, done", [(3, True), (2, False)], ids=["still holds", "changed"])
def test_assign_if_swaps_in_the_new_content_only_while_the_caller_still_knows_the_list(length, done):
    target = ["a", "b", "c"]
    kept = target
    went_in, handed_back = ours.assign_if(target, ["x", "y"], length)
    assert went_in is done
    assert target is kept
    assert target == (["x", "y"] if done else ["a", "b", "c"])
    assert handed_back == ([] if done else ["x", "y"])
