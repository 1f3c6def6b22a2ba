#pragma once
// A device's per-frame results sampled down to a point budget for a visible frame range, keeping
// each stretch's lowest and highest value so that peaks and dips show at every zoom level.
//
// A SeriesPyramid holds, per level, the indexes of the lowest and highest sample of buckets of
// 32 * 2^level consecutive samples; a request reads O(budget * log n) values instead of n. The
// TesmarSeriesCache of a chart keeps one pyramid per results list and quantity. Lists are told
// apart by the id the chart state gives each list it loads (TesmarResultsList), never by address:
// a released list's address is reused by the next allocation.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/enum_names.h"
#include "domain/results_frame.h"
#include "domain/tesmar_frame.h"

namespace quantorium {

// The charted quantity; other parts compare its ordinals.
enum class PhysicalParameter { force, area, pressure, meanPressure };

template <>
struct EnumNames<PhysicalParameter> {
  static constexpr std::string_view typeName = "PhysicalParameter";
  static constexpr std::array<std::string_view, 4> names = {"force", "area", "pressure", "meanPressure"};
};

// force N, area cm² (from mm²), peak pressure kPa, mean pressure kPa over the mode's cells.
double physicalParameterValue(const TesmarResultsForFrame& results, PhysicalParameter parameter,
                              MeanPressureMode meanPressureMode);

// One device's results of the loaded frames, in ascending frame order, never changed once made,
// with the id that tells it apart from every other list of the process.
class TesmarResultsList {
 public:
  using Results = std::vector<TesmarResultsForFrame>;

  // Shares the results under a new id.
  static TesmarResultsList share(Results results);
  // Ids are never handed out twice in one process.
  static std::uint64_t nextId();

  TesmarResultsList(std::uint64_t id, std::shared_ptr<const Results> results)
      : _id(id), _results(std::move(results)) {}

  std::uint64_t id() const { return _id; }
  const Results& results() const { return *_results; }
  const std::shared_ptr<const Results>& shared() const { return _results; }

  // Two lists are the same list when they carry the same id.
  bool operator==(const TesmarResultsList& o) const { return _id == o._id; }

 private:
  std::uint64_t _id;
  std::shared_ptr<const Results> _results;
};

struct TesmarSeriesPoint {
  std::int64_t frameNumber = 0;
  double value = 0;
  bool operator==(const TesmarSeriesPoint&) const = default;
};

// Frame numbers ascending, with the quantity at each. Immutable; the points are made on first read.
class TesmarSeriesSample {
 public:
  TesmarSeriesSample(std::vector<std::int64_t> frameNumbers, std::vector<double> values)
      : _frameNumbers(std::move(frameNumbers)), _values(std::move(values)) {}

  const std::vector<std::int64_t>& frameNumbers() const { return _frameNumbers; }
  const std::vector<double>& values() const { return _values; }
  const std::vector<TesmarSeriesPoint>& points() const;

 private:
  std::vector<std::int64_t> _frameNumbers;
  std::vector<double> _values;
  mutable std::optional<std::vector<TesmarSeriesPoint>> _points;
};

// The min/max pyramid of one results list and quantity. It keeps the list only weakly.
class SeriesPyramid {
 public:
  static constexpr std::size_t kBucket = 32;

  SeriesPyramid(std::shared_ptr<const TesmarResultsList::Results> results, PhysicalParameter parameter,
                MeanPressureMode meanPressureMode);

  // At most maxPoints (at least 8) samples of frames startFrame ... endFrame, plus the frame before and the
  // frame after the range where they exist, so a line through them reaches the range's edges. A
  // request equal to the previous one returns the very same sample. A released list gives an
  // empty sample.
  std::shared_ptr<const TesmarSeriesSample> sample(std::int64_t startFrame, std::int64_t endFrame, int maxPoints);

  // Level k: (lowest, highest) index pairs of buckets of 32 * 2^k samples; empty until the first
  // request that decimates. Among equal values the earliest index is held, and a NaN is held only
  // by a bucket of NaNs.
  const std::vector<std::vector<std::uint32_t>>& levels() const { return _levels; }

 private:
  double value(std::size_t index) const;
  std::size_t lowerBound(std::int64_t frame) const;
  void buildLevels();
  std::pair<std::size_t, std::size_t> extrema(std::size_t from, std::size_t to) const;
  bool lower(std::size_t candidate, std::size_t held) const;
  bool higher(std::size_t candidate, std::size_t held) const;

  std::weak_ptr<const TesmarResultsList::Results> _list;
  const TesmarResultsList::Results* _results = nullptr;  // valid during a request only
  PhysicalParameter _parameter;
  MeanPressureMode _meanPressureMode;
  std::vector<std::vector<std::uint32_t>> _levels;
  std::optional<std::tuple<std::size_t, std::size_t, int>> _lastKey;
  std::shared_ptr<const TesmarSeriesSample> _lastSample;
};

// The pyramids of one chart element, for as long as the element lives. It never keeps a results
// list alive: the pyramid of a released list is dropped at the next request.
class TesmarSeriesCache {
 public:
  static constexpr int kMinPoints = 8;

  // The pyramid's sample for a budget of at least 8 points. The mean-pressure mode matters only
  // for meanPressure, so switching it rebuilds nothing else.
  std::shared_ptr<const TesmarSeriesSample> sample(const TesmarResultsList& list, PhysicalParameter parameter,
                                                   MeanPressureMode meanPressureMode, std::int64_t startFrame,
                                                   std::int64_t endFrame, int maxPoints);

  // Pyramids of lists still alive.
  std::size_t pyramidCount() const;

 private:
  struct Entry {
    std::weak_ptr<const TesmarResultsList::Results> list;
    std::unique_ptr<SeriesPyramid> pyramid;
  };
  using Key = std::tuple<PhysicalParameter, MeanPressureMode, std::uint64_t>;

  void dropReleased();

  std::map<Key, Entry> _pyramids;
};

}  // namespace quantorium
