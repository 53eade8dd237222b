"""Keys of a str subclass in the dicts that the layer merge and filter look names up in: a layer's,
a soil's or the layout's own dict, a layer's property Munch, the layout's class and munch's globals.
A lookup in such a dict runs the key's __eq__ when its hash collides with the name looked up (and
munch runs a property key's __hash__): caller code in the middle of what korvel may take for a step
that runs none. Whatever that code does, the result is the loop's."""

import ast
import inspect
import sys
import weakref
from pathlib import Path

import munch
import pytest
from munch import Munch

from korvel.core import Color
from korvel.geo import Soil, SoilLayer, SoilLayout

from ..runtime import fresh

sys.path.insert(0, str(Path(__file__).parents[2] / "bench"))
import geo_layers  # noqa: E402 - the rules written in Python, each reading self.layers at every use


# Classes whose names the twins look up in the class's dict every time. The interpreter's method
# cache answers most lookups of a name on a class without searching its dict, but which ones
# depends on what else came to share the cache's entries: a key planted there runs at places that
# change from one run to the next, unless every lookup searches.
UNCACHED = weakref.WeakSet()


def looking_up_every_time(module, names):
    """The functions `names` of `module` with each attribute read and write made by getattr and
    setattr, in the same order: a lookup in the object's dicts every time, where the interpreter
    skips some of an attribute access it specialised (it finds the entry by its place), and in the
    class's own dict too for a class of UNCACHED."""

    class Generic(ast.NodeTransformer):
        def visit_Attribute(self, node):
            self.generic_visit(node)
            if not isinstance(node.ctx, ast.Load):
                return node
            return ast.copy_location(ast.Call(ast.Name("_load", ast.Load()), [node.value, ast.Constant(node.attr)],
                                              []), node)

        def visit_Assign(self, node):
            self.generic_visit(node)
            target = node.targets[0]
            if len(node.targets) != 1 or not isinstance(target, ast.Attribute):
                return node
            # `a.b = c` evaluates c first, then a.
            owner = ast.Lambda(ast.arguments([], [], None, [], [], None, []), target.value)
            call = ast.Call(ast.Name("_store", ast.Load()), [node.value, owner, ast.Constant(target.attr)], [])
            return ast.copy_location(ast.Expr(call), node)

    tree = ast.fix_missing_locations(Generic().visit(ast.parse(inspect.getsource(module))))
    def uncached(obj):
        if type(obj) in UNCACHED:
            type(obj).changed = True
        return obj

    namespace = {"__name__": module.__name__, "_load": lambda obj, name: getattr(uncached(obj), name),
                 "_store": lambda value, owner, name: setattr(uncached(owner()), name, value)}
    exec(compile(tree, module.__file__, "exec"), namespace)
    return [namespace[name] for name in names]


twin_filter, twin_update_layers = looking_up_every_time(geo_layers, ["twin_filter", "twin_update_layers"])

# Thick and thin layers, runs of one soil: the filter at 0.35 makes blocks of every kind (at the
# top, reaching the minimum, under its previous replacement, absorbed by the layer above), and the
# merge joins runs with numeric and text properties.
ROWS = [("C", 0.0, -0.1), ("A", -0.1, -2.0), ("B", -2.0, -2.1), ("B", -2.1, -2.2), ("C", -2.2, -2.6),
        ("C", -2.6, -2.7), ("A", -2.7, -3.0), ("A", -3.0, -5.0), ("B", -5.0, -5.1), ("D", -5.1, -5.2),
        ("D", -5.2, -5.3), ("D", -5.3, -5.4), ("A", -5.4, -9.0)]
KEYED = (1, 3, 5, 9)  # the layers (and their soils) that get a key

METHODS = {"filter": (lambda layout: layout.filter_layers_on_thickness(0.35), lambda layout: twin_filter(layout, 0.35)),
           "update_layers": (SoilLayout.update_layers, twin_update_layers)}


class Scene:
    """One run: a layout of ROWS, keys planted where the case says, and what a key does on the
    `when`-th time its code runs."""

    def __init__(self, plant, action, when):
        self.action, self.when, self.done, self.armed = action, when, False, False
        self.calls = []  # what each run of a key's code was: the key, and the name compared or "hash"
        soils = {name: Soil(name, Color(1, 2, 3)) for name in "ABCD"}
        self.layers = [SoilLayer(soils[name], top, bottom, {"q": float(i), "s": "x"})
                       for i, (name, top, bottom) in enumerate(ROWS)]
        self.layout = SoilLayout(self.layers)
        self.undo = plant(self) or (lambda: None)
        self.armed = True

    def key(self, text, collides=None):
        """A key equal to `text` whose hash is that of `collides` (default: `text`), which runs the
        scene's action through its __hash__ and __eq__."""
        return Key(text, self, collides or text)

    def ran(self, key, compared="hash"):
        if not self.armed:
            return
        self.calls.append((str(key), compared if isinstance(compared, str) else type(compared).__name__))
        if len(self.calls) == self.when and not self.done:
            self.done = True
            ACTIONS[self.action](self, key)

    def outcome(self, method):
        """What `method` raised, left in the layout and in the list it was given; and the runs of
        a key's code."""
        try:
            method(self.layout)
            error = None
        except Exception as e:  # noqa: BLE001 - the error is part of the outcome
            error = type(e)
        finally:
            self.armed = False
            self.undo()
        return (error, state(self.layout), state_of(self.layers)), self.calls


class Key(str):
    def __new__(cls, text, scene, collides):
        key = super().__new__(cls, text)
        key.scene, key.collides, key.owner = scene, collides, None
        return key

    def __hash__(self):
        self.scene.ran(self)
        return hash(str(self.collides))

    def __eq__(self, other):
        self.scene.ran(self, str(other) if isinstance(other, str) else other)
        return str.__eq__(self, other)


def state_of(layers):
    return tuple((layer.soil.name, layer.top_of_layer, layer.bottom_of_layer, tuple(layer.properties.items()))
                 for layer in layers)


def state(layout):
    return state_of(layout.layers)


def keyed(d, key):
    """Puts `key` into `d` ahead of the entries already there: a lookup of the name its hash
    collides with meets it first."""
    items = list(d.items())
    d.clear()
    key.owner = d
    d[key] = 0
    d.update(items)


def in_layers(name):
    def plant(scene):
        for k in KEYED:
            keyed(vars(scene.layers[k]), scene.key(f"odd {k}", name))
    return plant


def in_soils(scene):
    for k in KEYED:
        keyed(vars(scene.layers[k].soil), scene.key(f"odd {k}", "name"))


def in_layout(scene):
    keyed(vars(scene.layout), scene.key("odd", "layers"))


def in_properties(scene):
    # The name "q" itself: munch hashes it for each layer made from these, and a lookup of "q"
    # compares with it.
    for k in KEYED:
        scene.layers[k].properties = Munch({scene.key("q"): float(k), "s": "x"})


def in_layout_class(scene):
    keyed_class = type("KeyedLayout", (SoilLayout,), {scene.key("odd", "layers"): 0})
    scene.layout = keyed_class(scene.layers)
    keyed_class.changed = True  # the interpreter's next lookup of self.layers searches the class again
    UNCACHED.add(keyed_class)


def in_munch_globals(scene):
    # Where munch's code looks up the names it calls (dict, isinstance).
    key = scene.key("odd", "dict")
    munch.__dict__[key] = 0
    key.owner = munch.__dict__

    def undo():
        munch.__dict__.pop(key, None)
    return undo


PLANTS = {"layers' soil": in_layers("soil"), "layers' top": in_layers("top_of_layer"),
          "layers' bottom": in_layers("bottom_of_layer"), "layers' properties": in_layers("properties"),
          "soils' name": in_soils, "layout's layers": in_layout, "property names": in_properties,
          "layout class": in_layout_class, "munch's globals": in_munch_globals}


def fresh_layers():
    return [SoilLayer(Soil(name, Color(1, 2, 3)), top - 20, bottom - 20) for name, top, bottom in ROWS[:6]]


def switch(scene, key):
    """Lets other work run on the thread meanwhile, as under gevent: the scene's runner filters
    another layout and takes the walked list's last layer, then comes back."""
    if scene.greenlet.parent is not None:
        scene.greenlet.parent.switch("paused")


def run_in_greenlet(scene, method):
    """The outcome of `method` run in a greenlet of its own, with another layout filtered and the
    walked list shortened whenever a key switches out of it."""
    greenlet = pytest.importorskip("greenlet")
    scene.greenlet = greenlet.greenlet(lambda: scene.outcome(method))
    result = scene.greenlet.switch()
    while result == "paused":
        other = SoilLayout(fresh_layers())
        other.filter_layers_on_thickness(0.35)
        if scene.layers:
            scene.layers.pop()
        result = scene.greenlet.switch()
    return result


ACTIONS = {
    "delete itself": lambda scene, key: key.owner.pop(key, None) if key.owner is not None else None,
    "clear the list": lambda scene, key: scene.layers.clear(),
    "rebind the list": lambda scene, key: setattr(scene.layout, "layers", fresh_layers()),
    "replace a layer": lambda scene, key: scene.layers.__setitem__(0, scene.layers[5]) if len(scene.layers) > 5
    else None,
    "raise": lambda scene, key: (_ for _ in ()).throw(LookupError("odd key")),
    "switch greenlets": switch,
}


def outcome(plant, action, when, method):
    # After a call left alone: korvel's reads of self keep a hint of where they found a name, which
    # the last call before leaves as it found it.
    Scene(plant, action, 0).outcome(method)
    scene = Scene(plant, action, when)
    if action == "switch greenlets":
        return run_in_greenlet(scene, method)
    return scene.outcome(method)


CASES = [(where, method) for where in PLANTS for method in METHODS
         if (where, method) != ("munch's globals", "update_layers")]  # the merge makes no layer


@pytest.mark.parametrize("action", ACTIONS, ids=ACTIONS)
@pytest.mark.parametrize("where, method", CASES, ids=[f"{where}-{method}" for where, method in CASES])
def test_code_of_a_key_gives_the_loops_result(where, action, method):
    # korvel's attribute reads of self keep a hint of where the entry was, as the interpreter's
    # specialised reads do, and skip the lookup (and the key's code) where it still holds: each run
    # of the key's code in korvel is one of the loop's runs at a lookup of the same name on the
    # same object, and the action there gives what it gives in the loop.
    if action == "switch greenlets" and fresh.SANITIZED:
        pytest.skip("greenlet's stack copies read AddressSanitizer's guard zones")
    ours, theirs = METHODS[method]
    plant = PLANTS[where]
    left_alone, loop_calls = outcome(plant, action, 0, theirs)
    alone, our_calls = outcome(plant, action, 0, ours)
    assert loop_calls and alone == left_alone
    loop = {}
    differ = []
    for when, call in enumerate(our_calls, 1):
        got, calls = outcome(plant, action, when, ours)
        if len(calls) < when:
            # korvel's own lookups in a class's dict may find the method cache filled this time.
            assert got == alone
            continue
        same_lookup = [k for k, loop_call in enumerate(loop_calls, 1) if loop_call == call]
        for k in same_lookup:
            if k not in loop:
                loop[k] = outcome(plant, action, k, theirs)[0]
        if got not in [loop[k] for k in same_lookup]:
            differ.append((when, call, got))
    assert differ == []
