/*
 * Joins the pieces of a cache hit into one and lets the combiner make the requested frame range of
 * it, given each slot's first cached frame number.
 */
#include "tesmar_files/tesmar_deserializer_cache.h"

#include "tesmar_files/tesmar_combiner.h"

namespace quantorium {

std::optional<TesmarMeasurementPiece> TesmarDeserializerCache::getMeasurementOrNull(
    std::int64_t start, std::int64_t end, const InsertionOrderedMap<TesmarDeviceSlot, std::int64_t>& lastFrameNumbers) const {
  auto hit = getFromCacheOrNull(start, end, lastFrameNumbers);
  // An empty hit counts as a miss, so the combiner gets at least one slot.
  if (!hit || hit->empty()) return std::nullopt;
  TesmarCombiner::FirstFrames firstFrames;
  firstFrames.reserve(hit->size());
  for (const auto& [slot, cached] : *hit) firstFrames.emplace_back(slot, cached.firstFrameNumber);
  std::vector<TesmarMeasurementPiece> joined;
  joined.push_back(TesmarCombiner::fromCacheOutput(*hit));
  return TesmarCombiner::combineFullMeasurements(std::move(joined), start, end, firstFrames);
}

}  // namespace quantorium
