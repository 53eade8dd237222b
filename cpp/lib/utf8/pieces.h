// cpp/lib/utf8/pieces.h — str objects for the pieces of one source str that a C++ scanner found
// in its UTF-8 bytes (utf8::Source): copied without decoding when the source is ASCII, and one object per
// distinct text where pieces repeat (cells, column names), as the json scanner's memo does.
#pragma once

#include <korvel/rt.h>
#include <utf8/source.h>

#include <cstddef>
#include <string_view>
#include <unordered_map>

namespace korvel::utf8 {

namespace py = pybind11;

class Pieces {
public:
    /// Pieces decoded as utf8::decode does.
    Pieces() = default;
    /// Pieces of `source`, a str: when it is all ASCII, its bytes are copied as they are.
    explicit Pieces(py::handle source) : ascii_(PyUnicode_Check(source.ptr()) && PyUnicode_IS_ASCII(source.ptr())) {}
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    /// A new str of `t`.
    py::str operator()(std::string_view t) const { return ascii_ ? ascii_str(t) : decode(t); }

    /// The one str of `t` for this object's life; `t` must view text that outlives this object.
    /// Past a bound on distinct texts, new texts get new objects, and so does a long text, whose
    /// hashing would hold signals off.
    py::str shared(std::string_view t) {
        if (t.size() > piece_bytes) return (*this)(t);
        if (auto hit = seen_.find(t); hit != seen_.end()) return hit->second;
        py::str s = (*this)(t);
        if (seen_.size() < limit) seen_.emplace(t, s);
        return s;
    }

private:
    static constexpr std::size_t limit = 1 << 16;
    bool ascii_ = false;
    std::unordered_map<std::string_view, py::str> seen_;
};

}  // namespace korvel::utf8
