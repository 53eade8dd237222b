"""No list or tuple with empty slots where Python code can reach it: a representative call of each
area that makes lists or tuples, with caller code that reads every item of every list and tuple of
the heap (as a memory profiler does through `gc.get_objects()`) at its check sites (tests/check_sites.py)
and in the Python code it calls (a `_serialize` hook, a lookup function, `__len__`, `__bool__`). Each
call must give what it gives without that code. A list with an empty slot would crash the
interpreter, so the calls run in a fresh one; the source rule (tests/test_source_rules.py) keeps new
sites from appearing."""

import pytest

from tests.runtime.fresh import run

pytest.importorskip("korvel._rt_test")

SCRIPT = r"""
import base64, gc, io, json, struct, sys
import korvel._rt_test as rt_test
from korvel.core import Color, File
from korvel.external.dynamo import convert_geometry_to_glb
from korvel.external.ombrix import Model as OmbrixModel
from korvel.external.pelmar import _ParserV19
from korvel.external.quorla.quorla import QuorlaOutputFileParser
from korvel.external.sagmere import OutputFileParser
from korvel.external.trevia import object as trevia_object
from korvel.external.trevia.trevia import Model as TreviaModel
from korvel.geo import Soil, SoilLayer, SoilLayout
from korvel.parametrization import FunctionLookup
from tests.external.sagmere.sld import sld

walking = [False]
checks = [0]


def walk():
    # Everything made before the call is frozen: the walk reads what the call makes.
    for o in gc.get_objects():
        if type(o) in (list, tuple):
            for item in o:
                type(item)


def at_check():
    checks[0] += 1
    if walking[0] and (checks[0] <= 8 or checks[0] % 64 == 0):
        walk()


def walked(value=None):
    if walking[0]:
        walk()
    return value


def mesh():
    faces = 3000  # three check sites into each list; too few vertex colours
    entry = {"TriangleVertices": base64.b64encode(bytes(36 * faces)).decode(), "TriangleNormals": "",
             "TriangleVertexColors": base64.b64encode(struct.pack("<2I", 1, 2)).decode(),
             "LineStripVertices": "", "LineStripColors": "", "LineStripCounts": "", "PointVertices": "",
             "PointColors": ""}
    return convert_geometry_to_glb(File.from_data(json.dumps([{"Id": "a", "GeometryEntries": [entry]}]).encode()))


class Hooked:
    def _serialize(self):
        return walked({})


class Record:
    def _serialize(self):
        return {"t": (Hooked(), (Hooked(), 1)), "n": [Hooked()]}


def serialized():
    model = TreviaModel()
    model._beams.extend(Record() for _ in range(3))
    return model._serialize()["beams"]


class Falsy:
    def __bool__(self):
        return walked(False)


def freedom():
    material = trevia_object.Material(7, "C30/37")
    nodes = [trevia_object.Node(i, f"K{i}", float(i), 0.0, 0.0) for i in (1, 2)]
    section = trevia_object.RectangularCrossSection(2, "R", material, 0.3, 0.5)
    support = trevia_object.LineSupportLine(1, "S", trevia_object.Beam(5, "B5", *nodes, section))
    support._x = Falsy()
    return [str(f) for f in support.freedom], support.stiffness


def lookup():
    inner = FunctionLookup(lambda value: walked(value), 3)
    return FunctionLookup(lambda a, b=0: (a, b), inner, 2)._evaluate({})


class Counted(list):
    def __len__(self):
        return walked(super().__len__())


def references():
    refs = OmbrixModel().references
    refs._objects = Counted(refs._objects)
    made = [refs.create_point(1, 2, 3), refs.create_vector((0, 0, 0), (0, 0, 1)), refs.create_point(4, 5, 6)]
    return [r.id for r in made]


def tables():
    lines = ["[T]", "[TABLE]", "[COLUMN INDICATION]", "a", "b", "[END OF COLUMN INDICATION]", "[DATA]",
             *(f"{r} 'n {r % 3}'" for r in range(40_000)), "[END OF DATA]", "[END OF TABLE]", "[END OF T]", ""]
    return {name: len(frame) for name, frame in _ParserV19._parse_tables("\n".join(lines), False).items()}


def verticals():
    results = OutputFileParser(File.from_data(sld(verticals=300).encode())).vertical_results
    return len(results), results[300]["depths"]


def layers():
    soils = [Soil(f"s{k}", Color(1, 2, 3)) for k in range(3)]
    layout = SoilLayout([SoilLayer(soils[k // 7 % 3], -0.1 * k, -0.1 * (k + 1)) for k in range(6000)])
    serialized = layout.serialize()
    layout._merge_adjacent_same_soil_layers()
    return len(serialized["layers"]), len(layout.layers), [s.name for s in layout.filter_unique_soils()]


def sections():
    data = b"<doc>%s</doc>" % b"".join(
        b"<SectionConcreteCheckResult><SectionId>%d</SectionId></SectionConcreteCheckResult>" % i for i in range(2000))
    return [s.id_ for s in QuorlaOutputFileParser(io.BytesIO(data)).section_results()][-3:]


def runtime():
    return rt_test.to_list(walked(i) for i in range(3)), rt_test.to_tuple(walked([i]) for i in range(3))


CASES = {"dynamo mesh": mesh, "trevia serialize": serialized, "trevia supports": freedom,
         "parametrization lookup": lookup, "ombrix references": references, "pelmar tables": tables,
         "sagmere verticals": verticals, "geo layers": layers, "quorla sections": sections,
         "runtime helpers": runtime}


def outcome(case):
    try:
        return repr(case())
    except Exception as error:
        return f"{type(error).__name__}: {error}"


rt_test.set_check_hook(at_check)
for name in sys.argv[1:] or CASES:
    print("case", name, flush=True)
    plain = outcome(CASES[name])
    gc.collect()
    gc.freeze()
    walking[0], checks[0] = True, 0
    hooked = outcome(CASES[name])
    walking[0] = False
    gc.unfreeze()
    print("same" if hooked == plain else f"differs: {plain} / {hooked}", checks[0], flush=True)
"""


def test_python_code_run_during_a_call_finds_every_list_and_tuple_whole():
    done = run(SCRIPT, timeout=120)
    lines = done.stdout.splitlines()
    running = [line[5:] for line in lines if line.startswith("case ")]
    assert done.returncode == 0, f"crashed in {running[-1] if running else 'the imports'}: {done.stderr[-2000:]}"
    results = [line for line in lines if not line.startswith("case ")]
    assert len(results) == len(running) == 10
    assert all(line.startswith("same ") for line in results), "\n".join(lines)
    # Each case that has check sites reached them.
    checks = dict(zip(running, (int(line.split()[-1]) for line in results)))
    assert all(checks[name] > 0 for name in ("dynamo mesh", "pelmar tables", "sagmere verticals", "geo layers")), checks


@pytest.mark.parametrize("case, expected", [
    ("mesh", "IndexError True"),
    ("serialize", "[{'t': [{}]}]"),
    ("serialize-check", "100000 1"),
])
def test_the_issues_heap_walks_give_the_result_without_them(case, expected):
    code = {
        # A handler that walks the heap at every check site, as a memory profiler's timer would.
        "mesh": r'''
            import base64, gc, json, struct
            import korvel._rt_test as rt_test
            from korvel.core import File
            from korvel.external.dynamo import convert_geometry_to_glb
            faces = 50_000
            entry = {"TriangleVertices": base64.b64encode(bytes(36 * faces)).decode(), "TriangleNormals": "",
                     "TriangleVertexColors": base64.b64encode(struct.pack("<2I", 1, 2)).decode(),
                     "LineStripVertices": "", "LineStripColors": "", "LineStripCounts": "", "PointVertices": "",
                     "PointColors": ""}
            doc = File.from_data(json.dumps([{"Id": "a", "GeometryEntries": [entry]}]).encode())
            def handler():
                for o in gc.get_objects():
                    if type(o) is list and len(o) == faces:
                        list(o)
            seen = []
            for hook in (None, handler):
                rt_test.set_check_hook(hook)
                try:
                    convert_geometry_to_glb(doc)
                except IndexError as e:  # trimesh's, for the missing colours
                    seen.append(str(e))
            print("IndexError", seen[0] == seen[1])
        ''',
        "serialize": r'''
            import gc
            from korvel.external.trevia.trevia import Model
            class Obj:
                def _serialize(self):
                    for o in gc.get_objects():
                        if type(o) is list:
                            list(o)
                    return {}
            class Rec:
                def _serialize(self):
                    return {"t": (Obj(),)}
            m = Model()
            m._beams.append(Rec())
            print(m._serialize()["beams"])
        ''',
        # The same through a check site, while a long list inside the tuple is copied.
        "serialize-check": r'''
            import gc
            import korvel._rt_test as rt_test
            from korvel.external.trevia.trevia import Model
            class Rec:
                def _serialize(self):
                    return {"t": (list(range(100_000)), 1)}
            checks = [0]
            def handler():  # a check at every item: the heap is walked at some
                checks[0] += 1
                if checks[0] % 1000 == 1:
                    for o in gc.get_objects():
                        if type(o) is list and len(o) == 2:
                            list(o)
            m = Model()
            m._beams.append(Rec())
            gc.freeze()
            rt_test.set_check_hook(handler)
            t = m._serialize()["beams"][0]["t"]
            print(len(t[0]), t[1])
        ''',
    }[case]
    done = run(code, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, expected), done.stderr[-2000:]
