// cpp/lib/singlejob/singlejob.h — what the single-input worker jobs (zandor, slopra, wallix,
// marlok, pundra, robot) share: the input file as bytes and base64 text, the getters' choice of
// byte stream or File, the lookup of a worker message in a (user text, error class) table, and
// the declaration of the D-Series jobs that differ only in names (wallix, marlok).
//
// The helpers look module-level names up through the calling body's module namespace
// (rt::Args::global), as the Python methods would; each names the globals it needs.
#pragma once

#include <korvel/rt.h>

namespace korvel::external::singlejob {

namespace py = pybind11;
namespace rt = korvel::rt;

/// All bytes of an input file: `input.getvalue()` of a `BytesIO` (whatever its position), else
/// `input.getvalue_binary()` of a `File`. Needs the global `BytesIO`.
py::object input_bytes(const rt::Args& a, py::handle input);

/// `base64.b64encode(data).decode("utf-8")`: a file body as job content carries it. Needs the
/// global `base64`.
py::object b64_text(const rt::Args& a, py::handle data);

/// What a getter with `as_file` returns for a decoded body: `File.from_data(stream.getvalue())`
/// when `as_file` is truthy, else the stream itself. Needs the global `File`.
py::object stream_or_file(const rt::Args& a, py::object stream, py::handle as_file);

/// Looks `message` up in `table` (message -> (user text, error class)) with the default pair
/// ("", None), and raises `error_class(user_text)` when the class is not None.
void raise_mapped(py::handle table, py::handle message);

/// The names and texts by which the D-Series jobs run from a dictionary content differ.
struct DSeriesProgram {
    const char* class_name;         ///< "WallixAnalysis"
    const char* program;            ///< "Wallix", as the class docstring names it
    const char* variable;           ///< "wallix_analysis", in the docstring's usage block
    const char* queue;              ///< "wallix"
    const char* default_extension;  ///< "'.shd'": the default of get_output_file, as Python text
    const char* input_file;         ///< ".shi input file.", in the constructor's docstring
    const char* extensions;         ///< the output extensions listed by get_output_file's docstring
};

/// Declares `__all__` and the class `<class_name>(Brevan)` of a D-Series job whose content is
/// `{"body": <base64 of the input>}` and whose output files are read from the kept result by
/// extension. The module must have bound `base64`, `BytesIO`, `Brevan`, `_JobContent`,
/// `_zivizor_exception_map`, `_get_zivizor_file_body` and `File`.
void declare_dseries_analysis(rt::Module& m, const DSeriesProgram& program);

}  // namespace korvel::external::singlejob
