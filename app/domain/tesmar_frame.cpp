#include "domain/tesmar_frame.h"

#include <algorithm>
#include <cmath>

namespace quantorium {

namespace {
const std::shared_ptr<const TesmarFrame::RawValues>& noValues() {
  static const auto values = std::make_shared<const TesmarFrame::RawValues>();
  return values;
}

template <class Int>
TesmarFrame::RawValues lowBitsOf(std::span<const Int> values) {
  TesmarFrame::RawValues raw(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    raw[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(values[i]) & 0xFFFFu));
  }
  return raw;
}
}  // namespace

TesmarFrame::TesmarFrame(DateTime dateTime, RawValues rawData, std::int64_t frameNumber)
    : _dateTime(dateTime),
      _rawData(rawData.empty() ? noValues() : std::make_shared<const RawValues>(std::move(rawData))),
      _frameNumber(frameNumber) {}

TesmarFrame::TesmarFrame(DateTime dateTime, std::shared_ptr<const RawValues> rawData, std::int64_t frameNumber)
    : _dateTime(dateTime), _rawData(rawData ? std::move(rawData) : noValues()), _frameNumber(frameNumber) {}

TesmarFrame::RawValues TesmarFrame::rawValuesOf(std::span<const int> values) { return lowBitsOf(values); }
TesmarFrame::RawValues TesmarFrame::rawValuesOf(std::span<const std::int64_t> values) { return lowBitsOf(values); }

TesmarFrame TesmarFrame::copyWith(std::int64_t frameNumber, std::optional<std::span<const int>> data,
                                  std::optional<DateTime> dateTime) const {
  auto values = data ? rawValuesOf(*data) : RawValues(_rawData->begin(), _rawData->end());
  return TesmarFrame(dateTime.value_or(_dateTime), std::make_shared<const RawValues>(std::move(values)),
                     frameNumber);
}

TesmarFrame TesmarFrame::copyWithRaw(DateTime dateTime) const { return TesmarFrame(dateTime, _rawData, _frameNumber); }

std::string TesmarFrame::toString() const {
  std::string values = "[";
  for (std::size_t i = 0; i < _rawData->size(); ++i) {
    if (i > 0) values += ", ";
    values += std::to_string((*_rawData)[i]);
  }
  values += "]";
  return "TesmarFrame(dateTime: " + _dateTime.toString() + ", rawData: " + values +
         ", frameNumber: " + std::to_string(_frameNumber) + ")";
}

std::size_t TesmarFrame::hash() const {
  std::size_t h = _dateTime.hash();
  for (auto v : *_rawData) h = h * 31 + static_cast<std::uint16_t>(v);
  return h * 31 + std::hash<std::int64_t>()(_frameNumber);
}

bool TesmarFrame::sameFrameFields(const TesmarFrame& o) const {
  return _dateTime == o._dateTime && (_rawData == o._rawData || *_rawData == *o._rawData) &&
         _frameNumber == o._frameNumber;
}

bool TesmarFrame::equals(const MeasurementDataPoint& other) const {
  return typeid(other) == typeid(TesmarFrame) && sameFrameFields(static_cast<const TesmarFrame&>(other));
}

// ---------------------------------------------------------------------------------------------

AdjustedTesmarFrame::AdjustedTesmarFrame(const TesmarFrame& frame, Pressures pressures)
    : TesmarFrame(frame), _pressures(std::make_shared<const Pressures>(std::move(pressures))) {}

AdjustedTesmarFrame::AdjustedTesmarFrame(const TesmarFrame& frame, std::shared_ptr<const Pressures> pressures)
    : TesmarFrame(frame), _pressures(pressures ? std::move(pressures) : std::make_shared<const Pressures>()) {}

bool AdjustedTesmarFrame::equals(const MeasurementDataPoint& other) const {
  return typeid(other) == typeid(AdjustedTesmarFrame) && sameFrameFields(static_cast<const TesmarFrame&>(other));
}

const TesmarActiveCellFrame& TesmarActiveCellFrame::empty() {
  static const TesmarActiveCellFrame frame;
  return frame;
}

// ---------------------------------------------------------------------------------------------

double meanPressureFromForce(double areaSqMm, double forceN) {
  if (!std::isfinite(areaSqMm) || !std::isfinite(forceN) || !(areaSqMm > 0)) return 0;
  return forceN * 1000 / areaSqMm;
}

void TesmarFrameValuesAccumulator::add(double pressurekPa, double areaSqMm, const Point3& center) {
  if (!std::isfinite(areaSqMm) || !(areaSqMm > 0)) return;
  const bool loaded = std::isfinite(pressurekPa) && pressurekPa > 0;
  const double value = loaded ? pressurekPa : 0;

  const double allWeight = totalAreaSqMm;
  totalAreaSqMm = allWeight + areaSqMm;
  const double allDelta = (value - allMeanPressurekPa) * areaSqMm;
  allMeanPressurekPa += allDelta / (allWeight + areaSqMm);
  allSquaredDeviationSum += allDelta * (value - allMeanPressurekPa);
  if (!loaded) return;

  const double scaled = pressurekPa * areaSqMm / 100;
  scaledForce += scaled;
  copWeightedSumMm = copWeightedSumMm + center * scaled;
  peakPressurekPa = std::max(peakPressurekPa, pressurekPa);
  loadedCellCount += 1;

  const double loadedWeight = loadedAreaSqMm;
  loadedAreaSqMm = loadedWeight + areaSqMm;
  const double loadedDelta = (pressurekPa - loadedMeanPressurekPa) * areaSqMm;
  loadedMeanPressurekPa += loadedDelta / (loadedWeight + areaSqMm);
  loadedSquaredDeviationSum += loadedDelta * (pressurekPa - loadedMeanPressurekPa);
}

double TesmarFrameValuesAccumulator::meanPressurekPa(MeanPressureMode mode) const {
  const double area = mode == MeanPressureMode::loadedCells ? loadedAreaSqMm : totalAreaSqMm;
  return meanPressureFromForce(area, scaledForce / 10);
}

Point3 TesmarFrameValuesAccumulator::copMm() const {
  if (!(scaledForce > 0)) return Point3::origin();
  return {copWeightedSumMm.x / scaledForce, copWeightedSumMm.y / scaledForce, copWeightedSumMm.z / scaledForce};
}

namespace {
double spread(double squaredDeviationSum, double area) {
  if (!(area > 0)) return 0;
  const double variance = squaredDeviationSum / area;
  return variance > 0 ? std::sqrt(variance) : 0;
}
}  // namespace

double TesmarFrameValuesAccumulator::loadedPressureSpreadkPa() const {
  return spread(loadedSquaredDeviationSum, loadedAreaSqMm);
}

double TesmarFrameValuesAccumulator::allPressureSpreadkPa() const {
  return spread(allSquaredDeviationSum, totalAreaSqMm);
}

}  // namespace quantorium
