/*
 * Runs the separate steps of an automatic calibration directly on the bloc: uploading
 * configurations, zeroing, starting a measurement, preparing a device, capturing frames and naming
 * why a run was interrupted. Each asynchronous step is held in a Pending while the test moves a
 * virtual clock, so delays and time limits are checked to within milliseconds. Mats are told to
 * refuse a call, and states are placed straight into the bloc, to reach failures without playing a
 * whole run. Captured frames take two paths: all go to the file, while adjusted ones are produced
 * for a listening measurement window.
 */
#include <gtest/gtest.h>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow_fixture.h"
#include "mask_fixtures.h"
#include "recording/tesmar_measurement_serializer.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::AdjustmentFlowFixture;

class CalibrationBlocksTest : public AdjustmentFlowFixture {
 protected:
  // Each of the four cells reads 100 counts at 0 kPa and 1100 at 100 kPa, so ten counts make one
  // kPa: raw 600 is (600 - 100) / 10 = 50 kPa. The pressures expected below follow from this
  // table.
  TesmarConfiguration configuration() const {
    const auto geometry = testing::squareGridGeometry(1, 4);
    std::vector<AdjustmentCell> cells;
    for (int id = 0; id < 4; ++id) cells.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{0, 100}, {100, 1100}}, 100);
    return testing::configurationOn("left-mat", geometry).withAdjustmentTable(AdjustmentTable(cells));
  }
  // Replaces the configurations in the current state without sending an event, so the steps under
  // test find them as if the earlier flow had set them.
  void withConfigurations(PerDevice<std::optional<TesmarConfiguration>> configurations) {
    testing::StatePlacer::place(*bloc, state().withConfigurations(std::move(configurations)));
  }
  // Virtual time moves first, so timers inside the step can fire before the wait. The result is a
  // reference into the Pending, which must outlive its use. A failed wait is reported with EXPECT
  // because ASSERT can't be used in a function that returns a value.
  template <class T>
  const T& finish(testing::Pending<T>& pending, Duration virtualTime = 10s) {
    advance(virtualTime);
    EXPECT_TRUE(pending.waitDone());
    return pending.value();
  }
};

TEST_F(CalibrationBlocksTest, AFailedUploadTakesTheDeviceOutOfTheRunAndTheOthersGoOn) {
  open();
  withConfigurations({configuration(), configuration()});
  // Only the right mat refuses, so the step as a whole still succeeds with one device left.
  mats[1]->refuseUpload = true;
  testing::Pending<bool> uploading(bloc->uploadAutomaticCalibrationConfigurations());
  EXPECT_TRUE(finish(uploading));
  EXPECT_EQ(error(1), "Could not upload automatic calibration configuration");
  EXPECT_FALSE(error(0));
  EXPECT_TRUE(bloc->deviceTakesPartInCalibration(0));
  EXPECT_FALSE(bloc->deviceTakesPartInCalibration(1));
  EXPECT_EQ(mats[0]->count("upload configuration/automatic_calibration_Mat left.tesmarconfig"), 1);
  EXPECT_TRUE(std::filesystem::exists(storage->tesmarConfigDirPath() / "automatic_calibration_Mat left.tesmarconfig"));

  // The right mat is already out of the run, so refusing the left one as well leaves nobody, and
  // only then does the step return false and set the failed status.
  mats[0]->refuseUpload = true;
  testing::Pending<bool> again(bloc->uploadAutomaticCalibrationConfigurations());
  EXPECT_FALSE(finish(again)) << "no device is left";
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration failed");
}

TEST_F(CalibrationBlocksTest, AMissingConfigurationFailsTheRunBeforeAnyUpload) {
  open();
  // The gap is at the first device while the second is complete. The zero upload count for the
  // right mat shows that all configurations are checked before the first upload.
  withConfigurations({std::nullopt, configuration()});
  testing::Pending<bool> uploading(bloc->uploadAutomaticCalibrationConfigurations());
  EXPECT_FALSE(finish(uploading));
  EXPECT_EQ(error(0), "Missing configuration for automatic calibration");
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration failed");
  EXPECT_EQ(mats[1]->count("upload configuration/automatic_calibration_Mat right.tesmarconfig"), 0);
}

TEST_F(CalibrationBlocksTest, ZeroingStopsAtTheFirstFailureAndTheStartIsRetriedOnce) {
  open();
  mats[0]->refuseZero = true;
  testing::Pending<bool> zeroing(bloc->zeroDevicesForAutomaticCalibration());
  // No virtual time passes here: a refused zeroing must come back at once, without a retry delay.
  EXPECT_FALSE(finish(zeroing, 0s));
  EXPECT_EQ(mats[1]->count("zero"), 0);
  // The next line dereferences the optional error, so the test has to stop here if there is none.
  ASSERT_TRUE(error(0));
  EXPECT_TRUE(error(0)->starts_with("Could not zero device: Failure("));

  testing::LogCapture log(zelvoLog());
  // Unlike the flags, this is a count: one start is refused and the next accepted.
  mats[1]->refuseStarts = 1;
  testing::Pending<std::optional<Result<std::monostate, Stream<TesmarFrame>>>> starting(
      bloc->startMeasurementForAutomaticCalibration(bloc->state().devices()[1]));
  // The two delays add up to 750 ms. At 740 ms the second start is still 10 ms away, and the 20 ms
  // that follow bring the clock to 760 ms, just past it.
  advance(740ms);
  EXPECT_FALSE(starting.done()) << "250 ms, then 500 ms before the second start";
  advance(20ms);
  ASSERT_TRUE(starting.done());
  ASSERT_TRUE(starting.value());
  EXPECT_TRUE(starting.value()->isSuccess());
  EXPECT_EQ(mats[1]->count("start"), 2);
  // Two stops stand against two starts: the retry puts one more stop before its second attempt.
  EXPECT_EQ(mats[1]->count("stop"), 2);
  EXPECT_TRUE(log.contains("Automatic calibration startMeasurement failed, retrying after an extra stop on right-mat"));
}

TEST_F(CalibrationBlocksTest, DevicePreparationNamesTheStepThatFailed) {
  open();
  mats[0]->refuseMask = true;
  // The bloc and the configuration are passed as parameters, not captured. A coroutine keeps its
  // parameters in its own frame, while captures live in the lambda object, a temporary that is
  // gone after this statement even if the coroutine is still suspended.
  testing::Pending<std::string> preparing([](std::shared_ptr<AdjustmentFlowBloc> flow, TesmarConfiguration c) -> QCoro::Task<std::string> {
    try {
      co_await flow->prepareDeviceForMeasurementConfiguration(0, c);
    } catch (const std::exception& e) {
      // The exception becomes a plain string that the test can compare; an empty string means that
      // nothing was thrown.
      co_return std::string(e.what());
    }
    co_return std::string();
  }(bloc, configuration()));
  drain();
  ASSERT_TRUE(preparing.done());
  EXPECT_EQ(preparing.value(), "Bad state: Could not apply cycle geometry for left-mat");
}

TEST_F(CalibrationBlocksTest, ACaptureNumbersFromZeroWritesEveryFrameAndAdjustsOnlyForAWindow) {
  // With a reported rate of 0 the capture falls back to 20 Hz. The first five frames are sent 50
  // ms apart, which is that rate.
  effectiveRateHz = 0;
  open();
  StreamController<TesmarFrame> device;
  auto capture = bloc->startAutomaticCalibrationMeasurementCapture(configuration(), 0, device.stream());
  EXPECT_EQ(capture.sampleRateInHz, 20.0) << "no rate reported";
  std::int64_t number = 500;
  // The device counts from 500, so its numbers can't be confused with the capture's own, which
  // start at 0.
  auto send = [&] { device.add(TesmarFrame(DateTime::fromSystemTime(clock.now(), false), {100, 600, 1100, 100}, number++)); };
  for (int i = 0; i < 5; ++i) {
    send();
    advance(50ms);
  }
  // Five raw frames have gone through by now, but pressures are only worked out once someone
  // listens to the adjusted stream.
  EXPECT_EQ(capture.stats->adjustedSeen, 0) << "nobody listened";

  chamber.reading = 50;
  testing::Pending<CalibrationMeasurementWindow> window(
      bloc->collectCalibrationMeasurementWindow({capture.adjustedFrames()}, 50));
  // Time moves before each frame, so the first arrives 100 ms after the window was asked for and
  // the tenth after one second. The 1200 ms that follow let the window close.
  for (int i = 0; i < 10; ++i) {
    advance(100ms);
    send();
  }
  advance(1200ms);
  ASSERT_TRUE(window.done());
  const auto& frames = window.value().frames;
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].size(), 10u);
  // Frames 0 to 4 passed before the window opened, so its first frame is number 5.
  EXPECT_EQ(frames[0].front().frameNumber(), 5) << "renumbered from the capture's first frame";
  EXPECT_DOUBLE_EQ(frames[0].front().pressures()[1], 50);
  EXPECT_FALSE(window.value().manometer.rejected);
  EXPECT_EQ(window.value().manometer.averagePressureKpa, 50);
  EXPECT_EQ(capture.stats->adjustedSeen, 10);
  // Five frames before the window and ten inside it make 15 raw and 10 adjusted. The last one is
  // 500 + 14 = 514 to the device and 14 to the capture.
  EXPECT_EQ(capture.stats->rawSeen, 15);
  EXPECT_EQ(capture.stats->lastRawFrame, 514) << "the device's own number";
  EXPECT_EQ(capture.stats->lastAdjustedFrame, 14);

  testing::Pending<AutomaticCalibrationMeasurementCapture::WriteResult> finishing(
      bloc->finishAutomaticCalibrationCapture(capture));
  ASSERT_TRUE(finishing.waitDone());
  ASSERT_TRUE(finishing.value().isSuccess());
  auto read = testing::runTask(
      TesmarMeasurementDeserializer().partialMeasurementByFrameNumber(1'000'000, finishing.value().value()));
  ASSERT_TRUE(read.isSuccess());
  ASSERT_EQ(read.value().sensorData().size(), 1u);
  const auto& [header, written] = *read.value().sensorData().begin();
  EXPECT_EQ(header.samplePeriod(), Duration(50ms)) << "written at 20 Hz";
  // The file holds all 15 frames, including the five that came while no window was open.
  ASSERT_EQ(written.size(), 15u);
  EXPECT_EQ(written.front().frameNumber(), 0);
  EXPECT_EQ(written.back().frameNumber(), 14);
}

TEST_F(CalibrationBlocksTest, EachWindowHoldsItsOwnPressuresWhileLaterWindowsReuseFreedMemory) {
  open();
  StreamController<TesmarFrame> device;
  auto capture = bloc->startAutomaticCalibrationMeasurementCapture(configuration(), 0, device.stream());
  std::int64_t number = 0;
  // Collects one window of four equal frames, 100 ms apart, then gives it 1700 ms to close. An
  // unfinished window yields an empty list, on which pressuresOf throws at its at(0) call, so the
  // test fails instead of reading past the end.
  auto window = [&](TesmarFrame::RawValues values) {
    testing::Pending<CalibrationMeasurementWindow> pending(
        bloc->collectCalibrationMeasurementWindow({capture.adjustedFrames()}, 50));
    for (int i = 0; i < 4; ++i) {
      advance(100ms);
      device.add(TesmarFrame(DateTime::fromSystemTime(clock.now(), false), values, number++));
    }
    advance(1700ms);
    EXPECT_TRUE(pending.done());
    return pending.done() ? pending.value().frames : std::vector<std::vector<AdjustedTesmarFrame>>{};
  };
  // Copies the pressures out as doubles, so two windows are compared by value, not by where their
  // frames lie in memory.
  auto pressuresOf = [](const std::vector<std::vector<AdjustedTesmarFrame>>& frames) {
    std::vector<std::vector<double>> all;
    for (const auto& frame : frames.at(0)) all.emplace_back(frame.pressures().begin(), frame.pressures().end());
    return all;
  };
  using Rows = std::vector<std::vector<double>>;
  // The first window stays held while the second is collected. Their cells differ, so any shared
  // storage would show: raw 100, 600, 1100, 100 reads 0, 50, 100, 0 kPa.
  auto first = window({100, 600, 1100, 100});
  auto second = window({1100, 100, 600, 100});
  EXPECT_EQ(pressuresOf(first), Rows(4, {0, 50, 100, 0})) << "a later window never writes into a held one";
  EXPECT_EQ(pressuresOf(second), Rows(4, {100, 0, 50, 0}));
  // Dropping both windows frees their frames, so the third may get the same memory back and must
  // not show the old pressures.
  first.clear();
  second.clear();
  EXPECT_EQ(pressuresOf(window({600, 600, 1100, 100})), Rows(4, {50, 50, 100, 0})) << "freed lists are written anew";
  // Three windows of four frames each, with none adjusted between them.
  EXPECT_EQ(capture.stats->adjustedSeen, 12);
  testing::Pending<AutomaticCalibrationMeasurementCapture::WriteResult> finishing(
      bloc->finishAutomaticCalibrationCapture(capture));
  ASSERT_TRUE(finishing.waitDone());
}

TEST_F(CalibrationBlocksTest, AFileNotWrittenWithinTenSecondsOfTheFinishIsForcedToComplete) {
  open();
  // A capture whose writer still waits for a stream that never ends.
  AutomaticCalibrationMeasurementCapture capture;
  capture.stats = std::make_shared<CalibrationCaptureStats>();
  capture.rawFrames = std::make_shared<StreamController<TesmarFrame>>();
  capture.adjusted = std::make_shared<StreamController<AdjustedTesmarFrame>>();
  capture.rawSubscription = std::make_shared<Subscription>();
  capture.serializer = TesmarMeasurementSerializer::create(clock);
  capture.sampleRateInHz = 20;
  // This stream belongs to the test, not to the capture, so when the finish closes the capture's
  // own streams the serializer still waits for more.
  StreamController<TesmarFrame> neverEnding;
  std::vector<TesmarDeviceRecording> recorded;
  recorded.push_back({configuration(), neverEnding.stream(), TesmarMeasurementInformation{20}});
  auto writing = capture.serializer->pipeMeasurementIntoFile(dir.path() / "stuck.tesmar", "stuck", nullptr, std::move(recorded));
  // The frame goes to the serializer past the capture's counters, which is why the log line below
  // reports zero frames seen and null for both last numbers.
  neverEnding.add(TesmarFrame(DateTime::fromSystemTime(clock.now(), false), {100, 100, 100, 100}, 0));
  testing::LogCapture log(zelvoLog());
  testing::Pending<AutomaticCalibrationMeasurementCapture::WriteResult> finishing(
      bloc->finishAutomaticCalibrationCapture(capture));
  // Stops 10 ms short of the ten second limit; the next 20 ms step over it.
  advance(9990ms);
  EXPECT_FALSE(finishing.done());
  advance(20ms);
  ASSERT_TRUE(finishing.waitDone());
  EXPECT_TRUE(finishing.value().isSuccess());
  EXPECT_TRUE(log.contains("Automatic calibration capture timed out while waiting for Mat left; forcing serializer "
                           "completion. rawSeen=0 adjustedSeen=0 collectedTotal=0 lastRawFrame=null lastAdjustedFrame=null"));
}

TEST_F(CalibrationBlocksTest, TheInterruptionReasonNamesEachErrorOnce) {
  open();
  auto errors = state().errors();
  // The spaces around this text differ from the next one, so the single mention expected below
  // needs both trimming and comparing.
  errors[0] = FlowError::reason(" Valve lost ");
  errors[1] = FlowError::reason("Valve lost");
  testing::StatePlacer::place(*bloc, state().withErrors(errors));
  EXPECT_EQ(bloc->automaticCalibrationInterruptionReason(), "Error: Valve lost");
  // A reason of blanks only counts as none, so the text of the pressure control is used in its
  // place.
  testing::StatePlacer::place(
      *bloc, state()
                 .withErrors(PerDevice<std::optional<FlowError>>{FlowError::reason("  "), std::nullopt})
                 .withExternalPressureControlSnapshot({ExternalPressureControlPhase::error, std::string(" No answer "), {}, {}, {}}));
  EXPECT_EQ(bloc->automaticCalibrationInterruptionReason(), "Pressure control error: No answer");
  // With an empty snapshot only the blank error is left, and the general text takes over.
  testing::StatePlacer::place(*bloc, state().withExternalPressureControlSnapshot({}));
  EXPECT_EQ(bloc->automaticCalibrationInterruptionReason(), "Stopped before completion");
  send(AbortAdjustmentFlow{});
  EXPECT_TRUE(state().shouldAbortAdjustmentFlow());
  EXPECT_EQ(bloc->automaticCalibrationInterruptionReason(), "Stopped by user");
}

}  // namespace
}  // namespace quantorium
