"""The client object: host and token selection, token kinds, the privileged rule, the read cache
and the pager, over real HTTP against the fake platform."""

import hashlib
import json

import pytest

import korvel.ostel as ostel
from korvel.core import _Context
from korvel.errors import EntityNotFoundError
from korvel.ostel import API, _API, _iter_paginated_response

from ..collector import collected
from .conftest import PERSONAL_TOKEN, api_requests


# --- construction ---------------------------------------------------------------------------


@pytest.mark.parametrize("environment, host", [
    ("cloud.example.com", "https://cloud.example.com/api/"),
    ("cloud.example.com/", "https://cloud.example.com/api/"),
    ("https://cloud.example.com/", "https://https:cloud.example.com/api/"),
])
def test_host_from_the_environment_argument(monkeypatch, environment, host):
    monkeypatch.delenv("KORVEL_API_ENDPOINT", raising=False)
    assert API(environment, token="t").host == host


@pytest.mark.parametrize("variables, host", [
    ({"KORVEL_API_ENDPOINT": "http://a/api", "API_HOST": "http://b/api/"}, "http://a/api/"),
    ({"API_HOST": "http://b/api"}, "http://b/api/"),
    ({"KORVEL_API_ENDPOINT": ""}, "/"),
])
def test_host_from_environment_variables(monkeypatch, variables, host):
    monkeypatch.delenv("KORVEL_API_ENDPOINT", raising=False)
    monkeypatch.delenv("API_HOST", raising=False)
    for name, value in variables.items():
        monkeypatch.setenv(name, value)
    assert API("", token="t").host == host


def test_missing_environment_and_token(monkeypatch):
    monkeypatch.delenv("KORVEL_API_ENDPOINT", raising=False)
    monkeypatch.delenv("API_HOST", raising=False)
    with pytest.raises(EnvironmentError, match="^Environment is not set$") as caught:
        API()  # reported before the missing token
    assert isinstance(caught.value.__cause__, KeyError)
    monkeypatch.setenv("API_HOST", "http://b/api/")
    with pytest.raises(EnvironmentError, match="^Token is not set$"):
        API(token="")
    _Context.job_token = "job-token"
    client = API(token="")
    assert client._token == "job-token"
    assert list(vars(client)) == ["_headers", "host", "_token"]
    assert client._headers["Authorization"].endswith("job-token")


@pytest.mark.parametrize("token, kind", [
    (PERSONAL_TOKEN, "ncqr_suidjk_eisow"), ("NCQR-token", "app_token"), ("job-token", "app_token"),
])
def test_token_kind(token, kind):
    assert _API(token, "h/")._token_type == kind


@pytest.mark.parametrize("value, text", [(True, "true"), (False, "false"), (None, "none")])
def test_privileged_query(value, text):
    assert _API._privileged_query_params(value) == {"privileged": text}


def test_dropping_a_client_empties_the_cache_only_outside_a_job():
    _Context.api_local_cache["x"] = 1
    _Context.job_token = "job-token"
    client = _API("t", "h/")
    del client
    assert dict(_Context.api_local_cache) == {"x": 1}
    _Context.job_token = None
    client = _API("t", "h/")
    del client
    assert len(_Context.api_local_cache) == 0


# --- read cache -----------------------------------------------------------------------------


def test_current_user_is_read_once_and_shared_by_equal_clients(platform, rest, api):
    user = api.get_current_user()
    assert (user.id, user.full_name, user.email) == (1, "Alex Doe", "alex@example.com")
    again = API(token=PERSONAL_TOKEN)
    assert again.get_current_user() is user
    other = API(token=PERSONAL_TOKEN + "-2")
    assert other.get_current_user() == user
    assert api_requests(platform) == [("GET", "users/current/")] * 2
    assert platform.requests[0].headers["Authorization"] == api._headers["Authorization"]
    assert platform.requests[1].headers["Authorization"] == other._headers["Authorization"]


def test_current_user_failure_is_not_cached(platform, rest, api):
    rest.script("GET", "users/current/", 500)
    with pytest.raises(ValueError, match=r"^Could not retrieve current user\.$"):
        api.get_current_user()
    assert api.get_current_user().first_name == "Alex"
    assert len(api_requests(platform)) == 2


def test_memo_key_of_a_call():
    client = _API("t", "h/")
    target = {"name": "_get_current_user", "api_instance": vars(client), "args": [], "kwargs": {}}
    digest = hashlib.md5(json.dumps(target, sort_keys=True).encode("utf-8")).hexdigest()
    def _get_current_user(self):
        pass

    key = ostel._serialize_target(_get_current_user, (client,), {})
    assert key == "api-memoize-" + digest and len(key) == 44


def test_read_with_params_answers_the_read_without(platform, rest, api):
    rest.add_entity(1, 5, "Beam", properties={"a": 1})
    with_params = api._request_entity(workspace_id=1, entity_id=5, include_params=True, privileged=False)
    without = api._request_entity(workspace_id=1, entity_id=5, include_params=False, privileged=False)
    assert without is with_params
    # 0 is not False: no fallback; the other order makes two reads.
    api._request_entity(workspace_id=1, entity_id=5, include_params=0, privileged=False)
    _Context.api_local_cache.clear()
    api._request_entity(workspace_id=1, entity_id=5, include_params=False, privileged=False)
    api._request_entity(workspace_id=1, entity_id=5, include_params=True, privileged=False)
    assert len(api_requests(platform)) == 4


def test_cache_keeps_ten_entries_oldest_stored_first_out(platform, rest, api):
    for id in range(1, 12):
        rest.add_entity(1, id, f"E{id}")
    read = lambda id: api._request_entity(workspace_id=1, entity_id=id, include_params=False, privileged=False)
    first = read(1)
    for id in range(2, 11):
        read(id)
    assert read(1) is first  # a hit does not protect the entry
    read(11)
    assert len(_Context.api_local_cache) == 10
    assert len(api_requests(platform)) == 11
    read(2)  # still held
    assert read(1) is not first  # gone: read again
    assert len(api_requests(platform)) == 12


def test_keyword_order_shares_an_entry_and_failures_store_nothing(platform, rest, api):
    rest.add_entity(1, 5, "Beam")
    rest.script("GET", "workspaces/1/entities/5/", 404)
    with pytest.raises(EntityNotFoundError):
        api._request_entity(workspace_id=1, entity_id=5, include_params=False, privileged=False)
    first = api._request_entity(workspace_id=1, entity_id=5, include_params=False, privileged=False)
    assert api._request_entity(privileged=False, include_params=False, entity_id=5, workspace_id=1) is first
    assert len(api_requests(platform)) == 2


# --- paging ---------------------------------------------------------------------------------


class Pages:
    """A page function over `total` numbers whose answers a test can shorten."""

    def __init__(self, total, sizes=None):
        self.total, self.sizes, self.calls = total, sizes or {}, []

    def __call__(self, *, limit, offset, **kwargs):
        self.calls.append((limit, offset, kwargs))
        size = self.sizes.get(offset, limit)
        return self.total, list(range(offset, min(offset + size, self.total)))


@pytest.mark.parametrize("total, offsets", [(0, [0]), (200, [0, 100]), (250, [0, 100, 200])])
def test_pager_reads_pages_of_one_hundred(total, offsets):
    pages = Pages(total)
    assert list(_iter_paginated_response(pages, tag="x")) == list(range(total))
    assert [c[1] for c in pages.calls] == offsets
    assert all(c[0] == 100 and c[2] == {"tag": "x"} for c in pages.calls)


def test_pager_advances_by_what_arrived_and_stops_on_an_empty_page():
    short = Pages(250, sizes={0: 50})
    assert list(_iter_paginated_response(short)) == list(range(250))
    assert [c[1] for c in short.calls] == [0, 50, 150]
    empty = Pages(250, sizes={100: 0})
    assert len(list(_iter_paginated_response(empty))) == 100
    assert [c[1] for c in empty.calls] == [0, 100]


def test_pager_is_lazy():
    pages = Pages(250)
    stream = _iter_paginated_response(pages)
    assert pages.calls == []
    assert next(stream) == 0
    assert len(pages.calls) == 1
    stream.close()
    assert len(pages.calls) == 1


@pytest.mark.parametrize("kwargs, result, error", [
    ({"limit": 5}, None, TypeError),
    ({"offset": 5}, None, TypeError),
    ({}, (1, [1], 2), ValueError),
])
def test_pager_errors(kwargs, result, error):
    stream = _iter_paginated_response(lambda **kw: result, **kwargs)
    with pytest.raises(error):
        next(stream)
    assert list(stream) == []


def twin_pager(f, **kwargs):
    """The pager as a Python generator."""
    offset = 0
    while True:
        total, objects = f(limit=100, offset=offset, **kwargs)
        yield from objects
        offset += len(objects)
        if not objects or offset >= total:
            return


def twin_memoize(fun):
    def wrapped_fun(*args, **kwargs):
        return fun(*args, **kwargs)

    return wrapped_fun


@pytest.mark.parametrize("pager", [_iter_paginated_response, twin_pager], ids=["korvel", "python"])
def test_a_pager_kept_by_its_own_page_is_collected(pager):
    def cycle():
        box = []
        stream = pager(lambda limit, offset: (2, [box[0], "x"]))
        box.append(stream)
        assert next(stream) is stream
        box.clear()  # only the page being read leads back to the stream
        return stream

    assert collected(cycle)


@pytest.mark.parametrize("memoize", [ostel._memoize, twin_memoize], ids=["korvel", "python"])
def test_a_memoized_function_that_refers_to_its_wrapper_is_collected(memoize):
    def cycle():
        def fun():
            return wrapped

        wrapped = memoize(fun)
        return wrapped

    assert collected(cycle)
