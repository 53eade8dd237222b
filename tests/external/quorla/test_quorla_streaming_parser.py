"""QuorlaOutputFileParser: sections read one at a time from a binary file, emptied as the iteration
moves on, looked up by id; the elements it builds match ElementTree's."""

import gc
import io
import weakref
import xml.etree.ElementTree as ET

import pytest

from korvel.errors import ParsingError
from korvel.external.quorla.quorla import OutputFileParser, QuorlaOutputFileParser

from ...collector import collected

SectionResult = QuorlaOutputFileParser.SectionResult


def capacity(check_value):
    return ("<Extreme><Block><ResultType>Capacity</ResultType><CheckResults><ConcreteCheckResultBase>"
            f"<Fu><N>-1</N><My>2.5</My></Fu><CheckValue>{check_value}</CheckValue><Result>OK</Result>"
            "</ConcreteCheckResultBase></CheckResults></Block></Extreme>")


def section(id_text, *extremes, inner=""):
    return (f"<SectionConcreteCheckResult><SectionId>{id_text}</SectionId>{inner}"
            f"<ExtremeResults>{''.join(extremes)}</ExtremeResults></SectionConcreteCheckResult>")


def document(*sections, encoding="utf-8"):
    text = (f"<?xml version='1.0' encoding='{encoding}'?>\n<Results>\n  <Header><Version>1</Version></Header>\n  " +
            "\n  ".join(sections) + "\n</Results>\n")
    return io.BytesIO(text.encode(encoding))


def full_capacity(check_value):
    return {"Fu": {"N": -1.0, "My": 2.5}, "Fu1": None, "Fu2": None, "CheckValue": check_value, "Result": "OK"}


def test_sections_in_end_tag_order_read_inside_the_loop():
    nested = section(9, capacity(0.9))
    f = document(section(3, capacity(0.1), "<Empty/>"), f"<Wrapper><Deeper>{nested}</Deeper></Wrapper>",
                 section(" +4 ", inner=section(5, capacity(0.5))), encoding="utf-16")
    f.seek(7)
    parser = QuorlaOutputFileParser(f)
    assert (parser._file, parser._pos) == (f, 7)
    seen = []
    for result in parser.section_results():
        assert isinstance(result, QuorlaOutputFileParser.SectionResult)
        seen.append((result.id_, result.capacity()))
        assert f.tell() != 7
    assert seen == [(3, [full_capacity(0.1), None]), (9, [full_capacity(0.9)]), (5, [full_capacity(0.5)]), (4, [])]
    assert f.tell() == 7


def test_passed_sections_are_emptied_and_the_last_one_too():
    f = document(section(1, capacity(0.1)), section(2, capacity(0.2), capacity(0.3)))
    results = list(QuorlaOutputFileParser(f).section_results())
    assert [r.id_ for r in results] == [1, 2]
    for result in results:
        assert len(result._element) == 0 and result._element.text is None
        assert result.capacity() == [] and result.extremes() == []


def test_an_outer_section_holds_the_emptied_inner_one():
    f = document(section(1, capacity(0.1), inner=section(2, capacity(0.2), inner=section(3))), section(4))
    iterator = QuorlaOutputFileParser(f).section_results()
    innermost = next(iterator)
    inner = next(iterator)
    assert inner.capacity() == [full_capacity(0.2)] and inner._element[1] is innermost._element
    outer = next(iterator)
    assert outer._element[1] is inner._element and len(inner._element) == len(innermost._element) == 0
    assert [outer.id_, outer.capacity()] == [1, [full_capacity(0.1)]]
    assert [r.id_ for r in iterator] == [4]


def test_leaving_the_loop_keeps_the_section_and_the_file_position():
    f = document(section(1, capacity(0.1)), section(2))
    for result in QuorlaOutputFileParser(f).section_results():
        break
    gc.collect()
    assert result.capacity() == [full_capacity(0.1)]
    assert f.tell() != 0


def test_the_file_is_read_only_when_items_are_asked_for():
    f = document(section(1))
    f.seek(3)
    parser = QuorlaOutputFileParser(f)
    iterator = parser.section_results()
    assert f.tell() == 3
    assert [r.id_ for r in iterator] == [1] and f.tell() == 3
    assert [r.id_ for r in parser.section_results()] == [1]


@pytest.fixture
def duplicated():
    f = document(section(4, capacity(0.1)), section(7), section(4, capacity(0.2)))
    f.seek(2)
    return f


@pytest.mark.parametrize("wanted", [4, 4.0])
def test_section_result_finds_the_first_match_and_keeps_it_whole(duplicated, wanted):
    parser = QuorlaOutputFileParser(duplicated)
    result = parser.section_result(wanted)
    gc.collect()
    assert type(result.id_) is int and result.id_ == 4
    assert result.capacity() == [full_capacity(0.1)]
    assert duplicated.tell() == 2


@pytest.mark.parametrize("wanted, shown", [(8, "8"), ("4", "4"), (None, "None")])
def test_section_result_without_a_match(duplicated, wanted, shown):
    parser = QuorlaOutputFileParser(duplicated)
    with pytest.raises(ParsingError) as raised:
        parser.section_result(id_=wanted)
    assert raised.value.args == (f"section with id '{shown}' is not available in the result file.",)
    assert duplicated.tell() == 2


def test_a_document_without_sections():
    f = document("<Other/>")
    f.seek(5)
    parser = QuorlaOutputFileParser(f)
    assert list(parser.section_results()) == [] and f.tell() == 5
    with pytest.raises(ParsingError):
        parser.section_result(1)


@pytest.mark.parametrize("content", [
    b"",
    b"<Results><SectionConcreteCheckResult><SectionId>1</SectionId></SectionConcreteCheckResult><Broken></Results>",
    b'<!DOCTYPE R [<!ENTITY e "1">]><R><SectionConcreteCheckResult><SectionId>&e;</SectionId>'
    b'</SectionConcreteCheckResult></R>',
    b'<!DOCTYPE R SYSTEM "http://127.0.0.1:9/x.dtd"><R/>',
])
def test_malformed_or_declaring_documents_raise_the_parse_error(content):
    f = io.BytesIO(content)
    iterator = QuorlaOutputFileParser(f).section_results()
    handed_out = []
    with pytest.raises(ET.ParseError):
        for result in iterator:
            handed_out.append(result.id_)
    assert handed_out == ([1] if b"Broken" in content else [])
    assert list(iterator) == []


@pytest.mark.parametrize("id_element, error", [
    ("", AttributeError), ("<SectionId/>", TypeError), ("<SectionId>4a</SectionId>", ValueError),
])
def test_a_bad_section_id_fails_with_the_interpreter_error(id_element, error):
    bad = f"<SectionConcreteCheckResult>{id_element}</SectionConcreteCheckResult>"
    parser = QuorlaOutputFileParser(document(section(1), bad, section(2)))
    with pytest.raises(error):
        list(parser.section_results())
    assert parser.section_result(1).id_ == 1
    with pytest.raises(error):
        parser.section_result(2)


def test_section_result_texts():
    cls = QuorlaOutputFileParser.SectionResult
    assert cls.__doc__ == " Parsed result section, on which specific results can be retrieved. "
    assert cls.__init__.__doc__ == ("Do not instantiate this object directly, but retrieve it through "
                                    ":meth:`QuorlaOutputFileParser.section_results`.")
    assert cls.id_.__doc__ == " Returns the 'SectionId' of current section. "


SHEAR_KEYS = ["Ved", "Vrd", "Vrdc", "Vrdmax", "Vrdr", "Vrds", "CheckValue", "Result"]
PER_CHECK = ["Check_7_2_2_Concrete_fck", "Check_7_2_3_Concrete_fck", "Check_7_2_5_Tendons_fpk",
             "Check_7_2_5_ReinforcementBars_fyk", "Check_5_10_3_2_Tendons", "Check_5_10_2_1_1_Tendons"]
PER_EXTREME = "Returns a list of dictionaries (or None if not present for a certain extreme) in the following format:"
NEW = "# new in v13.4.0"


def entry_format(doc, summary, intro):
    """The keys shown in the docstring's code block, those marked new, and the lines after the block."""
    lines = [line.strip() for line in doc.splitlines()]
    assert lines[:len(summary)] == summary
    start = next(n for n, line in enumerate(lines) if line.startswith("Returns a list of dictionaries"))
    assert " ".join(lines[start:lines.index("", start)]) == intro
    assert lines[lines.index("", start) + 1] == ".. code-block:: python"
    block_end = lines.index("}", start) + 1
    block = [line for line in lines[start:block_end] if line.startswith("'")]
    return ([line.split("'")[1] for line in block], [line.split("'")[1] for line in block if NEW in line],
            [line for line in lines[block_end:] if line])


@pytest.mark.parametrize("reader, summary, results_summary, intro, keys, marked", [
    ("extremes", ["Get all results combined per extreme for the current section."], None,
     "Returns a list of dictionaries, one per extreme, each mapping the name of every reader to that reader's "
     "entry for the extreme (a dictionary, or None), in the following format:",
     ["capacity", "shear", "torsion", "interaction", "crack_width", "detailing", "stress_limitation", "fatigue"],
     ["torsion", "interaction"]),
    ("capacity", ["Get the capacity results of all extremes for the current section."],
     "Get the result of applied internal forces of all extremes for the section with provided 'section_id'.",
     PER_EXTREME, ["Fu", "N", "Qy", "Qz", "Mx", "My", "Mz", "Fu1", "Fu2", "CheckValue", "Result"], ["Result"]),
    ("shear", ["Get the shear resistances for all extremes for the current section."],
     "Get the shear resistances for all extremes for the section with provided 'section_id'.",
     PER_EXTREME, SHEAR_KEYS, ["Result"]),
    ("torsion", ["Get the torsion results for all extremes for the current section. ::version(v13.4.0)"], None,
     PER_EXTREME, ["Ted", "Trdc", "Trdmax", "Trds", "Trd", "CheckValue", "Result"], []),
    ("interaction", ["Get the interaction results for all extremes for the current section. ::version(v13.4.0)"],
     None, PER_EXTREME, ["Ned", "Medy", "Medz", "Ved", "Ted", "CheckValue", "CheckValueShearAndTorsion",
                         "CheckValueShearTorsionAndBending", "Result"], []),
    ("crack_width", ["Get the crack width (short/long) results for all extremes for the current section."],
     "Get the crack width (short/long) results for all extremes for the section with provided 'section_id'.",
     PER_EXTREME, ["short", "N", "My", "Mz", "W", "Wlim", "CheckValue", "Result", "long"], ["Result"]),
    ("detailing", ["Get the unity checks of the longitudinal reinforcement and shear reinforcement",
                   "for all extremes for the current section."],
     "Get the unity checks of the longitudinal and the shear reinforcement for all extremes for the section "
     "with provided 'section_id'.",
     PER_EXTREME, ["longitudinal", "shear", "CheckValue", "CheckValueLongReinf", "CheckValueShearReinf", "Result"],
     ["CheckValue", "CheckValueLongReinf", "CheckValueShearReinf", "Result"]),
    ("stress_limitation",
     ["Get the short- and long-term stress limitation results for all extremes for the current section."],
     "Get the short- and long-term stress limitation results for all extremes for provided 'section_id'.",
     PER_EXTREME, ["short", "long", PER_CHECK[0], "short", "long", *PER_CHECK[1:]], PER_CHECK),
    ("fatigue", ["Get the fatigue results for all extremes for the current section.", ""],
     "Get the fatigue results for all extremes for the provided 'section_id'.",
     PER_EXTREME, ["fatigue", "CheckValue", "DecisionMethod", "Result", "shear", "max", *SHEAR_KEYS, "min"],
     ["Result", "Result"]),
])
def test_reader_docstrings_show_the_entry_format(reader, summary, results_summary, intro, keys, marked):
    reader_doc = getattr(QuorlaOutputFileParser.SectionResult, reader).__doc__
    assert entry_format(reader_doc, summary, intro) == (keys, marked, [])
    if results_summary is None:
        assert not hasattr(OutputFileParser, f"{reader}_results")
        return
    # The whole-document method shows the format of the reader it calls, after its own summary.
    fields = [":param section_id: id of a check section that must be present in the output file.",
              ":raises ParsingError: when no section with 'section_id' is present in the output file."]
    results_doc = getattr(OutputFileParser, f"{reader}_results").__doc__
    assert entry_format(results_doc, [results_summary, ""], intro) == (keys, marked, fields)
    assert results_doc.split(".. code-block:: python")[1].split("}\n")[0] == \
        reader_doc.split(".. code-block:: python")[1].split("}\n")[0]


def test_construction_needs_tell():
    with pytest.raises(AttributeError):
        QuorlaOutputFileParser(object())


def test_a_text_stream_is_read_as_elementtree_reads_it():
    stream = io.StringIO("<R><SectionConcreteCheckResult><SectionId>3</SectionId></SectionConcreteCheckResult></R>")
    assert [section.id_ for section in QuorlaOutputFileParser(stream).section_results()] == [3]


def test_subclass_hooks_are_used():
    made = []

    class Parser(QuorlaOutputFileParser):
        class SectionResult(QuorlaOutputFileParser.SectionResult):
            def __init__(self, id_, element):
                made.append(id_)
                super().__init__(id_, element)

        def _reset_file(self):
            made.append("reset")
            super()._reset_file()

    assert Parser(document(section(1), section(2))).section_result(2).id_ == 2
    assert made == [1, 2, "reset"]


ELEMENTS = (
    "<SectionConcreteCheckResult a='1' xmlns:q='urn:q' q:b='&lt;2&gt;'>head<!-- note --><?pi x?>"
    "<SectionId>6</SectionId>mid &amp; more<![CDATA[<raw>]]>"
    "<q:Named q:x='é'>€ text<Leaf/>tail &#233;</q:Named>\n  <ExtremeResults/>\n</SectionConcreteCheckResult>"
)


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16", "windows-1252"])
def test_elements_match_elementtree(encoding):
    text = f"<?xml version='1.0' encoding='{encoding}'?><R>{ELEMENTS}</R>"
    expected = ET.fromstring(text.encode(encoding))[0]
    result = QuorlaOutputFileParser(io.BytesIO(text.encode(encoding))).section_result(6)
    element = result._element
    assert (element.tag, element.attrib, element.text, element.tail) == (expected.tag, expected.attrib,
                                                                         expected.text, None)
    assert [ET.tostring(child) for child in element] == [ET.tostring(child) for child in expected]
    assert element.find("{urn:q}Named").attrib == {"{urn:q}x": "é"}


class Short(io.BytesIO):
    """A stream that hands out at most 64 KB per read, whatever is asked."""

    def read(self, size=-1):
        return super().read(min(size, 64 * 1024) if size >= 0 else 64 * 1024)


class Whole(io.BytesIO):
    """A stream that hands out everything in its first read."""

    def read(self, size=-1):
        return super().read()


# Reads shorter than what is parsed before a section is handed out, longer (each value parsed in
# parts, the sections of each part handed out before the next is parsed), and one read of all.
@pytest.mark.parametrize("stream", [Short, io.BytesIO, Whole])
def test_many_sections_across_reads_agree_with_the_whole_document_parser(stream):
    extremes = [capacity(n / 8) for n in range(6)]
    sections = [section(n, *extremes[: n % 7]) for n in range(4000)]
    content = document(*sections).getvalue()
    assert len(content) > 2 << 20

    streamed = [(r.id_, r.capacity()) for r in QuorlaOutputFileParser(stream(content)).section_results()]
    assert streamed == [(n, [full_capacity(k / 8) for k in range(n % 7)]) for n in range(4000)]
    # Its lookup by id scans the sections: a sample.
    whole = OutputFileParser(io.BytesIO(content))
    assert whole.section_ids == list(range(4000))
    assert all(streamed[n][1] == whole.capacity_results(n) for n in (0, 6, 1999, 3999))


@pytest.mark.parametrize("stream", [io.BytesIO, Whole])
def test_a_fault_late_in_a_long_read_comes_after_the_sections_before_it(stream):
    content = document(*[section(n, capacity(0.5)) for n in range(8000)]).getvalue()
    cut = len(content) - 5000
    content = content[:cut] + b"<bad <" + content[cut:]
    got = []
    with pytest.raises(ET.ParseError) as raised:
        for result in QuorlaOutputFileParser(stream(content)).section_results():
            got.append(result.id_)
    with pytest.raises(ET.ParseError) as expected:
        for _, element in ET.iterparse(io.BytesIO(content)):
            pass
    assert len(content) > 2 << 20 and 7900 < len(got) < 8000 and got == list(range(len(got)))
    assert (str(raised.value), raised.value.position) == (str(expected.value), expected.value.position)


def test_abandoned_iterations_release_what_they_hold():
    f = document(section(1, capacity(0.1)), section(2), section(3))
    iterator = QuorlaOutputFileParser(f).section_results()
    first = next(iterator)
    iterator.close()
    assert first.capacity() == [full_capacity(0.1)]
    assert list(iterator) == []


def test_passed_sections_are_not_kept():
    iterator = QuorlaOutputFileParser(document(section(1, capacity(0.1)), section(2), section(3))).section_results()
    first = weakref.ref(next(iterator)._element)
    second = next(iterator)
    assert first() is None
    element = weakref.ref(second._element)
    del second
    next(iterator)
    assert element() is None


# --- reference cycles through what the streaming parser keeps --------------------------------------

def twin_section_results(f):
    """ElementTree's pull parser doing what section_results() does: each section as it ends, and a
    fault once the sections before it are out."""
    parser = ET.XMLPullParser(events=("end",))
    while True:
        data = f.read(64 * 1024)
        parser.feed(data) if data else parser.close()
        for _, element in parser.read_events():
            if element.tag == "SectionConcreteCheckResult":
                yield element
        if not data:
            return


ROADS = {
    "korvel": (lambda f: QuorlaOutputFileParser(f).section_results(), lambda result: result._element),
    "python": (twin_section_results, lambda element: element),
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("through", ["last section", "pending fault"])
def test_an_iteration_in_a_reference_cycle_is_collected(road, through):
    results, element_of = ROADS[road]

    def cycle():
        if through == "last section":
            iterator = results(document(section(1), section(2)))
            element_of(next(iterator)).set("iterator", iterator)  # the section handed out last keeps it
            return iterator
        iterator = results(io.BytesIO(f"<Results>{section(1)}</Broken>".encode()))
        try:
            raise KeyError("handled")
        except KeyError:
            # The fault after the first section waits in the iteration; its context is the
            # KeyError, whose traceback holds this frame, and so the iterator.
            next(iterator)
        return iterator

    assert collected(cycle)


def twin_extreme_results(result):
    holder = result._element.find("ExtremeResults")
    yield from [] if holder is None else holder


@pytest.mark.parametrize("extremes", [SectionResult._iter_extreme_results, twin_extreme_results],
                         ids=["korvel", "python"])
def test_extreme_results_kept_by_their_section_are_collected(extremes):
    def cycle():
        result = next(QuorlaOutputFileParser(document(section(1, capacity(0.1)))).section_results())
        result.extremes_left = extremes(result)
        next(result.extremes_left)
        return result

    assert collected(cycle)


@pytest.mark.parametrize("road", ["streamed", "ElementTree"])
def test_a_section_in_a_cycle_through_its_stand_in_is_collected(road):
    def cycle():
        if road == "streamed":
            result = next(QuorlaOutputFileParser(document(section(1))).section_results())
            stand_in = vars(result)["_element"]  # keeps the section, which keeps the element once built
            element = result._element
        else:
            element = stand_in = ET.fromstring(section(1))
        element.set("stand_in", stand_in)
        return element

    assert collected(cycle)


def block(kind, *results):
    return (f"<{kind}Block><ResultType>{kind}</ResultType><CheckResults>" +
            "".join(f"<ConcreteCheckResultBase>{r}</ConcreteCheckResultBase>" for r in results) +
            f"</CheckResults></{kind}Block>")


def values(*names, result="OK"):
    return "".join(f"<{name}>{n + 1}</{name}>" for n, name in enumerate(names)) + f"<Result>{result}</Result>"


SHEAR = ("Ved", "Vrd", "Vrdc", "Vrdmax", "Vrdr", "Vrds", "CheckValue")
EVERY_KIND = "".join([
    block("Capacity", "<Fu><N>1</N></Fu>" + values("CheckValue")),
    block("Shear", values(*SHEAR)),
    block("Torsion", values("Ted", "Trdc", "Trdmax", "Trds", "Trd", "CheckValue")),
    block("Interaction", values("Ned", "Medy", "Medz", "Ved", "Ted", "CheckValue", "CheckValueShearAndTorsion",
                                "CheckValueShearTorsionAndBending")),
    block("CrackWidth", "<Check>CrackWidthShort</Check>" + values("N", "My", "Mz", "W", "Wlim", "CheckValue")),
    block("Detailing", values("CheckValueShearReinf", "CheckValue")),
    block("StressLimitation", "<Check>StressLimitationLong</Check><TypeCheck>Check_5_10_3_2_Tendons</TypeCheck>" +
          values("Stress", "CheckValue")),
    block("Fatigue", "<Check>Fatigue</Check><InternalForceMax><N>1</N></InternalForceMax>"
          "<InternalForceMin><N>2</N></InternalForceMin><DecissionMethod>D</DecissionMethod>" + values("CheckValue"),
          "<Check>Shear</Check><F><N>2</N></F>" + values(*SHEAR)),
])


def test_extremes_of_every_kind_agree_with_the_whole_document_parser():
    content = document(section(1, "<E/>"), section(2, f"<E><Deep>{EVERY_KIND}</Deep></E>", "<E/>")).getvalue()
    whole = OutputFileParser(io.BytesIO(content))
    parser = QuorlaOutputFileParser(io.BytesIO(content))
    streamed = [result.extremes() for result in parser.section_results()]
    assert streamed[0] == [dict.fromkeys(streamed[1][0])]
    full, empty = streamed[1]
    assert all(value is None for value in empty.values())
    assert full == parser.section_result(2).extremes()[0]
    readers = {"capacity": whole.capacity_results, "shear": whole.shear_results,
               "crack_width": whole.crack_width_results, "detailing": whole.detailing_results,
               "stress_limitation": whole.stress_limitation_results, "fatigue": whole.fatigue_results}
    for kind, read in readers.items():
        assert full[kind] == read(2)[0] is not None
    assert full["torsion"]["Trd"] == 5.0 and full["interaction"]["CheckValueShearTorsionAndBending"] == 8.0
    assert full["stress_limitation"]["long"] == {"Check_5_10_3_2_Tendons": 1.0}
    assert full["fatigue"]["shear"] == {"min": dict(zip(SHEAR, map(float, range(1, 8))), Result="OK")}
