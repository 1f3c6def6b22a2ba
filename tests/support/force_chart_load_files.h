#pragma once
// .load files for the force chart tests and benchmarks, written by the force file writer: insoles
// at 100 Hz whose heel, mid and front forces trace steps (n % 100 rising, then falling), with the
// heel's area size known so pressures can be shown. The drevix key pair is a test pair put into
// the process's deployment settings.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "force_files/load_file_writer.h"
#include "schemas/encryption.h"

namespace quantorium::testing {

inline constexpr const char* kChartTestKeyHex = "000102030405060708090a0b0c0d0e0f";
inline constexpr const char* kChartTestIvHex = "f0e0d0c0b0a090807060504030201000";

inline zelvo_buffers::BufferEncryptionSettings useChartTestKey() {
  ::setenv(zelvo_buffers::kBufferKeySetting, kChartTestKeyHex, 1);
  ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, kChartTestIvHex, 1);
  return zelvo_buffers::BufferEncryptionSettings::fromHex(kChartTestKeyHex, kChartTestIvHex).value();
}

// The step force of frame n on area a of device d, in newton.
inline double chartTestForce(std::int64_t n, std::size_t area, std::size_t device) {
  const double phase = static_cast<double>((n + static_cast<std::int64_t>(device) * 37) % 100) / 100.0;
  return 400.0 * std::sin(3.14159265358979 * phase) * (1.0 + 0.25 * static_cast<double>(area));
}

// The IMU sample of frame n: a slow wave, gyroscope in rad/s and acceleration in g, within ±10.
inline double chartTestImu(std::int64_t n, int axis) {
  return 10.0 * std::sin(static_cast<double>(n) / 50.0 + axis);
}

// `devices` insoles (left, right, left, ...) with `frames` frames each at 10 ms; with `imu`, each
// frame also carries its gyroscope and acceleration samples.
inline void writeChartTestLoad(const std::filesystem::path& target, std::size_t devices, std::int64_t frames,
                               std::map<std::int64_t, std::string> notes = {}, std::string comment = "chart test",
                               bool imu = false) {
  const auto key = useChartTestKey();
  LoadWriteInput input;
  input.mainHeader.subjectName = "Subject";
  input.mainHeader.comment = std::move(comment);
  input.mainHeader.startTimeMsSinceEpoch = 1'700'000'000'000;
  input.mainHeader.endTimeMsSinceEpoch = 1'700'000'000'000 + frames * 10;
  input.mainHeader.sensorsCount = static_cast<std::int64_t>(devices);
  for (std::size_t d = 0; d < devices; ++d) {
    OmbrilexMeasurementSensorHeader header;
    header.timePerFrameMs = 10;
    header.chirality = d % 2 == 0 ? Chirality::left : Chirality::right;
    header.sensorName = "Insole" + std::to_string(d / 2 + 1);  // a pair shares its name
    header.areaHeaders = {{2, "heel", -1, 1000}, {1, "mid", -1, std::nullopt}, {0, "front", -1, std::nullopt}};
    if (imu) header.imuOptions = OmbrilexImuOptions::accelAndGyro;
    std::vector<OmbrilexFrame> list;
    list.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t n = 0; n < frames; ++n) {
      Option<InertialDataPoint> acceleration = None<>();
      Option<InertialDataPoint> gyroscope = None<>();
      if (imu) {
        const std::chrono::microseconds time{n * 10'000};
        acceleration = Some(InertialDataPoint(
            AccelerationDataPoint(time, chartTestImu(n, 0), chartTestImu(n, 1), chartTestImu(n, 2))));
        gyroscope = Some(InertialDataPoint(
            GyroscopeDataPoint(time, chartTestImu(n, 3), chartTestImu(n, 4), chartTestImu(n, 5))));
      }
      list.emplace_back(OmbrilexFrame::Forces{{OmbrilexSensorArea::heel, {chartTestForce(n, 0, d)}},
                                              {OmbrilexSensorArea::mid, {chartTestForce(n, 1, d)}},
                                              {OmbrilexSensorArea::front, {chartTestForce(n, 2, d)}}},
                        std::move(acceleration), std::move(gyroscope), n);
    }
    auto partial = PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, 0);
    if (partial.isFailure()) throw std::runtime_error(partial.failure().value_or("bad sensor header"));
    input.devices.push_back({partial.value(), {OmbrilexPacket{0, std::move(list)}}, 2000});
  }
  input.notes = std::move(notes);
  const auto written = writeLoadFile(target, input, {.encryption = key});
  if (written.isFailure()) throw std::runtime_error(written.failure().value_or("the .load file was not written"));
}

}  // namespace quantorium::testing
