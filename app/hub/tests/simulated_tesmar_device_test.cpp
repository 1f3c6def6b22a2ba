#include "hub/simulated_tesmar_device.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>

#include "link/protocol/tesmar_raw_file.h"
#include "simulation_test_support.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::meanOf;
using testing::measurementOf;
using testing::SimulatedMat;
using testing::TempDir;

struct Recording {
  TesmarFirmwareFileHeader header;
  std::vector<TesmarFrame> frames;
  Bytes bytes;
};

// Starts a recording, lets the virtual clock run, stops and reads the raw file back from the card.
class SimulatedTesmarDeviceTest : public ::testing::Test {
 protected:
  void setMode(SimulatedMat& mat, DataCollectionMode mode, int rateHz) {
    ASSERT_TRUE(await(mat.device->setMeasurementSettings(TesmarMeasurementSettings(mode, std::nullopt, rateHz))).isSuccess());
  }

  void start(SimulatedMat& mat) { ASSERT_TRUE(await(mat.device->startMeasurement(std::nullopt)).isSuccess()); }

  std::optional<Recording> lastRecording(SimulatedMat& mat) {
    const auto name = mat.device->recordingName();
    if (!name) return std::nullopt;
    const auto local = _dir / *name;
    auto downloaded = await(mat.device->downloadFile("/sdcard/data/" + *name, local, {}, {}));
    if (downloaded.isFailure()) return std::nullopt;
    auto parsed = ParseTesmarFile::fromFile(local);
    EXPECT_TRUE(parsed.isSuccess()) << parsed.toString();
    if (parsed.isFailure()) return std::nullopt;
    Recording recording{parsed.value().header, {}, {}};
    auto frames = std::move(parsed).value().frames;
    EXPECT_TRUE(frames->readAll(recording.frames).isSuccess());
    std::ifstream in(local, std::ios::binary);
    recording.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return recording;
  }

  Recording record(SimulatedMat& mat, Duration length) {
    start(mat);
    mat.clock.advance(length);
    EXPECT_TRUE(await(mat.device->stopMeasurement()).isSuccess());
    auto recording = lastRecording(mat);
    EXPECT_TRUE(recording.has_value());
    return recording ? std::move(*recording) : Recording{};
  }

  TempDir _dir;
};

TEST_F(SimulatedTesmarDeviceTest, HybridRecordingLeavesARawFileThatTheReaderReadsFrameForFrame) {
  SimulatedMat mat;
  ASSERT_TRUE(await(mat.device->uploadBytes({'5', '0', '0'}, "configuration/mat.tesmarconfig", {})).isSuccess());
  ASSERT_TRUE(await(mat.device->setConfigFileName("mat.tesmarconfig")).isSuccess());
  ASSERT_TRUE(await(mat.device->connect()).isSuccess());
  std::vector<TesmarFrame> live;
  start(mat);
  auto listening = mat.device->measurementStream().listen([&](const TesmarFrame& frame) { live.push_back(frame); });
  mat.clock.advance(1s);
  ASSERT_TRUE(await(mat.device->stopMeasurement()).isSuccess());
  const auto recording = lastRecording(mat);
  ASSERT_TRUE(recording);

  const auto& h = recording->header;
  EXPECT_EQ(h.fileVersion.toString(), "0.2.0.0");
  EXPECT_EQ(h.matrixRows, 64);
  EXPECT_EQ(h.matrixColumns, 64);
  EXPECT_EQ(h.cellValueCount, 4096);
  EXPECT_EQ(h.samplingRateHz, 100.0);  // streaming rate 30 Hz records at the 100 Hz class
  EXPECT_EQ(h.value20, 100.0);
  EXPECT_EQ(h.status, MeasurementStatus::noErrors);
  EXPECT_EQ(h.pairedDeviceCount, std::optional<std::uint16_t>(0));
  EXPECT_EQ(h.tesmarId, "sim-tesmar-left");
  EXPECT_EQ(h.deviceName, "SIM-sim-tesmar-left");
  EXPECT_EQ(h.text6, "Simulated plug");
  EXPECT_EQ(h.plugId, "SIM-PLUG-sim-tesmar-left");  // where the synchronisation reads the plug id
  EXPECT_EQ(h.hardwareIdentifiers().plugId(), "SIM-PLUG-sim-tesmar-left");
  EXPECT_EQ(h.embeddedConfiguration, (std::vector<std::uint8_t>{'5', '0', '0'}));
  EXPECT_EQ(h.activeCellBits, std::vector<std::uint8_t>(512, 0xFF));
  EXPECT_EQ(h.cellValues, std::vector<std::uint16_t>(4096, 1000));
  EXPECT_EQ(h.startTimeUs, static_cast<std::uint64_t>(toMicrosecondsSinceEpoch(SystemTime(std::chrono::seconds(1'700'000'000)))));
  EXPECT_EQ(h.sensorSystemId.size(), std::string("231114_221320_AP01_0042").size());

  // 1 s at 100 Hz: the frame at the start and one every 10 ms, each at its due time.
  const auto& frames = recording->frames;
  ASSERT_EQ(frames.size(), 101u);
  EXPECT_EQ(h.duration, 1s);
  EXPECT_EQ(h.dataLength, 101u * 8214);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].frameNumber(), static_cast<std::int64_t>(i));
    EXPECT_EQ(frames[i].dateTime().microsecondsSinceEpoch(), static_cast<std::int64_t>(h.startTimeUs + i * 10'000));
    ASSERT_EQ(frames[i].rawData().size(), 4096u);
  }
  const std::size_t packets = packetOffsetOf(h);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto at = packets + i * 8214;
    EXPECT_EQ(recording->bytes[at], 0xFA);
    EXPECT_EQ(recording->bytes[at + 1], 0xFF);
    EXPECT_EQ(recording->bytes[at + 2] | (recording->bytes[at + 3] << 8), 8210);
  }
  // The live stream carried every third recorded frame, the step nearest the streaming rate of
  // 30 Hz, each with the number and time it was recorded with, so a recording of the stream holds
  // as many frames as the rate its numbers and times show.
  ASSERT_EQ(live.size(), 34u);
  for (std::size_t i = 0; i < live.size(); ++i) {
    const auto& frame = live[i];
    ASSERT_EQ(frame.frameNumber(), static_cast<std::int64_t>(3 * i));
    const auto& recorded = frames[static_cast<std::size_t>(frame.frameNumber())];
    EXPECT_EQ(frame.dateTime().microsecondsSinceEpoch(), recorded.dateTime().microsecondsSinceEpoch());
    EXPECT_TRUE(std::equal(frame.rawData().begin(), frame.rawData().end(), recorded.rawData().begin()));
  }
}

TEST_F(SimulatedTesmarDeviceTest, RecordingsKeepTheirTrueRateAndDuration) {
  struct Case {
    int streamingRateInHz;
    double rateClass;
    std::int64_t frameStepUs;
  };
  for (const Case& c : {Case{30, 100, 10'000}, Case{250, 200, 5'000}, Case{400, 400, 2'500}, Case{1000, 400, 2'500}}) {
    SimulatedMat mat;
    setMode(mat, DataCollectionMode::localStorage, c.streamingRateInHz);
    const auto recording = record(mat, 2s);
    // 400 Hz ticks every 3 ms and catches up, so 2 s still hold 800 intervals.
    EXPECT_EQ(recording.frames.size(), static_cast<std::size_t>(2 * c.rateClass + 1)) << c.streamingRateInHz;
    EXPECT_EQ(recording.header.samplingRateHz, c.rateClass);
    EXPECT_EQ(recording.header.duration, 2s);
    ASSERT_GE(recording.frames.size(), 2u);
    EXPECT_EQ(recording.frames[1].dateTime().microsecondsSinceEpoch() - recording.frames[0].dateTime().microsecondsSinceEpoch(),
              c.frameStepUs);
  }
}

TEST(SimulatedTesmarDeviceRateTest, EachRateClassBeginsAtItsOwnRate) {
  const std::pair<int, int> cases[] = {{-5, 100}, {0, 100}, {1, 100}, {199, 100}, {200, 200},
                                       {201, 200}, {399, 200}, {400, 400}, {401, 400}, {5000, 400}};
  for (const auto& [rate, rateClass] : cases) EXPECT_EQ(SimulatedTesmarDevice::rateClassOf(rate), rateClass) << rate;
}

TEST_F(SimulatedTesmarDeviceTest, WhichStopsLeaveARawFile) {
  {  // online records nothing
    SimulatedMat mat;
    setMode(mat, DataCollectionMode::online, 30);
    start(mat);
    mat.clock.advance(500ms);
    ASSERT_TRUE(await(mat.device->stopMeasurement()).isSuccess());
    EXPECT_FALSE(lastRecording(mat));
  }
  {  // a stop right after the start: one frame, no duration
    SimulatedMat mat;
    const auto recording = record(mat, 0s);
    EXPECT_EQ(recording.frames.size(), 1u);
    EXPECT_EQ(recording.header.duration, 0s);
  }
  {  // a second stop writes the last recording again under its name; disconnect stops a recording
    SimulatedMat mat;
    record(mat, 100ms);
    const auto path = "/sdcard/data/" + *mat.device->recordingName();
    const auto first = mat.device->sdCard().file(path);
    ASSERT_TRUE(await(mat.device->stopMeasurement()).isSuccess());
    EXPECT_EQ(await(mat.device->getFolders("/sdcard/data")).value().files.size(), 1u);
    // The packets were stored as they were captured; writing the file again shares them.
    const auto second = mat.device->sdCard().file(path);
    ASSERT_NE(second, first);
    ASSERT_EQ(second->parts().size(), first->parts().size());
    EXPECT_EQ(second->parts().back(), first->parts().back());
    EXPECT_EQ(second->size(), first->size());
    start(mat);
    mat.clock.advance(50ms);
    ASSERT_TRUE(await(mat.device->disconnect()).isSuccess());
    EXPECT_EQ(await(mat.device->getFolders("/sdcard/data")).value().files.size(), 2u);
    EXPECT_EQ(mat.device->currentSystemStatus().measurementStatus, TesmarMeasurementStatus::ready);
  }
}

// A long recording's packets leave memory for a nameless file in the card folder and come back
// byte for byte in a download; where no file can be made they stay in memory, the recording whole.
TEST_F(SimulatedTesmarDeviceTest, ALongRecordingMovesToTheCardFolderAndDownloadsTheSame) {
  SimulatedMat inMemory;
  const Bytes expected = record(inMemory, 6s).bytes;  // 601 packets: a full chunk and a rest
  ASSERT_GT(expected.size(), 4'900'000u);
  const TempDir folder("quantorium-card-");
  for (const bool folderExists : {true, false}) {
    SCOPED_TRACE(folderExists ? "card folder" : "no card folder");
    SimulatedMat mat("sim-tesmar-left", folderExists ? folder.path() : folder.path() / "missing");
    start(mat);
    mat.clock.advance(6s);
    ASSERT_TRUE(await(mat.device->stopMeasurement()).isSuccess());
    const auto file = mat.device->sdCard().file("/sdcard/data/" + *mat.device->recordingName());
    ASSERT_TRUE(file);
    ASSERT_EQ(file->parts().size(), 3u);  // the header, then the packets
    const auto packetsInMemory = [&] {
      return std::count_if(file->parts().begin() + 1, file->parts().end(), [](const auto& part) { return part->inMemory(); });
    };
    if (folderExists) {
      ASSERT_TRUE(testing::pumpUntil([&] { return packetsInMemory() == 0; }, 20s));
      EXPECT_TRUE(file->parts().front()->inMemory());
      EXPECT_TRUE(std::filesystem::is_empty(folder.path()));  // the file has no name to leave behind
    }
    EXPECT_EQ(lastRecording(mat).value().bytes, expected);
    EXPECT_EQ(file->joined(), expected);
    if (!folderExists) EXPECT_EQ(packetsInMemory(), 2);
  }
}

// What the calling thread has read through read(2) and pread(2) so far; none when the kernel keeps
// no count per thread.
std::optional<std::uint64_t> bytesReadOnThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

// A download hands the moved packets to a worker: the thread that serves the card reads none of
// them back, and the file holds the header from memory, then the moved packets, as recorded.
TEST_F(SimulatedTesmarDeviceTest, ADownloadReadsTheMovedPacketsOffTheThreadThatServesTheCard) {
  SimulatedMat inMemory;
  const Bytes expected = record(inMemory, 1s).bytes;
  const TempDir folder("quantorium-card-");
  SimulatedMat mat("sim-tesmar-left", folder.path());
  start(mat);
  mat.clock.advance(1s);
  ASSERT_TRUE(await(mat.device->stopMeasurement()).isSuccess());
  const auto path = "/sdcard/data/" + *mat.device->recordingName();
  const auto file = mat.device->sdCard().file(path);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->parts().size(), 2u);  // the header, then the packets sealed at the stop
  ASSERT_TRUE(testing::pumpUntil([&] { return !file->parts().back()->inMemory(); }, 20s));
  ASSERT_TRUE(file->parts().front()->inMemory());
  const std::uint64_t moved = file->parts().back()->size();
  ASSERT_GT(moved, 800'000u);

  const auto local = _dir / "downloaded";
  const auto before = bytesReadOnThisThread();
  ASSERT_TRUE(before) << "no read count per thread";
  ASSERT_TRUE(await(mat.device->downloadFile(path, local, {}, {})).isSuccess());
  // The loop's own wake-ups read a few bytes here; the packets would be all of `moved`.
  EXPECT_LT(*bytesReadOnThisThread() - *before, moved / 8);

  std::ifstream in(local, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), expected);
}

// What the live stream carries is what a recording of it holds: its rate's frames for its length,
// in every mode (a recording of 37.75 s at 100 Hz holds 3776 frames, not 20 Hz worth).
TEST_F(SimulatedTesmarDeviceTest, TheLiveStreamCarriesItsStreamingRate) {
  for (const auto mode : {DataCollectionMode::online, DataCollectionMode::hybrid}) {
    for (const int rateHz : {30, 100, 200}) {
      SCOPED_TRACE(std::to_string(rateHz) + " Hz, mode " + std::to_string(static_cast<int>(mode)));
      SimulatedMat mat;
      setMode(mat, mode, rateHz);
      ASSERT_TRUE(await(mat.device->connect()).isSuccess());
      start(mat);
      std::int64_t live = 0;
      auto listening = mat.device->measurementStream().listen([&](const TesmarFrame&) { ++live; });
      for (int step = 0; step < 200; ++step) mat.clock.advance(10ms);
      // Online it makes its frames at the rate; recording, it sends every so many of the frames it
      // records at the rate's class (100 Hz up to 199 Hz), the step nearest the rate.
      const int expectedHz = mode == DataCollectionMode::online ? rateHz : rateHz == 30 ? 100 / 3 : rateHz;
      // The frame at the start and one per period; the last one of 2 s may fall just after.
      EXPECT_GE(live, 2 * expectedHz);
      EXPECT_LE(live, 2 * expectedHz + 1);
      ASSERT_TRUE(await(mat.device->stopMeasurement()).isSuccess());
    }
  }
}

// The clock of a mat whose timers were held up (a busy UI thread): they fire late and see the
// time they missed.
class HeldClock : public Clock {
 public:
  explicit HeldClock(VirtualClock& base) : _base(base) {}
  SystemTime now() const override { return _base.now() + std::chrono::duration_cast<SystemTime::duration>(_held); }
  MonotonicTime monotonicNow() const override { return _base.monotonicNow() + _held; }
  Timer singleShot(Duration delay, std::function<void()> callback) override { return _base.singleShot(delay, std::move(callback)); }
  Timer periodic(Duration period, std::function<void()> callback) override { return _base.periodic(period, std::move(callback)); }
  void hold(Duration by) { _held += by; }

 private:
  VirtualClock& _base;
  Duration _held{0};
};

TEST_F(SimulatedTesmarDeviceTest, TheLiveStreamGoesOnAtItsRateAfterItsTimersWereHeldForSeconds) {
  for (const auto mode : {DataCollectionMode::hybrid, DataCollectionMode::online}) {
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
    SimulatedMat mat;
    HeldClock held(mat.clock);
    auto device = SimulatedTesmarDevice::make("sim-tesmar-left", "sim://left", "SIM-L", {}, 7,
                                              {.pressureHardware = mat.pair, .debugSettings = mat.settings,
                                               .files = mat.files, .clock = &held});
    ASSERT_TRUE(await(device->setMeasurementSettings(TesmarMeasurementSettings(mode, std::nullopt, 100))).isSuccess());
    ASSERT_TRUE(await(device->connect()).isSuccess());
    ASSERT_TRUE(await(device->startMeasurement(std::nullopt)).isSuccess());
    std::int64_t live = 0;
    auto listening = device->measurementStream().listen([&](const TesmarFrame&) { ++live; });
    for (int step = 0; step < 100; ++step) mat.clock.advance(10ms);
    held.hold(3s);
    mat.clock.advance(10ms);
    const auto before = live;
    for (int step = 0; step < 100; ++step) mat.clock.advance(10ms);
    EXPECT_GE(live - before, 99) << "the second after the hold";
    ASSERT_TRUE(await(device->stopMeasurement()).isSuccess());
  }
}

TEST_F(SimulatedTesmarDeviceTest, LiveStreamIsSilentWhileDisconnectedButTheRecordingGoesOn) {
  SimulatedMat mat;
  EXPECT_EQ(mat.device->measurementStream(), Stream<TesmarFrame>());
  int live = 0;
  start(mat);
  auto listening = mat.device->measurementStream().listen([&](const TesmarFrame&) { ++live; });
  mat.clock.advance(300ms);
  EXPECT_EQ(live, 0);
  ASSERT_TRUE(await(mat.device->connect()).isSuccess());
  mat.clock.advance(100ms);
  EXPECT_EQ(live, 3) << "the frames of 100 ms at 30 Hz, none of the time before";
  ASSERT_TRUE(await(mat.device->stopMeasurement()).isSuccess());
  mat.clock.advance(100ms);
  EXPECT_EQ(live, 3);
  EXPECT_EQ(lastRecording(mat)->frames.size(), 41u);
}

TEST_F(SimulatedTesmarDeviceTest, SineSpotSwingsInOppositePhaseUpToTheConfiguredMaximum) {
  SimulatedMat left("sim-tesmar-left");
  SimulatedMat right("sim-tesmar-right");
  const auto leftFrames = record(left, 1s).frames;
  const auto rightFrames = record(right, 1s).frames;
  ASSERT_EQ(leftFrames.size(), 101u);
  ASSERT_EQ(rightFrames.size(), 101u);
  for (const auto* frames : {&leftFrames, &rightFrames})
    for (const auto& frame : *frames)
      for (auto value : frame.rawData()) ASSERT_TRUE(value >= 1000 && value <= 10000) << value;

  // Frame 0: both at 300 kPa. Frame 31: sin(1.55) ~ 1, the left at 600 kPa, the right at 0.
  const double leftAt0 = meanOf(leftFrames[0].rawData());
  EXPECT_NEAR(leftAt0, meanOf(rightFrames[0].rawData()), 15);
  const double perKpa = (leftAt0 - 1000) / 300;
  EXPECT_NEAR(perKpa, 10, 0.5);
  EXPECT_NEAR(meanOf(leftFrames[31].rawData()), 1000 + perKpa * 600 * (std::sin(1.55) + 1) / 2, 15);
  EXPECT_LT(meanOf(rightFrames[31].rawData()), 1010);

  // With a configuration whose levels reach 500 kPa, read once for all frames.
  SimulatedMat configured("sim-tesmar-left");
  ASSERT_TRUE(await(configured.device->uploadBytes({'5', '0', '0'}, "/sdcard/configuration/c.tesmarconfig", {})).isSuccess());
  ASSERT_TRUE(await(configured.device->setConfigFileName("c.tesmarconfig")).isSuccess());
  const auto frames500 = record(configured, 1s).frames;
  EXPECT_NEAR(meanOf(frames500[31].rawData()) - 1000, (meanOf(leftFrames[31].rawData()) - 1000) * 5 / 6, 15);
  EXPECT_EQ(configured.files->configurationReads, 1);
  EXPECT_EQ(configured.device->maxConfiguredPressureKpa(), 500);

  // A new file under the same name is read again; one that does not parse falls back to 600 kPa.
  ASSERT_TRUE(await(configured.device->uploadBytes({'4', '0', '0'}, "configuration/c.tesmarconfig", {})).isSuccess());
  EXPECT_EQ(configured.device->maxConfiguredPressureKpa(), 400);
  ASSERT_TRUE(await(configured.device->uploadBytes({'x'}, "configuration/c.tesmarconfig", {})).isSuccess());
  EXPECT_EQ(configured.device->maxConfiguredPressureKpa(), 600);
  EXPECT_EQ(configured.files->configurationReads, 3);
}

TEST_F(SimulatedTesmarDeviceTest, HardwareModeFollowsThePressureWithNoiseOfItsSettings) {
  struct Case {
    double fraction;
    double minimumKpa;
    double expectedKpa;  // standard deviation of the cell pressure at 100 kPa
  };
  for (const Case& c : {Case{0.05, 0.75, 5.0}, Case{0.0, 2.0, 2.0}, Case{0.015, 0.75, 1.5}}) {
    SimulatedMat mat;
    mat.settings->setManometerNoiseFraction(0);
    mat.settings->setManometerNoiseMinKpa(0);
    mat.settings->setCellPressureNoiseFraction(c.fraction);
    mat.settings->setCellPressureNoiseMinKpa(c.minimumKpa);
    mat.pair->attachValve();
    mat.pair->setTargetPressureKpa(100);
    mat.clock.advance(1s);
    const auto frames = record(mat, 2s).frames;
    ASSERT_EQ(frames.size(), 201u);
    // 100 kPa rising: 1000 + 100 x 10 x 1.025 on average over the cells.
    EXPECT_NEAR(meanOf(frames[100].rawData()), 2025, 10) << c.fraction;
    for (std::size_t cell : {0u, 1000u, 4095u}) {
      double sum = 0, squares = 0;
      for (const auto& frame : frames) sum += frame.rawData()[cell];
      const double mean = sum / static_cast<double>(frames.size());
      for (const auto& frame : frames) squares += std::pow(frame.rawData()[cell] - mean, 2);
      const double adcDeviation = std::sqrt(squares / static_cast<double>(frames.size() - 1));
      // 10.25 counts per kPa, beside the uniform ADC noise of +-6 counts.
      const double expected = std::hypot(c.expectedKpa * 10.25, 6 / std::sqrt(3.0));
      EXPECT_NEAR(adcDeviation, expected, expected * 0.2) << c.fraction << " cell " << cell;
    }
  }
}

TEST_F(SimulatedTesmarDeviceTest, ZeroLeavesOnePercentOfThePressureTakenAndFallingPressureReadsLower) {
  SimulatedMat mat;
  mat.settings->setManometerNoiseFraction(0);
  mat.settings->setManometerNoiseMinKpa(0);
  mat.settings->setCellPressureNoiseMinKpa(0);
  mat.settings->setCellPressureNoiseFraction(0);
  mat.pair->attachManometer();
  mat.pair->setTargetPressureKpa(50);
  mat.clock.advance(1s);
  ASSERT_TRUE(await(mat.device->zero()).isSuccess());
  const auto zeroed = record(mat, 100ms).frames;
  EXPECT_NEAR(meanOf(zeroed.back().rawData()), 1000 + 0.5 * 10 * 1.025, 1.0);

  mat.pair->setTargetPressureKpa(100);
  mat.clock.advance(1s);
  // 50 kPa above the zero plus its residual of 0.5 kPa, rising.
  const double rising = meanOf(record(mat, 10ms).frames.back().rawData());
  EXPECT_NEAR(rising, 1000 + 50.5 * 10 * 1.025, 2.0);
  // Falling towards 90 kPa: 10 ms later the chamber holds 98.2 kPa, read with the lower gain.
  mat.pair->setTargetPressureKpa(90);
  const auto falling = record(mat, 100ms).frames;
  EXPECT_NEAR(meanOf(falling[1].rawData()), 1000 + (98.2 - 49.5) * 10 * 0.975, 2.0);
}

TEST_F(SimulatedTesmarDeviceTest, PlaybackLoopsTheFramesOfTheDevicesSide) {
  const std::vector<std::vector<std::int16_t>> leftFrames = {
      std::vector<std::int16_t>(4096, 1100), std::vector<std::int16_t>(4096, 1200), std::vector<std::int16_t>(4096, 1300)};
  const auto walk = measurementOf({{" Right ", {std::vector<std::int16_t>(4096, 2000)}}, {"LEFT", leftFrames}});
  const auto rightOnly = measurementOf({{"right", {std::vector<std::int16_t>(4096, 2000)}}});
  const auto firstValues = [](const std::vector<TesmarFrame>& frames) {
    std::vector<int> values;
    for (const auto& frame : frames) values.push_back(frame.rawData()[7]);
    return values;
  };
  struct Case {
    const char* what;
    std::string id;
    std::optional<std::string> path;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"left side, looped", "sim-tesmar-left", "/m/walk.tesmar", {1100, 1200, 1300, 1100, 1200, 1300, 1100}},
      {"right side", "sim-tesmar-right", "/m/walk.tesmar", std::vector<int>(7, 2000)},
      {"no frames of this side", "sim-tesmar-left", "/m/right.tesmar", std::vector<int>(7, 1000)},
      {"unreadable file", "sim-tesmar-left", "/m/missing.tesmar", std::vector<int>(7, 1000)},
      {"no file chosen", "sim-tesmar-left", std::nullopt, std::vector<int>(7, 1000)},
  };
  for (const auto& c : cases) {
    SimulatedMat mat(c.id);
    mat.files->measurements.emplace("/m/walk.tesmar", walk);
    mat.files->measurements.emplace("/m/right.tesmar", rightOnly);
    mat.settings->setMeasurementSource(SimulatedMeasurementSource::tesmarFile);
    mat.settings->setMeasurementFilePath(c.path);
    const auto frames = record(mat, 60ms).frames;
    EXPECT_EQ(firstValues(frames), c.expected) << c.what;
    // A new measurement plays from the first frame again, numbered on by the device's counter.
    const auto again = record(mat, 20ms).frames;
    EXPECT_EQ(firstValues(again), std::vector<int>(c.expected.begin(), c.expected.begin() + 3)) << c.what;
    EXPECT_EQ(again.front().frameNumber(), 7) << c.what;
  }
}

TEST_F(SimulatedTesmarDeviceTest, SdCardFoldersUploadsDownloadsAndDeletes) {
  SimulatedMat mat;
  auto& device = *mat.device;
  EXPECT_EQ(await(device.getFolders("/sdcard")).value(), (TesmarDirectory{{"configuration", "data"}, {}}));
  EXPECT_EQ(await(device.getFolders("configuration")).value(), (TesmarDirectory{{"archive"}, {}}));
  EXPECT_TRUE(await(device.getFolders("/sdcard/data/")).isFailure());  // a trailing "/" names no folder
  EXPECT_TRUE(await(device.getFolders("/nowhere")).failure()->is<BluetoothSensorControllerFailure>());

  EXPECT_EQ(await(device.uploadBytes({1, 2, 3}, "configuration/a.tesmarconfig", {})).value(),
            "/sdcard/configuration/a.tesmarconfig");
  EXPECT_EQ(await(device.getFolders("/sdcard/configuration")).value(), (TesmarDirectory{{"archive"}, {"a.tesmarconfig"}}));
  EXPECT_EQ(await(device.uploadBytes({9}, "/x/y/z.bin", {})).value(), "/x/y/z.bin");
  EXPECT_TRUE(await(device.getFolders("/x")).isFailure());  // only the direct parent is added
  EXPECT_EQ(await(device.getFolders("/x/y")).value(), (TesmarDirectory{{}, {"z.bin"}}));
  ASSERT_TRUE(await(device.setNewFolder("data/2024")).isSuccess());
  EXPECT_EQ(await(device.getFolders("/sdcard/data")).value(), (TesmarDirectory{{"2024"}, {}}));

  const auto local = _dir / "out" / "nested" / "a.tesmarconfig";
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto downloaded = await(device.downloadFile("/sdcard/configuration/a.tesmarconfig", local,
                                              [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }, {}));
  ASSERT_TRUE(downloaded.isSuccess());
  EXPECT_EQ(downloaded.value(), local);
  std::ifstream in(local, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x01\x02\x03"));
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 3}}));
  EXPECT_TRUE(await(device.downloadFile("/sdcard/none.bin", _dir / "none.bin", {}, {})).isFailure());
  EXPECT_FALSE(std::filesystem::exists(_dir / "none.bin"));
  // A local file that cannot be written is a failure of the download, not an exception.
  std::ofstream(_dir / "blocker") << "file";
  auto blocked = await(device.downloadFile("/x/y/z.bin", _dir / "blocker" / "z.bin", {}, {}));
  ASSERT_TRUE(blocked.isFailure());
  EXPECT_TRUE(blocked.failure()->is<FileManagementSensorControllerFailure>());

  EXPECT_TRUE(await(device.uploadFile(_dir / "missing.bin", "configuration/b.bin", {})).isFailure());
  std::ofstream(_dir / "b.bin", std::ios::binary) << "bee";
  EXPECT_EQ(await(device.uploadFile(_dir / "b.bin", "configuration/b.bin", {})).value(), "/sdcard/configuration/b.bin");
  ASSERT_TRUE(await(device.deleteFile("configuration/a.tesmarconfig")).isSuccess());
  ASSERT_TRUE(await(device.deleteFile("/sdcard/configuration")).isSuccess());  // folders stay
  EXPECT_EQ(await(device.getFolders("/sdcard/configuration")).value(), (TesmarDirectory{{"archive"}, {"b.bin"}}));
}

TEST_F(SimulatedTesmarDeviceTest, AnswersTheDeviceOperationsAndTellsAboutChanges) {
  SimulatedMat mat;
  auto& device = *mat.device;
  EXPECT_EQ(device.state(), TesmarState::available);
  EXPECT_EQ(await(device.connect()).value(), ConnectCommandSuccess::connected);
  EXPECT_EQ(await(device.connect()).value(), ConnectCommandSuccess::alreadyConnected);
  EXPECT_EQ(device.state(), TesmarState::connected);
  EXPECT_EQ(mat.changes, 1);
  EXPECT_EQ(await(device.getPlugId()).value(), "SIM-PLUG-sim-tesmar-left");
  EXPECT_EQ(await(device.getMacAddress()).value(),
            "00:11:22:33:44:" + std::to_string(SimulatedTesmarDevice::idHash("sim-tesmar-left") % 99));
  EXPECT_EQ(await(device.getHardwareVersion()).value(), VersionNumber(1, 0, 0, 0));
  EXPECT_EQ(await(device.mask()).value(), std::vector<bool>(4096, false));
  EXPECT_EQ(await(device.averagingFactor()).value(), 1);
  EXPECT_EQ(device.port(), 3000);
  EXPECT_EQ(device.commandPort(), 5000);
  EXPECT_EQ(TesmarDeviceConverter::toJson(device),
            nlohmann::json({{"kind", "simulated_tesmar"}, {"id", "sim-tesmar-left"}, {"name", "SIM-sim-tesmar-left"},
                            {"ip", "sim://sim-tesmar-left"}}));

  ASSERT_TRUE(await(device.setSampleRateInHz(200)).isSuccess());
  EXPECT_EQ(await(device.getSampleRateInHz()).value(), 200);
  // Switching the fixed rate off before averaging leaves the mat streaming at its rate, not at 0 Hz.
  ASSERT_TRUE(await(device.setSampleRateInHz(0)).isSuccess());
  EXPECT_EQ(await(device.getSampleRateInHz()).value(), 0);
  EXPECT_EQ(device.currentMeasurementSettings().streamingRateInHz(), 200);
  EXPECT_EQ(device.currentMeasurementSettings().dataCollectionMode(), DataCollectionMode::hybrid);
  ASSERT_TRUE(await(device.setWifiTxPower(TesmarWifiPower{10, 60, 70})).isSuccess());
  const auto power = await(device.getWifiTxPower()).value();
  EXPECT_EQ(std::vector<int>({power.currentPowerInQdbm, power.normalPowerInQdbm, power.measurementPowerInQdbm}),
            std::vector<int>({60, 60, 70}));
  EXPECT_EQ(mat.changes, 4);

  EXPECT_FALSE(await(device.getConfigFileName()).value().has_value());
  ASSERT_TRUE(await(device.setConfigFileName("c.tesmarconfig")).isSuccess());
  ASSERT_TRUE(await(device.setSaveSettingsToSdCard(std::nullopt)).isSuccess());
  EXPECT_EQ(await(device.getConfigFileName()).value(), (ConfigFileNameResponse{true, "c.tesmarconfig"}));
  ASSERT_TRUE(await(device.setConfigFileName("d.tesmarconfig")).isSuccess());
  EXPECT_EQ(await(device.getConfigFileName()).value(), (ConfigFileNameResponse{false, "d.tesmarconfig"}));

  ASSERT_TRUE(await(device.startMeasurement(std::string("ignored"))).isSuccess());
  EXPECT_EQ(await(device.systemStatus()).value().measurementStatus, TesmarMeasurementStatus::inProgress);
  ASSERT_TRUE(await(device.disconnect()).isSuccess());
  EXPECT_EQ(device.state(), TesmarState::available);
  EXPECT_EQ(mat.changes, 7);  // start, the stop inside disconnect, disconnect
}

}  // namespace
}  // namespace quantorium
