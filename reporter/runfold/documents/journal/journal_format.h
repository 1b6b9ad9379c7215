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

// CRC-32 (the polynomial of zlib and PNG), byte by byte from a table.
inline std::uint32_t journal_crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace runfold
