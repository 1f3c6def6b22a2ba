#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "foundation/clock.h"
#include "link/device/tesmar_wifi_device.h"
#include "lsl_session/tesmar_lsl_sources.h"
#include "tesmar_measurement_fixtures.h"

namespace quantorium::lsl {
namespace {

using namespace std::chrono_literals;

// Cells 7, 3 and 12 active and calibrated, 5 active without calibration, 9 calibrated but inactive.
TesmarConfiguration mixedConfiguration() {
  auto cell = [](int number, TesmarSensorCellStatus status) {
    return TesmarSensorCell("0", number + 1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, number, status);
  };
  std::vector<TesmarSensorCell> cells{cell(7, TesmarSensorCellStatus::ok), cell(3, TesmarSensorCellStatus::ok),
                                      cell(12, TesmarSensorCellStatus::ok), cell(5, TesmarSensorCellStatus::ok),
                                      cell(9, TesmarSensorCellStatus::inactive)};
  std::vector<AdjustmentCell> calibration;
  for (int id : {3, 7, 9, 12}) calibration.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{1000.0, 1000}}, 0);
  const auto base = quantorium::testing::calibratedGridConfiguration("X", 1, 1);
  return base.withSensorGeometry(base.sensorGeometry().withAllCells(cells)).withAdjustmentTable(AdjustmentTable(calibration));
}

TEST(TesmarLslSourcesTest, ClockAnchorTakesTheFastestExchangeAndTheEarliestOnATie) {
  struct Case {
    std::vector<std::int64_t> offsets, delays;
    std::int64_t offset, uncertainty;
  };
  for (const auto& c : std::vector<Case>{{{10, 20, 30, 40}, {900, 400, 400, 700}, 20, 200},
                                         {{10, 20}, {900}, 0, -1},
                                         {{}, {}, 0, -1}}) {
    TimeSync sync;
    sync.offsets = c.offsets;
    sync.roundTripDelays = c.delays;
    const auto anchor = lslClockAnchorOf(sync);
    EXPECT_EQ(anchor.offsetUs, c.offset);
    EXPECT_EQ(anchor.uncertaintyUs, c.uncertainty);
  }
  EXPECT_EQ(lslClockAnchorOf(std::nullopt).uncertaintyUs, -1);
}

// The configuration hash in the source id: equal configurations give equal codes, and a change
// that makes them unequal (a recalibration, a cell switched off, another cut-off) gives another.
TEST(TesmarLslSourcesTest, TheConfigurationHashChangesExactlyWithWhatMakesConfigurationsDiffer) {
  const auto base = mixedConfiguration();
  auto recalibrated = base.adjustmentTable().adjustmentCells();
  recalibrated[1] = AdjustmentCell(recalibrated[1].cellId(), {{1000.0, 1001}}, 0);
  auto cells = base.sensorGeometry().allCells();
  auto outlined = cells;
  outlined[0] = outlined[0].withPolygonVectors({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}});
  auto switchedOff = cells;
  switchedOff[0] = switchedOff[0].withStatus(TesmarSensorCellStatus::inactive);
  struct Case {
    const char* what;
    TesmarConfiguration configuration;
  };
  for (const auto& c : std::vector<Case>{
           {"the same", mixedConfiguration()},
           {"another outline only", base.withSensorGeometry(base.sensorGeometry().withAllCells(outlined))},
           {"one reading recalibrated", base.withAdjustmentTable(AdjustmentTable(recalibrated))},
           {"a cell switched off", base.withSensorGeometry(base.sensorGeometry().withAllCells(switchedOff))},
           {"another cut-off", base.withPressureCutOffkPa(base.pressureCutOffkPa() + 1)},
       }) {
    EXPECT_EQ(lslConfigurationHash(c.configuration) == lslConfigurationHash(base), c.configuration == base) << c.what;
  }
}

TEST(TesmarLslSourcesTest, ChannelsAreTheActiveCalibratedCellsInScanningOrderAndUnsendableFramesAreEmpty) {
  VirtualClock clock;
  StreamController<AdjustedTesmarFrame> adjusted;
  const auto configuration = mixedConfiguration();
  const auto source = tesmarLslSource(configuration, "D7", adjusted.stream(), "m-1", std::nullopt, 50, 4, clock);
  const auto& d = source.description;
  ASSERT_EQ(d.channels().size(), 3u);
  EXPECT_EQ(d.channels()[0], (LslChannel{"pressure_cell_3", "kPa", "pressure"}));
  EXPECT_EQ(d.channels()[2].label, "pressure_cell_12");
  EXPECT_EQ(d.metadataValue("channel_order"), "3,7,12");
  EXPECT_EQ(d.metadataValue("clock_anchor"), "device_timestamp_unverified");
  EXPECT_EQ(d.metadataValue("device_clock_uncertainty_us"), "-1");
  EXPECT_EQ(d.name(), "TESMAR D7 pressure");
  EXPECT_EQ(d.sourceId(), "quantorium:D7:m-1:" + std::to_string(lslConfigurationHash(configuration)) + ":4");
  EXPECT_EQ(lslConfigurationHash(configuration), lslConfigurationHash(mixedConfiguration()));
  EXPECT_EQ(d.metadata().size(), 8u) << "ids only: nothing of the measurement's identification";

  std::vector<std::vector<LslAcquiredFrame>> out;
  auto subscription = source.frames.listen([&](const auto& frames) { out.push_back(frames); });
  std::vector<double> pressures(13, 1.0);
  pressures[7] = 7.5;
  const TesmarFrame raw(DateTime::nowUtc(), TesmarFrame::RawValues(13, 1), 40);
  adjusted.add(AdjustedTesmarFrame(raw, pressures));
  auto withNan = pressures;
  withNan[12] = std::nan("");
  adjusted.add(AdjustedTesmarFrame(raw, withNan));
  adjusted.add(AdjustedTesmarFrame(raw, std::vector<double>(12, 1.0)));  // cell 12 missing
  adjusted.add(AdjustedTesmarFrame(TesmarFrame(DateTime::nowUtc(), TesmarFrame::RawValues{}, 41), pressures));
  adjusted.add(AdjustedTesmarFrame(raw.withFrameNumber(-1), pressures));
  ASSERT_EQ(out.size(), 5u);
  ASSERT_EQ(out[0].size(), 1u);
  EXPECT_EQ(out[0][0].counter, 40);
  EXPECT_EQ(out[0][0].values, (std::vector<double>{1.0, 7.5, 1.0}));
  EXPECT_EQ(out[0][0].acquiredAt, clock.now()) << "without a sync: the computer's time";
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_TRUE(out[i].empty()) << i;
}

// A frame's time is the device's time of it, moved onto the computer's clock by the sync, or
// without one by the difference of the two clocks at the first frame: frames that arrive in a
// burst keep the device's spacing. A clock set while the device streams moves the difference.
TEST(TesmarLslSourcesTest, EachFrameKeepsTheDevicesTimeOfItMovedOntoTheComputersClock) {
  const auto configuration = mixedConfiguration();
  const std::vector<double> pressures(13, 1.0);
  for (const bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "synced" : "no sync");
    VirtualClock clock;
    // The first frame taken 40 ms before it arrives.
    const std::int64_t deviceStartUs = toMicrosecondsSinceEpoch(clock.now()) - 40'000;
    StreamController<AdjustedTesmarFrame> adjusted;
    std::optional<TimeSync> sync;
    if (synced) sync = TimeSync{{0}, {0}, {0}, {600}, {1'500}};
    const auto source = tesmarLslSource(configuration, "D7", adjusted.stream(), "m-1", sync, 100, 4, clock);
    std::vector<LslAcquiredFrame> out;
    auto subscription = source.frames.listen([&](const auto& frames) { out.insert(out.end(), frames.begin(), frames.end()); });
    const auto arrived = clock.now();
    for (int i = 0; i < 3; ++i) {
      adjusted.add(AdjustedTesmarFrame(
          TesmarFrame(DateTime::utc(deviceStartUs + 10'000 * i), TesmarFrame::RawValues(13, 1), 40 + i), pressures));
      clock.advance(std::chrono::milliseconds(45));  // arriving late and unevenly
    }
    ASSERT_EQ(out.size(), 3u);
    const auto first = synced ? fromMicrosecondsSinceEpoch(deviceStartUs - 1'500) : arrived;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i].acquiredAt, first + std::chrono::milliseconds(10 * i)) << i;

    // Its clock set three years back while it streams: the frames go on from their arrival.
    const std::int64_t setBackUs = deviceStartUs - 98'000'000'000'000;
    const auto setAt = clock.now();
    for (int i = 0; i < 2; ++i) {
      adjusted.add(AdjustedTesmarFrame(
          TesmarFrame(DateTime::utc(setBackUs + 10'000 * i), TesmarFrame::RawValues(13, 1), 43 + i), pressures));
      clock.advance(std::chrono::milliseconds(45));
    }
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[3].acquiredAt, setAt);
    EXPECT_EQ(out[4].acquiredAt, setAt + std::chrono::milliseconds(10));

    // A frame whose time would come after its arrival (the clock set ahead, or a sync's error)
    // is taken at its arrival, and so are those after it, by their spacing.
    const auto aheadAt = clock.now();
    for (int i = 0; i < 2; ++i) {
      adjusted.add(AdjustedTesmarFrame(
          TesmarFrame(DateTime::utc(setBackUs + 5'000'000 + 10'000 * i), TesmarFrame::RawValues(13, 1), 45 + i),
          pressures));
      clock.advance(std::chrono::milliseconds(30));
    }
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[5].acquiredAt, aheadAt);
    EXPECT_EQ(out[6].acquiredAt, aheadAt + std::chrono::milliseconds(10));
  }
}

// A device streaming 100 frames a second for an hour, each frame on the way 1 to 5 ms and now and
// then 30 ms, in order. However its clock runs and wherever its offset starts, every frame is
// taken within a frame period of the moment the computer's clock says it was sampled once the
// offset has settled, never after it arrived and never before the frame before it. A first frame
// that came late brings the frames due meanwhile with it: those can only be taken at their
// arrival.
TEST(TesmarLslSourcesTest, FramesStayOnTheComputersClockWhicheverWayTheDevicesClockRunsAndWhereverItStarts) {
  struct Case {
    const char* what;
    double ppm;                    // the device's clock against the computer's
    std::int64_t syncErrorUs;      // the start sync's offset less the true one; none when absent
    bool synced;
    std::int64_t firstLateUs;      // the first frame's extra time on the way
    int settleSeconds;             // frames before are not judged by their error
  };
  const std::vector<Case> cases = {
      {"200 ppm slow", -200, 0, false, 0, 0},
      {"200 ppm fast", 200, 0, false, 0, 0},
      {"200 ppm slow, synced", -200, 0, true, 0, 0},
      {"200 ppm fast, synced", 200, 0, true, 0, 0},
      {"a sync 30 ms too small", 50, -30'000, true, 0, 0},
      {"the first frame 200 ms late", 0, 0, false, 200'000, 1},
      {"the first frame 200 ms late, 200 ppm slow", -200, 0, false, 200'000, 1},
  };
  constexpr std::int64_t kPeriodUs = 10'000;
  constexpr std::int64_t kFrames = 360'000;
  const SystemTime computerStart = fromMicrosecondsSinceEpoch(1'800'000'000'000'000);
  const std::int64_t trueOffsetUs = -30'000'000;  // the device's clock 30 s behind at the start
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LslDeviceClock deviceClock(c.synced ? std::optional(std::chrono::microseconds(trueOffsetUs + c.syncErrorUs))
                                        : std::nullopt);
    std::uint32_t noise = 12345;
    SystemTime lastArrived = computerStart, lastTaken{};
    double worstUs = 0;
    std::int64_t worstFrame = 0;
    for (std::int64_t k = 0; k < kFrames; ++k) {
      // Sampled when the device's clock reaches its k-th period.
      const double sampledUs = static_cast<double>(k * kPeriodUs) / (1 + c.ppm * 1e-6);
      const SystemTime sampled = computerStart + std::chrono::microseconds(std::llround(sampledUs));
      const SystemTime deviceTime = computerStart + std::chrono::microseconds(trueOffsetUs + k * kPeriodUs);
      noise = noise * 1103515245u + 12345u;
      std::int64_t wayUs = 1'000 + (noise >> 8) % 4'000 + ((noise >> 4) % 50 == 0 ? 30'000 : 0);
      if (k == 0) wayUs += c.firstLateUs;
      const SystemTime arrived = std::max(lastArrived, sampled + std::chrono::microseconds(wayUs));
      const SystemTime taken = deviceClock.acquiredAt(deviceTime, arrived);
      ASSERT_LE(taken, arrived) << "frame " << k;
      if (k > 0) ASSERT_GE(taken, lastTaken) << "frame " << k;
      if (k * kPeriodUs >= c.settleSeconds * 1'000'000LL) {
        const double errorUs = std::abs(static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(taken - sampled).count()));
        if (errorUs > worstUs) {
          worstUs = errorUs;
          worstFrame = k;
        }
      }
      lastArrived = arrived;
      lastTaken = taken;
    }
    std::printf("%s: at most %.0f us from the sampling, at frame %lld\n", c.what, worstUs, static_cast<long long>(worstFrame));
    EXPECT_LT(worstUs, kPeriodUs) << "at frame " << worstFrame << " of " << kFrames;
  }
}

// The computer's clock set back 194 ms while a device streams (a time service's step): a frame
// that arrives after it is not taken before the frame before it, and the frames go on by the
// device's spacing once the clock has caught up.
TEST(TesmarLslSourcesTest, AComputersClockSetBackDoesNotTakeAFrameBeforeTheOneBeforeIt) {
  LslDeviceClock deviceClock;
  const SystemTime start = fromMicrosecondsSinceEpoch(1'800'000'000'000'000);
  std::vector<SystemTime> taken;
  for (int k = 0; k < 100; ++k) {
    const auto deviceTime = start + std::chrono::milliseconds(10 * k);
    const auto arrived = deviceTime + 1ms - (k > 10 ? 194ms : 0ms);
    taken.push_back(deviceClock.acquiredAt(deviceTime, arrived));
  }
  for (std::size_t k = 1; k < taken.size(); ++k) EXPECT_GE(taken[k], taken[k - 1]) << "frame " << k;
  EXPECT_EQ(taken[99] - taken[98], 10ms);
}

// A stream declares the rate its samples are pushed at, as a reader of another program splits
// and smooths their times by it: a mat streaming below its sampling rate passes every so many of
// its frames (100 Hz streaming at 30 gives every third, 33.3 Hz), one streaming at or above it
// passes them all. The sampling rate is the effective rate of its sampling-rate information
// (which the connection keeps to a rate set after connect), else its fixed rate.
TEST(TesmarLslSourcesTest, EachStreamDeclaresTheRateItsFramesArriveAt) {
  struct Case {
    double effective;
    int set;  // the fixed rate the properties hold; 0: none (averaging governs)
    int streaming;
    double declared;
  };
  const std::vector<Case> cases = {
      {100, 0, 30, 100.0 / 3}, {100, 0, 100, 100}, {100, 0, 150, 100}, {400, 0, 200, 200},
      {200, 0, 60, 200.0 / 3}, {100, 0, 0, 100},   {100, 0, 45, 50},   {500, 500, 500, 500},
      {400, 400, 1000, 400},   {500, 500, 100, 100}, {0, 200, 0, 200}, {10, 30, 30, 10},
  };
  VirtualClock clock;
  StreamController<AdjustedTesmarFrame> adjusted;
  TesmarMeasuringStateMeasuring measuring;
  measuring.measurementId = "m-1";
  const auto configuration = quantorium::testing::calibratedGridConfiguration("A", 1, 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ConnectedDeviceProperties properties;
    properties.samplingRateInfo.effectiveSamplingRate = cases[i].effective;
    properties.sampleRateInHz = cases[i].set;
    properties.measurementSettings = TesmarMeasurementSettings(DataCollectionMode::hybrid, std::nullopt, cases[i].streaming);
    const auto id = "D" + std::to_string(i);
    measuring.deviceToMeasuringInfo.emplace_back(
        std::make_shared<ConnectedTesmarDevice>(
            TesmarWifiDevice::available("127.0.0.1", "host-" + id, id, "10.0.0.7", "Mat " + id, 4000), properties),
        MeasuringInfo{configuration, {}, adjusted.stream()});
  }
  LslStreamIdentities identities;
  const auto sources = tesmarLslSources(measuring, {}, identities, clock);
  ASSERT_EQ(sources.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::to_string(cases[i].effective) + " Hz reported, " + std::to_string(cases[i].set) +
                 " Hz set, streaming at " + std::to_string(cases[i].streaming));
    EXPECT_DOUBLE_EQ(sources[i].description.nominalRate(), cases[i].declared);
  }
  EXPECT_EQ(lslPushRate(0, 30), 0) << "no rate holds: irregular";
}

}  // namespace
}  // namespace quantorium::lsl
