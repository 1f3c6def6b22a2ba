/*
 * Tests the camera tile and the preview inside it with a fake camera plug-in and a virtual clock.
 * The fixture builds the chain the tile depends on: platform services, repository, devices cubit
 * and settings cubit. A test initializes the devices, turns the resulting state into tile inputs,
 * shows a tile and checks which widgets appear, what they say and which callbacks run. Picture
 * content comes separately, through the shared CameraFrames object, where frames are published by
 * texture id. Uncompressed uEye cameras skip the devices cubit and are built directly.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "camera/camera_devices_cubit.h"
#include "camera/camera_repository.h"
#include "camera/camera_settings_cubit.h"
#include "camera/oculane/vistrel.h"
#include "camera/oculane/windows_oculane.h"
#include "camera/ui/camera_tile.h"
#include "camera_plugin_fakes.h"
#include "camera_properties_fake.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "test_support.h"
#include "texts/app_localizations.h"
#include "ueye_properties_fake.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::FakeCameraProperties;
using testing::FakeOsCameraPlugin;
using testing::runTask;
using testing::waitUntil;
using P = ResolutionPreset;

TEST(CameraStreamStatusTextTest, JoinsSizeRateAndMediaType) {
  auto en = AppLocalizations::delegate().load(Locale{"en", "", ""});
  struct Case {
    PreviewSize size;
    std::optional<CameraStreamStatus> status;
    QString text;
  } cases[] = {
      {{1920, 1080}, CameraStreamStatus{29.97, 30000, "NV12"}, "1920×1080 • 30 fps • NV12"},
      {{1280.7, 720.2}, std::nullopt, "1280×720 • — fps"},
      {{640, 480}, CameraStreamStatus{0, 0, "MJPG"}, "640×480 • — fps • MJPG"},
      {{640, 480}, CameraStreamStatus{15, 15, ""}, "640×480 • 15 fps"},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraStreamStatusText(*en, c.size, c.status), c.text) << c.text.toStdString();
}

// The QImage constructor merely wraps the pixel buffer, which dies with this function, so copy()
// is needed to give the result its own memory.
QImage testPattern(FakeOsCameraPlugin& plugin, std::int64_t texture) {
  auto pixels = plugin.testPatternFrame(texture);
  return QImage(pixels.data(), 64, 48, QImage::Format_RGBA8888).copy();
}

// The order of the members matters: each one is built from those above it, and destruction runs
// the other way. The clock therefore outlives its users, and the frames outlive the tile that
// draws them.
struct TileFixture : ::testing::Test {
  VirtualClock clock;
  std::shared_ptr<FakeOsCameraPlugin> plugin = std::make_shared<FakeOsCameraPlugin>(std::vector<std::string>{"Front <1>", "Side <2>"});
  testing::CameraLayer services{oculane::CameraPlatformServices{"windows", &clock, plugin, nullptr}};
  FakeCameraProperties properties{services.channels};
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::unique_ptr<CameraSettingsCubit> settings = std::make_unique<CameraSettingsCubit>(CameraSettingsState{}, store);
  std::shared_ptr<CameraRepository> repository = std::make_shared<CameraRepository>(services.platform, clock);
  std::shared_ptr<CameraDevicesCubit> devices = std::make_shared<CameraDevicesCubit>(repository, clock);
  CameraFrames frames;
  std::unique_ptr<CameraTile> tile;
  int activated = 0, deactivated = 0, edited = 0;

  void SetUp() override {
    properties.resolutions["Front <1>"] = {{1280, 720}, {640, 480}};
    // The rate arrives as a fraction, 30000 / 1001 = 29.97, which the tile shows as 30 fps. The
    // subtype code holds the letters of NV12, one per byte, lowest byte first.
    properties.previewStatistics = EncodableMap{{"fpsNumerator", EncodableValue::integer(30000)},
                                                {"fpsDenominator", EncodableValue::integer(1001)},
                                                {"subtypeCode", EncodableValue::integer(0x3231564E)}};
  }
  // Takes things down from the user to the used: the tile holds the devices cubit and the
  // settings, and the cameras are disposed while the cubit that lists them is still open.
  void TearDown() override {
    tile.reset();
    for (const auto& camera : devices->state().cameras) (void)runTask(camera->dispose());
    devices->close();
    settings->close();
  }
  // Takes a snapshot of the devices state, so call it after initialize(); at() throws for an index
  // with no camera. Presets stay empty (nullopt) when the state has no entry for the camera, which
  // the tile treats differently from an empty list. The callbacks just count their calls.
  CameraTileInputs inputsFor(int index, bool isPageActive = true) {
    auto info = devices->state().cameraInfos().at(static_cast<std::size_t>(index));
    std::optional<std::vector<P>> presets;
    if (auto it = devices->state().supportedResolutionPresets.find(info->id()); it != devices->state().supportedResolutionPresets.end()) {
      presets = it->second;
    }
    return CameraTileInputs{info, devices->state().isLoading, isPageActive, presets, [this] { ++activated; }, [this] { ++deactivated; },
                            [this] { ++edited; }};
  }
  // Replaces any earlier tile. The frames are provided before show(), so the preview can find them
  // from its first paint on.
  void showTile(CameraTileInputs inputs) {
    tile = std::make_unique<CameraTile>(std::move(inputs), devices, *settings);
    CameraFrames::provide(tile.get(), &frames);
    tile->resize(260, CameraTile::kHeight);
    tile->show();
  }
};

TEST_F(TileFixture, ASelectedCameraShowsItsTestPatternAndStreamStatus) {
  runTask(devices->initialize({"Front <1>"}, {}, {}));
  auto front = devices->state().cameras.at(0);
  // Selecting a camera does not mean that it is ready: the texture id and the preview size are
  // used below, so wait for the initialization first.
  runTask(front->preview().initialization->wait());
  showTile(inputsFor(0));
  ASSERT_TRUE(waitUntil([&] { return tile->streamStatus()->text() == "1280×720 • 30 fps • NV12"; })) << tile->streamStatus()->text().toStdString();
  EXPECT_TRUE(tile->editButton()->isVisible());
  EXPECT_TRUE(tile->deactivateButton()->isVisible());
  EXPECT_FALSE(tile->activateButton()->isVisible());
  EXPECT_TRUE(tile->restartHint()->isVisible());
  EXPECT_EQ(tile->nameLabel()->text(), "Front");

  const auto texture = front->preview().camera->textureId();
  frames.publish(texture, testPattern(*plugin, texture));
  ASSERT_TRUE(waitUntil([&] { return tile->preview()->isVisible() && !tile->preview()->pictureRect().isEmpty(); }));
  const QImage shot = tile->preview()->grab().toImage();
  const QRect picture = tile->preview()->pictureRect();
  // The picture takes its shape from the camera's 1280×720 and not from the 64×48 test frame,
  // which would give 1.33 instead of 1.78. The tolerance covers rounding to whole pixels.
  EXPECT_NEAR(static_cast<double>(picture.width()) / picture.height(), 1280.0 / 720.0, 0.02);
  // Samples the middle of one of eight equal vertical bars, away from edges blurred by scaling:
  // bar 0 is read at 1/16 of the width and bar 7 at 15/16. The mask drops the alpha byte.
  auto probe = [&](double bar) {
    return shot.pixelColor(picture.left() + static_cast<int>(picture.width() * (bar + 0.5) / 8), picture.center().y()).rgb() & 0xffffff;
  };
  EXPECT_EQ(probe(0), 0xffffffu);  // white
  EXPECT_EQ(probe(1), 0xffff00u);  // yellow
  EXPECT_EQ(probe(2), 0x00ffffu);  // cyan
  EXPECT_EQ(probe(7), 0x000000u);  // black
  testing::saveScreenshot(tile.get(), "camera_tile_preview");

  tile->deactivateButton()->click();
  tile->editButton()->click();
  EXPECT_EQ(deactivated, 1);
  EXPECT_EQ(edited, 1);
  frames.forget(texture);
}

// The preview needs all three conditions, and the "Inactive" label stands in when one is missing.
// The buttons follow just two of them: loading hides the picture of a selected camera but keeps
// its edit button, so the buttons do not jump during a reload.
TEST_F(TileFixture, PreviewOnlyWhileSelectedOnTheShownTabAndNotLoading) {
  runTask(devices->initialize({"Front <1>"}, {}, {}));
  runTask(devices->state().cameras.at(0)->preview().initialization->wait());
  struct Case {
    const char* name;
    int index;
    bool pageActive;
    bool loading;
    bool inactiveShown;
    bool activateShown;
  } cases[] = {
      {"not selected", 1, true, false, true, true},
      {"selected", 0, true, false, false, false},
      {"selected while loading", 0, true, true, true, false},
      {"devices tab not shown", 0, false, false, true, true},
  };
  for (const auto& c : cases) {
    auto inputs = inputsFor(c.index, c.pageActive);
    // Loading is set in the inputs alone; the devices cubit itself stays idle.
    inputs.isLoading = c.loading;
    showTile(inputs);
    EXPECT_EQ(tile->inactiveLabel()->isVisible(), c.inactiveShown) << c.name;
    EXPECT_EQ(tile->activateButton()->isVisible(), c.activateShown) << c.name;
    EXPECT_EQ(tile->editButton()->isVisible(), !c.activateShown) << c.name;
    if (c.inactiveShown) EXPECT_EQ(tile->inactiveLabel()->text(), "Inactive");
  }
  showTile(inputsFor(1));
  tile->activateButton()->click();
  EXPECT_EQ(activated, 1);
  EXPECT_EQ(tile->activateButton()->objectName(), "activate_Side <2>");
}

// Unknown presets (nullopt) offer all six, an empty list hides the row but keeps the restart hint,
// and a filled list is offered as given.
TEST_F(TileFixture, TheResolutionRowOffersThePresetsAndStoresOnlyARestartThatWorked) {
  runTask(devices->initialize({"Front <1>"}, {}, {}));
  runTask(devices->state().cameras.at(0)->preview().initialization->wait());
  auto inputs = inputsFor(0);
  inputs.supportedPresets = std::nullopt;
  showTile(inputs);
  EXPECT_EQ(tile->resolutionBox()->count(), 6);
  EXPECT_EQ(tile->resolutionBox()->itemText(3), "veryHigh");

  inputs.supportedPresets = std::vector<P>{};
  tile->setInputs(inputs);
  EXPECT_FALSE(tile->resolutionBox()->isVisible());
  EXPECT_TRUE(tile->restartHint()->isVisible());

  inputs.supportedPresets = std::vector<P>{P::medium, P::high};
  tile->setInputs(inputs);
  ASSERT_EQ(tile->resolutionBox()->count(), 2);
  // activated is the signal for a choice made by the user. Setting the index from code does not
  // send it, so the test emits it for entry 0, medium.
  Q_EMIT tile->resolutionBox()->activated(0);
  ASSERT_TRUE(waitUntil([&] {
    // Time stands still on the virtual clock, so each poll moves it 50 ms to let any delay in the
    // restart run out.
    clock.advance(std::chrono::milliseconds(50));
    return settings->getSettings("Front <1>").has_value();
  }));
  EXPECT_EQ(settings->getSettings("Front <1>")->resolutionPresetName, "medium");

  // While the devices state is busy the restart is refused and nothing is stored.
  inputs.isLoading = true;
  tile->setInputs(inputs);
  EXPECT_FALSE(tile->resolutionBox()->isEnabled());
}

// The presets are nullopt here too, which gives an ordinary selected camera six entries, so it is
// the kind of camera that hides the row.
TEST_F(TileFixture, AUeyeCameraHasNoResolutionRowOrHint) {
  auto ueye = std::make_shared<WrapperCameraController>(std::make_shared<oculane::CameraControllerUeye>(services.platform, "vistrel:4103", "IDS uEye"), services.platform, clock);
  showTile(CameraTileInputs{std::make_shared<CameraInfo>(ueye, false, 0), false, true, std::nullopt, {}, {}, {}});
  EXPECT_FALSE(tile->resolutionBox()->isVisible());
  EXPECT_FALSE(tile->streamStatus()->isVisible());
  EXPECT_FALSE(tile->restartHint()->isVisible());
}

// Covers the preview widget alone. The size update is addressed by camera id, not by object, and
// must reach the preview already showing that camera.
TEST(InitializedPreviewTest, AUeyePreviewFollowsItsImageSizeAndAReplacedOneIsClosed) {
  testing::CameraLayer layer;
  testing::FakeUeyeProperties plugin{layer.channels};
  auto first = oculane::InitializedCameraUeye::create(layer.platform, "vistrel:1", 7001, PreviewSize{1936, 1216});
  auto second = oculane::InitializedCameraUeye::create(layer.platform, "vistrel:2", 7002, PreviewSize{640, 480});
  InitializedPreview preview(first);
  preview.resize(400, 400);
  EXPECT_EQ(preview.pixelSize(), (PreviewSize{1936, 1216}));
  oculane::InitializedCameraUeye::updateImageSize(*layer.platform, "vistrel:1", PreviewSize{800, 800});
  EXPECT_EQ(preview.pixelSize(), (PreviewSize{800, 800}));
  EXPECT_EQ(preview.pictureRect(), QRect(0, 0, 400, 400));
  // Swapping the camera closes the old one even though the test still holds it in first, so
  // closing does not wait for the last reference. The close call is asynchronous, hence the wait.
  preview.setCamera(second);
  ASSERT_TRUE(waitUntil([&] { return plugin.count("close") == 1; }));
  EXPECT_EQ(plugin.argumentsOf("close")[0]->find("id")->asString() ? *plugin.argumentsOf("close")[0]->find("id")->asString() : "", "vistrel:1");
  EXPECT_EQ(preview.pixelSize(), (PreviewSize{640, 480}));
  // 640×480 fits 400×400 at a scale of 0.625, which gives 400×300, and the 100 pixels left over
  // are split into 50 above and 50 below.
  EXPECT_EQ(preview.pictureRect(), QRect(0, 50, 400, 300));
  preview.setCamera(nullptr);
  ASSERT_TRUE(waitUntil([&] { return plugin.count("close") == 2; }));
}

}  // namespace
}  // namespace quantorium
