import json

import pytest

from korvel.errors import ModelError
from korvel.external.ombrix import (
    CircleArc, CrossSection, Domain, Line, LineSupport, Load, LoadCombination, Material, Member, Model, Node,
    NodeSupport, Section, _InstructionList,
)

ZERO = {"x": 0.0, "y": 0.0, "z": 0.0}
EMPTY = {"Functions": [], "Properties": []}


def functions(interface):
    return interface._instructions.serialize()["Functions"]


def unchanged(interface):
    """What a refused call must leave as it was: the instructions and the objects."""
    return [list(functions(interface)), list(interface._instructions.serialize()["Properties"]),
            list(interface._objects)]


@pytest.fixture
def model():
    return Model()


CONCRETE = dict(e_x=3.3e7, nu_x=0.2, rho=2500, f_ck=3.0e4, gamma_c=1.5, alpha_cc=1.0)


# ---- references ------------------------------------------------------------------------------

def test_references_share_one_numbering(model):
    references = model.references
    made = [references.create_point(1, 2, 3), references.create_angle(angle=0.5),
            references.create_axis((0, 0, 0), (0, 0, 1)), references.create_vector((0, 0, 0), (0, 0, 1)),
            references.create_plane((0, 0, 0), (1, 0, 0), (0, 1, 0))]
    assert [r.id for r in made] == [1, 2, 3, 4, 5] and list(references) == made
    assert [type(r).__name__ for r in made] == [
        "_ReferencePoint", "_ReferenceAngle", "_ReferenceAxis", "_ReferenceVector", "_ReferencePlane"]
    recorded = functions(references)
    assert [name for name, _ in recorded] == ["Add"] * 5
    assert [p["Item"]["ReferenceType"] for _, p in recorded] == [1, 5, 3, 2, 4]
    assert all(type(p["Item"]["ReferenceType"]) is int and list(p) == ["Item"] for _, p in recorded)
    assert list(recorded[0][1]["Item"]) == ["ReferenceType", "ReferenceData"]
    assert recorded[0][1]["Item"]["ReferenceData"]["Point"] == {"P": {"x": 1, "y": 2, "z": 3}}
    assert recorded[1][1]["Item"]["ReferenceData"]["Beta"] == {"Beta": 0.5}
    assert recorded[1][1]["Item"]["ReferenceData"]["Point"] == {"P": ZERO}
    assert recorded[2][1]["Item"]["ReferenceData"]["Axis"] == {"P1": {"x": 0, "y": 0, "z": 0},
                                                               "P2": {"x": 0, "y": 0, "z": 1}}
    assert recorded[3][1]["Item"]["ReferenceData"]["Vector"] == recorded[2][1]["Item"]["ReferenceData"]["Axis"]
    assert recorded[3][1]["Item"]["ReferenceData"]["Axis"] == {"P1": ZERO, "P2": ZERO}
    assert model.references._instructions.serialize()["Properties"] == []


def test_reference_that_cannot_be_written_is_not_kept(model):
    references = model.references
    references.create_point(0, 0, 0)
    before = unchanged(references)
    with pytest.raises(IndexError):
        references.create_plane((0, 0, 0), (1, 0, 0), (0, 1))
    assert unchanged(references) == before
    assert references.create_angle(0.5).id == 2


# ---- materials -------------------------------------------------------------------------------

def test_concrete_material_record(model):
    material = model.materials.create_concrete_eurocode(**CONCRETE)
    assert (type(material), material.id, material.name) == (Material, 1, "1")
    [(name, record)] = functions(model.materials)
    assert name == "AddConcrete_EuroCode"
    assert list(record.items()) == [
        ("NationalDesignName", ""), ("MaterialDesignName", ""), ("Name", "1"), ("FillColour", 0),
        ("ContourColour", 0), ("Ex", 3.3e7), ("Ey", 3.3e7), ("Ez", 3.3e7), ("Nux", 0.2), ("Nuy", 0.2),
        ("Nuz", 0.2), ("Alfax", 0.0), ("Alfay", 0.0), ("Alfaz", 0.0), ("Rho", 2500), ("Fck", 3.0e4),
        ("GammaC", 1.5), ("Alfacc", 1.0), ("Fit", 0.0)]


def test_concrete_material_fallbacks_only_for_none(model):
    model.materials.create_concrete_eurocode(**CONCRETE, e_y=0, nu_z=0.3, alpha_x=1e-5, alpha_y=None,
                                             alpha_z=2e-5, phi_t=2, material_code="C30/37", name="")
    record = functions(model.materials)[0][1]
    assert (record["Ey"], record["Ez"], record["Nuy"], record["Nuz"]) == (0, 3.3e7, 0.2, 0.3)
    assert (record["Alfax"], record["Alfay"], record["Alfaz"], record["Fit"]) == (1e-5, 1e-5, 2e-5, 2)
    assert (record["MaterialDesignName"], record["Name"]) == ("C30/37", "1")


def test_material_names(model):
    materials = model.materials
    assert materials.add_from_catalog("C12/15", Material.DesignCode.EURO_CODE).id == 1
    assert materials.add_from_catalog(name="C12/15", national_design_code=Material.DesignCode.EURO_CODE).id == 2
    assert functions(materials) == [("AddFromCatalog", {"NationalDesignCode": 2, "MaterialName": "C12/15"})] * 2
    assert materials.create_concrete_eurocode(**CONCRETE).name == "3"
    before = unchanged(materials)
    for name in ("C12/15", "3"):
        with pytest.raises(ModelError, match=f"^Material with name '{name}' already exists$"):
            materials.create_concrete_eurocode(**CONCRETE, name=name)
    assert unchanged(materials) == before
    # An automatic name is checked like a given one: material 5 would be "5", which is taken.
    assert materials.create_concrete_eurocode(**CONCRETE, name="5").id == 4
    with pytest.raises(ModelError, match="^Material with name '5' already exists$"):
        materials.create_concrete_eurocode(**CONCRETE)
    assert [m.name for m in materials] == ["C12/15", "C12/15", "3", "5"]


@pytest.mark.parametrize("call, error", [
    (lambda m: m.materials.create_concrete_eurocode(1, **CONCRETE), TypeError),
    (lambda m: m.materials.create_concrete_eurocode(e_x=1), TypeError),
    (lambda m: m.materials.add_from_catalog("C12/15", 2), AttributeError),
    (lambda m: m.cross_sections.create_rectangular(0.1, 0.2, 0), TypeError),
    (lambda m: m.cross_sections.create_rectangular(0.1, 0.2, process=1), AttributeError),
    (lambda m: m.nodes.create(0, 0), TypeError),
])
def test_refused_calls_record_nothing(model, call, error):
    with pytest.raises(error):
        call(model)
    assert all(len(i) == 0 and functions(i) == [] for i in (model.materials, model.cross_sections, model.nodes))


# ---- nodes and cross-sections ----------------------------------------------------------------

def test_nodes(model):
    first, second = model.nodes.create(0, 0, 0), model.nodes.create(x=0, y=0, z=0)
    assert (first.id, second.id, first is not second) == (1, 2, True)
    assert (second.x, second.y, second.z) == (0, 0, 0)
    assert functions(model.nodes) == [("Add", {"x": 0, "y": 0, "z": 0})] * 2
    assert type(functions(model.nodes)[0][1]["x"]) is int and list(model.nodes) == [first, second]


def test_cross_sections(model):
    css = model.cross_sections
    assert (css.create_rectangular(0.01, 0.01).name, css.create_circular(0.3).name) == ("1", "2")
    welded = css.create_rectangular(0.2, 0.4, process=CrossSection.Process.WELDED, name="R")
    assert (type(welded), welded.id, welded.name) == (CrossSection, 3, "R")
    assert functions(css) == [("AddRectangular", {"Name": "1", "b": 0.01, "h": 0.01, "Process": 0}),
                              ("AddCircle", {"Name": "2", "d": 0.3}),
                              ("AddRectangular", {"Name": "R", "b": 0.2, "h": 0.4, "Process": 2})]
    assert list(functions(css)[0][1]) == ["Name", "b", "h", "Process"]
    before = unchanged(css)
    with pytest.raises(ModelError, match="^Cross-section with name 'R' already exists$"):
        css.create_circular(0.5, name="R")
    with pytest.raises(ModelError, match="^Cross-section with name '2' already exists$"):
        css.create_rectangular(1, 1, name="2")
    assert unchanged(css) == before
    assert css.create_circular(0.5, name="").name == "4"


# ---- lines -----------------------------------------------------------------------------------

ELLIPSE = {"Center": {"x": 0, "y": 0, "z": 0}, "NormalVector": {"x": 0, "y": 0, "z": 0}, "Alfa": 0.0, "Ratio": 0.0,
           "StartAlfa": 0.0, "EndAlfa": 0.0}


@pytest.fixture
def frame(model):
    """Four nodes, a material, a cross-section and three lines of a fresh model."""
    nodes = [model.nodes.create(i, 0, 0) for i in range(4)]
    material = model.materials.add_from_catalog("C30/37", Material.DesignCode.EURO_CODE)
    css = model.cross_sections.create_rectangular(0.2, 0.4)
    lines = [model.lines.create(nodes[i], nodes[i + 1]) for i in range(3)]
    return nodes, material, css, lines


def test_line_records(model):
    start, end = model.nodes.create(0, 0, 0), model.nodes.create(1, 0, 0)
    straight = model.lines.create(start, end)
    arc = model.lines.create(start, end, CircleArc((1, 0, 0), (0, 0, 1), 1.5))
    loop = model.lines.create(start_node=end, end_node=end, circle_arc=None)
    assert [line.id for line in (straight, arc, loop)] == [1, 2, 3] and model.lines[2] is loop
    assert straight.start_node is start and straight.end_node is end and straight._interface is model.lines
    (_, first), (_, second), (_, third) = functions(model.lines)
    assert list(first.items()) == [
        ("StartNode", 1), ("EndNode", 2), ("GeomType", 0),
        ("GeomData", {"CircleArc": {"Center": ZERO, "NormalVector": ZERO, "Alfa": 0.0}, "EllipseArc": ELLIPSE})]
    assert type(first["GeomData"]["CircleArc"]["Center"]["x"]) is float
    assert type(first["GeomData"]["EllipseArc"]["Center"]["x"]) is int
    assert second["GeomType"] == 1 and second["GeomData"] == {
        "CircleArc": {"Center": {"x": 1, "y": 0, "z": 0}, "NormalVector": {"x": 0, "y": 0, "z": 1}, "Alfa": 1.5},
        "EllipseArc": ELLIPSE}
    assert (third["StartNode"], third["EndNode"]) == (2, 2)
    assert first["GeomData"]["EllipseArc"] is not second["GeomData"]["EllipseArc"]


@pytest.mark.parametrize("args", [(object(), None), (None, None, CircleArc((0, 0), (0, 0, 1), 1))])
def test_line_that_cannot_be_written_is_not_kept(model, args):
    node = model.nodes.create(0, 0, 0)
    with pytest.raises((AttributeError, IndexError)):
        model.lines.create(*[a if a is not None else node for a in args])
    assert unchanged(model.lines) == [[], [], []]


def test_define_as_beam(model, frame):
    nodes, material, css, lines = frame
    other_css = model.cross_sections.create_circular(0.3)
    vector = model.references.create_vector((0, 0, 0), (0, 0, 1))
    member = lines[1].define_as_beam(material, css)
    assert (type(member), member.id, member._line, member._type) == (Member, 2, lines[1], Member._Type.BEAM)
    assert model.lines._members == {2: member}
    model.lines.define_as_beam(lines[0], material, css, other_css, local_z_reference=vector)
    newest = lines[1].define_as_beam(material, other_css)
    assert list(model.lines._members.items()) == [(2, newest), (1, model.lines._members[1])]
    beams = [p for name, p in functions(model.lines) if name == "DefineAsBeam"]
    assert list(beams[0].items()) == [("MaterialIndex", 1), ("StartCrossSectionIndex", 1),
                                      ("EndCrossSectionIndex", 1), ("StartEccentricity", ZERO),
                                      ("EndEccentricity", ZERO), ("LineIndex", 2)]
    assert beams[0]["StartEccentricity"] is not beams[0]["EndEccentricity"]
    assert (beams[1]["EndCrossSectionIndex"], beams[1]["LineIndex"]) == (2, 1)
    assert model.lines._instructions.serialize()["Properties"] == [
        ("Reference", {"ReferenceIndex": 1, "LineIndex": 1})]
    assert len(model.lines) == 3


@pytest.mark.parametrize("make", [
    lambda refs: refs.create_axis((0, 0, 0), (0, 0, 1)), lambda refs: refs.create_point(0, 0, 1),
    lambda refs: refs.create_plane((0, 0, 0), (1, 0, 0), (0, 1, 0)), lambda refs: refs.create_angle(1.0),
    lambda refs: "vector",
])
def test_beam_reference_must_be_a_vector(model, frame, make):
    nodes, material, css, lines = frame
    reference = make(model.references)
    before = unchanged(model.lines)
    with pytest.raises(ModelError, match=r"^reference must be of type 'vector'$"):
        lines[0].define_as_beam(material, css, local_z_reference=reference)
    assert unchanged(model.lines) == before and model.lines._members == {}


def test_split_by_number(model, frame):
    line = frame[3][2]
    assert line.split_by_number(3) is None and model.lines.split_by_number(line, 0) is None
    assert functions(model.lines)[-2:] == [("SplitByN", {"N": 3, "LineIndex": 3}),
                                           ("SplitByN", {"N": 0, "LineIndex": 3})]
    assert len(model.lines) == 3 and model.lines._members == {}


# ---- domains ---------------------------------------------------------------------------------

def test_domain_records(model, frame):
    nodes, material, css, lines = frame
    domain = model.domains.create(lines + [lines[0]], surface_type=Domain.SurfaceType.SHELL, thickness=0.2,
                                  material=material)
    assert (type(domain), domain.id, domain._interface) == (Domain, 1, model.domains)
    assert functions(model.domains)[0] == ("Add", {"LineIds": [1, 2, 3, 1], "SurfaceAttr": {
        "Thickness": 0.2, "SurfaceType": 4, "RefZId": 0, "RefXId": 0, "MaterialId": 1, "ElasticFoundation": ZERO,
        "NonLinearity": {"x": 0, "y": 0, "z": 0}, "Resistance": ZERO, "Characteristics": 0}})
    attributes = functions(model.domains)[0][1]["SurfaceAttr"]
    assert list(attributes) == ["Thickness", "SurfaceType", "RefZId", "RefXId", "MaterialId", "ElasticFoundation",
                                "NonLinearity", "Resistance", "Characteristics"]
    assert type(attributes["ElasticFoundation"]["x"]) is float and type(attributes["NonLinearity"]["x"]) is int
    domain.generate_mesh(Domain.MeshGeometry.QUAD, 0.5)
    second = model.domains.create(iter(lines), surface_type=Domain.SurfaceType.PLATE, thickness=0.3,
                                  material=material)
    assert second.id == 2 and len(functions(model.domains)) == 3
    with pytest.raises(TypeError):
        model.domains.create(lines, Domain.SurfaceType.SHELL, 0.2, material)
    assert len(model.domains) == 2


def test_mesh_records(model, frame):
    domains = model.domains
    domain = domains.create(frame[3], surface_type=Domain.SurfaceType.SHELL, thickness=0.2, material=frame[1])
    domain.generate_mesh(Domain.MeshGeometry.QUAD, 0.5)
    domains.generate_mesh_on_domains([], Domain.MeshGeometry.MIXED, 1, mesh_type=Domain.MeshType.ADAPTIVE,
                                     fit_to_point_loads=0, fit_to_line_loads=0.25, quad_mesh_quality=6)
    (_, default), (_, fitted) = functions(domains)[1:]
    assert list(default) == ["MeshParameters", "DomainIds"] and default["DomainIds"] == [1]
    assert list(default["MeshParameters"].items()) == [
        ("MeshSize", 0.5), ("MeshType", 1), ("IsFitToPointLoad", 0), ("FitToPointLoadValue", 0.0),
        ("IsFitToLineLoad", 0), ("FitToLineLoadValue", 0.0), ("IsFitToSurfaceLoad", 0),
        ("FitToSurfaceLoadValue", 0.0), ("MeshGeometryType", 1), ("QuadMeshQuality", 2)]
    assert fitted == {"MeshParameters": {
        "MeshSize": 1, "MeshType": 0, "IsFitToPointLoad": 1, "FitToPointLoadValue": 0.0, "IsFitToLineLoad": 1,
        "FitToLineLoadValue": 0.25, "IsFitToSurfaceLoad": 0, "FitToSurfaceLoadValue": 0.0, "MeshGeometryType": 2,
        "QuadMeshQuality": 6}, "DomainIds": []}
    assert all(type(v) is int for k, v in fitted["MeshParameters"].items() if k.startswith("Is"))


@pytest.mark.parametrize("quality, error", [(0, ModelError), (7, ModelError), (None, TypeError), ("2", TypeError)])
def test_mesh_quality_is_checked_first(model, quality, error):
    with pytest.raises(error) as raised:
        model.domains.generate_mesh_on_domains(None, None, 0.5, quad_mesh_quality=quality)
    if error is ModelError:
        assert str(raised.value) == "'quad_mesh_quality' must be in range 1-6"
    assert functions(model.domains) == []


ECCENTRICITY = Domain.EccentricityType


@pytest.mark.parametrize("kind, given, missing", [
    (ECCENTRICITY.CONSTANT, {}, "ecc_1"),
    (ECCENTRICITY.ONE_WAY, {}, "ecc_1"),
    (ECCENTRICITY.ONE_WAY, dict(ecc_1=0.1, ecc_2=0.2, p1=(0, 0, 0)), "p2"),
    (ECCENTRICITY.TWO_WAY, dict(ecc_1=0.1, ecc_2=0.2), "p1"),
    (ECCENTRICITY.TWO_WAY, dict(ecc_1=0.1, ecc_2=0.2, p1=(0, 0, 0), p2=(1, 0, 0)), "ecc_3"),
    (ECCENTRICITY.TWO_WAY, dict(ecc_1=0.1, ecc_2=0.2, p1=(0, 0, 0), p2=(1, 0, 0), ecc_3=0.3), "p3"),
])
def test_eccentricity_needs_its_values(model, kind, given, missing):
    domain = Domain(1, model.domains)
    with pytest.raises(ModelError) as raised:
        model.domains.set_eccentricity(domain, kind, **given)
    assert str(raised.value) == f"'{missing}' must be set for eccentricity_type = {kind.name}"
    assert functions(model.domains) == []


def test_eccentricity_records(model):
    domain = Domain(3, model.domains)
    model.domains.set_eccentricity(domain, ECCENTRICITY.TOP_ALIGNED)
    domain.set_eccentricity(ECCENTRICITY.CONSTANT, ecc_1=0.0, ecc_2=0.5)
    model.domains.set_eccentricity(domain, ECCENTRICITY.ONE_WAY, ecc_1=0.1, p1=[0, 0, 0, 9], ecc_2=0.2, p2=(1, 2, 3))
    top, constant, one_way = (p for _, p in functions(model.domains))
    assert [name for name, _ in functions(model.domains)] == ["SetExcentricity"] * 3
    assert top == {"Index": 3, "DomainExcentricity": {
        "ExcentricityType": 4, "exc1": 0.0, "exc2": 0.0, "exc3": 0.0, "P1": ZERO, "P2": ZERO, "P3": ZERO,
        "GroupID": 0}}
    assert list(top["DomainExcentricity"]) == ["ExcentricityType", "exc1", "exc2", "exc3", "P1", "P2", "P3",
                                               "GroupID"]
    assert (constant["DomainExcentricity"]["exc1"], constant["DomainExcentricity"]["exc2"]) == (0.0, 0.5)
    assert one_way["DomainExcentricity"]["P1"] == {"x": 0, "y": 0, "z": 0}
    assert one_way["DomainExcentricity"]["P2"] == {"x": 1, "y": 2, "z": 3}
    assert one_way["DomainExcentricity"]["P3"] == ZERO and one_way["DomainExcentricity"]["exc3"] == 0.0


# ---- supports --------------------------------------------------------------------------------

def test_node_support_on_a_member_end(model, frame):
    nodes, material, css, lines = frame
    lines[0].define_as_beam(material, css)
    lines[2].define_as_beam(material, css)
    lines[2].define_as_beam(material, css)  # defined again: still one member for the line
    support = model.node_supports.create_relative_to_member(nodes[3])
    assert (type(support), support.id) == (NodeSupport, 1)
    [(name, record)] = functions(model.node_supports)
    assert name == "AddNodalBeamRelative"
    assert list(record) == ["Stiffnesses", "NonLinearity", "Resistances", "NodeId", "BeamId"]
    assert (record["NodeId"], record["BeamId"]) == (4, 3)
    assert list(record["Stiffnesses"].items()) == [(k, 0.0) for k in ("x", "y", "z", "xx", "yy", "zz")]
    assert record["NonLinearity"] == dict.fromkeys(("x", "y", "z", "xx", "yy", "zz"), 0)
    assert record["Resistances"] == record["Stiffnesses"]
    tension = LineSupport.NonLinearity.TENSION_ONLY
    model.node_supports.create_relative_to_member(nodes[0], stiffness_x=1e10, stiffness_zz=5, resistance_yy=2,
                                                  non_linearity_z=tension)
    record = functions(model.node_supports)[1][1]
    assert (record["BeamId"], record["Stiffnesses"]["x"], record["Stiffnesses"]["zz"]) == (1, 1e10, 5)
    assert (record["Resistances"]["yy"], record["NonLinearity"]["z"], record["NonLinearity"]["x"]) == (2, 1, 0)


def test_node_support_refusals(model, frame):
    nodes, material, css, lines = frame
    lines[0].define_as_beam(material, css)
    lines[1].define_as_beam(material, css)
    loop = model.lines.create(nodes[3], nodes[3])
    loop.define_as_beam(material, css)
    rib = model.lines.create(model.nodes.create(9, 9, 9), model.nodes.create(9, 9, 8))
    model.lines._members[rib.id] = Member(rib, Member._Type.RIB)
    model.node_supports.create_relative_to_member(rib.end_node)  # ribs are accepted too
    before = unchanged(model.node_supports)
    cases = [(nodes[1], "cannot create a nodal support on a node that is part of 2 or more members"),
             (nodes[3], "cannot create a nodal support on a node that is part of 2 or more members"),
             (Node(1, 0, 0, 0), "node is not part of a member (line)")]
    for node, message in cases:
        with pytest.raises(ModelError) as raised:
            model.node_supports.create_relative_to_member(node)
        assert str(raised.value) == message
    model.lines._members[rib.id] = Member(rib, "other")
    with pytest.raises(ModelError, match=r"^node is not part of a member of one of following types: \(beam, rib\)$"):
        model.node_supports.create_relative_to_member(rib.end_node)
    with pytest.raises(AttributeError):
        model.node_supports.create_relative_to_member(nodes[0], non_linearity_x=0)
    with pytest.raises(TypeError):
        model.node_supports.create_relative_to_member(nodes[0], 1.0)
    assert unchanged(model.node_supports) == before
    assert model.node_supports.create_relative_to_member(nodes[0]).id == 2


def test_line_support_on_a_beam(model, frame):
    nodes, material, css, lines = frame
    beam = lines[2].define_as_beam(material, css)
    first = model.line_supports.create_on_member(beam, 10, 20, 30)
    second = model.line_supports.create_on_member(
        member=beam, k_x=0, k_y=-1, k_z=2.5, non_linearity_z=LineSupport.NonLinearity.COMPRESSION_ONLY,
        resistance_fy=4)
    assert (type(first), first.id, second.id) == (LineSupport, 1, 2)
    (_, one), (name, two) = functions(model.line_supports)
    assert name == "AddBeamElasticFoundation"
    assert list(one.items()) == [("BeamId", 3), ("StiffnessesXYZ", {"x": 10, "y": 20, "z": 30}),
                                 ("NonLinearityXYZ", {"x": 0, "y": 0, "z": 0}),
                                 ("ResistancesXYZ", {"x": 0.0, "y": 0.0, "z": 0.0})]
    assert two["NonLinearityXYZ"] == {"x": 0, "y": 0, "z": 2} and two["ResistancesXYZ"]["y"] == 4


@pytest.mark.parametrize("member, error", [
    (Member(Line(1, None, None, None), Member._Type.RIB), ModelError), (Line(1, None, None, None), AttributeError)])
def test_line_support_refusals(model, member, error):
    with pytest.raises(error) as raised:
        model.line_supports.create_on_member(member, 1, 1, 1)
    if error is ModelError:
        assert str(raised.value) == "member must be of type 'beam'"
    beam = Member(Line(1, None, None, None), Member._Type.BEAM)
    with pytest.raises(AttributeError):
        model.line_supports.create_on_member(beam, 1, 1, 1, non_linearity_y=1)
    assert unchanged(model.line_supports) == [[], [], []]


# ---- load cases, loads and combinations ------------------------------------------------------

def test_load_case_names(model):
    cases = model.load_cases
    assert [(c.id, c.name) for c in (cases.create(), cases.create(""), cases.create(name="Wind"))] == [
        (1, "1"), (2, "2"), (3, "Wind")]
    assert cases.create(" wind").name == " wind" and cases.create(4).name == 4  # kept as given
    assert functions(cases)[:3] == [("Add", {"Name": name, "LoadCaseType": 0}) for name in ("1", "2", "Wind")]
    before = unchanged(cases)
    for name, shown in (("Wind", "Wind"), ("1", "1"), (4, "4")):
        with pytest.raises(ModelError) as raised:
            cases.create(name)
        assert str(raised.value) == f"Load case with name '{shown}' already exists"
    assert unchanged(cases) == before
    assert cases.create("wind").id == 6
    named_next = Model().load_cases
    named_next.create("2")
    with pytest.raises(ModelError, match="^Load case with name '2' already exists$"):
        named_next.create()


def test_loads_share_one_numbering(model, frame):
    nodes, material, css, lines = frame
    case = model.load_cases.create()
    beam = lines[2].define_as_beam(material, css)
    domain = model.domains.create(lines, surface_type=Domain.SurfaceType.PLATE, thickness=0.2, material=material)
    loads = model.loads
    made = [loads.create_domain_constant(case, domain, (0, 0, -5)),
            loads.create_domain_constant(case, domain, [1, 2, 3, 4],
                                         distribution_type=Load.SurfaceDistributionType.PROJECTED,
                                         system=Load.System.REFERENCE),
            loads.create_beam_self_weight(case, beam), loads.create_domain_self_weight(load_case=case, domain=domain),
            loads.create_domain_linear(case, domain, (1, 2, 3), component=Load.Axis.X, point_1=(0, 0, 0),
                                       point_2=[1, 0, 0, 9], point_3=(0, 1, 0),
                                       distribution_type=Load.DistributionType.PROJECTED, load_on_hole=True)]
    assert [(type(load), load.id) for load in made] == [(Load, i) for i in range(1, 6)] and list(loads) == made
    recorded = functions(loads)
    assert recorded[0] == ("AddDomainConstant", {"Data": {"LoadCaseId": 1, "DomainId": 1, "qx": 0, "qy": 0, "qz": -5,
                                                          "DistributionType": 0, "SystemGLR": 0}})
    assert list(recorded[0][1]["Data"]) == ["LoadCaseId", "DomainId", "qx", "qy", "qz", "DistributionType",
                                            "SystemGLR"]
    assert (recorded[1][1]["Data"]["qz"], recorded[1][1]["Data"]["DistributionType"],
            recorded[1][1]["Data"]["SystemGLR"]) == (3, 1, 2)
    assert recorded[2] == ("AddBeamSelfWeight", {"LineId": 3, "LoadCaseId": 1})
    assert recorded[3] == ("AddDomainSelfWeight", {"DomainId": 1, "LoadCaseId": 1})
    assert list(recorded[2][1]) == ["LineId", "LoadCaseId"] and list(recorded[3][1]) == ["DomainId", "LoadCaseId"]
    name, linear = recorded[4]
    assert name == "AddDomainLinear" and list(linear) == ["Data"]
    assert list(linear["Data"].items()) == [
        ("LoadCaseId", 1), ("DomainId", 1), ("DistributionType", 2), ("LoadDistributionType", 1), ("Component", 0),
        ("P1", 1), ("P2", 2), ("P3", 3), ("x1", 0), ("y1", 0), ("z1", 0), ("x2", 1), ("y2", 0), ("z2", 0),
        ("x3", 0), ("y3", 1), ("z3", 0), ("WindowLoad", 0)]
    loads.create_domain_linear(case, domain, (1, 2, 3), component=Load.Axis.Z, point_1=(0, 0, 0), point_2=(1, 0, 0),
                               point_3=(0, 1, 0))
    assert functions(loads)[-1][1]["Data"]["WindowLoad"] == 1 and functions(loads)[-1][1]["Data"]["Component"] == 2


@pytest.mark.parametrize("call, error", [
    (lambda l, c, d: l.create_domain_linear(c, d, (1, 2, 3), component=Load.Axis.ZZ, point_1=None, point_2=None,
                                            point_3=None), ModelError),
    (lambda l, c, d: l.create_domain_linear(c, d, (1, 2, 3), component=2, point_1=(0, 0, 0), point_2=(0, 0, 0),
                                            point_3=(0, 0, 0)), ModelError),
    (lambda l, c, d: l.create_domain_linear(c, d, (1, 2), component=Load.Axis.Y, point_1=(0, 0, 0),
                                            point_2=(0, 0, 0), point_3=(0, 0, 0)), IndexError),
    (lambda l, c, d: l.create_domain_linear(c, d, (1, 2, 3), component=Load.Axis.Y, point_1=(0, 0, 0),
                                            point_2=(0, 0, 0), point_3=(0, 0)), IndexError),
    (lambda l, c, d: l.create_domain_constant(c, d, (1, 2)), IndexError),
    (lambda l, c, d: l.create_domain_constant(c, d, (1, 2, 3), system=0), AttributeError),
    (lambda l, c, d: l.create_domain_constant(c, d, (1, 2, 3), Load.System.GLOBAL), TypeError),
    (lambda l, c, d: l.create_beam_self_weight(c, object()), AttributeError),
])
def test_refused_loads_record_nothing(model, call, error):
    case, domain = model.load_cases.create(), Domain(1, model.domains)
    model.loads.create_domain_self_weight(case, domain)
    before = unchanged(model.loads)
    with pytest.raises(error) as raised:
        call(model.loads, case, domain)
    if error is ModelError:
        assert str(raised.value) == "'component' must be one of (X, Y, Z)"
    assert unchanged(model.loads) == before
    assert model.loads.create_domain_self_weight(case, domain).id == 2


def test_load_combinations(model):
    lc1, lc2 = model.load_cases.create(), model.load_cases.create()
    combinations = model.load_combinations
    first = combinations.create(LoadCombination.Type.OTHER, {lc1: 1.0})
    uls = combinations.create(LoadCombination.Type.ULS, {lc2: 1.35, lc1: 1.5}, name="ULS")
    empty = combinations.create(combination_type=LoadCombination.Type.SLS_CHAR, load_case_factors={}, name="")
    assert [(c.id, c.name) for c in (first, uls, empty)] == [(1, "1"), (2, "ULS"), (3, "3")]
    assert type(uls) is LoadCombination and combinations[1] is uls and uls in combinations and lc1 not in combinations
    assert functions(combinations) == [
        ("Add", {"Name": "1", "CombinationType": 0, "Factors": [1.0], "LoadCaseIds": [1]}),
        ("Add", {"Name": "ULS", "CombinationType": 4, "Factors": [1.35, 1.5], "LoadCaseIds": [2, 1]}),
        ("Add", {"Name": "3", "CombinationType": 1, "Factors": [], "LoadCaseIds": []})]
    assert list(functions(combinations)[0][1]) == ["Name", "CombinationType", "Factors", "LoadCaseIds"]
    before = unchanged(combinations)
    # The name is checked before the other arguments are read.
    with pytest.raises(ModelError, match="^Load combination with name 'ULS' already exists$"):
        combinations.create(None, None, name="ULS")
    for bad in ({object(): 1.0}, [lc1], None):
        with pytest.raises(AttributeError):
            combinations.create(LoadCombination.Type.ULS, bad)
    with pytest.raises(AttributeError):
        combinations.create(1, {lc1: 1.0})
    with pytest.raises(TypeError):
        combinations.create(LoadCombination.Type.ULS, {}, "name")
    assert unchanged(combinations) == before
    assert combinations.create(LoadCombination.Type.ULS_1, {}, name="uls").id == 4


# ---- sections and results --------------------------------------------------------------------

def test_sections(model):
    sections = model.sections
    first = sections.create((0, 0, 0), (1, 0, 0), (0, 1, 0))
    assert (type(first), first.id, first.name, first._interface) == (Section, 1, "1", sections)
    [(name, record)] = functions(sections)
    assert name == "Add" and list(record) == ["Section"]
    assert list(record["Section"].items()) == [
        ("SectionType", 1), ("Name", "1"), ("Visible", 0), ("P", {"x": 0, "y": 0, "z": 0}),
        ("N", {"x": 0, "y": 1, "z": 0}), ("SegmentEndP", {"x": 1, "y": 0, "z": 0}), ("InAllResultBlocks", 1),
        ("ResultBlock", {"AnalysisType": 0, "CombinationType": 0, "EnvelopeUID": 0, "LoadCaseId": 1,
                         "LoadCombinationId": 1, "LoadLevel": 1, "MinMaxType": 2, "ResultType": 1}),
        ("ForAllResultComponents", 1), ("ResultComponent", 0), ("DisplayMode", 0), ("L", 0), ("R", 0),
        ("DiagOnBothSide", 0), ("DiagInPlane", 0)]
    assert list(record["Section"]["ResultBlock"]) == ["AnalysisType", "CombinationType", "EnvelopeUID", "LoadCaseId",
                                                      "LoadCombinationId", "LoadLevel", "MinMaxType", "ResultType"]
    second = sections.create(start_point=(0, 0, 0), end_point=(1, 0, 0), normal_vector=(0, 1, 0), name="")
    assert second.name == "2" and functions(sections)[1][1]["Section"]["P"] == record["Section"]["P"]
    before = unchanged(sections)
    with pytest.raises(ModelError, match="^Section with name '2' already exists$"):
        sections.create(None, None, None, name="2")  # the name first, before the points are read
    with pytest.raises(IndexError):
        sections.create((0, 0, 0), (1, 0), (0, 1, 0), name="S")
    with pytest.raises(TypeError):
        sections.create((0, 0, 0), (1, 0, 0), (0, 1, 0), "S")
    assert unchanged(sections) == before
    assert "Add" not in str(model._serialize())


def test_result_requests(model, frame):
    nodes, material, css, lines = frame
    lines[2].define_as_beam(material, css)
    lines[0].define_as_beam(material, css)
    support = model.node_supports.create_relative_to_member(nodes[3])
    results = model.results
    results.nodal_displacements()
    results.nodal_displacements([nodes[1], nodes[1]], by_load_case=False)
    results.nodal_displacements([])
    results.nodal_support_forces()
    results.line_forces()
    results.line_forces(members=[lines[1]], by_load_case=0)
    requests = results._serialize()
    assert requests["Displacements"]["Functions"] == [
        ("NodalDisplacementByLoadCaseId", {"NodeId": 1}), ("NodalDisplacementByLoadCaseId", {"NodeId": 2}),
        ("NodalDisplacementByLoadCaseId", {"NodeId": 3}), ("NodalDisplacementByLoadCaseId", {"NodeId": 4}),
        ("NodalDisplacementByLoadCombinationId", {"NodeId": 2}),
        ("NodalDisplacementByLoadCombinationId", {"NodeId": 2})]
    assert requests["Forces"]["Functions"] == [
        ("NodalSupportForceByLoadCaseId", {"NodalSupportId": support.id}),
        ("LineForcesByLoadCaseId", {"LineId": 3}), ("LineForcesByLoadCaseId", {"LineId": 1}),
        ("LineForcesByLoadCombinationId", {"LineId": 2})]
    assert requests["Sections"]["Functions"] == []


def test_section_requests(model):
    s1 = model.sections.create((0, 0, 0), (1, 0, 0), (0, 1, 0))
    s2 = model.sections.create((0, 0, 0), (0, 1, 0), (1, 0, 0))
    case = model.load_cases.create()
    c1 = model.load_combinations.create(LoadCombination.Type.ULS, {case: 1.0})
    c2 = model.load_combinations.create(LoadCombination.Type.SLS_1, {case: 1.0})
    results = model.results
    results.section_surface_forces(None, [c1, c2])
    results.section_surface_stresses(sections=iter([s2]), cases=[c1], chain_index=2)
    results.section_surface_forces([], [c1])
    results.section_surface_forces([s1], [])
    s3 = model.sections.create((0, 0, 0), (0, 0, 1), (1, 0, 0))
    recorded = results._serialize()["Sections"]["Functions"]
    forces = "GetSegmentChainSurfaceForcesByLoadCombinationId"
    assert [(n, p["LoadCombinationId"], p["Index"]) for n, p in recorded[2:6]] == [
        (forces, 1, 1), (forces, 1, 2), (forces, 2, 1), (forces, 2, 2)]
    assert recorded[6] == ("GetSegmentChainSurfaceStressesByLoadCombinationId", {
        "Index": 2, "ChainIndex": 2, "LoadCombinationId": 1, "LoadLevelOrModeShapeOrTimeStep": 1,
        "AnalysisType": 0})
    assert list(recorded[2][1].values()) == [1, 1, 1, 1, 0]
    assert recorded[7] == ("Add", functions(model.sections)[-1][1]) and len(recorded) == 8 and s3.id == 3


@pytest.mark.parametrize("call", [
    lambda r, node: r.nodal_displacements([node, object()]),
    lambda r, node: r.nodal_support_forces([Node(1, 0, 0, 0), None]),
    lambda r, node: r.line_forces([node, 5]),
    lambda r, node: r.section_surface_forces([node, object()], [node]),
    lambda r, node: r.section_surface_stresses([node], [node, "c2"]),
    lambda r, node: r.section_surface_forces(None, None),
    lambda r, node: r.nodal_displacements(None, True),
])
def test_result_request_failing_part_way_records_nothing(model, call):
    node = model.nodes.create(0, 0, 0)
    with pytest.raises((AttributeError, TypeError)):
        call(model.results, node)
    assert json.dumps(model.results._serialize()) == json.dumps({key: EMPTY for key in ("Forces", "Displacements",
                                                                                         "Sections")})


@pytest.mark.parametrize("operation, summary", [
    ("ReferenceInterface.create_point", "Create a reference point."),
    ("ReferenceInterface.create_vector", "Create a reference vector."),
    ("ReferenceInterface.create_axis", "Create a reference axis."),
    ("ReferenceInterface.create_plane", "Create a reference plane."),
    ("ReferenceInterface.create_angle", "Create a reference angle."),
    ("LineInterface.create", "Create a line between start and end node."),
    ("LineSupportInterface.create_on_member",
     "Create a line support on a member (beam), in the member's coordinate system."),
    ("LoadInterface.create_domain_constant", "Create a constant distributed load on a domain."),
    ("LoadInterface.create_domain_linear", "Create a linear distributed load on a domain."),
    ("DomainInterface.set_eccentricity", "Set eccentricity for a domain."),
])
def test_documented_summaries(operation, summary):
    import inspect
    from korvel.external import ombrix

    cls, name = operation.split(".")
    assert inspect.getdoc(getattr(getattr(ombrix, cls), name)).splitlines()[0] == summary


def test_an_instruction_list_of_another_kind_records_through_its_method(model):
    class Recording(_InstructionList):
        def add_function(self, name, parameters):
            super().add_function(name.upper(), parameters)

    model.nodes._instructions = Recording()
    model.nodes.create(1, 2, 3)
    assert functions(model.nodes) == [("ADD", {"x": 1, "y": 2, "z": 3})]
