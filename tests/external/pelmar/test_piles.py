"""Pile-type configurations, pile types and piles: checks, shape validation and model-JSON
fragments."""

import pytest

from korvel.errors import ModelError
from korvel.external.pelmar import (DrivenBasePile, HollowPile, PileLoadSettlementCurve, PileMaterial,
                                    PileSlipLayer, PileType, PileTypeClayLoamPeat, RectPile,
                                    RoundPile, SectionPile, TaperPile, UserPile, _BearingPileTypeConfig,
                                    _Pile, _PileType, _PileTypeConfig, _TensionPileTypeConfig)

T = PileType
UDV, UDLV, UD = T.USER_DEFINED_VIBRATING, T.USER_DEFINED_LOW_VIBRATING, T.USER_DEFINED
USER_TYPES = ("(<PileType.USER_DEFINED_VIBRATING: 25>, <PileType.USER_DEFINED_LOW_VIBRATING: 26>, "
              "<PileType.USER_DEFINED: 27>)")
VIBRATING = "(<PileType.USER_DEFINED_VIBRATING: 25>, <PileType.USER_DEFINED_LOW_VIBRATING: 26>)"


def bearing(**kwargs):
    kwargs.setdefault("pile_type", T.PREFAB_CONCRETE)
    kwargs.setdefault("slip_layer", PileSlipLayer.NONE)
    return _BearingPileTypeConfig(**kwargs)


def test_valid_types_table():
    table = _PileTypeConfig._VALID_TYPES
    assert _BearingPileTypeConfig._VALID_TYPES is table and _TensionPileTypeConfig._VALID_TYPES is table
    assert [cls.__name__ for cls in table] == [
        "RectPile", "RectEnlPile", "UserPile", "SectionPile", "RoundPile", "TaperPile", "HollowPile", "HollowOpenPile",
        "RoundEnlPile", "LostTipPile", "DrivenBasePile", "HShapedPile"]
    assert [len(v) for v in table.values()] == [2, 1, 2, 1, 14, 1, 5, 1, 1, 1, 2, 1]
    assert table[RoundPile][0] is T.DRIVEN_TUBE_BACK_DRIVING and table[RoundPile][-1] is T.MICRO_VIBRATED
    assert table[DrivenBasePile] == table[RoundPile][:2]
    assert table[HollowPile] == [T.CLOSED_STEEL, T.PREFAB_WITH_GROUT, T.PREFAB_WITHOUT_GROUT,
                                 T.GROUTED_STEEL_PROFILE, T.GROUTED_STEEL_PIPE]
    assert {t for v in table.values() for t in v} == set(T) - {UDV, UDLV, UD}
    assert _PileTypeConfig.__abstractmethods__ == frozenset({"_type_clay_naming", "validate"})
    assert _TensionPileTypeConfig.serialize is _PileTypeConfig.serialize


def test_bearing_defaults_serialise_bearing_keys_first():
    data = bearing().serialize()
    assert list(data.items()) == [
        ("pile_type", (0, "Prefabricated concrete pile")), ("slip_layer", (0, "None")), ("slip_layer_adhesion", None),
        ("type_p", None), ("factor_pile_class", None), ("load_settlement_curve", None), ("use_pre_2016", False),
        ("as_prefab", False), ("qciii_reduction", None), ("overrule_tip_section_factor", None),
        ("overrule_tip_shape_factor", None), ("type_sand_gravel", None), ("factor_sand_gravel", None),
        ("type_clay_loam_peat", None), ("factor_clay_loam_peat", None), ("material", None),
        ("material_property", None)]


def test_configurations_serialise_names():
    full = bearing(type_sand_gravel=T.STEEL, type_clay_loam_peat=PileTypeClayLoamPeat.ACCORDING_TO_STANDARD,
                   type_p=T.MV, load_settlement_curve=PileLoadSettlementCurve.THREE, material=PileMaterial.WOOD,
                   factor_sand_gravel=20).serialize()
    assert full["type_sand_gravel"] == (10, "Steel section") and full["factor_sand_gravel"] == 20
    assert full["type_p"] == (15, "MV pile") and full["load_settlement_curve"] == 2
    assert full["material"] == (2, "Timber")
    assert full["type_clay_loam_peat"] == (
        0, "alpha_s clay/loam/peat according to table 7.f, art. 7.6.2.3 NEN 9997-1:2016 (i)")
    tension = _TensionPileTypeConfig(T.MV, PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, PileMaterial.STEEL).serialize()
    assert list(tension) == ["type_sand_gravel", "factor_sand_gravel", "type_clay_loam_peat", "factor_clay_loam_peat",
                             "material", "material_property"]
    assert tension["type_clay_loam_peat"] == (0, "According to standard") and tension["material"] == (1, "Steel")


@pytest.mark.parametrize("kwargs, message", [
    ({"type_sand_gravel": UDV}, f"'factor_sand_gravel' must be set if 'type_sand_gravel' is one of {USER_TYPES}"),
    ({"type_sand_gravel": UD, "factor_sand_gravel": 9.01}, "'factor_sand_gravel' must be between 0 and 9 (currently 9.01)"),
    ({"type_sand_gravel": UDV, "factor_sand_gravel": 5},
     "'PileType.USER_DEFINED_VIBRATING' is not a valid 'type_sand_gravel' option for Bearing Piles (EC7-NL) model"),
    ({"type_p": UDLV}, "'PileType.USER_DEFINED_LOW_VIBRATING' is not a valid 'type_p' option for Bearing Piles (EC7-NL) model"),
    ({"type_clay_loam_peat": PileTypeClayLoamPeat.USER_DEFINED},
     "'factor_clay_loam_peat' must be set if 'type_clay_loam_peat' is PileTypeClayLoamPeat.USER_DEFINED"),
    ({"type_clay_loam_peat": PileTypeClayLoamPeat.USER_DEFINED, "factor_clay_loam_peat": -0.1},
     "'factor_clay_loam_peat' must be between 0 and 9 (currently -0.1)"),
    ({"material": PileMaterial.USER_DEFINED},
     "'unit_weight_material/e_modulus_material' must be set if 'material' is PileMaterial.USER_DEFINED"),
    ({"pile_type": UDV}, f"'type_sand_gravel' must be set if 'pile_type' is one of {VIBRATING}"),
    ({"pile_type": UDV, "type_sand_gravel": T.MV}, f"'type_clay_loam_peat' must be set if 'pile_type' is one of {VIBRATING}"),
    ({"pile_type": UDLV, "type_sand_gravel": T.MV, "type_clay_loam_peat": PileTypeClayLoamPeat.ACCORDING_TO_STANDARD,
      "material": PileMaterial.STEEL, "type_p": T.MV},
     f"'load_settlement_curve' must be set if 'pile_type' is one of {VIBRATING}"),
    ({"type_p": UD}, "'factor_pile_class' must be set if 'type_p' is PileType.USER_DEFINED"),
    ({"type_p": UD, "factor_pile_class": 10}, "'factor_pile_class' must be between 0 and 9 (currently 10)"),
    ({"slip_layer": PileSlipLayer.USER_DEFINED},
     "'slip_layer_adhesion' must be set if 'slip_layer' is PileSlipLayer.USER_DEFINED"),
    ({"overrule_tip_section_factor": 10.5}, "'overrule_tip_section_factor' must be between 0 and 10 (currently 10.5)"),
    ({"overrule_tip_shape_factor": -1}, "'overrule_tip_shape_factor' must be between 0 and 10 (currently -1)"),
])
def test_bearing_checks(kwargs, message):
    with pytest.raises(ModelError) as e:
        bearing(**kwargs)
    assert str(e.value) == message


def test_bounds_are_inclusive():
    bearing(type_sand_gravel=UD, factor_sand_gravel=9, type_p=UD, factor_pile_class=0,
            overrule_tip_section_factor=0, overrule_tip_shape_factor=10)
    _TensionPileTypeConfig(UD, PileTypeClayLoamPeat.USER_DEFINED, PileMaterial.USER_DEFINED, 0, 9, 1.0)
    with pytest.raises(TypeError):
        bearing(type_p=UD, factor_pile_class="1")


@pytest.mark.parametrize("config, shape, message", [
    (bearing(), TaperPile, "'pile_type' for Bearing Piles (EC7-NL) model must be one of [<PileType.TAPERED_TIMBER: 4>, "
     "<PileType.USER_DEFINED_VIBRATING: 25>, <PileType.USER_DEFINED_LOW_VIBRATING: 26>] (currently: "
     "PileType.PREFAB_CONCRETE)"),
    (bearing(pile_type=T.STEEL), UserPile, "Shape 'UserPile' is not a valid option for Bearing Piles (EC7-NL) model"),
    (bearing(pile_type=UD), RoundPile, None),
    (_TensionPileTypeConfig(T.STEEL, None, None), SectionPile,
     "Shape 'SectionPile' is not a valid option for Tension Piles (EC7-NL) model"),
    (_TensionPileTypeConfig(T.STEEL, None, None), RectPile,
     "'type_sand_gravel' for Tension Piles (EC7-NL) model must be one of [<PileType.PREFAB_CONCRETE: 0>, "
     "<PileType.BORED_DRILLING: 12>, <PileType.USER_DEFINED_VIBRATING: 25>, <PileType.USER_DEFINED_LOW_VIBRATING: 26>] "
     "(currently: PileType.STEEL)"),
])
def test_validate_refusals(config, shape, message):
    before = [list(v) for v in _PileTypeConfig._VALID_TYPES.values()]
    with pytest.raises(ModelError) as e:
        config.validate(shape)
    if message:
        assert str(e.value) == message
    assert [list(v) for v in _PileTypeConfig._VALID_TYPES.values()] == before


def test_validate_acceptances():
    assert bearing().validate(RectPile) is None
    vibrating = bearing(pile_type=UDV, type_sand_gravel=T.MV, type_clay_loam_peat=PileTypeClayLoamPeat.USER_DEFINED,
                        factor_clay_loam_peat=1, material=PileMaterial.STEEL, type_p=T.MV,
                        load_settlement_curve=PileLoadSettlementCurve.ONE)
    for shape in _PileTypeConfig._VALID_TYPES:
        if shape is not UserPile:
            vibrating.validate(shape)
    for t in (T.STEEL, T.MV, UDV, UDLV):
        _TensionPileTypeConfig(t, None, None, 1).validate(UserPile)
    with pytest.raises(KeyError):
        bearing().validate(type("MyPile", (RectPile,), {}))


def test_pile_type_validates_the_shape_class():
    config = bearing(pile_type=T.CONTINUOUS_FLIGHT_AUGER)
    shape = RoundPile(0.4)
    pile_type = _PileType(shape, config)
    assert list(pile_type.serialize("T1").items()) == [("name", "T1"), ("shape", shape._serialize()),
                                                        ("config", config.serialize())]
    with pytest.raises(ModelError, match="'pile_type' for Bearing Piles"):
        _PileType(RectPile(1, 1), config)
    with pytest.raises(ModelError, match="Shape 'SectionPile'"):
        _PileType(SectionPile(1, 1), _TensionPileTypeConfig(T.STEEL, None, None))


def test_pile():
    pile = _Pile(1.0, 2.0, limit_state_str_geo=100.0, load_max_min=(10.0, -5.0))
    assert list(pile.serialize("P1").items()) == [
        ("name", "P1"), ("x", 1.0), ("y", 2.0), ("pile_head_level", 0.0), ("surcharge", 0.0),
        ("limit_state_str_geo", 100.0), ("serviceability_limit_state", 0.0), ("load_max_min", (10.0, -5.0))]
    with pytest.raises(TypeError):
        _Pile(1.0, 2.0, 0.5)
