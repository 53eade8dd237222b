"""Cross-sections, nodes, beams, cross links, arbitrary profiles, hinges, planes with their openings
and internal edges, rigid arms and sections on beams."""
import pytest

import korvel.external.trevia.object as trevia

from .conftest import encode


def test_parametric_cross_sections(material):
    rect = trevia.RectangularCrossSection(1, "R", material, 0.3, 5)
    assert list(rect._serialize_properties().items()) == [("material", material), ("width", 0.3), ("height", 5)]
    circle = trevia.CircularCrossSection(2, "C", None, 0.4)
    circle.diameter = -1
    circle.thickness = 0.1
    assert circle._serialize_properties() == {"material": None, "diameter": -1}
    assert trevia.CircularHollowCrossSection(3, "H", material, 0.4, 0.01)._serialize_properties() == {
        "material": material, "diameter": 0.4, "thickness": 0.01}
    composed = trevia.CircularComposedCrossSection(4, "CC", material, material, 0.5, 0.02)
    assert isinstance(composed, trevia.ComposedCrossSection)
    assert list(encode(composed)["CircularComposedCrossSection"].items()) == [
        ("object_id", 4), ("name", "CC"), ("material", {"id": 7, "name": "C30/37"}),
        ("material_2", {"id": 7, "name": "C30/37"}), ("diameter", 0.5), ("thickness", 0.02)]


def test_numerical_cross_section_writes_the_given_constants_in_fixed_order(material):
    section = trevia.NumericalCrossSection(1, "N", material, Iz=2.0, A=0.0, beta_z=1.0)
    assert list(section._serialize_properties()) == ["material", "A", "Iz", "beta_z"]
    assert section._serialize_properties()["A"] == 0.0
    assert list(trevia.NumericalCrossSection(1, "N", None)._serialize_properties().items()) == [("material", None)]


def test_library_cross_section(material):
    Section = trevia.LibraryCrossSection.Section
    section = trevia.LibraryCrossSection(1, "L", material, Section.MINUS_L, "SHS30/30/2.0")
    assert section._serialize_properties() == {"material": material, "section": 1002, "profile": "SHS30/30/2.0"}
    with pytest.raises(AttributeError):
        trevia.LibraryCrossSection(1, "L", material, 1, "p")._serialize_properties()


def test_general_cross_section_elements(material):
    Type = trevia.GeneralCrossSectionElement.Type
    points = [(0, 0), (1, 0), (1, 1)]
    polygon = trevia.GeneralCrossSectionElement("outer", Type.POLYGON, points, material=material)
    opening = trevia.GeneralCrossSectionElement("hole", Type.OPENING, [])
    with pytest.raises(ValueError, match="^GeneralCrossSectionElement of type Polygon should be assigned a material$"):
        trevia.GeneralCrossSectionElement("e", Type.POLYGON, points)
    with pytest.raises(ValueError, match="^GeneralCrossSectionElement of type Opening cannot have a material"):
        trevia.GeneralCrossSectionElement("e", Type.OPENING, points, material=material)
    assert (polygon._element_type, polygon._material) == (Type.POLYGON, material)
    assert polygon._serialize() == {"name": "outer", "element_type": 0, "points": points, "material": material}
    untyped = trevia.GeneralCrossSectionElement("e", 0, points)
    with pytest.raises(AttributeError):
        untyped._serialize()
    elements = [polygon, opening]
    section = trevia.GeneralCrossSection(1, "G", material, elements)
    assert section._serialize_properties()["elements"] is elements
    assert encode(section)["GeneralCrossSection"]["elements"] == [
        {"name": "outer", "element_type": 0, "points": [[0, 0], [1, 0], [1, 1]], "material": {"id": 7, "name": "C30/37"}},
        {"name": "hole", "element_type": 1, "points": [], "material": None}]


def test_node_and_beam(nodes, beam, material):
    node = nodes[0]
    assert node._serialize_properties() == {"x": 1.0, "y": 0.0, "z": 0.0}
    node.x = 3
    assert node._serialize_properties()["x"] == 3
    assert list(beam._serialize_properties().items()) == [("begin_node", 1), ("end_node", 2), ("cross_section", 2)]
    assert beam.ez == 0.0 and type(beam.ez) is float
    assert (beam.begin_node, beam.end_node, beam.cross_section.object_id) == (nodes[0], nodes[1], 2)
    layer = trevia.Layer(8, "L")
    eccentric = trevia.Beam(6, "B", node, node, beam.cross_section, 0, 0.0, layer)
    assert eccentric.ez == 0.0
    assert list(eccentric._serialize_properties().items())[2:] == [
        ("cross_section", 2), ("ez", 0), ("lcs_rotation", 0.0), ("layer", 8)]
    eccentric.lcs_rotation = None
    assert "lcs_rotation" not in eccentric._serialize_properties()
    assert trevia.Beam(6, "B", node, node, beam.cross_section, 0.25).ez == 0.25
    with pytest.raises(AttributeError):
        beam.ez = 1
    with pytest.raises(AttributeError):
        trevia.Beam(6, "B", None, node, beam.cross_section)._serialize_properties()


def test_cross_link_and_arbitrary_profile(beam):
    other = trevia.Beam(9, "B9", beam.begin_node, beam.end_node, beam.cross_section)
    link = trevia.CrossLink(1, "X", beam, other)
    assert link._serialize_properties() == {"beam_1": 5, "beam_2": 9}
    link.beam_2 = beam
    assert link._serialize_properties() == {"beam_1": 5, "beam_2": 5}

    Span = trevia.ArbitraryProfileSpan
    section = beam.cross_section
    span = Span(2.5, Span.TypeOfCss.PRISMATIC, section, section, Span.Alignment.DEFAULT)
    assert span._serialize() == {"length": 2.5, "type_of_css": 0, "cross_section_start": 2, "cross_section_end": 2,
                                 "alignment": 0}
    assert (span.cross_section_start, span.cross_section_end) == (section, section)
    haunch = Span(1, Span.TypeOfCss.TWO_CSS, section, section, Span.Alignment.BOTTOM_RIGHT)
    spans = [span]
    profile = trevia.ArbitraryProfile(1, "AP", beam, trevia.ArbitraryProfile.CDef.RELATIVE, section, spans)
    profile.spans.append(haunch)
    assert profile.spans == [span]
    spans.append(haunch)
    assert (profile.beam, profile.cross_section) == (beam, section)
    assert encode(profile) == {"ArbitraryProfile": {
        "object_id": 1, "name": "AP", "beam": 5,
        "spans": [span._serialize(), {"length": 1, "type_of_css": 2, "cross_section_start": 2,
                                      "cross_section_end": 2, "alignment": 9}],
        "c_def": 1, "cross_section": 2}}


def test_hinge_on_beam(beam):
    H = trevia.HingeOnBeam
    hinge = H(1, "H", beam, H.Position.BOTH)
    assert hinge.freedom == (H.Freedom.FREE,) * 6 and hinge.freedom is not hinge.freedom
    assert hinge._serialize() == {"HingeOnBeam": {"object_id": 1, "name": "H", "beam": 5, "position": 2,
                                                  "freedom": [0] * 6, "stiffness": [0] * 6}}
    R, F = H.Freedom.RIGID, H.Freedom.FREE
    hinge = H(1, "H", beam, H.Position.BEGIN, stiffness_fix=2.5, freedom_fiz=R, freedom_ux=R, freedom_uy=R,
              freedom_uz=R, freedom_fix=R)
    assert hinge.stiffness == (0, 0, 0, 2.5, 0, 0)
    hinge.position = H.Position.END
    props = hinge._serialize_properties()
    assert (props["position"], props["freedom"], props["stiffness"]) == (1, [1, 1, 1, 1, 0, 1], [0, 0, 0, 2.5, 0, 0])
    assert F is H.Freedom.FREE


def test_plane(nodes, material, plane):
    bare = trevia.Plane(1, "P", 0.2, material)
    assert list(bare._serialize_properties().items()) == [
        ("material", material), ("thickness", 0.2), ("corner_nodes", []), ("internal_nodes", [])]
    assert (bare.corner_nodes, bare.swap_orientation, bare.lcs_rotation) == ([], False, 0.0)
    assert plane.corner_nodes == nodes[:4] and plane.corner_nodes is not plane.corner_nodes
    assert plane._serialize_properties()["corner_nodes"] == [1, 2, 3, 4]
    assert trevia.Plane(1, "P", 0.2, material, corner_nodes=())._corner_nodes == []
    as_tuple = tuple(nodes[:3])
    assert trevia.Plane(1, "P", 0.2, material, corner_nodes=as_tuple)._corner_nodes is as_tuple

    FEM = trevia.Plane.FEMModel
    with pytest.raises(ValueError, match="^orthotropy must be defined when fem_model = FEMModel.ORTHOTROPIC$"):
        trevia.Plane(1, "P", 0.2, material, fem_model=FEM.ORTHOTROPIC)
    orthotropy = trevia.Orthotropy(4, "o", material, 0.2)
    layer = trevia.Layer(2, "L")
    full = trevia.Plane(1, "P", 0.2, material, plane_type=trevia.Plane.Type.WALL, layer=layer, swap_orientation=False,
                        lcs_rotation=0, fem_model=FEM.ORTHOTROPIC, orthotropy=orthotropy, center_node=nodes[0],
                        vertex_node=nodes[1], axis=(0, 0, 1))
    assert full.lcs_rotation == 0.0 and full.swap_orientation is False
    assert list(full._serialize_properties().items())[4:] == [
        ("layer", 2), ("plane_type", 1), ("swap_orientation", False), ("lcs_rotation", 0), ("fem_model", 1),
        ("orthotropy", 4), ("center_node", 1), ("vertex_node", 2), ("axis", [0, 0, 1])]
    isotropic = trevia.Plane(1, "P", 0.2, material, fem_model=FEM.ISOTROPIC)._serialize_properties()
    assert isotropic["fem_model"] == 0 and "orthotropy" not in isotropic


def test_open_slab_and_internal_edge(nodes, plane):
    slab = trevia.OpenSlab(1, "O", plane, [nodes[5], nodes[0]])
    assert slab._serialize_properties() == {"plane": 3, "corner_nodes": [6, 1]}
    assert slab.plane is plane and slab.corner_nodes == [nodes[5], nodes[0]]
    edge = trevia.InternalEdge(1, "E", plane, nodes[4], nodes[0])
    assert edge._serialize_properties() == {"plane": 3, "node_1": 5, "node_2": 1}
    assert (edge.plane, edge.node_1, edge.node_2) == (plane, nodes[4], nodes[0])
    twin = trevia.Node(1, "K1", 1.0, 0.0, 0.0)
    with pytest.raises(ValueError, match="^Node 1 is not found as a corner or internal node of the plane$"):
        trevia.InternalEdge(1, "E", plane, twin, nodes[5])
    with pytest.raises(ValueError, match="^Node 2 is not found as a corner or internal node of the plane$"):
        trevia.InternalEdge(1, "E", plane, nodes[0], nodes[5])


@pytest.mark.parametrize("number, ok", [(1, True), (4, True), (2.5, True), (0, False), (5, False), (-1, False)])
def test_hinge_on_plane_edge_numbers(plane, number, ok):
    if ok:
        trevia.HingeOnPlane(1, "H", (plane, number))
    else:
        with pytest.raises(ValueError) as e:
            trevia.HingeOnPlane(1, "H", (plane, number))
        assert str(e.value) == "edge must be between 1 and number of edges on plane (4)."


def test_hinge_on_plane(plane, material, internal_edge):
    H = trevia.HingeOnPlane
    assert encode(H(1, "H", (plane, 2))) == {"HingeOnPlane": {"object_id": 1, "name": "H", "edge": [3, 2]}}
    circular = trevia.Plane(2, "C", 0.2, material)
    with pytest.raises(ValueError, match=r"\(0\)\.$"):
        H(1, "H", (circular, 1))
    on_edge = H(1, "H", internal_edge, H.Freedom.RIGID, fix=H.Freedom.FLEXIBLE, stiffness_fix=1.5, stiffness_uy=0.0,
                position_x1=0.0)
    assert on_edge.plane is plane and H(1, "H", (plane, 1)).plane is plane
    assert list(on_edge._serialize_properties().items()) == [
        ("edge", 11), ("ux", 1), ("stiffness_uy", 0.0), ("fix", 2), ("stiffness_fix", 1.5), ("position_x1", 0.0)]
    with pytest.raises(ValueError) as e:
        H(1, "H", (plane, 1), c_def=H.CDef.ABSOLUTE, position_x1=0.0)
    assert str(e.value) == "position_x1 and position_x2 must be set if c_def = CDef.ABSOLUTE"
    # The edge is checked first; other coordinate definitions need no positions.
    with pytest.raises(ValueError, match="^edge must be"):
        H(1, "H", (plane, 9), c_def=H.CDef.ABSOLUTE)
    H(1, "H", (plane, 1), c_def=H.CDef.RELATIVE)
    H(1, "H", (plane, 1), c_def=trevia.LineSupport.CDef.ABSOLUTE)
    with pytest.raises(IndexError):
        H(1, "H", (plane,))


def test_rigid_arm_and_section_on_beam(nodes, beam):
    arm = trevia.RigidArm(3, None, nodes[0], nodes[0], False, 0)
    assert arm.name == "N3" and (arm.master_node, arm.slave_node) == (nodes[0], nodes[0])
    assert arm._serialize() == {"RigidArm": {"object_id": 3, "name": "N3", "master_node": 1, "slave_node": 1,
                                             "hinge_on_master": False, "hinge_on_slave": 0}}
    assert trevia.RigidArm(3, "", nodes[0], nodes[1], True, True).name == ""
    S = trevia.SectionOnBeam
    section = S(1, None, beam, S.CDef.RELATIVE, 0.25, S.Origin.FROM_END, 1, 0.0)
    assert section.beam is beam and section.name is None
    assert list(section._serialize_properties().items()) == [
        ("beam", 5), ("c_def", 1), ("position_x", 0.25), ("origin", 1), ("repeat", 1), ("delta_x", 0.0)]
    section.origin = 0
    with pytest.raises(AttributeError):
        section._serialize_properties()


@pytest.mark.parametrize("corner_kind", [list, tuple])
def test_internal_edge_leaves_the_plane_lists_as_they_were(corner_kind):
    # The node pool is a new list: a plane that hands out the lists it keeps gets them back unchanged.
    class Plane:
        def __init__(self):
            self.corner, self.internal = corner_kind(["n1", "n2", "n3"]), ["n9"]

        corner_nodes = property(lambda self: self.corner)
        internal_nodes = property(lambda self: self.internal)

    plane = Plane()
    trevia.InternalEdge(1, "E", plane, "n1", "n9")
    trevia.InternalEdge(2, "F", plane, "n9", "n3")
    assert (plane.corner, plane.internal) == (corner_kind(["n1", "n2", "n3"]), ["n9"])
