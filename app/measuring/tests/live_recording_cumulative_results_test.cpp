// Completing the cumulative results of a measurement file in place.

#include "recording/live_recording_cumulative_results.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "live_recording_test_support.h"
#include "log_capture.h"
#include "syscall_trace.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/tesmar_file_transformer.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::await;
using testing::LogCapture;
using testing::WrittenDevice;

// Cell 0 rises to full scale (100 kPa), cell 1 stays unloaded, cell 2 at half scale twice.
const std::vector<TesmarFrame::RawValues> kFrames = {{0, 0, 0}, {500, 0, 500}, {1000, 0, 500}, {0, 0, 0}};

// Each test gets a fixture of its own, so the folder starts empty and walk.tesmar is the only file
// that belongs there. That lets the tests find a forgotten temporary file by comparing the whole
// folder listing with that single name.
struct CumulativeResultsTest : ::testing::Test {
  QTemporaryDir root;
  std::filesystem::path file = std::filesystem::path(root.path().toStdString()) / "walk.tesmar";
  // Both kinds of rewrite in a test must be given this same object. They are put in order through
  // it, and waitingTurnsOf() can only report a queue they share.
  std::shared_ptr<MeasurementFileTurns> turns = MeasurementFileTurns::create();

  // Makes a new reader for each call, so a test can compare the file before and after a rewrite. A
  // failed read is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
  // value; the caller then goes on with an empty measurement.
  TesmarMeasurement read() const {
    const auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
    EXPECT_TRUE(read.isSuccess()) << read.toString();
    return read.isSuccess() ? read.value() : TesmarMeasurement::empty();
  }
  // Bare names, sorted because directory_iterator gives no order, so that the list can be compared
  // with a fixed one.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// One missing result is enough to have both devices recomputed. The left device's old result was
// made for 7 cells and the frames have 3, so the size check below tells a new result from the kept
// one.
TEST_F(CumulativeResultsTest, EveryDeviceIsRecomputedWhenOneLacksItsResult) {
  // A stale result of another size on the left device, none on the right one.
  ASSERT_TRUE(testing::writeMeasurement(file, {{testing::recordedConfiguration("left"), kFrames, CumulativeResult::init(7)},
                                               {testing::recordedConfiguration("right"), kFrames, std::nullopt}}));
  // A leftover of an earlier run is not in the way.
  std::ofstream(file.string() + ".cumulative.tmp") << "stale";
  // Has to be read before the rewrite, as the frames are later compared with this copy.
  const auto before = read();
  const auto ensured = await(ensureTesmarCumulativeResults(turns, file));
  ASSERT_TRUE(ensured.isSuccess());
  EXPECT_EQ(ensured.value(), file);
  // The single entry shows two things: the rewrite left no temporary file, and the stale one from
  // above is gone as well.
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"walk.tesmar"});

  const auto measurement = read();
  ASSERT_EQ(measurement.sensorData().size(), 2u);
  // Counts along with the loop to pair each device with itself in the earlier copy, which relies
  // on the rewrite keeping the order of the devices.
  std::size_t device = 0;
  for (const auto& [header, frames] : measurement.sensorData()) {
    SCOPED_TRACE(header.offlineInformation().name());
    EXPECT_EQ(frames.size(), kFrames.size());
    // Only the headers change: every frame is the one the file held, value for value.
    EXPECT_EQ(frames, before.sensorData()[device++].second);
    ASSERT_TRUE(header.cumulativeResult());
    const auto& result = *header.cumulativeResult();
    ASSERT_EQ(result.maximumPressureInCellskPa().size(), 3u);
    // Raw 1000 in frame 2 is 100 kPa and raw 500 is 50 kPa. The tolerance of 1 leaves room for the
    // conversion, while the unloaded cell must be exactly 0.
    EXPECT_NEAR(result.maximumPressureInCellskPa()[0], 100, 1);
    EXPECT_EQ(result.maximumPressureInCellskPa()[1], 0);
    EXPECT_NEAR(result.maximumPressureInCellskPa()[2], 50, 1);
    // Cells 0 and 2 are above zero in frames 1 and 2, cell 1 in none. The count goes up per loaded
    // frame, not per rise from zero, which would give 1.
    EXPECT_EQ(result.counterCellLoadings(), (std::vector<std::int64_t>{2, 0, 2}));
    EXPECT_EQ(result.countLoadedFrames(), 2);
    // Counted from 0: frame 2 holds {1000, 0, 500} and so beats frame 1 with {500, 0, 500}.
    EXPECT_EQ(result.frameOfMaxPressure(), 2);
  }
}

// Two mats that share an id (both without one, as older samples had) keep results of their own.
TEST_F(CumulativeResultsTest, DevicesOfOneIdKeepTheirOwnResults) {
  // Peaks at raw 300, so 30 kPa against the 100 kPa of kFrames. It also has two loaded frames, so
  // the loaded count cannot tell the mats apart; peak pressure and force do.
  const std::vector<TesmarFrame::RawValues> lighter = {{0, 0, 0}, {200, 0, 0}, {300, 0, 0}};
  for (const std::string id : {"", "mat"}) {
    SCOPED_TRACE("id \"" + id + "\"");
    ASSERT_TRUE(testing::writeMeasurement(file, {{testing::recordedConfiguration(id), kFrames, std::nullopt},
                                                 {testing::recordedConfiguration(id), lighter, std::nullopt}}));
    ASSERT_TRUE(await(ensureTesmarCumulativeResults(turns, file)).isSuccess());
    const auto measurement = read();
    ASSERT_EQ(measurement.sensorData().size(), 2u);
    // With equal ids only the position tells the devices apart: index 0 is the mat written first,
    // with kFrames.
    const auto& first = measurement.sensorData()[0].first.cumulativeResult();
    const auto& second = measurement.sensorData()[1].first.cumulativeResult();
    ASSERT_TRUE(first && second);
    EXPECT_NEAR(first->maximumPressurekPa(), 100, 1);
    EXPECT_NEAR(second->maximumPressurekPa(), 30, 1);
    EXPECT_EQ(first->countLoadedFrames(), 2);
    EXPECT_EQ(second->countLoadedFrames(), 2);
    EXPECT_GT(first->maximumForceN(), second->maximumForceN());
  }
}

// With no result missing, the call succeeds without a rewrite. The stored result is a bare
// init(3), so one computed from kFrames would show.
TEST_F(CumulativeResultsTest, ACompleteFileIsLeftAlone) {
  ASSERT_TRUE(testing::writeMeasurement(file, {{testing::recordedConfiguration("left"), kFrames, CumulativeResult::init(3)}}));
  const auto before = std::filesystem::last_write_time(file);
  const auto ensured = await(ensureTesmarCumulativeResults(turns, file));
  ASSERT_TRUE(ensured.isSuccess());
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  EXPECT_EQ(*read().sensorData()[0].first.cumulativeResult(), CumulativeResult::init(3));
}

// The three cells have outlines but are all inactive, so the cell count has to come from the 4 x 5
// matrix: 20 and not 3.
TEST_F(CumulativeResultsTest, WithoutUsableCellsTheResultsSpanTheElectricalMatrix) {
  std::vector<TesmarSensorCell> cells;
  for (int i = 0; i < 3; ++i) cells.push_back(testing::cellWithOutline(i, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, TesmarSensorCellStatus::inactive));
  const auto geometry = TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "test", "1"), "",
                                             ElectricalInformation({4, 5}, TesmarScanningMask::fromFlat(4, 5, std::vector<bool>(20, true))),
                                             std::move(cells));
  const auto configuration = testing::recordedConfiguration("inactive").withSensorGeometry(geometry);
  EXPECT_EQ(fallbackCellCount(configuration), 20);
  EXPECT_EQ(fallbackCellCount(testing::recordedConfiguration("ok", 5)), 5);
  // The largest 16-bit matrix counts past the int range (no mask is built for it here).
  const auto widest = testing::recordedConfiguration("inactive").withSensorGeometry(
      geometry.withElectricalInformation(ElectricalInformation({65535, 65535}, TesmarScanningMask(std::vector<std::vector<bool>>{}))));
  // 65535 x 65535 is 4294836225, about twice the largest 32-bit int. The int64_t operand makes the
  // expected product 64 bits wide too.
  EXPECT_EQ(fallbackCellCount(widest), std::int64_t{65535} * 65535);
  // The frames carry three values each, so a result of 20 cells can only take its size from the
  // fallback count.
  ASSERT_TRUE(testing::writeMeasurement(file, {{configuration, kFrames, std::nullopt}}));
  ASSERT_TRUE(await(ensureTesmarCumulativeResults(turns, file)).isSuccess());
  EXPECT_EQ(read().sensorData()[0].first.cumulativeResult()->maximumPressureInCellskPa().size(), 20u);
}

// Takes two failures in turn, one while reading and one while replacing. Each must be reported as
// a failure, be logged with its own message and leave only walk.tesmar in the folder.
TEST_F(CumulativeResultsTest, FailuresLeaveTheFileAsItWas) {
  // Unreadable: nothing is written and no temporary file remains.
  std::ofstream(file) << "not a measurement";
  // Declared ahead of both failures, so the one capture serves the message checks of both.
  LogCapture log(zelvoLog());
  EXPECT_TRUE(await(ensureTesmarCumulativeResults(turns, file)).isFailure());
  EXPECT_TRUE(log.contains("Failed to calculate cumulative results for tesmar file: "));
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"walk.tesmar"});

  // The rewrite cannot take the file's place: it is dropped and the file stays as it was.
  ASSERT_TRUE(testing::writeMeasurement(file, {{testing::recordedConfiguration("left"), kFrames, std::nullopt}}));
  SyscallTrace trace(file.parent_path());
  // Only the next rename onto the measurement fails, so the rewrite gets as far as its last step
  // before it breaks off.
  trace.failNext("rename", EIO, file);
  EXPECT_TRUE(await(ensureTesmarCumulativeResults(turns, file)).isFailure());
  EXPECT_TRUE(log.contains("Failed to replace tesmar with cumulative result file: "));
  // The result is still missing, which shows the old content is in place and not the finished
  // rewrite.
  EXPECT_FALSE(read().sensorData()[0].first.cumulativeResult());
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"walk.tesmar"});
}

// A crash at any moment of the rewrite leaves the measurement at its path: the original is never
// moved aside, and the rewrite is on disk before one rename puts it there.
TEST_F(CumulativeResultsTest, TheRewriteTakesThePlaceInOneStepAfterItIsOnDisk) {
  ASSERT_TRUE(testing::writeMeasurement(file, {{testing::recordedConfiguration("left"), kFrames, std::nullopt}}));
  // Starts after the measurement is written, so the events are those of the rewrite and not of the
  // setup.
  SyscallTrace trace(file.parent_path());
  ASSERT_TRUE(await(ensureTesmarCumulativeResults(turns, file)).isSuccess());

  std::optional<std::size_t> replaced;
  std::filesystem::path rewrite;
  const auto events = trace.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    // For a rename, path is the source and target the destination. The rename onto the measurement
    // therefore passes, while moving the measurement aside or syncing it directly would be caught
    // here.
    EXPECT_NE(events[i].path, file) << "the measurement was touched by " << events[i].call << "\n" << trace.toString();
    if (events[i].call == "rename" && events[i].target == file) {
      replaced = i;
      rewrite = events[i].path;
    }
  }
  ASSERT_TRUE(replaced) << trace.toString();
  // Needs a second pass, as the rewrite's path is known only once its rename is found. The file's
  // fsync must come before the rename, or a crash could leave the name on incomplete data; the
  // folder's must come after it, as that makes the rename itself last.
  std::optional<std::size_t> flushed, folderFlushed;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].call == "fsync" && events[i].path == rewrite && i < *replaced) flushed = i;
    if (events[i].call == "fsync" && events[i].path == file.parent_path() && i > *replaced && !folderFlushed) folderFlushed = i;
  }
  EXPECT_TRUE(flushed) << trace.toString();
  EXPECT_TRUE(folderFlushed) << trace.toString();
  EXPECT_TRUE(read().sensorData()[0].first.cumulativeResult());
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"walk.tesmar"});
}

// Completing the results is one rewrite of the file among others (a video's metadata here): it
// runs after one that is under way and before one that starts later, so both changes stay.
TEST_F(CumulativeResultsTest, OtherRewritesOfTheFileKeepTheirChanges) {
  const VideoSyncMetadata video{"walk.mp4", 1000, 1, 2, VideoSync()};
  struct Case {
    const char* name;
    bool rewriteFirst;
  };
  for (const auto& c : {Case{"a rewrite is under way", true}, Case{"a rewrite starts meanwhile", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing::writeMeasurement(file, {{testing::recordedConfiguration("left"), kFrames, std::nullopt},
                                                 {testing::recordedConfiguration("right"), kFrames, std::nullopt}}));
    // The callback below holds goOn and waiting by reference, so both must outlive the rewrite.
    // Each pass has its own pair and waits for both tasks before it ends.
    Completer<bool> goOn;
    bool waiting = false;
    const auto addsVideo = [&](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
      // Stops only the first call. Once waiting is set, further batches pass straight through, so
      // one complete() is enough to finish the rewrite.
      if (c.rewriteFirst && !waiting) {
        waiting = true;
        co_await goOn.future();
      }
      co_return batch.withMetadata(batch.metadata().withVideoMetadata({video}));
    };
    // Empty at first because the two cases start this rewrite at different points, before or after
    // the results are asked for.
    std::optional<testing::Pending<TesmarFileTransformer::Outcome>> rewrite;
    if (c.rewriteFirst) {
      rewrite.emplace(TesmarFileTransformer::transform(turns, file, file, addsVideo));
      // Once the callback waits, the video rewrite is known to be in the middle of its turn.
      ASSERT_TRUE(testing::pumpUntil([&] { return waiting; }));
    }
    testing::Pending<Result<std::string, std::filesystem::path>> ensured(ensureTesmarCumulativeResults(turns, file));
    if (c.rewriteFirst) {
      // Lets the first rewrite go on only when the second is queued behind it, otherwise the two
      // might never overlap. The done() part ends the wait early if the call finished without
      // queueing.
      ASSERT_TRUE(testing::pumpUntil([&] { return turns->waitingTurnsOf(file) == 1 || ensured.done(); }));
      goOn.complete(true);
    } else {
      rewrite.emplace(TesmarFileTransformer::transform(turns, file, file, addsVideo));
    }
    ASSERT_TRUE(ensured.waitDone());
    ASSERT_TRUE(rewrite->waitDone());
    EXPECT_TRUE(ensured.value().isSuccess());
    EXPECT_TRUE(rewrite->value().isSuccess()) << rewrite->value().toString();

    const auto measurement = read();
    // Had one rewrite started from the content before the other's change, the later rename would
    // have dropped that change: either the video or the results would be missing here.
    EXPECT_EQ(measurement.metadata().videoMetadata(), std::vector<VideoSyncMetadata>{video});
    ASSERT_EQ(measurement.sensorData().size(), 2u);
    for (const auto& [header, frames] : measurement.sensorData()) {
      EXPECT_TRUE(header.cumulativeResult()) << header.offlineInformation().name();
      EXPECT_EQ(frames.size(), kFrames.size());
    }
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"walk.tesmar"});
  }
}

// Checks the decision alone, without a file: no devices means nothing is missing, and one device
// without a result counts even after a complete one.
TEST(MissingCumulativeResultsTest, AnyDeviceWithoutResultCounts) {
  const auto header = [](std::optional<CumulativeResult> result) {
    return TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(testing::recordedConfiguration("d")), {},
                                         std::chrono::milliseconds(10), 4, std::move(result));
  };
  RawTesmarMeasurementInformation information;
  EXPECT_FALSE(tesmarInfoHasMissingCumulativeResults(information));
  information.deviceToLastFrameNumber.emplace_back(header(CumulativeResult::init(3)), 3);
  EXPECT_FALSE(tesmarInfoHasMissingCumulativeResults(information));
  information.deviceToLastFrameNumber.emplace_back(header(std::nullopt), 3);
  EXPECT_TRUE(tesmarInfoHasMissingCumulativeResults(information));
}

}  // namespace
}  // namespace quantorium
