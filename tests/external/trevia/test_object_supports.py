"""Line supports on beams and on plane edges with their component rules, surface supports and point
supports."""
import pytest

import korvel.external.trevia.object as trevia

from .conftest import encode

LS = trevia.LineSupport
F = LS.Freedom


@pytest.fixture
def function():
    S = trevia.NonLinearFunction.Support
    return trevia.NonLinearFunction(12, "f", trevia.NonLinearFunction.Type.TRANSLATION, S.RIGID, S.RIGID, [])


def on_beam(beam, **kwargs):
    return trevia.LineSupportLine(1, "S", beam, **kwargs)


def test_line_support_defaults(beam):
    support = on_beam(beam)
    assert isinstance(support, LS) and isinstance(support, trevia.TreviaObject)
    assert support.freedom == (F.RIGID,) * 6 and support.stiffness == (None,) * 6
    assert support.constraint is LS.Constraint.CUSTOM and support.spring_type is LS.Type.LINE
    assert [support.function_x, support.function_rz, support.c_sys, support.c_def, support.origin] == [None] * 5
    assert support._serialize_properties() == {"beam": 5, "freedom": [1] * 6}


@pytest.mark.parametrize("kwargs, message", [
    (dict(rx=F.RIGID_PRESS_ONLY, stiffness_rx=1.0), "rx must be of type FREE | RIGID | FLEXIBLE | NONLINEAR"),
    (dict(ry=F.FLEXIBLE_TENSION_ONLY), "ry must be of type FREE | RIGID | FLEXIBLE | NONLINEAR"),
    (dict(rz=trevia.PointSupport.Freedom.FREE), "rz must be of type FREE | RIGID | FLEXIBLE | NONLINEAR"),
    (dict(x=F.FLEXIBLE, rz=F.RIGID_TENSION_ONLY), "rz must be of type FREE | RIGID | FLEXIBLE | NONLINEAR"),
    (dict(x=F.FLEXIBLE_TENSION_ONLY), "stiffness_x must be defined when x = Freedom.FLEXIBLE_TENSION_ONLY"),
    (dict(rz=F.FLEXIBLE), "stiffness_rz must be defined when rz = Freedom.FLEXIBLE"),
    (dict(y=F.NONLINEAR), "stiffness_y must be defined when y = Freedom.NONLINEAR"),
    (dict(y=F.NONLINEAR, stiffness_y=1.0), "function_y must be defined when y = Freedom.NONLINEAR"),
    (dict(x=F.NONLINEAR, stiffness_x=1.0, z=F.FLEXIBLE), "stiffness_z must be defined when z = Freedom.FLEXIBLE"),
])
def test_line_support_component_rules(beam, kwargs, message):
    with pytest.raises(ValueError) as e:
        on_beam(beam, **kwargs)
    assert str(e.value) == message


def test_line_support_accepted_components(beam, function):
    support = on_beam(beam, x=F.RIGID_PRESS_ONLY, y=trevia.PointSupport.Freedom.FLEXIBLE, ry=F.FLEXIBLE,
                      stiffness_ry=0, z=F.RIGID, stiffness_z=3.0, rx=F.NONLINEAR, stiffness_rx=2.0,
                      function_rx=function, function_y=function)
    assert support.freedom[0] is F.RIGID_PRESS_ONLY and support.stiffness == (None, None, 3.0, 2.0, 0, None)
    assert support.function_y is function and support.function_rx is function
    assert on_beam(beam, x=F.FREE).freedom[0] is F.FREE


def test_line_support_on_beam_record(beam, function):
    support = on_beam(beam, x=F.FREE, y=F.FLEXIBLE, stiffness_y=1000.0, rz=F.NONLINEAR, stiffness_rz=5.0,
                      function_rz=function, function_x=function, c_sys=LS.CSys.GLOBAL, extent=LS.Extent.SPAN,
                      c_def=LS.CDef.ABSOLUTE, position_x1=0.0, position_x2=2.5, origin=LS.Origin.FROM_START)
    assert list(support._serialize_properties().items()) == [
        ("beam", 5), ("freedom", [0, 2, 1, 1, 1, 7]), ("stiffness", (None, 1000.0, None, None, None, 5.0)),
        ("function_x", 12), ("function_rz", 12), ("c_sys", 0), ("extent", 1), ("c_def", 0), ("position_x1", 0.0),
        ("position_x2", 2.5), ("origin", 0)]
    support.extent = None
    assert "extent" not in support._serialize_properties()
    assert on_beam(beam, stiffness_x=0.0)._serialize_properties()["stiffness"] == (0.0,) + (None,) * 5


def test_line_support_on_plane_edge(plane, internal_edge):
    S = trevia.LineSupportSurface
    support = S(1, "S", (plane, 3))
    assert support._serialize_properties() == {"edge": (3, 3)} and support.freedom == (F.RIGID,) * 6
    assert support.plane is plane and support.function_x is None
    on_edge = S(1, "S", internal_edge, x=F.FREE, stiffness_y=0.0, c_def=LS.CDef.ABSOLUTE, position_x1=0.0,
                position_x2=0.0, c_sys=LS.CSys.LOCAL)
    assert on_edge.plane is plane
    assert list(encode(on_edge)["LineSupportSurface"].items())[2:] == [
        ("edge", 11), ("freedom", [0, None, None, None, None, None]),
        ("stiffness", [None, 0.0, None, None, None, None]), ("c_sys", 1), ("c_def", 0), ("position_x1", 0.0),
        ("position_x2", 0.0)]
    S(1, "S", (plane, 1), c_def=LS.CDef.RELATIVE)


@pytest.mark.parametrize("args, kwargs, message", [
    ((5,), {}, "edge must be between 1 and number of edges on plane (4)."),
    ((0,), {}, "edge must be between 1 and number of edges on plane (4)."),
    ((1,), dict(c_def=LS.CDef.ABSOLUTE, position_x1=1.0), "position_x1 and position_x2 must be set if c_def = CDef.ABSOLUTE"),
    ((9,), dict(c_def=LS.CDef.ABSOLUTE), "edge must be between 1 and number of edges on plane (4)."),
    ((9,), dict(rx=F.RIGID_PRESS_ONLY), "rx must be of type FREE | RIGID | FLEXIBLE | NONLINEAR"),
    ((1,), dict(x=F.NONLINEAR, stiffness_x=1.0), "function_x must be defined when x = Freedom.NONLINEAR"),
])
def test_line_support_on_plane_edge_checks(plane, args, kwargs, message):
    with pytest.raises(ValueError) as e:
        trevia.LineSupportSurface(1, "S", (plane, *args), **kwargs)
    assert str(e.value) == message


def test_surface_support(plane):
    subsoil = trevia.Subsoil(1, "soil", 5e7)
    support = trevia.SurfaceSupportSurface(2, "S", plane, subsoil)
    assert (support.plane, support.subsoil) == (plane, subsoil)
    assert list(support._serialize_properties().items()) == [("plane", 3), ("subsoil", 1)]
    with pytest.raises(AttributeError):
        trevia.SurfaceSupportSurface(2, "S", plane, None)._serialize_properties()


def test_point_support(nodes):
    P = trevia.PointSupport
    R, FR = P.Freedom.RIGID, P.Freedom.FREE
    support = P(1, "S", nodes[0], P.Type.STANDARD, (R, R, R, FR, FR, P.Freedom.FLEXIBLE), (0, 0, 0, 0, 0, 1e6),
                P.CSys.GLOBAL)
    assert support.node is nodes[0] and support.constraint is P.Constraint.CUSTOM
    assert list(support._serialize_properties().items()) == [
        ("node", 1), ("constraint", 3), ("spring_type", 0), ("freedom", (1, 1, 1, 0, 0, 2)),
        ("stiffness", (0, 0, 0, 0, 0, 1e6)), ("default_size", 0.2), ("c_sys", 0)]
    support.spring_type = P.Type.COLUMN
    assert support._serialize_properties()["spring_type"] == 2
    for angle, written in [((0.0, 0.0, 0.0), True), ((), False), (None, False)]:
        props = P(1, "S", nodes[0], P.Type.STANDARD, (), (), P.CSys.LOCAL, 0.5, angle)._serialize_properties()
        assert ("angle" in props) is written


def test_point_support_on_beam(beam):
    P = trevia.PointSupportLine
    assert P(1, "S", beam)._serialize_properties() == {"beam": 5}
    support = P(1, "S", beam, P.Freedom.FLEXIBLE, 0, rz=trevia.LineSupport.Freedom.FLEXIBLE, c_sys=P.CSys.GLOBAL,
                origin=P.Origin.FROM_START, repeat=2, delta_x=0)
    assert list(support._serialize_properties().items()) == [
        ("beam", 5), ("freedom", [2, None, None, None, None, 2]), ("stiffness", [0, None, None, None, None, None]),
        ("c_sys", 0), ("origin", 0), ("repeat", 2), ("delta_x", 0)]
    assert P(1, "S", beam, repeat=1)._serialize_properties()["repeat"] == 1


@pytest.mark.parametrize("kwargs, message", [
    (dict(x=trevia.PointSupportLine.Freedom.FLEXIBLE, rz=trevia.PointSupportLine.Freedom.FLEXIBLE),
     "stiffness_x must be defined when x = Freedom.FLEXIBLE"),
    (dict(rx=trevia.PointSupportLine.Freedom.FLEXIBLE, repeat=0), "stiffness_rx must be defined when rx = Freedom.FLEXIBLE"),
    (dict(repeat=0), "repeat must be higher than 0"),
    (dict(repeat=2), "delta_x must be defined when repeat is higher than 1"),
])
def test_point_support_on_beam_checks(beam, kwargs, message):
    with pytest.raises(ValueError) as e:
        trevia.PointSupportLine(1, "S", beam, **kwargs)
    assert str(e.value) == message
