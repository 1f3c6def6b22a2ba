// The area values table: Total and per-device groups, "—" where a frame is missing, zeros where an
// area has no cells on a device, and reformatting on a display settings change.

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "foundation/persisted_state_store.h"
#include "mask_fixtures.h"
#include "mask_results/mask_pressure_values.h"
#include "settings/display_settings_cubit.h"
#include "widget_test_support.h"

namespace quantorium::mask_pressure_values_tests {
namespace {

using testing::configurationOn;
using testing::partOn;
using testing::squareGridGeometry;

// 10 x 10 mm cells: 1 cm² each.
const TesmarConfiguration kLeft = configurationOn("L", squareGridGeometry(1, 3, 10, "left"));
const TesmarConfiguration kRight = configurationOn("R", squareGridGeometry(1, 3, 10, "right"));

// Unless a test passes a number, the frame gets number 7, so frames built for two devices count as
// the same moment and can be summed under Total.
AdjustedTesmarFrame frameOf(std::vector<double> pressures, std::int64_t number = 7) {
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(pressures.size()), number), std::move(pressures));
}

// The in-memory store gives each test its own default digits, which the expected texts show to be
// two for force, one for pressure and two for area.
std::shared_ptr<DisplaySettingsCubit> settings() {
  return std::make_shared<DisplaySettingsCubit>(DisplaySettingsAppConfig{}, std::make_shared<InMemoryPersistedStateStore>());
}

// Column 0 holds the area name and is left out; the three texts are force in N, highest pressure
// in kPa and loaded area in cm².
std::vector<QString> row(const MaskPressureValues& table, int group, int r) {
  return {table.cellText(group, r, 1), table.cellText(group, r, 2), table.cellText(group, r, 3)};
}

TEST(MaskPressureValues, GroupsRowsAndMissingFrames) {
  const std::vector<TesmarArea> areas = {
      TesmarArea({partOn(kLeft, {0, 1}), partOn(kRight, {2})}, "both", "Heel", 0xFF4CAF50),
      TesmarArea({partOn(kLeft, {2})}, "left", "Toe"),
  };
  // In this test every change of inputs or frames is followed by refreshNow before a cell is read.
  MaskPressureValues table(settings());
  table.setInputs(areas, {}, {"L", "R"});
  table.refreshNow();
  ASSERT_EQ(table.groupCount(), 3);
  EXPECT_EQ(table.groupTitle(0), "Total");
  EXPECT_EQ(table.groupTitle(1), "Device 1 \u00B7 L");
  EXPECT_EQ(table.groupTitle(2), "Device 2 \u00B7 R");
  EXPECT_NE(table.findChild<QWidget*>("mask-values-device-R"), nullptr);
  EXPECT_EQ(table.cellText(0, 0, 0), "left+right: Heel");
  const std::vector<QString> dashes = {"\u2014", "\u2014", "\u2014"};
  const std::vector<QString> zeros = {"0.00", "0.0", "0.00"};
  EXPECT_EQ(row(table, 0, 0), dashes) << "no frames at all";
  // R has a cell of Heel but no frame, so its value is unknown and shown as a dash, while Toe in
  // the next row has no cell there to wait for.
  EXPECT_EQ(row(table, 2, 0), dashes);
  EXPECT_EQ(row(table, 2, 1), zeros) << "no cells on R: an empty accumulation, not a dash";

  // Only L has a frame: 100 and 50 kPa on 1 cm² cells are 10 N and 5 N.
  table.setFrames({{"L", frameOf({100, 50, 20})}});
  table.refreshNow();
  EXPECT_EQ(row(table, 0, 0), dashes) << "Total of an area whose other device has no frame";
  EXPECT_EQ(row(table, 1, 0), (std::vector<QString>{"15.00", "100.0", "2.00"}));
  // Toe lies on L alone, so its Total needs no frame from R: 20 kPa on 1 cm² gives 2 N.
  EXPECT_EQ(row(table, 0, 1), (std::vector<QString>{"2.00", "20.0", "1.00"}));

  table.setFrames({{"L", frameOf({100, 50, 20})}, {"R", frameOf({0, 0, 300})}});
  table.refreshNow();
  // Both frames carry number 7, so Total adds 10 + 5 + 30 = 45 N, takes the highest pressure from
  // R and counts three loaded cells.
  EXPECT_EQ(row(table, 0, 0), (std::vector<QString>{"45.00", "300.0", "3.00"}));
  table.setFrames({{"L", frameOf({100, 50, 20}, 7)}, {"R", frameOf({0, 0, 300}, 8)}});
  table.refreshNow();
  EXPECT_EQ(row(table, 0, 0), dashes) << "frames of different numbers";
  testing::saveScreenshot(&table, "mask_pressure_values");
}

TEST(MaskPressureValues, DevicesFollowTheAreasWithoutAList) {
  const std::vector<TesmarArea> areas = {TesmarArea({partOn(kRight, {0})}, "a"),
                                         TesmarArea({partOn(kLeft, {0}), partOn(kRight, {1})}, "b")};
  // Devices are listed in order of first appearance, R from area "a" and then L from "b"; the
  // second mention of R adds nothing.
  EXPECT_EQ(MaskPressureValues::deviceListOf(areas, {}), (std::vector<std::string>{"R", "L"}));
  // A given list is used as it stands, even though the areas also have cells on R.
  EXPECT_EQ(MaskPressureValues::deviceListOf(areas, {"L"}), std::vector<std::string>{"L"});
  MaskPressureValues empty(nullptr);
  empty.setInputs({}, {}, {});
  EXPECT_EQ(empty.groupCount(), 1) << "only Total, with no rows";
  EXPECT_EQ(empty.maximumHeight(), 210);
}

TEST(MaskPressureValues, FractionDigitsReformatAtOnce) {
  auto display = settings();
  MaskPressureValues table(display);
  table.setInputs({TesmarArea({partOn(kLeft, {0})}, "a")}, {{"L", frameOf({12.345, 0, 0})}}, {});
  table.refreshNow();
  // The area holds only cell 0: 12.345 kPa on 1 cm² is 1.2345 N, cut to two digits as 1.23.
  EXPECT_EQ(row(table, 0, 0), (std::vector<QString>{"1.23", "12.3", "1.00"}));
  display->setFractionDigitsForce(0);
  display->setFractionDigitsPressure(3);
  display->setFractionDigitsArea(1);
  // There is no refreshNow after the setters, so this passes only if the table itself reacts to
  // the settings and formats the unrounded values again: 12.345 could not be recovered from the
  // text 12.3.
  EXPECT_EQ(row(table, 0, 0), (std::vector<QString>{"1", "12.345", "1.0"}));
}

}  // namespace
}  // namespace quantorium::mask_pressure_values_tests
