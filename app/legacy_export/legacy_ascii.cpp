/*
 * Writes Tesmar measurements as text in three layouts: a left and a right insole, all devices side
 * by side, and force and pressure per mask channel. The convert coroutines read the whole
 * measurement and then run a write function on a worker; the mean pressure export takes the way of
 * the insole text, which passes it on by its type. The write functions settle devices and time
 * base before they open the target, then write header and rows and commit last. Problems found on
 * the way are thrown as LegacyExportError and become failures at the end of the write function.
 */
#include "legacy_export/legacy_ascii.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "analysis/tesmar_adjuster.h"
#include "core/safe_results_frames.h"
#include "foundation/worker.h"
#include "legacy_export/legacy_conversion.h"
#include "legacy_export/legacy_start_time.h"
#include "legacy_export/shared_time_line.h"
#include "legacy_export/text_file_writer.h"
#include "mask_model/mask_for_measurement.h"
#include "mask_results/mask_result_channel.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

using Frames = std::vector<TesmarFrame>;

std::string rounded(double rate) {
  // Casting an infinite or NaN rate to an integer is undefined, so such a rate goes out through
  // fixed. Others become whole numbers: 99.6 gives "100".
  if (!std::isfinite(rate)) return fixed(rate, 0);
  return std::to_string(static_cast<long long>(std::round(rate)));
}

std::string deviceName(const TesmarConfiguration& configuration) {
  return configuration.hardwareIdentifiers().tesmarId() + "-" + configuration.sensorGeometry().identifiers().sensorGeometrySku();
}

// Sets the order of the columns. A cell's place in this list is not its place in the frame's
// values; those are found through scanningOrderNumber.
std::vector<TesmarSensorCell> cellsByLabel(const TesmarConfiguration& configuration) {
  auto cells = configuration.sensorGeometry().allCells();
  std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.label() < b.label(); });
  return cells;
}

// Each tab, carriage return and line feed becomes a blank.
std::string cleaned(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// The two numbers are kept as reciprocals of each other: 0.01 s per frame goes with a rate of 100.
struct Timing {
  double secondsPerFrame = 1;
  double rate = 1;
};

// The device's frame rate, replaced by its header's period when that is at least `minimumPeriod`
// long.
Timing timingOf(const TesmarMeasurementSensorHeader& header, const Frames& frames, std::chrono::microseconds minimumPeriod) {
  Timing timing;
  timing.rate = tesmarDataRate(frames);
  const auto period = header.samplePeriod();
  // A period of 10000 us gives 0.01 s and a rate of 100. One of 500 us is used when the minimum is
  // 1 us, but with a minimum of 1 ms it gives way to the rate found in the frames.
  if (period >= minimumPeriod) {
    timing.secondsPerFrame = static_cast<double>(period.count()) / 1e6;
    timing.rate = 1.0 / timing.secondsPerFrame;
  } else {
    timing.secondsPerFrame = 1.0 / timing.rate;
  }
  return timing;
}

Timing timingOf(const TesmarMeasurement& measurement, std::chrono::microseconds minimumPeriod) {
  const auto& data = measurement.sensorData();
  // The front device is needed below, so an empty measurement is refused here.
  if (data.empty()) throw LegacyExportError(LegacyExportFailureKind::noMatchingDevice, "The measurement has no devices");
  return timingOf(data.front().first, data.front().second, minimumPeriod);
}

// The kPa value of a cell, 0 below the cut-off or for NaN.
double shownValue(std::span<const double> kPa, int at, double cutOff) {
  const double v = kPa[static_cast<std::size_t>(at)];
  // NaN compares false with any number and needs its own test. A value equal to the cut-off is
  // kept. The index isn't checked here: both callers do that first.
  return (std::isnan(v) || v < cutOff) ? 0.0 : v;
}

// What the insole text needs of one side. The pointers lead into the measurement and the caller's
// totals, so the struct must not outlive them; a null configuration marks a side the measurement
// doesn't have.
struct InsoleText {
  const TesmarMeasurementSensorHeader* header = nullptr;
  const TesmarConfiguration* configuration = nullptr;
  const Frames* frames = nullptr;
  const DeviceTotalResult* totals = nullptr;
  std::vector<TesmarSensorCell> cells;
  // Extent of the sensor between its smallest and largest point, needed to count copMm from the
  // opposite edge.
  double width = 0;
  double height = 0;
};

// kPa is the caller's buffer for the calibrated values, reused from line to line.
std::string frameToAsciiLine(TesmarAdjuster& adjuster, std::vector<double>& kPa, AsciiType type, const AsciiExportRequest& request,
                             const InsoleText& side, double time, const TesmarFrame& frame, bool flipX, bool skipTime) {
  std::string line = skipTime ? std::string() : right(fixed(time, request.timeDigits), request.timeWidth);
  if (type == AsciiType::pressureValues) {
    adjuster.adjustInto(frame, *side.configuration, kPa);
    // Room for a tab and a field per cell, so that appending doesn't have to grow the line step by
    // step.
    line.reserve(line.size() + side.cells.size() * static_cast<std::size_t>(request.valueWidth + 1));
    for (const auto& cell : side.cells) {
      const int at = cell.scanningOrderNumber();
      // A line with fewer columns than its header would shift every later value: refused instead.
      if (at < 0 || static_cast<std::size_t>(at) >= kPa.size()) {
        throw LegacyExportError(LegacyExportFailureKind::outOfRange,
                                "The cell " + std::to_string(at) + " of " + deviceName(*side.configuration) + " lies beyond frame " +
                                    std::to_string(frame.frameNumber()) + "'s " + std::to_string(kPa.size()) + " values");
      }
      appendTabRightFixed(line, shownValue(kPa, at, side.configuration->pressureCutOffkPa()), request.valueDigits,
                          request.valueWidth);
    }
    return line;
  }
  const auto adjusted = adjuster.adjustSingleFrame(frame, *side.configuration);
  const auto results = safeTesmarResultsFrame(adjusted, side.configuration->sensorGeometry());
  const double force = results.forceN();
  line += "\t" + right(fixed(force, request.valueDigits), request.valueWidth);
  double x = 0, y = 0;
  // Without force there is no position to show, and x and y stay 0 with their columns filled. y is
  // counted from the opposite edge for both insoles, x just with flipX: at a width of 90, an x of
  // 30 becomes 60.
  if (force > 0) {
    x = flipX ? side.width - results.copMm().x : results.copMm().x;
    y = side.height - results.copMm().y;
  }
  line += "\t" + right(fixed(x, 2), 6) + "\t" + right(fixed(y, 2), 6);
  return line;
}

// Takes the place of frameToAsciiLine where there is no frame, and must give the same number of
// columns: one per cell, or three for force, x and y. withTime is the reverse of skipTime there.
std::string placeholderPart(AsciiType type, const AsciiExportRequest& request, const InsoleText& side, bool withTime) {
  std::string part = withTime ? right("-", request.timeWidth) : std::string();
  if (type == AsciiType::pressureValues) {
    for (std::size_t k = 0; k < side.cells.size(); ++k) part += "\t" + right("-", request.valueWidth);
  } else {
    part += "\t" + right("-", request.valueWidth) + "\t" + right("-", 6) + "\t" + right("-", 6);
  }
  return part;
}

Result<LegacyExportFailure, bool> failed(const AsciiExportRequest& request, const LegacyExportError& error) {
  auto failure = error.failure();
  // The message gets the target's file name in front, so a caller that exports several files can
  // tell which one failed.
  failure.message = request.target.filename().string() + ": " + failure.message;
  return Failure(std::move(failure));
}

// Last step of the write functions. True means that the text was committed; a failed commit is
// handed on as it is, without the file name that failed() adds.
Result<LegacyExportFailure, bool> committed(TextFileWriter& out, const AsciiExportRequest& request) {
  auto done = out.commit(request.existing);
  if (done.isFailure()) return Failure(*done.failure());
  return Success(true);
}

}  // namespace

// Gives true for a written text and false when there is no insole, in which case the target isn't
// opened. totals may be null: the copForce text then has its two integral labels without values.
// An exception of a type other than LegacyExportError leaves the function.
Result<LegacyExportFailure, bool> writeMeasurementAsciiHulva(const TesmarMeasurement& measurement,
                                                             const AsciiExportRequest& request,
                                                             const TesmarTotalResult* totals) {
  // This must come before the insole checks below, since the mean pressure text can also hold mask
  // channels of devices without a side.
  if (request.type == AsciiType::meanPressure) return writeMeasurementMva(measurement, request);
  try {
    const AsciiType type = request.type;
    if (measurement.sensorData().empty()) {
      throw LegacyExportError(LegacyExportFailureKind::noMatchingDevice, "The measurement has no devices");
    }
    TesmarAdjuster adjuster;
    InsoleText left, right_;
    for (const auto& [header, frames] : measurement.sensorData()) {
      const auto& configuration = header.offlineInformation().configuration();
      const auto& geometry = configuration.sensorGeometry();
      // A device that is neither left nor right is passed over. Where two devices have the same
      // side, the later one sets all fields anew and stays.
      InsoleText* side = geometry.sensorChirality() == "left" ? &left : geometry.sensorChirality() == "right" ? &right_ : nullptr;
      if (!side) continue;
      side->header = &header;
      side->configuration = &configuration;
      side->frames = &frames;
      side->totals = totals ? totals->find(header.offlineInformation()) : nullptr;
      side->cells = cellsByLabel(configuration);
      side->width = geometry.maxPointMm().x - geometry.minPointMm().x;
      side->height = geometry.maxPointMm().y - geometry.minPointMm().y;
    }
    // From here on a non-null configuration means that header, frames and cells are set as well,
    // as the loop fills them together.
    const bool hasLeft = left.configuration, hasRight = right_.configuration;
    // The in-shoe text holds insoles: mats without a side have nothing for it, and a text of no
    // frames would read 0 s.
    if (!hasLeft && !hasRight) return Success(false);
    std::vector<LegacyDeviceFrames> sides;
    for (const InsoleText* side : {&left, &right_}) {
      if (side->configuration) sides.emplace_back(side->header, side->frames);
    }
    // The text's time is that of the insoles it holds, never that of a device it leaves out.
    const auto shared = sharedTimeLineOf(sides);
    // sides has at least one entry after the return above, with the left insole first when both
    // are there. Periods below 1 ms are not taken from the header.
    Timing timing = timingOf(*sides.front().first, *sides.front().second, std::chrono::milliseconds(1));
    // A shared time line replaces both numbers, so that row times, total time and scanning rate
    // agree with its row count.
    if (shared) timing = Timing{shared->secondsPerFrame(), 1.0 / shared->secondsPerFrame()};
    const double T = timing.secondsPerFrame;
    const std::size_t nL = hasLeft ? left.frames->size() : 0, nR = hasRight ? right_.frames->size() : 0;
    // Without a shared line the longer insole sets the number of rows, and the shorter one is
    // filled up with "-".
    const std::size_t N = shared ? static_cast<std::size_t>(shared->frames) : std::max(nL, nR);

    TextFileWriter out(request.target);
    if (!out.isOpen()) throw LegacyExportError(LegacyExportFailureKind::fileSystem, "Cannot open the text file");
    const auto& main = measurement.mainHeader();
    out.write("file name: " + request.source.string() + " data/time: " + startTimeText(main.startTime()) + "\r\n");
    out.write("Comment: " + main.comment().value_or("") + "\r\n");
    out.write("sensor type: " + (hasLeft ? deviceName(*left.configuration) : std::string()) + " " +
              (hasRight ? deviceName(*right_.configuration) : std::string()) + "\r\n");
    if (type == AsciiType::copForce) {
      std::string forces = "force time integral[N*s]:", pressures = "pressure time integral [kPa*s]:";
      for (const InsoleText* side : {&left, &right_}) {
        if (!side->configuration || !side->totals) continue;
        // The sums run over the insole's own frames.
        const double own = shared ? static_cast<double>(side->header->samplePeriod().count()) / 1e6 : T;
        forces += "\t" + fixed(side->totals->cumulativeResult.sumOfForcesN() * own, request.timeDigits);
        pressures += "\t" + fixed(side->totals->cumulativeResult.sumOfPeakPressureskPa() * own, request.timeDigits);
      }
      out.write(forces + "\r\n");
      out.write(pressures + "\r\n");
    }
    // 500 rows at 0.01 s give 5 s and a rate of 100. The rows show (i + 1) * T, so the first reads
    // 0.01 and the last the same 5 s.
    out.write("total time [secs]: " + fixed(static_cast<double>(N) * T, request.timeDigits) + " " +
              "time per frame [secs]: " + fixed(T, request.timeDigits) + " " + "scanning rate [Hz]: " + rounded(timing.rate) +
              "\r\n");
    out.write(type == AsciiType::pressureValues ? "pressure values in  kPa\r\n" : "\r\n");
    if (type == AsciiType::pressureValues) {
      out.write("mask definition:\r\n\r\n");
      if (hasLeft) {
        out.write("left insole: ");
        for (const auto& cell : left.cells) out.write(std::to_string(cell.label()) + ",");
        out.write("\r\n");
      }
      if (hasRight) {
        out.write("right insole: ");
        for (const auto& cell : right_.cells) out.write(std::to_string(cell.label()) + ",");
        out.write("\r\n\r\n");
      }
    } else {
      if (hasLeft) out.write("\tleft insole\t\t\t");
      if (hasRight) out.write("\tright insole\t\t\t");
      out.write("\r\n");
    }
    // The labels come from the same sorted cells that frameToAsciiLine walks through, which keeps
    // each label over its values.
    auto columns = [&](const InsoleText& side) {
      std::string text;
      if (type == AsciiType::pressureValues) {
        for (const auto& cell : side.cells) text += "\t" + right(std::to_string(cell.label()), request.valueWidth);
      } else {
        text += "\tforce[N]\tx[mm]\ty[mm]";
      }
      return text;
    };
    std::string header;
    if (hasLeft) header += right("Time", request.timeWidth) + columns(left);
    // Both insoles share one time column, so the right one brings its own just when there is no
    // left. The rows follow the same rule through their last argument.
    if (hasRight) header += (hasLeft ? std::string() : right("Time", request.timeWidth)) + columns(right_);
    out.write(header + "\r\n");

    std::vector<double> kPa;
    if (shared) {
      std::optional<FrameOfTheMoment> leftFrames, rightFrames;
      // The insole's own period goes in beside the shared line, as the two insoles may run at
      // different rates.
      if (hasLeft) leftFrames.emplace(*shared, left.header->samplePeriod(), left.frames);
      if (hasRight) rightFrames.emplace(*shared, right_.header->samplePeriod(), right_.frames);
      for (std::size_t i = 0; i < N; ++i) {
        std::string line;
        const double time = static_cast<double>(i + 1) * T;
        const auto at = static_cast<std::int64_t>(i);
        const TesmarFrame* l = hasLeft ? leftFrames->at(at) : nullptr;
        const TesmarFrame* r = hasRight ? rightFrames->at(at) : nullptr;
        // Every line keeps its time, also where an insole has no frame of the moment.
        const std::string timeColumn = right(fixed(time, request.timeDigits), request.timeWidth);
        if (hasLeft) {
          // The left insole is shown with x mirrored, the right one as it is. The time is passed
          // in both calls, but the right part drops it when the left has already written it.
          line += l ? frameToAsciiLine(adjuster, kPa, type, request, left, time, *l, true, false)
                    : timeColumn + placeholderPart(type, request, left, false);
        }
        if (hasRight) {
          line += r ? frameToAsciiLine(adjuster, kPa, type, request, right_, time, *r, false, hasLeft)
                    : (hasLeft ? std::string() : timeColumn) + placeholderPart(type, request, right_, false);
        }
        out.write(line + "\r\n");
        out.lineDone();
      }
      return committed(out, request);
    }
    // Without a shared line the insoles are paired by position. When the left one runs out first,
    // its "-" also fills the time cell, because the right part leaves the time to the left one.
    for (std::size_t i = 0; i < N; ++i) {
      std::string line;
      const double time = static_cast<double>(i + 1) * T;
      if (hasLeft) {
        line += i < nL ? frameToAsciiLine(adjuster, kPa, type, request, left, time, (*left.frames)[i], true, false)
                       : placeholderPart(type, request, left, true);
      }
      if (hasRight) {
        line += i < nR ? frameToAsciiLine(adjuster, kPa, type, request, right_, time, (*right_.frames)[i], false, hasLeft)
                       : placeholderPart(type, request, right_, !hasLeft);
      }
      out.write(line + "\r\n");
      out.lineDone();
    }
    return committed(out, request);
  } catch (const LegacyExportError& error) {
    return failed(request, error);
  }
}

// Writes all devices side by side, also those without a side, and gives each its own time column.
// It never returns false: a measurement without devices fails in timingOf before the target is
// opened.
Result<LegacyExportFailure, bool> writeMeasurementAsciiOstriq(const TesmarMeasurement& measurement,
                                                              const AsciiExportRequest& request) {
  try {
    // Pointers into the measurement, which the caller must keep alive during the call; cells and
    // chirality are the struct's own.
    struct Device {
      const TesmarMeasurementSensorHeader* header;
      const TesmarConfiguration* configuration;
      const Frames* frames;
      std::vector<TesmarSensorCell> cells;
      std::string chirality;
    };
    std::vector<Device> devices;
    for (const auto& [header, frames] : measurement.sensorData()) {
      const auto& configuration = header.offlineInformation().configuration();
      devices.push_back({&header, &configuration, &frames, cellsByLabel(configuration), configuration.sensorGeometry().sensorChirality()});
    }
    // Plain string order puts "left" before "right" and an empty side before both. The sort is
    // stable, so devices of one side keep the order of the measurement.
    std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) { return a.chirality < b.chirality; });
    std::vector<LegacyDeviceFrames> all;
    for (const auto& device : devices) all.emplace_back(device.header, device.frames);
    const auto shared = sharedTimeLineOf(all);
    // Periods from 1 us up count here: 500 us gives 0.0005 s and a rate of 2000, where the insole
    // text would use the rate of the frames. The device asked is the first of the measurement, not
    // of the sorted list.
    Timing timing = timingOf(measurement, std::chrono::microseconds(1));
    if (shared) timing = Timing{shared->secondsPerFrame(), 1.0 / shared->secondsPerFrame()};
    const double T = timing.secondsPerFrame;
    std::size_t N = 0;
    for (const auto& device : devices) N = std::max(N, device.frames->size());
    // Entry j belongs to devices[j]. The list stays empty without a shared line, and so the row
    // loop may index it only when there is one.
    std::vector<FrameOfTheMoment> moments;
    if (shared) {
      N = static_cast<std::size_t>(shared->frames);
      for (const auto& device : devices) moments.emplace_back(*shared, device.header->samplePeriod(), device.frames);
    }

    TextFileWriter out(request.target);
    if (!out.isOpen()) throw LegacyExportError(LegacyExportFailureKind::fileSystem, "Cannot open the text file");
    const auto& main = measurement.mainHeader();
    out.write("file name: " + request.source.string() + " data/time: " + startTimeText(main.startTime()) + "\r\n");
    out.write("Comment: " + main.comment().value_or("") + "\r\n");
    std::string sensors = "sensor type: ";
    for (std::size_t j = 0; j < devices.size(); ++j) {
      sensors += (j > 0 ? "," : "") + std::string(" ") + deviceName(*devices[j].configuration) + "-" + devices[j].chirality;
    }
    out.write(sensors + "\r\n");
    out.write("total time [secs]: " + fixed(static_cast<double>(N) * T, request.timeDigits) + " " +
              "time per frame [secs]: " + fixed(T, request.timeDigits) + " " + "scanning rate [Hz]: " + rounded(timing.rate) +
              "\r\n");
    out.write("pressure values in  kPa\r\n");
    std::string header;
    for (std::size_t j = 0; j < devices.size(); ++j) {
      header += right(j == 0 ? "Time" : "\tTime", request.timeWidth);
      for (const auto& cell : devices[j].cells) header += "\t" + right(std::to_string(cell.label()), request.valueWidth);
    }
    out.write(header + "\r\n");

    TesmarAdjuster adjuster;
    std::vector<double> kPa;
    for (std::size_t i = 0; i < N; ++i) {
      std::string line;
      for (std::size_t j = 0; j < devices.size(); ++j) {
        const auto& device = devices[j];
        const TesmarFrame* moment = shared ? moments[j].at(static_cast<std::int64_t>(i))
                                           : i < device.frames->size() ? &(*device.frames)[i] : nullptr;
        // Placeholders for the time and for all cells keep the devices further right in their
        // columns.
        if (!moment) {
          line += (j > 0 ? "\t" : "") + right("-", request.timeWidth);
          for (std::size_t k = 0; k < device.cells.size(); ++k) line += "\t" + right("-", request.valueWidth);
          continue;
        }
        const auto& frame = *moment;
        if (frame.rawData().size() != device.cells.size()) line += "wrong frame length!!!!\r\n";
        line += (j > 0 ? "\t" : "") + right(fixed(static_cast<double>(i + 1) * T, request.timeDigits), request.timeWidth);
        adjuster.adjustInto(frame, *device.configuration, kPa);
        for (const auto& cell : device.cells) {
          const int at = cell.scanningOrderNumber();
          // The cells come from the configuration and the values from the frame, so each index is
          // checked against what adjustInto delivered for this frame. The throw passes over the
          // commit below.
          if (at < 0 || static_cast<std::size_t>(at) >= kPa.size()) {
            throw LegacyExportError(LegacyExportFailureKind::outOfRange,
                                    "The cell " + std::to_string(at) + " of " + deviceName(*device.configuration) +
                                        " lies beyond frame " + std::to_string(frame.frameNumber()) + "'s " +
                                        std::to_string(kPa.size()) + " values");
          }
          appendTabRightFixed(line, shownValue(kPa, at, device.configuration->pressureCutOffkPa()), request.valueDigits,
                              request.valueWidth);
        }
      }
      out.write(line + "\r\n");
      out.lineDone();
    }
    return committed(out, request);
  } catch (const LegacyExportError& error) {
    return failed(request, error);
  }
}

// Writes force, peak pressure, mean pressure and variation for each channel in a row. It gives
// false without opening the target when there are no devices or no channels, where the insole text
// treats a measurement without devices as a failure.
Result<LegacyExportFailure, bool> writeMeasurementMva(const TesmarMeasurement& measurement, const AsciiExportRequest& request) {
  try {
    const auto& data = measurement.sensorData();
    if (data.empty()) return Success(false);
    MeasurementConfigurations configurations;
    for (const auto& [header, frames] : data) {
      configurations.emplace_back(header.offlineInformation().tesmarId(), header.offlineInformation().configuration());
    }
    std::shared_ptr<const TesmarMask> mask;
    // A stored mask that doesn't fit the devices ends the export instead of being left out
    // unnoticed. With no mask stored, the insole channels stand alone.
    if (const auto& stored = measurement.metadata().mask()) {
      mask = maskForMeasurement(stored, configurations);
      if (!mask) throw LegacyExportError(LegacyExportFailureKind::invalidState, "Incompatible mask geometry");
    }
    std::vector<MaskResultChannel> channels;
    std::vector<std::string> names;
    // Insole channels come first, left before right, then those of the mask. Mask definition,
    // headings and rows all follow this order. With two devices of a side the last one is taken,
    // as in the insole text.
    for (const std::string side : {"left", "right"}) {
      const TesmarConfiguration* last = nullptr;
      for (const auto& [header, frames] : data) {
        if (header.offlineInformation().configuration().sensorGeometry().sensorChirality() == side) {
          last = &header.offlineInformation().configuration();
        }
      }
      if (!last) continue;
      channels.push_back(MaskResultChannel::forDevice(last->hardwareIdentifiers().tesmarId(), *last, side + " insole"));
      names.push_back(last->hardwareIdentifiers().tesmarId() + "-" + last->sensorGeometry().identifiers().sensorGeometrySku());
    }
    if (mask) {
      for (auto& channel : maskResultChannels(*mask)) channels.push_back(std::move(channel));
    }
    if (channels.empty()) return Success(false);

    struct Kept {
      std::string id;
      const TesmarMeasurementSensorHeader* header;
      const TesmarConfiguration* configuration;
      const Frames* frames;
      std::size_t cursor = 0;
    };
    std::vector<Kept> kept;
    for (const auto& [header, frames] : data) {
      const std::string id = header.offlineInformation().tesmarId();
      // A device that no channel covers has nothing to show. Dropping it here also keeps it from
      // having a say in the time base and the number of rows.
      const bool covered = std::any_of(channels.begin(), channels.end(), [&](const auto& c) { return c.covers(id); });
      if (covered) kept.push_back({id, &header, &header.offlineInformation().configuration(), &frames});
    }
    std::vector<LegacyDeviceFrames> keptFrames;
    for (const auto& device : kept) keptFrames.emplace_back(device.header, device.frames);
    const auto shared = sharedTimeLineOf(keptFrames);
    // The time of the devices the text holds, never that of one it leaves out.
    const auto& timed = kept.empty() ? LegacyDeviceFrames{&data.front().first, &data.front().second}
                                     : LegacyDeviceFrames{kept.front().header, kept.front().frames};
    // The header's period comes first, the rate of the frames replaces it when it isn't above
    // zero, and the step of a shared line overrules both.
    double T = static_cast<double>(timed.first->samplePeriod().count()) / 1e6;
    if (!(T > 0)) T = 1.0 / tesmarDataRate(*timed.second);
    if (shared) T = shared->secondsPerFrame();
    // L is the last frame number and not a count, so gaps in the numbering add to the total time:
    // 499 at 0.01 s gives 5 s. Without frames, -1 makes it 0 s. Taking back() relies on numbers
    // that rise within a device.
    std::int64_t L = -1;
    for (const auto& device : kept) {
      if (!device.frames->empty()) L = std::max(L, device.frames->back().frameNumber());
    }
    if (shared) L = shared->frames - 1;

    TextFileWriter out(request.target);
    if (!out.isOpen()) throw LegacyExportError(LegacyExportFailureKind::fileSystem, "Cannot open the text file");
    const auto& main = measurement.mainHeader();
    // Fields of this text are parted by tabs, so a tab or line break inside a path, comment or
    // channel name would open a new column or line.
    out.write("file name: " + cleaned(request.source.string()) + "\tdate/time: " + startTimeText(main.startTime()) + "\r\n");
    out.write("Comment: " + cleaned(main.comment().value_or("")) + "\r\n");
    out.write(std::string("mean pressure mode: ") +
              (request.meanPressureMode == MeanPressureMode::allCells ? "all cells (force / total area)"
                                                                       : "loaded cells (force / loaded area)") +
              "\r\n");
    std::string joined;
    for (std::size_t k = 0; k < names.size(); ++k) joined += (k > 0 ? " " : "") + names[k];
    out.write("sensor type: " + joined + "\r\n");
    out.write("total time [secs]: " + fixed(static_cast<double>(L + 1) * T, request.timeDigits) + "\t" +
              "time per frame [secs]: " + fixed(T, request.timeDigits) + "\t" + "scanning rate [Hz]: " + rounded(1.0 / T) +
              "\r\n");
    out.write("pressure values in  kPa\r\n\r\nmask definition:\r\n");
    for (const auto& channel : channels) {
      std::vector<int> labels;
      for (const auto& [deviceId, cells] : channel.cellsByDevice()) {
        const TesmarConfiguration* configuration = nullptr;
        for (const auto& [id, c] : configurations) {
          if (id == deviceId) configuration = &c;
        }
        if (!configuration) continue;
        // The mask knows its cells by scanning order and the text lists labels, so the device's
        // geometry translates. emplace keeps the first label for a repeated order number; a cell
        // the geometry doesn't have is left out of the list.
        std::map<int, int> labelByOrder;
        for (const auto& cell : configuration->sensorGeometry().allCells()) labelByOrder.emplace(cell.scanningOrderNumber(), cell.label());
        for (const auto& cell : cells.cells) {
          if (auto found = labelByOrder.find(cell.scanningOrderNumber); found != labelByOrder.end()) labels.push_back(found->second);
        }
      }
      // Labels from all devices of the channel are sorted as one list, and a comma also follows
      // the last: 3, 1 and 2 are written "1,2,3,".
      std::sort(labels.begin(), labels.end());
      std::string line = cleaned(channel.displayName()) + ": ";
      for (std::size_t k = 0; k < labels.size(); ++k) line += (k > 0 ? "," : "") + std::to_string(labels[k]);
      out.write(line + ",\r\n");
    }
    out.write("\r\n");
    // A channel takes four columns: its name stands over the first and three tabs pass the rest.
    // The headings below and the four "-" in writeRow must keep to the same number.
    for (const auto& channel : channels) out.write("\t" + cleaned(channel.displayName()) + "\t\t\t");
    out.write("\r\n\r\n" + right("time[secs]", request.timeWidth));
    for (std::size_t k = 0; k < channels.size(); ++k) out.write("\tforce[N]\tmax pressure\tmean pressure\t+-% of mean");
    out.write("\r\n");

    TesmarAdjuster adjuster;
    const int width = request.valueWidth, digits = request.valueDigits;
    // m is a frame number counted from 0 and the row shows (m + 1) * T, so frame 0 at 0.01 s reads
    // 0.01. Both ways of making rows below end here, which keeps their format the same.
    auto writeRow = [&](std::int64_t m, const MaskFramesByDevice& frames) {
      std::string row = right(fixed(static_cast<double>(m + 1) * T, request.timeDigits), request.timeWidth);
      for (const auto& channel : channels) {
        const auto values = channel.calculateValues(frames, std::nullopt, m);
        // A channel without values for this frame gets four placeholders, so the channels after it
        // keep their columns.
        if (!values) {
          for (int k = 0; k < 4; ++k) row += "\t" + right("-", width);
          continue;
        }
        const double mean = request.meanPressureMode == MeanPressureMode::allCells ? values->meanPressureAllCellskPa
                                                                                   : values->meanPressureLoadedCellskPa;
        // The variation has a fixed format of two decimals in 7 characters, whatever widths the
        // request asks for.
        row += "\t" + right(fixed(values->forceN, digits), width) + "\t" + right(fixed(values->peakPressurekPa, digits), width) +
               "\t" + right(fixed(mean, digits), width) + "\t" + right(fixed(values->variationPercent(request.meanPressureMode), 2), 7);
      }
      out.write(row + "\r\n");
      out.lineDone();
    };
    if (shared) {
      // A row per line frame: each device's frame of the moment, numbered as the row.
      struct Moment {
        FrameOfTheMoment frames;
        // shown and adjusted change together: adjusted is the calibrated form of the frame that
        // shown points to.
        const TesmarFrame* shown = nullptr;
        std::optional<AdjustedTesmarFrame> adjusted;
      };
      std::vector<Moment> moments;
      for (const auto& device : kept) moments.push_back({FrameOfTheMoment(*shared, device.header->samplePeriod(), device.frames)});
      for (std::int64_t i = 0; i < shared->frames; ++i) {
        MaskFramesByDevice frames;
        for (std::size_t k = 0; k < kept.size(); ++k) {
          auto& moment = moments[k];
          const TesmarFrame* frame = moment.frames.at(i);
          if (!frame) continue;
          // at() can give the same frame for several rows when a device is slower than the line.
          // Comparing addresses notices this, and the adjustment is made once for such a run of
          // rows.
          if (frame != moment.shown) {
            moment.shown = frame;
            moment.adjusted = adjuster.adjustSingleFrame(*frame, *kept[k].configuration);
          }
          // The frame takes the row's number in place of its own, because writeRow asks the
          // channels for frame i while devices of different rates count their frames differently.
          frames.insert_or_assign(kept[k].id, AdjustedTesmarFrame(moment.adjusted->withFrameNumber(i), moment.adjusted->sharedPressures()));
        }
        // A row without any device frame is left out. The rows after it keep their right time,
        // since that comes from i and not from the number of rows written.
        if (frames.empty()) continue;
        writeRow(i, frames);
      }
      return committed(out, request);
    }
    // Merges the devices by frame number: m is the smallest number under the cursors, and the
    // devices that stand on it join the row and move on. With A at 0, 1, 3 and B at 1, 2, the rows
    // are 0 (A), 1 (both), 2 (B) and 3 (A). At least one cursor moves in each pass, so the loop
    // ends.
    while (true) {
      std::optional<std::int64_t> m;
      for (const auto& device : kept) {
        if (device.cursor < device.frames->size()) {
          const auto n = (*device.frames)[device.cursor].frameNumber();
          m = m ? std::min(*m, n) : n;
        }
      }
      if (!m) break;
      MaskFramesByDevice frames;
      for (auto& device : kept) {
        if (device.cursor < device.frames->size() && (*device.frames)[device.cursor].frameNumber() == *m) {
          frames.insert_or_assign(device.id, adjuster.adjustSingleFrame((*device.frames)[device.cursor], *device.configuration));
          ++device.cursor;
        }
      }
      writeRow(*m, frames);
    }
    return committed(out, request);
  } catch (const LegacyExportError& error) {
    return failed(request, error);
  }
}

namespace {

// Pointer and path come by value, so they live as long as the coroutine. The reader's own failure
// is not handed on; the caller gets unreadableMeasurement with the path.
QCoro::Task<Result<LegacyExportFailure, TesmarMeasurement>> readWhole(std::shared_ptr<TesmarIoMagician> magician,
                                                                      std::filesystem::path source) {
  auto read = co_await magician->readMeasurementFromFile(source);
  if (read.isFailure()) {
    co_return Failure(LegacyExportFailure{LegacyExportFailureKind::unreadableMeasurement, "Cannot read " + source.string()});
  }
  co_return Success(read.value());
}

}  // namespace

QCoro::Task<Result<LegacyExportFailure, bool>> convertTesmarToAsciiHulva(AsciiExportRequest request,
                                                                         std::shared_ptr<TesmarIoMagician> magician) {
  auto read = co_await readWhole(magician, request.source);
  if (read.isFailure()) co_return Failure(*read.failure());
  TesmarMeasurement measurement = read.value();
  // This has to happen before the worker starts: the mean pressure text takes its mask from the
  // measurement's metadata.
  if (request.metadataOverride) measurement = measurement.withMetadata(*request.metadataOverride);
  std::optional<TesmarTotalResult> totals;
  if (request.type == AsciiType::copForce) {
    auto raw = co_await magician->rawInfo(request.source);
    // The insoles' totals, those of each rate over the frames its insoles share: a device the text
    // leaves out, or one of another rate, bounds none of them.
    auto isInsole = [](const TesmarMeasurementSensorHeader& header) {
      const auto& side = header.offlineInformation().configuration().sensorGeometry().sensorChirality();
      return side == "left" || side == "right";
    };
    std::vector<std::pair<std::chrono::microseconds, std::int64_t>> rates;  // period, smallest last frame
    // Failing here doesn't stop the export. rates stays empty, totals stays unset, and the text is
    // written without the values of its integrals.
    if (raw.isSuccess()) {
      for (const auto& [header, last] : raw.value().deviceToLastFrameNumber) {
        if (!isInsole(header)) continue;
        // One entry per sample period, with the smallest last frame of its insoles. Two at 10000
        // us that end at 499 and 480 give 480; one at 20000 us that ends at 249 keeps 249 in an
        // entry of its own.
        auto rate = std::find_if(rates.begin(), rates.end(), [&](const auto& r) { return r.first == header.samplePeriod(); });
        if (rate == rates.end()) {
          rates.emplace_back(header.samplePeriod(), last);
        } else {
          rate->second = std::min(rate->second, last);
        }
      }
    }
    if (!rates.empty()) {
      try {
        totals.emplace();
        for (const auto& [period, smallest] : rates) {
          // The lower bound of 0 keeps a negative last frame number out of the range. The filter
          // holds copies of isInsole and period, so it doesn't depend on the loop's variables.
          auto part = co_await getTotalCalculationsResult(
              magician, request.source, 0, std::max<std::int64_t>(0, smallest), {}, 16, std::nullopt,
              [isInsole, period](const TesmarMeasurementSensorHeader& header) {
                return isInsole(header) && header.samplePeriod() == period;
              });
          for (auto& entry : part.devicesTotalResults) totals->devicesTotalResults.push_back(std::move(entry));
        }
      } catch (const std::exception&) {
        // Totals are all or nothing: if one rate fails, the parts already gathered for others are
        // dropped too, and the export goes on without them.
        totals.reset();
      }
    }
  }
  // The closure owns measurement, request and totals, so the worker needs none of the coroutine's
  // locals. The pointer it passes on leads to its own copy of the totals.
  co_return co_await runInWorker("ascii export", [measurement = std::move(measurement), request, totals](const CancellationToken&) {
    return writeMeasurementAsciiHulva(measurement, request, totals ? &*totals : nullptr);
  });
}

QCoro::Task<Result<LegacyExportFailure, bool>> convertTesmarToAsciiOstriq(AsciiExportRequest request,
                                                                          std::shared_ptr<TesmarIoMagician> magician) {
  auto read = co_await readWhole(magician, request.source);
  if (read.isFailure()) co_return Failure(*read.failure());
  // No metadata override and no totals here: the text of all devices shows neither masks nor
  // integrals.
  co_return co_await runInWorker("ascii export", [measurement = read.value(), request](const CancellationToken&) {
    return writeMeasurementAsciiOstriq(measurement, request);
  });
}

QCoro::Task<Result<LegacyExportFailure, bool>> convertTesmarToMva(std::filesystem::path source, std::filesystem::path target,
                                                                  MeanPressureMode mode, std::optional<TesmarMetadata> metadata,
                                                                  std::shared_ptr<TesmarIoMagician> magician) {
  // Fixes the format of the mean pressure text, with five decimals for times and three for values,
  // so 0.01 s is written 0.01000. Through its type the request makes the called function leave out
  // the totals and ends in writeMeasurementMva.
  AsciiExportRequest request;
  request.source = std::move(source);
  request.target = std::move(target);
  request.valueWidth = 7;
  request.valueDigits = 3;
  request.timeWidth = 11;
  request.timeDigits = 5;
  request.type = AsciiType::meanPressure;
  request.meanPressureMode = mode;
  request.metadataOverride = std::move(metadata);
  co_return co_await convertTesmarToAsciiHulva(std::move(request), std::move(magician));
}

}  // namespace quantorium
