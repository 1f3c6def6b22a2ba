/*
 * Streams two simulated devices through the real LSL library and checks what separate receivers
 * get: stream information, metadata, sample values, sample times and markers. Frames enter through
 * stream controllers, pass the session service's sources and leave as LSL streams, while the test
 * reads the LSL clock directly to bound the expected times. The order matters: sending must be
 * running before the receivers look for the streams, and they must be connected before frames are
 * added.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/clock.h"
#include "lsl_session/lsl_cubit.h"
#include "lsl_session/tesmar_lsl_sources.h"
#include "lsl_session_fakes.h"
#include "lsl_library_support.h"
#include "lsl_receiver.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "test_tools.h"

namespace quantorium::lsl {
namespace {

using quantorium::testing::pumpUntil;
using testing::Receiver;

TEST(LslEndToEndTest, AnotherProcessReceivesEachDevicesStreamOnTheComputersClockAndTheMarkers) {
  testing::RealLsl real;
  // The same natives serve the sender and the test's own clock readings, so expected and received
  // times share one clock.
  auto natives = real.natives;
  Clock& clock = Clock::system();
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  // Written before the cubit is created, because the cubit takes its initial sendEnabled from this
  // store.
  store->write(kLslSettingsPrefix, nlohmann::ordered_json{{"sendEnabled", true}});
  MethodChannelRegistry registry;
  auto service = LslSessionService::create(
      clock, std::make_shared<LslPlatformBackgroundSession>(registry),
      [natives, &clock]() -> QCoro::Task<std::shared_ptr<LslTransport>> {
        co_return co_await LslClient::start(clock, lslWorkerThreadSpawner(natives));
      });
  auto lsl = LslCubit::create(service, {.store = store, .clock = &clock});
  ASSERT_TRUE(lsl->state().sendEnabled);

  // Two devices; the first one's clock runs 2.5 s ahead of the computer's, as its start sync says.
  const auto configuration = quantorium::testing::calibratedGridConfiguration("SIM-1", 1, 3);
  StreamController<AdjustedTesmarFrame> first, second;
  TimeSync sync;
  // The exchange with the shortest round trip counts: 400 us belongs to the offset 2'500'000 us,
  // and half of that round trip is the uncertainty of 200 us expected in the metadata.
  sync.offsets = {2'600'000, 2'500'000, 2'550'000};
  sync.roundTripDelays = {900, 400, 700};
  const std::string measurement = "6f1c2a5e-0b7d-4c1e-9a55-3d2f1e0c9b11";
  // The second source has no sync, so there is no offset to apply and its metadata must name the
  // unverified anchor.
  std::vector<LslMeasurementSource> sources{
      tesmarLslSource(configuration, "SIM-1", first.stream(), measurement, sync, 100, 1, clock),
      tesmarLslSource(quantorium::testing::calibratedGridConfiguration("SIM-2", 2, 2), "SIM-2", second.stream(),
                      measurement, std::nullopt, 100, 2, clock)};
  lsl->measurementStarted(sources, measurement, clock.now());
  ASSERT_TRUE(pumpUntil([&] { return service->isSending() && service->senderCount() == 2; }, std::chrono::seconds(20)))
      << service->status();

  // The numbers match what each stream will carry: 20 frames, one frame and three markers.
  Receiver pressure("TESMAR SIM-1 pressure", 20);
  Receiver other("TESMAR SIM-2 pressure", 1);
  Receiver markers("Zelvo measurement markers", 3);
  ASSERT_TRUE(pressure.connected()) << pressure.errors();
  ASSERT_TRUE(other.connected()) << other.errors();
  ASSERT_TRUE(markers.connected()) << markers.errors();

  // The two clocks are read one after the other: a loaded machine may pause between the reads, so
  // the expected times lie between the LSL clock's readings before and after the computer's.
  // The 20 frames were taken in the 200 ms before they arrive together.
  const double producedAt = natives->lslLocalClockFast() - 0.2;
  // Frame i reads now + 2300 ms + 10 ms * i on the device. Less the 2500 ms offset, that is now -
  // 200 ms + 10 ms * i, which matches the 0.2 s taken from the LSL readings around this line.
  const auto deviceNow = clock.now() + std::chrono::milliseconds(2500 - 200);
  const double producedBy = natives->lslLocalClockFast() - 0.2;
  std::vector<AdjustedTesmarFrame> frames;
  for (int i = 0; i < 20; ++i) {
    // The raw values differ from the adjusted ones, so the value check below shows that the
    // adjusted values are sent.
    TesmarFrame raw(DateTime::fromSystemTime(deviceNow + std::chrono::milliseconds(10 * i), true),
                    TesmarFrame::RawValues{1, 2, 3}, 500 + i);
    first.add(AdjustedTesmarFrame(raw, std::vector<double>{1.5 + i, 2.5, 3.5}));
  }
  second.add(AdjustedTesmarFrame(TesmarFrame(DateTime::nowUtc(), TesmarFrame::RawValues{1, 1, 1, 1}, 0),
                                 std::vector<double>{1, 2, 3, 4}));
  ASSERT_TRUE(pressure.finished()) << pressure.errors();
  ASSERT_TRUE(other.finished()) << other.errors();

  const auto lines = pressure.lines();
  // Three channels of doubles at the declared rate, read on the same clock.
  const auto info = lines.value(0).split(' ');
  ASSERT_EQ(info.size(), 4) << lines.value(0).toStdString();
  EXPECT_EQ(info[0] + " " + info[1] + " " + info[2], "info 3 double64");
  EXPECT_EQ(info[3].toDouble(), 100.0);
  ASSERT_TRUE(pressure.correction().has_value());
  EXPECT_LT(std::abs(*pressure.correction()), 0.01);
  EXPECT_TRUE(lines.contains("channel pressure_cell_0|kPa|pressure"));
  EXPECT_TRUE(lines.contains("channel pressure_cell_2|kPa|pressure"));
  for (const char* meta : {"meta device_id=SIM-1", "meta application=quantorium", "meta channel_order=0,1,2",
                           "meta device_clock_offset_us=2500000", "meta device_clock_uncertainty_us=200",
                           "meta clock_anchor=device_timestamp_minus_sync_offset"}) {
    EXPECT_TRUE(lines.contains(meta)) << meta << "\n" << lines.join("\n").toStdString();
  }
  for (const auto& line : lines) EXPECT_FALSE(line.startsWith("meta") && line.contains("identification"));
  const auto samples = pressure.samples();
  ASSERT_EQ(samples.size(), 20);
  for (int i = 0; i < 20; ++i) {
    const auto fields = samples[i].split(' ');
    ASSERT_EQ(fields.size(), 4);
    const double at = fields[0].toDouble();
    // The 2 ms margin is small beside a wrong choice of exchange: the 2.6 s offset would place
    // samples 100 ms early, the 2.55 s one 50 ms early.
    EXPECT_GE(at, producedAt + 0.01 * i - 0.002) << "mapped through the best exchange";
    EXPECT_LE(at, producedBy + 0.01 * i + 0.002) << "mapped through the best exchange";
    EXPECT_DOUBLE_EQ(fields[1].toDouble(), 1.5 + i);
  }
  EXPECT_TRUE(other.lines().contains("meta clock_anchor=device_timestamp_unverified"));

  // Both calls come before the wait, since the marker receiver expects three samples and the start
  // gave only one.
  lsl->note("left heel strike");
  lsl->measurementEnded();
  ASSERT_TRUE(markers.finished()) << markers.errors() << markers.lines().join('\n').toStdString();
  const auto received = markers.samples();
  // The start's marker waited for this recorder, which connected after the start.
  ASSERT_EQ(received.size(), 3);
  EXPECT_TRUE(received[0].endsWith(" measurement_start")) << received[0].toStdString();
  EXPECT_TRUE(received[1].endsWith(" note:left heel strike")) << received[1].toStdString();
  EXPECT_TRUE(received[2].endsWith(" measurement_stop")) << received[2].toStdString();
  EXPECT_LT(received[0].split(' ')[0].toDouble(), received[1].split(' ')[0].toDouble());
  // The client is released some time after the stop, so events are pumped until it is gone, and
  // only then is the cubit closed.
  ASSERT_TRUE(pumpUntil([&] { return !service->hasClient(); }, std::chrono::seconds(20)));
  quantorium::testing::runTask(lsl->closeAndWait());
}

}  // namespace
}  // namespace quantorium::lsl
