#pragma once
// Raw TESMAR frames become kPa frames through a configuration: the geometry says which cells are
// active, the adjustment table maps each cell's reading to kPa, the resolution rounds the result
// and the cut-off sets what lies below it to 0.
//
//   TesmarAdjuster adjuster;
//   auto adjusted = adjuster.adjustMeasurementStream(configuration, device->measurementStream());
//   ...
//   adjuster.cancelSubscriptions();
//
// The adjuster looks up each active cell's calibration once per configuration (the first
// adjustment cell with the cell's id wins) and keeps that index for the configurations it saw
// last, so a frame costs one pass over the active cells.
//
// Thread contract: an adjuster belongs to the thread that uses it (its index cache is not locked).
// Adjusted frames are immutable and may be shared with any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"
#include "foundation/stream.h"

namespace quantorium {

// The active cells of one configuration with their calibration, in geometry order. Keeps the
// configuration's cell lists alive, so isFor can tell them by their address.
class TesmarAdjustmentIndex {
 public:
  explicit TesmarAdjustmentIndex(const TesmarConfiguration& configuration);

  // Whether the index was built from these cell lists and limits.
  bool isFor(const TesmarConfiguration& configuration) const;

  // Writes one kPa value per raw value into out (all of it: indices no active cell names get 0).
  // Allocates nothing. An active cell beyond the frame is logged once per index.
  void adjust(std::span<const std::int16_t> raw, std::span<double> out);

 private:
  struct Entry {
    enum class Kind : std::uint8_t {
      passes,          // no adjustment cell: the raw value passes
      passesPositive,  // fewer than two levels: a positive raw value passes
      inOrder,         // readings that never fall from one level to the next
      outOfOrder,
    };
    int id;
    Kind kind;
    std::uint32_t first;  // of the cell's levels in _readings and _pressures
    std::uint32_t count;
    std::uint32_t lastAbove;  // inOrder: the level above the cell's reading in the frame before
    bool warned;
  };

  // Per entry, the raw values (both ends excluded) whose kPa before rounding is
  // base + (raw - from) * pressureSpan / readingSpan with the cell's level of the frame before:
  // those cells go through the frame loop four at a time, the others one by one through cellValue.
  // A cell that has no such range gets an empty one.
  struct Segments {
    std::vector<std::int32_t> above, below;
    std::vector<double> base, from, pressureSpan, readingSpan;
  };

  void setSegment(std::size_t k);
  // The value of entry k for a raw value the frame loop does not take; false when the cell leaves
  // its output as it is (a calibrated cell reading 0 or less).
  bool cellValue(std::size_t k, int value, double& kPa);
  template <bool Rounds>
  void adjustLanes(std::span<const std::int16_t> raw, std::span<double> out, bool zeroed);

  AdjustmentTable _table;
  TesmarSensorGeometry _geometry;
  double _resolutionkPa;
  double _cutOffkPa;
  std::vector<Entry> _entries;
  std::vector<std::uint32_t> _at;  // each entry's id, where the frame loop reads and writes it
  Segments _segments;
  std::vector<int> _readings;  // every calibrated active cell's levels, one after another
  std::vector<double> _pressures;
  std::size_t _highestId = 0;
  bool _someIdNegative = false;
  bool _idsDistinct = true;
  bool _atIsPosition = true;  // entry k is cell k of the frame
};

class TesmarAdjuster {
 public:
  TesmarAdjuster() = default;
  // Cancels what adjustMeasurementStream took.
  ~TesmarAdjuster();
  TesmarAdjuster(const TesmarAdjuster&) = delete;
  TesmarAdjuster& operator=(const TesmarAdjuster&) = delete;

  // Never fails; cells that cannot be adjusted are logged on syncLog.
  AdjustedTesmarFrame adjustSingleFrame(const TesmarFrame& frame, const TesmarConfiguration& configuration);

  // The adjustment of this configuration for frames that convert their pressures when first asked
  // (AdjustedTesmarFrame's deferred form); it may be called from any thread.
  std::shared_ptr<const TesmarPressureConversion> conversionFor(const TesmarConfiguration& configuration);

  // The kPa values only, into a caller's buffer (resized to the frame's value count), for loops
  // that keep no frames.
  void adjustInto(const TesmarFrame& frame, const TesmarConfiguration& configuration, std::vector<double>& out);

  // A broadcast stream of the input's frames, adjusted in arrival order. It ends when the input
  // ends; errors of the input are not carried. Frames adjusted while nobody listens are dropped.
  Stream<AdjustedTesmarFrame> adjustMeasurementStream(const TesmarConfiguration& configuration,
                                                      Stream<TesmarFrame> frames);

  // Stops every stream taken so far; their listeners are told that the stream is done.
  void cancelSubscriptions();

 private:
  struct Adjusting;
  std::shared_ptr<TesmarAdjustmentIndex> indexFor(const TesmarConfiguration& configuration);

  static constexpr std::size_t kCachedIndices = 8;
  std::vector<std::shared_ptr<TesmarAdjustmentIndex>> _indices;  // most recent first
  std::vector<std::shared_ptr<Adjusting>> _subscriptions;
};

}  // namespace quantorium
