"""Reading one table of a large structural output XML: `OutputFileParser.get_result`.

Generates (once, under bench/data/) an output XML of about 1 GB: many result tables of a few
thousand rows each, and the wanted table, nested under a parent table, at the very end. Then
measures in fresh interpreters:

- `get_result(f, "Wanted", parent="Parent")` against the same search written with
  `xml.etree.ElementTree.iterparse` (element-end events, passed tables and the root emptied,
  stop at the match), which is what the parser replaces (target: at least 1.5x faster);
- the peak memory of get_result above the interpreter's baseline, on the full file and on a
  tenth of it (target: it does not grow with the file; under 32 MB).

Run: PYTHONPATH=python python3 bench/trevia_output.py [--size-mb 1024]
"""

import argparse
import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
NS = "urn:trevia:xml"  # OutputFileParser._NS["trevia"]; kept literal so generating needs no build


def table(name, rows, seed):
    head = "".join(f'<h{i} t="Column {i}"/>' for i in range(8))
    body = "".join(
        "<row>" + "".join(f'<p{i} v="{(seed * 31 + r * 7 + i) % 1000 / 8:.3f}"/>' for i in range(8)) + "</row>"
        for r in range(rows))
    return (f'<container id="{seed}" t="Container"><table id="{seed}" t="Table" name="{name}"><obj>'
            f'<r id="1" h="Result {seed}"><h>{head}</h>{body}</r></obj></table></container>')


def generate(path, size_mb):
    target = size_mb * 1024 * 1024
    blocks = [table("Filler", 2000, seed).encode() for seed in range(8)]
    written = 0
    with open(path + ".tmp", "wb") as out:
        out.write(f'<?xml version="1.0" encoding="UTF-8"?><project xmlns="{NS}">'.encode())
        i = 0
        while written < target:
            block = blocks[i % len(blocks)]
            out.write(block)
            written += len(block)
            i += 1
        out.write(table("Wanted", 50, 1).encode())  # same name before the parent: passed over
        out.write(table("Parent", 1, 2).encode())
        out.write(table("Wanted", 3000, 3).encode())
        out.write(b"</project>")
    os.replace(path + ".tmp", path)


OURS = textwrap.dedent(
    """
    import resource, sys, time
    from korvel.external.trevia.trevia import OutputFileParser
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    with open(sys.argv[1], "rb") as f:
        result = OutputFileParser.get_result(f, "Wanted", parent="Parent")
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    (name, columns), = result.items()
    print(elapsed, (after - before) / 1024, name, len(columns["Column 0"]), columns["Column 7"][-1])
    """
)

ITERPARSE = textwrap.dedent(
    """
    import sys, time
    import xml.etree.ElementTree as ET
    ns = {"trevia": sys.argv[2]}
    start = time.perf_counter()
    with open(sys.argv[1], "rb") as f:
        events = ET.iterparse(f, events=("start", "end"))
        _, root = next(events)
        found = False
        for event, elem in events:
            if event != "end":
                continue
            if elem.tag.split("}")[-1] == "table":
                name = elem.get("name")
                if name == "Parent":
                    found = True
                elif found and name == "Wanted":
                    break
                elem.clear()
            root.clear()
    result = {}
    for element in elem.find("trevia:obj", ns):
        h = element.find("trevia:h", ns)
        keys = {c.tag.split("}")[-1].replace("h", "p"): c.get("t") for c in h}
        columns = {t: [] for t in keys.values()}
        for row in element.findall("trevia:row", ns):
            values = dict.fromkeys(keys)
            for cell in row:
                values[cell.tag.split("}")[-1]] = cell.get("v")
            for key, value in values.items():
                columns[keys[key]].append(value)
        result[element.get("h") or element.tag.split("}")[-1]] = columns
    elapsed = time.perf_counter() - start
    (name, columns), = result.items()
    print(elapsed, name, len(columns["Column 0"]), columns["Column 7"][-1])
    """
)


def run(*argv):
    out = subprocess.run([sys.executable, "-c", *argv], check=True, capture_output=True, text=True)
    return out.stdout.split()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=1024)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    paths = {}
    for size_mb in (args.size_mb // 10, args.size_mb):
        paths[size_mb] = os.path.join(DATA, f"trevia-output-{size_mb}mb.xml")
        if not os.path.exists(paths[size_mb]):
            print(f"generating {paths[size_mb]} ...", flush=True)
            generate(paths[size_mb], size_mb)

    peaks = {}
    for size_mb, path in paths.items():
        _, peak, *_ = run(OURS, path)
        peaks[size_mb] = float(peak)
    path = paths[args.size_mb]
    ours, theirs = [], []
    for _ in range(args.repeat):
        elapsed, _, *answer = run(OURS, path)
        ours.append(float(elapsed))
        elapsed, *expected = run(ITERPARSE, path, NS)
        assert answer == expected, (answer, expected)
        theirs.append(float(elapsed))

    size = os.path.getsize(path) / 1e6
    best, baseline = min(ours), min(theirs)
    print(f"file: {size:.0f} MB")
    print(f"OutputFileParser.get_result: {best:.2f} s ({size / best:.0f} MB/s)")
    print(f"ElementTree.iterparse search: {baseline:.2f} s ({size / baseline:.0f} MB/s); "
          f"speed-up {baseline / best:.1f}x")
    print("peak above baseline: " + ", ".join(f"{peaks[s]:.1f} MB at {s} MB" for s in peaks))
    grows = peaks[args.size_mb] > peaks[args.size_mb // 10] + 4
    ok = baseline / best >= 1.5 and not grows and max(peaks.values()) < 32
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
