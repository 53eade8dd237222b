"""The section readers on three roads that must agree: a streamed section read from its C++ nodes, a
SectionResult over ElementTree's element, and plain Python twins of the readers written on
ElementTree alone. Also what a streamed section's stand-in element must never show: overrides that
read the instance dict, emptied nested sections, copies; and a bytearray document held while read."""

import copy
import io
import itertools
import xml.etree.ElementTree as ET

import pytest

from korvel.errors import ParsingError
from korvel.external.quorla.quorla import OutputFileParser, QuorlaOutputFileParser

SectionResult = QuorlaOutputFileParser.SectionResult


def zip_strict(*iterables):
    """zip(*iterables, strict=True), which 3.9 lacks: as lazy, and an error where one ends first."""
    end = object()
    for items in itertools.zip_longest(*iterables, fillvalue=end):
        assert not any(item is end for item in items), "the iterables differ in length"
        yield items


# Plain Python twins of the readers, on ElementTree's elements.

def twin_extremes(element):
    holder = element.find("ExtremeResults")
    return [] if holder is None else list(holder)


def twin_anchor(extreme, path):
    found = extreme.find(path)
    return None if found is None or len(found) == 0 else found


def twin_capacity(element):
    out = []
    for extreme in twin_extremes(element):
        result = twin_anchor(extreme, './/*[ResultType="Capacity"]/CheckResults/ConcreteCheckResultBase')
        if result is None:
            out.append(None)
            continue

        def forces(tag):
            group = result.find(tag)
            if group is None or len(group) == 0:
                return None
            return {child.tag: float(child.text) for child in group}

        out.append({"Fu": forces("Fu"), "Fu1": forces("Fu1"), "Fu2": forces("Fu2"),
                    "CheckValue": float(result.find("CheckValue").text), "Result": result.find("Result").text})
    return out


CRACK_NUMBERS = ("N", "My", "Mz", "W", "Wlim", "CheckValue")


def twin_crack_width(element):
    out = []
    for extreme in twin_extremes(element):
        block = twin_anchor(extreme, './/*[ResultType="CrackWidth"]/CheckResults')
        if block is None:
            out.append(None)
            continue
        short = block.find('ConcreteCheckResultBase[Check="CrackWidthShort"]')
        long = block.find('ConcreteCheckResultBase[Check="CrackWidthLong"]')
        entry = {"short": None if short is None else {k: float(short.find(k).text) for k in CRACK_NUMBERS},
                 "long": None if long is None else {k: float(long.find(k).text) for k in CRACK_NUMBERS}}
        if entry["short"] is not None:
            entry["short"]["Result"] = short.find("Result").text
        if entry["long"] is not None:
            entry["long"]["Result"] = long.find("Result").text
        out.append(entry)
    return out


COMPONENTS = ("N", "Qy", "Qz", "Mx", "My", "Mz")
SHEAR_VALUES = ("Ved", "Vrd", "Vrdc", "Vrdmax", "Vrdr", "Vrds", "CheckValue")
FATIGUE = 'ConcreteCheckResultBase[Check="Fatigue"]/'


def twin_fatigue(element):
    out = []
    for extreme in twin_extremes(element):
        block = twin_anchor(extreme, './/*[ResultType="Fatigue"]/CheckResults')
        if block is None:
            out.append(None)
            continue
        entry = {"fatigue": {}, "shear": {}}
        largest = block.find(FATIGUE + "InternalForceMax")
        smallest = block.find(FATIGUE + "InternalForceMin")
        entry["fatigue"] = {"CheckValue": float(block.find(FATIGUE + "CheckValue").text),
                            "DecisionMethod": block.find(FATIGUE + "DecissionMethod").text,
                            "Result": block.find(FATIGUE + "Result").text}
        for shear in block.findall('ConcreteCheckResultBase[Check="Shear"]'):
            for key, forces in (("max", largest), ("min", smallest)):
                if all(shear.findtext(".//" + c) == forces.findtext(c) for c in COMPONENTS):
                    values = {k: float(shear.find(k).text) for k in SHEAR_VALUES}
                    values["Result"] = shear.find("Result").text
                    entry["shear"][key] = values
        out.append(entry)
    return out


TWINS = {"capacity": twin_capacity, "crack_width": twin_crack_width, "fatigue": twin_fatigue}


def outcome(call, *args):
    try:
        return "ok", call(*args)
    except Exception as e:  # the error, as the caller sees it
        return type(e), str(e)


def document(*blocks, id_=1):
    extremes = "".join(f"<E><B>{block}</B></E>" for block in blocks)
    return (f"<R><SectionConcreteCheckResult><SectionId>{id_}</SectionId><ExtremeResults>{extremes}"
            "</ExtremeResults></SectionConcreteCheckResult></R>").encode()


def three_roads(content, reader):
    """The outcomes of `reader` on the streamed section, on ElementTree's element, and of its twin."""
    streamed = QuorlaOutputFileParser(io.BytesIO(content)).section_result(1)
    from_nodes = outcome(getattr(streamed, reader))
    assert type(vars(streamed)["_element"]) is not ET.Element  # read from its nodes
    element = ET.fromstring(content).find("SectionConcreteCheckResult")
    return from_nodes, outcome(getattr(SectionResult(1, element), reader)), outcome(TWINS[reader], element)


def crack(check, result="<Result>OK</Result>", w="0.2"):
    return (f"<ConcreteCheckResultBase><Check>{check}</Check><N>1</N><My>2</My><Mz>3</Mz><W>{w}</W><Wlim>0.3</Wlim>"
            f"<CheckValue>0.5</CheckValue>{result}</ConcreteCheckResultBase>")


def crack_block(*results):
    return "<ResultType>CrackWidth</ResultType><CheckResults>" + "".join(results) + "</CheckResults>"


def float_error(value):
    try:
        float(value)
    except TypeError as error:
        return TypeError, str(error)


# The interpreter's own text, which 3.10 reworded.
FLOAT_OF_NONE = float_error(None)


@pytest.mark.parametrize("block, expected", [
    # The numbers of both terms come before either Result.
    (crack_block(crack("CrackWidthShort", result=""), crack("CrackWidthLong", w="x")),
     (ValueError, "could not convert string to float: 'x'")),
    (crack_block(crack("CrackWidthShort", w="x"), crack("CrackWidthLong", result="")),
     (ValueError, "could not convert string to float: 'x'")),
    (crack_block(crack("CrackWidthShort", result=""), crack("CrackWidthLong", w="")),
     FLOAT_OF_NONE),
    (crack_block(crack("CrackWidthShort", result=""), crack("CrackWidthLong")),
     (AttributeError, "'NoneType' object has no attribute 'text'")),
    (crack_block(crack("CrackWidthLong", result="<Result/>"), crack("CrackWidthShort")),
     ("ok", [{"short": dict(zip(CRACK_NUMBERS, (1.0, 2.0, 3.0, 0.2, 0.3, 0.5)), Result="OK"),
              "long": dict(zip(CRACK_NUMBERS, (1.0, 2.0, 3.0, 0.2, 0.3, 0.5)), Result=None)}])),
])
def test_crack_width_reads_as_the_twin(block, expected):
    assert three_roads(document(block), "crack_width") == (expected,) * 3


FORCES = "<N>1</N><Qy>2</Qy><Qz>3</Qz><Mx>4</Mx><My>5</My><Mz>6</Mz>"


def shear(forces=FORCES, ved="1"):
    values = "".join(f"<{k}>{ved if k == 'Ved' else n}</{k}>" for n, k in enumerate(SHEAR_VALUES))
    return (f"<ConcreteCheckResultBase><Check>Shear</Check><F>{forces}</F>{values}<Result>OK</Result>"
            "</ConcreteCheckResultBase>")


def fatigue_block(forces, *shears):
    return ("<ResultType>Fatigue</ResultType><CheckResults><ConcreteCheckResultBase><Check>Fatigue</Check>"
            f"<CheckValue>0.7</CheckValue><DecissionMethod>M</DecissionMethod><Result>OK</Result>{forces}"
            "</ConcreteCheckResultBase>" + "".join(shears) + "</CheckResults>")


NO_FINDTEXT = (AttributeError, "'NoneType' object has no attribute 'findtext'")
SHEAR_ENTRY = {"Ved": 1.0, "Vrd": 1.0, "Vrdc": 2.0, "Vrdmax": 3.0, "Vrdr": 4.0, "Vrds": 5.0, "CheckValue": 6.0,
               "Result": "OK"}


@pytest.mark.parametrize("block, expected", [
    (fatigue_block("", shear()), NO_FINDTEXT),
    (fatigue_block(f"<InternalForceMax>{FORCES}</InternalForceMax>", shear()), NO_FINDTEXT),
    (fatigue_block(f"<InternalForceMin>{FORCES}</InternalForceMin>", shear()), NO_FINDTEXT),
    (fatigue_block("", "<ConcreteCheckResultBase><Check>Shear</Check></ConcreteCheckResultBase>"), NO_FINDTEXT),
    (fatigue_block(""), ("ok", [{"fatigue": {"CheckValue": 0.7, "DecisionMethod": "M", "Result": "OK"}, "shear": {}}])),
    (fatigue_block(f"<InternalForceMin>{FORCES}</InternalForceMin><InternalForceMax><N>9</N></InternalForceMax>",
                   shear(ved="0"), shear(forces="<N>9</N>")),
     ("ok", [{"fatigue": {"CheckValue": 0.7, "DecisionMethod": "M", "Result": "OK"},
              "shear": {"min": {**SHEAR_ENTRY, "Ved": 0.0}, "max": SHEAR_ENTRY}}])),
])
def test_fatigue_reads_as_the_twin(block, expected):
    assert three_roads(document(block), "fatigue") == (expected,) * 3


CAPACITY = ("<ResultType>Capacity</ResultType><CheckResults><ConcreteCheckResultBase><Fu><N>1</N></Fu>"
            "<CheckValue>0.5</CheckValue><Result>OK</Result></ConcreteCheckResultBase></CheckResults>")
CAPACITY_ENTRY = {"Fu": {"N": 1.0}, "Fu1": None, "Fu2": None, "CheckValue": 0.5, "Result": "OK"}


def reading_the_dict(self, name):
    if name == "_element":
        return object.__getattribute__(self, "__dict__")["_element"]
    return object.__getattribute__(self, name)


class ElementNone(SectionResult):
    _element = None


def override_first(monkeypatch):
    monkeypatch.setattr(SectionResult, "__getattribute__", reading_the_dict, raising=False)
    return QuorlaOutputFileParser(io.BytesIO(document("<X/>", CAPACITY))).section_result(1)


def override_after(monkeypatch):
    result = QuorlaOutputFileParser(io.BytesIO(document("<X/>", CAPACITY))).section_result(1)
    monkeypatch.setattr(SectionResult, "__getattribute__", reading_the_dict, raising=False)
    return result


def class_changed(monkeypatch):
    result = QuorlaOutputFileParser(io.BytesIO(document("<X/>", CAPACITY))).section_result(1)
    result.__class__ = ElementNone
    return result


@pytest.mark.parametrize("make", [override_first, override_after, class_changed])
@pytest.mark.parametrize("reader", ["capacity", "extremes"])
def test_readers_through_the_instance_dict_get_the_element(monkeypatch, make, reader):
    result = make(monkeypatch)
    element = ET.fromstring(document("<X/>", CAPACITY)).find("SectionConcreteCheckResult")
    expected = [None, CAPACITY_ENTRY]
    assert twin_capacity(element) == expected
    got = getattr(result, reader)()
    assert (got if reader == "capacity" else [entry["capacity"] for entry in got]) == expected
    # The element took the stand-in's place: what reads the dict sees an element from now on.
    assert type(vars(result)["_element"]) is ET.Element
    assert ET.tostring(vars(result)["_element"]) == ET.tostring(element)


def iterparse_sections(content):
    """ElementTree's reading of the sections: each emptied once the next one is asked for."""
    passed = None
    for _, element in ET.iterparse(io.BytesIO(content)):
        if element.tag == "SectionConcreteCheckResult":
            if passed is not None:
                passed.clear()
            yield element
            passed = element


NESTED = (b"<R><SectionConcreteCheckResult><SectionId>1</SectionId><ExtremeResults><E><B><ResultType>Cap"
          b"<SectionConcreteCheckResult><SectionId>2</SectionId><ExtremeResults/></SectionConcreteCheckResult>"
          b"acity</ResultType><CheckResults><ConcreteCheckResultBase><CheckValue>0.5</CheckValue><Result>OK</Result>"
          b"</ConcreteCheckResultBase></CheckResults></B></E><E><B>" + CAPACITY.encode() + b"<N>"
          b"<SectionConcreteCheckResult><SectionId>3</SectionId></SectionConcreteCheckResult>tail</N></B></E>"
          b"</ExtremeResults></SectionConcreteCheckResult></R>")


def test_an_emptied_nested_section_loses_its_tail_in_the_outer_one():
    streamed = []
    for ours, theirs in zip_strict(QuorlaOutputFileParser(io.BytesIO(NESTED)).section_results(),
                                   iterparse_sections(NESTED)):
        # Read before the next section is asked for: while the nested ones are emptied already.
        streamed.append((ours.id_, outcome(ours.capacity), ET.tostring(ours._element)))
        ended = copy.copy(theirs)
        ended.tail = None  # a streamed section ends at its end tag
        expected = (int(theirs.find("SectionId").text), outcome(twin_capacity, theirs), ET.tostring(ended))
        assert streamed[-1] == expected
    assert streamed[-1][1] == ("ok", [None, CAPACITY_ENTRY])
    assert b"/>acity" not in streamed[-1][2] and b"/>tail" not in streamed[-1][2]


def test_a_copy_of_the_stand_in_is_a_new_shallow_element():
    result = QuorlaOutputFileParser(io.BytesIO(document(CAPACITY))).section_result(1)
    stand_in = vars(result)["_element"]
    copied = copy.copy(stand_in)
    element = result._element
    assert copied is not element and type(copied) is ET.Element
    assert ET.tostring(copied) == ET.tostring(element)
    assert list(copied) == list(element) and all(a is b for a, b in zip(copied, element))
    deep = copy.deepcopy(stand_in)
    assert ET.tostring(deep) == ET.tostring(element) and deep[0] is not element[0]


def test_a_bytearray_document_cannot_be_resized_while_it_is_read(monkeypatch):
    content = bytearray(document(CAPACITY))
    refused = []
    element = ET.SubElement

    def sub_element(*args):
        try:
            del content[:]
        except BufferError:
            refused.append(True)
        return element(*args)

    class Stream:
        def getvalue(self):
            return content

    monkeypatch.setattr(ET, "SubElement", sub_element)
    parser = OutputFileParser(Stream())
    monkeypatch.undo()
    assert refused and parser.capacity_results(1) == [CAPACITY_ENTRY]
    content += b" "  # the export ended with the read
    malformed = bytearray(b"<R><SectionConcreteCheckResult>")
    content = malformed
    with pytest.raises(ParsingError):
        OutputFileParser(Stream())
    malformed.extend(b"</SectionConcreteCheckResult></R>")


@pytest.mark.parametrize("seed", range(4))
def test_streamed_readers_agree_with_the_twins_on_odd_shapes(seed):
    from tests.external.quorla.test_quorla_streamed_sections import Shapes

    content = Shapes(100 + seed).document(60)
    elements = ET.fromstring(content).findall("SectionConcreteCheckResult")
    results = QuorlaOutputFileParser(io.BytesIO(content)).section_results()
    for element, result in zip_strict(elements, results):
        for reader, twin in TWINS.items():
            assert repr(outcome(getattr(result, reader))) == repr(outcome(twin, element))
