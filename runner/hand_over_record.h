#pragma once
// The record a second start leaves for the running instance: 2056 bytes, little-endian.
//
//   0    4     magic "ZELV" as one 32-bit value, Z the most significant byte (bytes V L E Z)
//   4    4     byte length of the path with its NUL, (characters + 1) x 2; 0: nothing pending
//   8    2048  the path, UTF-16LE, NUL-terminated, at most 1022 characters
//
// An all-zero record is empty. Pure logic: reading and writing the bytes, no process objects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quantorium {

inline constexpr std::size_t kHandOverRecordSize = 2056;
inline constexpr std::uint32_t kHandOverMagic = 0x5A454C56u;  // 'Z' 'E' 'L' 'V'
inline constexpr std::size_t kHandOverPathUnits = 1024;
inline constexpr std::size_t kHandOverMaxCharacters = 1022;

using HandOverRecord = std::array<std::uint8_t, kHandOverRecordSize>;

// The path's UTF-16 code units, or nothing for text that is not UTF-8.
std::optional<std::u16string> handOverUtf16(const std::string& utf8);

// Writes magic, length and path with its NUL; false (record untouched) above 1022 units.
bool writeHandOverRecord(std::span<std::uint8_t, kHandOverRecordSize> record, const std::u16string& path);

// The pending path: magic right, length not 0, the path up to its NUL (bounded by the field and by
// the length). Nothing when the record is empty or not ours; an empty path when the field is.
std::optional<std::u16string> readHandOverRecord(std::span<const std::uint8_t, kHandOverRecordSize> record);

// UTF-16LE bytes as code units, up to the first NUL unit; an odd last byte is left out.
std::u16string utf16FromLittleEndian(std::string_view bytes);

// UTF-8 of a handed-over path; empty for text that is not valid UTF-16.
std::string handOverUtf8(const std::u16string& path);

}  // namespace quantorium
