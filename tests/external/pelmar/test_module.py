"""korvel.external.pelmar as a module: imports, public names, enumerations, display-name tables,
and every class declared as the plain Python class of the same shape would be."""

import enum
import inspect
import sys
import textwrap
import warnings
from abc import ABCMeta, abstractmethod

import pytest

import korvel.core
import korvel.errors
import korvel.external.brevan as brevan
import korvel.external.pelmar as pelmar
import korvel.ostel

from ...signature import UNDOCUMENTED_ENUM_DOC, class_namespace, compiled_doc

# The classes as plain Python would declare them; "doc" marks where a docstring is expected.
REFERENCE = textwrap.dedent('''
    from __future__ import annotations

    class SoilType(Enum):
        GRAVEL: 'SoilType' = 0
        SAND: 'SoilType' = 1
        LOAM: 'SoilType' = 2
        CLAY: 'SoilType' = 3
        PEAT: 'SoilType' = 4

    class MaxConeResistType(Enum):
        STANDARD: 'MaxConeResistType' = 0
        MANUAL: 'MaxConeResistType' = 1

    class CPTRule(Enum):
        NEN: 'CPTRule' = 0
        NEN_STRESS: 'CPTRule' = 0
        CUR: 'CPTRule' = 1
        TYPE_3: 'CPTRule' = 2
        QC_ONLY: 'CPTRule' = 3

    class ConstructionSequence(Enum):
        CPT_EXCAVATION_INSTALL: 'ConstructionSequence' = 1
        INSTALL_CPT_EXCAVATION: 'ConstructionSequence' = 2
        EXCAVATION_CPT_INSTALL: 'ConstructionSequence' = 3
        EXCAVATION_INSTALL_CPT: 'ConstructionSequence' = 4
        INSTALL_EXCAVATION_CPT: 'ConstructionSequence' = 5
        CPT_INSTALL_EXCAVATION: 'ConstructionSequence' = 6
        EXCAVATION_CPT_BOTH_BEFORE_AND_AFTER_INSTALL: 'ConstructionSequence' = 7

    class _MainCalculationType(Enum):
        PRELIMINARY_DESIGN: '_MainCalculationType' = 0
        VERIFICATION: '_MainCalculationType' = 1

    class CalculationType(Enum):
        DESIGN_CALCULATION: 'CalculationType' = 0
        COMPLETE_CALCULATION: 'CalculationType' = 1
        INDICATION_BEARING_CAPACITY: 'CalculationType' = 2
        BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL: 'CalculationType' = 3
        PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY: 'CalculationType' = 4

    class _ReductionConeResistance(Enum):
        SAFE: '_ReductionConeResistance' = 0
        BEGEMANN: '_ReductionConeResistance' = 1
        MANUAL: '_ReductionConeResistance' = 2

    class PileType(Enum):
        PREFAB_CONCRETE: 'PileType' = 0
        CLOSED_STEEL: 'PileType' = 1
        DRIVEN_TUBE_BACK_DRIVING: 'PileType' = 2
        DRIVEN_TUBE_BACK_VIBRATION: 'PileType' = 3
        TAPERED_TIMBER: 'PileType' = 4
        STRAIGHT_TIMBER: 'PileType' = 5
        SCREW_LOST_TIP: 'PileType' = 6
        SCREW_WITH_GROUT: 'PileType' = 7
        PREFAB_WITH_GROUT: 'PileType' = 8
        PREFAB_WITHOUT_GROUT: 'PileType' = 9
        STEEL: 'PileType' = 10
        CONTINUOUS_FLIGHT_AUGER: 'PileType' = 11
        BORED_DRILLING: 'PileType' = 12
        BORED_SHELLING: 'PileType' = 13
        OPEN_STEEL: 'PileType' = 14
        MV: 'PileType' = 15
        MICRO_DOUBLE_EXTORTED: 'PileType' = 16
        MICRO_DOUBLE_NOT_EXTORTED: 'PileType' = 17
        MICRO_SINGLE_EXTORTED: 'PileType' = 18
        MICRO_SINGLE_NOT_EXTORTED: 'PileType' = 19
        MICRO_ANCHOR_BORED: 'PileType' = 20
        MICRO_ANCHOR_SCREWED: 'PileType' = 21
        MICRO_VIBRATED: 'PileType' = 22
        GROUTED_STEEL_PROFILE: 'PileType' = 23
        GROUTED_STEEL_PIPE: 'PileType' = 24
        USER_DEFINED_VIBRATING: 'PileType' = 25
        USER_DEFINED_LOW_VIBRATING: 'PileType' = 26
        USER_DEFINED: 'PileType' = 27

    class PileTypeClayLoamPeat(Enum):
        ACCORDING_TO_STANDARD: 'PileTypeClayLoamPeat' = 0
        USER_DEFINED: 'PileTypeClayLoamPeat' = 1

    class PileLoadSettlementCurve(Enum):
        ONE: 'PileLoadSettlementCurve' = 0
        TWO: 'PileLoadSettlementCurve' = 1
        THREE: 'PileLoadSettlementCurve' = 2

    class PileMaterial(Enum):
        CONCRETE: 'PileMaterial' = 0
        STEEL: 'PileMaterial' = 1
        TIMBER: 'PileMaterial' = 2
        WOOD: 'PileMaterial' = 2
        USER_DEFINED: 'PileMaterial' = 3

    class PileSlipLayer(Enum):
        NONE: 'PileSlipLayer' = 0
        SYNTHETIC: 'PileSlipLayer' = 1
        BENTONITE: 'PileSlipLayer' = 2
        BITUMEN: 'PileSlipLayer' = 3
        USER_DEFINED: 'PileSlipLayer' = 4

    class Metadata:
        def __init__(self, file_name: str = "-", company: str = "-", title_1: str = "-", title_2: str = "-",
                     geotechnical_consultant: str = "", design_engineer: str = "", principal: str = "",
                     project_id: str = "", location: str = "", current_date: bool = False,
                     current_time: bool = False):
            "doc"
        def _serialize(self) -> Dict[str, Any]: pass

    class _CalculationOptions:
        def __init__(self, calculation_type: CalculationType, rigid: bool, *, unit_weight_water: float = None,
                     surcharge: float = None, max_allowed_settlement_str_geo: int = None,
                     max_allowed_relative_rotation_str_geo: int = None, max_allowed_settlement_sls: int = None,
                     max_allowed_relative_rotation_sls: int = None, xi3: float = None, xi4: float = None,
                     gamma_b: float = None, gamma_s: float = None, gamma_fnk: float = None,
                     gamma_m_var_qc: float = None, gamma_st: float = None, gamma_gamma: float = None,
                     area: float = None, e_ea_gem: float = None, write_intermediate_results: bool = False,
                     use_pile_group: bool = True, overrule_excavation: bool = False,
                     suppress_qciii_reduction: bool = False, use_almere_rules: bool = False,
                     use_extra_almere_rules: bool = False, use_compaction: bool = False,
                     overrule_excess_pore_pressure: bool = True,
                     trajectory_begin_end_interval: Tuple[float, float, float] = None,
                     net_bearing_capacity: int = None, cpt_test_level: float = None): pass
        @property
        def _main_calculation_type(self) -> _MainCalculationType: pass
        @property
        def calculation_type(self) -> CalculationType: pass
        def _serialize(self) -> Dict[str, Any]: pass

    class BearingPilesCalculationOptions(_CalculationOptions):
        def __init__(self, calculation_type: CalculationType, rigid: bool, max_allowed_settlement_str_geo: int = 150,
                     max_allowed_settlement_sls: int = 150, max_allowed_relative_rotation_str_geo: int = 100,
                     max_allowed_relative_rotation_sls: int = 300, *, xi3: float = None, xi4: float = None,
                     gamma_b: float = None, gamma_s: float = None, gamma_fnk: float = None, area: float = None,
                     e_ea_gem: float = None, write_intermediate_results: bool = False, use_pile_group: bool = True,
                     overrule_excavation: bool = False, suppress_qciii_reduction: bool = False,
                     use_almere_rules: bool = False, use_extra_almere_rules: bool = False,
                     trajectory_begin_end_interval: Tuple[float, float, float] = None,
                     net_bearing_capacity: int = None, cpt_test_level: float = None):
            "doc"

    class TensionPilesCalculationOptions(_CalculationOptions):
        _VALID_CALCULATION_TYPES = (CalculationType.INDICATION_BEARING_CAPACITY,
                                    CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL,
                                    CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY)
        def __init__(self, calculation_type: CalculationType, rigid: bool, unit_weight_water: float = 9.81,
                     surcharge: float = 0.0, *, xi3: float = None, xi4: float = None, gamma_m_var_qc: float = None,
                     gamma_st: float = None, gamma_gamma: float = None, use_compaction: bool = False,
                     overrule_excavation: bool = False, overrule_excess_pore_pressure: bool = True,
                     trajectory_begin_end_interval: Tuple[float, float, float] = None,
                     net_bearing_capacity: int = None):
            "doc"

    class _Material:
        def __init__(self, soil_type: SoilType, gam_dry: float, gam_wet: float, color: Color = None, *,
                     e0: float = 0.001001, diameter_d50: float = 0.2, min_void_ratio: float = 0.4,
                     max_void_ratio: float = 0.8, cohesion: float = 0.0, phi: float = 20.0, cu: float = 0.0,
                     max_cone_resist_type: MaxConeResistType = MaxConeResistType.STANDARD,
                     max_cone_resist: float = 0.0, use_tension: bool = True, ca: float = 1.0, cc: float = 1.0): pass
        @property
        def color(self) -> Color: pass
        def serialize(self) -> Dict[str, Any]: pass

    class _CPT:
        def __init__(self, measurements: List[List[float]], ground_level: float, rule: CPTRule = CPTRule.NEN,
                     min_layer_thickness: float = 0.1, *, imported: bool, project_name: str = "Unknown",
                     project_id: str = "", client_name: str = "Unknown", file_date: datetime = None,
                     gef_version: str = "Unknown", x: float = 987000000.0, y: float = 987000000.0,
                     excavation_depth: float = 0.0): pass
        def serialize(self) -> Dict[str, Any]: pass

    class ProfileLayer:
        def __init__(self, top_level: float, material: str, ad_pore_pressure_at_top: float = 0.0,
                     ad_pore_pressure_at_bottom: float = 0.0, ocr: float = 1.0):
            "doc"
        @property
        def material(self) -> str: pass
        def _serialize(self) -> Dict[str, Any]: pass

    class _Profile:
        def __init__(self, cpt: _CPT, layers: List[ProfileLayer], x: float, y: float, phreatic_level: float, *,
                     pile_tip_level: float = None, overconsolidation_ratio: float = None,
                     top_positive_skin_friction: float = None, bottom_negative_skin_friction: float = None,
                     expected_ground_level_settlement: float = None, top_tension_zone: float = None): pass
        @property
        def layers(self) -> List[ProfileLayer]: pass
        def serialize(self, name: str) -> Dict[str, Any]: pass

    class _PileShape(metaclass=ABCMeta):
        class _Shape(Enum):
            ROUND: '_PileShape._Shape' = (0, "Round pile")
            RECT: '_PileShape._Shape' = (1, "Rectangular pile")
            ROUND_ENL: '_PileShape._Shape' = (2, "Round pile with enlarged base")
            RECT_ENL: '_PileShape._Shape' = (3, "Rectangular pile with enlarged base")
            TAPER: '_PileShape._Shape' = (4, "Round tapered pile")
            HOLLOW: '_PileShape._Shape' = (5, "Round hollow pile with closed base")
            LOST_TIP: '_PileShape._Shape' = (6, "Round pile with lost tip")
            DRIVEN: '_PileShape._Shape' = (7, "Round pile with in situ formed base")
            SECTION: '_PileShape._Shape' = (8, "Section")
            HOL_OPEN: '_PileShape._Shape' = (9, "Round open-ended hollow pile")
            H: '_PileShape._Shape' = (10, "H-shaped profile")
            USER_DEFINED: '_PileShape._Shape' = (11, "User defined")
        @property
        @abstractmethod
        def _shape(self) -> '_Shape': pass
        @property
        @abstractmethod
        def _data(self) -> List[Tuple[float, str]]: pass
        def _serialize(self) -> Dict[str, Any]: pass

    class RectPile(_PileShape):
        def __init__(self, width: float, length: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class RectEnlPile(_PileShape):
        def __init__(self, base_width: float, base_length: float, base_height: float, shaft_width: float,
                     shaft_length: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class SectionPile(RectPile):
        """ Section pile. """
        @property
        def _shape(self) -> _PileShape._Shape: pass

    class UserPile(_PileShape):
        def __init__(self, circumference: float, cross_section: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class RoundPile(_PileShape):
        def __init__(self, diameter: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class TaperPile(_PileShape):
        def __init__(self, diameter_tip: float, increase: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class HollowPile(_PileShape):
        def __init__(self, external_diameter: float, wall_thickness: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def internal_diameter(self) -> float: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class HollowOpenPile(_PileShape):
        def __init__(self, external_diameter: float, wall_thickness: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def internal_diameter(self) -> float: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class LostTipPile(_PileShape):
        def __init__(self, base_diameter: float, pile_diameter: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class RoundEnlPile(LostTipPile):
        def __init__(self, base_diameter: float, pile_diameter: float, base_height: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class DrivenBasePile(RoundEnlPile):
        """ Round pile with in situ formed base. """
        @property
        def _shape(self) -> _PileShape._Shape: pass

    class HShapedPile(_PileShape):
        def __init__(self, height: float, width: float, thickness_web: float, thickness_flange: float):
            "doc"
        @property
        def _shape(self) -> _PileShape._Shape: pass
        @property
        def _data(self) -> List[Tuple[float, str]]: pass

    class _PileTypeConfig(metaclass=ABCMeta):
        _VALID_TYPES = "table"
        def __init__(self, type_sand_gravel: PileType = None, type_clay_loam_peat: PileTypeClayLoamPeat = None,
                     material: PileMaterial = None, factor_sand_gravel: float = None,
                     factor_clay_loam_peat: float = None, material_property: float = None): pass
        @property
        @abstractmethod
        def _type_clay_naming(self) -> Dict[PileTypeClayLoamPeat, str]: pass
        @abstractmethod
        def validate(self, shape: Type[_PileShape]) -> None: pass
        def serialize(self) -> Dict[str, Any]: pass

    class _BearingPileTypeConfig(_PileTypeConfig):
        def __init__(self, pile_type: PileType, slip_layer: PileSlipLayer, type_sand_gravel: PileType = None,
                     type_clay_loam_peat: PileTypeClayLoamPeat = None, type_p: PileType = None,
                     load_settlement_curve: PileLoadSettlementCurve = None, material: PileMaterial = None,
                     factor_sand_gravel: float = None, factor_clay_loam_peat: float = None,
                     factor_pile_class: float = None, e_modulus_material: float = None,
                     slip_layer_adhesion: float = None, use_pre_2016: bool = False, as_prefab: bool = False,
                     qciii_reduction: float = None, overrule_tip_section_factor: float = None,
                     overrule_tip_shape_factor: float = None): pass
        @property
        def _type_clay_naming(self) -> Dict[PileTypeClayLoamPeat, str]: pass
        def validate(self, shape: Type[_PileShape]) -> None: pass
        def serialize(self) -> Dict[str, Any]: pass

    class _TensionPileTypeConfig(_PileTypeConfig):
        def __init__(self, type_sand_gravel: PileType, type_clay_loam_peat: PileTypeClayLoamPeat,
                     material: PileMaterial, factor_sand_gravel: float = None, factor_clay_loam_peat: float = None,
                     unit_weight_material: float = None): pass
        @property
        def _type_clay_naming(self) -> Dict[PileTypeClayLoamPeat, str]: pass
        def validate(self, shape: Type[_PileShape]) -> None: pass

    class _PileType:
        def __init__(self, shape: _PileShape, config: _PileTypeConfig): pass
        def serialize(self, name: str) -> Dict[str, Any]: pass

    class _Pile:
        def __init__(self, x: float, y: float, *, pile_head_level: float = 0.0, surcharge: float = 0.0,
                     limit_state_str_geo: float = 0.0, serviceability_limit_state: float = 0.0,
                     load_max_min: Tuple[float, float] = None): pass
        def serialize(self, name: str) -> Dict[str, Any]: pass

    class _Model(metaclass=ABCMeta):
        _SOIL_VERSION = 1003
        _PELMAR_VERSION = 1011
        def __init__(self, construction_sequence: ConstructionSequence, calculation_options: _CalculationOptions,
                     excavation_level: float, reduction_cone_resistance: float = None, *,
                     create_default_materials: bool = True): pass
        @property
        def materials(self) -> Dict[str, Dict[str, Any]]:
            """ Lists all materials currently in de model. """
        @property
        def profiles(self) -> List[Dict[str, Any]]:
            """ Lists all profiles currently in de model. """
        @property
        def pile_types(self) -> List[Dict[str, Any]]:
            """ Lists all pile types currently in de model. """
        @property
        def piles(self) -> List[Dict[str, Any]]:
            """ Lists all piles currently in de model. """
        @property
        @abstractmethod
        def _default_materials(self) -> List[tuple]: pass
        @property
        def _cone_resistance_reduction_type(self) -> _ReductionConeResistance: pass
        def generate_input_file(self, metadata: Metadata = None, *, as_file: bool = False) -> Union[File, BytesIO]:
            "doc"
        def _generate_input(self, metadata: Metadata = None) -> Dict[str, Any]: pass
        def _validate(self) -> None: pass
        def _create_material(self, name: str, material: _Material) -> None: pass
        def _create_default_materials(self) -> None: pass
        def _create_profile(self, name: str, profile: _Profile) -> None: pass
        @staticmethod
        def _cpt_from_gef_data(gef_data: 'GEFData', manual_ground_level: float = None, *,
                               cpt_rule: CPTRule = CPTRule.NEN, min_layer_thickness: float = 0.1) -> Tuple[str, _CPT]:
            pass
        def _create_pile_type(self, name: str, pile_type: _PileType) -> None: pass
        def _create_pile(self, name: str, pile: _Pile) -> None: pass
        @abstractmethod
        def _serialize(self) -> Dict[str, Any]: pass
        def _serialize_materials(self) -> Dict[str, Dict[str, Any]]: pass
        def _serialize_profiles(self) -> List[Dict[str, Any]]: pass
        def _serialize_pile_types(self) -> List[Dict[str, Any]]: pass
        def _serialize_piles(self) -> List[Dict[str, Any]]: pass

    class BearingPilesModel(_Model):
        def __init__(self, construction_sequence: ConstructionSequence,
                     calculation_options: BearingPilesCalculationOptions, excavation_level: float,
                     reduction_cone_resistance: float = None, *, create_default_materials: bool = True):
            "doc"
        def create_material(self, name: str, soil_type: SoilType, gamma_unsat: float, gamma_sat: float,
                            friction_angle: float, diameter_d50: float = 0.2, color: Color = None) -> None:
            "doc"
        def create_profile(self, name: str, layers: List[ProfileLayer], x: float, y: float,
                           measurements: List[Tuple[float, float]], phreatic_level: float, pile_tip_level: float,
                           overconsolidation_ratio: float, top_positive_skin_friction: float,
                           bottom_negative_skin_friction: float, expected_ground_level_settlement: float, *,
                           cpt_rule: CPTRule = CPTRule.NEN, min_layer_thickness: float = 0.1) -> None:
            "doc"
        def import_profile(self, cpt: 'GEFData', layers: List[ProfileLayer], x: float, y: float,
                           phreatic_level: float, pile_tip_level: float, overconsolidation_ratio: float,
                           top_positive_skin_friction: float, bottom_negative_skin_friction: float,
                           expected_ground_level_settlement: float, name: str = None,
                           manual_ground_level: float = None, *, cpt_rule: CPTRule = CPTRule.NEN,
                           min_layer_thickness: float = 0.1) -> None:
            "doc"
        def _create_pile_type(self, name: str, pile_type: _PileType) -> None: pass
        def create_pile_type(self, name: str, shape: _PileShape, pile_type: PileType, slip_layer: PileSlipLayer,
                             type_sand_gravel: PileType = None, type_clay_loam_peat: PileTypeClayLoamPeat = None,
                             type_p: PileType = None, load_settlement_curve: PileLoadSettlementCurve = None,
                             material: PileMaterial = None, factor_sand_gravel: float = None,
                             factor_clay_loam_peat: float = None, factor_pile_class: float = None,
                             e_modulus: float = None, slip_layer_adhesion: float = None, *,
                             use_pre_2016: bool = False, as_prefab: bool = False, qciii_reduction: float = None,
                             overrule_tip_section_factor: float = None,
                             overrule_tip_shape_factor: float = None) -> None:
            "doc"
        def create_pile(self, name: str, x: float, y: float, pile_head_level: float, surcharge: float,
                        limit_state_str_geo: float, serviceability_limit_state: float) -> None:
            "doc"
        @property
        def _default_materials(self) -> List[tuple]: pass
        def _serialize(self) -> Dict[str, Any]: pass

    class TensionPilesModel(_Model):
        def __init__(self, construction_sequence: ConstructionSequence,
                     calculation_options: TensionPilesCalculationOptions, excavation_level: float,
                     reduction_cone_resistance: float = None, *, create_default_materials: bool = True):
            "doc"
        def create_material(self, name: str, soil_type: SoilType, gamma_unsat: float, gamma_sat: float,
                            friction_angle: float, diameter_d50: float = 0.2,
                            max_cone_resist_type: MaxConeResistType = MaxConeResistType.STANDARD,
                            max_cone_resist: float = 0.0, apply_tension: bool = True, min_void_ratio: float = 0.4,
                            max_void_ratio: float = 0.8, color: Color = None) -> None:
            "doc"
        def create_profile(self, name: str, layers: List[ProfileLayer], x: float, y: float,
                           measurements: List[Tuple[float, float]], phreatic_level: float, pile_tip_level: float,
                           top_tension_zone: float, *, cpt_rule: CPTRule = CPTRule.NEN,
                           min_layer_thickness: float = 0.1) -> None:
            "doc"
        def import_profile(self, cpt: 'GEFData', layers: List[ProfileLayer], x: float, y: float,
                           phreatic_level: float, pile_tip_level: float, top_tension_zone: float, name: str = None,
                           manual_ground_level: float = None, *, cpt_rule: CPTRule = CPTRule.NEN,
                           min_layer_thickness: float = 0.1) -> None:
            "doc"
        def create_pile_type(self, name: str, shape: _PileShape, type_sand_gravel: PileType,
                             type_clay_loam_peat: PileTypeClayLoamPeat, material: PileMaterial,
                             factor_sand_gravel: float = None, factor_clay_loam_peat: float = None,
                             unit_weight_material: float = None) -> None:
            "doc"
        def create_pile(self, name: str, x: float, y: float, pile_head_level: float,
                        load_max_min: Tuple[float, float] = None) -> None:
            "doc"
        @property
        def _default_materials(self) -> List[tuple]: pass
        def _serialize(self) -> Dict[str, Any]: pass
''')

TABLES = ["_TYPE_NAMING", "_MATERIAL_NAMING", "_SLIP_LAYER_NAMING"]
# Enumerations come first, then the tables that use them, then the classes.
ENUMERATIONS = ["SoilType", "MaxConeResistType", "CPTRule", "ConstructionSequence", "_MainCalculationType",
                "CalculationType", "_ReductionConeResistance", "PileType", "PileTypeClayLoamPeat",
                "PileLoadSettlementCurve", "PileMaterial", "PileSlipLayer"]

ALL = ["BearingPilesCalculationOptions", "BearingPilesModel", "CPTRule", "CalculationType", "ConstructionSequence",
       "PelmarAnalysis", "DrivenBasePile", "HShapedPile", "HollowOpenPile", "HollowPile", "LostTipPile",
       "MaxConeResistType", "Metadata", "OutputFileParser", "PileLoadSettlementCurve", "PileMaterial", "PileSlipLayer",
       "PileType", "PileTypeClayLoamPeat", "ProfileLayer", "RectEnlPile", "RectPile", "RoundEnlPile", "RoundPile",
       "SectionPile", "SoilType", "TaperPile", "TensionPilesCalculationOptions", "TensionPilesModel", "UserPile"]


def reference_classes():
    namespace = {"__name__": "korvel.external.pelmar", "Enum": enum.Enum, "ABCMeta": ABCMeta,
                 "abstractmethod": abstractmethod}
    exec(compile(REFERENCE, "reference", "exec"), namespace)
    return {name: value for name, value in namespace.items() if isinstance(value, type) and name not in
            ("Enum", "ABCMeta")}


REFERENCES = reference_classes()


def test_imports_are_bound_in_order_before_the_declarations():
    names = [name for name in vars(pelmar) if not name.startswith("__")]
    imports = ["json", "re", "shlex", "warnings", "ABCMeta", "abstractmethod", "datetime", "Enum", "BytesIO",
               "StringIO", "Dict", "Any", "List", "Tuple", "Union", "Type", "Optional", "cast", "TextIO",
               "TYPE_CHECKING", "Brevan", "_zivizor_exception_map", "_get_zivizor_file_body",
               "_post_on_addon_endpoint", "File", "Color", "API", "ModelError", "ParsingError", "InternalError", "pd"]
    declared = ["PelmarAnalysis"] + ENUMERATIONS + TABLES + [name for name in REFERENCES if name not in ENUMERATIONS]
    assert names[:len(imports)] == imports
    assert names[len(imports):len(imports) + len(declared)] == declared
    assert list(vars(pelmar)).index("__all__") < list(vars(pelmar)).index("SoilType")
    assert pelmar.ModelError is korvel.errors.ModelError and pelmar.Color is korvel.core.Color
    assert pelmar.Brevan is brevan.Brevan and pelmar.API is korvel.ostel.API
    assert pelmar.pd is sys.modules["pandas"] and pelmar.datetime is __import__("datetime").datetime
    assert pelmar.__doc__ is None
    with pytest.raises(AttributeError):
        pelmar.GEFData


def test_public_names():
    assert pelmar.__all__ == ALL
    namespace = {}
    exec("from korvel.external.pelmar import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(pelmar.__all__)


def plain_values(values):
    """Defaults with enumeration members as (enumeration, member) names: the reference classes have
    enumerations of their own."""
    def plain(value):
        return (type(value).__name__, value.name) if isinstance(value, enum.Enum) else value
    if isinstance(values, dict):
        return {key: plain(value) for key, value in values.items()}
    return values if values is None else tuple(plain(value) for value in values)


def describe(member):
    """What a plain def shows of a class member: its kind, signature and annotations."""
    if isinstance(member, property):
        assert member.fset is None and member.fdel is None
        return ("property", describe(member.fget), getattr(member, "__isabstractmethod__", False),
                compiled_doc(member.__doc__))
    if isinstance(member, (classmethod, staticmethod)):
        return (type(member).__name__, describe(member.__func__))
    if callable(member) and hasattr(member, "__code__"):
        return ("function", member.__name__, member.__qualname__, member.__module__, str(inspect.signature(member)),
                member.__annotations__, plain_values(member.__defaults__), plain_values(member.__kwdefaults__),
                member.__doc__ is not None, getattr(member, "__isabstractmethod__", False))
    return member


@pytest.mark.parametrize("name", list(REFERENCES))
def test_class_is_declared_as_the_plain_class(name):
    ours, plain = getattr(pelmar, name), REFERENCES[name]
    assert type(ours) is type(plain), "metaclass"
    assert [base.__name__ for base in ours.__bases__] == [base.__name__ for base in plain.__bases__]
    assert all(getattr(pelmar, base.__name__, None) is base for base in ours.__bases__ if base is not object)
    assert ours.__module__ == "korvel.external.pelmar" and ours.__qualname__ == name
    assert (ours.__doc__ is None) == (plain.__doc__ is None)
    if plain.__doc__ and not issubclass(plain, enum.Enum):
        assert compiled_doc(ours.__doc__) == plain.__doc__
    assert class_namespace(ours) == class_namespace(plain)
    for member in class_namespace(plain):
        if member in ("__module__", "__doc__", "__dict__", "__weakref__", "_abc_impl", "__qualname__"):
            continue
        ours_member, plain_member = vars(ours)[member], vars(plain)[member]
        if issubclass(plain, enum.Enum):
            if member == "__annotations__":
                assert ours_member == plain_member
            continue
        if isinstance(plain_member, enum.EnumMeta):
            assert [(m.name, m.value) for m in ours_member] == [(m.name, m.value) for m in plain_member]
            assert ours_member.__annotations__ == plain_member.__annotations__
            assert ours_member.__qualname__ == plain_member.__qualname__
            assert ours_member.__doc__ == UNDOCUMENTED_ENUM_DOC
            continue
        if member == "_VALID_TYPES":
            continue  # compared entry by entry in test_configs
        if member == "_VALID_CALCULATION_TYPES":
            assert ours_member == tuple(getattr(pelmar.CalculationType, m.name) for m in plain_member)
            continue
        assert describe(ours_member) == describe(plain_member), member
    if issubclass(plain, enum.Enum):
        assert [(m.name, m.value) for m in ours] == [(m.name, m.value) for m in plain]
        assert {k: v.value for k, v in ours.__members__.items()} == {k: v.value for k, v in plain.__members__.items()}
    assert getattr(ours, "__abstractmethods__", None) == getattr(plain, "__abstractmethods__", None)


def test_enumerations_are_plain_enums_with_aliases():
    assert pelmar.CPTRule.NEN_STRESS is pelmar.CPTRule.NEN and pelmar.CPTRule.NEN_STRESS.name == "NEN"
    assert len(pelmar.CPTRule) == 4 and len(pelmar.CPTRule.__members__) == 5
    assert pelmar.PileMaterial.WOOD is pelmar.PileMaterial.TIMBER and pelmar.PileMaterial(2).name == "TIMBER"
    assert len(pelmar.PileMaterial) == 4
    assert pelmar.SoilType.CLAY != 3 and pelmar.SoilType(3) is pelmar.SoilType.CLAY
    assert pelmar.PileType.STEEL != pelmar.PileMaterial.STEEL
    assert [m.value for m in pelmar.PileType] == list(range(28))
    for bad in (lambda: pelmar.ConstructionSequence(0), lambda: pelmar.PileType(28)):
        with pytest.raises(ValueError):
            bad()
    with pytest.raises(KeyError):
        pelmar.PileType["X"]
    assert str(pelmar.PileType.STEEL) == "PileType.STEEL"


def test_display_name_tables():
    assert list(pelmar._TYPE_NAMING) == list(pelmar.PileType)
    assert pelmar._TYPE_NAMING[pelmar.PileType.PREFAB_WITH_GROUT] == "Prefabricated screw pile with grout*"
    assert pelmar._TYPE_NAMING[pelmar.PileType.PREFAB_WITHOUT_GROUT] == "Prefabricated screw pile without grout"
    assert pelmar._TYPE_NAMING[pelmar.PileType.USER_DEFINED] == "User defined"
    assert pelmar._MATERIAL_NAMING == {
        pelmar.PileMaterial.CONCRETE: "Concrete", pelmar.PileMaterial.STEEL: "Steel",
        pelmar.PileMaterial.TIMBER: "Timber", pelmar.PileMaterial.USER_DEFINED: "User defined material type"}
    assert list(pelmar._MATERIAL_NAMING) == list(pelmar.PileMaterial)
    assert pelmar._MATERIAL_NAMING[pelmar.PileMaterial.WOOD] == "Timber"
    assert list(pelmar._SLIP_LAYER_NAMING.values()) == ["None", "Synthetic", "Bentonite", "Bitumen", "User defined"]
    assert list(pelmar._SLIP_LAYER_NAMING) == list(pelmar.PileSlipLayer)
    with pytest.raises(KeyError):
        pelmar._TYPE_NAMING[0]


def run_import(code):
    """Runs `code` in a fresh interpreter with python/ on the path; returns its result."""
    import os
    import subprocess
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env)


def test_pandas_warnings_are_ignored_and_filters_restored():
    result = run_import('''
        import sys, warnings, types
        import pandas, korvel.external.brevan, korvel.ostel
        warnings.simplefilter("error")
        before = list(warnings.filters)
        real = sys.modules.pop("pandas")
        fake = types.ModuleType("pandas")
        class Loader:
            def find_spec(self, name, path=None, target=None):
                if name != "pandas":
                    return None
                import importlib.util
                return importlib.util.spec_from_loader(name, self)
            def create_module(self, spec):
                return None
            def exec_module(self, module):
                warnings.warn("noisy", DeprecationWarning)
                module.marker = True
        sys.meta_path.insert(0, Loader())
        import korvel.external.pelmar as pelmar
        assert pelmar.pd.marker is True
        assert warnings.filters == before
        print("ok")
    ''')
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_missing_pandas_fails_the_load_and_leaves_nothing():
    result = run_import('''
        import sys, warnings, traceback
        import korvel.external.brevan, korvel.ostel
        before = list(warnings.filters)
        sys.modules["pandas"] = None
        try:
            import korvel.external.pelmar
        except ModuleNotFoundError as e:
            names = [f.name for f in traceback.extract_tb(e.__traceback__)]
            assert "init korvel.external.pelmar" in names, names
        else:
            raise AssertionError("no error")
        assert "korvel.external.pelmar" not in sys.modules
        assert warnings.filters == before
        del sys.modules["pandas"]
        import korvel.external.pelmar as pelmar
        assert pelmar.pd is sys.modules["pandas"]
        print("ok")
    ''')
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_missing_source_name_is_an_import_error_before_any_declaration():
    result = run_import('''
        import sys
        import korvel.external.brevan as brevan
        del brevan._get_zivizor_file_body
        try:
            import korvel.external.pelmar
        except ImportError as e:
            assert "cannot import name" in str(e) and "_get_zivizor_file_body" in str(e), str(e)
        else:
            raise AssertionError("no error")
        assert "korvel.external.pelmar" not in sys.modules
        print("ok")
    ''')
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


@pytest.mark.parametrize("break_source, error, entries", [
    ('sys.modules["pandas"] = None', "ModuleNotFoundError",
     [("init korvel.external.pelmar", 20), ("korvel.external.pelmar", 22)]),
    ("del korvel.external.brevan._get_zivizor_file_body", "ImportError", [("init korvel.external.pelmar", 12)]),
    ("del korvel.ostel.API", "ImportError", [("init korvel.external.pelmar", 14)]),
    ('sys.modules["shlex"] = None', "ModuleNotFoundError", [("init korvel.external.pelmar", 3)]),
    ("import warnings; warnings.simplefilter = None", "TypeError",
     [("init korvel.external.pelmar", 20), ("korvel.external.pelmar", 21)]),
])
def test_a_failed_load_names_the_line_of_its_statement(break_source, error, entries):
    result = run_import(f'''
        import sys, traceback
        import korvel.external.brevan, korvel.ostel
        {break_source}
        try:
            import korvel.external.pelmar
        except {error} as e:
            print([(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__) if "pelmar" in f.name])
        assert "korvel.external.pelmar" not in sys.modules
    ''')
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(entries)
