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

/// A file object of the interpreter's own types whose calls have effects korvel knows (files.cpp):
/// memory (a BytesIO), or the regular file it names by device and inode.
struct KnownFile {
    bool memory = true;
    unsigned long long device = 0, inode = 0;
    bool same_file(const KnownFile& other) const {
        return !memory && !other.memory && device == other.device && inode == other.inode;
    }
};

/// An exact io.BytesIO, or an exact io.FileIO, io.BufferedReader or io.BufferedRandom over a
/// regular file, with no method replaced on the object: reading ahead and seeking back there is
/// seen by nobody, as long as no code of the caller's runs between two of the loop's reads.
/// Otherwise nothing.
std::optional<KnownFile> known_reader(py::handle file);
/// Whether `encoding` (an exact str) names a codec that the interpreter runs itself, without its
/// codec registry: UTF-8, ASCII, Latin-1. Decoding and encoding with it runs no caller code.
bool builtin_codec(py::handle encoding);
/// Whether the writes of text onto `file` run no caller code and put nothing in `source`'s file:
/// an exact io.StringIO, or an exact io.TextIOWrapper of a built-in codec and error handler over
/// an exact io.BufferedWriter or io.BufferedRandom over another regular file, nothing replaced.
bool silent_text_writer(py::handle file, const KnownFile& source);
/// Whether `file` is an exact io.FileIO, io.BufferedWriter or io.BufferedRandom over a regular
/// file, nothing replaced: gathering its writes changes nothing but when the bytes arrive.
bool known_binary_writer(py::handle file);

/// The reads `file.read(n)` that a loop makes on a known reader, served from reads that grow
/// fourfold up to about rt::nogil_min_bytes. The handle is left where the loop's own calls would
/// have left it once settle() runs. When a large read fails with an error of the file (OSError,
/// MemoryError), the loop's own reads take over from there, so it finds what they find and fails
/// where they fail.
class ReadAhead {
public:
    /// Reads of `piece` bytes or fewer, from `position`, where the handle now stands.
    ReadAhead(py::handle file, long long position, std::size_t piece);
    long long tell() const { return pos_; }
    /// Moves tell(); settle() then puts the handle there, also after a failed read.
    void seek(long long position) {
        pos_ = position;
        failed_ = false;
    }
    /// What `file.read(n)` would give at tell() (n <= piece); tell() moves past it. Valid until
    /// the next read.
    std::string_view read(std::size_t n);
    /// Puts the handle at tell(). Nothing after a failed read: the handle stays as it left it.
    void settle();

private:
    void fill(std::size_t n);

    py::object seek_, read_, readinto_;
    std::size_t step_;      ///< the most read at a time
    std::size_t last_ = 0;  ///< what was read last
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;  ///< bytes held in data_, which start at start_ in the file
    long long start_, pos_;
    long long real_;  ///< where the handle is; -1 when not known
    bool small_ = false, failed_ = false;
};

/// The shared base64 decoder (cpp/lib/base64), under the name the module's files use.
using codec::Base64Decoder;

}  // namespace korvel::external::brevan
