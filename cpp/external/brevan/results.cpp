// cpp/external/brevan/results.cpp — access to the kept result of `Brevan` and the module functions
// that turn file bodies (base64 text) of a worker result into byte streams.
#include "brevan.h"

namespace korvel::external::brevan {

namespace brevan {

/// _get_result_content(self): the kept result itself; ValueError before a successful run.
py::object get_result_content(const rt::Args& a) {
    py::object result = a.attr("_result_content"_py);
    if (result.is_none()) {
        py::object text = a.global("RESULT_CONTENT_NOT_PRESENT"_py);
        a.global("logger"_py).attr("error"_py)(text);
        rt::raise(a.global("ValueError"_py)(text));
    }
    return result;
}

/// _get_result(self, key, *, as_file, base64_decode=True): a File streamed out of a streamed
/// result, else a byte stream of the decoded body.
py::object get_result(const rt::Args& a) {
    auto [self, key, as_file, base64_decode] = a.unpack<4>();
    py::object result = rt::call_method(a.self(), "_get_result_content"_py)();
    if (rt::truthy(as_file) && rt::isinstance(result, a.global("_StreamedDict"_py))) {
        return rt::call_method(result, "get_value_as_file"_py)(key, rt::kw<"base64_decode">(base64_decode));
    }
    py::object get_file_body = a.global("_get_file_body"_py);
    return get_file_body(result[key]);
}

}  // namespace brevan

namespace {

/// _get_file_body(file_content, encoding="utf-8"): a byte stream of the decoded body, or None
/// (with an error log line) for the empty body.
py::object get_file_body(const rt::Args& a) {
    auto [file_content, encoding] = a.unpack<2>();
    if (rt::eq(file_content, ""_py)) {
        py::object error = a.global("logger"_py).attr("error"_py);
        error(a.global("RESULT_CONTENT_NOT_PRESENT"_py));
        return py::none();
    }
    py::object b64decode = a.global("base64"_py).attr("b64decode"_py);
    py::object decoded = b64decode(file_content.attr("encode"_py)(encoding));
    return a.global("BytesIO"_py)(decoded);
}

/// _get_zivizor_file_body(result_content, extension): the first file of a D-Series file list
/// with the extension, else the single body; None with an error log line when there is none.
py::object get_zivizor_file_body(const rt::Args& a) {
    auto [result_content, extension] = a.unpack<2>();
    py::object get_file_body = a.global("_get_file_body"_py);
    if (rt::contains(result_content, "files"_py)) {
        for (py::handle entry : py::iter(result_content["files"_py])) {
            if (rt::eq(entry["extension"_py], extension)) return get_file_body(entry["body"_py]);
        }
        py::object error = a.global("logger"_py).attr("error"_py);
        error(rt::cat("No file with extension '"_py, extension, "' returned by analysis"_py));
        return py::none();
    }
    if (rt::contains(result_content, "body"_py)) return get_file_body(result_content["body"_py]);
    py::object error = a.global("logger"_py).attr("error"_py);
    error(a.global("RESULT_CONTENT_NOT_PRESENT"_py));
    return py::none();
}

}  // namespace

void declare_file_bodies(rt::Module& m) {
    m.def("_get_file_body", "file_content: str, encoding: str = 'utf-8' -> Optional[BytesIO]", get_file_body,
          "\n"
          "    Decodes the base64 body of a file into a byte stream. Checks for the empty value and logs\n"
          "    an error for it.\n"
          "\n"
          "    :param file_content: the file's content as base64 text.\n"
          "    :param encoding: the encoding that turns the text into bytes.\n"
          "    :return: the byte stream, or None for an empty body.\n"
          "    ");
    m.def("_get_zivizor_file_body", "result_content: dict, extension: str -> Optional[BytesIO]", get_zivizor_file_body);
}

}  // namespace korvel::external::brevan
