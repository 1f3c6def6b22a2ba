/*
 * Sorts archive files into the groups and filters by which they are shown, and keeps the chosen
 * grouping mode as JSON. The filter functions narrow a day, a week or a month to one kind of file,
 * judged by the file name's ending. Two grouping functions collect files by identifier, one from
 * catalog entries and one from loaded metadata, and put files without an identifier last. Day and
 * week limits are local midnights found by calendar arithmetic, so they follow changes of the
 * clock.
 */
#include "archive_browser/archive_grouping.h"

#include <QString>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "archive_catalog/path_text.h"

namespace quantorium {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

bool endsWith(std::string_view text, std::string_view end) {
  // The size check has to come first: the sizes are unsigned, so a text shorter than the ending
  // would make the subtraction wrap to a huge position and substr would throw.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::tm localParts(SystemTime time) {
  // Floored to whole seconds first, because to_time_t may round or cut off a fraction. Half a
  // second before 1970 has to become second -1, not 0, or a time just before midnight could land
  // on the next day.
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(time)));
  std::tm parts{};
  localtime_r(&t, &parts);
  return parts;
}

// Local midnight `days` calendar days after the time's day; mktime carries over months and years.
SystemTime localMidnightPlusDays(SystemTime time, int days) {
  // std::tm counts years from 1900 and months from 0, hence the two corrections. The day may leave
  // the month's range in either direction.
  const std::tm parts = localParts(time);
  return localDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday + days);
}

SystemTime datePart(SystemTime time) { return localMidnightPlusDays(time, 0); }

PersistedStateCodec<ArchiveGroupingMode> codec() {
  return {[](const ArchiveGroupingMode& mode) { return ArchiveGroupingCubit::toJson(mode); },
          [](const nlohmann::ordered_json& json) -> Result<std::string, ArchiveGroupingMode> {
            // Decoding never reports a failure, because fromJson answers unknown or damaged
            // content with the date mode.
            return Success(ArchiveGroupingCubit::fromJson(json));
          }};
}

}  // namespace

// Also the list fromJson searches, so a mode left out here could be saved but would come back as
// date.
const std::vector<ArchiveGroupingMode>& allArchiveGroupingModes() {
  static const std::vector<ArchiveGroupingMode> modes{ArchiveGroupingMode::date, ArchiveGroupingMode::id1,
                                                      ArchiveGroupingMode::id2, ArchiveGroupingMode::id3,
                                                      ArchiveGroupingMode::id4};
  return modes;
}

// These names are what toJson stores. Renaming one makes states saved under the old name load as
// date; the texts in labelOf can change freely.
std::string_view nameOf(ArchiveGroupingMode mode) {
  switch (mode) {
    case ArchiveGroupingMode::date: return "date";
    case ArchiveGroupingMode::id1: return "id1";
    case ArchiveGroupingMode::id2: return "id2";
    case ArchiveGroupingMode::id3: return "id3";
    case ArchiveGroupingMode::id4: return "id4";
  }
  return "date";
}

std::string_view labelOf(ArchiveGroupingMode mode) {
  switch (mode) {
    case ArchiveGroupingMode::date: return "Group: date";
    case ArchiveGroupingMode::id1: return "Group: ID 1";
    case ArchiveGroupingMode::id2: return "Group: ID 2";
    case ArchiveGroupingMode::id3: return "Group: ID 3";
    case ArchiveGroupingMode::id4: return "Group: ID 4";
  }
  return "Group: date";
}

std::optional<std::size_t> slotOf(ArchiveGroupingMode mode) {
  if (mode == ArchiveGroupingMode::date) return std::nullopt;
  // Relies on the enumerators' values: id1 must be 1 and the others must follow in order, so that
  // id1 gives slot 0 and id4 gives slot 3. Date is handled first, as it has no slot.
  return static_cast<std::size_t>(mode) - 1;
}

ArchiveGroupingCubit::ArchiveGroupingCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(ArchiveGroupingMode::date, kStorageKey, codec(), std::move(store)) {}

void ArchiveGroupingCubit::setMode(ArchiveGroupingMode mode) { emit(mode); }

nlohmann::ordered_json ArchiveGroupingCubit::toJson(ArchiveGroupingMode mode) {
  nlohmann::ordered_json json;
  json["mode"] = std::string(nameOf(mode));
  return json;
}

ArchiveGroupingMode ArchiveGroupingCubit::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return ArchiveGroupingMode::date;
  const auto at = json.find("mode");
  // The type is checked before get, which throws when the value is not a string.
  if (at == json.end() || !at->is_string()) return ArchiveGroupingMode::date;
  const auto name = at->get<std::string>();
  for (auto mode : allArchiveGroupingModes()) {
    if (nameOf(mode) == name) return mode;
  }
  return ArchiveGroupingMode::date;
}

const std::vector<ArchiveFilter>& allArchiveFilters() {
  static const std::vector<ArchiveFilter> filters{ArchiveFilter::all, ArchiveFilter::load, ArchiveFilter::tesmar};
  return filters;
}

std::string_view labelOf(ArchiveFilter filter) {
  switch (filter) {
    case ArchiveFilter::all: return "All files";
    case ArchiveFilter::load: return "Load only";
    case ArchiveFilter::tesmar: return "Tesmar only";
  }
  return "All files";
}

bool matchesFilter(const UlmeraxFile& entry, ArchiveFilter filter) {
  // Lowered once, so "A.PDO" and "a.pdo" match alike. A name with none of the known endings
  // appears only under the filter for all files.
  const std::string name = archive::asciiLowered(entry.filename());
  switch (filter) {
    case ArchiveFilter::all: return true;
    case ArchiveFilter::load: return endsWith(name, ".load") || endsWith(name, ".pdo") || endsWith(name, ".drevix");
    case ArchiveFilter::tesmar: return endsWith(name, ".tesmar");
  }
  return false;
}

LocalDay filteredDay(const LocalDay& day, ArchiveFilter filter) {
  if (filter == ArchiveFilter::all) return day;
  // The date is kept even when no file passes, so the result can be a day with an empty list.
  LocalDay out{{}, day.date};
  for (const auto& file : day.files) {
    if (matchesFilter(file, filter)) out.files.push_back(file);
  }
  return out;
}

std::shared_ptr<const LocalDay> filteredDay(const std::shared_ptr<const LocalDay>& day, ArchiveFilter filter) {
  // Without a filter the same object is shared rather than copied, and a null pointer simply comes
  // back. With any other filter the day is dereferenced and must not be null.
  if (filter == ArchiveFilter::all) return day;
  return std::make_shared<const LocalDay>(filteredDay(*day, filter));
}

std::vector<LocalUlmeraxFile> visibleFilesForDay(const LocalDay& day, ArchiveFilter filter) {
  if (filter == ArchiveFilter::all) return day.files;
  return filteredDay(day, filter).files;
}

std::vector<LocalUlmeraxFile> visibleFilesForMonth(const LocalMonth& month, ArchiveFilter filter) {
  std::vector<LocalUlmeraxFile> out;
  for (const auto& day : month.days) {
    for (const auto& file : day.files) {
      if (matchesFilter(file, filter)) out.push_back(file);
    }
  }
  return out;
}

bool monthHasFiles(const LocalMonth& month, ArchiveFilter filter) {
  // Stops at the first match and copies no file, unlike asking whether visibleFilesForMonth is
  // empty.
  return std::any_of(month.days.begin(), month.days.end(), [&](const LocalDay& day) {
    return std::any_of(day.files.begin(), day.files.end(),
                       [&](const LocalUlmeraxFile& file) { return matchesFilter(file, filter); });
  });
}

SystemTime startOfWeek(SystemTime time) {
  const std::tm parts = localParts(time);
  // tm_wday gives Sunday as 0, which would make it the first day of the following week. As 7 it
  // goes back 1 - 7 = -6 days to its Monday; a Wednesday goes back 2.
  const int weekday = parts.tm_wday == 0 ? 7 : parts.tm_wday;  // Monday 1 .. Sunday 7
  return localMidnightPlusDays(time, 1 - weekday);
}

SystemTime startOfNextDay(SystemTime time) { return localMidnightPlusDays(time, 1); }

std::vector<LocalUlmeraxFile> visibleFilesForWeek(const LocalDay& day, ArchiveFilter filter,
                                                  const std::vector<LocalMonth>& months) {
  // Seven calendar days, not 604 800 s: a week with a clock change is an hour shorter or longer.
  const SystemTime start = startOfWeek(day.date);
  const SystemTime end = localMidnightPlusDays(start, 7);
  std::vector<LocalUlmeraxFile> out;
  // All months are searched, because a week can begin in one month and end in the next.
  for (const auto& month : months) {
    for (auto& file : visibleFilesForMonth(month, filter)) {
      const SystemTime date = datePart(file.date());
      // The end is exclusive: it is the midnight of the next Monday, whose files belong to the
      // following week. The move takes from the temporary list of copies, so the months stay
      // untouched.
      if (date >= start && date < end) out.push_back(std::move(file));
    }
  }
  return out;
}

std::vector<IdentifierArchiveGroup> groupByIdentificationMode(
    const std::vector<LocalUlmeraxFile>& files, const std::map<std::string, ArchiveCatalogEntry>& catalog,
    ArchiveGroupingMode mode) {
  const auto slot = slotOf(mode);
  // The date mode has no identifier slot, so it gives no groups at all, not even the one for files
  // without a value.
  if (!slot) return {};
  std::vector<IdentifierArchiveGroup> groups;
  std::vector<LocalUlmeraxFile> notSet;
  for (const auto& file : files) {
    std::string value;
    std::string name;
    if (const auto at = catalog.find(file.path()); at != catalog.end()) {
      if (const auto& id = at->second.ids[*slot]) value = trimmed(*id);
      if (const auto& idName = at->second.idNames[*slot]) name = trimmed(*idName);
    }
    // A file that is not in the catalog, has no value in this slot or has only blanks there ends
    // here, even if the slot has a name.
    if (value.empty()) {
      notSet.push_back(file);
      continue;
    }
    // The name is part of the key, so value 12 under the names A and B gives two groups, "A: 12"
    // and "B: 12". Without a name the key is just "12".
    const std::string key = name.empty() ? value : name + ": " + value;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.key == key; });
    if (group == groups.end()) {
      groups.push_back({key, key, {}});
      // push_back may move the elements and invalidate iterators, so the new group is looked up
      // again from the end.
      group = groups.end() - 1;
    }
    group->files.push_back(file);
  }
  // Code unit order of the UTF-16 texts, so upper case sorts before lower case.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    // UTF-16 order differs from the byte order of UTF-8 for characters above U+FFFF: U+1F600
    // starts with D83D and sorts before U+FF21, while its bytes would sort after. The strings are
    // named locals so that the utf16 pointers stay valid during the comparison.
    const QString left = QString::fromStdString(a.label);
    const QString right = QString::fromStdString(b.label);
    return std::lexicographical_compare(left.utf16(), left.utf16() + left.size(), right.utf16(),
                                        right.utf16() + right.size());
  });
  // Added after the sort, so this group is last whatever the other labels are.
  if (!notSet.empty()) groups.push_back({kNotSetGroupKey, "Not set", std::move(notSet)});
  return groups;
}

std::string measurementIdentificationLabel(const std::optional<MeasurementIdentification>& identification) {
  if (!identification) return {};
  std::string label;
  for (std::size_t slot = 0; slot < MeasurementIdentification::kSlotCount; ++slot) {
    const auto& field = identification->entries()[slot];
    if (!field) continue;
    const std::string value = trimmed(field->id);
    if (value.empty()) continue;
    std::string name = trimmed(field->name);
    // Slots are numbered from 1 for display. An unnamed id 7 in the first slot and id left under
    // the name Side in the third give "ID 1: 7   Side: left"; the empty slot between them leaves
    // no gap.
    if (name.empty()) name = "ID " + std::to_string(slot + 1);
    if (!label.empty()) label += "   ";
    label += name + ": " + value;
  }
  return label;
}

std::optional<MeasurementIdentification> identificationOf(const MetadataState& state) {
  if (!state.isLoaded()) return std::nullopt;
  const auto& metadata = state.metadata();
  if (const auto* force = metadata.ombrilex()) return force->report.measurementIdentification();
  if (const auto* pressure = metadata.tesmar()) return pressure->report.metadata.measurementIdentification();
  return std::nullopt;
}

std::vector<MeasurementIdentificationGroup> groupFilesByMeasurementIdentification(
    const std::vector<LocalUlmeraxFile>& files, const std::map<std::string, MetadataState>& metadata) {
  std::vector<MeasurementIdentificationGroup> groups;
  std::vector<LocalUlmeraxFile> unlabelled;
  for (const auto& file : files) {
    std::string label;
    if (const auto at = metadata.find(file.path()); at != metadata.end()) {
      label = measurementIdentificationLabel(identificationOf(at->second));
    }
    if (label.empty()) {
      unlabelled.push_back(file);
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.label == label; });
    if (group == groups.end()) {
      groups.push_back({label, {}});
      group = groups.end() - 1;
    }
    group->files.push_back(file);
  }
  // The group with the empty label comes last, and it is added even without files when there is no
  // other group, so the result always has at least one. The labelled groups stay in the order in
  // which their labels first appear.
  if (!unlabelled.empty() || groups.empty()) groups.push_back({"", std::move(unlabelled)});
  return groups;
}

std::size_t pathSignature(const std::vector<LocalUlmeraxFile>& files) {
  std::size_t signature = files.size();
  for (const auto& file : files) {
    // Multiplying before adding makes the order count: hashes 1 and 2 give (2 * 31 + 1) * 31 + 2 =
    // 1955, reversed 1985. Overflow wraps, as the type is unsigned. Different lists can share a
    // signature, and std::hash may differ between runs, so the value suits only comparisons within
    // one run.
    signature = signature * 31 + std::hash<std::string>{}(file.path());
  }
  return signature;
}

}  // namespace quantorium
