// cpp/runtime/src/search.cpp — rt::find: a word's first occurrence in input, in time linear in the
// worst case.
//
// It starts as std::string_view::find does (memchr for the word's first byte, then a comparison),
// which is fastest where that byte is rare (a key's quote in base64), and counts what the
// comparisons may have read. Once that passes twice the bytes stepped over, the rest is searched
// with the two-way algorithm (Crochemore and Perrin, "Two-way string-matching", 1991, with a
// last-byte shift table as CPython's fastsearch.h and glibc's str-two-way.h add it), which reads
// each byte a bounded number of times whatever the word; after a shift it looks for the word's
// last byte with memchr for as long as that skips more than the table would.
//
// rt::find_letting_threads_in keeps the GIL for a search that ends soon, as most do (a 4 MB window
// of base64 takes a fifth of a millisecond), and lets go of it only for the rest of one that,
// through near-matches, would hold it for longer than taking it back may cost.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "internal.h"

namespace korvel::rt {

namespace {

constexpr std::size_t npos = std::string_view::npos;
/// What a call of memchr costs, in bytes a table step passes.
constexpr std::ptrdiff_t memchr_call = 32;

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

/// The two-way search for one word of at least two bytes.
class TwoWay {
public:
    explicit TwoWay(std::string_view word) : word_(word) {
        const std::size_t m = word.size();
        // The critical factorisation: the later of the two maximal suffixes.
        const Suffix forward = maximal_suffix(word, false), backward = maximal_suffix(word, true);
        const Suffix critical = forward.start >= backward.start ? forward : backward;
        split_ = critical.start;
        periodic_ = std::memcmp(word.data(), word.data() + critical.period, split_) == 0;
        // A word that does not repeat its left half one period on shifts past it by more than
        // either half.
        period_ = periodic_ ? critical.period : std::max(split_, m - split_) + 1;
        shift_.fill(m);
        for (std::size_t i = 0; i < m; ++i) shift_[at(word, i)] = m - 1 - i;
        // With the last byte in place, no shift shorter than the distance back to where that byte
        // stands before in the word can match (CPython's fastsearch.h calls it the gap).
        gap_ = m;
        for (std::size_t i = m - 1; i-- > 0;) {
            if (word[i] == word[m - 1]) {
                gap_ = m - 1 - i;
                break;
            }
        }
    }

    /// The first occurrence at or after `from` (from + m <= hay.size()), or npos.
    std::size_t find(std::string_view hay, std::size_t from) const {
        const std::size_t m = word_.size(), last = hay.size() - m;
        // The bytes of the word from its start known to match at `j`, after a shift by the period.
        std::size_t memory = 0;
        // What looking for the word's last byte with memchr has saved, in bytes, less its calls:
        // it pays where that byte is rare (a word of `a`s and a `b` in a text of `a`s).
        std::ptrdiff_t saved = 1024;
        for (std::size_t j = from; j <= last;) {
            std::size_t shift = shift_[at(hay, j + m - 1)];
            if (shift > 0) {
                // A periodic word whose last period had a byte out of place: no match begins
                // before that byte has passed.
                if (memory && shift < period_) shift = m - period_;
                memory = 0;
                j += shift;
                if (saved > 0 && j <= last) {
                    const char* tail = hay.data() + j + m - 1;
                    const void* next = std::memchr(tail, word_[m - 1], hay.size() - (j + m - 1));
                    if (!next) return npos;
                    const std::size_t skipped = static_cast<std::size_t>(static_cast<const char*>(next) - tail);
                    saved += static_cast<std::ptrdiff_t>(skipped) - memchr_call;
                    j += skipped;
                }
                continue;
            }
            // The right half, then the left one down to what is known.
            std::size_t i = std::max(split_, memory);
            while (i < m - 1 && word_[i] == hay[j + i]) ++i;
            if (i < m - 1) {
                // A periodic word's shift is the least that keeps what memory says true.
                j += periodic_ ? i - split_ + 1 : std::max(i - split_ + 1, gap_);
                memory = 0;
                continue;
            }
            i = split_;
            while (i > memory && word_[i - 1] == hay[j + i - 1]) --i;
            if (i <= memory) return j;
            j += periodic_ ? period_ : std::max(period_, gap_);
            memory = periodic_ ? m - period_ : 0;
        }
        return npos;
    }

private:
    std::string_view word_;
    std::size_t split_;                   ///< where the right half starts
    std::size_t period_;                  ///< the shift after the right half matched and the left did not
    bool periodic_;                       ///< whether the left half repeats one period on
    std::size_t gap_;                     ///< from the last byte back to its place before
    std::array<std::size_t, 256> shift_;  ///< per byte: from its last place in the word to the word's end
};

}  // namespace

std::size_t find(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
    const std::size_t n = hay.size(), m = needle.size();
    if (from > n || m > n - from) return npos;
    if (m == 0) return from;
    const char* const base = hay.data();
    if (m == 1) {
        const void* found = std::memchr(base + from, needle[0], n - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : npos;
    }
    // A candidate's comparison may read the word's length, and its call costs about as much again
    // for a short word.
    constexpr std::size_t call = 16;
    const std::size_t last = n - m;
    std::size_t j = from, spent = 0;
    while (j <= last) {
        const void* found = std::memchr(base + j, needle[0], last - j + 1);
        if (!found) return npos;
        j = static_cast<std::size_t>(static_cast<const char*>(found) - base);
        if (std::memcmp(base + j + 1, needle.data() + 1, m - 1) == 0) return j;
        ++j;
        spent += m + call;
        // Near-matches at most bytes: past a few pages, no more than twice the bytes passed.
        if (spent > 2 * (j - from) + 4096) return TwoWay(needle).find(hay, j);
    }
    return npos;
}

std::size_t find_letting_threads_in(std::string_view hay, std::string_view needle) {
    using clock = std::chrono::steady_clock;
    const std::size_t piece = std::max(std::size_t{256} << 10, needle.size());
    if (needle.empty() || hay.size() <= piece) return find(hay, needle);
    const auto interval = std::chrono::nanoseconds(interpreter::switch_interval_ns());
    // The time the pieces took, without the other threads' turns between them.
    clock::duration spent{};
    std::size_t from = 0;
    while (hay.size() - from > piece) {
        // Starts from `from` to `from + piece - 1`, the needle's tail reaching into the next piece.
        const std::size_t end = std::min(hay.size(), from + piece + needle.size() - 1);
        const auto started = clock::now();
        const std::size_t at = find(hay.substr(0, end), needle, from);
        if (at != npos) return at;
        spent += clock::now() - started;
        from += piece;
        const double rest = static_cast<double>(hay.size() - from) / static_cast<double>(from);
        if (std::chrono::duration<double>(spent) * rest > interval) {
            return without_gil(nogil_min_bytes, [&] { return find(hay, needle, from); });
        }
        check_threads();
    }
    return find(hay, needle, from);
}

}  // namespace korvel::rt
