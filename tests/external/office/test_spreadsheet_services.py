"""SpreadsheetResult, and the spreadsheet evaluation and template filling against the fake
platform: staging, request bodies, duplicate checks and error mapping."""

import io

import pytest

import korvel.external.spreadsheet as spreadsheet
from korvel.core import File, _Context
from korvel.errors import InternalError, SpreadsheetError
from korvel.external.spreadsheet import (DirectInputCell, DirectOutputCell, InputCellRange, NamedInputCell,
                                         NamedOutputCell, SpreadsheetCalculation, SpreadsheetCalculationInput,
                                         SpreadsheetResult, SpreadsheetTemplate, render_spreadsheet)
from tests.measured import below, retried

from ...platform.office import OfficeService, staged

WORKBOOK = b"PK\x03\x04 a workbook \x00\xff" * 50
EVALUATE = "evaluatespreadsheet/v3/jobs/"
FILL = "fillspreadsheet/v2/jobs/"


def at_end(data=WORKBOOK):
    stream = io.BytesIO(data)
    stream.seek(0, io.SEEK_END)
    return stream


def service_requests(platform):
    return [(r.method, r.path) for r in platform.requests]


def assert_staged_as_the_platform_expects(platform, payload):
    """The four requests of one staging and call, uploads without authorization."""
    reserve, upload, reserve_result, call = platform.requests
    assert (reserve.method, reserve.path) == ("POST", "/api/storage/temporary_file/")
    assert upload.path.startswith("/storage/upload/") and "Authorization" not in upload.headers
    assert (reserve_result.method, reserve_result.path) == ("POST", "/api/storage/temporary_file/")
    assert call.path == "/api/" + payload and call.headers["Authorization"] == "Bearer job-token"


# --- SpreadsheetResult -----------------------------------------------------------------------


def test_empty_result_refuses_every_read():
    result = SpreadsheetResult()
    for read, error, message in [(lambda: result.values, ValueError, "This result does not contain values"),
                                 (lambda: result.file, ValueError, "This result does not have a file"),
                                 (lambda: result.file_content, ValueError, "This result does not have a file"),
                                 (lambda: result.get_value("a"), SpreadsheetError,
                                  "Run evaluate spreadsheet first before trying to get results.")]:
        with pytest.raises(error) as raised:
            read()
        assert str(raised.value) == message
        assert raised.value.__cause__ is None


@pytest.mark.parametrize("values, name, message", [({}, "a", "Unknown cell: a"), ({"3": 1}, 3, "Unknown cell: 3")])
def test_unknown_value_names_the_cell_and_keeps_the_key_error(values, name, message):
    with pytest.raises(SpreadsheetError) as raised:
        SpreadsheetResult(values=values).get_value(name)
    assert str(raised.value) == message
    assert isinstance(raised.value.__cause__, KeyError)


def test_result_values_are_the_given_dictionary():
    values = {"a": None, "3": 1}
    result = SpreadsheetResult(values=values)
    assert result.values is values
    assert result.get_value("a") is None and result.get_value("3") == 1
    values["b"] = 2
    assert result.get_value("b") == 2
    with pytest.raises(TypeError):
        result.get_value([])
    with pytest.raises(TypeError):
        SpreadsheetResult({"a": 1})


def test_result_copies_a_file_at_a_download_address(platform):
    key = platform.rest._reserve()
    platform.rest.storage[key] = b"filled"
    remote = File.from_url(f"{platform.origin}/storage/download/{key}")
    local = File.from_data(b"local")
    assert SpreadsheetResult(file=local).file is local
    kept = SpreadsheetResult(file=remote).file
    assert kept is not remote and kept.source_type is not File.SourceType.URL
    platform.rest.storage[key] = b"changed later"
    assert kept.getvalue_binary() == b"filled"
    assert SpreadsheetResult(file=local).file_content == b"local"
    with pytest.raises(AttributeError):
        SpreadsheetResult(file=io.BytesIO(b"x"))


# --- evaluation ------------------------------------------------------------------------------


def test_evaluate_stages_the_whole_spreadsheet_and_sends_raw_inputs(platform):
    service = OfficeService(platform, EVALUATE, answer={"output": {"y": 42, "z": "text"}})
    stream = at_end()
    inputs = [SpreadsheetCalculationInput("x", 1.5), NamedInputCell("flag", True), SpreadsheetCalculationInput("X", None)]
    calculation = SpreadsheetCalculation(stream, inputs)

    result = calculation.evaluate()

    [(payload, staged_input)] = service.calls
    assert staged_input == WORKBOOK
    assert stream.tell() == len(WORKBOOK)  # the caller's position is kept
    assert list(payload) == ["download_url", "result_upload_url", "result_upload_fields", "result_download_url",
                             "input", "include_filled_file"]
    assert payload["input"] == {"x": 1.5, "flag": True, "X": None}
    assert list(payload["input"]) == ["x", "flag", "X"]
    assert payload["include_filled_file"] is False
    assert payload["result_upload_fields"] == platform.rest.storage_fields[payload["result_upload_url"].rsplit("/", 1)[1]]
    assert_staged_as_the_platform_expects(platform, EVALUATE)
    assert calculation.result is result
    assert result.values == {"y": 42, "z": "text"} and result.get_value("y") == 42
    with pytest.raises(ValueError):
        result.file


def test_evaluate_with_filled_file_reads_the_result_location(platform):
    service = OfficeService(platform, EVALUATE, answer={"output": {}}, result=b"filled workbook",
                            writes=lambda payload: payload["include_filled_file"])
    result = SpreadsheetCalculation(io.BytesIO(WORKBOOK), []).evaluate(1)
    [(payload, _)] = service.calls
    assert payload["include_filled_file"] == 1 and payload["input"] == {}
    assert result.values == {}
    assert result.file_content == b"filled workbook"


def test_evaluate_a_platform_file(platform, tmp_path):
    path = tmp_path / "book.xlsx"
    path.write_bytes(WORKBOOK)
    service = OfficeService(platform, EVALUATE, answer={"output": {"y": 1}})
    calculation = SpreadsheetCalculation.from_path(path, [NamedInputCell("x", 2)])
    assert calculation.file.getvalue_binary() == WORKBOOK
    assert calculation.evaluate().values == {"y": 1}
    assert service.calls[0][1] == WORKBOOK

    class Mine(SpreadsheetCalculation):
        pass

    assert type(Mine.from_path(path, [])) is Mine


def test_a_file_at_a_download_address_is_copied_when_the_calculation_is_made(platform):
    key = platform.rest._reserve()
    platform.rest.storage[key] = WORKBOOK
    remote = File.from_url(f"{platform.origin}/storage/download/{key}")
    calculation = SpreadsheetCalculation(remote, [])
    platform.rest.storage[key] = b"gone"
    assert calculation.file is not remote and calculation.file.getvalue_binary() == WORKBOOK
    local = File.from_data(WORKBOOK)
    assert SpreadsheetCalculation(local, []).file is local


def test_file_of_a_stream_is_its_whole_content_each_time():
    stream = at_end()
    calculation = SpreadsheetCalculation(stream, [])
    first, second = calculation.file, calculation.file
    assert first is not second
    assert first.getvalue_binary() == second.getvalue_binary() == WORKBOOK


@pytest.mark.parametrize("inputs, error, message", [
    ([NamedInputCell("x", 1), SpreadsheetCalculationInput("x", 2)], SpreadsheetError,
     "There are two equal named cell input names for name: x"),
    ([DirectInputCell("S", "A", 1, 1)], AttributeError, None),
])
def test_bad_inputs_fail_before_any_request(platform, inputs, error, message):
    OfficeService(platform, EVALUATE, answer={"output": {}})
    calculation = SpreadsheetCalculation(io.BytesIO(WORKBOOK), inputs)
    with pytest.raises(error) as raised:
        calculation.evaluate()
    if message:
        assert str(raised.value) == message
    assert platform.requests == []
    with pytest.raises(SpreadsheetError) as raised:
        calculation.result
    assert str(raised.value) == "Run evaluate spreadsheet first before trying to get results."


def test_a_spreadsheet_of_another_kind_fails_when_used(platform):
    calculation = SpreadsheetCalculation("book.xlsx", [NamedInputCell("x", 1)])
    with pytest.raises(NotImplementedError):
        calculation.file
    with pytest.raises(NotImplementedError):
        calculation.evaluate()
    assert platform.requests == []


def test_failed_evaluation_keeps_the_previous_result(platform):
    service = OfficeService(platform, EVALUATE, answer={"output": {"y": 1}})
    stream = io.BytesIO(WORKBOOK)
    calculation = SpreadsheetCalculation(stream, [])
    first = calculation.evaluate()
    service.error = ("SpreadsheetEvaluatorError", "Cell #REF!")
    with pytest.raises(SpreadsheetError, match="Cell #REF!"):
        calculation.evaluate()
    assert calculation.result is first
    service.error = ("SomethingElse", "boom")
    with pytest.raises(InternalError):
        calculation.evaluate()
    service.error = None
    service.answer = {"output": {"y": 2}}
    assert calculation.evaluate().values == {"y": 2} and calculation.result is not first
    # every evaluation staged the spreadsheet anew
    assert [p["download_url"] for p, _ in service.calls] == list(dict.fromkeys(p["download_url"] for p, _ in service.calls))
    assert len(service.calls) == 4


def test_evaluation_needs_a_job_token(platform):
    _Context.job_token = None
    with pytest.raises(EnvironmentError, match="Token is not set"):
        SpreadsheetCalculation(io.BytesIO(WORKBOOK), []).evaluate()
    assert platform.requests == []


def test_module_names_are_looked_up_at_each_call(platform, monkeypatch):
    calls = []

    def fake_service(path, payload, timeout, error_mapping):
        calls.append((path, timeout, error_mapping))
        return {"output": {"a": 1}}

    monkeypatch.setattr(spreadsheet, "_post_on_addon_endpoint", fake_service)
    assert SpreadsheetCalculation(io.BytesIO(WORKBOOK), []).evaluate().values == {"a": 1}
    assert calls == [(EVALUATE, 60, {"SpreadsheetEvaluatorError": SpreadsheetError})]


# --- template filling ------------------------------------------------------------------------


def test_render_spreadsheet_sends_every_kind_of_cell(platform):
    service = OfficeService(platform, FILL, result=lambda payload, template: b"filled:" + template)
    template = at_end()
    data = [[1, 2], [3, 4]]
    cells = [DirectInputCell("Sheet1", "A", 1, 5), NamedInputCell("a", "x"), InputCellRange("Sheet1", "B", 3, data),
             SpreadsheetCalculationInput("b", 2.5), DirectInputCell("sheet1", "A", 1, None),
             InputCellRange("Sheet1", "A", 1, [[0]])]

    filled = render_spreadsheet(template, cells)

    [(payload, staged_input)] = service.calls
    assert staged_input == WORKBOOK and template.tell() == len(WORKBOOK)
    assert list(payload) == ["download_url", "result_upload_url", "result_upload_fields", "result_download_url",
                             "named_cells", "direct_cells", "cell_ranges"]
    assert payload["named_cells"] == {"a": {"value": "x"}, "b": {"value": 2.5}}
    assert payload["direct_cells"] == [{"sheet_name": "Sheet1", "row": 1, "column": "A", "value": 5},
                                       {"sheet_name": "sheet1", "row": 1, "column": "A", "value": None}]
    assert payload["cell_ranges"] == [
        {"top_left_cell": {"column": "B", "row": 3, "sheet_name": "Sheet1"}, "data": data},
        {"top_left_cell": {"column": "A", "row": 1, "sheet_name": "Sheet1"}, "data": [[0]]}]
    assert_staged_as_the_platform_expects(platform, FILL)
    assert isinstance(filled, File) and filled.getvalue_binary() == b"filled:" + WORKBOOK


def test_render_spreadsheet_with_no_cells(platform):
    service = OfficeService(platform, FILL)
    assert render_spreadsheet(io.BytesIO(WORKBOOK), []).getvalue_binary() == b"result"
    payload = service.calls[0][0]
    assert (payload["named_cells"], payload["direct_cells"], payload["cell_ranges"]) == ({}, [], [])


@pytest.mark.parametrize("cells, error, message", [
    ([DirectInputCell("Sheet1", "A", 1, 5), DirectInputCell("Sheet1", "A", 1, 6)], SpreadsheetError,
     "There are two equal direct cell addresses for address: ('Sheet1', 1, 'A')"),
    ([NamedInputCell("a", 1), SpreadsheetCalculationInput("a", 2)], SpreadsheetError,
     "There are two equal named cells for name: a"),
    ([NamedInputCell("a", 1), NamedOutputCell("b")], ValueError, "Undefined cell type"),
    ([DirectOutputCell("S", "A", 1), NamedInputCell("a", 1)], ValueError, "Undefined cell type"),
    (["A1"], ValueError, "Undefined cell type"),
])
def test_bad_cells_fail_before_any_request(platform, cells, error, message):
    with pytest.raises(error) as raised:
        render_spreadsheet(io.BytesIO(WORKBOOK), cells)
    assert str(raised.value) == message
    assert platform.requests == []


@pytest.mark.parametrize("name", ["TypeError", "InvalidInputError", "SpreadsheetTemplaterError"])
def test_service_errors_become_spreadsheet_errors(platform, name):
    OfficeService(platform, FILL, error=(name, "bad template"))
    template = SpreadsheetTemplate(io.BytesIO(WORKBOOK), [])
    with pytest.raises(SpreadsheetError, match="bad template"):
        template.render()
    with pytest.raises(SpreadsheetError) as raised:
        template.result
    assert str(raised.value) == "Render template first before trying to get results"


def test_spreadsheet_template_render_keeps_a_file_only_result(platform, tmp_path):
    path = tmp_path / "template.xlsx"
    path.write_bytes(WORKBOOK)
    service = OfficeService(platform, FILL, result=b"filled")
    cells = [NamedInputCell("a", 1)]
    template = SpreadsheetTemplate.from_path(path, cells)
    assert template._file.tell() == len(WORKBOOK)
    result = template.render()
    assert template.result is result
    assert result.file_content == b"filled"
    with pytest.raises(ValueError):
        result.values
    with pytest.raises(SpreadsheetError, match="Run evaluate spreadsheet first"):
        result.get_value("a")
    assert service.calls[0][1] == WORKBOOK
    service.error = ("TypeError", "later failure")
    with pytest.raises(SpreadsheetError):
        template.render()
    assert template.result is result


@pytest.mark.alone
def test_other_threads_run_while_cells_are_checked(platform):
    """The check of many cells lets other threads run."""
    from tests.ticker import longest_wait_without_collector

    cells = [DirectInputCell("Sheet1", "A", row, row) for row in range(60_000)]
    bodies = []  # kept: freeing them is the interpreter's work, after the call
    fill = lambda: bodies.append(spreadsheet._create_fill_spreadsheet_request_body(at_end(), cells))  # noqa: E731
    retried(lambda: below(longest_wait_without_collector(fill), 0.05, "seconds the ticker waited"))
    assert len(bodies[0]["direct_cells"]) == 60_000
