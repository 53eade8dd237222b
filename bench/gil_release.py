"""When releasing the GIL around a byte search pays, measured with a busy second thread.

A release lets another thread run while the search does, but taking the GIL back may wait for
that thread to give it up, up to one switch interval (sys.getswitchinterval(), 5 ms). A parser
releases once per block it scans, so what matters is the cost per block: the same 32 MB are
searched in blocks of each size, with the GIL kept and released, alone and beside a thread that
spins in Python. rt::nogil_min_bytes (cpp/runtime/include/korvel/rt.h) is the smallest block
size where releasing, beside the busy thread, costs the caller at most 1.5 times keeping it.

    PYTHONPATH=python python3 bench/gil_release.py
"""

import io
import statistics
import sys
import threading
import time

from korvel import _rt_test
from korvel.external.brevan import _StreamedDict

TOTAL = 32 << 20
# Text like a streamed result: base64, and a marker whose first bytes keep matching.
NEEDLE = b"QUJDQUJE"


def spin(stop):
    n = 0
    while not stop.is_set():
        n += 1


def scan_ms(block, release, rounds=3):
    # The median, not the best: the waits for the GIL are what is measured.
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        for _ in range(TOTAL // len(block)):
            _rt_test._search(block, NEEDLE, release)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1e3


def stream_search_ms(data, rounds=3):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        _StreamedDict._find_word_position(io.BytesIO(data), NEEDLE)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1e3


def main():
    sizes = [1 << k for k in range(13, 25, 1)]  # 8 KB .. 16 MB
    blocks = {n: b"QUJD" * (n // 4) for n in sizes}
    rows = {}
    streamed = {}
    for busy in (False, True):
        stop = threading.Event()
        thread = threading.Thread(target=spin, args=(stop,), daemon=True)
        if busy:
            thread.start()
            time.sleep(0.05)
        for n in sizes:
            rows[busy, n] = (scan_ms(blocks[n], False), scan_ms(blocks[n], True))
        streamed[busy] = stream_search_ms(b"QUJD" * (TOTAL // 4))
        stop.set()
        if busy:
            thread.join()
    print(f"32 MB searched in blocks; switch interval {sys.getswitchinterval() * 1e3:.1f} ms")
    print(f"{'block':>8} | alone: {'kept':>7} {'released':>9} | busy thread: {'kept':>7} {'released':>9} {'ratio':>6}")
    for n in sizes:
        (k0, r0), (k1, r1) = rows[False, n], rows[True, n]
        print(f"{n >> 10:>6}KB | {'':6} {k0:7.1f} {r0:9.1f} | {'':12} {k1:7.1f} {r1:9.1f} {r1 / k1:6.2f}")
    print(f"_StreamedDict._find_word_position over 32 MB (64 KB reads): "
          f"{streamed[False]:.1f} ms alone, {streamed[True]:.1f} ms beside a busy thread")
    paying = [n for n in sizes if all(rows[True, m][1] <= 1.5 * rows[True, m][0] for m in sizes if m >= n)]
    print(f"smallest block from which a release costs at most 1.5x beside a busy thread: "
          f"{(min(paying) >> 10) if paying else 'none'} KB")


if __name__ == "__main__":
    main()
