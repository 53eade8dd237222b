// cpp/runtime/src/search.cpp — rt::find: a word's first occurrence in input, in time linear in the
// worst case, and no dearer than the interpreter's own bytes.find on any text.
//
// It starts with memchr for the word's first byte, each place checked at the word's last byte
// before the rest is compared: fastest where that byte is rare (a key's quote in base64). It
// counts memchr's calls and the bytes compared against the bytes passed, and leaves
// - where the first byte comes every few dozen bytes, for a scan of sixteen places at a time that
//   keeps those where both the first and the last byte stand; or, for a long word whose table
//   skips most of its length over this text, for the two-way search;
// - where comparisons read more than twice the bytes passed (near-matches), for the two-way
//   search (Crochemore and Perrin, "Two-way string-matching", 1991, with a last-byte shift table
//   as CPython's fastsearch.h and glibc's str-two-way.h add it), which reads each byte a bounded
//   number of times whatever the word; after a shift it looks for the word's last byte with
//   memchr for as long as that skips far more than the table would.
// The two-way tables, O(word), are made only once a search goes on by them, and a Finder keeps
// them for every window and pass of one call.
//
// rt::find_letting_threads_in keeps the GIL for a search that ends soon, as most do (a 4 MB window
// of base64 takes a fifth of a millisecond), and lets go of it only for the rest of one that,
// through near-matches, would hold it for longer than taking it back may cost.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"

namespace korvel::rt {

namespace {

constexpr std::size_t npos = std::string_view::npos;
/// What a call of memchr for the word's last byte costs, in bytes it must skip to pay against the
/// table's steps: where it skips fewer (that byte common in the text), the steps go on alone.
constexpr std::ptrdiff_t memchr_call = 256;
/// Past how many calls of memchr the first phase asks whether they come too often.
constexpr std::size_t calls_seen = 16;
/// How often, at most, the first phase meets the word's first byte before a scan of sixteen places
/// at a time costs less: memchr's call costs about as much as the scan's pass over this many bytes.
constexpr std::size_t pairs_spacing = 128;
/// From this length on, a word's table may skip farther than the scan of sixteen places.
constexpr std::size_t long_word = 64;
/// A table step costs about what the scan of sixteen places spends on this many bytes: a table
/// that skips more on average over the text is the faster.
constexpr std::size_t step_bytes = 96;

/// The byte at `i` of `s`, as the order of the factorisation compares bytes.
unsigned char at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

/// The maximal suffix of `word` (m > 1) under the order of bytes, or under its reverse: where it
/// starts, and its period.
struct Suffix {
    std::size_t start, period;
};
Suffix maximal_suffix(std::string_view word, bool reversed) {
    // `best + 1` is where the best suffix so far starts (best wraps from npos to 0); the candidate
    // at `j + 1` has matched it for k - 1 bytes of a period p.
    std::size_t best = npos, j = 0, k = 1, p = 1;
    while (j + k < word.size()) {
        const unsigned char a = at(word, j + k), b = at(word, best + k);
        if (a == b) {
            if (k != p) {
                ++k;
            } else {
                j += p;
                k = 1;
            }
        } else if ((a < b) != reversed) {
            // The candidate is smaller: the best suffix's period grows to all read behind it.
            j += k;
            k = 1;
            p = j - best;
        } else {
            // The candidate is larger: it becomes the best.
            best = j++;
            k = p = 1;
        }
    }
    return {best + 1, p};
}

/// The two-way search for `word` (at least two bytes) from `j` on, or npos.
std::size_t two_way(std::string_view hay, std::string_view word, const Finder::Tables& t, std::size_t j) {
    const std::size_t m = word.size(), last = hay.size() - m;
    // ends[j]: the byte under the word's last one at j.
    const auto* const ends = reinterpret_cast<const unsigned char*>(hay.data()) + (m - 1);
    // The bytes of the word from its start known to match at `j`, after a shift by the period.
    std::size_t memory = 0;
    // What looking for the word's last byte with memchr has saved, in bytes, less its calls:
    // it pays where that byte is rare (a word of `a`s and a `b` in a text of `a`s).
    std::ptrdiff_t saved = 1024;
    while (j <= last) {
        std::size_t shift = t.shift[ends[j]];
        if (shift > 0) {
            // A periodic word whose last period had a byte out of place: no match begins before
            // that byte has passed.
            if (memory && shift < t.period) shift = m - t.period;
            memory = 0;
            j += shift;
            if (saved > 0) {
                if (j > last) return npos;
                const char* tail = hay.data() + j + m - 1;
                const void* next = std::memchr(tail, word[m - 1], hay.size() - (j + m - 1));
                if (!next) return npos;
                const std::size_t skipped = static_cast<std::size_t>(static_cast<const char*>(next) - tail);
                saved += static_cast<std::ptrdiff_t>(skipped) - memchr_call;
                j += skipped;
            } else {
                while (j <= last && (shift = t.shift[ends[j]]) != 0) j += shift;
            }
            continue;
        }
        // The right half, then the left one down to what is known.
        std::size_t i = std::max(t.split, memory);
        while (i < m - 1 && word[i] == hay[j + i]) ++i;
        if (i < m - 1) {
            // A periodic word's shift is the least that keeps what memory says true.
            j += t.periodic ? i - t.split + 1 : std::max(i - t.split + 1, t.gap);
            memory = 0;
            continue;
        }
        i = t.split;
        while (i > memory && word[i - 1] == hay[j + i - 1]) --i;
        if (i <= memory) return j;
        j += t.periodic ? t.period : std::max(t.period, t.gap);
        memory = t.periodic ? m - t.period : 0;
    }
    return npos;
}

/// Sixteen bytes at a time, as the compiler's vector extension lays them out on any target.
using Lanes = unsigned char __attribute__((vector_size(16)));
Lanes load(const char* at) {
    Lanes lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
}
/// Bit k set where lane k is all ones.
unsigned set_lanes(Lanes lanes) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(lanes)));
#else
    unsigned bits = 0;
    for (unsigned k = 0; k < sizeof lanes; ++k) bits |= (lanes[k] & 1u) << k;
    return bits;
#endif
}

/// The places from `j` on where the word's first and its last byte both stand, sixteen at a time,
/// each compared whole: the first match, or npos. Where the comparisons cost more than the bytes
/// passed (near-matches), returns npos with `rest` set to where the two-way search goes on.
std::size_t pairs(std::string_view hay, std::string_view word, std::size_t j, std::size_t& rest) {
    const std::size_t m = word.size(), last = hay.size() - m, from = j;
    const char* const base = hay.data();
    const Lanes firsts = Lanes{} + static_cast<unsigned char>(word[0]);
    const Lanes ends = Lanes{} + static_cast<unsigned char>(word[m - 1]);
    std::size_t compared = 0;
    for (; j + 15 <= last; j += 16) {
        const auto both = (load(base + j) == firsts) & (load(base + j + m - 1) == ends);
        unsigned bits = set_lanes(reinterpret_cast<Lanes>(both));
        while (bits) {
            const std::size_t k = j + static_cast<std::size_t>(__builtin_ctz(bits));
            if (std::memcmp(base + k + 1, word.data() + 1, m - 2) == 0) return k;
            compared += m + 16;
            bits &= bits - 1;
        }
        if (compared > j - from + 4 * m + 4096) {
            rest = j + 16;
            return npos;
        }
    }
    for (; j <= last; ++j) {
        if (base[j] == word[0] && base[j + m - 1] == word[m - 1] &&
            std::memcmp(base + j + 1, word.data() + 1, m - 2) == 0) {
            return j;
        }
    }
    return npos;
}

}  // namespace

const Finder::Tables& Finder::tables() noexcept {
    if (made_) return tables_;
    made_ = true;
    const std::string_view word = word_;
    const std::size_t m = word.size();
    // The critical factorisation: the later of the two maximal suffixes.
    const Suffix forward = maximal_suffix(word, false), backward = maximal_suffix(word, true);
    const Suffix critical = forward.start >= backward.start ? forward : backward;
    tables_.split = critical.start;
    tables_.periodic = std::memcmp(word.data(), word.data() + critical.period, tables_.split) == 0;
    // A word that does not repeat its left half one period on shifts past it by more than either
    // half.
    tables_.period = tables_.periodic ? critical.period : std::max(tables_.split, m - tables_.split) + 1;
    // A shorter shift is as safe, for a word of more than 4 GB.
    auto capped = [](std::size_t shift) {
        return static_cast<std::uint32_t>(std::min<std::size_t>(shift, std::numeric_limits<std::uint32_t>::max()));
    };
    tables_.shift.fill(capped(m));
    for (std::size_t i = 0; i < m; ++i) tables_.shift[at(word, i)] = capped(m - 1 - i);
    // With the last byte in place, no shift shorter than the distance back to where that byte
    // stands before in the word can match (CPython's fastsearch.h calls it the gap).
    tables_.gap = m;
    for (std::size_t i = m - 1; i-- > 0;) {
        if (word[i] == word[m - 1]) {
            tables_.gap = m - 1 - i;
            break;
        }
    }
    return tables_;
}

std::size_t Finder::find(std::string_view hay, std::size_t from) noexcept {
    const std::string_view word = word_;
    const std::size_t n = hay.size(), m = word.size();
    if (from > n || m > n - from) return npos;
    if (m == 0) return from;
    const char* const base = hay.data();
    if (m == 1) {
        const void* found = std::memchr(base + from, word[0], n - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : npos;
    }
    // memchr for the first byte, each place checked at the last byte before the rest is compared.
    const std::size_t last = n - m;
    // The first byte met once in fewer bytes than this, on average, costs memchr more than the
    // scan of sixteen places; or, for a long word, maybe more than its table's steps of up to
    // its length.
    const std::size_t often = m < long_word ? pairs_spacing : std::max(pairs_spacing, 3 * m);
    std::size_t j = from, calls = 0, compared = 0;
    while (j <= last) {
        const void* found = std::memchr(base + j, word[0], last - j + 1);
        if (!found) return npos;
        j = static_cast<std::size_t>(static_cast<const char*>(found) - base);
        if (base[j + m - 1] == word[m - 1]) {
            if (std::memcmp(base + j + 1, word.data() + 1, m - 2) == 0) return j;
            compared += m;
        }
        ++j;
        if (j > last) return npos;
        // Near-matches at most bytes: past a few pages, no more than twice the bytes passed.
        if (compared > 2 * (j - from) + 4 * m + 4096) return two_way(hay, word, tables(), j);
        if (++calls >= calls_seen && calls * often > j - from) {
            if (m >= long_word) {
                // The table's skip where the text ahead would put the word's end, sampled: long
                // skips leave the scan of sixteen places behind.
                const Tables& t = tables();
                const std::size_t samples = 64, stride = std::max<std::size_t>(1, (n - (j + m - 1)) / samples);
                std::size_t skips = 0;
                for (std::size_t i = j + m - 1; i < n && i < j + m - 1 + samples * stride; i += stride) {
                    skips += t.shift[static_cast<unsigned char>(base[i])];
                }
                if (skips > step_bytes * samples) return two_way(hay, word, t, j);
            }
            std::size_t rest = npos;
            const std::size_t at = pairs(hay, word, j, rest);
            return rest == npos || rest > last ? at : two_way(hay, word, tables(), rest);
        }
    }
    return npos;
}

std::size_t find(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
    return Finder(needle).find(hay, from);
}

std::size_t find_letting_threads_in(std::string_view hay, Finder& word) {
    using clock = std::chrono::steady_clock;
    const std::string_view needle = word.word();
    const std::size_t piece = std::max(std::size_t{256} << 10, needle.size());
    if (needle.empty() || hay.size() <= piece) return word.find(hay);
    const auto interval = std::chrono::nanoseconds(interpreter::switch_interval_ns());
    // The time the pieces took, without the other threads' turns between them.
    clock::duration spent{};
    std::size_t from = 0;
    while (hay.size() - from > piece) {
        // Starts from `from` to `from + piece - 1`, the needle's tail reaching into the next piece.
        const std::size_t end = std::min(hay.size(), from + piece + needle.size() - 1);
        const auto started = clock::now();
        const std::size_t at = word.find(hay.substr(0, end), from);
        if (at != npos) return at;
        spent += clock::now() - started;
        from += piece;
        const double rest = static_cast<double>(hay.size() - from) / static_cast<double>(from);
        if (std::chrono::duration<double>(spent) * rest > interval) {
            return without_gil(nogil_min_bytes, [&] { return word.find(hay, from); });
        }
        check_threads();
    }
    return word.find(hay, from);
}

}  // namespace korvel::rt
