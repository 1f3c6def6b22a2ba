/*
 * Keeps log files in one folder per day, removes old days and earlier exports, and packs a day
 * into a ZIP. An archive must be initialized before loggers are added; each added logger gets a
 * listener that passes its lines to a LogRecordWriter, and the registration list ties the two
 * together for flushing and disposal. An export flushes those writers, then reads the day folder
 * back, re-encrypts it where a codec is set and commits the ZIP from a temporary file. Free
 * functions do the listing and packing without the archive object, which lets worker threads run
 * them. Each thread finds its archive through thread-local pointers.
 */
#include "core/logging_archive.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "core/atomic_file.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "core/log_record_reader.h"
#include "core/measurement_file_names.h"
#include "core/zip_archive.h"

namespace quantorium {

namespace {

// The text must be a number up to its last character: "07" gives 7, while "7a", an empty text and
// a value too large for int give nullopt.
std::optional<int> wholeNumber(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

SystemTime localMidnight(SystemTime time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  localtime_r(&t, &parts);
  // tm_year counts from 1900 and tm_mon from 0, so 15 June 2024 arrives as 124 and 5 and is passed
  // on as 2024 and 6.
  return localDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

bool isArchiveName(const std::string& name) {
  for (auto logger : kNamedLoggers) {
    if (archiveName(logger) == name) return true;
  }
  return false;
}

// The files an archive writes into a day folder: "<logger>-<writer id>.zelvo_log", and
// "<logger>.log" when it ran without a codec.
bool isArchiveLogFile(const std::filesystem::path& file) {
  // Matches the shape of the name, not this archive's own writer id, so files left by earlier
  // archives are recognised too. Static, so the expression is compiled once.
  static const std::regex encrypted(R"(^[A-Za-z][A-Za-z0-9_]*-[0-9a-f]{32}\.zelvo_log$)");
  const std::string name = file.filename().string();
  if (std::regex_match(name, encrypted)) return true;
  return file.extension() == ".log" && isArchiveName(file.stem().string());
}

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // packDay() turns this exception into a Failure, so one unreadable file ends the whole export.
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Reencoded {
  std::string bytes;
  bool preservedAny = false;
};

// Every line becomes an encrypted record under the codec's writing key, except records that can
// be kept as they are.
Result<std::string, Reencoded> reencode(std::string_view bytes, const LogRecordCodec& codec) {
  std::string_view tail;
  auto lines = splitLines(bytes, tail);
  std::vector<std::string> out;
  Reencoded result;
  auto treat = [&](std::string_view line) -> bool {
    line = withoutByteOrderMark(line);
    // The carriage return of a "\r\n" ending goes before the line is examined, so it neither
    // reaches the record check nor ends up inside an encoded record.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (canPreserveEncryptedLogRecord(line, codec)) {
      out.emplace_back(line);
      result.preservedAny = true;
      return true;
    }
    if (!isValidUtf8(line)) return false;
    out.push_back(codec.encode(line));
    return true;
  };
  for (auto line : lines) {
    if (!treat(line)) return Failure(std::string("A log line is not valid UTF-8 text"));
  }
  // Once a record has been preserved, a last piece without a line feed is left out, since it may
  // be a record still being appended. In a file with no preserved record it is handled like any
  // other line, so the text "a\nb" yields two records.
  if (!tail.empty() && !result.preservedAny && !treat(tail)) {
    return Failure(std::string("A log line is not valid UTF-8 text"));
  }
  for (const auto& line : out) result.bytes += line + "\n";
  return Success(std::move(result));
}

// Drops the last extension and keeps the folders: "sub/app.log" becomes "sub/app".
std::string withoutExtension(const std::string& relative) {
  const std::filesystem::path path(relative);
  const std::string parent = path.parent_path().generic_string();
  return (parent.empty() ? "" : parent + "/") + path.stem().string();
}

// Returns the candidate itself when it is free, otherwise numbers it from 2: a second "app.log"
// becomes "app-2.log" and a third "app-3.log". Each name returned is also recorded in taken.
std::string uniqueName(const std::string& candidate, std::set<std::string>& taken) {
  if (taken.insert(candidate).second) return candidate;
  const std::filesystem::path path(candidate);
  const std::string extension = path.extension().string();
  const std::string base = candidate.substr(0, candidate.size() - extension.size());
  for (int n = 2;; ++n) {
    std::string name = base + "-" + std::to_string(n) + extension;
    if (taken.insert(name).second) return name;
  }
}

// The archive a scope installed on this thread; owned by whoever made the scope.
thread_local LoggingArchive* current = nullptr;
// The archive of a thread nobody installed one on, made on first use.
thread_local std::unique_ptr<LoggingArchive> unscoped;

}  // namespace

std::string createLogWriterId() { return randomHex(16); }

// The day folder is fixed here from the date part of the local time, such as "2024-06-15". An
// archive that lives past midnight goes on writing to the folder of the day it was made.
LoggingArchive::LoggingArchive(Clock& clock)
    : _clock(clock),
      _dayFolderName(formatIso8601Local(clock.now()).substr(0, 10)),
      _writerId(createLogWriterId()),
      _archiveLogger(defaultLogger(LogLevel::info, "")) {}

LoggingArchive::~LoggingArchive() { (void)dispose(); }

void LoggingArchive::reportError(const std::string& message, const std::exception* error) {
  LogDetails details;
  if (error) details.error = error->what();
  _archiveLogger->error(message, std::move(details));
}

void LoggingArchive::initialize(std::shared_ptr<const LogRecordCodec> codec, std::filesystem::path root,
                                ArchiveMaintenance maintenance) {
  // A second call changes nothing, so the codec and root of the first call stay in force.
  if (_initialized) return;
  _codec = std::move(codec);
  _rootDirectory = std::move(root);
  // The clean-up reads _rootDirectory, so it has to follow the assignments above.
  if (maintenance == ArchiveMaintenance::cleanUp) {
    deleteExpiredLogs();
    deleteZipExports();
  }
  _initialized = true;
}

// Calling this too early or after dispose() throws, but a file that cannot be opened is only
// reported, and the logger then carries on without one.
void LoggingArchive::addLogger(const std::shared_ptr<Logger>& logger, const std::string& name, bool announce) {
  if (_disposed) throw std::logic_error("Logging archive is disposed");
  if (!_initialized) throw std::logic_error("Initialize the archive first");
  try {
    // With a codec the writer id gives each archive a file of its own; without one, archives of
    // the same day and root append to the same "<name>.log".
    const std::string fileName = _codec ? name + "-" + _writerId + ".zelvo_log" : name + ".log";
    auto writer = LogRecordWriter::open(_rootDirectory / _dayFolderName / fileName, _codec);
    if (writer.isFailure()) {
      reportError("Cannot add logger " + name + ": " + *writer.failure());
      return;
    }
    std::shared_ptr<LogRecordWriter> shared = writer.value();
    // The writer's address serves as the listener's key. The listener and the registration both
    // hold the writer, so the address cannot be reused while the key is in use.
    const void* owner = shared.get();
    logger->addLogListener(owner, [shared](const std::string& line) { shared->writeRecord(line); }, LogLevel::all);
    // Held weakly so that the registration does not keep the logger alive; if the logger is gone
    // by disposal, there is no listener left to remove.
    std::weak_ptr<Logger> weak = logger;
    _registrations.push_back({shared, [weak, owner] {
                                if (auto l = weak.lock()) l->removeLogListener(owner);
                              }});
    if (announce) {
      logger->info("Added logger for " + name + ", level: Level." + std::string(levelName(logger->level())) +
                   ", time: " + formatIso8601Local(_clock.now()));
    }
  } catch (const std::exception& e) {
    reportError("Cannot add logger " + name, &e);
  }
}

std::vector<std::filesystem::path> LoggingArchive::activeLogFiles() const {
  std::vector<std::filesystem::path> files;
  if (_disposed) return files;
  for (const auto& registration : _registrations) {
    // Without a codec, adding the same name twice gives two writers on one path, which is listed
    // once.
    if (std::find(files.begin(), files.end(), registration.writer->file()) == files.end()) {
      files.push_back(registration.writer->file());
    }
  }
  return files;
}

Result<std::string> LoggingArchive::flush() {
  Result<std::string> result = Success<>::empty();
  for (const auto& registration : _registrations) {
    auto flushed = registration.writer->flush();
    // The remaining writers are still flushed after a failure; the first failure is the one
    // returned.
    if (flushed.isFailure() && result.isSuccess()) result = flushed;
  }
  return result;
}

Result<std::string> LoggingArchive::dispose() {
  if (_disposeResult) return *_disposeResult;
  _disposed = true;
  // Listeners go before any writer is closed, because writeRecord() throws on a closed writer and
  // a logger still in use would run into that.
  for (auto& registration : _registrations) registration.removeListener();
  Result<std::string> result = Success<>::empty();
  for (auto& registration : _registrations) {
    auto closed = registration.writer->close();
    if (closed.isFailure() && result.isSuccess()) result = closed;
  }
  _disposeResult = result;
  return result;
}

namespace {

struct DayListing {
  std::vector<std::string> days;
  std::vector<std::string> undated;  // folder names that hold no date
  std::optional<std::string> error;
};

// Hands problems back as data instead of logging them, so it can run on a worker while the caller
// does the logging.
DayListing listDayFolders(const std::filesystem::path& root) {
  DayListing listing;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) {
    listing.error = "Cannot list log folder " + root.string() + ": " + ec.message();
    return listing;
  }
  for (const auto& entry : it) {
    // symlink_status() does not follow links, so a link to a folder is not taken for a day and
    // never reaches the deletion of expired logs.
    if (entry.symlink_status().type() != std::filesystem::file_type::directory) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() != 10) {
      listing.undated.push_back(name);
      continue;
    }
    // For "2024-06-15" the pieces are "2024", "06" and "15". A ten-character name whose pieces are
    // not numbers is passed over without a warning.
    if (wholeNumber(name.substr(0, 4)) && wholeNumber(name.substr(5, 2)) && wholeNumber(name.substr(8, 2))) {
      listing.days.push_back(name);
    }
  }
  return listing;
}

}  // namespace

std::vector<std::string> LoggingArchive::listLogDates() {
  auto listing = listDayFolders(_rootDirectory);
  if (listing.error) reportError(*listing.error);
  for (const auto& name : listing.undated) _archiveLogger->warning("Basename does not contain a date: " + name);
  return std::move(listing.days);
}

QCoro::Task<std::vector<std::string>> LoggingArchive::listLogDatesInBackground() {
  // The logger is copied here and the root in the capture, so nothing after the wait needs this
  // archive to exist still.
  const auto logger = _archiveLogger;
  auto listing = runInWorker("log-days", [root = _rootDirectory](const CancellationToken&) { return listDayFolders(root); });
  auto listed = co_await std::move(listing);
  if (listed.error) logger->error(*listed.error);
  for (const auto& name : listed.undated) logger->warning("Basename does not contain a date: " + name);
  co_return std::move(listed.days);
}

void LoggingArchive::deleteExpiredLogs() {
  // Counted from today's midnight, so the hour of the run does not matter. If the retention were
  // 172800 seconds, a run on 15 June would keep the folder of the 13th, whose date equals the
  // cutoff, and delete that of the 12th.
  const SystemTime cutoff = localMidnight(_clock.now()) - std::chrono::seconds(kLogRetentionSeconds);
  for (const auto& day : listLogDates()) {
    // The dereferences rely on listLogDates() returning only names whose three pieces parse as
    // numbers.
    const SystemTime date =
        localDateTime(*wholeNumber(day.substr(0, 4)), *wholeNumber(day.substr(5, 2)), *wholeNumber(day.substr(8, 2)));
    if (date < cutoff) deleteLogsForDate(day);
  }
}

void LoggingArchive::deleteZipExports() {
  std::error_code ec;
  std::filesystem::directory_iterator it(_rootDirectory, ec);
  if (ec) {
    reportError("Cannot list log folder " + _rootDirectory.string() + ": " + ec.message());
    return;
  }
  for (const auto& entry : it) {
    const auto& path = entry.path();
    if (entry.symlink_status().type() != std::filesystem::file_type::regular || path.extension() != ".zip") continue;
    // The name alone is not enough: the ZIP must also carry the comment that packDay() writes, so
    // somebody else's ZIP in the folder stays.
    if (path.stem().string().size() != 10 || zipComment(path) != std::string(kLogExportComment)) continue;
    std::error_code removeError;
    std::filesystem::remove(path, removeError);
    if (removeError) reportError("Cannot delete log export " + path.string() + ": " + removeError.message());
  }
}

// Returns true only when the folder itself is gone. Log files of the archive are deleted even if
// other content makes the folder stay, and a subfolder counts as such content.
bool LoggingArchive::deleteLogsForDate(const std::string& day) {
  const auto folder = _rootDirectory / day;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return false;
  try {
    bool foreign = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.symlink_status().type() == std::filesystem::file_type::regular && isArchiveLogFile(entry.path())) {
        std::filesystem::remove(entry.path());
      } else {
        foreign = true;
      }
    }
    if (foreign) {
      _archiveLogger->warning("Log folder " + folder.string() +
                              " holds files the log archive did not write; they are left in place.");
      return false;
    }
    std::filesystem::remove(folder);
    return true;
  } catch (const std::exception& e) {
    reportError("Cannot delete logs of " + day, &e);
    return false;
  }
}

namespace {

Result<std::string, std::vector<std::pair<std::string, std::string>>> exportEntries(
    const std::filesystem::path& dayFolder, const std::shared_ptr<const LogRecordCodec>& _codec) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dayFolder)) {
    if (entry.symlink_status().type() == std::filesystem::file_type::regular) files.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting gives the ZIP a stable one and makes the numbers
  // handed out by uniqueName() repeatable.
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, std::string>> entries;
  std::set<std::string> taken;
  for (const auto& file : files) {
    std::string bytes = readBytes(file);
    std::string name = file.lexically_relative(dayFolder).generic_string();
    const bool isLog = file.extension() == ".log" || file.extension() == ".zelvo_log";
    const bool encrypted = containsEncryptedLogRecords(bytes);
    if (_codec && (isLog || encrypted)) {
      auto reencoded = reencode(bytes, *_codec);
      if (reencoded.isFailure()) return Failure(*reencoded.failure() + ": " + file.string());
      // A plain "app.log" is exported as "app-legacy.zelvo_log", while a file with at least one
      // preserved record keeps its base name.
      name = withoutExtension(name) + (reencoded.value().preservedAny ? ".zelvo_log" : "-legacy.zelvo_log");
      bytes = std::move(reencoded.value().bytes);
    } else if (!_codec && encrypted && !bytes.empty()) {
      // Without a codec the records cannot be rewritten, so only an unfinished last line is cut:
      // in "r1\nr2\nr3" the last line feed is at 5, and 6 bytes remain. With no line feed nothing
      // remains.
      bytes.resize(bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1);
      name = withoutExtension(name) + ".zelvo_log";
    }
    entries.emplace_back(uniqueName(name, taken), std::move(bytes));
  }
  return Success(std::move(entries));
}

// Reads, re-encrypts and zips the day folder into <day>.zip beside it. Touches nothing of the
// archive object, so it may run on any thread.
Result<std::string, std::filesystem::path> packDay(const std::filesystem::path& folder,
                                                   const std::shared_ptr<const LogRecordCodec>& codec,
                                                   const std::string& day) {
  try {
    auto entries = exportEntries(folder, codec);
    if (entries.isFailure()) return Failure("Cannot export logs of " + day + ": " + *entries.failure());
    const std::filesystem::path zip = folder.string() + ".zip";
    // The ZIP is built under a temporary name and committed only when complete, so a failed write
    // leaves an earlier export of that day untouched.
    const auto temporary = temporaryPathBeside(zip);
    auto written = writeZipArchive(temporary, entries.value(), std::string(kLogExportComment));
    if (written.isFailure()) {
      std::error_code ec;
      // The outcome in ec is ignored so that the caller gets the write error, not a follow-up one.
      std::filesystem::remove(temporary, ec);
      return Failure("Could not encode log ZIP: " + *written.failure());
    }
    auto committed = commitTemporaryFile(temporary, zip);
    if (committed.isFailure()) return Failure("Cannot export logs of " + day + ": " + *committed.failure());
    return Success(zip);
  } catch (const std::exception& e) {
    return Failure("Cannot export logs of " + day + ": " + e.what());
  }
}

}  // namespace

std::optional<std::filesystem::path> LoggingArchive::exportLogArchive(const std::string& day) {
  const auto folder = _rootDirectory / day;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    _archiveLogger->warning("Directory " + folder.string() + " does not exist. Log " + day + " cannot be found.");
    return std::nullopt;
  }
  // Records may still sit in the writers' queues; without this the files read by packDay() could
  // lack the newest ones.
  auto flushed = flush();
  if (flushed.isFailure()) {
    reportError("Cannot export logs of " + day + ": " + *flushed.failure());
    return std::nullopt;
  }
  auto packed = packDay(folder, _codec, day);
  if (packed.isFailure()) {
    reportError(*packed.failure());
    return std::nullopt;
  }
  return packed.value();
}

QCoro::Task<std::optional<std::filesystem::path>> LoggingArchive::exportLogArchiveInBackground(std::string day) {
  // Nothing of this archive is touched after the first wait: a disposed archive is replaced
  // meanwhile. The writers hand over what they hold first, so the export has every record up to now.
  const auto logger = _archiveLogger;
  const auto folder = _rootDirectory / day;
  auto flushed = flush();
  // The outer optional is empty when the folder is missing, and the inner Result tells how the
  // packing went. The codec is captured as a shared pointer, which keeps it alive for the worker.
  auto packing = runInWorker("log-export", [folder, codec = _codec, day](const CancellationToken&)
                                               -> std::optional<Result<std::string, std::filesystem::path>> {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return packDay(folder, codec, day);
  });
  auto packed = co_await std::move(packing);
  if (!packed) {
    logger->warning("Directory " + folder.string() + " does not exist. Log " + day + " cannot be found.");
    co_return std::nullopt;
  }
  if (flushed.isFailure()) logger->error("Cannot export logs of " + day + ": " + *flushed.failure());
  if (packed->isFailure()) {
    logger->error(*packed->failure());
    co_return std::nullopt;
  }
  co_return packed->value();
}

// Remembers the archive it replaces, so scopes can nest. They must end in reverse order and on the
// thread that made them, since current is thread-local.
LoggingArchiveScope::LoggingArchiveScope(LoggingArchive& archive) : _former(std::exchange(current, &archive)) {}

LoggingArchiveScope::~LoggingArchiveScope() { current = _former; }

LoggingArchive& loggingArchive() {
  if (current) return *current;
  // A disposed fallback archive is replaced by a fresh, uninitialized one, which ends the life of
  // the old object and of references to it. An archive installed by a scope is returned as it is.
  if (!unscoped || unscoped->isDisposed()) unscoped = std::make_unique<LoggingArchive>();
  return *unscoped;
}

std::shared_ptr<const LogRecordCodec> thisThreadLogCodec() {
  // Unlike loggingArchive(), this does not create an archive; a thread without one gets a null
  // codec.
  const LoggingArchive* archive = current ? current : unscoped.get();
  return archive ? archive->codec() : nullptr;
}

void setupLoggingArchive(const std::optional<std::string>& header, const FileStorageRepository& storage,
                         std::shared_ptr<const LogRecordCodec> codec) {
  if (!codec) return;  // the start has said why on the console
  // A header does two things: it turns on the clean-up and the "Added logger" lines. Without one,
  // existing logs and exports are left alone.
  const bool announce = header.has_value();
  auto& archive = loggingArchive();
  auto maintenance = announce ? ArchiveMaintenance::cleanUp : ArchiveMaintenance::none;
  // When the folders overlap, clean-up is switched off before initialize() runs, so no deletion
  // takes place inside the storage folder.
  if (auto other = logsFolderOverlap(storage.allSubDirPaths())) {
    defaultLogger()->error("The logs folder " + storage.logDirPath().string() + " lies in the storage folder " +
                           toString(*other) + "; old logs are not cleaned up");
    maintenance = ArchiveMaintenance::none;
  }
  archive.initialize(std::move(codec), storage.logDirPath(), maintenance);
  // Has to come after initialize(), as addLogger() throws on an uninitialized archive.
  for (auto logger : kNamedLoggers) archive.addLogger(namedLogger(logger), std::string(archiveName(logger)), announce);
  if (header) {
    for (auto logger : kNamedLoggers) {
      if (logger != NamedLogger::archive) namedLogger(logger)->info(*header);
    }
  } else {
    zelvoLog()->info("Loggers initialized");
  }
}

}  // namespace quantorium
