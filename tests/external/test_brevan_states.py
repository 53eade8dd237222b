"""What caller code sees of brevan's streamed calls where it runs in their middle (a signal handler,
a patched method, a rebound name), and where they leave their handles: the state of the loop
each call stands for (tests/external/file_calls.py), run beside it."""

import base64
import functools
import io
import os
import random
import signal
import sys
import threading
import time
import zlib

import pytest

from korvel.core import File
from korvel.external.brevan import Brevan, _StreamedDict
from tests.external import file_calls
from tests.external.brevan_fixtures import (alarm, beside_a_thread, collection_at_every_check,  # noqa: F401 - fixtures
                                            deadline, fast_switches, on_sigusr1, race, sparse_file,
                                            steps_wait, with_a_signal_pending)
from tests.measured import below, holds, retried

CHUNK = file_calls.CHUNK


FINDS = [_StreamedDict._find_word_position, file_calls.find_word_position_loop]


# --- the key search leaves the handle after the last byte the loop read --------------------------

@pytest.mark.parametrize("at, buffer_size", [
    (262135, 65536),  # found in the first 256 KB, by the loop's fifth read
    (4194200, 65536),
    (1000, 300000),  # reads larger than korvel's own
    (2000, 1 << 20),
    (8 * 65533, 65536),  # across two of the loop's reads
    ((8 << 20) - 4, 65536),  # at the end
], ids=str)
@pytest.mark.parametrize("threads", ["alone", "beside a thread"])
def test_the_key_search_leaves_the_handle_as_the_loop(tmp_path, request, at, buffer_size, threads):
    if threads == "beside a thread":
        request.getfixturevalue("beside_a_thread")  # reads ahead from the first pass on
    path = tmp_path / "f"
    with open(path, "wb") as w:
        w.truncate(8 << 20)
        w.seek(at)
        w.write(b"WORD")
    outcomes = []
    for find in FINDS:
        with open(path, "rb") as f:
            outcomes.append((find(f, b"WORD", buffer_size=buffer_size), f.tell()))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][0] == at


class CountedRead:
    """A read put on a handle by caller code: counts its calls."""

    def __init__(self, read):
        self.read, self.calls = read, 0

    def __call__(self, *args):
        self.calls += 1
        return self.read(*args)


@pytest.mark.parametrize("find", FINDS, ids=["korvel", "loop"])
def test_a_read_put_on_the_handle_by_a_handler_gets_the_loops_reads(tmp_path, alarm, find):
    size = 64 << 20
    path = tmp_path / "huge"
    with open(path, "wb") as w:
        w.seek(size - 4)
        w.write(b"WORD")
    with open(path, "rb") as f:
        seen = []

        def handler():
            if not seen:
                seen.append(f.tell())
                f.read = CountedRead(f.read)

        ran = alarm(handler)
        pos = find(f, b"WORD")
        signal.setitimer(signal.ITIMER_REAL, 0)
        assert ran and pos == size - 4 and f.tell() == size
        # every read of the loop from where the handler found the handle, the step back of each
        # taken from the one before
        assert f.read.calls == -(-(size - seen[0]) // 65533)


# --- the key search makes at least one of the loop's passes between two handler runs -------------

@pytest.mark.usefixtures("collection_at_every_check")
@pytest.mark.parametrize("size, buffer_size, start", [
    (9 << 20, 1 << 20, 0),  # a pass longer than one read ahead
    (9 << 20, 512 << 10, 0),
    (40 << 20, 4 << 20, 0),
    (9 << 20, 1 << 20, 1000),
], ids=str)
@pytest.mark.parametrize("threads", ["alone", "beside a thread"])
def test_the_key_search_ends_with_a_collection_due_at_every_check(tmp_path, request, deadline, size, buffer_size,
                                                                     start, threads):
    if threads == "beside a thread":
        request.getfixturevalue("beside_a_thread")
    path = sparse_file(tmp_path / "f", size, size - 4)
    outcomes = []
    for find in FINDS:
        deadline(5)
        with open(path, "rb") as f:
            outcomes.append((find(f, b"WORD", start=start, buffer_size=buffer_size), f.tell()))
    assert outcomes[0] == outcomes[1] == (size - 4, size)


@pytest.mark.usefixtures("collection_at_every_check")
def test_a_marker_search_in_large_reads_ends_with_a_collection_due_at_every_check(tmp_path, deadline):
    path = tmp_path / "result.json"
    path.write_bytes(b'{"k": "' + b"A" * (20 << 20) + b'", "z": 1}')
    view = _StreamedDict(File.from_path(path))
    deadline(5)
    chunks = list(view.stream_dict_value("k", buffer_size=1 << 20))
    assert chunks == list(file_calls.stream_dict_value_loop(view, "k", buffer_size=1 << 20))
    assert len(chunks) == 20


@pytest.mark.alone
def test_the_key_search_under_a_fast_timer(tmp_path):
    # A sampling profiler's kind of timer: a handler every 100 microseconds.
    size = 48 << 20
    path = sparse_file(tmp_path / "f", size, size - 4)

    def measure():
        previous = signal.getsignal(signal.SIGALRM)
        outcomes, times = [], []
        try:
            for find in FINDS:
                calls = []

                def handler(signum, frame):
                    calls.append(signum)
                    if len(calls) > 20_000:  # a search that never ends runs into this
                        signal.setitimer(signal.ITIMER_REAL, 0)

                signal.signal(signal.SIGALRM, handler)
                with open(path, "rb") as f:
                    started = time.perf_counter()
                    signal.setitimer(signal.ITIMER_REAL, 0.0001, 0.0001)
                    outcomes.append((find(f, b"WORD", buffer_size=4 << 20), f.tell()))
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    times.append(time.perf_counter() - started)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        assert outcomes[0] == outcomes[1] == (size - 4, size)
        below(times[0], 3 * times[1] + 0.5, "seconds of korvel's search and of the loop's", times)

    retried(measure)


# --- caller code finds the key search where the loop stands, and is followed --------------------

@pytest.mark.parametrize("threads", ["alone", "beside a thread"])
def test_a_handler_at_the_first_check_moves_the_handle_and_puts_a_read_on_it(tmp_path, request, on_sigusr1,
                                                                            threads):
    if threads == "beside a thread":
        request.getfixturevalue("beside_a_thread")  # no first pass of the loop's own: reads ahead at once
    path = sparse_file(tmp_path / "f", 64 << 20, 1 << 20, 60 << 20)
    with open(path, "rb") as f:
        seen = []

        def handler():
            seen.append(f.tell())
            f.seek(2 << 20)
            f.read = CountedRead(f.read)

        on_sigusr1(handler)
        found = with_a_signal_pending(functools.partial(_StreamedDict._find_word_position, start=1000), f, b"WORD")
        korvel = found, f.tell(), f.read.calls
    with open(path, "rb") as f:
        f.read = CountedRead(f.read)
        # The loop from where the handler left the handle.
        loop = file_calls.find_word_position_loop(f, b"WORD", start=2 << 20), f.tell(), f.read.calls
    assert seen == [1000]
    assert korvel == loop
    assert korvel[0] == 60 << 20


@pytest.mark.usefixtures("beside_a_thread")
@pytest.mark.parametrize("find", FINDS, ids=["korvel", "loop"])
def test_a_read_put_on_the_handle_by_another_thread_gets_the_loops_reads(tmp_path, find):
    size = 128 << 20
    path = sparse_file(tmp_path / "f", size, size - 4)

    def measure():
        with open(path, "rb") as f:
            seen, first = [], []

            def read(n, read=f.read):
                if not first:
                    first.append(f.tell())
                return read(n)

            def put_a_read():
                # In the middle of the search: at the start it measures the file from its end.
                while not (32 << 20) <= f.tell() < (96 << 20) and not seen:
                    time.sleep(0.0002)
                if not seen:
                    f.read = CountedRead(read)
                    seen.append(f.tell())

            thread = threading.Thread(target=put_a_read)
            thread.start()
            try:
                outcome = find(f, b"WORD"), f.tell()
            finally:
                seen.append(None)
                thread.join()
        assert outcome == (size - 4, size)
        # A thread kept off its core past the middle of the search put no read there in time.
        holds(seen[0] is not None and first, "the thread put a read in the middle of the search", seen, first)
        # Every pass from the first that calls it, each with its step back; that pass comes soon after
        # the thread put the read there (korvel may be a read of a few megabytes ahead, and either
        # thread may hold the GIL for a switch interval meanwhile).
        assert f.read.calls == -(-(size - first[0]) // 65533)
        below(abs(first[0] - seen[0]), 8 << 20, "bytes from the read put there to its first call", first, seen)

    retried(measure)


# --- the copy: caller code and other threads see its loop ---------------------------------------

@pytest.mark.usefixtures("beside_a_thread")
@pytest.mark.parametrize("copy", [Brevan._write_file_content_to_file, file_calls.write_file_content_loop],
                         ids=["korvel", "loop"])
def test_caller_code_during_a_base64_copy_finds_the_source_at_most_one_piece_ahead(alarm, copy):
    data = random.Random(1).randbytes(200 * CHUNK + 5)
    source, target = io.BytesIO(data), io.StringIO()
    seen = []
    alarm(lambda: seen.append((source.tell(), target.tell() // (CHUNK // 3 * 4))))
    copy(target, source, base64_encoding=True)
    signal.setitimer(signal.ITIMER_REAL, 0)
    assert target.getvalue() == base64.b64encode(data).decode()
    assert seen
    for position, pieces_written in seen:
        if (position, pieces_written) == (0, 200):
            continue  # put back at the end
        assert 0 <= -(-position // CHUNK) - pieces_written <= 1, seen


class Stop(Exception):
    pass


@pytest.mark.usefixtures("steps_wait")
@pytest.mark.parametrize("copy", [Brevan._write_file_content_to_file, file_calls.write_file_content_loop],
                         ids=["korvel", "loop"])
def test_a_handler_that_raises_during_a_gathered_copy_stops_it_in_its_course(copy):
    # Where the interpreter's flags are not read, a step that ended for the handlers must still run
    # them: asked again at once, the switch interval's clock says they are not due.
    size = 800 * CHUNK

    def copied():
        seen = []
        source, target = io.BytesIO(bytes(size)), io.StringIO()

        def handler(signum, frame):
            seen.append(source.tell())
            raise Stop

        previous = signal.signal(signal.SIGALRM, handler)
        try:
            with pytest.raises(Stop):
                signal.setitimer(signal.ITIMER_REAL, 0.005)
                copy(target, source, base64_encoding=True)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        return seen, source.tell(), target.tell()

    # A try put off until the alarm had come, before the copy's first read (on a loaded machine,
    # by the turn of another thread, such as a test worker's), shows nothing and is made again: in
    # one try of three there. A copy that runs its handler only once done has written it all, and
    # has put the source back.
    for _ in range(12):
        seen, position, written = copied()
        if written:
            break
    # A copy this long takes tens of milliseconds; a gathered step reads about 4 MB, and the copy
    # stops where its handler ran.
    assert 0 < seen[0] < size // 2 and 0 <= position - seen[0] <= 72 * CHUNK, (seen, position, written)


@pytest.mark.usefixtures("beside_a_thread")
@pytest.mark.parametrize("action", ["puts a read", "closes"])
@pytest.mark.parametrize("copy", [Brevan._write_file_content_to_file, file_calls.write_file_content_loop],
                         ids=["korvel", "loop"])
def test_a_handler_that_changes_the_source_during_a_copy(tmp_path, alarm, copy, action):
    size = 300 * CHUNK
    (tmp_path / "source").write_bytes(b"abcdefgh\n" * (size // 9))
    with open(tmp_path / "source", "rb") as reader, open(tmp_path / "target", "w") as writer:
        seen = []

        def handler():
            # At 0 the copy has read nothing: a try put off until the alarm came waits for the next.
            if not seen and reader.tell():
                seen.append(reader.tell())
                if action == "closes":
                    reader.close()
                else:
                    reader.read = CountedRead(reader.read)

        alarm(handler)
        try:
            outcome = copy(writer, reader)
        except ValueError as error:
            outcome = str(error)
        signal.setitimer(signal.ITIMER_REAL, 0)
    assert seen and seen[0] < size
    if action == "closes":
        assert outcome == "read of closed file"
    else:
        assert outcome is None and (tmp_path / "target").read_bytes() == (tmp_path / "source").read_bytes()
        # the pieces after the handler and the empty read that ends the copy; before 3.10 the
        # loop's handler may also come between its lookup of the read and its call
        calls = -(-(size - seen[0]) // CHUNK) + 1
        looked_up = copy is file_calls.write_file_content_loop and sys.version_info < (3, 10)
        assert reader.read.calls == calls or looked_up and reader.read.calls == calls - 1, (reader.read.calls, calls)


@pytest.mark.usefixtures("fast_switches")
def test_a_thread_that_closes_the_callers_reader_near_the_end_of_a_copy(tmp_path):
    # The reader gets only the loop's calls, with other threads let in between two reads as the
    # loop's writes let them in, so the close meets a read, the final seek, or nothing: never a
    # call of a read ahead (a tell(), a seek() back). A close lets go of the reader's lock while it
    # flushes, so a read may come in then and find the raw file closed once it has the lock, for the
    # loop as well.
    path = tmp_path / "source"
    path.write_bytes(random.Random(5).randbytes((6 << 20) + 12345))
    size = path.stat().st_size

    def copy(reader):
        try:
            with File().open() as writer:
                return Brevan._write_file_content_to_file(writer, reader, base64_encoding=True)
        except Exception as error:  # noqa: BLE001 - the failure itself is compared
            return type(error), str(error)

    outcomes = set()
    for _ in range(8):
        with open(path, "rb") as reader:
            descriptor = os.dup(reader.fileno())

            def close_near_the_end(done):
                while not done.is_set():
                    if os.lseek(descriptor, 0, os.SEEK_CUR) >= size - (1 << 20):
                        reader.close()
                        return

            try:
                outcomes.add(race(close_near_the_end, lambda: copy(reader)))
            finally:
                os.close(descriptor)
    assert outcomes <= {None, (ValueError, "read of closed file"), (ValueError, "seek of closed file"),
                        (ValueError, "I/O operation on closed file")}


# --- the extraction: every name the loop uses ---------------------------------------------------

PAYLOAD = random.Random(2).randbytes(300_000)
VALUE = base64.b64encode(PAYLOAD)
TEXT = b'{"a": 1, "k": "' + VALUE + b'", "z": "x"}'
VALUE_START = TEXT.index(VALUE)


def test_a_patched_open_binary_sees_the_loops_reads(monkeypatch):
    # The writer reports how far the value was read at each write: one chunk per block, as the loop.
    original = File.open_binary
    readers, seen = [], []

    class Reporting:
        def __init__(self, handle):
            self.handle = handle

        def write(self, data):
            seen.append("closed" if readers[0].closed else readers[0].tell() - VALUE_START)
            return self.handle.write(data)

        def __getattr__(self, name):
            return getattr(self.handle, name)

        def __enter__(self):
            return self

        def __exit__(self, *error):
            self.handle.close()

    def open_binary(self):
        handle = original(self)
        if handle.writable():
            return Reporting(handle)
        readers.append(handle)
        return handle

    monkeypatch.setattr(File, "open_binary", open_binary)
    result = _StreamedDict(File.from_data(TEXT)).get_value_as_file("k")
    assert result.getvalue_binary() == PAYLOAD
    whole = len(VALUE) // 65536
    assert seen[:whole] == [65536 * (i + 1) for i in range(whole)]
    assert seen[whole:] and set(seen[whole:]) == {"closed"}  # the tail, after the stream ended


def test_a_stream_between_strings_rebound_by_a_handler_is_called(tmp_path, alarm, monkeypatch):
    # The handler runs during the key search, before the loop looks the member up.
    path = tmp_path / "result.json"
    with open(path, "wb") as w:
        w.write(b'{"a": "')
        w.seek(256 << 20)
        w.write(b'", "k": "' + VALUE + b'"}')
    original = _StreamedDict.__dict__["_stream_between_strings"].__func__
    calls = []

    def rebound(cls, *args, **kwargs):
        calls.append(args[1:])
        yield from original(cls, *args, **kwargs)

    view = _StreamedDict(File.from_path(path))
    alarm(lambda: monkeypatch.setattr(_StreamedDict, "_stream_between_strings", classmethod(rebound)), first=0.002)
    result = view.get_value_as_file("k")
    signal.setitimer(signal.ITIMER_REAL, 0)
    assert result.getvalue_binary() == PAYLOAD
    assert calls == [(b'"', b'"')]


class Watched(_StreamedDict):
    names = []

    def __getattribute__(self, name):
        Watched.names.append(name)
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("on", ["the class", "a subclass"])
def test_a_getattribute_of_the_callers_sees_the_loops_names(on, monkeypatch):
    Watched.names = []
    if on == "the class":
        monkeypatch.setattr(_StreamedDict, "__getattribute__", Watched.__getattribute__)
        view = _StreamedDict(File.from_data(TEXT))
    else:
        view = Watched(File.from_data(TEXT))
    Watched.names = []
    assert view.get_value_as_file("k").getvalue_binary() == PAYLOAD
    for name in ("stream_dict_value", "_file", "_find_word_position", "_stream_between_strings"):
        assert name in Watched.names


def test_the_extraction_reads_no_source_type(monkeypatch):
    reads = []
    monkeypatch.setattr(File, "source_type", property(lambda self: reads.append(1) or self._source_type))
    assert _StreamedDict(File.from_data(TEXT)).get_value_as_file("k").getvalue_binary() == PAYLOAD
    assert reads == []


# --- a decompressing extraction with handlers in its middle ----------------------------------------

def gzip_payload(size, random_share):
    """`size` bytes of which `random_share` is random, the rest zeros, and their gzip stream."""
    generator = random.Random(4)
    piece = 150_000
    random_bytes = int(piece * random_share)
    payload = b"".join(generator.randbytes(random_bytes) + bytes(piece - random_bytes)
                       for _ in range(size // piece))
    compressor = zlib.compressobj(1, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    return payload, compressor.compress(payload) + compressor.flush()


@pytest.mark.parametrize("threads, size, random_share", [
    ("alone", 30_000_000, 0),  # blocks that give 11 MB each
    ("beside a thread", 27_000_000, 0.45),  # pieces of several blocks read ahead
    ("beside a thread", 48_000_000, 0.08),  # a piece whose output is written in several steps
], ids=["alone, large blocks", "beside a thread", "beside a thread, a large piece"])
def test_handlers_in_the_middle_of_an_extraction(tmp_path, request, alarm, monkeypatch, threads, size, random_share):
    # Its reader and its new file are korvel's own, out of the handlers' reach: they run between
    # two pieces, and the extraction gives the value, its output written a few megabytes at a time.
    if threads == "beside a thread":
        request.getfixturevalue("beside_a_thread")
    payload, stream = gzip_payload(size, random_share)
    path = tmp_path / "result.json"
    path.write_bytes(b'{"k": "' + base64.b64encode(stream) + b'"}')
    made = []
    original = File.__init__

    def init(self):
        original(self)
        made.append(self._path)

    monkeypatch.setattr(File, "__init__", init)
    seen = []
    alarm(lambda: made and seen.append(os.path.getsize(made[0])))
    result = _StreamedDict(File.from_path(path)).get_value_as_file("k", decompress=True)
    signal.setitimer(signal.ITIMER_REAL, 0)
    assert result.getvalue_binary() == payload
    assert seen


# --- an abandoned output ------------------------------------------------------------------------

def open_paths():
    paths = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            paths.add(os.readlink(f"/proc/self/fd/{fd}"))
        except OSError:
            pass
    return paths


def test_a_failed_extraction_leaves_no_file_and_no_descriptor(monkeypatch):
    # The output goes at once; its last close, where the kernel frees its pages, comes soon after.
    made = []
    original = File.__init__

    def init(self):
        original(self)
        made.append(self._path)

    monkeypatch.setattr(File, "__init__", init)
    broken = base64.b64encode(b"\x1f\x8b" + random.Random(3).randbytes(100_000))
    view = _StreamedDict(File.from_data(b'{"k": "' + broken + b'"}'))
    with pytest.raises(Exception, match="Error -3"):
        view.get_value_as_file("k", decompress=True)
    assert made and not os.path.exists(made[0])
    for _ in range(500):
        if not any(path.startswith(made[0]) for path in open_paths()):
            break
        threading.Event().wait(0.01)
    assert not any(path.startswith(made[0]) for path in open_paths())
