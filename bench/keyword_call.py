"""Cost of a call with keyword arguments made from a body: rt::call / rt::call_method (names made
once, vectorcall) against pybind11's `"x"_a = value` (a new str per keyword per call, a kwargs
dict) and the same call in a pure-Python function, in one run, best of several repeats.

    PYTHONPATH=python python3 bench/keyword_call.py
"""

import timeit

from korvel import _rt_test


def target(x, y):
    return y


class Target:
    def method(self, p, x):
        return x


def call_keywords(f, a, b):
    return f(x=a, y=b)


def call_method_mixed(obj, p, a):
    return obj.method(p, x=a)


def call_mapping(f, p, a, m):
    return f(p, x=a, **m)


def mapping_target(p, x, y, z):
    return z


# A method call in Python finds the method through a lookup the interpreter specialises and caches
# in the bytecode (LOAD_ATTR_METHOD_*); a body looks it up in the type on each call.
METHOD = "specialised method lookup in the interpreter; a type lookup per call in a body"

# name, (interned-name call, pybind11 call, Python twin) as statements, why the runtime cannot
# match the interpreter there (None: it should)
SHAPES = [
    ("function, two keywords", ("k.call_keywords(target, 1, 2)", "k.call_keywords_dict(target, 1, 2)",
                                "call_keywords(target, 1, 2)"), None),
    ("class, two keywords", ("k.call_keywords(dict, 1, 2)", "k.call_keywords_dict(dict, 1, 2)",
                             "call_keywords(dict, 1, 2)"), None),
    ("function, keyword + **mapping", ("k.call_mapping(mapping_target, 1, 2, m)",
                                       "k.call_mapping_dict(mapping_target, 1, 2, m)",
                                       "call_mapping(mapping_target, 1, 2, m)"), None),
    ("method, positional + keyword", ("k.call_method_mixed(o, 1, 2)", "k.call_method_dict(o, 1, 2)",
                                      "call_method_mixed(o, 1, 2)"), METHOD),
]


def main(number=200_000, repeat=9):
    names = {"k": _rt_test, "target": target, "o": Target(), "call_keywords": call_keywords,
             "call_method_mixed": call_method_mixed, "call_mapping": call_mapping, "mapping_target": mapping_target,
             "m": {"y": 3, "z": 4}}
    for name, statements, why in SHAPES:
        timers = [timeit.Timer(s, globals=names) for s in statements]
        best = [float("inf")] * len(timers)
        for _ in range(repeat):  # in alternation, so that all see the same machine load
            best = [min(b, t.timeit(number)) for b, t in zip(best, timers)]
        ours, dict_call, python = (b / number * 1e9 for b in best)
        ratio = ours / python
        note = f"   ({why})" if why and ratio > 1.0 else ""
        print(f"{name:<30} rt::call {ours:6.1f} ns   pybind11 kwargs {dict_call:6.1f} ns   "
              f"python {python:6.1f} ns   ratio to python {ratio:4.2f}{note}")


if __name__ == "__main__":
    main()
