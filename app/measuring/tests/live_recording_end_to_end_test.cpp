// A measurement of an emulated device and two simulated mats becomes a saved file, or is discarded
// with the mats' own recordings: measuring state holder, fan-out, recording and saving together.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <set>

#include "device_test_support.h"
#include "emulator_process.h"
#include "live_recording_test_support.h"
#include "measuring/live_recording_saving.h"
#include "measuring/recorded_frame_period.h"
#include "measuring/recording_fan_out_mediator.h"
#include "recording/live_recording_cumulative_results.h"
#include "measuring_fixture.h"
#include "link/protocol/tesmar_raw_file.h"
#include "sd_card_server_process.h"
#include "sd_download/download_state_holders.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::HandDevice;
using testing::pumpUntil;

TesmarConfiguration configured(const std::string& id) { return testing::recordedConfiguration(id); }

struct EndToEnd : testing::MeasuringFixture {
  EndToEnd() : connections(testing::loopbackConnections()) {}
  ~EndToEnd() {
    mediator.reset();
    serializer->close();
    for (auto& device : simulated) (void)testing::await(device->simulated->disconnect());
    for (auto& wifi : wifis) (void)testing::await(wifi->disconnect());
  }

  HandDevice& mat(const std::string& id, DataCollectionMode mode) {
    simulated.push_back(std::make_unique<HandDevice>(id, 0, &Clock::system()));
    auto& device = *simulated.back();
    EXPECT_TRUE(testing::await(device.simulated->connect()).isSuccess());
    EXPECT_TRUE(testing::await(device.simulated->setMeasurementSettings(TesmarMeasurementSettings(mode, std::nullopt, 100))).isSuccess());
    return device;
  }
  ConnectedDevicePtr emulated(const testing::EmulatorProcess& emulator, const std::string& id = "EMU-0007") {
    auto wifi = wifis.emplace_back(testing::emulatedDevice(emulator, *connections, id));
    EXPECT_TRUE(testing::await(wifi->connect()).isSuccess());
    ConnectedDeviceProperties properties;
    properties.name = "Emulator";
    return std::make_shared<ConnectedTesmarDevice>(wifi, properties);
  }

  // Runs until every device has sent this many frames into the recording.
  void recordFrames(const TesmarMeasuringStateMeasuring& measuring, int frames) {
    std::vector<std::shared_ptr<int>> counts;
    std::vector<Subscription> subscriptions;
    for (const auto& [device, info] : measuring.deviceToMeasuringInfo) {
      counts.push_back(std::make_shared<int>(0));
      subscriptions.push_back(info.adjustedStream.listen([count = counts.back()](const AdjustedTesmarFrame&) { ++*count; }));
    }
    EXPECT_TRUE(pumpUntil([&] { return std::all_of(counts.begin(), counts.end(), [&](const auto& c) { return *c >= frames; }); }, 30s));
  }

  std::filesystem::path recorded() {
    // The totals follow the page into the file.
    EXPECT_TRUE(pumpUntil([&] {
      const auto* done = std::get_if<TesmarSerializerStateDone>(&serializer->state());
      return done && !done->headersPending;
    }, 30s)) << toString(serializer->state());
    const auto* done = std::get_if<TesmarSerializerStateDone>(&serializer->state());
    return done ? done->file : std::filesystem::path();
  }

  std::unique_ptr<GlobalDeviceConnections> connections;
  std::vector<std::shared_ptr<TesmarWifiDevice>> wifis;
  std::vector<std::unique_ptr<HandDevice>> simulated;
  std::shared_ptr<MeasurementFileTurns> turns = MeasurementFileTurns::create();
  std::shared_ptr<TesmarSerializerBloc> serializer =
      TesmarSerializerBloc::create(std::make_shared<FlatbufferSerializerFactory>(), storage, turns);
  std::unique_ptr<MeasurementBlocAndSerializerBlocMediator> mediator =
      std::make_unique<MeasurementBlocAndSerializerBlocMediator>(bloc, serializer);
  std::shared_ptr<TesmarLiveMeasurementSerializer> saver = TesmarLiveMeasurementSerializer::create(storage, turns);
};

TEST(LiveRecordingEndToEndTest, EveryFrameOfEveryDeviceIsSavedInTheDatedFolder) {
  EndToEnd f;
  testing::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto& left = f.mat("sim-left", DataCollectionMode::online);
  auto& right = f.mat("sim-right", DataCollectionMode::online);
  const auto emu = f.emulated(emulator);
  const auto& state = f.start({{left.device, configured("sim-left")}, {emu, configured("EMU-0007")}, {right.device, configured("sim-right")}});
  ASSERT_TRUE(state.is<TesmarMeasuringStateMeasuring>()) << state.toString();
  const auto measurementId = state.measuring()->measurementId;
  const auto startedAt = state.measuring()->startingTimestamp;
  ASSERT_TRUE(std::holds_alternative<TesmarSerializerStateSerializing>(f.serializer->state()));
  f.recordFrames(*state.measuring(), 20);
  ASSERT_TRUE(f.stop().is<TesmarMeasuringStateDone>());

  const auto file = f.recorded();
  EXPECT_EQ(file, f.tempFile(measurementId + "_unsynced.tesmar"));
  const auto read = testing::await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value().id(), measurementId);
  const auto& devices = read.value().sensorData();
  ASSERT_EQ(devices.size(), 3u);
  for (const auto& [header, frames] : devices) {
    SCOPED_TRACE(header.offlineInformation().name());
    ASSERT_GE(frames.size(), 20u);
    for (std::size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(frames[n].frameNumber(), static_cast<std::int64_t>(n));
    // The header's period is that of the frames (the replay shows frames x period): within the
    // share the recording leaves a reported rate as it is.
    const double meanUs = static_cast<double>(frames.back().dateTime().microsecondsSinceEpoch() -
                                              frames.front().dateTime().microsecondsSinceEpoch()) /
                          static_cast<double>(frames.size() - 1);
    EXPECT_NEAR(static_cast<double>(header.samplePeriod().count()), meanUs, RecordedFramePeriod::kTolerance * meanUs);
  }
  // The mats stream at the 100 Hz they were set to, so the recording holds 100 Hz worth of frames.
  EXPECT_NEAR(static_cast<double>(devices[0].first.samplePeriod().count()), 10'000, RecordedFramePeriod::kTolerance * 10'000);
  // Each device carries the totals of its own frames: opening the recording has nothing to write.
  const auto recomputed = testing::await(computeTesmarCumulativeResults(file));
  ASSERT_TRUE(recomputed.isSuccess());
  ASSERT_EQ(recomputed.value().size(), devices.size());
  for (std::size_t d = 0; d < devices.size(); ++d) {
    SCOPED_TRACE(devices[d].first.offlineInformation().name());
    ASSERT_TRUE(devices[d].first.cumulativeResult().has_value());
    EXPECT_EQ(*devices[d].first.cumulativeResult(), recomputed.value()[d].second);
  }

  f.saver->registerMeasurement(file, startedAt);
  testing::runTask(f.saver->save());
  ASSERT_EQ(f.saver->state(), TesmarLiveMeasurementState::saveSuccess);
  const auto saved = *f.saver->savedFile();
  EXPECT_EQ(saved.parent_path().parent_path(), f.dir.path() / "tesmar_data");
  EXPECT_TRUE(saved.filename().string().starts_with("hulva_")) << saved;
  EXPECT_TRUE(saved.filename().string().ends_with("_streamed_and_unsynced.tesmar")) << saved;
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto reopened = testing::await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(saved));
  ASSERT_TRUE(reopened.isSuccess());
  EXPECT_EQ(reopened.value().sensorData().size(), 3u);
}

// What the emulator says it sent when it was stopped: "STOPPED <frames> <first us> <last us>".
struct Sent {
  std::int64_t frames = -1, firstUs = 0, lastUs = 0;
};
Sent sentBy(testing::EmulatorProcess& emulator) {
  static const QRegularExpression line("STOPPED (\\d+) (-?\\d+) (-?\\d+)");
  QString output;
  Sent sent;
  EXPECT_TRUE(pumpUntil([&] {
    output += emulator.readOutput();
    const auto found = line.match(output);
    if (!found.hasMatch()) return false;
    sent = {found.captured(1).toLongLong(), found.captured(2).toLongLong(), found.captured(3).toLongLong()};
    return true;
  }, 20s)) << output.toStdString();
  return sent;
}

// Two emulators stream from their start on (one at 1000 Hz; the other, at 100 Hz, answers its
// start 150 ms late, as the simulated pair is slow to start when it prepares its playback) and
// until they answer the stop; the measurement is published only once every device, the simulated
// pair too, has sent its first frame. The recording holds every frame each emulator sent, the
// first and the last included, each with its own time, whatever came before the recording
// listened or after the stop's answer.
TEST(LiveRecordingEndToEndTest, EveryFrameTheEmulatorsSentIsRecordedFromTheFirstToTheLast) {
  EndToEnd f;
  testing::EmulatorProcess prompt({"--rate", "1000"});
  testing::EmulatorProcess slow({"--rate", "100", "--late", "11:150"});
  ASSERT_TRUE(prompt.ready && slow.ready);
  auto& left = f.mat("sim-left", DataCollectionMode::online);
  auto& right = f.mat("sim-right", DataCollectionMode::online);
  const auto fast = f.emulated(prompt, "EMU-0007");
  const auto late = f.emulated(slow, "EMU-0008");
  const auto& state = f.start({{left.device, configured("sim-left")}, {fast, configured("EMU-0007")},
                               {late, configured("EMU-0008")}, {right.device, configured("sim-right")}});
  ASSERT_TRUE(state.is<TesmarMeasuringStateMeasuring>()) << state.toString();
  f.recordFrames(*state.measuring(), 50);
  ASSERT_TRUE(f.stop().is<TesmarMeasuringStateDone>());
  const std::map<std::string, Sent> sent = {{"EMU-0007", sentBy(prompt)}, {"EMU-0008", sentBy(slow)}};

  const auto read = testing::await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(f.recorded()));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  const auto& devices = read.value().sensorData();
  ASSERT_EQ(devices.size(), 4u);
  std::int64_t firstUs = std::numeric_limits<std::int64_t>::max(), lastUs = std::numeric_limits<std::int64_t>::min();
  for (const auto& [header, frames] : devices) {
    ASSERT_FALSE(frames.empty());
    firstUs = std::min(firstUs, frames.front().dateTime().microsecondsSinceEpoch());
    lastUs = std::max(lastUs, frames.back().dateTime().microsecondsSinceEpoch());
    const auto emulator = sent.find(header.offlineInformation().name());
    if (emulator == sent.end()) continue;
    SCOPED_TRACE(emulator->first);
    // Frame for frame: the count and, at both ends, the device's own time of the frame.
    const auto& s = emulator->second;
    EXPECT_EQ(static_cast<std::int64_t>(frames.size()), s.frames);
    EXPECT_EQ(frames.front().dateTime().microsecondsSinceEpoch(), s.firstUs)
        << (frames.front().dateTime().microsecondsSinceEpoch() - s.firstUs) / 1000 << " ms after the stream began";
    EXPECT_EQ(frames.back().dateTime().microsecondsSinceEpoch(), s.lastUs)
        << (s.lastUs - frames.back().dateTime().microsecondsSinceEpoch()) / 1000 << " ms before the stream ended";
  }
  // The header spans the recorded frames, of every device.
  const auto& header = read.value().mainHeader();
  EXPECT_EQ(header.startTime().millisecondsSinceEpoch(), DateTime::local(firstUs).millisecondsSinceEpoch());
  EXPECT_EQ(header.endTime().millisecondsSinceEpoch(), DateTime::local(lastUs).millisecondsSinceEpoch());
}

TEST(LiveRecordingEndToEndTest, DiscardingRemovesTheMeasurementsOwnCardRecordings) {
  EndToEnd f;
  auto& left = f.mat("sim-left", DataCollectionMode::hybrid);
  auto& right = f.mat("sim-right", DataCollectionMode::hybrid);
  // An older recording on the left card stays.
  ASSERT_TRUE(testing::await(left.simulated->uploadBytes({1}, std::string(kDeviceRecordingFolder) + "/200101_000000_AP01_0001", {}))
                  .isSuccess());
  const auto& state = f.start({{left.device, configured("sim-left")}, {right.device, configured("sim-right")}});
  ASSERT_TRUE(state.is<TesmarMeasuringStateMeasuring>()) << state.toString();
  const auto startedAt = state.measuring()->startingTimestamp;
  f.recordFrames(*state.measuring(), 5);
  ASSERT_TRUE(f.stop().is<TesmarMeasuringStateDone>());
  const auto file = f.recorded();
  ASSERT_TRUE(left.simulated->recordingName());
  EXPECT_EQ(left.simulated->sdCard().list(kDeviceRecordingFolder)->files.size(), 2u);

  f.saver->registerMeasurement(file, startedAt);
  testing::runTask(f.saver->discardMeasurement(DeleteOption::both, {left.device, right.device}));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(left.simulated->sdCard().list(kDeviceRecordingFolder)->files, std::vector<std::string>{"200101_000000_AP01_0001"});
  EXPECT_TRUE(right.simulated->sdCard().list(kDeviceRecordingFolder)->files.empty());
}

// What a raw recording downloaded from a card holds: its device and its frames' cell values.
struct CardRecording {
  std::string tesmarId;
  std::vector<std::vector<std::int16_t>> frames;
};

std::vector<CardRecording> downloadedRecordings(const std::filesystem::path& folder) {
  std::vector<CardRecording> recordings;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".tesmar_raw") continue;
    auto parsed = ParseTesmarFile::fromFile(entry.path());
    EXPECT_TRUE(parsed.isSuccess()) << entry.path();
    if (parsed.isFailure()) continue;
    CardRecording recording{parsed.value().header.tesmarId, {}};
    std::vector<TesmarFrame> frames;
    EXPECT_TRUE(parsed.value().frames->readAll(frames).isSuccess());
    for (const auto& frame : frames) recording.frames.emplace_back(frame.rawData().begin(), frame.rawData().end());
    recordings.push_back(std::move(recording));
  }
  return recordings;
}

// The emulator at 100 Hz, its card served over HTTP, and the simulated pair, all recording on their
// cards too, are measured, stopped and downloaded from their cards as the done page does it: every
// frame each card holds is in the synchronised file, whose header spans its frames, and the
// stream's copy goes, the kept file holding all of it. With the emulator lost mid-measurement the
// download takes the pair, and the stream's copy, the only file with the emulator's frames, stays
// and names it.
TEST(LiveRecordingEndToEndTest, TheSdDownloadKeepsEveryCardFrameAndTheStreamCopyGoesOnlyWhenTheDownloadHoldsAllOfIt) {
  for (const bool emulatorLost : {false, true}) {
    SCOPED_TRACE(emulatorLost ? "the emulator lost mid-measurement" : "every device to the stop");
    EndToEnd f;
    const auto card = f.dir.path() / "emulator-card";
    std::filesystem::create_directories(card / "data");
    testing::CardServer server(card);
    ASSERT_NE(server.port, 0);
    auto emulator = std::make_unique<testing::EmulatorProcess>(
        std::vector<std::string>{"--rate", "100", "--mode", "1", "--sd-card", card.string(), "--device-id", "EMU-0007"});
    ASSERT_TRUE(emulator->ready);
    auto& left = f.mat("sim-left", DataCollectionMode::hybrid);
    auto& right = f.mat("sim-right", DataCollectionMode::hybrid);
    const auto emu = f.emulated(*emulator);
    f.wifis.back()->internalState()->connection()->httpPort = server.port;
    const auto& state = f.start({{emu, configured("EMU-0007")}, {left.device, configured("sim-left")}, {right.device, configured("sim-right")}});
    ASSERT_TRUE(state.is<TesmarMeasuringStateMeasuring>()) << state.toString();
    const auto measurementId = state.measuring()->measurementId;
    const auto startedAt = state.measuring()->startingTimestamp;
    f.recordFrames(*state.measuring(), 150);
    if (emulatorLost) {
      emulator.reset();
      pumpUntil([] { return false; }, 1500ms);
    }
    ASSERT_TRUE(f.stop().is<TesmarMeasuringStateDone>());
    const auto stream = f.recorded();
    ASSERT_TRUE(std::filesystem::exists(stream));
    // The done page is told the rate the stream's recording holds of each device.
    const auto& periods = std::get<TesmarSerializerStateDone>(f.serializer->state()).recordedPeriods;
    EXPECT_EQ(periods.size(), 3u);
    for (const auto& [id, period] : periods) {
      ::testing::Test::RecordProperty((emulatorLost ? "lost_period_" : "all_period_") + id, std::to_string(period.count()));
    }

    auto download = TesmarDownloadCubit::create(f.storage, f.turns);
    std::vector<std::pair<SdCardDevice, TesmarConfiguration>> devices;
    if (!emulatorLost) devices.push_back({{emu, "Emulator"}, configured("EMU-0007")});
    devices.push_back({{left.device, "Left"}, configured("sim-left")});
    devices.push_back({{right.device, "Right"}, configured("sim-right")});
    const std::int64_t nowUs = DateTime::nowUtc().microsecondsSinceEpoch();
    const DeviceRecordingWindow window{.fromUs = startedAt->microsecondsSinceEpoch() - 180'000'000, .toUs = nowUs + 60'000'000};
    testing::runTask(download->download("", devices, std::nullopt, nullptr, measurementId, window));
    ASSERT_TRUE(std::holds_alternative<TesmarDownloadSuccess>(download->state()))
        << (std::holds_alternative<TesmarDownloadFailed>(download->state()) ? std::get<TesmarDownloadFailed>(download->state()).reason : "");
    const auto kept = std::get<TesmarDownloadSuccess>(download->state()).file;
    const auto read = testing::await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(kept));
    ASSERT_TRUE(read.isSuccess()) << read.toString();
    const auto& synced = read.value().sensorData();
    ASSERT_EQ(synced.size(), devices.size());

    // Frames counted against what each card holds: every frame of the card is in the file, and a
    // card at the common rate (the emulator's 100 Hz) has as many windows at least.
    const auto cards = downloadedRecordings(f.storage.tempDirPath());
    ASSERT_EQ(cards.size(), devices.size());
    for (const auto& cardRecording : cards) {
      SCOPED_TRACE(cardRecording.tesmarId);
      const auto device = std::find_if(synced.begin(), synced.end(), [&](const auto& entry) {
        return entry.first.offlineInformation().configuration().hardwareIdentifiers().tesmarId() == cardRecording.tesmarId;
      });
      ASSERT_NE(device, synced.end());
      std::set<std::vector<std::int16_t>> inFile;
      for (const auto& frame : device->second) inFile.emplace(frame.rawData().begin(), frame.rawData().end());
      std::size_t missing = 0;
      for (const auto& frame : cardRecording.frames) missing += inFile.contains(frame) ? 0 : 1;
      EXPECT_EQ(missing, 0u) << "of " << cardRecording.frames.size() << " card frames, the file holds " << device->second.size();
      if (cardRecording.tesmarId == "EMU-0007") EXPECT_GE(device->second.size(), cardRecording.frames.size());
      ::testing::Test::RecordProperty((emulatorLost ? "lost_" : "all_") + cardRecording.tesmarId,
                                      std::to_string(cardRecording.frames.size()) + " on the card, " +
                                          std::to_string(device->second.size()) + " in the file");
    }
    // The header spans the frames of every device, each at its own period.
    const auto period = synced.begin()->first.samplePeriod();
    EXPECT_EQ(period, std::chrono::microseconds(10'000));
    std::int64_t firstUs = std::numeric_limits<std::int64_t>::max(), endUs = std::numeric_limits<std::int64_t>::min();
    for (const auto& [header, frames] : synced) {
      firstUs = std::min(firstUs, frames.front().dateTime().microsecondsSinceEpoch());
      endUs = std::max(endUs, frames.back().dateTime().microsecondsSinceEpoch() + header.samplePeriod().count());
    }
    EXPECT_EQ(read.value().mainHeader().measurementLengthMs(), (endUs - firstUs) / 1000);
    EXPECT_EQ(read.value().mainHeader().startTime().millisecondsSinceEpoch(), DateTime::local(firstUs).millisecondsSinceEpoch());

    f.saver->registerMeasurement(stream, startedAt);
    const auto drop = testing::runTask(f.saver->dropStreamCopy(kept));
    EXPECT_EQ(drop.dropped, !emulatorLost);
    EXPECT_EQ(std::filesystem::exists(stream), emulatorLost);
    EXPECT_EQ(drop.onlyInStream, emulatorLost ? std::vector<std::string>{"EMU-0007"} : std::vector<std::string>{});
  }
}

// A frame as measured: its device's time of it and its values.
using MeasuredFrame = std::pair<std::int64_t, std::vector<std::int16_t>>;

// Every frame of every device of a measurement file, by the device's id.
std::map<std::string, std::set<MeasuredFrame>> framesIn(const std::filesystem::path& file) {
  std::map<std::string, std::set<MeasuredFrame>> frames;
  const auto read = testing::await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
  EXPECT_TRUE(read.isSuccess()) << file;
  if (read.isFailure()) return frames;
  for (const auto& [header, deviceFrames] : read.value().sensorData()) {
    auto& into = frames[header.offlineInformation().configuration().hardwareIdentifiers().tesmarId()];
    for (const auto& frame : deviceFrames) {
      into.emplace(frame.dateTime().microsecondsSinceEpoch(), std::vector<std::int16_t>(frame.rawData().begin(), frame.rawData().end()));
    }
  }
  return frames;
}

// The frames of the raw recordings in a card's or the temporary folder, by device id.
std::map<std::string, std::vector<MeasuredFrame>> cardFramesIn(const std::filesystem::path& folder) {
  std::map<std::string, std::vector<MeasuredFrame>> frames;
  if (!std::filesystem::exists(folder)) return frames;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".part") continue;
    auto parsed = ParseTesmarFile::fromFile(entry.path());
    if (parsed.isFailure()) continue;
    std::vector<TesmarFrame> read;
    EXPECT_TRUE(parsed.value().frames->readAll(read).isSuccess()) << entry.path();
    auto& into = frames[parsed.value().header.tesmarId];
    for (const auto& frame : read) {
      into.emplace_back(frame.dateTime().microsecondsSinceEpoch(), std::vector<std::int16_t>(frame.rawData().begin(), frame.rawData().end()));
    }
  }
  return frames;
}

// "yyMMdd_HHmmss_EM01_0009", the name an emulator's card gives a recording begun at this time.
std::string cardRecordingNameAt(std::int64_t deviceUs) {
  const std::time_t seconds = static_cast<std::time_t>(deviceUs / 1'000'000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char name[40];
  std::snprintf(name, sizeof name, "%02d%02d%02d_%02d%02d%02d_EM01_0009", parts.tm_year % 100, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return name;
}

// The ways a download can differ from the stream, each measured with the emulator (its card served
// over HTTP) and the simulated pair, stopped, downloaded from the cards through the real
// synchronisation, and the stream's copy dropped as the done page drops it: in the end every frame
// the devices sent, on the stream or onto a card, is in a file left on disk, compared frame by
// frame, and the stream's copy stays exactly when it holds frames the download lacks, naming the
// emulator.
TEST(LiveRecordingEndToEndTest, EveryFrameTheDevicesSentIsInAFileLeftOnDiskWhateverTheDownloadLacks) {
  struct Case {
    const char* what;
    std::vector<std::string> emulatorOptions;
    bool cardOfThisMeasurement;  // the emulator's card holds a recording of this measurement
    bool lost;                   // the emulator is lost mid-measurement and not downloaded
    bool streamCopyStays;
  };
  const std::int64_t nowUs = DateTime::nowUtc().microsecondsSinceEpoch();
  // The previous trial's recording, begun 90 s ago: within the three minutes an older choice took.
  const std::string previousTrial = cardRecordingNameAt(nowUs - 90'000'000) + ":300";
  const std::vector<Case> cases = {
      {"every device to the stop", {"--mode", "1"}, true, false, false},
      {"the card began 1 s late", {"--mode", "1", "--sd-late-ms", "1000"}, true, false, true},
      {"a gap of 0.5 s on the card", {"--mode", "1", "--sd-gap-ms", "600:1100"}, true, false, true},
      {"the card ended 0.5 s early", {"--mode", "1", "--sd-cut-ms", "500"}, true, false, true},
      {"the card holds another measurement's recording",
       {"--mode", "0", "--preload-recording", previousTrial, "--preload-ends-at-us", std::to_string(nowUs - 87'000'000)}, false, false, true},
      {"the card holds no recording", {"--mode", "0"}, false, false, true},
      {"the emulator at 300 Hz, the pair at 100 Hz", {"--mode", "1", "--rate", "300"}, true, false, false},
      {"the emulator lost mid-measurement", {"--mode", "1"}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EndToEnd f;
    const auto card = f.dir.path() / "emulator-card";
    std::filesystem::create_directories(card / "data");
    testing::CardServer server(card);
    ASSERT_NE(server.port, 0);
    std::vector<std::string> options{"--rate", "100", "--sd-card", card.string(), "--device-id", "EMU-0007", "--rows", "4", "--cols", "4"};
    options.insert(options.end(), c.emulatorOptions.begin(), c.emulatorOptions.end());
    auto emulator = std::make_unique<testing::EmulatorProcess>(options);
    ASSERT_TRUE(emulator->ready);
    auto& left = f.mat("sim-left", DataCollectionMode::hybrid);
    auto& right = f.mat("sim-right", DataCollectionMode::hybrid);
    const auto emu = f.emulated(*emulator);
    f.wifis.back()->internalState()->connection()->httpPort = server.port;
    const auto& state = f.start({{emu, configured("EMU-0007")}, {left.device, configured("sim-left")}, {right.device, configured("sim-right")}});
    ASSERT_TRUE(state.is<TesmarMeasuringStateMeasuring>()) << state.toString();
    const auto measurementId = state.measuring()->measurementId;
    const auto startedAt = state.measuring()->startingTimestamp;
    ASSERT_TRUE(startedAt.has_value());
    f.recordFrames(*state.measuring(), 250);
    if (c.lost) {
      emulator.reset();
      pumpUntil([] { return false; }, 1500ms);
    }
    ASSERT_TRUE(f.stop().is<TesmarMeasuringStateDone>());
    if (!c.lost) sentBy(*emulator);
    const auto stream = f.recorded();
    ASSERT_TRUE(std::filesystem::exists(stream));
    // What the devices sent: the stream's recording (read before anything may remove it) and the cards.
    const auto streamed = framesIn(stream);
    ASSERT_EQ(streamed.size(), 3u);

    auto download = TesmarDownloadCubit::create(f.storage, f.turns);
    std::vector<std::pair<SdCardDevice, TesmarConfiguration>> devices;
    if (!c.lost) devices.push_back({{emu, "Emulator"}, configured("EMU-0007")});
    devices.push_back({{left.device, "Left"}, configured("sim-left")});
    devices.push_back({{right.device, "Right"}, configured("sim-right")});
    // As the done page asks: begun within the clocks' minute of the start.
    const std::int64_t startUs = startedAt->microsecondsSinceEpoch();
    const DeviceRecordingWindow window{.fromUs = startUs - 61'000'000, .toUs = startUs + 60'000'000};
    testing::runTask(download->download("", devices, std::nullopt, nullptr, measurementId, window));
    ASSERT_TRUE(std::holds_alternative<TesmarDownloadSuccess>(download->state()))
        << (std::holds_alternative<TesmarDownloadFailed>(download->state()) ? std::get<TesmarDownloadFailed>(download->state()).reason : "");
    const auto kept = std::get<TesmarDownloadSuccess>(download->state()).file;
    // A card without this measurement's recording is named as such, its older one never taken.
    EXPECT_EQ(std::get<TesmarDownloadSuccess>(download->state()).withoutRecording,
              !c.cardOfThisMeasurement ? std::vector<std::string>{"EMU-0007"} : std::vector<std::string>{});
    auto cards = cardFramesIn(f.storage.tempDirPath());
    for (auto& [id, frames] : cardFramesIn(card / "data")) {
      if (!c.cardOfThisMeasurement) continue;
      cards[id].insert(cards[id].end(), frames.begin(), frames.end());
    }
    // The kept file holds each card's recording of this measurement whole, and nothing else.
    const auto inKept = framesIn(kept);
    EXPECT_EQ(inKept.contains("EMU-0007"), c.cardOfThisMeasurement && !c.lost);
    auto downloaded = cardFramesIn(f.storage.tempDirPath());
    for (const auto& [id, frames] : inKept) {
      SCOPED_TRACE(id);
      const std::set<MeasuredFrame> onCards(downloaded[id].begin(), downloaded[id].end());
      EXPECT_EQ(frames, onCards) << "the kept file holds " << frames.size() << " frames, the card " << onCards.size();
    }

    f.saver->registerMeasurement(stream, startedAt);
    const auto drop = testing::runTask(f.saver->dropStreamCopy(kept));
    EXPECT_EQ(drop.dropped, !c.streamCopyStays);
    EXPECT_EQ(std::filesystem::exists(stream), c.streamCopyStays);
    EXPECT_EQ(drop.onlyInStream, c.streamCopyStays ? std::vector<std::string>{"EMU-0007"} : std::vector<std::string>{});

    // Frame by frame: every frame sent is in a file left on disk.
    std::map<std::string, std::set<MeasuredFrame>> left_on_disk = framesIn(kept);
    if (std::filesystem::exists(stream)) {
      for (auto& [id, frames] : framesIn(stream)) left_on_disk[id].insert(frames.begin(), frames.end());
    }
    std::map<std::string, std::vector<MeasuredFrame>> sent = cards;
    for (const auto& [id, frames] : streamed) sent[id].insert(sent[id].end(), frames.begin(), frames.end());
    for (const auto& [id, frames] : sent) {
      SCOPED_TRACE(id);
      std::size_t missing = 0;
      for (const auto& frame : frames) missing += left_on_disk[id].contains(frame) ? 0 : 1;
      EXPECT_EQ(missing, 0u) << "of " << frames.size() << " frames sent";
    }
    // The frames only the stream's copy holds are named with their times, within the copy's span.
    if (c.streamCopyStays && c.cardOfThisMeasurement && !c.lost) {
      ASSERT_EQ(drop.onlyInStreamSpans.size(), 1u);
      ASSERT_FALSE(drop.onlyInStreamSpans[0].empty());
      std::int64_t named = 0;
      for (const auto& span : drop.onlyInStreamSpans[0]) named += span.frames;
      std::size_t notOnCard = 0;
      std::set<MeasuredFrame> onCard(cards["EMU-0007"].begin(), cards["EMU-0007"].end());
      for (const auto& frame : streamed.at("EMU-0007")) notOnCard += onCard.contains(frame) ? 0 : 1;
      EXPECT_EQ(named, std::int64_t(notOnCard));
    }
  }
}

}  // namespace
}  // namespace quantorium
