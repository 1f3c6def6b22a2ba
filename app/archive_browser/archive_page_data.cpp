/*
 * Turns the two folder states, the metadata, the filter and the search into the lists the archive
 * page shows. Files that pass the search first get their shown date and are then sorted, split
 * into measurements and sample data, and grouped into months, so sorting and grouping both see the
 * replaced dates. The filter narrows the visible and sample lists but not allFiles, which
 * selection lookup and pruning work on. Nothing is kept between calls; the cache of folder dates
 * lives for one computation.
 */
#include "archive_browser/archive_page_data.h"

#include <QDate>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <unordered_map>

namespace quantorium {

namespace {

int localYear(SystemTime time) { return detail::localCalendarDay(time).year; }

bool inRange(SystemTime time) {
  const int year = localYear(time);
  return year >= 2000 && year <= 2100;
}

}  // namespace

bool isSampleData(const std::string& path) {
  // The text search is a cheap gate, not the answer: "/load/my sample data/a.load" gets through
  // it, but no single part equals "sample data", so the result is false. Normalizing resolves ".."
  // parts first, and taking the parent keeps the file's own name out of the test.
  if (path.find("sample data") == std::string::npos) return false;  // most paths, without parsing them
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  const std::filesystem::path parent = normal.parent_path();
  for (const auto& part : parent) {
    if (part == "sample data") return true;
  }
  return false;
}

std::optional<SystemTime> dateFromArchivePath(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().filename().string();
  if (folder.size() != 10 || folder[4] != '-' || folder[7] != '-') return std::nullopt;
  // Digits are checked one by one because std::stoi would accept a sign or leading blanks and
  // throw on letters. The length test above keeps these indexes in range.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (folder[i] < '0' || folder[i] > '9') return std::nullopt;
  }
  const int year = std::stoi(folder.substr(0, 4));
  const int month = std::stoi(folder.substr(5, 2));
  const int day = std::stoi(folder.substr(8, 2));
  // The right shape is not enough: 2024-02-30 gets this far, yet is no calendar day.
  if (!QDate::isValid(year, month, day)) return std::nullopt;
  return localDateTime(year, month, day);
}

SystemTime normalizeArchiveStartTime(std::int64_t msSinceEpoch) {
  // Guarded against overflow: microseconds taken as milliseconds lie far beyond the clock's range.
  const bool fits = msSinceEpoch < INT64_MAX / 1000 && msSinceEpoch > INT64_MIN / 1000 &&
                    fitsSystemTime(msSinceEpoch * 1000);
  // asMillis is also the fallback result, so a value that does not fit becomes the end of the
  // clock's range on its own side.
  const SystemTime asMillis = fits ? fromMicrosecondsSinceEpoch(msSinceEpoch * 1000)
                                   : (msSinceEpoch > 0 ? SystemTime::max() : SystemTime::min());
  // Example: 1704067200000000 is the start of 2024 (UTC) in microseconds. Read as milliseconds it
  // lies far beyond 2100, so the second reading is tried and accepted. When neither reading is in
  // range, as with 0, the millisecond one is returned.
  if (fits && inRange(asMillis)) return asMillis;
  const SystemTime asMicros = fromMicrosecondsSinceEpoch(msSinceEpoch);
  return inRange(asMicros) ? asMicros : asMillis;
}

SystemTime startTimeFromMetadata(const MeasurementMetadata& metadata) {
  std::int64_t ms = 0;
  if (const auto* force = metadata.ombrilex()) {
    ms = force->report.startTimeMsSinceEpoch();
  } else if (const auto* pressure = metadata.tesmar()) {
    // Pressure start times are cut to milliseconds so that both kinds go through the same
    // normalization. Metadata of neither kind leaves 0, which comes out as the epoch.
    ms = toMicrosecondsSinceEpoch(pressure->report.mainHeader.startTime().toSystemTime()) / 1000;
  }
  return normalizeArchiveStartTime(ms);
}

namespace {

// Day folders hold many files: each folder's date is read once per computation.
using FolderDates = std::unordered_map<std::string, std::optional<SystemTime>>;

LocalUlmeraxFile withShownDate(const LocalUlmeraxFile& file, const std::map<std::string, MetadataState>& metadata,
                               FolderDates& folders) {
  if (const auto at = metadata.find(file.path()); at != metadata.end() && at->second.isLoaded()) {
    return file.copyWith(startTimeFromMetadata(at->second.metadata()));
  }
  const std::string& path = file.path();
  const std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  auto known = folders.find(folder);
  // dateFromArchivePath() looks only at the containing folder, so one answer holds for all its
  // files. A folder without a date is cached too, as nullopt, and is not parsed again.
  if (known == folders.end()) known = folders.emplace(folder, dateFromArchivePath(file.path())).first;
  if (known->second) return file.copyWith(*known->second);
  return file;
}

}  // namespace

LocalUlmeraxFile localFileWithMetadataDate(const LocalUlmeraxFile& file,
                                           const std::map<std::string, MetadataState>& metadata) {
  FolderDates folders;
  return withShownDate(file, metadata, folders);
}

std::optional<ArchivePageData> archivePageDataFromStates(const MeasurementArchivePageState& force,
                                                         const MeasurementArchivePageState& pressure,
                                                         const std::map<std::string, MetadataState>& metadata,
                                                         ArchiveFilter filter,
                                                         const std::optional<std::set<std::string>>& searchMatches,
                                                         const std::string& searchText) {
  if (!force.loaded || !pressure.loaded) return std::nullopt;
  FolderDates folders;
  std::vector<LocalUlmeraxFile> passing;
  passing.reserve(force.validFiles.size() + pressure.validFiles.size());
  for (const auto* state : {&force, &pressure}) {
    for (const auto& file : state->validFiles) {
      if (!searchText.empty() && (!searchMatches || !searchMatches->count(file.path()))) continue;
      passing.push_back(withShownDate(file, metadata, folders));
    }
    // A drevix stream without a converted file of its name is listed too; it opens through the
    // converter. Unindexed, it matches no search text.
    std::set<std::string> drevix;
    for (const auto& file : state->drevixFiles) drevix.insert(file.path());
    for (const auto& file : state->unimportedFiles) {
      // The set is built per folder state: an unimported file passes only if the same state lists
      // its path among drevixFiles.
      if (!drevix.count(file.path())) continue;
      if (!searchText.empty() && (!searchMatches || !searchMatches->count(file.path()))) continue;
      passing.push_back(withShownDate(file, metadata, folders));
    }
  }
  ArchivePageData data;
  data.allFiles = sortUlmeraxFiles(std::move(passing));
  std::vector<LocalUlmeraxFile> measurements;
  for (const auto& file : data.allFiles) {
    // Sample data stays out of the months, so the filter has to be applied to it here rather than
    // by visibleFilesForMonth().
    if (!isSampleData(file.path())) {
      measurements.push_back(file);
    } else if (matchesFilter(file, filter)) {
      data.sampleFiles.push_back(file);
    }
  }
  data.months = monthsFromUlmeraxFile(measurements);
  for (const auto& month : data.months) {
    auto files = visibleFilesForMonth(month, filter);
    data.visibleFiles.insert(data.visibleFiles.end(), files.begin(), files.end());
  }
  return data;
}

std::vector<LocalUlmeraxFile> selectedLocalFiles(const std::optional<ArchivePageData>& data,
                                                 const ArchiveSelectionState& selection) {
  std::vector<LocalUlmeraxFile> out;
  if (!data) return out;
  for (const auto& file : data->allFiles) {
    if (selection.isSelected(file.path())) out.push_back(file);
  }
  return out;
}

std::vector<LocalUlmeraxFile> visibleLocalFilesForSelection(const std::optional<ArchivePageData>& data) {
  if (!data) return {};
  auto out = data->visibleFiles;
  out.insert(out.end(), data->sampleFiles.begin(), data->sampleFiles.end());
  return out;
}

void pruneSelectionIfNecessary(const std::optional<ArchivePageData>& data, ArchiveSelectionCubit& selection) {
  // No data means a folder is still loading, not that its files are gone; pruning against an empty
  // list would drop the whole selection.
  if (!data) return;
  selection.pruneMissing(pathsOf(data->allFiles));
}

}  // namespace quantorium
