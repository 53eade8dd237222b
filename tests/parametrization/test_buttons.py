"""Action buttons, view interactions, the chat field and the attribute container."""

import logging

import pytest

from korvel.errors import UserError
from korvel.ostel import API, ChatConversation
from korvel.parametrization import (ActionButton, AnalyseButton, Chat, DownloadButton, Interaction, IsEqual, Lookup,
                                    MapSelectInteraction, OptimizationButton, SetParamsButton, _ActionButton,
                                    _AttrGroup)

CTX = {"entity_id": 1, "entity_name": "entity", "workspace_id": 2}
BUTTON_KEYS = ["name", "parametrization_path", "ui_name", "description", "method", "longpoll", "type",
               "alwaysAvailable", "flex", "visible", "callback_exceptions"]


@pytest.mark.parametrize("cls, type_, longpoll", [(DownloadButton, "download-button", False),
                                                  (ActionButton, "analyse-button", True),
                                                  (AnalyseButton, "analyse-button", True),
                                                  (OptimizationButton, "optimise-button", True),
                                                  (SetParamsButton, "set-params-button", True)])
def test_button_elements(cls, type_, longpoll):
    element = cls("Go", "run")._generate_entity_type("section.go", view_methods=None, settings=None)
    assert element == {"name": "section.go", "parametrization_path": "section.go", "ui_name": "Go",
                       "description": None, "method": "run", "longpoll": longpoll, "type": type_,
                       "alwaysAvailable": False, "flex": None, "visible": None, "callback_exceptions": []}
    assert list(element) == BUTTON_KEYS


@pytest.mark.parametrize("cls", [DownloadButton, ActionButton, OptimizationButton, SetParamsButton, Chat])
def test_type_through_the_base_definition_is_not_implemented(cls):
    # Each button's own class attribute answers; the base's abstract property refuses.
    button = cls("Go", "run")
    with pytest.raises(NotImplementedError):
        _ActionButton.__dict__["_type"].fget(button)
    assert button._type == cls._type


def test_removed_argument_is_accepted_and_ignored():
    with pytest.warns(DeprecationWarning):
        button = DownloadButton("Go", "run", always_available=True)
    assert button._generate_entity_type("go")["alwaysAvailable"] is False
    assert not hasattr(button, "_always_available")


def test_button_constructor_checks():
    DownloadButton("Go", "run", description="d" * 200)
    with pytest.raises(ValueError) as caught:
        DownloadButton("Go", "run", description="d" * 201)
    assert str(caught.value) == "The 'description' in button 'Go' exceeds the maximum number of characters (201 / 200)"

    def shown(params, **kw):
        return True

    with pytest.raises(TypeError, match="^Signature of callback function 'shown' in field 'Go' should be of format "
                                        r"func\(\.\.\., \*\*kwargs\)$"):
        ActionButton("Go", "run", visible=shown)


def test_button_params_pass():
    button = SetParamsButton("Go", "run", visible=IsEqual(Lookup("n"), 5), flex=50)
    result = button._generate("go", {"n": 5}, **CTX)
    assert result == {"parametrization": {**button._generate_entity_type("go"), "visible": True,
                                          "callback_exceptions": []},
                      "callback_exceptions": []}
    assert button._generate("go", {"n": 4}, **CTX)["parametrization"]["visible"] is False
    first, second = button._generate("go", {"n": 5}, **CTX), button._generate("go", {"n": 5}, **CTX)
    assert first == second and first["parametrization"] is not second["parametrization"]


@pytest.mark.parametrize("error, message", [(UserError("x"), "x"), (RuntimeError("y"), None)])
def test_failing_button_visibility(caplog, error, message):
    def visible(**kwargs):
        raise error

    with caplog.at_level(logging.ERROR):
        result = ActionButton("Go", "run", visible=visible)._generate("s.go", {}, **CTX)
    assert result["parametrization"]["visible"] is None
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": message}]
    assert result["callback_exceptions"] == [{"label": "Go", "parametrization_path": "s.go", "message": message}]


def test_button_params_pass_takes_no_array_name():
    with pytest.raises(TypeError):
        ActionButton("Go", "run")._generate("go", {}, dynamic_array_name="arr", **CTX)


# ---- interactions ----

def test_interaction_is_abstract():
    with pytest.raises(TypeError):
        Interaction("view")


@pytest.mark.parametrize("kwargs, include", [({}, None), ({"selection": []}, None),
                                             ({"selection": ["points"]}, ["points"])])
def test_map_select_serialises(kwargs, include):
    interaction = MapSelectInteraction("v", **kwargs)
    assert interaction._serialize() == {"type": "map_select", "view": "v", "include": include, "min_select": 1,
                                        "max_select": None}
    assert interaction._serialize() is not interaction._serialize()


@pytest.mark.parametrize("kwargs, message", [({"min_select": 0, "max_select": 5}, "min_select must be >= 1"),
                                             ({"min_select": 3, "max_select": 2}, "max_select must be >= min_select")])
def test_map_select_limits(kwargs, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        MapSelectInteraction("v", **kwargs)
    MapSelectInteraction("v", min_select=2, max_select=2)
    with pytest.raises(TypeError):
        MapSelectInteraction("v", ["points"])


def test_button_with_interaction():
    selection = ["points"]
    button = ActionButton("Pick", "pick", interaction=MapSelectInteraction("my_map_view", selection=selection))
    element = button._generate_entity_type("pick")
    assert list(element) == BUTTON_KEYS + ["interaction"]
    assert element["interaction"] == {"type": "map_select", "view": "my_map_view", "include": ["points"],
                                      "min_select": 1, "max_select": None}
    assert element["interaction"]["include"] is selection


# ---- chat ----

def test_chat_element_and_params_pass():
    chat = Chat("Chatbot", "call_llm")
    element = chat._generate_entity_type("chat", view_methods=None)
    assert list(element) == BUTTON_KEYS + ["first_message", "placeholder"]
    assert element == {"name": "chat", "parametrization_path": "chat", "ui_name": "Chatbot", "description": None,
                       "method": "call_llm", "longpoll": True, "type": "chat-button", "alwaysAvailable": False,
                       "flex": None, "visible": None, "callback_exceptions": [], "first_message": None,
                       "placeholder": None}
    chat = Chat("Chatbot", "call_llm", first_message="Hi", placeholder="Ask")
    parametrization = chat._generate("chat", {}, **CTX)["parametrization"]
    assert (parametrization["first_message"], parametrization["placeholder"]) == ("Hi", "Ask")
    assert parametrization["visible"] is True


class Client:
    def _get_conversation(self, latest_exchange_id, *, workspace_id, entity_id):
        return ChatConversation(api=self, workspace_id=workspace_id, entity_id=entity_id,
                                latest_exchange_id=latest_exchange_id)


def test_chat_value_conversion():
    client = Client()
    conversation = Chat._deserialize_param(12, workspace_id=3, entity_id=4, api=client)
    assert conversation._latest_exchange_id == 12 and conversation._api is client
    assert (conversation._workspace_id, conversation._entity_id) == (3, 4)
    assert Chat._serialize_param(conversation) == 12
    assert Chat._deserialize_param(None) is None


@pytest.mark.parametrize("value", [True, 12.0, "12", ChatConversation(api=None, workspace_id=1, entity_id=1,
                                                                      latest_exchange_id=1)])
def test_chat_reader_needs_an_integer(value):
    with pytest.raises(TypeError, match="^Chat cannot be instantiated from a non-integer source id.$"):
        Chat._deserialize_param(value, workspace_id=3, entity_id=4, api=Client())


@pytest.mark.parametrize("ids, missing", [({}, "workspace_id"), ({"entity_id": 4}, "workspace_id"),
                                          ({"workspace_id": 0, "entity_id": 4}, "workspace_id"),
                                          ({"workspace_id": 3}, "entity_id")])
def test_chat_reader_needs_both_ids(ids, missing):
    with pytest.raises(ValueError, match=f"^`{missing}` is required if API is initiated outside of a KORVEL app.$"):
        Chat._deserialize_param(12, api=Client(), **ids)


def test_chat_reader_makes_a_client_when_none_is_given(platform):
    conversation = Chat._deserialize_param(12, workspace_id=3, entity_id=4)
    assert isinstance(conversation._api, API) and conversation._latest_exchange_id == 12
    assert platform.requests == []


# ---- attribute container ----

def test_attr_group_keeps_assignment_order():
    group = _AttrGroup()
    group.input_2 = 2
    group.input_1 = 1
    group._note = "private"
    group.input_2 = 22
    assert list(group._attrs.items()) == [("input_2", 22), ("input_1", 1), ("_note", "private")]
    assert vars(group) == {"_attrs": group._attrs} and group.input_1 == 1
    with pytest.raises(AttributeError) as caught:
        group.missing
    assert caught.value.args == ("missing",) and isinstance(caught.value.__context__, KeyError)
    assert not hasattr(group, "missing") and getattr(group, "missing", 5) == 5


def test_attr_group_without_init_fails_cleanly():
    group = _AttrGroup.__new__(_AttrGroup)
    with pytest.raises(AttributeError):
        group.anything
    with pytest.raises(AttributeError):
        group.anything = 1


def test_class_attributes_shadow_entries():
    class Group(_AttrGroup):
        _type = "tab"

    group = Group()
    group._type = "other"
    assert group._type == "tab" and group._attrs["_type"] == "other"
