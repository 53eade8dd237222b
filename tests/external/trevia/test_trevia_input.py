"""Model._serialize and Model.generate_xml_input against the fake platform's template service."""

import base64
import gzip
import io
import json
import math

import greenlet
import pytest

from korvel.core import File
from korvel.errors import InternalError
from korvel.external.trevia import object as o
from korvel.external.trevia.trevia import Model

SERVICE = "filltreviatemplate/v10/jobs/"
KEYS = ["concrete_en1992_1_1", "concrete_en1992_2", "layers", "nonlinear_functions", "subsoils",
        "orthotropy_objects", "selections", "cross_sections", "numerical_cross_sections", "nodes", "beams",
        "cross_links", "arbitrary_profiles", "hinges_on_beam", "sections_on_beam", "planes", "open_slabs",
        "internal_edges", "rigid_arms", "point_supports", "point_supports_line", "line_supports_line",
        "line_supports_surface", "surface_supports", "hinges_on_plane", "load_cases", "load_groups",
        "load_combinations", "nonlinear_load_combinations", "result_classes", "point_loads_node", "point_loads",
        "point_moments_node", "line_loads", "line_moments_on_beam", "line_moments_on_plane",
        "line_force_surface_list", "surface_loads", "thermal_loads", "thermal_surface_loads", "free_surface_loads",
        "free_line_loads", "free_point_loads", "integration_strips", "averaging_strips", "sections_on_plane",
        "mesh_setup", "solver_setup", "project_data"]


def expected(model):
    """The serialised model as the standard JSON writer with a `_serialize()` hook gives it."""
    stores = {key: getattr(model, "_" + key, None) for key in KEYS}
    concrete = model._concrete_materials
    stores["concrete_en1992_1_1"] = [c for c in concrete if c.ec_part == o.Concrete.ECPart.GENERAL]
    stores["concrete_en1992_2"] = [c for c in concrete if c.ec_part == o.Concrete.ECPart.BRIDGES]
    stores["layers"] = model.layers
    stores["cross_sections"] = [c for c in model._cross_sections if not isinstance(c, o.NumericalCrossSection)]
    stores["numerical_cross_sections"] = [c for c in model._cross_sections if isinstance(c, o.NumericalCrossSection)]
    return json.loads(json.dumps(stores, default=lambda value: value._serialize()))


@pytest.fixture
def model():
    """A realistic structural model: frame, plane, supports, load cases, combinations and loads."""
    m = Model(project_data=o.ProjectData(name="Brücke ☃", author="A \"quoted\"\tauthor"))
    mat = o.Material(3, "C30/37")
    m.update_concrete_material(3, "C30/37", o.Concrete.ECPart.GENERAL, e_modulus=33e9, fck=30e6)
    m.update_concrete_material(4, "C35/45", o.Concrete.ECPart.BRIDGES, poisson=0.2)
    layer = m.create_layer("Struct\u00fcre")
    nodes = [m.create_node(f"K{i}", float(i % 2) * 6.25, float(i // 2) * 1e-7, 3.0) for i in range(4)]
    rect = m.create_rectangular_cross_section("R300x500", mat, 0.3, 0.5)
    m.create_numerical_cross_section("N", mat, A=0.01, Iy=float("nan"))
    lib = m.create_library_cross_section(o.LibraryCrossSection.Section.I, "IPE200", mat)
    beams = [m.create_beam(nodes[0], nodes[1], rect, layer=layer), m.create_beam(nodes[1], nodes[3], lib, ez=0.1)]
    plane = m.create_plane([nodes[0], nodes[1], nodes[3], nodes[2]], 0.25, material=mat, layer=layer)
    m.create_circular_plane(nodes[2], 2.0, 0.2, material=mat)
    m.create_point_support("Sn1", nodes[0], o.PointSupport.Type.STANDARD, (o.PointSupport.Freedom.RIGID,) * 6,
                           (0.0,) * 6, o.PointSupport.CSys.GLOBAL, angle=(0.0, 90.0, 0.0))
    m.create_point_support_on_beam(beams[1], x=o.PointSupportLine.Freedom.FLEXIBLE, stiffness_x=1e6)
    m.create_line_support_on_plane((plane, 1))
    group = m.create_load_group("LG1", o.LoadGroup.LoadOption.VARIABLE, o.LoadGroup.RelationOption.STANDARD,
                                o.LoadGroup.LoadTypeOption.CAT_A)
    dead = m.create_permanent_load_case("LC1", "Eigengewicht", group, o.LoadCase.PermanentLoadType.SELF_WEIGHT,
                                        o.LoadCase.Direction.NEG_Z)
    live = m.create_variable_load_case("LC2", "live", group, o.LoadCase.VariableLoadType.STATIC,
                                       o.LoadCase.Specification.STANDARD, o.LoadCase.Duration.SHORT)
    combination = m.create_load_combination("C1", o.LoadCombination.Type.ENVELOPE_ULTIMATE, {dead: 1.35, live: 1.5})
    m.create_result_class("RC1", [combination])
    m.create_line_load("Q1", live, beams[0], o.LineLoad.Type.FORCE, o.LineLoad.Distribution.UNIFORM, -1e4, -1e4,
                       o.LineLoad.Direction.Z, 0.0, 1.0, o.LineLoad.CDef.RELATIVE, o.LineLoad.CSys.GLOBAL,
                       o.LineLoad.Origin.FROM_START, 0.0, 0.0)
    m.create_surface_load("S1", live, plane, o.SurfaceLoad.Direction.Z, o.SurfaceLoad.Type.FORCE, -5e3,
                          o.SurfaceLoad.CSys.GLOBAL, o.SurfaceLoad.Location.LENGTH)
    m.create_free_line_load("FL", live, (0, 0), (1, 1), o.FreeLineLoad.Direction.Z, -1.0, -2.0)
    m.create_point_load_node(nodes[3], live, -1e3)
    return m


def test_empty_model():
    result = Model()._serialize()
    assert list(result) == KEYS
    assert all(result[key] == [] for key in KEYS[:-3])
    assert list(result["mesh_setup"]["MeshSetup"].items()) == [
        ("object_id", 1), ("name", ""), ("division_2d_1d", 50), ("average_2d", 1.0), ("average_1d", 1.0)]
    assert list(result["solver_setup"]) == ["SolverSetup"] and list(result["project_data"]) == ["ProjectData"]


def test_realistic_model_serialises_as_the_json_writer_would(model):
    result = model._serialize()
    assert json.dumps(result) == json.dumps(expected(model))
    assert [r["Concrete"]["name"] for r in result["concrete_en1992_1_1"]] == ["C30/37"]
    assert [r["Concrete"]["name"] for r in result["concrete_en1992_2"]] == ["C35/45"]
    assert [next(iter(r)) for r in result["cross_sections"]] == ["RectangularCrossSection", "LibraryCrossSection"]
    assert [next(iter(r)) for r in result["numerical_cross_sections"]] == ["NumericalCrossSection"]
    assert math.isnan(result["numerical_cross_sections"][0]["NumericalCrossSection"]["Iy"])
    support = result["point_supports"][0]["PointSupport"]
    assert support["angle"] == [0.0, 90.0, 0.0] and type(support["stiffness"]) is list
    assert result["cross_sections"][0]["RectangularCrossSection"]["material"] == {"id": 3, "name": "C30/37"}


def test_results_are_new_and_independent(model):
    first, second = model._serialize(), model._serialize()
    assert json.dumps(first) == json.dumps(second)
    first["nodes"][0]["Node"]["name"] = "changed"
    first["nodes"].clear()
    assert second["nodes"][0]["Node"]["name"] == "K0" and model.nodes[0].name == "K0"


def test_values_the_objects_hold_are_copied(model):
    selection = model.create_selection("S", model.nodes[:2])
    impulse = [(0.0, 0.0), (0.01, 1e3)]
    function = model.create_nonlinear_function("F", o.NonLinearFunction.Type.TRANSLATION,
                                               o.NonLinearFunction.Support.RIGID, o.NonLinearFunction.Support.FREE,
                                               impulse)
    result = model._serialize()
    result["selections"][0]["Selection"]["objects"][0]["name"] = "changed"
    result["nonlinear_functions"][0]["NonLinearFunction"]["impulse"][0][0] = 9.0
    again = model._serialize()
    assert selection._serialize()["Selection"]["objects"][0]["name"] == "K0"
    assert again["selections"][0]["Selection"]["objects"][0]["name"] == "K0"
    assert function.impulse == [(0.0, 0.0), (0.01, 1e3)] and impulse[0] == (0.0, 0.0)


def test_general_elements_are_written_inside_their_sections_only(model):
    T = o.GeneralCrossSectionElement.Type
    mat = o.Material(1, "S235")
    polygon = model.create_general_cross_section_element("P", T.POLYGON, [(0, 0), (1, 0), (0, 1)], material=mat)
    model.create_general_cross_section_element("unused", T.OPENING, [(0, 0)])
    model.create_general_cross_section([polygon])
    model.create_general_cross_section([polygon])
    text = json.dumps(model._serialize())
    assert text.count('"P"') == 2 and "unused" not in text


def test_a_value_without_serialize_fails(model):
    model.nodes[0].x = object()
    with pytest.raises(AttributeError):
        model._serialize()


def _service(calls, *, drop=()):
    """A template service that records the model it was sent and answers with two files."""

    def handle(payload):
        assert list(payload) == ["input"]
        text = gzip.decompress(base64.b64decode(payload["input"], validate=True))
        calls.append(text)
        answer = {"input_file": base64.b64encode(gzip.compress(b"<xml>" + str(len(text)).encode() + b"</xml>")),
                  "def_file": base64.b64encode(gzip.compress(b"DEF")), "other": 1}
        answer = {k: v.decode() if isinstance(v, bytes) else v for k, v in answer.items() if k not in drop}
        return 200, answer

    return handle


def test_input_generation_sends_the_json_text_of_the_model(platform, model):
    calls = []
    platform.services[SERVICE] = _service(calls)
    xml, definition = model.generate_xml_input()
    assert calls == [json.dumps(model._serialize()).encode("utf-8")]
    assert isinstance(xml, io.BytesIO) and xml.tell() == 0 and definition.tell() == 0
    assert xml.read() == f"<xml>{len(calls[0])}</xml>".encode() and definition.read() == b"DEF"
    assert all(c < 128 for c in calls[0])


@pytest.mark.parametrize("call", [lambda m: m.generate_xml_input(True), lambda m: m.generate_xml_input(as_file=1)])
def test_input_generation_as_files(platform, model, call):
    platform.services[SERVICE] = _service([])
    xml, definition = call(model)
    assert isinstance(xml, File) and isinstance(definition, File)
    assert xml.getvalue_binary().startswith(b"<xml>") and definition.getvalue_binary() == b"DEF"


def test_empty_model_still_posts_its_keys(platform):
    calls = []
    platform.services[SERVICE] = _service(calls)
    Model().generate_xml_input(False)
    assert list(json.loads(calls[0])) == KEYS


@pytest.mark.parametrize("drop, as_file, error, message", [
    (("def_file",), True, ValueError, "Could not generate def-file"),
    (("def_file", "input_file"), True, ValueError, "Could not generate xml input file"),
    (("input_file",), False, KeyError, "input_file"),
])
def test_incomplete_answers(platform, drop, as_file, error, message):
    platform.services[SERVICE] = _service([], drop=drop)
    with pytest.raises(error) as info:
        Model().generate_xml_input(as_file)
    assert info.value.args == (message,)


def test_failed_service(platform):
    platform.services[SERVICE] = lambda payload: (500, {"error": "Boom", "message": "no"})
    with pytest.raises(Exception) as info:
        Model().generate_xml_input()
    assert type(info.value) is Exception
    assert str(info.value) == "Input file could not be generated, please check your model"
    assert isinstance(info.value.__cause__, InternalError)


class Odd(str):
    pass


@pytest.mark.parametrize("value", [
    "plain", "", "quote \" backslash \\ slash /", "\x00\x01\x1f\x7f\b\f\n\r\t", "é ☃ 😀 \ud800",
    10 ** 30, -7, 0.1, 1e300, -0.0, float("inf"), float("-inf"), float("nan"), True, None, Odd("sub"),
    [(1, 2), [], {}], {"k": {"nested": [1.5]}},
])
def test_json_text_matches_the_standard_writer(platform, value):
    class Custom(Model):
        def _serialize(self):
            return {"value": value, 3: "int key", 2.5: "float key", None: "none", False: 0}

    calls = []
    platform.services[SERVICE] = _service(calls)
    Custom().generate_xml_input()
    assert calls[0] == json.dumps(Custom()._serialize()).encode()


def test_json_text_refuses_what_the_writer_refuses(platform):
    class Custom(Model):
        def _serialize(self):
            return {"value": object()}

    with pytest.raises(TypeError, match="^Object of type object is not JSON serializable$"):
        Custom().generate_xml_input()
    assert not [r for r in platform.requests if SERVICE in r.path]


def _model_of(kind, action):
    """A serialised model that holds a container of a subclass, whose own walk (`__iter__`,
    `items()`) runs `action` each time the JSON writer walks it. A new one per call."""
    outer = {}
    seen = []

    def hook():
        seen.append(1)
        if action == "clears":
            outer.clear()
        elif action == "grows":
            outer[f"more{len(seen)}"] = ["x" * 1000] * len(seen)
        elif action == "raises":
            raise LookupError("from a walk")
        elif action == "switches":
            greenlet.greenlet(lambda: Model()._serialize()).switch()

    class Seq(list if kind == "list" else tuple):
        def __iter__(self):
            hook()
            return super().__iter__()

    class Map(dict):
        def items(self):
            hook()
            return super().items()

    inner = Map(k=[1, "two"]) if kind == "dict" else Seq([1, "two"])
    outer.update(a={"b": inner, "c": "text", "d": [1.5, None]}, e=[True])
    return outer


@pytest.mark.parametrize("action", ["clears", "grows", "raises", "switches"])
@pytest.mark.parametrize("kind", ["list", "tuple", "dict"])
def test_containers_of_other_types_are_walked_as_the_json_writer_walks_them(platform, kind, action):
    class Custom(Model):
        def _serialize(self):
            return _model_of(kind, action)

    calls = []
    platform.services[SERVICE] = _service(calls)
    try:
        expected = json.dumps(_model_of(kind, action)).encode()
    except LookupError:
        with pytest.raises(LookupError):
            Custom().generate_xml_input()
        assert not calls
        return
    Custom().generate_xml_input()
    assert calls == [expected]
