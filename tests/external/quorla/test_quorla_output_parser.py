"""OutputFileParser: parsing a whole output document, the refusal of DTDs, section ids, the raw
dictionary form and the section lookup."""

import gc
import io
import tracemalloc
import xml.etree.ElementTree as ET

import pytest

from korvel.errors import ParsingError
from korvel.external.quorla.quorla import OutputFileParser
from tests.check_sites import at_every_check
from tests.collector import unseen


def section(id_text, extremes=""):
    return (f"<SectionConcreteCheckResult><SectionId>{id_text}</SectionId>"
            f"<ExtremeResults>{extremes}</ExtremeResults></SectionConcreteCheckResult>")


DOCUMENT = ("<?xml version='1.0' encoding='utf-16'?><Results a='1'>" + section(3) + section(" 4 ") + section(3) +
            "<Other><SectionConcreteCheckResult><SectionId>9</SectionId></SectionConcreteCheckResult></Other>"
            "</Results>")


@pytest.fixture
def parser():
    return OutputFileParser(io.BytesIO(DOCUMENT.encode("utf-16")))


def test_section_ids_and_lookup(parser):
    assert parser.section_ids == [3, 4, 3]
    first = parser._section_element(3)
    assert first is parser._root[0] and parser._section_element(4.0) is parser._root[1]


@pytest.mark.parametrize("section_id, shown", [(7, "7"), ("3", "3"), (9, "9")])
def test_unknown_sections(parser, section_id, shown):
    for call in (parser._section_element, parser.capacity_results, parser.fatigue_results):
        with pytest.raises(ParsingError) as raised:
            call(section_id)
        assert str(raised.value) == f"section with id 'section_id = {shown}' is not available in the result file."


def test_raw_results_as_nested_dictionaries():
    text = "<R x='1'>lost<S><Id>3</Id><E/></S>tail<S><Id> 04 </Id></S></R>"
    parser = OutputFileParser(io.StringIO(text))
    assert parser.raw_results() == {"R": [{"S": [{"Id": "3"}, {"E": None}]}, {"S": [{"Id": " 04 "}]}]}
    assert parser.raw_results() is not parser.raw_results()
    assert OutputFileParser._element_to_dict(parser._root[0][1]) == {"E": None}
    assert parser.section_ids == []


@pytest.mark.parametrize("document", [
    b"",
    b"<a><b></a>",
    b'<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>',
    b'<!DOCTYPE a SYSTEM "http://127.0.0.1:9/x.dtd"><a/>',
    b'<!DOCTYPE a [<!ENTITY x "1"><!ENTITY y "&x;&x;&x;">]><a>&y;</a>',
])
def test_invalid_or_declaring_documents_are_refused(document):
    with pytest.raises(ParsingError) as raised:
        OutputFileParser(io.BytesIO(document))
    assert raised.value.args == ("Provided 'xml_file' is not a valid XML file.",)
    assert raised.value.__cause__ is not None


def test_other_errors_pass_unchanged():
    with pytest.raises(AttributeError):
        OutputFileParser(b"<a/>")


def test_a_section_without_an_integer_id_fails_with_the_interpreter_error():
    parser = OutputFileParser(io.StringIO("<R>" + section("x") + "</R>"))
    with pytest.raises(ValueError):
        parser.section_ids


MIXED = ("<R xmlns:q='urn:q' q:a='&lt;1&gt;'>head<!-- note --><?pi x?><q:S b='é'>x &amp; y<![CDATA[<raw>]]><E/>t&#233;"
         "</q:S>\n  <T>€</T>\n</R>")


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16", "windows-1252", None])
def test_the_tree_is_elementtree_s(encoding):
    if encoding is None:
        stream = io.StringIO("<?xml version='1.0' encoding='utf-16'?>" + MIXED)
    else:
        stream = io.BytesIO(f"<?xml version='1.0' encoding='{encoding}'?>{MIXED}".encode(encoding))
    root = OutputFileParser(stream)._root
    assert isinstance(root, ET.Element)
    assert ET.tostring(root) == ET.tostring(ET.fromstring(MIXED))
    assert root[0].attrib == {"b": "é"} and root.attrib == {"{urn:q}a": "<1>"}


def test_content_that_is_no_text_passes_unchanged():
    class Stream:
        def getvalue(self):
            return 7

    with pytest.raises(TypeError):
        OutputFileParser(Stream())


def test_raw_results_are_seen_by_the_collector_again_after_success_and_failure():
    class Failing(OutputFileParser):
        built = []

        @classmethod
        def _element_to_dict(cls, e):
            if e.tag == "Stop":
                raise RuntimeError("stop")
            out = super()._element_to_dict(e)
            cls.built.append(out)
            return out

    text = "<R><S><Id>1</Id><E><V>2</V></E></S><S><Id>3</Id></S></R>"
    result = OutputFileParser(io.StringIO(text)).raw_results()
    assert result["R"] and unseen(result) == []
    failing = Failing(io.StringIO(text.replace("</R>", "<Stop/></R>")))
    with pytest.raises(RuntimeError, match="stop"):
        failing.raw_results()
    assert len(Failing.built) == 6 and unseen(Failing.built) == []


def test_the_tree_is_seen_by_the_collector_as_elementtree_s_and_nothing_stays_behind_a_failure(monkeypatch):
    # Built, every element is tracked, as fromstring's are.
    text = "<R>" + section(1, "<E><V a='1'>2</V></E>" * 400) * 20 + "</R>"
    root = OutputFileParser(io.StringIO(text))._root
    assert all(gc.is_tracked(e) for e in root.iter()) and len(list(root.iter())) > 16000

    # A read that fails (a fault at the end, or an error at a later check site) leaves no element alive.
    def failing(document, fail_at=None):
        def hook():
            hook.calls += 1
            if hook.calls == fail_at:
                raise RuntimeError("stop")
        hook.calls = 0
        with at_every_check(hook):
            with pytest.raises((ParsingError, RuntimeError)):
                OutputFileParser(io.StringIO(document))
        assert fail_at is None or hook.calls >= fail_at

    tracemalloc.start()
    try:
        for args in [(text[:-3],), (text, 40)]:
            failing(*args)
            before = tracemalloc.get_traced_memory()[0]
            for _ in range(3):
                failing(*args)
            assert tracemalloc.get_traced_memory()[0] - before < 256 << 10
    finally:
        tracemalloc.stop()

    # A factory of the caller's has its elements tracked all along, wherever it keeps them.
    own, made, tracked = ET.SubElement, [], []

    def sub_element(parent, *args):
        if made:
            tracked.append(gc.is_tracked(made[-1]))
        made.append(own(parent, *args))
        return made[-1]

    monkeypatch.setattr(ET, "SubElement", sub_element)
    OutputFileParser(io.StringIO(text))
    assert len(tracked) > 16000 and all(tracked)
