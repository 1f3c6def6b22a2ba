// The basic gait analysis of frames from a damaged or hostile recording: any frame numbers, forces,
// periods and settings must give results or a failure value, and the page's series of the results.
//
// Input, little-endian:
//   byte 0: bit 0 force frames (else pressure), bit 1 a raised-threshold percentage is given
//   4 x int32: lower force threshold, minimum and maximum cycle duration, percentage
//   byte: frames per chunk - 1
//   then devices until the input ends, each:
//     byte: side (0 none, 1 left, 2 right, 3 "LEFT", else an unknown text) or, for force frames,
//           side in bits 0-1 and the sensor division in bits 2-7
//     int64: frame period in microseconds
//     uint16: number of frames, then per frame:
//       pressure: int32 frame-number step, float32 force (N), float32 x and y of the centre of
//                 pressure (mm)
//       force: byte count of area forces (0-3, more is taken as 3), then that many float32 (-1 is
//              a dropped frame)

#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis/basic_gait_analysis.h"
#include "fuzz_support.h"
#include "gait/gait_results.h"

using namespace quantorium;

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
  bool empty() const { return _at >= _size; }
  template <class T>
  T take() {
    T value{};
    std::uint8_t bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && _at < _size; ++i) bytes[i] = _data[_at++];
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

 private:
  const std::uint8_t* _data;
  std::size_t _size;
  std::size_t _at = 0;
};

std::string sideText(std::uint8_t side) {
  switch (side) {
    case 0: return "";
    case 1: return "left";
    case 2: return "right";
    case 3: return "LEFT";
    default: return "both";
  }
}

TesmarMeasurementSensorHeader pressureDevice(int index, const std::string& side, std::chrono::microseconds period) {
  const auto configuration =
      TesmarConfiguration()
          .withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId("D" + std::to_string(index)))
          .withSensorGeometry(TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), side, ElectricalInformation(), {}));
  return TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(configuration), {}, period, 0, std::nullopt);
}

// The frames cut into chunks of `size`, the device in each chunk that has its frames.
template <class Chunk, class Frames, class Key, class Place>
void cut(std::vector<Chunk>& chunks, const Key& key, const Frames& frames, std::size_t size, Place place) {
  for (std::size_t start = 0, k = 0; start < frames.size(); start += size, ++k) {
    if (chunks.size() <= k) chunks.emplace_back();
    Frames part(frames.begin() + static_cast<std::ptrdiff_t>(start),
                frames.begin() + static_cast<std::ptrdiff_t>(std::min(frames.size(), start + size)));
    place(chunks[k], key, std::move(part));
  }
}

BasicGaitAnalysisAdapter::Outcome run(BasicGaitAnalysisDataIn in) {
  BasicGaitAnalysisAdapter::Outcome outcome(Failure(BasicGaitAnalysisFailure{}));
  bool done = false;
  QEventLoop loop;
  auto task = [&]() -> QCoro::Task<> {
    outcome = co_await BasicGaitAnalysisAdapter::basicGaitAnalysis(std::move(in));
    done = true;
    loop.quit();
  };
  auto started = task();
  if (!done) loop.exec();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  fuzz::coreApplication();
  Input in(data, size);
  const auto flags = in.take<std::uint8_t>();
  const bool force = (flags & 1) != 0;
  BasicGaitAnalysisSettings settings;
  settings.lowerForceThreshold = in.take<std::int32_t>();
  settings.minimumCycleDuration = in.take<std::int32_t>();
  settings.maximumCycleDuration = in.take<std::int32_t>();
  const auto percentage = in.take<std::int32_t>();
  if (flags & 2) settings.averageMaximumForcePercentage = percentage;
  const std::size_t chunkSize = std::size_t(in.take<std::uint8_t>()) + 1;

  if (!force) {
    std::vector<TesmarResultsChunk> chunks;
    for (int index = 0; !in.empty() && index < 8; ++index) {
      const auto side = sideText(in.take<std::uint8_t>());
      const auto period = std::chrono::microseconds(in.take<std::int64_t>());
      const auto device = pressureDevice(index, side, period);
      const auto count = in.take<std::uint16_t>();
      std::vector<TesmarResultsForFrame> frames;
      std::int64_t number = 0;
      for (std::uint16_t i = 0; i < count && !in.empty(); ++i) {
        const auto step = in.take<std::int32_t>();
        if (__builtin_add_overflow(number, step, &number)) number = step < 0 ? std::numeric_limits<std::int64_t>::min()
                                                                                : std::numeric_limits<std::int64_t>::max();
        const double forceN = in.take<float>();
        const double x = in.take<float>();
        const double y = in.take<float>();
        frames.emplace_back(forceN, 0, Point3{x, y, 0}, 0, 0, 0, 0, number, AdjustedTesmarFrame());
      }
      cut(chunks, device, frames, chunkSize,
          [](TesmarResultsChunk& chunk, const TesmarMeasurementSensorHeader& key, std::vector<TesmarResultsForFrame> part) {
            chunk.emplace_back(key, std::move(part));
          });
    }
    const auto outcome = run({TesmarResultsForFrameStreamDataIn{chunksOf(std::move(chunks))}, settings});
    if (outcome.isSuccess()) {
      const auto& result = std::get<TesmarBasicGaitAnalysisResult>(outcome.value());
      (void)pressureSeriesOf(result, [](const TesmarOfflineDeviceInformation&) { return 10.0; });
    }
    return 0;
  }

  std::vector<OmbrilexMeasurement> chunks;
  std::vector<std::vector<std::pair<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexFrame>>>> parts;
  constexpr auto divisions = EnumNames<OmbrilexSensorDivision>::names.size();
  for (int index = 0; !in.empty() && index < 8; ++index) {
    const auto byte = in.take<std::uint8_t>();
    const Chirality side = (byte & 3) == 1 ? Chirality::left : (byte & 3) == 2 ? Chirality::right : Chirality::none;
    const auto division = static_cast<OmbrilexSensorDivision>((byte >> 2) % divisions);
    const auto period = std::chrono::microseconds(in.take<std::int64_t>());
    const OmbrilexDeviceOfflineProperties device(side, OmbrilexSensorType::trevanis, division, period, OmbrilexImuOptions::none,
                                                 std::nullopt, "Insole" + std::to_string(index));
    const auto count = in.take<std::uint16_t>();
    std::vector<OmbrilexFrame> frames;
    for (std::uint16_t i = 0; i < count && !in.empty(); ++i) {
      const auto areas = std::min<std::uint8_t>(in.take<std::uint8_t>(), 3);
      OmbrilexFrame::Forces forces;
      const OmbrilexSensorArea order[] = {OmbrilexSensorArea::heel, OmbrilexSensorArea::mid, OmbrilexSensorArea::front};
      for (std::uint8_t a = 0; a < areas; ++a) forces.emplace_back(order[a], Force{static_cast<double>(in.take<float>())});
      frames.emplace_back(std::move(forces), None<>(), None<>(), i);
    }
    cut(parts, device, frames, chunkSize,
        [](auto& chunk, const OmbrilexDeviceOfflineProperties& key, std::vector<OmbrilexFrame> part) {
          chunk.emplace_back(key, std::move(part));
        });
  }
  for (auto& data : parts) chunks.push_back(OmbrilexMeasurement({}, {}, {}, {}, None<>(), {}, std::move(data), std::chrono::milliseconds(10)));
  const auto outcome = run({OmbrilexFrameStreamDataIn{chunksOf(std::move(chunks))}, settings});
  if (outcome.isSuccess()) {
    const auto& result = std::get<OmbrilexBasicGaitAnalysisResult>(outcome.value());
    (void)forceSeriesOf(result, [](const OmbrilexDeviceOfflineProperties&, std::int64_t index) { return 10.0 * double(index); });
  }
  return 0;
}
