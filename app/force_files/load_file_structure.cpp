/*
 * Finds the blocks of a .load file by hopping from separator to separator, and turns the tables
 * read there into domain headers. The walk starts at the device index and then takes one section
 * per device, where a section's start follows from the last chunk range of the one before. Its
 * helpers throw WalkFailed, which readLoadFileStructure catches and returns as a failure.
 * getOmbrilexMainHeader and sensorHeaderFromDeviceStructure work later on the stored tables,
 * without the file, and log doubtful values instead of failing.
 */
#include "force_files/load_file_structure.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <utility>

#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/device_index.h"
#include "schemas/util.h"

namespace quantorium {

namespace zb = zelvo_buffers;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr auto kL = static_cast<std::int64_t>(zb::kZelvoBufferSeparatorLength);
// About 35 years of frames at 1 kHz.
constexpr std::int64_t kMaxFrameNumber = std::int64_t{1} << 40;

// Ends the walk from inside a helper. Without a value it becomes a failure without value,
// otherwise the failure it carries.
struct WalkFailed {
  std::optional<MeasurementIoMagicianFailure> value;
};

// The result is a distance from `at`, not a file offset, so it is also the length of the block
// that starts there.
std::int64_t next(std::istream& file, std::int64_t at) {
  auto found = zb::nextIndexOfBufferSeparator(file, at);
  if (found.isFailure()) throw WalkFailed{};
  return found.value();
}

// A fail bit left by an earlier search would make seekg and read do nothing, hence the clear. A
// short read throws, so the caller gets exactly `length` bytes.
Bytes readAt(std::istream& file, std::int64_t at, std::int64_t length) {
  Bytes bytes(static_cast<std::size_t>(length));
  file.clear();
  file.seekg(at);
  file.read(reinterpret_cast<char*>(bytes.data()), length);
  if (file.gcount() != length) throw WalkFailed{};
  return bytes;
}

template <class Table>
Table tableAt(std::istream& file, std::int64_t at, std::int64_t length, const std::string& path) {
  auto table = Table::fromBytes(readAt(file, at, length));
  if (table.isFailure()) {
    measurementIoLog()->warning("Invalid FlatBuffer header in " + path);
    throw WalkFailed{MeasurementIoMagicianFailure::headerIsBroken};
  }
  return std::move(table).value();
}

// Times come from the file: arithmetic on them saturates instead of overflowing.
std::int64_t saturated(bool overflowed, std::int64_t value, bool upwards) {
  if (!overflowed) return value;
  return upwards ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A sum overflows only when both sides have the same sign, so the sign of b alone tells the
// direction.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  return saturated(__builtin_add_overflow(a, b, &r), r, b > 0);
}

// A difference that overflows does so upwards exactly when b is negative.
std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  return saturated(__builtin_sub_overflow(a, b, &r), r, b < 0);
}

// Equal signs overflow upwards, unequal ones downwards; a zero factor cannot overflow, so its sign
// does not matter.
std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  return saturated(__builtin_mul_overflow(a, b, &r), r, (a < 0) == (b < 0));
}

}  // namespace

Result<MeasurementIoMagicianFailure, OmbrilexFileStructure> readLoadFileStructure(std::istream& file, const std::string& path) {
  const auto log = measurementIoLog();
  file.clear();
  file.seekg(0, std::ios::end);
  // tellg gives -1 on a stream that cannot be positioned, which then counts as emptyFile too.
  const std::int64_t length = file.tellg();
  if (length <= 0) return Failure(MeasurementIoMagicianFailure::emptyFile);
  try {
    OmbrilexFileStructure structure;
    const auto h = next(file, 0);
    const auto index = tableAt<zb::DeviceIndicesHeader>(file, 0, h, path);
    log->trace(index.toString());
    const auto devices = index.deviceIndices();
    if (!devices) {
      log->warning("No device indices found");
      return Failure();
    }
    log->trace("Number of devices: " + std::to_string(devices->size()));
    // Behind the index and its separator lie the unused rest of the area the writer reserves and a
    // second separator. With one device the writer reserves 64 bytes plus a separator: an index of
    // 40 bytes leaves z = 24, and the first section starts at 64 plus two separator lengths.
    const auto z = next(file, h + kL);
    auto p = h + kL + z + kL;
    // p is where the section starts; m, s and c are the lengths of its main header, sensor header
    // and chunk index, each followed by a separator.
    for (std::uint32_t i = 0; i < devices->size(); ++i) {
      const auto m = next(file, p);
      auto mainHeader = tableAt<zb::MainHeader>(file, p, m, path);
      log->trace("mainHeader: " + mainHeader.toString());
      const auto s = next(file, p + m + kL);
      auto sensorHeader = tableAt<zb::SensorHeader>(file, p + m + kL, s, path);
      log->trace("sensorHeader: " + sensorHeader.toString());
      const auto q = p + m + kL + s + kL;
      const auto c = next(file, q);
      const auto chunkIndex = tableAt<zb::MeasurementChunkIndicesHeader>(file, q, c, path);
      log->trace("measurementChunkIndicesHeader: " + chunkIndex.toString());
      // The writer puts two separators directly behind the chunk index, which gives g = 0. Bytes
      // between the two would be skipped.
      const auto g = next(file, q + c + kL);
      const auto chunks = chunkIndex.measurementChunkIndices();
      if (!chunks) {
        log->warning("No chunks found");
        return Failure();
      }
      if (chunks->empty()) {
        log->error("The chunk index of device " + std::to_string(i) + " is empty");
        return Failure();
      }
      const auto t = q + c + kL + g + kL;
      std::vector<ChunkRange> ranges;
      for (const auto chunk : *chunks) {
        // The index comes from the file: offsets outside it or frame numbers no recording reaches
        // would overflow the arithmetic of every later reader.
        const bool inFile = chunk.byteOffsetStart() >= 0 && chunk.byteOffsetEnd() >= chunk.byteOffsetStart() &&
                            chunk.byteOffsetEnd() <= length - t;
        // A last frame of -1 passes, which fits a chunk that starts at frame 0 and holds none.
        const bool plausible = chunk.firstFrame() >= 0 && chunk.firstFrame() <= kMaxFrameNumber &&
                               chunk.lastFrame() >= -1 && chunk.lastFrame() <= kMaxFrameNumber;
        // One bad entry fails the whole read; no partial structure is returned.
        if (!inFile || !plausible) {
          log->warning("The chunk index of device " + std::to_string(i) + " points outside the file");
          return Failure();
        }
        // The index counts from t, the ranges from the start of the file: with t = 1000, bytes 0
        // to 500 become 1000 to 1500.
        ranges.push_back({t + chunk.byteOffsetStart(), t + chunk.byteOffsetEnd(), chunk.firstFrame(), chunk.lastFrame()});
      }
      // Two separators follow the last chunk before the next section. That section is found from
      // the last entry alone, so the index has to end with the chunk that lies furthest back in
      // the file.
      p = t + (*chunks)[chunks->size() - 1].byteOffsetEnd() + kL + kL;
      structure.devices.push_back({std::move(mainHeader), std::move(sensorHeader), std::move(ranges)});
    }
    // A missing separator here still succeeds with the devices already read, while a block that
    // has its separator but does not verify fails the whole read.
    if (length - p >= 1) {
      auto r = zb::nextIndexOfBufferSeparator(file, p);
      if (r.isFailure()) {
        log->warning("No metadata found, but expected");
      } else {
        structure.metadata = tableAt<zb::LoadFileMetadata>(file, p, r.value(), path);
        log->trace("metadata: " + structure.metadata->toString());
      }
    }
    return Success(std::move(structure));
  } catch (const WalkFailed& failed) {
    if (failed.value) return Failure(*failed.value);
    log->warning("File at " + path + " has no separator where one is needed");
    return Failure();
  } catch (const std::exception& error) {
    log->warning("File at " + path + " could not be read: " + error.what());
    return Failure();
  }
}

Result<MeasurementIoMagicianFailure, OmbrilexFileStructure> readLoadFileStructure(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    measurementIoLog()->warning("File at " + file.string() + " cannot be opened");
    return Failure(MeasurementIoMagicianFailure::fileOpenFailure);
  }
  return readLoadFileStructure(in, file.string());
}

QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexFileStructure>> getLoadFileStructure(std::filesystem::path file) {
  co_return co_await runInWorker("load file structure", [file](const CancellationToken&) { return readLoadFileStructure(file); });
}

OmbrilexMeasurementMainHeader getOmbrilexMainHeader(const zb::MainHeader& table, std::int64_t noteCount,
                                                    std::int64_t totalFramesCount, bool hasSmartphoneAcceleration,
                                                    bool hasSmartphoneGyro, std::int64_t sensorsCount,
                                                    std::int64_t timePerFrameMs) {
  const auto log = measurementIoLog();
  const auto start = table.measurementStartTimeMsSinceEpoch();
  auto end = table.measurementEndTimeMsSinceEpoch();
  const auto lengthMs = table.measurementLengthMs();
  // With start and end both 1000 and 500 frames of 10 ms, the end becomes 1000 + 5000 = 6000. The
  // repaired end is also what the length check below compares with, so a stored length of 0 is
  // logged as well.
  if (start >= end) {
    // The subject's name stays out of the error line (debug only).
    log->error("Start and end time mismatch: " + std::to_string(start) + " " + std::to_string(end));
    log->debug("for measurement " + std::string(table.subjectName().value_or("")));
    end = saturatingAdd(start, saturatingMul(totalFramesCount, timePerFrameMs));
  }
  const auto expected = saturatingSub(end, start);
  // The stored length is only checked and logged; the returned header carries start and end, not
  // the length.
  if (lengthMs != expected || lengthMs < 0 || lengthMs > 604'800'000) {
    log->error("Measurement length is incorrect " + std::to_string(lengthMs) + ". Expected: " + std::to_string(expected));
  }
  OmbrilexMeasurementMainHeader header;
  header.subjectName = std::string(table.subjectName().value_or(""));
  header.comment = std::string(table.comment().value_or(""));
  header.startTimeMsSinceEpoch = start;
  header.endTimeMsSinceEpoch = end;
  header.hasPressure = table.hasPressure();
  header.sensorsCount = sensorsCount;
  header.noteCount = noteCount;
  header.hasSmartphoneAcceleration = hasSmartphoneAcceleration;
  header.hasSmartphoneGyro = hasSmartphoneGyro;
  return header;
}

// Indexed by the number of the enumerator, so the names must keep the order of zb::Area, and
// `area` must lie between 0 and 10.
const char* drevixAreaName(zb::Area area) {
  static constexpr const char* names[] = {"front",    "mid",     "heel",  "medial", "lateral", "posterior",
                                          "anterior", "central", "Area1", "Area2",  "Area3"};
  return names[static_cast<int>(area)];
}

Chirality chiralityOf(zb::SensorLocation location) {
  switch (location) {
    case zb::SensorLocation::left: return Chirality::left;
    case zb::SensorLocation::right: return Chirality::right;
    default: return Chirality::none;
  }
}

OmbrilexMeasurementSensorHeader sensorHeaderFromDeviceStructure(const DeviceFileStructure& device) {
  const auto log = measurementIoLog();
  const auto& table = device.sensorHeader;
  const bool accel = table.hasAcceleration();
  const bool gyro = table.hasGyro();
  OmbrilexMeasurementSensorHeader header;
  if (accel || gyro) {
    // Frame numbers start at 0, so a last chunk of frames 600 to 899 gives 900. This count comes
    // from the chunk index, while totalFramesCount below comes from the table's own field.
    header.accelerationGyroHeader = OmbrilexMeasurementAccelerationGyroHeader{
        device.chunkRanges.empty() ? 0 : device.chunkRanges.back().lastFrameNumber + 1};
  } else {
    header.accelerationGyroHeader = OmbrilexMeasurementAccelerationGyroHeader{0};
  }
  const auto name = table.sensorName();
  // A missing name, color or area list is logged but does not stop the conversion; the header then
  // gets an empty name, a default color or no areas.
  if (!name) log->error("No sensor name found");
  const auto color = table.sensorColor();
  if (!color) log->error("No sensor color found");
  const auto areas = table.areaHeader();
  if (!areas) log->error("No area header found");
  bool duplicate = false;
  if (areas) {
    for (const auto area : *areas) {
      // A stored area the schema does not know was refused by the verifier's reader already;
      // one that reads as a failure here is skipped.
      const auto id = area.area();
      if (id.isFailure()) continue;
      const auto numeric = static_cast<std::int64_t>(id.value());
      // The list built so far serves as the record of ids already seen, so the first area with an
      // id wins.
      if (std::any_of(header.areaHeaders.begin(), header.areaHeaders.end(), [&](const auto& a) { return a.id == numeric; })) {
        duplicate = true;
        continue;
      }
      const auto areaColor = area.areaColor();
      // An area without a name gets the schema's name, and a stored size of 0 means that no size
      // is known.
      header.areaHeaders.push_back(
          {numeric, area.name() ? std::string(*area.name()) : std::string(drevixAreaName(id.value())),
           colorFromStringOrDefault(areaColor ? std::optional<std::string>(std::string(*areaColor)) : std::nullopt),
           area.areaSizeMm2() != 0 ? std::optional<std::int64_t>(area.areaSizeMm2()) : std::nullopt});
    }
  }
  // Logged once per sensor, however many areas were repeated.
  if (duplicate) {
    log->debug("Duplicate area IDs found in sensor " + std::string(name.value_or("unknown")) +
               ". Using only the first occurrence of each area ID.");
  }
  header.timePerFrameMs = table.timePerFrameMs();
  const auto location = table.sensorLocation();
  header.chirality = location.isSuccess() ? chiralityOf(location.value()) : Chirality::none;
  header.sensorName = std::string(name.value_or(""));
  header.sensorColor = colorFromStringOrDefault(color ? std::optional<std::string>(std::string(*color)) : std::nullopt);
  header.totalFramesCount = table.frameCount();
  // The field is nullable: a table without it leaves the header's count unset, which differs from
  // a count of 0.
  if (const auto dropped = table.droppedFrameCount()) header.droppedFrameCount = dropped->value();
  header.imuOptions = accel && gyro ? OmbrilexImuOptions::accelAndGyro
                      : accel       ? OmbrilexImuOptions::accel
                      : gyro        ? OmbrilexImuOptions::gyro
                                    : OmbrilexImuOptions::none;
  return header;
}

// Both divisions drop their remainder: a period of 3000 us gives 333 Hz and back 3003 us, so a
// highest frame number of 999 yields 1000 * 3003 = 3,003,000 us. The default frame number of -1
// gives zero, and so does a period above one second, whose rate rounds down to 0.
std::chrono::microseconds RawMeasurementInformation::maxDuration() const {
  const auto periodUs = framePeriod.count();
  const std::int64_t hz = periodUs > 0 ? 1'000'000 / periodUs : 0;
  if (hz == 0 || maxFrameNumber + 1 == 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds((maxFrameNumber + 1) * (1'000'000 / hz));
}

}  // namespace quantorium
