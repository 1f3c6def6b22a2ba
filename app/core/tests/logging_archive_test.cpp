/*
 * Follows log records from the named loggers to files in a folder for each day, and those files on
 * through listing, export, expiry and deletion. LoggingArchive must be initialized before loggers
 * are added; each added logger then writes through a LogRecordWriter until dispose() detaches it.
 * Writing is checked only after a flush or close, which also reports earlier write errors. Much of
 * the code is about ownership on disk: the archive removes what it recognises as its own and
 * leaves other files and folders alone.
 */
#include "core/logging_archive.h"

#include <gtest/gtest.h>

#include <regex>

#include "foundation/named_loggers.h"
#include "core/log_record_reader.h"
#include "core/measurement_file_names.h"
#include "core/zip_archive.h"
#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::filesIn;
using testing::LogCapture;
using testing::readText;
using testing::TempDir;
using testing::testLogCodec;
using testing::writeText;

// A storage whose root is the test folder, so the logs end up in its "logs" subfolder.
FileStorageRepository archiveRepositoryAt(const std::filesystem::path& root) {
  return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", root.string(), false}), root);
}

// Also fails the test if any line could not be read, so callers can compare the records alone.
// at(0) throws if there is no source, where operator[] would be undefined.
std::vector<std::string> recordsOf(const std::filesystem::path& file) {
  auto read = readLogSource(file, testLogCodec().get());
  EXPECT_TRUE(read.isSuccess());
  EXPECT_TRUE(read.value().at(0).second.issues.empty()) << file;
  return read.value().at(0).second.records;
}

class LoggingArchiveTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a codec.
  void SetUp() override { ASSERT_TRUE(testLogCodec()); }
  void TearDown() override { (void)loggingArchive().dispose(); }
  TempDir _dir;
};

TEST_F(LoggingArchiveTest, NamedLoggersLandEncryptedInTodaysFolder) {
  // The level is set before the set-up, whose first record then announces Level.all.
  setAllLoggersLevel();
  const auto storage = archiveRepositoryAt(_dir.path());
  setupLoggingArchive("Version: 1.2.3, Build: 7", storage, testLogCodec());
  auto& archive = loggingArchive();
  for (auto logger : kNamedLoggers) namedLogger(logger)->debug("record of " + std::string(archiveName(logger)));
  zelvoLog()->warning("with a trace");
  // Brings the pending records to disk before the files are read.
  ASSERT_TRUE(archive.flush().isSuccess());

  const auto day = storage.logDirPath() / formatIso8601Local(std::chrono::system_clock::now()).substr(0, 10);
  const auto files = filesIn(day);
  ASSERT_EQ(files.size(), 10u);
  EXPECT_EQ(archive.activeLogFiles().size(), 10u);
  const std::regex name(R"(^[A-Za-z]+-[0-9a-f]{32}\.zelvo_log$)");
  for (const auto& file : files) {
    EXPECT_TRUE(std::regex_match(file.filename().string(), name)) << file;
    EXPECT_EQ(readText(file).rfind("QLOG1:zelvo-logs-v1:", 0), 0u);
    // The id has to be the last 32 characters of the stem. In "quantorium-" plus id it starts at
    // position 11 of 43.
    EXPECT_EQ(file.filename().string().find(archive.writerId()), file.stem().string().size() - 32);
  }
  const auto records = recordsOf(day / ("quantorium-" + archive.writerId() + ".zelvo_log"));
  // The announcement, the header, the debug record of the loop and the warning, in the order they
  // were logged.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_NE(records[0].find(" (info): Added logger for quantorium, level: Level.all, time: "), std::string::npos);
  EXPECT_NE(records[1].find(" (info): Version: 1.2.3, Build: 7"), std::string::npos);
  EXPECT_NE(records[2].find(" (debug): record of quantorium"), std::string::npos);
  // The line break after the message shows that the trace is part of the same record.
  EXPECT_NE(records[3].find(" (warning): with a trace\n"), std::string::npos);
  // The archive logger gets no header line.
  EXPECT_EQ(recordsOf(day / ("archive-" + archive.writerId() + ".zelvo_log")).size(), 2u);
}

TEST_F(LoggingArchiveTest, WithoutHeaderOnlyAnnouncesOnTheGeneralLogger) {
  setAllLoggersLevel();
  setupLoggingArchive(std::nullopt, archiveRepositoryAt(_dir.path()), testLogCodec());
  ASSERT_TRUE(loggingArchive().flush().isSuccess());
  const auto day = _dir / "logs" / loggingArchive().dayFolderName();
  const auto records = recordsOf(day / ("quantorium-" + loggingArchive().writerId() + ".zelvo_log"));
  // Without a header the general log gets a single announcement in place of the two lines.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("Loggers initialized"), std::string::npos);
}

TEST_F(LoggingArchiveTest, AScopeInstallsItsOwnersArchiveUntilItEnds) {
  const LoggingArchive* unscoped = &loggingArchive();
  // Remembered and not assumed, since the archive in place may be in either state when the test
  // starts.
  const bool unscopedInitialized = unscoped->isInitialized();
  {
    LoggingArchive owned;
    // Declared after the archive, so it is destroyed first and the previous archive is back in
    // place before the owned one goes away.
    LoggingArchiveScope installed(owned);
    EXPECT_EQ(&loggingArchive(), &owned);
    setAllLoggersLevel();
    setupLoggingArchive(std::nullopt, archiveRepositoryAt(_dir.path()), testLogCodec());
    EXPECT_TRUE(owned.isInitialized());
    ASSERT_TRUE(owned.flush().isSuccess());
    EXPECT_FALSE(recordsOf(_dir / "logs" / owned.dayFolderName() / ("quantorium-" + owned.writerId() + ".zelvo_log")).empty());
    (void)owned.dispose();
    EXPECT_EQ(&loggingArchive(), &owned);  // its owner's, disposed or not
  }
  EXPECT_EQ(&loggingArchive(), unscoped);
  EXPECT_EQ(unscoped->isInitialized(), unscopedInitialized);  // the set-up went to the installed one
}

TEST_F(LoggingArchiveTest, RegistrationNeedsAnOpenArchive) {
  LoggingArchive archive;
  auto logger = defaultLogger();
  // The inner catch compares the message and throws again, so that EXPECT_THROW can still check
  // the type.
  EXPECT_THROW(
      {
        try {
          archive.addLogger(logger, "quantorium", false);
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "Initialize the archive first");
          throw;
        }
      },
      std::logic_error);
  archive.initialize(testLogCodec(), _dir / "logs", ArchiveMaintenance::none);
  archive.addLogger(logger, "quantorium", false);
  EXPECT_EQ(logger->listenerCount(), 1u);
  ASSERT_TRUE(archive.dispose().isSuccess());
  // The logger outlives the archive, so dispose() has to take its listener off again.
  EXPECT_EQ(logger->listenerCount(), 0u);
  EXPECT_TRUE(archive.activeLogFiles().empty());
  try {
    archive.addLogger(logger, "quantorium", false);
    // Reached only if addLogger() returned without throwing. A disposed archive refuses with a
    // different message from one that was never initialized.
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Logging archive is disposed");
  }
}

TEST_F(LoggingArchiveTest, ExpiryRemovesOnlyOldDaysAndOnlyWhatTheArchiveWrote) {
  const auto root = _dir / "logs";
  const std::string writer(32, 'a');
  // Seen from 2025-03-31, March 1 is 30 days back and February 28 is 31, so the limit for expiry
  // falls between these two.
  for (const char* day : {"2025-02-27", "2025-02-28", "2025-03-01", "2025-03-31"}) {
    writeText(root / day / ("quantorium-" + writer + ".zelvo_log"), "QLOG1:x:y\n");
    writeText(root / day / "io.log", "(info) plain\n");
  }
  writeText(root / "2025-02-27" / "measurement.tesmar", "not a log");
  // Neither this name nor "abcd" is a date, so expiry must pass over both folders.
  writeText(root / "2025-xx-01" / "keep.txt", "x");
  std::filesystem::create_directories(root / "abcd");

  // A fixed date keeps the ages of the folders the same whenever the test runs.
  VirtualClock clock(localDateTime(2025, 3, 31, 12, 0, 0));
  LoggingArchive archive(clock);
  EXPECT_EQ(archive.dayFolderName(), "2025-03-31");
  // Without a third argument initialize() also does the maintenance, which removes expired logs.
  archive.initialize(testLogCodec(), root);
  EXPECT_FALSE(std::filesystem::exists(root / "2025-02-28"));
  EXPECT_TRUE(std::filesystem::exists(root / "2025-03-01" / "io.log"));
  EXPECT_TRUE(std::filesystem::exists(root / "2025-03-31"));
  // A day that holds other files keeps them; only the archive's own files went.
  EXPECT_EQ(filesIn(root / "2025-02-27"), std::vector<std::filesystem::path>{root / "2025-02-27" / "measurement.tesmar"});
  EXPECT_TRUE(std::filesystem::exists(root / "2025-xx-01" / "keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(root / "abcd"));

  const auto days = archive.listLogDates();
  // Compared as sets, so the order of the listing does not matter. February 27 is still listed
  // because its folder remains, even with no log in it.
  EXPECT_EQ(std::set<std::string>(days.begin(), days.end()),
            (std::set<std::string>{"2025-02-27", "2025-03-01", "2025-03-31"}));
}

TEST_F(LoggingArchiveTest, ListingWarnsAboutNamesThatCannotBeDates) {
  const auto root = _dir / "logs";
  std::filesystem::create_directories(root / "abcd");
  std::filesystem::create_directories(root / "2025-03-01");
  LoggingArchive archive;
  // Maintenance is off because this archive uses the real date, by which the folder of 2025-03-01
  // has expired.
  archive.initialize(testLogCodec(), root, ArchiveMaintenance::none);
  ::testing::internal::CaptureStdout();
  const auto days = archive.listLogDates();
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(days, std::vector<std::string>{"2025-03-01"});
  EXPECT_NE(console.find("Basename does not contain a date: abcd"), std::string::npos);
}

TEST_F(LoggingArchiveTest, ExportPacksADayIntoAZipThatCleanupRecognises) {
  const auto root = _dir / "logs";
  const auto codec = testLogCodec();
  const std::string day = "2025-03-01";
  const std::string good1 = codec->encode("first"), good2 = codec->encode("second");
  std::string corrupted = codec->encode("third");
  // Still valid base64 but no longer authentic, so the export meets a line it cannot decrypt
  // between two good ones.
  corrupted[30] = corrupted[30] == 'A' ? 'B' : 'A';
  writeText(root / day / ("quantorium-" + std::string(32, 'b') + ".zelvo_log"), good1 + "\n" + corrupted + "\n" + good2 + "\n");
  writeText(root / day / "quantorium.log", "(info) plain one\n\n(info) plain two");
  // This file and the next differ only in their extension and both hold plain text, so their
  // encrypted copies would get the same name.
  writeText(root / day / "sub" / "x.log", "(info) a\n");
  writeText(root / day / "sub" / "x.zelvo_log", "(info) b\n");
  writeText(root / day / "readme.txt", "hello");
  writeText(root / "2025-03-02.zip", "a user's own file");

  LoggingArchive archive;
  archive.initialize(codec, root, ArchiveMaintenance::none);
  // A day without a folder gives no archive.
  EXPECT_FALSE(archive.exportLogArchive("2024-01-01"));
  auto zip = archive.exportLogArchive(day);
  ASSERT_TRUE(zip);
  EXPECT_EQ(*zip, root / (day + ".zip"));
  // Has the unzip tool verify the archive, independently of the project's own ZIP reader. Its exit
  // code is 0 only if every entry passes.
  EXPECT_EQ(std::system(("unzip -tq '" + zip->string() + "' > /dev/null").c_str()), 0);

  auto entries = readZipArchive(*zip);
  ASSERT_TRUE(entries.isSuccess());
  std::map<std::string, std::string> byName;
  for (const auto& entry : entries.value()) byName[entry.name] = entry.bytes.value();
  // The encrypted log, the converted quantorium.log, the two files from "sub" and readme.txt.
  ASSERT_EQ(byName.size(), 5u);
  const std::string encryptedName = "quantorium-" + std::string(32, 'b') + ".zelvo_log";
  std::string_view tail;
  const std::string& kept = byName.at(encryptedName);
  auto lines = splitLines(kept, tail);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], good1);
  // Decoding gives back the damaged line itself, so its content is kept while the exported file
  // has only readable records.
  EXPECT_EQ(codec->decode(lines[1]).value(), corrupted);  // re-encrypted as text
  EXPECT_EQ(lines[2], good2);
  auto legacy = readLogStream({byName.at("quantorium-legacy.zelvo_log")}, codec.get());
  // The blank line survives as an empty record, and the last line counts although it had no line
  // end.
  EXPECT_EQ(legacy.records, (std::vector<std::string>{"(info) plain one", "", "(info) plain two"}));
  // The second of the two equal names gets "-2", so neither file overwrites the other.
  EXPECT_TRUE(byName.count("sub/x-legacy.zelvo_log") && byName.count("sub/x-legacy-2.zelvo_log"));
  EXPECT_EQ(byName.at("readme.txt"), "hello");

  // A new archive removes its own export, never a ZIP it did not write.
  LoggingArchive next;
  // Runs with maintenance. Both ZIP names are dates in the past, so it is not the name that spares
  // the second one.
  next.initialize(codec, root);
  EXPECT_FALSE(std::filesystem::exists(*zip));
  EXPECT_EQ(readText(root / "2025-03-02.zip"), "a user's own file");
}

TEST(LogRecordWriterTest, KeepsOrderAndStartsANewLineAfterAPartialOne) {
  TempDir dir;
  const auto file = dir / "quantorium.zelvo_log";
  // Has no line end, as after a write that was interrupted.
  writeText(file, "QLOG1:zelvo-logs-v1:partial");
  auto writer = LogRecordWriter::open(dir / "quantorium.txt", testLogCodec());
  ASSERT_TRUE(writer.isSuccess());
  // With a codec the extension becomes .zelvo_log, whatever the given path says, so the writer
  // continues the existing file.
  EXPECT_EQ(writer.value()->file(), file);
  for (int i = 0; i < 1000; ++i) writer.value()->writeRecord("record " + std::to_string(i));
  ASSERT_TRUE(writer.value()->close().isSuccess());
  // Closing is final: a late record raises an error and is not lost unnoticed.
  EXPECT_THROW(writer.value()->writeRecord("late"), std::logic_error);

  auto read = readLogSource(file, testLogCodec().get());
  const auto& result = read.value()[0].second;
  ASSERT_EQ(result.records.size(), 1000u);
  EXPECT_EQ(result.records.front(), "record 0");
  EXPECT_EQ(result.records.back(), "record 999");
  ASSERT_EQ(result.issues.size(), 1u);  // only the partial line of before
  // The partial line was ended before "record 0" was written, so it stays a bad record of its own
  // and does not spoil the new one.
  EXPECT_EQ(result.issues[0].recordNumber, 1);
}

TEST(LogRecordWriterTest, AWriteErrorIsKeptAndReported) {
  // On Linux this device opens normally and then fails each write as if the disk were full. A null
  // codec means plain text.
  auto writer = LogRecordWriter::open("/dev/full", nullptr);
  ASSERT_TRUE(writer.isSuccess());
  writer.value()->writeRecord("lost");
  // writeRecord() reports nothing itself; the error shows at the next flush.
  auto flushed = writer.value()->flush();
  ASSERT_TRUE(flushed.isFailure());
  EXPECT_EQ(flushed.failure()->rfind("Log writing failed: ", 0), 0u);
  // After an error further records are discarded without an exception, and close() returns the
  // first error again.
  writer.value()->writeRecord("dropped");
  EXPECT_EQ(writer.value()->close().failure(), flushed.failure());
}

TEST(LogRecordWriterTest, FileOutputWritesEachEventAsOneRecord) {
  TempDir dir;
  auto writer = LogRecordWriter::open(dir / "plain.log", nullptr);
  ASSERT_TRUE(writer.isSuccess());
  LoggerParts parts;
  parts.filter = std::make_unique<ThresholdFilter>(LogLevel::all);
  parts.printer = std::make_unique<SimplePrinter>(false);
  // The output shares the writer with this test, which still holds it in the result.
  parts.output = std::make_unique<LogFileOutput>(writer.value());
  Logger logger(std::move(parts));
  logger.info("one");
  // Closing the logger brings the event to disk before the file is read.
  logger.close();
  EXPECT_EQ(readText(dir / "plain.log"), "[I] one\n");
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST_F(LoggingArchiveTest, ALogsFolderInsideMeasurementsIsNeverCleanedUp) {
  // The measurement folder and the logs folder are one: its date folders hold measurements.
  auto section = StorageAppConfig().withRoot(DirEntry{"/unused", _dir.path().string(), false});
  // Puts the logs into the folder that also holds the measurements.
  section = section.copyWithEntry(section.logs().copyWith((_dir / "tesmar_data").string(), false));
  // The name is one the archive uses and the day is long past, so normal maintenance would delete
  // the file. Only the overlap of the folders protects it.
  writeText(_dir / "tesmar_data" / "2020-01-01" / ("quantorium-" + std::string(32, 'c') + ".zelvo_log"), "QLOG1:a:b\n");
  writeText(_dir / "tesmar_data" / "2020-01-01" / "hulva_2020-01-01_10-00-00-000.tesmar", "measurement");
  setAllLoggersLevel();
  setupLoggingArchive("Version: 1", FileStorageRepository(section, _dir.path()), testLogCodec());
  EXPECT_TRUE(std::filesystem::exists(_dir / "tesmar_data" / "2020-01-01" / ("quantorium-" + std::string(32, 'c') + ".zelvo_log")));
  // The same overlap is also reported to the user by the permission check.
  EXPECT_EQ(validateDirectoryPermission(section)->rfind("Logs folder must not be the same as or inside another storage folder", 0), 0u);
}

TEST_F(LoggingArchiveTest, DeletingADayRemovesItsFolderWhenOnlyLogsWereInIt) {
  const auto root = _dir / "logs";
  writeText(root / "2025-03-01" / ("io-" + std::string(32, 'd') + ".zelvo_log"), "QLOG1:a:b\n");
  writeText(root / "2025-03-02" / "quantorium.log", "(info) x\n");
  // The extension alone does not make a file the archive's own; the name has to match as well.
  writeText(root / "2025-03-02" / "user notes.log", "mine\n");
  LoggingArchive archive;
  archive.initialize(testLogCodec(), root, ArchiveMaintenance::none);
  EXPECT_TRUE(archive.deleteLogsForDate("2025-03-01"));
  EXPECT_FALSE(std::filesystem::exists(root / "2025-03-01"));
  // quantorium.log is deleted, but the user's file keeps the folder in place. The result is true
  // only once the day's folder is gone.
  EXPECT_FALSE(archive.deleteLogsForDate("2025-03-02"));
  EXPECT_EQ(filesIn(root / "2025-03-02"), std::vector<std::filesystem::path>{root / "2025-03-02" / "user notes.log"});
  // No folder exists for this day, so there is nothing to delete and the answer is false.
  EXPECT_FALSE(archive.deleteLogsForDate("2025-03-03"));
}

}  // namespace
}  // namespace quantorium
