"""The editor definition of a large form and its evaluation for one parameter set, against
`json.dumps` of the resulting definition.

A generated form of 5,000 fields (100 sections of 50, number and text fields alternating). Goal:
each pass takes at most three times as long as `json.dumps` of what it returns.

    PYTHONPATH=python python3 bench/form_definition.py
"""

import json
import timeit

from munch import Munch

from korvel.parametrization import NumberField, Parametrization, Section, TextField

SECTIONS = 100
FIELDS = 50
REPEATS = 7


def build_form():
    namespace = {}
    for s in range(SECTIONS):
        section = Section(f"Section {s}")
        for f in range(FIELDS):
            field = NumberField(f"Number {f}", min=0, max=10) if f % 2 else TextField(f"Text {f}")
            setattr(section, f"field_{f}", field)
        namespace[f"section_{s}"] = section
    return type(Parametrization)("LargeForm", (Parametrization,), namespace)()


def build_params():
    return Munch({f"section_{s}": Munch({f"field_{f}": 1 if f % 2 else "text" for f in range(FIELDS)})
                  for s in range(SECTIONS)})


def best(call):
    return min(timeit.repeat(call, number=1, repeat=REPEATS))


def main():
    form, params = build_form(), build_params()
    definition = form._generate_entity_type()
    evaluated, _ = form._generate(params, 1, "entity", 2)
    rows = [
        ("definition", best(form._generate_entity_type), best(lambda: json.dumps(definition))),
        ("evaluation", best(lambda: form._generate(params, 1, "entity", 2)), best(lambda: json.dumps(evaluated))),
    ]
    for name, ours, dumps in rows:
        verdict = "ok" if ours <= 3 * dumps else "SLOW"
        print(f"{name:<11} {ours * 1e3:7.1f} ms   json.dumps {dumps * 1e3:6.1f} ms   {ours / dumps:4.2f}x  {verdict}")


if __name__ == "__main__":
    main()
