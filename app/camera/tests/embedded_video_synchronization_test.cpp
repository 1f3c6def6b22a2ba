/*
 * Checks how a recorded video is aligned with a measurement, in two layers. The first test feeds a
 * table of host-clock spans, delays and options straight to RecordedVideoTimeline::synchronize()
 * and compares the sync points. The EmbeddingTest cases go through files: SetUp() writes a
 * measurement, store() saves a timing record under the same id, embed() combines the two, and
 * entries() reads the measurement back to see which video entries it now holds. In these tests
 * embed() returns true when the videos got their sync or there was nothing to do, and false after
 * a logged problem.
 */
#include "camera/embedded_video_synchronization.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <limits>

#include "camera/measurement_video_timing_store.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "tesmar_files/tesmar_file_transformer.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_container_fixture.h"
#include "test_support.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// SyncPoint itself; inside the unnamed namespace below it would not be found and failures would
// print raw bytes.
inline void PrintTo(const SyncPoint& point, std::ostream* os) {
  *os << "(" << point.measurementDuration.count() << " us, " << point.videoDuration.count() << " us)";
}

namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using testing::LogCapture;

constexpr std::int64_t kHost = 5'000'000'000;  // host time of the first device frame
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// Measurement time comes first, video time second. Seconds, milliseconds and hours convert to
// microseconds without loss, so the tables can mix units.
SyncPoint pt(microseconds m, microseconds v) { return {m, v}; }

// Goes through fromStatistics(), so the tests use the same parsing as real recording statistics.
// The arguments are microseconds on two clocks, host and video samples, and must describe a
// timeline the parser accepts, because the result is dereferenced.
RecordedVideoTimeline timeline(std::int64_t firstHost, std::int64_t lastHost, std::int64_t firstSample, std::int64_t lastSample) {
  const EncodableMap statistics{{"timestampSource", EncodableValue::integer(2)}, {"samples", EncodableValue::integer(100)},
                                {"firstSampleTimeUs", EncodableValue::integer(firstSample)},
                                {"lastSampleTimeUs", EncodableValue::integer(lastSample)},
                                {"firstHostTimeUs", EncodableValue::integer(firstHost)},
                                {"lastHostTimeUs", EncodableValue::integer(lastHost)}};
  return *RecordedVideoTimeline::fromStatistics(statistics).value();
}

TEST(RecordedVideoTimelineTest, AlignsTheVideoWithTheMeasurementOnTheHostClock) {
  struct Case {
    const char* name;
    RecordedVideoTimeline video;
    bool automaticStart;
    bool automaticStop;
    microseconds delay;
    std::int64_t startHost;
    std::int64_t endHost;
    // Host time at which a stop was requested; empty means that the end comes from the measurement
    // and the last video frame alone.
    std::optional<std::int64_t> stopRequested;
    // nullopt means that no alignment is possible, which is different from a sync with only an
    // offset point.
    std::optional<std::vector<SyncPoint>> expected;
  };
  // The measurement: 10 s of host time, 10 s in the file.
  const std::int64_t end = kHost + 10'000'000;
  // Host and sample spans are both 14 s, so the clocks run alike. The measurement starts 2 s into
  // the video and ends at 12 s, which gives the points (0, 2 s) and (10 s, 12 s).
  const auto started2sEarly = timeline(kHost - 2'000'000, kHost + 12'000'000, 0, 14'000'000);
  // The first point is the offset and the second fixes the scale. Neither side of a point goes
  // below zero: a delay of -40 ms becomes (40 ms, 0). With 28 s of samples over 14 s of host time
  // the video times double, so 2 s and 12 s become 4 s and 24 s. In the 1000 ppm case 2 s of host
  // time is 2.002 s of video, and the 400 ms delay makes it 2.402 s.
  const Case cases[] = {
      {"both options off: the delay alone", started2sEarly, false, false, 250ms, kHost, end, {}, {{pt(0us, 250ms)}}},
      {"both options off, negative delay", started2sEarly, false, false, -40ms, kHost, end, {}, {{pt(40ms, 0us)}}},
      {"video started 2 s early", started2sEarly, true, true, 0us, kHost, end, {}, {{pt(0us, 2s), pt(10s, 12s)}}},
      {"video stopped early: scale at its last frame",
       timeline(kHost - 2'000'000, kHost + 6'000'000, 0, 8'000'000), true, true, 0us, kHost, end, {},
       {{pt(0us, 2s), pt(6s, 8s)}}},
      {"stop request before both ends", started2sEarly, true, true, 0us, kHost, end, kHost + 4'000'000, {{pt(0us, 2s), pt(4s, 6s)}}},
      {"positive delay: each frame shows an earlier moment", started2sEarly, true, true, 500ms, kHost, end, {},
       {{pt(0us, 2500ms), pt(10s, 12500ms)}}},
      {"video clock twice as fast as the host's",
       timeline(kHost - 2'000'000, kHost + 12'000'000, 0, 28'000'000), true, true, 0us, kHost, end, {},
       {{pt(0us, 4s), pt(10s, 24s)}}},
      {"video entirely before the measurement", timeline(kHost - 9'000'000, kHost - 1'000'000, 0, 8'000'000), true, true, 0us,
       kHost, end, {}, std::nullopt},
      {"measurement ends before it starts", started2sEarly, true, true, 0us, end, kHost, {}, std::nullopt},
      {"start only: no scale point", started2sEarly, true, false, 0us, kHost, end, {}, {{pt(0us, 2s)}}},
      {"stop only: manual offset then the computed end", started2sEarly, false, true, 250ms, kHost, end, {},
       {{pt(0us, 250ms), pt(10s, 12250ms)}}},
      {"stop only: an end that is not after the offset is dropped", started2sEarly, false, true, -9s, kHost, end,
       kHost + 8'000'000, {{pt(9s, 0us)}}},
      {"stop only: an end after the offset stays", started2sEarly, false, true, -9s, kHost, end, {},
       {{pt(9s, 0us), pt(10s, 3s)}}},
      // Timelines and clock samples from a damaged record overflowed the alignment.
      {"a host span that makes the delay overflow", timeline(1, kMax64, 0, 1), true, true, 1h, kHost, end, {}, std::nullopt},
      {"host times of the measurement too far apart", started2sEarly, true, true, 0us, -kMax64, kMax64, {}, std::nullopt},
      // The delay is in camera time and reaches the host clock by the host/sample span ratio:
      // 400 ms of a camera running 1000 ppm fast are 399.6 ms of host time.
      {"camera clock 1000 ppm fast, with a delay", timeline(kHost - 2'000'000, kHost + 12'000'000, 0, 14'014'000), true, true,
       400ms, kHost, end, {}, {{pt(0us, 2'402'000us), pt(10s, 12'412'000us)}}},
  };
  for (const auto& c : cases) {
    const auto sync = c.video.synchronize(c.automaticStart, c.automaticStop, c.delay, 10s, c.startHost, c.endHost, c.stopRequested);
    // Has to be fatal: if a sync came back where none is expected, the next line would dereference
    // an empty optional.
    ASSERT_EQ(sync.has_value(), c.expected.has_value()) << c.name;
    if (sync) EXPECT_EQ(sync->syncPoints(), *c.expected) << c.name;
  }
}

// A recorded measurement with one device of 101 frames 10 ms apart (1 s in the file), and a
// timing record that puts its first frame at kHost on the host clock.
struct EmbeddingTest : ::testing::Test {
  // Declared before storage and file, whose initializers read its path.
  QTemporaryDir root;
  FileStorageRepository storage{
      FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", root.path().toStdString(), false}), root.path().toStdString())};
  // Written into the measurement and also used as the key of the timing record, so that the two
  // belong together.
  const std::string id = "6f1c2b0e-4d7a-4c1e-9b2f-3a5d8e7c9f10";
  const std::filesystem::path file = std::filesystem::path(root.path().toStdString()) / "m.tesmar";
  std::shared_ptr<MeasurementFileTurns> turns = MeasurementFileTurns::create();
  const std::int64_t firstDeviceUs = 1'700'000'000'000'000;

  void SetUp() override {
    testing::Recording recording;
    recording.id = id;
    recording.devices.push_back({testing::sampleConfiguration("TESMAR-0042"), 10ms, 101});
    testing::writeRecording(file, recording);
  }

  // Returns the full path, which is how the timing record names a video; the measurement entries
  // keep only the file name. The temporary stream closes at the end of its statement, so the text
  // is on disk before the path is returned.
  std::string video(const std::string& name) const {
    const auto path = std::filesystem::path(root.path().toStdString()) / name;
    std::ofstream(path) << "not really a video";
    return path.string();
  }

  MeasurementVideoTiming timingOf(const std::vector<std::string>& videos) const {
    MeasurementVideoTiming timing;
    timing.videoPaths = videos;
    // Each video covers 5 s, from 2 s before the first device frame to 3 s after it. The 1 s
    // measurement therefore lies between 2 s and 3 s of video time.
    for (const auto& v : videos) timing.videos.emplace(v, timeline(kHost - 2'000'000, kHost + 3'000'000, 0, 5'000'000));
    // The key must be the serial of the recorded device. Both samples put device time at the same
    // distance from host time, so the device clock neither drifts nor jumps.
    timing.startClocks["TESMAR-0042"] = DeviceClockSample{firstDeviceUs, kHost, 10};
    timing.endClocks["TESMAR-0042"] = DeviceClockSample{firstDeviceUs + 1'000'000, kHost + 1'000'000, 10};
    return timing;
  }

  // A failed ASSERT leaves only this helper; the calling test carries on.
  void store(const MeasurementVideoTiming& timing) const {
    ASSERT_TRUE(testing::runTask(MeasurementVideoTimingStore(storage).write(id, timing)).isSuccess());
  }

  std::vector<VideoSyncMetadata> entries() const {
    const auto read = testing::await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
    EXPECT_TRUE(read.isSuccess()) << read.toString();
    // The failure is already recorded above. The empty list then stops the caller at its size
    // check before it indexes an entry.
    if (read.isFailure()) return {};
    // Embedding rewrites the measurement file, so each read also checks that all 101 frames are
    // still there.
    EXPECT_EQ(read.value().sensorData()[0].second.size(), 101u);
    return read.value().metadata().videoMetadata();
  }

  bool embed() const { return testing::await(embedVideoSynchronization(turns, file, id, storage)); }
};

TEST_F(EmbeddingTest, AMissingVideoIsLoggedAndTheOthersAreStillWritten) {
  const auto kept = video("m_cam1.mp4");
  const auto gone = video("m_cam2.mp4");
  store(timingOf({kept, gone}));
  // Removed only after the record was stored, so the record still names a file that no longer
  // exists.
  std::filesystem::remove(gone);
  LogCapture log(zelvoLog());
  EXPECT_FALSE(embed());
  EXPECT_TRUE(log.contains("Recorded video is missing for synchronization: " + gone));
  EXPECT_TRUE(log.contains("Video synchronization measurement=" + id + " video=" + kept +
                           " cameraDelayMs=0 offset={measurementDuration: 0, videoDuration: 2000000} "
                           "scale={measurementDuration: 1000000, videoDuration: 3000000}"));
  const auto written = entries();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].filename, "m_cam1.mp4");
  // The length of the text that video() writes.
  EXPECT_EQ(written[0].filesizeInBytes, 18);
  // A lower bound that also checks the unit: the present time counted in seconds would be far
  // below it.
  EXPECT_GT(written[0].modifiedAtMsSinceEpoch, 1'600'000'000'000);
  EXPECT_EQ(written[0].videoSync.syncPoints(), (std::vector<SyncPoint>{pt(0us, 2s), pt(1s, 3s)}));
}

// Three videos take three paths: a sync with points is left alone, an entry without points is
// filled in, and a video without a timeline is added with no points.
TEST_F(EmbeddingTest, AnExistingSyncIsKeptAndAnEmptyOneReplaced) {
  const auto saved = video("saved.mp4");
  const auto empty = video("empty.mp4");
  const auto unaligned = video("unaligned.mp4");
  auto timing = timingOf({saved, empty, unaligned});
  timing.videos.erase(unaligned);  // no timeline: gets an entry without points
  store(timing);
  // What the user saved before: a sync for saved.mp4 and an empty one for empty.mp4.
  const auto prepared = testing::await(TesmarFileTransformer::transform(
      turns, file, file, [](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
        // The numbers 1, 2 and 3 are placeholders that no real file here would produce, so a
        // replaced entry can be told from a kept one.
        co_return batch.withMetadata(batch.metadata().withVideoMetadata(
            {VideoSyncMetadata{"saved.mp4", 1, 2, 3, VideoSync({pt(5s, 0us)})}, VideoSyncMetadata{"empty.mp4", 1, 2, 3, {}}}));
      }));
  ASSERT_TRUE(prepared.isSuccess()) << prepared.toString();

  LogCapture log(zelvoLog());
  // False because of unaligned.mp4 alone; the other two still end up with a sync.
  EXPECT_FALSE(embed());
  EXPECT_TRUE(log.contains("Video synchronization unavailable measurement=" + id + " video=" + unaligned +
                           "; missing capture/device timestamps or no overlap"));
  auto written = entries();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].filename, "saved.mp4");
  EXPECT_EQ(written[0].videoSync.syncPoints(), std::vector<SyncPoint>{pt(5s, 0us)});
  EXPECT_EQ(written[1].filename, "empty.mp4");
  EXPECT_EQ(written[1].videoSync.syncPoints(), (std::vector<SyncPoint>{pt(0us, 2s), pt(1s, 3s)}));
  // The real size has taken the place of a placeholder, so the whole entry was renewed and not
  // just its points.
  EXPECT_EQ(written[1].filesizeInBytes, 18);
  EXPECT_EQ(written[2].filename, "unaligned.mp4");
  EXPECT_TRUE(written[2].videoSync.syncPoints().empty());

  // Embedding again keeps the first result.
  EXPECT_FALSE(embed());
  // Comparing the whole list also shows that the second run added no duplicate entries. It reports
  // false again, as unaligned.mp4 still has no timeline.
  EXPECT_EQ(entries(), written);
}

TEST_F(EmbeddingTest, DelaysAndClockSamplesTakeEffect) {
  struct Case {
    const char* name;
    // Edits the default record from timingOf(), which holds a single video, so videoPaths[0] is
    // the clip.
    std::function<void(MeasurementVideoTiming&)> change;
    std::vector<SyncPoint> expected;
  };
  // Unchanged, the record gives (0, 2 s) and (1 s, 3 s). Automatic start alone keeps the first
  // point; automatic stop alone takes its offset from the manual delay, here unset and thus 0, and
  // keeps the computed end. With manual delay only, the timestamps are ignored.
  const Case cases[] = {
      // Only the end sample: a fixed offset from it, still the same line here.
      {"end clocks only", [](auto& t) { t.startClocks.clear(); }, {pt(0us, 2s), pt(1s, 3s)}},
      {"manual delay only", [](auto& t) { t.useManualDelayOnly = true; }, {pt(0us, 0us)}},
      // One automatic option alone still synchronises from the timestamps.
      {"automatic start only", [](auto& t) { t.synchronizationOptions = {true, false}; }, {pt(0us, 2s)}},
      {"automatic stop only", [](auto& t) { t.synchronizationOptions = {false, true}; }, {pt(0us, 0us), pt(1s, 3s)}},
      {"neither automatic option: the manual delay",
       [](auto& t) {
         // The order is start, then stop. useManualDelayOnly is left as it was, so this reaches
         // the manual delay by another route than the next case.
         t.synchronizationOptions = {false, false};
         t.cameraDelaysMs[t.videoPaths[0]] = 250;
       },
       {pt(0us, 250ms)}},
      {"manual delay of 250 ms",
       [](auto& t) {
         t.useManualDelayOnly = true;
         t.cameraDelaysMs[t.videoPaths[0]] = 250;
       },
       {pt(0us, 250ms)}},
      // Stored delays are outside input: an hour at most, never an overflow.
      {"huge delay is held at an hour",
       [](auto& t) {
         // Converting this many milliseconds to microseconds would overflow, so the limit has to
         // apply before the conversion.
         t.useManualDelayOnly = true;
         t.cameraDelaysMs[t.videoPaths[0]] = std::numeric_limits<std::int64_t>::max();
       },
       {pt(0us, 1h)}},
      {"huge negative delay is held at an hour",
       [](auto& t) {
         // The smallest value has no positive counterpart either, so it must be limited before its
         // sign is turned to give the measurement side of the point.
         t.useManualDelayOnly = true;
         t.cameraDelaysMs[t.videoPaths[0]] = std::numeric_limits<std::int64_t>::min();
       },
       {pt(1h, 0us)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest runs SetUp() once per test, not per case. Without this call the sync from the
    // previous case would be found in the file and kept, and the new settings would have no
    // effect.
    SetUp();  // a fresh file without entries
    auto timing = timingOf({video("clip.mp4")});
    c.change(timing);
    store(timing);
    EXPECT_TRUE(embed());
    const auto written = entries();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].videoSync.syncPoints(), c.expected);
  }
}

TEST_F(EmbeddingTest, NothingToDoAndFilesThatCannotBeRead) {
  // No record at all, and a record without videos: nothing is written.
  const auto before = std::filesystem::last_write_time(file);
  // SetUp() stores no timing record, so this first call finds none and counts that as success.
  EXPECT_TRUE(embed());
  store(timingOf({}));
  EXPECT_TRUE(embed());
  EXPECT_EQ(std::filesystem::last_write_time(file), before);

  store(timingOf({video("clip.mp4")}));
  // The record is valid here and only the measurement is broken. The failure must come back as
  // false with a log line, not as an exception.
  std::ofstream(file, std::ios::trunc) << "garbage";
  LogCapture log(zelvoLog());
  EXPECT_FALSE(embed());
  EXPECT_TRUE(log.contains("Failed to embed video synchronization for " + id + ": "));

  // A record of another measurement cannot be taken.
  SetUp();
  // The copy is found under the name "other" but still carries the first id inside. The
  // measurement was written anew just before, so the mismatch is the only reason left to fail.
  std::filesystem::copy_file(MeasurementVideoTimingStore(storage).pathOf(id),
                             MeasurementVideoTimingStore(storage).pathOf("other"));
  EXPECT_FALSE(testing::await(embedVideoSynchronization(turns, file, "other", storage)));
  EXPECT_TRUE(log.contains("Failed to embed video synchronization for other: Invalid video timing session"));
}

}  // namespace
}  // namespace quantorium
