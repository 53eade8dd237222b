"""The declarations of korvel.external.quorla.objects: names, bases, abstract classes, signatures,
enumerations and grade tables, as app code and editors see them."""
import abc
import enum
import inspect

import pytest

import korvel.external.quorla.objects as q
from tests.signature import assert_same_signature, raw

MODULE = "korvel.external.quorla.objects"

# Every class in creation order with its bases and whether it is abstract.
CLASSES = [
    ("_OpenObject", ("ABC",), True),
    ("_OpenElementId", ("ABC",), False),
    ("_ReferenceElement", ("object",), False),
    ("ProjectData", ("_OpenObject",), False),
    ("CodeSettings", ("_OpenObject",), False),
    ("CheckMember", ("_OpenElementId", "ABC"), True),
    ("CheckMember1D", ("CheckMember",), False),
    ("ThermalState", ("_OpenObject",), False),
    ("_Material", ("_OpenElementId", "ABC"), True),
    ("MatReinforcement", ("_Material", "ABC"), True),
    ("MatReinforcementEc2", ("MatReinforcement",), False),
    ("MatConcrete", ("_Material", "ABC"), True),
    ("ConcDependentParams", ("_OpenObject",), False),
    ("MatConcreteEc2", ("MatConcrete",), False),
    ("CrossSection", ("_OpenElementId", "ABC"), True),
    ("CrossSectionParameter", ("CrossSection",), False),
    ("CrossSectionComponent", ("CrossSection",), False),
    ("_CssComponent", ("_OpenElementId",), False),
    ("ReinforcedBar", ("_OpenObject",), False),
    ("Stirrup", ("_OpenObject",), False),
    ("ReinforcedCrossSection", ("_OpenElementId",), False),
    ("ResultOfInternalForces", ("_OpenObject",), False),
    ("LoadingULS", ("_OpenObject",), False),
    ("LoadingSLS", ("_OpenObject",), False),
    ("FatigueLoading", ("_OpenObject",), False),
    ("CheckSectionExtreme", ("_OpenObject",), True),
    ("StandardCheckSectionExtreme", ("CheckSectionExtreme",), False),
    ("CheckSection", ("_OpenElementId", "ABC"), True),
    ("StandardCheckSection", ("CheckSection",), False),
    ("ExposureClassesDataEc2", ("_OpenObject",), False),
    ("CalculationSetup", ("_OpenObject",), False),
    ("ConcreteMemberData", ("_OpenObject", "ABC"), True),
    ("ConcreteMemberDataEc2", ("ConcreteMemberData",), False),
]

MATERIAL = ("self, id_: int, name: str, e_modulus: float, g_modulus: float, poisson: float, unit_mass: float, "
            "specific_heat: float, thermal_expansion: float, thermal_conductivity: float, is_default: bool, "
            "order_in_code: int, thermal_state: ThermalState")
POINTS = "Sequence[Union[Tuple[float, float], Tuple[Tuple[float, float], Tuple[float, float]]]]"
OPTIONS = ("shear_check: bool = None, torsion_check: bool = None, mandrel_diameter_factor: float = None, "
           "anchorage_length: float = None")
SECTION = ("self, id_: int, description: str, check_member: _ReferenceElement, reinf_section: _ReferenceElement, "
           "extremes: List[CheckSectionExtreme] = None")
LOADINGS = ("accidental: LoadingULS = None, fatigue: FatigueLoading = None, frequent: LoadingSLS = None, "
            "fundamental: LoadingULS = None, characteristic: LoadingSLS = None, quasi_permanent: LoadingSLS = None")
STATE = "ThermalStateType = ThermalStateType.NONE"

# (class, member, signature); properties are checked through their getters.
SIGNATURES = [
    ("_OpenObject", "__init__", "self -> None"),
    ("_OpenObject", "_serialize", "self -> dict"),
    ("_OpenElementId", "__init__", "self, id_: int"),
    ("_OpenElementId", "id", "self -> int"),
    ("_OpenElementId", "_serialize", "self -> dict"),
    ("_ReferenceElement", "__init__", "self, id_: int, type_name: str"),
    ("_ReferenceElement", "id", "self -> int"),
    ("_ReferenceElement", "_serialize", "self -> dict"),
    ("ProjectData", "__init__",
     "self, *, national_annex: NationalAnnex = None, fatigue_check: bool = False, name: str = None, "
     "number: str = None, description: str = None, author: str = None, date: datetime.date = None, "
     "design_working_life: Literal[50, 75, 100] = None"),
    ("ProjectData", "_serialize", "self -> dict"),
    ("CodeSettings", "__init__",
     "self, *, evaluation_interaction_diagram: EvaluationInteractionDiagram = None, theta: float = None, "
     "theta_min: float = None, theta_max: float = None, n_cycles_fatigue: float = None, "
     "no_resistance_concrete_tension_1d: NoResistanceConcreteTension1d = None, "
     "type_sls_calculation: TypeSLSCalculation = None"),
    ("CodeSettings", "_serialize", "self -> dict"),
    ("CheckMember", "__init__", "self, id_: int"),
    ("CheckMember1D", "__init__", "self, id_: int, name: str"),
    ("CheckMember1D", "_serialize", "self -> dict"),
    ("ThermalState", "__init__",
     f"self, expansion: {STATE}, conductivity: {STATE}, specific_heat: {STATE}, stress_strain: {STATE}, "
     f"strain: {STATE}"),
    ("ThermalState", "_serialize", "self -> dict"),
    ("_Material", "__init__", MATERIAL + " -> None"),
    ("_Material", "_serialize", "self -> dict"),
    ("MatReinforcement", "__init__", MATERIAL + ", bar_surface: BarSurface"),
    ("MatReinforcement", "_serialize", "self -> dict"),
    ("MatReinforcementEc2", "__init__",
     MATERIAL + ", bar_surface: BarSurface, fyk: float, ftk_by_fyk: float, epsuk: float, ftk: float, "
                "class_: ReinfClass, type_: ReinfType, fabrication: ReinfFabrication, diagram_type: ReinfDiagramType"),
    ("MatReinforcementEc2", "_serialize", "self -> dict"),
    ("MatConcrete", "__init__", MATERIAL + " -> None"),
    ("ConcDependentParams", "__init__",
     "self, E_cm: float, eps_c1: float, eps_c2: float, eps_c3: float, eps_cu1: float, eps_cu2: float, "
     "eps_cu3: float, F_ctm: float, F_ctk_0_05: float, F_ctk_0_95: float, n_factor: float, F_cm: float"),
    ("ConcDependentParams", "_serialize", "self -> dict"),
    ("MatConcreteEc2", "__init__",
     MATERIAL + ", fck: float, stone_diameter: float, cement_class: ConcCementClass, "
                "aggregate_type: ConcAggregateType, diagram_type: ConcDiagramType, silica_fume: bool, "
                "plain_concrete_diagram: bool, dep_params: ConcDependentParams = None"),
    ("MatConcreteEc2", "_serialize", "self -> dict"),
    ("CrossSection", "__init__", "self, id_: int, name: str"),
    ("CrossSection", "_serialize", "self -> dict"),
    ("CrossSectionParameter", "__init__",
     "self, id_: int, name: str, cross_section_type: CrossSectionType, material: _ReferenceElement, "
     "**parameters: Any -> None"),
    ("CrossSectionParameter", "_serialize", "self -> dict"),
    ("CrossSectionComponent", "__init__", "self, id_: int, name: str -> None"),
    ("CrossSectionComponent", "create_component",
     "self, outline: Sequence[Tuple[float, float]], material: MatConcrete, *, "
     "openings: Sequence[Sequence[Tuple[float, float]]] = None -> None"),
    ("CrossSectionComponent", "_serialize", "self -> dict"),
    ("_CssComponent", "__init__",
     "self, id_: int, material: _ReferenceElement, outline: Sequence[Tuple[float, float]], "
     "openings: Optional[Sequence[Sequence[Tuple[float, float]]]]"),
    ("_CssComponent", "_serialize", "self -> dict"),
    ("ReinforcedBar", "__init__", "self, coordinates: Tuple[float, float], diameter: float, material: _ReferenceElement"),
    ("ReinforcedBar", "coordinates", "self -> Tuple[float, float]"),
    ("ReinforcedBar", "diameter", "self -> float"),
    ("ReinforcedBar", "material_id", "self -> int"),
    ("ReinforcedBar", "_serialize", "self -> dict"),
    ("Stirrup", "__init__",
     f"self, points: {POINTS}, diameter: float, material: _ReferenceElement, distance: float, {OPTIONS}"),
    ("Stirrup", "points", f"self -> {POINTS}"),
    ("Stirrup", "material_id", "self -> int"),
    ("Stirrup", "shear_check", "self -> bool"),
    ("Stirrup", "torsion_check", "self -> bool"),
    ("Stirrup", "mandrel_diameter_factor", "self -> float"),
    ("Stirrup", "anchorage_length", "self -> float"),
    ("Stirrup", "_serialize", "self -> dict"),
    ("ReinforcedCrossSection", "__init__",
     "self, id_: int, name: str, cross_section: _ReferenceElement, bars: List[ReinforcedBar] = None, "
     "stirrups: List[Stirrup] = None"),
    ("ReinforcedCrossSection", "bars", "self -> List[ReinforcedBar]"),
    ("ReinforcedCrossSection", "stirrups", "self -> List[Stirrup]"),
    ("ReinforcedCrossSection", "create_bar",
     "self, coordinates: Tuple[float, float], diameter: float, material: MatReinforcement -> None"),
    ("ReinforcedCrossSection", "create_bar_layer",
     "self, *, origin: Tuple[float, float], diameter: float, material: MatReinforcement, number_of_bars: int, "
     "delta_y: float = None, delta_z: float = None -> None"),
    ("ReinforcedCrossSection", "create_stirrup",
     f"self, points: {POINTS}, diameter: float, material: MatReinforcement, distance: float, {OPTIONS} -> None"),
    ("ReinforcedCrossSection", "_serialize", "self -> dict"),
    ("ResultOfInternalForces", "__init__",
     "self, N: float = 0.0, Qy: float = 0.0, Qz: float = 0.0, Mx: float = 0.0, My: float = 0.0, Mz: float = 0.0"),
    ("ResultOfInternalForces", "_serialize", "self -> dict"),
    ("LoadingULS", "__init__",
     "self, internal_forces: ResultOfInternalForces, internal_forces_second_order: ResultOfInternalForces = None, "
     "internal_forces_begin: ResultOfInternalForces = None, internal_forces_end: ResultOfInternalForces = None, "
     "internal_forces_imperfection: ResultOfInternalForces = None"),
    ("LoadingULS", "_serialize", "self -> dict"),
    ("LoadingSLS", "__init__",
     "self, internal_forces: ResultOfInternalForces, internal_forces_imperfection: ResultOfInternalForces = None"),
    ("LoadingSLS", "_serialize", "self -> dict"),
    ("FatigueLoading", "__init__", "self, max_loading: LoadingULS, min_loading: LoadingULS"),
    ("FatigueLoading", "_serialize", "self -> dict"),
    ("CheckSectionExtreme", "__init__", f"self, {LOADINGS}, *, description: str"),
    ("CheckSectionExtreme", "_serialize", "self -> dict"),
    ("StandardCheckSectionExtreme", "__init__",
     "self, *, accidental: LoadingULS = None, frequent: LoadingSLS = None, fundamental: LoadingULS = None, "
     "characteristic: LoadingSLS = None, quasi_permanent: LoadingSLS = None, fatigue: FatigueLoading = None, "
     "description: str"),
    ("CheckSection", "__init__", SECTION),
    ("CheckSection", "extremes", "self -> List[CheckSectionExtreme]"),
    ("CheckSection", "create_extreme", f"self, *, description: str = None, {LOADINGS} -> None"),
    ("CheckSection", "_serialize", "self -> dict"),
    ("StandardCheckSection", "__init__", SECTION),
    ("ExposureClassesDataEc2", "__init__",
     "self, *, carbonation: ExposureClassEc2Carbonation = None, chlorides: ExposureClassEc2Chlorides = None, "
     "chlorides_from_sea: ExposureClassEc2ChloridesFromSea = None, "
     "freeze_attack: ExposureClassEc2FreezeAttack = None, chemical_attack: ExposureClassEc2ChemicalAttack = None"),
    ("ExposureClassesDataEc2", "_serialize", "self -> dict"),
    ("CalculationSetup", "__init__",
     "self, *, uls_response: bool = None, uls_diagram: bool = None, uls_shear: bool = None, "
     "uls_torsion: bool = None, uls_interaction: bool = None, sls_crack: bool = None, "
     "sls_stress_limitation: bool = None, sls_stiffnesses: bool = None, detailing: bool = None, "
     "m_n_kappa_diagram: bool = None, fatigue: bool = None, cross_section_characteristics: bool = None"),
    ("CalculationSetup", "_serialize", "self -> dict"),
    ("ConcreteMemberData", "__init__",
     "self, element: _ReferenceElement, member_type: MemberType, two_way_slab_type: TwoWaySlabType, "
     "calculation_setup: CalculationSetup = None"),
    ("ConcreteMemberData", "_serialize", "self -> dict"),
    ("ConcreteMemberDataEc2", "__init__",
     "self, element: _ReferenceElement, member_type: MemberType, two_way_slab_type: TwoWaySlabType, "
     "calculation_setup: CalculationSetup = None, coeff_kx_for_wmax: float = None, "
     "exposure_class_data: ExposureClassesDataEc2 = None, creep_coefficient: float = None, "
     "relative_humidity: float = None"),
    ("ConcreteMemberDataEc2", "_serialize", "self -> dict"),
]

ENUMERATIONS = {
    "NationalAnnex": [("NO_ANNEX", "NoAnnex"), ("DUTCH", "Dutch"), ("BELGIUM", "Belgian")],
    "EvaluationInteractionDiagram": [("NU_MU_MU", 0), ("NU_M_M", 1), ("N_MU_MU", 2)],
    "NoResistanceConcreteTension1d": [("EXTREME", 0), ("SECTION", 1), ("ALWAYS", 2)],
    "TypeSLSCalculation": [("BOTH", 0), ("SHORT_TERM", 1), ("LONG_TERM", 2)],
    "ThermalStateType": [("NONE", 0), ("CODE", 1), ("USER", 5)],
    "ReinfClass": [("A", 0), ("B", 1), ("C", 2)],
    "ReinfType": [("BARS", 0), ("DECOILED_RODS", 1), ("WIRE_FABRICS", 2), ("LATTICE_GIRDERS", 3)],
    "BarSurface": [("SMOOTH", 0), ("RIBBED", 1)],
    "ReinfDiagramType": [("BILINEAR_INCLINED", 0), ("BILINEAR_NOT_INCLINED", 1), ("USER", 2)],
    "ReinfFabrication": [("HOT_ROLLED", 0), ("COLD_WORKED", 1)],
    "ConcDiagramType": [("BILINEAR", 0), ("PARABOLIC", 1), ("USER", 2)],
    "ConcAggregateType": [("QUARTZITE", 0), ("LIMESTONE", 1), ("SANDSTONE", 2), ("BASALT", 3)],
    "ConcCementClass": [("S", 0), ("R", 1), ("N", 2)],
    "ExposureClassEc2Carbonation": [("XC1", 1), ("XC2", 2), ("XC3", 3), ("XC4", 4)],
    "ExposureClassEc2Chlorides": [("XD1", 1), ("XD2", 2), ("XD3", 3)],
    "ExposureClassEc2ChloridesFromSea": [("XS1", 1), ("XS2", 2), ("XS3", 3)],
    "ExposureClassEc2FreezeAttack": [("XF1", 1), ("XF2", 2), ("XF3", 3), ("XF4", 4)],
    "ExposureClassEc2ChemicalAttack": [("XA1", 1), ("XA2", 2), ("XA3", 3)],
    "MemberType": [("UNDEFINED", 0), ("BEAM", 1), ("COLUMN", 2), ("BEAM_SLAB", 4), ("HOLLOW_CORE_SLAB", 8),
                   ("TWO_WAY_SLAB", 16), ("PLATE", 32), ("WALL", 64)],
    "TwoWaySlabType": [("SLAB", 0), ("WALL", 1), ("DEEP_BEAM", 2), ("SHELL_AS_PLATE", 3), ("SHELL_AS_WALL", 4)],
}
ANNOTATED = {"CrossSectionType", "MemberType", "TwoWaySlabType", "ExposureClassEc2Carbonation",
             "ExposureClassEc2Chlorides", "ExposureClassEc2ChloridesFromSea", "ExposureClassEc2FreezeAttack",
             "ExposureClassEc2ChemicalAttack"}


def test_export_list_is_the_sorted_public_names_without_member_data_base():
    assert len(q.__all__) == 50
    assert q.__all__ == sorted(q.__all__)
    assert "ConcreteMemberData" not in q.__all__ and "_MATERIAL_NAMES" not in q.__all__
    public = {name for name, _, _ in CLASSES if not name.startswith("_")} | set(ENUMERATIONS)
    public |= {"ConcreteMaterial", "ReinforcementMaterial", "CrossSectionType"}
    assert set(q.__all__) == public - {"ConcreteMemberData"}
    namespace = {}
    exec(f"from {MODULE} import *", namespace)
    assert "ConcreteMemberData" not in namespace and "MatConcreteEc2" in namespace


def test_module_imports_standard_library_names():
    import datetime
    import math
    assert q.datetime is datetime and q.math is math and q.ABC is abc.ABC and q.abstractmethod is abc.abstractmethod
    assert q.Enum is enum.Enum and q.__doc__ is None


@pytest.mark.parametrize("name, bases, abstract", CLASSES)
def test_class_bases_and_abstractness(name, bases, abstract):
    cls = getattr(q, name)
    assert tuple(b.__name__ for b in cls.__bases__) == bases
    assert cls.__module__ == MODULE and cls.__qualname__ == name
    assert type(cls) is (type if name == "_ReferenceElement" else abc.ABCMeta)
    assert inspect.isabstract(cls) is abstract
    if abstract:
        with pytest.raises(TypeError, match="abstract"):
            cls(*[None] * (len(inspect.signature(cls.__init__).parameters) - 1))


def test_two_families_share_nothing():
    assert q.CheckMember1D.__mro__ == (q.CheckMember1D, q.CheckMember, q._OpenElementId, abc.ABC, object)
    assert not issubclass(q._OpenElementId, q._OpenObject)
    assert q.MatConcreteEc2.__mro__ == (q.MatConcreteEc2, q.MatConcrete, q._Material, q._OpenElementId, abc.ABC,
                                        object)
    assert q.ConcreteMemberDataEc2.__mro__[1:] == (q.ConcreteMemberData, q._OpenObject, abc.ABC, object)


@pytest.mark.parametrize("cls, member, signature", SIGNATURES, ids=[f"{c}.{m}" for c, m, _ in SIGNATURES])
def test_signature(cls, member, signature):
    owner = getattr(q, cls)
    function = raw(owner, member)
    qualname = f"{cls}.{member}"
    assert_same_signature(function, signature, qualname=qualname, module=MODULE, globals=vars(q))


@pytest.mark.parametrize("cls, member", [("_OpenObject", "__init__"), ("_OpenObject", "_serialize"),
                                         ("CheckMember", "__init__"), ("_Material", "__init__"),
                                         ("MatReinforcement", "__init__"), ("MatConcrete", "__init__"),
                                         ("CrossSection", "__init__"), ("CheckSectionExtreme", "__init__"),
                                         ("CheckSection", "__init__"), ("ConcreteMemberData", "__init__")])
def test_abstract_methods(cls, member):
    assert getattr(vars(getattr(q, cls))[member], "__isabstractmethod__", False)


def test_documentation_texts():
    assert q._Material.__doc__ == " Abstract base class of all materials. "
    assert q.MatConcrete.__doc__ == " Abstract base class of all concrete materials. "
    assert q.MatReinforcement.__doc__ == " Abstract base class of all material reinforcements. "
    assert q.ConcreteMemberData.__doc__ == " Abstract base class of all concrete member data. "
    assert q.CheckSection.__doc__ == "Abstract base class of all check sections."
    assert q.CheckSectionExtreme.__doc__ == "Abstract base class of all check section extremes."
    assert q.CrossSectionParameter.__init__.__doc__ == (
        "Do not use this __init__ directly, but create the object by "
        ":meth:`~.quorla.OpenModel.create_cross_section_parameter`.")
    assert q.StandardCheckSectionExtreme.__init__.__doc__ == (
        "Do not use this __init__ directly, but create the object by :meth:`CheckSection.create_extreme`.")
    assert q.CheckSection.create_extreme.__doc__.startswith(
        "Create an extreme case with corresponding internal forces on the section for checking.")
    assert "Description of the extreme (default: '{section_name} - E {i}'). ::version(v14.6.0)" in \
        q.CheckSection.create_extreme.__doc__
    assert q.ExposureClassesDataEc2.__init__.__doc__.splitlines()[:3] == [
        "Exposure Classes Ec2.", "", ":param carbonation: Carbonation (default: None)."]
    assert ":param m_n_kappa_diagram: M-N-κ diagram (default: False)." in q.CalculationSetup.__init__.__doc__
    assert q.ConcDependentParams.__init__.__doc__.startswith("Collection of all MatConcreteEc2 dependent parameters.")
    assert q.CodeSettings.__init__.__doc__.startswith("Code and calculation settings.")
    for name in ("ProjectData", "CodeSettings", "MatConcreteEc2", "StandardCheckSection", "ReinforcedBar"):
        assert getattr(q, name).__doc__ is None


@pytest.mark.parametrize("name, members", ENUMERATIONS.items())
def test_enumeration_members(name, members):
    cls = getattr(q, name)
    class Plain(enum.Enum):
        A = 0

    assert cls.__bases__ == (enum.Enum,) and cls.__doc__ == Plain.__doc__
    assert [(m.name, m.value) for m in cls] == members
    assert getattr(cls, "__annotations__", {}) == ({m: f"'{name}'" for m, _ in members} if name in ANNOTATED else {})


def test_enumeration_lookups():
    assert q.EvaluationInteractionDiagram(1) is q.EvaluationInteractionDiagram.NU_M_M
    assert q.NationalAnnex("Belgian") is q.NationalAnnex.BELGIUM
    for missing in (lambda: q.ThermalStateType(2), lambda: q.MemberType(3), lambda: q.ExposureClassEc2Carbonation(0)):
        with pytest.raises(ValueError):
            missing()


def test_cross_section_type_catalogue():
    members = list(q.CrossSectionType)
    assert len(members) == 91
    values = [m.value for m in members]
    assert values == list(range(0, 9)) + list(range(10, 90)) + [101, 1001]
    assert members[0].name == "ONE_COMPONENT_CSS" and q.CrossSectionType(27) is q.CrossSectionType.RECT
    assert q.CrossSectionType(38) is q.CrossSectionType.GENERAL and q.CrossSectionType(101).name == "CHS_PAR"
    assert q.CrossSectionType["BEAM_SHAPE_L_DEGEN"].value == 89 and q.CrossSectionType(1001).name == "UNIQUE_NAME"
    assert list(q.CrossSectionType.__annotations__) == [m.name for m in members]
    assert set(q.CrossSectionType.__annotations__.values()) == {"'CrossSectionType'"}
    for value in (9, 90, 100, 102, 1000):
        with pytest.raises(ValueError):
            q.CrossSectionType(value)


CONCRETE = ["C12_15", "C16_20", "C20_25", "C25_30", "C30_37", "C35_45", "C40_50", "C45_55", "C50_60", "C55_67",
            "C60_75", "C70_85", "C80_95", "C90_105", "C100_115"]
REINFORCEMENT = [("B_400A", 400, 1.05, 250), ("B_500A", 500, 1.05, 250), ("B_600A", 600, 1.05, 250),
                 ("B_400B", 400, 1.08, 500), ("B_500B", 500, 1.08, 500), ("B_600B", 600, 1.08, 500),
                 ("B_400C", 400, 1.15, 750), ("B_500C", 500, 1.15, 750), ("B_600C", 600, 1.15, 750),
                 ("B_550A", 550, 1.05, 250), ("B_550B", 550, 1.08, 500)]


def test_grade_enumerations_and_tables():
    assert [(m.name, m.value) for m in q.ConcreteMaterial] == [(n, i) for i, n in enumerate(CONCRETE, 1)]
    assert [(m.name, m.value) for m in q.ReinforcementMaterial] == [
        (n, i) for i, (n, *_) in enumerate(REINFORCEMENT, 1)]
    keys = list(q.ConcreteMaterial) + list(q.ReinforcementMaterial)
    assert list(q._MATERIAL_NAMES) == keys and list(q._MATERIAL_PROPERTIES) == keys
    for name in CONCRETE:
        member = q.ConcreteMaterial[name]
        assert q._MATERIAL_NAMES[member] == {"name": name.replace("_", "/")}
        fck = q._MATERIAL_PROPERTIES[member]["fck"]
        assert list(q._MATERIAL_PROPERTIES[member]) == ["fck"]
        assert type(fck) is float and fck == float(name[1:].split("_")[0])
    for name, fyk, k, epsuk in REINFORCEMENT:
        member = q.ReinforcementMaterial[name]
        assert q._MATERIAL_NAMES[member] == {"name": name.replace("_", " ")}
        row = q._MATERIAL_PROPERTIES[member]
        assert list(row.items()) == [("fyk", fyk), ("ftk_by_fyk", k), ("epsuk", epsuk)]
        assert type(row["fyk"]) is int and type(row["ftk_by_fyk"]) is float and type(row["epsuk"]) is int


@pytest.mark.parametrize("key", [1, "C12_15", q.ReinforcementMaterial.B_400A.value])
def test_grade_tables_are_keyed_by_members_only(key):
    with pytest.raises(KeyError):
        q._MATERIAL_NAMES[key]
    assert q.ConcreteMaterial.C12_15 != q.ReinforcementMaterial.B_400A
