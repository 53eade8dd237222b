"""The Excel worker job on the fake "excel" queue: job content and version, the retry for an old
worker, the worker's error messages and the processing of its result."""

import base64
import io
import warnings

import pytest

from korvel.core import File
from korvel.errors import ExecutionError, SpreadsheetError, _OldExcelWorkerError
from korvel.external.excel import Excel, Macro
from korvel.external.spreadsheet import DirectInputCell, DirectOutputCell, NamedInputCell, NamedOutputCell
from tests.measured import below, retried

WORKBOOK = b"PK\x03\x04 macro workbook \x00\xff" * 30
FILLED = b"PK\x03\x04 filled workbook"
OLD_WORKER = ("You are using an old worker, which should be replaced by a newer version.Contact KORVEL to get a new "
              "worker")


def record(named=None, direct=None, *, key="result_v2", **members):
    cells = {"filled_template": base64.b64encode(FILLED).decode()}
    if named is not None:
        cells["named_cells"] = named
    if direct is not None:
        cells["direct_cells"] = direct
    return {key: cells, **members}


def content_of(excel, **kwargs):
    return excel._generate_job_content(**kwargs)._serialize()


# --- job content -----------------------------------------------------------------------------


def test_job_content_of_a_bare_workbook():
    stream = io.BytesIO(WORKBOOK)
    stream.seek(0, io.SEEK_END)
    excel = Excel(stream)
    assert excel._version == 1 and excel._queue_name == "excel" and excel._result_content is None
    assert list(vars(excel)) == ["_named_input_cells", "_named_output_cells", "_direct_input_cells",
                                 "_direct_output_cells", "_macros", "template", "_extension", "_success",
                                 "_error_string", "_filled_template", "_typed_results", "_queue_name",
                                 "_result_content", "_version"]
    assert excel.template is stream
    content = excel._job_content
    assert content == {"template": base64.b64encode(WORKBOOK).decode(),
                       "input": {"named_cells": [], "direct_cells": []},
                       "macros": [],
                       "output": {"named_cells": [], "direct_cells": []},
                       "command_execution_timeout_seconds": 10,
                       "extension": ".xlsm",
                       "version": 1}
    assert list(content) == ["template", "input", "macros", "output", "command_execution_timeout_seconds",
                             "extension", "version"]


@pytest.mark.parametrize("extension, typed_results, version", [
    (".xlsm", False, 1), (".xlsm", None, 1), (".xlsm", 0, 1), (".xlsx", False, 2), (".XLSM", False, 2),
    (".xlsm", True, 2), (".xlsx", True, 2),
])
def test_version(extension, typed_results, version):
    assert Excel(io.BytesIO(), extension=extension, typed_results=typed_results)._version == version


def test_job_content_follows_the_lists_and_the_interface():
    named_in, direct_in = [NamedInputCell("x", 5)], []
    excel = Excel(File.from_data(WORKBOOK), named_input_cells=named_in, direct_input_cells=direct_in,
                  macros=[Macro("Run"), Macro("")], named_output_cells=[NamedOutputCell("y")],
                  direct_output_cells=[DirectOutputCell("Sheet1", "B", 3)], extension=".xlsx")
    assert excel._named_input_cells is named_in and excel._direct_input_cells is direct_in
    direct_in.append(DirectInputCell("Sheet1", "A", 1, 2.5))  # sent: the lists are read at submission
    new = content_of(excel)
    assert new["template"] == base64.b64encode(WORKBOOK).decode()
    assert new["input"] == {"named_cells": [{"name": "x", "value": 5}],
                            "direct_cells": [{"sheet_name": "Sheet1", "row": 1, "column": "A", "value": 2.5}]}
    assert new["macros"] == [{"name": "Run"}, {"name": ""}]
    assert new["output"] == {"named_cells": [{"name": "y"}],
                             "direct_cells": [{"sheet_name": "Sheet1", "row": 3, "column": "B"}]}
    old = content_of(excel, use_old_worker_interface=True)
    assert old["input"]["named_cells"] == [{"name": "x", "value": "5"}]
    assert old["input"]["direct_cells"][0]["value"] == "2.5"
    assert {k: v for k, v in old.items() if k != "input"} == {k: v for k, v in new.items() if k != "input"}


def test_none_lists_become_new_lists_and_other_containers_are_kept():
    first, second = Excel(io.BytesIO()), Excel(io.BytesIO())
    assert first._macros == [] and first._macros is not second._macros
    cells = ()
    assert Excel(io.BytesIO(), named_output_cells=cells)._named_output_cells is cells


def test_macro():
    macro = Macro(7)
    assert macro.command == 7
    assert macro.serialize() == {"name": 7} and macro.serialize() is not macro.serialize()


@pytest.mark.parametrize("result, text", [
    ({}, "unknown errors"),
    ({"warning_message": "", "error_message": ""}, "unknown errors"),
    ({"warning_message": "W"}, "Warning: W \n"),
    ({"error_message": "E"}, "Error: E"),
    ({"warning_message": "W", "error_message": "E"}, "Warning: W \nError: E"),
    ({"warning_message": None}, "Warning: None \n"),
    ({"error_message": 3}, "Error: 3"),
])
def test_create_error_string(result, text):
    assert Excel._create_error_string(result) == text


# --- execution -------------------------------------------------------------------------------


def test_execute_fills_the_apps_output_cells(platform):
    named, direct = NamedOutputCell("y"), DirectOutputCell("Sheet1", "B", 3)
    platform.worker.script(result=record(
        named=[{"name": "y", "value": 1.5}, {"name": "unknown", "value": 0}],
        direct=[{"sheet_name": "Sheet1", "row": 3, "column": "B", "value": "text"}],
        success=True, warning_message="careful"))
    excel = Excel(io.BytesIO(WORKBOOK), named_input_cells=[NamedInputCell("x", 1)], named_output_cells=[named],
                  direct_output_cells=[direct], macros=[Macro("Calc")])

    assert excel.execute(timeout=10) is None

    [job] = platform.jobs
    content = job.content_json()
    assert job.queue == "excel"
    assert content["version"] == 1 and content["execution_timeout"] == 10
    assert content["input"]["named_cells"] == [{"name": "x", "value": 1}]
    assert content["macros"] == [{"name": "Calc"}]
    assert named.result == 1.5 and direct.result == "text"
    assert excel.get_named_cell_result("y") == 1.5
    assert excel.get_direct_cell_result("Sheet1", "B", 3) == "text"
    assert excel.success is True and excel.error_message == "Warning: careful \n"
    assert excel.result_available() is True
    assert excel.filled_template is excel.filled_template
    assert excel.filled_template.read() == FILLED
    files = excel.get_filled_template(), excel.get_filled_template()
    assert files[0] is not files[1] and files[0].getvalue_binary() == files[1].getvalue_binary() == FILLED


def test_execute_again_takes_the_new_values(platform):
    cell = NamedOutputCell("y")
    excel = Excel(io.BytesIO(WORKBOOK), named_output_cells=[cell])
    for value in (1, 2):
        platform.worker.script(result=record(named=[{"name": "y", "value": value}]))
        excel.execute()
        assert cell.result == value == excel.get_named_cell_result("y")
    assert [job.content_json()["execution_timeout"] for job in platform.jobs] == [30, 30]


def test_old_worker_gets_a_second_job_with_text_values(platform):
    platform.worker.script(result=record(key="result"))
    platform.worker.script(result=record(named=[{"name": "y", "value": "7"}], key="result"))
    cell = NamedOutputCell("y")
    excel = Excel(io.BytesIO(WORKBOOK), named_input_cells=[NamedInputCell("x", 5)],
                  direct_input_cells=[DirectInputCell("S", "A", 1, True)], named_output_cells=[cell])

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        excel.execute(timeout=5)

    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, OLD_WORKER)]
    first, second = (job.content_json() for job in platform.jobs)
    assert first["input"] == {"named_cells": [{"name": "x", "value": 5}],
                              "direct_cells": [{"sheet_name": "S", "row": 1, "column": "A", "value": True}]}
    assert second["input"] == {"named_cells": [{"name": "x", "value": "5"}],
                               "direct_cells": [{"sheet_name": "S", "row": 1, "column": "A", "value": "True"}]}
    assert {k: v for k, v in first.items() if k != "input"} == {k: v for k, v in second.items() if k != "input"}
    assert cell.result == "7"
    assert "_generate_job_content" not in vars(excel)
    # the next run speaks the new interface again
    platform.worker.script(result=record(named=[{"name": "y", "value": 8}]))
    excel.execute()
    assert platform.jobs[2].content_json()["input"]["named_cells"] == [{"name": "x", "value": 5}]


def test_old_worker_refuses_typed_results(platform):
    platform.worker.script(result=record(key="result"))
    platform.worker.script(result=record(key="result"))
    excel = Excel(io.BytesIO(WORKBOOK), typed_results=True)
    with pytest.warns(UserWarning, match="old worker"):
        with pytest.raises(ValueError) as raised:
            excel.execute()
    assert str(raised.value) == ("It is not possible to use  typed_results=True together with an old worker. "
                                 "Contact KORVEL to get a new worker")
    assert len(platform.jobs) == 2 and excel.result_available()


def test_failed_second_job_leaves_no_trace_on_the_object(platform):
    platform.worker.script(result=record(key="result"))
    platform.worker.script(create_status=500)
    excel = Excel(io.BytesIO(WORKBOOK))
    with pytest.warns(UserWarning):
        with pytest.raises(ConnectionError):
            excel.execute()
    assert "_generate_job_content" not in vars(excel)


@pytest.mark.parametrize("message, expected", [
    ("Filling named cell x failed", "Filling named cell x failed"),
    ("Filling direct cell Sheet1!A1", "Filling direct cell Sheet1!A1"),
    ("Error running macro Calc", "Error running macro Calc"),
    ("filling named cell x", "Something went wrong during the execution."),
    ("Error running macro", "Something went wrong during the execution."),
    ("Error creating directory", "Error creating directory, please check worker permissions"),
])
def test_worker_messages(platform, message, expected):
    platform.worker.script(status="FAILURE", message=message)
    excel = Excel(io.BytesIO(WORKBOOK))
    with pytest.raises(ExecutionError) as raised:
        excel.execute()
    assert raised.value.args == (expected,)
    assert excel.result_available() is False


def test_worker_reporting_failure(platform):
    platform.worker.script(result=record(success=False, error_message="#DIV/0!"))
    cell = NamedOutputCell("y")
    excel = Excel(io.BytesIO(WORKBOOK), named_output_cells=[cell])
    with pytest.raises(RuntimeError) as raised:
        excel.execute()
    assert str(raised.value) == "External Excel run failed: Error: #DIV/0!"
    assert excel.success is False and excel.error_message == "Error: #DIV/0!"
    with pytest.raises(SpreadsheetError) as raised:
        excel.filled_template
    assert str(raised.value) == "Execute calculation first before trying to get the filled template"
    with pytest.raises(SpreadsheetError):
        excel.get_filled_template()
    with pytest.raises(RuntimeError, match="not yet available"):
        excel.get_named_cell_result("y")


# --- result processing -----------------------------------------------------------------------


def processed(result, **cells):
    excel = Excel(io.BytesIO(WORKBOOK), **cells)
    excel._result_content = result
    return excel


def test_processing_without_a_record():
    excel = Excel(io.BytesIO(WORKBOOK))
    for call in (excel._process_result, lambda: excel.get_named_cell_result("y"),
                 lambda: excel.get_direct_cell_result("S", "A", 1)):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) in ("[Excel] Run execute first", "[Excel] Execute first before trying to get results")
    assert (excel.success, excel.error_message, excel.result_available()) == (None, None, False)


def test_a_record_without_success_is_processed_in_full():
    cell = NamedOutputCell("y")
    excel = processed(record(named=[{"name": "y", "value": 0}]), named_output_cells=[cell])
    excel._process_result()
    assert excel.success is None and excel.error_message == "unknown errors"
    assert cell.result == 0 and excel.filled_template.getvalue() == FILLED


def test_an_old_record_on_the_new_interface_sets_nothing():
    excel = processed(record(key="result", success=True))
    with pytest.raises(_OldExcelWorkerError) as raised:
        excel._process_result()
    assert raised.value.args == ()
    assert (excel.success, excel.error_message) == (None, None)
    excel._process_result(use_old_worker_interface=True)
    assert excel.success is True


def test_cells_without_results():
    named, twin, direct = NamedOutputCell("y"), NamedOutputCell("y"), DirectOutputCell("S", "A", 3)
    excel = processed(record(named=[{"name": "y", "value": 4}], direct=None), named_output_cells=[named, twin],
                      direct_output_cells=[direct])
    excel._process_result()
    assert named.result == twin.result == 4
    assert excel.get_named_cell_result("y") == 4
    with pytest.raises(RuntimeError, match="not yet available"):
        excel.get_direct_cell_result("S", "A", 3)
    with pytest.raises(RuntimeError) as raised:
        excel.get_direct_cell_result("S", "A", "3")
    assert str(raised.value) == "[Excel] Cell with signature (S, A, 3) could not be found in output"
    with pytest.raises(RuntimeError) as raised:
        excel.get_named_cell_result("z")
    assert str(raised.value) == "[Excel] Cell with name z could not be found in output"


def test_two_entries_for_one_cell_raise_the_cells_error():
    cell = NamedOutputCell("y")
    excel = Excel(io.BytesIO(WORKBOOK), named_output_cells=[cell])
    with pytest.raises(AttributeError, match="only be set once"):
        excel._fill_output_cells(named_cell_results=[{"name": "y", "value": 1}, {"name": "y", "value": 2}])
    assert cell.result == 1
    excel._fill_output_cells(direct_cell_results=None, named_cell_results=None)


@pytest.mark.alone
def test_other_threads_run_while_results_are_matched_to_cells():
    """Each result is matched against every output cell: with many cells that is a long loop."""
    from tests.ticker import longest_wait_without_collector

    results = [{"sheet_name": "S", "column": "A", "row": row, "value": row} for row in range(800)]

    def measure():
        # cells of their own each try: a cell's result is set only once
        cells = [DirectOutputCell("S", "A", row) for row in range(800)]
        excel = Excel(io.BytesIO(WORKBOOK), direct_output_cells=cells)
        wait = longest_wait_without_collector(lambda: excel._fill_output_cells(direct_cell_results=results))
        assert [cell.result for cell in cells] == list(range(800))
        below(wait, 0.05, "seconds the ticker waited")

    retried(measure)
