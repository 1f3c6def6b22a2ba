/*
 * Turns a force measurement into tab-separated text. The conversion coroutine reads the frame
 * count, the first frame and the comment, fixes the area order from the first frame's sensor
 * headers, writes the header lines and then works through the file chunk by chunk. The rows come
 * from a function that keeps nothing between chunks: it takes a chunk and the area order and gives
 * back text or a failure. All text passes through the Latin-1 conversion before it reaches the
 * writer, and the commit comes last, so an earlier failure ends the export without it.
 */
#include "legacy_export/force_ascii.h"

#include <cmath>

#include "force_files/ombrilex_io_magician.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "legacy_export/text_file_writer.h"

namespace quantorium {

namespace {

using AreaOrder = InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexMeasurementAreaHeader>>;

std::string number(double value) { return fixed(value, 3); }

// A reading above 1e30 stands for no value and is shown as "-", so its column stays filled.
std::string imuNumber(double value) { return value > 1e30 ? "-" : number(value); }

// Whole milliseconds, written as seconds.
std::string formatTime(std::chrono::microseconds time) {
  // The integer division drops what lies below a millisecond before the conversion to double:
  // 1234567 us gives 1234 ms and "1.234", where the plain quotient would round up to 1.235.
  return number(static_cast<double>(time.count() / 1000) / 1000.0);
}

std::string sensorLabel(const OmbrilexDeviceOfflineProperties& device) {
  const std::string name = device.name();
  // Without a hyphen, find gives npos and substr keeps the whole name. The name "abc-12" of a
  // right device becomes "abc-R"; a device of neither side gets no suffix.
  std::string label = name.substr(0, name.find('-'));
  if (device.chirality() == Chirality::right) label += "-R";
  if (device.chirality() == Chirality::left) label += "-L";
  return label;
}

bool hasAccel(OmbrilexImuOptions options) {
  return options == OmbrilexImuOptions::accel || options == OmbrilexImuOptions::accelAndGyro;
}
bool hasGyro(OmbrilexImuOptions options) {
  return options == OmbrilexImuOptions::gyro || options == OmbrilexImuOptions::accelAndGyro;
}

const OmbrilexFrame::Forces::value_type* forceOf(const OmbrilexFrame& frame, std::int64_t areaId) {
  const auto area = ombrilexSensorAreaFromId(areaId);
  // An id that converts to no sensor area ends like an area without a force in this frame: both
  // give nullptr, and rowsOf leaves the cell blank.
  if (area.isFailure()) return nullptr;
  for (const auto& entry : frame.forces()) {
    if (entry.first == area.value()) return &entry;
  }
  return nullptr;
}

const std::vector<OmbrilexMeasurementAreaHeader>* areasOf(const AreaOrder& order, const OmbrilexDeviceOfflineProperties& device) {
  for (const auto& [key, areas] : order) {
    if (key == device) return &areas;
  }
  return nullptr;
}

LegacyExportFailure readFailure(const std::string& what) {
  return {LegacyExportFailureKind::unreadableMeasurement, what};
}

std::optional<InertialDataPoint> firstOf(const std::vector<InertialDataPoint>& samples, InertialDataPoint::Kind kind) {
  for (const auto& sample : samples) {
    if (sample.kind() == kind) return sample;
  }
  return std::nullopt;
}

}  // namespace

std::string latin1WithQuestionMarks(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The top bits of the lead byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // A stray continuation byte falls to length 1, fails the test for below 0x80 and becomes "?".
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    // The length test keeps the loop below from reading past the end when the text stops inside a
    // character.
    bool valid = length == 1 ? c < 0x80 : i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next >> 6) == 0x2;
      // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and 3 * 64 + 0x29 gives
      // 0xE9, which fits one byte; E2 82 AC gives 0x20AC and becomes a single "?".
      cp = (cp << 6) | (next & 0x3F);
    }
    out.push_back(valid && cp <= 0xFF ? static_cast<char>(cp) : '?');
    // A broken sequence moves on by one byte, so the bytes after a bad lead are tried again on
    // their own.
    i += valid ? length : 1;
  }
  return out;
}

Result<LegacyExportFailure, std::string> OmbrilexAsciiGenerator::rowsOf(const OmbrilexMeasurement& chunk,
                                                                        const AreaOrder& areaOrder) const {
  const auto& data = chunk.data();
  std::size_t rowCount = 0;
  const std::vector<OmbrilexFrame>* reference = nullptr;
  std::chrono::microseconds period{0};
  for (const auto& [device, frames] : data) {
    // The device with the most frames dates the rows through its period and frame numbers, and on
    // a tie the later one wins: with 100, 120 and 120 frames it is the third. A chunk without
    // devices leaves rowCount at 0, so the null reference is never used.
    if (!reference || frames.size() >= rowCount) {
      rowCount = frames.size();
      reference = &frames;
      period = device.timePerFrame();
    }
  }
  const bool pressure = chunk.mainHeader().hasPressure;
  std::string text;
  for (std::size_t i = 0; i < rowCount; ++i) {
    const auto& referenceFrame = (*reference)[i];
    const auto rowTime = period * referenceFrame.frameNumber();
    const std::string rowTimeText = formatTime(rowTime);
    std::optional<std::string> imuTime;
    if (referenceFrame.acceleration().isSome()) {
      imuTime = formatTime(referenceFrame.acceleration().value().time());
    } else if (referenceFrame.gyroscopeData().isSome()) {
      imuTime = formatTime(referenceFrame.gyroscopeData().value().time());
    }
    // Following areaOrder instead of the chunk's own devices keeps the sensor order the same from
    // chunk to chunk. Frames are matched by position, and a device that is absent or has run out
    // leaves g null and its force cells blank.
    for (const auto& [device, areas] : areaOrder) {
      const OmbrilexFrame* g = nullptr;
      for (const auto& [key, frames] : data) {
        if (key == device && i < frames.size()) g = &frames[i];
      }
      text += rowTimeText + "\t";
      double pressureSum = 0;
      for (const auto& area : areas) {
        const auto* force = g ? forceOf(*g, area.id) : nullptr;
        if (!force) {
          text += "\t";
          continue;
        }
        const double v = force->second.newton;
        if (!pressure) {
          text += number(v) + "\t";
          continue;
        }
        const auto& sizes = device.areaSizes();
        const auto sized = sizes ? sizes->find(force->first) : decltype(sizes->end()){};
        // Without area sizes the iterator is a default one that must not be compared, so the test
        // of sizes has to come first.
        if (!sizes || sized == sizes->end()) {
          text += "\t";
          continue;
        }
        // A force of 5 over a size of 200 gives 25. The total in this mode adds up these pressures
        // and passes over areas that lack a force or a size.
        const double p = v / static_cast<double>(sized->second) * 1000.0;
        text += number(p) + "\t";
        pressureSum += p;
      }
      if (!g) {
        text += "\t";
      } else if (!pressure) {
        // A frame that is there but holds no force fails the whole export, while a missing frame
        // just leaves the total blank.
        if (g->forces().empty()) {
          return Failure(LegacyExportFailure{LegacyExportFailureKind::invalidState,
                                             "Frame " + std::to_string(g->frameNumber()) + " of " + device.name() + " has no force"});
        }
        double sum = 0;
        // The total takes all forces of the frame, also one whose area has no column, so it can
        // differ from the sum of the cells beside it. A negative total is shown as 0.000; single
        // areas keep their sign.
        for (const auto& entry : g->forces()) sum += entry.second.newton;
        text += (sum < 0 ? std::string("0.000") : number(sum)) + "\t";
      } else {
        text += (pressureSum < 0 ? std::string("0.000") : number(pressureSum)) + "\t";
      }
      if (device.imuOptions() != OmbrilexImuOptions::none) {
        if (imuTime) text += *imuTime + "\t";
        auto point = [&](const Option<InertialDataPoint>& sample) {
          if (!g || sample.isNone()) {
            // One tab per axis, so a missing frame or sample doesn't move the cells that follow.
            text += "\t\t\t";
            return;
          }
          const auto& p = sample.value();
          text += imuNumber(p.x()) + "\t" + imuNumber(p.y()) + "\t" + imuNumber(p.z()) + "\t";
        };
        if (hasAccel(device.imuOptions())) point(g ? g->acceleration() : Option<InertialDataPoint>());
        if (hasGyro(device.imuOptions())) point(g ? g->gyroscopeData() : Option<InertialDataPoint>());
      }
    }
    if (chunk.imuData().isSome() && i < chunk.imuData().value().size()) {
      const auto& samples = chunk.imuData().value()[i];
      if (!samples.empty()) {
        text += formatTime(samples.front().time()) + "\t";
        for (const auto kind : {InertialDataPoint::Kind::acceleration, InertialDataPoint::Kind::gyroscope}) {
          if (auto p = firstOf(samples, kind)) text += imuNumber(p->x()) + "\t" + imuNumber(p->y()) + "\t" + imuNumber(p->z()) + "\t";
        }
      }
    }
    const std::int64_t T = std::chrono::duration_cast<std::chrono::milliseconds>(rowTime).count();
    const std::int64_t P =
        i == 0 ? T : std::chrono::duration_cast<std::chrono::milliseconds>(period * (*reference)[i - 1].frameNumber()).count();
    std::string note;
    for (const auto& [k, value] : chunk.notes()) {
      // A note belongs to the row when its time lies after the previous row and not after this
      // one: between rows at 20 and 30 ms, notes at 25 and 30 match and one at 20 doesn't. A note
      // at 0 has no earlier row to lie after, hence its own test. The first match ends the search.
      if ((P < k && k <= T) || (k == 0 && T == 0)) {
        note = value;
        break;
      }
    }
    text += rowTimeText + "\t" + note + "\t\n";
  }
  return Success(std::move(text));
}

QCoro::Task<Result<LegacyExportFailure, std::filesystem::path>> OmbrilexAsciiGenerator::convertMeasurementFileToAscii(
    std::filesystem::path output, std::filesystem::path input, AsciiProgress progress, ExistingTarget existing) {
  // These copies live in the coroutine across its suspensions. The worker below still calls rowsOf
  // through this, so the generator must live until the task has ended.
  const auto magician = _magician;
  const AsciiConfiguration c = _configuration;
  if (progress) progress(0.0);
  auto length = co_await magician->measurementLengthInformation(input);
  if (length.isFailure()) co_return Failure(readFailure("Cannot read the length of " + input.string()));
  // The end of a range is exclusive: 0 to 1 reads one frame, and 0 to 0 further down is enough for
  // the main header with the comment.
  auto first = co_await magician->partialMeasurementByFrameNumber(input, 0, 1);
  if (first.isFailure()) co_return Failure(readFailure("Cannot read the first frame of " + input.string()));
  const OmbrilexMeasurement m = first.value();
  AreaOrder areaOrder;
  for (const auto& [device, header] : m.sensorHeaders()) areaOrder.emplace_back(device, header.areaHeaders);
  const std::int64_t frameCount = length.value().frameCount;

  TextFileWriter out(output);
  if (!out.isOpen()) co_return Failure(LegacyExportFailure{LegacyExportFailureKind::fileSystem, "Cannot write " + output.string()});
  auto write = [&out](const std::string& utf8) { out.write(latin1WithQuestionMarks(utf8)); };

  const std::string path = input.string();
  write(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1) + "\n");
  auto comment = co_await magician->partialMeasurementByFrameNumber(input, 0, 0);
  if (comment.isFailure()) co_return Failure(readFailure("Cannot read the comment of " + input.string()));
  write(c.commentLabel + c.commentSeparator + comment.value().mainHeader().comment + "\n");

  // The two header lines, over the sensors of the first frame's read.
  std::string names, units;
  const std::string unit = m.mainHeader().hasPressure ? c.pressureHeaderName : c.forceHeaderName;
  for (const auto& [device, frames] : m.data()) {
    const auto* areas = areasOf(areaOrder, device);
    // areaOrder comes from the sensor headers and this loop from the data, so a device with data
    // but no header is refused: its columns would be unknown.
    if (!areas) co_return Failure(LegacyExportFailure{LegacyExportFailureKind::invalidState, device.name() + " has no area order"});
    const std::string label = sensorLabel(device);
    // names and units grow in step, cell by cell, and must keep the order in which rowsOf writes a
    // device: time, areas, total, then IMU time and axes. A time cell has an empty name above it.
    names += "\t";
    units += c.timeHeaderName + "\t";
    for (const auto& area : *areas) {
      names += label + c.labelSeparator + area.name + "\t";
      units += unit + "\t";
    }
    names += label + "\t";
    units += unit + "\t";
    if (device.imuOptions() != OmbrilexImuOptions::none) {
      names += "\t";
      units += c.timeHeaderName + "\t";
      if (hasAccel(device.imuOptions())) {
        for (const auto* axis : {&c.xAccelerationName, &c.yAccelerationName, &c.zAccelerationName}) names += label + c.labelSeparator + *axis + "\t";
        units += c.accelerationHeaderName + "\t" + c.accelerationHeaderName + "\t" + c.accelerationHeaderName + "\t";
      }
      if (hasGyro(device.imuOptions())) {
        for (const auto* axis : {&c.xGyroName, &c.yGyroName, &c.zGyroName}) names += label + c.labelSeparator + *axis + "\t";
        units += c.gyroHeaderName + "\t" + c.gyroHeaderName + "\t" + c.gyroHeaderName + "\t";
      }
    }
  }
  if (m.imuData().isSome()) {
    const auto& imu = m.imuData().value();
    // The first frame's samples decide which smartphone columns the header gets, so there must be
    // at least one.
    if (imu.empty() || imu.front().empty()) {
      co_return Failure(LegacyExportFailure{LegacyExportFailureKind::invalidState, "Expected smartphone IMU data"});
    }
    const std::string prefix = c.smartphonePrefixFirst + c.smartphonePrefixSecond;
    names += "\t";
    units += c.timeHeaderName + "\t";
    if (firstOf(imu.front(), InertialDataPoint::Kind::acceleration)) {
      for (const auto* axis : {&c.xAccelerationName, &c.yAccelerationName, &c.zAccelerationName}) names += prefix + *axis + "\t";
      units += c.accelerationHeaderName + "\t" + c.accelerationHeaderName + "\t" + c.accelerationHeaderName + "\t";
    }
    if (firstOf(imu.front(), InertialDataPoint::Kind::gyroscope)) {
      for (const auto* axis : {&c.xGyroName, &c.yGyroName, &c.zGyroName}) names += prefix + *axis + "\t";
      units += c.gyroHeaderName + "\t" + c.gyroHeaderName + "\t" + c.gyroHeaderName + "\t";
    }
  }
  names += "\t" + c.notesName + "\t\n";
  units += c.timeHeaderName + "\t\n";
  write(names);
  write(units);

  for (std::int64_t start = 0; start < frameCount;) {
    // With 250000 frames the ranges are 0 to 120000, 120000 to 240000 and 240000 to 250000, and
    // the progress reads 0, 48 and 96. With no frames the loop is skipped, and with it the
    // division by frameCount.
    const std::int64_t end = std::min(start + kChunkFrames, frameCount);
    measurementIoLog()->trace("processing frames from " + std::to_string(start) + " to " + std::to_string(end) + " of " +
                              std::to_string(frameCount) + " ");
    if (progress) progress(static_cast<double>(start) / static_cast<double>(frameCount) * 100.0);
    auto chunk = co_await magician->partialMeasurementByFrameNumber(input, start, end);
    if (chunk.isFailure()) co_return Failure(readFailure("Cannot read frames " + std::to_string(start) + " to " + std::to_string(end)));
    if (!chunk.value().data().empty()) {
      // The chunk's text is made and written on a worker: the caller's loop stays free.
      const OmbrilexMeasurement& frames = chunk.value();
      // The lambda refers to locals of the coroutine, which stay alive because the coroutine waits
      // here. Waiting also keeps the chunks in order and the writer in use by one thread at a
      // time.
      auto rows = co_await runInWorker("force ascii rows", [&](const CancellationToken&) -> Result<LegacyExportFailure> {
        auto text = rowsOf(frames, areaOrder);
        if (text.isFailure()) return Failure(*text.failure());
        write(text.value());
        out.lineDone();
        return Success<>::empty();
      });
      if (rows.isFailure()) co_return Failure(*rows.failure());
    }
    start = end;
  }
  auto done = co_await runInWorker("force ascii commit", [&](const CancellationToken&) { return out.commit(existing); });
  if (done.isFailure()) co_return Failure(*done.failure());
  co_return Success(output);
}

}  // namespace quantorium
