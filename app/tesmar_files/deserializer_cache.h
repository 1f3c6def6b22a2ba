#pragma once
// The frame cache of a file reader: decoded chunks per device, keyed by their inclusive frame
// range, bounded by a budget of frames per device. When a device's chunks reach the budget, the
// cached chunk farthest from the one being added is dropped first. Generic over the device key and
// the cached value, so the force-file reader can use it too.
//
// Thread contract: one thread, the reader owner's event loop. A device's map is replaced, never
// changed in place, so a map handed out earlier stays as it was.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "foundation/named_loggers.h"
#include "foundation/text_form.h"

namespace quantorium {

// Both ends inclusive.
struct FrameRange {
  std::int64_t start = 0;
  std::int64_t end = 0;

  bool contains(const FrameRange& other) const { return start <= other.start && end >= other.end; }
  std::string toString() const { return std::to_string(start) + " - " + std::to_string(end); }
  bool operator==(const FrameRange&) const = default;
};

// What a lookup gives per device: the cached values that cover the request, by ascending start.
template <class Value>
struct CachedFrames {
  std::int64_t firstFrameNumber = 0;  // the start of the first value's range
  std::vector<Value> measurements;
};

template <class Device, class Value>
class DeserializerCache {
 public:
  using DeviceRanges = InsertionOrderedMap<FrameRange, Value>;

  explicit DeserializerCache(std::int64_t framesPerDevice) : _framesPerDevice(framesPerDevice) {}

  std::int64_t framesPerDevice() const { return _framesPerDevice; }

  // Keeps value under the chunk's first and last frame number.
  void addToCache(std::int64_t start, std::int64_t end, const Device& device, Value value) {
    if (_framesPerDevice <= 0) return;
    const FrameRange range{start, end};
    auto* entry = entryOf(device);
    if (!entry) {
      _cache.emplace_back(device, std::make_shared<const DeviceRanges>(DeviceRanges{{range, std::move(value)}}));
      return;
    }
    auto ranges = *entry->second;  // a copy: holders of the old map keep their view
    if (!ranges.empty()) {
      for (const auto& [cached, _] : ranges) {
        if (cached.contains(range)) return;
      }
      std::int64_t cachedFrames = 0;
      for (const auto& [cached, _] : ranges) cachedFrames += cached.end - cached.start;
      if (cachedFrames >= _framesPerDevice) ranges.erase(ranges.begin() + farthestFrom(ranges, range));
      measurementIoLog()->trace("Adding to cache for device: " + textOf(device) + " at " + std::to_string(start) +
                                " - " + std::to_string(end));
    }
    ranges.emplace_back(range, std::move(value));
    entry->second = std::make_shared<const DeviceRanges>(std::move(ranges));
  }

  // Per requested device (in the cache's order) the cached values that cover start up to end
  // (exclusive, clipped to the device's last frame), or none when any device is not covered.
  std::optional<InsertionOrderedMap<Device, CachedFrames<Value>>> getFromCacheOrNull(
      std::int64_t start, std::int64_t end, const InsertionOrderedMap<Device, std::int64_t>& lastFrameNumbers) const {
    if (_cache.empty()) {
      logMiss(start, end);
      return std::nullopt;
    }
    if (_cache.size() < lastFrameNumbers.size()) return std::nullopt;
    InsertionOrderedMap<Device, CachedFrames<Value>> hit;
    std::size_t kept = 0;
    for (const auto& [device, ranges] : _cache) {
      const std::int64_t* lastFrame = nullptr;
      for (const auto& [requested, last] : lastFrameNumbers) {
        if (requested == device) lastFrame = &last;
      }
      if (!lastFrame) continue;
      ++kept;
      auto covering = containedRange(start, std::min(end, *lastFrame), *ranges);
      if (!covering) {
        logMiss(start, end);
        return std::nullopt;
      }
      hit.emplace_back(device, std::move(*covering));
    }
    if (kept < lastFrameNumbers.size()) {
      logMiss(start, end);
      return std::nullopt;
    }
    measurementIoLog()->debug("Cache hit for start: " + std::to_string(start) + " and end: " + std::to_string(end));
    return hit;
  }

  // The device's cached chunks, or nullptr.
  std::shared_ptr<const DeviceRanges> rangesOf(const Device& device) const {
    for (const auto& [key, ranges] : _cache) {
      if (key == device) return ranges;
    }
    return nullptr;
  }

  // The value cached under exactly this range, or nullptr.
  const Value* exactly(const Device& device, const FrameRange& range) const {
    for (const auto& [key, ranges] : _cache) {
      if (!(key == device)) continue;
      for (const auto& [cached, value] : *ranges) {
        if (cached == range) return &value;
      }
    }
    return nullptr;
  }

 private:
  using Entry = std::pair<Device, std::shared_ptr<const DeviceRanges>>;

  Entry* entryOf(const Device& device) {
    for (auto& entry : _cache) {
      if (entry.first == device) return &entry;
    }
    return nullptr;
  }

  static std::int64_t distance(const FrameRange& cached, const FrameRange& added) {
    return std::min(std::llabs(cached.start - added.start), std::llabs(cached.end - added.end));
  }

  // The first-inserted of the ranges at the greatest distance.
  static std::size_t farthestFrom(const DeviceRanges& ranges, const FrameRange& added) {
    std::size_t candidate = 0;
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      if (distance(ranges[candidate].first, added) < distance(ranges[i].first, added)) candidate = i;
    }
    return candidate;
  }

  // The ranges that cover start up to end without a gap, by ascending start. Even a request whose
  // end is not after its start needs a range holding the start.
  static std::optional<CachedFrames<Value>> containedRange(std::int64_t start, std::int64_t end,
                                                           const DeviceRanges& ranges) {
    std::vector<const typename DeviceRanges::value_type*> sorted;
    sorted.reserve(ranges.size());
    for (const auto& entry : ranges) sorted.push_back(&entry);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->first.start < b->first.start; });
    CachedFrames<Value> taken;
    std::int64_t next = start;
    for (const auto* entry : sorted) {
      if (entry->first.end < next) continue;
      if (entry->first.start > next) return std::nullopt;
      if (taken.measurements.empty()) taken.firstFrameNumber = entry->first.start;
      taken.measurements.push_back(entry->second);
      next = entry->first.end + 1;
      if (next >= end) return taken;
    }
    return std::nullopt;
  }

  static void logMiss(std::int64_t start, std::int64_t end) {
    measurementIoLog()->debug("Cache miss for start: " + std::to_string(start) + " and end: " + std::to_string(end));
  }

  InsertionOrderedMap<Device, std::shared_ptr<const DeviceRanges>> _cache;
  std::int64_t _framesPerDevice;
};

}  // namespace quantorium
