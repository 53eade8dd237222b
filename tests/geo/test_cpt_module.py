"""The CPT classes and function of korvel.geo as declared: bases, metaclasses, member order,
signatures, defaults, annotations and decorators."""

from abc import ABC, ABCMeta

import pytest

import korvel.geo as geo

from ..signature import assert_same_signature

SIGNATURES = {
    "_ClassificationMethod.get_method_params": "(self) -> 'dict'",
    "RobertsonMethod.__init__": "(self, soil_properties: 'List[dict]')",
    "RobertsonMethod.get_method_params": "(self) -> 'dict'",
    "TableMethod.__init__": "(self, qualification_table: 'List[dict]', ground_water_level: 'float')",
    "TableMethod.get_qualification_table_plot": "(self, fileformat: 'str') -> 'Union[BytesIO, StringIO]'",
    "TableMethod.get_method_params": "(self) -> 'dict'",
    "NormalizedSoilBehaviourTypeIndexMethod.__init__":
        "(self, ic_table: 'List[dict]', ground_water_level: 'float', specific_weight_soil: 'float', "
        "resolution: 'float' = None)",
    "NormalizedSoilBehaviourTypeIndexMethod.get_method_params": "(self) -> 'dict'",
    "_QualificationTablePlot.__init__": "(self, filename: 'str', qualification_table: 'list')",
    "_QualificationTablePlot._get_visualization": "(self, fileformat: 'str') -> 'Union[BytesIO, StringIO]'",
    "_QualificationTablePlot.body": "(self) -> 'bytes'",
    "_QualificationTablePlot._get_bounds_for_parameter": "(self, parameter: 'str') -> 'Tuple'",
    "_QualificationTablePlot._get_ticks_and_labels":
        "(self, parameter: 'str', lowerbound_parameter: 'float', upperbound_parameter: 'float') -> 'Tuple'",
    "_QualificationTablePlot._get_values_column_parameter":
        "(self, parameter: 'str', min_or_max: 'str') -> 'List'",
    "_QualificationTablePlot._plot_rf_qc_of_choice_classification_table":
        "(self, qc_choice: 'str', mpl_axes_object: 'plt.Axes', lowerbound_rf: 'float', upperbound_rf: 'float', "
        "lowerbound_qc_of_choice: 'float', upperbound_qc_of_choice: 'float') -> 'None'",
    "_QualificationTablePlot._get_plot_values_parameter_in_row":
        "(material_entry: 'dict', variable: 'str', lower_bound: 'float', upper_bound: 'float') -> 'Tuple'",
    "GEFData.__init__": "(self, gef_dict: 'Union[dict, Munch]')",
    "GEFData.classify":
        "(self, method: '_ClassificationMethod', return_soil_layout_obj: 'bool' = True) -> 'Union[dict, SoilLayout]'",
    "GEFData.serialize": "(self) -> 'Union[dict, Munch]'",
    "GEFData.get_cone_visualization": "(self, axes: 'plt.Axes') -> 'None'",
    "GEFData.get_resistance_visualization": "(self, axes: 'plt.Axes') -> 'None'",
    "GEFData.get_plotted_denotation_large_qc_values": "(self, axes: 'plt.Axes', x_loc_text: 'float') -> 'None'",
    "GEFFile.__init__": "(self, file_content: 'str')",
    "GEFFile.from_file":
        "(cls, file_path: 'Union[str, bytes, os.PathLike]', encoding: 'str' = 'ISO-8859-1') -> \"'GEFFile'\"",
    "GEFFile.parse": "(self, additional_columns: 'List[str]' = None, verbose: 'bool' = True, "
                     "return_gef_data_obj: 'bool' = True) -> 'Union[dict, GEFData]'",
}
DECORATED = {
    "_QualificationTablePlot.body": property,
    "_QualificationTablePlot._get_plot_values_parameter_in_row": staticmethod,
    "GEFFile.from_file": classmethod,
}


def test_binding_order():
    names = [name for name in vars(geo) if not name.startswith("__")]
    start = names.index("GEFParsingException") + 1
    assert names[start:start + 9] == [
        "_ClassificationMethod", "RobertsonMethod", "TableMethod", "NormalizedSoilBehaviourTypeIndexMethod",
        "_QualificationTablePlot", "GEFData", "GEFFile", "gef_visualization", "Soil"]


@pytest.mark.parametrize("name, bases, metaclass, has_doc", [
    ("_ClassificationMethod", (ABC,), ABCMeta, True),
    ("RobertsonMethod", ("_ClassificationMethod",), ABCMeta, True),
    ("TableMethod", ("_ClassificationMethod",), ABCMeta, True),
    ("NormalizedSoilBehaviourTypeIndexMethod", ("_ClassificationMethod",), ABCMeta, True),
    ("_QualificationTablePlot", (object,), type, True),
    ("GEFData", (object,), type, True),
    ("GEFFile", (object,), type, False),
])
def test_classes(name, bases, metaclass, has_doc):
    cls = getattr(geo, name)
    assert cls.__bases__ == tuple(getattr(geo, b) if isinstance(b, str) else b for b in bases)
    assert type(cls) is metaclass
    assert (cls.__module__, cls.__qualname__) == ("korvel.geo", name)
    assert (cls.__doc__ is not None) == has_doc
    assert not [k for k, v in vars(cls).items() if not k.startswith(("__", "_abc_")) and not callable(v)
                and not isinstance(v, (property, classmethod, staticmethod))]


def test_members_in_declaration_order():
    declared = {}
    for name in SIGNATURES:
        cls, member = name.split(".")
        declared.setdefault(cls, []).append(member)
    for cls, members in declared.items():
        assert [m for m in vars(getattr(geo, cls)) if m in members] == members


@pytest.mark.parametrize("qualname", SIGNATURES)
def test_signature(qualname):
    cls, member = qualname.split(".")
    raw = vars(getattr(geo, cls))[member]
    decorator = DECORATED.get(qualname)
    assert type(raw) is (decorator or type(geo.GEFData.serialize))
    function = raw.fget if isinstance(raw, property) else getattr(raw, "__func__", raw)
    assert_same_signature(function, SIGNATURES[qualname], qualname=qualname, module="korvel.geo")
    if isinstance(raw, property):
        assert raw.fset is None and raw.fdel is None


def test_gef_visualization_signature():
    assert_same_signature(geo.gef_visualization,
                          "(gef_data: 'GEFData', soil_layout_original: 'SoilLayout', "
                          "soil_layout_user: 'SoilLayout', *, as_file: 'bool' = False) -> 'Union[str, File]'",
                          qualname="gef_visualization", module="korvel.geo")
    assert geo.gef_visualization.__doc__.startswith("Standard visualization for GEF File.")
    assert ":param as_file: return as str (default) or File ::version(v13.5.0)" in geo.gef_visualization.__doc__
    with pytest.raises(TypeError):
        geo.gef_visualization(None, None, None, True)


def test_abstract_base_and_its_fallback():
    assert geo._ClassificationMethod.__abstractmethods__ == frozenset({"get_method_params"})
    with pytest.raises(TypeError, match="abstract"):
        geo._ClassificationMethod()

    class Incomplete(geo._ClassificationMethod):
        pass

    with pytest.raises(TypeError, match="abstract"):
        Incomplete()

    class ViaBase(geo._ClassificationMethod):
        def get_method_params(self):
            return super().get_method_params()

    with pytest.raises(NotImplementedError, match="^fallback to _ClassificationMethod baseclass$"):
        ViaBase().get_method_params()
    assert geo._ClassificationMethod.__doc__ == "Abstract class to allow new classification methods to be added"
    assert geo._QualificationTablePlot.__doc__.startswith(
        "Class to generate a plot of a qualification table used in the TableMethod.")
    assert geo.TableMethod.get_qualification_table_plot.__doc__.startswith(
        "Use this method to obtain a plot of the qualification table.")


def test_body_is_read_only():
    plot = geo._QualificationTablePlot("f", [])
    with pytest.raises(AttributeError):
        plot.body = b""
