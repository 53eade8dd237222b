// cpp/lib/scriptjob/scriptjob.h — what the script and executable jobs share: the streamed
// "files" and "output_filenames" members, the output-file lookup in a kept result, the table of
// worker messages of the script runners, and the declaration of a queue-only PythonAnalysis
// variant. One copy serves every module that writes this envelope (generic, python, their
// subclasses' modules).
//
// The helpers look module-level names up through the calling body's module namespace
// (rt::Args::global), as the Python methods would: the calling module must have bound `json`,
// `BytesIO`, `File`, `_get_file_body`, `ExecutionError` and `LicenseError`.
#pragma once

#include <korvel/rt.h>

#include <array>
#include <string>

namespace korvel::external::scriptjob {

namespace py = pybind11;
namespace rt = korvel::rt;

/// `json.dumps(str(value), ensure_ascii=False)`: the JSON string of the value's text. Text
/// needing no escaping comes out as `"` + text + `"`; non-ASCII stays as it is (the job content
/// is written as UTF-8).
py::object json_string(const rt::Args& a, py::handle value);

/// Writes the members `"files": [...], "output_filenames": [...]` from `self._files` and
/// `self._output_filenames`, with no separator after the last. Each input pair is a file name and
/// a `File` (opened with open_binary() and closed after its entry, also on failure) or a `BytesIO`
/// (read whole through self._write_file_content_to_file, never closed); any other content raises
/// NotImplementedError before anything of that entry is written.
/// `self` is the job the body `a` was called on.
void write_file_members(const rt::Args& a, py::handle w);

/// The body of the first entry of `self._get_result_content()["files"]` whose "filename" equals
/// `filename`, decoded by `_get_file_body` (a new BytesIO, or None for an empty body); None when
/// no entry matches.
py::object find_output_body(const rt::Args& a, py::handle filename);

/// The worker-message table of the generic and Python jobs: raises the mapped error for an exact
/// match of `message`, else returns normally.
void handle_execution_error(const rt::Args& a, py::handle message);

/// The class docstring of PythonAnalysis and of its variants: `program` names the program the
/// script drives (empty for PythonAnalysis itself); the example reads `script_name` and passes
/// `input_pairs` input files.
std::string python_analysis_doc(const std::string& class_name, const std::string& program,
                                const std::string& script_name, int input_pairs);

/// Declares a module holding one PythonAnalysis subclass that only names its queue:
/// `from korvel.external.python import PythonAnalysis`, `__all__ = [class_name]`, then
/// `class <class_name>(PythonAnalysis): _integration = <integration>`, documented as driving
/// `program` with a script named after the queue word.
void declare_python_variant(rt::Module& m, const char* class_name, const char* integration, const char* program,
                            int input_pairs);

}  // namespace korvel::external::scriptjob
