#include "analysis/tesmar_adjuster.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// std::round without the library call on the per-cell path: the fractional part of a double is
// exact, so comparing it with one half gives the same result for every magnitude taken here.
inline double roundHalfAway(double x) {
  if (!(std::abs(x) < 1e15)) return std::round(x);  // NaN, infinities and huge values
  double whole = static_cast<double>(static_cast<std::int64_t>(x));
  const double fraction = x - whole;
  if (fraction >= 0.5) whole += 1.0;
  else if (fraction <= -0.5) whole -= 1.0;
  return whole;
}

}  // namespace

TesmarAdjustmentIndex::TesmarAdjustmentIndex(const TesmarConfiguration& configuration)
    : _table(configuration.adjustmentTable()),
      _geometry(configuration.sensorGeometry()),
      _resolutionkPa(configuration.pressureResolutionkPa()),
      _cutOffkPa(configuration.pressureCutOffkPa()) {
  // First in table order wins, as a linear search from the front would find it.
  std::unordered_map<int, std::size_t> byId;
  byId.reserve(_table.size());
  for (std::size_t position = 0; position < _table.size(); ++position) byId.emplace(_table[position].cellId(), position);
  for (const auto& cell : _geometry.activeCells()) {
    const auto found = byId.find(cell.scanningOrderNumber());
    _entries.push_back({cell.scanningOrderNumber(), found == byId.end() ? Entry::kNoCell : found->second, false});
  }
}

bool TesmarAdjustmentIndex::isFor(const TesmarConfiguration& configuration) const {
  const auto sameLimit = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  return &configuration.adjustmentTable().adjustmentCells() == &_table.adjustmentCells() &&
         &configuration.sensorGeometry().allCells() == &_geometry.allCells() &&
         sameLimit(configuration.pressureResolutionkPa(), _resolutionkPa) &&
         sameLimit(configuration.pressureCutOffkPa(), _cutOffkPa);
}

void TesmarAdjustmentIndex::adjust(std::span<const std::int16_t> raw, std::span<double> out) {
  std::fill(out.begin(), out.end(), 0.0);
  const std::size_t n = raw.size();
  const bool rounds = _resolutionkPa > 0;
  for (auto& entry : _entries) {
    if (entry.id < 0 || static_cast<std::size_t>(entry.id) >= n) {
      if (!entry.warned) {
        entry.warned = true;
        syncLog()->warning("Cell ID " + std::to_string(entry.id) + " is out of bounds for frame data.");
      }
      continue;
    }
    const auto at = static_cast<std::size_t>(entry.id);
    const int value = raw[at];
    if (entry.position == Entry::kNoCell) {
      out[at] = value;
      continue;
    }
    if (value <= 0) continue;
    double p = _table.adjustedResultAt(entry.position, value);
    if (rounds) p = roundHalfAway(p / _resolutionkPa) * _resolutionkPa;
    // A NaN on either side keeps p: the comparison alone would zero it.
    out[at] = (p >= _cutOffkPa || std::isnan(p) || std::isnan(_cutOffkPa)) ? p : 0.0;
  }
}

// ---------------------------------------------------------------------------------------------

struct TesmarAdjuster::Adjusting {
  std::shared_ptr<TesmarAdjustmentIndex> index;
  StreamController<AdjustedTesmarFrame> output;
  Subscription input;  // last: cancelled before the rest goes
};

TesmarAdjuster::~TesmarAdjuster() { cancelSubscriptions(); }

std::shared_ptr<TesmarAdjustmentIndex> TesmarAdjuster::indexFor(const TesmarConfiguration& configuration) {
  const auto found = std::find_if(_indices.begin(), _indices.end(),
                                  [&](const auto& index) { return index->isFor(configuration); });
  if (found != _indices.end()) {
    std::rotate(_indices.begin(), found, found + 1);
    return _indices.front();
  }
  if (_indices.size() == kCachedIndices) _indices.pop_back();
  _indices.insert(_indices.begin(), std::make_shared<TesmarAdjustmentIndex>(configuration));
  return _indices.front();
}

AdjustedTesmarFrame TesmarAdjuster::adjustSingleFrame(const TesmarFrame& frame, const TesmarConfiguration& configuration) {
  auto pressures = std::make_shared<AdjustedTesmarFrame::Pressures>(frame.rawData().size());
  indexFor(configuration)->adjust(frame.rawData(), *pressures);
  return AdjustedTesmarFrame(frame, std::shared_ptr<const AdjustedTesmarFrame::Pressures>(std::move(pressures)));
}

void TesmarAdjuster::adjustInto(const TesmarFrame& frame, const TesmarConfiguration& configuration,
                                std::vector<double>& out) {
  out.resize(frame.rawData().size());
  indexFor(configuration)->adjust(frame.rawData(), out);
}

Stream<AdjustedTesmarFrame> TesmarAdjuster::adjustMeasurementStream(const TesmarConfiguration& configuration,
                                                                    Stream<TesmarFrame> frames) {
  auto adjusting = std::make_shared<Adjusting>();
  adjusting->index = indexFor(configuration);
  Adjusting* self = adjusting.get();  // the subscription dies with it
  adjusting->input = frames.listen(
      [self](const TesmarFrame& frame) {
        auto pressures = std::make_shared<AdjustedTesmarFrame::Pressures>(frame.rawData().size());
        self->index->adjust(frame.rawData(), *pressures);
        AdjustedTesmarFrame adjusted(frame, std::shared_ptr<const AdjustedTesmarFrame::Pressures>(std::move(pressures)));
        self->output.add(adjusted);
        if (frame.frameNumber() % 500 == 0 && !frame.rawData().empty()) {
          syncLog()->debug("Frame cells length is: " + std::to_string(frame.rawData().size()));
          syncLog()->debug("First adjusted cell value is: " + formatDouble(adjusted.pressures().front()));
        }
      },
      [self] { self->output.close(); });
  auto stream = adjusting->output.stream();
  _subscriptions.push_back(std::move(adjusting));
  return stream;
}

void TesmarAdjuster::cancelSubscriptions() {
  // Emptied, so a stream that was cancelled is not held (or cancelled) again.
  auto taken = std::move(_subscriptions);
  _subscriptions.clear();
  for (auto& adjusting : taken) {
    adjusting->input.cancel();
    adjusting->output.close();
  }
}

}  // namespace quantorium
