"""Streamed extraction of one large value: `_StreamedDict.get_value_as_file(key, decompress=True)`.

Generates (once, under bench/data/) a result file of about 200 MB whose member "output" is the
base64 text of a gzip stream, then measures in fresh interpreters:

- the peak memory of the streamed extraction above the interpreter's baseline (target: < 64 MB);
- its time against `json.load` + `base64.b64decode` + `gzip.decompress` of the same file
  (target: the streamed extraction at least 2.5 times as fast).

With --prices it times, in fresh processes pinned to one core, each call of a table from 300 bytes
to 200 MB (the extraction with and without `decompress`, gzip level 1 and 9; the extraction of
200 MB beside a thread spinning in Python; `Brevan._write_file_content_to_file` with base64; the
key search of `_find_word_position` for a word at the end; `stream_dict_value`; and the
extraction, the copy and the key search beside a thread that only waits, the copy's and the
search's loops in Python (tests/external/file_calls.py) beside it too) for several builds,
alternated within each round, and prints the medians and the last build against the better of the
others, then the last build's calls beside the waiting thread against their time alone and their
loops. Targets: every row within 1.10 times the better of the builds before it, and the
extraction beside the busy thread within 3 times its time alone; beside the waiting thread, each
call within 1.15 times its time alone, and the copy and the search within 1.05 times their loops
beside it. The extraction reads the File it opens itself through the reader's descriptor (a chunk
at a time alone or beside threads that only wait or tick: pieces that stay in the processor's caches;
8 MB once the steps wait for the GIL, where each read, decompression and write lets go of it)
and writes a piece's output through the new file's own write.

The rows beside a thread that wakes every 1 or 10 ms (tick1, tick10: a timer, a heartbeat, a
progress printer) time each call (the copy, plain and base64; the key search; the extraction with
and without decompression; stream_dict_value) and its loop beside the same ticker, and both alone;
the summary shows each call against its time alone, against its loop beside it, and the loop
against its own time alone. Targets as beside the waiting thread. `--rows tick` runs them alone
(a row's comparisons come with it).

With --beside-busy it measures instead, alone and beside a thread spinning in Python, the loops
over a file of the caller's or a result file whose steps are fixed by their contract: the key
search of `stream_dict_value` for the key "status" behind the large member, the value stream of
"output" at its default chunks, its extraction into a File (decompressed), and
`Brevan._write_file_content_to_file` of a file of --size-mb (base64, into a File's text writer).
Each against its loop in Python (tests/external/file_calls.py): every read, write or
decompression lets go of the GIL, and taking it back beside a busy thread may wait up to a switch
interval. On the interpreter's own files (and korvel's own File, while the names the loops look up
are the module's own) korvel reads ahead into one buffer and writes whole pieces at once, so it
lets go some hundred times less often once its steps wait for the GIL: the key search,
after the loop's first pass, in 256 KB reads until then (they stay in the processor's caches) and
4 MB reads after; the extraction one chunk at a time until then and in 8 MB reads after, each
followed by its writes; the copy, whose source is the caller's, makes the loop's reads of one chunk
each and gathers their text into one write of about 4 MB after (until then it makes the loop's
calls, which cost no more there). On a caller's handle, writer, override or codec it makes the
loop's calls.

With --sizes it times, alone, each call on files from 300 bytes to --size-mb (per call, best of
several), against its loop in Python: the small files show what korvel adds to each call.

Run: PYTHONPATH=python python3 bench/stream_value.py [--size-mb 200]
     python3 bench/stream_value.py --prices old=../old/python,new=python [--rounds 7] [--rows "200 MB"]
     python3 bench/stream_value.py --prices new=python --rows tick --rounds 3
     PYTHONPATH=python:. python3 bench/stream_value.py --sizes --size-mb 50 [--no-loops]
     PYTHONPATH=python:. taskset -c 6,7 python3 bench/stream_value.py --beside-busy --size-mb 50
"""

import argparse
import base64
import hashlib
import json
import os
import subprocess
import sys
import textwrap
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")


def generate(path, size_mb):
    """A JSON result with a small member, the large base64-of-gzip member "output", and another
    small member after it. The payload compresses about 2:1 (half random, half text)."""
    target = size_mb * 1024 * 1024
    text = b"".join(b"line %06d: settlement 12.345 mm, stress 67.890 kPa\n" % i for i in range(700))[:32768]
    compressor = zlib.compressobj(1, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    digest = hashlib.sha256()
    carry = b""
    written = 0
    with open(path + ".tmp", "wb") as out:
        out.write(b'{"name": "bench", "output": "')
        while written < target:
            block = os.urandom(32768) + text
            digest.update(block)
            data = carry + compressor.compress(block)
            cut = len(data) - len(data) % 3
            encoded = base64.b64encode(data[:cut])
            carry = data[cut:]
            out.write(encoded)
            written += len(encoded)
        out.write(base64.b64encode(carry + compressor.flush()))
        out.write(b'", "status": "done"}')
    os.replace(path + ".tmp", path)
    with open(path + ".sha256", "w") as f:
        f.write(digest.hexdigest())


STREAMED = textwrap.dedent(
    """
    import hashlib, resource, sys, time
    from korvel.core import File
    from korvel.external.brevan import _StreamedDict
    view = _StreamedDict(File.from_path(sys.argv[1]))
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    result = view.get_value_as_file("output", decompress=True)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    digest = hashlib.sha256()
    with result.open_binary() as r:
        for chunk in iter(lambda: r.read(1 << 20), b""):
            digest.update(chunk)
    print(elapsed, (after - before) / 1024, digest.hexdigest())
    """
)

WHOLE = textwrap.dedent(
    """
    import base64, gzip, hashlib, json, sys, time
    start = time.perf_counter()
    with open(sys.argv[1], "rb") as f:
        value = json.load(f)["output"]
    data = gzip.decompress(base64.b64decode(value))
    elapsed = time.perf_counter() - start
    print(elapsed, hashlib.sha256(data).hexdigest())
    """
)


def beside_busy(size_mb, repeat):
    from korvel.core import File
    from korvel.external.brevan import Brevan, _StreamedDict
    from switch_interval import beside_spinner, spin_rate
    from tests.external.file_calls import (find_word_position_loop, get_value_as_file_loop, stream_dict_value_loop,
                                           write_file_content_loop)

    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"result-{size_mb}mb.json")
    if not os.path.exists(path):
        print(f"generating {path} ...", flush=True)
        generate(path, size_mb)
    source = File.from_data(os.urandom(size_mb << 20))
    view = _StreamedDict(File.from_path(path))

    def search(find):
        with open(path, "rb") as f:
            assert find(f, b'"status":') > 0

    def copy(write):
        with source.open_binary() as r, File().open() as w:
            write(w, r)

    def drain(stream):
        for _ in stream:
            pass

    calls = [
        (f"key search, {size_mb} MB", lambda: search(_StreamedDict._find_word_position)),
        ("  its loop in Python", lambda: search(find_word_position_loop)),
        ("value stream", lambda: drain(view.stream_dict_value("output"))),
        ("  its loop in Python", lambda: drain(stream_dict_value_loop(view, "output"))),
        ("extraction, gzip", lambda: view.get_value_as_file("output", decompress=True)),
        ("  its loop in Python", lambda: get_value_as_file_loop(view, "output", decompress=True)),
        (f"base64 copy, {size_mb} MB", lambda: copy(lambda w, r: Brevan._write_file_content_to_file(
            w, r, base64_encoding=True))),
        ("  its loop in Python", lambda: copy(lambda w, r: write_file_content_loop(w, r, base64_encoding=True))),
    ]
    rate = spin_rate()
    print(f"CPython {sys.version.split()[0]}, {len(os.sched_getaffinity(0))} cores")
    print(f"{'call':<24} {'alone s':>8} {'beside s':>18} {'ratio':>6} {'busy keeps':>10}")
    for label, call in calls:
        alone = min(timed(call) for _ in range(repeat))
        beside = sorted(beside_spinner(call) for _ in range(repeat))
        best, worst = beside[0][0], max(b[0] for b in beside)
        print(f"{label:<24} {alone:>8.3f} {best:>8.3f} - {worst:>7.3f} {best / alone:>6.1f} "
              f"{beside[0][1] / rate:>10.0%}", flush=True)


def sizes(size_mb, loops=True):
    import random
    import tempfile
    import timeit

    from korvel.core import File
    from korvel.external.brevan import Brevan, _StreamedDict
    from tests.external.file_calls import (find_word_position_loop, get_value_as_file_loop, stream_dict_value_loop,
                                           write_file_content_loop)

    folder = tempfile.mkdtemp()
    print(f"CPython {sys.version.split()[0]}; per call, korvel / its loop in Python")
    for size in (300, 16 << 10, 1 << 20, size_mb << 20):
        value = base64.b64encode(random.Random(size).randbytes(max(size * 3 // 4 - 40, 3))).decode()
        path = os.path.join(folder, f"{size}.json")
        with open(path, "w") as f:
            json.dump({"a": 1, "k": value, "status": "done"}, f)
        view = _StreamedDict(File.from_path(path))
        source = File.from_data(random.Random(size).randbytes(size))

        def search(find):
            with open(path, "rb") as f:
                find(f, b'"status":')

        def copy(write):
            with source.open_binary() as r, File().open() as w:
                write(w, r)

        pairs = [
            ("key search", lambda: search(_StreamedDict._find_word_position), lambda: search(find_word_position_loop)),
            ("value stream", lambda: list(view.stream_dict_value("k")), lambda: list(stream_dict_value_loop(view, "k"))),
            ("extraction", lambda: view.get_value_as_file("k"), lambda: get_value_as_file_loop(view, "k")),
            ("base64 copy", lambda: copy(lambda w, r: Brevan._write_file_content_to_file(w, r, base64_encoding=True)),
             lambda: copy(lambda w, r: write_file_content_loop(w, r, base64_encoding=True))),
        ]
        number = max(1, min(2000, (4 << 20) // size))
        for label, ours, loop in pairs:
            best = [min(timeit.repeat(call, number=number, repeat=5)) / number for call in (ours, loop)[:1 + loops]]
            shown = " ".join(f"{b * 1e6:>10.1f} us" for b in best)
            print(f"{size:>10} B  {label:<13} {shown}", flush=True)


# --prices: each call timed in fresh processes on one core, builds alternated, medians compared.
PRICE_CHILD = textwrap.dedent(
    """
    import base64, os, resource, sys, threading, time
    os.sched_setaffinity(0, {int(sys.argv[1])})
    kind, path, option, reps = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
    sys.path.append(sys.argv[6])  # the loops in Python, from the project's tests
    sys.path.append(os.path.join(sys.argv[6], "bench"))
    from beside_threads import make_call
    name = {"extraction": "extract-gzip" if "gzip" in option else "extract-b64",
            "copy": "copy-plain" if "plain" in option else "copy-b64"}.get(kind, kind)
    call = make_call(name, path, "loop" in option)
    stop = threading.Event()
    if "busy" in option:
        def spin():
            while not stop.is_set():
                pass
        threading.Thread(target=spin).start()
        time.sleep(0.01)
    if "idle" in option:  # a thread that only waits, as an idle worker pool's
        threading.Thread(target=stop.wait).start()
    if "tick" in option:  # a thread that wakes every 1 or 10 ms: a timer, a heartbeat, a progress printer
        def tick(interval=0.01 if "tick10" in option else 0.001):
            while not stop.is_set():
                time.sleep(interval)
        threading.Thread(target=tick).start()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    call()  # the first call's imports and caches
    best = float("inf")
    for _ in range(reps):
        best = min(best, call())
    stop.set()
    peak = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
    print(best, peak)
    """
)

PRICE_SIZES = {"300 B": 300, "16 KB": 16 << 10, "64 KB": 64 << 10, "1 MB": 1 << 20, "4 MB": 4 << 20, "50 MB": 50 << 20,
               "200 MB": 200 << 20}
# The sizes of the rows beside a thread that only waits or ticks, each with its time alone, and the loops'.
IDLE_SIZES = ["300 B", "64 KB", "4 MB", "50 MB"]
# What a row's option may name beside the call: the rows that share the rest are compared with it.
SETTINGS = ("idle", "tick1", "tick10", "busy")


def price_data(size, level):
    """A result file whose member "output" is the base64 text of `size` bytes (16 KB random, 16 KB
    text, ...) gzipped at `level`, as in the issue's measurement; made once under bench/data/."""
    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"price-{size}-{level}.json")
    if os.path.exists(path):
        return path
    import random

    rng = random.Random(size)
    text = (b"settlement 12.345 mm\n" * 800)[:16384]
    c = zlib.compressobj(level, zlib.DEFLATED, 31)
    pieces, left = [], size
    while left > 0:
        block = (rng.randbytes(16384) + text)[:left]
        pieces.append(c.compress(block))
        left -= len(block)
    pieces.append(c.flush())
    with open(path + ".tmp", "wb") as f:
        f.write(b'{"output": "' + base64.b64encode(b"".join(pieces)) + b'", "status": "done"}')
    os.replace(path + ".tmp", path)
    return path


def text_data(size):
    """Text in one-byte characters, for the plain copy."""
    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"text-{size}.txt")
    if not os.path.exists(path):
        line = b"line 000000: settlement 12.345 mm, stress 67.890 kPa\n"
        with open(path + ".tmp", "wb") as f:
            f.write((line * (size // len(line) + 1))[:size])
        os.replace(path + ".tmp", path)
    return path


def copy_data(size):
    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"copy-{size}.bin")
    if not os.path.exists(path):
        import random

        with open(path, "wb") as f:
            f.write(random.Random(size).randbytes(size))
    return path


def prices(builds, rounds, core, rows):
    """Median over `rounds` fresh processes of each call's best time, for each build (a folder to
    put first on PYTHONPATH), builds alternated within each round; the last build against the
    better of the others."""
    import statistics

    table = []
    for kind, size_name, option in rows:
        size = PRICE_SIZES[size_name]
        level = 9 if option == "gzip 9" else 1
        if kind == "copy":
            path = text_data(size) if "plain" in option else copy_data(size)
        else:
            path = price_data(size, level)
        child_option = option.replace(" 1", "").replace(" 9", "")
        reps = max(3, min(200, (50 << 20) // size)) if size < (50 << 20) else 3
        times = {name: [] for name in builds}
        peaks = {name: [] for name in builds}
        for r in range(rounds):
            order = list(builds) if r % 2 == 0 else list(reversed(builds))
            for name in order:
                env = {**os.environ, "PYTHONPATH": builds[name]}
                out = subprocess.run([sys.executable, "-c", PRICE_CHILD, str(core), kind, path, child_option,
                                      str(reps), os.path.dirname(HERE)], check=True, capture_output=True, text=True,
                                     env=env).stdout.split()
                times[name].append(float(out[0]))
                peaks[name].append(float(out[1]))
        medians = {name: statistics.median(t) for name, t in times.items()}
        names = list(builds)
        best_other = min(medians[n] for n in names[:-1]) if len(names) > 1 else medians[names[-1]]
        label = f"{kind} {size_name} {option}"
        shown = "  ".join(f"{n} {medians[n] * 1e3:9.3f} ms" for n in names)
        peak = max(peaks[names[-1]])
        print(f"{label:<36} {shown}  ratio {medians[names[-1]] / best_other:5.2f}  peak {peak:6.1f} MB", flush=True)
        table.append((label, medians))
    # For the last build: each call beside a thread that waits or ticks against its time alone, and
    # korvel's call against its loop beside the same thread (and alone, for the loops' rows), and
    # the loop beside the thread against the loop alone.
    last = {label: medians[list(builds)[-1]] for label, medians in table}
    for label, median in last.items():
        words = label.split()
        if "loop" in words:
            continue
        if words[-1] in ("idle", "tick1", "tick10"):
            base = label.rsplit(" ", 1)[0]
            alone = last.get(base) or last.get(base + " alone")
            loop, loop_alone = last.get(f"{base} loop {words[-1]}"), last.get(base + " loop")
            shown = [f"{label:<36} against alone {median / alone:5.2f}" if alone else f"{label:<36}"]
            if loop:
                shown.append(f"against its loop beside it {median / loop:5.2f}")
            if loop and loop_alone:
                shown.append(f"the loop against its own alone {loop / loop_alone:5.2f}")
            print("  ".join(shown))
        elif words[-1] not in SETTINGS:
            loop = last.get(label.removesuffix(" alone") + " loop")
            if loop:
                print(f"{label:<36} against its loop {median / loop:5.2f}")
    return table


PRICE_ROWS = [("extraction", size, option) for option in ("base64", "gzip 1") for size in PRICE_SIZES
              if option == "base64" or size not in IDLE_SIZES[1:3]] + [
    ("extraction", "50 MB", "gzip 9"), ("extraction", "200 MB", "gzip 9"),
    ("extraction", "200 MB", "gzip 1 busy"),
] + [("copy", size, "base64") for size in PRICE_SIZES if PRICE_SIZES[size] <= (50 << 20)] + [
    # Beside a thread that only waits each call costs what it costs alone, and no more than its loop.
    (kind, size, option) for kind, options in (
        ("extraction", ["base64 idle"]),
        ("copy", ["base64 idle", "base64 loop", "base64 loop idle"]),
        ("search", ["alone", "idle", "loop", "loop idle"]),
    ) for size in IDLE_SIZES for option in options
] + [("stream", "50 MB", option) for option in ("alone", "loop")]
# Beside a thread that wakes every 1 or 10 ms, each call against its loop beside the same thread,
# and against its time alone (with the rows alone that the table above lacks).
PRICE_ROWS += [row for row in dict.fromkeys(
    (kind, size, " ".join(filter(None, (base, loop, setting))) or "alone")
    for size in IDLE_SIZES
    for kind, bases in (("copy", ["base64", "plain"]), ("search", [""]), ("extraction", ["base64", "gzip 1"]),
                        ("stream", [""]))
    for base in bases for setting in ("", "tick1", "tick10") for loop in ("", "loop")
) if row not in PRICE_ROWS]


def with_companions(rows):
    """The rows, and the rows of PRICE_ROWS that they are compared with: the same call alone and
    its loop, beside the same thread and alone."""
    def parts(row):
        words = row[2].split()
        call = " ".join(w for w in words if w not in ("loop", "alone") + SETTINGS)
        return (row[0], row[1], call), set(words) & set(SETTINGS)

    wanted = {}
    for row in rows:
        call, beside = parts(row)
        wanted.setdefault(call, set()).update(beside)
    return [row for row in PRICE_ROWS
            if row in rows or (parts(row)[0] in wanted and parts(row)[1] <= wanted[parts(row)[0]])]


def timed(call):
    import time

    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def run(script, path):
    out = subprocess.run([sys.executable, "-c", script, path], check=True, capture_output=True, text=True)
    return out.stdout.split()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--beside-busy", action="store_true",
                        help="the key search and the base64 copy, alone and beside a busy thread")
    parser.add_argument("--sizes", action="store_true", help="each call alone, from 300 bytes to --size-mb")
    parser.add_argument("--no-loops", action="store_true", help="with --sizes: korvel's calls only (builds compared)")
    parser.add_argument("--prices", metavar="NAME=DIR,...",
                        help="each call in fresh processes on one core for each build (its python folder), "
                             "the last against the better of the others")
    parser.add_argument("--rounds", type=int, default=5, help="with --prices: processes per call and build")
    parser.add_argument("--core", type=int, default=0, help="with --prices: the core the processes run on")
    parser.add_argument("--rows", help="with --prices: only the rows whose label holds this text")
    args = parser.parse_args()
    if args.prices:
        builds = dict(item.split("=", 1) for item in args.prices.split(","))
        rows = [row for row in PRICE_ROWS if not args.rows or args.rows in " ".join(row)]
        rows = with_companions(rows) if args.rows else rows
        prices(builds, args.rounds, args.core, rows)
        return 0
    if args.sizes:
        sys.path.insert(0, os.path.dirname(HERE))
        sizes(args.size_mb, loops=not args.no_loops)
        return 0
    if args.beside_busy:
        sys.path.insert(0, HERE)
        beside_busy(args.size_mb, args.repeat)
        return 0
    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"result-{args.size_mb}mb.json")
    if not os.path.exists(path):
        print(f"generating {path} ...", flush=True)
        generate(path, args.size_mb)
    with open(path + ".sha256") as f:
        expected = f.read().strip()
    size = os.path.getsize(path) / 1e6

    streamed, peaks, whole = [], [], []
    for _ in range(args.repeat):
        elapsed, peak, digest = run(STREAMED, path)
        assert digest == expected, "streamed extraction gave other bytes"
        streamed.append(float(elapsed))
        peaks.append(float(peak))
        elapsed, digest = run(WHOLE, path)
        assert digest == expected, "whole-file decoding gave other bytes"
        whole.append(float(elapsed))

    best_streamed, best_whole, peak = min(streamed), min(whole), max(peaks)
    print(f"file: {size:.0f} MB")
    print(f"get_value_as_file(decompress=True): {best_streamed:.2f} s ({size / best_streamed:.0f} MB/s), "
          f"peak {peak:.1f} MB above baseline")
    print(f"json.load + b64decode + gzip.decompress: {best_whole:.2f} s ({size / best_whole:.0f} MB/s), "
          f"{best_whole / best_streamed:.1f} times the streamed extraction's")
    ok = peak < 64 and 2.5 * best_streamed <= best_whole
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
