#pragma once
// Pressure measurements for the legacy export tests: insoles and mats calibrated 1 kPa per count
// (so a frame's raw values are its pressures) with a palette, written through the real writer or
// kept in memory, and the byte and process helpers that read the exports back.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/tesmar_measurement.h"
#include "tesmar_measurement_fixtures.h"

namespace quantorium::testing {

inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The command's standard output; the exit status in `status`.
inline std::string commandOutput(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

// A device of rows x columns cells labelled by their order number + 1, on `side`, with a palette of
// three levels and the given resolution and cut-off.
inline TesmarConfiguration legacyDevice(const std::string& id, int rows, int columns, const std::string& side,
                                        double resolutionkPa = 0, double cutOffkPa = 0) {
  return calibratedGridConfiguration(id, rows, columns, side)
      .withCellGroupToColorPalette({{"0", TesmarColorPalette({{5, 0xFF0000FFu}, {50, 0xFF00FF00u}, {200, 0xFFFF0000u}})}})
      .withPressureResolutionkPa(resolutionkPa)
      .withPressureCutOffkPa(cutOffkPa);
}

// The frames firstFrame .. firstFrame + count - 1, 10 ms apart, with value(frame, cell).
// Frame n taken at n periods after the fixture's start.
inline std::vector<TesmarFrame> legacyFrames(const TesmarConfiguration& device, std::int64_t count, const CellValuePattern& value,
                                             std::int64_t firstFrame = 0,
                                             std::chrono::microseconds period = std::chrono::microseconds(10'000)) {
  std::vector<TesmarFrame> frames;
  const int cells = static_cast<int>(device.sensorGeometry().allCells().size());
  for (std::int64_t n = firstFrame; n < firstFrame + count; ++n) {
    TesmarFrame::RawValues values(static_cast<std::size_t>(cells));
    for (int c = 0; c < cells; ++c) values[static_cast<std::size_t>(c)] = value(n, c);
    frames.emplace_back(DateTime::local(1'700'000'000'000'000 + n * period.count()), std::move(values), n);
  }
  return frames;
}

struct LegacyDeviceFrames {
  TesmarConfiguration configuration;
  std::vector<TesmarFrame> frames;
  // The device's own period where it differs from the measurement's.
  std::optional<std::chrono::microseconds> period = std::nullopt;
};

// 10 ms per frame; starts 2023-11-14 22:13:20 local, comment as given.
inline TesmarMeasurement legacyMeasurement(std::vector<LegacyDeviceFrames> devices, std::string comment = "",
                                           std::chrono::microseconds period = std::chrono::microseconds(10'000),
                                           TesmarMetadata metadata = TesmarMetadata()) {
  TesmarMeasurement::SensorData data;
  for (auto& device : devices) {
    const auto count = static_cast<std::int64_t>(device.frames.size());
    data.emplace_back(TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(device.configuration), {},
                                                    device.period.value_or(period), count,
                                                    std::nullopt),
                      std::move(device.frames));
  }
  return TesmarMeasurement("legacy", TesmarMeasurementMainHeader(DateTime::local(1'700'000'000'000'000),
                                                                 DateTime::local(1'700'000'060'000'000), 60'000, comment, {}),
                           TesmarMeasurementAnalysisInfo{}, Transformation::identity(), std::move(data), std::move(metadata));
}

}  // namespace quantorium::testing
