// cpp/external/excel/excel.cpp — `Macro` and `Excel`, the worker job that fills an Excel workbook,
// runs its macros and reads its output cells back on a worker of the "excel" queue.
#include "excel.h"

#include <cxxabi.h>

#include <array>

namespace korvel::external::excel {

namespace macro {

// Sends a template workbook, input cells, macros and output cells as one job through the base
// class and writes the returned values onto the caller's own output cell objects. `execute` clears
// earlier results, runs the base's `execute` and calls `_process_result`, which decodes the record
// in `_result_content` and passes its cell lists to `_fill_output_cells`. A record without
// `result_v2` leads to a second run with the older content. All state lives in Python attributes
// of the instance, and the result getters refuse to answer until `_result_content` is set. The
// `declare_` functions at the end bind these functions to the Python classes.
py::object serialize(const rt::Args& a) { return rt::record({{"name"_py, a.attr("command"_py)}}); }

}  // namespace macro

namespace excel {

namespace {

/// `value` when it is not None, else a new empty list.
py::object list_or_new(py::handle value) {
    // Only None is replaced, and by a fresh list per call, so instances do not share a default. A
    // list that was passed in, even an empty one, is kept as the same object: the caller's cells
    // are the ones that later receive results.
    return value.is_none() ? py::object(py::list()) : py::reinterpret_borrow<py::object>(value);
}

/// The `serialize(...)` records of `cells`, in order.
py::list records(py::handle cells, py::handle flag = py::handle()) {
    py::list out;
    for (py::handle cell : cells) {
        rt::check_signals();
        py::object serialize = cell.attr("serialize"_py);
        // This tests whether a handle was passed, not whether it is true in Python. A Python False
        // still gives `serialize(False)`; only the default null handle gives `serialize()` without
        // an argument.
        out.append(flag ? serialize(flag) : serialize());
    }
    return out;
}

/// Forgets the results that an earlier run put on `cells`, so that a new run's values are taken.
void reset_results(py::handle cells) {
    // `_fill_output_cells` writes only to cells that match a returned entry, so without this step
    // a cell the worker leaves out would still hold its value from the earlier run.
    for (py::handle cell : cells) {
        rt::check_signals();
        cell.attr("_result_value"_py) = py::none();
    }
}

}  // namespace

py::object init(const rt::Args& a) {
    // The nine values are taken by position, so this order has to follow the signature text given
    // to `c.def("__init__", ...)` in `declare_excel`. A parameter added in one place must be added
    // at the same position in the other.
    auto [self, template_, named_input_cells, direct_input_cells, macros, named_output_cells, direct_output_cells,
          extension, typed_results] = a.unpack<9>();
    self.attr("_named_input_cells"_py) = list_or_new(named_input_cells);
    self.attr("_named_output_cells"_py) = list_or_new(named_output_cells);
    self.attr("_direct_input_cells"_py) = list_or_new(direct_input_cells);
    self.attr("_direct_output_cells"_py) = list_or_new(direct_output_cells);
    self.attr("_macros"_py) = list_or_new(macros);
    self.attr("template"_py) = template_;
    self.attr("_extension"_py) = extension;
    // None means that no result has been processed yet, which keeps it distinct from False, a run
    // that the worker reported as failed. `_process_result` replaces these three values as it
    // goes.
    self.attr("_success"_py) = py::none();
    self.attr("_error_string"_py) = py::none();
    self.attr("_filled_template"_py) = py::none();
    self.attr("_typed_results"_py) = typed_results;
    // The lower version is asked for only when the extension is exactly '.xlsm' and typed results
    // are off. The defaults ('.xlsm', False) give 1, while ('.xlsx', False) and ('.xlsm', True)
    // both give 2. The comparison is case-sensitive, so '.XLSM' gives 2 as well.
    const bool old_content = rt::eq(extension, ".xlsm"_py) && !rt::truthy(typed_results);
    rt::call_method(rt::super(a), "__init__"_py)("excel"_py, rt::kw<"version">(old_content ? 1 : 2));
    return {};
}

// Turns messages about a failed cell or macro into `ExecutionError` and lets the others pass by
// returning None. A message such as "Error running macro Foo" raises with its full text, but the
// same words further on in a message do not count, as only the start is compared.
py::object handle_execution_error_(const rt::Args& a) {
    auto [self, message] = a.unpack<2>();
    py::object startswith = message.attr("startswith"_py);
    // Python's `startswith` accepts a tuple and is true when one of its prefixes fits. The
    // trailing space is part of each prefix.
    if (rt::truthy(startswith(
            py::make_tuple("Filling named cell "_py, "Filling direct cell "_py, "Error running macro "_py)))) {
        rt::raise(a.global("ExecutionError"_py)(message));
    }
    return {};
}

py::object generate_job_content_(const rt::Args& a) {
    // Collects the whole job in one dictionary and wraps it in `_JobContent`. The flag affects the
    // input cells alone; output cells and macros are serialised the same way for both interfaces.
    auto [self, use_old_worker_interface] = a.unpack<2>();
    py::object template_ = a.attr("template"_py);
    // `getvalue` returns the full buffer wherever the stream's read position stands, so a template
    // that was already read from is still sent whole. A template that is not a `BytesIO` must
    // offer `getvalue_binary`.
    py::object content = rt::isinstance(template_, a.global("BytesIO"_py)) ? template_.attr("getvalue"_py)()
                                                                           : template_.attr("getvalue_binary"_py)();
    // `b64encode` returns bytes; decoding them makes the template a text value in the job.
    py::object encoded = a.global("base64"_py).attr("b64encode"_py)(content).attr("decode"_py)("utf-8"_py);
    // The flag goes to each input cell's `serialize` as it is, False included, so those methods
    // must accept one argument.
    py::handle convert_value_to_str = use_old_worker_interface;
    py::dict input = rt::record({{"named_cells"_py, records(a.attr("_named_input_cells"_py), convert_value_to_str)},
                                 {"direct_cells"_py, records(a.attr("_direct_input_cells"_py), convert_value_to_str)}});
    py::dict output = rt::record({{"named_cells"_py, records(a.attr("_named_output_cells"_py))},
                                  {"direct_cells"_py, records(a.attr("_direct_output_cells"_py))}});
    py::list macros = records(a.attr("_macros"_py));
    // The ten seconds are a constant of the job and do not follow the `timeout` given to
    // `execute`. The macros keep the order of the caller's list.
    py::dict job = rt::record({{"template"_py, encoded},
                               {"input"_py, input},
                               {"macros"_py, macros},
                               {"output"_py, output},
                               {"command_execution_timeout_seconds"_py, py::int_(10)},
                               {"extension"_py, a.attr("_extension"_py)}});
    return a.global("_JobContent"_py)(job);
}

// Runs the job once and, if the answer has the older shape, a second time with content for the old
// interface. Errors of the base's `execute` propagate from either run.
py::object execute(const rt::Args& a) {
    auto [self, timeout] = a.unpack<2>();
    // The reset comes before the run, so a run that raises leaves the cells cleared instead of
    // showing values from the previous one.
    reset_results(a.attr("_named_output_cells"_py));
    reset_results(a.attr("_direct_output_cells"_py));
    // The base's method is looked up once and used for both runs. Calling `self.execute` for the
    // second run would start this function again.
    py::object base_execute = rt::super(a).attr("execute"_py);
    rt::call(base_execute)(rt::kw<"timeout">(timeout));
    // The try block covers the processing alone, so an error from the run itself cannot trigger
    // the second run.
    try {
        rt::call_method(self, "_process_result"_py)();
        return {};
    } catch (py::error_already_set& e) {
        // `_process_result` raises this error when the record has no `result_v2`. Other errors,
        // such as the RuntimeError of a failed run, leave here unchanged.
        if (!e.matches(a.global("_OldExcelWorkerError"_py))) throw;
    }
    // If the caller's warning filters turn warnings into errors, this call raises and the second
    // run does not start; at this point the instance has not been altered yet.
    a.global("warnings"_py)
        .attr("warn"_py)(
            "You are using an old worker, which should be replaced by a newer version.Contact KORVEL to get a new worker"_py);
    // The base builds the content through `_generate_job_content()` without arguments: for the
    // second run the instance answers with the old interface's content, and only for that run.
    py::object old_content = rt::call_method(rt::import("functools"), "partial"_py)(
        a.attr("_generate_job_content"_py), rt::kw<"use_old_worker_interface">(true));
    // An attribute on the instance hides the class's method of the same name. The partial was
    // built from the bound method before this assignment, so it calls the real method and not
    // itself.
    rt::setattr(self, "_generate_job_content"_py, old_content);
    try {
        // The second run is given the full `timeout` again, so the two runs together can take
        // longer than the caller's figure.
        rt::call(base_execute)(rt::kw<"timeout">(timeout));
    } catch (abi::__forced_unwind&) {
        // A forced unwind, as when the thread is ended by `pthread_exit`, has to continue: a
        // `catch (...)` that swallowed it would abort the process.
        throw;
    } catch (...) {
        rt::PendingError error;  // off the indicator while the attribute is removed
        error.take_current();
        // The attribute must go on failure too. If it stayed, a later `execute` on this instance
        // would send the old content on its first run.
        py::delattr(self, "_generate_job_content"_py);
        error.raise();
    }
    // Removed before the result is processed, so an error raised by `_process_result` cannot leave
    // it behind.
    py::delattr(self, "_generate_job_content"_py);
    // With the flag set, a record without `result_v2` is read from `result` instead of raising
    // `_OldExcelWorkerError`, so there is no third run.
    rt::call_method(self, "_process_result"_py)(rt::kw<"use_old_worker_interface">(true));
    return {};
}

// Checks the record's shape, stores the messages and success state, then decodes the workbook and
// fills the cells. The order matters: a step that raises leaves the later attributes as they were.
py::object process_result_(const rt::Args& a) {
    auto [self, use_old_worker_interface] = a.unpack<2>();
    if (!rt::truthy(rt::call_method(self, "result_available"_py)()))
        rt::raise(PyExc_RuntimeError, "[Excel] Run execute first"_py);
    py::object record = a.attr("_result_content"_py);
    py::object cells_and_template;
    // `result_v2` wins whenever it is present, even on the second run with the flag set.
    if (rt::contains(record, "result_v2"_py)) {
        cells_and_template = rt::getitem(record, "result_v2"_py);
    } else {
        // This is the signal that `execute` catches to start its second run. It is raised before
        // an attribute is written, so the first attempt leaves no trace on the instance.
        if (!rt::truthy(use_old_worker_interface)) rt::raise(a.global("_OldExcelWorkerError"_py));
        // Reached only with the flag set, so in `execute` this ValueError comes after the second
        // run.
        if (rt::truthy(a.attr("_typed_results"_py))) {
            rt::raise(PyExc_ValueError,
                      "It is not possible to use  typed_results=True together with an old worker. Contact KORVEL to "
                      "get a new worker"_py);
        }
        cells_and_template = rt::getitem(record, "result"_py);
    }
    // The messages and the success state are stored before the failure check below, so
    // `error_message` and `success` can still be read after the RuntimeError.
    self.attr("_error_string"_py) = rt::call_method(self, "_create_error_string"_py)(record);
    py::object success = record.attr("get"_py)("success"_py);
    self.attr("_success"_py) = success;
    // Only the value False itself counts as failure. A record without the `success` key yields
    // None, and processing goes on.
    if (success.is(py::bool_(false))) {
        rt::raise(PyExc_RuntimeError, rt::cat("External Excel run failed: "_py, a.attr("_error_string"_py)));
    }
    // The template is required: `getitem` raises when the key is missing. The cell lists below are
    // read with `get`, so a missing list becomes None and is skipped by `_fill_output_cells`.
    py::object decoded =
        a.global("base64"_py).attr("b64decode"_py)(rt::getitem(cells_and_template, "filled_template"_py));
    self.attr("_filled_template"_py) = a.global("BytesIO"_py)(decoded);
    py::object get = cells_and_template.attr("get"_py);
    rt::call_method(self, "_fill_output_cells"_py)(rt::kw<"named_cell_results">(get("named_cells"_py)),
                                                   rt::kw<"direct_cell_results">(get("direct_cells"_py)));
    return {};
}

// Declared as a static method, so the first argument is the record and not an instance. The
// warning comes first: a warning "w" and an error "e" give "Warning: w", a space and a line break,
// then "Error: e".
py::object create_error_string_(const rt::Args& a) {
    py::handle result_content = a[0];
    py::object text = py::str();
    if (rt::contains(result_content, "warning_message"_py)) {
        py::object warning = rt::getitem(result_content, "warning_message"_py);
        // A key that is present but holds an empty string is treated like a missing key, so no
        // bare "Warning: " label appears.
        if (rt::ne(warning, ""_py)) text = rt::cat(text, "Warning: "_py, warning, " \n"_py);
    }
    if (rt::contains(result_content, "error_message"_py)) {
        py::object error = rt::getitem(result_content, "error_message"_py);
        if (rt::ne(error, ""_py)) text = rt::cat(text, "Error: "_py, error);
    }
    // Neither message was there, so the text falls back to a fixed phrase and the result is never
    // empty.
    if (py::len(text) == 0) return "unknown errors"_py.cast<py::object>();
    return text;
}

py::object fill_output_cells_(const rt::Args& a) {
    auto [self, named_cell_results, direct_cell_results] = a.unpack<3>();
    // Pairs each result list with the name of the attribute that holds its cells, so that one loop
    // serves both kinds, named cells first.
    const std::array<std::pair<py::handle, py::handle>, 2> kinds = {
        std::pair{named_cell_results, "_named_output_cells"_py},
        std::pair{direct_cell_results, "_direct_output_cells"_py},
    };
    for (const auto& [entries, cells_name] : kinds) {
        if (entries.is_none()) continue;
        // Each entry is compared with each cell of its kind: 3 entries and 4 cells make 12 calls
        // of `equals`. An entry that matches no cell is dropped without an error.
        for (py::handle entry : entries) {
            // Read for every entry, as the Python loop reads `self.<cells>`: code run at a check
            // or by `equals` may rebind it.
            py::object cells = a.attr(cells_name);
            // The loop does not stop at the first match, so when two cell objects describe the
            // same cell, both receive the value. If two entries match one cell, the later entry
            // wins.
            for (py::handle cell : cells) {
                rt::check_signals();
                // A method call as the interpreter makes it: no bound method per comparison.
                if (rt::truthy(rt::call_method(cell, "equals"_py)(entry)))
                    cell.attr("result"_py) = rt::getitem(entry, "value"_py);
            }
        }
    }
    return {};
}

// Looks at whether there is a record, not at whether the run succeeded, so it is also true after a
// run that the worker reported as failed.
py::object result_available(const rt::Args& a) { return py::bool_(!a.attr("_result_content"_py).is_none()); }

// Searches the output cells given to the constructor, not the worker's record, so a name that was
// not requested as output ends in the error below.
py::object get_named_cell_result(const rt::Args& a) {
    auto [self, name] = a.unpack<2>();
    if (!rt::truthy(rt::call_method(self, "result_available"_py)())) {
        rt::raise(PyExc_RuntimeError, "[Excel] Execute first before trying to get results"_py);
    }
    for (py::handle cell : a.attr("_named_output_cells"_py)) {
        rt::check_signals();
        // The first cell with this name answers; a duplicate further on in the list is not looked
        // at.
        if (rt::eq(cell.attr("name"_py), name)) return cell.attr("result"_py);
    }
    rt::raise(PyExc_RuntimeError, rt::cat("[Excel] Cell with name "_py, name, " could not be found in output"_py));
}

// Works like `get_named_cell_result`, but a cell is found by its sheet, column and row together.
py::object get_direct_cell_result(const rt::Args& a) {
    auto [self, sheet_name, column, row] = a.unpack<4>();
    if (!rt::truthy(rt::call_method(self, "result_available"_py)())) {
        rt::raise(PyExc_RuntimeError, "[Excel] Execute first before trying to get results"_py);
    }
    for (py::handle cell : a.attr("_direct_output_cells"_py)) {
        rt::check_signals();
        // The values are compared as they are stored, without conversion: asking for row "3" does
        // not find a cell whose row is the number 3.
        if (rt::eq(cell.attr("sheet_name"_py), sheet_name) && rt::eq(cell.attr("column"_py), column) &&
            rt::eq(cell.attr("row"_py), row)) {
            return cell.attr("result"_py);
        }
    }
    // The message repeats all three parts of the request, which helps to spot a wrong type or
    // spelling.
    rt::raise(PyExc_RuntimeError, rt::cat("[Excel] Cell with signature ("_py, sheet_name, ", "_py, column, ", "_py, row,
                                          ") could not be found in output"_py));
}

py::object get_filled_template(const rt::Args& a) {
    // Reads the public property and not `_filled_template`, so the SpreadsheetError for a missing
    // template is raised there. `getvalue` then copies the whole buffer, whatever position an
    // earlier reader left it at.
    py::object filled = a.attr("filled_template"_py);
    return a.global("File"_py).attr("from_data"_py)(filled.attr("getvalue"_py)());
}

py::object filled_template(const rt::Args& a) {
    py::object filled = a.attr("_filled_template"_py);
    if (filled.is_none()) {
        rt::raise(a.global("SpreadsheetError"_py),
                  "Execute calculation first before trying to get the filled template"_py);
    }
    // Callers receive the stored `BytesIO` itself and not a copy. Reading from it moves the
    // position for the next caller, and writing to it changes what `get_filled_template` returns.
    return filled;
}

}  // namespace excel

void declare_macro(rt::Module& m) {
    auto c = m.class_("Macro", "Class for defining an Excel macro.");
    // The constructor has no function of its own: `rt::store` puts the argument in the attribute
    // `command`, which `macro::serialize` reads.
    c.def("__init__", "self, command: str", rt::store<"command">,
          ":param command: the name of the Excel Macro command.");
    c.def("serialize", "self -> dict", macro::serialize);
    c.create();
}

void declare_excel(rt::Module& m) {
    using namespace excel;
    auto c =
        m.class_("Excel(Brevan)",
                 "\n"
                 "    Analyses an Excel sheet, possibly with macros (.xlsm), on a worker. The analysis is started\n"
                 "    with `execute` and a timeout in seconds; the results are then read with\n"
                 "    `get_named_cell_result` or `get_direct_cell_result`.\n"
                 "\n"
                 "    Example usage:\n"
                 "\n"
                 "    .. code-block:: python\n"
                 "\n"
                 "        named_input_cells = [NamedInputCell('x', 5)]\n"
                 "        direct_output_cells = [DirectOutputCell('Sheet1', 'B', 3)]\n"
                 "        excel = Excel(\n"
                 "            template=template,\n"
                 "            named_input_cells=named_input_cells,\n"
                 "            direct_output_cells=direct_output_cells,\n"
                 "            extension='.xlsx',\n"
                 "        )\n"
                 "        excel.execute(timeout=10)\n"
                 "        result = excel.get_direct_cell_result('Sheet1', 'B', 3)\n"
                 "    ");
    // The defaults in this text decide what `init` receives. A list left out arrives as None and
    // becomes a new list there, while '.xlsm' with False selects version 1.
    c.def("__init__",
          "self, template: Union[BytesIO, File], named_input_cells: List[NamedInputCell] = None, "
          "direct_input_cells: List[DirectInputCell] = None, macros: List[Macro] = None, "
          "named_output_cells: List[NamedOutputCell] = None, direct_output_cells: List[DirectOutputCell] = None, "
          "extension: str = '.xlsm', typed_results: bool = False",
          init,
          "\n"
          "        :param template: Excel template to be filled, executed and returned.\n"
          "        :param named_input_cells: named cells to fill.\n"
          "        :param direct_input_cells: direct cells to fill.\n"
          "        :param macros: macros to run, in the order of the list.\n"
          "        :param named_output_cells: named cells whose values are read back.\n"
          "        :param direct_output_cells: direct cells whose values are read back.\n"
          "        :param extension: extension of the file to evaluate, '.xlsm' or '.xlsx'.\n"
          "        :param typed_results: when True, cell results are of the same type as in the spreadsheet;\n"
          "            otherwise all values are text.\n"
          "\n"
          "        Exceptions which can be raised during calculation:\n"
          "\n"
          "            - korvel.errors.ExecutionError: generic error. Error message provides more information\n"
          "        ");
    c.def("_handle_execution_error", "self, message: str -> None", handle_execution_error_);
    // The default False is what the base gets, since it calls this method without arguments.
    // `execute` changes that for its second run by placing a partial on the instance.
    c.def("_generate_job_content", "self, use_old_worker_interface: bool = False -> _JobContent", generate_job_content_,
          " Helper function to create the job content to be passed to Brevan. ");
    c.def("execute", "self, timeout: int = 30 -> None", execute,
          "\n"
          "        Starts an external Excel analysis on a KORVEL worker.\n"
          "\n"
          "        :param timeout: timeout in seconds\n"
          "\n"
          "        :raises TimeoutError: when the timeout is exceeded.\n"
          "        :raises ConnectionError: when no worker is installed or connected.\n"
          "        :raises korvel.errors.ExecutionError: when the program cannot execute with the given inputs.\n"
          "        ");
    c.def("_process_result", "self, use_old_worker_interface: bool = False -> None", process_result_,
          "Function that processes the result returned by the external Excel worker.");
    // Without the static decorator an instance would come first, and `a[0]` would no longer be the
    // record.
    c.def("_create_error_string", "result_content: dict -> str", create_error_string_,
          {.decorators = rt::Decorator::static_method});
    // Both lists default to None, which the function skips, so one kind can be filled without the
    // other.
    c.def("_fill_output_cells",
          "self, named_cell_results: List[dict] = None, direct_cell_results: List[dict] = None -> None",
          fill_output_cells_,
          "\n"
          "        Puts the results of the named and direct output cells on the cell objects used to create this\n"
          "        instance: build a NamedOutputCell, pass it to Excel, execute, and read the value from the cell's\n"
          "        `result`.\n"
          "\n"
          "        :param named_cell_results: list of dictionaries with the output values of the named output cells\n"
          "        :param direct_cell_results: list of dictionaries with the output values of the direct output cells\n"
          "        ");
    c.def("result_available", "self -> bool", result_available,
          "\n"
          "        Returns True if excel has returned a result.\n"
          "\n"
          "        .. warning:: This does not necessarily have to be a successful result.\n"
          "        ");
    // One text in both docstrings, joined as literals: no string is made at run time.
#define KORVEL_EXCEL_VALUE_TYPES                                                                                 \
    "        From workers below version 1 every value is text. From version 1 on, the type follows the cell type\n" \
    "        in the workbook:\n"                                                                                   \
    "\n"                                                                                                          \
    "            - integer and long cells give int\n"                                                             \
    "            - single, double, currency and decimal cells give float\n"                                       \
    "            - string cells give str\n"                                                                       \
    "            - boolean cells give bool\n"                                                                     \
    "            - date cells give str in the RFC 3339 format (e.g. \"1998-02-23T00:00:00Z\")\n"                  \
    "        "
    c.def("get_named_cell_result", "self, name: str -> Any", get_named_cell_result,
          "\n"
          "        Can be called after `execute` to fetch the result of a named cell.\n"
          "\n"
          "        :param name: name of the cell\n"
          "\n" KORVEL_EXCEL_VALUE_TYPES);
    c.def("get_direct_cell_result", "self, sheet_name: str, column: str, row: int -> Any", get_direct_cell_result,
          "\n"
          "        Can be called after `execute` to fetch the result of a direct cell.\n"
          "\n"
          "        :param sheet_name: name of the worksheet\n"
          "        :param column: name of the column\n"
          "        :param row: number of the row\n"
          "\n" KORVEL_EXCEL_VALUE_TYPES);
#undef KORVEL_EXCEL_VALUE_TYPES
    c.def("get_filled_template", "self -> File", get_filled_template,
          " ::version(v13.5.0)\n"
          "\n"
          "        Retrieve the filled-in template if available, otherwise raises a SpreadsheetError.\n"
          "        ");
    // Bound to a function and not to the stored attribute because reading it too early has to
    // raise. The two properties below return their attributes directly and give None before a run
    // has been processed.
    c.property("filled_template", filled_template, nullptr,
               {.doc = "A BytesIO object which contains the filled template if available, otherwise raises a "
                       "SpreadsheetError.",
                .returns = "BytesIO"});
    c.property("success", rt::stored<"_success">, nullptr,
               {.doc = "True if excel has returned a successful result, False if it has returned an unsuccessful "
                       "result, None otherwise.",
                .returns = "Optional[bool]"});
    c.property("error_message", rt::stored<"_error_string">, nullptr,
               {.doc = "The error string containing information from the Excel worker when available, None otherwise.",
                .returns = "Optional[str]"});
    c.create();
}

}  // namespace korvel::external::excel
