"""SagmereAnalysis end to end on the fake worker queue: job content, output files, worker messages."""

import base64
import io
import logging
import sys

import pytest

from korvel.core import File
from korvel.errors import ExecutionError
from korvel.external.sagmere import SagmereAnalysis

NOT_PRESENT = "result_content is None, first call .execute() before calling get_output()"
STUCK = "Cannot complete D-series analysis, please check program on external calculation server"


def b64(data):
    return base64.b64encode(data).decode()


def run(platform, analysis, timeout=25, **script):
    platform.worker.script(**script)
    analysis.execute(timeout=timeout)
    return platform.jobs[-1]


@pytest.fixture
def errors(caplog):
    caplog.set_level(logging.ERROR, logger="korvel.external.brevan")
    return lambda: [r.getMessage() for r in caplog.records if r.name == "korvel.external.brevan"]


def test_construction_keeps_the_input_and_the_queue():
    stream = io.BytesIO(b"input")
    analysis = SagmereAnalysis(input_file=stream)
    assert analysis.input_file is stream
    assert (analysis._queue_name, analysis._version, analysis._result_content) == ("sagmere", 1, None)
    assert SagmereAnalysis._multipart_job_content is False


@pytest.mark.parametrize("make_input, data", [
    (lambda data: io.BytesIO(data), b"[INPUT]\r\nsettlement \xff model\r\n"),
    (lambda data: File.from_data(data), b"file \x00 input"),
    (lambda data: io.BytesIO(data), b""),
])
def test_job_content_is_the_whole_input_in_base64(platform, fake_time, make_input, data):
    input_file = make_input(data)
    if isinstance(input_file, io.BytesIO):
        input_file.read()  # read to the end: the whole content still goes
    job = run(platform, SagmereAnalysis(input_file), timeout=10)
    assert job.queue == "sagmere"
    assert job.content_json() == {"body": b64(data), "version": 1, "execution_timeout": 10}
    assert list(job.content_json()) == ["body", "version", "execution_timeout"]


def test_output_files_from_a_file_list(platform, fake_time):
    result = {"files": [{"extension": ".slo", "body": b64(b"slo")},
                        {"extension": ".sld", "body": b64("first sld \u00e9".encode())},
                        {"extension": ".sld", "body": b64(b"second sld")},
                        {"extension": ".err", "body": ""}]}
    analysis = SagmereAnalysis(io.BytesIO(b"in"))
    run(platform, analysis, result=result)

    stream = analysis.get_output_file()
    assert type(stream) is io.BytesIO and stream.getvalue() == "first sld \u00e9".encode()
    assert analysis.get_output_file(".slo").getvalue() == b"slo"
    as_file = analysis.get_output_file(extension=".slo", as_file=True)
    assert isinstance(as_file, File) and as_file.getvalue_binary() == b"slo"

    text = analysis.get_sld_file()
    assert type(text) is io.StringIO and text.tell() == 0 and text.getvalue() == "first sld \u00e9"
    sld = analysis.get_sld_file(as_file=True)
    assert isinstance(sld, File) and sld.getvalue() == "first sld \u00e9"


def test_missing_files(platform, fake_time, errors):
    analysis = SagmereAnalysis(io.BytesIO(b"in"))
    run(platform, analysis, result={"files": [{"extension": ".slo", "body": b64(b"slo")}], "body": b64(b"top")})
    assert analysis.get_output_file(".error.log") is None
    assert analysis.get_output_file(".error.log", as_file=True) is None
    with pytest.raises(ValueError) as error:
        analysis.get_sld_file()
    assert error.value.args == ("sld file could not be obtained.",)
    with pytest.raises(ValueError):
        analysis.get_sld_file(as_file=True)
    assert errors()[0] == "No file with extension '.error.log' returned by analysis"


@pytest.mark.parametrize("result, found", [({"body": b64(b"only body")}, b"only body"), ({"body": ""}, None),
                                           ({}, None)])
def test_a_single_body_serves_every_extension(platform, fake_time, errors, result, found):
    analysis = SagmereAnalysis(io.BytesIO(b"in"))
    run(platform, analysis, result=result)
    for extension in (".sld", ".err"):
        stream = analysis.get_output_file(extension)
        assert (stream if stream is None else stream.getvalue()) == found
    if found is None:
        assert errors() == [NOT_PRESENT, NOT_PRESENT]
        with pytest.raises(ValueError, match="sld file could not be obtained."):
            analysis.get_sld_file()


def test_getters_before_execute(errors):
    analysis = SagmereAnalysis(io.BytesIO(b"in"))
    for call in (analysis.get_output_file, analysis.get_sld_file):
        with pytest.raises(ValueError) as error:
            call()
        assert error.value.args == (NOT_PRESENT,)


def test_an_sld_file_that_is_not_utf8(platform, fake_time):
    analysis = SagmereAnalysis(io.BytesIO(b"in"))
    run(platform, analysis, result={"body": b64(b"\xff\xfe")})
    with pytest.raises(UnicodeDecodeError):
        analysis.get_sld_file()
    assert analysis.get_sld_file(as_file=True).getvalue_binary() == b"\xff\xfe"


@pytest.mark.parametrize("message, text", [
    ("Something went wrong in killing D-series after it got stuck", STUCK),
    ("An error occured when running D-series", STUCK),
    ("Zivizor got stuck after access violation error", STUCK),
    ("D-Series did not start properly. Check correctness of input file and installation",
     "Cannot start program, please check external calculation server and input file"),
    ("D-Series output file was removed unexpectedly",
     "Unable to read output file, please check external program and worker installation"),
    ("D-Series application is stuck", STUCK),
    ("D-Series application is stuck.", "Something went wrong during the execution."),
    ("d-series application is stuck", "Something went wrong during the execution."),
    ("Error creating directory", "Error creating directory, please check worker permissions"),
])
def test_worker_messages(platform, fake_time, message, text):
    with pytest.raises(ExecutionError) as raised:
        run(platform, SagmereAnalysis(io.BytesIO(b"in")), status="FAILED", message=message)
    assert type(raised.value) is ExecutionError and raised.value.args == (text,)


def test_the_hook_returns_for_unknown_messages():
    analysis = SagmereAnalysis(io.BytesIO(b"in"))
    for message in ("", "D-Series", None):
        assert analysis._handle_execution_error(message) is None


def test_a_subclass_getter_is_used_by_get_sld_file():
    class Local(SagmereAnalysis):
        def get_output_file(self, extension=".sld", *, as_file=False):
            return io.BytesIO(extension.encode())

    assert Local(io.BytesIO()).get_sld_file().getvalue() == ".sld"


def test_no_reference_leaks(platform, fake_time):
    data = b"input" * 10
    analysis = SagmereAnalysis(io.BytesIO(data))
    run(platform, analysis, result={"files": [{"extension": ".sld", "body": b64(b"sld")}]})
    extension = "".join([".s", "ld"])
    watched = [analysis, extension, analysis.input_file]
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(200):
        analysis.get_output_file(extension)
        analysis.get_sld_file()
        analysis.get_output_file(".none")
        analysis._generate_job_content()
        analysis._handle_execution_error(extension)
        try:
            analysis._handle_execution_error("D-Series application is stuck")
        except ExecutionError:
            pass
    assert [sys.getrefcount(o) for o in watched] == before
