"""_Layer and _Vertical records, and the one-dimensional layer column _Geometry1D."""

import sys

import pytest

from korvel.errors import ModelError
from korvel.external.sagmere import _Boundary, _Geometry1D, _Layer, _Vertical

ORDER = "Each layer should have a top level lower than the layer above it (layer {})"
ABOVE_BOTTOM = "Each layer should have a top level above the bottom level"


def test_layer_keeps_what_it_is_given():
    top, bottom = _Boundary([]), _Boundary([])
    layer = _Layer(pl_line_bottom=0, material="Sand", boundary_bottom=bottom, pl_line_top=99, boundary_top=top)
    assert (layer.boundary_top, layer.boundary_bottom, layer.material) == (top, bottom, "Sand")
    assert layer.boundary_top is top and layer.boundary_bottom is bottom
    assert (layer.pl_line_top, layer.pl_line_bottom) == (99, 0) and type(layer.pl_line_top) is int
    assert layer != _Layer(top, bottom, "Sand", 99, 0)


@pytest.mark.parametrize("x", [12.5, 3])
def test_vertical(x):
    vertical = _Vertical(x)
    assert vertical.x == x and vertical._serialize() == {"x": x} and type(vertical._serialize()["x"]) is type(x)
    assert vertical != _Vertical(x)


@pytest.mark.parametrize("bottom, layers, phreatic, top", [
    (-10.0, [(0.0, "Undetermined")], None, 0.0),
    (-1.0, [(1.0, "Loam"), (0.0, "Sand")], -3.0, 1.0),
    (-1, ((5, "A"), (4.5, "B", "ignored")), 100.0, 5),
])
def test_valid_columns(bottom, layers, phreatic, top):
    column = _Geometry1D(bottom, layers, phreatic)
    assert (column.bottom_level, column.top_level, column.phreatic_level) == (bottom, top, phreatic)
    assert column.layers == list(layers)
    assert column._serialize() == {"layers": layers, "bottom_level": bottom, "phreatic_level": phreatic}
    assert column._serialize()["layers"] is layers
    assert list(column._serialize()) == ["layers", "bottom_level", "phreatic_level"]


def test_the_phreatic_level_defaults_to_none_and_is_a_plain_attribute():
    column = _Geometry1D(-10.0, [(0.0, "Undetermined")])
    assert column.phreatic_level is None and column._serialize()["phreatic_level"] is None
    column.phreatic_level = -2.0
    assert column._serialize()["phreatic_level"] == -2.0


def test_layers_hands_out_a_copy():
    layers = [(1.0, "A"), (0.0, "B")]
    column = _Geometry1D(-5.0, layers)
    handed = column.layers
    assert handed == layers and handed is not layers and handed[0] is layers[0]
    handed.insert(0, (9.0, "C"))
    assert column.layers == layers and column.top_level == 1.0 and column._serialize()["layers"] == layers


@pytest.mark.parametrize("bottom, layers, message", [
    (-10.0, [], "Provide at least 1 layer"),
    (-10.0, None, "Provide at least 1 layer"),
    (-10.0, [(0.0, "A"), (0.0, "B")], ORDER.format(2)),
    (-10.0, [(3.0, "A"), (1.0, "B"), (2.0, "C"), (5.0, "D")], ORDER.format(3)),
    (5.0, [(0.0, "A"), (0.0, "B")], ORDER.format(2)),
    (0.0, [(1.0, "A"), (0.0, "B")], ABOVE_BOTTOM),
    (2.0, [(1.0, "A")], ABOVE_BOTTOM),
])
def test_invalid_columns(bottom, layers, message):
    with pytest.raises(ModelError) as error:
        _Geometry1D(bottom, layers)
    assert error.value.args == (message,)


def test_levels_that_cannot_be_compared():
    with pytest.raises(TypeError):
        _Geometry1D(-1.0, [(1.0, "A"), ("0", "B")])
    with pytest.raises(TypeError):
        _Geometry1D(-1.0, [1.0])


@pytest.mark.parametrize("layers", [iter([]), iter([(0.0, "A")]), (x for x in [(1.0, "A"), (0.0, "B")])])
def test_layers_must_be_a_sequence(layers):
    with pytest.raises(TypeError):
        _Geometry1D(-1.0, layers)


def test_no_reference_leaks():
    layers = [(2.0, "A"), (1.0, "B")]
    material = "".join(["Sa", "nd"])
    before = [sys.getrefcount(layers), sys.getrefcount(material)]
    for _ in range(200):
        column = _Geometry1D(-1.0, layers)
        column.layers, column.top_level, column._serialize()
        _Layer(None, None, material, 0, 0).material
        try:
            _Geometry1D(1.5, layers)
        except ModelError:
            pass
    del column
    assert [sys.getrefcount(layers), sys.getrefcount(material)] == before
