#pragma once
// The two text forms older systems describe sensor mats in: the ".txt" geometry file (header,
// one line per cell outline, the matrix mapping of label + 1 per electrical position), which is
// also written, and the ".sgm" file, which is only read. A ".sgm" file names no scanned
// positions, so its mask comes from the built-in tables by cell count and side.
//
// Outside input: both readers check every number and size before they allocate, and anything
// malformed is a LoadSgmFailure, never a partial geometry. Synchronous; callers on the UI thread
// run them in a worker.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/sensor_geometry.h"
#include "foundation/result.h"

namespace quantorium {

// Carries no detail: the reason is logged where the read failed.
struct LoadSgmFailure {
  bool operator==(const LoadSgmFailure&) const = default;
  std::string toString() const { return "LoadSgmFailure"; }
};

using LoadSgmResult = Result<LoadSgmFailure, TesmarSensorGeometry>;

class SensorGeometryDeserialization {
 public:
  // The side comes from the file's name and folders as well as from the header.
  static LoadSgmResult loadTxt(const std::filesystem::path& file);
  // flexible: cell lines carry their point count after the scanning order number.
  static LoadSgmResult loadSgm(const std::filesystem::path& file, bool flexible = false);

  // The same over text already read; file gives only the name the side is read from.
  static LoadSgmResult parseTxt(std::string_view text, const std::filesystem::path& file);
  static LoadSgmResult parseSgm(std::string_view text, const std::filesystem::path& file, bool flexible = false);

  // One ".sgm" cell line: nothing for a line that is skipped, a failure for one that lacks a
  // field up to the area.
  static Result<LoadSgmFailure, std::optional<TesmarSensorCell>> convertFromString(std::string_view line,
                                                                                   bool flexible);
  // The built-in 16 x 16 mask for a ".sgm" geometry of these cells.
  static TesmarScanningMask masked(const std::vector<TesmarSensorCell>& cells, bool left, bool wide);
};

class SensorGeometrySerialization {
 public:
  // Labels must be unique and not negative, and the name, date and side must read back (no tab,
  // line end or header key in them); the text goes through a temporary file beside the target.
  // False, and the target untouched, on any problem.
  static bool saveTxt(const std::filesystem::path& file, const TesmarSensorGeometry& geometry);
  // The whole ".txt" text, or nothing when the labels are refused.
  static std::optional<std::string> txtText(const TesmarSensorGeometry& geometry);
};

// rows lists of columns integers: label + 1 of the cell on each scanned position, 0 elsewhere.
std::vector<std::vector<int>> getAECTable(const TesmarSensorGeometry& geometry);

class Point3Deserialization {
 public:
  // "x, y" or "x, y, z"; the origin for anything else (a number that does not read is logged).
  static Point3 fromString(std::string_view text);
};

}  // namespace quantorium
