"""PelmarAnalysis: its declaration, the streamed job content, the output files by extension and
the D-Series worker messages, run on the fake platform's worker queue."""

import base64
import inspect
import io
import logging

import pytest

import korvel.external.pelmar as pelmar
from korvel.core import File
from korvel.errors import ExecutionError
from korvel.external.brevan import Brevan
from korvel.external.pelmar import PelmarAnalysis
from tests.signature import assert_same_signature

STUCK = "Cannot complete D-series analysis, please check program on external calculation server"
NOT_PRESENT = "result_content is None, first call .execute() before calling get_output()"


def b64(data):
    return base64.b64encode(data).decode()


def executed(platform, result):
    analysis = PelmarAnalysis(io.BytesIO(b"input"))
    platform.worker.script(result=result)
    analysis.execute()
    return analysis


def test_declaration():
    assert PelmarAnalysis.__bases__ == (Brevan,) and type(PelmarAnalysis) is type(Brevan)
    assert vars(PelmarAnalysis)["_multipart_job_content"] is True
    assert "__annotations__" not in vars(PelmarAnalysis)
    assert [n for n in vars(PelmarAnalysis) if not n.startswith("__") and n != "_abc_impl"
                                          or n == "__init__"] == [
        "_multipart_job_content", "__init__", "_handle_execution_error", "_write_job_content", "get_output_file"]
    signatures = {
        "__init__": "self, input_file: Union[BytesIO, File]",
        "_handle_execution_error": "self, message: str -> None",
        "_write_job_content": "self, w: TextIO -> None",
        "get_output_file": "self, extension: str = '.fod', *, as_file: bool = False -> Optional[Union[BytesIO, File]]",
    }
    for name, signature in signatures.items():
        ours = getattr(PelmarAnalysis, name)
        assert_same_signature(ours, signature, qualname=f"PelmarAnalysis.{name}", doc=ours.__doc__,
                              module="korvel.external.pelmar")
    assert PelmarAnalysis.get_output_file.__defaults__ == (".fod",)
    assert PelmarAnalysis.get_output_file.__kwdefaults__ == {"as_file": False}
    doc = inspect.cleandoc(PelmarAnalysis.__doc__)
    assert doc.startswith("PelmarAnalysis can be used to perform an analysis using Pelmar on a third-party worker.")
    assert ".. code-block:: python" in doc and "Exceptions which can be raised during calculation:" in doc
    assert inspect.cleandoc(PelmarAnalysis.__init__.__doc__) == ":param input_file: .foi input file."
    assert PelmarAnalysis._handle_execution_error.__doc__ is None
    assert PelmarAnalysis._write_job_content.__doc__ is None
    assert "PelmarAnalysis" in pelmar.__all__


def test_construction_keeps_the_input_unread():
    source = object()
    analysis = PelmarAnalysis(input_file=source)
    assert vars(analysis) == {"_queue_name": "pelmar", "_result_content": None, "_version": 1, "input_file": source}
    with pytest.raises(TypeError):
        PelmarAnalysis()


class ClosingFile(File):
    opened = []

    def open_binary(self):
        reader = super().open_binary()
        ClosingFile.opened.append(reader)
        return reader


@pytest.mark.parametrize("make, data", [
    (lambda: io.BytesIO(), b""),
    (lambda: io.BytesIO(b"\x00\xff" * 40000), b"\x00\xff" * 40000),
    (lambda: ClosingFile.from_data(b"foi text"), b"foi text"),
])
def test_job_content(platform, make, data):
    PelmarAnalysis(make()).execute(timeout=7)
    (job,) = platform.jobs
    assert job.queue == "pelmar"
    assert job.content == ('{"body": "%s", "version": 1, "execution_timeout": 7}' % b64(data)).encode()
    assert all(reader.closed for reader in ClosingFile.opened)


def test_a_stream_goes_whole_and_keeps_its_position(platform):
    stream = io.BytesIO(b"0123456789")
    stream.seek(4)
    analysis = PelmarAnalysis(stream)
    analysis.execute()
    analysis.execute()
    assert [job.content_json()["body"] for job in platform.jobs] == [b64(b"0123456789")] * 2
    assert stream.tell() == 4 and not stream.closed


@pytest.mark.parametrize("source", [b"bytes", "text", None, io.StringIO("text")])
def test_bad_input_leaves_no_job(platform, source):
    with pytest.raises(NotImplementedError) as caught:
        PelmarAnalysis(source).execute()
    assert caught.value.args == ()
    assert platform.jobs == []


def test_output_files_by_extension(platform, caplog):
    result = {"files": [{"extension": ".fod", "body": b64(b"fod")}, {"extension": ".err", "body": b64(b"err")}]}
    analysis = executed(platform, result)
    fod = analysis.get_output_file()
    assert isinstance(fod, io.BytesIO) and fod.getvalue() == b"fod"
    assert analysis.get_output_file() is not fod
    err = analysis.get_output_file(".err", as_file=True)
    assert isinstance(err, File) and err.getvalue_binary() == b"err"
    with caplog.at_level(logging.ERROR):
        assert analysis.get_output_file(".fos") is None
        assert analysis.get_output_file(".fos", as_file=True) is None
    assert "No file with extension '.fos' returned by analysis" in caplog.text
    with pytest.raises(TypeError):
        analysis.get_output_file(".fod", True)


@pytest.mark.parametrize("extension", [".fod", ".fos", ".error.log", "anything"])
def test_a_single_body_serves_every_extension(platform, extension):
    analysis = executed(platform, {"body": b64(b"single")})
    assert analysis.get_output_file(extension).getvalue() == b"single"


def test_before_execute():
    with pytest.raises(ValueError) as caught:
        PelmarAnalysis(io.BytesIO()).get_output_file()
    assert caught.value.args == (NOT_PRESENT,)


@pytest.mark.parametrize("message, text", [
    ("D-Series application is stuck", STUCK),
    ("Zivizor got stuck after access violation error", STUCK),
    ("D-Series did not start properly. Check correctness of input file and installation",
     "Cannot start program, please check external calculation server and input file"),
    ("D-Series output file was removed unexpectedly",
     "Unable to read output file, please check external program and worker installation"),
    ("some other failure", "Something went wrong during the execution."),
])
def test_worker_messages(platform, message, text):
    analysis = PelmarAnalysis(io.BytesIO(b"x"))
    platform.worker.script(status="ERROR", message=message)
    with pytest.raises(ExecutionError) as caught:
        analysis.execute()
    assert caught.value.args == (text,)
