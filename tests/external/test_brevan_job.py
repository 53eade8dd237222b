"""The worker job's life cycle, content, upload and error mapping, against the fake platform."""

import base64
import io
import json
import logging
import os
import random

import pytest

import korvel.external.brevan as brevan
from korvel.core import File, _Context
from korvel.errors import ExecutionError
from korvel.external.brevan import Brevan, _JobContent, _StreamedDict
from tests.external import file_calls
from tests.external.brevan_fixtures import beside_a_thread  # noqa: F401 - a fixture


class DictJob(Brevan):
    """A Python subclass with dictionary content, as an app author or integration writes one."""

    def __init__(self, members=None, queue="dictq", version=3):
        super().__init__(queue, version)
        self.members = {"a": 1} if members is None else members
        self.hooks = []

    def _generate_job_content(self):
        return _JobContent(self.members)

    def _handle_generic_error(self, message, status):
        self.hooks.append(("generic", message, status))
        super()._handle_generic_error(message, status)

    def _handle_execution_error(self, message):
        self.hooks.append(("execution", message))
        if message == "custom failure":
            raise RuntimeError("mapped by the integration")


class StreamedJob(Brevan):
    _multipart_job_content = True

    def __init__(self, text='"a": 1'):
        super().__init__("streamq", 1)
        self.text = text

    def _write_job_content(self, w):
        w.write(self.text)


class SagmereAnalysis(Brevan):
    pass


def requests_of(platform):
    """(method, path) of every request, with the job's id written as 1."""
    ids = {str(job.id): "1" for job in platform.jobs}
    def path(p):
        return "/".join(ids.get(part, part) for part in p.split("/"))
    return [(r.method, path(r.path)) for r in platform.requests]


def test_a_run_sends_the_protocol_and_keeps_the_result(platform, fake_time, caplog):
    platform.worker.script(result={"out": [1, "x"]})
    job = DictJob()
    with caplog.at_level(logging.INFO, logger="korvel.external.brevan"):
        assert job.execute(timeout=30) is None
    assert job._result_content == {"out": [1, "x"]}
    assert requests_of(platform) == [
        ("POST", "/api/jobs/dictq/"),
        ("POST", "/worker/upload/1"),
        ("POST", "/api/jobs/dictq/1/start/"),
        ("GET", "/api/jobs/dictq/1"),
        ("GET", "/results/1"),
    ]
    create, upload, start, poll, result = platform.requests
    assert create.json() == {}
    for request in (create, start, poll):
        assert request.headers["Authorization"] == "Bearer job-token"
        assert request.headers["User-Agent"].startswith("korvel-sdk/")
    for request in (upload, result):
        assert "Authorization" not in request.headers
        assert request.headers["User-Agent"].startswith("korvel-sdk/")
    assert start.body == b""
    # The dictionary form: the standard JSON text of the members, version and time-out.
    assert platform.jobs[0].content == b'{"a": 1, "version": 3, "execution_timeout": 30}'
    job_id = platform.jobs[0].id
    assert platform.jobs[0].form == {"key": f"jobs/dictq/{job_id}/content.json", "signature": f"sig-{job_id}"}
    assert fake_time.sleeps == [0.5]
    assert [r.getMessage() for r in caplog.records] == [
        "External analysis completed successfully, returning results"]


def test_polling_waits_the_stepwise_times_and_logs_them(platform, fake_time, caplog):
    platform.worker.script(polls=2)
    with caplog.at_level(logging.INFO, logger="korvel.external.brevan"):
        DictJob().execute()
    assert fake_time.sleeps == [0.5, 1.0, 1.0]
    assert [r.getMessage() for r in caplog.records] == [
        "External analysis not yet finished, waiting 1.0 seconds to retry...",
        "External analysis not yet finished, waiting 1.0 seconds to retry...",
        "External analysis completed successfully, returning results",
    ]
    assert requests_of(platform).count(("GET", "/api/jobs/dictq/1")) == 3


class QueueName(str):
    """A queue name whose text form is not its characters."""

    def __str__(self):
        return "textq"


def test_addresses_hold_the_text_form_of_the_queue_name(platform, fake_time):
    platform.worker.script(result={"out": 1})
    DictJob(queue=QueueName("dictq")).execute()
    assert requests_of(platform) == [
        ("POST", "/api/jobs/textq/"),
        ("POST", "/worker/upload/1"),
        ("POST", "/api/jobs/textq/1/start/"),
        ("GET", "/api/jobs/textq/1"),
        ("GET", "/results/1"),
    ]


def test_the_create_request_goes_once_through_the_session_without_retries(platform, fake_time, monkeypatch):
    used = []

    class Recording:
        def __init__(self, name, session):
            self.name, self.session = name, session

        def __getattr__(self, method):
            def call(url, **kwargs):
                used.append((self.name, method, url.replace(platform.url, "")))
                return getattr(self.session, method)(url, **kwargs)
            return call

    monkeypatch.setattr(_Context, "session", Recording("session", _Context.session))
    monkeypatch.setattr(_Context, "session_with_retries", Recording("retries", _Context.session_with_retries))
    DictJob().execute()
    assert [(name, method) for name, method, _ in used] == [
        ("session", "post"), ("retries", "post"), ("retries", "post"), ("retries", "get"), ("retries", "get")]
    assert used[0][2] == "jobs/dictq/"


def test_without_a_job_token_nothing_is_sent(platform):
    _Context.job_token = None
    with pytest.raises(EnvironmentError, match="^Job token is not initialized$"):
        DictJob().execute()
    assert platform.requests == []


def test_an_empty_token_is_still_a_token(platform, fake_time):
    _Context.job_token = ""
    DictJob().execute()
    assert platform.requests[0].headers["Authorization"] == "Bearer "


@pytest.mark.parametrize("status, detail, message", [
    (404, "No worker for queue 'dictq'", "No worker for queue 'dictq'"),
    # The detail is the message whole, whatever text it holds.
    (404, "queue\u0000 'dictq'", "queue\u0000 'dictq'"),
    (500, None, "External program is not accessible"),
])
def test_a_refused_job_raises_connection_error(platform, status, detail, message):
    platform.worker.script(create_status=status, create_detail=detail)
    with pytest.raises(ConnectionError) as error:
        DictJob().execute()
    assert str(error.value) == message
    assert requests_of(platform) == [("POST", "/api/jobs/dictq/")]


def test_content_is_built_before_the_job_is_created(platform):
    class NoHook(Brevan):
        pass

    with pytest.raises(NotImplementedError) as error:
        NoHook("q", 1).execute()
    assert error.value.args == ()
    streamed = NoHook("q", 1)
    streamed._multipart_job_content = True
    with pytest.raises(NotImplementedError):
        streamed.execute()
    with pytest.raises(TypeError, match="^'list' object is not a mapping$"):
        DictJob(members=[("a", 1)]).execute()
    # A bad input leaves no job behind at the platform.
    assert platform.requests == []


def test_a_refused_upload_raises(platform, fake_time):
    platform.worker.script(upload_status=200)
    with pytest.raises(ValueError, match=r"^Sending job to external program has failed\.$"):
        DictJob().execute()
    assert requests_of(platform)[-1] == ("POST", "/worker/upload/1")


@pytest.mark.parametrize("script, error, message", [
    (dict(poll_status=500), ValueError, "Unexpected error"),
    (dict(result_status=403), ValueError, "Result can not be obtained"),
    (dict(result=None), TimeoutError, "Timeout: external analysis has taken longer than 25 seconds"),
    (dict(status="FAILED", message="unknown"), ExecutionError, "Something went wrong during the execution."),
    (dict(status="FAILED", message="Remove files error 2"), ExecutionError,
     "Error removing files, please check worker permissions"),
])
def test_failures_of_a_run(platform, fake_time, script, error, message):
    platform.worker.script(**script)
    with pytest.raises(error) as raised:
        DictJob().execute()
    assert str(raised.value) == message
    assert type(raised.value) is error


def test_a_failed_job_goes_through_both_mappings_and_fetches_no_result(platform, fake_time):
    platform.worker.script(status="FAILED", message="custom failure")
    job = DictJob()
    with pytest.raises(RuntimeError, match="^mapped by the integration$"):
        job.execute()
    assert job.hooks == [("generic", "custom failure", "FAILED"), ("execution", "custom failure")]
    assert ("GET", "/results/1") not in requests_of(platform)


def test_time_out(platform, fake_time):
    platform.worker.script(never_finish=True)
    with pytest.raises(TimeoutError, match="^Timeout: external analysis has taken longer than 3 seconds$"):
        DictJob().execute(timeout=3)
    # Polls at 0, 1 and 2 seconds; the waits are not cut short.
    assert fake_time.sleeps == [0.5, 1.0, 1.0, 2.0]
    assert requests_of(platform).count(("GET", "/api/jobs/dictq/1")) == 3


def test_a_zero_time_out_polls_never(platform, fake_time):
    with pytest.raises(TimeoutError, match="^Timeout: external analysis has taken longer than 0 seconds$"):
        DictJob().execute(timeout=0)
    assert [m for m, _ in requests_of(platform)] == ["POST", "POST", "POST"]
    assert platform.jobs[0].content_json()["execution_timeout"] == 0


def test_a_failed_second_run_keeps_the_first_result(platform, fake_time):
    platform.worker.script(result={"first": True})
    platform.worker.script(status="FAILED")
    job = DictJob()
    job.execute()
    with pytest.raises(ExecutionError):
        job.execute()
    assert job._result_content == {"first": True}


@pytest.mark.parametrize("queue", ["trevia", "quorla"])
def test_two_queues_keep_a_streamed_result(platform, fake_time, queue):
    body = base64.b64encode(b"<xml/>").decode()
    platform.worker.script(result={"output_xml": body, "n": 1})
    job = DictJob(queue=queue)
    job.execute()
    result = job._result_content
    assert type(result) is _StreamedDict
    assert result.to_dict() == {"output_xml": body, "n": 1}
    assert job._get_result("output_xml", as_file=True).getvalue_binary() == b"<xml/>"
    assert job._get_result("output_xml", as_file=False).getvalue() == b"<xml/>"
    # The view reads its own copy: the client itself sent no result request.
    assert len(platform.requests) == 5


# --- job content ------------------------------------------------------------------------------

def test_job_content_container():
    members = {"a": 1}
    assert _JobContent()._data == {}
    assert _JobContent(members, b=2)._data is members
    assert _JobContent(None, a=1)._data == {"a": 1} == _JobContent(a=1)._data
    content = _JobContent(members)
    content._serialize()["c"] = 3
    assert members == {"a": 1, "c": 3}


def test_dictionary_envelope():
    job = DictJob(members={"x": 1, "version": "old", "y": 2}, version=7)
    assert job._job_content == {"x": 1, "version": 7, "y": 2}
    assert list(job._job_content) == ["x", "version", "y"]
    envelope = job._get_job_content(timeout=9)
    assert list(envelope.items()) == [("x", 1), ("version", 7), ("y", 2), ("execution_timeout", 9)]
    assert job.members == {"x": 1, "version": "old", "y": 2}
    assert DictJob(members={})._get_job_content(1) == {"version": 3, "execution_timeout": 1}


@pytest.mark.parametrize("text, expected", [
    ('"a": 1', '{"a": 1, "version": 1, "execution_timeout": 25}'),
    ("", '{, "version": 1, "execution_timeout": 25}'),
])
def test_streamed_envelope(text, expected):
    file = StreamedJob(text)._get_job_content(timeout=25)
    assert isinstance(file, File)
    assert file.getvalue_binary() == expected.encode()


def test_streamed_content_is_uploaded_as_a_stream(platform, fake_time):
    StreamedJob('"name": "\u00e9"').execute(timeout=5)
    upload = platform.requests[1]
    assert upload.headers["Content-Type"].startswith("multipart/form-data; boundary=")
    assert "Authorization" not in upload.headers
    assert platform.jobs[0].content == '{"name": "\u00e9", "version": 1, "execution_timeout": 5}'.encode()


def test_upload_of_a_member_json_cannot_write(platform, fake_time):
    with pytest.raises(TypeError, match="not JSON serializable"):
        DictJob(members={"a": object()}).execute()


class RecordingStream(io.BytesIO):
    def __init__(self, data):
        super().__init__(data)
        self.reads = []

    def read(self, size=-1):
        data = super().read(size)
        self.reads.append(len(data))
        return data


@pytest.mark.parametrize("size, position, encode, reads", [
    (0, 0, False, [0]),
    (100, 10, False, [100, 0]),
    (59050, 3, True, [59049, 1, 0]),
])
def test_write_file_content_to_file(size, position, encode, reads):
    data = bytes(range(256)) * (size // 256) + bytes(range(size % 256))
    if not encode:
        data = data.replace(b"\x80", b"a")[:size] if size else data
        data = bytes(b % 128 for b in data)
    source = RecordingStream(data)
    source.seek(position)
    target = io.StringIO()
    assert Brevan._write_file_content_to_file(target, source, base64_encoding=encode) is None
    assert source.reads == reads
    assert source.tell() == position
    assert target.getvalue() == (base64.b64encode(data).decode() if encode else data.decode())


def test_write_file_content_to_file_through_an_instance_with_an_encoding():
    target = io.StringIO()
    DictJob()._write_file_content_to_file(target, io.BytesIO("\u00e9t\u00e9".encode("latin-1")), encoding="latin-1")
    assert target.getvalue() == "\u00e9t\u00e9"


# --- the copy against its loop ----------------------------------------------------------------

CHUNK = file_calls.CHUNK


class Failing:
    """A plain text writer whose n-th write fails."""

    def __init__(self, target, n):
        self.target, self.n = target, n

    def write(self, text):
        self.n -= 1
        if self.n == 0:
            raise OSError("disk full")
        return self.target.write(text)


WRITERS = {
    "text file": lambda path, encoding: open(path, "w", encoding=encoding),
    "plain object": lambda path, encoding: file_calls.Recording(open(path, "w", encoding=encoding)),
    "failing at 3": lambda path, encoding: Failing(open(path, "w", encoding=encoding), 3),
    "closed": lambda path, encoding: closed(open(path, "w", encoding=encoding)),
}


def closed(handle):
    handle.close()
    return handle


def copy_outcomes(tmp_path, data, read, write, **options):
    """The outcome of korvel's copy and of its twin (result and reader position, text written, calls
    the reader and the writer got, the writer's chunk size), each from a fresh reader and writer
    over the same data."""
    source = tmp_path / "source"
    source.write_bytes(data)
    target_encoding = options.pop("target_encoding", "utf-8")
    outcomes = []
    for copy in (Brevan._write_file_content_to_file, file_calls.write_file_content_loop):
        reader = read(source)
        reader.seek(1000)
        writer = write(tmp_path / "target", target_encoding)
        result = file_calls.outcome(lambda r: copy(writer, r, **options), reader)
        target = getattr(writer, "handle", getattr(writer, "target", writer))
        chunk_size = None if target.closed else target._CHUNK_SIZE  # the writer's own, put back
        target.close()
        calls = getattr(reader, "calls", None), getattr(writer, "calls", None)
        outcomes.append((result, (tmp_path / "target").read_bytes(), calls, chunk_size))
    return outcomes


def text_bytes(size):
    return (b"abcdefgh\n" * (size // 9 + 1))[:size]


BIG = 75 * CHUNK  # several megabytes


@pytest.mark.parametrize("data, encode", [
    (b"", True),
    (random.Random(1).randbytes(CHUNK + 1), True),
    (random.Random(2).randbytes(BIG + 7), True),
    (text_bytes(BIG), False),
], ids=["empty", "two chunks", "large", "large text"])
@pytest.mark.parametrize("read", file_calls.READERS.values(), ids=file_calls.READERS)
@pytest.mark.parametrize("write", [WRITERS["text file"], WRITERS["plain object"]], ids=["text file", "plain object"])
@pytest.mark.usefixtures("beside_a_thread")
def test_write_file_content_to_file_as_its_loop(tmp_path, data, encode, read, write):
    ours, twin = copy_outcomes(tmp_path, data, read, write, base64_encoding=encode)
    assert ours == twin
    assert ours[0] == (None, 1000)


class Encoding(str):
    pass


@pytest.mark.parametrize("encoding", ["latin-1", Encoding("utf-8"), "utf-8\0", "\udc80", "no such codec", 8],
                         ids=["latin-1", "str subclass", "embedded NUL", "lone surrogate", "unknown", "not a str"])
def test_a_copy_decodes_each_piece_as_bytes_decode_does(tmp_path, encoding):
    data = text_bytes(CHUNK) + "\u00e9".encode("latin-1")
    ours, twin = copy_outcomes(tmp_path, data, file_calls.READERS["BufferedReader"], WRITERS["text file"],
                               encoding=encoding)
    assert ours == twin


def with_byte(data, offset, byte):
    return data[:offset] + bytes([byte]) + data[offset + 1:]


@pytest.mark.parametrize("data, options", [
    # not text at chunk 30, 74 (after one large write) and in the last chunk
    (with_byte(text_bytes(BIG), 30 * CHUNK + 5, 0xff), {}),
    (with_byte(text_bytes(BIG), 74 * CHUNK, 0xff), {}),
    (with_byte(text_bytes(BIG), BIG - 1, 0xff), {}),
    # read as Latin-1, not encodable by the writer at chunk 30 and at chunk 74
    (with_byte(text_bytes(BIG), 30 * CHUNK + 5, 0xe9), {"encoding": "latin-1", "target_encoding": "ascii"}),
    (with_byte(text_bytes(BIG), 74 * CHUNK, 0xe9), {"encoding": "latin-1", "target_encoding": "ascii"}),
], ids=["undecodable 30", "undecodable 74", "undecodable last", "unencodable 30", "unencodable 74"])
@pytest.mark.parametrize("write", [WRITERS["text file"], WRITERS["plain object"]], ids=["text file", "plain object"])
@pytest.mark.usefixtures("beside_a_thread")
def test_a_failing_copy_stops_where_its_loop_stops(tmp_path, data, options, write):
    ours, twin = copy_outcomes(tmp_path, data, file_calls.READERS["BufferedReader"], write, **options)
    assert ours == twin
    assert issubclass(ours[0][0][0], UnicodeError)


@pytest.mark.parametrize("read, write", [
    (file_calls.READERS["BufferedReader"], WRITERS["failing at 3"]),
    (file_calls.READERS["BufferedReader"], WRITERS["closed"]),
    (lambda path: io.FileIO(path, "a"), WRITERS["text file"]),  # its reads fail
], ids=["failing write", "closed writer", "write-only reader"])
@pytest.mark.usefixtures("beside_a_thread")
def test_failing_reads_and_writes_stop_the_copy_where_its_loop_stops(tmp_path, read, write):
    ours, twin = copy_outcomes(tmp_path, random.Random(3).randbytes(5 * CHUNK), read, write, base64_encoding=True)
    assert ours == twin
    assert isinstance(ours[0][0], tuple)


class Watching:
    """A writer of the caller's that looks at the source at each write (its position), and at the
    second write moves it back to the start once, or overwrites bytes ahead of it through
    another handle."""

    def __init__(self, source, path, action):
        self.source, self.path, self.action = source, path, action
        self.seen = []

    def write(self, text):
        self.seen.append((self.source.tell(), len(text), hash(text)))
        if len(self.seen) != 2:
            return
        if self.action == "moves the source back":
            self.source.seek(0)
        elif self.action == "overwrites the source" and isinstance(self.source, io.BytesIO):
            with self.source.getbuffer() as view:
                view[4 * CHUNK:4 * CHUNK + 3] = b"new"
        elif self.action == "overwrites the source":
            with open(self.path, "r+b") as other:
                other.seek(4 * CHUNK)
                other.write(b"new")


@pytest.mark.parametrize("action", ["looks", "moves the source back", "overwrites the source"])
@pytest.mark.parametrize("read", file_calls.READERS.values(), ids=file_calls.READERS)
@pytest.mark.usefixtures("beside_a_thread")
def test_a_writer_of_the_callers_sees_the_source_as_the_loop_leaves_it(tmp_path, read, action):
    outcomes = []
    for copy in (Brevan._write_file_content_to_file, file_calls.write_file_content_loop):
        path = tmp_path / "source"
        path.write_bytes(random.Random(4).randbytes(6 * CHUNK + 10))
        reader = read(path)
        writer = Watching(getattr(reader, "handle", reader), path, action)
        outcomes.append((file_calls.outcome(lambda r: copy(writer, r, base64_encoding=True), reader), writer.seen))
    assert outcomes[0] == outcomes[1]


@pytest.mark.parametrize("data, options, written", [
    (text_bytes(3 * CHUNK), {}, 3 * CHUNK),
    (with_byte(text_bytes(3 * CHUNK), 2 * CHUNK + 5, 0xff), {}, 2 * CHUNK),
    # the short last piece's text waits in the writer, as after the loop's last write
    (random.Random(7).randbytes(3 * CHUNK + 10), {"base64_encoding": True}, 4 * CHUNK),
], ids=["whole", "failing third piece", "base64, short last piece"])
@pytest.mark.usefixtures("beside_a_thread")
def test_a_text_writer_has_each_piece_in_its_file_at_once(tmp_path, data, options, written):
    (tmp_path / "source").write_bytes(data)
    target = tmp_path / "target"
    outcomes = []
    for copy in (Brevan._write_file_content_to_file, file_calls.write_file_content_loop):
        with open(target, "w") as writer, open(tmp_path / "source", "rb") as reader:
            result = file_calls.outcome(lambda r: copy(writer, r, **options), reader)
            size = os.path.getsize(target)  # what another reader of the file sees now
            writer.buffer.write(b"|")  # lands after the text written
        outcomes.append((result, size, target.read_bytes()))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][1] == written


@pytest.mark.usefixtures("beside_a_thread")
def test_a_copy_into_its_own_file_reads_what_it_wrote(tmp_path):
    # The writer puts one byte for every three read, ahead of the reader: the loop reads that byte,
    # which is no UTF-8, so nothing may be read ahead of the writes. The file cannot grow forever.
    outcomes = []
    for copy in (Brevan._write_file_content_to_file, file_calls.write_file_content_loop):
        path = tmp_path / "both"
        path.write_bytes("\u20ac".encode() * (2 * CHUNK))
        with open(path, "rb") as reader, open(path, "r+", encoding="cp1252") as writer:
            writer.seek(CHUNK + 100)
            outcomes.append((file_calls.outcome(lambda r: copy(writer, r), reader), path.read_bytes()))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][0][0][0] is UnicodeDecodeError


def crlf_across_pieces(size):
    """Text whose pieces end in a carriage return and start with a line feed, here and there."""
    data = bytearray(text_bytes(size))
    for piece in range(1, size // CHUNK, 7):
        data[piece * CHUNK - 1:piece * CHUNK + 1] = b"\r\n"
    return bytes(data)


def stringio(**options):
    return lambda path, encoding: io.StringIO(**options)


@pytest.mark.parametrize("data, options", [
    (crlf_across_pieces(BIG), {}),
    (b"a" * (CHUNK - 1) + b"\r\n" + b"b" * CHUNK + b"c" * 5, {}),
    (random.Random(8).randbytes(BIG), {"base64_encoding": True}),
], ids=["line ends across pieces", "one line end across two pieces", "base64"])
@pytest.mark.parametrize("write", [
    stringio(newline=None), stringio(newline=""), stringio(newline="\r\n"), stringio(),
    lambda path, encoding: closed(io.StringIO()),
    lambda path, encoding: io.TextIOWrapper(open(path, "wb"), encoding, newline=None, line_buffering=True),
    lambda path, encoding: io.TextIOWrapper(open(path, "wb"), encoding, newline="\r", write_through=True),
], ids=["StringIO translating", "StringIO", "StringIO to CRLF", "StringIO plain", "closed StringIO",
        "line-buffered text file", "written-through text file"])
@pytest.mark.usefixtures("beside_a_thread")
def test_a_writer_ends_as_after_the_loops_writes(tmp_path, data, options, write):
    # A StringIO that translates newlines does so write by write; a closed one refuses the first.
    outcomes = []
    for copy in (Brevan._write_file_content_to_file, file_calls.write_file_content_loop):
        (tmp_path / "source").write_bytes(data)
        with open(tmp_path / "source", "rb") as reader:
            writer = write(tmp_path / "target", "utf-8")
            result = file_calls.outcome(lambda r: copy(writer, r, **options), reader)
            if isinstance(writer, io.StringIO):
                held = None if writer.closed else (writer.getvalue(), writer.newlines, writer.tell())
            else:
                held = os.path.getsize(tmp_path / "target")  # what another reader sees now
                writer.close()
                held = (held, (tmp_path / "target").read_bytes())
        outcomes.append((result, held))
    assert outcomes[0] == outcomes[1]


@pytest.mark.parametrize("encode", [True, False], ids=["base64", "text"])
@pytest.mark.usefixtures("beside_a_thread")
def test_the_texts_of_large_writes_stay_as_written(tmp_path, encode):
    # A large write's text is filled again for the next only where nothing else holds it: a
    # StringIO keeps the text of its first write, and one copy's writer is kept during the next.
    step = 71 * CHUNK  # the pieces of one large write
    size = 2 * step + 10
    sources = ([random.Random(k).randbytes(size) for k in (10, 11)] if encode
               else [text_bytes(size), text_bytes(size).upper()])
    writers = []
    for data in sources:
        writers.append(io.StringIO())
        Brevan._write_file_content_to_file(writers[-1], io.BytesIO(data), base64_encoding=encode)
    assert [w.getvalue() for w in writers] == [(base64.b64encode(d) if encode else d).decode() for d in sources]


# Alone, the copy calls base64's own encoder piece by piece; beside a thread, it gathers.
@pytest.mark.parametrize("beside", [False, True], ids=["alone", "beside a thread"])
def test_a_rebound_base64_gets_the_loops_calls(tmp_path, monkeypatch, request, beside):
    import base64 as stdlib

    if beside:
        request.getfixturevalue("beside_a_thread")

    data = random.Random(9).randbytes(40 * CHUNK + 11)
    outcomes = []
    for target, copy in ((brevan, Brevan._write_file_content_to_file),
                         (file_calls, file_calls.write_file_content_loop)):
        calls = []

        class Recording:
            def __getattr__(self, name):
                return getattr(stdlib, name)

            def b64encode(self, chunk):
                calls.append(len(chunk))
                return stdlib.b64encode(chunk)

        with monkeypatch.context() as patch:
            patch.setattr(target, "base64", Recording())
            writer = io.StringIO()
            result = file_calls.outcome(lambda r: copy(writer, r, base64_encoding=True), io.BytesIO(data))
        outcomes.append((result, calls, writer.getvalue()))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][1] == [CHUNK] * 40 + [11]


@pytest.mark.usefixtures("beside_a_thread")
def test_a_signal_handler_that_rewinds_the_source_during_a_copy(tmp_path):
    # The handler runs between two of the loop's pieces, and the copy goes on from where it leaves
    # the source: all of it once more, up to the last piece, which is no UTF-8.
    import signal

    size = 300 * CHUNK + 1
    (tmp_path / "source").write_bytes(text_bytes(size - 1) + b"\xff")
    whole = (size - 1) // CHUNK * CHUNK  # before the failing piece
    previous = signal.getsignal(signal.SIGALRM)
    for copy in (Brevan._write_file_content_to_file, file_calls.write_file_content_loop):
        with open(tmp_path / "source", "rb") as reader, open(tmp_path / "target", "w") as writer:
            seen = []

            def rewind(signum, frame):
                if not seen:
                    seen.append(reader.tell())
                    reader.seek(0)

            signal.signal(signal.SIGALRM, rewind)
            signal.setitimer(signal.ITIMER_REAL, 0.001, 0.0005)
            try:
                result = file_calls.outcome(lambda r: copy(writer, r), reader)
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
                signal.signal(signal.SIGALRM, previous)
        written = (tmp_path / "target").read_bytes()
        assert result[0][0] is UnicodeDecodeError and result[1] == size
        assert seen and seen[0] % CHUNK == 0 and seen[0] < size  # between two pieces
        assert written == text_bytes(size)[:seen[0]] + text_bytes(size)[:whole]


# --- error mapping ----------------------------------------------------------------------------

PERMISSIONS = "Error removing files, please check worker permissions"
VERSION = ("Current worker version does not support the feature you are requesting on 'SagmereAnalysis'. "
           "Please contact KORVEL to receive the latest worker.")


@pytest.mark.parametrize("message, status, raised", [
    ("Error creating directory", "CONTENT_VERSION_NOT_SUPPORTED_ERROR",
     "Error creating directory, please check worker permissions"),
    ("Remove files error 1", "FAILED", PERMISSIONS),
    ("Remove files error 2", "FAILED", PERMISSIONS),
    ("Remove files error 3", None, PERMISSIONS),
    ("Remove files error 4", "FAILED", None),
    ("Error creating directory: /tmp/x", "FAILED", None),
    ("error creating directory", "FAILED", None),
    ("anything", "CONTENT_VERSION_NOT_SUPPORTED_ERROR", VERSION),
    (None, "CONTENT_VERSION_NOT_SUPPORTED_ERROR", VERSION),
    (None, "FAILED", None),
    (None, None, None),
])
def test_generic_error_mapping(message, status, raised):
    job = SagmereAnalysis("sagmere", 1)
    if raised is None:
        assert job._handle_generic_error(message, status) is None
    else:
        with pytest.raises(ExecutionError) as error:
            job._handle_generic_error(message, status)
        assert error.value.args == (raised,)
    assert job._handle_execution_error(message) is None


def zivizor_hook(message):
    """The D-Series integrations' hook: one lookup in the shared map."""
    text, exception = brevan._zivizor_exception_map.get(message, ("", None))
    if exception is not None:
        raise exception(text)


@pytest.mark.parametrize("message, raised", [
    ("D-Series application is stuck",
     "Cannot complete D-series analysis, please check program on external calculation server"),
    ("Something went wrong in killing D-series after it got stuck",
     "Cannot complete D-series analysis, please check program on external calculation server"),
    ("D-Series output file was removed unexpectedly",
     "Unable to read output file, please check external program and worker installation"),
    ("D-Series did not start properly. Check correctness of input file and installation",
     "Cannot start program, please check external calculation server and input file"),
    ("D-Series application is stack", None),
    ("d-series application is stuck", None),
])
def test_zivizor_map(message, raised):
    if raised is None:
        assert zivizor_hook(message) is None
    else:
        with pytest.raises(ExecutionError, match=f"^{raised}$"):
            zivizor_hook(message)
