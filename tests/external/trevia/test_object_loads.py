"""Free loads, node loads, loads and moments on beams, on planes and on plane edges, and thermal loads."""
import pytest

import korvel.external.trevia.object as trevia

from .conftest import encode

FL = trevia.FreeLoad
FS = trevia.FreeSurfaceLoad
TRIANGLE = [(0.0, 0.0), (4.0, 0.0), (4.0, 3.0)]


@pytest.fixture
def load_case():
    group = trevia.LoadGroup(1, "LG1", trevia.LoadGroup.LoadOption.PERMANENT)
    return trevia.PermanentLoadCase(2, "LC2", "", group, trevia.LoadCase.PermanentLoadType.STANDARD)


@pytest.fixture
def circular_plane(material):
    return trevia.Plane(8, "P8", 0.2, material)


def test_free_line_and_point_loads(load_case):
    line = trevia.FreeLineLoad(1, "F", load_case, (0, 0), (4.0, 0.0), FL.Direction.Z, -1e3, -2e3)
    assert isinstance(line, FL) and line.load_case is load_case
    assert (line._distribution, line._validity, line._load_type, line._select, line._c_sys, line._location) == (
        trevia.FreeLineLoad.Distribution.TRAPEZOIDAL, FL.Validity.ALL, FL.Type.FORCE, FL.Select.AUTO,
        FL.CSys.GLOBAL, FL.Location.LENGTH)
    assert line._validity is trevia.FreeLineLoad(2, "G", load_case, (0, 0), (1, 0), FL.Direction.X, 0, 0)._validity
    assert list(encode(line)["FreeLineLoad"].items())[2:] == [
        ("point_1", [0, 0]), ("point_2", [4.0, 0.0]), ("load_case", 2), ("direction", 2), ("distribution", 1),
        ("magnitude_1", -1e3), ("magnitude_2", -2e3), ("select", 0), ("location", 0), ("load_type", 0),
        ("validity", 0), ("c_sys", 0)]
    bare = trevia.FreeLineLoad(1, "F", load_case, (0, 0), (1, 0), FL.Direction.Z, 1, 1, load_type=None, validity=None,
                               system=None)
    assert bare._c_sys is None and list(bare._serialize_properties())[-1] == "location"
    line.magnitude_2 = 0
    assert line._serialize_properties()["magnitude_2"] == 0

    point = trevia.FreePointLoad(3, "P", load_case, FL.Direction.Y, 5.0, (1.0, 2.0))
    assert list(point._serialize_properties().items()) == [
        ("load_case", 2), ("direction", 1), ("select", 0), ("magnitude", 5.0), ("position", (1.0, 2.0)),
        ("load_type", 0), ("validity", 0), ("c_sys", 0)]
    moved = trevia.FreePointLoad(3, "P", load_case, FL.Direction.Y, 5.0, (1.0, 2.0), None, FL.Validity.POS_Z,
                                 FL.Select.SELECT, system=None)
    assert list(moved._serialize_properties().items())[2:] == [
        ("select", 1), ("magnitude", 5.0), ("position", (1.0, 2.0)), ("validity", 2)]
    with pytest.raises(TypeError):
        trevia.FreePointLoad(3, "P", load_case, FL.Direction.Y, 5.0, (1.0, 2.0), c_sys=FL.CSys.GLOBAL)


def test_free_surface_load(load_case, plane, circular_plane):
    D = FS.Distribution
    uniform = FS(1, "S", load_case, FL.Direction.Z, -1.0, points=TRIANGLE, distribution=D.UNIFORM)
    assert (uniform.q2, uniform.q3, uniform.distribution, uniform.selection) == (None, None, D.UNIFORM, [])
    assert uniform._select is FL.Select.AUTO and FS.Select is FL.Select
    assert list(uniform._serialize_properties().items()) == [
        ("load_case", 2), ("direction", 2), ("q1", -1.0), ("points", TRIANGLE), ("distribution", 0)]

    points = tuple(TRIANGLE)
    by_points = FS(1, "S", load_case, FL.Direction.Z, -1.0, -2.0, -3.0, points, selection=[circular_plane, plane],
                   location=FL.Location.PROJECTION, validity=FL.Validity.ALL, system=FL.CSys.LOAD_LCS,
                   load_type=FL.Type.FORCE)
    assert by_points.distribution is D.POINTS and by_points._select is FL.Select.SELECT
    assert by_points.points == TRIANGLE and by_points.points is not by_points.points
    by_points.points.append((9, 9))
    assert by_points.selection == [circular_plane, plane]
    assert list(encode(by_points)["FreeSurfaceLoad"].items())[2:] == [
        ("load_case", 2), ("direction", 2), ("q1", -1.0), ("points", [[0.0, 0.0], [4.0, 0.0], [4.0, 3.0]]),
        ("q2", -2.0), ("q3", -3.0), ("load_type", 0), ("validity", 0), ("selection", [8, 3]), ("c_sys", 2),
        ("location", 1)]
    assert "selection" not in FS(1, "S", load_case, FL.Direction.Z, 1, 2, points=TRIANGLE, distribution=D.DIR_Y,
                                 selection=[])._serialize_properties()


@pytest.mark.parametrize("kwargs, message", [
    (dict(points=TRIANGLE[:2], distribution=FS.Distribution.UNIFORM), "Polygon must have at least 3 points"),
    (dict(distribution=FS.Distribution.UNIFORM), "Polygon must have at least 3 points"),
    (dict(points=[], q2=1, q3=1), "Polygon must have at least 3 points"),
    (dict(points=TRIANGLE), "q2 should be defined with distribution = None."),
    (dict(points=TRIANGLE, q3=1.0), "q2 should be defined with distribution = None."),
    (dict(points=TRIANGLE, distribution=FS.Distribution.DIR_X), "q2 should be defined with distribution = Distribution.DIR_X."),
    (dict(points=TRIANGLE, q2=1.0), "q3 should be defined with distribution = None."),
    (dict(points=TRIANGLE, q2=1.0, distribution=FS.Distribution.POINTS),
     "q3 should be defined with distribution = Distribution.POINTS."),
])
def test_free_surface_load_checks(load_case, kwargs, message):
    with pytest.raises(ValueError) as e:
        FS(1, "S", load_case, FL.Direction.Z, -1.0, **kwargs)
    assert str(e.value) == message


def test_free_surface_load_accepts_one_or_two_magnitudes_where_enough(load_case):
    assert FS(1, "S", load_case, FL.Direction.Z, 1, 2, points=TRIANGLE, distribution=FS.Distribution.DIR_X).q3 is None
    assert FS(1, "S", load_case, FL.Direction.Z, 1, points=TRIANGLE, distribution=FS.Distribution.UNIFORM).q2 is None


def test_node_loads(nodes, load_case):
    P = trevia.PointLoadNode
    load = P(1, "F", nodes[2], load_case, None)
    assert (load.node, load.load_case) == (nodes[2], load_case)
    assert list(load._serialize()["PointLoadNode"].items()) == [
        ("object_id", 1), ("name", "F"), ("node", 3), ("load_case", 2), ("load", None)]
    assert list(P(1, "F", nodes[2], load_case, -5.0, c_sys=P.CSys.GLOBAL)._serialize_properties()) == [
        "node", "load_case", "load", "c_sys"]
    turned = P(1, "F", nodes[2], load_case, -5.0, P.Direction.X, P.CSys.GLOBAL, [10, 0])
    assert list(turned._serialize_properties().items())[3:] == [("direction", 0), ("c_sys", 0), ("angle", [10, 0])]
    turned.angle = None
    turned.load = 2
    assert turned._serialize_properties()["load"] == 2 and "angle" not in turned._serialize_properties()
    with pytest.raises(AttributeError):
        turned.node = nodes[0]

    M = trevia.PointMomentNode
    moment = M(2, "M", nodes[0], load_case, 3.0, M.Direction.Z, M.CSys.LOCAL)
    assert list(moment._serialize_properties().items()) == [
        ("node", 1), ("load_case", 2), ("load", 3.0), ("direction", 2), ("c_sys", 1)]
    # Members of another class's enumeration are written by their value.
    assert M(2, "M", nodes[0], load_case, 3.0, P.Direction.Y, P.CSys.GLOBAL)._serialize_properties()["c_sys"] == 0
    with pytest.raises(AttributeError):
        M(2, "M", nodes[0], load_case, 3.0, None, M.CSys.LOCAL)._serialize_properties()


def test_line_and_point_loads_on_beams(beam, load_case):
    L = trevia.LineLoad
    line = L(1, "L", load_case, beam, L.Type.SELF_WEIGHT, L.Distribution.UNIFORM, -1.0, -2.0, L.Direction.Z,
             L.CSys.LOCAL, 0.0, 1.0, L.CDef.RELATIVE, L.Origin.FROM_END, 0.1, 0)
    assert (line.beam, line.load_case) == (beam, load_case)
    assert list(line._serialize_properties().items()) == [
        ("beam", 5), ("load_type", 1), ("load_case", 2), ("direction", 2), ("distribution", 0), ("load_start", -1.0),
        ("load_end", -2.0), ("c_sys", 1), ("position_start", 0.0), ("position_end", 1.0), ("c_def", 1), ("origin", 1),
        ("ey", 0.1), ("ez", 0)]
    line.load_start = -3.0
    assert line._serialize_properties()["load_start"] == -3.0

    P = trevia.PointLoad
    point = P(2, "P", load_case, beam, P.Direction.Y, P.Type.FORCE, 10)
    assert list(point._serialize()["PointLoad"]) == [
        "object_id", "name", "beam", "load_case", "direction", "load_type", "load_value"]
    placed = P(2, "P", load_case, beam, P.Direction.Y, P.Type.FORCE, 10, P.CSys.GLOBAL, P.CDef.ABSOLUTE, 0,
               P.Origin.FROM_START, 1, 0.0, None, angle=(0.0, 0.0, 45.0))
    assert list(encode(placed)["PointLoad"].items())[7:] == [
        ("c_sys", 0), ("c_def", 0), ("position_x", 0), ("origin", 0), ("repeat", 1), ("ey", 0.0),
        ("angle", [0.0, 0.0, 45.0])]
    with pytest.raises(TypeError):
        P(2, "P", load_case, beam, P.Direction.Y, P.Type.FORCE, 10, None, None, None, None, None, None, None, (0, 0, 0))


def test_thermal_load_on_beam(beam, load_case):
    T = trevia.ThermalLoad
    load = T(1, "T", load_case, beam, T.Distribution.CONSTANT, 20.0, 1, 2, 3, 4, 0.5, 2.5, T.CDef.ABSOLUTE,
             T.Origin.FROM_END)
    assert (load.beam, load.load_case) == (beam, load_case)
    assert list(load._serialize_properties().items()) == [
        ("beam", 5), ("load_case", 2), ("distribution", 0), ("delta", 20.0), ("left_delta", 1), ("right_delta", 2),
        ("top_delta", 3), ("bottom_delta", 4), ("c_def", 0), ("position_start", 0.5), ("position_end", 2.5),
        ("origin", 1)]


def test_line_moment_on_beam(beam, load_case):
    M = trevia.LineMomentOnBeam
    assert list(M(1, "M", beam, load_case, 5.0)._serialize_properties().items()) == [
        ("beam", 5), ("load_case", 2), ("m1", 5.0)]
    full = M(1, "M", beam, load_case, 5.0, 0, M.Direction.X, M.CDef.ABSOLUTE, 0.0, 0.0, M.Origin.FROM_START)
    assert list(full._serialize_properties().items())[3:] == [
        ("m2", 0), ("direction", 0), ("c_def", 0), ("position_x1", 0.0), ("position_x2", 0.0), ("origin", 0)]
    assert "c_def" not in M(1, "M", beam, load_case, 5.0, c_def=None)._serialize_properties()
    for x1, x2 in [(0.5, None), (None, None)]:
        with pytest.raises(ValueError) as e:
            M(1, "M", beam, load_case, 5.0, c_def=M.CDef.ABSOLUTE, position_x1=x1, position_x2=x2)
        assert str(e.value) == "position_x1 and position_x2 must be set if c_def = CDef.ABSOLUTE"
    # A bare integer is no member: it passes the check and fails when written.
    with pytest.raises(AttributeError):
        M(1, "M", beam, load_case, 5.0, c_def=0)._serialize_properties()


@pytest.mark.parametrize("cls", [trevia.LineMomentOnPlane, trevia.LineForceSurface])
def test_edge_loads(cls, plane, internal_edge, load_case):
    magnitude = "m1" if cls is trevia.LineMomentOnPlane else "p1"
    on_pair = cls(1, "E", (plane, 2), load_case, 4.0)
    assert on_pair.plane is plane
    assert list(on_pair._serialize()[cls.__name__].items()) == [
        ("object_id", 1), ("name", "E"), ("edge", (3, 2)), ("load_case", 2), (magnitude, 4.0)]
    on_internal = cls(1, "E", internal_edge, load_case, 4.0, 2.0, position_x2=1.5, c_def=cls.CDef.RELATIVE)
    assert on_internal.plane is plane
    props = on_internal._serialize_properties()
    assert props["edge"] == 11 and list(props)[-2:] == ["c_def", "position_x2"]
    assert cls(1, "E", (plane, 4.0), load_case, 1)._serialize_properties()["edge"] == (3, 4.0)
    with pytest.raises(AttributeError):
        cls(1, "E", [plane, 9], load_case, 1)._serialize_properties()


@pytest.mark.parametrize("cls", [trevia.LineMomentOnPlane, trevia.LineForceSurface])
@pytest.mark.parametrize("edge, kwargs, message", [
    (0, {}, "edge must be between 1 and number of edges on plane (4)."),
    (5, dict(c_def="absolute"), "edge must be between 1 and number of edges on plane (4)."),
    (5, {}, "edge must be between 1 and number of edges on plane (4)."),
    (1, dict(c_def="ABSOLUTE", position_x2=1.0), "position_x1 and position_x2 must be set if c_def = CDef.ABSOLUTE"),
])
def test_edge_load_checks(cls, plane, load_case, edge, kwargs, message):
    if kwargs.get("c_def") == "ABSOLUTE":
        kwargs = {**kwargs, "c_def": cls.CDef.ABSOLUTE}
    with pytest.raises(ValueError) as e:
        cls(1, "E", (plane, edge), load_case, 1.0, **kwargs)
    assert str(e.value) == message


def test_edge_loads_on_a_plane_without_corner_nodes(circular_plane, load_case):
    with pytest.raises(ValueError, match=r"^edge must be between 1 and number of edges on plane \(0\)\.$"):
        trevia.LineMomentOnPlane(1, "M", (circular_plane, 1), load_case, 1.0)
    # A line force on a circular plane takes any edge number.
    assert trevia.LineForceSurface(1, "F", (circular_plane, 7), load_case, 1.0).plane is circular_plane


def test_line_force_surface_settings(plane, load_case):
    F = trevia.LineForceSurface
    bare = F(1, "F", (plane, 1), load_case, 2.0)
    assert (bare.c_sys, bare.location, bare.c_def, bare.origin) == (
        F.CSys.LOCAL, F.Location.LENGTH, F.CDef.RELATIVE, F.Origin.FROM_START)
    assert (bare.position_x1, bare.position_x2, bare._c_sys, bare.load_case) == (None, None, None, load_case)
    assert bare.distribution is F.Distribution.UNIFORM
    for p2 in (0, 0.0, 3.0):
        bare.p2 = p2
        assert bare.distribution is F.Distribution.TRAPEZOIDAL
    bare.p2 = None
    assert bare.distribution is F.Distribution.UNIFORM
    force = F(1, "F", (plane, 1), load_case, 2.0, 3.0, F.Direction.Y, F.Location.PROJECTION, F.CSys.GLOBAL,
              F.CDef.ABSOLUTE, 0.0, 2.0, F.Origin.FROM_END)
    assert (force.c_sys, force.origin, force.position_x2) == (F.CSys.GLOBAL, F.Origin.FROM_END, 2.0)
    assert list(force._serialize_properties().items()) == [
        ("edge", (3, 1)), ("load_case", 2), ("p1", 2.0), ("p2", 3.0), ("direction", 1), ("c_sys", 0),
        ("location", 1), ("c_def", 0), ("position_x1", 0.0), ("position_x2", 2.0), ("origin", 1)]
    F(1, "F", (plane, 1), load_case, 2.0, c_sys=F.CSys.LOCAL, location=F.Location.LENGTH)
    F(1, "F", (plane, 1), load_case, 2.0, location=F.Location.PROJECTION)
    for location in (None, F.Location.PROJECTION, trevia.SurfaceLoad.Location.LENGTH):
        with pytest.raises(ValueError) as e:
            F(1, "F", (plane, 1), load_case, 2.0, c_sys=F.CSys.LOCAL, location=location)
        assert str(e.value) == "location must be Location.LENGTH with c_sys = CSys.LOCAL."


def test_surface_loads(plane, load_case):
    S = trevia.SurfaceLoad
    load = S(1, "S", load_case, plane, S.Direction.Z, S.Type.SELF_WEIGHT, 2, S.CSys.GLOBAL, S.Location.PROJECTION)
    assert (load.plane, load.load_case) == (plane, load_case)
    assert list(load._serialize_properties().items()) == [
        ("plane", 3), ("load_case", 2), ("direction", 2), ("load_type", 1), ("load_value", 2), ("c_sys", 0),
        ("location", 1)]
    with pytest.raises(AttributeError):
        S(1, "S", load_case, plane, None, S.Type.FORCE, 2, S.CSys.GLOBAL, S.Location.LENGTH)._serialize_properties()

    T = trevia.ThermalSurfaceLoad
    assert list(T(2, "T", load_case, plane, 0)._serialize_properties().items()) == [
        ("plane", 3), ("load_case", 2), ("delta", 0), ("top_delta", None), ("bottom_delta", None)]
    assert T(2, "T", load_case, plane, top_delta=1.0, bottom_delta=-1.0)._serialize_properties()["delta"] is None
    assert T(2, "T", load_case, plane, 5.0, 1.0, 2.0).top_delta == 1.0
    for kwargs in ({}, dict(top_delta=1.0), dict(bottom_delta=1.0)):
        with pytest.raises(ValueError, match="^top_delta and bottom_delta must be defined if delta = None$"):
            T(2, "T", load_case, plane, **kwargs)
