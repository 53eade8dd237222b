// cpp/external/brevan/brevan.h — the declarations and bodies of korvel.external.brevan, shared
// between the files of the module. module.cpp runs the declarations in the module's order.
#pragma once

#include <korvel/rt.h>

#include "base64/base64.h"

#include <cstddef>
#include <memory>
#include <optional>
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

/// What the names that the loops look up stood for at import (files.cpp). A shortcut past a loop
/// runs only while each name it would look up still stands for this: one pointer compare a name.
/// Kept for the life of the process, as the module's constants.
struct Originals {
    PyObject* streamed_dict = nullptr;  ///< `_StreamedDict`
    /// The entries of `_StreamedDict.__dict__` that the loops reach through `self` or `cls`.
    PyObject* stream_dict_value = nullptr;
    PyObject* find_word_position = nullptr;
    PyObject* stream_between_strings = nullptr;
    PyObject* base64 = nullptr;  ///< the module globals `base64` and `zlib`, and what the loops call on them
    PyObject* b64decode = nullptr;
    PyObject* b64encode = nullptr;
    PyObject* binascii = nullptr;  ///< base64's own `binascii` and the C function b64encode calls
    PyObject* b2a_base64 = nullptr;
    PyObject* zlib = nullptr;
    PyObject* decompressobj = nullptr;
    PyObject* zlib_error = nullptr;  ///< what zlib's decompressor raises
    PyObject* file_type = nullptr;  ///< `File`, its `open_binary`, and the globals and builtins it reads `open` from
    PyObject* open_binary = nullptr;
    PyObject* file_globals = nullptr;
    PyObject* builtins = nullptr;
    PyObject* open = nullptr;
};
/// Notes the originals, once the module's classes are declared.
void keep_originals(rt::Module& m);
const Originals& originals();
/// Whether `self` is an exact `_StreamedDict` with the generic attribute look-up, nothing on the
/// instance, whose class holds its own streamed members (own_members).
bool own_streamed_dict(py::handle self);
/// Whether the class dict of `type` holds the original `stream_dict_value`, `_find_word_position`
/// and `_stream_between_strings`.
bool own_members(PyTypeObject* type);
/// Whether `file` is an exact `File` with nothing on the instance, whose `open_binary` is the
/// original and opens with the builtin `open`.
bool own_file(py::handle file);
/// Whether `module` (a global read now) is `original` and its attribute `name` is `function`.
bool own_function(py::handle module, PyObject* original, py::handle name, PyObject* function);
/// Whether `base64` (a global read now) is the module's own, with its own b64encode, which calls
/// the original `binascii.b2a_base64`: that C function then gives what b64encode gives, and runs no
/// Python code.
bool own_encoder(py::handle base64);

/// A file the loops may read ahead in (files.cpp): its device and inode, 0 for memory, and the
/// descriptor it was read through, -1 for memory.
struct KnownFile {
    unsigned long long device = 0, inode = 0;
    int descriptor = -1;
    /// Whether the descriptor's position is the handle's: a FileIO. Not a buffered reader: a seek
    /// and a read into its buffer leave its descriptor where it was while the reader stands before
    /// it.
    bool descriptor_tells = false;
    bool same_file(const KnownFile& other) const {
        return inode != 0 && device == other.device && inode == other.inode;
    }
};

/// The file under `file` when it is an exact BytesIO, FileIO, BufferedReader or BufferedRandom
/// (over a regular file), nothing put on the instance: reading ahead and seeking back runs no
/// caller code. Otherwise nothing.
std::optional<KnownFile> known_reader(py::handle file);
/// Whether `file`, a known reader, still is one over the same file (or memory).
bool still_known(py::handle file, const KnownFile& known);
/// Whether `file` is an exact BufferedWriter, BufferedRandom or FileIO on a regular file, with
/// nothing put on the instance: what reaches it between two writes is nobody else's.
bool known_writer(py::handle file);
/// The exact FileIO a known writer writes through (itself, or a buffered writer's raw), or none.
py::object raw_writer(py::handle file);
/// Whether nothing in the instance dict of `obj` hides an attribute of its type (a method put on
/// the instance would be called instead of the type's).
bool plain(py::handle obj);
/// `codec`'s decoding of `size` bytes at `data` (strict); on failure runs `before_raising` with
/// the error set aside (what the loop did before it), then raises the error, or what
/// `before_raising` raised.
template <class F>
py::object decode_or_raise(const char* data, std::size_t size, const std::string& codec, F&& before_raising) {
    PyObject* text = PyUnicode_Decode(data, static_cast<Py_ssize_t>(size), codec.c_str(), nullptr);
    if (text) return py::reinterpret_steal<py::object>(text);
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        before_raising();
    } catch (...) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        throw;
    }
    PyErr_Restore(type, value, traceback);
    throw py::error_already_set();
}

/// `file.name(args...)` for a known file: the method of its type, looked up on the type alone and
/// called through a vectorcall that makes no object the collector tracks (no bound method, no
/// tuple). The instance dict of a known file has nothing of that name, but code that ran since it
/// was looked at may have put a key there whose comparison a look-up in it would run (a key that
/// is not an exact str): nothing else runs between the look-up and the call.
template <class... Args>
py::object call_own(py::handle file, py::handle name, Args... args) {
    auto method = py::reinterpret_steal<py::object>(
        PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(file.ptr())), name.ptr()));
    if (!method) throw py::error_already_set();
    PyObject* stack[] = {file.ptr(), args.ptr()...};
    PyObject* result = PyObject_Vectorcall(method.ptr(), stack, sizeof...(Args) + 1, nullptr);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

/// The most bytes one step of the loops reads, writes or decompresses ahead, once the steps wait
/// for the GIL (the extraction's): the blocks of those steps are kept for the next call up to that.
constexpr std::size_t largest_read = std::size_t{8} << 20;

/// Reads of megabytes from a known reader into one buffer, reused: a fresh object of megabytes
/// for each read costs its page faults, more than the read. The buffer is kept for the next
/// search or extraction, which would otherwise fault its pages in again.
class LargeReads {
public:
    /// `known`: the known reader's file, which read_at reads through a descriptor asked of the
    /// reader for each read; none for memory.
    LargeReads(py::handle file, const std::optional<KnownFile>& known);
    ~LargeReads();
    LargeReads(const LargeReads&) = delete;
    LargeReads& operator=(const LargeReads&) = delete;
    /// Keeps the last `keep` bytes of the window at its front and reads up to `size` bytes at
    /// `position` after them; the handle does not move. A file's are read with pread (the GIL let
    /// go for a large read) through the descriptor the reader gives now, memory's by the handle's
    /// own seek and read, which run nothing else, and a seek back. Returns how many it read (0 at
    /// the end of the file), or -1 when the reader is no longer the known one (closed, say) or the
    /// read fails: the handle's own read then meets the error.
    long long read_at(long long position, std::size_t size, std::size_t keep = 0);
    /// The bytes kept and read last.
    std::string_view window() const { return {buffer_.get() + start_, size_}; }
    /// Forgets the window (the next read keeps nothing).
    void clear() { size_ = 0; }

private:
    /// Room for `keep` bytes of the window and `size` after them, the kept ones at the front, for
    /// a read at `position`.
    char* make_room(std::size_t size, std::size_t keep, long long position);

    py::handle file_;
    std::optional<KnownFile> known_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;  ///< where the window starts in the buffer
    std::size_t size_ = 0;
};

/// Whether `encoding` names a codec the interpreter keeps to itself (UTF-8, ASCII, Latin-1).
bool builtin_codec(py::handle encoding);
/// Whether one write of several whole pieces of text to `file` (each at least `piece_characters`
/// long, none but the last ending in a carriage return) leaves what their writes one by one would:
/// an exact StringIO, or an exact TextIOWrapper over another regular file whose encoding encodes
/// the text (`ascii_text`: only ASCII; else any strictly decoded text) and whose chunk each piece
/// passes. (A StringIO that translates newlines does so write by write: a carriage return that
/// ends one write and a line feed that starts the next give two line ends, one when joined.)
bool known_text_writer(py::handle file, const KnownFile& source, bool ascii_text, std::size_t piece_characters);

/// The shared base64 decoder (cpp/lib/base64), under the name the module's files use.
using codec::Base64Decoder;

}  // namespace korvel::external::brevan
