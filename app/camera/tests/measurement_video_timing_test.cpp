/*
 * Checks how a measurement's video timing record is built, written as JSON and read back. Frame
 * statistics first become a RecordedVideoTimeline, which can end as a timeline, as no timeline or
 * as an error. Records holding such timelines then go through the store's write and read in a
 * temporary directory, or straight through encode and decode, and are compared as whole values or
 * as raw file text. Tests that damage a record start from a valid encoded one, so the single
 * altered key is what makes reading fail.
 */
#include "camera/measurement_video_timing_store.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>

#include "test_support.h"

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;
using testing::runTask;

// The defaults describe a usable ten-second recording: the host times and the sample times both
// lie 10'000'000 µs apart. A test overrides just the arguments it wants to break.
EncodableMap statistics(std::int64_t source, std::int64_t samples, std::int64_t firstHost = 1'700'000'000'000'001,
                        std::int64_t lastHost = 1'700'000'010'000'001, std::int64_t firstSample = 0,
                        std::int64_t lastSample = 10'000'000) {
  return EncodableMap{{"timestampSource", EncodableValue::integer(source)}, {"samples", EncodableValue::integer(samples)},
                      {"firstSampleTimeUs", EncodableValue::integer(firstSample)}, {"lastSampleTimeUs", EncodableValue::integer(lastSample)},
                      {"firstHostTimeUs", EncodableValue::integer(firstHost)}, {"lastHostTimeUs", EncodableValue::integer(lastHost)},
                      {"timestampPrecisionUs", EncodableValue::integer(1000)}};
}

// Dereferences the optional unchecked, so samples must stay above zero: for 0 frames
// fromStatistics succeeds with an empty optional.
RecordedVideoTimeline timeline(std::int64_t samples = 250) {
  return *RecordedVideoTimeline::fromStatistics(statistics(2, samples)).value();
}

// Returns standard output alone, after at most ten seconds. If jq cannot start, the result is an
// empty string and the comparison that uses it fails.
std::string jq(const std::string& filter, const std::filesystem::path& file) {
  QProcess process;
  process.start("jq", QStringList{"-c", QString::fromStdString(filter), QString::fromStdString(file.string())});
  process.waitForFinished(10000);
  return process.readAllStandardOutput().trimmed().toStdString();
}

struct StoreFixture : ::testing::Test {
  // Must stay declared before the store: members are initialised in order, and the store's
  // initialiser reads the path of this directory.
  QTemporaryDir root;
  MeasurementVideoTimingStore store{
      FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", root.path().toStdString(), false}), root.path().toStdString())};
  const std::string id = "6f1c2b0e-4d7a-4c1e-9b2f-3a5d8e7c9f10";

  // The second path has a delay but no entry in videos, so the round trip also covers a video that
  // is listed without a timeline.
  MeasurementVideoTiming sample() const {
    MeasurementVideoTiming timing;
    timing.videoPaths = {"/videos/m_cam1.mp4", "/videos/m_cam2.mp4"};
    timing.videos.emplace("/videos/m_cam1.mp4", timeline());
    // The device time is 2^53 + 1, the first whole number a double cannot hold. A detour through
    // double would turn ...993 into ...992 and break the equality after reading.
    timing.startClocks["tcp-1"] = DeviceClockSample{9'007'199'254'740'993, 1'700'000'000'000'123, 40};
    timing.startClocks["TESMAR-0042"] = timing.startClocks["tcp-1"];
    timing.endClocks["tcp-1"] = DeviceClockSample{9'007'199'264'740'993, 1'700'000'010'000'456, 38};
    timing.cameraDelaysMs = {{"/videos/m_cam1.mp4", -120}, {"/videos/m_cam2.mp4", 0}};
    // Differs from the {true, true} that decode assumes when the key is absent, so options lost on
    // the way to the file would be noticed.
    timing.synchronizationOptions = VideoSynchronizationOptions{true, false};
    // The largest 64-bit value; as a double it would round up to 2^63, which no longer fits the
    // integer type.
    timing.stopRequestedHostTimeUs = std::numeric_limits<std::int64_t>::max();
    return timing;
  }
};

// Well-formed but unusable statistics are a success holding nothing, not a failure. Each rejected
// row breaks one rule: a known source, at least one frame, positive host times, no negative sample
// time, and both pairs in order.
TEST(RecordedVideoTimelineTest, OnlyUsableStatisticsMakeATimeline) {
  struct Case {
    const char* name;
    EncodableMap statistics;
    bool usable;
  };
  const std::vector<Case> cases{
      {"camera timestamps", statistics(2, 10), true},
      {"host timestamps", statistics(1, 10), true},
      {"unknown source", statistics(3, 10), false},
      {"no frames", statistics(2, 0), false},
      {"host time zero", statistics(2, 10, 0, 5), false},
      {"host times out of order", statistics(2, 10, 20, 10), false},
      {"negative sample time", statistics(2, 10, 1, 2, -1, 5), false},
      {"sample times out of order", statistics(2, 10, 1, 2, 9, 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = RecordedVideoTimeline::fromStatistics(c.statistics);
    ASSERT_TRUE(read.isSuccess()) << *read.failure();
    EXPECT_EQ(read.value().has_value(), c.usable);
  }
  // A fractional time is cut, not rounded: 12.9 becomes 12.
  auto fractions = statistics(2, 10);
  fractions.set("lastSampleTimeUs", 12.9);
  EXPECT_EQ(RecordedVideoTimeline::fromStatistics(fractions).value()->lastSampleTimeUs(), 12);
}

// The counterpart of the unusable cases: a text, a null, NaN, an infinity or a number beyond 64
// bits cannot be read as an integer, so the result is a failure whose message names the key.
TEST(RecordedVideoTimelineTest, MalformedNumbersAreErrorsNotNone) {
  for (const auto& [key, value] : std::vector<std::pair<std::string, EncodableValue>>{
           {"samples", "many"}, {"firstHostTimeUs", EncodableValue()}, {"lastHostTimeUs", std::nan("")},
           {"lastSampleTimeUs", 1e300}, {"firstSampleTimeUs", -std::numeric_limits<double>::infinity()}}) {
    SCOPED_TRACE(key);
    auto stats = statistics(2, 10);
    stats.set(key, value);
    auto read = RecordedVideoTimeline::fromStatistics(stats);
    ASSERT_TRUE(read.isFailure());
    EXPECT_NE(read.failure()->find(key), std::string::npos);
  }
}

TEST_F(StoreFixture, TheFileHoldsItsKeysInOrderAndExactSixtyFourBitIntegers) {
  ASSERT_TRUE(runTask(store.write(id, sample())).isSuccess());
  const auto path = root.filePath(QString::fromStdString("videos/.synchronization/" + id + ".json")).toStdString();
  ASSERT_EQ(store.pathOf(id), path);
  // keys_unsorted keeps the order of the file, whereas jq's plain keys would sort the names and
  // hide a changed order.
  EXPECT_EQ(jq("keys_unsorted", path),
            R"(["version","measurementId","useManualDelayOnly","synchronizationOptions","stopRequestedHostTimeUs","cameraDelaysMs","videoPaths","videos","startClocks","endClocks"])");
  EXPECT_EQ(jq(".videos[] | keys_unsorted", path),
            R"(["timestampSource","firstHostTimeUs","lastHostTimeUs","firstSampleTimeUs","lastSampleTimeUs","samples"])");
  EXPECT_EQ(jq(".startClocks[\"tcp-1\"] | keys_unsorted", path), R"(["deviceTimeUs","hostTimeUs","uncertaintyUs"])");
  // The text holds the exact digits (jq itself reads numbers as doubles, so it is asked for text).
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"deviceTimeUs\":9007199254740993"), std::string::npos);
  EXPECT_NE(text.find("\"stopRequestedHostTimeUs\":9223372036854775807"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);  // no indentation

  auto read = runTask(store.read(id));
  ASSERT_TRUE(read.isSuccess()) << *read.failure();
  EXPECT_EQ(read.value(), sample());
}

TEST_F(StoreFixture, AMeasurementWithoutRecordReadsAsNothingAndWritingTwiceLeavesOneFile) {
  EXPECT_EQ(runTask(store.read(id)).value(), std::nullopt);
  ASSERT_TRUE(runTask(store.write(id, sample())).isSuccess());  // creates videos/.synchronization
  auto second = sample();
  // Makes the second record differ from the first, so the final read shows that the later write
  // replaced the earlier one.
  second.endClocks.clear();
  ASSERT_TRUE(runTask(store.write(id, second)).isSuccess());
  std::vector<std::string> names;
  // Lists the whole directory: a temporary file left behind by either write would appear as an
  // extra name.
  for (const auto& entry : std::filesystem::directory_iterator(store.pathOf(id).parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{id + ".json"}));
  EXPECT_EQ(*runTask(store.read(id)).value(), second);
}

TEST_F(StoreFixture, FilesThatCannotBeAcceptedAreErrors) {
  const auto valid = Json::parse(MeasurementVideoTimingStore::encode(id, sample()));
  // The damaged files are written without the store's write, so the directory it would have
  // created has to be made here.
  std::filesystem::create_directories(store.pathOf(id).parent_path());
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string error;
  };
  // The first three rows share one message, as identity and version are judged together. The
  // others expect the name of the offending key or a phrase about the value. 1e300 is valid JSON
  // but does not fit 64 bits.
  const std::vector<Case> cases{
      {"another measurement", [](Json& j) { j["measurementId"] = "00000000-0000-4000-8000-000000000000"; }, "Invalid video timing session"},
      {"version 2", [](Json& j) { j["version"] = 2; }, "Invalid video timing session"},
      {"no version", [](Json& j) { j.erase("version"); }, "Invalid video timing session"},
      {"timeline without frames", [](Json& j) { j["videos"]["/videos/m_cam1.mp4"]["samples"] = 0; }, "no usable timeline"},
      {"paths not texts", [](Json& j) { j["videoPaths"] = Json::array({1}); }, "videoPaths"},
      {"no start clocks", [](Json& j) { j.erase("startClocks"); }, "startClocks"},
      {"clock beyond 64 bits", [](Json& j) { j["endClocks"]["tcp-1"]["hostTimeUs"] = 1e300; }, "hostTimeUs"},
      {"options of the wrong type", [](Json& j) { j["synchronizationOptions"]["automaticStop"] = "no"; }, "automaticStop"},
      {"stop time beyond 64 bits", [](Json& j) { j["stopRequestedHostTimeUs"] = 1e300; }, "out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a fresh copy, so the damage of one does not carry over into the next.
    Json changed = valid;
    c.change(changed);
    // The temporary stream truncates the previous file and is closed at the end of this statement,
    // so the read below sees the complete text.
    std::ofstream(store.pathOf(id)) << changed.dump();
    auto read = runTask(store.read(id));
    ASSERT_TRUE(read.isFailure());
    EXPECT_NE(read.failure()->find(c.error), std::string::npos) << *read.failure();
  }
  // Text that is cut off is not JSON at all; this too has to come back as a failed result. The
  // message is not pinned down.
  std::ofstream(store.pathOf(id)) << "[1, 2";
  auto broken = runTask(store.read(id));
  EXPECT_TRUE(broken.isFailure()) << broken.toString();
}

// The id passed to decode has to equal measurementId, hence "m" in both places. A whole number in
// exponent form is accepted (1.5e15), and a delay of 12.7 ms is cut to 12.
TEST(MeasurementVideoTimingTest, OptionalKeysHaveDefaultsAndNumbersAreCutToIntegers) {
  const auto read = MeasurementVideoTimingStore::decode(
      "m", R"({"version":1,"measurementId":"m","stopRequestedHostTimeUs":1.5e15,"videoPaths":["/v.mp4"],"videos":{},
               "startClocks":{},"endClocks":{},"cameraDelaysMs":{"/v.mp4":12.7}})");
  ASSERT_TRUE(read.isSuccess()) << *read.failure();
  EXPECT_EQ(read.value().stopRequestedHostTimeUs, 1'500'000'000'000'000);
  EXPECT_EQ(read.value().synchronizationOptions, (VideoSynchronizationOptions{true, true}));
  EXPECT_FALSE(read.value().useManualDelayOnly);
  EXPECT_EQ(read.value().cameraDelaysMs.at("/v.mp4"), 12);

  // For these optional keys an explicit null counts like an absent key: no stop time and no
  // delays, but still a success.
  const auto nulls = MeasurementVideoTimingStore::decode(
      "m", R"({"version":1,"measurementId":"m","stopRequestedHostTimeUs":null,"synchronizationOptions":null,"useManualDelayOnly":null,
               "cameraDelaysMs":null,"videoPaths":[],"videos":{},"startClocks":{},"endClocks":{}})");
  ASSERT_TRUE(nulls.isSuccess()) << *nulls.failure();
  EXPECT_EQ(nulls.value().stopRequestedHostTimeUs, std::nullopt);
  EXPECT_TRUE(nulls.value().cameraDelaysMs.empty());
}

}  // namespace
}  // namespace quantorium
