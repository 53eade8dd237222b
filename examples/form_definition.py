"""Declares the input form of a small foundation-design app and prints what the platform's web
editor receives: the editor definition, then the evaluated form for one parameter set.

    .venv/bin/python examples/form_definition.py

against the korvel that `bash tools/example` (or `bash tools/test`) installed into .venv.
"""

import json
import logging
from collections import OrderedDict

from munch import Munch

from korvel.errors import UserError
from korvel.parametrization import (BooleanField, DynamicArray, IntegerField, IsEqual, IsTrue, Lookup,
                                    NumberField, OutputField, Page, Parametrization, RowLookup, Section, Step, Table,
                                    TextField)


def total_depth(params, **kwargs):
    return sum(layer.thickness or 0 for layer in params.soil.layers)


def check_loads(params, **kwargs):
    if params.loads.factor < 1:
        raise UserError("A load factor below 1 is not allowed")
    return True


class FoundationForm(Parametrization):
    project = Page("Project", views="overview")
    project.name_text = TextField("Project name", default="Harbour quay")
    project.options = Section("Options", initially_expanded=True)
    project.options.detailed = BooleanField("Detailed report")
    project.options.author = TextField("Author", visible=IsTrue(Lookup("project.options.detailed")))

    soil = Step("Soil", views=["soil_profile"], next_label="Go to loads")
    soil.layers = DynamicArray("Soil layers", min=1, max=10, row_label="Layer",
                               default=[{"name": "Sand", "thickness": 2.0}, {"name": "Clay", "thickness": 4.5}])
    soil.layers.name = TextField("Name")
    soil.layers.thickness = NumberField("Thickness", suffix="m", min=0.1)
    soil.layers.phi = NumberField("Friction angle", suffix="deg", visible=IsEqual(RowLookup("name"), "Sand"))
    soil.depth = OutputField("Total depth", value=total_depth, suffix="m")

    loads = Step("Loads", views=["load_overview"], enabled=check_loads)
    loads.factor = NumberField("Load factor", default=1.5, min=1, max=2)
    loads.cases = Table("Load cases", default=[{"case": "Dead", "force": 120, "repeat": 1}])
    loads.cases.case = TextField("Case")
    loads.cases.force = NumberField("Force", suffix="kN")
    loads.cases.repeat = IntegerField("Repetitions")


def main():
    # The form logs every failed callback with its traceback; here the error entries say enough.
    logging.getLogger("korvel.parametrization").setLevel(logging.CRITICAL)
    form = FoundationForm(width=45)
    views = OrderedDict((name, None) for name in ("overview", "soil_profile", "load_overview"))
    print("Editor definition:")
    print(json.dumps(form._generate_entity_type(view_methods=views), indent=2))

    params = Munch(project=Munch(name_text="Quay", options=Munch(detailed=True, author="A. Engineer")),
                   soil=Munch(layers=[Munch(name="Sand", thickness=2.0, phi=30), Munch(name="Clay", thickness=4.5,
                                                                                      phi=None)]),
                   loads=Munch(factor=0.8, cases=[]))
    evaluated, errors = form._generate(params, entity_id=1, entity_name="Quay wall", workspace_id=1)
    print("Evaluated for one parameter set:")
    print(json.dumps(evaluated, indent=2))
    print("Callback errors:")
    print(json.dumps(errors, indent=2))


if __name__ == "__main__":
    main()
