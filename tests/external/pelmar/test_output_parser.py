"""The output file parser: section extraction, the choice of the version parser, the version-17
parameters and pile-group tables, the version-19 tables; files written in LF, CR LF and CR."""

import io
import os
import re
import shlex
import subprocess
import sys
import time

import pandas as pd
import pytest

from korvel.errors import ParsingError
from korvel.external import pelmar
from korvel.external.pelmar import OutputFileParser
from tests.interrupt import assert_interrupted_within
from tests.measured import below, retried, seconds
from tests.signature import assert_same_signature

P = pelmar

BEARING17 = """\
[CALCULATION PARAMETERS BEARING PILES EC 7 ]
1.2
 1.1 
1.35
1.2
1
[END OF CALCULATION PARAMETERS BEARING PILES EC 7]"""

TENSION_PARAMETERS = """\
[CALCULATION PARAMETERS TENSION PILES]
 1.40 : Gamma mb
1.2 : Ksi3
[END OF CALCULATION PARAMETERS TENSION PILES]"""

TENSION_RESULTS = """\
[RESULTS]
CPT-1
Type A
   PILE GROUP 2
      2 : Number of piles in group
   3
   4
      2 : Number of data rows
Level  Force  Note
-1.0  10  a
-2.0  20.5  b

extra line

CPT-1
Type A
   PILE GROUP 1
      1 : Number of piles in group
   1
      1 : Number of data rows
Level  Force  Note
-3.0  30  1

Type B
   PILE GROUP 3
      0 : Number of piles in group
      1 : Number of data rows
Level  Force
-4  40

[END OF RESULTS]"""

VERIFICATION19 = """\
[CALCULATION PARAMETERS BEARING PILES EC 7]
Ksi3 = 1.39
 Ksi4 = 1.2
GammaB = 1.2e0
GammaS = 1.1
IsKsi3 = 1
[END OF CALCULATION PARAMETERS BEARING PILES EC 7]"""

TABLES = """\
[PILE RESULTS]
[TABLE]
[COLUMN INDICATION]
Pile name
Level
Force
[END OF COLUMN INDICATION]
[DATA]
'P 1' -1.5 10
P2 -2 20
[END OF DATA]
[END OF TABLE]
[END OF PILE RESULTS]
[SETTLEMENTS [m]]
[TABLE]
[COLUMN INDICATION]
s
[END OF COLUMN INDICATION]
[DATA]
1
2
[END OF DATA]
[END OF TABLE]
[END OF SETTLEMENTS [m]]
[LAST]
[TABLE]
[COLUMN INDICATION]
a
[END OF COLUMN INDICATION]
[DATA]
x
[END OF DATA]
[END OF TABLE]
[END OF LAST]"""


def fod(version="17.2.1", model="1", main="0", dump="", eol="\n", dump_header="[DUMPFILE OUTPUT]",
        dump_end="[END OF DUMPFILE OUTPUT]"):
    text = "\n".join([
        "[VERSION EXTERNALS]", f"VIZAririrozudOdez.dll={version}", "[END OF VERSION EXTERNALS]",
        "[MODEL]", f"{model} : Model = Tension Piles", "[END OF MODEL]",
        "[CALCULATIONTYPE]", f"    {main} : Main calculationtype = ", "    0 : Sub calculationtype",
        "[END OF CALCULATIONTYPE]", "[INPUT DATA]", "[END OF INPUT DATA]", dump_header, dump, dump_end, ""])
    return io.StringIO(text.replace("\n", eol))


EOLS = pytest.mark.parametrize("eol", ["\n", "\r\n", "\r"])


def test_declarations():
    assert "OutputFileParser" in P.__all__
    assert OutputFileParser.__doc__.startswith(" Helper class to extract results from a Pelmar output file (.fod).")
    assert OutputFileParser.results.__isabstractmethod__
    assert OutputFileParser.calculation_parameters.__isabstractmethod__
    assert P._ParserV19.__doc__ == " Automatic parsing of pandas data frames for v19. "
    assert P._PreliminaryTensionParserV19.__mro__ == (
        P._PreliminaryTensionParserV19, P._PreliminaryTensionParserV17, OutputFileParser, P._ParserV19, object)
    assert P._PreliminaryTensionParserV17.__doc__ == (
        "\n    Pelmar parser for Tension Piles (EC7-NL) model\n    Currently supports only Eurocode 7 Design Results\n    ")
    data = P._PreliminaryTensionParserV17._DATA_PATTERN
    assert data.flags & re.MULTILINE and len(data.pattern) == 377
    assert P._PreliminaryTensionParserV17._RESULTS_PATTERN.pattern == (
        r"^\[(?P<name>.+)\](?:\r\n|\n|\r)(?P<data>(" + data.pattern + r")+)^\[END OF (?P=name)\]")
    lengths = {(OutputFileParser, "_VERSION_PATTERN"): 114, (OutputFileParser, "_MODEL_PATTERN"): 105,
               (OutputFileParser, "_CALCULATION_TYPE_PATTERN"): 207, (OutputFileParser, "_OUTPUT_PATTERN"): 127,
               (P._ParserV19, "_DATAFRAME_PATTERN"): 303,
               (P._PreliminaryBearingParserV17, "_CALCULATION_PARAMETERS_PATTERN"): 139,
               (P._PreliminaryTensionParserV17, "_CALCULATION_PARAMETERS_PATTERN"): 128,
               (P._VerificationParserV19, "_CALCULATION_PARAMETERS_PATTERN"): 138}
    for (cls, name), length in lengths.items():
        assert len(vars(cls)[name].pattern) == length, name
    assert_same_signature(OutputFileParser.__dict__["results"],
                          "self, as_pandas: bool = True -> Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
                          qualname="OutputFileParser.results", module="korvel.external.pelmar")
    assert_same_signature(P._ParserV19.__dict__["_parse_tables"].__func__,
                          "cls, string: str, as_pandas: bool = True -> "
                          "Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
                          qualname="_ParserV19._parse_tables", module="korvel.external.pelmar")
    assert_same_signature(P._to_numeric, "x: Any -> Any", qualname="_to_numeric", module="korvel.external.pelmar")


@EOLS
@pytest.mark.parametrize("version, model, main, chosen", [
    ("17.2.1", "1", "0", "_PreliminaryTensionParserV17"),
    ("17.2.1", "0", "0", "_PreliminaryBearingParserV17"),
    ("19.0", "0", "1", "_VerificationParserV19"),
    ("19.0", "1", "1", "_VerificationParserV19"),
    ("19.0", "1", "2", "_PreliminaryTensionParserV19"),
])
def test_selection_and_dump(eol, version, model, main, chosen):
    parser = OutputFileParser(fod(version, model, main, dump="line 1\nline 2", eol=eol))
    assert type(parser) is getattr(P, chosen) and isinstance(parser, OutputFileParser)
    assert parser.raw_results == f"line 1{eol}line 2"


@pytest.mark.parametrize("kwargs, message", [
    (dict(version="17.1", main="1"), "Parser for calculation type 'Verification' is not (yet) implemented for version v17."),
    (dict(version="19.1", model="0"), "Parser for model type 'Bearing Piles', calculation type 'Preliminary Design' "
                                      "is not (yet)implemented for version v19."),
    (dict(version="18.0"), "Parser for model type '1: Tension Piles' is not (yet) implemented for version 18."),
    (dict(model="2"), "Parser for model type '2: Tension Piles' is not (yet) implemented for version 17."),
    (dict(version="17"), None),
])
def test_refusals(kwargs, message):
    if message is None:  # a version without a full stop is compared whole: "17" is served
        assert type(OutputFileParser(fod(**kwargs))) is P._PreliminaryTensionParserV17
        return
    with pytest.raises(ParsingError) as info:
        OutputFileParser(fod(**kwargs))
    assert info.value.args == (message,)
    assert info.value.__cause__ is None and info.value.__context__ is None
    if "model type '" in message and "(yet) implemented" in message:  # the selection's own error
        assert info.value.__suppress_context__


def test_crlf_keeps_carriage_return_in_names():
    with pytest.raises(ParsingError, match="Tension Piles\r' is not"):
        OutputFileParser(fod("18", eol="\r\n"))


@pytest.mark.parametrize("mutate, message", [
    (lambda t: t.replace("[VERSION EXTERNALS]\n", "[VERSION EXTERNALS]\nextra\n"), "version number"),
    (lambda t: t.replace("1 : Model", " 1 : Model"), "model-type"),
    (lambda t: t.replace("    0 : Sub", "0 : Sub"), "calculation-type"),
    (lambda t: t.replace("[END OF INPUT DATA]\n", "[END OF INPUT DATA]\n\n"), "output"),
    (lambda t: "", "version number"),
    (lambda t: t.split("[MODEL]")[0], "model-type"),
])
def test_missing_sections(mutate, message):
    with pytest.raises(ParsingError, match=re.escape(f"Could not extract {message} (")):
        OutputFileParser(io.StringIO(mutate(fod().getvalue())))


@pytest.mark.parametrize("header, end", [("[DUMPFILE]", "[END OF DUMPFILE OUTPUT]"),
                                         ("[DUMPFILE OUTPUT]", "[END OF DUMPFILE]")])
def test_dump_forms(header, end):
    assert OutputFileParser(fod(dump="x", dump_header=header, dump_end=end)).raw_results == "x"


def test_dump_edges():
    text = fod(dump="a\n[END OF DUMPFILE]\nb").getvalue()
    assert OutputFileParser(io.StringIO(text)).raw_results == "a"
    empty = "[END OF INPUT DATA]\r\n[DUMPFILE]\r\n[END OF DUMPFILE]"
    assert P._PreliminaryTensionParserV17(io.StringIO(empty)).raw_results == ""
    with pytest.raises(ParsingError, match="Could not extract output"):
        P._PreliminaryTensionParserV17(io.StringIO(empty.replace("\r\n", "\n")))
    with pytest.raises(TypeError):
        OutputFileParser(io.BytesIO(b"[VERSION EXTERNALS]"))


def test_own_subclass_is_constructed_without_selection():
    class Mine(OutputFileParser):
        pass
    parser = Mine(io.StringIO("[END OF INPUT DATA]\n[DUMPFILE]\nbody\n[END OF DUMPFILE]"))
    assert type(parser) is Mine and parser.raw_results == "body"
    assert parser.calculation_parameters is None and parser.results() is None


def test_to_numeric():
    ints = P._to_numeric(pd.Series(["1", "2", "3"]))
    assert ints.dtype.kind == "i" and list(ints) == [1, 2, 3]
    assert list(P._to_numeric(pd.Series(["1", "2.5"]))) == [1.0, 2.5]
    mixed = pd.Series(["1", "a"])
    assert P._to_numeric(mixed) is mixed


@EOLS
def test_bearing_v17(eol):
    parser = OutputFileParser(fod(model="0", dump=BEARING17 + "\n" + BEARING17.replace("1.35", "9"), eol=eol))
    first = parser.calculation_parameters
    assert first == {"Ksi3Used": 1.2, "Ksi4Used": 1.1, "GammaBUsed": 1.35, "GammaSUsed": 1.2, "IsKsi3Used": True}
    assert list(first) == ["Ksi3Used", "Ksi4Used", "GammaBUsed", "GammaSUsed", "IsKsi3Used"]
    assert parser.calculation_parameters is not first
    for call in (lambda: parser.results(), lambda: parser.results(False), lambda: parser.results(as_pandas=False)):
        with pytest.raises(ParsingError, match="Preliminary Design'is not"):
            call()


@pytest.mark.parametrize("flag, dump_change, outcome", [
    ("0", None, False), (" 1", None, False), ("1.0", None, False),
    ("1", lambda d: d.replace("1.1 \n", ""), ValueError),
    ("1", lambda d: d.replace("1.1 \n", "1.1\nx\n"), ValueError),
    ("1", lambda d: d.replace("1.35", "abc"), ValueError),
    ("1", lambda d: d.replace("EC 7 ]", "EC 7]", 1), ParsingError),
])
def test_bearing_v17_lines(flag, dump_change, outcome):
    dump = BEARING17.replace("\n1\n[END", f"\n{flag}\n[END")
    dump = dump_change(dump) if dump_change else dump
    parser = OutputFileParser(fod(model="0", dump=dump))
    if isinstance(outcome, bool):
        assert parser.calculation_parameters["IsKsi3Used"] is outcome
    else:
        with pytest.raises(outcome):
            parser.calculation_parameters


def test_verification_v17_members():
    parser = P._VerificationParserV17.__new__(P._VerificationParserV17, None)
    assert parser.calculation_parameters == {} and parser.results(False) == {}


@EOLS
def test_tension_v17(eol):
    parser = OutputFileParser(fod(dump=TENSION_PARAMETERS + "\n" + TENSION_RESULTS, eol=eol))
    assert parser.calculation_parameters == {"Gamma mb": 1.4, "Ksi3": 1.2}
    results = parser.results()
    assert list(results) == ["pile_groups", "data"]
    assert results["pile_groups"] == [[1], [3, 4], []]
    section = results["data"]["RESULTS"]
    assert list(section) == ["CPT-1", "Type B"]
    first, second = section["CPT-1"]["Type A"]
    assert list(first.columns) == ["Level", "Force", "Note"]
    assert list(first["Force"]) == [10.0, 20.5] and list(first["Note"]) == ["a", "b"]
    assert second["Note"].dtype.kind == "i"
    assert parser.results(False)["data"]["RESULTS"]["Type B"] == [{"Level": {0: -4}, "Force": {0: 40}}]


@pytest.mark.parametrize("lines, outcome", [
    ([], {}), (["1 : a : b"], ValueError), (["x : a"], ValueError), (["1 : a", "2 : a"], {"a": 2.0}),
])
def test_tension_parameters(lines, outcome):
    dump = "\n".join(["[CALCULATION PARAMETERS TENSION PILES]", *(lines or [""]),
                      "[END OF CALCULATION PARAMETERS TENSION PILES]"])
    parser = OutputFileParser(fod(dump=dump))
    if isinstance(outcome, dict):
        assert parser.calculation_parameters == outcome
    else:
        with pytest.raises(outcome):
            parser.calculation_parameters


def test_tension_without_parameters_or_results():
    parser = OutputFileParser(fod(dump="nothing"))
    with pytest.raises(ParsingError, match=re.escape("([CALCULATION PARAMETERS TENSION PILES])")):
        parser.calculation_parameters
    assert parser.results() == {"pile_groups": [], "data": {}}


@EOLS
def test_verification_v19(eol):
    parser = OutputFileParser(fod("19.3", main="1", dump=VERIFICATION19 + "\n" + TABLES, eol=eol))
    assert parser.calculation_parameters == {"Ksi3": 1.39, " Ksi4": 1.2, "GammaB": 1.2, "GammaS": 1.1, "IsKsi3": True}
    tables = parser.results()
    assert list(tables) == ["PILE RESULTS", "SETTLEMENTS [m]", "LAST"]
    pile = tables["PILE RESULTS"]
    assert list(pile.columns) == ["Pile name", "Level", "Force"]
    assert list(pile["Pile name"]) == ["'P 1'", "P2"] and list(pile["Level"]) == [-1.5, -2.0]
    assert pile["Force"].dtype.kind == "i"
    assert parser.results(False)["SETTLEMENTS [m]"] == {"s": {0: 1, 1: 2}}
    assert parser.results(as_pandas=False)["LAST"] == {"a": {0: "x"}}


@pytest.mark.parametrize("change, outcome", [
    (lambda d: d.replace("IsKsi3 = 1", "IsKsi3 = 1 "), False),
    (lambda d: d.replace("Ksi3 = 1.39\n", "Ksi3 = 1.39\n\n"), ValueError),
    (lambda d: d.replace("GammaS = 1.1", "GammaS 1.1"), ValueError),
    (lambda d: d.replace("GammaS = 1.1", "GammaS = x"), ValueError),
    (lambda d: d.replace("EC 7]\n", "EC 7 ]\n", 1), ParsingError),
])
def test_verification_v19_lines(change, outcome):
    parser = OutputFileParser(fod("19.3", main="1", dump=change(VERIFICATION19)))
    if isinstance(outcome, bool):
        assert parser.calculation_parameters["IsKsi3"] is outcome
    else:
        with pytest.raises(outcome):
            parser.calculation_parameters
        assert parser.results() == {}


def test_bearing_v19_parameters_refused():
    parser = P._PreliminaryBearingParserV19.__new__(P._PreliminaryBearingParserV19, None)
    with pytest.raises(ParsingError, match="'calculation_parameters' for parser"):
        parser.calculation_parameters


def table(name, columns, rows, eol="\n"):
    return eol.join([f"[{name}]", "[TABLE]", "[COLUMN INDICATION]", *columns, "[END OF COLUMN INDICATION]",
                     "[DATA]", *rows, "[END OF DATA]", "[END OF TABLE]", f"[END OF {name}]", ""])


@pytest.mark.parametrize("text, expected", [
    (table("T", ["a"], ["1"]) + table("U", ["b"], ["x"]) + table("T", ["a"], ["2"]),
     {"T": {"a": {0: 2}}, "U": {"b": {0: "x"}}}),
    (table("T", ["a", "b"], ["1 2", "", "3 4"]), {"T": {"a": {0: 1.0, 1: None, 2: 3.0},
                                                     "b": {0: 2.0, 1: None, 2: 4.0}}}),
    (table("T", ["a"], ['"1"', "2"]), {"T": {"a": {0: '"1"', 1: "2"}}}),
    (table("T", [" a "], ["1#x"]), {"T": {" a ": {0: "1#x"}}}),
    (table("T", ["a", "b"], ["'x y'z"]), {"T": {"a": {0: "'x y'"}, "b": {0: "z"}}}),
    (table("T", ["a"], [""]), {"T": {"a": {}}}),
    (table("T", ["a"], []), {}),
    (table("T", ["a"], ["1"]).replace("[END OF T]", "[END OF X]"), {}),
    ("[bracket noise]\n" * 5 + table("T", ["a"], ["1"]), {"T": {"a": {0: 1}}}),
    ("prefix " + table("T", ["a"], ["1"], "\r\n"), {"T": {"a": {0: 1}}}),
    (table("T", ["a"], ["1"]).rstrip("\n"), {"T": {"a": {0: 1}}}),
])
def test_parse_tables(text, expected):
    tables = P._ParserV19._parse_tables(text, False)
    result = {name: {column: {k: (None if v != v else v) for k, v in cells.items()} for column, cells in t.items()}
              for name, t in tables.items()}
    assert result == expected
    assert list(tables) == list(expected)


@pytest.mark.parametrize("rows, error", [(["'open"], "No closing quotation"), (["1 2"], "column")])
def test_parse_tables_errors(rows, error):
    with pytest.raises(ValueError, match=error):
        P._ParserV19._parse_tables(table("T", ["a"], rows))


def test_parse_tables_default_is_pandas():
    text = table("T", ["a"], ["1"])
    assert isinstance(P._ParserV19._parse_tables(text)["T"], pd.DataFrame)
    assert P._ParserV19._parse_tables(string=text, as_pandas=True)["T"].equals(
        P._ParserV19._parse_tables(text)["T"])


LONG = 40_000  # rows: a long column is converted in pieces


@pytest.mark.parametrize("cells", [
    lambda r: f"{-0.5 * r}", lambda r: str(r), lambda r: "nan" if r % 3 else "-inf",
    lambda r: "2.5" if r == LONG - 1 else str(r),  # ints, then a float in the last piece
    lambda r: "" if r == LONG - 1 else str(r),  # a missing cell in the last piece
    lambda r: "x" if r == LONG - 1 else str(r),  # no number in the last piece
    lambda r: str(2 ** 63 + r) if r >= LONG - 2 else str(r),  # beyond int64 in the last piece
    lambda r: str(2 ** 63) if r == LONG - 1 else str(-r),  # negatives and beyond int64
    lambda r: str(2 ** 64) if r == LONG - 1 else str(r),  # beyond uint64
], ids=["floats", "ints", "nan and inf", "ints then float", "missing cell", "no number", "uint64", "conflict",
        "huge int"])
def test_long_columns_as_one_conversion(cells, monkeypatch):
    text = table("T", ["a", "b"], [f"{r} {cells(r)}".rstrip() for r in range(LONG)])
    calls = []
    to_numeric = pd.to_numeric
    monkeypatch.setattr(pd, "to_numeric", lambda x: calls.append(len(x)) or to_numeric(x))
    pieces = P._ParserV19._parse_tables(text)["T"]
    assert min(calls) < LONG  # converted in pieces, or tried so
    whole = P._to_numeric
    monkeypatch.setattr(P, "_to_numeric", lambda x: whole(x))  # not the declared one: one conversion
    expected = P._ParserV19._parse_tables(text)["T"]
    assert list(pieces.dtypes) == list(expected.dtypes)
    pd.testing.assert_frame_equal(pieces, expected, check_exact=True)


# ---- The C++ scanners against the classes' own patterns -------------------------------------------

def lf(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


def tension_by_patterns(raw):
    """The tension results read with `re` and the class's patterns, step by step."""
    cls = P._PreliminaryTensionParserV17
    pile_groups, data = [], {}
    for result in cls._RESULTS_PATTERN.finditer(lf(cls._CALCULATION_PARAMETERS_PATTERN.sub("", raw))):
        table_results = {}
        for table in cls._DATA_PATTERN.finditer(result.group("data")):
            piles = [int(line) for line in table.group("piles").splitlines()]
            number = int(table.group("pile_group"))
            pile_groups.extend([] for _ in range(number - len(pile_groups)))
            if number >= 1:
                pile_groups[number - 1] = piles
            elif pile_groups:
                pile_groups[-1] = piles
            else:
                pile_groups.append(piles)
            frame = pd.DataFrame([line.split() for line in table.group("frame").splitlines()],
                                 columns=table.group("columns").split()).apply(P._to_numeric)
            cpt = table.group("cpt_name")
            level = table_results if cpt is None else table_results.setdefault(cpt, {})
            level.setdefault(table.group("pile_type"), []).append(frame.to_dict())
        if table_results:
            data[result.group("name")] = table_results
    return {"pile_groups": pile_groups, "data": data}


def tables_by_patterns(text):
    """The version-19 tables read with `re` and the class's pattern on the text as it is (a text
    closing a table is ended)."""
    text = text if text.endswith(("\r", "\n")) else text + "\n"
    return {m.group("name"): pd.DataFrame([shlex.split(line, posix=False) for line in m.group("data").splitlines()],
                                          columns=m.group("columns").splitlines()).apply(P._to_numeric).to_dict()
            for m in P._ParserV19._DATAFRAME_PATTERN.finditer(text)}


def pile_block(cpt, pile_type, group, piles, rows, extra=None):
    return [*([cpt] if cpt else []), pile_type, f"   PILE GROUP {group}", f"      {len(piles)} : Number of piles in group",
            *(f"   {p}" for p in piles), f"      {len(rows)} : Number of data rows", "Level  Force", *rows, "",
            *([extra, ""] if extra else [])]


TENSION_CASES = {
    # the extra line after a block is the closing line: the section still closes there
    "closing as extra line": ["[RESULTS]", *pile_block("CPT", "Type A", 1, [1], ["-1 10"]), "[END OF RESULTS]", "", "x"],
    # a pile type after the empty line: the section spans it, the single-block search takes it as extra
    "pile type after empty line": ["[RESULTS]", *pile_block("CPT", "Type A", 1, [1], ["-1 10"]), "Type B", "",
                                   "   PILE GROUP 2", "      0 : Number of piles in group",
                                   "      1 : Number of data rows", "Level  Force", "-2 20", "", "[END OF RESULTS]"],
    # bracketed lines that open no section, one of them taken as a CPT name
    "bracketed lines": ["[NOTE]", "[RESULTS]", "[NOTE]", *pile_block(None, "Type A", 1, [1, 2], ["-1 10"]),
                        "[END OF RESULTS]", "[OPEN]", *pile_block("C", "T", 2, [3], ["1 2"]), "[END OF OTHER]"],
    # white space before PILE GROUP runs over empty and blank lines
    "blank lines before the group": ["[RESULTS]", "CPT", "Type A", "", "   ", "   PILE GROUP 1",
                                     "      0 : Number of piles in group", "      1 : Number of data rows",
                                     "Level  Force", "-1 10", "", "[END OF RESULTS]"],
    # a parameter section inside a section is cut out before the sections are searched
    "parameters inside": ["[RESULTS]", *pile_block("C", "T", 1, [1], ["1 2"]), TENSION_PARAMETERS, "[END OF RESULTS]"],
    "two sections, same name": ["[R]", *pile_block("C", "T", 1, [1], ["1 2"]), "[END OF R] trailing",
                                "[S]", *pile_block("C", "T", 2, [2], ["3 4"], extra="note"), "[END OF S]",
                                "[R]", *pile_block(None, "U", 1, [5], ["5 x"]), "[END OF R]"],
}


@EOLS
@pytest.mark.parametrize("lines", TENSION_CASES.values(), ids=TENSION_CASES)
def test_tension_results_match_the_patterns(lines, eol):
    raw = "\n".join(lines).replace("\n", eol)
    parser = P._PreliminaryTensionParserV17.__new__(P._PreliminaryTensionParserV17, None)
    parser._raw_results = raw
    assert parser.results(False) == tension_by_patterns(raw)


def test_tension_results_errors_match_the_patterns():
    # an empty line among the pile numbers joins the piles group; int("") fails as with re
    raw = "\n".join(["[R]", *pile_block("C", "T", 1, [1], ["1 2"]), "[END OF R]"]).replace("   1\n", "\n   1\n")
    with pytest.raises(ValueError) as expected:
        tension_by_patterns(raw)
    parser = P._PreliminaryTensionParserV17.__new__(P._PreliminaryTensionParserV17, None)
    parser._raw_results = raw
    with pytest.raises(ValueError) as ours:
        parser.results()
    assert str(ours.value) == str(expected.value)


TABLE_CASES = {
    "name over two lines": table("PILE\nRESULTS", ["a"], ["1"]),
    # the name runs from the first bracket whose closing line repeats it
    "bracketed line joined to the name": "[A]\n" + table("B", ["a"], ["1"]).replace("[END OF B]", "[END OF A]\n[B]"),
    "bracketed line not repeated": "[A]\n" + table("B", ["a"], ["1"]),
    "name with brackets over lines": "x [A\n" + table("B]", ["a"], ["1"]).replace("[END OF B]]", "[END OF A\nB]]")
                                     .replace("[B]]\n[TABLE]", "B]]\n[TABLE]"),
    "closing name differs, later table found": table("T", ["a"], ["1"]).replace("[END OF T]", "[END OF U]")
                                               + table("U", ["b"], ["2"]),
}


@EOLS
@pytest.mark.parametrize("text", TABLE_CASES.values(), ids=TABLE_CASES)
def test_tables_match_the_pattern(text, eol):
    text = text.replace("\n", eol)
    expected = tables_by_patterns(text)
    assert expected  # every case holds a table
    tables = P._ParserV19._parse_tables(text, False)
    assert list(tables) == list(expected) and tables == expected


def outcome(read):
    try:
        return read()
    except Exception as error:  # the error class and text are part of the outcome
        return type(error), str(error)


CRLF_TABLE = "\r\n".join(["[N]", "[TABLE]", "[COLUMN INDICATION]", "a", "[END OF COLUMN INDICATION]", "[DATA]",
                           "[END OF DATA]", "[END OF TABLE]", "[END OF N]", ""])


@pytest.mark.parametrize("text", [
    CRLF_TABLE,  # an empty data block between the CR and the LF of one line end
    CRLF_TABLE.replace("\r\na\r\n", "\r\n").replace("[DATA]\r\n", "[DATA]\r\n1\r\n"),  # empty columns, a row
    CRLF_TABLE.replace("\r\na\r\n", "\r\n"),  # empty columns, no row
    CRLF_TABLE.replace("[N]", "[A\r[B]").replace("[END OF N]", "[END OF A\r[B]"),  # a CR in the name
    CRLF_TABLE.replace("[N]", "[A\r[B]").replace("[END OF N]", "[END OF A\n[B]"),  # another line end: no table
    # mixed line ends: the first table's empty blocks read across into the second table
    CRLF_TABLE.replace("\r\na\r\n", "\r\n") + table("N", ["b"], [""], "\r"),
    CRLF_TABLE.replace("[DATA]\r\n", "[DATA]\r\n1\r\n") + table("N", ["b"], ["1", "2"], "\r"),
    CRLF_TABLE + table("M", ["b"], ["1"]) + CRLF_TABLE.replace("\r\n", "\n\r"),
    table("T", ["a"], ["1"], "\r") + "\n" + table("T", ["a"], ["2"], "\n\r"),
    CRLF_TABLE.replace("\r\n", "\r\r\n"),
], ids=["empty data", "empty columns, a row", "empty columns", "CR in the name", "name differs in line end",
        "empty blocks read across", "CR LF then CR", "CR LF, LF, LF CR", "CR and LF CR", "CR CR LF"])
def test_tables_read_line_ends_as_the_pattern(text):
    assert outcome(lambda: P._ParserV19._parse_tables(text, False)) == outcome(lambda: tables_by_patterns(text))


def test_tables_line_end_examples():
    assert P._ParserV19._parse_tables(CRLF_TABLE, False) == {"N": {"a": {}}}
    with pytest.raises(ValueError):
        P._ParserV19._parse_tables(CRLF_TABLE.replace("\r\na\r\n", "\r\n").replace("[DATA]\r\n", "[DATA]\r\n1\r\n"))
    named = CRLF_TABLE.replace("[N]", "[A\r[B]").replace("[END OF N]", "[END OF A\r[B]")
    assert list(P._ParserV19._parse_tables(named)) == ["A\r[B"]


def test_table_name_over_lines():
    tables = OutputFileParser(fod("19.3", main="1", dump=table("PILE\nRESULTS", ["a"], ["1"]), eol="\r\n")).results()
    assert list(tables) == ["PILE\r\nRESULTS"] and list(tables["PILE\r\nRESULTS"]["a"]) == [1]


def long_name_table(lines):
    # a name of many lines: the closing line is checked against every name that ends at the header
    name = "a\n" * lines
    return "".join(["[", name, "]\n[TABLE]\n[COLUMN INDICATION]\nc\n[END OF COLUMN INDICATION]\n[DATA]\n1\n",
                    "[END OF DATA]\n[END OF TABLE]\n[END OF ", name, "]\n"])


LONG_NAME_MEMORY = """
import resource, sys
from korvel.external.pelmar import _ParserV19
from tests.external.pelmar.test_output_parser import long_name_table
text = long_name_table(3_000_000)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
assert list(_ParserV19._parse_tables(text)) == ["a\\n" * 3_000_000]
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024 / len(text))
"""


def test_long_table_name_memory():
    for eol in ["\n", "\r\n", "\r"]:
        text = long_name_table(3000).replace("\n", eol)
        assert P._ParserV19._parse_tables(text, False) == tables_by_patterns(text) != {}
    # 12 MB of text: the check of the long name took 8 bytes per byte of the text
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", LONG_NAME_MEMORY], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr
    assert float(run.stdout) < 4


def refused_within_a_second(raw, message):
    """read_tension(raw) raises ParsingError(message), in under a second."""
    def measure():
        start = time.perf_counter()
        with pytest.raises(ParsingError) as error:
            read_tension(raw)
        took = time.perf_counter() - start
        assert str(error.value) == message
        below(took, 1, "seconds to refuse it")

    retried(measure)


@pytest.mark.alone
@pytest.mark.parametrize("group", ["30000000", str(10 ** 9), str(2 ** 70), str(10 ** 30), "9" * 5000, "11"])
def test_tension_group_number_beyond_the_file(group):
    # the results have 10 lines: a group number beyond them is refused at once, without padding the list
    raw = "\n".join(["[R]", *pile_block("C", "T", group, [], ["1 2"]), "[END OF R]"])
    refused_within_a_second(raw, f"Pile group number {group} exceeds the 10 lines of the results.")


def test_tension_group_numbers_within_the_file():
    blocks = [*pile_block("C", "T", "012", [7], ["1 2"]), *pile_block("C", "T", 2, [8], ["3 4"])]
    raw = "\n".join(["[R]", *blocks, "[END OF R]"])
    assert read_tension(raw)["pile_groups"] == [[], [8], *[[]] * 9, [7]] == tension_by_patterns(raw)["pile_groups"]


@pytest.mark.parametrize("zeros", ["\u0660" * 90, "0\u0966\uff10" * 30, "\U0001d7ce" * 100])
def test_tension_group_number_with_zeros_of_any_digit_kind(zeros):
    # int() reads every decimal digit kind, zeros included: group 1, and group 12 in a text of 14 lines
    blocks = [*pile_block("C", "T", zeros + "1", [7], ["1 2"]), *pile_block("C", "T", zeros + "12", [8], ["3 4"])]
    raw = "\n".join(["[R]", *blocks, "[END OF R]"])
    assert read_tension(raw)["pile_groups"] == [[7], *[[]] * 10, [8]] == tension_by_patterns(raw)["pile_groups"]


@pytest.mark.alone
def test_tension_group_numbers_pad_within_a_few_per_block():
    # gaps are padded as the numbers say, up to 1000 and four entries per block
    lines = "\n" * 2_000_000
    raw = "\n".join(["[R]", *pile_block("C", "T", 1003, [1], ["1 2"]), "[END OF R]"]) + lines
    assert read_tension(raw)["pile_groups"] == [*[[]] * 1002, [1]]
    # a number within the line count but far beyond the blocks pads nothing: refused at once
    raw = "\n".join(["[R]", *pile_block("C", "T", 1_000_000, [1], ["1 2"]), "[END OF R]"]) + lines
    refused_within_a_second(raw, "Pile group number 1000000 exceeds the 1004 pile groups allowed for the 1 "
                                 "pile-group block of the results.")


# ---- Texts on which a search from every opening line would take quadratic time -------------------

HEAD = "[VERSION EXTERNALS]\nVIZAririrozudOdez.dll=17.1\n[END OF VERSION EXTERNALS]\n"


def selection(text):
    try:
        return type(OutputFileParser(io.StringIO(text))).__name__
    except ParsingError as error:
        return str(error)


def selection_by_patterns(text):
    if not OutputFileParser._VERSION_PATTERN.search(text):
        return "Could not extract version number ([VERSION EXTERNALS]) from the output file."
    if not OutputFileParser._MODEL_PATTERN.search(text):
        return "Could not extract model-type ([MODEL]) from the output file."
    return "Could not extract calculation-type ([CALCULATIONTYPE]) from the output file."


def cpt_brackets(count):
    # result blocks whose CPT line looks like a section header that nothing closes
    return "\n".join(line for _ in range(count) for line in pile_block("[x]", "Type A", 1, [1], ["-1 10"]))


def cpt_names_closed_out_of_reach(count):
    # each CPT line opens a section of its own name, closed behind a line that ends the blocks
    blocks = [line for i in range(count) for line in pile_block(f"[x{i}]", "Type A", 1, [1], ["-1 10"])]
    return "\n".join([*blocks, "no", "block", "", *(f"[END OF x{i}]\n" for i in range(count))])


# Each took from 6 to 12 s at its size (about 0.4 to 1 MB); small ones, as they are and with a
# closing line that ends the last opener's section, check the reading against the patterns.
@pytest.mark.alone
@pytest.mark.parametrize("build, end, read, by_patterns", [
    (lambda n: "[VERSION EXTERNALS]\rVIZAririrozudOdez.dll=" * n, "\r[END OF VERSION EXTERNALS]\n",
     selection, selection_by_patterns),
    (lambda n: HEAD + "[MODEL]\r0 : Model = " * n, "\r[END OF MODEL]\n", selection, selection_by_patterns),
    (lambda n: cpt_brackets(n // 4), "\n[END OF x]", lambda text: read_tension(text), tension_by_patterns),
    (lambda n: cpt_names_closed_out_of_reach(n // 4), "\n[END OF x1]", lambda text: read_tension(text),
     tension_by_patterns),
], ids=["version", "model", "cpt lines", "cpt names"])
def test_openers_are_read_in_linear_time(build, end, read, by_patterns):
    for text in [build(300) + "\n", build(300) + end]:
        assert read(text) == by_patterns(text)
    big = build(40_000) + "\n"
    assert len(big) > 400_000
    retried(lambda: below(seconds(lambda: read(big)), 1, "seconds to read it"))


# ---- Ctrl-C during a long read -------------------------------------------------------------------

class _Text:
    def __init__(self, text):
        self.text = text

    def getvalue(self):
        return self.text


def read_tension(text):
    parser = P._PreliminaryTensionParserV17.__new__(P._PreliminaryTensionParserV17, None)
    parser._raw_results = text
    return parser.results(False)


@pytest.fixture(scope="module")
def long_dump():
    # 140 MB of bracketed lines: each read below takes from 0.7 to 1.6 s without the signal.
    return "[a]\r\n" * 30_000_000


@pytest.mark.alone
@pytest.mark.parametrize("make, read", [
    (lambda dump: _Text(fod(dump=dump).getvalue()), OutputFileParser),
    (lambda dump: dump, read_tension),
    (lambda dump: TENSION_PARAMETERS + dump, read_tension),
    (lambda dump: dump, P._ParserV19._parse_tables),
], ids=["constructor", "tension results", "tension results cut", "tables"])
def test_ctrl_c_ends_a_long_read(make, read, long_dump):
    # The input is made before the call: building 140 MB of text holds the interpreter for up to
    # seconds, which is not the read's doing.
    source = make(long_dump)
    assert_interrupted_within(lambda: read(source), 0.5)


# ---- Lone surrogates (a file decoded with errors="surrogateescape") --------------------------------

def test_lone_surrogates_read_as_the_patterns_read_them():
    raw = "\n".join(["[R\udce9]", *pile_block("CPT \udce9", "Type \udcff", 1, [1], ["-1 x\udce9"]), "[END OF R\udce9]"])
    assert read_tension(raw) == tension_by_patterns(raw)
    assert read_tension(raw)["data"]["R\udce9"]["CPT \udce9"]["Type \udcff"][0]["Force"] == {0: "x\udce9"}
    text = table("T\udce9", ["a\udce9", "b"], ['"q\udce9 r" 1'])
    assert P._ParserV19._parse_tables(text, False) == tables_by_patterns(text)
    parser = OutputFileParser(fod(main="0", dump=raw))
    assert parser.raw_results == raw and parser.results(False) == tension_by_patterns(raw)
    with pytest.raises(ParsingError, match="^Parser for model type '1: Tension \udce9 Piles' is not"):
        OutputFileParser(io.StringIO(fod(version="18.1").getvalue().replace("Tension", "Tension \udce9")))


def test_long_text_with_lone_surrogates_reads_as_a_short_one():
    # past four million characters the text is encoded here, not by the interpreter
    text = "\u20ac\udce9" * 2_100_000 + "\n" + table("T\udce9", ["a\udce9", "b"], ['"q\udce9 r" 1'])
    assert P._ParserV19._parse_tables(text, False) == tables_by_patterns(text) != {}


def test_new_is_a_static_method_as_the_interpreter_makes_it():
    raw = vars(OutputFileParser)["__new__"]
    assert isinstance(raw, staticmethod)
    assert type(OutputFileParser.__new__(OutputFileParser, fod())) is P._PreliminaryTensionParserV17


def test_parameters_hold_the_text_they_scan(monkeypatch):
    """The text a parameter scan reads stays alive while other threads run between its steps, even
    when nothing else holds it (an attribute that makes a new str per read): a freed text of 16 MB
    is unmapped at once, so reading it would crash."""
    from tests.runtime.fresh import run

    monkeypatch.setenv("MALLOC_MMAP_THRESHOLD_", str(1 << 20))

    done = run(f"""
        from korvel.external import pelmar
        class Fresh(pelmar._PreliminaryTensionParserV17):
            @property
            def _raw_results(self):
                return "x" * (16 << 20) + "\\n" + {TENSION_PARAMETERS!r}
        print(Fresh.__new__(Fresh, None).calculation_parameters)
    """)
    assert (done.returncode, done.stdout.strip()) == (0, "{'Gamma mb': 1.4, 'Ksi3': 1.2}"), done.stderr
