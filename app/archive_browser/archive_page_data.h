#pragma once
// What the archive page lists, derived from the two folders' page states, the index's metadata,
// the filter and the search: the months of the measurements, the sample data kept apart, and the
// files the selection works on. Recomputed whenever needed, never stored.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive_browser/archive_grouping.h"
#include "archive_browser/archive_selection.h"
#include "archive_catalog/archive_metadata.h"
#include "archive_catalog/measurement_archive_page_cubit.h"

namespace quantorium {

struct ArchivePageData {
  std::vector<LocalMonth> months;                 // not sample data
  std::vector<LocalUlmeraxFile> allFiles;         // both folders, passing the search, newest first
  std::vector<LocalUlmeraxFile> visibleFiles;     // of months, passing the filter
  std::vector<LocalUlmeraxFile> sampleFiles;      // sample data passing the filter
};

// None while either folder is still loading. With a search text only the matched paths pass; an
// absent or empty match set lets none pass.
std::optional<ArchivePageData> archivePageDataFromStates(const MeasurementArchivePageState& force,
                                                         const MeasurementArchivePageState& pressure,
                                                         const std::map<std::string, MetadataState>& metadata,
                                                         ArchiveFilter filter,
                                                         const std::optional<std::set<std::string>>& searchMatches,
                                                         const std::string& searchText);

// The entry with the date the page shows: the indexed start time, else its day folder's date,
// else its own.
LocalUlmeraxFile localFileWithMetadataDate(const LocalUlmeraxFile& file,
                                           const std::map<std::string, MetadataState>& metadata);
// Local midnight of the containing folder's name read strictly as yyyy-MM-dd.
std::optional<SystemTime> dateFromArchivePath(const std::string& path);
SystemTime startTimeFromMetadata(const MeasurementMetadata& metadata);
// Milliseconds since the epoch whose year lies outside 2000 to 2100 are read again as
// microseconds, when that lands in range.
SystemTime normalizeArchiveStartTime(std::int64_t msSinceEpoch);

// The files the start-up places in a folder named "sample data" under an archive folder: a folder
// of that exact name among the path's parents.
bool isSampleData(const std::string& path);

// The selected entries of allFiles, in its order.
std::vector<LocalUlmeraxFile> selectedLocalFiles(const std::optional<ArchivePageData>& data,
                                                 const ArchiveSelectionState& selection);
// visibleFiles then sampleFiles: what select-all selects.
std::vector<LocalUlmeraxFile> visibleLocalFilesForSelection(const std::optional<ArchivePageData>& data);
void pruneSelectionIfNecessary(const std::optional<ArchivePageData>& data, ArchiveSelectionCubit& selection);

}  // namespace quantorium
