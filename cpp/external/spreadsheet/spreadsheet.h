// cpp/external/spreadsheet/spreadsheet.h — declarations shared by the files of
// korvel.external.spreadsheet: each file declares its group of classes and functions on the
// module, in the order the module creates them.
#pragma once

#include <korvel/rt.h>

namespace korvel::external::spreadsheet {

namespace py = pybind11;
namespace rt = korvel::rt;

/// The cell classes, `_list_of_lists_is_rectangular`, `InputCellRange` and `stringify_value`.
void declare_cells(rt::Module& m);
/// `SpreadsheetResult`.
void declare_result(rt::Module& m);
/// `SpreadsheetCalculation`.
void declare_calculation(rt::Module& m);
/// `SpreadsheetTemplate`, `render_spreadsheet` and the two private steps of the filling service.
void declare_template(rt::Module& m);

/// Uploads `stream` to the platform's temporary storage through `api` from its start, and puts
/// its position back where it was, also when the upload fails. Returns the download address.
py::object upload_from_start(py::handle api, py::handle stream);

}  // namespace korvel::external::spreadsheet
