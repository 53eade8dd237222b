"""QuorlaAnalysis on the fake "quorla" queue: construction, job content, getters, worker messages."""

import base64
import io

import pytest

from korvel.core import File
from korvel.errors import ExecutionError
from korvel.external.quorla.quorla import QuorlaAnalysis

XML = "<?xml version='1.0' encoding='utf-16'?><Results/>".encode("utf-16")


def b64(data):
    return base64.b64encode(data).decode()


def run(platform, analysis, timeout=25, **script):
    platform.worker.script(**script)
    analysis.execute(timeout=timeout)
    return platform.jobs[-1]


@pytest.mark.parametrize("kwargs, version, result_xml, quorla_file", [
    ({}, 1, True, False),
    ({"return_result_xml": False}, 1, False, False),
    ({"return_quorla_file": False}, 2, True, False),
    ({"return_quorla_file": True, "return_result_xml": 0}, 2, 0, True),
])
def test_construction(kwargs, version, result_xml, quorla_file):
    stream = io.BytesIO(b"<in/>")
    analysis = QuorlaAnalysis(stream, **kwargs)
    assert (analysis._queue_name, analysis._version) == ("quorla", version)
    assert analysis.input_file is stream
    assert analysis._return_result_xml == result_xml and type(analysis._return_result_xml) is type(result_xml)
    assert analysis._return_quorla_file is quorla_file


@pytest.mark.parametrize("make", [io.BytesIO, File.from_data])
def test_job_content_and_results(platform, make):
    analysis = QuorlaAnalysis(make(b"<in>\xff</in>"), return_quorla_file=True)
    job = run(platform, analysis, timeout=600, result={"body": b64(XML), "quorla_body": b64(b"project")})
    assert job.queue == "quorla"
    assert job.content.decode() == ('{"body": "' + b64(b"<in>\xff</in>") + '", "return_result_xml": true, '
                                    '"return_quorla_file": true, "version": 2, "execution_timeout": 600}')
    output = analysis.get_output_file()
    assert isinstance(output, io.BytesIO) and output.getvalue() == XML
    assert analysis.get_output_file(as_file=True).getvalue_binary() == XML
    assert analysis.get_quorla_file().getvalue() == b"project"


@pytest.mark.parametrize("kwargs, getter, message", [
    ({"return_result_xml": False}, "get_output_file",
     "The result file is not available when 'return_result_xml' = False"),
    ({}, "get_quorla_file", "The quorla file is not available when 'return_quorla_file' = False"),
])
def test_getters_refuse_what_was_not_asked_for(kwargs, getter, message):
    analysis = QuorlaAnalysis(io.BytesIO(b""), **kwargs)
    with pytest.raises(ValueError) as raised:
        getattr(analysis, getter)(as_file=True)
    assert raised.value.args == (message,)


def test_getter_before_execute_is_the_base_error():
    with pytest.raises(ValueError, match="first call .execute()"):
        QuorlaAnalysis(io.BytesIO(b"")).get_output_file()


@pytest.mark.parametrize("message, text", [
    ("Korvel Quorla link not found", "Korvel Quorla Link not found, please check worker installation on server"),
    ("Missing input", "Input is missing, please check input file"),
    ("Failed creating model", "Quorla model cannot be generated, please check correctness of input file"),
    ("Failed calculation", "Quorla analysis cannot be completed, please check input, license and server"),
])
def test_worker_messages(platform, message, text):
    with pytest.raises(ExecutionError) as raised:
        run(platform, QuorlaAnalysis(io.BytesIO(b"<in/>")), status="FAILED", message=message)
    assert str(raised.value) == text


def test_unknown_message_is_left_to_the_base():
    assert QuorlaAnalysis(io.BytesIO(b""))._handle_execution_error("failed calculation") is None


def test_input_of_another_kind_fails_when_the_content_is_built(platform):
    platform.worker.script()
    with pytest.raises(AttributeError):
        QuorlaAnalysis(b"raw bytes").execute()
