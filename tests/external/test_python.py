import base64
import io
import json
from abc import ABCMeta

import pytest

from korvel.core import File
from korvel.errors import ExecutionError, LicenseError
from korvel.external import python as python_module
from korvel.external.brevan import Brevan
from korvel.external.python import PythonAnalysis

from ..signature import assert_same_signature


def b64(data):
    return base64.b64encode(data).decode()


def result_with(*entries):
    return {"files": [{"filename": name, "body": b64(body)} for name, body in entries]}


class RecordingFile(File):
    """A File that remembers the streams it handed out."""

    opened = []

    def open_binary(self):
        stream = super().open_binary()
        RecordingFile.opened.append(stream)
        return stream


def test_declarations():
    assert python_module.__all__ == ["PythonAnalysis"]
    assert PythonAnalysis.__mro__[1] is Brevan and type(PythonAnalysis) is ABCMeta
    assert PythonAnalysis.__qualname__ == "PythonAnalysis"
    assert PythonAnalysis.__doc__.startswith("::version(14.17.0)")
    assert PythonAnalysis.__doc__.rstrip().endswith(
        "korvel.errors.ExecutionError: generic error. Error message provides more information")
    assert PythonAnalysis._integration == "python" and PythonAnalysis._multipart_job_content is True
    assert [n for n in vars(PythonAnalysis) if callable(vars(PythonAnalysis)[n])] == [
        "__init__", "_handle_execution_error", "_write_job_content", "get_output_file"]

    assert "Either one of 'script' or 'script_key' should be defined." in PythonAnalysis.__init__.__doc__
    assert PythonAnalysis._write_job_content.__doc__ is None


@pytest.mark.parametrize("name, signature", [
    ("__init__", "(self, script: 'File' = None, script_key: 'str' = '', "
                 "files: 'List[Tuple[str, Union[BytesIO, File]]]' = None, output_filenames: 'List[str]' = None)"),
    ("get_output_file", "(self, filename: 'str') -> 'Optional[File]'"),
    ("_write_job_content", "(self, w: 'TextIO') -> 'None'"),
    ("_handle_execution_error", "(self, message: 'str') -> 'None'"),
])
def test_signatures(name, signature):
    assert_same_signature(getattr(PythonAnalysis, name), signature, qualname=f"PythonAnalysis.{name}",
                          module="korvel.external.python")


NEITHER = "Invalid call: should define `script` or `script_key`"
BOTH = "Invalid call: should define `script` or `script_key` not both"


@pytest.mark.parametrize("kwargs, message", [
    ({}, NEITHER),
    ({"script": None, "script_key": ""}, NEITHER),
    ({"script": "", "script_key": ""}, NEITHER),
    ({"script": "", "script_key": "k"}, BOTH),  # the second test is against None only
    ({"script": File.from_data(b"x"), "script_key": "k"}, BOTH),
])
def test_constructor_refuses(kwargs, message):
    with pytest.raises(ValueError) as info:
        PythonAnalysis(**kwargs)
    assert info.value.args == (message,)


def test_positional_binding_and_state():
    script, files, outputs = File.from_data(b"x"), [("a.txt", io.BytesIO(b"a"))], ["o.txt"]
    job = PythonAnalysis(script, "", files, outputs)
    assert (job._script, job._script_key, job._files, job._output_filenames) == (script, "", files, outputs)
    assert job._files is files and job._output_filenames is outputs
    assert (job._queue_name, job._version, job._result_content) == ("python", 1, None)
    empty = []
    assert PythonAnalysis(script_key="k", files=empty)._files is not empty


def test_script_job_content_is_exact(platform):
    script = b"print('hello')\n"
    data = bytes(range(256)) * 300  # more than one copy chunk
    job = PythonAnalysis(script=File.from_data(script), files=[("input1.txt", File.from_data(data))],
                         output_filenames=["output.txt"])
    job.execute(timeout=60)
    (sent,) = platform.jobs
    assert sent.queue == "python"
    assert sent.content == (
        '{"script": {"filename": "script.py", "body": "%s"}, "script_key": "", '
        '"files": [{"filename": "input1.txt", "body": "%s"}], "output_filenames": ["output.txt"], '
        '"version": 1, "execution_timeout": 60}' % (b64(script), b64(data))).encode()


def test_script_key_job_content_is_exact(platform):
    PythonAnalysis(script_key="my-script").execute()
    assert platform.jobs[0].content == (
        b'{"script": {"filename": "", "body": ""}, "script_key": "my-script", "files": [], '
        b'"output_filenames": [], "version": 1, "execution_timeout": 25}')


def test_names_and_key_are_json_encoded(platform):
    names = ['in"put.txt', "back\\slash.txt", "line\nbreak.txt", "caf\u00e9.txt"]
    job = PythonAnalysis(script_key='k"\\', files=[(n, io.BytesIO(n.encode())) for n in names],
                         output_filenames=["caf\u00e9.txt"])
    job.execute()
    content = platform.jobs[0].content
    parsed = json.loads(content.decode())
    assert parsed["script_key"] == 'k"\\'
    assert [(f["filename"], base64.b64decode(f["body"]).decode()) for f in parsed["files"]] == [
        (n, n) for n in names]
    # non-ASCII needs no escaping in JSON: written as it is (UTF-8), except where the
    # output list goes through the default encoder
    assert '"filename": "caf\u00e9.txt"'.encode() in content
    assert b'"output_filenames": ["caf\\u00e9.txt"]' in content


def test_input_streams(platform):
    RecordingFile.opened.clear()
    at_end = io.BytesIO(b"written by the caller")
    at_end.seek(0, io.SEEK_END)
    files = [("one.txt", at_end), ("two.bin", RecordingFile.from_data(b"\x00\xff"))]
    job = PythonAnalysis(script=RecordingFile.from_data(b"s"), files=files)
    files.append(("three.txt", io.BytesIO(b"late")))  # the caller's own list is kept
    job.execute()
    sent = platform.jobs[0].content_json()["files"]
    assert [(f["filename"], base64.b64decode(f["body"])) for f in sent] == [
        ("one.txt", b"written by the caller"), ("two.bin", b"\x00\xff"), ("three.txt", b"late")]
    assert b'"files": [{"filename": "one.txt", "body": "d3JpdHRlbiBieSB0aGUgY2FsbGVy"}, {"filename"' \
        in platform.jobs[0].content
    assert at_end.tell() == len(b"written by the caller") and not at_end.closed
    assert len(RecordingFile.opened) == 2 and all(s.closed for s in RecordingFile.opened)

    empty = []
    late = PythonAnalysis(script_key="k", files=empty)
    empty.append(("x.txt", io.BytesIO(b"x")))
    late.execute()
    assert platform.jobs[1].content_json()["files"] == []


class FailingRead(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, buffer):
        raise OSError("disk gone")


class FailingFile(File):
    stream = None

    def open_binary(self):
        FailingFile.stream = io.BufferedReader(FailingRead())
        return FailingFile.stream


@pytest.mark.parametrize("content, error", [
    ("text", NotImplementedError),
    (b"bytes", NotImplementedError),
    (FailingFile.from_data(b"x"), OSError),
])
def test_bad_input_fails_execute(platform, content, error):
    RecordingFile.opened.clear()
    job = PythonAnalysis(script=RecordingFile.from_data(b"s"),
                         files=[("ok.txt", RecordingFile.from_data(b"ok")), ("bad", content)])
    with pytest.raises(error):
        job.execute()
    assert all(s.closed for s in RecordingFile.opened)
    if isinstance(content, FailingFile):
        assert FailingFile.stream.closed
    assert all(job.content is None for job in platform.jobs)  # nothing uploaded


@pytest.mark.parametrize("entry, error, text", [
    (("a.txt",), ValueError, "not enough values to unpack (expected 2, got 1)"),
    (("a.txt", io.BytesIO(), "x"), ValueError, "too many values to unpack (expected 2)"),
    (7, TypeError, "cannot unpack non-iterable int object"),
])
def test_entry_must_be_a_pair(entry, error, text):
    job = PythonAnalysis(script_key="k", files=[entry])
    with pytest.raises(error) as info:
        job._write_job_content(io.StringIO())
    assert str(info.value) == text


def test_get_output_file(platform):
    job = PythonAnalysis(script_key="k", output_filenames=["output.txt"])
    with pytest.raises(ValueError, match=r"first call \.execute\(\)"):
        job.get_output_file("output.txt")
    platform.worker.script(result=result_with(("output.txt", b"first"), ("output.txt", b"second"),
                                              ("empty.txt", b"")))
    job.execute()
    out = job.get_output_file("output.txt")
    assert isinstance(out, File) and out.getvalue_binary() == b"first"
    assert job.get_output_file(filename="output.txt") is not out
    assert job.get_output_file("Output.txt") is None
    assert job.get_output_file("empty.txt") is None
    with pytest.raises(TypeError):
        job.get_output_file("output.txt", as_file=True)


@pytest.mark.parametrize("message, error, text", [
    ("TOLP execution error", LicenseError, "TOLP cannot be executed, please check license"),
    ("Error calling executable", ExecutionError,
     "Cannot complete analysis, please check inputs, configuration file and server"),
    ("Error converting config.ExecutablePath into absolute path", ExecutionError,
     "Error reading path from configuration file, please check the configuration file"),
    ("Error calling executable.", ExecutionError, "Something went wrong during the execution."),
])
def test_worker_failures(platform, message, error, text):
    platform.worker.script(status="FAILED", message=message)
    with pytest.raises(error) as info:
        PythonAnalysis(script_key="k").execute()
    assert info.value.args == (text,)


def test_subclass_queue(platform):
    class Custom(PythonAnalysis):
        _integration = "custom"

    Custom(script_key="k").execute()
    assert platform.jobs[0].queue == "custom"
