"""Combining two-dimensional soil layouts along their seam, and splitting them along polylines."""

import pytest

from korvel.core import Color
from korvel.geo import (PiezoLine, Soil, SoilLayer, SoilLayout, SoilLayout2D, _follow_old_layer_profiles)
from korvel.geometry import Point, Polyline

SAND = Soil("Sand", Color(255, 200, 0))
CLAY = Soil("Clay", Color(0, 128, 0))
PEAT = Soil("Peat", Color(90, 60, 30))


def line(*points):
    return Polyline([Point(x, y) for x, y in points])


def coordinates(polyline):
    return [(p.x, p.y) for p in polyline.points]


def block(left, right, *levels, soils=(SAND, CLAY, PEAT), piezo_lines=None, cls=SoilLayout2D):
    """A layout of flat layers between the given levels (bottom first), over x from left to right."""
    layers = [SoilLayer(soils[i % len(soils)], float(top), float(bottom)) for i, (bottom, top) in
              enumerate(zip(levels, levels[1:]))]
    ground = line((left, levels[-1]), (right, levels[-1]))
    return cls.from_single_soil_layout(SoilLayout(layers), left, right, ground, piezo_lines)


def outline(layout):
    return [(layer.soil.name, coordinates(layer.bottom_profile), coordinates(layer.top_profile))
            for layer in layout.layers]


def spans(layout):
    return layout.left_boundary, layout.right_boundary


# --- combining ---------------------------------------------------------------------------------


def test_stacked_layouts_of_equal_width():
    piezo = [PiezoLine([Point(0, -1), Point(10, -1)])]
    top = block(0, 10, -5, 0, piezo_lines=piezo)
    bottom = block(0, 10, -20, -10, -5, soils=(PEAT,))
    for order in ((top, bottom), (bottom, top)):
        combined = SoilLayout2D.combine_soil_layouts_2d(*order)
        assert [layer.soil.name for layer in combined.layers] == ["Peat", "Peat", "Sand"]
        assert outline(combined)[2] == ("Sand", [(0, -5), (10, -5)], [(0, 0), (10, 0)])
        assert combined.piezo_lines == []
    assert top.layers[0].bottom_profile is top.bottom_profile  # inputs untouched


def test_top_layout_wider_on_both_sides():
    top = block(0, 20, -10, 0)
    bottom = block(5, 15, -20, -10, soils=(PEAT,))
    combined = SoilLayout2D.combine_soil_layouts_2d(top, bottom)
    assert spans(combined) == (0, 20)
    assert outline(combined) == [
        ("Peat", [(0, -10), (5, -10), (5, -20), (15, -20), (15, -10), (20, -10)],
         [(0, -10), (5, -10), (15, -10), (20, -10)]),
        ("Sand", [(0, -10), (20, -10)], [(0, 0), (20, 0)]),
    ]


def test_side_by_side():
    left = block(0, 10, -10, -5, 0)
    right = block(10, 20, -10, -5, 2)
    combined = SoilLayout2D.combine_soil_layouts_2d(left, right)
    assert spans(combined) == (0, 20)
    # The left layout's layers go first, continued down the shared boundary and along the right one's bottom.
    assert outline(combined)[0] == ("Sand", [(0, -10), (10, -10), (20, -10)],
                                    [(0, -5), (10, -5), (10, -10), (20, -10)])
    assert outline(combined)[3] == ("Clay", [(0, 0), (10, 0), (10, -5), (20, -5)], [(0, 0), (10, 0), (10, 2), (20, 2)])
    right_first = SoilLayout2D.combine_soil_layouts_2d(right, left)
    assert spans(right_first) == (0, 20) and len(right_first.layers) == 4


def test_combine_on_a_subclass_builds_the_subclass():
    class Mine(SoilLayout2D):
        pass

    assert type(Mine.combine_soil_layouts_2d(block(0, 10, -1, 0), block(0, 10, 0, 1))) is Mine


@pytest.mark.parametrize("layouts, message", [
    ([block(0, 10, -1, 0)], "Combine soil_layouts_2d needs at least 2 SoilLayout2D instances"),
    ([block(0, 10, -1, 0), block(12, 20, -1, 0)], "Combined soil layout 2d's have no intersection"),
    # B touches C but not A: B is refused before C is looked at.
    ([block(0, 10, -1, 0), block(20, 30, -1, 0), block(10, 20, -1, 0)], "Combined soil layout 2d's have no intersection"),
    ([block(0, 10, -10, 0), block(10, 20, -30, -20)], "Two soil layouts to combine should have exactly one intersection."),
])
def test_combine_errors(layouts, message):
    with pytest.raises(ValueError) as error:
        SoilLayout2D.combine_soil_layouts_2d(*layouts)
    assert str(error.value) == message


def test_combine_takes_layouts_by_position_only():
    with pytest.raises(TypeError):
        SoilLayout2D.combine_soil_layouts_2d(soil_layouts_2d=[block(0, 10, -1, 0)])


def test_follow_old_layer_profiles():
    layer = block(0, 10, -1, 0).layers[0]
    bottom, top = _follow_old_layer_profiles(layer, line((0, 5), (10, 5)))
    assert bottom is layer.bottom_profile and top is layer.top_profile
    bottom, top = _follow_old_layer_profiles(layer, line((2, 0), (6, 0)))
    assert bottom is layer.bottom_profile and coordinates(top) == [(0, 0), (10, 0)]


# --- splitting ---------------------------------------------------------------------------------


@pytest.fixture
def layout():
    """Sand from -10 to -5, clay from -5 to 0, over x from 0 to 10."""
    return block(0, 10, -10, -5, 0)


def test_horizontal_cut_across_the_whole_width(layout):
    bottom, top = layout._split_into_top_and_bottom(line((-1, -7), (11, -7)))
    assert outline(bottom) == [("Sand", [(0, -10), (10, -10)], [(0, -7), (10, -7)])]
    assert outline(top) == [("Sand", [(0, -7), (10, -7)], [(0, -5), (10, -5)]),
                            ("Clay", [(0, -5), (10, -5)], [(0, 0), (10, 0)])]


@pytest.mark.parametrize("cut, top_span, bottom_span", [
    ([(2, 1), (8, -11)], (2.5, 10), (0, 7.5)),  # in through the top, out through the bottom
    ([(2, -11), (8, 1)], (0, 7.5), (2.5, 10)),  # up from the bottom to the top
    ([(2, 1), (5, -5), (8, 1)], (2.5, 7.5), (0, 10)),  # a V through the top: the notch is the top part
    ([(2, -11), (5, -5), (8, -11)], (0, 10), (2.5, 7.5)),  # an inverted V through the bottom
])
def test_cut_cases(layout, cut, top_span, bottom_span):
    bottom, top = layout._split_into_top_and_bottom(line(*cut))
    assert spans(top) == pytest.approx(top_span) and spans(bottom) == pytest.approx(bottom_span)
    assert type(bottom) is SoilLayout2D and bottom.piezo_lines == []


def test_inverted_v_keeps_only_the_region_under_it(layout):
    bottom, top = layout._split_into_top_and_bottom(line((2, -11), (5, -2), (8, -11)))
    assert [layer.soil.name for layer in bottom.layers] == ["Sand", "Clay"]
    assert [layer.soil.name for layer in top.layers] == ["Sand", "Clay"]
    assert bottom.layers[1].height_at_x(5) == pytest.approx(3)
    assert top.layers[1].height_at_x(5) == pytest.approx(2) and top.layers[0].height_at_x(5) == 0


@pytest.mark.parametrize("cut, message", [
    ([(-1, -7), (6, -7), (5, -7), (11, -7)],
     "A SoilLayout2D can only be split by a polyline that is monotonic ascending in x direction"),
    ([(-1, -7), (5, -7)], "Start point or end point of split line lies within the soil_layout to split"),
    ([(-1, 5), (11, 5)],
     "A SoilLayout2D can only be split by a polyline that has at least 2 intersections with its boundary; "
     "0 intersections found."),
    ([(-1, 1), (5, 0), (11, 1)],
     "A SoilLayout2D can only be split by a polyline that has at least 2 intersections with its boundary; "
     "1 intersections found."),
    ([(-1, 1), (2, 0), (8, 0), (11, 1)], "soil layers are empty"),
])
def test_cuts_that_cannot_be_made(layout, cut, message):
    with pytest.raises(ValueError) as error:
        layout._split_into_top_and_bottom(line(*cut))
    assert str(error.value) == message
    assert layout.split(line(*cut)) == [layout]


def test_split_without_lines_returns_the_layout(layout):
    assert layout.split() == [layout]


def test_two_crossing_lines(layout):
    pieces = layout.split(line((-1, -7), (11, -7)), line((5, -20), (5.0, 20)))
    # A line up through a piece leaves the part right of it under the line.
    assert [spans(piece) for piece in pieces] == [(5, 10), (0, 5), (5, 10), (0, 5)]
    assert [len(piece.layers) for piece in pieces] == [1, 1, 2, 2]
    assert [p.layers[0].bottom_profile.start_point.y for p in pieces] == [-10, -10, -7, -7]


def test_split_keeps_layer_piezo_lines_and_makes_plain_layouts():
    class Mine(SoilLayout2D):
        pass

    piezo = PiezoLine([Point(0, -1), Point(10, -1)])
    made = block(0, 10, -10, 0, piezo_lines=[piezo], cls=Mine)
    made.layers[0].piezo_line_top = piezo
    bottom, top = made.split(line((-1, -7), (11, -7)))
    assert type(bottom) is SoilLayout2D and bottom.piezo_lines == [] and top.piezo_lines == []
    assert top.layers[0].piezo_line_top is piezo and bottom.layers[0].soil is made.layers[0].soil


def test_split_passes_other_errors(layout):
    with pytest.raises(AttributeError):
        layout.split("not a line")
    with pytest.raises(TypeError):
        layout.split(split_lines=[])


@pytest.mark.parametrize("shift", [1e-12, -1e-12])
def test_boundaries_within_the_tolerance_count_as_equal(shift):
    # The constructors accept such boundaries as one: combining and splitting take them so too.
    top = block(0, 10, -5, 0)
    bottom = block(shift, 10 + shift, -10, -5, soils=(PEAT,))
    combined = SoilLayout2D.combine_soil_layouts_2d(top, bottom)
    assert [len(layer.bottom_profile.points) for layer in combined.layers] == [2, 2]
    pieces = combined.split(line((-1, 1), (shift, -2), (5, -2), (10 + shift, -2), (11, 1)))
    assert len(pieces) == 2 and spans(pieces[0]) == pytest.approx((0, 10))
