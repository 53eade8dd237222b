"""Merging adjacent layers of one soil and the depth update, on lists and on other sequences."""

import operator
import sys
from pathlib import Path

import pytest
from munch import Munch

from korvel.core import ISCLOSE_ATOL, Color
from korvel.geo import Soil, SoilLayer, SoilLayout

from .conftest import levels, make_layers

sys.path.insert(0, str(Path(__file__).parents[2] / "bench"))
# The rules written in Python, each reading self.layers and its length again at every use.
from geo_layers import (twin_merge as rule_merge, twin_update_bottom_depth as rule_update_bottom_depth,  # noqa: E402
                        twin_update_layers as rule_update_layers)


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
], ids=["contrary", "posing"])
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


class Scene:
    """The layout being worked on and what its callbacks saw: a callback, on its n-th call, applies
    `change` to the layout, and every callback notes the layout's layers as it finds them (or, with
    `events`, what it was called for)."""

    def __init__(self, names, change, when, layout=SoilLayout, make=None, events=False):
        self.layout = layout((make or layers_of)(names))
        self.change, self.when, self.events, self.calls, self.seen = change, when, events, 0, []

    running = None  # the scene of the running case

    def called(self, event):
        Scene.running = None  # what it does is no callback of its own
        self.calls += 1
        self.seen.append(event if self.events else state(self.layout))
        if self.calls == self.when:
            self.change(self.layout)
        Scene.running = self


def run_in(scene, method):
    """What `method(scene.layout)` raised, left in the layout and showed its callbacks."""
    Scene.running = scene
    try:
        method(scene.layout)
        error = None
    except Exception as e:  # noqa: BLE001 - the error is part of the outcome
        error = type(e)
    finally:
        Scene.running = None
    return error, state(scene.layout), scene.seen


def callback(*event):
    if Scene.running:
        Scene.running.called(event)


class Meddling(Soil):
    """A soil whose comparison is a callback of the scene."""

    def __eq__(self, other):
        callback("==", self.name)
        return self.name == other.name

    __hash__ = Soil.__hash__


def layers_of(names, top=0, layer=SoilLayer):
    """One layer per letter, 1 thick from `top` down, with a numeric property; a lower-case letter
    is a Meddling soil of that name in upper case, in a `layer`."""
    layers = []
    for i, name in enumerate(names):
        kind, soil = (layer, Meddling) if name.islower() else (SoilLayer, Soil)
        layers.append(kind(soil(name.upper(), Color(1, 2, 3)), top - i, top - i - 1, {"p": float(i)}))
    return layers


def state(layout):
    return [(layer.soil.name, layer.top_of_layer, layer.bottom_of_layer,
             None if layer.properties is None else dict(layer.properties)) for layer in layout.layers]


def delete(at):
    def change(layout):
        del layout.layers[at]
    return change


def replace(at, name, make=layers_of):
    def change(layout):
        layout.layers[at] = make(name, top=-20)[0]
    return change


def insert(at, names, make=layers_of):
    def change(layout):
        layout.layers[at:at] = make(names, top=-30)
    return change


def rebind(names, make=layers_of):
    def change(layout):
        layout.layers = make(names, top=-40)
    return change


def look(layout):
    pass


def changes(make=layers_of):
    """Changes to the list by position, new layers made by `make`."""
    return {"look": look, "del [1]": delete(1), "del [3]": delete(3), "del [-1]": delete(-1),
            "[2] = A": replace(2, "A", make), "[1] = b": replace(1, "b", make),
            "insert AAB at 2": insert(2, "AAB", make), "rebind AaAaBB": rebind("AaAaBB", make),
            "rebind empty": rebind("", make)}


CHANGES = changes()

POSITIONAL_CHANGES = [
    # The two cases the rule's loop tells apart from a walk over one reading of the list.
    pytest.param("aabb", delete(1), 2, id="aabb-del [1]-2"),
    pytest.param("abcc", rebind("xyyy"), 1, id="abcc-rebind xyyy-1"),
    # Upper case: soils whose comparison runs no Python code, between those that call back.
    *[pytest.param(names, change, when, id=f"{names}-{name}-{when}")
      for names in ["AAAaAAbBBAa", "aaaaaaaa", "AAaBBbAAaAAB"]
      for name, change in CHANGES.items()
      for when in [1, 2, 4]],
]


@pytest.mark.parametrize("names, change, when", POSITIONAL_CHANGES)
def test_the_merge_walks_the_layout_as_its_rule(names, change, when):
    outcomes = []
    for merge in (rule_merge, SoilLayout._merge_adjacent_same_soil_layers):
        scene = Scene(names, change, when)
        outcomes.append(run_in(scene, merge))
    assert outcomes[0] == outcomes[1]


class Watched(SoilLayer):
    """A layer whose top is read through a callback of the scene."""

    @property
    def top_of_layer(self):
        callback()
        return self._top

    @top_of_layer.setter
    def top_of_layer(self, value):
        self._top = value


def gapped_layers(names):
    """Layers with gaps between them; a lower-case letter is a Watched layer."""
    return [(Watched if name.islower() else SoilLayer)(Soil(name.upper(), Color(1, 2, 3)), -2 * i, -2 * i - 1)
            for i, name in enumerate(names)]


@pytest.mark.parametrize("change", [look, delete(1), delete(-1), replace(2, "A"), rebind("AaAB"), rebind("A")],
                         ids=["look", "del [1]", "del [-1]", "[2] = A", "rebind AaAB", "rebind A"])
@pytest.mark.parametrize("when", [1, 2, 3, 5])
def test_the_depth_update_walks_the_layout_as_its_rule(change, when):
    outcomes = []
    for update in (rule_update_bottom_depth, SoilLayout._update_bottom_depth):
        scene = Scene("", change, when)
        scene.layout.layers = gapped_layers("AaBbAAc")
        outcomes.append(run_in(scene, update))
    assert outcomes[0] == outcomes[1]


def test_the_merge_of_a_long_layout_is_its_rule():
    # Runs of plain layers with float, int, text and flag properties, past many signal checks.
    import random
    rng = random.Random(5)
    rows, top = [], 0.0
    while len(rows) < 5000:
        name = rng.choice("ABC")
        for _ in range(rng.randint(1, 40)):
            bottom = top - rng.choice([0.01, 0.5, 1.25])
            rows.append((name, top, bottom, {"f": rng.uniform(-5, 5), "i": rng.randint(0, 9), "s": name, "b": True}))
            top = bottom - rng.choice([0.0, 0.0, 0.125])
    twin, layout = SoilLayout(make_layers(*rows)), SoilLayout(make_layers(*rows))
    rule_merge(twin)
    rule_update_bottom_depth(twin)
    layout.update_layers()
    assert state(layout) == state(twin)


def test_one_soil_object_on_both_layers_is_still_asked():
    # `==` asks a soil even about itself.
    outcomes = []
    for merge in (rule_merge, SoilLayout._merge_adjacent_same_soil_layers):
        scene = Scene("aaA", look, 0)
        scene.layout.layers[1].soil = scene.layout.layers[0].soil
        outcomes.append(run_in(scene, merge))
    assert outcomes[0] == outcomes[1] and len(outcomes[1][2]) == 2


class RecordedMunch(Munch):
    """Layer properties whose every use is a callback of the scene."""

    def keys(self):
        callback("keys", self.owner)
        return super().keys()

    def __iter__(self):
        callback("iter", self.owner)
        return super().__iter__()

    def __getattr__(self, name):
        callback("get", self.owner, name)
        return super().__getattr__(name)

    def __setattr__(self, name, value):
        callback("set", self.owner, name)
        super().__setattr__(name, value)


def recorded_attribute(name):
    def get(self):
        callback(name, self.label)
        return vars(self)[name]

    def set(self, value):
        callback("set " + name, self.label)
        vars(self)[name] = value

    return property(get, set)


class Recorded(SoilLayer):
    """A layer each of whose attributes is read and written through a callback of the scene."""

    soil = recorded_attribute("soil")
    top_of_layer = recorded_attribute("top_of_layer")
    bottom_of_layer = recorded_attribute("bottom_of_layer")
    properties = recorded_attribute("properties")

    def __init__(self, soil, top, bottom, properties):
        self.label = f"{soil.name}{top}"
        super().__init__(soil, top, bottom)
        vars(self)["properties"] = RecordedMunch(properties)
        object.__setattr__(vars(self)["properties"], "owner", self.label)  # an attribute, not an item

    @property
    def thickness(self):
        callback("thickness", self.label)
        return abs(self.top_of_layer - self.bottom_of_layer)


class RecordedLayout(SoilLayout):
    """A layout whose list is read through a callback of the scene."""

    @property
    def layers(self):
        callback("layers")
        return vars(self)["layers"]

    @layers.setter
    def layers(self, value):
        vars(self)["layers"] = value


def recorded_layers(names, top=0):
    return layers_of(names, top, layer=Recorded)


def recorded_scene(names, change, when, layout=SoilLayout):
    return Scene(names, change, when, layout, recorded_layers, events=True)


def position(names, event, nth=1, method=rule_merge):
    """The number of the callback that is the `nth` of `event` in the rule's walk, unchanged."""
    _, _, seen = run_in(recorded_scene(names, look, 0), method)
    return [k for k, (kind, *_) in enumerate(seen, 1) if kind == event][nth - 1]


def test_the_absorbed_layer_is_deleted_from_the_list_read_after_the_bottom_moved():
    # The pair's bottom setter rebinds the layout's list: the delete reads the new list.
    when = position("aaB", "set bottom_of_layer")
    outcomes, old_lists = [], []
    for merge in (rule_merge, SoilLayout._merge_adjacent_same_soil_layers):
        scene = recorded_scene("aaB", rebind("xyy", recorded_layers), when)
        old_lists.append(scene.layout.layers)
        outcomes.append(run_in(scene, merge))
    assert outcomes[0] == outcomes[1]
    error, layers, _ = outcomes[1]
    assert error is None and [level[:3] for level in layers] == [("X", -40, -41), ("Y", -42, -43)]
    assert [len(old) for old in old_lists] == [3, 3]


def test_the_properties_are_read_again_for_the_walk_over_their_names():
    # The fourth read of a layer's properties deletes the first layer: the walk over the names and
    # each read and write of a value read the properties afresh.
    when = position("aaa", "properties", 4)
    rule, ours = (run_in(recorded_scene("aaa", delete(0), when), merge)
                  for merge in (rule_merge, SoilLayout._merge_adjacent_same_soil_layers))
    assert rule == ours
    # The names are those of the first layer, the values those of the pair that is now at 0 and 1.
    assert ours[:2] == (None, [("A", -1, -3, {"p": 1.5})])
    assert [event[0] for event in ours[2]].count("properties") == 7


def set_properties(at, make):
    def change(layout):
        layout.layers[at].properties = make()
    return change


def add_property(at):
    def change(layout):
        layout.layers[at].properties["q"] = 1.0
    return change


RECORDED_CHANGES = {**changes(recorded_layers), "[0].properties = None": set_properties(0, lambda: None),
                    "[1].properties = {}": set_properties(1, Munch), "[0].properties.q = 1": add_property(0)}


@pytest.mark.parametrize("layout", [SoilLayout, RecordedLayout])
def test_every_read_and_write_of_update_layers_is_its_rule_s(layout):
    # A change by position at every callback of the rule's walk, with plain layers between recorded
    # ones; the callbacks' order is compared too.
    names, differ = "AAaabBBAa", []
    _, _, seen = run_in(recorded_scene(names, look, 0, layout), rule_update_layers)
    for when, event in enumerate(seen, 1):
        for name, change in RECORDED_CHANGES.items():
            rule, ours = (run_in(recorded_scene(names, change, when, layout), update)
                          for update in (rule_update_layers, SoilLayout.update_layers))
            if rule != ours:
                differ.append((when, event, name))
    assert differ == []


class Traced(float):
    """A number whose arithmetic is a callback of the scene."""

    def _traced(op):
        def apply(self, other):
            callback(op.__name__, float(self), float(other))
            return Traced(op(float(self), float(other)))
        return apply

    __mul__, __add__, __truediv__ = _traced(operator.mul), _traced(operator.add), _traced(operator.truediv)
    del _traced


class TracedThickness(Recorded):
    @property
    def thickness(self):
        return Traced(super().thickness)


def test_the_weighted_mean_runs_the_rule_s_operations_in_order():
    outcomes = []
    for merge in (rule_merge, SoilLayout._merge_adjacent_same_soil_layers):
        scene = Scene("aa", look, 0, make=lambda names: layers_of(names, layer=TracedThickness), events=True)
        outcomes.append(run_in(scene, merge))
    assert outcomes[0] == outcomes[1]
    assert [event[0] for event in outcomes[1][2] if event[0] in ("mul", "add", "truediv")] == \
        ["mul", "mul", "add", "add", "truediv"]
