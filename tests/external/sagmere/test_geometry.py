"""The two-dimensional geometry primitives: points, curves and curve lists (pl-lines, boundaries)."""

import sys

import pytest

from korvel.errors import ModelError
from korvel.external.sagmere import _Boundary, _Curve, _CurveList, _PlLine, _Point


def chain(*coordinates, kind=_CurveList):
    points = [_Point(x, y) for x, y in coordinates]
    return kind([_Curve(a, b) for a, b in zip(points, points[1:])])


def test_points_compare_and_hash_by_value():
    assert _Point(1, 2) == _Point(1.0, 2.0) and hash(_Point(1, 2)) == hash(_Point(1.0, 2.0))
    assert _Point(0.1 + 0.2, 0) != _Point(0.3, 0)
    assert (_Point(1, 2) == (1, 2)) is False and (_Point(1, 2) != (1, 2)) is True
    assert _Point(1, 2).__eq__((1, 2)) is NotImplemented
    assert len({_Point(1, 2), _Point(1.0, 2.0), _Point(2, 1)}) == 2
    point = _Point(1.5, 2)
    assert (point.x, point.y) == (1.5, 2) and type(point.y) is int
    assert repr(point) == str(point) == "_Point(1.5, 2)"


def test_curves_order_their_points_by_x():
    a, b = _Point(5, 0), _Point(0, 0)
    curve = _Curve(a, b)
    assert curve.p1 is b and curve.p2 is a
    assert repr(curve) == "_Curve(_Point(0, 0), _Point(5, 0))"
    assert _Curve(a, b) == _Curve(b, a) and hash(_Curve(a, b)) == hash(_Curve(b, a))
    low, high = _Point(1, 0), _Point(1, 5)
    assert _Curve(low, high).p1 is low and _Curve(high, low).p1 is high
    assert _Curve(low, high) != _Curve(high, low)
    assert _Curve(a, b).__eq__(_CurveList([])) is NotImplemented
    assert repr(_Curve(_Point(0, 0), _Point(5.0, 1.5))) == "_Curve(_Point(0, 0), _Point(5.0, 1.5))"


def test_a_curve_of_equal_points_is_refused():
    with pytest.raises(ModelError) as error:
        _Curve(_Point(1, 1), _Point(1.0, 1.0))
    assert error.value.args == ("Curve cannot consist of duplicate points",)


def test_curve_lists_must_be_connected_left_to_right():
    right, left = _Curve(_Point(5, 0), _Point(10, 0)), _Curve(_Point(0, 0), _Point(5, 0))
    with pytest.raises(AssertionError) as error:
        _CurveList([right, left])
    assert error.value.args == ("Curves must be connected",)
    with pytest.raises(AssertionError):
        _PlLine([left, right, left])
    curves = [left, right]
    line = _CurveList(curves)
    assert line._curves is curves
    assert line.curves == curves and line.curves is not curves
    line.curves.append(left)
    assert line.curves == curves
    assert line.points == [_Point(0, 0), _Point(5, 0), _Point(10, 0)]
    assert [p is q for p, q in zip(line.points, [left.p1, right.p1, right.p2])] == [True] * 3


def test_an_empty_curve_list():
    empty = _Boundary([])
    assert empty.curves == [] and empty.area_above_horizontal() == 0.0
    with pytest.raises(IndexError):
        empty.points


def test_pl_lines_and_boundaries_are_distinct_kinds_of_equal_lists():
    pl_line, boundary = chain((0, 0), (5, 1), kind=_PlLine), chain((0, 0), (5, 1), kind=_Boundary)
    assert not isinstance(pl_line, _Boundary) and not isinstance(boundary, _PlLine)
    assert pl_line == boundary and hash(pl_line) == hash(boundary)
    assert pl_line != chain((0, 0), (5, 2)) and pl_line != chain((0, 0), (5, 1), (6, 1))
    assert pl_line.__eq__(_Point(0, 0)) is NotImplemented
    assert len({pl_line, boundary, chain((0, 0), (5, 1))}) == 1


@pytest.mark.parametrize("coordinates, y, area", [
    (((0, 2), (10, 2)), None, 20.0),
    (((0, 2), (10, 2)), 5, -30.0),
    (((0, 0), (4, 4), (8, 0)), None, 16.0),
    (((0, 0), (0, 3), (2, 3)), None, 6.0),
    (((0.1, 0.3), (0.7, 0.2), (1.9, 0.8)), 0.25, 0.1 * 0.0 + (0.7 - 0.1) * ((0.3 + 0.2) / 2 - 0.25)
     + (1.9 - 0.7) * ((0.2 + 0.8) / 2 - 0.25)),
])
def test_area_above_horizontal(coordinates, y, area):
    line = chain(*coordinates)
    result = line.area_above_horizontal() if y is None else line.area_above_horizontal(y)
    assert type(result) is float and result == area
    if y is None:
        assert line.area_above_horizontal(0.0) == result


def test_area_of_exact_values_follows_python_arithmetic():
    from fractions import Fraction
    line = chain((Fraction(0), Fraction(1, 3)), (Fraction(1), Fraction(2, 3)))
    # As in Python: the float start of the sum makes the result a float.
    result = line.area_above_horizontal(Fraction(1, 6))
    assert type(result) is float and result == 0.0 + Fraction(1, 3)


def test_no_reference_leaks():
    x = 1e300 * 2
    points = [_Point(x, 1.0), _Point(x + x, 2.0)]
    before = sys.getrefcount(x)
    for _ in range(200):
        curve = _Curve(*points)
        line = _PlLine([curve])
        line.points, line.curves, hash(line), line == line, repr(curve), line.area_above_horizontal(1.0)
        try:
            _Curve(points[0], _Point(x, 1.0))
        except ModelError:
            pass
    del curve, line
    assert sys.getrefcount(x) == before
