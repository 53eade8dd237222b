"""Korvel code whose callbacks switch greenlets (as under gevent, where any callback may wait for
I/O): every kind of task that calls back into Python gives the result it gives alone, whatever
runs on the thread while it waits and whether it is ever resumed, with its containers seen by the
cycle collector again; what a suspended task leaves behind (a collecting scope, deallocations
under way, a section being built) stays with its greenlet. Crash-prone cases run in a fresh
interpreter."""

import contextvars
import gc
import io
import textwrap
import threading
import time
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
import contextvars, functools, gc, io, json, random, sys, threading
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

def pages_of(i):
    def pages(limit, offset):
        pause()
        total = i % 7
        return total, [{"n": n} for n in range(offset, min(offset + 2, total))]
    return pages

def pager(i):
    return list(ostel._iter_paginated_response(pages_of(i)))

class SwitchingIO(io.BytesIO):
    def read(self, size=-1):
        pause("read")
        return super().read(size)

class SwitchingFile:
    def __init__(self, data):
        self.data = data
    def open_binary(self):
        return SwitchingIO(self.data)

def view_of(i):
    return _StreamedDict(SwitchingFile(json.dumps({"n": i, "k": "v" * (i * 7)}).encode()), "utf-8")

def streamed(i):
    view = view_of(i)
    return "".join(view.stream_dict_value("k", buffer_size=16)), view["n"]

def section(n, i):
    return (f"<SectionConcreteCheckResult><SectionId>{n}</SectionId><Capacity><CheckValue>0.{i}</CheckValue>"
            f"</Capacity><ExtremeResults/></SectionConcreteCheckResult>")

def document(i):
    return ("<R>" + "".join(section(n, i) for n in range(i % 4 + 1)) + "</R>").encode()

def read_sections(results):
    return [(r.id_, r.capacity()) for r in results]

def sections(i):
    return read_sections(QuorlaOutputFileParser(SwitchingIO(document(i))).section_results())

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

def model_of(i):
    m = Model()
    m._project_data = Holder(i % 5)
    return m

def model(i):
    return model_of(i)._serialize()

KINDS = (form_pass, form_definition, pager, streamed, sections, raw, model)
TASKS = [(kind, i) for i in range(40) for kind in KINDS]

# The task as a greenlet whose `run` is korvel or C code (no Python frame first): run, its
# arguments, and what makes the task's result of what it returns.
def compiled_run(kind, i):
    same = lambda result: result
    if kind is form_pass:
        params = {"tab": {"s": {"n": i % 5, "m": i}, "t": str(i)}, "other": {"u": 1}}
        return Form()._generate, (params,), CTX, same
    if kind is form_definition:
        return Form()._generate_entity_type, (), {}, same
    if kind is pager:
        return list, (ostel._iter_paginated_response(pages_of(i)),), {}, same
    if kind is streamed:
        view = view_of(i)
        return "".join, (view.stream_dict_value("k", buffer_size=16),), {}, lambda text: (text, view["n"])
    if kind is sections:
        return list, (QuorlaOutputFileParser(SwitchingIO(document(i))).section_results(),), {}, read_sections
    if kind is raw:
        return functools.partial(Parser(SwitchingIO(document(i))).raw_results), (), {}, same
    return model_of(i)._serialize, (), {}, same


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


# How the tasks' stacks are set up: each greenlet in a context of its own; all in one context, as
# a greenlet given its parent's; in one of three; contexts changed under running tasks (their
# gr_context replaced, a switch inside Context.run); `run` korvel or C code, in one context.
STACKS = ("own contexts", "one context", "three contexts", "contexts swapped", "compiled run")


@pytest.mark.parametrize("stacks", STACKS)
def test_tasks_under_a_random_greenlet_scheduler_give_what_they_give_alone(stacks):
    # Each step of a task may switch back to the scheduler, which resumes a task at random; a few
    # are left suspended inside korvel code until the end, then dropped.
    out = run(f"""
        stacks = "{stacks}"

        def scheduled(seed):
            rng = random.Random(seed)
            hub = greenlet.getcurrent()
            contexts = [contextvars.copy_context() for _ in range(3)]

            def pause(where):
                if rng.random() >= 0.6:
                    return
                if stacks != "contexts swapped":
                    return hub.switch()
                if rng.random() < 0.5:
                    greenlet.getcurrent().gr_context = rng.choice(contexts)
                    return hub.switch()
                return contextvars.copy_context().run(hub.switch)

            state.pause = pause
            tasks, starts = {{}}, {{}}
            for n, (kind, i) in enumerate(TASKS):
                if stacks == "compiled run":
                    run, args, kwargs, finish = compiled_run(kind, i)
                    tasks[n] = greenlet.greenlet(run)
                    starts[n] = (args, kwargs, finish)
                else:
                    tasks[n] = greenlet.greenlet(lambda kind=kind, i=i: kind(i))
                    starts[n] = ((), {{}}, None)
                if stacks in ("one context", "compiled run"):
                    tasks[n].gr_context = contexts[0]
                elif stacks in ("three contexts", "contexts swapped"):
                    tasks[n].gr_context = contexts[n % 3]
            results, abandoned, finish = {{}}, [], {{}}
            pending = list(tasks)
            while pending:
                n = rng.choice(pending)
                if n in starts:
                    args, kwargs, finish[n] = starts.pop(n)
                    value = tasks[n].switch(*args, **kwargs)
                else:
                    value = tasks[n].switch()
                if tasks[n].dead:
                    results[n] = value
                    pending.remove(n)
                elif rng.random() < 0.01:
                    abandoned.append(tasks[n])
                    pending.remove(n)
            state.pause = None
            for n, make in finish.items():
                if make and n in results:
                    results[n] = make(results[n])
            print(0 < len(abandoned) < 20 and len(results) + len(abandoned) == len(TASKS))
            check(results, f"seed {{seed}}:")
            del abandoned, tasks
            gc.collect()

        for seed in (1, 2, 3):
            scheduled(seed)
        check({{n: kind(i) for n, (kind, i) in enumerate(TASKS)}}, "after:")
    """)
    assert out == [line for seed in (1, 2, 3) for line in ("True", f"seed {seed}: []")] + ["after: []"]


@pytest.mark.alone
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


@pytest.mark.parametrize("run", ["python", "list.clear"])
@pytest.mark.parametrize("comes_back", [False, True])
def test_a_finaliser_that_switches_away_leaves_later_deallocations_bounded_and_freed(comes_back, run):
    # A greenlet drops a pager whose page holds the finaliser, then chains of pagers are dropped:
    # from Python code, or each by a greenlet whose `run` is a list's clear(), so that the
    # deallocations are their first frames.
    p = fresh.run(f"""
        import weakref, greenlet, korvel.ostel as O

        class Switcher:
            def __del__(self):
                greenlet.getcurrent().parent.switch()

        def pager_holding_switcher():
            box = [Switcher()]
            g = O._iter_paginated_response(lambda limit, offset: (2, [1, box.pop()] if box else []))
            next(g)
            return g

        def drop_pager_holding_switcher():
            g = pager_holding_switcher()
            del g

        hold = [pager_holding_switcher()]
        keep = greenlet.greenlet(drop_pager_holding_switcher if "{run}" == "python" else hold.clear)
        keep.switch()
        for n in (40, 60, 1000, 100000):
            if {comes_back}:
                keep.switch()
            g = first = O._iter_paginated_response(None)
            for _ in range(n - 1):
                g = O._iter_paginated_response(g)
            w = weakref.ref(first)
            if "{run}" == "python":
                del g, first
            else:  # dropped by another greenlet whose first frame is the deallocation
                chain = [g]
                del g, first
                greenlet.greenlet(chain.clear).switch()
            print(n, w() is None)
    """)
    assert p.returncode == 0, p.stderr[-2000:]
    assert p.stdout.split() == ["40", "True", "60", "True", "1000", "True", "100000", "True"]


@pytest.mark.parametrize("run", ["python", "compiled"])
@pytest.mark.parametrize("context", ["own", "shared"])
def test_a_section_read_by_another_greenlet_while_one_builds_it_gives_the_element(monkeypatch, context, run):
    # With `run` C code, neither greenlet has run a Python frame when it reads.
    import operator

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
    read, args = ((lambda: first._element), ()) if run == "python" else (operator.attrgetter("_element"), (first,))
    builder = greenlet.greenlet(read)
    reader = greenlet.greenlet(read)
    if context == "shared":
        builder.gr_context = reader.gr_context = contextvars.copy_context()
    builder.switch(*args)
    read_meanwhile = reader.switch(*args)  # ElementTree's twin has it: so does this one
    assert builder.switch() is read_meanwhile is first._element
    assert ET.tostring(read_meanwhile) == ET.tostring(ET.fromstring(content)[0])


@pytest.mark.parametrize("kind", ["form_pass", "model", "raw"])
@pytest.mark.parametrize("context", ["a copy", "the parent's"])
def test_a_task_beside_one_waiting_in_its_context_gives_its_containers_back(kind, context):
    # A task waits in a callback in a context that another task shares (greenlets given one
    # copy_context(), or a child given its parent's); the other runs to its end meanwhile: its
    # result is seen by the collector, a cycle through it is freed, and nothing of it is held.
    out = run(f"""
        import weakref
        main = greenlet.getcurrent()
        kind = {kind}
        contextvars.copy_context()
        shared = contextvars.copy_context() if "{context}" == "a copy" else main.gr_context
        state.pause = lambda where: greenlet.getcurrent() is waiting and main.switch()
        waiting = greenlet.greenlet(lambda: kind(1))
        waiting.gr_context = shared
        waiting.switch()
        if "{context}" == "a copy":
            other = greenlet.greenlet(lambda: kind(1))
            other.gr_context = shared
            result = other.switch()
        else:
            result = kind(1)
        alone = kind(1)
        print(result == alone, unseen(result), sys.getrefcount(result) == sys.getrefcount(alone))
        del alone

        class Node:
            pass
        node = Node()
        node.result = result
        holder = result if isinstance(result, (list, dict)) else result[0]
        if isinstance(holder, list):
            holder.append(node)
        else:
            holder["node"] = node
        alive = weakref.ref(node)
        del node, holder, result
        gc.collect()
        print(alive() is None)
        state.pause = None
        result = waiting.switch()
        print(result == kind(1), unseen(result))
    """)
    assert out == ["True [] True", "True", "True []"]


def test_each_live_greenlet_is_a_stack_of_its_own_whatever_its_context():
    import korvel._rt_test as ours

    if ours.stack_identity_path() == "none":
        pytest.skip("the stacks of a thread are one on this interpreter")
    here = ours.current_stack()
    assert ours.current_stack() == here and contextvars.copy_context().run(ours.current_stack) == here
    main, shared = greenlet.getcurrent(), contextvars.copy_context()

    def deep(n, call):
        return deep(n - 1, call) if n else call()

    def hook(item):
        # A greenlet whose run is korvel code: its identity stays while Python frames take
        # further chunks of its frame data stack and give them back.
        first = ours.current_stack()
        assert deep(500, ours.current_stack) == first == ours.current_stack()
        main.switch(first)

    children = [greenlet.greenlet(ours.build_untracked) for _ in range(3)]
    for child in children:
        child.gr_context = shared
    identities = [child.switch(1, hook) for child in children]
    assert len({here, *identities}) == 4
    for child in children:
        child.switch()
    assert all(child.dead for child in children)


def suspended_on_an_ended_thread(start, count=1):
    """Greenlets that start(main, greenlet) leaves suspended inside korvel code on a thread that then
    ends, and the identities of their stacks and of the thread's own; the thread's end is reported."""
    import korvel._rt_test as ours

    held, out = [], {}

    def thread():
        held.extend(greenlet.greenlet() for _ in range(count))
        out["dropped"] = [start(greenlet.getcurrent(), g) for g in held]
        out["thread"] = ours.current_stack()

    t = threading.Thread(target=thread)
    t.start()
    t.join()
    # Up to 3.12 join() returns before the thread has quite ended.
    deadline = time.monotonic() + 10
    while not ours.stack_ended(out["thread"]) and time.monotonic() < deadline:
        time.sleep(0.001)
    return held, out


@pytest.mark.alone
@pytest.mark.parametrize("run", ["python", "compiled"])
def test_a_stack_dropped_after_its_thread_ended_leaves_its_identity_to_no_other(run):
    # The greenlets are freed without unwinding when dropped, their collecting scopes still open;
    # later stacks may reuse their memory, never their identities or their scopes.
    import korvel._rt_test as ours

    from tests.collector import unseen

    if ours.stack_identity_path() == "none":
        pytest.skip("the stacks of a thread are one on this interpreter")

    def start(main, g):
        def hook(item):
            main.switch(ours.current_stack())

        if run == "compiled":
            g.run = ours.build_untracked
            return g.switch(2, hook)
        g.run = lambda: ours.build_untracked(2, hook)
        return g.switch()

    held, ids = suspended_on_an_ended_thread(start, 100)
    assert ours.stack_ended(ids["thread"]) and all(ours.stack_ended(identity) for identity in ids["dropped"])
    held.clear()
    gc.collect()
    later, results = [], []

    def others():
        main = greenlet.getcurrent()
        tasks = [greenlet.greenlet(ours.build_untracked) for _ in range(100)]
        later.extend(task.switch(2, lambda item: main.switch(ours.current_stack())) for task in tasks)
        later.append(ours.current_stack())
        assert not any(ours.stack_ended(identity) for identity in later)
        for task in tasks:
            while not task.dead:
                result = task.switch()
            results.append(result)

    t = threading.Thread(target=others)
    t.start()
    t.join()
    assert len(set(later)) == 101 and not set(later) & {ids["thread"], *ids["dropped"]}
    assert results == [ours.build_untracked(2, None)] * 100 and not unseen(results)
    assert not ours.stack_ended(ours.current_stack())


@pytest.mark.alone
@pytest.mark.parametrize("run", ["python", "compiled"])
def test_a_section_build_dropped_with_an_ended_thread_leaves_the_element_to_later_readers(monkeypatch, run):
    # The build waits in the element factory on a thread that then ends, and its greenlet is
    # dropped: a later reader on any stack gets the element (not RecursionError, whatever memory
    # its stack reuses), and the section's nodes are freed once it is built.
    import operator

    from korvel.external.quorla.quorla import QuorlaOutputFileParser

    content = (b"<R><SectionConcreteCheckResult><SectionId>1</SectionId><Capacity><CheckValue>0.5</CheckValue>"
               b"</Capacity><SectionConcreteCheckResult><SectionId>2</SectionId></SectionConcreteCheckResult>"
               b"<ExtremeResults/></SectionConcreteCheckResult></R>")

    def sections():  # the inner one first, as its end tag comes first
        results = QuorlaOutputFileParser(io.BytesIO(content)).section_results()
        return next(results), next(results), results

    alone = ET.tostring(sections()[1]._element)
    element, once = ET.Element, [True]

    def factory(*args):
        if once and once.pop():
            greenlet.getcurrent().parent.switch()
        return element(*args)

    monkeypatch.setattr(ET, "Element", factory)
    inner, outer, _open = sections()  # the read stays open: it empties a section once past it
    section = vars(outer)["_element"]._section

    body = (lambda: outer._element) if run == "python" else operator.attrgetter("_element")

    def read(g):
        return g.switch() if run == "python" else g.switch(outer)

    def start(main, g):
        g.run = body
        read(g)

    held, _ = suspended_on_an_ended_thread(start)
    held.clear()
    gc.collect()
    got = []
    t = threading.Thread(target=lambda: got.append(read(greenlet.greenlet(body))))
    t.start()
    t.join()
    assert ET.tostring(got[0]) == alone and outer._element is got[0]
    assert vars(inner)["_element"] not in gc.get_referents(section)  # the nodes are freed


def test_a_dict_a_field_keeps_stays_seen_while_a_pass_of_its_form_waits():
    from korvel.parametrization import NumberField, Parametrization, Tab
    from tests.collector import unseen
    from tests.parametrization.test_layout import Cached

    main = greenlet.getcurrent()

    class Form(Parametrization):
        tab = Tab("Tab")
        tab.c = Cached("C")
        tab.n = NumberField("N", visible=lambda params, **kwargs: main.switch() or True)

    context = {"entity_id": 1, "entity_name": "e", "workspace_id": 2}
    waiting = greenlet.greenlet(lambda: Form()._generate({"tab": {"c": 1, "n": 2}}, **context))
    waiting.switch()
    cache = Form.tab.c.cache
    assert gc.is_tracked(cache) and gc.is_tracked(cache["callback_exceptions"])
    result = waiting.switch()
    assert waiting.dead and not unseen(result) and result[0][0]["content"][0] is cache


def test_a_cycle_through_a_callbacks_result_is_freed_while_its_pass_waits():
    # The callback of a pass that then waits in its greenlet made a cycle through a nested pass's
    # result: plain Python frees it at the next collection, the pass still waiting.
    import weakref

    import korvel._rt_test as ours

    class Node:
        pass

    watched = []

    def hook(item):
        node = Node()
        node.result = ours.build_untracked(1)
        node.result[0]["items"].append(node)
        watched.append(weakref.ref(node))
        del node
        greenlet.getcurrent().parent.switch()

    waiting = greenlet.greenlet(ours.build_untracked)
    waiting.switch(1, hook)
    gc.collect()
    assert watched[0]() is None
    waiting.switch()
    assert waiting.dead


def test_the_dicts_groups_keep_stay_seen_while_a_pass_of_their_form_waits():
    from tests.collector import unseen
    from tests.parametrization.test_layout import caching_groups

    main = greenlet.getcurrent()
    Form, params = caching_groups(lambda params, **kwargs: main.switch() or True)
    context = {"entity_id": 1, "entity_name": "e", "workspace_id": 2}
    waiting = greenlet.greenlet(lambda: Form()._generate(params, **context))
    seen = []
    result = waiting.switch()
    while not waiting.dead:  # at each callback: the tab's, the section's, the last tab's field's
        caches = [type(Form.tab).cache, type(Form.other.section).cache]
        seen.append([cache is not None for cache in caches])
        assert unseen(caches) == []
        result = waiting.switch()
    assert seen == [[True, False], [True, True], [True, True]]
    assert not unseen(result) and result[0][0] is type(Form.tab).cache


def test_a_definition_kept_by_a_weak_reference_sees_its_content_tracked_though_its_pass_never_ends():
    # The group's pass waits in a later field's callback on a thread that then ends, and its
    # greenlet is dropped: the pass never ends, and what Python code reaches is tracked meanwhile.
    import weakref

    from korvel.parametrization import NumberField, OptionField, Parametrization, Tab
    from tests.collector import unseen

    kept = weakref.WeakValueDictionary()

    class Kept(dict):
        pass

    class KeptTab(Tab):
        def _generate_entity_type(self, *args, **kwargs):
            kept[0] = definition = Kept(super()._generate_entity_type(*args, **kwargs))
            return definition

    tab, last = KeptTab("T"), Tab("L")
    tab.a = OptionField("A", options=["x", "y"], default="x")
    last.z = NumberField("Z", visible=lambda params, **kwargs: greenlet.getcurrent().parent.switch() or True)
    Form = type("Form", (Parametrization,), {"t": tab, "last": last})
    context = {"entity_id": 1, "entity_name": "e", "workspace_id": 2}

    def start(main, g):
        g.run = lambda: Form()._generate({"t": {"a": "x"}, "last": {"z": 1}}, **context)
        g.switch()

    held, _ = suspended_on_an_ended_thread(start)
    held.clear()
    gc.collect()
    assert unseen(kept[0]["content"]) == [] and kept[0]["content"][0]["name"] == "t.a"
