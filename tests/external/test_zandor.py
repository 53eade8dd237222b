"""korvel.external.zandor: the actions and their records, the job content, the worker messages
and the entries of the result archive, end to end against the fake platform."""

import base64
import enum
import inspect
import io
import json
import sys
import zipfile

import pytest

import korvel.external.zandor as zandor
from korvel.core import File
from korvel.errors import ExecutionError
from korvel.external.brevan import Brevan, _JobContent
from korvel.external.zandor import (CopyNodalLoadAction, EnergyOptimizationAction, LoadingType, WriteResultsAction,
                                    ZandorAction, ZandorAnalysis)

NO_ARCHIVE = "Zip-file with results not available. Call .execute() before calling .get_model() or .get_result()"
NOT_PRESENT = "result_content is None, first call .execute() before calling get_output()"
INPUT_ERROR = "Error creating ZANDOR input file, please check worker installation and permissions"


def b64(data):
    return base64.b64encode(data).decode()


def unb64_text(text):
    return base64.b64decode(text).decode()


def archive(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zf:
        for name, data in entries.items():
            zf.writestr(name, data)
    return buffer.getvalue()


def record(entries):
    return {"model": {"body": b64(archive(entries))}, "other": 1}


RESULTS = {"results.rfx": b"model after actions", "summary_3.json": b'{"case": 3}', "summary_12.json": b"{}"}


def executed(platform, result=None, **kwargs):
    analysis = ZandorAnalysis(io.BytesIO(b"rfx"), [])
    platform.worker.script(result=record(RESULTS) if result is None else result)
    analysis.execute(**kwargs)
    return analysis


# --- declarations -----------------------------------------------------------------------------

PLAIN = '''
from __future__ import annotations
class ZandorAction:
    def __init__(self, id_: int): pass
    def _config(self) -> dict: pass
class EnergyOptimizationAction:
    def __init__(self, load_cases: List[int], loading_type: LoadingType = LOAD_CASE, *, goal: float,
                 accuracy: float): pass
    def _config(self) -> dict: pass
class CopyNodalLoadAction:
    def __init__(self, copy_from_to: List[Tuple[int, int]], loading_type: LoadingType = LOAD_CASE, *,
                 factor: float = 1.0): pass
    def _config(self) -> dict: pass
class WriteResultsAction:
    def __init__(self, load_cases: List[int] = None, loading_type: LoadingType = LOAD_CASE): pass
    def _config(self) -> dict: pass
class ZandorAnalysis:
    def __init__(self, rfx_file: Union[BytesIO, File], actions: List[ZandorAction]): pass
    def _handle_execution_error(self, message: str) -> None: pass
    def _generate_job_content(self) -> _JobContent: pass
    def get_model(self, *, as_file: bool = False) -> Union[BytesIO, File]: pass
    def get_result(self, load_case: int, *, as_file: bool = False) -> Union[BytesIO, File]: pass
    def _get_zandor_result_content(self) -> BytesIO: pass
    def _get_file_from_zip(self, file_name: str, *, as_file: bool) -> Union[BytesIO, File]: pass
'''


def test_module_contents():
    assert zandor.__all__ == ["CopyNodalLoadAction", "EnergyOptimizationAction", "LoadingType", "ZandorAction",
                              "ZandorAnalysis", "WriteResultsAction"]
    import abc, typing
    expected = {"ABC": abc.ABC, "abstractmethod": abc.abstractmethod, "Enum": enum.Enum, "BytesIO": io.BytesIO,
                "List": typing.List, "Tuple": typing.Tuple, "cast": typing.cast, "Union": typing.Union,
                "ZipFile": zipfile.ZipFile, "base64": base64, "json": json, "Brevan": Brevan,
                "_JobContent": _JobContent, "File": File, "ExecutionError": ExecutionError}
    for name, value in expected.items():
        assert getattr(zandor, name) is value, name
    names = [n for n in vars(zandor) if n in zandor.__all__]
    assert names == ["LoadingType", "ZandorAction", "EnergyOptimizationAction", "CopyNodalLoadAction",
                     "WriteResultsAction", "ZandorAnalysis"]


@pytest.mark.parametrize("cls", [ZandorAction, EnergyOptimizationAction, CopyNodalLoadAction, WriteResultsAction,
                                 ZandorAnalysis])
def test_signatures_are_those_of_plain_defs(cls):
    namespace = {"LOAD_CASE": LoadingType.LOAD_CASE}
    exec(PLAIN, namespace)
    plain = namespace[cls.__name__]
    members = [n for n in vars(plain) if not n.startswith("__") or n == "__init__"]
    assert [n for n in vars(cls) if n in members] == members
    for name in members:
        ours = getattr(cls, name)
        ours = ours.fget if isinstance(ours, property) else ours
        assert inspect.signature(ours) == inspect.signature(vars(plain)[name]), name
        assert ours.__annotations__ == vars(plain)[name].__annotations__, name
        assert ours.__qualname__ == f"{cls.__name__}.{name}" and ours.__module__ == "korvel.external.zandor"
    assert EnergyOptimizationAction.__init__.__defaults__[0] is LoadingType.LOAD_CASE


def test_class_declarations():
    assert type(LoadingType) is enum.EnumMeta and LoadingType.__bases__ == (enum.Enum,)
    assert [(m.name, m.value) for m in LoadingType] == [("LOAD_CASE", 1), ("LOAD_COMBINATION", 2)]
    assert LoadingType.__annotations__ == {"LOAD_CASE": "LoadingType", "LOAD_COMBINATION": "LoadingType"}
    assert LoadingType.LOAD_CASE != 1
    import abc
    assert ZandorAction.__bases__ == (abc.ABC,)
    assert ZandorAction.__doc__ == " Abstract base class of all ZANDOR action objects. "
    assert ZandorAction.__abstractmethods__ == frozenset({"_config"})
    for action in (EnergyOptimizationAction, CopyNodalLoadAction, WriteResultsAction):
        assert action.__bases__ == (ZandorAction,) and action.__doc__ is None and action.__init__.__doc__
        assert isinstance(vars(action)["_config"], property) and vars(action)["_config"].fset is None
    assert ZandorAnalysis.__bases__ == (Brevan,) and ZandorAnalysis._multipart_job_content is False
    assert "_multipart_job_content" not in vars(ZandorAnalysis)
    assert "Exceptions which can be raised during calculation:" in ZandorAnalysis.__doc__
    assert "execute(timeout=300)" in ZandorAnalysis.__doc__
    assert "::version(v13.5.0)" in ZandorAnalysis.get_model.__doc__
    assert "::version(v13.5.0)" in ZandorAnalysis.get_result.__doc__
    assert "a list of load cases/combinations to do a energy optimization calculation for" in (
        EnergyOptimizationAction.__init__.__doc__)
    assert ZandorAnalysis._generate_job_content.__doc__ is None


# --- actions ----------------------------------------------------------------------------------

@pytest.mark.parametrize("action, config", [
    (WriteResultsAction(), {"FilenamePrefix": "summary", "LoadingType": 1}),
    (WriteResultsAction([]), {"FilenamePrefix": "summary", "LoadingType": 1}),
    (WriteResultsAction([3, 1], LoadingType.LOAD_COMBINATION),
     {"FilenamePrefix": "summary", "LoadingType": 2, "Loads": [3, 1]}),
    (CopyNodalLoadAction([(1, 7), (2, 8)], factor=1.5),
     {"Factor": 1.5, "SlsLoads": [1, 2], "UlsLoads": [7, 8], "loadingType": 1}),
    (CopyNodalLoadAction([]), {"Factor": 1.0, "SlsLoads": [], "UlsLoads": [], "loadingType": 1}),
    (CopyNodalLoadAction(([1, 7], "ab"), LoadingType.LOAD_COMBINATION),
     {"Factor": 1.0, "SlsLoads": [1, "a"], "UlsLoads": [7, "b"], "loadingType": 2}),
    (EnergyOptimizationAction([1, 2, 3], goal=10000, accuracy=0.1),
     {"goal": 10000, "accuracy": 0.1, "loads": [1, 2, 3], "loadingType": 1}),
    (EnergyOptimizationAction(None, goal=1, accuracy=1), {"goal": 1, "accuracy": 1, "loads": None, "loadingType": 1}),
])
def test_config_records(action, config):
    assert action._config == config
    assert list(action._config) == list(config)
    assert action._config is not action._config


def test_actions_keep_their_arguments_and_records_follow_them():
    loads = [1, 2]
    energy = EnergyOptimizationAction(loads, goal=5, accuracy=0.5)
    assert energy._config["loads"] is loads and energy.load_cases is loads
    assert list(vars(energy)) == ["_id", "load_cases", "loading_type", "goal", "accuracy"]
    assert list(vars(CopyNodalLoadAction([]))) == ["_id", "factor", "copy_from_to", "loading_type"]
    assert list(vars(WriteResultsAction())) == ["_id", "load_cases", "loading_type"]
    assert [a._id for a in (energy, CopyNodalLoadAction([]), WriteResultsAction())] == [0, 5, 4]
    copy = CopyNodalLoadAction([(1, 2)])
    copy.factor = 3
    copy.loading_type = LoadingType.LOAD_COMBINATION
    assert copy._config == {"Factor": 3, "SlsLoads": [1], "UlsLoads": [2], "loadingType": 2}


# A def's argument errors name it by its qualified name from 3.10, by its name before.
INIT = "EnergyOptimizationAction.__init__" if sys.version_info >= (3, 10) else "__init__"


@pytest.mark.parametrize("make, error, message", [
    (lambda: ZandorAction(1), TypeError, "Can't instantiate abstract class ZandorAction"),
    (lambda: EnergyOptimizationAction([1]), TypeError,
     f"{INIT}() missing 2 required keyword-only arguments: 'goal' and 'accuracy'"),
    (lambda: EnergyOptimizationAction([1], accuracy=1), TypeError,
     f"{INIT}() missing 1 required keyword-only argument: 'goal'"),
    (lambda: EnergyOptimizationAction([1], LoadingType.LOAD_CASE, 5, 6), TypeError, "positional argument"),
    (lambda: CopyNodalLoadAction([], LoadingType.LOAD_CASE, 2.0), TypeError, "positional argument"),
    (lambda: CopyNodalLoadAction([(1, 7, 9)])._config, ValueError, "too many values to unpack (expected 2)"),
    (lambda: CopyNodalLoadAction([(1,)])._config, ValueError, "not enough values to unpack (expected 2, got 1)"),
    (lambda: CopyNodalLoadAction(5)._config, TypeError, "'int' object is not iterable"),
    (lambda: WriteResultsAction(None, 1)._config, AttributeError, "value"),
    (lambda: EnergyOptimizationAction([1], 2, goal=1, accuracy=1)._config, AttributeError, "value"),
])
def test_action_errors(make, error, message):
    with pytest.raises(error, match=None) as caught:
        make()
    assert message in str(caught.value)


def test_the_abstract_record_of_a_subclass():
    class Partial(ZandorAction):
        _config = ZandorAction._config

    class Own(ZandorAction):
        @property
        def _config(self):
            return {"own": self._id}

    with pytest.raises(TypeError):
        Partial(1)
    assert Own(9)._config == {"own": 9}
    with pytest.raises(NotImplementedError):
        ZandorAction._config.fget(Own(1))


# --- job content ------------------------------------------------------------------------------

def test_job_content_is_exact(platform):
    model = io.BytesIO()
    model.write(b"\x00rfx model \xff")  # the position stays at the end: the whole buffer goes
    actions = [EnergyOptimizationAction([1], goal=1, accuracy=1), CopyNodalLoadAction([(1, 2)]),
               WriteResultsAction()]
    ZandorAnalysis(model, actions).execute(timeout=40)
    (job,) = platform.jobs
    assert job.queue == "zandor"
    content = job.content_json()
    assert list(content) == ["model", "zandor_configs", "actions", "version", "execution_timeout"]
    assert content["model"] == {"filename": "input.rfx", "type": "rfx", "body": b64(b"\x00rfx model \xff")}
    assert [(c["filename"], c["type"]) for c in content["zandor_configs"]] == [
        ("config1.json", "json"), ("config2.json", "json"), ("config3.json", "json")]
    assert [unb64_text(c["body"]) for c in content["zandor_configs"]] == [
        '{"goal": 1, "accuracy": 1, "loads": [1], "loadingType": 1}',
        '{"Factor": 1.0, "SlsLoads": [1], "UlsLoads": [2], "loadingType": 1}',
        '{"FilenamePrefix": "summary", "LoadingType": 1}']
    assert content["actions"]["filename"] == "actions.json" and content["actions"]["type"] == "json"
    assert unb64_text(content["actions"]["body"]) == "[0, 5, 4]"
    assert (content["version"], content["execution_timeout"]) == (1, 40)


def test_json_of_the_records_uses_default_settings(platform):
    action = WriteResultsAction()
    action.load_cases = ["\u00e9", 1.5, None, True]
    ZandorAnalysis(File.from_data(b""), [action, action]).execute()
    content = platform.jobs[0].content_json()
    assert content["model"]["body"] == ""
    first, second = content["zandor_configs"]
    assert first["body"] == second["body"] and second["filename"] == "config2.json"
    assert unb64_text(first["body"]) == (
        '{"FilenamePrefix": "summary", "LoadingType": 1, "Loads": ["\\u00e9", 1.5, null, true]}')
    assert unb64_text(content["actions"]["body"]) == "[4, 4]"


def test_no_actions(platform):
    ZandorAnalysis(io.BytesIO(b"m"), ()).execute()
    content = platform.jobs[0].content_json()
    assert content["zandor_configs"] == [] and unb64_text(content["actions"]["body"]) == "[]"


class ValueOnlyFile(File):
    """A platform file that may only be read whole."""

    def open_binary(self):
        raise AssertionError("read through open_binary")


def test_a_file_model_is_read_whole_at_each_run(platform):
    model = ValueOnlyFile.from_data(b"first")
    action = CopyNodalLoadAction([(1, 2)])
    analysis = ZandorAnalysis(model, [action])
    analysis.execute()
    action.factor = 2  # records are read when the job is made
    analysis._rfx_file = File.from_data(b"second")
    analysis.execute()
    first, second = (job.content_json() for job in platform.jobs)
    assert first["model"]["body"] == b64(b"first") and second["model"]["body"] == b64(b"second")
    assert json.loads(unb64_text(second["zandor_configs"][0]["body"]))["Factor"] == 2


@pytest.mark.parametrize("model, actions, error", [
    (b"bytes", [], AttributeError),
    (io.BytesIO(), [object()], AttributeError),
    (io.BytesIO(), [WriteResultsAction(None, 1)], AttributeError),
    (io.BytesIO(), [CopyNodalLoadAction([(1, 2, 3)])], ValueError),
    (io.BytesIO(), [CopyNodalLoadAction([(1, object())])], TypeError),
    (io.BytesIO(), None, TypeError),
])
def test_bad_inputs_fail_execute_and_nothing_is_sent(platform, model, actions, error):
    with pytest.raises(error):
        ZandorAnalysis(model, actions).execute()
    assert not any(job.uploaded or job.started for job in platform.jobs)


# --- worker messages --------------------------------------------------------------------------

@pytest.mark.parametrize("message, text", [
    ("Error creating ZANDOR input", INPUT_ERROR),
    ("Error creating signature file", INPUT_ERROR),
    ("Error hashing file", INPUT_ERROR),
    ("Error signing hash", INPUT_ERROR),
    ("Error running ZANDOR analysis", "Error running ZANDOR analysis, please check all inputs, license and server"),
    ("Error hashing file ", "Something went wrong during the execution."),
    ("error hashing file", "Something went wrong during the execution."),
    ("Error creating directory", "Error creating directory, please check worker permissions"),
])
def test_worker_messages(platform, message, text):
    analysis = ZandorAnalysis(io.BytesIO(b"m"), [])
    platform.worker.script(status="FAILED", message=message)
    with pytest.raises(ExecutionError) as caught:
        analysis.execute()
    assert caught.value.args == (text,)
    assert analysis._result_content is None
    assert analysis._handle_execution_error("anything else") is None


# --- result archive ---------------------------------------------------------------------------

def test_model_and_results(platform):
    analysis = executed(platform)
    model = analysis.get_model()
    assert isinstance(model, io.BytesIO) and model.tell() == 0 and model.read() == b"model after actions"
    again = analysis.get_model()
    assert again is not model and again.getvalue() == b"model after actions"
    as_file = analysis.get_model(as_file=True)
    assert isinstance(as_file, File) and as_file.getvalue_binary() == b"model after actions"
    assert analysis.get_result(3).getvalue() == b'{"case": 3}'
    assert analysis.get_result(load_case=12, as_file=True).getvalue_binary() == b"{}"
    archive_stream = analysis._get_zandor_result_content()
    assert isinstance(archive_stream, io.BytesIO) and zipfile.ZipFile(archive_stream).namelist() == list(RESULTS)
    assert analysis._get_file_from_zip("summary_3.json", as_file=0).getvalue() == b'{"case": 3}'


class Number:
    def __format__(self, spec):
        return "12"


@pytest.mark.parametrize("load_case, name", [(3.0, "3.0"), (4, "4"), ("x", "x"), (True, "True")])
def test_missing_summary(platform, load_case, name):
    analysis = executed(platform)
    with pytest.raises(ValueError) as caught:
        analysis.get_result(load_case)
    assert caught.value.args == (
        f"Could not find results for load case/combination {name}. Perform a 'WriteResultsAction' on the "
        "desired load cases to make it available here.",)
    assert caught.value.__cause__ is None and caught.value.__suppress_context__
    assert analysis.get_result(Number()).getvalue() == b"{}"  # the number as format() writes it


def test_entries_are_found_by_exact_name_only(platform, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    for name in ("extract", "extractall"):
        monkeypatch.setattr(zipfile.ZipFile, name, lambda *a, **k: pytest.fail("archive extracted to a path"))
    analysis = executed(platform, result=record({"dir/results.rfx": b"a", "RESULTS.RFX": b"b",
                                                 "../summary_1.json": b"c", "summary_01.json": b"d"}))
    with pytest.raises(ExecutionError) as caught:
        analysis.get_model()
    assert caught.value.args == ("Could not find model within the result file",)
    assert caught.value.__suppress_context__
    for number in (1, "1"):
        with pytest.raises(ValueError):
            analysis.get_result(number)
    assert analysis.get_result("01").getvalue() == b"d"
    assert analysis._get_file_from_zip("../summary_1.json", as_file=True).getvalue_binary() == b"c"
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("result", [
    {}, {"model": {}}, {"model": {"body": ""}}, {"body": "x"},
])
def test_missing_archive(platform, result, caplog):
    analysis = executed(platform, result=result)
    for get in (analysis.get_model, lambda: analysis.get_result(1)):
        with pytest.raises(ExecutionError) as caught:
            get()
        assert caught.value.args == (NO_ARCHIVE,)
        assert caught.value.__cause__ is None and caught.value.__suppress_context__
    assert (NOT_PRESENT in caplog.text) == (result == {"model": {"body": ""}})


def test_before_execute(caplog):
    analysis = ZandorAnalysis(io.BytesIO(), [])
    for get in (analysis.get_model, lambda: analysis.get_result(1, as_file=True)):
        with pytest.raises(ValueError) as caught:
            get()
        assert caught.value.args == (NOT_PRESENT,)
    assert NOT_PRESENT in caplog.text


@pytest.mark.parametrize("result, error", [
    ({"model": {"body": b64(b"not a zip archive")}}, zipfile.BadZipFile),
    ({"model": {"body": "abc"}}, Exception),  # wrong padding: the decoder's own error
    ({"model": None}, TypeError),
])
def test_damaged_results_propagate(platform, result, error):
    analysis = executed(platform, result=result)
    with pytest.raises(error) as caught:
        analysis.get_model()
    assert not isinstance(caught.value, (ExecutionError, KeyError))


def test_a_failed_run_keeps_the_last_archive(platform):
    analysis = executed(platform)
    platform.worker.script(status="FAILED", message="Error running ZANDOR analysis")
    with pytest.raises(ExecutionError):
        analysis.execute()
    assert analysis.get_model().getvalue() == b"model after actions"


@pytest.mark.parametrize("call", [
    lambda a: a.get_model(True),
    lambda a: a.get_result(1, True),
    lambda a: a._get_file_from_zip("results.rfx"),
    lambda a: a.get_result(),
])
def test_getter_binding(platform, call):
    with pytest.raises(TypeError):
        call(executed(platform))
