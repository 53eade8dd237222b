// cpp/lib/utf8/source.h — the UTF-8 bytes of a str that a scanner reads, and the str of a piece of
// them. A str with lone surrogates (a file decoded with errors="surrogateescape") has no UTF-8
// form; its "surrogatepass" form, in which a surrogate is the three bytes of its code point, is
// read instead: a surrogate is neither white space, digit nor line end, as for a str pattern, and
// decode() gives the pieces back with the same characters. So such text reads as the patterns
// read it.
#pragma once

#include <korvel/rt.h>

#include <cstddef>
#include <string_view>

namespace korvel::utf8 {

namespace py = pybind11;

/// The UTF-8 bytes of a str: kept by the str object, or by this object for text with lone
/// surrogates.
class Source {
public:
    /// `text` must be a str.
    explicit Source(py::handle text) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
        if (!data) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
            PyErr_Clear();
            PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
            if (!bytes) throw py::error_already_set();
            bytes_ = py::reinterpret_steal<py::object>(bytes);
            data = PyBytes_AS_STRING(bytes);
            size = PyBytes_GET_SIZE(bytes);
        }
        text_ = std::string_view(data, static_cast<std::size_t>(size));
    }

    std::string_view text() const { return text_; }

private:
    py::object bytes_;  ///< the "surrogatepass" form, when the str has no UTF-8 form
    std::string_view text_;
};

/// The str of a piece of a Source's bytes (UnicodeDecodeError for bytes that are not UTF-8).
inline py::str decode(std::string_view t) {
    PyObject* s = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogatepass");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

}  // namespace korvel::utf8
