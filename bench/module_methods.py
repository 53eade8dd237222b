"""Cost of real module methods against the same methods written in Python: light methods of
korvel.geo, korvel.external.trevia.object and korvel.external.spreadsheet whose cost is the call,
the reads of `self` and the result, not a library they call. Each pair is timed in alternation in
one run, best of several repeats. Target: every ratio at most 1.15; a shape above 1.0 says why.

    PYTHONPATH=python python3 bench/module_methods.py

On the shared development machine (CPython 3.11.7, best of 15 runs of 200,000 calls), every
property and getter of one attribute is at 0.60-0.75, Soil.__eq__ and SoilLayout.top and bottom
below 1.0, and the rest at 0.98-1.08: SoilLayout.append(layer=) 1.08, Node._serialize_properties
1.06 (three reads of self into a new dict, where the interpreter's three inline-value reads and
one BUILD_MAP leave the body's three calls of a.attr and its item-by-item inserts a few ns
behind), Node._serialize and the spreadsheet serialisers 0.98-1.01. Before the body read the
inline values in place (through a dict made from them), a run just before gave 0.79-0.87 for the
getters and up to 1.20. Under load from other processes every ratio drifts up by 0.1-0.2 from one
run to the next.

On CPython 3.12.1 the getters are at 1.2-2.1, the methods reading other objects' attributes
(Soil.__eq__, SoilLayout.top and bottom, Beam._serialize_properties) at 1.2-2.4, those building a
dict at 1.03-1.14, and bench/call_overhead.py shows the same (one positional 32 ns against 22 ns):
there the cost is the call of a korvel function itself, which takes about 1.4 times its 3.11
time while the interpreter's own property and method calls got faster (a property getter in
Python 20 ns against 40 ns on 3.11), not the body.

After a body has read a korvel object, app code reads that object's attributes as fast as those
of the Python twin (APP_READS: 1.0 on 3.11 and 3.12; 7.7 ns against 28.5 ns when the body made
the object's dict).
"""

import sys
import timeit

from korvel.core import Color
from korvel.external.spreadsheet import NamedInputCell
from korvel.external.trevia.object import Beam, Node
from korvel.geo import Soil, SoilLayer, SoilLayout

LIMIT = 1.15


# ---- The Python twins: the same methods, written as a plain class would -----------------------


class PySoil:
    def __init__(self, name, color, properties=None):
        self.name = name
        self._color = color
        self.properties = properties

    def __eq__(self, other):
        return self.name == other.name

    @property
    def color(self):
        return self._color


class PySoilLayer:
    def __init__(self, soil, top_of_layer, bottom_of_layer, properties=None):
        self.soil = soil
        self.top_of_layer = top_of_layer
        self.bottom_of_layer = bottom_of_layer
        self.properties = properties

    @property
    def thickness(self):
        return abs(self.top_of_layer - self.bottom_of_layer)


class PySoilLayout:
    def __init__(self, soil_layers):
        self.layers = soil_layers

    def append(self, layer):
        if not isinstance(layer, PySoilLayer):
            raise TypeError(f"Appended object should be an instance of SoilLayer but is {type(layer).__name__}")
        self.layers.append(layer)

    @property
    def top(self):
        return self.layers[0].top_of_layer

    @property
    def bottom(self):
        return self.layers[-1].bottom_of_layer

    @property
    def number_of_layers(self):
        return len(self.layers)


class PyTreviaObject:
    def __init__(self, object_id, name):
        self._object_id = object_id
        self._name = name

    @property
    def object_id(self):
        return self._object_id

    @property
    def name(self):
        return self._name

    def _serialize(self):
        return {type(self).__name__: {"object_id": self._object_id, "name": self._name,
                                      **self._serialize_properties()}}


class PyNode(PyTreviaObject):
    def __init__(self, object_id, name, x, y, z):
        super().__init__(object_id, name)
        self.x = x
        self.y = y
        self.z = z

    def _serialize_properties(self):
        return {"x": self.x, "y": self.y, "z": self.z}


class PyBeam(PyTreviaObject):
    def __init__(self, object_id, name, begin_node, end_node, cross_section, ez=None, lcs_rotation=None, layer=None):
        super().__init__(object_id, name)
        self._begin_node = begin_node
        self._end_node = end_node
        self._cross_section = cross_section
        self._ez = ez
        self.lcs_rotation = lcs_rotation
        self._layer = layer

    @property
    def begin_node(self):
        return self._begin_node

    @property
    def ez(self):
        return self._ez or 0.0

    def _serialize_properties(self):
        out = {"begin_node": self._begin_node.object_id, "end_node": self._end_node.object_id,
               "cross_section": self._cross_section.object_id}
        if self._ez is not None:
            out["ez"] = self._ez
        if self.lcs_rotation is not None:
            out["lcs_rotation"] = self.lcs_rotation
        if self._layer is not None:
            out["layer"] = self._layer.object_id
        return out


class PyNamedInputCell:
    def __init__(self, name, value):
        self.name = name
        self.value = value

    def serialize(self, convert_value_to_str=False):
        value = self.value
        if convert_value_to_str:
            value = str(value)
            self._stringified_value = value
        return {"name": self.name, "value": value}

    def serialize_for_fill_spreadsheet(self):
        return {self.name: {"value": self.value}}


# ---- The shapes -------------------------------------------------------------------------------

# What the interpreter does that a body still cannot, for the shapes that may come out above 1.0.
# A def reads `self.x` with LOAD_ATTR_INSTANCE_VALUE: the object's inline value at an index the
# bytecode cached for the type's version. A body's `a.attr("x"_py)` knows per type version that no
# data descriptor stands in the way and where the name is among the class's shared keys, then
# reads the same inline value (on 3.13 the dict entry at the position the name had last time):
# a call of its own and its own version check, a few ns more per read. Objects
# other than self (`self.layers[0].top_of_layer`, a member's `object_id`) are read by the body
# through PyObject_GetAttr, a type lookup and a dict lookup; the interpreter specialises those reads
# as well. A global takes LOAD_GLOBAL_MODULE (a cached entry index) against a.global's check of the
# entry it remembered. A dict display is one BUILD_MAP of all pairs; a body inserts item by item.
# Each call of a korvel function enters the interpreter's recursion guard, as built-in functions do.
SELF_READS = "LOAD_ATTR_INSTANCE_VALUE inline in the bytecode; a.attr is a call, then a version check and the read"
OTHER_READS = "specialised reads of other objects' attributes; PyObject_GetAttr in a body"
KEYWORD = "keyword binding, global and self reads each a few ns slower than the specialised bytecode"

# name, statement, setup (run before each timed batch), why a ratio above 1.0 is possible
SHAPES = [
    ("geo.SoilLayer.thickness", "layer.thickness", "", SELF_READS),
    ("geo.Soil.color", "soil.color", "", SELF_READS),
    ("geo.Soil.__eq__", "soil == other_soil", "", OTHER_READS),
    ("geo.SoilLayout.append(layer=)", "layout.append(layer=layer)", "layout.layers = []", KEYWORD),
    ("geo.SoilLayout.top", "layout_full.top", "", OTHER_READS),
    ("geo.SoilLayout.bottom", "layout_full.bottom", "", OTHER_READS),
    ("geo.SoilLayout.number_of_layers", "layout_full.number_of_layers", "", SELF_READS),
    ("trevia.TreviaObject.name", "node.name", "", SELF_READS),
    ("trevia.Beam.begin_node", "beam.begin_node", "", SELF_READS),
    ("trevia.Beam.ez", "beam.ez", "", SELF_READS),
    ("trevia.Node._serialize_properties", "node._serialize_properties()", "", SELF_READS + "; BUILD_MAP"),
    ("trevia.Node._serialize", "node._serialize()", "", SELF_READS + "; specialised method call"),
    ("trevia.Beam._serialize_properties", "beam._serialize_properties()", "", OTHER_READS),
    ("spreadsheet.NamedInputCell.serialize", "cell.serialize()", "", SELF_READS + "; BUILD_MAP"),
    ("spreadsheet...serialize_for_fill", "cell.serialize_for_fill_spreadsheet()", "", SELF_READS + "; BUILD_MAP"),
]

# Not methods: what app code pays to read an attribute of a korvel object after a body has read
# that object with a.attr. Before Python 3.13, asking for an object's instance dict makes one that
# takes over its inline values, and the interpreter's reads of that object then take the dict
# path, three times slower: a.attr reads the inline values without asking for the dict.
APP_READS = [
    ("app reads layer.top_of_layer", "layer.top_of_layer", ""),
    ("app reads node.x", "node.x", ""),
]


def namespace(soil, soil_layer, soil_layout, node, beam, cell):
    colour = Color(255, 200, 0)
    s = soil("Sand", colour)
    layer = soil_layer(s, 0.0, -1.5)
    n = node(1, "N1", 0.0, 1.0, 2.0)
    return {
        "soil": s,
        "other_soil": soil("Clay", colour),
        "layer": layer,
        "layout": soil_layout([]),
        "layout_full": soil_layout([layer, soil_layer(s, -1.5, -3.0)]),
        "node": n,
        "beam": beam(2, "B1", n, node(3, "N2", 1.0, 1.0, 2.0), node(4, "C1", 0.0, 0.0, 0.0), ez=0.25),
        "cell": cell("length", 12.5),
    }


def best_pair(stmt, setup, korvel, python, number, repeat):
    """Best time per call of each side, the two timed in alternation so that both see the same
    machine load."""
    k = p = float("inf")
    kt = timeit.Timer(stmt, setup, globals=korvel)
    pt = timeit.Timer(stmt, setup, globals=python)
    for _ in range(repeat):
        k = min(k, kt.timeit(number))
        p = min(p, pt.timeit(number))
    return k / number * 1e9, p / number * 1e9


def main(number=200_000, repeat=15):
    korvel = namespace(Soil, SoilLayer, SoilLayout, Node, Beam, NamedInputCell)
    python = namespace(PySoil, PySoilLayer, PySoilLayout, PyNode, PyBeam, PyNamedInputCell)
    # The twins give the same results.
    assert korvel["layer"].thickness == python["layer"].thickness
    assert korvel["node"]._serialize() == {"Node": python["node"]._serialize()["PyNode"]}
    assert korvel["beam"]._serialize_properties() == python["beam"]._serialize_properties()
    assert korvel["cell"].serialize() == python["cell"].serialize()
    worst = 0.0
    for name, stmt, setup, why in SHAPES:
        k, p = best_pair(stmt, setup, korvel, python, number, repeat)
        ratio = k / p
        worst = max(worst, ratio)
        note = f"   ({why})" if ratio > 1.0 else ""
        print(f"{name:<38} korvel {k:7.1f} ns   python {p:7.1f} ns   ratio {ratio:4.2f}{note}")
    print(f"worst ratio {worst:.2f} (target <= {LIMIT})")
    print(f"after a body's read, on Python {sys.version_info.major}.{sys.version_info.minor}:")
    for name, stmt, setup in APP_READS:
        k, p = best_pair(stmt, setup, korvel, python, number, repeat)
        print(f"{name:<38} korvel {k:7.1f} ns   python {p:7.1f} ns   ratio {k / p:4.2f}")
    return worst


if __name__ == "__main__":
    main()
