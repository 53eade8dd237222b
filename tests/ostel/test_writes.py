"""The client's writes and other requests: entity creation, revision, renaming and deletion, the
entity's file and upload address, computation jobs, temporary storage and chat answers."""

import io

import pytest
import requests

from korvel.core import File, _Context, _VIEW_RESULT_TYPES
from korvel.errors import (BadRequestError, ComputeError, EntityCreateError, EntityDeleteError, EntityReviseError,
                           InternalError, ResourceNotFoundError)
from korvel.ostel import Entity, Job

from .conftest import api_requests

WORKSPACE_ERROR = "^`workspace_id` is required if API is initiated outside of a KORVEL app.$"


@pytest.fixture
def tree(rest):
    rest.add_entity(1, 7, "Parent", "Bridge")
    rest.add_entity(1, 8, "Child", "Beam", parent=7, properties={"a": 1})
    return rest


class RecordingSession(requests.Session):
    """A session that notes which of the job context's two sessions sent each request."""

    def __init__(self, name, log):
        super().__init__()
        self.name, self.log = name, log

    def request(self, method, url, *args, **kwargs):
        self.log.append((self.name, method))
        return super().request(method, url, *args, **kwargs)


@pytest.fixture
def sessions(monkeypatch):
    log = []
    monkeypatch.setattr(_Context, "session", RecordingSession("once", log))
    monkeypatch.setattr(_Context, "session_with_retries", RecordingSession("retries", log))
    return log


def test_create_child(platform, tree, app_api, sessions):
    child = app_api.create_child_entity(7, "Beam", "New", colour="red")
    assert isinstance(child, Entity)
    requests_before = len(platform.requests)
    assert (child.id, child.name, child.entity_type.name) == (child._origin_id, "New", "Beam")
    assert len(platform.requests) == requests_before
    post = platform.requests[-1]
    assert (post.method, post.path, post.query) == ("POST", "/api/workspaces/1/entities/7/entities/",
                                                    {"privileged": ["false"]})
    beam_type = tree.entity_types[1][1]["id"]
    assert list(post.json().items()) == [("name", "New"), ("entity_type", beam_type), ("properties", {})]
    assert sessions == [("retries", "GET"), ("once", "POST")]  # the type lookup, then the creation


@pytest.mark.parametrize("extra, body", [
    ({"filename": "a.txt"}, {"filename": "a.txt"}),
    ({"filename": ""}, {}),
    ({"params": {"name": "", "x": 1}}, {"properties": {"name": "", "x": 1}}),
])
def test_create_child_body(platform, tree, app_api, extra, body):
    app_api.create_child_entity(7, "Beam", "New", **extra)
    sent = platform.requests[-1].json()
    assert {key: sent[key] for key in body} == body and ("filename" in sent) == ("filename" in body)


@pytest.mark.parametrize("call, error, message", [
    (lambda api: api.create_child_entity(7, "Beam", "New", params={"name": "x"}), EntityCreateError,
     "^Not allowed to use 'name' as param on an entity.$"),
    (lambda api: api.set_entity_params(8, {"filename": "x.txt"}), EntityReviseError,
     "^Not allowed to use 'filename' as param on an entity.$"),
    (lambda api: api.set_entity_params(8, None), AttributeError, None),
    (lambda api: api.create_child_entity(7, "Nope", "New"), ValueError, "^Entity type 'Nope' does not exist$"),
    (lambda api: api.generate_upload_url("Nope"), ValueError, "^Entity type 'Nope' does not exist$"),
    (lambda api: api.get_entity_file("12"), TypeError, r"^Incorrect entity id '12' \(must be integer\)$"),
    (lambda api: api.get_entity_file(True), TypeError, r"^Incorrect entity id 'True' \(must be integer\)$"),
])
def test_writes_refused_before_sending(platform, tree, app_api, call, error, message):
    with pytest.raises(error, match=message):
        call(app_api)
    assert [m for m, _ in api_requests(platform) if m != "GET"] == []


def test_workspace_and_privilege_come_first(platform, tree, api):
    for call in (lambda: api.create_child_entity(7, "Beam", "x", params={"name": "x"}),
                 lambda: api.set_entity_params(8, {}), lambda: api.delete_entity(8),
                 lambda: api.rename_entity(8, "x"), lambda: api.get_entity_file("7"),
                 lambda: api.generate_upload_url("Beam")):
        with pytest.raises(ValueError, match=WORKSPACE_ERROR):
            call()
    for call in (lambda: api.create_child_entity(7, "Beam", "x", params={"name": "x"}, workspace_id=1,
                                                 privileged=True),
                 lambda: api.delete_entity(8, workspace_id=1, privileged=True),
                 lambda: api.get_entity_file(8, workspace_id=1, privileged=True)):
        with pytest.raises(ValueError, match="^Can only use `privileged=True`"):
            call()
    assert platform.requests == []


def test_revise_rename_delete(platform, tree, app_api, sessions):
    revised = app_api.set_entity_params(8, {"a": 2}, workspace_id=0)
    assert revised.last_saved_params == {"a": 2}
    patch = platform.requests[-1]
    assert (patch.method, patch.path, patch.json()) == ("PATCH", "/api/workspaces/1/entities/8/",
                                                        {"properties": {"a": 2}})
    renamed = app_api.rename_entity(8, "Renamed", privileged=True)
    assert renamed.name == "Renamed"
    rename = platform.requests[-1]
    assert (rename.path, rename.query, rename.json()) == ("/api/workspaces/1/entities/8/rename/",
                                                          {"privileged": ["true"]}, {"name": "Renamed"})
    assert app_api.delete_entity(8) is None
    delete = platform.requests[-1]
    assert (delete.method, delete.path, delete.query, delete.body) == (
        "DELETE", "/api/workspaces/1/entities/8/", {"privileged": ["false"]}, b"")
    assert sessions == [("retries", "PATCH"), ("retries", "POST"), ("retries", "DELETE")]


@pytest.mark.parametrize("method, path, status, call, error, message", [
    ("DELETE", "workspaces/1/entities/9/", 404, lambda api: api.delete_entity(9), EntityDeleteError,
     "Could not delete entity with id 9, or you do not have permission"),
    ("DELETE", "workspaces/1/entities/9/", 202, lambda api: api.delete_entity(9), InternalError, None),
    ("PATCH", "workspaces/1/entities/9/", 403, lambda api: api.set_entity_params(9, {}), EntityReviseError,
     "Could not create a new revision for entity with id 9, or you do not have permission"),
    ("POST", "workspaces/1/entities/5/rename/", 404, lambda api: api.rename_entity(5, "x"), EntityReviseError,
     "Could not rename entity with id 5, or you do not have permission"),
    ("POST", "workspaces/1/entities/5/rename/", 500, lambda api: api.rename_entity(5, "x"), InternalError, None),
    ("POST", "workspaces/1/entities/7/entities/", 403, lambda api: api.create_child_entity(7, "Beam", "x"),
     EntityCreateError, "Could not create entity, or you do not have permission"),
    ("POST", "workspaces/1/entities/7/entities/", 201, lambda api: api.create_child_entity(7, "Beam", "x"),
     InternalError, None),
    ("GET", "workspaces/1/entities/12/download/", 403, lambda api: api.get_entity_file(12), ValueError,
     "Entity with id 12 does not have a file."),
    ("POST", "workspaces/1/entity_types/{beam}/upload/", 404, lambda api: api.generate_upload_url("Beam"),
     InternalError, None),
])
def test_write_statuses(platform, tree, app_api, method, path, status, call, error, message):
    tree.script(method, path.format(beam=tree.entity_types[1][1]["id"]), status, {})
    with pytest.raises(error) as caught:
        call(app_api)
    assert caught.value.args == ((message,) if message else ())


def test_delete_answered_with_204(platform, tree, app_api):
    tree.script("DELETE", "workspaces/1/entities/8/", 200)
    assert app_api.delete_entity(8) is None
    assert app_api.delete_entity(8) is None  # the fake answers 204 itself


def test_entity_file_and_upload_address(platform, tree, app_api):
    tree.entity_files[(1, 8)] = b"drawing"
    file = app_api.get_entity_file(8)
    assert isinstance(file, File) and file.source_type is File.SourceType.URL
    assert file.getvalue_binary() == b"drawing"
    download = platform.requests[-1]
    assert download.path.startswith("/storage/download/") and "Authorization" not in download.headers
    answer = app_api.generate_upload_url("Beam", privileged=True)
    assert set(answer) == {"url", "fields"}
    post = platform.requests[-1]
    assert post.path == f"/api/workspaces/1/entity_types/{tree.entity_types[1][1]['id']}/upload/"
    assert post.query == {"privileged": ["true"]} and post.body == b""


def test_entity_create_child_uses_its_own_workspace(platform, rest, api):
    rest.add_workspace(5)
    rest.add_entity(5, 7, "Parent", "Bridge")
    rest.add_entity_type(5, "Beam")
    child = api.get_entity(7, workspace_id=5).create_child("Beam", "New")
    assert platform.requests[-1].path == "/api/workspaces/5/entities/7/entities/"
    assert child.id == rest.entities[5][child.id]["id"]


# --- computation jobs -----------------------------------------------------------------------


@pytest.mark.parametrize("timeout, body", [
    (None, {"params": {"a": 1}, "method_name": "calc"}),
    (0, {"params": {"a": 1}, "method_name": "calc"}),
    (60, {"params": {"a": 1}, "method_name": "calc", "timeout": 60}),
])
def test_job_creation_body(platform, tree, app_api, sessions, timeout, body):
    job = app_api._create_entity_job(1, 8, "calc", {"a": 1}, timeout)
    assert isinstance(job, Job) and job._workspace_id == 1 and repr(job) == f"Job(id={job.id})"
    post = platform.requests[-1]
    assert (post.path, post.query) == ("/api/workspaces/1/entities/8/jobs/", {})
    assert list(post.json().items()) == list(body.items())
    assert sessions == [("once", "POST")]


@pytest.mark.parametrize("status, body, message", [
    (200, {"uid": 3}, "Computation job could not be created (details: None)"),
    (400, {"detail": "No such method"}, "Computation job could not be created (details: No such method)"),
    (500, {}, "Computation job could not be created (details: None)"),
])
def test_job_creation_failures(platform, tree, app_api, status, body, message):
    tree.script("POST", "workspaces/1/entities/8/jobs/", status, body)
    with pytest.raises(ComputeError) as caught:
        app_api._create_entity_job(1, 8, "calc", {})
    assert caught.value.args == (message,)


def test_job_without_workspace(platform, tree, api):
    with pytest.raises(ValueError, match=WORKSPACE_ERROR):
        api.entity_compute(workspace_id=None, entity_id=8, method_name="calc", params={})
    _Context.workspace_id = 1
    assert api.entity_compute(workspace_id=None, entity_id=8, method_name="calc", params={}) == {}
    assert "None" not in platform.requests[0].path


def test_entity_compute_polls_and_converts_the_result(platform, tree, app_api, monkeypatch, sessions):
    class Table:
        @staticmethod
        def _deserialize(value, *, api, workspace_id):
            return ("table", value, api is app_api, workspace_id)

    monkeypatch.setitem(_VIEW_RESULT_TYPES, "table", Table)
    tree.job_scripts.append([{"status": "success", "result": {"table": [1], "plain": 2}}])
    assert app_api.get_entity(8).compute("calc", params={}) == {"table": ("table", [1], True, 1), "plain": 2}
    job_get = platform.requests[-1]
    assert job_get.method == "GET" and job_get.path.startswith("/api/jobs/") and job_get.path.endswith("/")
    assert sessions[-1] == ("once", "GET")


@pytest.mark.parametrize("status, message", [
    (403, "Could not obtain job with id 77, or you do not have permission to access"),
    (500, None),
])
def test_job_read_statuses(platform, tree, app_api, status, message):
    tree.script("GET", "jobs/77/", status)
    with pytest.raises(ResourceNotFoundError if message else InternalError) as caught:
        app_api._get_job(77)
    assert caught.value.args == ((message,) if message else ())


# --- temporary storage ----------------------------------------------------------------------


def test_upload_temporary_file(platform, rest, app_api):
    stream = io.BytesIO(b"template bytes")
    stream.read()  # callers hand over streams already read to the end
    download_url = app_api._upload_temporary_file(stream)
    reserve, upload = platform.requests
    assert (reserve.path, reserve.query, reserve.json()) == ("/api/storage/temporary_file/", {}, {"file_name": ""})
    assert reserve.headers["Authorization"] == app_api._headers["Authorization"]
    assert upload.path.startswith("/storage/upload/") and "Authorization" not in upload.headers
    assert upload.headers["User-Agent"] == app_api._headers["User-Agent"]
    assert download_url.startswith(platform.origin + "/storage/download/")
    assert requests.get(download_url, timeout=10).content == b"template bytes"


def test_temporary_file_urls(platform, rest, app_api):
    upload_url, data, download_url = app_api._generate_temporary_file_urls("report.html", view_type="web")
    assert platform.requests[-1].query == {"view_type": ["web"]}
    assert rest.reservations[-1] == ({"file_name": "report.html"}, "web")
    assert set(data) == {"key", "signature"} and upload_url != download_url
    # An odd view type stays one query value: it cannot add parameters of its own.
    app_api._generate_temporary_file_urls(view_type="web&x=1")
    assert platform.requests[-1].query == {"view_type": ["web&x=1"]}


@pytest.mark.parametrize("answer", [
    {"temporary_upload_url": "u", "temporary_download_url": "d"},
    {"temporary_upload_url": "u", "temporary_upload_kwargs": {}, "temporary_download_url": "d"},
])
def test_temporary_file_urls_without_fields(platform, rest, app_api, answer):
    rest.script("POST", "storage/temporary_file/", 200, answer)
    assert app_api._generate_temporary_file_urls() == ("u", {}, "d")


def test_refused_reservation_uploads_nothing(platform, rest, app_api):
    rest.script("POST", "storage/temporary_file/", 403)
    with pytest.raises(requests.HTTPError):
        app_api._upload_temporary_file(io.BytesIO(b"x"))
    assert len(platform.requests) == 1


# --- chat answers ---------------------------------------------------------------------------


def test_chat_answer_update(platform, rest, app_api, sessions):
    rest.add_entity(2, 3, "Chat")
    rest.add_exchange(2, 3, 7, "Hi")
    assert app_api._update_conversation_exchange("", workspace_id=2, entity_id=3, exchange_id=7) is None
    patch = platform.requests[-1]
    assert (patch.path, patch.query, patch.json()) == ("/api/workspaces/2/entities/3/chatfield_exchanges/7/", {},
                                                       {"response": [{"text": ""}]})
    assert sessions == [("retries", "PATCH")]


@pytest.mark.parametrize("status, error, message", [
    (400, BadRequestError, "Could not update chat-field exchange with id 7 within entity 3, workspace 2"),
    (404, ResourceNotFoundError, "Could not update chat-field exchange with id 7 within entity 3, workspace 2, "
                                 "or you do not have permission to access"),
    (204, InternalError, None),
])
def test_chat_answer_statuses(platform, rest, app_api, status, error, message):
    rest.script("PATCH", "workspaces/2/entities/3/chatfield_exchanges/7/", status)
    with pytest.raises(error) as caught:
        app_api._update_conversation_exchange("x", workspace_id=2, entity_id=3, exchange_id=7)
    assert caught.value.args == ((message,) if message else ())
