import io
import xml.etree.ElementTree as ET

import pytest

from korvel.core import File
from korvel.external.dynamo import get_dynamo_result

OUTPUT = b"""<?xml version="1.0" encoding="utf-8"?>
<Results>
  <Node guid="0f3a-11bc-22" name="First"><output0 value="first"/><output1 value="x"/></Node>
  <Group>
    <Node guid="AB-CD"><output0 value="upper"/></Node>
    <Node guid="abcd"><output0 value=""/></Node>
    <Node guid="outer-1"><extra/><Node guid="inner-1"><output0 value="inner"/></Node><output0 value="outer"/></Node>
    <Node guid="twin"><output0 value="one"/><output0 value="two"/></Node>
    <Node guid="twin"><output0 value="three"/></Node>
    <Node guid="novalue"><output0/></Node>
    <Node guid="nooutput"><output1 value="1"/></Node>
  </Group>
  <ns:Node xmlns:ns="urn:x" guid="spaced"><ns:output0 value="ns"/></ns:Node>
</Results>
"""


@pytest.fixture
def stream():
    s = io.BytesIO(OUTPUT)
    s.seek(0, 2)  # just written: the search starts from the beginning all the same
    return s


@pytest.mark.parametrize("id_, value", [
    ("0f3a11bc22", "first"),  # the first node's output0 stays intact while the node has more children
    ("ABCD", "upper"),
    ("abcd", ""),
    ("inner1", "inner"),
    ("outer1", "outer"),
    ("twin", "one"),
])
def test_found_and_position_restored(stream, id_, value):
    assert get_dynamo_result(stream, id_=id_) == value
    assert stream.tell() == len(OUTPUT)


@pytest.mark.parametrize("id_", ["0f3a-11bc-22", "abcD", "novalue", "spaced", "missing", "\udc80", "ab\ud800"])
def test_not_found(stream, id_):
    with pytest.raises(ValueError) as e:
        get_dynamo_result(stream, id_)
    assert str(e.value) == f"Could not find output Node with id '{id_}'"


def test_matching_node_without_output0(stream):
    with pytest.raises(AttributeError):
        get_dynamo_result(stream, "nooutput")


def test_file_handle_from_platform_file():
    with File.from_data(OUTPUT).open_binary() as f:
        f.read(10)
        assert get_dynamo_result(f, "twin") == "one"
        assert f.tell() == 10


def test_node_without_guid_before_the_match():
    data = b'<r><Node><output0 value="a"/></Node><Node guid="b"><output0 value="b"/></Node></r>'
    with pytest.raises(AttributeError):
        get_dynamo_result(io.BytesIO(data), "b")


def test_malformed_documents():
    # A match that closes before the fault is still found; a search that reaches it fails as
    # ElementTree's parser does.
    broken = b'<r><Node guid="a"><output0 value="1"/></Node><Node guid="b"></r>'
    assert get_dynamo_result(io.BytesIO(broken), "a") == "1"
    for data in [broken, b"", b"<r><Node guid='x'>&undefined;</Node></r>"]:
        with pytest.raises(ET.ParseError) as ours:
            get_dynamo_result(io.BytesIO(data), "b")
        with pytest.raises(ET.ParseError) as theirs:
            list(ET.iterparse(io.BytesIO(data)))
        assert (str(ours.value), ours.value.code, ours.value.position) == \
            (str(theirs.value), theirs.value.code, theirs.value.position)


@pytest.mark.parametrize("doctype", [
    b'<!DOCTYPE r [<!ENTITY v "expanded">]>',
    b'<!DOCTYPE r SYSTEM "file:///etc/passwd">',
    b'<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>',
])
def test_doctypes_are_refused(doctype):
    data = doctype + b'<r><Node guid="x"><output0 value="&v;"/></Node></r>'
    with pytest.raises(ET.ParseError, match="DOCTYPE is not allowed"):
        get_dynamo_result(io.BytesIO(data), "x")


def test_large_document_in_blocks():
    filler = b"".join(b'<Node guid="n%d"><output0 value="%d"/></Node>' % (i, i) for i in range(20000))
    data = b"<r>" + filler + b'<Node guid="last-one"><output0 value="end"/></Node></r>'
    assert get_dynamo_result(io.BytesIO(data), "lastone") == "end"


def test_other_encodings_and_bad_streams():
    data = '<?xml version="1.0" encoding="utf-16"?><r><Node guid="é"><output0 value="ü"/></Node></r>'
    assert get_dynamo_result(io.BytesIO(data.encode("utf-16")), "é") == "ü"
    latin = '<?xml version="1.0" encoding="windows-1252"?><r><Node guid="a"><output0 value="€"/></Node></r>'
    assert get_dynamo_result(io.BytesIO(latin.encode("cp1252")), "a") == "€"
    # A text stream is read as ElementTree reads it: its text is the document, whatever it declares.
    assert get_dynamo_result(io.StringIO(data), "é") == "ü"
    with pytest.raises(AttributeError):
        get_dynamo_result(b"<r/>", "a")
