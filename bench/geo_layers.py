"""Timing of SoilLayout.update_layers and SoilLayout.filter_layers_on_thickness on classified layouts.

A CPT classification gives one layer per measurement step: here 0.01 m layers, with runs of one
soil of random length, and two numeric properties per layer. Each operation works in place, so
every timed call gets a freshly built layout. Goal: under 50 ms at 5,000 layers, and linear
growth (the 50,000-layer time about ten times the 5,000-layer time).

Each operation is also run as its Python twin (the same rules written in plain Python over the
same layer objects), which must leave the same layers; its time is shown beside korvel's. The
twin deletes and searches the list as it goes, so it grows faster than linearly.

    PYTHONPATH=python python3 bench/geo_layers.py
"""

import gc
import math
import random
import sys
import time

from korvel.core import ISCLOSE_ATOL, ISCLOSE_RTOL, Color
from korvel.geo import Soil, SoilLayer, SoilLayout

SOILS = [("Sand", (255, 200, 0)), ("Clay", (0, 128, 0)), ("Peat", (90, 60, 30)), ("Silt", (180, 180, 180)),
         ("Gravel", (120, 120, 255))]
STEP = 0.01
REPEATS = 7


def classified_rows(count, seed=1):
    rng = random.Random(seed)
    rows = []
    while len(rows) < count:
        name, color = rng.choice(SOILS)
        for _ in range(min(rng.randint(1, 30), count - len(rows))):
            top = -len(rows) * STEP
            rows.append((name, color, top, top - STEP, {"qc": rng.uniform(0.1, 30.0), "rf": rng.uniform(0.1, 8.0)}))
    return rows


def build(rows):
    # As from_dict builds it: one Soil object per layer.
    return SoilLayout([SoilLayer(Soil(name, Color(*color)), top, bottom, properties)
                       for name, color, top, bottom, properties in rows])


def timed(rows, prepare, operation, repeats=REPEATS):
    """The best of `repeats` calls, in ms: other work on the machine only ever adds time."""
    times = []
    for _ in range(repeats):
        subject = prepare(rows)
        # The previous subject's garbage is not this call's cost; the collector stays on while timing.
        gc.collect()
        start = time.perf_counter()
        operation(subject)
        times.append(time.perf_counter() - start)
    return min(times) * 1e3


def serialized(rows):
    return {"layers": build(rows).serialize()["layers"]}


# ---- The Python twins ----------------------------------------------------------------------------

def twin_merge(self):
    i = 0
    while i < len(self.layers) - 1:
        if not self.layers[i].soil == self.layers[i + 1].soil:
            i += 1
            continue
        if self.layers[i].properties is not None:
            if self.layers[i].properties.keys() != self.layers[i + 1].properties.keys():
                raise AttributeError("Cannot merge layers: layers do not share all properties.")
            for prop in self.layers[i].properties:
                value_1 = getattr(self.layers[i].properties, prop)
                value_2 = getattr(self.layers[i + 1].properties, prop)
                if isinstance(value_1, (bool, str)):
                    if value_1 != value_2:
                        raise ValueError(f"Cannot merge layers: values for property '{prop}' do not match.")
                    average_value = value_1
                elif isinstance(value_1, (int, float)):
                    thickness_1 = self.layers[i].thickness
                    thickness_2 = self.layers[i + 1].thickness
                    average_value = (thickness_1 * value_1 + thickness_2 * value_2) / (thickness_1 + thickness_2)
                else:
                    raise NotImplementedError(f"Cannot merge layers: values of property '{prop}' are not supported.")
                setattr(self.layers[i].properties, prop, average_value)
        self.layers[i].bottom_of_layer = self.layers[i + 1].bottom_of_layer
        del self.layers[i + 1]


def twin_update_bottom_depth(self):
    for i in range(len(self.layers) - 1):
        if not math.isclose(self.layers[i].bottom_of_layer, self.layers[i + 1].top_of_layer, rel_tol=ISCLOSE_RTOL,
                            abs_tol=ISCLOSE_ATOL):
            self.layers[i].bottom_of_layer = self.layers[i + 1].top_of_layer


def twin_update_layers(self):
    twin_merge(self)
    twin_update_bottom_depth(self)


def twin_replacement(block, layers, min_layer_thickness, replacements_so_far):
    start_index = layers.index(block[0])
    end_index = layers.index(block[-1]) + 1
    if abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= min_layer_thickness:
        uniquesoils = SoilLayout(block).filter_unique_soils()
        soil_name_thickness = {soil.name: 0.0 for soil in uniquesoils}
        for layer in block:
            soil_name_thickness[layer.soil.name] += layer.thickness
        dominant_soil_name = max(soil_name_thickness, key=soil_name_thickness.get)
        dominant_soil = next((soil for soil in uniquesoils if soil.name == dominant_soil_name), None)
        if dominant_soil is None:
            raise ValueError
        dominant_properties, thickest_thickness = None, None
        for layer in block:
            if layer.soil == dominant_soil and (thickest_thickness is None or layer.thickness > thickest_thickness):
                dominant_properties, thickest_thickness = layer.properties, layer.thickness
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


def twin_filter(self, min_layer_thickness, merge_adjacent_same_soil_layers=False):
    replacements, block = [], []
    for layer in self.layers:
        if block and abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= min_layer_thickness:
            replacements.append(twin_replacement(block, self.layers, min_layer_thickness, replacements))
            block = []
        if layer.thickness < min_layer_thickness:
            block.append(layer)
        elif block:
            replacements.append(twin_replacement(block, self.layers, min_layer_thickness, replacements))
            block = []
    if block:
        replacements.append(twin_replacement(block, self.layers, min_layer_thickness, replacements))
    for replacement in reversed(replacements):
        del self.layers[replacement["start_index"]:replacement["end_index"]]
        self.layers.insert(replacement["start_index"], replacement["new_layer"])
    if merge_adjacent_same_soil_layers is True:
        twin_merge(self)
    return self


def state(layout):
    return [(layer.soil.name, layer.top_of_layer, layer.bottom_of_layer, dict(layer.properties))
            for layer in layout.layers]


# name: (input made outside the timing, operation, its twin (None: none), held to the target)
OPERATIONS = {
    "update_layers": (build, lambda layout: layout.update_layers(), twin_update_layers, True),
    "filter_layers_on_thickness(0.1)":
        (build, lambda layout: layout.filter_layers_on_thickness(0.1), lambda layout: twin_filter(layout, 0.1), True),
    "filter_layers_on_thickness(0.5, True)":
        (build, lambda layout: layout.filter_layers_on_thickness(0.5, True),
         lambda layout: twin_filter(layout, 0.5, True), True),
    # How a classification's layer list becomes a layout; shown for reference.
    "SoilLayout.from_dict": (serialized, SoilLayout.from_dict, None, False),
}


def same_result(rows, prepare, operation, twin):
    ours, theirs = prepare(rows), prepare(rows)
    operation(ours)
    twin(theirs)
    return state(ours) == state(theirs)


def main():
    failures = 0
    small, large = classified_rows(5_000), classified_rows(50_000)
    print(f"{'operation':40} {'5,000 ms':>10} {'50,000 ms':>10} {'ratio':>7} {'twin 5,000':>11} {'twin 50,000':>12}")
    for name, (prepare, operation, twin, held) in OPERATIONS.items():
        t_small, t_large = timed(small, prepare, operation), timed(large, prepare, operation)
        ratio = t_large / t_small
        ok = not held or (t_small < 50 and ratio < 14)
        twins = ""
        if twin:
            ok = ok and same_result(small, prepare, operation, twin)
            twins = f"{timed(small, prepare, twin, 3):11.1f} {timed(large, prepare, twin, 1):12.1f}"
        failures += not ok
        print(f"{name:40} {t_small:10.2f} {t_large:10.2f} {ratio:7.1f} {twins} {'' if ok else '  <- over target'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
