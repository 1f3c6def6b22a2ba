#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

#include "camera/camera_settings_cubit.h"
#include "camera/ui/camera_capture_settings.h"
#include "camera/video_synchronization_settings_cubit.h"
#include "foundation/persisted_state_store.h"
#include "foundation/completer.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::waitUntil;

TEST(CameraDelayTextTest, AcceptsSignedWholeNumbersTrimmedAndClampsToAnHour) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> delay;
  } cases[] = {
      {"-40", -40},       {"+15", 15},         {" 7 ", 7},         {"  40\t", 40},      {"0", 0},
      {"", std::nullopt}, {"1.5", std::nullopt}, {"12ms", std::nullopt}, {"+", std::nullopt}, {"--3", std::nullopt},
      {"12345678901234567890", std::nullopt},  // beyond 64 bits
      {"3600001", 3'600'000},                   {"-999999999999", -3'600'000}, {"3600000", 3'600'000},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCameraDelay(QString::fromUtf8(c.text)), c.delay) << c.text;
}

TEST(CameraFpsTextTest, RoundsTheRateAndSpellsTheUnitPerLanguage) {
  auto en = AppLocalizations::delegate().load(Locale("en"));
  auto de = AppLocalizations::delegate().load(Locale("de"));
  auto ko = AppLocalizations::delegate().load(Locale("ko"));
  EXPECT_EQ(cameraFpsText(*en, 29.97), "30 fps");
  EXPECT_EQ(cameraFpsText(*en, std::nullopt), "— fps");
  EXPECT_EQ(cameraFpsText(*en, std::nan("")), "— fps");
  EXPECT_EQ(cameraFpsText(*de, 25.0), "25 Bilder/s");
  EXPECT_EQ(cameraFpsText(*ko, 59.94), "60fps");
}

struct CaptureFixture : ::testing::Test {
  std::shared_ptr<PersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::unique_ptr<CameraSettingsCubit> settings = std::make_unique<CameraSettingsCubit>(CameraSettingsState{}, store);
  void TearDown() override { settings->close(); }
};

TEST_F(CaptureFixture, TypingStoresEveryValidDelayAtOnceAndKeepsTheLastValidOne) {
  CameraCaptureSettings section("Integrated Webcam", *settings, false, true, false, {});
  section.show();
  EXPECT_EQ(section.delayField()->text(), "0");
  for (const char* text : {"1", "12", "120"}) {
    section.delayField()->setText("");
    QTest::keyClicks(section.delayField(), text);
    EXPECT_EQ(settings->getSettings("Integrated Webcam")->delayMs, QString(text).toLongLong());
    EXPECT_FALSE(section.delayError()->isVisible());
  }
  QTest::keyClicks(section.delayField(), ".5");
  EXPECT_TRUE(section.delayError()->isVisible());
  EXPECT_EQ(section.delayError()->text(), "Enter a whole number of milliseconds.");
  EXPECT_EQ(settings->getSettings("Integrated Webcam")->delayMs, 120);

  section.delayField()->setText("");
  QTest::keyClicks(section.delayField(), "99999999");
  EXPECT_EQ(settings->getSettings("Integrated Webcam")->delayMs, kMaxCameraDelayMs);
  EXPECT_EQ(section.delayField()->text(), "3600000");
}

TEST_F(CaptureFixture, TheWideRowFollowsTheCameraAndStoresOnlyASucceededChange) {
  {
    CameraCaptureSettings ueye("vistrel:4103", *settings, std::nullopt, false, false, {});
    EXPECT_EQ(ueye.wideBox(), nullptr);
  }
  {
    CameraCaptureSettings onlyWide("Wide Cam", *settings, true, false, false, {});
    EXPECT_TRUE(onlyWide.wideBox()->isChecked());
    EXPECT_FALSE(onlyWide.wideBox()->isEnabled());
  }
  {
    CameraCaptureSettings recording("Cam", *settings, false, true, true, {});
    EXPECT_FALSE(recording.wideBox()->isEnabled());
  }
  bool answer = false;
  Completer<bool> restart;
  int asked = 0;
  CameraCaptureSettings section("Cam", *settings, false, true, false, [&](bool) -> QCoro::Task<bool> {
    ++asked;
    co_return co_await restart.future();
  });
  section.show();
  QTest::mouseClick(section.wideBox(), Qt::LeftButton, {}, QPoint(8, section.wideBox()->height() / 2));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(section.wideBox()->isEnabled());  // busy until the restart ends
  restart.complete(answer);
  ASSERT_TRUE(waitUntil([&] { return section.wideBox()->isEnabled(); }));
  EXPECT_FALSE(section.wideBox()->isChecked());
  EXPECT_FALSE(settings->getSettings("Cam").has_value());

  Completer<bool> second;
  restart = second;
  QTest::mouseClick(section.wideBox(), Qt::LeftButton, {}, QPoint(8, section.wideBox()->height() / 2));
  second.complete(true);
  ASSERT_TRUE(waitUntil([&] { return section.wideBox()->isEnabled(); }));
  EXPECT_TRUE(section.wideBox()->isChecked());
  EXPECT_TRUE(settings->getSettings("Cam")->wide);
}

TEST(VideoSynchronizationSettingsTest, SwitchesShowAndChangeTheStoredOptions) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  VideoSynchronizationSettingsCubit cubit(VideoSynchronizationOptions{true, false}, store);
  {
    VideoSynchronizationSettings section(cubit);
    EXPECT_TRUE(section.startSwitch()->isChecked());
    EXPECT_FALSE(section.stopSwitch()->isChecked());
    EXPECT_EQ(section.stopSwitch()->text(), "Calculate the second synchronization point automatically");
    section.stopSwitch()->click();
    EXPECT_TRUE(cubit.state().automaticStop);
    section.startSwitch()->click();
    EXPECT_FALSE(cubit.state().automaticStart);
    cubit.setAutomaticStart(true);
    EXPECT_TRUE(section.startSwitch()->isChecked());
  }
  cubit.close();
}

}  // namespace
}  // namespace quantorium
