#pragma once
// Archive file entries: one measurement file (on disk or on Google Drive) with the start time its
// name encodes, a display name and the measurement's comment; their grouping into days and months
// (newest first) and the file-name tests that decide which files the archive lists.
#include <QCoro/QCoroTask>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/formatting.h"
#include "foundation/result.h"

namespace quantorium {

class UlmeraxFile {
 public:
  virtual ~UlmeraxFile() = default;

  SystemTime date() const { return _date; }
  const std::string& filename() const { return _names->filename; }
  const std::string& displayName() const { return _names->displayName; }
  virtual std::optional<std::string> comment() const = 0;
  int month() const;
  int year() const;

  // "UlmeraxFile(date: ..., filename: ..., displayName: ..., comment: ...)"
  std::string toString() const;

 protected:
  // The texts of an entry never change once made: copies share them (the archive lists copy
  // entries into days, months and selections, ten thousand at a time).
  struct Names {
    std::string filename;
    std::string displayName;
    std::filesystem::path file;  // local entries only
    std::string path;
    std::string extension;
    std::string nameWithoutExtension;
  };

  UlmeraxFile(SystemTime date, std::shared_ptr<const Names> names) : _date(date), _names(std::move(names)) {}

  SystemTime _date;
  std::shared_ptr<const Names> _names;
};

// A file on disk. Copies share their texts, and the comment once it has been read.
class LocalUlmeraxFile final : public UlmeraxFile {
 public:
  static LocalUlmeraxFile fromFile(const std::filesystem::path& file, std::optional<std::string> comment = std::nullopt);

  const std::filesystem::path& file() const { return _names->file; }
  const std::string& path() const { return _names->path; }
  // After the last "." of the file name, case kept ("tesmar", "TXT").
  const std::string& extension() const { return _names->extension; }
  const std::string& nameWithoutExtension() const { return _names->nameWithoutExtension; }
  std::optional<std::string> comment() const override { return *_comment; }

  LocalUlmeraxFile copyWith(SystemTime date) const;

  // The stored comment, or the file's comment read once and kept. A failed read keeps nothing,
  // so the next call tries again; its text says why.
  QCoro::Task<Result<std::string, std::string>> readComment() const;

  friend bool operator==(const LocalUlmeraxFile& a, const LocalUlmeraxFile& b) {
    return a.filename() == b.filename() && a._date == b._date && *a._comment == *b._comment;
  }

 private:
  LocalUlmeraxFile(SystemTime date, std::string filename, std::string displayName, std::filesystem::path file,
                   std::string extension, std::string nameWithoutExtension, std::optional<std::string> comment);

  std::shared_ptr<std::optional<std::string>> _comment;
};

// A file on Google Drive.
class CloudUlmeraxFile final : public UlmeraxFile {
 public:
  CloudUlmeraxFile(SystemTime date, std::string filename, std::string displayName, std::optional<std::string> comment,
                   std::string id);
  // Date and display name from the Drive file name.
  static CloudUlmeraxFile from(std::optional<std::string> comment, std::string id, std::string name);

  const std::string& id() const { return _id; }
  std::optional<std::string> comment() const override { return _comment; }

  // {"date", "name", "displayName", "comment", "id"}
  nlohmann::ordered_json toJson() const;
  static Result<std::string, CloudUlmeraxFile> fromJson(const nlohmann::ordered_json& json);

  friend bool operator==(const CloudUlmeraxFile& a, const CloudUlmeraxFile& b) {
    return a._id == b._id && a.filename() == b.filename() && a._comment == b._comment && a._date == b._date;
  }

 private:
  std::optional<std::string> _comment;
  std::string _id;
};

// The display name of a Drive file: every archive extension removed, the last backslash part.
std::string cloudDisplayNameOf(std::string_view name);

template <class T>
struct Day {
  std::vector<T> files;
  SystemTime date;  // of the first file

  bool operator==(const Day&) const = default;
};

template <class T>
struct Month {
  SystemTime date;  // local midnight of the first day of the month
  std::vector<Day<T>> days;

  bool operator==(const Month&) const = default;
};

template <class T>
using EntryEncoder = std::function<nlohmann::ordered_json(const T&)>;
template <class T>
using EntryDecoder = std::function<Result<std::string, T>(const nlohmann::ordered_json&)>;

// {"files": [...], "date": ISO-8601} and {"date": ISO-8601, "days": [...]}; instantiated for the
// local and the cloud entry.
template <class T>
nlohmann::ordered_json dayToJson(const Day<T>& day, const EntryEncoder<T>& encode);
template <class T>
Result<std::string, Day<T>> dayFromJson(const nlohmann::ordered_json& json, const EntryDecoder<T>& decode);
template <class T>
nlohmann::ordered_json monthToJson(const Month<T>& month, const EntryEncoder<T>& encode);
template <class T>
Result<std::string, Month<T>> monthFromJson(const nlohmann::ordered_json& json, const EntryDecoder<T>& decode);

namespace detail {
struct LocalCalendarDay {
  int year;
  int month;
  int day;
};
LocalCalendarDay localCalendarDay(SystemTime time);
}  // namespace detail

// A new list, newest date first; entries of one date keep their order.
template <class T>
std::vector<T> sortUlmeraxFiles(std::vector<T> files) {
  std::stable_sort(files.begin(), files.end(), [](const T& a, const T& b) { return a.date() > b.date(); });
  return files;
}

// The entries of one month grouped by day of the month, newest day first.
template <class T>
std::vector<Day<T>> daysFromUlmeraxFiles(const std::vector<T>& files) {
  std::vector<Day<T>> days;
  std::vector<int> keys;
  for (const auto& file : files) {
    const int key = detail::localCalendarDay(file.date()).day;
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      keys.push_back(key);
      days.push_back(Day<T>{{file}, file.date()});
    } else {
      days[static_cast<std::size_t>(at - keys.begin())].files.push_back(file);
    }
  }
  std::stable_sort(days.begin(), days.end(), [](const Day<T>& a, const Day<T>& b) { return a.date > b.date; });
  return days;
}

// Grouped by (year, month), newest first, each with its days.
template <class T>
std::vector<Month<T>> monthsFromUlmeraxFile(const std::vector<T>& files) {
  std::vector<std::vector<T>> groups;
  std::vector<std::pair<int, int>> keys;
  for (const auto& file : files) {
    const auto day = detail::localCalendarDay(file.date());
    const std::pair<int, int> key{day.year, day.month};
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      keys.push_back(key);
      groups.push_back({file});
    } else {
      groups[static_cast<std::size_t>(at - keys.begin())].push_back(file);
    }
  }
  std::vector<std::size_t> order(groups.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return groups[a].front().date() > groups[b].front().date(); });
  std::vector<Month<T>> months;
  for (std::size_t i : order) {
    months.push_back(Month<T>{localDateTime(keys[i].first, keys[i].second, 1), daysFromUlmeraxFiles(groups[i])});
  }
  return months;
}

enum class BinaryFileExtensions { load, loadRaw, pdo, drevix, tesmar, tesmarConfiguration, tesmarRaw };
enum class TextFileExtensions { txt };

// ".load", ".load_raw", ...; ".txt".
std::string_view extensionText(BinaryFileExtensions extension);
std::string_view extensionText(TextFileExtensions extension);
std::string toString(BinaryFileExtensions extension);
std::string toString(TextFileExtensions extension);
const std::vector<BinaryFileExtensions>& allBinaryFileExtensions();

// The member of a path's last extension (load, pdo, drevix or tesmar, any case); anything else
// fails with "Unexpected extension: <extension>".
Result<std::string, BinaryFileExtensions> binaryFileExtensionFromFilePath(std::string_view path);

// Name tests, case-insensitive.
bool isBinaryFile(std::string_view name);
bool isTextFile(std::string_view name);
bool isSupportedFile(std::string_view name);
bool isBinaryUlmeraxFile(const UlmeraxFile& file);

}  // namespace quantorium
