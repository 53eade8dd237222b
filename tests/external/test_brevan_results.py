"""Access to a kept result and the file-body functions."""

import base64
import binascii
import io
import logging

import pytest

from korvel.core import File
from korvel.external.brevan import Brevan, _StreamedDict, _get_file_body, _get_zivizor_file_body

NOT_PRESENT = "result_content is None, first call .execute() before calling get_output()"


@pytest.fixture
def errors(caplog):
    caplog.set_level(logging.ERROR, logger="korvel.external.brevan")
    return lambda: [r.getMessage() for r in caplog.records if r.name == "korvel.external.brevan"]


def b64(data):
    return base64.b64encode(data).decode()


def job_with(result):
    job = Brevan("q", 1)
    job._result_content = result
    return job


def test_no_result_yet(errors):
    job = Brevan("q", 1)
    for call in (job._get_result_content, lambda: job._get_result("k", as_file=True)):
        with pytest.raises(ValueError) as error:
            call()
        assert error.value.args == (NOT_PRESENT,)
    assert errors() == [NOT_PRESENT, NOT_PRESENT]


def test_the_kept_result_itself_is_handed_out():
    result = {}
    assert job_with(result)._get_result_content() is result


@pytest.mark.parametrize("as_file, base64_decode", [(False, True), (False, False), (True, True), (True, False)])
def test_get_result_on_a_dictionary_decodes_to_a_stream(as_file, base64_decode):
    stream = job_with({"k": b64(b"bytes")})._get_result("k", as_file=as_file, base64_decode=base64_decode)
    assert type(stream) is io.BytesIO and stream.tell() == 0 and stream.getvalue() == b"bytes"


def test_get_result_on_a_streamed_result():
    job = job_with(_StreamedDict.from_dict({"k": b64(b"streamed"), "raw": "cmF3"}))
    as_file = job._get_result("k", as_file=True)
    assert isinstance(as_file, File) and as_file.getvalue_binary() == b"streamed"
    assert job._get_result("raw", as_file=True, base64_decode=False).getvalue_binary() == b"cmF3"
    assert job._get_result("k", as_file=False).getvalue() == b"streamed"
    assert job._get_result("missing", as_file=True) is None
    with pytest.raises(KeyError):
        job._get_result("missing", as_file=False)


def test_get_result_with_a_missing_key():
    with pytest.raises(KeyError, match="'k'"):
        job_with({})._get_result("k", as_file=False)


@pytest.mark.parametrize("body, expected", [
    ("aGVsbG8=", b"hello"),
    (" \n\r\t", b""),
    ("\n".join(b64(bytes(range(256)))[i:i + 76] for i in range(0, 344, 76)), bytes(range(256))),
    ("aGV$sbG8=", b"hello"),
])
def test_file_body(body, expected, errors):
    stream = _get_file_body(body)
    assert type(stream) is io.BytesIO and stream.tell() == 0 and stream.getvalue() == expected
    assert errors() == []


def test_empty_file_body(errors):
    assert _get_file_body("") is None
    assert errors() == [NOT_PRESENT]


def test_bad_file_bodies(errors):
    with pytest.raises(binascii.Error, match="Incorrect padding"):
        _get_file_body("aGVsbG8")
    with pytest.raises(UnicodeEncodeError):
        _get_file_body("\u00e9", "ascii")
    with pytest.raises(AttributeError):
        _get_file_body(None)
    assert _get_file_body("aGk=", "utf-16-le") is not None  # the encoding only turns text into bytes
    assert errors() == []


def files(*entries):
    return {"files": [{"extension": ext, "body": body} for ext, body in entries]}


@pytest.mark.parametrize("result, extension, expected, log", [
    (files((".sld", b64(b"first")), (".sld", b64(b"second"))), ".sld", b"first", []),
    (files((".err", b64(b"e")), (".sld", b64(b"s"))), ".sld", b"s", []),
    ({**files(), "body": b64(b"top")}, ".sld", None, ["No file with extension '.sld' returned by analysis"]),
    (files((".sld", b64(b"s"))), ".SLD", None, ["No file with extension '.SLD' returned by analysis"]),
    (files((".sld", "")), ".sld", None, [NOT_PRESENT]),
    ({"body": b64(b"single")}, ".fod", b"single", []),
    ({}, ".fod", None, [NOT_PRESENT]),
])
def test_zivizor_file_body(result, extension, expected, log, errors):
    stream = _get_zivizor_file_body(result, extension)
    assert (stream.getvalue() if stream is not None else None) == expected
    assert errors() == log


def test_zivizor_file_body_of_a_streamed_result():
    view = _StreamedDict.from_dict(files((".stix", b64(b"stix"))))
    assert _get_zivizor_file_body(view, ".stix").getvalue() == b"stix"


def test_zivizor_file_body_with_incomplete_entries():
    with pytest.raises(KeyError, match="extension"):
        _get_zivizor_file_body({"files": [{"body": "x"}, {"extension": ".a", "body": "eA=="}]}, ".a")
    with pytest.raises(KeyError, match="body"):
        _get_zivizor_file_body({"files": [{"extension": ".a"}]}, ".a")
