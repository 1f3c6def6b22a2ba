/*
 * Gives the chart states their text form and value equality, and finds results by frame number.
 * The variant functions forward to whichever state is held, so each state type needs a toString
 * and a sharedState. Frame lookup is a binary search over one device's ascending list:
 * lowerBoundOfFrame yields a position, and tesmarResultAtFrame accepts it only on an exact match.
 * Nothing here changes a state.
 */
#include "pressure_charts/tesmar_chart_state.h"

#include "pressure_charts/chart_time.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "foundation/formatting.h"
#include "foundation/text_form.h"

namespace quantorium {
namespace {

// Order counts: the same devices inserted in a different order compare unequal.
bool sameResults(const TesmarDeviceResults& a, const TesmarDeviceResults& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].first == b[i].first)) return false;
    const auto& x = a[i].second;
    const auto& y = b[i].second;
    // A shared list, or null on both sides, is settled by the pointer, which spares comparing
    // frame by frame. Past this line the pointers differ, so one null means unequal.
    if (x == y) continue;
    if (!x || !y || !(*x == *y)) return false;
  }
  return true;
}

std::string number(double value) { return formatDouble(value); }

}  // namespace

std::string TesmarChartSharedState::toString() const {
  return "TesmarChartSharedState{filePath: " + filePath + ", fractionDigitsPressure: " +
         std::to_string(fractionDigitsPressure) + ", fractionDigitsArea: " + std::to_string(fractionDigitsArea) +
         ", fractionDigitsForce: " + std::to_string(fractionDigitsForce) +
         ", smoothedPressureColors: " + (smoothedPressureColors ? "true" : "false") + "}";
}

std::string TesmarChartLoading::toString() const { return "TesmarChartLoading{sharedState: " + sharedState.toString() + "}"; }

std::string TesmarChartError::toString() const {
  // The qualifier is needed: the bare name would find this member, which takes no argument.
  // loadText is not printed, though equality compares it.
  return "TesmarChartError{sharedState: " + sharedState.toString() + ", error: " + quantorium::toString(error) + "}";
}

// A device without an entry and one with a null list both give null. The state's shared list owns
// the result, so the pointer must not outlive it.
const std::vector<TesmarResultsForFrame>* TesmarChartLoaded::resultsOf(const TesmarOfflineDeviceInformation& device) const {
  const auto* entry = findEntry(tesmarDeviceToResults, device);
  return entry && *entry ? entry->get() : nullptr;
}

std::int64_t TesmarChartLoaded::lineFramesPerFrameOf(const TesmarOfflineDeviceInformation& device) const {
  const auto* entry = findEntry(lineFramesPerDeviceFrame, device);
  return entry ? *entry : 1;
}

// The end is exclusive: with an end of 500, frame 499 gives false and 500 gives true. A device
// without an entry never counts as ended.
bool TesmarChartLoaded::endedBy(const TesmarOfflineDeviceInformation& device, std::int64_t frame) const {
  const auto* entry = findEntry(deviceLineEnds, device);
  return entry && frame >= *entry;
}

std::string TesmarChartLoaded::toString() const {
  std::string devices = "[";
  for (std::size_t i = 0; i < tesmarDeviceToResults.size(); ++i) {
    devices += (i ? ", " : "") + tesmarDeviceToResults[i].first.name();
  }
  devices += "]";
  return "TesmarChartLoaded{sharedState: " + sharedState.toString() + ", tesmarDeviceToResults: " + devices +
         ", metadataReport: " + metadataReport.toJson().dump() + ", chunkNumber: " + std::to_string(chunkNumber) +
         ", minimumMeasurementLengthInFrames: " + std::to_string(minimumMeasurementLengthInFrames) +
         ", minFrameNumberInChunk: " + std::to_string(minFrameNumberInChunk) +
         ", maxFrameNumberInChunk: " + std::to_string(maxFrameNumberInChunk) + ", maxYforceN: " + number(maxYforceN) +
         ", maxYareaCm2: " + number(maxYareaCm2) + ", maxYpressurekPa: " + number(maxYpressurekPa) +
         ", sampleRate: " + formatDuration(sampleRate) + ", progressLevel: " + number(progressLevel) +
         ", calculationProgress: " + quantorium::toString(calculationProgress) +
         ", numberOfFramesToBeShown: " + std::to_string(numberOfFramesToBeShown) + "}";
}

// Written out because a defaulted comparison would compare the result lists by address. A new
// field must be added here, or states differing only in it compare equal.
bool operator==(const TesmarChartLoaded& a, const TesmarChartLoaded& b) {
  return a.sharedState == b.sharedState && sameResults(a.tesmarDeviceToResults, b.tesmarDeviceToResults) &&
         a.metadataReport == b.metadataReport && a.maximumPressurePicture == b.maximumPressurePicture &&
         a.meanValuePictureAll == b.meanValuePictureAll && a.meanValuePictureLoadedFrames == b.meanValuePictureLoadedFrames &&
         a.meanValuePictureLoadedCells == b.meanValuePictureLoadedCells && a.chunkNumber == b.chunkNumber &&
         a.minimumMeasurementLengthInFrames == b.minimumMeasurementLengthInFrames &&
         a.numberOfFramesToBeShown == b.numberOfFramesToBeShown && a.minFrameNumberInChunk == b.minFrameNumberInChunk &&
         a.maxFrameNumberInChunk == b.maxFrameNumberInChunk && a.maxYforceN == b.maxYforceN &&
         a.maxYareaCm2 == b.maxYareaCm2 && a.maxYpressurekPa == b.maxYpressurekPa &&
         a.calculationProgress == b.calculationProgress && a.sampleRate == b.sampleRate &&
         a.lineFramesPerDeviceFrame == b.lineFramesPerDeviceFrame && a.deviceLineEnds == b.deviceLineEnds &&
         a.totalResult == b.totalResult && a.progressLevel == b.progressLevel &&
         a.forcePictureOption == b.forcePictureOption;
}

std::string toString(const TesmarChartState& state) {
  return std::visit([](const auto& s) { return s.toString(); }, state);
}

const TesmarChartSharedState& sharedStateOf(const TesmarChartState& state) {
  // The explicit return type keeps this a reference into `state`; a deduced one would copy and
  // leave the caller a dangling reference.
  return std::visit([](const auto& s) -> const TesmarChartSharedState& { return s.sharedState; }, state);
}

std::int64_t tesmarChartTimeToFrame(std::chrono::microseconds frameInterval, double timeMs) {
  return chartFrameAt(frameInterval, timeMs).value_or(0);
}

// Results before lo are below `frame`, those from hi on are not. For frames 8, 12, 16 and `frame`
// 13, mid 1 moves lo to 2, then mid 2 moves hi to 2, giving index 2. An empty list gives 0, and a
// frame past the last gives size(), so check before indexing.
std::size_t lowerBoundOfFrame(const std::vector<TesmarResultsForFrame>& results, std::int64_t frame) {
  std::size_t lo = 0;
  std::size_t hi = results.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (results[mid].frameNumber() < frame) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A frame between two results gives null: with results at 8 and 12, frame 10 lands on 12 and is
// rejected, even if the result at 8 spans it.
const TesmarResultsForFrame* tesmarResultAtFrame(const std::vector<TesmarResultsForFrame>& results, std::int64_t frame) {
  const std::size_t at = lowerBoundOfFrame(results, frame);
  return at < results.size() && results[at].frameNumber() == frame ? &results[at] : nullptr;
}

}  // namespace quantorium
