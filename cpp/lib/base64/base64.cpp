// cpp/lib/base64/base64.cpp — the base64 decoder of base64.h. It gives exactly what
// base64.b64decode gives for a text at its defaults (binascii_a2b_base64_impl in
// Modules/binascii.c, 3.11, not strict), so a value decoded in blocks here equals one decoded by
// the standard library block by block. It runs without the GIL: it touches no Python object.
#include "base64.h"

#include <array>
#include <cstdint>

namespace korvel::codec {

namespace {

constexpr std::uint8_t invalid = 0xff;    ///< outside the alphabet: dropped
constexpr std::uint8_t not_ascii = 0xfe;  ///< a character outside ASCII: the text is refused
constexpr std::uint8_t pad = 0xfd;        ///< "="

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = invalid;
    for (int c = 128; c < 256; ++c) t[c] = not_ascii;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    t['='] = pad;
    return t;
}

constexpr auto table = make_table();

}  // namespace

Base64Decoder::Status Base64Decoder::decode(std::string_view text, std::string& out, std::size_t& data_characters) {
    // base64.b64decode encodes a text to ASCII before decoding: one character outside ASCII
    // refuses the whole text before any output. One pass without a branch, which the compiler
    // vectorizes: a loop that stops at the first such byte costs more than the decoding after it.
    unsigned char any = 0;
    for (const unsigned char c : text) any |= c;
    if (any >= 0x80) return Status::not_ascii;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t start = out.size();
    out.resize(start + n / 4 * 3 + 3);
    auto* o = reinterpret_cast<unsigned char*>(out.data()) + start;
    auto* const o_begin = o;

    int quad_pos = 0;
    unsigned leftchar = 0;
    int pads = 0;
    std::size_t i = 0;
    while (i < n) {
        // Whole quanta of four alphabet characters: the common case, without per-character state.
        if (quad_pos == 0) {
            while (i + 4 <= n) {
                const unsigned a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
                if ((a | b | c | d) >= 64) break;
                const unsigned v = a << 18 | b << 12 | c << 6 | d;
                o[0] = static_cast<unsigned char>(v >> 16);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v);
                o += 3;
                i += 4;
            }
            if (i >= n) break;
        }
        const unsigned v = table[in[i++]];
        if (v == pad) {
            // A pad ends the data once it completes a quantum of at least two characters.
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) goto done;
            continue;
        }
        if (v >= 64) continue;
        pads = 0;
        switch (quad_pos) {
            case 0:
                quad_pos = 1;
                leftchar = v;
                break;
            case 1:
                quad_pos = 2;
                *o++ = static_cast<unsigned char>(leftchar << 2 | v >> 4);
                leftchar = v & 0x0f;
                break;
            case 2:
                quad_pos = 3;
                *o++ = static_cast<unsigned char>(leftchar << 4 | v >> 2);
                leftchar = v & 0x03;
                break;
            default:
                quad_pos = 0;
                *o++ = static_cast<unsigned char>(leftchar << 6 | v);
                leftchar = 0;
                break;
        }
    }
    if (quad_pos != 0) {
        out.resize(start + static_cast<std::size_t>(o - o_begin));
        data_characters = static_cast<std::size_t>(o - o_begin) / 3 * 4 + 1;
        return quad_pos == 1 ? Status::one_extra_character : Status::incorrect_padding;
    }
done:
    out.resize(start + static_cast<std::size_t>(o - o_begin));
    return Status::ok;
}

void Base64Decoder::raise(Status status, std::size_t data_characters, py::handle base64_module) {
    switch (status) {
        case Status::not_ascii:
            // base64._bytes_from_decode_data
            rt::raise(PyExc_ValueError, "string argument should contain only ASCII characters");
        case Status::one_extra_character:
            rt::raise(base64_module.attr("binascii"_py).attr("Error"_py),
                      "Invalid base64-encoded string: number of data characters (" + std::to_string(data_characters) +
                          ") cannot be 1 more than a multiple of 4");
        default:
            rt::raise(base64_module.attr("binascii"_py).attr("Error"_py), "Incorrect padding");
    }
}

}  // namespace korvel::codec
