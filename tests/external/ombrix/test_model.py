import json

import pytest

from korvel.errors import ModelError
from korvel.external.ombrix import (
    CircleArc, CrossSection, Domain, Line, LoadCase, LoadCombination, Material, Member, Model, Node, NodeSupport,
    Object, Reference, Section, _CalculationInterface, _InstructionList, _Point3D, _ReferenceAngle, _ReferenceAxis,
    _ReferenceData, _ReferencePlane, _ReferencePoint, _ReferenceVector,
)

ZERO = {"x": 0.0, "y": 0.0, "z": 0.0}
EMPTY = {"Functions": [], "Properties": []}
LINEAR_ANALYSIS = ("LinearAnalysis", {"UserInteraction": 1})
PAYLOAD_KEYS = ["References", "Materials", "Nodes", "CrossSections", "Lines", "Domains", "NodesSupports",
                "LineSupports", "LoadCases", "Loads", "LoadCombinations", "Calculation"]
PROPERTIES = ["references", "materials", "nodes", "cross_sections", "lines", "domains", "node_supports",
              "line_supports", "load_cases", "loads", "load_combinations", "sections", "results"]


class Recorder:
    """Stands in for the interface behind a line or a domain: records each call it is handed."""

    def __init__(self, result=None, error=None):
        self.calls = []
        self.result = result
        self.error = error

    def __getattr__(self, name):
        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            if self.error:
                raise self.error
            return self.result
        return call


# ---- instruction list ------------------------------------------------------------------------

def test_instruction_list_records_in_order():
    instructions = _InstructionList()
    assert list(instructions.serialize().items()) == [("Functions", []), ("Properties", [])]
    beam = {"LineId": 1}
    instructions.add_function("DefineAsBeam", beam)
    instructions.add_function("SplitByN", {"n": 2})
    instructions.add_function("SplitByN", {"n": 2})
    assert instructions.serialize() == {
        "Functions": [("DefineAsBeam", beam), ("SplitByN", {"n": 2}), ("SplitByN", {"n": 2})], "Properties": []}
    assert instructions.serialize()["Functions"][0][1] is beam
    instructions.add_property("Reference", {"ReferenceIndex": 1, "LineIndex": 1})
    assert len(instructions.serialize()["Functions"]) == 3
    assert json.dumps(instructions.serialize()) == (
        '{"Functions": [["DefineAsBeam", {"LineId": 1}], ["SplitByN", {"n": 2}], ["SplitByN", {"n": 2}]], '
        '"Properties": [["Reference", {"ReferenceIndex": 1, "LineIndex": 1}]]}')


def test_instruction_list_serialises_live_lists():
    instructions = _InstructionList()
    first, second = instructions.serialize(), instructions.serialize()
    assert first is not second and first["Functions"] is second["Functions"] is instructions._functions
    parameters = {"a": 1}
    instructions.add_function("Add", parameters)
    parameters["a"] = 2  # recorded as given, not copied
    assert first["Functions"] == [("Add", {"a": 2})] and first["Properties"] is instructions._properties


# ---- points and arcs -------------------------------------------------------------------------

@pytest.mark.parametrize("xyz, record", [
    ((1, 2, 3), {"x": 1, "y": 2, "z": 3}),
    ([1.5, 0.0, -2.0], {"x": 1.5, "y": 0.0, "z": -2.0}),
    ((1, 2, 3, 4), {"x": 1, "y": 2, "z": 3}),
    ("abc", {"x": "a", "y": "b", "z": "c"}),
])
def test_point_from_tuple(xyz, record):
    point = _Point3D.from_tuple(xyz)
    assert type(point) is _Point3D and list(point.serialize().items()) == list(record.items())
    assert type(point.serialize()["x"]) is type(record["x"])


@pytest.mark.parametrize("xyz, error", [((1, 2), IndexError), (5, TypeError), ({"x": 1}, KeyError)])
def test_point_from_tuple_errors(xyz, error):
    with pytest.raises(error):
        _Point3D.from_tuple(xyz)


def test_point_from_tuple_builds_the_calling_class():
    class Sub(_Point3D):
        pass

    assert type(Sub.from_tuple((0, 0, 0))) is Sub


def test_circle_arc():
    center = [0.0, 0.0, 0.0]
    arc = CircleArc(center, (0.0, 0.0, 1.0), -1.5708)
    assert arc.center is center
    record = arc._serialize()
    assert list(record) == ["Center", "NormalVector", "Alfa"]
    assert record == {"Center": ZERO, "NormalVector": {"x": 0.0, "y": 0.0, "z": 1.0}, "Alfa": -1.5708}
    assert arc._serialize() == record and arc._serialize() is not record
    arc.center = (1, 2)
    with pytest.raises(IndexError):
        arc._serialize()


# ---- references ------------------------------------------------------------------------------

ZERO_RECORD = {"Point": {"P": ZERO}, "Vector": {"P1": ZERO, "P2": ZERO}, "Axis": {"P1": ZERO, "P2": ZERO},
               "Plane": {"P1": ZERO, "P2": ZERO, "P3": ZERO}, "Beta": {"Beta": 0.0}}


def test_reference_data_zero_record():
    record = _ReferenceData().serialize()
    assert list(record) == ["Point", "Vector", "Axis", "Plane", "Beta"] and record == ZERO_RECORD
    assert type(record["Point"]["P"]["x"]) is float
    data = _ReferenceData(None, None, None, None, None)
    assert data.serialize() == ZERO_RECORD and data.serialize() is not data.serialize()
    assert [(type(r), r.id) for r in (data.point, data.vector, data.axis, data.plane, data.angle)] == [
        (_ReferencePoint, 0), (_ReferenceVector, 0), (_ReferenceAxis, 0), (_ReferencePlane, 0), (_ReferenceAngle, 0)]


@pytest.mark.parametrize("reference, kind, section, content", [
    (_ReferencePoint(3, 1, 2, 3), Reference._Type.POINT, "Point", {"P": {"x": 1, "y": 2, "z": 3}}),
    (_ReferenceVector(2, [0, 0, 0], (0, 0, 1)), Reference._Type.VECTOR, "Vector",
     {"P1": {"x": 0, "y": 0, "z": 0}, "P2": {"x": 0, "y": 0, "z": 1}}),
    (_ReferenceAxis(2, [0, 0, 0], (0, 0, 1, 9)), Reference._Type.AXIS, "Axis",
     {"P1": {"x": 0, "y": 0, "z": 0}, "P2": {"x": 0, "y": 0, "z": 1}}),
    (_ReferencePlane(1, (1, 0, 0), (0, 1, 0), (0, 0, 1)), Reference._Type.PLANE, "Plane",
     {"P1": {"x": 1, "y": 0, "z": 0}, "P2": {"x": 0, "y": 1, "z": 0}, "P3": {"x": 0, "y": 0, "z": 1}}),
    (_ReferenceAngle(1, 0.5), Reference._Type.ANGLE, "Beta", {"Beta": 0.5}),
])
def test_reference_kinds(reference, kind, section, content):
    assert reference._type is kind and type(reference)._type is kind
    assert isinstance(reference, Reference) and isinstance(reference, Object)
    record = reference._serialize()
    assert record == {**ZERO_RECORD, section: content}
    assert list(record) == list(ZERO_RECORD)


def test_reference_fields_are_kept_as_given():
    start, end = [0, 0, 0], [0, 0, 1]
    vector = _ReferenceVector(2, start, end)
    assert (vector.id, vector.point_1, vector.point_2) == (2, start, end) and vector.point_1 is start
    point = _ReferencePoint(3, 1, 2, 3)
    assert (point.id, point.x, point.y, point.z) == (3, 1, 2, 3)
    assert _ReferenceAngle(4, 0.25).angle == 0.25
    with pytest.raises(TypeError):
        Reference(5)


def test_short_triple_fails_only_when_serialised():
    plane = _ReferencePlane(1, (0, 0, 0), (1, 0, 0), (0, 1))
    data = _ReferenceData(plane=plane)
    assert data.plane is plane
    with pytest.raises(IndexError):
        plane._serialize()


# ---- model objects ---------------------------------------------------------------------------

def test_objects_keep_their_values():
    node = Node(3, 1.0, 2, 0.5)
    assert (node.id, node.x, node.y, node.z) == (3, 1.0, 2, 0.5) and type(node.y) is int
    material = Material(1, "C30/37")
    assert (material.id, material.name) == (1, "C30/37")
    assert NodeSupport(4).id == 4 and Object(5).id == 5
    assert (CrossSection(2, "R").name, LoadCase(1, "LC1").name, LoadCombination(3, "C").id) == ("R", "LC1", 3)
    interface = object()
    section = Section(2, interface, "S1")
    assert section._interface is interface and section.name == "S1" and section.id == 2
    assert Material(1, "C30/37") != material and Material(1, "C30/37") is not material


@pytest.mark.parametrize("obj, name", [
    (CrossSection(1, "R"), "name"), (Node(1, 0, 0, 0), "x"), (Material(1, "M"), "id"),
    (Line(1, None, None, None), "start_node"),
])
def test_properties_are_read_only(obj, name):
    before = getattr(obj, name)
    with pytest.raises(AttributeError):
        setattr(obj, name, "new")
    with pytest.raises(AttributeError):
        delattr(obj, name)
    assert getattr(obj, name) == before


@pytest.mark.parametrize("make", [lambda: Node(1, 2, 3), lambda: Material(1), lambda: Object(),
                                  lambda: NodeSupport(1, 2), lambda: Section(1, None)])
def test_constructor_arguments_are_bound(make):
    with pytest.raises(TypeError):
        make()


def test_line_and_member():
    start, end = Node(1, 0, 0, 0), Node(2, 1, 0, 0)
    line = Line(5, Recorder(), start, end)
    assert line.start_node is start and line.end_node is end and line.id == 5
    member = Member(line, Member._Type.BEAM)
    assert member.id == 5 and member._line is line and member._type is Member._Type.BEAM
    with pytest.raises(AttributeError):
        Member(object(), Member._Type.RIB)


def test_line_hands_its_operations_to_its_interface():
    member = object()
    interface = Recorder(result=member)
    line = Line(1, interface, Node(1, 0, 0, 0), Node(2, 1, 0, 0))
    material, css, css_end, reference = object(), object(), object(), object()
    assert line.define_as_beam(material, css) is member
    assert line.define_as_beam(material, css, css_end, local_z_reference=reference) is member
    assert line.split_by_number(4) is None
    assert interface.calls == [
        ("define_as_beam", (line, material, css, None), {"local_z_reference": None}),
        ("define_as_beam", (line, material, css, css_end), {"local_z_reference": reference}),
        ("split_by_number", (line, 4), {}),
    ]
    with pytest.raises(TypeError):
        line.define_as_beam(material, css, css_end, reference)
    assert len(interface.calls) == 3


def test_domain_hands_its_operations_to_its_interface():
    interface = Recorder(result="ignored")
    domain = Domain(2, interface)
    assert domain.generate_mesh(Domain.MeshGeometry.QUAD, 0.5) is None
    assert domain.set_eccentricity(Domain.EccentricityType.TOP_ALIGNED) is None
    domain.set_eccentricity(Domain.EccentricityType.ONE_WAY, ecc_1=0.1, p1=(0, 0, 0), ecc_2=0.2, p2=(1, 0, 0))
    assert interface.calls == [
        ("generate_mesh_on_domains", ([domain], Domain.MeshGeometry.QUAD, 0.5),
         {"mesh_type": Domain.MeshType.UNIFORM, "fit_to_point_loads": None, "fit_to_line_loads": None,
          "fit_to_surface_loads": None, "quad_mesh_quality": 2}),
        ("set_eccentricity", (domain, Domain.EccentricityType.TOP_ALIGNED),
         {"ecc_1": None, "p1": None, "ecc_2": None, "p2": None, "ecc_3": None, "p3": None}),
        ("set_eccentricity", (domain, Domain.EccentricityType.ONE_WAY),
         {"ecc_1": 0.1, "p1": (0, 0, 0), "ecc_2": 0.2, "p2": (1, 0, 0), "ecc_3": None, "p3": None}),
    ]
    assert interface.calls[0][1][0] is not interface.calls[0][1]  # a new list for each call
    with pytest.raises(TypeError):
        domain.generate_mesh(Domain.MeshGeometry.QUAD, 0.5, Domain.MeshType.ADAPTIVE)


def test_interface_errors_reach_the_caller():
    error = ModelError("'ecc_1' must be set for eccentricity_type = CONSTANT")
    domain = Domain(1, Recorder(error=error))
    with pytest.raises(ModelError) as raised:
        domain.set_eccentricity(Domain.EccentricityType.CONSTANT)
    assert raised.value is error
    with pytest.raises(ModelError):
        Line(1, Recorder(error=ModelError("x")), None, None).define_as_beam(None, None)


# ---- interfaces as sequences -----------------------------------------------------------------

@pytest.mark.parametrize("name", PROPERTIES[:-1])
def test_new_interface_is_an_empty_sequence(name):
    interface = getattr(Model(), name)
    assert len(interface) == 0 and list(interface) == [] and not interface
    assert None not in interface and interface._serialize() == EMPTY
    with pytest.raises(IndexError):
        interface[0]


@pytest.mark.parametrize("name", PROPERTIES[:-1])
def test_sequence_access(name):
    interface = getattr(Model(), name)
    objects = [Object(i + 1) for i in range(3)]
    interface._objects.extend(objects)
    assert len(interface) == 3 and list(interface) == objects and bool(interface)
    assert interface[0] is objects[0] and interface[-1] is objects[2]
    assert interface[1:3] == objects[1:] and type(interface[1:3]) is list
    assert objects[1] in interface and Object(2) not in interface
    with pytest.raises(TypeError):
        interface["a"]
    with pytest.raises(IndexError):
        interface[3]


def test_membership_is_identity():
    class Lenient:
        def __eq__(self, other):
            return True

    model = Model()
    node = Node(1, 0, 0, 0)
    model.nodes._objects.append(node)
    assert node in model.nodes and Lenient() not in model.nodes
    assert node not in Model().nodes and node not in model.lines


def test_iteration_sees_objects_added_meanwhile():
    nodes = Model().nodes
    nodes._objects.append(Node(1, 0, 0, 0))
    seen = []
    for node in nodes:
        seen.append(node.id)
        if node.id < 3:
            nodes._objects.append(Node(node.id + 1, 0, 0, 0))
    assert seen == [1, 2, 3]


# ---- model -----------------------------------------------------------------------------------

def test_model_interfaces():
    model = Model()
    for name in PROPERTIES:
        assert getattr(model, name) is getattr(model, name) is getattr(model, "_" + name)
        with pytest.raises(AttributeError):
            setattr(model, name, None)
        with pytest.raises(AttributeError):
            delattr(model, name)
    assert list(vars(model)) == ["_references", "_materials", "_nodes", "_cross_sections", "_lines", "_domains",
                                 "_node_supports", "_line_supports", "_load_cases", "_loads", "_load_combinations",
                                 "_calculations", "_sections", "_results"]
    assert model.node_supports._lines is model.lines and model.lines._members == {}
    results = model.results
    assert (results._nodes, results._node_supports, results._lines, results._sections) == (
        model.nodes, model.node_supports, model.lines, model.sections)
    assert isinstance(model._calculations, _CalculationInterface) and not hasattr(model, "calculations")
    other = Model()
    assert all(getattr(other, name) is not getattr(model, name) for name in PROPERTIES)
    with pytest.raises(TypeError):
        Model(1)


def test_new_model_payload():
    payload = Model()._serialize()
    assert list(payload) == PAYLOAD_KEYS
    assert all(payload[key] == EMPTY for key in PAYLOAD_KEYS[:-1])
    assert json.loads(json.dumps(payload["Calculation"])) == {
        "Functions": [["LinearAnalysis", {"UserInteraction": 1}]], "Properties": []}
    assert type(payload["Calculation"]["Functions"][0][1]["UserInteraction"]) is int


def test_serialising_does_not_change_the_model():
    model = Model()
    first = model._serialize()
    second = model._serialize()
    assert first == second and first["Calculation"]["Functions"] == [LINEAR_ANALYSIS]
    assert first["Calculation"]["Functions"] is not second["Calculation"]["Functions"]
    assert model._calculations._serialize() == EMPTY


def test_payload_values_are_live_lists():
    model = Model()
    payload = model._serialize()
    model.nodes._instructions.add_function("Add", {"x": 0})
    assert payload["Nodes"]["Functions"] == [("Add", {"x": 0})]
    recorded = ("Other", {"a": 1})
    model._calculations.instructions.add_function(*recorded)
    assert model._serialize()["Calculation"]["Functions"] == [recorded, LINEAR_ANALYSIS]


def test_sections_and_results_travel_outside_the_payload():
    model = Model()
    model.sections._instructions.add_function("Add", {"Name": "S1"})
    model.results._displacement_instructions.add_function("NodalDisplacementByLoadCaseId", {"NodeId": 1})
    payload = model._serialize()
    assert list(payload) == PAYLOAD_KEYS and "Add" not in json.dumps(payload)
    requests = model.results._serialize()
    assert list(requests) == ["Forces", "Displacements", "Sections"]
    assert requests["Forces"] == EMPTY
    assert requests["Displacements"]["Functions"] == [("NodalDisplacementByLoadCaseId", {"NodeId": 1})]
    assert requests["Sections"]["Functions"] is model.sections._instructions._functions


def test_calculation_interface():
    calculation = _CalculationInterface()
    assert calculation._serialize() == EMPTY
    calculation.create_linear_analysis()
    calculation.create_linear_analysis()
    assert calculation._serialize() == {"Functions": [LINEAR_ANALYSIS, LINEAR_ANALYSIS], "Properties": []}
