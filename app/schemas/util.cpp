#include "schemas/util.h"

#include <algorithm>
#include <functional>

namespace quantorium::zelvo_buffers {

namespace {
constexpr std::string_view kSeparatorText = "ZELVO-BUFFER-SEPARATOR";
static_assert(kSeparatorText.size() == kZelvoBufferSeparatorLength);
constexpr std::string_view kNonBreakingHyphen = "\xE2\x80\x91";
}  // namespace

const std::array<std::uint8_t, kZelvoBufferSeparatorLength>& zelvoBufferSeparator() {
  static constexpr std::array<std::uint8_t, kZelvoBufferSeparatorLength> separator = [] {
    std::array<std::uint8_t, kZelvoBufferSeparatorLength> bytes{};
    std::copy(kSeparatorText.begin(), kSeparatorText.end(), bytes.begin());
    return bytes;
  }();
  return separator;
}

std::optional<std::size_t> findBufferSeparator(std::span<const std::uint8_t> bytes, std::size_t from) {
  if (from >= bytes.size()) return std::nullopt;
  const auto& separator = zelvoBufferSeparator();
  const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                                 std::boyer_moore_horspool_searcher(separator.begin(), separator.end()));
  if (found == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(found - bytes.begin());
}

std::string textWithoutBufferSeparator(std::string_view text) {
  std::string result;
  std::size_t start = 0;
  for (auto found = text.find(kSeparatorText); found != std::string_view::npos;
       found = text.find(kSeparatorText, start)) {
    // The replacement bytes are not ASCII, so they cannot form a new occurrence with their neighbours.
    result.append(text.substr(start, found - start));
    result.append("ZELVO").append(kNonBreakingHyphen).append("BUFFER").append(kNonBreakingHyphen).append("SEPARATOR");
    start = found + kSeparatorText.size();
  }
  if (start == 0) return std::string(text);
  result.append(text.substr(start));
  return result;
}

}  // namespace quantorium::zelvo_buffers
