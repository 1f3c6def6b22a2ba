/*
 * Condenses a recorded measurement into one text for an AI: notes on how to read it, then totals
 * and a CSV timeline for each sensor. summarizeTesmarForAi() drops sensors without frames, has
 * clockFor() choose one time axis for the rest and derives the bin count. It then walks each
 * sensor's frames once, adding them to a SignalStats for the whole recording and to one for their
 * bin, which csvRow() prints. Figures whose timing, calibration or cell geometry is insufficient
 * are left out instead of estimated. prepareTesmarForAi() reads the file and passes the work to a
 * worker.
 */
#include "ai_account/tesmar_ai_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/tesmar_adjuster.h"
#include "core/safe_results_frames.h"
#include "foundation/formatting.h"
#include "foundation/worker.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

// In order of preference: the frames' own timestamps, frame number times sample period, or just
// the position in the list, which carries no time.
enum class SummaryClock { recorded, nominal, sampleIndex };

std::string number(double value) { return std::isfinite(value) ? formatFixed(value, 3) : "n/a"; }

// Running totals over a set of frames, used for a whole sensor and for a single bin. The counters
// are nested: observed >= usable >= forceFrames >= contactFrames, because add() returns as soon as
// a frame lacks what the next level needs.
struct SignalStats {
  std::int64_t observed = 0;
  std::int64_t usable = 0;
  std::int64_t forceFrames = 0;
  std::int64_t contactFrames = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t peakAt = 0;
  double peak = 0;
  double maxForce = 0;
  double maxContactArea = 0;
  double forceSum = 0;
  double copWeight = 0;
  double copXSum = 0;
  double copYSum = 0;

  // `c` is the frame's coordinate on the chosen axis. Frames have to be added in order, since
  // `first` and `last` are simply the first and latest coordinates seen.
  void add(std::int64_t c, std::optional<double> framePeak, const std::optional<TesmarResultsForFrame>& results) {
    if (observed == 0) first = c;
    ++observed;
    last = c;
    if (!framePeak) return;
    // The test for the first usable frame lets a peak of 0 record its position too. The strict
    // comparison keeps the earliest frame when several share the maximum.
    if (usable == 0 || *framePeak > peak) {
      peak = *framePeak;
      peakAt = c;
    }
    ++usable;
    if (!results || !std::isfinite(results->forceN()) || !std::isfinite(results->areaSqMm())) return;
    const double force = results->forceN();
    ++forceFrames;
    forceSum += force;
    maxForce = std::max(maxForce, force);
    maxContactArea = std::max(maxContactArea, results->areaSqMm());
    // Frames without force still count in forceFrames and so lower the mean force, but they are
    // not contact and have no part in the COP.
    if (force <= 0) return;
    ++contactFrames;
    const auto& cop = results->copMm();
    if (std::isfinite(cop.x) && std::isfinite(cop.y)) {
      // Weighting by force lets strong contact count for more: 10 N at x = 2 and 30 N at x = 6
      // give (20 + 180) / 40 = 5, not the plain mean of 4.
      copWeight += force;
      copXSum += cop.x * force;
      copYSum += cop.y * force;
    }
  }
};

// Prints a coordinate in the unit of the axis: 1500000 becomes "1.500000" seconds when timed,
// while a sample index is printed as it is.
struct Coordinates {
  bool timed;
  std::string format(std::int64_t c) const {
    return timed ? formatFixed(static_cast<double>(c) / 1'000'000.0, 6) : std::to_string(c);
  }
};

// An empty field means that nothing could be computed, as distinct from a measured 0. The fields
// must keep the order of the header line written in summarizeTesmarForAi().
std::string csvRow(const SignalStats& s, const Coordinates& at) {
  const bool forces = s.forceFrames > 0;
  const bool cop = s.copWeight != 0;
  std::string row = at.format(s.first) + "," + at.format(s.last) + "," + std::to_string(s.observed) + "," +
                    std::to_string(s.usable) + ",";
  row += (s.usable > 0 ? formatFixed(s.peak, 3) : "") + ",";
  row += (forces ? formatFixed(s.forceSum / static_cast<double>(s.forceFrames), 3) : "") + ",";
  row += (forces ? formatFixed(s.maxForce, 3) : "") + ",";
  row += (forces ? std::to_string(s.contactFrames) : "") + ",";
  row += (forces ? formatFixed(s.maxContactArea, 3) : "") + ",";
  row += (cop ? formatFixed(s.copXSum / s.copWeight, 3) : "") + ",";
  row += cop ? formatFixed(s.copYSum / s.copWeight, 3) : "";
  return row;
}

// -1 when the numbers start below 0 or do not strictly increase.
std::int64_t missingFrameNumbers(const std::vector<TesmarFrame>& frames) {
  if (frames.empty()) return 0;
  if (frames.front().frameNumber() < 0) return -1;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].frameNumber() <= frames[i - 1].frameNumber()) return -1;
  }
  // Frame numbers 5, 6 and 9 give 9 - 5 - 3 + 1 = 2, for the absent 7 and 8.
  return frames.back().frameNumber() - frames.front().frameNumber() - static_cast<std::int64_t>(frames.size()) + 1;
}

using Sensor = std::pair<const TesmarMeasurementSensorHeader*, const std::vector<TesmarFrame>*>;

// One clock serves all sensors, so a single unsuitable sensor moves the whole summary to the next
// choice. The frame lists must not be empty, because front() and back() are read without a check.
SummaryClock clockFor(const std::vector<Sensor>& sensors) {
  const bool recorded = std::all_of(sensors.begin(), sensors.end(), [](const Sensor& sensor) {
    const auto& frames = *sensor.second;
    // A single frame has no order to contradict, so it accepts recorded time. Longer lists need
    // timestamps that never step back and end later than they began; equal neighbours are allowed.
    if (frames.size() == 1) return true;
    if (frames.back().dateTime().microsecondsSinceEpoch() <= frames.front().dateTime().microsecondsSinceEpoch()) return false;
    for (std::size_t i = 1; i < frames.size(); ++i) {
      if (frames[i].dateTime().microsecondsSinceEpoch() < frames[i - 1].dateTime().microsecondsSinceEpoch()) return false;
    }
    return true;
  });
  if (recorded) return SummaryClock::recorded;
  const bool nominal = std::all_of(sensors.begin(), sensors.end(), [](const Sensor& sensor) {
    return sensor.first->samplePeriod().count() >= 1 && missingFrameNumbers(*sensor.second) >= 0;
  });
  return nominal ? SummaryClock::nominal : SummaryClock::sampleIndex;
}

std::int64_t coordinateOf(SummaryClock clock, const TesmarMeasurementSensorHeader& header, const TesmarFrame& frame,
                          std::size_t index) {
  switch (clock) {
    case SummaryClock::recorded: return frame.dateTime().microsecondsSinceEpoch();
    case SummaryClock::nominal: return frame.frameNumber() * header.samplePeriod().count();
    case SummaryClock::sampleIndex: break;
  }
  return static_cast<std::int64_t>(index);
}

}  // namespace

std::optional<TesmarAiSummary> summarizeTesmarForAi(const TesmarMeasurement& measurement) {
  std::vector<Sensor> sensors;
  std::size_t configured = 0;
  for (const auto& [header, frames] : measurement.sensorData()) {
    ++configured;
    // Pointers are stored, not copies, so the headers and frames must stay alive until the summary
    // is finished.
    if (!frames.empty()) sensors.emplace_back(&header, &frames);
  }
  if (sensors.empty()) return std::nullopt;
  const auto clock = clockFor(sensors);
  const bool timed = clock != SummaryClock::sampleIndex;
  const Coordinates at{timed};

  std::int64_t earliest = 0;
  std::int64_t latest = 0;
  std::size_t longest = 0;
  std::int64_t observedFrames = 0;
  for (const auto& sensor : sensors) longest = std::max(longest, sensor.second->size());
  if (timed) {
    earliest = std::numeric_limits<std::int64_t>::max();
    latest = std::numeric_limits<std::int64_t>::min();
    for (const auto& [header, frames] : sensors) {
      // The first and last frame are enough for the range because clockFor() accepts a timed clock
      // only when the coordinates do not run backwards.
      earliest = std::min(earliest, coordinateOf(clock, *header, frames->front(), 0));
      latest = std::max(latest, coordinateOf(clock, *header, frames->back(), frames->size() - 1));
    }
  } else {
    latest = static_cast<std::int64_t>(longest) - 1;
  }
  for (const auto& sensor : sensors) observedFrames += static_cast<std::int64_t>(sensor.second->size());
  const double span = timed ? static_cast<double>(latest - earliest) / 1'000'000.0 : 0.0;
  // The sensors share the bin budget evenly, and there are never more bins than frames in the
  // longest recording. With more sensors than budget the division gives 0 and the timelines are
  // left out.
  const std::size_t bins = std::min<std::size_t>(kAiSummaryBinBudget / sensors.size(), longest);

  std::string text = "TESMAR full-recording summary (" + std::to_string(observedFrames) + " observed frames).\n";
  switch (clock) {
    case SummaryClock::sampleIndex:
      text += "Reliable timing unavailable. Rows use each sensor\u2019s observed sample index. Do not infer cadence or "
              "compare sensor event timing.\n";
      break;
    case SummaryClock::nominal:
      text += "Estimated time from frame numbers and configured sample intervals. Estimated span: " + formatFixed(span, 6) +
              " s. Treat comparisons of event timing across sensors as approximate.\n";
      break;
    case SummaryClock::recorded:
      text += "Recorded time relative to the earliest observed sample. Observed span: " + formatFixed(span, 6) + " s.\n";
      break;
  }
  text += "The timeline aggregates observations in bins. Unobserved intervals are not filled. COP columns are "
          "force-weighted within each bin in the sensor coordinate system. No raw cell maps or continuous COP "
          "trajectories are included. Bins and sensor timestamps cannot establish exact bilateral event timing or prove "
          "sensor synchronization.\n";
  if (configured > sensors.size()) {
    text += std::to_string(configured - sensors.size()) + " configured sensor streams had no frames.\n";
  }

  // One adjuster for the whole file: a cell beyond the frame is reported once, not on every frame.
  TesmarAdjuster adjuster;
  std::int64_t usableTotal = 0;
  int sensorNumber = 0;
  for (const auto& [header, frames] : sensors) {
    // Counts only sensors that have frames, so the numbers in the text run without gaps even if a
    // stream before them was empty.
    ++sensorNumber;
    const auto& configuration = header->offlineInformation().configuration();
    const auto& geometry = configuration.sensorGeometry();
    std::vector<const TesmarSensorCell*> active;
    std::vector<int> calibrated;  // scanning order numbers, in geometry order
    bool idsNonNegative = true;
    bool allCalibrated = true;
    bool cellsMeasurable = true;
    for (const auto& cell : geometry.activeCells()) {
      active.push_back(&cell);
      const int id = cell.scanningOrderNumber();
      if (id < 0) idsNonNegative = false;
      const auto* adjustment = configuration.adjustmentTable().getCellById(id);
      // A cell counts as calibrated only with at least two adjustment levels. Those with fewer are
      // left out of the peak and, through allCalibrated, rule out forces for the sensor.
      if (adjustment && adjustment->levels().size() >= 2) {
        calibrated.push_back(id);
      } else {
        allCalibrated = false;
      }
      const auto& centre = cell.center();
      if (!(std::isfinite(cell.areaSqMm()) && cell.areaSqMm() > 0 && std::isfinite(centre.x) && std::isfinite(centre.y))) {
        cellsMeasurable = false;
      }
    }
    const bool evaluatePressure = !calibrated.empty() && idsNonNegative;
    // Force, area and COP are totals over the sensor, so one uncalibrated or unmeasurable cell
    // withholds them all. The peak pressure needs only the calibrated cells and is still given.
    const bool computeForces = evaluatePressure && allCalibrated && cellsMeasurable;
    const int highestCalibrated = calibrated.empty() ? -1 : *std::max_element(calibrated.begin(), calibrated.end());
    const double cutOff = configuration.pressureCutOffkPa();

    SignalStats whole;
    std::vector<SignalStats> binStats(bins);
    for (std::size_t index = 0; index < frames->size(); ++index) {
      const auto& frame = (*frames)[index];
      // Timed coordinates are shifted so that the earliest sample of all sensors is 0; a sample
      // index already starts there.
      const std::int64_t c = coordinateOf(clock, *header, frame, index) - (timed ? earliest : 0);
      std::optional<double> peak;
      std::optional<TesmarResultsForFrame> results;
      // Scanning order numbers index the pressures directly, so the highest one has to fit in the
      // frame. A shorter frame stays without a peak and counts as observed but not usable.
      if (evaluatePressure && static_cast<std::size_t>(highestCalibrated) < frame.rawData().size()) {
        const auto adjusted = adjuster.adjustSingleFrame(frame, configuration);
        // A copy, because the cutoff below overwrites values in place.
        AdjustedTesmarFrame::Pressures pressures(adjusted.pressures().begin(), adjusted.pressures().end());
        bool finite = true;
        // One calibrated cell without a finite pressure makes the whole frame unusable, so a peak
        // is never taken from part of the cells.
        for (const int id : calibrated) {
          if (!std::isfinite(pressures[static_cast<std::size_t>(id)])) {
            finite = false;
            break;
          }
        }
        if (finite) {
          double highest = 0;
          for (const int id : calibrated) {
            double& value = pressures[static_cast<std::size_t>(id)];
            // With a cutoff of 10 kPa, 9.9 becomes 0 and 10 stays; a NaN cutoff removes only
            // values at or below 0. This has to happen before the pressures move into the results
            // frame, so that force and area are based on the same values as the peak.
            if (value <= 0 || (!std::isnan(cutOff) && value < cutOff)) value = 0;
            highest = std::max(highest, value);
          }
          peak = highest;
          if (computeForces) results = safeTesmarResultsFrame(AdjustedTesmarFrame(frame, std::move(pressures)), geometry);
        }
      }
      whole.add(c, peak, results);
      if (bins >= 1) {
        std::size_t bin = 0;
        // When all coordinates coincide, the share would be a division by zero, so everything goes
        // into bin 0.
        if (latest != earliest) {
          const double share = static_cast<double>(c) / static_cast<double>(latest - earliest) * static_cast<double>(bins);
          // The last coordinate gives a share equal to `bins`, one past the end, hence the min.
          // With 5 samples and 5 bins, index 2 gives 2 / 4 * 5 = 2.5 and lands in bin 2, and index
          // 4 gives 5 and lands in bin 4.
          bin = std::min(bins - 1, static_cast<std::size_t>(std::max(0.0, std::floor(share))));
        }
        binStats[bin].add(c, peak, results);
      }
    }

    const std::string side = geometry.sensorChirality() == "left" || geometry.sensorChirality() == "right"
                                 ? geometry.sensorChirality()
                                 : "side unspecified";
    const std::string unit = timed ? "s" : "sample index";
    text += "\n";
    text += "Sensor " + std::to_string(sensorNumber) + " (" + side + "): " + std::to_string(whole.observed) +
            " observed frames, " + std::to_string(whole.usable) + " usable, range " + at.format(whole.first) + " to " +
            at.format(whole.last) + " " + unit + ".\n";
    text += "Configured pressure cutoff " + number(cutOff) + " kPa, resolution " +
            number(configuration.pressureResolutionkPa()) + " kPa.\n";
    if (calibrated.size() < active.size()) {
      text += std::to_string(active.size() - calibrated.size()) +
              " active cells lacked calibration and were excluded from the pressure statistics.\n";
    }
    if (whole.usable > 0) {
      text += "Maximum adjusted pressure across usable frames: " + number(whole.peak) + " kPa at " + at.format(whole.peakAt) +
              " " + unit + ".\n";
    }
    if (whole.forceFrames > 0) {
      text += "Maximum force " + number(whole.maxForce) + " N, maximum contact area " + number(whole.maxContactArea) +
              " mm\u00b2, " + std::to_string(whole.contactFrames) + "/" + std::to_string(whole.forceFrames) +
              " usable frames with contact.\n";
    }
    const auto missing = missingFrameNumbers(*frames);
    // A result of -1, for numbers that are negative or out of order, is passed over in silence
    // like 0.
    if (missing > 0) {
      text += "Sensor frame numbers skip " + std::to_string(missing) + (missing == 1 ? " value.\n" : " values.\n");
    }
    if (bins >= 1) {
      const std::string u = timed ? "s" : "sample_index";
      text += "first_" + u + ",last_" + u +
              ",observed,usable,peak_kPa,mean_force_N,max_force_N,contact_frames,max_contact_mm2,weighted_COP_x_mm,"
              "weighted_COP_y_mm\n";
      for (const auto& bin : binStats) {
        // Bins without frames get no row, so a gap in the recording shows as a jump between the
        // coordinates of neighbouring rows.
        if (bin.observed > 0) text += csvRow(bin, at) + "\n";
      }
    }
    usableTotal += whole.usable;
  }
  // Without a usable frame in any sensor there are no pressures to report, so the text built so
  // far is discarded.
  if (usableTotal == 0) return std::nullopt;
  return TesmarAiSummary{std::move(text), observedFrames, span, timed, clock == SummaryClock::nominal};
}

// A failed read and a recording with nothing usable both give nullopt, so the caller cannot tell
// them apart.
QCoro::Task<std::optional<TesmarAiSummary>> prepareTesmarForAi(std::filesystem::path file) {
  auto magician = TesmarIoMagician::create();
  auto read = co_await magician->readMeasurementFromFile(file);
  if (read.isFailure()) co_return std::nullopt;
  auto measurement = std::move(read).value();
  // The closure owns the measurement, which the summary only refers to while it runs. The
  // cancellation token is not consulted, so a summary once begun runs to its end.
  co_return co_await runInWorker("ai summary", [measurement = std::move(measurement)](const CancellationToken&) {
    return summarizeTesmarForAi(measurement);
  });
}

}  // namespace quantorium
