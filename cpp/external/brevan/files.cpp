// cpp/external/brevan/files.cpp — the file objects on which the loops may read ahead and gather
// writes: the interpreter's own, exactly, with nothing put on the instance, over a regular file or
// memory. Their calls run no code of the caller's, so between two of a loop's steps nobody looks;
// beside a busy thread each short read or write that lets go of the GIL may cost a switch interval,
// and large ones let go far less often.
#include "brevan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <cstring>

namespace korvel::external::brevan {

using rt::index;

namespace {

/// The interpreter's own file types, noted at import.
enum IoType { io_bytes, io_file, io_reader, io_writer, io_random, io_string, io_text, io_types };
PyObject* io_type[io_types] = {};

/// Whether `obj` is an exact `_io` type of `kind` with a plain instance dict.
bool is_exact(py::handle obj, IoType kind) {
    return obj && reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) == io_type[kind] && plain(obj);
}

/// `obj.name`, or an empty object for any failure (a detached or closed stream).
py::object attribute(py::handle obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (!value) PyErr_Clear();
    return py::reinterpret_steal<py::object>(value);
}

/// The regular file under `raw` when it is an exact FileIO of one.
std::optional<KnownFile> regular_file(py::handle raw) {
    if (!is_exact(raw, io_file)) return std::nullopt;
    const int descriptor = PyObject_AsFileDescriptor(raw.ptr());
    if (descriptor < 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    struct stat st{};
    if (fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return KnownFile{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), descriptor,
                     true};
}

/// The regular file under an exact BufferedWriter or BufferedRandom.
std::optional<KnownFile> buffered_writer(py::handle file) {
    if (!is_exact(file, io_writer) && !is_exact(file, io_random)) return std::nullopt;
    return regular_file(attribute(file, "raw"));
}

/// Whether `name` (lower case, '_' and ' ' as '-') is one of `names`.
bool named(py::handle encoding, std::initializer_list<const char*> names) {
    if (!PyUnicode_CheckExact(encoding.ptr())) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(encoding.ptr(), &size);
    if (!utf8) {
        PyErr_Clear();
        return false;
    }
    std::string name(utf8, static_cast<std::size_t>(size));
    for (char& c : name) {
        if (c == '_' || c == ' ') c = '-';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* known : names) {
        if (name == known) return true;
    }
    return false;
}

}  // namespace

/// Whether nothing in the instance dict of `obj` hides an attribute of its type, and a look-up in
/// it runs no Python code: a key that is not an exact str (its __hash__ or __eq__ may change the
/// dict, or free the key) makes the object the caller's.
bool plain(py::handle obj) {
    if (rt::attribute_lookup_may_run_code(obj.ptr())) return false;
    PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    auto owned = py::reinterpret_steal<py::object>(dict);
    PyObject* key;
    Py_ssize_t i = 0;
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()));
    while (PyDict_Next(dict, &i, &key, nullptr)) {
        // Exact str keys, looked up in the interpreter's or korvel's own classes: nothing runs.
        if (!PyUnicode_CheckExact(key) || PyObject_HasAttr(type, key)) return false;
    }
    return true;
}

bool known_writer(py::handle file) {
    if (is_exact(file, io_file)) return regular_file(file).has_value();
    return buffered_writer(file).has_value();
}

py::object raw_writer(py::handle file) {
    if (is_exact(file, io_file)) return regular_file(file) ? py::reinterpret_borrow<py::object>(file) : py::object();
    if (!buffered_writer(file)) return {};
    return attribute(file, "raw");
}

std::optional<KnownFile> known_reader(py::handle file) {
    if (is_exact(file, io_bytes)) return KnownFile{};
    if (is_exact(file, io_file)) return regular_file(file);
    if (!is_exact(file, io_reader) && !is_exact(file, io_random)) return std::nullopt;
    std::optional<KnownFile> known = regular_file(attribute(file, "raw"));
    if (known) known->descriptor_tells = false;
    return known;
}

bool still_known(py::handle file, const KnownFile& known) {
    const std::optional<KnownFile> still = known_reader(file);
    return still && still->device == known.device && still->inode == known.inode;
}

namespace {
/// The buffer one finished LargeReads left for the next: up to the largest read with what it keeps.
rt::Spare<std::unique_ptr<char[]>> spare_buffer(largest_read + (std::size_t{1} << 17));
}  // namespace

LargeReads::LargeReads(py::handle file, const std::optional<KnownFile>& known)
    : file_(file), known_(known && known->descriptor >= 0 ? known : std::nullopt) {
    capacity_ = spare_buffer.take(buffer_);
}

LargeReads::~LargeReads() { spare_buffer.give(buffer_, capacity_); }

namespace {
/// How far a window may start past its buffer's start: a read lands where its first byte's place in
/// a page matches its position's in the file. The kernel copies from the page cache several times
/// slower to an address that stands a little after its source's within a page (a 35 MB search
/// from offset 13: 16 ms; from offset 16, where a buffer's block starts, 4 ms).
constexpr std::size_t page = 4096;
}  // namespace

char* LargeReads::make_room(std::size_t size, std::size_t keep, long long position) {
    keep = std::min(keep, size_);
    const char* kept = buffer_ ? buffer_.get() + start_ + size_ - keep : nullptr;
    // The offset at which `keep` bytes and then the read's first byte, at `position`, land in step.
    auto in_step = [&](const char* base) {
        return (static_cast<std::size_t>(position) - keep - reinterpret_cast<std::uintptr_t>(base)) % page;
    };
    if (capacity_ < page + keep + size) {
        // Not filled first: the reads write it, and touching megabytes twice costs their page faults.
        std::unique_ptr<char[]> bigger(new char[page + keep + size]);
        start_ = in_step(bigger.get());
        if (keep) std::copy_n(kept, keep, bigger.get() + start_);
        buffer_ = std::move(bigger);
        capacity_ = page + keep + size;
    } else {
        start_ = in_step(buffer_.get());
        if (keep) std::memmove(buffer_.get() + start_, kept, keep);
    }
    size_ = keep;
    return buffer_.get() + start_ + keep;
}

long long LargeReads::read_at(long long position, std::size_t size, std::size_t keep) {
    char* into = make_room(size, keep, position);
    // Looked at again, as other code may have run since (another thread, a handler); a file's
    // descriptor is asked of it now, after checking that it is open and over the same file: one
    // kept from before may belong to another file since.
    const std::optional<KnownFile> now = known_reader(file_);
    if (!now || (known_ && !now->same_file(*known_))) return -1;
    if (!known_) {
        // Memory: its seek, readinto and tell let nothing else run. Straight into the window: a
        // fresh object of this size would come as new pages at every read.
        auto view = py::reinterpret_steal<py::object>(
            PyMemoryView_FromMemory(into, static_cast<Py_ssize_t>(size), PyBUF_WRITE));
        if (!view) throw py::error_already_set();
        py::object here = call_own(file_, "tell"_py);
        call_own(file_, "seek"_py, py::int_(position));
        py::object read = call_own(file_, "readinto"_py, view);
        call_own(file_, "seek"_py, here);
        // Nothing may write the window after the call.
        view.attr("release"_py)();
        const auto n =
            static_cast<std::size_t>(std::clamp<long long>(index(read), 0, static_cast<long long>(size)));
        size_ += n;
        return static_cast<long long>(n);
    }
    const int descriptor = now->descriptor;
    const long long n = rt::without_gil(size, [&]() -> long long {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t r =
                pread(descriptor, into + done, size - done, static_cast<off_t>(position) + static_cast<off_t>(done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        return static_cast<long long>(done);
    });
    if (size >= rt::nogil_min_bytes) {
        // Let go of the GIL: another thread may have closed the reader meanwhile, and the number
        // gone to another file before the read began.
        const std::optional<KnownFile> after = known_reader(file_);
        if (!after || after->descriptor != descriptor || !after->same_file(*known_)) return -1;
    }
    if (n > 0) size_ += static_cast<std::size_t>(n);
    return n;
}

bool builtin_codec(py::handle encoding) {
    // The codecs the interpreter decodes and encodes without its registry, where a caller's
    // codec could stand.
    return named(encoding, {"utf-8", "utf8", "ascii", "us-ascii", "latin-1", "latin1", "iso-8859-1", "iso8859-1"});
}

bool known_text_writer(py::handle file, const KnownFile& source, bool ascii_text, std::size_t piece_characters) {
    if (is_exact(file, io_string)) return true;
    if (!is_exact(file, io_text)) return false;
    const std::optional<KnownFile> target = buffered_writer(attribute(file, "buffer"));
    if (!target || target->same_file(source)) return false;
    // Every text the loop writes encodes (no error handler runs), and each whole piece passes
    // the writer's chunk, so one write of several pieces reaches the file as their writes would.
    py::object encoding = attribute(file, "encoding"), chunk = attribute(file, "_CHUNK_SIZE");
    if (!encoding || !chunk || !PyLong_CheckExact(chunk.ptr())) return false;
    const bool encodes = ascii_text ? builtin_codec(encoding) : named(encoding, {"utf-8", "utf8"});
    const long long chunk_size = PyLong_AsLongLong(chunk.ptr());
    if (chunk_size == -1 && PyErr_Occurred()) PyErr_Clear();
    return encodes && chunk_size > 0 && static_cast<std::size_t>(chunk_size) <= piece_characters;
}

namespace {
Originals kept;

/// A new reference to the entry `name` of the dict of `type`, or null.
PyObject* class_entry(PyObject* type, const char* name) {
    PyObject* entry = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(type)->tp_dict, name);
    Py_XINCREF(entry);
    return entry;
}

/// Whether the entry `name` of `dict` is `original`, and looking it up runs no Python code: in a
/// dict with a key that is not an exact str, the look-up is the loop's.
bool holds(PyObject* dict, py::handle name, PyObject* original) {
    if (rt::lookup_may_run_code(dict)) return false;
    PyObject* entry = PyDict_GetItemWithError(dict, name.ptr());
    if (!entry && PyErr_Occurred()) throw py::error_already_set();
    return entry == original;
}
}  // namespace

void keep_originals(rt::Module& m) {
    py::object io = rt::import("_io");
    const char* io_names[io_types] = {"BytesIO",        "FileIO",   "BufferedReader", "BufferedWriter",
                                      "BufferedRandom", "StringIO", "TextIOWrapper"};
    for (int i = 0; i < io_types; ++i) io_type[i] = py::object(io.attr(io_names[i])).release().ptr();
    kept.streamed_dict = m.get("_StreamedDict").release().ptr();
    kept.stream_dict_value = class_entry(kept.streamed_dict, "stream_dict_value");
    kept.find_word_position = class_entry(kept.streamed_dict, "_find_word_position");
    kept.stream_between_strings = class_entry(kept.streamed_dict, "_stream_between_strings");
    kept.base64 = m.get("base64").release().ptr();
    kept.b64decode = py::object(py::handle(kept.base64).attr("b64decode")).release().ptr();
    kept.b64encode = py::object(py::handle(kept.base64).attr("b64encode")).release().ptr();
    kept.binascii = py::object(py::handle(kept.base64).attr("binascii")).release().ptr();
    kept.b2a_base64 = py::object(py::handle(kept.binascii).attr("b2a_base64")).release().ptr();
    kept.zlib = m.get("zlib").release().ptr();
    kept.decompressobj = py::object(py::handle(kept.zlib).attr("decompressobj")).release().ptr();
    kept.zlib_error = py::object(py::handle(kept.zlib).attr("error")).release().ptr();
    kept.file_type = m.get("File").release().ptr();
    kept.open_binary = class_entry(kept.file_type, "open_binary");
    kept.file_globals = PyFunction_Check(kept.open_binary) ? PyFunction_GetGlobals(kept.open_binary) : nullptr;
    kept.builtins = PyModule_GetDict(rt::import("builtins").release().ptr());
    // Held like every original: a pointer compared later must never be a freed object's address.
    kept.open = Py_XNewRef(PyDict_GetItemString(kept.builtins, "open"));
}

const Originals& originals() { return kept; }

bool own_streamed_dict(py::handle self) {
    auto* type = Py_TYPE(self.ptr());
    // A __getattribute__ or __getattr__ of the caller's sees every name the loop reads.
    if (reinterpret_cast<PyObject*>(type) != kept.streamed_dict || type->tp_getattro != PyObject_GenericGetAttr ||
        !plain(self)) {
        return false;
    }
    return own_members(type);
}

bool own_members(PyTypeObject* type) {
    // Patched on the class (unittest.mock.patch.object does so), a method is the caller's.
    PyObject* dict = type->tp_dict;
    return holds(dict, "stream_dict_value"_py, kept.stream_dict_value) &&
           holds(dict, "_find_word_position"_py, kept.find_word_position) &&
           holds(dict, "_stream_between_strings"_py, kept.stream_between_strings);
}

bool own_file(py::handle file) {
    auto* type = Py_TYPE(file.ptr());
    if (reinterpret_cast<PyObject*>(type) != kept.file_type || type->tp_getattro != PyObject_GenericGetAttr ||
        !plain(file) || !kept.file_globals || !holds(type->tp_dict, "open_binary"_py, kept.open_binary)) {
        return false;
    }
    // The `open` that open_binary calls: no module-level name of its own, the builtin itself.
    return holds(kept.file_globals, "open"_py, nullptr) && holds(kept.builtins, "open"_py, kept.open);
}

bool own_function(py::handle module, PyObject* original, py::handle name, PyObject* function) {
    if (module.ptr() != original || !Py_IS_TYPE(module.ptr(), &PyModule_Type)) return false;
    PyObject* dict = PyModule_GetDict(module.ptr());  // borrowed
    return dict && holds(dict, name, function);
}

bool own_encoder(py::handle base64) {
    if (!own_function(base64, kept.base64, "b64encode"_py, kept.b64encode)) return false;
    // b64encode's own look-up: base64's global binascii and its b2a_base64.
    PyObject* dict = PyModule_GetDict(base64.ptr());
    return holds(dict, "binascii"_py, kept.binascii) &&
           own_function(kept.binascii, kept.binascii, "b2a_base64"_py, kept.b2a_base64);
}

}  // namespace korvel::external::brevan
