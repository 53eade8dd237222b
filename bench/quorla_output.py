"""Reading every section of a large concrete check output XML: `QuorlaOutputFileParser.section_results`.

Generates (once, under bench/data/) an output XML of about 256 MB: sections of six extremes, each
extreme with capacity, shear and crack width blocks, pretty-printed as the check program writes
them. Then measures in fresh interpreters:

- iterating all sections and reading `capacity()` of each inside the loop, against the same walk
  written with `xml.etree.ElementTree.iterparse` (element-end events, each passed section emptied,
  the same SectionResult readers), which is what the parser replaces (target: not slower);
- the peak memory of the iteration above the interpreter's baseline, on the full file and on a
  tenth of it (target: it does not grow with the file; under 32 MB).

Run: PYTHONPATH=python python3 bench/quorla_output.py [--size-mb 256]
"""

import os
import sys
import textwrap

from xml_stream import compare



def extreme(seed):
    forces = "".join(f"<{k}>{(seed * 7 + i) % 100 / 4:.2f}</{k}>" for i, k in enumerate(("N", "Qy", "Qz", "Mx", "My", "Mz")))
    crack = "".join(f"<{k}>{(seed + i) % 10 / 8:.3f}</{k}>" for i, k in enumerate(("N", "My", "Mz", "W", "Wlim")))
    return (
        "\n      <ExtremeResult>"
        "\n        <Capacity><ResultType>Capacity</ResultType><CheckResults><ConcreteCheckResultBase>"
        f"<Fu>{forces}</Fu><Fu1>{forces}</Fu1><CheckValue>{seed % 97 / 100}</CheckValue><Result>OK</Result>"
        "</ConcreteCheckResultBase></CheckResults></Capacity>"
        "\n        <Shear><ResultType>Shear</ResultType><CheckResults><ConcreteCheckResultBase>"
        + "".join(f"<{k}>{seed % 13 + i}.5</{k}>" for i, k in enumerate(("Ved", "Vrd", "Vrdc", "Vrdmax", "Vrdr", "Vrds")))
        + "<CheckValue>0.4</CheckValue><Result>OK</Result></ConcreteCheckResultBase></CheckResults></Shear>"
        "\n        <Crack><ResultType>CrackWidth</ResultType><CheckResults>"
        f"<ConcreteCheckResultBase><Check>CrackWidthShort</Check>{crack}<CheckValue>0.2</CheckValue><Result>OK</Result>"
        "</ConcreteCheckResultBase></CheckResults></Crack>"
        "\n      </ExtremeResult>"
    )


def section(id_):
    extremes = "".join(extreme(id_ * 6 + n) for n in range(6))
    return (f"\n  <SectionConcreteCheckResult>\n    <SectionId>{id_}</SectionId>\n    <ExtremeResults>{extremes}"
            "\n    </ExtremeResults>\n  </SectionConcreteCheckResult>")


def generate(path, size_mb):
    target = size_mb * 1024 * 1024
    written = 0
    with open(path + ".tmp", "wb") as out:
        out.write(b'<?xml version="1.0" encoding="utf-8"?>\n<ResultsOfConcreteCheck>')
        id_ = 1
        while written < target:
            block = section(id_).encode()
            out.write(block)
            written += len(block)
            id_ += 1
        out.write(b"\n</ResultsOfConcreteCheck>\n")
    os.replace(path + ".tmp", path)


OURS = textwrap.dedent(
    """
    import resource, sys, time
    from korvel.external.quorla.quorla import QuorlaOutputFileParser
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    count = total = 0
    with open(sys.argv[1], "rb") as f:
        for result in QuorlaOutputFileParser(f).section_results():
            count += 1
            total += sum(entry["CheckValue"] for entry in result.capacity())
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(elapsed, (after - before) / 1024, count, round(total, 6))
    """
)

ITERPARSE = textwrap.dedent(
    """
    import sys, time
    import xml.etree.ElementTree as ET
    from korvel.external.quorla.quorla import QuorlaOutputFileParser
    start = time.perf_counter()
    count = total = 0
    with open(sys.argv[1], "rb") as f:
        for _, element in ET.iterparse(f, events=("end",)):
            if element.tag != "SectionConcreteCheckResult":
                continue
            result = QuorlaOutputFileParser.SectionResult(int(element.find("SectionId").text), element)
            count += 1
            total += sum(entry["CheckValue"] for entry in result.capacity())
            element.clear()
    elapsed = time.perf_counter() - start
    print(elapsed, count, round(total, 6))
    """
)


def main():
    return compare(name="quorla-output", generate=generate, ours=(OURS,), theirs=(ITERPARSE,), ours_label="QuorlaOutputFileParser.section_results",
                   theirs_label="ElementTree.iterparse walk", default_size_mb=256, min_speedup=1.0, digits=2)


if __name__ == "__main__":
    sys.exit(main())
