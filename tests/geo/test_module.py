"""Loading korvel.geo: its imports and alias, the warnings block, and the declarations of the
one-dimensional soil model (signatures, defaults, annotations, bases, read-only properties)."""

import functools
import importlib
import os
import subprocess
import sys
import textwrap
from abc import ABCMeta
from pathlib import Path

import pytest

import korvel.errors
import korvel.geo as geo
import korvel.geometry

from ..signature import assert_same_binding_errors, assert_same_signature, plain_def

PYTHON_DIR = str(Path(korvel.geo.__file__).resolve().parents[1])

BINDING_ORDER = [
    "base64", "math", "os", "warnings", "functools", "ABC", "abstractmethod", "BytesIO", "StringIO", "cast", "Dict",
    "List", "Optional", "Tuple", "Union", "Color", "ISCLOSE_RTOL", "ISCLOSE_ATOL", "_post_on_addon_endpoint", "File",
    "GEFClassificationError", "GEFParsingError", "CircularExtrusion", "Group", "Line", "Material", "Point", "Polyline",
    "Polygon", "TransformableObject", "Label", "np", "pd", "plt", "Rectangle", "Munch", "munchify", "unmunchify",
    "GEFParsingException", "_ClassificationMethod", "RobertsonMethod", "TableMethod",
    "NormalizedSoilBehaviourTypeIndexMethod", "_QualificationTablePlot", "GEFData", "GEFFile", "gef_visualization",
    "Soil", "UndefinedSoil", "PiezoLine", "SoilLayer", "SoilLayer2D", "SoilLayout",
    "_get_replacement_dict_from_soil_layer_block", "PositionalSoilLayout", "SoilLayout2D",
    "_loop_through_bottom_layout", "_loop_through_top_layout", "_follow_left_portion_of_top_profile",
    "_follow_right_portion_of_top_profile", "_follow_left_portion_of_bottom_profile",
    "_follow_right_portion_of_bottom_profile", "_follow_old_layer_profiles", "_check_soil_layouts",
]

SIGNATURES = {
    "Soil.__init__": "(self, name: 'str', color: 'Color', properties: 'Union[dict, Munch]' = None)",
    "Soil.from_dict": "(cls, d: 'Union[dict, Munch]') -> \"'Soil'\"",
    "Soil.__eq__": "(self, other) -> 'bool'",
    "Soil.__repr__": "(self) -> 'str'",
    "Soil.color": "(self) -> 'Color'",
    "Soil.update_properties": "(self, properties: 'Union[dict, Munch]') -> 'None'",
    "Soil.serialize": "(self) -> 'dict'",
    "UndefinedSoil.__init__": "(self) -> 'None'",
    "PiezoLine.__init__": "(self, points: 'List[Point]', phreatic: 'bool' = False)",
    "PiezoLine.serialize": "(self) -> 'dict'",
    "PiezoLine.from_dict": "(cls, piezo_line_dict: 'Union[dict, Munch]') -> \"'PiezoLine'\"",
    "PiezoLine.from_lines":
        "(cls, lines: 'List[Union[Line, Polyline]]', phreatic: 'bool' = False) -> \"'PiezoLine'\"",
    "SoilLayer.__init__": "(self, soil: 'Soil', top_of_layer: 'float', bottom_of_layer: 'float', "
                          "properties: 'Union[dict, Munch]' = None)",
    "SoilLayer.from_dict": "(cls, soil_layer_dict: 'Union[dict, Munch]') -> \"'SoilLayer'\"",
    "SoilLayer.thickness": "(self) -> 'float'",
    "SoilLayer.__repr__": "(self) -> 'str'",
    "SoilLayer.serialize": "(self) -> 'dict'",
    "SoilLayer.update_soil_properties": "(self, properties: 'Union[dict, Munch]') -> 'None'",
    "SoilLayer.update_properties": "(self, properties: 'Union[dict, Munch]') -> 'None'",
    "SoilLayout.__init__": "(self, soil_layers: 'List[SoilLayer]')",
    "SoilLayout.from_dict": "(cls, soil_layout_dict: 'Union[Dict[str, List], Munch]') -> \"'SoilLayout'\"",
    "SoilLayout.__repr__": "(self) -> 'str'",
    "SoilLayout.update_soil_properties": "(self, df: 'pd.DataFrame') -> 'None'",
    "SoilLayout.serialize": "(self) -> 'dict'",
    "SoilLayout.get_visualization": "(self, axes: 'plt.Axes') -> 'None'",
    "SoilLayout.top": "(self) -> 'float'",
    "SoilLayout.bottom": "(self) -> 'float'",
    "SoilLayout.number_of_layers": "(self) -> 'int'",
    "SoilLayout.update_layers": "(self) -> 'None'",
    "SoilLayout._update_bottom_depth": "(self) -> 'None'",
    "SoilLayout._merge_adjacent_same_soil_layers": "(self) -> 'None'",
    "SoilLayout.append": "(self, layer: 'SoilLayer') -> 'None'",
    "SoilLayout.filter_layers_on_thickness":
        "(self, min_layer_thickness: 'float', merge_adjacent_same_soil_layers: 'bool' = False) -> 'SoilLayout'",
    "SoilLayout.filter_unique_soils": "(self) -> 'List[Soil]'",
    "PositionalSoilLayout.__init__": "(self, x: 'float', soil_layers: 'List[SoilLayer]')",
    "PositionalSoilLayout.from_dict":
        "(cls, positional_soil_layout_dict: 'Union[dict, Munch]') -> \"'PositionalSoilLayout'\"",
    "PositionalSoilLayout.serialize": "(self) -> 'dict'",
    "SoilLayer2D.__init__": "(self, soil: 'Soil', top_profile: 'Polyline', bottom_profile: 'Polyline', "
                            "properties: 'Union[dict, Munch]' = None, piezo_line_top: 'PiezoLine' = None, "
                            "piezo_line_bottom: 'PiezoLine' = None)",
    "SoilLayer2D.serialize": "(self) -> 'dict'",
    "SoilLayer2D.from_dict": "(cls, soil_layer_dict: 'Union[dict, Munch]') -> \"'SoilLayer2D'\"",
    "SoilLayer2D.left_boundary": "(self) -> 'float'",
    "SoilLayer2D.right_boundary": "(self) -> 'float'",
    "SoilLayer2D.__repr__": "(self) -> 'str'",
    "SoilLayer2D.update_soil_properties": "(self, properties: 'Union[dict, Munch]') -> 'None'",
    "SoilLayer2D.update_properties": "(self, properties: 'Union[dict, Munch]') -> 'None'",
    "SoilLayer2D.polygons": "(self) -> 'List[Polygon]'",
    "SoilLayer2D.visualize_geometry": "(self, visualize_border: 'bool' = False, opacity: 'float' = 1, "
                                      "material: 'Material' = None) -> 'Tuple[Group, List[Label]]'",
    "SoilLayer2D.height_at_x": "(self, x: 'float') -> 'float'",
    "SoilLayer2D.top_y_coordinate": "(self, x: 'float') -> 'float'",
    "SoilLayer2D.bottom_y_coordinate": "(self, x: 'float') -> 'float'",
    "SoilLayout2D.__init__": "(self, soil_layers: 'List[SoilLayer2D]', piezo_lines: 'List[PiezoLine]' = None)",
    "SoilLayout2D.from_positional_soil_layouts":
        "(cls, positional_soil_layouts: 'List[PositionalSoilLayout]', top_profile: 'Polyline', "
        "piezo_lines: 'List[PiezoLine]' = None) -> \"'SoilLayout2D'\"",
    "SoilLayout2D.from_single_soil_layout":
        "(cls, soil_layout: 'SoilLayout', left_boundary: 'float', right_boundary: 'float', "
        "top_profile: 'Polyline', piezo_lines: 'List[PiezoLine]' = None) -> \"'SoilLayout2D'\"",
    "SoilLayout2D.combine_soil_layouts_2d": "(cls, *soil_layouts_2d: 'SoilLayout2D') -> \"'SoilLayout2D'\"",
    "SoilLayout2D.from_dict": "(cls, soil_layout_2d_dict: 'Union[dict, Munch]') -> \"'SoilLayout2D'\"",
    "SoilLayout2D.serialize": "(self) -> 'dict'",
    "SoilLayout2D.top_profile": "(self) -> 'Polyline'",
    "SoilLayout2D.bottom_profile": "(self) -> 'Polyline'",
    "SoilLayout2D.visualize_geometry":
        "(self, visualize_border: 'bool' = False, opacity: 'float' = 1) -> 'Tuple[Group, List[Label]]'",
    "SoilLayout2D._combine_top_bottom_layouts":
        "(cls, top_soil_layout: 'SoilLayout2D', bottom_soil_layout: 'SoilLayout2D') -> \"'SoilLayout2D'\"",
    "SoilLayout2D.split": "(self, *split_lines: 'Polyline') -> 'List[SoilLayout2D]'",
    "SoilLayout2D._split_into_top_and_bottom":
        "(self, polyline: 'Polyline') -> 'Tuple[SoilLayout2D, SoilLayout2D]'",
    "SoilLayout2D.get_left_boundary_polyline": "(self) -> 'Polyline'",
    "SoilLayout2D.get_right_boundary_polyline": "(self) -> 'Polyline'",
}

CLASS_METHODS = {"Soil.from_dict", "PiezoLine.from_dict", "PiezoLine.from_lines", "SoilLayer.from_dict",
                 "SoilLayout.from_dict", "PositionalSoilLayout.from_dict", "SoilLayer2D.from_dict",
                 "SoilLayout2D.from_positional_soil_layouts", "SoilLayout2D.from_single_soil_layout",
                 "SoilLayout2D.combine_soil_layouts_2d", "SoilLayout2D.from_dict",
                 "SoilLayout2D._combine_top_bottom_layouts"}
PROPERTIES = {"Soil.color", "SoilLayer.thickness", "SoilLayout.top", "SoilLayout.bottom", "SoilLayout.number_of_layers",
              "SoilLayer2D.left_boundary", "SoilLayer2D.right_boundary", "SoilLayout2D.top_profile",
              "SoilLayout2D.bottom_profile"}


def test_names_are_bound_in_order():
    assert [name for name in vars(geo) if not name.startswith("__")] == BINDING_ORDER
    assert geo.GEFParsingException is geo.GEFParsingError is korvel.errors.GEFParsingError
    assert geo.Polyline is korvel.geometry.Polyline and geo.np is sys.modules["numpy"]
    assert geo.__doc__ is None and not hasattr(geo, "__all__")
    assert importlib.import_module("korvel.geo") is geo


def test_star_import_binds_public_names_only():
    namespace = {}
    exec("from korvel.geo import *", namespace)
    assert {"Soil", "SoilLayout", "Color", "np", "pd", "plt", "Polyline", "GEFParsingException"} <= set(namespace)
    assert not {name for name in namespace if name.startswith("_") and name != "__builtins__"}


def test_declared_members_in_class_body_order():
    declared = {}
    for name in SIGNATURES:
        declared.setdefault(name.split(".")[0], []).append(name.split(".")[1])
    for class_name, members in declared.items():
        assert [m for m in vars(getattr(geo, class_name)) if m in members] == members


@pytest.mark.parametrize("qualname", SIGNATURES)
def test_signature(qualname):
    class_name, member = qualname.split(".")
    raw = vars(getattr(geo, class_name))[member]
    assert isinstance(raw, property) == (qualname in PROPERTIES)
    assert isinstance(raw, classmethod) == (qualname in CLASS_METHODS)
    function = raw.fget if isinstance(raw, property) else getattr(raw, "__func__", raw)
    assert_same_signature(function, SIGNATURES[qualname], qualname=qualname, module="korvel.geo")
    if isinstance(raw, property):
        assert raw.fset is None


FOLLOW = "-> 'Tuple[Polyline, Polyline]'"
MODULE_FUNCTIONS = {
    "_get_replacement_dict_from_soil_layer_block":
        "(block: 'List[SoilLayer]', layers: 'List[SoilLayer]', min_layer_thickness: 'float', "
        "replacements_so_far: 'List[dict]') -> 'dict'",
    "_loop_through_bottom_layout": "(bottom_soil_layout: 'SoilLayout2D', top_soil_layout: 'SoilLayout2D', "
                                   "seem: 'Polyline') -> 'List[SoilLayer2D]'",
    "_loop_through_top_layout": "(bottom_soil_layout: 'SoilLayout2D', top_soil_layout: 'SoilLayout2D', "
                                "seem: 'Polyline') -> 'List[SoilLayer2D]'",
    "_follow_left_portion_of_top_profile": "(bottom_left_boundary: 'Polyline', top_soil_layout: 'SoilLayout2D', "
                                           "layer: 'SoilLayer2D', seem: 'Polyline') " + FOLLOW,
    "_follow_right_portion_of_top_profile": "(bottom_right_boundary: 'Polyline', top_soil_layout: 'SoilLayout2D', "
                                            "layer: 'SoilLayer2D', seem: 'Polyline') " + FOLLOW,
    "_follow_left_portion_of_bottom_profile": "(top_left_boundary: 'Polyline', bottom_soil_layout: 'SoilLayout2D', "
                                              "layer: 'SoilLayer2D', seem: 'Polyline') " + FOLLOW,
    "_follow_right_portion_of_bottom_profile": "(top_right_boundary: 'Polyline', bottom_soil_layout: 'SoilLayout2D', "
                                               "layer: 'SoilLayer2D', seem: 'Polyline') " + FOLLOW,
    "_follow_old_layer_profiles": "(layer: 'SoilLayer2D', seem: 'Polyline') " + FOLLOW,
    "_check_soil_layouts": "(soil_layouts: 'List[PositionalSoilLayout]') -> 'None'",
}


@pytest.mark.parametrize("name", MODULE_FUNCTIONS)
def test_module_function_signature(name):
    assert_same_signature(getattr(geo, name), MODULE_FUNCTIONS[name], qualname=name, module="korvel.geo")


@pytest.mark.parametrize("name, bases, has_doc", [
    ("Soil", (object,), False),
    ("UndefinedSoil", ("Soil",), False),
    ("PiezoLine", ("Polyline",), True),
    ("SoilLayer", (object,), False),
    ("SoilLayout", (object,), False),
    ("PositionalSoilLayout", ("SoilLayout",), True),
    ("SoilLayer2D", (object,), False),
    ("SoilLayout2D", (object,), False),
])
def test_classes(name, bases, has_doc):
    cls = getattr(geo, name)
    assert cls.__bases__ == tuple(getattr(geo, b) if isinstance(b, str) else b for b in bases)
    assert type(cls) is type(cls.__bases__[0]) and type(cls) is not ABCMeta
    assert cls.__module__ == "korvel.geo" and cls.__qualname__ == name
    assert (cls.__doc__ is not None) == has_doc
    assert not [k for k in vars(cls) if not k.startswith("__") and not callable(vars(cls)[k])
                and not isinstance(vars(cls)[k], (property, classmethod))]


def test_soils_are_unhashable():
    assert geo.Soil.__hash__ is None and geo.UndefinedSoil.__hash__ is None


def test_docstrings_the_system_fixes():
    assert geo.Soil.__eq__.__doc__ == "See if two soil types are the same with soil_type_1 == soil_type_2"
    assert geo.SoilLayout.top.__doc__ == " Height level of the top of the layout. "
    assert geo.SoilLayout.bottom.__doc__ == " Height level of the bottom of the layout. "
    assert geo.SoilLayout.number_of_layers.__doc__ == "Number of layers"
    assert geo.PositionalSoilLayout.serialize.__doc__ == "Generate a JSON serializable dict from this positional soil layout."
    assert geo.PiezoLine.__doc__.startswith("Class to represent a Piezo line.")


def test_binding_errors_read_as_a_def():
    plain = plain_def("self, x, soil_layers", "PositionalSoilLayout.__init__")
    calls = [((), {}), ((1, [], 3), {}), ((1,), {"soil_layers": [], "y": 2}), ((1, []), {"x": 1})]
    assert_same_binding_errors(geo.PositionalSoilLayout, functools.partial(plain, None), calls)


def run_python(code):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": PYTHON_DIR}, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


NOISY_IMPORT = """
    import importlib.abc, sys, warnings

    class Noisy(importlib.abc.MetaPathFinder):
        # Warns (or fails) while `munch` is being imported, as a dependency might.
        def find_spec(self, name, path, target=None):
            if name == "munch":
                warnings.warn("noisy dependency", UserWarning)
                if FAIL:
                    raise ImportError("munch is broken")
            return None

    # The platform modules bring requests, which adds filters of its own when first imported.
    import korvel.core, korvel.errors, korvel.geometry, korvel.views
    sys.meta_path.insert(0, Noisy())
    warnings.simplefilter("error")
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    before = list(warnings.filters)
"""


def test_warnings_of_dependencies_are_silenced_and_filters_restored():
    out = run_python("    FAIL = False" + NOISY_IMPORT + """
    import korvel.geo
    print(warnings.filters == before, "munch" in sys.modules)
    """)
    assert out.split() == ["True", "True"]


def test_filters_are_restored_when_a_dependency_fails():
    out = run_python("    FAIL = True" + NOISY_IMPORT + """
    try:
        import korvel.geo
    except ImportError as error:
        print(error)
    print(warnings.filters == before)
    """)
    assert out.splitlines() == ["munch is broken", "True"]
