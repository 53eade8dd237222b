"""TreviaAnalysis: declaration, construction, the streamed job content with the definition-file
name read from the input XML, the result getters and the worker messages, against the fake
platform."""

import base64
import io
import json
import xml.etree.ElementTree as ET

import pytest

import korvel.external.trevia.trevia as trevia
from korvel.core import File
from korvel.errors import ExecutionError, LicenseError
from korvel.external.brevan import Brevan
from korvel.external.trevia.trevia import CalcSetting, ResultType, TreviaAnalysis

from ...signature import assert_same_signature, raw

NS = trevia.OutputFileParser._NS["trevia"]
INPUT = f'<?xml version="1.0" encoding="UTF-8"?><project xmlns="{NS}"><def uri="model.def"/><obj/></project>'.encode()
REPORT_MISSING = "Engineering Report is selected as result type, but no output document is specified."


def b64(data):
    return base64.b64encode(data).decode()


def run(platform, analysis, timeout=25, **script):
    platform.worker.script(**script)
    analysis.execute(timeout=timeout)
    return platform.jobs[-1]


def inputs(input_xml=INPUT):
    return io.BytesIO(input_xml), io.BytesIO(b"definition"), io.BytesIO(b"\x00esa model\xff")


# --- declaration ------------------------------------------------------------------------------

SIGNATURES = {
    "__init__": "self, input_file: Union[BytesIO, File], xml_def_file: Union[BytesIO, File], "
                "trevia_model: Union[BytesIO, File], calculation_setting: CalcSetting = CalcSetting.LIN, "
                "xml_doc_name: str = 'output', *, result_type: ResultType = ResultType.MODEL, "
                "output_document: str = ''",
    "_handle_execution_error": "self, message: str -> None",
    "get_xml_def_name": "input_file: BinaryIO -> str",
    "_write_job_content": "self, w: TextIO -> None",
    "get_xml_output_file": "self, as_file: bool = False -> Optional[Union[BytesIO, File]]",
    "get_updated_esa_model": "self, as_file: bool = False -> Optional[Union[BytesIO, File]]",
    "get_engineering_report": "self, as_file: bool = False -> Optional[Union[BytesIO, File]]",
}


def test_class_declaration():
    assert TreviaAnalysis.__bases__ == (Brevan,) and type(TreviaAnalysis) is type(Brevan)
    assert TreviaAnalysis._multipart_job_content is True
    members = [n for n in vars(TreviaAnalysis) if n != "_abc_impl" and (not n.startswith("__") or n == "__init__")]
    assert members == ["_multipart_job_content", *SIGNATURES]
    assert isinstance(vars(TreviaAnalysis)["get_xml_def_name"], staticmethod)
    assert TreviaAnalysis.__init__.__defaults__[0] is CalcSetting.LIN
    assert TreviaAnalysis.__init__.__kwdefaults__["result_type"] is ResultType.MODEL
    assert "korvel.errors.LicenseError: no license available" in TreviaAnalysis.__doc__
    for name in ("_handle_execution_error", "get_xml_def_name", "_write_job_content"):
        assert raw(TreviaAnalysis, name).__doc__ is None


@pytest.mark.parametrize("name", SIGNATURES)
def test_signatures_are_those_of_plain_defs(name):
    assert_same_signature(raw(TreviaAnalysis, name), SIGNATURES[name], qualname=f"TreviaAnalysis.{name}",
                          module="korvel.external.trevia.trevia", globals=vars(trevia))


# --- construction -----------------------------------------------------------------------------

def test_construction_keeps_the_arguments_in_order():
    files = inputs()
    analysis = TreviaAnalysis(*files, CalcSetting.EIG, "doc", result_type=ResultType.NONE, output_document="r")
    assert list(vars(analysis).items()) == [
        ("_queue_name", "trevia"), ("_result_content", None), ("_version", 2),
        ("input_file", files[0]), ("xml_def_file", files[1]), ("trevia_model", files[2]),
        ("calculation_setting", CalcSetting.EIG), ("xml_doc_name", "doc"), ("_result_type", ResultType.NONE),
        ("_output_document", "r")]


@pytest.mark.parametrize("document", ["", None])
def test_an_engineering_report_needs_a_document(document):
    with pytest.raises(ValueError) as raised:
        TreviaAnalysis(*inputs(), result_type=ResultType.ENGINEERING_REPORT, output_document=document)
    assert raised.value.args == (REPORT_MISSING,)
    for result_type in (ResultType.NONE, ResultType.MODEL):
        TreviaAnalysis(*inputs(), result_type=result_type, output_document=document)


# --- job content ------------------------------------------------------------------------------

def test_the_job_content_with_defaults_piece_by_piece(platform):
    files = inputs()
    files[0].seek(7)
    job = run(platform, TreviaAnalysis(*files), timeout=600)
    expected = ('{"files": ['
                '{"filename": "trevia_input.xml", "type": "xml", "body": "' + b64(INPUT) + '"}, '
                '{"filename": "model.def", "type": "def", "body": "' + b64(b"definition") + '"}, '
                '{"filename": "trevia_model.esa", "type": "esa", "body": "' + b64(b"\x00esa model\xff") + '"}], '
                '"calculation_setting": "LIN", "xml_doc_name": "output", "result_type": "MODEL", '
                '"result_extension": "esa", "output_document": "", "version": 2, "execution_timeout": 600}')
    assert job.queue == "trevia" and job.content.decode() == expected
    # In-memory inputs are sent whole, stay open and keep their positions.
    assert [f.tell() for f in files] == [7, 0, 0] and not any(f.closed for f in files)


@pytest.mark.parametrize("result_type, document, value, extension", [
    (ResultType.NONE, "", "XML", "xml"),
    (ResultType.MODEL, None, "MODEL", "esa"),
    (ResultType.ENGINEERING_REPORT, "report1", "ENGINEERING_REPORT", "pdf"),
])
def test_result_type_and_extension(platform, result_type, document, value, extension):
    job = run(platform, TreviaAnalysis(*inputs(), CalcSetting.NST, result_type=result_type,
                                       output_document=document))
    content = job.content_json()
    assert (content["calculation_setting"], content["result_type"], content["result_extension"]) == (
        "NST", value, extension)
    assert content["output_document"] == document


def test_names_are_written_as_escaped_json(platform):
    def_name = 'odd "name"\\ é\n.def'
    input_xml = (f'<project xmlns="{NS}"><def uri="{def_name.replace(chr(34), "&quot;")}"/></project>'
                 .replace("\n", "&#10;")).encode()
    analysis = TreviaAnalysis(*inputs(input_xml), CalcSetting.LIN, 'doc "é"', output_document="r\u00e9\U0001f600")
    job = run(platform, analysis)
    text = job.content.decode()
    assert text.isascii()
    assert '"xml_doc_name": "doc \\"\\u00e9\\""' in text
    assert '"output_document": "r\\u00e9\\ud83d\\ude00"' in text
    content = job.content_json()
    assert content["files"][1]["filename"] == def_name


def test_a_name_given_as_none_is_null(platform):
    job = run(platform, TreviaAnalysis(*inputs(), xml_doc_name=None, output_document=None))
    assert '"xml_doc_name": null, ' in job.content.decode() and job.content.decode().count("null") == 2


class TrackedFile(File):
    def open_binary(self):
        stream = super().open_binary()
        self.opened = getattr(self, "opened", []) + [stream]
        return stream


def test_file_inputs_are_opened_per_run_and_closed(platform):
    tracked = [TrackedFile.from_data(data) for data in (INPUT, b"def", b"esa")]
    analysis = TreviaAnalysis(*tracked)
    run(platform, analysis)
    run(platform, analysis)
    assert all(len(f.opened) == 2 and all(s.closed for s in f.opened) for f in tracked)
    assert platform.jobs[-1].content_json()["files"][2]["body"] == b64(b"esa")


@pytest.mark.parametrize("bad", [None, b"bytes", "text", io.StringIO("x")])
def test_a_file_of_another_kind_fails_when_the_content_is_written(platform, bad):
    tracked = TrackedFile.from_data(INPUT)
    analysis = TreviaAnalysis(tracked, io.BytesIO(b"d"), bad)
    with pytest.raises(NotImplementedError) as raised:
        analysis.execute()
    assert raised.value.args == ()
    assert all(s.closed for s in tracked.opened)
    assert all(job.content is None and not job.started for job in platform.jobs)


def test_file_streams_are_closed_when_writing_fails(platform):
    tracked = [TrackedFile.from_data(data) for data in (b"<not xml", b"def", b"esa")]
    with pytest.raises(ET.ParseError):
        TreviaAnalysis(*tracked).execute()
    assert all(s.closed for f in tracked for s in f.opened)
    assert all(job.content is None for job in platform.jobs)


# --- definition-file name ---------------------------------------------------------------------

@pytest.mark.parametrize("body, name", [
    ('<def uri="a.def"/>', "a.def"),
    ('<def uri="a.def"/><x><def uri="b.def"/></x>', "b.def"),
    ('<def uri="a.def"/><def/>', ""),
    ("<nodef/>", ""),
    ('<o:def xmlns:o="urn:other" uri="a.def"/>', ""),
    ('<def xmlns="" uri="a.def"/>', ""),
])
def test_definition_file_name(body, name):
    stream = io.BytesIO(f'<project xmlns="{NS}">{body}</project>'.encode())
    stream.seek(3)
    assert TreviaAnalysis.get_xml_def_name(stream) == name
    assert stream.tell() == 3


@pytest.mark.parametrize("document", [
    b"",
    b"<a><b></a>",
    b'<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>',
    b'<!DOCTYPE a SYSTEM "file:///etc/passwd"><a/>',
])
def test_malformed_or_declaring_xml_is_a_parse_error(document):
    stream = io.BytesIO(document)
    stream.seek(1)
    with pytest.raises(ET.ParseError) as raised:
        TreviaAnalysis.get_xml_def_name(stream)
    assert "line 1, column" in str(raised.value)
    assert stream.tell() == 1


def test_a_text_stream_is_read_as_elementtree_reads_it():
    # Its text is the document: the encoding it declares no longer applies.
    stream = io.StringIO(f'<?xml version="1.0" encoding="latin-1"?><project xmlns="{NS}">'
                         '<def uri="\u00e9.def"/></project>')
    assert TreviaAnalysis.get_xml_def_name(stream) == "\u00e9.def"


# --- results and worker messages ----------------------------------------------------------------

def test_getters(platform):
    analysis = TreviaAnalysis(*inputs())
    with pytest.raises(ValueError):
        analysis.get_xml_output_file()
    run(platform, analysis, result={"output_xml": b64(b"<out/>"), "esa_model": b64(b"esa"),
                                    "engineering_report": ""})
    stream = analysis.get_xml_output_file()
    assert type(stream) is io.BytesIO and stream.getvalue() == b"<out/>"
    as_file = analysis.get_updated_esa_model(as_file=True)
    assert isinstance(as_file, File) and as_file.getvalue_binary() == b"esa"
    assert analysis.get_engineering_report() is None


MESSAGES = [
    (1, ExecutionError, "Error running TREVIA analysis, unable to initialize MFC"),
    (2, ExecutionError, "Error running TREVIA analysis"),
    (3, ExecutionError, "Error running TREVIA analysis"),
    (4, ExecutionError, "Error running TREVIA analysis, cannot open project file"),
    (5, ExecutionError, "Error running TREVIA analysis, cannot perform calculation with current settings and input"),
    (6, LicenseError, "Error running TREVIA analysis, no license available"),
    (7, ExecutionError, "Error running TREVIA analysis, cannot update the project file with the given input XML file"),
    (8, ExecutionError, "Error running TREVIA analysis, cannot generate exports"),
    (9, ExecutionError, "Error running TREVIA analysis, cannot create output XML file"),
]


@pytest.mark.parametrize("status, error, text", MESSAGES)
def test_worker_messages(platform, status, error, text):
    with pytest.raises(error) as raised:
        run(platform, TreviaAnalysis(*inputs()), status="FAILED",
            message=f"Trevia execution error: exit status {status}")
    assert raised.value.args == (text,)


@pytest.mark.parametrize("message", ["Trevia execution error: exit status 10",
                                     "trevia execution error: exit status 1",
                                     "Trevia execution error: exit status 1 ", 7])
def test_other_messages_are_not_mapped(message):
    assert TreviaAnalysis(*inputs())._handle_execution_error(message) is None
