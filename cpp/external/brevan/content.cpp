// cpp/external/brevan/content.cpp — the job content of `Brevan`: the two content hooks, the
// envelope in its dictionary and streamed forms, its upload, and the chunked base64 copy of a
// binary stream into the streamed form.
#include "brevan.h"

#include <cstring>
#include <vector>

namespace korvel::external::brevan::brevan {

namespace {

using rt::index;

/// Bytes per read of `_write_file_content_to_file`: 3 ** 10, a multiple of three, so the base64
/// texts of consecutive chunks join into the base64 text of the whole stream.
constexpr int copy_chunk_size = 59049;

/// `{**mapping}`: a new dictionary of the members of a mapping, TypeError for anything else.
py::dict unpacked(py::handle mapping) {
    try {
        return rt::merged(mapping, py::dict());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        // The text of the interpreter's DICT_UPDATE (ceval.c, 3.11).
        py::object type_name = py::type::of(mapping).attr("__name__"_py);
        rt::raise(PyExc_TypeError, rt::cat("'"_py, type_name, "' object is not a mapping"_py));
    }
}

/// The base64 text of a whole piece.
constexpr std::size_t copy_piece_text = copy_chunk_size / 3 * 4;
/// The fewest characters a whole piece decodes to (four bytes a character at most).
constexpr std::size_t copy_piece_characters = copy_chunk_size / 4;
/// Bytes read before one gathered write once the steps wait for the GIL: whole pieces, about 4 MB.
constexpr std::size_t copy_step = rt::nogil_min_bytes / copy_chunk_size * copy_chunk_size;

/// `chunk.decode(encoding)`: for exact bytes and an exact str, what bytes.decode does with them
/// (PyUnicode_FromEncodedObject), without looking the method up; its own call for anything else,
/// and for an encoding it refuses, which it then refuses with its own error.
py::object decoded(py::handle chunk, py::handle encoding) {
    if (PyBytes_CheckExact(chunk.ptr()) && PyUnicode_CheckExact(encoding.ptr())) {
        Py_ssize_t size = 0;
        const char* name = PyUnicode_AsUTF8AndSize(encoding.ptr(), &size);
        if (name && std::strlen(name) == static_cast<std::size_t>(size)) {
            PyObject* text =
                PyUnicode_Decode(PyBytes_AS_STRING(chunk.ptr()), PyBytes_GET_SIZE(chunk.ptr()), name, nullptr);
            if (!text) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(text);
        }
        PyErr_Clear();
    }
    return rt::call_method(chunk, "decode"_py)(encoding);
}

/// `base64.b64encode(chunk)` where the modules are their own (own_encoder): what its body does,
/// without its frame. binascii's own encoder runs no caller code on exact bytes.
py::object own_b64encode(py::handle chunk) {
    return rt::call(py::handle(originals().b2a_base64))(chunk, rt::kw<"newline">(py::handle(Py_False)));
}

/// The loop's steps for one piece `chunk` read from the source: false where it ends the copy (an
/// empty read), else its text written, each name looked up as the loop looks it up.
bool copy_piece(const rt::Args& a, py::handle file_to, py::object chunk, py::handle encoding, bool encode) {
    if (PyBytes_CheckExact(chunk.ptr()) ? PyBytes_GET_SIZE(chunk.ptr()) == 0 : !rt::truthy(chunk)) return false;
    if (encode) {
        py::object base64 = a.global("base64"_py);
        // Not where telling that the modules are their own scans their dicts at every piece.
        if (PyBytes_CheckExact(chunk.ptr()) && !rt::lookups_scan_keys() && own_encoder(base64)) {
            chunk = own_b64encode(chunk);
        } else {
            chunk = rt::call_method(base64, "b64encode"_py)(chunk);
        }
    }
    py::object text = decoded(chunk, encoding);
    rt::call_method(file_to, "write"_py)(text);
    return true;
}

/// The text of the last large gathered write, kept for the next one, of this call or a later one,
/// once nothing else holds it: a fresh text of megabytes comes as new pages at every step. It is
/// never freed, as the module's originals are not.
PyObject* spare_text = nullptr;

/// The texts of one step's whole pieces, for one write. ASCII ones go straight into one text of
/// the step's full length (the spare, for a large step); a piece that is not ASCII is joined with
/// the text before it and the pieces after it.
class Gathered {
public:
    /// `full`: the characters of the step's pieces where all are ASCII; `large`: a step whose text
    /// the spare keeps.
    Gathered(std::size_t full, bool large) : full_(full), large_(large) {}

    /// Appends `size` ASCII characters at `data`.
    void add_ascii(const char* data, std::size_t size) {
        if (!rest_.empty() || filled_ + size > full_) {
            add(text_of(data, size));
            return;
        }
        if (!into_) into_ = new_text(full_);
        std::memcpy(static_cast<char*>(PyUnicode_DATA(into_.ptr())) + filled_, data, size);
        filled_ += size;
    }

    /// Appends a text.
    void add(py::object text) {
        if (rest_.empty() && PyUnicode_IS_ASCII(text.ptr())) {
            const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
            if (filled_ + size <= full_) {
                add_ascii(static_cast<const char*>(PyUnicode_DATA(text.ptr())), size);
                return;
            }
        }
        if (rest_.empty() && filled_)
            rest_.push_back(text_of(static_cast<const char*>(PyUnicode_DATA(into_.ptr())), filled_));
        rest_.push_back(std::move(text));
    }

    /// Writes the pieces' text by `file.write`, where there is any.
    void write_to(py::handle file) {
        if (!rest_.empty()) {
            file.attr("write"_py)(""_py.attr("join"_py)(rt::list_of(std::move(rest_))));
        } else if (filled_ == full_) {
            file.attr("write"_py)(into_);
        } else if (filled_) {
            // A step that ends short (the file's end, say): the text shows its first characters
            // alone, where a fresh text of megabytes would come as new pages.
            set_length(into_.ptr(), filled_);
            file.attr("write"_py)(into_);
        }
        if (into_) keep(std::move(into_));
    }

private:
    /// A text of `size` ASCII characters to fill: the spare, where its length is that.
    py::object new_text(std::size_t size) const {
        if (large_ && spare_text && static_cast<std::size_t>(PyUnicode_GET_LENGTH(spare_text)) == size) {
            return py::reinterpret_steal<py::object>(std::exchange(spare_text, nullptr));
        }
        auto text = py::reinterpret_steal<py::object>(PyUnicode_New(static_cast<Py_ssize_t>(size), 127));
        if (!text) throw py::error_already_set();
        return text;
    }

    /// A new text of the `size` ASCII characters at `data`.
    static py::object text_of(const char* data, std::size_t size) {
        auto text = py::reinterpret_steal<py::object>(PyUnicode_New(static_cast<Py_ssize_t>(size), 127));
        if (!text) throw py::error_already_set();
        std::memcpy(PyUnicode_DATA(text.ptr()), data, size);
        return text;
    }

    /// Sets the length of `text`, a compact ASCII text made here that nothing else holds, to
    /// `size`, at most the length it was made with: its block keeps its room, and the length it
    /// was made with can be set back. Its hash, once its characters change, is made again.
    static void set_length(PyObject* text, std::size_t size) {
        auto* ascii = reinterpret_cast<PyASCIIObject*>(text);
        ascii->length = static_cast<Py_ssize_t>(size);
        ascii->hash = -1;
        static_cast<char*>(PyUnicode_DATA(text))[size] = '\0';
    }

    /// Keeps a written text as the spare, at its full length, where the writer left no reference
    /// to it, interned it or gave it other forms; a text the writer holds stays as it saw it.
    void keep(py::object text) const {
        PyObject* t = text.ptr();
        if (!large_ || Py_REFCNT(t) != 1 || PyUnicode_CHECK_INTERNED(t)) return;
#if PY_VERSION_HEX < 0x030C0000
        if (reinterpret_cast<PyASCIIObject*>(t)->wstr) return;
#endif
        set_length(t, full_);
        Py_XDECREF(std::exchange(spare_text, text.release().ptr()));
    }

    std::size_t full_;
    bool large_;
    py::object into_;  ///< full_ characters, the first filled_ of them the pieces'
    std::size_t filled_ = 0;
    std::vector<py::object> rest_;  ///< once a piece is not ASCII: the text before it, it, and those after
};

/// The copy of `write_file_content_to_file` from a known reader into a text writer whose writes
/// run no caller code but the signal handlers (a buffered writer runs them after each large write,
/// as it does for the loop's), from the reader's position, while `base64.b64encode` is the
/// module's own and its encoder binascii's C function (own_encoder), called directly: Python code
/// run inside b64encode could run handlers with the reader ahead.
///
/// The reader is the caller's, and another thread may use it at any time (close it, say): it gets
/// the loop's calls and no others, a read of one piece each. Only the writes gather: the texts of
/// the whole pieces read, a few megabytes of them (the first piece alone: a writer that refuses it
/// does so at the loop's first write), go in one write, which ends after a piece that ends in a
/// carriage return. A piece that the loop's own steps must take (a short one, whose text a writer
/// may hold back as it would hold the loop's; one that does not decode, whose error is the loop's)
/// follows the pieces before it in a write of its own. Caller code on this thread (a handler, at a
/// write or between two steps) finds the reader after the last piece read and the writer holding
/// what the loop's writes of the pieces before it would: where the loop stands after its read of a
/// piece. A read that fails is the loop's once the pieces before it are written, but on a reader
/// closed meanwhile: reads made back to back, where the loop writes between two, let a thread
/// that closes the reader take its lock before the GIL, and the read then fails inside, where the
/// loop's next read finds the reader closed; that read is then made. The copy goes on from
/// wherever caller code leaves the reader, with the loop's calls once reader, writer or encoder is
/// no longer the interpreter's own (returns false: the loop goes on). True at the reader's end.
bool copy_ahead(const rt::Args& a, py::handle file_to, py::handle file_from, py::handle encoding,
                const KnownFile& source, bool encode) {
    const std::string codec = rt::to_utf8(encoding);
    const std::size_t piece = encode ? copy_piece_text : copy_piece_characters;
    const py::int_ chunk_size(copy_chunk_size);
    // Looked at again before each read, as the loop looks up the reader's read and the encoder.
    auto still_own = [&] { return still_known(file_from, source) && (!encode || own_encoder(a.global("base64"_py))); };
    // Set where a step ended for the handlers: they run once its pieces are written. Where the
    // interpreter's flags are not read, signal_handlers_due says true once a switch interval, and
    // asked again at once it says false.
    bool handlers_due = false;
    for (std::size_t step = copy_chunk_size;; step = copy_step) {
        // A read from memory or a write into it lets no thread in.
        rt::check_threads();
        if (std::exchange(handlers_due, false) || rt::signal_handlers_due()) rt::run_signal_handlers();
        if (!still_own() || !known_text_writer(file_to, source, encode, piece)) return false;
        const std::size_t pieces = step / copy_chunk_size;
        Gathered texts(pieces * (encode ? copy_piece_text : copy_chunk_size), pieces > 1);
        py::object odd;  // a piece for the loop's own steps
        bool end = false;
        rt::PendingError failed;
        for (std::size_t read = 0; read < step; read += copy_chunk_size) {
            if (read) {
                handlers_due = rt::signal_handlers_due();
                if (handlers_due || !still_own()) break;
            }
            py::object chunk;
            if (!rt::attempt([&] { chunk = call_own(file_from, "read"_py, chunk_size); }, failed)) break;
            if (!PyBytes_CheckExact(chunk.ptr()) || PyBytes_GET_SIZE(chunk.ptr()) != copy_chunk_size) {
                end = PyBytes_CheckExact(chunk.ptr()) && PyBytes_GET_SIZE(chunk.ptr()) == 0;
                if (!end) odd = std::move(chunk);
                break;
            }
            if (encode) {
                // A whole piece is a multiple of three bytes: its text is b64encode's.
                py::object text = own_b64encode(chunk);
                texts.add_ascii(PyBytes_AS_STRING(text.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr())));
                continue;
            }
            PyObject* text = PyUnicode_Decode(PyBytes_AS_STRING(chunk.ptr()), copy_chunk_size, codec.c_str(), nullptr);
            if (!text) {
                if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw py::error_already_set();
                PyErr_Clear();
                odd = std::move(chunk);
                break;
            }
            texts.add(py::reinterpret_steal<py::object>(text));
            if (PyBytes_AS_STRING(chunk.ptr())[copy_chunk_size - 1] == '\r') break;
        }
        texts.write_to(file_to);
        if (failed) {
            if (!still_known(file_from, source)) return false;
            failed.raise();
        }
        if (end || (odd && !copy_piece(a, file_to, std::move(odd), encoding, encode))) return true;
    }
}

}  // namespace

/// _job_content: the members of `_generate_job_content()`, then "version".
py::object job_content(const rt::Args& a) {
    py::dict content = unpacked(rt::call_method(a.self(), "_generate_job_content"_py)().attr("_serialize"_py)());
    content["version"_py] = a.attr("_version"_py);
    return content;
}

py::object generate_job_content(const rt::Args&) { rt::raise(PyExc_NotImplementedError); }

py::object write_job_content(const rt::Args&) { rt::raise(PyExc_NotImplementedError); }

/// _get_job_content(self, timeout): a File of JSON text written by `_write_job_content`, or the
/// dictionary of `_job_content` with "execution_timeout".
py::object get_job_content(const rt::Args& a) {
    auto [self, timeout] = a.unpack<2>();
    if (rt::truthy(a.attr("_multipart_job_content"_py))) {
        py::object file = a.global("File"_py)();
        rt::with(rt::call_method(file, "open"_py)(rt::kw<"encoding">("utf-8"_py)), [&](py::handle w) -> py::object {
            w.attr("write"_py)("{"_py);
            rt::call_method(a.self(), "_write_job_content"_py)(w);
            py::object write = w.attr("write"_py);
            py::str version = rt::str(a.attr("_version"_py));
            write(rt::cat(", \"version\": "_py, version, ", \"execution_timeout\": "_py, timeout, "}"_py));
            return py::none();
        });
        return file;
    }
    py::dict content = unpacked(a.attr("_job_content"_py));
    content["execution_timeout"_py] = timeout;
    return content;
}

/// _upload_job_content(upload_url, upload_data, job_content): a multipart POST to the upload
/// address, streamed from the File or with the dictionary as the JSON file part; 204 or ValueError.
py::object upload_job_content(const rt::Args& a) {
    auto [upload_url, upload_data, job_content] = a.unpack<3>();
    py::object user_agent = a.global("_get_requests_user_agent_header"_py)();
    py::object session = a.global("_Context"_py).attr("session_with_retries"_py);
    py::object response;
    if (rt::isinstance(job_content, a.global("File"_py))) {
        py::object encoder_type = a.global("_MultipartEncoder"_py);
        response = rt::with(job_content.attr("open_binary"_py)(), [&](py::handle r) -> py::object {
            py::object encoder = encoder_type(upload_data, r);
            py::dict headers;
            headers["Content-Type"_py] = encoder.attr("content_type"_py);
            headers.attr("update"_py)(user_agent);
            py::object post = session.attr("post"_py);
            return rt::call(post)(upload_url, rt::kw<"data">(encoder), rt::kw<"headers">(headers),
                                  rt::kw<"timeout">(10));
        });
    } else {
        py::object dumps = a.global("json"_py).attr("dumps"_py);
        py::object body = dumps(job_content).attr("encode"_py)("utf-8"_py);
        py::dict files;
        files["file"_py] = body;
        py::object post = session.attr("post"_py);
        response = rt::call(post)(upload_url, rt::kw<"data">(upload_data), rt::kw<"files">(files),
                                  rt::kw<"headers">(user_agent), rt::kw<"timeout">(10));
    }
    if (rt::ne(response.attr("status_code"_py), py::int_(204))) {
        rt::raise(PyExc_ValueError, "Sending job to external program has failed."_py);
    }
    return {};
}

/// _write_file_content_to_file(file_to, file_from, *, encoding="utf-8", base64_encoding=False):
/// copies the whole of `file_from`, from its start, as text onto `file_to`, chunk by chunk, then
/// puts its position back. A failure leaves the position where the copy stopped. Each call is
/// the loop's own, looked up as the loop looks it up: code of the caller's (a writer, a codec)
/// may look at or move the source between two reads, and a text writer passes each chunk's text
/// on as its write would.
py::object write_file_content_to_file(const rt::Args& a) {
    auto [file_to, file_from, encoding, base64_encoding] = a.unpack<4>();
    py::object position = rt::call_method(file_from, "tell"_py)();
    rt::call_method(file_from, "seek"_py)(0);
    const bool encode = rt::truthy(base64_encoding);
    // The loop's own steps stay in the processor's caches and cost no more, until they wait for
    // the GIL: each of its reads and writes then waits a switch interval for it (rt::GilDemand).
    rt::GilDemand demand;
    bool ahead_tried = false;
    const py::int_ chunk_size(copy_chunk_size);
    for (;;) {
        if (!ahead_tried && demand()) {
            // Where the loop stands after a piece: copy_ahead takes on from there, or leaves the
            // loop to go on once something it meets is not the interpreter's own.
            ahead_tried = true;
            const std::optional<KnownFile> source = known_reader(file_from);
            if (source && builtin_codec(encoding) &&
                known_text_writer(file_to, *source, encode, encode ? copy_piece_text : copy_piece_characters) &&
                copy_ahead(a, file_to, file_from, encoding, *source, encode)) {
                break;
            }
        }
        // A read from memory and a write into it let no thread in: they get their turn here, as at
        // the loop's.
        rt::check_threads();
        if (rt::signal_handlers_due()) rt::run_signal_handlers();
        if (!copy_piece(a, file_to, rt::call_method(file_from, "read"_py)(chunk_size), encoding, encode)) break;
    }
    rt::call_method(file_from, "seek"_py)(position);
    return {};
}

}  // namespace korvel::external::brevan::brevan
