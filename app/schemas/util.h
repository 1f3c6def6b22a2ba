#pragma once
// The buffer separator: the 22 bytes written after every table buffer of the measurement, mask,
// configuration, note and force files. Readers that do not know a buffer's length search for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quantorium::zelvo_buffers {

inline constexpr std::size_t kZelvoBufferSeparatorLength = 22;

// "ZELVO-BUFFER-SEPARATOR" in ASCII, without a terminator.
const std::array<std::uint8_t, kZelvoBufferSeparatorLength>& zelvoBufferSeparator();

// Position of the first separator at or after `from`, or none.
std::optional<std::size_t> findBufferSeparator(std::span<const std::uint8_t> bytes, std::size_t from = 0);

// The text as writers store it: every occurrence of the separator has its two hyphens replaced by
// U+2011 (non-breaking hyphen), which looks the same, so a stored text can never cut its buffer.
std::string textWithoutBufferSeparator(std::string_view text);

}  // namespace quantorium::zelvo_buffers
