"""The form root and its layout groups: the editor definition (keys, order, nesting, paths), the
nesting and view checks, the reserved names, and the evaluation for one parameter set with its
callback error entries."""

import abc
import gc
import inspect
import logging
import warnings
import weakref
from collections import OrderedDict
from types import SimpleNamespace

import pytest
from munch import Munch

from korvel.errors import UserError
from korvel.parametrization import (DynamicArray, IsEqual, KorvelParametrization, Lookup, MultiSelectField,
                                    NumberField, Page, Parametrization, Section, Step, Tab, TextField, _Group)

from ..collector import unseen

CTX = {"entity_id": 1, "entity_name": "entity", "workspace_id": 2}


def fails_with(error):
    def callback(**kwargs):
        raise error

    return callback


def returns(value):
    def callback(**kwargs):
        return value

    return callback


def test_declarations():
    assert KorvelParametrization is Parametrization
    assert Step.__mro__ == (Step, Page, _Group, _Group.__bases__[0], object)
    assert isinstance(_Group.__dict__["_type"], property) and _Group.__dict__["_type"].fget.__isabstractmethod__
    assert _Group._validate.__isabstractmethod__
    group = _Group("G")
    with pytest.raises(NotImplementedError):
        group._type
    assert isinstance(Step.__dict__["_handle_step_enabled_constraint"], classmethod)
    assert isinstance(Step.__dict__["_get_step_enabled"], staticmethod)
    assert _Group.__init__.__defaults__ == (None, True)
    assert Page.__init__.__kwdefaults__ == {"views": None, "description": None, "visible": True, "width": None}
    assert _Group.__doc__ is None and Tab.__doc__ is None and Section.__doc__ is None
    assert Page.__doc__.startswith(" A Page can be used to group certain inputs")
    assert Step.__doc__.startswith(" A Step can be used to group certain inputs")
    assert Parametrization.__doc__.startswith("\n    The Parametrization class functions as the basis")


def test_empty_form_and_declaration_order():
    class Empty(Parametrization):
        _options = [1, 2]

    assert Empty()._generate_entity_type() == []
    assert Empty()._generate(Munch(), **CTX) == ([], [])

    class Form(Parametrization):
        b = NumberField("B")
        _options = ["x"]
        a = TextField("A")

    assert [e["name"] for e in Form()._generate_entity_type()] == ["b", "a"]
    assert [e["name"] for e in Form()._generate(Munch(a="", b=1), **CTX)[0]] == ["b", "a"]


@pytest.mark.parametrize("width, error", [(20, None), (80, None), (None, None), (19, ValueError), (81, ValueError),
                                          (True, TypeError), (30.0, TypeError)])
def test_form_and_page_width(width, error):
    if error is None:
        assert Parametrization(width=width)._width == width
        assert Page("P", width=width)._generate_entity_type("p")["width"] == width
        return
    texts = {ValueError: "input argument 'width' should be between 20 and 80.",
             TypeError: "input argument 'width' should be of type 'int'."}
    with pytest.raises(error) as caught:
        Parametrization(width=width)
    assert str(caught.value) == "Parametrization " + texts[error]
    with pytest.raises(error) as caught:
        Step("S", width=width)
    assert str(caught.value) == "Page/Step " + texts[error]


def test_three_layers_nest_under_content_with_dotted_paths():
    class Form(Parametrization):
        tab_1 = Tab("Tab 1", description="tip")
        tab_1.section_1 = Section("Section 1")
        tab_1.section_1.input_1 = TextField("Input")
        tab_1._note = "private"

    [tab] = Form()._generate_entity_type(view_methods=OrderedDict())
    assert list(tab) == ["title", "type", "name", "description", "parametrization_path", "content", "visible"]
    assert tab["title"] == "Tab 1" and tab["type"] == "tab" and tab["description"] == "tip"
    [section] = tab["content"]
    assert list(section) == ["title", "type", "name", "description", "parametrization_path", "content", "visible",
                             "initially_expanded"]
    assert section["name"] == section["parametrization_path"] == "tab_1.section_1"
    assert section["content"][0]["parametrization_path"] == "tab_1.section_1.input_1"
    assert list(Form.tab_1._attrs) == ["_title", "_description", "_visible", "section_1", "_note"]


def containers_holding_lists(value):
    """The lists of a result, and its dicts that hold a list (which the interpreter always tracks)."""
    if isinstance(value, list):
        yield value
        for item in value:
            yield from containers_holding_lists(item)
    elif isinstance(value, dict):
        if any(isinstance(item, list) for item in value.values()):
            yield value
        for item in value.values():
            yield from containers_holding_lists(item)


def test_passes_give_their_containers_back_to_the_collector():
    # The passes keep their result out of the cycle collector while they build it; what they return,
    # or leave behind when they fail, is tracked again.
    seen = []

    class Spy(TextField):
        def _generate_entity_type(self, name, **kwargs):
            seen.append(super()._generate_entity_type(name, **kwargs))
            return seen[-1]

    class Broken(TextField):
        def _generate_entity_type(self, name, **kwargs):
            raise RuntimeError("boom")

    class Form(Parametrization):
        tab = Tab("Tab")
        tab.section = Section("Section")
        tab.section.text = Spy("Text")
        tab.section.number = NumberField("Number", visible=IsEqual(Lookup("tab.section.text"), "t"))

    form = Form()
    definition = form._generate_entity_type()
    evaluated, errors = form._generate(Munch(tab=Munch(section=Munch(text="t", number=1))), **CTX)
    found = [*containers_holding_lists(definition), *containers_holding_lists([evaluated, errors])]
    assert len(found) > 8 and all(gc.is_tracked(c) for c in found)

    Form.tab.section.broken = Broken("Broken")
    seen.clear()
    with pytest.raises(RuntimeError, match="boom"):
        form._generate_entity_type()
    assert seen and all(gc.is_tracked(c) for c in containers_holding_lists(seen))


def test_a_fields_own_settings_stay_seen_by_the_collector_during_a_pass():
    # The elements show the fields' own default lists: only what the pass built is kept out.
    seen = []

    def visible(params, **kwargs):
        seen.append([gc.is_tracked(Form.tab.m._default), gc.is_tracked(Form.tab.rows._default)])
        return True

    class Form(Parametrization):
        tab = Tab("Tab")
        tab.m = MultiSelectField("M", options=["a", "b"], default=["a"])
        tab.rows = DynamicArray("Rows", default=[{"n": 1}])
        tab.rows.n = NumberField("N")
        tab.t = TextField("T", visible=visible)
        other = Tab("Other", visible=visible)

    Form()._generate_entity_type()
    Form()._generate(Munch(tab=Munch(m=["a"], rows=[Munch(n=1)], t="x"), other=Munch()), **CTX)
    assert seen == [[True, True]] * len(seen) and len(seen) >= 2


class Cached(NumberField):
    """A field that returns the same dict from every call."""

    cache = None

    def _generate_entity_type(self, *args, **kwargs):
        if self.cache is None:
            self.cache = super()._generate_entity_type(*args, **kwargs)
        return self.cache


def test_a_dict_a_field_keeps_stays_seen_by_the_collector_during_a_pass():
    # A pass keeps out only the elements it built: a cached one, and what it holds, stay seen.
    seen = []

    def look():
        cache = Form.tab.c.cache
        seen.append([gc.is_tracked(cache), gc.is_tracked(cache["callback_exceptions"])])

    class Looking(TextField):
        def _generate_entity_type(self, *args, **kwargs):
            look()
            return super()._generate_entity_type(*args, **kwargs)

    class Form(Parametrization):
        tab = Tab("Tab")
        tab.c = Cached("C")
        tab.t = Looking("T", visible=lambda params, **kwargs: look() or True)

    Form()._generate_entity_type()
    Form()._generate(Munch(tab=Munch(c=1, t="x")), **CTX)
    assert seen == [[True, True]] * len(seen) and len(seen) >= 3


class Sub(Parametrization):
    tab = Tab("T")
    tab.section = Section("S")
    tab.section.a = MultiSelectField("A", options=["x", "y"], default=["x"])
    tab.b = NumberField("B")


SUB_PASSES = {
    "definition": lambda: Sub()._generate_entity_type(),
    "evaluation": lambda: Sub()._generate(Munch(tab=Munch(section=Munch(a=["x"]), b=1)), **CTX),
}


@pytest.mark.parametrize("sub_pass", SUB_PASSES.values(), ids=SUB_PASSES)
def test_a_form_a_callback_runs_reaches_it_seen_by_the_collector(sub_pass):
    # As in plain Python, every container of what the inner pass returns is seen by the collector,
    # and a cycle through it is freed while the outer pass still runs.
    class Node:
        pass

    seen = []

    def visible(params, **kwargs):
        result = sub_pass()
        seen.append(unseen(result))
        node = Node()
        node.result = result
        (result if isinstance(result, list) else result[0])[0]["content"].append(node)
        alive = weakref.ref(node)
        del node, result
        gc.collect()
        seen.append(alive() is None)
        return True

    class Form(Parametrization):
        tab = Tab("T")
        tab.n = NumberField("N", visible=visible)
        tab.m = NumberField("M")

    evaluated, _ = Form()._generate(Munch(tab=Munch(n=1, m=2)), **CTX)
    assert seen == [[], True] and not unseen(evaluated)


def caching(group):
    """A subclass of `group` whose definition pass returns the same dict from every call."""

    class Caching(group):
        cache = None  # on the class: a group's own attributes are its children

        def _generate_entity_type(self, *args, **kwargs):
            if Caching.cache is None:
                Caching.cache = super()._generate_entity_type(*args, **kwargs)
            return Caching.cache

    return Caching


def caching_groups(callback):
    """A form with a caching tab and a caching section, whose visible callbacks and a later tab's
    field call `callback`."""

    class Form(Parametrization):
        tab = caching(Tab)("T", visible=callback)
        tab.section = Section("S")
        tab.section.a = MultiSelectField("A", options=["x", "y"], default=["x"])
        tab.n = NumberField("N")
        other = Tab("O")
        other.section = caching(Section)("S", visible=callback)
        other.section.b = MultiSelectField("B", options=["x", "y"], default=["y"])
        other.section.m = NumberField("M")
        last = Tab("L")
        last.t = TextField("T", visible=callback)

    params = Munch(tab=Munch(section=Munch(a=["x"]), n=1), other=Munch(section=Munch(b=["y"]), m=2), last=Munch(t="t"))
    return Form, params


def test_a_dict_a_group_keeps_stays_seen_by_the_collector_during_a_pass():
    # The definitions a tab and a section cache, and all they hold, stay seen while their own and a
    # later tab's field's callbacks run, as in plain Python.
    seen = []

    def look(params, **kwargs):
        seen.append([unseen(type(Form.tab).cache), unseen(type(Form.other.section).cache)])
        return True

    Form, params = caching_groups(look)
    for _ in range(2):
        Form()._generate(params, **CTX)
    assert seen == [[[], []]] * 6


def test_page_and_step_elements():
    page = Page("P", views=("a", "b"))
    assert list(page._generate_entity_type("p")) == ["title", "type", "name", "description", "parametrization_path",
                                                     "content", "visible", "views", "width"]
    assert page._views == ["a", "b"]
    assert Page("P", views="a")._views == ["a"] and Page("P")._views == []
    assert Page("P", views={"x": 1, "y": 2})._views == ["x", "y"]
    with pytest.raises(TypeError) as caught:
        Page("P", views=3)
    assert str(caught.value) == "Page/Step input 'views' should be of type 'str' or 'Sequence[str]', got <class 'int'>"
    assert caught.value.__context__ is None

    def on_next(params, **kwargs):
        pass

    step = Step("S", previous_label="x" * 30, next_label="", on_next=on_next)
    element = step._generate_entity_type("s")
    assert list(element) == ["title", "type", "name", "description", "parametrization_path", "content", "views",
                             "width", "previous_label", "next_label", "has_on_next", "enabled"]
    assert element["has_on_next"] is True and element["enabled"] is None and element["next_label"] == ""
    assert Step("S")._generate_entity_type("s")["has_on_next"] is False
    evaluated = page._generate("p", Munch(), **CTX)["parametrization"]
    assert list(evaluated) == ["title", "type", "name", "description", "parametrization_path", "content", "visible",
                               "views", "width", "callback_exceptions"]
    assert list(step._generate("s", Munch(), **CTX)["parametrization"]) == [
        "title", "type", "name", "description", "parametrization_path", "content", "views", "width",
        "previous_label", "next_label", "has_on_next", "enabled"]


@pytest.mark.parametrize("make, text", [
    (lambda: Step("Step 2", previous_label="x" * 31),
     "The 'previous_label' in step 'Step 2' exceeds the maximum number of characters (31 / 30)"),
    (lambda: Step("Step 2", next_label="x" * 31),
     "The 'next_label' in step 'Step 2' exceeds the maximum number of characters (31 / 30)"),
    (lambda: Tab("T", description="x" * 201),
     "The 'description' in tab 'T' exceeds the maximum number of characters (201 / 200)"),
    (lambda: Section("S", description="x" * 201),
     "The 'description' in section 'S' exceeds the maximum number of characters (201 / 200)"),
])
def test_length_limits(make, text):
    with pytest.raises(ValueError) as caught:
        make()
    assert str(caught.value) == text


def test_callback_signatures_are_checked():
    def on_next(params, **kw):
        pass

    with pytest.raises(TypeError, match=r"^Signature of `on_next` callback 'on_next' in Step 'S' should be of format "
                                        r"func\(\.\.\., \*\*kwargs\)$"):
        Step("S", on_next=on_next)
    with pytest.raises(TypeError, match="^Signature of `enabled` callback '<lambda>' in Step 'S'"):
        Step("S", enabled=lambda params: True)
    with pytest.raises(TypeError, match="^Signature of callback function '<lambda>' in field 'T'"):
        Tab("T", visible=lambda x: True)
    Tab("T", visible=lambda **kwargs: True)
    Step("S", enabled=False)
    with pytest.raises(TypeError):
        Tab("T", "text")


def nested(outer, inner, first=None):
    if first is not None:
        setattr(outer, "first", first)
    setattr(outer, "inner", inner)

    class Form(Parametrization):
        g = outer

    return Form


@pytest.mark.parametrize("outer, inner, first, text", [
    (Tab("T"), Tab("U"), None, "Not allowed to add a Tab as attribute of a Tab ('g.inner')"),
    (Tab("T"), Step("U"), None, "Not allowed to add a Page/Step as attribute of a Tab ('g.inner')"),
    (Section("S"), Page("U"), None, "Not allowed to add a Page/Step as attribute of a Section ('g.inner')"),
    (Section("S"), Section("U"), Tab("V"), "Not allowed to add a Tab as attribute of a Section ('g.first')"),
    (Section("S"), Section("U"), None, "Not allowed to add a Section as attribute of a Section ('g.inner')"),
    (Page("P"), Step("U"), None, "Not allowed to add a Page/Step as attribute of Page ('g.inner')"),
    (Step("P"), Page("U"), None, "Not allowed to add a Page/Step as attribute of Step ('g.inner')"),
])
def test_nesting_rules_run_only_with_view_methods(outer, inner, first, text):
    form = nested(outer, inner, first)()
    form._generate_entity_type()
    form._generate(Munch(), **CTX)
    with pytest.raises(TypeError) as caught:
        form._generate_entity_type(view_methods={})
    assert str(caught.value) == text


def test_view_check_comes_before_the_children():
    page = Page("P", views=["view_map"])
    page.inner = Page("Q")

    class Form(Parametrization):
        page_1 = page

    with pytest.raises(ValueError) as caught:
        Form()._generate_entity_type(view_methods=OrderedDict(view_data=None))
    assert str(caught.value) == ("View method 'view_map' is defined in Page 'page_1', but could not be found in "
                                 "controller.")


def test_reserved_names_are_refused_in_the_content_tree_only():
    class Top(Parametrization):
        name = TextField("N")

    with pytest.raises(ValueError, match="^Not allowed to use 'name' as field name.$"):
        Top()._generate_entity_type()
    assert Top()._generate(Munch(name="x"), **CTX)[1] == []

    class Deep(Parametrization):
        tab = Tab("T")
        tab.section = Section("S")
        tab.section.f = TextField("F", name="filename")
        tab.name = TextField("ok")

    with pytest.raises(ValueError, match="^Not allowed to use 'filename' as field name.$"):
        Deep()._generate_entity_type()
    Parametrization()._validate_field_name([{"name": "a", "arrayItems": [{"name": "name"}]}])


def test_section_writes_the_expansion_setting():
    settings = SimpleNamespace(section_expansion_setting="global")
    assert Section("S")._generate_entity_type("s", settings=settings)["initially_expanded"] is None
    assert settings.section_expansion_setting == "global"
    for expanded in (False, True):
        element = Section("S", initially_expanded=expanded)._generate_entity_type("s", settings=settings)
        assert element["initially_expanded"] is expanded
        assert settings.section_expansion_setting == "local-per-section"
    assert Section("S", initially_expanded=True)._generate_entity_type("s")["initially_expanded"] is True


def test_evaluation_reports_children_before_the_group(caplog):
    class Form(Parametrization):
        tab = Tab("T")
        tab.section = Section("S", visible=fails_with(UserError("section broke")))
        tab.section.x = NumberField("X", visible=fails_with(ValueError("x broke")))
        tab.y = NumberField("Y", visible=IsEqual(Lookup("tab.section.x"), 1))

    params = Munch(tab=Munch(section=Munch(x=1), y=2))
    with caplog.at_level(logging.ERROR):
        [tab], errors = Form()._generate(params, **CTX)
    assert list(tab) == ["title", "type", "name", "description", "parametrization_path", "content", "visible",
                         "callback_exceptions"]
    section = tab["content"][0]
    assert list(section)[-2:] == ["initially_expanded", "callback_exceptions"]
    assert section["visible"] is None and section["callback_exceptions"] == [{"origin": "visible",
                                                                              "message": "section broke"}]
    assert tab["content"][1]["visible"] is True and tab["visible"] is True and tab["callback_exceptions"] == []
    assert errors == [
        {"source": "parametrization", "label": "X", "parametrization_path": "tab.section.x", "message": None},
        {"source": "parametrization", "label": "S", "parametrization_path": "tab.section", "message": "section broke"},
    ]
    assert all(list(e) == ["source", "label", "parametrization_path", "message"] for e in errors)
    assert len([r for r in caplog.records if r.exc_info]) == 2


@pytest.mark.parametrize("enabled, value, warning", [
    (False, False, None),
    (True, True, None),
    (returns(1), True, "does not evaluate to a boolean"),
    (returns(None), True, "does not evaluate to a boolean"),
    (fails_with(TypeError("no")), True, "does not evaluate to a boolean"),
    (IsEqual(Lookup("missing.key"), 1), True, "Operand 'Lookup(missing.key)' that is used to set set step enabled "
                                              "property points to a target"),
    (returns(False), False, None),
])
def test_step_enabled(enabled, value, warning):
    step = Step("S", enabled=enabled)
    step.x = NumberField("X")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = step._generate("s", Munch(s=Munch(x=1)), **CTX)
    messages = [str(w.message) for w in caught]
    assert (len(messages) == 1 and warning in messages[0]) if warning else messages == []
    element = result["parametrization"]
    assert element["enabled"] is value and "visible" not in element and "callback_exceptions" not in element
    assert result["callback_exceptions"] == []


@pytest.mark.parametrize("enabled, message", [(fails_with(UserError("stop")), "stop"),
                                              (fails_with(ValueError("x")), None), (0, None), ("yes", None)])
def test_step_enabled_errors_become_entries_after_the_children(enabled, message, caplog):
    step = Step("Step 1", enabled=enabled)
    step.x = NumberField("X", visible=fails_with(UserError("child")))
    with caplog.at_level(logging.ERROR):
        result = step._generate("step_1", Munch(), **CTX)
    assert result["parametrization"]["enabled"] is None
    assert result["callback_exceptions"] == [
        {"label": "X", "parametrization_path": "step_1.x", "message": "child"},
        {"label": "Step 1", "parametrization_path": "step_1", "message": message},
    ]


def test_step_enabled_callback_gets_keywords_only():
    seen = []

    def enabled(*args, **kwargs):
        seen.append((args, kwargs))
        return True

    params = Munch(a=1)
    assert Step._get_step_enabled(enabled, params, **CTX) is True
    assert seen == [((), {"params": params, **CTX})]
    assert "self" not in inspect.signature(Step._get_step_enabled).parameters


def test_bad_elements_fail_with_the_interpreters_errors():
    class Form(Parametrization):
        bad = 3

    with pytest.raises(AttributeError):
        Form()._generate_entity_type()
    tab = Tab("T")
    tab.value = object()
    with pytest.raises(AttributeError):
        tab._generate_entity_type("t")
    assert not isinstance(Tab, abc.ABCMeta)


def test_cyclic_trees_raise_recursion_errors():
    element = {"name": "a", "content": []}
    element["content"].append(element)
    with pytest.raises(RecursionError):
        Parametrization()._validate_field_name([element])
    tab = Tab("T")
    tab.inner = tab
    with pytest.raises(RecursionError):
        tab._generate_entity_type("t")
    with pytest.raises(RecursionError):
        tab._generate("t", Munch(), **CTX)
