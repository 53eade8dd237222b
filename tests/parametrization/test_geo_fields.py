"""The map geometry fields: their elements, their pass over a parameter set, and the conversions
between geographic values and their stored form."""

import numpy as np
import pytest
from munch import Munch

from korvel.geometry import GeoPoint, GeoPolygon, GeoPolyline
from korvel.parametrization import (DynamicArray, GeoPointField, GeoPolygonField, GeoPolylineField, IsEqual,
                                    Lookup, _GeoField, _GeoMultiPointField, _GeoMultiPolygonField,
                                    _GeoMultiPolylineField, _deserialize_params, _serialize_params)

A, B, C = GeoPoint(52, 4), GeoPoint(51.5, 4.5), GeoPoint(50.0, 5.0)
SA, SB, SC = {"lat": 52, "lon": 4}, {"lat": 51.5, "lon": 4.5}, {"lat": 50.0, "lon": 5.0}
CONTEXT = dict(entity_id=1, entity_name="e", workspace_id=2)


def points(value):
    return [(p.lat, p.lon) for p in value._points]


def test_point_field_element_has_eight_keys_in_order():
    element = GeoPointField("Spot")._generate_entity_type("tab.spot", view_methods={}, settings=None)
    assert list(element.items()) == [("name", "tab.spot"), ("description", None), ("parametrization_path", "tab.spot"),
                                     ("type", "geo_point"), ("ui_name", "Spot"), ("default", None),
                                     ("visible", None), ("callback_exceptions", [])]


@pytest.mark.parametrize("cls, default, stored", [
    (GeoPointField, A, SA),
    (GeoPolylineField, GeoPolyline(A, B), [SA, SB]),
    (GeoPolygonField, GeoPolygon(A, B, C), [SA, SB, SC, SA]),
    (_GeoMultiPointField, [A, B], [SA, SB]),
    (_GeoMultiPolylineField, [GeoPolyline(A, B)], [[SA, SB]]),
    (_GeoMultiPolygonField, [GeoPolygon(A, B, C)], [[SA, SB, SC, SA]]),
])
def test_element_default_is_the_stored_form(cls, default, stored):
    element = cls("F", name="key", default=default, description="tip")._generate_entity_type("a.b")
    assert element["default"] == stored and element["name"] == "key" and element["parametrization_path"] == "a.b"
    assert element["description"] == "tip" and "flex" not in element


@pytest.mark.parametrize("default", [None, [], 0, ""])
def test_multiple_field_replaces_a_falsy_default_by_a_new_list(default):
    first, second = _GeoMultiPointField("x", default=default), _GeoMultiPointField("y", default=default)
    assert first._default == [] and first._default is not second._default and first._default is not default
    assert first._generate_entity_type("x")["default"] == []
    given = [A]
    assert _GeoMultiPolylineField("z", default=given)._default is given


def test_constructor_takes_no_flex_and_checks_through_field():
    with pytest.raises(TypeError):
        GeoPointField("x", flex=30)
    with pytest.raises(ValueError, match=r"\(201 / 200\)"):
        GeoPolygonField("x", description="d" * 201)
    with pytest.raises(TypeError, match="should be of format"):
        GeoPointField("x", visible=lambda params: True)
    field = GeoPointField("x")
    assert (field._prefix, field._suffix, field._flex) == (None, None, None)


def test_wrong_default_fails_when_the_element_is_built():
    with pytest.raises(AttributeError):
        GeoPointField("x", default=5)._generate_entity_type("x")


def test_generate_evaluates_visibility_also_per_row():
    field = GeoPointField("x", visible=IsEqual(Lookup("flag"), 1))
    out = field._generate("x", Munch(flag=1), **CONTEXT, dynamic_array_name=None)
    assert out["parametrization"]["visible"] is True and out["callback_exceptions"] == []
    assert GeoPolylineField._generate is _GeoField._generate

    def failing(**kwargs):
        raise RuntimeError("boom")
    out = GeoPointField("x", visible=failing)._generate("x", Munch(), **CONTEXT)
    assert out["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": None}]


def test_base_converters_are_not_implemented():
    for method in (_GeoField._serialize_param, _GeoMultiPointField.__mro__[1]._serialize_param):
        with pytest.raises(NotImplementedError):
            method(A)
    with pytest.raises(NotImplementedError):
        _GeoField._deserialize_param(SA, api=None)


@pytest.mark.parametrize("stored, expected", [
    ({"lat": 52, "lon": 4}, (52, 4)),
    ({"lat": 52.0, "lon": 4.0, "alt": 3}, (52.0, 4.0)),
    ({"lat": True, "lon": 4}, None),
    ({"lat": "52", "lon": 4}, None),
    ({"lat": "52"}, None),
    ({"lat": np.float64(52), "lon": 4}, None),
    ({"lat": 52, "lon": "4"}, None),
    ({"lat": 91, "lon": 4}, None),
    (None, None),
])
def test_point_reader(stored, expected):
    point = GeoPointField._deserialize_param(stored, workspace_id=1, entity_id=2, api=None)
    assert (None if point is None else (point.lat, point.lon)) == expected


@pytest.mark.parametrize("stored, error", [({"lat": 52.0}, KeyError), (5, TypeError), ("ab", TypeError)])
def test_point_reader_errors_pass_through(stored, error):
    with pytest.raises(error):
        GeoPointField._deserialize_param(stored)


def test_point_writer_key_order_and_round_trips():
    assert list(GeoPointField._serialize_param(B)) == ["lat", "lon"]
    line = GeoPolylineField._deserialize_param(GeoPolylineField._serialize_param(GeoPolyline(A, B, C)))
    assert points(line) == [(52, 4), (51.5, 4.5), (50.0, 5.0)]
    polygon = GeoPolygon(A, B, A)
    assert GeoPolygonField._serialize_param(polygon) == [SA, SB, SA, SA]


@pytest.mark.parametrize("stored, expected", [
    ([SA, SB, SC, SA], [(52, 4), (51.5, 4.5), (50.0, 5.0)]),
    ([SA, SB, SC, "end"], [(52, 4), (51.5, 4.5), (50.0, 5.0)]),
    ([SA, SB, SC, SB], [(52, 4), (51.5, 4.5), (50.0, 5.0)]),
    ([SA, SB, SC], None),  # a ring that is not closed loses its last point; two points are refused
    ([SA], None),
    ([], None),
    ([SA, SB, {"lat": "x", "lon": 1}, SA], None),
])
def test_polygon_reader_drops_the_closing_entry(stored, expected):
    polygon = GeoPolygonField._deserialize_param(stored)
    assert (None if polygon is None else points(polygon)) == expected


@pytest.mark.parametrize("cls, stored, message", [
    (GeoPolylineField, 5, "GeoPolyline must be constructed from a sequence of GeoPoints."),
    (GeoPolygonField, 5, "GeoPolygon must be constructed from a sequence of GeoPoints."),
    (GeoPolygonField, {1, 2}, "GeoPolygon must be constructed from a sequence of GeoPoints."),
    (_GeoMultiPointField, None, "Could not create a list of GeoPoint objects: value is not a sequence."),
    (_GeoMultiPolylineField, None, "Could not create a list of GeoPolyline objects: value is not a sequence."),
    (_GeoMultiPolygonField, 3, "Could not create a list of GeoPolygon objects: value is not a sequence."),
    (_GeoMultiPolylineField, [[SA, SB], 5], "GeoPolyline must be constructed from a sequence of GeoPoints."),
])
def test_readers_replace_a_type_error(cls, stored, message):
    with pytest.raises(TypeError) as caught:
        cls._deserialize_param(stored)
    assert str(caught.value) == message
    assert caught.value.__cause__ is None and caught.value.__suppress_context__


def test_polyline_reader():
    assert points(GeoPolylineField._deserialize_param((SA, SB))) == [(52, 4), (51.5, 4.5)]
    assert GeoPolylineField._deserialize_param([SA, SB, {"lat": 1, "lon": "x"}]) is None
    assert GeoPolylineField._deserialize_param([SA]) is None  # the constructor refuses one point
    assert GeoPolylineField._deserialize_param(None) is None


def test_multiple_readers_give_all_or_nothing():
    bad = {"lat": "x", "lon": 1}
    read = _GeoMultiPointField._deserialize_param([SA, SB], api=None)
    assert [(p.lat, p.lon) for p in read] == [(52, 4), (51.5, 4.5)]
    assert _GeoMultiPointField._deserialize_param([SA, SB, bad]) == []
    assert _GeoMultiPolylineField._deserialize_param([[SA, SB], None]) == []
    assert _GeoMultiPolygonField._deserialize_param([]) == []
    assert _GeoMultiPolygonField._serialize_param([GeoPolygon(A, B, C)]) == [[SA, SB, SC, SA]]


def test_parameter_sets_convert_geographic_values_both_ways():
    params = {"spot": A, "tab": {"line": GeoPolyline(A, B)}, "many": [A, B],
              "rows": [{"area": GeoPolygon(A, B, C)}]}
    stored = _serialize_params(params)
    assert stored == {"spot": SA, "tab": {"line": [SA, SB]}, "many": [SA, SB], "rows": [{"area": [SA, SB, SC, SA]}]}
    types = {"spot": {"type": "geo_point"}, "tab.line": {"type": "geo_polyline"},
             "many": {"type": "geo_multi_point"},
             "rows": {"type": DynamicArray._type, "sub_types": {"area": {"type": "geo_polygon"}}}}
    read = _deserialize_params(types, stored)
    assert (read.spot.lat, read.spot.lon) == (52, 4)
    assert points(read.tab.line) == [(52, 4), (51.5, 4.5)]
    assert [(p.lat, p.lon) for p in read.many] == [(52, 4), (51.5, 4.5)]
    assert points(read.rows[0].area) == [(52, 4), (51.5, 4.5), (50.0, 5.0)]


def test_a_reader_error_ends_the_conversion_of_the_parameter_set():
    with pytest.raises(TypeError, match="GeoPoint objects"):
        _deserialize_params({"many": {"type": "geo_multi_point"}}, {"many": None})


def test_map_fields_open_the_field_type_mapping():
    from korvel.parametrization import _FIELD_TYPE_MAPPING
    assert list(_FIELD_TYPE_MAPPING.items())[:6] == [
        ("geo_point", GeoPointField), ("geo_polyline", GeoPolylineField), ("geo_polygon", GeoPolygonField),
        ("geo_multi_point", _GeoMultiPointField), ("geo_multi_polyline", _GeoMultiPolylineField),
        ("geo_multi_polygon", _GeoMultiPolygonField)]
