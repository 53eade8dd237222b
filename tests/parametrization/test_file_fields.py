"""The upload fields: their settings and element, the per-parameter-set pass, and stored source ids
converted to file resources (and back) against the fake platform."""

import pytest
from munch import Munch

from korvel.core import _Context
from korvel.ostel import API, FileResource
from korvel.parametrization import FileField, IsEqual, Lookup, MultiFileField, _FileField

CTX = {"entity_id": 1, "entity_name": "entity", "workspace_id": 2}
KEYS = ["name", "description", "parametrization_path", "ui_name", "flex", "type", "allowed_file_extensions",
        "max_size_bytes", "visible", "callback_exceptions"]


def test_element_of_a_bare_field():
    element = FileField("Drawing")._generate_entity_type("tab.drawing", view_methods={"v": None}, settings=object())
    assert list(element) == KEYS
    assert element == {"name": "tab.drawing", "description": None, "parametrization_path": "tab.drawing",
                       "ui_name": "Drawing", "flex": None, "type": "file", "allowed_file_extensions": None,
                       "max_size_bytes": None, "visible": None, "callback_exceptions": []}


def test_settings_are_kept_as_given_in_a_list_of_their_own():
    types = [".PNG", "jpg", "jpg", ""]
    field = MultiFileField("Photos", types, max_size=10_000_000, name="photos", flex=40, description="tip")
    types.append(".gif")
    element = field._generate_entity_type("tab.photos")
    assert element["type"] == "multi_file" and element["allowed_file_extensions"] == [".PNG", "jpg", "jpg", ""]
    assert element["allowed_file_extensions"] is field._file_types
    assert (element["name"], element["parametrization_path"], element["max_size_bytes"], element["flex"],
            element["description"]) == ("photos", "tab.photos", 10_000_000, 40, "tip")
    assert FileField("F", file_types=(".a", ".b"))._file_types == FileField("F", (t for t in (".a", ".b")))._file_types
    assert FileField("F", name="")._generate_entity_type("f")["name"] == "f"
    with pytest.raises(TypeError):
        FileField("F", None, "name")


def test_abstract_base_and_field_checks():
    with pytest.raises(TypeError):
        _FileField("F")
    with pytest.raises(ValueError) as caught:
        FileField("F", description="x" * 201)
    assert str(caught.value) == "The 'description' in field 'F' exceeds the maximum number of characters (201 / 200)"


@pytest.mark.parametrize("cls", [FileField, MultiFileField])
def test_visibility_is_evaluated_per_parameter_set(cls):
    field = cls("F", visible=IsEqual(Lookup("kind"), "file"))
    assert field._generate("tab.f", Munch(kind="file"), **CTX)["parametrization"]["visible"] is True
    result = field._generate("tab.f", Munch(kind="none"), **CTX)
    assert result["parametrization"]["visible"] is False and result["callback_exceptions"] == []
    rows = field._generate("f", Munch(kind="none", arr=[{}, {}]), dynamic_array_name="arr", **CTX)
    assert rows["parametrization"]["visible"] == [False, False]


# ---- stored values -------------------------------------------------------------------------------


@pytest.fixture
def files(platform):
    platform.rest.add_workspace(3)
    platform.rest.add_file(3, 7, "drawing.pdf", b"%PDF")
    platform.rest.add_file(3, 8, "photo.png", b"\x89PNG")
    return platform


def test_single_reader_makes_a_resource_without_a_request(files):
    resource = FileField._deserialize_param(7, workspace_id=3, entity_id=5)
    assert isinstance(resource, FileResource)
    assert (resource._workspace_id, resource._source_id, resource._api) == (3, 7, None)
    assert files.requests == []
    assert resource.filename == "drawing.pdf"
    assert [r.path for r in files.requests] == ["/api/workspaces/3/files/7/"]
    assert FileField._serialize_param(resource) == 7
    assert FileField._deserialize_param(None) is None


def test_reader_hands_its_client_to_the_resource(files):
    _Context.job_token = None
    client = API(token="ncqr-personal-token")
    [resource] = MultiFileField._deserialize_param([8], workspace_id=3, api=client)
    assert resource._api is client and resource.filename == "photo.png"
    assert files.requests[-1].headers["Authorization"] == "Bearer ncqr-personal-token"


@pytest.mark.parametrize("value, workspace_id, error, message", [
    (True, 3, TypeError, "FileResource cannot be instantiated from a non-integer source id."),
    (7.0, None, TypeError, "FileResource cannot be instantiated from a non-integer source id."),
    ("7", None, TypeError, "FileResource cannot be instantiated from a non-integer source id."),
    (7, None, ValueError, "`workspace_id` is required if API is initiated outside of a KORVEL app."),
    (7, 0, ValueError, "`workspace_id` is required if API is initiated outside of a KORVEL app."),
])
def test_single_reader_errors(value, workspace_id, error, message):
    with pytest.raises(error) as caught:
        FileField._deserialize_param(value, workspace_id=workspace_id)
    assert str(caught.value) == message


def test_multi_reader_keeps_order():
    resources = MultiFileField._deserialize_param((8, 7, 8), workspace_id=3)
    assert type(resources) is list and [r._source_id for r in resources] == [8, 7, 8]
    assert MultiFileField._serialize_param(tuple(resources)) == [8, 7, 8]
    assert MultiFileField._deserialize_param([], workspace_id=3) == []


@pytest.mark.parametrize("value, message", [
    (None, "Could not create a list of FileResource objects: value is not a sequence."),
    (7, "Could not create a list of FileResource objects: value is not a sequence."),
    ([7, None], "Could not create a list of FileResource objects: array value cannot be None."),
    ([7, "8"], "FileResource cannot be instantiated from a non-integer source id."),
])
def test_multi_reader_errors(value, message):
    with pytest.raises(TypeError) as caught:
        MultiFileField._deserialize_param(value, workspace_id=3)
    assert str(caught.value) == message
    if "sequence" in message:
        assert caught.value.__cause__ is None and caught.value.__suppress_context__
    with pytest.raises(ValueError):
        MultiFileField._deserialize_param([7], workspace_id=None)
