// The report of a .load file from its structure, and its JSON form as the archive keeps it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "force_files/load_file_writer.h"
#include "force_files/ombrilex_measurement_report_factory.h"
#include "force_files_test_support.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;

// One device's part of a file, with headers taken through their stored bytes. Start and end are
// equal by default, so an end time in the report must come from the frame count and the 10 ms
// interval.
DeviceFileStructure section(std::string name, std::uint32_t frames, std::optional<std::int32_t> dropped,
                            std::int64_t start = 1'000'000, std::int64_t end = 1'000'000) {
  zb::SensorHeaderObjectBuilder sensor{.sensorName = std::move(name), .timePerFrameMs = 10, .frameCount = frames};
  // A missing dropped count and a count of 0 are different states. The field is left out for the
  // first and wraps the number for the second.
  if (dropped) sensor.droppedFrameCount = zb::NullableInt32ObjectBuilder{.value = *dropped};
  return {zb::MainHeader::fromBytes(zb::MainHeaderObjectBuilder{.subjectName = std::string("Subject"),
                                                                .comment = std::string("from the header"),
                                                                .measurementStartTimeMsSinceEpoch = start,
                                                                .measurementEndTimeMsSinceEpoch = end}
                                        .toBytes())
              .value(),
          zb::SensorHeader::fromBytes(sensor.toBytes()).value(),
          {}};
}

zb::LoadFileMetadata metadataOf(zb::LoadFileMetadataObjectBuilder block) { return zb::LoadFileMetadata::fromBytes(block.toBytes()).value(); }

TEST(ReportFactoryTest, TheReportSummarisesSectionsAndTheMetadataBlock) {
  OmbrilexFileStructure structure;
  // Two sections share the name left, and the largest frame count is in the middle, so neither the
  // first nor the last section gives the right end by chance.
  structure.devices = {section("left", 1000, 4), section("right", 1200, std::nullopt), section("left", 900, 0)};
  // The notes are out of order, one has no text and two share the time 1500.
  structure.metadata = metadataOf({.timestampNotes = std::vector<zb::TimeStampNoteObjectBuilder>{
                                       {.relativeTimestampMs = 1500, .note = std::string("jump")},
                                       {.relativeTimestampMs = 0},
                                       {.relativeTimestampMs = 1500, .note = std::string("later wins")}},
                                   .comment = std::string("block comment"),
                                   .measurementIdentification = zb::LoadMeasurementIdentificationObjectBuilder{
                                       .id0 = std::string("P-1"), .name0 = std::string("Patient"), .id2 = std::string("only id")}});
  const auto report = OmbrilexMeasurementReportFactory::fromFileStructure(structure).value();
  // Notes are keyed by time, so they come out sorted, a missing text becomes empty and three
  // stored notes become two.
  EXPECT_EQ(report.notes, (std::map<std::int64_t, std::string>{{0, ""}, {1500, "later wins"}}));
  // The block's comment takes the place of the one in the main header.
  EXPECT_EQ(report.comment, "block comment");
  EXPECT_EQ(report.mainHeader.endTimeMsSinceEpoch, 1'000'000 + 1200 * 10);  // the largest frame count
  // Counts sections, not names, so it is 3 although the map of sensors below has two entries.
  EXPECT_EQ(report.mainHeader.sensorsCount, 3);
  EXPECT_EQ(report.mainHeader.noteCount, 2);
  // Same names leave one entry with the later section's counts.
  EXPECT_EQ(report.sensorNameToSensorReport,
            (std::map<std::string, SensorMeasurementReport>{{"left", {0, 900}}, {"right", {std::nullopt, 1200}}}));
  ASSERT_TRUE(report.measurementIdentification);
  EXPECT_EQ(report.measurementIdentification->field0(), (MeasurementIdentificationField{"P-1", "Patient"}));
  EXPECT_FALSE(report.measurementIdentification->field2());  // an id without its name
  EXPECT_FALSE(report.performanceProcedureMetadata);

  // Notes and comment handed in by the caller replace those in the metadata block.
  const auto given = OmbrilexMeasurementReportFactory::fromFileStructureAndFields(structure, {{7, "n"}}, "given").value();
  // This route gives 1,010,000, where the one above gives 1,012,000 for the same structure; the
  // two must not be merged without settling which count is meant.
  EXPECT_EQ(given.mainHeader.endTimeMsSinceEpoch, 1'000'000 + 1000 * 10);  // the first section's count
  EXPECT_EQ(given.mainHeader.noteCount, 1);
  EXPECT_EQ(given.comment, "given");

  // An identification table with no strings is four empty slots, not none; no block, no report parts.
  structure.metadata = metadataOf({.measurementIdentification = zb::LoadMeasurementIdentificationObjectBuilder{}});
  EXPECT_EQ(OmbrilexMeasurementReportFactory::fromFileStructure(structure).value().measurementIdentification,
            MeasurementIdentification());
  structure.metadata.reset();
  const auto bare = OmbrilexMeasurementReportFactory::fromFileStructure(structure).value();
  EXPECT_TRUE(bare.notes.empty());
  EXPECT_EQ(bare.comment, "");
  EXPECT_FALSE(bare.measurementIdentification);
  // A structure with no devices has no main header to report on, so it is a failure and not an
  // empty report.
  EXPECT_TRUE(OmbrilexMeasurementReportFactory::fromFileStructure(OmbrilexFileStructure{}).isFailure());
}

TEST(ReportFactoryTest, JsonRoundTripKeepsKeyOrderAsPythonReadsIt) {
  OmbrilexFileStructure structure;
  structure.devices = {section("left", 1000, std::nullopt, 1'000'000, 1'010'000)};
  PerformanceProcedureMetadataV2 procedure;
  procedure.analysisOutcome = AnalysisError{.reason = AnalysisErrorReason::notImplemented};
  structure.metadata = metadataOf({.timestampNotes = std::vector<zb::TimeStampNoteObjectBuilder>{
                                       {.relativeTimestampMs = 0, .note = std::string("a")},
                                       {.relativeTimestampMs = 1500, .note = std::string("b")}},
                                   .comment = std::string("c")});
  auto report = OmbrilexMeasurementReportFactory::fromFileStructure(structure).value();
  // Set on the finished report and not through the metadata block, so this test covers the JSON
  // form alone.
  report.performanceProcedureMetadata = OmbrilexMeasurementPerformanceProcedureMetadata(procedure);

  const auto json = report.toJson();
  // nlohmann::json sorts its keys when it parses, so this shows that the values survive but says
  // nothing about their order. The order is checked on the written text below.
  EXPECT_EQ(OmbrilexMeasurementReport::fromJson(nlohmann::json::parse(json.dump())).value(), report);
  auto truncated = nlohmann::json::parse(json.dump());
  // A frame count with a fraction is cut, not rounded: 12.9 gives 12.
  truncated["sensorNameToSensorReport"]["left"]["totalAmountOfFrames"] = 12.9;
  EXPECT_EQ(OmbrilexMeasurementReport::fromJson(truncated).value().sensorNameToSensorReport.at("left").totalAmountOfFrames, 12);

  testing::TempDir folder;
  // The unnamed stream closes at the end of the statement, so the file is complete before Python
  // opens it.
  std::ofstream(folder / "report.json") << json.dump();
  // The hook turns each JSON object into a list of pairs, which keeps the written order visible.
  // Note times appear as text keys, and the missing dropped count must be null, not 0.
  const int status = testing::runIn(
      folder.path(),
      "python3 -c \"import json\n"
      "r = json.load(open('report.json'), object_pairs_hook=list)\n"
      "keys = [k for k, _ in r]\n"
      "assert keys == ['notes', 'comment', 'mainHeader', 'sensorNameToSensorReport', 'performanceProcedureMetadata', 'measurementIdentification'], keys\n"
      "d = dict(r)\n"
      "assert [k for k, _ in d['notes']] == ['0', '1500'], d['notes']\n"
      "assert [k for k, _ in d['mainHeader']] == ['subjectName', 'comment', 'startTimeMsSinceEpoch', 'endTimeMsSinceEpoch', 'hasPressure', 'sensorsCount', 'noteCount', 'hasSmartphoneAcceleration', 'hasSmartphoneGyro']\n"
      "s = dict(dict(d['sensorNameToSensorReport'])['left'])\n"
      "assert s['amountOfDroppedFrames'] is None and s['totalAmountOfFrames'] == 1000, s\n"
      "assert d['measurementIdentification'] is None\n"
      "assert dict(d['performanceProcedureMetadata'])['_key'] == 'performanceProcedureV2'\n\"");
  // The script's assertions print the offending value, and a non-zero status brings the tool's log
  // into the test output.
  EXPECT_EQ(status, 0) << testing::readAllText(folder / "tool.log");
}

}  // namespace
}  // namespace quantorium
