"""korvel.external.sagmere as a module: imports, public names, and every class declared as the
plain Python class of the same shape would be (bases, metaclass, members, signatures)."""

import enum
import inspect
import re
import sys
import textwrap
from abc import ABCMeta

import pytest

import korvel.core
import korvel.errors
import korvel.external.brevan as brevan
import korvel.external.sagmere as sagmere

from ...signature import class_namespace, compiled_doc

# The classes as plain Python would declare them; "doc" marks where a docstring is expected.
REFERENCE = textwrap.dedent(r'''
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

    class _Model(metaclass=ABCMeta):
        _SOIL_VERSION = 1005
        _GEOMETRY_VERSION = 1000
        _SAGMERE_VERSION = 1007
        _DEFAULT_MATERIALS = {
            "Dense Sand": (19.0, 21.0, Color.from_davevaro(15728396)),
            "Gravel": (18.0, 20.0, Color.from_davevaro(5244889)),
            "Loam": (20.0, 20.0, Color.from_davevaro(13407356)),
            "Loose Sand": (17.0, 19.0, Color.from_davevaro(42495)),
            "Medium Clay": (17.0, 17.0, Color.from_davevaro(11141025)),
            "Muck": (11.0, 11.0, Color.from_davevaro(4163021)),
            "Peat": (12.0, 12.0, Color.from_davevaro(7077877)),
            "Sand": (18.0, 20.0, Color.from_davevaro(851951)),
            "Soft Clay": (14.0, 14.0, Color.from_davevaro(16575398)),
            "Stiff Clay": (19.0, 19.0, Color.from_davevaro(2763429)),
            "Undetermined": (0.01, 0.02, Color.from_davevaro(16777215)),
        }
        _DEFAULT_VERTICAL_DRAIN = DEFAULT_VERTICAL_DRAIN
        @abstractmethod
        def __init__(self, calculation_model: CalculationModel, consolidation_model: ConsolidationModel,
                     create_default_materials: bool = True, *, natural_strain: bool = False,
                     reliability_analysis: bool = False, fit_for_settlement_plate: bool = False,
                     horizontal_displacements: bool = False, limits: Tuple[float, float] = (0.0, 100.0),
                     water_unit_weight: float = 9.81, verticals_discretization: int = 100,
                     verticals_z_coordinate: float = 0.0, maintain_profile: bool = False, profile_time: int = 0,
                     profile_unit_weight_above_phreatic_level: float = 10.0,
                     profile_unit_weight_below_phreatic_level: float = 10.0,
                     end_of_settlement_calculation: int = 10000, stress_distribution_loads: bool = False,
                     vertical_drain: VerticalDrain = None): pass
        @property
        def materials(self) -> Dict[str, _Material]: pass
        @property
        def verticals(self) -> List[_Vertical]: pass
        def create_material(self, name: str, gam_dry: float, gam_wet: float, color: Color = None, *,
                            initial_void_ratio: float = 0.0,
                            cohesion: float = 0.0,
                            phi: float = 0.0,
                            precon_isotache_type: int = 0,
                            precon_koppejan_type: int = 0,
                            use_equivalent_age: int = 0,
                            equivalent_age: float = 0.0,
                            pc: float = 0.0,
                            ocr: float = 1.0,
                            pop: float = 0.0,
                            limit_stress: float = 1.0,
                            drained: int = 0,
                            ap_as_approximation_by_cp_cs: int = 0,
                            cv: float = 10.0,
                            permeability_ver: float = 0.05,
                            permeability_hor_factor: float = 1.0,
                            storage_type: int = 0,
                            permeability_strain_modulus: float = 1e+15,
                            use_prob_defaults: int = 1,
                            std_gam_dry: float = 0.0,
                            std_gam_wet: float = 0.0,
                            std_cv: float = 0.0,
                            std_pc: float = 0.0,
                            std_pri_comp_index: float = 0.0,
                            std_sec_comp_index: float = 0.0,
                            std_sec_comp_rate: float = 0.0,
                            std_ocr: float = 0.0,
                            std_permeability_ver: float = 0.0,
                            std_pop: float = 0.0,
                            std_permeability_hor_factor: float = 0.0,
                            std_initial_void_ratio: float = 0.0,
                            std_permeability_strain_modulus: float = 0.0,
                            std_limit_stress: float = 0.0,
                            std_cp: float = 0.0,
                            std_cp1: float = 0.0,
                            std_cs: float = 0.0,
                            std_cs1: float = 0.0,
                            std_ap: float = 0.0,
                            std_asec: float = 0.0,
                            std_car: float = 0.0,
                            std_ca: float = 0.0,
                            std_r_ratio: float = 0.0,
                            std_c_ratio: float = 0.0,
                            std_s_ratio: float = 0.0,
                            std_cr_index: float = 0.0,
                            std_cc_index: float = 0.0,
                            std_csw_index: float = 0.0,
                            dist_gam_dry: int = 2,
                            dist_gam_wet: int = 2,
                            dist_cv: int = 2,
                            dist_pc: int = 2,
                            dist_pri_comp_index: int = 2,
                            dist_sec_comp_index: int = 2,
                            dist_sec_comp_rate: int = 2,
                            dist_ocr: int = 2,
                            dist_permeability_ver: int = 2,
                            dist_pop: int = 2,
                            dist_permeability_hor_factor: int = 2,
                            dist_initial_void_ratio: int = 2,
                            dist_permeability_strain_modulus: int = 2,
                            dist_limit_stress: int = 2,
                            dist_cp: int = 2,
                            dist_cp1: int = 2,
                            dist_cs: int = 2,
                            dist_cs1: int = 2,
                            dist_ap: int = 2,
                            dist_asec: int = 2,
                            dist_car: int = 2,
                            dist_ca: int = 2,
                            dist_r_ratio: int = 2,
                            dist_c_ratio: int = 2,
                            dist_s_ratio: int = 2,
                            dist_cr_index: int = 2,
                            dist_cc_index: int = 2,
                            dist_csw_index: int = 2,
                            cor_cp_cp1: float = 0.0,
                            cor_cs_cp1: float = 0.0,
                            cor_cs1_cp1: float = 0.0,
                            cor_ap_cp1: float = 0.0,
                            cor_asec_cp1: float = 0.0,
                            cor_cr_index_cc_index: float = 0.0,
                            cor_r_ratio_c_ratio: float = 0.0,
                            cor_ca_cc_index_or_c_ratio: float = 0.0,
                            cor_pri_comp_index_sec_comp_index: float = 0.0,
                            cor_sec_comp_rate_sec_comp_index: float = 0.0,
                            cp: float = 1.0,
                            cp1: float = 1.0,
                            cs: float = 1.0,
                            cs1: float = 1.0,
                            ap: float = 1.0,
                            asec: float = 1.0,
                            car: float = 0.0,
                            ca: float = 1.0,
                            comp_ratio: int = 1,
                            r_ratio: float = 1.0,
                            c_ratio: float = 1.0,
                            s_ratio: float = 0.0,
                            cr_index: float = 1.0,
                            cc_index: float = 1.0,
                            csw_index: float = 0.0,
                            pri_comp_index: float = 0.01,
                            sec_comp_index: float = 0.1,
                            sec_comp_rate: float = 0.005,
                            horizontal_behaviour_type: int = 2,
                            elasticity: float = 1000.0,
                            default_elasticity: int = 1) -> None:
            "doc"
        def create_uniform_load(self, name: str, time: int, unit_weight: float, height: float,
                                y_application: float) -> None:
            "doc"
        def set_calculation_times(self, *time: int) -> None:
            "doc"
        def _generate_input(self, metadata: Metadata = None,
                            dissipation_calculation: _Vertical = None) -> Dict[str, Any]: pass
        def generate_input_file(self, metadata: Metadata = None, *, dissipation_calculation: _Vertical = None,
                                as_file: bool = False) -> Union[BytesIO, File]:
            "doc"
        def _validate(self) -> None: pass
        def _add_other_load(self, name: str, load: _OtherLoad) -> None: pass
        @abstractmethod
        def _serialize(self) -> Dict[str, Any]: pass
        def _serialize_materials(self) -> List[Dict[str, Any]]: pass
        def _serialize_verticals(self) -> List[Dict[str, Any]]: pass
        def _serialize_non_uniform_loads(self) -> List[Dict[str, Any]]: pass
        def _serialize_other_loads(self) -> List[Dict[str, Any]]: pass
        @property
        @abstractmethod
        def _min_vertical_drains(self) -> float:
            "doc"
        @property
        @abstractmethod
        def _max_vertical_drains(self) -> float:
            "doc"

    class Model1D(_Model):
        "doc"
        def __init__(self, calculation_model: CalculationModel, consolidation_model: ConsolidationModel,
                     create_default_materials: bool = True, *, natural_strain: bool = False,
                     water_unit_weight: float = 9.81, verticals_discretization: int = 100,
                     verticals_z_coordinate: float = 0.0, maintain_profile: bool = False,
                     profile_unit_weight_above_phreatic_level: float = 10.0,
                     profile_unit_weight_below_phreatic_level: float = 10.0,
                     end_of_settlement_calculation: int = 10000, vertical_drain: VerticalDrain = None):
            "doc"
        @property
        def bottom_level(self) -> float:
            "doc"
        @property
        def top_level(self) -> float:
            "doc"
        @property
        def layers(self) -> List[Tuple[float, str]]:
            "doc"
        @property
        def phreatic_level(self) -> Optional[float]:
            "doc"
        def update_geometry(self, bottom_level: float, layers: List[Tuple[float, str]],
                            phreatic_level: float = None) -> None:
            "doc"
        def _serialize(self) -> dict: pass
        @property
        def _min_vertical_drains(self) -> float:
            "doc"
        @property
        def _max_vertical_drains(self) -> float:
            "doc"
    class Model2D(_Model):
        "doc"
        def __init__(self, calculation_model: CalculationModel, consolidation_model: ConsolidationModel,
                     boundary_bottom: List[Tuple[float, float]], create_default_materials: bool = True, *,
                     natural_strain: bool = False, limits: Tuple[float, float] = (0.0, 100.0),
                     water_unit_weight: float = 9.81, verticals_discretization: int = 100,
                     verticals_z_coordinate: float = 0.0, maintain_profile: bool = False, profile_time: int = 0,
                     profile_unit_weight_above_phreatic_level: float = 10.0,
                     profile_unit_weight_below_phreatic_level: float = 10.0,
                     end_of_settlement_calculation: int = 10000, stress_distribution_loads: bool = False,
                     vertical_drain: VerticalDrain = None):
            "doc"
        @property
        def _curves(self) -> List[_Curve]:
            "doc"
        def create_point(self, x: float, y: float) -> _Point:
            "doc"
        def create_pl_line(self, points: List[_Point], is_phreatic: bool = False) -> _PlLine:
            "doc"
        def create_layer(self, boundary_top: List[_Point], material: str, pl_line_top: Union[_PlLine, int],
                         pl_line_bottom: Union[_PlLine, int]) -> _Layer:
            "doc"
        def create_vertical(self, x: float) -> _Vertical:
            "doc"
        def create_non_uniform_load(self, name: str, points: List[Tuple[float, float]], time: int = 0,
                                    end_time: int = 0, gamma_dry: float = 10.0, gamma_wet: float = 10.0,
                                    temporary: bool = False) -> _NonUniformLoad:
            "doc"
        def _create_curves(self, points: List[_Point]) -> List[_Curve]: pass
        def _create_curve(self, p1: _Point, p2: _Point) -> _Curve: pass
        def _create_boundary(self, points: List[_Point]) -> _Boundary: pass
        def _validate(self) -> None: pass
        def _serialize(self) -> Dict[str, Any]: pass
        def _serialize_points(self) -> List[Tuple[float, float, float]]: pass
        def _serialize_curves(self) -> List[Tuple[int, int]]: pass
        def _serialize_boundaries(self) -> List[List[int]]: pass
        def _serialize_pl_lines(self) -> List[List[int]]: pass
        def _serialize_layers(self) -> List[Dict[str, Any]]: pass
        @property
        def _min_vertical_drains(self) -> float:
            "doc"
        @property
        def _max_vertical_drains(self) -> float:
            "doc"
    class OutputFileParser:
        "doc"
        _FILE_NAME_PATTERN = re.compile(r"FILENAME\s+: (?P<path>.*)(?:\r\n|\n|\r)")
        _RESULTS_PATTERN = re.compile(r"\[Results\](?:\r\n|\n|\r)(?P<results>.*?)(?:\r\n|\n|\r)\[End of Results\]",
                                      flags=re.DOTALL)
        _VERTICAL_PATTERN = re.compile(r"\[Vertical\](?:\r\n|\n|\r)(?P<results>.*?)(?:\r\n|\n|\r)\[End of Vertical\]",
                                       flags=re.DOTALL)
        _COORDINATE_PATTERN = re.compile(r"(?P<coordinate>.*?)\s+=\s+ (?P<axes>[X|Z])\sco-ordinate")
        _TIME_SETTLEMENT_PER_LOAD_PATTERN = re.compile(
            r"\[Time-Settlement per Load\](?:\r\n|\n|\r)\s*(?P<time_step_count>\d+)\s+=\s+Time\sstep\scount\s*"
            r"(?:\r\n|\n|\r)\s*(?P<load_step_count>\d+)\s+=\s+Load\sstep\scount\s*(?:\r\n|\n|\r)(?P<data>.*?)"
            r"(?:\r\n|\n|\r)\[End of Time-Settlement per Load\]", flags=re.DOTALL)
        _DEPTHS_PATTERN = re.compile(
            r"\[Depths\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[End of Depths\](?:\r\n|\n|\r)", flags=re.DOTALL)
        _LEAKAGES_PATTERN = re.compile(
            r"\[Leakages\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[End of Leakages\](?:\r\n|\n|\r)", flags=re.DOTALL)
        _DRAINED_LAYERS_PATTERN = re.compile(
            r"\[Drained Layers\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[End of Drained Layers\](?:\r\n|\n|\r)",
            flags=re.DOTALL)
        _STRESSES_PATTERN = re.compile(
            r"\[Stresses\](?:\r\n|\n|\r)\[Column Indication\](?:\r\n|\n|\r)(?P<headers>.*?)(?:\r\n|\n|\r)"
            r"\[End of Column Indication\](?:\r\n|\n|\r)\[Stress Data\](?:\r\n|\n|\r)\s*[0-9]+\s+=\s+Depth step count"
            r"(?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[End of Stress Data\](?:\r\n|\n|\r)\[End of Stresses\]",
            flags=re.DOTALL)
        _TIME_DEPENDENT_DATA_PATTERN = re.compile(
            r"\[Time-dependent Data\](?:\r\n|\n|\r)\[Column Indication\](?:\r\n|\n|\r)(?P<headers>.*?)"
            r"(?:\r\n|\n|\r)\[End of Column Indication\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)"
            r"\[End of Time dependent Data\]", flags=re.DOTALL)
        _VERTICAL_DATA_AT_TIME = re.compile(
            r"\[Vertical Data at Time\](?:\r\n|\n|\r)\s*(?P<time>\d+\.\d+)\s+=\s+Time\sin\sdays(?:\r\n|\n|\r)"
            r"(?P<data>.*?)(?:\r\n|\n|\r)\[End of Vertical Data at Time\]", flags=re.DOTALL)
        _RESIDUAL_SETTLEMENTS_PATTERN = re.compile(
            r"\[RESIDUAL SETTLEMENTS\](?:\r\n|\n|\r)\[Column Indication\](?:\r\n|\n|\r)(?P<headers>.*?)"
            r"(?:\r\n|\n|\r)\[End of Column Indication\](?:\r\n|\n|\r)\[DATA COUNT\](?:\r\n|\n|\r).*?(?:\r\n|\n|\r)"
            r"\[END OF DATA COUNT\](?:\r\n|\n|\r)\[RESIDUAL SETTLEMENT DATA\](?:\r\n|\n|\r)(?P<data>.*?)"
            r"(?:\r\n|\n|\r)\[END OF RESIDUAL SETTLEMENT DATA\]", flags=re.DOTALL)
        def __init__(self, sld_file: StringIO):
            "doc"
        @property
        def raw_results(self) -> str:
            "doc"
        @property
        def vertical_results(self) -> Dict[int, Dict[str, Any]]:
            "doc"
        @property
        def residual_times(self) -> Dict[int, Dict[str, List[float]]]:
            "doc"
        @classmethod
        def _parse_results(cls, sld_file: str) -> str: pass
        @classmethod
        def _parse_verticals(cls, results: str) -> Dict[int, Dict[str, Any]]: pass
        @classmethod
        def _parse_vertical(cls, vertical: str) -> Dict[str, Any]: pass
        @classmethod
        def _parse_residual_settlements(cls, results: str) -> Dict[int, Dict[str, List[float]]]: pass
''')


def reference_classes():
    namespace = {"__name__": "korvel.external.sagmere", "Brevan": brevan.Brevan, "Enum": enum.Enum,
                 "ABCMeta": ABCMeta, "abstractmethod": __import__("abc").abstractmethod, "Color": korvel.core.Color,
                 "DEFAULT_VERTICAL_DRAIN": sagmere._Model._DEFAULT_VERTICAL_DRAIN,
                 "re": re}
    exec(compile(REFERENCE, "reference", "exec"), namespace)
    return {name: value for name, value in namespace.items() if isinstance(value, type) and name not in
            ("Brevan", "Enum", "ABCMeta", "Color", "re")}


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
                               "DrainageSimpleMode", "Metadata", "Model1D", "Model2D", "OutputFileParser",
                               "VerticalDrain"]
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
        assert compiled_doc(ours.__doc__) == plain.__doc__
    assert class_namespace(ours) == class_namespace(plain)
    for member in class_namespace(plain):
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
