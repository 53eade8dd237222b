"""Dynamic arrays and tables: their elements, the children they refuse or ignore, the per-row
evaluation they hand down, and the callback errors they report under their own label and path."""

import logging
import warnings

import numpy as np
import pytest
from munch import Munch

from korvel.errors import UserError
from korvel.parametrization import (BooleanField, Chat, DateField, DownloadButton, DynamicArray, HiddenField, Image,
                                    IntegerField, Lookup, NumberField, Parametrization, RowLookup, Table, TableInput,
                                    Text, TextField)

CTX = {"entity_id": 1, "entity_name": "entity", "workspace_id": 2}


def fails_with(error):
    def callback(**kwargs):
        raise error

    return callback


def returns(value):
    def callback(**kwargs):
        return value

    return callback


def recorded(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught]


# ---- dynamic array -------------------------------------------------------------------------------


def test_array_element_and_stored_defaults():
    array = DynamicArray("Layers", copylast=False, default=[Munch(depth=np.int64(2)), {"depth": 3.5}],
                         row_label="Layer", description="d")
    array.depth = NumberField("Depth")
    array._note = "private"
    element = array._generate_entity_type("tab.layers")
    assert list(element) == ["ui_name", "name", "description", "row_label", "parametrization_path", "type",
                             "dynamic", "options", "arrayItems", "default", "visible", "callback_exceptions"]
    assert element["options"] == {"copylast": False} and element["type"] == "DynamicArray"
    assert element["name"] == element["parametrization_path"] == "tab.layers"
    assert [type(r) for r in element["default"]] == [dict, dict] and element["default"] == [{"depth": 2},
                                                                                           {"depth": 3.5}]
    assert type(element["default"][0]["depth"]) is int and element["default"] is array._default
    [item] = element["arrayItems"]
    assert item["name"] == item["parametrization_path"] == "depth"
    assert DynamicArray("A")._generate_entity_type("a")["options"] == {}
    assert DynamicArray("A", default=[])._default == [] and DynamicArray("A")._default == []
    assert DynamicArray("A", name="stored")._generate_entity_type("a")["name"] == "stored"


@pytest.mark.parametrize("make, error, text", [
    (lambda: DynamicArray("A", row_label="x" * 31, description="x" * 201), ValueError,
     "The 'row_label' in DynamicArray 'A' exceeds the maximum number of characters (31 / 30)"),
    (lambda: DynamicArray("A", description="x" * 201), ValueError,
     "The 'description' in DynamicArray 'A' exceeds the maximum number of characters (201 / 200)"),
    (lambda: DynamicArray("A", min=lambda **kw: 1), TypeError,
     "Signature of callback function '<lambda>' in field 'A' should be of format func(..., **kwargs)"),
])
def test_array_construction_checks(make, error, text):
    with pytest.raises(error) as caught:
        make()
    assert str(caught.value) == text
    DynamicArray("A", min=Lookup("n"), max=lambda **kwargs: 3, row_label="x" * 30, description="x" * 200)


@pytest.mark.parametrize("child, text", [
    (DownloadButton("b", "m"), "Action buttons are not allowed in a dynamic array. Please remove field 'arr.c'."),
    (Chat("c", "m"), "Action buttons are not allowed in a dynamic array. Please remove field 'arr.c'."),
    (HiddenField("h"), "A HiddenField is not allowed in a dynamic array. Please remove field 'arr.c'."),
    (Text("t"), "A Text is not allowed in a dynamic array. Please remove field 'arr.c'."),
    (Image("i"), "An Image is not allowed in a dynamic array. Please remove field 'arr.c'."),
    (TextField("t", name="a.b"), "Setting 'name' using dot-notation of a field within a dynamic array is not "
                                 "supported. Please fix field 'arr.c'."),
])
def test_array_refuses_children_in_both_passes(child, text):
    array = DynamicArray("A")
    array.c = child
    with pytest.raises(ValueError) as caught:
        array._generate_entity_type("arr")
    assert str(caught.value) == text
    with pytest.raises(ValueError):
        array._generate("arr", Munch(arr=[]), **CTX)


def test_array_evaluates_rows_and_relabels_child_errors(caplog):
    array = DynamicArray("Layers", min=returns(1), max=fails_with(UserError("too many")), name="stored",
                         visible=fails_with(ValueError("v")))
    array.depth = NumberField("Depth", visible=RowLookup("depth"), min=fails_with(UserError("bad min")))
    array.other = TextField("Other")
    params = Munch(stored=[Munch(depth=True), Munch(depth=False)])
    with caplog.at_level(logging.ERROR):
        result = array._generate("tab.layers", params, **CTX)
    element = result["parametrization"]
    depth = element["arrayItems"][0]
    assert depth["visible"] == [True, False]
    assert element["options"] == {"min": 1} and element["visible"] is None
    assert element["callback_exceptions"] == [
        {"label": "Layers", "parametrization_path": "tab.layers", "message": "bad min"},
        {"origin": "max", "message": "too many"},
        {"origin": "visible", "message": None},
    ]
    assert result["callback_exceptions"] == [
        {"label": "Layers", "parametrization_path": "tab.layers", "message": m} for m in ("bad min", "too many", None)
    ]


@pytest.mark.parametrize("rows, bounds, warning", [
    (0, {"min": 5}, None),
    (2, {"min": 3}, "There are not enough default values provided for dynamic array `A`. Default values: 2, "
                    "minimum length 3."),
    (3, {"max": 2}, "There are too many default values provided for dynamic array `A`. Default values: 3, "
                    "maximum length 2."),
    (2, {"min": 2, "max": 2}, None),
])
def test_array_warns_about_default_rows_outside_the_bounds(rows, bounds, warning):
    array = DynamicArray("A", default=[{"x": i} for i in range(rows)], **bounds)
    array.x = NumberField("X")
    result, messages = recorded(lambda: array._generate("a", Munch(a=[]), **CTX))
    assert messages == ([warning] if warning else [])
    assert result["parametrization"]["options"] == bounds


def test_array_bound_handler_refuses_other_origins():
    with pytest.raises(ValueError, match="^'origin' should be 'min' or 'max'$"):
        DynamicArray("A")._handle_min_max_constraint(Munch(), origin="both", **CTX)


def test_array_in_a_form_with_its_errors_at_the_root():
    class Form(Parametrization):
        arr = DynamicArray("Rows")
        arr.x = NumberField("X", visible=fails_with(UserError("nope")))

    evaluated, errors = Form()._generate(Munch(arr=[{"x": 1}]), **CTX)
    assert errors == [{"source": "parametrization", "label": "Rows", "parametrization_path": "arr",
                       "message": "nope"}]
    assert evaluated[0]["arrayItems"][0]["visible"] is None


# ---- table ---------------------------------------------------------------------------------------


def test_table_declaration():
    assert TableInput is Table and Table._SUPPORTED_FIELDS >= {TextField, NumberField, IntegerField, BooleanField}
    assert DateField not in Table._SUPPORTED_FIELDS
    table = Table("T", "t")
    assert table._name == "t" and table._default == [] and Table("U")._default is not table._default
    assert list(vars(table)) == ["_attrs"]


def test_table_element_and_column_checks():
    table = Table("Planets", default=[{"planet": "Earth"}])
    table.planet = TextField("Planet")
    table.period = IntegerField("Period", default=5, flex=20, min=1, max=9, visible=False)
    table.when = DateField("When")
    table._private = TextField("never")
    element, messages = recorded(lambda: table._generate_entity_type("tab.table"))
    assert list(element) == ["name", "description", "parametrization_path", "type", "ui_name", "options", "default",
                             "column_fields", "visible", "callback_exceptions"]
    assert [c["name"] for c in element["column_fields"]] == ["planet", "period"]
    assert element["name"] == "tab.table" and element["default"] == [{"planet": "Earth"}]
    assert messages == [
        "Setting default values of a field within a table is not supported. Default of table field 'period' will "
        "be ignored.",
        "Setting a flex value of a field within a table is not supported. Flex of table field 'period' will be "
        "ignored.",
        "Setting a minimum value of a field within a table is not supported. Min. boundary of table field 'period' "
        "will be ignored.",
        "Setting a maximum value of a field within a table is not supported. Max. boundary of table field 'period' "
        "will be ignored.",
        "Setting visibility of a field within a table is not supported. Visibility of table field 'period' will be "
        "ignored.",
        "Field of type '<class 'korvel.parametrization.DateField'>' not allowed in a table, 'when' will be ignored.",
    ]


@pytest.mark.parametrize("default, warned", [(0, False), (0.0, False), ("", False), (False, False), ("a", True),
                                             (5, True), ([1], True)])
def test_table_column_defaults(default, warned):
    table = Table("T")
    table.c = TextField("C", default=default) if isinstance(default, str) else NumberField("C", default=default)
    _, messages = recorded(lambda: table._generate_entity_type("t"))
    assert any("Default of table field 'c'" in m for m in messages) is warned


def test_empty_table_and_dotted_column_names():
    element, messages = recorded(lambda: Table("T")._generate_entity_type("tab.t"))
    assert element["column_fields"] == [] and messages == ["No columns defined on table 'tab.t'!"]
    table = Table("T")
    table.c = TextField("x", name="a.b")
    for call in (lambda: table._generate_entity_type("t"), lambda: table._generate("t", Munch(t=[]), **CTX)):
        with pytest.raises(ValueError, match=r"^Setting 'name' using dot-notation of a field within a table is not "
                                             r"supported. Please fix field 't.c'.$"):
            call()


@pytest.mark.filterwarnings("ignore:Setting a m")
def test_table_reports_column_errors_under_its_label(caplog):
    table = Table("Input", visible=fails_with(UserError("hidden")))
    table.a = NumberField("A", max=fails_with(UserError("max broke")))
    with caplog.at_level(logging.ERROR):
        result = table._generate("tab.t", Munch(tab=Munch(t=[])), **CTX)
    element = result["parametrization"]
    assert element["callback_exceptions"] == [
        {"label": "Input", "parametrization_path": "tab.t", "message": "max broke"},
        {"origin": "visible", "message": "hidden"},
    ]
    assert result["callback_exceptions"] == [
        {"label": "Input", "parametrization_path": "tab.t", "message": "max broke"},
        {"label": "Input", "parametrization_path": "tab.t", "message": "hidden"},
    ]
    inside = table._generate("t", Munch(arr=[{"t": []}]), dynamic_array_name="arr", **CTX)
    assert inside["callback_exceptions"] == [] and len(inside["parametrization"]["callback_exceptions"]) == 2


@pytest.mark.filterwarnings("ignore:Setting a m")
def test_table_inside_an_array_is_reported_by_the_array():
    class Form(Parametrization):
        arr = DynamicArray("Rows")
        arr.t = Table("Cells")
        arr.t.a = NumberField("A", min=fails_with(ValueError("x")))

    evaluated, errors = Form()._generate(Munch(arr=[{"t": []}, {"t": []}]), **CTX)
    assert errors == [{"source": "parametrization", "label": "Rows", "parametrization_path": "arr", "message": None}]
    assert evaluated[0]["arrayItems"][0]["visible"] == [True, True]
