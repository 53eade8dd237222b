"""The key search (`_StreamedDict._find_word_position`) against its loop in Python
(tests/external/file_calls.py) where the word's first byte recurs every 2 to 512 bytes, for words
of 2 bytes to 64 KB, over reads of 64 KB and of the word's length; and where reads of about the
word's length make each of the loop's passes step on a byte or two. Best of --rounds, the two
alternated; with --ticker, also the longest wait of a thread that ticks every millisecond beside
each. The rows of tests/external/test_key_search_costs.py, or with --large the sizes where the
difference first showed (seconds for the loop).

Run: PYTHONPATH=python:. python3 bench/search_spacings.py [--rounds 3] [--ticker] [--large]
"""

import argparse
import io
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from korvel.external.brevan import _StreamedDict  # noqa: E402
from tests.external import file_calls  # noqa: E402
from tests.external import test_key_search_costs as cases  # noqa: E402
from tests.ticker import Ticker  # noqa: E402

LARGE = [
    (b"a" * 33206 + b"b", b"a" * 120_000, 33207, "BytesIO"),
    (b"a" + b"b" * 65535, b"a" * 200_000, 65536, "BytesIO"),
    (b"a" * 65534 + b"b", b"a" * 512_000, 65536, "file"),
]


def timed(data, word, buffer_size, reader, folder, rounds, ticker):
    open_reader = cases.readers(data, reader, folder)
    calls = {"korvel": lambda f: _StreamedDict._find_word_position(f, word, buffer_size=buffer_size),
             "loop": lambda f: file_calls.find_word_position_loop(f, word, 0, buffer_size)}
    best, waits = {}, {}
    for _ in range(rounds):
        for name, call in calls.items():
            f = open_reader()
            with Ticker() if ticker else io.StringIO() as t:
                started = time.perf_counter()
                call(f)
                spent = time.perf_counter() - started
            f.close()
            best[name] = min(best.get(name, spent), spent)
            if ticker:
                waits[name] = max(waits.get(name, 0.0), t.longest)
    return best, waits


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--ticker", action="store_true")
    parser.add_argument("--large", action="store_true")
    args = parser.parse_args()
    rows = [(f"{len(w)} B word, reads of {size}, {len(t):,} B, {reader}", t, w, size, reader)
            for w, t, size, reader in (LARGE if args.large else cases.NEAR_ITS_LENGTH)]
    for make, reader in [(cases.quotes_every_24_bytes, "BytesIO"), (cases.quotes_every_24_bytes, "file"),
                         (cases.base64_text, "BytesIO")]:
        text, word = make()
        rows.append((f"{make.__name__}, {reader}", text, word, 65536, reader))
    rows += [(name, text, word, size, "BytesIO") for name, text, word, size in cases.sweep()]
    with tempfile.TemporaryDirectory() as folder:
        from pathlib import Path
        for name, text, word, size, reader in rows:
            best, waits = timed(text, word, size, reader, Path(folder), args.rounds, args.ticker)
            line = f"{name:60} korvel {best['korvel'] * 1e3:9.2f} ms  loop {best['loop'] * 1e3:9.2f} ms"
            line += f"  {best['korvel'] / best['loop']:5.2f}"
            if args.ticker:
                line += f"  ticker waits {waits['korvel'] * 1e3:6.2f} / {waits['loop'] * 1e3:6.2f} ms"
            print(line, flush=True)


if __name__ == "__main__":
    main()
