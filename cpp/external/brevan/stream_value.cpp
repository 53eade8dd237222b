// cpp/external/brevan/stream_value.cpp — the streamed members of `_StreamedDict`: the byte search
// in overlapping reads, the cut between two markers, the streamed value and its writing into a
// new File with base64 decoding and gzip decompression, all in bounded memory.
//
// Each step makes the calls of the loop it stands for, in its sizes, on whatever file object,
// override or codec of the caller's it meets, each looked up where the loop looks it up. Only
// where nothing of the caller's can look (the interpreter's own files, the class's and the
// module's own names, korvel's decoder and zlib's decompressor) do the searches and the extraction
// read megabytes at a time and gather what they write: each read or write lets go of the GIL,
// and beside a busy thread taking it back may wait a switch interval.
//
// On a file of the caller's (the key search's handle), reads ahead take the bytes the loop reads
// without moving the handle, and before caller code may run in this thread in the middle of a call
// (rt::signal_handlers_due says when: a signal handler, a collection's finalizer) the handle is put
// where the loop would have it; what a read ahead brings is trusted only once the handle is seen
// where the call left it, after every point where other code may have run, and a handle moved
// meanwhile is read from where it stands, as the loop's next call finds it there.
//
// The files that get_value_as_file opens itself and hands to nobody (its reader and the new File's
// writer) are korvel's own: they are read ahead and written in pieces of any size, but only through
// the reader's descriptor asked of it before each read, which moves nothing, and the writer's own
// write. Code that digs them out of the heap meets file objects whose own views are true, and a
// writer it closes fails the next write as the loop's would.
#include "brevan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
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

/// The searches of `_find_word_position`: the first occurrence of `word` in `buffer`, or -1. Byte
/// strings are searched in C++, by `bytes`, the finder of a `word` that is one (made once for all
/// the passes of a call); anything else through its own `find`. Both are held by the caller while
/// the GIL is released.
long long find_in(py::handle buffer, py::handle word, rt::Finder* bytes) {
    if (bytes && PyBytes_CheckExact(buffer.ptr())) {
        const std::string_view hay(PyBytes_AS_STRING(buffer.ptr()),
                                   static_cast<std::size_t>(PyBytes_GET_SIZE(buffer.ptr())));
        const std::size_t pos = rt::without_gil(hay.size(), [&] { return bytes->find(hay); });
        return pos == std::string_view::npos ? -1 : static_cast<long long>(pos);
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
            // A read from memory, or a reader of the caller's written in C, lets no thread in.
            rt::check_threads();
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
    rt::Finder* bytes_;  ///< the word's finder, where it is a byte string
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
        // Byte strings read on after an exact bytes `buffer`, joined once at the end rather than
        // copied again for every short read; the loop's `buffer += more` for anything else.
        std::vector<py::object> parts;
        auto joined = [&] {
            if (parts.empty()) return buffer;
            std::string bytes(rt::Buffer(buffer).bytes());
            for (const py::object& part : parts) bytes += rt::Buffer(part).bytes();
            parts.clear();
            return py::object(py::bytes(bytes));
        };
        while (got < asked && before_end()) {
            rt::run_signal_handlers();
            py::object more = rt::call_method(file_, "read"_py)(py::int_(asked - got));
            if (empty(more)) break;
            if (PyBytes_CheckExact(buffer.ptr()) && PyBytes_CheckExact(more.ptr())) {
                got += PyBytes_GET_SIZE(more.ptr());
                parts.push_back(std::move(more));
                continue;
            }
            buffer = joined();
            auto sum = py::reinterpret_steal<py::object>(PyNumber_InPlaceAdd(buffer.ptr(), more.ptr()));
            if (!sum) throw py::error_already_set();
            buffer = std::move(sum);
            got = size(buffer);
        }
        return joined();
    }
    static bool empty(const py::object& buffer) { return !truthy(buffer); }
    static long long size(const py::object& buffer) { return static_cast<long long>(py::len(buffer)); }
    long long find(const py::object& buffer) { return find_in(buffer, word_, bytes_); }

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

/// Bytes per read ahead of the key search: once the steps wait for the GIL each read lets go of it
/// and waits a switch interval to take it back, so they are large there; until then, reads
/// that stay in the processor's caches search faster (bench/stream_value.py --beside-busy).
constexpr std::size_t search_step_alone = std::size_t{256} << 10;
constexpr std::size_t search_step_shared = rt::nogil_min_bytes;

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
/// loop's next call finds it there. Once the steps wait for the GIL, the passes read are made
/// visible after each large read by the seek back of the loop's next pass (a move that races with
/// that seek is lost as in the loop, where it comes between a pass's tell() and its seek); until
/// then, only before the loop's own calls.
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
Ahead search_ahead(py::handle file, const KnownFile& known, rt::Finder& word, Stance& stance,
                   long long buffer_size, long long file_size, bool ran, std::uint64_t seen, rt::GilDemand& demand) {
    const auto word_size = static_cast<long long>(word.word().size());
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
            const bool shared = demand();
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
            // A search of a few megabytes keeps the GIL, and lets waiting threads in as it goes.
            const std::size_t pos = rt::find_letting_threads_in(reads.window(), word);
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
            if (shared) show(passes);
            // A read that keeps the GIL (memory, or a file's below a release's worth) lets no
            // thread in: they get their turn here, as at the loop's. Before the handlers are asked
            // for: up to 3.12 their flag is also a waiting thread's request.
            rt::check_threads();
            if (pass_made && rt::signal_handlers_due()) {
                show(passes);
                return Ahead::pass;
            }
        }
    }
}

/// The loop of `_find_word_position` from `start`. Its first pass with the loop's calls (most
/// searches end there), then, for a byte string on a known reader, read ahead when the loop would
/// make several more passes; once the steps wait for the GIL, where each of the loop's calls
/// waits a switch interval for it, read ahead from the first pass on. Elsewhere the loop's calls.
long long find_word(py::handle file, py::handle word, py::handle start, py::handle buffer_size, py::handle seek_end) {
    const long long word_size = static_cast<long long>(py::len(word));
    if (py::reinterpret_borrow<py::object>(buffer_size) < py::int_(word_size)) {
        rt::raise(PyExc_ValueError, "The buffer size must be equal or larger than the string being searched for.");
    }
    rt::call_method(file, "seek"_py)(py::int_(0), seek_end);
    const long long file_size = index(rt::call_method(file, "tell"_py)());
    rt::call_method(file, "seek"_py)(start);
    // An exact bytes object the caller holds: searched by one finder over all the passes.
    std::optional<rt::Finder> bytes;
    if (PyBytes_CheckExact(word.ptr())) {
        bytes.emplace(std::string_view(PyBytes_AS_STRING(word.ptr()), static_cast<std::size_t>(word_size)));
    }
    ObjectReads reads{file, buffer_size, word, seek_end, bytes ? &*bytes : nullptr};
    const long long overlap = word_size - 1;
    // Where the loop would make many passes: reading ahead costs more than a few of them.
    const bool long_file = PyLong_CheckExact(buffer_size.ptr()) && PyLong_CheckExact(start.ptr()) &&
                           file_size - index(start) > 8 * index(buffer_size);
    bool ran = false;
    rt::GilDemand demand;
    if (!long_file || !demand()) {
        const long long found = search(reads, overlap, file_size, ran, {}, true);
        if (found != -2) return found;
    }
    Stance stance;
    if (long_file && word_size > 0 && bytes && index(buffer_size) <= static_cast<long long>(rt::nogil_min_bytes)) {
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
            if (search_ahead(file, *known, *bytes, stance, index(buffer_size), file_size, ran, seen, demand) ==
                Ahead::rest) {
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
        rt::call_method(file, "seek"_py)(0, rt::global(globals, "SEEK_END"_py));
        pos_end = index(rt::call_method(file, "tell"_py)());
    }
    rt::call_method(file, "seek"_py)(pos_start);
    return {pos_start, pos_end};
}

/// One step of `_stream_between_strings` after its searches: the next chunk of at most `chunk`
/// bytes up to `pos_end`, or an empty object at the end.
py::object between_chunk(py::handle file, long long pos_end, long long chunk) {
    const long long n = std::min(chunk, difference(pos_end, index(rt::call_method(file, "tell"_py)())));
    // An end marker before the start gives nothing; a file that ends early ends the stream.
    if (n <= 0) return {};
    py::object data = rt::call_method(file, "read"_py)(n);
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
                    return rt::call_method(cls, "_find_word_position"_py)(file, marker, rt::kw<"start">(from),
                                                                          rt::kw<"buffer_size">(buffer_size));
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

/// `obj[start:stop]` as the interpreter slices it; a null bound stands for an omitted one.
py::object sliced(py::handle obj, PyObject* start, PyObject* stop) {
    auto bounds = py::reinterpret_steal<py::object>(PySlice_New(start, stop, nullptr));
    if (!bounds) throw py::error_already_set();
    auto part = py::reinterpret_steal<py::object>(PyObject_GetItem(obj.ptr(), bounds.ptr()));
    if (!part) throw py::error_already_set();
    return part;
}

/// `left == right`, then its truth, as the interpreter's `==` in a test (no identity shortcut).
bool equal(py::handle left, py::handle right) {
    auto result = py::reinterpret_steal<py::object>(PyObject_RichCompare(left.ptr(), right.ptr(), Py_EQ));
    if (!result) throw py::error_already_set();
    return truthy(result);
}

/// What the check after a key holds of its reads, the loop's `rest`: exact bytes, kept as their
/// bytes, while every join gives them (any read of the interpreter's own files); otherwise the
/// object the join gave, which the loop's len(), slices and comparisons then reach through the
/// interpreter until one of them gives exact bytes again.
class Rest {
public:
    /// `rest + more` (`b"" + more` while it holds nothing) as the interpreter adds them: a buffer
    /// through bytes' own concatenation, anything else through its reflected `__radd__` too; a
    /// str read (a text stream's) as its UTF-8.
    void join(py::handle more) {
        PyObject* const p = more.ptr();
        // What was passed over goes: only less than a blank or a quote stays between two reads.
        bytes_.erase(0, at_);
        at_ = 0;
        if (!held_ && PyBytes_CheckExact(p)) {
            bytes_.append(PyBytes_AS_STRING(p), static_cast<std::size_t>(PyBytes_GET_SIZE(p)));
            return;
        }
        py::object added = py::reinterpret_borrow<py::object>(more);
        if (PyUnicode_Check(p)) {
            py::object keeper;
            const std::string_view utf8 = rt::utf8_of(more, keeper);
            if (!held_) {
                bytes_.append(utf8);
                return;
            }
            added = py::bytes(utf8.data(), utf8.size());
        }
        py::object left = held_ ? std::move(held_) : py::bytes(bytes_.data() + at_, bytes_.size() - at_);
        auto sum = py::reinterpret_steal<py::object>(PyNumber_Add(left.ptr(), added.ptr()));
        if (!sum) throw py::error_already_set();
        hold(std::move(sum));
    }

    /// `len(rest)`.
    std::size_t size() const { return held_ ? py::len(held_) : bytes_.size() - at_; }

    /// `rest[:len(prefix)] == prefix`.
    bool starts_with(const std::string& prefix) const {
        if (!held_) return std::string_view(bytes_).substr(at_).starts_with(prefix);
        py::object stop = py::int_(prefix.size());
        return equal(sliced(held_, nullptr, stop.ptr()), py::bytes(prefix));
    }

    /// `rest = rest[n:]`.
    void drop(std::size_t n) {
        if (!held_) {
            at_ += n;
            return;
        }
        py::object from = py::int_(n);
        hold(sliced(held_, from.ptr(), nullptr));
    }

private:
    void hold(py::object value) {
        bytes_.clear();
        at_ = 0;
        if (PyBytes_CheckExact(value.ptr())) {
            bytes_.assign(PyBytes_AS_STRING(value.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
            held_ = py::object();
        } else {
            held_ = std::move(value);
        }
    }

    std::string bytes_;
    std::size_t at_ = 0;  ///< where the bytes still held begin
    py::object held_;     ///< the join's result where it is not exact bytes
};

/// Refuses a member whose value is not a JSON string: only white space may stand between the
/// colon and the opening quote. Otherwise the marker search would hand out the text between
/// two quotes of whatever follows. A file that ends first is left to the marker search. `read()`
/// gives the next read after the colon, as the file gave it; one that is false ends the file.
template <class Read>
void check_value_start(Read&& read, py::handle quotes, py::handle encoding, py::handle key) {
    // The interpreter's own codecs give the ASCII blanks as they are, with no caller code.
    const bool ascii_blanks = builtin_codec(encoding);
    const char* const ascii[] = {" ", "\t", "\n", "\r"};
    std::array<std::string, 4> blanks;
    for (std::size_t b = 0; b < blanks.size(); ++b) {
        blanks[b] = ascii_blanks ? std::string(ascii[b])
                                 : rt::Buffer(rt::call_method(py::str(ascii[b]), "encode"_py)(encoding)).bytes();
    }
    const std::string quote(rt::Buffer(quotes).bytes());
    std::size_t longest = quote.size();
    for (const auto& b : blanks) longest = std::max(longest, b.size());

    Rest rest;
    bool at_end = false;
    for (;;) {
        while (!at_end && rest.size() < longest) {
            py::object more = read();
            if (truthy(more)) {
                rest.join(more);
            } else {
                at_end = true;
            }
        }
        if (rest.size() == 0) return;
        if (rest.starts_with(quote)) return;
        auto blank =
            std::find_if(blanks.begin(), blanks.end(), [&](const std::string& b) { return rest.starts_with(b); });
        if (blank == blanks.end()) {
            if (at_end && rest.size() < longest) return;
            raise_value_error("Value of key ", key, " in file is not a string");
        }
        rest.drop(blank->size());
    }
}

/// check_value_start with the handle's own reads of 4096 bytes from `start`.
void check_string_value(py::handle handle, py::handle start, py::handle quotes, py::handle encoding, py::handle key) {
    rt::call_method(handle, "seek"_py)(start);
    check_value_start(
        [&] {
            rt::run_signal_handlers();
            return rt::call_method(handle, "read"_py)(py::int_(4096));
        },
        quotes, encoding, key);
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
        py::object key_string = rt::call_method(rt::cat("\"", key, "\":"), "encode"_py)(encoding);
        py::object quotes = rt::call_method("\""_py, "encode"_py)(encoding);
        handle = enter(rt::call_method(self.attr("_file"_py), "open_binary"_py)());
        py::object pos = rt::call_method(self, "_find_word_position"_py)(handle, key_string);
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
        return rt::call_method(item, "decode"_py)(encoding);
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
    /// Appends the text of a str.
    void append(py::handle chunk) {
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

    /// Appends ASCII text, a character a byte.
    void append_ascii(std::string_view text) {
        compact();
        text_.append(text);
        characters_ += text.size();
    }

    /// Characters waiting.
    std::size_t size() const { return characters_; }

    /// What waits, as a str, taken out.
    py::object release() {
        auto text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
            text_.data() + offset_, static_cast<Py_ssize_t>(text_.size() - offset_), "surrogatepass"));
        if (!text) throw py::error_already_set();
        text_.clear();
        offset_ = 0;
        characters_ = 0;
        ascii_ = true;
        return text;
    }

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
        if (characters_ == 0) ascii_ = true;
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

/// Whether every byte of `text` is ASCII.
bool ascii(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

/// gzip decompression as the loop's `zlib.decompressobj(16 + zlib.MAX_WBITS)` makes it, by the
/// same zlib, in steps of bounded output that touch no Python object (they run without the GIL):
/// used while that decompressor is zlib's own, which nothing of the caller's can reach.
class Inflate {
public:
    Inflate() {
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    Inflate(const Inflate&) = delete;
    Inflate& operator=(const Inflate&) = delete;
    ~Inflate() { inflateEnd(&stream_); }

    /// Whether the gzip stream has ended (the decompressor's `eof`).
    bool eof() const { return eof_; }
    /// zlib's code of a failed step, Z_OK while none failed.
    int failure() const { return failure_; }

    /// The input of one `decompress(input)` call, held by the caller until step() has taken it all.
    void feed(std::string_view input) { input_ = input; }

    /// Appends the output of what was fed onto `out`, as `decompress` gives it, until all of it is
    /// out (true) or `out` holds `limit` bytes or more (false: call again once `out` is passed on).
    /// True too after a failure (failure()), with the output made before it, and once the stream
    /// has ended: what follows it is the decompressor's unused_data.
    bool step(std::string& out, std::size_t limit) {
        for (;;) {
            if (failure_ != Z_OK || eof_) {
                input_ = {};
                stream_.avail_in = 0;
                return true;
            }
            if (stream_.avail_in == 0 && !input_.empty()) {
                const std::size_t n = std::min<std::size_t>(input_.size(), std::size_t{1} << 30);
                stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data()));
                stream_.avail_in = static_cast<uInt>(n);
                input_.remove_prefix(n);
            }
            if (out.size() >= limit) return false;
            // Not filled first: inflate writes it, and touching megabytes twice costs their page faults.
            const std::size_t before = out.size();
            const std::size_t room = std::min<std::size_t>(std::max<std::size_t>(before, 65536), limit - before);
            out.resize(before + room);
            stream_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            stream_.avail_out = static_cast<uInt>(room);
            const int code = inflate(&stream_, Z_SYNC_FLUSH);
            out.resize(before + room - stream_.avail_out);
            if (code == Z_STREAM_END) {
                eof_ = true;
                continue;
            }
            if (code != Z_OK && code != Z_BUF_ERROR) {
                failure_ = code;
                message_ = stream_.msg ? stream_.msg : "";
                continue;
            }
            // All of the input taken and all of its output out, or no progress left to make.
            if (stream_.avail_out != 0 && ((stream_.avail_in == 0 && input_.empty()) || code == Z_BUF_ERROR)) {
                return true;
            }
        }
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
    std::string_view input_;
    bool eof_ = false;
    int failure_ = Z_OK;
    std::string message_;
};

/// The most output that one step of the decompression makes before it is written: a highly
/// compressed block gives many times its size, and memory stays bounded.
constexpr std::size_t output_step = largest_read;

/// The blocks of one Sink kept for the next: up to what a large step gathers or decompresses.
rt::Spare<std::string> spare_gathered(largest_read + (std::size_t{1} << 17));
rt::Spare<std::string> spare_draining(largest_read + (std::size_t{1} << 17));
rt::Spare<std::string> spare_inflated(largest_read + (std::size_t{1} << 17));

/// Writes decoded blocks into the new file, through the gzip decompressor when asked, as the
/// loop's block step does (`w.write(decompressor.decompress(block))`, `w.write` looked up for each).
/// With the interpreter's own writer, which korvel opened and hands to nobody, and with zlib's own
/// decompressor (own()), blocks may gather (gather()) and go out together: nobody sees the new
/// file's bytes before the call returns, so how they are cut into writes makes no difference.
/// zlib's own decompressor is then korvel's Inflate, run without the GIL, its output written a few
/// megabytes at a time through the writer's own write. Errors keep the loop's order: what gathered
/// goes out before a later block's error is raised, and the output a decompression made before it
/// fails goes out before its error. Otherwise each block gets the loop's calls.
class Sink {
public:
    Sink(py::handle writer, py::object decompressor, bool decompress, bool own_decompressor, bool inflate,
         py::handle zlib_error)
        : writer_(writer),
          decompressor_(std::move(decompressor)),
          decompress_(decompress),
          own_decompressor_(own_decompressor),
          own_(known_writer(writer) && (!decompress || (own_decompressor && inflate))),
          inflate_(decompress && own_decompressor && inflate ? std::make_unique<Inflate>() : nullptr),
          zlib_error_(zlib_error) {
        spare_gathered.take(gathered_);
        spare_draining.take(draining_);
        spare_inflated.take(inflated_);
        // A call of one large step leaves its room in draining_: the blocks gather there first.
        if (draining_.capacity() > gathered_.capacity()) gathered_.swap(draining_);
        gathered_.clear();
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() {
        spare_gathered.give(gathered_, gathered_.capacity());
        spare_draining.give(draining_, draining_.capacity());
        spare_inflated.give(inflated_, inflated_.capacity());
    }

    /// Whether the writer is the interpreter's own and the decompressor zlib's, as at the start.
    bool own() const { return own_; }

    /// While on (only while own()), decoded bytes gather until drain().
    void gather(bool on) { gather_ = on && own_; }

    /// Where blocks are decoded straight into while they gather, else none.
    std::string* gathering() { return gather_ ? &gathered_ : nullptr; }

    /// A block's decoded bytes.
    void put(std::string_view bytes) {
        if (gather_) {
            gathered_.append(bytes);
        } else {
            pass(py::bytes(bytes.data(), bytes.size()));
        }
    }

    /// The bytes of chunks written as they are (no decompression): while they gather, straight
    /// from where they stand.
    void put_chunks(std::string_view bytes) {
        if (!gather_) return put(bytes);
        drain();
        write_own(bytes);
    }

    /// A block as a caller's decoder gave it, or the bytes of a chunk.
    void put(py::handle decoded) {
        if (gather_ && PyBytes_CheckExact(decoded.ptr())) {
            gathered_.append(PyBytes_AS_STRING(decoded.ptr()),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(decoded.ptr())));
            return;
        }
        drain();
        pass(py::reinterpret_borrow<py::object>(decoded));
    }

    /// Passes on what has gathered: at the end of a piece, before an error (so that an error of
    /// the decompressor over the bytes before comes first, as without gathering), and before
    /// caller code runs.
    void drain() {
        if (gathered_.empty()) return;
        // Both buffers keep their room from piece to piece.
        std::string& input = draining_;
        input.swap(gathered_);
        gathered_.clear();
        if (!decompress_) return write_own(input);
        fed_ = true;
        inflate_->feed(input);
        for (;;) {
            std::string& out = inflated_;
            out.clear();
            const bool done = rt::without_gil(input.size(), [&] { return inflate_->step(out, output_step); });
            if (!out.empty()) write_own(out);
            if (done) break;
        }
        if (inflate_->failure() != Z_OK) inflate_->raise(zlib_error_);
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
    /// One block's bytes, with the loop's calls: its output in one write.
    void pass(py::object input) {
        if (decompress_) {
            if (own_decompressor_) fed_ = fed_ || py::len(input) != 0;
            if (inflate_) {
                const std::string_view bytes = rt::Buffer(input).bytes();
                std::string out;
                inflate_->feed(bytes);
                rt::without_gil(bytes.size(), [&] { inflate_->step(out, SIZE_MAX); });
                if (inflate_->failure() != Z_OK) inflate_->raise(zlib_error_);
                input = py::bytes(out);
            } else {
                input = decompressor_.attr("decompress"_py)(input);
            }
        }
        writer_.attr("write"_py)(input);
    }

    /// `out` through the writer's own write, which lets go of the GIL around its system call.
    void write_own(std::string_view out) {
        auto view = py::reinterpret_steal<py::object>(
            PyMemoryView_FromMemory(const_cast<char*>(out.data()), static_cast<Py_ssize_t>(out.size()), PyBUF_READ));
        if (!view) throw py::error_already_set();
        call_own(writer_, "write"_py, view);
        // Nothing may read the buffer after the call.
        view.attr("release"_py)();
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

/// The block steps of `get_value_as_file` over the chunks of the value: `pending` and its blocks
/// decoded with `base64.b64decode` (korvel's decoder while that is the module's own, looked up for
/// each block as the loop looks it up), or the chunks' bytes as they are, into the Sink.
class Blocks {
public:
    Blocks(const rt::Args& a, Sink& sink, bool decoding, std::size_t block)
        : a_(a), sink_(sink), decoding_(decoding), block_(block), encoding_(a.attr("_encoding"_py)) {}

    /// The loop's step for one chunk of text.
    void take(py::handle chunk) {
        if (!decoding_) return sink_.put(chunk.attr("encode"_py)(encoding_));
        if (!held_ && joins_as_text(chunk)) {
            pending_.append(chunk);
        } else {
            // `pending += chunk` as the interpreter adds them: the chunk's reflected `__radd__`
            // included.
            py::object left = held_ ? std::move(held_) : pending_.release();
            auto sum = py::reinterpret_steal<py::object>(PyNumber_InPlaceAdd(left.ptr(), chunk.ptr()));
            if (!sum) throw py::error_already_set();
            hold(std::move(sum));
        }
        decode_blocks();
    }

    /// The loop's steps for chunks whose text is `text`, all ASCII (which every codec the
    /// extraction reads ahead in decodes and encodes as it is): whole blocks are decoded straight
    /// from `text` while korvel's decoder stands for the module's.
    void take_ascii(std::string_view text) {
        if (!decoding_) return sink_.put_chunks(text);
        if (held_) {
            auto chunk = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeASCII(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
            if (!chunk) throw py::error_already_set();
            return take(chunk);
        }
        if (pending_.size()) {
            // What waits, made a whole block first.
            const std::size_t fill = std::min(text.size(), block_ - std::min(block_, pending_.size()));
            pending_.append_ascii(text.substr(0, fill));
            text.remove_prefix(fill);
            decode_blocks();
        }
        std::string* into = sink_.gathering();
        py::object base64 = a_.global("base64"_py);
        if (!pending_.size() && into && own_decoder(base64)) {
            const std::size_t whole = text.size() / block_ * block_;
            std::size_t data_characters = 0;
            const Base64Decoder::Status status = rt::without_gil(whole, [&] {
                for (std::size_t done = 0; done < whole; done += block_) {
                    const std::size_t before = into->size();
                    const auto s = Base64Decoder::decode(text.substr(done, block_), *into, data_characters);
                    if (s != Base64Decoder::Status::ok) {
                        // A failing block's output is none of the loop's.
                        into->resize(before);
                        return s;
                    }
                }
                return Base64Decoder::Status::ok;
            });
            if (status != Base64Decoder::Status::ok) {
                // What the blocks before it give goes out first.
                sink_.drain();
                Base64Decoder::raise(status, data_characters, base64);
            }
            text.remove_prefix(whole);
        }
        pending_.append_ascii(text);
        decode_blocks();
    }

    /// The tail in ever smaller blocks, each a whole number of base64 quanta; the error of
    /// what is left.
    void finish(std::size_t quantum) {
        if (!decoding_) return;
        for (; block_ >= quantum; block_ /= quantum) decode_blocks();
        if (held_ ? truthy(held_) : pending_.size() != 0) {
            sink_.drain();
            rt::raise(PyExc_ValueError, "Value could not be decoded with base64 properly");
        }
    }

private:
    bool own_decoder(py::handle base64) {
        const Originals& own = originals();
        return own_function(base64, own.base64, "b64decode"_py, own.b64decode);
    }

    /// Whether `pending += chunk` gives the text of both, as a str: a str whose type adds
    /// nothing of its own (`__add__`, `__radd__`), which the interpreter joins by the str's text.
    static bool joins_as_text(py::handle chunk) {
        PyTypeObject* const type = Py_TYPE(chunk.ptr());
        return PyUnicode_Check(chunk.ptr()) && (type->tp_as_number == nullptr || type->tp_as_number->nb_add == nullptr);
    }

    /// What the loop's `pending` now is: its text while it is an exact str, else the object itself.
    void hold(py::object value) {
        if (PyUnicode_CheckExact(value.ptr())) {
            held_ = py::object();
            pending_.append(value);
        } else {
            held_ = std::move(value);
        }
    }

    void decode_blocks() {
        for (;;) {
            if (held_) {
                if (py::len(held_) < block_) return;
                held_step(block_);
            } else {
                if (pending_.size() < block_) return;
                block_step(block_);
            }
        }
    }

    /// The loop's block step on a `pending` that is not a str, through the interpreter:
    /// `block, pending = base64.b64decode(pending[:size]), pending[size:]`.
    void held_step(std::size_t size) {
        sink_.drain();
        py::object decode = a_.global("base64"_py).attr("b64decode"_py);
        py::object bound = py::int_(size);
        py::object block = decode(sliced(held_, nullptr, bound.ptr()));
        hold(sliced(held_, bound.ptr(), nullptr));
        sink_.put(block);
    }

    /// The loop's block step: the first `size` characters of what waits, decoded.
    void block_step(std::size_t size) {
        const std::string_view text = pending_.take(size);
        // The loop looks the decoder up for each block.
        py::object base64 = a_.global("base64"_py);
        if (!own_decoder(base64)) {
            auto chars = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
            if (!chars) throw py::error_already_set();
            sink_.drain();
            sink_.put(base64.attr("b64decode"_py)(chars));
            return;
        }
        decoded_.clear();
        std::size_t data_characters = 0;
        const Base64Decoder::Status status =
            rt::without_gil(size, [&] { return Base64Decoder::decode(text, decoded_, data_characters); });
        if (status != Base64Decoder::Status::ok) {
            sink_.drain();
            Base64Decoder::raise(status, data_characters, base64);
        }
        sink_.put(std::string_view(decoded_));
    }

    const rt::Args& a_;
    Sink& sink_;
    bool decoding_;
    std::size_t block_;
    py::object encoding_;
    Pending pending_;
    py::object held_;  ///< the loop's `pending` where a join made it other than a str
    std::string decoded_;
};

/// Bytes per read of the searches on korvel's own reader: alone, reads that stay in the processor's
/// caches (larger ones, their copies out of the kernel's cache no longer in the fastest, cost a
/// third more: bench/stream_value.py --prices); once the steps wait for the GIL, as the key
/// search's reads ahead.
constexpr std::size_t own_search_step_alone = 65536;
constexpr std::size_t own_search_step_shared = search_step_shared;

/// The first occurrence of `word` that the loop of `_find_word_position` finds from `start` on
/// korvel's own reader, whose reads are whole: the first at or after `start`, or from
/// `len(word) - 1` bytes before it, where the loop's first read steps back. Read ahead in large
/// pieces through `reads` (read_at: the reader is not moved), the handlers run between two. -1 at
/// the file's end; -2 when the reader cannot be read so (closed meanwhile, a failing read): the
/// loop's calls then meet that.
long long own_find(LargeReads& reads, std::string_view word, long long start, rt::GilDemand& demand) {
    const std::size_t overlap = word.size() - 1;
    rt::Finder finder(word);
    long long at = start >= static_cast<long long>(overlap) ? start - static_cast<long long>(overlap) : start;
    reads.clear();
    for (;;) {
        const std::size_t kept = std::min(overlap, reads.window().size());
        const long long got =
            reads.read_at(at, demand() ? own_search_step_shared : own_search_step_alone, kept);
        if (got < 0) return -2;
        if (got == 0) return -1;
        // A search of a few megabytes keeps the GIL, and lets waiting threads in as it goes.
        const std::size_t pos = rt::find_letting_threads_in(reads.window(), finder);
        if (pos != std::string_view::npos) return at - static_cast<long long>(kept) + static_cast<long long>(pos);
        at += got;
        rt::check_threads();
        if (rt::signal_handlers_due()) rt::run_signal_handlers();
    }
}

}  // namespace

/// Value bytes per read of the extraction, whole chunks: alone, one, which stays in the processor's
/// caches with its output; once the steps wait for the GIL, megabytes, as each read, decompression
/// and write lets go of it and waits a switch interval to take it back (bench/stream_value.py).
constexpr long long extract_step_alone = 65536;
constexpr long long extract_step_shared = largest_read;

/// Makes the steps of `get_value_as_file` over `self.stream_dict_value(key)` into `blocks`, on a
/// reader that korvel opens and hands to nobody, while nothing of the caller's can see what the
/// loop's steps would show: an exact _StreamedDict whose class holds its own streamed members,
/// over an exact File whose own `open_binary` gives a known reader, an encoding of the
/// interpreter's own, and the interpreter's own writer and decompressor (`sink.own()`). The
/// searches and the value are read ahead in large pieces through the reader's descriptor, asked of
/// it before each read (LargeReads::read_at), and the reader is never moved behind its back; what
/// is written gathers for a piece. The handlers run between two pieces, and what the loop looks up
/// after them is looked up again (the decoder, for each piece and then each block where it is no
/// longer the module's). Where the reader goes to code of the caller's (a member patched on the
/// class since the call began), or can no longer be read so (closed meanwhile), the loop's own
/// calls go on from where the loop stands. Returns false, having called nothing of the caller's,
/// when it cannot start.
bool own_stream_items(const rt::Args& a, py::handle key, Sink& sink, Blocks& blocks) {
    py::handle self = a.self();
    if (!sink.own() || !own_streamed_dict(self)) return false;
    py::object file = a.attr("_file"_py), encoding = a.attr("_encoding"_py);
    if (!own_file(file) || !builtin_codec(encoding)) return false;

    py::object handle = file.attr("open_binary"_py)();
    const std::optional<KnownFile> known = known_reader(handle);
    if (!known || known->descriptor < 0) {
        handle.attr("close"_py)();
        return false;
    }
    constexpr long long buffer_size = 65536;
    rt::with(handle, [&](py::handle h) -> py::object {
        py::handle seek_end = a.global("SEEK_END"_py);
        py::int_ size(buffer_size);
        py::object key_string = rt::cat("\"", key, "\":").attr("encode"_py)(encoding);
        py::object quotes = "\""_py.attr("encode"_py)(encoding);
        LargeReads reads(h, known);
        rt::GilDemand demand;
        // Korvel's own search, or the loop's calls: for a word longer than its reads (which they
        // refuse), and where the reader cannot be read ahead.
        auto find = [&](py::handle word, py::handle from) {
            const rt::Buffer bytes(word);
            if (bytes.bytes().size() <= static_cast<std::size_t>(buffer_size)) {
                const long long found = own_find(reads, bytes.bytes(), index(from), demand);
                if (found != -2) return found;
            }
            return find_word(h, word, from, size, seek_end);
        };
        const long long pos = find(key_string, py::int_(0));
        if (pos == -1) raise_value_error("Could not find key ", key, " in file");
        py::int_ start(pos + static_cast<long long>(py::len(key_string)));
        // Read as the searches read, not from where the reader stands, until the reader cannot be
        // read so (closed meanwhile): its own reads then meet what these met.
        long long after = index(start);
        bool own_reads = true;
        check_value_start(
            [&]() -> py::object {
                if (rt::signal_handlers_due()) rt::run_signal_handlers();
                if (own_reads) {
                    const long long got = reads.read_at(after, 4096);
                    if (got >= 0) {
                        after += got;
                        return py::bytes(reads.window().data(), reads.window().size());
                    }
                    own_reads = false;
                    call_own(h, "seek"_py, py::int_(after));
                }
                return rt::call_method(h, "read"_py)(py::int_(4096));
            },
            quotes, encoding, key);
        // Looked up now by the loop, after caller code may have run in the searches.
        bool handed_out = !own_streamed_dict(self);
        if (handed_out) {
            py::object chunks = rt::call_method(self, "_stream_between_strings"_py)(
                h, quotes, quotes, rt::kw<"start">(start), rt::kw<"buffer_size">(size));
            for (py::handle chunk : py::iter(chunks)) {
                rt::check_threads();
                blocks.take(rt::call_method(chunk, "decode"_py)(encoding));
            }
            return py::none();
        }
        auto* type = Py_TYPE(self.ptr());
        const auto markers =
            between_markers(h, quotes, quotes, start, a.globals(), [&](py::handle marker, py::handle from) {
                if (own_members(type)) return py::object(py::int_(find(marker, from)));
                // The class's, which gets the reader: the loop's calls from now on.
                handed_out = true;
                return rt::call_method(reinterpret_cast<PyObject*>(type), "_find_word_position"_py)(
                    h, marker, rt::kw<"start">(from), rt::kw<"buffer_size">(size));
            });
        const long long end = markers.second;
        long long at = index(markers.first);
        const std::string codec = rt::to_utf8(encoding);
        while (!handed_out) {
            const long long want = std::min(demand() ? extract_step_shared : extract_step_alone,
                                            difference(end, at));
            if (want <= 0) return py::none();
            const long long got = reads.read_at(at, static_cast<std::size_t>(want));
            if (got < 0) {
                // The loop's reader: its read meets what this one met.
                call_own(h, "seek"_py, py::int_(at));
                break;
            }
            if (got == 0) return py::none();
            sink.gather(true);
            const std::string_view bytes = reads.window();
            if (ascii(bytes)) {
                blocks.take_ascii(bytes);
            } else {
                // Chunk by chunk, as the loop decodes them: a character across two fails.
                for (std::size_t i = 0; i < bytes.size(); i += buffer_size) {
                    const std::size_t n = std::min<std::size_t>(buffer_size, bytes.size() - i);
                    blocks.take(decode_or_raise(bytes.data() + i, n, codec, [&] { sink.drain(); }));
                }
            }
            sink.drain();
            sink.gather(false);
            at += got;
            rt::check_threads();
            if (rt::signal_handlers_due()) rt::run_signal_handlers();
        }
        // The loop's steps, from where it stands.
        for (;;) {
            rt::check_threads();
            rt::run_signal_handlers();
            py::object chunk = between_chunk(h, end, buffer_size);
            if (!chunk) break;
            blocks.take(rt::call_method(chunk, "decode"_py)(encoding));
        }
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

    /// Keeps a descriptor of a known writer's file, asked of it as it is opened.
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
            Blocks blocks(a, sink, decoding, first_block_size(quantum));
            if (!own_stream_items(a, key, sink, blocks)) {
                // An override written against the documented call works.
                py::object chunks = rt::call_method(a.self(), "stream_dict_value"_py)(key);
                // The chunks of a File in memory come without a let-go of the GIL.
                for (py::handle chunk : py::iter(chunks)) {
                    rt::check_threads();
                    blocks.take(chunk);
                }
            }
            blocks.finish(static_cast<std::size_t>(quantum));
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
