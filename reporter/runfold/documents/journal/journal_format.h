// What the journal's writer and its reader share: the header line that names
// the layout and its version, and the checksum of a record's payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace runfold {

inline constexpr std::string_view journal_magic = "orvex-run-journal ";
inline constexpr std::string_view journal_version = "1";
inline constexpr std::string_view journal_header = "orvex-run-journal 1\n";

// CRC-32 (the polynomial of zlib and PNG), eight bytes a step from eight tables.
inline std::uint32_t journal_crc32(std::string_view bytes) {
    using Tables = std::array<std::array<std::uint32_t, 256>, 8>;
    static const Tables tables = [] {
        Tables t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (std::size_t i = 0; i < 256; ++i)
            for (std::size_t k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t size = bytes.size();
    for (; size >= 8; p += 8, size -= 8) {
        std::uint32_t low = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                   std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        std::uint32_t high = std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 |
                             std::uint32_t(p[6]) << 16 | std::uint32_t(p[7]) << 24;
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    }
    for (; size > 0; ++p, --size)
        crc = tables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// A record's frame before its payload: the length in hexadecimal (no leading
// zeros), a space, the CRC-32 as eight hexadecimal digits, a space.  Into `out`
// (at least 26 bytes); gives the bytes written.
inline std::size_t frame_prefix(std::size_t length, std::uint32_t crc, char *out) {
    constexpr char hex[] = "0123456789abcdef";
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = hex[length & 0xF];
        length >>= 4;
    } while (length);
    std::size_t at = 0;
    while (count)
        out[at++] = digits[--count];
    out[at++] = ' ';
    for (int shift = 28; shift >= 0; shift -= 4)
        out[at++] = hex[(crc >> shift) & 0xF];
    out[at++] = ' ';
    return at;
}

}  // namespace runfold
