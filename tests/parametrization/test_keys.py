"""Dotted-key access to parameter sets: reading, writing and merging."""

import textwrap

import pytest
from munch import Munch

from korvel.errors import _ParamNotFoundError
from korvel.parametrization import _add_key_recursive, _get_key_recursive, _set_key_recursive

from ..measured import below, retried
from ..runtime import fresh


@pytest.mark.parametrize("params, key, expected", [
    ({"this": {"key": "a value"}}, "this.key", "a value"),
    ({"a.b": 1}, "a.b", 1),                      # a flat entry of the whole key
    ({"": 3}, "", 3),                            # the empty key is one empty part
    ({"a": {"": 4}}, "a.", 4),
    (Munch(a=Munch(b=2)), "a.b", 2),
])
def test_get_reads_nested_and_flat_entries(params, key, expected):
    assert _get_key_recursive(params, key) == expected


def test_get_returns_the_stored_object_itself():
    inner = {"b": 1}
    assert _get_key_recursive({"a": inner}, "a") is inner


@pytest.mark.parametrize("params, key", [({"a": {"b": 1}}, "a.c"), ({"x": {"a.b": 1}}, "x.a.b"), ({}, "a")])
def test_get_of_a_missing_key_raises_param_not_found_without_context(params, key):
    with pytest.raises(_ParamNotFoundError) as caught:
        _get_key_recursive(params, key)
    assert str(caught.value) == key and caught.value._key == key
    assert caught.value.__context__ is None and caught.value.__cause__ is None


@pytest.mark.parametrize("params, key", [({"arr": [{"x": 1}]}, "arr.0.x"), ({"a": None}, "a.b")])
def test_get_through_a_non_mapping_raises_its_own_type_error(params, key):
    with pytest.raises(TypeError):
        _get_key_recursive(params, key)


@pytest.mark.parametrize("params, key, value, expected", [
    ({"a": {"b": 1}}, "a.c", 2, {"a": {"b": 1, "c": 2}}),
    ({"a": {"b": 1}}, "a", 5, {"a": 5}),
    ({"a": 1}, "x.y", 9, {"a": 1}),               # a missing level: nothing written
    ({"x.y": 1}, "x.y", 9, {"x.y": 9}),           # ... unless the flat entry exists
    ({"a": {"b": {"a": 1}}}, "a.b.a", 9, {"a": {"b": {"a": 9}}}),
])
def test_set(params, key, value, expected):
    assert _set_key_recursive(params, key, value) is None
    assert params == expected


@pytest.mark.parametrize("start, keys, expected", [
    ({}, "a.b.c", {"a": {"b": {"c": 1}}}),
    ({"a": {"x": 0}}, "a.b.c", {"a": {"x": 0, "b": {"c": 1}}}),
    ({}, ["a", "b"], {"a": {"b": 1}}),
    ({"a": 0}, "a", {"a": 1}),
])
def test_add_merges_and_returns_the_dictionary(start, keys, expected):
    assert _add_key_recursive(start, keys, 1) is start
    assert start == expected


def test_add_keeps_an_existing_munch_level():
    params = {"a": Munch(x=0)}
    _add_key_recursive(params, "a.b", 1)
    assert type(params["a"]) is Munch and params["a"] == {"x": 0, "b": 1}


@pytest.mark.parametrize("keys, error", [("a.b.c", AttributeError), ("a.b", TypeError)])
def test_a_failed_merge_changes_nothing(keys, error):
    params = {"a": 3}
    with pytest.raises(error):
        _add_key_recursive(params, keys, 1)
    assert params == {"a": 3}


def test_add_with_no_parts_fails_with_the_index_error():
    with pytest.raises(IndexError):
        _add_key_recursive({}, [], 1)


# The fresh interpreter may take 1 GiB more than it holds now: a walk whose memory grows with the
# square of the depth, or without end, fails there with MemoryError instead of filling the machine.
CAP_MEMORY = """
import re, resource
with open("/proc/self/status") as status:
    used = int(re.search(r"VmSize:\\s*(\\d+) kB", status.read())[1]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (used + (1 << 30), resource.RLIM_INFINITY))
"""


@pytest.mark.alone
def test_add_with_a_hundred_thousand_parts_is_linear_and_leaves_the_stack_alone():
    # On a small thread stack at the default limit: one C++ level per part ran off the stack, and a
    # slice of the remaining path per level took memory and time that grew with the square of the
    # depth. The deep result is checked and freed on the main thread.
    code = CAP_MEMORY + f"SMALLEST_STACK = {fresh.SMALLEST_STACK}\n" + textwrap.dedent("""
        import threading, time
        from korvel.parametrization import _add_key_recursive

        parts = [f"k{i}" for i in range(100_000)]
        existing = {"kept": 1}
        start = {"k0": {"k1": existing}, "other": 2}
        out = []
        threading.stack_size(SMALLEST_STACK)
        began = time.perf_counter()
        thread = threading.Thread(target=lambda: out.append(_add_key_recursive(start, ".".join(parts), "v")))
        thread.start()
        thread.join()
        print(time.perf_counter() - began)

        assert len(out) == 1 and out[0] is start and start["other"] == 2
        level = start
        for i, part in enumerate(parts[:-1]):
            assert list(level) == ([part, "other"] if i == 0 else ["kept", part] if i == 2 else [part]), i
            level = level[part]
            if i == 1:
                assert level is existing
        assert level == {parts[-1]: "v"}
    """)

    def measure():
        p = fresh.run(code)
        assert p.returncode == 0, p.stderr[-2000:]
        below(float(p.stdout), 5, "seconds of the merge")

    retried(measure)


@pytest.mark.alone
def test_ctrl_c_ends_an_endless_merge():
    # A range's slice is another range: the walk never ends by itself.
    p = fresh.run(CAP_MEMORY + textwrap.dedent("""
        from korvel.parametrization import _add_key_recursive
        from tests.interrupt import assert_interrupted_within

        assert_interrupted_within(lambda: _add_key_recursive({}, range(10**18), 1), 0.5)
        print("interrupted")
    """))
    assert (p.returncode, p.stdout) == (0, "interrupted\n"), p.stderr[-2000:]



def test_a_merge_out_of_memory_raises_memory_error():
    # As the Python definition does: when a new level's dict cannot be made, the MemoryError
    # pybind11 met reaches the caller, not a SystemError with pybind11's text. Each run lets one
    # allocation fail, the first, the second and so on, until the merge needs no more.
    pytest.importorskip("_testcapi")
    p = fresh.run("""
        import _testcapi
        from korvel.parametrization import _add_key_recursive
        outcomes = set()
        for failing in range(100):
            keep = None
            keep = [{} for _ in range(200)]  # no dict left on the interpreter's free list
            _testcapi.set_nomemory(failing, failing + 1)
            try:
                _add_key_recursive({}, ["a", "b", "c", "d"], 1)
                break
            except Exception as e:
                outcomes.add((type(e).__name__, str(e), e.__context__))
            finally:
                _testcapi.remove_mem_hooks()
        print(failing > 5, outcomes)
    """)
    assert p.returncode == 0, p.stderr[-2000:]
    assert p.stdout == "True {('MemoryError', '', None)}\n"
