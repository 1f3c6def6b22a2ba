/*
 * Builds measurements in memory, so that chart tests can choose their numbers without a file. A
 * device is made first, since its division fixes the areas and their order for the frames and the
 * header made from it. Frames and an optional header are then bundled per device and joined into
 * one measurement. Times follow from frame number times period, so the numbers given to the frames
 * place them on the time axis.
 */
#pragma once
// Small force measurements for the chart tests: devices with 1 to 3 areas, frames with chosen
// forces and IMU samples.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/ombrilex_measurement.h"

namespace quantorium::testing {

using namespace std::chrono_literals;

// The time per frame is fixed at 10 ms here. A measurement or IMU sample with another period must
// be given that period separately.
inline OmbrilexDeviceOfflineProperties forceDevice(
    std::string name, Chirality chirality = Chirality::left,
    OmbrilexSensorDivision division = OmbrilexSensorDivision::heelMidFront,
    OmbrilexImuOptions imu = OmbrilexImuOptions::none,
    std::optional<std::map<OmbrilexSensorArea, std::int64_t>> sizes = std::nullopt) {
  return OmbrilexDeviceOfflineProperties(chirality, OmbrilexSensorType::insole, division, 10ms, imu, std::move(sizes),
                                         std::move(name));
}

// Forces by the division's area order; IMU samples when given.
inline OmbrilexFrame forceFrame(const OmbrilexDeviceOfflineProperties& device, std::int64_t number,
                                std::vector<double> newtons, std::optional<std::array<double, 3>> gyro = std::nullopt,
                                std::optional<std::array<double, 3>> accel = std::nullopt,
                                std::chrono::microseconds period = 10ms) {
  OmbrilexFrame::Forces forces;
  const auto areas = areasOf(device.sensorDivision());
  // Stops at the shorter list: surplus forces are dropped, and areas without a value are left out
  // of the frame, not set to zero.
  for (std::size_t i = 0; i < areas.size() && i < newtons.size(); ++i) forces.emplace_back(areas[i], Force{newtons[i]});
  Option<InertialDataPoint> g = None<>();
  Option<InertialDataPoint> a = None<>();
  // The sample's time comes from the frame number, so frame 5 at 10 ms is stamped 50 ms.
  if (gyro) g = Some<InertialDataPoint>(GyroscopeDataPoint(period * number, (*gyro)[0], (*gyro)[1], (*gyro)[2]));
  if (accel) a = Some<InertialDataPoint>(AccelerationDataPoint(period * number, (*accel)[0], (*accel)[1], (*accel)[2]));
  return OmbrilexFrame(std::move(forces), a, g, number);
}

inline OmbrilexMeasurementSensorHeader forceHeader(const OmbrilexDeviceOfflineProperties& device,
                                                   std::vector<std::string> areaNames = {}) {
  OmbrilexMeasurementSensorHeader header;
  // A whole-number division: a count of 10,000 gives 10, and any remainder is lost.
  header.timePerFrameMs = device.timePerFrame().count() / 1000;
  header.chirality = device.chirality();
  header.sensorName = device.name();
  header.imuOptions = device.imuOptions();
  const auto areas = areasOf(device.sensorDivision());
  for (std::size_t i = 0; i < areas.size(); ++i) {
    OmbrilexMeasurementAreaHeader area;
    area.id = static_cast<std::int64_t>(areas[i]);
    // Names are matched by position, and areas beyond the end of the list fall back to their
    // standard name; an empty list therefore gives standard names throughout.
    area.name = i < areaNames.size() ? areaNames[i] : std::string(nameOf(areas[i]));
    header.areaHeaders.push_back(area);
  }
  return header;
}

// Without a header the device still brings its frames into the measurement, but has no entry among
// the sensor headers.
struct ForceDeviceFixture {
  OmbrilexDeviceOfflineProperties device;
  std::vector<OmbrilexFrame> frames;
  std::optional<OmbrilexMeasurementSensorHeader> header;
};

inline OmbrilexMeasurement forceMeasurement(std::vector<ForceDeviceFixture> devices,
                                            std::chrono::microseconds period = 10ms,
                                            std::map<std::int64_t, std::string> notes = {}) {
  OmbrilexMeasurement::SensorHeaders headers;
  OmbrilexMeasurement::Data data;
  for (auto& d : devices) {
    if (d.header) headers.emplace_back(d.device, *d.header);
    data.emplace_back(d.device, d.frames);
  }
  OmbrilexMeasurementMainHeader main;
  main.sensorsCount = static_cast<std::int64_t>(devices.size());
  // Counted before the notes are moved into the measurement below; afterwards the map could no
  // longer be relied on for its size.
  main.noteCount = static_cast<std::int64_t>(notes.size());
  return OmbrilexMeasurement(main, headers, {}, {}, None<>(), std::move(notes), std::move(data), period);
}

// `count` frames of a three-area device; forces follow `force(frameNumber, area)`.
template <class F>
std::vector<OmbrilexFrame> forceFrames(const OmbrilexDeviceOfflineProperties& device, std::int64_t first,
                                       std::int64_t count, F force) {
  std::vector<OmbrilexFrame> frames;
  // The count must not be negative, as the cast would turn it into a huge reservation.
  frames.reserve(static_cast<std::size_t>(count));
  const auto areas = areasOf(device.sensorDivision()).size();
  for (std::int64_t n = first; n < first + count; ++n) {
    std::vector<double> values;
    // The force function gets the area's position in the division's order, not its enum value. A
    // first of 100 and a count of 3 call it for frames 100, 101 and 102.
    for (std::size_t a = 0; a < areas; ++a) values.push_back(force(n, a));
    frames.push_back(forceFrame(device, n, values));
  }
  return frames;
}

}  // namespace quantorium::testing
