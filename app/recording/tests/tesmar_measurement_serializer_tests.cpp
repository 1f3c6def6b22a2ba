// Recording devices into a container through the serializer, and replaying the file by range.

#include <gtest/gtest.h>

#include <optional>

#include "foundation/clock.h"
#include "held_disk.h"
#include "log_capture.h"
#include "recording/tesmar_measurement_serializer.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_container_fixture.h"

namespace quantorium {
namespace {

using namespace testing;

struct LiveDevice {
  TesmarConfiguration configuration;
  double rateHz;
  std::int64_t numberOffset;
  std::unique_ptr<StreamController<TesmarFrame>> frames = std::make_unique<StreamController<TesmarFrame>>();
};

std::vector<TesmarDeviceRecording> recordingsOf(const std::vector<LiveDevice>& devices) {
  std::vector<TesmarDeviceRecording> recordings;
  for (const auto& device : devices) {
    recordings.push_back({device.configuration, device.frames->stream(), {device.rateHz}});
  }
  return recordings;
}

void stream(const std::vector<LiveDevice>& devices, std::int64_t from, std::int64_t to) {
  for (const auto& device : devices) {
    for (auto n = from; n < to; ++n) device.frames->add(recordedFrame(device.numberOffset, n, 3));
  }
}

// A sent frame as the recording holds it: numbered by its place in the device's recording.
TesmarFrame atPlace(const TesmarFrame& sent, std::int64_t place) { return sent.withFrameNumber(place); }

std::shared_ptr<const TesmarMask> maskNamed(const std::string& uuid) {
  return std::make_shared<const TesmarMask>(uuid, DateTime::local(1'700'000'000'000'000), std::vector<TesmarArea>{});
}

class TesmarMeasurementSerializerTest : public ::testing::Test {
 protected:
  // Records `sent` as the stream of one device and reads the file back into `read`.
  void recordOneDevice(const std::string& name, double rateHz, const std::vector<TesmarFrame>& sent,
                       std::optional<TesmarMeasurement>& read) {
    std::vector<LiveDevice> devices;
    devices.push_back({sampleConfiguration("left"), rateHz, 0});
    const auto path = dir / (name + ".tesmar");
    const auto serializer = TesmarMeasurementSerializer::create(clock);
    Pending written(serializer->pipeMeasurementIntoFile(path, name, nullptr, recordingsOf(devices)));
    for (const auto& frame : sent) devices[0].frames->add(frame);
    ASSERT_TRUE(await(serializer->finishMeasurement()).isSuccess());
    auto file = await(TesmarIoMagician::create()->readMeasurementFromFile(path));
    ASSERT_TRUE(file.isSuccess()) << file.toString();
    read = std::move(file).value();
  }

  TempDir dir;
  VirtualClock clock;
};

TEST_F(TesmarMeasurementSerializerTest, HoldsTheHeaderBackUntilTheRecordingIsFinished) {
  std::vector<LiveDevice> devices;
  devices.push_back({sampleConfiguration("left"), 30, 0});
  // Same configuration and rate as the first: still a device of its own.
  devices.push_back({sampleConfiguration("left"), 30, 50'000});
  devices.push_back({sampleConfiguration("zero"), 0, 90'000});
  const auto path = dir / "live.tesmar";
  const auto serializer = TesmarMeasurementSerializer::create(clock);
  LogCapture log(zelvoLog());
  Pending written(serializer->pipeMeasurementIntoFile(path, "measurement-7", maskNamed("first"), recordingsOf(devices)));
  EXPECT_TRUE(log.contains("Sample rate is 0, setting it to 1"));
  stream(devices, 0, 150);
  EXPECT_TRUE(serializer->updateMask(maskNamed("second")));
  for (const auto& device : devices) device.frames->close();
  // Every device has finished; the file waits for its header.
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(written.done());
  EXPECT_FALSE(std::filesystem::exists(path));

  // A second recording while this one runs is refused and leaves this one alone.
  EXPECT_TRUE(await(serializer->pipeMeasurementIntoFile(dir / "other.tesmar", "other", nullptr, recordingsOf(devices)))
                  .isFailure());
  clock.advance(std::chrono::milliseconds(2500));
  const auto finished = await(serializer->finishMeasurement());
  ASSERT_TRUE(finished.isSuccess()) << finished.toString();
  ASSERT_TRUE(written.waitDone());
  EXPECT_EQ(written.value(), finished);
  EXPECT_FALSE(serializer->updateMask(maskNamed("third")));
  EXPECT_TRUE(serializer->completeMeasurementHeader());

  const auto measurement = await(TesmarIoMagician::create()->readMeasurementFromFile(path));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  // The header spans the frames (150 frames 10 ms apart), not the 2.5 s the recording ran.
  const auto& header = measurement.value().mainHeader();
  EXPECT_EQ(header.measurementLengthMs(), 1490);
  EXPECT_EQ(header.comment(), "");
  EXPECT_EQ(header.startTime(), recordedFrame(0, 0, 3).dateTime());
  EXPECT_EQ(measurement.value().id(), "measurement-7");
  ASSERT_TRUE(measurement.value().metadata().mask());
  EXPECT_EQ(measurement.value().metadata().mask()->uuid(), "second");
  const auto& data = measurement.value().sensorData();
  ASSERT_EQ(data.size(), 3u);
  const std::vector<std::chrono::microseconds> periods = {std::chrono::microseconds(33'333),
                                                          std::chrono::microseconds(33'333),
                                                          std::chrono::microseconds(1'000'000)};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(data[k].first.samplePeriod(), periods[k]);
    ASSERT_EQ(data[k].second.size(), 150u);
    EXPECT_EQ(data[k].second[149], atPlace(recordedFrame(devices[k].numberOffset, 149, 3), 149));
  }
}

// A live recording closes each device's chunk after 2 s of frames. Devices of other rates and sizes
// recorded together, one sending ten times the frames its rate declares (its chunks outgrow the room
// made for them), another a frame a second: the file holds every frame of every device, each
// at its own time and with its own values, whatever the others did.
TEST_F(TesmarMeasurementSerializerTest, DevicesOfOtherRatesAndSizesKeepEveryFrameAcrossTheLiveChunks) {
  struct Plan {
    std::string id;
    double declaredHz;
    std::int64_t periodUs;
    int cells;
  };
  const std::vector<Plan> plans = {{"fast", 1000, 1'000, 64}, {"faster", 10, 10'000, 64 * 64}, {"slow", 1, 1'000'000, 4}};
  constexpr std::int64_t kSpanUs = 7'300'000;
  constexpr std::int64_t kStartUs = 1'700'000'000'000'000;
  std::vector<LiveDevice> devices;
  for (const auto& plan : plans) devices.push_back({sampleConfiguration(plan.id, plan.cells), plan.declaredHz, 0});
  const auto frameOf = [&](std::size_t k, std::int64_t n) {
    TesmarFrame::RawValues values;
    for (int c = 0; c < plans[k].cells; ++c) values.push_back(static_cast<std::int16_t>((n * 13 + c * 7 + static_cast<std::int64_t>(k)) % 30000));
    return TesmarFrame(DateTime::local(kStartUs + n * plans[k].periodUs), std::move(values), n);
  };
  const auto path = dir / "rates.tesmar";
  const auto serializer = TesmarMeasurementSerializer::create(clock);
  Pending written(serializer->pipeMeasurementIntoFile(path, "rates", nullptr, recordingsOf(devices)));
  // In the order of their times, as the devices' frames arrive.
  std::vector<std::int64_t> next(plans.size(), 0);
  for (std::int64_t us = 0; us < kSpanUs; us += 1'000) {
    for (std::size_t k = 0; k < plans.size(); ++k) {
      if (next[k] * plans[k].periodUs == us) devices[k].frames->add(frameOf(k, next[k]++));
    }
    if (us % 100'000 == 0) pumpFor(std::chrono::milliseconds(0));
  }
  for (const auto& device : devices) device.frames->close();
  const auto finished = await(serializer->finishMeasurement());
  ASSERT_TRUE(finished.isSuccess()) << finished.toString();
  ASSERT_TRUE(written.waitDone());

  const auto measurement = await(TesmarIoMagician::create()->readMeasurementFromFile(path));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  const auto& data = measurement.value().sensorData();
  ASSERT_EQ(data.size(), plans.size());
  for (std::size_t k = 0; k < plans.size(); ++k) {
    SCOPED_TRACE(plans[k].id);
    ASSERT_EQ(static_cast<std::int64_t>(data[k].second.size()), next[k]);
    for (std::int64_t n = 0; n < next[k]; ++n) {
      ASSERT_EQ(data[k].second[static_cast<std::size_t>(n)], atPlace(frameOf(k, n), n)) << "frame " << n;
    }
  }
}

// A disk that takes nothing while three devices keep sending: what waits for it stays within the
// recording's limit, the devices together (each alone stays far below it), the owner is told once,
// no frame is taken after that, and once the disk moves on the file holds every frame taken.
TEST_F(TesmarMeasurementSerializerTest, FramesWaitingForASlowDiskStayWithinTheLimitAndAreAllKept) {
  // Frames of 3 cells hold 6 bytes: the devices' 101st frame together passes 600 bytes.
  constexpr std::int64_t kLimit = 600;
  constexpr std::int64_t kFrameBytes = 6;
  testing::HeldDisk disk;
  MeasurementWriterSettings settings;
  settings.beforeEachBatch = disk.hold();
  const auto serializer = TesmarMeasurementSerializer::create(clock, settings, kLimit);
  int told = 0;
  serializer->setFellBehindHandler([&] { ++told; });
  std::vector<LiveDevice> devices;
  for (int k = 0; k < 3; ++k) devices.push_back({sampleConfiguration("left"), 100, 1000 * k});
  const auto path = dir / "slow.tesmar";
  Pending written(serializer->pipeMeasurementIntoFile(path, "slow", nullptr, recordingsOf(devices)));
  LogCapture log(measurementIoLog());
  std::int64_t most = 0;
  for (std::int64_t n = 0; n < 300; ++n) {
    for (const auto& device : devices) {
      device.frames->add(recordedFrame(device.numberOffset, n, 3));
      most = std::max(most, serializer->totalQueuedBytes());
    }
    pumpFor(std::chrono::milliseconds(0));
    if (n == 33) {
      EXPECT_TRUE(serializer->fellBehind());
      EXPECT_EQ(told, 1);
    }
  }
  EXPECT_LE(most, kLimit + kFrameBytes);
  EXPECT_EQ(serializer->totalQueuedBytes(), 101 * kFrameBytes);
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(log.contains("The disk cannot keep up with the recording"));

  disk.letGo();
  const auto finished = await(serializer->finishMeasurement());
  ASSERT_TRUE(finished.isSuccess()) << finished.toString();
  EXPECT_TRUE(serializer->fellBehind());
  const auto measurement = await(TesmarIoMagician::create()->readMeasurementFromFile(path));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  const auto& data = measurement.value().sensorData();
  ASSERT_EQ(data.size(), 3u);
  // Round 33 brought the 100th frame (600 bytes, within) and the 101st, which passed the limit.
  const std::int64_t taken[] = {34, 34, 33};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(static_cast<std::int64_t>(data[k].second.size()), taken[k]);
    for (std::int64_t n = 0; n < taken[k]; ++n) {
      EXPECT_EQ(data[k].second[static_cast<std::size_t>(n)], atPlace(recordedFrame(devices[k].numberOffset, n, 3), n));
    }
  }
}

TEST_F(TesmarMeasurementSerializerTest, NothingToRecordOrToFinish) {
  const auto serializer = TesmarMeasurementSerializer::create(clock);
  LogCapture log(zelvoLog());
  EXPECT_TRUE(await(serializer->finishMeasurement()).isFailure());
  EXPECT_TRUE(log.contains("No measurement to finish"));
  EXPECT_FALSE(serializer->completeMeasurementHeader());
  EXPECT_FALSE(serializer->updateMask(maskNamed("any")));
  EXPECT_TRUE(await(serializer->pipeMeasurementIntoFile(dir / "none.tesmar", "x", nullptr, {})).isFailure());
  EXPECT_TRUE(log.contains("No devices to serialize"));
}

TEST_F(TesmarMeasurementSerializerTest, TheFirstHeaderCompletionKeepsItsEndTime) {
  const auto path = dir / "twice.tesmar";
  std::vector<LiveDevice> devices;
  devices.push_back({sampleConfiguration("left"), 10, 0});
  const auto live = TesmarMeasurementSerializer::create(clock);
  Pending recording(live->pipeMeasurementIntoFile(path, "id", nullptr, recordingsOf(devices)));
  stream(devices, 0, 20);
  EXPECT_TRUE(live->completeMeasurementHeader());
  stream(devices, 20, 40);
  EXPECT_TRUE(live->completeMeasurementHeader());
  devices[0].frames->close();
  ASSERT_TRUE(recording.waitDone());
  ASSERT_TRUE(recording.value().isSuccess());
  const auto info = await(TesmarIoMagician::create()->rawInfo(path));
  EXPECT_EQ(info.value().mainHeader.measurementLengthMs(), 190);
}

// The recording's length is its frames' length, whenever the file is finished: the header runs
// from the earliest device's first frame to the latest one's last.
TEST_F(TesmarMeasurementSerializerTest, TheHeaderSpansTheRecordedFramesHoweverLateTheFileIsFinished) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> framesPerDevice;  // [first, last) of recordedFrame's n
    std::int64_t startMs, lengthMs;  // after 1.7e12 ms, the frames' origin
  };
  const std::int64_t clockMs = 1'765'000'000'000;
  const Case cases[] = {
      {"one device", {{0, 500}}, 0, 4990},
      // One device began late and another ended early.
      {"three devices", {{30, 200}, {0, 120}, {10, 411}}, 0, 4100},
      {"a late first frame", {{250, 400}}, 2500, 1490},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock runClock{SystemTime(std::chrono::milliseconds(clockMs))};
    std::vector<LiveDevice> devices;
    for (std::size_t k = 0; k < c.framesPerDevice.size(); ++k) {
      devices.push_back({sampleConfiguration(k % 2 ? "left" : "right"), 100, static_cast<std::int64_t>(k) * 10'000});
    }
    const auto path = dir / (std::string(c.name) + ".tesmar");
    const auto serializer = TesmarMeasurementSerializer::create(runClock);
    Pending written(serializer->pipeMeasurementIntoFile(path, c.name, nullptr, recordingsOf(devices)));
    for (std::size_t k = 0; k < devices.size(); ++k) {
      for (auto n = c.framesPerDevice[k].first; n < c.framesPerDevice[k].second; ++n) {
        devices[k].frames->add(recordedFrame(devices[k].numberOffset, n, 3));
      }
    }
    // The stop comes 2.5 s after the recording began, the file far later.
    runClock.advance(std::chrono::milliseconds(2500));
    EXPECT_TRUE(serializer->completeMeasurementHeader());
    runClock.advance(std::chrono::seconds(2));
    const auto finished = await(serializer->finishMeasurement());
    ASSERT_TRUE(finished.isSuccess()) << finished.toString();
    const auto info = await(TesmarIoMagician::create()->rawInfo(path));
    ASSERT_TRUE(info.isSuccess()) << info.toString();
    const auto& header = info.value().mainHeader;
    EXPECT_EQ(header.startTime().millisecondsSinceEpoch(), 1'700'000'000'000 + c.startMs);
    EXPECT_EQ(header.measurementLengthMs(), c.lengthMs);
    EXPECT_EQ(header.endTime().millisecondsSinceEpoch() - header.startTime().millisecondsSinceEpoch(), c.lengthMs);
  }
}

TEST_F(TesmarMeasurementSerializerTest, AFinishedMeasurementIsWrittenWithoutFinishing) {
  StreamController<TesmarFrame> frames;
  const auto serializer = TesmarMeasurementSerializer::create(clock);
  const TesmarMeasurementMainHeader header(DateTime::local(1'000'000), DateTime::local(3'000'000), 2000, "done", {});
  Pending written(serializer->writeMeasurementToFile(
      {{PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(sampleConfiguration("sd")),
                                             std::chrono::microseconds(10'000), {}),
        frames.stream()}},
      dir / "synced.tesmar", "synced", header, maskNamed("mask")));
  for (int n = 0; n < 30; ++n) frames.add(recordedFrame(400, n, 3));
  frames.close();
  ASSERT_TRUE(written.waitDone());
  ASSERT_TRUE(written.value().isSuccess()) << written.value().toString();
  const auto info = await(TesmarIoMagician::create()->rawInfo(dir / "synced.tesmar"));
  EXPECT_EQ(info.value().mainHeader, header);
  EXPECT_EQ(info.value().metadata.mask()->uuid(), "mask");
  // A finished measurement is written with the numbers it was given.
  const auto read = await(TesmarIoMagician::create()->readMeasurementFromFile(dir / "synced.tesmar"));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value().sensorData().at(0).second.at(29), recordedFrame(400, 29, 3));
}

TEST_F(TesmarMeasurementSerializerTest, ARecordedStreamIsNumberedByPlace) {
  // A device that sends every fifth frame it captures, loses some, then comes back numbering from 0.
  std::vector<TesmarFrame> sent;
  for (std::int64_t n = 0; n < 200; n += 5) sent.push_back(recordedFrame(0, n, 3));
  for (std::int64_t n = 300; n < 400; n += 5) sent.push_back(recordedFrame(0, n, 3));
  for (std::int64_t n = 0; n < 50; ++n) {
    const auto again = recordedFrame(0, n, 3);
    sent.push_back(TesmarFrame(DateTime::local(again.dateTime().microsecondsSinceEpoch() + 10'000'000), again.sharedRawData(),
                               again.rawData().size(), again.frameNumber()));
  }
  std::optional<TesmarMeasurement> read;
  ASSERT_NO_FATAL_FAILURE(recordOneDevice("streamed", 20, sent, read));
  const auto& [header, frames] = read->sensorData().at(0);
  EXPECT_EQ(header.frameCount(), static_cast<std::int64_t>(sent.size()));
  ASSERT_EQ(frames.size(), sent.size());
  for (std::size_t n = 0; n < sent.size(); ++n) EXPECT_EQ(frames[n], atPlace(sent[n], static_cast<std::int64_t>(n))) << n;
}

// Each recorded frame keeps its datagram's time and the recording's times never run backwards:
// frames timed before the frame recorded last are left out, whatever their number says.
TEST_F(TesmarMeasurementSerializerTest, ARecordingsFrameTimesNeverRunBackwards) {
  const auto timed = [](const TesmarFrame& frame, std::int64_t shiftUs) {
    return TesmarFrame(DateTime::local(frame.dateTime().microsecondsSinceEpoch() + shiftUs), frame.sharedRawData(),
                       frame.rawData().size(), frame.frameNumber());
  };
  std::vector<TesmarFrame> sent;
  std::vector<TesmarFrame> kept;
  const auto send = [&](const TesmarFrame& frame, bool keeps) {
    sent.push_back(frame);
    if (keeps) kept.push_back(frame);
  };
  for (std::int64_t n = 0; n < 228; ++n) send(recordedFrame(0, n, 3), true);
  // Frame 225, late: its successors overtook it.
  send(recordedFrame(0, 225, 3), false);
  for (std::int64_t n = 228; n < 240; ++n) {
    send(recordedFrame(0, n, 3), true);
    // Another sender's frames on the device's address, on a grid of their own 25 ms behind.
    if (n % 4 == 0) send(timed(recordedFrame(900, n, 3), -25'000), false);
  }
  // A frame at the very time of the one before it is the device's.
  send(recordedFrame(0, 239, 3), true);
  for (std::int64_t n = 240; n < 300; ++n) send(recordedFrame(0, n, 3), true);

  std::optional<TesmarMeasurement> read;
  ASSERT_NO_FATAL_FAILURE(recordOneDevice("ordered", 100, sent, read));
  const auto& frames = read->sensorData().at(0).second;
  ASSERT_EQ(frames.size(), kept.size());
  for (std::size_t n = 0; n < kept.size(); ++n) {
    EXPECT_EQ(frames[n], atPlace(kept[n], static_cast<std::int64_t>(n))) << n;
    if (n > 0) EXPECT_GE(frames[n].dateTime().microsecondsSinceEpoch(), frames[n - 1].dateTime().microsecondsSinceEpoch()) << n;
  }
}

TEST_F(TesmarMeasurementSerializerTest, ARecordedFileReplaysByFrameRange) {
  std::vector<LiveDevice> devices;
  devices.push_back({sampleConfiguration("left"), 1, 0});
  devices.push_back({sampleConfiguration("right"), 1, 70'000});
  const auto path = dir / "replay.tesmar";
  const auto serializer = TesmarMeasurementSerializer::create(clock);
  Pending written(serializer->pipeMeasurementIntoFile(path, "replay", nullptr, recordingsOf(devices)));
  stream(devices, 0, 250);
  const auto finished = await(serializer->finishMeasurement());
  ASSERT_TRUE(finished.isSuccess()) << finished.toString();

  // Playback asks for everything; each call brings at most the budget per device.
  const TesmarMeasurementDeserializer playback(100);
  std::vector<std::size_t> batches;
  std::vector<TesmarFrame> replayed;
  for (std::int64_t start = 0;; start += 100) {
    const auto batch = await(playback.partialMeasurementByFrameNumber(std::int64_t{1} << 30, path, start));
    ASSERT_TRUE(batch.isSuccess()) << batch.toString();
    const auto& frames = batch.value().sensorData().at(1).second;
    batches.push_back(frames.size());
    replayed.insert(replayed.end(), frames.begin(), frames.end());
    if (frames.size() < 100) break;
  }
  EXPECT_EQ(batches, (std::vector<std::size_t>{100, 100, 50}));
  ASSERT_EQ(replayed.size(), 250u);
  for (std::int64_t n = 0; n < 250; ++n) EXPECT_EQ(replayed[n], atPlace(recordedFrame(70'000, n, 3), n));
  const auto whole = await(TesmarMeasurementDeserializer().partialMeasurementByFrameNumber(std::int64_t{1} << 30, path));
  EXPECT_EQ(whole.value().sensorData().at(0).second.size(), 250u);
}

}  // namespace
}  // namespace quantorium
