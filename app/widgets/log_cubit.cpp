/*
 * Turns log files into numbered entries and publishes the filtered, ordered view of them as a
 * LogState. A load reads the paths one after another, then splits the records into lines and
 * groups the lines into entries in a worker, and the result replaces _entries. Filter and order
 * setters copy the state, change a field and pass it to emitFiltered, which runs filterEntries
 * over _entries again without reading a file. Loads may overlap: _loadGeneration marks the newest
 * one, and an older one gives up at its next check after a wait. Coroutines hold their own copy of
 * _alive, so they can tell that the cubit is gone before touching its members.
 */
#include "widgets/log_cubit.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "foundation/ascii_case.h"
#include "foundation/worker.h"
#include "core/logging_archive.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `pos`; -1 when any is missing.
int digitsAt(std::string_view s, std::size_t pos, std::size_t count) {
  // Checked before the loop, so a position near the end of the text gives -1 instead of reading
  // past it.
  if (pos + count > s.size()) return -1;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!isDigit(s[pos + i])) return -1;
    value = value * 10 + (s[pos + i] - '0');
  }
  return value;
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March, so
// the leap day falls at the end of a year and month lengths follow one formula. For 1970-01-01 the
// year becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Local-time offsets looked up once per hour of a day: a day of logs needs a few dozen lookups.
std::int64_t localOffsetSeconds(std::int64_t localSeconds) {
  // One cache per thread, so the parsing worker and the UI thread need no lock.
  thread_local std::unordered_map<std::int64_t, std::int64_t> cache;
  // Rounds down for times before 1970 too: -1 second belongs to hour -1, while plain division
  // would put it in hour 0.
  const std::int64_t hour = localSeconds / 3600 - (localSeconds % 3600 < 0 ? 1 : 0);
  if (auto it = cache.find(hour); it != cache.end()) return it->second;
  const QDateTime asUtc = QDateTime::fromSecsSinceEpoch(hour * 3600, QTimeZone::utc());
  // The same date and clock reading, now taken as local time; its distance from UTC is the offset
  // wanted.
  const QDateTime asLocal(asUtc.date(), asUtc.time(), Qt::LocalTime);
  const std::int64_t offset = asLocal.isValid() ? asLocal.offsetFromUtc() : 0;
  // Bounds the memory when the logs name very many different hours; dropped offsets are simply
  // looked up again.
  if (cache.size() > 100'000) cache.clear();
  cache.emplace(hour, offset);
  return offset;
}

// The time text pattern at `pos`: date, "T" or " ", time, fraction of 1-6 digits, "Z" or an offset.
// Returns the length matched, 0 when the pattern does not match; fills the time when valid.
std::size_t matchTime(std::string_view s, std::size_t pos, std::optional<DateTime>& out) {
  const int year = digitsAt(s, pos, 4);
  // The fixed part "YYYY-MM-DDTHH:MM:SS" is 19 characters, so this one length check covers the
  // separator reads below up to pos + 16.
  if (year < 0 || pos + 19 > s.size() || s[pos + 4] != '-') return 0;
  const int month = digitsAt(s, pos + 5, 2);
  if (month < 0 || s[pos + 7] != '-') return 0;
  const int day = digitsAt(s, pos + 8, 2);
  if (day < 0 || (s[pos + 10] != 'T' && s[pos + 10] != ' ')) return 0;
  const int hour = digitsAt(s, pos + 11, 2);
  if (hour < 0 || s[pos + 13] != ':') return 0;
  const int minute = digitsAt(s, pos + 14, 2);
  if (minute < 0 || s[pos + 16] != ':') return 0;
  const int second = digitsAt(s, pos + 17, 2);
  if (second < 0) return 0;
  std::size_t end = pos + 19;
  std::int64_t micros = 0;
  // A point without a digit after it stays outside the match, so "10:00:00." ends at the seconds.
  if (end + 1 < s.size() && s[end] == '.' && isDigit(s[end + 1])) {
    std::size_t digits = 0;
    while (digits < 6 && end + 1 + digits < s.size() && isDigit(s[end + 1 + digits])) {
      micros = micros * 10 + (s[end + 1 + digits] - '0');
      ++digits;
    }
    // Scales a short fraction to microseconds: ".5" is read as 5 and multiplied by 10 five times,
    // giving 500000.
    for (std::size_t i = digits; i < 6; ++i) micros *= 10;
    end += 1 + digits;
  }
  std::optional<std::int64_t> offsetSeconds;
  if (end < s.size() && s[end] == 'Z') {
    offsetSeconds = 0;
    ++end;
  } else if (end < s.size() && (s[end] == '+' || s[end] == '-')) {
    const int oh = digitsAt(s, end + 1, 2);
    // The colon is optional, so "+02:30" and "+0230" both match. If the hour or minute digits are
    // missing, the end stays before the sign and the time counts as local.
    std::size_t mpos = end + 3;
    if (oh >= 0 && mpos < s.size() && s[mpos] == ':') ++mpos;
    const int om = oh >= 0 ? digitsAt(s, mpos, 2) : -1;
    if (oh >= 0 && om >= 0) {
      // "+02:30" gives 2 * 3600 + 30 * 60 = 9000 seconds, "-02:30" gives -9000. The offset is
      // subtracted below to reach UTC.
      offsetSeconds = (s[end] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
      end = mpos + 2;
    }
  }
  // February is listed with 29 days; the check below rejects the 29th in years that are not leap
  // years.
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const bool valid = month >= 1 && month <= 12 && day >= 1 && day <= kDaysInMonth[month - 1] &&
                     !(month == 2 && day == 29 && !leap) && hour <= 23 && minute <= 59 && second <= 59;
  // Text with the right shape but an impossible date, such as 2026-02-30, still returns its
  // length. Callers thereby treat the line as having a leading time, with no value.
  if (!valid) {
    out.reset();
    return end - pos;
  }
  const std::int64_t fieldSeconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                                    hour * 3600 + minute * 60 + second;
  if (offsetSeconds) {
    out = DateTime::utc((fieldSeconds - *offsetSeconds) * 1'000'000 + micros);
  } else {
    out = DateTime::local((fieldSeconds - localOffsetSeconds(fieldSeconds)) * 1'000'000 + micros);
  }
  return end - pos;
}

// Ignores ASCII case and takes the one-letter forms as well as the full words, so it serves both
// word tables below.
std::optional<LogLevel> levelOfWord(std::string_view word) {
  std::string lower(word);
  lower = asciiLower(lower);
  if (lower == "t" || lower == "trace") return LogLevel::trace;
  if (lower == "d" || lower == "debug") return LogLevel::debug;
  if (lower == "i" || lower == "info") return LogLevel::info;
  if (lower == "w" || lower == "warn" || lower == "warning") return LogLevel::warning;
  if (lower == "e" || lower == "error") return LogLevel::error;
  if (lower == "f" || lower == "fatal") return LogLevel::fatal;
  return std::nullopt;
}

// Matching is case-sensitive and needs the closing bracket right after the word, so "WARN" cannot
// match inside "[WARNING]" and the order of the table does not matter.
constexpr std::string_view kBracketWords[] = {"TRACE", "DEBUG", "INFO", "WARNING", "WARN", "ERROR", "FATAL",
                                              "T",     "D",     "I",    "W",       "E",    "F"};
constexpr std::string_view kArchiveWords[] = {"trace", "debug", "info", "warning", "error", "fatal"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// "[WORD]" at the start; the word, or empty.
std::string_view bracketWord(std::string_view s) {
  if (s.empty() || s[0] != '[') return {};
  for (std::string_view word : kBracketWords) {
    if (s.size() >= word.size() + 2 && s.substr(1, word.size()) == word && s[word.size() + 1] == ']') {
      // The view points into the caller's text. Its length plus 2 is the position just after the
      // closing bracket, which both callers rely on.
      return s.substr(1, word.size());
    }
  }
  return {};
}

// Entry texts, the search text and excluded terms all go through this function, so a plain
// substring search between them ignores case. Text that is pure ASCII skips the conversion to
// QString and back.
std::string lowercase(const std::string& text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Keeps the first of equal items and the order of the rest.
std::vector<std::string> dedupe(std::vector<std::string> items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto& item : items) {
    // The set stores its own copy, so moving the item out afterwards leaves the lookup intact.
    if (seen.insert(item).second) out.push_back(std::move(item));
  }
  return out;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

// Tries a time at the very start, then the bracket form. In "[I] TIME: 2026-12-16T10:00:00" the
// word is "I", the scan goes on at 3, and blanks are required both before "TIME:" and after it.
LeadingTimestamp leadingTimestamp(std::string_view line) {
  LeadingTimestamp result;
  if (matchTime(line, 0, result.time) > 0) {
    result.matched = true;
    return result;
  }
  const std::string_view word = bracketWord(line);
  if (word.empty()) return result;
  std::size_t pos = word.size() + 2;
  const std::size_t blanks = pos;
  while (pos < line.size() && isBlank(line[pos])) ++pos;
  if (pos == blanks || line.substr(pos, 5) != "TIME:") return result;
  pos += 5;
  const std::size_t afterColon = pos;
  while (pos < line.size() && isBlank(line[pos])) ++pos;
  if (pos == afterColon) return result;
  std::optional<DateTime> time;
  if (matchTime(line, pos, time) == 0) return result;
  result.matched = true;
  result.time = time;
  return result;
}

// Accepts "(info)" at the start or after a leading time and blanks, but the bracket form just at
// the very start of the text. parseLogEntries also uses a level found here as the sign that a new
// entry begins.
std::optional<LogLevel> logLevelOfText(std::string_view text) {
  std::size_t pos = 0;
  std::optional<DateTime> ignored;
  if (const std::size_t timeLength = matchTime(text, 0, ignored); timeLength > 0) {
    std::size_t after = timeLength;
    while (after < text.size() && isBlank(text[after])) ++after;
    if (after > timeLength) pos = after;  // the time must be followed by blanks to count
  }
  if (pos < text.size() && text[pos] == '(') {
    for (std::string_view word : kArchiveWords) {
      const std::size_t close = pos + 1 + word.size();
      if (close < text.size() && text.substr(pos + 1, word.size()) == word && text[close] == ')') {
        // The word must be followed by the end, a colon or a blank, so "(info): started" has a
        // level while "(info)started" has none.
        if (close + 1 == text.size() || text[close + 1] == ':' || isBlank(text[close + 1])) return levelOfWord(word);
      }
    }
  }
  const std::string_view word = bracketWord(text);
  if (word.empty()) return std::nullopt;
  const std::size_t after = word.size() + 2;
  if (after == text.size() || isBlank(text[after])) return levelOfWord(word);
  return std::nullopt;
}

// Lowercasing and level detection happen once here, so filtering needs neither. Both read the text
// and must come before it is moved into the body.
LogEntry::LogEntry(int index, std::string filePath, std::string text, std::optional<DateTime> timestamp) : _index(index) {
  auto body = std::make_shared<LogEntryBody>();
  body->filePath = std::move(filePath);
  body->lowerText = lowercase(text);
  body->logLevel = logLevelOfText(text);
  body->text = std::move(text);
  body->timestamp = timestamp;
  _body = std::move(body);
}

// A line with a leading time or a level opens an entry, and lines without either, such as a stack
// trace, join the one before. Lines ahead of the first such line in a source form an entry of
// their own without a time. An entry does not span two sources.
Result<std::string, std::vector<LogEntry>> parseLogEntries(const std::vector<std::string>& filePaths,
                                                          const std::vector<std::vector<std::string>>& lines) {
  if (filePaths.size() != lines.size()) return Failure(std::string("Each file path must have a corresponding list of lines"));
  std::vector<LogEntry> entries;
  for (std::size_t f = 0; f < filePaths.size(); ++f) {
    // Pointers into the caller's lines, which stay unchanged during the call, so text is copied
    // once, when the entry is built.
    std::vector<const std::string*> buffer;
    std::optional<DateTime> current;
    auto flush = [&] {
      if (buffer.empty()) return;
      // The line breaks between the lines: three lines need two.
      std::size_t length = buffer.size() - 1;
      for (const std::string* line : buffer) length += line->size();
      std::string text;
      text.reserve(length);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (i > 0) text += '\n';
        text += *buffer[i];
      }
      // The entry count so far is the index. If the first source gives entries 0 to 4, the second
      // starts at 5.
      entries.emplace_back(static_cast<int>(entries.size()), filePaths[f], std::move(text), current);
      buffer.clear();
    };
    for (const std::string& line : lines[f]) {
      const LeadingTimestamp stamp = leadingTimestamp(line);
      if (stamp.matched || logLevelOfText(line)) {
        // Must run before the new time is stored, because the buffered lines belong to the
        // previous one.
        flush();
        current = stamp.time;
      }
      buffer.push_back(&line);
    }
    flush();
  }
  return Success(std::move(entries));
}

// A path without a separator is returned whole, and one that ends in a separator gives an empty
// name.
std::string logFileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Leaves fileLines and visibleEntries as they were. A caller that changes the set of files must
// reload or clear them, since fileLines is matched to filePaths by position.
LogState LogState::withFiles(std::vector<std::string> files, std::vector<std::string> active) const {
  LogState next = *this;
  next.filePaths = dedupe(std::move(files));
  std::vector<std::string> kept;
  for (auto& path : dedupe(std::move(active))) {
    if (contains(next.filePaths, path)) kept.push_back(std::move(path));
  }
  next.activeFilePaths = std::move(kept);
  return next;
}

std::string LogState::toString() const {
  return "LogState(files: " + std::to_string(filePaths.size()) + ", visible: " + std::to_string(visibleEntries.size()) +
         ", loading: " + (isLoadingFiles ? "true" : "false") + ")";
}

LogCubit::LogCubit(std::vector<LoggingArchive*> archives, ReadSource readSource, PickFilePaths pickFilePaths,
                   PickSavePath pickSavePath)
    : Cubit(LogState{}),
      _readSource(std::move(readSource)),
      _pickFilePaths(std::move(pickFilePaths)),
      _pickSavePath(std::move(pickSavePath)),
      _entries(std::make_shared<const std::vector<LogEntry>>()) {
  for (LoggingArchive* archive : archives) {
    // Null archives are dropped and repeated ones kept once, so loadAppLogs can use each pointer
    // without a check.
    if (archive && std::find(_archives.begin(), _archives.end(), archive) == _archives.end()) _archives.push_back(archive);
  }
  if (!_pickSavePath) {
    _pickSavePath = [](QString, QStringList, QString) -> QCoro::Task<std::optional<std::string>> {
      // Returning no path makes exportFileAsText end as it does after a cancelled dialog.
      zelvoLog()->error("LogCubit has no save dialog to ask for the export's target");
      co_return std::nullopt;
    };
  }
}

// Running coroutines share this flag and read it before any member, so it must outlive the cubit.
LogCubit::~LogCubit() { *_alive = false; }

// Paths already loaded are not listed twice, but an inactive one becomes active again. New paths
// go to the end, so the lines already loaded keep their positions until the reload, which reads
// all files anew, is done.
QCoro::Task<> LogCubit::addFiles(std::vector<std::string> paths) {
  std::vector<std::string> files = state().filePaths;
  std::vector<std::string> active = state().activeFilePaths;
  files.insert(files.end(), paths.begin(), paths.end());
  active.insert(active.end(), paths.begin(), paths.end());
  emit(state().withFiles(std::move(files), std::move(active)));
  co_await reloadFiles();
}

QCoro::Task<> LogCubit::replaceFiles(std::vector<std::string> paths) {
  // Emptied before the read starts, so a filter changed during loading does not bring back entries
  // of the old files.
  _entries = std::make_shared<const std::vector<LogEntry>>();
  LogState next = state().withFiles(paths, paths);
  next.fileLines = {};
  next.visibleEntries = {};
  next.readIssues.clear();
  next.visibleTargetEntryIndex.reset();
  emit(std::move(next));
  co_await reloadFiles();
}

void LogCubit::clearFiles() {
  // Makes a running load stop at its next check. That load then leaves the loading flag alone, so
  // it is cleared below.
  ++_loadGeneration;
  _archiveByPath.clear();
  _entries = std::make_shared<const std::vector<LogEntry>>();
  LogState next = state().withFiles({}, {});
  next.fileLines = {};
  next.visibleEntries = {};
  next.readIssues.clear();
  next.visibleTargetEntryIndex.reset();
  next.isLoadingFiles = false;
  emit(std::move(next));
}

QCoro::Task<> LogCubit::reloadFiles() { return reload({}); }

// Reads all of the state's paths and publishes lines, entries and issues together at the end. A
// path that fails adds an issue and keeps an empty place, and the others are still read. The
// initial issues let loadAppLogs keep its own messages, since the issue list is replaced as a
// whole.
QCoro::Task<> LogCubit::reload(std::vector<std::string> initialIssues) {
  auto alive = _alive;
  const std::uint64_t generation = ++_loadGeneration;
  const std::vector<std::string> snapshot = state().filePaths;
  std::vector<std::string> issues = std::move(initialIssues);
  {
    LogState loading = state();
    loading.isLoadingFiles = true;
    emit(std::move(loading));
  }
  // Records per path, split into lines and parsed beside the UI thread: a large day takes a while.
  std::vector<std::vector<std::string>> records(snapshot.size());
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    const std::string& path = snapshot[i];
    ReadOutcome outcome = Failure(std::string("no answer"));
    try {
      outcome = co_await _readSource(path);
    } catch (const std::exception& e) {
      outcome = Failure(std::string(e.what()));
    }
    // Must follow each wait, with the alive flag tested first because the other two tests read
    // members. A superseded load leaves isLoadingFiles set, as the newer one is responsible for
    // it.
    if (!*alive || isClosed() || _loadGeneration != generation) co_return;
    if (outcome.isSuccess()) {
      auto sources = std::move(outcome).value();
      // One path can yield several sources. Their records are joined under the path's own
      // position, which keeps fileLines in step with filePaths.
      for (auto& [source, result] : sources) {
        for (const LogReadIssue& issue : result.issues) issues.push_back(source + ": " + issue.toString());
        if (records[i].empty()) {
          records[i] = std::move(result.records);
        } else {
          records[i].insert(records[i].end(), std::make_move_iterator(result.records.begin()),
                            std::make_move_iterator(result.records.end()));
        }
      }
    } else {
      issues.push_back("Cannot read " + path + ": " + outcome.failure().value_or(""));
    }
  }
  struct Parsed {
    std::shared_ptr<const std::vector<std::vector<std::string>>> lines;
    std::shared_ptr<const std::vector<LogEntry>> entries;
  };
  auto sharedRecords = std::make_shared<std::vector<std::vector<std::string>>>(std::move(records));
  // The worker gets copies and shared pointers and uses no member, so the cubit may be destroyed
  // while it runs.
  auto [sharedLines, parsed] = co_await runInWorker("log-entries", [snapshot, sharedRecords](const CancellationToken&) {
    auto lines = std::make_shared<std::vector<std::vector<std::string>>>(sharedRecords->size());
    for (std::size_t i = 0; i < sharedRecords->size(); ++i) {
      for (const std::string& record : (*sharedRecords)[i]) {
        std::size_t start = 0;
        // The text after the last line break counts as a line too: "a\nb" gives two lines, "a\n"
        // gives "a" and an empty line, and an empty record gives one empty line.
        while (true) {
          const std::size_t end = record.find('\n', start);
          (*lines)[i].emplace_back(record.substr(start, end == std::string::npos ? std::string::npos : end - start));
          if (end == std::string::npos) break;
          start = end + 1;
        }
      }
    }
    // Releases the raw records before the entries make their own copies of the text.
    sharedRecords->clear();
    auto entries = parseLogEntries(snapshot, *lines);
    // Parsing cannot fail here, because there is one list of lines for each path in the snapshot.
    return Parsed{lines, std::make_shared<const std::vector<LogEntry>>(std::move(entries).value())};
  });
  if (!*alive || isClosed() || _loadGeneration != generation) co_return;
  _entries = std::move(parsed);
  // Starts from the present state, so filters changed while the files were being read are kept.
  LogState next = state();
  next.fileLines = SharedList<std::vector<std::string>>(sharedLines);
  next.readIssues = std::move(issues);
  next.isLoadingFiles = false;
  emitFiltered(std::move(next));
}

QCoro::Task<> LogCubit::pickAdditionalFiles() {
  auto alive = _alive;
  auto paths = co_await _pickFilePaths();
  if (!*alive || isClosed() || !paths) co_return;
  co_await addFiles(std::move(*paths));
}

QCoro::Task<> LogCubit::pickReplacementFiles() {
  auto alive = _alive;
  auto paths = co_await _pickFilePaths();
  // A cancelled dialog leaves the state as it is.
  if (!*alive || isClosed() || !paths) co_return;
  co_await replaceFiles(std::move(*paths));
}

// Adds the archives' live files to those already loaded, then reloads everything. An archive that
// throws or fails to flush adds an issue, and the remaining ones are still asked.
QCoro::Task<> LogCubit::loadAppLogs() {
  if (_archives.empty()) co_return;
  auto alive = _alive;
  const std::uint64_t generation = ++_loadGeneration;
  {
    LogState loading = state();
    loading.isLoadingFiles = true;
    emit(std::move(loading));
  }
  std::vector<std::string> issues;
  std::vector<std::pair<std::string, LoggingArchive*>> found;
  for (LoggingArchive* archive : _archives) {
    try {
      auto flushed = archive->flush();
      if (flushed.isFailure()) throw std::runtime_error(flushed.failure().value_or("flush failed"));
      for (const auto& file : archive->activeLogFiles()) {
        const std::string path = file.string();
        if (std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.first == path; })) {
          found.emplace_back(path, archive);
        }
      }
    } catch (const std::exception& e) {
      issues.push_back(std::string("Cannot load app logs: ") + e.what());
    }
    if (!*alive || isClosed() || _loadGeneration != generation) co_return;
  }
  if (found.empty()) {
    LogState next = state();
    next.isLoadingFiles = false;
    issues.push_back("No active app log files are available");
    next.readIssues = std::move(issues);
    emitFiltered(std::move(next));
    co_return;
  }
  std::vector<std::string> files = state().filePaths;
  std::vector<std::string> active = state().activeFilePaths;
  for (const auto& [path, archive] : found) {
    _archiveByPath.emplace(path, archive);
    // Unlike addFiles, a path already loaded keeps its active or inactive choice.
    if (!contains(files, path)) {
      files.push_back(path);
      active.push_back(path);
    }
  }
  emit(state().withFiles(std::move(files), std::move(active)));
  co_await reload(std::move(issues));
}

void LogCubit::toggleFileActive(const std::string& path) { setFileActive(path, !contains(state().activeFilePaths, path)); }

void LogCubit::setFileActive(const std::string& path, bool active) {
  if (!contains(state().filePaths, path)) return;
  std::vector<std::string> paths = state().activeFilePaths;
  // Removing first and then appending avoids duplicates; a path set active again moves to the end
  // of the list.
  std::erase(paths, path);
  if (active) paths.push_back(path);
  emitFiltered(state().withFiles(state().filePaths, std::move(paths)));
}

void LogCubit::setSearchText(std::string text) {
  LogState next = state();
  next.searchText = std::move(text);
  emitFiltered(std::move(next));
}

void LogCubit::addExcludedSearchTerm(const std::string& term) {
  const std::string normalized = lowercase(trimmed(term));
  // An empty term must not get in: it is found in every text and would hide all entries.
  if (normalized.empty() || contains(state().excludedSearchTerms, normalized)) return;
  LogState next = state();
  next.excludedSearchTerms.push_back(normalized);
  emitFiltered(std::move(next));
}

void LogCubit::removeExcludedSearchTerm(const std::string& term) {
  LogState next = state();
  std::erase(next.excludedSearchTerms, lowercase(trimmed(term)));
  emitFiltered(std::move(next));
}

void LogCubit::setLogLevelEnabled(LogLevel level, bool enabled) {
  LogState next = state();
  next.enabledLogLevels = next.enabledLogLevels.with(level, enabled);
  emitFiltered(std::move(next));
}

void LogCubit::setEntriesWithoutLevelVisible(bool visible) {
  LogState next = state();
  next.showEntriesWithoutLevel = visible;
  emitFiltered(std::move(next));
}

void LogCubit::enableAllLogLevels() {
  LogState next = state();
  next.enabledLogLevels = LogLevelSet::all();
  next.showEntriesWithoutLevel = true;
  emitFiltered(std::move(next));
}

void LogCubit::setMinimumEntryIndex(std::optional<int> index) {
  LogState next = state();
  // A negative index removes the limit.
  next.minimumEntryIndex = index && *index >= 0 ? index : std::nullopt;
  emitFiltered(std::move(next));
}

void LogCubit::setTimestampSorting(bool enabled) {
  LogState next = state();
  next.sortEntriesByTimestamp = enabled;
  // Renumbering depends on sorting, so switching sorting off ends it, and switching renumbering on
  // below turns sorting on.
  if (!enabled) next.renumberEntriesByTimestamp = false;
  emitFiltered(std::move(next));
}

void LogCubit::setTimestampRenumbering(bool enabled) {
  LogState next = state();
  next.renumberEntriesByTimestamp = enabled;
  if (enabled) next.sortEntriesByTimestamp = true;
  emitFiltered(std::move(next));
}

void LogCubit::setTargetEntryIndex(int index) {
  LogState next = state();
  next.targetEntryIndex = index;
  // The visible entries do not change, so a lookup in the current list is enough and no filtering
  // runs.
  next.visibleTargetEntryIndex = findVisibleEntryIndex(index);
  emit(std::move(next));
}

// Turns an entry's index into its position in the visible list: with visible indices 4, 9 and 12,
// index 9 gives 1. The search is linear because sorting by time can leave the indices out of
// order.
std::optional<int> LogCubit::findVisibleEntryIndex(int index) const {
  const auto& visible = state().visibleEntries;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    if (visible[i].index() == index) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::vector<std::string> LogCubit::exportableFilePaths() const {
  const LogState& s = state();
  std::vector<std::string> paths;
  // While a load runs, filePaths may already be ahead of fileLines, so nothing is offered.
  if (s.isLoadingFiles) return paths;
  for (std::size_t i = 0; i < s.filePaths.size(); ++i) {
    if (contains(s.activeFilePaths, s.filePaths[i]) && i < s.fileLines.size() && !s.fileLines[i].empty()) {
      paths.push_back(s.filePaths[i]);
    }
  }
  return paths;
}

// The text is collected before the dialog opens, because the state may change during the wait.
// Nothing after the wait uses a member, so no alive check is needed.
QCoro::Task<std::optional<std::string>> LogCubit::exportFileAsText(std::string path, bool filtered) {
  if (!contains(exportableFilePaths(), path)) throw std::logic_error("Choose an active log file with readable contents");
  const LogState& s = state();
  std::string text;
  bool first = true;
  auto append = [&](const std::string& piece) {
    if (!first) text += '\n';
    text += piece;
    first = false;
  };
  if (filtered) {
    for (const LogEntry& entry : s.visibleEntries) {
      if (entry.filePath() == path) append(entry.text());
    }
  } else {
    const auto at = std::find(s.filePaths.begin(), s.filePaths.end(), path) - s.filePaths.begin();
    // The position is valid because exportableFilePaths lists just paths that have lines.
    for (const std::string& line : s.fileLines[static_cast<std::size_t>(at)]) append(line);
  }
  const std::string base = logFileNameOf(path);
  const std::size_t dot = base.rfind('.');
  // Removes the last extension but keeps a name that merely starts with a point: "app.1.log" gives
  // "app.1", ".log" stays ".log".
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  const std::string proposed = filtered ? stem + "-filtered.txt" : stem + ".txt";
  auto target = co_await _pickSavePath(QStringLiteral("Export log as readable text"), {QStringLiteral("txt")},
                                       QString::fromStdString(proposed));
  if (!target) co_return std::nullopt;
  QFile file(QString::fromStdString(*target));
  // Fewer bytes written than asked for counts as a failure, like a file that cannot be opened.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    throw std::runtime_error("Cannot write " + *target + ": " + file.errorString().toStdString());
  }
  co_return target;
}

std::vector<LogEntry> LogCubit::filterEntries(const std::vector<LogEntry>& all, const LogState& s) {
  std::vector<LogEntry> ordered;
  const std::vector<LogEntry>* source = &all;
  if (s.sortEntriesByTimestamp) {
    // Entries without a time sort as local midnight of 1970-01-01, which puts them ahead of
    // entries with later times. Milliseconds times 1000 match the microseconds of the other keys.
    static const std::int64_t epochLocal =
        QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
    // Sorting keys rather than entries keeps the shared bodies' counters out of the swaps.
    std::vector<std::pair<std::int64_t, std::uint32_t>> keys(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto& time = all[i].timestamp();
      keys[i] = {time ? time->microsecondsSinceEpoch() : epochLocal, static_cast<std::uint32_t>(i)};
    }
    // Entries are in index order, so ties fall back to the index through the position.
    std::sort(keys.begin(), keys.end());
    ordered.reserve(all.size());
    for (const auto& [time, at] : keys) ordered.push_back(all[at]);
    if (s.renumberEntriesByTimestamp) {
      // The copy with a new index shares the body, and _entries keeps the original numbers, so
      // switching renumbering off restores them.
      for (std::size_t i = 0; i < ordered.size(); ++i) ordered[i] = ordered[i].withIndex(static_cast<int>(i));
    }
    source = &ordered;
  }
  const std::string search = lowercase(s.searchText);
  const std::unordered_set<std::string> active(s.activeFilePaths.begin(), s.activeFilePaths.end());
  std::vector<LogEntry> kept;
  kept.reserve(source->size());
  // Neighbouring entries often come from the same file, so the set is asked again just when the
  // path changes. The pointer stays valid because the source list is not altered during the loop.
  const std::string* lastPath = nullptr;
  bool lastActive = false;
  for (const LogEntry& entry : *source) {
    if (lastPath == nullptr || *lastPath != entry.filePath()) {
      lastPath = &entry.filePath();
      lastActive = active.contains(entry.filePath());
    }
    if (!lastActive) continue;
    // Compares the index after any renumbering, so with renumbering on a minimum of 10 skips the
    // ten earliest entries.
    if (s.minimumEntryIndex && entry.index() < *s.minimumEntryIndex) continue;
    if (entry.text().empty()) continue;
    if (!search.empty() && entry.lowerText().find(search) == std::string::npos) continue;
    bool excluded = false;
    for (const std::string& term : s.excludedSearchTerms) {
      if (entry.lowerText().find(term) != std::string::npos) {
        excluded = true;
        break;
      }
    }
    if (excluded) continue;
    // An entry with a level obeys the level set, and one without obeys its own switch.
    if (entry.logLevel() ? !s.enabledLogLevels.contains(*entry.logLevel()) : !s.showEntriesWithoutLevel) continue;
    kept.push_back(entry);
  }
  return kept;
}

// Filters the loaded entries by the given state and emits it with the result. The target's
// position is worked out anew, since any filter or order change can move or hide it; it stays
// unset when the target is not visible.
void LogCubit::emitFiltered(LogState next) {
  std::vector<LogEntry> kept = filterEntries(*_entries, next);
  next.visibleTargetEntryIndex.reset();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].index() == next.targetEntryIndex) {
      next.visibleTargetEntryIndex = static_cast<int>(i);
      break;
    }
  }
  next.visibleEntries = SharedList<LogEntry>(std::move(kept));
  emit(std::move(next));
}

}  // namespace quantorium
