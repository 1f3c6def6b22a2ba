/*
 * Checks the recorded measurement and its parts: headers, per-device frames, metadata with video
 * sync points, and the results of a frame chunk. Most values come from small builders that vary
 * one device id, so a failed comparison points at the part that was changed. Equality is the
 * recurring theme, because several types leave something out of it: measurements ignore their
 * frames and partial headers ignore their totals. Per-device lists keep the order in which devices
 * were added and are keyed by the device's offline information.
 */
#include "domain/tesmar_measurement.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Devices built here differ in tesmarId alone, so device("A") equals any other device("A") and can
// serve as a key in the expectations.
TesmarOfflineDeviceInformation device(const std::string& tesmarId) {
  return TesmarOfflineDeviceInformation(TesmarConfiguration().withHardwareIdentifiers(
      TesmarHardwareIdentifiers("sys", tesmarId, "hw", "fw", "plug", "phw", "pfw")));
}

TesmarMeasurementSensorHeader header(const std::string& tesmarId, std::int64_t frameCount = 10) {
  return TesmarMeasurementSensorHeader(device(tesmarId), TesmarMeasurementZeroMatrix{{1, 2}}, 10ms, frameCount,
                                       std::nullopt);
}

// Device A gets the frames of the caller and device B always has one frame, which lets a test vary
// the frames while devices, header and id stay fixed.
TesmarMeasurement measurement(std::vector<TesmarFrame> framesOfA) {
  TesmarMeasurement::SensorData data;
  data.emplace_back(header("A"), std::move(framesOfA));
  data.emplace_back(header("B"), std::vector<TesmarFrame>{TesmarFrame(DateTime::local(1), {5}, 1)});
  return TesmarMeasurement("id-1", TesmarMeasurementMainHeader::atRecordingStop(DateTime::local(0), DateTime::local(2'500'999)),
                           TesmarMeasurementAnalysisInfo::empty(), Transformation::identity(), std::move(data),
                           TesmarMetadata());
}

TEST(TesmarMeasurementTest, EqualityIgnoresFramesButNotDevicesHeaderOrId) {
  const auto a = measurement({TesmarFrame(DateTime::local(0), {1}, 0)});
  const auto b = measurement({TesmarFrame(DateTime::local(0), {9, 9}, 0), TesmarFrame(DateTime::local(5), {1}, 1)});
  // The two differ in the number of frames and in their values, yet count as equal; comparing
  // frames therefore needs a separate check on the sensor data.
  EXPECT_EQ(a, b);
  // Equal values must hash alike, so the hash may not depend on frames either.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, a.withMainHeader(a.mainHeader().withComment("other")));
  // Dropping device B is a difference, although dropping frames is not.
  EXPECT_NE(a, a.withSensorData({{header("A"), {}}}));
  EXPECT_NE(a, TesmarMeasurement::empty());
  EXPECT_FALSE(a.equals(TesmarMeasurementOf<AdjustedTesmarFrame>::empty()));
}

TEST(TesmarMeasurementTest, DataListsDevicesInRecordingOrderByOfflineInformation) {
  const auto m = measurement({TesmarFrame(DateTime::local(0), {1}, 0), TesmarFrame(DateTime::local(1), {2}, 1)});
  const auto data = m.data();
  // The assertion stops the test here on a wrong size, before the indexing below could read past
  // the end.
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].first, device("A"));
  EXPECT_EQ(data[0].second.size(), 2u);
  EXPECT_EQ(data[1].first, device("B"));
  EXPECT_EQ(data[1].second.size(), 1u);
}

TEST(TesmarMeasurementTest, EmptyMeasurementAndCopiesKeepTheOtherParts) {
  const auto empty = TesmarMeasurement::empty();
  EXPECT_EQ(empty.id(), "");
  EXPECT_EQ(empty.mainHeader(), TesmarMeasurementMainHeader::empty());
  // The empty header carries an empty comment, not an absent one; the two are distinct values.
  EXPECT_EQ(empty.mainHeader().comment(), std::optional<std::string>(""));
  EXPECT_TRUE(empty.sensorData().empty());
  EXPECT_EQ(empty.analysisInformation(), TesmarMeasurementAnalysisInfo::empty());
  EXPECT_EQ(empty.metadata(), TesmarMetadata());

  const auto identification = MeasurementIdentification().withField0(MeasurementIdentificationField{"42", "Visit ID"});
  const auto copy = measurement({}).withMetadata(TesmarMetadata().withMeasurementIdentification(identification));
  EXPECT_EQ(copy.id(), "id-1");
  EXPECT_EQ(copy.metadata().measurementIdentification(), identification);
  EXPECT_EQ(copy.sensorData().size(), 2u);
}

TEST(TesmarMeasurementMainHeaderTest, LengthsOfStoppedAndIndexedRecordings) {
  const auto stopped = TesmarMeasurementMainHeader::atRecordingStop(DateTime::local(1'000), DateTime::local(2'501'999));
  // 2'501'999 less 1'000 is 2'500'999 microseconds; rounding would give 2501.
  EXPECT_EQ(stopped.measurementLengthMs(), 2500);  // truncated
  EXPECT_EQ(stopped.comment(), std::optional<std::string>(""));
  EXPECT_TRUE(stopped.notes().empty());

  const auto indexed =
      TesmarMeasurementMainHeader::fromIndexedTimes(DateTime::local(0), DateTime::local(60'000'000), std::nullopt);
  EXPECT_EQ(indexed.measurementLengthMs(), 60'000);
  // Times taken from an index keep an absent comment absent, whereas stopping a recording sets it
  // to empty text.
  EXPECT_FALSE(indexed.comment().has_value());

  // The true difference, 1 minus the smallest 64-bit value, does not fit in 64 bits. The length is
  // expected to stop at the largest microsecond count, divided by 1000, and not to wrap to a
  // negative number.
  const auto extreme = TesmarMeasurementMainHeader::atRecordingStop(
      DateTime::local(std::numeric_limits<std::int64_t>::min()), DateTime::local(1));
  EXPECT_EQ(extreme.measurementLengthMs(), std::numeric_limits<std::int64_t>::max() / 1000);

  // Both headers have a note at 100 and differ only in its text, so the text takes part in
  // equality.
  const TesmarMeasurementMainHeader withNotes(DateTime::local(0), DateTime::local(1), 0, "c", {{100, "jump"}});
  EXPECT_NE(withNotes, TesmarMeasurementMainHeader(DateTime::local(0), DateTime::local(1), 0, "c", {{100, ""}}));
  EXPECT_EQ(withNotes.withComment("d").notes(), withNotes.notes());
}

TEST(TesmarMeasurementSensorHeaderTest, PartialHeaderBecomesFullHeaderDifferingOnlyInFrameCount) {
  auto totals = CumulativeResult::init(2);
  const PartialTesmarMeasurementSensorHeader partial(device("A"), 20ms, TesmarMeasurementZeroMatrix{{3, 4}}, totals);
  // One partial header can be turned into a full header more than once: first with frame count 0,
  // later with the real count. Everything else is carried over, so the two results differ in that
  // number alone.
  const auto provisional = partial.toSensorHeader(0, partial.cumulativeResult());
  const auto final = partial.toSensorHeader(250, partial.cumulativeResult());
  EXPECT_EQ(provisional.frameCount(), 0);
  EXPECT_EQ(final.frameCount(), 250);
  EXPECT_NE(provisional, final);
  EXPECT_EQ(final.samplePeriod(), 20ms);
  EXPECT_EQ(final.zeroMatrix(), (TesmarMeasurementZeroMatrix{{3, 4}}));
  EXPECT_EQ(final.cumulativeResult(), totals);
  EXPECT_EQ(provisional,
            (TesmarMeasurementSensorHeader(device("A"), TesmarMeasurementZeroMatrix{{3, 4}}, 20ms, 0, totals)));

  // Partial headers compare without their totals.
  EXPECT_EQ(partial, (PartialTesmarMeasurementSensorHeader(device("A"), 20ms, TesmarMeasurementZeroMatrix{{3, 4}})));

  // Copies swap the configuration or attach totals.
  const auto attached = final.withCumulativeResult(CumulativeResult::init(5));
  EXPECT_EQ(attached.cumulativeResult(), CumulativeResult::init(5));
  // Unlike partial headers, full headers include the totals in their equality.
  EXPECT_NE(attached, final);
  EXPECT_EQ(final.withOfflineInformation(device("Z")).offlineInformation(), device("Z"));
}

TEST(TesmarMetadataTest, JsonForms) {
  EXPECT_EQ(TesmarMetadata().toJson(), json::parse(R"({"videoMetadata": [], "measurementIdentification": null,
                                                       "mask": null})"));
  // Durations are written as whole microseconds, so 1500ms becomes 1500000 and 2s becomes 2000000.
  EXPECT_EQ((SyncPoint{1500ms, 2s}.toJson().dump()), R"({"measurementDuration":1500000,"videoDuration":2000000})");

  // The video runs 40ms ahead at both points, 0 against 40ms and 10s against 10040ms.
  const VideoSyncMetadata video{"cam0.mp4", 1234, 1000, 2000,
                                VideoSync::fromOffset(SyncPoint{0us, 40ms}, SyncPoint{10s, 10040ms})};
  const auto identification = MeasurementIdentification().withField1(MeasurementIdentificationField{"42", "Visit ID"});
  const auto mask = std::make_shared<const TesmarMask>("mask-1", DateTime::local(0), std::vector<TesmarArea>{});
  const TesmarMetadata metadata({video}, identification, mask);
  const auto written = metadata.toJson();
  // Comparing the dumped text also fixes the order of the keys. Unset identification fields appear
  // as null, and the mask's part is taken from its own toJson.
  EXPECT_EQ(written.dump(),
            R"({"videoMetadata":[{"filename":"cam0.mp4","filesizeInBytes":1234,"createdAtMsSinceEpoch":1000,)"
            R"("modifiedAtMsSinceEpoch":2000,"videoSync":{"syncPoints":[{"measurementDuration":0,"videoDuration":40000},)"
            R"({"measurementDuration":10000000,"videoDuration":10040000}]}}],)"
            R"("measurementIdentification":{"field0":null,"field1":{"id":"42","name":"Visit ID"},"field2":null,)"
            R"("field3":null},"mask":)" +
                mask->toJson().dump() + "}");
  // The identification written here reads back as the same value.
  const auto readBack =
      MeasurementIdentification::fromJson(nlohmann::json::parse(written["measurementIdentification"].dump()));
  // The written value is ordered_json while the reader is handed nlohmann::json, so it passes
  // through text to change type. Fields written as null must come back as unset for the values to
  // match.
  ASSERT_TRUE(readBack.isSuccess());
  EXPECT_EQ(readBack.value(), identification);
}

TEST(TesmarMetadataTest, CopiesKeepOrClearTheNamedFields) {
  const auto identification = MeasurementIdentification().withField0(MeasurementIdentificationField{"7", "Subject ID"});
  const auto mask = std::make_shared<const TesmarMask>("m", DateTime::local(0), std::vector<TesmarArea>{});
  const TesmarMetadata metadata({}, identification, mask);

  EXPECT_EQ(metadata.withMask(mask).measurementIdentification(), identification);  // not named: stays
  // An explicit nullopt clears the field, which is different from not naming it; the mask stays as
  // it was.
  EXPECT_FALSE(metadata.withMeasurementIdentification(std::nullopt).measurementIdentification().has_value());
  EXPECT_EQ(metadata.withMeasurementIdentification(std::nullopt).mask(), mask);
  EXPECT_EQ(metadata.withMask(nullptr).mask(), nullptr);
  EXPECT_EQ(metadata.withVideoMetadata({VideoSyncMetadata{}}).videoMetadata().size(), 1u);

  // A mask is only ever equal to itself: copies of the metadata share it, an equal-looking mask differs.
  EXPECT_EQ(metadata, TesmarMetadata(metadata));
  // Same id, time and areas, but a separate object, so the metadata holding it is no longer equal.
  const auto lookalike = std::make_shared<const TesmarMask>("m", DateTime::local(0), std::vector<TesmarArea>{});
  EXPECT_NE(metadata, metadata.withMask(lookalike));
}

TEST(VideoSyncTest, OffsetWithoutScaleHoldsOnePoint) {
  EXPECT_EQ(VideoSync::fromOffset(SyncPoint{1s, 2s}).syncPoints(), (std::vector<SyncPoint>{{1s, 2s}}));
  EXPECT_EQ(VideoSync::fromOffset(SyncPoint{1s, 2s}, SyncPoint{3s, 4s}).syncPoints().size(), 2u);
  // The two durations of a sync point are not interchangeable: swapping them gives another value.
  EXPECT_NE(VideoSync({{1s, 2s}}), VideoSync({{2s, 1s}}));
}

TEST(TesmarFrameChunkResultTest, ResultsAreKeyedByOfflineInformationInOrder) {
  const AdjustedTesmarFrame frame(TesmarFrame(DateTime::local(0), {1}, 3), {10.0});
  const TesmarResultsForFrame r(1, 2, {}, 3, 4, 5, 1, 3, frame);
  TesmarFrameChunkResult chunk;
  // B is added before A so that sorting by id would show up. It has two results but one adjusted
  // frame, so the size of 2 below proves that the results are what gets returned.
  chunk.deviceResults.emplace_back(header("B"), TesmarFrameChunkResult::DeviceResults{{r, r}, {frame}});
  chunk.deviceResults.emplace_back(header("A"), TesmarFrameChunkResult::DeviceResults{{}, {}});
  chunk.processedResults = ProcessedResults{1, 0.02, 3};
  const auto results = chunk.results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].first, device("B"));
  EXPECT_EQ(results[0].second.size(), 2u);
  // A device without results still gets its entry.
  EXPECT_EQ(results[1].first, device("A"));
}

}  // namespace
}  // namespace quantorium
