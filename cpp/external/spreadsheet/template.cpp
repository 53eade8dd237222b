// cpp/external/spreadsheet/template.cpp — filling a spreadsheet template with direct cells, named
// cells and cell ranges through the platform's filling service: `SpreadsheetTemplate`,
// `render_spreadsheet` and its two private steps.
#include "spreadsheet.h"

namespace korvel::external::spreadsheet {

namespace spreadsheet_template {

// Stores its arguments unchecked; wrong cell types and duplicates come to light in `render`.
py::object init(const rt::Args& a) {
    auto [self, file, input_cells] = a.unpack<3>();
    self.attr("_file"_py) = file;
    self.attr("_input_cells"_py) = input_cells;
    self.attr("_result"_py) = py::none();
    return {};
}

// Reads the whole file into memory, so the path is no longer needed once the template exists.
// Writing leaves the stream at its end; that does no harm because the upload starts from the
// beginning.
py::object from_path(const rt::Args& a) {
    auto [cls, file_path, input_cells] = a.unpack<3>();
    py::object stream = a.global("BytesIO"_py)();
    // The opened file is closed when the block ends, before the template is made; the template
    // holds the in-memory copy and not the file.
    rt::with(a.global("open"_py)(file_path, "rb"_py),
             [&](py::handle file) { return stream.attr("write"_py)(file.attr("read"_py)()); });
    return rt::call(cls)(rt::kw<"file">(stream), rt::kw<"input_cells">(input_cells));
}

// Delegates to the module's `render_spreadsheet` and wraps the returned file. The outcome is
// stored last, so a failed render keeps an earlier result, and a repeated one sends the template
// and cells again.
py::object render(const rt::Args& a) {
    py::handle self = a.self();
    py::object filled_template = a.global("render_spreadsheet"_py)(a.attr("_file"_py), a.attr("_input_cells"_py));
    py::object result = rt::call(a.global("SpreadsheetResult"_py))(rt::kw<"file">(filled_template));
    self.attr("_result"_py) = result;
    return result;
}

// Raises SpreadsheetError until a `render` has succeeded, then returns the object from the latest
// one.
py::object result(const rt::Args& a) {
    py::object result = a.attr("_result"_py);
    if (result.is_none()) {
        rt::raise(a.global("SpreadsheetError"_py), "Render template first before trying to get results"_py);
    }
    return result;
}

}  // namespace spreadsheet_template

// Runs the steps in a fixed order: build the body, which uploads the template; post it; then point
// a `File` at the result address. The service's answer is not used, since that address was already
// reserved in the body.
py::object render_spreadsheet(const rt::Args& a) {
    auto [template_, cells] = a.unpack<2>();
    py::object body = a.global("_create_fill_spreadsheet_request_body"_py)(template_, cells);
    a.global("_call_fill_spreadsheet_addon"_py)(body);
    return a.global("File"_py).attr("from_url"_py)(rt::getitem(body, "result_download_url"_py));
}

// Sorts the cells into three groups by class, and then uploads the template and reserves the
// result addresses. An unknown type or a duplicate raises before the upload.
py::object create_fill_spreadsheet_request_body_(const rt::Args& a) {
    auto [template_, cells] = a.unpack<2>();
    // Every cell is checked before anything is sent.
    py::list direct_cells;
    py::set direct_cell_addresses;
    // The addresses again, in the order made, freed a few hundred at a time once the set lets go:
    // freed with the set, 60,000 of them kept other threads out for 20-90 ms.
    std::vector<py::object> addresses;
    // Serves both as the output and as the record of names already used, so named cells need no
    // separate set.
    py::dict named_cells;
    py::list cell_ranges;
    for (py::handle cell : cells) {
        rt::check_signals();
        // The classes are looked up for every cell, as the Python loop does: code run at the
        // check may rebind them.
        if (rt::isinstance(cell, a.global("DirectInputCell"_py))) {
            py::tuple address = py::make_tuple(cell.attr("sheet_name"_py), cell.attr("row"_py), cell.attr("column"_py));
            py::object entry = cell.attr("serialize"_py)();
            // Two cells at sheet `S`, row 3, column `G` both give the tuple `("S", 3, "G")`, and
            // the second stops here. The list of direct cells would otherwise accept both, with
            // two values for one cell.
            if (rt::contains(direct_cell_addresses, address)) {
                rt::raise(a.global("SpreadsheetError"_py),
                          rt::cat("There are two equal direct cell addresses for address: "_py,
                                  a.global("format"_py)(address)));
            }
            direct_cell_addresses.add(address);
            // The set already holds its own reference, so the local one can be moved; `address`
            // must not be used after this.
            addresses.push_back(std::move(address));
            direct_cells.append(entry);
        } else if (rt::isinstance(cell, a.global("NamedInputCell"_py))) {
            py::object entry = cell.attr("serialize_for_fill_spreadsheet"_py)();
            py::object name = cell.attr("name"_py);
            if (rt::contains(named_cells, name)) {
                rt::raise(a.global("SpreadsheetError"_py),
                          rt::cat("There are two equal named cells for name: "_py, a.global("format"_py)(name)));
            }
            // The entry is a dict with the cell's name as its one key, so this adds one item; the
            // test above has made sure it overwrites nothing.
            named_cells.attr("update"_py)(entry);
        } else if (rt::isinstance(cell, a.global("InputCellRange"_py))) {
            cell_ranges.append(cell.attr("serialize"_py)());
        } else {
            rt::raise(PyExc_ValueError, "Undefined cell type"_py);
        }
    }
    // The order of these two steps is what spreads the work. Dropping the set first frees no
    // tuple, as the vector still refers to them all, and the release then frees them in portions.
    // The other way round, the release would free nothing and the set would free everything at
    // once.
    direct_cell_addresses = py::set();
    rt::release(addresses);

    py::object api = a.global("API"_py)();
    // The template may stand anywhere: the helper sends it from the start and restores the
    // position, so the same stream can be rendered again.
    py::object template_url = upload_from_start(api, template_);
    // Gives the upload address, its form fields and the download address, in that order; the
    // record below spreads them over the three `result_` keys.
    auto [upload_url, upload_fields, download_url] = rt::unpack<3>(api.attr("_generate_temporary_file_urls"_py)());
    return rt::record({{"download_url"_py, template_url},
                       {"result_upload_url"_py, upload_url},
                       {"result_upload_fields"_py, upload_fields},
                       {"result_download_url"_py, download_url},
                       {"named_cells"_py, named_cells},
                       {"direct_cells"_py, direct_cells},
                       {"cell_ranges"_py, cell_ranges}});
}

// Posts the finished body. Three error names map to the same exception class, so callers can
// handle these failures by catching SpreadsheetError.
py::object call_fill_spreadsheet_addon_(const rt::Args& a) {
    py::object error = a.global("SpreadsheetError"_py);
    py::dict error_mapping;
    error_mapping["TypeError"_py] = error;
    error_mapping["InvalidInputError"_py] = error;
    error_mapping["SpreadsheetTemplaterError"_py] = error;
    return rt::call(a.global("_post_on_addon_endpoint"_py))("fillspreadsheet/v2/jobs/"_py, a[0], rt::kw<"timeout">(60),
                                                            rt::kw<"error_mapping">(error_mapping));
}

void declare_template(rt::Module& m) {
    {
        using namespace spreadsheet_template;
        auto c = m.class_("SpreadsheetTemplate",
                          "\n"
                          "    .. note:: Prefer to use the function :func:`~.render_spreadsheet` instead.\n"
                          "\n"
                          "    Spreadsheet template that is filled with direct cells, named cells and cell ranges by\n"
                          "    the platform's spreadsheet service.\n"
                          "    ");
        c.def("__init__",
              "self, file: BytesIO, input_cells: List[Union[DirectInputCell, NamedInputCell, InputCellRange]]", init,
              "\n"
              "        :param file: BytesIO object of the spreadsheet\n"
              "        :param input_cells: The cells to fill the file with.\n"
              "        ");
        // As a class method it receives the class first, which is the `cls` the body calls to make
        // the instance.
        c.def("from_path",
              "cls, file_path: Union[str, bytes, os.PathLike], "
              "input_cells: List[Union[DirectInputCell, NamedInputCell, InputCellRange]] -> 'SpreadsheetTemplate'",
              from_path,
              {.doc = "\n"
                      "        :param file_path: Complete path including extension\n"
                      "        :param input_cells: The cells to fill the file with.\n"
                      "        ",
               .decorators = rt::Decorator::class_method});
        c.def("render", "self -> SpreadsheetResult", render,
              "\n"
              "        This function renders the SpreadsheetTemplate with cells. It returns a SpreadsheetResult object "
              "of\n"
              "        the filled template.\n"
              "        ");
        // No setter is given: the stored result changes through `render`.
        c.property("result", result, nullptr, {.returns = "SpreadsheetResult"});
        c.create();
    }
    // `render_spreadsheet` looks up its two private steps by name when it is called, so they may
    // be declared after it, but must keep the names given below.
    m.def("render_spreadsheet",
          "template: BinaryIO, cells: List[Union[DirectInputCell, NamedInputCell, InputCellRange]] -> File",
          render_spreadsheet,
          "\n"
          "    Fill spreadsheet with values/text. This can be done both with direct cells (e.g. A2), or named cells.\n"
          "\n"
          "    :param template: spreadsheet template file\n"
          "    :param cells: cells to fill the template with\n"
          "    :return: File object containing the rendered spreadsheet\n"
          "    ");
    m.def("_create_fill_spreadsheet_request_body",
          "template: BinaryIO, cells: List[Union[DirectInputCell, NamedInputCell, InputCellRange]] -> dict",
          create_fill_spreadsheet_request_body_);
    m.def("_call_fill_spreadsheet_addon", "body: dict -> str", call_fill_spreadsheet_addon_);
}

}  // namespace korvel::external::spreadsheet
