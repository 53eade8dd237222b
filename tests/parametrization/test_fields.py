"""The scalar and display fields: constructor checks, editor-definition elements (keys in order)
and the params pass with its callback errors."""

import datetime
import decimal
import enum
import logging

import numpy as np
import pytest
from munch import Munch

from korvel.core import Color
from korvel.errors import UserError
from korvel.parametrization import (BooleanField, ColorField, DateField, DynamicArrayConstraint, FunctionLookup,
                                    HiddenField, Image, IntegerField, IsEqual, LineBreak, Lookup, NumberField,
                                    OutputField, RowLookup, Text, TextAreaField, TextField)

CTX = {"entity_id": 1, "entity_name": "entity", "workspace_id": 2}
ROWS3 = Munch(arr=[{"x": 1}, {"x": 2}, {"x": 3}], n=5)


def keys(element):
    return list(element)


def raising(error):
    def callback(**kwargs):
        raise error

    callback.__name__ = "failing"
    return callback


# ---- the field base ----

def test_description_limit_and_callback_signature():
    TextField("Width", description="d" * 200)
    TextField("Width", description=None)
    with pytest.raises(ValueError) as caught:
        TextField("Width", description="d" * 201)
    assert str(caught.value) == "The 'description' in field 'Width' exceeds the maximum number of characters (201 / 200)"

    def shown(params, **kw):
        return True

    with pytest.raises(TypeError) as caught:
        TextField("Width", visible=shown)
    assert str(caught.value) == ("Signature of callback function 'shown' in field 'Width' should be of format "
                                 "func(..., **kwargs)")

    def accepted(params, **kwargs_and_more):
        return True

    TextField("Width", visible=accepted)


def test_stored_settings():
    field = TextField("Label", "stored", "$", suffix="m", default="x", visible=False, flex=20, description="tip")
    assert {k: v for k, v in vars(field).items()} == {
        "_ui_name": "Label", "_visible": False, "_description": "tip", "_flex": 20, "_name": "stored",
        "_prefix": "$", "_suffix": "m", "_default": "x"}


@pytest.mark.parametrize("stored, name", [("depth", "depth"), (None, "section.depth"), ("", "section.depth")])
def test_storage_name_replaces_the_path_as_name(stored, name):
    element = TextField("Depth", stored)._generate_entity_type("section.depth")
    assert element["name"] == name and element["parametrization_path"] == "section.depth"


def test_default_params_pass():
    field = TextField("Width")
    assert field._generate("w", ROWS3, **CTX) == {
        "parametrization": {**field._generate_entity_type("w"), "visible": True, "callback_exceptions": []},
        "callback_exceptions": []}
    result = field._generate("w", ROWS3, dynamic_array_name="arr", **CTX)
    assert result["parametrization"]["visible"] == [True, True, True]


@pytest.mark.parametrize("error, message", [(UserError("Not allowed"), "Not allowed"), (ValueError("x"), None)])
def test_failing_visibility_callback_in_the_params_pass(caplog, error, message):
    field = TextField("Width", visible=raising(error))
    with caplog.at_level(logging.ERROR):
        result = field._generate("sec.w", ROWS3, **CTX)
    element = result["parametrization"]
    assert element["visible"] is None
    assert element["callback_exceptions"] == [{"origin": "visible", "message": message}]
    assert result["callback_exceptions"] == [{"label": "Width", "parametrization_path": "sec.w", "message": message}]
    inside = field._generate("w", ROWS3, dynamic_array_name="arr", **CTX)
    assert inside["callback_exceptions"] == [] and inside["parametrization"]["callback_exceptions"]


def test_keys_keep_their_place_in_the_params_pass():
    field = DateField("Date")
    assert keys(field._generate("d", {}, **CTX)["parametrization"]) == keys(field._generate_entity_type("d"))


def test_elements_are_new_on_every_call():
    field = TextField("Text")
    first, second = field._generate_entity_type("t"), field._generate_entity_type("t")
    first["options"].append(1)
    assert second["options"] == [] and first is not second


# ---- elements of each field ----

def test_text_field_element():
    assert TextField("Text")._generate_entity_type("t") == {
        "name": "t", "description": None, "parametrization_path": "t", "type": "text", "ui_name": "Text",
        "prefix": None, "suffix": None, "options": [], "default": "", "flex": None, "visible": None,
        "callback_exceptions": []}
    assert keys(TextField("Text")._generate_entity_type("t")) == [
        "name", "description", "parametrization_path", "type", "ui_name", "prefix", "suffix", "options", "default",
        "flex", "visible", "callback_exceptions"]
    assert TextField("Text", default=3)._generate_entity_type("t")["default"] == 3


def test_text_visible_none_means_visible():
    assert TextField("T", visible=None)._visible is True
    assert TextAreaField("T", visible=None)._visible is True


def test_text_area_element():
    field = TextAreaField("Notes", None, None, True, 100)
    assert field._generate_entity_type("n") == {
        "name": "n", "description": None, "parametrization_path": "n", "type": "textarea", "ui_name": "Notes",
        "default": "", "flex": 100, "visible": None, "callback_exceptions": []}
    with pytest.raises(TypeError):
        TextAreaField("Notes", prefix="x")


def test_date_field():
    element = DateField("Date", default=datetime.date(2024, 1, 31))._generate_entity_type("d")
    assert keys(element) == ["name", "description", "parametrization_path", "type", "ui_name", "prefix", "suffix",
                             "options", "default", "flex", "visible", "callback_exceptions"]
    assert element["default"] == "2024-01-31" and element["type"] == "date"
    assert DateField("Date")._generate_entity_type("d")["default"] is None


def test_a_date_time_is_written_as_its_date():
    text = DateField._serialize_param(datetime.datetime(2024, 1, 31, 10, 0))
    assert text == "2024-01-31" and DateField._deserialize_param(text) == datetime.date(2024, 1, 31)


@pytest.mark.parametrize("text", ["2024-02-30", "31-01-2024", "2024-01-31T10:00:00", None])
def test_date_reader_gives_none(text):
    assert DateField._deserialize_param(text, workspace_id=1) is None


def test_date_reader():
    assert DateField._deserialize_param("2024-01-31") == datetime.date(2024, 1, 31)
    with pytest.raises(TypeError):
        DateField._deserialize_param(datetime.date(2024, 1, 31))


def test_color_field():
    element = ColorField("Colour", default=Color(1, 2, 3))._generate_entity_type("c")
    assert keys(element) == ["name", "description", "parametrization_path", "type", "ui_name", "default", "flex",
                             "visible", "callback_exceptions"]
    assert element["default"] == {"r": 1, "g": 2, "b": 3} and list(element["default"]) == ["r", "g", "b"]


@pytest.mark.parametrize("value, expected", [
    ({"r": 255, "g": 0, "b": 0}, Color(255, 0, 0)),
    (Munch(r=1, g=2, b=3), Color(1, 2, 3)),       # a Munch parameter set keeps its colours
    ({"r": 255, "g": 0}, None),
    ({"r": 1, "g": 2, "b": 3, "a": 4}, None),
    ([1, 2, 3], None),
    (None, None),
    (Color(1, 2, 3), None),
    ({"r": 300, "g": 0, "b": 0}, None),           # refused by Color
])
def test_color_reader(value, expected):
    assert ColorField._deserialize_param(value, api=None) == expected


def test_boolean_field():
    element = BooleanField("On")._generate_entity_type("b")
    assert element == {"name": "b", "description": None, "parametrization_path": "b", "type": "toggle",
                       "ui_name": "On", "options": [], "default": False, "flex": None, "alwaysAvailable": False,
                       "visible": None, "callback_exceptions": []}
    assert BooleanField("On", default=0)._default == 0
    with pytest.warns(DeprecationWarning):
        field = BooleanField("On", always_available=True)
    assert field._generate_entity_type("b")["alwaysAvailable"] is False
    assert "always_available" not in str(vars(field))


def test_hidden_field_and_line_break():
    hidden = HiddenField("Data")
    assert hidden._generate_entity_type("section.data") == {
        "name": "section.data", "parametrization_path": "section.data", "type": "hidden", "ui_name": "Data"}
    assert HiddenField("Data", "stored")._generate_entity_type("s.d")["name"] == "stored"
    assert hidden._generate("s.d", None, 1, 2, anything=3) == {
        "parametrization": hidden._generate_entity_type("s.d"), "callback_exceptions": []}
    line = LineBreak()
    assert line._generate_entity_type(1, 2, x=3) == {"type": "lineBreak"}
    assert line._generate("n", {}, dynamic_array_name="arr", **CTX) == {
        "parametrization": {"type": "lineBreak"}, "callback_exceptions": []}
    with pytest.raises(TypeError):
        line._generate("n", {}, entity_id=1, entity_name="e")


# ---- text and image ----

def test_text():
    assert Text("a" * 20)._ui_name == "Text ('" + "a" * 20 + "')"
    assert Text("a" * 21)._ui_name == "Text ('" + "a" * 20 + "...')"
    Text("a" * 1800)
    with pytest.raises(ValueError) as caught:
        Text("a" * 1801)
    assert str(caught.value) == ("The 'value' in field 'Text ('" + "a" * 20 + "...')' exceeds the maximum number of "
                                 "characters (1801 / 1800)")
    assert Text("Hello")._generate_entity_type("t") == {
        "type": "text_output", "flex": 100, "visible": None, "parametrization_path": "t", "value": "Hello",
        "callback_exceptions": []}


def test_image():
    image = Image("pictures/a.png", align="middle")
    assert image._generate_entity_type("i") == {
        "type": "image_output", "flex": 100, "visible": None, "parametrization_path": "i",
        "callback_exceptions": [], "path": "pictures/a.png", "align": "middle", "caption": None, "max_width": None}
    assert image._ui_name == "Image ('pictures/a.png')"
    Image("a.png", caption="c" * 200)
    Image("a.png", caption="")
    with pytest.raises(ValueError, match=r"^The 'caption' in field 'Image \('a.png'\)' exceeds the maximum number of "
                                         r"characters \(201 / 200\)$"):
        Image("a.png", caption="c" * 201)


@pytest.mark.parametrize("path", ["/etc/passwd", "../secret.png", "a/../../b.png", "a\\..\\b.png", "C:\\x.png", ".."])
def test_image_paths_stay_inside_the_assets(path):
    with pytest.raises(ValueError, match="must be relative to the assets directory"):
        Image(path)


def test_display_fields_check_the_callback_before_the_length():
    def shown(params):
        return True

    with pytest.raises(TypeError):
        Text("a" * 1801, visible=shown)
    with pytest.raises(TypeError):
        Image("a.png", caption="c" * 201, visible=shown)


# ---- number fields ----

def test_number_field_elements():
    assert NumberField("N")._generate_entity_type("n") == {
        "name": "n", "description": None, "parametrization_path": "n", "type": "number", "ui_name": "N",
        "prefix": None, "suffix": None, "options": {}, "default": None, "num_decimals": None, "flex": None,
        "visible": None, "callback_exceptions": [], "variant": "standard"}
    integer = IntegerField("I")._generate_entity_type("i")
    assert integer["type"] == "integer" and integer["num_decimals"] == 0 and "variant" not in integer
    assert "variant" not in NumberField("N", variant=None)._generate_entity_type("n")
    element = NumberField("N", min=0, max=1, step=0.1)._generate_entity_type("n")
    assert element["options"] == {"min": 0, "max": 1} and element["step"] == 0.1
    assert list(element)[-2:] == ["step", "variant"]
    with pytest.raises(TypeError):
        IntegerField("I", num_decimals=2)
    with pytest.raises(TypeError):
        IntegerField("I", "i", "p", "s")


@pytest.mark.parametrize("settings", [dict(min=0, max=1, step=0.1), dict(min=5, max=5, step=2),
                                      dict(min=Lookup("a"), max=10, step=3), dict(min=0, max=9, step=3)])
def test_valid_number_settings(settings):
    NumberField("N", **settings)._generate_entity_type("n")


@pytest.mark.parametrize("settings, message", [
    (dict(min=0, max=1, step=0.3), "Provided step not valid"),
    (dict(min=0, max=1, step=0), "Provided step not valid"),
    (dict(min=0, max=1, step=-0.5), "Provided step not valid"),
    (dict(min="1"), "Min or max is of type str!"),
    (dict(min=2, max=1), "min is larger than max"),
    (dict(min=decimal.Decimal(2), max=1), "min is larger than max"),
])
def test_number_settings_are_checked_when_the_definition_is_made(settings, message):
    field = NumberField("N", **settings)
    with pytest.raises(ValueError, match=f"^{message}$"):
        field._generate_entity_type("n")
    with pytest.raises(ValueError, match=f"^{message}$"):
        field._generate("n", {}, **CTX)


def test_number_constructor_checks():
    with pytest.raises(ValueError, match="^NumberField 'big' is not a valid variant.$"):
        NumberField("N", variant="big")
    with pytest.raises(ValueError, match="^Both 'min' and 'max' need to be defined if variant is 'slider'$"):
        NumberField("N", variant="slider", min=1)
    with pytest.raises(TypeError, match="^Both 'min' and 'max' need to be static if variant is 'slider'$"):
        NumberField("N", variant="slider", min=Lookup("a"), max=2)

    def low(params):
        return 1

    with pytest.raises(TypeError, match="^Signature of callback function 'low' in field 'N'"):
        NumberField("N", max=low)


def test_decimal_bound_stays_out_of_the_options():
    assert NumberField("N", min=decimal.Decimal(1), max=2)._generate_entity_type("n")["options"] == {"max": 2}


def test_number_params_pass():
    field = NumberField("N", min=Lookup("n"), max=lambda **kwargs: 0)
    element = field._generate("n", ROWS3, **CTX)["parametrization"]
    assert element["options"] == {"min": 5, "max": 0} and element["visible"] is True
    hidden = NumberField("N", min=1, max=2, visible=False)._generate("n", ROWS3, **CTX)["parametrization"]
    assert hidden["options"] == {}
    inside = NumberField("N", min=RowLookup("x"), max=9)._generate("n", ROWS3, dynamic_array_name="arr", **CTX)
    assert inside["parametrization"]["options"] == {"min": [1, 2, 3], "max": 9}


def test_a_bound_callback_is_not_called_for_a_hidden_field():
    calls = []
    NumberField("N", min=lambda **kwargs: calls.append(1), visible=False)._generate("n", {}, **CTX)
    assert calls == []


@pytest.mark.parametrize("error, message", [(UserError("Too low"), "Too low"), (ValueError("x"), None)])
def test_failing_bound_callback(caplog, error, message):
    field = NumberField("Depth", min=raising(error), max=raising(error))
    result = field._generate("s.depth", {}, **CTX)
    element = result["parametrization"]
    assert element["options"] == {}
    assert element["callback_exceptions"] == [{"origin": "min", "message": message},
                                              {"origin": "max", "message": message}]
    assert result["callback_exceptions"] == [
        {"label": "Depth", "parametrization_path": "s.depth", "message": message}] * 2
    assert len([r for r in caplog.records if r.levelno == logging.ERROR]) == 2
    assert field._generate("n", ROWS3, dynamic_array_name="arr", **CTX)["callback_exceptions"] == []


def test_bound_handlers():
    field = NumberField("N", min=1)
    assert field._handle_min_constraint({}, **CTX) == (1, None)
    assert field._handle_max_constraint({}, None, **CTX) == (None, None)
    with pytest.raises(ValueError, match="^'origin' should be 'min' or 'max'$"):
        field._handle_min_max_constraint({}, origin="mid", **CTX)
    assert field._handle_min_max_constraint({}, "missing", origin="min", **CTX) == (
        None, {"origin": "min", "message": None})


# ---- output field ----

def test_output_field_element_and_constant_value():
    field = OutputField("Result", value=5)
    assert field._generate_entity_type("r") == {
        "name": "r", "description": None, "parametrization_path": "r", "type": "output", "value": None,
        "ui_name": "Result", "prefix": None, "suffix": None, "flex": None, "visible": None,
        "callback_exceptions": []}
    result = field._generate("r", {}, **CTX)
    assert result["parametrization"]["value"] == 5 and result["parametrization"]["visible"] is True
    assert result["callback_exceptions"] == []


def test_output_field_constructor_checks():
    OutputField("R", description="d" * 200)
    with pytest.raises(ValueError, match=r"\(201 / 200\)$"):
        OutputField("R", description="d" * 201)

    def value(params):
        return 1

    with pytest.raises(TypeError, match="^Signature of callback function 'value' in field 'R'"):
        OutputField("R", value=value)
    with pytest.raises(TypeError):
        OutputField("R", 5)


@pytest.mark.parametrize("value, params, array, expected", [
    (Lookup("n"), ROWS3, None, 5),
    (IsEqual(Lookup("n"), 5), ROWS3, None, True),
    (FunctionLookup(lambda a: a * 2, Lookup("n")), ROWS3, None, 10),
    (lambda params, **kwargs: params["n"] + 1, ROWS3, None, 6),
    ("text", ROWS3, None, "text"),
    (True, ROWS3, None, True),
    (Lookup("missing"), ROWS3, None, None),
    (RowLookup("x"), ROWS3, None, []),
    (RowLookup("x"), ROWS3, "arr", [1, 2, 3]),
    (5, ROWS3, "arr", [5, 5, 5]),
    (lambda **kwargs: 7, ROWS3, "arr", [7, 7, 7]),
    (lambda **kwargs: [1, 2, 3], ROWS3, "arr", [1, 2, 3]),
])
def test_output_values(value, params, array, expected):
    element = OutputField("R", value=value)._generate("r", params, dynamic_array_name=array, **CTX)["parametrization"]
    assert element["value"] == expected and element["callback_exceptions"] == []


def test_output_value_with_the_wrong_row_count():
    with pytest.warns(UserWarning, match="^The \\(evaluated\\) value of OutputField 'R' does not have the correct "
                                         "amount of rows and will be ignored.$"):
        element = OutputField("R", value=lambda **kwargs: [1, 2])._generate("r", ROWS3, dynamic_array_name="arr",
                                                                         **CTX)["parametrization"]
    assert element["value"] == [None] * 3


def test_hidden_output_is_not_evaluated():
    calls = []

    def value(**kwargs):
        calls.append(1)
        return 1

    assert OutputField("R", value=value, visible=False)._generate("r", {}, **CTX)["parametrization"]["value"] is None
    rows = OutputField("R", value=value, visible=DynamicArrayConstraint("arr", IsEqual(Lookup("$row.x"), 9)))
    assert rows._generate("r", ROWS3, dynamic_array_name="arr", **CTX)["parametrization"]["value"] == [None] * 3
    assert calls == []
    some = OutputField("R", value=value, visible=DynamicArrayConstraint("arr", IsEqual(Lookup("$row.x"), 2)))
    assert some._generate("r", ROWS3, dynamic_array_name="arr", **CTX)["parametrization"]["value"] == [1, 1, 1]


@pytest.mark.parametrize("error, message", [(UserError("Bad"), "Bad"), (ValueError("x"), None)])
def test_failing_output_value(caplog, error, message):
    result = OutputField("R", value=raising(error))._generate("r", {}, **CTX)
    assert result["parametrization"]["value"] is None
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "value", "message": message}]
    assert result["callback_exceptions"] == [{"label": "R", "parametrization_path": "r", "message": message}]
    assert caplog.records[-1].exc_info[1] is error


class Level(enum.IntEnum):
    LOW = 1


@pytest.mark.parametrize("value", [[1], {"a": 1}, decimal.Decimal(1), np.float64(1), Level.LOW,
                                   DynamicArrayConstraint("arr", Lookup("x")), raising(NotImplementedError())])
def test_unsupported_output_values_raise(value):
    with pytest.raises(NotImplementedError):
        OutputField("R", value=value)._generate("r", ROWS3, **CTX)


def test_params_pass_goes_through_overridden_methods():
    class Custom(TextField):
        @classmethod
        def _handle_visible_constraint(cls, constraint, params, dynamic_array_name=None, **context):
            return [False, {"origin": "visible", "message": "custom"}]  # any pair, not only a tuple

        def _generate_entity_type(self, name, **__):
            return {"name": name, "visible": None, "callback_exceptions": [], "extra": 1}

    result = Custom("C")._generate("c", {}, **CTX)
    assert result == {"parametrization": {"name": "c", "visible": False,
                                          "callback_exceptions": [{"origin": "visible", "message": "custom"}],
                                          "extra": 1},
                      "callback_exceptions": [{"label": "C", "parametrization_path": "c", "message": "custom"}]}
