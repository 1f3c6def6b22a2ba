// Recording a running measurement into its temporary file through the serializer state holder.

#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/live_recording_saving.h"
#include "recording/live_recording_cumulative_results.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fstream>

#include "arrival_patterns.h"
#include "foundation/named_loggers.h"
#include "live_recording_test_support.h"
#include "log_capture.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "test_support.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::HandDevice;
using testing::LogCapture;

// Drives the serializer state holder from start event to finished file, with frames pushed by hand
// through HandDevice streams, then reads the file back and compares it with what was sent. The
// fixture gives each test its own temporary folder, state holder and list of embed calls. A
// recording runs in a fixed order: Start, frames, Stop, a wait until Done no longer has headers
// pending, and Reset before the next Start. After an error, a new Start is taken without a Reset.
// State changes after Stop arrive while events are pumped, so the tests wait for them with a 20 s
// limit.
struct EmbedCall {
  std::filesystem::path file;
  std::string measurementId;
};

// Member order matters: storage takes its path from root, and bloc takes storage and a callback
// that writes to embedded, so those are built before bloc and destroyed after it.
struct SerializerBlocTest : ::testing::Test {
  QTemporaryDir root;
  FileStorageRepository storage = testing::storageIn(root.path().toStdString());
  std::vector<EmbedCall> embedded;
  std::shared_ptr<TesmarSerializerBloc> bloc = TesmarSerializerBloc::create(
      std::make_shared<FlatbufferSerializerFactory>(), storage, MeasurementFileTurns::create(),
      [this](std::filesystem::path file, std::string id, FileStorageRepository) -> QCoro::Task<bool> {
        // Stands in for the embedding step: it notes the file and id and reports success without
        // touching the file, so the tests can count the calls.
        embedded.push_back({file, id});
        co_return true;
      });

  void TearDown() override { bloc->close(); }

  // Returns as soon as the state has type S, whatever its fields hold. For Done that can be the
  // first one, whose headers are still pending; stop() waits for the later one.
  template <class S>
  bool waitFor() {
    return testing::pumpUntil([&] { return std::holds_alternative<S>(bloc->state()); }, 20s);
  }

  // Until the file is whole, its totals and rates written too.
  std::filesystem::path stop() {
    bloc->add(TesmarSerializerEventStopSerializing{});
    EXPECT_TRUE(testing::pumpUntil([&] {
      const auto* done = std::get_if<TesmarSerializerStateDone>(&bloc->state());
      return done && !done->headersPending;
    }, 20s)) << toString(bloc->state());
    // Fetched again because the pointer in the lambda is gone. If the wait ran out in another
    // state, the result is an empty path, and the failed expectation above has already printed
    // that state.
    const auto* done = std::get_if<TesmarSerializerStateDone>(&bloc->state());
    return done ? done->file : std::filesystem::path();
  }

  // Builds a reader without a cache for each call, since the mask test reads the same path again
  // after it was rewritten. A failed read yields an empty measurement, so the callers' size checks
  // fail instead of value() being called on a failure.
  TesmarMeasurement read(const std::filesystem::path& file) {
    auto read = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
    EXPECT_TRUE(read.isSuccess()) << read.toString();
    return read.isSuccess() ? read.value() : TesmarMeasurement::empty();
  }
};

TEST_F(SerializerBlocTest, ARejoiningDeviceResumesItsSectionAndEveryFrameIsKept) {
  HandDevice left("left"), right("right");
  bloc->add(TesmarSerializerEventStartSerializing{{left.recorded(), right.recorded()}, testing::maskNamed("m"), "id-7"});
  ASSERT_TRUE(std::holds_alternative<TesmarSerializerStateSerializing>(bloc->state()));
  left.send(0, 40);
  right.send(0, 25);
  // The same streams again change nothing; the right device comes back with a new one.
  bloc->add(TesmarSerializerEventUpdateSerializing{{left.recorded(), right.recorded()}});
  // rejoin() replaces the controller held in frames, which would destroy the old one. Moving it
  // out first keeps the old stream alive for the stray frame below.
  auto oldRight = std::move(right.frames);
  right.rejoin();
  bloc->add(TesmarSerializerEventUpdateSerializing{{left.recorded(), right.recorded()}});
  // Had this frame been taken, the right section would hold 81 frames instead of 25 + 55 = 80.
  oldRight->add(AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues{9, 9, 9}, 999), AdjustedTesmarFrame::Pressures{}));  // no longer recorded
  left.send(40, 80);
  right.send(25, 80);

  const auto file = stop();
  // The file name is the measurement id plus a fixed suffix, in the temp folder under the storage
  // root.
  EXPECT_EQ(file, std::filesystem::path(root.path().toStdString()) / "temp" / "id-7_unsynced.tesmar");
  const auto measurement = read(file);
  EXPECT_EQ(measurement.id(), "id-7");
  ASSERT_EQ(measurement.sensorData().size(), 2u);
  for (const auto& [header, frames] : measurement.sensorData()) {
    SCOPED_TRACE(header.offlineInformation().name());
    ASSERT_EQ(frames.size(), 80u);
    // Numbers run 0 to 79 without a break, also across the right device's change of stream at
    // frame 25.
    for (std::size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(frames[n].frameNumber(), static_cast<std::int64_t>(n));
  }
  // One embed call for the whole recording, although the device list was updated twice.
  ASSERT_EQ(embedded.size(), 1u);
  EXPECT_EQ(embedded[0].file, file);
  EXPECT_EQ(embedded[0].measurementId, "id-7");
}

// What a device sent between its start and the recording's start, held since the device
// started, goes into the file first, then the live frames: none lost, none twice.
TEST_F(SerializerBlocTest, FramesHeldSinceTheDevicesStartAreRecordedBeforeTheLiveOnes) {
  HandDevice mat("left");
  auto device = mat.recorded();
  // Has to exist before the first send: it is what holds frames 0 to 29 while no recording
  // listens.
  device.earlyFrames = std::make_shared<EarlyFrames>(device.frames);
  mat.send(0, 30);
  bloc->add(TesmarSerializerEventStartSerializing{{device}, nullptr, "id-early"});
  // take() also empties the holder, so this check would itself remove whatever the recording had
  // left there.
  EXPECT_TRUE(device.earlyFrames->take().empty()) << "the recording took them";
  mat.send(30, 60);
  const auto measurement = read(stop());
  ASSERT_EQ(measurement.sensorData().size(), 1u);
  const auto& frames = measurement.sensorData()[0].second;
  ASSERT_EQ(frames.size(), 60u);
  // Compares the first raw value, which sendFrame sets to n. The frame number would prove nothing
  // here, as the file numbers frames by their place.
  for (std::size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(frames[n].rawData()[0], static_cast<std::int16_t>(n)) << n;
}

TEST_F(SerializerBlocTest, SensorHeadersCarryTheRateTheFramesCameAt) {
  namespace arrival = testing::arrival;
  // A gap (frames 30 ... 39 lost, or a device away for a while) does not change the rate.
  const auto withAGap = [](std::int64_t periodUs) {
    // After the erase, frame 29 is followed by frame 40. At 50 ms that is a step of 550 ms over 11
    // numbers, still 50 ms per number.
    auto pattern = arrival::steady(60, periodUs);
    pattern.erase(pattern.begin() + 30, pattern.begin() + 40);
    return pattern;
  };
  struct Case {
    const char* name;
    // Frames per second as the device's properties state them; 0 means that nothing is reported.
    int reportedHz;
    arrival::ArrivalPattern frames;
    std::chrono::microseconds header;
    // A fraction, not microseconds: 0.001 of 10'000 us allows 10 us either way, and the default 0
    // demands the exact period.
    double tolerance = 0;  // of the header
  };
  // The expected header is the spacing of the frames that were streamed, even against the reported
  // rate. With 100 Hz reported and every fifth frame sent, that is 5 x 10 ms = 50 ms.
  const Case cases[] = {
      {"nothing reported, frames every 50 ms", 0, withAGap(50'000), 50'000us},
      {"reported rate matches", 100, withAGap(10'000), 10'000us},
      {"reported rate is wrong", 100, withAGap(50'000), 50'000us},
      {"nothing reported, 30 Hz frames", 0, withAGap(33'333), 33'333us},
      {"nothing reported, stamped by a late 16 ms timer", 0, arrival::sentByALateTimer(1000, 16'000, 1000), 10'000us, 0.001},
      {"nothing reported, frames 300 ... 399 lost, the others stamped by a late timer", 0,
       arrival::sentByALateTimer(1000, 10'000, 2000, [](std::int64_t n) { return n >= 300 && n < 400; }), 10'000us, 0.001},
      // A mat that captures at 100 Hz and streams every fifth frame it captures.
      {"reported 100 Hz, every fifth frame streamed", 100, arrival::everyFifthStreamed(200), 50'000us},
      {"nothing reported, frames without numbers", 0, arrival::withoutNumbers(50, 50'000), 50'000us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandDevice device("dev", c.reportedHz);
    // The id is built from the expected period, so rows with the same period write to the same
    // file name. Each file is read before the next recording starts.
    bloc->add(TesmarSerializerEventStartSerializing{{device.recorded()}, nullptr, std::string("rate-") + std::to_string(c.header.count())});
    // Number and time are passed separately, so a row can have gaps, late stamps or frames without
    // usable numbers.
    for (const auto& frame : c.frames) device.sendFrame(frame.number, frame.timeUs);
    const auto measurement = read(stop());
    ASSERT_EQ(measurement.sensorData().size(), 1u);
    const auto& [header, frames] = measurement.sensorData()[0];
    EXPECT_NEAR(static_cast<double>(header.samplePeriod().count()), static_cast<double>(c.header.count()),
                c.tolerance * static_cast<double>(c.header.count()));
    // Every frame that came, numbered by its place in the recording, with its own time and values.
    ASSERT_EQ(frames.size(), c.frames.size());
    for (std::size_t n = 0; n < frames.size(); ++n) {
      ASSERT_EQ(frames[n].frameNumber(), static_cast<std::int64_t>(n));
      // The constant is the clock origin that HandDevice::sendFrame adds to each time.
      ASSERT_EQ(frames[n].dateTime().microsecondsSinceEpoch(), 1'700'000'000'000'000 + c.frames[n].timeUs);
      // The raw value still carries the number the device gave, which shows which frame landed
      // here: in the rows with a gap, place 30 holds frame 40.
      ASSERT_EQ(frames[n].rawData()[0], static_cast<std::int16_t>(c.frames[n].number));
    }
    // A Start is ignored while the state is Done, so the next row needs the reset to have
    // finished, not just to have been sent.
    bloc->add(TesmarSerializerEventResetSerializing{});
    ASSERT_TRUE(waitFor<TesmarSerializeStateInitial>());
  }
}

// A mat that sent nothing is left out of the file; the rate learnt for a later mat still lands on
// that mat's section, not on the one that took the silent mat's place.
TEST_F(SerializerBlocTest, ASilentMatIsLeftOutAndTheOthersKeepTheirFramesAndRates) {
  // The silent mat stands in the middle on purpose of the check: leaving it out moves right from
  // index 2 in the recording to index 1 in the file.
  HandDevice left("left", 100), silent("silent", 100), right("right", 100);
  bloc->add(TesmarSerializerEventStartSerializing{{left.recorded(), silent.recorded(), right.recorded()}, nullptr, "id-silent"});
  for (std::int64_t n = 0; n < 60; ++n) {
    left.sendFrame(n, n * 10'000);
    right.sendFrame(n, n * 50'000);  // reports 100 Hz, sends at 20 Hz
  }
  const auto measurement = read(stop());
  ASSERT_EQ(measurement.sensorData().size(), 2u);
  std::vector<std::pair<std::string, std::int64_t>> devices;
  for (const auto& [header, frames] : measurement.sensorData()) {
    EXPECT_EQ(frames.size(), 60u);
    devices.emplace_back(header.offlineInformation().name(), header.samplePeriod().count());
  }
  // Compared in order, so a rate written to the wrong section fails. The names are the plain ids
  // from the configuration, without the "SIM-" of the device properties.
  EXPECT_EQ(devices, (std::vector<std::pair<std::string, std::int64_t>>{{"left", 10'000}, {"right", 50'000}}));
  // The finished recording names the mat it left out, so the user can be told.
  const auto* done = std::get_if<TesmarSerializerStateDone>(&bloc->state());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->silentDevices, std::vector<std::string>{"silent"});
}

TEST_F(SerializerBlocTest, ASimulatedMatsStreamIsRecordedAtItsOwnRateNumberedByPlace) {
  // The mat captures and streams at 100 Hz, its frames numbered by its capture counter, which
  // runs on from an earlier measurement.
  HandDevice mat("sim", 100);
  ASSERT_TRUE(await(mat.simulated->connect()).isSuccess());
  ASSERT_TRUE(await(mat.simulated->setMeasurementSettings(TesmarMeasurementSettings(DataCollectionMode::hybrid, std::nullopt, 100)))
                  .isSuccess());
  ASSERT_TRUE(await(mat.simulated->startMeasurement(std::nullopt)).isSuccess());
  // This first run moves the capture counter on, so that the second one starts above 0.
  mat.clock.advance(1s);
  ASSERT_TRUE(await(mat.simulated->stopMeasurement()).isSuccess());
  const auto streamed = await(mat.simulated->startMeasurement(std::nullopt));
  ASSERT_TRUE(streamed.isSuccess());
  std::vector<std::int64_t> deviceNumbers;
  // Does the adjusting by hand: recorded() hands out the stream of mat.frames, so the mat's raw
  // frames have to be passed on to it. The subscription must stay alive until the mat has stopped.
  const auto adjusting = streamed.value().listen([&](const TesmarFrame& frame) {
    deviceNumbers.push_back(frame.frameNumber());
    mat.frames->add(AdjustedTesmarFrame(frame, AdjustedTesmarFrame::Pressures(frame.rawData().size(), 0.0)));
  });
  bloc->add(TesmarSerializerEventStartSerializing{{mat.recorded()}, nullptr, "simulated"});
  // The mat runs on this virtual clock, so its frames come during the advance, after the recording
  // has subscribed.
  mat.clock.advance(3s);
  ASSERT_TRUE(await(mat.simulated->stopMeasurement()).isSuccess());
  const auto measurement = read(stop());

  ASSERT_EQ(measurement.sensorData().size(), 1u);
  const auto& [header, frames] = measurement.sensorData()[0];
  // 3 s at 100 Hz: a recording of 37.75 s holds 3775 frames, not 20 Hz worth.
  ASSERT_GE(deviceNumbers.size(), 300u);
  // Without a counter already above 0, device numbers and places would be the same and the
  // numbering check below would show nothing.
  EXPECT_GT(deviceNumbers.front(), 0);
  EXPECT_EQ(deviceNumbers[2] - deviceNumbers[1], 1);
  EXPECT_EQ(header.samplePeriod(), 10'000us);
  ASSERT_EQ(frames.size(), deviceNumbers.size());
  for (std::size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(frames[n].frameNumber(), static_cast<std::int64_t>(n));
  // The place of a frame times the header's period is its time, within one captured frame.
  for (std::size_t n = 0; n < frames.size(); ++n) {
    // For example, frame 299 is expected 2'990'000 us after the first, give or take one period of
    // 10'000 us.
    ASSERT_NEAR(static_cast<double>(frames[n].dateTime().microsecondsSinceEpoch() - frames[0].dateTime().microsecondsSinceEpoch()),
                static_cast<double>(header.samplePeriod().count()) * static_cast<double>(n), 10'000)
        << n;
  }
}

TEST_F(SerializerBlocTest, EventsOutsideTheirStatesAreIgnored) {
  HandDevice device("dev"), stranger("stranger");
  // Must be in place before the first event, as the ignored update shows itself in the log.
  LogCapture log(zelvoLog());
  bloc->add(TesmarSerializerEventUpdateSerializing{{device.recorded(), stranger.recorded()}});
  EXPECT_TRUE(log.contains("Update serializing called while serializer is not running. Ignoring update for devices: dev, stranger"));
  bloc->add(TesmarSerializerEventStopSerializing{});
  bloc->add(TesmarSerializerEventResetSerializing{});
  EXPECT_TRUE(std::holds_alternative<TesmarSerializeStateInitial>(bloc->state()));

  bloc->add(TesmarSerializerEventStartSerializing{{device.recorded()}, nullptr, "first"});
  // Kept to compare with after the second Start: the same pointer means that the running recording
  // was not replaced.
  const auto serializer = std::get<TesmarSerializerStateSerializing>(bloc->state()).serializer;
  bloc->add(TesmarSerializerEventStartSerializing{{device.recorded()}, nullptr, "second"});
  EXPECT_EQ(std::get<TesmarSerializerStateSerializing>(bloc->state()).serializer, serializer);
  bloc->add(TesmarSerializerEventUpdateSerializing{{stranger.recorded()}});
  EXPECT_TRUE(log.contains("Serializer update received for unknown device stranger"));
  device.send(0, 5);
  const auto file = stop();
  // The name also shows that the ignored Start did not change the id.
  EXPECT_EQ(file.filename(), "first_unsynced.tesmar");
  // Done waits for Reset before a new recording.
  bloc->add(TesmarSerializerEventStartSerializing{{device.recorded()}, nullptr, "third"});
  EXPECT_TRUE(std::holds_alternative<TesmarSerializerStateDone>(bloc->state()));
  bloc->add(TesmarSerializerEventResetSerializing{});
  EXPECT_TRUE(waitFor<TesmarSerializeStateInitial>());
  EXPECT_EQ(bloc->measurementId(), std::nullopt);
}

TEST_F(SerializerBlocTest, WithoutAnIdTheFileGetsAFreshUuidAndNoVideoSync) {
  HandDevice device("dev");
  bloc->add(TesmarSerializerEventStartSerializing{{device.recorded()}, nullptr, std::nullopt});
  device.send(0, 5);
  const auto name = stop().filename().string();
  // A UUID is 36 characters as text. The size is asserted first because substr(36) and name[14]
  // below depend on it.
  ASSERT_EQ(name.size(), 36 + std::string("_unsynced.tesmar").size()) << name;
  EXPECT_EQ(name.substr(36), "_unsynced.tesmar");
  // Index 14 is the version digit: 8 hex digits, a dash, 4 more and a dash come before it.
  EXPECT_EQ(name[14], '4') << "a version 4 UUID";
  // With no id given, the embed step is not called, even though the file has a generated one in
  // its name.
  EXPECT_TRUE(embedded.empty());
}

TEST_F(SerializerBlocTest, AFailedWriteEndsInErrorAndANewStartIsTaken) {
  // The temporary folder cannot be made: the root is a file.
  const auto blocked = std::filesystem::path(root.path().toStdString()) / "blocked";
  // The temporary stream closes at the end of this statement, so the file is there before the
  // storage uses its path as a folder.
  std::ofstream(blocked) << "x";
  auto failing = TesmarSerializerBloc::create(std::make_shared<FlatbufferSerializerFactory>(), testing::storageIn(blocked),
                                              MeasurementFileTurns::create());
  HandDevice device("dev");
  failing->add(TesmarSerializerEventStartSerializing{{device.recorded()}, nullptr, "id"});
  device.send(0, 5);
  failing->add(TesmarSerializerEventStopSerializing{});
  ASSERT_TRUE(testing::pumpUntil([&] { return std::holds_alternative<TesmarSerializerStateError>(failing->state()); }, 20s));
  // Unlike Done, the error state takes a Start directly. The folder is still blocked, so this
  // second recording has to end in an error too.
  failing->add(TesmarSerializerEventStartSerializing{{device.recorded()}, nullptr, "again"});
  EXPECT_TRUE(std::holds_alternative<TesmarSerializerStateSerializing>(failing->state()));
  failing->add(TesmarSerializerEventStopSerializing{});
  ASSERT_TRUE(testing::pumpUntil([&] { return std::holds_alternative<TesmarSerializerStateError>(failing->state()); }, 20s));
  // TearDown closes the fixture's own state holder, not this one.
  failing->close();
}

TEST_F(SerializerBlocTest, TheMaskIsReplacedWhileRecordingAndAfterwards) {
  HandDevice device("dev");
  // Nothing has been recorded yet, so there is no measurement to take the mask and the answer is
  // false.
  EXPECT_FALSE(await(bloc->updateMaskForMeasurement(testing::maskNamed("none yet"), "id")));
  bloc->add(TesmarSerializerEventStartSerializing{{device.recorded()}, testing::maskNamed("first"), "id"});
  device.send(0, 5);
  EXPECT_TRUE(await(bloc->updateMaskForMeasurement(testing::maskNamed("second"), "id")));
  // The id has to match the running recording; a refused mask must not displace "second", which
  // the file is checked for below.
  EXPECT_FALSE(await(bloc->updateMaskForMeasurement(testing::maskNamed("other's"), "other")));
  const auto file = stop();
  ASSERT_TRUE(read(file).metadata().mask());
  EXPECT_EQ(read(file).metadata().mask()->uuid(), "second");

  // An unchanged write time shows that the refused update did not rewrite the file at all, which
  // reading the mask alone would not prove.
  const auto before = std::filesystem::last_write_time(file);
  EXPECT_FALSE(await(bloc->updateMaskForMeasurement(testing::maskNamed("other's"), "other")));
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  // The recording is finished, so the mask now goes into the existing file; the frames have to
  // survive that rewrite.
  EXPECT_TRUE(await(bloc->updateMaskForMeasurement(testing::maskNamed("third"), "id")));
  const auto rewritten = read(file);
  EXPECT_EQ(rewritten.metadata().mask()->uuid(), "third");
  EXPECT_EQ(rewritten.sensorData()[0].second.size(), 5u);

  // A file that is gone cannot take the mask.
  std::filesystem::remove(file);
  EXPECT_FALSE(await(bloc->updateMaskForMeasurement(testing::maskNamed("fourth"), "id")));
  // TearDown closes the state holder once more, so close() has to bear a second call.
  bloc->close();
  EXPECT_FALSE(await(bloc->updateMaskForMeasurement(testing::maskNamed("fifth"), "id")));
}

// The page shows once the file is safe: Done comes with every frame in the file while the totals
// are still being written into it, then again without; a save pressed at once waits for them, so
// the copy it keeps carries them.
TEST_F(SerializerBlocTest, DoneComesOnceTheFramesAreSafeAndASaveWaitsForTheTotals) {
  HandDevice left("left"), right("right");
  std::vector<TesmarSerializerStateDone> dones;
  QElapsedTimer sinceStop;
  std::vector<qint64> doneAfterMs;
  // Subscribed before Stop and storing copies, because bloc->state() shows just the latest state
  // and the first Done may be replaced before it is looked at.
  auto watching = bloc->stream().listen([&](const TesmarSerializerState& state) {
    if (const auto* done = std::get_if<TesmarSerializerStateDone>(&state)) {
      dones.push_back(*done);
      doneAfterMs.push_back(sinceStop.elapsed());
    }
  });
  bloc->add(TesmarSerializerEventStartSerializing{{left.recorded(), right.recorded()}, nullptr, "id-9"});
  left.send(0, 3000);
  right.send(0, 3000);
  sinceStop.start();
  bloc->add(TesmarSerializerEventStopSerializing{});
  ASSERT_TRUE(waitFor<TesmarSerializerStateDone>()) << toString(bloc->state());
  ASSERT_FALSE(dones.empty());
  EXPECT_TRUE(dones.front().headersPending);
  const auto file = dones.front().file;
  {
    // Reads the file through the path from the first Done, before anything here waits for the
    // totals.
    const auto safe = read(file);
    ASSERT_EQ(safe.sensorData().size(), 2u);
    for (const auto& [header, frames] : safe.sensorData()) EXPECT_EQ(frames.size(), 3000u);
  }
  auto saver = TesmarLiveMeasurementSerializer::create(storage, MeasurementFileTurns::create());
  // The saver has its own MeasurementFileTurns, so its link to the state holder's second write is
  // this callback, which gives it headersWritten() to wait for.
  saver->registerMeasurement(file, DateTime::nowUtc(), [this]() { return bloc->headersWritten(); });
  testing::runTask(saver->save());
  ASSERT_EQ(saver->state(), TesmarLiveMeasurementState::saveSuccess);
  // save() has returned, so the second Done must have come by now, and no third.
  ASSERT_EQ(dones.size(), 2u);
  EXPECT_FALSE(dones.back().headersPending);
  EXPECT_EQ(dones.back().file, file);
  // The two times are recorded in the test results and not checked against a limit.
  RecordProperty("stop_to_page_ms", std::to_string(doneAfterMs.front()));
  RecordProperty("stop_to_totals_ms", std::to_string(doneAfterMs.back()));
  const auto saved = read(*saver->savedFile());
  // Computes the totals anew from the saved copy, so the ones stored in its headers are checked
  // against its own frames.
  const auto recomputed = await(computeTesmarCumulativeResults(*saver->savedFile()));
  ASSERT_TRUE(recomputed.isSuccess());
  ASSERT_EQ(saved.sensorData().size(), 2u);
  ASSERT_EQ(recomputed.value().size(), 2u);
  for (std::size_t d = 0; d < 2; ++d) {
    // Asserted before the value is dereferenced; a copy made too early would have no totals here.
    ASSERT_TRUE(saved.sensorData()[d].first.cumulativeResult().has_value());
    EXPECT_EQ(*saved.sensorData()[d].first.cumulativeResult(), recomputed.value()[d].second);
  }
  // Done came twice, but the embed step ran once.
  EXPECT_EQ(embedded.size(), 1u);
}

}  // namespace
}  // namespace quantorium
