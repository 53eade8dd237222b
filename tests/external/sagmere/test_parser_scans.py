"""OutputFileParser: a section opener that fails (no line end where the pattern wants one) leaves
the later openers to be tried, as a pattern search does, in linear time; numbers convert only what
float() takes; Ctrl-C ends the reading of one large vertical. Checked against a plain reading with
the file format's own patterns, written out here."""

import io
import re
import time

import pytest

from korvel.external.sagmere import OutputFileParser
from tests.interrupt import assert_interrupted_within
from tests.measured import below, retried

# The file format's patterns for the three tables whose openers are searched.
STRESSES = re.compile(
    r"\[Stresses\](?:\r\n|\n|\r)\[Column Indication\](?:\r\n|\n|\r)(?P<headers>.*?)(?:\r\n|\n|\r)"
    r"\[End of Column Indication\](?:\r\n|\n|\r)\[Stress Data\](?:\r\n|\n|\r)\s*[0-9]+\s+=\s+Depth step count"
    r"(?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[End of Stress Data\](?:\r\n|\n|\r)\[End of Stresses\]", re.DOTALL)
TIME_DEPENDENT = re.compile(
    r"\[Time-dependent Data\](?:\r\n|\n|\r)\[Column Indication\](?:\r\n|\n|\r)(?P<headers>.*?)"
    r"(?:\r\n|\n|\r)\[End of Column Indication\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)"
    r"\[End of Time dependent Data\]", re.DOTALL)
AT_TIME = re.compile(
    r"\[Vertical Data at Time\](?:\r\n|\n|\r)\s*(?P<time>\d+\.\d+)\s+=\s+Time\sin\sdays(?:\r\n|\n|\r)"
    r"(?P<data>.*?)(?:\r\n|\n|\r)\[End of Vertical Data at Time\]", re.DOTALL)
RESIDUAL = re.compile(
    r"\[RESIDUAL SETTLEMENTS\](?:\r\n|\n|\r)\[Column Indication\](?:\r\n|\n|\r)(?P<headers>.*?)"
    r"(?:\r\n|\n|\r)\[End of Column Indication\](?:\r\n|\n|\r)\[DATA COUNT\](?:\r\n|\n|\r).*?(?:\r\n|\n|\r)"
    r"\[END OF DATA COUNT\](?:\r\n|\n|\r)\[RESIDUAL SETTLEMENT DATA\](?:\r\n|\n|\r)(?P<data>.*?)"
    r"(?:\r\n|\n|\r)\[END OF RESIDUAL SETTLEMENT DATA\]", re.DOTALL)


def columns(headers, rows):
    return {h: [float(row.split()[i]) for row in rows] for i, h in enumerate(headers)}


def plain_stresses(text):
    m = STRESSES.search(text)
    return columns(m["headers"].splitlines(), m["data"].splitlines()) if m else {}


def plain_vertical_data(text):
    m = TIME_DEPENDENT.search(text)
    headers, data = (m["headers"].splitlines(), m["data"]) if m else ([], "")
    return {float(s["time"]): columns(headers, s["data"].splitlines()) for s in AT_TIME.finditer(data)}


def plain_residual(text):
    m = RESIDUAL.search(text)
    out = {}
    for row in m["data"].splitlines() if m else []:
        fields = row.split()
        by_header = out.setdefault(int(fields[0]), {})
        for n, header in enumerate(m["headers"].splitlines()[1:], 1):
            by_header.setdefault(header, []).append(float(fields[n]))
    return out


def outcome(call, text):
    try:
        return call(text)
    except (ValueError, IndexError) as error:
        return type(error)


SECTIONS = {
    "stresses": (
        "[Stresses]", "[Stress Data]\n 2 = Depth step count\n1 2\n3 4\n[End of Stress Data]\n[End of Stresses]\n",
        lambda text: OutputFileParser._parse_vertical(text)["stresses"], plain_stresses,
        {"A": [1.0, 3.0], "B": [2.0, 4.0]}),
    "time-dependent data": (
        "[Time-dependent Data]",
        "[Vertical Data at Time]\n 1.000 = Time in days\n1 2\n[End of Vertical Data at Time]\n"
        "[End of Time dependent Data]\n",
        lambda text: OutputFileParser._parse_vertical(text)["vertical_data"], plain_vertical_data,
        {1.0: {"A": [1.0], "B": [2.0]}}),
    "residual settlements": (
        "[RESIDUAL SETTLEMENTS]",
        "[DATA COUNT]\n1\n[END OF DATA COUNT]\n[RESIDUAL SETTLEMENT DATA]\n7 1 2\n[END OF RESIDUAL SETTLEMENT DATA]\n",
        OutputFileParser._parse_residual_settlements, plain_residual, {7: {"A": [1.0], "B": [2.0]}}),
}


def good(section):
    opener, rest, *_ = SECTIONS[section]
    headers = "N\nA\nB\n" if section == "residual settlements" else "A\nB\n"
    return f"{opener}\n[Column Indication]\n{headers}[End of Column Indication]\n{rest}"


def bad_openers(section):
    opener = SECTIONS[section][0]
    return [f"{opener}\n[Column Indication] \n", f"{opener}\n[Column Indication]\t\n", f"{opener} \n[Column Indication]\n",
            f"{opener}\n[Column Indication]x\n", f"{opener}\n[Column Indication]"]


VARIANTS = {
    "trailing blank": lambda s: bad_openers(s)[0] + good(s),
    "several malformed": lambda s: "".join(bad_openers(s)[:4]) + "x\n" + good(s),
    "several malformed, CR LF": lambda s: ("".join(bad_openers(s)[:4]) + good(s)).replace("\n", "\r\n"),
    "several malformed, CR": lambda s: ("".join(bad_openers(s)[:4]) + good(s)).replace("\n", "\r"),
    "inside a vertical": lambda s: "[Vertical]\n" + bad_openers(s)[0] + bad_openers(s)[0] + good(s) + "[End of Vertical]",
    "no good block": lambda s: "".join(bad_openers(s)) + good(s)[:-30],
    "an unfinished block takes the next one in": lambda s: good(s).split("[End of Column Indication]")[0]
    + "[End of Column Indication]\nbroken\n" + good(s),
}


@pytest.mark.parametrize("variant", list(VARIANTS))
@pytest.mark.parametrize("section", list(SECTIONS))
def test_a_malformed_opener_leaves_the_next_one_to_be_tried(section, variant):
    _, _, ours, plain, expected = SECTIONS[section]
    text = VARIANTS[variant](section)
    assert outcome(ours, text) == outcome(plain, text)
    if variant.startswith(("trailing", "several", "inside")):
        assert ours(text) == expected
    if variant == "no good block":
        assert ours(text) == {}


def test_the_example_of_a_stress_opener_with_a_trailing_blank():
    block = ("[Stresses]\n[Column Indication]\nA\n[End of Column Indication]\n[Stress Data]\n 1 = Depth step count\n1\n"
             "[End of Stress Data]\n[End of Stresses]\n")
    vertical = "[Vertical]\n[Stresses]\n[Column Indication] \n" + block + "[End of Vertical]"
    assert OutputFileParser._parse_vertical(vertical)["stresses"] == {"A": [1.0]}
    parser = OutputFileParser(io.StringIO(f"[Results]\n{vertical}\n[End of Results]\n"))
    assert parser.vertical_results[1]["stresses"] == {"A": [1.0]}


@pytest.mark.alone
@pytest.mark.parametrize("section", list(SECTIONS))
def test_many_malformed_openers_read_in_linear_time(section):
    # About 4 MB of openers: a scan that went over the rest of the text from each one would take
    # minutes; a linear one takes milliseconds.
    _, _, ours, _, expected = SECTIONS[section]
    opener = bad_openers(section)[0]
    text = opener * (4_000_000 // len(opener)) + good(section)

    def measure():
        start = time.perf_counter()
        assert ours(text) == expected
        below(time.perf_counter() - start, 5, "seconds to read it")

    retried(measure)


@pytest.mark.parametrize("text, number", [
    ("  \x1f1.5 =  X co-ordinate\n", "  \x1f1.5"),
    ("\x1c1.5 =  Z co-ordinate\n", "\x1c1.5"),
    ("[Depths]\nc\n\x1f2.5\n[End of Depths]\n", "\x1f2.5"),
    ("[Depths]\nc\n 2.5\x1f\n[End of Depths]\n", " 2.5\x1f"),
    ("[Drained Layers]\nc\n\x1f\n[End of Drained Layers]\n", "\x1f"),
])
def test_numbers_convert_only_what_float_takes(text, number):
    # float() strips ASCII space and \t\n\v\f\r, not the separators 0x1C to 0x1F that str.isspace() counts
    with pytest.raises(ValueError) as expected:
        float(number)
    with pytest.raises(ValueError) as ours:
        OutputFileParser._parse_vertical(text)
    assert str(ours.value) == str(expected.value)


def test_numbers_with_the_white_space_float_strips():
    read = OutputFileParser._parse_vertical("\x0b1.5\x0c =  X co-ordinate\n[Depths]\nc\n\t2.5 \r\n \u20031e1\u00a0\n"
                                            "[End of Depths]\n")
    assert (read["coordinates"], read["depths"]) == ({"x": 1.5}, [2.5, 10.0])


# ---- Ctrl-C inside the long steps of one large vertical ---------------------------------------------

@pytest.mark.alone
def test_ctrl_c_ends_the_reading_of_one_large_vertical():
    # Text that is not ASCII is converted twice and the vertical's text is copied out of the results:
    # each of these steps, and the table, lets the signal through.
    rows = 4_000_000
    results = ("[Results]\n[Vertical]\n" + "d\xe9p\xf4t 12\n" * 12_000_000
               + "[Stresses]\n[Column Indication]\nA\nB\n[End of Column Indication]\n[Stress Data]\n"
               f" {rows} = Depth step count\n" + "1.5 2\n" * rows + "[End of Stress Data]\n[End of Stresses]\n"
               "[End of Vertical]\n[End of Results]")
    for delay in (0.05, 0.4, 1.0):
        assert_interrupted_within(lambda: OutputFileParser._parse_verticals(results), 0.5, delay=delay)


@pytest.mark.parametrize("char", ["\xe9", "\u20ac", "\U0001f600", "\udce9"])
def test_long_texts_that_are_not_ascii_read_whole(char):
    # Over a few megabytes the text is converted and copied in pieces; characters of every width
    # (and a lone surrogate) stand across the pieces' borders.
    filler = "".join(f"{char * (n % 5)} junk {n}\n" for n in range(400_000))
    vertical = ("[Vertical]\n" + filler + "[Stresses]\n[Column Indication]\nA" + char + "\n[End of Column Indication]\n"
                "[Stress Data]\n 1 = Depth step count\n2.5\n[End of Stress Data]\n[End of Stresses]\n[End of Vertical]")
    text = f"FILENAME : x\n[Results]\n{filler}{vertical}\n{filler}[End of Results]\n"
    seen = []

    class Parser(OutputFileParser):
        @classmethod
        def _parse_vertical(cls, block):
            seen.append(block)
            return OutputFileParser._parse_vertical(block)

    parser = Parser(io.StringIO(text))
    assert parser.raw_results == OutputFileParser._RESULTS_PATTERN.search(text)[0]
    assert parser.vertical_results == {1: OutputFileParser._parse_vertical(vertical)}
    assert seen == [vertical] and parser.vertical_results[1]["stresses"] == {"A" + char: [2.5]}
