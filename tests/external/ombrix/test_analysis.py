import base64
import io
import json
import logging

import pytest

from korvel.core import File
from korvel.errors import ExecutionError
from korvel.external.ombrix import LoadCase, LoadCombination, Model, OmbrixAnalysis

EMPTY = {"Functions": [], "Properties": []}


def empty_model_content(command, timeout=25, **extra):
    payload = {key: EMPTY for key in ["References", "Materials", "Nodes", "CrossSections", "Lines", "Domains",
                                      "NodesSupports", "LineSupports", "LoadCases", "Loads", "LoadCombinations"]}
    payload["Calculation"] = {"Functions": [["LinearAnalysis", {"UserInteraction": 1}]], "Properties": []}
    results = {"LoadCombinations": [], "LoadCases": [], "Forces": EMPTY, "Displacements": EMPTY, "Sections": EMPTY}
    return {"Model": payload, "Results": results, "command": command, **extra, "version": 1,
            "execution_timeout": timeout}


def test_construction():
    model = Model()
    job = OmbrixAnalysis(model)
    assert (job._queue_name, job._version, job._result_content) == ("ombrix", 1, None)
    assert (job._model, job._return_results, job._return_model, job._report_template) == (model, True, False, None)
    with pytest.raises(TypeError):
        OmbrixAnalysis(model, True)
    OmbrixAnalysis(model, return_results=False, return_model=False)  # refused only when the job runs


@pytest.mark.parametrize("flags, command", [
    ({}, "Run"),
    ({"return_model": True}, "RunReturnModel"),
    ({"return_results": False, "return_model": True}, "CreateModel"),
    ({"return_results": 1, "return_model": []}, "Run"),
])
def test_job_content(platform, flags, command):
    OmbrixAnalysis(Model(), **flags).execute(timeout=10)
    (job,) = platform.jobs
    assert job.queue == "ombrix"
    assert job.content == json.dumps(empty_model_content(command, 10)).encode()


def test_result_requests_list_every_case_and_combination(platform):
    model = Model()
    model.load_cases._objects.extend(LoadCase(i, f"LC{i}") for i in (1, 2, 3))
    model.load_combinations._objects.extend(LoadCombination(i, f"C{i}") for i in (1, 2))
    model.results._force_instructions.add_function("LineForcesByLoadCaseId", {"LineId": 1})
    model.sections._instructions.add_function("Add", {"Name": "S1"})
    OmbrixAnalysis(model).execute()
    sent = platform.jobs[0].content_json()
    assert list(sent) == ["Model", "Results", "command", "version", "execution_timeout"]
    assert sent["Results"] == {
        "LoadCombinations": [1, 2], "LoadCases": [1, 2, 3],
        "Forces": {"Functions": [["LineForcesByLoadCaseId", {"LineId": 1}]], "Properties": []},
        "Displacements": EMPTY, "Sections": {"Functions": [["Add", {"Name": "S1"}]], "Properties": []}}
    assert "Sections" not in sent["Model"] and "S1" not in json.dumps(sent["Model"])


def test_both_flags_false(platform):
    model = Model()
    job = OmbrixAnalysis(model, return_results=False, return_model=False)
    with pytest.raises(ValueError, match=r"^At least one of 'return_results' or 'return_model' should be True\.$"):
        job.execute()
    assert not any(j.uploaded or j.started for j in platform.jobs)
    assert model._calculations._serialize() == EMPTY and job._result_content is None


def test_running_twice_sends_the_same_content(platform):
    model = Model()
    job = OmbrixAnalysis(model)
    job.execute()
    job.execute()
    OmbrixAnalysis(model).execute()
    first, second, third = (j.content for j in platform.jobs)
    assert first == second == third == json.dumps(empty_model_content("Run")).encode()


@pytest.mark.parametrize("template, text", [
    (io.BytesIO(b"\x00report\xff"), base64.b64encode(b"\x00report\xff").decode()),
    (File.from_data(b"\x00report\xff"), base64.b64encode(b"\x00report\xff").decode()),
    (io.BytesIO(), ""),
])
def test_report_template(platform, template, text):
    if isinstance(template, io.BytesIO):
        template.read()  # the whole buffer is sent, wherever the stream stands
    OmbrixAnalysis(Model(), report_template=template).execute()
    assert platform.jobs[0].content == json.dumps(empty_model_content("Run", report_template=text)).encode()


MODEL_BYTES = bytes(range(256))
RESULT_BYTES = b"result file"
REPLY = {"ModelFile": base64.b64encode(MODEL_BYTES).decode(), "Forces": {"a": [1, 2]},
         "ResultFile": base64.b64encode(RESULT_BYTES).decode(), "Displacements": {}, "Sections": {"s": 1}}


def test_getters(platform):
    platform.worker.script(result=REPLY)
    job = OmbrixAnalysis(Model(), return_model=True)
    job.execute()
    results = job.get_results()
    assert list(results.items()) == [("Forces", {"a": [1, 2]}), ("Displacements", {}), ("Sections", {"s": 1})]
    assert results["Forces"] is job._result_content["Forces"] and results is not job.get_results()
    model_file = job.get_model_file()
    assert isinstance(model_file, io.BytesIO) and model_file.tell() == 0 and model_file.read() == MODEL_BYTES
    assert job.get_model_file() is not model_file
    as_file = job.get_model_file(as_file=True)
    assert isinstance(as_file, File) and as_file.getvalue_binary() == MODEL_BYTES
    assert job.get_result_file().getvalue() == RESULT_BYTES
    assert job.get_result_file(as_file=True).getvalue_binary() == RESULT_BYTES
    with pytest.raises(TypeError):
        job.get_model_file(True)


def test_flags_guard_the_file_getters(platform):
    platform.worker.script(result=REPLY)
    job = OmbrixAnalysis(Model(), return_results=False, return_model=True)
    job.execute()
    with pytest.raises(ValueError, match=r"^The result file is not available when return_results = False$"):
        job.get_result_file()
    assert list(job.get_results()) == ["Forces", "Displacements", "Sections"]
    job = OmbrixAnalysis(Model())
    with pytest.raises(ValueError, match=r"^The model is not available when return_model = False$"):
        job.get_model_file(as_file=True)


@pytest.mark.parametrize("getter", ["get_results", "get_result_file"])
def test_getters_before_execute(getter, caplog):
    with pytest.raises(ValueError, match=r"^result_content is None, first call \.execute\(\) before calling get_output\(\)$"):
        getattr(OmbrixAnalysis(Model()), getter)()


def test_empty_and_missing_files(platform, caplog):
    platform.worker.script(result={"ModelFile": "", "Forces": {}})
    job = OmbrixAnalysis(Model(), return_model=True)
    job.execute()
    with caplog.at_level(logging.ERROR):
        assert job.get_model_file() is None and job.get_model_file(as_file=True) is None
    assert "result_content is None" in caplog.text
    with pytest.raises(KeyError):
        job.get_result_file()


def test_failed_job_keeps_the_earlier_reply(platform):
    platform.worker.script(result=REPLY)
    job = OmbrixAnalysis(Model())
    job.execute()
    platform.worker.script(status="FAILED", message="anything")
    with pytest.raises(ExecutionError, match=r"^Something went wrong during the execution\.$"):
        job.execute()
    assert job.get_results()["Sections"] == {"s": 1}
