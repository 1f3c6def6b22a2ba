#pragma once
// Reading a geometry file for the wizard: ".sgm" (any case) with the .sgm reader, anything else as
// text with the .txt reader, which may carry a matrix mapping table fixing every cell's channel.
// What a file brings is bounded before the wizard uses it.

#include <filesystem>
#include <functional>
#include <string>

#include "domain/sensor_geometry.h"
#include "foundation/result.h"

namespace quantorium {

// A reader's failure carries a description, empty when the reader gives none.
using ManufacturerGeometryReader = std::function<Result<std::string, TesmarSensorGeometry>(const std::filesystem::path&)>;

struct ManufacturerGeometryReaders {
  ManufacturerGeometryReader sgm;
  ManufacturerGeometryReader txt;
};

// The application's readers of the two formats.
ManufacturerGeometryReaders defaultManufacturerGeometryReaders();

struct ManufacturerGeometryFile {
  TesmarSensorGeometry geometry;
  bool hasAecTable = false;
};

enum class ManufacturerGeometryLoadFailure { unreadable, noCells, tooLarge };

struct ManufacturerGeometryLoadError {
  ManufacturerGeometryLoadFailure kind = ManufacturerGeometryLoadFailure::unreadable;
  std::string detail;
};

// More cells than this, or a label or scanning number outside 0..this-1, is refused.
inline constexpr int kMaxManufacturerGeometryCells = 65'536;

// A line that, split at tabs, has a field that trimmed and lower-cased is "matrix mapping".
bool hasMatrixMappingTable(const std::string& text);

// Synchronous: callers run it off the UI thread.
Result<ManufacturerGeometryLoadError, ManufacturerGeometryFile> loadManufacturerGeometry(
    const std::filesystem::path& file, const ManufacturerGeometryReaders& readers);

}  // namespace quantorium
