"""The loops of the office, settlement and pile modules that check for signals over caller data,
with caller code at their check sites (tests/check_sites.py): whatever it does there (shrink,
clear, extend or replace the items of the caller's list, rebind the attribute that holds it or a
name the loop looks up), each loop gives what its Python loop gives with the same change between
the same steps, and hands the collector no list with empty slots. A Python loop calls the korvel
methods the loop calls, so their own check sites count alike in both."""

import gc
import io
import json
import operator
import shlex
from dataclasses import dataclass, field
from typing import Callable, Optional

import pandas as pd
import pytest

import korvel.external.sagmere as sagmere
import korvel.external.spreadsheet as spreadsheet
import korvel.external.word as word
from korvel.errors import ModelError, SpreadsheetError, WordFileError
from korvel.external.excel import Excel, Macro
from korvel.external.pelmar import _ParserV19, _to_numeric
from korvel.external.spreadsheet import (DirectInputCell, DirectOutputCell, InputCellRange, NamedInputCell,
                                         NamedOutputCell, SpreadsheetCalculation, SpreadsheetCalculationInput)
from korvel.external.word import WordFileTag

from ..check_sites import at_every_check
from ..platform.office import staged
from .sagmere.sld import sld

WORKBOOK = b"PK\x03\x04 workbook"
INVALID_IDENTIFIER = (
    "The identifier is invalid. The identifier should be a string that starts with a letter or underscore, followed "
    "by zero or more letters, digits, or underscores. This initial string can then be followed by zero or more "
    "occurrences of a dot (.) followed by another string with the same composition.")


class Hook:
    """Makes `change()` at the checks `when(n)` picks (n counts from 1)."""

    def __init__(self, change, when):
        self.change, self.when, self.calls, self.inside = change, when, 0, False

    def __call__(self):
        if self.inside:  # korvel code the change runs does not change again
            return
        self.calls += 1
        if self.when(self.calls):
            self.inside = True
            try:
                self.change()
            finally:
                self.inside = False


@dataclass
class Row:
    """One loop: `korvel(fx)` runs it, `twin(fx, check)` its Python loop with `check()` where korvel
    checks; `target(fx)` is the caller's list a check changes, `extra(fx)` what extends it,
    `other(fx)` new items that replace its items, `rebind(fx, items)` rebinds the attribute that
    holds it; `rename(fx)` gives (owner, name, value) for a name the loop looks up, which a check
    rebinds; `observe(fx, result)` is what is compared."""
    korvel: Callable
    twin: Callable
    setup: Callable
    target: Optional[Callable] = None
    extra: Optional[Callable] = None
    other: Optional[Callable] = None
    rebind: Optional[Callable] = None
    rename: Optional[Callable] = None
    observe: Callable = lambda fx, result: result
    platform: bool = False
    changes: tuple = field(default=())

    def __post_init__(self):
        if not self.changes:
            self.changes = ("shrink", "clear", "extend", "replace", *(("rebind",) if self.rebind else ()),
                            *(("rename",) if self.rename else ()), "walk")


# --- spreadsheet -----------------------------------------------------------------------------


def rectangular_twin(fx, check):
    width = None
    for row in fx["data"]:
        check()
        length = len(row)
        if width is None:
            width = length
        elif length != width:
            return False
    return True


def fill_body_twin(fx, check):
    direct_cells, addresses, named_cells, cell_ranges = [], set(), {}, []
    for cell in fx["cells"]:
        check()
        if isinstance(cell, spreadsheet.DirectInputCell):
            address = (cell.sheet_name, cell.row, cell.column)
            entry = cell.serialize()
            if address in addresses:
                raise SpreadsheetError(f"There are two equal direct cell addresses for address: {address}")
            addresses.add(address)
            direct_cells.append(entry)
        elif isinstance(cell, spreadsheet.NamedInputCell):
            entry = cell.serialize_for_fill_spreadsheet()
            if cell.name in named_cells:
                raise SpreadsheetError(f"There are two equal named cells for name: {cell.name}")
            named_cells.update(entry)
        elif isinstance(cell, spreadsheet.InputCellRange):
            cell_ranges.append(cell.serialize())
        else:
            raise ValueError("Undefined cell type")
    return {"named_cells": named_cells, "direct_cells": direct_cells, "cell_ranges": cell_ranges}


def fill_cells():
    return {"cells": [DirectInputCell("S", "A", 1, 1.5), NamedInputCell("a", 2), InputCellRange("S", "B", 2, [[1, 2]]),
                      DirectInputCell("S", "A", 2, "x"), SpreadsheetCalculationInput("b", 3),
                      DirectInputCell("T", "C", 1, True)]}


def calculation_inputs():
    inputs = [SpreadsheetCalculationInput(name, i) for i, name in enumerate("abcdef")]
    return {"inputs": inputs, "calculation": SpreadsheetCalculation(io.BytesIO(WORKBOOK), inputs)}


def calculation_twin(fx, check):
    variables, names = {}, set()
    for calculation_input in fx["inputs"]:
        check()
        name = calculation_input.name
        if name in names:
            raise SpreadsheetError(f"There are two equal named cell input names for name: {name}")
        names.add(name)
        variables[name] = calculation_input.value
    return variables


# --- word ------------------------------------------------------------------------------------


def word_body(fx):
    body = word._create_fill_word_file_request_body(io.BytesIO(b"PK docx"), fx["components"])
    return json.loads(staged(fx["platform"], body["download_url"]))["tags"]


def word_twin(fx, check):
    tags = {}
    for component in fx["components"]:
        check()
        identifier = component.identifier
        if not word._validate_jinja_identifier(identifier):
            raise ValueError(INVALID_IDENTIFIER)
        if identifier in tags:
            raise WordFileError(f"There are two equal tags: {identifier}")
        tags.update(component._serialize())
    return tags


# --- excel -----------------------------------------------------------------------------------


def excel_job():
    return {"excel": Excel(io.BytesIO(WORKBOOK),
                           named_input_cells=[NamedInputCell(n, i) for i, n in enumerate("abcd")],
                           direct_input_cells=[DirectInputCell("S", "A", r, r) for r in range(3)],
                           macros=[Macro("m1"), Macro("m2")],
                           named_output_cells=[NamedOutputCell("y"), NamedOutputCell("z")],
                           direct_output_cells=[DirectOutputCell("S", "B", 1)])}


def job_content(fx):
    content = fx["excel"]._generate_job_content()._serialize()
    return {key: content[key] for key in ("input", "output", "macros")}


def job_content_twin(fx, check):
    excel = fx["excel"]

    def records(cells, *flag):
        out = []
        for cell in cells:
            check()
            out.append(cell.serialize(*flag))
        return out

    content = {"input": {"named_cells": records(excel._named_input_cells, False),
                         "direct_cells": records(excel._direct_input_cells, False)}}
    content["output"] = {"named_cells": records(excel._named_output_cells),
                         "direct_cells": records(excel._direct_output_cells)}
    content["macros"] = records(excel._macros)
    return content


def output_cells():
    made = [NamedOutputCell(name) for name in "abac"]
    entries = [{"name": "a", "value": 1}, {"name": "c", "value": 2}, {"name": "b", "value": 3}]
    return {"made": made, "cells": list(made), "entries": entries,
            "excel": Excel(io.BytesIO(WORKBOOK), named_output_cells=None)}


def with_cells(fx):
    fx["excel"]._named_output_cells = fx["cells"]
    return fx


def new_cells(fx, names="bca"):
    cells = [NamedOutputCell(name) for name in names]
    fx["made"] += cells
    return cells


def results_of(fx, result):
    return [(cell.name, cell._result_value) for cell in fx["made"]]


def fill_twin(fx, check):
    for entry in fx["entries"]:
        for cell in fx["excel"]._named_output_cells:
            check()
            if cell.equals(entry):
                cell.result = entry["value"]


def cells_with_results():
    fx = with_cells(output_cells())
    for value, cell in enumerate(fx["cells"], 1):
        cell.result = value
    fx["excel"]._result_content = {}
    return fx


def named_result_twin(fx, check):
    for cell in fx["excel"]._named_output_cells:
        check()
        if cell.name == "c":
            return cell.result
    raise RuntimeError("[Excel] Cell with name c could not be found in output")


# --- settlement model ------------------------------------------------------------------------


def model():
    m = sagmere.Model2D(sagmere.CalculationModel.NEN_KOPPEJAN, sagmere.ConsolidationModel.TERZAGHI,
                        [(0.0, 0.0), (100.0, 0.0)])
    phreatic = m.create_pl_line([m.create_point(0.0, 4.0), m.create_point(100.0, 4.0)], is_phreatic=True)
    m.create_layer([m.create_point(0.0, 5.0), m.create_point(50.0, 5.0), m.create_point(100.0, 2.5)], "Sand",
                   phreatic, phreatic)
    m.create_layer([m.create_point(0.0, 8.0), m.create_point(100.0, 8.0)], "Sand", 99, phreatic)
    m.create_pl_line([m.create_point(0.0, 6.0), m.create_point(100.0, 6.0)])
    chain = [sagmere._Point(0.0, 9.0), sagmere._Point(60.0, 9.5), sagmere._Point(100.0, 9.0)]
    return {"model": m, "points": [m.create_point(x, 3.0) for x in (0.0, 20.0, 40.0, 60.0, 80.0, 100.0)],
            "chain": chain, "boundary": sagmere._Boundary(m._create_curves(chain)),
            "other_boundary": sagmere._Boundary(m._create_curves([sagmere._Point(0.0, 1.0),
                                                                 sagmere._Point(100.0, 1.0)]))}


def new_points(fx, y=7.0):
    return [sagmere._Point(x, y) for x in (0.0, 30.0, 100.0)]


def boundaries(fx):
    return fx["model"]._boundaries


def texts(items):
    return [repr(item) for item in items]


def curves_twin(fx, check):
    m, points = fx["model"], fx["points"]
    if points[0].x != m._limits[0] or points[-1].x != m._limits[1]:
        raise ModelError("First and last points must be on the left and right boundary limits respectively")
    curves = []
    for p1, p2 in list(zip(points[:-1], points[1:])):
        check()
        curves.append(m._create_curve(p1, p2))
    return curves


def points_twin(fx, check):
    out = []
    for point in fx["model"]._points:
        check()
        out.append((point.x, point.y, 0))
    return out


def first_positions(items, check):
    positions = {}
    for i, item in enumerate(items):
        check()
        positions.setdefault(item, i)
    return positions


def curve_entries_twin(fx, check):
    m = fx["model"]
    points = first_positions(m._points, check)
    out = []
    for curve in m._curves:
        check()
        out.append((points[curve.p1] + 1, points[curve.p2] + 1))
    return out


def boundary_entries_twin(fx, check):
    m = fx["model"]
    holders = m._boundaries
    curves = first_positions(m._curves, check)
    out = []
    for holder in holders:
        numbers = []
        for curve in holder.curves:
            check()
            numbers.append(curves[curve] + 1)
        out.append(numbers)
    return out


def all_curves_twin(fx, check):
    out = []
    for name in ("_boundaries", "_pl_lines"):
        for holder in getattr(fx["model"], name):
            check()
            out.extend(holder.curves)
    return out


def create_boundary_twin(fx, check):
    m = fx["model"]
    boundary = sagmere._Boundary(m._create_curves(fx["chain"]))
    for stored in m._boundaries:
        check()
        if stored == boundary:
            return stored
    m._boundaries.append(boundary)
    m._boundaries.sort(key=operator.methodcaller("area_above_horizontal"))
    return boundary


def verticals_twin(fx, check):
    cls, out = sagmere.OutputFileParser, {}
    for number, block in enumerate(cls._VERTICAL_PATTERN.finditer(fx["results"]), 1):
        check()
        out[number] = cls._parse_vertical(block.group(0))
    return out


def boundary_state(fx, result):
    return [texts(result.curves), [texts(b.curves) for b in fx["model"]._boundaries]]


# --- pile output tables: lists korvel makes, walked at its checks ---------------------------


def tables_text(rows, columns):
    lines = ["[T]", "[TABLE]", "[COLUMN INDICATION]", *columns, "[END OF COLUMN INDICATION]", "[DATA]",
             *(f"{r} 'n {r % 3}'" for r in range(rows)), "[END OF DATA]", "[END OF TABLE]", "[END OF T]", ""]
    return {"text": "\n".join(lines)}


def tables_twin(fx, check):
    return {m.group("name"): pd.DataFrame([shlex.split(line, posix=False) for line in m.group("data").splitlines()],
                                          columns=m.group("columns").splitlines()).apply(_to_numeric).to_dict()
            for m in _ParserV19._DATAFRAME_PATTERN.finditer(fx["text"])}


ROWS = {
    "rectangular rows": Row(
        korvel=lambda fx: spreadsheet._list_of_lists_is_rectangular(fx["data"]), twin=rectangular_twin,
        setup=lambda: {"data": [[1, 2] for _ in range(6)]}, target=lambda fx: fx["data"],
        extra=lambda fx: [[1, 2, 3]], other=lambda fx: [[7, 8, 9] for _ in range(6)]),
    "fill request body": Row(
        korvel=lambda fx: spreadsheet._create_fill_spreadsheet_request_body(io.BytesIO(WORKBOOK), fx["cells"]),
        twin=fill_body_twin, setup=fill_cells, target=lambda fx: fx["cells"],
        extra=lambda fx: [DirectInputCell("S", "A", 1, 9)],
        other=lambda fx: [NamedInputCell(name, 1) for name in "xyz"] + [InputCellRange("U", "A", 1, [[0]])],
        rename=lambda fx: (spreadsheet, "NamedInputCell", SpreadsheetCalculationInput),
        observe=lambda fx, body: {key: body[key] for key in ("named_cells", "direct_cells", "cell_ranges")},
        platform=True),
    "evaluation request body": Row(
        korvel=lambda fx: fx["calculation"]._create_request_body(fx["inputs"], False)["input"],
        twin=calculation_twin, setup=calculation_inputs, target=lambda fx: fx["inputs"],
        extra=lambda fx: [SpreadsheetCalculationInput("a", 9)],
        other=lambda fx: [SpreadsheetCalculationInput(name, 0) for name in "xyz"], platform=True),
    "word tags": Row(
        korvel=word_body, twin=word_twin,
        setup=lambda: {"components": [WordFileTag(name, i) for i, name in enumerate(["a", "b.c", "_d", "e", "f1"])]},
        target=lambda fx: fx["components"], extra=lambda fx: [WordFileTag("a", 9)],
        other=lambda fx: [WordFileTag(name, 0) for name in ("x", "y.z")],
        rename=lambda fx: (word, "_validate_jinja_identifier", lambda identifier: identifier != "e"), platform=True),
    "excel job content": Row(
        korvel=job_content, twin=job_content_twin, setup=excel_job,
        target=lambda fx: fx["excel"]._named_input_cells, extra=lambda fx: [NamedInputCell("e", 5)],
        other=lambda fx: [NamedInputCell(name, 0) for name in "xy"],
        rebind=lambda fx, items: setattr(fx["excel"], "_named_input_cells", items)),
    "excel results over entries": Row(
        korvel=lambda fx: fx["excel"]._fill_output_cells(named_cell_results=fx["entries"]), twin=fill_twin,
        setup=lambda: with_cells(output_cells()), target=lambda fx: fx["entries"],
        extra=lambda fx: [{"name": "a", "value": 5}, {"name": "d", "value": 6}],
        other=lambda fx: [{"name": "c", "value": 7}, {"name": "b", "value": None}], observe=results_of),
    "excel results over cells": Row(
        korvel=lambda fx: fx["excel"]._fill_output_cells(named_cell_results=fx["entries"]), twin=fill_twin,
        setup=lambda: with_cells(output_cells()), target=lambda fx: fx["cells"],
        extra=lambda fx: new_cells(fx, "b"), other=new_cells, observe=results_of,
        rebind=lambda fx, items: setattr(fx["excel"], "_named_output_cells", items)),
    "excel named result": Row(
        korvel=lambda fx: fx["excel"].get_named_cell_result("c"), twin=named_result_twin, setup=cells_with_results,
        target=lambda fx: fx["cells"], extra=lambda fx: new_cells(fx, "c"), other=new_cells,
        rebind=lambda fx, items: setattr(fx["excel"], "_named_output_cells", items)),
    "settlement curves of points": Row(
        korvel=lambda fx: fx["model"]._create_curves(fx["points"]), twin=curves_twin, setup=model,
        target=lambda fx: fx["points"], extra=new_points, other=new_points,
        rename=lambda fx: (fx["model"], "_create_curve", lambda p1, p2: ("curve", p1.x, p2.x)),
        observe=lambda fx, curves: texts(curves)),
    "settlement point entries": Row(
        korvel=lambda fx: fx["model"]._serialize_points(), twin=points_twin, setup=model,
        target=lambda fx: fx["model"]._points, extra=new_points, other=new_points),
    "settlement curve entries": Row(
        korvel=lambda fx: fx["model"]._serialize_curves(), twin=curve_entries_twin, setup=model,
        target=lambda fx: fx["model"]._points, extra=new_points, other=lambda fx: new_points(fx, 4.0)),
    "settlement boundary entries": Row(
        korvel=lambda fx: fx["model"]._serialize_boundaries(), twin=boundary_entries_twin, setup=model,
        target=boundaries, extra=lambda fx: [fx["boundary"]], other=lambda fx: [fx["other_boundary"]],
        rebind=lambda fx, items: setattr(fx["model"], "_boundaries", items)),
    "settlement curves of holders": Row(
        korvel=lambda fx: fx["model"]._curves, twin=all_curves_twin, setup=model,
        target=lambda fx: fx["model"]._pl_lines, extra=lambda fx: [fx["boundary"]],
        other=lambda fx: [fx["other_boundary"]], observe=lambda fx, curves: texts(curves)),
    "settlement stored boundary": Row(
        korvel=lambda fx: fx["model"]._create_boundary(fx["chain"]), twin=create_boundary_twin, setup=model,
        target=boundaries, extra=lambda fx: [fx["boundary"]], other=lambda fx: [fx["other_boundary"]],
        observe=boundary_state),
    # Text korvel owns; the method each block goes to is looked up for every block.
    "settlement verticals": Row(
        korvel=lambda fx: sagmere.OutputFileParser._parse_verticals(fx["results"]), twin=verticals_twin,
        setup=lambda: {"results": sagmere.OutputFileParser._parse_results(sld(verticals=4))},
        rename=lambda fx: (sagmere.OutputFileParser, "_parse_vertical", classmethod(lambda cls, text: len(text))),
        changes=("rename", "walk")),
    # A column built from more rows than one piece, and rows the frame refuses (three names, two cells).
    "pile table columns": Row(
        korvel=lambda fx: _ParserV19._parse_tables(fx["text"], False), twin=tables_twin,
        setup=lambda: tables_text(40_000, ["a", "b"]), changes=("walk",)),
    "pile table rows": Row(
        korvel=lambda fx: _ParserV19._parse_tables(fx["text"], False), twin=tables_twin,
        setup=lambda: tables_text(40_000, ["a", "b", "c"]), changes=("walk",)),
}


def walk_new_lists():
    """Every item of every list made during the call (what was there before is frozen), as a
    handler that reaches them through the collector would read them."""
    for obj in gc.get_objects():
        if type(obj) is list:
            for item in obj:
                type(item)


def change_of(row, fx, kind):
    if kind == "walk":
        return walk_new_lists
    if kind == "rename":
        return lambda: setattr(*row.rename(fx))
    items = row.target(fx)
    return {
        "shrink": lambda: items.__delitem__(slice(len(items) // 2, None)),
        "clear": items.clear,
        "extend": lambda: items.extend(row.extra(fx)),
        "replace": lambda: items.__setitem__(slice(None), row.other(fx)),
        "rebind": lambda: row.rebind(fx, row.other(fx)),
    }[kind]


WHEN = {"first": lambda n: n == 1, "third": lambda n: n == 3, "every": lambda n: True}


def outcome(row, fx, call):
    try:
        result = call()
    except Exception as e:  # the error is part of what is compared
        return "raised", type(e), str(e)
    return "returned", row.observe(fx, result)


CASES = [pytest.param(name, kind, when, id=f"{name}-{kind}-{when}")
         for name, row in ROWS.items() for kind in row.changes for when in WHEN
         if kind != "walk" or when == "every"]


@pytest.mark.parametrize("name, kind, when", CASES)
def test_a_loop_over_caller_data_gives_its_python_loops_result_whatever_a_check_changes(name, kind, when, request):
    row = ROWS[name]
    platform = request.getfixturevalue("platform") if row.platform else None
    # An extension at every check would never end a loop that walks the list as it stands.
    picks = (lambda n: n <= 3) if (kind, when) == ("extend", "every") else WHEN[when]
    seen, checks = [], []
    for run in (lambda fx, hook: row.korvel(fx), row.twin):
        fx = {**row.setup(), "platform": platform}
        hook = Hook(change_of(row, fx, kind), picks)
        owner, name, _ = row.rename(fx) if row.rename else (None, None, None)
        before = vars(owner).get(name) if owner is not None else None
        gc.freeze()
        try:
            with at_every_check(hook):
                seen.append(outcome(row, fx, lambda: run(fx, hook)))
        finally:
            gc.unfreeze()
            if before is not None:
                setattr(owner, name, before)
        checks.append(hook.calls)
    assert checks[0] >= (3 if when == "third" else 1)
    ours, twin = seen
    assert ours == twin
