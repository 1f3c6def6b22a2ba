/*
 * Drives the simulated-devices form with mouse and key events and checks that edits reach the
 * settings object, the store behind it and the widgets that show them. The fixture joins one
 * in-memory store, one settings object and one form, so a test can read the same value at all
 * three places. File dialogs get their answers from a scripted picker. The opposite direction is
 * checked by changing the settings directly and reading the form.
 */
#include "hub/ui/simulated_devices_debug_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::ScriptedPicker;

class SimulatedDevicesDebugFormTest : public ::testing::Test {
 protected:
  SimulatedDevicesDebugFormTest() {
    // The form gets the scripted picker before it is shown, so a click on the choose button can
    // already be answered by the test.
    _picker.offerTo(&_form);
    _form.resize(520, 640);
    _form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&_form));
  }

  // Types into a field as a user would and presses Return.
  void submit(QLineEdit* field, const QString& typed) {
    field->setFocus();
    // Selecting all and pressing Backspace empties the field first, so the typed text replaces the
    // old value instead of being added to it.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, typed);
    QTest::keyClick(field, Qt::Key_Return);
  }

  ScriptedPicker _picker;
  // Store, settings and form are built in this order because each takes the one before it; they
  // are destroyed in reverse, so the form goes first.
  std::shared_ptr<InMemoryPersistedStateStore> _store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<SimulatedDebugSettings> _settings = std::make_shared<SimulatedDebugSettings>(_store);
  SimulatedDevicesDebugForm _form{_settings};
};

TEST_F(SimulatedDevicesDebugFormTest, SwitchSourceAndFileAreChosenAsAUserWould) {
  EXPECT_FALSE(_form.enabledSwitch()->isChecked());
  QTest::mouseClick(_form.enabledSwitch(), Qt::LeftButton);
  EXPECT_TRUE(_settings->simulatedDevicesEnabled());
  // The store keeps text, so the flag is compared as the word "true".
  EXPECT_EQ(_store->storedText("simulatedDevicesEnabled"), std::optional<std::string>("true"));

  EXPECT_EQ(_form.sourceChoice()->currentText(), "Sine");
  _form.sourceChoice()->setFocus();
  QTest::keyClick(_form.sourceChoice(), Qt::Key_Down);
  EXPECT_EQ(_settings->measurementSource(), SimulatedMeasurementSource::tesmarFile);
  EXPECT_EQ(_form.sourceChoice()->currentText(), ".tesmar file");

  EXPECT_EQ(_form.fileLabel()->text(), "No .tesmar file selected");
  EXPECT_FALSE(_form.clearFileButton()->isEnabled());
  // The answer has to be queued before the click. The path arrives through the event loop, which
  // is why the next step waits for it.
  _picker.dialogs->answers.push_back(QStringList{"/recordings/2024/walk.tesmar"});
  QTest::mouseClick(_form.chooseFileButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return _settings->measurementFilePath().has_value(); }));
  EXPECT_EQ(*_settings->measurementFilePath(), "/recordings/2024/walk.tesmar");
  // The label shows the file name alone, while the settings keep the whole path.
  EXPECT_EQ(_form.fileLabel()->text(), "walk.tesmar");
  EXPECT_TRUE(_form.clearFileButton()->isEnabled());
  ASSERT_EQ(_picker.dialogs->calls.size(), 1u);
  EXPECT_EQ(_picker.dialogs->calls[0].extensions, QStringList{"tesmar"});

  // A cancelled dialog leaves the file as it is.
  QTest::mouseClick(_form.chooseFileButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return _picker.dialogs->calls.size() == 2; }));
  // Waiting for the second call only proves that the dialog was asked for. Draining lets whatever
  // follows the cancelled answer run before the label is read.
  testing::drainEvents();
  EXPECT_EQ(_form.fileLabel()->text(), "walk.tesmar");
  testing::saveScreenshot(&_form, "simulated_devices_debug_form");

  QTest::mouseClick(_form.clearFileButton(), Qt::LeftButton);
  EXPECT_FALSE(_settings->measurementFilePath().has_value());
  EXPECT_EQ(_form.fileLabel()->text(), "No .tesmar file selected");
  EXPECT_FALSE(_form.clearFileButton()->isEnabled());

  // The form follows changes made elsewhere.
  _settings->setSimulatedDevicesEnabled(false);
  _settings->setMeasurementSource(SimulatedMeasurementSource::sine);
  EXPECT_FALSE(_form.enabledSwitch()->isChecked());
  EXPECT_EQ(_form.sourceChoice()->currentText(), "Sine");
}

TEST_F(SimulatedDevicesDebugFormTest, NumberFieldsStoreWhatIsTypedClampedAndShowTheStoredValue) {
  // Noise fields show a percentage of the stored fraction, so 1.00 here stands for 0.01; the
  // minimum fields show the stored kPa value as it is.
  EXPECT_EQ(_form.manometerNoiseField()->text(), "1.00");
  EXPECT_EQ(_form.manometerMinimumField()->text(), "0.50");
  EXPECT_EQ(_form.cellNoiseField()->text(), "1.50");
  EXPECT_EQ(_form.cellMinimumField()->text(), "0.75");
  struct Case {
    QLineEdit* field;
    QString typed;
    // A function rather than a value, so the setting is read after the field was submitted and not
    // when the table is built.
    std::function<double()> stored;
    double expected;
    QString shown;
  };
  // The rows run in order on one form, and the last two rely on earlier ones: "1..5" must leave
  // the 1.125 of the row before it, "abc" the 1000 stored by "2000". Input above the range is
  // clamped: 150 percent becomes the fraction 1.0. 1.125 is stored in full although two decimals
  // show it as 1.13.
  const std::vector<Case> cases = {
      {_form.cellNoiseField(), "150", [&] { return _settings->cellPressureNoiseFraction(); }, 1.0, "100.00"},
      {_form.cellNoiseField(), "2.5", [&] { return _settings->cellPressureNoiseFraction(); }, 0.025, "2.50"},
      {_form.manometerMinimumField(), "2000", [&] { return _settings->manometerNoiseMinKpa(); }, 1000, "1000.00"},
      {_form.manometerNoiseField(), "3", [&] { return _settings->manometerNoiseFraction(); }, 0.03, "3.00"},
      {_form.cellMinimumField(), "1.125", [&] { return _settings->cellPressureNoiseMinKpa(); }, 1.125, "1.13"},
      {_form.cellMinimumField(), "1..5", [&] { return _settings->cellPressureNoiseMinKpa(); }, 1.125, "1..5"},
      {_form.manometerMinimumField(), "abc", [&] { return _settings->manometerNoiseMinKpa(); }, 1000, ""},
  };
  for (const auto& c : cases) {
    submit(c.field, c.typed);
    EXPECT_DOUBLE_EQ(c.stored(), c.expected) << c.typed.toStdString();
    EXPECT_EQ(c.field->text(), c.shown) << c.typed.toStdString();
  }
  EXPECT_EQ(_store->storedText("simCellPressureNoiseFraction"), std::optional<std::string>("0.025"));
  // Leaving a field submits it too.
  _form.manometerNoiseField()->setFocus();
  // The 7 replaces the selected text and no Return is sent, so only the move of the focus to
  // another field can store 0.07.
  _form.manometerNoiseField()->selectAll();
  QTest::keyClicks(_form.manometerNoiseField(), "7");
  _form.cellNoiseField()->setFocus();
  EXPECT_DOUBLE_EQ(_settings->manometerNoiseFraction(), 0.07);
}

}  // namespace
}  // namespace quantorium
