"""The option-list fields: declarations, option cleaning, elements, and the params pass with options
from a list or a callback (per row inside a dynamic array), their errors, and option columns of tables."""

import abc
import logging
import warnings

import pytest
from munch import Munch

import korvel.parametrization as kp
from korvel.errors import UserError, _ParamNotFoundError
from korvel.parametrization import (AutocompleteField, DynamicArray, Field, IsEqual, Lookup, MultiSelectField,
                                    NumberField, OptionField, OptionListElement, Parametrization, Table, _Field,
                                    _SelectField)
from tests.signature import assert_same_signature, raw

CTX = {"entity_id": 7, "entity_name": "bridge", "workspace_id": 3}
OPTIONS = "Union[List[Union[float, str, 'OptionListElement']], Callable]"
LEADING = f"self, ui_name: str, options: {OPTIONS}, name: str = None, prefix: str = None, suffix: str = None, "
BASE_KEYS = ["name", "description", "parametrization_path", "type", "ui_name", "prefix", "suffix", "options",
             "default", "multiple", "flex", "visible", "callback_exceptions"]


def recorded(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught]


def entry(value, label=None, visible=True):
    return {"label": str(value) if label is None else label, "value": value, "visible": visible}


def returns(value):
    def options(**kwargs):
        return value

    return options


def fails_with(error):
    def options(**kwargs):
        raise error

    return options


# ---- declarations ---------------------------------------------------------------------------------


def test_classes_and_their_place_in_the_module():
    names = list(vars(kp))
    assert names[names.index("ToggleButton") + 1:][:5] == ["_SelectField", "OptionField", "MultiSelectField",
                                                             "MultipleSelectField", "AutocompleteField"]
    assert kp.MultipleSelectField is MultiSelectField and "MultipleSelectField" not in kp.__all__
    assert OptionField.__mro__ == (OptionField, _SelectField, Field, _Field, abc.ABC, object)
    assert _SelectField.__bases__ == (Field, abc.ABC) and type(_SelectField) is abc.ABCMeta
    assert _SelectField.__abstractmethods__ == frozenset({"_type"})
    with pytest.raises(TypeError):
        _SelectField(ui_name="x", name=None, prefix=None, suffix=None, options=[], default=None, flex=None,
                     visible=True)
    for cls, type_ in [(OptionField, "select"), (MultiSelectField, "select"), (AutocompleteField, "autocomplete")]:
        assert cls.__bases__ == (_SelectField,) and not cls.__abstractmethods__
        assert list(vars(cls))[2:4] == ["_type", "__init__"]
        assert vars(cls)["_type"] == type_ and cls("x", [])._type == type_
    assert _SelectField.__doc__ == " Base-class for fields with distinct choices. "
    assert OptionField.__doc__.startswith(" Present dropdown list with options for user.\n")
    assert MultiSelectField.__doc__.startswith(" Present dropdown list with options for user, in which multiple")
    assert AutocompleteField.__doc__.startswith(" Similar to `OptionField`, except for two differences:")
    getter = vars(_SelectField)["_type"]
    assert isinstance(getter, property) and getter.fget.__isabstractmethod__
    assert getter.__doc__ == " Type of select field required for frontend. "


@pytest.mark.parametrize("cls, name, signature", [
    (_SelectField, "__init__",
     f"self, *, ui_name: str, name: Optional[str], prefix: Optional[str], suffix: Optional[str], "
     f"options: {OPTIONS}, default: Optional[Union[List[Union[float, str]], float, str]], flex: Optional[int], "
     f"visible: VisibleType, multiple: bool = True, description: str = None"),
    (_SelectField, "_type", "self -> str"),
    (_SelectField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (_SelectField, "_generate", "self, name: str, params: Munch, *, entity_id: int, entity_name: str, "
                                "workspace_id: int, dynamic_array_name: str = None -> Dict[str, Any]"),
    (_SelectField, "_sanitize_and_check_options", "options: List[Union[float, str, 'OptionListElement']], "
                                                  "field_name: str = '' -> List['OptionListElement']"),
    (_SelectField, "_handle_options_constraint",
     "self, params: Munch, dynamic_array_name: str = None, *, entity_id: int, entity_name: str, "
     "workspace_id: int -> Tuple[list, Optional[dict]]"),
    (OptionField, "__init__", LEADING + "default: Union[float, str] = None, visible: VisibleType = True, "
                                        "flex: int = None, *, description: str = None, variant: str = 'standard', "
                                        "autoselect_single_option: bool = False"),
    (OptionField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (MultiSelectField, "__init__", LEADING + "default: List[Union[float, str]] = None, visible: VisibleType = True, "
                                             "flex: int = None, *, description: str = None"),
    (AutocompleteField, "__init__", LEADING + "default: Union[float, str] = None, visible: VisibleType = True, "
                                              "flex: int = None, *, description: str = None"),
])
def test_signatures(cls, name, signature):
    function = raw(cls, name)
    assert_same_signature(function, signature, qualname=f"{cls.__name__}.{name}", module="korvel.parametrization",
                          globals=vars(kp), calls=[(tuple(range(10)), {}), ((0, 1), {"variant": "radio"})])


def test_members_defaults_and_docstrings():
    assert list(vars(_SelectField))[2:8] == ["__init__", "_type", "_generate_entity_type", "_generate",
                                             "_sanitize_and_check_options", "_handle_options_constraint"]
    assert isinstance(vars(_SelectField)["_sanitize_and_check_options"], staticmethod)
    assert OptionField.__init__.__defaults__ == (None, None, None, None, True, None)
    assert OptionField.__init__.__kwdefaults__ == {"description": None, "variant": "standard",
                                                   "autoselect_single_option": False}
    assert MultiSelectField.__init__.__kwdefaults__ == AutocompleteField.__init__.__kwdefaults__ == {
        "description": None}
    assert _SelectField._sanitize_and_check_options.__doc__.startswith("Check options and strip double values\n")
    assert _SelectField._handle_options_constraint.__doc__.startswith(" Options constraint handler.\n")
    init_doc = OptionField.__init__.__doc__
    for text in ("See :class:`Field` for parameters.", "- 'radio-inline': radio buttons, horizontally positioned "
                 "(ignored in Table)", "When `autoselect_single_option=True`, expect the following behavior:",
                 "- None when nothing is selected"):
        assert text in init_doc
    assert "- empty list if no options are selected" in MultiSelectField.__init__.__doc__


# ---- construction ---------------------------------------------------------------------------------


@pytest.mark.parametrize("options", [("a", "b"), Lookup("x"), None, "ab", {"a": 1}])
def test_options_neither_list_nor_callable_are_refused(options):
    with pytest.raises(TypeError, match=r"^Use explicit option list or function$"):
        OptionField("Pick", options)


def test_callback_needs_kwargs_and_is_not_called():
    def picked(params):
        raise AssertionError("called at construction")

    with pytest.raises(TypeError) as caught:
        MultiSelectField("Pick", picked)
    assert str(caught.value) == ("Signature of callback function 'picked' in field 'Pick' should be of format "
                                 "func(..., **kwargs)")
    for accepted in (lambda **kwargs: [], lambda params, **kwargs: []):
        field = AutocompleteField("Pick", accepted)
        assert field._dynamic_options is accepted and field._options == []


def test_static_options_are_cleaned_once_and_stored():
    apple = OptionListElement("apple", "Apple")
    given = [apple, "pear", 3]
    field, _ = recorded(lambda: OptionField("Fruit", given))
    assert field._dynamic_options is None and field._multiple is False
    assert field._options[0] is apple and [o.value for o in field._options] == ["apple", "pear", 3]
    assert given == [apple, "pear", 3]
    assert MultiSelectField("Fruit", [])._options == [] and MultiSelectField("Fruit", [])._multiple is True


@pytest.mark.parametrize("options, values, messages", [
    (["a", "b", "a"], ["a", "b"],
     ["There is a duplicate option in selection field Pick: a, only the first option is used."]),
    ([1, 1.0, 2], [1, 2],
     ["There is a duplicate option in selection field Pick: 1.0, only the first option is used."]),
    ([OptionListElement(2, "two"), 2.5, "x"], [2, 2.5, "x"], ["Mixed types are used in selection field Pick: "]),
])
def test_duplicates_are_dropped_and_mixed_kinds_warned(options, values, messages):
    field, caught = recorded(lambda: OptionField("Pick", options))
    assert [o.value for o in field._options] == values
    assert len(caught) == len(messages) and all(m.startswith(e) for m, e in zip(caught, messages))
    if "Mixed" in messages[-1]:
        assert caught[-1] in ("Mixed types are used in selection field Pick: {<class 'float'>, <class 'str'>}",
                              "Mixed types are used in selection field Pick: {<class 'str'>, <class 'float'>}")


@pytest.mark.parametrize("bad, error", [("", ValueError), (None, TypeError), (True, TypeError), ([1], TypeError)])
def test_option_values_that_no_element_accepts(bad, error):
    with pytest.raises(error):
        OptionField("Pick", ["a", bad])


def test_option_field_variant():
    for variant in ("standard", "radio", "radio-inline"):
        assert OptionField("P", [], variant=variant)._variant == variant
    with pytest.raises(ValueError) as caught:
        OptionField("P", ["a"], variant="dropdown")
    assert str(caught.value) == "OptionField 'dropdown' is not a valid variant."
    with pytest.raises(TypeError, match="^Use explicit option list or function$"):
        OptionField("P", ("a",), variant="dropdown")
    assert OptionField("P", [], autoselect_single_option="yes")._autoselect_single_option == "yes"


@pytest.mark.parametrize("default", [None, [], 0, "", False])
def test_multi_select_empty_default_is_a_new_list(default):
    first, second = MultiSelectField("M", [], default=default), MultiSelectField("M", [], default=default)
    assert first._default == [] and first._default is not second._default
    given = ["a"]
    assert MultiSelectField("M", ["a"], default=given)._default is given
    assert AutocompleteField("A", [], default=default)._default is default


def test_positional_arguments_put_visible_before_flex():
    field = OptionField("P", ["a"], "stored", "$", "m", "a", False)
    assert (field._name, field._prefix, field._suffix, field._default, field._visible, field._flex) == (
        "stored", "$", "m", "a", False, None)


# ---- elements -------------------------------------------------------------------------------------


@pytest.mark.parametrize("cls, type_, multiple, extra", [
    (OptionField, "select", False, {"variant": "radio", "autoselect_single_option": True}),
    (MultiSelectField, "select", True, {}),
    (AutocompleteField, "autocomplete", False, {}),
])
def test_element(cls, type_, multiple, extra):
    kwargs = {"variant": "radio", "autoselect_single_option": True} if extra else {}
    field = cls("Pick", ["a", "b"], prefix="p", suffix="s", default="a", flex=40, description="tip", **kwargs)
    element = field._generate_entity_type("tab.pick", view_methods={}, settings=None)
    assert list(element) == BASE_KEYS + list(extra)
    assert element == {"name": "tab.pick", "description": "tip", "parametrization_path": "tab.pick", "type": type_,
                       "ui_name": "Pick", "prefix": "p", "suffix": "s", "options": [], "default": "a",
                       "multiple": multiple, "flex": 40, "visible": None, "callback_exceptions": [], **extra}
    assert cls("Pick", [], name="stored")._generate_entity_type("tab.pick")["name"] == "stored"
    again = field._generate_entity_type("tab.pick")
    assert again["options"] is not element["options"]


# ---- the params pass ------------------------------------------------------------------------------


def test_static_options_with_their_visibility():
    field = OptionField("Pick", ["a", OptionListElement("b", "B", visible=IsEqual(Lookup("flag"), 1))])
    result = field._generate("tab.pick", Munch(flag=2), **CTX)
    element = result["parametrization"]
    assert list(element) == BASE_KEYS + ["variant", "autoselect_single_option"]
    assert element["options"] == [entry("a"), entry("b", "B", False)]
    assert element["visible"] is True and element["callback_exceptions"] == [] and result["callback_exceptions"] == []
    assert field._generate("tab.pick", Munch(flag=1), **CTX)["parametrization"]["options"][1]["visible"] is True
    assert OptionField("Empty", [])._generate("e", Munch(), **CTX)["parametrization"]["options"] == []


def test_mixed_kinds_are_warned_on_every_pass():
    field, _ = recorded(lambda: OptionField("Pick", [1, "a"]))
    for _ in range(2):
        _, caught = recorded(lambda: field._generate("p", Munch(), **CTX))
        assert [m[:40] for m in caught] == ["Mixed types are used in selection field "]


def test_callback_gets_the_pass_and_its_result_is_cleaned():
    calls = []

    def options(params, entity_id, entity_name, workspace_id, **kwargs):
        calls.append((params, entity_id, entity_name, workspace_id, kwargs))
        return ["x", OptionListElement("y", visible=shown), "x"]

    def shown(params, entity_id, entity_name, workspace_id, **kwargs):
        calls.append(("shown", entity_id, entity_name, workspace_id))
        return False

    params = Munch(a=1)
    field = MultiSelectField("Pick", options)
    result, caught = recorded(lambda: field._generate("pick", params, **CTX))
    assert result["parametrization"]["options"] == [entry("x"), entry("y", visible=False)]
    assert calls == [(params, 7, "bridge", 3, {}), ("shown", 7, "bridge", 3)]
    assert caught == ["There is a duplicate option in selection field Pick: x, only the first option is used."]
    assert field._options == []


@pytest.mark.parametrize("error, message", [(UserError("No options today"), "No options today"),
                                            (ValueError("broken"), None)])
def test_failing_callback_is_logged_and_reported(caplog, error, message):
    field = OptionField("Pick", fails_with(error), visible=fails_with(UserError("hidden")))
    with caplog.at_level(logging.ERROR, logger="korvel.parametrization"):
        result = field._generate("tab.pick", Munch(), **CTX)
    element = result["parametrization"]
    assert element["options"] == [] and element["visible"] is None
    assert element["callback_exceptions"] == [{"origin": "options", "message": message},
                                              {"origin": "visible", "message": "hidden"}]
    assert result["callback_exceptions"] == [
        {"label": "Pick", "parametrization_path": "tab.pick", "message": message},
        {"label": "Pick", "parametrization_path": "tab.pick", "message": "hidden"}]
    assert [r.exc_info[1] for r in caplog.records][0] is error
    inside = field._generate("pick", Munch(arr=[{}]), dynamic_array_name="arr", **CTX)
    assert inside["callback_exceptions"] == [] and len(inside["parametrization"]["callback_exceptions"]) == 2


def test_rows_outside_an_array_are_refused_as_options():
    field = OptionField("Pick", returns([["a"], ["b"]]))
    with pytest.raises(TypeError) as caught:
        field._generate("pick", Munch(), **CTX)
    assert str(caught.value) == ("You are using an OptionListElement value which is not one of types 'int' | "
                                 "'float' | 'str'.")


ROW_A, ROW_BC = [entry("a")], [entry("b"), entry("c")]


@pytest.mark.parametrize("rows, options, error, warned", [
    ([{}, {}], [ROW_A, ROW_BC], None, False),
    ([{}, {}, {}], ROW_A, {"origin": "options", "message": None}, True),
    (None, ROW_A, {"origin": "options", "message": None}, True),
])
def test_options_per_row(rows, options, error, warned):
    field = AutocompleteField("Pick", returns([["a"], ["b", "c"]]))
    result, caught = recorded(lambda: field._handle_options_constraint(Munch(arr=rows), "arr", **CTX))
    assert result == (options, error)
    assert caught == (["Callback function 'options' used to set the options of a selection field within a dynamic "
                       "array does not evaluate to the correct amount of rows. Options of first row will be set for "
                       "each row."] if warned else [])


def test_flat_options_inside_an_array_serve_every_row():
    assert OptionField("Pick", ["a"])._handle_options_constraint(Munch(arr=[{}, {}]), "arr", **CTX) == ([entry("a")],
                                                                                                      None)
    field = OptionField("Pick", returns([["a"]]))
    with pytest.raises(_ParamNotFoundError):
        field._handle_options_constraint(Munch(), "arr", **CTX)


def test_per_row_options_through_the_form():
    class Form(Parametrization):
        arr = DynamicArray("Rows")
        arr.kind = OptionField("Kind", returns([["a"], ["b", "c"]]))
        arr.other = MultiSelectField("Other", fails_with(UserError("nothing to pick")))

    [array], errors = Form()._generate(Munch(arr=[{}, {}]), **CTX)
    kind, other = array["arrayItems"]
    assert kind["options"] == [ROW_A, ROW_BC] and kind["visible"] == [True, True]
    assert other["options"] == [] and other["callback_exceptions"] == [{"origin": "options",
                                                                        "message": "nothing to pick"}]
    assert errors == [{"source": "parametrization", "label": "Rows", "parametrization_path": "arr",
                       "message": "nothing to pick"}]


# ---- option columns of a table --------------------------------------------------------------------


def test_table_takes_option_and_autocomplete_columns():
    assert Table._SUPPORTED_FIELDS == {kp.TextField, NumberField, kp.IntegerField, kp.BooleanField, OptionField,
                                       AutocompleteField}
    table = Table("Parts")
    table.kind = OptionField("Kind", ["bolt", "nut"])
    table.size = AutocompleteField("Size", returns(["M8", "M10"]))
    table.many = MultiSelectField("Many", ["x"])
    element, caught = recorded(lambda: table._generate_entity_type("tab.parts"))
    assert [c["type"] for c in element["column_fields"]] == ["select", "autocomplete"]
    assert caught == ["Field of type '<class 'korvel.parametrization.MultiSelectField'>' not allowed in a table, "
                      "'many' will be ignored."]
    result, _ = recorded(lambda: table._generate("tab.parts", Munch(tab=Munch(parts=[])), **CTX))
    assert [c["options"] for c in result["parametrization"]["column_fields"]] == [
        [entry("bolt"), entry("nut")], [entry("M8"), entry("M10")]]


def test_table_option_column_checks():
    table = Table("Parts")
    table.kind, _ = recorded(lambda: OptionField("Kind", [1, OptionListElement("b", visible=False)]))
    _, caught = recorded(lambda: table._generate_entity_type("parts"))
    assert [m.split(":")[0] for m in caught] == ["Consider fixing field 'parts.kind'", "Setting visibility of an "
                                                 "OptionListElement within a table is not supported. Visibility of "
                                                 "table field 'kind' options will be ignored."]
    table.auto = OptionField("Auto", ["a"], autoselect_single_option=True)
    with pytest.raises(ValueError, match=r"^Setting 'autoselect_single_option=True' for an OptionField within a "
                                         r"table is not supported. Please fix field 'parts.auto'.$"):
        recorded(lambda: table._generate_entity_type("parts"))
