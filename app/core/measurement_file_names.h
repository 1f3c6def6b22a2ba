#pragma once
// Times in file and folder names, all in local time: formatting with date patterns
// (yyyy, yy, MM, dd, HH, mm, ss, SSS) and reading a time back out of a measurement's file name.

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/formatting.h"

namespace quantorium {

inline constexpr std::string_view kMeasurementMsDateFormat = "yyyy-MM-dd_HH-mm-ss-SSS";
inline constexpr std::string_view kMeasurementSubdirDateFormat = "yyyy-MM-dd";
inline constexpr std::string_view kMeasurementSecondsDateFormat = "yyyy_MM_dd_HH_mm_ss";

// Letters other than the pattern fields are copied as they are.
std::string formatLocalTime(SystemTime time, std::string_view pattern);


// The date folder of compiled measurements: the time as yyyy-MM-dd.
std::string subdirForCompiledMeasurements(SystemTime time);

// "hulva_" and the time as yyyy-MM-dd_HH-mm-ss-SSS.
std::string createFileNameFrom(SystemTime time);

// The local time a file name encodes (see the rules in the .cpp); the current time when none.
SystemTime dateFromFilename(const std::filesystem::path& nameOrPath, SystemTime now = std::chrono::system_clock::now());

}  // namespace quantorium
