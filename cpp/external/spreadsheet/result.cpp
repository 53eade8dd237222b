// cpp/external/spreadsheet/result.cpp — `SpreadsheetResult`, what the spreadsheet services hand
// back: the evaluated output values, the filled-in spreadsheet, or both.
#include "spreadsheet.h"

namespace korvel::external::spreadsheet {

namespace spreadsheet_result {

// Values and file are independent and either may be None; what is missing is reported when it is
// asked for, not here.
py::object init(const rt::Args& a) {
    auto [self, values, file] = a.unpack<3>();
    self.attr("_values"_py) = values;
    py::object kept = py::reinterpret_borrow<py::object>(file);
    // Without a file there is no source type to read, so None skips the whole step and is stored
    // as it is.
    if (rt::truthy(file)) {
        py::object source_type = file.attr("source_type"_py);
        // A file at a download address is fetched now: the address may not outlive the result.
        if (rt::eq(source_type, a.global("File"_py).attr("SourceType"_py).attr("URL"_py))) {
            kept = file.attr("copy"_py)();
        }
    }
    self.attr("_file"_py) = kept;
    return {};
}

// The test is for None, not for emptiness: an evaluation that gave no outputs returns its empty
// dict.
py::object values(const rt::Args& a) {
    py::object values = a.attr("_values"_py);
    if (values.is_none()) rt::raise(PyExc_ValueError, "This result does not contain values"_py);
    return values;
}

// Goes through the `file` property, so a result without a file raises that property's ValueError
// here too.
py::object file_content(const rt::Args& a) { return a.attr("file"_py).attr("getvalue_binary"_py)(); }

py::object file(const rt::Args& a) {
    py::object file = a.attr("_file"_py);
    if (file.is_none()) rt::raise(PyExc_ValueError, "This result does not have a file"_py);
    return file;
}

// Looks up one output by name. A result without values, such as the one
// `SpreadsheetTemplate.render` makes, raises SpreadsheetError here, whereas the `values` property
// raises ValueError.
py::object get_value(const rt::Args& a) {
    auto [self, name] = a.unpack<2>();
    py::object values = a.attr("_values"_py);
    if (values.is_none()) {
        rt::raise(a.global("SpreadsheetError"_py), "Run evaluate spreadsheet first before trying to get results."_py);
    }
    try {
        return rt::getitem(values, name);
    } catch (py::error_already_set& e) {
        // A missing name alone is turned into SpreadsheetError; any other error from the lookup
        // passes through unchanged.
        if (!e.matches(PyExc_KeyError)) throw;
        py::object missing = e.value();
        py::object text = rt::cat("Unknown cell: "_py, a.global("format"_py)(name));
        py::object error = a.global("SpreadsheetError"_py)(text);
        // raise ... from the KeyError, which is also the exception being handled.
        rt::raise_from(error, missing, missing);
    }
}

}  // namespace spreadsheet_result

void declare_result(rt::Module& m) {
    using namespace spreadsheet_result;
    auto c =
        m.class_("SpreadsheetResult",
                 "\n"
                 "    Wrapper around results obtained from spreadsheet services.\n"
                 "\n"
                 "    .. warning:: Do not instantiate this class directly, it is created by the spreadsheet service.\n"
                 "    ");
    // The `*` makes both arguments keyword-only, so callers write `values=` or `file=`; the body
    // still unpacks them in this order.
    c.def("__init__", "self, *, values: dict = None, file: File = None", init);
    c.property("values", values, nullptr, {.returns = "dict"});
    c.property("file_content", file_content, nullptr, {.returns = "bytes"});
    c.property("file", file, nullptr,
               {.doc = " ::version(v14.14.0) Returns a File object of the resulting filled-in spreadsheet. ",
                .returns = "File"});
    c.def("get_value", "self, name: str -> Any", get_value);
    c.create();
}

}  // namespace korvel::external::spreadsheet
