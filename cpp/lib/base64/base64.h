// cpp/lib/base64/base64.h — a base64 decoder with the semantics of base64.b64decode, shared by
// the modules that decode base64 text in C++ (brevan's streamed values, dynamo's packed arrays).
#pragma once

#include <korvel/rt.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::codec {

namespace py = pybind11;

/// A base64 decoder with the semantics of `base64.b64decode(text)` at its defaults (binascii's
/// a2b_base64, not strict): characters outside the alphabet are dropped, a pad ends the data
/// once a quantum has two characters, and a quantum left open is an error (base64.cpp).
class Base64Decoder {
public:
    enum class Status { ok, not_ascii, incorrect_padding, one_extra_character };

    /// Appends the bytes that `text` decodes to onto `out`. `text` holds one byte per character;
    /// a byte of 0x80 or more stands for a character outside ASCII. On failure `out` may hold
    /// part of the output; `data_characters` receives the count that binascii's message names.
    /// Throws std::bad_alloc when `out` cannot grow.
    static Status decode(std::string_view text, std::string& out, std::size_t& data_characters);

    /// Raises the error that base64.b64decode raises for `status` (binascii.Error, or ValueError
    /// for text outside ASCII), with the interpreter's texts. `base64_module` is the module
    /// global `base64`.
    [[noreturn]] static void raise(Status status, std::size_t data_characters, py::handle base64_module);
};

}  // namespace korvel::codec
