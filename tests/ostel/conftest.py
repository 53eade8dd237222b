import gc

import pytest

from korvel.core import _Context

PERSONAL_TOKEN = "ncqr-personal-token"


@pytest.fixture
def rest(platform):
    """The fake platform's REST state, with workspace 1 seeded; a fault inside the fake fails the test."""
    platform.rest.add_workspace(1)
    yield platform.rest
    assert platform.errors == []


@pytest.fixture
def api(platform):
    """A client with a personal access token, outside a job."""
    from korvel.ostel import API

    # Dropping a client outside a job empties the read cache: clients of earlier tests left in
    # reference cycles must go now, not at a collection in the middle of this test.
    gc.collect()
    _Context.job_token = None
    return API(token=PERSONAL_TOKEN)


@pytest.fixture
def app_api(platform):
    """A client inside an app job in workspace 1, entity 2."""
    from korvel.ostel import API

    _Context.job_token = "job-token"
    _Context.workspace_id = 1
    _Context.entity_id = 2
    return API()


def api_requests(platform):
    """The requests that reached the REST interface, as (method, path after /api/)."""
    return [(r.method, r.path[len("/api/"):]) for r in platform.requests if r.path.startswith("/api/")]
