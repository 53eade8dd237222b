"""Long korvel calls beside other threads, against their plain Python twins: each call's time
alone and beside a thread that spins in Python (with the share of its own speed that thread
keeps), and the longest wait of a 1 ms ticker thread during the call.

Every release of the GIL costs up to a switch interval (5 ms) to get it back from a busy thread,
and hands that thread a turn: a call that releases once per short piece of work (a read, a
decompression step, a write of 64 KB) crawls beside it. The calls: the streamed extraction of a
base64 gzip value (`_StreamedDict.get_value_as_file`, twin: json + base64 + gzip), the
pile-foundation output parser's `results()` on 12 MB and the settlement parser's construction,
`vertical_results` and `residual_times` on 15 MB (twins: the same patterns under `re`). Wanted:
beside the busy thread at most a few times the time alone, and ticker waits under 0.1 s, also
on two cores:

    PYTHONPATH=python:. taskset -c 0,1 python3 bench/busy_neighbour.py [--size-mb 50] [--only brevan] [--no-twins]
"""

import argparse
import base64
import gc
import gzip
import io
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pelmar_output  # noqa: E402
import sagmere_output  # noqa: E402
import stream_value  # noqa: E402
from switch_interval import beside_spinner, spin_rate  # noqa: E402

from tests.ticker import longest_wait  # noqa: E402


def alone(call, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def brevan_calls(size_mb):
    from korvel.core import File
    from korvel.external.brevan import _StreamedDict

    path = os.path.join(tempfile.mkdtemp(), "s.json")
    stream_value.generate(path, size_mb)

    def ours():
        return _StreamedDict(File.from_path(path)).get_value_as_file("output", decompress=True)

    def twin():
        with open(path, "rb") as f:
            value = json.load(f)["output"]
        return gzip.decompress(base64.b64decode(value))

    return ours, twin


def pelmar_calls():
    text = pelmar_output.fod(340_000)  # about 12 MB
    stream = io.StringIO(text)
    return (lambda: pelmar_output.ours(stream)), (lambda: pelmar_output.plain(text))


def sagmere_calls():
    from tests.external.sagmere.sld import sld

    text = sld(verticals=130, times=sagmere_output.TIMES, depths=sagmere_output.DEPTHS)  # about 15 MB
    return (lambda: sagmere_output.ours(text)), (lambda: sagmere_output.plain(text))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=50, help="size of the streamed result file")
    parser.add_argument("--only", choices=["brevan", "pelmar", "sagmere"])
    parser.add_argument("--no-twins", action="store_true", help="time korvel's calls only")
    args = parser.parse_args()
    print(f"CPython {sys.version.split()[0]}, {len(os.sched_getaffinity(0))} cores")
    makers = {"brevan": lambda: brevan_calls(args.size_mb), "pelmar": pelmar_calls, "sagmere": sagmere_calls}
    rate = spin_rate()
    print(f"{'call':<16} {'alone s':>8} {'beside s':>9} {'ratio':>6} {'busy keeps':>10} {'ticker ms':>9}")
    for name, make in makers.items():
        if args.only and name != args.only:
            continue
        ours, twin = make()
        if args.no_twins:
            twin = None
        for label, call, repeats in ((name, ours, 3), (name + " twin", twin, 1)):
            if call is None:
                continue
            t_alone = alone(call, repeats)
            t_beside, busy = beside_spinner(call)
            wait = max(longest_wait(call) for _ in range(repeats))
            print(f"{label:<16} {t_alone:>8.3f} {t_beside:>9.3f} {t_beside / t_alone:>6.1f} {busy / rate:>10.0%} "
                  f"{wait * 1e3:>9.1f}", flush=True)


if __name__ == "__main__":
    main()
