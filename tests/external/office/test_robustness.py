"""Whatever Python hands the office modules, they raise Python exceptions and keep reference
counts balanced."""

import io
import sys

import pytest

from korvel.errors import SpreadsheetError
from korvel.external.excel import Excel
from korvel.external.spreadsheet import (DirectOutputCell, InputCellRange, NamedInputCell, NamedOutputCell,
                                         SpreadsheetResult, _list_of_lists_is_rectangular, render_spreadsheet,
                                         stringify_value)
from korvel.external.word import WordFileImage, WordFileTag, render_word_file


class Hostile:
    """Fails every protocol it is asked for."""

    def __len__(self):
        raise ZeroDivisionError("len")

    def __iter__(self):
        raise ZeroDivisionError("iter")

    def __eq__(self, other):
        raise ZeroDivisionError("eq")

    def __hash__(self):
        raise ZeroDivisionError("hash")

    def __str__(self):
        raise ZeroDivisionError("str")

    def __repr__(self):
        raise ZeroDivisionError("repr")

    def __getitem__(self, key):
        raise ZeroDivisionError("getitem")


class FailingTag(WordFileTag):
    def _serialize(self):
        raise ZeroDivisionError("serialize")


@pytest.mark.parametrize("call", [
    lambda: _list_of_lists_is_rectangular(Hostile()),
    lambda: _list_of_lists_is_rectangular([[1], Hostile()]),
    lambda: InputCellRange("S", "A", 1, Hostile()),
    lambda: InputCellRange("S", "A", 1, [[1], Hostile()]),
    lambda: stringify_value(Hostile()),
    lambda: repr(NamedInputCell("a", Hostile())),
    lambda: NamedOutputCell(Hostile()).equals({"name": 1}),
    lambda: DirectOutputCell("S", "A", 1).equals(Hostile()),
    lambda: SpreadsheetResult(values=Hostile()).get_value("a"),
    lambda: render_spreadsheet(io.BytesIO(), Hostile()),
    lambda: render_word_file(io.BytesIO(), [WordFileTag("x", 1), FailingTag("y", 1)]),
    lambda: Excel(io.BytesIO())._fill_output_cells(named_cell_results=Hostile()),
    lambda: Excel(io.BytesIO(), named_output_cells=[NamedOutputCell("a")])._fill_output_cells(
        named_cell_results=[Hostile()]),
    lambda: Excel._create_error_string(Hostile()),
])
def test_failing_protocols_raise_their_errors(call):
    with pytest.raises(ZeroDivisionError):
        call()


@pytest.mark.parametrize("call, error", [
    (lambda: _list_of_lists_is_rectangular(5), TypeError),
    (lambda: InputCellRange("S", "A", 1, [5]), TypeError),
    (lambda: Excel(None)._generate_job_content(), AttributeError),
    (lambda: WordFileImage(None, "x"), AttributeError),
    (lambda: NamedOutputCell("a").equals(None), TypeError),
])
def test_wrong_kinds_raise(call, error):
    with pytest.raises(error):
        call()


def test_reference_counts_stay_balanced():
    value, name, data = object(), "cell-name", [[1.5, "x"], [2, "y"]]
    entry = {"name": name, "value": value}
    watched = [value, name, data, entry]

    def calls():
        cell = NamedInputCell(name, value)
        cell.serialize(), cell.serialize(True), cell.serialize_for_fill_spreadsheet(), repr(cell)
        InputCellRange("S", "A", 1, data).serialize()
        output = NamedOutputCell(name)
        excel = Excel(io.BytesIO(b"x"), named_output_cells=[output])
        excel._fill_output_cells(named_cell_results=[entry])
        excel._generate_job_content()
        WordFileTag(name, value)._serialize()
        result = SpreadsheetResult(values={name: value})
        result.get_value(name)
        try:
            result.get_value(value)
        except SpreadsheetError:
            pass
        try:
            output.result = value
        except AttributeError:
            pass

    calls()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(300):
        calls()
    assert [sys.getrefcount(o) for o in watched] == before
