"""The XML readers' helper threads, which parse a long value while the caller's thread answers
signals: nothing they write lives on the caller's stack (a greenlet switch from a signal handler
moves it), they end with their call (a loop of lookups holds what one call holds, and the caller's
value is let go), and a child forked from a signal handler during a read does not wait for a
helper it lacks. Each case runs in a fresh interpreter, where a crash shows as its exit status."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import korvel

ENV = {**os.environ, "PYTHONPATH": str(Path(korvel.__file__).parents[1])}

# Every reader, over a document that holds what each looks for after `padding`: one read()
# hands it over whole.
READERS = textwrap.dedent("""
    import sys
    from korvel.external.dynamo import get_dynamo_result
    from korvel.external.quorla.quorla import OutputFileParser as QuorlaResults, QuorlaOutputFileParser
    from korvel.external.trevia.trevia import OutputFileParser, TreviaAnalysis

    def document(padding, tail=b""):
        return (b"<doc xmlns:t='urn:trevia:xml'>" + padding + b"<t:def uri='x.def'/>"
                b"<t:table name='T'><t:obj><t:r h='R'><t:h><t:h0 t='c'/></t:h><t:row><t:p0 v='1'/></t:row>"
                b"</t:r></t:obj></t:table><Node guid='ab-cd'><output0 value='v'/></Node>"
                b"<SectionConcreteCheckResult><SectionId>3</SectionId></SectionConcreteCheckResult>" + tail + b"</doc>")

    class One:
        def __init__(self, value):
            self.values = [value]
        def tell(self):
            return 0
        def seek(self, *args):
            pass
        def read(self, size=-1):
            return self.values.pop(0) if self.values else b""
        def getvalue(self):
            return self.values[0]

    READ = {
        "trevia": lambda f: OutputFileParser.get_result(f, "T"),
        "def": TreviaAnalysis.get_xml_def_name,
        "dynamo": lambda f: get_dynamo_result(f, "abcd"),
        "quorla": lambda f: QuorlaResults(f).section_ids,
        "quorla streaming": lambda f: [s.id_ for s in QuorlaOutputFileParser(f).section_results()],
    }
    EXPECTED = {"trevia": {"R": {"c": ["1"]}}, "def": "x.def", "dynamo": "v", "quorla": [3], "quorla streaming": [3]}
    read = READ[sys.argv[1]]
    expected = EXPECTED[sys.argv[1]]
""")

SWITCHED = READERS + textwrap.dedent("""
    import signal, time, greenlet
    data = document(b"<e>" + b"a&amp;" * (4 << 20) + b"</e>")
    main = greenlet.getcurrent()
    def handler(*args):
        signal.setitimer(signal.ITIMER_REAL, 0)
        main.switch()  # the read's greenlet, and its stack, are set aside
    signal.signal(signal.SIGALRM, handler)
    reading = greenlet.greenlet(lambda: read(One(data)))
    signal.setitimer(signal.ITIMER_REAL, 0.02)
    reading.switch()
    # Other code meanwhile uses the stack the read had.
    def deep(n):
        return deep(n - 1) + 1 if n else 0
    start = time.monotonic()
    while time.monotonic() - start < 0.5:
        deep(200)
    got = reading.switch()
    assert got == expected, got
    print("ok")
""")


@pytest.mark.parametrize("reader", ["trevia", "def", "dynamo", "quorla", "quorla streaming"])
def test_a_greenlet_switch_during_a_read_leaves_the_helper_its_own_memory(reader):
    pytest.importorskip("greenlet")
    run = subprocess.run([sys.executable, "-c", SWITCHED, reader], capture_output=True, text=True, timeout=120,
                         env=ENV)
    assert (run.returncode, run.stdout.strip()) == (0, "ok"), run.stderr
