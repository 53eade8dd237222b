"""The three office modules as modules: what loading binds, public names, class bases and
metaclasses, and every signature against a plain def."""

import abc
import io
import logging
import os
import typing

import pytest

import korvel.core
import korvel.errors
import korvel.ostel
import korvel.utils
import korvel.external.brevan as brevan
import korvel.external.excel as excel
import korvel.external.spreadsheet as spreadsheet
import korvel.external.word as word

from ...signature import assert_same_signature, raw

S, E, W = spreadsheet, excel, word

SIGNATURES = [
    # korvel.external.spreadsheet
    (S, S._NamedCellBaseClass, "__init__", "self, name: str"),
    (S, S._NamedCellBaseClass, "serialize", "self -> dict"),
    (S, S.NamedInputCell, "__init__", "self, name: str, value: Union[bool, int, str, float]"),
    (S, S.NamedInputCell, "serialize", "self, convert_value_to_str: bool = False -> dict"),
    (S, S.NamedInputCell, "serialize_for_fill_spreadsheet", "self -> dict"),
    (S, S.NamedInputCell, "__repr__", "self -> str"),
    (S, S.NamedOutputCell, "__init__", "self, name: str"),
    (S, S.NamedOutputCell, "result", "self -> Any"),
    (S, S.NamedOutputCell, "equals", "self, named_cell_result: dict -> bool"),
    (S, S.NamedOutputCell, "serialize", "self -> dict"),
    (S, S.NamedOutputCell, "__repr__", "self -> str"),
    (S, S._DirectCellBaseClass, "__init__", "self, sheet_name: str, column: str, row: int"),
    (S, S._DirectCellBaseClass, "serialize", "self -> dict"),
    (S, S.DirectInputCell, "__init__",
     "self, sheet_name: str, column: str, row: int, value: Union[bool, int, str, float]"),
    (S, S.DirectInputCell, "serialize", "self, convert_value_to_str: bool = False -> dict"),
    (S, S.DirectInputCell, "__repr__", "self -> str"),
    (S, S.DirectOutputCell, "__init__", "self, sheet_name: str, column: str, row: int"),
    (S, S.DirectOutputCell, "result", "self -> Any"),
    (S, S.DirectOutputCell, "equals", "self, direct_cell_result: dict -> bool"),
    (S, S.DirectOutputCell, "serialize", "self -> dict"),
    (S, S.DirectOutputCell, "__repr__", "self -> str"),
    (S, None, "_list_of_lists_is_rectangular", "data: List[list] -> bool"),
    (S, S.InputCellRange, "__init__",
     "self, sheet_name: str, left_column: str, top_row: int, data: List[List[Union[float, str]]]"),
    (S, S.InputCellRange, "serialize", "self -> dict"),
    (S, S.InputCellRange, "__repr__", "self -> str"),
    (S, None, "stringify_value", "value: Union[bool, int, str, float] -> str"),
    (S, S.SpreadsheetResult, "__init__", "self, *, values: dict = None, file: File = None"),
    (S, S.SpreadsheetResult, "values", "self -> dict"),
    (S, S.SpreadsheetResult, "file_content", "self -> bytes"),
    (S, S.SpreadsheetResult, "file", "self -> File"),
    (S, S.SpreadsheetResult, "get_value", "self, name: str -> Any"),
    (S, S.SpreadsheetCalculation, "__init__",
     "self, file: Union[BytesIO, File], inputs: List[SpreadsheetCalculationInput]"),
    (S, S.SpreadsheetCalculation, "from_path",
     "cls, file_path: Union[str, bytes, os.PathLike], inputs: List[SpreadsheetCalculationInput]"
     " -> 'SpreadsheetCalculation'"),
    (S, S.SpreadsheetCalculation, "file", "self -> File"),
    (S, S.SpreadsheetCalculation, "evaluate", "self, include_filled_file: bool = False -> SpreadsheetResult"),
    (S, S.SpreadsheetCalculation, "result", "self -> SpreadsheetResult"),
    (S, S.SpreadsheetCalculation, "_create_request_body",
     "self, inputs: List[SpreadsheetCalculationInput], include_filled_file: bool -> dict"),
    (S, S.SpreadsheetTemplate, "__init__",
     "self, file: BytesIO, input_cells: List[Union[DirectInputCell, NamedInputCell, InputCellRange]]"),
    (S, S.SpreadsheetTemplate, "from_path",
     "cls, file_path: Union[str, bytes, os.PathLike], "
     "input_cells: List[Union[DirectInputCell, NamedInputCell, InputCellRange]] -> 'SpreadsheetTemplate'"),
    (S, S.SpreadsheetTemplate, "render", "self -> SpreadsheetResult"),
    (S, S.SpreadsheetTemplate, "result", "self -> SpreadsheetResult"),
    (S, None, "render_spreadsheet",
     "template: BinaryIO, cells: List[Union[DirectInputCell, NamedInputCell, InputCellRange]] -> File"),
    (S, None, "_create_fill_spreadsheet_request_body",
     "template: BinaryIO, cells: List[Union[DirectInputCell, NamedInputCell, InputCellRange]] -> dict"),
    (S, None, "_call_fill_spreadsheet_addon", "body: dict -> str"),
    # korvel.external.excel
    (E, E.Macro, "__init__", "self, command: str"),
    (E, E.Macro, "serialize", "self -> dict"),
    (E, E.Excel, "__init__",
     "self, template: Union[BytesIO, File], named_input_cells: List[NamedInputCell] = None, "
     "direct_input_cells: List[DirectInputCell] = None, macros: List[Macro] = None, "
     "named_output_cells: List[NamedOutputCell] = None, direct_output_cells: List[DirectOutputCell] = None, "
     "extension: str = '.xlsm', typed_results: bool = False"),
    (E, E.Excel, "_handle_execution_error", "self, message: str -> None"),
    (E, E.Excel, "_generate_job_content", "self, use_old_worker_interface: bool = False -> _JobContent"),
    (E, E.Excel, "execute", "self, timeout: int = 30 -> None"),
    (E, E.Excel, "_process_result", "self, use_old_worker_interface: bool = False -> None"),
    (E, E.Excel, "_create_error_string", "result_content: dict -> str"),
    (E, E.Excel, "_fill_output_cells",
     "self, named_cell_results: List[dict] = None, direct_cell_results: List[dict] = None -> None"),
    (E, E.Excel, "result_available", "self -> bool"),
    (E, E.Excel, "get_named_cell_result", "self, name: str -> Any"),
    (E, E.Excel, "get_direct_cell_result", "self, sheet_name: str, column: str, row: int -> Any"),
    (E, E.Excel, "get_filled_template", "self -> File"),
    (E, E.Excel, "filled_template", "self -> BytesIO"),
    (E, E.Excel, "success", "self -> Optional[bool]"),
    (E, E.Excel, "error_message", "self -> Optional[str]"),
    # korvel.external.word
    (W, W.WordFileComponent, "__init__", "self, identifier: str"),
    (W, W.WordFileComponent, "_serialize", "self -> dict"),
    (W, W.WordFileTag, "__init__", "self, identifier: str, value: object"),
    (W, W.WordFileTag, "_serialize", "self -> dict"),
    (W, W.WordFileImage, "__init__", "self, file: BinaryIO, identifier: str, width: int = None, height: int = None"),
    (W, W.WordFileImage, "_get_file_content", "file: BinaryIO -> str"),
    (W, W.WordFileImage, "from_path",
     "cls, file_path: Union[str, bytes, os.PathLike], identifier: str, width: int = None, height: int = None"
     " -> 'WordFileImage'"),
    (W, W.WordFileImage, "_serialize", "self -> dict"),
    (W, W.WordFileResult, "__init__", "self, *, file_content: bytes = None"),
    (W, W.WordFileResult, "file_content", "self -> bytes"),
    (W, W.WordFileTemplate, "__init__", "self, file: BytesIO, components: List[WordFileComponent]"),
    (W, W.WordFileTemplate, "from_path",
     "cls, file_path: Union[str, bytes, os.PathLike], components: List[WordFileComponent] -> 'WordFileTemplate'"),
    (W, W.WordFileTemplate, "render", "self -> WordFileResult"),
    (W, W.WordFileTemplate, "result", "self -> WordFileResult"),
    (W, None, "render_word_file", "template: BinaryIO, components: List[WordFileComponent] -> File"),
    (W, None, "_create_fill_word_file_request_body",
     "template: BinaryIO, components: List[WordFileComponent] -> dict"),
    (W, None, "_call_fill_word_file_addon", "body: dict -> None"),
]


def _id(entry):
    module, cls, name, _ = entry
    return f"{module.__name__.rsplit('.', 1)[-1]}.{cls.__name__ + '.' if cls else ''}{name}"


@pytest.mark.parametrize("module, cls, name, signature", SIGNATURES, ids=[_id(s) for s in SIGNATURES])
def test_signatures_are_those_of_plain_defs(module, cls, name, signature):
    function = raw(cls, name) if cls is not None else getattr(module, name)
    qualname = f"{cls.__qualname__}.{name}" if cls is not None else name
    assert_same_signature(function, signature, qualname=qualname, module=module.__name__)


@pytest.mark.parametrize("cls", [S.NamedOutputCell, S.DirectOutputCell])
def test_output_cell_result_setter_signature(cls):
    setter = vars(cls)["result"].fset
    assert_same_signature(setter, "self, value: Any -> None", qualname=f"{cls.__qualname__}.result",
                          module=S.__name__)


@pytest.mark.parametrize("module, names", [
    (S, ["DirectInputCell", "DirectOutputCell", "InputCellRange", "NamedInputCell", "NamedOutputCell",
         "render_spreadsheet", "SpreadsheetCalculation", "SpreadsheetCalculationInput", "SpreadsheetResult",
         "SpreadsheetTemplate"]),
    (E, ["Excel", "Macro"]),
    (W, ["render_word_file", "WordFileComponent", "WordFileImage", "WordFileResult", "WordFileTag",
         "WordFileTemplate"]),
])
def test_star_import_binds_exactly_all(module, names):
    assert module.__all__ == names
    namespace = {}
    exec(f"from {module.__name__} import *", namespace)
    assert sorted(set(namespace) - {"__builtins__"}) == sorted(names)


def test_spreadsheet_module_binds_its_imports_and_logger():
    assert (S.logging, S.os, S.ABC, S.abstractmethod, S.BytesIO) == (logging, os, abc.ABC, abc.abstractmethod,
                                                                    io.BytesIO)
    assert (S.Any, S.List, S.Optional, S.Set, S.Union, S.BinaryIO) == (
        typing.Any, typing.List, typing.Optional, typing.Set, typing.Union, typing.BinaryIO)
    assert S.API is korvel.ostel.API
    assert S._post_on_addon_endpoint is korvel.core._post_on_addon_endpoint
    assert S.File is korvel.core.File
    assert S.SpreadsheetError is korvel.errors.SpreadsheetError
    assert isinstance(S.logger, logging.Logger) and S.logger.name == "korvel.external.spreadsheet"
    assert S.__doc__ is None


def test_excel_and_word_modules_bind_their_imports():
    assert E.Brevan is brevan.Brevan and E._JobContent is brevan._JobContent
    assert (E.NamedInputCell, E.NamedOutputCell, E.DirectInputCell, E.DirectOutputCell) == (
        S.NamedInputCell, S.NamedOutputCell, S.DirectInputCell, S.DirectOutputCell)
    assert (E.ExecutionError, E.SpreadsheetError, E._OldExcelWorkerError) == (
        korvel.errors.ExecutionError, korvel.errors.SpreadsheetError, korvel.errors._OldExcelWorkerError)
    assert E.File is korvel.core.File and E.BytesIO is io.BytesIO
    assert W.API is korvel.ostel.API and W.WordFileError is korvel.errors.WordFileError
    assert W._validate_jinja_identifier is korvel.utils._validate_jinja_identifier
    assert (W.base64.__name__, W.json.__name__, W.os.__name__) == ("base64", "json", "os")


@pytest.mark.parametrize("cls, bases, metaclass", [
    (S._NamedCellBaseClass, (abc.ABC,), abc.ABCMeta),
    (S.NamedInputCell, (S._NamedCellBaseClass,), abc.ABCMeta),
    (S.SpreadsheetCalculationInput, (S.NamedInputCell,), abc.ABCMeta),
    (S.NamedOutputCell, (S._NamedCellBaseClass,), abc.ABCMeta),
    (S._DirectCellBaseClass, (abc.ABC,), abc.ABCMeta),
    (S.DirectInputCell, (S._DirectCellBaseClass,), abc.ABCMeta),
    (S.DirectOutputCell, (S._DirectCellBaseClass,), abc.ABCMeta),
    (S.InputCellRange, (object,), type),
    (S.SpreadsheetResult, (object,), type),
    (S.SpreadsheetCalculation, (object,), type),
    (S.SpreadsheetTemplate, (object,), type),
    (E.Macro, (object,), type),
    (E.Excel, (brevan.Brevan,), abc.ABCMeta),
    (W.WordFileComponent, (abc.ABC,), abc.ABCMeta),
    (W.WordFileTag, (W.WordFileComponent,), abc.ABCMeta),
    (W.WordFileImage, (W.WordFileComponent,), abc.ABCMeta),
    (W.WordFileResult, (object,), type),
    (W.WordFileTemplate, (object,), type),
])
def test_bases_and_metaclasses(cls, bases, metaclass):
    assert cls.__bases__ == bases
    assert type(cls) is metaclass
    assert cls.__module__ in (S.__name__, E.__name__, W.__name__)


@pytest.mark.parametrize("cls", [S._NamedCellBaseClass, S._DirectCellBaseClass, W.WordFileComponent])
def test_abstract_bases_cannot_be_instantiated(cls):
    with pytest.raises(TypeError, match="abstract"):
        cls("x")


def test_abstract_members():
    assert S._NamedCellBaseClass.__abstractmethods__ == frozenset({"serialize"})
    assert S._DirectCellBaseClass.__abstractmethods__ == frozenset({"serialize"})
    assert W.WordFileComponent.__abstractmethods__ == frozenset({"__init__", "_serialize"})

    class OnlySerialize(W.WordFileComponent):
        def _serialize(self):
            return {}

    with pytest.raises(TypeError):
        OnlySerialize("x")


@pytest.mark.parametrize("obj, doc", [
    (S.SpreadsheetCalculationInput, "This class is subclassed from NamedInputCell because the same functionality is needed."),
    (S.SpreadsheetResult.file, " ::version(v14.14.0) Returns a File object of the resulting filled-in spreadsheet. "),
    (E.Macro, "Class for defining an Excel macro."),
    (E.Macro.__init__, ":param command: the name of the Excel Macro command."),
    (E.Excel._generate_job_content, " Helper function to create the job content to be passed to Brevan. "),
    (E.Excel._process_result, "Function that processes the result returned by the external Excel worker."),
    (E.Excel.filled_template,
     "A BytesIO object which contains the filled template if available, otherwise raises a SpreadsheetError."),
    (E.Excel.error_message,
     "The error string containing information from the Excel worker when available, None otherwise."),
    (W.WordFileComponent, "Abstract base class for specific word file components, such as tags, images..."),
    (W.WordFileTag, "Add a value in a Word file template by tag."),
    (W.WordFileImage.from_path, "Create a WordFileImage from an image defined by its file path."),
    (W.WordFileImage._get_file_content,
     "Get the file content, base64 encode it and decode it as a string to make the content JSON serializable."),
])
def test_docstrings(obj, doc):
    assert obj.__doc__ == doc


def test_docstrings_that_carry_fixed_sentences():
    assert "::version(v14.14.0)" in S.SpreadsheetCalculation.file.__doc__
    assert "Returns a File object of the to-be-calculated spreadsheet." in S.SpreadsheetCalculation.file.__doc__
    for sentence in ("Using a spreadsheet for calculations, inserting inputs and reading outputs.",
                     "This spreadsheet should not contain macros.",
                     "See the excel module for spreadsheet calculations with macros."):
        assert sentence in S.SpreadsheetCalculation.__doc__
    assert ":param include_filled_file: when True, the SpreadsheetResult will contain the filled in spreadsheet." \
        in S.SpreadsheetCalculation.evaluate.__doc__
    assert "render_spreadsheet" in S.SpreadsheetTemplate.__doc__
    assert "render_word_file" in W.WordFileTemplate.__doc__
    assert " ::version(v13.5.0)" in E.Excel.get_filled_template.__doc__
    assert "Fill spreadsheet with values/text. This can be done both with direct cells (e.g. A2), or named cells." \
        in S.render_spreadsheet.__doc__
    for line in ("Add an image in a Word file template. When neither width or height is provided, the original size is used.",
                 "When only one is provided, the other is scaled. When both are provided, both are used and the original aspect ratio",
                 "might be changed."):
        assert line in W.WordFileImage.__doc__


def test_excel_defines_its_operations_in_order():
    names = [name for name in vars(E.Excel) if not name.startswith("__") or name == "__init__"]
    assert names[:14] == ["__init__", "_handle_execution_error", "_generate_job_content", "execute",
                          "_process_result", "_create_error_string", "_fill_output_cells", "result_available",
                          "get_named_cell_result", "get_direct_cell_result", "get_filled_template",
                          "filled_template", "success", "error_message"]
