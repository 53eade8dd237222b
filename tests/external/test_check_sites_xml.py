"""Caller code at the check sites of the XML readers and of trevia's and quorla's model writers.
Every loop of theirs that walks caller data and lets signal handlers or other threads in (a model's
store, a list a record hands over, the rows of a result element, the stream a reader reads) has its
input shrunk, cleared, extended or replaced there, at one step after another, and must give what
its Python twin gives when the same change comes between the same steps; nothing crashes."""

import io
import json
import xml.etree.ElementTree as ET

import pytest

from korvel.external.quorla.quorla import OpenModel, _EnumEncoder
from korvel.external.trevia.trevia import Model, OutputFileParser
from tests.check_sites import at_every_check
from tests.external.test_xml_readers import FAILING_READERS, NS, TARGETS, found_by_iterparse, outcome


def plain(value):
    """A value as trevia's model document holds it."""
    return json.loads(json.dumps(value, default=lambda o: o._serialize()))


class Case:
    """One loop over caller data: `target` is what the loop walks (a list or an element), `more()`
    what an extension adds, `replace()` puts another object where the loop found it."""

    def more(self):
        raise NotImplementedError

    def replace(self):
        raise NotImplementedError


class TreviaStore(Case):
    """Model._serialize walks each store as `for obj in store:`, checking before each record."""

    def __init__(self):
        self.model = Model()
        for i in range(4):
            self.model.create_node(f"N{i}", i, 0, 0)
        self.target = self.model._nodes
        self.other = Model()

    def more(self):
        return [self.other.create_node("X", 9, 9, 9)]

    def replace(self):
        self.model._nodes = self.more()

    def ours(self):
        return self.model._serialize()["nodes"]

    def twin(self, check):
        out = []
        for node in self.model._nodes:
            check()
            out.append(plain(node))
        return out


class TreviaRecordList(Case):
    """A list that a record hands over, and its owner keeps, is walked as the JSON writer walks it:
    its length read after the check before each item."""

    def __init__(self):
        self.model = Model()
        node = self.model.create_node("N", 0, 0, 0)
        self.target = [0.5 * i for i in range(6)]
        node._serialize = lambda: {"Node": {"points": self.target}}
        self.node = node

    def more(self):
        return [7.0, 8.0]

    def replace(self):
        self.node._serialize = lambda: {"Node": {"points": [9.0]}}

    def ours(self):
        return self.model._serialize()["nodes"]

    def twin(self, check):
        out = []
        for node in self.model._nodes:
            check()
            points, walked = node._serialize()["Node"]["points"], []
            i = 0
            while True:
                check()
                if i >= len(points):
                    break
                walked.append(points[i])
                i += 1
            out.append({"Node": {"points": walked}})
        return out


class QuorlaList(Case):
    """OpenModel._serialize pairs each list's objects with their class names as `for obj in list:`."""

    def __init__(self):
        self.model = OpenModel()
        for _ in range(4):
            self.model.create_check_member1d()
        self.target = self.model._check_member_list
        self.other = OpenModel()

    def more(self):
        self.other.create_check_member1d("X")
        return self.other._check_member_list[-1:]

    def replace(self):
        self.model._check_member_list = self.more()

    def ours(self):
        return self.model._serialize()["check_member_list"]

    def twin(self, check):
        pairs = []
        for member in self.model._check_member_list:
            check()
            pairs.append((type(member).__name__, member))
        return json.loads(json.dumps(pairs, cls=_EnumEncoder))


ROW = '<row><p0 v="{0}"/><p1 v="{0}{0}"/></row>'


class ResultElement(Case):
    """_result_element_to_dict walks the rows ElementTree's findall gives and each row's cells as
    it reaches them, checking before each row; the last row is changed."""

    def __init__(self):
        rows = "".join(ROW.format(i) for i in range(4))
        self.element = ET.fromstring(f'<r xmlns="{NS["t"]}"><h><h0 t="a"/><h1 t="b"/></h>{rows}</r>')
        self.target = self.element[-1]

    def more(self):
        return [ET.Element(f"{{{NS['t']}}}p0", v="9")]

    def replace(self):
        self.element[-1] = ET.fromstring(f'<row xmlns="{NS["t"]}"><p0 v="new"/></row>')

    def ours(self):
        return OutputFileParser._result_element_to_dict(self.element)

    def twin(self, check):
        h = self.element.find("trevia:h", OutputFileParser._NS)
        titles, result = {}, {}
        for cell in h:
            result[cell.get("t")] = []
            titles[cell.tag.rpartition("}")[2].replace("h", "p")] = cell.get("t")
        for row in self.element.findall("trevia:row", OutputFileParser._NS):
            check()
            values = dict.fromkeys(titles)
            for cell in row:
                values[cell.tag.rpartition("}")[2]] = cell.get("v")
            for key, value in values.items():
                result[titles[key]].append(value)
        return result


class Chunks:
    """A stream that hands out `target`'s values in turn, whatever size is asked, then b""."""

    def __init__(self, chunks):
        self.target, self.reads = chunks, 0

    def tell(self):
        return 0

    def seek(self, at, whence=0):
        pass

    def read(self, size=-1):
        self.reads += 1
        return self.target.pop(0) if self.target else b""


class Checking:
    """The stream as the twin reads it: `check()` runs as read is looked up, after the first read."""

    def __init__(self, stream, check):
        self.stream, self.check = stream, check

    @property
    def read(self):
        if self.stream.reads:
            self.check()
        return self.stream.read


def document():
    pad = b"<e a='1'>" + b"t" * 200 + b"</e>"
    return [f"<doc xmlns:t='{NS['t']}'>".encode() + pad * 30, pad * 30, pad * 30, pad + TARGETS + pad, b"</doc>"]


class Reader(Case):
    """A reader's stream: the values not yet read change between two reads (at the checks of the
    parse and of the step before the next read); its twin is ElementTree's iterparse."""

    def __init__(self, reader):
        self.reader = reader
        self.stream = Chunks(document())
        self.target = self.stream.target

    def more(self):
        return [b"<after/>"]

    def replace(self):
        other = Chunks([b"<doc><Node guid='abcd'><output0 value='other'/></Node></doc>"])
        self.stream.read = other.read

    def ours(self):
        return FAILING_READERS[self.reader](self.stream)

    def twin(self, check):
        return found_by_iterparse(self.reader, Checking(self.stream, check))


CASES = {
    "trevia store": TreviaStore,
    "trevia record list": TreviaRecordList,
    "quorla list": QuorlaList,
    "trevia result element": ResultElement,
    **{f"{reader} stream": (lambda reader=reader: Reader(reader)) for reader in FAILING_READERS},
}

CHANGES = {
    "shrink": lambda case: case.target.__delitem__(slice(1, None)),
    "clear": lambda case: case.target.__delitem__(slice(None)),
    "extend": lambda case: case.target.extend(case.more()),
    "replace": lambda case: case.replace(),
}


def at_step(case, step, change):
    """A hook that makes `change` once, at the `step`th check (after the `step`th read for a stream)."""
    def hook():
        hook.calls += 1
        due = case.stream.reads >= step if isinstance(case, Reader) else hook.calls == step
        if due and not hook.done:
            hook.done = True
            CHANGES[change](case)
    hook.calls, hook.done = 0, False
    return hook


@pytest.mark.parametrize("step", [1, 2, 3])
@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("case", CASES)
def test_a_loop_over_caller_data_reads_it_again_after_each_check(case, change, step):
    ours = CASES[case]()
    hook = at_step(ours, step, change)
    with at_every_check(hook):
        got = outcome(ours.ours)
    assert hook.done
    twin = CASES[case]()
    expected = outcome(lambda: twin.twin(at_step(twin, step, change)))
    assert got == expected
