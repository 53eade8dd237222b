"""Streamed sections read before their element is built: every reader gives what the same reader
gives on the ElementTree element of the section (values, entry order, errors), on generated
documents of odd shapes; the element, built when read, is the element ElementTree builds; and the
overrides of SectionResult see what they would see on an element."""

import copy
import io
import pickle
import random
import xml.etree.ElementTree as ET

import greenlet
import pytest

from korvel.external.quorla.quorla import OutputFileParser, QuorlaOutputFileParser
from tests.key_actions import clears as _clears, deletes_itself as _deletes_itself, raises as _raises, stays as _stays

SectionResult = QuorlaOutputFileParser.SectionResult

READERS = ("capacity", "shear", "torsion", "interaction", "crack_width", "detailing", "stress_limitation", "fatigue",
           "extremes")

TAGS = ("Ved", "Vrd", "Vrdc", "Vrdmax", "Vrdr", "Vrds", "Ted", "Trdc", "Trdmax", "Trds", "Trd", "Ned", "Medy",
        "Medz", "CheckValueShearAndTorsion", "CheckValueShearTorsionAndBending", "N", "My", "Mz", "W", "Wlim",
        "CheckValueLongReinf", "CheckValueShearReinf", "CheckValue", "Stress", "DecissionMethod")
NUMBERS = ("1", " 2.5 ", "1e3", "-0.0", "+.5", "5.", "1_000", "nan", "-Inf", "\u0661\u0662", "12,5", "abc", "\n 7 \n",
           "1e", ".", "0x10", "1E+02", "\u00a01", "-", "1e-400", "9" * 40, "3.14159265358979323846264", "NaN", "NaN ",
           "n\u0101n")
TYPE_CHECKS = ("Check_7_2_2_Concrete_fck", "Check_7_2_3_Concrete_fck", "Check_7_2_5_Tendons_fpk",
               "Check_7_2_5_ReinforcementBars_fyk", "Check_5_10_3_2_Tendons", "Check_5_10_2_1_1_Tendons", "x")
KINDS = ("Capacity", "Shear", "Torsion", "Interaction", "CrackWidth", "Detailing", "StressLimitation", "Fatigue")
CHECKS = ("CrackWidthShort", "CrackWidthLong", "StressLimitationShort", "StressLimitationLong", "Fatigue", "Shear",
          "Other")
SHEAR = ("Ved", "Vrd", "Vrdc", "Vrdmax", "Vrdr", "Vrds", "CheckValue")
PROFILES = {  # the values a check result of each kind holds, and its Check texts
    "Capacity": (("CheckValue",), CHECKS),
    "Shear": (SHEAR, CHECKS),
    "Torsion": (("Ted", "Trdc", "Trdmax", "Trds", "Trd", "CheckValue"), CHECKS),
    "Interaction": (("Ned", "Medy", "Medz", "Ved", "Ted", "CheckValue", "CheckValueShearAndTorsion",
                     "CheckValueShearTorsionAndBending"), CHECKS),
    "CrackWidth": (("N", "My", "Mz", "W", "Wlim", "CheckValue"), ("CrackWidthShort", "CrackWidthLong", "Other")),
    "Detailing": (("CheckValueLongReinf", "CheckValueShearReinf", "CheckValue"), CHECKS),
    "StressLimitation": (("Stress", "CheckValue"), ("StressLimitationShort", "StressLimitationLong", "Other")),
    "Fatigue": (("CheckValue", "DecissionMethod"), ("Fatigue", "Shear", "Shear", "Other")),
}


class Shapes:
    """Random check output with the shapes the readers must treat alike: missing and repeated
    children, empty elements, extra attributes, namespaced look-alikes, text split by children,
    comments and processing instructions."""

    def __init__(self, seed):
        self.r = random.Random(seed)
        self.block_forces = ""

    def pick(self, items):
        return self.r.choice(items)

    def chance(self, p):
        return self.r.random() < p

    def attributes(self):
        return f' a{self.r.randrange(3)}="{self.pick(NUMBERS).strip()}"' if self.chance(0.2) else ""

    def value(self, tag):
        if self.chance(0.02):
            return f"<{tag}{self.attributes()}/>"
        if self.chance(0.02):
            return f'<q:{tag} xmlns:q="urn:q">1</q:{tag}>'
        text = self.pick(NUMBERS) if self.chance(0.1) else f"{self.r.uniform(-50, 50):.{self.r.randrange(6)}f}"
        return f"<{tag}{self.attributes()}>{text}</{tag}>"

    def result_type(self, kind):
        shape = self.r.randrange(8)
        if shape == 0:
            return f"<ResultType>{kind[:3]}<b>{kind[3:]}</b></ResultType>"
        if shape == 1:
            return f"<ResultType>{kind[:2]}<!-- c -->{kind[2:]}<?p x?></ResultType>"
        if shape == 2:
            return f"<ResultType> {kind}</ResultType>"
        if shape == 3:
            return f'<ResultType xmlns="urn:d">{kind}</ResultType>'
        return f"<ResultType>{kind}</ResultType>"

    def group(self, tag):
        if self.chance(0.2):
            return ""
        children = "".join(self.value(self.pick(("N", "Qy", "Qz", "Mx", "My", "Mz"))) for _ in range(self.r.randrange(4)))
        return f"<{tag}>{children}</{tag}>"

    def forces(self, fresh=False):
        """Internal forces that often agree with others of the block: a few texts, an empty or a
        missing component."""
        if not fresh and self.chance(0.6):
            return self.block_forces
        out = ""
        for tag in ("N", "Qy", "Qz", "Mx", "My", "Mz"):
            if self.chance(0.85):
                text = self.pick(("1", "1", "1.0", ""))
                out += f"<{tag}>{text}</{tag}>"
        return out

    def check_result(self, kind):
        if self.chance(0.08):
            return "<ConcreteCheckResultBase/>"
        tags, checks = PROFILES[self.pick(KINDS) if self.chance(0.15) else kind]
        parts = []
        check = self.pick(checks)
        if self.chance(0.9):
            parts.append(f"<Check>{check}</Check>")
        if check == "Shear":
            tags = SHEAR
        if self.chance(0.8 if kind == "StressLimitation" else 0.2):
            parts.append(f"<TypeCheck>{self.pick(TYPE_CHECKS)}</TypeCheck>")
        for tag in ("Fu", "Fu1", "Fu2"):
            if self.chance(0.3):
                parts.append(self.group(tag))
        for tag in tags:
            if self.chance(0.97):
                parts.append(self.value(tag))
        for _ in range(self.r.randrange(3)):
            parts.append(self.value(self.pick(TAGS)))
        for bound in ("Max", "Min"):
            if self.chance(0.9 if check == "Fatigue" else 0.1):
                parts.append(f"<InternalForce{bound}>{self.forces()}</InternalForce{bound}>")
        if self.chance(0.9 if check == "Shear" else 0.1):
            parts.append(f"<Forces><Inner>{self.forces()}</Inner></Forces>")
        if self.chance(0.9):
            parts.append(self.pick(("<Result>OK</Result>", "<Result/>", "<Result>1.5</Result>", "<Result>\u00e9</Result>")))
        self.r.shuffle(parts)
        return "<ConcreteCheckResultBase>" + "\n".join(parts) + "</ConcreteCheckResultBase>"

    def block(self):
        tag = self.pick(("Block", "Capacity", "Shear", "X"))
        outer_forces = self.block_forces
        kind = self.pick(KINDS)
        self.block_forces = self.forces(fresh=True)
        inner = self.result_type(kind) if self.chance(0.9) else ""
        for _ in range(self.r.randrange(3)):
            results = "".join(self.check_result(kind) for _ in range(self.r.randrange(4)))
            inner += f"<CheckResults{self.attributes()}>{results}</CheckResults>"
        if self.chance(0.15):
            inner += self.block()
        self.block_forces = outer_forces
        return f"<{tag}{self.attributes()}>{inner}</{tag}>"

    def extreme(self):
        tag = self.pick(("ExtremeResult", "E", "Other"))
        blocks = "\n  ".join(self.block() for _ in range(self.r.randrange(5)))
        return f"<{tag}>\n  {blocks}\n</{tag}>"

    def section(self, id_):
        body = [f"<SectionId> {id_} </SectionId>"]
        for _ in range(self.pick((0, 1, 1, 1, 1, 1, 1, 1, 1, 2))):
            body.append("<ExtremeResults>" + "".join(self.extreme() for _ in range(self.r.randrange(1, 5))) +
                        "</ExtremeResults>")
        if self.chance(0.2):
            body.insert(self.r.randrange(len(body) + 1), "<Note>text<b>bold</b>tail</Note>")
        return f"<SectionConcreteCheckResult{self.attributes()}>" + "\n".join(body) + "</SectionConcreteCheckResult>"

    def document(self, count):
        return ("<?xml version='1.0'?>\n<Results>\n" + "\n".join(self.section(n) for n in range(count)) +
                "\n</Results>\n").encode()


def outcome(call):
    try:
        return repr(call())
    except Exception as e:  # the error, as the caller sees it
        return type(e), str(e)


def readings(result, names):
    return {name: outcome(getattr(result, name)) for name in names}


def reference(content):
    """The readings of each section through SectionResult on ElementTree's own elements."""
    sections = ET.fromstring(content).findall("SectionConcreteCheckResult")
    out = []
    for element in sections:
        result = SectionResult(int(element.find("SectionId").text), element)
        element.tail = None  # a streamed section ends at its end tag
        out.append((readings(result, READERS), ET.tostring(element)))
    return out


def unbuilt(result):
    return not isinstance(vars(result)["_element"], ET.Element)


@pytest.mark.parametrize("seed", range(6))
def test_readers_agree_with_elementtree_on_odd_shapes(seed):
    content = Shapes(seed).document(100)
    expected = reference(content)
    seen = []
    for result in QuorlaOutputFileParser(io.BytesIO(content)).section_results():
        read = readings(result, READERS)
        assert unbuilt(result)
        seen.append((read, ET.tostring(result._element)))
    assert len(seen) == len(expected)
    for got, wanted in zip(seen, expected):
        assert got == wanted


def test_the_readers_failures_are_the_interpreters():
    values = "<Ved>1</Ved><Vrd>2</Vrd><Vrdc>3</Vrdc><Vrdmax>4</Vrdmax><Vrdr>5</Vrdr>"
    blocks = {
        "<Vrds>6</Vrds><CheckValue>x</CheckValue><Result/>": ValueError,
        "<Vrds/><CheckValue>1</CheckValue><Result/>": TypeError,
        "<CheckValue>1</CheckValue><Result/>": AttributeError,
    }
    for tail, error in blocks.items():
        content = (f"<R><SectionConcreteCheckResult><SectionId>1</SectionId><ExtremeResults><E><B>"
                   f"<ResultType>Shear</ResultType><CheckResults><ConcreteCheckResultBase>{values}{tail}"
                   "</ConcreteCheckResultBase></CheckResults></B></E></ExtremeResults></SectionConcreteCheckResult></R>")
        whole = OutputFileParser(io.StringIO(content))
        streamed = QuorlaOutputFileParser(io.BytesIO(content.encode())).section_result(1)
        assert outcome(streamed.shear) == outcome(lambda: whole.shear_results(1))
        assert outcome(streamed.shear)[0] is error and unbuilt(streamed)


def plain_section(content=b"<R><SectionConcreteCheckResult><SectionId>3</SectionId><ExtremeResults><E><B>"
                          b"<ResultType>Capacity</ResultType><CheckResults><ConcreteCheckResultBase>"
                          b"<CheckValue>0.5</CheckValue><Result>OK</Result></ConcreteCheckResultBase></CheckResults>"
                          b"</B></E></ExtremeResults></SectionConcreteCheckResult></R>"):
    return QuorlaOutputFileParser(io.BytesIO(content)).section_result(3)


CAPACITY = [{"Fu": None, "Fu1": None, "Fu2": None, "CheckValue": 0.5, "Result": "OK"}]


def test_the_element_is_built_when_read_and_is_then_a_plain_attribute():
    result = plain_section()
    element = result._element
    assert type(element) is ET.Element and result._element is element and vars(result) == {"_id": 3, "_element": element}
    element.find("ExtremeResults").clear()
    assert result.capacity() == []
    result._element = replacement = ET.fromstring(ET.tostring(plain_section()._element))
    assert result._element is replacement and result.capacity() == CAPACITY
    del result._element

    class Plain:
        pass

    with pytest.raises(AttributeError) as ours:
        result._element
    with pytest.raises(AttributeError) as plain:
        Plain()._element
    assert str(ours.value) == str(plain.value).replace("Plain", "SectionResult")
    with pytest.raises(AttributeError):
        del result._element
    assert not hasattr(SectionResult, "_element")


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, lambda r: pickle.loads(pickle.dumps(r))])
def test_copies_of_an_unbuilt_section_hold_its_element(duplicate):
    result = plain_section()
    twin = duplicate(result)
    assert twin.capacity() == result.capacity() == CAPACITY
    assert ET.tostring(twin._element) == ET.tostring(result._element)
    assert (twin._element is result._element) == (duplicate is copy.copy)


def test_overrides_see_elements():
    content = plain_section()._element
    content = b"<R>" + ET.tostring(content) + b"</R>"
    seen = []

    class Mine(SectionResult):
        def __init__(self, id_, element):
            seen.append(type(element))
            super().__init__(id_, element)

        def capacity(self):
            return [e.tag for e in self._iter_extreme_results()]

    class Parser(QuorlaOutputFileParser):
        SectionResult = Mine

    assert [r.capacity() for r in Parser(io.BytesIO(content)).section_results()] == [["E"]]
    parser = QuorlaOutputFileParser(io.BytesIO(content))
    parser.SectionResult = Mine
    assert [r.capacity() for r in parser.section_results()] == [["E"]]
    assert seen == [ET.Element, ET.Element]


def test_readers_follow_a_replaced_walk(monkeypatch):
    result = plain_section()
    result._iter_extreme_results = lambda: iter([])
    assert result.capacity() == [] and unbuilt(result)
    monkeypatch.setattr(SectionResult, "_iter_extreme_results", lambda self: iter(list(self._element)))
    assert plain_section().capacity() == [None] + CAPACITY
    monkeypatch.undo()
    monkeypatch.setattr(QuorlaOutputFileParser, "SectionResult", type("Other", (SectionResult,), {}))
    other = plain_section()
    assert type(other).__name__ == "Other" and type(vars(other)["_element"]) is ET.Element
    assert other.capacity() == CAPACITY
    monkeypatch.undo()
    stored = []

    def store(self, name, value):
        stored.append((name, type(value)))
        object.__setattr__(self, name, value)

    monkeypatch.setattr(SectionResult, "__setattr__", store, raising=False)
    assert plain_section().capacity() == CAPACITY and stored == [("_id", int), ("_element", ET.Element)]


def test_nested_sections_build_into_their_outer_element():
    inner = b"<SectionConcreteCheckResult k='v'><SectionId>2</SectionId>text</SectionConcreteCheckResult>"
    content = (b"<R><SectionConcreteCheckResult><SectionId>1</SectionId><W>" + inner + b"tail</W>"
               b"<ExtremeResults/></SectionConcreteCheckResult></R>")
    iterator = QuorlaOutputFileParser(io.BytesIO(content)).section_results()
    first = next(iterator)
    outer = next(iterator)
    wrapper = outer._element.find("W")
    assert wrapper[0] is first._element and wrapper[0].tail is None
    assert (first._element.attrib, first._element.text, len(first._element)) == ({}, None, 0)
    expected = ET.fromstring(content)[0]
    expected.find("W")[0].clear()  # as the iteration empties it, tail included
    assert ET.tostring(outer._element) == ET.tostring(expected)


def test_code_run_while_an_element_is_built_cannot_break_it(monkeypatch):
    content = b"<R>" + ET.tostring(plain_section()._element) * 2 + b"</R>"
    element = ET.Element
    calls = []

    def factory(*args):
        calls.append(args[0])
        if len(calls) == 1:
            step()
        return element(*args)

    monkeypatch.setattr(ET, "Element", factory)
    iterator = QuorlaOutputFileParser(io.BytesIO(content)).section_results()
    first = next(iterator)

    def step():  # reads the element being built
        first._element

    with pytest.raises(RecursionError):
        first._element
    assert first.capacity() == CAPACITY and len(first._element) == 2

    second = next(iterator)

    def step():  # noqa: F811 - moves the iteration on, which empties the section being built
        assert next(iterator, None) is None

    calls.clear()
    assert len(second._element) == 0 and second.capacity() == []


# A key other than an exact str in the result's dict runs its __eq__ when a lookup there meets it,
# even a lookup of an exact str: the readers then give what they give on the element itself.

def _switches(d, key):
    # Another section is read in a greenlet, which ends and comes back here.
    greenlet.greenlet(lambda: plain_section().capacity()).switch()


@pytest.mark.parametrize("action", [_stays, _raises, _deletes_itself, _clears, _switches],
                         ids=lambda f: f.__name__.lstrip("_"))
@pytest.mark.parametrize("name", ["_iter_extreme_results", "_element"])
def test_a_key_whose_lookup_runs_code_gets_the_readers_lookups(name, action):
    def read(result):
        calls = []

        class Key(str):
            def __hash__(self):
                return hash(name)

            def __eq__(self, other):
                if armed:
                    calls.append(other)
                    if len(calls) == 1:
                        action(d, self)
                return False

        # Both dicts laid out alike: there the interpreter meets the key as often in one lookup as
        # in another.
        armed, d = False, vars(result)
        kept = dict(d)
        d.clear()
        d.update(_pad0=0, _pad1=1)
        d[Key("key")] = 0
        d.update(kept)
        armed = True
        got = outcome(result.capacity)
        # Another greenlet lets other threads in as well, and from 3.13 the interpreter may then
        # compare a key more than once in one lookup, in a def too: there only whether it ran counts.
        return got, bool(calls) if action is _switches else calls

    streamed = read(plain_section())
    assert streamed == read(SectionResult(3, plain_section()._element))
    assert streamed[1]
