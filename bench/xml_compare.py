"""The frame the streaming-XML benchmarks share (bench/xml_stream.py, bench/quorla_output.py,
bench/trevia_output.py): generate a large file and a tenth of it once under bench/data/, then time
our reader against an ElementTree.iterparse walk in fresh interpreters and compare their peak
memory on both sizes. Each script gives the two programs (printing seconds, then what they found,
ours with its peak in MB second) and its targets.
"""

import argparse
import os
import subprocess
import sys

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def run(*argv):
    out = subprocess.run([sys.executable, "-c", *argv], check=True, capture_output=True, text=True)
    return out.stdout.split()


def compare(*, name, generate, ours, theirs, ours_label, theirs_label, default_size_mb, min_speedup, digits):
    """Runs the comparison and prints PASS when ours is `min_speedup` times as fast, its peak does
    not grow with the file and stays under 32 MB; returns the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=default_size_mb)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    paths = {}
    for size_mb in (args.size_mb // 10, args.size_mb):
        paths[size_mb] = os.path.join(DATA, f"{name}-{size_mb}mb.xml")
        if not os.path.exists(paths[size_mb]):
            print(f"generating {paths[size_mb]} ...", flush=True)
            generate(paths[size_mb], size_mb)

    peaks = {size_mb: float(run(ours[0], path, *ours[1:])[1]) for size_mb, path in paths.items()}
    path = paths[args.size_mb]
    timings, baselines = [], []
    for _ in range(args.repeat):
        elapsed, _, *answer = run(ours[0], path, *ours[1:])
        timings.append(float(elapsed))
        elapsed, *expected = run(theirs[0], path, *theirs[1:])
        assert answer == expected, (answer, expected)
        baselines.append(float(elapsed))

    size = os.path.getsize(path) / 1e6
    best, baseline = min(timings), min(baselines)
    print(f"file: {size:.0f} MB")
    print(f"{ours_label}: {best:.2f} s ({size / best:.0f} MB/s)")
    print(f"{theirs_label}: {baseline:.2f} s ({size / baseline:.0f} MB/s); "
          f"speed-up {baseline / best:.{digits}f}x")
    print("peak above baseline: " + ", ".join(f"{peaks[s]:.1f} MB at {s} MB" for s in peaks))
    grows = peaks[args.size_mb] > peaks[args.size_mb // 10] + 4
    ok = baseline / best >= min_speedup and not grows and max(peaks.values()) < 32
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1
