"""The model base: registries and their limits, CPT import from parsed GEF data, the completeness
check, the model JSON, and the input file made by the platform's template service."""

import io
import json
from types import SimpleNamespace

import pytest

from korvel.core import Color, File
from korvel.errors import ModelError
from korvel.external.pelmar import (BearingPilesCalculationOptions, CalculationType, ConstructionSequence, CPTRule,
                                    Metadata, PileSlipLayer, PileType, ProfileLayer, RectPile, SoilType,
                                    _BearingPileTypeConfig, _CPT, _Material, _Model, _Pile, _PileType, _Profile)


class Model(_Model):
    """The smallest concrete model: two default soils, model type first."""

    @property
    def _default_materials(self):
        return [("Sand", SoilType.SAND, 17.0, 19.0, 32.5, 0.0, 0.0, 0.0, 0.0, 0.0, Color.from_davevaro(65535)),
                ("Clay", SoilType.CLAY, 14.0, 14.0, 17.5, 5.0, 1.0, 2.0, 3.0, 0.5, Color(0, 128, 0))]

    def _serialize(self):
        return {"model_type": 0, **super()._serialize()}


def options():
    return BearingPilesCalculationOptions(CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)


def model(**kwargs):
    return Model(ConstructionSequence.CPT_EXCAVATION_INSTALL, options(), -1.0, **kwargs)


def profile(*materials):
    return _Profile(_CPT([[0.0, 1.0]], 0.0, imported=False), [ProfileLayer(-i, m) for i, m in enumerate(materials)],
                    0, 0, -1)


def pile_type():
    return _PileType(RectPile(0.3, 0.3), _BearingPileTypeConfig(PileType.PREFAB_CONCRETE, PileSlipLayer.NONE))


def complete(m):
    m._create_profile("P", profile("Sand"))
    m._create_pile_type("T", pile_type())
    m._create_pile("1", _Pile(0, 0))
    return m


def test_defaults_are_registered_in_table_order():
    m = model()
    assert list(m._materials) == ["Sand", "Clay"]
    clay = m.materials["Clay"]
    assert (clay["phi"], clay["cohesion"], clay["cu"], clay["cc"], clay["ca"], clay["e0"]) == (17.5, 5.0, 1.0, 2.0,
                                                                                             3.0, 0.5)
    assert clay["color"] == Color(0, 128, 0).davevaro and m.materials["Sand"]["color"] == 65535
    assert model(create_default_materials=False)._materials == {}
    with pytest.raises(ModelError, match="^Material with name 'Sand' already exists$"):
        m._create_default_materials()
    with pytest.raises(TypeError):
        _Model(ConstructionSequence.CPT_EXCAVATION_INSTALL, options(), 0.0)


def test_empty_model_serialises_and_fails_validation():
    m = model(create_default_materials=False)
    data = m._serialize()
    assert list(data) == ["model_type", "construction_sequence", "calculation_options", "excavation_level",
                          "cone_resistance_reduction_type", "reduction_cone_resistance", "soil_names", "soils",
                          "profiles", "pile_types", "piles"]
    assert data["construction_sequence"] == 1 and data["calculation_options"] == options()._serialize()
    assert (data["soil_names"], data["soils"], data["profiles"], data["pile_types"], data["piles"]) == ([], {}, [], [], [])
    assert (data["cone_resistance_reduction_type"], data["reduction_cone_resistance"]) == (0, 0)


@pytest.mark.parametrize("value, kind", [(None, 0), (0.0, 1), (1.5, 1), (2, 1), (True, 1), ("far", 2)])
def test_cone_resistance_reduction(value, kind):
    data = Model(ConstructionSequence.CPT_EXCAVATION_INSTALL, options(), -1.0, value)._serialize()
    assert data["cone_resistance_reduction_type"] == kind
    assert data["reduction_cone_resistance"] == (0 if value is None else value)


def test_validate_order():
    m = model()
    for message in ("Invalid model: create or import at least 1 profile.", "Invalid model: create at least 1 pile type.",
                    "Invalid model: create at least 1 pile."):
        with pytest.raises(ModelError) as e:
            m._validate()
        assert str(e.value) == message
        if not m._profiles:
            m._create_profile("P", profile())
        elif not m._pile_types:
            m._create_pile_type("T", pile_type())
    m._create_pile("1", _Pile(0, 0))
    assert m._validate() is None


def test_material_registry():
    m = model()
    m._create_material("b", _Material(SoilType.SAND, 1, 2))
    m._create_material("A", _Material(SoilType.SAND, 1, 2))
    m._create_material("x" * 25, _Material(SoilType.SAND, 1, 2))
    assert m._serialize()["soil_names"] == sorted(["Sand", "Clay", "b", "A", "x" * 25])
    assert list(m._serialize()["soils"]) == ["Sand", "Clay", "b", "A", "x" * 25]
    with pytest.raises(ModelError, match="^Name of material can be max. 25 characters long$"):
        m._create_material("y" * 26, _Material(SoilType.SAND, 1, 2))
    with pytest.raises(ModelError, match="^Material with name 'x{25}' already exists$"):
        m._create_material("x" * 25, _Material(SoilType.SAND, 1, 2))
    first = m.materials
    assert first == m.materials and first is not m.materials


def test_profile_registry():
    m = model()
    with pytest.raises(ModelError) as e:
        m._create_profile("P", profile("Sand", "sand", "Peat"))
    assert str(e.value) == "Material with name 'sand' does not exist (layer 2)."
    m._create_profile("P", profile("Sand", "Clay", "Sand"))
    assert m.profiles == [m._profiles["P"].serialize("P")]
    with pytest.raises(ModelError, match="^Profile with name 'P' already exists$"):
        m._create_profile("P", profile())
    for i in range(349):
        m._create_profile(f"Q{i}", profile())
    with pytest.raises(ModelError) as e:
        m._create_profile("P", profile())
    assert str(e.value) == "Maximum number of profiles is 350 (currently: 350)"


def test_pile_registry():
    m = model()
    m._create_pile("p" * 10, _Pile(0, 0))
    with pytest.raises(ModelError, match="^Pile with name 'p{10}' already exists$"):
        m._create_pile("p" * 10, _Pile(0, 0))
    with pytest.raises(ModelError, match="^Name of pile can be max. 10 characters long$"):
        m._create_pile("q" * 11, _Pile(0, 0))
    for i in range(199):
        m._create_pile(str(i), _Pile(i, 0))
    with pytest.raises(ModelError, match="^Name of pile can be max. 10 characters long$"):
        m._create_pile("q" * 11, _Pile(0, 0))
    with pytest.raises(ModelError, match=r"^Maximum number of piles reached \(200\)$"):
        m._create_pile("new", _Pile(0, 0))
    assert [p["name"] for p in m.piles][:2] == ["p" * 10, "0"]
    m._create_pile_type("a very long pile type name", pile_type())
    with pytest.raises(ModelError, match="^Pile type with name 'a very long pile type name' already exists$"):
        m._create_pile_type("a very long pile type name", pile_type())
    assert m.pile_types[0]["name"] == "a very long pile type name"


def gef(**kwargs):
    data = dict(name="CPT-01", elevation=[-1000, -1500, -2000], qc=[1.0, None, 3.0], fs=[0.1, 0.2, 0.3],
                Rf=[0.012, 0.02, 2], ground_level_wrt_reference=500, project_name="Quay", project_id="",
                client="Port", x_y_coordinates=(100.0, 200.0), excavation_depth=0.0, gef_version_number="1.1.0",
                gef_file_date="2024-03-05")
    data.update(kwargs)
    return SimpleNamespace(**{k: v for k, v in data.items() if v is not ...})


def test_cpt_from_gef_data():
    name, cpt = _Model._cpt_from_gef_data(gef(), cpt_rule=CPTRule.CUR, min_layer_thickness=0.2)
    assert name == "CPT-01"
    data = cpt.serialize()
    assert data["measurements"] == [[-1.0, 1.0, 0.1, 987000000.0, 1.2], [-2.0, 3.0, 0.3, 987000000.0, 200]]
    assert data["ground_level"] == 0.5 and data["rule"] == 1 and data["min_layer_thickness"] == 0.2
    assert data["imported"] is True and data["project_name"] == "Quay" and data["project_id"] == ""
    assert (data["client_name"], data["x"], data["y"], data["excavation_depth"]) == ("Port", 100.0, 200.0, 0.0)
    assert (data["gef_version"], data["file_date"]) == ("1.1.0", "2024-03-05")


def test_cpt_from_gef_data_optional_columns_and_header():
    _, cpt = model()._cpt_from_gef_data(gef(fs=..., Rf=[None, 0.01, 0.02], project_name=..., x_y_coordinates=None,
                                            gef_file_date="05-03-2024"), 2.5)
    data = cpt.serialize()
    assert data["measurements"] == [[-2.0, 3.0, 987000000.0, 2.0]]
    assert data["ground_level"] == 2.5 and data["project_name"] == "Unknown" and data["x"] == 987000000.0
    assert data["file_date"] == "1900-01-01"
    _, cpt = _Model._cpt_from_gef_data(gef(fs=[], Rf=[], elevation=[-1000, -2000, -3000, -4000]))
    assert cpt.serialize()["measurements"] == [[-1.0, 1.0], [-3.0, 3.0]]


def test_manual_ground_level_zero_is_a_level():
    _, cpt = _Model._cpt_from_gef_data(gef(ground_level_wrt_reference=None), 0.0)
    assert cpt.serialize()["ground_level"] == 0.0
    for level in (None, "500"):
        with pytest.raises(ModelError) as e:
            _Model._cpt_from_gef_data(gef(ground_level_wrt_reference=level))
        assert str(e.value) == "Could not read ground level from cpt. Please provide a manual ground level."
    with pytest.raises(AttributeError):
        _Model._cpt_from_gef_data(gef(ground_level_wrt_reference=...))
    with pytest.raises(AttributeError):
        _Model._cpt_from_gef_data(gef(name=...))


def test_generate_input_needs_a_complete_model(platform):
    with pytest.raises(ModelError, match="at least 1 profile"):
        model().generate_input_file()
    assert platform.requests == []


def fill_template(platform, content=b"FOI"):
    def handler(payload):
        fill_template.payload = payload
        platform.rest.storage[payload["upload_url"].rsplit("/", 1)[1]] = content
        return {}
    platform.services["fillpelmartemplate/v2/jobs/"] = handler


def test_generate_input_file(platform):
    m = complete(model())
    fill_template(platform)
    result = m.generate_input_file()
    assert isinstance(result, io.BytesIO) and result.tell() == 0 and result.read() == b"FOI"
    assert list(fill_template.payload) == ["input_url", "upload_url", "upload_data"]
    staged = platform.rest.storage[fill_template.payload["input_url"].rsplit("/", 1)[1]]
    sent = json.loads(staged)
    assert list(sent)[-1] == "metadata" and sent["metadata"] == Metadata()._serialize()
    assert staged == json.dumps(m._generate_input()).encode()
    file = m.generate_input_file(Metadata(company="Acme"), as_file=True)
    assert isinstance(file, File) and file.getvalue_binary() == b"FOI"


def test_generate_input_file_service_failure(platform):
    m = complete(model())
    platform.services["fillpelmartemplate/v2/jobs/"] = lambda payload: (500, {"detail": "broken"})
    with pytest.raises(Exception) as e:
        m.generate_input_file()
    assert type(e.value) is Exception
    assert str(e.value) == "Input file could not be generated, please check your model"
    assert type(e.value.__cause__).__name__ == "InternalError"


def test_generate_input_adds_metadata_last():
    m = complete(model())
    data = m._generate_input(Metadata(title_1="T"))
    assert list(data)[:1] == ["model_type"] and list(data)[-1] == "metadata"
    assert data["metadata"]["title_1"] == "T" and "metadata" not in m._serialize()


def test_cpt_from_real_gef_data():
    from korvel.geo import GEFData
    data = GEFData({"headers": {"name": "CPT-9", "ground_level_wrt_reference": 1200, "gef_file_date": "2023-12-01"},
                    "measurement_data": {"elevation": [1200, 0], "qc": [0.5, 4.0], "Rf": [0.01, 0.03]}})
    name, cpt = _Model._cpt_from_gef_data(data)
    assert name == "CPT-9"
    serialized = cpt.serialize()
    assert serialized["measurements"] == [[1.2, 0.5, 987000000.0, 1.0], [0.0, 4.0, 987000000.0, 3.0]]
    assert serialized["ground_level"] == 1.2 and serialized["file_date"] == "2023-12-01"


def test_enumeration_defaults_are_the_members_themselves():
    from korvel.external.pelmar import MaxConeResistType
    assert _Model.__dict__["_cpt_from_gef_data"].__func__.__kwdefaults__["cpt_rule"] is CPTRule.NEN
    assert _Model._cpt_from_gef_data.__kwdefaults__["cpt_rule"] is CPTRule.NEN_STRESS
    assert _Material.__init__.__kwdefaults__["max_cone_resist_type"] is MaxConeResistType.STANDARD
    assert _CPT.__init__.__defaults__ == (CPTRule.NEN, 0.1) and _CPT.__init__.__defaults__[0] is CPTRule.NEN
