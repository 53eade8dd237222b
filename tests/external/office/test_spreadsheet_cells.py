"""Spreadsheet cells: records, text representations, the text conversion of values, output-cell
results and ranges."""

import enum
import logging

import numpy
import pytest

from korvel.external.spreadsheet import (DirectInputCell, DirectOutputCell, InputCellRange, NamedInputCell,
                                         NamedOutputCell, SpreadsheetCalculationInput, _list_of_lists_is_rectangular,
                                         stringify_value)

LOGGER = "korvel.external.spreadsheet"


class Level(enum.IntEnum):
    LOW = 1


@pytest.mark.parametrize("make, expected", [
    (lambda: NamedInputCell("a", 5).serialize(), {"name": "a", "value": 5}),
    (lambda: NamedInputCell("a", 5).serialize(True), {"name": "a", "value": "5"}),
    (lambda: NamedInputCell("a", None).serialize(convert_value_to_str=1), {"name": "a", "value": "None"}),
    (lambda: NamedInputCell("a", 1.5).serialize_for_fill_spreadsheet(), {"a": {"value": 1.5}}),
    (lambda: SpreadsheetCalculationInput("a", True).serialize(True), {"name": "a", "value": "True"}),
    (lambda: NamedOutputCell("b").serialize(), {"name": "b"}),
    (lambda: DirectInputCell("S", "G", 3, 2.5).serialize(), {"sheet_name": "S", "row": 3, "column": "G", "value": 2.5}),
    (lambda: DirectInputCell("S", "G", 3, 2.5).serialize(True),
     {"sheet_name": "S", "row": 3, "column": "G", "value": "2.5"}),
    (lambda: DirectOutputCell("S", "G", 3).serialize(), {"sheet_name": "S", "row": 3, "column": "G"}),
    (lambda: InputCellRange("Sheet1", "B", 3, [[1, 2], [3, 4]]).serialize(),
     {"top_left_cell": {"column": "B", "row": 3, "sheet_name": "Sheet1"}, "data": [[1, 2], [3, 4]]}),
])
def test_records_and_their_key_order(make, expected):
    record = make()
    assert record == expected
    assert list(record) == list(expected)
    for key, value in expected.items():
        if isinstance(value, dict):
            assert list(record[key]) == list(value)


def test_records_hold_the_given_objects():
    data = [[1, "x"]]
    value = {"any": "object"}
    assert InputCellRange("S", "A", 1, data).serialize()["data"] is data
    assert NamedInputCell("a", value).serialize()["value"] is value
    assert NamedInputCell("a", value).serialize_for_fill_spreadsheet()["a"]["value"] is value


@pytest.mark.parametrize("cell, text", [
    (NamedInputCell("a", 1), "NamedInputCell(name='a', value=1)"),
    (SpreadsheetCalculationInput("a", "x"), "NamedInputCell(name='a', value='x')"),
    (NamedOutputCell("b"), "NamedOutputCell(name='b')"),
    (DirectInputCell("S", "G", 3, 2.0), "DirectInputCell(sheet_name='S', column='G', row=3, value=2.0)"),
    (DirectOutputCell("S", "G", 3), "DirectOutputCell(sheet_name='S', column='G', row=3)"),
    (InputCellRange("S", "B", 3, [[1]]), "InputCellRange(sheet_name='S', left_column='B', top_row=3, data=...)"),
])
def test_repr(cell, text):
    assert repr(cell) == text


@pytest.mark.parametrize("value, text, warned", [
    ("abc", "abc", False),
    (True, "True", False),
    (12, "12", False),
    (0.1, "0.1", False),
    (None, "None", True),
    (Level.LOW, str(Level.LOW), True),
    (numpy.float64(2.5), "2.5", True),
    ([1, 2], "[1, 2]", True),
])
def test_stringify_value(caplog, value, text, warned):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert stringify_value(value) == text
    messages = [(r.name, r.levelno, r.getMessage()) for r in caplog.records]
    expected = [(LOGGER, logging.WARNING,
                 f"[EXCEL] WARNING: Type {type(value)} probably not supported for excel insertion.")]
    assert messages == (expected if warned else [])


def test_stringify_returns_a_str_unchanged():
    text = "a rather long text " * 3
    assert stringify_value(text) is text


def test_input_cells_report_an_unsupported_value_when_made(caplog):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        NamedInputCell("a", None)
        DirectInputCell("S", "A", 1, None)
        NamedInputCell("b", 1)
    assert len(caplog.records) == 2


def test_reassigned_values_reach_every_record():
    named = NamedInputCell("a", 1)
    direct = DirectInputCell("S", "A", 1, 1)
    named.value = direct.value = 2
    assert named.serialize() == {"name": "a", "value": 2}
    assert named.serialize(True) == {"name": "a", "value": "2"}
    assert named.serialize_for_fill_spreadsheet() == {"a": {"value": 2}}
    assert direct.serialize(True)["value"] == "2"
    named.name = "b"
    assert named.serialize(True) == {"name": "b", "value": "2"}


@pytest.mark.parametrize("cell, message", [
    (NamedOutputCell("a"), "Result for named output cell is not yet available, execute first."),
    (DirectOutputCell("S", "A", 1), "Result for direct output cell is not yet available, execute first."),
])
def test_output_cell_result_is_set_once(cell, message):
    with pytest.raises(RuntimeError) as error:
        cell.result
    assert str(error.value) == message
    cell.result = None  # leaves the cell without a result
    with pytest.raises(RuntimeError):
        cell.result
    cell.result = 0
    assert cell.result == 0
    with pytest.raises(AttributeError) as error:
        cell.result = 5
    assert str(error.value) == "Result value should only be set once"
    assert cell.result == 0


@pytest.mark.parametrize("entry, equal", [
    ({"sheet_name": "S", "row": 3, "column": "G"}, True),
    ({"sheet_name": "S", "row": 3.0, "column": "G", "value": 1}, True),
    ({"sheet_name": "S", "row": "3", "column": "G"}, False),
    ({"sheet_name": "S", "row": 3, "column": "g"}, False),
    ({"sheet_name": "T"}, False),
])
def test_direct_output_cell_equals(entry, equal):
    result = DirectOutputCell("S", "G", 3).equals(entry)
    assert result is equal


def test_equals_reads_only_the_keys_it_needs():
    with pytest.raises(KeyError, match="row"):
        DirectOutputCell("S", "G", 3).equals({"sheet_name": "S"})
    assert NamedOutputCell("a").equals({"name": "a", "sheet_name": "other", "value": None}) is True
    assert NamedOutputCell("a").equals({"name": "A"}) is False
    with pytest.raises(KeyError):
        NamedOutputCell("a").equals({})


@pytest.mark.parametrize("data, message", [
    ([], "data should be non-empty"),
    ([[]], "data should be non-empty"),
    ([[1, 2], [3]], "data should be rectangular"),
    ([[1, 2], []], "data should be rectangular"),
])
def test_input_cell_range_refuses_bad_data(data, message):
    with pytest.raises(ValueError) as error:
        InputCellRange("S", "A", 1, data)
    assert str(error.value) == message


@pytest.mark.parametrize("data, rectangular", [
    ([], True),
    ([[]], True),
    ([[1]], True),
    ([[1, 2], [3, 4], [5, 6]], True),
    ([[1], [2, 3], [4]], False),
    ([[], [1]], False),
])
def test_list_of_lists_is_rectangular(data, rectangular):
    assert _list_of_lists_is_rectangular(data) is rectangular


def test_range_stores_fields_in_order_and_has_no_accessors():
    cell = InputCellRange("S", "B", 3, [[1]])
    assert list(vars(cell)) == ["_sheet_name", "_left_column", "_top_row", "_data"]
    assert not isinstance(cell, (DirectInputCell, NamedInputCell))


def test_calculation_input_is_a_named_input_cell():
    plain, sub = NamedInputCell("x", 1), SpreadsheetCalculationInput("x", 1)
    assert isinstance(sub, NamedInputCell) and not isinstance(plain, SpreadsheetCalculationInput)
    assert SpreadsheetCalculationInput is not NamedInputCell
    assert vars(SpreadsheetCalculationInput).keys() <= {"__module__", "__doc__", "__qualname__", "_abc_impl",
                                                       "__abstractmethods__"}
    assert (sub.serialize(), sub.serialize(True), sub.serialize_for_fill_spreadsheet()) == (
        plain.serialize(), plain.serialize(True), plain.serialize_for_fill_spreadsheet())
    assert list(vars(sub)) == ["name", "value", "_stringified_value"]
    assert sub._stringified_value == "1"


def test_cells_compare_by_identity():
    assert NamedInputCell("a", 1) != NamedInputCell("a", 1)
    assert DirectOutputCell("S", "A", 1) != DirectOutputCell("S", "A", 1)
