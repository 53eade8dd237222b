"""brevan's searches over text that keeps almost matching the word: a run of `a`s (or of `ab`)
against a word of them that ends in `b`, where a search that compares the word wherever its first
byte stands costs the text's length times the word's, and bytes.find, which the loops in Python
call (tests/external/file_calls.py), costs the text's length. In a run of `a`s the word's last
byte never comes; in a run of `ab` it comes at every other byte.

Times, in this process, `_StreamedDict._find_word_position` and its loop on a file of the caller's
(the key search reads ahead), and `get_value_as_file` and its loop for a key of `:"` repeated in a
result of `":` repeated (korvel's own reader); each best of --rounds, alternated. With a ticker
beside it, also the longest wait of a thread that ticks every millisecond: the search lets it in
as the loop does.

Run: PYTHONPATH=python:. python3 bench/periodic_search.py [--rounds 5]
"""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from korvel.core import File  # noqa: E402
from korvel.external.brevan import _StreamedDict  # noqa: E402
from tests.external import file_calls  # noqa: E402
from tests.ticker import Ticker  # noqa: E402

MB = 1 << 20


def key_search(path, word):
    def call(find):
        with open(path, "rb") as f:
            return find(f, word)

    return (lambda: call(_StreamedDict._find_word_position), lambda: call(file_calls.find_word_position_loop))


def extraction(pairs, key_pairs):
    key = ':"' * key_pairs + ":x"
    text = ('":' * pairs + '"' + key + '": "dmFsdWU="}').encode()
    return (lambda: _StreamedDict(File.from_data(text)).get_value_as_file(key).getvalue_binary(),
            lambda: file_calls.get_value_as_file_loop(_StreamedDict(File.from_data(text)), key))


def timed(call, ticker):
    if not ticker:
        started = time.perf_counter()
        call()
        return time.perf_counter() - started, 0.0
    with Ticker() as t:
        started = time.perf_counter()
        call()
        spent = time.perf_counter() - started
    return spent, t.longest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        files = {}
        for unit in (b"a", b"ab"):
            for size in (4, 8, 20):
                files[unit, size] = os.path.join(folder, f"{unit.decode()}{size}")
                with open(files[unit, size], "wb") as f:
                    f.write(unit * (size * MB // len(unit)))
        cases = [
            ("4 MB, a 16,000-byte word", key_search(files[b"a", 4], b"a" * 15_999 + b"b"), False),
            ("20 MB, a 300-byte word", key_search(files[b"a", 20], b"a" * 299 + b"b"), False),
            ("20 MB, a 2-byte word", key_search(files[b"a", 20], b"ab"), False),
            ("8 MB, a 16,000-byte word, ticker", key_search(files[b"a", 8], b"a" * 15_999 + b"b"), True),
            ("ab: 4 MB, a 16,000-byte word", key_search(files[b"ab", 4], b"ab" * 7999 + b"b"), False),
            ("ab: 20 MB, a 301-byte word", key_search(files[b"ab", 20], b"ab" * 150 + b"b"), False),
            ("ab: 20 MB, a 3-byte word", key_search(files[b"ab", 20], b"abb"), False),
            ("ab: 8 MB, a 16,000-byte word, ticker", key_search(files[b"ab", 8], b"ab" * 7999 + b"b"), True),
            ("extraction, 4 MB, 16,000-byte key", extraction(2 * MB, 8000), False),
            ("extraction, 8 MB, 16,000-byte key, ticker", extraction(4 * MB, 8000), True),
        ]
        print(f"{'case':44} {'korvel':>9} {'loop':>9} {'korvel wait':>12} {'loop wait':>10}")
        for label, (ours, loop), ticker in cases:
            best = {"korvel": [float("inf"), 0.0], "loop": [float("inf"), 0.0]}
            for _ in range(args.rounds):
                for name, call in (("korvel", ours), ("loop", loop)):
                    spent, wait = timed(call, ticker)
                    best[name][0] = min(best[name][0], spent)
                    best[name][1] = max(best[name][1], wait)
            waits = f"{best['korvel'][1] * 1e3:10.1f} ms {best['loop'][1] * 1e3:7.1f} ms" if ticker else ""
            print(f"{label:44} {best['korvel'][0]:7.3f} s {best['loop'][0]:7.3f} s {waits}")


if __name__ == "__main__":
    main()
