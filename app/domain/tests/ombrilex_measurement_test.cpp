#include "domain/ombrilex_measurement.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <thread>

#include "not_a_number.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using A = OmbrilexSensorArea;
using D = OmbrilexSensorDivision;

using testing::kNaN;

OmbrilexFrame frameWith(OmbrilexFrame::Forces forces, std::int64_t number = 1) {
  return OmbrilexFrame(std::move(forces), None<>(), None<>(), number);
}

OmbrilexMeasurementAreaHeader area(std::int64_t id, OmbrilexColor color = -1, std::optional<std::int64_t> size = {}) {
  return OmbrilexMeasurementAreaHeader{id, "area " + std::to_string(id), color, size};
}

OmbrilexMeasurementSensorHeader sensorHeader(std::vector<OmbrilexMeasurementAreaHeader> areas) {
  OmbrilexMeasurementSensorHeader h;
  h.timePerFrameMs = 10;
  h.chirality = Chirality::left;
  h.sensorName = "Insole1";
  h.sensorColor = -1;
  h.totalFramesCount = 100;
  h.imuOptions = OmbrilexImuOptions::accelAndGyro;
  h.areaHeaders = std::move(areas);
  return h;
}

TEST(OmbrilexFrameTest, DroppedFramesAndTotalForce) {
  const auto dropped = frameWith({{A::front, {10}}, {A::heel, {-1}}, {A::mid, {5}}});
  EXPECT_TRUE(dropped.isDrop());
  EXPECT_EQ(dropped.totalForce(), 0);
  const auto whole = frameWith({{A::front, {10}}, {A::heel, {5}}});
  EXPECT_FALSE(whole.isDrop());
  EXPECT_EQ(whole.totalForce(), 15);
  EXPECT_EQ(frameWith({}).totalForce(), 0);
  EXPECT_FALSE(frameWith({{A::front, {-2}}}).isDrop());  // only the exact marker

  // The force files look at the first force only.
  EXPECT_TRUE(isOmbrilexDroppedFrame(frameWith({{A::heel, {-1}}, {A::front, {30}}})));
  EXPECT_FALSE(isOmbrilexDroppedFrame(frameWith({{A::front, {30}}, {A::heel, {-1}}})));
  EXPECT_FALSE(isOmbrilexDroppedFrame(frameWith({{A::front, {kNaN}}})));
  EXPECT_FALSE(isOmbrilexDroppedFrame(frameWith({})));
}

TEST(OmbrilexFrameTest, JsonForm) {
  const OmbrilexFrame frame({{A::heel, {512.5}}, {A::front, {3}}}, Some(InertialDataPoint(AccelerationDataPoint(1999us, 0.5, -1, 2))),
                            None<>(), 42);
  EXPECT_EQ(frame.toJson().dump(),
            R"({"forces":{"2":{"newton":512.5},"0":{"newton":3.0}},)"
            R"("acceleration":{"type":"Some","value":{"type":"accelerationDataPoint","time":1,"x":0.5,"y":-1.0,"z":2.0}},)"
            R"("gyroscopeData":{"type":"None"},"frameNumber":42})");
  EXPECT_EQ(GyroscopeDataPoint(2500us, 1, 2, 3).toJson()["type"], "gyroscopeDataPoint");

  EXPECT_EQ(frame.withFrameNumber(7).frameNumber(), 7);
  EXPECT_NE(frame, frame.withFrameNumber(7));
  EXPECT_EQ(frame, frame.withFrameNumber(7).withFrameNumber(42));
}

TEST(InertialDataPointTest, KindsNeverCompareEqual) {
  const InertialDataPoint acceleration = AccelerationDataPoint(1ms, 1, 2, 3);
  const InertialDataPoint gyroscope = GyroscopeDataPoint(1ms, 1, 2, 3);
  EXPECT_NE(acceleration, gyroscope);
  EXPECT_EQ(acceleration, InertialDataPoint(AccelerationDataPoint(1ms, 1, 2, 3)));
}

TEST(OmbrilexSensorHeaderTest, DivisionFromTheAreaHeadersInOrder) {
  EXPECT_EQ(sensorHeader({area(0), area(2)}).sensorDivision().value(), D::frontHeel);
  EXPECT_EQ(sensorHeader({area(2), area(0)}).sensorDivision().value(), D::heelFront);
  EXPECT_EQ(sensorHeader({area(8), area(9), area(10)}).sensorDivision().value(), D::area123);

  // Areas that match no division, ids beyond the areas, and no areas at all are failures.
  for (const auto& areas : {std::vector{area(5)}, std::vector{area(0), area(11)}, std::vector{area(-3)},
                            std::vector<OmbrilexMeasurementAreaHeader>{}, std::vector{area(0), area(0)}}) {
    const auto header = sensorHeader(areas);
    EXPECT_TRUE(header.sensorDivision().isFailure());
    EXPECT_TRUE(ombrilexDeviceOfflinePropertiesFromSensorHeader(header).isFailure());
    EXPECT_TRUE(PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, 0).isFailure());
  }
  EXPECT_EQ(sensorHeader({area(11)}).sensorDivision().failure(),
            "Invalid argument (id): Invalid sensor area id: 11");
}

TEST(OmbrilexSensorHeaderTest, ImuFlags) {
  auto h = sensorHeader({area(7)});
  const std::tuple<OmbrilexImuOptions, bool, bool> cases[] = {{OmbrilexImuOptions::none, false, false},
                                                              {OmbrilexImuOptions::accel, true, false},
                                                              {OmbrilexImuOptions::gyro, false, true},
                                                              {OmbrilexImuOptions::accelAndGyro, true, true}};
  for (const auto& [options, accel, gyro] : cases) {
    const auto copy = h.withImuOptions(options);
    EXPECT_EQ(copy.hasAccel(), accel);
    EXPECT_EQ(copy.hasGyro(), gyro);
    EXPECT_EQ(copy.sensorName, h.sensorName);
  }
}

TEST(OmbrilexSensorHeaderTest, ColourProfiles) {
  // No colours set: defaults everywhere, no IMU colours, and no division needed.
  const auto unset = sensorHeader({area(0), area(2)}).colorProfile().value();
  EXPECT_EQ(unset.sensorColor, defaultOmbrilexSensorColor(Chirality::left));
  EXPECT_EQ(unset.areaColor.at(A::heel), defaultOmbrilexAreaColor(Chirality::left, A::heel));
  EXPECT_FALSE(unset.imuColor.has_value());
  EXPECT_TRUE(sensorHeader({area(5)}).colorProfile().isSuccess());

  // Colours of the blue scheme give the blue scheme's IMU colours.
  const OmbrilexDeviceColorScheme blue = OmbrilexDeviceColorSchemeBlue();
  auto h = sensorHeader({area(0, blue.firstAreaColor), area(2, blue.secondAreaColor)});
  h.sensorColor = 0x123;
  const auto profile = h.colorProfile().value();
  EXPECT_EQ(profile.sensorColor, 0x123);
  EXPECT_EQ(profile.areaColor.at(A::front), blue.firstAreaColor);
  ASSERT_TRUE(profile.imuColor.has_value());
  EXPECT_EQ(profile.imuColor->at(ImuArea::accX), blue.firstAreaColor);
  EXPECT_EQ(profile.imuColor->at(ImuArea::gyroY), blue.secondAreaColor);
  EXPECT_EQ(profile.imuColor->at(ImuArea::accZ), blue.thirdAreaColor);

  // Stored colours may carry bits above 32; the comparison looks at the low 32 bits.
  const auto wide = sensorHeader({area(0, blue.firstAreaColor | (std::int64_t{1} << 40)), area(2)}).colorProfile();
  EXPECT_EQ(wide.value().imuColor, blue.toColorProfile(D::frontHeel).imuColor);

  // A colour from no scheme: no IMU colours. A set colour with areas of no division: a failure.
  EXPECT_FALSE(sensorHeader({area(0, 0xFF010203), area(2)}).colorProfile().value().imuColor.has_value());
  EXPECT_TRUE(sensorHeader({area(5, 0xFF010203)}).colorProfile().isFailure());
  EXPECT_TRUE(sensorHeader({area(12, 0xFF010203)}).colorProfile().isFailure());
}

TEST(OmbrilexSensorHeaderTest, OfflinePropertiesFromAHeader) {
  auto h = sensorHeader({area(0), area(2)});
  h.imuOptions = OmbrilexImuOptions::gyro;
  const auto properties = ombrilexDeviceOfflinePropertiesFromSensorHeader(h).value();
  EXPECT_EQ(properties, OmbrilexDeviceOfflineProperties(Chirality::left, OmbrilexSensorType::trevanis, D::frontHeel,
                                                        10ms, OmbrilexImuOptions::gyro, std::nullopt, "Insole1"));
  const auto sized = ombrilexDeviceOfflinePropertiesFromSensorHeader(sensorHeader({area(0, -1, 1200), area(2)}));
  EXPECT_EQ(sized.value().areaSizes(), (std::map<A, std::int64_t>{{A::front, 1200}}));
}

TEST(PartialOmbrilexSensorHeaderTest, BecomesAHeaderWithAreasInDivisionOrder) {
  // Area headers listed against the division's order: heel, mid, front makes heelMidFront, and
  // the written header follows the division whatever order the lookup is asked in.
  auto h = sensorHeader({area(2, 0xFF000001), area(1), area(0)});
  h.droppedFrameCount = 9;
  std::promise<std::int64_t> dropped;
  const auto partial = PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(h, dropped.get_future().share()).value();
  EXPECT_EQ(partial.offlineProperties().sensorDivision(), D::heelMidFront);
  EXPECT_EQ(partial.areaHeaderFor()(A::front)->id, 0);
  EXPECT_FALSE(partial.areaHeaderFor()(A::central).has_value());

  std::thread writer([&] { dropped.set_value(3); });
  const auto full = partial.toSensorHeader(500, 250);
  writer.join();
  ASSERT_TRUE(full.isSuccess()) << full.toString();
  EXPECT_EQ(full.value().droppedFrameCount, 3);
  EXPECT_EQ(full.value().totalFramesCount, 500);
  EXPECT_EQ(full.value().accelerationGyroHeader, OmbrilexMeasurementAccelerationGyroHeader{250});
  EXPECT_EQ(full.value().sensorColor, defaultOmbrilexSensorColor(Chirality::left));  // resolved, never negative
  EXPECT_EQ(full.value().timePerFrameMs, 10);
  EXPECT_EQ(full.value().areaHeaders, h.areaHeaders);

  // A device of the mirrored division written from the same area headers: front, mid, heel.
  const OmbrilexDeviceOfflineProperties mirrored(Chirality::left, OmbrilexSensorType::trevanis, D::frontMidHeel, 10ms,
                                                 OmbrilexImuOptions::none, std::nullopt, "Insole1");
  const PartialOmbrilexMeasurementSensorHeader reordered(mirrored, partial.areaHeaderFor(), partial.droppedFrameCount(),
                                                         partial.colorProfile());
  EXPECT_EQ(reordered.toSensorHeader(1, 0).value().areaHeaders, (std::vector{area(0), area(1), area(2, 0xFF000001)}));
}

TEST(PartialOmbrilexSensorHeaderTest, MissingAreaHeadersAndCountsAreFailures) {
  const auto h = sensorHeader({area(0), area(2)});
  const auto partial = PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(h, 0).value();
  const PartialOmbrilexMeasurementSensorHeader withoutAreas(
      partial.offlineProperties(), [](A) { return std::optional<OmbrilexMeasurementAreaHeader>(); },
      partial.droppedFrameCount(), partial.colorProfile());
  EXPECT_TRUE(withoutAreas.toSensorHeader(1, 0).isFailure());

  std::optional<std::promise<std::int64_t>> abandoned(std::in_place);
  auto future = abandoned->get_future().share();
  abandoned.reset();  // the writer gave up
  const auto broken = PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(h, future).value();
  EXPECT_TRUE(broken.toSensorHeader(1, 0).isFailure());
  EXPECT_TRUE(PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(h, std::shared_future<std::int64_t>())
                  .value()
                  .toSensorHeader(1, 0)
                  .isFailure());
}

OmbrilexMeasurementMainHeader mainHeader() {
  return OmbrilexMeasurementMainHeader{"Subject", "note", 1000, 3500, false, 2, 1, true, false};
}

TEST(OmbrilexMainHeaderTest, JsonTimesAndLength) {
  const auto h = mainHeader();
  EXPECT_EQ(h.toJson().dump(),
            R"({"subjectName":"Subject","comment":"note","startTimeMsSinceEpoch":1000,"endTimeMsSinceEpoch":3500,)"
            R"("hasPressure":false,"sensorsCount":2,"noteCount":1,"hasSmartphoneAcceleration":true,)"
            R"("hasSmartphoneGyro":false})");
  EXPECT_EQ(OmbrilexMeasurementMainHeader::fromJson(json::parse(h.toJson().dump())).value(), h);
  EXPECT_EQ(h.measurementLength(), 2500ms);
  EXPECT_EQ(h.measurementDateTime().value(), DateTime::local(1'000'000));

  auto truncated = json::parse(h.toJson().dump());
  truncated["sensorsCount"] = 2.9;
  EXPECT_EQ(OmbrilexMeasurementMainHeader::fromJson(truncated).value().sensorsCount, 2);
  truncated["hasPressure"] = 1;
  EXPECT_TRUE(OmbrilexMeasurementMainHeader::fromJson(truncated).isFailure());
  EXPECT_TRUE(OmbrilexMeasurementMainHeader::fromJson(json::parse(R"({"subjectName": "x"})")).isFailure());

  auto far = h;
  far.startTimeMsSinceEpoch = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(far.measurementDateTime().isFailure());
  far.startTimeMsSinceEpoch = std::numeric_limits<std::int64_t>::min();
  EXPECT_TRUE(far.measurementDateTime().isFailure());
  EXPECT_EQ(far.measurementLength().count(), std::numeric_limits<std::int64_t>::max());  // saturated
}

TEST(OmbrilexMeasurementReportTest, RoundTrip) {
  PerformanceProcedureMetadataV2 procedure;
  procedure.analysisVersion = "1.0";
  procedure.analysisOutcome = AnalysisError{AnalysisDomain::counterMovementJump, AnalysisErrorReason::missingLoads, ""};
  const OmbrilexMeasurementReport report{
      {{1500, "jump"}, {20, "start"}},
      "comment",
      mainHeader(),
      {{"Insole1", {3, 100}}, {"Insole2", {std::nullopt, 90}}},
      procedure,
      MeasurementIdentification().withField0(MeasurementIdentificationField{"S-1", "Subject ID"})};
  const auto written = report.toJson();
  EXPECT_EQ(written["notes"].dump(), R"({"20":"start","1500":"jump"})");
  EXPECT_TRUE(written["sensorNameToSensorReport"]["Insole2"]["amountOfDroppedFrames"].is_null());
  EXPECT_EQ(written["performanceProcedureMetadata"]["_key"], "performanceProcedureV2");
  EXPECT_EQ(written["measurementIdentification"]["field0"]["id"], "S-1");
  EXPECT_EQ(OmbrilexMeasurementReport::fromJson(json::parse(written.dump())).value(), report);

  OmbrilexMeasurementReport bare{{}, "", mainHeader(), {}, std::nullopt, std::nullopt};
  EXPECT_TRUE(bare.toJson()["performanceProcedureMetadata"].is_null());
  EXPECT_EQ(OmbrilexMeasurementReport::fromJson(json::parse(bare.toJson().dump())).value(), bare);
}

TEST(OmbrilexMeasurementReportTest, RejectsMalformedReports) {
  auto written = json::parse(OmbrilexMeasurementReport{{{1, "a"}}, "", mainHeader(), {}, {}, {}}.toJson().dump());
  auto badNote = written;
  badNote["notes"] = json::parse(R"({"1.5s": "a"})");
  EXPECT_TRUE(OmbrilexMeasurementReport::fromJson(badNote).isFailure());
  auto badSensor = written;
  badSensor["sensorNameToSensorReport"] = json::parse(R"({"Insole1": {"amountOfDroppedFrames": 1}})");
  EXPECT_TRUE(OmbrilexMeasurementReport::fromJson(badSensor).isFailure());
  auto badProcedure = written;
  badProcedure["performanceProcedureMetadata"] = json::parse(R"({"_key": "stopJump"})");
  EXPECT_EQ(OmbrilexMeasurementReport::fromJson(badProcedure).failure(), "Unknown runtimeType: stopJump");
  EXPECT_TRUE(OmbrilexMeasurementReport::fromJson(json::parse("[]")).isFailure());

  EXPECT_EQ(SensorMeasurementReport::fromJson(json::parse(R"({"amountOfDroppedFrames": 2.8,
                                                            "totalAmountOfFrames": 10.2})")).value(),
            (SensorMeasurementReport{2, 10}));
}

TEST(OmbrilexMeasurementTest, EqualityOverEveryFieldAndCopies) {
  const auto header = sensorHeader({area(0), area(2)});
  const auto properties = ombrilexDeviceOfflinePropertiesFromSensorHeader(header).value();
  const OmbrilexMeasurement m(mainHeader(), {{properties, header}}, {5}, {0}, None<>(), {{100, "x"}},
                              {{properties, {frameWith({{A::front, {1}}, {A::heel, {2}}})}}}, 10ms);
  EXPECT_EQ(m, OmbrilexMeasurement(m));
  EXPECT_NE(m, m.withData({}));
  EXPECT_NE(m, m.withNotes({}));
  EXPECT_NE(m, m.withSampleRate(20ms));
  EXPECT_EQ(m.withSampleRate(20ms).data(), m.data());
  EXPECT_NE(m, m.withSensorHeaders({}));
  auto other = mainHeader();
  other.comment = "other";
  EXPECT_EQ(m.withMainHeader(other).mainHeader().comment, "other");
  const OmbrilexMeasurement withImu(mainHeader(), {{properties, header}}, {5}, {0},
                                    Some(OmbrilexMeasurement::ImuSamples{{AccelerationDataPoint(0us, 0, 0, 1)}}),
                                    {{100, "x"}}, m.data(), 10ms);
  EXPECT_NE(m, withImu);
}

}  // namespace
}  // namespace quantorium
