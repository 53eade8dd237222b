"""Conversion of whole parameter sets: typed values to JSON-ready data and stored JSON back to a
Munch of typed values, and the summaries of entities."""

import copy
import datetime
import json
import math

import numpy as np
import pytest
from munch import Munch

from korvel.core import Color
from korvel.ostel import API, Entity, FileResource
from korvel.parametrization import (Chat, ColorField, DateField, EntityOptionField, MultiFileField,
                                    _FIELD_TYPE_MAPPING, _deserialize_params, _deserialize_summary, _serialize_params)


@pytest.mark.parametrize("value, expected", [
    ((1, 2), [1, 2]),
    ([(1, (2,))], [[1, [2]]]),
    (np.array([[1.0, np.nan], [2.0, 3.0]]), [[1.0, None], [2.0, 3.0]]),
    (float("nan"), None),
    (np.float64("nan"), None),
    (np.float32(1.5), 1.5),
    (np.int32(3), 3),
    (float("inf"), float("inf")),
    (datetime.date(2020, 1, 2), "2020-01-02"),
    (datetime.datetime(2020, 1, 2, 3, 4, 5), "2020-01-02T03:04:05"),
    (Color(1, 2, 3), {"r": 1, "g": 2, "b": 3}),
    (Munch(a=Munch(b=[np.int64(1)])), {"a": {"b": [1]}}),
])
def test_serialize_values(value, expected):
    result = _serialize_params({"v": value})["v"]
    assert result == expected
    if not (isinstance(expected, float) and math.isinf(expected)):
        json.dumps(result, allow_nan=False)
    assert type(result) is type(expected)
    if isinstance(expected, float):
        assert type(result) is float


@pytest.mark.parametrize("value", ["text", None, True, 5, {1, 2}, object(), np.bool_(True)])
def test_serialize_keeps_other_leaves(value):
    assert _serialize_params({"v": value})["v"] is value


def test_serialize_builds_new_plain_containers_and_leaves_the_input():
    params = Munch(b=Munch(x=[1, {"y": float("nan")}]), a=[])
    before = copy.deepcopy(params)
    result = _serialize_params(params)
    assert type(result) is dict and type(result["b"]) is dict and list(result) == ["b", "a"]
    assert result == {"b": {"x": [1, {"y": None}]}, "a": []}
    assert result["a"] is not params.a
    assert params == before
    assert _serialize_params({}) == {}
    with pytest.raises(AttributeError):
        _serialize_params(None)


def test_serialize_deeply_nested_data_raises_instead_of_crashing():
    data = []
    for _ in range(100000):
        data = [data]
    with pytest.raises(RecursionError):
        _serialize_params({"v": data})


def test_field_type_mapping():
    assert list(_FIELD_TYPE_MAPPING) == [
        "geo_point", "geo_polyline", "geo_polygon", "geo_multi_point", "geo_multi_polyline", "geo_multi_polygon",
        "color", "date", "generic_entity", "child_entity", "sibling_entity", "multi_generic_entity",
        "multi_child_entity", "multi_sibling_entity", "file", "multi_file", "chat-button"]
    assert _FIELD_TYPE_MAPPING["color"] is ColorField and _FIELD_TYPE_MAPPING["date"] is DateField
    assert _FIELD_TYPE_MAPPING["chat-button"] is Chat
    assert _FIELD_TYPE_MAPPING["generic_entity"] is EntityOptionField
    assert _FIELD_TYPE_MAPPING["multi_file"] is MultiFileField
    assert all(_FIELD_TYPE_MAPPING[cls._type] is cls for cls in _FIELD_TYPE_MAPPING.values())
    assert not {"number", "DynamicArray", "table"} & set(_FIELD_TYPE_MAPPING)


def test_deserialize_converts_typed_values_and_copies():
    params = {"tab": {"colour": {"r": 1, "g": 2, "b": 3}, "n": 5, "none": None, "day": "2021-02-03"},
              "arr": [{"d": "2020-01-02", "t": "x"}, {"t": "y"}],
              "table": [{"d": "2022-03-04"}]}
    before = copy.deepcopy(params)
    types = {"tab.colour": {"type": "color"}, "tab.n": {"type": "number"}, "tab.none": {"type": "color"},
             "tab.day": {"type": "date"}, "missing.key": {"type": "date"},
             "arr": {"type": "DynamicArray", "sub_types": {"d": {"type": "date"}, "t": {"type": "text"}}},
             "table": {"type": "table", "sub_types": {"d": {"type": "date"}}}}
    result = _deserialize_params(types, params)
    assert params == before
    assert isinstance(result, Munch) and isinstance(result.arr[0], Munch)
    assert isinstance(result.tab.colour, Color) and result.tab.n == 5 and result.tab.none is None
    assert result.tab.day == datetime.date(2021, 2, 3)
    assert result.arr[0].d == datetime.date(2020, 1, 2) and result.arr[1] == {"t": "y"}
    assert result.table[0].d == datetime.date(2022, 3, 4)
    assert _deserialize_params(None, params) == params and _deserialize_params({}, params) == params
    with pytest.raises(KeyError):
        _deserialize_params({"tab.n": {}}, params)


ENTITY_AND_FILE_TYPES = {
    "tab.beam": {"type": "generic_entity"}, "tab.child": {"type": "child_entity"},
    "tab.none": {"type": "sibling_entity"}, "tab.beams": {"type": "multi_generic_entity"},
    "tab.children": {"type": "multi_child_entity"}, "tab.siblings": {"type": "multi_sibling_entity"},
    "tab.drawing": {"type": "file"}, "tab.photos": {"type": "multi_file"},
    "rows": {"type": "DynamicArray", "sub_types": {"part": {"type": "child_entity"}, "doc": {"type": "file"}}},
    "table": {"type": "table", "sub_types": {"pile": {"type": "generic_entity"}}},
}


@pytest.fixture
def stored(platform):
    """Workspace 3 of the fake platform with four entities and two files, and a parameter set that
    refers to them."""
    for id, name in ((10, "Beam A"), (11, "Beam B"), (12, "Part"), (13, "Pile")):
        platform.rest.add_entity(3, id, name)
    platform.rest.add_workspace(3)
    platform.rest.add_file(3, 7, "drawing.pdf", b"%PDF")
    platform.rest.add_file(3, 8, "photo.png", b"PNG")
    params = {"tab": {"beam": 10, "child": 12, "none": None, "beams": [10, 11], "children": [], "siblings": [13],
                      "drawing": 7, "photos": [8, 7]},
              "rows": [{"part": 12, "doc": 8}, {"part": None, "doc": None}],
              "table": [{"pile": 13}]}
    return platform, params


def test_deserialize_entities_and_files_of_a_whole_set(stored):
    platform, params = stored
    before = copy.deepcopy(params)
    result = _deserialize_params(ENTITY_AND_FILE_TYPES, params, workspace_id=3, entity_id=99)
    assert params == before and platform.requests == []
    tab = result.tab
    assert isinstance(tab.beam, Entity) and tab.beam.name == "Beam A" and tab.child.name == "Part"
    assert tab.none is None and tab.children == []
    assert [e.name for e in tab.beams] == ["Beam A", "Beam B"] and tab.siblings[0].name == "Pile"
    assert isinstance(tab.drawing, FileResource) and tab.drawing.filename == "drawing.pdf"
    assert [f.filename for f in tab.photos] == ["photo.png", "drawing.pdf"]
    assert result.rows[0].part.name == "Part" and result.rows[0].doc.filename == "photo.png"
    assert result.rows[1] == {"part": None, "doc": None}
    assert result.table[0].pile.name == "Pile"
    assert all(r.path.startswith("/api/workspaces/3/") for r in platform.requests)
    # Writing the set back gives the stored ids again, also inside lists and rows.
    assert _serialize_params(result) == before


def test_deserialize_hands_the_client_and_workspace_to_each_value(stored):
    platform, params = stored
    client = API(token="ncqr-personal-token")
    result = _deserialize_params(ENTITY_AND_FILE_TYPES, params, workspace_id=3, api=client)
    assert result.tab.photos[0]._api is client and result.rows[0].doc._api is client
    assert result.tab.beams[1].name == "Beam B"
    assert platform.requests[-1].headers["Authorization"] == "Bearer ncqr-personal-token"


@pytest.mark.parametrize("key, value, error", [
    ("beam", "10", TypeError),
    ("photos", None, TypeError),
    ("drawing", 7.0, TypeError),
])
def test_deserialize_stops_at_a_value_that_cannot_convert(stored, key, value, error):
    _, params = stored
    params["tab"][key] = value
    with pytest.raises(error):
        _deserialize_params(ENTITY_AND_FILE_TYPES, params, workspace_id=3)


def test_deserialize_needs_a_workspace_for_files(stored):
    _, params = stored
    with pytest.raises(ValueError) as caught:
        _deserialize_params({"tab.drawing": {"type": "file"}}, params)
    assert str(caught.value) == "`workspace_id` is required if API is initiated outside of a KORVEL app."


def test_deserialize_summary():
    result = _deserialize_summary({"a": {"value": 1, "label": "A", "x": 2}, "b": {"label": "B"}})
    assert result == {"a": {"value": 1}, "b": {}}
    assert isinstance(result, Munch) and type(result["a"]) is dict
    with pytest.raises(AttributeError):
        _deserialize_summary({"a": 3})
