"""korvel.ostel as a module: what loading binds, class order and bases, signatures, annotations
and docstrings of every method against plain defs, and the memoised read wrappers."""

import inspect
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import korvel
import korvel.ostel as ostel
from korvel.ostel import (API, App, AppVersion, ChatConversation, Entity, EntityList, EntityRevision,
                          EntityRevisionList, EntityType, EntityTypeList, FileResource, Job, Label, User,
                          Workspace, WorkspaceList, _API, _ConversationExchange, _FileResource, _ResolvedEntity)

CLASS_ORDER = ["FileResource", "_FileResource", "User", "Label", "App", "AppVersion", "EntityType",
               "_ResolvedEntity", "EntityRevision", "Entity", "Workspace", "EntityList", "EntityRevisionList",
               "EntityTypeList", "WorkspaceList", "Job", "_ConversationExchange", "ChatConversation", "_API", "API"]
MEMOISED = ["_get_current_user", "_request_apps", "_request_workspace", "_request_workspaces", "_request_entity",
            "_request_entity_type", "_request_parent_entity", "_request_children_entities",
            "_request_sibling_entities", "_request_root_entities", "_request_entity_revisions",
            "_request_entity_types", "_request_entities_by_type", "_get_file_resource",
            "_list_conversation_exchanges"]
PRIVILEGED_DOCS = ["get_entity", "get_root_entities", "get_entity_parent", "get_entity_children",
                   "get_entity_siblings", "create_child_entity", "get_entity_revisions", "delete_entity",
                   "set_entity_params", "rename_entity", "get_entities_by_type", "generate_upload_url"]


def plain_def(qualname, parameters, returns=None):
    """A pure-Python function with the same signature text and postponed annotations."""
    name = qualname.rsplit(".", 1)[-1]
    arrow = f" -> {returns}" if returns else ""
    namespace = {}
    exec(f"from __future__ import annotations\ndef {name}({parameters}){arrow}: pass", {}, namespace)
    return namespace[name]


def raw(cls, name):
    member = cls.__dict__[name]
    if isinstance(member, (staticmethod, classmethod)):
        return member.__func__
    if isinstance(member, property):
        return member.fget
    return member


SIGNATURES = [
    (FileResource, "__init__", "self, workspace_id: int, source_id: int, api: '_API' = None", None),
    (FileResource, "file", "self", "File"),
    (_FileResource, "__init__", "self, *, source_id: int, scope: str, entity_id: Optional[int], filename: str", None),
    (_FileResource, "_from_json", "cls, source_id: int, response_json: dict", "'_FileResource'"),
    (User, "__init__", "self, api: '_API', *, id_: int, first_name: str, last_name: str, email: str, "
                       "job_title: str, **_kwargs: Any", "None"),
    (User, "__eq__", "self, other: Any", "bool"),
    (Label, "__init__", "self, api: '_API', id_: int, name: str, description: str, color: str, **_kwargs: Any",
     "None"),
    (Label, "__eq__", "self, other: object", "bool"),
    (AppVersion, "__init__", "self, api: '_API', id_: int, tag: str, status: str, app_type: str, sdk_version: str, "
                             "python_version: str, created_at: str, **_kwargs: Any", "None"),
    (EntityType, "__init__", "self, api: '_API', id_: int, class_name: str, **_kwargs: Any", None),
    (_ResolvedEntity, "__init__", "self, api: '_API', name: str, id_: int, entity_type: EntityType, "
                                  "params: Munch = None, summary: Munch = None", None),
    (_ResolvedEntity, "from_json", "cls, response_json: dict, *, api: '_API', workspace_id: int",
     "'_ResolvedEntity'"),
    (EntityRevision, "_from_json", "cls, response_json: dict, *, api: '_API', workspace_id: int, entity_id: int",
     "'EntityRevision'"),
    (Entity, "__init__", "self, api: '_API', workspace_id: int, origin_id: int, "
                         "operations: List[Tuple[str, bool]], resolved: _ResolvedEntity = None", None),
    (Entity, "parent", "self, *, privileged: bool = False", "'Entity'"),
    (Entity, "create_child", "self, entity_type_name: str, name: str, *, params: Union[dict, Munch] = None, "
                             "privileged: bool = False, **kwargs: Any", "'Entity'"),
    (Entity, "revisions", "self", "'EntityRevisionList'"),
    (Entity, "compute", "self, method_name: str, *, params: Union[dict, Munch], timeout: int = None", "dict"),
    (Workspace, "get_entity", "self, id_: int, privileged: bool = False", "Entity"),
    (Workspace, "entity_compute", "self, *, entity_id: int, method_name: str, params: Union[dict, Munch], "
                                  "timeout: int = None", "dict"),
    (EntityList, "_resolve", "self, *, include_params: bool, limit: int, offset: int", "Tuple[int, List[Entity]]"),
    (EntityRevisionList, "_resolve", "self, *, limit: int, offset: int, **kwargs: Any",
     "Tuple[int, List[EntityRevision]]"),
    (WorkspaceList, "__init__", "self, api: '_API', app_name: str = None, include_archived: bool = False", None),
    (Job, "get_result", "self, *, timeout: int = 15", "dict"),
    (_ConversationExchange, "to_llm_format", "self", "list[dict[str, str]]"),
    (ChatConversation, "__init__", "self, *, api: '_API', workspace_id: int, entity_id: int, "
                                   "latest_exchange_id: int", None),
    (ChatConversation, "_set_response", "self, response: Union[Iterable[str], str]", "None"),
    (_API, "get_entity", "self, id_: int, *, privileged: bool = False, workspace_id: int = None", "Entity"),
    (_API, "entity_compute", "self, *, workspace_id: int, entity_id: int, method_name: str, "
                             "params: Union[dict, Munch], timeout: int = None", "dict"),
    (_API, "create_child_entity", "self, parent_entity_id: int, entity_type_name: str, name: str, *, "
                                  "params: Union[dict, Munch] = None, privileged: bool = False, "
                                  "workspace_id: int = None, **kwargs: Any", "Entity"),
    (_API, "_privileged_query_params", "privileged: bool", "dict"),
    (_API, "_generate_temporary_file_urls", "self, file_name: str = '', view_type: str = None",
     "Tuple[str, dict, str]"),
    (_API, "_create_entity_job", "self, workspace_id: int, entity_id: int, method_name: str, "
                                 "params: Union[dict, Munch], timeout: int = None", "Job"),
    (API, "__init__", "self, environment: Optional[str] = None, token: Optional[str] = None", "None"),
    (_API, "__init__", "self, token: str, host: str", None),
    (_API, "__del__", "self", "None"),
    (_API, "_token_type", "self", "str"),
    (_API, "get_current_user", "self", "User"),
    (_API, "get_workspaces", "self, *, app_name: Optional[str] = None, include_archived: bool = False",
     "WorkspaceList"),
    (_API, "get_workspace", "self, id_: int", "Workspace"),
    (_API, "get_entity_type", "self, id_: int, *, workspace_id: int = None", "EntityType"),
    (_API, "get_entity_types", "self, *, workspace_id: int = None", "EntityTypeList"),
    (_API, "get_root_entities", "self, *, include_params: bool = True, entity_type_names: List[str] = None, "
                                "privileged: bool = False, workspace_id: int = None", "EntityList"),
    (_API, "get_entity_parent", "self, entity_id: int, *, privileged: bool = False, workspace_id: int = None",
     "Entity"),
    (_API, "get_entity_children", "self, entity_id: int, *, include_params: bool = True, "
                                  "entity_type_names: List[str] = None, privileged: bool = False, "
                                  "workspace_id: int = None", "EntityList"),
    (_API, "get_entity_siblings", "self, entity_id: int, *, include_params: bool = True, "
                                  "entity_type_names: List[str] = None, privileged: bool = False, "
                                  "workspace_id: int = None", "EntityList"),
    (_API, "get_entity_file", "self, entity_id: int, *, privileged: bool = False, workspace_id: int = None", "File"),
    (_API, "get_entity_revisions", "self, entity_id: int, *, privileged: bool = False, workspace_id: int = None",
     "EntityRevisionList"),
    (_API, "delete_entity", "self, entity_id: int, *, privileged: bool = False, workspace_id: int = None", "None"),
    (_API, "set_entity_params", "self, entity_id: int, params: Union[dict, Munch], *, privileged: bool = False, "
                                "workspace_id: int = None", "Entity"),
    (_API, "rename_entity", "self, entity_id: int, name: str, *, privileged: bool = False, "
                            "workspace_id: int = None", "Entity"),
    (_API, "get_entities_by_type", "self, entity_type_name: str, *, include_params: bool = True, "
                                   "privileged: bool = False, workspace_id: int = None", "EntityList"),
    (_API, "generate_upload_url", "self, entity_type_name: str, *, privileged: bool = False, "
                                  "workspace_id: int = None", "dict"),
    (_API, "_get_conversation", "self, latest_exchange_id: int, *, workspace_id: int = None, entity_id: int = None",
     "ChatConversation"),
    (_API, "_entity_query_params", "self, *, include_params: bool, privileged: bool, "
                                   "entity_type_names: List[str] = None, limit: int = None, offset: int = None",
     "dict"),
    (_API, "_request_app_id", "self, app_name: str", "int"),
    (_API, "_request_entity_type_id", "self, workspace_id: int, entity_type_name: str", "int"),
    (_API, "_upload_temporary_file", "self, file: BinaryIO, file_name: str = '', view_type: str = None", "str"),
    (_API, "_get_file_by_source_id", "self, *, workspace_id: int, source_id: int", "File"),
    (_API, "_get_job", "self, job_id: int", "dict"),
    (_API, "_update_conversation_exchange", "self, message: str, *, workspace_id: int, entity_id: int, "
                                            "exchange_id: int", "None"),
    (FileResource, "filename", "self", "str"),
    (User, "_from_json", "cls, api: '_API', response_json: dict", "'User'"),
    (User, "full_name", "self", "str"),
    (App, "__init__", "self, api: '_API', id_: int, name: str, **_kwargs: Any", "None"),
    (EntityType, "__repr__", "self", "str"),
    (EntityRevision, "__init__", "self, api: '_API', id_: int, params: Munch, created_date: datetime.datetime", None),
    (_ResolvedEntity, "last_saved_params", "self", "Munch"),
    (Entity, "_from_resolved", "cls, resolved: _ResolvedEntity, *, workspace_id: int", "'Entity'"),
    (Entity, "id", "self", "int"),
    (Entity, "entity_type", "self", "EntityType"),
    (Entity, "children", "self, *, include_params: bool = True, entity_type_names: List[str] = None, "
                         "privileged: bool = False", "'EntityList'"),
    (Entity, "get_file", "self", "File"),
    (Entity, "delete", "self, *, privileged: bool = False", "None"),
    (Entity, "set_params", "self, params: Union[dict, Munch], *, privileged: bool = False", "'Entity'"),
    (Entity, "rename", "self, name: str, *, privileged: bool = False", "'Entity'"),
    (Entity, "_resolve", "self, *, include_params: bool", "_ResolvedEntity"),
    (Workspace, "__init__", "self, api: '_API', id_: int, name: str, description: str, visibility: str, "
                            "created_at: str, updated_at: str, is_archived: bool, app: Optional[dict], "
                            "app_version: Optional[dict], labels: List[dict], **kwargs: Any", None),
    (Workspace, "get_root_entities", "self, *, include_params: bool = True, entity_type_names: List[str] = None, "
                                     "privileged: bool = False", "'EntityList'"),
    (Workspace, "get_entity_type", "self, id_: int", "EntityType"),
    (EntityList, "__init__", "self, api: '_API', workspace_id: int, relation: str, origin: Optional[Entity], "
                             "entity_type_names: Optional[List[str]], include_params: bool, *, "
                             "privileged: bool = False", None),
    (EntityList, "__getitem__", "self, index: int", "Entity"),
    (EntityRevisionList, "__init__", "self, api: '_API', entity: Entity, *, privileged: bool = False", None),
    (EntityTypeList, "_resolve", "self, *, limit: int, offset: int", "Tuple[int, List[EntityType]]"),
    (WorkspaceList, "__iter__", "self", "Iterator[Workspace]"),
    (Job, "__init__", "self, api: '_API', workspace_id: int, id_: int", "None"),
    (Job, "_parse_result", "self, result: dict", "dict"),
    (_ConversationExchange, "from_json", "cls, response_json: dict[str, list[dict]]", "'_ConversationExchange'"),
    (ChatConversation, "get_messages", "self", "list[dict[str, str]]"),
    (ChatConversation, "_list_exchanges", "self", "Iterator[_ConversationExchange]"),
]


@pytest.mark.parametrize("cls, name, parameters, returns", SIGNATURES, ids=lambda v: getattr(v, "__name__", None))
def test_signatures_match_plain_defs(cls, name, parameters, returns):
    function = raw(cls, name)
    expected = plain_def(f"{cls.__name__}.{name}", parameters, returns)
    assert inspect.signature(function) == inspect.signature(expected)
    assert function.__annotations__ == expected.__annotations__
    assert function.__qualname__ == f"{cls.__name__}.{name}"
    assert function.__module__ == "korvel.ostel"


def test_classes_are_plain_and_bound_in_creation_order():
    classes = [name for name, value in vars(ostel).items() if isinstance(value, type) and
               value.__module__ == "korvel.ostel"]
    assert classes == CLASS_ORDER
    for name in CLASS_ORDER:
        cls = getattr(ostel, name)
        assert type(cls) is type and cls.__qualname__ == name
        assert cls.__bases__ == ((_API,) if name == "API" else (object,))


def test_module_constants_and_logger():
    assert ostel._REQUEST_TIMEOUT == 10 and type(ostel._REQUEST_TIMEOUT) is int
    assert ostel._DEFAULT_PAGINATION_LIMIT == 100 and type(ostel._DEFAULT_PAGINATION_LIMIT) is int
    description = ostel._PRIVILEGED_PARAM_DESCRIPTION
    assert len(description) == 847 and description.count("\n") == 12
    assert description.startswith("\n:param privileged: bypass the user access restrictions managed by the admin "
                                  "of an application.\n")
    assert description.endswith("\n")
    assert ostel.logger.name == "korvel.ostel"
    assert ostel._iter_paginated_response.__annotations__["f"] == "Callable[..., Tuple[int, Sequence[Any]]]"
    assert ostel.__doc__ is None and not hasattr(ostel, "__all__")


def test_star_import_yields_public_names_only():
    namespace = {}
    exec("from korvel.ostel import *", namespace)
    assert {"API", "Entity", "FileResource", "ChatConversation", "Workspace", "Job"} <= set(namespace)
    assert not {"_API", "_memoize", "_REQUEST_TIMEOUT", "_DEFAULT_PAGINATION_LIMIT",
                "_PRIVILEGED_PARAM_DESCRIPTION"} & set(namespace)


def test_memoised_reads_wear_the_shared_wrapper():
    for name in MEMOISED:
        wrapper = _API.__dict__[name]
        assert wrapper.__name__ == "wrapped_fun"
        assert wrapper.__qualname__ == "_memoize.<locals>.wrapped_fun"
        assert wrapper.__annotations__ == {"args": "Any", "kwargs": "Any", "return": "Any"}
        assert wrapper.__doc__ is None
    plain = set(_API.__dict__) - set(MEMOISED)
    assert {"_request_app_id", "_request_entity_type_id", "get_current_user"} <= plain
    methods = [n for n in _API.__dict__ if not n.startswith("__") or n in ("__init__", "__del__")]
    assert len(methods) == 48
    assert isinstance(_API.__dict__["_token_type"], property)
    assert isinstance(_API.__dict__["_privileged_query_params"], staticmethod)


def test_privileged_docstrings_end_with_the_shared_description():
    suffix = ostel._PRIVILEGED_PARAM_DESCRIPTION + "\n"
    for name in PRIVILEGED_DOCS:
        assert API.__dict__.get(name) is None and getattr(API, name).__doc__.endswith(suffix), name
    assert API.get_entity.__doc__.startswith("Get the entity with given id.")
    assert _API.get_entity_file.__doc__.endswith(
        ostel._PRIVILEGED_PARAM_DESCRIPTION + "\n\n:return: File object (SourceType.URL)\n"
        ":raises ValueError: if file does not have a file associated with it.\n")
    for name in ("parent", "children", "siblings", "create_child", "delete", "set_params", "rename"):
        assert getattr(Entity, name).__doc__.startswith(" ") and getattr(Entity, name).__doc__.endswith(suffix)
    assert Entity.parent.__doc__.startswith(" Get the parent of the entity.")
    for name in ("get_root_entities", "get_entity"):
        assert getattr(Workspace, name).__doc__.endswith(suffix)
    assert Workspace.get_entity_types.__doc__ == "Get the entity types in the workspace."
    assert EntityList.__len__.__doc__ is None
    assert WorkspaceList.__len__.__doc__ == "Do a paginated request to retrieve the count"
    assert _FileResource.__doc__ is None and _ConversationExchange.__doc__ is None
    assert Job.get_result.__doc__.startswith(" Obtain the job result")
    assert API.__doc__.lstrip().startswith(
        "Starting point of making an API call to, for example, retrieve properties of an entity.")
    assert API.__init__.__doc__.count(".. automethod::") == 17


def test_no_reference_leaks_in_a_loop_of_calls(platform, rest, api):
    rest.add_entity(1, 5, "Beam", properties={"a": 1})
    rest.add_entity(1, 6, "Bolt", parent=5)
    name = "".join(["Be", "am"])
    params = {"a": [1, 2]}
    record = {"id": 3, "name": name}
    handle = api.get_entity(5, workspace_id=1)
    exchange = _ConversationExchange([{"text": name}], [])
    watched = [api, name, params, record, handle, exchange, rest]

    def calls():
        handle.name, handle.last_saved_params, handle.children()[0], repr(handle)
        App._from_json(api, dict(record)) == App(api, 3, name)
        exchange.to_llm_format()
        list(ostel._iter_paginated_response(lambda **kw: (2, [params, name])))
        ostel._serialize_target(len, (api, params), {"x": name})
        for bad in (lambda: handle.children()["x"], lambda: Entity(api, 1, name, []),
                    lambda: api.get_entity(5, workspace_id=1, privileged=True).parent(privileged=True).name):
            try:
                bad()
            except (TypeError, ValueError):
                pass

    calls()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(200):
        calls()
    assert [sys.getrefcount(o) for o in watched] == before


@pytest.mark.parametrize("call", [
    lambda api: api.get_entity(5, False),
    lambda api: api.entity_compute(1, 2, "m", {}),
    lambda api: api.entity_compute(workspace_id=1, entity_id=2, method_name="m"),
    lambda api: api.get_workspaces("app"),
    lambda api: api._get_file_resource(3, 17),
    lambda api: api._list_conversation_exchanges(1, 2, 100, 0, 7),
    lambda api: Entity(api, 1, 5, [("origin", False)]).parent(True),
    lambda api: Entity(api, 1, 5, [("origin", False)]).revisions(privileged=True),
    lambda api: Job(api, 1, 2).get_result(30),
    lambda api: _FileResource(1, "workspace", None, "a.txt"),
    lambda api: ChatConversation(api, 1, 2, 3),
    lambda api: User(api, 1, "A", "B", "c", "d"),
    lambda api: EntityTypeList(api, 1)._resolve(limit=1, offset=0, extra=1),
])
def test_binding_errors_before_any_request(platform, call):
    client = _API("ncqr-token", platform.url)
    with pytest.raises(TypeError):
        call(client)
    assert platform.requests == []


def test_hashing_follows_equality():
    client = _API("t", "h/")
    for record in (User(client, id_=1, first_name="a", last_name="b", email="c", job_title="d"),
                   App(client, 1, "a"), EntityType(client, 1, "a"), Job(client, 1, 2),
                   AppVersion(client, 1, "t", "s", "a", "1", "3", "c")):
        with pytest.raises(TypeError):
            hash(record)
    for handle in (FileResource(1, 2), Entity(client, 1, 5, [("origin", False)]),
                   ChatConversation(api=client, workspace_id=1, entity_id=2, latest_exchange_id=3)):
        hash(handle)


def test_loads_outside_a_job_and_hides_munch_warnings(tmp_path):
    # munch warning on import must not reach the app, and filters set before stay as they were.
    (tmp_path / "munch.py").write_text(textwrap.dedent("""
        import warnings
        warnings.warn("munch is noisy", DeprecationWarning)
        class Munch(dict):
            pass
    """))
    script = textwrap.dedent("""
        import warnings
        import korvel.core
        warnings.simplefilter("error")
        before = list(warnings.filters)
        import korvel.ostel
        assert warnings.filters == before
        print("ok", korvel.ostel._Context.job_token)
    """)
    import os
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path), str(Path(korvel.__file__).resolve().parents[1])]))
    env.pop("KORVEL_API_ENDPOINT", None)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok None"
