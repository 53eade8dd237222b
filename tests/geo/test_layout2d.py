"""Two-dimensional soil layers and layouts: construction checks, dictionary forms, boundaries,
heights, faces and views, building from positional layouts and the check of those layouts."""

import functools

import pytest
from munch import Munch

from korvel.core import Color
from korvel.geo import (PiezoLine, PositionalSoilLayout, Soil, SoilLayer, SoilLayer2D, SoilLayout, SoilLayout2D,
                        _check_soil_layouts)
from korvel.geometry import CircularExtrusion, Group, Material, Point, Polygon, Polyline
from korvel.views import Label

from ..signature import assert_same_binding_errors, plain_def
from .conftest import make_layers


def line(*points):
    return Polyline([Point(x, y) for x, y in points])


def coordinates(polyline):
    return [(p.x, p.y) for p in polyline.points]


SAND = Soil("Sand", Color(255, 200, 0))
CLAY = Soil("Clay", Color(0, 128, 0), {"gamma": 18})


def layer(bottom, top, soil=SAND, **kwargs):
    return SoilLayer2D(soil, line(*top), line(*bottom), **kwargs)


@pytest.fixture
def layout():
    """Sand from -10 to -5, clay from -5 up to a sloping ground from 0 to 2, over x 0 to 10."""
    one = SoilLayout([SoilLayer(SAND, -5.0, -10.0), SoilLayer(CLAY, 0.0, -5.0, {"wet": True})])
    return SoilLayout2D.from_single_soil_layout(one, 0, 10, line((0, 0), (10, 2)))


# --- SoilLayer2D ------------------------------------------------------------------------------


@pytest.mark.parametrize("top, bottom, message", [
    ([(1e-12, 1), (10, 1)], [(0.0, 0), (10, 0)],
     "Top and bottom of soil layer 2D do not have identical start points. top_profile.start_point.x: 1e-12, "
     "bottom_profile.start_point.x: 0.0"),
    ([(1, 1), (9, 1)], [(0, 0), (10, 0)],
     "Top and bottom of soil layer 2D do not have identical start points. top_profile.start_point.x: 1, "
     "bottom_profile.start_point.x: 0"),
    ([(0, 1), (10.0, 1)], [(0, 0), (11, 0)],
     "Top and bottom of soil layer 2D do not have identical end points. top_profile.end_point.x: 10.0, "
     "bottom_profile.end_point.x: 11"),
    ([(0, 1), (5, -1), (10, 1)], [(0, 0), (10, 0)], "Top profile lies (partly) below bottom profile of layer"),
])
def test_layer_checks(top, bottom, message):
    with pytest.raises(ValueError) as error:
        SoilLayer2D(SAND, line(*top), line(*bottom))
    assert str(error.value) == message


@pytest.mark.parametrize("top, bottom", [
    ([(0, 0), (10, 0)], [(0, 0), (10, 0)]),  # no thickness anywhere
    ([(0, 0), (5, 2), (10, 0)], [(0, 0), (10, 0)]),  # touching at both ends
    ([(1000.0, 1), (2000, 1)], [(1000.0000000005, 0), (2000, 0)]),  # within the relative tolerance
])
def test_layer_accepts(top, bottom):
    made = SoilLayer2D(SAND, line(*top), line(*bottom))
    assert made.properties == Munch() and made.piezo_line_top is None and made.piezo_line_bottom is None


def test_layer_keeps_objects_and_boundaries_come_from_the_bottom():
    top, bottom = line((1000.0000000005, 1), (1010, 1)), line((1000.0, 0), (1010, 0))
    piezo = PiezoLine([Point(1000, 0.5), Point(1010, 0.5)])
    made = SoilLayer2D(SAND, top, bottom, {"a": {"b": 1}}, piezo_line_bottom=piezo)
    assert made.soil is SAND and made.top_profile is top and made.bottom_profile is bottom
    assert made.piezo_line_bottom is piezo and made.properties.a.b == 1
    assert (made.left_boundary, made.right_boundary) == (1000.0, 1010)
    assert repr(made) == "<SoilLayer type='Sand'>"
    with pytest.raises(AttributeError):
        made.left_boundary = 3


def test_layer_dictionary_round_trip():
    piezo = PiezoLine([Point(0, 0.5), Point(10, 0.5)], phreatic=True)
    made = layer([(0, 0), (10, 0)], [(0, 1), (10, 2)], CLAY, properties={"k": 1}, piezo_line_bottom=piezo)
    d = made.serialize()
    assert list(d) == ["soil", "top_profile", "bottom_profile", "properties", "piezo_line_bottom"]
    assert d["properties"] == {"k": 1} and type(d["properties"]) is dict
    back = SoilLayer2D.from_dict(d)
    assert back.soil == CLAY and back.soil.properties == {"gamma": 18}
    assert coordinates(back.top_profile) == [(0, 1), (10, 2)] and back.properties == Munch(k=1)
    assert back.piezo_line_top is None and back.piezo_line_bottom.phreatic is True
    del d["properties"], d["piezo_line_bottom"]
    assert SoilLayer2D.from_dict(Munch(d)).properties == Munch()
    with pytest.raises(KeyError):
        SoilLayer2D.from_dict({"soil": SAND.serialize(), "top_profile": []})


def test_layer_heights_follow_vertical_sections():
    made = layer([(0, 0), (4, 0), (4, 1), (10, 1)], [(0, 2), (5, 2), (5, 5), (10, 5)])
    assert made.top_y_coordinate(0) == 2 and made.top_y_coordinate(5) == 2
    assert made.bottom_y_coordinate(4) == 1
    assert made.height_at_x(7) == 4
    for x in (-1, 11):
        with pytest.raises(IndexError):
            made.height_at_x(x)


def test_layer_update_properties():
    soil = Soil("Peat", Color(1, 2, 3))
    first, second = (layer([(0, 0), (10, 0)], [(0, 1), (10, 1)], soil) for _ in range(2))
    first.update_soil_properties({"c": 2})
    assert second.soil.properties == {"c": 2} and first.properties == Munch()
    first.update_properties({"x": {"y": 1}})
    assert first.properties.x.y == 1 and second.properties == Munch()


@pytest.mark.parametrize("top, bottom, rings", [
    # No meeting: one ring, top left to right, then the bottom right to left.
    ([(0, 1), (10, 1)], [(0, 0), (10, 0)], [[(0, 1), (10, 1), (10, 0), (0, 0)]]),
    # Touching at one interior point: two faces, split there.
    ([(0, 2), (5, 0), (10, 2)], [(0, 0), (10, 0)], [[(0, 2), (5, 0), (0, 0)], [(5, 0), (10, 2), (10, 0)]]),
    # A shared stretch gives no face; meeting at the left boundary gives no face of zero width.
    ([(0, 0), (2, 2), (4, 0), (6, 0), (10, 2)], [(0, 0), (10, 0)],
     [[(0, 0), (2, 2), (4, 0)], [(6, 0), (10, 2), (10, 0)]]),
    ([(0, 0), (10, 0)], [(0, 0), (10, 0)], []),
])
def test_layer_polygons(top, bottom, rings):
    faces = layer(bottom, top).polygons()
    assert all(isinstance(face, Polygon) for face in faces)
    assert [[(p.x, p.y) for p in face.points] for face in faces] == rings


def test_layer_view():
    made = layer([(0, 0), (10, 0)], [(0, 2), (5, 0), (10, 2)], CLAY)
    group, labels = made.visualize_geometry(opacity=0.5)
    assert isinstance(group, Group) and len(group.objects) == 2 and len(labels) == 2
    face = group.objects[0]
    assert face.material.name == "soil_material" and face.material.color is CLAY.color
    assert face.material.opacity == 0.5
    assert all(isinstance(label, Label) and label.text == "Clay" for label in labels)
    assert (labels[1].point.x, labels[1].point.y) == pytest.approx((25 / 3, 2 / 3))

    given = Material("mine")
    group, _ = made.visualize_geometry(True, 0.1, given)
    faces = [o for o in group.objects if isinstance(o, Polygon)]
    tubes = [o for o in group.objects if isinstance(o, CircularExtrusion)]
    assert [type(o).__name__ for o in group.objects] == ["Polygon"] + ["CircularExtrusion"] * 3 + \
        ["Polygon"] + ["CircularExtrusion"] * 3
    assert all(face.material is given for face in faces)
    last = tubes[2]
    assert (last.size, last.material.name, last.material.color.rgb) == (0.05, "soil_border", (255, 0, 0))
    assert (last.line.start_point.coordinates, last.line.end_point.coordinates) == ((0, 0, 1), (0, 2, 1))


def test_flat_layer_view_is_empty():
    group, labels = layer([(0, 0), (10, 0)], [(0, 0), (10, 0)]).visualize_geometry(True)
    assert group.objects == [] and labels == []


# --- SoilLayout2D -----------------------------------------------------------------------------


def test_layout_checks():
    a = layer([(0, 0), (10, 0)], [(0, 1), (10, 1)])
    b = layer([(0, 1), (10, 1)], [(0, 2), (10, 2)])
    c = layer([(0, 2.5), (10, 2.5)], [(0, 3), (10, 3)])
    narrow = layer([(1, 1), (10, 1)], [(1, 2), (10, 2)])
    short = layer([(0, 1), (9, 1)], [(0, 2), (9, 2)])
    cases = [
        ([], "soil layers are empty"),
        ([a, b, c], "Bottom profile of layer 2 does not coincide with top profile of previous layer"),
        ([a, narrow], "Left boundary of SoilLayer2D does not match with the SoilLayout2D"),
        ([a, short], "Right boundary of SoilLayer2D does not match with the SoilLayout2D"),
    ]
    for layers, message in cases:
        with pytest.raises(ValueError) as error:
            SoilLayout2D(layers)
        assert str(error.value) == message
    with pytest.raises(ValueError, match="^Not all pl lines span the entire soil layout from left to right boundary.$"):
        SoilLayout2D([a, b], [PiezoLine([Point(0, 1), Point(9, 1)])])


def test_layout_keeps_lists():
    layers = [layer([(0, 0), (10, 0)], [(0, 1), (10, 1)])]
    piezo = [PiezoLine([Point(1e-12, 1), Point(10, 1)])]
    made = SoilLayout2D(layers, piezo)
    assert made.layers is layers and made.piezo_lines is piezo
    assert (made.left_boundary, made.right_boundary) == (0, 10)
    assert SoilLayout2D(layers).piezo_lines == [] and SoilLayout2D(layers, []).piezo_lines == []


def test_layout_profiles_boundaries_and_dictionary(layout):
    assert layout.top_profile is layout.layers[1].top_profile
    assert layout.bottom_profile is layout.layers[0].bottom_profile
    assert coordinates(layout.get_left_boundary_polyline()) == [(0, -10), (0, -5), (0, 0)]
    assert coordinates(layout.get_right_boundary_polyline()) == [(10, -10), (10, -5), (10, 2)]
    d = layout.serialize()
    assert list(d) == ["layers"] and len(d["layers"]) == 2
    back = SoilLayout2D.from_dict({**d, "piezo_lines": "ignored"})
    assert back.serialize() == d and back.piezo_lines == []
    with pytest.raises(AttributeError):
        layout.top_profile = None


def test_boundary_polyline_skips_layers_without_thickness():
    layers = [layer([(0, 0), (10, 0)], [(0, 0), (10, 1)]), layer([(0, 0), (10, 1)], [(0, 0), (10, 2)])]
    made = SoilLayout2D(layers)
    assert coordinates(made.get_left_boundary_polyline()) == [(0, 0)]
    assert coordinates(made.get_right_boundary_polyline()) == [(10, 0), (10, 1), (10, 2)]


def test_layout_view(layout):
    group, labels = layout.visualize_geometry()
    assert [len(g.objects) for g in group.objects] == [1, 1]
    assert [label.text for label in labels] == ["Sand", "Clay"]
    assert group.objects[0].objects[0].material.opacity == 1


# --- building from positional layouts ----------------------------------------------------------


def test_from_single_soil_layout(layout):
    assert [(l.soil.name, coordinates(l.bottom_profile), coordinates(l.top_profile)) for l in layout.layers] == [
        ("Sand", [(0, -10), (10, -10)], [(0, -5), (10, -5)]),
        ("Clay", [(0, -5), (10, -5)], [(0, 0), (10, 2)]),
    ]
    assert layout.layers[1].properties == {"wet": True} and layout.piezo_lines == []


def test_ground_below_a_layer_boundary():
    ground = line((0, 0), (5, -8), (10, 0))
    one = SoilLayout([SoilLayer(SAND, -5.0, -10.0), SoilLayer(CLAY, 0.0, -5.0)])
    made = SoilLayout2D.from_single_soil_layout(one, 0, 10, ground)
    assert made.layers[1].top_profile is ground
    assert made.layers[1].height_at_x(5) == 0 and made.layers[0].top_y_coordinate(5) == -8


def test_from_positional_soil_layouts():
    left = PositionalSoilLayout(0, make_layers(("Sand", -5.0, -10.0), ("Clay", 0.0, -5.0)))
    right = PositionalSoilLayout(10, make_layers(("Sand", -3.0, -12.0), ("Clay", 0.0, -3.0)))
    piezo = [PiezoLine([Point(0, -1), Point(10, -1)], True)]
    made = SoilLayout2D.from_positional_soil_layouts([left, right], line((0, 1), (10, 1)), piezo)
    assert coordinates(made.layers[0].bottom_profile) == [(0, -10), (10, -12)]
    assert coordinates(made.layers[0].top_profile) == [(0, -5), (10, -3)]
    assert made.piezo_lines is piezo


@pytest.mark.parametrize("layers, left, right, ground, message", [
    ([("Sand", 0.0, -5.0), ("Clay", -5.0, -10.0)], 0, 10, [(0, 0), (10, 0)],
     "SoilLayout is not ordered from bottom to top or not continuous"),
    ([("Sand", 0.0, -5.0)], 10, 0, [(0, 0), (10, 0)], "X locations of positional soil layouts are not ascending."),
    ([("Sand", 0.0, -5.0)], 0, 10, [(0, 0), (6, 0), (5, 0), (10, 0)], "X values of top profile points are not ascending"),
])
def test_from_single_soil_layout_errors(layers, left, right, ground, message):
    with pytest.raises(ValueError) as error:
        SoilLayout2D.from_single_soil_layout(SoilLayout(make_layers(*layers)), left, right, line(*ground))
    assert str(error.value) == message


def test_subclass_builds_itself():
    class Mine(SoilLayout2D):
        pass

    made = Mine.from_single_soil_layout(SoilLayout(make_layers(("Sand", 0.0, -5.0))), 0, 10, line((0, 0), (10, 0)))
    assert type(made) is Mine and type(Mine.from_dict(made.serialize())) is Mine


def positional(x, *rows):
    return PositionalSoilLayout(x, make_layers(*rows))


@pytest.mark.parametrize("layouts, message", [
    ([], "A SoilLayout2D needs at least 2 positional soil layouts."),
    ([positional(0, ("Sand", 0.0, -1.0))], "A SoilLayout2D needs at least 2 positional soil layouts."),
    ([positional(5, ("Sand", 0.0, -1.0)), positional(5, ("Sand", 0.0, -1.0)), positional(4, ("Sand", 0.0, -1.0))],
     "X locations of positional soil layouts are not ascending."),
    # Gaps inside a layout come before a differing count in another one.
    ([positional(0, ("Sand", 0.0, -1.0)), positional(1, ("Sand", 0.0, -1.0), ("Clay", 1.0, 0.0)),
      positional(2, ("Sand", -2.0, -3.0), ("Clay", 1.0, 0.0))],
     "SoilLayout is not ordered from bottom to top or not continuous"),
    ([positional(0, ("Sand", 0.0, -1.0)), positional(10.0, ("Sand", 0.0, -1.0), ("Clay", 1.0, 0.0))],
     "Number of soil layers is not identical in all soil layouts for soil layout at 10.0"),
    ([positional(0, ("Sand", 0.0, -1.0), ("Clay", 1.0, 0.0), ("Peat", 2.0, 1.0)),
      positional(1, ("Sand", 0.0, -1.0), ("Clay", 1.0, 0.0), ("Peat", 2.0, 1.0, {"p": 1}))],
     "Soil layer 2 is not identical in all soil layouts"),
    ([positional(0, ("Sand", 0.0, -1.0)), positional(1, ("Clay", 0.0, -1.0))],
     "The soil in layer 0 is not identical in all soil layouts"),
])
def test_check_soil_layouts(layouts, message):
    with pytest.raises(ValueError) as error:
        _check_soil_layouts(layouts)
    assert str(error.value) == message


def test_check_soil_layouts_compares_soil_properties_and_passes_continuity_across_layouts():
    first = positional(0, ("Sand", 0.0, -1.0))
    second = positional(1, ("Sand", 5.0, 4.0))
    assert _check_soil_layouts([first, second]) is None
    second.layers[0].soil.update_properties({"gamma": 20})
    with pytest.raises(ValueError, match="^The soil in layer 0 is not identical in all soil layouts$"):
        _check_soil_layouts([first, second])


def test_binding_errors_read_as_a_def():
    plain = plain_def("self, soil, top_profile, bottom_profile, properties=None, piezo_line_top=None, "
                      "piezo_line_bottom=None", "SoilLayer2D.__init__")
    calls = [((), {}), ((SAND,), {}), ((SAND, 1, 2, 3, 4, 5, 6), {}), ((SAND, 1, 2), {"soil": SAND}),
             ((SAND, 1, 2), {"colour": 1})]
    assert_same_binding_errors(SoilLayer2D, functools.partial(plain, None), calls)
