"""`_serialize_params` on a parameter set of 100,000 table rows of 8 numbers, against the same walk
written in Python (the comprehensions it stands for, with the same value-class tests).

Side by side with the build before the long loops let other threads in (0d15b75), a fresh process
per timing, alternated, CPU time, best of three (3.11): 0.080 s there, 0.082 s here. The walk looks
for signals and lets other threads in every few dozen items, not at every number: one look per item
cost about a fifth of the call.

    PYTHONPATH=python python3 bench/serialize_params.py
"""

import datetime
import math
import time

import numpy as np

from korvel import parametrization as p
from korvel.parametrization import _serialize_params

ROWS = 100_000


def twin(params):
    """The Python loops _serialize_params stands for."""
    converters = [(p.ChatConversation, p.Chat), (p.Color, p.ColorField), (p.GeoPoint, p.GeoPointField),
                  (p.GeoPolyline, p.GeoPolylineField), (p.GeoPolygon, p.GeoPolygonField)]

    def walk(data):
        if isinstance(data, float):
            return None if math.isnan(data) else data
        if isinstance(data, (str, int, bool)) or data is None:
            return data
        for cls, field in converters:
            if isinstance(data, cls):
                return walk(field._serialize_param(data))
        if isinstance(data, (list, tuple)):
            return [walk(item) for item in data]
        if isinstance(data, dict):
            return {key: walk(value) for key, value in data.items()}
        if isinstance(data, np.ndarray):
            return walk(data.tolist())
        if isinstance(data, (datetime.datetime, datetime.date)):
            return data.isoformat()
        return data

    return {key: walk(value) for key, value in params.items()}


def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        began = time.process_time()
        f()
        times.append(time.process_time() - began)
    return min(times)


def main():
    params = {"table": [{f"k{j}": float(j) for j in range(8)} for _ in range(ROWS)]}
    assert _serialize_params(params) == twin(params)
    ours = best(lambda: _serialize_params(params))
    theirs = best(lambda: twin(params))
    print(f"_serialize_params, {ROWS:,} rows x 8: {ours:.3f} s, the Python walk {theirs:.3f} s, "
          f"ratio {ours / theirs:.2f}")


if __name__ == "__main__":
    main()
