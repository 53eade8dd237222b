"""Hooks that change the caller's list or dict that korvel is walking: each repro runs in a fresh
interpreter under the debug allocator (a freed item read again is a crash there), and gives what
the Python loop the function stands for gives."""

import pytest

from tests.runtime.fresh import run

CASES = {
    "trevia _serialize: a record hook empties the list being written": """
        import json
        from korvel.external.trevia.trevia import Model
        def build():
            shared = []
            class Item:
                def __init__(self, i): self.i = i
                def _serialize(self):
                    shared.clear()
                    return {"i": self.i}
            shared.extend(Item(i) for i in range(4))
            class Holder:
                def _serialize(self): return {"H": {"items": shared}}
            return Holder()
        m = Model(); m._project_data = build()
        twin = json.loads(json.dumps(build(), default=lambda o: o._serialize()))
        assert m._serialize()["project_data"] == twin == {"H": {"items": [{"i": 0}]}}, twin
    """,
    "_serialize_params: isoformat clears the dict being walked": """
        import datetime, gc
        from korvel.parametrization import _serialize_params
        class Clearing(datetime.date):
            def isoformat(self):
                target.clear(); gc.collect()
                return "day"
        for make in (lambda: {"d": Clearing(2020, 1, 1), "x": object(), "y": [1.5]},
                     lambda: {"top": {"d": Clearing(2020, 1, 1), "x": object(), "y": [1.5]}}):
            params = make()
            target = params if "d" in params else params["top"]
            try:
                _serialize_params(params)
            except RuntimeError as e:
                assert str(e) == "dictionary changed size during iteration", e
            else:
                raise AssertionError("no error")
        # a list emptied by a converter ends its walk, as the comprehension's
        rows = [Clearing(2020, 1, 1), 1.0, 2.0]
        target = rows
        assert _serialize_params({"rows": rows}) == {"rows": ["day"]}
    """,
    "pelmar registries: serialize() clears or grows the registry": """
        from tests.external.pelmar.test_model import model
        class Grabby:
            def __init__(self, registry, act): self.registry, self.act = registry, act
            def serialize(self, *name):
                self.act(self.registry)
                return {}
        for act in (dict.clear, lambda r: r.__setitem__("new", 1)):
            m = model()
            m._materials["zz"] = Grabby(m._materials, act)
            m._materials = {"zz": m._materials.pop("zz"), **m._materials}
            m._materials["zz"].registry = m._materials
            for read in (lambda: m.materials, lambda: m._serialize_materials()):
                try:
                    read()
                except RuntimeError as e:
                    assert str(e) == "dictionary changed size during iteration", e
                else:
                    raise AssertionError("no error")
                m._materials = {"zz": m._materials["zz"]} if m._materials else {"zz": Grabby(None, act)}
                m._materials["zz"].registry = m._materials
            m._piles = {"p": Grabby(None, act), "q": 1}
            m._piles["p"].registry = m._piles
            try:
                m._serialize_piles()
            except RuntimeError:
                pass
            else:
                raise AssertionError("no error")
    """,
    "_get_key_recursive and Lookup: the mapping changes the split list": """
        import gc
        from korvel.errors import _ParamNotFoundError
        from korvel.parametrization import Lookup, _get_key_recursive
        class Key(str):
            def split(self, sep):
                self.parts = [str(i) for i in range(8)] + [Key(sep)]
                return self.parts
        class Mapping(dict):
            def __getitem__(self, k):
                key.parts.clear(); key.parts.extend(["x", "y"]); gc.collect()
                return super().__getitem__(k)
        def twin(params, key):
            current = params
            try:
                for part in key.split("."):
                    current = current[part]
            except KeyError:
                if key in params: return params[key]
                raise _ParamNotFoundError(key) from None
            return current
        results = []
        for get in (_get_key_recursive, lambda p, k: Lookup(k)._evaluate(p), twin):
            for inner in ({"y": 5}, {"z": 5}):
                key = Key("a.b")
                try:
                    results.append(get(Mapping({"0": Mapping(inner)}), key))
                except _ParamNotFoundError as e:
                    results.append(("not found", e.args))
        assert results == [5, ("not found", ("a.b",))] * 3, results
    """,
    "quorla _serialize: a class name read empties the model's list": """
        import gc
        from korvel.external.quorla import quorla as q
        m = q.OpenModel()
        class Clearing(type):
            @property
            def __name__(cls):
                m._attribute_list.clear(); gc.collect()
                return "Entry"
        class Entry(metaclass=Clearing):
            def _serialize(self): return {}
        m._attribute_list.extend(Entry() for _ in range(4))
        assert m._serialize()["attribute_list"] == [["Entry", {}]]
    """,
    "ombrix job content: a key's hash empties the result requests": """
        import gc
        from korvel.external.ombrix import Model, OmbrixAnalysis
        class Key(str):
            def __hash__(self):
                if armed: served.clear(); gc.collect()
                return str.__hash__(self)
        armed = False
        served = {Key("Forces"): [1], Key("Displacements"): [2]}
        armed = True
        model = Model()
        model.results._serialize = lambda: served
        # merged as `{**ids, **served}`: the hashes the dict stored, no hook call
        results = OmbrixAnalysis(model)._generate_job_content()._serialize()["Results"]
        assert results == {"LoadCombinations": [], "LoadCases": [], "Forces": [1], "Displacements": [2]}, results
    """,
}


@pytest.mark.parametrize("code", CASES.values(), ids=CASES.keys())
def test_a_hook_changing_the_walked_container_reads_no_freed_item(code):
    done = run("import sys; sys.path.insert(0, '.')\n" + __import__("textwrap").dedent(code),
               env={"PYTHONMALLOC": "debug"})
    assert done.returncode == 0, done.stderr[-3000:]
