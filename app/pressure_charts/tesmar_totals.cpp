/*
 * Reads frame ranges of a measurement file and turns them into per-frame results for the charts or
 * into summed totals per device. Totals start at computeCumulativeResult, which builds a
 * ChartTimeline from the file's header, runs getTotalCalculationsResult once per device rate and
 * there joins the sums of concurrent chunks in chunk order. Chart windows go through
 * readTimelineChunkResults, which maps line frames to each rate's own frames, lets
 * readFrameChunkResults compute them and renumbers the results. Both ways calibrate with a
 * TesmarAdjuster and can pass the pressures through TesmarPressureHysteresisFilter before results
 * are taken. The chunks of one calculation share the magician and a ProgressCounter.
 */
#include "pressure_charts/tesmar_totals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "analysis/tesmar_adjuster.h"
#include "core/safe_results_frames.h"
#include "foundation/named_loggers.h"
#include "foundation/text_form.h"
#include "foundation/worker.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {
namespace {

// Sets how many chunks a range asks for, not how large a chunk may get: once the thread limit caps
// the count, the chunks grow beyond this.
constexpr std::int64_t kFramesPerTotalsChunk = 50'000;

// Whole milliseconds as seconds: "1.234".
std::string secondsSince(std::chrono::steady_clock::time_point start) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return textOf(static_cast<double>(millis) / 1000.0);
}

// True for less than one whole millisecond, since the cast cuts off the fraction; the callers only
// log it.
bool elapsedIsZero(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() == 0;
}

std::string rangeText(const std::filesystem::path& file, std::int64_t first, std::int64_t end) {
  return file.string() + " frames " + std::to_string(first) + " to " + std::to_string(end);
}

// The pointer and the path are taken by value because the coroutine suspends during the read: its
// own copies live in the coroutine frame, whatever the caller does meanwhile.
QCoro::Task<TesmarMeasurement> readFrames(std::shared_ptr<TesmarIoMagician> magician, std::filesystem::path file,
                                          std::int64_t first, std::int64_t end) {
  auto read = co_await magician->partialMeasurementByFrameNumber(file, first, end);
  if (read.isFailure()) {
    throw std::runtime_error("Could not read " + rangeText(file, first, end) + ": " + read.toString());
  }
  co_return std::move(read).value();
}

// Calibrated (and filtered) frames of one device turned into results.
std::vector<TesmarResultsForFrame> resultsOf(TesmarAdjuster& adjuster, const TesmarConfiguration& configuration,
                                             const std::vector<TesmarFrame>& frames,
                                             const std::optional<TesmarPressureHysteresisFilter>& filter) {
  // Without a filter a frame's results depend on that frame alone, so one buffer serves all
  // frames. With a filter a value depends on the frames before it, so the calibrated pressures of
  // all frames have to exist at once.
  if (!filter) {
    // Frame by frame, and each result keeps its frame's raw values only: a window of 16 mats
    // would otherwise hold 32 bytes of pressures a cell. A frame converts them again when shown.
    const auto conversion = adjuster.conversionFor(configuration);
    std::vector<TesmarResultsForFrame> results;
    results.reserve(frames.size());
    std::vector<double> pressures;
    for (const auto& frame : frames) {
      // Refills the same buffer on each pass, so the adjusted view built on it below is valid only
      // until the next frame.
      adjuster.adjustInto(frame, configuration, pressures);
      // The buffer lent for the results only (no owner), which copy nothing of it.
      const AdjustedTesmarFrame adjusted(frame, std::shared_ptr<const AdjustedTesmarFrame::Pressures>(std::shared_ptr<void>(), &pressures));
      const auto r = safeTesmarResultsFrame(adjusted, configuration.sensorGeometry());
      // The result is built anew with the figures of r, but with an adjusted frame made of the raw
      // frame and the conversion. Storing r itself would keep a pointer to the shared buffer,
      // which the next frame overwrites and which ends with this function.
      results.emplace_back(r.forceN(), r.areaSqMm(), r.copMm(), r.pressurekPa(), r.meanPressureLoadedCellskPa(),
                           r.meanPressureAllCellskPa(), r.countLoadedCells(), r.frameNumber(),
                           AdjustedTesmarFrame(frame, conversion));
    }
    return results;
  }
  std::vector<AdjustedTesmarFrame> adjusted;
  adjusted.reserve(frames.size());
  for (const auto& frame : frames) adjusted.push_back(adjuster.adjustSingleFrame(frame, configuration));
  if (filter) adjusted = filter->apply(adjusted);
  std::vector<TesmarResultsForFrame> results;
  results.reserve(adjusted.size());
  for (const auto& frame : adjusted) results.push_back(safeTesmarResultsFrame(frame, configuration.sensorGeometry()));
  return results;
}

// `stored` collects the devices whose header carries its totals.
TesmarTotalResult totalResultFromMeasurement(const TesmarMeasurement::SensorData& sensorData,
                                             const std::optional<TesmarPressureHysteresisFilter>& filter,
                                             std::int64_t first, std::int64_t end,
                                             std::vector<TesmarOfflineDeviceInformation>& stored,
                                             const TotalsDevices& devices) {
  const auto started = std::chrono::steady_clock::now();
  TesmarAdjuster adjuster;
  TesmarTotalResult total;
  for (const auto& [header, frames] : sensorData) {
    if (devices && !devices(header)) continue;
    // Tested before the check for frames, so a device with stored totals passes even when the
    // range holds no frames of it. The stored totals cover more than this chunk, which is why the
    // merge has to know these devices and must not add them up.
    if (header.cumulativeResult()) {
      stored.push_back(header.offlineInformation());
      total.devicesTotalResults.emplace_back(header.offlineInformation(), DeviceTotalResult{{}, *header.cumulativeResult()});
      continue;
    }
    // Frames are required from here on, as the first one gives the number of cells for the sums.
    if (frames.empty()) {
      throw std::runtime_error("Device " + header.offlineInformation().name() + " has no frames from " +
                               std::to_string(first) + " to " + std::to_string(end));
    }
    auto cumulative = CumulativeResult::init(static_cast<std::int64_t>(frames.front().rawData().size()));
    const auto& configuration = header.offlineInformation().configuration();
    // The filtered way holds the results of the whole chunk in memory while adding them; the other
    // way needs one frame at a time.
    if (filter) {
      for (const auto& results : resultsOf(adjuster, configuration, frames, filter)) cumulative.addFrameResult(results);
    } else {
      // Frame by frame: nothing of a frame is kept once it is added.
      for (const auto& frame : frames) {
        cumulative.addFrameResult(
            safeTesmarResultsFrame(adjuster.adjustSingleFrame(frame, configuration), configuration.sensorGeometry()));
      }
    }
    total.devicesTotalResults.emplace_back(header.offlineInformation(), DeviceTotalResult{{}, std::move(cumulative)});
  }
  vizLog()->trace("chunk calculations ended frame from:" + std::to_string(first) + " frame to " + std::to_string(end) +
                  " elapsed " + secondsSince(started) + " s");
  if (elapsedIsZero(started)) vizLog()->trace("abnormal fast chunk calculation");
  return total;
}

// What one chunk hands to the merge. Either result or error is set: a failure travels as a value,
// so that it surfaces when the merge reaches this chunk and not when it happens.
struct ChunkOutcome {
  std::optional<TesmarTotalResult> result;
  std::vector<TesmarOfflineDeviceInformation> stored;
  std::exception_ptr error;
};

QCoro::Task<ChunkOutcome> partialCalculationsResult(std::shared_ptr<TesmarIoMagician> magician,
                                                    std::filesystem::path file, std::int64_t first, std::int64_t end,
                                                    std::optional<TesmarPressureHysteresisFilter> filter,
                                                    std::shared_ptr<ProgressCounter> counter, TotalsDevices devices) {
  ChunkOutcome outcome;
  try {
    vizLog()->trace("chunk calculations started frame from:" + std::to_string(first) + " frame to " + std::to_string(end));
    const auto measurement = co_await readFrames(std::move(magician), file, first, end);
    outcome.result = totalResultFromMeasurement(measurement.sensorData(), filter, first, end, outcome.stored, devices);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  // Reached after success and failure alike, because the catch above keeps the exception in the
  // outcome. A failed chunk thus counts as finished in the progress.
  counter->increaseCounter();
  co_return outcome;
}

}  // namespace

// Works on pressures lowered by the threshold, where 0 means unloaded, and adds the threshold back
// at the end. With the defaults (25, 3, 5, 4) the series 20, 30, 32, 33, 29, 28 is lowered to 0,
// 5, 7, 8, 4, 3. The 7 is less than a step above 5 and is held back, 8 is taken, 4 is less than a
// reversal below 8 and is held back, 3 is taken and turns the direction. The output is 0, 30, 30,
// 33, 33, 28.
std::vector<double> TesmarPressureHysteresisFilter::filterSeries(std::span<const double> series) const {
  std::vector<double> out(series.size(), 0.0);
  if (series.empty()) return out;
  const double threshold = thresholdKpa;
  auto shifted = [threshold](double x) {
    const double y = std::max(x, 0.0) - threshold;
    // A pressure equal to the threshold counts as unloaded. So does NaN, since it compares false.
    return y > 0 ? y : 0.0;
  };
  double y0 = shifted(series[0]);
  out[0] = y0 > 0 ? y0 : 0;
  bool on = y0 > 0;
  int zeros = 0;
  bool falling = false;
  for (std::size_t k = 1; k < series.size(); ++k) {
    const double y = shifted(series[k]);
    const double last = out[k - 1];
    // An unloaded cell takes the first positive value as it is, without a step test, and starts as
    // rising. Until then the output keeps the 0 it was created with.
    if (!on) {
      if (y > 0) {
        out[k] = y;
        on = true;
        zeros = 0;
        falling = false;
      }
      continue;
    }
    // A loaded cell holds its last value through a short gap. With minOffFrames 4 the first three
    // zero samples repeat that value and the fourth gives 0 and switches the cell off; the three
    // held ones are not taken back.
    if (y <= 0) {
      ++zeros;
      if (zeros < minOffFrames) {
        out[k] = last;
      } else {
        out[k] = 0;
        on = false;
        falling = false;
      }
      continue;
    }
    // The cell keeps its last output unless one of the branches below accepts the new sample.
    // Comparing with the last output and not the last sample lets a slow drift add up until it
    // passes the step.
    double v = last;
    std::optional<bool> accepted;  // true: the branch going downwards took y
    // The direction decides which limit applies: the step for going on the same way, the reversal
    // for turning round.
    if (!falling) {
      if (y >= last + stepKpa) accepted = false;
      else if (y <= last - reversalKpa) accepted = true;
    } else {
      if (y <= last - stepKpa) accepted = true;
      else if (y >= last + reversalKpa) accepted = false;
    }
    if (accepted) v = y;
    if (v > last) falling = false;
    else if (v < last) falling = true;
    else if (accepted) falling = *accepted;
    out[k] = v;
    // A positive sample ends the gap even if it was held back, so only consecutive zero samples
    // switch the cell off.
    zeros = 0;
  }
  // Leaves 0 for unloaded samples and otherwise values above the threshold, never anything
  // between.
  for (double& value : out) value = value > 0 ? value + threshold : 0.0;
  return out;
}

// Turns the frames into one series per cell, filters each series on its own and writes it back by
// frame. Frames may differ in their number of cells: the largest sets the loop, and a frame
// without the cell supplies 0 so that the series stays aligned with the frames. Empty input, or
// frames without any cell, come back unchanged.
std::vector<AdjustedTesmarFrame> TesmarPressureHysteresisFilter::apply(const std::vector<AdjustedTesmarFrame>& frames) const {
  if (frames.empty()) return frames;
  std::size_t cells = 0;
  for (const auto& frame : frames) cells = std::max(cells, frame.pressures().size());
  if (cells == 0) return frames;
  std::vector<std::vector<double>> filtered(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) filtered[i].resize(frames[i].pressures().size());
  std::vector<double> series(frames.size());
  for (std::size_t cell = 0; cell < cells; ++cell) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto pressures = frames[i].pressures();
      series[i] = cell < pressures.size() ? pressures[cell] : 0.0;
    }
    const auto out = filterSeries(series);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Values past the frame's own cells were only placeholders for the series and are dropped.
      if (cell < filtered[i].size()) filtered[i][cell] = out[i];
    }
  }
  std::vector<AdjustedTesmarFrame> result;
  result.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) result.emplace_back(frames[i], std::move(filtered[i]));
  return result;
}

// The methods differ in the divisor. A cell with a sum of 600 kPa, over 100 frames of which 60 are
// loaded and 30 load this very cell, gives 6, 10 or 20 kPa in the order of the cases; with a
// cut-off of 8 kPa the first becomes 0. The check on top rules out a zero divisor for the first
// two, and requires a positive length even for the methods that do not divide by it.
double DeviceTotalResult::getMVPValueForCell(const TesmarOfflineDeviceInformation& information,
                                             MethodOfMVPCalulation method, int cell, std::int64_t lengthInFrames) const {
  const auto& sums = cumulativeResult.sumOfPressuresInCellskPa();
  if (cell < 0 || static_cast<std::size_t>(cell) >= sums.size() || cumulativeResult.countLoadedFrames() <= 0 ||
      lengthInFrames <= 0) {
    return 0;
  }
  const double sum = sums[static_cast<std::size_t>(cell)];
  double value = 0;
  switch (method) {
    case MethodOfMVPCalulation::mvpOverAll:
      value = sum / static_cast<double>(lengthInFrames);
      break;
    case MethodOfMVPCalulation::mvpOverLoadedFrames:
      value = sum / static_cast<double>(cumulativeResult.countLoadedFrames());
      break;
    case MethodOfMVPCalulation::mvpOverLoadedCells: {
      const auto& counts = cumulativeResult.counterCellLoadings();
      // A cell that was never loaded has a mean of 0; the early return also avoids the division by
      // its zero count.
      if (static_cast<std::size_t>(cell) >= counts.size() || counts[static_cast<std::size_t>(cell)] == 0) return 0;
      value = sum / static_cast<double>(counts[static_cast<std::size_t>(cell)]);
      break;
    }
  }
  if (std::isnan(value) || value < information.configuration().pressureCutOffkPa()) return 0;
  return value;
}

std::string DeviceTotalResult::toString() const {
  std::string frames = "[";
  for (std::size_t i = 0; i < resultsForFrames.size(); ++i) frames += (i ? ", " : "") + resultsForFrames[i].toString();
  return "CumulativeResult(resultsForFrames " + frames + "], cumulativeResult " + cumulativeResult.toString() + ", )";
}

const DeviceTotalResult* TesmarTotalResult::find(const TesmarOfflineDeviceInformation& device) const {
  return findEntry(devicesTotalResults, device);
}

std::string TesmarTotalResult::toString() const {
  std::string text = "{";
  for (std::size_t i = 0; i < devicesTotalResults.size(); ++i) {
    text += (i ? ", " : "") + devicesTotalResults[i].first.name() + ": " + devicesTotalResults[i].second.toString();
  }
  return "TesmarTotalResult(devicesTotalResults " + text + "})";
}

// The counter is a plain int without a lock, so the chunks that share it have to report from one
// thread. The cast comes before the division, as int by int would give 0 until the last chunk: 3
// of 4 finished reports 75.
void ProgressCounter::increaseCounter() {
  ++_finishedChunks;
  if (_chunkCount != 0 && _callBackProgress) {
    _callBackProgress(static_cast<double>(_finishedChunks) / _chunkCount * 100.0);
  }
}

// For 120 000 frames and 16 threads three chunks are needed, of 120 000 / 3 + 1 = 40 001 frames:
// (0, 40 001), (40 001, 80 002), (80 002, 120 000). For 2 000 000 frames 40 would be needed but 16
// are made, of 125 001 each. A thread limit below 1 counts as 1.
std::vector<std::pair<std::int64_t, std::int64_t>> totalsChunks(std::int64_t total, int maximumThreads) {
  if (total <= 0) return {};
  const std::int64_t needed = total / kFramesPerTotalsChunk + (total % kFramesPerTotalsChunk != 0 ? 1 : 0);
  const std::int64_t chunks = std::min<std::int64_t>(needed, std::max(maximumThreads, 1));
  // The added frame makes up for the remainder the division drops, so that the chunks together
  // reach the total; the last one is cut to it below.
  const std::int64_t size = total / chunks + 1;
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::int64_t i = 0; i < chunks; ++i) {
    const std::int64_t from = size * i;
    const std::int64_t to = std::min(total, size * (i + 1));
    if (from < to) out.emplace_back(from, to);
  }
  return out;
}

QCoro::Task<TesmarFrameChunkResult> readFrameChunkResults(std::shared_ptr<TesmarIoMagician> magician,
                                                          std::filesystem::path file, std::int64_t first,
                                                          std::int64_t end,
                                                          std::optional<TesmarPressureHysteresisFilter> filter,
                                                          int workers) {
  const auto measurement = co_await readFrames(std::move(magician), file, first, end);
  const auto& sensorData = measurement.sensorData();
  std::vector<std::vector<TesmarResultsForFrame>> deviceResults(sensorData.size());
  // With one worker or one device the work stays on this thread and a single adjuster serves all
  // devices.
  if (workers > 1 && sensorData.size() > 1) {
    const auto batch = static_cast<std::size_t>(workers);
    // Devices go out in batches as large as the worker limit, and a batch ends before the next
    // begins: 5 devices with 2 workers run as 2, 2 and 1. After a failure no further batch is
    // started.
    for (std::size_t i = 0; i < sensorData.size(); i += batch) {
      std::vector<QCoro::Task<std::vector<TesmarResultsForFrame>>> running;
      for (std::size_t k = i; k < std::min(sensorData.size(), i + batch); ++k) {
        // Each worker owns copies of the configuration, the frames and the filter and makes its
        // own adjuster, so the workers share no data.
        running.push_back(runInWorker(
            "chart results", [configuration = sensorData[k].first.offlineInformation().configuration(),
                              frames = sensorData[k].second, filter](const CancellationToken&) {
              TesmarAdjuster adjuster;
              return resultsOf(adjuster, configuration, frames, filter);
            }));
      }
      // Every worker is awaited, also after one failed; the first failure is rethrown.
      std::exception_ptr failure;
      for (std::size_t k = 0; k < running.size(); ++k) {
        try {
          // Stored by device index, which keeps the file's device order whichever worker ends
          // first.
          deviceResults[i + k] = co_await std::move(running[k]);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
      if (failure) std::rethrow_exception(failure);
    }
  } else {
    TesmarAdjuster adjuster;
    for (std::size_t k = 0; k < sensorData.size(); ++k) {
      deviceResults[k] = resultsOf(adjuster, sensorData[k].first.offlineInformation().configuration(), sensorData[k].second, filter);
    }
  }
  TesmarFrameChunkResult chunk;
  auto& maxima = chunk.processedResults;
  for (std::size_t k = 0; k < sensorData.size(); ++k) {
    const auto& [header, frames] = sensorData[k];
    // Moved out here and moved on into the chunk only after the maxima were taken from it.
    auto results = std::move(deviceResults[k]);
    for (const auto& r : results) {
      maxima.maxForceN = std::max(maxima.maxForceN, r.forceN());
      // From mm² to cm²: 25 000 mm² are 250 cm².
      maxima.maxAreaCm2 = std::max(maxima.maxAreaCm2, r.areaSqMm() / 100.0);
      maxima.maxPressurekPa = std::max(maxima.maxPressurekPa, r.pressurekPa());
    }
    chunk.deviceResults.emplace_back(header, TesmarFrameChunkResult::DeviceResults{std::move(results), frames});
  }
  co_return chunk;
}

QCoro::Task<TesmarTotalResult> getTotalCalculationsResult(std::shared_ptr<TesmarIoMagician> magician,
                                                          std::filesystem::path file, std::int64_t first,
                                                          std::int64_t end, TotalsProgress callBackProgress,
                                                          int maximumThreads,
                                                          std::optional<TesmarPressureHysteresisFilter> filter,
                                                          TotalsDevices devices) {
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t total = end - first;
  const auto chunks = totalsChunks(total, maximumThreads);
  vizLog()->trace("===== calculations started total frames:" + std::to_string(total) + " numberOfChunks " +
                  std::to_string(chunks.size()));
  // An empty range has no totals: no devices.
  if (chunks.empty()) co_return TesmarTotalResult{};
  auto counter = std::make_shared<ProgressCounter>(static_cast<int>(chunks.size()), std::move(callBackProgress));
  std::vector<QCoro::Task<ChunkOutcome>> jobs;
  jobs.reserve(chunks.size());
  // A QCoro task starts running when it is created, so this loop sets all chunks going and the
  // merge below only collects them. The chunks are offsets from 0; adding `first` makes them frame
  // numbers of the file.
  for (const auto& [from, to] : chunks) {
    jobs.push_back(partialCalculationsResult(magician, file, first + from, first + to, filter, counter, devices));
  }
  TesmarTotalResult merged;
  // Awaited in chunk order, not in the order they finish, so per-frame results are appended in
  // time order and the error raised is that of the earliest failing chunk.
  for (auto& job : jobs) {
    auto outcome = co_await std::move(job);
    if (outcome.error) std::rethrow_exception(outcome.error);
    // The result can be read without a test, since a chunk without an error has set it.
    for (auto& [device, result] : outcome.result->devicesTotalResults) {
      auto existing = std::find_if(merged.devicesTotalResults.begin(), merged.devicesTotalResults.end(),
                                   [&](const auto& entry) { return entry.first == device; });
      if (existing == merged.devicesTotalResults.end()) {
        merged.devicesTotalResults.emplace_back(device, std::move(result));
        continue;
      }
      // A stored result comes back unchanged from every chunk and is taken once.
      if (std::find(outcome.stored.begin(), outcome.stored.end(), device) != outcome.stored.end()) continue;
      auto& into = existing->second;
      into.resultsForFrames.insert(into.resultsForFrames.end(), result.resultsForFrames.begin(),
                                   result.resultsForFrames.end());
      // Joins two separately summed parts of the same device; the earlier part is the one joined
      // into.
      into.cumulativeResult = into.cumulativeResult.joinResults(result.cumulativeResult);
    }
  }
  vizLog()->trace("===== calculations ended  elapsed " + secondsSince(started) + " s");
  if (elapsedIsZero(started)) vizLog()->trace("abnormal fast");
  co_return merged;
}

// Frame numbers start at 0, so last frames 999 and 749 give 750. A device without frames, with −1
// as its last, brings the count to 0.
std::int64_t minimumFrameCount(const RawTesmarMeasurementInformation& information) {
  if (information.deviceToLastFrameNumber.empty()) return 0;
  std::int64_t smallest = information.deviceToLastFrameNumber.front().second;
  for (const auto& [header, last] : information.deviceToLastFrameNumber) smallest = std::min(smallest, last);
  return std::max<std::int64_t>(smallest + 1, 0);
}

namespace {

// x ÷ divisor as the time line rounds it, where x is a product of a frame count and a period from
// a file, which an int64 need not hold: worked in 128 bits and held at the int64 ends.
std::int64_t lineQuotient(__int128 x, std::int64_t divisor) {
  const __int128 quotient = x / divisor;
  return static_cast<std::int64_t>(std::clamp<__int128>(quotient, std::numeric_limits<std::int64_t>::min(),
                                                        std::numeric_limits<std::int64_t>::max()));
}

// One factor is widened before multiplying; widening the finished product would come after an
// int64 overflow.
__int128 product(std::int64_t a, std::int64_t b) { return static_cast<__int128>(a) * b; }

}  // namespace

// Also true without any device periods, as all_of holds for an empty list. When true, line frames
// and device frames have the same numbers and callers skip the conversion.
bool ChartTimeline::uniform() const {
  return std::all_of(devicePeriods.begin(), devicePeriods.end(), [this](auto p) { return p == period; });
}

// Stands in the line's period for a device that states none, so such a device counts as running at
// the line's rate. Periods have to pass through here before they are compared with those in
// devicePeriods.
std::chrono::microseconds ChartTimeline::periodOf(std::chrono::microseconds devicePeriod) const {
  return devicePeriod.count() > 0 ? devicePeriod : period;
}

// Rounds up, so a device frame never appears before its time. With a line period of 10 ms and a
// device period of 25 ms, frames 1, 2 and 3 begin at 25, 50 and 75 ms and stand at line frames 3,
// 5 and 8.
std::int64_t ChartTimeline::lineFrameOf(std::chrono::microseconds devicePeriod, std::int64_t deviceFrame) const {
  const auto p = periodOf(devicePeriod).count();
  if (period.count() <= 0 || p == period.count() || deviceFrame <= 0) return deviceFrame;
  return lineQuotient(product(deviceFrame, p) + period.count() - 1, period.count());
}

// Rounds down to the device frame already showing at a line frame, the counterpart of lineFrameOf.
// At 10 ms and 25 ms the line frames 7 to 12 (first 7, end 13) begin in device frame 70 / 25 = 2
// and end in 120 / 25 = 4, which gives (2, 6): frame 5 is included as the one that follows.
std::pair<std::int64_t, std::int64_t> ChartTimeline::deviceFrames(std::chrono::microseconds devicePeriod,
                                                                  std::int64_t first, std::int64_t end) const {
  const auto p = periodOf(devicePeriod).count();
  if (period.count() <= 0 || p == period.count()) return {first, end};
  const std::int64_t from = lineQuotient(product(std::max<std::int64_t>(first, 0), period.count()), p);
  // An empty line range gives an empty device range, without the extra frame.
  if (end <= first) return {from, from};
  const std::int64_t last = lineQuotient(product(end - 1, period.count()), p);
  // Adding 2 turns the last shown frame into an end that includes its successor; near the int64
  // limit the sum would overflow and is left out.
  return {from, last > std::numeric_limits<std::int64_t>::max() - 2 ? last : last + 2};
}

// Rounds up, which undoes the rounding down in endOf for a device slower than the line: 5 frames
// of 25 ms end at line frame 12 on a 10 ms line, and 12 × 10 / 25 rounded up is 5 again.
std::int64_t ChartTimeline::deviceFrameCount(std::chrono::microseconds devicePeriod) const {
  const auto p = periodOf(devicePeriod).count();
  if (period.count() <= 0 || p == period.count()) return frames;
  return lineQuotient(product(frames, period.count()) + p - 1, p);
}

// At 25 ms over 10 ms this is 3, the larger of the two spans that occur: device frame 0 covers
// line frames 0 to 2, frame 1 only 3 and 4.
std::int64_t ChartTimeline::lineFramesPerFrame(std::chrono::microseconds devicePeriod) const {
  const auto p = periodOf(devicePeriod).count();
  if (period.count() <= 0 || p <= period.count()) return 1;
  return lineQuotient(__int128{p} + period.count() - 1, period.count());
}

ChartTimeline chartTimelineOf(const RawTesmarMeasurementInformation& information) {
  ChartTimeline line;
  line.period = information.samplePeriod;
  // The shortest positive period wins, starting from the measurement's own. This loop has to end
  // before the next one, as periodOf and endOf depend on the final period.
  for (const auto& [header, last] : information.deviceToLastFrameNumber) {
    const auto p = header.samplePeriod();
    if (p.count() > 0 && (line.period.count() <= 0 || p < line.period)) line.period = p;
  }
  if (information.deviceToLastFrameNumber.empty()) return line;
  bool first = true;
  for (const auto& [header, last] : information.deviceToLastFrameNumber) {
    const auto p = line.periodOf(header.samplePeriod());
    if (std::find(line.devicePeriods.begin(), line.devicePeriods.end(), p) == line.devicePeriods.end()) {
      line.devicePeriods.push_back(p);
    }
    const std::int64_t onLine = line.endOf(p, last);
    // The first device sets both values; starting the minimum from 0 would keep it at 0. A 10 ms
    // device with last frame 999 and a 25 ms device with last frame 299 end at 1000 and 300 × 25 /
    // 10 = 750, so frames is 1000 and sharedFrames 750.
    line.frames = first ? onLine : std::max(line.frames, onLine);
    line.sharedFrames = first ? onLine : std::min(line.sharedFrames, onLine);
    first = false;
  }
  return line;
}

std::int64_t ChartTimeline::endOf(std::chrono::microseconds devicePeriod, std::int64_t lastFrame) const {
  // Turns a last frame number into a count: a negative number means no frames, and the largest
  // int64 is kept because adding 1 would overflow.
  const std::int64_t count = lastFrame < 0 ? 0 : lastFrame == std::numeric_limits<std::int64_t>::max() ? lastFrame : lastFrame + 1;
  const auto p = periodOf(devicePeriod).count();
  // Whole line frames that the device's frames span.
  return period.count() > 0 ? lineQuotient(product(count, p), period.count()) : count;
}

// Both lists have to be in ascending frame order, since everything from the first later number on
// is taken. If `into` ends at 8 and `more` holds 5, 8 and 10, only 10 is added. An empty `into`
// takes everything.
void appendResultsAfter(std::vector<TesmarResultsForFrame>& into, std::vector<TesmarResultsForFrame>&& more) {
  auto from = more.begin();
  if (!into.empty()) {
    const auto last = into.back().frameNumber();
    from = std::find_if(more.begin(), more.end(), [last](const auto& r) { return r.frameNumber() > last; });
  }
  into.insert(into.end(), std::make_move_iterator(from), std::make_move_iterator(more.end()));
}

QCoro::Task<TesmarFrameChunkResult> readTimelineChunkResults(std::shared_ptr<TesmarIoMagician> magician,
                                                             std::filesystem::path file, ChartTimeline timeline,
                                                             std::int64_t first, std::int64_t end,
                                                             std::optional<TesmarPressureHysteresisFilter> filter,
                                                             int workers) {
  if (timeline.uniform()) co_return co_await readFrameChunkResults(std::move(magician), file, first, end, filter, workers);
  TesmarFrameChunkResult out;
  auto& maxima = out.processedResults;
  // One read per rate, because the same line frames are different frame numbers for each rate.
  // Each read returns the devices of all rates, of which only those of the current rate are used.
  for (const auto period : timeline.devicePeriods) {
    const auto [from, to] = timeline.deviceFrames(period, first, end);
    auto chunk = co_await readFrameChunkResults(magician, file, from, to, filter, workers);
    if (out.deviceResults.empty()) {
      // The first read enters every device it returned with empty results, so the output follows
      // the read's device order and not the order of the rates.
      for (const auto& [header, entry] : chunk.deviceResults) out.deviceResults.emplace_back(header, TesmarFrameChunkResult::DeviceResults{});
    }
    for (auto& [header, entry] : chunk.deviceResults) {
      if (timeline.periodOf(header.samplePeriod()) != period) continue;
      auto into = joinedEntryOf(out.deviceResults, header);
      if (into == out.deviceResults.end()) {
        throw std::runtime_error("Device " + header.offlineInformation().name() + " of " + file.string() +
                                 " is missing from the read of its other rates");
      }
      std::vector<TesmarResultsForFrame> results;
      results.reserve(entry.first.size());
      for (const auto& r : entry.first) {
        // The maxima are taken again from the results kept here. Those in the chunk also cover
        // devices of other rates, read over a range that is not theirs.
        maxima.maxForceN = std::max(maxima.maxForceN, r.forceN());
        maxima.maxAreaCm2 = std::max(maxima.maxAreaCm2, r.areaSqMm() / 100.0);
        maxima.maxPressurekPa = std::max(maxima.maxPressurekPa, r.pressurekPa());
        // The same figures under the line's frame number. The raw frames moved along below keep
        // the device's own numbering, so the two must not be matched by number.
        results.emplace_back(r.forceN(), r.areaSqMm(), r.copMm(), r.pressurekPa(), r.meanPressureLoadedCellskPa(),
                             r.meanPressureAllCellskPa(), r.countLoadedCells(), timeline.lineFrameOf(period, r.frameNumber()),
                             r.adjustedData());
      }
      into->second = TesmarFrameChunkResult::DeviceResults{std::move(results), std::move(entry.second)};
    }
  }
  co_return out;
}

QCoro::Task<TesmarTotalResult> computeCumulativeResult(std::shared_ptr<TesmarIoMagician> magician,
                                                       std::filesystem::path file, TotalsProgress progress,
                                                       std::optional<TesmarPressureHysteresisFilter> filter) {
  auto info = co_await magician->rawInfo(file);
  if (info.isFailure()) throw std::runtime_error("Could not read the header of " + file.string() + ": " + info.toString());
  if (info.value().deviceToLastFrameNumber.empty()) throw std::runtime_error(file.string() + " holds no device");
  const auto line = chartTimelineOf(info.value());
  // With one rate the device frames are the line's frames, and a single run over all devices is
  // enough.
  if (line.uniform()) {
    co_return co_await getTotalCalculationsResult(std::move(magician), std::move(file), 0, line.frames, std::move(progress),
                                                  16, filter);
  }
  // Each rate's devices over their own frames of the time line; the progress runs once over all
  // of them, each rate's share by its frames.
  std::int64_t all = 0, before = 0;
  // The total has to be known before the first rate runs, as every share of the progress is
  // measured against it.
  for (const auto period : line.devicePeriods) all += line.deviceFrameCount(period);
  TesmarTotalResult merged;
  for (const auto period : line.devicePeriods) {
    const std::int64_t count = line.deviceFrameCount(period);
    TotalsProgress share;
    if (progress && all > 0) {
      // Maps the percent of one rate to the whole. With 1000 and 400 frames, half of the second
      // rate reports (1000 + 200) / 1400, about 85.7 percent. `before` is captured by value, ahead
      // of the addition below, while `progress` can be a reference because this coroutine awaits
      // the run before leaving the loop.
      share = [&progress, before, count, all](double percent) {
        progress((static_cast<double>(before) + percent / 100.0 * static_cast<double>(count)) / static_cast<double>(all) * 100.0);
      };
    }
    before += count;
    auto part = co_await getTotalCalculationsResult(
        magician, file, 0, count, share, 16, filter,
        [&line, period](const TesmarMeasurementSensorHeader& header) { return line.periodOf(header.samplePeriod()) == period; });
    // Appended without joining: the predicate admits a device only in the run of its own rate.
    for (auto& entry : part.devicesTotalResults) merged.devicesTotalResults.push_back(std::move(entry));
  }
  // The file's device order.
  TesmarTotalResult out;
  // The runs deliver devices grouped by rate, so the list is rebuilt in the order of the header; a
  // device without totals is passed over.
  for (const auto& [header, last] : info.value().deviceToLastFrameNumber) {
    if (const auto* made = merged.find(header.offlineInformation())) out.devicesTotalResults.emplace_back(header.offlineInformation(), *made);
  }
  co_return out;
}

}  // namespace quantorium
