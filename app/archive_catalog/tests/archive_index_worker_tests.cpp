// The indexing worker: one answer per request, in request order, at most two files read at once,
// real containers read from their headers, and a close that ends it between files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "archive_catalog/archive_index_worker.h"
#include "force_files/load_file_writer.h"
#include "core/isolate_decorator.h"
#include "archive_fixtures.h"
#include "index_test_support.h"
#include "log_capture.h"
#include "foundation/named_loggers.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Shared set-up for the worker tests. The probe is shared with the readers handed to the worker,
// so a test can shut the gate, wait until reads are held there and look at the counters
// afterwards. Answers arrive through the stream and pile up in _states, one entry per request, in
// order of arrival.
class ArchiveIndexWorkerTest : public ::testing::Test {
 protected:
  std::unique_ptr<ArchiveIndexWorker> spawn() {
    auto worker = ArchiveIndexWorker::spawn(testStorage(_dir.path()), probeReaders(_probe));
    // Listening starts before the caller can add a request, so no answer is missed. The callback
    // captures the fixture, which outlives the worker because each test keeps that in a local
    // variable.
    _subscription = worker->stream().listen([this](const IndexWorkerState& state) { _states.push_back(state); });
    return worker;
  }
  TempDir _dir;
  std::shared_ptr<ReaderProbe> _probe = std::make_shared<ReaderProbe>();
  std::vector<IndexWorkerState> _states;
  Subscription _subscription;
};

TEST_F(ArchiveIndexWorkerTest, ABulkRequestIsOneAnswerAndTheNextRequestWaitsForIt) {
  const auto pressure = (_dir / "m.tesmar").string();
  writeSmallRecording(pressure, "barefoot");
  const auto upper = (_dir / "M2.TESMAR").string();
  std::filesystem::copy_file(pressure, upper);
  // The third path is never created and has an extension no reader takes. It must still get its
  // own entry in the answer, as a failure.
  std::vector<std::string> paths{pressure, upper, (_dir / "x.drevix").string()};
  for (int i = 0; i < 6; ++i) {
    paths.push_back((_dir / ("f" + std::to_string(i) + ".load")).string());
    // Even files last 59'400 ms and odd ones 59'600 ms, on either side of the half second. f0 is
    // paths[3] and must show 59 seconds; f1 is paths[4] and must show 60, so a duration that was
    // merely cut off would fail.
    writeForceFile(paths.back(), i % 2 ? 59'600 : 59'400);
  }
  auto worker = spawn();
  // Held at the gate, the force files show that two are read at once when there is work for two;
  // left to run, a loaded machine may finish each file before the next one starts.
  _probe->gateOpen = false;
  worker->add(BulkIndex{paths});
  worker->add(SingleIndex{paths[3]});
  // Both reads must be held before the gate opens. Opened earlier, the first could finish before
  // the second began, and the maximum would stay at 1.
  ASSERT_TRUE(pumpUntil([&] { return _probe->held == 2; }, 30s));
  _probe->gateOpen = true;
  ASSERT_TRUE(pumpUntil([&] { return _states.size() == 2; }, 30s));
  ASSERT_EQ(_states[0].size(), paths.size());
  EXPECT_EQ(_states[1].size(), 1u);
  EXPECT_EQ(_probe->maxRunning.load(), 2) << "at most two files at once";
  // A reference into _states is fine here: both expected answers have arrived, so the vector no
  // longer grows.
  const auto& read = _states[0].at(pressure);
  ASSERT_TRUE(read.isSuccess());
  const auto* metadata = read.value().tesmar();
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(metadata->report.mainHeader.comment(), std::optional<std::string>("barefoot"));
  EXPECT_EQ(metadata->cardSummary->durationSeconds, 12);
  ASSERT_EQ(metadata->cardSummary->sensorSummaries.size(), 1u);
  EXPECT_EQ(metadata->cardSummary->sensorSummaries[0].maximumForceN, std::optional<double>(511.7));
  EXPECT_TRUE(_states[0].at(upper).isSuccess()) << "the extension is compared lower-cased";
  EXPECT_EQ(_states[0].at(paths[2]).failure(), MeasurementIoMagicianFailure::unknownFailure);
  EXPECT_EQ(_states[0].at(paths[3]).value().cardSummary()->durationSeconds, 59);
  EXPECT_EQ(_states[0].at(paths[4]).value().cardSummary()->durationSeconds, 60);
  EXPECT_TRUE(_states[0].at(paths[4]).value().cardSummary()->sensorSummaries.empty());
  worker->close();
}

TEST_F(ArchiveIndexWorkerTest, CloseEndsTheWorkerBetweenFiles) {
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) {
    paths.push_back((_dir / ("f" + std::to_string(i) + ".load")).string());
    writeForceFile(paths.back(), 1000);
  }
  _probe->gateOpen = false;
  auto worker = spawn();
  worker->add(BulkIndex{paths});
  ASSERT_TRUE(pumpUntil([&] { return _probe->held == 2; }, 30s));
  // Closing comes before the gate opens. The other way round, the worker could take a third file
  // before it learned of the close.
  worker->close();
  _probe->gateOpen = true;
  worker.reset();  // waits for the worker to end
  EXPECT_LE(_probe->reads.load(), 2) << "no file after the two in flight";
  EXPECT_TRUE(_states.empty());
}

// The times the isolate threads of this process went to sleep and were woken, from the kernel.
long isolateWakeUps() {
  // Adds up the counters of the threads alive at this moment, so only the difference between two
  // calls means anything, and only while the same threads live on.
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    // The kernel keeps at most 15 characters of a thread name, so the constant has to fit in that
    // for this comparison to match.
    if (name != detail::kIsolateWorkerName) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // Matching at position 0 leaves out the "nonvoluntary_ctxt_switches:" line, which contains
      // the same text. What follows the colon starts with a tab, which std::stol skips.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

TEST_F(ArchiveIndexWorkerTest, AnIdleWorkerSleepsUntilAskedAndEndsAtOnceWhenClosed) {
  auto worker = spawn();
  // Start-up has its own sleeps and wake-ups, so the first count is taken only once the worker is
  // ready.
  ASSERT_TRUE(runTask(worker->ready()));
  const long before = isolateWakeUps();
  std::this_thread::sleep_for(300ms);
  // The small allowance still catches polling: a loop waking every 10 ms would add about 30 in
  // this time.
  EXPECT_LE(isolateWakeUps() - before, 3) << "an idle worker wakes for nothing";

  const auto path = (_dir / "f.load").string();
  writeForceFile(path, 1000);
  // A request after the idle spell shows that the sleeping worker can still be woken.
  worker->add(SingleIndex{path});
  ASSERT_TRUE(pumpUntil([&] { return _states.size() == 1; }, 30s));
  // The clock covers both the close and the wait in reset(), so the limit applies to the worker's
  // actual end.
  const auto closing = std::chrono::steady_clock::now();
  worker->close();
  worker.reset();  // waits for the worker to end
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 500ms);
}

TEST(ArchiveFileIndexerTest, UnsupportedFilesFailWithAWarning) {
  LogCapture capture(archiveLog());
  ArchiveFileIndexer indexer(defaultOmbrilexReportReaderFactory());
  const auto result = runTask(indexer.index("/archive/x.drevix"));
  EXPECT_EQ(result.failure(), MeasurementIoMagicianFailure::unknownFailure);
  // The message carries the file name without its folder, though the full path was passed in.
  EXPECT_TRUE(capture.contains("[ArchiveIndexer] isolate unsupported extension path=x.drevix ext=.drevix"));
  const auto force = runTask(indexer.index("/archive/y.load"));
  EXPECT_EQ(force.failure(), MeasurementIoMagicianFailure::fileOpenFailure) << "force failures keep their reason";
  EXPECT_TRUE(capture.contains("[ArchiveIndexer] isolate failed load path=y.load failure="));
}

TEST(ArchiveFileIndexerTest, AForceFileIsIndexedWithTheReportOfItsMetadata) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  ::setenv(zelvo_buffers::kBufferKeySetting, "000102030405060708090a0b0c0d0e0f", 1);
  ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, "000102030405060708090a0b0c0d0e0f", 1);
  OmbrilexMeasurementSensorHeader header;
  header.timePerFrameMs = 10;
  header.chirality = Chirality::left;
  header.sensorName = "left";
  header.areaHeaders = {{2, "heel", -1, std::nullopt}, {1, "mid", -1, std::nullopt}, {0, "front", -1, std::nullopt}};
  std::vector<OmbrilexFrame> frames;
  // 2500 frames at 10 ms each give the 25'000 ms expected of the report below.
  for (std::int64_t n = 0; n < 2500; ++n) {
    frames.emplace_back(OmbrilexFrame::Forces{{OmbrilexSensorArea::heel, {1}}, {OmbrilexSensorArea::mid, {2}}, {OmbrilexSensorArea::front, {3}}},
                        None<>(), None<>(), n);
  }
  LoadWriteInput input;
  input.mainHeader.comment = "after the warm-up";
  // Start and end are the same instant, so the expected length cannot come from their difference,
  // which is 0.
  input.mainHeader.startTimeMsSinceEpoch = 1'700'000'000'000;
  input.mainHeader.endTimeMsSinceEpoch = 1'700'000'000'000;
  input.devices.push_back({PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, 0).value(), {OmbrilexPacket{0, frames}}, 1000});
  input.notes = {{1200, "jump"}};
  ASSERT_TRUE(writeLoadFile(file, input, {.encryption = zelvo_buffers::deploymentBufferEncryptionSettings().value()}).isSuccess());

  ArchiveFileIndexer indexer(defaultOmbrilexReportReaderFactory());
  const auto indexed = runTask(indexer.index(file.string()));
  ASSERT_TRUE(indexed.isSuccess());
  const auto* force = indexed.value().ombrilex();
  ASSERT_NE(force, nullptr);
  EXPECT_EQ(force->report.comment(), "after the warm-up");
  EXPECT_EQ(force->report.measurementLengthMs(), 25'000);
  // The note's time, a number in the input, becomes a string key in the JSON.
  EXPECT_EQ(force->report.toJson()["notes"]["1200"], "jump") << "the report's own JSON is what the index keeps";
  EXPECT_EQ(force->report.toJson()["sensorNameToSensorReport"]["left"]["totalAmountOfFrames"], 2500);
}

}  // namespace
}  // namespace quantorium
