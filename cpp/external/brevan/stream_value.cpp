// cpp/external/brevan/stream_value.cpp — the streamed members of `_StreamedDict`: the byte search
// in overlapping reads, the cut between two markers, the streamed value and its writing into a
// new File with base64 decoding and gzip decompression, all in bounded memory.
//
// Each step makes the calls of the loop it stands for, in its sizes, on whatever file object,
// override or codec of the caller's it meets, each looked up where the loop looks it up. Only
// where nothing of the caller's can look (the interpreter's own files, the class's and the
// module's own names, korvel's decoder and zlib's decompressor) do the searches and the extraction
// read megabytes at a time and gather what they write: each read or write lets go of the GIL,
// and beside a busy thread taking it back may wait a switch interval. Before caller code may run
// in this thread in the middle of a call (rt::signal_handlers_due says when: a signal handler, a
// collection's finalizer), handle and writer are put where the loop would have them, and the call
// goes on from wherever that code leaves them, after at least one of the loop's steps. Reads
// ahead take the bytes the loop reads without moving the handle, and what they bring is trusted
// only once the handle is seen where the call left it, after every point where other code may
// have run (another thread during the read, a collection's callbacks): a handle moved meanwhile
// is read from where it stands, as the loop's next call finds it there.
#include "brevan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace korvel::external::brevan::streamed_dict {

namespace {

using rt::index;

/// `a - b` for positions that a file object reported: OverflowError rather than a wrapped result.
long long difference(long long a, long long b) {
    long long d;
    if (__builtin_sub_overflow(a, b, &d)) rt::raise(PyExc_OverflowError, "file position out of range");
    return d;
}

/// Raises `ValueError(prefix + str(subject) + suffix)`, the text built by the interpreter so that
/// any text of the subject (a NUL, a lone surrogate) stands in the message as it is.
[[noreturn]] void raise_value_error(const char* prefix, py::handle subject, const char* suffix) {
    rt::raise(PyExc_ValueError, rt::cat(prefix, subject, suffix));
}

/// The first occurrence of `needle` in `hay`, or -1. Both are held by the caller while the GIL is
/// released.
long long find_bytes(std::string_view hay, std::string_view needle) {
    const std::size_t pos = rt::without_gil(hay.size(), [&] { return hay.find(needle); });
    return pos == std::string_view::npos ? -1 : static_cast<long long>(pos);
}

/// The searches of `_find_word_position`: the first occurrence of `word` in `buffer`, or -1.
/// Byte strings are searched in C++; anything else through its own `find`.
long long find_in(py::handle buffer, py::handle word) {
    if (PyBytes_CheckExact(buffer.ptr()) && PyBytes_CheckExact(word.ptr())) {
        return find_bytes({PyBytes_AS_STRING(buffer.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(buffer.ptr()))},
                          {PyBytes_AS_STRING(word.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(word.ptr()))});
    }
    return index(buffer.attr("find"_py)(word));
}

/// `value` as an integer when it is one (operator.index), else false.
bool as_index(py::handle value, long long& out) {
    auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (number) {
        int overflow = 0;
        out = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        if (!overflow && !(out == -1 && PyErr_Occurred())) return true;
    }
    PyErr_Clear();
    return false;
}

/// Where the loop of `_find_word_position` stands between two of its calls: the call due next in
/// its pass (the pass's tell(), its seek back from `at`, or its read from `at`), and whether that
/// read follows a step back (`back`).
struct Stance {
    enum Call { tell, seek, read };
    Call next = tell;
    long long at = 0;
    bool back = false;
};

/// The loop of `_find_word_position` over the calls of `file`, from `stance`: the offset of the
/// first occurrence found, or -1. Reads overlap by `overlap` bytes, so an occurrence across two
/// reads is found in the second. The handlers run before each pass, as between two of the loop's,
/// except before the first when `ran` (they ran since the last pass); -2 after one pass when
/// `one_pass`. The search ends where the file ends: a read that brings nothing, or a pass that
/// stands where the one before stood after a step back that read nothing new, in a file that now
/// ends there (the loop itself would read those bytes again forever at the end of a file that
/// shrank below the size measured at its start). A read that brings less than it asked is no end:
/// a stream may do so anywhere, and the pass reads on (Reads::read).
template <class Reads>
long long search(Reads& file, long long overlap, long long file_size, bool ran, Stance stance = {},
                 bool one_pass = false) {
    for (;; ran = false, stance = {}) {
        if (stance.next == Stance::tell) {
            if (!ran) rt::run_signal_handlers();
            stance = {Stance::seek, file.tell()};
            if (file.ended_at(stance.at)) return -1;
        }
        if (stance.next == Stance::seek) {
            stance.back = overlap <= stance.at && stance.at < file_size;
            if (stance.back) file.seek(stance.at - overlap);
        }
        const long long from = stance.next == Stance::seek && stance.back ? stance.at - overlap : stance.at;
        auto buffer = file.read(from, file_size);
        if (Reads::empty(buffer)) return -1;
        const long long pos = file.find(buffer);
        if (pos != -1) return difference(file.tell(), Reads::size(buffer) - pos);
        if (stance.back && Reads::size(buffer) <= overlap) file.stalled(stance.at);
        if (one_pass) return -2;
    }
}

/// The calls of the file object itself, each looked up as the loop looks it up.
struct ObjectReads {
    py::handle file_, size_, word_, seek_end_;
    /// Where the last pass stood when its read after the step back brought no byte past those
    /// searched before, -1 otherwise.
    long long stalled_ = -1;

    long long tell() { return index(rt::call_method(file_, "tell"_py)()); }
    void seek(long long position) { rt::call_method(file_, "seek"_py)(py::int_(position)); }
    /// The read of a pass from `from`: the loop's read, and where it brings fewer bytes than asked,
    /// but some, and ends before `file_size`, more reads until the buffer holds what was asked or a
    /// read brings nothing. The loop itself, stepping back further than such reads bring, would
    /// never pass them; a file whose reads are whole (every buffered file) brings fewer only at its
    /// end, and gets the loop's calls.
    py::object read(long long from, long long file_size) {
        py::object buffer = rt::call_method(file_, "read"_py)(size_);
        if (empty(buffer)) return buffer;
        long long asked = 0;
        if (!as_index(size_, asked)) return buffer;
        long long got = size(buffer);
        // Whether the bytes read so far end before the file's end.
        auto before_end = [&] {
            long long end = 0;
            return !__builtin_add_overflow(from, got, &end) && end < file_size;
        };
        if (got >= asked || !before_end()) return buffer;
        std::vector<py::object> parts{std::move(buffer)};
        bool all_bytes = PyBytes_CheckExact(parts[0].ptr());
        while (got < asked && before_end()) {
            rt::run_signal_handlers();
            py::object more = rt::call_method(file_, "read"_py)(py::int_(asked - got));
            if (empty(more)) break;
            got += size(more);
            all_bytes = all_bytes && PyBytes_CheckExact(more.ptr());
            parts.push_back(std::move(more));
        }
        if (all_bytes) {
            // `buffer += more` for each, without copying the buffer again for every short read.
            std::string joined;
            for (const py::object& part : parts) joined += rt::Buffer(part).bytes();
            return py::bytes(joined);
        }
        py::object joined = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) joined = joined + parts[i];
        return joined;
    }
    static bool empty(const py::object& buffer) { return !truthy(buffer); }
    static long long size(const py::object& buffer) { return static_cast<long long>(py::len(buffer)); }
    long long find(const py::object& buffer) { return find_in(buffer, word_); }

    void stalled(long long at) { stalled_ = at; }

    /// Whether the search ends at a pass that stands at `at` (its tell()): the pass before it stood
    /// there too and read nothing new after its step back, and the file, its size read again, ends
    /// there now. Only then is the size asked: a short read alone says nothing of the file's end.
    bool ended_at(long long at) {
        if (std::exchange(stalled_, -1) != at) return false;
        return size_now(at) <= at;
    }

    /// The size of the file now, the handle left at `at`: an interpreter's own file's without a
    /// call (a descriptor's fstat; memory through its own seek, which runs nothing else); another
    /// object's through the calls the loop makes for it, then a seek back.
    long long size_now(long long at) {
        if (const std::optional<KnownFile> known = known_reader(file_)) {
            struct stat st{};
            if (known->descriptor >= 0 && fstat(known->descriptor, &st) == 0) return static_cast<long long>(st.st_size);
            if (known->descriptor < 0) {
                const long long size = index(call_own(file_, "seek"_py, py::int_(0), py::int_(SEEK_END)));
                call_own(file_, "seek"_py, py::int_(at));
                return size;
            }
        }
        rt::call_method(file_, "seek"_py)(py::int_(0), seek_end_);
        const long long size = tell();
        seek(at);
        return size;
    }
};

}  // namespace

namespace {

/// Bytes per read ahead of the key search: beside other threads each read lets go of the GIL
/// and may wait a switch interval to take it back, so they are large there; alone, reads that
/// stay in the processor's caches search faster (bench/stream_value.py --beside-busy).
constexpr std::size_t search_step_alone = std::size_t{256} << 10;
constexpr std::size_t search_step_shared = rt::nogil_min_bytes;

/// Whether `file`, a known reader, still is one over the same file.
bool still_known(py::handle file, const KnownFile& known) {
    const std::optional<KnownFile> still = known_reader(file);
    return still && still->device == known.device && still->inode == known.inode;
}

/// Where a known reader stands, as this thread last put or found it. Other code may move it
/// meanwhile: another thread, a collection's callbacks, a check site's handlers. Where none of
/// them can have run since (rt::unseen_epoch has not moved), it stands there still; otherwise the
/// reader itself is asked: its own tell(), as a buffered reader's buffer may hold what a read of
/// another's brought, its descriptor then standing where this thread left it.
class Place {
public:
    Place(py::handle reader, const KnownFile& known) : reader_(reader), known_(known) {}

    /// The reader stood at `position` when the count was `epoch`, taken before that was learnt:
    /// trusted while the count stays.
    void saw(long long position, std::uint64_t epoch) {
        at_ = position;
        epoch_ = epoch;
        asked_ = true;
    }
    /// The reader stands at `position` as far as this thread knows: the next look asks it.
    void guess(long long position) {
        at_ = position;
        asked_ = false;
    }
    long long at() const { return at_; }

    /// Whether the reader stands at at() still; `now`: where it stands, at() from then on. `ask`:
    /// even where nothing was counted, after a call that may run code no count sees (a buffered
    /// writer's write runs the signal handlers).
    bool still(long long& now, bool ask = false) {
        if (!ask && asked_ && epoch_ == rt::unseen_epoch()) {
            now = at_;
            return true;
        }
        const long long before = at_;
        now = this->ask();
        return now == before;
    }

    /// Where the reader stands, asked, and noted.
    long long ask() {
        const std::uint64_t epoch = rt::unseen_epoch();
        long long now = -1;
        if (known_.descriptor_tells) {
            // The descriptor asked of the reader now: one noted before may be another file's since.
            const std::optional<KnownFile> fresh = known_reader(reader_);
            if (fresh && fresh->same_file(known_)) now = static_cast<long long>(lseek(fresh->descriptor, 0, SEEK_CUR));
        }
        if (now < 0) now = index(call_own(reader_, "tell"_py));
        saw(now, epoch);
        return now;
    }

    /// The reader's descriptor when it stands at `position` as the reader does (its buffer, if
    /// any, empty): moving it moves the reader. Otherwise -1.
    int descriptor_at(long long position) const {
        if (known_.descriptor < 0) return -1;
        return lseek(known_.descriptor, 0, SEEK_CUR) == position ? known_.descriptor : -1;
    }

    /// Puts the reader at `position` through its type's seek.
    void put(long long position) {
        const std::uint64_t epoch = rt::unseen_epoch();
        call_own(reader_, "seek"_py, py::int_(position));
        saw(position, epoch);
    }

private:
    py::handle reader_;
    const KnownFile& known_;
    long long at_ = 0;
    std::uint64_t epoch_ = 0;
    bool asked_ = false;
};

/// How a read ahead of the key search ends: the loop's calls make one pass and the search reads
/// ahead again, or they go on to the end.
enum class Ahead { pass, rest };

/// The loop of `_find_word_position` on a known reader, from `stance` (after the tell() of a
/// pass, or after its seek back), its reads of `buffer_size` bytes served from larger reads at the
/// positions the loop reads them, made without moving the handle (LargeReads::read_at).
///
/// What a large read brings is trusted only once the handle is seen where the search left it,
/// after every point where other code may have run (another thread during the read, a collection's
/// callbacks, the check hook): a handle moved meanwhile is searched from where it stands, as the
/// loop's next call finds it there. Beside other threads, the passes read are then made visible
/// after each large read by the seek back of the loop's next pass (a move that races with that
/// seek is lost as in the loop, where it comes between a pass's tell() and its seek); alone, only
/// before the loop's own calls.
///
/// Returns where the loop's own calls take over, `stance` updated:
/// - Ahead::pass: for one pass (the pass that holds the word, which the loop's read finds and
///   locates from the position after it; the last pass that reaches the size measured at the
///   start, or the end of a shorter file; the pass before the handlers run, which they see after
///   a whole pass, so that the search ends under any rate of them); the search then reads ahead
///   again;
/// - Ahead::rest: to the end (a read or a seek of the caller's put on the handle, a closed handle,
///   a failing read, passes that no read ahead would cover).
/// `ran`: whether the handlers ran since the loop's last pass.
/// `seen`: the count (rt::unseen_epoch) before the tell() that gave `stance`.
Ahead search_ahead(py::handle file, const KnownFile& known, std::string_view word, Stance& stance,
                   long long buffer_size, long long file_size, bool ran, std::uint64_t seen) {
    const auto word_size = static_cast<long long>(word.size());
    const long long overlap = word_size - 1, advance = buffer_size - overlap;
    LargeReads reads(file, known);
    Place place(file, known);
    place.saw(stance.at, seen);
    // Whether the loop has made a whole pass since the handlers last ran.
    bool pass_made = !ran;
    for (;;) {
        if (stance.at < 0 || stance.at >= file_size ||
            file_size > std::numeric_limits<long long>::max() - 2 * buffer_size) {
            return Ahead::rest;
        }
        // The loop's passes read from first + k * advance.
        const long long first = stance.next == Stance::seek && overlap <= stance.at ? stance.at - overlap : stance.at;
        // The first pass whose read reaches file_size, the last the loop makes with a step back
        // after it: its read is the loop's own, so the reads ahead end at the one before.
        const long long last =
            first + buffer_size >= file_size ? 0 : (file_size - first - buffer_size + advance - 1) / advance;
        if (last == 0) return Ahead::rest;
        const long long reach = first + (last - 1) * advance + buffer_size;
        // The passes made visible: the handle stands after the seek back of pass `shown`.
        long long shown = 0;
        // Makes the passes before `k` visible, where the loop's read of pass k comes next.
        auto show = [&](long long k) {
            if (k <= shown) return;
            shown = k;
            stance = {Stance::read, first + k * advance, true};
            place.put(stance.at);
        };
        reads.clear();
        long long window_start = first, end = first;
        for (;;) {
            const bool shared = rt::gil_shared();
            const std::size_t step = shared ? search_step_shared : search_step_alone;
            const std::size_t kept = std::min(static_cast<std::size_t>(overlap), reads.window().size());
            const auto want = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(step), reach - end));
            const long long got = reads.read_at(end, want, kept);
            // Other code may have run since the handle was last seen: it is looked at again.
            if (got < 0 || !still_known(file, known)) return Ahead::rest;
            long long now = 0;
            if (!place.still(now)) {
                if (stance.next == Stance::read || stance.at < overlap) {
                    // Moved before the loop's read: it reads from there.
                    stance = {Stance::read, now, false};
                    break;
                }
                // Moved after the pass's tell(): its seek back puts the handle where these bytes
                // were read.
                stance = {Stance::read, first, true};
                place.put(first);
            }
            window_start = end - static_cast<long long>(kept);
            end += got;
            // The passes whose reads the window covers whole.
            const long long passes = end - first < buffer_size ? 0 : (end - first - buffer_size) / advance + 1;
            pass_made = pass_made || passes > 0;
            // A search of a few megabytes is short against a switch interval: it keeps the GIL.
            const std::size_t pos = reads.window().find(word);
            if (pos != std::string_view::npos) {
                // The first pass whose read holds it whole.
                const long long missing = window_start + static_cast<long long>(pos) + word_size - first - buffer_size;
                show(missing <= 0 ? 0 : (missing + advance - 1) / advance);
                return Ahead::pass;
            }
            if (static_cast<std::size_t>(got) < want || end >= reach) {
                show(passes);
                return Ahead::pass;
            }
            if (pass_made && rt::signal_handlers_due()) {
                show(passes);
                return Ahead::pass;
            }
            if (shared) show(passes);
            // A read from a file lets other threads in; one from memory does not.
            if (known.inode == 0) rt::check_threads();
        }
    }
}

/// The loop of `_find_word_position` from `start`. Alone, its first pass with the loop's calls
/// (most searches end there), then, for a byte string on a known reader, read ahead when the loop
/// would make several more passes; beside other threads, where each of the loop's calls may wait a
/// switch interval for the GIL, read ahead from the first pass on. Elsewhere the loop's calls.
long long find_word(py::handle file, py::handle word, py::handle start, py::handle buffer_size, py::handle seek_end) {
    const long long word_size = static_cast<long long>(py::len(word));
    if (py::reinterpret_borrow<py::object>(buffer_size) < py::int_(word_size)) {
        rt::raise(PyExc_ValueError, "The buffer size must be equal or larger than the string being searched for.");
    }
    rt::call_method(file, "seek"_py)(py::int_(0), seek_end);
    const long long file_size = index(rt::call_method(file, "tell"_py)());
    rt::call_method(file, "seek"_py)(start);
    ObjectReads reads{file, buffer_size, word, seek_end};
    const long long overlap = word_size - 1;
    // Where the loop would make many passes: reading ahead costs more than a few of them.
    const bool long_file = PyLong_CheckExact(buffer_size.ptr()) && PyLong_CheckExact(start.ptr()) &&
                           file_size - index(start) > 8 * index(buffer_size);
    bool ran = false;
    if (!long_file || !rt::gil_shared()) {
        const long long found = search(reads, overlap, file_size, ran, {}, true);
        if (found != -2) return found;
    }
    Stance stance;
    if (long_file && word_size > 0 && PyBytes_CheckExact(word.ptr()) &&
        index(buffer_size) <= static_cast<long long>(rt::nogil_min_bytes)) {
        // An immutable bytes object the caller holds.
        const std::string_view bytes(PyBytes_AS_STRING(word.ptr()), static_cast<std::size_t>(word_size));
        for (;;) {
            // Before the loop's next pass; whatever the handlers put on the handle or where they
            // leave it is looked at after them.
            if (!ran) rt::run_signal_handlers();
            ran = true;
            const std::optional<KnownFile> known = known_reader(file);
            if (!known) break;
            const std::uint64_t seen = rt::unseen_epoch();
            stance = {Stance::seek, reads.tell()};
            if (reads.ended_at(stance.at)) return -1;
            if (search_ahead(file, *known, bytes, stance, index(buffer_size), file_size, ran, seen) == Ahead::rest) {
                break;
            }
            const long long found = search(reads, overlap, file_size, ran, stance, true);
            if (found != -2) return found;
            stance = {};
            ran = false;
        }
    }
    return search(reads, overlap, file_size, ran, stance);
}

}  // namespace

/// _find_word_position(file, word, *, start=0, buffer_size=65536): the absolute offset of the
/// first occurrence of `word` at or after `start`, or -1. Leaves the handle after its last read.
py::object find_word_position(const rt::Args& a) {
    auto [file, word, start, buffer_size] = a.unpack<4>();
    return py::int_(find_word(file, word, start, buffer_size, a.global("SEEK_END"_py)));
}

namespace {

/// The searches of `_stream_between_strings` (the work of its first item): `string_from` from
/// `start`, then `string_to` after it, each through `find(marker, start)` (the class's
/// `_find_word_position`, looked up for each); positions the handle after the first. Where the
/// handle stands then, and the end of the second, or of the file without one.
template <class Find>
std::pair<py::object, long long> between_markers(py::handle file, py::handle string_from, py::handle string_to,
                                                 py::handle start, py::handle globals, Find&& find) {
    py::object pos_start = find(string_from, start);
    if (pos_start.equal(py::int_(-1))) raise_value_error("Could not find ", string_from, " in file.");
    pos_start = pos_start + py::int_(py::len(string_from));
    long long pos_end;
    if (truthy(string_to)) {
        py::object end = find(string_to, pos_start);
        if (end.equal(py::int_(-1))) raise_value_error("Could not find ", string_to, " in file.");
        pos_end = index(end);
    } else {
        file.attr("seek"_py)(0, rt::global(globals, "SEEK_END"_py));
        pos_end = index(file.attr("tell"_py)());
    }
    file.attr("seek"_py)(pos_start);
    return {pos_start, pos_end};
}

/// One step of `_stream_between_strings` after its searches: the next chunk of at most `chunk`
/// bytes up to `pos_end`, or an empty object at the end.
py::object between_chunk(py::handle file, long long pos_end, long long chunk) {
    const long long n = std::min(chunk, difference(pos_end, index(file.attr("tell"_py)())));
    // An end marker before the start gives nothing; a file that ends early ends the stream.
    if (n <= 0) return {};
    py::object data = file.attr("read"_py)(n);
    if (!truthy(data)) return {};
    return data;
}

/// The state of one `_stream_between_strings` generator.
struct Between final : rt::GeneratorState {
    py::handle cls, file, string_from, string_to, start, buffer_size, globals;
    bool started = false;
    long long pos_end = 0;
    long long chunk = 0;

    explicit Between(const rt::Args& a) {
        auto [cls_, file_, from, to, start_, size] = a.unpack<6>();
        cls = hold(cls_);
        file = hold(file_);
        string_from = hold(from);
        string_to = hold(to);
        start = hold(start_);
        buffer_size = hold(size);
        globals = hold(a.globals());
    }

    /// The next chunk up to the end marker, or an empty object at the end.
    py::object next() override {
        rt::run_signal_handlers();
        if (!started) {
            started = true;
            pos_end =
                between_markers(file, string_from, string_to, start, globals, [&](py::handle marker, py::handle from) {
                    py::object find = cls.attr("_find_word_position"_py);
                    return rt::call(find)(file, marker, rt::kw<"start">(from), rt::kw<"buffer_size">(buffer_size));
                }).second;
            chunk = index(buffer_size);
        }
        return between_chunk(file, pos_end, chunk);
    }
};

}  // namespace

/// _stream_between_strings(cls, file, string_from, string_to=None, *, start=0, buffer_size=65536):
/// a generator of the bytes strictly between the two markers, in chunks of `buffer_size`.
py::object stream_between_strings(const rt::Args& a) { return rt::make_generator(a, std::make_unique<Between>(a)); }

namespace {

/// The bytes of a read: a str (a text stream) as its UTF-8; anything else is refused as
/// `bytes + other` refuses it.
std::string chunk_bytes(py::handle more) {
    if (PyBytes_Check(more.ptr())) {
        return std::string(PyBytes_AS_STRING(more.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(more.ptr())));
    }
    if (PyByteArray_Check(more.ptr())) {
        return std::string(PyByteArray_AS_STRING(more.ptr()),
                           static_cast<std::size_t>(PyByteArray_GET_SIZE(more.ptr())));
    }
    if (PyUnicode_Check(more.ptr())) return rt::to_utf8(more);
    rt::raise(PyExc_TypeError, rt::cat("can't concat ", py::type::of(more).attr("__name__"_py), " to bytes"));
}

/// Refuses a member whose value is not a JSON string: only white space may stand between the
/// colon and the opening quote. Otherwise the marker search would hand out the text between
/// two quotes of whatever follows. A file that ends first is left to the marker search.
void check_string_value(py::handle handle, py::handle start, py::handle quotes, py::handle encoding, py::handle key) {
    std::vector<std::string> blanks;
    for (const char* blank : {" ", "\t", "\n", "\r"}) {
        blanks.emplace_back(rt::Buffer(py::str(blank).attr("encode"_py)(encoding)).bytes());
    }
    const std::string quote(rt::Buffer(quotes).bytes());
    std::size_t longest = quote.size();
    for (const auto& b : blanks) longest = std::max(longest, b.size());

    handle.attr("seek"_py)(start);
    py::object read = handle.attr("read"_py);
    std::string window;
    std::size_t i = 0;
    bool at_end = false;
    for (;;) {
        while (!at_end && window.size() - i < longest) {
            rt::run_signal_handlers();
            py::object more = read(4096);
            if (!truthy(more)) {
                at_end = true;
            } else {
                window.erase(0, i);
                i = 0;
                window += chunk_bytes(more);
            }
        }
        const std::string_view rest = std::string_view(window).substr(i);
        if (rest.empty()) return;
        if (rest.starts_with(quote)) return;
        auto blank =
            std::find_if(blanks.begin(), blanks.end(), [&](const std::string& b) { return rest.starts_with(b); });
        if (blank == blanks.end()) {
            if (at_end && rest.size() < longest) return;
            raise_value_error("Value of key ", key, " in file is not a string");
        }
        i += blank->size();
    }
}

/// The state of one `stream_dict_value` generator: the open handle (inside its `with`, which the
/// generator's end leaves) and the chunks of the value.
struct ValueStream final : rt::GeneratorState {
    py::handle self, key, buffer_size;
    py::handle handle, chunks, encoding;
    bool started = false;

    explicit ValueStream(const rt::Args& a) {
        auto [self_, key_, size] = a.unpack<3>();
        self = hold(self_);
        key = hold(key_);
        buffer_size = hold(size);
    }

    void begin() {
        encoding = hold(self.attr("_encoding"_py));
        py::object key_string = rt::cat("\"", key, "\":").attr("encode"_py)(encoding);
        py::object quotes = "\""_py.attr("encode"_py)(encoding);
        handle = enter(self.attr("_file"_py).attr("open_binary"_py)());
        py::object pos = self.attr("_find_word_position"_py)(handle, key_string);
        if (pos.equal(py::int_(-1))) {
            raise_value_error("Could not find key ", key, " in file");
        }
        py::object start = pos + py::int_(py::len(key_string));
        check_string_value(handle, start, quotes, encoding, key);
        chunks = hold(py::iter(rt::call_method(self, "_stream_between_strings"_py)(
            handle, quotes, quotes, rt::kw<"start">(start), rt::kw<"buffer_size">(buffer_size))));
    }

    py::object next() override {
        if (!started) {
            started = true;
            begin();
        }
        py::object item = rt::next(chunks);
        if (!item) return {};
        return item.attr("decode"_py)(encoding);
    }
};

}  // namespace

/// stream_dict_value(self, key, *, buffer_size=65536): a generator of the text of the string
/// value of `key`, chunk by chunk; nothing is opened or searched before the first item.
py::object stream_dict_value(const rt::Args& a) { return rt::make_generator(a, std::make_unique<ValueStream>(a)); }

namespace {

/// The text waiting to be decoded, as UTF-8 (lone surrogates as their three bytes), counted in
/// characters as the loop counts them. Every byte of a character outside ASCII is 0x80 or more,
/// which the decoder refuses as base64.b64decode refuses the character.
class Pending {
public:
    Pending() = default;
    /// What still waits, without what was taken out.
    Pending(const Pending& other)
        : text_(other.text_, other.offset_), characters_(other.characters_), ascii_(other.ascii_) {}
    Pending& operator=(const Pending& other) {
        Pending copy(other);
        text_ = std::move(copy.text_);
        offset_ = 0;
        characters_ = copy.characters_;
        ascii_ = copy.ascii_;
        return *this;
    }

    void append(py::handle chunk) {
        if (!PyUnicode_Check(chunk.ptr())) {
            rt::raise(PyExc_TypeError, rt::cat("can only concatenate str (not \"",
                                               py::type::of(chunk).attr("__name__"_py), "\") to str"));
        }
        compact();
        const auto characters = static_cast<std::size_t>(PyUnicode_GET_LENGTH(chunk.ptr()));
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(chunk.ptr(), &size);
        py::object encoded;
        if (utf8 == nullptr) {
            PyErr_Clear();
            encoded =
                py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(chunk.ptr(), "utf-8", "surrogatepass"));
            if (!encoded) throw py::error_already_set();
            utf8 = PyBytes_AS_STRING(encoded.ptr());
            size = PyBytes_GET_SIZE(encoded.ptr());
        }
        ascii_ = ascii_ && static_cast<std::size_t>(size) == characters;
        text_.append(utf8, static_cast<std::size_t>(size));
        characters_ += characters;
    }

    /// Characters waiting.
    std::size_t size() const { return characters_; }

    /// Takes the first `n` characters out, as their UTF-8 bytes.
    std::string_view take(std::size_t n) {
        std::size_t end = offset_ + n;
        if (!ascii_) {
            std::size_t count = 0;
            for (end = offset_; end < text_.size(); ++end) {
                if ((static_cast<unsigned char>(text_[end]) & 0xc0) != 0x80 && count++ == n) break;
            }
        }
        std::string_view block(text_.data() + offset_, end - offset_);
        offset_ = end;
        characters_ -= n;
        return block;
    }

private:
    void compact() {
        text_.erase(0, offset_);
        offset_ = 0;
    }

    std::string text_;
    std::size_t offset_ = 0;
    std::size_t characters_ = 0;
    bool ascii_ = true;
};

/// gzip decompression as the loop's `zlib.decompressobj(16 + zlib.MAX_WBITS)` makes it, by the
/// same zlib: used while that decompressor is zlib's own, which nothing of the caller's can reach,
/// so that a piece's blocks go through in one pass without the GIL and the output of each is
/// known, to be written in the loop's step.
class Inflate {
public:
    Inflate() {
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    Inflate(const Inflate& other) : eof_(other.eof_), failure_(other.failure_), message_(other.message_) {
        if (inflateCopy(&stream_, const_cast<z_stream*>(&other.stream_)) != Z_OK) throw std::bad_alloc();
    }
    Inflate& operator=(const Inflate&) = delete;
    ~Inflate() { inflateEnd(&stream_); }

    /// Whether the gzip stream has ended (the decompressor's `eof`).
    bool eof() const { return eof_; }
    /// zlib's code of a failed feed(), Z_OK while none failed.
    int failure() const { return failure_; }

    /// Appends the output of `input` to `out`, as one `decompress(input)` call gives it, without
    /// touching a Python object. False when `out` would pass `limit` bytes (what it holds then is
    /// no whole output) or on a failure (failure(), its output not appended).
    bool feed(std::string_view input, std::string& out, std::size_t limit) {
        if (failure_ != Z_OK) return false;
        if (eof_) return true;  // what follows the stream is the decompressor's unused_data
        const std::size_t start = out.size();
        constexpr std::size_t most = std::size_t{1} << 30;  // what avail_in holds, in slices
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        std::size_t left = input.size();
        stream_.avail_in = static_cast<uInt>(std::min(left, most));
        left -= stream_.avail_in;
        int code = Z_OK;
        for (;;) {
            if (stream_.avail_in == 0 && left != 0) {
                stream_.avail_in = static_cast<uInt>(std::min(left, most));
                left -= stream_.avail_in;
            }
            if (out.size() >= limit) return false;
            const std::size_t room = std::min<std::size_t>(std::max<std::size_t>(input.size(), 16384), limit - out.size());
            const std::size_t before = out.size();
            out.resize(before + room);
            stream_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            stream_.avail_out = static_cast<uInt>(room);
            code = inflate(&stream_, Z_SYNC_FLUSH);
            out.resize(before + room - stream_.avail_out);
            if (code == Z_STREAM_END) {
                eof_ = true;
                return true;
            }
            if (code != Z_OK && code != Z_BUF_ERROR) break;
            // All of the input taken, all of its output out (or no progress left to make).
            if (stream_.avail_out != 0 && ((stream_.avail_in == 0 && left == 0) || code == Z_BUF_ERROR)) return true;
        }
        failure_ = code;
        message_ = stream_.msg ? stream_.msg : "";
        out.resize(start);
        return false;
    }

    /// Raises what the decompressor raises for failure() (the text of zlib's own error).
    [[noreturn]] void raise(py::handle error) const {
        std::string detail = message_;
        if (detail.empty()) {
            if (failure_ == Z_BUF_ERROR) detail = "incomplete or truncated stream";
            if (failure_ == Z_STREAM_ERROR) detail = "inconsistent stream state";
            if (failure_ == Z_DATA_ERROR) detail = "invalid input data";
        }
        std::string text = "Error " + std::to_string(failure_) + " while decompressing data";
        if (!detail.empty()) text += ": " + detail.substr(0, 200);
        rt::raise(error, text);
    }

private:
    z_stream stream_{};
    bool eof_ = false;
    int failure_ = Z_OK;
    std::string message_;
};

/// Thrown by Sink::drain when the output of a piece's blocks would not go in one write of bounded
/// size: the piece is then made again with the loop's steps.
struct PieceTooLarge {};

/// Thrown by Sink::drain when the reader of a piece, waiting at the piece's start, was moved
/// before the piece's output went out: nothing written, the decompressor as it was. The loop,
/// whose reader stood there, reads on from where it now stands.
struct PieceMoved {};

/// The most output one write of a piece's blocks holds: more is written block by block, as the
/// loop writes it, so that memory stays bounded for highly compressed data.
constexpr Py_ssize_t piece_output_limit = Py_ssize_t{32} << 20;

/// Writes decoded blocks into the new file (`w.write`, looked up for each write as the loop looks
/// it up), through the gzip decompressor when asked: each block's output in one write, as the
/// loop's one unbounded `decompress` call gives it. With zlib's own decompressor and a writer of
/// the interpreter's own (`own()`), decoded blocks may gather and go in one decompression; zlib's
/// own decompressor is then korvel's Inflate, which tells each block's output apart. Otherwise
/// each block gets the loop's calls.
///
/// While a piece of several chunks gathers (piece()), its reader waits at the piece's start, where
/// the loop's stood before reading them: wherever the GIL is let go (the decompression), another
/// thread sees reader and writer as the loop's were before the piece, never the reader past output
/// not yet written. Their output goes out once the reader is seen unmoved (else PieceMoved),
/// through the writer's raw file. Where the reader's descriptor is its position, the output goes
/// in the loop's step: for each block the reader is put after its chunk, then its output written,
/// so that another thread's look at the two descriptors finds them as the loop leaves them; the GIL
/// is offered after each block, where reader and writer stand as the loop's after its write. Once
/// all is written the reader stands after the chunk of the last block (reader_at), where the
/// loop's stands with that output written.
class Sink {
public:
    Sink(py::handle writer, py::object decompressor, bool decompress, bool own_decompressor, bool inflate,
         py::handle zlib_error)
        : writer_(writer),
          decompressor_(std::move(decompressor)),
          decompress_(decompress),
          own_decompressor_(own_decompressor),
          own_(known_writer(writer) && (own_decompressor || !decompress)),
          inflate_(decompress && own_decompressor && inflate ? std::make_unique<Inflate>() : nullptr),
          zlib_error_(zlib_error) {}

    /// Whether the writer is still the interpreter's own (caller code may have put a write on it)
    /// and the decompressor zlib's.
    bool own() {
        own_ = own_ && known_writer(writer_);
        return own_;
    }

    /// While on (only while own()), decoded bytes wait in memory until drain().
    void gather(bool on) { gather_ = on; }

    /// The reader of the piece that gathers now, waiting at its start; none outside such a piece.
    void piece(Place* place) {
        place_ = place;
        reader_at_ = -1;
    }
    /// Where the loop's reader stands once the blocks given so far are written.
    void reader_at(long long position) { reader_at_ = position; }

    /// The writes made so far.
    std::size_t writes() const { return writes_; }

    void put(std::string_view bytes) {
        if (!gather_) return pass(py::bytes(bytes.data(), bytes.size()));
        gathered_.append(bytes);
        marks_.push_back({gathered_.size(), reader_at_});
    }

    /// The bytes of a chunk, or what a caller's decoder gave for a block.
    void put(py::handle decoded) {
        if (gather_ && PyBytes_CheckExact(decoded.ptr())) {
            gathered_.append(PyBytes_AS_STRING(decoded.ptr()),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(decoded.ptr())));
            marks_.push_back({gathered_.size(), reader_at_});
            return;
        }
        drain();
        pass(py::reinterpret_borrow<py::object>(decoded));
    }

    /// Passes on what has gathered: at the end of a piece, before an error (so that an error of
    /// the decompressor over the bytes before comes first, as without gathering), and before
    /// caller code may run. Output of several blocks past piece_output_limit throws
    /// PieceTooLarge, and a piece's reader moved throws PieceMoved, nothing written and the
    /// decompressor as it was.
    void drain() {
        if (gathered_.empty()) return;
        const std::vector<Mark> marks = std::exchange(marks_, {});
        // Both buffers keep their room from piece to piece.
        std::string& input = draining_;
        input.swap(gathered_);
        gathered_.clear();
        if (inflate_) return drain_inflating(input, marks);
        py::bytes bytes(input);
        const std::size_t blocks = marks.size();
        if (!place_) return blocks < 2 ? pass(std::move(bytes)) : whole(std::move(bytes));
        if (!decompress_) {
            if (!piece_out(input, marks)) throw PieceMoved{};
            return;
        }
        py::object before = decompressor_.attr("copy"_py)();
        const bool fed = std::exchange(fed_, true);
        py::object out = blocks < 2 ? py::object(decompressor_.attr("decompress"_py)(bytes)) : bounded(bytes);
        if (out && piece_out(rt::Buffer(out).bytes(), {{static_cast<std::size_t>(py::len(out)), reader_at_}})) return;
        decompressor_ = std::move(before);
        fed_ = fed;
        if (!out) throw PieceTooLarge{};
        throw PieceMoved{};
    }

    /// At the end of a piece: its output written, and its reader put after it unless moved.
    void end_piece() {
        drain();
        long long now = 0;
        if (place_ && reader_at_ >= 0 && place_->still(now) && now != reader_at_) place_->put(reader_at_);
        piece(nullptr);
    }

    /// A gzip stream that stops before its end would leave a truncated file that looks whole.
    void finish(py::handle zlib) {
        drain();
        const bool eof = inflate_ ? inflate_->eof() : own_decompressor_ && truthy(decompressor_.attr("eof"_py));
        if (own_decompressor_ && decompress_ && fed_ && !eof) {
            rt::raise(zlib.attr("error"_py), "Error -5 while decompressing data: incomplete or truncated stream");
        }
    }

private:
    /// Where a gathered block's bytes (or output) end, and where the loop's reader stands once it
    /// is written: after the chunk that completed the block.
    struct Mark {
        std::size_t end;
        long long reader;
    };

    /// One block's bytes: its output in one write.
    void pass(py::object input) {
        if (decompress_) {
            if (own_decompressor_) fed_ = fed_ || py::len(input) != 0;
            if (inflate_) {
                const std::string_view bytes = rt::Buffer(input).bytes();
                std::string out;
                const bool done = rt::without_gil(bytes.size(), [&] { return inflate_->feed(bytes, out, SIZE_MAX); });
                if (!done) inflate_->raise(zlib_error_);
                input = py::bytes(out);
            } else {
                input = decompressor_.attr("decompress"_py)(input);
            }
        }
        write(input);
    }

    /// Several blocks' bytes: their output in one write, bounded (PieceTooLarge).
    void whole(py::bytes input) {
        if (!decompress_) return write(input);
        py::object before = decompressor_.attr("copy"_py)();
        const bool fed = std::exchange(fed_, true);
        py::object out = bounded(input);
        if (!out) {
            decompressor_ = std::move(before);
            fed_ = fed;
            throw PieceTooLarge{};
        }
        write(out);
    }

    /// The output of `input`, or none past piece_output_limit.
    py::object bounded(py::handle input) {
        py::object out = decompressor_.attr("decompress"_py)(input, piece_output_limit);
        if (py::len(out) < static_cast<std::size_t>(piece_output_limit) &&
            py::len(decompressor_.attr("unconsumed_tail"_py)) == 0) {
            return out;
        }
        return {};
    }

    /// drain() through Inflate: each block's output told apart, in one pass without the GIL. A
    /// failing block's output goes out up to that block, the reader then after its chunk, as the
    /// loop's call fails there.
    void drain_inflating(const std::string& input, const std::vector<Mark>& marks) {
        const bool several = marks.size() > 1;
        if (!place_ && !several) return pass(py::bytes(input));
        auto before = std::make_unique<Inflate>(*inflate_);
        const bool fed = std::exchange(fed_, true);
        const std::size_t limit = several ? static_cast<std::size_t>(piece_output_limit) : SIZE_MAX;
        std::string& out = inflated_;
        out.clear();
        std::vector<Mark> outputs;
        rt::without_gil(input.size(), [&] {
            std::size_t from = 0;
            for (const Mark& mark : marks) {
                if (!inflate_->feed(std::string_view(input).substr(from, mark.end - from), out, limit)) return;
                outputs.push_back({out.size(), mark.reader});
                from = mark.end;
            }
        });
        const bool failed = inflate_->failure() != Z_OK;
        if (outputs.size() < marks.size() && !failed) {
            restore(before, fed);
            throw PieceTooLarge{};
        }
        if (!place_) {
            if (!out.empty() || !failed) write(py::bytes(out));
            if (failed) inflate_->raise(zlib_error_);
            return;
        }
        if (failed) reader_at_ = marks[outputs.size()].reader;
        if (!piece_out(out, outputs)) {
            restore(before, fed);
            throw PieceMoved{};
        }
        if (failed) inflate_->raise(zlib_error_);
    }

    /// Back to the state `before` the piece.
    void restore(std::unique_ptr<Inflate>& before, bool fed) {
        inflate_ = std::move(before);
        fed_ = fed;
    }

    /// The output of a piece whose reader waits at its start, block by block (`marks`), the reader
    /// then put after the chunk of its last block (reader_at). False, nothing written, when the
    /// reader was moved.
    bool piece_out(std::string_view out, const std::vector<Mark>& marks) {
        long long now = 0;
        if (!place_->still(now)) return false;
        py::object raw = raw_writer(writer_);
        ++writes_;
        if (!raw) {
            writer_.attr("write"_py)(py::bytes(out.data(), out.size()));
        } else {
            write_blocks(raw, out, marks, now);
        }
        // A write may run the signal handlers (a buffered writer's flush, a write interrupted),
        // which no count sees.
        if (!place_->still(now, true)) {
            // From where that code left it, the loop's reader is its own.
            piece(nullptr);
        } else if (reader_at_ >= 0) {
            if (now != reader_at_) place_->put(reader_at_);
            reader_at_ = -1;
        }
        return true;
    }

    /// One write: through the writer's raw file while it is the interpreter's own, else its write.
    void write(py::handle out) {
        ++writes_;
        if (py::object raw = place_ ? raw_writer(writer_) : py::object()) {
            const rt::Buffer data(out);
            long long now = 0;
            return write_blocks(raw, data.bytes(), {{data.bytes().size(), -1}}, now);
        }
        writer_.attr("write"_py)(out);
    }

    /// `out` through the writer's own raw file, its buffer flushed before and its position learnt
    /// again after: unlike the buffered writer's write, which runs the signal handlers once its raw
    /// write is done, this lets them run only once the reader stands where the loop's does with
    /// that output written. In the loop's step where the reader's descriptor allows (see Sink);
    /// `at`: where the reader stands, and then stands.
    void write_blocks(py::handle raw, std::string_view out, const std::vector<Mark>& marks, long long& at) {
        const bool buffered = raw.ptr() != writer_.ptr();
        if (buffered) call_own(writer_, "flush"_py);
        const int descriptor = PyObject_AsFileDescriptor(raw.ptr());
        if (descriptor < 0) throw py::error_already_set();
        int reader = place_ && marks.size() > 1 ? place_->descriptor_at(at) : -1;
        std::uint64_t epoch = rt::unseen_epoch();
        std::size_t from = 0;
        int error = 0;
        for (const Mark& mark : marks) {
            if (reader >= 0) {
                // Moved by another thread's call already under way: the loop's reader is its own.
                if (lseek(reader, 0, SEEK_CUR) != at || lseek(reader, mark.reader, SEEK_SET) != mark.reader) {
                    reader = -1;
                } else {
                    at = mark.reader;
                }
            }
            const std::string_view bytes = out.substr(from, mark.end - from);
            error = rt::without_gil(bytes.size(), [&] { return write_all(descriptor, bytes); });
            if (error) break;
            from = mark.end;
            if (&mark != &marks.back()) rt::check_threads();
            if (reader >= 0 && rt::unseen_epoch() != epoch) {
                // Other code may have run, at a block's end as after the loop's write: the reader
                // itself says where it stands.
                place_->saw(at, epoch);
                long long now = 0;
                if (!place_->still(now)) reader = -1;
                epoch = rt::unseen_epoch();
            }
        }
        if (reader >= 0) place_->saw(at, epoch);
        // Its cached position, which its own reads and seeks use.
        if (buffered) call_own(writer_, "tell"_py);
        if (error) {
            errno = error;
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
    }

    /// Writes all of `bytes` to `descriptor`, touching no Python object; errno of a failure, else 0.
    static int write_all(int descriptor, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(descriptor, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    }

    py::handle writer_;
    py::object decompressor_;
    bool decompress_;
    bool own_decompressor_;
    bool own_;
    std::unique_ptr<Inflate> inflate_;
    py::handle zlib_error_;
    bool fed_ = false;
    bool gather_ = false;
    std::string gathered_;
    std::string draining_;  ///< what drain() passes on
    std::string inflated_;  ///< its output through Inflate
    std::vector<Mark> marks_;
    std::size_t writes_ = 0;
    Place* place_ = nullptr;
    long long reader_at_ = -1;
};

/// `_BASE64_MIN_DECODE_CHUNK ** 8`, saturated.
std::size_t first_block_size(long long quantum) {
    std::size_t size = 1;
    for (int i = 0; i < 8; ++i) {
        if (size > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(quantum)) {
            return std::numeric_limits<std::size_t>::max();
        }
        size *= static_cast<std::size_t>(quantum);
    }
    return size;
}

}  // namespace

/// Value bytes per read ahead of the extraction: alone, pieces that stay in the processor's
/// caches; beside other threads megabytes, as each read, decompression and write lets go of the
/// GIL and may wait a switch interval to take it back (bench/stream_value.py --beside-busy).
constexpr long long extract_step_alone = 65536;
constexpr long long extract_step_shared = 128 * 65536;

/// Hands `take` each item that `self.stream_dict_value(key)` would give, making the loop's calls
/// and lookups, and reading the value's bytes ahead in large pieces while nothing of the caller's
/// can see them: an exact _StreamedDict whose class holds its own streamed members, over an exact
/// File whose own `open_binary` gives a known reader, an encoding of the interpreter's own, the
/// module's own base64 decoder and the interpreter's own writer and decompressor (`sink.own()`).
/// Reader and writer stand where the loop's would wherever other code may run: a piece of one
/// chunk with the loop's reader after it; a piece of several with the reader at its start until its
/// output is written (Sink), then after it; at the handlers run between two pieces. A piece whose
/// reader was moved before its output went out is dropped and read again from where the reader
/// stands; one whose output would not go in one bounded write is made again by the loop's steps. After any of these, each name is looked at again, where the loop looks it
/// up, and the loop's own calls go on from wherever that code left the reader once one is no
/// longer the original. Returns false, having called nothing of the caller's, when it cannot start.
template <class Take, class Keep>
bool own_stream_items(const rt::Args& a, py::handle key, Sink& sink, bool decoding, Take&& take, Keep&& keep) {
    const Originals& own = originals();
    py::handle self = a.self();
    auto own_decoder = [&] {
        return !decoding || own_function(a.global("base64"_py), own.base64, "b64decode"_py, own.b64decode);
    };
    if (!sink.own() || !own_streamed_dict(self) || !own_decoder()) return false;
    py::object file = a.attr("_file"_py), encoding = a.attr("_encoding"_py);
    if (!own_file(file) || !builtin_codec(encoding)) return false;

    py::object handle = file.attr("open_binary"_py)();
    const std::optional<KnownFile> known = known_reader(handle);
    if (!known) {
        handle.attr("close"_py)();
        return false;
    }
    constexpr long long buffer_size = 65536;
    rt::with(handle, [&](py::handle h) -> py::object {
        py::handle seek_end = a.global("SEEK_END"_py);
        py::int_ size(buffer_size);
        py::object key_string = rt::cat("\"", key, "\":").attr("encode"_py)(encoding);
        py::object quotes = "\""_py.attr("encode"_py)(encoding);
        const long long pos = find_word(h, key_string, py::int_(0), size, seek_end);
        if (pos == -1) raise_value_error("Could not find key ", key, " in file");
        py::int_ start(pos + static_cast<long long>(py::len(key_string)));
        check_string_value(h, start, quotes, encoding, key);
        // Looked up now by the loop, after caller code may have run in the searches.
        if (!own_streamed_dict(self)) {
            py::object chunks = rt::call_method(self, "_stream_between_strings"_py)(
                h, quotes, quotes, rt::kw<"start">(start), rt::kw<"buffer_size">(size));
            for (py::handle chunk : py::iter(chunks)) take(chunk.attr("decode"_py)(encoding));
            return py::none();
        }
        auto* type = Py_TYPE(self.ptr());
        const auto markers =
            between_markers(h, quotes, quotes, start, a.globals(), [&](py::handle marker, py::handle from) {
                if (own_members(type)) return py::object(py::int_(find_word(h, marker, from, size, seek_end)));
                py::object find = py::handle(reinterpret_cast<PyObject*>(type)).attr("_find_word_position"_py);
                return rt::call(find)(h, marker, rt::kw<"start">(from), rt::kw<"buffer_size">(size));
            });
        const long long end = markers.second;
        LargeReads reads(h, known);
        const std::string codec = rt::to_utf8(encoding);
        const long long step = rt::gil_shared() ? extract_step_shared : extract_step_alone;
        bool ahead = true;
        // The loop's own steps still to make before reading ahead again: a piece made again.
        long long loop_steps = 0;
        // Where the reader stands: where the searches left it, then after each piece. Caller code
        // may have moved it since (another thread, a handler, a write): it is looked at after each
        // read ahead, before what that brought is trusted, and before each write.
        Place place(h, *known);
        place.guess(index(markers.first));
        for (;;) {
            if (!ahead || loop_steps > 0) {
                // The loop's steps, from wherever caller code left the reader.
                if (loop_steps > 0) --loop_steps;
                sink.gather(false);
                rt::run_signal_handlers();
                py::object chunk = between_chunk(h, end, buffer_size);
                place.guess(-1);
                if (!chunk) break;
                take(chunk.attr("decode"_py)(encoding));
                continue;
            }
            const long long at = place.at() >= 0 ? place.at() : place.ask();
            const long long want = std::min(step, difference(end, at));
            if (want <= 0) break;
            // Read where the loop's steps read, without moving the reader.
            const long long got = reads.read_at(at, static_cast<std::size_t>(want));
            if (got < 0 || !still_known(h, *known)) {
                ahead = false;
                continue;
            }
            long long now = 0;
            // Moved: the loop's next step reads from there.
            if (!place.still(now)) continue;
            if (got == 0) break;
            // What the loop looks up for the piece, as it stands after the read.
            if (!sink.own() || !own_decoder()) {
                ahead = false;
                continue;
            }
            sink.gather(true);
            const std::string_view bytes = reads.window();
            // One chunk: the loop's read of it, its reader then after it while it decodes and writes
            // the block. Several: the reader waits at their start until their output is written.
            const bool single = got <= buffer_size;
            if (single) place.put(at + got);
            sink.piece(single ? nullptr : &place);
            const std::size_t writes = sink.writes();
            // What waits to be decoded where the piece begins, should it be made again.
            auto restore = keep();
            enum class Outcome { written, too_large, moved } outcome = Outcome::written;
            try {
                for (std::size_t i = 0; i < bytes.size(); i += buffer_size) {
                    const std::size_t n = std::min<std::size_t>(buffer_size, bytes.size() - i);
                    // A block that fails writes what came before, the reader then after its chunk.
                    sink.reader_at(at + static_cast<long long>(i + n));
                    take(decode_or_raise(bytes.data() + i, n, codec, [&] { sink.drain(); }));
                }
                sink.end_piece();
            } catch (const PieceTooLarge&) {
                outcome = Outcome::too_large;
            } catch (const PieceMoved&) {
                outcome = Outcome::moved;
            }
            sink.piece(nullptr);
            if (outcome != Outcome::written) {
                restore();
                // Made again by the loop's steps, block by block, each written where the loop
                // writes it (an error among them comes from those steps too), from where the reader
                // stands: the piece's start unless moved. A moved reader is read from ahead.
                if (outcome == Outcome::too_large) loop_steps = (got + buffer_size - 1) / buffer_size;
                continue;
            }
            // A write may have run the signal handlers, which no count sees.
            if (sink.writes() != writes) place.guess(place.at());
            if (rt::signal_handlers_due()) rt::run_signal_handlers();
        }
        // The blocks of the value's end, after the stream, as the loop writes them.
        sink.gather(false);
        return py::none();
    });
    return true;
}

/// A descriptor of the new file, kept to the end of the call. When a failure abandons the file,
/// the file goes at the end of the call, and its last close, where the kernel frees the pages
/// written (a large part of a second for hundreds of megabytes), runs on a thread of its own: the
/// caller gets the exception at once, as the loop's caller does (its file goes with the traceback).
class OutputDescriptor {
public:
    OutputDescriptor() = default;
    OutputDescriptor(const OutputDescriptor&) = delete;
    OutputDescriptor& operator=(const OutputDescriptor&) = delete;
    ~OutputDescriptor() {
        if (descriptor_ < 0) return;
        if (kept_) {
            close(descriptor_);  // the file stays: nothing to free
        } else {
            rt::close_in_background(descriptor_);
        }
    }

    /// Keeps a descriptor of a known writer's file.
    void hold(py::handle writer) {
        const int descriptor = PyObject_AsFileDescriptor(writer.ptr());
        if (descriptor < 0) {
            PyErr_Clear();
            return;
        }
        descriptor_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    }

    /// The file is the result.
    void keep() { kept_ = true; }

private:
    int descriptor_ = -1;
    bool kept_ = false;
};

/// get_value_as_file(self, key, *, base64_decode=True, decompress=False): a new File holding the
/// value of `key`, base64-decoded in blocks of 65536 characters and optionally gzip-decompressed;
/// None, with one error log line, when a ValueError shows that the value cannot be produced.
py::object get_value_as_file(const rt::Args& a) {
    auto [self, key, base64_decode, decompress] = a.unpack<4>();
    const Originals& own = originals();
    const long long quantum = index(a.global("_BASE64_MIN_DECODE_CHUNK"_py));
    if (quantum < 2) rt::raise(PyExc_ValueError, "_BASE64_MIN_DECODE_CHUNK must be at least 2");
    const bool decompressing = truthy(decompress);
    const bool decoding = truthy(base64_decode) || decompressing;
    py::object zlib = a.global("zlib"_py);
    const bool own_decompressor = own_function(zlib, own.zlib, "decompressobj"_py, own.decompressobj);
    py::object wbits = py::int_(16) + zlib.attr("MAX_WBITS"_py);
    py::object decompressor = zlib.attr("decompressobj"_py)(wbits);
    // korvel's Inflate stands for the decompressor only where it decompresses gzip as it does.
    int overflow = 0;
    const bool inflate = PyLong_CheckExact(wbits.ptr()) &&
                         PyLong_AsLongAndOverflow(wbits.ptr(), &overflow) == 16 + MAX_WBITS && !overflow;
    OutputDescriptor output;  // outlives `file`
    py::object file = a.global("File"_py)();

    return rt::with(file.attr("open_binary"_py)(), [&](py::handle w) -> py::object {
        Sink sink(w, decompressor, decompressing, own_decompressor, inflate, own.zlib_error);
        if (known_writer(w)) output.hold(w);
        try {
            Pending pending;
            std::string decoded;
            std::size_t block = first_block_size(quantum);
            auto block_step = [&](std::size_t size) {
                const std::string_view text = pending.take(size);
                // The loop looks the decoder up for each block.
                py::object base64 = a.global("base64"_py);
                if (!own_function(base64, own.base64, "b64decode"_py, own.b64decode)) {
                    auto chars = py::reinterpret_steal<py::object>(
                        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
                    if (!chars) throw py::error_already_set();
                    sink.drain();
                    sink.put(base64.attr("b64decode"_py)(chars));
                    return;
                }
                decoded.clear();
                std::size_t data_characters = 0;
                const Base64Decoder::Status status =
                    rt::without_gil(size, [&] { return Base64Decoder::decode(text, decoded, data_characters); });
                if (status != Base64Decoder::Status::ok) {
                    sink.drain();
                    Base64Decoder::raise(status, data_characters, base64);
                }
                sink.put(std::string_view(decoded));
            };
            auto decode_blocks = [&] {
                while (pending.size() >= block) block_step(block);
            };

            py::object encoding = a.attr("_encoding"_py);
            auto take = [&](py::handle chunk) {
                if (decoding) {
                    pending.append(chunk);
                    decode_blocks();
                } else {
                    sink.put(chunk.attr("encode"_py)(encoding));
                }
            };
            // What waits to be decoded, and a way to put it back.
            auto keep = [&] { return [&pending, saved = pending] { pending = saved; }; };
            if (!own_stream_items(a, key, sink, decoding, take, keep)) {
                // An override written against the documented call works.
                py::object chunks = rt::call_method(a.self(), "stream_dict_value"_py)(key);
                for (py::handle chunk : py::iter(chunks)) take(chunk);
            }
            if (decoding) {
                // The tail in ever smaller blocks, each a whole number of base64 quanta.
                for (; block >= static_cast<std::size_t>(quantum); block /= static_cast<std::size_t>(quantum)) {
                    decode_blocks();
                }
                if (pending.size()) {
                    sink.drain();
                    rt::raise(PyExc_ValueError, "Value could not be decoded with base64 properly");
                }
            }
            sink.finish(zlib);
            py::object result = a.global("File"_py).attr("from_path"_py)(file.attr("source"_py));
            output.keep();
            return result;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
        }
        // Handled once the caught exception is gone: no C++ exception object lives while Python
        // code runs (a daemon thread ended at exit unwinds through here without the GIL).
        a.global("logger"_py).attr("error"_py)(a.global("RESULT_CONTENT_NOT_PRESENT"_py));
        return py::none();
    });
}

}  // namespace korvel::external::brevan::streamed_dict
