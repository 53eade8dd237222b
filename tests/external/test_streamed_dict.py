"""The streamed result dictionary: its dictionary interface and the streamed extraction of one
value, checked against the standard library on the same text."""

import array
import base64
import contextlib
import copy
import functools
import gc
import gzip
import io
import json
import logging
import mmap
import os
import random
import signal
import zlib

import pytest

from korvel.core import File
from korvel.external.brevan import _StreamedDict
from tests.check_sites import at_every_check
from tests.collector import collected
from tests.external import file_calls
from tests.external.brevan_fixtures import (ShortReads, ShortSource, alarm, beside_a_thread,  # noqa: F401 - fixtures
                                            deadline, fast_switches, on_sigusr1, race, sparse_file, steps_wait,
                                            with_a_signal_pending)
from tests.interrupt import assert_interrupted_within
from tests.measured import below, holds, retried, seconds
from tests.runtime.fresh import SANITIZED, finish, start

NOT_PRESENT = "result_content is None, first call .execute() before calling get_output()"
BUFFER_ERROR = file_calls.BUFFER_ERROR


@pytest.fixture
def errors(caplog):
    caplog.set_level(logging.ERROR, logger="korvel.external.brevan")
    return lambda: [r.getMessage() for r in caplog.records if r.name == "korvel.external.brevan"]


def view_of(text, encoding="utf-8"):
    return _StreamedDict(File.from_data(text.encode(encoding)), encoding)


class TrackedFile:
    """A file whose handles are kept, to see when they are opened and closed."""

    def __init__(self, data):
        self.data = data
        self.handles = []

    def open_binary(self):
        handle = io.BytesIO(self.data)
        self.handles.append(handle)
        return handle


# --- dictionary interface ---------------------------------------------------------------------

class Counting(_StreamedDict):
    parses = 0

    def to_dict(self):
        type(self).parses += 1
        return super().to_dict()


def test_dictionary_interface_parses_on_demand():
    view = Counting.from_dict({"k": "v", "nested": {"a": [1, 2]}})
    assert type(view) is Counting and view.encoding == "utf-8"
    assert view["k"] == "v" and Counting.parses == 2
    assert view["nested"] == {"a": [1, 2]} and Counting.parses == 3
    assert view.keys() is view.keys() and list(view.keys()) == ["k", "nested"]
    assert "k" in view and "x" not in view and Counting.parses == 3
    assert view.get("x") is None and view.get("x", 5) == 5
    assert dict(view.items()) == view.to_dict() == {"k": "v", "nested": {"a": [1, 2]}}


def test_an_empty_view():
    view = _StreamedDict.from_dict({})
    assert list(view.keys()) == [] and "a" not in view
    with pytest.raises(KeyError) as error:
        view["a"]
    assert error.value.args == ("a",)
    assert view.get("a") is None and view.get("a", 0) == 0


def test_a_file_that_is_not_json():
    view = view_of("not json")
    with pytest.raises(json.JSONDecodeError):
        view.keys()
    assert view._keys is None
    with pytest.raises(json.JSONDecodeError):
        view.get("a")


def test_iterating_the_view_falls_back_on_item_access():
    with pytest.raises(KeyError) as error:
        list(_StreamedDict.from_dict({"a": 1}))
    assert error.value.args == (0,)


def test_get_catches_only_key_error():
    class Failing(_StreamedDict):
        def __getitem__(self, item):
            raise ValueError("boom")

    with pytest.raises(ValueError, match="boom"):
        Failing.from_dict({}).get("a", 1)


def test_the_view_reads_its_file_with_the_encoding_that_wrote_it():
    view = _StreamedDict.from_dict({"k": "v\u00e9"}, encoding="utf-16-le")
    assert view.encoding == "utf-16-le" and view._file.getvalue_binary() == json.dumps({"k": "v\u00e9"}).encode("utf-16-le")
    assert "".join(view.stream_dict_value("k")) == "v\\u00e9"


# --- searches ---------------------------------------------------------------------------------

@pytest.mark.parametrize("data, word, start, buffer_size, expected", [
    (b"0123abcdef89", b"abcdef", 0, 6, 4),  # across two reads
    (b"0123456789", b"x", 0, 4, -1),
    (b"0123456789", b"0", 20, 4, -1),
    (b"xxxxxxxxabcxxxx", b"abc", 10, 4, 8),  # the first read steps back len(word) - 1 bytes
    (b"ab" * 100 + b"c", b"bc", 0, 2, 199),
    (b"0123456789", b"789", 0, 3, 7),
])
def test_find_word_position(data, word, start, buffer_size, expected):
    assert _StreamedDict._find_word_position(io.BytesIO(data), word, start=start, buffer_size=buffer_size) == expected


def test_find_word_position_refuses_a_small_buffer_before_reading():
    class Untouchable:
        def __getattr__(self, name):
            raise AssertionError(name)

    with pytest.raises(ValueError) as error:
        _StreamedDict._find_word_position(Untouchable(), b"abc", buffer_size=2)
    assert error.value.args == (BUFFER_ERROR,)


AHEAD = 4 << 20  # a file of several megabytes, read at every boundary of its own size
SIZE = AHEAD + 200_000
WORD = b"<marker>"


@pytest.mark.parametrize("places, start, buffer_size", [
    ([], 0, 65536),  # not found
    ([0], 0, 65536),
    ([65536 - 3], 0, 65536),  # across two reads
    ([AHEAD - 4], 0, 65536),  # across two large reads
    ([AHEAD], 0, 65536),
    ([SIZE - len(WORD)], 0, 65536),  # at the very end
    ([100, 3 * 65536], 50, 65536),  # the first of two
    ([100, 3 * 65536], 101, 65536),
    ([8], 10, 65536),  # the first read steps back
    ([1000], SIZE + 5, 65536),  # from beyond the end
    ([AHEAD - 2000], 0, 1000),
    ([AHEAD + 10], 0, AHEAD - 1),
    ([AHEAD + 10], 0, AHEAD + 1),
])
@pytest.mark.parametrize("opener", file_calls.READERS.values(), ids=file_calls.READERS)
def test_find_word_position_as_its_loop(tmp_path, places, start, buffer_size, opener):
    data = bytearray(b"." * SIZE)
    for place in places:
        data[place:place + len(WORD)] = WORD
    path = tmp_path / "data"
    path.write_bytes(data)
    handles = opener(path), opener(path)
    ours = file_calls.outcome(lambda f: _StreamedDict._find_word_position(f, WORD, start=start,
                                                                          buffer_size=buffer_size), handles[0])
    twin = file_calls.outcome(lambda f: file_calls.find_word_position_loop(f, WORD, start, buffer_size), handles[1])
    assert ours == twin
    assert getattr(handles[0], "calls", None) == getattr(handles[1], "calls", None)


@pytest.mark.parametrize("opener", [
    lambda path: open(path, "rb"),
    lambda path: io.BytesIO(b""),
    lambda path: io.FileIO(path, "a"),  # its reads fail
    lambda path: file_calls.Recording(io.BytesIO(b"xx<marker>")),
], ids=["empty file", "empty memory", "write only", "plain object"])
def test_find_word_position_on_small_or_unreadable_files(tmp_path, opener):
    path = tmp_path / "data"
    path.write_bytes(b"")
    ours = file_calls.outcome(lambda f: _StreamedDict._find_word_position(f, WORD), opener(path))
    twin = file_calls.outcome(lambda f: file_calls.find_word_position_loop(f, WORD), opener(path))
    assert ours == twin


def test_a_read_replaced_on_the_handle_gets_the_loops_reads(tmp_path):
    path = tmp_path / "data"
    path.write_bytes(b"." * 200_000 + WORD)
    sizes = []
    with open(path, "rb") as handle:
        read = handle.read
        handle.read = lambda size: sizes.append(size) or read(size)
        assert _StreamedDict._find_word_position(handle, WORD) == 200_000
    assert sizes == [65536] * 4


def test_a_failing_read_of_a_plain_object(tmp_path):
    class Failing(io.BytesIO):
        reads = 0

        def read(self, size=-1):
            self.reads += 1
            if self.reads == 3:
                raise OSError("disk")
            return super().read(size)

    data = b"." * 300_000
    ours = file_calls.outcome(lambda f: _StreamedDict._find_word_position(f, WORD), Failing(data))
    assert ours == file_calls.outcome(lambda f: file_calls.find_word_position_loop(f, WORD), Failing(data))
    assert ours == ((OSError, "disk"), 2 * 65536 - 2 * (len(WORD) - 1))


def test_stream_between_strings():
    data = io.BytesIO(b'xx"0123456789"yy')
    chunks = _StreamedDict._stream_between_strings(data, b'"', b'"', buffer_size=4)
    assert data.tell() == 0  # nothing runs before the first item
    assert list(chunks) == [b"0123", b"4567", b"89"]
    assert list(_StreamedDict._stream_between_strings(io.BytesIO(b"ab:cdef"), b":", buffer_size=3)) == [b"cde", b"f"]
    with pytest.raises(ValueError) as error:
        next(_StreamedDict._stream_between_strings(io.BytesIO(b'a"b'), b'"', b'"'))
    assert error.value.args == ("Could not find b'\"' in file.",)


# --- searches in periodic text: near-matches at every byte --------------------------------------

PERIODIC = AHEAD + 300_000


def periodic_word(k):
    """A word that matches the text of `a`s but for its last byte, and its loop's buffer size."""
    return b"a" * k + b"b", 65536 if k < 65535 else 4 * 65536


@pytest.mark.parametrize("k, at", [
    (0, None), (1, None), (299, None), (15_999, None), (65_535, None),
    (299, 65536 - 150),  # across two of the loop's reads
    (15_999, (256 << 10) - 8000),  # across two reads ahead alone
    (15_999, AHEAD - 8000),  # across two reads ahead beside a thread
    (65_535, AHEAD - 30_000),
])
@pytest.mark.parametrize("opener", ["BufferedReader", "BytesIO", "plain object"])
@pytest.mark.parametrize("threads", ["alone", "beside a thread"])
def test_near_matches_in_periodic_text_as_its_loop(tmp_path, request, k, at, opener, threads):
    if threads == "beside a thread":
        request.getfixturevalue("beside_a_thread")
    word, buffer_size = periodic_word(k)
    data = bytearray(b"a" * PERIODIC)
    if at is not None:
        data[at + k] = ord("b")
    path = tmp_path / "data"
    path.write_bytes(data)
    handles = file_calls.READERS[opener](path), file_calls.READERS[opener](path)
    ours = file_calls.outcome(lambda f: _StreamedDict._find_word_position(f, word, buffer_size=buffer_size), handles[0])
    twin = file_calls.outcome(lambda f: file_calls.find_word_position_loop(f, word, 0, buffer_size), handles[1])
    assert ours == twin
    assert getattr(handles[0], "calls", None) == getattr(handles[1], "calls", None)


def periodic_key_text(pairs, key_pairs):
    """A result of `":` repeated, and its key, `:"` repeated and `:x`, which matches the text before
    it but for its end: (the text, the key)."""
    key = ':"' * key_pairs + ":x"
    return ('":' * pairs + '"' + key + '": "dmFsdWU="}').encode(), key


@pytest.mark.parametrize("key_pairs", [0, 150, 8000, 32_000])
def test_a_key_in_periodic_text_as_its_loop(key_pairs):
    text, key = periodic_key_text(300_000, key_pairs)
    result = result_of(lambda: _StreamedDict(File.from_data(text)).get_value_as_file(key))
    assert result == b"value"
    assert result_of(lambda: file_calls.get_value_as_file_loop(_StreamedDict(File.from_data(text)), key)) == result


@pytest.mark.alone
@pytest.mark.parametrize("search", ["key search", "extraction"])
def test_a_search_in_periodic_text_costs_what_its_loop_costs(tmp_path, search):
    """std::string_view::find compares the word wherever its first byte stands: 16 KB at every
    other byte of 4 MB took seconds, the loop's bytes.find a few hundredths."""
    if search == "key search":
        path = tmp_path / "hay"
        path.write_bytes(b"ab" * (2 << 20))
        word = b"ab" * 7999 + b"b"

        def find(find_word_position):
            with open(path, "rb") as f:
                assert find_word_position(f, word) == -1

        ours, loop = (lambda: find(_StreamedDict._find_word_position),
                      lambda: find(file_calls.find_word_position_loop))
    else:
        text, key = periodic_key_text(2 << 20, 8000)
        ours = lambda: _StreamedDict(File.from_data(text)).get_value_as_file(key)  # noqa: E731
        loop = lambda: file_calls.get_value_as_file_loop(_StreamedDict(File.from_data(text)), key)  # noqa: E731

    def measure():
        below(min(seconds(ours) for _ in range(2)), 3 * min(seconds(loop) for _ in range(2)) + 0.05,
              "the least seconds of korvel's and of the loop's")

    retried(measure)


# --- reads that bring less than they ask --------------------------------------------------------

SHORT = json.dumps({
    "pad": "x" * 300_000,
    "k": "value",
    "b": base64.b64encode(random.Random(11).randbytes(150_000)).decode(),
    "g": base64.b64encode(gzip.compress(random.Random(12).randbytes(100_000))).decode(),
}).encode()
K_AT = SHORT.index(b'"k":')


def short_find(find, word, **kwargs):
    def call(source):
        return find(source.open_binary(), word, kwargs.get("start", 0), kwargs.get("buffer_size", 65536))
    return call


@pytest.mark.parametrize("sizes", [(2, 4096, 65536), (1, 3, 7000)], ids=["a few bytes at times", "never much"])
@pytest.mark.parametrize("ours, twin", [
    (short_find(lambda f, w, start, size: _StreamedDict._find_word_position(f, w, start=start, buffer_size=size),
                b'"k":'), short_find(file_calls.find_word_position_loop, b'"k":')),
    (short_find(lambda f, w, start, size: _StreamedDict._find_word_position(f, w, start=start, buffer_size=size),
                b'"absent":', buffer_size=4096), short_find(file_calls.find_word_position_loop, b'"absent":',
                                                             buffer_size=4096)),
    (lambda source: list(_StreamedDict._stream_between_strings(source.open_binary(), b'"', b'"', start=K_AT + 4,
                                                               buffer_size=3)),
     lambda source: list(file_calls.stream_between_strings_loop(source.open_binary(), b'"', b'"', K_AT + 4, 3))),
    (lambda source: list(_StreamedDict(source).stream_dict_value("k")),
     lambda source: list(file_calls.stream_dict_value_loop(_StreamedDict(source), "k"))),
    (lambda source: list(_StreamedDict(source).stream_dict_value("b", buffer_size=5000)),
     lambda source: list(file_calls.stream_dict_value_loop(_StreamedDict(source), "b", 5000))),
    (lambda source: result_of(lambda: _StreamedDict(source).get_value_as_file("b")),
     lambda source: file_calls.get_value_as_file_loop(_StreamedDict(source), "b")),
    (lambda source: result_of(lambda: _StreamedDict(source).get_value_as_file("g", decompress=True)),
     lambda source: file_calls.get_value_as_file_loop(_StreamedDict(source), "g", decompress=True)),
    (lambda source: result_of(lambda: _StreamedDict(source).get_value_as_file("absent")),
     lambda source: file_calls.get_value_as_file_loop(_StreamedDict(source), "absent")),
], ids=["search", "search to the end", "between markers", "value", "value in chunks", "file", "file, gzip",
        "file, no key"])
def test_short_reads_are_no_end_of_the_file(sizes, ours, twin):
    # The loop goes on until a read brings nothing; every path gives its result, read for read.
    mine, theirs = ShortSource(SHORT, sizes=sizes), ShortSource(SHORT, sizes=sizes)
    assert ours(mine) == twin(theirs)
    assert [h.reads for h in mine.handles] == [h.reads for h in theirs.handles]


@pytest.mark.parametrize("sizes", [(1,), (2,), (1, 4)], ids=["1 byte", "2 bytes", "1 or 4 bytes"])
@pytest.mark.parametrize("data, word, buffer_size, expected", [
    (b"." * 100 + b"WORDWORD", b"WORDWORD", 8, 100),
    (b"." * 100 + b"WORDWORD", b"WORDWORD", 9, 100),
    (b"." * 300, b"WORDWORD", 8, -1),
])
def test_reads_shorter_than_the_step_back_end_the_search(deadline, sizes, data, word, buffer_size, expected):
    # Each pass steps back further than such reads bring: the pass reads on until its buffer is full.
    deadline(5)
    mine, theirs = ShortReads(data, sizes=sizes), ShortReads(data, sizes=sizes)
    assert _StreamedDict._find_word_position(mine, word, buffer_size=buffer_size) == expected
    assert file_calls.find_word_position_loop(theirs, word, buffer_size=buffer_size) == expected
    assert (mine.reads, mine.tell()) == (theirs.reads, theirs.tell())


class OddRead(ShortReads):
    """Reads of 3 bytes at most, read `at` of them `odd` instead (a copy)."""

    def __init__(self, data, at, odd):
        super().__init__(data, sizes=(3,))
        self.at, self.odd = at, odd

    def read(self, n=-1):
        if len(self.reads) == self.at:
            self.reads.append((n, "odd"))
            return copy.copy(self.odd)
        return super().read(n)


@pytest.mark.parametrize("at", [0, 1], ids=["first read", "read on after a short one"])
@pytest.mark.parametrize("odd", [7, "WO", bytearray(b"WO"), None, b""], ids=repr)
def test_a_read_that_brings_no_bytes_gives_the_loops_result(at, odd):
    mine, theirs = OddRead(b"." * 40 + b"WORD", at, odd), OddRead(b"." * 40 + b"WORD", at, odd)
    ours = file_calls.outcome(lambda f: _StreamedDict._find_word_position(f, b"WORD", buffer_size=8), mine)
    twin = file_calls.outcome(lambda f: file_calls.find_word_position_loop(f, b"WORD", buffer_size=8), theirs)
    assert (ours, mine.reads) == (twin, theirs.reads)


def test_short_reads_give_the_value(errors):
    assert "".join(_StreamedDict(ShortSource(SHORT)).stream_dict_value("k")) == "value"
    assert _StreamedDict(ShortSource(SHORT)).get_value_as_file("b").getvalue_binary() == \
        base64.b64decode(json.loads(SHORT)["b"])
    assert errors() == []


def test_a_stream_that_shrinks_during_a_search_ends_it_where_it_now_ends(deadline):
    # The loop would step back at the new end and read the same bytes again forever; the size read
    # again shows the file shorter.
    class Shrinking(ShortReads):
        def read(self, n=-1):
            if len(self.reads) == 3:  # ahead of the handle
                self.f.truncate(250_000)
            return super().read(n)

    deadline(5)
    f = Shrinking(b"." * 400_000, sizes=(65536,))
    assert (_StreamedDict._find_word_position(f, b"WORD"), f.tell()) == (-1, 250_000)


# --- stream_dict_value ------------------------------------------------------------------------

@pytest.mark.parametrize("text, key, chunks", [
    ('{"k": "abc"}', "k", ["abc"]),
    ('{"k":"abc"}', "k", ["abc"]),
    ('{"k":\n   "abc"}', "k", ["abc"]),
    ('{"k": ""}', "k", []),
    ('{"o": {"k": "inner"}, "k": "outer"}', "k", ["inner"]),
    ('{"k": "ab\\"cd"}', "k", ["ab\\"]),  # an escaped quote ends the value
    ('{"k": "a\\nb"}', "k", ["a\\nb"]),
    ('{"1": "one"}', 1, ["one"]),
])
def test_stream_dict_value(text, key, chunks):
    assert list(view_of(text).stream_dict_value(key)) == chunks


def test_stream_dict_value_in_chunks_of_buffer_size():
    view = view_of('{"k": "abcdefg"}')
    assert list(view.stream_dict_value("k", buffer_size=1)) == list("abcdefg")
    assert list(view.stream_dict_value("k", buffer_size=3)) == ["abc", "def", "g"]


@pytest.mark.parametrize("text, key, message", [
    ('{"a": "x"}', "b", "Could not find key b in file"),
    ('{"a" : "x"}', "a", "Could not find key a in file"),
    (json.dumps({"\u00e9": "x"}), "\u00e9", "Could not find key \u00e9 in file"),
    ('{"a": "x"}', "b\u0000c", "Could not find key b\u0000c in file"),
    ('{"k": "x', "k", "Could not find b'\"' in file."),
    # A value that is not a string is not taken from whatever quotes follow it.
    ('{"k": 1, "b": "x"}', "k", "Value of key k in file is not a string"),
    ('{"k": null, "b": "x"}', "k", "Value of key k in file is not a string"),
    ('{"k": {"b": "x"}}', "k", "Value of key k in file is not a string"),
    ('{"k": ["x"]}', "k", "Value of key k in file is not a string"),
])
def test_stream_dict_value_errors(text, key, message, errors):
    view = view_of(text)
    stream = view.stream_dict_value(key)  # raises nothing yet
    with pytest.raises(ValueError) as error:
        next(stream)
    assert error.value.args == (message,)
    assert view.get_value_as_file(key) is None
    assert errors() == [NOT_PRESENT]


class OddAfterKey(io.BytesIO):
    """A reader whose second read, the first after the key, gives `odd(bytes)`; its reads' sizes kept."""

    def __init__(self, data, odd):
        super().__init__(data)
        self.odd, self.reads = odd, []

    def read(self, n=-1):
        self.reads.append(n)
        data = super().read(n)
        return self.odd(data) if len(self.reads) == 2 else data


class OddSource:
    """A `_file` whose handles are OddAfterKey readers over `data`."""

    def __init__(self, data, odd):
        self.data, self.odd, self.handles = data, odd, []

    def open_binary(self):
        self.handles.append(OddAfterKey(self.data, self.odd))
        return self.handles[-1]


class Tail:
    """A read or a piece that bytes and str take through its __radd__ alone; the join gives
    `kind` of what they hold and it, where one is given."""

    def __init__(self, data, kind=None):
        self.data, self.kind = data, kind

    def __radd__(self, other):
        joined = other + self.data
        return joined if self.kind is None else self.kind(joined)

    def __len__(self):
        return len(self.data)


class MarkedBytes(bytes):
    """A read whose own __radd__, which the join calls before bytes' own, marks where it starts."""

    def __radd__(self, other):
        return other + b"!" + bytes(self)


def mapped(data):
    memory = mmap.mmap(-1, len(data))
    memory.write(data)
    return memory


def released(data):
    view = memoryview(data)
    view.release()
    return view


@pytest.mark.parametrize("odd, refused", [
    pytest.param(memoryview, None, id="memoryview"),
    pytest.param(lambda b: memoryview(bytearray(b)), None, id="memoryview of a bytearray"),
    pytest.param(lambda b: memoryview(b).cast("I"), None, id="memoryview of wider items"),
    pytest.param(lambda b: memoryview(b).cast("B", (2, len(b) // 2)), None, id="2-d memoryview"),
    pytest.param(lambda b: memoryview(b + b)[::2], TypeError, id="memoryview with steps"),
    pytest.param(released, ValueError, id="released memoryview"),
    pytest.param(bytearray, None, id="bytearray"),
    pytest.param(lambda b: array.array("B", b), None, id="array"),
    pytest.param(lambda b: array.array("H", b), None, id="array of wider items"),
    pytest.param(mapped, None, id="mmap"),
    pytest.param(lambda b: memoryview(mapped(b))[:], None, id="mmap slice"),
    pytest.param(lambda b: b.decode(), None, id="str"),
    pytest.param(lambda b: 7, TypeError, id="int"),
    pytest.param(lambda b: None, None, id="None"),
    pytest.param(Tail, None, id="__radd__ of another type"),
    pytest.param(MarkedBytes, ValueError, id="bytes subclass with its own __radd__"),
    pytest.param(lambda b: Tail(b, bytearray), None, id="__radd__ giving a bytearray"),
])
def test_the_read_after_the_key_joins_as_bytes_plus_the_read(odd, refused):
    # What `bytes + read()` gives, through the read's __radd__ too, is what the check looks at, as
    # the loop looks at it; the rest fails as that does, or as the loop's test of the read's truth.
    # A read that is false ends the check, and the marker search reads on. A text stream's read
    # counts as its UTF-8.
    data = b'{"a": 1, "k": "' + b"Q" * 70_000 + b'"}'

    def outcome(call):
        try:
            result = call()
        except Exception as error:  # noqa: BLE001 - the failure itself is compared
            return type(error), str(error)
        return result.getvalue_binary() if isinstance(result, File) else result

    calls = {
        "stream": (lambda view: list(view.stream_dict_value("k")),
                   lambda view: list(file_calls.stream_dict_value_loop(view, "k")),
                   ["Q" * 65536, "Q" * 4464]),
        "file": (lambda view: view.get_value_as_file("k", base64_decode=False),
                 lambda view: file_calls.get_value_as_file_loop(view, "k", base64_decode=False),
                 b"Q" * 70_000),
        "base64": (lambda view: view.get_value_as_file("k"),
                   lambda view: file_calls.get_value_as_file_loop(view, "k"),
                   base64.b64decode(b"Q" * 70_000)),
    }
    for name, (ours, twin, value) in calls.items():
        mine, theirs = OddSource(data, odd), OddSource(data, odd)
        got = outcome(lambda: ours(_StreamedDict(mine)))
        assert got == outcome(lambda: twin(_StreamedDict(theirs))), name
        assert [h.reads for h in mine.handles] == [h.reads for h in theirs.handles], name
        if refused is None:
            assert got == value, name
        elif refused is ValueError and name != "stream":
            assert got is None, name
        else:
            assert got[0] is refused, name


@pytest.mark.parametrize("buffer_size", [0, -1])
def test_a_buffer_below_one_byte(buffer_size):
    stream = view_of('{"k": "abc"}').stream_dict_value("k", buffer_size=buffer_size)
    with pytest.raises(ValueError, match=BUFFER_ERROR):
        next(stream)


def test_a_key_longer_than_the_key_search_buffer():
    key = "k" * 65536
    with pytest.raises(ValueError, match=BUFFER_ERROR):
        next(view_of(json.dumps({key: "v"})).stream_dict_value(key, buffer_size=1 << 20))


def test_a_multibyte_character_across_a_cut():
    view = view_of('{"k": "a\u00e9b"}')
    with pytest.raises(UnicodeDecodeError):
        list(view.stream_dict_value("k", buffer_size=2))
    assert list(view.stream_dict_value("k", buffer_size=3)) == ["a\u00e9", "b"]


def test_the_generator_holds_its_handle_from_first_item_to_end():
    file = TrackedFile(b'{"k": "abcdef"}')
    view = _StreamedDict(file)
    stream = view.stream_dict_value("k", buffer_size=2)
    assert file.handles == []
    assert next(stream) == "ab"
    assert not file.handles[0].closed
    assert list(stream) == ["cd", "ef"]
    assert file.handles[0].closed

    closed_early = view.stream_dict_value("k", buffer_size=2)
    next(closed_early)
    closed_early.close()
    assert file.handles[1].closed

    dropped = view.stream_dict_value("k", buffer_size=2)
    next(dropped)
    del dropped
    assert file.handles[2].closed

    failing = view.stream_dict_value("missing")
    with pytest.raises(ValueError):
        next(failing)
    assert file.handles[3].closed
    assert list(failing) == []


# --- get_value_as_file ------------------------------------------------------------------------

def reference(text):
    """The value's bytes as base64.b64decode gives them block by block (65536 characters while
    streaming, then 16384, 4096, ... 4), or None where the extraction gives None."""
    out, size = b"", 4 ** 8
    try:
        while size >= 4:
            while len(text) >= size:
                out += base64.b64decode(text[:size])
                text = text[size:]
            size //= 4
        if text:
            return None
    except ValueError:
        return None
    return out


def extract(text, **kwargs):
    result = _StreamedDict.from_dict({"a": 1, "k": text}).get_value_as_file("k", **kwargs)
    return None if result is None else result.getvalue_binary()


def random_texts():
    rng = random.Random(7)
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    texts = []
    for _ in range(300):
        length = rng.choice([rng.randrange(0, 40), rng.randrange(0, 400), 4 * rng.randrange(0, 100)])
        chars = [rng.choice(alphabet) if rng.random() > 0.08 else rng.choice("=!- .#") for _ in range(length)]
        texts.append("".join(chars))
    for length in (65532, 65536, 65537, 65540, 65536 + 16384 + 8):
        texts.append(base64.b64encode(rng.randbytes(length))[:length].decode())
    texts.append(base64.b64encode(b"abc").decode() + "=" + "QUJD" * 10)  # data after the padding
    return texts


def test_decoding_matches_the_standard_library_block_by_block(errors):
    failures = 0
    for text in random_texts():
        expected = reference(text)
        assert extract(text) == expected, text[:80]
        failures += expected is None
    assert failures > 0 and len(errors()) == failures


@pytest.mark.parametrize("text, expected", [
    ("", b""),
    (base64.b64encode(b"x" * 49152).decode(), b"x" * 49152),  # exactly 65536 characters: one block
    (base64.b64encode(b"x" * 49152).decode() + "Q", None),
    ("QUJD\u00e9QUJD", None),  # a character outside ASCII
])
def test_value_edge_cases(text, expected):
    assert extract(text) == expected


def test_raw_value_without_decoding():
    assert extract("a\u00e9\\u00e9", base64_decode=False) == b"a\\u00e9\\\\u00e9"
    assert extract("", base64_decode=False) == b""


def test_decompression():
    payload = os.urandom(300_000) + b"text " * 200_000
    text = base64.b64encode(gzip.compress(payload)).decode()
    assert extract(text, decompress=True) == payload
    assert extract(text, decompress=True, base64_decode=False) == payload
    assert extract("", decompress=True) == b""


def test_a_highly_compressed_value():
    payload = bytes(64 << 20)
    assert extract(base64.b64encode(gzip.compress(payload)).decode(), decompress=True) == payload


@pytest.mark.parametrize("data", [b"not gzip at all", gzip.compress(b"abc" * 1000)[:-12]],
                         ids=["not gzip", "cut short"])
def test_a_value_that_is_no_whole_gzip_stream(data, errors):
    with pytest.raises(zlib.error):
        extract(base64.b64encode(data).decode(), decompress=True)
    assert errors() == []


def gzip_cases():
    payload = random.Random(3).randbytes(3 << 20)
    whole = gzip.compress(payload, 1)
    return {
        "whole": whole,
        "a wrong check at its end": whole[:-8] + bytes([whole[-8] ^ 1]) + whole[-7:],
        "a broken block inside": whole[:len(whole) // 2] + bytes(64) + whole[len(whole) // 2 + 64:],
        "no gzip": b"not gzip at all" * 20_000,
        "cut short": whole[:-12],
        "bytes after its end": whole + b"after the end" * 10_000,
        "two members": gzip.compress(b"a" * 100_000) + gzip.compress(b"b" * 100_000),
        "more output than a piece holds": gzip.compress(bytes(40 << 20), 1),
    }


GZIP_CASES = gzip_cases()


def outcome(call):
    try:
        return "value", call()
    except zlib.error as e:
        return "zlib.error", str(e)


@pytest.mark.parametrize("beside", ["alone", "beside a thread"])  # beside one, chunks go in pieces
@pytest.mark.parametrize("case", GZIP_CASES)
def test_a_decompressed_value_and_its_errors_are_the_loops(tmp_path, request, case, beside):
    path = tmp_path / "r.json"
    path.write_bytes(b'{"k": "' + base64.b64encode(GZIP_CASES[case]) + b'"}')
    expected = outcome(lambda: file_calls.get_value_as_file_loop(_StreamedDict(File.from_path(path)), "k",
                                                                 decompress=True))
    if beside != "alone":
        request.getfixturevalue("beside_a_thread")
    got = outcome(lambda: _StreamedDict(File.from_path(path)).get_value_as_file("k", decompress=True)
                  .getvalue_binary())
    assert got == expected


def test_a_large_value_from_a_keyed_result():
    payload = os.urandom(3 << 20)
    view = _StreamedDict.from_dict({"first": "x" * 200_000, "output_xml": base64.b64encode(payload).decode()})
    result = view.get_value_as_file("output_xml")
    assert isinstance(result, File) and result.getvalue_binary() == payload
    assert view.get_value_as_file("first", base64_decode=False).getvalue_binary() == b"x" * 200_000


# --- get_value_as_file against its loop: a caller's handle and overrides -----------------------

class RecordedFile:
    """A `_file` of the caller's whose handles record every call they get."""

    def __init__(self, data):
        self.data, self.handles = data, []

    def open_binary(self):
        self.handles.append(file_calls.Recording(io.BytesIO(self.data)))
        return self.handles[-1]


def result_of(call):
    try:
        result = call()
    except Exception as error:  # noqa: BLE001 - the failure itself is compared
        return type(error), str(error)
    return result if result is None or isinstance(result, bytes) else result.getvalue_binary()


LARGE = base64.b64encode(random.Random(5).randbytes(400_000)).decode()  # chunks and blocks of every size
GZIPPED = base64.b64encode(gzip.compress(random.Random(6).randbytes(400_000))).decode()
BROKEN_GZIP = GZIPPED[:100_000] + ("A" if GZIPPED[100_000] != "A" else "B") + GZIPPED[100_001:]
VALUES = {
    "base64": (json.dumps({"a": 1, "k": LARGE, "z": "x"}), {}),
    "gzip": (json.dumps({"k": GZIPPED}), {"decompress": True}),
    "text": (json.dumps({"k": "t\u00e9xt " * 40_000}), {"base64_decode": False}),
    "utf-8 text": (json.dumps({"k": "t\u00e9xt " * 40_000}, ensure_ascii=False), {"base64_decode": False}),
    "utf-8 cut in a character": (json.dumps({"k": "a\u00e9" * 40_000}, ensure_ascii=False), {"base64_decode": False}),
    "utf-8 in base64": (json.dumps({"k": LARGE[:200_000] + "\u00e9" + LARGE[200_000:]}, ensure_ascii=False), {}),
    "missing key": (json.dumps({"a": LARGE}), {}),
    "not a string": (json.dumps({"k": 5, "b": LARGE}), {}),
    "base64 left over": (json.dumps({"k": LARGE[:-1]}), {}),
    # the gzip error of an early block comes before the base64 error at the end
    "broken gzip, base64 left over": (json.dumps({"k": BROKEN_GZIP[:-1]}), {"decompress": True}),
}


@pytest.mark.parametrize("file", ["caller's handle", "File"])
@pytest.mark.parametrize("name", VALUES)
def test_get_value_as_file_as_its_loop(name, file):
    text, options = VALUES[name]
    make = RecordedFile if file == "caller's handle" else File.from_data
    ours, twin = make(text.encode()), make(text.encode())
    result = result_of(lambda: _StreamedDict(ours).get_value_as_file("k", **options))
    assert result == result_of(lambda: file_calls.get_value_as_file_loop(_StreamedDict(twin), "k", **options))
    if file == "caller's handle":
        assert [h.calls for h in ours.handles] == [h.calls for h in twin.handles]


class Recorded(_StreamedDict):
    """Overrides that record their calls, each as the caller's code would write it."""

    calls = []

    @staticmethod
    def _find_word_position(file, word, *, start=0, buffer_size=65536):
        Recorded.calls.append(("find", word, start, buffer_size))
        return _StreamedDict._find_word_position(file, word, start=start, buffer_size=buffer_size)

    @classmethod
    def _stream_between_strings(cls, file, string_from, string_to=None, *, start=0, buffer_size=65536):
        cls.calls.append(("between", string_from, string_to, start, buffer_size))
        for chunk in super()._stream_between_strings(file, string_from, string_to, start=start,
                                                     buffer_size=buffer_size):
            cls.calls.append(("chunk", len(chunk)))
            yield chunk


class Yields(_StreamedDict):
    def stream_dict_value(self, key):  # written against the documented call
        yield from super().stream_dict_value(key)


class Returns(_StreamedDict):
    def stream_dict_value(self, key):
        return super().stream_dict_value(key)


class Smaller(_StreamedDict):
    def stream_dict_value(self, key):
        return super().stream_dict_value(key, buffer_size=1000)


@pytest.mark.parametrize("cls", [Recorded, Yields, Returns, Smaller], ids=lambda c: c.__name__)
@pytest.mark.parametrize("name", ["base64", "gzip", "utf-8 text", "utf-8 cut in a character", "missing key"])
def test_get_value_as_file_calls_the_overrides_as_its_loop(cls, name):
    text, options = VALUES[name]
    results, calls = [], []
    for run in (lambda v: v.get_value_as_file("k", **options),
                lambda v: file_calls.get_value_as_file_loop(v, "k", **options, stream=v.stream_dict_value("k"))):
        Recorded.calls = []
        results.append(result_of(lambda: run(cls(File.from_data(text.encode())))))
        calls.append(Recorded.calls)
    assert results[0] == results[1] and calls[0] == calls[1]


class Text(str):
    """Text whose own `+` keeps it Text."""

    def __add__(self, other):
        return Text(str(self) + other)


class MarkedText(str):
    """A piece whose own __radd__, which the join calls before str's own, marks where it starts."""

    def __radd__(self, other):
        return other + "!" + str(self)


class OddPiece(_StreamedDict):
    """A stream of small pieces whose second is `odd(piece)`."""

    odd = None

    def stream_dict_value(self, key):
        for i, piece in enumerate(super().stream_dict_value(key, buffer_size=1000)):
            yield type(self).odd(piece) if i == 1 else piece


@pytest.mark.parametrize("odd", [
    pytest.param(Tail, id="__radd__ of another type"),
    pytest.param(MarkedText, id="str subclass with its own __radd__"),
    pytest.param(lambda s: Tail(s, Text), id="__radd__ giving a str subclass that joins on"),
    pytest.param(lambda s: Tail(s, list), id="__radd__ giving a list"),
    pytest.param(Text, id="str subclass with its own __add__"),
    pytest.param(type("Plain", (str,), {}), id="str subclass"),
    pytest.param(lambda s: 7, id="int"),
])
def test_the_extraction_joins_its_pieces_as_pending_plus_the_piece(odd):
    # `pending += piece` as the interpreter adds them; what it gives is measured, cut and decoded
    # as the loop does, and joins the next piece.
    text = json.dumps({"a": 1, "k": LARGE[:140_000]})
    results = []
    for run in (lambda v: v.get_value_as_file("k"),
                lambda v: file_calls.get_value_as_file_loop(v, "k", stream=v.stream_dict_value("k"))):
        OddPiece.odd = staticmethod(odd)
        results.append(result_of(lambda: run(OddPiece(File.from_data(text.encode())))))
    assert results[0] == results[1]
    if isinstance(odd, type) and issubclass(odd, str) and odd is not MarkedText:
        assert results[0] == base64.b64decode(LARGE[:140_000])


@pytest.mark.parametrize("generator", ["stream_dict_value", "_stream_between_strings"])
def test_a_generator_in_a_reference_cycle_is_collected_and_closes_its_handle(generator):
    file = TrackedFile(b'{"k": "value"}')

    def cycle():
        view = _StreamedDict(file)
        if generator == "stream_dict_value":
            stream = view.stream_dict_value("k", buffer_size=2)
            assert next(stream) == "va"
            view.cycle = stream  # view -> generator -> view
            return view
        handle = io.BytesIO(file.data)
        stream = view._stream_between_strings(handle, b': "', b'"', buffer_size=3)
        assert next(stream) == b"val"
        handle.cycle = stream  # handle -> generator -> handle
        return handle

    assert collected(cycle)
    if generator == "stream_dict_value":
        assert file.handles[0].closed


# --- Ctrl-C during a long extraction ----------------------------------------------------------

class SmallChunks(_StreamedDict):
    """Streams in small chunks, so that a 16 MB value takes about a second."""

    def stream_dict_value(self, key, *, buffer_size=65536):
        return super().stream_dict_value(key, buffer_size=8)


@pytest.fixture(scope="module")
def long_value():
    return b'{"k": "' + b"A" * 16_000_000 + b'"}'


class OwnBytesIO(io.BytesIO):
    """A caller's handle: the search makes the loop's small reads on it."""


@pytest.mark.alone
@pytest.mark.parametrize("read", [
    lambda data: _StreamedDict._find_word_position(OwnBytesIO(data), b"zz", buffer_size=2),
    lambda data: "".join(_StreamedDict(TrackedFile(data)).stream_dict_value("k", buffer_size=8)),
    lambda data: SmallChunks(TrackedFile(data)).get_value_as_file("k"),
], ids=["word search", "value stream", "value as file"])
def test_ctrl_c_ends_a_long_extraction(read, long_value, monkeypatch):
    handles = []
    monkeypatch.setattr(TrackedFile, "open_binary", lambda self: handles.append(io.BytesIO(self.data)) or handles[-1])
    assert_interrupted_within(lambda: read(long_value), 0.5)
    # the generator's end leaves its handle as any failure does
    assert all(handle.closed for handle in handles)


# --- names the loops look up, patched or rebound by the caller ----------------------------------

class Spy:
    """Wraps the class member `name` of _StreamedDict, recording each call as the caller's patch
    (unittest.mock.patch.object) would see it."""

    def __init__(self, name):
        self.name, self.calls = name, []
        self.original = _StreamedDict.__dict__[name]

    def install(self, monkeypatch):
        spy, original = self, self.original
        if self.name == "stream_dict_value":
            def member(self, key, **kwargs):
                spy.calls.append(key)
                yield from original(self, key, **kwargs)
        elif self.name == "_find_word_position":
            def member(file, word, *, start=0, buffer_size=65536):
                spy.calls.append((word, start, buffer_size))
                return original.__func__(file, word, start=start, buffer_size=buffer_size)
            member = staticmethod(member)
        else:
            def member(cls, file, string_from, string_to=None, *, start=0, buffer_size=65536):
                spy.calls.append((string_from, string_to, start, buffer_size))
                yield from original.__func__(cls, file, string_from, string_to, start=start, buffer_size=buffer_size)
            member = classmethod(member)
        monkeypatch.setattr(_StreamedDict, self.name, member)


@pytest.mark.parametrize("name", ["stream_dict_value", "_find_word_position", "_stream_between_strings"])
@pytest.mark.parametrize("value", ["base64", "gzip", "missing key"])
def test_a_member_patched_on_the_class_is_called_as_the_loop_calls_it(name, value, monkeypatch):
    text, options = VALUES[value]
    outcomes = []
    for run in (lambda v: v.get_value_as_file("k", **options),
                lambda v: file_calls.get_value_as_file_loop(v, "k", **options, stream=v.stream_dict_value("k"))):
        spy = Spy(name)
        with monkeypatch.context() as patch:
            spy.install(patch)
            outcomes.append((result_of(lambda: run(_StreamedDict(File.from_data(text.encode())))), spy.calls))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][1] or (value, name) == ("missing key", "_stream_between_strings")
    if name == "_find_word_position" and value != "missing key":
        assert len(outcomes[0][1]) == 3  # the key, then both quotes


class RecordingModule:
    """Stands for a module the loops call into, recording the calls of `names` (sizes only)."""

    def __init__(self, module, *names):
        self.module, self.names, self.calls = module, names, []

    def __getattr__(self, name):
        value = getattr(self.module, name)
        if name not in self.names:
            return value

        def call(data, *args):
            self.calls.append((name, len(data), *args))
            return value(data, *args)

        return call


class RecordingDecompressor:
    def __init__(self, inner, calls):
        self.inner, self.calls = inner, calls

    def decompress(self, data):
        self.calls.append(("decompress", len(data)))
        return self.inner.decompress(data)

    def __getattr__(self, name):
        return getattr(self.inner, name)


@pytest.mark.parametrize("module", ["base64", "zlib"])
@pytest.mark.parametrize("value", ["base64", "gzip", "broken gzip, base64 left over", "utf-8 in base64"])
def test_a_rebound_module_gets_the_loops_calls(module, value, monkeypatch):
    import korvel.external.brevan as brevan

    text, options = VALUES[value]
    outcomes = []
    for target in (brevan, file_calls):
        if module == "base64":
            recorder = RecordingModule(base64, "b64decode")
        else:
            recorder = RecordingModule(zlib)
            recorder.decompressobj = lambda *args: recorder.calls.append(("decompressobj", *args)) or \
                RecordingDecompressor(zlib.decompressobj(*args), recorder.calls)
        with monkeypatch.context() as patch:
            patch.setattr(target, module, recorder)
            view = _StreamedDict(File.from_data(text.encode()))
            if target is brevan:
                result = result_of(lambda: view.get_value_as_file("k", **options))
            else:
                result = result_of(lambda: file_calls.get_value_as_file_loop(view, "k", **options))
        outcomes.append((result, recorder.calls))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][1]


# --- signal handlers in the middle of a call ----------------------------------------------------

HUGE = 64 << 20  # sparse: long enough to search that the handler runs in the middle


@pytest.mark.parametrize("action", ["seeks to the start", "appends the word"])
@pytest.mark.parametrize("find", [_StreamedDict._find_word_position, file_calls.find_word_position_loop],
                         ids=["korvel", "loop"])
def test_a_signal_handler_during_a_search_sees_and_moves_the_handle_as_in_the_loop(tmp_path, alarm, action, find):
    path = tmp_path / "huge"
    with open(path, "wb") as w:
        w.write(b"\0" * 1000 + (b"WORD" if action == "seeks to the start" else b"\0\0\0\0"))
        w.truncate(HUGE)
    with open(path, "rb") as f:
        seen = []

        def handler():
            # At 0 the search has not begun (it starts at 2000): a try put off until the alarm came
            # waits for the next one.
            if seen or f.tell() == 0:
                return
            seen.append(f.tell())
            if action == "seeks to the start":
                f.seek(0)
            else:
                with open(path, "ab") as a:
                    a.write(b"WORD")

        ran = alarm(handler)
        pos = find(f, b"WORD", start=2000)
        signal.setitimer(signal.ITIMER_REAL, 0)
        assert ran
        # the handler saw the handle after one of the loop's reads: 65536 apart, 3 bytes back each;
        # the loop's own handler may also come between its seek back and its read
        after_seek_back = find is file_calls.find_word_position_loop and (seen[0] - 1997) % 65533 == 0
        assert seen[0] == HUGE or (seen[0] - 2000) % 65533 == 0 or after_seek_back
        if action == "seeks to the start":
            # The loop loses the seek when the handler runs between its tell() and its seek back.
            lost = find is file_calls.find_word_position_loop and (pos, f.tell()) == (-1, HUGE)
            assert (pos, f.tell()) == (1000, 65536) or lost
        else:
            assert (pos, f.tell()) == (HUGE, HUGE + 4)


def test_a_signal_handler_that_rebinds_base64_during_an_extraction(alarm, monkeypatch):
    # The handler runs between two of the loop's steps; every block after it is decoded by what it
    # bound, as the loop looks base64 up for each block.
    import korvel.external.brevan as brevan

    # Long enough that, in reads of 4 MB (another thread alive), several remain after the first alarm.
    payload = random.Random(10).randbytes(24 << 20)
    text = base64.b64encode(payload).decode()
    recorder = RecordingModule(base64, "b64decode")
    monkeypatch.setattr(brevan, "base64", base64)
    view = _StreamedDict.from_dict({"k": text})
    alarm(lambda: brevan.base64 is base64 and monkeypatch.setattr(brevan, "base64", recorder), first=0.02)
    result = view.get_value_as_file("k")
    signal.setitimer(signal.ITIMER_REAL, 0)
    assert result.getvalue_binary() == payload
    sizes = [size for _, size in recorder.calls]
    expected, rest = [4 ** 8] * (len(text) // 4 ** 8), len(text) % 4 ** 8
    for size in (4 ** 7, 4 ** 6, 4 ** 5, 4 ** 4, 4 ** 3, 4 ** 2, 4):
        expected += [size] * (rest // size)
        rest %= size
    assert sizes and sizes == expected[-len(sizes):]


# --- other code that moves the handle during a search: a thread, a collection; a file that shrinks ---

MOVED = 64 << 20


@pytest.mark.usefixtures("fast_switches", "steps_wait")
@pytest.mark.parametrize("move", ["seek", "seek through a copy of the descriptor", "read"])
def test_a_thread_that_moves_the_handle_during_a_search(tmp_path, move):
    # The word lies past the point the thread moves the handle to, and once more at the end: the
    # loop finds the first whether it follows the move or loses it (between its tell() and its seek).
    # The thread moves the handle once the search is 16 MB in, where the search reads ahead in large
    # pieces and shows the passes read after each.
    path = sparse_file(tmp_path / "f", 160 << 20, MOVED + 100_000, (160 << 20) - 4)
    with open(path, "rb") as f:
        def racer(done):
            descriptor = os.dup(f.fileno())
            try:
                while not done.is_set():
                    if (16 << 20) <= os.lseek(descriptor, 0, os.SEEK_CUR) < MOVED:
                        if move == "seek":
                            f.seek(MOVED)
                        elif move == "read":
                            f.read(1000)
                        else:
                            os.lseek(descriptor, MOVED, os.SEEK_SET)
                        acted.append(move)
                        return
            finally:
                os.close(descriptor)

        acted = []
        for _ in range(5):  # until the thread has come in time three times
            if len(acted) == 3:
                break
            f.seek(0)
            before = len(acted)
            found = race(racer, lambda: _StreamedDict._find_word_position(f, b"WORD"))
            assert found == MOVED + 100_000
            # A thread that saw the handle in range may move it only after the last read, even after
            # the call has returned (the loop allows as much): the handle then stands where it put it.
            late = len(acted) > before and f.tell() == MOVED
            assert late or found + 4 <= f.tell() <= found + 65536
        assert acted


# --- korvel's own reader and writer, dug out of the heap by other code ---------------------------
#
# The extraction reads its own reader through the descriptor it asks of it before each read, and
# writes its own writer through its write: code that digs them out and moves, reads or closes them
# meets file objects whose own views are true, writes into no other file, and the call gives the
# value, or None after the log line where the loop's write would fail.

def own_files(path, written=None):
    """The extraction's own reader of `path` and writer of `written`, found in the heap."""
    reader = writer = None
    for generation in (0, 1, 2):  # the newest objects first
        for o in gc.get_objects(generation):
            if type(o) is io.BufferedReader and getattr(o, "name", None) == str(path) and not o.closed:
                reader = o
            if type(o) is io.BufferedWriter and getattr(o, "name", None) == written and not o.closed:
                writer = o
    return reader, writer


@pytest.mark.parametrize("threads", ["alone", "beside a thread"])  # pieces of one chunk, of 8 MB
@pytest.mark.parametrize("options", [{"base64_decode": False}, {}], ids=["raw", "decoded"])
def test_code_at_a_check_site_that_moves_and_reads_the_extractions_reader(tmp_path, request, threads, options):
    if threads == "beside a thread":
        request.getfixturevalue("beside_a_thread")
    text = base64.b64encode(random.Random(13).randbytes(7_000_000)).decode()
    path = tmp_path / "r.json"
    path.write_bytes(b'{"k": "' + text.encode() + b'"}')
    reader, views = [], []

    def hook():
        if not reader:
            reader.append(own_files(path)[0])
        if reader[0] is None or reader[0].closed or len(views) > 50:
            return
        reader[0].seek(100_000 * len(views))
        reader[0].read(1)
        views.append((reader[0].tell(), reader[0].seek(0, os.SEEK_CUR)))

    with at_every_check(hook):
        result = result_of(lambda: _StreamedDict(File.from_path(path)).get_value_as_file("k", **options))
    assert views and all(tell == seek for tell, seek in views)
    assert result == (text.encode() if options else base64.b64decode(text))


def race_own_files(path, act, monkeypatch, attempts=10):
    """get_value_as_file("k") of the result at `path`, beside a thread that finds its own reader and
    writer (at the call's first check: in a large heap a thread's search would outlast the call),
    and once the writer has written a megabyte, runs `act(reader, writer)`; until it has done so
    twice. [(the call's result, what act returned)] of the calls in which it acted."""
    rt_test = pytest.importorskip("korvel._rt_test")
    found, acted, made = [], [], []
    original = File.__init__

    def init(self):
        original(self)
        made.append(self._path)

    monkeypatch.setattr(File, "__init__", init)

    def find():
        rt_test.set_check_hook(None)
        found.append(own_files(path, made[-1]))

    def racer(done):
        while not found and not done.is_set():
            done.wait(0.0001)
        while found and not done.is_set():
            reader, writer = found[0]
            try:
                if os.fstat(writer.fileno()).st_size > (1 << 20):
                    acted.append(act(reader, writer))
                    return
            except (AttributeError, OSError, ValueError):  # not found, or closed: the call has ended
                return

    outcomes = []
    for _ in range(attempts):
        found.clear()
        acted.clear()
        rt_test.set_check_hook(find)
        try:
            result = race(racer, lambda: _StreamedDict(File.from_path(path)).get_value_as_file("k"))
        finally:
            rt_test.set_check_hook(None)
        if acted:
            outcomes.append((result, acted[0]))
        if len(outcomes) == 2:
            break
    return outcomes


@pytest.fixture(scope="module")
def long_result(tmp_path_factory):
    payload = random.Random(15).randbytes(24 << 20)
    path = tmp_path_factory.mktemp("long") / "r.json"
    path.write_bytes(b'{"k": "' + base64.b64encode(payload) + b'"}')
    return path, payload


@pytest.mark.usefixtures("fast_switches")
def test_a_thread_that_closes_the_extractions_writer_and_opens_a_file(tmp_path, monkeypatch, long_result, errors):
    # The descriptor's number goes to the other file: the loop's next write fails on the closed
    # writer (None after the log line) and never touches the other file.
    path, _ = long_result
    others = []

    def act(reader, writer):
        if writer.closed:  # the call ended while the thread waited for the GIL after its fstat
            raise ValueError
        writer.close()
        others.append(open(tmp_path / f"other{len(others)}", "wb"))
        return others[-1]

    outcomes = race_own_files(path, act, monkeypatch)
    assert outcomes
    for result, other in outcomes:
        assert result is None and os.fstat(other.fileno()).st_size == 0
        other.close()
    assert errors() == [NOT_PRESENT] * len(outcomes)


@pytest.mark.usefixtures("fast_switches")
def test_a_thread_that_reads_the_extractions_reader(monkeypatch, long_result):
    path, payload = long_result

    def act(reader, writer):
        reader.read(1)
        return reader.seek(0, os.SEEK_CUR), reader.tell()

    outcomes = race_own_files(path, act, monkeypatch)
    assert outcomes
    for result, (seek, tell) in outcomes:
        assert seek == tell and result.getvalue_binary() == payload


def buffer_size_of(path):
    """How far a buffered reader's read of one byte moves its descriptor."""
    with open(path, "rb") as f:
        f.read(1)
        return os.lseek(f.fileno(), 0, os.SEEK_CUR)


# The racer must see the reader inside a window of the search: beside other tests it may not be
# scheduled in time.
@pytest.mark.alone
@pytest.mark.usefixtures("steps_wait")
def test_a_reader_moved_behind_its_descriptor_during_a_search(tmp_path):
    # Where the steps wait for the GIL the search reads ahead in large reads that let go of it; code
    # that runs there writes the word into what was searched and moves the reader back before it:
    # the loop reads on from the reader and finds it.
    rt_test = pytest.importorskip("korvel._rt_test")
    size = 64 << 20  # sparse
    path = sparse_file(tmp_path / "f", size, size - 4)
    buffer = buffer_size_of(path)

    def measure():
        # A try whose racer came too late wrote nothing into the file.
        with open(path, "rb") as f, open(path, "r+b") as w:
            moved = []

            def hook():
                rt_test.set_check_hook(None)
                p = f.tell()
                os.pwrite(w.fileno(), b"WORD", p - 100)
                f.seek(p - buffer)
                f.read(1)
                moved.append(p)

            def racer(done):
                while not done.is_set():
                    if 8 << 20 <= os.lseek(f.fileno(), 0, os.SEEK_CUR) < size - (8 << 20):  # not at the size's seek
                        rt_test.set_check_hook(hook)
                        return

            try:
                found = race(racer, lambda: _StreamedDict._find_word_position(f, b"WORD"))
            finally:
                rt_test.set_check_hook(None)
        holds(moved, "the racer saw the reader inside the search", found)
        assert found == moved[0] - 100

    retried(measure)




@contextlib.contextmanager
def collections_at_every_allocation(callback):
    """A collection, and `callback`, at nearly every allocation (on 3.11 where it is made, from 3.12
    at the next check)."""
    threshold = gc.get_threshold()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        yield
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(callback)


def test_collection_callbacks_during_a_search_see_the_loops_positions(tmp_path):
    size = 24 << 20
    path = sparse_file(tmp_path / "f", size, size - 4)
    with open(path, "rb") as f:
        seen = []

        def look(phase, info):
            if phase == "start":
                try:
                    seen.append(f.tell())
                except (RuntimeError, ValueError):  # reentrant call, or closed
                    pass

        with collections_at_every_allocation(look):
            found = _StreamedDict._find_word_position(f, b"WORD")
        assert (found, f.tell()) == (size - 4, size)
    # At the start (the size and the start), after a pass's read, or after its step back.
    assert seen and all(p in (0, size) or (p - 65536) % 65533 == 0 or p % 65533 == 0 for p in seen), \
        sorted(set(seen) - {0, size})[:5]


@pytest.mark.parametrize("after", [65536, 1 << 20], ids=["after the first pass", "a megabyte in"])
def test_a_collection_callback_that_moves_the_handle_during_a_search(tmp_path, after):
    path = sparse_file(tmp_path / "f", 40 << 20, 12 << 20, 30 << 20)
    with open(path, "rb") as f:
        moved = []

        def move(phase, info):
            if phase == "start" and not moved:
                try:
                    if f.tell() >= after:
                        moved.append(f.tell())
                        f.seek(20 << 20)
                except (RuntimeError, ValueError):
                    pass

        with collections_at_every_allocation(move):
            found = _StreamedDict._find_word_position(f, b"WORD")
    # The loop follows the move, loses it (between a pass's tell() and its seek), or locates the word
    # from where the move put the handle (between the read that found it and its tell()).
    assert found in (30 << 20, 12 << 20) or (20 << 20) - 65536 <= found <= 20 << 20, (found, moved)
    if not moved:
        assert found == 12 << 20


@pytest.mark.parametrize("threads", ["alone", "beside a thread"])
@pytest.mark.parametrize("word, start", [(b"WORD", 0), (b"WORD", 1 << 20), (b"W", 0)])
def test_a_file_that_shrinks_during_a_search(tmp_path, request, on_sigusr1, deadline, threads, word, start):
    # The size is measured before the handler shrinks the file: the loop would step back at the new
    # end and read the same bytes again forever.
    if threads == "beside a thread":
        request.getfixturevalue("beside_a_thread")
    path = sparse_file(tmp_path / "f", 40 << 20)
    on_sigusr1(lambda: os.truncate(path, 5 << 20))
    deadline(5)
    with open(path, "rb") as f:
        found = with_a_signal_pending(functools.partial(_StreamedDict._find_word_position, start=start), f, word)
        assert (found, f.tell()) == (-1, 5 << 20)


def test_a_stream_between_markers_ends_where_the_file_now_ends(tmp_path):
    path = tmp_path / "f"
    path.write_bytes(b'"' + b"x" * 300_000 + b'"')
    with open(path, "rb") as f:
        chunks = _StreamedDict._stream_between_strings(f, b'"', b'"', buffer_size=65536)
        first = next(chunks)
        os.truncate(path, 100_000)
        assert [len(first)] + [len(c) for c in chunks] == [65536, 100_000 - 1 - 65536]


STEP_FAULTS = """
import resource, sys, threading, time
from korvel.core import File
from korvel.external.brevan import Brevan, _StreamedDict
path, source, beside = sys.argv[1:4]
stop = threading.Event()
def tick():
    while not stop.is_set():
        time.sleep(0.001)
if beside == "large steps":
    import korvel._rt_test
    korvel._rt_test.assume_gil_waits(True)
elif beside != "alone":
    threading.Thread(target=tick if beside == "ticker" else stop.wait, daemon=True).start()
view = _StreamedDict(File.from_path(path))

def search():
    with open(path, "rb") as f:
        assert _StreamedDict._find_word_position(f, b'"status":') > 0

def copy():
    with open(source, "rb") as r, File().open() as w:
        Brevan._write_file_content_to_file(w, r, base64_encoding=True)

for name, call in {"search": search, "extraction": lambda: view.get_value_as_file("k"), "copy": copy}.items():
    # The first call's imports and caches; the allocator's heap, where the writer's own copies of
    # the large writes come from, settles over the first two.
    call()
    call()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    call()
    print(name, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator hands out fresh pages for every block")
@pytest.mark.parametrize("beside, env", [
    ("waiting", None),
    # A step woken late on a loaded machine waits as if for the GIL: these measure on their own.
    pytest.param("ticker", None, marks=pytest.mark.alone),
    pytest.param("waiting", {"KORVEL_NO_INTERNALS": "1"}, marks=pytest.mark.alone),
    pytest.param("ticker", {"KORVEL_NO_INTERNALS": "1"}, marks=pytest.mark.alone),
    ("large steps", None),
])
def test_beside_a_thread_that_waits_or_ticks_the_calls_take_the_steps_they_take_alone(tmp_path, beside, env):
    """A thread that only waits (an idle worker pool) never takes the GIL, and one that wakes every
    millisecond (a timer, a heartbeat) gives it straight back: the search, the extraction and the
    copy cost what they cost alone, where large steps would fault in the pages of fresh blocks of
    several megabytes at every call. On either path. Where the steps do wait for the GIL, the large
    steps' blocks are kept from one call to the next: they fault in no pages either."""
    if beside == "large steps":
        rt_test = pytest.importorskip("korvel._rt_test")  # the child assumes the waits through it
        if rt_test.check_work_path() != "eval breaker":
            pytest.skip("where the interpreter's flags are not read, a large step ends for the signal handlers "
                        "once a switch interval, wherever it stands: its writes differ in size from one call "
                        "to the next, and so do the writer's encoded copies of them, which then come as new pages")
    path, source = tmp_path / "r.json", tmp_path / "source"
    data = random.Random(5).randbytes(6 << 20)
    path.write_bytes(b'{"k": "' + base64.b64encode(data) + b'", "status": "done"}')
    source.write_bytes(data)
    def measure():
        # One after the other: side by side on two cores, each would be the other's load.
        faults = {}
        for side in ("alone", beside):
            done = finish(start(STEP_FAULTS, env=env, args=(str(path), str(source), side)))
            assert done.returncode == 0, done.stderr
            faults[side] = dict(line.split() for line in done.stdout.splitlines())
        for call, alone in faults["alone"].items():
            holds(int(faults[beside][call]) <= int(alone) + 100, "page faults", faults)

    retried(measure)
