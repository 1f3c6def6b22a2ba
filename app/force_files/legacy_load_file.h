#pragma once
// The legacy binary force file, read only: a 1024-byte main header, sensor records with their
// area records, force records per sensor, IMU records of the sensors and of the phone, and notes.
// Counts in the headers give every later section's size; there is no magic number.

#include <cstdint>
#include <filesystem>
#include <span>

#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"

namespace quantorium {

// The byte offset at which reading failed: where the field or record that ran past the end
// begins, or just past the record whose value cannot be read (the main header's 698, an area
// record's end).
struct LoadfileReadFailure {
  std::int64_t offset = 0;
  bool operator==(const LoadfileReadFailure&) const = default;
};

// The whole file from its bytes; the first failing section ends the parse. A main header naming
// no sensor fails at 1024, where the first sensor record would start.
Result<LoadfileReadFailure, OmbrilexMeasurement> ombrilexMeasurementFromLoadLegacyfile(std::span<const std::uint8_t> bytes);

// A legacy file read whole and parsed, synchronously (for a worker). A failure of the parse is
// logged with its offset; a file that cannot be read fails without one.
Result<LoadfileReadFailure, OmbrilexMeasurement> parseLoadLegacy(const std::filesystem::path& file);

}  // namespace quantorium
