/*
 * Checks the state behind the gait page without showing the page: stored settings, the time frame,
 * the calculation and the mediator that turns changes of the first two into calculation requests.
 * Calculations run on a virtual clock, so tests decide exactly when each one ends and in which
 * order. Settings live in an in-memory store, and building a second holder on the same store plays
 * the part of a restart. The last test registers the holders in a provider tree and checks that
 * they use the store they are given.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/async.h"
#include "foundation/clock.h"
#include "gait/basic_gait_analysis_cubit.h"
#include "gait/gait_analysis_page.h"
#include "gait/gait_analysis_state.h"
#include "gait/gait_shell_pages.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

TEST(GaitSettingsTest, StoredFormDefaultsAndPartialOrWrongObjects) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  BasicGaitAnalysisCubit fresh(store);
  // The texts are compared whole, so the order of the keys counts as well as their values.
  EXPECT_EQ(fresh.state().toJson().dump(),
            R"({"lowerForceThreshold":30,"minimumCycleDuration":200,"maximumCycleDuration":3000,)"
            R"("averageMaximumForcePercentage":0,"devicesListToAnalyze":[]})");
  // Building the holder is enough to write the defaults; no update has been made yet.
  EXPECT_EQ(store->read(kBasicGaitAnalysisStorageKey)->dump(), fresh.state().toJson().dump());

  struct Case {
    const char* stored;
    std::vector<int> expected;  // threshold, minimum, maximum, percentage
    std::vector<std::string> devices;
  };
  // A missing or null field takes its default and the others are kept. A field of the wrong type
  // discards the whole object: with "abc" as threshold, the valid maximum of 2500 falls back to
  // 3000, and a plain string as device list also drops the minimum of 100.
  const std::vector<Case> cases = {
      {R"({"maximumCycleDuration": 2500})", {30, 200, 2500, 0}, {}},
      {R"({"lowerForceThreshold": null, "devicesListToAnalyze": ["TM-1", "TM-2"]})", {30, 200, 3000, 0}, {"TM-1", "TM-2"}},
      {R"({"lowerForceThreshold": "abc", "maximumCycleDuration": 2500})", {30, 200, 3000, 0}, {}},
      {R"({"devicesListToAnalyze": "TM-1", "minimumCycleDuration": 100})", {30, 200, 3000, 0}, {}},
      {R"({"lowerForceThreshold": 12, "minimumCycleDuration": 150, "maximumCycleDuration": 900,
           "averageMaximumForcePercentage": 40, "devicesListToAnalyze": ["A"]})",
       {12, 150, 900, 40}, {"A"}},
  };
  for (const auto& c : cases) {
    auto seeded = std::make_shared<InMemoryPersistedStateStore>();
    // The store has to be filled before the cubit is built, as the stored state is read on
    // construction.
    seeded->write(kBasicGaitAnalysisStorageKey, nlohmann::ordered_json::parse(c.stored));
    BasicGaitAnalysisCubit cubit(seeded);
    const auto& s = cubit.state();
    EXPECT_EQ((std::vector<int>{s.lowerForceThreshold, s.minimumCycleDuration, s.maximumCycleDuration,
                                s.averageMaximumForcePercentage}),
              c.expected)
        << c.stored;
    EXPECT_EQ(s.devicesListToAnalyze, c.devices) << c.stored;
  }
}

TEST(GaitSettingsTest, UpdatesAlwaysEmitKeepTheOtherValuesAndSurviveARestart) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  int emitted = 0;
  {
    BasicGaitAnalysisCubit cubit(store);
    auto counting = cubit.stream().listen([&](const BasicGaitAnalysisState&) { ++emitted; });
    cubit.updateDevicesListToAnalyze({"TM-1"});
    // The arguments are percentage, threshold, maximum, minimum, unlike the order of the stored
    // keys. All are plain ints, so a swapped pair would compile; the checks after the restart pin
    // each one down.
    cubit.updateAllSettings(20, 40, 2500, 150);
    cubit.updateAllSettings(20, 40, 2500, 150);  // the same values still reach the listeners
    // No event loop runs between the updates and this check, so listeners are called within the
    // update itself.
    EXPECT_EQ(emitted, 3);
    EXPECT_EQ(cubit.state().devicesListToAnalyze, std::vector<std::string>{"TM-1"});
    // The reverse direction: changing the devices must leave the threshold at 40.
    cubit.updateDevicesListToAnalyze({"TM-2"});
    EXPECT_EQ(cubit.state().lowerForceThreshold, 40);
    cubit.close();
  }
  BasicGaitAnalysisCubit restarted(store);
  EXPECT_EQ(restarted.state().averageMaximumForcePercentage, 20);
  EXPECT_EQ(restarted.state().lowerForceThreshold, 40);
  EXPECT_EQ(restarted.state().maximumCycleDuration, 2500);
  EXPECT_EQ(restarted.state().minimumCycleDuration, 150);
  EXPECT_EQ(restarted.state().devicesListToAnalyze, std::vector<std::string>{"TM-2"});
}

// The equal frame 500 to 500 and the reversed one 700 to 500 are dropped without an event.
// Listening does not replay the current state either, so the first recorded frame is the initial 0
// to 90000.
TEST(GaitTimeFrameTest, OnlyAFrameWhoseStartIsBeforeItsEndIsEmittedAndTheSameFrameAgainIsAChange) {
  AnalysisPageCubit cubit;
  std::vector<std::pair<std::int64_t, std::int64_t>> frames;
  auto listening = cubit.stream().listen(
      [&](const AnalysisPageState& state) { frames.emplace_back(state.timeFrameStart, state.timeFrameEnd); });
  cubit.updateTimeFrameToInitial(90000);
  cubit.updateTimeFrameStartAndEnd(500, 500);
  cubit.updateTimeFrameStartAndEnd(700, 500);
  cubit.updateTimeFrameStartAndEnd(500, 700);
  cubit.updateTimeFrameStartAndEnd(500, 700);
  EXPECT_EQ(frames, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 90000}, {500, 700}, {500, 700}}));
}

// A calculation that takes as long as its request's threshold says, in virtual milliseconds.
struct SlowCalculation {
  VirtualClock* clock;
  std::vector<GaitCalculationRequest>* requests;

  QCoro::Task<Result<std::string, AnalysisResultsForBgaPage>> operator()(GaitCalculationRequest request) const {
    requests->push_back(request);
    // Clock and threshold are copied to locals before the wait, so nothing is read through this
    // after the coroutine resumes, when the functor might be gone.
    auto* at = clock;
    const auto threshold = request.lowerForceThreshold;
    co_await sleepFor(*at, std::chrono::milliseconds(threshold));
    if (threshold == 13) co_return Failure(std::string("MeasurementIoMagicianFailure.headerIsBroken"));
    AnalysisResultsForBgaPage results;
    results.numberOfSteps = threshold;
    co_return Success(std::move(results));
  }
};

// Shortens a success to its step count, which equals the threshold of its request, so the texts
// tell which run produced each state.
std::vector<std::string> kindsOf(const std::vector<BasicGaitAnalysisCalculationState>& states) {
  std::vector<std::string> kinds;
  for (const auto& state : states) {
    if (const auto* success = std::get_if<BasicGaitAnalysisCalculationSuccess>(&state.value)) {
      kinds.push_back("success " + std::to_string(success->results->numberOfSteps));
    } else {
      kinds.push_back(state.toString());
    }
  }
  return kinds;
}

// The order of the members matters: the calculation holds pointers to clock and requests, and the
// subscription needs bloc to exist and writes to states.
class GaitCalculationTest : public ::testing::Test {
 protected:
  VirtualClock clock;
  std::vector<GaitCalculationRequest> requests;
  std::shared_ptr<BasicGaitAnalysisCalculationBloc> bloc =
      BasicGaitAnalysisCalculationBloc::create({}, SlowCalculation{&clock, &requests});
  std::vector<BasicGaitAnalysisCalculationState> states;
  Subscription listening = bloc->stream().listen([this](const auto& state) { states.push_back(state); });

  CalculateFeatures event(int threshold) {
    CalculateFeatures e;
    e.file = "walk.tesmar";
    e.ioMagician = std::shared_ptr<TesmarIoMagician>();
    e.lowerForceThreshold = threshold;
    return e;
  }
  // Moving the clock ends the waits that are due; draining then lets the resumed runs finish and
  // their states arrive. Without the drain the states could be checked too early.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    testing::drainEvents();
  }
};

TEST_F(GaitCalculationTest, AnOlderSlowerRunThatEndsLastNeverOverwritesTheNewerResults) {
  bloc->add(event(1000));
  bloc->add(event(100));
  advance(100ms);
  // Brings the clock to 1000 ms, when the older run ends. Its result must leave no state behind,
  // so "success 100" stays last.
  advance(900ms);
  EXPECT_EQ(kindsOf(states), (std::vector<std::string>{"BasicGaitAnalysisCalculating", "BasicGaitAnalysisCalculating",
                                                       "success 100"}));
  // Each new request calculates again, its failure with the reader's text.
  bloc->add(event(13));
  advance(13ms);
  EXPECT_EQ(kindsOf(states).back(), "BasicGaitAnalysisCalculationFailure(MeasurementIoMagicianFailure.headerIsBroken)");
  bloc->add(event(50));
  // Two identical requests are not merged: both reach the calculation, giving five with 1000, 100
  // and 13.
  bloc->add(event(50));
  advance(50ms);
  EXPECT_EQ(kindsOf(states).back(), "success 50");
  EXPECT_EQ(requests.size(), 5u);
}

// The mediator works on the fixture's bloc, so the requests it causes are recorded here. A new
// time frame is calculated with the current settings, while new settings are calculated over the
// whole measurement.
TEST_F(GaitCalculationTest, TheMediatorRecalculatesOnSettingsOverTheWholeMeasurementAndOnTimeFramesOverThem) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  GaitAnalysisHolders holders{std::make_shared<BasicGaitAnalysisCubit>(store), std::make_shared<AnalysisPageCubit>(),
                              bloc};
  {
    BasicGaitAnalysisMediator mediator("walk.tesmar", std::shared_ptr<TesmarIoMagician>(), holders, new QWidget);
    EXPECT_TRUE(requests.empty());  // nothing starts until something changes
    holders.timeFrame->updateTimeFrameStartAndEnd(1000, 4000);
    holders.timeFrame->updateTimeFrameStartAndEnd(4000, 4000);  // no frame: nothing starts
    holders.settings->updateAllSettings(10, 25, 2000, 150);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].timeSpan, TimeSpan::fromMilliseconds(1000, 4000));
    EXPECT_EQ(requests[0].lowerForceThreshold, 30);
    EXPECT_EQ(requests[1].timeSpan, TimeSpan());  // the whole measurement, though a frame is saved
    EXPECT_EQ(requests[1].lowerForceThreshold, 25);
    EXPECT_EQ(requests[1].averageMaximumForcePercentage, 10);
    // The settings change left the saved frame in place; it was just not used for that request.
    EXPECT_EQ(holders.timeFrame->state().timeFrameStart, 1000);
  }
  // Without the page nothing recalculates.
  holders.settings->updateAllSettings(10, 25, 2000, 150);
  EXPECT_EQ(requests.size(), 2u);
  // Lets the two pending runs, with delays of 30 and 25 ms, finish while the clock they wait on
  // still exists.
  advance(30ms);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// Each entry is a function that registers one holder under its slot name, given the provider tree
// and the store.
TEST(GaitRootHoldersTest, EachSlotGetsItsHolderOnTheTreesStore) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  RootProviders providers;
  // A null repository is enough here, since the test starts no calculation.
  providers.provide<FileStorageRepository>("FileStorageRepository", Creation::lazy,
                                           [](RootProviders&) { return std::shared_ptr<FileStorageRepository>(); });
  const auto holders = gaitRootHolders();
  for (const char* slot : {"BasicGaitAnalysisCubit", "AnalysisPageCubit", "BasicGaitAnalysisCalculationBloc"}) {
    ASSERT_TRUE(holders.contains(slot)) << slot;
    holders.at(slot)(providers, store);
  }
  // Names come back in the order of registration, so this also shows that each function adds
  // exactly one provider.
  EXPECT_EQ(providers.names(), (std::vector<std::string>{"FileStorageRepository", "BasicGaitAnalysisCubit",
                                                         "AnalysisPageCubit", "BasicGaitAnalysisCalculationBloc"}));
  auto settings = providers.read<BasicGaitAnalysisCubit>();
  ASSERT_TRUE(settings);
  settings->updateAllSettings(5, 40, 2000, 100);
  // The threshold is the second argument, 40. Finding it in the test's own store proves that the
  // cubit was built on the store passed in.
  EXPECT_EQ((*store->read(kBasicGaitAnalysisStorageKey))["lowerForceThreshold"], 40);
  EXPECT_TRUE(providers.read<AnalysisPageCubit>());
  EXPECT_TRUE(providers.read<BasicGaitAnalysisCalculationBloc>());
  providers.closeAll();
}

}  // namespace
}  // namespace quantorium
