#pragma once
// Why a legacy export did not happen. The kinds let a caller tell a refusal it can offer to
// change (the pressure range) from a file it cannot read or a write that failed.

#include <stdexcept>
#include <string>

namespace quantorium {

enum class LegacyExportFailureKind {
  unreadableMeasurement,  // the source file could not be read
  noMatchingDevice,       // no device of the given ids, or none with frames
  pressureRange,          // a peak that the divider's scale cannot hold
  outOfRange,             // a sensor number outside the grid, a cell beyond a frame's values
  invalidArgument,        // text outside the target character set, a zero rate, area or resolution
  invalidState,           // a mask that does not fit the measurement
  fileSystem,             // writing the target failed
  existingFile,           // the target exists and is kept
};

struct LegacyExportFailure {
  LegacyExportFailureKind kind;
  std::string message;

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
