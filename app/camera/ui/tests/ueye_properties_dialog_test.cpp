/*
 * Tests the uEye properties dialog against a fake plug-in that serves a map of properties and a
 * map of statistics. The dialog reads both when it opens and again each second on a virtual clock,
 * and builds its controls from what it finds. Changes go back along two paths: a single property
 * through "set", and size or colour mode through "configureFormat", which carries the whole image
 * format in one request. The tests check the requests, the reported changes and the text on the
 * widgets. Since replies are asynchronous, they wait for the expected count and often also for
 * isBusy() to clear.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QtTest/QTest>

#include "camera/camera_settings_cubit.h"
#include "camera/ui/camera_capture_settings.h"
#include "camera/ui/ueye_properties_dialog.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "camera_plugin_fakes.h"
#include "ueye_properties_fake.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::FakeUeyeProperties;
using testing::waitUntil;

constexpr const char* kId = "vistrel:4103";

// Builds the property map of a camera with a 1280×1024 sensor. Values are whole numbers, and scale
// is the divisor for display: 12500 with scale 1000 reads 12.500. With locked set, the image
// format, frame rate, pixel clock and trigger are locked, while gain, exposure, brightness and the
// GPIO switch stay free.
EncodableMap propertiesMap(bool locked = false) {
  auto exposure = FakeUeyeProperties::entry("Exposure (ms)", 12500, 10, 33000, 10, true, false);
  exposure.set("scale", 1000.0);
  auto frameRate = FakeUeyeProperties::entry("Frame rate (Hz)", 30000, 1000, 60000, 1, false, false, locked);
  frameRate.set("scale", 1000.0);
  auto pixelClock = FakeUeyeProperties::choiceEntry("Pixel clock", 86, {30, 86, 118}, {}, locked);
  // Without labels the dialog has to make its own from the numbers, as in "86 MHz".
  pixelClock.set("choiceLabels", EncodableValue());
  auto gpio = FakeUeyeProperties::entry("GPIO overlay", 1, 0, 1);
  // The boolean kind turns a plain 0..1 entry into a switch.
  gpio.set("kind", "boolean");
  return EncodableMap{
      {"ueyeBrightnessTarget", FakeUeyeProperties::entry("Brightness target", 128, 0, 255)},
      {"ueyeColorMode", FakeUeyeProperties::choiceEntry("Color mode", 6, {6, 1}, {"Mono 8", "RGB 8"}, locked)},
      {"ueyeExposureUs", exposure},
      {"ueyeFrameRate", frameRate},
      {"ueyeGain", FakeUeyeProperties::entry("Gain", 10, 0, 100)},
      {"ueyeGpioOverlay", gpio},
      {"ueyeHeight", FakeUeyeProperties::entry("Height", 1024, 2, 1024, 2, false, false, locked)},
      {"ueyeOffsetX", FakeUeyeProperties::entry("Offset X", 0, 0, 1248, 8, false, false, locked)},
      {"ueyeOffsetY", FakeUeyeProperties::entry("Offset Y", 0, 0, 1022, 2, false, false, locked)},
      {"ueyePixelClock", pixelClock},
      {"ueyeTriggerMode", FakeUeyeProperties::choiceEntry("Trigger", 0, {0, 1}, {"Off", "Hardware"}, locked)},
      {"ueyeWidth", FakeUeyeProperties::entry("Width", 1280, 32, 1280, 4, false, false, locked)},
  };
}

// Edited texts replace the camera's values before the check, and fields left out keep them. The
// sum rules apply to the form as a whole, so they show up whichever field is asked about: offset X
// 8 with the unedited width gives 1280 + 8 = 1288, over 1280, and the error is returned for the
// height field. Likewise 1000 + 30 = 1030 is over 1024.
TEST(UeyeImageSizeValidationTest, ChecksRangeStepAndTheSensorArea) {
  const auto properties = propertiesMap();
  struct Case {
    const char* name;
    std::map<std::string, QString> edited;
    std::string field;
    std::optional<QString> error;
  } cases[] = {
      {"Valid", {}, "ueyeWidth", std::nullopt},
      {"OffStep", {{"ueyeWidth", "1281"}}, "ueyeWidth", "Use 32–1280 in multiples of 4."},
      {"BelowMin", {{"ueyeWidth", "16"}}, "ueyeWidth", "Use 32–1280 in multiples of 4."},
      {"NotANumber", {{"ueyeWidth", "12a"}}, "ueyeWidth", "Use 32–1280 in multiples of 4."},
      {"TrimmedIsFine", {{"ueyeWidth", " 640 "}}, "ueyeWidth", std::nullopt},
      // The step counts from zero, not from min.
      {"StepFromZero", {{"ueyeWidth", "36"}}, "ueyeWidth", std::nullopt},
      {"WidthPlusOffset", {{"ueyeOffsetX", "8"}}, "ueyeHeight", "Width + offset X exceeds the sensor area."},
      {"HeightPlusOffset", {{"ueyeHeight", "1000"}, {"ueyeOffsetY", "30"}}, "ueyeWidth", "Height + offset Y exceeds the sensor area."},
  };
  for (const auto& c : cases) EXPECT_EQ(ueyeImageSizeError(properties, c.edited, c.field), c.error) << c.name;
}

// Whole numbers keep a ".0" and other values get no padding, so 30 reads "30.0" and 0.5 stays
// "0.5".
TEST(ShortestDecimalTest, KeepsOneDecimalAtLeast) {
  EXPECT_EQ(shortestDecimal(30.0), "30.0");
  EXPECT_EQ(shortestDecimal(29.97), "29.97");
  EXPECT_EQ(shortestDecimal(0.5), "0.5");
}

// The dialog uses the clock and its callback writes to changes, so both are declared above it and
// outlive it.
struct UeyeDialogFixture : ::testing::Test {
  testing::CameraLayer layer;
  FakeUeyeProperties plugin{layer.channels};
  VirtualClock clock;
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> changes;
  std::unique_ptr<UeyePropertiesDialog> dialog;

  void SetUp() override {
    plugin.properties = propertiesMap();
    // The queue figure is in bytes: 3670016 / 1048576 = 3.5, shown as MiB. There is no
    // quickSyncAvailable key here, and that must not raise the warning about it.
    plugin.statistics = EncodableMap{{"received", EncodableValue::integer(1200)},
                                     {"written", EncodableValue::integer(1198)},
                                     {"queueHighWaterBytes", EncodableValue::integer(3670016)},
                                     {"gpio1", EncodableValue::integer(0)}};
  }
  void TearDown() override { dialog.reset(); }
  // The controls do not exist until the first read is done, so this waits for the gain control and
  // for the dialog to be idle. Any property map used with open() must therefore contain ueyeGain,
  // or the wait fails.
  void open(QWidget* capture = nullptr, QWidget* parent = nullptr) {
    dialog = std::make_unique<UeyePropertiesDialog>(
        layer.platform, kId, capture, [this](const std::string& id, std::int64_t v, std::int64_t f) { changes.emplace_back(id, v, f); }, clock, parent);
    dialog->show();
    ASSERT_TRUE(waitUntil([&] { return dialog->control("ueyeGain") != nullptr && !dialog->isBusy(); }));
  }
};

// One read happens on opening and the next after a full second: nothing at 999 ms, a refresh at
// 1000. The new gain of 42 is set in the fake behind the dialog's back, so the label can learn of
// it by the refresh alone.
TEST_F(UeyeDialogFixture, RefreshesEverySecondOnTheClockUntilClosed) {
  open();
  EXPECT_EQ(plugin.count("properties"), 1);
  EXPECT_EQ(plugin.count("statistics"), 1);
  plugin.setValue("ueyeGain", 42);
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(plugin.count("properties"), 1);
  clock.advance(std::chrono::milliseconds(1));
  // Waits for the statistics and for the dialog to be idle, so that the label is not read halfway
  // through a refresh.
  ASSERT_TRUE(waitUntil([&] { return plugin.count("statistics") == 2 && !dialog->isBusy(); }));
  EXPECT_EQ(dialog->control("ueyeGain")->label()->text(), "Gain: 42");
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitUntil([&] { return plugin.count("statistics") == 3; }));

  dialog->findChild<QPushButton*>("close")->click();
  EXPECT_FALSE(dialog->isVisible());
  clock.advance(std::chrono::seconds(5));
  // Something that must not happen cannot be waited for, so the event loop runs for a short time
  // before the count is checked. It stays at 3: one read on opening and two on the clock.
  QTest::qWait(20);
  EXPECT_EQ(plugin.count("properties"), 3);
}

TEST_F(UeyeDialogFixture, ASliderSendsOnlyAtTheEndOfItsDragAndReportsWhatTheCameraTook) {
  open();
  auto* gain = dialog->control("ueyeGain")->slider();
  // setSliderDown() plays the mouse button. While it is down the label follows the handle but
  // nothing is sent; letting go sends the last position, so 30 never reaches the camera.
  gain->setSliderDown(true);
  gain->setSliderPosition(30);
  gain->setSliderPosition(55);
  EXPECT_EQ(dialog->control("ueyeGain")->label()->text(), "Gain: 55");
  EXPECT_EQ(plugin.count("set"), 0);
  gain->setSliderDown(false);
  ASSERT_TRUE(waitUntil([&] { return changes.size() == 1; }));
  EXPECT_EQ(plugin.count("set"), 1);
  EXPECT_EQ(changes[0], std::make_tuple(std::string("ueyeGain"), std::int64_t{55}, std::int64_t{2}));

  // A refused change shows the plug-in's text, and the slider returns to the camera's value.
  plugin.failNext("set", "uEye property outside current range");
  gain->setSliderDown(true);
  // The label would read 90 during this drag. It must fall back to 55, the last value the camera
  // accepted, and the count of changes must stay at 1.
  gain->setSliderPosition(90);
  gain->setSliderDown(false);
  ASSERT_TRUE(waitUntil([&] { return dialog->errorText().has_value() && !dialog->isBusy(); }));
  EXPECT_NE(dialog->errorText()->toStdString().find("uEye property outside current range"), std::string::npos);
  EXPECT_EQ(dialog->control("ueyeGain")->label()->text(), "Gain: 55");
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(UeyeDialogFixture, ControlsShowScaleChoicesAutoAndTheirTabs) {
  open();
  EXPECT_EQ(dialog->control("ueyeExposureUs")->label()->text(), "Exposure (ms): 12.500");
  EXPECT_EQ(dialog->control("ueyeBrightnessTarget")->label()->text(), "Brightness target: 128");
  auto* clockChoices = dialog->control("ueyePixelClock")->choices();
  ASSERT_NE(clockChoices, nullptr);
  EXPECT_EQ(clockChoices->itemText(1), "86 MHz");
  EXPECT_EQ(clockChoices->currentIndex(), 1);
  EXPECT_EQ(dialog->control("ueyeTriggerMode")->choices()->itemText(1), "Hardware");
  EXPECT_TRUE(dialog->control("ueyeGpioOverlay")->switchBox()->isChecked());

  // Tab 0 keeps the plug-in's order and leaves out the ids of the other tabs.
  std::vector<std::string> sensor;
  // findChildren() returns nested widgets of many kinds, so the cast keeps just the property
  // controls. Their order is the order in which they were added to the tab.
  for (auto* w : dialog->tabs()->widget(0)->findChildren<QWidget*>()) {
    if (dynamic_cast<UeyePropertyControl*>(w)) sensor.push_back(w->objectName().toStdString());
  }
  EXPECT_EQ(sensor, (std::vector<std::string>{"ueyeBrightnessTarget", "ueyeExposureUs", "ueyeFrameRate", "ueyeGain", "ueyePixelClock"}));
  auto statistics = dialog->tabs()->widget(1)->findChild<QLabel*>("statistics");
  EXPECT_EQ(statistics->text(), "Frames received: 1200; written: 1198; peak recording queue: 3.5 MiB");
  EXPECT_FALSE(dialog->findChild<QLabel*>("quickSyncUnavailable")->isVisible());

  // Switching exposure to automatic sends its value with flags 1 and disables its slider.
  dialog->control("ueyeExposureUs")->autoBox()->click();
  ASSERT_TRUE(waitUntil([&] { return changes.size() == 1 && !dialog->isBusy(); }));
  EXPECT_EQ(changes[0], std::make_tuple(std::string("ueyeExposureUs"), std::int64_t{12500}, std::int64_t{1}));
  EXPECT_FALSE(dialog->control("ueyeExposureUs")->slider()->isEnabled());

  // A colour mode goes through the image format, and every format id is reported as manual.
  auto* colour = dialog->control("ueyeColorMode")->choices();
  // setCurrentIndex() does not send activated, so the signal that stands for the user's choice is
  // emitted by hand.
  colour->setCurrentIndex(1);
  Q_EMIT colour->activated(1);
  ASSERT_TRUE(waitUntil([&] { return plugin.count("configureFormat") == 1 && !dialog->isBusy(); }));
  EXPECT_EQ(*plugin.argumentsOf("configureFormat")[0]->find("colorMode")->asInt(), 1);
  // The one "set" is from the exposure switch above, which shows that the colour mode did not use
  // that path.
  EXPECT_EQ(plugin.count("set"), 1);
  // One change from the exposure plus five from the format: width, height, both offsets and the
  // colour mode.
  EXPECT_EQ(changes.size(), 6u);
  EXPECT_EQ(changes.back(), std::make_tuple(std::string("ueyeColorMode"), std::int64_t{1}, std::int64_t{2}));
}

// Apply is off until something is edited. An edit that is out of range still leaves it on, but a
// click then sends nothing.
TEST_F(UeyeDialogFixture, TheImageSizeFormValidatesAndAppliesTheEditedFields) {
  open();
  auto* width = dialog->sizeField("ueyeWidth");
  auto* apply = dialog->applyImageSizeButton();
  EXPECT_EQ(width->text(), "1280");
  EXPECT_FALSE(apply->isEnabled());
  dialog->tabs()->setCurrentIndex(2);
  // Selecting the text first makes the typed digits replace the old number instead of adding to
  // it.
  width->selectAll();
  QTest::keyClicks(width, "1281");
  EXPECT_EQ(dialog->sizeFieldError("ueyeWidth")->text(), "Use 32–1280 in multiples of 4.");
  EXPECT_TRUE(apply->isEnabled());
  apply->click();
  // Gives a wrongly sent request time to arrive before the count is checked.
  QTest::qWait(20);
  EXPECT_EQ(plugin.count("configureFormat"), 0);

  width->selectAll();
  QTest::keyClicks(width, "640");
  // An offset is valid now because the width was reduced first: 640 + 8 = 648 fits into 1280.
  auto* offset = dialog->sizeField("ueyeOffsetX");
  offset->selectAll();
  QTest::keyClicks(offset, "8");
  EXPECT_FALSE(dialog->sizeFieldError("ueyeWidth")->isVisible());
  EXPECT_EQ(dialog->findChild<QLabel*>("fps")->text(), "FPS: 30.0; available 1.0–60.0");
  apply->click();
  ASSERT_TRUE(waitUntil([&] { return plugin.count("configureFormat") == 1 && !dialog->isBusy(); }));
  // The request holds all four numbers. Height and y were not edited, so they carry the camera's
  // current 1024 and 0.
  const auto& request = *plugin.argumentsOf("configureFormat")[0];
  EXPECT_EQ(*request.find("width")->asInt(), 640);
  EXPECT_EQ(*request.find("height")->asInt(), 1024);
  EXPECT_EQ(*request.find("x")->asInt(), 8);
  EXPECT_EQ(*request.find("y")->asInt(), 0);
  EXPECT_FALSE(apply->isEnabled());  // the edits are cleared
  EXPECT_EQ(width->text(), "640");
  testing::saveScreenshot(dialog.get(), "ueye_properties_dialog_image_size");
}

TEST_F(UeyeDialogFixture, ARecordingLocksTheFormAndACameraWithoutAreaOfInterestSaysSo) {
  plugin.properties = propertiesMap(true);
  // An explicit false brings up the warning, unlike the missing key in the other tests.
  plugin.statistics.set("quickSyncAvailable", false);
  open();
  EXPECT_FALSE(dialog->sizeField("ueyeWidth")->isEnabled());
  EXPECT_FALSE(dialog->applyImageSizeButton()->isEnabled());
  dialog->tabs()->setCurrentIndex(2);
  EXPECT_TRUE(dialog->findChild<QLabel*>("imageSizeLocked")->isVisible());
  // The frame rate sits on tab 0 while tab 2 is in front, so isVisible() would be false whatever
  // the note does. isVisibleTo() asks just whether it is shown within its own control.
  EXPECT_TRUE(dialog->control("ueyeFrameRate")->lockedNote()->isVisibleTo(dialog->control("ueyeFrameRate")));
  EXPECT_FALSE(dialog->control("ueyeFrameRate")->slider()->isEnabled());
  EXPECT_TRUE(dialog->findChild<QLabel*>("quickSyncUnavailable")->isVisible());
  dialog.reset();

  // A camera that reports no size properties gets a message in place of the form. Gain stays in
  // the map because open() waits for its control.
  plugin.properties = EncodableMap{{"ueyeGain", FakeUeyeProperties::entry("Gain", 10, 0, 100)}};
  open();
  dialog->tabs()->setCurrentIndex(2);
  EXPECT_TRUE(dialog->findChild<QLabel*>("imageSizeUnsupported")->isVisible());
}

TEST_F(UeyeDialogFixture, ShowsItsCaptureSettingsInGermanAndJapanese) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  CameraSettingsCubit settings({}, store);
  for (const char* language : {"de", "ja"}) {
    QWidget root;
    // The translations are installed on root before the capture settings are created under it, so
    // their texts can be looked up in the right language from the start.
    Localizations::install(&root, Locale{language, "", ""}, {&AppLocalizations::delegate()});
    open(new CameraCaptureSettings(kId, settings, std::nullopt, false, false, {}, &root));
    testing::saveScreenshot(dialog.get(), std::string("ueye_properties_dialog_") + language);
    // This test passes nullopt as the third argument, where the webcam test passes false, and the
    // checkbox must not exist at all, rather than being hidden.
    EXPECT_EQ(dialog->findChild<QCheckBox*>("camera_wide"), nullptr);
    // The dialog goes before root and before the settings are closed, since the capture settings
    // it shows refer to both.
    dialog.reset();
  }
  settings.close();
}

}  // namespace
}  // namespace quantorium
