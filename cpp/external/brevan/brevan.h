// cpp/external/brevan/brevan.h — the declarations and bodies of korvel.external.brevan, shared
// between the files of the module. module.cpp runs the declarations in the module's order.
#pragma once

#include <korvel/rt.h>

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

/// A base64 decoder with the semantics of `base64.b64decode(text)` at its defaults (binascii's
/// a2b_base64, not strict): characters outside the alphabet are dropped, a pad ends the data
/// once a quantum has two characters, and a quantum left open is an error (base64.cpp).
class Base64Decoder {
public:
    enum class Status { ok, not_ascii, incorrect_padding, one_extra_character };

    /// Appends the bytes that `text` decodes to onto `out`. `text` holds one byte per character;
    /// a byte of 0x80 or more stands for a character outside ASCII. On failure `out` may hold
    /// part of the output; `data_characters` receives the count that binascii's message names.
    static Status decode(std::string_view text, std::string& out, std::size_t& data_characters) noexcept;

    /// Raises the error that base64.b64decode raises for `status` (binascii.Error, or ValueError
    /// for text outside ASCII), with the interpreter's texts. `base64_module` is the module
    /// global `base64`.
    [[noreturn]] static void raise(Status status, std::size_t data_characters, py::handle base64_module);
};

}  // namespace korvel::external::brevan
