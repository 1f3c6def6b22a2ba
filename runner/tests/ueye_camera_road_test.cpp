// The uEye camera road through the program's own parts: the runner's registration of the plug-in
// on the stand-in runtime, the camera list, a tile previewing the camera's frames, the properties
// dialog and a recording.

#include <gtest/gtest.h>

#include <QProcess>

#include "camera/camera_devices_cubit.h"
#include "camera/camera_repository.h"
#include "camera/camera_settings_cubit.h"
#include "camera/oculane/camera_platform.h"
#include "camera/oculane/vistrel.h"
#include "camera/ui/camera_tile.h"
#include "camera/ui/ueye_properties_dialog.h"
#include "camera/vistrel/tests/vistrel_test_support.h"
#include "camera_plugin_fakes.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "temp_dir.h"
#include "test_support.h"
#include "vistrel_registration.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

constexpr const char* kId = "vistrel:4103000777";

TEST(UeyeCameraRoadTest, TheStandInCameraIsListedPreviewedEditedAndRecorded) {
  // Declared first, so it outlives the plug-in and everything built on it, and its state can still
  // be read after the teardown.
  testing::UeyeStandin standin;
  ASSERT_TRUE(standin.loaded());
  standin.cameras(nlohmann::json::array(
      {{{"serial", "4103000777"}, {"model", "UI-3240CP"}, {"width", 320}, {"height", 240}, {"fps", 30.0}, {"widthStep", 4}}}));

  VirtualClock clock;
  // The operating system's plug-in gets an empty camera list, so the one camera counted below does
  // not come from it.
  auto osCameras = std::make_shared<testing::FakeOsCameraPlugin>(std::vector<std::string>{});
  testing::CameraLayer services{oculane::CameraPlatformServices{"windows", &clock, osCameras, nullptr}};
  CameraFrames frames;
  auto plugin = registerVistrelPluginFrom(services.channels, frames, testing::kUeyeStandinDir);
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  CameraSettingsCubit settings(CameraSettingsState{}, store);
  auto repository = std::make_shared<CameraRepository>(services.platform, clock);
  auto devices = std::make_shared<CameraDevicesCubit>(repository, clock);
  testing::runTask(devices->initialize({kId}, {}, {}));
  ASSERT_EQ(devices->state().cameras.size(), 1u);
  auto camera = devices->state().cameras.at(0);
  EXPECT_EQ(camera->id(), kId);
  // The preview opens asynchronously; its camera is used only after this wait and the check that
  // follows.
  testing::runTask(camera->preview().initialization->wait());
  ASSERT_TRUE(camera->preview().camera);

  auto info = devices->state().cameraInfos().at(0);
  auto tile = std::make_unique<CameraTile>(CameraTileInputs{info, false, true, std::nullopt, {}, {}, {}}, devices, settings);
  // The tile gets a pointer to the local frames object, which therefore has to outlive it.
  CameraFrames::provide(tile.get(), &frames);
  tile->resize(320, CameraTile::kHeight);
  tile->show();
  const auto texture = camera->preview().camera->textureId();
  // Both conditions matter: a frame has arrived for the texture, and the tile has given the
  // picture a non-empty place, without which the screenshot would lack it.
  ASSERT_TRUE(testing::waitUntil([&] { return !frames.latest(texture).isNull() && !tile->preview()->pictureRect().isEmpty(); }));
  // The stand-in's moving colour bars: the picture has both white-ish and dark bars.
  const QImage frame = frames.latest(texture);
  EXPECT_EQ(frame.size(), QSize(320, 240));
  int bright = 0, dark = 0;
  // Samples eight points along the middle row, 40 pixels apart: x is 20 for bar 0, 60 for bar 1
  // and 300 for bar 7, all inside the width of 320. Because the bars move, the test counts bright
  // and dark samples and expects no colour at a fixed place.
  for (int bar = 0; bar < 8; ++bar) {
    const auto colour = frame.pixelColor(bar * 40 + 20, 120);
    bright += colour.lightness() > 200;
    dark += colour.lightness() < 60;
  }
  EXPECT_GE(bright, 1);
  EXPECT_GE(dark, 1);
  testing::saveScreenshot(tile.get(), "ueye_camera_tile");

  UeyePropertiesDialog dialog(services.platform, kId, nullptr, [](const std::string&, std::int64_t, std::int64_t) {}, clock);
  dialog.resize(720, 640);
  dialog.show();
  ASSERT_TRUE(testing::waitUntil([&] { return dialog.control("ueyeGain") != nullptr && !dialog.isBusy(); }));
  EXPECT_NE(dialog.control("ueyeGamma"), nullptr);
  testing::saveScreenshot(&dialog, "ueye_properties_dialog");
  dialog.close();

  testing::TempDir folder;
  const auto file = folder.path() / "take.mp4";
  testing::runTask(camera->preview().camera->startRecording(file.string()));
  // Recording goes on until ten samples are counted, about a third of a second at 30 fps, so the
  // file has pictures to probe. An empty answer just means another round, up to 20 seconds.
  ASSERT_TRUE(testing::pumpUntil(
      [&] {
        auto timing = testing::runTask(oculane::Vistrel::recordingStatistics(*services.platform, texture));
        return timing && *timing->find("samples")->asInt() >= 10;
      },
      std::chrono::seconds(20)));
  const auto stopped = testing::runTask(camera->preview().camera->stopRecording());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, file.string());
  QProcess ffprobe;
  // Prints only the codec name of the first video stream; p=0 leaves out the section name, and
  // trimming removes the line end. The ffprobe program must be on the path.
  ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                            QString::fromStdString(file.string())});
  ASSERT_TRUE(ffprobe.waitForFinished(30000));
  EXPECT_EQ(ffprobe.readAllStandardOutput().trimmed().toStdString(), "h264");

  // The tile goes first, as it uses the devices, settings and frames. The camera is then disposed
  // while the plug-in still exists to serve it, and the plug-in goes last.
  tile.reset();
  (void)testing::runTask(camera->dispose());
  devices->close();
  settings.close();
  plugin.reset();
  // Read after the plug-in is gone, so a camera left open or a buffer not released shows up as a
  // count above zero.
  EXPECT_EQ(standin.state()["openCameras"], 0);
  EXPECT_EQ(standin.state()["buffers"], 0);
}

}  // namespace
}  // namespace quantorium
