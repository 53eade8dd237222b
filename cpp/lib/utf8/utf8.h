// cpp/lib/utf8/utf8.h — reading characters out of the UTF-8 bytes of a str, as the output-file
// scanners of several modules do: a code point and its length, and the `\s` and `\d` of a str
// pattern at a position. The bytes come from the interpreter (PyUnicode_AsUTF8AndSize), so they are
// valid UTF-8; no Python object is made, so callers may run without the GIL.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>

namespace korvel::utf8 {

/// The code point at `i` and its length in bytes.
inline Py_UCS4 code_point(std::string_view t, std::size_t i, std::size_t& length) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
        length = 1;
        return c;
    }
    length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    Py_UCS4 cp = c & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < t.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    }
    return cp;
}

/// Length of the white-space character at `i` (`\s` of a str pattern: str.isspace), or 0.
inline std::size_t space_at(std::string_view t, std::size_t i) {
    if (i >= t.size()) return 0;
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) return Py_UNICODE_ISSPACE(c) ? 1 : 0;
    std::size_t length = 0;
    const Py_UCS4 cp = code_point(t, i, length);
    return Py_UNICODE_ISSPACE(cp) ? length : 0;
}

/// Length of the decimal digit at `i` (`\d` of a str pattern), or 0.
inline std::size_t digit_at(std::string_view t, std::size_t i) {
    if (i >= t.size()) return 0;
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) return c >= '0' && c <= '9' ? 1 : 0;
    std::size_t length = 0;
    const Py_UCS4 cp = code_point(t, i, length);
    return Py_UNICODE_ISDECIMAL(cp) ? length : 0;
}

}  // namespace korvel::utf8
