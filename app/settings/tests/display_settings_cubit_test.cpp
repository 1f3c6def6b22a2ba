/*
 * Checks how the display settings get their first state, how a stored record is read, repaired and
 * migrated, and which values the setters accept. A cubit reads the store when it is constructed
 * and writes its state back, so making another one on the same store acts as a restart. The
 * fixture gives each test a fresh store. Raw JSON is put there by restored(), which reaches
 * records that the setters would not produce.
 */
#include "settings/display_settings_cubit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;

class DisplaySettingsCubitTest : public ::testing::Test {
 protected:
  // Replaces the record of an earlier call, so several calls in one test do not mix. The state is
  // returned by value because the cubit ends with the function; the store keeps what that cubit
  // wrote, and a later check reads it there.
  DisplaySettingsState restored(const std::string& stored, DisplaySettingsAppConfig config = {}) {
    _store->write("displaySettings", Json::parse(stored));
    DisplaySettingsCubit cubit(config, _store);
    return cubit.state();
  }

  std::shared_ptr<InMemoryPersistedStateStore> _store = std::make_shared<InMemoryPersistedStateStore>();
};

TEST_F(DisplaySettingsCubitTest, TheFirstStateComesFromTheConfigurationAndIsStoredInFieldOrder) {
  DisplaySettingsCubit defaults(AppConfig::appConfigDefaults().displaySettings, _store);
  EXPECT_EQ(defaults.state(), DisplaySettingsState{});
  // The whole text is compared, so the names, the order and the number forms are fixed: a double
  // is written as 1000.0, an integer as 1. A new or moved field has to be added here too.
  // 4278190080 is 0xFF000000, opaque black, and 4294967295 is 0xFFFFFFFF, opaque white.
  EXPECT_EQ(*_store->storedText("displaySettings"),
            R"({"fractionDigitsPressure":1,"fractionDigitsForce":2,"fractionDigitsArea":2,"chartMaxForce":1000.0,)"
            R"("chartMaxPressure":600.0,"chartMaxArea":300.0,"liveMeasurementChartsAreaFraction":0.5,)"
            R"("liveMeasurementCameraAreaFraction":0.25,"showLiveCharts":true,"smoothedPressureColors":true,)"
            R"("shouldDrawColoredBorder":true,"borderWidth":1.0,"maskBorderWidth":3.0,"cellBorderColorArgb":4278190080,)"
            R"("swapLeftRightColors":false,"showIsobars":false,"show3DMesh":false,"pressure3DMode":"surface",)"
            R"("pressure3DSurfaceEdgeColor":4294967295,"schemaVersion":2})");

  // A second store is needed: the first now holds a record, and a record wins over the
  // configuration.
  auto other = std::make_shared<InMemoryPersistedStateStore>();
  DisplaySettingsAppConfig config;
  config.fractionDigitsPressure = 3;
  config.chartMaxForce = 1500;
  config.borderWidth = 12;  // outside 0..10
  config.maskBorderWidth = 0;
  config.showIsobars = true;
  config.pressure3dMode = Pressure3DMode::columns;
  config.pressure3dSurfaceEdgeColor = -5;
  DisplaySettingsCubit seeded(config, other);
  EXPECT_EQ(seeded.state().fractionDigitsPressure, 3);
  EXPECT_EQ(seeded.state().chartMaxForce, 1500);
  // A configured value out of range is replaced by the default, not moved to the nearest limit: 12
  // becomes 1 and not 10. The 0 for the mask border lies on the edge of the range and is kept.
  EXPECT_EQ(seeded.state().borderWidth, 1);
  EXPECT_EQ(seeded.state().maskBorderWidth, 0);
  EXPECT_TRUE(seeded.state().showIsobars);
  EXPECT_EQ(seeded.state().pressure3DMode, Pressure3DMode::columns);
  EXPECT_EQ(seeded.state().pressure3DSurfaceEdgeColor, 0xFFFFFFFFll);
}

TEST_F(DisplaySettingsCubitTest, AStoredRecordWinsOverTheConfigurationAndAWrongTypeGivesTheFirstState) {
  DisplaySettingsAppConfig config;
  config.fractionDigitsForce = 0;
  config.chartMaxArea = 999;
  // An empty object counts as a record, so its missing fields take the built-in defaults and not
  // the configuration: the area maximum is 300 here, not 999.
  EXPECT_EQ(restored("{}", config), DisplaySettingsState{});
  // The text "2" where a number belongs discards the whole record. The valid 5 beside it is lost
  // as well, and the configured 999 is used.
  const auto kept = restored(R"({"fractionDigitsPressure":"2","chartMaxArea":5})", config);
  EXPECT_EQ(kept.fractionDigitsForce, 0);
  EXPECT_EQ(kept.chartMaxArea, 999);
  // Numbers and booleans do not stand in for each other: 1 is refused as a boolean, and in the
  // next line true is refused as a number.
  EXPECT_EQ(restored(R"({"showLiveCharts":1})", config).chartMaxArea, 999);
  EXPECT_EQ(restored(R"({"chartMaxForce":true})", config).chartMaxArea, 999);
  // The refused record is overwritten with the first state.
  EXPECT_EQ(_store->read("displaySettings")->at("chartMaxArea"), 999.0);
}

TEST_F(DisplaySettingsCubitTest, StoredFieldsAreReadOrFallBackToTheirDefaults) {
  struct Case {
    const char* stored;
    std::function<bool(const DisplaySettingsState&)> holds;
  };
  // Digit counts are cut toward zero before the range is checked: 2.9 gives 2, and -0.5 gives 0
  // while -1 falls back to the default. Colours are not cut, so 1.5 falls back. 4294967296 is
  // 2^32, one more than 32 bits hold, whereas 0 is a valid colour. In the last case a null costs
  // just its own field: showIsobars is still read as true.
  const std::vector<Case> cases = {
      {R"({"borderWidth":"thick"})", [](auto& s) { return s.borderWidth == 1; }},
      {R"({"borderWidth":12})", [](auto& s) { return s.borderWidth == 1; }},
      {R"({"maskBorderWidth":-1})", [](auto& s) { return s.maskBorderWidth == 3; }},
      {R"({"maskBorderWidth":0})", [](auto& s) { return s.maskBorderWidth == 0; }},
      {R"({"cellBorderColorArgb":4294967296})", [](auto& s) { return s.cellBorderColorArgb == 0xFF000000ll; }},
      {R"({"cellBorderColorArgb":-1})", [](auto& s) { return s.cellBorderColorArgb == 0xFF000000ll; }},
      {R"({"cellBorderColorArgb":1.5})", [](auto& s) { return s.cellBorderColorArgb == 0xFF000000ll; }},
      {R"({"cellBorderColorArgb":0})", [](auto& s) { return s.cellBorderColorArgb == 0; }},
      {R"({"fractionDigitsForce":2.9})", [](auto& s) { return s.fractionDigitsForce == 2; }},
      {R"({"fractionDigitsForce":0})", [](auto& s) { return s.fractionDigitsForce == 0; }},
      // Out of range, huge or negative: the field's default, never an undefined conversion.
      {R"({"fractionDigitsPressure":1e300})", [](auto& s) { return s.fractionDigitsPressure == 1; }},
      {R"({"fractionDigitsPressure":-1})", [](auto& s) { return s.fractionDigitsPressure == 1; }},
      {R"({"fractionDigitsArea":-0.5})", [](auto& s) { return s.fractionDigitsArea == 0; }},
      {R"({"fractionDigitsArea":18446744073709551615})", [](auto& s) { return s.fractionDigitsArea == 2; }},
      {R"({"fractionDigitsArea":400})", [](auto& s) { return s.fractionDigitsArea == 2; }},
      {R"({"pressure3DSurfaceEdgeColor":-1e300})", [](auto& s) { return s.pressure3DSurfaceEdgeColor == 0xFFFFFFFFll; }},
      {R"({"pressure3DSurfaceEdgeColor":255})", [](auto& s) { return s.pressure3DSurfaceEdgeColor == 255; }},
      {R"({"pressure3DMode":"mesh"})", [](auto& s) { return s.pressure3DMode == Pressure3DMode::surface; }},
      {R"({"pressure3DMode":null})", [](auto& s) { return s.pressure3DMode == Pressure3DMode::surface; }},
      {R"({"pressure3DMode":"columns"})", [](auto& s) { return s.pressure3DMode == Pressure3DMode::columns; }},
      {R"({"showIsobars":true,"chartMaxPressure":null})", [](auto& s) { return s.showIsobars && s.chartMaxPressure == 600; }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.holds(restored(c.stored))) << c.stored;
  }
}

TEST_F(DisplaySettingsCubitTest, OldChartMaximaAreMovedOnceAndAUsersChoiceIsKept) {
  // The record has no schemaVersion, so the three old maxima are replaced: 1500 by 1000, 1250 by
  // 600 and 200 by 300. The 1800 below is not an old maximum and stays, although its record has no
  // version either.
  const auto migrated = restored(R"({"chartMaxForce":1500,"chartMaxPressure":1250,"chartMaxArea":200})");
  EXPECT_EQ(migrated.chartMaxForce, 1000);
  EXPECT_EQ(migrated.chartMaxPressure, 600);
  EXPECT_EQ(migrated.chartMaxArea, 300);
  EXPECT_EQ(restored(R"({"chartMaxForce":1800})").chartMaxForce, 1800);

  {
    // The same three numbers now come through the setters. The record this cubit writes carries
    // schemaVersion 2, so the next cubit takes them as chosen and leaves them alone.
    DisplaySettingsCubit cubit({}, _store);
    cubit.setChartMaxForce(1500);
    cubit.setChartMaxPressure(1250);
    cubit.setChartMaxArea(200);
  }
  DisplaySettingsCubit next({}, _store);
  EXPECT_EQ(next.state().chartMaxForce, 1500);
  EXPECT_EQ(next.state().chartMaxPressure, 1250);
  EXPECT_EQ(next.state().chartMaxArea, 200);
}

TEST_F(DisplaySettingsCubitTest, SettersKeepTheirRangesAndSurviveARestart) {
  {
    // The setters treat bad values in two ways. The area fractions are moved to their limit: 0.95
    // is stored as 0.8 for the charts, 0.1 as 0.2 for the camera. Widths, colours and digit counts
    // out of range are ignored, so the mask border stays at 3 after three refused calls. The inner
    // block ends this cubit before the next one reads the store.
    DisplaySettingsCubit cubit({}, _store);
    cubit.setLiveMeasurementChartsAreaFraction(0.95);
    cubit.setLiveMeasurementCameraAreaFraction(0.1);
    cubit.setBorderWidth(10);
    cubit.setMaskBorderWidth(10.5);
    cubit.setMaskBorderWidth(-0.5);
    // JSON has no infinity and the library writes null for it, so such a width could not be read
    // back.
    cubit.setMaskBorderWidth(std::numeric_limits<double>::infinity());
    cubit.setCellBorderColorArgb(4294967296);
    cubit.setFractionDigitsPressure(-1);
    cubit.setFractionDigitsForce(3);
    cubit.setSmothedPressureColors(false);
    cubit.setPressure3DMode(Pressure3DMode::columns);
    cubit.setShow3DMesh(true);
  }
  DisplaySettingsCubit cubit({}, _store);
  const auto& s = cubit.state();
  EXPECT_EQ(s.liveMeasurementChartsAreaFraction, 0.8);
  EXPECT_EQ(s.liveMeasurementCameraAreaFraction, 0.2);
  EXPECT_EQ(s.borderWidth, 10);
  EXPECT_EQ(s.maskBorderWidth, 3);
  EXPECT_EQ(s.cellBorderColorArgb, 0xFF000000ll);
  EXPECT_EQ(s.fractionDigitsPressure, 1);
  EXPECT_EQ(s.fractionDigitsForce, 3);
  EXPECT_FALSE(s.smoothedPressureColors);
  EXPECT_EQ(s.pressure3DMode, Pressure3DMode::columns);
  EXPECT_TRUE(s.show3DMesh);
  // The camera's upper limit is 0.9, not the 0.8 of the charts.
  cubit.setLiveMeasurementCameraAreaFraction(0.95);
  EXPECT_EQ(cubit.state().liveMeasurementCameraAreaFraction, 0.9);
  cubit.setCellBorderColorArgb(0);
  EXPECT_EQ(cubit.state().cellBorderColorArgb, 0);
}

}  // namespace
}  // namespace quantorium
