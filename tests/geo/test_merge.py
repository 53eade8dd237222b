"""Merging adjacent layers of one soil and the depth update, on lists and on other sequences."""

import pytest
from munch import Munch

from korvel.core import ISCLOSE_ATOL
from korvel.geo import Soil, SoilLayout

from .conftest import levels, make_layers


class UserList(list):
    """A list subclass: the layout takes the plain index walk instead of the list fast path."""


@pytest.fixture(params=[list, UserList], ids=["list", "list-subclass"])
def list_type(request):
    return request.param


def test_weighted_properties_docstring_example(layout_of, list_type):
    layout = layout_of(("Sand", 0, -10, {"A": 5}), ("Sand", -10, -50, {"A": 2}), list_type=list_type)
    upper = layout.layers[0]
    layout.update_layers()
    assert layout.layers == [upper] and upper.bottom_of_layer == -50
    assert upper.properties.A == pytest.approx(2.6)


def test_runs_collapse_into_their_first_layer(layout_of, list_type):
    layout = layout_of(("Sand", 0, -1, {"n": 3, "s": "x", "b": True}), ("Sand", -1, -2, {"n": 3, "s": "x", "b": True}),
                       ("Sand", -2, -3, {"n": 3, "s": "x", "b": True}), ("Clay", -3, -4, {}), ("Sand", -4, -5, {}),
                       list_type=list_type)
    layers = layout.layers
    first, clay, last = layers[0], layers[3], layers[4]
    layout._merge_adjacent_same_soil_layers()
    assert layout.layers is layers and layers == [first, clay, last]
    assert first.bottom_of_layer == -3
    assert first.properties == {"n": 3.0, "s": "x", "b": True} and type(first.properties.n) is float


def test_same_name_different_soil_objects_merge_and_keep_the_upper_soil(layout_of):
    layout = layout_of(("Sand", 0, -1), ("Sand", -1, -2))
    upper_soil = layout.layers[0].soil
    layout.layers[1].soil.update_properties({"other": 1})
    layout.update_layers()
    assert len(layout.layers) == 1 and layout.layers[0].soil is upper_soil


def test_combined_span_weights_later_pairs(layout_of):
    # A(0..-2) absorbs A(-2.5..-4): weights 2 and 1.5; then the merged A spans 0..-4.
    layout = layout_of(("A", 0, -2, {"p": 1.0}), ("A", -2.5, -4, {"p": 8.0}), ("B", -4, -6, {"p": 0.0}))
    layout.update_layers()
    assert levels(layout) == [("A", 0, -4), ("B", -4, -6)]
    assert layout.layers[0].properties.p == pytest.approx((2 * 1.0 + 1.5 * 8.0) / 3.5)


def test_properties_none_and_reordered_keys(layout_of):
    layout = layout_of(("A", 0, -1, {"x": 1.0, "y": 2.0}), ("A", -1, -2, {"y": 4.0, "x": 3.0}))
    layout.update_layers()
    assert list(layout.layers[0].properties.items()) == [("x", 2.0), ("y", 3.0)]
    layout = layout_of(("A", 0, -1), ("A", -1, -2, {"dropped": 1}))
    layout.layers[0].properties = None
    layout.update_layers()
    assert levels(layout) == [("A", 0, -2)] and layout.layers[0].properties is None


def test_zero_thickness_pair_keeps_the_upper_value(layout_of, list_type):
    layout = layout_of(("A", -1, -1, {"p": 3}), ("A", -1, -1, {"p": 7.5}), list_type=list_type)
    layout.update_layers()
    assert len(layout.layers) == 1 and layout.layers[0].properties.p == 3


@pytest.mark.parametrize("props_1, props_2, error, message", [
    ({"a": 1}, {"b": 1}, AttributeError,
     "Cannot merge layers: layers do not share all properties. First layer properties: \n['a'], \n"
     " second layer properties: \n['b']"),
    ({"a": True}, {"a": False}, ValueError,
     "Cannot merge layers: values for property 'a' do not match ('True' != 'False')."),
    ({"a": "x"}, {"a": "y"}, ValueError, "Cannot merge layers: values for property 'a' do not match ('x' != 'y')."),
    ({"a": None}, {"a": None}, NotImplementedError,
     "Cannot merge layers: values of property 'a' are of type '<class 'NoneType'>', which is not supported."),
    ({"a": [1]}, {"a": [1]}, NotImplementedError,
     "Cannot merge layers: values of property 'a' are of type '<class 'list'>', which is not supported."),
])
def test_merge_errors(layout_of, props_1, props_2, error, message):
    layout = layout_of(("A", 0, -1, props_1), ("A", -1, -2, props_2))
    with pytest.raises(error) as info:
        layout.update_layers()
    assert str(info.value) == message


class Contrary(str):
    def __ne__(self, other):
        return True


class Posing:
    """Claims to be a float through __class__, as a proxy object may."""

    __class__ = float


@pytest.mark.parametrize("value, error", [
    # One object on both layers: `!=` still asks the object, as the interpreter's `!=` does.
    (Contrary("x"), ValueError),
    # isinstance takes it for a number, so the merge fails in the arithmetic.
    (Posing(), TypeError),
])
def test_values_are_compared_and_classified_as_the_interpreter_does(layout_of, value, error):
    layout = layout_of(("A", 0, -1), ("A", -1, -2))
    for layer in layout.layers:
        layer.properties.a = value
    with pytest.raises(error):
        layout.update_layers()


def test_a_failing_pair_leaves_earlier_merges_in_place(layout_of, list_type):
    layout = layout_of(("A", 0, -1, {"n": 1.0}), ("A", -1, -2, {"n": 3.0}), ("B", -2, -3, {"n": 1.0, "s": "x"}),
                       ("B", -3, -4, {"n": 3.0, "s": "y"}), ("B", -4, -5, {"n": 1.0, "s": "y"}), list_type=list_type)
    before = list(layout.layers)
    with pytest.raises(ValueError):
        layout.update_layers()
    assert layout.layers == [before[0], before[2], before[3], before[4]]
    assert before[0].bottom_of_layer == -2 and before[0].properties.n == 2.0
    # The failing pair: the property merged before the mismatch holds its new value, levels untouched.
    assert before[2].bottom_of_layer == -3 and before[2].properties.n == 2.0


def test_unrelated_soils_and_short_layouts_are_unchanged(layout_of):
    layout = layout_of(("A", 0, -1), ("B", -1, -2), ("A", -2, -3))
    layout.update_layers()
    assert levels(layout) == [("A", 0, -1), ("B", -1, -2), ("A", -2, -3)]
    for layout in (SoilLayout([]), layout_of(("A", 0, -1))):
        layout.update_layers()
    assert levels(layout) == [("A", 0, -1)]


def test_update_bottom_depth_moves_only_bottoms_outside_the_tolerance(layout_of, list_type):
    near = -1 - ISCLOSE_ATOL / 2
    layout = layout_of(("A", 0, near), ("B", -1, -2.5), ("C", -2, -3.0), ("D", -3.5, -4), ("E", -4, -9),
                       list_type=list_type)
    layout._update_bottom_depth()
    assert [layer.bottom_of_layer for layer in layout.layers] == [near, -2, -3.5, -4, -9]
    assert [layer.top_of_layer for layer in layout.layers] == [0, -1, -2, -3.5, -4]


def test_update_bottom_depth_takes_any_real_numbers(layout_of):
    layout = layout_of(("A", 0, -1), ("B", -2, -3))
    layout._update_bottom_depth()
    assert layout.layers[0].bottom_of_layer == -2
    layout.layers[1].top_of_layer = "x"
    with pytest.raises(TypeError):
        layout._update_bottom_depth()


def test_update_layers_calls_overrides_in_order(layout_of):
    calls = []

    class Traced(SoilLayout):
        def _merge_adjacent_same_soil_layers(self):
            calls.append("merge")

        def _update_bottom_depth(self):
            calls.append("depth")

    Traced(make_layers(("A", 0, -1))).update_layers()
    assert calls == ["merge", "depth"]


def test_lower_properties_none_fails_on_keys(layout_of):
    layout = layout_of(("A", 0, -1, {"a": 1}), ("A", -1, -2))
    layout.layers[1].properties = None
    with pytest.raises(AttributeError, match="keys"):
        layout.update_layers()


def test_munch_attribute_names_are_read_as_attributes(layout_of):
    # A property named like a Munch method reads as that method, which cannot be merged.
    layout = layout_of(("A", 0, -1, Munch(items=1.0)), ("A", -1, -2, Munch(items=2.0)))
    with pytest.raises(NotImplementedError, match="method"):
        layout.update_layers()


def reference_merge(layers):
    """The index walk of the merge as the layout's rule states it, for soils that carry no properties."""
    i = 0
    while i < len(layers) - 1:
        if not layers[i].soil == layers[i + 1].soil:
            i += 1
            continue
        layers[i].bottom_of_layer = layers[i + 1].bottom_of_layer
        del layers[i + 1]


class Meddling(Soil):
    """A soil whose comparison, on its n-th call, changes the layout's list."""

    calls = 0
    change = None
    when = 0

    def __eq__(self, other):
        type(self).calls += 1
        if type(self).calls == type(self).when:
            type(self).change(type(self).layers)
        return self.name == other.name

    __hash__ = Soil.__hash__


MERGE_CHANGES = {
    "pop the last": lambda layers: layers.pop(),
    "pop the first": lambda layers: layers.pop(0),
    "append": lambda layers: layers.append(SoilLayer(Meddling("A", Color(1, 2, 3)), -50, -51)),
    "insert at the top": lambda layers: layers.insert(0, SoilLayer(Meddling("C", Color(1, 2, 3)), 1, 0)),
    "replace the last": lambda layers: layers.__setitem__(-1, SoilLayer(Meddling("C", Color(1, 2, 3)), -8, -9)),
}


@pytest.mark.parametrize("change", MERGE_CHANGES.values(), ids=MERGE_CHANGES.keys())
@pytest.mark.parametrize("when", [1, 4, 9])
def test_a_soil_that_changes_the_list_meanwhile_is_seen_as_the_python_loop_sees_it(change, when):
    from korvel.core import Color
    from korvel.geo import SoilLayer

    globals().update(Color=Color, SoilLayer=SoilLayer)
    names = "AABAAABBAB"

    def run(merge):
        layers = [SoilLayer(Meddling(name, Color(1, 2, 3)), -i, -i - 1) for i, name in enumerate(names)]
        Meddling.calls, Meddling.change, Meddling.when, Meddling.layers = 0, change, when, layers
        merge(layers)
        return [(layer.soil.name, layer.top_of_layer, layer.bottom_of_layer) for layer in layers]

    assert run(lambda layers: SoilLayout(layers)._merge_adjacent_same_soil_layers()) == run(reference_merge)
