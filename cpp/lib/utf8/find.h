// cpp/lib/utf8/find.h — a search over long outside text that lets Ctrl-C through: it runs a
// window at a time with a step of the scan's checkpoint (rt::Checkpoint) between windows.
#pragma once

#include <korvel/rt.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvel::utf8 {

/// `t.find(needle, from)`, searched a window at a time (rt::find_in_pieces) with a step of `check`
/// between windows: one search over a long text whose bytes keep starting the needle (a text of
/// brackets) lets signals through as well.
inline std::size_t find(std::string_view t, std::string_view needle, std::size_t from, rt::Checkpoint& check) {
    constexpr std::size_t window = std::size_t{1} << 16;
    constexpr std::uint32_t weight = 256;  // four windows between looks at the clock
    return rt::find_in_pieces(t, needle, from, window, [&] { check(weight); });
}

}  // namespace korvel::utf8
