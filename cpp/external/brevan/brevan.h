// cpp/external/brevan/brevan.h — the declarations and bodies of korvel.external.brevan, shared
// between the files of the module. module.cpp runs the declarations in the module's order.
#pragma once

#include <korvel/rt.h>

#include "base64/base64.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::external::brevan {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::truthy;

/// Declares `_JobContent` (job_content.cpp).
void declare_job_content(rt::Module& m);
/// Declares `_StreamedDict` (streamed_dict.cpp; its streamed members in stream_value.cpp).
void declare_streamed_dict(rt::Module& m);
/// Declares `Brevan` (brevan.cpp; bodies in brevan.cpp, content.cpp, errors.cpp, results.cpp).
void declare_brevan(rt::Module& m);
/// Declares `_get_file_body` and `_get_zivizor_file_body` (results.cpp).
void declare_file_bodies(rt::Module& m);
/// The D-Series worker error map, `_zivizor_exception_map` (errors.cpp).
py::dict zivizor_exception_map(const rt::Module& m);

namespace streamed_dict {
py::object find_word_position(const rt::Args& a);
py::object stream_between_strings(const rt::Args& a);
py::object stream_dict_value(const rt::Args& a);
py::object get_value_as_file(const rt::Args& a);
}  // namespace streamed_dict

namespace brevan {
py::object job_content(const rt::Args& a);
py::object generate_job_content(const rt::Args& a);
py::object write_job_content(const rt::Args& a);
py::object get_job_content(const rt::Args& a);
py::object upload_job_content(const rt::Args& a);
py::object handle_execution_error(const rt::Args& a);
py::object handle_generic_error(const rt::Args& a);
py::object get_result_content(const rt::Args& a);
py::object get_result(const rt::Args& a);
py::object write_file_content_to_file(const rt::Args& a);
}  // namespace brevan

/// The shared base64 decoder (cpp/lib/base64), under the name the module's files use.
using codec::Base64Decoder;

}  // namespace korvel::external::brevan
