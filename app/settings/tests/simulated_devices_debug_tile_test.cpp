/*
 * Drives the simulated-devices tile with synthetic mouse and key events, then checks the shared
 * action tile, the localized summary and the firmware version text without the fixture. Tile and
 * device repository share one settings object, so one click in the dialog shows up both in the
 * tile's subtitle and in the number of devices the repository offers. The fixture waits for the
 * tile to be exposed, and a test calls open() before it touches the form.
 */
#include "settings/simulated_devices_debug_tile.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "foundation/clock.h"
#include "hub/simulated_tesmar_repository.h"
#include "settings/settings_tiles.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

class SimulatedDevicesDebugTileTest : public ::testing::Test {
 protected:
  SimulatedDevicesDebugTileTest() {
    _listening = _repository.devicesStream().listen([this](const SimulatedDeviceList& list) { _offered = list.size(); });
    _tile.resize(640, 90);
    _tile.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&_tile));
  }

  // The null check comes before the wait because the wait's lambda dereferences the dialog pointer
  // on each poll.
  void open() {
    QTest::mouseClick(_tile.openButton(), Qt::LeftButton);
    ASSERT_NE(_tile.dialog(), nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return _tile.dialog()->isVisible(); }));
  }

  // Sends real key events instead of calling setText, which would bypass a validator. The old text
  // is selected and erased first, so the field holds just what its filter let through. With submit
  // false no Return follows and the text stays an unconfirmed edit.
  void type(QLineEdit* field, const QString& text, bool submit) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    if (submit) QTest::keyClick(field, Qt::Key_Return);
  }

  // The order of the members matters: the registry and the repository refer to the clock, and the
  // tile and the repository use the settings. Destruction runs backwards, so the tile and then the
  // subscription, whose callback writes _offered, are gone before the repository.
  VirtualClock _clock;
  SimulatedPressureHardwareRegistry _registry{[] { return ManometerNoise{0, 0}; }, _clock};
  std::shared_ptr<InMemoryPersistedStateStore> _store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<SimulatedDebugSettings> _settings = std::make_shared<SimulatedDebugSettings>(_store);
  SimulatedTesmarRepository _repository{_settings, {.registry = &_registry, .clock = &_clock}};
  std::size_t _offered = 0;
  Subscription _listening;
  SimulatedDevicesDebugTile _tile{_settings};
};

TEST_F(SimulatedDevicesDebugTileTest, TheDialogSwitchesSimulationOnAndTheSubtitleFollowsAtOnce) {
  EXPECT_EQ(_tile.subtitleLabel()->text(), "Simulated devices are disabled");
  testing::saveScreenshot(&_tile, "simulated_devices_tile_wide");
  _tile.resize(360, 120);
  testing::drainEvents();
  testing::saveScreenshot(&_tile, "simulated_devices_tile_narrow");

  open();
  EXPECT_EQ(_tile.dialog()->windowTitle(), "Simulated devices");
  QTest::mouseClick(_tile.form()->enabledSwitch(), Qt::LeftButton);
  // No events are drained between the click and these checks, so the setting, the device list and
  // the subtitle must all have changed by the time the click returns.
  EXPECT_TRUE(_settings->simulatedDevicesEnabled());
  EXPECT_EQ(_offered, 2u);
  EXPECT_EQ(_tile.subtitleLabel()->text(), "Measurement source: sine");
  testing::saveScreenshot(_tile.dialog(), "simulated_devices_dialog");

  // These changes bypass the form, so the subtitle has to follow the settings object itself. A
  // file source without a path gets its own text; with a path just the file name is shown,
  // /recordings/2024/walk.tesmar becoming walk.tesmar.
  _settings->setMeasurementSource(SimulatedMeasurementSource::tesmarFile);
  EXPECT_EQ(_tile.subtitleLabel()->text(), "Measurement source: .tesmar file not selected");
  _settings->setMeasurementFilePath("/recordings/2024/walk.tesmar");
  EXPECT_EQ(_tile.subtitleLabel()->text(), "Measurement source: walk.tesmar");

  // Source and path are still set here, yet the subtitle reports disabled: the switch takes
  // precedence over both. The offered list shrinks from 2 to 0.
  QTest::mouseClick(_tile.form()->enabledSwitch(), Qt::LeftButton);
  EXPECT_EQ(_tile.subtitleLabel()->text(), "Simulated devices are disabled");
  EXPECT_EQ(_offered, 0u);
  QTest::mouseClick(_tile.dialog()->findChild<QPushButton*>("closeSimulatedDevices"), Qt::LeftButton);
  EXPECT_TRUE(testing::waitUntil([&] { return !_tile.dialog()->isVisible(); }));
}

TEST_F(SimulatedDevicesDebugTileTest, NumberFieldsTakeDigitsAndAPointAndKeepUnsubmittedText) {
  open();
  auto* noise = _tile.form()->manometerNoiseField();
  // The fields show percentages with two decimals while the settings hold fractions, so 2.00 in
  // the field is 0.02 in the settings.
  EXPECT_EQ(noise->text(), "1.00");
  EXPECT_EQ(_tile.form()->manometerMinimumField()->text(), "0.50");
  EXPECT_EQ(_tile.form()->cellNoiseField()->text(), "1.50");
  EXPECT_EQ(_tile.form()->cellMinimumField()->text(), "0.75");
  EXPECT_TRUE(noise->inputMethodHints() & Qt::ImhFormattedNumbersOnly);

  // The letters and the minus sign are filtered out key by key, which leaves 2; Return then stores
  // 0.02 and rewrites the text as 2.00.
  type(noise, "ab-2", true);
  EXPECT_EQ(noise->text(), "2.00");
  EXPECT_DOUBLE_EQ(_settings->manometerNoiseFraction(), 0.02);

  // Input with a second point must leave the stored 0.02 untouched.
  type(noise, "1.2.3", true);
  EXPECT_DOUBLE_EQ(_settings->manometerNoiseFraction(), 0.02);

  // Values above 100 percent are clamped: 250 is stored as 1.0 and the field is rewritten to
  // match.
  type(noise, "250", true);
  EXPECT_DOUBLE_EQ(_settings->manometerNoiseFraction(), 1.0);
  EXPECT_EQ(noise->text(), "100.00");

  // The text is neither submitted nor reformatted, so after closing and reopening it reads 3.5 and
  // not 3.50.
  type(_tile.form()->cellMinimumField(), "3.5", false);
  _tile.dialog()->reject();
  ASSERT_TRUE(testing::waitUntil([&] { return !_tile.dialog()->isVisible(); }));
  open();
  EXPECT_EQ(_tile.form()->cellMinimumField()->text(), "3.5");
}

TEST(SettingsTilesTest, AnActionTileStacksItsButtonBelow520Pixels) {
  auto* button = new SettingsButton("A label much too long to fit into the widest settings button there is");
  ResponsiveSettingsActionTile tile(QIcon(), "Measurement identification",
                                    QString("Define up to four IDs to store with each measurement."), button);
  // 519 is the last width that stacks; at 520 the button moves to the right of the title.
  tile.resize(519, 160);
  tile.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
  testing::drainEvents();
  EXPECT_TRUE(tile.isStacked());
  EXPECT_GT(button->geometry().top(), tile.titleLabel()->geometry().bottom());
  testing::saveScreenshot(&tile, "settings_action_tile_narrow");

  tile.resize(520, 160);
  testing::drainEvents();
  EXPECT_FALSE(tile.isStacked());
  EXPECT_GT(button->geometry().left(), tile.titleLabel()->geometry().right());
  testing::saveScreenshot(&tile, "settings_action_tile_wide");

  // The label needs more than the 250 pixels a button may take, so the shown text is cut with an
  // ellipsis while fullText and the tool tip keep all of it.
  EXPECT_LE(button->width(), 250);
  EXPECT_EQ(button->height(), 40);
  EXPECT_TRUE(button->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(button->fullText(), button->toolTip());
}

TEST(SettingsTilesTest, SimulatedDevicesSummaryFollowsTheLanguage) {
  const auto german = lookupAppLocalizations(Locale{"de", "", ""});
  // Default values mean disabled. Each step below changes one field, so each expected text can be
  // traced to that field.
  SimulatedDebugValues values;
  EXPECT_EQ(simulatedDevicesSummary(values, *german), "Simulierte Geräte sind deaktiviert");
  values.simulatedDevicesEnabled = true;
  EXPECT_EQ(simulatedDevicesSummary(values, *german), "Messquelle: Sinus");
  values.measurementSource = SimulatedMeasurementSource::tesmarFile;
  EXPECT_EQ(simulatedDevicesSummary(values, *german), "Messquelle: keine .tesmar-Datei ausgewählt");
  values.measurementFilePath = "/data/walk.tesmar";
  EXPECT_EQ(simulatedDevicesSummary(values, *german), "Messquelle: walk.tesmar");
  EXPECT_EQ(german->simulatedDevices(), "Simulierte Geräte");
}

TEST(SettingsTilesTest, FirmwareVersionText) {
  const auto english = lookupAppLocalizations(Locale{"en", "", ""});
  EXPECT_EQ(formatFirmwareVersion(FirmwareUpdateBundle(VersionNumber(1, 4, 0, 2)), *english, false), "1.4.0.2");
  EXPECT_EQ(formatFirmwareVersion(FirmwareUpdateBundle(VersionNumber(1, 4, 0, 2)), *english, true), "1.4.0.2");
  EXPECT_EQ(formatFirmwareVersion(FirmwareUpdateBundle(VersionNumber(0, 0, 0, 0)), *english, true), "beta");
  EXPECT_EQ(formatFirmwareVersion(FirmwareUpdateBundle(VersionNumber(0, 0, 0, 0)), *english, false), "Unknown version");
  EXPECT_EQ(formatFirmwareVersion(std::nullopt, *english, false), "Unknown version");
  EXPECT_EQ(formatFirmwareVersion(std::nullopt, *english, true), "beta");
  EXPECT_EQ(formatFirmwareVersion(std::nullopt, *lookupAppLocalizations(Locale{"de", "", ""}), false),
            "Unbekannte Version");
}

}  // namespace
}  // namespace quantorium
