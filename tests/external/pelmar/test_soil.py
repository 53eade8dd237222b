"""Soil materials, CPTs, profile layers and profiles: limits and model-JSON fragments."""

from datetime import datetime

import pytest

from korvel.core import Color
from korvel.errors import ModelError
from korvel.external.pelmar import CPTRule, MaxConeResistType, ProfileLayer, SoilType, _CPT, _Material, _Profile


def test_material_defaults_serialise_in_order():
    material = _Material(SoilType.SAND, 18.0, 20.0)
    assert list(material.serialize().items()) == [
        ("color", Color.white().davevaro), ("soil_type", 1), ("gam_dry", 18.0), ("gam_wet", 20.0), ("e0", 0.001001),
        ("diameter_d50", 0.2), ("min_void_ratio", 0.4), ("max_void_ratio", 0.8), ("cohesion", 0.0), ("phi", 20.0),
        ("cu", 0.0), ("max_cone_resist_type", 0), ("max_cone_resist", 0.0), ("use_tension", True), ("ca", 1.0),
        ("cc", 1.0)]


def test_material_colour_and_keywords():
    red = Color(255, 0, 0)
    material = _Material(SoilType.CLAY, 15.0, 16.0, red, max_cone_resist_type=MaxConeResistType.MANUAL,
                         use_tension=False, phi=30.0)
    assert material.color is red
    data = material.serialize()
    assert data["color"] == red.davevaro and data["max_cone_resist_type"] == 1 and data["use_tension"] is False
    assert data["phi"] == 30.0 and data["soil_type"] == 3
    first, second = _Material(SoilType.PEAT, 10, 11, None), _Material(SoilType.PEAT, 10, 11)
    assert first.color is not second.color and first.color.davevaro == Color.white().davevaro
    with pytest.raises(TypeError):
        _Material(SoilType.SAND, 18.0, 20.0, None, 0.5)
    with pytest.raises(AttributeError):
        material.color = red
    with pytest.raises(AttributeError):
        _Material(1, 18.0, 20.0).serialize()


def test_cpt_defaults_and_rule_values():
    rows = [[0.0, 1.0], [-1.0, 2.0]]
    cpt = _CPT(rows, 0.5, imported=False)
    data = cpt.serialize()
    assert list(data.items()) == [
        ("measurements", rows), ("ground_level", 0.5), ("rule", 0), ("min_layer_thickness", 0.1), ("imported", False),
        ("project_name", "Unknown"), ("project_id", ""), ("client_name", "Unknown"), ("file_date", "1900-01-01"),
        ("gef_version", "Unknown"), ("x", 987000000.0), ("y", 987000000.0), ("excavation_depth", 0.0)]
    assert data["measurements"] is rows
    assert _CPT(rows, 0.5, CPTRule.NEN_STRESS, imported=True).serialize()["rule"] == 0
    assert _CPT(rows, 0.5, CPTRule.QC_ONLY, imported=True, file_date=datetime(2024, 3, 5)).serialize()[
        "file_date"] == "2024-03-05"
    with pytest.raises(TypeError, match="imported"):
        _CPT(rows, 0.5, CPTRule.NEN, 0.1)


def test_cpt_row_limit():
    _CPT([[0.0, 1.0]] * 5000, 0.0, imported=False)
    with pytest.raises(ModelError) as e:
        _CPT([[0.0, 1.0]] * 5001, 0.0, imported=False)
    assert str(e.value) == "Maximum number of rows in measurement data is 5000 (5001)"


def test_layer_and_profile_serialise_with_stand_ins():
    layer = ProfileLayer(-1.0, "Sand")
    assert layer.material == "Sand"
    assert layer._serialize() == {"top_level": -1.0, "material": "Sand", "ad_pore_pressure_at_top": 0.0,
                                  "ad_pore_pressure_at_bottom": 0.0, "ocr": 1.0}
    cpt = _CPT([[0.0, 1.0]], 0.0, imported=False)
    layers = [ProfileLayer(0.0, "Clay"), layer]
    profile = _Profile(cpt, layers, 1.0, 2.0, -0.5)
    assert profile.layers is layers
    data = profile.serialize("P1")
    assert list(data.items()) == [
        ("name", "P1"), ("cpt", cpt.serialize()), ("layers", [l._serialize() for l in layers]), ("x", 1.0),
        ("y", 2.0), ("phreatic_level", -0.5), ("pile_tip_level", 0.0), ("overconsolidation_ratio", 1.0),
        ("top_positive_skin_friction", 0.0), ("bottom_negative_skin_friction", 0.0),
        ("expected_ground_level_settlement", 0.11), ("top_tension_zone", 0.0)]
    given = _Profile(cpt, [], 0, 0, 0, overconsolidation_ratio=0.0, expected_ground_level_settlement=0.2)
    assert given.serialize("P2")["overconsolidation_ratio"] == 0.0
    assert given.serialize("P2")["expected_ground_level_settlement"] == 0.2


def test_profile_layer_limit():
    cpt = _CPT([], 0.0, imported=False)
    _Profile(cpt, [ProfileLayer(0.0, "Sand")] * 100, 0, 0, 0)
    with pytest.raises(ModelError) as e:
        _Profile(cpt, [ProfileLayer(0.0, "Sand")] * 101, 0, 0, 0)
    assert str(e.value) == "Maximum number of layers in profile is 100 (101)"
