"""Reading every section of a large concrete check output XML: `QuorlaOutputFileParser.section_results`.

Generates (once, under bench/data/) an output XML of about 256 MB: sections of six extremes, each
extreme with capacity, shear and crack width blocks, pretty-printed as the check program writes
them. Then measures in fresh interpreters:

- iterating all sections and reading `capacity()` and `shear()` of each inside the loop, against
  the same walk written with `xml.etree.ElementTree.iterparse` (element-end events, each passed
  section emptied, the same SectionResult readers), which is what the parser replaces (target: at
  least twice as fast);
- a bare expat parse of the same file (pyexpat without handlers), the floor of any XML reader:
  the parser's time is shown as a multiple of it;
- the peak memory of the iteration above the interpreter's baseline, on the full file and on a
  tenth of it (target: it does not grow with the file; under 32 MB).

Also, in this interpreter: the whole-document `OutputFileParser.raw_results()` of 200 and 2,000
sections with the cycle collector on (as users run it) and off. Its lists and dicts stay out of
the collector while the walk builds them: before that, 2,000 sections took 463 ms on (250 ms off,
17.2x the time of 200 sections); after, 288 ms on (292 ms off, 11.4x).

And beside a 1 ms ticker thread (tests/ticker.py, the collector off, each result kept until the
ticker has stopped), on 20 MB: the ticker's longest wait (best of three) during
`OutputFileParser(BytesIO).section_ids` against an ElementTree.iterparse twin over the same BytesIO,
and during `raw_results()` against `_element_to_dict` written in Python (target: at most twice the
twin's wait plus 5 ms). Dropping the whole tree is ElementTree's own deallocation, as the twin's.

Run: PYTHONPATH=python python3 bench/quorla_output.py [--size-mb 256]
"""

import argparse
import gc
import io
import os
import sys
import textwrap
import time
import xml.etree.ElementTree as ET

from xml_compare import DATA, compare, run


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
            total += sum(entry["Vrd"] for entry in result.shear())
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
            total += sum(entry["Vrd"] for entry in result.shear())
            element.clear()
    elapsed = time.perf_counter() - start
    print(elapsed, count, round(total, 6))
    """
)


EXPAT = textwrap.dedent(
    """
    import sys, time
    from xml.parsers import expat
    start = time.perf_counter()
    with open(sys.argv[1], "rb") as f:
        expat.ParserCreate().ParseFile(f)
    print(time.perf_counter() - start)
    """
)


def raw_results_scaling():
    """raw_results() of 200 and 2,000 sections, best of three, with the collector on and off."""
    from korvel.external.quorla.quorla import OutputFileParser

    def best(call):
        timings = []
        for _ in range(3):
            gc.collect()
            start = time.perf_counter()
            call()
            timings.append(time.perf_counter() - start)
        return min(timings)

    timings = {}
    for count in (200, 2000):
        text = ('<?xml version="1.0" encoding="utf-8"?>\n<ResultsOfConcreteCheck>'
                + "".join(section(i) for i in range(1, count + 1)) + "\n</ResultsOfConcreteCheck>\n")
        parser = OutputFileParser(io.BytesIO(text.encode()))
        on = best(parser.raw_results)
        gc.disable()
        try:
            off = best(parser.raw_results)
        finally:
            gc.enable()
        timings[count] = on
        print(f"raw_results of {count} sections: {on * 1000:.0f} ms with the collector, {off * 1000:.0f} ms without")
    print(f"raw_results: 10x the sections take {timings[2000] / timings[200]:.1f}x the time with the collector")


def whole_document_ticker(size_mb=20):
    """The whole-document parser's calls beside a 1 ms ticker, each against its twin; returns 1 when
    one misses the target."""
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from korvel.external.quorla.quorla import OutputFileParser
    from tests.ticker import longest_wait_without_collector

    path = os.path.join(DATA, f"quorla-output-{size_mb}mb.xml")
    if not os.path.exists(path):
        os.makedirs(DATA, exist_ok=True)
        generate(path, size_mb)
    with open(path, "rb") as f:
        data = f.read()
    kept = []

    def wait(call):
        try:
            return min(longest_wait_without_collector(lambda: kept.append(call())) for _ in range(3))
        finally:
            kept.clear()

    def ours():
        parser = OutputFileParser(io.BytesIO(data))
        return parser, parser.section_ids

    def twin():
        events = ET.iterparse(io.BytesIO(data))
        for _ in events:
            pass
        return events.root, [int(s.find("SectionId").text) for s in events.root.findall("SectionConcreteCheckResult")]

    class Loop:
        @classmethod
        def _element_to_dict(cls, e):
            children = [cls._element_to_dict(child) for child in e]
            return {e.tag: children if children else e.text}

    parser = OutputFileParser(io.BytesIO(data))
    status = 0
    for label, call, twin_label, twin_call in [
            ("OutputFileParser(BytesIO).section_ids", ours, "iterparse twin", twin),
            ("raw_results()", parser.raw_results, "_element_to_dict in Python",
             lambda: Loop._element_to_dict(parser._root))]:
        ours_wait, twin_wait = wait(call), wait(twin_call)
        missed = ours_wait > 2 * twin_wait + 0.005
        status |= missed
        print(f"{label} of {size_mb} MB beside a 1 ms ticker: longest wait {ours_wait * 1e3:.1f} ms, "
              f"{twin_label} {twin_wait * 1e3:.1f} ms{'  MISS' if missed else ''}")
    return int(status)


def main():
    raw_results_scaling()
    ticker_status = whole_document_ticker()
    status = compare(name="quorla-output", generate=generate, ours=(OURS,), theirs=(ITERPARSE,),
                     ours_label="QuorlaOutputFileParser.section_results", theirs_label="ElementTree.iterparse walk",
                     default_size_mb=256, min_speedup=2.0, digits=2)
    # The file compare() measured.
    options = argparse.ArgumentParser(add_help=False)
    options.add_argument("--size-mb", type=int, default=256)
    size_mb = options.parse_known_args()[0].size_mb
    path = os.path.join(DATA, f"quorla-output-{size_mb}mb.xml")
    floor = min(float(run(EXPAT, path)[0]) for _ in range(3))
    best = min(float(run(OURS, path)[0]) for _ in range(3))
    print(f"bare expat parse: {floor:.2f} s; the parser takes {best / floor:.2f}x that")
    return status or ticker_status


if __name__ == "__main__":
    sys.exit(main())
