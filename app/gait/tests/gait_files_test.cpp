/*
 * Checks the gait analysis from files on disk to results and page, with measurements whose steps
 * are scripted frame by frame so that times, counts and averages can be worked out by hand.
 * Pressure files are written through the real serializer, force files through the load file
 * writer, each into the fixture's temporary directory. The tests then read them back as chunk
 * streams, as whole results over time spans, as step frame numbers or through the page opener. One
 * test without files covers the frame length arithmetic at the limits of its range.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include <QStackedWidget>
#include <QToolButton>
#include <string>
#include <vector>

#include "analysis/basic_gait_analysis.h"
#include "gait/analysis_streams.h"
#include "gait/gait_analysis_page.h"
#include "gait/gait_results.h"
#include "gait/gait_shell_pages.h"
#include "widgets/page_navigator.h"
#include "load_file_fixture.h"
#include "tesmar_container_fixture.h"
#include "tesmar_measurement_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// A scripted walk of one device: the frames of each [first, last] loaded (both active cells at
// 100 kPa), every other frame unloaded.
struct ScriptedDevice {
  std::string id;
  std::string side;
  // Microseconds, so the default is 10 ms or 100 Hz. It sets both the header's period and the
  // spacing of the frame timestamps.
  std::chrono::microseconds period{10'000};
  std::int64_t frames = 0;
  // Both ends belong to the step: {100, 150} loads 51 frames, with 50 periods from the first to
  // the last.
  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  // None: the sample configuration, whose loaded frames put the centre of pressure on one cell.
  std::optional<TesmarConfiguration> configuration = std::nullopt;
};

// The frame number is counted per device from 0, so the same number means different moments on
// devices with different periods.
TesmarFrame scriptedFrame(const ScriptedDevice& device, std::int64_t n) {
  bool loaded = false;
  for (auto [first, last] : device.steps) loaded = loaded || (n >= first && n <= last);
  const std::int16_t raw = loaded ? 1800 : 0;
  return TesmarFrame(DateTime::local(1'700'000'000'000'000 + n * device.period.count()),
                     TesmarFrame::RawValues{raw, raw, raw}, n);
}

void writeScripted(const std::filesystem::path& target, const std::vector<ScriptedDevice>& devices) {
  // The controllers are held by pointer so that they stay in place while the vector grows, as
  // their streams are already handed to the input.
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
  std::vector<TesmarDeviceInput> data;
  for (const auto& device : devices) {
    auto configuration = device.configuration.value_or(testing::sampleConfiguration(device.id));
    // The side is not part of the sample configuration's arguments; it is set afterwards on the
    // sensor geometry, from which a new configuration is made.
    configuration = configuration.withSensorGeometry(configuration.sensorGeometry().withSensorChirality(device.side));
    streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
    data.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(configuration), device.period, {}),
                    streams.back()->stream()});
  }
  StreamController<TesmarNote> notes;
  TesmarMeasurementMainHeader mainHeader{DateTime::local(1'700'000'000'000'000), DateTime::local(1'700'000'060'000'000),
                                         60'000, "gait", {}};
  auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
      "gait-1", std::move(data), PipeTesmarMeasurementInputImpl::readyMainHeader(mainHeader),
      TesmarMeasurementAnalysisInfo{}, Transformation::identity(), TesmarMetadata{}, notes.stream());
  auto writer = MeasurementFlatbufferSerializer::create(Clock::system(), {.seed = 3});
  // The write is started before any frame is added and its outcome awaited only after all streams
  // are closed. Awaiting it earlier would block this function before it could supply the frames.
  auto written = writer->pipeMeasurementIntoFile(target, input);
  for (std::size_t k = 0; k < devices.size(); ++k) {
    for (std::int64_t n = 0; n < devices[k].frames; ++n) streams[k]->add(scriptedFrame(devices[k], n));
    streams[k]->close();
  }
  // The notes stream carries nothing, but is closed like the others so that the input as a whole
  // comes to an end.
  notes.close();
  const auto result = testing::runTask(std::move(written));
  // A fatal assertion needs a void function and leaves only this helper, not the calling test.
  // After a failed write, later failures in the same test are likely to follow from this one.
  ASSERT_TRUE(result.isSuccess()) << result.toString();
}

// Pulls until the stream yields nothing. Failures are kept as ordinary entries, so a test can
// check both the failure and that nothing came after it.
template <class Chunk>
std::vector<Result<std::string, Chunk>> drain(ChunkStream<Chunk> stream) {
  std::vector<Result<std::string, Chunk>> chunks;
  for (;;) {
    auto next = testing::runTask(stream());
    if (!next) return chunks;
    chunks.push_back(std::move(*next));
  }
}

class GaitFilesTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

// Covers the chunk size and the device filter: 4500 frames come as 2000, 2000 and 500, and an
// unwanted device is left out of each chunk instead of appearing with no frames.
TEST_F(GaitFilesTest, APressureRangeIsReadInRangesOf2000FramesOfTheWantedDevices) {
  const auto file = dir / "walk.tesmar";
  writeScripted(file, {{"TM-L", "left", 10ms, 4500, {{100, 160}}}, {"TM-R", "right", 10ms, 4500, {}}});
  const auto chunks = drain(getTesmarMeasurementStream(4500, true, TesmarIoMagician::create(), file, 0,
                                                       {.devicesToAnalyze = {"TM-L"}}));
  ASSERT_EQ(chunks.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& chunk : chunks) {
    ASSERT_TRUE(chunk.isSuccess());
    ASSERT_EQ(chunk.value().size(), 1u);
    EXPECT_EQ(chunk.value()[0].first.offlineInformation().tesmarId(), "TM-L");
    sizes.push_back(chunk.value()[0].second.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2000, 2000, 500}));
  // Numbers run on across chunks: the second one begins where the first, frames 0 to 1999,
  // stopped.
  EXPECT_EQ(chunks[1].value()[0].second.front().frameNumber(), 2000);
  // The calibrated force of a loaded frame is above that of an unloaded one.
  EXPECT_GT(chunks[0].value()[0].second[120].forceN(), chunks[0].value()[0].second[10].forceN());
  // No device wanted: every chunk is empty, yet the range is read to its end.
  const auto none = drain(getTesmarMeasurementStream(4500, true, TesmarIoMagician::create(), file, 0));
  ASSERT_EQ(none.size(), 3u);
  for (const auto& chunk : none) EXPECT_TRUE(chunk.value().empty());
  // Filter off: every device.
  const auto all = drain(getTesmarMeasurementStream(2000, false, TesmarIoMagician::create(), file, 0));
  // Exactly 2000 frames fill one chunk, and no empty chunk follows.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].value().size(), 2u);
}

TEST_F(GaitFilesTest, AForceReadWithOneFullDeviceGoesOn) {
  const auto file = dir / "walk.load";
  testing::writeFixture(file, {{"Insole1", Chirality::left, 10, 2500, 100}, {"Insole2", Chirality::right, 10, 1500, 100}});
  const auto chunks = drain(getOmbrilexMeasurementStream(2500, OmbrilexIoMagician::create(), file, 0));
  ASSERT_EQ(chunks.size(), 2u);
  std::vector<std::size_t> first;
  for (const auto& [device, frames] : chunks[0].value().data()) first.push_back(frames.size());
  // The second insole has only 1500 frames and is used up within the first chunk, yet the 500
  // frames left of the first insole still bring a second chunk.
  EXPECT_EQ(first, (std::vector<std::size_t>{2000, 1500}));
}

// The reader's text must reach the caller unchanged: the failure taken from the stream is compared
// with the one from the full calculation on the same file.
TEST_F(GaitFilesTest, ADamagedFileEndsTheStreamAndTheResultsWithTheReadersFailure) {
  const auto file = dir / "broken.tesmar";
  testing::writeBytes(file, testing::Bytes(64, 0x5A));
  const auto chunks = drain(getTesmarMeasurementStream(100, false, TesmarIoMagician::create(), file, 0));
  // The failure is the only entry, so the stream ends after it and does not try the next range.
  ASSERT_EQ(chunks.size(), 1u);
  ASSERT_TRUE(chunks[0].isFailure());
  const auto reader = *chunks[0].failure();
  EXPECT_NE(reader.find("MeasurementIoMagicianFailure."), std::string::npos) << reader;
  GaitCalculationRequest request;
  request.file = file;
  request.ioMagician = TesmarIoMagician::create();
  const auto results = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(results.isFailure());
  EXPECT_EQ(*results.failure(), reader);

  const auto load = dir / "broken.load";
  testing::writeBytes(load, testing::Bytes(64, 0x5A));
  request.file = load;
  request.ioMagician = OmbrilexIoMagician::create();
  const auto force = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(force.isFailure());
  EXPECT_FALSE(force.failure()->empty());
  // For the force reader the exact text is left open; it only has to say something more specific
  // than the general name.
  EXPECT_NE(*force.failure(), "unknownError");
}

// Left steps start at 1, 3, 5 and 7 s, right ones at 2, 4, 6 and 8 s. The same frame number lies
// twice as late on the right mat, so a period taken from the wrong device would show in every time
// below.
TEST_F(GaitFilesTest, PressureResultsOverTimeSpansKeepEachDevicesPeriod) {
  const auto file = dir / "two-rates.tesmar";
  // The left mat at 100 Hz, the right one at 50 Hz: both step at the same times.
  writeScripted(file, {{"TM-L", "left", 10ms, 1000, {{100, 150}, {300, 350}, {500, 550}, {700, 750}}},
                       {"TM-R", "right", 20ms, 500, {{100, 125}, {200, 225}, {300, 325}, {400, 425}}}});
  GaitCalculationRequest request;
  request.file = file;
  request.ioMagician = TesmarIoMagician::create();
  // Lowered from the default of 30, so that the steps found are the scripted loaded ranges.
  request.lowerForceThreshold = 1;
  request.devicesListToAnalyze = {"TM-L", "TM-R"};
  const auto whole = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(whole.isSuccess()) << whole.toString();
  const auto& results = whole.value();
  EXPECT_EQ(results.fileType, AnalysisFileType::tesmar);
  EXPECT_EQ(results.numberOfSteps, 8);
  // 1000 frames of 10 ms and 500 frames of 20 ms both make 10 s.
  EXPECT_EQ(results.measurementDuration, 10s);
  EXPECT_EQ(results.startTime, 0us);
  EXPECT_EQ(results.endTime, 10s);
  EXPECT_EQ(results.framePeriods, (std::vector<std::chrono::microseconds>{10ms, 20ms}));
  ASSERT_EQ(results.contactTime.left.parameters.size(), 4u);
  ASSERT_EQ(results.contactTime.right.parameters.size(), 4u);
  // The same moments in the two periods.
  EXPECT_EQ(results.contactTime.left.parameters[1].time, 3000);
  // The second right step starts at frame 200, and 200 × 20 ms is 4000 ms; the second left one at
  // frame 300 gives 3000 ms.
  EXPECT_EQ(results.contactTime.right.parameters[1].time, 4000);
  // Contact time runs from the first loaded frame to the last: (150 - 100) × 10 ms, and on the
  // right (125 - 100) × 20 ms.
  EXPECT_EQ(results.contactTime.left.parameters[0].value, 500);
  EXPECT_EQ(results.contactTime.right.parameters[0].value, 500);
  // The last step has no successor: no swing, stride or cadence point.
  EXPECT_EQ(results.swingTime.left.parameters.size(), 3u);
  EXPECT_EQ(results.averageCadence, 60);  // 7 steps after the first, from 1 s to 8 s
  // The context holds no storage, so no mask step reports are made.
  EXPECT_TRUE(results.maskStepReports.empty());
  // Pressure files give the first contact as directions and leave the strike index empty; force
  // files do the reverse.
  EXPECT_TRUE(results.firstContactStrikeIndex.left.parameters.empty());
  EXPECT_EQ(results.firstContactApDirection.left.parameters.size(), 4u);

  // Only a start: from 2.5 s to the end, in each device's own frames.
  request.timeSpan = TimeSpan::fromMilliseconds(2500, std::nullopt);
  const auto later = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(later.isSuccess()) << later.toString();
  // The span starts at frame 250 on the left and 125 on the right, which leaves three steps each.
  // Right frame 125 is the last loaded one of the step before and does not count as a step.
  EXPECT_EQ(later.value().numberOfSteps, 6);
  // The axis of a pressure result keeps covering the whole measurement when the span is narrower,
  // unlike that of a force result.
  EXPECT_EQ(later.value().startTime, 0us);
  EXPECT_EQ(later.value().endTime, 10s);
  // An end too: 2.5 s to 6 s.
  request.timeSpan = TimeSpan::fromMilliseconds(2500, 6000);
  const auto middle = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(middle.isSuccess());
  // Left steps at 3 and 5 s and the right one at 4 s remain. The right step at frame 300 starts at
  // 6 s, the end of the span, which is excluded.
  EXPECT_EQ(middle.value().numberOfSteps, 3);
  // A span past the end reads nothing and finds no step.
  request.timeSpan = TimeSpan::fromMilliseconds(20000, std::nullopt);
  const auto past = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(past.isSuccess()) << past.toString();
  EXPECT_EQ(past.value().numberOfSteps, 0);
  // The side has a value even without steps, so it cannot tell whether any were found; the number
  // of steps does that.
  EXPECT_EQ(past.value().imbalanceSide, "R");
}

// The slower mat comes first in the file, so results that took the first device's period for both
// feet would fail here.
TEST_F(GaitFilesTest, TheAverageForceCurveAndThePeriodsShowEachDeviceOnItsOwnTime) {
  const auto file = dir / "slow-first.tesmar";
  // The right mat first, at 33 Hz; the left one at 100 Hz. Every step lasts 0.5 s on both.
  writeScripted(file, {{"TM-R", "right", 30303us, 330, {{33, 49}, {132, 148}, {231, 247}}},
                       {"TM-L", "left", 10ms, 1000, {{200, 250}, {500, 550}, {800, 850}}}});
  GaitCalculationRequest request;
  request.file = file;
  request.ioMagician = TesmarIoMagician::create();
  request.lowerForceThreshold = 1;
  request.devicesListToAnalyze = {"TM-R", "TM-L"};
  const auto whole = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(whole.isSuccess()) << whole.toString();
  const auto& results = whole.value();
  ASSERT_EQ(results.contactTime.right.parameters.size(), 3u);
  ASSERT_EQ(results.contactTime.left.parameters.size(), 3u);
  // 132 × 30.303 ms is 3999.996 ms, hence the tolerance of 1 ms; the left step at frame 500 falls
  // on 5000 ms exactly.
  EXPECT_NEAR(results.contactTime.right.parameters[1].time, 4000, 1);
  EXPECT_EQ(results.contactTime.left.parameters[1].time, 5000);
  // 16 and 50 frames from a step's first to its last: each about 0.5 s.
  EXPECT_NEAR(results.contactTime.right.parameters[0].value, 485, 1);
  EXPECT_EQ(results.contactTime.left.parameters[0].value, 500);
  // Five steps in 7 s are 42.86 a minute, rounded to 43.
  EXPECT_EQ(results.averageCadence, 43);  // 5 steps after the first, from 1 s to 8 s
  // The curve lasts a step, about 0.5 s, a point per frame of the faster mat.
  const auto& curve = results.averageForceCurve;
  ASSERT_TRUE(curve.both);
  for (const auto* side : {&curve.right, &curve.left, &*curve.both}) {
    // The longest step spans 50 periods of 10 ms, which takes 51 points from 0 to 500 ms. All
    // three curves share this grid, although a right step has only 17 frames.
    ASSERT_EQ(side->parameters.size(), 51u);
    EXPECT_DOUBLE_EQ(side->parameters[1].time, 10);
    EXPECT_DOUBLE_EQ(side->parameters.back().time, 500);
    EXPECT_GT(side->parameters.back().value, 0) << "a step's last frame is loaded";
  }
  // The order follows the file, not the side or the rate.
  EXPECT_EQ(results.framePeriods, (std::vector<std::chrono::microseconds>{30303us, 10ms}));
}

// Uses devices of different length and a step that ends just before the file does, the cases where
// an off-by-one or a wrong device's length would change the numbers.
TEST_F(GaitFilesTest, TheSeriesHoldEachStepsValuesUpToTheLastFrameAndTheShorterDevicesLength) {
  const auto file = dir / "uneven.tesmar";
  // Three cells of 10 mm in a row, 1 kPa a count: the centre of pressure at x 15, y 5 mm. The last
  // left step ends on the frame before the file's last one, which closes it.
  writeScripted(file, {{"TM-L", "left", 10ms, 600, {{100, 150}, {300, 350}, {500, 598}},
                        testing::calibratedGridConfiguration("TM-L", 1, 3)},
                       {"TM-R", "right", 20ms, 250, {{50, 75}, {150, 175}}}});
  GaitCalculationRequest request;
  request.file = file;
  request.ioMagician = TesmarIoMagician::create();
  request.lowerForceThreshold = 1;
  request.devicesListToAnalyze = {"TM-L", "TM-R"};
  const auto whole = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(whole.isSuccess()) << whole.toString();
  const auto& results = whole.value();
  // Three left and two right steps; the last left one counts because the unloaded frame 599 ends
  // it.
  EXPECT_EQ(results.numberOfSteps, 5);
  auto values = [](const StepFeatureList& list) {
    std::vector<double> out;
    for (const auto& point : list.parameters) out.push_back(point.value);
    return out;
  };
  // The last step's 98 frames; every stride is its stance and the swing that follows.
  EXPECT_EQ(values(results.contactTime.left), (std::vector<double>{500, 500, 980}));
  // From frame 100 to 300 on the left: stance 50 × 10 ms plus swing 150 × 10 ms, 2000 ms in all.
  // Three steps give two strides, as the last has no successor.
  EXPECT_EQ(values(results.strideTime.left), (std::vector<double>{500 + 1500, 500 + 1500}));
  EXPECT_EQ(values(results.strideTime.right), (std::vector<double>{25 * 20 + 75 * 20}));
  // Anterior-posterior is the centre of pressure's x, medio-lateral its y.
  ASSERT_EQ(results.firstContactApDirection.left.parameters.size(), 3u);
  ASSERT_EQ(results.firstContactMlDirection.left.parameters.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Three equally loaded cells centred at 5, 15 and 25 mm average to 15 mm, while the single row
    // keeps y at 5 mm.
    EXPECT_NEAR(results.firstContactApDirection.left.parameters[i].value, 15, 1e-9) << i;
    EXPECT_NEAR(results.firstContactMlDirection.left.parameters[i].value, 5, 1e-9) << i;
  }
  // The right mat records 5 s, the left one 6 s: the measurement is as long as the shorter.
  EXPECT_EQ(results.measurementDuration, 5s);
  // 250 × 20 ms is 5 s, against 600 × 10 ms on the left. The shorter length bounds the axis but
  // removes no steps: the last left one, from 5 s to 5.98 s, is still among the values above.
  EXPECT_EQ(results.endTime, 5s);
  EXPECT_EQ(results.detection.lowerForceThreshold, 1);
}

TEST_F(GaitFilesTest, EachDevicesRangeStartsAtItsFirstFrameAndEndsBeforeItsEnd) {
  const auto file = dir / "ranges.tesmar";
  writeScripted(file, {{"TM-L", "left", 10ms, 300, {}}, {"TM-R", "right", 20ms, 150, {}}});
  TesmarStreamOptions options;
  options.devicesToAnalyze = {"TM-L", "TM-R"};
  // Called with a device's header, so each device can have its own range in its own frame numbers.
  // The end is exclusive: {20, 200} yields frames 20 to 199.
  options.rangeOf = [](const TesmarMeasurementSensorHeader& header) -> std::optional<DeviceFrameRange> {
    if (header.offlineInformation().tesmarId() == "TM-R") return DeviceFrameRange{10, 100};
    return DeviceFrameRange{20, 200};
  };
  const auto chunks = drain(getTesmarMeasurementStream(300, true, TesmarIoMagician::create(), file, 0, options));
  // Gathered by device over all chunks, because a range may be spread over several of them.
  std::map<std::string, std::vector<std::int64_t>> numbers;
  for (const auto& chunk : chunks) {
    ASSERT_TRUE(chunk.isSuccess());
    for (const auto& [header, frames] : chunk.value()) {
      for (const auto& frame : frames) numbers[header.offlineInformation().tesmarId()].push_back(frame.frameNumber());
    }
  }
  for (const auto& [id, first, end] : {std::tuple{"TM-L", 20, 200}, std::tuple{"TM-R", 10, 100}}) {
    const auto& kept = numbers[id];
    // A device that never turned up has an empty list here, and the fatal size check stops the
    // test before front and back are called on it.
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(end - first)) << id;
    EXPECT_EQ(kept.front(), first) << id;
    EXPECT_EQ(kept.back(), end - 1) << id;
  }
}

// The sets are compared whole, so a missing loaded frame fails as surely as an unloaded one too
// many. Both ends of a step belong to it.
TEST_F(GaitFilesTest, StepFrameNumbersAreTheFramesOfEachDevicesSteps) {
  const auto file = dir / "numbered.tesmar";
  writeScripted(file, {{"TM-L", "left", 10ms, 1000, {{100, 150}, {300, 350}, {500, 550}, {700, 750}}},
                       {"TM-R", "right", 20ms, 500, {{100, 125}, {200, 225}, {300, 325}, {400, 425}}}});
  BasicGaitAnalysisSettings settings;
  settings.lowerForceThreshold = 1;
  // The test puts no device list into the settings, and both devices of the file are expected in
  // the answer.
  const auto numbers = testing::runTask(tesmarStepFrameNumbers(file, settings));
  ASSERT_TRUE(numbers.isSuccess()) << numbers.toString();
  const auto loaded = [](std::vector<std::pair<std::int64_t, std::int64_t>> steps) {
    std::set<std::int64_t> frames;
    for (auto [first, last] : steps) {
      for (auto n = first; n <= last; ++n) frames.insert(n);
    }
    return frames;
  };
  EXPECT_EQ(numbers.value().at("TM-L"), loaded({{100, 150}, {300, 350}, {500, 550}, {700, 750}}));
  EXPECT_EQ(numbers.value().at("TM-R"), loaded({{100, 125}, {200, 225}, {300, 325}, {400, 425}}));

  // A file that cannot be read is a failure naming it.
  std::ofstream(dir / "broken.tesmar") << "not a measurement";
  const auto broken = testing::runTask(tesmarStepFrameNumbers(dir / "broken.tesmar", settings));
  ASSERT_TRUE(broken.isFailure());
  EXPECT_NE(broken.failure()->find("broken.tesmar"), std::string::npos) << *broken.failure();
}

TEST_F(GaitFilesTest, ForceResultsFromALoadFileWithDroppedFrames) {
  const auto file = dir / "walk.load";
  // The right insole at 10 ms: steps over frames 100-160 and 300-360, two dropped frames inside
  // the first, one dropped frame alone before the second.
  auto input = testing::fixtureInput({{"Insole1", Chirality::right, 10, 2600, 100}});
  std::vector<OmbrilexFrame> frames;
  for (std::int64_t n = 0; n < 2600; ++n) {
    // The third step, at 2100 to 2160, lies beyond the first 2000 frames, so its time also checks
    // the frame numbers of the second chunk.
    const bool loaded = (n >= 100 && n <= 160) || (n >= 300 && n <= 360) || (n >= 2100 && n <= 2160);
    // A dropped frame holds -1 in all three areas. Two of them fall inside the first step, which
    // must neither split nor get shorter.
    const bool dropped = n == 120 || n == 121 || n == 250;
    const double heel = dropped ? -1.0 : loaded ? 300.0 : 0.0;
    const double rest = dropped ? -1.0 : loaded ? 50.0 : 0.0;
    frames.push_back(OmbrilexFrame({{OmbrilexSensorArea::heel, {heel}}, {OmbrilexSensorArea::mid, {rest}},
                                    {OmbrilexSensorArea::front, {rest}}},
                                   None<>(), None<>(), n));
  }
  input.devices[0].packets = {OmbrilexPacket{0, std::move(frames)}};
  testing::useForceTestKey();
  ASSERT_TRUE(writeLoadFile(file, input, {.encryption = testing::forceTestKey()}).isSuccess());

  GaitCalculationRequest request;
  request.file = file;
  request.ioMagician = OmbrilexIoMagician::create();
  // The default threshold of 30 stays in force here; a loaded frame adds up to 300 + 50 + 50 =
  // 400.
  const auto whole = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(whole.isSuccess()) << whole.toString();
  const auto& results = whole.value();
  EXPECT_EQ(results.fileType, AnalysisFileType::ombrilex);
  EXPECT_EQ(results.numberOfSteps, 3);
  // The duration counts all 2600 frames at 10 ms, while the end time is that of the last frame,
  // one period earlier.
  EXPECT_EQ(results.measurementDuration, 26s);
  // The results run from the first frame read to the last one: frame 2599 at 25.99 s.
  EXPECT_EQ(results.startTime, 0us);
  EXPECT_EQ(results.endTime, 25'990ms);
  ASSERT_EQ(results.contactTime.right.parameters.size(), 3u);
  EXPECT_EQ(results.contactTime.right.parameters[0].time, 1000);
  EXPECT_EQ(results.contactTime.right.parameters[2].time, 21000);  // past the first chunk
  // From frame 100 to 160 are 60 periods of 10 ms; the dropped frames 120 and 121 are part of that
  // time.
  EXPECT_EQ(results.contactTime.right.parameters[0].value, 600);
  // heel-mid-front with 300, 50, 50 N: (63 + 21 + 38) / 400 × 100.
  ASSERT_EQ(results.firstContactStrikeIndex.right.parameters.size(), 3u);
  // The areas weigh 0.21, 0.42 and 0.76 from heel to front. 63 + 21 + 38 is 122, and 122 / 400 ×
  // 100 gives 30.5.
  EXPECT_NEAR(results.firstContactStrikeIndex.right.parameters[0].value, (300 * 0.21 + 50 * 0.42 + 50 * 0.76) / 4, 1e-9);
  EXPECT_TRUE(results.firstContactApDirection.right.parameters.empty());
  EXPECT_EQ(results.imbalanceSide, "right");
  // A foot without steps keeps the default averages, so the page gets a complete value for both
  // feet.
  EXPECT_EQ(results.leftAverages, AverageAndStandardDeviationForFeatures{});
  EXPECT_EQ(results.rightAverages.contactTime, 600);
  // Only right steps: the average curve is the right one.
  ASSERT_TRUE(results.averageForceCurve.both);
  EXPECT_EQ(results.averageForceCurve.both->parameters, results.averageForceCurve.right.parameters);

  request.timeSpan = TimeSpan::fromMilliseconds(2000, std::nullopt);
  const auto later = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(later.isSuccess());
  EXPECT_EQ(later.value().numberOfSteps, 2);
  // Unlike in a pressure result, the axis follows the span: the first frame read is 200, at 2 s.
  EXPECT_EQ(later.value().startTime, 2s);
  EXPECT_EQ(later.value().endTime, 25'990ms);
  // Step times still count from the start of the measurement, not of the span: frame 300 is at
  // 3000 ms.
  EXPECT_EQ(later.value().contactTime.right.parameters[0].time, 3000);
  // An end too: up to the frame before 10 s.
  request.timeSpan = TimeSpan::fromMilliseconds(2000, 10'000);
  const auto middle = testing::runTask(calculateGaitResults(request, {}));
  ASSERT_TRUE(middle.isSuccess());
  EXPECT_EQ(middle.value().numberOfSteps, 1);
  EXPECT_EQ(middle.value().startTime, 2s);
  // The end is exclusive, so the last frame read is 999. Only the step at 3 s lies inside; the one
  // at 21 s is cut off.
  EXPECT_EQ(middle.value().endTime, 9'990ms);
}

TEST(GaitLengthTest, ALengthBeyondTheDurationsRangeStopsAtItsEndOnTheProductsSide) {
  constexpr auto kMax = std::chrono::microseconds::max();
  constexpr auto kMin = std::chrono::microseconds::min();
  // The largest count whose product with 1000 us still fits in 64 bits. With a period of 10 ms the
  // same count is ten times too long and has to stop at the limit.
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max() / 1000;
  struct Case {
    std::chrono::microseconds period;
    std::int64_t count;
    std::chrono::microseconds length;
  };
  // Each case gives period, count and expected length. Zero and a negative period are ordinary
  // products; only those beyond the range are held at an end, chosen by the sign of the product
  // and not by that of one factor.
  for (const Case c : {Case{10ms, 2600, 26s}, Case{10ms, 0, 0us}, Case{-10ms, 3, -30ms},
                       Case{1000us, kHuge, std::chrono::microseconds(kHuge * 1000)},  // the last that fits
                       Case{10ms, kHuge, kMax}, Case{-10ms, -kHuge, kMax},  // both signs alike: the longest
                       Case{-10ms, kHuge, kMin}, Case{10ms, -kHuge, kMin}}) {  // a negative product: the shortest
    EXPECT_EQ(lengthOfFrames(c.period, c.count), c.length) << c.period.count() << " us x " << c.count;
  }
}

// Opens the page twice on one stack: first without a span and without a stored device list, then
// with both. Holders and navigator carry over, so the second opening sees what the first one left
// behind.
TEST_F(GaitFilesTest, TheOpenerSetsTheWholeMeasurementStartsOneCalculationAndPushesThePageWithAWayBack) {
  const auto file = dir / "walk.tesmar";
  writeScripted(file, {{"TM-L", "left", 10ms, 900, {{100, 160}}}, {"TM-R", "right", 10ms, 800, {{300, 360}}}});
  std::vector<GaitCalculationRequest> requests;
  GaitAnalysisHolders holders{
      std::make_shared<BasicGaitAnalysisCubit>(std::make_shared<InMemoryPersistedStateStore>()),
      std::make_shared<AnalysisPageCubit>(),
      BasicGaitAnalysisCalculationBloc::create(
          {}, [&requests](GaitCalculationRequest request) -> QCoro::Task<Result<std::string, AnalysisResultsForBgaPage>> {
            requests.push_back(request);
            co_return Result<std::string, AnalysisResultsForBgaPage>(Failure(std::string("not needed")));
          })};
  QStackedWidget stack;
  // A page to come back to, so that the stack holds two widgets after the first push.
  stack.addWidget(new QWidget);
  StackedPageNavigator navigator(&stack);
  testing::runTask(openBasicGaitAnalysisPage(QPointer<QObject>(&stack), &navigator, holders, file, TimeSpan()));
  EXPECT_EQ(holders.timeFrame->state().timeFrameStart, 0);
  // 800 × 10 ms on the right against 900 × 10 ms on the left.
  EXPECT_EQ(holders.timeFrame->state().timeFrameEnd, 8000);  // the shorter device
  // No device of the file was listed: all of them are analysed.
  EXPECT_EQ(holders.settings->state().devicesListToAnalyze, (std::vector<std::string>{"TM-L", "TM-R"}));
  ASSERT_EQ(requests.size(), 1u);
  // The request keeps the span open at both ends, although the time frame now reads 0 to 8000.
  EXPECT_EQ(requests[0].timeSpan, TimeSpan());
  EXPECT_EQ(requests[0].devicesListToAnalyze, (std::vector<std::string>{"TM-L", "TM-R"}));
  ASSERT_EQ(stack.count(), 2);
  EXPECT_EQ(stack.currentWidget()->objectName(), "BasicGaitAnalysisPage");
  // A chosen device list stays; a span sets the frame to it.
  holders.settings->updateDevicesListToAnalyze({"TM-R"});
  testing::runTask(openBasicGaitAnalysisPage(QPointer<QObject>(&stack), &navigator, holders, file,
                                             TimeSpan::fromMilliseconds(1000, 3000)));
  EXPECT_EQ(holders.settings->state().devicesListToAnalyze, std::vector<std::string>{"TM-R"});
  EXPECT_EQ(holders.timeFrame->state().timeFrameStart, 1000);
  EXPECT_EQ(holders.timeFrame->state().timeFrameEnd, 3000);
  // The page's back button leaves it.
  auto* back = stack.currentWidget()->findChild<QToolButton*>(BasicGaitAnalysisPage::kBackButton);
  ASSERT_NE(back, nullptr);
  back->click();
  // Two openings above the first widget make three pages, and one step back leaves two.
  EXPECT_EQ(stack.count(), 2);
}

}  // namespace
}  // namespace quantorium
