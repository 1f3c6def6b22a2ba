#pragma once
// Helpers of the TESMAR file tests: a temporary folder, raw file access, flatc as an outside
// decoder of written blocks, and sample configurations and masks.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_mask.h"
#include "temp_dir.h"

namespace quantorium::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a shell command; its exit status (output in `log`).
inline int runCommand(const std::string& command, const std::filesystem::path& log) {
  return std::system((command + " > '" + log.string() + "' 2>&1").c_str());
}

// flatc's own decoding of one block as `rootType` of the schema file `schema` (without ".fbs").
// Fails the test when flatc rejects the bytes.
inline nlohmann::json decodeWithFlatc(const TempDir& dir, const Bytes& block, const std::string& schema,
                                      const std::string& rootType) {
  const auto folder = dir / ("flatc-" + randomHex(4));
  std::filesystem::create_directories(folder);
  writeBytes(folder / "block.bin", block);
  const std::string command = "cd '" + folder.string() + "' && '" QUANTORIUM_FLATC
                              "' --json --raw-binary --strict-json --no-warnings --root-type quantorium.zelvo_buffers.raw." +
                              rootType + " -I '" QUANTORIUM_SCHEMA_DIR "' '" QUANTORIUM_SCHEMA_DIR "/" + schema +
                              ".fbs' -- block.bin";
  const int status = runCommand(command, folder / "flatc.log");
  EXPECT_EQ(status, 0) << rootType << ": " << readText(folder / "flatc.log");
  if (status != 0) return nullptr;
  return nlohmann::json::parse(readText(folder / "block.json"));
}

inline TesmarSensorCell sampleCell(int scanningOrderNumber, double x, std::string groupId = "0",
                                   TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  return TesmarSensorCell(std::move(groupId), 100 + scanningOrderNumber,
                          {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0.5}, {x, 10, 0}}, scanningOrderNumber, status);
}

// A 2 x 3 sensor with three cells, two palette groups, a calibration and both pressure limits.
inline TesmarConfiguration sampleConfiguration(const std::string& tesmarId = "TESMAR-0042", int cellCount = 3) {
  std::vector<TesmarSensorCell> cells;
  for (int i = 0; i < cellCount; ++i) {
    cells.push_back(sampleCell(i, 10.0 * i, i == 1 ? "toes" : "0", i == 2 ? TesmarSensorCellStatus::inactive : TesmarSensorCellStatus::ok));
  }
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "SKU-7", "1.2"), "left",
                                ElectricalInformation({2, 3}, TesmarScanningMask({{true, false, true}, {false, true, false}})),
                                std::move(cells));
  AdjustmentTable table({AdjustmentCell(0, {{50.0, 900}, {100.0, 1800}}, 12), AdjustmentCell(1, {{25.5, 400}}, 7)});
  CellGroupPalettes palettes{
      {"0", TesmarColorPalette({{0.0, 0xFF0000FFu}, {50.0, 0xFFFF0000u}})},
      {"toes", TesmarColorPalette({{10.0, 0x8000FF00u}})},
  };
  return TesmarConfiguration(TesmarHardwareIdentifiers("system-1", tesmarId, "hw 3", "fw 1.0.4", "plug-16x16", "plug hw 2", "plug fw 5"),
                             TesmarSettings{7, 1.5, -0.25}, std::move(palettes), std::move(table), std::move(geometry), 1.5,
                             2.5);
}

}  // namespace quantorium::testing
