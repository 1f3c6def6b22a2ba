/*
 * Drives the adjustment flow through its events over scripted mats, a scripted valve and a virtual
 * clock, and checks the published state, the calls the mats recorded and the log. A test sets
 * refusal or exception switches on a mat, sends an event, which also drains the event loop, and
 * then reads the result. The first group covers stored settings, error handling, pressure release
 * and closing; the second covers geometry, settings, warm-up and zeroing. Stored values, and mats
 * other than the default two, have to be in place before open(), which builds the flow from them.
 */
#include "adjustment_flow/adjustment_flow_bloc.h"

#include <gtest/gtest.h>

#include "adjustment_flow/adjustment_flow_settings.h"
#include "adjustment_flow/warmup_count_down.h"
#include "adjustment_flow_fixture.h"
#include "adjustment_records/adjustment_mask_session.h"
#include "mask_fixtures.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::AdjustmentFlowFixture;

class FlowHolderTest : public AdjustmentFlowFixture {};

// The fault: "adjustment or calibration error" releases, whichever way the repository took.
int releasesForErrors(const testing::LogCapture& log) {
  int n = 0;
  for (const auto& line : log.lines()) {
    // A line that also says "completed" is left out, so a release that logs its end with the same
    // reason still counts once.
    if (line.find("reason=adjustment or calibration error") != std::string::npos &&
        line.find("completed") == std::string::npos) {
      ++n;
    }
  }
  return n;
}

TEST_F(FlowHolderTest, AnEmptyStoreGivesTheDefaultsAndTheCycleCountIsHeldToItsRange) {
  open();
  EXPECT_EQ(state().requiredReferencePoints(), (std::vector<double>{0.0}));
  EXPECT_EQ(state().automatedRunSettleSeconds(), 5);
  EXPECT_FALSE(state().runAutomaticCalibrationAfterAdjustment());
  EXPECT_TRUE(state().forceManualManometerTara());
  EXPECT_EQ(state().automaticCalibrationCycleCount(), 1);
  EXPECT_FALSE(state().isUsingPredefinedReferencePoints());

  // Each pair is the value asked for and the value held: 0 and -3 rise to 1, 250 drops to 100, 42
  // passes unchanged. The store must receive the held value, not the one asked for.
  for (const auto& [asked, held] : std::vector<std::pair<int, int>>{{0, 1}, {250, 100}, {-3, 1}, {42, 42}}) {
    send(SetAutomaticCalibrationCycleCount{asked});
    EXPECT_EQ(state().automaticCalibrationCycleCount(), held) << asked;
    EXPECT_EQ(store->read("automaticCalibrationCycleCount"), nlohmann::ordered_json(held)) << asked;
  }
  // Written past the event, so here the reader itself has to raise 0 to 1.
  store->write("automaticCalibrationCycleCount", 0);
  EXPECT_EQ(readAutomaticCalibrationCycleCount(*store), 1);
}

TEST_F(FlowHolderTest, StoredSettingsOpenTheNextFlowAndAStoredValueOfTheWrongTypeRefusesIt) {
  store->write("requiredReferencePoints", nlohmann::ordered_json::array({0.0, 50.0, 100.0}));
  store->write("forceManualManometerTara", false);
  // Out of range on purpose: the limit has to apply on reading too, so the flow opens with 100.
  store->write("automaticCalibrationCycleCount", 250);
  open();
  EXPECT_EQ(state().requiredReferencePoints(), (std::vector<double>{0, 50, 100}));
  EXPECT_FALSE(state().forceManualManometerTara());
  EXPECT_EQ(state().automaticCalibrationCycleCount(), 100);
  EXPECT_TRUE(state().isExternalPressureControlConfigured());

  store->write("automatedRunSettleSeconds", "five");
  // open() assigns bloc only after create() has returned, so when create() throws, the first flow
  // stays in place and the fixture closes it at the end.
  EXPECT_ANY_THROW(open());
}

TEST_F(FlowHolderTest, ANewErrorTextPerSlotReleasesThePressureOnce) {
  open();
  // Capturing starts after open(), so lines logged while opening are not counted.
  testing::LogCapture log(zelvoLog());
  mats[0]->refuseZero = true;
  mats[1]->refuseZero = true;
  send(AdjustmentFlowZeroDevice{0});
  ASSERT_EQ(error(0), "Could not zero device: Failure(SensorControllerFailure(message: refused by the test device))");
  EXPECT_EQ(releasesForErrors(log), 1);
  // The valve was driven to zero and its regulation stopped.
  EXPECT_EQ(chamber.valveCalls, (std::vector<std::string>{"set 0.0", "stop"}));

  // The count goes 1, 1, 2: a first text in slot 0 releases, the same text there does not, and a
  // first text in slot 1 does.
  send(AdjustmentFlowZeroDevice{0});
  EXPECT_EQ(releasesForErrors(log), 1) << "the same text in the same slot";
  send(AdjustmentFlowZeroDevice{1});
  EXPECT_EQ(releasesForErrors(log), 2) << "a new text in another slot";
}

TEST_F(FlowHolderTest, AnExceptionInAHandlerReportsAnInternalErrorAndReleases) {
  // One mat, set before open(), which makes its own two only when the list is empty.
  mats = {mat("left-mat")};
  open();
  testing::LogCapture log(zelvoLog());
  // The mat throws while its measurement settings are made. warmupDevice() awaits that outside its
  // try block, so the exception reaches the flow instead of being logged there.
  mats[0]->throwOnMeasurementSettings = true;
  send(WarmupDevice{0});
  EXPECT_EQ(error(0), "Internal error");
  EXPECT_EQ(releasesForErrors(log), 1);
  // An index beyond the devices is refused the same way, never read.
  mats[0]->throwOnMeasurementSettings = false;
  send(AbortWarmUp{7});
  EXPECT_EQ(error(0), "Internal error");
}

TEST_F(FlowHolderTest, AnExceptionAfterAFailureKeepsThatFailureFirst) {
  mats = {mat("left-mat")};
  open();
  mats[0]->refuseZero = true;
  send(AdjustmentFlowZeroDevice{0});
  ASSERT_TRUE(state().errors()[0]);
  ASSERT_EQ(state().errors()[0]->kind, FlowErrorKind::couldNotZeroDevice);
  // The slot already holds the zeroing failure. The exception must not replace it but join its
  // followedBy list, which then has exactly one entry.
  mats[0]->throwOnMeasurementSettings = true;
  send(WarmupDevice{0});
  const auto& first = state().errors()[0];
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, FlowErrorKind::couldNotZeroDevice) << "the user still reads why the zero failed";
  ASSERT_EQ(first->followedBy.size(), 1u);
  EXPECT_EQ(first->followedBy[0].kind, FlowErrorKind::internalError);
}

TEST_F(FlowHolderTest, CloseReleasesTheReservationAlsoWhenAStepThrows) {
  open();
  EXPECT_TRUE(reservations->isReserved("left-mat"));
  EXPECT_TRUE(reservations->isReserved("right-mat"));
  mats[1]->throwOnStop = true;
  // The flow is passed as a parameter, not captured: parameters are copied into the coroutine
  // frame, while captures would be gone with the temporary closure. The result is true only if
  // closeFlow() throws with the mat's own text.
  testing::Pending<bool> closing([](std::shared_ptr<AdjustmentFlowBloc> flow) -> QCoro::Task<bool> {
    try {
      co_await flow->closeFlow();
    } catch (const std::exception& e) {
      co_return std::string(e.what()) == "stop failed";
    }
    co_return false;
  }(bloc));
  drain();
  ASSERT_TRUE(closing.done());
  EXPECT_TRUE(closing.value()) << "the exception reaches the closer";
  EXPECT_FALSE(reservations->isReserved("left-mat"));
  EXPECT_FALSE(reservations->isReserved("right-mat"));
  EXPECT_TRUE(bloc->isClosed());
  // The first mat was put back into hybrid mode before the second one failed.
  EXPECT_EQ(mats[0]->count("settings DataCollectionMode.hybrid 30"), 1);
}

TEST_F(FlowHolderTest, CloseStopsTheMatsPutsThemBackIntoHybridModeAndEndsTheWarmUps) {
  open();
  send(SetSensorSettings{TesmarSettings{3, 0, 1}, 20, 2.5});
  ASSERT_TRUE(state().isWarmingUp(0));
  // Held here as well, because the flow may drop its entry while closing and the count-down is
  // still asked about afterwards.
  auto timer = std::dynamic_pointer_cast<CountDownTimer>(state().warmupTimers()[0]->value());
  testing::Pending<bool> closing(closeQuietly(bloc));
  drain();
  ASSERT_TRUE(closing.done());
  EXPECT_FALSE(timer->isRunning());
  for (const auto& m : mats) {
    // At least one, not exactly one: both the ending warm-up and the close can send a stop.
    EXPECT_GE(m->count("stop"), 1);
    EXPECT_EQ(m->count("settings DataCollectionMode.hybrid 30"), 1);
  }
  EXPECT_FALSE(reservations->isReserved("left-mat"));
}

TEST_F(FlowHolderTest, WhileTheMaskSessionIsInReviewZeroingAndWarmUpAreDroppedButStepsBackAreHandled) {
  open();
  const auto geometry = testing::squareGridGeometry(1, 4);
  const auto configuration = testing::configurationOn("left-mat", geometry);
  DeviceConfigurations configurations{{"left-mat", configuration}};
  auto session = AdjustmentMaskSession::create(
      configurations, testing::maskOf({TesmarArea({testing::partOn(configuration, {0, 1})}, "A")}),
      AdjustmentMaskOperation::adjustment);
  ASSERT_TRUE(session.isSuccess());
  // Puts the review state in place directly, without going through the events that would lead
  // there.
  testing::StatePlacer::place(*bloc, state().withMaskSession(session.value().review()));
  send(ResetZero{});
  // Forgets the calls made so far, so the empty list checked below speaks only for the four events
  // that follow.
  mats[0]->calls.clear();
  send(AdjustmentFlowZeroDevice{0});
  send(WarmupDevice{0});
  send(FinishAddingRequiredReferencePoints{});
  send(AddMeasuredReferencePoint{0});
  EXPECT_TRUE(mats[0]->calls.empty());
  EXPECT_FALSE(state().isZeroing()[0]);
  EXPECT_FALSE(state().warmupTimers()[0]);
  EXPECT_FALSE(state().isBusy());

  // No warm-up is running, yet the abort is handled: it sets the mark and sends its stop without
  // looking at the count-down entry, so exactly one call is recorded.
  send(AbortWarmUp{0});
  EXPECT_TRUE(state().abortWarmUp()[0]);
  EXPECT_EQ(mats[0]->calls, (std::vector<std::string>{"stop"}));
}

class SensorPreparationTest : public AdjustmentFlowFixture {};

TEST_F(SensorPreparationTest, TheSecondMatRefusingTheSettingsStopsTheStepBeforeAnyWarmUp) {
  open();
  // In the scripted mat this switch refuses both the amplification and the gain call.
  mats[1]->refuseSettings = true;
  send(SetSensorSettings{TesmarSettings{3, 0, 1}, 20, 2.5});
  EXPECT_EQ(error(1), "Could not apply settings");
  EXPECT_FALSE(error(0));
  // The left mat accepted its settings, but the step ends at the right one, before the flow's
  // settings are published or a warm-up is queued.
  EXPECT_FALSE(state().isZeroed()[0]);
  EXPECT_FALSE(state().settingsDone());
  EXPECT_FALSE(state().settings());
  EXPECT_FALSE(state().isBusy());
  for (const auto& m : mats) EXPECT_EQ(m->count("start"), 0);
  EXPECT_EQ(state().warmupTimers(), (PerDevice<std::optional<WarmupEntry>>(2)));
}

TEST_F(SensorPreparationTest, EveryMatWarmsUpOnceForSixtySecondsInOnlineModeAt400Hz) {
  open();
  send(SetSensorSettings{TesmarSettings{3, 0, 1}, 15, 5});
  EXPECT_TRUE(state().settingsDone());
  EXPECT_EQ(state().settings(), (TesmarSettings{3, 0, 1}));
  EXPECT_EQ(state().pressureCutOff(), 15);
  EXPECT_EQ(state().pressureResolution(), 5);
  // Kept outside the state, which drops its entries when the warm-ups end.
  std::vector<std::shared_ptr<CountDownTimer>> timers;
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(state().isWarmingUp(i)) << i;
    timers.push_back(std::dynamic_pointer_cast<CountDownTimer>(state().warmupTimers()[i]->value()));
    EXPECT_EQ(timers.back()->remaining(), Duration(60s));
    EXPECT_EQ(mats[i]->count("settings DataCollectionMode.online 400"), 1);
  }
  // The entry already holds a count-down, so this request ends at the guard and no second start is
  // sent.
  send(WarmupDevice{0});
  EXPECT_EQ(mats[0]->count("start"), 1) << "a mat that warms up does not start again";

  // One second short of the 60 s, so both warm-ups must still be running; the next second ends
  // them.
  advance(59s);
  EXPECT_TRUE(state().isWarmingUp(0));
  EXPECT_EQ(timers[0]->remaining(), Duration(1s));
  advance(1s);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(state().warmupTimers()[i]) << i;
    // One stop for each mat, sent by the warm-up itself since no abort mark is set.
    EXPECT_EQ(mats[i]->count("stop"), 1) << i;
    EXPECT_FALSE(error(i));
  }
}

TEST_F(SensorPreparationTest, AnAbortedWarmUpNeverStartsAgainAndAFailedStartEndsWithItsError) {
  open();
  // The right mat accepts its measurement settings and refuses only the start, so its warm-up gets
  // as far as the count-down entry before it fails.
  mats[1]->refuseStart = true;
  send(WarmupDevice{0});
  send(WarmupDevice{1});
  EXPECT_EQ(error(1), "could not start warmup process");
  EXPECT_FALSE(state().warmupTimers()[1]) << "the failure entry is replaced by none at the end";

  send(AbortWarmUp{0});
  EXPECT_TRUE(state().abortWarmUp()[0]);
  EXPECT_FALSE(state().warmupTimers()[0]);
  send(WarmupDevice{0});
  // The one start is from before the abort; the mark turns the later request away.
  EXPECT_EQ(mats[0]->count("start"), 1);
  EXPECT_FALSE(state().warmupTimers()[0]);
}

TEST_F(SensorPreparationTest, MeasurementSettingsRefusedLeaveAFailureEntryToRetryFrom) {
  open();
  // Refused one step earlier than a refused start. Here the warm-up returns at once, so the
  // failure entry stays, and the guard lets a retry pass because only a success entry blocks it.
  mats[0]->refuseMeasurementSettings = true;
  send(WarmupDevice{0});
  EXPECT_EQ(error(0), "Could not set measurement settings: refused by the test device");
  ASSERT_TRUE(state().warmupTimers()[0]);
  EXPECT_TRUE(state().warmupTimers()[0]->isFailure());
  EXPECT_EQ(mats[0]->count("start"), 0);
  mats[0]->refuseMeasurementSettings = false;
  send(WarmupDevice{0});
  EXPECT_TRUE(state().isWarmingUp(0));
}

TEST_F(SensorPreparationTest, ZeroingSetsItsFlagsAndAFailureLeavesBothFalse) {
  open();
  send(AdjustmentFlowZeroDevice{0});
  EXPECT_TRUE(state().isZeroed()[0]);
  // send() drains the event loop, so the zeroing has ended by now and only the final flags can be
  // seen.
  EXPECT_FALSE(state().isZeroing()[0]);
  mats[1]->refuseZero = true;
  send(AdjustmentFlowZeroDevice{1});
  EXPECT_FALSE(state().isZeroed()[1]);
  EXPECT_FALSE(state().isZeroing()[1]);
  EXPECT_EQ(error(1), "Could not zero device: Failure(SensorControllerFailure(message: refused by the test device))");
  send(ResetZero{});
  EXPECT_EQ(state().isZeroed(), (std::vector<bool>{false, false}));
}

TEST_F(SensorPreparationTest, GeometriesCompleteTheStepOnlyWhenEveryMatHasOne) {
  open();
  auto geometry = testing::squareGridGeometry(1, 4);
  auto cells = geometry.allCells();
  // Cell 2 of the four is inactive, so the selected ids below are 0, 1 and 3.
  cells[2] = cells[2].withStatus(TesmarSensorCellStatus::inactive);
  geometry = geometry.withAllCells(cells);
  send(DeviceSelectConfiguration{0, testing::configurationOn("left-mat", geometry), std::filesystem::path("a.tesmarconfig")});
  EXPECT_FALSE(state().geometryDone());
  EXPECT_EQ(state().selectedCells()[0], (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(mats[0]->count("mask"), 1);
  // Asking to finish with one geometry of two leaves the step open.
  send(FinishAddingSensorGeometries{});
  EXPECT_FALSE(state().geometryDone());
  // A refused mask must leave the right mat without a geometry; otherwise the step would count as
  // complete.
  mats[1]->refuseMask = true;
  send(DeviceSelectConfiguration{1, testing::configurationOn("right-mat", geometry), std::nullopt});
  EXPECT_EQ(error(1), "Could not apply configuration mask");
  EXPECT_FALSE(state().geometries()[1]);
  mats[1]->refuseMask = false;
  // The second selection completes the step by itself, with no finishing event.
  send(DeviceSelectConfiguration{1, testing::configurationOn("right-mat", geometry), std::nullopt});
  EXPECT_TRUE(state().geometryDone());
  EXPECT_TRUE(state().userSelectedConfigurations()[1]);
  // A geometry file for the same mat replaces the configuration the user had chosen.
  send(AdjustmentFlowSetFile{geometry, std::filesystem::path("b.geometry"), 1});
  EXPECT_FALSE(state().userSelectedConfigurations()[1]);
}

// Two results to keep apart: a geometry whose cells are all inactive gives an empty list, while no
// geometry gives no list at all.
TEST(SelectedCellsTest, OnlyOkCellsInGeometryOrderAndNoneWithoutAGeometry) {
  auto geometry = testing::squareGridGeometry(1, 3);
  auto cells = geometry.allCells();
  for (auto& cell : cells) cell = cell.withStatus(TesmarSensorCellStatus::inactive);
  EXPECT_EQ(selectedCellIdsForGeometry(geometry.withAllCells(cells)), std::vector<int>{});
  EXPECT_EQ(selectedCellIdsForGeometry(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quantorium
