#pragma once
// How the archive page arranges its entries: by month and day or by one identification field; the
// file-kind filter and the day, month and week scopes it gives; the grouping of a day's entries by
// their whole identification. Pure functions over the entries passed in.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_catalog/archive_metadata.h"
#include "archive_catalog/ulmerax_file.h"
#include "domain/measurement_identification.h"
#include "foundation/persisted_cubit.h"

namespace quantorium {

enum class ArchiveGroupingMode { date, id1, id2, id3, id4 };

const std::vector<ArchiveGroupingMode>& allArchiveGroupingModes();
// "date", "id1" .. "id4".
std::string_view nameOf(ArchiveGroupingMode mode);
// "Group: date", "Group: ID 1" ..
std::string_view labelOf(ArchiveGroupingMode mode);
// The identification slot (0 to 3); none for date.
std::optional<std::size_t> slotOf(ArchiveGroupingMode mode);

class ArchiveGroupingCubit : public PersistedCubit<ArchiveGroupingMode> {
 public:
  static constexpr const char* kStorageKey = "archive_grouping_cubit";

  explicit ArchiveGroupingCubit(std::shared_ptr<PersistedStateStore> store);

  void setMode(ArchiveGroupingMode mode);

  // {"mode": "id2"}; a missing key or unknown name reads as date.
  static nlohmann::ordered_json toJson(ArchiveGroupingMode mode);
  static ArchiveGroupingMode fromJson(const nlohmann::ordered_json& json);
};

enum class ArchiveFilter { all, load, tesmar };

const std::vector<ArchiveFilter>& allArchiveFilters();
// "All files", "Load only", "Tesmar only".
std::string_view labelOf(ArchiveFilter filter);

using LocalDay = Day<LocalUlmeraxFile>;
using LocalMonth = Month<LocalUlmeraxFile>;

// By the file name's ending, case-insensitive: load passes .load, .pdo and .drevix; tesmar passes
// .tesmar; anything else (an ASCII export) passes only all.
bool matchesFilter(const UlmeraxFile& entry, ArchiveFilter filter);

// For all the day itself, shared; otherwise a new day holding the passing entries in order.
std::shared_ptr<const LocalDay> filteredDay(const std::shared_ptr<const LocalDay>& day, ArchiveFilter filter);
LocalDay filteredDay(const LocalDay& day, ArchiveFilter filter);

std::vector<LocalUlmeraxFile> visibleFilesForDay(const LocalDay& day, ArchiveFilter filter);
std::vector<LocalUlmeraxFile> visibleFilesForMonth(const LocalMonth& month, ArchiveFilter filter);
bool monthHasFiles(const LocalMonth& month, ArchiveFilter filter);

// Local midnight of the Monday of the time's week.
SystemTime startOfWeek(SystemTime time);
// The day after `time`'s calendar day, at local midnight (23, 24 or 25 hours later around a clock
// change).
SystemTime startOfNextDay(SystemTime time);
// The visible entries of every month whose calendar day lies in the day's Monday-to-Sunday week;
// months in the given order.
std::vector<LocalUlmeraxFile> visibleFilesForWeek(const LocalDay& day, ArchiveFilter filter,
                                                  const std::vector<LocalMonth>& months);

struct IdentifierArchiveGroup {
  std::string key;
  std::string label;
  std::vector<LocalUlmeraxFile> files;
};

inline constexpr const char* kNotSetGroupKey = "not-set";

// Groups by the mode's identification field ("name: value" or the value), sorted by label code
// unit by code unit, then "Not set" for blank or unknown values. Empty for date.
std::vector<IdentifierArchiveGroup> groupByIdentificationMode(
    const std::vector<LocalUlmeraxFile>& files, const std::map<std::string, ArchiveCatalogEntry>& catalog,
    ArchiveGroupingMode mode);

// "Patient: P-7   ID 3: 3": the filled slots, a blank name as "ID <slot + 1>".
std::string measurementIdentificationLabel(const std::optional<MeasurementIdentification>& identification);

struct MeasurementIdentificationGroup {
  std::string label;  // empty for the entries without identification
  std::vector<LocalUlmeraxFile> files;
};

// The labelled groups in the order of their first entry, then the unlabelled entries; one empty
// unlabelled group for no entries.
std::vector<MeasurementIdentificationGroup> groupFilesByMeasurementIdentification(
    const std::vector<LocalUlmeraxFile>& files, const std::map<std::string, MetadataState>& metadata);

// The identification a loaded metadata state holds, if any.
std::optional<MeasurementIdentification> identificationOf(const MetadataState& state);

// Depends on the paths and their order.
std::size_t pathSignature(const std::vector<LocalUlmeraxFile>& files);

}  // namespace quantorium
