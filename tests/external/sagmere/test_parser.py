"""OutputFileParser: the results block, the verticals and the residual settlements, checked against
the reading that the class's own patterns describe, over LF, CR LF and CR files and broken ones."""

import io
import random

import pytest

from korvel.core import File
from korvel.errors import ParsingError
from korvel.external.sagmere import OutputFileParser
from tests.interrupt import assert_interrupted_within

from .sld import plain_residual, plain_results, plain_vertical, plain_verticals, sld, vertical


def outcome(call, *args):
    try:
        return call(*args)
    except (ValueError, IndexError) as error:
        return type(error)


def test_reads_a_whole_file():
    text = sld()
    parser = OutputFileParser(io.StringIO(text))
    assert parser.raw_results.startswith("[Results]\n") and parser.raw_results.endswith("[End of Results]")
    assert parser.raw_results == plain_results(text)
    results = parser.vertical_results
    assert list(results) == [1, 2, 3] and results == plain_verticals(parser.raw_results)
    first = results[1]
    assert list(first) == ["coordinates", "depths", "leakages", "drained_layers", "stresses",
                           "time_settlement_per_load", "vertical_data"]
    assert first["coordinates"] == {"x": 0.0, "z": 0.0} and results[2]["coordinates"]["x"] == 10.0
    assert (first["depths"], first["leakages"], first["drained_layers"]) == ([0.0, -1.5, -3.0], [], [0.0, 1.0])
    assert list(first["time_settlement_per_load"]) == ["load_step_count", "time_step_count", "time", "load_1",
                                                       "load_2"]
    assert first["time_settlement_per_load"]["time"] == [0.0, 1.0, 10.0]
    assert first["vertical_data"][10.0]["settlement"] == [0.01, 0.01, 0.01]
    assert parser.residual_times == {1: {"Time": [1.0, 10.0], "Settlement": [0.101, 0.11]},
                                     2: {"Time": [1.0, 10.0], "Settlement": [0.201, 0.21]},
                                     3: {"Time": [1.0, 10.0], "Settlement": [0.301, 0.31]}}
    assert parser.vertical_results is not results and parser.vertical_results == results


@pytest.mark.parametrize("line_end", ["\r\n", "\r"])
def test_every_line_end_reads_alike(line_end):
    text = sld()
    lf = OutputFileParser(io.StringIO(text))
    other = OutputFileParser(io.StringIO(text.replace("\n", line_end)))
    assert other.raw_results == lf.raw_results.replace("\n", line_end)
    assert other.vertical_results == lf.vertical_results and other.residual_times == lf.residual_times
    mixed = "".join(line + ("\r\n" if i % 2 else "\n") for i, line in enumerate(text.splitlines()))
    assert OutputFileParser(io.StringIO(mixed)).vertical_results == lf.vertical_results


def test_a_platform_file_and_class_level_reading():
    assert OutputFileParser(File.from_data(sld(verticals=1))).residual_times[1]["Time"] == [1.0, 10.0]
    assert OutputFileParser._parse_vertical(vertical(5.0)) == plain_vertical(vertical(5.0))
    assert OutputFileParser._parse_vertical("") == {"coordinates": {}, "depths": [], "leakages": [],
                                                    "drained_layers": [], "stresses": {},
                                                    "time_settlement_per_load": {}, "vertical_data": {}}


@pytest.mark.parametrize("text, name", [
    ("no results here", "sld-file"),
    ("FILENAME  : D:\\projects\\dike\\case1.sld\r\n", "case1.sld"),
    ("FILENAME  : D:\\projects\\dike\\case1.sld\n", "case1.sld"),
    ("FILENAME  : D:\\projects\\dike\\case1.sld\rmore\r", "case1.sld"),
    ("FILENAME : /data/case1.sld\n[Results]\nno end\n", "/data/case1.sld"),
    ("FILENAME: D:\\case1.sld\n", "sld-file"),
    ("FILENAME  : D:\\case1.sld", "sld-file"),
])
def test_no_results_block(text, name):
    with pytest.raises(ParsingError) as error:
        OutputFileParser(io.StringIO(text))
    assert str(error.value) == f"{name} contains no [Results]"


def test_only_the_first_results_block_counts():
    text = "[Results]\nfirst\n[End of Results]\n[Results]\nsecond\n[End of Results]\n"
    assert OutputFileParser(io.StringIO(text)).raw_results == "[Results]\nfirst\n[End of Results]"
    # An empty block needs two line ends: CR LF gives them, a single LF does not.
    assert OutputFileParser(io.StringIO("[Results]\r\n[End of Results]")).vertical_results == {}
    with pytest.raises(ParsingError):
        OutputFileParser(io.StringIO("[Results]\n[End of Results]"))


def test_residual_columns():
    table = ("[RESIDUAL SETTLEMENTS]\n[Column Indication]\nVertical\nTime\nSettlement\nTime\n[End of Column Indication]\n"
             "[DATA COUNT]\n3\n[END OF DATA COUNT]\n[RESIDUAL SETTLEMENT DATA]\n1 10.0 0.5 11\n2 10.0 0.3 12\n"
             "01 100.0 0.7 13 99\n[END OF RESIDUAL SETTLEMENT DATA]")
    read = OutputFileParser._parse_residual_settlements(table)
    assert read == plain_residual(table) == {1: {"Time": [10.0, 11.0, 100.0, 13.0], "Settlement": [0.5, 0.7]},
                                             2: {"Time": [10.0, 12.0], "Settlement": [0.3]}}
    assert list(read) == [1, 2] and OutputFileParser._parse_residual_settlements("[Results]") == {}


def test_residual_rows_fail_only_when_read():
    text = sld(verticals=1).replace("  1 1.0 0.1010", "  1.0 1.0 0.1010")
    parser = OutputFileParser(io.StringIO(text))
    assert parser.vertical_results[1]["depths"] == [0.0, -1.5, -3.0]
    for _ in range(2):
        with pytest.raises(ValueError):
            parser.residual_times
    short = OutputFileParser(io.StringIO(sld(verticals=1).replace("  1 10.0 0.1100", "  1 10.0")))
    with pytest.raises(IndexError):
        short.residual_times


VERTICAL_CASES = {
    "one blank after equals": "[Vertical]\n  10.000 = X co-ordinate\n  0.000 =  Z co-ordinate\n[End of Vertical]",
    "time without point": vertical(1.0).replace("  10.000 = Time in days", "  10 = Time in days"),
    "hyphenated end": vertical(1.0).replace("[End of Time dependent Data]", "[End of Time-dependent Data]"),
    "duplicate time": vertical(1.0, times=(1.0, 1.0)),
    "no headers": vertical(1.0).replace("Depth\nsettlement\nstress\n", ""),
    "short stress row": vertical(1.0).replace("  -1.50 15.00", "  -1.50"),
    "long stress row": vertical(1.0).replace("  -1.50 15.00", "  -1.50 15.00 7"),
    "short settlement row": vertical(1.0).replace("  10.000 0.1000 0.2000", "  10.000 0.1000"),
    "empty settlement rows": "[Time-Settlement per Load]\n  0 = Time step count\n  1 = Load step count\n\n"
                             "[End of Time-Settlement per Load]",
    "settlement rows at once (CR LF)": "[Time-Settlement per Load]\r\n  0 = Time step count\r\n"
                                       "  1 = Load step count\r\n[End of Time-Settlement per Load]",
    "settlement rows at once (LF)": "[Time-Settlement per Load]\n  0 = Time step count\n  1 = Load step count\n"
                                    "[End of Time-Settlement per Load]",
    "bad depth": vertical(1.0).replace("  -1.50\n[End of Depths]", "  -1.5x\n[End of Depths]"),
    "empty depth line": vertical(1.0).replace("  -1.50\n", "\n", 1),
    "depths end without line end": "[Depths]\n1\n2.5\n[End of Depths]",
    "underscores and signs": "[Depths]\ncount\n1_000.5\n+2e3\n -inf \n[End of Depths]\n",
    "unicode spaces and digits": "[Depths]\nc\n\u00a01.5\u2003\n\u0661\u0662\n[End of Depths]\n",
    "stress count not ascii": vertical(1.0).replace("  3 = Depth step count", "  \u0663 = Depth step count"),
    "two depth sections": "[Depths]\nc\n1\n[End of Depths]\n[Depths]\nc\n2\n[End of Depths]\n",
    "empty data (CR LF)": "[Depths]\r\n[End of Depths]\r\n",
}


@pytest.mark.parametrize("name", list(VERTICAL_CASES))
def test_vertical_sections_as_the_patterns_read_them(name):
    text = VERTICAL_CASES[name]
    assert outcome(OutputFileParser._parse_vertical, text) == outcome(plain_vertical, text)


def test_mutated_files_read_as_the_patterns_read_them():
    random.seed(19)
    lines = sld(verticals=2).splitlines()
    for _ in range(300):
        mutated = list(lines)
        for _ in range(random.randint(1, 4)):
            i = random.randrange(len(mutated))
            action = random.random()
            if action < 0.4:
                del mutated[i]
            elif action < 0.7:
                mutated.insert(i, mutated[random.randrange(len(mutated))])
            else:
                mutated[i] = mutated[i][: random.randrange(len(mutated[i]) + 1)]
        text = "".join(line + random.choice(["\n", "\r\n"]) for line in mutated)
        results = plain_results(text)
        if results is None:
            with pytest.raises(ParsingError):
                OutputFileParser(io.StringIO(text))
            continue
        parser = OutputFileParser(io.StringIO(text))
        assert parser.raw_results == results
        assert outcome(lambda: parser.vertical_results) == outcome(plain_verticals, results), text
        assert outcome(lambda: parser.residual_times) == outcome(plain_residual, results), text


def test_argument_errors():
    with pytest.raises(TypeError):
        OutputFileParser()
    with pytest.raises(TypeError):
        OutputFileParser(io.StringIO(""), 1)
    with pytest.raises(TypeError):
        OutputFileParser._parse_results(b"[Results]\n\n[End of Results]")


PIECES = ["[Vertical]", "[End of Vertical]", "[Depths]", "[End of Depths]", "[Stresses]", "[Column Indication]",
          "[End of Column Indication]", "[Stress Data]", " 3 = Depth step count", "[End of Stress Data]",
          "[End of Stresses]", "[Time-dependent Data]", "[End of Time dependent Data]", "[Vertical Data at Time]",
          " 1.0 = Time in days", "[End of Vertical Data at Time]", "[Time-Settlement per Load]",
          " 2 = Time step count", " 1 = Load step count", "[End of Time-Settlement per Load]",
          " 1.5 =  X co-ordinate", "1 2", "3", "\r\n", "\n", " ", "\t", "x", "\u00a0", "\u0661", "\x85", "\u2028",
          "[RESIDUAL SETTLEMENTS]", "[DATA COUNT]", "[END OF DATA COUNT]", "[RESIDUAL SETTLEMENT DATA]",
          "[END OF RESIDUAL SETTLEMENT DATA]", "Vertical", "1 1.0 2.0"]


def test_marker_soup_reads_as_the_patterns_read_it():
    random.seed(7)
    for _ in range(3000):
        text = "".join(random.choice(PIECES) for _ in range(random.randint(1, 40)))
        assert outcome(OutputFileParser._parse_vertical, text) == outcome(plain_vertical, text), text
        assert outcome(OutputFileParser._parse_verticals, text) == outcome(plain_verticals, text), text
        assert outcome(OutputFileParser._parse_residual_settlements, text) == outcome(plain_residual, text), text


# ---- Ctrl-C during a long read -------------------------------------------------------------------

# Each input takes over a second to read without the signal.
LONG_READS = {
    "verticals": (OutputFileParser._parse_verticals, "[Vertical]\n[End of Vertical]\n" * 600_000),
    "one vertical": (OutputFileParser._parse_vertical, "[Depths]\n" + "1\n" * 16_000_000 + "[End of Depths]\n"),
    "residual settlements": (OutputFileParser._parse_residual_settlements,
                             "[RESIDUAL SETTLEMENTS]\n[Column Indication]\nVertical\nTime\n[End of Column Indication]\n"
                             "[DATA COUNT]\n1\n[END OF DATA COUNT]\n[RESIDUAL SETTLEMENT DATA]\n" + "1 2\n" * 8_000_000
                             + "[END OF RESIDUAL SETTLEMENT DATA]"),
}


@pytest.mark.alone
@pytest.mark.parametrize("read, text", LONG_READS.values(), ids=LONG_READS)
def test_ctrl_c_ends_a_long_read(read, text):
    assert_interrupted_within(lambda: read(text), 0.5)


# ---- Lone surrogates (a file decoded with errors="surrogateescape") --------------------------------

def test_lone_surrogates_read_as_the_patterns_read_them():
    text = sld(path="D:\\proj\udce9\\case\udce9.sld").replace("initial_total_stress", "stress \udce9") \
        .replace("Settlement\n", "Settlement \udcff\n")
    parser = OutputFileParser(io.StringIO(text))
    assert parser.raw_results == plain_results(text)
    assert parser.vertical_results == plain_verticals(parser.raw_results)
    assert "stress \udce9" in parser.vertical_results[1]["stresses"]
    assert parser.residual_times == plain_residual(parser.raw_results)
    assert "Settlement \udcff" in parser.residual_times[1]
    with pytest.raises(ParsingError, match="^case\udce9.sld contains no"):
        OutputFileParser(io.StringIO(text.replace("[Results]", "")))
    # a surrogate in a number fails as float() fails on it
    bad = vertical(1.0).replace("  1.000 =  X", "  1.0\udce9 =  X")
    with pytest.raises(ValueError) as ours:
        OutputFileParser._parse_vertical(bad)
    with pytest.raises(ValueError) as expected:
        plain_vertical(bad)
    assert str(ours.value) == str(expected.value)


def test_a_time_dependent_section_without_headers():
    v = "\r\n".join(["[Vertical]", "[Time-dependent Data]", "[Column Indication]", "[End of Column Indication]",
                     "[Vertical Data at Time]", "  1.000 = Time in days", "[End of Vertical Data at Time]",
                     "[End of Time dependent Data]", "[Column Indication]", "[End of Column Indication]",
                     "[End of Vertical]"])
    assert OutputFileParser._parse_vertical(v)["vertical_data"] == {1.0: {}}


@pytest.mark.parametrize("line_end", ["\n", "\r\n", "\r"])
def test_an_empty_header_block_reads_as_no_headers(line_end):
    # each time step an empty dictionary, whatever the line ends and a later block end
    v = line_end.join(["[Vertical]", "[Time-dependent Data]", "[Column Indication]", "[End of Column Indication]",
                       "[Vertical Data at Time]", "  1.000 = Time in days", "  0.00 0.1", "[End of Vertical Data at Time]",
                       "[Vertical Data at Time]", "  2.000 = Time in days", "  0.00 0.2", "[End of Vertical Data at Time]",
                       "[End of Time dependent Data]", "[Column Indication]", "[End of Column Indication]",
                       "[End of Vertical]"])
    assert OutputFileParser._parse_vertical(v)["vertical_data"] == {1.0: {}, 2.0: {}}
    parser = OutputFileParser(io.StringIO(f"[Results]{line_end}{v}{line_end}[End of Results]"))
    assert parser.vertical_results == {1: OutputFileParser._parse_vertical(v)}


class _Value:
    def __init__(self, value):
        self.value = value

    def getvalue(self):
        return self.value


@pytest.mark.parametrize("value", [b"x", bytearray(b"x"), memoryview(b"x"), None, 1])
def test_a_value_that_is_no_string_fails_as_the_first_search(value):
    with pytest.raises(TypeError) as expected:
        OutputFileParser._RESULTS_PATTERN.search(value)
    for read in (lambda: OutputFileParser(_Value(value)), lambda: OutputFileParser._parse_results(value),
                 lambda: OutputFileParser._parse_verticals(value), lambda: OutputFileParser._parse_vertical(value),
                 lambda: OutputFileParser._parse_residual_settlements(value)):
        with pytest.raises(TypeError) as ours:
            read()
        assert str(ours.value) == str(expected.value)
