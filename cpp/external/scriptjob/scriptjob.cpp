// cpp/external/scriptjob/scriptjob.cpp — the shared members, lookup and error table of the script
// and executable jobs (see scriptjob.h).
#include "scriptjob.h"

#include <string>

namespace korvel::external::scriptjob {

// The escaping JSON needs and nothing more: names free of quotes, backslashes and control
// characters are written exactly as given.
py::object json_string(const rt::Args& a, py::handle value) {
    return a.global("json").attr("dumps")(py::str(value), py::arg("ensure_ascii") = false);
}

// Writes a fragment of a JSON object, piece by piece, so the caller must supply the braces and
// whatever precedes it. One file `a.txt` and one output `b.txt` give `"files": [{"filename":
// "a.txt", "body": "..."}], "output_filenames": ["b.txt"]`. An exception leaves the part written
// so far in `w`.
void write_file_members(const rt::Args& a, py::handle self, py::handle w) {
    py::object write = w.attr("write");
    py::object file_type = a.global("File");
    py::object bytes_io = a.global("BytesIO");
    write("\"files\": [");
    py::object files = self.attr("_files");
    std::size_t index = 0;
    for (py::handle pair : files) {
        auto [filename, content] = rt::unpack<2>(pair);
        py::object stream;
        if (py::isinstance(content, file_type)) {
            stream = content.attr("open_binary")();
        } else if (py::isinstance(content, bytes_io)) {
            stream = content;
        } else {
            rt::raise(py::handle(PyExc_NotImplementedError));
        }
        // A stream we opened is closed after its entry, also when writing the entry fails; the
        // caller's BytesIO stays open for the caller.
        auto close_if_opened = [&] {
            if (!py::isinstance(stream, bytes_io)) stream.attr("close")();
        };
        try {
            if (index > 0) write(", ");
            // The quote that opens the body value is left open here and closed after the content.
            // Base64 text holds no quotes or backslashes, so it can go between them unescaped.
            write(py::str("{\"filename\": ") + json_string(a, filename) + py::str(", \"body\": \""));
            self.attr("_write_file_content_to_file")(w, stream, py::arg("base64_encoding") = true);
            write("\"}");
        } catch (...) {
            close_if_opened();
            throw;
        }
        // Closing on success stands outside the `try`, so an error raised by `close` itself does
        // not lead to a second close in the handler.
        close_if_opened();
        ++index;
    }
    write("], ");
    write(py::str("\"output_filenames\": ") +
          a.global("json").attr("dumps")(self.attr("_output_filenames")));
}

// Returns the decoded body of the first entry whose name equals `filename`, or None when no entry
// matches; callers have to tell None from a body.
py::object find_output_body(const rt::Args& a, py::handle self, py::handle filename) {
    py::object result_content = self.attr("_get_result_content")();
    py::object files = result_content["files"];
    for (py::handle entry : files) {
        py::object name = entry["filename"];
        if (name.equal(py::reinterpret_borrow<py::object>(filename))) {
            return a.global("_get_file_body")(entry["body"]);
        }
    }
    return py::none();
}

// Turns a known message into an exception. The whole message must equal a key of the table; for
// any other message the function returns normally, and the caller has to deal with the failure
// itself.
void handle_execution_error(const rt::Args& a, py::handle message) {
    py::object execution_error = a.global("ExecutionError");
    py::object license_error = a.global("LicenseError");
    py::dict table;
    table["Error converting config.ExecutablePath into absolute path"] = py::make_tuple(
        "Error reading path from configuration file, please check the configuration file",
        execution_error);
    table["Error calling executable"] = py::make_tuple(
        "Cannot complete analysis, please check inputs, configuration file and server",
        execution_error);
    table["TOLP execution error"] =
        py::make_tuple("TOLP cannot be executed, please check license", license_error);
    // The default has the same two-part shape as the table entries, so the unpacking also works
    // for an unknown message; its None class then means nothing is raised.
    auto [user_message, error_class] =
        rt::unpack<2>(table.attr("get")(message, py::make_tuple("", py::none())));
    if (!error_class.is_none()) rt::raise(error_class(user_message));
}

// Defines a module whose one public class derives from `PythonAnalysis` and differs in its
// `_integration` value. The import comes first because the class header names that base.
void declare_python_variant(rt::Module& m, const char* class_name, const char* integration,
                            const char* doc) {
    m.from_import("korvel.external.python", {"PythonAnalysis"});
    py::list all;
    all.append(py::str(class_name));
    m.set("__all__", all);
    const std::string header = std::string(class_name) + "(PythonAnalysis)";
    auto c = m.class_(header.c_str(), doc);
    c.attr("_integration", py::str(integration));
    c.create();
}

}  // namespace korvel::external::scriptjob
