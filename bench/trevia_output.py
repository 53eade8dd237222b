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

import os
import sys
import textwrap

from xml_compare import compare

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


def main():
    return compare(name="trevia-output", generate=generate, ours=(OURS,), theirs=(ITERPARSE, NS), ours_label="OutputFileParser.get_result",
                   theirs_label="ElementTree.iterparse search", default_size_mb=1024, min_speedup=1.5, digits=1)


if __name__ == "__main__":
    sys.exit(main())
