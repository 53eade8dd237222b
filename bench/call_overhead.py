"""Cost of each call shape through the korvel runtime against a pure-Python twin of the same
signature and body (korvel._rt_test declares the korvel side; its source lists the twins), in
one run, best of several repeats. Target: every ratio at most 1.0; a shape above that says why
below and stays at most 1.3, except properties from Python 3.12 on (see PROPERTY below).

    PYTHONPATH=python python3 bench/call_overhead.py
"""

import platform
import sys
import timeit

from korvel import _rt_test

LIMIT = 10


def add(a, b):
    return a + b


class Record:
    def __init__(self, **kwargs):
        self._data = kwargs

    def serialize(self):
        return self._data

    @property
    def data(self):
        return self._data

    @property
    def value(self):
        return self._value

    @value.setter
    def value(self, value):
        self._value = value

    def one(self, x):
        return x

    def keywords(self, a, b):
        return b

    def defaults(self, a, b=2, c=3):
        return c

    def varargs(self, *args, **kwargs):
        return args

    @classmethod
    def make(cls, x):
        return x

    @staticmethod
    def pure(x):
        return x

    def limit(self):
        return LIMIT

    def fail(self):
        raise ValueError("bad record")

    def count(self, n):
        i = 0
        while i < n:
            yield i
            i += 1


def subclass_of(base):
    class Sub(base):
        def __init__(self, **kwargs):
            super().__init__(**kwargs)

    return Sub


RAISES = """
try:
    o.fail()
except ValueError:
    pass
"""

# What the interpreter does that a C body cannot: it specialises attribute access and global
# reads on versions it caches in the bytecode. LOAD_ATTR_INSTANCE_VALUE reads the instance's value
# slot at a cached index, STORE_ATTR_INSTANCE_VALUE writes it, LOAD_GLOBAL_MODULE reads the module
# dict's entry at a cached index. A body's `a.attr("_data"_py)` remembers per type version that the
# type holds no data descriptor of that name and, on 3.11 and 3.12, the name's index among the
# keys the class shares: it reads the same inline value, behind a call of its own and its own
# check of the version, and never asks for the object's dict. Once the dict exists (made by app
# code, and on 3.13 where it shares the inline values) it reads the dict entry at the position the
# name last had (PyDict_Next, then an identity check). `a.global(...)` checks the entry it
# remembered the same way. Stores go through PyObject_SetAttr. The call itself costs what a
# Python call does (see "one positional").
#
# Ratios on the shared development machine (CPython 3.11.7): method reading an attribute
# 0.96-1.01 with the inline read (1.20 once, in a run where both sides took twice their time;
# 1.05-1.28 through the dict before, 1.26-1.39 through PyObject_GetAttr before that); reads a
# module-level name 1.05-1.15, super().__init__ from Python 1.03-1.12, keywords 1.05-1.10,
# __init__ taking **kwargs 0.99-1.00; every other shape at most 1.0 in the median, and any shape
# 0.05-0.1 higher from one run to the next under load.
#
# The same machine, one run each (the figures vary by about 0.1 from run to run):
#   3.11.7  method reading an attribute 1.01, reads a module-level name 1.11, keywords 1.00;
#           every other shape at most 1.05.
#   3.12.1  method reading an attribute 1.09, one positional 0.95, keywords 1.02, module-level
#           name 1.20, properties 1.62-1.66; every other shape at most 1.06.
#   3.13.0  method reading an attribute 1.03, one positional 0.92, keywords 1.17, module-level
#           name 1.16, generator 1.11 (3.13's own generators got faster), properties 1.79-1.82;
#           every other shape at most 1.04.
# Before a call counted its level in the thread's own record, 3.12 and 3.13 were at 1.40 / 1.44
# (method reading an attribute), 1.36 / 1.26 (one positional), 1.26 / 1.42 (keywords), 1.33 / 1.33
# (module-level function), 1.64 / 1.56 (module-level name) and 2.0-2.3 (properties): from 3.12
# the interpreter keeps its thread state in a thread-local variable, which a shared libpython (as
# pyenv builds it) reaches through __tls_get_addr on every C-API call that needs it, and each call
# asked for the recursion limit and entered and left the interpreter's recursion guard, three
# such calls where a def makes none.
#
# What is left are properties (about 1.6-1.8 on 3.12 and 3.13, 0.7 on 3.11): from 3.12 the
# interpreter specialises a read of a property whose getter is a def (LOAD_ATTR_PROPERTY) and runs
# the getter's frame in place, without calling property.__get__ or making a call at all. A
# compiled getter is reached through property.__get__ and a vectorcall, as every property was on
# 3.11, where ours is the faster.
PROPERTY = "from 3.12 the interpreter runs a def getter's frame in place; a compiled one through property.__get__"
ATTRIBUTE = "an indexed read of the inline values in the interpreter; a call and a version check first in a body"
SET_ATTRIBUTE = "specialised attribute store in the interpreter; PyObject_SetAttr in a body"
GLOBAL = "LOAD_GLOBAL reads a cached dict entry; a body checks the entry it remembered"

# name, statement, why the runtime cannot match the interpreter there (None: it should)
SHAPES = [
    ("method reading an attribute", "o.serialize()", ATTRIBUTE),
    ("bound-method lookup alone", "o.serialize", None),
    ("property returning one", "o.data", PROPERTY),
    ("one positional", "o.one(1)", None),
    ("keywords", "o.keywords(a=1, b=2)", None),
    ("defaults filled", "o.defaults(1)", None),
    ("*args/**kwargs", "o.varargs(1, 2, k=3)", None),
    ("__init__ taking **kwargs", "R(a=1, b=2)", SET_ATTRIBUTE),
    ("classmethod", "R.make(1)", None),
    ("staticmethod", "R.pure(1)", None),
    ("property getter", "o.value", PROPERTY),
    ("module-level function", "add(1, 2)", None),
    ("generator: create + next", "next(o.count(3))", None),
    ("super().__init__ from Python", "S(a=1)", SET_ATTRIBUTE),
    ("reads a module-level name", "o.limit()", GLOBAL),
    ("body that raises", RAISES, None),
]


def best_pair(stmt, korvel, python, number, repeat):
    """Best time per call of each side, the two timed in alternation so that both see the same
    machine load."""
    k = p = float("inf")
    kt = timeit.Timer(stmt, globals=korvel)
    pt = timeit.Timer(stmt, globals=python)
    for _ in range(repeat):
        k = min(k, kt.timeit(number))
        p = min(p, pt.timeit(number))
    return k / number * 1e9, p / number * 1e9


def namespace(module, record):
    o = record(x=1)
    o.value = 2
    return {"o": o, "R": record, "S": subclass_of(record), "add": module.add}


def main(number=100_000, repeat=15):
    print(f"CPython {platform.python_version()}: ratios are korvel's time over the def's, per call")
    korvel = namespace(_rt_test, _rt_test.Record)
    python = namespace(sys.modules[__name__], Record)
    worst = 0.0
    for name, stmt, why in SHAPES:
        k, p = best_pair(stmt, korvel, python, number, repeat)
        ratio = k / p
        worst = max(worst, ratio)
        note = f"   ({why})" if why and ratio > 1.0 else ""
        print(f"{name:<30} korvel {k:7.1f} ns   python {p:7.1f} ns   ratio {ratio:4.2f}{note}")
    print(f"worst ratio {worst:.2f} (target <= 1.0; <= 1.3 where explained)")
    print("a body raises with `return rt::raised(...)`; a thrown C++ exception costs about 1 us more")


if __name__ == "__main__":
    main()
