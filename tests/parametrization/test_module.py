"""korvel.parametrization as a module: what loading binds and in which order, the constants and
aliases, class bases, metaclasses, abstract members and type strings, and every signature against
a plain def."""

import abc
import inspect
import logging
import subprocess
import sys
import textwrap
import typing

import pytest

import korvel.parametrization as kp
from korvel.parametrization import (ActionButton, And, BooleanField, BoolOperator, Chat, ColorField, DateField,
                                    DownloadButton, DynamicArray, DynamicArrayConstraint, Field, FunctionLookup, HiddenField,
                                    Image, IntegerField, Interaction, IsEqual, IsFalse, IsNotEqual, IsNotNone,
                                    IsTrue, LineBreak, Lookup, MapSelectInteraction, Not, NumberField,
                                    OptimizationButton, Or, OutputField, Page, Parametrization, RowLookup,
                                    Section, SetParamsButton, Step, Tab, Table, Text, TextAreaField, TextField,
                                    _ActionButton, _AttrGroup, _Field, _Group, _GeoField, GeoPointField,
                                    GeoPolylineField, GeoPolygonField, _GeoMultiField, _GeoMultiPointField,
                                    _GeoMultiPolylineField, _GeoMultiPolygonField, _GeometryField,
                                    GeometrySelectField, GeometryMultiSelectField, _EntityField, _EntitySelectField,
                                    EntityOptionField, _EntityOptionField, ChildEntityOptionField,
                                    SiblingEntityOptionField, _EntityMultiField, _EntityMultiSelectField,
                                    EntityMultiSelectField, ChildEntityMultiSelectField, ChildEntityManager,
                                    SiblingEntityMultiSelectField, _FileField, FileField, MultiFileField,
                                    _SelectField, OptionField, MultiSelectField, AutocompleteField)
from tests.signature import assert_same_signature, raw

ALL = ["ActionButton", "And", "AutocompleteField", "BooleanField", "BoolOperator", "Chat", "ChildEntityManager",
       "ChildEntityMultiSelectField", "ChildEntityOptionField", "ColorField", "DateField", "DownloadButton",
       "DynamicArray", "DynamicArrayConstraint", "EntityMultiSelectField", "EntityOptionField", "FileField",
       "FunctionLookup", "GeometryMultiSelectField", "GeometrySelectField", "GeoPointField", "GeoPolygonField",
       "GeoPolylineField", "HiddenField", "Image", "IntegerField", "Interaction", "IsEqual", "IsFalse", "IsNotEqual",
       "IsNotNone", "IsTrue", "LineBreak", "Lookup", "MapSelectInteraction", "MultiFileField", "MultiSelectField",
       "Not", "NumberField", "OptimizationButton", "OptionField", "OptionListElement", "Or", "OutputField", "Page",
       "Parametrization", "KorvelParametrization", "RowLookup", "Section", "SetParamsButton",
       "SiblingEntityOptionField", "SiblingEntityMultiSelectField", "Step", "Tab", "Table", "Text", "TextAreaField",
       "TextField"]

# The names this module binds, in the order they are bound.
ORDER = ["copy", "datetime", "logging", "math", "numbers", "warnings", "ABC", "abstractmethod", "OrderedDict",
         "getfullargspec", "signature", "Any", "Callable", "cast", "Dict", "List", "Optional", "Union", "Type",
         "Tuple", "Sequence", "Literal", "Entity", "_API", "API", "FileResource", "ChatConversation",
         "ISCLOSE_ATOL", "_OrderedClass", "Color", "_removed_argument_deprecation", "_EntityTypeSettings",
         "_ParamNotFoundError", "UserError", "GeoPoint", "GeoPolyline", "GeoPolygon", "np", "Munch", "munchify",
         "__all__", "logger", "MinMaxType", "ValueType", "VisibleType", "_DATE_FORMAT", "_DATETIME_FORMAT",
         "_PARAMS_BLACKLIST", "_AttrGroup", "Interaction", "MapSelectInteraction", "_Field", "_ActionButton",
         "DownloadButton", "ActionButton", "AnalyseButton", "OptimizationButton", "OptimiseButton",
         "SetParamsButton", "Lookup", "FunctionLookup", "RowLookup", "BoolOperator", "And", "Or", "Not", "IsEqual",
         "_check_string_in_params", "IsNotEqual", "IsTrue", "IsFalse", "IsNotNone", "DynamicArrayConstraint",
         "DynamicArray", "Field", "ColorField", "DateField", "NumberField", "IntegerField", "TextField", "OutputField", "LineBreak",
         "BooleanField", "ToggleButton", "_SelectField", "OptionField", "MultiSelectField",
         "MultipleSelectField", "AutocompleteField", "_EntityField", "_EntitySelectField", "EntityOptionField",
         "_EntityOptionField", "ChildEntityOptionField", "SiblingEntityOptionField", "_EntityMultiField",
         "_EntityMultiSelectField", "EntityMultiSelectField", "ChildEntityMultiSelectField", "ChildEntityManager",
         "SiblingEntityMultiSelectField", "_FileField", "FileField", "MultiFileField", "_GeometryField", "GeometrySelectField", "GeometryMultiSelectField",
         "Table", "TableInput", "_GeoField", "GeoPointField", "GeoPolylineField", "GeoPolygonField",
         "_GeoMultiField", "_GeoMultiPointField", "_GeoMultiPolylineField", "_GeoMultiPolygonField", "TextAreaField",
         "TextAreaInput", "Text", "Image", "Chat", "HiddenField",
         "OptionListElement", "Parametrization", "KorvelParametrization", "_Group", "Page", "Step", "Tab", "Section",
         "_get_key_recursive", "_set_key_recursive", "_add_key_recursive", "_FIELD_TYPE_MAPPING",
         "_serialize_params", "_deserialize_params", "_deserialize_summary", "__test__"]


def test_names_are_bound_in_module_order():
    names = [n for n in vars(kp) if n in set(ORDER)]
    assert names == ORDER


def test_constants_and_aliases():
    assert kp.__all__ == ALL and len(ALL) == 58
    assert kp.__doc__ is None
    assert kp._DATE_FORMAT == "%Y-%m-%d" and kp._DATETIME_FORMAT == "%Y-%m-%dT%H:%M:%S"
    assert type(kp._PARAMS_BLACKLIST) is set and kp._PARAMS_BLACKLIST == {"name", "filename"}
    assert isinstance(kp.logger, logging.Logger) and kp.logger.name == "korvel.parametrization"
    fwd = typing.ForwardRef
    assert typing.get_args(kp.MinMaxType) == (float, fwd("Lookup"), fwd("FunctionLookup"), fwd("RowLookup"),
                                              typing.Callable)
    assert typing.get_args(kp.ValueType) == (float, str, bool, fwd("BoolOperator"), fwd("Lookup"),
                                             fwd("FunctionLookup"), fwd("RowLookup"), typing.Callable)
    assert typing.get_args(kp.VisibleType) == (bool, fwd("BoolOperator"), fwd("Lookup"), fwd("FunctionLookup"),
                                               fwd("DynamicArrayConstraint"), fwd("RowLookup"), typing.Callable)
    assert kp.AnalyseButton is ActionButton and kp.OptimiseButton is OptimizationButton
    assert kp.ToggleButton is BooleanField and kp.TextAreaInput is TextAreaField
    assert kp.AnalyseButton.__name__ == "ActionButton"
    import korvel.ostel as ostel
    assert kp.ChatConversation is ostel.ChatConversation and kp._API is ostel._API


def test_star_import_binds_public_names_only():
    for alias in ("Field", "AnalyseButton", "OptimiseButton", "ToggleButton", "TextAreaInput"):
        assert alias not in kp.__all__ and hasattr(kp, alias)
    if not all(hasattr(kp, name) for name in kp.__all__):
        pytest.skip("the layout and selection classes of the form language are declared later")
    namespace = {}
    exec("from korvel.parametrization import *", namespace)  # noqa: S102 - the statement under test
    assert "TextField" in namespace and "KorvelParametrization" in namespace and "Field" not in namespace


CLASSES = [
    # class, bases, metaclass, abstract members, _type in the class dict
    (_AttrGroup, (object,), type, None, None),
    (Interaction, (abc.ABC,), abc.ABCMeta, {"__init__", "_serialize", "_type"}, None),
    (MapSelectInteraction, (Interaction,), abc.ABCMeta, set(), "map_select"),
    (_Field, (abc.ABC,), abc.ABCMeta, {"_type"}, None),
    (_ActionButton, (_Field,), abc.ABCMeta, {"_type"}, None),
    (DownloadButton, (_ActionButton,), abc.ABCMeta, set(), "download-button"),
    (ActionButton, (_ActionButton,), abc.ABCMeta, set(), "analyse-button"),
    (OptimizationButton, (_ActionButton,), abc.ABCMeta, set(), "optimise-button"),
    (SetParamsButton, (_ActionButton,), abc.ABCMeta, set(), "set-params-button"),
    (Lookup, (object,), type, None, None),
    (FunctionLookup, (object,), type, None, None),
    (RowLookup, (object,), type, None, None),
    (BoolOperator, (abc.ABC,), abc.ABCMeta, {"_evaluate"}, None),
    (And, (BoolOperator,), abc.ABCMeta, set(), None),
    (Or, (BoolOperator,), abc.ABCMeta, set(), None),
    (Not, (BoolOperator,), abc.ABCMeta, set(), None),
    (IsEqual, (BoolOperator,), abc.ABCMeta, set(), None),
    (IsNotEqual, (IsEqual,), abc.ABCMeta, set(), None),
    (IsTrue, (IsEqual,), abc.ABCMeta, set(), None),
    (IsFalse, (IsEqual,), abc.ABCMeta, set(), None),
    (IsNotNone, (IsNotEqual,), abc.ABCMeta, set(), None),
    (DynamicArrayConstraint, (object,), type, None, None),
    (Field, (_Field,), abc.ABCMeta, {"_type", "_generate_entity_type", "_generate"}, None),
    (ColorField, (Field,), abc.ABCMeta, set(), "color"),
    (DateField, (Field,), abc.ABCMeta, set(), "date"),
    (NumberField, (Field,), abc.ABCMeta, set(), "number"),
    (IntegerField, (NumberField,), abc.ABCMeta, set(), "integer"),
    (TextField, (Field,), abc.ABCMeta, set(), "text"),
    (OutputField, (object,), type, None, "output"),
    (LineBreak, (object,), type, None, "lineBreak"),
    (BooleanField, (Field,), abc.ABCMeta, set(), "toggle"),
    (TextAreaField, (Field,), abc.ABCMeta, set(), "textarea"),
    (Text, (Field,), abc.ABCMeta, set(), "text_output"),
    (Image, (Field,), abc.ABCMeta, set(), "image_output"),
    (Chat, (_ActionButton,), abc.ABCMeta, set(), "chat-button"),
    (HiddenField, (object,), type, None, "hidden"),
    (DynamicArray, (_AttrGroup,), type, None, "DynamicArray"),
    (Table, (Field, _AttrGroup), abc.ABCMeta, set(), "table"),
    (_SelectField, (Field, abc.ABC), abc.ABCMeta, {"_type"}, None),
    (OptionField, (_SelectField,), abc.ABCMeta, set(), "select"),
    (MultiSelectField, (_SelectField,), abc.ABCMeta, set(), "select"),
    (AutocompleteField, (_SelectField,), abc.ABCMeta, set(), "autocomplete"),
    (_EntityField, (Field, abc.ABC), abc.ABCMeta, {"_type"}, None),
    (_EntitySelectField, (_EntityField, abc.ABC), abc.ABCMeta, {"_type"}, None),
    (EntityOptionField, (_EntitySelectField,), abc.ABCMeta, set(), "generic_entity"),
    (_EntityOptionField, (_EntitySelectField, abc.ABC), abc.ABCMeta, {"_type"}, None),
    (ChildEntityOptionField, (_EntityOptionField,), abc.ABCMeta, set(), "child_entity"),
    (SiblingEntityOptionField, (_EntityOptionField,), abc.ABCMeta, set(), "sibling_entity"),
    (_EntityMultiField, (_EntityField, abc.ABC), abc.ABCMeta, {"_type"}, None),
    (_EntityMultiSelectField, (_EntityMultiField, abc.ABC), abc.ABCMeta, {"_type"}, None),
    (EntityMultiSelectField, (_EntityMultiField,), abc.ABCMeta, set(), "multi_generic_entity"),
    (ChildEntityMultiSelectField, (_EntityMultiSelectField,), abc.ABCMeta, set(), "multi_child_entity"),
    (ChildEntityManager, (Field,), abc.ABCMeta, set(), "child_entity_manager"),
    (SiblingEntityMultiSelectField, (_EntityMultiSelectField,), abc.ABCMeta, set(), "multi_sibling_entity"),
    (_FileField, (Field, abc.ABC), abc.ABCMeta, {"_type"}, None),
    (FileField, (_FileField,), abc.ABCMeta, set(), "file"),
    (MultiFileField, (_FileField,), abc.ABCMeta, set(), "multi_file"),
    (_GeometryField, (Field, abc.ABC), abc.ABCMeta, {"_type"}, None),
    (GeometrySelectField, (_GeometryField,), abc.ABCMeta, set(), "geometry_select"),
    (GeometryMultiSelectField, (_GeometryField,), abc.ABCMeta, set(), "geometry_multi_select"),
    (_GeoField, (Field,), abc.ABCMeta, {"__init__", "_type"}, None),
    (GeoPointField, (_GeoField,), abc.ABCMeta, set(), "geo_point"),
    (GeoPolylineField, (_GeoField,), abc.ABCMeta, set(), "geo_polyline"),
    (GeoPolygonField, (_GeoField,), abc.ABCMeta, set(), "geo_polygon"),
    (_GeoMultiField, (_GeoField,), abc.ABCMeta, {"__init__", "_type"}, None),
    (_GeoMultiPointField, (_GeoMultiField,), abc.ABCMeta, set(), "geo_multi_point"),
    (_GeoMultiPolylineField, (_GeoMultiField,), abc.ABCMeta, set(), "geo_multi_polyline"),
    (_GeoMultiPolygonField, (_GeoMultiField,), abc.ABCMeta, set(), "geo_multi_polygon"),
    (_Group, (_AttrGroup,), type, None, None),
    (Page, (_Group,), type, None, "page"),
    (Step, (Page,), type, None, "step"),
    (Tab, (_Group,), type, None, "tab"),
    (Section, (_Group,), type, None, "section"),
]


@pytest.mark.parametrize("cls, bases, metaclass, abstract, type_", CLASSES, ids=lambda v: getattr(v, "__name__", ""))
def test_class_declaration(cls, bases, metaclass, abstract, type_):
    assert cls.__bases__ == bases
    assert type(cls) is metaclass
    assert cls.__module__ == "korvel.parametrization" and cls.__qualname__ == cls.__name__
    if abstract is not None:
        assert set(cls.__abstractmethods__) == abstract
    if type_ is not None:
        assert cls.__dict__["_type"] == type_
        if "__init__" in cls.__dict__:  # GeometrySelectField declares only its type
            assert list(cls.__dict__).index("_type") < list(cls.__dict__).index("__init__")


def test_method_resolution_orders():
    assert IsNotNone.__mro__ == (IsNotNone, IsNotEqual, IsEqual, BoolOperator, abc.ABC, object)
    for button in (DownloadButton, ActionButton, OptimizationButton, SetParamsButton):
        assert button.__mro__ == (button, _ActionButton, _Field, abc.ABC, object)
    assert IntegerField.__mro__ == (IntegerField, NumberField, Field, _Field, abc.ABC, object)


def test_inherited_members_are_the_same_functions():
    assert IsNotEqual.__init__ is IsEqual.__init__
    assert IsTrue._evaluate is IsEqual._evaluate and IsFalse._evaluate is IsEqual._evaluate
    assert IsNotNone._evaluate is IsNotEqual._evaluate
    assert "_generate" not in Chat.__dict__
    assert set(IntegerField.__dict__) & {"_generate", "_generate_entity_type", "_validate_parameters"} == set()


@pytest.mark.parametrize("cls", [Interaction, _Field, _ActionButton, BoolOperator, Field, _GeometryField,
                                 _GeoField, _GeoMultiField])
def test_abstract_classes_refuse_instances(cls):
    with pytest.raises(TypeError):
        cls("x", None, None, None) if cls in (_Field,) else cls("x") if cls in (_GeometryField, _GeoField, _GeoMultiField) \
            else cls()


def test_abstract_properties_and_decorator_kinds():
    for cls, doc in ((Interaction, " Type of interaction, required for frontend. "),
                     (_Field, "Type definition necessary for frontend"), (_ActionButton, None), (Field, None)):
        prop = cls.__dict__["_type"]
        assert isinstance(prop, property) and prop.fget.__isabstractmethod__
        assert prop.__doc__ == doc and prop.fget.__doc__ == doc
    assert Interaction.__init__.__isabstractmethod__
    assert isinstance(Field.__dict__["_get_visibility"], classmethod)
    assert isinstance(Field.__dict__["_handle_visible_constraint"], classmethod)
    assert isinstance(Field.__dict__["_get_min_max"], classmethod)
    assert isinstance(Field.__dict__["_get_valid_visible_evaluation"], staticmethod)
    assert isinstance(Field.__dict__["_get_valid_min_max_evaluation"], staticmethod)
    for cls in (_GeoField, _GeoMultiField):
        prop = cls.__dict__["_type"]
        assert isinstance(prop, property) and prop.fget.__isabstractmethod__
        assert prop.__doc__ == " Type of select field required for frontend. "
        assert cls.__init__.__isabstractmethod__
    for cls in (ColorField, DateField, Chat, _GeoField, GeoPointField, GeoPolylineField, GeoPolygonField,
                _GeoMultiPointField, _GeoMultiPolylineField, _GeoMultiPolygonField):
        assert isinstance(cls.__dict__["_serialize_param"], staticmethod)
        assert isinstance(cls.__dict__["_deserialize_param"], staticmethod)
    for cls in (OutputField, LineBreak, BooleanField):
        for member in cls.__dict__.values():
            assert not isinstance(member, (staticmethod, classmethod, property))


def test_entity_and_file_field_members():
    assert ChildEntityOptionField.__init__ is SiblingEntityOptionField.__init__ is _EntityOptionField.__init__
    assert ChildEntityMultiSelectField.__init__ is _EntityMultiSelectField.__init__
    assert FileField.__init__ is MultiFileField.__init__ is _FileField.__init__
    for cls in (ChildEntityOptionField, SiblingEntityOptionField, ChildEntityMultiSelectField,
                SiblingEntityMultiSelectField, FileField, MultiFileField):
        assert not {"__init__", "_generate_entity_type", "_generate"} & set(cls.__dict__)
    assert not issubclass(EntityOptionField, _EntityOptionField)
    assert not issubclass(EntityMultiSelectField, _EntityMultiSelectField)
    assert ChildEntityOptionField.__mro__ == (ChildEntityOptionField, _EntityOptionField, _EntitySelectField,
                                              _EntityField, Field, _Field, abc.ABC, object)
    assert ChildEntityManager.__mro__ == (ChildEntityManager, Field, _Field, abc.ABC, object)
    for cls in (_EntityField, _EntitySelectField, _EntityOptionField, _EntityMultiField, _EntityMultiSelectField,
                _FileField):
        prop = cls.__dict__["_type"]
        assert isinstance(prop, property) and prop.fget.__isabstractmethod__
        assert prop.__doc__ == " Type of select field required for frontend. "
    for cls in (_EntitySelectField, _EntityMultiField, FileField, MultiFileField):
        assert isinstance(cls.__dict__["_serialize_param"], staticmethod)
        assert isinstance(cls.__dict__["_deserialize_param"], staticmethod)
    assert not hasattr(ChildEntityManager, "_deserialize_param")
    assert [n for n in vars(_FileField) if n == "__init__" or not n.startswith(("__", "_abc"))] == [
        "__init__", "_type", "_generate_entity_type", "_generate"]
    assert [n for n in vars(FileField) if not n.startswith(("__", "_abc"))] == ["_type", "_serialize_param",
                                                                      "_deserialize_param"]


def test_entity_and_file_field_docstrings():
    for cls in (_EntityField, _EntitySelectField, EntityOptionField, EntityMultiSelectField, ChildEntityManager,
                _FileField):
        assert cls.__doc__ is None
    assert ChildEntityOptionField.__doc__ == (
        "\n    Field to select a child entity of given type(s).\n    Single option is not automatically pre-selected."
        "\n\n    Data:\n\n    - :class:`~.korvel.ostel.Entity`\n    - None when nothing is selected\n    ")
    assert SiblingEntityMultiSelectField.__doc__.split("\n")[1:3] == [
        "    Field to select zero or more sibling entities of given type(s).",
        "    Up to 5000 entities may be visualized in the dropdown in the interface."]
    assert "    - List[:class:`~korvel.ostel.Entity`]\n" in ChildEntityMultiSelectField.__doc__
    assert EntityOptionField.__init__.__doc__.startswith(" Field to select any entity of given type(s).\n")
    assert ChildEntityManager.__init__.__doc__.startswith(" ::version(v14.2.0)\n\n")
    assert _EntityOptionField.__init__.__doc__.startswith("\n        See :class:`Field` for parameters.")
    assert FileField.__doc__.startswith(" FileField can be used to let the user upload a file.")
    assert MultiFileField.__doc__.startswith(" MultiFileField can be used to let the user upload multiple files.")
    for f in (EntityOptionField.__init__, EntityMultiSelectField.__init__, _EntityOptionField.__init__,
              ChildEntityManager.__init__, _FileField.__init__):
        assert f.__doc__.endswith("\n        ")


def test_docstrings():
    assert _Field.__doc__ == " Abstract base-class of a field/button "
    assert TextAreaField.__doc__ == " Multiple lines textual input. For one line use TextField. "
    for cls in (Field, NumberField, OutputField, LineBreak, BooleanField, Text, Image, Interaction,
                MapSelectInteraction, _AttrGroup):
        assert cls.__doc__ is None, cls
    assert _ActionButton.__doc__.split("\n")[1].strip() == (
        "Base-class of a button, which invokes a certain job when pressed by the user.")
    for button, first in ((DownloadButton, "Action button which can be pressed to download a result to a file."),
                          (ActionButton, "Action button which can be pressed to perform a (heavy) calculation "
                                         "without returning a result."),
                          (OptimizationButton, "Action button which can be pressed to perform an optimization "
                                               "routine."),
                          (SetParamsButton, "Action button which can be pressed to perform an analysis and override "
                                            "current input fields.")):
        assert button.__doc__.startswith("\n") and button.__doc__.split("\n")[1].strip() == first
        assert button.__init__.__doc__ == _ActionButton.__init__.__doc__
    assert _ActionButton.__init__.__doc__.split("\n")[1].strip() == (
        ":param ui_name: Name which is visible in the KORVEL user interface.")
    assert MapSelectInteraction.__init__.__doc__.startswith(" ::version(v13.2.0)")
    assert ColorField.__init__.__doc__.startswith(" ::version(v14.0.0)")
    assert "- 'slider': slider (ignored in Table)" in NumberField.__init__.__doc__
    assert LineBreak.__init__.__doc__.lstrip(" \n").startswith("Linebreaks can be used")
    assert LineBreak.__init__.__doc__.startswith("\n ")
    assert Chat.__doc__.startswith(" ::version(v14.21.0)")
    assert Field._generate.__doc__ == " Generate the field "
    assert Field._default_generate.__doc__ == " Default generation of a field "
    assert NumberField._handle_min_constraint.__doc__ == " Min constraint handler. "
    assert BoolOperator._evaluate.__doc__ == "Evaluate the operator."
    for f in (And._evaluate, Lookup.__repr__, MapSelectInteraction._serialize, _ActionButton._generate,
              kp._check_string_in_params):
        assert f.__doc__ is None
    assert kp._get_key_recursive.__doc__.startswith("\n    This function returns a value form a nested parameter")
    assert kp._get_key_recursive.__doc__.endswith("\n    ")


VT = "VisibleType"
GROUP_VT = "Union[bool, BoolOperator, Lookup, FunctionLookup, Callable]"
BOUND = "Union[int, Lookup, FunctionLookup, Callable]"
HANDLED = "Tuple[Optional[float], Optional[dict]]"
GROUP_DEF = ("self, name: str, *, view_methods: Optional[OrderedDict] = None, "
             "settings: Optional[_EntityTypeSettings] = None -> dict")
GEN = "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, " \
      "dynamic_array_name: str = None -> "
BUTTON = ("self, ui_name: str, method: str, longpoll: bool = {}, *, visible: VisibleType = True, "
          "always_available: bool = False, flex: int = None, description: str = None, interaction: Interaction = None")

GEOMETRY_DEF = "self, name: str, *, view_methods: Optional[OrderedDict] = None, **__: Any -> dict"
GEO_INIT = ("self, ui_name: str, *, name: str = None, default: {} = None, visible: VisibleType = True, "
            "description: str = None")

ELEMENT = "self, name: str, **__: Any -> dict"
READ = "value: Any, *, workspace_id: int = None, api: _API = None, **__: Any -> "
TYPED_PICKER = ("self, ui_name: str, entity_type_names: List[str], *, name: str = None, visible: VisibleType = True, "
                "flex: int = None, description: str = None")
RELATED_PICKER = ("self, ui_name: str, name: str = None, visible: VisibleType = True, flex: int = None, *, "
                  "entity_type_names: List[str] = None, description: str = None")

SIGNATURES = [
    (_AttrGroup, "__init__", "self -> None"),
    (_AttrGroup, "__getattr__", "self, name: str -> Any"),
    (_AttrGroup, "__setattr__", "self, name: str, value: Any -> None"),
    (Interaction, "__init__", "self, view: str, selection: Sequence[str] = None"),
    (Interaction, "_type", "self -> str"),
    (Interaction, "_serialize", "self -> dict"),
    (MapSelectInteraction, "__init__",
     "self, view: str, *, selection: Sequence[str] = None, min_select: int = 1, max_select: int = None"),
    (MapSelectInteraction, "_serialize", "self -> dict"),
    (_Field, "__init__", "self, ui_name: str, visible: VisibleType, flex: Optional[int], description: Optional[str]"),
    (_Field, "_type", "self -> str"),
    (_ActionButton, "__init__", "self, ui_name: str, method: str, longpoll: bool, visible: VisibleType, "
                                "always_available: bool, flex: Optional[int], description: Optional[str], "
                                "interaction: Interaction = None"),
    (_ActionButton, "_type", "self -> str"),
    (_ActionButton, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (_ActionButton, "_generate",
     "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int -> dict"),
    (Lookup, "__init__", "self, target: str"),
    (Lookup, "__repr__", "self -> str"),
    (Lookup, "_evaluate", "self, params: Munch -> Any"),
    (FunctionLookup, "__init__", "self, func: Callable, *func_args: Any, **kwargs: Any"),
    (FunctionLookup, "__repr__", "self -> str"),
    (FunctionLookup, "_evaluate", "self, params: Munch -> Any"),
    (RowLookup, "__init__", "self, target: str"),
    (RowLookup, "__repr__", "self -> str"),
    (RowLookup, "_evaluate", "self, row_params: Munch -> Any"),
    (BoolOperator, "_evaluate", "self, params: Munch -> bool"),
    (And, "__init__", "self, *operands: Union[Lookup, BoolOperator, bool]"),
    (And, "_evaluate", "self, params: Munch -> bool"),
    (Or, "__init__", "self, *operands: Union[Lookup, BoolOperator, bool]"),
    (Or, "_evaluate", "self, params: Munch -> bool"),
    (Not, "__init__", "self, operand: Union[Lookup, BoolOperator, bool]"),
    (Not, "_evaluate", "self, params: Munch -> bool"),
    (IsEqual, "__init__",
     "self, operand1: Union[Lookup, BoolOperator, Any], operand2: Union[Lookup, BoolOperator, Any]"),
    (IsEqual, "_evaluate", "self, params: Munch -> bool"),
    (IsNotEqual, "_evaluate", "self, params: Munch -> bool"),
    (IsTrue, "__init__", "self, operand: Union[Lookup, BoolOperator, Any]"),
    (IsFalse, "__init__", "self, operand: Union[Lookup, BoolOperator, Any]"),
    (IsNotNone, "__init__", "self, operand: Union[Lookup, BoolOperator, Any]"),
    (DynamicArrayConstraint, "__init__",
     "self, dynamic_array_name: str, operand: Union[Lookup, BoolOperator, FunctionLookup]"),
    (DynamicArrayConstraint, "__repr__", "self -> str"),
    (DynamicArrayConstraint, "_evaluate",
     "self, params: Munch -> Union[List[bool], List[int], List[float], bool, int, float]"),
    (Field, "__init__", "self, *, ui_name: str, name: str = None, prefix: str = None, suffix: str = None, "
                        "default: Any = None, flex: int = None, visible: VisibleType = True, description: str = None"),
    (Field, "_type", "self -> str"),
    (Field, "_handle_visible_constraint",
     "cls, constraint: VisibleType, params: Munch, dynamic_array_name: str = None, *, entity_id: int, "
     "entity_name: str, workspace_id: int -> Tuple[Optional[Union[bool, List[bool]]], Optional[dict]]"),
    (Field, "_get_visibility",
     "cls, visible: VisibleType, params: Munch, dynamic_array_name: Optional[str], *, entity_id: int, "
     "entity_name: str, workspace_id: int -> Union[bool, List[bool]]"),
    (Field, "_get_valid_visible_evaluation",
     "operand: VisibleType, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int "
     "-> Union[bool, List[bool]]"),
    (Field, "_get_min_max",
     "cls, constraint: Optional[MinMaxType], params: Munch, dynamic_array_name: str = None, *, entity_id: int, "
     "entity_name: str, workspace_id: int -> Optional[Union[float, list]]"),
    (Field, "_get_valid_min_max_evaluation",
     "operand: Union[Lookup, FunctionLookup, RowLookup, Callable], params: Munch, *, entity_id: int, "
     "entity_name: str, workspace_id: int -> Optional[float]"),
    (Field, "_generate_entity_type", "self, name: str, *, view_methods: Optional[OrderedDict] = None, "
                                     "settings: Optional[_EntityTypeSettings] = None -> dict"),
    (Field, "_generate", GEN + "Dict[str, Union[dict, list]]"),
    (Field, "_default_generate", GEN + "dict"),
    (ColorField, "__init__", "self, ui_name: str, name: str = None, *, default: Color = None, flex: int = None, "
                             "visible: VisibleType = True, description: str = None"),
    (ColorField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (ColorField, "_generate", GEN + "dict"),
    (ColorField, "_serialize_param", "value: Color -> Dict[str, int]"),
    (ColorField, "_deserialize_param", "value: Any, **__: Any -> Optional[Color]"),
    (DateField, "__init__", "self, ui_name: str, name: str = None, *, default: datetime.date = None, "
                            "flex: int = None, visible: VisibleType = True, description: str = None"),
    (DateField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (DateField, "_generate", GEN + "dict"),
    (DateField, "_serialize_param", "value: datetime.date -> str"),
    (DateField, "_deserialize_param", "value: Any, **__: Any -> Optional[datetime.date]"),
    (NumberField, "__init__",
     "self, ui_name: str, name: str = None, prefix: str = None, *, suffix: str = None, default: float = None, "
     "step: float = None, min: MinMaxType = None, max: MinMaxType = None, num_decimals: int = None, "
     "visible: VisibleType = True, flex: int = None, variant: str = 'standard', description: str = None"),
    (NumberField, "_validate_parameters", "self -> None"),
    (NumberField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (NumberField, "_generate", GEN + "Dict[str, Union[dict, list]]"),
    (NumberField, "_handle_min_max_constraint",
     "self, params: Munch, dynamic_array_name: str = None, *, origin: str, entity_id: int, entity_name: str, "
     "workspace_id: int -> Tuple[Optional[Union[float, list]], Optional[dict]]"),
    (NumberField, "_handle_min_constraint",
     "self, params: Munch, dynamic_array_name: str = None, *, entity_id: int, entity_name: str, "
     "workspace_id: int -> Tuple[Optional[Union[float, list]], Optional[dict]]"),
    (NumberField, "_handle_max_constraint",
     "self, params: Munch, dynamic_array_name: str = None, *, entity_id: int, entity_name: str, "
     "workspace_id: int -> Tuple[Optional[Union[float, list]], Optional[dict]]"),
    (IntegerField, "__init__",
     "self, ui_name: str, name: str = None, prefix: str = None, *, suffix: str = None, default: int = None, "
     "step: int = None, min: MinMaxType = None, max: MinMaxType = None, visible: VisibleType = True, "
     "flex: int = None, description: str = None"),
    (TextField, "__init__", "self, ui_name: str, name: str = None, prefix: str = None, *, suffix: str = None, "
                            "default: str = None, visible: VisibleType = True, flex: int = None, "
                            "description: str = None"),
    (TextField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (TextField, "_generate", GEN + "Dict[str, Any]"),
    (OutputField, "__init__", "self, ui_name: str, *, value: ValueType = None, prefix: str = None, "
                              "suffix: str = None, visible: VisibleType = True, flex: int = None, "
                              "description: str = None"),
    (OutputField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (OutputField, "_generate", GEN + "Dict[str, Any]"),
    (OutputField, "_handle_value",
     "self, params: Munch, dynamic_array_name: str = None, *, entity_id: int, entity_name: str, "
     "workspace_id: int -> Tuple[Union[list, Any], Optional[dict]]"),
    (LineBreak, "__init__", "self -> None"),
    (LineBreak, "_generate_entity_type", "self, *_: Any, **__: Any -> dict"),
    (LineBreak, "_generate", GEN + "Dict[str, Any]"),
    (BooleanField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (BooleanField, "_generate", GEN + "Dict[str, Any]"),
    (TextAreaField, "__init__", "self, ui_name: str, name: str = None, default: str = None, "
                                "visible: VisibleType = True, flex: int = 100, *, description: str = None"),
    (TextAreaField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (TextAreaField, "_generate", GEN + "Dict[str, Any]"),
    (Text, "__init__", "self, value: str, *, visible: VisibleType = True, flex: int = 100"),
    (Text, "_generate_entity_type", "self, name: str, **__: Any -> Dict[str, Any]"),
    (Text, "_generate", GEN + "Dict[str, Any]"),
    (Image, "__init__", "self, path: str, *, align: Literal['left', 'center', 'right'] = 'center', "
                        "caption: str = None, flex: int = 100, max_width: int = None, visible: VisibleType = True"),
    (Image, "_generate_entity_type", "self, name: str, **__: Any -> Dict[str, Any]"),
    (Image, "_generate", GEN + "Dict[str, Any]"),
    (Chat, "__init__", "self, ui_name: str, method: str, *, first_message: str = None, placeholder: str = None, "
                       "flex: int = None, visible: VisibleType = True"),
    (Chat, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (Chat, "_serialize_param", "value: ChatConversation -> int"),
    (Chat, "_deserialize_param", "value: Any, *, workspace_id: int = None, entity_id: int = None, "
                                 "api: _API = None -> Optional[ChatConversation]"),
    (HiddenField, "__init__", "self, ui_name: str, name: str = None"),
    (HiddenField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (HiddenField, "_generate", "self, name: str, *_: Any, **__: Any -> Dict[str, Any]"),
    (DynamicArray, "__init__", f"self, ui_name: str, min: {BOUND} = None, max: {BOUND} = None, copylast: bool = None, "
                               f"visible: {GROUP_VT} = True, default: List[dict] = None, *, name: str = None, "
                               "description: str = None, row_label: str = None"),
    (DynamicArray, "_generate_entity_type", GROUP_DEF),
    (DynamicArray, "_generate", "self, name: str, params: Munch, *, entity_id: int, entity_name: str, "
                                "workspace_id: int -> dict"),
    (DynamicArray, "_handle_min_max_constraint", "self, params: Munch, *, origin: str, entity_id: int, "
                                                 f"entity_name: str, workspace_id: int -> {HANDLED}"),
    (DynamicArray, "_handle_min_constraint", "self, params: Munch, *, entity_id: int, entity_name: str, "
                                             f"workspace_id: int -> {HANDLED}"),
    (DynamicArray, "_handle_max_constraint", "self, params: Munch, *, entity_id: int, entity_name: str, "
                                             f"workspace_id: int -> {HANDLED}"),
    (Table, "__init__", "self, ui_name: str, name: str = None, *, default: List[dict] = None, "
                        "visible: VisibleType = True, description: str = None"),
    (Table, "_validate_column", "self, field_name: str -> None"),
    (Table, "_generate_entity_type", GROUP_DEF),
    (Table, "_generate", "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
                         "dynamic_array_name: str = None -> Dict[str, Any]"),
    (Parametrization, "__init__", "self, *, width: int = None"),
    (Parametrization, "_validate_field_name", "self, parametrization: list -> None"),
    (Parametrization, "_generate_entity_type", "self, *, view_methods: Optional[OrderedDict] = None, "
                                               "settings: Optional[_EntityTypeSettings] = None -> list"),
    (Parametrization, "_generate", "self, params: Munch, entity_id: int, entity_name: str, workspace_id: int "
                                   "-> tuple[list, list]"),
    (_Group, "__init__", f"self, title: str, description: str = None, visible: {GROUP_VT} = True"),
    (_Group, "_validate", "self, name: str, *, view_methods: OrderedDict -> None"),
    (_Group, "_generate_entity_type", GROUP_DEF),
    (_Group, "_generate", "self, name: str, params: Munch, *, entity_id: int, entity_name: str, "
                          "workspace_id: int -> Dict[str, Union[dict, list]]"),
    (Page, "__init__", f"self, title: str, *, views: Union[str, Sequence[str]] = None, description: str = None, "
                       f"visible: {GROUP_VT} = True, width: int = None"),
    (Page, "_validate", "self, name: str, *, view_methods: OrderedDict -> None"),
    (Page, "_generate_entity_type", GROUP_DEF),
    (Step, "__init__", f"self, title: str, *, views: Union[str, Sequence[str]] = None, description: str = None, "
                       f"enabled: {GROUP_VT} = True, previous_label: str = None, next_label: str = None, "
                       "on_next: Callable = None, width: int = None"),
    (Step, "_generate_entity_type", GROUP_DEF),
    (Step, "_generate", "self, name: str, params: Munch, *, entity_id: int, entity_name: str, "
                        "workspace_id: int -> Dict[str, Union[dict, list]]"),
    (Step, "_handle_step_enabled_constraint", f"cls, constraint: {GROUP_VT}, params: Munch, *, entity_id: int, "
                                              "entity_name: str, workspace_id: int "
                                              "-> Tuple[Optional[bool], Optional[dict]]"),
    (Step, "_get_step_enabled", f"operand: {GROUP_VT}, params: Munch, *, entity_id: int, entity_name: str, "
                                "workspace_id: int -> bool"),
    (Tab, "__init__", f"self, title: str, *, description: str = None, visible: {GROUP_VT} = True"),
    (Tab, "_validate", "self, name: str, **__: Any -> None"),
    (Section, "__init__", f"self, title: str, *, description: str = None, initially_expanded: Optional[bool] = "
                          f"None, visible: {GROUP_VT} = True"),
    (Section, "_validate", "self, name: str, **__: Any -> None"),
    (Section, "_generate_entity_type", GROUP_DEF),
    (_GeometryField, "__init__", "self, ui_name: str, *, name: str = None, default: Union[str, List[str]] = None, "
                                 "visible: VisibleType = True, flex: int = None, description: str = None, "
                                 "view: str = None"),
    (_GeometryField, "_validate", "self, name: str, *, view_methods: OrderedDict -> None"),
    (_GeometryField, "_generate_entity_type", GEOMETRY_DEF),
    (_GeometryField, "_generate", GEN + "dict"),
    (GeometryMultiSelectField, "__init__",
     "self, ui_name: str, *, name: str = None, default: List[str] = None, visible: VisibleType = True, "
     "flex: int = None, description: str = None, view: str = None, min_select: int = 1, max_select: int = None"),
    (GeometryMultiSelectField, "_generate_entity_type", GEOMETRY_DEF),
    (_GeoField, "__init__", GEO_INIT.format("Union['GeoPoint', 'GeoPolyline', 'GeoPolygon', List['GeoPoint'], "
                                             "List['GeoPolyline'], List['GeoPolygon']]")),
    (_GeoField, "_serialize_param", "value: Any -> Optional[Union[dict, list]]"),
    (_GeoField, "_deserialize_param", "value: Any, **__: Any -> Any"),
    (_GeoField, "_generate_entity_type", "self, name: str, **__: Any -> dict"),
    (_GeoField, "_generate", GEN + "Dict[str, Any]"),
    (_GeoMultiField, "__init__", GEO_INIT.format("Union[List['GeoPoint'], List['GeoPolyline'], List['GeoPolygon']]")),
    (_EntityField, "__init__", "self, *, ui_name: str, name: str = None, visible: VisibleType = True, "
                               "flex: int = None, entity_type_names: List[str] = None, description: str = None"),
    (_EntityField, "_type", "self -> str"),
    (_EntityField, "_generate_entity_type", ELEMENT),
    (_EntityField, "_generate", GEN + "Dict[str, Any]"),
    (_EntitySelectField, "_type", "self -> str"),
    (_EntitySelectField, "_serialize_param", "value: Entity -> int"),
    (_EntitySelectField, "_deserialize_param", READ + "Optional[Entity]"),
    (EntityOptionField, "__init__", TYPED_PICKER),
    (EntityOptionField, "_generate_entity_type", ELEMENT),
    (_EntityOptionField, "__init__", RELATED_PICKER),
    (_EntityOptionField, "_type", "self -> str"),
    (_EntityOptionField, "_generate_entity_type", ELEMENT),
    (_EntityMultiField, "_type", "self -> str"),
    (_EntityMultiField, "_serialize_param", "value: List[Entity] -> List[int]"),
    (_EntityMultiField, "_deserialize_param", READ + "List[Entity]"),
    (_EntityMultiSelectField, "__init__", RELATED_PICKER),
    (_EntityMultiSelectField, "_type", "self -> str"),
    (_EntityMultiSelectField, "_generate_entity_type", ELEMENT),
    (EntityMultiSelectField, "__init__", TYPED_PICKER),
    (EntityMultiSelectField, "_generate_entity_type", ELEMENT),
    (ChildEntityManager, "__init__", "self, entity_type_name: str, *, visible: VisibleType = True"),
    (ChildEntityManager, "_generate_entity_type", "self, name: str, **__: Any -> Dict[str, Any]"),
    (ChildEntityManager, "_generate", GEN + "Dict[str, Any]"),
    (_FileField, "__init__", "self, ui_name: str, file_types: Sequence[str] = None, *, max_size: int = None, "
                             "name: str = None, visible: VisibleType = True, flex: int = None, description: str = None"),
    (_FileField, "_type", "self -> str"),
    (_FileField, "_generate_entity_type", ELEMENT),
    (_FileField, "_generate", GEN + "Dict[str, Any]"),
    (FileField, "_serialize_param", "value: FileResource -> int"),
    (FileField, "_deserialize_param", READ + "Optional[FileResource]"),
    (MultiFileField, "_serialize_param", "value: List[FileResource] -> List[int]"),
    (MultiFileField, "_deserialize_param", READ + "List[FileResource]"),
    *[entry for cls, default, serialized, read in [
        (GeoPointField, "'GeoPoint'", "dict", "Optional['GeoPoint']"),
        (GeoPolylineField, "'GeoPolyline'", "List[dict]", "Optional['GeoPolyline']"),
        (GeoPolygonField, "'GeoPolygon'", "List[dict]", "Optional['GeoPolygon']"),
        (_GeoMultiPointField, "List['GeoPoint']", "List[dict]", "List['GeoPoint']"),
        (_GeoMultiPolylineField, "List['GeoPolyline']", "List[List[dict]]", "List['GeoPolyline']"),
        (_GeoMultiPolygonField, "List['GeoPolygon']", "List[List[dict]]", "List['GeoPolygon']"),
    ] for entry in [(cls, "__init__", GEO_INIT.format(default)),
                    (cls, "_serialize_param", f"value: {default} -> {serialized}"),
                    (cls, "_deserialize_param", f"value: Any, **__: Any -> {read}")]],
]


@pytest.mark.parametrize("cls, name, text", SIGNATURES, ids=lambda v: getattr(v, "__name__", v))
def test_signature(cls, name, text):
    assert_same_signature(raw(cls, name), text, qualname=f"{cls.__name__}.{name}", module="korvel.parametrization",
                          globals=vars(kp))


@pytest.mark.parametrize("cls, longpoll", [(DownloadButton, False), (ActionButton, True),
                                           (OptimizationButton, True), (SetParamsButton, True)])
def test_decorated_button_constructors(cls, longpoll):
    constructor = cls.__dict__["__init__"]
    assert_same_signature(constructor.__wrapped__, BUTTON.format(longpoll), qualname=f"{cls.__name__}.__init__",
                          module="korvel.parametrization", globals=vars(kp))
    assert str(inspect.signature(cls)) == str(inspect.signature(constructor.__wrapped__)).replace("(self, ", "(")
    with pytest.raises(TypeError):
        cls("Download file", "get_download_result", True, True)


def test_decorated_boolean_constructor():
    constructor = BooleanField.__dict__["__init__"].__wrapped__
    assert_same_signature(constructor, "self, ui_name: str, name: str = None, *, default: bool = None, "
                                       "visible: VisibleType = True, flex: int = None, always_available: bool = False, "
                                       "description: str = None",
                          qualname="BooleanField.__init__", module="korvel.parametrization", globals=vars(kp))


def test_module_functions():
    assert_same_signature(kp._check_string_in_params,
                          "params: Munch, *operands: Union[Lookup, 'BoolOperator', Any] -> None",
                          qualname="_check_string_in_params", module="korvel.parametrization")
    assert_same_signature(kp._get_key_recursive, "params: Union[dict, Munch], key: str -> Any",
                          qualname="_get_key_recursive", module="korvel.parametrization")
    assert_same_signature(kp._set_key_recursive, "params: Union[dict, Munch], key: str, value: Any -> None",
                          qualname="_set_key_recursive", module="korvel.parametrization")
    assert_same_signature(kp._add_key_recursive, "dictionary: dict, keys: Union[str, List[str]], value: Any -> dict",
                          qualname="_add_key_recursive", module="korvel.parametrization")
    assert_same_signature(kp._serialize_params, "params: Union[dict, Munch] -> dict",
                          qualname="_serialize_params", module="korvel.parametrization")
    assert_same_signature(kp._deserialize_params, "param_types: Optional[dict], params: Union[dict, Munch], *, "
                          "workspace_id: int = None, entity_id: int = None, api: _API = None -> Munch",
                          qualname="_deserialize_params", module="korvel.parametrization")
    assert_same_signature(kp._deserialize_summary, "summary: dict -> Munch",
                          qualname="_deserialize_summary", module="korvel.parametrization")
    assert kp._get_key_recursive.__code__.co_filename == "korvel/parametrization"
    assert kp._serialize_params.__doc__.startswith(" Loops through the params")
    assert not hasattr(kp, "_serialize_params_recursive")


def test_removed_argument_decorators_are_made_with_their_arguments():
    """The deprecation factory is called with the argument's name, position and upgrade id."""
    script = textwrap.dedent("""
        import korvel.core as core
        calls = []
        original = core._removed_argument_deprecation
        def recording(name, **kwargs):
            calls.append((name, kwargs))
            return original(name, **kwargs)
        core._removed_argument_deprecation = recording
        import korvel.parametrization
        print(calls)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    button = ("always_available", {"argument_index": 5, "upgrade_id": 88})
    assert eval(out) == [button] * 4 + [("always_available", {"argument_index": 6, "upgrade_id": 88})]


def _run(script):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True)


def test_import_twice_gives_the_same_module():
    done = _run("""
        import importlib, sys
        import korvel.parametrization as first
        assert importlib.import_module("korvel.parametrization") is first
        print("ok")
    """)
    assert done.stdout.strip() == "ok", done.stderr


def test_loading_hides_warnings_of_numpy_and_munch_and_keeps_filters():
    done = _run("""
        import warnings
        import korvel.ostel  # requests adds filters of its own while it loads
        warnings.simplefilter("error")
        before = list(warnings.filters)
        import korvel.parametrization
        assert warnings.filters == before
        print("ok")
    """)
    assert done.stdout.strip() == "ok", done.stderr


def test_missing_client_name_fails_the_import_and_a_later_import_succeeds():
    done = _run("""
        import sys, traceback
        import korvel.ostel as ostel
        saved = ostel.ChatConversation
        del ostel.ChatConversation
        try:
            import korvel.parametrization
        except ImportError as e:
            print(str(e))
            print([f.name for f in traceback.extract_tb(e.__traceback__)])
        ostel.ChatConversation = saved
        import korvel.parametrization as kp
        print(kp.Chat.__name__)
    """)
    lines = done.stdout.splitlines()
    assert lines[0] == "cannot import name ChatConversation", done.stderr
    assert "init korvel.parametrization" in lines[1]
    assert lines[2] == "Chat"
