"""Dotted-key access to parameter sets: reading, writing and merging."""

import pytest
from munch import Munch

from korvel.errors import _ParamNotFoundError
from korvel.parametrization import _add_key_recursive, _get_key_recursive, _set_key_recursive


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
