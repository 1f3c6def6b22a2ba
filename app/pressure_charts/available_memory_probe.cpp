/*
 * Estimates how much memory can still be used by reading the kernel's text files, and derives from
 * it what chart loads may take. The probe reads both files afresh, the overcommit text picks the
 * accounting mode, and the parser combines up to three fields into one byte count. The two budget
 * functions work on that number alone and read nothing themselves. Missing information travels as
 * an empty optional, and each function decides what it means.
 */
#include "pressure_charts/available_memory_probe.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <string>

namespace quantorium {
namespace {

// Past this a meminfo file is not one.
constexpr std::size_t kMaxMeminfoBytes = 64 * 1024;
// The largest value that can be multiplied by 1024 without overflowing 64 bits.
constexpr std::int64_t kMaxKilobytes = std::numeric_limits<std::int64_t>::max() / 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The value of the line "<key>: <number> kB", in bytes; none when the line is missing or broken.
std::optional<std::int64_t> kilobyteField(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The key must start the line and be followed directly by the colon, so a longer name with the
    // same beginning does not match.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    std::int64_t value = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // The first line with the key decides: a broken number ends the search with none. Leading
    // blanks were removed because from_chars does not skip them.
    if (error != std::errc() || value < 0 || value > kMaxKilobytes) return std::nullopt;
    std::string_view unit(rest, static_cast<std::size_t>(line.data() + line.size() - rest));
    while (!unit.empty() && isBlank(unit.front())) unit.remove_prefix(1);
    while (!unit.empty() && (isBlank(unit.back()) || unit.back() == '\r')) unit.remove_suffix(1);
    if (unit != "kB") return std::nullopt;
    return value * 1024;
  }
  return std::nullopt;
}

// Kernel files served from memory: reading them does not wait on a disk.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Files under /proc report no useful size, so a fixed buffer is filled and then cut to the bytes
  // really read. Anything past the limit is ignored.
  std::string text(kMaxMeminfoBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

// The kernel's text ends in a newline, so "0\n" is trimmed and gives heuristic. Empty or unknown
// text gives strict, the cautious choice, as it can only lower the final answer.
CommitAccounting commitAccountingOf(std::optional<std::string_view> overcommitSetting) {
  if (!overcommitSetting) return CommitAccounting::strict;
  std::string_view mode = *overcommitSetting;
  while (!mode.empty() && (isBlank(mode.back()) || mode.back() == '\n' || mode.back() == '\r')) mode.remove_suffix(1);
  return mode == "0" || mode == "1" ? CommitAccounting::heuristic : CommitAccounting::strict;
}

MeminfoMemoryProbe::MeminfoMemoryProbe(std::filesystem::path meminfo, std::filesystem::path overcommit)
    : _meminfo(std::move(meminfo)), _overcommit(std::move(overcommit)) {}

std::optional<std::int64_t> MeminfoMemoryProbe::availableBytes() const {
  const auto text = readSmallFile(_meminfo);
  if (!text) return std::nullopt;
  const auto mode = readSmallFile(_overcommit);
  // The view points into the local text, which outlives the call.
  return availableMemoryFromMeminfo(*text, commitAccountingOf(mode ? std::optional<std::string_view>(*mode) : std::nullopt));
}

std::shared_ptr<const AvailableMemoryProbe> systemMemoryProbe() {
  static const auto probe = std::make_shared<const MeminfoMemoryProbe>();
  return probe;
}

std::optional<std::int64_t> availableMemoryFromMeminfo(std::string_view meminfo, CommitAccounting accounting) {
  const auto available = kilobyteField(meminfo, "MemAvailable");
  if (!available) return std::nullopt;
  if (accounting == CommitAccounting::heuristic) return *available;
  const auto limit = kilobyteField(meminfo, "CommitLimit");
  const auto committed = kilobyteField(meminfo, "Committed_AS");
  if (!limit || !committed) return *available;
  // With 8 GiB available, a limit of 10 and 9 committed, the answer is 1 GiB; with 12 committed
  // the difference is negative and becomes 0. The clamp needs an upper bound of at least 0, which
  // holds because kilobyteField rejects negative values.
  return std::clamp<std::int64_t>(*limit - *committed, 0, *available);
}

std::int64_t chartPreparationBudgetBytes(std::optional<std::int64_t> configuredBytes,
                                         std::optional<std::int64_t> availableBytes) {
  const std::int64_t configured = std::max<std::int64_t>(configuredBytes.value_or(0), 0);
  if (!availableBytes) return std::min(configured, kUnknownMemoryBudgetBytes);
  // With 1280 MiB available, (1280 - 256) / 4 gives 256 MiB, so a configured 512 MiB is cut to
  // 256. Below the reserve the result is 0.
  const std::int64_t spare = std::max<std::int64_t>(*availableBytes - kChartMemoryReserveBytes, 0) / 4;
  return std::min(configured, spare);
}

bool fitsAvailableMemory(std::int64_t neededBytes, std::optional<std::int64_t> availableBytes) {
  if (!availableBytes) return true;
  // With 300 MiB available, up to 44 MiB fits.
  return neededBytes <= std::max<std::int64_t>(*availableBytes - kChartMemoryReserveBytes, 0);
}

}  // namespace quantorium
