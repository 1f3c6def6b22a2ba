#pragma once
// The older systems' data file (.sol for insoles, .mat for mats): a 256-byte header, a 256-byte
// calibration table, the frame index, the compressed frames, then the geometry, level and graphics
// tables and the object table. Little-endian throughout; assembled in memory and written in one
// piece beside its target, then renamed over it.
//
//   DataFile file;
//   file.header.pressureDivider = 4;
//   file.setGeometry2D(geometry, cutOffkPa, "left name", "right name");
//   file.frames.push_back(frame);
//   auto written = file.saveToFile(path);

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/color_palette.h"
#include "domain/sensor_geometry.h"
#include "foundation/result.h"
#include "legacy_export/legacy_failure.h"

namespace quantorium {

// A growable byte buffer written at a moving position.
class ByteDataReaderWriter {
 public:
  // Grows in large steps (required length + 10 MB) so that many small writes copy rarely.
  void check(std::size_t requiredLength);
  void moveTo(std::size_t position) { _position = position; }
  std::size_t position() const { return _position; }
  const std::vector<std::uint8_t>& buffer() const { return _buffer; }

  void setUint8(int value);
  void setInt16(int value);
  void setInt32(std::int64_t value);
  void setFloat32(double value);
  void setBytes(std::span<const std::uint8_t> bytes);
  void setInt32List(std::span<const int> values);
  void setFloat32List(std::span<const double> values);

 private:
  std::vector<std::uint8_t> _buffer;
  std::size_t _position = 0;
};

// width bytes: the text's first characters (ASCII only), then NUL bytes.
std::vector<std::uint8_t> fromStringFixed(std::string_view text, std::size_t width);
// Packed BCD for 0..99: 59 gives 0x59.
int b2cencode(int value);

struct QuantCol {
  std::uint8_t stepWidth;
  std::uint8_t colorNumber;
};

struct LegacyHeader {
  std::array<std::uint8_t, 96> comment{};
  std::array<std::uint8_t, 7> familyTag{};
  std::array<std::uint8_t, 8> systemTag{};
  std::array<std::uint8_t, 6> startTimeBcd{};  // day, month, year - 2000, hour, minute, second
  int headerCode = 0;
  double pressureDivider = 1.0;
  int exportCode = 0;
  std::array<QuantCol, 8> quantCols{{{2, 7}, {4, 0}, {6, 6}, {8, 4}, {10, 5}, {14, 1}, {16, 3}, {190, 2}}};
};

// One pressure picture; value of column c, row r at c + r * columns.
struct LegacyFrame {
  int columns = 0;
  int rows = 0;
  std::vector<int> values;

  static LegacyFrame defined(int columns, int rows);
  // Each value becomes the larger of itself and other's at the same index.
  void takeMax(const LegacyFrame& other);
  // Bounds of the loaded cells (value >= 1), then the values inside them row by row; 1, 1, 1, 1
  // and the first value when nothing is loaded.
  std::size_t saveCompressed(ByteDataReaderWriter& writer, std::size_t position, bool large = false) const;
};

struct DatGeoTable {
  int columns = 0;
  int rows = 0;
  double pitchXCm = 1.0;
  double pitchYCm = 1.0;
  double meanCellAreaCm2 = 1.0;
  double pressureDivider = 1.0;
  std::array<int, 7> integers{};
  std::array<int, 18> colorNumbers{};
  int field82 = 0;
  int field84 = 0;
  double millisecondsPerFrame = 0.0;
  std::array<std::uint8_t, 512> comment{};

  std::size_t save(ByteDataReaderWriter& writer, std::size_t position) const;
};

struct DatGeoAdd {
  std::array<double, 10> levels{};
  double cutOffkPa = 0.0;

  std::size_t save(ByteDataReaderWriter& writer, std::size_t position) const;
};

struct DatGraphicsTable {
  std::size_t cells = 0;
  std::vector<double> x;  // five per cell: four corners and the centre
  std::vector<double> y;
  std::vector<double> areas;
  std::vector<int> labels;
  std::vector<std::uint8_t> leftName = std::vector<std::uint8_t>(33, 0);
  std::vector<std::uint8_t> rightName = std::vector<std::uint8_t>(33, 0);

  static DatGraphicsTable defined(std::size_t cells);
  std::size_t save(ByteDataReaderWriter& writer, std::size_t position) const;
};

struct LegacyObject {
  std::array<std::uint8_t, 50> name{};
  char kind = 'C';
  std::vector<int> sensorNumbers;

  static LegacyObject named(std::string_view asciiName, char kind, std::vector<int> sensorNumbers);
  void save(ByteDataReaderWriter& writer) const;
};

struct LegacyObjectTable {
  std::vector<LegacyObject> objects;

  std::size_t save(ByteDataReaderWriter& writer, std::size_t position) const;
};

class DataFile {
 public:
  static constexpr std::size_t kHeaderSize = 256;
  static constexpr std::size_t kCalibrationTableSize = 256;

  LegacyHeader header;
  std::array<std::uint8_t, 256> calibrationTable = defaultCalibrationTable();
  std::vector<LegacyFrame> frames;
  std::optional<DatGeoTable> geoTable;
  std::optional<DatGeoAdd> geoAdd;
  std::optional<DatGraphicsTable> graphicsTable;
  std::optional<LegacyObjectTable> objects;
  bool largeFrames = false;
  int columns = 0;
  int rows = 0;
  double cellAreaCm2 = 1.0;
  double cellPitchXCm = 1.0;
  double cellPitchYCm = 1.0;
  double frameRateHz = 1.0;

  // 0..254, then 75.
  static std::array<std::uint8_t, 256> defaultCalibrationTable();

  // Grid, pitch and mean area from the geometry; creates the graphics, geometry and level tables.
  // The header's divider must be set first (the geometry table copies it). Names default to the
  // geometry's article number; a name outside ASCII throws.
  void setGeometry2D(const TesmarSensorGeometry& geometry, double pressureCutOffkPa,
                     std::optional<std::string> leftTypeGeometry = std::nullopt,
                     std::optional<std::string> rightTypeGeometry = std::nullopt);
  // Up to eight level pressures of the palette into the level table.
  void setPalette(const TesmarColorPalette& palette);

  // The whole file; throws invalidArgument for a zero or non-finite rate or cell area, and
  // unwritableValue for one whose inverse no field holds.
  std::vector<std::uint8_t> save();
  // Writes beside the target and renames it over the target once the bytes are on disk; a failed
  // save leaves the target as it was.
  Result<LegacyExportFailure> saveToFile(const std::filesystem::path& path);
};

}  // namespace quantorium
