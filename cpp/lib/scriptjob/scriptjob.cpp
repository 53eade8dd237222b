// cpp/lib/scriptjob/scriptjob.cpp — the shared members, lookup and error table of the script
// and executable jobs (see scriptjob.h).
#include <cxxabi.h>

#include "scriptjob.h"

#include <string>

namespace korvel::external::scriptjob {

// The escaping JSON needs and nothing more: names free of quotes, backslashes and control
// characters are written exactly as given.
py::object json_string(const rt::Args& a, py::handle value) {
    py::object dumps = a.global("json"_py).attr("dumps"_py);
    // The value is turned into text first, so a name that is not a string, such as a path object,
    // is still written as a JSON string: 5 becomes "5" in quotes.
    return rt::call(dumps)(rt::str(value), rt::kw<"ensure_ascii">(false));
}

// Writes in pieces straight to w, so the members never exist as one string in memory. The
// enclosing braces are left to the caller. Two inputs give "files": [{"filename": "a.txt", "body":
// "..."}, {"filename": "b.txt", "body": "..."}], followed by "output_filenames". An error partway
// leaves the text written so far in w, which is then not complete JSON.
void write_file_members(const rt::Args& a, py::handle w) {
    py::handle self = a.self();
    py::object write = w.attr("write"_py);
    py::object file_type = a.global("File"_py);
    py::object bytes_io = a.global("BytesIO"_py);
    write("\"files\": ["_py);
    py::object files = a.attr("_files"_py);
    std::size_t index = 0;
    for (py::handle pair : files) {
        auto [filename, content] = rt::unpack<2>(pair);
        py::object stream;
        // The stream is chosen before the try block, so an unsupported content or a failing open
        // leaves nothing to close for this entry.
        if (rt::isinstance(content, file_type)) {
            stream = content.attr("open_binary"_py)();
        } else if (rt::isinstance(content, bytes_io)) {
            stream = content;
        } else {
            rt::raise(py::handle(PyExc_NotImplementedError));
        }
        // A stream we opened is closed after its entry, also when writing the entry fails; the
        // caller's BytesIO stays open for the caller.
        auto close_if_opened = [&] {
            if (!rt::isinstance(stream, bytes_io)) stream.attr("close"_py)();
        };
        try {
            // The separator goes before each entry but the first, which avoids a trailing comma
            // that JSON does not allow. It is written inside the try block because the stream is
            // already open.
            if (index > 0) write(", "_py);
            py::object name = json_string(a, filename);
            write(rt::cat("{\"filename\": "_py, name, ", \"body\": \""_py));
            // Base64 text contains no quotes, backslashes or control characters, so it can go
            // between the quotes written here without escaping.
            rt::call_method(self, "_write_file_content_to_file"_py)(w, stream, rt::kw<"base64_encoding">(true));
            write("\"}"_py);
        } catch (abi::__forced_unwind&) {
            throw;  // a thread ended at exit runs no Python code on its way out
        } catch (...) {
            rt::PendingError error;  // off the indicator while the stream is closed
            error.take_current();
            close_if_opened();
            error.raise();
        }
        // Kept outside the try block: an error from this close goes straight to the caller and
        // does not lead to a second close.
        close_if_opened();
        ++index;
    }
    write("], "_py);
    py::object dumps = a.global("json"_py).attr("dumps"_py);
    py::object output_filenames = dumps(a.attr("_output_filenames"_py));
    write(rt::cat("\"output_filenames\": "_py, output_filenames));
}

py::object find_output_body(const rt::Args& a, py::handle filename) {
    // Asked for again on each lookup; nothing is kept here between calls.
    py::object result_content = rt::call_method(a.self(), "_get_result_content"_py)();
    py::object files = result_content["files"_py];
    for (py::handle entry : files) {
        py::object name = entry["filename"_py];
        if (rt::eq(name, filename)) {
            py::object get_file_body = a.global("_get_file_body"_py);
            // Only the matching entry's body is decoded, so the cost of a lookup does not include
            // decoding the other files.
            return get_file_body(entry["body"_py]);
        }
    }
    return py::none();
}

void handle_execution_error(const rt::Args& a, py::handle message) {
    // Both classes are looked up before the message is examined, so the calling module must have
    // bound them even for a message that is not in the table.
    py::object execution_error = a.global("ExecutionError"_py);
    py::object license_error = a.global("LicenseError"_py);
    py::dict table;
    table["Error converting config.ExecutablePath into absolute path"_py] = py::make_tuple(
        "Error reading path from configuration file, please check the configuration file"_py, execution_error);
    table["Error calling executable"_py] = py::make_tuple(
        "Cannot complete analysis, please check inputs, configuration file and server"_py, execution_error);
    table["TOLP execution error"_py] =
        py::make_tuple("TOLP cannot be executed, please check license"_py, license_error);
    py::object get = table.attr("get"_py);
    // The default pair has None as its class, which marks an unknown message. The match covers the
    // whole text: "Error calling executable: code 1" is not found, nothing is raised, and the
    // caller has to deal with the failure itself.
    auto [user_message, error_class] = rt::unpack<2>(get(message, py::make_tuple(""_py, py::none())));
    if (!error_class.is_none()) rt::raise(error_class(user_message));
}

// Breaks `text` at blanks into lines of at most `width` characters (a longer word keeps its own
// line), so that the description reads the same whatever the length of the program's name.
static std::string wrap(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::size_t word = end - start;
        // The 1 counts the blank before the word. With width 5, "ab cd efg" first gives "ab cd",
        // as 2 + 1 + 2 is not above 5; then 5 + 1 + 3 is, so "efg" starts a new line. Requiring
        // line > 0 keeps an overlong first word from producing an empty line.
        if (line > 0 && line + 1 + word > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out.append(text, start, word);
        line += word;
        // Steps over the blank. After the last word this lies past the end of the text, which ends
        // the loop.
        start = end + 1;
    }
    return out;
}

std::string python_analysis_doc(const std::string& class_name, const std::string& program,
                                const std::string& script_name, int input_pairs) {
    std::string files;
    // Numbering starts at 1, so a count of 2 lists input1.txt and input2.txt; a count of 0 leaves
    // the example's list empty.
    for (int i = 1; i <= input_pairs; ++i) {
        const std::string n = std::to_string(i);
        files += "        (\"input" + n + ".txt\", input_file" + n + "),\n";
    }
    // Carries its own leading blank, so the sentence has no double space when there is no program.
    const std::string drives = program.empty() ? "" : " that drives " + program;
    const std::string description = class_name + " can be used to evaluate a Python script" + drives +
                                    " on third-party infrastructure. The script is expected to be blocking, i.e. "
                                    "when it is invoked from a command prompt it only returns once it has finished.";
    // Only the description is wrapped, since its length varies with the names put into it; the
    // rest has fixed line breaks.
    return "::version(14.17.0)\n\n" + wrap(description, 99) +
           "\n"
           "\n"
           "By default the script is defined within the app and sent to the worker along with the job. For\n"
           "security purposes a worker can be configured to run only local scripts: these are defined in the\n"
           "configuration file of the worker and are selected by means of `script_key`.\n"
           "\n"
           "Example usage:\n"
           "\n"
           ".. code-block:: python\n"
           "\n"
           "    script = kor.File.from_path(Path(__file__).parent / \"" +
           script_name +
           "\")\n"
           "    files = [\n" +
           files +
           "    ]\n"
           "    analysis = " +
           class_name +
           "(script=script, files=files, output_filenames=[\"output.txt\"])\n"
           "    analysis.execute(timeout=60)\n"
           "    output_file = analysis.get_output_file(\"output.txt\")\n"
           "\n"
           "Exceptions which can be raised during calculation:\n"
           "\n"
           "    - korvel.errors.LicenseError: no license available\n"
           "    - korvel.errors.ExecutionError: generic error. Error message provides more information\n";
}

void declare_python_variant(rt::Module& m, const char* class_name, const char* integration, const char* program,
                            int input_pairs) {
    // Both the script name and the queue come from the integration word: "abc" gives run_abc.py.
    // The program is converted to a std::string, so a variant without one must pass "" and not a
    // null pointer.
    const std::string doc =
        python_analysis_doc(class_name, program, std::string("run_") + integration + ".py", input_pairs);
    // Comes before the class declaration, whose header refers to the base by this name.
    m.from_import("korvel.external.python", {"PythonAnalysis"});
    m.set_all({class_name});
    // Held in a named local, as doc is, so that the pointers given to class_ stay valid until
    // create has run.
    const std::string header = std::string(class_name) + "(PythonAnalysis)";
    auto c = m.class_(header.c_str(), doc.c_str());
    c.attr("_integration", py::str(integration));
    c.create();
}

}  // namespace korvel::external::scriptjob
