"""The model object base and its record, and the objects that hold materials and stiffness data."""
import pytest

import korvel.external.trevia.object as trevia

from .conftest import encode


class Bare(trevia.TreviaObject):
    def __init__(self, object_id, name, props=None):
        super().__init__(object_id, name)
        self.props = {} if props is None else props

    def _serialize_properties(self):
        return self.props


def test_record_wraps_the_properties_under_the_class_name():
    assert Bare(4, "a")._serialize() == {"Bare": {"object_id": 4, "name": "a"}}
    assert list(Bare(4, "a", {"x": 1})._serialize()["Bare"]) == ["object_id", "name", "x"]
    # A "name" entry replaces the object's name and keeps its place.
    assert list(Bare(4, "a", {"x": 1, "name": "b"})._serialize()["Bare"].items()) == [
        ("object_id", 4), ("name", "b"), ("x", 1)]
    assert Bare(None, None)._serialize() == {"Bare": {"object_id": None, "name": None}}


@pytest.mark.parametrize("props, message", [
    (None, "argument after ** must be a mapping, not NoneType"),
    (3, "'int' object is not a mapping"),
    ([("a", 1)], "'list' object is not a mapping"),
])
def test_record_of_properties_that_are_no_mapping(props, message):
    obj = Bare(1, "a")
    obj.props = props
    with pytest.raises(TypeError) as e:
        obj._serialize()
    assert str(e.value) == message


def test_identity_is_read_only_and_objects_equal_only_themselves():
    a, b = trevia.Node(1, "n", 0, 0, 0), trevia.Node(1, "n", 0, 0, 0)
    assert a != b and a == a and len({a, b}) == 2
    assert (a.object_id, a.name) == (1, "n")
    with pytest.raises(AttributeError):
        a.object_id = 2
    with pytest.raises(AttributeError):
        a.name = "m"
    with pytest.raises(NotImplementedError) as e:
        trevia.TreviaObject._serialize_properties(a)
    assert str(e.value) == ""


def test_material_is_a_plain_reference():
    m = trevia.Material(7, "C30/37")
    assert not isinstance(m, trevia.TreviaObject)
    assert m._serialize() == {"id": 7, "name": "C30/37"}
    m.name = "C35/45"
    assert m._serialize() == {"id": 7, "name": "C35/45"}


def test_layer():
    assert trevia.Layer(1, "L")._serialize() == {"Layer": {"object_id": 1, "name": "L"}}
    assert trevia.Layer(1, "L", "", False, True)._serialize_properties() == {
        "comment": "", "structural_model_only": False, "current_used_activity": True}


def test_selection():
    objects = [{"id": 1, "name": "n", "type": "Node"}]
    selection = trevia.Selection(2, "S", objects)
    objects.append({"id": 2, "name": "m", "type": "Node"})
    assert selection._serialize_properties() == {"objects": objects}
    assert selection._serialize_properties()["objects"] is objects
    for empty in ([], ()):
        with pytest.raises(ValueError, match="^Selection must have at least 1 object$"):
            trevia.Selection(2, "S", empty)
    with pytest.raises(TypeError):
        trevia.Selection(2, "S", (o for o in objects))


def test_nonlinear_function():
    T, S = trevia.NonLinearFunction.Type, trevia.NonLinearFunction.Support
    impulse = [(0.0, 0.0), (0.1, 1000.0)]
    f = trevia.NonLinearFunction(4, "f", T.ROTATION, S.FREE, S.FLEXIBLE, impulse)
    assert f.impulse == impulse and f.impulse is not impulse
    f.impulse.append((1, 1))
    impulse.append((0.2, 1500.0))
    assert f._serialize_properties() == {"function_type": 1, "positive_end": 1, "negative_end": 2,
                                         "impulse": impulse}
    assert encode(f)["NonLinearFunction"]["impulse"] == [[0.0, 0.0], [0.1, 1000.0], [0.2, 1500.0]]
    with pytest.raises(AttributeError):
        trevia.NonLinearFunction(4, "f", 1, S.FREE, S.FREE, [])._serialize_properties()


def test_subsoil():
    C1z = trevia.Subsoil.C1z
    assert trevia.Subsoil(1, "s", 5e7)._serialize_properties() == {"stiffness": 5e7}
    with pytest.raises(ValueError, match="^nonlinear_function must be set with c1z = NONLINEAR_FUNCTION$"):
        trevia.Subsoil(1, "s", 5e7, c1z=C1z.NONLINEAR_FUNCTION)
    trevia.Subsoil(1, "s", 5e7, c1z=1)  # only the member itself triggers the check
    f = trevia.NonLinearFunction(9, "f", trevia.NonLinearFunction.Type.NONLINEAR_SUBSOIL,
                                 trevia.NonLinearFunction.Support.RIGID, trevia.NonLinearFunction.Support.RIGID, [])
    s = trevia.Subsoil(1, "s", None, 1.0, None, C1z.NONLINEAR_FUNCTION, f, is_drained=False, fi=0.0, cu=3)
    assert s.nonlinear_function is f
    assert list(s._serialize_properties().items()) == [
        ("stiffness", None), ("c1x", 1.0), ("c1z", 1), ("nonlinear_function", 9), ("is_drained", False),
        ("fi", 0.0), ("cu", 3)]


def test_orthotropy(material):
    o = trevia.Orthotropy(1, "o", material, 0.25, D11=0.0, kyx=2.0, d12=1.0, D12=3.0)
    props = o._serialize_properties()
    assert list(props.items()) == [("type", 3), ("material", material), ("thickness", 0.25), ("D11", 0.0),
                                   ("D12", 3.0), ("d12", 1.0), ("kyx", 2.0)]
    assert encode(o)["Orthotropy"]["material"] == {"id": 7, "name": "C30/37"}


def test_concrete():
    GENERAL = trevia.Concrete.ECPart.GENERAL
    c = trevia.Concrete(3, "C30/37", GENERAL, fck=3e7)
    assert c.ec_part is GENERAL
    keys = ["thermal_expansion", "unit_mass", "wet_density", "e_modulus", "poisson", "g_modulus", "log_decrement",
            "specific_heat", "thermal_conductivity"]
    assert list(c._serialize_properties().items()) == [("part", 0), *[(k, None) for k in keys], ("fck", 3e7)]
    bridges = trevia.Concrete(3, "c", trevia.Concrete.ECPart.BRIDGES, 1e-5, 2500)
    assert bridges._serialize()["Concrete"]["part"] == 1 and bridges.unit_mass == 2500


@pytest.mark.parametrize("part", [0, None, "GENERAL", trevia.LineLoad.Type.FORCE])
def test_concrete_refuses_a_part_outside_its_enumeration(part):
    with pytest.raises(ValueError, match="^part must be a member of Concrete.ECPart, not "):
        trevia.Concrete(3, "c", part)


def test_subclasses_of_app_code_write_their_own_class_name():
    class MyNode(trevia.Node):
        pass

    assert MyNode(1, "n", 0, 0, 0)._serialize() == {"MyNode": {"object_id": 1, "name": "n", "x": 0, "y": 0, "z": 0}}
