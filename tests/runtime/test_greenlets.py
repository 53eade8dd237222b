"""Korvel code whose callbacks switch greenlets (as under gevent, where any callback may wait for
I/O): every kind of task that calls back into Python gives the result it gives alone, whatever
runs on the thread while it waits and whether it is ever resumed, with its containers seen by the
cycle collector again; what a suspended task leaves behind (a collecting scope, deallocations
under way, a section being built) stays with its greenlet. Crash-prone cases run in a fresh
interpreter."""

import contextvars
import io
import textwrap
import xml.etree.ElementTree as ET

import pytest

from . import fresh

# greenlet copies stacks whole, the sanitizer's guard zones included, which it reports.
greenlet = pytest.importorskip("greenlet")
pytestmark = pytest.mark.skipif(fresh.SANITIZED, reason="greenlet's stack copies read AddressSanitizer's guard zones")

# Tasks of every kind that calls back into Python, each switching wherever it calls pause(): form
# passes and definitions (a callback, a field overriding _generate_entity_type), a pager, a
# streamed value and both quorla readers over a switching read(), _element_to_dict and _serialize
# hooks. TASKS: (kind, i) pairs; alone: the result of each, run with no switch.
TASKS = """
import gc, io, json, random, sys, threading
import greenlet
import korvel.ostel as ostel
from korvel.core import File
from korvel.external.brevan import _StreamedDict
from korvel.external.quorla.quorla import OutputFileParser, QuorlaOutputFileParser
from korvel.external.trevia.trevia import Model
from korvel.parametrization import NumberField, Parametrization, Section, Tab, TextField
from tests.collector import unseen

CTX = {"entity_id": 1, "entity_name": "e", "workspace_id": 2}
state = threading.local()

def pause(where="hook"):
    switch = getattr(state, "pause", None)
    if switch:
        switch(where)

def visible(params, **kwargs):
    pause()
    return params["tab"]["s"]["n"] != 3

class Switching(NumberField):
    def _generate_entity_type(self, *args, **kwargs):
        pause()
        return super()._generate_entity_type(*args, **kwargs)

class Form(Parametrization):
    tab = Tab("Tab")
    tab.s = Section("S")
    tab.s.n = NumberField("N", visible=visible)
    tab.s.m = Switching("M")
    tab.t = TextField("T", visible=visible)
    other = Tab("Other")
    other.u = NumberField("U")

def form_pass(i):
    return Form()._generate({"tab": {"s": {"n": i % 5, "m": i}, "t": str(i)}, "other": {"u": 1}}, **CTX)

def form_definition(i):
    return Form()._generate_entity_type()

def pager(i):
    def pages(limit, offset):
        pause()
        total = i % 7
        return total, [{"n": n} for n in range(offset, min(offset + 2, total))]
    return list(ostel._iter_paginated_response(pages))

class SwitchingIO(io.BytesIO):
    def read(self, size=-1):
        pause("read")
        return super().read(size)

class SwitchingFile:
    def __init__(self, data):
        self.data = data
    def open_binary(self):
        return SwitchingIO(self.data)

def streamed(i):
    view = _StreamedDict(SwitchingFile(json.dumps({"n": i, "k": "v" * (i * 7)}).encode()), "utf-8")
    return "".join(view.stream_dict_value("k", buffer_size=16)), view["n"]

def section(n, i):
    return (f"<SectionConcreteCheckResult><SectionId>{n}</SectionId><Capacity><CheckValue>0.{i}</CheckValue>"
            f"</Capacity><ExtremeResults/></SectionConcreteCheckResult>")

def document(i):
    return ("<R>" + "".join(section(n, i) for n in range(i % 4 + 1)) + "</R>").encode()

def sections(i):
    parser = QuorlaOutputFileParser(SwitchingIO(document(i)))
    return [(r.id_, r.capacity()) for r in parser.section_results()]

class Parser(OutputFileParser):
    @classmethod
    def _element_to_dict(cls, e):
        value = super()._element_to_dict(e)
        pause()  # inside the walk of the element's parent
        return value

def raw(i):
    return Parser(SwitchingIO(document(i))).raw_results()

class Item:
    def __init__(self, i):
        self.i = i
    def _serialize(self):
        pause()
        return {"i": self.i, "l": [self.i]}

class Holder:
    def __init__(self, n):
        self.n = n
    def _serialize(self):
        pause()
        return {"H": {"items": [Item(j) for j in range(self.n)]}}

def model(i):
    m = Model()
    m._project_data = Holder(i % 5)
    return m._serialize()

KINDS = (form_pass, form_definition, pager, streamed, sections, raw, model)
TASKS = [(kind, i) for i in range(40) for kind in KINDS]


alone = [kind(i) for kind, i in TASKS]


def check(results, label):
    # Prints the kinds of the results that differ from the same task alone or hide containers.
    wrong = [TASKS[n][0].__name__ for n, r in results.items() if r != alone[n] or unseen(r)]
    print(label, wrong[:5], flush=True)
"""


def run(code):
    p = fresh.run(TASKS + textwrap.dedent(code))
    assert p.returncode == 0, p.stdout[-1000:] + p.stderr[-2000:]
    return p.stdout.splitlines()


def test_tasks_under_a_random_greenlet_scheduler_give_what_they_give_alone():
    # Each step of a task may switch back to the scheduler, which resumes a task at random; a few
    # are left suspended inside korvel code until the end, then dropped.
    out = run("""
        def scheduled(seed):
            rng = random.Random(seed)
            hub = greenlet.getcurrent()
            state.pause = lambda where: rng.random() < 0.6 and hub.switch()
            tasks = {n: greenlet.greenlet(lambda kind=kind, i=i: kind(i)) for n, (kind, i) in enumerate(TASKS)}
            results, abandoned = {}, []
            pending = list(tasks)
            while pending:
                n = rng.choice(pending)
                value = tasks[n].switch()
                if tasks[n].dead:
                    results[n] = value
                    pending.remove(n)
                elif rng.random() < 0.01:
                    abandoned.append(tasks[n])
                    pending.remove(n)
            state.pause = None
            print(0 < len(abandoned) < 20 and len(results) + len(abandoned) == len(TASKS))
            check(results, f"seed {seed}:")
            del abandoned, tasks
            gc.collect()

        for seed in (1, 2, 3):
            scheduled(seed)
        check({n: kind(i) for n, (kind, i) in enumerate(TASKS)}, "after:")
    """)
    assert out == [line for seed in (1, 2, 3) for line in ("True", f"seed {seed}: []")] + ["after: []"]


def test_tasks_on_many_threads_at_the_smallest_switch_interval():
    out = run("""
        sys.setswitchinterval(1e-6)
        results = {}

        def work(k):
            for n in range(k, len(TASKS), 4):
                kind, i = TASKS[n]
                results[n] = kind(i)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check(results, "threads:")
    """)
    assert out == ["threads: []"]


@pytest.mark.parametrize("kind, where", [("form_pass", "hook"), ("form_definition", "hook"), ("raw", "hook"),
                                         ("model", "hook"), ("sections", "read"), ("pager", "hook")])
def test_tasks_waiting_in_a_callback_while_the_thread_runs_hundreds_of_others(kind, where):
    # Two tasks switch away at their first callback of a kind (a hook, or read()); the same task
    # runs 300 times meanwhile. Then the first is resumed to its end, and the second is dropped
    # without ever coming back.
    out = run(f"""
        main = greenlet.getcurrent()
        kind = {kind}
        state.pause = lambda where: where == "{where}" and main.switch()
        resumed, dropped = greenlet.greenlet(lambda: kind(1)), greenlet.greenlet(lambda: kind(1))
        resumed.switch()
        dropped.switch()
        state.pause = None
        TASKS = [(kind, 1)] * 300
        alone = [kind(1)] * 300
        check({{n: kind(1) for n in range(300)}}, "others:")
        result = resumed.switch()
        while not resumed.dead:
            result = resumed.switch()
        check({{0: result}}, "resumed:")
        del dropped
        gc.collect()
        check({{0: kind(1)}}, "after:")
    """)
    assert out == ["others: []", "resumed: []", "after: []"]


@pytest.mark.parametrize("comes_back", [False, True])
def test_a_finaliser_that_switches_away_leaves_later_deallocations_bounded_and_freed(comes_back):
    p = fresh.run(f"""
        import weakref, greenlet, korvel.ostel as O

        class Switcher:
            def __del__(self):
                greenlet.getcurrent().parent.switch()

        def drop_pager_holding_switcher():
            box = [Switcher()]
            g = O._iter_paginated_response(lambda limit, offset: (2, [1, box.pop()] if box else []))
            next(g)
            del g

        keep = greenlet.greenlet(drop_pager_holding_switcher)
        keep.switch()
        for n in (40, 60, 1000, 100000):
            if {comes_back}:
                keep.switch()
            g = first = O._iter_paginated_response(None)
            for _ in range(n - 1):
                g = O._iter_paginated_response(g)
            w = weakref.ref(first)
            del g, first
            print(n, w() is None)
    """)
    assert p.returncode == 0, p.stderr[-2000:]
    assert p.stdout.split() == ["40", "True", "60", "True", "1000", "True", "100000", "True"]


def test_a_section_read_by_another_greenlet_while_one_builds_it_gives_the_element(monkeypatch):
    from korvel.external.quorla.quorla import QuorlaOutputFileParser

    section = (b"<SectionConcreteCheckResult><SectionId>1</SectionId><Capacity><CheckValue>0.5</CheckValue>"
               b"</Capacity><ExtremeResults/></SectionConcreteCheckResult>")
    content = b"<R>" + section * 2 + b"</R>"
    main = greenlet.getcurrent()
    element, calls = ET.Element, []

    def factory(*args):  # the first element made switches away in the middle of the build
        calls.append(args[0])
        if len(calls) == 1:
            main.switch()
        return element(*args)

    monkeypatch.setattr(ET, "Element", factory)
    first = next(QuorlaOutputFileParser(io.BytesIO(content)).section_results())
    builder = greenlet.greenlet(lambda: first._element)
    builder.switch()
    read_meanwhile = first._element  # ElementTree's twin has it: so does this one
    assert builder.switch() is read_meanwhile is first._element
    assert ET.tostring(read_meanwhile) == ET.tostring(ET.fromstring(content)[0])


def test_each_greenlet_and_context_is_a_stack_of_its_own():
    import korvel._rt_test as ours

    if ours.stack_identity_path() == "none":
        pytest.skip("the stacks of a thread are one on this interpreter")
    context = contextvars.copy_context()
    assert context.run(ours.current_stack) is context
    here = ours.current_stack()
    assert ours.current_stack() is here and isinstance(here, contextvars.Context)
    # A new greenlet starts without a context: it gets one of its own, not its parent's.
    child = greenlet.greenlet(ours.current_stack)
    theirs = child.switch()
    assert isinstance(theirs, contextvars.Context) and theirs is not here and child.gr_context is theirs
