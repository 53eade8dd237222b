"""The definition and params passes of a field against the same bodies written as plain Python.

`TextField` and `NumberField` build their elements from shape tables and call the evaluation
methods with one vectorcall each (keyword names made once); the twins below do the same work in
Python, through the same method lookups. Goal: ours no slower than the twin.

    PYTHONPATH=python python3 bench/form_fields.py
"""

import timeit

from munch import Munch

from korvel.parametrization import DynamicArrayConstraint, Lookup, NumberField, OptionField, RowLookup, TextField

CTX = {"entity_id": 1, "entity_name": "entity", "workspace_id": 2}
NUMBER = 20000
REPEATS = 7


class TwinTextField:
    """TextField's two passes and the default visibility evaluation, as a Python class would write them."""

    _type = "text"

    def __init__(self, ui_name):
        self._ui_name, self._visible, self._description, self._flex = ui_name, True, None, None
        self._name, self._prefix, self._suffix, self._default = None, None, None, ""

    def _generate_entity_type(self, name, **__):
        return {"name": self._name or name, "description": self._description, "parametrization_path": name,
                "type": self._type, "ui_name": self._ui_name, "prefix": self._prefix, "suffix": self._suffix,
                "options": [], "default": self._default, "flex": self._flex, "visible": None,
                "callback_exceptions": []}

    @staticmethod
    def _get_valid_visible_evaluation(operand, params, *, entity_id, entity_name, workspace_id):
        if isinstance(operand, bool):
            return operand
        value = operand(params=params, entity_id=entity_id, entity_name=entity_name, workspace_id=workspace_id) \
            if callable(operand) else operand._evaluate(params)
        return value if isinstance(value, bool) else True

    @classmethod
    def _get_visibility(cls, visible, params, dynamic_array_name, *, entity_id, entity_name, workspace_id):
        if isinstance(visible, (DynamicArrayConstraint, RowLookup)):
            return True
        return cls._get_valid_visible_evaluation(visible, params, entity_id=entity_id, entity_name=entity_name,
                                                 workspace_id=workspace_id)

    @classmethod
    def _handle_visible_constraint(cls, constraint, params, dynamic_array_name=None, *, entity_id, entity_name,
                                   workspace_id):
        try:
            return cls._get_visibility(constraint, params, dynamic_array_name, entity_id=entity_id,
                                       entity_name=entity_name, workspace_id=workspace_id), None
        except Exception:
            return None, {"origin": "visible", "message": None}

    def _default_generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        element = self._generate_entity_type(name)
        errors = []
        visible, error = self._handle_visible_constraint(self._visible, params, dynamic_array_name,
                                                         entity_id=entity_id, entity_name=entity_name,
                                                         workspace_id=workspace_id)
        if error:
            errors.append(error)
        element["visible"] = visible
        element["callback_exceptions"] = errors
        entries = []
        if dynamic_array_name is None:
            entries = [{"label": self._ui_name, "parametrization_path": name, "message": e["message"]}
                       for e in errors]
        return {"parametrization": element, "callback_exceptions": entries}

    def _generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        return self._default_generate(name, params, entity_id=entity_id, entity_name=entity_name,
                                      workspace_id=workspace_id, dynamic_array_name=dynamic_array_name)


def best(call):
    return min(timeit.repeat(call, number=NUMBER, repeat=REPEATS)) / NUMBER * 1e6


def main():
    params = Munch(a=1, n=5)
    ours, twin = TextField("Text"), TwinTextField("Text")
    rows = [
        ("TextField._generate_entity_type", lambda f: f._generate_entity_type("section.text")),
        ("TextField._generate", lambda f: f._generate("section.text", params, **CTX)),
    ]
    for label, run in rows:
        print(f"{label:40s} ours {best(lambda: run(ours)):6.2f} us   twin {best(lambda: run(twin)):6.2f} us")
    number = NumberField("Number", min=Lookup("n"), max=10, step=1)
    print(f"{'NumberField._generate (Lookup bound)':40s} ours "
          f"{best(lambda: number._generate('section.number', params, **CTX)):6.2f} us")
    option = OptionField("Option", [f"option {i}" for i in range(10)])
    print(f"{'OptionField._generate (10 options)':40s} ours "
          f"{best(lambda: option._generate('section.option', params, **CTX)):6.2f} us")


if __name__ == "__main__":
    main()
