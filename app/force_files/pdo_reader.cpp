/*
 * Parses .pdo bytes into a measurement in two passes. The first checks the device headers, sizes
 * and offsets and collects them in an index; the second uses that index to read just the requested
 * frames and motion samples. The bytes hold a device count, the device headers, each device's
 * records in turn, then an optional additional block and optional motion data. Reads go through
 * one source interface, so a file and a memory buffer share the parser. Format errors travel as
 * exceptions inside and become failures in readPdo().
 */
#include "force_files/pdo_reader.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <regex>
#include <vector>

#include "foundation/ascii_case.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

constexpr std::int64_t kHeaderSize = 1056;
constexpr std::int64_t kAdditionalSize = 8212;
constexpr std::int64_t kMotionHeaderSize = 24;
// Four floats: the time in seconds, then three acceleration values.
constexpr std::int64_t kMotionSampleSize = 16;
// Records are read in blocks to bound the buffer: with three areas a record has 16 bytes and a
// full block 65536.
constexpr std::int64_t kBlockRecords = 4096;
constexpr std::int64_t kMaxDevices = 6;
constexpr double kMaxIntervalMs = 3.2e10;

// Holds a bare pointer, so the message must outlive the throw; string literals do.
struct FormatError {
  const char* message;
};
// A well-formed file that the measurement model cannot hold. It has its own type because it is
// reported without a message text.
struct UnsupportedLayout {};

[[noreturn]] void fail(const char* message) { throw FormatError{message}; }

// Assembles a little-endian word from its highest byte down, whatever the host's byte order or the
// alignment: 20 04 00 00 gives 1056. It checks no bounds, so the caller guarantees four bytes at
// `offset`.
std::int32_t int32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(value);
}

float floatAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  const auto bits = static_cast<std::uint32_t>(int32At(bytes, offset));
  float value = 0;
  // Copying the bits is the defined way to view an integer as a float; a pointer cast would break
  // the aliasing rules.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double finiteAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  const double value = floatAt(bytes, offset);
  if (!std::isfinite(value)) fail("Non-finite PDO value");
  return value;
}

// Halves away from zero; callers keep the value within 64 bits.
std::int64_t roundHalfAway(double value) { return static_cast<std::int64_t>(std::round(value)); }

std::int64_t roundChecked(double value) {
  // The limit lies just below 2^63 (about 9.22e18), so the conversion to 64 bits stays defined.
  if (!std::isfinite(value) || std::fabs(value) > 9.0e18) fail("Non-finite PDO value");
  return roundHalfAway(value);
}

// Up to the first zero byte; UTF-8, or ISO 8859-1 when the bytes are not valid UTF-8.
std::string textAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  const auto field = bytes.subspan(offset, width);
  // Without a zero byte the text fills the whole width.
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  const QByteArray raw(reinterpret_cast<const char*>(field.data()), static_cast<qsizetype>(end - field.begin()));
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString decoded = utf8.decode(raw);
  if (utf8.hasError()) decoded = QString::fromLatin1(raw);
  return decoded.toStdString();
}

void readExactly(PdoSource& source, std::int64_t offset, std::span<std::uint8_t> out) {
  if (!source.readAt(offset, out)) fail("Truncated PDO");
}

// Reads RRGGBB digits and forces the top byte to FF: "1e90ff" becomes 0xFF1E90FF. Empty text, or
// any character that is no hex digit, gives 0xFFFFFFFF.
OmbrilexColor hexColor(const std::string& text) {
  std::uint32_t value = 0;
  bool any = false;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // With the top four bits in use, another shift would push a digit out of the 32 bits.
    if (digit < 0 || (value >> 28) != 0) return 0xFFFFFFFF;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
    any = true;
  }
  if (!any) return 0xFFFFFFFF;
  return static_cast<OmbrilexColor>(value | 0xFF000000u);
}

// Keeps the raw record and decodes a field when asked. The accessors check nothing themselves;
// `buildIndex` tests areas, frames and interval before the header enters the index.
struct DeviceHeader {
  std::array<std::uint8_t, kHeaderSize> bytes{};
  std::span<const std::uint8_t> view() const { return bytes; }
  // Milliseconds per frame, whereas the record times are in seconds; code that combines them
  // multiplies the time by 1000 first.
  double interval() const { return floatAt(view(), 256); }
  std::int64_t areas() const { return int32At(view(), 260); }
  std::int64_t frames() const { return int32At(view(), 264); }
  std::string title() const { return textAt(view(), 4, 252); }
  std::string name() const { return textAt(view(), 272, 64); }
  std::string comment() const { return textAt(view(), 804, 239); }
  OmbrilexColor color(std::size_t offset) const { return hexColor(textAt(view(), offset, 8)); }
  std::int64_t division() const { return int32At(view(), 1052); }
};

// What the second pass needs to know about the file. `dataOffsets[k]` belongs to `headers[k]`, and
// `additional` is set only when the block carries its marker. Durations and periods are in µs, but
// `startTime` is in milliseconds since the epoch, with 0 for no date found.
struct Index {
  std::vector<DeviceHeader> headers;
  std::vector<std::int64_t> dataOffsets;
  std::optional<std::vector<std::uint8_t>> additional;
  bool hasPressure = false;
  std::int64_t motionCount = 0;
  std::int64_t motionOffset = 0;
  std::int64_t durationUs = 0;
  std::int64_t framePeriodUs = 0;
  std::int64_t startTime = 0;

  std::optional<std::string> timeOfDay() const {
    if (!additional) return std::nullopt;
    return textAt(*additional, 28, 12);
  }

  // The table has six places per device, however many areas are used: device 1, area 2 lies at 516
  // + 4 × 8 = 548. Values are scaled by a million to mm², so 0.0125 gives 12500. A size that is
  // not positive is an error when the file has pressure, and otherwise means unknown.
  std::optional<std::int64_t> areaSize(std::size_t device, std::size_t area) const {
    if (!additional || int32At(*additional, 512) != 0) return std::nullopt;
    const double v = finiteAt(*additional, 516 + 4 * (6 * device + area));
    if (v > 0) return roundChecked(v * 1'000'000);
    if (hasPressure) fail("Invalid PDO pressure area");
    return std::nullopt;
  }
};

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  // The length test must come first, as `std::equal` would read past a shorter buffer.
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

Index buildIndex(PdoSource& source, const std::string& fileName) {
  Index index;
  const std::int64_t size = source.size();
  std::array<std::uint8_t, 4> countBytes{};
  readExactly(source, 0, countBytes);
  // Taken as unsigned, a negative count becomes a huge one and fails the upper limit.
  const auto count = static_cast<std::uint32_t>(int32At(countBytes, 0));
  if (count < 1 || count > kMaxDevices || size < 4 + kHeaderSize * static_cast<std::int64_t>(count)) {
    fail("Invalid PDO device count");
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    DeviceHeader header;
    // Headers follow the count without gaps: device 1 starts at 4 + 1056 = 1060.
    readExactly(source, 4 + kHeaderSize * k, header.bytes);
    const auto v = header.view();
    const auto areas = header.areas();
    if (areas < 1 || areas > 6 || header.frames() < 0) fail("Invalid PDO dimensions or sample interval");
    // The range tests come before the rounding, whose cast needs a bounded value. An interval
    // below 0.5 ms would round to 0 ms per frame and is refused.
    const double interval = header.interval();
    // An interval of more than a year per sample is no measurement, and keeps later products in range.
    if (!std::isfinite(interval) || interval <= 0 || interval > kMaxIntervalMs || roundHalfAway(interval) < 1) {
      fail("Invalid PDO dimensions or sample interval");
    }
    // Each pair is the offset of a length word and the width of its text field: title, name,
    // comment, then six area names. The lengths are merely checked, since `textAt` stops at the
    // zero byte. All six area lengths must be valid even when the device uses fewer areas.
    constexpr std::array<std::pair<std::size_t, std::int32_t>, 9> lengths{
        {{0, 252}, {268, 64}, {800, 239}, {344, 64}, {348, 64}, {352, 64}, {356, 64}, {360, 64}, {364, 64}}};
    for (const auto& [offset, limit] : lengths) {
      const auto length = int32At(v, offset);
      if (length < 0 || length > limit) fail("Invalid PDO string length");
    }
    index.headers.push_back(header);
  }
  std::int64_t offset = 4 + kHeaderSize * static_cast<std::int64_t>(count);
  for (const auto& header : index.headers) {
    index.dataOffsets.push_back(offset);
    // A record is a time followed by one float per area, so three areas make 16 bytes.
    const std::int64_t record = (header.areas() + 1) * 4;
    // Frames and record size are both bounded, so the product stays far inside 64 bits.
    offset += header.frames() * record;
    if (offset > size) fail("Truncated PDO device data");
    if (header.frames() > 0) {
      std::array<std::uint8_t, 4> last{};
      // The time of the last record is enough for the duration, without reading the rest. A last
      // time of 9.99 s at 10 ms per frame gives (9990 + 10) × 1000 = 10,000,000 µs. The longest
      // device sets the total.
      readExactly(source, offset - record, last);
      const double time = finiteAt(last, 0);
      if (time < 0) fail("Negative PDO time");
      index.durationUs = std::max(index.durationUs, roundChecked((time * 1000 + header.interval()) * 1000));
    }
  }
  const std::int64_t dataEnd = offset;
  // A file may end right after the device data. Trailing bytes must fill at least one additional
  // block; if that lacks its marker it is ignored, along with anything behind it.
  if (size > dataEnd) {
    if (size - dataEnd < kAdditionalSize) fail("Truncated PDO additional header");
    std::vector<std::uint8_t> additional(kAdditionalSize);
    readExactly(source, dataEnd, additional);
    if (startsWith(additional, "ADDITIONAL_DATA")) {
      index.hasPressure = int32At(additional, 508) != 0 && int32At(additional, 512) == 0;
      // The move empties the local buffer, so the marker and the pressure words have to be read
      // before it.
      index.additional = std::move(additional);
      const std::int64_t motionHeaderAt = dataEnd + kAdditionalSize;
      if (size > motionHeaderAt) {
        std::array<std::uint8_t, kMotionHeaderSize> motion{};
        readExactly(source, motionHeaderAt, motion);
        if (!startsWith(motion, "ONLY_ACCELERATOR")) fail("Unknown PDO motion header");
        const std::int64_t m = int32At(motion, 20);
        index.motionOffset = motionHeaderAt + kMotionHeaderSize;
        // The count comes from 32 bits, so the product cannot overflow. Checking it against the
        // file size here lets the later search and reads rely on every sample being present.
        if (m < 0 || size < index.motionOffset + kMotionSampleSize * m) fail("Invalid PDO motion data");
        if (m > 0) {
          // The rate is checked but not kept; sample times come from the samples themselves.
          const double rate = floatAt(motion, 16);
          if (!std::isfinite(rate) || rate <= 0) fail("Invalid PDO motion data");
        }
        index.motionCount = m;
      }
    }
  }
  index.framePeriodUs = roundHalfAway(index.headers.front().interval() * 1000);
  const auto timeOfDay = index.timeOfDay();
  // The title is tried first, then the file's base name, so that digits in a directory name cannot
  // pass for a date. Both are combined with the time of day from the additional block, if there is
  // one.
  index.startTime = pdoDate(index.headers.front().title(), timeOfDay);
  if (index.startTime == 0) {
    const auto cut = fileName.find_last_of("/\\");
    index.startTime = pdoDate(cut == std::string::npos ? fileName : fileName.substr(cut + 1), timeOfDay);
  }
  return index;
}

OmbrilexMeasurementSensorHeader sensorHeaderOf(const Index& index, std::size_t k) {
  const auto& header = index.headers[k];
  const auto areas = header.areas();
  // The index accepts up to six areas, but the default list below has three entries and is indexed
  // by area number.
  if (areas > 3) throw UnsupportedLayout{};
  std::vector<OmbrilexSensorArea> chosen = {OmbrilexSensorArea::area1, OmbrilexSensorArea::area2, OmbrilexSensorArea::area3};
  // A division must match both the header's code and the number of areas; otherwise the default
  // areas remain. Either way `chosen` has at least `areas` entries. The search ends at the
  // enumerator named here, so one added behind it would not be found.
  for (int d = 0; d <= static_cast<int>(OmbrilexSensorDivision::lateralMedialPosterior); ++d) {
    const auto division = static_cast<OmbrilexSensorDivision>(d);
    if (codeOf(division) == header.division() && static_cast<std::int64_t>(lengthOf(division)) == areas) {
      const auto list = areasOf(division);
      chosen.assign(list.begin(), list.end());
      break;
    }
  }
  OmbrilexMeasurementSensorHeader sensor;
  const auto name = header.name();
  // A nameless device is named by its position, "PDO 1" for the first, and then has no side, as
  // the side is read from the suffix of the stored name.
  sensor.sensorName = name.empty() ? "PDO " + std::to_string(k + 1) : name;
  sensor.chirality = name.ends_with("-L") ? Chirality::left : name.ends_with("-R") ? Chirality::right : Chirality::none;
  sensor.timePerFrameMs = roundHalfAway(header.interval());
  sensor.sensorColor = header.color(336);
  sensor.totalFramesCount = header.frames();
  sensor.imuOptions = OmbrilexImuOptions::none;
  for (std::int64_t i = 0; i < areas; ++i) {
    const auto at = static_cast<std::size_t>(i);
    OmbrilexMeasurementAreaHeader area;
    area.id = idOf(chosen[at]);
    area.name = textAt(header.view(), 368 + 64 * at, 64);
    area.color = header.color(752 + 8 * at);
    area.areaSizeMm2 = index.areaSize(k, at);
    sensor.areaHeaders.push_back(std::move(area));
  }
  return sensor;
}

double motionTimeAt(PdoSource& source, const Index& index, std::int64_t sample) {
  std::array<std::uint8_t, 4> bytes{};
  readExactly(source, index.motionOffset + kMotionSampleSize * sample, bytes);
  return finiteAt(bytes, 0);
}

// The time of a frame number in µs, held at the 64-bit limits.
std::int64_t frameTimeUs(const Index& index, std::int64_t frame) {
  std::int64_t product = 0;
  // Callers may pass an end frame far beyond the file, even the largest 64-bit value. The period
  // is positive, so the sign of `frame` tells which limit applies.
  if (__builtin_mul_overflow(index.framePeriodUs, frame, &product)) {
    return frame < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return product;
}

// Binary search for the first sample at or after the given time; the sample count if there is
// none. It relies on sample times that do not decrease. Each probe reads just the four time bytes,
// so a million samples take about 20 small reads.
std::int64_t motionLowerBound(PdoSource& source, const Index& index, std::int64_t durationUs) {
  std::int64_t low = 0;
  std::int64_t high = index.motionCount;
  while (low < high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (roundChecked(motionTimeAt(source, index, mid) * 1'000'000) < durationUs) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

OmbrilexMeasurement readIndexed(PdoSource& source, const Index& index, std::int64_t endFrame, const PdoReadOptions& options) {
  OmbrilexMeasurement::SensorHeaders sensorHeaders;
  OmbrilexMeasurement::Data data;
  for (std::size_t k = 0; k < index.headers.size(); ++k) {
    const auto& header = index.headers[k];
    auto sensor = sensorHeaderOf(index, k);
    auto properties = ombrilexDeviceOfflinePropertiesFromSensorHeader(sensor);
    if (properties.isFailure()) throw UnsupportedLayout{};
    // The properties identify a device in the result, so two equal ones could not be told apart.
    // With at most six devices a plain scan will do.
    for (const auto& [earlier, _] : sensorHeaders) {
      if (earlier == properties.value()) fail("Duplicate PDO device identity");
    }
    const std::int64_t frames = header.frames();
    // The range is held inside the device's frames and cannot turn negative: with 10000 frames,
    // 8192 to 12288 becomes 8192 to 10000. A device left out by `onlyDevice` gets an empty range
    // but keeps its header and data entry, so positions still match the file.
    const std::int64_t s0 = std::clamp<std::int64_t>(options.startFrame, 0, frames);
    const std::int64_t s1 =
        options.onlyDevice && *options.onlyDevice != k ? s0 : std::clamp<std::int64_t>(endFrame, s0, frames);
    const auto areas = static_cast<std::size_t>(header.areas());
    const std::int64_t record = static_cast<std::int64_t>(areas + 1) * 4;
    std::vector<OmbrilexSensorArea> areaIds;
    for (const auto& area : sensor.areaHeaders) areaIds.push_back(~ombrilexSensorAreaFromId(area.id));
    const double interval = header.interval();
    std::vector<OmbrilexFrame> list;
    list.reserve(static_cast<std::size_t>(s1 - s0));
    std::vector<std::uint8_t> block;
    for (std::int64_t first = s0; first < s1; first += kBlockRecords) {
      const std::int64_t count = std::min(kBlockRecords, s1 - first);
      // Shrinks for the last block; `readExactly` fills the whole buffer, so its size decides how
      // many bytes are asked for.
      block.resize(static_cast<std::size_t>(count * record));
      readExactly(source, index.dataOffsets[k] + first * record, block);
      for (std::int64_t r = 0; r < count; ++r) {
        const auto at = static_cast<std::size_t>(r * record);
        const double time = finiteAt(block, at);
        if (time < 0) fail("Negative PDO time");
        OmbrilexFrame::Forces forces;
        for (std::size_t a = 0; a < areas; ++a) forces.emplace_back(areaIds[a], Force{finiteAt(block, at + 4 * (a + 1))});
        // The frame number comes from the recorded time, not from the position in the file, so a
        // gap in time stays a gap in the numbers: 0.25 s at 10 ms per frame is frame 25.
        list.emplace_back(std::move(forces), Option<InertialDataPoint>(), Option<InertialDataPoint>(),
                          roundChecked(time * 1000 / interval));
      }
    }
    // The first use copies the properties and the second moves them, so these two lines cannot be
    // swapped.
    sensorHeaders.emplace_back(properties.value(), std::move(sensor));
    data.emplace_back(std::move(properties).value(), std::move(list));
  }

  // No motion data in the file leaves this empty. Motion data that the caller did not ask for
  // gives a present but empty list, which keeps the two cases apart.
  Option<OmbrilexMeasurement::ImuSamples> imu;
  if (index.motionCount != 0) {
    OmbrilexMeasurement::ImuSamples samples;
    if (options.includeMotion) {
      // An explicit sample index takes precedence; otherwise the frame number is turned into a
      // time and searched for.
      const std::int64_t start = std::clamp<std::int64_t>(
          options.startMotionFrame ? *options.startMotionFrame
                                   : motionLowerBound(source, index, frameTimeUs(index, options.startFrame)),
          0, index.motionCount);
      // Held at or above `start`, so a reversed range yields no samples and the clamp keeps its
      // bounds in order.
      const std::int64_t end = std::clamp<std::int64_t>(
          options.endMotionFrame ? *options.endMotionFrame
                                 : std::max(start, motionLowerBound(source, index, frameTimeUs(index, endFrame))),
          start, index.motionCount);
      std::vector<std::uint8_t> block;
      for (std::int64_t first = start; first < end; first += kBlockRecords) {
        const std::int64_t count = std::min(kBlockRecords, end - first);
        block.resize(static_cast<std::size_t>(count * kMotionSampleSize));
        readExactly(source, index.motionOffset + first * kMotionSampleSize, block);
        for (std::int64_t r = 0; r < count; ++r) {
          const auto at = static_cast<std::size_t>(r * kMotionSampleSize);
          const auto time = std::chrono::microseconds(roundChecked(finiteAt(block, at) * 1'000'000));
          // Each sample forms a group of its own.
          samples.push_back({AccelerationDataPoint(time, finiteAt(block, at + 4), finiteAt(block, at + 8), finiteAt(block, at + 12))});
        }
      }
    }
    imu = Some(std::move(samples));
  }

  OmbrilexMeasurementMainHeader main;
  main.comment = index.headers.front().comment();
  main.startTimeMsSinceEpoch = index.startTime;
  // The duration is cut to whole milliseconds.
  main.endTimeMsSinceEpoch = index.startTime + index.durationUs / 1000;
  main.hasPressure = index.hasPressure;
  main.sensorsCount = static_cast<std::int64_t>(index.headers.size());
  main.hasSmartphoneAcceleration = index.motionCount > 0;
  return OmbrilexMeasurement(main, std::move(sensorHeaders), {index.motionCount}, {0}, std::move(imu), {}, std::move(data),
                             std::chrono::microseconds(index.framePeriodUs));
}

// A file as a source. The size is taken once when opening and bounds each read; a read that fails
// inside those bounds is remembered as an I/O failure, apart from a request beyond the end.
class PdoFileSource final : public PdoSource {
 public:
  explicit PdoFileSource(const std::filesystem::path& file) : _in(file, std::ios::binary) {
    std::error_code error;
    _size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
    // Without a size no range can be checked, so the file then counts as not open.
    if (error) _in.setstate(std::ios::failbit);
  }
  bool isOpen() const { return _in.good(); }
  bool failedIo() const { return _ioFailure; }
  std::int64_t size() const override { return _size; }
  bool readAt(std::int64_t offset, std::span<std::uint8_t> out) override {
    // Compares with the bytes left instead of adding offset and length, which could overflow.
    if (offset < 0 || offset > _size || static_cast<std::int64_t>(out.size()) > _size - offset) return false;
    // A failed or short read leaves error bits behind that would make the next seek fail.
    _in.clear();
    _in.seekg(offset);
    _in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (_in.gcount() != static_cast<std::streamsize>(out.size())) {
      _ioFailure = true;  // the size said the bytes were there
      return false;
    }
    return true;
  }

 private:
  std::ifstream _in;
  std::int64_t _size = 0;
  bool _ioFailure = false;
};

}  // namespace

bool PdoBufferSource::readAt(std::int64_t offset, std::span<std::uint8_t> out) {
  // The same range rule as for a file: a request beyond the end copies nothing and returns false.
  if (offset < 0 || offset > size() || static_cast<std::int64_t>(out.size()) > size() - offset) return false;
  std::copy_n(_bytes.begin() + offset, out.size(), out.begin());
  return true;
}

bool isPdoPath(const std::filesystem::path& file) { return asciiLower(file.string()).ends_with(".pdo"); }

// Finds a date and time in free text and returns local time as milliseconds since the epoch, or 0
// when there is none or it does not exist. "03.04.2024 10-15-30.250" is 3 April 2024,
// 10:15:30.250. A usable `timeOfDay` replaces the time found in the text, not the date.
std::int64_t pdoDate(const std::string& text, const std::optional<std::string>& timeOfDay) {
  static const std::regex pattern(
      R"((\d{1,2})[.\-_](\d{1,2})[.\-_](\d{2,4})[ _]+(\d{1,2})[:.\-_](\d{2})[:.\-_](\d{2})(?:[:.\-_](\d{1,3}))?)");
  static const std::regex yearFirst(R"(^\d{2}-\d{2}-\d{2}[ _])");
  // The pattern runs on a bounded text: the record's title or a file name, never more.
  constexpr std::size_t kLongestDateText = 512;
  if (text.size() > kLongestDateText) return 0;
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return 0;
  auto number = [&](int group) { return match[group].matched ? std::stoll(match[group].str()) : 0LL; };
  long long day = number(1), month = number(2), year = number(3), hour = number(4), minute = number(5),
            second = number(6), millisecond = number(7);
  // Two-digit groups joined by dashes are read year first: "24-03-15 10:20:30" is 15 March 2024.
  // "2024-03-15 10:20:30" gets here as well, because the search starts matching at its "24". With
  // dots the day comes first.
  if (match[3].length() == 2 && std::regex_search(match[0].str(), yearFirst)) std::swap(day, year);
  if (timeOfDay) {
    std::string trimmed = *timeOfDay;
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    trimmed.erase(trimmed.begin(), std::find_if(trimmed.begin(), trimmed.end(), notSpace));
    trimmed.erase(std::find_if(trimmed.rbegin(), trimmed.rend(), notSpace).base(), trimmed.end());
    std::vector<long long> parts;
    bool parsed = true;
    std::size_t from = 0;
    while (parsed) {
      const auto to = trimmed.find(':', from);
      const auto piece = trimmed.substr(from, to == std::string::npos ? std::string::npos : to - from);
      // Strips one leading sign for the digit test. At most nine digits may follow, so `stoll`
      // below cannot go out of range and throw.
      const auto digits = piece.find_first_not_of("+-") == 0 || piece.empty() ? piece : piece.substr(1);
      const bool whole = piece.size() <= 10 && !digits.empty() && digits.size() <= 9 &&
                         digits.find_first_not_of("0123456789") == std::string::npos &&
                         (piece.size() == digits.size() || piece.size() == digits.size() + 1);
      if (!whole) {
        parsed = false;
        break;
      }
      parts.push_back(std::stoll(piece));
      if (to == std::string::npos) break;
      from = to + 1;
    }
    // Four parts are hour, minute, second and millisecond; three lack the hour, so "15:30:250" is
    // 00:15:30.250. With any other count, or a part that is no number, the time from the text
    // stays.
    if (parsed && (parts.size() == 3 || parts.size() == 4)) {
      const auto n = parts.size();
      hour = n == 4 ? parts[0] : 0;
      minute = parts[n - 3];
      second = parts[n - 2];
      millisecond = parts[n - 1];
    }
  }
  if (year < 100) year += 2000;
  // Checked beforehand because `mktime` would silently carry 10:75 over to 11:15.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
  std::tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = static_cast<int>(month - 1);
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>(hour);
  local.tm_min = static_cast<int>(minute);
  local.tm_sec = static_cast<int>(second);
  // Lets the library decide whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  // `mktime` normalises the fields in place, so a date that does not exist comes back changed: 31
  // April turns into 1 May and is refused.
  if (seconds == static_cast<std::time_t>(-1) || local.tm_year != year - 1900 || local.tm_mon != month - 1 ||
      local.tm_mday != day) {
    return 0;
  }
  return static_cast<std::int64_t>(seconds) * 1000 + millisecond;
}

Result<PdoReadFailure, OmbrilexMeasurement> readPdo(PdoSource& source, const std::string& fileName, std::int64_t endFrame,
                                                   const PdoReadOptions& options) {
  // Tested first, because an empty source would otherwise be reported as truncated.
  if (source.size() == 0) return Failure(PdoReadFailure{MeasurementIoMagicianFailure::emptyFile, {}});
  // Both internal exception types end here, so callers see failures. Either pass can throw: the
  // second also meets non-finite values, negative times and unsupported layouts.
  try {
    const auto index = buildIndex(source, fileName);
    return Success(readIndexed(source, index, endFrame, options));
  } catch (const FormatError& error) {
    measurementIoLog()->warning(std::string("PDO read failed: ") + error.message);
    return Failure(PdoReadFailure{MeasurementIoMagicianFailure::headerIsBroken, error.message});
  } catch (const UnsupportedLayout&) {
    measurementIoLog()->warning("PDO read failed: a device has more than three areas");
    return Failure(PdoReadFailure{MeasurementIoMagicianFailure::headerIsBroken, {}});
  }
}

Result<MeasurementIoMagicianFailure, OmbrilexMeasurement> readPdoFile(const std::filesystem::path& file,
                                                                     std::int64_t endFrame, const PdoReadOptions& options) {
  PdoFileSource source(file);
  if (!source.isOpen()) return Failure(MeasurementIoMagicianFailure::fileOpenFailure);
  auto read = readPdo(source, file.string(), endFrame, options);
  // Asked before the parse result: a failed read also surfaces as a truncated file, and the caller
  // should be told of the I/O failure instead of a broken header.
  if (source.failedIo()) return Failure(MeasurementIoMagicianFailure::fileOpenFailure);
  if (read.isFailure()) return Failure(read.failure()->kind);
  return Success(std::move(read).value());
}

}  // namespace quantorium
