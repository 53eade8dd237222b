"""Open-model objects and references, the project header, code settings, calculation setup,
check members, thermal state, materials and exposure classes: what each stores and writes."""
import datetime
import math

import pytest

import korvel.external.quorla.objects as q
from tests.external.quorla.conftest import encode


def test_element_id_and_reference():
    element = q.CheckMember1D(3, "M")
    assert element._serialize() == {"id": 3, "name": "M"}
    first, second = element._serialize(), element._serialize()
    assert first == second and first is not second
    assert q.CheckMember1D(3, None)._serialize() == {"id": 3, "name": None}
    assert isinstance(element, q._OpenElementId) and not isinstance(element, q._OpenObject)
    with pytest.raises(AttributeError):
        element.id = 4

    reference = q._ReferenceElement(3, "MatConcrete")
    assert list(reference._serialize().items()) == [("type_name", "MatConcrete"), ("id", 3)]
    assert reference.id == 3 and encode(reference) == {"type_name": "MatConcrete", "id": 3}
    assert q._ReferenceElement("MatConcrete", 3)._serialize() == {"type_name": 3, "id": "MatConcrete"}
    with pytest.raises(AttributeError):
        reference.id = 1


def test_open_object_base_dictionary_is_new_and_empty():
    base = q._OpenObject._serialize
    state = q.ThermalState()
    assert base(state) == {} and base(state) is not base(state)
    with pytest.raises(TypeError, match="abstract"):
        q._OpenObject()


def test_project_data():
    assert q.ProjectData()._serialize() == {"fatigue_check": False}
    assert q.ProjectData(fatigue_check=None)._serialize() == {}
    data = q.ProjectData(date=datetime.date(2024, 3, 5), author="A", design_working_life=60,
                         national_annex=q.NationalAnnex.DUTCH)
    assert list(data._serialize().items()) == [("author", "A"), ("date", "2024-03-05"),
                                               ("national_annex", q.NationalAnnex.DUTCH),
                                               ("fatigue_check", False), ("design_working_life", 60)]
    assert data.date == datetime.date(2024, 3, 5)
    assert encode(data)["national_annex"] == "Dutch"
    data.name = "P"
    assert list(data._serialize())[0] == "name"
    assert q.ProjectData(date=datetime.datetime(2024, 3, 5, 12, 30))._serialize()["date"] == "2024-03-05"
    with pytest.raises(AttributeError):
        q.ProjectData(date="2024-03-05")._serialize()
    with pytest.raises(TypeError):
        q.ProjectData("P")


def test_code_settings():
    assert q.CodeSettings()._serialize() == {}
    settings = q.CodeSettings(theta=45, type_sls_calculation=q.TypeSLSCalculation.BOTH)
    assert settings._serialize() == {"theta": math.pi / 4, "type_sls_calculation": q.TypeSLSCalculation.BOTH}
    assert settings.theta == 45 and encode(settings)["type_sls_calculation"] == 0
    zero = q.CodeSettings(theta=0)._serialize()["theta"]
    assert zero == 0.0 and type(zero) is float
    assert q.CodeSettings(theta_max=90)._serialize() == {"theta_max": 1.5707963267948966}
    everything = q.CodeSettings(type_sls_calculation=q.TypeSLSCalculation.LONG_TERM, n_cycles_fatigue=2,
                                no_resistance_concrete_tension_1d=q.NoResistanceConcreteTension1d.ALWAYS,
                                theta_min=30, evaluation_interaction_diagram=q.EvaluationInteractionDiagram.N_MU_MU,
                                theta=40, theta_max=50)
    assert list(everything._serialize()) == ["evaluation_interaction_diagram", "theta", "theta_min", "theta_max",
                                             "n_cycles_fatigue", "no_resistance_concrete_tension_1d",
                                             "type_sls_calculation"]
    with pytest.raises(TypeError):
        q.CodeSettings(theta="45")._serialize()


def test_calculation_setup():
    assert q.CalculationSetup()._serialize() == {}
    setup = q.CalculationSetup(fatigue=True, uls_shear=False)
    assert list(setup._serialize().items()) == [("uls_shear", False), ("fatigue", True)]
    with pytest.raises(TypeError):
        q.CalculationSetup(True)


def test_thermal_state():
    assert encode(q.ThermalState()) == dict.fromkeys(
        ["expansion", "conductivity", "specific_heat", "stress_strain", "strain"], 0)
    assert list(q.ThermalState()._serialize().values()) == [q.ThermalStateType.NONE] * 5
    assert encode(q.ThermalState(q.ThermalStateType.USER))["expansion"] == 5
    assert encode(q.ThermalState(strain=q.ThermalStateType.CODE)) == {
        "expansion": 0, "conductivity": 0, "specific_heat": 0, "stress_strain": 0, "strain": 1}
    assert q.ThermalState(1)._serialize()["expansion"] == 1


MATERIAL_KEYS = ["id", "name", "e_modulus", "g_modulus", "poisson", "unit_mass", "specific_heat",
                 "thermal_expansion", "thermal_conductivity", "is_default", "order_in_code", "thermal_state"]


def test_reinforcement_material(reinforcement):
    data = reinforcement._serialize()
    assert list(data) == MATERIAL_KEYS + ["bar_surface", "fyk", "ftk_by_fyk", "epsuk", "ftk", "class", "type",
                                          "fabrication", "diagram_type"]
    assert data["class"] is q.ReinfClass.B and data["type"] is q.ReinfType.BARS
    assert data["thermal_state"] is reinforcement._thermal_state and data["ftk"] == 540e6
    assert data == reinforcement._serialize() and data is not reinforcement._serialize()
    data["name"] = "changed"
    assert reinforcement._serialize()["name"] == "B 500B"
    assert encode(reinforcement)["thermal_state"]["strain"] == 0
    fyk = q.MatReinforcementEc2(1, "B", 1, 2, 3, 4, 5, 6, 7, True, 1, None, None, 500, 1.08, 0.05, 540,
                                q.ReinfClass.C, q.ReinfType.WIRE_FABRICS, None, None)._serialize()
    assert type(fyk["fyk"]) is int and encode(fyk)["class"] == 2 and encode(fyk)["type"] == 2


def test_concrete_material(concrete):
    data = concrete._serialize()
    assert list(data) == MATERIAL_KEYS + ["fck", "stone_diameter", "cement_class", "aggregate_type", "diagram_type",
                                          "silica_fume", "plain_concrete_diagram", "dep_params"]
    assert data["dep_params"] is None and data["e_modulus"] == 32.8e9
    params = q.ConcDependentParams(*range(1, 13))
    assert list(params._serialize().items()) == list(zip(
        ["Ecm", "Epsc1", "Epsc2", "Epsc3", "Epscu1", "Epscu2", "Epscu3", "Fctm", "Fctk_0_05", "Fctk_0_95",
         "NFactor", "Fcm"], range(1, 13)))
    with_params = q.MatConcreteEc2(*[None] * 19, dep_params=params)._serialize()
    assert with_params["dep_params"] is params


@pytest.mark.parametrize("cls, count", [(q.MatReinforcementEc2, 22), (q.MatConcreteEc2, 21),
                                        (q.ConcDependentParams, 13)])
def test_material_argument_count_errors(cls, count):
    with pytest.raises(TypeError):
        cls(*[None] * count)
    with pytest.raises(TypeError):
        cls(*[None] * (count - 3))


def test_exposure_classes():
    assert q.ExposureClassesDataEc2()._serialize() == {}
    full = q.ExposureClassesDataEc2(chemical_attack=q.ExposureClassEc2ChemicalAttack.XA1,
                                    freeze_attack=q.ExposureClassEc2FreezeAttack.XF4,
                                    chlorides_from_sea=q.ExposureClassEc2ChloridesFromSea.XS2,
                                    chlorides=q.ExposureClassEc2Chlorides.XD3,
                                    carbonation=q.ExposureClassEc2Carbonation.XC1)
    assert list(encode(full).items()) == [("carbonation", 1), ("chlorides", 3), ("chlorides_from_sea", 2),
                                          ("freeze_attack", 4), ("chemical_attack", 1)]
    assert q.ExposureClassesDataEc2(carbonation=0)._serialize() == {}
    assert q.ExposureClassesDataEc2(carbonation=2)._serialize() == {"carbonation": 2}
    with pytest.raises(TypeError):
        q.ExposureClassesDataEc2(q.ExposureClassEc2Carbonation.XC1)


def test_member_data():
    element = q._ReferenceElement(7, "CheckMember")
    data = q.ConcreteMemberDataEc2(element, q.MemberType.BEAM, q.TwoWaySlabType.SLAB)
    assert encode(data) == {"element": {"type_name": "CheckMember", "id": 7}, "member_type": 1,
                            "two_way_slab_type": 0, "calculation_setup": {}, "exposure_class_data": {}}
    other = q.ConcreteMemberDataEc2(element, q.MemberType.WALL, q.TwoWaySlabType.SHELL_AS_WALL, False, None, "")
    assert other._calculation_setup is not data._calculation_setup
    assert other._exposure_class_data is not data._exposure_class_data
    assert isinstance(other._calculation_setup, q.CalculationSetup)
    assert isinstance(other._exposure_class_data, q.ExposureClassesDataEc2)
    assert encode(other)["member_type"] == 64 and encode(other)["two_way_slab_type"] == 4
    setup = q.CalculationSetup(detailing=True)
    kept = q.ConcreteMemberDataEc2(element, 5, None, setup, relative_humidity=0.0, creep_coefficient=None)
    assert kept._calculation_setup is setup
    assert list(kept._serialize().items())[4:] == [("exposure_class_data", kept._exposure_class_data),
                                                   ("relative_humidity", 0.0)]
    assert list(q.ConcreteMemberDataEc2(element, 1, 0, None, 0, None, 0.0, 1)._serialize())[5:] == [
        "coeff_kx_for_wmax", "creep_coefficient", "relative_humidity"]
    with pytest.raises(TypeError, match="abstract"):
        q.ConcreteMemberData(element, q.MemberType.BEAM, q.TwoWaySlabType.SLAB)
    with pytest.raises(TypeError):
        q.ConcreteMemberDataEc2(element, 1, 0, *[None] * 6)
