/*
 * Pins down the chart toolbar's state: its stored JSON text, which stored records can be read
 * back, and the rule that keeps one chart visible. The hydrated cubit reads its record from the
 * store when it is built and writes its state back, so the tests fill the store first and then
 * look at both the cubit and the store. The plain cubit takes a starting state instead, which lets
 * the visibility rule be tested without storage.
 */
#include "pressure_views/tesmar_chart_toolbar_cubit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;

// This text is compared character by character, so the key order and the lack of spaces count. It
// is also parsed as the base from which the altered records are made.
constexpr const char* kInitialJson =
    R"({"isShowTimeControlsEnabled":false,"isShowTimeSliderEnabled":true,"isShowForceChartEnabled":true,)"
    R"("isShowPressureChartEnabled":true,"isShowAreaChartEnabled":false,"workMode":"position",)"
    R"("isYZoomEnabled":false,"isLinkChartsEnabled":true,"isShowLegendEnabled":true,)"
    R"("isShowMeanPressureChartEnabled":false,"meanPressureMode":"allCells"})";

// Sets the four chart flags and leaves the other fields at their defaults, so that comparing whole
// states also shows that nothing else changed.
TesmarChartToolbarState chartsOnly(bool force, bool pressure, bool area, bool mean) {
  return TesmarChartToolbarState{}.withShowForceChart(force).withShowPressureChart(pressure).withShowAreaChart(area).withShowMeanPressureChart(mean);
}

TEST(TesmarChartToolbarCubitTest, TheStoredFormHasItsElevenKeysInOrder) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  TesmarChartToolbarCubitHydrated cubit(store);
  EXPECT_EQ(TesmarChartToolbarCubitHydrated::storageKey(), "tesmar_chart_toolbar");
  // Nothing has been set yet: building the cubit on an empty store already writes the initial
  // state.
  EXPECT_EQ(*store->storedText("tesmar_chart_toolbar"), kInitialJson);

  const auto changed = TesmarChartToolbarState{}
                           .withShowTimeControls(true)
                           .withWorkMode(ChartWorkMode::zoomIn)
                           .withShowMeanPressureChart(true)
                           .withMeanPressureMode(MeanPressureMode::loadedCells);
  cubit.setToolbarState(changed);
  EXPECT_EQ(*store->storedText("tesmar_chart_toolbar"),
            R"({"isShowTimeControlsEnabled":true,"isShowTimeSliderEnabled":true,"isShowForceChartEnabled":true,)"
            R"("isShowPressureChartEnabled":true,"isShowAreaChartEnabled":false,"workMode":"zoomIn",)"
            R"("isYZoomEnabled":false,"isLinkChartsEnabled":true,"isShowLegendEnabled":true,)"
            R"("isShowMeanPressureChartEnabled":true,"meanPressureMode":"loadedCells"})");
  cubit.close();

  // A second cubit on the same store has no source for the changed state but the stored text, so
  // equality here covers writing and reading together.
  TesmarChartToolbarCubitHydrated reopened(store);
  EXPECT_EQ(reopened.state(), changed);
  reopened.close();
}

TEST(TesmarChartToolbarCubitTest, StoredRecordsThatRestoreAndRecordsThatDoNot) {
  const Json initial = Json::parse(kInitialJson);
  const auto without = [&](std::vector<std::string> keys) {
    Json j = initial;
    for (const auto& k : keys) j.erase(k);
    return j;
  };
  // A null base stands for the initial record. Passing the result of another call as base stacks
  // changes, as the record without charts does to switch off both force and pressure.
  const auto with = [&](const std::string& key, Json value, Json base = nullptr) {
    Json j = base.is_null() ? initial : base;
    j[key] = std::move(value);
    return j;
  };
  struct Case {
    const char* name;
    Json stored;
    std::optional<TesmarChartToolbarState> restored;  // none: unreadable, the initial state stays
  };
  const TesmarChartToolbarState panning = TesmarChartToolbarState{}.withWorkMode(ChartWorkMode::pan);
  const std::vector<Case> cases = {
      {"the two late keys missing",
       with("workMode", "pan", without({"isShowMeanPressureChartEnabled", "meanPressureMode"})), panning},
      {"a record without charts restores as stored",
       with("isShowForceChartEnabled", false, with("isShowPressureChartEnabled", false)),
       chartsOnly(false, false, false, false)},
      {"workMode drag", with("workMode", "drag"), std::nullopt},
      {"workMode missing", without({"workMode"}), std::nullopt},
      {"a flag missing", without({"isLinkChartsEnabled"}), std::nullopt},
      {"a flag of the wrong type", with("isShowLegendEnabled", "yes"), std::nullopt},
      {"a flag as a number", with("isYZoomEnabled", 1), std::nullopt},
      {"the mean chart flag of the wrong type", with("isShowMeanPressureChartEnabled", "false"), std::nullopt},
      {"another mean pressure mode", with("meanPressureMode", "someCells"), std::nullopt},
      {"not an object", Json::array({true, false}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    // The record has to be in place before the cubit is built, because that is when it is read.
    // The log capture also starts earlier, so that it catches a message from the constructor.
    store->write("tesmar_chart_toolbar", c.stored);
    testing::LogCapture log(zelvoLog());
    TesmarChartToolbarCubitHydrated cubit(store);
    // One bad field rejects the whole record: with workMode "drag" the other ten valid keys are
    // dropped too and the default state is held. The two late keys may be missing and then take
    // their defaults.
    EXPECT_EQ(cubit.state(), c.restored.value_or(TesmarChartToolbarState{}));
    EXPECT_EQ(log.count("tesmar_chart_toolbar"), c.restored ? 0 : 1);
    // What is held is what is stored.
    EXPECT_EQ(*store->storedText("tesmar_chart_toolbar"), cubit.state().toJson().dump());
    cubit.close();
  }
}

TEST(TesmarChartToolbarCubitTest, TheLastVisibleChartStaysOn) {
  struct Case {
    const char* name;
    TesmarChartToolbarState current;
    TesmarChartToolbarState set;
    TesmarChartToolbarState expected;
  };
  // As a request this hides the four charts, which the cubit does not accept as it stands.
  const auto none = chartsOnly(false, false, false, false);
  const std::vector<Case> cases = {
      {"switching off the only force chart", chartsOnly(true, false, false, false), none, chartsOnly(true, false, false, false)},
      {"area only, then none", chartsOnly(false, false, true, false), none, chartsOnly(false, false, true, false)},
      {"pressure only, then none", chartsOnly(false, true, false, false), none, chartsOnly(false, true, false, false)},
      {"mean only, then none", chartsOnly(false, false, false, true), none, chartsOnly(false, false, false, true)},
      // The order is force, area, peak pressure, mean pressure.
      {"area and pressure, then none", chartsOnly(false, true, true, true), none, chartsOnly(false, false, true, false)},
      {"none restored, then none", none, none, chartsOnly(true, false, false, false)},
      {"other fields are kept", chartsOnly(false, false, true, false), none.withYZoom(true).withWorkMode(ChartWorkMode::pan),
       chartsOnly(false, false, true, false).withYZoom(true).withWorkMode(ChartWorkMode::pan)},
      {"a state with a chart is taken unchanged", chartsOnly(true, true, false, false), chartsOnly(false, false, false, true),
       chartsOnly(false, false, false, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TesmarChartToolbarCubit cubit(c.current);
    // When the new state shows no chart, the first visible chart of the current state, in the
    // order of precedence, is switched back on. With pressure, area and mean showing, area comes
    // first and stays on alone. If the current state shows none either, the force chart is used.
    cubit.setToolbarState(c.set);
    EXPECT_EQ(cubit.state(), c.expected);
    EXPECT_EQ(cubit.state().allCharts()[0], c.expected.isShowForceChartEnabled);
    cubit.close();
  }
}

TEST(TesmarChartToolbarCubitTest, TheInitialState) {
  const TesmarChartToolbarState s;
  EXPECT_EQ(s.toJson().dump(), kInitialJson);
  EXPECT_EQ(s.allCharts(), (std::array<bool, 4>{true, true, false, false}));
  // Reading back what was written must give an equal state, wrapped as a success.
  EXPECT_EQ(TesmarChartToolbarState::fromJson(s.toJson()), (Result<std::string, TesmarChartToolbarState>(Success(s))));
}

}  // namespace
}  // namespace quantorium
