// Drevix files into force measurements: frames on each sensor's millisecond grid, headers from
// the tables, the failures of each step, and a converted file written and read back as .load.

#include <gtest/gtest.h>

#include "force_files/drevix_conversion.h"
#include "force_files/ombrilex_io_magician.h"
#include "force_files_test_support.h"
#include "load_file_fixture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;
using namespace std::chrono_literals;

// Checks the way from drevix tables to force measurements in three stages: the frame builder
// alone, the conversion of a whole table, and files on disk that are detected, parsed, written as
// .load and read back. The builder tests feed hand-made samples, while the later ones share one
// complete fixture that passes through its serialised bytes first. Each failure case damages a
// fresh copy of that fixture in one place, so the failure can be put down to that damage. Tests
// that go through files set the test key first, because the file functions take no key argument.
OmbrilexDeviceOfflineProperties sensor(std::chrono::microseconds period, std::string name = "L") {
  return OmbrilexDeviceOfflineProperties(Chirality::left, OmbrilexSensorType::trevanis, OmbrilexSensorDivision::area1,
                                         period, OmbrilexImuOptions::none, std::nullopt, std::move(name));
}

// The force lies in area1, to match the division that sensor() gives its devices.
OmbrilexFrame::Forces heel(double newton) { return {{OmbrilexSensorArea::area1, Force{newton}}}; }

struct Built {
  std::int64_t frameNumber;
  double force;  // -1: no forces
};

// Takes only the first force of each frame, which is enough for samples with a single area. The -1
// for an empty frame can't be mistaken for a force, as the forces in these tests are positive.
std::vector<Built> built(const OmbrilexMeasurement::Data& data, std::size_t device = 0) {
  std::vector<Built> out;
  for (const auto& frame : data.at(device).second) {
    out.push_back({frame.frameNumber(), frame.forces().empty() ? -1 : frame.forces().front().second.newton});
  }
  return out;
}

// A frame's number is its sample time divided by the period, rounded down: 13 ms gives frame 1,
// and -5 ms gives -1, since rounding towards zero would put -5 and 5 in the same window. The scan
// starts at the window of the earliest sample and covers as many windows as there are samples.
// With samples at 12 and 15 it covers 10-19 and 20-29; the second is empty and gives no frame.
TEST(DrevixFrameBuilder, FramesLieOnTheGridOfTheFramePeriod) {
  // Samples are pairs of time in ms and force; frames are pairs of frame number and force.
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, double>> samples;
    std::vector<std::pair<std::int64_t, double>> frames;
  };
  const std::vector<Case> cases = {
      {"one sample per window", {{3, 1}, {13, 2}, {23, 3}}, {{0, 1}, {1, 2}, {2, 3}}},
      // Three samples scan three windows from 0: the third (20-29) is empty, 30 lies beyond.
      {"a gap loses what lies past the windows", {{0, 1}, {10, 2}, {30, 3}}, {{0, 1}, {1, 2}}},
      {"the earliest sample of a window wins", {{12, 1}, {15, 2}}, {{1, 1}}},
      {"a negative start", {{-5, 1}, {5, 2}}, {{-1, 1}, {0, 2}}},
  };
  for (const auto& c : cases) {
    ForceSamples samples;
    for (const auto& [t, f] : c.samples) samples[t] = heel(f);
    auto data = ombrilexFramesFromForceAndImuData({{sensor(10ms), samples}}, {});
    ASSERT_TRUE(data.isSuccess()) << c.name;
    const auto frames = built(data.value());
    // Stops the test on a wrong count, as the loop below indexes both lists with the same k.
    ASSERT_EQ(frames.size(), c.frames.size()) << c.name;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      EXPECT_EQ(frames[k].frameNumber, c.frames[k].first) << c.name << " " << k;
      EXPECT_EQ(frames[k].force, c.frames[k].second) << c.name << " " << k;
    }
  }
}

TEST(DrevixFrameBuilder, ImuOnlyWindowsMixedPeriodsAndSensorsWithoutSamples) {
  const auto fast = sensor(10ms, "fast");
  const auto slow = sensor(20ms, "slow");
  const auto empty = sensor(10ms, "empty");
  ImuSamples imu;
  imu[25] = {AccelerationDataPoint(25ms, 1, 2, 3), GyroscopeDataPoint(25ms, 4, 5, 6)};
  // The later sample has other values and no gyroscope, so a frame that took it instead of the one
  // at 25 would show.
  imu[27] = {AccelerationDataPoint(27ms, 9, 9, 9)};
  // The sensor without samples comes first: it is skipped and the others still get their frames.
  auto data = ombrilexFramesFromForceAndImuData({{empty, {}}, {fast, {{0, heel(1)}}}, {slow, {{0, heel(1)}, {20, heel(2)}}}},
                                                {{fast, imu}});
  ASSERT_TRUE(data.isSuccess());
  // Three sensors go in and two come out. Positions in the result are therefore not those of the
  // input: fast moves to 0 and slow to 1.
  ASSERT_EQ(data.value().size(), 2u);
  EXPECT_EQ(data.value()[0].first, fast);
  // Two windows for the fast sensor (one force time, two IMU times): 0-9 and 10-19. The IMU
  // samples at 25 and 27 lie beyond, so they give no frame.
  EXPECT_EQ(built(data.value(), 0).size(), 1u);
  // Each sensor its own period: the slow one's sample at 20 ms is its frame 1.
  const auto slowFrames = built(data.value(), 1);
  ASSERT_EQ(slowFrames.size(), 2u);
  // 20 ms / 20 ms = 1; on the fast sensor's grid the same sample would be frame 2.
  EXPECT_EQ(slowFrames[1].frameNumber, 1);

  // A window with IMU samples and no forces is a frame with empty forces.
  auto imuOnly = ombrilexFramesFromForceAndImuData({}, {{fast, imu}});
  ASSERT_TRUE(imuOnly.isSuccess());
  // With no force at 0 the scan starts at the window of the first IMU sample. Two IMU times cover
  // 20-29 and 30-39, and only the first holds samples.
  const auto& frames = imuOnly.value().front().second;
  ASSERT_EQ(frames.size(), 1u);  // 25 and 27 share the window 20-29
  EXPECT_TRUE(frames[0].forces().empty());
  // Numbers count from time 0 and not from the first frame: 25 / 10 = 2.
  EXPECT_EQ(frames[0].frameNumber(), 2);
  ASSERT_TRUE(frames[0].acceleration().isSome());
  EXPECT_EQ(frames[0].acceleration().value().x(), 1) << "the first acceleration of the window";
  ASSERT_TRUE(frames[0].gyroscopeData().isSome());

  // 999 µs holds no whole millisecond, so a grid counted in milliseconds would have windows of
  // width 0.
  EXPECT_TRUE(ombrilexFramesFromForceAndImuData({{sensor(999us), {{0, heel(1)}}}}, {}).isFailure())
      << "a frame period under 1 ms";
}

// Only the time and x vary between samples here and in gyro(), so x tells them apart.
zb::AccelerationDataBodyObjectBuilder accel(std::uint32_t t, float x) { return {t, x, 0.f, 1.f}; }
zb::GyroDataBodyObjectBuilder gyro(std::uint32_t t, float x) { return {t, x, 2.f, 3.f}; }

// Two sensors of 10 ms with three areas, forces at 0, 10, 20 ms, the left one with acceleration
// and gyroscope samples; phone samples; notes.
zb::DrevixObjectBuilder drevixFixture() {
  zb::DrevixObjectBuilder drevix;
  drevix.mainHeader = zb::MainHeaderObjectBuilder{};
  drevix.mainHeader->subjectName = "Anna";
  drevix.mainHeader->comment = "walk";
  drevix.mainHeader->measurementStartTimeMsSinceEpoch = 1'700'000'000'000;
  drevix.mainHeader->measurementEndTimeMsSinceEpoch = 1'700'000'003'000;
  drevix.mainHeader->bodyWeightNewton = 700.f;  // not carried over
  // Makes both lists present but empty; the loop below appends through the optionals, which needs
  // them to hold a value.
  drevix.sensorHeader.emplace();
  drevix.body.emplace();
  // Header and body are built in the same pass with the same name, and both lists have the same
  // order.
  for (const auto& [name, location] : {std::pair{"L1", zb::SensorLocation::left}, std::pair{"R1", zb::SensorLocation::right}}) {
    zb::SensorHeaderObjectBuilder header;
    header.sensorName = name;
    header.timePerFrameMs = 10;
    header.sensorLocation = location;
    header.sensorColor = "FF0000";
    header.frameCount = 3;
    header.hasAcceleration = false;  // the samples decide, not the flags
    // The areas differ in what they leave out: mid has neither colour nor size, which brings out
    // the defaults of the conversion.
    header.areaHeader = std::vector<zb::AreaHeaderObjectBuilder>{
        {zb::Area::heel, std::string("00FF00"), 120u, std::string("ignored")},
        {zb::Area::mid, std::nullopt, std::nullopt, std::nullopt},
        {zb::Area::front, std::string("0000FF"), 80u, std::nullopt}};
    drevix.sensorHeader->push_back(header);
    zb::BodyObjectBuilder body;
    body.sensorName = name;
    body.forceDataBody.emplace();
    // Four values for three areas; the 99 has no area to go to. The first value is the time + 1,
    // so the heel forces are 1, 11 and 21 and each can be traced to its sample.
    for (std::uint32_t t : {0u, 10u, 20u}) body.forceDataBody->push_back({t, std::vector<float>{float(t) + 1, 2.f, 3.f, 99.f}});
    if (std::string(name) == "L1") {
      body.accelerationDataBody = std::vector{accel(0, 1), accel(10, 2), accel(20, 3)};
      // Each gyroscope sample lies 1 ms after the acceleration at the same position, so a test can
      // tell whose time a frame carries.
      body.gyroDataBody = std::vector{gyro(1, 4), gyro(11, 5), gyro(21, 6)};
    }
    drevix.body->push_back(body);
  }
  drevix.smartphoneData = zb::SmartphoneDataObjectBuilder{};
  drevix.smartphoneData->accelerationDataBody.emplace();
  // The phone gets accelerations only. Its gyroscope list stays unset, and the conversion accepts
  // that, although two lists of different lengths are refused.
  for (std::uint32_t i = 0; i < 10; ++i) drevix.smartphoneData->accelerationDataBody->push_back(accel(i * 10, float(i)));
  // Two notes share the time 5, so counting the entries and collecting them by time give different
  // numbers.
  drevix.timestampNotes = std::vector<zb::TimeStampNoteObjectBuilder>{{5u, "first"}, {5u, "second"}, {15u, "other"}};
  drevix.testing = zb::OnlyRelevantForTestingObjectBuilder{7u};
  return drevix;
}

Result<ConversionFailure, OmbrilexMeasurement> convert(const zb::DrevixObjectBuilder& builder) {
  auto drevix = zb::Drevix::fromBytes(builder.toBytes());
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile only in
  // void functions.
  EXPECT_TRUE(drevix.isSuccess());
  return ombrilexMeasurementFromDrevix(drevix.value());
}

TEST(DrevixConversion, HeadersFramesPhoneSamplesAndNotes) {
  auto converted = convert(drevixFixture());
  ASSERT_TRUE(converted.isSuccess()) << conversionFailureText(*converted.failure());
  const auto& m = converted.value();
  EXPECT_EQ(m.mainHeader().subjectName, "Anna");
  EXPECT_EQ(m.mainHeader().sensorsCount, 2);
  EXPECT_EQ(m.mainHeader().noteCount, 3);
  EXPECT_TRUE(m.mainHeader().hasSmartphoneAcceleration);
  EXPECT_FALSE(m.mainHeader().hasSmartphoneGyro);
  EXPECT_EQ(m.sampleRate(), 10ms);
  EXPECT_EQ(m.synchronizationHeader().synchronizationValue, 7);
  EXPECT_EQ(m.accelerationGyroHeader().totalFramesCount, 10) << "10 phone accelerations, no gyroscope";
  ASSERT_TRUE(m.imuData().isSome());
  EXPECT_EQ(m.imuData().value().size(), 10u);
  // The second note at 5 replaces the first, so the map has two entries while noteCount above is
  // 3.
  EXPECT_EQ(m.notes(), (std::map<std::int64_t, std::string>{{5, "second"}, {15, "other"}}));

  ASSERT_EQ(m.sensorHeaders().size(), 2u);
  const auto& left = m.sensorHeaders()[0].second;
  // The table holds the colour as hexadecimal text, "FF0000", and the header as a number.
  EXPECT_EQ(left.sensorColor, 0xFF0000);
  // L1 has both sample lists, which outweighs its hasAcceleration flag of false.
  EXPECT_EQ(left.imuOptions, OmbrilexImuOptions::accelAndGyro);
  ASSERT_TRUE(left.accelerationGyroHeader.has_value());
  EXPECT_EQ(left.accelerationGyroHeader->totalFramesCount, 3);
  ASSERT_EQ(left.areaHeaders.size(), 3u);
  EXPECT_EQ(left.areaHeaders[0].name, "heel") << "the area's own name is not read";
  // The defaults for an area that names neither: colour 0xFFFFFF and size 0.
  EXPECT_EQ(left.areaHeaders[1].color, 0xFFFFFF);
  EXPECT_EQ(left.areaHeaders[1].areaSizeMm2, 0);
  const auto& right = m.sensorHeaders()[1].second;
  // R1 has no sample lists in its body, so it gets no IMU options and no IMU header.
  EXPECT_EQ(right.imuOptions, OmbrilexImuOptions::none);
  EXPECT_FALSE(right.accelerationGyroHeader.has_value());
  EXPECT_EQ(right.chirality, Chirality::right);

  ASSERT_EQ(m.data().size(), 2u);
  const auto& frames = m.data()[0].second;
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(frames[k].frameNumber(), static_cast<std::int64_t>(k));
    // Values in the order of the area headers; the fourth value has no area.
    ASSERT_EQ(frames[k].forces().size(), 3u);
    EXPECT_EQ(frames[k].forces()[0].first, OmbrilexSensorArea::heel);
    // Frame k was sampled at 10 * k ms and its heel value is the time + 1, so frame 2 holds 21.
    EXPECT_EQ(frames[k].forces()[0].second.newton, 10.0 * static_cast<double>(k) + 1);
    ASSERT_TRUE(frames[k].gyroscopeData().isSome());
    // The gyroscope sample takes the time of the acceleration sample at its position.
    EXPECT_EQ(frames[k].gyroscopeData().value().time(), frames[k].acceleration().value().time());
  }
  EXPECT_FALSE(m.data()[1].second[0].acceleration().isSome());
}

TEST(DrevixConversion, EachStepsFailure) {
  // damage changes the fixture in place before it is serialised. A null line means that only the
  // failure value is compared, not its text.
  struct Case {
    const char* name;
    std::function<void(zb::DrevixObjectBuilder&)> damage;
    ConversionFailure expected;
    const char* line;
  };
  // An emptied sensor header list fails like a missing one. The number of force values may exceed
  // the areas, as the fixture's four for three do, but two for three is refused. The numbers of a
  // length mismatch stand in the order gyroscope, acceleration, expected.
  const std::vector<Case> cases = {
      {"no main header", [](auto& d) { d.mainHeader.reset(); }, UnexpectedNullValue{"Main Header"},
       "Unexpected null value (in Main Header)."},
      {"no sensor headers", [](auto& d) { d.sensorHeader->clear(); }, UnexpectedNullValue{"Sensor Header"}, nullptr},
      {"no phone table", [](auto& d) { d.smartphoneData.reset(); }, UnexpectedNullValue{"Sensor Header"},
       "Unexpected null value (in Sensor Header)."},
      {"10 phone accelerations, 9 gyroscopes",
       [](auto& d) {
         // The expected length is the larger of the two counts here, 10, so the shorter gyroscope
         // list is the one that does not fit.
         d.smartphoneData->gyroDataBody.emplace();
         for (std::uint32_t i = 0; i < 9; ++i) d.smartphoneData->gyroDataBody->push_back(gyro(i * 10, 0));
       },
       SmartphoneGyroAccelerationLengthMismatch{9, 10, 10}, "IMU data length mismatch. Expected: 10, got 9 (Gyro) and 10 (Accel)."},
      // A body of accelerations alone gives its sensor no IMU header, so 0 are expected.
      {"a sensor with accelerations only",
       [](auto& d) {
         d.body->at(0).forceDataBody.reset();
         d.body->at(0).gyroDataBody.reset();
       },
       SmartphoneGyroAccelerationLengthMismatch{0, 3, 0}, nullptr},
      {"fewer forces than areas", [](auto& d) { d.body->at(1).forceDataBody->at(1).force = std::vector<float>{1.f, 2.f}; },
       UnknownConversionFailure{}, "Unknown conversion failure."},
      {"a force sample without values", [](auto& d) { d.body->at(1).forceDataBody->at(0).force.reset(); },
       UnexpectedNullValue{"Force Data"}, nullptr},
      {"an unreadable sensor colour", [](auto& d) { d.sensorHeader->at(0).sensorColor = "not a colour"; },
       UnknownConversionFailure{}, nullptr},
      {"a sensor without a body", [](auto& d) { d.body->pop_back(); }, UnknownConversionFailure{}, nullptr},
      {"a note without text", [](auto& d) { d.timestampNotes->at(1).note.reset(); }, UnknownConversionFailure{}, nullptr},
  };
  for (const auto& c : cases) {
    auto drevix = drevixFixture();
    c.damage(drevix);
    auto converted = convert(drevix);
    ASSERT_TRUE(converted.isFailure()) << c.name;
    // A failure may come without a value; this check must stand before the dereference below.
    ASSERT_TRUE(converted.hasFailureValue()) << c.name;
    EXPECT_EQ(*converted.failure(), c.expected) << c.name << ": " << conversionFailureText(*converted.failure());
    if (c.line) EXPECT_EQ(conversionFailureText(*converted.failure()), c.line) << c.name;
  }
}

// A drevix file as an import brings it: parts with separators, read through detection and
// conversion, then written as .load and read back frame for frame.
TEST(DrevixConversion, AnImportedFileConvertsIntoALoadFileThatReadsBack) {
  // Must come before parseFile and the magician, which take no key; the part below is encrypted
  // with the same key.
  testing::useForceTestKey();
  testing::TempDir folder;
  const auto source = folder.path() / "import.bin";
  // The encoder returns a bare part. The separator marks its end, and without it the stream would
  // hold no complete part.
  testing::writeAllBytes(source, testing::withSeparator(drevixToUint8List(drevixFixture(), testing::forceTestKey())));
  // The extension .bin says nothing about the format, so the content has to settle it.
  ASSERT_EQ(determineFormat(source).value(), FileFormat::drevix);

  auto parsed = testing::runTask(parseFile(source, FileFormat::drevix));
  ASSERT_TRUE(parsed.isSuccess()) << parsed.failure().value_or("");
  const auto target = folder.path() / "import.load";
  auto magician = OmbrilexIoMagician::create();
  ASSERT_TRUE(testing::runTask(magician->writeMeasurementIntoFile(parsed.value(), target)).isSuccess());
  auto read = testing::runTask(magician->readMeasurementFromFile(target));
  ASSERT_TRUE(read.isSuccess());
  ASSERT_EQ(read.value().data().size(), 2u);
  for (std::size_t d = 0; d < 2; ++d) {
    const auto& written = parsed.value().data()[d].second;
    const auto& back = read.value().data()[d].second;
    // Stops on different lengths, since the loop reads written at the indices of back.
    ASSERT_EQ(back.size(), written.size()) << d;
    for (std::size_t k = 0; k < back.size(); ++k) {
      EXPECT_EQ(back[k].frameNumber(), written[k].frameNumber());
      // An exact comparison of doubles: the fixture's forces are small whole numbers, which float
      // and double both hold exactly.
      EXPECT_EQ(back[k].forces(), written[k].forces());
    }
  }
  EXPECT_EQ(read.value().notes(), parsed.value().notes());

  // Damaged bytes are a decoding failure; kinds that are not read here are refused.
  const std::string junk = "not a drevix part";
  // Overwrites the import file. What was parsed from it is already in memory and the .load file is
  // a separate one.
  testing::writeAllBytes(source, testing::withSeparator(testing::ForceBytes(junk.begin(), junk.end())));
  EXPECT_TRUE(parseDrevix(source).hasFailureValue());
  EXPECT_TRUE(testing::runTask(parseFile(source, FileFormat::loadLegacy)).isFailure());
  EXPECT_TRUE(testing::runTask(parseFile(source, FileFormat::txt)).isFailure());
}

}  // namespace
}  // namespace quantorium

#include "force_files/file_converter.h"

namespace quantorium {
namespace {

// Uses drevixFixture() from above: the unnamed namespace opened again in the same translation unit
// is the same namespace.
TEST(FileConverter, ADrevixAndALoadFileConvertThroughOneConverterAndAnUnknownFileWritesNothing) {
  testing::useForceTestKey();
  testing::TempDir folder;
  const auto drevix = folder.path() / "import.bin";
  testing::writeAllBytes(drevix, testing::withSeparator(drevixToUint8List(drevixFixture(), testing::forceTestKey())));
  // Parsed directly, without the converter, to give an independent number of devices for the
  // comparison at the end.
  const auto expected = testing::runTask(parseFile(drevix, FileFormat::drevix));
  ASSERT_TRUE(expected.isSuccess());
  auto magician = OmbrilexIoMagician::create();
  // Gives the frame numbers of each device, in the order of the file. A failed read is reported
  // here and returns an empty list, so two files that both fail to read can't pass unnoticed as
  // equal.
  const auto frames = [&](const std::filesystem::path& file) {
    auto read = testing::runTask(magician->readMeasurementFromFile(file));
    EXPECT_TRUE(read.isSuccess()) << file;
    std::vector<std::vector<std::int64_t>> numbers;
    if (read.isSuccess()) {
      for (const auto& [device, list] : read.value().data()) {
        // The reference holds until the next emplace_back, and each pass fetches a new one.
        auto& out = numbers.emplace_back();
        for (const auto& frame : list) out.push_back(frame.frameNumber());
      }
    }
    return numbers;
  };

  // drevix -> .load, then that .load -> another .load: the frames stay the same.
  const auto first = folder.path() / "first.load";
  const auto converted = testing::runTask(FileConverter(drevix, first).convertToLoad());
  ASSERT_TRUE(converted.isSuccess());
  EXPECT_EQ(converted.value(), first);
  const auto second = folder.path() / "second.load";
  // The same call now gets a .load file as its source; the caller never names the format.
  ASSERT_TRUE(testing::runTask(FileConverter(first, second).convertToLoad()).isSuccess());
  EXPECT_EQ(frames(first), frames(second));
  EXPECT_EQ(frames(first).size(), expected.value().data().size());

  const auto unknown = folder.path() / "notes.bin";
  // Parentheses matter: ten bytes of value 7. Braces would make two bytes, 10 and 7.
  testing::writeAllBytes(unknown, testing::ForceBytes(10, 7));
  const auto target = folder.path() / "never.load";
  const auto refused = testing::runTask(FileConverter(unknown, target).convertToLoad());
  EXPECT_TRUE(refused.isFailure());
  // An unknown format is a failure without a value, unlike the damaged drevix part above, which
  // carries one.
  EXPECT_FALSE(refused.hasFailureValue());
  // The refusal comes before the target is created, so no empty or half-written file is left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace quantorium
