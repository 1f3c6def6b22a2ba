#include <gtest/gtest.h>

#include <QDialog>
#include <QDropEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>

#include "camera/camera_devices_cubit.h"
#include "camera/camera_repository.h"
#include "camera/camera_settings_cubit.h"
#include "camera/ui/camera_devices_column.h"
#include "camera/ui/camera_properties_dialog.h"
#include "camera/ui/camera_tile.h"
#include "camera_plugin_fakes.h"
#include "camera_properties_fake.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "hub/devices_order_cubit.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::FakeCameraProperties;
using testing::FakeOsCameraPlugin;
using testing::waitUntil;

struct ColumnFixture : ::testing::Test {
  VirtualClock clock;
  std::shared_ptr<FakeOsCameraPlugin> plugin = std::make_shared<FakeOsCameraPlugin>(std::vector<std::string>{"Front <1>", "Side <2>"});
  testing::CameraLayer services{oculane::CameraPlatformServices{"windows", &clock, plugin, nullptr}};
  FakeCameraProperties properties{services.channels};
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::unique_ptr<CameraSettingsCubit> settings = std::make_unique<CameraSettingsCubit>(CameraSettingsState{{}, {"Side <2>"}}, store);
  std::unique_ptr<DevicesOrderCubit> order = std::make_unique<DevicesOrderCubit>(DevicesOrderState{}, store);
  std::shared_ptr<CameraRepository> repository = std::make_shared<CameraRepository>(services.platform, clock);
  std::shared_ptr<CameraDevicesCubit> devices = std::make_shared<CameraDevicesCubit>(repository, clock);
  std::unique_ptr<CameraDevicesMediator> mediator = std::make_unique<CameraDevicesMediator>(devices, *settings, repository);
  CameraFrames frames;
  std::unique_ptr<CameraDevicesColumn> column;

  void SetUp() override {
    properties.resolutions["Front <1>"] = {{1280, 720}, {640, 480}};
    properties.resolutions["Side <2>"] = {{640, 480}};
    mediator->start();
    ASSERT_TRUE(settle());
    column = std::make_unique<CameraDevicesColumn>(devices, *settings, *order);
    CameraFrames::provide(column.get(), &frames);
    column->resize(900, 1000);
    column->show();
  }
  void TearDown() override {
    column.reset();
    mediator.reset();
    for (const auto& camera : devices->state().cameras) (void)testing::runTask(camera->dispose());
    devices->close();
    order->close();
    settings->close();
    repository->hooks().propertiesDialog = nullptr;
  }
  // Runs the event loop and the clock until neither holder publishes any more.
  bool settle() {
    int published = 0;
    auto a = devices->stream().listen([&](const CameraState&) { ++published; });
    auto b = settings->stream().listen([&](const CameraSettingsState&) { ++published; });
    int quiet = 0;
    for (int round = 0; round < 400; ++round) {
      const int before = published;
      testing::drainEvents();
      clock.advance(std::chrono::milliseconds(50));
      testing::drainEvents();
      quiet = published == before && !devices->state().isLoading ? quiet + 1 : 0;
      if (quiet >= 5) return true;
    }
    return false;
  }
  std::vector<std::string> shownOrder() const {
    std::vector<std::string> ids;
    for (auto* cell : column->cells()) ids.push_back(cell->objectName().toStdString());
    return ids;
  }
  void drop(const std::string& dragged, CameraTileCell* target, bool* accepted = nullptr) {
    QMimeData mime;
    mime.setData(kCameraIdMimeType, QByteArray::fromStdString(dragged));
    QDragEnterEvent enter(target->rect().center(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (accepted) *accepted = enter.isAccepted();
    if (!enter.isAccepted()) return;
    QDropEvent dropped(QPointF(target->rect().center()), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
  }
};

TEST_F(ColumnFixture, StartsFromTheStoredCamerasAndShowsATileForEach) {
  EXPECT_EQ(devices->state().selectedCameraIds(), (std::set<std::string>{"Side <2>"}));
  EXPECT_EQ(column->findChild<QLabel*>("camerasTitle")->text(), "Cameras");
  EXPECT_EQ(shownOrder(), (std::vector<std::string>{"camera_tile_Front <1>", "camera_tile_Side <2>"}));
  EXPECT_TRUE(column->tileOf("Front <1>")->activateButton()->isVisible());
  EXPECT_TRUE(column->tileOf("Side <2>")->editButton()->isVisible());
}

TEST_F(ColumnFixture, SelectingACameraIsStoredAndThePublishingEnds) {
  column->tileOf("Front <1>")->activateButton()->click();
  ASSERT_TRUE(settle());
  EXPECT_EQ(devices->state().selectedCameraIds(), (std::set<std::string>{"Front <1>", "Side <2>"}));
  auto active = settings->getActiveCameraIds();
  std::sort(active.begin(), active.end());
  EXPECT_EQ(active, (std::vector<std::string>{"Front <1>", "Side <2>"}));
  ASSERT_TRUE(waitUntil([&] { return column->tileOf("Front <1>")->preview()->isVisible(); }));
  std::vector<std::int64_t> textures;
  for (const auto& camera : devices->state().cameras) {
    const auto texture = camera->preview().camera->textureId();
    auto pixels = plugin->testPatternFrame(texture);
    frames.publish(texture, QImage(pixels.data(), 64, 48, QImage::Format_RGBA8888).copy());
    textures.push_back(texture);
  }
  testing::saveScreenshot(column.get(), "camera_devices_column");
  for (auto texture : textures) frames.forget(texture);

  column->tileOf("Side <2>")->deactivateButton()->click();
  ASSERT_TRUE(settle());
  EXPECT_EQ(settings->getActiveCameraIds(), (std::vector<std::string>{"Front <1>"}));

  // A stored change reaches the list the same way.
  settings->setActiveCameraIds({});
  ASSERT_TRUE(settle());
  EXPECT_TRUE(devices->state().selectedCameraIds().empty());
}

TEST_F(ColumnFixture, DraggingATileOntoAnotherMovesItThereAndTheOrderIsStored) {
  bool accepted = true;
  drop("Front <1>", column->cells()[0], &accepted);
  EXPECT_FALSE(accepted);  // onto itself
  drop("Front <1>", column->cells()[1]);
  EXPECT_EQ(order->state().cameraDevicesPageOrder, (std::vector<std::string>{"Side <2>", "Front <1>"}));
  ASSERT_TRUE(waitUntil([&] { return shownOrder() == std::vector<std::string>{"camera_tile_Side <2>", "camera_tile_Front <1>"}; }));
  DevicesOrderCubit reread(DevicesOrderState{}, store);
  EXPECT_EQ(reread.state().cameraDevicesPageOrder, (std::vector<std::string>{"Side <2>", "Front <1>"}));
  reread.close();
}

TEST_F(ColumnFixture, TilesShowNoPreviewWhileTheDevicesTabIsHidden) {
  ASSERT_TRUE(waitUntil([&] { return column->tileOf("Side <2>")->preview()->isVisible(); }));
  column->setPageActive(false);
  EXPECT_TRUE(column->tileOf("Side <2>")->inactiveLabel()->isVisible());
  column->setPageActive(true);
  ASSERT_TRUE(waitUntil([&] { return column->tileOf("Side <2>")->preview()->isVisible(); }));
}

TEST_F(ColumnFixture, EditPropertiesOpensTheDialogWithCaptureSettingsAndStoresItsChanges) {
  installCameraPropertiesDialogLauncher(*repository, clock);
  properties.property("CameraControl", 3) = {0, 10, 1, 0, 0, 4, 2};
  settings->setCameraControl("Side <2>", "zoom", 9, 2);
  ASSERT_TRUE(settle());
  properties.sets.clear();
  column->tileOf("Side <2>")->editButton()->click();
  QDialog* dialog = testing::openDialog(CameraPropertiesDialog::kObjectName);
  ASSERT_NE(dialog, nullptr);
  // The stored value went to the camera before the dialog read it.
  ASSERT_FALSE(properties.sets.empty());
  EXPECT_EQ(properties.sets[0], (FakeCameraProperties::Set{"CameraControl", 3, 9, 2}));
  auto* delay = dialog->findChild<QLineEdit*>("camera_delay_ms");
  ASSERT_NE(delay, nullptr);
  delay->selectAll();
  QTest::keyClicks(delay, "-25");
  EXPECT_EQ(settings->getSettings("Side <2>")->delayMs, -25);
  auto* dialogTyped = dynamic_cast<CameraPropertiesDialog*>(dialog);
  ASSERT_TRUE(waitUntil([&] { return dialogTyped->physicalSection()->sliders()[0]->isLoaded(); }));
  dialogTyped->physicalSection()->sliders()[0]->slider()->setValue(5);
  ASSERT_TRUE(waitUntil([&] { return settings->getSettings("Side <2>")->cameraControls->at("zoom").value == 5; }));
  QPointer<QDialog> closing(dialog);
  dialog->findChild<QPushButton*>("close")->click();
  ASSERT_TRUE(waitUntil([&] { return closing.isNull(); }));  // deleted once closed
}

TEST(HideCameraFeatureTest, ShowsTheCameraGroupOnceThereAreCameras) {
  VirtualClock clock;
  auto plugin = std::make_shared<FakeOsCameraPlugin>(std::vector<std::string>{});
  testing::CameraLayer services{oculane::CameraPlatformServices{"windows", &clock, plugin, nullptr}};
  FakeCameraProperties properties{services.channels};
  auto repository = std::make_shared<CameraRepository>(services.platform, clock);
  auto devices = std::make_shared<CameraDevicesCubit>(repository, clock);
  {
    HideCameraFeature feature(new QPushButton("Refresh Cameras"), devices);
    feature.show();
    testing::runTask(devices->initialize({}, {}, {}));
    EXPECT_FALSE(feature.child()->isVisible());
    plugin->names = {"Front <1>"};
    auto refreshing = devices->refreshCameras();
    ASSERT_TRUE(waitUntil([&] {
      clock.advance(std::chrono::milliseconds(50));
      return !devices->state().cameras.empty();
    }));
    EXPECT_TRUE(feature.child()->isVisible());
  }
  devices->close();
}

}  // namespace
}  // namespace quantorium
