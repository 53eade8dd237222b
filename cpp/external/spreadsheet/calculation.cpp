// cpp/external/spreadsheet/calculation.cpp — `SpreadsheetCalculation`: a spreadsheet evaluated
// with named inputs by the platform's evaluation service.
#include "spreadsheet.h"

namespace korvel::external::spreadsheet {

namespace spreadsheet_calculation {

// Nothing about the inputs is checked here, and the list itself is kept, so changes made to it
// later are seen by the next `evaluate`.
py::object init(const rt::Args& a) {
    auto [self, file, inputs] = a.unpack<3>();
    py::object kept = py::reinterpret_borrow<py::object>(file);
    // `source_type` is read for a `File` alone; a BytesIO fails the first test and is kept as it
    // is.
    py::object file_type = a.global("File"_py);
    // A file at a download address is fetched now: the address may not outlive the calculation.
    if (rt::isinstance(file, file_type) &&
        rt::eq(file.attr("source_type"_py), file_type.attr("SourceType"_py).attr("URL"_py))) {
        kept = file.attr("copy"_py)();
    }
    self.attr("_file"_py) = kept;
    self.attr("_inputs"_py) = inputs;
    // None marks a calculation that has not been evaluated; `result` refuses to answer while it
    // stands.
    self.attr("_result"_py) = py::none();
    return {};
}

// Builds through `cls`, so a subclass calling this gets an instance of itself.
py::object from_path(const rt::Args& a) {
    auto [cls, file_path, inputs] = a.unpack<3>();
    py::object file = a.global("File"_py).attr("from_path"_py)(file_path);
    return rt::call(cls)(rt::kw<"file">(file), rt::kw<"inputs">(inputs));
}

// A BytesIO is wrapped in a new `File` on each access. `getvalue` takes all its bytes wherever the
// stream stands and does not move it. An unsupported type is first reported here or when the
// request is built, not by the constructor.
py::object file(const rt::Args& a) {
    py::object file = a.attr("_file"_py);
    if (rt::isinstance(file, a.global("File"_py))) return file;
    if (rt::isinstance(file, a.global("BytesIO"_py))) {
        return a.global("File"_py).attr("from_data"_py)(file.attr("getvalue"_py)());
    }
    rt::raise(PyExc_NotImplementedError);
}

// Builds the request, which also uploads the spreadsheet, posts it, and wraps the answer. The
// result is stored as the last step, so when a step fails an earlier result stays available; a
// successful second run replaces it.
py::object evaluate(const rt::Args& a) {
    auto [self, include_filled_file] = a.unpack<2>();
    py::object body = rt::call_method(self, "_create_request_body"_py)(a.attr("_inputs"_py), include_filled_file);
    py::dict error_mapping;
    error_mapping["SpreadsheetEvaluatorError"_py] = a.global("SpreadsheetError"_py);
    py::object answer = rt::call(a.global("_post_on_addon_endpoint"_py))(
        "evaluatespreadsheet/v3/jobs/"_py, body, rt::kw<"timeout">(60), rt::kw<"error_mapping">(error_mapping));
    py::object values = rt::getitem(answer, "output"_py);
    py::object result_type = a.global("SpreadsheetResult"_py);
    py::object result;
    if (rt::truthy(include_filled_file)) {
        // The filled spreadsheet is not taken from the answer. It is read from the download
        // address that was reserved, together with its upload address, when the body was built, so
        // this has to follow the post.
        py::object filled = a.global("File"_py).attr("from_url"_py)(rt::getitem(body, "result_download_url"_py));
        result = rt::call(result_type)(rt::kw<"values">(values), rt::kw<"file">(filled));
    } else {
        // Without the filled file the result holds values alone, and asking it for `file` raises
        // ValueError.
        result = rt::call(result_type)(rt::kw<"values">(values));
    }
    self.attr("_result"_py) = result;
    return result;
}

py::object result(const rt::Args& a) {
    py::object result = a.attr("_result"_py);
    if (result.is_none()) {
        rt::raise(a.global("SpreadsheetError"_py), "Run evaluate spreadsheet first before trying to get results."_py);
    }
    return result;
}

// Works in three steps: check the inputs, upload the spreadsheet, reserve the place for the
// result. A duplicate name therefore fails before any upload.
py::object create_request_body_(const rt::Args& a) {
    auto [self, inputs, include_filled_file] = a.unpack<3>();
    // Every input is checked before anything is sent.
    py::dict variables;
    py::set variable_names;
    for (py::handle calculation_input : inputs) {
        rt::check_signals();
        py::object name = calculation_input.attr("name"_py);
        // Two inputs both named `x` stop here at the second one; without this test the later value
        // would silently replace the earlier one in `variables`.
        if (rt::contains(variable_names, name)) {
            rt::raise(a.global("SpreadsheetError"_py),
                      rt::cat("There are two equal named cell input names for name: "_py, a.global("format"_py)(name)));
        }
        variable_names.add(name);
        // The value goes in as given, not through `stringify_value`, so the number 5 stays a
        // number in the request.
        rt::setitem(variables, name, calculation_input.attr("value"_py));
    }

    py::object api = a.global("API"_py)();
    py::object file = a.attr("_file"_py);
    py::object template_url;
    if (rt::isinstance(file, a.global("File"_py))) {
        // The stream was opened here, so it is also closed here, once the upload has ended.
        template_url = rt::with(file.attr("open_binary"_py)(),
                                [&](py::handle stream) { return api.attr("_upload_temporary_file"_py)(stream); });
    } else if (rt::isinstance(file, a.global("BytesIO"_py))) {
        // This stream belongs to the caller: it is sent whole from its start, left open, and put
        // back at its former position.
        template_url = upload_from_start(api, file);
    } else {
        rt::raise(PyExc_NotImplementedError);
    }
    auto [upload_url, upload_fields, download_url] = rt::unpack<3>(api.attr("_generate_temporary_file_urls"_py)());
    // Two download addresses travel together: `download_url` is where the service finds the
    // uploaded spreadsheet, `result_download_url` is where `evaluate` later finds the filled one.
    return rt::record({{"download_url"_py, template_url},
                       {"result_upload_url"_py, upload_url},
                       {"result_upload_fields"_py, upload_fields},
                       {"result_download_url"_py, download_url},
                       {"input"_py, variables},
                       {"include_filled_file"_py, include_filled_file}});
}

}  // namespace spreadsheet_calculation

void declare_calculation(rt::Module& m) {
    using namespace spreadsheet_calculation;
    auto c = m.class_("SpreadsheetCalculation",
                      "\n"
                      "    Using a spreadsheet for calculations, inserting inputs and reading outputs.\n"
                      "    This spreadsheet should not contain macros.\n"
                      "    See the excel module for spreadsheet calculations with macros.\n"
                      "    ");
    // The signature text sets the order of the arguments, and the body unpacks them by position
    // with `self` counted: three here. Changing one means changing the other.
    c.def("__init__", "self, file: Union[BytesIO, File], inputs: List[SpreadsheetCalculationInput]", init,
          "\n"
          "        :param file: spreadsheet file\n"
          "        :param inputs: the named inputs to enter into the spreadsheet\n"
          "        ");
    c.def("from_path",
          "cls, file_path: Union[str, bytes, os.PathLike], inputs: List[SpreadsheetCalculationInput] -> "
          "'SpreadsheetCalculation'",
          from_path,
          {.doc = "\n"
                  "        :param file_path: Complete path including extension\n"
                  "        :param inputs: the named inputs to enter into the spreadsheet\n"
                  "        ",
           .decorators = rt::Decorator::class_method});
    c.property(
        "file", file, nullptr,
        {.doc = " ::version(v14.14.0) Returns a File object of the to-be-calculated spreadsheet. ", .returns = "File"});
    c.def(
        "evaluate", "self, include_filled_file: bool = False -> SpreadsheetResult", evaluate,
        "\n"
        "        This function enters the values into the input tab of the sheet, the sheet evaluates them, and the\n"
        "        result parameters are returned as pairs of name and value.\n"
        "\n"
        "        :param include_filled_file: when True, the SpreadsheetResult will contain the filled in spreadsheet.\n"
        "        ");
    c.property("result", result, nullptr, {.returns = "SpreadsheetResult"});
    // `evaluate` calls this method by name on `self`, so a subclass that overrides it changes the
    // request that is sent.
    c.def("_create_request_body", "self, inputs: List[SpreadsheetCalculationInput], include_filled_file: bool -> dict",
          create_request_body_);
    c.create();
}

}  // namespace korvel::external::spreadsheet
