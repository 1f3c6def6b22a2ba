#include "legacy_export/shared_time_line.h"

#include <algorithm>
#include <limits>

namespace quantorium {
namespace {

// The line frame nearest to `sinceStart` µs: a frame a little late or early by the device's clock
// keeps its own row.
std::int64_t nearestLineFrame(std::int64_t sinceStart, std::int64_t period) {
  return sinceStart >= 0 ? (sinceStart + period / 2) / period : -((-sinceStart + period / 2) / period);
}

// Where each frame stands by its time, or none when a device's times run back or the line they
// give is far longer than its frames (a clock that jumped would have rows written for the jump).
std::optional<std::int64_t> startOf(const std::vector<LegacyDeviceFrames>& devices, const ChartTimeline& line,
                                    std::int64_t byNumbers) {
  std::optional<std::int64_t> start;
  for (const auto& [header, frames] : devices) {
    if (frames->empty()) continue;
    const auto first = frames->front().dateTime().microsecondsSinceEpoch();
    start = start ? std::min(*start, first) : first;
  }
  if (!start) return std::nullopt;
  const std::int64_t period = line.period.count();
  // A minute beside what the frame counts give: starts apart and gaps fit in it, a jumped clock not.
  const __int128 longest = __int128{byNumbers} * 2 + 60'000'000 / period;
  for (const auto& [header, frames] : devices) {
    for (std::size_t k = 1; k < frames->size(); ++k) {
      if ((*frames)[k].dateTime().microsecondsSinceEpoch() < (*frames)[k - 1].dateTime().microsecondsSinceEpoch()) {
        return std::nullopt;
      }
    }
    if (frames->empty()) continue;
    const __int128 end = (__int128{frames->back().dateTime().microsecondsSinceEpoch()} - *start + header->samplePeriod().count()) / period;
    if (end > longest) return std::nullopt;
  }
  return start;
}

}  // namespace

std::optional<SharedTimeLine> sharedTimeLineOf(const std::vector<LegacyDeviceFrames>& devices) {
  if (devices.empty()) return std::nullopt;
  RawTesmarMeasurementInformation information;
  for (const auto& [header, frames] : devices) {
    if (header->samplePeriod().count() <= 0) return std::nullopt;
    information.deviceToLastFrameNumber.emplace_back(*header, frames->empty() ? -1 : frames->back().frameNumber());
  }
  information.samplePeriod = devices.front().first->samplePeriod();
  SharedTimeLine shared{chartTimelineOf(information), 0, std::nullopt};
  if (shared.line.uniform()) return std::nullopt;
  std::int64_t byNumbers = 0;
  for (const auto& [header, frames] : devices) {
    if (frames->empty()) continue;
    byNumbers = std::max(byNumbers, shared.line.lineFrameOf(header->samplePeriod(), frames->back().frameNumber() + 1));
  }
  shared.start = startOf(devices, shared.line, byNumbers);
  if (!shared.start) {
    shared.frames = byNumbers;
    return shared;
  }
  for (const auto& [header, frames] : devices) {
    if (frames->empty()) continue;
    const auto end = nearestLineFrame(frames->back().dateTime().microsecondsSinceEpoch() - *shared.start +
                                          header->samplePeriod().count(),
                                      shared.line.period.count());
    shared.frames = std::max(shared.frames, end);
  }
  return shared;
}

std::int64_t FrameOfTheMoment::begins(const TesmarFrame& frame) const {
  if (!_line->start) return _line->line.lineFrameOf(_period, frame.frameNumber());
  return nearestLineFrame(frame.dateTime().microsecondsSinceEpoch() - *_line->start, _line->line.period.count());
}

std::int64_t FrameOfTheMoment::ends(const TesmarFrame& frame) const {
  if (!_line->start) return _line->line.lineFrameOf(_period, frame.frameNumber() + 1);
  return nearestLineFrame(frame.dateTime().microsecondsSinceEpoch() - *_line->start + _period.count(),
                          _line->line.period.count());
}

const TesmarFrame* FrameOfTheMoment::at(std::int64_t lineFrame) {
  if (!_frames || _frames->empty()) return nullptr;
  while (_cursor + 1 < _frames->size() && begins((*_frames)[_cursor + 1]) <= lineFrame) ++_cursor;
  const TesmarFrame& frame = (*_frames)[_cursor];
  if (begins(frame) > lineFrame) return nullptr;
  if (lineFrame < ends(frame)) return &frame;
  // A device whose frames come a little slower than its period declares stands until its next
  // frame; one that missed frames shows none in the gap.
  if (!_line->start || _cursor + 1 == _frames->size()) return nullptr;
  const auto next = (*_frames)[_cursor + 1].dateTime().microsecondsSinceEpoch();
  const bool onTime = next - frame.dateTime().microsecondsSinceEpoch() <= _period.count() * 3 / 2;
  return onTime ? &frame : nullptr;
}

}  // namespace quantorium
