#pragma once
// Why a legacy export did not happen. The kinds let a caller tell a refusal it can offer to
// change (the pressure range) from a file it cannot read or a write that failed.

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace quantorium {

enum class LegacyExportFailureKind {
  unreadableMeasurement,  // the source file could not be read
  noMatchingDevice,       // no device of the given ids, or none with frames
  pressureRange,          // a peak that the divider's scale cannot hold
  outOfRange,             // a sensor number outside the grid, a cell beyond a frame's values
  inShoeGrid,             // an insole the in-shoe file's 16 x 16 or 32 x 32 grid cannot hold
  unwritableValue,        // a number of the configuration or its calibration that no field can hold
  invalidArgument,        // text outside the target character set, a zero rate, area or resolution
  invalidState,           // a mask that does not fit the measurement
  fileSystem,             // writing the target failed
  existingFile,           // the target exists and is kept
};

// A refusal because a device's peak does not fit the scale: the scale holds at most 250, so with
// divider d the range is 2500 / d kPa.
struct LegacyPressureRange {
  std::string device;  // tesmarId
  double peakPressureKPa = 0;
  int pressureDivider = 0;  // 0 when none could be derived

  double rangeKPa() const { return pressureDivider > 0 ? 2500.0 / pressureDivider : 0.0; }
  // 10 / k for the largest divider k under which the peak still fits; none for a peak of 0, one
  // that is not finite, or one above 2500 kPa.
  std::optional<double> recommendedResolutionKPa() const {
    if (!std::isfinite(peakPressureKPa) || !(peakPressureKPa > 0)) return std::nullopt;
    const double k = std::floor(2500.0 / peakPressureKPa);
    if (!(k > 0)) return std::nullopt;
    return 10.0 / k;
  }

  bool operator==(const LegacyPressureRange&) const = default;
};

// A refusal because a device's cells do not fit the in-shoe grid: the files hold 16 x 16 or
// 32 x 32 sensors, and the programs that read them no other.
struct LegacyInShoeGridRefusal {
  std::string device;  // tesmarId
  int cells = 0;       // the device's number of cells
  int label = 0;       // the first label outside the grid
  int gridSize = 0;    // 16 or 32

  bool operator==(const LegacyInShoeGridRefusal&) const = default;
};

struct LegacyExportFailure {
  LegacyExportFailureKind kind;
  std::string message;
  // Set for pressureRange.
  std::optional<LegacyPressureRange> pressureRange = std::nullopt;
  // Set for inShoeGrid.
  std::optional<LegacyInShoeGridRefusal> inShoeGrid = std::nullopt;

  bool operator==(const LegacyExportFailure&) const = default;
};

// Raised inside the writers, turned into a LegacyExportFailure at their entries.
class LegacyExportError : public std::runtime_error {
 public:
  LegacyExportError(LegacyExportFailureKind kind, const std::string& message)
      : std::runtime_error(message), _kind(kind) {}
  LegacyExportFailureKind kind() const { return _kind; }
  LegacyExportFailure failure() const { return {_kind, what()}; }

 private:
  LegacyExportFailureKind _kind;
};

}  // namespace quantorium
