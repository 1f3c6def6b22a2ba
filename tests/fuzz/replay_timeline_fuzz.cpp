// The replay's time line of a .tesmar file: its header summary (rawInfo), the line its devices'
// frame counts and periods give (chartTimelineOf), every device's place on it, and the totals
// computed over it. A line never has fewer than no frames, whatever the periods a header declares.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>

#include "fuzz_support.h"
#include "pressure_charts/tesmar_totals.h"
#include "tesmar_files/tesmar_io_magician.h"

using namespace quantorium;

namespace {

// Totals of longer lines take as long as their frames; a fuzzed header claims any length.
constexpr std::int64_t kLongestTotalsLine = 100'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  fuzz::coreApplication();
  const auto file = fuzz::inputFile(data, size, "timeline.tesmar");
  const auto magician = TesmarIoMagician::createNoCache();
  const auto information = fuzz::awaited(magician->rawInfo(file));
  if (information.isFailure()) return 0;
  const auto& info = information.value();
  (void)minimumFrameCount(info);
  const auto line = chartTimelineOf(info);
  if (line.frames < 0 || line.sharedFrames < 0 || line.sharedFrames > line.frames) __builtin_trap();
  bool short_ = line.frames <= kLongestTotalsLine;
  for (const auto& [header, last] : info.deviceToLastFrameNumber) {
    const auto period = header.samplePeriod();
    const auto count = line.deviceFrameCount(period);
    if (count < 0 || line.lineFramesPerFrame(period) < 1) __builtin_trap();
    short_ = short_ && count <= kLongestTotalsLine;
    (void)line.lineFrameOf(period, last);
    // The line reaches every device's end.
    if (line.endOf(period, last) > line.frames) __builtin_trap();
    const auto [from, to] = line.deviceFrames(period, 0, line.frames);
    if (from < 0 || to < from) __builtin_trap();
  }
  if (!short_ || info.deviceToLastFrameNumber.empty()) return 0;
  try {
    (void)fuzz::awaited(computeCumulativeResult(magician, file, {}, std::nullopt));
  } catch (const std::exception&) {
    // A file whose frames do not read has no totals.
  }
  return 0;
}
