"""Values korvel makes once and keeps (rt::Once): no thread ever waits for another's making.

A C++ function-local static with a dynamic initialiser is a lock: a second thread that reaches it
while the first runs the initialiser waits there holding the GIL, and the first, once code inside
the initialiser lets go of the GIL (a collection's finaliser on 3.11, a caller's `__eq__`, an
import), waits for it: the process hangs, at exit too. Each site here runs with Python code that
lets go of the GIL inside its making, while a second thread, an atexit handler or the exiting
interpreter reaches the same site."""

import importlib.util
import re
import shutil
import subprocess
import textwrap
import time

import pytest

from . import fresh

# ---- rt::Once itself --------------------------------------------------------------------------------

ONCE = """
import sys, threading
from korvel import _rt_test

class Value:
    dropped = []
    def __init__(self, name): self.name = name
    def __del__(self): Value.dropped.append(self.name)

# A make that fails keeps nothing: the next call makes the value again.
def failing(): raise KeyError("no")
try: _rt_test.made_once(0, failing)
except KeyError: pass
else: raise AssertionError("the error was lost")
first = _rt_test.made_once(0, lambda: Value("made"))
assert first.name == "made" and _rt_test.made_once(0, lambda: Value("later")) is first, "kept"
assert Value.dropped == [], Value.dropped  # nothing made once one is kept

# The same site reached again inside its own making: the inner value is kept, the outer dropped.
outer = _rt_test.made_once(1, lambda: (_rt_test.made_once(1, lambda: Value("inner")), Value("outer"))[1])
assert outer.name == "inner" and Value.dropped == ["outer"], (outer.name, Value.dropped)

# Another thread reaches the site while the maker waits without the GIL: it keeps its own value
# at once, and the maker's is dropped.
making, quick_kept = threading.Event(), threading.Event()
def slow():
    making.set()
    quick_kept.wait(10)  # a site that kept the other thread waiting ends it after 10 s
    return Value("slow")
seen = []
def quick():
    making.wait(10)
    seen.append(_rt_test.made_once(2, lambda: Value("quick")))
    quick_kept.set()
other = threading.Thread(target=quick)
other.start()
kept = _rt_test.made_once(2, slow)
other.join()
assert kept is seen[0] and kept.name == "quick" and Value.dropped == ["outer", "slow"], (kept.name, Value.dropped)
assert sys.getrefcount(kept) == 4, sys.getrefcount(kept)  # kept, seen[0], the Once, the call's
print("done")
"""


def test_once_keeps_the_first_value_made_and_drops_the_rest():
    p = fresh.run(ONCE)
    assert p.returncode == 0 and p.stdout == "done\n", p.stderr[-2000:]


# ---- Every site made once, reached again while its making lets go of the GIL --------------------
#
# Each site defines `first()`, whose making of the value lets go of the GIL for PAUSE seconds
# (a collection primed to run there whose finaliser sleeps, or a caller's object that sleeps), and
# `again()`, a call at the same site. A form then runs them, the other side going on once the
# making has let go of the GIL (`paused`):
#   - together: a second thread calls again() while first() makes the value;
#   - atexit: a daemon thread calls first() and an atexit handler again();
#   - parked: a daemon thread calls first(); the exiting interpreter ends it inside the making
#     (it parks), and then calls again() from a flush of sys.stdout.

PRELUDE = """
import atexit, gc, sys, threading, time
PAUSE = 0.3
paused = threading.Event()
def pause():
    # Lets go of the GIL inside the making; the other side goes on once it has begun.
    paused.set()
    time.sleep(PAUSE)
class Garbage:
    # A cycle whose finaliser lets go of the GIL.
    def __init__(self): self.me = self
    def __del__(self): pause()
held = []
def primed():
    # The next tracked allocation collects and runs a sleeping finaliser; no spare tuples or
    # dicts are left on the free lists, so korvel's next one allocates.
    gc.disable()
    gc.set_threshold(1)  # before the free lists are emptied: its call frees an argument tuple
    held.append([tuple(range(n)) for n in range(1, 9) for _ in range(2100)] + [{} for _ in range(200)])
    Garbage()
    gc.enable()
class Slow(str):
    # A key whose comparison lets go of the GIL.
    def __eq__(self, other): pause(); return str.__eq__(self, other)
    __hash__ = str.__hash__
"""

SITES = {
    # rt::kw's keyword-name tuples (brevan's base64_decode=...).
    "keyword names of a call": """
        from korvel.external.brevan import Brevan, _StreamedDict
        class SD(_StreamedDict):
            def __init__(self): pass
            def get_value_as_file(self, key, base64_decode=True): return None
        class B(Brevan):
            def __init__(self, first): self.sd = SD(); self.first = first
            def _get_result_content(self):
                if self.first: primed()
                return self.sd
        def first(): B(True)._get_result("k", as_file=True)
        def again(): B(False)._get_result("k", as_file=True)
    """,
    # The form language's own keyword-name tuples of a field's _generate.
    "keyword names of a field's call": """
        from korvel.parametrization import DownloadButton
        button = DownloadButton("Download", "m")
        def run(): button._generate("b", {}, entity_id=1, entity_name="e", workspace_id=2)
        armed = []
        def on_collection(phase, info):
            if armed and phase == "start": armed.clear(); pause()
        gc.callbacks.append(on_collection)
        def first():
            # The first collection after this one sleeps: the call's first tracked allocation.
            gc.set_threshold(1)
            held.append([tuple(range(n)) for n in range(1, 9) for _ in range(2100)])
            gc.collect(); armed.append(True)
            run()
        again = run
    """,
    # The empty dict a body's read of a name missing from the instance looks past.
    "the dict a missing attribute is looked up past": """
        from korvel.parametrization import DownloadButton
        class Element(dict):
            def __init__(self, first): super().__init__(); self.first = first
            def __setitem__(self, key, value):
                dict.__setitem__(self, key, value)
                if self.first and key == "callback_exceptions": primed()
        def button(first):
            x = DownloadButton("Download", "m")
            del x._ui_name  # the body's read goes past the instance dict
            x._generate_entity_type = lambda name: Element(first)
            return x
        def run(x):
            try: x._generate("n", {}, entity_id=1, entity_name="e", workspace_id=2)
            except AttributeError: pass
        def first(): run(button(True))
        def again(): run(button(False))
    """,
    # Whether expat copies its input: read from pyexpat.features at the first long XML read.
    "the XML parser's features": """
        import io, pyexpat
        from korvel.external.quorla.quorla import OutputFileParser
        pyexpat.features = [(Slow("XML_CONTEXT_BYTES"), 1024)] + list(pyexpat.features)
        doc = "<r a='" + "x" * (12 << 20) + "'/>"
        def first(): OutputFileParser(io.StringIO(doc))
        again = first
    """,
    # sys.getswitchinterval, looked up at the first long parse (3.13 on): a key of sys.__dict__
    # with the same hash, probed first, compares with it.
    "the switch interval's getter": """
        import io
        from korvel.external.quorla.quorla import OutputFileParser
        real = sys.__dict__.pop("getswitchinterval")
        sys.__dict__[Slow("getswitchinterval")] = None
        sys.__dict__["getswitchinterval"] = real
        doc = "<r a='" + "x" * (12 << 20) + "'/>"
        def first(): OutputFileParser(io.StringIO(doc))
        again = first
    """,
}

FORMS = {
    "together": """
        other = threading.Thread(target=lambda: (paused.wait(10), again()))
        other.start()
        first()
        other.join()
        print("done")
    """,
    "atexit": """
        atexit.register(lambda: (again(), print("done")))
        threading.Thread(target=lambda: (time.sleep(0.05), first()), daemon=True).start()  # once this one waits
        paused.wait(10)
    """,
    "parked": """
        class SlowExit:
            # Flushed by the exiting interpreter after it ended the daemon thread.
            def write(self, text, out=sys.__stdout__): return out.write(text)
            def flush(self, out=sys.__stdout__, finalizing=sys.is_finalizing, again=again, sleep=time.sleep):
                out.flush()
                if finalizing():
                    sleep(2 * PAUSE)  # the daemon thread wakes inside the making, is ended, and parks
                    again()
                    out.write("done\\n")
                    out.flush()
        threading.Thread(target=lambda: (time.sleep(0.05), first()), daemon=True).start()  # once this one waits
        paused.wait(10)
        sys.stdout = SlowExit()
    """,
}
RUNS = {"together": 3, "atexit": 1, "parked": 1}


def test_no_thread_waits_for_a_value_another_makes():
    specs = {(site, form, k): dict(code=PRELUDE + textwrap.dedent(SITES[site]) + textwrap.dedent(FORMS[form]))
             for site in SITES for form in FORMS for k in range(RUNS[form])}
    failed = []
    with fresh.started(specs) as runs:
        deadline = time.monotonic() + 60
        for key, process in runs.items():
            try:
                p = fresh.finish(process, timeout=max(1.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                failed.append((*key[:2], "hung"))
                continue
            if p.returncode != 0 or p.stdout.strip() != "done":
                failed.append((*key[:2], p.returncode, p.stdout[-200:], p.stderr[-1000:]))
    assert not failed, failed


# ---- No module keeps a guarded static ------------------------------------------------------------

GUARD = re.compile(r"\b__cxa_guard_acquire\b")


def guarded(path):
    """Whether the shared object at `path` has a function-local static with a dynamic initialiser:
    what the C++ runtime's guard guards, which the object then imports."""
    out = subprocess.run(["nm", "-D", "--undefined-only", str(path)], capture_output=True, text=True, check=True)
    return bool(GUARD.search(out.stdout))


def guarding_functions(path):
    """The functions of `path` that take a static's guard, where its symbols say (unstripped)."""
    out = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", str(path)], capture_output=True,
                         text=True).stdout
    found, function = set(), None
    for line in out.splitlines():
        header = re.match(r"[0-9a-f]+ <(.*)>:$", line)
        if header:
            function = header.group(1)
        elif GUARD.search(line) and "call" in line:
            found.add(function)
    return sorted(found) or ["(stripped: build in place with tools/dev-build to see which)"]


needs_binutils = pytest.mark.skipif(not shutil.which("nm"), reason="nm (binutils) is not installed")


@needs_binutils
def test_no_module_keeps_a_guarded_static():
    # Every value made once goes through rt::Once (rt.h), which has no guard.
    paths = [importlib.util.find_spec(name).origin for name in fresh.korvel_modules()]
    assert len(paths) > 30
    offenders = {path: guarding_functions(path) for path in paths if guarded(path)}
    assert not offenders, offenders


@needs_binutils
@pytest.mark.skipif(not shutil.which("g++"), reason="no C++ compiler")
@pytest.mark.parametrize("body, found", [
    ("static int value = made(); return value;", True),
    ("static std::string text(\"kept\"); return (int)text.size();", True),
    ("static constinit int value = 0; return value += made();", False),
    ("static const int value = 7; return value;", False),
])
def test_the_check_finds_a_guarded_static(tmp_path, body, found):
    source = tmp_path / "site.cpp"
    source.write_text("#include <string>\nint made();\nint site() { " + body + " }\n")
    library = tmp_path / "site.so"
    subprocess.run(["g++", "-std=c++20", "-O2", "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    assert guarded(library) is found
