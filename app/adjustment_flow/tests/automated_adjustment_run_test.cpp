/*
 * Takes automated runs from start to end on simulated time. For each open pressure, in rising
 * order, the flow sets the valve, counts the settle time down, compares the manometer with the
 * target, waits at zero for the user's tare if that is asked for, and captures the level. The
 * tests follow a run through its status text, its count-down and the calls the valve received, and
 * place failures in the chamber between two steps. A run ends as finished, cancelled or stopped:
 * cancelling keeps the pressure, while a hardware failure has to zero the valve and then stop it.
 */
#include <gtest/gtest.h>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow_fixture.h"
#include "mask_fixtures.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::AdjustmentFlowFixture;

using Points = std::vector<double>;

const std::string kTaraPrompt(kManualManometerTaraPrompt);

// What the screens saw: the run's status line with the count-down, one entry per change.
struct Timeline {
  // A missing status is written as "-", and a count-down is added in brackets, as in "Settling at
  // 0.00 kPa [3]".
  std::vector<std::string> entries;
  Subscription subscription;

  // States also arrive for changes that touch neither the text nor the count-down, so an entry
  // equal to the last one is dropped. The listener holds this object's address, so a timeline must
  // stay where it is while it listens. Following a new flow replaces the subscription but keeps
  // the entries collected so far.
  void follow(AdjustmentFlowBloc& flow) {
    subscription = flow.stream().listen([this](const AdjustmentFlowState& s) {
      std::string entry = s.automatedRunStatusMessage().value_or("-");
      if (s.automatedRunRemainingSettleSeconds()) entry += " [" + std::to_string(*s.automatedRunRemainingSettleSeconds()) + "]";
      if (entries.empty() || entries.back() != entry) entries.push_back(entry);
    });
  }
  bool contains(const std::string& entry) const {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  }
};

class AutomatedRunTest : public AdjustmentFlowFixture {
 protected:
  // Leaves the flow with its tables started and the run not yet begun. The timeline is attached
  // last, so that its first entry is the start of the run and not a step of the set-up.
  void begin(Points points, int settleSeconds, bool forceTara = true,
             ExternalPressureControlAppConfig pressure = testing::configuredPressureControl()) {
    open(pressure);
    prepare(testing::squareGridGeometry(1, 4));
    send(SetRequiredReferencePoints{std::move(points)});
    send(FinishAddingRequiredReferencePoints{});
    send(SetAutomatedRunSettleSeconds{settleSeconds});
    send(SetForceManualManometerTara{forceTara});
    timeline.follow(*bloc);
  }
  // Compares the whole text of a call, so the argument needs the valve's format, such as "set
  // 50.0".
  int valveSets(const std::string& call) const {
    return static_cast<int>(std::count(chamber.valveCalls.begin(), chamber.valveCalls.end(), call));
  }
  // Leaves out the "stop" calls and keeps the order, so that a test can compare the pressures sent
  // out one after another.
  std::vector<std::string> valveSetsInOrder() const {
    std::vector<std::string> sets;
    for (const auto& call : chamber.valveCalls) {
      if (call.starts_with("set ")) sets.push_back(call);
    }
    return sets;
  }

  // A status or a list that is not there yet compares unequal, so both helpers can be polled
  // before the first step has happened.
  bool statusIs(const std::string& text) const { return state().automatedRunStatusMessage() == text; }
  bool finished(const Points& points) const { return state().finishedReferencePoints() == points; }

  // Belongs to the derived fixture and is therefore destroyed before the members of the base, the
  // flow among them; the listener is gone first.
  Timeline timeline;
};

TEST_F(AutomatedRunTest, EveryLevelIsSetSettledVerifiedTaredAndCapturedInOrder) {
  // The points are given out of order, and the run has to take them as 0, 50, 100.
  begin({100, 0, 50}, 3);
  send(StartAutomatedAdjustmentRun{});
  EXPECT_TRUE(state().isAutomatedRunActive());
  EXPECT_EQ(state().automatedRunCurrentPressureKpa(), 0.0);

  ASSERT_TRUE(runUntil([this] { return statusIs(kTaraPrompt); }));
  // The six are the start, the count-down 3, 2, 1, the measuring text and the prompt.
  EXPECT_EQ(timeline.entries.size(), 6u) << "the zero level waits for the tare after its count-down";
  EXPECT_FALSE(state().automatedRunRemainingSettleSeconds());
  // Ten times the settle time: the wait for the tare does not run out by itself.
  advance(30s);
  EXPECT_FALSE(state().finishedReferencePoints()) << "nothing is captured before the user confirms";
  send(ContinueAfterManualManometerTara{});
  EXPECT_EQ(state().automatedRunStatusMessage(), "Continuing automated run after Tara");
  ASSERT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
  EXPECT_EQ(state().finishedReferencePoints(), (Points{0, 50, 100}));
  EXPECT_EQ(state().automatedRunStatusMessage(), "Automated run finished");

  // The prompt appears once, at zero. The levels at 50 and 100 go from measuring straight on to
  // the next step.
  const std::vector<std::string> expected = {
      "Starting automated run",    "Settling at 0.00 kPa [3]",   "Settling at 0.00 kPa [2]",
      "Settling at 0.00 kPa [1]",  "Measuring 0.00 kPa",         kTaraPrompt,
      "Continuing automated run after Tara", "Settling at 50.00 kPa [3]", "Settling at 50.00 kPa [2]",
      "Settling at 50.00 kPa [1]", "Measuring 50.00 kPa",        "Settling at 100.00 kPa [3]",
      "Settling at 100.00 kPa [2]", "Settling at 100.00 kPa [1]", "Measuring 100.00 kPa",
      "Automated run finished"};
  EXPECT_EQ(timeline.entries, expected);
  // Read before the wait below, since the release at the end sends a "set 0.0" of its own.
  EXPECT_EQ(valveSetsInOrder(), (std::vector<std::string>{"set 0.0", "set 50.0", "set 100.0"}));
  // The table finishing writes its files on a worker, then releases the valve.
  EXPECT_TRUE(testing::pumpUntil([this] { return chamber.valveCalls.back() == "stop"; }));
  EXPECT_TRUE(state().configurations()[0]);
}

TEST_F(AutomatedRunTest, ALevelMeasuredByHandIsSkippedAndTheTareCanBeSwitchedOff) {
  begin({0, 50, 100}, 0, false);
  // The level is captured by hand with the chamber at 50, without the valve, so a "set 50.0" could
  // come from the run alone.
  chamber.target = 50;
  capture(50);
  send(StartAutomatedAdjustmentRun{});
  ASSERT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
  EXPECT_EQ(state().finishedReferencePoints(), (Points{0, 50, 100}));
  EXPECT_FALSE(timeline.contains(kTaraPrompt));
  EXPECT_EQ(valveSets("set 50.0"), 0);
}

TEST_F(AutomatedRunTest, AStartWithoutPressureControlSaysWhyAndStaysIdle) {
  // The empty configuration stands for a flow without pressure control; the tables can still be
  // made by hand.
  begin({0, 50}, 0, false, {});
  send(StartAutomatedAdjustmentRun{});
  EXPECT_FALSE(state().isAutomatedRunActive());
  EXPECT_EQ(error(0), "External pressure control must be enabled for an automated adjustment run");
}

// The levels are held against the valve's range before the first one goes out: a run that cannot
// reach its top levels never pressurises the chamber for the lower ones.
TEST_F(AutomatedRunTest, AStartWithLevelsBeyondTheValvesRangeSaysWhichBeforeAnythingIsSet) {
  struct Case {
    double rangeBar;
    Points points;
    Points beyond;
    std::optional<std::string> error;
  };
  // A range of 3 bar is 300 kPa, so 350 and 600 are beyond it and 300 is not; 1 bar is 100 kPa, so
  // 100.5 is just beyond. The error names the first such level, while levelsBeyondValveRange()
  // lists them all.
  const std::vector<Case> cases = {
      {3, {0, 100, 350, 600}, {350, 600}, "Pressure 350.00 kPa exceeds selected valve range 3 bar"},
      {1, {0, 50, 100.5}, {100.5}, "Pressure 100.50 kPa exceeds selected valve range 1 bar"},
      {3, {0, 150, 300}, {}, std::nullopt},  // full scale is within the range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points.back());
    // Each case gets a new chamber, new mats and a new flow, so that no valve call or error of the
    // case before is counted.
    chamber = {};
    mats.clear();
    auto pressure = testing::configuredPressureControl();
    pressure.valveMaxPressureBar = c.rangeBar;
    begin(c.points, 0, false, pressure);
    EXPECT_EQ(bloc->levelsBeyondValveRange().levels, c.beyond);
    send(StartAutomatedAdjustmentRun{});
    EXPECT_EQ(error(0), c.error);
    if (c.error) {
      EXPECT_FALSE(state().isAutomatedRunActive());
      // If zero sets are as many as all sets, no other pressure went out. This also holds when
      // there was no set at all.
      EXPECT_EQ(valveSets("set 0.0"), static_cast<int>(valveSetsInOrder().size())) << "only a release went out";
      EXPECT_FALSE(state().finishedReferencePoints());
    } else {
      EXPECT_TRUE(state().isAutomatedRunActive());
      ASSERT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
      EXPECT_EQ(state().finishedReferencePoints(), c.points);
    }
    testing::Pending<bool> closing(closeQuietly(bloc));
    drain();
    ASSERT_TRUE(closing.waitDone());
  }
}

TEST_F(AutomatedRunTest, AStartWithEveryLevelFinishedStaysIdle) {
  begin({0}, 0, false);
  // Captures the one required level beforehand, so the run has nothing left to do. It says so in
  // the status line and not as an error.
  capture(0);
  send(StartAutomatedAdjustmentRun{});
  EXPECT_FALSE(state().isAutomatedRunActive());
  EXPECT_EQ(state().automatedRunStatusMessage(), "Automated run has no remaining pressure levels");
}

TEST_F(AutomatedRunTest, CancellingKeepsThePressureInEveryWaitingStep) {
  begin({0, 50, 100}, 5, false);
  send(StartAutomatedAdjustmentRun{});
  // The count-down passes 3 at the zero level too; asking for the finished zero level as well
  // makes this the one at 50 kPa.
  ASSERT_TRUE(runUntil([this] { return state().automatedRunRemainingSettleSeconds() == 3 && finished({0}); }));
  ASSERT_EQ(state().automatedRunCurrentPressureKpa(), 50.0);
  send(CancelAutomatedAdjustmentRun{});
  EXPECT_FALSE(state().isAutomatedRunActive());
  EXPECT_EQ(state().automatedRunStatusMessage(), "Automated run cancelled");
  // Far longer than the 3 s that were left, so a count-down still running would have captured the
  // level by now.
  advance(20s);
  EXPECT_TRUE(finished({0})) << "the count-down stopped";
  EXPECT_EQ(chamber.valveCalls.back(), "set 50.0") << "the valve keeps the set pressure";

  // Restarted over a fresh table, then stopped at the tare wait: the wait ends the run once more.
  send(SetForceManualManometerTara{true});
  // Starting the tables again drops the finished points, so the second run begins at zero once
  // more and reaches the tare wait.
  send(FinishAddingRequiredReferencePoints{});
  ASSERT_FALSE(state().finishedReferencePoints());
  send(StartAutomatedAdjustmentRun{});
  ASSERT_TRUE(runUntil([this] { return statusIs(kTaraPrompt); }));
  // Called on the flow directly and not sent as an event; it has to end the wait with the same
  // status as the cancel event.
  bloc->requestAutomationStop();
  drain();
  EXPECT_FALSE(state().isAutomatedRunActive());
  EXPECT_EQ(state().automatedRunStatusMessage(), "Automated run cancelled");
  EXPECT_EQ(valveSetsInOrder().back(), "set 0.0");
  send(ContinueAfterManualManometerTara{});
  advance(5s);
  EXPECT_FALSE(state().finishedReferencePoints()) << "a late confirmation captures nothing";
}

TEST_F(AutomatedRunTest, ClosingTheFlowEndsATareWaitAndReleasesAnAppliedPressure) {
  begin({0, 50}, 0);
  send(StartAutomatedAdjustmentRun{});
  // With a settle time of 0 the run gets to the prompt within the same send, without any time
  // passing.
  ASSERT_TRUE(statusIs(kTaraPrompt));
  testing::Pending<bool> closing(closeQuietly(bloc));
  // No time is advanced here, so the closing has to finish without a timeout or a confirmation
  // from the user.
  drain();
  EXPECT_TRUE(closing.done()) << "the tare wait held the closing up";
  EXPECT_FALSE(bloc->state().finishedReferencePoints());

  mats.clear();
  begin({0, 50}, 5, false);
  send(StartAutomatedAdjustmentRun{});
  ASSERT_TRUE(runUntil([this] { return state().automatedRunCurrentPressureKpa() == 50.0; }));
  // Cleared once 50 kPa is applied, so that the list holds just what the closing sends: the zero,
  // then the stop.
  chamber.valveCalls.clear();
  testing::Pending<bool> closingAtPressure(closeQuietly(bloc));
  drain();
  EXPECT_EQ(chamber.valveCalls, (std::vector<std::string>{"set 0.0", "stop"}));
}

TEST_F(AutomatedRunTest, AFailingSetMidRunStopsTheRunAndTheValveIsNoLongerUsed) {
  begin({0, 50, 100}, 1, false);
  send(StartAutomatedAdjustmentRun{});
  // The valve was already set to zero when this text appears, so the failure placed next meets the
  // set for 50 kPa, and the zero level is still captured.
  ASSERT_TRUE(runUntil([this] { return statusIs("Measuring 0.00 kPa"); }));
  chamber.setFailure = "Valve lost";
  ASSERT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
  EXPECT_EQ(state().automatedRunStatusMessage(), "Automated run stopped");
  EXPECT_TRUE(state().externalPressureControlDisabledForFlow());
  EXPECT_TRUE(error(0));
  EXPECT_TRUE(finished({0}));
}

// Whatever kind of failure the hardware reports, during a set, a reading or a run, the valve is
// zeroed and stopped and the user reads the same message.
TEST_F(AutomatedRunTest, EveryKindOfHardwareFailureReleasesThePressureWithTheSameMessage) {
  // Holds what the valve received and what the user reads, so that two kinds of failure can be
  // compared as a whole.
  struct Outcome {
    std::vector<std::string> valveCallsAfter;
    std::optional<std::string> error;
    std::optional<std::string> snapshotMessage;
    bool disabledForFlow = false;
    bool operator==(const Outcome&) const = default;
  };
  enum class Stage { set, reading, run };
  // Plays one failure on a new chamber and a new flow, and returns what followed. The flow is
  // closed and dropped at the end, so calls can follow one another in a loop.
  const auto failAt = [this](Stage stage, PressureFailureKind kind) {
    chamber = {};
    chamber.failureKind = kind;
    mats.clear();
    begin({0, 50, 100}, 1, false);
    // Marks where the failure begins. The calls before it belong to the set-up or to a level that
    // went well and are cut off below.
    std::size_t before = 0;
    switch (stage) {
      case Stage::set:
        chamber.setFailure = "Valve lost";
        before = chamber.valveCalls.size();
        send(SetExternalPressureForReferencePoint{50});
        break;
      case Stage::reading:
        chamber.readFailure = "Manometer lost";
        before = chamber.valveCalls.size();
        capture(50);
        break;
      case Stage::run:
        send(StartAutomatedAdjustmentRun{});
        EXPECT_TRUE(runUntil([this] { return statusIs("Measuring 0.00 kPa"); }));
        chamber.setFailure = "Valve lost";
        before = chamber.valveCalls.size();
        EXPECT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
        break;
    }
    // Gives the release that follows the failure time to reach the valve before its calls are
    // read.
    advance(1s);
    Outcome outcome{{chamber.valveCalls.begin() + static_cast<std::ptrdiff_t>(before), chamber.valveCalls.end()},
                    error(0), snapshotMessage(),
                    state().externalPressureControlDisabledForFlow()};
    testing::Pending<bool> closing(closeQuietly(bloc));
    drain();
    bloc.reset();
    return outcome;
  };
  for (const Stage stage : {Stage::set, Stage::reading, Stage::run}) {
    SCOPED_TRACE(static_cast<int>(stage));
    // The outcome of this kind is checked in detail and then serves as the measure: the other
    // kinds must give an equal one.
    const Outcome today = failAt(stage, PressureFailureKind::other);
    ASSERT_TRUE(today.error);
    EXPECT_TRUE(today.disabledForFlow);
    const auto& calls = today.valveCallsAfter;
    const auto zero = std::find(calls.begin(), calls.end(), "set 0.0");
    ASSERT_NE(zero, calls.end()) << ::testing::PrintToString(calls);
    // Searched from the zero onwards, so that a stop sent earlier does not count.
    EXPECT_NE(std::find(zero, calls.end(), "stop"), calls.end()) << "zeroed, then stopped";
    for (const auto kind : {PressureFailureKind::portError, PressureFailureKind::notConnected, PressureFailureKind::timeout,
                            PressureFailureKind::workerEnded, PressureFailureKind::refusedAnswer,
                            PressureFailureKind::noAnswer, PressureFailureKind::badAnswer}) {
      SCOPED_TRACE(std::string(nameOf(kind)));
      EXPECT_EQ(failAt(stage, kind), today);
    }
  }
}

// A valve that stops answering fails the zero and stop sent after the failed step as well. The
// flow still says why in the catalogue's words, never "Internal error", stops using the valve and
// goes on asking it to release.
TEST_F(AutomatedRunTest, AValveThatStopsAnsweringIsShownWithItsReasonWhereverTheFlowMeetsIt) {
  enum class Stage { setByHand, setInRun, verifying, stopAfterDeviation };
  const auto failAt = [this](Stage stage) {
    chamber = {};
    mats.clear();
    begin({0, 50, 100}, 1, false);
    std::size_t before = 0;
    // Silences the valve and marks the place in one step, so that the calls examined later are
    // those sent to a valve that no longer answers.
    const auto goQuiet = [&] {
      chamber.valveQuiet = true;
      before = chamber.valveCalls.size();
    };
    switch (stage) {
      case Stage::setByHand:
        goQuiet();
        send(SetExternalPressureForReferencePoint{50});
        break;
      case Stage::setInRun:
        send(StartAutomatedAdjustmentRun{});
        EXPECT_TRUE(runUntil([this] { return statusIs("Measuring 0.00 kPa"); }));
        goQuiet();
        break;
      case Stage::verifying:
        chamber.readFailure = "Manometer lost";
        goQuiet();
        send(StartAutomatedAdjustmentRun{});
        break;
      case Stage::stopAfterDeviation:
        // A reading of 30 keeps the zero level from passing at once. Taking it away below lets the
        // run go on to 50.
        chamber.reading = 30;
        send(StartAutomatedAdjustmentRun{});
        EXPECT_TRUE(runUntil([this] { return statusIs("Settling at 0.00 kPa"); }));
        chamber.reading.reset();
        EXPECT_TRUE(runUntil([this] { return statusIs("Settling at 50.00 kPa"); }));
        // Here 30 is 20 kPa away from the target, outside both the 10 kPa and the 10% limit. The
        // run has to stop the hardware for this, and at that moment the valve is silent.
        chamber.reading = 30;
        goQuiet();
        break;
    }
    // A pressure set by hand has no run behind it, so there is no end of a run to wait for and no
    // run status to check.
    if (stage != Stage::setByHand) {
      EXPECT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
      EXPECT_EQ(state().automatedRunStatusMessage(), "Automated run stopped");
    }
    advance(1s);
    for (const auto& slot : state().errors()) EXPECT_FALSE(slot && slot->kind == FlowErrorKind::internalError);
    EXPECT_EQ(error(0), "External pressure control disabled: No pressure valve response received");
    EXPECT_FALSE(error(1)) << "the whole flow's errors are the first slot's";
    EXPECT_EQ(snapshotMessage(), error(0));
    EXPECT_EQ(state().externalPressureControlSnapshot().phase, ExternalPressureControlPhase::error);
    EXPECT_TRUE(state().externalPressureControlDisabledForFlow());
    const std::vector<std::string> calls(chamber.valveCalls.begin() + static_cast<std::ptrdiff_t>(before),
                                         chamber.valveCalls.end());
    const auto zero = std::find(calls.begin(), calls.end(), "set 0.0");
    EXPECT_NE(zero, calls.end()) << ::testing::PrintToString(calls);
    EXPECT_NE(std::find(zero, calls.end(), "stop"), calls.end()) << "zeroed, then stopped";
    // The flow is still whole: closing it asks the valve to release once more.
    chamber.valveCalls.clear();
    testing::Pending<bool> closing(closeQuietly(bloc));
    drain();
    EXPECT_EQ(chamber.valveCalls, (std::vector<std::string>{"set 0.0", "stop"}));
    bloc.reset();
  };
  for (const Stage stage : {Stage::setByHand, Stage::setInRun, Stage::verifying, Stage::stopAfterDeviation}) {
    SCOPED_TRACE(static_cast<int>(stage));
    failAt(stage);
  }
}

TEST_F(AutomatedRunTest, APressureThatNeverSettlesIsPolledForTheSettleTimeThenTheHardwareStops) {
  begin({50}, 2, false);
  chamber.reading = 70;
  int reads = 0;
  auto subscription = bloc->stream().listen([&reads](const AdjustmentFlowState& s) {
    const auto& snapshot = s.externalPressureControlSnapshot();
    // Counts the states that carry the wrong reading. The final one still shows 70 but comes from
    // the end of the polling, so its phase is left out.
    if (snapshot.measuredPressureKpa == 70.0 && snapshot.phase != ExternalPressureControlPhase::disabledForFlow) ++reads;
  });
  send(StartAutomatedAdjustmentRun{});
  ASSERT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
  // 2 s divided by 250 ms is 8 readings, and the bounds leave room for one at either end.
  EXPECT_GE(reads, 8) << "a reading every 250 ms for 2 s";
  EXPECT_LE(reads, 10);
  // 70 is 20 kPa away from 50, where 10% allows 5.
  EXPECT_EQ(error(0),
            "Manometer pressure 70.00 kPa differs from target 50.00 kPa by more than 10% after waiting for pressure "
            "settling. Automated adjustment stopped. Please recheck the external pressure control settings.");
  // Differs from the error phase of a failing command: the valve and the manometer both answered,
  // but the pressure was wrong.
  EXPECT_EQ(state().externalPressureControlSnapshot().phase, ExternalPressureControlPhase::disabledForFlow);
  EXPECT_EQ(state().automatedRunStatusMessage(), "Automated run stopped");
  EXPECT_EQ(chamber.valveCalls.back(), "stop");
  EXPECT_FALSE(state().finishedReferencePoints());
}

TEST_F(AutomatedRunTest, AReadingWithoutAPressureFailsTheVerification) {
  begin({0, 50}, 0, false);
  send(StartAutomatedAdjustmentRun{});
  ASSERT_TRUE(runUntil([this] { return statusIs("Measuring 0.00 kPa"); }));
  // Changed while the zero level is being measured, so that it is the check at 50 kPa that gets a
  // reading without a pressure.
  repository->updateConfig({});  // the hardware settings changed: readings come back without a pressure
  ASSERT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
  EXPECT_TRUE(finished({0})) << "the level is not captured unverified";
  EXPECT_EQ(state().automatedRunStatusMessage(), "Automated run stopped");
  ASSERT_TRUE(error(0));
  EXPECT_NE(error(0)->find("no pressure for target 50.00 kPa"), std::string::npos) << *error(0);
}

TEST_F(AutomatedRunTest, AContinueThatMeetsABusyCaptureIsSentAgainWhenTheCaptureEnds) {
  begin({0, 50}, 0, false);
  // Sent directly so that the capture is still open in the next lines; capture() would wait for
  // its end.
  send(AddMeasuredReferencePoint{0});  // a hand-made capture is running
  ASSERT_TRUE(state().isBusy());
  // A run whose continue step arrives in the middle of that capture.
  testing::StatePlacer::place(*bloc, state().withIsAutomatedRunActive(true).withAutomatedRunCurrentPressureKpa(0.0));
  bloc->add(ContinueAutomatedAdjustmentRun{});
  // Handles the event without moving the time on, so the capture is still running when the
  // continue step arrives.
  drain();
  ASSERT_TRUE(state().isBusy());
  // A continue step that was just dropped would leave the run active with nothing to drive it, and
  // this wait would fail.
  ASSERT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
  // Zero is listed once: the capture made by hand counts for the run, which goes on to 50 without
  // measuring zero again.
  EXPECT_EQ(state().finishedReferencePoints(), (Points{0, 50})) << "the run went on after the busy capture";
  EXPECT_EQ(state().automatedRunStatusMessage(), "Automated run finished");
}

TEST_F(AutomatedRunTest, StaleTicksAndTheSettleTimeBounds) {
  begin({0, 50, 100}, 5, false);
  // The settle time is held between 0 and 3600 s, so -3 becomes 0 and 5000 becomes 3600. The
  // corrected value is also the one that is stored.
  send(SetAutomatedRunSettleSeconds{-3});
  EXPECT_EQ(state().automatedRunSettleSeconds(), 0);
  send(SetAutomatedRunSettleSeconds{5000});
  EXPECT_EQ(state().automatedRunSettleSeconds(), 3600);
  EXPECT_EQ(store->read("automatedRunSettleSeconds"), nlohmann::ordered_json(3600));
  send(SetAutomatedRunSettleSeconds{5});
  send(StartAutomatedAdjustmentRun{});
  advance(2s);
  // 5 s less the 2 s that passed.
  ASSERT_EQ(state().automatedRunRemainingSettleSeconds(), 3);
  // Both events name 50 while the run is still settling at 0, so they must neither move the
  // count-down nor start a capture.
  send(AutomatedAdjustmentSettleTick{50, 1});
  send(MeasureAutomatedAdjustmentLevel{50});
  EXPECT_EQ(state().automatedRunRemainingSettleSeconds(), 3) << "a tick of another pressure changes nothing";
  EXPECT_FALSE(state().finishedReferencePoints());
}

// One reading against one target. The tolerance is the limit as the error text names it, and it is
// compared only where the reading does not pass.
struct ToleranceCase {
  double valveBar;
  double target;
  double reading;
  bool passes;
  std::string_view tolerance;
};

class VerificationToleranceTest : public AutomatedRunTest, public ::testing::WithParamInterface<ToleranceCase> {};

TEST_P(VerificationToleranceTest, ASingleReadingDecidesWithoutSettleTime) {
  const auto& c = GetParam();
  auto pressure = testing::configuredPressureControl();
  pressure.valveMaxPressureBar = c.valveBar;
  // The target is the single level of the run, and the settle time is 0, so there is no polling
  // that could hide a first reading outside the limit.
  begin({c.target}, 0, false, pressure);
  chamber.reading = c.reading;
  send(StartAutomatedAdjustmentRun{});
  ASSERT_TRUE(runUntil([this] { return !state().isAutomatedRunActive(); }));
  if (c.passes) {
    EXPECT_TRUE(finished({c.target}));
  } else {
    EXPECT_FALSE(state().finishedReferencePoints());
    ASSERT_TRUE(error(0));
    EXPECT_NE(error(0)->find("by more than " + std::string(c.tolerance) + " after"), std::string::npos) << *error(0);
  }
}

// Below a tenth of the valve's range the limit is a fixed 10 kPa, from there on 10% of the target.
// At 30 bar, or 3000 kPa, the border is 300: a target of 250 allows 260 but not 260.5, and 300
// allows 330 but not 331. At 1 bar the border is 10, so 40 allows 44. At 3 bar it is 30, so 20
// allows 29.5, where 10% would allow 22.
INSTANTIATE_TEST_SUITE_P(Cases, VerificationToleranceTest,
                         ::testing::Values(ToleranceCase{30, 250, 260, true, "10 kPa"},
                                           ToleranceCase{30, 250, 260.5, false, "10 kPa"},
                                           ToleranceCase{30, 300, 330, true, "10%"},
                                           ToleranceCase{30, 300, 331, false, "10%"},
                                           ToleranceCase{1, 40, 44, true, "10%"},
                                           ToleranceCase{1, 40, 44.5, false, "10%"},
                                           ToleranceCase{3, 20, 29.5, true, "10 kPa"}));

TEST(AutomatedRunRules, TheLowPressureLimitAndTheNextPressure) {
  // A tenth of 300 is 30, and the border itself already belongs to the percentage rule.
  EXPECT_TRUE(usesAbsoluteLowPressureLimit(300, 29.9));
  EXPECT_FALSE(usesAbsoluteLowPressureLimit(300, 30));
  EXPECT_TRUE(usesAbsoluteLowPressureLimit(3000, -250));
  // A range that is not a number gives false, so the percentage rule applies.
  EXPECT_FALSE(usesAbsoluteLowPressureLimit(std::nan(""), 1));
}

}  // namespace
}  // namespace quantorium
