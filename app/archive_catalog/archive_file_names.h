#pragma once
// The archive's naming scheme: measurement files are named "hulva_" + their start time and lie in
// one folder per day. dateFromFilename reads a start time back from any name the archive meets
// (its own, the devices' "YYMMDD_..." names, hand-made ones) and never fails.
//
// The functions live in quantorium::archive because the core's file kinds keep an older reader of
// their own under the same name.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/measurement_file_names.h"
#include "foundation/formatting.h"

namespace quantorium::archive {

inline constexpr std::string_view kSubfolderDateFormat = "yyyy-MM-dd";
inline constexpr std::string_view kFileDateFormat = "yyyy-MM-dd_HH-mm-ss-SSS";
inline constexpr std::string_view kFileNamePrefix = "hulva";
// The separator of the archive's path texts (a file-format text; real paths use the platform's).
inline constexpr char kPathTextSeparator = '\\';

// "hulva_" and the local time as yyyy-MM-dd_HH-mm-ss-SSS, without extension.
using quantorium::createFileNameFrom;
// The local date as yyyy-MM-dd.
std::string createSubFolderNameFrom(SystemTime time);
// The day folder, a backslash and the file name with ".tesmar": the archive's path text.
std::string createFilePathFrom(SystemTime time);
// The same place as a real path relative to an archive folder (day folder / file name).
std::filesystem::path archiveRelativePathFrom(SystemTime time);

// The local start time a file name encodes (given without folder, normally without extension).
// Never fails: a name without any date gives `now`.
SystemTime dateFromFilename(std::string_view name, SystemTime now = std::chrono::system_clock::now());

}  // namespace quantorium::archive
