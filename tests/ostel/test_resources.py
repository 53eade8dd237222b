"""The resource objects: lazy entity handles and their walk to parents, the paged lists, the
workspace, the platform records, computation jobs and chat conversations."""

import logging

import pytest

import korvel.ostel as ostel
from korvel.core import Color, _Context
from korvel.errors import ComputeError, EntityNotFoundError, ResourceNotFoundError
from korvel.ostel import (App, AppVersion, ChatConversation, Entity, EntityList, EntityType, Job, Label, User,
                          Workspace, WorkspaceList, _API, _ResolvedEntity)

from .conftest import api_requests


class FakeTime:
    """Stands in for the module `time` of korvel.ostel: a clock that moves only when told to."""

    def __init__(self):
        self.now = 1000.0
        self.sleeps = []

    def time(self):
        return self.now

    monotonic = time

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds


@pytest.fixture
def clock(monkeypatch):
    fake = FakeTime()
    monkeypatch.setattr(ostel, "time", fake)
    return fake


@pytest.fixture
def family(rest):
    """Root 1 with children 2 and 3; 4 under 2; 5 of a type without parametrization."""
    rest.add_entity(1, 1, "Root", "Project", properties={"p": 1}, param_types={})
    rest.add_entity(1, 2, "Beam A", "Beam", parent=1, properties={"length": 2}, param_types={})
    rest.add_entity(1, 3, "Beam B", "Beam", parent=1)
    rest.add_entity(1, 4, "Bolt", "Bolt", parent=2, summary={"mass": {"value": 3}})
    return rest


# --- entity handles ---------------------------------------------------------------------------


@pytest.mark.parametrize("origin_id", ["17", True, 17.0])
def test_entity_needs_an_exact_integer_id(origin_id):
    with pytest.raises(TypeError, match=rf"^Incorrect entity id '{origin_id}' \(must be integer\)$"):
        Entity(_API("t", "h/"), 1, origin_id, [("origin", False)])


def test_handle_resolves_once_on_first_read(platform, family, app_api):
    handle = app_api.get_entity(4)
    assert (handle.id, repr(handle)) == (4, "Entity(id=4)")
    assert platform.requests == []
    assert handle.name == "Bolt" and handle.last_saved_summary == {"mass": {"value": 3}}
    assert repr(handle) == "Entity(id=4, name=Bolt)"
    assert api_requests(platform) == [("GET", "workspaces/1/entities/4/")]
    assert platform.requests[0].query["properties"] == ["false"]


def test_parent_steps_walk_upwards(platform, family, app_api):
    grandparent = app_api.get_entity(4).parent().parent(privileged=True)
    assert repr(grandparent) == "Entity()"
    assert grandparent.id == 1 and grandparent.name == "Root"
    reads = [(r.path, r.query["privileged"], r.query["properties"]) for r in platform.requests]
    assert reads == [("/api/workspaces/1/entities/4/parent/", ["false"], ["false"]),
                     ("/api/workspaces/1/entities/2/parent/", ["true"], ["false"])]
    assert grandparent.last_saved_params == {"p": 1}
    assert platform.requests[-1].path.endswith("/2/parent/") and platform.requests[-1].query["properties"] == ["true"]
    assert repr(grandparent) == "Entity(id=1, name=Root)"


def test_parent_handles_are_independent(platform, family, app_api):
    handle = app_api.get_entity(2)
    first, second = handle.parent(), handle.parent(privileged=True)
    assert first._operations is not second._operations and len(handle._operations) == 1
    assert first.name == "Root" and second._resolved is None
    assert first != second and app_api.get_entity(2) != handle


def test_parent_of_a_root_fails_on_resolution(platform, family, app_api):
    orphan = app_api.get_entity(1).parent()
    with pytest.raises(EntityNotFoundError, match="^Entity 1 has no parent$"):
        orphan.name


def test_failed_resolution_keeps_the_held_record(platform, family, app_api):
    handle = app_api.get_entity(3)
    assert handle.name == "Beam B"
    with pytest.raises(AttributeError):
        handle.last_saved_params  # no parametrization: the read with params holds none either
    _Context.api_local_cache.clear()
    family.script("GET", "workspaces/1/entities/3/", 404)
    with pytest.raises(EntityNotFoundError):
        handle.last_saved_params
    assert repr(handle) == "Entity(id=3, name=Beam B)"


def test_handle_from_a_list_needs_no_read(platform, family, app_api):
    children = [child for child in app_api.get_entity(1).children(include_params=False)]
    assert [c.name for c in children] == ["Beam A", "Beam B"]
    assert len(platform.requests) == 1
    assert children[0].last_saved_params == {"length": 2}  # read again, now with parameters
    assert api_requests(platform)[-1] == ("GET", "workspaces/1/entities/2/")
    assert children[0].last_saved_params == {"length": 2}
    assert len(platform.requests) == 2
    assert children[0].revisions()._privileged is False


def test_privileged_flags_of_lists_and_files(platform, family, app_api):
    handle = app_api.get_entity(4).parent(privileged=True)
    assert handle.revisions()._privileged is True
    assert handle.children(privileged=False)._privileged is False
    assert app_api.get_entity_revisions(5, privileged=True)._privileged is True
    with pytest.raises(NotImplementedError):
        Entity(app_api, 1, 4, [("origin", False), ("sibling", False)]).name


def test_handle_writes_go_through_the_client(platform, family, app_api):
    handle = app_api.get_entity(2)
    renamed = handle.rename("Beam C")
    assert renamed.name == "Beam C" and renamed is not handle
    revised = handle.set_params({"length": 5})
    assert revised.last_saved_params == {"length": 5}
    handle.delete()
    assert [m for m, _ in api_requests(platform)] == ["POST", "PATCH", "DELETE"]


# --- paged lists ------------------------------------------------------------------------------


@pytest.fixture
def five(rest):
    for id in range(1, 6):
        rest.add_entity(1, id, f"E{id}")
    return rest


def pages_asked(platform):
    return [(r.query["limit"][0], r.query["offset"][0], r.query["properties"][0]) for r in platform.requests]


@pytest.mark.parametrize("index, pages, name", [
    (4, [("1", "4", "true")], "E5"),
    (-1, [("1", "0", "false"), ("1", "4", "true")], "E5"),
    (5, [("1", "5", "true")], None),
    (-6, [("1", "0", "false")], None),
])
def test_list_indexing(platform, five, app_api, index, pages, name):
    roots = app_api.get_root_entities()
    if name is None:
        with pytest.raises(IndexError, match="^list index out of range$"):
            roots[index]
    else:
        assert roots[index].name == name
    assert pages_asked(platform) == pages


@pytest.mark.parametrize("index, type_name", [("0", "str"), (slice(0, 1), "slice"), (1.0, "float")])
def test_list_index_must_be_an_integer(platform, five, app_api, index, type_name):
    with pytest.raises(TypeError, match=f"^list indices must be integers, not {type_name}$"):
        app_api.get_root_entities()[index]
    assert platform.requests == []


def test_empty_list(platform, rest, app_api):
    roots = app_api.get_root_entities()
    assert len(roots) == 0 and not roots and list(roots) == []
    with pytest.raises(IndexError):
        roots[-1]
    with pytest.raises(IndexError):
        roots[0]


def test_iteration_reads_pages_of_one_hundred(platform, rest, app_api):
    for id in range(1, 251):
        rest.add_entity(1, id, f"E{id}")
    roots = app_api.get_root_entities(include_params=False)
    names = [entity.name for entity in roots]
    assert names == [f"E{id}" for id in range(1, 251)]
    assert [r.query["offset"][0] for r in platform.requests] == ["0", "100", "200"]
    assert len(roots) == 250 and "E3" in [e.name for e in roots]


@pytest.mark.parametrize("kwargs, message", [
    (dict(relation="children", origin=None), "origin is None if and only if relation == 'root' | 'types'"),
    (dict(relation="root", origin="x"), "origin is None if and only if relation == 'root' | 'types'"),
    (dict(relation="types", origin=None, entity_type_names=[]),
     "entity_type_names must be set if relation == 'types'"),
])
def test_entity_list_combinations(kwargs, message):
    arguments = {"api": None, "workspace_id": 1, "entity_type_names": None, "include_params": True, **kwargs}
    with pytest.raises(TypeError, match=f"^Invalid combination: {message}"):
        EntityList(**arguments)


def test_entity_lists_by_type_and_relation(platform, family, app_api):
    beams = app_api.get_entities_by_type("Beam")
    assert [b.name for b in beams] == ["Beam A", "Beam B"]
    two_names = EntityList(app_api, 1, "types", None, ["Bolt", "Beam"], False)
    assert [b.name for b in two_names] == ["Bolt"]
    odd = EntityList(app_api, 1, "cousins", app_api.get_entity(1), None, False)
    with pytest.raises(NotImplementedError):
        len(odd)
    siblings = app_api.get_entity_siblings(2, entity_type_names=["Beam"])
    assert [s.id for s in siblings] == [3]


def test_workspace_list_hands_on_its_filters(platform, rest, api):
    rest.add_workspace(2, "Two")
    everything = WorkspaceList(api)
    assert len(everything) == 2 and everything[1].name == "Two"
    assert {r.query["include_archived"][0] for r in platform.requests} == {"False"}


def test_revision_and_type_lists(platform, family, app_api):
    family.revisions[(1, 2)] = [{"id": 10, "properties": {"length": 1}, "created_at": "2024-05-01T10:20:30.1Z"}]
    revisions = app_api.get_entity(2).revisions()
    assert len(revisions) == 1 and revisions[0].params == {"length": 1}
    assert [r.query["param_types"][0] for r in platform.requests] == ["false", "true"]
    types = app_api.get_entity_types()
    assert [t.name for t in types] == ["Project", "Beam", "Bolt"] and types[-1].name == "Bolt"


# --- workspace --------------------------------------------------------------------------------


def test_workspace_from_json():
    record = {"id": 3, "name": "Main", "description": "", "visibility": "PRIVATE", "created_at": "c",
              "updated_at": "u", "is_archived": True, "app": {}, "app_version": None, "labels": None, "more": 1}
    workspace = Workspace._from_json("client", record)
    assert "id" not in record
    assert (workspace.app, workspace.app_version, workspace.labels) == (None, None, [])
    assert repr(workspace) == "Workspace(id=3, name=Main) [Archived]"
    with pytest.raises(TypeError):
        Workspace._from_json("client", {"id": 3, "name": "Main"})


def test_workspace_equality():
    make = lambda id, name, **kw: Workspace("c", id, name, "d", "v", "c", "u", False, None, None, [], **kw)
    assert make(3, "Main") == Workspace("x", 3, "Main", "other", "v", "c", "u", True, None, None, [])
    assert make(3, "Main") != make(3, "Side") and make(3, "Main") != 3
    with pytest.raises(TypeError):
        hash(make(3, "Main"))


def test_archived_workspace_keeps_its_content(platform, family, app_api, api):
    family.workspaces[1]["is_archived"] = True
    workspace = api.get_workspace(1)
    for call in (lambda: workspace.get_root_entities(), lambda: workspace.get_entity(5),
                 lambda: workspace.get_entity_types(), lambda: workspace.get_entity_type(2)):
        with pytest.raises(ResourceNotFoundError,
                           match="^Workspace is archived. Cannot access resources within an archived workspace.$"):
            call()
    assert len(platform.requests) == 1
    assert workspace.entity_compute(entity_id=2, method_name="calc", params={}) == {}


def test_workspace_reaches_its_own_entities(platform, rest, api):
    rest.add_workspace(12)
    rest.add_entity(12, 5, "Far")
    _Context.workspace_id = 1
    workspace = api.get_workspace(12)
    entity = workspace.get_entity(5)
    assert entity._workspace_id == 12 and entity.name == "Far"
    assert [e.name for e in workspace.get_root_entities()] == ["Far"]
    assert workspace.get_entity_type(rest.entity_types[12][0]["id"]).name == "Beam"


# --- records ----------------------------------------------------------------------------------


def test_user_record():
    record = {"id": 1, "first_name": "Alex", "last_name": "", "email": "a@x", "job_title": "E", "extra": 2}
    user = User._from_json("client", record)
    assert "id" not in record and not hasattr(user, "extra")
    assert user.full_name == "Alex " and user._api == "client"

    class Staff(User):
        pass

    assert user == Staff("other", id_=1, first_name="Alex", last_name="", email="a@x", job_title="E")
    assert user != 1 and user != "Alex"


@pytest.mark.parametrize("left, right, equal", [
    (AppVersion("a", 1, "v1", "draft", "x", "1", "3", "c"), AppVersion("b", 1, "v1", "live", "y", "2", "4", "d"), True),
    (AppVersion("a", 1, "v1", "draft", "x", "1", "3", "c"), AppVersion("a", 2, "v1", "draft", "x", "1", "3", "c"),
     False),
    (App("a", 1, "Bridge"), App("a", 1, "Deck"), False),
    (EntityType("a", 5, "Beam"), EntityType("b", 5, "Beam", more=1), True),
    (Label("a", 1, "L", "d", "#ff#0000"), Label("a", 1, "L", "d", "ff0000"), True),
    (Label("a", 1, "L", "d", "ff0000"), Label("a", 1, "L", "other", "ff0000"), False),
])
def test_record_equality(left, right, equal):
    assert (left == right) is equal and (left != right) is not equal
    assert left != 1


def test_record_texts():
    assert repr(App("a", 12, "Bridge")) == "App(id=12, name=Bridge)"
    assert repr(AppVersion("a", 1, "v1", "draft", "editor", "1", "3", "c")) == \
        "AppVersion(id=1, tag=v1, status=draft, app_type=editor)"
    assert repr(Label("a", 1, "L", "d", "#1e90ff")) == f"Label(id=1, name=L, color={Color(30, 144, 255)})"
    assert repr(_ResolvedEntity("a", "n", 7, None)) == "Entity(id=7)"


# --- computation jobs -------------------------------------------------------------------------


def job_with(rest, app_api, *records):
    rest.add_entity(1, 8, "Calc")
    rest.job_scripts.append(list(records))
    return app_api._create_entity_job(1, 8, "calc", {})


@pytest.mark.parametrize("timeout", [0, -1])
def test_job_without_time_polls_nothing(platform, rest, app_api, clock, timeout):
    job = job_with(rest, app_api, {"status": "success", "result": {}})
    with pytest.raises(TimeoutError, match="^Computation timed out$"):
        job.get_result(timeout=timeout)
    assert len(platform.requests) == 1  # the creation only


@pytest.mark.parametrize("record, message", [
    ({"status": "cancelled", "result": {"a": 1}}, "Computation was cancelled"),
    ({"status": "failed", "error": {"type": "ValueError", "message": "bad"}},
     "Computation failed with an error (type: ValueError, details: bad)"),
])
def test_job_endings(platform, rest, app_api, clock, record, message):
    with pytest.raises(ComputeError) as caught:
        job_with(rest, app_api, record).get_result()
    assert caught.value.args == (message,)


def test_job_polls_until_done(platform, rest, app_api, clock, caplog):
    job = job_with(rest, app_api, {"status": "running", "message": {"message": "half"}},
                   {"status": "", "message": {}}, {"status": "success", "result": {"x": 1}})
    with caplog.at_level(logging.INFO, logger="korvel.ostel"):
        assert job.get_result() == {"x": 1}
    assert clock.sleeps == [1.0, 1.0]
    assert [r.getMessage() for r in caplog.records] == [
        "Job not yet finished, waiting 1.0 seconds to retry... (message: half)",
        "Job not yet finished, waiting 1.0 seconds to retry... (message: None)"]


def test_job_polls_once_more_at_the_deadline(platform, rest, app_api, clock):
    job = job_with(rest, app_api, {"status": "running", "message": {}})
    with pytest.raises(TimeoutError, match="^Computation timed out$"):
        job.get_result(timeout=2.5)
    assert clock.sleeps == [1.0, 1.0, 0.5]
    polls = [r for r in platform.requests if r.path.startswith("/api/jobs/")]
    assert len(polls) == 4


def test_job_equality():
    assert Job("a", 1, 42) == Job("b", 2, 42) and Job("a", 1, 42) != 42
    assert repr(Job("a", 1, 42)) == "Job(id=42)"


# --- chat -------------------------------------------------------------------------------------


@pytest.fixture
def chat(rest, app_api):
    rest.add_entity(1, 2, "Chat")
    return rest


def conversation(app_api, latest):
    return app_api._get_conversation(latest)


@pytest.mark.parametrize("answers, messages", [
    (["a1", "a2", None], ["user:q1", "assistant:a1", "user:q2", "assistant:a2", "user:q3"]),
    (["a1", "a2", "a3"], ["user:q1", "assistant:a1", "user:q2", "assistant:a2", "user:q3", "assistant:a3"]),
    (["a1", None, "a3"], ["user:q1", "assistant:a1", "user:q2", "assistant:", "user:q3", "assistant:a3"]),
])
def test_messages_oldest_first(platform, chat, app_api, answers, messages):
    for n, answer in enumerate(answers, start=1):
        chat.add_exchange(1, 2, n, f"q{n}", answer)
    history = conversation(app_api, 3).get_messages()
    assert [f"{m['role']}:{m['content']}" for m in history] == messages
    assert list(history[0]) == ["role", "content"]
    assert platform.requests[0].query == {"limit": ["100"], "offset": ["0"], "latest_exchange": ["3"]}


def test_messages_of_a_long_and_of_an_empty_conversation(platform, chat, app_api):
    chat.exchanges[(1, 2)] = []
    assert conversation(app_api, 9).get_messages() == []
    for n in range(1, 151):
        chat.add_exchange(1, 2, n, f"q{n}", f"a{n}")
    _Context.api_local_cache.clear()
    history = conversation(app_api, 150).get_messages()
    assert len(history) == 300 and history[0]["content"] == "q1" and history[-1]["content"] == "a150"


def test_conversation_needs_workspace_and_entity(api):
    with pytest.raises(ValueError, match="^`workspace_id` is required"):
        api._get_conversation(5, workspace_id=0, entity_id=2)
    with pytest.raises(ValueError, match="^`entity_id` is required"):
        api._get_conversation(5, workspace_id=1)
    chat = api._get_conversation(5, workspace_id=1, entity_id=2)
    assert repr(chat) == "ChatConversation(latest_exchange_id=5)" and chat._api is api


def written(platform):
    return [r.json()["response"][0]["text"] for r in platform.requests if r.method == "PATCH"]


def test_text_answer_is_written_once(platform, chat, app_api, clock):
    chat.add_exchange(1, 2, 1, "q")
    conversation(app_api, 1)._set_response("hello")
    conversation(app_api, 1)._set_response([])
    assert written(platform) == ["hello", ""]


def test_streamed_answer_is_throttled(platform, chat, app_api, clock):
    chat.add_exchange(1, 2, 1, "q")
    conversation(app_api, 1)._set_response(["a", "b", "c"])
    assert written(platform) == ["a", "abc"]

    def slow():
        yield "x"
        clock.now += 0.5
        yield 1
        yield None

    conversation(app_api, 1)._set_response(slow())
    assert written(platform)[2:] == ["x", "x1", "x1None"]
    assert chat.exchanges[(1, 2)][0]["response"] == [{"text": "x1None"}]


def test_broken_answers(platform, chat, app_api, clock):
    chat.add_exchange(1, 2, 1, "q")
    for answer in (3, None):
        with pytest.raises(ValueError, match="^Provided response is not a valid string, or string iterable$") as e:
            conversation(app_api, 1)._set_response(answer)
        assert e.value.__cause__ is None and e.value.__suppress_context__
    assert written(platform) == []

    def failing():
        yield "part"
        raise RuntimeError("stream broke")

    with pytest.raises(ValueError) as caught:
        conversation(app_api, 1)._set_response(failing())
    assert isinstance(caught.value.__cause__, RuntimeError)
    assert written(platform) == ["part"]
    chat.script("PATCH", "workspaces/1/entities/2/chatfield_exchanges/1/", 404)
    drawn = []

    def counted():
        for part in "ab":
            drawn.append(part)
            yield part

    with pytest.raises(ResourceNotFoundError):
        conversation(app_api, 1)._set_response(counted())
    assert drawn == ["a"]
