"""Model: its stores and views, and the factories that check, number, name and store objects."""

import copy
import functools
import gc
import time
import weakref

import pytest

from korvel.external.trevia.trevia import Model
from korvel.external.trevia import object as o
from korvel.geometry import Vector
from tests.collector import unseen
from tests.measured import below, retried


@pytest.fixture
def material():
    return o.Material(7, "C30/37")


@pytest.fixture
def model():
    return Model()


@pytest.fixture
def frame(model, material):
    """A model with four nodes, a cross section, a beam, a square plane and a load case."""
    nodes = [model.create_node(f"K{i}", float(i % 2), float(i // 2), 0.0) for i in range(4)]
    section = model.create_rectangular_cross_section("R", material, 0.3, 0.5)
    beam = model.create_beam(nodes[0], nodes[1], section)
    plane = model.create_plane([nodes[0], nodes[1], nodes[3], nodes[2]], 0.2, material=material)
    group = model.create_load_group("LG1", o.LoadGroup.LoadOption.PERMANENT)
    case = model.create_permanent_load_case("LC1", "dead", group, o.LoadCase.PermanentLoadType.STANDARD)
    return dict(nodes=nodes, section=section, beam=beam, plane=plane, group=group, case=case, material=material)


def test_new_model_is_empty_with_default_setups():
    a, b = Model(), Model(mesh_setup=None)
    assert a.nodes == () and a.layers == () and a.load_cases == () and a.averaging_strips == ()
    assert isinstance(a.mesh_setup, o.MeshSetup) and isinstance(a.solver_setup, o.SolverSetup)
    assert isinstance(a.project_data, o.ProjectData)
    assert a.mesh_setup is not b.mesh_setup and a.solver_setup is a.solver_setup
    mesh = o.MeshSetup(average_1d=2.0)
    assert Model(mesh_setup=mesh).mesh_setup is mesh
    with pytest.raises(TypeError):
        Model(mesh)


def test_views_are_snapshots(model):
    before = model.nodes
    node = model.create_node("K1", 0, 0, 0)
    assert before == () and model.nodes == (node,)
    assert model.nodes[0] is node


def test_ids_per_store_and_shared_stores(model, material):
    sections = [model.create_rectangular_cross_section("R", material, 1, 2),
                model.create_numerical_cross_section("N", material, A=0.01),
                model.create_library_cross_section(o.LibraryCrossSection.Section.I, "IPE200", material),
                model.create_circular_cross_section("C", material, 1),
                model.create_circular_hollow_cross_section("H", material, 1, 0.1),
                model.create_circular_composed_cross_section("CC", material, material, 1, 0.1)]
    assert [s.object_id for s in sections] == [1, 2, 3, 4, 5, 6] and model.cross_sections == tuple(sections)
    assert sections[2].name == "CS3"
    assert sections[1].A == 0.01 and sections[1].Iy is None
    node = model.create_node("K1", 0, 0, 0)
    assert node.object_id == 1


@pytest.mark.parametrize("make, prefix", [
    (lambda m, f: m.create_beam(f["nodes"][0], f["nodes"][1], f["section"], name=NAME), "B"),
    (lambda m, f: m.create_cross_link(f["beam"], f["beam"], name=NAME), "CL"),
    (lambda m, f: m.create_internal_edge(f["plane"], f["nodes"][0], f["nodes"][3], name=NAME), "ES"),
    (lambda m, f: m.create_hinge_on_beam(f["beam"], o.HingeOnBeam.Position.BEGIN, name=NAME), "H"),
    (lambda m, f: m.create_hinge_on_plane((f["plane"], 1), name=NAME), "L"),
    (lambda m, f: m.create_point_support_on_beam(f["beam"], name=NAME), "Sb"),
    (lambda m, f: m.create_line_support_on_beam(f["beam"], name=NAME), "Slb"),
    (lambda m, f: m.create_line_support_on_plane((f["plane"], 2), name=NAME), "Sle"),
    (lambda m, f: m.create_point_load_node(f["nodes"][0], f["case"], 1.0, name=NAME), "F"),
    (lambda m, f: m.create_point_moment_node(f["nodes"][0], f["case"], 1.0, o.PointMomentNode.Direction.X,
                                             NAME), "M"),
    (lambda m, f: m.create_line_moment_on_beam(f["beam"], f["case"], 1.0, name=NAME), "LM"),
    (lambda m, f: m.create_line_moment_on_plane((f["plane"], 1), 1.0, load_case=f["case"], name=NAME), "LMS"),
    (lambda m, f: m.create_line_load_on_plane((f["plane"], 1), 1.0, load_case=f["case"], name=NAME), "LFS"),
    (lambda m, f: m.create_nonlinear_load_combination(o.NonLinearLoadCombination.Type.ULTIMATE, {}, name=NAME),
     "NC"),
    (lambda m, f: m.create_averaging_strip(f["plane"], strip_type=o.AveragingStrip.Type.POINT, point_1=(0, 0, 0),
                                           width=1, length=1, angle=0, direction=o.AveragingStrip.Direction.LONGITUDINAL,
                                           name=NAME), "RS"),
    (lambda m, f: m.create_section_on_plane((0, 0, 0), (1, 0, 0), name=NAME), "SE"),
])
@pytest.mark.parametrize("given", [None, "", "mine"])
def test_default_names(model, frame, make, prefix, given):
    global NAME
    NAME = given
    first, second = make(model, frame), make(model, frame)
    assert second.object_id == first.object_id + 1
    expected = given or f"{prefix}{second.object_id}"
    assert second.name == expected


NAME = None


def test_integration_strips_are_always_named_by_id(model, frame):
    a = model.create_integration_strip(frame["plane"], (0, 0, 0), (1, 0, 0), 0.5)
    assert (a.object_id, a.name) == (1, "CM1")


def test_required_names_are_kept_as_given(model, frame, material):
    assert model.create_node("", 0, 0, 0).name == ""
    assert model.create_open_slab("", frame["plane"], []).name == ""
    assert model.create_load_combination(None, o.LoadCombination.Type.ENVELOPE_ULTIMATE, {}).name is None


# Each row: a factory call with one reference of another model, and the message it raises.
@pytest.mark.parametrize("call, message", [
    (lambda m, f, x: m.create_beam(x["nodes"][0], f["nodes"][1], x["section"]),
     "Begin node not defined in current model"),
    (lambda m, f, x: m.create_beam(f["nodes"][0], x["nodes"][1], f["section"]),
     "End node not defined in current model"),
    (lambda m, f, x: m.create_beam(f["nodes"][0], f["nodes"][1], x["section"]),
     "Cross-section not defined in current model"),
    (lambda m, f, x: m.create_beam(f["nodes"][0], f["nodes"][1], f["section"], layer=x["layer"]),
     "Layer not defined in current model"),
    (lambda m, f, x: m.create_cross_link(f["beam"], x["beam"]), "Beam 2 not defined in current model"),
    (lambda m, f, x: m.create_rigid_arm("A", x["nodes"][0], f["nodes"][0], True, False),
     "Master node not defined in current model"),
    (lambda m, f, x: m.create_plane([f["nodes"][0], x["nodes"][1]], 0.2, material=f["material"]),
     "One or more corner nodes not defined in current model"),
    (lambda m, f, x: m.create_plane(f["nodes"], 0.2, material=f["material"], internal_nodes=[x["nodes"][0]]),
     "One or more internal nodes not defined in current model"),
    (lambda m, f, x: m.create_open_slab("O", x["plane"], [x["nodes"][0]]), "Plane not defined in current model"),
    (lambda m, f, x: m.create_hinge_on_plane(x["edge"]), "InternalEdge not defined in current model"),
    (lambda m, f, x: m.create_hinge_on_plane([f["plane"], 1]), "InternalEdge not defined in current model"),
    (lambda m, f, x: m.create_line_support_on_plane((x["plane"], 1)), "Plane not defined in current model"),
    (lambda m, f, x: m.create_line_support_on_beam(f["beam"], function_rz=x["function"]),
     "function_rz is not defined in current model"),
    (lambda m, f, x: m.create_subsoil("S", stiffness=1, nonlinear_function=x["function"]),
     "Non-linear function not defined in current model"),
    (lambda m, f, x: m.create_variable_load_case("V", "", x["group"], o.LoadCase.VariableLoadType.STATIC),
     "Load group not defined in current model"),
    (lambda m, f, x: m.create_permanent_load_case("P", "", f["group"], o.LoadCase.PermanentLoadType.STANDARD,
                                                  primary_effect=x["case"]),
     "Primary effect load case not defined in current model"),
    (lambda m, f, x: m.create_load_combination("C", o.LoadCombination.Type.ENVELOPE_ULTIMATE,
                                               {f["case"]: 1, x["case"]: 1}),
     "One or more load cases not defined in current model"),
    (lambda m, f, x: m.create_result_class("R", None, [x["combination"]]),
     "One or more nonlinear load combinations not defined in current model"),
    (lambda m, f, x: m.create_point_load_node(x["nodes"][0], x["case"], 1.0),
     "Load case not defined in current model"),
    (lambda m, f, x: m.create_point_moment_node(x["nodes"][0], x["case"], 1.0, o.PointMomentNode.Direction.X),
     "Node not defined in current model"),
    (lambda m, f, x: m.create_line_moment_on_beam(x["beam"], x["case"], 1.0),
     "Load case not defined in current model"),
    (lambda m, f, x: m.create_free_surface_load("Q", f["case"], o.FreeSurfaceLoad.Direction.Z, 1.0,
                                                selection=[x["plane"]]),
     "One or more planes are not defined in current model"),
    (lambda m, f, x: m.create_surface_support(f["plane"], x["subsoil"]), "Subsoil not defined in current model"),
    (lambda m, f, x: m.create_general_cross_section([x["element"]]),
     "One or more elements not defined in current model"),
    (lambda m, f, x: m.create_arbitrary_profile("AP", f["beam"], o.ArbitraryProfile.CDef.ABSOLUTE, f["section"],
                                                [x["span"]]),
     "One or more spans not defined in current model"),
    (lambda m, f, x: m.create_circular_plane(x["nodes"][0], 1, 0.2, material=f["material"]),
     "Center node not defined in current model"),
])
def test_references_of_another_model_are_refused(model, frame, material, call, message):
    other = Model()
    x = dict(other_frame := _frame(other, material))
    x["layer"] = other.create_layer()
    x["edge"] = other.create_internal_edge(x["plane"], x["nodes"][0], x["nodes"][3])
    x["function"] = other.create_nonlinear_function("F", o.NonLinearFunction.Type.TRANSLATION,
                                                    o.NonLinearFunction.Support.RIGID,
                                                    o.NonLinearFunction.Support.RIGID, [(0, 0)])
    x["subsoil"] = other.create_subsoil("S", stiffness=1)
    x["combination"] = other.create_nonlinear_load_combination(o.NonLinearLoadCombination.Type.ULTIMATE, {})
    x["element"] = other.create_general_cross_section_element("E", o.GeneralCrossSectionElement.Type.POLYGON,
                                                              [(0, 0), (1, 0), (1, 1)], material=material)
    x["span"] = other.create_arbitrary_profile_span(1.0, o.ArbitraryProfileSpan.TypeOfCss.PRISMATIC,
                                                    x["section"], x["section"],
                                                    o.ArbitraryProfileSpan.Alignment.CENTER_LINE)
    assert other_frame
    before = model._serialize()
    with pytest.raises(ValueError) as info:
        call(model, frame, x)
    assert info.value.args == (message,)
    assert model._serialize() == before


def _frame(model, material):
    nodes = [model.create_node(f"K{i}", float(i % 2), float(i // 2), 0.0) for i in range(4)]
    section = model.create_rectangular_cross_section("R", material, 0.3, 0.5)
    beam = model.create_beam(nodes[0], nodes[1], section)
    plane = model.create_plane([nodes[0], nodes[1], nodes[3], nodes[2]], 0.2, material=material)
    group = model.create_load_group("LG1", o.LoadGroup.LoadOption.PERMANENT)
    case = model.create_permanent_load_case("LC1", "dead", group, o.LoadCase.PermanentLoadType.STANDARD)
    return dict(nodes=nodes, section=section, beam=beam, plane=plane, group=group, case=case)


def test_first_failing_check_decides(model, frame, material):
    other = _frame(Model(), material)
    with pytest.raises(ValueError, match="^Begin node not defined in current model$"):
        model.create_beam(other["nodes"][0], frame["nodes"][1], other["section"])
    with pytest.raises(ValueError, match="^Load case not defined in current model$"):
        model.create_free_surface_load("Q", other["case"], o.FreeSurfaceLoad.Direction.Z, 1.0,
                                       selection=[other["plane"]])


def test_failed_call_uses_up_no_id(model, frame):
    beam = frame["beam"]
    with pytest.raises(ValueError, match="^stiffness_x must be defined when x = "):
        model.create_point_support_on_beam(beam, x=o.PointSupportLine.Freedom.FLEXIBLE)
    assert model.point_supports_line == ()
    assert model.create_point_support_on_beam(beam).object_id == 1


def test_empty_and_missing_sequences_pass(model, frame):
    plane = model.create_plane([], 0.1, material=frame["material"], internal_nodes=None)
    assert plane.object_id == 2
    combination = model.create_load_combination("C", o.LoadCombination.Type.ENVELOPE_ULTIMATE, {frame["case"]: 1.5})
    assert model.load_combinations == (combination,)
    rc = model.create_result_class("R", [combination])
    assert (rc.object_id, rc.name) == (1, "R")
    # No combination at all reaches the result class, which refuses it.
    with pytest.raises(ValueError, match="should at least consist of"):
        model.create_result_class("R", None, [])
    assert model.result_classes == (rc,)


def test_non_iterable_sequence_raises_type_error(model, frame):
    with pytest.raises(TypeError):
        model.create_plane(None, 0.1, material=frame["material"])
    assert model.planes == (frame["plane"],)


def test_layers(model):
    first = model.create_layer()
    assert (first.object_id, first.name) == (1, "Layer1")
    assert model.create_layer("").name == "Layer2"
    with pytest.raises(ValueError) as info:
        model.create_layer("Layer1")
    assert str(info.value) == "Layer 'Layer1' already exists in current model."
    other = Model()
    other.create_layer("Layer2")
    with pytest.raises(ValueError, match="'Layer2' already"):
        other.create_layer()
    assert len(other.layers) == 1 and len(model.layers) == 2


def test_concrete_updates_keep_every_record(model):
    a = model.update_concrete_material(5, "C30", o.Concrete.ECPart.GENERAL, fck=30e6)
    b = model.update_concrete_material(5, "C30", o.Concrete.ECPart.BRIDGES)
    assert model.concrete_materials == (a, b) and a.object_id == b.object_id == 5 and a.fck == 30e6


def test_concrete_part_outside_the_enumeration_is_refused(model):
    with pytest.raises(ValueError):
        model.update_concrete_material(5, "C30", 0)
    assert model.concrete_materials == ()


def test_selection_entries(model, frame, material):
    beam, node = frame["beam"], frame["nodes"][0]
    selection = model.create_selection("S", [beam, node, beam])
    entries = selection._serialize()["Selection"]["objects"]
    assert entries == [{"id": 1, "name": "B1", "type": "Beam"}, {"id": 1, "name": "K0", "type": "Node"},
                       {"id": 1, "name": "B1", "type": "Beam"}]
    with pytest.raises(ValueError, match="^Selection must have at least 1 object$"):
        model.create_selection("S", [])
    element = model.create_general_cross_section_element("E", o.GeneralCrossSectionElement.Type.OPENING, [])
    with pytest.raises(AttributeError):
        model.create_selection("S", [element])
    assert model.selections == (selection,)


def test_general_cross_section(model, material):
    T = o.GeneralCrossSectionElement.Type
    polygon = model.create_general_cross_section_element("P", T.POLYGON, [(0, 0), (1, 0), (1, 1)], material=material)
    hole = model.create_general_cross_section_element("H", T.OPENING, [(0.2, 0.2), (0.4, 0.2), (0.4, 0.4)])
    section = model.create_general_cross_section([hole, polygon], name="")
    assert (section.object_id, section.name) == (1, "CS1")
    for elements in ([], [hole], [polygon, polygon]):
        with pytest.raises(ValueError, match=r"^GeneralCrossSection should contain \(only\) one element"):
            model.create_general_cross_section(elements)
    with pytest.raises(ValueError, match="^One or more elements not defined in current model$"):
        model.create_general_cross_section([o.GeneralCrossSectionElement("X", T.POLYGON, [], material=material)])
    assert model.cross_sections == (section,)


@pytest.mark.parametrize("axis, vertex, axis_point", [
    (None, (0.0, 1.5, 0.0), (0, 0, 1)),
    ((0, 0, 2), (0.0, 1.5, 0.0), (0, 0, 2)),
    (Vector(1, 0, 0), (0.0, 1.5, 0.0), (1, 0, 0)),
    ((0, 1, 0), (0.0, 0.0, -1.5), (0, 1, 0)),
])
def test_circular_plane(model, material, axis, vertex, axis_point):
    center = model.create_node("C", 0, 0, 1)
    plane = model.create_circular_plane(center, 3, 0.2, material=material, axis=axis)
    vertex_node = model.nodes[-1]
    assert (vertex_node.object_id, vertex_node.name) == (2, "C_vertex")
    assert (vertex_node.x, vertex_node.y, vertex_node.z - 1) == pytest.approx(vertex)
    record = plane._serialize()["Plane"]
    assert (plane.object_id, plane.name) == (1, "S1")
    # The axis point is the centre moved by the axis as given, neither normalised nor scaled.
    assert record["axis"] == [axis_point[0], axis_point[1], axis_point[2] + 1]
    assert (record["center_node"], record["vertex_node"], record["corner_nodes"]) == (1, 2, [])
    assert model.create_node("N", 0, 0, 0).object_id == 3


def test_circular_plane_that_fails_stores_nothing(model, material):
    center = model.create_node("C", 0, 0, 0)
    foreign = Model().create_layer()
    with pytest.raises(ValueError, match="^Layer not defined in current model$"):
        model.create_circular_plane(center, 3, 0.2, material=material, layer=foreign)
    # The plane itself refuses this one, after its vertex node was placed: that node is not kept.
    with pytest.raises(ValueError, match="^orthotropy must be defined when fem_model = "):
        model.create_circular_plane(center, 3, 0.2, material=material, fem_model=o.Plane.FEMModel.ORTHOTROPIC)
    with pytest.raises(TypeError):
        model.create_circular_plane(center, "3", 0.2, material=material)
    assert model.nodes == (center,) and model.planes == ()
    assert model.create_circular_plane(center, 3, 0.2, material=material).object_id == 1
    assert model.nodes[-1].object_id == 2


def test_edge_references(model, frame):
    plane = frame["plane"]
    edge = model.create_internal_edge(plane, frame["nodes"][0], frame["nodes"][3])
    hinge = model.create_hinge_on_plane(edge)
    assert hinge.object_id == 1
    with pytest.raises(IndexError):
        model.create_hinge_on_plane(())
    with pytest.raises(ValueError, match=r"^edge must be between 1 and number of edges on plane \(4\)\.$"):
        model.create_line_support_on_plane((plane, 5))
    assert model.line_supports_surface == ()


def test_objects_handed_over_unchanged(model, frame):
    corners = list(frame["nodes"])
    plane = model.create_plane(corners, 0.3, material=frame["material"])
    corners.append(frame["nodes"][0])
    assert plane._serialize()["Plane"]["corner_nodes"][-1] == 1
    cases = {frame["case"]: 1.0}
    combination = model.create_load_combination("C", o.LoadCombination.Type.ENVELOPE_ULTIMATE, cases,
                                                 description="d")
    assert combination._serialize()["LoadCombination"]["description"] == "d"


@pytest.mark.alone
def test_reference_checks_take_constant_time(material):
    # A quadratic check would make the second half of the calls far slower than the first.
    def measure():
        model = Model()  # each try fills a store of its own
        section = model.create_rectangular_cross_section("R", material, 1, 1)
        nodes = [model.create_node("K", float(i), 0.0, 0.0) for i in range(40_001)]

        def beams(start, stop):
            began = time.perf_counter()
            for i in range(start, stop):
                model.create_beam(nodes[i], nodes[i + 1], section)
            return time.perf_counter() - began

        beams(0, 1_000)
        # Best of three batches each, against noise from a busy machine; a scan of the store would
        # make the late batches about fifteen times slower than the early ones.
        early = min(beams(start, start + 1_000) for start in (1_000, 2_000, 3_000))
        beams(4_000, 37_000)
        late = min(beams(start, start + 1_000) for start in (37_000, 38_000, 39_000))
        below(late, 4 * early + 0.01, "seconds of the best early batch", early)

    retried(measure)


def test_the_serialised_model_is_seen_by_the_collector_after_success_and_failure(model, material):
    class Failing:
        def _serialize(self):
            raise RuntimeError("failed")

    _frame(model, material)
    result = model._serialize()
    assert result["nodes"] and unseen(result) == []
    data, model._project_data = model._project_data, Failing()
    with pytest.raises(RuntimeError, match="failed"):
        model._serialize()
    model._project_data = data
    assert model._serialize() == result and unseen(model._serialize()) == []



class _Node:
    pass


def _nested_model_seen(nested, through):
    """Serialises a model one of whose nodes serialises as another model does, through C code
    (`nested(model)`: Model._serialize, or its plain-Python twin): what Python code that gets the
    nested result sees, and whether a cycle it made through the result is freed while the outer
    serialisation still runs (a later object's hook collects)."""
    model, other = Model(), Model()
    other.create_node("X", 1.0, 1.0, 1.0)
    node, seen, watched = model.create_node("K", 0.0, 0.0, 0.0), [], []

    def look(start, result):
        seen.append([gc.is_tracked(result), gc.is_tracked(result["nodes"])])
        cycle = _Node()
        cycle.result = result
        result["nodes"].append(cycle)
        watched.append(weakref.ref(cycle))
        return {"K": {}}

    class Later:
        def _serialize(self):
            if through == "a C cache":
                look(None, node._serialize())
            gc.collect()
            seen.append([cycle() is None for cycle in watched])
            return {}

    if through == "a C cache":
        node._serialize = functools.cache(functools.partial(nested, other))
    else:
        node._serialize = functools.partial(functools.reduce, look, map(nested, [other]), 0)
    model._beams.append(Later())
    model._serialize()
    return seen


@pytest.mark.parametrize("through", ["a C cache", "C code"])
def test_a_nested_models_result_reaches_python_code_tracked(through):
    twin = _nested_model_seen(lambda model: copy.deepcopy(model._serialize()), through)
    assert twin == [[True, True], [through != "a C cache"]]
    assert _nested_model_seen(Model._serialize, through) == twin
