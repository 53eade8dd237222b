"""The client's reads: addresses, queries, headers and sessions sent, and the mapping of every
answer to records or errors, against the fake platform."""

import decimal

import pytest

from korvel.core import _Context
from korvel.errors import (EntityNotFoundError, InternalError, PermissionDeniedError, ResourceNotFoundError)
from korvel.ostel import API, EntityType, Workspace, _API, _ResolvedEntity

from .conftest import PERSONAL_TOKEN, api_requests

PRIVILEGE_ERROR = "^Can only use `privileged=True` within the context of the app.$"


def only_request(platform):
    (request,) = [r for r in platform.requests if r.path.startswith("/api/")]
    return request


@pytest.mark.parametrize("kwargs, query", [
    (dict(include_params=False, privileged=False),
     {"properties": "false", "param_types": "false", "privileged": "false"}),
    (dict(include_params=True, privileged=True, entity_type_names=["A", "B"], limit=100, offset=0),
     {"properties": "true", "param_types": "true", "entity_type": ["A", "B"], "limit": 100, "offset": 0,
      "privileged": "true"}),
    (dict(include_params=None, privileged=False, limit=5),
     {"properties": "none", "param_types": "none", "limit": 5, "privileged": "false"}),
])
def test_entity_query(kwargs, query):
    built = _API("t", "h/")._entity_query_params(**kwargs)
    assert built == query and list(built) == list(query)


def test_entity_query_refuses_offset_without_limit():
    with pytest.raises(TypeError, match="^Not possible to use offset is not None together with limit is None$"):
        _API("t", "h/")._entity_query_params(include_params=True, privileged=False, offset=5)


def test_entity_read(platform, rest, app_api):
    rest.add_entity(1, 5, "Beam", properties={"length": 3}, param_types={}, summary={"s": {"value": 2, "x": 1}})
    record = app_api._request_entity(workspace_id=1, entity_id=5, include_params=True, privileged=True)
    assert isinstance(record, _ResolvedEntity) and repr(record) == "Entity(id=5)"
    assert (record.id, record.name, record.last_saved_params, record.last_saved_summary) == \
        (5, "Beam", {"length": 3}, {"s": {"value": 2}})
    assert record.entity_type == EntityType(app_api, rest.entity_types[1][0]["id"], "Beam")
    request = only_request(platform)
    assert request.path == "/api/workspaces/1/entities/5/"
    assert request.query == {"properties": ["true"], "param_types": ["true"], "privileged": ["true"]}
    assert request.headers["Authorization"] == app_api._headers["Authorization"]
    assert request.headers["User-Agent"] == app_api._headers["User-Agent"]


@pytest.mark.parametrize("status, error, message", [
    (403, EntityNotFoundError, "Could not find entity with id 5, or you do not have permission to access"),
    (404, EntityNotFoundError, "Could not find entity with id 5, or you do not have permission to access"),
    (500, InternalError, None),
    (201, InternalError, None),
])
def test_entity_read_statuses(platform, rest, api, status, error, message):
    rest.script("GET", "workspaces/1/entities/5/", status, {})
    with pytest.raises(error) as caught:
        api._request_entity(workspace_id=1, entity_id=5, include_params=False, privileged=False)
    assert caught.value.args == ((message,) if message else ())


def test_privileged_reads_need_an_app_token(platform, rest, api):
    reads = [
        lambda: api._request_entity(workspace_id=1, entity_id=5, include_params=False, privileged=True),
        lambda: api._request_parent_entity(workspace_id=1, entity_id=5, include_params=False, privileged=True),
        lambda: api._request_children_entities(workspace_id=1, entity_id=5, entity_type_names=[],
                                               include_params=False, privileged=True, limit=1, offset=0),
        lambda: api._request_root_entities(workspace_id=1, entity_type_names=None, include_params=False,
                                           privileged=True, limit=1, offset=0),
        lambda: api._request_entity_revisions(workspace_id=1, entity_id=5, include_params=False, privileged=True,
                                              limit=1, offset=0),
        lambda: api.get_entities_by_type("Beam", workspace_id=1, privileged=True),
    ]
    for read in reads:
        with pytest.raises(ValueError, match=PRIVILEGE_ERROR):
            read()
    assert platform.requests == []
    # The read of entities by type has no test of its own.
    api._request_entities_by_type(workspace_id=1, entity_type_id=3, include_params=False, privileged=True,
                                  limit=1, offset=0)
    request = only_request(platform)
    assert (request.path, request.query["privileged"]) == ("/api/workspaces/1/entity_types/3/entities/", ["true"])


def test_ids_are_single_path_segments(platform, rest, api):
    with pytest.raises(EntityNotFoundError, match="id 5/../7,"):
        api._request_entity(workspace_id=1, entity_id="5/../7", include_params=False, privileged=False)
    assert only_request(platform).path == "/api/workspaces/1/entities/5%2F..%2F7/"


@pytest.mark.parametrize("status, message", [
    (204, "Entity 42 has no parent"),
    (403, "Not permitted to access parent of entity with id 42"),
    (404, "Entity 42 not found"),
])
def test_parent_statuses(platform, rest, api, status, message):
    rest.script("GET", "workspaces/1/entities/42/parent/", status)
    with pytest.raises(EntityNotFoundError, match=f"^{message}$"):
        api._request_parent_entity(workspace_id=1, entity_id=42, include_params=False, privileged=False)


def test_relatives_and_roots(platform, rest, api):
    rest.add_entity(1, 1, "Root")
    rest.add_entity(1, 2, "A", "Beam", parent=1)
    rest.add_entity(1, 3, "B", "Column", parent=1)
    rest.add_entity(1, 4, "C", "Beam", parent=1)
    count, children = api._request_children_entities(workspace_id=1, entity_id=1, entity_type_names=["Beam"],
                                                      include_params=False, privileged=False, limit=1, offset=1)
    assert count == 2 and [c.name for c in children] == ["C"]
    count, siblings = api._request_sibling_entities(workspace_id=1, entity_id=2, entity_type_names=None,
                                                    include_params=True, privileged=False, limit=100, offset=0)
    assert count == 2 and [s.id for s in siblings] == [3, 4]
    count, roots = api._request_root_entities(workspace_id=1, entity_type_names=None, include_params=False,
                                              privileged=False, limit=100, offset=0)
    assert count == 1 and roots[0].name == "Root"
    first, second, third = [r.query for r in platform.requests]
    assert first == {"properties": ["false"], "param_types": ["false"], "entity_type": ["Beam"], "limit": ["1"],
                     "offset": ["1"], "privileged": ["false"]}
    assert "entity_type" not in second and platform.requests[1].path.endswith("/2/siblings/")
    assert platform.requests[2].path == "/api/workspaces/1/entities/"
    # An empty filter needs no request, even with an offset and no limit.
    assert api._request_root_entities(workspace_id=1, entity_type_names=[], include_params=False,
                                      privileged=False, limit=None, offset=3) == (0, [])
    assert len(platform.requests) == 3


@pytest.mark.parametrize("read, path, status, error, message", [
    ("_request_children_entities", "workspaces/1/entities/7/entities/", 404, EntityNotFoundError,
     "Could not find children of entity with id 7, or you do not have permission to access"),
    ("_request_sibling_entities", "workspaces/1/entities/7/siblings/", 403, EntityNotFoundError,
     "Could not find siblings of entity with id 7, or you do not have permission to access"),
    ("_request_children_entities", "workspaces/1/entities/7/entities/", 500, InternalError, None),
])
def test_relative_statuses(platform, rest, api, read, path, status, error, message):
    rest.script("GET", path, status)
    with pytest.raises(error) as caught:
        getattr(api, read)(workspace_id=1, entity_id=7, entity_type_names=None, include_params=False,
                           privileged=False, limit=100, offset=0)
    assert caught.value.args == ((message,) if message else ())


def test_root_statuses(platform, rest, api, capsys):
    kwargs = dict(workspace_id=1, entity_type_names=None, include_params=False, privileged=False, limit=1, offset=0)
    rest.script("GET", "workspaces/1/entities/", 403)
    with pytest.raises(EntityNotFoundError, match="^Could not find root entities, or you do not have permission"):
        api._request_root_entities(**kwargs)
    rest.script("GET", "workspaces/1/entities/", 404, {"detail": "gone"})
    with pytest.raises(InternalError):
        api._request_root_entities(**kwargs)
    assert capsys.readouterr().out == '<Response [404]> {"detail": "gone"}\n'


def test_entity_types_and_lookup_by_name(platform, rest, api):
    for n in range(150):
        rest.add_entity_type(1, f"T{n}", id=n + 1)
    rest.add_entity_type(1, "T149", id=999)
    assert api._request_entity_type_id(1, "T149") == 150
    assert [r.query["offset"] for r in platform.requests] == [["0"], ["100"]]
    assert api._request_entity_type_id(workspace_id=1, entity_type_name="T0") == 1  # pages come from the cache
    assert len(platform.requests) == 2
    with pytest.raises(ValueError, match="^Entity type 't0' does not exist$") as caught:
        api._request_entity_type_id(1, "t0")
    assert caught.value.__cause__ is None and caught.value.__suppress_context__ is False
    entity_type = api.get_entity_type(5, workspace_id=1)
    assert api_requests(platform)[-1] == ("GET", "workspaces/1/entity_types/5/")
    assert (entity_type.id, entity_type.name, repr(entity_type)) == (5, "T4", "EntityType(id=5, name=T4)")
    rest.script("GET", "workspaces/1/entity_types/6/", 403)
    with pytest.raises(ResourceNotFoundError,
                       match="^Could not find entity type with id 6, or you do not have permission to access$"):
        api.get_entity_type(6, workspace_id=1)
    rest.script("GET", "workspaces/1/entity_types/", 403)
    with pytest.raises(InternalError):
        api._request_entity_types(workspace_id=1, limit=100, offset=200)


def test_workspace_reads_need_a_personal_token(platform, rest, app_api):
    with pytest.raises(PermissionDeniedError,
                       match=r"^Cannot retrieve workspace\(s\) without a token. Please initialize the API class "
                             r"with a `token` argument.$"):
        app_api.get_workspace(1)
    with pytest.raises(PermissionDeniedError, match="with a token argument.$"):
        list(app_api.get_workspaces())
    assert platform.requests == []


def test_workspace_read(platform, rest, api):
    rest.add_workspace(3, "Main", app={"id": 4, "name": "Bridge"},
                       app_version={"id": 8, "tag": "v1", "status": "published", "app_type": "editor",
                                    "sdk_version": "14", "python_version": "3.11", "created_at": "x"},
                       labels=[{"id": 1, "name": "L", "description": "d", "color": "#1e90ff"},
                               {"id": 2, "name": "N", "description": "", "color": None}],
                       extra_key=1)
    workspace = api.get_workspace(3)
    assert api.get_workspace(3) is workspace
    assert isinstance(workspace, Workspace) and repr(workspace) == "Workspace(id=3, name=Main)"
    assert (workspace.app.name, workspace.app_version.tag) == ("Bridge", "v1")
    assert [repr(label) for label in workspace.labels] == [
        "Label(id=1, name=L, color=Color(r=30, g=144, b=255))", "Label(id=2, name=N, color=None)"]
    assert api_requests(platform) == [("GET", "workspaces/3/")]
    rest.script("GET", "workspaces/7/", 404)
    with pytest.raises(ResourceNotFoundError,
                       match="^Could not find workspace with id 7, or you do not have permission to access$"):
        api.get_workspace(7)


def test_workspace_list_filtered_by_app(platform, rest, api):
    rest.apps = [{"id": 4, "name": "Bridge deck"}, {"id": 9, "name": "Bridge"}]
    rest.add_workspace(2, "Two", app={"id": 9, "name": "Bridge"}, is_archived=True)
    rest.add_workspace(3, "Three", app={"id": 4, "name": "Bridge deck"})
    assert [w.name for w in api.get_workspaces(app_name="Bridge", include_archived=True)] == ["Two"]
    apps, workspaces = platform.requests
    assert apps.path == "/api/apps/" and apps.query == {"limit": ["100"], "offset": ["0"], "search": ["Bridge"]}
    assert workspaces.query == {"limit": ["100"], "offset": ["0"], "include_archived": ["True"], "app": ["9"]}
    with pytest.raises(ValueError, match="^App 'bridge' does not exist$"):
        list(api.get_workspaces(app_name="bridge"))
    assert len(platform.requests) == 3  # no workspace request after the failed lookup
    rest.script("GET", "workspaces/", 403)
    with pytest.raises(PermissionDeniedError, match=r"^You do not have permission to access this resource \(with"):
        api.get_workspaces()[0]


def test_revisions(platform, rest, app_api):
    rest.add_entity(1, 5, "Beam")
    rest.revisions[(1, 5)] = [{"id": 1, "properties": {}, "created_at": "2024-05-01T10:20:30Z"},
                              {"id": 2, "properties": {"a": 1}, "param_types": {},
                               "created_at": "2024-05-01T10:20:30.5Z"}]
    count, revisions = app_api._request_entity_revisions(workspace_id=1, entity_id=5, include_params=True,
                                                         privileged=True, limit=100, offset=0)
    assert count == 2
    assert [(r.id, r.params, r.created_date.microsecond) for r in revisions] == [(2, {"a": 1}, 500000),
                                                                                 (1, {}, 0)]
    assert repr(revisions[1]) == "EntityRevision(created_date=2024-05-01 10:20:30)"
    assert only_request(platform).query == {"param_types": ["true"], "limit": ["100"], "offset": ["0"],
                                            "privileged": ["true"]}
    rest.revisions[(1, 5)].append({"id": 3, "properties": {}, "created_at": "2024-05-01 10:20"})
    with pytest.raises(ValueError):
        app_api._request_entity_revisions(workspace_id=1, entity_id=5, include_params=False, privileged=False,
                                          limit=100, offset=0)
    rest.script("GET", "workspaces/1/entities/9/revisions/", 404)
    with pytest.raises(EntityNotFoundError, match="^Could not obtain revisions of entity with id 9, or you"):
        app_api._request_entity_revisions(workspace_id=1, entity_id=9, include_params=False, privileged=False,
                                          limit=100, offset=0)


def test_file_resources(platform, rest, api):
    from korvel.ostel import FileResource

    rest.add_file(1, 17, "report.pdf", b"%PDF", scope="entity", entity_id=5)
    resource = FileResource(1, 17, api=api)
    assert resource.filename == resource.filename == "report.pdf"
    record = api._get_file_resource(workspace_id=1, source_id=17)
    assert (record.source_id, record.scope, record.entity_id) == (17, "entity", 5)
    assert len(platform.requests) == 1
    file = resource.file
    assert len(platform.requests) == 1
    assert file.getvalue_binary() == b"%PDF"
    download = platform.requests[-1]
    assert download.path == "/api/workspaces/1/files/17/download/"
    assert download.headers["Authorization"] == api._headers["Authorization"]
    rest.script("GET", "workspaces/1/files/18/", 500)
    with pytest.raises(FileNotFoundError, match=r"^Could not retrieve file\.$"):
        api._get_file_resource(workspace_id=1, source_id=18)


def test_file_resource_without_a_client_uses_the_job(platform, rest, app_api):
    from korvel.ostel import FileResource

    rest.add_file(1, 17, "a.txt", b"x")
    resource = FileResource(1, 17)
    assert resource._api is None and resource.filename == "a.txt"
    assert resource.file is not resource.file


def test_values_without_json_form_are_read_every_time(platform, rest, api):
    rest.add_entity(1, 5, "Beam")
    for _ in range(2):
        assert api._request_entity(workspace_id=decimal.Decimal(1), entity_id=5, include_params=False,
                                   privileged=False).name == "Beam"
    assert len(platform.requests) == 2 and len(_Context.api_local_cache) == 0
