"""VerticalDrain and DrainageSimpleMode: the checks in their order, and the drain's dictionary."""

import sys
from decimal import Decimal

import pytest

from korvel.errors import ModelError
from korvel.external.sagmere import DrainageSimpleMode, DrainGrid, DrainType, VerticalDrain

STRIP, COLUMN, SAND_WALL = DrainType.STRIP, DrainType.COLUMN, DrainType.SAND_WALL
SIMPLE_NEEDS = ("'start_of_drainage' and 'phreatic_level_in_drain' must be set if drainage schedule is not of "
                "type 'List' (detailed input)")
FIRST = "First entry (time) of all entries in 'schedule' must be between 0 and 100000"
SECOND = "Second entry (underpressure) of all entries in 'schedule' must be between 0 and 100000"


def drain(drain_type=STRIP, **options):
    """A drain that passes every check unless `options` say otherwise."""
    values = dict(range_from=0.0, range_to=100.0, bottom_position=-5.0, center_to_center=1.0, width_diameter=0.1,
                  thickness=0.003, grid=DrainGrid.TRIANGULAR, start_of_drainage=0.0, phreatic_level_in_drain=0.0)
    if drain_type is SAND_WALL:
        values["position_drain"] = 1.0
    values.update(options)
    return VerticalDrain(drain_type, **values)


def refused(drain_type=STRIP, **options):
    with pytest.raises(ModelError) as error:
        drain(drain_type, **options)
    assert len(error.value.args) == 1 and error.value.__cause__ is None
    return error.value.args[0]


def test_simple_mode_keeps_its_values():
    mode = DrainageSimpleMode(1, 2.0, underpressure=3, dewatering_head_or_pressure=-4.0)
    assert (mode.begin_time, mode.end_time, mode.underpressure, mode.dewatering_head_or_pressure) == (1, 2.0, 3, -4.0)
    assert DrainageSimpleMode(-1, -1, -1, 1e9).begin_time == -1  # checked only by the drain


def test_sand_wall_without_options():
    sand_wall = VerticalDrain(SAND_WALL, 5.0, 90.0, 0.0, 2.0, 4.0, start_of_drainage=2.0, phreatic_level_in_drain=4.0)
    assert sand_wall.position_drain is None
    assert list(sand_wall._serialize().items()) == [
        ("type", 2), ("range_from", 5.0), ("range_to", 90.0), ("bottom_position", 0.0), ("center_to_center", 2.0),
        ("width_diameter", 4.0), ("thickness", 0.001), ("position_drain", 0.0), ("grid", 0), ("schedule_type", 0),
        ("start_of_drainage", 2.0), ("phreatic_level", 4.0), ("begin_time", 0.0), ("end_time", 0.0),
        ("underpressure", 0.0), ("dewatering_head_or_pressure", 0.0), ("detailed_schedule", [(0.0, 40.0, 0.0)])]


def test_everything_is_kept_as_given():
    schedule = DrainageSimpleMode(1, 2, 3, 4)
    kept = drain(COLUMN, range_from=1, range_to=2, bottom_position=3, center_to_center=4, width_diameter=5,
                 thickness=5000, position_drain=7, grid=DrainGrid.UNDETERMINED, start_of_drainage=8,
                 phreatic_level_in_drain=9, schedule=schedule)
    assert (kept._drain_type, kept.range_from, kept.range_to, kept.bottom_position, kept.center_to_center,
            kept.width_diameter, kept._thickness, kept.position_drain, kept._grid, kept._start_of_drainage,
            kept._phreatic_level_in_drain) == (COLUMN, 1, 2, 3, 4, 5, 5000, 7, DrainGrid.UNDETERMINED, 8, 9)
    assert kept._schedule is schedule
    data = kept._serialize()
    assert data["thickness"] == 5000 and data["grid"] == 2 and data["schedule_type"] == 1
    assert [data[k] for k in ("begin_time", "end_time", "underpressure", "dewatering_head_or_pressure")] == [1, 2, 3, 4]
    assert data["detailed_schedule"] == [(0.0, 40.0, 0.0)]
    # Later changes of the shared schedule are written as they are then.
    schedule.end_time = 20
    assert kept._serialize()["end_time"] == 20


@pytest.mark.parametrize("thickness, message", [
    (None, "'thickness' must be set for vertical drain of type 'DrainType.STRIP'"),
    (0, "'thickness' must be set for vertical drain of type 'DrainType.STRIP'"),
    (0.0009, "'thickness' must be between 0.001 and 1000 (0.0009)"),
    (1000.5, "'thickness' must be between 0.001 and 1000 (1000.5)"),
    (1e-05, "'thickness' must be between 0.001 and 1000 (1e-05)"),
    (float("nan"), "'thickness' must be between 0.001 and 1000 (nan)"),
    (Decimal("1000.01"), "'thickness' must be between 0.001 and 1000 (1000.01)"),
])
def test_strip_thickness(thickness, message):
    assert refused(STRIP, thickness=thickness) == message


@pytest.mark.parametrize("thickness", [0.001, 1000, Decimal("0.5")])
def test_strip_thickness_bounds_pass(thickness):
    assert drain(STRIP, thickness=thickness)._serialize()["thickness"] == thickness


def test_grid_is_required_except_for_sand_walls():
    for drain_type in (STRIP, COLUMN):
        assert drain(drain_type, grid=DrainGrid.TRIANGULAR)._serialize()["grid"] == 0
        for grid in (None, 0):
            assert refused(drain_type, grid=grid) == f"'grid' must be set for vertical drain of type '{drain_type}'"
    assert drain(SAND_WALL, grid=None)._serialize()["grid"] == 0


def test_sand_wall_position_with_a_schedule():
    simple = DrainageSimpleMode(0, 10, 5, 1.0)
    message = "'position_drain' must be set for vertical drain of type 'DrainType.SAND_WALL' with schedule"
    assert refused(SAND_WALL, position_drain=None, schedule=simple) == message
    assert refused(SAND_WALL, position_drain=None, schedule=[(0, 0, 0)]) == message
    assert drain(SAND_WALL, position_drain=0.0, schedule=simple).position_drain == 0.0
    empty = []
    sand_wall = drain(SAND_WALL, position_drain=None, schedule=empty, start_of_drainage=None,
                      phreatic_level_in_drain=None)
    data = sand_wall._serialize()
    assert data["schedule_type"] == 2 and data["detailed_schedule"] is empty
    assert (data["start_of_drainage"], data["phreatic_level"], data["position_drain"]) == (0.0, 0.0, 0.0)
    # Other drain types do not look at the position.
    assert drain(STRIP, position_drain=None, schedule=simple).position_drain is None


@pytest.mark.parametrize("options, message", [
    (dict(start_of_drainage=None), SIMPLE_NEEDS),
    (dict(phreatic_level_in_drain=None), SIMPLE_NEEDS),
    (dict(start_of_drainage=None, schedule=DrainageSimpleMode(0, 0, 0, 0)), SIMPLE_NEEDS),
    (dict(start_of_drainage=None, schedule=((0, 0, 0),)), SIMPLE_NEEDS),
    (dict(start_of_drainage=100000.5), "'start_of_drainage' must be between 0 and 100000 (100000.5)"),
    (dict(start_of_drainage=-1), "'start_of_drainage' must be between 0 and 100000 (-1)"),
])
def test_without_a_detailed_schedule(options, message):
    assert refused(**options) == message


def test_start_and_phreatic_level_bounds():
    data = drain(start_of_drainage=100000, phreatic_level_in_drain=-1e9)._serialize()
    assert (data["start_of_drainage"], data["phreatic_level"]) == (100000, -1e9)


@pytest.mark.parametrize("drain_type, schedule, message", [
    (STRIP, DrainageSimpleMode(-1, 0, 0, 0), "'schedule.begin_time' must be between 0 and 100000 (-1)"),
    (STRIP, DrainageSimpleMode(0, 100001, 0, 0), "'schedule.end_time' must be between 0 and 100000 (100001)"),
    (STRIP, DrainageSimpleMode(0, 0, 0.5e6, 0), "'schedule.underpressure' must be between 0 and 100000 (500000.0)"),
    (STRIP, DrainageSimpleMode(0, 0, 0, -100001),
     "'schedule.dewatering_head_or_pressure' must be between -100000 and 100000 (-100001)"),
    (SAND_WALL, DrainageSimpleMode(0, 0, 0, 10001),
     "'schedule.dewatering_head_or_pressure' must be between -10000 and 10000 (10001)"),
    (SAND_WALL, DrainageSimpleMode(-1, 100001, 0, 10001), "'schedule.begin_time' must be between 0 and 100000 (-1)"),
])
def test_simple_schedule(drain_type, schedule, message):
    assert refused(drain_type, schedule=schedule) == message


def test_simple_schedule_bounds_pass():
    assert drain(SAND_WALL, schedule=DrainageSimpleMode(100000, 0, 100000, 10000))._serialize()["schedule_type"] == 1
    assert drain(STRIP, schedule=DrainageSimpleMode(0, 0, 0, 10001))._serialize()["dewatering_head_or_pressure"] == 10001


@pytest.mark.parametrize("drain_type, schedule, message", [
    (STRIP, [(0, 10, 2.0), (5, 200000, 1.0), (-1, 10, 1.0)], FIRST),
    (STRIP, [(0, 10, 2.0), (5, 200000, 1.0)], SECOND),
    (STRIP, [(0, 10, 100001)], "Third entry (water head) of all entries in 'schedule' must be between -100000 and "
                               "100000"),
    (SAND_WALL, [(0, 10, 2.0), (1, 10, 20000)], "Third entry (tube pressure) of all entries in 'schedule' must be "
                                                "between -10000 and 10000"),
])
def test_detailed_schedule(drain_type, schedule, message):
    assert refused(drain_type, schedule=schedule, start_of_drainage=None) == message


def test_detailed_schedule_is_written_as_given():
    schedule = [(0, 0, -100000), [100000, 100000, 100000, "extra"]]
    data = drain(STRIP, schedule=schedule, start_of_drainage=-5)._serialize()
    assert data["schedule_type"] == 2 and data["detailed_schedule"] is schedule
    assert data["start_of_drainage"] == -5
    assert [data[k] for k in ("begin_time", "end_time", "underpressure", "dewatering_head_or_pressure")] == [0.0] * 4


def test_malformed_entries_raise_the_language_errors():
    with pytest.raises(IndexError):
        drain(schedule=[(0, 0)])
    with pytest.raises(TypeError):
        drain(schedule=[("0", 0, 0)])


@pytest.mark.parametrize("options, message", [
    (dict(center_to_center=0), "'center_to_center' must be between 0.001 and 1000 (0)"),
    (dict(center_to_center=1000.001), "'center_to_center' must be between 0.001 and 1000 (1000.001)"),
    (dict(width_diameter=0.0), "'width_diameter' must be between 0.001 and 1000 (0.0)"),
    (dict(center_to_center=0, width_diameter=0), "'center_to_center' must be between 0.001 and 1000 (0)"),
    (dict(center_to_center=0, schedule=[(-1, 0, 0)]), FIRST),
    (dict(thickness=None, grid=None), "'thickness' must be set for vertical drain of type 'DrainType.STRIP'"),
    (dict(grid=None, start_of_drainage=None), "'grid' must be set for vertical drain of type 'DrainType.STRIP'"),
])
def test_order_of_the_checks(options, message):
    assert refused(**options) == message


def test_the_default_drain_of_the_models_passes():
    default = VerticalDrain(DrainType.STRIP, 0.0, 100.0, 0.0, 1.0, 0.1, thickness=0.003, grid=DrainGrid.TRIANGULAR,
                            start_of_drainage=0.0, phreatic_level_in_drain=0.0)
    data = default._serialize()
    assert (data["type"], data["thickness"], data["grid"], data["schedule_type"]) == (0, 0.003, 0, 0)


def test_no_reference_leaks():
    schedule = [(0, 10, 2.0), (1, 10, 1.0)]
    value = 1e300 * 2e-300
    before = [sys.getrefcount(schedule), sys.getrefcount(value)]
    for _ in range(200):
        drain(schedule=schedule, center_to_center=value)._serialize()
        drain(schedule=DrainageSimpleMode(value, value, value, value))._serialize()
        for bad in (dict(thickness=value * 1e6), dict(schedule=[(value * 1e9, 0, 0)]), dict(grid=None)):
            try:
                drain(**bad)
            except ModelError:
                pass
    assert [sys.getrefcount(schedule), sys.getrefcount(value)] == before
