/*
 * Checks how the toolbar switches, the axis maxima and the per-file series visibility behave, and
 * how they survive in a persisted store. Most tests share one pattern: an in-memory store is
 * filled, through a holder or by writing JSON straight under the storage key, and a new holder
 * built on that store shows what was restored. For the toolbar, construction restores and init()
 * then settles the values, so what is asserted before and after init() differs. The stores are
 * local to a test or to a loop pass, so no state leaks between cases.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "force_charts/chart_toolbar_cubit.h"

namespace quantorium {
namespace {

// Flattens the switches in the iteration order of toolbarItems, so expectations depend on
// position: 0 is trackball, 1 legend, 2 slider, as in the persisted JSON below. Reordering the
// items breaks these lists.
std::vector<bool> valuesOf(const ChartToolbarState& state) {
  std::vector<bool> values;
  for (const auto& [type, on] : state.toolbarItems) values.push_back(on);
  return values;
}

TEST(ChartToolbarCubitTest, FirstUseDefaultsInitAndThePersistedForm) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  ChartToolbarCubit toolbar(store);
  EXPECT_EQ(valuesOf(toolbar.state()), (std::vector<bool>{true, false, true, false, false, false, false, false}));
  toolbar.init(true, true);
  EXPECT_EQ(toolbar.state().maxYForce, 1200);
  EXPECT_EQ(toolbar.state().maxYPressure, 12);
  // Toggled between the two init calls on purpose: if the second init(false, false) took effect,
  // pressure would be off again and the next two checks would fail.
  toolbar.toggle(ChartToolbarType::showAsPressure);
  toolbar.init(false, false);  // a second init changes nothing
  EXPECT_TRUE(toolbar.state().isPressureOn());
  EXPECT_TRUE(toolbar.pressureAvailable());
  EXPECT_EQ(*store->storedText(ChartToolbarCubit::kStorageKey),
            R"({"toolbarItems":{"trackball":true,"legend":false,"slider":true,"notes":false,"summaryInfo":false,)"
            R"("zoomY":false,"showAsPressure":true,"videoBackground":false},"maxYForce":1200.0,"maxYPressure":12.0,)"
            R"("plotbandsEnabled":true})");

  // The next holder restores it; without pressure and slider, init forces them.
  ChartToolbarCubit restored(store);
  // Read before init(), so this value can only come from the store.
  EXPECT_TRUE(restored.state().isPressureOn());
  restored.init(false, false);
  EXPECT_FALSE(restored.state().isPressureOn());
  EXPECT_TRUE(restored.state().isSliderOn());
  EXPECT_FALSE(restored.state().isLiveVideoBackgroundOn());
  EXPECT_EQ(restored.state().maxYForce, 1200);
}

TEST(ChartToolbarCubitTest, AResetAskedOfOneHolderShowsForcesAtTheDefaultMaximaAndLeavesOthersAlone) {
  struct Case {
    const char* what;
    bool reset;
    bool pressure;
    double maxYForce;
    double maxYPressure;
  };
  for (const auto& c : {Case{"asked to reset", true, false, 1200, 12}, Case{"not asked", false, true, 300, 4}}) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    {
      // The inner scope ends this holder before the next ones are built, so 300, 4 and the
      // pressure switch reach them through the store alone.
      ChartToolbarCubit stored(store);
      stored.init(true, true);
      stored.toggle(ChartToolbarType::showAsPressure);
      ASSERT_TRUE(stored.changeMaxYForce(300));
      ASSERT_TRUE(stored.changeMaxYPressure(4));
    }
    ChartToolbarCubit toolbar(store);
    ChartToolbarCubit other(store);  // another page's holder, asked to reset before its own init
    // The request belongs to the holder, not to the store: in the "not asked" case toolbar still
    // comes up with pressure on and maxima 300 and 4.
    other.requestReset();
    if (c.reset) toolbar.requestReset();
    toolbar.init(true, true);
    EXPECT_EQ(toolbar.state().isPressureOn(), c.pressure);
    EXPECT_EQ(toolbar.state().maxYForce, c.maxYForce);
    EXPECT_EQ(toolbar.state().maxYPressure, c.maxYPressure);
  }
}

TEST(ChartToolbarCubitTest, StoredFormsAreTakenWholeOrNotAtAll) {
  struct Case {
    const char* what;
    const char* json;
    bool taken;
  };
  // The rejected forms with items mostly carry a valid "legend":true next to the bad part, which
  // shows that one bad member discards the good ones too.
  const Case cases[] = {
      {"an unknown item", R"({"toolbarItems":{"legend":true,"foo":true}})", false},
      {"a non-boolean item", R"({"toolbarItems":{"legend":1}})", false},
      {"no items", R"({"maxYForce":5})", false},
      {"a text maximum", R"({"toolbarItems":{"legend":true},"maxYForce":"5"})", false},
      {"missing members", R"({"toolbarItems":{"legend":true}})", true},
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    // Has to precede the construction of the holder, which is when the stored form is read.
    store->write(ChartToolbarCubit::kStorageKey, nlohmann::ordered_json::parse(c.json));
    ChartToolbarCubit toolbar(store);
    // Legend is off by default, so it is on only if the stored form was accepted.
    EXPECT_EQ(toolbar.state().isLegendOn(), c.taken) << c.what;
    EXPECT_EQ(toolbar.state().toolbarItems.size(), 8u) << c.what;  // completed from the defaults
    EXPECT_TRUE(toolbar.state().plotbandsEnabled) << c.what;
    EXPECT_TRUE(toolbar.state().isTrackballOn()) << c.what;
    toolbar.init(true, true);
    // For "no items" this also proves that the 5 was dropped with the rest of the form; otherwise
    // init would have kept it.
    EXPECT_EQ(toolbar.state().maxYForce, 1200) << c.what;
  }
}

TEST(ChartToolbarCubitTest, GroupsExcludeEachOther) {
  ChartToolbarCubit toolbar(std::make_shared<InMemoryPersistedStateStore>());
  toolbar.toggle(ChartToolbarType::summaryInfo);
  toolbar.toggle(ChartToolbarType::notes);
  EXPECT_TRUE(toolbar.state().isNotesOn());
  EXPECT_FALSE(toolbar.state().isSummaryOn());
  toolbar.toggle(ChartToolbarType::summaryInfo);
  EXPECT_FALSE(toolbar.state().isNotesOn());
  toolbar.toggle(ChartToolbarType::summaryInfo);
  EXPECT_FALSE(toolbar.state().isNotesOn());  // switching one off switches nothing on
  const auto before = toolbar.state();
  // Legend is outside the notes and summary group, so only index 1 may differ from the earlier
  // values.
  toolbar.toggle(ChartToolbarType::legend);
  auto expected = valuesOf(before);
  expected[1] = true;
  EXPECT_EQ(valuesOf(toolbar.state()), expected);
}

TEST(ChartToolbarCubitTest, AxisMaximaAreFiniteAndAboveZero) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  ChartToolbarCubit toolbar(store);
  toolbar.init(true, true);
  // max() * 2 overflows to infinity in IEEE arithmetic, so it covers a maximum that became
  // infinite through a calculation.
  for (const double bad : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::max() * 2}) {
    EXPECT_FALSE(toolbar.changeMaxYForce(bad)) << bad;
    EXPECT_FALSE(toolbar.changeMaxYPressure(bad)) << bad;
  }
  // Still the default from init: the refused values left no trace.
  EXPECT_EQ(toolbar.state().maxYForce, 1200);
  EXPECT_TRUE(toolbar.changeMaxYForce(850.5));
  EXPECT_TRUE(toolbar.changeMaxYPressure(0.25));
  // Exact comparison works because 850.5 and 0.25 have exact binary forms.
  EXPECT_EQ(toolbar.state().maxYForce, 850.5);
  EXPECT_EQ(toolbar.state().maxYPressure, 0.25);
  // A stored negative maximum is taken as unset and init gives the default.
  store->write(ChartToolbarCubit::kStorageKey,
               nlohmann::ordered_json::parse(R"({"toolbarItems":{},"maxYForce":-5,"maxYPressure":3})"));
  ChartToolbarCubit restored(store);
  restored.init(true, true);
  EXPECT_EQ(restored.state().maxYForce, 1200);
  // Only the negative maximum is replaced; the valid 3 beside it stays, unlike a wrongly typed
  // member, which rejects the whole form.
  EXPECT_EQ(restored.state().maxYPressure, 3);
}

TEST(ChartToolbarCubitTest, FitAllRequestsReachListeners) {
  ChartToolbarCubit toolbar(std::make_shared<InMemoryPersistedStateStore>());
  toolbar.requestFitAllData();  // nobody listens: lost
  int requests = 0;
  auto subscription = toolbar.fitAllDataStream().listen([&](bool) { ++requests; });
  toolbar.requestFitAllData();
  EXPECT_EQ(requests, 1);
  toolbar.close();
  // A request after close() must be harmless: it reaches no listener and the count stays at 1.
  toolbar.requestFitAllData();
  EXPECT_EQ(requests, 1);
}

TEST(PersistentVisibleSeriesCubitTest, ALegendTapStoresTheOppositeForThatFileOnly) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  PersistentVisibleSeriesCubit visible(store);
  // The last argument is the visibility at the moment of the tap, so true is stored as false and,
  // for the other file, false as true.
  visible.onLegendTapped("/a.load", "Insole_L_total", true);
  visible.onLegendTapped("/b.load", "Insole_L_total", false);
  EXPECT_EQ(visible.visibleSeriesFor("/a.load"), (VisibleSeriesMap{{"Insole_L_total", false}}));
  EXPECT_EQ(visible.visibleSeriesFor("/b.load"), (VisibleSeriesMap{{"Insole_L_total", true}}));
  // A file without taps gives an empty optional, which callers can tell apart from a stored map.
  EXPECT_FALSE(visible.visibleSeriesFor("/c.load"));
  PersistentVisibleSeriesCubit restored(store);
  EXPECT_EQ(restored.state(), visible.state());

  // The value of a file has to be a map of series names; a bare true makes the holder start with
  // no files.
  store->write(PersistentVisibleSeriesCubit::kStorageKey, nlohmann::ordered_json::parse(R"({"/a.load": true})"));
  PersistentVisibleSeriesCubit broken(store);
  EXPECT_TRUE(broken.state().files.empty());
}

}  // namespace
}  // namespace quantorium
