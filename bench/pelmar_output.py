"""Timing of the pile-foundation output parser on a generated version-19 output file (.fod),
beside the same patterns applied with Python's `re` in a plain Python loop.

The file's dump holds tables of 1,000 rows (pile name, level, force, a quoted note), each behind
two bracketed lines that are no table. Timed: construction and one `results()` call. Goals: at
least ten times faster than the plain reading at 200,000 rows, and ten times the rows in at most
eleven times the time. Beside: a dump of bracketed lines that are no table and open no result
section, read by the version-19 table reader and the version-17 pile-group reader, where ten times
the lines take about ten times the time (the patterns under `re` rescan the rest of the text from
every such line). Last, three texts on which the patterns under `re` take quadratic time (about 6
to 24 s at 0.4 to 1 MB): version and model sections that keep opening on one long line, and result
blocks whose CPT line reads as a section header that nothing closes; four times the text should
take about four times the time.

    PYTHONPATH=python:. python3 bench/pelmar_output.py
"""

import gc
import io
import shlex
import time

import pandas as pd

from korvel.errors import ParsingError
from korvel.external.pelmar import OutputFileParser, _ParserV19, _PreliminaryTensionParserV17, _to_numeric

ROWS_PER_TABLE = 1000
REPEATS = 3


def fod(rows, noise=True):
    parts = ["[VERSION EXTERNALS]", "VIZAririrozudOdez.dll=19.1.0", "[END OF VERSION EXTERNALS]",
             "[MODEL]", "0 : Model = Bearing Piles", "[END OF MODEL]",
             "[CALCULATIONTYPE]", "    1 : Main calculationtype = ", "    0 : Sub calculationtype = ",
             "[END OF CALCULATIONTYPE]", "[END OF INPUT DATA]", "[DUMPFILE OUTPUT]"]
    for t in range(rows // ROWS_PER_TABLE):
        if noise:
            parts += [f"[NOTE {t}]", "[not a table]"]
        parts += [f"[RESULTS {t}]", "[TABLE]", "[COLUMN INDICATION]", "Pile name",
                  "Level", "Force", "Note", "[END OF COLUMN INDICATION]", "[DATA]"]
        parts += [f"P{r} {-0.5 * r:.3f} {1000 + r * 0.25:.4f} 'ok {r % 7}'" for r in range(ROWS_PER_TABLE)]
        parts += ["[END OF DATA]", "[END OF TABLE]", f"[END OF RESULTS {t}]"]
    parts += ["[END OF DUMPFILE OUTPUT]", ""]
    return "\n".join(parts)


def bracketed(lines):
    """A dump of `lines` bracketed lines, each after a line of text, then one table and one result section."""
    parts = ["[END OF INPUT DATA]", "[DUMPFILE]"]
    for i in range(lines):
        parts += [f"note {i}", f"[NOTE {i}]"]
    parts += ["[T]", "[TABLE]", "[COLUMN INDICATION]", "a", "[END OF COLUMN INDICATION]", "[DATA]", "1",
              "[END OF DATA]", "[END OF TABLE]", "[END OF T]",
              "[RESULTS]", "CPT", "Type", "   PILE GROUP 1", "      1 : Number of piles in group", "   1",
              "      1 : Number of data rows", "Level  Force", "-1  10", "", "[END OF RESULTS]", "[END OF DUMPFILE]"]
    return _PreliminaryTensionParserV17(io.StringIO("\n".join(parts)))


def selection(text):
    try:
        OutputFileParser(io.StringIO(text))
    except ParsingError:
        pass


def unclosed_cpt_headers(blocks):
    lines = ["[END OF INPUT DATA]", "[DUMPFILE]"]
    for _ in range(blocks):
        lines += ["[x]", "Type A", "   PILE GROUP 1", "      1 : Number of piles in group", "   1",
                  "      1 : Number of data rows", "Level  Force", "-1  10", ""]
    parser = _PreliminaryTensionParserV17(io.StringIO("\n".join(lines + ["[END OF DUMPFILE]"])))
    return parser.results


SLOW_CORNERS = {
    "version openers on one line": lambda n: lambda text="[VERSION EXTERNALS]\rVIZAririrozudOdez.dll=" * n: selection(text),
    "model openers on one line": lambda n: lambda text=("[VERSION EXTERNALS]\nVIZAririrozudOdez.dll=17.1\n"
                                                        "[END OF VERSION EXTERNALS]\n" + "[MODEL]\r0 : Model = " * n):
        selection(text),
    "unclosed CPT headers": unclosed_cpt_headers,
}


def ours(stream):
    return OutputFileParser(stream).results()


def plain(text):
    """The same patterns and steps with re, str and shlex in Python."""
    dump = OutputFileParser._OUTPUT_PATTERN.search(text).group("data")
    tables = {}
    for match in _ParserV19._DATAFRAME_PATTERN.finditer(dump):
        rows = [shlex.split(line, posix=False) for line in match.group("data").splitlines()]
        frame = pd.DataFrame(rows, columns=match.group("columns").splitlines()).apply(_to_numeric)
        tables[match.group("name")] = frame
    return tables


def best(call, repeats=REPEATS):
    timings = []
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        call()
        timings.append(time.perf_counter() - start)
    return min(timings)


def main():
    # The plain reading is quadratic when bracketed lines stand in front of the tables (the lazy
    # table name under DOTALL rescans the rest of the text from every bracket), so the side-by-side
    # run uses a file without them; the scaling runs use files with them.
    texts = {"compared": fod(200_000, noise=False), "small": fod(200_000), "large": fod(2_000_000)}
    # The caller's stream is made once: building a StringIO is the caller's cost, not the parser's.
    streams = {key: io.StringIO(text) for key, text in texts.items()}
    ours_result, plain_result = ours(streams["compared"]), plain(texts["compared"])
    # The plain pattern misses the table that closes the dump (no line end behind it); ours keeps it.
    assert list(ours_result)[:-1] == list(plain_result)
    assert all(ours_result[name].equals(plain_result[name]) for name in plain_result)
    t_compared = best(lambda: ours(streams["compared"]))
    t_plain = best(lambda: plain(texts["compared"]), repeats=1)
    t_ours = best(lambda: ours(streams["small"]))
    t_large = best(lambda: ours(streams["large"]))
    few, many = bracketed(100_000), bracketed(1_000_000)
    for label, read in (("tables", lambda p: _ParserV19._parse_tables(p.raw_results)),
                        ("pile groups", lambda p: p.results()["data"])):
        assert len(read(few)) == len(read(many)) > 0
        t_few, t_many = best(lambda: read(few)), best(lambda: read(many))
        print(f"{label} behind 100,000 bracketed lines: {t_few * 1000:.1f} ms, behind 1,000,000: "
              f"{t_many * 1000:.1f} ms ({t_many / t_few:.1f}x)")
    for label, make in SLOW_CORNERS.items():
        t_few, t_many = best(make(20_000)), best(make(80_000))
        print(f"{label}, 20,000 and 80,000 of them: {t_few * 1000:.1f} ms, {t_many * 1000:.1f} ms "
              f"({t_many / t_few:.1f}x)")
    print(f"200,000 rows: korvel {t_compared * 1000:.0f} ms, plain Python {t_plain * 1000:.0f} ms "
          f"({t_plain / t_compared:.1f}x, goal >= 10x)")
    print(f"200,000 rows with bracketed lines: korvel {t_ours * 1000:.0f} ms")
    print(f"2,000,000 rows with bracketed lines: korvel {t_large * 1000:.0f} ms "
          f"({t_large / t_ours:.1f}x the time, goal <= 11x)")


if __name__ == "__main__":
    main()
