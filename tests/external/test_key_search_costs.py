"""The key search against its loop in Python (tests/external/file_calls.py), over a whole call and
every pass of it: no dearer where the word's first byte recurs at any spacing, for words of two
bytes to 64 KB, nor where reads of about the word's length make the loop step on a byte or two
at each pass. Each case is timed best of a few rounds, the two alternated, and may cost 10% and
10 ms more than the loop."""

import base64
import contextlib
import io
import json
import random
import time

import pytest

from korvel.external.brevan import _StreamedDict
from tests.external import file_calls
from tests.measured import below, retried
from tests.runtime.fresh import SANITIZED, run

pytestmark = [pytest.mark.alone,
              pytest.mark.skipif(SANITIZED, reason="the sanitizer checks each byte the search reads, and none that "
                                                   "bytes.find reads")]


class Plain:
    """A reader written in Python."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def read(self, n=-1):
        return self._data.read(n)

    def seek(self, *args):
        return self._data.seek(*args)

    def tell(self):
        return self._data.tell()

    def close(self):
        pass


def readers(data, reader, folder):
    """Opens a fresh reader of `data` of the kind `reader` at each call."""
    if reader == "file":
        path = folder / "text"
        path.write_bytes(data)
        return lambda: open(path, "rb")
    return lambda: (io.BytesIO if reader == "BytesIO" else Plain)(data)


def costs(data, word, buffer_size=65536, reader="BytesIO", folder=None, rounds=3):
    """The least seconds of the key search and of its loop, found at the same place."""
    open_reader = readers(data, reader, folder)
    found, best = {}, {}
    calls = {"korvel": lambda f: _StreamedDict._find_word_position(f, word, buffer_size=buffer_size),
             "loop": lambda f: file_calls.find_word_position_loop(f, word, 0, buffer_size)}
    for _ in range(rounds):
        for name, call in calls.items():
            with contextlib.closing(open_reader()) as f:
                started = time.perf_counter()
                found[name] = call(f)
                spent = time.perf_counter() - started
            best[name] = min(best.get(name, spent), spent)
    assert found["korvel"] == found["loop"]
    return best["korvel"], best["loop"]


def no_dearer(ours, loop, *shown):
    below(ours, 1.10 * loop + 0.010, "seconds of the loop", loop, *shown)


# Reads of the word's length or one more: each pass of the loop steps on a byte or two, and
# searches one or two places.
NEAR_ITS_LENGTH = [
    (b"a" * 8191 + b"b", b"a" * 12_200, 8192, "BytesIO"),
    (b"a" + b"b" * 8191, b"a" * 12_200, 8192, "BytesIO"),
    (b"ab" * 4095 + b"b", b"ab" * 8_100, 8192, "plain"),
    (b"a" * 8191 + b"b", b"a" * 16_200, 8193, "file"),
]


@pytest.mark.parametrize("word, text, buffer_size, reader", NEAR_ITS_LENGTH, ids=lambda v: str(v)[:12])
def test_reads_near_the_words_length(tmp_path, word, text, buffer_size, reader):
    retried(lambda: no_dearer(*costs(text, word, buffer_size, reader, tmp_path)))


def quotes_every_24_bytes():
    text = (b'"' + b"abcdefghijklmnopqrstuvw") * 4_000_000 + b'"' + b"K" * 28 + b'": "QUJD"}'
    return text, b'"' + b"K" * 28 + b'":'


def base64_text():
    text = base64.b64encode(random.Random(3).randbytes(72 << 20))
    return text + b"QQQ", text[-31:-1] + b"!"


@pytest.mark.parametrize("make, reader", [(quotes_every_24_bytes, "BytesIO"), (quotes_every_24_bytes, "file"),
                                          (base64_text, "BytesIO")])
def test_a_word_whose_first_byte_recurs_every_few_dozen_bytes(tmp_path, make, reader):
    """Each place of the first byte a call of memchr: the loop's bytes.find skips by the last byte
    where they come every 17 to 128 bytes."""
    text, word = make()
    retried(lambda: no_dearer(*costs(text, word, reader=reader, folder=tmp_path)))


def spaced(spacing, size):
    """The word's first byte `"` every `spacing` bytes, letters and digits between."""
    unit = b'"' + bytes(b"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"[i % 46] for i in range(spacing - 1))
    return unit * (size // len(unit))


SPACINGS = (2, 17, 64, 128, 512)
LENGTHS = (2, 31, 300, 65_536)


def sweep_words(text, length):
    """A word whose bytes past the first are not in the text, and one of the text's own bytes that
    it matches at every `"` but for its last byte."""
    return [b'"' + b"K" * (length - 2) + b":", text[:length - 1] + b":"]


def sweep():
    """(name, text, word, buffer size): each spacing against each length, over the reads of 64 KB
    (or twice the word) of 16 MB, and over reads of the word's length where the text outlasts the
    word by 2,000 bytes."""
    for spacing in SPACINGS:
        long_text = spaced(spacing, 16 << 20)
        for length in LENGTHS:
            short_text = spaced(spacing, length + 2_000)
            for k, word in enumerate(sweep_words(long_text, length)):
                yield f"{spacing} B apart, {length} B, word {k}", long_text, word, max(65536, 2 * length)
                yield f"{spacing} B apart, {length} B, word {k}, reads of its length", short_text, word, length


def test_a_sweep_of_spacings_lengths_and_reads():
    for name, text, word, buffer_size in sweep():
        rounds = iter((2, 3))  # best of two, and of three in a second try (a loaded machine)

        def measure():
            no_dearer(*costs(text, word, buffer_size, rounds=next(rounds)), name)

        retried(measure, tries=2)


MEASURE = """
import json, pathlib, sys
from tests.external import test_key_search_costs as t
folder = pathlib.Path(sys.argv[1])
text, word = t.quotes_every_24_bytes()
word_a, text_a, size_a, _ = t.NEAR_ITS_LENGTH[0]
print(json.dumps([t.costs(text, word), t.costs(text_a, word_a, size_a)]))
"""


def test_without_the_interpreters_internals(tmp_path):
    """The other path, in a fresh process."""
    def measure():
        process = run(MEASURE.replace("sys.argv[1]", repr(str(tmp_path))), env={"KORVEL_NO_INTERNALS": "1"})
        assert process.returncode == 0, process.stderr
        for ours, loop in json.loads(process.stdout):
            no_dearer(ours, loop)

    retried(measure)
