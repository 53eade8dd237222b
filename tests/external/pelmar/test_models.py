"""BearingPilesModel and TensionPilesModel: their default soil tables, how each public method turns
its arguments into the model's building blocks, the checks particular to each model, the model JSON
and the input file made from it on the fake platform."""

import base64
import inspect
import io
import json
from types import SimpleNamespace

import pytest

import korvel.external.pelmar as pelmar
from korvel.core import Color, File
from korvel.errors import ModelError
from korvel.external.pelmar import (BearingPilesCalculationOptions, BearingPilesModel, CalculationType,
                                    ConstructionSequence, CPTRule, MaxConeResistType, Metadata, PelmarAnalysis,
                                    PileLoadSettlementCurve, PileMaterial, PileSlipLayer, PileType,
                                    PileTypeClayLoamPeat, ProfileLayer, RectPile, RoundPile, SectionPile, SoilType,
                                    TensionPilesCalculationOptions, TensionPilesModel, UserPile)

SEQUENCE = ConstructionSequence.CPT_EXCAVATION_INSTALL
WHITE = 16777215


def bearing_options(kind=CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL):
    return BearingPilesCalculationOptions(kind, True, trajectory_begin_end_interval=(-10.0, -12.0, 0.5),
                                          net_bearing_capacity=1000, cpt_test_level=-1.0)


def tension_options():
    return TensionPilesCalculationOptions(CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)


def bearing(kind=CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, **kwargs):
    return BearingPilesModel(SEQUENCE, bearing_options(kind), -1.0, **kwargs)


def tension(**kwargs):
    return TensionPilesModel(SEQUENCE, tension_options(), -1.0, **kwargs)


# The soil-specific arguments of create_profile / import_profile after the phreatic level.
BEARING_LEVELS = dict(pile_tip_level=-12.0, overconsolidation_ratio=1.5, top_positive_skin_friction=-1.0,
                      bottom_negative_skin_friction=-3.0, expected_ground_level_settlement=0.05)
TENSION_LEVELS = dict(pile_tip_level=-12.0, top_tension_zone=-2.0)
MODELS = [pytest.param(bearing, BEARING_LEVELS, id="bearing"), pytest.param(tension, TENSION_LEVELS, id="tension")]


# ---- Default soil tables -------------------------------------------------------------------------

def test_bearing_table():
    rows = bearing(create_default_materials=False)._default_materials
    assert type(rows) is list and len(rows) == 56 and all(type(row) is tuple and len(row) == 11 for row in rows)
    assert rows[0][:10] == ("BClay, clean, moderate", SoilType.CLAY, 18.0, 18.0, 20.0, 8.0, 8.0, 1.0, 1.0, 0.001001)
    assert rows[0][10] == Color.from_davevaro(10871211)
    assert rows[43][0] == "Gravel, ve sil, stiff" and rows[43][2:10] == (21.0, 22.5, 40.0, 0.0, 0.0, 0.0018, 0.0,
                                                                           0.180505)
    assert rows[-1][:10] == ("Undetermined", SoilType.LOAM, 0.01, 0.02, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0)
    assert rows[-1][10] == Color.from_davevaro(16777215)
    assert all(type(value) is float for row in rows for value in row[2:10])


def test_tension_table():
    rows = tension(create_default_materials=False)._default_materials
    assert len(rows) == 56
    assert rows[0][:10] == ("BClay, clean, moderate", SoilType.CLAY, 17.0, 17.0, 20.0, 4.0, 4.0, 1.0, 1.0, 0.001001)
    assert rows[33][:10] == ("Clay, organ, weak", SoilType.CLAY, 13.0, 13.0, 15.0, 0.0, 10.0, 0.307, 0.0153, 0.001001)
    assert rows[-1][:10] == ("Undetermined", SoilType.LOAM, 0.01, 0.02, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0)
    assert all(row[5] == row[6] and row[7] == row[8] == 1.0 for row in rows[:29])


def test_tables_share_names_types_and_colours():
    bearing_rows = BearingPilesModel._default_materials.fget(None)
    tension_rows = TensionPilesModel._default_materials.fget(None)
    names = [row[0] for row in bearing_rows]
    assert names == sorted(set(names)) and max(map(len, names)) == 25
    assert [(r[0], r[1], r[10]) for r in bearing_rows] == [(r[0], r[1], r[10]) for r in tension_rows]
    assert sum(b[2:10] != t[2:10] for b, t in zip(bearing_rows, tension_rows)) == 46


@pytest.mark.parametrize("make", [bearing, tension])
def test_every_read_is_a_new_table(make):
    m = make(create_default_materials=False)
    first = m._default_materials
    first.pop()
    first[0] = None
    second = m._default_materials
    assert len(second) == 56 and second[0][0] == "BClay, clean, moderate" and second is not first
    assert second[3][10] is not m._default_materials[3][10]
    assert isinstance(type(m).__dict__["_default_materials"], property)


@pytest.mark.parametrize("make, model_class", [(bearing, BearingPilesModel), (tension, TensionPilesModel)])
def test_models_start_with_their_table(make, model_class):
    m = make()
    rows = model_class._default_materials.fget(m)
    assert list(m.materials) == [row[0] for row in rows]
    peat = m.materials["BPeat, sl san, weak"]
    row = rows[22]
    assert [peat[k] for k in ("soil_type", "gam_dry", "gam_wet", "phi", "cohesion", "cu", "cc", "ca", "e0")] == [
        SoilType.PEAT.value, *row[2:10]]
    assert peat["color"] == row[10].davevaro and peat["use_tension"] is True and peat["diameter_d50"] == 0.2
    assert make(create_default_materials=False).materials == {}


def test_constructor_documents_the_table_less_its_fallback_soil():
    for model_class in (BearingPilesModel, TensionPilesModel):
        doc = inspect.cleandoc(model_class.__init__.__doc__)
        listed = [line.strip()[2:] for line in doc.splitlines() if line.strip().startswith("- ")]
        assert listed == [row[0] for row in model_class._default_materials.fget(None)][:55]
        assert doc.rstrip().endswith(".. automethod:: generate_input_file")
    assert BearingPilesModel.__init__.__doc__.startswith(" Create a Bearing Piles (EC7-NL) model.")
    assert TensionPilesModel.__init__.__doc__.startswith(" Create a Tension Piles (EC7-NL) model.")


# ---- Materials -----------------------------------------------------------------------------------

def test_bearing_material():
    m = bearing(create_default_materials=False)
    m.create_material("Sand", SoilType.SAND, 18.0, 20.0, 32.5)
    m.create_material("Blue", SoilType.CLAY, 14.0, 15.0, 17.5, 0.5, Color(0, 0, 255))
    assert m.materials["Sand"] == {
        "color": WHITE, "soil_type": 1, "gam_dry": 18.0, "gam_wet": 20.0, "e0": 0.001001, "diameter_d50": 0.2,
        "min_void_ratio": 0.4, "max_void_ratio": 0.8, "cohesion": 0.0, "phi": 32.5, "cu": 0.0,
        "max_cone_resist_type": 0, "max_cone_resist": 0.0, "use_tension": True, "ca": 1.0, "cc": 1.0}
    blue = m.materials["Blue"]
    assert (blue["color"], blue["diameter_d50"], blue["phi"]) == (Color(0, 0, 255).davevaro, 0.5, 17.5)


def test_tension_material():
    m = tension(create_default_materials=False)
    m.create_material("Sand", SoilType.SAND, 18.0, 20.0, 32.5)
    assert m.materials["Sand"] == _with_sand(bearing).materials["Sand"]
    m.create_material("Clay", SoilType.CLAY, 15.0, 16.0, 17.5, 0.3, MaxConeResistType.MANUAL, 12.0, False, 0.5, 0.9,
                      Color(0, 0, 255))
    clay = m.materials["Clay"]
    assert (clay["gam_dry"], clay["gam_wet"], clay["phi"], clay["diameter_d50"]) == (15.0, 16.0, 17.5, 0.3)
    assert (clay["max_cone_resist_type"], clay["max_cone_resist"], clay["use_tension"]) == (1, 12.0, False)
    assert (clay["min_void_ratio"], clay["max_void_ratio"], clay["color"]) == (0.5, 0.9, Color(0, 0, 255).davevaro)


def _with_sand(make):
    m = make(create_default_materials=False)
    m.create_material("Sand", SoilType.SAND, 18.0, 20.0, 32.5)
    return m


@pytest.mark.parametrize("make", [bearing, tension])
def test_material_names(make):
    m = make()
    with pytest.raises(ModelError) as e:
        m.create_material("Sand, clean, loose", SoilType.SAND, 18.0, 20.0, 32.5)
    assert str(e.value) == "Material with name 'Sand, clean, loose' already exists"
    with pytest.raises(ModelError, match="^Name of material can be max. 25 characters long$"):
        m.create_material("x" * 26, SoilType.SAND, 18.0, 20.0, 32.5)
    assert len(m.materials) == 56


# ---- Profiles ------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, levels", MODELS)
def test_create_profile(make, levels):
    m = _with_sand(make)
    m.create_profile("CPT 1", [ProfileLayer(0.5, "Sand")], 10.0, 20.0, [(0.5, 1.2), (0.0, 3.4), (-0.5, 6.0)], -0.5,
                     *levels.values(), cpt_rule=CPTRule.CUR, min_layer_thickness=0.2)
    (profile,) = m.profiles
    cpt = profile["cpt"]
    assert cpt["measurements"] == [[0.5, 1.2], [0.0, 3.4], [-0.5, 6.0]]
    assert all(type(row) is list for row in cpt["measurements"])
    assert (cpt["ground_level"], cpt["rule"], cpt["min_layer_thickness"], cpt["imported"]) == (0.5, 1, 0.2, False)
    assert (profile["name"], profile["x"], profile["y"], profile["phreatic_level"]) == ("CPT 1", 10.0, 20.0, -0.5)
    assert {key: profile[key] for key in levels} == levels
    unset = {"overconsolidation_ratio": 1.0, "top_positive_skin_friction": 0.0, "bottom_negative_skin_friction": 0.0,
             "expected_ground_level_settlement": 0.11, "top_tension_zone": 0.0}
    assert {key: profile[key] for key in unset if key not in levels} == {k: v for k, v in unset.items()
                                                                          if k not in levels}


@pytest.mark.parametrize("make, levels", MODELS)
def test_refused_profiles_leave_the_model_unchanged(make, levels):
    m = _with_sand(make)
    with pytest.raises(IndexError):
        m.create_profile("P", [], 0.0, 0.0, [], -0.5, *levels.values())
    with pytest.raises(ModelError) as e:
        m.create_profile("P", [ProfileLayer(0.0, "Sand"), ProfileLayer(-1.0, "Peat")], 0.0, 0.0, [(0.0, 1.0)], -0.5,
                         *levels.values())
    assert str(e.value) == "Material with name 'Peat' does not exist (layer 2)."
    with pytest.raises(ModelError, match=r"^Maximum number of rows in measurement data is 5000 \(5001\)$"):
        m.create_profile("P", [], 0.0, 0.0, [(0.0, 1.0)] * 5001, -0.5, *levels.values())
    assert m.profiles == []
    m.create_profile("P", [], 0.0, 0.0, [(0.0, 1.0)], -0.5, *levels.values())
    with pytest.raises(ModelError, match="^Profile with name 'P' already exists$"):
        m.create_profile("P", [], 0.0, 0.0, [(0.0, 1.0)], -0.5, *levels.values())


def gef(**kwargs):
    data = dict(name="CPT-01", elevation=[-1000, -2000], qc=[1.0, 3.0], fs=[], Rf=[], ground_level_wrt_reference=500,
                project_name="Quay", project_id="", client="Port", x_y_coordinates=(100.0, 200.0),
                excavation_depth=0.0, gef_version_number="1.1.0", gef_file_date="2024-03-05")
    data.update(kwargs)
    return SimpleNamespace(**data)


@pytest.mark.parametrize("make, levels", MODELS)
def test_import_profile(make, levels):
    m = _with_sand(make)
    layers = [ProfileLayer(0.0, "Sand")]
    m.import_profile(gef(), layers, 1.0, 2.0, -0.5, *levels.values(), "", cpt_rule=CPTRule.QC_ONLY)
    with pytest.raises(ModelError, match="^Profile with name 'CPT-01' already exists$"):
        m.import_profile(gef(), layers, 1.0, 2.0, -0.5, *levels.values())
    with pytest.raises(ModelError, match="^Could not read ground level from cpt"):
        m.import_profile(gef(ground_level_wrt_reference=None), layers, 1.0, 2.0, -0.5, *levels.values(), "Second")
    m.import_profile(gef(ground_level_wrt_reference=None), layers, 1.0, 2.0, -0.5, *levels.values(), "Second", 1.25)
    first, second = m.profiles
    assert (first["name"], second["name"]) == ("CPT-01", "Second")
    assert first["cpt"]["measurements"] == [[-1.0, 1.0], [-2.0, 3.0]] and first["cpt"]["imported"] is True
    assert (first["cpt"]["ground_level"], first["cpt"]["rule"], first["cpt"]["client_name"]) == (0.5, 3, "Port")
    assert {key: first[key] for key in levels} == levels and (first["x"], first["phreatic_level"]) == (1.0, -0.5)
    assert (second["cpt"]["ground_level"], second["cpt"]["rule"]) == (1.25, 0)


# ---- Pile types ----------------------------------------------------------------------------------

def prefab(m, name, **kwargs):
    m.create_pile_type(name, RectPile(0.3, 0.3), PileType.PREFAB_CONCRETE, PileSlipLayer.NONE, **kwargs)


@pytest.mark.parametrize("kind", [CalculationType.DESIGN_CALCULATION, CalculationType.COMPLETE_CALCULATION])
def test_verification_takes_one_pile_type(kind):
    m = bearing(kind)
    prefab(m, "A")
    # The configuration is built first: its own error wins.
    with pytest.raises(ModelError, match="^'factor_pile_class' must be set"):
        prefab(m, "B", type_p=PileType.USER_DEFINED)
    for name in ("B", "A"):
        with pytest.raises(ModelError) as e:
            prefab(m, name)
        assert str(e.value) == "Cannot create more than 1 pile type in combination with calculation of type " \
                               "'Verification'"
    assert [t["name"] for t in m.pile_types] == ["A"]


@pytest.mark.parametrize("kind", [CalculationType.INDICATION_BEARING_CAPACITY,
                                  CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL,
                                  CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY])
def test_preliminary_design_takes_several_pile_types(kind):
    m = bearing(kind)
    prefab(m, "A")
    prefab(m, "a long pile type name")
    with pytest.raises(ModelError, match="^Pile type with name 'A' already exists$"):
        prefab(m, "A")
    assert [t["name"] for t in m.pile_types] == ["A", "a long pile type name"]


def test_bearing_pile_type_arguments_reach_the_configuration_in_order():
    m = bearing()
    m.create_pile_type("U", RectPile(0.3, 0.3), PileType.USER_DEFINED_VIBRATING, PileSlipLayer.USER_DEFINED,
                       PileType.USER_DEFINED, PileTypeClayLoamPeat.USER_DEFINED, PileType.USER_DEFINED,
                       PileLoadSettlementCurve.THREE, PileMaterial.USER_DEFINED, 1.1, 2.2, 3.3, 4.4, 5.5,
                       use_pre_2016=True, as_prefab=True, qciii_reduction=6.6, overrule_tip_section_factor=7.7,
                       overrule_tip_shape_factor=8.8)
    (pile_type,) = m.pile_types
    assert pile_type["name"] == "U" and pile_type["shape"] == RectPile(0.3, 0.3)._serialize()
    config = pile_type["config"]
    assert config["pile_type"] == (25, "User defined (vibrating)") and config["slip_layer"] == (4, "User defined")
    assert (config["type_p"], config["load_settlement_curve"]) == ((27, "User defined"), 2)
    assert config["type_sand_gravel"] == (27, "User defined") and config["material"][0] == 3
    assert [config[k] for k in ("factor_sand_gravel", "factor_clay_loam_peat", "factor_pile_class",
                                "material_property", "slip_layer_adhesion", "use_pre_2016", "as_prefab",
                                "qciii_reduction", "overrule_tip_section_factor", "overrule_tip_shape_factor")] == [
        1.1, 2.2, 3.3, 4.4, 5.5, True, True, 6.6, 7.7, 8.8]


@pytest.mark.parametrize("make, shape, message", [
    (bearing, UserPile(1.0, 0.1), "Shape 'UserPile' is not a valid option for Bearing Piles (EC7-NL) model"),
    (tension, SectionPile(0.3, 0.3), "Shape 'SectionPile' is not a valid option for Tension Piles (EC7-NL) model"),
])
def test_shapes_each_model_refuses(make, shape, message):
    m = make()
    with pytest.raises(ModelError) as e:
        if make is bearing:
            m.create_pile_type("T", shape, PileType.STEEL, PileSlipLayer.NONE)
        else:
            m.create_pile_type("T", shape, PileType.STEEL, PileTypeClayLoamPeat.ACCORDING_TO_STANDARD,
                               PileMaterial.STEEL)
    assert str(e.value) == message
    assert m.pile_types == []


def test_tension_pile_types():
    m = tension()
    m.create_pile_type("Steel", UserPile(1.2, 0.1), PileType.MV, PileTypeClayLoamPeat.ACCORDING_TO_STANDARD,
                       PileMaterial.STEEL)
    m.create_pile_type("Bored", RoundPile(0.4), PileType.BORED_DRILLING, PileTypeClayLoamPeat.USER_DEFINED,
                       PileMaterial.USER_DEFINED, None, 0.7, 24.0)
    with pytest.raises(ModelError, match="^Pile type with name 'Steel' already exists$"):
        m.create_pile_type("Steel", RoundPile(0.4), PileType.BORED_DRILLING,
                           PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, PileMaterial.CONCRETE)
    with pytest.raises(ModelError, match=r"^'type_sand_gravel' for Tension Piles \(EC7-NL\) model must be one of"):
        m.create_pile_type("Wrong", RoundPile(0.4), PileType.PREFAB_CONCRETE,
                           PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, PileMaterial.CONCRETE)
    with pytest.raises(ModelError, match=r"^'factor_clay_loam_peat' must be between 0 and 9 \(currently 9.5\)$"):
        m.create_pile_type("Wrong", RoundPile(0.4), PileType.BORED_DRILLING, PileTypeClayLoamPeat.USER_DEFINED,
                           PileMaterial.CONCRETE, None, 9.5)
    steel, bored = m.pile_types
    assert steel["config"]["type_sand_gravel"] == (15, "MV pile")
    assert bored["config"] == {"type_sand_gravel": (12, "Bored pile (drilling mud, uncased borehole)"),
                               "factor_sand_gravel": None, "type_clay_loam_peat": (1, "User defined"),
                               "factor_clay_loam_peat": 0.7, "material": (3, "User defined material type"),
                               "material_property": 24.0}


# ---- Piles ---------------------------------------------------------------------------------------

def test_piles():
    b = bearing()
    b.create_pile("P1", 1.0, 2.0, 0.5, 3.0, 500.0, 400.0)
    assert b.piles == [{"name": "P1", "x": 1.0, "y": 2.0, "pile_head_level": 0.5, "surcharge": 3.0,
                        "limit_state_str_geo": 500.0, "serviceability_limit_state": 400.0, "load_max_min": None}]
    t = tension()
    t.create_pile("T1", 1.0, 2.0, 0.5)
    t.create_pile("T2", 1.0, 2.0, 0.5, (250.0, -50.0))
    assert t.piles[0] == {"name": "T1", "x": 1.0, "y": 2.0, "pile_head_level": 0.5, "surcharge": 0.0,
                          "limit_state_str_geo": 0.0, "serviceability_limit_state": 0.0, "load_max_min": None}
    assert t.piles[1]["load_max_min"] == (250.0, -50.0)


@pytest.mark.parametrize("make, loads", [(bearing, (0.0, 1.0, 1.0)), (tension, ())])
def test_pile_names(make, loads):
    m = make()
    m.create_pile("p" * 10, 0.0, 0.0, 0.0, *loads)
    with pytest.raises(ModelError, match="^Name of pile can be max. 10 characters long$"):
        m.create_pile("q" * 11, 0.0, 0.0, 0.0, *loads)
    with pytest.raises(ModelError, match="^Pile with name 'p{10}' already exists$"):
        m.create_pile("p" * 10, 0.0, 0.0, 0.0, *loads)
    assert len(m.piles) == 1


# ---- The model JSON and the input file -----------------------------------------------------------

def small_bearing():
    m = BearingPilesModel(ConstructionSequence.EXCAVATION_CPT_INSTALL, bearing_options(), -1.5, 2.0,
                          create_default_materials=False)
    m.create_material("Sand", SoilType.SAND, 18.0, 20.0, 32.5)
    m.create_profile("CPT 1", [ProfileLayer(0.0, "Sand")], 10.0, 20.0, [(0.0, 1.5), (-1.0, 8.0)], -0.5,
                     *BEARING_LEVELS.values(), cpt_rule=CPTRule.CUR)
    m.create_pile_type("Prefab", RectPile(0.3, 0.4), PileType.PREFAB_CONCRETE, PileSlipLayer.NONE,
                       PileType.PREFAB_CONCRETE, PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, PileType.PREFAB_CONCRETE,
                       PileLoadSettlementCurve.ONE, PileMaterial.CONCRETE)
    m.create_pile("P1", 1.0, 2.0, 0.5, 3.0, 500.0, 400.0)
    return m


def small_tension():
    m = TensionPilesModel(SEQUENCE, tension_options(), 0.0, create_default_materials=False)
    m.create_material("Clay", SoilType.CLAY, 15.0, 15.0, 17.5, 0.3, MaxConeResistType.MANUAL, 12.0, False, 0.5, 0.9,
                      Color(0, 0, 255))
    m.create_profile("C", [ProfileLayer(0.0, "Clay", 1.0, 2.0, 1.5)], 0.0, 0.0, [(0.2, 1.0)], -1.0, -8.0, -2.0)
    m.create_pile_type("Tube", RoundPile(0.4), PileType.BORED_DRILLING, PileTypeClayLoamPeat.USER_DEFINED,
                       PileMaterial.USER_DEFINED, None, 0.7, 24.0)
    m.create_pile("T1", 0.0, 0.0, 0.0, (250.0, -50.0))
    return m


def cpt(measurements, ground_level, rule):
    return {"measurements": measurements, "ground_level": ground_level, "rule": rule, "min_layer_thickness": 0.1,
            "imported": False, "project_name": "Unknown", "project_id": "", "client_name": "Unknown",
            "file_date": "1900-01-01", "gef_version": "Unknown", "x": 987000000.0, "y": 987000000.0,
            "excavation_depth": 0.0}


def test_bearing_model_json():
    expected = {
        "model_type": 0, "construction_sequence": 3, "calculation_options": bearing_options()._serialize(),
        "excavation_level": -1.5, "cone_resistance_reduction_type": 1, "reduction_cone_resistance": 2.0,
        "soil_names": ["Sand"],
        "soils": {"Sand": {"color": WHITE, "soil_type": 1, "gam_dry": 18.0, "gam_wet": 20.0, "e0": 0.001001,
                           "diameter_d50": 0.2, "min_void_ratio": 0.4, "max_void_ratio": 0.8, "cohesion": 0.0,
                           "phi": 32.5, "cu": 0.0, "max_cone_resist_type": 0, "max_cone_resist": 0.0,
                           "use_tension": True, "ca": 1.0, "cc": 1.0}},
        "profiles": [{"name": "CPT 1", "cpt": cpt([[0.0, 1.5], [-1.0, 8.0]], 0.0, 1),
                      "layers": [{"top_level": 0.0, "material": "Sand", "ad_pore_pressure_at_top": 0.0,
                                  "ad_pore_pressure_at_bottom": 0.0, "ocr": 1.0}],
                      "x": 10.0, "y": 20.0, "phreatic_level": -0.5, "pile_tip_level": -12.0,
                      "overconsolidation_ratio": 1.5, "top_positive_skin_friction": -1.0,
                      "bottom_negative_skin_friction": -3.0, "expected_ground_level_settlement": 0.05,
                      "top_tension_zone": 0.0}],
        "pile_types": [{"name": "Prefab", "shape": RectPile(0.3, 0.4)._serialize(), "config": {
            "pile_type": [0, "Prefabricated concrete pile"], "slip_layer": [0, "None"], "slip_layer_adhesion": None,
            "type_p": [0, "Prefabricated concrete pile"], "factor_pile_class": None, "load_settlement_curve": 0,
            "use_pre_2016": False, "as_prefab": False, "qciii_reduction": None, "overrule_tip_section_factor": None,
            "overrule_tip_shape_factor": None, "type_sand_gravel": [0, "Prefabricated concrete pile"],
            "factor_sand_gravel": None,
            "type_clay_loam_peat": [0, "alpha_s clay/loam/peat according to table 7.f, art. 7.6.2.3 NEN 9997-1:2016 (i)"],
            "factor_clay_loam_peat": None, "material": [0, "Concrete"], "material_property": None}}],
        "piles": [{"name": "P1", "x": 1.0, "y": 2.0, "pile_head_level": 0.5, "surcharge": 3.0,
                   "limit_state_str_geo": 500.0, "serviceability_limit_state": 400.0, "load_max_min": None}],
        "metadata": Metadata()._serialize(),
    }
    # The text compares key order too.
    assert json.dumps(small_bearing()._generate_input()) == json.dumps(expected)


def test_tension_model_json():
    expected = {
        "model_type": 1, "construction_sequence": 1, "calculation_options": tension_options()._serialize(),
        "excavation_level": 0.0, "cone_resistance_reduction_type": 0, "reduction_cone_resistance": 0,
        "soil_names": ["Clay"],
        "soils": {"Clay": {"color": Color(0, 0, 255).davevaro, "soil_type": 3, "gam_dry": 15.0, "gam_wet": 15.0,
                           "e0": 0.001001, "diameter_d50": 0.3, "min_void_ratio": 0.5, "max_void_ratio": 0.9,
                           "cohesion": 0.0, "phi": 17.5, "cu": 0.0, "max_cone_resist_type": 1,
                           "max_cone_resist": 12.0, "use_tension": False, "ca": 1.0, "cc": 1.0}},
        "profiles": [{"name": "C", "cpt": cpt([[0.2, 1.0]], 0.2, 0),
                      "layers": [{"top_level": 0.0, "material": "Clay", "ad_pore_pressure_at_top": 1.0,
                                  "ad_pore_pressure_at_bottom": 2.0, "ocr": 1.5}],
                      "x": 0.0, "y": 0.0, "phreatic_level": -1.0, "pile_tip_level": -8.0,
                      "overconsolidation_ratio": 1.0, "top_positive_skin_friction": 0.0,
                      "bottom_negative_skin_friction": 0.0, "expected_ground_level_settlement": 0.11,
                      "top_tension_zone": -2.0}],
        "pile_types": [{"name": "Tube", "shape": RoundPile(0.4)._serialize(), "config": {
            "type_sand_gravel": [12, "Bored pile (drilling mud, uncased borehole)"], "factor_sand_gravel": None,
            "type_clay_loam_peat": [1, "User defined"], "factor_clay_loam_peat": 0.7,
            "material": [3, "User defined material type"], "material_property": 24.0}}],
        "piles": [{"name": "T1", "x": 0.0, "y": 0.0, "pile_head_level": 0.0, "surcharge": 0.0,
                   "limit_state_str_geo": 0.0, "serviceability_limit_state": 0.0, "load_max_min": [250.0, -50.0]}],
        "metadata": Metadata()._serialize(),
    }
    assert json.dumps(small_tension()._generate_input()) == json.dumps(expected)


def fill_template(platform, content):
    def handler(payload):
        handler.payloads.append(payload)
        platform.rest.storage[payload["upload_url"].rsplit("/", 1)[1]] = content
        return {}
    handler.payloads = []
    platform.services["fillpelmartemplate/v2/jobs/"] = handler
    return handler


def key(url):
    return url.rsplit("/", 1)[1]


@pytest.mark.parametrize("make, model_type", [(small_bearing, 0), (small_tension, 1)])
def test_input_file_from_the_template_service(platform, make, model_type):
    m = make()
    m.create_material("Zand ø", SoilType.SAND, 18.0, 20.0, 30.0)
    service = fill_template(platform, b"FOI\xe9")
    first = m.generate_input_file()
    second = m.generate_input_file(as_file=True)
    assert first.read() == b"FOI\xe9" and isinstance(second, File) and second.getvalue_binary() == b"FOI\xe9"
    staged = [platform.rest.storage[key(p["input_url"])] for p in service.payloads]
    assert staged[0] == staged[1] == json.dumps(m._generate_input()).encode()
    assert json.loads(staged[0])["model_type"] == model_type
    assert staged[0].isascii() and b'"Zand \\u00f8"' in staged[0]
    locations = {key(url) for p in service.payloads for url in (p["input_url"], p["upload_url"])}
    assert len(locations) == 4


@pytest.mark.parametrize("make, levels", MODELS)
def test_an_incomplete_model_makes_no_request(platform, make, levels):
    m = make()
    m.create_profile("P", [], 0.0, 0.0, [(0.0, 1.0)], -1.0, *levels.values())
    with pytest.raises(ModelError, match="^Invalid model: create at least 1 pile type.$"):
        m.generate_input_file()
    assert platform.requests == []


def test_a_generated_input_file_runs_on_the_worker(platform):
    fill_template(platform, b"generated foi")
    analysis = PelmarAnalysis(small_tension().generate_input_file())
    platform.worker.script(result={"files": [{"extension": ".fod",
                                              "body": base64.b64encode(b"output").decode()}]})
    analysis.execute(timeout=30)
    (job,) = platform.jobs
    assert job.content_json()["body"] == base64.b64encode(b"generated foi").decode()
    assert analysis.get_output_file().getvalue() == b"output"
