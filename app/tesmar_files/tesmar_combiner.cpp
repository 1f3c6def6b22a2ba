/*
 * Each join looks a device slot up by linear search and moves frames out of the pieces it was
 * handed. Slot order and headers follow the first piece, so the order of the input list decides
 * the result. A cache hit runs through two stages: the pieces of one device are joined first, then
 * the devices are united.
 */
#include "tesmar_files/tesmar_combiner.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quantorium {

namespace {

std::int64_t firstFrameOf(const TesmarCombiner::FirstFrames& firstFrames, const TesmarDeviceSlot& slot) {
  for (const auto& [key, first] : firstFrames) {
    if (key == slot) return first;
  }
  throw std::invalid_argument("No first frame for " + slot.toString());
}

// The pointer leads into the piece, so callers can move frames out through it; null means the
// piece lacks the slot.
std::vector<TesmarFrame>* framesIn(TesmarMeasurementPiece& piece, const TesmarDeviceSlot& slot) {
  for (auto& [key, list] : piece.frames) {
    if (key == slot) return &list;
  }
  return nullptr;
}

}  // namespace

std::optional<TesmarMeasurementPiece> TesmarCombiner::combineFullMeasurements(std::vector<TesmarMeasurementPiece> pieces,
                                                                              std::int64_t start, std::int64_t end,
                                                                              const FirstFrames& firstFrames) {
  if (pieces.empty()) return std::nullopt;
  TesmarMeasurementPiece result{pieces.front().headers, {}};
  result.frames.reserve(pieces.front().frames.size());
  const std::int64_t take = std::max<std::int64_t>(end - start, 0);
  for (const auto& [slot, _] : pieces.front().frames) {
    // A range starting at 100 on a device whose first frame is 90 skips 10 frames.
    const std::int64_t skip = std::max<std::int64_t>(start - firstFrameOf(firstFrames, slot), 0);
    std::int64_t available = 0;
    for (auto& piece : pieces) {
      if (const auto* list = framesIn(piece, slot)) available += static_cast<std::int64_t>(list->size());
    }
    std::vector<TesmarFrame> cut;
    // A skip beyond the available frames makes the difference negative; unclamped, the cast would
    // turn it into a huge reservation.
    cut.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(available - skip, 0, take)));
    std::int64_t position = 0;  // of the current piece's first frame in the concatenation
    for (auto& piece : pieces) {
      auto* list = framesIn(piece, slot);
      if (!list) continue;
      const auto size = static_cast<std::int64_t>(list->size());
      const std::int64_t from = std::max<std::int64_t>(skip - position, 0);
      // With pieces of 50 and 50 frames, skip 30 and take 40, the first gives its frames 30 to 50
      // and the second its frames 0 to 20.
      const std::int64_t to = std::min<std::int64_t>(size, skip + take - position);
      if (from < to) {
        cut.insert(cut.end(), std::make_move_iterator(list->begin() + from), std::make_move_iterator(list->begin() + to));
      }
      position += size;
      if (position >= skip + take) break;
    }
    // A device with no frames in the window still gets an entry, with an empty list.
    result.frames.emplace_back(slot, std::move(cut));
  }
  return result;
}

TesmarMeasurementPiece TesmarCombiner::combineSameDevice(std::vector<TesmarMeasurementPiece> pieces) {
  if (pieces.size() == 1) return std::move(pieces.front());
  // An empty list gives a default piece here, where combineDifferentDevices throws.
  if (pieces.empty()) return {};
  TesmarMeasurementPiece result{pieces.front().headers, {}};
  for (const auto& [slot, _] : pieces.front().frames) {
    std::size_t total = 0;
    for (auto& piece : pieces) {
      if (const auto* list = framesIn(piece, slot)) total += list->size();
    }
    std::vector<TesmarFrame> joined;
    joined.reserve(total);
    for (auto& piece : pieces) {
      if (auto* list = framesIn(piece, slot)) {
        joined.insert(joined.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
      }
    }
    result.frames.emplace_back(slot, std::move(joined));
  }
  return result;
}

TesmarMeasurementPiece TesmarCombiner::combineDifferentDevices(std::vector<TesmarMeasurementPiece> pieces) {
  if (pieces.empty()) throw std::invalid_argument("combineDifferentDevices needs at least one piece");
  TesmarMeasurementPiece result = std::move(pieces.front());
  // Starts at 1 because piece 0 was moved into the result.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    for (auto& [slot, list] : pieces[i].frames) {
      if (auto* existing = framesIn(result, slot)) {
        *existing = std::move(list);
      } else {
        result.frames.emplace_back(slot, std::move(list));
      }
    }
  }
  return result;
}

TesmarMeasurementPiece TesmarCombiner::fromCacheOutput(
    const InsertionOrderedMap<TesmarDeviceSlot, CachedFrames<TesmarMeasurementPiece>>& cacheOutput) {
  std::vector<TesmarMeasurementPiece> devices;
  devices.reserve(cacheOutput.size());
  // The cache output is const, so the argument is a copy and the moves inside leave the cached
  // pieces intact. With no devices at all, the call below throws std::invalid_argument.
  for (const auto& [slot, cached] : cacheOutput) devices.push_back(combineSameDevice(cached.measurements));
  return combineDifferentDevices(std::move(devices));
}

}  // namespace quantorium
