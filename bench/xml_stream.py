"""The XML readers under conditions of their own (the timed comparisons with iterparse share
bench/xml_compare.py). By default it measures huge tokens: every XML reader of korvel (trevia's output parser and
definition-file lookup, dynamo's result lookup, quorla's two output parsers) on one 60 MB
attribute and on one 60 MB comment, each against the same bytes in 1 KB tokens, in fresh
interpreters: time and peak memory above the interpreter's baseline. expat before 2.6 scans an
unfinished token again with every call; the target is that a huge token costs at most 4 times
the small tokens, and its peak stays within a few times the token (under 400 MB).

With --ctrl-c it measures instead how long Ctrl-C takes to end each reader inside one element name
of --size-mb (200 MB by default): expat completes such a name in one call of seconds, which runs on
a helper thread while the caller answers signals. SIGINT is sent at several moments once the name
has been read; the target is the worst answer under 0.5 s.

With --ticker it measures instead how long other threads wait during each streaming reader on
files of --size-mb (100 MB by default) read from disk: a thread ticking every millisecond records its
longest wait (tests/ticker.py), in a fresh interpreter, three times per reader; beside each, the same
search written with ElementTree's iterparse. The target is each reader's best run under 0.1 s.

With --one-read-ticker it measures instead the 1 ms ticker's longest wait (best of --repeat fresh
interpreters) during one read() of --size-mb (500 by default) that holds markup and then one long
comment, with and without a declaration, beside the same with --against's korvel: the call that
completes the comment, and the free of the value, must not hold other threads up. The target is
each best wait under 0.1 s.

With --one-read it measures instead each streaming reader on the files of --ticker (--size-mb 60
by default) handed out by one read(), as a stream that holds the whole document does, with and
without an XML declaration in front: time and peak memory above the baseline (the bytes loaded),
the best of --repeat fresh interpreters. --against DIR runs the same with the korvel in DIR (the
python/ folder of another tree's in-place build), alternating the two, for a side-by-side figure.

With --price it measures instead what each streaming reader costs against other builds: the
whole file handed out by one read() of 4 MB, 50 MB and 200 MB, a 50 MB file handed out 64 KB
per read() (a pipe or a socket, whatever the reader asks for), and the same file opened and read
as the reader asks (--shape picks among one, pieces, file); and quorla's whole-document
OutputFileParser (its section ids) over the same 4, 50 and 200 MB in memory. Each runs in fresh
interpreters that alternate between this build and each --against DIR (repeatable); the median of
--repeat (5) for time (a 4 MB read: the best of ten after a first), the largest peak above the
bytes loaded. The target is each time within 10% of the best other build's, and no bytes value
copied: each peak within 10% of the other builds' least, plus a few MB. --cpu N runs every
process on core N.

With --trickle it measures instead a long attribute handed out as a first read of --sizes MB
(comma-separated; 1,4 by default) and then 1-byte reads to its end, as a pipe may hand it out, for
trevia's definition lookup, in fresh interpreters: CPU time and peak memory above the start, beside
ElementTree's iterparse where its expat (2.6 on) parses such reads in linear time, and beside each
--against DIR. The target is linear time (a 4 MB attribute about four times a 1 MB one), each peak
within ElementTree's plus a few tens of MB, and ElementTree's reads and result.

Run: PYTHONPATH=python python3 bench/xml_stream.py [--size-mb 60] [--ctrl-c | --ticker | --one-read [--against DIR]
     | --one-read-ticker [--against DIR] | --price [--against DIR ...] [--reader NAME ...] [--shape S ...] [--cpu N]
     | --trickle [--sizes 1,4] [--against DIR ...]]
"""

import argparse
import os
import signal
import subprocess
import sys
import textwrap
import time

from xml_compare import DATA, run

# --- huge tokens ----------------------------------------------------------------------------------

NS = "urn:trevia:xml"  # OutputFileParser._NS["trevia"]; kept literal so generating needs no build

# What every reader looks for, after the tokens.
TARGETS = (f'<t:table name="T"><t:obj><t:r h="R"><t:h><t:h0 t="c"/></t:h><t:row><t:p0 v="1"/></t:row></t:r>'
           f'</t:obj></t:table><t:def uri="found.def"/><Node guid="ab-cd"><output0 value="found"/></Node>'
           "<SectionConcreteCheckResult><SectionId>3</SectionId></SectionConcreteCheckResult>")

# Each token kind: (how one token of n bytes is written, bytes of markup around the n).
KINDS = {
    "attribute": (lambda n: b'<a v="' + b"x" * n + b'"/>', 9),
    "comment": (lambda n: b"<!--" + b"x" * n + b"-->", 7),
}

READERS = {
    "trevia get_result": ("from korvel.external.trevia.trevia import OutputFileParser",
                          "OutputFileParser.get_result(f, 'T')"),
    "trevia get_xml_def_name": ("from korvel.external.trevia.trevia import TreviaAnalysis",
                                "TreviaAnalysis.get_xml_def_name(f)"),
    "dynamo get_dynamo_result": ("from korvel.external.dynamo import get_dynamo_result",
                                 "get_dynamo_result(f, 'abcd')"),
    "quorla OutputFileParser": ("import io; from korvel.external.quorla.quorla import OutputFileParser",
                                "OutputFileParser(io.BytesIO(f.read())).section_ids"),
    "QuorlaOutputFileParser": ("from korvel.external.quorla.quorla import QuorlaOutputFileParser",
                               "[s.id_ for s in QuorlaOutputFileParser(f).section_results()]"),
}

TIMED = textwrap.dedent("""
    import resource, sys, time
    {imports}
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    with open(sys.argv[1], "rb") as f:
        found = {call}
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert found, found
    print(elapsed, (after - before) / 1024)
""")


def token_file(kind, size_mb, huge):
    """The document of one token kind: one token of size_mb, or the same bytes in 1 KB tokens."""
    path = os.path.join(DATA, f"tokens-{kind}-{'huge' if huge else 'small'}-{size_mb}mb.xml")
    if not os.path.exists(path):
        write, markup = KINDS[kind]
        total = size_mb << 20
        with open(path + ".tmp", "wb") as out:
            out.write(f'<?xml version="1.0" encoding="UTF-8"?><doc xmlns:t="{NS}">'.encode())
            if huge:
                out.write(write(total - markup))
            else:
                token = write(1024 - markup)
                out.write(token * (total // len(token)))
            out.write(f"{TARGETS}</doc>".encode())
        os.replace(path + ".tmp", path)
    return path


def huge_tokens():
    """Times every reader on the huge and small token files; prints PASS when each huge token costs at
    most 4 times its small tokens and peaks under 400 MB; returns the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=60)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    ok = True
    print(f"{'reader':26} {'token':10} {'one huge':>16} {'1 KB tokens':>16} {'ratio':>6}")
    for reader, (imports, call) in READERS.items():
        code = TIMED.format(imports=imports, call=call)
        for kind in KINDS:
            measured = {}
            for huge in (True, False):
                path = token_file(kind, args.size_mb, huge)
                runs = [list(map(float, run(code, path))) for _ in range(args.repeat)]
                measured[huge] = (min(r[0] for r in runs), max(r[1] for r in runs))
            (big, big_peak), (small, small_peak) = measured[True], measured[False]
            ratio = big / small
            ok = ok and ratio <= 4 and big_peak < 400
            print(f"{reader:26} {kind:10} {big:6.2f} s {big_peak:4.0f} MB {small:6.2f} s {small_peak:4.0f} MB"
                  f" {ratio:5.1f}x")
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


# --- Ctrl-C inside one huge name ---------------------------------------------------------------------

INTERRUPTED = textwrap.dedent("""
    import io, sys, time
    {imports}
    with open(sys.argv[1], "rb") as f:
        print(f.fileno(), flush=True)
        try:
            found = {call}
            time.sleep(10)  # a read that ended first answers here
        except KeyboardInterrupt:
            print(time.monotonic(), flush=True)
""")


def read_position(pid, fd):
    with open(f"/proc/{pid}/fdinfo/{fd}") as info:
        return int(info.readline().split()[1])


def ctrl_c():
    """Sends SIGINT to every reader at several moments after it has read a huge name; prints the
    worst time to KeyboardInterrupt and PASS when each is under half a second; returns the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=200)
    parser.add_argument("--ctrl-c", action="store_true")
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"name-{args.size_mb}mb.xml")
    if not os.path.exists(path):
        with open(path + ".tmp", "wb") as out:
            out.write(b"<doc><")
            for _ in range(args.size_mb):
                out.write(b"n" * (1 << 20))
            out.write(b"/></doc>")
        os.replace(path + ".tmp", path)
    ok = True
    for reader, (imports, call) in READERS.items():
        worst = 0.0
        for delay in (0.0, 0.2, 0.5, 1.0):
            child = subprocess.Popen([sys.executable, "-c", INTERRUPTED.format(imports=imports, call=call), path],
                                     stdout=subprocess.PIPE, text=True)
            fd = int(child.stdout.readline())
            while read_position(child.pid, fd) < args.size_mb << 20 and child.poll() is None:
                time.sleep(0.001)
            time.sleep(delay)
            child.send_signal(signal.SIGINT)
            sent = time.monotonic()
            out = child.communicate()[0].split()
            if out:
                worst = max(worst, float(out[0]) - sent)
        ok = ok and worst < 0.5
        print(f"{reader:26} worst {worst:.3f} s")
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


# --- other threads beside a long read -------------------------------------------------------------------

def dynamo_outputs(path, size_mb):
    """Output nodes of a few values each, the one looked for ("abcd") last."""
    def node(guid, value):
        return f'<Node guid="{guid}"><output0 value="{value}"/><output1 value="x"/></Node>\n'

    with open(path + ".tmp", "w") as out:
        out.write("<Outputs>")
        written = i = 0
        while written < size_mb << 20:
            written += out.write(node(f"{i:08x}-0000-1111", i * 1.5))
            i += 1
        out.write(node("ab-cd", "found") + "</Outputs>")
    os.replace(path + ".tmp", path)


WAITED = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[2])
    import xml.etree.ElementTree as ET
    from tests.ticker import longest_wait
    {imports}

    def search():
        with open(sys.argv[1], "rb") as f:
            return {call}

    print(longest_wait(search))
""")

# Each reader on its kind of file: (file, imports, our call, the iterparse search it replaces).
WAITING = {
    "dynamo get_dynamo_result": (
        "dynamo", "from korvel.external.dynamo import get_dynamo_result", "get_dynamo_result(f, 'abcd')",
        "next(e.find('output0').get('value') for _, e in ET.iterparse(f) if e.tag == 'Node' and e.get('guid') == 'ab-cd')"),
    "trevia get_result": (
        "trevia", "from korvel.external.trevia.trevia import OutputFileParser",
        "OutputFileParser.get_result(f, 'Wanted', parent='Parent')",
        "[e.clear() for _, e in ET.iterparse(f)]"),
    "trevia get_xml_def_name": (
        "trevia", "from korvel.external.trevia.trevia import TreviaAnalysis", "TreviaAnalysis.get_xml_def_name(f)",
        "[e.clear() for _, e in ET.iterparse(f)]"),
    "QuorlaOutputFileParser": (
        "quorla", "from korvel.external.quorla.quorla import QuorlaOutputFileParser",
        "sum(1 for s in QuorlaOutputFileParser(f).section_results())",
        "[e.clear() for _, e in ET.iterparse(f) if e.tag == 'SectionConcreteCheckResult']"),
}


def ticker():
    """Prints each reader's longest ticker waits and its iterparse twin's; PASS when each reader's
    best run is under 0.1 s; returns the exit status."""
    import quorla_output
    import trevia_output

    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--ticker", action="store_true")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    generators = {"dynamo": dynamo_outputs, "trevia": trevia_output.generate, "quorla": quorla_output.generate}
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    ok = True
    print(f"{'longest wait (ms)':26} {'ours: best':>10} {'median':>7} {'worst':>7}   {'iterparse: best':>15} {'worst':>7}")
    for reader, (kind, imports, ours, theirs) in WAITING.items():
        path = os.path.join(DATA, f"{kind}-{args.size_mb}mb.xml")
        if not os.path.exists(path):
            generators[kind](path, args.size_mb)
        waits = {}
        for label, call in (("ours", ours), ("iterparse", theirs)):
            code = WAITED.format(imports=imports, call=call)
            waits[label] = sorted(1000 * float(run(code, path, top)[0]) for _ in range(args.repeat))
        ours_ms, theirs_ms = waits["ours"], waits["iterparse"]
        ok = ok and ours_ms[0] < 100
        print(f"{reader:26} {ours_ms[0]:10.1f} {ours_ms[len(ours_ms) // 2]:7.1f} {ours_ms[-1]:7.1f}"
              f"   {theirs_ms[0]:15.1f} {theirs_ms[-1]:7.1f}")
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


# --- the whole document in one read ------------------------------------------------------------------

# A stream whose one read() hands out the whole document, and then nothing.
ONE = """class One:
        def __init__(self, data):
            self.data = data
        def tell(self):
            return 0
        def seek(self, at, whence=0):
            pass
        def read(self, size=-1):
            data, self.data = self.data, b""
            return data"""

ONE_READ = textwrap.dedent("""
    import resource, sys, time
    {imports}

    {one}

    with open(sys.argv[1], "rb") as source:
        data = source.read()
    f = One(data)
    del data
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    found = {call}
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    del found
    print(elapsed, (after - before) / 1024)
""")


def one_read_options(flag, size_mb):
    """The options of a one-read measurement, and the korvel of each build it runs (this one's
    PYTHONPATH, and --against's)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=size_mb)
    parser.add_argument(flag, action="store_true")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--against")
    args = parser.parse_args()
    here = os.environ.get("PYTHONPATH", "")
    return args, {"this": here} | ({"against": os.path.abspath(args.against)} if args.against else {})


def one_read():
    """Prints each streaming reader's time and peak over one read of the whole file, with and without
    a declaration (and beside it the same with --against's korvel); returns 0."""
    import quorla_output
    import trevia_output

    args, builds = one_read_options("--one-read", 60)
    os.makedirs(DATA, exist_ok=True)
    generators = {"dynamo": dynamo_outputs, "trevia": trevia_output.generate, "quorla": quorla_output.generate}
    print(f"{'one read':26} {'head':10} " + " ".join(f"{name + ': best':>14} {'peak':>7}" for name in builds))
    for reader, (kind, imports, ours, _) in WAITING.items():
        path = os.path.join(DATA, f"{kind}-{args.size_mb}mb.xml")
        if not os.path.exists(path):
            generators[kind](path, args.size_mb)
        code = ONE_READ.format(imports=imports, call=ours, one=ONE)
        for head in ("declared", "bare"):
            variant = path[:-len(".xml")] + f"-{head}.xml"
            if not os.path.exists(variant):
                with open(path, "rb") as source:
                    data = source.read()
                if data.startswith(b"<?xml"):
                    data = data[data.index(b"?>") + 2:]
                with open(variant, "wb") as out:
                    out.write(b"<?xml version='1.0' encoding='utf-8'?>" if head == "declared" else b"")
                    out.write(data)
                del data
            runs = {name: [] for name in builds}
            for _ in range(args.repeat):
                for name, top in builds.items():
                    out = subprocess.run([sys.executable, "-c", code, variant], check=True, capture_output=True,
                                         text=True, env={**os.environ, "PYTHONPATH": top}).stdout.split()
                    runs[name].append(list(map(float, out)))
            print(f"{reader:26} {head:10} " + " ".join(
                f"{min(r[0] for r in got):12.2f} s {max(r[1] for r in got):4.0f} MB" for got in runs.values()))
    return 0


# --- other threads beside one read that ends in a long token -------------------------------------------

ONE_READ_WAITED = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[2])
    from tests.ticker import longest_wait
    {imports}

    {one}

    size = int(sys.argv[1]) << 20
    head = b"<?xml version='1.0' encoding='utf-8'?>" if sys.argv[3] == "declared" else b""
    block = b"<e a='1' b='two'><f>text</f></e>" * 1000
    markup = block * (size // 2 // len(block))
    f = One(head + b"<doc>" + markup + b"<!--" + b"c" * (size - len(markup)) + b"--></doc>")
    del markup

    def search():
        try:
            return {call}
        except Exception:
            return None  # what the reader looks for is not in this document

    print(longest_wait(search))
""")


def one_read_ticker():
    """Prints each streaming reader's best ticker wait over one read ending in a long comment (and beside it
    the same with --against's korvel); PASS when each of this build's is under 0.1 s."""
    args, builds = one_read_options("--one-read-ticker", 500)
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    ok = True
    print(f"{'longest wait (ms)':26} {'head':10} " + " ".join(f"{name + ': best':>14}" for name in builds))
    for reader, (_, imports, ours, _) in WAITING.items():
        code = ONE_READ_WAITED.format(imports=imports, call=ours, one=ONE)
        for head in ("declared", "bare"):
            waits = {name: [] for name in builds}
            for _ in range(args.repeat):
                for name, path in builds.items():
                    out = subprocess.run([sys.executable, "-c", code, str(args.size_mb), top, head], check=True,
                                         capture_output=True, text=True, env={**os.environ, "PYTHONPATH": path})
                    waits[name].append(1000 * float(out.stdout))
            ok = ok and min(waits["this"]) < 100
            print(f"{reader:26} {head:10} " + " ".join(f"{min(w):14.1f}" for w in waits.values()))
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


# --- the price against other builds -----------------------------------------------------------------

# A stream that hands out 64 KB per read(), whatever it is asked for.
PIECES = """class Pieces:
        def __init__(self, f):
            self.f = f
        def tell(self):
            return self.f.tell()
        def seek(self, *args):
            return self.f.seek(*args)
        def read(self, size=-1):
            return self.f.read(65536)"""

PRICED = textwrap.dedent("""
    import resource, sys, time
    {imports}

    {one}

    {pieces}

    path, shape, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
    times = []
    if shape == "one":
        with open(path, "rb") as source:
            data = source.read()
        if calls > 1:
            f = One(data)
            found = {call}
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for _ in range(calls):
            f = One(data)
            start = time.perf_counter()
            found = {call}
            times.append(time.perf_counter() - start)
            del f
    else:
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        with open(path, "rb") as raw:
            f = Pieces(raw) if shape == "pieces" else raw
            start = time.perf_counter()
            found = {call}
            times.append(time.perf_counter() - start)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(min(times), (after - before) / 1024)
""")

# (shape, size in MB, calls per interpreter); "file" is the file itself, read as the reader asks.
PRICE_SHAPES = [("one", 4, 10), ("one", 50, 1), ("one", 200, 1), ("pieces", 50, 1), ("file", 50, 1)]
PRICE_LABELS = {"one": "one read", "pieces": "64 KB reads", "file": "file reads"}

# Each reader priced: (kind of file, imports, call, shapes); the whole-document parser takes the
# document in memory, as the one read hands it out.
PRICED_READERS = {reader: (kind, imports, ours, PRICE_SHAPES) for reader, (kind, imports, ours, _) in WAITING.items()}
PRICED_READERS["quorla OutputFileParser"] = ("quorla", *READERS["quorla OutputFileParser"],
                                             [shape for shape in PRICE_SHAPES if shape[0] == "one"])


def price():
    """Prints each streaming reader's time and peak per shape, this build beside each --against
    build; PASS when each time is within 10% of the best other build's and each peak within 10% (plus
    4 MB) of the least other's; returns the exit status."""
    import statistics

    import quorla_output
    import trevia_output

    parser = argparse.ArgumentParser()
    parser.add_argument("--price", action="store_true")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--against", action="append", default=[])
    parser.add_argument("--reader", action="append", choices=list(PRICED_READERS), help="only these (repeatable)")
    parser.add_argument("--shape", action="append", choices=list(PRICE_LABELS), help="only these (repeatable)")
    parser.add_argument("--cpu", type=int, help="the one core every process runs on")
    args = parser.parse_args()
    pin = (lambda: os.sched_setaffinity(0, {args.cpu})) if args.cpu is not None else None
    builds = {"this": os.environ.get("PYTHONPATH", "")} | {
        f"other {k + 1}": os.path.abspath(top) for k, top in enumerate(args.against)}
    os.makedirs(DATA, exist_ok=True)
    generators = {"dynamo": dynamo_outputs, "trevia": trevia_output.generate, "quorla": quorla_output.generate}
    ok = True
    print(f"median time (ms), largest peak above the bytes loaded (MB); {len(builds) - 1} other builds")
    print(f"{'reader':26} {'read':14} " + " ".join(f"{name:>17}" for name in builds))
    for reader, (kind, imports, ours, shapes) in PRICED_READERS.items():
        if args.reader and reader not in args.reader:
            continue
        for shape, size_mb, calls in shapes:
            if args.shape and shape not in args.shape:
                continue
            path = os.path.join(DATA, f"{kind}-{size_mb}mb.xml")
            if not os.path.exists(path):
                generators[kind](path, size_mb)
            code = PRICED.format(imports=imports, one=ONE, pieces=PIECES, call=ours)
            runs = {name: [] for name in builds}
            for _ in range(args.repeat):
                for name, top in builds.items():
                    out = subprocess.run([sys.executable, "-c", code, path, shape, str(calls)], check=True,
                                         capture_output=True, text=True, env={**os.environ, "PYTHONPATH": top},
                                         preexec_fn=pin)
                    runs[name].append(list(map(float, out.stdout.split())))
            times = {name: statistics.median(r[0] for r in got) for name, got in runs.items()}
            peaks = {name: max(r[1] for r in got) for name, got in runs.items()}
            others = [name for name in builds if name != "this"]
            if others:
                ok = ok and times["this"] <= 1.1 * min(times[n] for n in others)
                ok = ok and peaks["this"] <= 1.1 * min(peaks[n] for n in others) + 4
            label = f"{PRICE_LABELS[shape]} {size_mb} MB"
            print(f"{reader:26} {label:14} " + " ".join(
                f"{1000 * times[n]:9.1f} {peaks[n]:5.0f} MB" for n in builds), flush=True)
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


# --- a long attribute, then 1-byte reads ------------------------------------------------------------

TRICKLED = textwrap.dedent("""
    import sys, time
    import xml.etree.ElementTree as ET
    from korvel.external.trevia.trevia import TreviaAnalysis
    who, n = sys.argv[1], int(sys.argv[2])
    head = b"<doc xmlns:t='urn:trevia:xml'><p a='" + b"x" * n
    class Trickle:
        def __init__(self):
            self.reads = 0
        def tell(self):
            return 0
        def seek(self, *args):
            pass
        def read(self, size=-1):
            self.reads += 1
            if self.reads == 1:
                return head
            if self.reads <= n + 1:
                return b"y"
            return b"'/><t:def uri='x.def'/></doc>" if self.reads == n + 2 else b""
    def iterparse(f):
        found = ""
        for _, e in ET.iterparse(f):
            if e.tag == "{urn:trevia:xml}def":
                found = e.get("uri")
        return found
    def status(key):
        with open("/proc/self/status") as lines:
            return next(int(line.split()[1]) << 10 for line in lines if line.startswith(key))
    with open("/proc/self/clear_refs", "w") as clear:  # the peak from here on
        clear.write("5")
    start, f = status("VmRSS:"), Trickle()
    cpu = time.process_time()
    found = (TreviaAnalysis.get_xml_def_name if who == "korvel" else iterparse)(f)
    cpu = time.process_time() - cpu
    print(cpu, (status("VmHWM:") - start) / (1 << 20), found, f.reads)
""")


def trickle():
    """Prints CPU time and peak per size for each build (and ElementTree where it is linear); PASS when
    this build's time per MB stays within twice its first size's, its peak within ElementTree's plus
    40 MB, and its reads and result are ElementTree's; returns the exit status."""
    import pyexpat

    parser = argparse.ArgumentParser()
    parser.add_argument("--trickle", action="store_true")
    parser.add_argument("--sizes", default="1,4")
    parser.add_argument("--against", action="append", default=[])
    args = parser.parse_args()
    sizes = [float(size) for size in args.sizes.split(",")]
    builds = {"this": os.environ.get("PYTHONPATH", "")} | {
        f"other {k + 1}": os.path.abspath(top) for k, top in enumerate(args.against)}
    linear = pyexpat.version_info >= (2, 6)
    ok, first = True, 0.0
    print(f"CPU time (s), peak above the start (MB); ElementTree {'beside' if linear else 'left out (quadratic)'}")
    for size in sizes:
        n = int(size * (1 << 20))
        runs = {}
        for name, top in [*builds.items(), *([("ElementTree", builds["this"])] if linear else [])]:
            out = subprocess.run([sys.executable, "-c", TRICKLED, "korvel" if name != "ElementTree" else "et", str(n)],
                                 check=True, capture_output=True, text=True, env={**os.environ, "PYTHONPATH": top})
            cpu, peak, found, reads = out.stdout.split()
            runs[name] = (float(cpu), float(peak), found, int(reads))
        cpu, peak, found, reads = runs["this"]
        first = first or cpu / size
        ok = ok and (found, reads) == ("x.def", n + 3) and cpu / size <= 2 * first
        if linear:
            ok = ok and (found, reads) == runs["ElementTree"][2:] and peak <= runs["ElementTree"][1] + 40
        print(f"{size:6g} MB " + " ".join(f"{name}: {cpu:6.2f} s {peak:5.0f} MB" for name, (cpu, peak, _, _)
                                           in runs.items()), flush=True)
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    if "--trickle" in sys.argv:
        sys.exit(trickle())
    if "--price" in sys.argv:
        sys.exit(price())
    if "--one-read-ticker" in sys.argv:
        sys.exit(one_read_ticker())
    if "--ctrl-c" in sys.argv:
        sys.exit(ctrl_c())
    if "--one-read" in sys.argv:
        sys.exit(one_read())
    sys.exit(ticker() if "--ticker" in sys.argv else huge_tokens())
