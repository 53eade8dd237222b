"""The readers of outside XML (trevia's output parser and definition-file lookup, quorla's two
output parsers, dynamo's result lookup) against ElementTree on the same bytes: every declared
encoding gives ElementTree's outcome, the document read or ElementTree's own error, for small
documents and for documents large enough to be read with the GIL released; each case runs in a
fresh interpreter, where a crash shows as its exit status. Whatever a stream's read() or
getvalue() returns (str, any object with the buffer protocol, anything else) gives ElementTree's
outcome too, and so does a stream that fails after some bytes arrived, compared with the search
each reader replaces, written with iterparse: the same result after the same reads. A buffer written in place during a read is read as it
was when read() returned it. Ctrl-C ends a long read promptly, and other threads run during one."""

import array
import io
import mmap
import os
import random
import signal
import subprocess
import sys
import textwrap
import time
import xml.etree.ElementTree as ET
from pathlib import Path
from xml.parsers import expat

import pytest

import korvel
from korvel.errors import ParsingError
from korvel.external.dynamo import get_dynamo_result
from korvel.external.quorla.quorla import OutputFileParser as QuorlaResults
from korvel.external.quorla.quorla import QuorlaOutputFileParser
from korvel.external.trevia.trevia import OutputFileParser, TreviaAnalysis
from tests.measured import below, holds, retried, seconds
from tests.runtime import fresh

ENV = {**os.environ, "PYTHONPATH": str(Path(korvel.__file__).parents[1])}

COMPARE = textwrap.dedent("""
    import io, sys
    import xml.etree.ElementTree as ET
    from korvel.external.dynamo import get_dynamo_result
    from korvel.external.quorla.quorla import OutputFileParser as QuorlaResults, QuorlaOutputFileParser
    from korvel.external.trevia.trevia import OutputFileParser, TreviaAnalysis

    declared, codec, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    ns = {"t": OutputFileParser._NS["trevia"]}
    special = "\\u00e9\\u20ac\\u00ff\\u0160<&>"
    value = special.replace("&", "&amp;").replace("<", "&lt;")
    head = (f"<?xml version='1.0' encoding='{declared}'?><doc xmlns:t='{ns['t']}'>"
            f"<SectionConcreteCheckResult><SectionId>3</SectionId><N a='{value}'>{value}</N>"
            "</SectionConcreteCheckResult>")
    tail = (f"<t:def uri='{value}.def'/><Node guid='ab-cd'><output0 value='{value}'/></Node>"
            f"<t:table name='T'><t:obj><t:r h='{value}'><t:h><t:h0 t='{value}'/></t:h>"
            f"<t:row><t:p0 v='{value}'/></t:row></t:r></t:obj></t:table></doc>")
    # Padding as one attribute (a single token, longer than any chunk a reader asks for) and as text.
    pad_text = "".join(c for c in special[:4] if c.encode(codec, "ignore")) or "x"
    pad = pad_text * max(0, (size - len(head) - len(tail)) // len(pad_text) + 1)
    data = (head + f"<pad a='{pad}'>{pad}</pad>" + tail).encode(codec, "xmlcharrefreplace")
    assert len(data) >= size

    def outcome(call):
        try:
            return call()
        except Exception as error:
            return type(error), error.args

    try:
        root = ET.fromstring(data)
    except Exception as error:
        expected = dict.fromkeys(["trevia", "def", "dynamo", "quorla", "quorla streaming"], (type(error), error.args))
    else:
        r = root.find("t:table/t:obj/t:r", ns)
        expected = {
            "trevia": {r.get("h"): {r.find("t:h/t:h0", ns).get("t"): [r.find("t:row/t:p0", ns).get("v")]}},
            "def": root.find("t:def", ns).get("uri"),
            "dynamo": root.find("Node/output0").get("value"),
            "quorla": ET.tostring(root, "unicode"),
            "quorla streaming": [(3, ET.tostring(root.find("SectionConcreteCheckResult"), "unicode"))],
        }
        assert expected["def"] == special + ".def"
    got = {
        "trevia": outcome(lambda: OutputFileParser.get_result(io.BytesIO(data), "T")),
        "def": outcome(lambda: TreviaAnalysis.get_xml_def_name(io.BytesIO(data))),
        "dynamo": outcome(lambda: get_dynamo_result(io.BytesIO(data), "abcd")),
        "quorla": outcome(lambda: ET.tostring(QuorlaResults(io.BytesIO(data))._root, "unicode")),
        "quorla streaming": outcome(lambda: [(s.id_, ET.tostring(s._element, "unicode"))
                                             for s in QuorlaOutputFileParser(io.BytesIO(data)).section_results()]),
    }
    for reader in expected:
        if got[reader] != expected[reader]:
            print(reader, repr(got[reader])[:300], "!=", repr(expected[reader])[:300])
""")

# Declared encoding, codec of the bytes: single-byte encodings expat lacks, read through the
# interpreter's codecs; multi-byte ones and unknown names, refused by ElementTree with its own error.
ENCODINGS = [
    ("windows-1252", "cp1252"),
    ("latin-1", "latin-1"),
    ("iso-8859-15", "iso-8859-15"),
    ("shift_jis", "shift_jis"),
    ("big5", "big5"),
    ("x-nope", "utf-8"),
    ("utf-32", "utf-8"),
]


@pytest.mark.parametrize("size", [0, 5 << 20], ids=["small", "large"])
@pytest.mark.parametrize("declared, codec", ENCODINGS)
def test_every_reader_reads_what_elementtree_reads(declared, codec, size):
    run = subprocess.run([sys.executable, "-c", COMPARE, declared, codec, str(size)], capture_output=True,
                         text=True, timeout=120, env=ENV)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")


# --- what read() and getvalue() return ---------------------------------------------------------------

NS = {"t": OutputFileParser._NS["trevia"]}
# Declared Latin-1: a str of it is read as the text it is, whatever it declares.
TEXT = ("<?xml version='1.0' encoding='latin-1'?>"
        f"<doc xmlns:t='{NS['t']}'><SectionConcreteCheckResult><SectionId>3</SectionId><N a='\u00e9'>\u00ff</N>"
        f"</SectionConcreteCheckResult><pad a='{'x' * 64}'/><t:def uri='\u00e9.def'/>"
        "<Node guid='ab-cd'><output0 value='\u00e9'/></Node><t:table name='T'><t:obj><t:r h='\u00e9'>"
        "<t:h><t:h0 t='c'/></t:h><t:row><t:p0 v='\u00ff'/></t:row></t:r></t:obj></t:table></doc>")
# Lengths a multiple of 8 (blanks after the root), cut inside the padding at a multiple of 4: both
# parts can be seen as 4-byte items.
DATA = TEXT.encode("latin-1").ljust(-(-len(TEXT) // 8) * 8)
CUT = TEXT.index("xxxx") // 4 * 4 + 16


class WithBuffer:
    """The buffer protocol offered from Python (from 3.12; a plain object before)."""

    def __init__(self, data):
        self.data = data

    def __buffer__(self, flags):
        return memoryview(self.data)


def released(data):
    view = memoryview(data)
    view.release()
    return view


def mapped(data):
    memory = mmap.mmap(-1, len(data))
    memory.write(data)
    return memory


# What a stream hands out for each part of the document (its bytes).
VALUES = {
    "bytes": bytes,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "memoryview of a bytearray": lambda b: memoryview(bytearray(b)),
    "memoryview slice": lambda b: memoryview(b"<>" + b + b"<>")[2:-2],
    "memoryview of ints": lambda b: memoryview(b).cast("I"),
    "memoryview 2-d": lambda b: memoryview(b).cast("B", (4, len(b) // 4)),
    "memoryview 0-d": lambda b: memoryview(b[:4]).cast("I", []),
    "memoryview with steps": lambda b: memoryview(b)[::2],
    "released memoryview": released,
    "array": lambda b: array.array("i", b),
    "mmap": mapped,
    "__buffer__": WithBuffer,
    "str": lambda b: b.decode("latin-1"),
    "str with a lone surrogate": lambda b: b.decode("latin-1") + "\ud800",
    "None": lambda b: None,
    "int": lambda b: 7,
    "list": list,
}


class Stream:
    """Hands out each part of DATA made into a value, then b"" as a file at its end; getvalue()
    makes the whole of it into one."""

    def __init__(self, make):
        self.make, self.at = make, 0

    def tell(self):
        return self.at

    def seek(self, at):
        self.at = at

    def read(self, size=-1):
        self.at += 1
        if self.at > 2:
            return b""
        return self.make((DATA[:CUT], DATA[CUT:])[self.at - 1])

    def getvalue(self):
        return self.make(DATA)


def outcome(call, also=()):
    try:
        return call()
    except (Exception, *also) as error:
        # quorla's whole-document parser wraps the reader's error in its own.
        error = error.__cause__ if isinstance(error, ParsingError) else error
        return type(error), error.args


def from_elementtree(root):
    r = root.find("t:table/t:obj/t:r", NS)
    return {
        "trevia": {r.get("h"): {r.find("t:h/t:h0", NS).get("t"): [r.find("t:row/t:p0", NS).get("v")]}},
        "def": root.find("t:def", NS).get("uri"),
        "dynamo": root.find("Node/output0").get("value"),
        "quorla": ET.tostring(root, "unicode"),
        "quorla streaming": [(3, ET.tostring(root.find("SectionConcreteCheckResult"), "unicode"))],
    }


def iterparse(stream):
    events = ET.iterparse(stream, events=("end",))
    for _ in events:
        pass
    return events.root


ENTRY_POINTS = {
    "trevia": lambda f: OutputFileParser.get_result(f, "T"),
    "def": TreviaAnalysis.get_xml_def_name,
    "dynamo": lambda f: get_dynamo_result(f, "abcd"),
    "quorla": lambda f: ET.tostring(QuorlaResults(f)._root, "unicode"),
    "quorla streaming": lambda f: [(s.id_, ET.tostring(s._element, "unicode"))
                                   for s in QuorlaOutputFileParser(f).section_results()],
}


@pytest.mark.parametrize("reader", ENTRY_POINTS)
@pytest.mark.parametrize("kind", VALUES)
def test_every_reader_takes_what_elementtree_takes(kind, reader):
    make = VALUES[kind]
    # A stream is read as iterparse reads it, quorla's whole document as fromstring parses getvalue().
    parse = (lambda f: ET.fromstring(f.getvalue())) if reader == "quorla" else iterparse
    expected = outcome(lambda: from_elementtree(parse(Stream(make)))[reader])
    if kind in ("bytes", "str"):
        assert not isinstance(expected, tuple), expected
    assert outcome(lambda: ENTRY_POINTS[reader](Stream(make))) == expected


# --- Ctrl-C ----------------------------------------------------------------------------------------

# A child that reads a file with one reader until SIGINT ends the read. A huge name is completed by
# a single call of seconds on a helper thread: the child reads on after the interrupt and exits
# while that thread may still run.
INTERRUPTED = textwrap.dedent("""
    import io, sys, time
    from korvel.external.dynamo import get_dynamo_result
    from korvel.external.quorla.quorla import OutputFileParser as QuorlaResults, QuorlaOutputFileParser
    from korvel.external.trevia.trevia import OutputFileParser, TreviaAnalysis

    readers = {
        "trevia": lambda f: OutputFileParser.get_result(f, "T"),
        "def": TreviaAnalysis.get_xml_def_name,
        "dynamo": lambda f: get_dynamo_result(f, "abcd"),
        "quorla": lambda f: QuorlaResults(io.BytesIO(f.read())),
        "quorla streaming": lambda f: list(QuorlaOutputFileParser(f).section_results()),
    }
    with open(sys.argv[2], "rb") as f:
        print(f.fileno(), flush=True)
        try:
            readers[sys.argv[1]](f)
            print("ended")
        except KeyboardInterrupt:
            print(time.monotonic(), f.tell())
        # Open until the parent has read the position at the signal; a signal after the read's end
        # comes here.
        try:
            sys.stdin.read()
        except KeyboardInterrupt:
            pass
    small = io.BytesIO(b"<doc><Node guid='ab-cd'><output0 value='v'/></Node></doc>")
    assert get_dynamo_result(small, "abcd") == "v"
""")

CHUNK = 4 << 20  # the largest piece a reader asks of its stream


@pytest.fixture(scope="module")
def long_document(tmp_path_factory):
    """A document whose reading lasts about a second: elements no reader looks for."""
    path = tmp_path_factory.mktemp("xml") / "long.xml"
    block = b'<e a="1" b="two"><f>text</f></e>' * (1 << 15)
    with open(path, "wb") as f:
        f.write(b"<doc>")
        for _ in range((96 << 20) // len(block)):
            f.write(block)
        f.write(b"</doc>")
    yield path
    path.unlink()


def position(pid, fd):
    with open(f"/proc/{pid}/fdinfo/{fd}") as info:
        return int(info.readline().split()[1])


def interrupted_child(reader, path, inside, pause=0.0):
    """Has the INTERRUPTED child read `path` with `reader`, sends it SIGINT `pause` seconds after its
    file position first makes `inside(position)` true, and gives the seconds from the signal to its
    KeyboardInterrupt, its position at the signal and where it stopped."""
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, reader, str(path)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=ENV)
    try:
        fd = int(child.stdout.readline())
        deadline = time.monotonic() + 60
        while not inside(position(child.pid, fd)) and time.monotonic() < deadline:
            time.sleep(0.001)
        time.sleep(pause)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        at_signal = position(child.pid, fd)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err
    # A parent kept off its core past the whole read sent the signal too late.
    holds(out != "ended\n", "the read ended before the signal was sent")
    interrupted, stopped_at = out.split()
    return float(interrupted) - sent, at_signal, int(stopped_at)


@pytest.mark.alone
@pytest.mark.skipif(not os.path.isdir("/proc/self/fdinfo"), reason="watches the reader's file position")
@pytest.mark.parametrize("reader", ["trevia", "def", "dynamo", "quorla streaming"])
def test_ctrl_c_ends_a_long_read(long_document, reader):
    size = long_document.stat().st_size

    def measure():
        # Once the reader has its first chunk, it is inside the read.
        late, at_signal, stopped_at = interrupted_child(reader, long_document, lambda at: at > 0)
        assert 0 < at_signal <= stopped_at <= at_signal + 2 * CHUNK < size
        below(late, 0.5, "seconds from the signal to KeyboardInterrupt")

    retried(measure)


# Real output files open with one; until expat has read past it, it may call the interpreter's codecs.
DECLARATION = b"<?xml version='1.0' encoding='utf-8'?>"


@pytest.mark.alone
@pytest.mark.parametrize("head", [b"", DECLARATION], ids=["bare", "declared"])
@pytest.mark.parametrize("reader", ["trevia", "def", "dynamo", "quorla streaming"])
def test_ctrl_c_ends_the_parse_of_one_huge_read(long_document, reader, head):
    """One read() returns the whole document, with or without a declaration: Ctrl-C is answered as
    from a file."""
    from tests.interrupt import assert_interrupted_within

    data = head + long_document.read_bytes()
    assert_interrupted_within(lambda: READERS[reader](Whole(data)), 0.5, delay=0.2)


@pytest.mark.alone
@pytest.mark.parametrize("head", [b"", DECLARATION], ids=["bare", "declared"])
@pytest.mark.parametrize("reader", ["trevia", "def", "dynamo", "quorla streaming"])
def test_other_threads_run_while_one_huge_read_completes_a_long_name(reader, head):
    """One read() holds a name of 12 MB, which expat completes in one call of a few hundred
    milliseconds: a 1 ms ticker thread waits well under 0.1 s (in one of three reads)."""
    from tests.ticker import longest_wait

    data = head + b"<doc><" + b"n" * (12 << 20) + b"/></doc>"

    def measure():
        below(longest_wait(lambda: outcome(lambda: READERS[reader](Whole(data)))), 0.1, "seconds of the longest wait")

    retried(measure)


# --- a refused DOCTYPE ------------------------------------------------------------------------------

READERS = {
    "trevia": lambda f: OutputFileParser.get_result(f, "T"),
    "def": lambda f: TreviaAnalysis.get_xml_def_name(f),
    "dynamo": lambda f: get_dynamo_result(f, "abcd"),
    "quorla": lambda f: QuorlaResults(f),
    "quorla streaming": lambda f: list(QuorlaOutputFileParser(f).section_results()),
}


def doctype_position(data):
    """Where expat stands inside its DOCTYPE handler, as a pyexpat handler reads it."""
    parser = expat.ParserCreate()
    seen = []
    parser.StartDoctypeDeclHandler = lambda *_: seen.append((parser.CurrentLineNumber, parser.CurrentColumnNumber))
    parser.Parse(data, True)
    return seen[0]


@pytest.mark.parametrize("data", [
    b"<!DOCTYPE doc><doc/>",
    b'<?xml version="1.0"?>\n<!-- a\n comment -->\n  <!DOCTYPE doc [\n<!ENTITY e "x">]>\n<doc>&e;</doc>',
    b'<!DOCTYPE doc PUBLIC "a"\n  "b">\n<doc/>',
    # Long enough that expat stops far past the DOCTYPE.
    b"<!DOCTYPE doc>\n<doc>" + b"<e a='1'>text</e>\n" * 20000 + b"</doc>",
], ids=["first", "after-comment", "public", "long"])
@pytest.mark.parametrize("reader", READERS)
def test_a_doctype_is_refused_at_its_own_position(reader, data):
    line, column = doctype_position(data)
    with pytest.raises(Exception) as caught:
        READERS[reader](io.BytesIO(data))
    # quorla's parser wraps the reader's error in its own.
    error = caught.value.__cause__ if reader == "quorla" else caught.value
    assert type(error) is ET.ParseError
    assert str(error) == f"DOCTYPE is not allowed: line {line}, column {column}"
    assert error.position == (line, column)


def parse_error(call):
    """The message, code and position of the ParseError that `call()` raises."""
    with pytest.raises(Exception) as caught:
        call()
    # quorla's whole-document parser wraps the reader's error in its own.
    error = caught.value.__cause__ if isinstance(caught.value, ParsingError) else caught.value
    assert type(error) is ET.ParseError
    return str(error), error.code, error.position


@pytest.mark.parametrize("ending", ["\r", "\r\n", "\n", "]", "t"], ids=["CR", "CRLF", "LF", "bracket", "text"])
@pytest.mark.parametrize("encoding", ["utf-8", "latin-1", "windows-1252", "utf-16"])
def test_a_cut_document_fails_where_elementtree_places_the_error(encoding, ending):
    """A document cut after text: in an encoding expat converts (all but UTF-8), expat places the
    error past a last CR or "]" unless text has a handler. Each reader's error is ElementTree's,
    whether it looks at text or not."""
    data = f"<?xml version='1.0' encoding='{encoding}'?><doc><Node guid='x'/>\u00e9{ending}".encode(encoding)
    expected = parse_error(lambda: iterparse(io.BytesIO(data)))
    assert parse_error(lambda: ET.fromstring(data)) == expected
    for reader, call in READERS.items():
        assert parse_error(lambda: call(io.BytesIO(data))) == expected, reader


# --- what follows where a reader stops -----------------------------------------------------------------

# Where a reader stops (a match, a failing handler, a refused DOCTYPE) and then `{f}`, what expat
# reads on within the same call: outside the root (and inside a DTD) expat hands comments,
# instructions and blanks to its default handler, in an encoding it converts a kilobyte at a time.
STOPS = {
    "in the root after the targets": "<doc xmlns:t='{ns}'>{targets}{f}</doc>",
    "after the root": "<doc xmlns:t='{ns}'>{targets}</doc>{f}",
    "after a node without guid": "<doc xmlns:t='{ns}'><Node/>{f}{targets}</doc>",
    "after the node without output": "<doc xmlns:t='{ns}'><Node guid='ab-cd'/>{f}{targets}</doc>",
    "after a root node without guid": "<Node xmlns:t='{ns}'>{others}</Node>{f}",
    "after a DOCTYPE": "<!DOCTYPE doc>{f}<doc/>",
    "in a DTD": "<!DOCTYPE doc [{f}]><doc/>",
}
FILLERS = {
    "comment": lambda n: "<!--" + "c\u00e9" * (n // 2) + "-->",
    "instruction": lambda n: "<?pi " + "d\u00e9" * (n // 2) + "?>",
    "blanks": lambda n: " \n\t" * (n // 3),
}


@pytest.mark.parametrize("size", [10, 2000, 70000])
@pytest.mark.parametrize("filler", FILLERS)
@pytest.mark.parametrize("encoding", ["latin-1", "windows-1252", "iso-8859-15", "utf-16"])
@pytest.mark.parametrize("stop", STOPS)
def test_what_follows_where_a_reader_stops_changes_nothing(stop, encoding, filler, size):
    """Every reader gives ElementTree's result or error (a DOCTYPE's at its own position), in an
    encoding expat converts, whatever comes after the point where it stops."""
    targets = TARGETS.decode()
    others = targets.replace("<Node guid='ab-cd'><output0 value='v'/></Node>", "")
    text = STOPS[stop].format(ns=NS["t"], targets=targets, others=others, f=FILLERS[filler](size))
    # UTF-16 with no declaration: its byte order mark tells it.
    head = "" if encoding == "utf-16" else f"<?xml version='1.0' encoding='{encoding}'?>"
    data = (head + text).encode(encoding)
    readers = {reader: FAILING_READERS[reader] for reader in ("trevia", "def", "dynamo", "quorla streaming")}
    readers["quorla"] = lambda f: ET.tostring(QuorlaResults(f)._root, "unicode")
    if "DOCTYPE" in text:
        line, column = doctype_position(data)
        expected = dict.fromkeys(readers, (ET.ParseError, (f"DOCTYPE is not allowed: line {line}, column {column}",)))
        expected["quorla streaming"] = ([], expected["quorla"])
    else:
        expected = {reader: outcome(lambda: found_by_iterparse(reader, io.BytesIO(data))) for reader in readers}
        expected["quorla"] = ET.tostring(ET.fromstring(data), "unicode")
    assert {reader: outcome(lambda: read(io.BytesIO(data))) for reader, read in readers.items()} == expected


# --- a stream that hands out bytearrays or views of them ----------------------------------------------

RESIZED = textwrap.dedent("""
    import functools, operator, sys, threading
    from korvel.external.trevia.trevia import OutputFileParser

    ns = OutputFileParser._NS["trevia"]
    table = (f"<t:table xmlns:t='{ns}' name='T'><t:obj><t:r h='R'><t:h><t:h0 t='c'/></t:h>"
             "<t:row><t:p0 v='1'/></t:row></t:r></t:obj></t:table>").encode()
    data = b"<doc>" + b"<e a='1'>text</e>" * (1 << 20) + table + b"</doc>"

    # Each read() gives a new bytearray, or a view of one. It is handed out from C (next() over a
    # list), so another thread knows which one the reader was given last, and keeps growing that one
    # and shrinking it back, after releasing the view: harmless once the reader is done with it,
    # refused (BufferError) while the reader holds it.
    size = 4 << 20
    chunks = [bytearray(data[at:at + size]) for at in range(0, len(data), size)]
    given = [memoryview(c) for c in chunks] if sys.argv[1] == "memoryview" else chunks
    handed = iter(given + [b""])
    done, refused = False, 0

    class Stream:
        def tell(self):
            return 0
        def seek(self, at):
            pass
        read = staticmethod(functools.partial(next, handed))

    def resize():
        global refused
        while not done:
            last = len(given) - operator.length_hint(handed)
            if not 0 <= last < len(chunks):
                continue
            try:
                if given[last] is not chunks[last]:
                    given[last].release()
                chunks[last].extend(bytes(1 << 16))
            except BufferError:
                refused += 1
            else:
                del chunks[last][-(1 << 16):]

    thread = threading.Thread(target=resize)
    thread.start()
    try:
        print(OutputFileParser.get_result(Stream(), "T"), refused > 0)
    finally:
        done = True
        thread.join()
""")


@pytest.mark.parametrize("kind", ["bytearray", "memoryview"])
def test_a_chunk_being_read_cannot_be_resized(kind):
    def measure():
        run = subprocess.run([sys.executable, "-c", RESIZED, kind], capture_output=True, text=True, timeout=120,
                             env=ENV)
        got, _, refused = run.stdout.rpartition(" ")
        assert (run.returncode, got, run.stderr) == (0, "{'R': {'c': ['1']}}", ""), run.stdout
        # Whether the other thread ran while the reader held a chunk is the scheduler's doing.
        holds(refused == "True\n", "no resize was refused during the read")

    retried(measure)


# --- tokens longer than a piece: parsed on a helper thread --------------------------------------------

LONG_TOKEN = textwrap.dedent("""
    import io, sys
    import xml.etree.ElementTree as ET
    from korvel.external.dynamo import get_dynamo_result
    from korvel.external.quorla.quorla import OutputFileParser as QuorlaResults, QuorlaOutputFileParser
    from korvel.external.trevia.trevia import OutputFileParser, TreviaAnalysis

    ns = OutputFileParser._NS["trevia"]
    n = 24 << 20
    tokens = {
        "name": "<" + "n" * n + " a='1'/>",
        # A '>' inside the token, then many events after it in the same piece.
        "attribute": "<pad a='x>" + "y" * n + "'/>" + "<e a='\\u00e9'>t&amp;</e>\\n" * 500,
        "comment": "<!--x>" + "y" * n + "-->" + "<e/>" * 500,
        "text": "<e>" + "&amp;" * (n // 5) + "</e>",
        # The shapes a crash was first seen with: a comment over several reads, an attribute with a
        # '>' every megabyte.
        "plain comment": "<!--" + "c" * (5 << 20) + "-->",
        "attribute of lines": "<p a='" + ("y" * (1 << 20) + ">") * 30 + "'/>",
    }
    head = (f"<?xml version='1.0' encoding='utf-8'?><doc xmlns:t='{ns}'>"
            "<SectionConcreteCheckResult><SectionId>3</SectionId></SectionConcreteCheckResult>")
    # Past the first few dozen events of the call that ends the token, the events are recorded on the
    # helper thread and replayed: every kind, with empty and non-empty parts, in and out of namespaces.
    events = ("<e/>" * 100 + "<e a='' b='2'/><e a=''></e><e>t</e><![CDATA[]]><![CDATA[c]]><!----><!--c-->"
              "<?pi?><?pi d?><p:e xmlns:p='urn:p' p:a='' a='1'><q xmlns='urn:q' x=''><r xmlns='' y=''/></q>"
              "</p:e>&#233;&amp;")
    tail = (f"<t:def e='' uri='v.def'/><Node e='' guid='ab-cd'><output0 e='' value='v' f=''/></Node>"
            "<t:table e='' name='T'><t:obj><t:r e='' h='R'><t:h><t:h0 e='' t='c'/></t:h><t:row><t:p0 e='' v='1'/>"
            "</t:row></t:r></t:obj></t:table><SectionConcreteCheckResult a=''><SectionId b=''>4</SectionId>"
            "<x c='' d='\\u20ac'>\\u20ac<y/><![CDATA[]]></x><p:z xmlns:p='urn:p' p:e=''/></SectionConcreteCheckResult></doc>")
    data = (head + tokens[sys.argv[1]] + events + tail).encode()

    root = ET.fromstring(data)
    expected = {
        "trevia": {"R": {"c": ["1"]}},
        "def": "v.def",
        "dynamo": "v",
        "quorla": ET.tostring(root, "unicode"),
        "quorla streaming": [(s.findtext("SectionId"), ET.tostring(s, "unicode"))
                             for s in root.iter("SectionConcreteCheckResult")],
    }
    got = {
        "trevia": OutputFileParser.get_result(io.BytesIO(data), "T"),
        "def": TreviaAnalysis.get_xml_def_name(io.BytesIO(data)),
        "dynamo": get_dynamo_result(io.BytesIO(data), "abcd"),
        "quorla": ET.tostring(QuorlaResults(io.BytesIO(data))._root, "unicode"),
        "quorla streaming": [(str(s.id_), ET.tostring(s._element, "unicode"))
                             for s in QuorlaOutputFileParser(io.BytesIO(data)).section_results()],
    }
    for reader in expected:
        if got[reader] != expected[reader]:
            print(reader, repr(got[reader])[:300], "!=", repr(expected[reader])[:300])
""")


LONG_TOKEN_KINDS = ["name", "attribute", "comment", "text", "plain comment", "attribute of lines"]


@pytest.fixture(scope="module")
def long_token_runs():
    # Each kind in its own interpreter (a token of 24 MB), all at once.
    with fresh.started({kind: dict(code=LONG_TOKEN, args=[kind]) for kind in LONG_TOKEN_KINDS}) as runs:
        yield runs


@pytest.mark.parametrize("kind", LONG_TOKEN_KINDS)
def test_every_reader_reads_long_tokens_as_elementtree_does(kind, long_token_runs):
    run = fresh.finish(long_token_runs[kind], timeout=300)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")


def test_a_long_doctype_is_refused_at_its_own_position():
    data = b"<!DOCTYPE " + b"d" * (20 << 20) + b">\n<doc/>"
    for reader in READERS.values():
        with pytest.raises(Exception) as caught:
            reader(io.BytesIO(data))
        error = caught.value.__cause__ or caught.value
        assert error.position == (1, 10 + (20 << 20))


NAME_SIZE = 120 << 20


@pytest.fixture(scope="module")
def long_name(tmp_path_factory):
    path = tmp_path_factory.mktemp("xml") / "name.xml"
    with open(path, "wb") as f:
        f.write(b"<doc><")
        for _ in range(NAME_SIZE >> 20):
            f.write(b"n" * (1 << 20))
        f.write(b"/></doc>")
    yield path
    path.unlink()


@pytest.mark.alone
@pytest.mark.skipif(not os.path.isdir("/proc/self/fdinfo"), reason="watches the reader's file position")
@pytest.mark.parametrize("reader", ["trevia", "def", "dynamo", "quorla", "quorla streaming"])
def test_ctrl_c_ends_the_read_of_a_huge_name(long_name, reader):
    def measure():
        # Once the whole name has been read, expat is at the long call that completes it.
        late, _, _ = interrupted_child(reader, long_name, lambda at: at >= NAME_SIZE, pause=0.05)
        below(late, 0.5, "seconds from the signal to KeyboardInterrupt")

    retried(measure)


@pytest.mark.alone
@pytest.mark.parametrize("reader", ["def", "dynamo"])
def test_ctrl_c_inside_a_long_token_lets_go_of_the_value_at_once(reader):
    """Ctrl-C while a helper thread parses one long attribute, in a call that reports nothing until
    the token ends: once the helper is done, the read holds the caller's value no more, with no
    later read."""
    data = b"<doc><p a='" + b"x" * (48 << 20) + b"'/></doc>"
    before = sys.getrefcount(data)

    def interrupt(*_):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        # The read takes about a fifth of a second, nearly all of it in the attribute: an alarm at
        # 50 ms falls inside it, also where the read runs faster than it does here.
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(KeyboardInterrupt):
            READERS[reader](Whole(data))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    deadline = time.monotonic() + 5
    while sys.getrefcount(data) > before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert sys.getrefcount(data) == before


# A helper whose caller leaves while it is inside comments that expat converts a kilobyte at a time.
# One read brings it all; a comment of 5 MB puts the rest of it on a helper; the nodes after that
# fill the room of recorded events, so the caller replays them while the helper goes on into the
# comments, and leaves at the node without guid. The id's comparison at the last node before it
# tells whether the helper is still there. Beside other work the room may widen until the helper
# records every node and ends before the caller has replayed them: such a read shows nothing, and
# is made again.
LEFT_AMONG_COMMENTS = textwrap.dedent("""
    import io, os
    from korvel.external.dynamo import get_dynamo_result

    comment = lambda n: "<!--" + "ab\u00e9" * n + "-->"
    node = "<Node guid='zz'><output0 value='q'/></Node>"
    before = 24000
    body = "<doc>" + comment(1800000) + node * before + "<Node/>" + node * 5000 + comment(22000) * 400 + "</doc>"
    data = ("<?xml version='1.0' encoding='latin-1'?>" + body).encode("latin-1")
    threads = lambda: len(os.listdir("/proc/self/task"))
    alone = threads()

    class Id:
        def __init__(self, there):
            self.compared = 0
            self.there = there

        def __eq__(self, other):
            self.compared += 1
            if self.compared == before:
                self.there.append(threads() - alone == 1)
            return False

        __hash__ = None

    class Whole(io.BytesIO):
        def read(self, size=-1):
            return super().read()

    seen = 0
    for _ in range(10):
        there = []
        try:
            get_dynamo_result(Whole(data), Id(there))
        except AttributeError as error:
            assert str(error) == "'NoneType' object has no attribute 'replace'", error
        else:
            raise AssertionError("no AttributeError")
        seen += there == [True]
        if seen == 2:
            break
    print("helper left twice" if seen == 2 else f"helper left {seen} times in 10 reads")
""")


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts the process's threads")
def test_a_helper_left_among_converted_comments_goes_on_quietly():
    run = fresh.run(LEFT_AMONG_COMMENTS)
    assert (run.returncode, run.stdout, run.stderr) == (0, "helper left twice\n", "")


# Ctrl-C at moments when a helper may be inside converted comments: the caller leaves it behind, and
# the process lives on after the call has returned.
INTERRUPTED_AMONG_COMMENTS = textwrap.dedent("""
    import io, signal, sys, time
    from korvel.external.dynamo import get_dynamo_result
    from korvel.external.quorla.quorla import QuorlaOutputFileParser
    from korvel.external.trevia.trevia import TreviaAnalysis

    section = lambda i: f"<SectionConcreteCheckResult><SectionId>{i}</SectionId></SectionConcreteCheckResult>"
    body = ("<doc><!--" + "c\u00e9" * (5 << 19) + "-->" + "".join(map(section, range(5, 2500))) + section(4)
            + ("<!--" + "c" * (64 << 10) + "-->") * 150 + "</doc>")
    data = (f"<?xml version='1.0' encoding='{sys.argv[1]}'?>" + body).encode(sys.argv[1])

    class Whole(io.BytesIO):
        def read(self, size=-1):
            return super().read()

    readers = [lambda f: QuorlaOutputFileParser(f).section_result(4), lambda f: get_dynamo_result(f, "x"),
               TreviaAnalysis.get_xml_def_name]

    def interrupt(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, interrupt)
    for read in readers:
        for delay in (0.02, 0.05):
            try:
                signal.setitimer(signal.ITIMER_REAL, delay)
                try:
                    read(Whole(data))
                except ValueError:
                    pass
                time.sleep(1)  # until the alarm, where the read was quicker
            except KeyboardInterrupt:
                pass
    time.sleep(0.3)
    print("alive")
""")


@pytest.mark.parametrize("encoding", ["latin-1", "windows-1252", "utf-16"])
def test_the_process_lives_on_after_ctrl_c_left_a_helper_among_comments(encoding):
    run = fresh.finish(fresh.start(INTERRUPTED_AMONG_COMMENTS, args=[encoding]))
    assert (run.returncode, run.stdout, run.stderr) == (0, "alive\n", "")


# --- a stream that fails after some bytes arrived ------------------------------------------------------

# A long attribute that two reads leave unfinished (before expat 2.6 every call scans it again; from
# 2.6 expat may defer that), then every element some reader looks for, in one short read.
TARGETS = (b"<SectionConcreteCheckResult><SectionId>3</SectionId><N a='1'>v</N></SectionConcreteCheckResult>"
           + f"<t:def uri='d.def'/><Node guid='ab-cd'><output0 value='v'/></Node><t:table name='T'><t:obj>".encode()
           + b"<t:r h='R'><t:h><t:h0 t='c'/></t:h><t:row><t:p0 v='1'/></t:row></t:r></t:obj></t:table>")
HELD = [f"<doc xmlns:t='{NS['t']}'><pad a='{'x' * 4000}".encode(), b"y" * 3000, b"'/>" + TARGETS]


def comment_cut(size, cut, declaration=b""):
    """A comment of `size` bytes that the first read ends inside, at byte `cut`; the second read
    ends it and brings every target: one value longer than a reader's pieces once were."""
    head = declaration + f"<doc xmlns:t='{NS['t']}'><!--".encode() + b"z" * size + b"-->"
    return [head[:cut], head[cut:] + TARGETS]


def comment_over_reads(first, comment, size, count, tail, lines=False):
    """A first value of `first` bytes whose last `comment` open a comment, `count` values of `size`
    bytes inside it, then its end, every target and `tail` bytes of text: from expat 2.6 how much
    of the last value expat parses before the next read depends on what its buffer holds. With
    `lines`, texts and comment hold line ends of every kind and characters of several bytes (some
    cut by a read), in the same number of bytes."""
    def filled(size, unit):
        return (unit * (size // len(unit)) + b"c" * (size % len(unit))) if lines else b"c" * size
    block = b"<e a='1'>" + (filled(2000, b"t\r\n\xc3\xa9") if lines else b"t" * 2000) + b"</e>"
    head = f"<doc xmlns:t='{NS['t']}'>".encode()
    pad = first - comment - len(head) - 4
    return ([head + block * (pad // len(block)) + b"\n" * (pad % len(block)) + b"<!--" + filled(comment, b"c\n\xe2\x82\xac")]
            + [filled(size, b"\r\xf0\x9f\x98\x80c")] * count + [b"-->" + TARGETS + b"<f>" + b"z" * tail + b"</f>"])


class Dropping:
    """Hands out `chunks`, then fails as `failure` does: a connection that drops, or a peer that
    waits for an answer (a read that would block, interrupted by Ctrl-C). Counts its reads."""

    def __init__(self, chunks, failure):
        self.chunks, self.failure, self.at, self.reads = chunks, failure, 0, 0

    def tell(self):
        return 0

    def seek(self, at, whence=0):
        self.at = 0

    def read(self, size=-1):
        self.reads += 1
        if self.at == len(self.chunks):
            return self.failure()
        self.at += 1
        return self.chunks[self.at - 1]


def lost():
    raise OSError("connection lost")


def interrupted():
    raise KeyboardInterrupt


def sections_of(results):
    got = []
    try:
        for section in results:
            got.append((int(section.id_), ET.tostring(section._element, "unicode")))
    except (Exception, KeyboardInterrupt) as error:
        return got, outcome(lambda: (_ for _ in ()).throw(error), (KeyboardInterrupt,))
    return got


def table_of(element):
    r = element.find("t:obj/t:r", NS)
    return {r.get("h"): {r.find("t:h/t:h0", NS).get("t"): [r.find("t:row/t:p0", NS).get("v")]}}


def iterparse_examining_first(source):
    """ElementTree's iterparse, except where the end of the stream finds a fault: the elements that
    closed before it come first, then the error. (From expat 2.6 the last bytes may wait for
    close(), and 3.13's iterparse raises its failure before their elements; the readers examine
    them first, as 3.11 and 3.12 do.)"""
    parser = ET.XMLPullParser()
    while True:
        yield from parser.read_events()
        data = source.read(16 * 1024)
        if not data:
            break
        parser.feed(data)
    try:
        parser.close()
    except ET.ParseError:
        yield from parser.read_events()
        raise
    yield from parser.read_events()


def found_by_iterparse(reader, stream):
    """What the search the reader replaces gives, written with ElementTree's iterparse: it stops
    reading once it has found what it looks for."""
    events = iterparse_examining_first(stream)
    if reader == "quorla streaming":
        return sections_of(QuorlaOutputFileParser.SectionResult(int(e.findtext("SectionId")), e)
                           for _, e in events if e.tag == "SectionConcreteCheckResult")
    uri = ""
    for _, element in events:
        if reader == "def" and element.tag == f"{{{NS['t']}}}def":
            uri = element.get("uri")
        elif reader == "dynamo" and element.tag == "Node" and element.get("guid").replace("-", "") == "abcd":
            return element.find("output0").get("value")
        elif reader.startswith("trevia") and element.tag == f"{{{NS['t']}}}table" and element.get("name") == "T":
            return table_of(element) if reader == "trevia" else ET.tostring(element, "unicode")
    return uri


FAILING_READERS = {
    "trevia": lambda f: OutputFileParser.get_result(f, "T"),
    "trevia element": lambda f: ET.tostring(OutputFileParser._get_table_element(f, "T"), "unicode"),
    "def": TreviaAnalysis.get_xml_def_name,
    "dynamo": lambda f: get_dynamo_result(f, "abcd"),
    "quorla streaming": lambda f: sections_of(QuorlaOutputFileParser(f).section_results()),
}


@pytest.mark.parametrize("chunks, failure", [
    (HELD, lost),
    (HELD, lambda: 7),
    (HELD, lambda: "\ud800"),
    # Every target has arrived: the read that follows (ElementTree's, where its expat defers) is
    # the one that raises.
    (HELD, interrupted),
    # The stream ends where expat 2.6 still waits for more of the last value.
    (HELD + [b""], lost),
    # A fault after what the readers look for: ElementTree reports what comes before it first.
    (HELD[:2] + [HELD[2] + b"<a></b>"], lost),
    # The targets' own tokens left unfinished: the value being read, then the table's end.
    ([HELD[0] + b"'/><Node guid='ab-cd'><output0 value='" + b"x" * 100, b"y" * 50, b"'/></Node>"], lost),
    ([HELD[0] + b"'/>" + HELD[2][:-10], HELD[2][-10:-5] + b"z" * 500, HELD[2][-5:]], lost),
    ([HELD[0] + HELD[1], HELD[2]], lost),
    # One read brings the end of a long comment and every target, the next fails.
    (comment_cut(70000, 65766, b"<?xml version='1.0'?>"), lost),
    (comment_cut(1200000, 1100000), lost),
    (comment_cut(5000000, 4400000), lost),
    (comment_cut(5000000, 4400000), interrupted),
    (comment_cut(5000000, 4400000, b"<?xml version='1.0'?>"), lost),
    # A long first value ends inside a comment that short reads go on with (from expat 2.6 expat
    # waits for the bytes pending to double), then the end of it and every target, then a failure.
    (comment_cut(5000000, 4400000)[:1] + [b"z" * 1000, b"z" * 1000, comment_cut(5000000, 4402000)[1]], lost),
    ([b"<?xml version='1.0'?>" + HELD[0] + b"x" * (5 << 20), b"x" * 100, b"x" * 10, HELD[1], HELD[2]], lost),
    # expat 2.6 parses the last value in the call that brings it, or waits for more.
    (comment_over_reads(33556977, 2100570, 289198, 9, 126920), lost),
    (comment_over_reads(12585345, 262669, 1221758, 9, 6127841), lost),
    (comment_over_reads(12585345, 262669, 1221758, 9, 6127841, lines=True), lost),
], ids=["oserror", "int", "lone surrogate", "interrupted", "ended", "fault after", "value", "table end", "nothing held",
        "comment after a declaration", "1 MB comment", "5 MB comment", "5 MB comment interrupted",
        "5 MB comment after a declaration", "short reads after a long value", "short reads in a long attribute",
        "32 MB then a comment over reads", "12 MB then a comment over reads", "12 MB then lines of a comment over reads"])
@pytest.mark.parametrize("reader", FAILING_READERS)
def test_bytes_before_a_failed_read_are_read_as_elementtree_reads_them(reader, chunks, failure):
    """Each value read() returned is parsed as ElementTree's iterparse parses it before the next
    read(): the same result or error (a KeyboardInterrupt too), after the same reads."""
    def read(search):
        stream = Dropping(chunks, failure)
        return outcome(lambda: search(stream), (KeyboardInterrupt,)), stream.reads

    assert read(FAILING_READERS[reader]) == read(lambda f: found_by_iterparse(reader, f))


# --- a buffer written while it is read --------------------------------------------------------------

# The values looked for come after more than one piece of parsing, each "1" in the buffer.
WRITTEN = (f"<doc xmlns:t='{NS['t']}'><Node guid='x'/><t:table name='other'/>"
           + f"<p a='{'x' * 1000}'/>" * 1500
           + "<Node guid='ab-cd'><output0 value='1'/></Node><t:table name='T'><t:obj><t:r h='R'><t:h><t:h0 t='c'/>"
           "</t:h><t:row><t:p0 v='1'/></t:row></t:r></t:obj></t:table></doc>").encode()

# Each way a stream may hand out a buffer that can be written in place: (the value, what is written).
WRITABLE = {
    "bytearray": lambda b: 2 * (bytearray(b),),
    "memoryview": lambda b: (memoryview(data := bytearray(b)), data),
    "read-only memoryview": lambda b: (memoryview(data := bytearray(b)).toreadonly(), data),
    "mmap": lambda b: 2 * (mapped(b),),
}


class Whole:
    """Hands out `value` in one read, or all at once with getvalue()."""

    def __init__(self, value):
        self.values = [value, b""]

    def tell(self):
        return 0

    def seek(self, at, whence=0):
        pass

    def read(self, size=-1):
        return self.values.pop(0)

    def getvalue(self):
        return self.values[0]


class ById:
    """A node id whose comparison runs `then` first: Python code during the parse."""

    def __init__(self, then):
        self.then = then

    def __eq__(self, other):
        self.then()
        return other == "abcd"

    __hash__ = None


class ByTag(OutputFileParser):
    then = staticmethod(lambda: None)

    @staticmethod
    def _tag_without_ns(elem):
        ByTag.then()
        return elem.tag.split("}")[-1]


@pytest.mark.parametrize("kind", WRITABLE)
@pytest.mark.parametrize("reader, expected", [
    (lambda f, then: get_dynamo_result(f, ById(then)), "1"),
    (lambda f, then: (setattr(ByTag, "then", staticmethod(then)), ByTag.get_result(f, "T"))[1], {"R": {"c": ["1"]}}),
], ids=["dynamo", "trevia"])
def test_a_buffer_written_during_the_read_is_read_as_it_was(kind, reader, expected):
    """Python code that runs during the parse (or another thread, while the GIL is released) writes
    the buffer read() returned: the reader sees the bytes as they were when read() returned them,
    as ElementTree, which parses each value in one call, does."""
    value, written = WRITABLE[kind](WRITTEN)

    def write():
        for at in (WRITTEN.rindex(b"value='1'") + 7, WRITTEN.rindex(b"v='1'") + 3):
            written[at:at + 1] = b"2"

    assert reader(Whole(value), write) == expected
    assert bytes(written).count(b"'2'") == 2


# --- other threads run during a read ----------------------------------------------------------------

@pytest.fixture(scope="module")
def busy_document(tmp_path_factory):
    """About 12 MB of sections, nodes and tables, none of which a reader looks for."""
    path = tmp_path_factory.mktemp("xml") / "busy.xml"
    block = ("<SectionConcreteCheckResult><SectionId>1</SectionId><N a='1'>t</N></SectionConcreteCheckResult>"
             + "<Node guid='x'><output0 value='1'/></Node><t:table name='other'><t:obj/></t:table>"
             + "<e a='1' b='two'><f>text</f></e>" * 40).encode() * 1000
    with open(path, "wb") as f:
        f.write(f"<doc xmlns:t='{NS['t']}'>".encode())
        for _ in range((12 << 20) // len(block)):
            f.write(block)
        f.write(b"</doc>")
    yield path
    path.unlink()


# The whole-document parser's calls, the parser kept with what they give.
WHOLE = {"quorla": lambda f: (parser := QuorlaResults(f), parser.section_ids),
         "quorla raw results": lambda f: (parser := QuorlaResults(f), parser.raw_results())}
# Each reader over a file, a bytearray read whole and a BytesIO; the whole-document parser takes
# its document from getvalue(), which a file lacks.
TICKED = [(reader, source) for reader in ("trevia", "trevia element", "def", "dynamo", "quorla streaming")
          for source in ("file", "bytearray", "bytesio")] + [("quorla", "bytearray"), ("quorla", "bytesio"),
                                                             ("quorla raw results", "bytesio")]


@pytest.mark.alone
@pytest.mark.parametrize("reader, source", TICKED)
def test_other_threads_run_during_a_read(busy_document, reader, source):
    """A 1 ms ticker thread waits a few switch intervals at most, not the whole read (in one of
    three reads, so that a busy machine's scheduling does not count). What a read gives is kept
    until the ticker has stopped: a whole document's deallocation is ElementTree's, and the
    collector's passes over its elements stop every thread alike (tests/ticker.py)."""
    from tests.ticker import longest_wait, longest_wait_without_collector

    readers = {**FAILING_READERS, **WHOLE}
    measure = longest_wait_without_collector if reader in WHOLE else longest_wait
    kept = []

    def read():
        with open(busy_document, "rb") as f:
            stream = {"file": lambda: f, "bytearray": lambda: Whole(bytearray(f.read())),
                      "bytesio": lambda: io.BytesIO(f.read())}[source]()
            kept.append(outcome(lambda: readers[reader](stream)))

    def wait():
        try:
            below(measure(read), 0.05, "seconds of the longest wait")
        finally:
            kept.clear()

    retried(wait)


@pytest.fixture(scope="module")
def dense_references():
    """One value of about 128 MB of text that is mostly references: expat's blocks of recorded
    events come steadily, each holding few of them."""
    return b"<doc><e>" + b"a&amp;" * ((128 << 20) // 6) + b"</e></doc>"


@pytest.mark.alone
@pytest.mark.parametrize("reader", ["dynamo", "quorla", "quorla streaming"])
def test_a_reader_that_needs_the_gil_waits_for_its_helper_without_it(dense_references, reader):
    """While a helper thread parses a long value, a reader whose handler needs the GIL waits for the
    events without it: a 1 ms ticker thread waits under 0.1 s (in one of three reads), and Ctrl-C
    comes within half a second."""
    from tests.interrupt import assert_interrupted_within
    from tests.ticker import longest_wait

    def read():
        outcome(lambda: READERS[reader](Whole(dense_references)))

    def measure():
        below(longest_wait(read), 0.1, "seconds of the longest wait")

    retried(measure)
    assert_interrupted_within(lambda: READERS[reader](Whole(dense_references)), 0.5, delay=0.1)


def beside_busy_thread(call, interval):
    """Seconds of `call()` beside a thread spinning in Python, at a switch interval of `interval`."""
    import threading

    stop = threading.Event()
    thread = threading.Thread(target=lambda: [0 for _ in iter(stop.is_set, True)])
    was = sys.getswitchinterval()
    sys.setswitchinterval(interval)
    thread.start()
    try:
        return seconds(call)
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(was)


def long_texts(count):
    """One value of `count` texts of 100 KB, then every target."""
    texts = (b"<e>" + b"x" * 100_000 + b"</e>") * count
    return f"<doc xmlns:t='{NS['t']}'>".encode() + texts + TARGETS + b"</doc>"


# How a read's document comes: one value, or a stream that hands out what is asked.
BUSY_SOURCES = {
    "long texts": lambda: Whole(long_texts(60)),
    "300 long texts": lambda: Whole(long_texts(300)),
    "long attribute": lambda: Whole(f"<doc xmlns:t='{NS['t']}'><e a='".encode() + b"x" * (30 << 20) + b"'/>"
                                    + TARGETS + b"</doc>"),
    "stream": lambda: io.BytesIO(f"<doc xmlns:t='{NS['t']}'><e>".encode() + b"x" * (48 << 20) + b"</e>" + TARGETS
                                 + b"</doc>"),
}


@pytest.mark.parametrize("reader, source, interval", [
    # One value of many texts of 100 KB, parsed while the caller runs the handler.
    ("dynamo", "long texts", 0.05), ("quorla streaming", "long texts", 0.05),
    # A stream of 48 MB read 4 MB at a time by a handler that needs no GIL.
    ("trevia", "stream", 0.1), ("def", "stream", 0.1),
    # One value of 30 MB at an interval longer than the read: taking the GIL back after a release
    # would cost more than the whole read.
    ("quorla streaming", "300 long texts", 0.5), ("def", "long attribute", 0.5)])
@pytest.mark.alone
def test_a_read_beside_a_busy_thread_at_a_long_switch_interval(reader, source, interval):
    """Each time a read lets go of the GIL, taking it back waits up to a switch interval beside a
    busy thread: the read takes at most three times what ElementTree's takes, plus 0.5 s (in one of
    three tries, so that a loaded machine's scheduling, which may cost a read one more interval,
    does not count)."""
    make = BUSY_SOURCES[source]

    def within():
        ours = beside_busy_thread(lambda: FAILING_READERS[reader](make()), interval)
        theirs = beside_busy_thread(lambda: found_by_iterparse(reader, make()), interval)
        below(ours, 3 * theirs + 0.5, "seconds of the read, then of ElementTree's", theirs)

    retried(within)


# --- the edges of a stream ------------------------------------------------------------------------

# Every cut of a byte order mark and a declaration of an encoding expat lacks (whose handler calls
# the interpreter's codecs) into two or three reads, then a value long enough to be parsed without
# the GIL or on a helper thread: the codec runs with the GIL held, or the process crashes.
CUTS = textwrap.dedent("""
    import sys
    from korvel.external.dynamo import get_dynamo_result
    from korvel.external.trevia.trevia import TreviaAnalysis

    ns = sys.argv[1]
    head = b"\\xef\\xbb\\xbf<?xml version='1.0' encoding='windows-1252'?>"
    data = (head + f"<doc xmlns:t='{ns}'>".encode() + b"<e>" + b"x" * (4 << 20)
            + b"</e><t:def uri='\\x80'/><Node guid='ab-cd'><output0 value='\\x80'/></Node></doc>")

    class Reads:
        def __init__(self, cuts):
            bounds = [0, *cuts, len(data)]
            self.values = [data[a:b] for a, b in zip(bounds, bounds[1:])]
        def tell(self):
            return 0
        def seek(self, at, whence=0):
            pass
        def read(self, size=-1):
            return self.values.pop(0) if self.values else b""

    # Every cut into two reads; into three within the first bytes, which tell whether a declaration
    # may come (a handler that needs the GIL is parsed on a helper thread only past it).
    cuts = [(i,) for i in range(1, len(head) + 1)] + [(i, j) for j in range(2, 9) for i in range(1, j)]
    for cut in cuts:
        got = [TreviaAnalysis.get_xml_def_name(Reads(cut))]
        if cut[-1] <= 8:
            got.append(get_dynamo_result(Reads(cut), "abcd"))
        if set(got) != {"\\u20ac"}:
            print(cut, got)
""")


def test_a_declared_encoding_is_read_with_the_gil_however_the_head_is_cut():
    run = subprocess.run([sys.executable, "-c", CUTS, NS["t"]], capture_output=True, text=True, timeout=120, env=ENV)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")


# Every module that reads XML, after the expat modules were dropped from sys.modules, collected,
# their memory given to other objects, and imported again (as module reloaders do).
REIMPORTED = textwrap.dedent("""
    import gc, io, sys
    from korvel.external.dynamo import get_dynamo_result
    from korvel.external.quorla.quorla import QuorlaOutputFileParser
    from korvel.external.trevia.trevia import TreviaAnalysis

    ns = sys.argv[1]
    doc = (f"<doc xmlns:t='{ns}'><SectionConcreteCheckResult><SectionId>3</SectionId>"
           "</SectionConcreteCheckResult><t:def uri='x.def'/>"
           "<Node guid='ab-cd'><output0 value='v'/></Node></doc>").encode()
    reads = [lambda: get_dynamo_result(io.BytesIO(doc), "abcd"),
             lambda: [s.id_ for s in QuorlaOutputFileParser(io.BytesIO(doc)).section_results()],
             lambda: TreviaAnalysis.get_xml_def_name(io.BytesIO(doc))]
    print([read() for read in reads])
    for name in [k for k in sys.modules if k in ("pyexpat", "_elementtree") or k.startswith("xml")]:
        del sys.modules[name]
    gc.collect()
    junk = [b"\\xff" * size for size in range(200, 600) for _ in range(40)]
    import xml.etree.ElementTree
    print([read() for read in reads])
""")


def test_every_reader_reads_after_the_expat_modules_are_imported_again():
    run = fresh.finish(fresh.start(REIMPORTED, args=[NS["t"]]))
    expected = "['v', [3], 'x.def']\n"
    assert (run.returncode, run.stdout, run.stderr) == (0, expected * 2, "")


class Handover(Dropping):
    """A body that hands over to a second reader after its first part: `read` is rebound."""

    def read(self, size=-1):
        self.reads += 1
        self.read = io.BytesIO(b"".join(self.chunks[1:])).read
        return self.chunks[0]


def stop():
    raise StopIteration


@pytest.mark.parametrize("reader", FAILING_READERS)
def test_read_is_looked_up_before_each_read_and_a_stop_iteration_is_an_error(reader):
    stream = Handover(HELD, lost)
    assert outcome(lambda: FAILING_READERS[reader](stream)) == outcome(lambda: found_by_iterparse(reader, Handover(HELD, lost)))
    # read() raising StopIteration inside the loop of a generator (iterparse's): PEP 479's error.
    search = FAILING_READERS[reader]
    if reader == "quorla streaming":
        search = lambda f: list(QuorlaOutputFileParser(f).section_results())  # noqa: E731
    with pytest.raises(RuntimeError, match="^generator raised StopIteration$") as caught:
        search(Dropping(HELD[:1], stop))
    assert type(caught.value.__cause__) is StopIteration


class Reseated(Dropping):
    """A stream whose reads rebind its seek, which then records where it is sent."""

    def read(self, size=-1):
        self.seek = lambda at, whence=0: self.seeks.append(at)
        return super().read(size)


@pytest.mark.parametrize("reader", ["trevia", "def", "dynamo", "quorla streaming"])
def test_the_position_is_put_back_through_seek_as_the_stream_has_it_after_the_read(reader):
    stream = Reseated(HELD + [b"</doc>"], lambda: b"")
    stream.seeks = []
    FAILING_READERS[reader](stream)
    assert stream.seeks == [0]


def test_ctrl_c_while_sections_are_handed_out_comes_at_the_next_section():
    """A signal whose handler raises while a chunk is parsed reaches the caller at the next section,
    not after every section that chunk completed (a parse error waits for them). The handler's
    error comes from a check well inside the parse of the first chunk, where a signal's would: an
    alarm timed to fall there lands in the caller's loop as often."""
    from tests.check_sites import at_every_check

    sec = b"<SectionConcreteCheckResult><SectionId>1</SectionId></SectionConcreteCheckResult>"

    class Read(io.BytesIO):
        def read(self, size=-1):
            hook.read = True
            return super().read(size)

    def hook():
        # About a dozen checks parse the first chunk, hundreds of sections apart.
        hook.calls += hook.read
        if hook.calls == 8:
            hook.raised = time.monotonic()
            raise KeyboardInterrupt

    def measure():
        hook.read, hook.calls = False, 0
        handed = 0
        with at_every_check(hook), pytest.raises(KeyboardInterrupt):
            for _ in QuorlaOutputFileParser(Read(b"<doc>" + sec * 100000 + b"</doc>")).section_results():
                handed += 1
                time.sleep(0.001)
        late = time.monotonic() - hook.raised
        assert handed < 100, handed
        below(late, 0.5, "seconds from the handler's error to the caller")

    retried(measure)


# Tokens that short reads leave unfinished, well-formed and not: comments (lone dashes), names,
# attribute values ('>' and the other quote inside, references), text, CDATA, instructions,
# non-ASCII text.
FRAGMENTS = [
    lambda r: b"<!--" + b"c" * r.randrange(300) + b" a > b - c -->",
    lambda r: b"<!-- a -- b -->",
    lambda r: b"<!-- x --->",
    lambda r: b"<!--" + b"c-" * r.randrange(150) + b"c-" * r.randrange(2) + b"->",
    lambda r: b"<e a='" + b'"v' * r.randrange(100) + b"' b=\"" + b"'w" * r.randrange(100) + b'"/>',
    lambda r: b"<" + b"n" * r.randrange(1, 300) + b" a='1'/>",
    lambda r: b"<e " + b"a" * r.randrange(1, 200) + b"='1' b=\"x>'y\"/>",
    lambda r: b"<e a='" + b"v>w" * r.randrange(100) + b"&amp;&#62;' b='2'>t</e>",
    lambda r: b"<e a='x<y'/>",
    lambda r: b"<e a='&bogus;'/>",
    lambda r: b"<e a b='1'/>",
    lambda r: b"<e a='1'b='2'/>",
    lambda r: b"<e>" + b"text &amp; more " * r.randrange(20) + b"</e >",
    lambda r: b"<![CDATA[ x ]] > " + b"y" * r.randrange(100) + b"]]>",
    lambda r: b"<?pi " + b"d" * r.randrange(100) + b"?>",
    lambda r: "<e a='\u00e9\u20ac'><!-- \u00e9\u20ac -->\u00e9</e>".encode(),
    lambda r: b"<e\x01/>",
    lambda r: b"\n  ",
]


def short_reads_case(seed):
    r = random.Random(seed)
    head = b"<?xml version='1.0' encoding='iso-8859-1'?>" if r.random() < 0.3 else b""
    body = [FRAGMENTS[r.randrange(len(FRAGMENTS))](r) for _ in range(r.randrange(1, 6))]
    # Text right after the table would be its tail in ElementTree when a tag follows in the same read.
    body.insert(r.randrange(len(body) + 1), TARGETS + b"<z/>")
    data = head + f"<doc xmlns:t='{NS['t']}'>".encode() + b"".join(body) + b"</doc>"
    if r.random() < 0.2:
        data = data[:r.randrange(len(data))]
    sizes = [1, 1, 2, 3, 5, 8, 64]
    chunks, at = [], 0
    while at < len(data):
        n = r.choice(sizes)
        chunks.append(data[at:at + n])
        at += n
    if r.random() < 0.5:
        chunks = chunks[:r.randrange(len(chunks) + 1)]
        return chunks, r.choice([lost, interrupted])
    return chunks + [b""], lost


@pytest.mark.parametrize("reader", FAILING_READERS)
def test_short_reads_inside_tokens_are_read_as_elementtree_reads_them(reader):
    """Values of a few bytes inside unfinished tokens, well-formed or not, then the end or a failed
    read: the same result or error, at the same position, after the same reads."""
    def read(search, chunks, failure):
        stream = Dropping(chunks, failure)
        return outcome(lambda: search(stream), (KeyboardInterrupt,)), stream.reads

    for seed in range(150):
        chunks, failure = short_reads_case(seed)
        expected = read(lambda f: found_by_iterparse(reader, f), chunks, failure)
        assert read(FAILING_READERS[reader], chunks, failure) == expected, seed


@pytest.mark.alone
@pytest.mark.parametrize("size, piece", [(200000, 1), (40 << 20, 100000)])
def test_short_reads_inside_a_long_token_take_linear_time(size, piece):
    """A long comment in reads shorter than asked for, as from a pipe or a socket (expat before 2.6
    scans an unfinished token again at every call: some 20 s and 8 s if each read were fed alone)."""
    data = b"<doc><!--" + b"z" * size + b"--><Node guid='ab-cd'><output0 value='v'/></Node></doc>"
    chunks = [data[at:at + piece] for at in range(0, len(data), piece)]

    def measure():
        stream = Dropping(chunks, lambda: b"")
        started = time.monotonic()
        assert get_dynamo_result(stream, "abcd") == "v"
        below(time.monotonic() - started, 2, "seconds of the read")

    retried(measure)


@pytest.mark.alone
@pytest.mark.parametrize("token", [
    lambda n: b"<!--" + b"z-" * n + b"z-->",
    lambda n: b"<e a='" + b'z"' * n + b"'/>",
], ids=["dashes in a comment", "the other quote in a value"])
def test_short_reads_inside_a_long_token_with_lone_marks_take_linear_time(token):
    """16-byte reads that each hold a lone '-' of a comment, or the quote that did not open the
    value: four times the bytes take about four times as long, not sixteen (expat before 2.6 would
    scan the token again at every read)."""
    def took(n):
        data = b"<doc>" + token(n) + b"<Node guid='ab-cd'><output0 value='v'/></Node></doc>"
        stream = Dropping([data[at:at + 16] for at in range(0, len(data), 16)], lambda: b"")
        got = []
        spent = seconds(lambda: got.append(get_dynamo_result(stream, "abcd")))
        assert got == ["v"]
        return spent

    def measure():
        small = min(took(25_000) for _ in range(3))
        below(took(100_000), 8 * small + 0.05, "seconds of four times the bytes, then of the best of one", small)

    retried(measure)
