#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

#include "foundation/persisted_state_store.h"
#include "hub/ui/device_drag_frame.h"
#include "hub_ui_fixtures.h"
#include "hub/ui/devices_page_body.h"
#include "refusing_tesmar_device.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

using DeviceStates = PublishedDeviceStates;

using RecordingMessenger = RecordingSnackBars;

class DevicesPageBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnackBarMessenger::provide(&place, &messenger);
    order = std::make_unique<DevicesOrderCubit>(DevicesOrderState{}, std::make_shared<InMemoryPersistedStateStore>());
    body = new DevicesPageBody(states, *order,
                               {{DeviceSection::hulva, [](QWidget* tile) { return new QLabel("tesmar", tile); }},
                                {DeviceSection::trevanis, [](QWidget* tile) { return new QLabel("usb", tile); }},
                                {DeviceSection::camera, [](QWidget* tile) { return new QLabel("cameras", tile); }}},
                               &place);
    place.show();
  }
  void TearDown() override {
    delete body;
    order->close();
    states.close();
  }

  QWidget place;
  RecordingMessenger messenger;
  DeviceStates states;
  std::unique_ptr<DevicesOrderCubit> order;
  DevicesPageBody* body = nullptr;
};

TEST_F(DevicesPageBodyTest, ColumnsAndStoredSectionOrder) {
  const std::pair<int, int> widths[] = {{1199, 1}, {1200, 2}, {1800, 3}, {700, 1}};
  for (const auto& [width, columns] : widths) {
    body->resize(width, 600);
    drainEvents();
    EXPECT_EQ(body->columns(), columns) << width;
  }
  // The Linux desktop shows the camera section as Windows does.
  EXPECT_EQ(body->shownSections(),
            (std::vector<DeviceSection>{DeviceSection::hulva, DeviceSection::trevanis, DeviceSection::camera}));
  EXPECT_TRUE(body->sectionTile(DeviceSection::camera)->isVisible());
  order->reorderSection(DeviceSection::trevanis, DeviceSection::hulva);
  EXPECT_EQ(body->shownSections(),
            (std::vector<DeviceSection>{DeviceSection::trevanis, DeviceSection::hulva, DeviceSection::camera}));
}

TEST_F(DevicesPageBodyTest, SearchErrorShowsOnlyTheHintAndFailuresReachTheSnackBar) {
  states.publish(states.state().withSearchStatus(SearchStatus::of(false, false, "boom")));
  EXPECT_TRUE(body->errorHint()->isVisible());
  EXPECT_FALSE(body->findChild<QWidget*>("deviceSections")->isVisible());
  states.publish(states.state().withSearchStatus(SearchStatus::idle()));
  EXPECT_FALSE(body->errorHint()->isVisible());

  auto device = std::make_shared<RefusingTesmarDevice>("TM-5", TesmarState::connecting);
  states.publish(states.state().withTesmarDevices({{TesmarState::connecting, {device}}}));
  states.publish(states.state().withTesmarDevices({}));
  EXPECT_EQ(messenger.shown,
            QStringList{"Could not connect to TM-5. Check that it is switched on and in the same network."});
  messenger.shown.clear();
  states.publish(states.state().withUsbDevices({{"force-1", std::nullopt}}));
  EXPECT_EQ(messenger.shown, QStringList{"Found 1 device. Loading measurement info..."});
  // The states change all the time: a notice that stays the same shows once and goes after its seconds.
  for (int i = 0; i < 3; ++i) states.publish(states.state().withSearchStatus(SearchStatus::of(false, i % 2 == 0)));
  states.publish(states.state().withUsbDevices({{"force-1", 4}}));
  states.publish(states.state().withSearchStatus(SearchStatus::idle()));
  EXPECT_EQ(messenger.shown, (QStringList{"Found 1 device. Loading measurement info...", "Found 1 device"}));
}

TEST_F(DevicesPageBodyTest, SectionsAreReorderedByDroppingOneTileOnAnother) {
  body->resize(1200, 600);
  auto* hulva = body->sectionTile(DeviceSection::hulva);
  auto* usb = body->sectionTile(DeviceSection::trevanis);
  ASSERT_NE(hulva, nullptr);
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(hulva->cursor().shape(), Qt::SizeAllCursor);
  EXPECT_FALSE(deliverDrop(hulva, kDeviceSectionMimeType, "hulva")) << "a section is not dropped on itself";
  EXPECT_FALSE(deliverDrop(hulva, kDeviceKeyMimeType, "trevanis")) << "a device key is no section";
  EXPECT_TRUE(deliverDrop(hulva, kDeviceSectionMimeType, "trevanis"));
  EXPECT_EQ(body->shownSections(),
            (std::vector<DeviceSection>{DeviceSection::trevanis, DeviceSection::hulva, DeviceSection::camera}));
  EXPECT_EQ(order->state().manageDevicePageSectionOrder.front(), DeviceSection::trevanis);
  EXPECT_FALSE(hulva->highlighted()) << "the highlight ends with the drop";
}

}  // namespace
}  // namespace quantorium
