// cpp/lib/utf8/source.h — the UTF-8 bytes of a str that a scanner reads, and the str of a piece of
// them. A str with lone surrogates (a file decoded with errors="surrogateescape") has no UTF-8
// form; its "surrogatepass" form, in which a surrogate is the three bytes of its code point, is
// read instead: a surrogate is neither white space, digit nor line end, as for a str pattern, and
// decode() gives the pieces back with the same characters. So such text reads as the patterns
// read it. Long texts are encoded, decoded and copied with looks for signals along the way, so
// Ctrl-C ends the read of a file of hundreds of megabytes at once.
#pragma once

#include <korvel/rt.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace korvel::utf8 {

namespace py = pybind11;

/// A text of more than this many code points or bytes is encoded, decoded or copied with looks
/// for signals along the way, decoded and copied this many bytes at a time: the interpreter's own
/// conversion of a gigabyte in one piece holds Ctrl-C off for most of a second.
inline constexpr std::size_t piece_bytes = std::size_t{1} << 22;

namespace detail {

/// Characters handled between two steps of a checkpoint in the loops below.
inline constexpr std::size_t chars_per_step = std::size_t{1} << 16;

/// Writes the UTF-8 of `n` characters of one width from `s` to `out` and returns the end of what
/// it wrote. A surrogate gets the three bytes of its code point, as "surrogatepass" writes it (str
/// holds a pair as two characters, so no two characters make one sequence).
template <class Char>
char* put_utf8(const Char* s, std::size_t n, char* out, rt::Checkpoint& check) {
    auto byte = [](Py_UCS4 bits) { return static_cast<char>(bits); };
    for (std::size_t from = 0; from < n; from += chars_per_step) {
        const std::size_t to = std::min(n, from + chars_per_step);
        for (std::size_t i = from; i < to; ++i) {
            const Py_UCS4 c = s[i];
            if (c < 0x80) {
                *out++ = byte(c);
            } else if (c < 0x800) {
                *out++ = byte(0xC0 | (c >> 6));
                *out++ = byte(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *out++ = byte(0xE0 | (c >> 12));
                *out++ = byte(0x80 | ((c >> 6) & 0x3F));
                *out++ = byte(0x80 | (c & 0x3F));
            } else {
                *out++ = byte(0xF0 | (c >> 18));
                *out++ = byte(0x80 | ((c >> 12) & 0x3F));
                *out++ = byte(0x80 | ((c >> 6) & 0x3F));
                *out++ = byte(0x80 | (c & 0x3F));
            }
        }
        check(256);
    }
    return out;
}

/// Frees what std::malloc gave.
struct Free {
    void operator()(char* p) const { std::free(p); }
};

/// The str of `t` with "surrogatepass", in one piece.
inline py::str decode_whole(std::string_view t) { return rt::from_utf8(t, "surrogatepass"); }

}  // namespace detail

/// The UTF-8 bytes of a str: kept by the str object, which this object holds, or by this object
/// for a long text that is not ASCII and for text with lone surrogates. The str is held because a
/// scan lets other threads run between its steps: the attribute that gave the str may be
/// rebound meanwhile.
class Source {
public:
    /// `text` must be a str.
    explicit Source(py::handle text) : str_(py::reinterpret_borrow<py::object>(text)) {
        if (PyUnicode_GetLength(text.ptr()) < 0) throw py::error_already_set();  // ready on 3.11
        const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
        if (PyUnicode_IS_ASCII(text.ptr()) || n <= piece_bytes) {
            own_bytes(text);
            return;
        }
        // The interpreter's encoder runs in one piece: this one runs without the GIL, in one pass
        // into room for the widest UTF-8 of the str's width, then shrinks the buffer in place. Pages
        // never written are never taken; a pass to measure first would read the text twice, which
        // takes twice as long.
        const int kind = PyUnicode_KIND(text.ptr());
        const void* data = PyUnicode_DATA(text.ptr());
        const std::size_t most = n * (kind == PyUnicode_1BYTE_KIND ? 2 : kind == PyUnicode_2BYTE_KIND ? 3 : 4);
        own_.reset(static_cast<char*>(std::malloc(most)));
        if (!own_) throw std::bad_alloc();
        const std::size_t size =
            rt::without_gil_checking(n * static_cast<std::size_t>(kind), [&](rt::Checkpoint& check) {
                auto encode = [&](const auto* chars) {
                    return static_cast<std::size_t>(detail::put_utf8(chars, n, own_.get(), check) - own_.get());
                };
                if (kind == PyUnicode_1BYTE_KIND) return encode(static_cast<const Py_UCS1*>(data));
                if (kind == PyUnicode_2BYTE_KIND) return encode(static_cast<const Py_UCS2*>(data));
                return encode(static_cast<const Py_UCS4*>(data));
            });
        if (char* fit = static_cast<char*>(std::realloc(own_.get(), size))) {
            own_.release();
            own_.reset(fit);
        }
        text_ = std::string_view(own_.get(), size);
    }

    std::string_view text() const { return text_; }

private:
    /// The str's own UTF-8 bytes, or its "surrogatepass" form.
    void own_bytes(py::handle text) { text_ = rt::utf8_of(text, bytes_); }

    py::object str_;                           ///< the str read
    py::object bytes_;                         ///< the "surrogatepass" form of a short str that has no UTF-8 form
    std::unique_ptr<char, detail::Free> own_;  ///< the bytes of a long str that is not ASCII
    std::string_view text_;
};

/// A new str of `t`, which must be ASCII; a long one is copied a piece at a time.
inline py::str ascii_str(std::string_view t) {
    auto out = py::reinterpret_steal<py::str>(PyUnicode_New(static_cast<Py_ssize_t>(t.size()), 127));
    if (!out) throw py::error_already_set();
    for (std::size_t from = 0; from < t.size(); from += piece_bytes) {
        if (from > 0) rt::check_signals();
        const std::size_t n = std::min(piece_bytes, t.size() - from);
        std::memcpy(PyUnicode_1BYTE_DATA(out.ptr()) + from, t.data() + from, n);
    }
    return out;
}

/// The str of a piece of a Source's bytes (UnicodeDecodeError for bytes that are not UTF-8). A
/// long text is measured, then decoded a piece at a time; pieces end before a lead byte, so
/// none splits a character (a surrogate's three bytes included).
inline py::str decode(std::string_view t) {
    if (t.size() <= piece_bytes) return detail::decode_whole(t);
    // Characters are lead bytes; the largest byte tells the width (C2/C3 lead up to U+00FF, EF
    // up to U+FFFF, F0 to F4 beyond).
    struct Measure {
        std::size_t length = 0;
        unsigned char largest = 0;
    };
    const Measure m = rt::without_gil_checking(t.size(), [&](rt::Checkpoint& check) {
        Measure out;
        for (std::size_t from = 0; from < t.size(); from += detail::chars_per_step) {
            const std::size_t to = std::min(t.size(), from + detail::chars_per_step);
            for (std::size_t i = from; i < to; ++i) {
                const auto c = static_cast<unsigned char>(t[i]);
                out.length += (c & 0xC0) != 0x80;
                out.largest = std::max(out.largest, c);
            }
            check(256);
        }
        return out;
    });
    if (m.largest < 0x80) return ascii_str(t);
    const Py_UCS4 widest = m.largest < 0xC4 ? 0xFF : m.largest < 0xF0 ? 0xFFFF : 0x10FFFF;
    auto out = py::reinterpret_steal<py::str>(PyUnicode_New(static_cast<Py_ssize_t>(m.length), widest));
    if (!out) throw py::error_already_set();
    Py_ssize_t at = 0;
    for (std::size_t from = 0; from < t.size();) {
        rt::check_signals();
        std::size_t to = std::min(t.size(), from + piece_bytes);
        // Back to a lead byte: at most three steps in UTF-8; bytes that are not UTF-8 fail in
        // the next piece's decode.
        for (int back = 0; back < 3 && to < t.size() && (static_cast<unsigned char>(t[to]) & 0xC0) == 0x80; ++back) {
            --to;
        }
        const py::str part = detail::decode_whole(t.substr(from, to - from));
        const Py_ssize_t n = PyUnicode_GET_LENGTH(part.ptr());
        if (PyUnicode_CopyCharacters(out.ptr(), at, part.ptr(), 0, n) < 0) throw py::error_already_set();
        at += n;
        from = to;
    }
    return out;
}

}  // namespace korvel::utf8
