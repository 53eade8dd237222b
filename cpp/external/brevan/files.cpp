// cpp/external/brevan/files.cpp — the caller's file objects whose calls have effects korvel
// knows, and reads of such a file served from large reads.
//
// Every read or write of a real file through a Python file object lets go of the GIL, and beside
// a busy thread taking it back waits up to a switch interval: a loop that reads 64 KB at a time
// spends most of its time waiting. On the interpreter's own file objects over a regular file (or
// memory) reading ahead and seeking back changes nothing the caller can see, as long as no code
// of the caller's runs between two reads (a writer, a codec): there the loops read megabytes at a
// time and leave the handle where their small reads would have; anywhere else they make the small
// reads themselves.
#include "brevan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace korvel::external::brevan {

using rt::index;

namespace {

/// Whether nothing in the instance dict of `obj` hides an attribute of its type (a method a
/// caller put on the object would be called instead of the type's).
bool plain(py::handle obj) {
    py::object dict = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(obj.ptr(), nullptr));
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    PyObject* key;
    PyObject* value;
    Py_ssize_t i = 0;
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()));
    while (PyDict_Next(dict.ptr(), &i, &key, &value)) {
        if (!PyUnicode_Check(key) || PyObject_HasAttr(type, key)) return false;
    }
    return true;
}

/// Whether `obj` is an exact instance of `module.type_name` with a plain instance dict.
bool is_exact(py::handle obj, py::handle module, const char* type_name) {
    PyObject* type = PyObject_GetAttrString(module.ptr(), type_name);
    if (!type) throw py::error_already_set();
    const bool exact = reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) == type;
    Py_DECREF(type);
    return exact && plain(obj);
}

/// `obj.name`, or an empty object for any failure (a detached or closed stream).
py::object attribute(py::handle obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (!value) PyErr_Clear();
    return py::reinterpret_steal<py::object>(value);
}

/// The regular file under an exact FileIO, if `raw` is one.
std::optional<KnownFile> regular_file(py::handle raw, py::handle io) {
    if (!raw || !is_exact(raw, io, "FileIO")) return std::nullopt;
    py::object fd = attribute(raw, "fileno");
    if (fd) fd = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(fd.ptr()));
    if (!fd) {
        PyErr_Clear();
        return std::nullopt;
    }
    struct stat st{};
    if (fstat(static_cast<int>(index(fd)), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return KnownFile{false, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

}  // namespace

std::optional<KnownFile> known_reader(py::handle file) {
    py::object io = rt::import("_io");
    if (is_exact(file, io, "BytesIO")) return KnownFile{};
    if (is_exact(file, io, "FileIO")) return regular_file(file, io);
    if (is_exact(file, io, "BufferedReader") || is_exact(file, io, "BufferedRandom")) {
        return regular_file(attribute(file, "raw"), io);
    }
    return std::nullopt;
}

bool builtin_codec(py::handle encoding) {
    if (!PyUnicode_CheckExact(encoding.ptr())) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(encoding.ptr(), &size);
    if (!utf8) {
        PyErr_Clear();
        return false;
    }
    // The names the interpreter decodes and encodes without its codec registry, as it spells them
    // after lowering the case and turning '_' and ' ' into '-'.
    std::string name(utf8, static_cast<std::size_t>(size));
    for (char& c : name) {
        if (c == '_' || c == ' ') c = '-';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* known : {"utf-8", "utf8", "ascii", "us-ascii", "latin-1", "latin1", "iso-8859-1", "iso8859-1"}) {
        if (name == known) return true;
    }
    return false;
}

namespace {

/// Whether `errors` names one of the interpreter's own error handlers, which no caller replaces.
bool builtin_errors(py::handle errors) {
    if (!PyUnicode_CheckExact(errors.ptr())) return false;
    for (const char* known :
         {"strict", "ignore", "replace", "surrogateescape", "surrogatepass", "backslashreplace", "xmlcharrefreplace"}) {
        if (PyUnicode_CompareWithASCIIString(errors.ptr(), known) == 0) return true;
    }
    return false;
}

/// The regular file under an exact io.BufferedWriter or io.BufferedRandom, nothing replaced.
std::optional<KnownFile> buffered_writer(py::handle file, py::handle io) {
    if (!file || !(is_exact(file, io, "BufferedWriter") || is_exact(file, io, "BufferedRandom"))) {
        return std::nullopt;
    }
    return regular_file(attribute(file, "raw"), io);
}

}  // namespace

bool silent_text_writer(py::handle file, const KnownFile& source) {
    py::object io = rt::import("_io");
    if (is_exact(file, io, "StringIO")) return true;
    if (!is_exact(file, io, "TextIOWrapper")) return false;
    const std::optional<KnownFile> target = buffered_writer(attribute(file, "buffer"), io);
    if (!target || target->same_file(source)) return false;
    py::object encoding = attribute(file, "encoding"), errors = attribute(file, "errors");
    return encoding && errors && builtin_codec(encoding) && builtin_errors(errors);
}

bool known_binary_writer(py::handle file) {
    py::object io = rt::import("_io");
    if (is_exact(file, io, "FileIO")) return regular_file(file, io).has_value();
    return buffered_writer(file, io).has_value();
}

ReadAhead::ReadAhead(py::handle file, long long position, std::size_t piece)
    : seek_(file.attr("seek"_py)),
      read_(file.attr("read"_py)),
      readinto_(file.attr("readinto"_py)),
      step_(std::max(piece, rt::nogil_min_bytes / piece * piece)),
      start_(position),
      pos_(position),
      real_(position) {}

std::string_view ReadAhead::read(std::size_t n) {
    if (!(start_ <= pos_ && pos_ + static_cast<long long>(n) <= start_ + static_cast<long long>(size_))) fill(n);
    const auto offset = static_cast<std::size_t>(pos_ - start_);
    const std::size_t served = std::min(n, size_ - std::min(offset, size_));
    pos_ += static_cast<long long>(served);
    return std::string_view(data_.get() + offset, served);
}

void ReadAhead::fill(std::size_t n) {
    const long long end = start_ + static_cast<long long>(size_);
    std::size_t kept = 0;
    if (!small_ && start_ <= pos_ && pos_ <= end && real_ == end) {
        // The bytes from pos_ on are here and the handle stands after them: read on from there.
        kept = static_cast<std::size_t>(end - pos_);
    } else if (real_ != pos_) {
        seek_(pos_);
        real_ = pos_;
    }
    // A search that ends early costs no more than the loop's own read; a long one soon reads
    // step_ bytes at a time.
    const std::size_t want = small_ ? n : std::min(step_, std::max(n, 4 * last_));
    const char* rest = kept ? data_.get() + (pos_ - start_) : nullptr;  // pos_ may lie before the block
    if (kept + want > capacity_) {
        // Room for what is kept (always less than n) beside the read: at the most read, once.
        capacity_ = want + n;
        std::unique_ptr<char[]> larger(new char[capacity_]);
        if (kept) std::memcpy(larger.get(), rest, kept);
        data_ = std::move(larger);
    } else if (kept) {
        std::memmove(data_.get(), rest, kept);
    }
    start_ = pos_;
    size_ = kept;
    last_ = want;
    if (small_) {
        try {
            py::object chunk = read_(py::int_(n));
            rt::Buffer bytes(chunk);
            const std::size_t got = std::min(bytes.bytes().size(), capacity_);
            std::memcpy(data_.get(), bytes.data(), got);
            size_ = got;
            real_ = pos_ + static_cast<long long>(got);
        } catch (...) {
            failed_ = true;
            throw;
        }
        return;
    }
    try {
        py::object view = py::reinterpret_steal<py::object>(
            PyMemoryView_FromMemory(data_.get() + kept, static_cast<Py_ssize_t>(want), PyBUF_WRITE));
        if (!view) throw py::error_already_set();
        const long long got = index(readinto_(view));
        size_ += static_cast<std::size_t>(got);
        real_ += got;
        return;
    } catch (py::error_already_set& e) {
        // An error of the file may lie beyond the bytes the loop asks for: from here on the
        // loop's own reads, so that it finds what they find and fails where they fail.
        small_ = e.matches(PyExc_OSError) || e.matches(PyExc_MemoryError);
        failed_ = !small_;
        if (failed_) throw;
    } catch (...) {
        failed_ = true;
        throw;
    }
    real_ = -1;  // wherever the failed read left it
    fill(n);
}

void ReadAhead::settle() {
    if (failed_ || real_ == pos_) return;
    seek_(pos_);
    real_ = pos_;
}

}  // namespace korvel::external::brevan
