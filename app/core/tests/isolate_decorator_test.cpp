/*
 * Runs tasks on worker threads through ZelvoIsolateDecorator and checks what they receive, what
 * they log and how they end. run() yields a task with the result or the error of the work, while
 * spawn() returns a worker handle whose entry answers through message senders. Each worker gets
 * its storage and, on request, a configuration of its own, and writes a separate set of log files
 * under its writer id. The fixture opens the main thread's archive first, because workers take the
 * log key from there.
 */
#include "core/isolate_decorator.h"

#include <gtest/gtest.h>

#include <test_support.h>

#include <regex>
#include <set>

#include "foundation/named_loggers.h"
#include "core/log_record_reader.h"
#include "core/logging_archive.h"
#include "core/app_config_holder.h"
#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::filesIn;
using testing::TempDir;
using testing::testLogCodec;

// runTask() does not come back when a task throws, so the error is caught inside a coroutine.
// The text is "logic: <what>" or "runtime: <what>" by the error's kind, empty without one.
template <class T>
QCoro::Task<std::string> errorOf(QCoro::Task<T> task) {
  try {
    // The exception surfaces at this co_await, so it has to stand inside the try block. An error
    // of neither kind below passes on to the caller.
    co_await std::move(task);
  } catch (const std::logic_error& e) {
    co_return std::string("logic: ") + e.what();
  } catch (const std::runtime_error& e) {
    co_return std::string("runtime: ") + e.what();
  }
  co_return std::string();
}

class IsolateDecoratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The starting thread logs under the test key, as the application's main thread does; its
    // workers take the key from it.
    loggingArchive().initialize(testLogCodec(), _dir / "logs", ArchiveMaintenance::none);
    AppConfig config = AppConfig::appConfigDefaults();
    // An arbitrary value set on top of the defaults, so a test can tell this configuration from a
    // freshly made default one.
    config.measurement.samplingRateValue = 321;
    _config.setCurrent(config);
  }
  // The archive is not a member of the fixture, so it has to be closed before the next SetUp opens
  // one. The result is dropped because a test may already have disposed of it.
  void TearDown() override { (void)loggingArchive().dispose(); }
  FileStorageRepository storage() const {
    return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", _dir.path().string(), false}), _dir.path());
  }
  // The first ten characters of the local timestamp are the date, as in "2025-03-01", which is
  // also the folder's name.
  std::filesystem::path dayFolder() const {
    return _dir / "logs" / formatIso8601Local(std::chrono::system_clock::now()).substr(0, 10);
  }
  // The writer ids of the files in today's folder.
  std::set<std::string> writerIds() const {
    std::set<std::string> ids;
    for (const auto& file : filesIn(dayFolder())) {
      const std::string stem = file.stem().string();
      // A stem such as "quantorium-" plus 32 characters ends in the id. The set merges the files
      // of one writer. A stem shorter than 32 characters would make the subtraction wrap and
      // substr throw.
      ids.insert(stem.substr(stem.size() - 32));
    }
    return ids;
  }
  TempDir _dir;
  AppConfigHolder _config;
};

TEST_F(IsolateDecoratorTest, RunCarriesTheConfigurationAndLogsIntoItsOwnFiles) {
  // Takes the worker's observations back as plain values, so the expectations run on the test's
  // own thread.
  struct Seen {
    std::int64_t samplingRate;
    bool mainThread;
    std::string writerId;
  };
  auto seen = quantorium::testing::runTask(ZelvoIsolateDecorator::run(
      [](const FileStorageRepository&, AppConfig& config) {
        Seen s{config.measurement.samplingRateValue, isMainUiThread(), loggingArchive().writerId()};
        config = AppConfig::appConfigDefaults();  // stays in the worker
        zelvoLog()->info("inside the worker");
        return s;
      },
      storage(), _config.current()));
  EXPECT_EQ(seen.samplingRate, 321);
  EXPECT_FALSE(seen.mainThread);
  // The worker replaced its configuration, yet the holder still has 321, so the worker was
  // changing a copy.
  EXPECT_EQ(_config.current()->measurement.samplingRateValue, 321);

  const auto files = filesIn(dayFolder());
  // SetUp registers no logger with the main thread's archive, so all ten files belong to the
  // worker, although it logged through only one logger.
  ASSERT_EQ(files.size(), 10u);
  const auto general = dayFolder() / ("quantorium-" + seen.writerId + ".zelvo_log");
  auto read = readLogSource(general, testLogCodec().get());
  ASSERT_TRUE(read.isSuccess());
  const auto& records = read.value()[0].second.records;
  // The first record comes from the logging set-up in the worker, the second from the task itself.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("Loggers initialized"), std::string::npos);
  EXPECT_NE(records[1].find("inside the worker"), std::string::npos);
}

TEST_F(IsolateDecoratorTest, TwoWorkersWriteSeparateFilesIntoTheSameDay) {
  auto work = [](const FileStorageRepository&) {
    zelvoLog()->info("worker record");
    return 0;
  };
  // Both tasks are created before either is waited for. Ten files for each worker make the twenty
  // expected below.
  auto first = ZelvoIsolateDecorator::run(work, storage());
  auto second = ZelvoIsolateDecorator::run(work, storage());
  quantorium::testing::runTask(std::move(first));
  quantorium::testing::runTask(std::move(second));
  EXPECT_EQ(filesIn(dayFolder()).size(), 20u);
  EXPECT_EQ(writerIds().size(), 2u);
}

TEST_F(IsolateDecoratorTest, AnErrorReachesTheCallerAfterTheArchiveIsClosed) {
  std::string writerId;
  auto error = quantorium::testing::runTask(errorOf(ZelvoIsolateDecorator::run(
      [&writerId](const FileStorageRepository&) -> int {
        // Written in the worker and read here only after runTask() has returned, so the two
        // threads do not touch the string at the same time.
        writerId = loggingArchive().writerId();
        zelvoLog()->info("before the failure");
        throw std::runtime_error("conversion failed");
      },
      storage())));
  EXPECT_EQ(error, "runtime: conversion failed");
  // Everything the worker logged is on disk by the time the caller sees the error.
  auto read = readLogSource(dayFolder() / ("quantorium-" + writerId + ".zelvo_log"), testLogCodec().get());
  ASSERT_TRUE(read.isSuccess());
  EXPECT_NE(read.value()[0].second.records.back().find("before the failure"), std::string::npos);
}

TEST_F(IsolateDecoratorTest, NoWorkerStartsWithoutConfiguration) {
  _config.setCurrent(std::nullopt);
  bool ran = false;
  auto error = quantorium::testing::runTask(errorOf(ZelvoIsolateDecorator::run(
      [&ran](const FileStorageRepository&, AppConfig&) {
        ran = true;
        return 1;
      },
      storage(), _config.current())));
  EXPECT_EQ(error.rfind("logic: No configuration is loaded", 0), 0u);
  // Unlike run(), which delivers this error through its task, spawn() throws directly at the call.
  EXPECT_THROW(ZelvoIsolateDecorator::spawn([](int, const FileStorageRepository&, AppConfig&) {}, 1, storage(),
                                            _config.current()),
               std::logic_error);
  EXPECT_FALSE(ran);
  // Initializing the archive in SetUp does not create the folder, so its absence shows that no
  // worker opened log files.
  EXPECT_FALSE(std::filesystem::exists(_dir / "logs"));
}

TEST_F(IsolateDecoratorTest, SpawnRunsTheEntryWithItsMessageAndEnds) {
  std::optional<std::string> reply;
  MessageReceiver<std::string> replies([&reply](std::string text) { reply = std::move(text); });
  struct Request {
    int value;
    // The sender travels inside the message, which gives the entry its way back to the receiver on
    // this thread.
    MessageReceiver<std::string>::Sender replyTo;
  };
  auto worker = ZelvoIsolateDecorator::spawn(
      [](Request request, const FileStorageRepository& storage, AppConfig& config) {
        zelvoLog()->info("spawned worker");
        request.replyTo.send(std::to_string(request.value * 2) + " " + storage.logDirPath().filename().string() + " " +
                             std::to_string(config.measurement.samplingRateValue));
      },
      Request{21, replies.sender()}, storage(), _config.current());
  // Replies arrive only while this thread processes events. The loop ends at the first reply or
  // after 500 rounds of at least 2 ms, about one second.
  for (int i = 0; i < 500 && !reply; ++i) {
    quantorium::testing::drainEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // 21 doubled is 42, "logs" is the last part of the log folder's path and 321 is the value from
  // SetUp.
  EXPECT_EQ(reply, std::optional<std::string>("42 logs 321"));
  EXPECT_TRUE(worker->stop(std::chrono::milliseconds(5000)));
  EXPECT_EQ(filesIn(dayFolder()).size(), 10u);
}

// A long-lived entry watches the worker's token, so its owner can end it cooperatively.
TEST_F(IsolateDecoratorTest, ASpawnedEntryEndsWhenItsOwnerCancelsTheWorker) {
  std::vector<std::string> replies;
  MessageReceiver<std::string> receiver([&replies](std::string text) { replies.push_back(std::move(text)); });
  auto worker = ZelvoIsolateDecorator::spawn(
      [](MessageReceiver<std::string>::Sender replyTo, const FileStorageRepository&, const CancellationToken& token) {
        replyTo.send("started");
        while (!token.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        replyTo.send("cancelled");
      },
      receiver.sender(), storage());
  // Gives up after 2500 rounds, at least five seconds, without failing by itself; the comparison
  // after each call does that.
  const auto waitFor = [&](std::size_t count) {
    for (int i = 0; i < 2500 && replies.size() < count; ++i) {
      quantorium::testing::drainEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  waitFor(1);
  // The worker is now in its loop and has not ended on its own, so the second reply can only
  // follow the cancellation.
  ASSERT_EQ(replies, std::vector<std::string>{"started"});
  worker->cancel();
  waitFor(2);
  EXPECT_EQ(replies, (std::vector<std::string>{"started", "cancelled"}));
  EXPECT_TRUE(worker->stop(std::chrono::milliseconds(5000)));
}

TEST_F(IsolateDecoratorTest, AWorkerCanStartAWorkerOfItsOwn) {
  auto inner = quantorium::testing::runTask(ZelvoIsolateDecorator::run(
      [](const FileStorageRepository& storage, AppConfig& config) {
        config.measurement.samplingRateValue = 5;
        // Blocks the outer worker until the inner one has finished, so the reference to storage
        // stays valid throughout. The inner result of 5, not 321, shows whose configuration was
        // passed on.
        return QCoro::waitFor(ZelvoIsolateDecorator::run(
            [](const FileStorageRepository&, AppConfig& own) { return own.measurement.samplingRateValue; }, storage,
            config));
      },
      storage(), _config.current()));
  EXPECT_EQ(inner, 5);  // the inner worker carried its starter's configuration
  EXPECT_EQ(writerIds().size(), 2u);
}

TEST_F(IsolateDecoratorTest, OnTheMainThreadLoggingIsLeftAlone) {
  ASSERT_TRUE(isMainUiThread());
  (void)loggingArchive().dispose();  // a main thread whose logging is not set up yet
  isolateLoggerSetup(storage(), testLogCodec());
  EXPECT_FALSE(loggingArchive().isInitialized());
  // Has to cope with a set-up that opened nothing.
  isolateLoggerDispose();
  EXPECT_FALSE(std::filesystem::exists(_dir / "logs"));
}

}  // namespace
}  // namespace quantorium
