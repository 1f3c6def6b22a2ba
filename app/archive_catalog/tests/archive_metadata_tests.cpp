// The metadata model: card summaries from real headers, the stored JSON both ways (also forms
// written by older versions), and the texts of logs and search columns.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "archive_catalog/archive_metadata.h"
#include "tesmar_files_test_support.h"

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;

// Builds the header of one sensor with a matrix of 2 rows and 3 columns. Cells fill the first row
// from the left, so cells may be 0 to 3, and 0 gives a geometry without cells. A null cumulative
// result stands for a header that has none.
TesmarMeasurementSensorHeader headerOf(const std::string& tesmarId, const std::string& chirality,
                                       std::optional<CumulativeResult> cumulative, int cells = 3) {
  auto configuration = testing::sampleConfiguration(tesmarId, cells);
  // The scanned crossings are those of the cells, as the stored compact form rebuilds them.
  std::vector<std::vector<bool>> mask{{cells > 0, cells > 1, cells > 2}, {false, false, false}};
  configuration = configuration.withSensorGeometry(configuration.sensorGeometry().withSensorChirality(chirality).withElectricalInformation(
      ElectricalInformation({2, 3}, TesmarScanningMask(std::move(mask)))));
  return TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(configuration), {}, std::chrono::microseconds(1000), 10,
                                       std::move(cumulative));
}

// The first list becomes the summary's mppValuesKpa. The two parameters become its maximum force
// and maximum pressure.
CumulativeResult cumulative(double maxForce, double maxPressure) {
  return CumulativeResult({100.0, 345.2, 12.0}, {0, 0, 0}, {0, 0, 0}, 3, 10, 10, maxForce, maxPressure, 10, 1, 1, 1);
}

RawTesmarMeasurementInformation information(std::int64_t lengthMs) {
  RawTesmarMeasurementInformation info;
  // The start falls on a whole millisecond. The stored form keeps milliseconds, so a finer start
  // would not come back equal.
  const DateTime start = DateTime::local(1'703'412'000'123'000);
  info.mainHeader = TesmarMeasurementMainHeader(start, DateTime::local(start.microsecondsSinceEpoch() + lengthMs * 1000),
                                                lengthMs, "comment", {});
  info.id = "m-1";
  // Only the first and last identification fields are set, which shows that the two empty ones
  // between them keep their place as null.
  info.metadata = TesmarMetadata({}, MeasurementIdentification({{"P-7", "Patient"}}, std::nullopt, std::nullopt, {{"V2", "Visit"}}),
                                 nullptr);
  // The devices are out of order on purpose, with mixed case, padded chirality, one missing result
  // and unusable maxima, so that sorting and sanitising have something to do.
  info.deviceToLastFrameNumber = {{headerOf("zeta", "right", cumulative(511.7, 345.2)), 9},
                                  {headerOf("Beta", " Left ", std::nullopt), 9},
                                  {headerOf("alpha", "left", cumulative(-1e21, NAN)), 9},
                                  {headerOf("mid", "", cumulative(1, 2)), 9}};
  return info;
}

TEST(ArchiveMetadataTest, CardSummaryOfAPressureFile) {
  const auto summary = tesmarArchiveCardSummary(information(42'400));
  EXPECT_EQ(summary.version, archiveCardSummaryVersion);
  // 42'400 ms is rounded to the nearest whole second.
  EXPECT_EQ(summary.durationSeconds, 42);
  ASSERT_EQ(summary.sensorSummaries.size(), 4u);
  std::vector<std::string> order;
  for (const auto& sensor : summary.sensorSummaries) order.push_back(sensor.deviceName);
  // Left sensors come first, then right, then those without a chirality. Within a side the names
  // sort without regard to case, and " Left " counts as left, so Beta lands between alpha and
  // zeta.
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "Beta", "zeta", "mid"}));
  const auto& alpha = summary.sensorSummaries[0];
  EXPECT_EQ(alpha.maximumForceN, std::nullopt);  // -1e21 is no value
  EXPECT_EQ(alpha.maximumPressureKpa, std::nullopt);  // NaN neither
  const auto& beta = summary.sensorSummaries[1];
  // Without a cumulative result the sensor still gets a summary, but one with no pressure values
  // and therefore no preview.
  EXPECT_TRUE(beta.mppValuesKpa.empty());
  EXPECT_FALSE(beta.hasMppPreview());
  const auto& zeta = summary.sensorSummaries[2];
  EXPECT_EQ(zeta.geometryName, "SKU-7");
  EXPECT_EQ(zeta.rows, 2);
  EXPECT_EQ(zeta.columns, 3);
  EXPECT_DOUBLE_EQ(zeta.pressureCutOffKpa, 1.5);
  EXPECT_EQ(zeta.mppValuesKpa, (std::vector<double>{100.0, 345.2, 12.0}));
  EXPECT_TRUE(zeta.hasMppPreview());
  EXPECT_EQ(summaryLabel(summary), "v5,duration=42,sensors=4");
  EXPECT_EQ(summaryLabel(std::nullopt), "none");
  // A force file's summary has no pressure sensor summaries; its label claims no sensor count.
  EXPECT_EQ(summaryLabel(ArchiveCardSummary{12, archiveCardSummaryVersion, {}}), "v5,duration=12");
}

TEST(ArchiveMetadataTest, AGeometryWithoutCellsHasNoPreview) {
  // Pressure values alone are not enough for a preview: the geometry that places them is dropped
  // when it has no cells.
  const auto sensor = sensorSummaryFromHeader(headerOf("a", "left", cumulative(1, 2), 0));
  EXPECT_FALSE(sensor.geometry.has_value());
  EXPECT_FALSE(sensor.mppValuesKpa.empty());
  EXPECT_FALSE(sensor.hasMppPreview());
}

TEST(ArchiveMetadataTest, RoundingAndSanitising) {
  // Halves round away from zero in both directions: 1500 ms gives 2 and -1500 ms gives -2, while
  // 1499 ms stays at 1.
  const std::pair<std::int64_t, int> seconds[] = {{1499, 1}, {1500, 2}, {59'400, 59}, {59'600, 60}, {-1500, -2}};
  for (const auto& [ms, s] : seconds) EXPECT_EQ(roundedSeconds(ms), s) << ms;
  // 344.5 tells this rounding from rounding to even, which would give 344.
  const std::pair<double, const char*> pressures[] = {{345.2, "345kPa"}, {344.5, "345kPa"}, {-0.5, "-1kPa"}, {0.4, "0kPa"}};
  for (const auto& [kPa, text] : pressures) EXPECT_EQ(formatArchivePressure(kPa), text) << kPa;
  EXPECT_EQ(formatArchiveForce(511.7), "512N");
  EXPECT_EQ(formatArchiveForce(0.4), "0N");
  // A small negative force rounds to zero and must not be shown as "-0N".
  EXPECT_EQ(formatArchiveForce(-0.4), "0N");
  // Besides infinities and NaN, large negative numbers count as no value. The limit itself, -1e20,
  // is already rejected, while -1e19 below is kept.
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan(""), -1e21, -1e20}) EXPECT_EQ(sanitizeMetric(bad), std::nullopt) << bad;
  EXPECT_EQ(sanitizeMetric(-1e19), std::optional<double>(-1e19));
}

TEST(ArchiveMetadataTest, PressureMetadataRoundTripsThroughItsStoredForm) {
  const auto info = information(12'000);
  const archive::TesmarMetadata metadata{info, tesmarArchiveCardSummary(info)};
  const auto state = MetadataState::loaded(MeasurementMetadata(metadata));
  const Json json = state.toJson();
  EXPECT_EQ(json["_key"], "loaded");
  EXPECT_EQ(json["metadata"]["_key"], "tesmar");
  // The text is compared whole, so names and order of the keys are fixed too; ordered_json keeps
  // them as inserted. The end time is the start plus 12'000 ms.
  EXPECT_EQ(json["metadata"]["report"].dump(),
            R"({"startTime":1703412000123,"endTime":1703412012123,"comment":"comment","id":"m-1",)"
            R"("measurementIdentification":{"field0":{"id":"P-7","name":"Patient"},"field1":null,"field2":null,)"
            R"("field3":{"id":"V2","name":"Visit"}}})");
  // Goes through text and back, as a stored row does, instead of handing over the Json object
  // directly.
  const auto read = MetadataState::fromJson(Json::parse(json.dump()));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  // The states are equal although the restored report has lost its four device headers, so
  // equality does not cover deviceToLastFrameNumber.
  EXPECT_EQ(read.value(), state);
  // The restored record has the sensors only in its summary.
  const auto* restored = read.value().metadata().tesmar();
  EXPECT_TRUE(restored->report.deviceToLastFrameNumber.empty());
  EXPECT_EQ(restored->report.mainHeader.measurementLengthMs(), 12'000);
  // Index 2 is zeta. Its scanning mask is rebuilt from the cells, and it matches because
  // headerOf() marks exactly the positions of those cells.
  EXPECT_EQ(restored->cardSummary->sensorSummaries[2].geometry, metadata.cardSummary->sensorSummaries[2].geometry);
  EXPECT_FALSE(read.value().metadata().needsArchiveCardDetails());
}

TEST(ArchiveMetadataTest, OlderAndBrokenStoredForms) {
  const std::string report = R"("report":{"startTime":1,"endTime":2,"comment":null,"id":"x","measurementIdentification":null})";
  // The field needsDetails matters only where reads is true. An empty failure text means that the
  // message is not checked, not that it is empty.
  struct Case {
    const char* what;
    std::string json;
    bool reads;
    bool needsDetails;
    std::string failure;
  };
  // Summaries that are old, null or absent still read but ask for their details again; the current
  // version does not, even with null sensor summaries. Unknown kinds and unusable reports fail to
  // read. The kind is found although "_key" comes last.
  const Case cases[] = {
      {"summary without version is version 2", R"({"_key":"loaded","metadata":{)" + report +
                                                   R"(,"cardSummary":{"durationSeconds":4.9},"_key":"tesmar"}})",
       true, true, ""},
      {"null summary", R"({"_key":"loaded","metadata":{)" + report + R"(,"cardSummary":null,"_key":"tesmar"}})", true, true, ""},
      {"absent summary", R"({"_key":"loaded","metadata":{)" + report + R"(,"_key":"tesmar"}})", true, true, ""},
      {"current summary", R"({"_key":"loaded","metadata":{)" + report +
                              R"(,"cardSummary":{"durationSeconds":4,"version":5,"sensorSummaries":null},"_key":"tesmar"}})",
       true, false, ""},
      {"unknown metadata kind", R"({"_key":"loaded","metadata":{)" + report + R"(,"_key":"camera"}})", false, false,
       "Unknown runtimeType: camera"},
      {"unknown state kind", R"({"_key":"stale"})", false, false, "Unknown runtimeType: stale"},
      {"missing id", R"({"_key":"loaded","metadata":{"report":{"startTime":1,"endTime":2},"_key":"tesmar"}})", false, false, ""},
      {"time beyond the representable", R"({"_key":"loaded","metadata":{"report":{"startTime":9223372036854775807,)"
                                        R"("endTime":2,"id":"x"},"_key":"tesmar"}})",
       false, false, ""},
      {"not an object", R"([1,2])", false, false, ""},
  };
  for (const auto& c : cases) {
    const auto read = MetadataState::fromJson(Json::parse(c.json));
    // Stops the test on a mismatch, because the next checks take the value or the failure and need
    // the matching outcome.
    ASSERT_EQ(read.isSuccess(), c.reads) << c.what << ": " << read.toString();
    if (c.reads) EXPECT_EQ(read.value().metadata().needsArchiveCardDetails(), c.needsDetails) << c.what;
    if (!c.failure.empty()) EXPECT_EQ(*read.failure(), c.failure) << c.what;
  }
  EXPECT_EQ(MetadataState::fromJson(MetadataState::error().toJson()).value(), MetadataState::error());
  EXPECT_EQ(MetadataState::loading().toJson().dump(), R"({"_key":"loading"})");
}

TEST(ArchiveMetadataTest, CompactGeometryRules) {
  // The outer summary is valid and stays the same, so success or failure depends on the geometry
  // passed in, which carries dimensions of its own.
  const auto sensorJson = [](const std::string& geometry) {
    return Json::parse(R"({"deviceName":"d","chirality":"left","geometryName":"g","pressureCutOffKpa":1,"rows":2,)"
                       R"("columns":0,"mppValuesKpa":[1],"maximumForceN":null,"maximumPressureKpa":3,"geometry":)" +
                       geometry + "}");
  };
  // Columns 0: every cell kept, an all-false mask of rows x 0.
  auto read = ArchiveSensorCardSummary::fromJson(sensorJson(
      R"({"identifiers":{},"dimensions":{"rows":2,"columns":0},"cells":[{"scanningOrderNumber":0,"label":1},)"
      R"({"scanningOrderNumber":5,"label":2,"status":9,"shape":[{"x":0,"y":0,"z":0},{"x":1,"y":0,"z":0},{"x":0,"y":1,"z":0}]}]})"));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  const auto& geometry = *read.value().geometry;
  EXPECT_EQ(geometry.allCells().size(), 2u);
  // An unknown status number is tolerated and read as unknown, so a single cell does not cost the
  // whole geometry.
  EXPECT_EQ(geometry.allCells()[1].status(), TesmarSensorCellStatus::unknown);
  // With zero columns a cell's position cannot be found by division, so the mask is just two empty
  // rows while both cells remain.
  EXPECT_EQ(geometry.electricalInformation().activeCellMask().masked(), (std::vector<std::vector<bool>>{{}, {}}));
  EXPECT_EQ(geometry.identifiers().sgmType(), TesmarSgmType::none);
  // Cells map to row n / columns; a cell outside the matrix stays a cell.
  read = ArchiveSensorCardSummary::fromJson(sensorJson(
      R"({"identifiers":{"sgmType":2},"dimensions":{"rows":1,"columns":2},"cells":[{"scanningOrderNumber":1,"label":1},)"
      R"({"scanningOrderNumber":7,"label":2},{"scanningOrderNumber":-1,"label":3}]})"));
  ASSERT_TRUE(read.isSuccess());
  // With 2 columns, number 1 falls on row 0, column 1, which gives {false, true}. Number 7 would
  // fall on row 3 of a matrix with one row, and -1 lies before its start, so neither marks
  // anything.
  EXPECT_EQ(read.value().geometry->electricalInformation().activeCellMask().masked(), (std::vector<std::vector<bool>>{{false, true}}));
  EXPECT_EQ(read.value().geometry->allCells().size(), 3u);
  // Unlike a cell's status, an unknown sgmType makes the whole summary fail. So do identifiers
  // that are not an object, a fractional row count and a cell without its scanning order number.
  for (const char* broken : {R"({"identifiers":{"sgmType":4},"dimensions":{}})", R"({"identifiers":[],"dimensions":{}})",
                             R"({"identifiers":{},"dimensions":{"rows":1.5}})",
                             R"({"identifiers":{},"dimensions":{},"cells":[{"label":1}]})"}) {
    EXPECT_TRUE(ArchiveSensorCardSummary::fromJson(sensorJson(broken)).isFailure()) << broken;
  }
}

TEST(ArchiveMetadataTest, ChiralityOrderAndLabels) {
  auto sensor = [](std::string device, std::string chirality) {
    ArchiveSensorCardSummary s;
    s.deviceName = std::move(device);
    s.chirality = std::move(chirality);
    return s;
  };
  // Chirality decides before the name: "z" on the left precedes "a" on the right, whatever the
  // case and padding of the text.
  EXPECT_LT(compareSensorSummaries(sensor("z", " Left "), sensor("a", "right")), 0);
  EXPECT_LT(compareSensorSummaries(sensor("z", "right"), sensor("a", "")), 0);
  // Compared by character code, "B" would come before "a"; the order here ignores case.
  EXPECT_LT(compareSensorSummaries(sensor("a", "left"), sensor("B", "left")), 0);
  EXPECT_EQ(metadataStateLabel(nullptr), "missing");
  const auto error = MetadataState::error();
  EXPECT_EQ(metadataStateLabel(&error), "error");
  // An error entry is treated like a missing one: both still need their metadata filled in.
  EXPECT_TRUE(metadataNeedsHydration(&error));
  EXPECT_TRUE(metadataNeedsHydration(nullptr));
}

}  // namespace
}  // namespace quantorium
