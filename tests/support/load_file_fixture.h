#pragma once
// .load files of known frames for the reader and front end tests: per device a name, side, frame
// period, frame count and chunk size; frame n of device d carries the forces (n, d, n + d) on
// heel, mid and front, so any window can be checked against what was written.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "force_files/load_file_writer.h"
#include "force_files_test_support.h"
#include "schemas/encryption.h"

namespace quantorium::testing {

struct LoadFixtureDevice {
  std::string name;
  Chirality chirality = Chirality::left;
  std::int64_t periodMs = 10;
  std::int64_t frames = 0;
  std::int64_t chunk = 100;
  bool imu = false;
};

// IMU samples are stamped with their frame's time, as the writer stores them.
inline OmbrilexFrame fixtureFrame(std::int64_t n, std::size_t device, bool imu, std::int64_t periodMs = 10) {
  const double d = static_cast<double>(device);
  Option<InertialDataPoint> accel;
  Option<InertialDataPoint> gyro;
  if (imu) {
    accel = Some(InertialDataPoint(AccelerationDataPoint(std::chrono::milliseconds(n * periodMs), 0.5, d, 1)));
    gyro = Some(InertialDataPoint(GyroscopeDataPoint(std::chrono::milliseconds(n * periodMs), 2, d, 0.25)));
  }
  return OmbrilexFrame({{OmbrilexSensorArea::heel, {double(n)}}, {OmbrilexSensorArea::mid, {d}}, {OmbrilexSensorArea::front, {double(n) + d}}},
                       accel, gyro, n);
}

inline OmbrilexMeasurementSensorHeader fixtureHeader(const LoadFixtureDevice& device) {
  OmbrilexMeasurementSensorHeader h;
  h.timePerFrameMs = device.periodMs;
  h.chirality = device.chirality;
  h.sensorName = device.name;
  h.imuOptions = device.imu ? OmbrilexImuOptions::accelAndGyro : OmbrilexImuOptions::none;
  h.areaHeaders = {{2, "heel", -1, std::nullopt}, {1, "mid", -1, std::nullopt}, {0, "front", -1, std::nullopt}};
  return h;
}

// The drevix key pair the reader takes from the deployment settings.
inline void useForceTestKey() {
  ::setenv(zelvo_buffers::kBufferKeySetting, kForceTestKeyHex, 1);
  ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, kForceTestIvHex, 1);
}

inline LoadWriteInput fixtureInput(const std::vector<LoadFixtureDevice>& devices, std::map<std::int64_t, std::string> notes = {}) {
  LoadWriteInput input;
  input.mainHeader.subjectName = "Subject";
  input.mainHeader.comment = "fixture";
  input.mainHeader.startTimeMsSinceEpoch = 1'700'000'000'000;
  input.mainHeader.endTimeMsSinceEpoch = 1'700'000'000'000;
  for (std::size_t d = 0; d < devices.size(); ++d) {
    std::vector<OmbrilexFrame> frames;
    frames.reserve(static_cast<std::size_t>(devices[d].frames));
    for (std::int64_t n = 0; n < devices[d].frames; ++n) frames.push_back(fixtureFrame(n, d, devices[d].imu, devices[d].periodMs));
    input.devices.push_back({PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(fixtureHeader(devices[d]), 0).value(),
                             {OmbrilexPacket{0, std::move(frames)}}, devices[d].chunk});
  }
  input.notes = std::move(notes);
  return input;
}

inline void writeFixture(const std::filesystem::path& target, const std::vector<LoadFixtureDevice>& devices,
                         std::map<std::int64_t, std::string> notes = {}) {
  useForceTestKey();
  auto written = writeLoadFile(target, fixtureInput(devices, std::move(notes)), {.encryption = forceTestKey()});
  ASSERT_TRUE(written.isSuccess()) << written.failure().value_or("");
}

// Replaces the one occurrence of the 64-bit little-endian `from` by `to` (a chunk index entry).
inline void patchInt64(const std::filesystem::path& file, std::int64_t from, std::int64_t to) {
  auto bytes = readAllBytes(file);
  auto encode = [](std::int64_t v) {
    ForceBytes out(8);
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    return out;
  };
  const auto needle = encode(from);
  std::vector<std::size_t> found;
  for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), needle.begin(), needle.end())) != bytes.end(); ++it) {
    found.push_back(static_cast<std::size_t>(it - bytes.begin()));
  }
  ASSERT_EQ(found.size(), 1u) << "the value " << from << " is not unique in the file";
  const auto value = encode(to);
  std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(found.front()));
  writeAllBytes(file, bytes);
}

// The frame numbers and heel forces of a device of a measurement.
inline std::vector<std::pair<std::int64_t, double>> heelsOf(const OmbrilexMeasurement& m, const std::string& name) {
  std::vector<std::pair<std::int64_t, double>> out;
  for (const auto& [device, frames] : m.data()) {
    if (device.name() != name) continue;
    for (const auto& frame : frames) out.emplace_back(frame.frameNumber(), frame.forces().front().second.newton);
  }
  return out;
}

inline std::vector<std::pair<std::int64_t, double>> expectedHeels(std::int64_t from, std::int64_t to) {
  std::vector<std::pair<std::int64_t, double>> out;
  for (std::int64_t n = from; n < to; ++n) out.emplace_back(n, double(n));
  return out;
}

}  // namespace quantorium::testing
