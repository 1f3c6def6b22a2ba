#include "legacy_export/shared_time_line.h"

#include <algorithm>

namespace quantorium {

std::optional<SharedTimeLine> sharedTimeLineOf(const std::vector<LegacyDeviceFrames>& devices) {
  if (devices.empty()) return std::nullopt;
  RawTesmarMeasurementInformation information;
  for (const auto& [header, frames] : devices) {
    if (header->samplePeriod().count() <= 0) return std::nullopt;
    information.deviceToLastFrameNumber.emplace_back(*header, frames->empty() ? -1 : frames->back().frameNumber());
  }
  information.samplePeriod = devices.front().first->samplePeriod();
  SharedTimeLine shared{chartTimelineOf(information), 0};
  if (shared.line.uniform()) return std::nullopt;
  for (const auto& [header, frames] : devices) {
    if (frames->empty()) continue;
    shared.frames = std::max(shared.frames, shared.line.lineFrameOf(header->samplePeriod(), frames->back().frameNumber() + 1));
  }
  return shared;
}

const TesmarFrame* FrameOfTheMoment::at(std::int64_t lineFrame) {
  if (!_frames || _frames->empty()) return nullptr;
  while (_cursor + 1 < _frames->size() && begins((*_frames)[_cursor + 1]) <= lineFrame) ++_cursor;
  const TesmarFrame& frame = (*_frames)[_cursor];
  if (begins(frame) > lineFrame) return nullptr;
  if (_cursor + 1 == _frames->size() && lineFrame >= _line->lineFrameOf(_period, frame.frameNumber() + 1)) return nullptr;
  return &frame;
}

}  // namespace quantorium
