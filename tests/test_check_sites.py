"""Every loop of geo and parametrization that walks a caller's data and has check sites, with the
caller's container shrunk, cleared, extended or replaced at one of its checks (as a signal handler
or another thread could, tests/check_sites.py): the result must be what the loop's Python twin
gives when the same change happens between two of its steps, and nothing may crash.

Each twin calls `tick()` where its korvel loop checks (every step, or every 16th, 32nd or 4,096th
as the loop does); korvel's loop runs once with the change made at each of its checks in turn, and
must give what the twin gives with the change made at the same tick, or before or after the whole
call for checks made before its first step or after its last (a copy made in steps, what it drops
freed in steps)."""

import copy
import math
import random
import sys
import warnings
from pathlib import Path

import pytest
from munch import Munch, munchify, unmunchify

from tests.check_sites import at_every_check
from tests.runtime.fresh import finish, started

pytest.importorskip("korvel._rt_test")

from korvel.core import ISCLOSE_ATOL, ISCLOSE_RTOL, Color  # noqa: E402
from korvel.geo import PositionalSoilLayout, Soil, SoilLayer, SoilLayout, _check_soil_layouts  # noqa: E402
from korvel import parametrization as P  # noqa: E402
from korvel import _rt_test  # noqa: E402

sys.path.insert(0, str(Path(__file__).parents[1] / "bench"))
import geo_layers  # noqa: E402

CTX = {"entity_id": 1, "entity_name": "e", "workspace_id": 2}

LIST_CHANGES = {
    "shrunk": lambda c, extra: c.__delitem__(slice(len(c) // 2, None)),
    "cleared": lambda c, extra: c.clear(),
    "extended": lambda c, extra: c.extend(extra),
    "replaced": lambda c, extra: c.reverse(),
}
DICT_CHANGES = {
    "shrunk": lambda c, extra: c.popitem(),
    "cleared": lambda c, extra: c.clear(),
    "extended": lambda c, extra: c.update(extra),
    "replaced": lambda c, extra: c.__setitem__(next(iter(c)), next(iter(extra.values()))) if c else None,
}


class Case:
    """make() -> input; ours(input); twin(input, tick), which calls tick() exactly where korvel's
    loop checks; view(input, result) -> a comparable value of the result and of what the call left
    in the input; target(input) -> the container changed; extra(input) -> what an extension adds
    (new objects each time). `lead` checks of korvel's loop come before the twin's first step (a
    copy made in steps); with `trailing`, checks may follow its last (what it drops, freed in
    steps)."""

    def __init__(self, make, ours, twin, view, target, extra, changes=LIST_CHANGES, lead=0, trailing=False):
        self.make, self.ours, self.twin, self.view = make, ours, twin, view
        self.target, self.extra, self.changes = target, extra, changes
        self.lead, self.trailing = lead, trailing


def outcome(case, inp, call, after=None):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = call()
        except Exception as error:  # noqa: BLE001 - the error is the outcome
            result, raised = None, (type(error).__name__, str(error))
        else:
            raised = None
        if after:
            after()
        return ("raised", raised) if raised else ("returned", case.view(inp, result))


def counted(run):
    """How many times run(counter) calls the counter it is given."""
    calls = [0]

    def count():
        calls[0] += 1

    run(count)
    return calls[0]


def at_call(n, action):
    """A callable that runs `action()` at its n-th call."""
    seen = [0]

    def call():
        seen[0] += 1
        if seen[0] == n:
            action()

    return call


def twin_outcome(case, change, at):
    """The twin's outcome with the change before the call ("before"), after it ("after"), or at its
    tick number `at`."""
    inp = case.make()
    apply = lambda: change(case.target(inp), case.extra(inp))  # noqa: E731
    if at == "before":
        apply()
    tick = at_call(at, apply) if isinstance(at, int) else (lambda: None)
    return outcome(case, inp, lambda: case.twin(inp, tick), after=apply if at == "after" else None)


def counts(case):
    """(the twin's ticks, korvel's checks) without a change, once the two were seen to agree."""
    if not hasattr(case, "counts"):
        def ours_counting(count):
            inp = case.make()
            with at_every_check(count):
                case.ours(inp)

        ticks, total = counted(lambda tick: case.twin(case.make(), tick)), counted(ours_counting)
        assert total >= case.lead + ticks and (case.trailing or total == case.lead + ticks), (total, ticks)
        plain, inp = case.make(), case.make()
        assert outcome(case, inp, lambda: case.ours(inp)) == outcome(case, plain,
                                                                      lambda: case.twin(plain, lambda: None))
        case.counts = ticks, total
    return case.counts


def check_against_twin(case, name, checks=None):
    """Korvel's loop with the change at each of its checks (or those `checks(count)` picks), against
    the twin with the change at the step that check stands for."""
    change = case.changes[name]
    ticks, total = counts(case)
    expected = {}
    for n in (checks(total) if checks else range(1, total + 1)):
        at = "before" if n <= case.lead else n - case.lead if n <= case.lead + ticks else "after"
        inp = case.make()
        with at_every_check(at_call(n, lambda inp=inp: change(case.target(inp), case.extra(inp)))):
            got = outcome(case, inp, lambda: case.ours(inp))
        if at not in expected:
            expected[at] = twin_outcome(case, change, at)
        assert got == expected[at], f"change at check {n} of {total} (twin: {at})"


# ---- geo --------------------------------------------------------------------------------------

SOILS = [("Sand", (255, 200, 0)), ("Clay", (0, 128, 0)), ("Peat", (90, 60, 30))]


def layer_rows(count, seed, thicknesses=(0.1, 0.2, 0.3, 1.0)):
    rng = random.Random(seed)
    rows, top = [], 0.0
    for k in range(count):
        name, color = rng.choice(SOILS)
        bottom = round(top - rng.choice(thicknesses), 6)
        rows.append((name, color, top, bottom, {"qc": float(k), "rf": rng.uniform(0.1, 8.0)}))
        top = bottom
    return rows


def layers_of(rows, shared=False):
    soils = {name: Soil(name, Color(*color)) for name, color, *_ in rows}
    return [SoilLayer(soils[name] if shared else Soil(name, Color(*color)), top, bottom, properties)
            for name, color, top, bottom, properties in rows]


def layer_state(layers):
    return [(layer.soil.name, layer.top_of_layer, layer.bottom_of_layer, tuple(sorted(dict(layer.properties).items())))
            for layer in layers]


def twin_unique_soils(layers, tick):
    soils = []
    for layer in layers:
        tick()
        if layer.soil not in soils:
            soils.append(layer.soil)
    return soils


def twin_replacement(block, layers, min_layer_thickness, replacements_so_far, tick):
    start_index = layers.index(block[0])
    end_index = layers.index(block[-1]) + 1
    if abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= min_layer_thickness:
        uniquesoils = twin_unique_soils(block, tick)
        soil_name_thickness = {soil.name: 0.0 for soil in uniquesoils}
        for layer in block:
            soil_name_thickness[layer.soil.name] += layer.thickness
        dominant_soil_name = max(soil_name_thickness, key=soil_name_thickness.get)
        dominant_soil = next(soil for soil in uniquesoils if soil.name == dominant_soil_name)
        dominant_properties, thickest = None, None
        for layer in block:
            if layer.soil == dominant_soil and (thickest is None or layer.thickness > thickest):
                dominant_properties, thickest = layer.properties, layer.thickness
        new_layer = SoilLayer(dominant_soil, block[0].top_of_layer, block[-1].bottom_of_layer, dominant_properties)
    elif start_index == 0:
        below = layers[end_index]
        new_layer = SoilLayer(below.soil, block[0].top_of_layer, below.bottom_of_layer, below.properties)
        end_index += 1
    elif replacements_so_far and start_index == replacements_so_far[-1]["end_index"]:
        previous = replacements_so_far[-1]["new_layer"]
        new_layer = SoilLayer(previous.soil, previous.top_of_layer, block[-1].bottom_of_layer, previous.properties)
        start_index = replacements_so_far[-1]["start_index"]
        del replacements_so_far[-1]
    else:
        above = layers[start_index - 1]
        new_layer = SoilLayer(above.soil, above.top_of_layer, block[-1].bottom_of_layer, above.properties)
        start_index = max(start_index - 1, 0)
    return {"start_index": start_index, "end_index": end_index, "new_layer": new_layer}


def twin_filter(self, min_layer_thickness, tick):
    replacements, block = [], []
    for i, layer in enumerate(self.layers):
        if i % 16 == 15:
            tick()
        if block and abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= min_layer_thickness:
            replacements.append(twin_replacement(block, self.layers, min_layer_thickness, replacements, tick))
            block = []
        if layer.thickness < min_layer_thickness:
            block.append(layer)
        elif block:
            replacements.append(twin_replacement(block, self.layers, min_layer_thickness, replacements, tick))
            block = []
    if block:
        replacements.append(twin_replacement(block, self.layers, min_layer_thickness, replacements, tick))
    for replacement in reversed(replacements):
        if GENERAL_STEPS:  # the general way puts each replacement in with a check before it
            tick()
        del self.layers[replacement["start_index"]:replacement["end_index"]]
        self.layers.insert(replacement["start_index"], replacement["new_layer"])
    return self


def twin_merge(self, tick):
    # A check every 4,096 passes, after the layers merged since the last one are freed, with a
    # check every 256 of them.
    i, passes, merged = 0, 0, 0
    while True:
        passes += 1
        if passes % 4096 == 0:
            for _ in range(merged // 256 + 1):
                tick()
            merged = 0
        if not i < len(self.layers) - 1:
            break
        if not self.layers[i].soil == self.layers[i + 1].soil:
            i += 1
            continue
        for prop in self.layers[i].properties:
            value_1 = getattr(self.layers[i].properties, prop)
            value_2 = getattr(self.layers[i + 1].properties, prop)
            thickness_1, thickness_2 = self.layers[i].thickness, self.layers[i + 1].thickness
            average = (thickness_1 * value_1 + thickness_2 * value_2) / (thickness_1 + thickness_2)
            setattr(self.layers[i].properties, prop, average)
        self.layers[i].bottom_of_layer = self.layers[i + 1].bottom_of_layer
        del self.layers[i + 1]
        merged += 1


def twin_update_bottom_depth(self, tick):
    for i in range(len(self.layers) - 1):
        if (i + 1) % 4096 == 0:
            tick()
        if not math.isclose(self.layers[i].bottom_of_layer, self.layers[i + 1].top_of_layer, rel_tol=ISCLOSE_RTOL,
                            abs_tol=ISCLOSE_ATOL):
            self.layers[i].bottom_of_layer = self.layers[i + 1].top_of_layer


def layout_case(rows, ours, twin, shared=False, extra_rows=None, lead=0, trailing=False):
    def make():
        layers = layers_of(rows, shared)
        return {"layout": SoilLayout(layers), "layers": layers}

    return Case(make, lambda inp: ours(inp["layout"]), lambda inp, tick: twin(inp["layout"], tick),
                lambda inp, result: (layer_state(inp["layers"]), result is inp["layout"],
                                     layer_state(inp["layout"].layers)),
                lambda inp: inp["layers"], lambda inp: layers_of(extra_rows or rows[:3], shared), lead=lead,
                trailing=trailing)


def gapped(rows):
    """The same layers with a gap under every third one: the depth update has work to do."""
    return [(n, c, top, bottom - (0.05 if k % 3 == 0 else 0.0), p) for k, (n, c, top, bottom, p) in enumerate(rows)]


FILTER_ROWS = layer_rows(48, seed=3)
# One soil of its own for each layer: which layers a walk reached shows in its result.
NAMED_ROWS = [(f"S{k}", color, top, bottom, p) for k, (_, color, top, bottom, p) in enumerate(FILTER_ROWS[:12])]
FILTER_EXTRA = layer_rows(5, seed=4)


def serialize_twin(layout, tick):
    out = []
    for layer in layout.layers:
        tick()
        out.append(layer.serialize())
    return {"layers": out}


def repr_twin(layout, tick):
    parts = []
    for layer in layout.layers:
        tick()
        parts.append(repr(layer))
    return "SoilLayout(layers=[" + ", ".join(parts) + "])"


def unique_soils_view(inp, result):
    return [soil.name for soil in result], layer_state(inp["layers"])


GEO = {
    "filter_layers_on_thickness": layout_case(
        FILTER_ROWS, lambda layout: layout.filter_layers_on_thickness(0.5),
        lambda layout, tick: twin_filter(layout, 0.5, tick), extra_rows=FILTER_EXTRA, trailing=True),
    "serialize": layout_case(NAMED_ROWS, lambda layout: layout.serialize(), serialize_twin),
    "__repr__": layout_case(NAMED_ROWS, repr, repr_twin),
}
_filter_unique = layout_case(NAMED_ROWS, lambda layout: layout.filter_unique_soils(),
                             lambda layout, tick: twin_unique_soils(layout.layers, tick))
_filter_unique.view = unique_soils_view
GEO["filter_unique_soils"] = _filter_unique
# The filter again, the list's first layers replaced by some of its last (one layer then stands
# twice, and `index` finds the first): the positions the filter knew must be learnt again.
GEO["filter_layers_on_thickness, duplicated"] = layout_case(
    FILTER_ROWS, lambda layout: layout.filter_layers_on_thickness(0.5),
    lambda layout, tick: twin_filter(layout, 0.5, tick), extra_rows=FILTER_EXTRA, trailing=True)
GEO["filter_layers_on_thickness, duplicated"].changes = {
    "replaced": lambda c, extra: c.__setitem__(slice(0, 4), c[-4:]),
    "shrunk": lambda c, extra: c.__setitem__(slice(0, 6), c[-3:]),
    "extended": lambda c, extra: c.__setitem__(slice(0, 2), c[-4:]),
    "cleared": lambda c, extra: c.__setitem__(slice(0, 3), [c[-1]] * 3),
}


def positional(x, count=5, name_of=lambda k: SOILS[k % 3][0]):
    return PositionalSoilLayout(float(x), [SoilLayer(Soil(name_of(k), Color(1, 2, 3)), float(k + 1), float(k),
                                                     {"a": float(k)}) for k in range(count)])


def twin_check_soil_layouts(soil_layouts, tick):
    if len(soil_layouts) < 2:
        raise ValueError("A SoilLayout2D needs at least 2 positional soil layouts.")
    previous_x = None
    for layout in soil_layouts:
        tick()
        if previous_x is not None and layout.x < previous_x:
            raise ValueError("X locations of positional soil layouts are not ascending.")
        previous_x = layout.x
        previous_top = None
        for layer in layout.layers:
            tick()
            if previous_top is not None and not math.isclose(layer.bottom_of_layer, previous_top,
                                                             rel_tol=ISCLOSE_RTOL, abs_tol=ISCLOSE_ATOL):
                raise ValueError("SoilLayout is not ordered from bottom to top or not continuous")
            previous_top = layer.top_of_layer
    reference = soil_layouts[0].layers
    number_of_layers = len(reference)
    for layout in soil_layouts[1:]:
        if len(layout.layers) != number_of_layers:
            raise ValueError(f"Number of soil layers is not identical in all soil layouts for soil layout at "
                             f"{layout.x}")
        for i, layer in enumerate(layout.layers):
            tick()
            if layer.properties != reference[i].properties:
                raise ValueError(f"Soil layer {i} is not identical in all soil layouts")
            if layer.soil.name != reference[i].soil.name or layer.soil.properties != reference[i].soil.properties:
                raise ValueError(f"The soil in layer {i} is not identical in all soil layouts")


def check_layouts_case(target):
    def make():
        return {"layouts": [positional(x) for x in range(4)]}

    return Case(make, lambda inp: _check_soil_layouts(inp["layouts"]),
                lambda inp, tick: twin_check_soil_layouts(inp["layouts"], tick), lambda inp, result: result,
                target, lambda inp: [positional(9)] if target(inp) is inp["layouts"] else positional(0).layers[:2])


GEO["_check_soil_layouts, the layouts"] = check_layouts_case(lambda inp: inp["layouts"])
GEO["_check_soil_layouts, the first layout's layers"] = check_layouts_case(lambda inp: inp["layouts"][0].layers)
GEO["_check_soil_layouts, a later layout's layers"] = check_layouts_case(lambda inp: inp["layouts"][2].layers)


# ---- parametrization ----------------------------------------------------------------------------

def rows_case(ours, twin, rows, extra, params=lambda rows: Munch(arr=rows)):
    def make():
        return {"params": params(copy.deepcopy(rows))}

    return Case(make, lambda inp: ours(inp["params"]), lambda inp, tick: twin(inp["params"], tick),
                lambda inp, result: repr(result), lambda inp: inp["params"]["arr"], lambda inp: copy.deepcopy(extra))


def twin_rows(evaluate):
    def twin(params, tick):
        out = []
        for row in P._get_key_recursive(params, "arr"):
            tick()
            out.append(evaluate(row))
        return out
    return twin


def twin_array_constraint(params, tick):
    rows = P._get_key_recursive(params, "arr")
    out = []
    for row in rows:
        tick()
        row_params = dict(params)
        row_params["$row"] = row
        out.append(P.Lookup("$row.x")._evaluate(row_params))
    return out


def twin_output_value(params, tick):
    rows = P._get_key_recursive(params, "arr")
    value = []
    for row in rows:
        tick()
        value.append(P.RowLookup("x")._evaluate(row))
    count = len(rows)
    return (value, None) if len(value) == count else ([None] * count, None)


class Resource:
    def __init__(self, i):
        self._source_id = i


class Record:
    def __init__(self, i):
        self.id = i


def each_case(ours, twin_one, items, extra, target=lambda inp: inp["value"], value=lambda items: items):
    def make():
        return {"value": value(items())}

    def twin(inp, tick):
        out = []
        for item in target(inp):
            tick()
            out.append(twin_one(item))
        return out

    return Case(make, lambda inp: ours(inp["value"]), twin, lambda inp, result: repr(result), target,
                lambda inp: extra())


def twin_serialize_params(params, tick):
    steps = [0]

    def step():
        # A check every 32 items of the containers walked.
        steps[0] += 1
        if steps[0] % 32 == 0:
            tick()

    def walk(data):
        if data is None or type(data) in (str, int, bool):
            return data
        if type(data) is float:
            return None if math.isnan(data) else data
        if isinstance(data, (list, tuple)):
            out = []
            for item in data:
                step()
                out.append(walk(item))
            return out
        if isinstance(data, dict):
            out = {}
            for key, item in data.items():
                step()
                out[key] = walk(item)
            return out
        return data

    out = {}
    for key, value in params.items():
        tick()
        out[key] = walk(value)
    return out


def serialize_params_input():
    return {"a": 1.0, "rows": [{"k": float(j), "l": [1.0, float("nan")]} for j in range(12)], "b": "x",
            "n": [float(i) for i in range(40)], "c": 3}


def twin_deserialize_params(param_types, params, tick):
    copied = copy.deepcopy(params)
    mapping = P._FIELD_TYPE_MAPPING

    def value_at(where, key):
        try:
            return True, P._get_key_recursive(where, key)
        except P._ParamNotFoundError:
            return False, None

    def convert(cls, target, key, value):
        try:
            converted = cls._deserialize_param(value, api=None, workspace_id=1, entity_id=2)
            P._set_key_recursive(target, key, converted)
        except AttributeError:
            pass

    for key, entry in param_types.items():
        tick()
        found, value = value_at(copied, key)
        if not found:
            continue
        kind = entry["type"]
        if kind == P.DynamicArray._type or kind == P.Table._type:
            for column_key, column_entry in entry["sub_types"].items():
                for row in value:
                    tick()
                    found, cell = value_at(row, column_key)
                    if not found:
                        continue
                    try:
                        cls = mapping[column_entry["type"]]
                    except KeyError:
                        continue
                    convert(cls, row, column_key, cell)
            continue
        cls = mapping.get(kind)
        if cls is not None:
            convert(cls, copied, key, value)
    return munchify(copied)


def param_types():
    return {"tab.d": {"type": "date"}, "tab.n": {"type": "number"},
            "tab.rows": {"type": "DynamicArray", "sub_types": {"a": {"type": "date"}, "b": {"type": "text"},
                                                               "c": {"type": "date"}}},
            "tab.e": {"type": "date"}, "tab.missing": {"type": "date"}}


def stored_params():
    return {"tab": {"d": "2020-01-02", "n": 1.0, "e": "2021-03-04",
                    "rows": [{"a": f"2020-01-0{i + 1}", "b": "x", "c": "2022-02-02"} for i in range(6)]}}


def deserialize_case(target, extra):
    def make():
        return {"types": param_types(), "params": stored_params()}

    return Case(make, lambda inp: P._deserialize_params(inp["types"], inp["params"], workspace_id=1, entity_id=2),
                lambda inp, tick: twin_deserialize_params(inp["types"], inp["params"], tick),
                lambda inp, result: repr(unmunchify(result)), target, lambda inp: extra(), changes=DICT_CHANGES)


def twin_deserialize_summary(summary, tick):
    out = {}
    for key, entry in summary.items():
        tick()
        out[key] = {name: value for name, value in entry.items() if name == "value"}
    return Munch(out)


def twin_add_key(dictionary, keys, value, tick):
    tick()
    if isinstance(keys, str):
        keys = keys.split(".")
    first = keys[0]
    if len(keys) == 1:
        dictionary[first] = value
    else:
        dictionary[first] = twin_add_key(dictionary.get(first, {}), keys[1:], value, tick)
    return dictionary


def add_key_case(target, changes):
    def make():
        return {"dictionary": {"a": {"b": {"x": 1}}, "z": 2}, "keys": ["a", "b", "c", "d", "e"]}

    return Case(make, lambda inp: P._add_key_recursive(inp["dictionary"], inp["keys"], 5),
                lambda inp, tick: twin_add_key(inp["dictionary"], inp["keys"], 5, tick),
                lambda inp, result: (repr(result), result is inp["dictionary"], list(inp["keys"])), target,
                lambda inp: {"q": 1} if changes is DICT_CHANGES else ["f"], changes=changes)


TRUTHS = [{"x": k % 3 != 0} for k in range(10)]
NUMBERS = [{"x": float(k)} for k in range(10)]

PARAMETRIZATION = {
    "Field._get_visibility, RowLookup": rows_case(
        lambda params: P.Field._get_visibility(P.RowLookup("x"), params, "arr", **CTX),
        twin_rows(lambda row: P.Field._get_valid_visible_evaluation(P.RowLookup("x"), row, **CTX)), TRUTHS,
        [{"x": True}, {"x": False}]),
    "Field._get_min_max, RowLookup": rows_case(
        lambda params: P.Field._get_min_max(P.RowLookup("x"), params, "arr", **CTX),
        twin_rows(lambda row: P.Field._get_valid_min_max_evaluation(P.RowLookup("x"), row, **CTX)), NUMBERS,
        [{"x": 7.5}]),
    "DynamicArrayConstraint._evaluate": rows_case(
        lambda params: P.DynamicArrayConstraint("arr", P.Lookup("$row.x"))._evaluate(params), twin_array_constraint,
        NUMBERS, [{"x": 9.0}], params=lambda rows: {"arr": rows, "k": 1}),
    "OutputField._handle_value, RowLookup": rows_case(
        lambda params: P.OutputField("R", value=P.RowLookup("x"))._handle_value(params, "arr", **CTX),
        twin_output_value, NUMBERS, [{"x": 3.0}]),
    "MultiFileField._serialize_param": each_case(
        P.MultiFileField._serialize_param, P.FileField._serialize_param, lambda: [Resource(i) for i in range(9)],
        lambda: [Resource(99)]),
    "EntityMultiSelectField._serialize_param": each_case(
        P.EntityMultiSelectField._serialize_param, P._EntitySelectField._serialize_param,
        lambda: [Record(i) for i in range(9)], lambda: [Record(98)]),
    "GeoPolylineField._serialize_param": each_case(
        P.GeoPolylineField._serialize_param, P.GeoPointField._serialize_param,
        lambda: [P.GeoPoint(50 + i / 10, 4) for i in range(9)], lambda: [P.GeoPoint(1, 1)],
        target=lambda inp: inp["value"]._points, value=lambda points: P.GeoPolyline(*points)),
    "_GeoMultiPointField._serialize_param": each_case(
        P._GeoMultiPointField._serialize_param, P.GeoPointField._serialize_param,
        lambda: [P.GeoPoint(50 + i / 10, 4) for i in range(9)], lambda: [P.GeoPoint(2, 2)]),
    "_serialize_params, the parameter set": Case(
        lambda: {"params": serialize_params_input()}, lambda inp: P._serialize_params(inp["params"]),
        lambda inp, tick: twin_serialize_params(inp["params"], tick), lambda inp, result: repr(result),
        lambda inp: inp["params"], lambda inp: {"new": [1.0]}, changes=DICT_CHANGES),
    "_serialize_params, a list of rows": Case(
        lambda: {"params": serialize_params_input()}, lambda inp: P._serialize_params(inp["params"]),
        lambda inp, tick: twin_serialize_params(inp["params"], tick), lambda inp, result: repr(result),
        lambda inp: inp["params"]["n"], lambda inp: [7.0, 8.0]),
    "_deserialize_params, the types": deserialize_case(lambda inp: inp["types"], lambda: {"tab.n2": {"type": "date"}}),
    "_deserialize_params, the columns": deserialize_case(lambda inp: inp["types"]["tab.rows"]["sub_types"],
                                                          lambda: {"d": {"type": "date"}}),
    "_deserialize_summary": Case(
        lambda: {"summary": {f"k{i}": {"other": 0, "value": i} for i in range(8)}},
        lambda inp: P._deserialize_summary(inp["summary"]),
        lambda inp, tick: twin_deserialize_summary(inp["summary"], tick), lambda inp, result: repr(result),
        lambda inp: inp["summary"], lambda inp: {"new": {"value": -1}}, changes=DICT_CHANGES),
    "_add_key_recursive, the mapping": add_key_case(lambda inp: inp["dictionary"], DICT_CHANGES),
    "_add_key_recursive, the key parts": add_key_case(lambda inp: inp["keys"], LIST_CHANGES),
}


@pytest.mark.parametrize("change", ["shrunk", "cleared", "extended", "replaced"])
@pytest.mark.parametrize("name", [*GEO, *PARAMETRIZATION])
def test_a_change_at_any_check_gives_the_twins_result(name, change):
    check_against_twin(GEO.get(name) or PARAMETRIZATION[name], change)


# ---- loops whose checks come thousands of steps apart ------------------------------------------

# Just over the 4,096 steps between two checks of these loops.
LONG_ROWS = layer_rows(4_200, seed=5, thicknesses=(0.05, 0.1, 0.2, 0.6))
RUN_ROWS = geo_layers.classified_rows(4_200, seed=2)
DEPTH_ROWS = gapped(layer_rows(4_200, seed=6))


LONG = {
    # The copy of the list comes before any step (a check), and the replaced layers are freed after
    # the new content is in.
    "filter_layers_on_thickness": (
        layout_case(LONG_ROWS, lambda layout: layout.filter_layers_on_thickness(0.5),
                    lambda layout, tick: twin_filter(layout, 0.5, lambda: None), shared=True, lead=1,
                    trailing=True),
        lambda count: [1, count - 1, count]),
    "_merge_adjacent_same_soil_layers": (
        layout_case(RUN_ROWS, lambda layout: layout._merge_adjacent_same_soil_layers(), twin_merge, shared=True,
                    trailing=True), lambda count: sorted({1, count // 2, count - 1, count})),
    "_update_bottom_depth": (
        layout_case(DEPTH_ROWS, lambda layout: layout._update_bottom_depth(), twin_update_bottom_depth), None),
}


# On 3.11 and 3.12, where korvel reads nothing of the interpreter's internals, a layer's attributes
# (kept inline, where nothing tells where) are read the general way: the merge and the filter then
# take general steps, whose checks stand elsewhere than these twins' ticks, which follow the steps
# that run no Python code. Before 3.11 an instance keeps them in its dict, which is read plainly.
GENERAL_STEPS = (3, 11) <= sys.version_info < (3, 13) and _rt_test.internals_path() != "headers, checked"


@pytest.mark.parametrize("change", ["shrunk", "cleared", "extended", "replaced"])
@pytest.mark.parametrize("name", [
    pytest.param(name, marks=pytest.mark.skipif(
        GENERAL_STEPS and name != "_update_bottom_depth",
        reason="the twin ticks where the steps that run no Python code check")) for name in LONG])
def test_a_change_at_the_checks_of_a_long_loop_gives_the_twins_result(name, change):
    case, checks = LONG[name]
    check_against_twin(case, change, checks)


# ---- the thickness filter while a handler or another thread shortens its list ------------------

FILTER_WHILE_SHORTENED = """
    import signal, sys, threading, time
    from korvel.core import Color
    from korvel.geo import Soil, SoilLayer, SoilLayout
    s = Soil("A", Color(1, 2, 3))
    layers = [SoilLayer(s, -i, -i - 1) for i in range(60_000)]
    layout = SoilLayout(layers)
    def shorten():
        del layers[10:]
    if sys.argv[1] == "handler":
        def handler(*a):
            signal.setitimer(signal.ITIMER_REAL, 0)
            shorten()
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    else:
        threading.Thread(target=lambda: (time.sleep(0.002), shorten())).start()
    for _ in range(8):
        layout.filter_layers_on_thickness(0.5)
    while len(layers) > 10:
        layout.filter_layers_on_thickness(0.5)
    print(len(layers))
"""


def test_the_filter_while_a_handler_or_a_thread_shortens_its_list():
    """A freed item array read again is a crash under the debug allocator."""
    specs = {(variant, k): dict(code=FILTER_WHILE_SHORTENED, args=(variant,), env={"PYTHONMALLOC": "debug"})
             for variant in ("handler", "thread") for k in range(3)}
    with started(specs) as runs:
        done = {key: finish(process) for key, process in runs.items()}
    for key, process in done.items():
        assert (process.returncode, process.stdout) == (0, "10\n"), (key, process.stderr[-2000:])
