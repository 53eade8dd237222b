"""Model2D's search of its curves: a new pl-line, layer boundary or boundary of 200 points on a
model of about 9,800 curves, against the same walk in Python over classes written as the model's
point and curve classes behave (equality by value, read through their properties), and the
longest wait of a 1 ms ticker thread during the korvel call.

Each curve of the new line is looked up by `==` among all stored curves, so the call compares
about two million pairs. Goal: korvel at least as fast as the Python walk, and the ticker's
longest wait well under 0.1 s.

    PYTHONPATH=python:. python3 bench/sagmere_curves.py
"""

import gc
import statistics
import sys
import time

from korvel.external.sagmere import CalculationModel, ConsolidationModel, Model2D
from tests.ticker import longest_wait

BOUNDARIES, POINTS = 49, 201


def heights(k):
    return [1.0 + k + (i % 2) * 0.5 for i in range(POINTS)]


def xs():
    return [100.0 * i / (POINTS - 1) for i in range(POINTS)]


def korvel_model():
    m = Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, [(0.0, 0.0), (100.0, 0.0)])
    for k in range(BOUNDARIES):
        m._create_boundary([m.create_point(x, y) for x, y in zip(xs(), heights(k))])
    return m


class Point:
    def __init__(self, x, y):
        self._x, self._y = x, y

    @property
    def x(self):
        return self._x

    @property
    def y(self):
        return self._y

    def __eq__(self, other):
        if not isinstance(other, Point):
            return NotImplemented
        return self.x == other.x and self.y == other.y

    def __hash__(self):
        return hash((self.x, self.y))


class Curve:
    def __init__(self, p1, p2):
        if p1 == p2:
            raise ValueError("Curve cannot consist of duplicate points")
        self._p1, self._p2 = sorted((p1, p2), key=lambda p: p.x)

    @property
    def p1(self):
        return self._p1

    @property
    def p2(self):
        return self._p2

    def __eq__(self, other):
        if not isinstance(other, Curve):
            return NotImplemented
        return self.p1 == other.p1 and self.p2 == other.p2

    def __hash__(self):
        return hash((self.p1, self.p2))


class PythonModel:
    def __init__(self):
        self._holders = []
        for k in range(-1, BOUNDARIES):
            self._holders.append(self._create_curves([Point(x, y) for x, y in zip(xs(), heights(k))]))

    @property
    def _curves(self):
        return [curve for holder in self._holders for curve in holder]

    def _create_curve(self, p1, p2):
        curve = Curve(p1, p2)
        for c in self._curves:
            if c == curve:
                return c
        return curve

    def _create_curves(self, points):
        return [self._create_curve(p1, p2) for p1, p2 in zip(points, points[1:])]


def timed(make, call, rounds=5):
    times = []
    for _ in range(rounds):
        m = make()
        line = [(x, 60.0 + (i % 3) * 0.1) for i, x in enumerate(xs())]
        t = time.perf_counter()
        call(m, line)
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    gc.disable()
    print(f"CPython {sys.version.split()[0]}; {len(korvel_model()._curves)} stored curves, lines of {POINTS} points")
    python = timed(PythonModel, lambda m, line: m._create_curves([Point(x, y) for x, y in line]))
    print(f"  Python walk over Python classes: {python * 1e3:.0f} ms")
    calls = {
        "create_pl_line": lambda m, line: m.create_pl_line([m.create_point(x, y) for x, y in line]),
        "create_layer": lambda m, line: m.create_layer([m.create_point(x, y) for x, y in line], "Sand", 0, 0),
        "_create_boundary": lambda m, line: m._create_boundary([m.create_point(x, y) for x, y in line]),
    }
    for name, call in calls.items():
        seconds = timed(korvel_model, call)
        m = korvel_model()
        line = [(x, 70.0) for x in xs()]
        wait = longest_wait(lambda: call(m, line))
        print(f"  korvel {name}: {seconds * 1e3:.0f} ms ({seconds / python:.2f}x), ticker waits {wait * 1e3:.0f} ms")


if __name__ == "__main__":
    main()
