"""The XML readers' helper threads, which parse a long value while the caller's thread answers
signals: nothing they write lives on the caller's stack (a greenlet switch from a signal handler
moves it), they end with their call (a loop of lookups holds what one call holds, and the caller's
value is let go), and a child forked from a signal handler during a read does not wait for a
helper it lacks; and tiny reads held back inside a long token cost about their bytes. Each case runs
in a fresh interpreter, where a crash shows as its exit status."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import korvel
from tests.measured import below, holds, retried
from tests.runtime import fresh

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
    # The sanitizer's allocator keeps freed memory for a while: resident size says nothing there.
    import os
    SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
    def ended(threads):
        # A helper, or a thread that frees expat's buffer, ends a moment after its call returns.
        import os, time
        for _ in range(200):
            if len(os.listdir("/proc/self/task")) <= threads:
                return True
            time.sleep(0.01)
        return False

    read = READ[sys.argv[1]]
    expected = EXPECTED[sys.argv[1]]
""")

SWITCHED = READERS + textwrap.dedent("""
    import signal, time, greenlet
    data = document(b"<e>" + b"a&amp;" * (4 << 20) + b"</e>")
    main = greenlet.getcurrent()
    def handler(*args):
        if greenlet.getcurrent() is not reading:
            # Put off until the alarm came, before the read began: the next one comes inside.
            signal.setitimer(signal.ITIMER_REAL, 0.001)
            return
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



def run(code, reader, *args):
    return subprocess.run([sys.executable, "-c", code, reader, *args], capture_output=True, text=True, timeout=120,
                          env=ENV)


EVERY_READER = ["trevia", "def", "dynamo", "quorla", "quorla streaming"]


# greenlet copies stacks whole, the sanitizer's guard zones included, which it reports.
@pytest.mark.skipif(fresh.SANITIZED, reason="greenlet's stack copies read AddressSanitizer's guard zones")
@pytest.mark.parametrize("reader", EVERY_READER)
def test_a_greenlet_switch_during_a_read_leaves_the_helper_its_own_memory(reader):
    pytest.importorskip("greenlet")
    done = run(SWITCHED, reader)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr


# The searches that stop at their match, with a long rest after it: one call holds the document
# and expat's copy of it, and lets go of both as it returns (so peak memory stays where the first
# call put it), its helper ended.
LOOP = READERS + textwrap.dedent("""
    import os, resource
    data = document(b"", b"<p a='xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'/>" * 1_000_000)
    threads = len(os.listdir("/proc/self/task"))
    refs = sys.getrefcount(data)
    for k in range(4):
        got = read(One(data))
        assert got == expected, got
        assert sys.getrefcount(data) == refs
        if k == 0:
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
    assert SANITIZED or resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10 < peak + len(data) // 2
    assert ended(threads)
    print("ok")
""")


@pytest.mark.parametrize("reader", ["trevia", "dynamo"])
def test_a_loop_of_lookups_holds_what_one_lookup_holds(reader):
    done = run(LOOP, reader)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr


# One read() of a long value that expat takes whole: it goes to expat in pieces, so the value is
# not copied (peak memory grows by a few MB, not by the value), and a lookup that matches early
# stops with its piece rather than have expat scan the rest. Also in a single-byte encoding.
ONE_VALUE = READERS + textwrap.dedent("""
    import resource, time
    padding = b"<p a='xxxxxxxxxxxxxxxxxxx\\xc3\\xa9\\r\\nxxxxxxxxxxxxxxxxxx'/>" * 500_000
    declaration = sys.argv[2].encode()
    late, early = declaration + document(padding), declaration + document(b"", padding)
    def took(data):
        best = float("inf")
        for _ in range(2):
            start = time.perf_counter()
            got = read(One(data))
            best = min(best, time.perf_counter() - start)
            assert got == expected, got
        return best
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
    whole = took(late)
    grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10) - before
    assert SANITIZED or grown < len(late) // 2, grown
    # The early match's time against the whole, for the parent to judge.
    print("ok", *([took(early), whole] if sys.argv[1] in ("trevia", "dynamo") else []))
""")


@pytest.mark.alone
@pytest.mark.parametrize("reader, declaration", [
    *((reader, "") for reader in ["trevia", "def", "dynamo", "quorla streaming"]),
    ("dynamo", "<?xml version='1.0' encoding='ISO-8859-1'?>\n"),
    ("def", "<?xml version='1.0' encoding='windows-1252'?>\r\n"),
])
def test_one_long_value_is_parsed_without_a_copy_and_left_at_the_match(reader, declaration):
    def measure():
        done = run(ONE_VALUE, reader, declaration)
        ok, *took = done.stdout.split() or [""]
        assert (done.returncode, ok) == (0, "ok"), done.stderr
        if took:
            early, whole = map(float, took)
            below(early, whole / 3, "seconds of the early match, then of the whole", whole)

    retried(measure)


# A signal handler's exception (Ctrl-C) during the helper's parse: the read ends with it, and its
# helper and the caller's value with the read.
RAISED = READERS + textwrap.dedent("""
    import os, signal
    data = document(b"<e>" + b"a&amp;" * (4 << 20) + b"</e>")
    class Stop(Exception):
        pass
    def handler(*args):
        raise Stop
    signal.signal(signal.SIGALRM, handler)
    threads = len(os.listdir("/proc/self/task"))
    refs = sys.getrefcount(data)
    for _ in range(3):
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.02)
            read(One(data))
        except Stop:
            pass
        else:
            raise AssertionError("not interrupted")
        assert sys.getrefcount(data) == refs
    assert ended(threads)
    print("ok")
""")


@pytest.mark.parametrize("reader", EVERY_READER)
def test_an_interrupted_read_ends_its_helper(reader):
    done = run(RAISED, reader)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr


# fork() from a signal handler while the helper parses: the child has no helper. It finishes the
# read where the helper had ended before the fork, else raises RuntimeError; it never waits.
FORKED = READERS + textwrap.dedent("""
    import os, signal, warnings
    warnings.simplefilter("ignore", DeprecationWarning)  # fork() beside threads
    data = document(b"<e>" + b"a&amp;" * (4 << 20) + b"</e>")
    child = []
    def handler(*args):
        pid = os.fork()
        if pid == 0:
            signal.signal(signal.SIGALRM, signal.SIG_DFL)
            signal.alarm(20)
        else:
            child.append(pid)
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.02)
    try:
        got = read(One(data))
    except RuntimeError as error:
        got = error
    if not child:
        ok = got == expected or isinstance(got, RuntimeError) and "forked" in str(got)
        os._exit(0 if ok else 3)
    _, status = os.waitpid(child[0], 0)
    assert got == expected, got
    assert os.waitstatus_to_exitcode(status) == 0, status
    print("ok")
""")


@pytest.mark.parametrize("reader", EVERY_READER)
def test_a_child_forked_during_a_read_does_not_wait_for_the_helper(reader):
    done = run(FORKED, reader)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr


# A long first value that ends inside an attribute (as long as a reader asks for), then 1-byte
# reads to its end, as a pipe may hand them out: the reads that wait cost about their bytes, and
# linear time (expat before 2.6 scans the attribute again with every call it is given). The reads
# and result are ElementTree's, as the same shape with few tiny reads shows.
TRICKLED = READERS + textwrap.dedent("""
    import time
    import xml.etree.ElementTree as ET
    first, count = 4 << 20, int(sys.argv[2])
    def values(middle):
        data = document(b"<p a='" + b"x" * first + middle + b"'/>")
        cut = data.index(middle)
        return [data[:cut]] + [middle[k:k + 1] for k in range(len(middle))] + [data[cut + len(middle):]]
    class Trickle:
        def __init__(self, values, cpu=float("inf")):
            self.values, self.reads, self.cpu = iter(values), 0, time.process_time() + cpu
        def tell(self):
            return 0
        def seek(self, *args):
            pass
        def read(self, size=-1):
            self.reads += 1
            if self.reads % 4096 == 0 and time.process_time() > self.cpu:
                raise TimeoutError(f"{self.reads} reads")
            return next(self.values, b"")
    def by_elementtree(f):
        found = ""
        for _, e in ET.iterparse(f):
            if e.tag == "{urn:trevia:xml}def" and sys.argv[1] == "def":
                found = e.get("uri")
            elif e.tag == "Node" and sys.argv[1] == "dynamo":
                return e.find("output0").get("value")
        return found
    # Some of them fed at once (a reference), some held.
    few = values(b"yyyy&amp;yyyy")
    ours, theirs = Trickle(few), Trickle(few)
    assert (read(ours), ours.reads) == (by_elementtree(theirs), theirs.reads)
    many = values(b"y" * count)
    with open("/proc/self/statm") as statm:
        resident = int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    ours = Trickle(many, cpu=10)
    try:
        got = read(ours)
    except TimeoutError as error:
        # Past its CPU seconds: the parent's verdict, which a loaded machine may turn.
        print("slow after", error)
        sys.exit()
    assert (got, ours.reads) == (expected, theirs.reads - len(few) + len(many))
    # This process's own peak: ru_maxrss also counts the one it was forked from.
    with open("/proc/self/status") as status:
        peak = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmHWM:"))
    # A few MB: expat's buffer over the first value, and the tiny reads held (an entry each, tens of
    # bytes a read, made some 25 MB).
    assert SANITIZED or peak - resident < 14 << 20, (peak - resident) >> 20
    print("ok")
""")


@pytest.mark.alone
@pytest.mark.parametrize("reader", ["def", "dynamo"])
def test_tiny_reads_after_a_long_first_value_cost_their_bytes_and_linear_time(reader):
    def measure():
        done = run(TRICKLED, reader, str(300_000))
        assert done.returncode == 0, done.stderr
        holds(not done.stdout.startswith("slow"), done.stdout.strip())
        assert done.stdout.strip() == "ok", done.stdout

    retried(measure)
