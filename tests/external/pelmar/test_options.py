"""Metadata and calculation options: their checks, stored values and model-JSON fragments."""

import re
from datetime import datetime

import pytest

from korvel.errors import ModelError
from korvel.external.pelmar import (BearingPilesCalculationOptions, CalculationType, Metadata,
                                    TensionPilesCalculationOptions, _CalculationOptions, _MainCalculationType)

CT = CalculationType


def test_metadata_defaults_serialise_fixed_date_and_time():
    assert Metadata()._serialize() == {
        "date": "01/01/1900", "time": "00:00:00", "file_name": "-", "company": "-", "title_1": "-", "title_2": "-",
        "project_id": "", "geotechnical_consultant": "", "design_engineer": "", "principal": "", "location": ""}
    assert list(Metadata()._serialize()) == ["date", "time", "file_name", "company", "title_1", "title_2",
                                             "project_id", "geotechnical_consultant", "design_engineer", "principal",
                                             "location"]


def test_metadata_positional_order_and_current_date():
    m = Metadata("f", "c", "t1", "t2", "g", "d", "p", "id", "l", 1, 0)
    data = m._serialize()
    assert re.fullmatch(r"\d\d/\d\d/\d{4}", data["date"]) and data["date"] != "01/01/1900"
    assert data["date"] == datetime.now().strftime("%d/%m/%Y") and data["time"] == "00:00:00"
    assert (data["geotechnical_consultant"], data["design_engineer"], data["principal"], data["project_id"],
            data["location"]) == ("g", "d", "p", "id", "l")
    assert re.fullmatch(r"\d\d:\d\d:\d\d", Metadata(current_time=True)._serialize()["time"])


@pytest.mark.parametrize("kwargs, message", [
    ({"title_1": "x" * 51, "title_2": "y" * 60}, "Maximum amount of characters for title is 50 (51)."),
    ({"title_2": "y" * 51, "project_id": "z" * 30}, "Maximum amount of characters for title is 50 (51)."),
    ({"project_id": "z" * 21}, "Maximum amount of characters for project_id is 20 (21)."),
])
def test_metadata_limits(kwargs, message):
    with pytest.raises(ModelError) as e:
        Metadata(**kwargs)
    assert str(e.value) == message


def test_metadata_limits_are_inclusive():
    Metadata(title_1="x" * 50, title_2="y" * 50, project_id="z" * 20, company="c" * 500)


@pytest.mark.parametrize("cls, calculation_type, kwargs, message", [
    (BearingPilesCalculationOptions, CT.DESIGN_CALCULATION, {"cpt_test_level": 1.0},
     "'trajectory_begin_end_interval' must be set for calculation type CalculationType.DESIGN_CALCULATION"),
    (BearingPilesCalculationOptions, CT.INDICATION_BEARING_CAPACITY, {},
     "'trajectory_begin_end_interval' must be set for calculation type CalculationType.INDICATION_BEARING_CAPACITY"),
    (TensionPilesCalculationOptions, CT.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY, {"net_bearing_capacity": 5},
     "'trajectory_begin_end_interval' must be set for calculation type "
     "CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"),
    (BearingPilesCalculationOptions, CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL,
     {"trajectory_begin_end_interval": (0, -15.1, 0.1)},
     "The number of iterations to be performed with the given trajectory is too large (max. 151). "
     "Please increase the interval"),
    (BearingPilesCalculationOptions, CT.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY,
     {"trajectory_begin_end_interval": (0, -10, 1)},
     "'net_bearing_capacity' must be set for calculation type CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"),
    (BearingPilesCalculationOptions, CT.COMPLETE_CALCULATION, {},
     "'cpt_test_level' must be set for calculation type CalculationType.COMPLETE_CALCULATION"),
    (BearingPilesCalculationOptions, CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL,
     {"trajectory_begin_end_interval": (0, -10, 0)},
     "The interval of 'trajectory_begin_end_interval' must be larger than 0 (currently 0)"),
    (BearingPilesCalculationOptions, CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL,
     {"trajectory_begin_end_interval": (0, -10, -0.5)},
     "The interval of 'trajectory_begin_end_interval' must be larger than 0 (currently -0.5)"),
    (TensionPilesCalculationOptions, CT.DESIGN_CALCULATION, {},
     "Calculation type for Tension Piles (EC7-NL) model must be one of (<CalculationType.INDICATION_BEARING_CAPACITY: "
     "2>, <CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL: 3>, "
     "<CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY: 4>) (current: CalculationType.DESIGN_CALCULATION)"),
    (TensionPilesCalculationOptions, 2, {},
     "Calculation type for Tension Piles (EC7-NL) model must be one of (<CalculationType.INDICATION_BEARING_CAPACITY: "
     "2>, <CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL: 3>, "
     "<CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY: 4>) (current: 2)"),
])
def test_option_checks(cls, calculation_type, kwargs, message):
    with pytest.raises(ModelError) as e:
        cls(calculation_type, True, **kwargs)
    assert str(e.value) == message


def test_trajectory_of_exactly_150_steps_passes_and_is_kept_as_given():
    trajectory = [0, -15, 0.1]
    options = BearingPilesCalculationOptions(CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, False,
                                             trajectory_begin_end_interval=trajectory)
    assert options._trajectory_begin_end_interval is trajectory
    with pytest.raises(ValueError):
        BearingPilesCalculationOptions(CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, False,
                                       trajectory_begin_end_interval=(0, 1))


def test_bearing_options_serialise_with_base_defaults():
    options = BearingPilesCalculationOptions(CT.DESIGN_CALCULATION, True, 120, 130, trajectory_begin_end_interval=(0, -10, 0.5),
                                             cpt_test_level=-2.0, xi3=1.1)
    assert options.calculation_type is CT.DESIGN_CALCULATION
    assert options._main_calculation_type is _MainCalculationType.VERIFICATION
    data = options._serialize()
    assert list(data) == [
        "main_calculation_type", "calculation_type", "rigid", "unit_weight_water", "surcharge",
        "max_allowed_settlement_str_geo", "max_allowed_relative_rotation_str_geo", "max_allowed_settlement_sls",
        "max_allowed_relative_rotation_sls", "xi3", "xi4", "gamma_b", "gamma_s", "gamma_fnk", "gamma_m_var_qc",
        "gamma_st", "gamma_gamma", "area", "e_ea_gem", "write_intermediate_results", "use_pile_group",
        "overrule_excavation", "suppress_qciii_reduction", "use_almere_rules", "use_extra_almere_rules",
        "use_compaction", "overrule_excess_pore_pressure", "trajectory_begin_end_interval", "net_bearing_capacity",
        "cpt_test_level"]
    assert data["main_calculation_type"] == 1 and data["calculation_type"] == 0 and data["rigid"] is True
    assert (data["unit_weight_water"], data["surcharge"]) == (9.81, 0.0)
    assert (data["max_allowed_settlement_str_geo"], data["max_allowed_settlement_sls"],
            data["max_allowed_relative_rotation_str_geo"], data["max_allowed_relative_rotation_sls"]) == (120, 130, 100, 300)
    assert data["xi3"] == 1.1 and data["gamma_m_var_qc"] is None and data["net_bearing_capacity"] == 0
    assert data["use_pile_group"] is True and data["overrule_excess_pore_pressure"] is True
    assert data["trajectory_begin_end_interval"] == (0, -10, 0.5) and data["cpt_test_level"] == -2.0


def test_base_options_substitute_none_limits():
    data = _CalculationOptions(CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, False)._serialize()
    assert [data[k] for k in ("max_allowed_settlement_str_geo", "max_allowed_relative_rotation_str_geo",
                              "max_allowed_settlement_sls", "max_allowed_relative_rotation_sls")] == [150, 100, 150, 300]
    assert data["main_calculation_type"] == 0


def test_tension_options():
    options = TensionPilesCalculationOptions(CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
    assert (options._unit_weight_water, options._surcharge) == (9.81, 0.0)
    assert options._main_calculation_type is _MainCalculationType.PRELIMINARY_DESIGN
    assert options._cpt_test_level is None and options._use_pile_group is True
    assert len([k for k in vars(options)]) == 29
    with pytest.raises(TypeError):
        TensionPilesCalculationOptions(CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True, 9.81, 0.0, 1.0)
    with pytest.raises(TypeError):
        TensionPilesCalculationOptions(CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True, cpt_test_level=1.0)
    with pytest.raises(TypeError):
        BearingPilesCalculationOptions(CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True, surcharge=1.0)
    with pytest.raises(TypeError):
        _CalculationOptions(CT.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True, 1.0)
    with pytest.raises(AttributeError):
        options.calculation_type = CT.DESIGN_CALCULATION
    with pytest.raises(AttributeError):
        BearingPilesCalculationOptions._VALID_CALCULATION_TYPES
