"""korvel.external.sagmere as a module: imports, public names, and every class declared as the
plain Python class of the same shape would be (bases, metaclass, members, signatures)."""

import enum
import inspect
import sys
import textwrap
from abc import ABCMeta

import pytest

import korvel.core
import korvel.errors
import korvel.external.brevan as brevan
import korvel.external.sagmere as sagmere

# The classes as plain Python would declare them; "doc" marks where a docstring is expected.
REFERENCE = textwrap.dedent('''
    from __future__ import annotations

    class SagmereAnalysis(Brevan):
        "doc"
        def __init__(self, input_file: Union[BytesIO, File]):
            "doc"
        def _handle_execution_error(self, message: str) -> None: pass
        def _generate_job_content(self) -> _JobContent: pass
        def get_output_file(self, extension: str = '.sld', *, as_file: bool = False) -> Optional[Union[BytesIO, File]]:
            "doc"
        def get_sld_file(self, *, as_file: bool = False) -> Union[StringIO, File]:
            "doc"

    class CalculationModel(Enum):
        NEN_KOPPEJAN: 'CalculationModel' = 0
        NEN_BJERRUM: 'CalculationModel' = 1
        ISOTACHE: 'CalculationModel' = 2

    class ConsolidationModel(Enum):
        DARCY: 'ConsolidationModel' = 0
        TERZAGHI: 'ConsolidationModel' = 1

    class DrainType(Enum):
        STRIP: 'DrainType' = 0
        COLUMN: 'DrainType' = 1
        SAND_WALL: 'DrainType' = 2

    class DrainGrid(Enum):
        TRIANGULAR: 'DrainGrid' = 0
        RECTANGULAR: 'DrainGrid' = 1
        UNDETERMINED: 'DrainGrid' = 2

    class DrainageSimpleMode:
        def __init__(self, begin_time: float, end_time: float, underpressure: float,
                     dewatering_head_or_pressure: float):
            "doc"

    class Metadata:
        def __init__(self, file_name: str = '-', company: str = '-', created_by: str = '-', title_1: str = '-',
                     title_2: str = '-', title_3: str = '-', write_date: bool = False, write_time: bool = False):
            "doc"
        def _serialize(self) -> Dict[str, str]: pass

    class _Material:
        def __init__(self, gam_dry: float, gam_wet: float, color: Color = None, **kwargs: Any): pass
        @property
        def color(self) -> Color: pass
        def _serialize(self, name: str) -> Dict[str, Any]: pass

    class _Point:
        def __init__(self, x: float, y: float): pass
        @property
        def x(self) -> float: pass
        @property
        def y(self) -> float: pass
        def __eq__(self, other: Any) -> bool: pass
        def __hash__(self) -> int: pass
        def __repr__(self) -> str: pass

    class _Curve:
        def __init__(self, p1: _Point, p2: _Point): pass
        @property
        def p1(self) -> _Point: pass
        @property
        def p2(self) -> _Point: pass
        def __eq__(self, other: Any) -> bool: pass
        def __hash__(self) -> int: pass
        def __repr__(self) -> str: pass

    class _CurveList:
        """ Boundaries and Pl-lines are curve lists. """
        def __init__(self, curves: List[_Curve]): pass
        def __eq__(self, other: Any) -> bool: pass
        def __hash__(self) -> int: pass
        @property
        def curves(self) -> List[_Curve]: pass
        @property
        def points(self) -> List[_Point]: pass
        def area_above_horizontal(self, y: float = 0.0) -> float:
            """ Area above horizontal line defined by y-coordinate. """

    class _PlLine(_CurveList):
        """ Piezometric level line. """

    class _Boundary(_CurveList):
        """ Boundary. """

    class _Layer:
        def __init__(self, boundary_top: _Boundary, boundary_bottom: _Boundary, material: str,
                     pl_line_top: Union[_PlLine, int], pl_line_bottom: Union[_PlLine, int]): pass
        @property
        def material(self) -> str: pass
        @property
        def boundary_top(self) -> _Boundary: pass
        @property
        def boundary_bottom(self) -> _Boundary: pass
        @property
        def pl_line_top(self) -> Union[_PlLine, int]: pass
        @property
        def pl_line_bottom(self) -> Union[_PlLine, int]: pass

    class _Vertical:
        def __init__(self, x: float): pass
        @property
        def x(self) -> float: pass
        def _serialize(self) -> Dict[str, Any]: pass

    class VerticalDrain:
        def __init__(self, drain_type: DrainType, range_from: float, range_to: float, bottom_position: float,
                     center_to_center: float, width_diameter: float, thickness: float = None,
                     position_drain: float = None, grid: DrainGrid = None, start_of_drainage: float = None,
                     phreatic_level_in_drain: float = None,
                     schedule: Union[DrainageSimpleMode, List[Tuple[float, float, float]]] = None):
            "doc"
        @property
        def position_drain(self) -> Optional[float]: pass
        def _serialize(self) -> Dict[str, Any]: pass

    class _Geometry1D:
        def __init__(self, bottom_level: float, layers: List[Tuple[float, str]], phreatic_level: float = None):
            pass
        @property
        def bottom_level(self) -> float: pass
        @property
        def top_level(self) -> float: pass
        @property
        def layers(self) -> List[Tuple[float, str]]: pass
        def _serialize(self) -> Dict[str, Any]: pass

    class _Load(metaclass=ABCMeta):
        @abstractmethod
        def _serialize(self, name: str) -> dict: pass

    class _NonUniformLoad(_Load):
        def __init__(self, name: str, points: List[Tuple[float, float]], time: int = 0, end_time: int = 0,
                     gamma_dry: float = 10.0, gamma_wet: float = 10.0, temporary: bool = False): pass
        @property
        def points(self) -> List[Tuple[float, float]]: pass
        def _serialize(self, name: str) -> Dict[str, Any]: pass

    class _OtherLoad(_Load, metaclass=ABCMeta):
        @abstractmethod
        def _serialize(self, name: str) -> dict: pass

    class _UniformLoad(_OtherLoad):
        def __init__(self, time: int, unit_weight: float, height: float, y_application: float): pass
        def _serialize(self, name: str) -> Dict[str, Any]: pass
''')


def reference_classes():
    namespace = {"__name__": "korvel.external.sagmere", "Brevan": brevan.Brevan, "Enum": enum.Enum,
                 "ABCMeta": ABCMeta, "abstractmethod": __import__("abc").abstractmethod}
    exec(compile(REFERENCE, "reference", "exec"), namespace)
    return {name: value for name, value in namespace.items() if isinstance(value, type) and name not in
            ("Brevan", "Enum", "ABCMeta")}


REFERENCES = reference_classes()


def test_imports_are_bound_in_order_before_the_classes():
    names = [name for name in vars(sagmere) if not name.startswith("__")]
    imports = ["base64", "re", "ABCMeta", "abstractmethod", "OrderedDict", "datetime", "Enum", "BytesIO", "StringIO",
               "Union", "List", "Dict", "Tuple", "Any", "Optional", "cast", "ModelError", "ParsingError",
               "InternalError", "_post_on_addon_endpoint", "Color", "File", "Brevan", "_JobContent",
               "_zivizor_exception_map", "_get_zivizor_file_body"]
    assert names == imports + list(REFERENCES)
    assert sagmere.ModelError is korvel.errors.ModelError and sagmere.Color is korvel.core.Color
    assert sagmere.Brevan is brevan.Brevan and sagmere._zivizor_exception_map is brevan._zivizor_exception_map
    assert sagmere.__doc__ is None


def test_public_names():
    assert sagmere.__all__ == ["CalculationModel", "ConsolidationModel", "SagmereAnalysis", "DrainGrid", "DrainType",
                               "DrainageSimpleMode", "Metadata", "VerticalDrain"]
    namespace = {}
    exec("from korvel.external.sagmere import *", namespace)
    assert sorted(name for name in namespace if name != "__builtins__") == sorted(sagmere.__all__)


def describe(member):
    """What a plain def shows of a class member: its kind, signature and annotations."""
    if isinstance(member, property):
        assert member.fset is None and member.fdel is None
        return ("property", describe(member.fget), getattr(member, "__isabstractmethod__", False))
    if isinstance(member, (classmethod, staticmethod)):
        return (type(member).__name__, describe(member.__func__))
    if callable(member) and hasattr(member, "__code__"):
        return ("function", member.__name__, member.__qualname__, member.__module__, str(inspect.signature(member)),
                member.__annotations__, member.__defaults__, member.__kwdefaults__, member.__doc__ is not None,
                getattr(member, "__isabstractmethod__", False))
    return member


@pytest.mark.parametrize("name", list(REFERENCES))
def test_class_is_declared_as_the_plain_class(name):
    ours, plain = getattr(sagmere, name), REFERENCES[name]
    assert type(ours) is type(plain), "metaclass"
    assert [base.__name__ for base in ours.__bases__] == [base.__name__ for base in plain.__bases__]
    assert all(getattr(sagmere, base.__name__, None) is base for base in ours.__bases__ if base is not object)
    assert ours.__module__ == "korvel.external.sagmere" and ours.__qualname__ == name
    assert (ours.__doc__ is None) == (plain.__doc__ is None)
    if plain.__doc__ and plain.__doc__ != "doc":
        assert ours.__doc__ == plain.__doc__
    assert list(vars(ours)) == list(vars(plain))
    for member in vars(plain):
        if member in ("__module__", "__doc__", "__dict__", "__weakref__", "_abc_impl", "__qualname__"):
            continue
        ours_member, plain_member = vars(ours)[member], vars(plain)[member]
        if issubclass(plain, enum.Enum):
            # Members and the enumeration's own tables are compared by test_enumerations.
            if member == "__annotations__":
                assert ours_member == plain_member
            continue
        assert describe(ours_member) == describe(plain_member), member
    assert getattr(ours, "__abstractmethods__", None) == getattr(plain, "__abstractmethods__", None)


def test_enumerations():
    assert sagmere.DrainType(2) is sagmere.DrainType.SAND_WALL
    assert sagmere.DrainGrid(0) is sagmere.DrainGrid.TRIANGULAR
    assert sagmere.CalculationModel["ISOTACHE"].value == 2
    with pytest.raises(ValueError):
        sagmere.DrainType(3)
    assert sagmere.CalculationModel.NEN_KOPPEJAN != 0 and sagmere.CalculationModel.NEN_KOPPEJAN.value == 0
    assert sagmere.ConsolidationModel.__annotations__ == {"DARCY": "'ConsolidationModel'",
                                                          "TERZAGHI": "'ConsolidationModel'"}
    for name in ("CalculationModel", "ConsolidationModel", "DrainType", "DrainGrid"):
        ours, plain = getattr(sagmere, name), REFERENCES[name]
        assert [(m.name, m.value) for m in ours] == [(m.name, m.value) for m in plain]
        assert ours.__doc__ == plain.__doc__
    assert str(sagmere.DrainType.STRIP) == "DrainType.STRIP"
    assert all(sagmere.DrainGrid)


def test_subclass_relations_and_abstract_loads():
    assert issubclass(sagmere.SagmereAnalysis, brevan.Brevan)
    assert issubclass(sagmere._PlLine, sagmere._CurveList) and issubclass(sagmere._UniformLoad, sagmere._Load)
    assert not issubclass(sagmere._PlLine, sagmere._Boundary) and not issubclass(sagmere._Boundary, sagmere._PlLine)
    for abstract in (sagmere._Load, sagmere._OtherLoad):
        with pytest.raises(TypeError, match="abstract"):
            abstract()


@pytest.mark.parametrize("call", [
    lambda cls: cls(),
    lambda cls: cls(1, 2, 3),
    lambda cls: cls(1, 2, 3, 4, 5),
    lambda cls: cls(1, 2, 3, speed=4),
    lambda cls: cls(1, 2, 3, begin_time=4),
])
def test_argument_errors_are_those_of_a_plain_def(call):
    def __init__(self, begin_time, end_time, underpressure, dewatering_head_or_pressure):
        pass

    __init__.__qualname__ = "DrainageSimpleMode.__init__"
    with pytest.raises(TypeError) as plain_error:
        call(lambda *a, **k: __init__(object(), *a, **k))
    with pytest.raises(TypeError) as ours:
        call(sagmere.DrainageSimpleMode)
    assert str(ours.value) == str(plain_error.value)


def test_keyword_only_and_fixed_arity():
    analysis = sagmere.SagmereAnalysis(None)
    with pytest.raises(TypeError):
        analysis.get_output_file(".err", True)
    with pytest.raises(TypeError):
        analysis.get_sld_file(True)
    with pytest.raises(TypeError):
        sagmere._UniformLoad("name", 0, 1.0, 1.0, 0.0)


def test_properties_have_no_setter():
    point = sagmere._Point(1, 2)
    with pytest.raises(AttributeError):
        point.x = 3


def test_reimport_returns_the_same_module():
    import importlib
    assert importlib.import_module("korvel.external.sagmere") is sys.modules["korvel.external.sagmere"]
