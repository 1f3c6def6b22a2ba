/*
 * Builds header and properties bytes from fixtures and checks what the decoders make of them. Most
 * tests change a few fixture fields, encode them with headerBytes and compare the decoded header,
 * while the properties tests call the block decoder directly. Bad headers must come back as
 * failures with a reason, whereas the properties decoder throws when its block is cut short. Where
 * a decoder falls back to a default or a calculated value, the log is checked too.
 */
#include <gtest/gtest.h>

#include "force_fixtures/force_fixtures.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "force_format/obm_measurement_header.h"

namespace quantorium {
namespace {

using forcefixtures::HeaderFixture;
using testing::LogCapture;

// Expected times go through local time, so the comparisons hold in whatever time zone the tests
// run.
DateTime localAt(int year, int month, int day, int hour, int minute, int second, int ms) {
  return DateTime::local(toMicrosecondsSinceEpoch(localDateTime(year, month, day, hour, minute, second, ms)));
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure it
// returns a default header, so the calling test goes on and reports its own mismatches instead of
// reading a value that isn't there.
ObmMeasurementHeader decoded(const HeaderFixture& fixture) {
  auto header = ObmMeasurementHeader::readFrom(forcefixtures::headerBytes(fixture));
  EXPECT_TRUE(header.isSuccess()) << header.toString();
  return header.isSuccess() ? header.value() : ObmMeasurementHeader{};
}

TEST(ObmHeaderTest, BothFormatsDecodeTheirFieldsFromTheirOwnOffsets) {
  HeaderFixture two;
  // 513 is 0x0201, which would read as 258 with its bytes swapped, and 70000 is above 65535, so a
  // 16-bit read of the frame count would show. A rate of 1000 tenths is 100 Hz, hence the interval
  // of 10000 µs below.
  two.measurementNumber = 513;
  two.totalFrames = 70000;
  two.rateTenthsOfHertz = 1000;
  two.packetSize = 36;
  two.start = {2026, 3, 4, 5, 6, 7, 8};
  two.end = {2026, 3, 4, 6, 0, 0, 0};
  two.imuCode = 6;
  two.pairedSensors = "R1;L1";
  two.properties.locationOfCalibAndZeroData = 19 + 15;  // n = 34 + 15 = 49: pairs stand at 57 + n
  const auto h2 = decoded(two);
  EXPECT_EQ(h2.measurementNumber, 513);
  EXPECT_EQ(h2.totalFramesCount, 70000);
  EXPECT_EQ(h2.samplingRate, std::chrono::microseconds(10000));
  EXPECT_EQ(h2.basicPacketSize, 36);
  EXPECT_EQ(h2.startDateTime, localAt(2026, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(h2.endDateTime, localAt(2026, 3, 4, 6, 0, 0, 0));
  EXPECT_EQ(h2.stopReason, StopReason::bleDevice);
  EXPECT_EQ(h2.auxSensors, Option<OmbrilexImuOptions>(Some(OmbrilexImuOptions::accelAndGyro)));
  EXPECT_EQ(h2.pairedSensorsData, (std::vector<std::string>{"R1", "L1"}));
  EXPECT_EQ(h2.sizeOfPairedSensor, 5);
  EXPECT_EQ(h2.sizeOfPairedSensorsInBytesIncludingSeperator, 5);
  EXPECT_EQ(h2.sizeOfSensorPropertiesInByte, 49);
  EXPECT_EQ(h2.sensorProperties.sensorDivision, OmbrilexSensorDivision::heelMidFront);
  EXPECT_EQ(h2.sensorProperties.chirality, Option<Chirality>(Some(Chirality::left)));

  // The copy still has IMU code 6, yet format 1 must report no auxiliary sensors at all, which
  // differs from the option none that code 0 gives in format 2.
  HeaderFixture one = two;
  one.format = 1;
  one.properties.locationOfCalibAndZeroData = 16;  // n = 16 + 15 = 31, yet the pairs stay at 66
  one.pairedSensors = "X";
  const auto h1 = decoded(one);
  EXPECT_EQ(h1.auxSensors, Option<OmbrilexImuOptions>(None<>()));
  EXPECT_EQ(h1.pairedSensorsData, (std::vector<std::string>{"X"}));
  EXPECT_EQ(h1.measurementNumber, 513);
}

TEST(ObmHeaderTest, FormatTwoPlacesThePairedSensorsAfterThePropertiesBlock) {
  HeaderFixture fixture;
  fixture.properties.numberOfAreas = 1;
  // One area adds 2 + 3 = 5 bytes, against 15 in the test before. The block starts at byte 57,
  // right after its size byte, so it ends at 57 + 34 = 91. That is where the length of the paired
  // text stands, with the text itself from 92.
  fixture.properties.locationOfCalibAndZeroData = 29;  // 29 + 2 + 3 = 34 bytes
  fixture.properties.sensorDivision = 1;
  fixture.pairedSensors = "AB";
  auto bytes = forcefixtures::headerBytes(fixture);
  ASSERT_EQ(bytes[56], 34);
  EXPECT_EQ(bytes[91], 2);
  EXPECT_EQ(bytes[92], 'A');
  EXPECT_EQ(decoded(fixture).pairedSensorsData, (std::vector<std::string>{"AB"}));
}

TEST(ObmHeaderTest, MillisecondsAreBigEndianUnlessThatExceeds999) {
  struct Case {
    std::uint8_t first;
    std::uint8_t second;
    int ms;
  };
  // 0x01F4 is 500 and stays. 0xF401 would be 62465, above 999, so the bytes are swapped to give
  // 500 as well. 0x03E7 is exactly 999 and isn't swapped. 0xE803 is swapped to 1000, which is then
  // taken without a second range check.
  for (const auto& c : {Case{0x01, 0xF4, 500}, Case{0xF4, 0x01, 500}, Case{0x03, 0xE7, 999}, Case{0xE8, 0x03, 1000}}) {
    // The year is stored as an offset from 2000, so 26 means 2026.
    const std::vector<std::uint8_t> date{26, 1, 2, 3, 4, 5, c.first, c.second};
    // The casts make the bytes print as numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(dateFromBuffer(date), localAt(2026, 1, 2, 3, 4, 5, c.ms)) << int(c.first) << " " << int(c.second);
  }
}

// Only code 0 trusts the stored end of 23:00. For the others the end is the start plus frames
// times interval: 300 × 10 ms = 3 s, so 07:08:09 becomes 07:08:12. The unknown code 7 is handled
// in the same way and not rejected.
TEST(ObmHeaderTest, StopReasonsOtherThanTheAppCalculateTheEnd) {
  struct Case {
    int code;
    StopReason reason;
  };
  for (const auto& c : {Case{0, StopReason::bleDevice}, Case{1, StopReason::flashFull}, Case{2, StopReason::batteryEmpty},
                        Case{32, StopReason::releaseSpi}, Case{7, StopReason::unknown}}) {
    HeaderFixture fixture;
    fixture.stopReason = c.code;
    fixture.totalFrames = 300;
    fixture.rateTenthsOfHertz = 1000;
    fixture.start = {2026, 5, 6, 7, 8, 9, 0};
    fixture.end = {2026, 5, 6, 23, 0, 0, 0};
    // A new capture for each case keeps one code's messages from satisfying, or spoiling, the
    // checks of the next.
    LogCapture log(trevanisFirmwareLog());
    const auto header = decoded(fixture);
    EXPECT_EQ(header.stopReason, c.reason) << c.code;
    const auto expectedEnd = c.reason == StopReason::bleDevice ? localAt(2026, 5, 6, 23, 0, 0, 0)
                                                              : localAt(2026, 5, 6, 7, 8, 12, 0);  // 300 × 10 ms
    EXPECT_EQ(header.endDateTime, expectedEnd) << c.code;
    EXPECT_EQ(log.contains("Invalid StopReason: 7, returning StopReason.unknown"), c.code == 7);
    EXPECT_EQ(log.contains("Unexpected stopReason: "), c.reason != StopReason::bleDevice);
  }
}

TEST(ObmHeaderTest, SamplingRatesInTenthsOfHertzBecomeWholeHertzIntervals) {
  // The rate is cut to whole hertz before the interval is worked out: 333 becomes 33 Hz and
  // 1000000 / 33 = 30303 µs, where 33.3 Hz would give 30030. A stored 5 becomes 0 Hz, for which
  // the interval is 0 instead of a division by zero.
  for (const auto& [stored, us] : std::vector<std::pair<int, int>>{{1000, 10000}, {5, 0}, {333, 30303}, {2000, 5000}}) {
    HeaderFixture fixture;
    fixture.rateTenthsOfHertz = stored;
    EXPECT_EQ(decoded(fixture).samplingRate, std::chrono::microseconds(us)) << stored;
  }
}

TEST(ObmHeaderTest, ImuCodesAndPairedSensorNames) {
  // The codes combine as bits: 2 is the gyroscope, 4 the accelerometer, and 2 + 4 = 6 both.
  for (const auto& [code, option] : std::vector<std::pair<int, OmbrilexImuOptions>>{
           {0, OmbrilexImuOptions::none}, {2, OmbrilexImuOptions::gyro}, {4, OmbrilexImuOptions::accel},
           {6, OmbrilexImuOptions::accelAndGyro}}) {
    HeaderFixture fixture;
    fixture.imuCode = code;
    EXPECT_EQ(decoded(fixture).auxSensors, Option<OmbrilexImuOptions>(Some(option)));
  }
  HeaderFixture repeated;
  // Empty parts and repeats are dropped and the order of first appearance is kept, so five parts
  // leave two names.
  repeated.pairedSensors = "R7;R7;;;L7";
  EXPECT_EQ(decoded(repeated).pairedSensorsData, (std::vector<std::string>{"R7", "L7"}));
}

TEST(ObmHeaderTest, BadHeadersFailWithTheirReason) {
  struct Case {
    std::string name;
    HeaderFixture fixture;
    std::string reason;
  };
  std::vector<Case> cases;
  // Each change starts from a fresh default fixture, so a case has just one defect and the reason
  // found can be traced to it.
  auto add = [&](std::string name, auto change, std::string reason) {
    HeaderFixture fixture;
    change(fixture);
    cases.push_back({std::move(name), fixture, std::move(reason)});
  };
  add("format 3", [](HeaderFixture& f) { f.format = 3; }, "Unknown data format: 3");
  add("IMU code 5", [](HeaderFixture& f) { f.imuCode = 5; }, "Invalid value for OmbrilexImuOptions: 5");
  add("four areas", [](HeaderFixture& f) { f.properties.numberOfAreas = 4; }, "SensorPropertyFailure.sensorDivision");
  add("sensor type 3", [](HeaderFixture& f) { f.properties.sensorType = 3; }, "SensorPropertyFailure.sensorType");
  add("resolution 121", [](HeaderFixture& f) { f.properties.resolutionCode = 121; }, "SensorPropertyFailure.invalidResolution");
  add("location 3", [](HeaderFixture& f) { f.properties.sensorLocation = 3; }, "SensorPropertyFailure.chirality");
  // With 100 + 15 = 115 bytes of properties, the length byte stands at 57 + 115 = 172. The text
  // would run from 173 to 233, past the 200 bytes there are.
  add("paired text past the end", [](HeaderFixture& f) {
    f.properties.locationOfCalibAndZeroData = 100;  // the size byte at 172 says 60, the buffer ends at 200
    f.pairedSensors = std::string(60, 'x');
  }, "RangeError");
  for (const auto& c : cases) {
    auto header = ObmMeasurementHeader::readFrom(forcefixtures::headerBytes(c.fixture));
    ASSERT_TRUE(header.isFailure()) << c.name;
    EXPECT_NE(header.failure()->find(c.reason), std::string::npos) << c.name << ": " << *header.failure();
  }
  // Buffers that end before the fields, even an empty one, must give a failure and not an
  // exception.
  EXPECT_TRUE(ObmMeasurementHeader::readFrom(std::vector<std::uint8_t>{1, 0, 0, 0xFF}).isFailure());
  EXPECT_TRUE(ObmMeasurementHeader::readFrom(std::vector<std::uint8_t>{}).isFailure());
}

TEST(SensorPropertiesTest, AShortFirmwareBlockHasNoColourSchemeAndReadsItsZeroBytes) {
  forcefixtures::PropertiesFixture fixture;
  fixture.numberOfAreas = 0;
  fixture.locationOfCalibAndZeroData = 16;
  fixture.zeroBytes = {42};
  const auto block = forcefixtures::propertiesBlock(fixture);
  ASSERT_EQ(block.size(), 16u) << "a 16-byte properties block";
  std::vector<std::uint8_t> padded = block;
  // The decoder needs one byte beyond the 16 of the short block. The same block without it throws,
  // as checked below.
  padded.push_back(0xFF);
  LogCapture log(trevanisFirmwareLog());
  const auto p = SensorPropertiesProtocol::create(padded);
  EXPECT_EQ(p.colorScheme, 0);
  EXPECT_EQ(p.geometryCode, 0);
  EXPECT_EQ(p.zeroBytes, (std::vector<int>{42}));
  EXPECT_TRUE(log.contains("firmware version < 445"));
  EXPECT_THROW(SensorPropertiesProtocol::create(block), SensorPropertiesProtocolException);

  forcefixtures::PropertiesFixture full;
  full.calibrationValues = {1, 2, 3};
  // 0x010203 has three different bytes, so a wrong byte order or a value cut to two bytes would
  // not compare equal.
  full.zeroValues = {0x010203, 5, 6};
  const auto q = SensorPropertiesProtocol::create(forcefixtures::propertiesBlock(full));
  EXPECT_EQ(q.colorScheme, 2);
  EXPECT_EQ(q.geometryCode, 7);
  EXPECT_EQ(q.calibrationValues, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(q.zeroValues, (std::vector<int>{0x010203, 5, 6}));
  auto properties = q.toSensorProperties();
  ASSERT_TRUE(properties.isSuccess());
  EXPECT_EQ(properties.value().resolution, 1.0);
  EXPECT_EQ(properties.value().sensorType, OmbrilexSensorType::insole);
}

TEST(SensorPropertiesTest, DivisionsDependOnTheNumberOfAreas) {
  struct Case {
    int division;
    int areas;
    OmbrilexSensorDivision expected;
  };
  // The same code means different divisions depending on the count: 3 is area12 with two areas and
  // area123 with three. A lookup by code alone would therefore be wrong.
  for (const auto& c : {Case{1, 1, OmbrilexSensorDivision::central}, Case{9, 1, OmbrilexSensorDivision::area1},
                        Case{12, 2, OmbrilexSensorDivision::anteriorPosterior}, Case{3, 2, OmbrilexSensorDivision::area12},
                        Case{15, 3, OmbrilexSensorDivision::lateralMedialPosterior},
                        Case{3, 3, OmbrilexSensorDivision::area123}}) {
    EXPECT_EQ(sensorDivisionFromBit8(c.division, c.areas).value(), c.expected) << c.division << "/" << c.areas;
  }
  // Code 1 is valid with one area, so it is the count of zero that fails here.
  EXPECT_EQ(sensorDivisionFromBit8(1, 0).failure(), SensorPropertyFailure::sensorDivision);
}

}  // namespace
}  // namespace quantorium
