// The grouping of downloaded SD recordings into measurements, over any 64-bit start times: no group
// spans more than the margin, none holds a device twice, and every
// recording lands in exactly one group. Each 9 input bytes are one recording: a device byte and a
// start time (the combiner refuses header times past the clock's range before they get here).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz_support.h"
#include "sd_download/measurement_combiner.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  constexpr std::size_t kRecord = 9;
  constexpr std::int64_t kMargin = 1'000'000;
  std::vector<DownloadedRecording> recordings;
  for (std::size_t at = 0; at + kRecord <= size && recordings.size() < 64; at += kRecord) {
    std::uint64_t start = 0;
    std::memcpy(&start, data + at + 1, sizeof start);
    recordings.push_back({.device = std::size_t(data[at] % 4), .startUs = std::int64_t(start)});
  }
  const auto count = recordings.size();
  const auto groups = groupDownloadedRecordings(std::move(recordings), kMargin);
  std::size_t grouped = 0;
  for (const auto& group : groups) {
    if (group.empty()) std::abort();
    grouped += group.size();
    std::set<std::size_t> devices;
    for (const auto& member : group) {
      if (!devices.insert(member.device).second) std::abort();
      // The true distance of the start times, never a wrapped one.
      const __int128 gap = static_cast<__int128>(member.startUs) - group.front().startUs;
      if ((gap < 0 ? -gap : gap) > kMargin) std::abort();
    }
  }
  if (grouped != count) std::abort();
  return 0;
}
