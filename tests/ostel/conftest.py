import copy
import gc
import sys
import types

import munch
import pytest

from korvel.core import _Context

PERSONAL_TOKEN = "ncqr-personal-token"


def _parametrization_stand_in():
    """The four names korvel.ostel takes from korvel.parametrization, for parameter sets that need
    no field conversion: used only while the form module is not built, or lacks them."""
    module = types.ModuleType("korvel.parametrization")
    module._PARAMS_BLACKLIST = {"name", "filename"}

    def _serialize_params(params):
        return {key: value for key, value in params.items()}

    def _deserialize_params(param_types, params, *, workspace_id=None, entity_id=None, api=None):
        return munch.munchify(copy.deepcopy(params))

    def _deserialize_summary(summary):
        return munch.Munch({key: {"value": item["value"]} if "value" in item else {}
                            for key, item in summary.items()})

    module._serialize_params = _serialize_params
    module._deserialize_params = _deserialize_params
    module._deserialize_summary = _deserialize_summary
    return module


@pytest.fixture(autouse=True)
def _parametrization(monkeypatch):
    try:
        import korvel.parametrization as real
    except ModuleNotFoundError as exc:
        if exc.name != "korvel.parametrization":
            raise
        monkeypatch.setitem(sys.modules, "korvel.parametrization", _parametrization_stand_in())
        return
    # The form module is declared in steps: the parameter-set conversions may not be there yet.
    stand_in = _parametrization_stand_in()
    for name in ("_PARAMS_BLACKLIST", "_serialize_params", "_deserialize_params", "_deserialize_summary"):
        if not hasattr(real, name):
            monkeypatch.setattr(real, name, getattr(stand_in, name), raising=False)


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
