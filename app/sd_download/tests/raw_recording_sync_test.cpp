/*
 * Checks how raw card recordings are synchronised into one container, by writing recordings from a
 * plan, running the sync and comparing the container read back from disk with the same plan. Most
 * tests go through the fixture's sync(), which hands each file the same fallback configuration;
 * two call the sync function themselves, to change the recording from its status callback while it
 * runs. Storage and fallback configuration are fixture members that sync() reads at each call, so
 * a test can swap them between calls. Refusals are judged by failure kind, a reason that isn't
 * empty or names the frame, and what is left in the storage folder.
 */
#include "sd_download/raw_recording_sync.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <set>

#include "analysis/tesmar_adjuster.h"
#include "domain/results_frame.h"
#include "emulator_process.h"
#include "foundation/named_loggers.h"
#include "hub/simulated_raw_recording.h"
#include "link/protocol/tesmar_raw_file.h"
#include "log_capture.h"
#include "recording/live_recording_cumulative_results.h"
#include "sd_download_test_support.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::calibratedGridConfiguration;
using testing::RawRecordingPlan;
using testing::runTask;
using testing::TempDir;
using testing::writeRawRecording;

// Members are initialised in the order they are declared, so dir has to stay above storage, whose
// path is taken from it. storage and passed aren't const: some tests assign new ones between
// syncs, and the next sync() uses them.
class RawRecordingSyncTest : public ::testing::Test {
 protected:
  // Starts one sync and returns its task, which the caller runs with runTask. statuses may be
  // null; otherwise it has to outlive the task, because the callback appends to it while the sync
  // runs. Two syncs with the same id are the same measurement, which decides whether an earlier
  // file is replaced.
  QCoro::Task<Result<RawSyncFailure, std::filesystem::path>> sync(std::vector<std::filesystem::path> files,
                                                                  std::string id = "measurement-1",
                                                                  std::vector<SyncTesmarFromRawFileStatus>* statuses = nullptr) {
    std::vector<std::pair<std::string, TesmarConfiguration>> configurations;
    // One entry for each file, all with the same configuration. A device that shows another
    // geometry afterwards can only have got it from its recording.
    for (std::size_t i = 0; i < files.size(); ++i) configurations.emplace_back("label", passed);
    return syncedTesmarFromRawFilesWithConfigOrNull(
        configurations, nullptr, id, files, TesmarMeasurementSerializer::create(), storage,
        [statuses](SyncTesmarFromRawFileStatus s) {
          if (statuses) statuses->push_back(s);
        });
  }

  // Reads without a cache, so the checks see what is on disk. A failed read is recorded as a test
  // failure, but the caller goes on with an empty measurement; that is why the tests assert the
  // number of devices before they step through them.
  TesmarMeasurement read(const std::filesystem::path& file) {
    auto read = runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
    EXPECT_TRUE(read.isSuccess());
    return read.isSuccess() ? read.value() : TesmarMeasurement::empty();
  }

  // The container went straight into place, not through sections copied afterwards.
  bool writtenInPlace() const { return !log.contains("writing it from sections"); }

  // A fresh folder for each test, so file counts in the storage see only what this test wrote.
  TempDir dir;
  // Listens from before the first sync, so writtenInPlace() covers all the syncs the test has run
  // so far, not just the last.
  testing::LogCapture log{syncLog()};
  FileStorageRepository storage = testing::rawSyncStorageAt(dir.path() / "storage");
  // The fallback for recordings that carry no configuration of their own. Its name sets its
  // geometry apart from the embedded ones.
  TesmarConfiguration passed = calibratedGridConfiguration("passed", 2, 2);
};

// Every frame of the container's device is frame n of its card, in order, with its own time and
// values: nothing left out, nothing repeated, nothing made up.
void expectTheCardsFrames(const std::vector<TesmarFrame>& frames, const RawRecordingPlan& plan) {
  // Maps container positions to card frames. With frames 150 to 299 left out, position 150 holds
  // card frame 300, so held[150] is 300.
  std::vector<std::int64_t> held;
  for (std::int64_t n = 0; n < plan.frames; ++n) {
    if (testing::rawFrameHeld(plan, n)) held.push_back(n);
  }
  // The sizes have to agree before the loop indexes held by the container's positions. A failing
  // ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(frames.size(), held.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const auto n = held[k];
    // The container numbers its frames from 0 without holes, even where the card lost some. Only
    // the times checked next show a gap.
    ASSERT_EQ(frames[k].frameNumber(), std::int64_t(k)) << "frame " << n;
    ASSERT_EQ(frames[k].dateTime().microsecondsSinceEpoch(), testing::rawFrameTimeOf(plan, n)) << "frame " << n;
    ASSERT_EQ(frames[k].rawData().size(), std::size_t(plan.cells)) << "frame " << n;
    // The value depends on frame and cell, and the plan's offset on the device, so a frame taken
    // from the wrong place or the wrong card shows up here.
    for (int c = 0; c < plan.cells; ++c) ASSERT_EQ(frames[k].rawData()[c], testing::rawValueOf(n, c) + plan.valueOffset) << "frame " << n;
  }
}

TEST_F(RawRecordingSyncTest, DevicesAtDifferentRatesKeepEachOfTheirFramesAtTheirOwnTimesAndInterval) {
  // Microseconds since the epoch, as are all plan times. The 1500 frames at 300 Hz last 5 s, from
  // 2 s before start to 3 s after it; the 200 frames at 100 Hz last 2 s from start. The slow
  // recording thus lies wholly inside the fast one, and trimming to the shared span would lose 3 s
  // of the fast device.
  constexpr std::int64_t start = 1'780'000'000'000'000;
  // The 300 Hz device starts 2 s before the other and ends 1 s after it.
  const RawRecordingPlan fastPlan{.deviceId = "left", .startUs = start - 2'000'000, .rateHz = 300, .frames = 1500,
                                  .configuration = calibratedGridConfiguration("left", 2, 2)};
  const RawRecordingPlan slowPlan{.deviceId = "right", .startUs = start, .rateHz = 100, .frames = 200,
                                  .configuration = calibratedGridConfiguration("right", 2, 2)};
  const auto fast = writeRawRecording(dir.path() / "fast.tesmar_raw", fastPlan);
  const auto slow = writeRawRecording(dir.path() / "slow.tesmar_raw", slowPlan);
  std::vector<SyncTesmarFromRawFileStatus> statuses;
  const auto synced = runTask(sync({fast, slow}, "measurement-1", &statuses));
  ASSERT_TRUE(synced.isSuccess()) << synced.failure()->reason;
  EXPECT_TRUE(writtenInPlace());
  // The whole sequence is compared, so a status sent once per file instead of once per sync would
  // fail here, as two files are given.
  EXPECT_EQ(statuses, (std::vector{SyncTesmarFromRawFileStatus::parseFwFile, SyncTesmarFromRawFileStatus::createMeasurement,
                                   SyncTesmarFromRawFileStatus::syncFile, SyncTesmarFromRawFileStatus::syncDone}));
  // The container lies one folder below the storage's container folder, not directly in it.
  EXPECT_EQ(synced.value().parent_path().parent_path(), storage.tesmarDirPath());

  const auto measurement = read(synced.value());
  EXPECT_EQ(measurement.id(), "measurement-1");
  ASSERT_EQ(measurement.sensorData().size(), 2u);
  std::vector<std::string> ids;
  std::vector<std::chrono::microseconds> periods;
  // Devices come in the order the files were passed, which the two lists below rely on.
  for (const auto& [header, frames] : measurement.sensorData()) {
    ids.push_back(header.offlineInformation().configuration().hardwareIdentifiers().tesmarId());
    periods.push_back(header.samplePeriod());
    ASSERT_TRUE(header.cumulativeResult().has_value());
    // Each device's totals cover its own frames: 1500 for the left one and 200 for the right one,
    // not the sum of both.
    EXPECT_EQ(header.cumulativeResult()->countLoadedFrames(), std::int64_t(frames.size()));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"left", "right"}));
  // Whole microseconds, rounded down: 1'000'000 / 300 = 3'333.3 becomes 3'333, while 100 Hz gives
  // exactly 10'000.
  EXPECT_EQ(periods, (std::vector{std::chrono::microseconds(3'333), std::chrono::microseconds(10'000)}));
  {
    SCOPED_TRACE("the fast device");
    expectTheCardsFrames(measurement.sensorData().begin()->second, fastPlan);
  }
  {
    SCOPED_TRACE("the slow device, 2 s later");
    expectTheCardsFrames(std::next(measurement.sensorData().begin())->second, slowPlan);
  }
  // The main header spans the frames of both: from the fast one's first to the end of its last.
  EXPECT_EQ(measurement.mainHeader().startTime(), DateTime::local(start - 2'000'000));
  // Frames count from 0, so 1499 is the last of 1500. Its stamp marks where it begins; one more
  // period gives its end, about 5 s after the first frame.
  const auto fastEnd = testing::rawFrameTimeOf(fastPlan, 1499) + 3'333;
  EXPECT_EQ(measurement.mainHeader().endTime().millisecondsSinceEpoch(), fastEnd / 1000);
  EXPECT_EQ(measurement.mainHeader().measurementLengthMs(), (fastEnd - (start - 2'000'000)) / 1000);
  EXPECT_EQ(measurement.mainHeader().comment(), "");
}

// A card that began late, lost frames on the way or ended early holds only those frames: the
// container holds each of them at its own time, and none in their place.
TEST_F(RawRecordingSyncTest, ACardThatBeganLateLostFramesOrEndedEarlyKeepsOnlyItsOwnFrames) {
  // The complete card runs for 400 frames at 100 Hz, 4 s from here, and is the same in all cases.
  constexpr std::int64_t start = 1'780'000'000'000'000;
  struct Case {
    const char* what;
    // Ranges of card frames to drop, the end not included: {0, 200} drops frames 0 to 199, which
    // is 2 s at 100 Hz. The last case drops 20 + 5 + 10 frames and keeps 365 of 400.
    std::vector<std::pair<std::int64_t, std::int64_t>> leftOut;
  };
  const Case cases[] = {
      {"began 2 s late", {{0, 200}}},
      {"a gap of 1.5 s in the middle", {{150, 300}}},
      {"ended 1 s early", {{300, 400}}},
      {"late, a gap and early", {{0, 20}, {100, 105}, {390, 400}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    // sync() writes to the fixture's storage, so it is pointed at this round's own folder. That
    // folder goes when the round ends, and the next round has to assign again before it syncs.
    storage = testing::rawSyncStorageAt(here.path() / "storage");
    const RawRecordingPlan whole{.deviceId = "whole", .startUs = start, .rateHz = 100, .frames = 400,
                                 .configuration = calibratedGridConfiguration("whole", 2, 2)};
    // The 2'500 µs shift is a quarter of the 10 ms period, so no frame of this card shares a time
    // with the other's, and moving frames onto a common grid would show. The value offset of 9
    // tells the two cards' values apart.
    RawRecordingPlan partial{.deviceId = "partial", .startUs = start + 2'500, .rateHz = 100, .frames = 400,
                             .configuration = calibratedGridConfiguration("partial", 2, 2), .valueOffset = 9};
    partial.leftOut = c.leftOut;
    const auto synced = runTask(sync({writeRawRecording(here.path() / "whole.tesmar_raw", whole),
                                      writeRawRecording(here.path() / "partial.tesmar_raw", partial)}));
    ASSERT_TRUE(synced.isSuccess()) << synced.failure()->reason;
    const auto measurement = read(synced.value());
    ASSERT_EQ(measurement.sensorData().size(), 2u);
    expectTheCardsFrames(measurement.sensorData().begin()->second, whole);
    expectTheCardsFrames(std::next(measurement.sensorData().begin())->second, partial);
    const auto& [header, frames] = *std::next(measurement.sensorData().begin());
    // The totals count the measured frames only.
    ASSERT_TRUE(header.cumulativeResult().has_value());
    EXPECT_EQ(header.cumulativeResult()->countLoadedFrames(), std::int64_t(frames.size()));
  }
}

// One corrupt frame time (two bits flipped, a frame a day late, a time near the end of the 64-bit
// range, one before the frame before it) fails the synchronisation with the frame named, at
// once and with nothing written, whatever span the stamp would open.
TEST_F(RawRecordingSyncTest, AFrameTimeThatCannotBelongToTheRecordingIsRefusedAndNothingIsWritten) {
  constexpr std::int64_t start = 1'780'000'000'000'000;
  // One damaged recording: stampedAt gives single frames another time, headerStartUs overwrites
  // the start in the file's header, and named is a text the failure's reason has to contain.
  struct Case {
    const char* what;
    std::map<std::int64_t, std::int64_t> stampedAt;
    std::optional<std::int64_t> headerDurationUs;
    std::optional<std::uint64_t> headerStartUs;
    const char* named;
  };
  // The day-late case stamps the last frame, so no later frame can show it up by running
  // backwards. In the backwards case frame 10, due at start + 100'000, is stamped start + 50'000,
  // before frame 9 at start + 90'000; the reason has to name frame 10, not its neighbour.
  const Case cases[] = {
      {"two bits flipped: a year near 2311", {{7, start + 190'000 + (std::int64_t(1) << 62)}}, std::nullopt, std::nullopt, "frame 7"},
      {"the last frame a day late", {{19, start + 86'400'000'000}}, std::int64_t(190'000), std::nullopt, "frame 19"},
      {"a time near INT64_MAX", {{3, std::numeric_limits<std::int64_t>::max() - 5}}, std::nullopt, std::nullopt, "frame 3"},
      {"a negative time", {{0, -1'000'000}}, std::nullopt, std::nullopt, "frame 0"},
      {"a frame before the one before it", {{10, start + 50'000}}, std::nullopt, std::nullopt, "frame 10"},
      {"a start near INT64_MAX in the header", {}, std::nullopt, std::numeric_limits<std::uint64_t>::max() - 10, "start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    storage = testing::rawSyncStorageAt(here.path() / "storage");
    RawRecordingPlan corrupt{.deviceId = "corrupt", .startUs = start, .rateHz = 100, .frames = 20,
                             .configuration = calibratedGridConfiguration("corrupt", 2, 2)};
    // The other frames keep their planned times. Twenty frames 10 ms apart put the last stamp 19 ×
    // 10'000 = 190'000 µs after the first, which is the header's duration unless a case sets its
    // own.
    corrupt.stampedAt = c.stampedAt;
    // As the device wrote it: the span of its frames.
    corrupt.headerDurationUs = c.headerDurationUs.value_or(190'000);
    auto corruptFile = writeRawRecording(here.path() / "corrupt.tesmar_raw", corrupt);
    if (c.headerStartUs) {
      // Opened for reading and writing, so the existing bytes stay; opening for output alone would
      // empty the file first.
      std::fstream patch(corruptFile, std::ios::binary | std::ios::in | std::ios::out);
      patch.seekp(20);
      // Overwrites the eight bytes of the start time in place, lowest byte first: i = 0 writes
      // bits 0 to 7 and i = 7 writes bits 56 to 63.
      for (int i = 0; i < 8; ++i) patch.put(char(std::uint8_t(*c.headerStartUs >> (8 * i))));
    }
    // An intact partner over the same span. It is passed first, so the failure has to single out
    // the second file rather than the first or the whole set.
    const auto good = writeRawRecording(here.path() / "good.tesmar_raw",
                                        {.deviceId = "good", .startUs = start, .rateHz = 100, .frames = 20,
                                         .configuration = calibratedGridConfiguration("good", 2, 2)});
    const auto synced = runTask(sync({good, corruptFile}));
    ASSERT_TRUE(synced.isFailure());
    ASSERT_TRUE(synced.failure().has_value());
    EXPECT_EQ(synced.failure()->kind, RawSyncFailure::Kind::unreadableRecording);
    // The subject is the bare file name, without its folder.
    EXPECT_EQ(synced.failure()->subject, "corrupt.tesmar_raw");
    EXPECT_NE(synced.failure()->reason.find(c.named), std::string::npos) << synced.failure()->reason;
    // A folder that was never made and one that is empty both count as nothing written; is_empty
    // alone would throw on a missing folder.
    EXPECT_FALSE(std::filesystem::exists(storage.tesmarDirPath()) && !std::filesystem::is_empty(storage.tesmarDirPath()));
  }
}

TEST_F(RawRecordingSyncTest, TotalsMatchTheFramesAddedOneByOne) {
  // The two recordings last about as long as each other: 7000 frames at 300 Hz are 23.3 s and 2400
  // at 100 Hz are 24 s. The second carries no configuration, so its totals are worked out with the
  // fallback one.
  constexpr std::int64_t start = 1'780'000'000'000'000;
  // Long enough that each device's totals are added in parts side by side and over several chunks.
  const auto a = writeRawRecording(dir.path() / "a.tesmar_raw",
                                   {.deviceId = "a", .startUs = start, .rateHz = 300, .frames = 7000,
                                    .configuration = calibratedGridConfiguration("a", 2, 2)});
  const auto b = writeRawRecording(dir.path() / "b.tesmar_raw",
                                   {.deviceId = "b", .startUs = start + 1'000, .rateHz = 100, .frames = 2400, .valueOffset = 40});
  const auto synced = runTask(sync({a, b}));
  ASSERT_TRUE(synced.isSuccess()) << synced.failure()->reason;
  EXPECT_TRUE(writtenInPlace());
  const auto measurement = read(synced.value());
  ASSERT_EQ(measurement.sensorData().size(), 2u);
  for (const auto& [header, frames] : measurement.sensorData()) {
    // The expected totals use the configuration stored in the container. They are therefore worked
    // out from the same calibration a later reader of the file would have.
    const auto& configuration = header.offlineInformation().configuration();
    // Guards the premise: with only a few frames the totals might never be split into parts, and
    // the comparison would show nothing about joining them.
    ASSERT_GT(frames.size(), 2000u);
    TesmarAdjuster adjuster;
    // The reference is built the plain way: one adjuster takes the device's frames in order, and
    // each result is added to a single total.
    auto expected = CumulativeResult::init(fallbackCellCount(configuration));
    for (const auto& frame : frames) {
      expected.addFrameResult(
          tesmarResultsFrame(adjuster.adjustSingleFrame(frame, configuration), configuration.sensorGeometry()));
    }
    ASSERT_TRUE(header.cumulativeResult().has_value());
    const auto& written = *header.cumulativeResult();
    // If no frame counted as loaded, both sides could be all zero and agree without showing
    // anything.
    EXPECT_GT(expected.countLoadedFrames(), 0);
    // Maxima, their frames and counts are exact; the sums are added in parts, so they may round apart.
    EXPECT_EQ(written.maximumPressureInCellskPa(), expected.maximumPressureInCellskPa());
    EXPECT_EQ(written.counterCellLoadings(), expected.counterCellLoadings());
    EXPECT_EQ(written.countLoadedFrames(), expected.countLoadedFrames());
    EXPECT_EQ(written.maximumForceN(), expected.maximumForceN());
    EXPECT_EQ(written.maximumPressurekPa(), expected.maximumPressurekPa());
    EXPECT_EQ(written.maximumAreaSqMm(), expected.maximumAreaSqMm());
    EXPECT_EQ(written.frameOfMaxForce(), expected.frameOfMaxForce());
    EXPECT_EQ(written.frameOfMaxPressure(), expected.frameOfMaxPressure());
    EXPECT_EQ(written.frameOfMaxArea(), expected.frameOfMaxArea());
    // Allows a difference of four units in the last place, enough for sums added in another order
    // but not for a missing frame.
    EXPECT_DOUBLE_EQ(written.sumOfForcesN(), expected.sumOfForcesN());
    EXPECT_DOUBLE_EQ(written.sumOfPeakPressureskPa(), expected.sumOfPeakPressureskPa());
    // Has to hold before the loop, which indexes both lists by the expected one's size.
    ASSERT_EQ(written.sumOfPressuresInCellskPa().size(), expected.sumOfPressuresInCellskPa().size());
    for (std::size_t i = 0; i < expected.sumOfPressuresInCellskPa().size(); ++i) {
      EXPECT_DOUBLE_EQ(written.sumOfPressuresInCellskPa()[i], expected.sumOfPressuresInCellskPa()[i]) << i;
    }
  }
}

TEST_F(RawRecordingSyncTest, AnEmbeddedConfigurationWinsAndTheHeaderNamesTheDevice) {
  constexpr std::int64_t start = 1'780'000'000'000'000;
  // Its geometry differs from the fallback's by name, which is how the two devices are told apart
  // below, as their ids are equal.
  auto embedded = calibratedGridConfiguration("inside", 2, 2);
  // Both files name the same device: they are still two devices.
  const auto a = writeRawRecording(dir.path() / "a.tesmar_raw",
                                   {.deviceId = "same", .startUs = start, .rateHz = 100, .frames = 50, .configuration = embedded});
  // No configuration inside, so this one takes the fallback. The value offset of 7 marks its
  // frames.
  const auto b = writeRawRecording(dir.path() / "b.tesmar_raw",
                                   {.deviceId = "same", .startUs = start, .rateHz = 100, .frames = 50, .valueOffset = 7});
  const auto synced = runTask(sync({a, b}));
  ASSERT_TRUE(synced.isSuccess()) << synced.failure()->reason;
  EXPECT_TRUE(writtenInPlace());
  const auto measurement = read(synced.value());
  ASSERT_EQ(measurement.sensorData().size(), 2u);
  auto device = measurement.sensorData().begin();
  const auto& first = device->first.offlineInformation().configuration();
  EXPECT_EQ(first.sensorGeometry().identifiers(), embedded.sensorGeometry().identifiers());
  // The id comes from the recording's header, not from the configuration: both devices are called
  // \"same\", though one uses the embedded configuration and the other the fallback.
  EXPECT_EQ(first.hardwareIdentifiers().tesmarId(), "same");
  ++device;
  const auto& second = device->first.offlineInformation().configuration();
  EXPECT_EQ(second.sensorGeometry().identifiers(), passed.sensorGeometry().identifiers());
  EXPECT_EQ(second.hardwareIdentifiers().tesmarId(), "same");
  // Shows that the second device holds the second file's frames, offset included. The next check
  // shows that the first device doesn't hold them too, so the equal ids merged nothing.
  EXPECT_EQ(device->second.front().rawData()[0], testing::rawValueOf(0, 0) + 7);
  EXPECT_NE(measurement.sensorData().begin()->second.front().rawData()[0], device->second.front().rawData()[0]);
}

TEST_F(RawRecordingSyncTest, RecordingsThatCannotBeSynchronisedFailWithTheirReason) {
  constexpr std::int64_t start = 1'780'000'000'000'000;
  const auto good = writeRawRecording(dir.path() / "good.tesmar_raw", {.deviceId = "g", .startUs = start, .rateHz = 100, .frames = 20});
  const auto zeroRate = writeRawRecording(dir.path() / "zero.tesmar_raw", {.deviceId = "z", .startUs = start, .rateHz = 0, .frames = 20});
  // This rate isn't 0, so a comparison with 0 would let it pass. Its period would be about
  // 1'000'000 / 1e-45, some 1e51 µs, far beyond a 64-bit count, and it has to be refused as a zero
  // rate.
  const auto denormalRate = writeRawRecording(dir.path() / "denormal.tesmar_raw",
                                              {.deviceId = "d", .startUs = start, .rateHz = 1e-45, .frames = 20});
  // The good recording lasts 0.2 s and this one starts 60 s later, so the two share no moment.
  const auto later = writeRawRecording(dir.path() / "later.tesmar_raw",
                                       {.deviceId = "l", .startUs = start + 60'000'000, .rateHz = 100, .frames = 20});
  const auto broken = dir.path() / "broken.tesmar_raw";
  // The unnamed stream is closed at the end of the statement, so the text is in the file before
  // the sync opens it.
  std::ofstream(broken) << "not a recording";
  struct Case {
    std::string name;
    std::vector<std::filesystem::path> files;
    RawSyncFailure::Kind kind;
  };
  const std::vector<Case> cases = {
      {"0 Hz", {good, zeroRate}, RawSyncFailure::Kind::zeroRate},
      {"denormal Hz", {good, denormalRate}, RawSyncFailure::Kind::zeroRate},
      {"unreadable file", {good, broken}, RawSyncFailure::Kind::unreadableRecording},
      {"no overlap", {good, later}, RawSyncFailure::Kind::unreadableRecording},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto synced = runTask(sync(c.files));
    ASSERT_TRUE(synced.isFailure());
    ASSERT_TRUE(synced.failure().has_value());
    EXPECT_EQ(synced.failure()->kind, c.kind);
    EXPECT_FALSE(synced.failure()->reason.empty());
  }
  // Takes the cells away from the fallback, which the good recording depends on as it has no
  // configuration inside. This has to come after the cases above, since they sync with the same
  // member.
  passed = passed.withSensorGeometry(TesmarSensorGeometry());
  const auto noCells = runTask(sync({good}));
  ASSERT_TRUE(noCells.isFailure());
  EXPECT_EQ(noCells.failure()->kind, RawSyncFailure::Kind::noCells);
  // The cases and the last sync share one storage, so this single check at the end covers all of
  // them.
  EXPECT_FALSE(std::filesystem::exists(storage.tesmarDirPath()) && !std::filesystem::is_empty(storage.tesmarDirPath()));
}

TEST_F(RawRecordingSyncTest, AnotherMeasurementsFileIsNeverReplaced) {
  // The same recording is used three times, so only the measurement's id can make the sync choose
  // another file or the same one.
  constexpr std::int64_t start = 1'780'000'000'000'000;
  const auto raw = writeRawRecording(dir.path() / "r.tesmar_raw", {.deviceId = "d", .startUs = start, .rateHz = 100, .frames = 30});
  const auto first = runTask(sync({raw}, "first"));
  ASSERT_TRUE(first.isSuccess());
  const auto second = runTask(sync({raw}, "second"));
  ASSERT_TRUE(second.isSuccess());
  // The second sync has to find a free name. Reading both files back shows that the first still
  // holds its own measurement.
  EXPECT_NE(second.value(), first.value());
  EXPECT_EQ(read(first.value()).id(), "first");
  EXPECT_EQ(read(second.value()).id(), "second");
  // The same measurement again replaces its own file.
  const auto again = runTask(sync({raw}, "first"));
  ASSERT_TRUE(again.isSuccess());
  EXPECT_EQ(again.value(), first.value());
  std::size_t files = 0;
  // Both measurements lie in one folder. Three syncs leave two files, so the repeat added neither
  // a second copy nor a leftover.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(first.value().parent_path())) ++files;
  EXPECT_EQ(files, 2u);
}

// Reads in binary mode, so no byte is translated on the way. A file that can't be opened gives an
// empty vector, not an error.
std::vector<char> bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A repeat sync of a measurement already synced: the raw recording holds fewer frames than the
// synced file, loses frames between the two readings, or breaks off in the second. Each is a
// failure with its reason, and the synced file stays as it was, alone in its folder.
TEST_F(RawRecordingSyncTest, ARepeatSyncNeverShrinksOrRemovesTheSyncedFile) {
  constexpr std::int64_t start = 1'780'000'000'000'000;
  const auto raw = dir.path() / "r.tesmar_raw";
  const auto shorter = writeRawRecording(dir.path() / "short.tesmar_raw",
                                         {.deviceId = "d", .startUs = start, .rateHz = 100, .frames = 12});
  // When and how the recording changes: swapped for the 12-frame one before the repeat starts,
  // swapped after its first reading, or cut short after its first reading.
  enum class Change { beforeTheRepeat, betweenTheReadings, cutInsideAFrame };
  for (const auto change : {Change::beforeTheRepeat, Change::betweenTheReadings, Change::cutInsideAFrame}) {
    SCOPED_TRACE(int(change));
    // Each round starts without a synced file and with the full recording written anew, because
    // the round before left it shortened.
    std::filesystem::remove_all(storage.tesmarDirPath());
    writeRawRecording(raw, {.deviceId = "d", .startUs = start, .rateHz = 100, .frames = 40});
    const auto first = runTask(sync({raw}, "same"));
    ASSERT_TRUE(first.isSuccess()) << first.failure()->reason;
    const auto synced = bytesOf(first.value());
    const auto frames = read(first.value()).sensorData().begin()->second.size();
    // The synced file has to hold clearly more frames than the 12 of the shorter recording,
    // otherwise the repeat would shrink nothing.
    ASSERT_GE(frames, 38u);

    if (change == Change::beforeTheRepeat) std::filesystem::copy_file(shorter, raw, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::filesystem::path> files{raw};
    std::vector<std::pair<std::string, TesmarConfiguration>> configurations{{"label", passed}};
    // Called directly because the callback of sync() only records statuses; this one has to change
    // the recording at a given moment. The id is the same as before, so the repeat aims at the
    // existing file.
    const auto again = runTask(syncedTesmarFromRawFilesWithConfigOrNull(
        configurations, nullptr, "same", files, TesmarMeasurementSerializer::create(), storage,
        [&](SyncTesmarFromRawFileStatus status) {
          // The first reading is done: the second finds the recording changed.
          if (status != SyncTesmarFromRawFileStatus::syncFile) return;
          if (change == Change::betweenTheReadings) {
            std::filesystem::copy_file(shorter, raw, std::filesystem::copy_options::overwrite_existing);
          } else if (change == Change::cutInsideAFrame) {
            // Three bytes less leave the last frame incomplete, so the second reading breaks off
            // inside a frame instead of ending cleanly at a smaller count.
            std::filesystem::resize_file(raw, std::filesystem::file_size(raw) - 3);
          }
        }));
    ASSERT_TRUE(again.isFailure());
    ASSERT_TRUE(again.failure().has_value());
    EXPECT_EQ(again.failure()->kind, RawSyncFailure::Kind::unreadableRecording);
    EXPECT_FALSE(again.failure()->reason.empty());
    // Compares all bytes, so a file rewritten with the same number of frames would be noticed too.
    EXPECT_EQ(bytesOf(first.value()), synced);
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(first.value().parent_path())) ++left;
    // Only the synced file may remain; a half-written one beside it would make this 2.
    EXPECT_EQ(left, 1u);
  }
}

// On the boundary: one frame fewer than the synced file or than the first reading counted is no
// sync; as many is.
TEST_F(RawRecordingSyncTest, OneFrameShortOfTheSyncedFileOrOfTheCountIsRefusedAndAsManyIsTaken) {
  constexpr std::int64_t start = 1'780'000'000'000'000;
  const auto raw = dir.path() / "r.tesmar_raw";
  const auto whole = writeRawRecording(dir.path() / "whole.tesmar_raw",
                                       {.deviceId = "d", .startUs = start, .rateHz = 100, .frames = 40});
  const auto oneShort = writeRawRecording(dir.path() / "one_short.tesmar_raw",
                                          {.deviceId = "d", .startUs = start, .rateHz = 100, .frames = 39});
  // Clears the storage before each sync, so no earlier file can be the cause of a refusal. It
  // returns 0 if the sync fails.
  const auto syncedFrames = [&](const std::filesystem::path& file) {
    std::filesystem::remove_all(storage.tesmarDirPath());
    std::filesystem::copy_file(file, raw, std::filesystem::copy_options::overwrite_existing);
    const auto synced = runTask(sync({raw}, "alone"));
    EXPECT_TRUE(synced.isSuccess());
    return synced.isSuccess() ? read(synced.value()).sensorData().begin()->second.size() : 0u;
  };
  // The shorter recording syncs to exactly one frame fewer.
  ASSERT_EQ(syncedFrames(oneShort) + 1, syncedFrames(whole));

  // noEarlierFile and betweenTheReadings both swap the recording after the first reading; they
  // differ in whether a synced file already exists. beforeTheRepeat swaps it before the repeat
  // begins, so both readings agree and only the existing file can object.
  enum class When { noEarlierFile, beforeTheRepeat, betweenTheReadings };
  const struct {
    const char* name;
    When when;
    std::filesystem::path changedTo;
    // Whether the sync has to succeed. The 39-frame recording is refused in all three of its
    // cases, although it syncs well on its own, as the check above shows.
    bool taken;
  } cases[] = {
      {"a repeat one frame short of the synced file", When::beforeTheRepeat, oneShort, false},
      {"a repeat with as many frames as the synced file", When::beforeTheRepeat, whole, true},
      {"a first sync whose second reading finds one frame fewer than counted", When::noEarlierFile, oneShort, false},
      {"a repeat whose second reading finds one frame fewer than counted", When::betweenTheReadings, oneShort, false},
  };
  for (const auto& [name, when, changedTo, taken] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(storage.tesmarDirPath());
    std::filesystem::copy_file(whole, raw, std::filesystem::copy_options::overwrite_existing);
    // Stays empty when there was no first sync. The checks at the end use it to know whether a
    // file has to have survived.
    std::optional<std::filesystem::path> earlier;
    std::vector<char> syncedBytes;
    if (when != When::noEarlierFile) {
      const auto first = runTask(sync({raw}, "same"));
      ASSERT_TRUE(first.isSuccess()) << first.failure()->reason;
      earlier = first.value();
      syncedBytes = bytesOf(*earlier);
      if (when == When::beforeTheRepeat) {
        std::filesystem::copy_file(changedTo, raw, std::filesystem::copy_options::overwrite_existing);
      }
    }
    std::vector<std::filesystem::path> files{raw};
    std::vector<std::pair<std::string, TesmarConfiguration>> configurations{{"label", passed}};
    const auto again = runTask(syncedTesmarFromRawFilesWithConfigOrNull(
        configurations, nullptr, "same", files, TesmarMeasurementSerializer::create(), storage,
        [&](SyncTesmarFromRawFileStatus status) {
          // In the beforeTheRepeat cases the swap is already done, so nothing may change during
          // the sync.
          if (status != SyncTesmarFromRawFileStatus::syncFile || when == When::beforeTheRepeat) return;
          std::filesystem::copy_file(changedTo, raw, std::filesystem::copy_options::overwrite_existing);
        }));
    EXPECT_EQ(again.isSuccess(), taken);
    if (!taken && again.isFailure()) {
      ASSERT_TRUE(again.failure().has_value());
      EXPECT_EQ(again.failure()->kind, RawSyncFailure::Kind::unreadableRecording);
    }
    if (earlier && !taken) EXPECT_EQ(bytesOf(*earlier), syncedBytes) << "the synced file is kept";
    std::size_t files_left = 0;
    // A refused first sync may leave no folder at all, and iterating a missing one would throw.
    if (std::filesystem::exists(storage.tesmarDirPath())) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(storage.tesmarDirPath())) {
        if (entry.is_regular_file()) ++files_left;
      }
    }
    // One file if there was one before or the sync was taken, since a repeat replaces its own file
    // rather than adding one. A refused first sync has to leave none.
    EXPECT_EQ(files_left, (earlier || taken) ? 1u : 0u);
  }
}

// The emulator's card recording, written from the byte layout, reads and synchronises like a
// device's: its rate, its clock and its embedded configuration.
TEST_F(RawRecordingSyncTest, TheEmulatorsCardRecordingIsAValidRawRecording) {
  const auto card = dir.path() / "card";
  const auto configurationFile = dir.path() / "embedded.tesmarconfig";
  const auto embedded = calibratedGridConfiguration("emu", 4, 4);
  {
    // Written in a block of its own and closed at once, because the emulator is given this file
    // when it starts.
    const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(embedded);
    std::ofstream(configurationFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // A 4 × 4 grid at 250 Hz, a clock 5 s behind and a recording of 500 frames, 2 s long, laid on
  // the card before the test looks at it.
  testing::EmulatorProcess emulator({"--sd-card", card.string(), "--mode", "2", "--rows", "4", "--cols", "4", "--rate",
                                     "250", "--clock-offset-us", "-5000000", "--device-id", "EMU-SD",
                                     "--recording-config", configurationFile.string(), "--preload-recording",
                                     "260101_101010_EM01_0001:500"});
  ASSERT_TRUE(emulator.ready);
  const auto raw = card / "data" / "260101_101010_EM01_0001";
  const auto header = ParseTesmarFile::headerFromFile(raw);
  ASSERT_TRUE(header.isSuccess()) << header.failure().value_or("");
  EXPECT_EQ(header.value().samplingRateHz, 250);
  EXPECT_EQ(header.value().tesmarId, "EMU-SD");
  // Its clock runs 5 s behind this one.
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The recording should start its own length before the device's present: now, less the 5 s of
  // the clock offset, less 500 / 250 = 2 s. The 3 s of tolerance cover the time the emulator takes
  // to start, and are still less than the clock offset, so a lost offset would fail.
  EXPECT_NEAR(double(header.value().startTimeUs), double(now - 5'000'000 - 2'000'000), 3'000'000);
  const auto synced = runTask(sync({raw}));
  ASSERT_TRUE(synced.isSuccess()) << synced.failure()->reason;
  const auto measurement = read(synced.value());
  ASSERT_EQ(measurement.sensorData().size(), 1u);
  const auto& [device, frames] = *measurement.sensorData().begin();
  // 1'000'000 / 250 = 4'000 µs. The geometry checked next has to be the emulator's 4 × 4 one, not
  // the fixture's 2 × 2 fallback.
  EXPECT_EQ(device.samplePeriod(), std::chrono::microseconds(4'000));
  EXPECT_EQ(device.offlineInformation().configuration().sensorGeometry().identifiers(), embedded.sensorGeometry().identifiers());
  EXPECT_EQ(device.offlineInformation().configuration().hardwareIdentifiers().tesmarId(), "EMU-SD");
  // Every frame of the card, the last one too.
  EXPECT_EQ(frames.size(), 500u);
}

}  // namespace
}  // namespace quantorium
