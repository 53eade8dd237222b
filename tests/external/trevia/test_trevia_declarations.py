"""The module korvel.external.trevia.trevia as app code sees it: its names, enumerations and the
shape of Model."""

import enum
import inspect
import typing

import pytest

import korvel.external.brevan as brevan
import korvel.external.trevia.object as objects
import korvel.external.trevia.trevia as trevia
from tests.signature import assert_same_signature

OBJECT_NAMES = [
    "Material", "Concrete", "ArbitraryProfile", "ArbitraryProfileSpan", "SectionOnBeam", "Beam", "CrossSection",
    "RectangularCrossSection", "CircularCrossSection", "LineSupportLine", "LineSupportSurface", "OpenSlab",
    "RigidArm", "Plane", "Node", "PointSupport", "LineLoad", "PointLoad", "SurfaceLoad", "ThermalLoad",
    "ThermalSurfaceLoad", "FreeSurfaceLoad", "FreeLineLoad", "FreePointLoad", "LoadGroup", "LoadCase",
    "LoadCombination", "ResultClass", "PermanentLoadCase", "VariableLoadCase", "IntegrationStrip", "MeshSetup",
    "PointMomentNode", "HingeOnBeam", "LineForceSurface", "NonLinearLoadCombination", "NonLinearFunction",
    "Subsoil", "SurfaceSupportSurface", "CircularHollowCrossSection", "CircularComposedCrossSection",
    "HingeOnPlane", "Orthotropy", "LineMomentOnBeam", "LineMomentOnPlane", "SectionOnPlane", "InternalEdge",
    "Layer", "PointSupportLine", "NumericalCrossSection", "PointLoadNode", "SolverSetup", "LibraryCrossSection",
    "ProjectData", "CrossLink", "Selection", "TreviaObject", "AveragingStrip", "GeneralCrossSection",
    "GeneralCrossSectionElement",
]


def test_module_binds_its_imports_in_order():
    names = [n for n in vars(trevia) if not n.startswith("__") or n in ("__all__", "__test__")]
    expected = (["base64", "gzip", "json", "ET", "Enum", "BytesIO", "Optional", "List", "Tuple", "Dict", "Union",
                 "BinaryIO", "TextIO", "cast", "Sequence", "_post_on_addon_endpoint", "File", "ExecutionError",
                 "LicenseError", "InternalError", "TreviaParsingError", "Vector", "Brevan", "_StreamedDict"]
                + OBJECT_NAMES
                + ["__all__", "CalcSetting", "ResultType", "TreviaAnalysis", "Model", "OutputFileParser", "__test__"])
    assert names == expected
    assert trevia.ET.__name__ == "xml.etree.ElementTree"
    assert trevia.cast is typing.cast and trevia._StreamedDict is brevan._StreamedDict
    assert all(getattr(trevia, n) is getattr(objects, n) for n in OBJECT_NAMES)
    assert trevia.__test__ == {} and trevia.__doc__ is None


def test_star_import_binds_the_public_names_only():
    ns = {}
    exec("from korvel.external.trevia.trevia import *", ns)
    assert sorted(n for n in ns if n != "__builtins__") == sorted(trevia.__all__)
    assert "Node" not in ns


def test_calc_setting():
    C = trevia.CalcSetting
    assert C.__bases__ == (enum.Enum,) and C.__doc__ == "Enumeration of calculation settings:"
    assert [m.name for m in C] == ["NONE", "NOC", "LIN", "NEL", "EIG", "STB", "INF", "MOB", "TDA", "SLN", "PHA",
                                   "NPH", "CSS", "NST", "TID"]
    assert all(m.value == m.name for m in C)
    assert C("TID") is C.TID and C.LIN != "LIN"
    assert C.__annotations__ == {m.name: "'CalcSetting'" for m in C}
    with pytest.raises(AttributeError):
        C.CON


def test_result_type():
    R = trevia.ResultType
    assert R.__bases__ == (enum.Enum,) and R.__doc__ == "Enumeration of result types:"
    assert [(m.name, m.value) for m in R] == [("NONE", "XML"), ("MODEL", "MODEL"),
                                              ("ENGINEERING_REPORT", "ENGINEERING_REPORT")]
    assert R("XML") is R.NONE
    with pytest.raises(ValueError):
        R("NONE")


def test_model_class_namespace():
    M = trevia.Model
    assert M.__bases__ == (object,) and type(M) is type and M.__module__ == trevia.__name__
    entries = [n for n in vars(M) if n not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__")]
    assert len(entries) == 104
    properties = [n for n in entries if isinstance(vars(M)[n], property)]
    assert len(properties) == 47
    assert properties[0] == "layers" and properties[-3:] == ["mesh_setup", "solver_setup", "project_data"]
    assert entries[:2] == ["__init__", "layers"] and entries[-2:] == ["generate_xml_input", "_serialize"]
    factories = entries[48:-2]
    assert len(factories) == 54 and factories[0] == "create_layer" and factories[-1] == "create_free_point_load"
    assert all(vars(M)[n].fget.__doc__ is None for n in properties
               if n not in ("cross_links", "solver_setup", "project_data"))
    assert M.cross_links.__doc__ == M.solver_setup.__doc__ == M.project_data.__doc__ == "::version(v13.1.0)"


@pytest.mark.parametrize("name, signature", [
    ("__init__", "self, *, mesh_setup: MeshSetup = None, solver_setup: SolverSetup = None, "
                 "project_data: ProjectData = None"),
    ("create_plane", "self, corner_nodes: List[Node], thickness: float, *, material: Material, name: str = None, "
                     "plane_type: Plane.Type = None, layer: Layer = None, internal_nodes: List[Node] = None, "
                     "swap_orientation: bool = None, lcs_rotation: float = None, fem_model: Plane.FEMModel = None, "
                     "orthotropy: Orthotropy = None -> Plane"),
    ("create_subsoil", "self, name: str, *, stiffness: float, c1x: float = None, c1y: float = None, "
                       "c1z: Subsoil.C1z = None, nonlinear_function: NonLinearFunction = None, c2x: float = None, "
                       "c2y: float = None, is_drained: bool = None, water_air_in_clay_subgrade: bool = None, "
                       "specific_weight: float = None, fi: float = None, sigma_oc: float = None, c: float = None, "
                       "cu: float = None -> Subsoil"),
    ("create_point_support", "self, name: str, node: Node, spring_type: PointSupport.Type, "
                             "freedom: Tuple[PointSupport.Freedom, PointSupport.Freedom, PointSupport.Freedom, "
                             "PointSupport.Freedom, PointSupport.Freedom, PointSupport.Freedom], "
                             "stiffness: Tuple[float, float, float, float, float, float], c_sys: PointSupport.CSys, "
                             "default_size: float = 0.2, *, angle: Tuple[float, float, float] = None "
                             "-> PointSupport"),
    ("create_averaging_strip", "self, plane: Plane, *, strip_type: AveragingStrip.Type, "
                               "point_1: Tuple[float, float, float], width: float, length: float, angle: float, "
                               "direction: AveragingStrip.Direction, name: str = None -> AveragingStrip"),
    ("create_section_on_plane", "self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], "
                                "*, name: str, draw: SectionOnPlane.Draw = None, "
                                "direction_of_cut: Tuple[float, float, float] = None -> SectionOnPlane"),
    ("create_line_load_on_plane", "self, edge: Union[Tuple[Plane, int], InternalEdge], p1: float, p2: float = None, "
                                  "*, load_case: LoadCase, direction: LineForceSurface.Direction = None, "
                                  "name: str = None, location: LineForceSurface.Location = None, "
                                  "c_sys: LineForceSurface.CSys = None, c_def: LineForceSurface.CDef = None, "
                                  "position_x1: float = None, position_x2: float = None, "
                                  "origin: LineForceSurface.Origin = None -> LineForceSurface"),
    ("create_point_moment_node", "self, node: Node, load_case: LoadCase, load: float, "
                                 "direction: PointMomentNode.Direction, name: str = None, "
                                 "c_sys: PointMomentNode.CSys = PointMomentNode.CSys.GLOBAL -> PointMomentNode"),
    ("generate_xml_input", "self, as_file: bool = False -> Union[Tuple[BytesIO, BytesIO], Tuple[File, File]]"),
    ("_serialize", "self -> dict"),
])
def test_model_signatures(name, signature):
    assert_same_signature(vars(trevia.Model)[name], signature, qualname=f"Model.{name}", module=trevia.__name__,
                          doc=vars(trevia.Model)[name].__doc__, globals=vars(trevia))


def test_enumeration_defaults_are_fixed_members():
    hinge = inspect.signature(trevia.Model.create_hinge_on_beam).parameters
    F = objects.HingeOnBeam.Freedom
    assert [hinge[f"freedom_{c}"].default for c in ("ux", "uy", "uz", "fix", "fiy", "fiz")] == \
        [F.RIGID, F.RIGID, F.RIGID, F.RIGID, F.FREE, F.RIGID]
    assert trevia.Model.create_hinge_on_beam.__kwdefaults__["stiffness_fiz"] == 0
    assert trevia.Model.create_point_moment_node.__defaults__ == (None, objects.PointMomentNode.CSys.GLOBAL)


def test_version_markers():
    M = trevia.Model
    for name, marker in [("create_library_cross_section", "v13.1.0"), ("create_cross_link", "v13.1.0"),
                         ("create_selection", "v14.1.0"), ("create_averaging_strip", "v14.3.0"),
                         ("create_general_cross_section", "v14.7.0"),
                         ("create_general_cross_section_element", "v14.7.0")]:
        assert f"::version({marker})" in getattr(M, name).__doc__
    assert "::version(v13.1.0)" in M.create_load_combination.__doc__
    assert "::version" not in M.create_beam.__doc__


def test_views_are_read_only():
    model = trevia.Model()
    with pytest.raises(AttributeError):
        model.nodes = ()
    with pytest.raises(AttributeError):
        model.mesh_setup = None
