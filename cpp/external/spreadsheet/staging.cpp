// cpp/external/spreadsheet/staging.cpp — staging of a caller's stream in the platform's temporary
// storage for the spreadsheet services.
#include "spreadsheet.h"

#include <cxxabi.h>

namespace korvel::external::spreadsheet {

py::object upload_from_start(py::handle api, py::handle stream) {
    // The whole spreadsheet is sent, wherever the caller's stream stands (a template read from a
    // path is left at its end), and the caller finds the stream where it was.
    py::object position = stream.attr("tell"_py)();
    py::object seek = stream.attr("seek"_py);
    py::object download_url;
    try {
        seek(0);
        download_url = api.attr("_upload_temporary_file"_py)(stream);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        rt::PendingError error;  // off the indicator while the stream is put back
        error.take_current();
        seek(position);
        error.raise();
    }
    seek(position);
    return download_url;
}

}  // namespace korvel::external::spreadsheet
