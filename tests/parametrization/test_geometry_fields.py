"""The geometry selection fields: construction limits, the view check and their elements."""

from collections import OrderedDict

import pytest
from munch import Munch

from korvel.parametrization import GeometryMultiSelectField, GeometrySelectField, IsEqual, Lookup, _GeometryField

KEYS = ["name", "description", "parametrization_path", "type", "ui_name", "default", "flex", "view", "visible",
        "callback_exceptions"]


def test_single_field_element():
    element = GeometrySelectField("Beam")._generate_entity_type("tab.beam", settings=object())
    assert list(element) == KEYS
    assert element == {"name": "tab.beam", "description": None, "parametrization_path": "tab.beam",
                       "type": "geometry_select", "ui_name": "Beam", "default": None, "flex": None, "view": None,
                       "visible": None, "callback_exceptions": []}
    assert GeometrySelectField.__init__ is _GeometryField.__init__
    assert GeometrySelectField("x")._type == "geometry_select"


def test_multiple_field_element_adds_the_limits():
    field = GeometryMultiSelectField("Beams", name="beams", default=["a"], flex=40, view="get_view", min_select=2,
                                     max_select=4, description="tip")
    element = field._generate_entity_type("tab.beams", view_methods=OrderedDict(get_view=None))
    assert list(element) == KEYS + ["min_select", "max_select"]
    assert (element["name"], element["parametrization_path"], element["default"], element["flex"], element["view"],
            element["min_select"], element["max_select"]) == ("beams", "tab.beams", ["a"], 40, "get_view", 2, 4)
    assert GeometryMultiSelectField("x")._generate_entity_type("x")["default"] is None


@pytest.mark.parametrize("kwargs, message", [
    ({"min_select": 0}, "min_select must be >= 1"),
    ({"min_select": 0, "max_select": -1}, "min_select must be >= 1"),
    ({"min_select": 2, "max_select": 1}, "max_select must be >= min_select"),
])
def test_limits_are_checked(kwargs, message):
    with pytest.raises(ValueError) as caught:
        GeometryMultiSelectField("x", **kwargs)
    assert str(caught.value) == message


@pytest.mark.parametrize("kwargs", [{"min_select": 3, "max_select": 3}, {"min_select": 5}])
def test_limits_accepted(kwargs):
    field = GeometryMultiSelectField("x", **kwargs)
    assert field._min_select == kwargs["min_select"] and field._max_select == kwargs.get("max_select")


@pytest.mark.parametrize("cls", [GeometrySelectField, GeometryMultiSelectField])
def test_missing_view_is_refused_only_when_view_methods_are_given(cls):
    field = cls("x", view="get_3d")
    with pytest.raises(ValueError) as caught:
        field._generate_entity_type("tab.x", view_methods={"get_map": None})
    assert str(caught.value) == (f"View method 'get_3d' is defined in {cls.__name__} 'tab.x', but could not be "
                                 "found in controller.")
    assert field._generate_entity_type("tab.x")["view"] == "get_3d"
    assert cls("y", view="")._generate_entity_type("y", view_methods={})["view"] == ""
    out = field._generate("tab.x", Munch(), entity_id=1, entity_name="e", workspace_id=2)
    assert out["parametrization"]["visible"] is True


def test_validate_needs_view_methods_by_keyword():
    field = GeometrySelectField("x", view="v")
    with pytest.raises(TypeError):
        field._validate("x")
    with pytest.raises(TypeError):
        field._validate("x", {"v": 1})
    assert field._validate("x", view_methods=["v"]) is None


def test_pass_evaluates_visibility_and_keeps_the_limits():
    field = GeometryMultiSelectField("x", visible=IsEqual(Lookup("flag"), 1), max_select=2)
    out = field._generate("x", Munch(flag=2), entity_id=1, entity_name="e", workspace_id=2)
    assert out["parametrization"]["visible"] is False and out["parametrization"]["max_select"] == 2
