"""Timing of SoilLayout.update_layers and SoilLayout.filter_layers_on_thickness on classified layouts.

A CPT classification gives one layer per measurement step: here 0.01 m layers, with runs of one
soil of random length, and two numeric properties per layer. Each operation works in place, so
every timed call gets a freshly built layout. Goal: under 50 ms at 5,000 layers, and linear
growth (the 50,000-layer time about ten times the 5,000-layer time).

    PYTHONPATH=python python3 bench/geo_layers.py
"""

import gc
import random
import sys
import time

from korvel.core import Color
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


def timed(rows, prepare, operation):
    """The best of REPEATS calls, in ms: other work on the machine only ever adds time."""
    times = []
    for _ in range(REPEATS):
        subject = prepare(rows)
        # The previous subject's garbage is not this call's cost; the collector stays on while timing.
        gc.collect()
        start = time.perf_counter()
        operation(subject)
        times.append(time.perf_counter() - start)
    return min(times) * 1e3


def serialized(rows):
    return {"layers": build(rows).serialize()["layers"]}


# name: (input made outside the timing, operation, held to the target)
OPERATIONS = {
    "update_layers": (build, lambda layout: layout.update_layers(), True),
    "filter_layers_on_thickness(0.1)": (build, lambda layout: layout.filter_layers_on_thickness(0.1), True),
    "filter_layers_on_thickness(0.5, True)":
        (build, lambda layout: layout.filter_layers_on_thickness(0.5, True), True),
    # How a classification's layer list becomes a layout; shown for reference.
    "SoilLayout.from_dict": (serialized, SoilLayout.from_dict, False),
}


def main():
    failures = 0
    small, large = classified_rows(5_000), classified_rows(50_000)
    print(f"{'operation':40} {'5,000 ms':>10} {'50,000 ms':>10} {'ratio':>7}")
    for name, (prepare, operation, held) in OPERATIONS.items():
        t_small, t_large = timed(small, prepare, operation), timed(large, prepare, operation)
        ratio = t_large / t_small
        ok = not held or (t_small < 50 and ratio < 14)
        failures += not ok
        print(f"{name:40} {t_small:10.2f} {t_large:10.2f} {ratio:7.1f} {'' if ok else '  <- over target'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
