"""The loads: the abstract bases, the non-uniform load of the two-dimensional model and the
uniform load."""

import sys

import pytest

from korvel.errors import ModelError
from korvel.external.sagmere import _Load, _NonUniformLoad, _OtherLoad, _UniformLoad

POINTS = "Points not monotonic ascending for x-coordinate: "


def test_non_uniform_load_defaults():
    points = [(25, 10.0), (50.0, 12.0), (75, 10.0)]
    load = _NonUniformLoad("load1", points)
    assert load.points is points
    data = load._serialize("load1")
    assert list(data.items()) == [("name", "load1"), ("points", points), ("time", 0), ("end_time", 0),
                                  ("gamma_dry", 10.0), ("gamma_wet", 10.0), ("temporary", False)]
    assert data["points"] is points
    assert [type(data[k]) for k in ("time", "end_time", "gamma_dry", "gamma_wet")] == [int, int, float, float]


def test_non_uniform_load_writes_its_own_name():
    load = _NonUniformLoad("own", [], time=-1, end_time=0, gamma_dry=15.0, gamma_wet=17.5, temporary=True)
    assert load._serialize("key")["name"] == "own"
    assert load._serialize("key")["temporary"] is True and load._serialize("key")["time"] == -1


@pytest.mark.parametrize("points", [[], [(3, 1)], [(0, 0), (5, 1), (5, 2), (10, 0)], [(0,), (1, 2)],
                                    [(0, 0, 0), (1, 2)]])
def test_points_that_pass(points):
    assert _NonUniformLoad("l", points).points is points


@pytest.mark.parametrize("time, end_time, points, message", [
    (5, 0, [], "time (5) cannot exceed end_time (0)."),
    (2.5, 1, [], "time (2.5) cannot exceed end_time (1)."),
    (5, 0, [(10, 0), (0, 0)], "time (5) cannot exceed end_time (0)."),
    (0, 0, [(0, 0), (10, 0), (5, 0)], POINTS + "[(0, 0), (10, 0), (5, 0)]"),
    (1, 1, [[0.5, 0], [0.25, 1]], POINTS + "[[0.5, 0], [0.25, 1]]"),
])
def test_refused_loads(time, end_time, points, message):
    with pytest.raises(ModelError) as error:
        _NonUniformLoad("l", points, time, end_time)
    assert error.value.args == (message,)


@pytest.mark.parametrize("points, error", [([(0, 0), (1, 2, 3)], ValueError), ([(0, 0), (1,)], ValueError),
                                           ([(0, 0), ("1", 0)], TypeError), ([(0, 0), 5], TypeError)])
def test_malformed_points_raise_the_language_errors(points, error):
    with pytest.raises(error):
        _NonUniformLoad("l", points)


def test_uniform_load():
    load = _UniformLoad(0, 0.001, 0.0, 0.0)
    assert (load.time, load.unit_weight, load.height, load.y_application) == (0, 0.001, 0.0, 0.0)
    assert list(load._serialize("my_load").items()) == [("name", "my_load"), ("type", 3), ("time", 0),
                                                        ("unit_weight", 0.001), ("height", 0.0),
                                                        ("y_application", 0.0)]
    assert isinstance(load, _OtherLoad) and isinstance(load, _Load)
    with pytest.raises(TypeError):
        _UniformLoad("my_load", 0, 0.001, 0.0, 0.0)


def test_abstract_serialisers_can_be_called_from_a_subclass():
    class Load(_OtherLoad):
        def _serialize(self, name):
            return super()._serialize(name)

    assert Load()._serialize("x") is None
    with pytest.raises(TypeError, match="abstract"):
        type("Half", (_OtherLoad,), {})()


def test_no_reference_leaks():
    points = [(0, 0), (1, 1)]
    name = "".join(["lo", "ad"])
    before = [sys.getrefcount(points), sys.getrefcount(name)]
    for _ in range(200):
        _NonUniformLoad(name, points)._serialize(name)
        _UniformLoad(0, 1.0, 1.0, 0.0)._serialize(name)
        try:
            _NonUniformLoad(name, points, 5)
        except ModelError:
            pass
    assert [sys.getrefcount(points), sys.getrefcount(name)] == before
