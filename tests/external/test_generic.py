"""GenericAnalysis: declaration, construction, the streamed job content, output files and worker
messages, end to end against the fake platform."""

import base64
import io
import json
import sys
import types

import pytest

import korvel.external
import korvel.external.generic as generic
from korvel.core import File
from korvel.errors import ExecutionError, LicenseError
from korvel.external.brevan import Brevan
from korvel.external.generic import GenericAnalysis

from ..signature import assert_same_binding_errors, assert_same_signature, plain_def, raw

INVALID = "Invalid call: should define `files`, `executable_key` or `output_filenames`"


def b64(data):
    return base64.b64encode(data).decode()


def run(platform, analysis, timeout=25, **script):
    platform.worker.script(**script)
    analysis.execute(timeout=timeout)
    return platform.jobs[-1]


# --- declaration ------------------------------------------------------------------------------

def test_module_and_class_declaration():
    assert generic.__all__ == ["GenericAnalysis"]
    assert korvel.external.GenericAnalysis is GenericAnalysis
    assert GenericAnalysis.__bases__ == (Brevan,) and type(GenericAnalysis) is type(Brevan)
    assert GenericAnalysis._integration == "generic" and GenericAnalysis._multipart_job_content is True
    members = ["_integration", "_multipart_job_content", "__init__", "_handle_execution_error",
               "_write_job_content", "get_output_file"]
    assert [name for name in vars(GenericAnalysis) if name in members] == members
    assert GenericAnalysis.__doc__.strip().startswith(
        "GenericAnalysis can be used to evaluate an executable on third-party infrastructure.")
    assert "Exceptions which can be raised during calculation:" in GenericAnalysis.__doc__
    assert GenericAnalysis.__init__.__doc__ and GenericAnalysis.get_output_file.__doc__
    assert GenericAnalysis._handle_execution_error.__doc__ is None
    assert GenericAnalysis._write_job_content.__doc__ is None


SIGNATURES = {
    "__init__": "self, files: Optional[List[Tuple[str, Union[BytesIO, File]]]] = None, executable_key: str = None,"
                " output_filenames: List[str] = None",
    "get_output_file": "self, filename: str, *, as_file: bool = False -> Optional[Union[BytesIO, File]]",
    "_write_job_content": "self, w: TextIO -> None",
    "_handle_execution_error": "self, message: str -> None",
}


@pytest.mark.parametrize("name", SIGNATURES)
def test_signatures_are_those_of_plain_defs(name):
    assert_same_signature(raw(GenericAnalysis, name), SIGNATURES[name], qualname=f"GenericAnalysis.{name}",
                          module="korvel.external.generic")


def test_argument_errors_through_the_class_are_those_of_a_plain_def():
    plain = plain_def("self, files=None, executable_key=None, output_filenames=None", "GenericAnalysis.__init__")
    calls = [((1, 2, 3, 4), {}), ((), {"file": []}), (([],), {"files": []})]
    assert_same_binding_errors(GenericAnalysis, types.MethodType(plain, object()), calls)


# --- construction -----------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs", [((), {}), ((None, None, None), {})])
def test_nothing_given(args, kwargs):
    with pytest.raises(ValueError) as error:
        GenericAnalysis(*args, **kwargs)
    assert error.value.args == (INVALID,)


def test_construction():
    files, outputs = [("a", io.BytesIO())], ["out.txt"]
    analysis = GenericAnalysis(files, "key", outputs)
    assert analysis._files is files and analysis._output_filenames is outputs
    assert (analysis._queue_name, analysis._version, analysis._result_content) == ("generic", 1, None)
    assert analysis._executable_key == "key"
    empty = []
    for accepted in (GenericAnalysis(files=empty), GenericAnalysis(executable_key=""),
                     GenericAnalysis(output_filenames=[])):
        assert (accepted._files, accepted._executable_key, accepted._output_filenames) == ([], "", [])
    assert GenericAnalysis(files=empty)._files is not empty


# --- job content ------------------------------------------------------------------------------

def test_job_content_of_the_documented_example(platform, fake_time):
    inputs = [("input1.txt", io.BytesIO(b"first input")), ("input2.txt", File.from_data(b"second\x00input"))]
    job = run(platform, GenericAnalysis(files=inputs, executable_key="someexecutable",
                                        output_filenames=["output.txt"]), timeout=60)
    assert job.queue == "generic"
    assert job.content.decode() == (
        '{"files": [{"filename": "input1.txt", "body": "' + b64(b"first input") + '"}, '
        '{"filename": "input2.txt", "body": "' + b64(b"second\x00input") + '"}], '
        '"output_filenames": ["output.txt"], "executable_key": "someexecutable", '
        '"version": 1, "execution_timeout": 60}')


def test_job_content_without_inputs(platform, fake_time):
    job = run(platform, GenericAnalysis(executable_key="someexecutable"))
    assert job.content == (b'{"files": [], "output_filenames": [], "executable_key": "someexecutable", '
                           b'"version": 1, "execution_timeout": 25}')


def test_a_large_input_goes_whole(platform, fake_time):
    data = bytes(range(256)) * 1000 + b"tail"
    job = run(platform, GenericAnalysis(files=[("big.bin", io.BytesIO(data))]))
    assert base64.b64decode(job.content_json()["files"][0]["body"]) == data


def test_names_are_written_as_json_strings(platform, fake_time):
    names = ['quote".txt', "back\\slash.txt", 'x", "evil": "1']
    content = run(platform, GenericAnalysis(files=[(n, io.BytesIO(b"")) for n in names],
                                            executable_key='key"}, "x": {"')).content_json()
    assert [f["filename"] for f in content["files"]] == names
    assert content["executable_key"] == 'key"}, "x": {"'
    assert list(content) == ["files", "output_filenames", "executable_key", "version", "execution_timeout"]


def test_names_outside_ascii(platform, fake_time):
    job = run(platform, GenericAnalysis(files=[("\u00e9t\u00e9.txt", io.BytesIO(b"x"))],
                                        executable_key=1, output_filenames=["r\u00e9sultat.txt"]))
    # The input name is written as it is (UTF-8), the output names through the JSON encoder.
    assert '{"filename": "\u00e9t\u00e9.txt"'.encode() in job.content
    assert b'"output_filenames": ["r\\u00e9sultat.txt"]' in job.content
    assert b'"executable_key": "1"' in job.content


def test_a_caller_stream_is_sent_whole_and_left_as_it_was(platform, fake_time):
    stream = io.BytesIO()
    stream.write(b"just written")
    job = run(platform, GenericAnalysis(files=[("a.txt", stream)]))
    assert job.content_json()["files"][0]["body"] == b64(b"just written")
    assert stream.tell() == len(b"just written") and not stream.closed


class TrackedFile(File):
    """A platform file whose opened streams are kept."""

    def open_binary(self):
        stream = super().open_binary()
        self.opened = getattr(self, "opened", []) + [stream]
        return stream


def test_a_file_input_is_opened_at_every_run_and_closed_after_its_entry(platform, fake_time):
    source = File.from_data(b"file input")
    tracked = TrackedFile.from_path(source.source)
    analysis = GenericAnalysis(files=[("f.txt", tracked)])
    run(platform, analysis)
    run(platform, analysis)
    assert len(tracked.opened) == 2 and all(stream.closed for stream in tracked.opened)
    assert platform.jobs[-1].content_json()["files"][0]["body"] == b64(b"file input")


def test_a_file_input_is_closed_when_its_entry_fails(platform, monkeypatch):
    tracked = TrackedFile.from_data(b"x")
    analysis = GenericAnalysis(files=[("f.txt", tracked)])
    monkeypatch.setattr(analysis, "_write_file_content_to_file", lambda *a, **k: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        analysis.execute()
    assert tracked.opened[0].closed
    assert platform.requests == []


@pytest.mark.parametrize("files, error, message", [
    ([("a.txt", b"bytes")], NotImplementedError, ""),
    ([("a.txt", "text")], NotImplementedError, ""),
    ([("a.txt",)], ValueError, "not enough values to unpack (expected 2, got 1)"),
    ([("a.txt", io.BytesIO(), "x")], ValueError, "too many values to unpack (expected 2)"),
    ([7], TypeError, "cannot unpack non-iterable int object"),
])
def test_bad_inputs_raise_before_a_job_is_made(platform, files, error, message):
    with pytest.raises(error) as raised:
        GenericAnalysis(files=files).execute()
    assert str(raised.value) == message
    assert platform.requests == []


def test_output_names_the_encoder_cannot_write(platform):
    with pytest.raises(TypeError):
        GenericAnalysis(output_filenames=[object()]).execute()
    assert platform.requests == []


def test_a_subclass_with_another_queue(platform, fake_time):
    class Numeric(GenericAnalysis):
        _integration = "numira"

    job = run(platform, Numeric(executable_key="numira"))
    assert job.queue == "numira"
    assert job.content_json()["executable_key"] == "numira"


# --- results and worker messages ----------------------------------------------------------------

def test_output_files(platform, fake_time):
    result = {"files": [{"filename": "output.txt", "body": b64(b"first")},
                        {"filename": "output.txt", "body": b64(b"second")},
                        {"filename": "empty.txt", "body": ""}]}
    analysis = GenericAnalysis(executable_key="k")
    with pytest.raises(ValueError):
        analysis.get_output_file("output.txt")
    run(platform, analysis, result=result)
    stream = analysis.get_output_file("output.txt")
    assert type(stream) is io.BytesIO and stream.tell() == 0 and stream.getvalue() == b"first"
    assert analysis.get_output_file("output.txt") is not stream
    as_file = analysis.get_output_file(filename="output.txt", as_file=True)
    assert isinstance(as_file, File) and as_file.getvalue_binary() == b"first"
    for name in ("OUTPUT.txt", "empty.txt"):
        assert analysis.get_output_file(name) is None
        assert analysis.get_output_file(name, as_file=True) is None
    with pytest.raises(TypeError):
        analysis.get_output_file("output.txt", True)


def test_a_result_without_files(platform, fake_time):
    analysis = GenericAnalysis(executable_key="k")
    run(platform, analysis, result={})
    with pytest.raises(KeyError):
        analysis.get_output_file("x")


@pytest.mark.parametrize("message, error, text", [
    ("Error converting config.ExecutablePath into absolute path", ExecutionError,
     "Error reading path from configuration file, please check the configuration file"),
    ("Error calling executable", ExecutionError,
     "Cannot complete analysis, please check inputs, configuration file and server"),
    ("TOLP execution error", LicenseError, "TOLP cannot be executed, please check license"),
    ("Error calling executable: exit 1", ExecutionError, "Something went wrong during the execution."),
    ("Error creating directory", ExecutionError, "Error creating directory, please check worker permissions"),
])
def test_worker_messages(platform, fake_time, message, error, text):
    with pytest.raises(error) as raised:
        run(platform, GenericAnalysis(executable_key="k"), status="FAILED", message=message)
    assert type(raised.value) is error and raised.value.args == (text,)


def test_the_hook_returns_for_unknown_messages():
    analysis = GenericAnalysis(executable_key="k")
    for message in (None, "", "TOLP execution error "):
        assert analysis._handle_execution_error(message) is None


def test_no_reference_leaks(platform, fake_time):
    files = [("a.txt", io.BytesIO(b"abc"))]
    key = "".join(["ke", "y"])
    analysis = GenericAnalysis(files, key)
    run(platform, analysis, result={"files": [{"filename": key, "body": "YQ=="}]})
    watched = [files, key, analysis]
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(200):
        GenericAnalysis(files, key)
        analysis.get_output_file(key)
        analysis._write_job_content(io.StringIO())
        try:
            GenericAnalysis(None, None, None)
        except ValueError:
            pass
    assert [sys.getrefcount(o) for o in watched] == before
