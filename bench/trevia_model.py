"""The structural model builder on a model of about 100,000 objects.

Measures:

- building it through the factories at two sizes: the time per object stays flat when the
  reference checks take constant time (a linear build);
- `Model._serialize()` against `json.dumps` of its result (target: at most 2x);
- `Model._serialize()` of 10,000 and 100,000 objects with the cycle collector on (as users run
  it) and off. The records' lists and dicts stay out of the collector while it builds them:
  before that, 100,000 objects took 195 ms on (90 ms off, 22x the time of 10,000); after,
  109 ms on (102 ms off, 12x);
- `generate_xml_input` without the service (the call is answered in-process) against the same
  steps in Python: `json.dumps`, gzip and base64 of the serialised model.

Side by side with the build before the long loops let other threads in (0d15b75), 200,000 objects,
a fresh process per timing, alternated, CPU time, best of three (3.11): `_serialize` 0.505 s there,
0.473 s here; `generate_xml_input` 1.472 s there, 1.444 s here. In between, `_serialize` took
0.685 s: holding the item it walks made each nested record of a hook's result look shared, so it
was copied rather than rewritten in place. On 3.12 and 3.13 it is about a tenth slower than there
with the collector on (equal with it off): the check sites run the collections the interpreter
scheduled meanwhile (PyErr_CheckSignals does so from 3.12), which 0d15b75 left until the call ended.

Run: PYTHONPATH=python python3 bench/trevia_model.py
"""

import base64
import gc
import gzip
import json
import time

from korvel.external.trevia import object as o
from korvel.external.trevia import trevia


def build(n):
    """A model of about n objects: nodes, beams, load cases and loads on the beams."""
    m = trevia.Model()
    mat = o.Material(1, "C30/37")
    section = m.create_rectangular_cross_section("R", mat, 0.3, 0.5)
    group = m.create_load_group("LG", o.LoadGroup.LoadOption.VARIABLE, o.LoadGroup.RelationOption.STANDARD,
                                o.LoadGroup.LoadTypeOption.CAT_A)
    case = m.create_variable_load_case("LC", "live", group, o.LoadCase.VariableLoadType.STATIC,
                                       o.LoadCase.Specification.STANDARD, o.LoadCase.Duration.SHORT)
    count = n // 4
    nodes = [m.create_node(f"K{i}", float(i), 0.0, 0.0) for i in range(count + 1)]
    for i in range(count):
        beam = m.create_beam(nodes[i], nodes[i + 1], section)
        m.create_point_load_node(nodes[i], case, -1.5e3)
        m.create_line_moment_on_beam(beam, case, 2.5, name="LM")
    return m


def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        began = time.perf_counter()
        f()
        times.append(time.perf_counter() - began)
    return min(times)


def main():
    small = best(lambda: build(25_000), 1)
    large = best(lambda: build(100_000), 1)
    print(f"build: 25k objects {small:.3f} s, 100k objects {large:.3f} s "
          f"(x{large / small:.2f} for 4x the objects; linear is ~4)")

    for n in (10_000, 100_000):
        sized = build(n)
        on = best(sized._serialize)
        gc.disable()
        try:
            off = best(sized._serialize)
        finally:
            gc.enable()
        print(f"_serialize of {n:,} objects: {on:.3f} s with the collector, {off:.3f} s without")

    model = build(100_000)
    result = model._serialize()
    ours = best(model._serialize)
    dumps = best(lambda: json.dumps(result))
    print(f"_serialize: {ours:.3f} s, json.dumps of the result {dumps:.3f} s, ratio {ours / dumps:.2f} (target <= 2)")

    answer = {"input_file": base64.b64encode(gzip.compress(b"<xml/>")).decode(),
              "def_file": base64.b64encode(gzip.compress(b"def")).decode()}
    trevia._post_on_addon_endpoint = lambda path, payload, timeout=60: answer
    ours = best(model.generate_xml_input)

    def python_steps():
        text = json.dumps(model._serialize()).encode("utf-8")
        base64.b64encode(gzip.compress(text, compresslevel=9)).decode("ascii")

    theirs = best(python_steps)
    print(f"generate_xml_input: {ours:.3f} s, the same steps in Python {theirs:.3f} s, ratio {ours / theirs:.2f}")


if __name__ == "__main__":
    main()
