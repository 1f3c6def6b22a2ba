#pragma once
// The state behind the log reader: loaded log sources (encrypted, plain, ZIP, the application's
// live files), their entries, and the filters, order and navigation over them.
//
// A day of logs can hold hundreds of thousands of records, so a state copy must stay cheap: the
// lines and the entry lists are shared immutable lists, and an entry shares its body. Reading and
// parsing run in workers; filtering runs on the UI thread over the prepared lowercase texts.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/log_level.h"
#include "foundation/result.h"
#include "foundation/state_holder.h"
#include "core/log_record_reader.h"
#include "domain/date_time.h"

namespace quantorium {

class LoggingArchive;

// An immutable list shared between state copies; equal when it is the same list or holds equal
// elements.
template <class T>
class SharedList {
 public:
  SharedList() : _items(emptyList()) {}
  explicit SharedList(std::vector<T> items) : _items(std::make_shared<const std::vector<T>>(std::move(items))) {}
  explicit SharedList(std::shared_ptr<const std::vector<T>> items) : _items(items ? std::move(items) : emptyList()) {}

  const std::vector<T>& items() const { return *_items; }
  std::size_t size() const { return _items->size(); }
  bool empty() const { return _items->empty(); }
  const T& operator[](std::size_t i) const { return (*_items)[i]; }
  auto begin() const { return _items->begin(); }
  auto end() const { return _items->end(); }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a._items == b._items || *a._items == *b._items;
  }

 private:
  static const std::shared_ptr<const std::vector<T>>& emptyList() {
    static const auto empty = std::make_shared<const std::vector<T>>();
    return empty;
  }
  std::shared_ptr<const std::vector<T>> _items;
};

// What an entry carries besides its index; shared by the copies of the entry.
struct LogEntryBody {
  std::string filePath;
  std::string text;
  std::string lowerText;  // for the case-insensitive filters
  std::optional<DateTime> timestamp;
  std::optional<LogLevel> logLevel;
};

class LogEntry {
 public:
  LogEntry(int index, std::shared_ptr<const LogEntryBody> body) : _index(index), _body(std::move(body)) {}
  LogEntry(int index, std::string filePath, std::string text, std::optional<DateTime> timestamp);

  int index() const { return _index; }
  const std::string& filePath() const { return _body->filePath; }
  const std::string& text() const { return _body->text; }
  const std::string& lowerText() const { return _body->lowerText; }
  const std::optional<DateTime>& timestamp() const { return _body->timestamp; }
  // Read from the text: the archive line form "(level)" or the bracket form "[W]".
  const std::optional<LogLevel>& logLevel() const { return _body->logLevel; }

  LogEntry withIndex(int index) const { return {index, _body}; }

  friend bool operator==(const LogEntry& a, const LogEntry& b) {
    return a._index == b._index &&
           (a._body == b._body || (a.filePath() == b.filePath() && a.text() == b.text() && a.timestamp() == b.timestamp()));
  }

 private:
  int _index;
  std::shared_ptr<const LogEntryBody> _body;
};

// The six levels shown by the viewer, in ascending order.
inline constexpr LogLevel kLogViewerLevels[] = {LogLevel::trace,   LogLevel::debug, LogLevel::info,
                                                LogLevel::warning, LogLevel::error, LogLevel::fatal};

// Which of the six levels are enabled.
class LogLevelSet {
 public:
  static LogLevelSet all() { return LogLevelSet(0x3f); }
  bool contains(LogLevel level) const { return (_bits & bit(level)) != 0; }
  LogLevelSet with(LogLevel level, bool enabled) const {
    return LogLevelSet(enabled ? (_bits | bit(level)) : (_bits & ~bit(level)));
  }
  bool operator==(const LogLevelSet&) const = default;

 private:
  explicit LogLevelSet(unsigned bits) : _bits(bits) {}
  static unsigned bit(LogLevel level) { return 1u << (levelValue(level) / 1000 - 1); }
  unsigned _bits;
};

struct LogState {
  std::string searchText;
  std::vector<std::string> excludedSearchTerms;
  LogLevelSet enabledLogLevels = LogLevelSet::all();
  std::vector<std::string> filePaths;
  std::vector<std::string> activeFilePaths;
  SharedList<std::vector<std::string>> fileLines;  // per entry of filePaths
  SharedList<LogEntry> visibleEntries;
  std::vector<std::string> readIssues;
  int targetEntryIndex = 0;
  std::optional<int> visibleTargetEntryIndex;
  bool showEntriesWithoutLevel = true;
  bool sortEntriesByTimestamp = false;
  std::optional<int> minimumEntryIndex;
  bool renumberEntriesByTimestamp = false;
  bool isLoadingFiles = false;

  // Sets both path lists: duplicates dropped (first one kept), active paths only when loaded.
  LogState withFiles(std::vector<std::string> filePaths, std::vector<std::string> activeFilePaths) const;

  bool operator==(const LogState&) const = default;
  std::string toString() const;
};

// Leading time of a line: "2026-12-16T10:00:00.123", with " " for "T", optional "Z" or offset, or
// the bracket form "[I] TIME: <time>". `matched` tells whether the line has such a leading time at
// all; the time itself is none when the text names no valid date and time.
struct LeadingTimestamp {
  bool matched = false;
  std::optional<DateTime> time;
};
LeadingTimestamp leadingTimestamp(std::string_view line);
std::optional<LogLevel> logLevelOfText(std::string_view text);

// The entries of the sources in order, indices counted across all of them. Fails when the two
// lists differ in length.
Result<std::string, std::vector<LogEntry>> parseLogEntries(const std::vector<std::string>& filePaths,
                                                          const std::vector<std::vector<std::string>>& lines);

// The last part of a path, "\" counting as a separator too.
std::string logFileNameOf(std::string_view path);

class LogReadingService {
 public:
  explicit LogReadingService(std::shared_ptr<const LogRecordCodec> codec) : _codec(std::move(codec)) {}
  Result<std::string, std::vector<std::pair<std::string, LogReadResult>>> read(const std::filesystem::path& file) const {
    return readLogSource(file, _codec.get());
  }

 private:
  std::shared_ptr<const LogRecordCodec> _codec;
};

class LogCubit : public Cubit<LogState> {
 public:
  using ReadOutcome = Result<std::string, std::vector<std::pair<std::string, LogReadResult>>>;
  using ReadSource = std::function<QCoro::Task<ReadOutcome>(std::string path)>;
  using PickFilePaths = std::function<QCoro::Task<std::optional<std::vector<std::string>>>()>;
  // The save-file dialog: title, allowed extensions, proposed name; the chosen path or none.
  using PickSavePath = std::function<QCoro::Task<std::optional<std::string>>(QString title, QStringList extensions,
                                                                              QString proposedName)>;

  // Without pickSavePath an export asks no one and writes nothing.
  LogCubit(std::vector<LoggingArchive*> archives, ReadSource readSource, PickFilePaths pickFilePaths,
           PickSavePath pickSavePath = {});
  ~LogCubit() override;

  QCoro::Task<> addFiles(std::vector<std::string> paths);
  QCoro::Task<> replaceFiles(std::vector<std::string> paths);
  void clearFiles();
  QCoro::Task<> reloadFiles();
  QCoro::Task<> pickAdditionalFiles();
  QCoro::Task<> pickReplacementFiles();
  QCoro::Task<> loadAppLogs();
  bool canLoadAppLogs() const { return !_archives.empty(); }

  void toggleFileActive(const std::string& path);
  void setFileActive(const std::string& path, bool active);
  void setSearchText(std::string text);
  void addExcludedSearchTerm(const std::string& term);
  void removeExcludedSearchTerm(const std::string& term);
  void setLogLevelEnabled(LogLevel level, bool enabled);
  void setEntriesWithoutLevelVisible(bool visible);
  void enableAllLogLevels();
  void setMinimumEntryIndex(std::optional<int> index);
  void setTimestampSorting(bool enabled);
  void toggleTimestampSorting() { setTimestampSorting(!state().sortEntriesByTimestamp); }
  void setTimestampRenumbering(bool enabled);
  void toggleTimestampRenumbering() { setTimestampRenumbering(!state().renumberEntriesByTimestamp); }

  void setTargetEntryIndex(int index);
  std::optional<int> findVisibleEntryIndex(int index) const;

  std::vector<std::string> exportableFilePaths() const;
  // The saved file's path, or none when the dialog was cancelled. Throws std::logic_error for a
  // path that is not exportable.
  QCoro::Task<std::optional<std::string>> exportFileAsText(std::string path, bool filtered);

  // The filtering step alone, for measuring it.
  static std::vector<LogEntry> filterEntries(const std::vector<LogEntry>& entries, const LogState& state);

 private:
  QCoro::Task<> reload(std::vector<std::string> initialIssues);
  void emitFiltered(LogState next);

  std::vector<LoggingArchive*> _archives;
  ReadSource _readSource;
  PickFilePaths _pickFilePaths;
  PickSavePath _pickSavePath;
  std::map<std::string, LoggingArchive*> _archiveByPath;
  std::uint64_t _loadGeneration = 0;
  std::shared_ptr<const std::vector<LogEntry>> _entries;
  // Closing only marks the holder; running loads check it after every wait.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quantorium
