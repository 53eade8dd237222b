import enum
import inspect
import subprocess
import sys
import textwrap
from abc import ABC, ABCMeta

import pytest

import korvel.external.ombrix as ombrix
from korvel.external.brevan import Brevan
from korvel.external.ombrix import (
    CrossSection, Domain, Line, LineSupport, Load, LoadCase, LoadCombination, Material, Member, Object, Reference,
    Section,
)

PUBLIC = [
    "OmbrixAnalysis", "CircleArc", "CrossSection", "CrossSectionInterface", "Domain", "DomainInterface", "Line",
    "LineInterface", "LineSupport", "LineSupportInterface", "Load", "LoadCase", "LoadCaseInterface",
    "LoadCombination", "LoadCombinationInterface", "LoadInterface", "Material", "MaterialInterface", "Member",
    "Model", "Node", "NodeInterface", "NodeSupport", "NodeSupportInterface", "Object", "Reference",
    "ReferenceInterface", "ResultInterface", "Section", "SectionInterface",
]

# Creation order and bases of every class of the module.
CLASSES = [
    ("OmbrixAnalysis", "Brevan"), ("_Point3D", ""), ("CircleArc", ""), ("_InstructionList", ""),
    ("Object", "ABC"), ("Reference", "Object, ABC"), ("_ReferencePoint", "Reference"),
    ("_ReferenceVector", "Reference"), ("_ReferenceAxis", "Reference"), ("_ReferencePlane", "Reference"),
    ("_ReferenceAngle", "Reference"), ("_ReferenceData", ""), ("Material", "Object"), ("Node", "Object"),
    ("CrossSection", "Object"), ("Line", "Object"), ("Member", "Object"), ("Domain", "Object"),
    ("NodeSupport", "Object"), ("LineSupport", "Object"), ("LoadCase", "Object"), ("Load", "Object"),
    ("LoadCombination", "Object"), ("_Calculation", "Object"), ("Section", "Object"), ("_Interface", "ABC"),
    ("ReferenceInterface", "_Interface"), ("MaterialInterface", "_Interface"), ("NodeInterface", "_Interface"),
    ("CrossSectionInterface", "_Interface"), ("LineInterface", "_Interface"), ("DomainInterface", "_Interface"),
    ("NodeSupportInterface", "_Interface"), ("LineSupportInterface", "_Interface"),
    ("LoadCaseInterface", "_Interface"), ("LoadInterface", "_Interface"),
    ("LoadCombinationInterface", "_Interface"), ("SectionInterface", "_Interface"), ("ResultInterface", ""),
    ("_CalculationInterface", ""), ("Model", ""),
]

TRIPLE = "'Tuple[float, float, float]'"
LINEAR = "<NonLinearity.LINEAR: 0>"

# Every method and property getter: its members in declaration order and their signatures.
SIGNATURES = {
    "OmbrixAnalysis": [
        ("__init__", "(self, model: \"'Model'\", *, return_results: 'bool' = True, return_model: 'bool' = False, "
                     "report_template: 'Union[BytesIO, File]' = None)"),
        ("_generate_job_content", "(self) -> '_JobContent'"),
        ("get_results", "(self) -> 'dict'"),
        ("get_model_file", "(self, *, as_file: 'bool' = False) -> 'Optional[Union[BytesIO, File]]'"),
        ("get_result_file", "(self, *, as_file: 'bool' = False) -> 'Optional[Union[BytesIO, File]]'"),
    ],
    "_Point3D": [
        ("__init__", "(self, x: 'float', y: 'float', z: 'float')"),
        ("from_tuple", f"(cls, xyz: {TRIPLE}) -> \"'_Point3D'\""),
        ("serialize", "(self) -> 'dict'"),
    ],
    "CircleArc": [
        ("__init__", f"(self, center: {TRIPLE}, normal_vector: {TRIPLE}, alpha: 'float')"),
        ("_serialize", "(self) -> 'dict'"),
    ],
    "_InstructionList": [
        ("__init__", "(self) -> 'None'"),
        ("add_function", "(self, name: 'str', parameters: 'dict') -> 'None'"),
        ("add_property", "(self, name: 'str', value: 'Any') -> 'None'"),
        ("serialize", "(self) -> 'dict'"),
    ],
    "Object": [("__init__", "(self, id_: 'int')"), ("id", "(self) -> 'int'")],
    "Reference": [("_type", "(self) -> \"'_Type'\""), ("_serialize", "(self) -> 'dict'")],
    "_ReferencePoint": [("__init__", "(self, id_: 'int', x: 'float', y: 'float', z: 'float')"),
                        ("_serialize", "(self) -> 'dict'")],
    "_ReferenceVector": [("__init__", f"(self, id_: 'int', point_1: {TRIPLE}, point_2: {TRIPLE})"),
                         ("_serialize", "(self) -> 'dict'")],
    "_ReferenceAxis": [("__init__", f"(self, id_: 'int', point_1: {TRIPLE}, point_2: {TRIPLE})"),
                       ("_serialize", "(self) -> 'dict'")],
    "_ReferencePlane": [("__init__", f"(self, id_: 'int', point_1: {TRIPLE}, point_2: {TRIPLE}, point_3: {TRIPLE})"),
                        ("_serialize", "(self) -> 'dict'")],
    "_ReferenceAngle": [("__init__", "(self, id_: 'int', angle: 'float')"), ("_serialize", "(self) -> 'dict'")],
    "_ReferenceData": [
        ("__init__", "(self, point: '_ReferencePoint' = None, vector: '_ReferenceVector' = None, "
                     "axis: '_ReferenceAxis' = None, plane: '_ReferencePlane' = None, angle: '_ReferenceAngle' = None)"),
        ("serialize", "(self) -> 'dict'"),
    ],
    "Material": [("__init__", "(self, id_: 'int', name: 'str')"), ("name", "(self) -> 'str'")],
    "Node": [("__init__", "(self, id_: 'int', x: 'float', y: 'float', z: 'float')"), ("x", "(self) -> 'float'"),
             ("y", "(self) -> 'float'"), ("z", "(self) -> 'float'")],
    "CrossSection": [("__init__", "(self, id_: 'int', name: 'str')"), ("name", "(self) -> 'str'")],
    "Line": [
        ("__init__", "(self, id_: 'int', interface: 'LineInterface', node1: 'Node', node2: 'Node')"),
        ("start_node", "(self) -> 'Node'"), ("end_node", "(self) -> 'Node'"),
        ("define_as_beam", "(self, material: 'Material', css_start: 'CrossSection', css_end: 'CrossSection' = None, "
                           "*, local_z_reference: 'Reference' = None) -> 'Member'"),
        ("split_by_number", "(self, n: 'int') -> 'None'"),
    ],
    "Member": [("__init__", "(self, line: 'Line', type_: 'Member._Type')")],
    "Domain": [
        ("__init__", "(self, id_: 'int', interface: 'DomainInterface')"),
        ("generate_mesh", "(self, mesh_geometry: 'Domain.MeshGeometry', mesh_size: 'float', *, "
                          "mesh_type: 'Domain.MeshType' = <MeshType.UNIFORM: 1>, fit_to_point_loads: 'float' = None, "
                          "fit_to_line_loads: 'float' = None, fit_to_surface_loads: 'float' = None, "
                          "quad_mesh_quality: 'int' = 2) -> 'None'"),
        ("set_eccentricity", f"(self, eccentricity_type: 'Domain.EccentricityType', *, ecc_1: 'float' = None, "
                             f"p1: {TRIPLE} = None, ecc_2: 'float' = None, p2: {TRIPLE} = None, ecc_3: 'float' = None, "
                             f"p3: {TRIPLE} = None) -> 'None'"),
    ],
    "NodeSupport": [], "LineSupport": [], "Load": [], "_Calculation": [],
    "LoadCase": [("__init__", "(self, id_: 'int', name: 'str')"), ("name", "(self) -> 'str'")],
    "LoadCombination": [("__init__", "(self, id_: 'int', name: 'str')"), ("name", "(self) -> 'str'")],
    "Section": [("__init__", "(self, id_: 'int', interface: 'SectionInterface', name: 'str')"),
                ("name", "(self) -> 'str'")],
    "_Interface": [
        ("__init__", "(self) -> 'None'"), ("__contains__", "(self, o: 'object') -> 'bool'"),
        ("__getitem__", "(self, i: 'int')"), ("__iter__", "(self)"), ("__len__", "(self) -> 'int'"),
        ("_serialize", "(self) -> 'dict'"),
    ],
    "ReferenceInterface": [
        ("create_point", "(self, x: 'float', y: 'float', z: 'float') -> 'Reference'"),
        ("create_vector", f"(self, point_1: {TRIPLE}, point_2: {TRIPLE}) -> 'Reference'"),
        ("create_axis", f"(self, point_1: {TRIPLE}, point_2: {TRIPLE}) -> 'Reference'"),
        ("create_plane", f"(self, point_1: {TRIPLE}, point_2: {TRIPLE}, point_3: {TRIPLE}) -> 'Reference'"),
        ("create_angle", "(self, angle: 'float') -> 'Reference'"),
        ("_add_reference", "(self, reference: 'Reference') -> 'None'"),
    ],
    "MaterialInterface": [
        ("create_concrete_eurocode",
         "(self, *, e_x: 'float', e_y: 'float' = None, e_z: 'float' = None, nu_x: 'float', nu_y: 'float' = None, "
         "nu_z: 'float' = None, alpha_x: 'float' = 0.0, alpha_y: 'float' = None, alpha_z: 'float' = None, "
         "rho: 'float', f_ck: 'float', gamma_c: 'float', alpha_cc: 'float', phi_t: 'float' = 0.0, "
         "material_code: 'str' = None, name: 'str' = None) -> 'Material'"),
        ("add_from_catalog", "(self, name: 'str', national_design_code: 'Material.DesignCode') -> 'Material'"),
    ],
    "NodeInterface": [("create", "(self, x: 'float', y: 'float', z: 'float') -> 'Node'")],
    "CrossSectionInterface": [
        ("create_circular", "(self, diameter: 'float', *, name: 'str' = None) -> 'CrossSection'"),
        ("create_rectangular", "(self, width: 'float', height: 'float', *, process: 'CrossSection.Process' = "
                               "<Process.OTHER: 0>, name: 'str' = None) -> 'CrossSection'"),
    ],
    "LineInterface": [
        ("__init__", "(self) -> 'None'"),
        ("create", "(self, start_node: 'Node', end_node: 'Node', circle_arc: 'CircleArc' = None) -> 'Line'"),
        ("define_as_beam", "(self, line: 'Line', material: 'Material', css_start: 'CrossSection', "
                           "css_end: 'CrossSection' = None, *, local_z_reference: 'Reference' = None) -> 'Member'"),
        ("split_by_number", "(self, line: 'Line', n: 'int') -> 'None'"),
        ("_set_reference", "(self, line: 'Line', reference: 'Reference') -> 'None'"),
    ],
    "DomainInterface": [
        ("create", "(self, lines: 'List[Line]', *, surface_type: 'Domain.SurfaceType', thickness: 'float', "
                   "material: 'Material') -> 'Domain'"),
        ("generate_mesh_on_domains",
         "(self, domains: 'List[Domain]', mesh_geometry: 'Domain.MeshGeometry', mesh_size: 'float', *, "
         "mesh_type: 'Domain.MeshType' = <MeshType.UNIFORM: 1>, fit_to_point_loads: 'float' = None, "
         "fit_to_line_loads: 'float' = None, fit_to_surface_loads: 'float' = None, "
         "quad_mesh_quality: 'int' = 2) -> 'None'"),
        ("set_eccentricity", f"(self, domain: 'Domain', eccentricity_type: 'Domain.EccentricityType', *, "
                             f"ecc_1: 'float' = None, p1: {TRIPLE} = None, ecc_2: 'float' = None, p2: {TRIPLE} = None, "
                             f"ecc_3: 'float' = None, p3: {TRIPLE} = None) -> 'None'"),
    ],
    "NodeSupportInterface": [
        ("__init__", "(self, lines: 'LineInterface')"),
        ("_find_node_member", "(self, node: 'Node') -> 'Member'"),
        ("create_relative_to_member",
         "(self, node: 'Node', *, "
         + ", ".join(f"stiffness_{a}: 'float' = 0.0" for a in ("x", "y", "z", "xx", "yy", "zz")) + ", "
         + ", ".join(f"resistance_{a}: 'float' = 0.0" for a in ("x", "y", "z", "xx", "yy", "zz")) + ", "
         + ", ".join(f"non_linearity_{a}: 'LineSupport.NonLinearity' = {LINEAR}"
                     for a in ("x", "y", "z", "xx", "yy", "zz"))
         + ") -> 'NodeSupport'"),
    ],
    "LineSupportInterface": [
        ("create_on_member",
         "(self, member: 'Member', k_x: 'float', k_y: 'float', k_z: 'float', *, "
         + ", ".join(f"non_linearity_{a}: 'LineSupport.NonLinearity' = {LINEAR}" for a in "xyz") + ", "
         + ", ".join(f"resistance_f{a}: 'float' = 0.0" for a in "xyz") + ") -> 'LineSupport'"),
    ],
    "LoadCaseInterface": [("create", "(self, name: 'str' = None) -> 'LoadCase'")],
    "LoadInterface": [
        ("create_domain_linear",
         f"(self, load_case: 'LoadCase', domain: 'Domain', load: {TRIPLE}, *, component: 'Load.Axis', "
         f"point_1: {TRIPLE}, point_2: {TRIPLE}, point_3: {TRIPLE}, "
         f"distribution_type: 'Load.DistributionType' = <DistributionType.GLOBAL: 0>, "
         f"load_on_hole: 'bool' = False) -> 'Load'"),
        ("create_domain_constant",
         f"(self, load_case: 'LoadCase', domain: 'Domain', load: {TRIPLE}, *, "
         f"distribution_type: 'Load.SurfaceDistributionType' = <SurfaceDistributionType.SURFACE: 0>, "
         f"system: 'Load.System' = <System.GLOBAL: 0>) -> 'Load'"),
        ("create_domain_self_weight", "(self, load_case: 'LoadCase', domain: 'Domain') -> 'Load'"),
        ("create_beam_self_weight", "(self, load_case: 'LoadCase', member: 'Member') -> 'Load'"),
    ],
    "LoadCombinationInterface": [
        ("create", "(self, combination_type: 'LoadCombination.Type', load_case_factors: 'Dict[LoadCase, float]', "
                   "*, name: 'str' = None) -> 'LoadCombination'"),
    ],
    "SectionInterface": [
        ("create", f"(self, start_point: {TRIPLE}, end_point: {TRIPLE}, normal_vector: {TRIPLE}, *, "
                   f"name: 'str' = None) -> 'Section'"),
    ],
    "ResultInterface": [
        ("__init__", "(self, nodes: 'NodeInterface', node_supports: 'NodeSupportInterface', lines: 'LineInterface', "
                     "sections: 'SectionInterface') -> 'None'"),
        ("nodal_displacements", "(self, nodes: 'List[Node]' = None, *, by_load_case: 'bool' = True) -> 'None'"),
        ("nodal_support_forces",
         "(self, node_supports: 'List[NodeSupport]' = None, *, by_load_case: 'bool' = True) -> 'None'"),
        ("line_forces", "(self, members: 'List[Member]' = None, *, by_load_case: 'bool' = True) -> 'None'"),
        ("section_surface_forces",
         "(self, sections: 'List[Section]', cases: 'List[LoadCombination]', chain_index: 'int' = 1) -> 'None'"),
        ("section_surface_stresses",
         "(self, sections: 'List[Section]', cases: 'List[LoadCombination]', chain_index: 'int' = 1) -> 'None'"),
        ("_serialize", "(self) -> 'dict'"),
    ],
    "_CalculationInterface": [
        ("__init__", "(self) -> 'None'"), ("create_linear_analysis", "(self) -> 'None'"),
        ("_serialize", "(self) -> 'dict'"),
    ],
    "Model": [("__init__", "(self) -> 'None'")] + [
        (name, f"(self) -> '{kind}'") for name, kind in [
            ("references", "ReferenceInterface"), ("materials", "MaterialInterface"), ("nodes", "NodeInterface"),
            ("cross_sections", "CrossSectionInterface"), ("lines", "LineInterface"),
            ("domains", "DomainInterface"), ("node_supports", "NodeSupportInterface"),
            ("line_supports", "LineSupportInterface"), ("load_cases", "LoadCaseInterface"),
            ("loads", "LoadInterface"), ("load_combinations", "LoadCombinationInterface"),
            ("sections", "SectionInterface"), ("results", "ResultInterface")]
    ] + [("_serialize", "(self) -> 'dict'")],
}

SEQUENCE_ELEMENTS = {
    "ReferenceInterface": "Reference", "MaterialInterface": "Material", "NodeInterface": "Node",
    "CrossSectionInterface": "CrossSection", "LineInterface": "Line", "DomainInterface": "Domain",
    "NodeSupportInterface": "NodeSupport", "LineSupportInterface": "LineSupport",
    "LoadCaseInterface": "LoadCase", "LoadInterface": "Load", "LoadCombinationInterface": "LoadCombination",
    "SectionInterface": "Section",
}
for _name, _element in SEQUENCE_ELEMENTS.items():
    SIGNATURES[_name] = [
        ("__contains__", "(self, o: 'object') -> 'bool'"), ("__getitem__", f"(self, i: 'int') -> '{_element}'"),
        ("__iter__", f"(self) -> 'Iterator[{_element}]'"), ("__len__", "(self) -> 'int'"),
    ] + SIGNATURES[_name]


def own_members(cls):
    """The functions and property getters a class body declared, in order, unwrapped."""
    members = []
    for name, value in vars(cls).items():
        if isinstance(value, property):
            members.append((name, value.fget))
        elif isinstance(value, classmethod):
            members.append((name, value.__func__))
        elif hasattr(value, "__code__"):
            members.append((name, value))
    return members


def test_public_names():
    assert ombrix.__all__ == PUBLIC
    namespace = {}
    exec("from korvel.external.ombrix import *", namespace)
    assert sorted(n for n in namespace if n != "__builtins__") == sorted(PUBLIC)


def test_module_namespace_in_order():
    names = [n for n in vars(ombrix) if not n.startswith("__")]
    imported = ["base64", "ABC", "abstractmethod", "List", "Tuple", "Any", "Dict", "Optional", "Iterator", "Union",
                "Enum", "auto", "BytesIO", "Brevan", "_JobContent", "_get_file_body", "File", "ModelError"]
    assert names == imported + [name for name, _ in CLASSES]


@pytest.mark.parametrize("name, bases", CLASSES)
def test_class_bases_and_metaclass(name, bases):
    cls = getattr(ombrix, name)
    expected = tuple(getattr(ombrix, b.strip()) for b in bases.split(",")) if bases else (object,)
    assert cls.__bases__ == expected
    assert cls.__module__ == "korvel.external.ombrix" and cls.__qualname__ == name
    assert type(cls) is (ABCMeta if issubclass(cls, ABC) else type)


def test_abstract_bases():
    assert issubclass(ombrix.OmbrixAnalysis, Brevan) and issubclass(ombrix.OmbrixAnalysis, ABC)
    assert ombrix.OmbrixAnalysis.__abstractmethods__ == frozenset()
    assert Reference.__abstractmethods__ == frozenset({"_type", "_serialize"})
    assert ombrix._Interface.__abstractmethods__ == frozenset({"__contains__", "__getitem__", "__iter__", "__len__"})
    assert Reference.__mro__ == (Reference, Object, ABC, object)
    with pytest.raises(TypeError):
        ombrix._Interface()
    for base_member in ("__contains__", "__getitem__", "__iter__", "__len__"):
        with pytest.raises(NotImplementedError) as raised:
            getattr(ombrix._Interface, base_member)(*([None] * (1 if base_member in ("__iter__", "__len__") else 2)))
        assert raised.value.args == ()


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_signatures(name):
    cls = getattr(ombrix, name)
    members = own_members(cls)
    assert [(n, str(inspect.signature(f))) for n, f in members] == SIGNATURES[name]
    for member_name, f in members:
        assert f.__qualname__ == f"{name}.{member_name}"
        assert f.__module__ == "korvel.external.ombrix"
        assert all(isinstance(a, str) for a in f.__annotations__.values())


def test_class_members_in_order():
    # Nested enumerations come first in their class body, the kind's class attribute first in a kind.
    def body(cls):
        return [n for n in vars(cls) if n != "_abc_impl" and (not (n.startswith("__") and n.endswith("__")) or n == "__init__")]
    assert body(Domain)[:4] == ["SurfaceType", "MeshType", "MeshGeometry", "EccentricityType"]
    assert body(Load) == ["DistributionType", "SurfaceDistributionType", "System", "_LoadDistributionType", "Axis"]
    assert body(ombrix._ReferenceVector) == ["_type", "__init__", "_serialize"]
    assert body(Reference)[:3] == ["_Type", "_type", "_serialize"]


ENUMS = [
    (Reference._Type, None, [("POINT", 1), ("VECTOR", 2), ("AXIS", 3), ("PLANE", 4), ("ANGLE", 5)]),
    (Material.DesignCode, "National design code.",
     [("OTHER", 0), ("HUNGARIAN_MSZ", 1), ("EURO_CODE", 2), ("ROMANIAN_STAS", 4), ("DUTCH_NEN", 5),
      ("GERMAN_DIN1045_1", 6), ("SWISS_SIA26X", 7), ("EURO_CODE_GER", 8), ("ITALIAN", 9),
      ("EURO_CODE_AUSTRIAN", 10), ("EURO_CODE_UK", 11), ("EURO_CODE_NL", 12), ("EURO_CODE_FIN", 13),
      ("EURO_CODE_RO", 14), ("EURO_CODE_HU", 15), ("EURO_CODE_CZ", 16), ("EURO_CODE_B", 17), ("EURO_CODE_PL", 18),
      ("EURO_CODE_DK", 19), ("EURO_CODE_S", 20), ("US", 21), ("CA_NBCC", 22), ("CA_ONTARIO", 23),
      ("CA_BRIDGE", 24), ("EURO_CODE_SK", 25)]),
    (CrossSection.Process, "Manufacturing process.", [("OTHER", 0), ("ROLLED", 1), ("WELDED", 2), ("COLD_FORMED", 3)]),
    (Line._GeomType, None, [("STRAIGHT_LINE", 0), ("CIRCLE_ARC", 1)]),
    (Member._Type, None, [("BEAM", 1), ("RIB", 2)]),
    (Domain.SurfaceType, "Finite element type.",
     [("HOLE", 0), ("MEMBRANE_STRESS", 1), ("MEMBRANE_STRAIN", 2), ("PLATE", 3), ("SHELL", 4)]),
    (Domain.MeshType, "Contour division method.", [("ADAPTIVE", 0), ("UNIFORM", 1)]),
    (Domain.MeshGeometry, "Mesh geometry type.", [("TRIANGLE", 0), ("QUAD", 1), ("MIXED", 2)]),
    (Domain.EccentricityType, "Type of eccentricity.",
     [("CONSTANT", 1), ("ONE_WAY", 2), ("TWO_WAY", 3), ("TOP_ALIGNED", 4), ("BOTTOM_ALIGNED", 5)]),
    (LineSupport.NonLinearity, "Type of non-linear behavior.",
     [("LINEAR", 0), ("TENSION_ONLY", 1), ("COMPRESSION_ONLY", 2)]),
    (LoadCase._Type, None, [("STANDARD", 0)]),
    (Load.DistributionType, None, [("GLOBAL", 0), ("LOCAL", 1), ("PROJECTED", 2)]),
    (Load.SurfaceDistributionType, None, [("SURFACE", 0), ("PROJECTED", 1)]),
    (Load.System, None, [("GLOBAL", 0), ("LOCAL", 1), ("REFERENCE", 2)]),
    (Load._LoadDistributionType, None, [("CONSTANT", 0), ("LINEAR", 1)]),
    (Load.Axis, None, [("X", 0), ("Y", 1), ("Z", 2), ("XX", 3), ("YY", 4), ("ZZ", 5)]),
    (ombrix._Calculation.UserInteraction, None,
     [("USER_INTERACTION", 0), ("AUTO_CORRECT", 1), ("NO_AUTO_CORRECT", 2), ("AUTO_CORRECT_NO_SHOW", 3),
      ("NO_AUTO_CORRECT_NO_SHOW", 4)]),
    (Section._Type, None, [("PLANE", 0), ("SEGMENT", 1)]),
]


@pytest.mark.parametrize("enumeration, doc, members", ENUMS, ids=lambda v: getattr(v, "__qualname__", None))
def test_enumerations(enumeration, doc, members):
    assert enumeration.__bases__ == (enum.Enum,)
    assert [(m.name, m.value) for m in enumeration] == members
    assert all(type(m.value) is int for m in enumeration)
    if doc is not None:
        assert enumeration.__doc__ == doc
    else:
        assert enumeration.__doc__ in (None, "An enumeration.")
    owner, name = enumeration.__qualname__.split(".")
    assert enumeration.__module__ == "korvel.external.ombrix"
    assert vars(getattr(ombrix, owner))[name] is enumeration and name not in vars(ombrix)


def test_combination_type_aliases():
    kind = LoadCombination.Type
    assert len(kind) == 20 and len(kind.__members__) == 26
    for alias, first in [("SLS_CHAR", "SLS_1"), ("SLS_FREQ", "SLS_2"), ("SLS_QUASI", "SLS_3"), ("ULS", "ULS_1"),
                         ("ULS_SEISMIC", "ULS_2"), ("ULS_EXCEPTIONAL", "ULS_3")]:
        assert kind[alias] is kind[first] and kind[alias].name == first
    assert Load.DistributionType.PROJECTED.value == 2 and Load.SurfaceDistributionType.PROJECTED.value == 1
    assert Load.DistributionType.GLOBAL is not Load.System.GLOBAL


def test_enumeration_defaults_are_the_members():
    defaults = [
        (ombrix.CrossSectionInterface.create_rectangular, "process", CrossSection.Process.OTHER),
        (Domain.generate_mesh, "mesh_type", Domain.MeshType.UNIFORM),
        (ombrix.DomainInterface.generate_mesh_on_domains, "mesh_type", Domain.MeshType.UNIFORM),
        (ombrix.LoadInterface.create_domain_linear, "distribution_type", Load.DistributionType.GLOBAL),
        (ombrix.LoadInterface.create_domain_constant, "distribution_type", Load.SurfaceDistributionType.SURFACE),
        (ombrix.LoadInterface.create_domain_constant, "system", Load.System.GLOBAL),
    ] + [(ombrix.NodeSupportInterface.create_relative_to_member, f"non_linearity_{a}", LineSupport.NonLinearity.LINEAR)
         for a in ("x", "y", "z", "xx", "yy", "zz")] + [
        (ombrix.LineSupportInterface.create_on_member, f"non_linearity_{a}", LineSupport.NonLinearity.LINEAR)
        for a in "xyz"]
    for function, parameter, member in defaults:
        assert function.__kwdefaults__[parameter] is member
    assert ombrix.CrossSectionInterface.create_rectangular.__defaults__ is None
    assert list(Domain.generate_mesh.__kwdefaults__.values()) == [Domain.MeshType.UNIFORM, None, None, None, 2]
    assert ombrix.ResultInterface.section_surface_forces.__defaults__ == (1,)


def test_docstrings():
    model_object = "Do not use this __init__ directly, but create the object from :class:`Model`"
    assert Object.__doc__ == "Abstract base class of all Ombrix objects. Do not use this __init__ directly."
    for name in ["Material", "Node", "CrossSection", "Line", "Member", "Domain", "NodeSupport", "LineSupport",
                 "LoadCase", "Load", "LoadCombination", "_Calculation", "Section", "Reference"]:
        assert getattr(ombrix, name).__doc__ == model_object
    for name, prop in [("ReferenceInterface", "references"), ("NodeInterface", "nodes"),
                       ("LoadCombinationInterface", "load_combinations"), ("SectionInterface", "sections")]:
        assert getattr(ombrix, name).__doc__ == f"Do not use this __init__ directly, but use :attr:`Model.{prop}`"
    for name in ["_Point3D", "_InstructionList", "_ReferencePoint", "_ReferenceData", "_Interface",
                 "ResultInterface", "_CalculationInterface", "Model"]:
        assert getattr(ombrix, name).__doc__ is None
    assert "::version(v13.5.0)" in ombrix.OmbrixAnalysis.get_model_file.__doc__
    assert "ExecutionError" in ombrix.OmbrixAnalysis.__doc__
    assert "nodal_displacements" in ombrix.Model.__init__.__doc__
    assert ombrix.OmbrixAnalysis._multipart_job_content is False


def test_failed_import_leaves_no_module(tmp_path):
    # A broken sibling fails the import with its own error; once it is back, the import starts afresh.
    script = textwrap.dedent("""
        import sys
        import korvel.external
        sys.modules["korvel.external.brevan"] = None
        try:
            import korvel.external.ombrix
        except ImportError as e:
            print("failed", type(e).__name__)
        print("korvel.external.ombrix" in sys.modules)
        del sys.modules["korvel.external.brevan"]
        import korvel.external.ombrix as ombrix
        print(ombrix.Model.__name__)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["failed", "ModuleNotFoundError", "False", "Model"]


class _Plain:
    """Plain defs with the signatures of a few declared methods: the binding errors must read the same."""

    class OmbrixAnalysis:
        def __init__(self, model, *, return_results=True, return_model=False, report_template=None):
            pass

    class CrossSectionInterface:
        def create_rectangular(self, width, height, *, process=None, name=None):
            pass

    class MaterialInterface:
        def create_concrete_eurocode(self, *, e_x, e_y=None, e_z=None, nu_x, nu_y=None, nu_z=None, alpha_x=0.0,
                                     alpha_y=None, alpha_z=None, rho, f_ck, gamma_c, alpha_cc, phi_t=0.0,
                                     material_code=None, name=None):
            pass

    class DomainInterface:
        def create(self, lines, *, surface_type, thickness, material):
            pass

    class ResultInterface:
        def section_surface_forces(self, sections, cases, chain_index=1):
            pass

    class Line:
        def define_as_beam(self, material, css_start, css_end=None, *, local_z_reference=None):
            pass


for _cls in vars(_Plain).values():
    if isinstance(_cls, type):
        _cls.__qualname__ = _cls.__name__
        for _f in vars(_cls).values():
            if callable(_f):
                _f.__qualname__ = f"{_cls.__name__}.{_f.__name__}"


@pytest.mark.parametrize("name, method, args, kwargs", [
    ("OmbrixAnalysis", "__init__", ("model", True), {}),
    ("OmbrixAnalysis", "__init__", (), {"model": 1, "return_model": True, "x": 1}),
    ("CrossSectionInterface", "create_rectangular", (1, 2, 3), {}),
    ("CrossSectionInterface", "create_rectangular", (1,), {}),
    ("MaterialInterface", "create_concrete_eurocode", (), {"e_x": 1, "nu_x": 0.2}),
    ("MaterialInterface", "create_concrete_eurocode", (1,), {}),
    ("DomainInterface", "create", ([],), {}),
    ("ResultInterface", "section_surface_forces", (), {"cases": []}),
    ("Line", "define_as_beam", (1, 2, 3, 4), {}),
    ("Line", "define_as_beam", (1,), {"material": 1}),
])
def test_binding_errors_read_as_a_plain_def(name, method, args, kwargs):
    def message(cls):
        with pytest.raises(TypeError) as raised:
            getattr(cls, method)(None, *args, **kwargs)
        return str(raised.value)

    assert message(getattr(ombrix, name)) == message(getattr(_Plain, name))
