"""OutputFileParser: tables of the structural program's output XML, found by name (and parent),
read into {result name: {column title: [values]}}, in bounded memory."""

import io
import os
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import pytest

import korvel.external.trevia.trevia as trevia
from korvel.core import File
from korvel.errors import TreviaParsingError
from korvel.external.trevia.trevia import OutputFileParser

from ...signature import assert_same_signature, raw

NS = OutputFileParser._NS["trevia"]


def result(name="Reactions", headers=("Node", "Rx"), rows=(("N1", "1.5"), ("N2", "-0.25")), tag="r"):
    """One result element: header cells h0, h1, ... and rows of cells p0, p1, ..."""
    head = "".join(f'<h{i} t="{t}"/>' for i, t in enumerate(headers))
    body = "".join("<row>" + "".join(f'<p{i} v="{v}"/>' for i, v in enumerate(r)) + "</row>" for r in rows)
    h = f' h="{name}"' if name is not None else ""
    return f'<{tag} id="1"{h}><h>{head}</h>{body}</{tag}>'


def table(name, *results, extra=""):
    return f'<table id="7" t="T" name="{name}"><obj>{"".join(results)}</obj>{extra}</table>'


def document(*tables):
    body = "".join(f'<container id="c" t="C">{t}</container>' for t in tables)
    return io.BytesIO(f'<?xml version="1.0" encoding="UTF-8"?><project xmlns="{NS}">{body}</project>'.encode())


def get(stream, name, **kwargs):
    return OutputFileParser.get_result(stream, name, **kwargs)


class Derived(OutputFileParser):
    """Replaces one operation, so get_result goes through the overridable steps."""

    @classmethod
    def _result_element_to_dict(cls, element):
        return super()._result_element_to_dict(element)


class TagReader(OutputFileParser):
    """Replaces the tag reading, so the table search judges elements through the class."""

    @staticmethod
    def _tag_without_ns(elem):
        return OutputFileParser._tag_without_ns(elem)


PARSERS = [OutputFileParser, Derived, TagReader]


# --- declaration ------------------------------------------------------------------------------

SIGNATURES = {
    "get_result": "cls, file: BinaryIO, table_name: str, *, parent: str = None -> Dict[str, dict]",
    "_get_table_element": "cls, file: BinaryIO, table_name: str, parent: str = None -> ET.Element",
    "_result_element_to_dict": "cls, element: ET.Element -> Dict[str, list]",
    "_tag_without_ns": "elem: ET.Element -> str",
}


def test_class_declaration():
    assert OutputFileParser.__bases__ == (object,) and "__init__" not in vars(OutputFileParser)
    members = [n for n in vars(OutputFileParser) if not n.startswith("__")]
    assert members == ["_NS", *SIGNATURES]
    assert list(OutputFileParser._NS) == ["trevia"] and isinstance(NS, str)
    kinds = [type(vars(OutputFileParser)[n]) for n in SIGNATURES]
    assert kinds == [classmethod, classmethod, classmethod, staticmethod]
    assert OutputFileParser.__doc__.strip().startswith("Helper class to extract results from a TREVIA output file")
    assert raw(OutputFileParser, "_tag_without_ns").__doc__ is None


@pytest.mark.parametrize("name", SIGNATURES)
def test_signatures_are_those_of_plain_defs(name):
    assert_same_signature(raw(OutputFileParser, name), SIGNATURES[name], qualname=f"OutputFileParser.{name}",
                          module="korvel.external.trevia.trevia", globals=vars(trevia))


# --- reading a table --------------------------------------------------------------------------

@pytest.mark.parametrize("parser", PARSERS)
def test_a_table_with_its_results(parser):
    stream = document(
        table("Other", result("X")),
        table("Reactions",
              result("Reactions", rows=(("N1", "1.50"), ("N2", "-2e3"))),
              result(None, headers=("A", "B", "A"), rows=(("1", "2", "3"),), tag="forces"),
              result("Empty", rows=()),
              result("Reactions", headers=("Z",), rows=(("later",),))))
    assert parser.get_result(stream, "Reactions") == {
        "Reactions": {"Z": ["later"]},
        "forces": {"A": ["1", "3"], "B": ["2"]},
        "Empty": {"Node": [], "Rx": []},
    }
    assert list(parser.get_result(stream, "Reactions")) == ["Reactions", "forces", "Empty"]


@pytest.mark.parametrize("parser", PARSERS)
def test_missing_cells_titles_and_values(parser):
    element = (f'<r h="R"><h><h0 t="a"/><h1/><h2 t="c"/></h>'
               '<row><p2 v="x"/><p0 v="y"/></row><row><p1 v=" 0.10 "/><p2/></row><row/></r>')
    got = parser.get_result(document(table("T", element)), "T")["R"]
    assert got == {"a": ["y", None, None], None: [None, " 0.10 ", None], "c": ["x", None, None]}
    assert list(got) == ["a", None, "c"]


def test_a_header_key_repeated_takes_the_later_title():
    element = '<r h="R"><h><h1 t="first"/><h1 t="second"/></h><row><p1 v="v"/></row></r>'
    assert get(document(table("T", element)), "T") == {"R": {"first": [], "second": ["v"]}}


@pytest.mark.parametrize("parser", PARSERS)
def test_the_stream_position_is_kept_and_calls_repeat(parser):
    stream = document(table("A", result("ra")), table("B", result("rb")))
    stream.seek(11)
    assert list(parser.get_result(stream, "B")) == ["rb"]
    assert list(parser.get_result(stream, "A")) == ["ra"]
    assert stream.tell() == 11


def test_a_file_stream():
    data = document(table("T", result())).getvalue()
    with File.from_data(data).open_binary() as f:
        assert get(f, "T") == get(f, "T") == {"Reactions": {"Node": ["N1", "N2"], "Rx": ["1.5", "-0.25"]}}


# --- choosing the table -------------------------------------------------------------------------

def named(stream, name, **kwargs):
    return list(get(stream, name, **kwargs))


@pytest.mark.parametrize("parser", PARSERS)
def test_tables_of_one_name_and_parents(parser):
    stream = document(table("T", result("before")), table("RC1"), table("T", result("first")),
                      table("RC2"), table("T", result("second")))
    assert list(parser.get_result(stream, "T")) == ["before"]
    assert list(parser.get_result(stream, "T", parent="RC1")) == ["first"]
    assert list(parser.get_result(stream, "T", parent="RC2")) == ["second"]
    assert list(parser.get_result(stream, "T", parent="")) == ["before"]


@pytest.mark.parametrize("parser", PARSERS)
def test_tables_are_judged_as_they_end(parser):
    inner = table("T", result("inner"))
    stream = document(table("T", result("outer"), extra=inner), table("P", extra=table("T", result("in parent"))),
                      table("T", result("after")))
    assert list(parser.get_result(stream, "T")) == ["inner"]
    # A table inside the parent ends before it; the first one ending after it is taken.
    assert list(parser.get_result(stream, "T", parent="P")) == ["after"]


@pytest.mark.parametrize("parser", PARSERS)
def test_a_returned_table_holds_passed_tables_emptied(parser):
    stream = document(table("T", result("outer"), extra=table("X", result("x"))))
    element = parser._get_table_element(stream, "T")
    assert isinstance(element, ET.Element) and element.tag == f"{{{NS}}}table"
    assert element.attrib == {"id": "7", "t": "T", "name": "T"}
    passed = element.find("trevia:table", OutputFileParser._NS)
    assert passed is not None and len(passed) == 0 and passed.attrib == {}
    assert [OutputFileParser._tag_without_ns(e) for e in element.iter()][:4] == ["table", "obj", "r", "h"]


@pytest.mark.parametrize("parser", PARSERS)
def test_a_table_that_is_the_document_root(parser):
    # The search empties the root after each element that ends inside it, and before it returns.
    full = io.BytesIO(f'<table xmlns="{NS}" name="T"><obj>{result()}</obj></table>'.encode())
    with pytest.raises(TreviaParsingError) as raised:
        parser.get_result(full, "T")
    assert raised.value.args == ("Cannot find table 'T' in output XML",)
    element = parser._get_table_element(io.BytesIO(f'<table xmlns="{NS}" name="T" id="1"/>'.encode()), "T")
    assert (element.tag, element.attrib, len(element)) == (f"{{{NS}}}table", {}, 0)


def test_operations_are_reached_through_the_class():
    class Blind(OutputFileParser):
        @staticmethod
        def _tag_without_ns(elem):
            return "X"

    class Grids(OutputFileParser):
        @staticmethod
        def _tag_without_ns(elem):
            local = elem.tag.split("}")[-1]
            return {"grid": "table", "table": "not a table"}.get(local, local)

    class Elsewhere(OutputFileParser):
        _NS = {"trevia": "urn:elsewhere"}

    data = f'<project xmlns="{NS}"><table name="T"><obj/></table></project>'.encode()
    for call in (Blind._get_table_element, Blind.get_result):
        with pytest.raises(TreviaParsingError) as raised:
            call(io.BytesIO(data), "T")
        assert raised.value.args == ("Cannot find table 'T' in output XML",)
    stream = document(table("T", result("in a table")), f'<grid name="T"><obj>{result("in a grid")}</obj></grid>')
    assert list(Grids.get_result(stream, "T")) == ["in a grid"]
    elsewhere = io.BytesIO(f'<project xmlns="urn:elsewhere">{table("T", result())}</project>'.encode())
    assert Elsewhere.get_result(elsewhere, "T") == {"Reactions": {"Node": ["N1", "N2"], "Rx": ["1.5", "-0.25"]}}
    with pytest.raises(TreviaParsingError):
        OutputFileParser.get_result(elsewhere, "T")


@pytest.mark.parametrize("name, parent, message", [
    ("Missing", None, "Cannot find table 'Missing' in output XML"),
    ("Missing", "", "Cannot find table 'Missing' in output XML"),
    ("T", "P", "Cannot find table 'T' in output XML for parent 'P'"),
    ("T", "Nope", "Cannot find table 'T' in output XML for parent 'Nope'"),
    ("T", "T", "Cannot find table 'T' in output XML for parent 'T'"),
    (7, None, "Cannot find table '7' in output XML"),
    ("T", 7, "Cannot find table 'T' in output XML for parent '7'"),
    # A lone surrogate (text decoded with surrogateescape) equals no name in a document.
    ("\udc80", None, "Cannot find table '\udc80' in output XML"),
    ("T", "\udc80", "Cannot find table 'T' in output XML for parent '\udc80'"),
])
@pytest.mark.parametrize("parser", PARSERS)
def test_no_such_table(parser, name, parent, message):
    stream = document(table("T", result()), table("7"), table("P"))
    with pytest.raises(TreviaParsingError) as raised:
        parser.get_result(stream, name, parent=parent)
    assert raised.value.args == (message,)


def test_namespaces():
    plain_table = '<table name="T"><obj xmlns="{ns}">{r}</obj></table>'.format(ns=NS, r=result())
    stream = io.BytesIO(f'<project>{plain_table}</project>'.encode())
    assert list(get(stream, "T")) == ["Reactions"]
    # Rows outside the namespace are not read.
    foreign_rows = f'<r h="R"><h><h0 t="a"/></h><row><p0 v="1"/></row><row xmlns="urn:x"><p0 v="2"/></row></r>'
    assert get(document(table("T", foreign_rows)), "T") == {"R": {"a": ["1"]}}


@pytest.mark.parametrize("parser", PARSERS)
@pytest.mark.parametrize("content, message", [
    ('<table name="T"><x:obj xmlns:x="urn:x">{r}</x:obj></table>', "No results were found in XML table 'T'."),
    ('<table name="T"></table>', "No results were found in XML table 'T'."),
    ('<table name="T"><obj/></table>', "No results were found in XML table 'T'."),
    ('<table name="T"><obj><r><x:h xmlns:x="urn:x"><h0 t="a"/></x:h></r></obj></table>',
     "No result headers were found in the provided XML table."),
    ('<table name="T"><obj>{r}<r h="no headers"/></obj></table>',
     "No result headers were found in the provided XML table."),
])
def test_tables_without_results(parser, content, message):
    stream = io.BytesIO(f'<project xmlns="{NS}">{content.format(r=result())}</project>'.encode())
    with pytest.raises(TreviaParsingError) as raised:
        parser.get_result(stream, "T")
    assert raised.value.args == (message,)


@pytest.mark.parametrize("parser", PARSERS)
def test_a_cell_without_header(parser):
    element = '<r h="R"><h><h0 t="a"/></h><row><p0 v="1"/><p7 v="2"/></row></r>'
    with pytest.raises(KeyError) as raised:
        parser.get_result(document(table("T", element)), "T")
    assert not isinstance(raised.value, TreviaParsingError) and raised.value.args == ("p7",)


@pytest.mark.parametrize("data", [
    b"",
    b"<project><table name='T'>",
    b'<!DOCTYPE p [<!ENTITY e "lol">]><project><table name="&e;"/></project>',
])
@pytest.mark.parametrize("parser", PARSERS)
def test_malformed_or_declaring_xml(parser, data):
    stream = io.BytesIO(data)
    stream.seek(1)
    with pytest.raises(ET.ParseError):
        parser.get_result(stream, "T")
    assert stream.tell() == 1


def test_operations_on_elements_from_elementtree():
    element = ET.fromstring(f'<r xmlns="{NS}" h="R"><h><h0 t="a"/></h><row><p0 v="1"/></row></r>')
    assert OutputFileParser._result_element_to_dict(element) == {"a": ["1"]}
    # Elements built in Python may hold any text, lone surrogates included.
    odd = ET.fromstring(f'<r xmlns="{NS}"><h><h0 t="a"/></h><row><p0 v="1"/></row></r>')
    odd[0][0].set("t", "\udc80")
    odd[1][0].set("v", "x\ud800")
    odd[1].append(ET.Element("p\udcff", v="2"))
    odd[0].append(ET.Element("h\udcff", t="b"))
    assert OutputFileParser._result_element_to_dict(odd) == {"\udc80": ["x\ud800"], "b": ["2"]}
    assert OutputFileParser._tag_without_ns(element) == "r"
    assert OutputFileParser._tag_without_ns(ET.Element("plain")) == "plain"


# --- bounded memory -----------------------------------------------------------------------------

MEMORY_CHECK = textwrap.dedent("""
    import resource, sys, tracemalloc
    from korvel.external.trevia.trevia import OutputFileParser
    ns = OutputFileParser._NS["trevia"]
    path = sys.argv[1]
    row = "<row>" + "".join(f'<p{i} v="{i}.125e-3"/>' for i in range(8)) + "</row>"
    filler = ('<container><table name="Filler"><obj><r h="F"><h>'
              + "".join(f'<h{i} t="c{i}"/>' for i in range(8)) + "</h>" + row * 200 + "</r></obj></table></container>")
    with open(path, "w") as f:
        f.write(f'<project xmlns="{ns}">')
        for _ in range(1500):
            f.write(filler)
        f.write('<container><table name="Wanted"><obj><r h="W"><h><h0 t="x"/></h><row><p0 v="1"/></row>'
                '</r></obj></table></container></project>')
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    tracemalloc.start()
    with open(path, "rb") as f:
        got = OutputFileParser.get_result(f, "Wanted")
    peak = tracemalloc.get_traced_memory()[1]
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert got == {"W": {"x": ["1"]}}, got
    print(peak, grown * 1024)
""")


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's allocator keeps freed memory; resident size says nothing here")
def test_memory_does_not_grow_with_the_file(tmp_path):
    path = tmp_path / "large.xml"
    run = subprocess.run([sys.executable, "-c", MEMORY_CHECK, str(path)], capture_output=True, text=True,
                         check=True, env={"PYTHONPATH": ":".join(sys.path)})
    size = path.stat().st_size
    python_peak, native_growth = map(int, run.stdout.split())
    assert size > 40 * 2**20
    # One chunk of the file is held at a time.
    assert python_peak < 6 * 2**20 and native_growth < 16 * 2**20
