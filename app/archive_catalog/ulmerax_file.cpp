/*
 * Turns file names into archive entries, local or from Drive, and converts Drive entries, days and
 * months to JSON and back. An entry takes its date and display name from the name alone; a local
 * one reads its comment later, on request, into a slot shared by its copies. A Drive entry is
 * given only a date that can be written and parsed again, because its list is cached as JSON.
 * Reading JSON checks every field first and hands the first failure up from entry to day to month.
 * The extension tables at the end serve both the file-name tests and the Drive display names.
 */
#include "archive_catalog/ulmerax_file.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "archive_catalog/archive_file_names.h"
#include "archive_catalog/file_comments.h"
#include "archive_catalog/path_text.h"
#include "core/measurement_file_names.h"

namespace quantorium {

namespace {

// Only A to Z change, so the length stays the same and other bytes are compared as they are.
std::string lowered(std::string_view text) { return archive::asciiLowered(text); }

std::string commentText(const std::optional<std::string>& comment) { return comment ? *comment : "null"; }

// Without an underscore `find` gives `npos` and the whole name is used.
// "hulva_2024-03-05_14-07-09-120" becomes "hulva", a line break and "05 03 2024 14:07:09:120".
std::string displayNameFrom(const std::string& nameWithoutExtension, SystemTime date) {
  return nameWithoutExtension.substr(0, nameWithoutExtension.find('_')) + "\n" +
         formatLocalTime(date, "dd MM yyyy HH:mm:ss:SSS");
}

// The checks must precede the access: `operator[]` on a const object requires the key to exist,
// and `get` throws on a value of another type. The failure names the key, so a rejected list tells
// which field was at fault.
Result<std::string, SystemTime> isoDate(const nlohmann::ordered_json& json, const char* key) {
  if (!json.is_object() || !json.contains(key) || !json[key].is_string()) {
    return Failure(std::string("\"") + key + "\" is not a text");
  }
  SystemTime time;
  if (!parseIso8601(json[key].get<std::string>(), time)) return Failure(std::string("\"") + key + "\" is no ISO-8601 time");
  return Success(time);
}

}  // namespace

namespace detail {
// The day depends on the time zone of the process. Rounding down to whole seconds keeps times
// before 1970 in the right second: half a second before the epoch becomes -1 s, not 0.
LocalCalendarDay localCalendarDay(SystemTime time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(time)));
  std::tm parts{};
  // `localtime_r` fills the caller's own struct, where `localtime` would share one buffer between
  // threads.
  localtime_r(&t, &parts);
  // The C fields count years from 1900 and months from 0, so 124 and 2 stand for March 2024.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}
}  // namespace detail

int UlmeraxFile::month() const { return detail::localCalendarDay(_date).month; }
int UlmeraxFile::year() const { return detail::localCalendarDay(_date).year; }

std::string UlmeraxFile::toString() const {
  return "UlmeraxFile(date: " + formatLocalTime(_date, "yyyy-MM-dd HH:mm:ss.SSS") + ", filename: " + filename() +
         ", displayName: " + displayName() + ", comment: " + commentText(comment()) + ")";
}

// The names sit in one constant block that copies of the entry share. `file` is copied and not
// moved because its text form is taken right after it. The comment has its own shared slot, which
// is what lets a const entry fill it later.
LocalUlmeraxFile::LocalUlmeraxFile(SystemTime date, std::string filename, std::string displayName,
                                   std::filesystem::path file, std::string extension, std::string nameWithoutExtension,
                                   std::optional<std::string> comment)
    : UlmeraxFile(date, std::make_shared<const Names>(Names{std::move(filename), std::move(displayName), file, file.string(),
                                                           std::move(extension), std::move(nameWithoutExtension)})),
      _comment(std::make_shared<std::optional<std::string>>(std::move(comment))) {}

// The last dot splits the name: "A.B.TXT" gives "A.B" and "TXT". Without a dot the extension is
// empty and the whole name is the stem.
LocalUlmeraxFile LocalUlmeraxFile::fromFile(const std::filesystem::path& file, std::optional<std::string> comment) {
  const std::string filename = file.filename().string();
  const auto dot = filename.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : filename.substr(dot + 1);
  const std::string nameWithoutExtension = dot == std::string::npos ? filename : filename.substr(0, dot);
  const SystemTime date = archive::dateFromFilename(nameWithoutExtension);
  return LocalUlmeraxFile(date, filename, displayNameFrom(nameWithoutExtension, date), file, extension,
                          nameWithoutExtension, std::move(comment));
}

// Only the date changes. The display name still shows the old time, and the copy goes on sharing
// the comment slot with the original.
LocalUlmeraxFile LocalUlmeraxFile::copyWith(SystemTime date) const {
  LocalUlmeraxFile copy = *this;
  copy._date = date;
  return copy;
}

QCoro::Task<Result<std::string, std::string>> LocalUlmeraxFile::readComment() const {
  // The shared slot stays alive through the read even if this entry goes.
  auto slot = _comment;
  // The test is whether a comment has been stored, not whether it has text, so an empty comment is
  // not read again.
  if (*slot) co_return Success(**slot);
  auto read = co_await readCommentFrom(file());
  // Another call may have filled the slot while this one was waiting; the value stored first
  // stays. A failure is not stored, so the next call tries the file again.
  if (read.isSuccess() && !*slot) *slot = read.value();
  co_return read;
}

// A Drive entry has no local path, so the path, extension and stem fields of the shared names stay
// empty.
CloudUlmeraxFile::CloudUlmeraxFile(SystemTime date, std::string filename, std::string displayName,
                                   std::optional<std::string> comment, std::string id)
    : UlmeraxFile(date, std::make_shared<const Names>(Names{std::move(filename), std::move(displayName), {}, {}, {}, {}})),
      _comment(std::move(comment)),
      _id(std::move(id)) {}

CloudUlmeraxFile CloudUlmeraxFile::from(std::optional<std::string> comment, std::string id, std::string name) {
  // Anyone with access to the folder names its files: a name without a date gets a fixed one (not
  // the listing's time, which moves with every listing), and so does one whose date the cached
  // list could not write and read back (years after 9999, lenient fields rolled over).
  const SystemTime kNoDate{};
  SystemTime date = archive::dateFromFilename(name, kNoDate);
  SystemTime back;
  // The date is written and parsed as a trial. If parsing fails or gives another time, the fixed
  // date replaces it; otherwise the entry loaded from the cache would differ from the one just
  // listed.
  if (!parseIso8601(formatIso8601Local(date), back) || back != date) date = kNoDate;
  // Worked out before `name` is moved into the entry on the next line.
  std::string display = cloudDisplayNameOf(name);
  return CloudUlmeraxFile(date, std::move(name), std::move(display), std::move(comment), std::move(id));
}

// Keys keep the order in which they are set. A missing comment is written as null, so the key is
// there in either case.
nlohmann::ordered_json CloudUlmeraxFile::toJson() const {
  nlohmann::ordered_json json;
  json["date"] = formatIso8601Local(_date);
  json["name"] = filename();
  json["displayName"] = displayName();
  json["comment"] = _comment ? nlohmann::ordered_json(*_comment) : nlohmann::ordered_json(nullptr);
  json["id"] = _id;
  return json;
}

Result<std::string, CloudUlmeraxFile> CloudUlmeraxFile::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("a Drive file entry is not an object"));
  // These three must be present as texts before the unguarded `get` calls at the end. The date and
  // the comment have their own checks.
  for (const char* key : {"name", "displayName", "id"}) {
    if (!json.contains(key) || !json[key].is_string()) return Failure(std::string("\"") + key + "\" is not a text");
  }
  auto date = isoDate(json, "date");
  if (date.isFailure()) return Failure(*date.failure());
  std::optional<std::string> comment;
  // A missing key and a null both mean that there is no comment; any other value that is not a
  // text rejects the entry.
  if (json.contains("comment") && !json["comment"].is_null()) {
    if (!json["comment"].is_string()) return Failure(std::string("\"comment\" is not a text"));
    comment = json["comment"].get<std::string>();
  }
  return Success(CloudUlmeraxFile(date.value(), json["name"].get<std::string>(), json["displayName"].get<std::string>(),
                                  std::move(comment), json["id"].get<std::string>()));
}

// Extensions are removed wherever they occur, not only at the end: "a.load.tesmar" becomes "a",
// and "x.txt_1.load" becomes "x_1". The dot belongs to the pattern, so "download" is left whole.
std::string cloudDisplayNameOf(std::string_view name) {
  // Longer extensions that begin with a shorter one come first, so ".tesmarconfig" is removed
  // whole rather than leaving "config" behind.
  std::vector<std::string> patterns;
  for (auto extension : allBinaryFileExtensions()) patterns.emplace_back(extensionText(extension));
  patterns.emplace_back(extensionText(TextFileExtensions::txt));
  // In descending order a text comes before its own beginning: ".tesmarconfig" and ".tesmar_raw"
  // are tried before ".tesmar", and ".load_raw" before ".load". The loop below takes the first
  // match and relies on this.
  std::sort(patterns.begin(), patterns.end(), std::greater<>());
  std::string stripped;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t matched = 0;
    for (const auto& pattern : patterns) {
      if (i + pattern.size() <= name.size() && lowered(name.substr(i, pattern.size())) == pattern) {
        matched = pattern.size();
        break;
      }
    }
    if (matched > 0) {
      // The scan goes on behind the match and does not look at the joined text again: "a.lo.txtad"
      // becomes "a.load", and that stays.
      i += matched;
    } else {
      stripped += name[i++];
    }
  }
  // The folder part is cut after the extensions are gone, so "folder\a.load" is first "folder\a"
  // and then "a". A name without a separator is returned as it is.
  const auto backslash = stripped.rfind(archive::kPathTextSeparator);
  return backslash == std::string::npos ? stripped : stripped.substr(backslash + 1);
}

template <class T>
nlohmann::ordered_json dayToJson(const Day<T>& day, const EntryEncoder<T>& encode) {
  nlohmann::ordered_json json;
  json["files"] = nlohmann::ordered_json::array();
  for (const auto& file : day.files) json["files"].push_back(encode(file));
  json["date"] = formatIso8601Local(day.date);
  return json;
}

// One entry that does not decode fails the whole day, so a caller gets either all of its files or
// a reason, and no shortened list.
template <class T>
Result<std::string, Day<T>> dayFromJson(const nlohmann::ordered_json& json, const EntryDecoder<T>& decode) {
  if (!json.is_object() || !json.contains("files") || !json["files"].is_array()) {
    return Failure(std::string("\"files\" is not a list"));
  }
  auto date = isoDate(json, "date");
  if (date.isFailure()) return Failure(*date.failure());
  // The fields are set by position: `Day` has the files first and then the date, `Month` further
  // down has them the other way round.
  Day<T> day{{}, date.value()};
  for (const auto& file : json["files"]) {
    auto entry = decode(file);
    // A decoder may fail without a text, so a general one stands in to keep the reason from being
    // empty.
    if (entry.isFailure()) return Failure(entry.failure().value_or("a file entry does not read"));
    day.files.push_back(std::move(entry).value());
  }
  return Success(std::move(day));
}

template <class T>
nlohmann::ordered_json monthToJson(const Month<T>& month, const EntryEncoder<T>& encode) {
  nlohmann::ordered_json json;
  json["date"] = formatIso8601Local(month.date);
  json["days"] = nlohmann::ordered_json::array();
  for (const auto& day : month.days) json["days"].push_back(dayToJson(day, encode));
  return json;
}

// Works like the reading of a day, one level up: a failure in any day ends the loop and is passed
// on unchanged.
template <class T>
Result<std::string, Month<T>> monthFromJson(const nlohmann::ordered_json& json, const EntryDecoder<T>& decode) {
  if (!json.is_object() || !json.contains("days") || !json["days"].is_array()) {
    return Failure(std::string("\"days\" is not a list"));
  }
  auto date = isoDate(json, "date");
  if (date.isFailure()) return Failure(*date.failure());
  Month<T> month{date.value(), {}};
  for (const auto& dayJson : json["days"]) {
    auto day = dayFromJson(dayJson, decode);
    if (day.isFailure()) return Failure(*day.failure());
    month.days.push_back(std::move(day).value());
  }
  return Success(std::move(month));
}

// The template bodies are in this source file, so other files can link only against the versions
// listed here. A further entry type needs its own four lines, or its use ends in an undefined
// symbol.
template nlohmann::ordered_json dayToJson(const Day<CloudUlmeraxFile>&, const EntryEncoder<CloudUlmeraxFile>&);
template nlohmann::ordered_json dayToJson(const Day<LocalUlmeraxFile>&, const EntryEncoder<LocalUlmeraxFile>&);
template Result<std::string, Day<CloudUlmeraxFile>> dayFromJson(const nlohmann::ordered_json&,
                                                                 const EntryDecoder<CloudUlmeraxFile>&);
template Result<std::string, Day<LocalUlmeraxFile>> dayFromJson(const nlohmann::ordered_json&,
                                                                 const EntryDecoder<LocalUlmeraxFile>&);
template nlohmann::ordered_json monthToJson(const Month<CloudUlmeraxFile>&, const EntryEncoder<CloudUlmeraxFile>&);
template nlohmann::ordered_json monthToJson(const Month<LocalUlmeraxFile>&, const EntryEncoder<LocalUlmeraxFile>&);
template Result<std::string, Month<CloudUlmeraxFile>> monthFromJson(const nlohmann::ordered_json&,
                                                                     const EntryDecoder<CloudUlmeraxFile>&);
template Result<std::string, Month<LocalUlmeraxFile>> monthFromJson(const nlohmann::ordered_json&,
                                                                     const EntryDecoder<LocalUlmeraxFile>&);

// The texts are lower case and include the dot. Callers lower the name before comparing, so an
// entry with a capital letter would match nothing.
std::string_view extensionText(BinaryFileExtensions extension) {
  switch (extension) {
    case BinaryFileExtensions::load: return ".load";
    case BinaryFileExtensions::loadRaw: return ".load_raw";
    case BinaryFileExtensions::pdo: return ".pdo";
    case BinaryFileExtensions::drevix: return ".drevix";
    case BinaryFileExtensions::tesmar: return ".tesmar";
    case BinaryFileExtensions::tesmarConfiguration: return ".tesmarconfig";
    case BinaryFileExtensions::tesmarRaw: return ".tesmar_raw";
  }
  return "";
}

std::string_view extensionText(TextFileExtensions) { return ".txt"; }

std::string toString(BinaryFileExtensions extension) {
  // Indexed by the numeric value of the enumerator, so the names have to stand in the order in
  // which the enumerators are declared.
  static constexpr const char* kNames[] = {"load", "loadRaw", "pdo", "drevix", "tesmar", "tesmarConfiguration", "tesmarRaw"};
  return std::string("BinaryFileExtensions.") + kNames[static_cast<int>(extension)];
}

std::string toString(TextFileExtensions) { return "TextFileExtensions.txt"; }

// Built once on first use and then shared, so the reference stays valid. `isBinaryFile` and
// `cloudDisplayNameOf` both loop over this list: an extension left out here would neither be
// recognised nor be stripped.
const std::vector<BinaryFileExtensions>& allBinaryFileExtensions() {
  static const std::vector<BinaryFileExtensions> all{
      BinaryFileExtensions::load,   BinaryFileExtensions::loadRaw,
      BinaryFileExtensions::pdo,    BinaryFileExtensions::drevix,
      BinaryFileExtensions::tesmar, BinaryFileExtensions::tesmarConfiguration,
      BinaryFileExtensions::tesmarRaw};
  return all;
}

// A path without a dot is taken as the extension itself, so plain "load" succeeds. The raw and
// configuration kinds fail although they are binary files, and the message shows the extension in
// lower case.
Result<std::string, BinaryFileExtensions> binaryFileExtensionFromFilePath(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string extension = lowered(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (extension == "load") return Success(BinaryFileExtensions::load);
  if (extension == "pdo") return Success(BinaryFileExtensions::pdo);
  if (extension == "drevix") return Success(BinaryFileExtensions::drevix);
  if (extension == "tesmar") return Success(BinaryFileExtensions::tesmar);
  return Failure("Unexpected extension: " + extension);
}

bool isBinaryFile(std::string_view name) {
  const std::string lower = lowered(name);
  for (auto extension : allBinaryFileExtensions()) {
    // Only the end counts, with the dot included: "a.tesmar_raw" matches through its own entry and
    // not through ".tesmar", and a file called "download" is not binary.
    if (lower.ends_with(extensionText(extension))) return true;
  }
  return false;
}

bool isTextFile(std::string_view name) { return lowered(name).ends_with(".txt"); }
bool isSupportedFile(std::string_view name) { return isBinaryFile(name) || isTextFile(name); }
bool isBinaryUlmeraxFile(const UlmeraxFile& file) { return isBinaryFile(file.filename()); }

}  // namespace quantorium
