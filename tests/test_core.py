import gc
import inspect
import io
import itertools
import os
import socket
import stat
import time
import warnings

import pytest
import requests

from korvel import core, errors
from korvel.core import (
    Color,
    File,
    _Context,
    _MultipartEncoder,
    _OrderedClass,
    _get_api_endpoint,
    _get_wait_times_for_stepwise_polling,
    _post_on_addon_endpoint,
    _removed_argument_deprecation,
)

from .measured import below, retried
from .platform import parse_multipart


def create_job(platform, queue="generic", **script):
    """Create a worker job on the fake platform directly, as the job client would."""
    platform.worker.script(**script)
    answer = requests.post(platform.url + f"jobs/{queue}/", json={},
                           headers={"Authorization": "Bearer t"}, timeout=10)
    assert answer.status_code == 200
    return answer.json()


def result_url(platform, result):
    job = create_job(platform, result=result)
    return f"{platform.origin}/results/{job['id']}"


# --- File --------------------------------------------------------------------------------------


@pytest.mark.parametrize("data, expected", [
    (b"\x00\xff binary", b"\x00\xff binary"),
    ("grüße", "grüße".encode("utf-8")),
    (b"", b""),
])
def test_file_from_data_reads_back_exactly(data, expected):
    file = File.from_data(data)
    assert file.getvalue_binary() == expected
    if isinstance(data, str):
        assert file.getvalue() == data
    with file.open_binary() as reader:
        reader.seek(0, 2)
        assert reader.tell() == len(expected)
    assert file.source_type is File.SourceType.DATA


def test_file_from_data_refuses_other_types():
    with pytest.raises(TypeError):
        File.from_data(12)


def test_new_file_opens_as_writer_then_as_reader():
    file = File()
    assert file  # always true, even empty
    with file.open_binary() as writer:
        writer.write(b"abc")
    for _ in range(2):
        reader = file.open_binary()
        assert reader.read() == b"abc"
        reader.close()

    text = File()
    with text.open(encoding="utf-8") as writer:
        writer.write("ünï")
    assert text.getvalue() == "ünï"


def test_new_file_written_through_its_source_is_read_not_truncated():
    file = File()
    with open(file.source, "wb") as out:
        out.write(b"written by another library")
    with file.open_binary() as reader:
        assert reader.read() == b"written by another library"


def test_temp_files_live_in_a_private_directory():
    file = File.from_data(b"x")
    folder = os.path.dirname(file.source)
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    assert os.path.dirname(File().source) == folder


def test_from_path_refers_to_the_path_without_copying(tmp_path):
    path = tmp_path / "model.txt"
    path.write_bytes(b"old")
    file = File.from_path(path)
    path.write_bytes(b"new")
    assert file.getvalue_binary() == b"new"
    assert file.source == str(path)
    assert file.source_type is File.SourceType.PATH


def test_from_path_of_an_open_writer_keeps_the_temp_file_after_the_writer_file_goes():
    writer_file = File()
    writer = writer_file.open_binary()
    result = File.from_path(writer_file.source)
    writer.write(b"streamed")
    writer.close()
    path = writer_file.source
    del writer_file
    gc.collect()
    assert result.getvalue_binary() == b"streamed"
    del result
    gc.collect()
    assert not os.path.exists(path)


def test_dropped_file_removes_its_temp_file_but_not_a_foreign_path(tmp_path):
    file = File.from_data(b"x")
    path = file.source
    del file
    gc.collect()
    assert not os.path.exists(path)

    own = tmp_path / "own.bin"
    own.write_bytes(b"keep")
    foreign = File.from_path(own)
    del foreign
    gc.collect()
    assert own.read_bytes() == b"keep"


def test_copy_is_independent_and_rereadable(tmp_path):
    path = tmp_path / "a.bin"
    path.write_bytes(b"first")
    copy = File.from_path(path).copy()
    path.write_bytes(b"second")
    assert copy.getvalue_binary() == b"first"
    assert copy.getvalue_binary() == b"first"
    assert copy.source != str(path)


def test_from_url_downloads_lazily_once_with_exactly_the_given_headers(platform):
    url = result_url(platform, b"\x01\x02" * 100_000)
    before = len(platform.requests)
    file = File.from_url(url, headers={"X-Test": "1"})
    assert file.source_type is File.SourceType.URL
    assert len(platform.requests) == before  # nothing fetched yet
    assert file.getvalue_binary() == b"\x01\x02" * 100_000
    with file.open_binary() as reader:
        assert reader.read(2) == b"\x01\x02"
    downloads = platform.requests[before:]
    assert len(downloads) == 1
    assert downloads[0].headers["X-Test"] == "1"
    assert "Authorization" not in downloads[0].headers

    copy = File.from_url(url).copy()
    assert copy.source_type is not File.SourceType.URL
    assert copy.getvalue_binary() == b"\x01\x02" * 100_000


def test_from_url_raises_for_a_failed_download(platform):
    file = File.from_url(platform.origin + "/results/999999")
    with pytest.raises(requests.HTTPError):
        file.getvalue_binary()


# --- multipart encoder -------------------------------------------------------------------------


class CountingReader(io.BytesIO):
    def __init__(self, data):
        super().__init__(data)
        self.largest_read = 0

    def read(self, size=-1):
        self.largest_read = max(self.largest_read, size if size is not None and size >= 0 else 1 << 62)
        return super().read(size)


def test_multipart_encoder_streams_fields_and_file_from_its_start():
    data = os.urandom(300_000)
    stream = CountingReader(data)
    stream.read()  # callers hand over streams already read to the end
    stream.largest_read = 0
    encoder = _MultipartEncoder({"key": "a/b", "policy": "p\u00e9"}, stream)

    pieces = []
    while True:
        piece = encoder.read(8192)
        if not piece:
            break
        assert len(piece) <= 8192
        pieces.append(piece)
    body = b"".join(pieces)

    assert len(body) == len(encoder)
    assert stream.largest_read <= 1 << 16  # never read whole
    assert not stream.closed
    assert stream.tell() == len(data)
    parts = parse_multipart(body, encoder.content_type)
    assert [(p.name, p.filename) for p in parts] == [("key", None), ("policy", None),
                                                      ("file", "file")]
    assert parts[0].data == b"a/b" and parts[1].data == "p\u00e9".encode()
    assert parts[2].data == data


def test_multipart_encoder_quotes_field_names_and_fails_on_a_shrunken_stream():
    encoder = _MultipartEncoder({'a"\r\nX-Injected: 1': "v"}, io.BytesIO(b""))
    parts = parse_multipart(encoder.read(), encoder.content_type)
    assert parts[0].name == "a%22%0D%0AX-Injected: 1"
    assert "X-Injected" not in parts[0].headers

    stream = io.BytesIO(b"0123456789")
    encoder = _MultipartEncoder({}, stream)
    stream.truncate(4)
    with pytest.raises(IOError):
        encoder.read()


def test_multipart_encoder_upload_sends_content_length(platform):
    job = create_job(platform)
    content = File.from_data(b'{"files": []}')
    with content.open_binary() as reader:
        encoder = _MultipartEncoder(job["upload_data"], reader)
        answer = _Context.session_with_retries.post(
            job["upload_url"], data=encoder,
            headers={"Content-Type": encoder.content_type, **core._get_requests_user_agent_header()},
            timeout=10)
    assert answer.status_code == 204
    upload = platform.requests[-1]
    assert upload.headers["Content-Length"] == str(len(encoder))
    assert "Transfer-Encoding" not in upload.headers
    assert platform.jobs[0].content == b'{"files": []}'
    assert platform.jobs[0].form == job["upload_data"]


# --- addresses, headers and polling ------------------------------------------------------------


@pytest.mark.parametrize("korvel_endpoint, api_host, expected", [
    ("http://a.test/api", "http://b.test/api/", "http://a.test/api/"),
    ("http://a.test/api/", None, "http://a.test/api/"),
    (None, "http://b.test/api", "http://b.test/api/"),
    ("", "http://b.test/api/", "http://b.test/api/"),
])
def test_api_endpoint_prefers_korvel_endpoint_then_api_host(monkeypatch, korvel_endpoint,
                                                            api_host, expected):
    for name, value in (("KORVEL_API_ENDPOINT", korvel_endpoint), ("API_HOST", api_host)):
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    assert _get_api_endpoint() == expected


def test_api_endpoint_is_read_at_each_call(monkeypatch):
    monkeypatch.delenv("KORVEL_API_ENDPOINT", raising=False)
    monkeypatch.delenv("API_HOST", raising=False)
    with pytest.raises(EnvironmentError):
        _get_api_endpoint()
    monkeypatch.setenv("API_HOST", "http://late.test")
    assert _get_api_endpoint() == "http://late.test/"


def test_header_helpers():
    headers = core._get_requests_headers("tok")
    assert headers == {**core._get_requests_authorization_header("tok"),
                       **core._get_requests_user_agent_header()}
    assert set(headers) == {"Authorization", "User-Agent"}
    assert "tok" in headers["Authorization"]
    assert list(core._get_requests_user_agent_header()) == ["User-Agent"]


@pytest.mark.parametrize("minimum", [1.0, 4.0, 30])
def test_wait_times_are_endless_and_never_below_the_minimum(minimum):
    waits = list(itertools.islice(_get_wait_times_for_stepwise_polling(minimum_interval=minimum),
                                  1000))
    assert len(waits) == 1000
    assert min(waits) >= minimum
    # Each call starts a new sequence.
    assert next(_get_wait_times_for_stepwise_polling(minimum)) == waits[0]


def test_session_with_retries_does_not_retry_a_status(platform):
    platform.services["fail/v1/jobs/"] = lambda payload: (500, {"error": "x", "message": "y"})
    answer = _Context.session_with_retries.post(platform.url + "fail/v1/jobs/", json={},
                                                headers={"Authorization": "t"}, timeout=10)
    assert answer.status_code == 500
    assert len(platform.requests) == 1


# --- platform services -------------------------------------------------------------------------


def test_post_on_addon_endpoint_sends_the_payload_and_returns_the_answer(platform):
    seen = []
    platform.services["parsecptfile/v2/jobs/"] = lambda payload: (
        seen.append(payload) or (200, {"headers": {"name": "CPT-1"}}))
    answer = _post_on_addon_endpoint("parsecptfile/v2/jobs/", {"file_content": "QUJD"},
                                     timeout=60)
    assert answer == {"headers": {"name": "CPT-1"}}
    assert seen == [{"file_content": "QUJD"}]
    (request,) = platform.requests
    assert (request.method, request.path) == ("POST", "/api/parsecptfile/v2/jobs/")
    assert request.headers["Authorization"] == core._get_requests_authorization_header(
        "job-token")["Authorization"]
    assert request.headers["User-Agent"] == core._get_requests_user_agent_header()["User-Agent"]
    assert request.json() == {"file_content": "QUJD"}


MAPPING = {"ParsingError": errors.GEFParsingError, "NotImplementedError": NotImplementedError}


@pytest.mark.parametrize("status, answer, expected", [
    (400, {"error": "ParsingError", "message": "bad line 3"}, errors.GEFParsingError),
    (500, {"error": "NotImplementedError", "message": "no such format"}, NotImplementedError),
    (400, {"error": "OtherError", "message": "m"}, errors.InternalError),
    (500, b"<html>gateway</html>", errors.InternalError),
    (200, b"not json", errors.InternalError),
    (200, ["not", "an", "object"], errors.InternalError),
    (204, None, errors.InternalError),
])
def test_post_on_addon_endpoint_maps_service_errors(platform, status, answer, expected):
    platform.services["parsecptfile/v2/jobs/"] = lambda payload: (status, answer)
    with pytest.raises(expected) as info:
        _post_on_addon_endpoint("parsecptfile/v2/jobs/", {}, timeout=60, error_mapping=MAPPING)
    if expected is not errors.InternalError:
        assert str(info.value) == answer["message"]


def test_post_on_addon_endpoint_without_mapping_raises_internal_error(platform):
    platform.services["fillsagmeretemplate/v1/jobs/"] = lambda payload: (
        400, {"error": "ParsingError", "message": "m"})
    with pytest.raises(errors.InternalError):
        _post_on_addon_endpoint("fillsagmeretemplate/v1/jobs/", {}, timeout=60)
    with pytest.raises(errors.InternalError):  # no such service
        _post_on_addon_endpoint("nosuchservice/v1/jobs/", {}, timeout=60)


def test_post_on_addon_endpoint_needs_a_job_token(platform):
    _Context.job_token = None
    with pytest.raises(errors.InternalError):
        _post_on_addon_endpoint("parsecptfile/v2/jobs/", {}, timeout=60)
    assert platform.requests == []


@pytest.mark.alone
def test_post_on_addon_endpoint_time_out_and_unreachable_service(platform, monkeypatch):
    platform.services["slow/v1/jobs/"] = lambda payload: time.sleep(1.5) or (200, {})

    def measure():
        started = time.monotonic()
        with pytest.raises(errors.InternalError):
            _post_on_addon_endpoint("slow/v1/jobs/", {}, timeout=0.3)
        below(time.monotonic() - started, 1.4, "seconds to the time-out")

    retried(measure)

    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    monkeypatch.setenv("KORVEL_API_ENDPOINT", f"http://127.0.0.1:{port}/api/")
    with pytest.raises(errors.InternalError):
        _post_on_addon_endpoint("parsecptfile/v2/jobs/", {}, timeout=60)


# --- colours -----------------------------------------------------------------------------------


def test_color_forms():
    color = Color(30, 144, 255)
    assert (color.r, color.g, color.b) == (30, 144, 255)
    assert tuple(color.rgb) == (30, 144, 255)
    assert color.hex == "#1e90ff"
    assert Color.from_hex("1e90ff") == color
    assert Color.from_hex("1E90FF") == color
    assert str(color) == "Color(r=30, g=144, b=255)"
    assert {color, Color(30, 144, 255)} == {color}
    assert color != Color(30, 144, 254) and color != (30, 144, 255)
    assert Color(0, 0, 0)  # black is true
    assert Color.white() == Color(255, 255, 255) and Color.white() is not Color.white()
    assert isinstance(Color.random(), Color)


@pytest.mark.parametrize("code, rgb", [(42495, (255, 165, 0)), (851951, (239, 255, 12)),
                                       (16777215, (255, 255, 255)), (0, (0, 0, 0))])
def test_color_davevaro_codes_round_trip(code, rgb):
    color = Color.from_davevaro(code)
    assert color.rgb == rgb
    assert color.davevaro == code


@pytest.mark.parametrize("args", [(256, 0, 0), (-1, 0, 0), (1.5, 0, 0), ("1", 0, 0),
                                  (None, 0, 0), (float("nan"), 0, 0)])
def test_color_refuses_bad_channels(args):
    with pytest.raises(ValueError):
        Color(*args)


@pytest.mark.parametrize("text", ["#1e90f", "1e90fg", "", "1e90ff\n", 0x1E90FF])
def test_color_from_hex_refuses_bad_text(text):
    with pytest.raises(ValueError):
        Color.from_hex(text)


# --- form language support ---------------------------------------------------------------------


def test_ordered_class_records_the_body_in_declaration_order():
    class Form(metaclass=_OrderedClass):
        zeta = 1
        alpha = 2

        def method(self):
            pass

        middle = 3

    class Child(Form):
        extra = 4

    assert type(Form) is _OrderedClass
    assert Form.__fields__ == ["zeta", "alpha", "method", "middle"]
    assert Child.__fields__ == ["extra"]


def test_removed_argument_deprecation_warns_only_when_the_argument_is_used():
    class Button:
        def __init__(self, label, method, always_available=False, *, flex=None):
            self.args = (label, method, always_available, flex)

        __init__ = _removed_argument_deprecation("always_available", argument_index=3,
                                                 upgrade_id=88)(__init__)
        __init__.__doc__ = "A button."

    assert list(inspect.signature(Button).parameters) == ["label", "method", "always_available",
                                                          "flex"]
    assert Button.__init__.__doc__ == "A button."
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert Button("l", "m", flex=3).args == ("l", "m", False, 3)
    for call in (lambda: Button("l", "m", True), lambda: Button("l", "m", always_available=True)):
        with pytest.warns(DeprecationWarning, match="always_available"):
            assert call().args[2] is True


def test_error_classes_keep_their_message():
    error = errors.ExecutionError("worker failed")
    assert error.args == ("worker failed",) and str(error) == "worker failed"
    missing = errors._ParamNotFoundError("section.field")
    assert str(missing) == "section.field" and missing._key == "section.field"
    assert not isinstance(missing, KeyError)
    assert str(errors.InternalError()) == ""
    assert not issubclass(errors.ModelError, (IndexError, AssertionError))
