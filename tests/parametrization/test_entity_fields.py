"""The entity pickers and the child entity manager: construction, their elements per family, the
per-parameter-set pass, and stored ids converted to lazy entities (and back) against the fake
platform."""

import logging

import pytest
from munch import Munch

from korvel.core import _Context
from korvel.errors import UserError
from korvel.ostel import API, Entity
from korvel.parametrization import (ChildEntityManager, ChildEntityMultiSelectField, ChildEntityOptionField,
                                    DynamicArray, EntityMultiSelectField, EntityOptionField, IsEqual, Lookup,
                                    Parametrization, SiblingEntityMultiSelectField, SiblingEntityOptionField, Tab)

CTX = {"entity_id": 1, "entity_name": "entity", "workspace_id": 2}
PICKER_KEYS = ["name", "description", "parametrization_path", "ui_name", "flex", "type", "allowed_types", "visible",
               "callback_exceptions"]
TOKEN = "ncqr-personal-token"


# ---- construction and elements ------------------------------------------------------------------


@pytest.mark.parametrize("cls, type_", [(EntityOptionField, "generic_entity"),
                                        (EntityMultiSelectField, "multi_generic_entity")])
def test_typed_picker_element(cls, type_):
    field = cls("Beam", ["Beam", "Column"], name="beam", flex=50, description="tip")
    element = field._generate_entity_type("tab.beam", view_methods={"x": None}, settings=object())
    assert list(element) == PICKER_KEYS + ["common_ancestor_type"]
    assert element == {"name": "beam", "description": "tip", "parametrization_path": "tab.beam", "ui_name": "Beam",
                       "flex": 50, "type": type_, "allowed_types": ["Beam", "Column"], "visible": None,
                       "callback_exceptions": [], "common_ancestor_type": None}
    assert element["allowed_types"] is field._entity_type_names and field._common_ancestor_type is None
    assert (field._default, field._prefix, field._suffix) == (None, None, None)
    # A string is a sequence of type names too; it is kept as given.
    assert cls("Beam", "Beam")._generate_entity_type("b")["allowed_types"] == "Beam"


@pytest.mark.parametrize("cls, type_", [(ChildEntityOptionField, "child_entity"),
                                        (SiblingEntityOptionField, "sibling_entity"),
                                        (ChildEntityMultiSelectField, "multi_child_entity"),
                                        (SiblingEntityMultiSelectField, "multi_sibling_entity")])
def test_related_picker_element(cls, type_):
    element = cls("Part")._generate_entity_type("tab.part")
    assert list(element) == PICKER_KEYS + ["allow_all_types"]
    assert element["type"] == type_ and element["allowed_types"] is None and element["allow_all_types"] is True
    assert element["name"] == element["parametrization_path"] == "tab.part"
    # The second positional argument is the storage name; an empty list of types allows none.
    element = cls("Part", "stored", False, 20, entity_type_names=[])._generate_entity_type("tab.part")
    assert (element["name"], element["parametrization_path"], element["flex"]) == ("stored", "tab.part", 20)
    assert element["allowed_types"] == [] and element["allow_all_types"] is False
    assert cls("Part", "")._generate_entity_type("p")["name"] == "p"
    assert cls("Part", entity_type_names=["A"])._generate_entity_type("p")["allow_all_types"] is False


@pytest.mark.parametrize("cls", [EntityOptionField, EntityMultiSelectField])
@pytest.mark.parametrize("types", [[], (), None])
def test_typed_picker_needs_a_type(cls, types):
    with pytest.raises(ValueError) as caught:
        cls("My beam", types)
    assert str(caught.value) == f"{cls.__name__} 'My beam' should specify at least 1 'entity_type_names'."


@pytest.mark.parametrize("make, error, text", [
    (lambda: EntityOptionField("E", [], description="x" * 201), ValueError,
     "The 'description' in field 'E' exceeds the maximum number of characters (201 / 200)"),
    (lambda: ChildEntityMultiSelectField("E", visible=lambda params: True), TypeError,
     "Signature of callback function '<lambda>' in field 'E' should be of format func(..., **kwargs)"),
    (lambda: ChildEntityManager("Beam", visible=lambda params: True), TypeError,
     "Signature of callback function '<lambda>' in field 'ChildEntityManager ('Beam')' should be of format "
     "func(..., **kwargs)"),
])
def test_field_checks_come_first(make, error, text):
    with pytest.raises(error) as caught:
        make()
    assert str(caught.value) == text


def test_child_entity_manager():
    manager = ChildEntityManager("Beam")
    assert manager._ui_name == "ChildEntityManager ('Beam')" and manager._entity_type_name == "Beam"
    assert (manager._name, manager._flex, manager._description, manager._default) == (None,) * 4
    element = manager._generate_entity_type("tab.beams", view_methods=None, settings=None)
    assert list(element) == ["type", "entity_type_name", "visible", "parametrization_path", "callback_exceptions"]
    assert element == {"type": "child_entity_manager", "entity_type_name": "Beam", "visible": None,
                       "parametrization_path": "tab.beams", "callback_exceptions": []}
    for call in (lambda: ChildEntityManager("Beam", False), lambda: ChildEntityManager("Beam", name="n"),
                 lambda: ChildEntityManager("Beam", ui_name="n")):
        with pytest.raises(TypeError):
            call()


# ---- per-parameter-set pass ----------------------------------------------------------------------


@pytest.mark.parametrize("field", [EntityOptionField("E", ["Beam"], visible=IsEqual(Lookup("n"), 1)),
                                   SiblingEntityMultiSelectField("E", visible=lambda **kwargs: kwargs["params"].n == 1),
                                   ChildEntityManager("Beam", visible=Lookup("flag"))])
def test_visibility_is_evaluated_per_parameter_set(field):
    shown = field._generate("tab.e", Munch(n=1, flag=True), **CTX)
    hidden = field._generate("tab.e", Munch(n=2, flag=False), **CTX)
    assert shown["parametrization"]["visible"] is True and hidden["parametrization"]["visible"] is False
    assert shown["callback_exceptions"] == [] and shown["parametrization"]["parametrization_path"] == "tab.e"


def test_visibility_callback_receives_the_pass_and_its_errors_are_reported(caplog):
    seen = []

    def visible(**kwargs):
        seen.append(kwargs)
        raise UserError("no entities")

    with caplog.at_level(logging.ERROR, logger="korvel.parametrization"):
        result = ChildEntityManager("Beam", visible=visible)._generate("tab.m", Munch(a=1), **CTX)
    assert seen == [{"params": Munch(a=1), **CTX}]
    assert result["parametrization"]["visible"] is None
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": "no entities"}]
    assert result["callback_exceptions"] == [
        {"label": "ChildEntityManager ('Beam')", "parametrization_path": "tab.m", "message": "no entities"}]
    assert caplog.records


def test_pickers_in_a_form_and_a_dynamic_array():
    class Form(Parametrization):
        tab = Tab("T")
        tab.beam = EntityOptionField("Beam", ["Beam"])
        tab.rows = DynamicArray("Rows")
        tab.rows.part = ChildEntityOptionField("Part", visible=lambda **kwargs: [True, False])

    definition = Form()._generate_entity_type()
    [tab] = definition
    assert [c["parametrization_path"] for c in tab["content"]] == ["tab.beam", "tab.rows"]
    assert tab["content"][1]["arrayItems"][0]["type"] == "child_entity"
    [tab], errors = Form()._generate(Munch(tab=Munch(rows=[{}, {}])), **CTX)
    assert tab["content"][1]["arrayItems"][0]["visible"] == [True, False] and errors == []


def test_dynamic_array_refuses_a_child_entity_manager():
    array = DynamicArray("Rows")
    array.manager = ChildEntityManager("Beam")
    with pytest.raises(ValueError) as caught:
        array._generate_entity_type("tab.rows")
    assert str(caught.value) == ("A ChildEntityManager is not allowed in a dynamic array. Please remove field "
                                 "'tab.rows.manager'.")


# ---- stored values -------------------------------------------------------------------------------


@pytest.fixture
def client(platform):
    """A client with a personal token outside a job, talking to the fake platform."""
    _Context.job_token = None
    platform.rest.add_workspace(3)
    platform.rest.add_entity(3, 12, "Beam 12")
    platform.rest.add_entity(3, 13, "Beam 13")
    return API(token=TOKEN)


@pytest.mark.parametrize("cls", [EntityOptionField, ChildEntityOptionField, SiblingEntityOptionField])
def test_single_reader_makes_a_lazy_entity(cls, platform, client):
    entity = cls._deserialize_param(12, workspace_id=3, api=client, entity_id=99)
    assert isinstance(entity, Entity) and entity.id == 12
    assert platform.requests == []
    assert entity.name == "Beam 12"
    assert [r.path for r in platform.requests] == ["/api/workspaces/3/entities/12/"]
    assert cls._serialize_param(entity) == 12
    assert cls._deserialize_param(None) is None


@pytest.mark.parametrize("value", [True, 12.0, "12"])
def test_single_reader_refuses_other_ids(value):
    with pytest.raises(TypeError) as caught:
        EntityOptionField._deserialize_param(value, workspace_id=3)
    assert str(caught.value) == "Entity cannot be instantiated from a non-integer entity_id."


def test_single_reader_builds_a_client_in_the_running_job(platform):
    _Context.workspace_id = 4
    platform.rest.add_workspace(4)
    platform.rest.add_entity(4, 7, "Pile")
    entity = ChildEntityOptionField._deserialize_param(7)
    assert entity.name == "Pile"
    assert platform.requests[-1].headers["Authorization"] == "Bearer job-token"


def test_single_reader_needs_a_platform_and_a_workspace(platform, monkeypatch):
    with pytest.raises(ValueError) as caught:
        EntityOptionField._deserialize_param(7)
    assert str(caught.value) == "`workspace_id` is required if API is initiated outside of a KORVEL app."
    monkeypatch.delenv("KORVEL_API_ENDPOINT")
    with pytest.raises(EnvironmentError):
        EntityOptionField._deserialize_param(7, workspace_id=1)


@pytest.mark.parametrize("cls", [EntityMultiSelectField, ChildEntityMultiSelectField, SiblingEntityMultiSelectField])
def test_multi_reader_keeps_order_and_repeats(cls, platform, client):
    entities = cls._deserialize_param((13, 12, 13), workspace_id=3, api=client)
    assert type(entities) is list and [e.id for e in entities] == [13, 12, 13]
    assert entities[0] is not entities[2] and platform.requests == []
    assert [e.name for e in entities[:2]] == ["Beam 13", "Beam 12"]
    assert cls._serialize_param(tuple(entities)) == [13, 12, 13]
    assert cls._deserialize_param([], workspace_id=3) == [] and cls._serialize_param([]) == []


@pytest.mark.parametrize("value, message", [
    (None, "Could not create a list of Entity objects: value is not a sequence."),
    (12, "Could not create a list of Entity objects: value is not a sequence."),
    ([12, None], "Could not create a list of Entity objects: array value cannot be None."),
    ([12, 1.0], "Entity cannot be instantiated from a non-integer entity_id."),
    ([False], "Entity cannot be instantiated from a non-integer entity_id."),
    ("12", "Entity cannot be instantiated from a non-integer entity_id."),
])
def test_multi_reader_errors(value, message, client):
    with pytest.raises(TypeError) as caught:
        EntityMultiSelectField._deserialize_param(value, workspace_id=3, api=client)
    assert str(caught.value) == message
    if "sequence" in message:
        assert caught.value.__cause__ is None and caught.value.__suppress_context__


def test_multi_reader_passes_other_iteration_errors_on():
    class Broken:
        def __iter__(self):
            raise KeyError("inside")

    with pytest.raises(KeyError):
        EntityMultiSelectField._deserialize_param(Broken(), workspace_id=3)
