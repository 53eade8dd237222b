"""The settlement model base through Model1D: settings and their checks, materials, loads,
calculation times, drain checks and the model JSON."""

import pytest

from korvel.core import Color
from korvel.errors import ModelError
from korvel.external import sagmere
from korvel.external.sagmere import (CalculationModel, ConsolidationModel, DrainGrid, DrainType, Model1D,
                                     VerticalDrain)

KOPPEJAN, TERZAGHI = CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI
DEFAULT_NAMES = ["Dense Sand", "Gravel", "Loam", "Loose Sand", "Medium Clay", "Muck", "Peat", "Sand", "Soft Clay",
                 "Stiff Clay", "Undetermined"]


def model(**options):
    return Model1D(KOPPEJAN, TERZAGHI, **options)


def drain(**changes):
    arguments = dict(drain_type=DrainType.STRIP, range_from=0.0, range_to=100.0, bottom_position=-5.0,
                     center_to_center=1.0, width_diameter=0.1, thickness=0.003, grid=DrainGrid.TRIANGULAR,
                     start_of_drainage=0.0, phreatic_level_in_drain=0.0)
    arguments.update(changes)
    return VerticalDrain(**arguments)


def test_new_model_has_the_default_column_materials_and_vertical():
    m = model()
    assert list(m.materials) == DEFAULT_NAMES
    undetermined = m.materials["Undetermined"]
    assert (undetermined.gam_dry, undetermined.gam_wet, undetermined.color.davevaro) == (0.01, 0.02, 16777215)
    assert (m.layers, m.bottom_level, m.top_level, m.phreatic_level) == ([(0.0, "Undetermined")], -10.0, 0.0, None)
    assert (m._min_vertical_drains, m._max_vertical_drains) == (-10.0, 0.0)
    assert [v.x for v in m.verticals] == [0.0]
    assert model(create_default_materials=False).materials == {}
    with pytest.raises(TypeError):
        sagmere._Model(KOPPEJAN, TERZAGHI)
    with pytest.raises(TypeError):
        Model1D(KOPPEJAN, TERZAGHI, True, False)


def test_views_are_copies():
    m = model()
    m.materials["x"] = None
    m.verticals.append(None)
    m.layers.append(None)
    assert "x" not in m.materials and len(m.verticals) == 1 and m.layers == [(0.0, "Undetermined")]


@pytest.mark.parametrize("options, message", [
    (dict(verticals_discretization=4), "verticals_discretization must be between 5 and 500"),
    (dict(verticals_discretization=501), "verticals_discretization must be between 5 and 500"),
    (dict(end_of_settlement_calculation=-1),
     "profile_time must be between 0 and 100000 and <= end_of_settlement_calculation"),
])
def test_constructor_checks(options, message):
    with pytest.raises(ModelError) as error:
        model(**options)
    assert str(error.value) == message


def test_settings_bounds_and_natural_strain():
    for value in (5, 500):
        assert model(verticals_discretization=value)._verticals_discretization == value
    assert Model1D(CalculationModel.ISOTACHE, TERZAGHI)._natural_strain is True
    assert Model1D(CalculationModel.NEN_BJERRUM, TERZAGHI, natural_strain=True)._natural_strain is False
    assert model(natural_strain=True)._natural_strain is True
    with pytest.raises(KeyError) as error:
        Model1D(0, TERZAGHI)
    assert error.value.args == (0,)
    m = model()
    assert (m._limits, m._profile_time, m._stress_distribution_loads) == ((0.0, 100.0), 0, False)


def test_each_model_has_a_drain_of_its_own():
    first, second = model(), model()
    assert first._has_vertical_drains is False and first._vertical_drain is not second._vertical_drain
    first._vertical_drain.range_to = 50.0
    assert second._vertical_drain.range_to == 100.0 == sagmere._Model._DEFAULT_VERTICAL_DRAIN.range_to
    given = drain()
    with_drain = model(vertical_drain=given)
    assert with_drain._has_vertical_drains is True and with_drain._vertical_drain is given


def test_create_material_passes_every_option():
    m = model()
    m.create_material("my_mat", 21.0, 19.0, color=Color(0, 0, 0), pop=3.5, cv=2.0, dist_csw_index=1)
    material = m.materials["my_mat"]
    record = material._serialize("my_mat")
    assert list(record)[:4] == ["name", "color", "gam_dry", "gam_wet"] and len(record) == 110
    assert (record["pop_"], record["cv"], record["dist_csw_index"], record["color"]) == (3.5, 2.0, 1, 0)
    assert "pop" not in record and record["permeability_strain_modulus"] == 1.0e15
    m.create_material("sand", 1.0, 2.0)  # names are case-sensitive
    m.create_material("x" * 25, 1.0, 2.0)
    assert isinstance(m.materials["sand"].color, Color)


@pytest.mark.parametrize("name, message", [
    ("Sand", "Material with name 'Sand' already exists"),
    ("x" * 26, "Name can be max. 25 characters long"),
])
def test_create_material_refuses(name, message):
    m = model()
    with pytest.raises(ModelError) as error:
        m.create_material(name, 1.0, 2.0)
    assert str(error.value) == message and len(m.materials) == 11


def test_uniform_loads_and_calculation_times():
    m = model()
    m.create_uniform_load("load", 0, 0.001, 0.0, 0.0)
    with pytest.raises(ModelError, match="^Load with name 'load' already exists$"):
        m.create_uniform_load("load", 5, 1.0, 1.0, 1.0)
    assert m._serialize_other_loads() == [{"name": "load", "type": 3, "time": 0, "unit_weight": 0.001,
                                           "height": 0.0, "y_application": 0.0}]
    m.set_calculation_times(4, 1, 2)
    assert m._calculation_times == [4, 1, 2]
    m.set_calculation_times(0, 10000)
    for times, message in [((5, 5, -1), "All times must be unique"), ((1, 1.0), "All times must be unique"),
                           ((10001,), "All times must be >= 0 and <= end of settlement calculation (10000)")]:
        with pytest.raises(ModelError) as error:
            m.set_calculation_times(*times)
        assert str(error.value) == message
    assert m._calculation_times == [0, 10000]
    m.set_calculation_times()
    assert m._calculation_times == []


def test_update_geometry():
    m = model()
    m.create_material("my_mat", 21.0, 19.0)
    m.update_geometry(-1.0, [(1.0, "Loam"), (0.0, "my_mat")], -3.0)
    assert (m.top_level, m.bottom_level, m.phreatic_level) == (1.0, -1.0, -3.0)
    for layers, message in [
        ([(1.0, "Loam"), (0.0, "nope")], "Material with name 'nope' does not exist (layer 2)"),
        ([(0.0, "Unknown"), (1.0, "Sand")], "Material with name 'Unknown' does not exist (layer 1)"),
        ([], "Provide at least 1 layer"),
        ([(0.0, "Sand"), (1.0, "Loam")], "Each layer should have a top level lower than the layer above it (layer 2)"),
    ]:
        with pytest.raises(ModelError) as error:
            m.update_geometry(-5.0, layers)
        assert str(error.value) == message
    assert m.layers == [(1.0, "Loam"), (0.0, "my_mat")]


@pytest.mark.parametrize("changes, message", [
    (dict(range_to=100.5), "Vertical drains 'range_to' (100.5) must be between model limits (0.0 - 100.0)"),
    (dict(range_to=-1.0, range_from=-2.0),
     "Vertical drains 'range_to' (-1.0) must be between model limits (0.0 - 100.0)"),
    (dict(range_from=101.0), "Vertical drains 'range_from' (101.0) must be between model limits (0.0 - 100.0)"),
    (dict(bottom_position=-10.5),
     "Vertical drains 'bottom_position' (-10.5) must be between top and bottom limits (-10.0 - 0.0)"),
    (dict(bottom_position=0.5),
     "Vertical drains 'bottom_position' (0.5) must be between top and bottom limits (-10.0 - 0.0)"),
    (dict(drain_type=DrainType.SAND_WALL, position_drain=1.0),
     "Vertical drains 'position_drain' (1.0) must be between top and bottom limits (-10.0 - 0.0)"),
])
def test_drain_checks(changes, message):
    m = model(vertical_drain=drain(**changes))
    with pytest.raises(ModelError) as error:
        m._generate_input()
    assert str(error.value) == message


def test_drain_checks_pass_at_the_limits_and_without_drains():
    for changes in (dict(bottom_position=-10.0), dict(bottom_position=0.0), dict(range_from=60.0, range_to=40.0)):
        model(vertical_drain=drain(**changes))._validate()
    m = model()
    m._limits = (200.0, 300.0)
    m._validate()


def test_model_json():
    m = model()
    m.create_material("b", 1.0, 2.0)
    m.create_material("A", 1.0, 2.0)
    m.create_material("a", 1.0, 2.0)
    first = m._generate_input()
    assert first == m._generate_input() and list(first) == list(m._generate_input())
    assert list(first) == [
        "calculation_model", "consolidation_model", "strain_type", "maintain_profile", "profile_time",
        "profile_unit_weight_above_phreatic_level", "profile_unit_weight_below_phreatic_level",
        "end_of_settlement_calculation", "verticals_discretization", "verticals_z_coordinate",
        "stress_distribution_loads", "has_vertical_drains", "soils", "verticals", "non_uniform_loads", "other_loads",
        "residual_times", "vertical_drain", "model_type", "geometry", "date", "time", "file_name", "company",
        "created_by", "title_1", "title_2", "title_3", "dissipation_calculation"]
    assert [soil["name"] for soil in first["soils"]] == ["A", "Dense Sand", "Gravel", "Loam", "Loose Sand",
                                                         "Medium Clay", "Muck", "Peat", "Sand", "Soft Clay",
                                                         "Stiff Clay", "Undetermined", "a", "b"]
    assert (first["calculation_model"], first["consolidation_model"], first["strain_type"]) == (0, 1, "Linear")
    assert (first["verticals"], first["non_uniform_loads"], first["other_loads"]) == ([{"x": 0.0}], [], [])
    assert first["has_vertical_drains"] is False and first["vertical_drain"]["range_to"] == 100.0
    assert (first["model_type"], first["geometry"]) == (0, {"layers": [(0.0, "Undetermined")],
                                                            "bottom_level": -10.0, "phreatic_level": None})
    assert (first["date"], first["time"], first["title_3"], first["dissipation_calculation"]) == (
        "01/01/1900", "00:00:00", "-", None)
    chosen = m._generate_input(sagmere.Metadata(title_1="t"), m.verticals[0])
    assert chosen["title_1"] == "t" and chosen["dissipation_calculation"] == 0.0
