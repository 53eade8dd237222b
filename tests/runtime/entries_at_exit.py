"""The child of the exit test of korvel's entries (fresh.ENTRIES_AT_EXIT, run with `python -c`):

    python -c <this file's text> <how the main thread ends: end, exit or raise> <module> ...

Walks the given modules (their namespaces, their classes, the objects the test module makes) for
every type whose C functions lie in a korvel module, reads each function the interpreter may call
from the type's slots, tables and objects, and gives each one a daemon thread of its own whose first
korvel contact it is. The thread then calls it again and again, with a collection primed to run at
the first tracked allocation (the one the function makes, where it makes one) and a finaliser that
sleeps, and a value whose finaliser sleeps wherever the function drops one. Once every thread has
made its first call, the main thread ends as told, while a slow flush of sys.stdout lets every
thread ask for the GIL and be ended: each parks and says so ("korvel: parked <native id>").

fresh.ENTRIES_AT_EXIT puts fresh.SLOW_EXIT before it. Prints one JSON line first: {"threads":
{native id: entry}, "found": [entry, ...], "reached": [entry, ...]}, the entries found and those a
thread calls, each as "<module of its copy>: <type>: <slot>". Only the test module makes fresh
objects: another module's copy walked here has its deallocation, clear and generator step found but
not reached (tests/runtime/test_entries.py checks every copy's functions are entries)."""

import gc
import importlib
import itertools
import json
import sys
import threading
import time

from korvel import _rt_test

from tests.runtime.entries import c_functions, file_of, korvels, objects_of, vectorcall_of

_rt_test.say_when_parking()
END, MODULES = sys.argv[1], sys.argv[2:]

# ---- What the threads do -------------------------------------------------------------------------


class Garbage:
    """A cycle whose finaliser lets go of the GIL."""

    def __init__(self):
        self.me = self

    def __del__(self):
        time.sleep(0.0005)


class Sleeper:
    """A value whose finaliser lets go of the GIL when a korvel function drops it."""

    def __del__(self):
        time.sleep(0.0005)


class SleepyStr(str):
    def __del__(self):
        time.sleep(0.0005)


def made_by_test_module(kind, cycle=True):
    """A new object of the test module's copy of the runtime type named `kind`, holding a value
    whose finaliser sleeps, and held by it with `cycle`; None for a type it makes none of."""
    items = [Sleeper()]
    if kind == "korvel_function":
        obj = _rt_test.make_counter()
        obj.kept = items
    elif kind == "korvel_generator":
        obj = _rt_test.walk(items)
    elif kind == "korvel_holder":
        obj = _rt_test.keep(items)
    elif kind == "korvel_class_body_locals":
        obj = _rt_test.class_body_value("[__import__('sys')._getframe().f_locals]").pop()
        obj["kept"] = items
    else:
        return None
    if cycle:
        items.append(obj)
    return obj


def fresh(cls, cycle=True):
    """A new object of `cls`, as made_by_test_module(); None unless `cls` is of the test module's
    copy of the runtime: another module's copy makes none here, and its entries that need a fresh
    object (a deallocation, a clear, a generator's step) are found but not reached."""
    obj = made_by_test_module(cls.__name__, cycle)
    return obj if type(obj) is cls else None


def made():
    """[object] of each runtime type, of the test module's copy: one of each kind that the
    interpreter calls in its own way (a cleared function's call is another)."""
    cleared = _rt_test.make_counter()
    _rt_test.clear_now(cleared)
    return [made_by_test_module(kind) for kind in ("korvel_function", "korvel_generator", "korvel_holder",
                                      "korvel_class_body_locals")] + [cleared]


def setter_value(obj, attribute):
    """A function that makes a value `obj.attribute` takes, whose finaliser sleeps."""
    current = getattr(obj, attribute)
    kinds = [lambda: SleepyStr(current)] if isinstance(current, str) else []
    kinds += [lambda: (Sleeper(),), lambda: {"kept": Sleeper()}, Sleeper]
    for kind in kinds:
        try:
            setattr(obj, attribute, kind())
            return kind
        except (TypeError, ValueError):
            pass
    return Sleeper


# The arguments a method of the runtime's types takes, by its name.
METHOD_ARGUMENTS = {"__reduce__": (), "send": (None,), "throw": (ValueError,), "close": ()}


def recipe(name, obj):
    """(prepare, act) that reaches the entry `name` of `obj`, None where no way is known. prepare,
    when given, runs before the collection is primed and returns what act takes; act reaches the
    entry with no tracked allocation of its own first."""
    cls = type(obj)
    if name == "tp_repr":
        return None, lambda _: repr(obj)
    if name == "tp_descr_get":
        host = type("Host", (), {"it": obj})()
        return None, lambda _: host.it
    if name == "tp_iternext":
        if cls.__name__ == "korvel_generator":  # a step that makes a value, again and again
            obj = _rt_test.walk(Sleeper() for _ in itertools.count())
            if type(obj) is not cls:
                return None
        return None, lambda _: next(obj, None)
    if name == "tp_finalize":
        return None, lambda _: obj.__del__()
    if name == "tp_traverse":
        return None, lambda _: gc.get_referents(obj)
    if name == "vectorcall":
        return None, lambda _: obj(no_such_parameter=None)
    if name == "mp_subscript":
        return None, lambda _: obj["kept"]
    if name == "mp_ass_subscript":
        def store(value):
            obj["kept"] = value
        return Sleeper, store
    if name.startswith("get "):
        attribute = name[4:]
        return None, lambda _: getattr(obj, attribute)
    if name.startswith("set "):
        attribute = name[4:]
        return setter_value(obj, attribute), lambda value: setattr(obj, attribute, value)
    if name.startswith("method ") and name[7:] in METHOD_ARGUMENTS:
        method, arguments = type(obj).__dict__[name[7:]], METHOD_ARGUMENTS[name[7:]]
        return None, lambda _: method(obj, *arguments)
    if name == "tp_dealloc" and fresh(cls) is not None:
        supply = [fresh(cls, cycle=False) for _ in range(100)]
        return None, lambda _: supply.pop() if supply else None
    if name == "tp_clear" and fresh(cls) is not None:
        return None, collector_clears(cls)
    return None


def collector_clears(cls):
    """An act that has the thread's own collection clear a cycle through a new object of `cls`,
    dropped as that collection starts, so that no other thread's collection finds it. gc.collect()
    does nothing while another thread's collection runs, and with the others under way one mostly
    does: whether the thread's own first call clears one is left to chance here (the test of the
    ways korvel meets a thread has the collector clear each type)."""
    supply = [fresh(cls) for _ in range(50)]
    mine = []

    def on_collection(phase, info):
        if phase == "start" and mine and mine[0] == threading.get_ident() and supply:
            supply.pop()

    def collect(_):
        mine[:] = [threading.get_ident()]
        gc.collect()
        mine[:] = [None]

    gc.callbacks.append(on_collection)
    return collect


def work(prepare, act, ready):
    go.acquire()  # once every thread has started: the collections begin
    go.release()
    first = True
    while True:
        value = prepare() if prepare else None
        gc.set_threshold(100000)
        for _ in range(GARBAGE):
            Garbage()
        gc.set_threshold(1)  # the next tracked allocation collects
        try:
            act(value)
        except Exception:
            pass
        if gc.get_count()[0] >= GARBAGE:  # the entry made no tracked allocation: collected here
            gc.collect(0)
        value = None
        if first:
            first = False
            ready.release()  # a lock: the main thread waits for it in C, allocating nothing
            # Idle until every thread has made its first call: with all of them collecting at
            # every allocation, the last ones could otherwise wait for minutes (3.13). A thread
            # still asleep here at exit is ended as it wakes, and parks all the same.
            while not resumed:
                time.sleep(0.001)


# ---- The walk ------------------------------------------------------------------------------------


def takes_any_keyword(obj):
    return bool(getattr(getattr(obj, "__code__", None), "co_flags", 0) & 0x08)


def entries():
    """[(label, prepare, act)] for every korvel function that the interpreter may call on the types
    and objects found, the labels of those found and of those reached. Fresh objects, which a
    deallocation or a clear takes, come from the test module's copy of the runtime alone (fresh)."""
    found = {}  # type: [objects of it]
    for name in MODULES:
        for o in objects_of(importlib.import_module(name)):
            if isinstance(o, type):
                found.setdefault(o, [])
            found.setdefault(type(o), []).append(o)
    if "korvel._rt_test" in MODULES:
        for o in made():
            found.setdefault(type(o), []).insert(0, o)
    table, names, reached = [], set(), set()
    for cls, objs in found.items():
        # A function called with a keyword it lacks stops at the binding's error, unless it takes
        # any keyword: its body would run.
        objs = [o for o in objs if not takes_any_keyword(o)]
        functions = c_functions(cls)
        for o in objs:
            if korvels(vectorcall_of(o)):
                functions.setdefault(f"vectorcall {vectorcall_of(o):x}", vectorcall_of(o))
        for name, address in functions.items():
            entry = name.split()[0] if name.startswith("vectorcall") else name
            label = f"{file_of(address)}: {cls.__name__}: {name}"  # the copy's entry, not its name
            names.add(label)
            holders = [o for o in objs if vectorcall_of(o) == address] if entry == "vectorcall" else objs
            r = recipe(entry, holders[0]) if holders else None
            if r:
                table.append((label,) + r)
                reached.add(label)
    return table, sorted(names), sorted(reached)


table, found, reached = entries()
gc.collect()
# Each thread's collection runs this many finalisers, wherever it runs: the main thread's own
# allocations collect too, so it makes none while the threads work but the interpreter's exit.
GARBAGE = 10
go = threading.Lock()
resumed = []
go.acquire()
threads, started = {}, []
for label, prepare, act in table:
    ready = threading.Lock()
    ready.acquire()
    t = threading.Thread(target=work, args=(prepare, act, ready), daemon=True)
    t.start()
    threads[t.native_id] = label
    started.append(ready)
print(json.dumps({"threads": threads, "found": found, "reached": reached}), flush=True)
sys.stdout = SlowExit(1.0)
error = SystemError("the main thread ends with an exception")
go.release()
for ready in started:
    ready.acquire()
resumed.append(True)  # every thread at its entry again while the interpreter exits
time.sleep(0.05)
if END == "exit":
    sys.exit(3)
if END == "raise":
    raise error
