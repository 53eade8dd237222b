"""The editor definition of a large form and its evaluation for one parameter set, against
`json.dumps` of the result, at 5,000 and at 50,000 fields.

A generated form: sections of 100 fields, each opening with a boolean field; of the rest a third
are text fields and the others number fields whose visibility looks that boolean up. Goals: each
pass takes at most three times as long as `json.dumps` of what it returns, and ten times the
fields cost at most thirteen times the time.

The timings run with the cycle collector on, as in an app (timeit would switch it off): the many
new dicts and lists of a pass set off its collections, which is what the passes keep in check by
taking their result's containers out of the collector while they build them.

    PYTHONPATH=python python3 bench/form_definition.py
"""

import json
import timeit

from munch import Munch

from korvel.parametrization import BooleanField, Lookup, NumberField, Parametrization, Section, TextField

SIZES = (5_000, 50_000)
PER_SECTION = 100
REPEATS = {5_000: 21, 50_000: 5}


def build_form(fields):
    namespace = {}
    for s in range(fields // PER_SECTION):
        section = Section(f"Section {s}")
        for f in range(PER_SECTION):
            if f == 0:
                field = BooleanField("Show")
            elif f % 3 == 0:
                field = TextField(f"Text {f}")
            else:
                field = NumberField(f"Number {f}", min=0, max=10, visible=Lookup(f"section_{s}.field_0"))
            setattr(section, f"field_{f}", field)
        namespace[f"section_{s}"] = section
    return type(Parametrization)("LargeForm", (Parametrization,), namespace)()


def build_params(fields):
    return Munch({f"section_{s}": Munch({f"field_{f}": True if f == 0 else "text" if f % 3 == 0 else 1
                                         for f in range(PER_SECTION)})
                  for s in range(fields // PER_SECTION)})


def best(call, repeat):
    return min(timeit.repeat(call, setup="import gc; gc.enable()", number=1, repeat=repeat))


def measure(fields):
    form, params = build_form(fields), build_params(fields)
    definition = form._generate_entity_type()
    evaluated, _ = form._generate(params, 1, "entity", 2)
    repeat = REPEATS[fields]
    return {
        "definition": (best(form._generate_entity_type, repeat), best(lambda: json.dumps(definition), repeat)),
        "evaluation": (best(lambda: form._generate(params, 1, "entity", 2), repeat),
                       best(lambda: json.dumps(evaluated), repeat)),
    }


def main():
    small, large = (measure(size) for size in SIZES)
    for name in ("definition", "evaluation"):
        for size, rows in zip(SIZES, (small, large)):
            ours, dumps = rows[name]
            verdict = "ok" if ours <= 3 * dumps else "SLOW"
            print(f"{name:<11} {size:>6} fields {ours * 1e3:7.1f} ms   json.dumps {dumps * 1e3:6.1f} ms   "
                  f"{ours / dumps:4.2f}x  {verdict}")
        growth = large[name][0] / small[name][0]
        print(f"{name:<11} {SIZES[1] // SIZES[0]}x the fields: {growth:4.1f}x the time  "
              f"{'ok' if growth <= 13 else 'SLOW'}")


if __name__ == "__main__":
    main()
