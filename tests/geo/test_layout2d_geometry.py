"""The profile operations of the geometry stand-in that the two-dimensional soil layouts use."""

import pytest

from korvel.geometry import Point, Polyline
from korvel.views import Label


def line(*points):
    return Polyline([Point(x, y) for x, y in points])


def xy(points):
    return [(p.x, p.y) for p in points]


STEP = line((0, 0), (5, 2), (5, 5), (10, 5))


@pytest.mark.parametrize("polyline, strict, expected", [
    (STEP, False, True), (STEP, True, False), (line((0, 0), (2, 0), (1, 0)), False, False), (line(), True, True),
])
def test_monotonic(polyline, strict, expected):
    assert polyline.is_monotonic_ascending_x(strict) is expected


@pytest.mark.parametrize("x, expected", [(5, [(5, 2), (5, 5)]), (2.5, [(2.5, 1)]), (0, [(0, 0)]), (11, [])])
def test_intersections_with_x_location(x, expected):
    assert xy(STEP.intersections_with_x_location(x)) == expected


@pytest.mark.parametrize("other, expected", [
    (line((0, 3), (10, 3)), [(5, 3)]),  # crossing the vertical section
    (line((0, 0), (10, 0)), [(0, 0)]),  # touching at the start
    (line((5, 5), (8, 5)), [(5, 5), (8, 5)]),  # both ends of a shared stretch
    (line((0, 9), (10, 9)), []),
])
def test_intersections_with_polyline(other, expected):
    assert xy(STEP.intersections_with_polyline(other)) == expected


def test_pieces_and_joins():
    assert xy(STEP.get_polyline_between(Point(2.5, 1), Point(7, 5), inclusive=True).points) == \
        [(2.5, 1), (5, 2), (5, 5), (7, 5)]
    assert xy(STEP.get_polyline_between(Point(2.5, 1), Point(7, 5)).points) == [(5, 2), (5, 5)]
    first, second = STEP.split(Point(5, 5))
    assert xy(first.points) == [(0, 0), (5, 2), (5, 5)] and xy(second.points) == [(5, 5), (10, 5)]
    assert xy(first.combine_with(second).points) == xy(STEP.points)
    assert xy(Polyline([]).combine_with(second).points) == [(5, 5), (10, 5)]
    assert xy(STEP.combine_with(line((6, 5), (8, 5))).points) == xy(STEP.points)  # a stretch already on it
    assert xy(STEP.get_reversed_polyline().points) == xy(STEP.points[::-1])
    assert xy(Polyline._concatenate(first, second).points) == [(0, 0), (5, 2), (5, 5), (5, 5), (10, 5)]
    with pytest.raises(ValueError):
        STEP.split(Point(3, 9))


def test_on_equal_and_overlaps():
    assert STEP.point_is_on_polyline(Point(5, 3)) and not STEP.point_is_on_polyline(Point(6, 3))
    assert line((0, 0), (10, 0)).is_equal_to(line((0, 0), (4, 0), (10, 0)))
    assert not line((0, 0), (10, 0)).is_equal_to(line((0, 0), (9, 0)))
    overlaps = STEP.find_overlaps(line((12, 5), (7, 5), (7, 9)))
    assert [xy(o.points) for o in overlaps] == [[(7, 5), (10, 5)]]
    assert STEP.find_overlaps(line((0, 1), (10, 1))) == []  # a crossing is no overlap
    assert len(line((0, 0), (4, 0), (6, 2), (8, 0), (10, 0)).find_overlaps(line((0, 0), (10, 0)))) == 2


@pytest.mark.parametrize("lowest, expected", [
    (True, [(0, 0), (5, 5), (10, 5)]),
    (False, [(0, 5), (5, 5), (10, 10)]),
])
def test_envelope(lowest, expected):
    assert xy(Polyline.get_lowest_or_highest_profile_x(line((0, 0), (10, 10)), line((0, 5), (10, 5)),
                                                       lowest=lowest).points) == expected


def test_envelope_follows_a_vertical_step_and_the_shared_range():
    ground = line((0, 3), (10, 3))
    assert xy(Polyline.get_lowest_or_highest_profile_x(STEP, ground, lowest=True).points) == \
        [(0, 0), (5, 2), (5, 3), (10, 3)]
    assert xy(Polyline.get_lowest_or_highest_profile_x(line((2, 0), (6, 0)), ground, lowest=True).points) == \
        [(2, 0), (6, 0)]


def test_label():
    label = Label(Point(1, 2), "Sand")
    assert label.text == "Sand" and label.point == Point(1, 2)
