"""What code other than a form pass's own receives from the pass: every list and dict tracked by the
cycle collector, as plain Python gives them, though the pass keeps its containers out of the
collector while it builds them. The nested passes that korvel's lookups, a finaliser or a C cache
run are compared with their plain-Python twins (the same result, built by Python code)."""

import copy
import functools
import gc
import weakref

import pytest
from munch import Munch

from korvel.parametrization import (DynamicArray, FunctionLookup, NumberField, OptionField, OptionListElement,
                                    OutputField, Page, Parametrization, Section, Step, Tab, TextField)

from ..collector import unseen

CTX = {"entity_id": 1, "entity_name": "e", "workspace_id": 2}


class Node:
    pass


class Sub(Parametrization):
    t = Tab("T")
    t.a = OptionField("A", options=["x", "y"], default="x")


def plain(function):
    """The plain-Python twin of a korvel pass: the same result, built by Python code."""

    def twin(self, *args, **kwargs):
        return copy.deepcopy(function(self, *args, **kwargs))

    return twin


class Watch:
    """What Python code that receives a nested pass's result sees, and whether a cycle it makes
    through the result is freed by a collection while the outer pass still runs."""

    def __init__(self):
        self.seen, self.nodes = [], []

    def look(self, result, cycle=True):
        self.seen.append(unseen(result))
        if cycle:
            node = Node()
            node.result = result
            result[0]["content"].append(node)
            self.nodes.append(weakref.ref(node))

    def returning(self, value):
        """A Python function for a FunctionLookup: looks at its argument and returns `value`."""

        def function(result):
            self.look(result)
            return value

        return function

    def collect(self, params, **kwargs):
        """A later field's visible callback."""
        gc.collect()
        self.seen.append([node() is None for node in self.nodes])
        return True


def evaluated(watch, **fields):
    """Evaluates a form with `fields` in a tab, followed by a field whose callback collects."""
    tab = Tab("T")
    for name, field in fields.items():
        setattr(tab, name, field)
    tab.z = NumberField("Z", visible=watch.collect)
    form = type("Form", (Parametrization,), {"t": tab})
    form()._generate(Munch(t=Munch({name: 1 for name in [*fields, "z"]})), **CTX)


def lookup(nested, function):
    """FunctionLookup(function, FunctionLookup(<Sub's definition pass>, Sub())): korvel's lookup hands
    the nested pass's result to a Python function."""
    return FunctionLookup(function, FunctionLookup(nested(Sub._generate_entity_type), Sub()))


class Dropping(NumberField):
    """A field whose result, which its group drops after reading it, holds `dropped`."""

    dropped = None

    def _generate(self, *args, **kwargs):
        return dict(super()._generate(*args, **kwargs), held=type(self).dropped())


def finalised(watch, nested):
    """A field whose dropped result runs a finaliser that is C code: the lookup's evaluation."""
    finaliser = functools.partial(lookup(nested, watch.returning(True))._evaluate, Munch())
    field = type("Field", (Dropping,), {"dropped": type("Dropped", (), {"__del__": staticmethod(finaliser)})})
    evaluated(watch, n=field("N"))


def released_default(watch, nested):
    """A finaliser that is C code runs a section's definition pass, kept by a C cache, as a field's
    call lets go of its keyword-only default, which a callback replaced meanwhile; a later field's
    callback reads the definition from the cache."""
    section = Section("S")
    section.a = OptionField("A", options=["x", "y"], default="x")
    definition = functools.cache(functools.partial(nested(Section._generate_entity_type), section))
    key = type("Name", (str,), {"__del__": definition})("arr")
    kwdefaults = NumberField._generate.__kwdefaults__
    before = kwdefaults["dynamic_array_name"]
    kwdefaults["dynamic_array_name"] = type(key)("arr")

    def drop(params, **kwargs):
        kwdefaults["dynamic_array_name"] = None
        return True

    def look(params, **kwargs):
        watch.look([definition(key)])
        definition.cache_clear()
        return True

    class Form(Parametrization):
        t = Tab("T")
        t.n = NumberField("N", visible=drop)
        t.m = NumberField("M", visible=look)
        t.z = NumberField("Z", visible=watch.collect)

    try:
        Form()._generate(Munch(t=Munch(n=1, m=1, z=1), arr=[Munch()]), **CTX)
    finally:
        kwdefaults["dynamic_array_name"] = before


NESTED_RUNS = {
    "visible=": lambda watch, nested: evaluated(watch, n=NumberField("N", visible=lookup(nested, watch.returning(True)))),
    "min=": lambda watch, nested: evaluated(watch, n=NumberField("N", min=lookup(nested, watch.returning(0)))),
    "max=": lambda watch, nested: evaluated(watch, n=NumberField("N", max=lookup(nested, watch.returning(9)))),
    "an OutputField's value=": lambda watch, nested: evaluated(
        watch, n=OutputField("O", value=lookup(nested, watch.returning(1)))),
    "a C finaliser": finalised,
    "a C finaliser as a call lets go of its default": released_default,
}


@pytest.mark.parametrize("run", NESTED_RUNS.values(), ids=NESTED_RUNS)
def test_a_nested_pass_that_korvel_code_hands_to_a_python_function(run):
    twin, ours = Watch(), Watch()
    run(twin, plain)
    run(ours, lambda function: function)
    assert twin.seen == [[], [True]]
    assert ours.seen == twin.seen


def cached_section(nested):
    section = type("Cached", (Section,), {"_generate_entity_type": functools.cache(nested(Section._generate_entity_type))})
    return section("S")


def with_cached_section(where, nested):
    """A form with a functools.cache'd Section (`where`: under a DynamicArray, a Tab, a Section or
    the root), whose definition a later field's override reads through the cache: the element the
    cache keeps."""
    section = cached_section(nested)
    section.a = OptionField("A", options=["x", "y"], default="x")
    seen = []

    class Later(TextField):
        def _generate_entity_type(self, name, **kwargs):
            seen.append(unseen(type(section)._generate_entity_type(section, path, view_methods=None, settings=None)))
            return super()._generate_entity_type(name, **kwargs)

    namespace = {}
    if where == "root":
        namespace["s"], path = section, "s"
    else:
        group = {"a DynamicArray": DynamicArray("R"), "a Section": Section("O")}.get(where)
        tab = namespace["t"] = Tab("T")
        if group is None:
            tab.s, path = section, "t.s"
        else:
            group.s, tab.g = section, group
            path = "s" if where == "a DynamicArray" else "t.g.s"
    namespace["later"] = Tab("L")
    namespace["later"].z = Later("Z")
    type("Form", (Parametrization,), namespace)()._generate_entity_type()
    return seen


@pytest.mark.parametrize("where", ["a DynamicArray", "a Tab", "a Section", "root"])
def test_a_cached_section_keeps_a_tracked_definition(where):
    twin = with_cached_section(where, plain)
    assert twin == [[]]
    assert with_cached_section(where, lambda function: function) == twin


def test_an_override_of_the_name_check_gets_the_list_tracked():
    seen = []

    class Form(Parametrization):
        t = Tab("T")
        t.s = Section("S")
        t.s.a = OptionField("A", options=["x", "y"], default="x")
        t.n = NumberField("N")

        def _validate_field_name(self, elements):
            seen.append(unseen(elements))
            return super()._validate_field_name(elements)

    definition = Form()._generate_entity_type()
    assert seen == [[]] and definition[0]["content"][0]["content"][0]["name"] == "t.s.a"


def name_check_in_place(check):
    """What the form's own visible callback sees when `check` takes the place of its name check."""
    seen = []

    class Form(Parametrization):
        t = Tab("T")
        t.s = Section("S")
        t.s.n = NumberField("N")

    Form._validate_field_name = check
    form = Form()
    form._visible = lambda params, **kwargs: seen.append(unseen(params)) or True
    form._generate_entity_type()
    return seen


def test_a_korvel_function_of_another_name_in_place_of_the_name_check_gets_the_list_tracked():
    twin = name_check_in_place(lambda self, elements: OptionListElement._is_visible(self, elements))
    assert twin == [[]]
    assert name_check_in_place(OptionListElement._is_visible) == twin


class Recording(dict):
    """A definition whose own __setitem__ looks at the content it is given."""

    seen = None

    def __setitem__(self, key, value):
        if key == "content":
            type(self).seen.append(unseen(value))
        super().__setitem__(key, value)


def groups_defined_by(make):
    """A form with a Tab, a Section in it, a Page and a Step, each with a field of its own, whose
    definition (`_generate_entity_type`) each returns as make(definition) gives it."""

    def defined(group):
        class Defined(group):
            def _generate_entity_type(self, *args, **kwargs):
                return make(super()._generate_entity_type(*args, **kwargs))

        return Defined

    tab = defined(Tab)("T")
    tab.s = defined(Section)("S")
    tab.s.a = OptionField("A", options=["x", "y"], default="x")
    page, step = defined(Page)("P"), defined(Step)("St")
    page.b = OptionField("B", options=["x"], default="x")
    step.c = OptionField("C", options=["x"], default="x")
    return tab, page, step


def test_a_definition_with_its_own_setitem_gets_the_content_tracked():
    Recording.seen = []
    tab, page, step = groups_defined_by(Recording)
    for name, group in {"t": tab, "p": page, "st": step}.items():
        form = type("Form", (Parametrization,), {name: group})
        form()._generate(Munch(t=Munch(s=Munch(a="x")), p=Munch(b="x"), st=Munch(c="x")), **CTX)
    assert Recording.seen == [[]] * 4  # the section, the tab, the page, the step


def test_a_definition_kept_by_a_weak_reference_gets_the_content_tracked():
    kept = weakref.WeakValueDictionary()

    def keep(definition):
        kept[len(kept)] = definition = Recording(definition)
        return definition

    Recording.seen = []
    seen = []

    def look(params, **kwargs):
        seen.append([unseen(definition["content"]) for definition in kept.values()])
        return True

    tab, page, step = groups_defined_by(keep)
    last = Page("L")
    last.z = NumberField("Z", visible=look)
    Form = type("Form", (Parametrization,), {"p": page, "st": step, "last": last})
    Form()._generate(Munch(p=Munch(b="x"), st=Munch(c="x"), last=Munch(z=1)), **CTX)
    Form = type("Form", (Parametrization,), {"t": tab, "last": Tab("L")})
    Form.last.z = NumberField("Z", visible=look)
    Form()._generate(Munch(t=Munch(s=Munch(a="x")), last=Munch(z=1)), **CTX)
    assert seen == [[[], []], [[], []]]
