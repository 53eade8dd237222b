"""rt::find: the first occurrence of a word in input, as `bytes.find` gives it, in time linear in the
worst case; and its searches a piece at a time."""

import random

import pytest

from korvel import _rt_test as ours

from .. import measured
from ..measured import below, retried
from .fresh import SANITIZED

A = b"a" * 70_000


@pytest.mark.parametrize("hay, needle", [
    (b"", b""),
    (b"abc", b""),
    (b"", b"a"),
    (b"ab", b"abc"),
    (b"abc", b"abc"),
    (b"xabcabd", b"abd"),
    (b"." * 1000 + b"x", b"x"),
    (A, b"a"),
    (A, b"b"),
    # Periodic text and words that match all but their last byte, or all but their first.
    *((A, b"a" * k + b"b") for k in (1, 2, 15, 16, 255, 256, 16_000, 65_535)),
    *((A + b"b", b"a" * k + b"b") for k in (1, 255, 16_000, 65_535)),
    *((A, b"b" + b"a" * k) for k in (1, 300, 16_000)),
    (b"ab" * 40_000, b"ab" * 5_000 + b"b"),
    (b"ab" * 40_000 + b"c", b"ab" * 5_000 + b"c"),
    (b"aab" * 30_000, b"aab" * 300 + b"aa" + b"aab" * 300),
    (b"abaabaaab" * 10_000, b"abaabaaab" * 100 + b"abaab"),
    # Words of 1 byte to 64 KB in random bytes, at the start and the end.
    *((data, data[:k]) for data in [random.Random(1).randbytes(70_000)] for k in (1, 2, 7, 300, 65_536)),
    *((data, data[-k:]) for data in [random.Random(2).randbytes(70_000)] for k in (1, 2, 7, 300, 65_536)),
], ids=lambda value: f"{len(value)}B")
def test_a_search_finds_what_bytes_find_finds(hay, needle):
    for start in sorted({0, 1, len(hay) // 2, max(0, len(hay) - len(needle)), len(hay), len(hay) + 1}):
        assert ours.find(hay, needle, start) == hay.find(needle, start), start


def test_random_words_in_text_of_few_letters():
    """Once the first byte keeps starting near-matches, the search goes on by another way: text
    behind a long run of them (a word's first byte, then a byte it lacks) is searched by it."""
    rng = random.Random(7)
    for _ in range(6_000):
        letters = b"abc"[:rng.randint(1, 3)]
        needle = bytes(rng.choice(letters) for _ in range(rng.randint(1, 12)))
        text = bytes(rng.choice(letters) for _ in range(rng.randint(0, 80)))
        if rng.random() < 0.3 and len(text) >= len(needle):
            at = rng.randint(0, len(text) - len(needle))
            text = text[:at] + needle + text[at + len(needle):]
        for hay in (text, needle[:1] * 2 + b"z" + (needle[:1] + b"z") * 3000 + text):
            start = rng.randint(0, 3)
            assert ours.find(hay, needle, start) == hay.find(needle, start), (hay[-90:], needle, start)


def test_words_whose_first_byte_recurs_at_any_spacing():
    """Where the word's first byte comes often the search goes on sixteen places at a time, or by
    the word's table, or by two-way where near-matches pile up: each way from each place."""
    rng = random.Random(11)
    for spacing in (1, 2, 3, 17, 24, 64, 128, 512):
        unit = b'"' + bytes(rng.choice(b"abcK:") for _ in range(spacing - 1))
        text = unit * (40_000 // len(unit))
        for m in (2, 3, 16, 17, 31, 63, 64, 65, 300, 4096):
            for word in (b'"' + b"K" * (m - 2) + b":", text[:m - 1] + b":", text[spacing:spacing + m],
                         bytes(rng.choice(b'"abcK:') for _ in range(m))):
                word = word[:m]
                for hay in (text, text + word, text[:len(text) // 2] + word + text, word + text[:m + 20]):
                    for start in (0, 1, 15, len(hay) - len(word) - 17):
                        assert ours.find(hay, word, start) == hay.find(word, start), (spacing, m, word[:8], start)


def test_a_search_in_pieces_finds_words_across_their_edges():
    hay = bytearray(b"." * 1000)
    hay[95:105] = b"0123456789"
    steps = []
    assert ours.find_in_pieces(bytes(hay), b"0123456789", 0, 100, lambda: steps.append(1)) == 95
    assert steps == []  # found in the first piece, its tail reaching into the second
    assert ours.find_in_pieces(bytes(hay), b"0123456789", 96, 100, lambda: steps.append(1)) == -1
    assert len(steps) == 9  # between the pieces from 96, 196, ..., 996
    # A word longer than a piece: the pieces grow to its length.
    word = b"x" * 300
    assert ours.find_in_pieces(b"." * 5000 + word, word, 0, 10, lambda: None) == 5000
    assert ours.find_in_pieces(b"ab", b"", 1, 10, lambda: None) == 1
    assert ours.find_in_pieces(b"ab", b"b", 3, 10, lambda: None) == -1


def seconds(call):
    return min(measured.seconds(call) for _ in range(3))


@pytest.mark.alone
@pytest.mark.skipif(SANITIZED, reason="the sanitizer checks each byte the search reads, and none that bytes.find reads")
@pytest.mark.parametrize("unit, k", [(b"a", 299), (b"a", 65_535), (b"ab", 2), (b"ab", 299), (b"ab", 15_999),
                                     (b"aab", 5_000)])
def test_a_search_costs_what_bytes_find_costs(unit, k):
    """A word that matches the text but for its last byte: std::string_view::find compares it whole
    where its first byte stands, a hundred times longer than bytes.find from 300 bytes on."""
    hay, needle = unit * ((4 << 20) // len(unit)), unit * k + b"b"

    def measure():
        theirs = seconds(lambda: hay.find(needle))
        below(seconds(lambda: ours.find(hay, needle)), 3 * theirs + 0.005, "seconds of bytes.find", theirs)

    retried(measure)


@pytest.mark.alone
def test_waiting_threads_get_their_turns_during_a_long_search():
    from tests.ticker import longest_wait

    hay, needle = b"a" * (96 << 20), b"a" * 300 + b"b"

    def measure():
        results = []
        wait = longest_wait(lambda: results.append(ours.find_letting_threads_in(hay, needle)))
        assert results == [-1]
        below(wait, 0.1, "seconds the ticker waited")

    retried(measure)
