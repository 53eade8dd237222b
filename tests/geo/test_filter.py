"""The thin-layer filter: blocks of thin layers replaced by their dominant soil or absorbed by a
neighbour, and the rule for one block as a module function."""

import gc
import os
import random
import signal
import sys
import threading
import time
from collections.abc import Mapping

import pytest
from munch import Munch, munchify

from korvel.core import Color
from korvel.geo import (Soil, SoilLayer, SoilLayout,
                        _get_replacement_dict_from_soil_layer_block)

from ..measured import holds, retried
from ..runtime import fresh
from .conftest import levels, make_layers


def props(layout):
    return [dict(layer.properties) for layer in layout.layers]


def test_returns_the_layout_with_the_same_list(layout_of):
    layout = layout_of(("A", 0, -0.1), ("B", -0.1, -5))
    layers = layout.layers
    assert layout.filter_layers_on_thickness(1) is layout and layout.layers is layers


@pytest.mark.parametrize("minimum", [0, -1, 0.5])
def test_nothing_thin_leaves_the_layout_alone(layout_of, minimum):
    layout = layout_of(("A", 0, -1), ("B", -1, -1.5), ("C", -1.6, -3))
    before = list(layout.layers)
    layout.filter_layers_on_thickness(minimum)
    assert layout.layers == before and levels(layout) == [("A", 0, -1), ("B", -1, -1.5), ("C", -1.6, -3)]


@pytest.mark.parametrize("rows, expected, expected_props", [
    # D: a thin last layer joins the layer above.
    ([("A", 0, -2, {"p": 1}), ("B", -2, -2.2, {"p": 2})], [("A", 0, -2.2)], [{"p": 1}]),
    # D: a thin layer between two thick ones joins the one above; the one below is untouched.
    ([("A", 0, -2, {"p": 1}), ("B", -2, -2.2, {"p": 2}), ("C", -2.2, -5, {"p": 3})],
     [("A", 0, -2.2), ("C", -2.2, -5)], [{"p": 1}, {"p": 3}]),
    # B: a thin top layer joins the layer below.
    ([("A", 0, -0.2, {"p": 1}), ("B", -0.2, -3, {"p": 2})], [("B", 0, -3)], [{"p": 2}]),
    # B then C: thin, thick, thin, thick.
    ([("A", 0, -0.2, {"p": 1}), ("B", -0.2, -3, {"p": 2}), ("C", -3, -3.1, {"p": 3}), ("D", -3.1, -9, {"p": 4})],
     [("B", 0, -3.1), ("D", -3.1, -9)], [{"p": 2}, {"p": 4}]),
    # A then C: the first two thin layers reach the minimum, the third joins their new layer.
    ([("A", 0, -0.6, {"p": 1}), ("B", -0.6, -1.2, {"p": 2}), ("C", -1.2, -1.4, {"p": 3}), ("D", -1.4, -9, {"p": 4})],
     [("A", 0, -1.4), ("D", -1.4, -9)], [{"p": 1}, {"p": 4}]),
    # A layer exactly as thick as the minimum is not thin, but it absorbs its thin neighbour.
    ([("A", 0, -1, {"p": 1}), ("B", -1, -1.5, {"p": 2})], [("A", 0, -1.5)], [{"p": 1}]),
    # A block spanning exactly the minimum gets its dominant soil (case A).
    ([("A", 0, -0.25, {"p": 1}), ("B", -0.25, -1, {"p": 2}), ("C", -1, -4, {"p": 3})],
     [("B", 0, -1), ("C", -1, -4)], [{"p": 2}, {"p": 3}]),
])
def test_block_cases(layout_of, rows, expected, expected_props):
    layout = layout_of(*rows)
    layout.filter_layers_on_thickness(1)
    assert levels(layout) == expected and props(layout) == expected_props


def test_new_layers_share_soils_and_copy_properties(layout_of):
    layout = layout_of(("A", 0, -0.2, {"p": 1}), ("B", -0.2, -3, {"p": 2}))
    below = layout.layers[1]
    layout.filter_layers_on_thickness(1)
    new = layout.layers[0]
    assert new is not below and new.soil is below.soil and new.properties is not below.properties


def test_dominant_soil_ties_go_to_the_higher_soil_and_layer(layout_of):
    # Sand and Clay both sum to 0.5; Sand comes first. Of Sand's equally thick layers the first gives
    # the properties; the soil object is that of Sand's highest layer.
    layout = layout_of(("Sand", 0, -0.25, {"k": "first"}), ("Clay", -0.25, -0.75, {"k": "clay"}),
                       ("Sand", -0.75, -1.0, {"k": "second"}), ("Peat", -1.0, -6, {"k": "peat"}))
    first_sand = layout.layers[0].soil
    layout.filter_layers_on_thickness(0.9)
    assert levels(layout) == [("Sand", 0, -1.0), ("Peat", -1.0, -6)]
    assert layout.layers[0].soil is first_sand and layout.layers[0].properties == {"k": "first"}


def test_dominant_properties_come_from_the_thickest_layer(layout_of):
    layout = layout_of(("Sand", 0, -0.2, {"k": 1}), ("Sand", -0.2, -0.6, {"k": 2}), ("Clay", -0.6, -0.9, {"k": 3}),
                       ("Peat", -0.9, -9, {"k": 4}))
    top_sand = layout.layers[0].soil
    layout.filter_layers_on_thickness(0.5)
    assert levels(layout)[0] == ("Sand", 0, -0.9)
    assert layout.layers[0].soil is top_sand and layout.layers[0].properties == {"k": 2}


@pytest.mark.parametrize("rows, expected", [
    ([("A", 0, -0.2, {"p": 1})], [("A", 0, -0.2)]),
    ([("A", 0, -0.1, {"p": 1}), ("B", -0.1, -0.4, {"p": 2}), ("A", -0.4, -0.5, {"p": 3})], [("B", 0, -0.5)]),
])
def test_a_thin_block_with_nothing_below_becomes_its_dominant_soil(layout_of, rows, expected):
    layout = layout_of(*rows)
    layout.filter_layers_on_thickness(1)
    assert levels(layout) == expected


def test_merge_flag_must_be_true_itself(layout_of):
    rows = [("A", 0, -2, {"p": 1.0}), ("B", -2, -2.1, {"p": 2.0}), ("A", -2.1, -4, {"p": 3.0})]
    layout = layout_of(*rows)
    layout.filter_layers_on_thickness(1, 1)
    assert levels(layout) == [("A", 0, -2.1), ("A", -2.1, -4)]
    layout = layout_of(*rows)
    layout.filter_layers_on_thickness(1, merge_adjacent_same_soil_layers=True)
    assert levels(layout) == [("A", 0, -4)]


def test_gaps_between_remaining_layers_stay(layout_of):
    layout = layout_of(("A", 0, -2), ("B", -2.5, -2.6), ("C", -3, -5))
    layout.filter_layers_on_thickness(1)
    assert levels(layout) == [("A", 0, -2.6), ("C", -3, -5)]


def test_errors_leave_the_layout_unchanged(layout_of):
    layout = layout_of(("A", 0, -0.1), ("B", -0.1, -3))
    before = list(layout.layers)
    with pytest.raises(TypeError, match="^'min_layer_thickness' must be a real number, not NoneType$"):
        layout.filter_layers_on_thickness(None)
    with pytest.raises(TypeError):
        layout.filter_layers_on_thickness("1")
    assert layout.layers == before and levels(layout) == [("A", 0, -0.1), ("B", -0.1, -3)]


class Wavering:
    """A minimum whose span test says yes once, then no: the block closed for reaching it is then
    absorbed as a top block, and the next one reaches back over the same layers."""

    def __init__(self):
        self.asked = 0

    def __gt__(self, thickness):  # thickness < minimum
        return thickness < 0.5

    def __le__(self, span):  # span >= minimum
        self.asked += 1
        return self.asked == 1


def test_overlapping_replacements_apply_slice_by_slice(layout_of):
    layout = layout_of(("A", 0, -0.1), ("B", -0.1, -0.2), ("C", -0.2, -5))
    layout.filter_layers_on_thickness(Wavering())
    # The second replacement (A over 0..-0.2, then cut away) goes in first; the first then replaces it and C.
    assert levels(layout) == [("B", 0, -0.2)]


def test_positions_come_from_the_sequences_own_index(layout_of):
    class FromTheEnd(list):
        def index(self, layer, *args):
            return len(self) - 1 - list.index(self, layer)

    layout = layout_of(("A", 0, -2), ("B", -2, -2.1), ("C", -2.1, -5), ("D", -5, -5.05), list_type=FromTheEnd)
    layout.filter_layers_on_thickness(1)
    # B is found at 2, so the layer at 1 (B itself) grows over it; D is found at 0, a top block that
    # takes in the layer at 1. Both ranges are then applied from the last to the first.
    assert levels(layout) == [("B", -5, -2.1), ("B", -2, -2.1)]


def test_a_soil_unequal_to_itself_gives_the_dominant_layer_no_properties(layout_of):
    class Aloof(Soil):
        def __eq__(self, other):
            return False

    layout = SoilLayout([SoilLayer(Aloof("A", Color(1, 2, 3)), 0, -0.6, {"p": 1}),
                         SoilLayer(Aloof("A", Color(1, 2, 3)), -0.6, -1.2, {"p": 2})] + make_layers(("C", -1.2, -5)))
    layout.filter_layers_on_thickness(1)
    assert levels(layout) == [("A", 0, -1.2), ("C", -1.2, -5)] and props(layout)[0] == {}


def test_a_tuple_of_layers_fails_when_applying(layout_of):
    layout = layout_of(("A", 0, -0.1), ("B", -0.1, -3), list_type=tuple)
    with pytest.raises(TypeError):
        layout.filter_layers_on_thickness(1)


def test_replacement_function_case_c_takes_over_the_previous_replacement():
    layers = make_layers(("A", 0, -0.2), ("B", -0.2, -3), ("C", -3, -3.1), ("D", -3.1, -9))
    replacements = [_get_replacement_dict_from_soil_layer_block(layers[:1], layers, 1, [])]
    assert list(replacements[0]) == ["start_index", "end_index", "new_layer"]
    assert (replacements[0]["start_index"], replacements[0]["end_index"]) == (0, 2)
    taken = _get_replacement_dict_from_soil_layer_block(layers[2:3], layers, 1, replacements)
    assert replacements == [] and (taken["start_index"], taken["end_index"]) == (0, 3)
    assert (taken["new_layer"].soil.name, taken["new_layer"].top_of_layer, taken["new_layer"].bottom_of_layer) == \
        ("B", 0, -3.1)
    with pytest.raises(ValueError):
        _get_replacement_dict_from_soil_layer_block(make_layers(("A", 0, -0.1)), layers, 1, [])
    # The previous replacement is looked at only where a block may continue it.
    made = _get_replacement_dict_from_soil_layer_block(layers[:1], layers, 0.1, [{}])
    assert (made["start_index"], made["end_index"]) == (0, 1)


# A plain transcription of the filter's rule, with index lookups and slice replacement, against
# which the layout's own filter is compared on random classified layouts.
def reference_filter(layers, minimum, merge):
    def span(block):
        return abs(block[0].top_of_layer - block[-1].bottom_of_layer)

    def replace(block, replacements):
        start, end = layers.index(block[0]), layers.index(block[-1]) + 1
        top, bottom = block[0].top_of_layer, block[-1].bottom_of_layer
        if span(block) >= minimum or (start == 0 and end == len(layers)):
            totals = {}
            for layer in block:
                totals[layer.soil.name] = totals.get(layer.soil.name, 0.0) + layer.thickness
            name = max(totals, key=totals.get)
            soil = next(layer.soil for layer in block if layer.soil.name == name)
            best = None
            for layer in block:
                if layer.soil == soil and (best is None or layer.thickness > best.thickness):
                    best = layer
            return dict(start_index=start, end_index=end, new_layer=SoilLayer(soil, top, bottom, best.properties))
        if start == 0:
            below = layers[end]
            return dict(start_index=0, end_index=end + 1,
                        new_layer=SoilLayer(below.soil, top, below.bottom_of_layer, below.properties))
        if replacements and replacements[-1]["end_index"] == start:
            previous = replacements.pop()
            made = previous["new_layer"]
            return dict(start_index=previous["start_index"], end_index=end,
                        new_layer=SoilLayer(made.soil, made.top_of_layer, bottom, made.properties))
        above = layers[start - 1]
        return dict(start_index=start - 1, end_index=end,
                    new_layer=SoilLayer(above.soil, above.top_of_layer, bottom, above.properties))

    replacements, block = [], []

    def close():
        replacements.append(replace(block, replacements))
        block.clear()

    for layer in layers:
        if block and span(block) >= minimum:
            close()
        if layer.thickness < minimum:
            block.append(layer)
        elif block:
            close()
    if block:
        close()
    for r in reversed(replacements):
        del layers[r["start_index"]:r["end_index"]]
        layers.insert(r["start_index"], r["new_layer"])
    if merge:
        SoilLayout(layers)._merge_adjacent_same_soil_layers()


def random_rows(rng, count):
    rows, top = [], 0.0
    for _ in range(count):
        bottom = top - rng.choice([0.01, 0.02, 0.05, 0.1, 0.3, 0.7, 1.5])
        rows.append((rng.choice("ABCD"), top, bottom, {"qc": rng.random(), "kind": "cpt"}))
        top = bottom if rng.random() < 0.8 else bottom - 0.05
    return rows


@pytest.mark.parametrize("seed", range(40))
def test_filter_matches_the_rule_on_random_layouts(seed):
    rng = random.Random(seed)
    rows = random_rows(rng, rng.randint(1, 60))
    minimum = rng.choice([0.05, 0.2, 0.5, 1.0, 3.0])
    merge = rng.random() < 0.5
    expected = make_layers(*rows)
    reference_filter(expected, minimum, merge)
    for list_type in (list, type("Sub", (list,), {})):
        layout = SoilLayout(list_type(make_layers(*rows)))
        layout.filter_layers_on_thickness(minimum, merge)
        assert levels(layout) == levels(SoilLayout(expected))
        assert props(layout) == props(SoilLayout(expected))


class Meddling(SoilLayer):
    """A layer class whose thickness can be watched."""


LIST_CHANGES = {
    "pop the last": lambda layers: layers.pop(),
    "pop the first": lambda layers: layers.pop(0),
    "append a thin one": lambda layers: layers.append(Meddling(Soil("B", Color(1, 2, 3)), -90, -90.01)),
    "append a thick one": lambda layers: layers.append(Meddling(Soil("B", Color(1, 2, 3)), -90, -95)),
    "swap two": lambda layers: layers.__setitem__(slice(2, 4), layers[2:4][::-1]),
}


@pytest.mark.parametrize("change", LIST_CHANGES.values(), ids=LIST_CHANGES.keys())
@pytest.mark.parametrize("at", [0, 3, 7])
def test_a_layer_that_changes_the_list_meanwhile_is_seen_as_the_python_loop_sees_it(change, at):
    rows = random_rows(random.Random(at), 12)

    def run(filter_):
        layers = [Meddling(Soil(name, Color(1, 2, 3)), top, bottom, p) for name, top, bottom, p in rows]
        layout = SoilLayout(layers)
        # The first thickness read of layer `at` during the walk makes the change.
        calls = iter(range(10**6))
        target = layers[at]

        def watch(self):
            if self is target and next(calls) == 0:
                change(layers)
            return abs(self.top_of_layer - self.bottom_of_layer)

        Meddling.thickness = property(watch)
        try:
            filter_(layout)
        finally:
            del Meddling.thickness
        return levels(layout)

    expected = run(lambda layout: reference_filter(layout.layers, 0.2, False))
    assert run(lambda layout: layout.filter_layers_on_thickness(0.2)) == expected


# Code that runs while munch makes a new layer's properties: a collection's callback or a signal
# handler, which the filter does not call. A change it makes to the list is the loop's to see.
def in_munch():
    return "/munch/" in sys._getframe(2).f_code.co_filename


def thick(name="X"):
    return SoilLayer(Soil(name, Color(1, 2, 3)), -100.0, -105.0)


UNSEEN_CHANGES = {
    "replace the first": lambda layers: layers.__setitem__(0, thick()),
    "append a thick one": lambda layers: layers.append(thick()),
    "append a thin one": lambda layers: layers.append(SoilLayer(Soil("X", Color(1, 2, 3)), -100.0, -100.01)),
    "insert at the top": lambda layers: layers.insert(0, thick()),
    "remove the first": lambda layers: layers.__delitem__(0),
    "swap the first two": lambda layers: layers.__setitem__(slice(0, 2), layers[1::-1]),
    "a later layer also at the top": lambda layers: layers.__setitem__(0, layers[12]),
    "clear": lambda layers: layers.clear(),
}


def layers_of(rows):
    """Layers from rows of (soil name, top, bottom, properties), one Soil object for each name."""
    soils = {name: Soil(name, Color(1, 2, 3)) for name in dict.fromkeys(name for name, *_ in rows)}
    return [SoilLayer(soils[name], top, bottom, properties) for name, top, bottom, properties in rows]


def filtered(layers, filter_, minimum):
    """The layers after `filter_(layers)`, or the error it raised."""
    try:
        filter_(layers, minimum)
    except Exception as error:  # noqa: BLE001 - the error is the outcome compared
        return type(error)
    return levels(SoilLayout(layers))


def korvel_filter(layers, minimum):
    SoilLayout(layers).filter_layers_on_thickness(minimum)


def python_loop(layers, minimum):
    reference_filter(layers, minimum, False)


def by_collection(change, filter_, rows, minimum):
    """`filter_` over fresh layers, while the first collection inside munch's code makes `change`."""
    layers = layers_of(rows)
    made = []

    def callback(phase, info):
        if phase == "start" and not made and in_munch():
            made.append(1)
            change(layers)

    threshold = gc.get_threshold()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        outcome = filtered(layers, filter_, minimum)
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(callback)
    assert made
    return outcome


# Thick layers at the top, then runs of thin ones between thick ones: several blocks, each making
# a new layer through munch.
SOME_BLOCKS = [("A", 0.0, -2.0), ("B", -2.0, -4.0), ("A", -4.0, -6.0)] + [
    ("ABC"[i % 3], -6.0 - 0.1 * i, -6.1 - 0.1 * i) if i % 7 else ("D", -6.0 - 0.1 * i, -6.1 - 0.1 * i - 1.0)
    for i in range(1, 30)]


@pytest.mark.parametrize("change", UNSEEN_CHANGES.values(), ids=UNSEEN_CHANGES.keys())
def test_a_change_by_a_collections_callback_inside_munch_is_kept_as_the_python_loop_keeps_it(change):
    rows = [(name, top, bottom, {"q": 1.0}) for name, top, bottom in SOME_BLOCKS]
    expected = by_collection(change, python_loop, rows, 0.35)
    assert by_collection(change, korvel_filter, rows, 0.35) == expected


# Caller code that runs inside munch's own frames, where none of the counts the filter trusts move:
# a profiler, a tracer or a sys.monitoring tool of the caller's, or a method the caller put into
# Munch. While one is there the filter takes the loop's steps. Each acts the first time munch runs.
def profiler(act):
    sys.setprofile(lambda frame, event, arg: act(frame.f_code))
    return lambda: sys.setprofile(None)


def tracer(act):
    def trace(frame, event, arg):
        act(frame.f_code)

    sys.settrace(trace)
    return lambda: sys.settrace(None)


def monitoring_tool(local):
    def install(act):
        monitoring = sys.monitoring
        tool = next(i for i in range(6) if monitoring.get_tool(i) is None)
        monitoring.use_tool_id(tool, "test")
        monitoring.register_callback(tool, monitoring.events.PY_START, lambda code, offset: act(code))
        if local:  # events of munch's __init__ alone
            monitoring.set_local_events(tool, Munch.__init__.__code__, monitoring.events.PY_START)
        else:
            monitoring.set_events(tool, monitoring.events.PY_START)

        def uninstall():
            if local:
                monitoring.set_local_events(tool, Munch.__init__.__code__, 0)
            monitoring.set_events(tool, 0)
            monitoring.register_callback(tool, monitoring.events.PY_START, None)
            monitoring.free_tool_id(tool)
        return uninstall
    return install


def munch_method(act):
    def setitem(self, key, value):
        act(sys._getframe(1).f_code)
        dict.__setitem__(self, key, value)

    Munch.__setitem__ = setitem

    def uninstall():
        del Munch.__setitem__
    return uninstall


HOOKS = {"profiler": profiler, "tracer": tracer, "Munch.__setitem__": munch_method}
if sys.version_info >= (3, 12):
    HOOKS.update({"monitoring tool": monitoring_tool(False), "monitoring, munch's events": monitoring_tool(True)})


@pytest.mark.parametrize("change", UNSEEN_CHANGES)
@pytest.mark.parametrize("hook", HOOKS.values(), ids=HOOKS.keys())
def test_a_change_by_a_hook_inside_munch_is_kept_as_the_python_loop_keeps_it(hook, change):
    rows = [(name, top, bottom, {"q": 1.0}) for name, top, bottom in SOME_BLOCKS]

    def run(filter_):
        layers, made = layers_of(rows), []

        def act(code):
            if not made and "/munch/" in code.co_filename:
                made.append(1)
                UNSEEN_CHANGES[change](layers)

        uninstall = hook(act)
        try:
            outcome = filtered(layers, filter_, 0.35)
        finally:
            uninstall()
        assert made
        return outcome

    assert run(korvel_filter) == run(python_loop)


def codes_within(code):
    """`code` and the code objects nested in it, at any depth."""
    found = [code]
    for const in code.co_consts:
        if isinstance(const, type(code)):
            found += codes_within(const)
    return found


# A sys.monitoring tool whose id was freed keeps its events, global or local, and its callbacks go on
# running: the filter under one whose callback changes the list the first time it runs.
def with_freed_tool(filter_, codes, no_properties):
    """The filter's outcome while a freed tool has events on `codes` (None: global events). With
    `no_properties` the layers hold none, which has munchify make the new layers' properties."""
    monitoring = sys.monitoring
    start = monitoring.events.PY_START
    rows = [("A", 0.0, -2.0), ("B", -2.0, -4.0)] + [("C", -4.0 - .1 * i, -4.1 - .1 * i) for i in range(4)] + [
        ("D", -4.4, -6.0)] + [("E", -6.0 - .1 * i, -6.1 - .1 * i) for i in range(4)] + [("F", -6.4, -9.0)]
    layers, made = layers_of([(*row, {"q": 1.0}) for row in rows]), []
    if no_properties:
        for layer in layers:
            layer.properties = None

    def callback(code, offset):
        if not made and (code in codes if codes else "/munch/" in code.co_filename):
            made.append(1)
            layers[0] = layers[7]

    tool = next(i for i in range(6) if monitoring.get_tool(i) is None)
    monitoring.use_tool_id(tool, "test")
    try:
        monitoring.register_callback(tool, start, callback)
        if codes:
            for code in codes:
                monitoring.set_local_events(tool, code, start)
        else:
            monitoring.set_events(tool, start)
        monitoring.free_tool_id(tool)
        outcome = filtered(layers, filter_, 0.35)
    finally:
        if monitoring.get_tool(tool) is None:
            monitoring.use_tool_id(tool, "test")
        for code in codes or ():
            monitoring.set_local_events(tool, code, 0)
        monitoring.set_events(tool, 0)
        monitoring.register_callback(tool, start, None)
        monitoring.free_tool_id(tool)
    assert made
    return outcome


FREED_TOOLS = {
    "global events": (lambda: None, False),
    "each function of Munch": (lambda: [f.__code__ for f in vars(Munch).values() if hasattr(f, "__code__")], False),
    "munchify's nested functions": (lambda: codes_within(munchify.__code__)[1:], True),
    "the ABC check in munchify": (lambda: [type(Mapping).__instancecheck__.__code__], True),
}


@pytest.mark.skipif(sys.version_info < (3, 12), reason="sys.monitoring came in 3.12")
@pytest.mark.parametrize("codes, no_properties", FREED_TOOLS.values(), ids=FREED_TOOLS.keys())
def test_a_monitoring_tool_whose_id_was_freed_still_counts(codes, no_properties):
    expected = with_freed_tool(python_loop, codes(), no_properties)
    assert with_freed_tool(korvel_filter, codes(), no_properties) == expected


@pytest.mark.skipif(sys.version_info < (3, 12), reason="sys.monitoring came in 3.12")
def test_a_tool_is_looked_for_on_the_code_that_munch_holds_now():
    original = Munch.update.__code__
    Munch.update.__code__ = original.replace()  # the same code, another object with no events yet
    try:
        expected = with_freed_tool(python_loop, [Munch.update.__code__], False)
        assert with_freed_tool(korvel_filter, [Munch.update.__code__], False) == expected
    finally:
        Munch.update.__code__ = original


TOP = [("A", 0.0, -2.0, None), ("B", -2.0, -4.0, None), ("A", -4.0, -6.0, None)]
HANDLED = {
    "blocks all along": TOP + [("ABC"[i % 3], -6.0 - 0.01 * i, -6.01 - 0.01 * i, {"q": 1.0}) for i in range(300)],
    # One call of munch, the filter's last Python code: a signal that arrives during the walk is
    # handled there. Nothing counted runs afterwards, so the filter sees the change only where it
    # applies the replacement.
    "one block at the end": TOP + [("AB"[i % 2], -6.0 - 0.5 * i, -6.5 - 0.5 * i, None) for i in range(1000)] + [
        ("C", -506.0 - 0.01 * i, -506.01 - 0.01 * i, {"q": 1.0}) for i in range(9)],
}


@pytest.mark.parametrize("rows", HANDLED.values(), ids=HANDLED.keys())
@pytest.mark.parametrize("change", ["replace the first", "append a thick one"])
def test_a_change_by_a_signal_handler_inside_munch_is_kept_as_the_python_loop_keeps_it(change, rows):
    # Wherever the handler acts, the loop keeps these changes alike: the top layers and the end
    # of the list take part in no replacement.
    expected = by_collection(UNSEEN_CHANGES[change], python_loop, rows, 0.1)
    layers, made, filtering = [], [], []

    def handler(*args):
        if not filtering or made:
            return
        if in_munch():
            made.append(1)
            UNSEEN_CHANGES[change](layers)
        else:
            # Armed again from here: the filter runs 20 µs between two handlers however slow they
            # are (under the sanitizer a repeating timer would leave it no time at all).
            signal.setitimer(signal.ITIMER_REAL, 20e-6)

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        # The handler acts once, the first time it runs inside munch's code, and with no
        # collection afterwards.
        for _ in range(200):
            layers = layers_of(rows)
            gc.disable()
            filtering.append(1)
            signal.setitimer(signal.ITIMER_REAL, 20e-6)
            try:
                outcome = filtered(layers, korvel_filter, 0.1)
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
                filtering.clear()
                gc.enable()
            if made:
                break
    finally:
        time.sleep(0.002)  # a signal still on its way meets the handler, not the restored default
        signal.signal(signal.SIGALRM, previous)
    assert made
    assert outcome == expected


# The filter leaves the interpreter as it found it: no frame evaluation function of its own, so
# code of other threads, and of a child forked while the filter runs, recurses as deep as the
# interpreter allows. The depths are those at which an installed one failed: a C stack overflow on
# 3.11, the C recursion budget on 3.12 (under the default limit) and 3.13.
DEPTH = {(3, 11): 30000, (3, 12): 900}.get(sys.version_info[:2], 6000)

DEEP = """
    import sys
    from korvel.core import Color
    from korvel.geo import Soil, SoilLayer, SoilLayout
    DEPTH = {depth}
    sys.setrecursionlimit(max(1000, DEPTH + 100))
    def deep(n):
        return deep(n - 1) + 1 if n else 0
    A = Soil("A", Color(1, 2, 3))
    def layout(thin):
        return SoilLayout([SoilLayer(A, 0.0, -5.0)] + [SoilLayer(A, -5 - 0.2 * i, -5.2 - 0.2 * i) for i in range(thin)])
"""

BESIDE_A_THREAD = DEEP + """
    import gc, threading, time
    stop, errors = threading.Event(), []
    def recurse():
        while not stop.is_set():
            try:
                assert deep(DEPTH) == DEPTH
            except RecursionError:
                errors.append(1)
    thread = threading.Thread(target=recurse)
    thread.start()
    began = time.monotonic()
    while time.monotonic() - began < 0.5:
        layout(300).filter_layers_on_thickness(0.5)
    stop.set()
    thread.join()
    print("RecursionErrors:", len(errors))
    # The same, certain: another thread, and a collection's callback, recurse while the filter is
    # inside munch.
    depths = []
    def once():
        try:
            depths.append(deep(DEPTH))
        except RecursionError as e:
            depths.append(repr(e))
    def hold(phase, info):
        if phase == "start" and not depths and "munch" in sys._getframe(1).f_code.co_filename:
            thread = threading.Thread(target=once)
            thread.start()
            thread.join()
            once()
    subject = layout(3)
    gc.callbacks.append(hold)
    gc.set_threshold(1)
    subject.filter_layers_on_thickness(0.5)
    gc.set_threshold(700)
    print("inside munch:", depths)
"""

FORKED_INSIDE_MUNCH = DEEP + """
    import gc, os, threading
    inside, forked = threading.Event(), threading.Event()
    def hold(phase, info):
        # Holds the filter's thread inside munch, as a hand-over of the GIL there would.
        if phase == "start" and not inside.is_set() and "munch" in sys._getframe(1).f_code.co_filename:
            inside.set()
            forked.wait(10)
    subject = layout(3)
    def work():
        gc.callbacks.append(hold)
        gc.set_threshold(1)
        subject.filter_layers_on_thickness(0.5)
        gc.set_threshold(700)
    thread = threading.Thread(target=work)
    thread.start()
    assert inside.wait(10)
    pid = os.fork()
    if pid == 0:
        gc.callbacks.clear()
        gc.set_threshold(700)
        try:
            print("child:", deep(DEPTH), flush=True)
        except RecursionError as e:
            print("child:", repr(e), flush=True)
        os._exit(0)
    forked.set()
    thread.join()
    print("child status:", os.waitpid(pid, 0)[1], "parent:", deep(DEPTH))
"""


@pytest.mark.alone
@pytest.mark.skipif(not hasattr(os, "fork"), reason="forks a child")
def test_other_threads_and_a_child_forked_inside_munch_recurse_as_deep_as_the_interpreter_allows():
    with fresh.started({name: {"code": code.format(depth=DEPTH)} for name, code in
                        [("thread", BESIDE_A_THREAD), ("fork", FORKED_INSIDE_MUNCH)]}) as runs:
        thread, fork = (fresh.finish(runs[name]) for name in ("thread", "fork"))
    assert (thread.returncode, thread.stdout) == (0, f"RecursionErrors: 0\ninside munch: [{DEPTH}, {DEPTH}]\n"), \
        thread.stderr
    assert (fork.returncode, fork.stdout) == (0, f"child: {DEPTH}\nchild status: 0 parent: {DEPTH}\n"), fork.stderr


@pytest.mark.alone
def test_a_thread_sees_the_interpreters_own_frame_evaluation_while_filters_run():
    _rt_test = pytest.importorskip("korvel._rt_test")
    rows = [("A", 0.0, -5.0, None)] + [("A", -5 - 0.2 * i, -5.2 - 0.2 * i, {"q": 1.0}) for i in range(300)]

    def measure():
        seen, inside, stop = [], [], threading.Event()

        def look():
            while not stop.is_set():
                seen.append(_rt_test.evaluates_frames_itself())

        def callback(phase, info):
            # And from inside munch, where the filter spends most of its time.
            if phase == "start" and in_munch():
                inside.append(_rt_test.evaluates_frames_itself())

        interval, threshold = sys.getswitchinterval(), gc.get_threshold()
        thread = threading.Thread(target=look)
        sys.setswitchinterval(1e-5)
        thread.start()
        try:
            for k in range(16):
                if k == 8:
                    gc.callbacks.append(callback)
                    gc.set_threshold(50)
                SoilLayout(layers_of(rows)).filter_layers_on_thickness(0.5)
        finally:
            stop.set()
            thread.join()
            sys.setswitchinterval(interval)
            gc.set_threshold(*threshold)
            if callback in gc.callbacks:
                gc.callbacks.remove(callback)
        assert inside
        assert all(seen)
        assert all(inside)
        # A thread kept off its core while the filters ran looked at nothing.
        holds(seen, "the thread looked while the filters ran")

    retried(measure)
