"""OptionListElement: checks on construction, read-only label and value, and the option entry with
its visibility evaluated per parameter set."""

import doctest
import warnings

import pytest
from munch import Munch

import korvel.parametrization as kp
from korvel.parametrization import IsEqual, Lookup, OptionListElement
from tests.signature import assert_same_signature


@pytest.mark.parametrize("value, label, expected_label", [
    ("apple", None, "apple"), (33, None, "33"), (1.0, None, "1.0"), (0, None, "0"),
    ("apple", "Delicious apple", "Delicious apple"), ("a", "", ""),
])
def test_value_and_label(value, label, expected_label):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        option = OptionListElement(value, label)
    assert option.value == value and type(option.value) is type(value) and option.label == expected_label
    with pytest.raises(AttributeError):
        option.label = "x"


@pytest.mark.parametrize("value, error, message", [
    ("", ValueError, "Empty string is not allowed as value."),
    (True, TypeError, "You are using an OptionListElement value which is not one of types 'int' | 'float' | 'str'."),
    (None, TypeError, "You are using an OptionListElement value which is not one of types 'int' | 'float' | 'str'."),
    (["a"], TypeError, "You are using an OptionListElement value which is not one of types 'int' | 'float' | "
                       "'str'."),
])
def test_refused_values(value, error, message):
    with pytest.raises(error) as caught:
        OptionListElement(value)
    assert str(caught.value) == message


def test_label_that_is_not_text_warns_and_is_kept():
    with pytest.warns(UserWarning) as caught:
        option = OptionListElement("a", label=5)
    assert [str(w.message) for w in caught] == [
        "You are using a an OptionListElement label ('5') which is not of type 'str'!"]
    assert option._serialize({}) == {"label": 5, "value": "a", "visible": True}


def test_entry_keys_and_visibility_per_parameter_set():
    option = OptionListElement("b", "B", visible=IsEqual(Lookup("flag"), 1))
    assert list(option._serialize(Munch(flag=1))) == ["label", "value", "visible"]
    assert option._serialize(Munch(flag=1))["visible"] is True
    assert option._serialize(Munch(flag=2))["visible"] is False
    assert OptionListElement("c", visible=False)._is_visible({}) is False


def test_callback_sees_the_context_of_the_pass():
    seen = []

    def visible(params, entity_id, entity_name, workspace_id, **kwargs):
        seen.append((entity_id, entity_name, workspace_id))
        return True
    option = OptionListElement("a", visible=visible)
    option._serialize({}, entity_id=7, entity_name="bridge", workspace_id=3)
    option._is_visible({})
    assert seen == [(7, "bridge", 3), (1, "entity", 1)]


def test_declaration_and_doctests():
    assert OptionListElement.__bases__ == (object,) and OptionListElement.__doc__ is None
    assert OptionListElement.__init__.__defaults__ == (None, True)
    assert_same_signature(OptionListElement.__init__,
                          "self, value: Union[float, str], label: str = None, "
                          "visible: Union[bool, 'BoolOperator', 'Lookup', 'FunctionLookup'] = True",
                          qualname="OptionListElement.__init__", module="korvel.parametrization", globals=vars(kp))
    assert OptionListElement._is_visible.__doc__ == "Returns the visibility of the option."
    assert kp.__test__ == {"OptionListElement.__init__ (line 3799)": OptionListElement.__init__.__doc__}
    assert doctest.testmod(kp).failed == 0
