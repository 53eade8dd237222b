"""Cost of the job base's hot methods against their Python twins, in one run, best of several
repeats: `_JobContent._serialize` (returns `self._data`) and `_StreamedDict.__contains__`.
Target: at most 1.15 each.

    PYTHONPATH=python python3 bench/job_content.py
"""

import timeit

from korvel.core import File, _SerializableObject
from korvel.external.brevan import _JobContent, _StreamedDict


class JobContent(_SerializableObject):
    def __init__(self, _dict=None, **kwargs):
        self._data = kwargs if _dict is None else _dict

    def _serialize(self):
        return self._data


class StreamedDict(_StreamedDict):
    """__contains__ as a def, on the same view."""

    def __contains__(self, item):
        return item in self.keys()


# What a body still cannot do as the interpreter does: LOAD_ATTR_INSTANCE_VALUE reads the inline
# value slot at an index cached in the bytecode; a body's `a.attr("_data"_py)` finds the value
# through the instance dict at the position it last had (see bench/call_overhead.py).
#
# On the shared development machine (CPython 3.11.7, load about 8): _serialize 1.12-1.15 (1.31-1.37
# through the generic self.attr before), __contains__ 0.76 (its `self.keys()` a method call without
# a bound method; 1.17-1.19 before).
SHAPES = [
    ("_JobContent._serialize", "o._serialize()", lambda m: m(a=1, b=2)),
    ("_StreamedDict.__contains__", "'k' in o", lambda m: m(File.from_data(b'{"k": 1}'))),
]


def best_pair(stmt, korvel, python, number, repeat):
    k = p = float("inf")
    kt = timeit.Timer(stmt, globals={"o": korvel})
    pt = timeit.Timer(stmt, globals={"o": python})
    for _ in range(repeat):
        k = min(k, kt.timeit(number))
        p = min(p, pt.timeit(number))
    return k / number * 1e9, p / number * 1e9


def main(number=200_000, repeat=15):
    worst = 0.0
    for (name, stmt, make), (korvel_cls, python_cls) in zip(SHAPES, [(_JobContent, JobContent),
                                                                        (_StreamedDict, StreamedDict)]):
        k, p = best_pair(stmt, make(korvel_cls), make(python_cls), number, repeat)
        worst = max(worst, k / p)
        print(f"{name:<30} korvel {k:7.1f} ns   python {p:7.1f} ns   ratio {k / p:4.2f}")
    print(f"worst ratio {worst:.2f} (target <= 1.15)")


if __name__ == "__main__":
    main()
