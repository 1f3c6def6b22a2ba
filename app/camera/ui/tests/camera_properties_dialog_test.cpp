/*
 * Tests the webcam properties dialog against a fake plug-in, from two pure helpers that shorten a
 * device name and count slider steps up to the whole window. The dialog tests share a fixture that
 * seeds the fake's ranges and values, opens the dialog and waits for its sliders to load. A test
 * then works a widget and checks both ends: the sets recorded by the fake, and the changes the
 * dialog reports through its two callbacks. Sets finish asynchronously, so their results are
 * awaited with waitUntil.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QtTest/QTest>

#include "camera/camera_settings_cubit.h"
#include "camera/ui/camera_capture_settings.h"
#include "camera/ui/camera_properties_dialog.h"
#include "camera_plugin_fakes.h"
#include "camera_properties_fake.h"
#include "foundation/persisted_state_store.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using oculane::CameraControlProperty;
using oculane::CameraPropertyRange;
using oculane::VideoProcAmpProperty;
using testing::FakeCameraProperties;
using testing::waitUntil;

constexpr const char* kCamera = "Integrated Webcam <usb#vid_0c45&pid_6a10>";

// The name is the text before "<", trimmed. Without a path, 41 characters become 40 plus an
// ellipsis, while exactly 40 stay whole. If just a blank precedes "<", the id comes back
// unchanged, so the name does not end up empty.
TEST(CameraDisplayNameTest, CutsAtTheDevicePathOrAtFortyCharacters) {
  const QString fortyOne(41, QChar('a'));
  struct Case {
    QString id, name;
  } cases[] = {
      {"Integrated Webcam <usb#vid_0c45&pid_6a10>", "Integrated Webcam"},
      {"  Spaced Cam  <usb#1>", "Spaced Cam"},
      {fortyOne, QString(40, QChar('a')) + "…"},
      {QString(40, QChar('b')), QString(40, QChar('b'))},
      {" <starts with a path", " <starts with a path"},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraDisplayNameFromDeviceId(c.id), c.name) << c.id.toStdString();
}

// The count is the span divided by the step, held between 1 and 200: 0..10000 by 1 is cut to 200,
// 0..1 by 10 is raised to 1, and 0..100 by 3 gives 33. A step of 0 acts as 1. Equal ends give 0,
// below the usual lower bound.
TEST(CameraSliderDivisionsTest, FollowTheStepWithinOneAndTwoHundred) {
  struct Case {
    CameraPropertyRange range;
    int divisions;
  } cases[] = {
      {{0, 10000, 1}, 200}, {{0, 10, 0}, 10}, {{5, 5, 1}, 0}, {{-10, 10, 5}, 4}, {{0, 1, 10}, 1}, {{0, 100, 3}, 33},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraSliderDivisions(c.range), c.divisions) << c.range.min << ".." << c.range.max;
}

// One change as the dialog reports it: the value is in the camera's units, not a slider position,
// and the flags are 1 for automatic or 2 for manual.
struct Reported {
  std::string name;
  std::int64_t value;
  std::int64_t flags;
  bool operator==(const Reported&) const = default;
};

// Members are destroyed in reverse order, so the dialog goes first, while the vectors its
// callbacks write to still exist. The layer must stay above the plug-in, which is built from its
// channels.
struct DialogFixture : ::testing::Test {
  testing::CameraLayer layer;
  FakeCameraProperties plugin{layer.channels};
  std::vector<Reported> controls;
  std::vector<Reported> procAmps;
  std::unique_ptr<CameraPropertiesDialog> dialog;

  void SetUp() override {
    // The numbers start with minimum, maximum, step and default, and end with the current value
    // and its flags. Zoom and exposure have a current value that differs from the default (-5
    // against -6 for exposure), so a test can tell which of the two is on show.
    auto& zoom = plugin.property("CameraControl", static_cast<int>(CameraControlProperty::zoom));
    zoom = {0, 10, 1, 0, 0, 4, 2};
    plugin.property("CameraControl", static_cast<int>(CameraControlProperty::exposure)) = {-11, -2, 1, -6, 3, -5, 1};
    plugin.property("CameraControl", static_cast<int>(CameraControlProperty::focus)) = {7, 7, 1, 7, 0, 7, 2};
    for (int id = 0; id < 10; ++id) plugin.property("VideoProcAmp", id) = {0, 255, 1, 128, 3, 100, 2};
    plugin.property("CameraControl", static_cast<int>(CameraControlProperty::pan)).rangeFails = true;
  }
  // The dialog is shown before the wait because a label in a hidden window is not visible, and
  // pan, whose range fails, would then never count as finished. Image sliders must all load, since
  // none of them is set to fail.
  void open(QWidget* capture = nullptr) {
    dialog = std::make_unique<CameraPropertiesDialog>(
        layer.platform, kCamera, capture, [this](const std::string& n, std::int64_t v, std::int64_t f) { controls.push_back({n, v, f}); },
        [this](const std::string& n, std::int64_t v, std::int64_t f) { procAmps.push_back({n, v, f}); });
    dialog->show();
    ASSERT_TRUE(waitUntil([&] {
      for (auto* s : dialog->physicalSection()->sliders()) {
        if (!s->isLoaded() && !s->errorLabel()->isVisible()) return false;
      }
      for (auto* s : dialog->imageSection()->sliders()) {
        if (!s->isLoaded()) return false;
      }
      return true;
    }));
  }
  // Returns null for an unknown name, and the callers use the result unchecked, so names must
  // match the lists in the first dialog test.
  CameraPropertySlider* slider(CameraPropertySection* section, const std::string& name) {
    for (auto* s : section->sliders()) {
      if (s->name() == name) return s;
    }
    return nullptr;
  }
};

TEST_F(DialogFixture, ShowsBothFamiliesInTheirOrderWithUnsupportedAndSingleValueProperties) {
  open();
  std::vector<std::string> physical, image;
  for (auto* s : dialog->physicalSection()->sliders()) physical.push_back(s->name());
  for (auto* s : dialog->imageSection()->sliders()) image.push_back(s->name());
  EXPECT_EQ(physical, (std::vector<std::string>{"zoom", "pan", "tilt", "focus", "exposure", "iris"}));
  EXPECT_EQ(image, (std::vector<std::string>{"brightness", "contrast", "whiteBalance", "gain", "saturation", "sharpness", "gamma",
                                             "backlightCompensation"}));
  auto* tabs = dialog->findChild<QTabWidget*>("tabs");
  EXPECT_EQ(tabs->tabText(0), "Physical");
  EXPECT_EQ(tabs->tabText(1), "Image");
  EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), "Camera: Integrated Webcam");

  auto* pan = slider(dialog->physicalSection(), "pan");
  EXPECT_TRUE(pan->errorLabel()->isVisible());
  EXPECT_EQ(pan->errorLabel()->text(), "pan: not supported");
  EXPECT_FALSE(pan->slider()->isVisible());

  auto* focus = slider(dialog->physicalSection(), "focus");
  EXPECT_EQ(focus->slider()->maximum(), 0);  // one value: no divisions
  EXPECT_FALSE(focus->autoBox()->isVisible());

  auto* exposure = slider(dialog->physicalSection(), "exposure");
  // The seeded flags are 1, so exposure opens in automatic mode with its slider disabled, yet
  // still shows the current value.
  EXPECT_TRUE(exposure->autoBox()->isChecked());
  EXPECT_FALSE(exposure->slider()->isEnabled());
  EXPECT_EQ(exposure->valueLabel()->text(), "-5");
  testing::saveScreenshot(dialog.get(), "camera_properties_dialog");
}

TEST_F(DialogFixture, MovingASliderSendsEachPositionInManualModeAndReportsIt) {
  open();
  auto* zoom = slider(dialog->physicalSection(), "zoom");
  // Zoom runs from 0 to 10 by 1, so it has 10 divisions and position 6 is also value 6.
  zoom->slider()->setValue(6);
  zoom->slider()->setValue(7);
  ASSERT_TRUE(waitUntil([&] { return controls.size() == 2; }));
  EXPECT_EQ(controls, (std::vector<Reported>{{"zoom", 6, 2}, {"zoom", 7, 2}}));
  EXPECT_EQ(zoom->valueLabel()->text(), "7");
  EXPECT_EQ(plugin.sets.back(), (FakeCameraProperties::Set{"CameraControl", 3, 7, 2}));

  // A refused set is not reported; the slider goes back to what the camera holds.
  plugin.failNextSet.insert({"VideoProcAmp", static_cast<int>(VideoProcAmpProperty::gain)});
  auto* gain = slider(dialog->imageSection(), "gain");
  // Position 200 stands for 255, the top of the range. The fake refuses it, so the label must
  // return to the seeded 100.
  gain->slider()->setValue(200);  // 200 of 200 divisions over 0..255
  ASSERT_TRUE(waitUntil([&] { return gain->valueLabel()->text() == "100"; }));
  EXPECT_TRUE(procAmps.empty());
}

TEST_F(DialogFixture, TheAutoBoxSwitchesModeWithTheCurrentValue) {
  open();
  auto* exposure = slider(dialog->physicalSection(), "exposure");
  // Exposure starts automatic, so the first click means manual (2) and the second automatic (1).
  // Both send the unchanged value -5.
  exposure->autoBox()->click();
  ASSERT_TRUE(waitUntil([&] { return controls.size() == 1; }));
  EXPECT_EQ(controls[0], (Reported{"exposure", -5, 2}));
  EXPECT_TRUE(exposure->slider()->isEnabled());
  exposure->autoBox()->click();
  ASSERT_TRUE(waitUntil([&] { return controls.size() == 2; }));
  EXPECT_EQ(controls[1], (Reported{"exposure", -5, 1}));
  EXPECT_FALSE(exposure->slider()->isEnabled());
}

TEST_F(DialogFixture, RestoreDefaultsSetsEveryDefaultManuallyWithoutReportingAndRebuilds) {
  open();
  // Forget earlier sets, so that the count below covers just the eight made by the button.
  plugin.sets.clear();
  auto* section = dialog->imageSection();
  section->findChild<QPushButton*>("restoreDefaults")->click();
  ASSERT_TRUE(waitUntil([&] { return section->generation() == 1; }));
  ASSERT_EQ(plugin.sets.size(), 8u);
  for (const auto& set : plugin.sets) {
    EXPECT_EQ(set.value, 128);
    EXPECT_EQ(set.flags, 2);
  }
  EXPECT_TRUE(procAmps.empty());
  // A new generation means the sliders were rebuilt, not that they have read their values. The
  // list is fetched again on each poll because the old pointers may be gone.
  ASSERT_TRUE(waitUntil([&] {
    auto sliders = section->sliders();
    return sliders.size() == 8 && sliders[0]->isLoaded();
  }));
  EXPECT_EQ(section->sliders()[0]->valueLabel()->text(), "128");
}

TEST_F(DialogFixture, ShowsTheCaptureSettingsInTheChosenLanguage) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  CameraSettingsCubit settings({}, store);
  const std::map<std::string, QString> delayLabels{{"de", "Kameraverzögerung (ms)"}, {"ja", "カメラ遅延 (ms)"}};
  for (const auto& [language, delayLabel] : delayLabels) {
    QWidget root;
    Localizations::install(&root, Locale{language, "", ""}, {&AppLocalizations::delegate()});
    auto* capture = new CameraCaptureSettings(kCamera, settings, false, true, false, {}, &root);
    open(capture);
    // Reparenting hides a widget, hence the second show(). Qt::Window keeps the dialog a window of
    // its own instead of embedding it in root.
    dialog->setParent(&root, Qt::Window);
    dialog->show();
    testing::saveScreenshot(dialog.get(), std::string("camera_properties_dialog_") + language.c_str());
    QStringList labels;
    for (auto* label : capture->findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains(delayLabel)) << labels.join(" | ").toStdString();
    // The dialog is now a child of root but owned by the unique_ptr. It has to go before root
    // does, or both would delete it.
    dialog.reset();
  }
  settings.close();
}

}  // namespace
}  // namespace quantorium
