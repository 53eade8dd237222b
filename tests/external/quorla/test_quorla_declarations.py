"""The check module's surface: export list, class tree, abstract prototypes, signatures, defaults."""

import pytest

import korvel.external.quorla.quorla as q
from korvel.external.brevan import Brevan
from korvel.external.quorla import objects as o

from ...signature import assert_same_signature, raw

CONCRETE = ("e_modulus: float = 32800, g_modulus: float = 13667, poisson: float = 0.2, unit_mass: float = 2500, "
            "specific_heat: float = 0.6, thermal_expansion: float = 1e-05, thermal_conductivity: float = 45, "
            "is_default: bool = False, order_in_code: int = 1, thermal_state: ThermalState = None, "
            "fck_28: float = None, stone_diameter: float = 0.016, "
            "cement_class: ConcCementClass = ConcCementClass.R, "
            "aggregate_type: ConcAggregateType = ConcAggregateType.QUARTZITE, "
            "diagram_type: ConcDiagramType = ConcDiagramType.PARABOLIC, silica_fume: bool = False, "
            "plain_concrete_diagram: bool = False, dep_params: ConcDependentParams = None -> MatConcreteEc2")
REINFORCEMENT = ("e_modulus: float = 200000, g_modulus: float = 83333, poisson: float = 0.2, "
                 "unit_mass: float = 7850, specific_heat: float = 0.6, thermal_expansion: float = 1e-05, "
                 "thermal_conductivity: float = 45, is_default: bool = False, order_in_code: int = 1, "
                 "thermal_state: ThermalState = None, bar_surface: BarSurface = BarSurface.RIBBED, "
                 "fyk: float = None, ftk_by_fyk: float = None, epsuk: float = None, ftk: float = None, "
                 "class_: ReinfClass = ReinfClass.B, type_: ReinfType = ReinfType.BARS, "
                 "fabrication: ReinfFabrication = ReinfFabrication.HOT_ROLLED, "
                 "diagram_type: ReinfDiagramType = ReinfDiagramType.BILINEAR_INCLINED -> MatReinforcementEc2")
MEMBER_DATA = ("calculation_setup: CalculationSetup = None, coeff_kx_for_wmax: float = None, "
               "exposure_class_data: ExposureClassesDataEc2 = None, creep_coefficient: float = None, "
               "relative_humidity: float = None -> None")
MEMBER = ("self, cs: SectionPrototype1D, material: MatConcrete, *, calculation_control: CalculationSetup = None, "
          "name: str = None, quorla_name: str = None, design_member_name: str = None, "
          "exposure_classes: ExposureClassesDataEc2 = None, coeff_kx: float = None, "
          "creep_coefficient: float = None, relative_humidity: float = None")

SIGNATURES = {
    "QuorlaAnalysis": {
        "__init__": "self, input_file: Union[BytesIO, File], *, return_result_xml: bool = None, "
                    "return_quorla_file: bool = None -> None",
        "_handle_execution_error": "self, message: str -> None",
        "_generate_job_content": "self -> _JobContent",
        "get_output_file": "self, *, as_file: bool = False -> Optional[Union[BytesIO, File]]",
        "get_quorla_file": "self, *, as_file: bool = False -> Optional[Union[BytesIO, File]]",
    },
    "_Model": {
        "__init__": "self, project_data: ProjectData = None, code_settings: CodeSettings = None -> None",
        "_create_matconcrete_ec2": "self, base_material: ConcreteMaterial, name: str = None, " + CONCRETE,
        "_create_matreinforcement_ec2": "self, base_material: ReinforcementMaterial, name: str = None, "
                                        + REINFORCEMENT,
        "_create_cross_section_component": "self, name: str = None -> CrossSectionComponent",
        "_create_cross_section_parameter": "self, cross_section_type: CrossSectionType, material: MatConcrete, "
                                           "name: str = None, **parameters: Any -> CrossSectionParameter",
        "_create_reinforced_cross_section": "self, cross_section: CrossSection, name: str = None "
                                            "-> ReinforcedCrossSection",
        "_create_check_member1d": "self, name: str = None -> CheckMember1D",
        "_add_check_section": "self, check_member: CheckMember, reinf_section: ReinforcedCrossSection, "
                              "description: str = None -> CheckSection",
        "_add_member_data_ec2": "self, member: CheckMember, member_type: MemberType, "
                                "two_way_slab_type: TwoWaySlabType, " + MEMBER_DATA,
        "generate_xml_input": "self, *, as_file: bool = False -> Union[BytesIO, File]",
        "_serialize": "self -> Dict[str, Tuple[str, dict]]",
    },
    "_EnumEncoder": {"default": "self, o: Any -> Any"},
    "OpenModel": {
        "__init__": "self, *, project_data: ProjectData = None, code_settings: CodeSettings = None -> None",
        "create_matconcrete_ec2": "self, base_material: ConcreteMaterial, name: str = None, *, " + CONCRETE,
        "create_matreinforcement_ec2": "self, base_material: ReinforcementMaterial, name: str = None, *, "
                                       + REINFORCEMENT,
        "create_cross_section_component": "self, name: str = None -> CrossSectionComponent",
        "create_cross_section_parameter": "self, cross_section_type: CrossSectionType, material: MatConcrete, "
                                          "name: str = None, **parameters: Any -> CrossSectionParameter",
        "create_reinforced_cross_section": "self, cross_section: CrossSection, name: str = None "
                                           "-> ReinforcedCrossSection",
        "create_check_member1d": "self, name: str = None -> CheckMember1D",
        "add_check_section": "self, check_member: CheckMember, reinf_section: ReinforcedCrossSection, "
                             "description: str = None -> CheckSection",
        "add_member_data_ec2": "self, member: CheckMember, member_type: MemberType, "
                               "two_way_slab_type: TwoWaySlabType, *, " + MEMBER_DATA,
    },
    "RectSection": {"__init__": "self, width: float, height: float -> None"},
    "GeneralShape": {"__init__": "self, outline: Sequence[Tuple[float, float]], *, "
                                 "openings: Sequence[Sequence[Tuple[float, float]]] = None -> None"},
    "_SectionPrototype2D": {"__init__": "self, thickness: float -> None"},
    "Member": {
        "__init__": "self, quorla: ReinforcedCrossSection, check_section: CheckSection -> None",
        "create_bar": "self, coordinates: Tuple[float, float], diameter: float, material: MatReinforcement -> None",
        "create_bar_layer": "self, *, origin: Tuple[float, float], diameter: float, material: MatReinforcement, "
                            "number_of_bars: int, delta_y: float = None, delta_z: float = None -> None",
        "create_stirrup": "self, points: Sequence[Union[Tuple[float, float], Tuple[Tuple[float, float], "
                          "Tuple[float, float]]]], diameter: float, material: MatReinforcement, distance: float, "
                          "shear_check: bool = None, torsion_check: bool = None, "
                          "mandrel_diameter_factor: float = None, anchorage_length: float = None -> None",
        "create_extreme": "self, *, description: str = None, accidental: LoadingULS = None, "
                          "fatigue: FatigueLoading = None, frequent: LoadingSLS = None, "
                          "fundamental: LoadingULS = None, characteristic: LoadingSLS = None, "
                          "quasi_permanent: LoadingSLS = None -> None",
    },
    "Model": {
        "__init__": "self, *, project_data: ProjectData = None, code_settings: CodeSettings = None -> None",
        "create_concrete_material": "self, base_material: ConcreteMaterial, name: str = None, *, "
                                    "unit_mass: float = 2500, fck: float = None, stone_diameter: float = 0.016, "
                                    "cement_class: ConcCementClass = ConcCementClass.R, "
                                    "aggregate_type: ConcAggregateType = ConcAggregateType.QUARTZITE, "
                                    "diagram_type: ConcDiagramType = ConcDiagramType.PARABOLIC, "
                                    "silica_fume: bool = False, plain_concrete_diagram: bool = False, "
                                    "dep_params: ConcDependentParams = None -> MatConcreteEc2",
        "create_reinforcement_material": "self, base_material: ReinforcementMaterial, name: str = None, *, "
                                         "unit_mass: float = 7850, e_modulus: float = 200000, fyk: float = None, "
                                         "ftk_by_fyk: float = None, epsuk: float = None, "
                                         "type_: ReinfType = ReinfType.BARS, "
                                         "bar_surface: BarSurface = BarSurface.RIBBED, "
                                         "class_: ReinfClass = ReinfClass.B, "
                                         "fabrication: ReinfFabrication = ReinfFabrication.HOT_ROLLED, "
                                         "diagram_type: ReinfDiagramType = ReinfDiagramType.BILINEAR_INCLINED "
                                         "-> MatReinforcementEc2",
        "_create_1d_section": "self, member_type: MemberType, cs: SectionPrototype1D, material: MatConcrete, "
                              "calculation_control: CalculationSetup = None, name: str = None, "
                              "quorla_name: str = None, exposure_classes: ExposureClassesDataEc2 = None, "
                              "coeff_kx: float = None, creep_coefficient: float = None, "
                              "relative_humidity: float = None, *, design_member_name: str = None "
                              "-> Tuple[ReinforcedCrossSection, CheckSection]",
        "create_beam": MEMBER + " -> Beam",
        "create_compression_member": MEMBER + " -> CompressionMember",
        "create_one_way_slab": MEMBER + " -> OneWaySlab",
    },
    "QuorlaOutputFileParser": {
        "__init__": "self, xml_file: BinaryIO -> None",
        "_reset_file": "self -> None",
        "section_result": "self, id_: int -> 'QuorlaOutputFileParser.SectionResult'",
        "section_results": "self -> Iterator['QuorlaOutputFileParser.SectionResult']",
    },
    "OutputFileParser": {
        "__init__": "self, xml_file: StringIO -> None",
        "raw_results": "self -> dict",
        "_section_element": "self, section_id: int -> ET.Element",
        "capacity_results": "self, section_id: int -> List[Optional[Dict[str, Any]]]",
        "shear_results": "self, section_id: int -> List[Optional[Dict[str, Any]]]",
        "crack_width_results": "self, section_id: int -> List[Optional[Dict[str, Optional[Dict[str, Any]]]]]",
        "detailing_results": "self, section_id: int -> List[Optional[Dict[str, Optional[float]]]]",
        "stress_limitation_results": "self, section_id: int -> List[Optional[Dict[str, Optional[float]]]]",
        "fatigue_results": "self, section_id: int -> List[Optional[dict]]",
    },
}

CLASSES = ["QuorlaAnalysis", "_Model", "_EnumEncoder", "OpenModel", "_SectionPrototype", "SectionPrototype1D",
           "RectSection", "GeneralShape", "_SectionPrototype2D", "Member", "Beam", "CompressionMember",
           "OneWaySlab", "Model", "QuorlaOutputFileParser", "OutputFileParser"]


def test_namespace_and_exports():
    names = list(vars(q))
    assert [n for n in names if n in CLASSES] == CLASSES
    assert q.__all__ == ["Beam", "CompressionMember", "GeneralShape", "QuorlaAnalysis", "Model", "OneWaySlab",
                         "OpenModel", "OutputFileParser", "QuorlaOutputFileParser", "RectSection",
                         "SectionPrototype1D"]
    star = {}
    exec("from korvel.external.quorla.quorla import *", star)
    assert set(star) - {"__builtins__"} == set(q.__all__)
    assert q._MATERIAL_NAMES is o._MATERIAL_NAMES and q.CrossSectionComponent is o.CrossSectionComponent
    assert q.ET.__name__ == "xml.etree.ElementTree" and q.Brevan is Brevan
    assert not hasattr(q, "ResultOfInternalForces") and not hasattr(q, "StandardCheckSectionExtreme")


def test_class_tree():
    assert q.QuorlaAnalysis.__bases__ == (Brevan,)
    assert q._EnumEncoder.__bases__ == (q.json.JSONEncoder,)
    assert q.OpenModel.__bases__ == q.Model.__bases__ == (q._Model,)
    assert q.SectionPrototype1D.__bases__ == (q._SectionPrototype, q.ABC)
    assert q._SectionPrototype2D.__bases__ == (q._SectionPrototype, q.ABC)
    for kind in (q.Beam, q.CompressionMember, q.OneWaySlab):
        assert kind.__bases__ == (q.Member,)
        assert set(vars(kind)) <= {"__doc__", "__module__", "__dict__", "__weakref__", "__qualname__"}
    assert q.QuorlaOutputFileParser.SectionResult.__qualname__ == "QuorlaOutputFileParser.SectionResult"
    assert q._EnumEncoder.__doc__ == " To auto-serialize Enum type. "
    assert q.Member.__doc__ == " Base class of all member types. "


@pytest.mark.parametrize("cls, name", [(c, n) for c, methods in SIGNATURES.items() for n in methods])
def test_signatures_are_those_of_plain_defs(cls, name):
    assert_same_signature(raw(getattr(q, cls), name), SIGNATURES[cls][name], qualname=f"{cls}.{name}",
                          module="korvel.external.quorla.quorla", globals=vars(q))


def test_defaults_keep_their_kinds_and_members():
    defaults = q._Model._create_matconcrete_ec2.__defaults__
    assert len(defaults) == 19 and defaults[0] is None and defaults[-1] is None
    assert defaults[13] is o.ConcCementClass.R
    assert [type(v) for v in defaults[1:10]] == [int, int, float, int, float, float, int, bool, int]
    reinforcement = q._Model._create_matreinforcement_ec2.__defaults__
    assert len(reinforcement) == 20 and reinforcement[-1] is o.ReinfDiagramType.BILINEAR_INCLINED
    assert q.OpenModel.create_matconcrete_ec2.__defaults__ == (None,)
    assert len(q.OpenModel.create_matconcrete_ec2.__kwdefaults__) == 18
    assert q.QuorlaAnalysis.__init__.__kwdefaults__ == {"return_result_xml": None, "return_quorla_file": None}
    assert q.Member.create_stirrup.__defaults__ == (None,) * 4
    assert q.Model.create_beam.__kwdefaults__ == dict.fromkeys(
        ["calculation_control", "name", "quorla_name", "design_member_name", "exposure_classes", "coeff_kx",
         "creep_coefficient", "relative_humidity"])


def test_kinds_of_members():
    assert isinstance(vars(q._Model)["project_data"], property)
    assert isinstance(vars(q.OutputFileParser)["section_ids"], property)
    assert isinstance(vars(q.OutputFileParser)["_element_to_dict"], classmethod)
    assert isinstance(vars(q.QuorlaOutputFileParser.SectionResult)["id_"], property)
    for method in (vars(q.QuorlaOutputFileParser.SectionResult)["extremes"], vars(q.OutputFileParser)["raw_results"]):
        assert callable(method) and not isinstance(method, (property, classmethod, staticmethod))


@pytest.mark.parametrize("call", [
    lambda: q.OpenModel().create_matconcrete_ec2(o.ConcreteMaterial.C12_15, None, 30000),
    lambda: q.QuorlaAnalysis(None, True),
    lambda: q.OpenModel(None),
    lambda: q.GeneralShape([(0, 0), (1, 0), (1, 1)], [[(0, 0)]]),
    lambda: q.SectionPrototype1D(),
    lambda: q._SectionPrototype2D(0.2),
    lambda: q._SectionPrototype(),
])
def test_argument_and_abstract_errors(call):
    with pytest.raises(TypeError):
        call()


# --- section prototypes -----------------------------------------------------------------------

def test_prototypes_hold_their_values():
    rect = q.RectSection(width=0.5, height=1.0)
    assert rect._type is o.CrossSectionType.RECT and rect._parameters == {"Width": 0.5, "Height": 1.0}
    first = rect._parameters
    first["Width"] = 9
    assert rect._parameters == {"Width": 0.5, "Height": 1.0} and rect._parameters is not rect._parameters
    shape = q.GeneralShape([(0, 0), (1, 0)])
    assert shape._openings is None and shape._parameters == {} and shape._type is o.CrossSectionType.GENERAL
    hole = [(0.1, 0.1), (0.2, 0.1), (0.2, 0.2)]
    assert q.GeneralShape([(0, 0), (1, 0), (1, 1)], openings=[hole])._openings == [hole]


def test_base_definitions_raise_bare_not_implemented():
    class Half(q.SectionPrototype1D):
        def __init__(self):
            super().__init__()

        _type = property(lambda self: super()._type)
        _parameters = property(lambda self: {})

    with pytest.raises(NotImplementedError) as raised:
        Half()
    assert raised.value.args == ()
    half = object.__new__(Half)
    with pytest.raises(NotImplementedError):
        half._type
