"""korvel.external.robot: the command the flags choose, the job content and the two getters."""

import base64
import inspect
import logging
import typing

import pytest

import korvel.external.robot as robot
from korvel.core import File
from korvel.errors import ExecutionError
from korvel.external.brevan import Brevan, _JobContent
from korvel.external.robot import RobotAnalysis

NO_COMMAND = "At least one of 'return_results' or 'return_model' should be True."
NO_MODEL = "Model not available when 'return_model' is False."
NO_RESULTS = "Results not available when 'return_results' is False."

RESULTS = {"bar_forces": {"1": {"2": {"0.000000": {"FX": 1.5}}}}, "node_reactions": {"1": {"3": {"FX": -2.0}}}}


def b64(data):
    return base64.b64encode(data).decode()


def test_declarations():
    assert robot.__all__ == ["RobotAnalysis"]
    for name, value in {"base64": base64, "Optional": typing.Optional, "File": File, "Brevan": Brevan,
                        "_JobContent": _JobContent}.items():
        assert getattr(robot, name) is value, name
    assert RobotAnalysis.__bases__ == (Brevan,)
    assert "_handle_execution_error" not in vars(RobotAnalysis)
    namespace = {}
    exec("from __future__ import annotations\n"
         "def __init__(self, input_file: File, *, return_model: bool = True, return_results: bool = True,"
         " requested_results: dict = None): pass\n"
         "def _generate_job_content(self) -> _JobContent: pass\n"
         "def get_model_file(self) -> Optional[File]: pass\n"
         "def get_results(self) -> Optional[dict]: pass\n", namespace)
    members = ["__init__", "_generate_job_content", "get_model_file", "get_results"]
    assert [n for n in vars(RobotAnalysis) if not n.startswith("_abc") and (not n.startswith("__") or n == "__init__")] == members
    for name in members:
        ours, plain = getattr(RobotAnalysis, name), namespace[name]
        assert inspect.signature(ours) == inspect.signature(plain), name
        assert ours.__annotations__ == plain.__annotations__, name
    doc = inspect.cleandoc(RobotAnalysis.__doc__)
    assert doc.startswith("Perform an analysis using Autodesk Robot on a third-party worker.")
    assert "with an appropriate timeout (in seconds)." in doc and "evaluated model file can be retrieved by calling" in doc
    assert ("    robot_analysis = RobotAnalysis(input_file, return_model=True)\n"
            "    robot_analysis.execute(timeout=10)\n    results = robot_analysis.get_results()\n"
            "    model_file = robot_analysis.get_model_file()\n") in doc
    init = RobotAnalysis.__init__.__doc__
    for line in (":param input_file: Robot input file in STR format",
                 ":param return_results: If True, an analysis will be run and the result file is returned.",
                 ":param return_model: If True, the model file (.rtd) is returned.",
                 "(optional) Dictionary containing the requested results.", "the Autodesk Robot SDK documentation"):
        assert line in init
    assert RobotAnalysis.get_model_file.__doc__.strip().startswith(
        "Retrieve the model file (only if return_model = True) in .rtd format.")
    assert RobotAnalysis.get_results.__doc__.strip().startswith("Retrieve the results (only if return_results = True).")


def test_construction_keeps_everything_as_given():
    source, requested = object(), {"bar_forces": ["FX"]}
    analysis = RobotAnalysis(source, return_model=0, return_results=False, requested_results=requested)
    assert list(vars(analysis).items()) == [
        ("_input_file", source), ("_return_model", 0), ("_return_results", False),
        ("_requested_results", requested), ("_queue_name", "robot"), ("_result_content", None), ("_version", 1)]
    with pytest.raises(TypeError):
        RobotAnalysis(source, True)


@pytest.mark.parametrize("flags, command", [
    ({}, "run_return_model"),
    ({"return_model": False}, "run"),
    ({"return_results": False}, "create_model"),
    ({"return_model": 1, "return_results": [0]}, "run_return_model"),
    ({"return_model": "", "return_results": 1}, "run"),
    ({"return_model": [1], "return_results": 0}, "create_model"),
])
def test_job_content(platform, flags, command):
    RobotAnalysis(File.from_data(b"STR model\n\x01"), **flags).execute(timeout=30)
    (job,) = platform.jobs
    assert job.queue == "robot"
    assert job.content == ('{"str_file": "%s", "command": "%s", "requested_results": null, "version": 1, '
                           '"execution_timeout": 30}' % (b64(b"STR model\n\x01"), command)).encode()


def test_requested_results_are_sent_unchanged(platform):
    requested = {"bar_forces": ["FX", "FZ"], "node_displacements": []}
    RobotAnalysis(File.from_data(b""), return_results=False, requested_results=requested).execute()
    content = platform.jobs[0].content_json()
    assert (content["command"], content["requested_results"], content["str_file"]) == ("create_model", requested, "")


@pytest.mark.parametrize("flags, source, error, message", [
    ({"return_model": False, "return_results": ""}, File.from_data(b"x"), ValueError, NO_COMMAND),
    ({}, b"raw bytes", AttributeError, None),
    ({"requested_results": {"x": object()}}, File.from_data(b"x"), TypeError, None),
])
def test_bad_jobs_fail_execute_and_nothing_is_sent(platform, flags, source, error, message):
    analysis = RobotAnalysis(source, **flags)
    with pytest.raises(error) as caught:
        analysis.execute()
    if message:
        assert caught.value.args == (message,)
    assert not any(job.uploaded or job.started for job in platform.jobs)


def test_getters_before_execute(caplog):
    analysis = RobotAnalysis(File.from_data(b""))
    with caplog.at_level(logging.DEBUG):
        assert analysis.get_results() is None and analysis.get_model_file() is None
    assert not caplog.records
    for flags, getter, message in (({"return_model": False}, "get_model_file", NO_MODEL),
                                   ({"return_results": False}, "get_results", NO_RESULTS)):
        with pytest.raises(ValueError) as caught:
            getattr(RobotAnalysis(None, **flags), getter)()
        assert caught.value.args == (message,)


def test_getters_after_execute(platform):
    analysis = RobotAnalysis(File.from_data(b"str"))
    platform.worker.script(result={"model_file": b64(b"rtd \x00 model"), "results": RESULTS})
    analysis.execute()
    model = analysis.get_model_file()
    assert isinstance(model, File) and model.getvalue_binary() == b"rtd \x00 model"
    assert analysis.get_model_file() is not model
    results = analysis.get_results()
    assert results == RESULTS and analysis.get_results() is results


def test_flags_guard_the_getters_after_a_run(platform):
    analysis = RobotAnalysis(File.from_data(b"str"), return_model=False)
    platform.worker.script(result={"model_file": b64(b"m"), "results": {}})
    analysis.execute()
    with pytest.raises(ValueError) as caught:
        analysis.get_model_file()
    assert caught.value.args == (NO_MODEL,)
    assert analysis.get_results() == {}


@pytest.mark.parametrize("getter", ["get_model_file", "get_results"])
def test_missing_members_raise_key_error(platform, getter):
    analysis = RobotAnalysis(File.from_data(b"str"))
    platform.worker.script(result={})
    analysis.execute()
    with pytest.raises(KeyError):
        getattr(analysis, getter)()


def test_failures_are_the_bases(platform):
    analysis = RobotAnalysis(File.from_data(b"str"))
    platform.worker.script(status="FAILED", message="Robot crashed")
    with pytest.raises(ExecutionError) as caught:
        analysis.execute()
    assert caught.value.args == ("Something went wrong during the execution.",)
    assert analysis.get_results() is None
