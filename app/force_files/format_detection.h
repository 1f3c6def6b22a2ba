#pragma once
// Telling the kind of a measurement file from its name and, where the name does not settle it,
// from its content; and the main header of a legacy binary force file, which is what tells such a
// file from other data.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"

namespace quantorium {

// Callers compare the values by position: the order is fixed.
enum class FileFormat { loadLegacy, drevix, load, tesmar, txt };
// "FileFormat.load"
std::string toString(FileFormat format);

// Why a file's kind could not be told.
enum class FormatFailure { notAMeasurement, unreadable };
std::string toString(FormatFailure failure);

inline constexpr std::size_t kLegacyMainHeaderLength = 1024;

// The 1024-byte main header of a legacy force file. A failure carries the offset at which reading
// failed: 0 for fewer than 1024 bytes, 698 for a start or end time that is not a finite number of
// milliseconds within the dates a measurement can have.
Result<std::int64_t, OmbrilexMeasurementMainHeader> ombrilexMeasurementMainHeaderFromLoadfile(
    std::span<const std::uint8_t> bytes);

// ".pdo" (any case) is load; a last "."-part "txt" or "tesmar" (exact case) decides. Otherwise the
// content: a file ending with the buffer separator is load for ".load" (exact case), else drevix;
// a file of at least 1024 bytes whose legacy main header names 0 to 100 sensors and a start
// between 1 January 1900 (local time) and now is loadLegacy. Synchronous: call it off the UI thread.
Result<FormatFailure, FileFormat> determineFormat(const std::filesystem::path& file);

}  // namespace quantorium
