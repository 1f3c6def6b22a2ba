/*
 * Checks that dropping one device on another in the list changes the shown order and stores it,
 * and that drags of another kind are refused. The fixture publishes three available devices and a
 * stale one, and gives the list an order cubit on an in-memory store. Drag events are sent
 * straight to the frames. A change of order rebuilds the grid, so the helpers settle the event
 * loop before they look up a grid or a frame.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLayout>
#include <QMimeData>

#include <memory>
#include <string>
#include <vector>

#include "foundation/persisted_state_store.h"
#include "hub/ui/tesmar_devices_list.h"
#include "refusing_tesmar_device.h"
#include "hub_ui_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

using DeviceStates = PublishedDeviceStates;

class TesmarDevicesListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order holder and the published devices come before the list, which takes both and so can
    // show all four devices from the start.
    order = std::make_unique<DevicesOrderCubit>(DevicesOrderState{}, store);
    std::vector<std::shared_ptr<TesmarDevice>> devices;
    for (const char* id : {"A", "B", "C"}) {
      devices.push_back(std::make_shared<testing::RefusingTesmarDevice>(id, TesmarState::available));
    }
    devices.push_back(std::make_shared<testing::RefusingTesmarDevice>("D", TesmarState::stale));
    states.publish(devices);
    // Only the forget action is filled in, and it records the id; the other one stays empty.
    list = std::make_unique<TesmarDevicesList>(states, *order,
                                               DeviceListActions{[this](const std::string& id) { forgotten.push_back(id); }, {}});
    list->resize(1200, 1100);
    list->show();
  }
  void TearDown() override {
    // The list goes first because it uses both cubits; they are closed only after its remaining
    // events have run.
    list.reset();
    drainEvents();
    order->close();
    states.close();
  }

  // Rebuilt grids leave the old one to a deferred delete.
  static void settle() {
    drainEvents();
    // Qt may hold deferred deletes back while events are processed by hand, so they are sent
    // explicitly. Otherwise a search by name could still find the old grid.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::vector<std::string> shownOrder() const {
    settle();
    auto* grid = list->findChild<QWidget*>("tesmarDevicesGrid");
    std::vector<std::string> keys;
    if (!grid) return keys;
    // Follows the layout's order, which is the order on screen, and skips items that are not
    // device frames.
    for (int i = 0; i < grid->layout()->count(); ++i) {
      if (auto* frame = dynamic_cast<DeviceDragFrame*>(grid->layout()->itemAt(i)->widget())) keys.push_back(frame->key());
    }
    return keys;
  }
  // The pointer holds only until the next rebuild, so look the frame up again after each drop.
  DeviceDragFrame* frame(const std::string& key) const {
    settle();
    return list->findChild<DeviceDragFrame*>(QString::fromStdString("deviceDragFrame_" + key));
  }
  // Delivers a drag of `dragged` entering and dropping on the frame of `onto`; returns whether it was taken.
  bool drop(const std::string& dragged, const std::string& onto) {
    QMimeData mime;
    mime.setData(kDeviceKeyMimeType, QByteArray::fromStdString(dragged));
    DeviceDragFrame* target = frame(onto);
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A target that refuses the entry never gets a drop from Qt, so the helper stops here too.
    if (!enter.isAccepted()) return false;
    EXPECT_TRUE(target->highlighted());
    QDropEvent dropped(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return dropped.isAccepted();
  }

  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  DeviceStates states;
  std::unique_ptr<DevicesOrderCubit> order;
  std::unique_ptr<TesmarDevicesList> list;
  std::vector<std::string> forgotten;
};

TEST_F(TesmarDevicesListTest, DroppingADeviceOnAnotherReordersAndPersists) {
  EXPECT_EQ(shownOrder(), (std::vector<std::string>{"A", "B", "C", "D"}));
  saveScreenshot(list.get(), "tesmar_devices_list");
  EXPECT_FALSE(drop("B", "B")) << "a device is not dropped on itself";
  EXPECT_TRUE(drop("D", "A"));
  // The stored order takes both keys, the dragged one onto the target's place; the rest follow.
  const auto reordered = shownOrder();
  EXPECT_EQ(reordered, (std::vector<std::string>{"A", "D", "B", "C"}));
  // A and D are both in the stored order by now, so the same drop moves D to A's place, in front
  // of it.
  EXPECT_TRUE(drop("D", "A"));
  EXPECT_EQ(shownOrder(), (std::vector<std::string>{"D", "A", "B", "C"}));
  // A new holder on the same store comes back with the order.
  DevicesOrderCubit restarted(DevicesOrderState{}, store);
  // The keys go in as A, B, C, D, so the order that comes out can only stem from the store.
  EXPECT_EQ(restarted.getSortedManageDevicePageHulvaDevices(std::vector<std::string>{"A", "B", "C", "D"},
                                                            [](const std::string& key) { return ViewKey(key); }),
            (std::vector<std::string>{"D", "A", "B", "C"}));
  restarted.close();
  // The lost device's item still forgets it after the rebuild.
  buttonNamed(frame("D"), "forgetButton")->click();
  EXPECT_EQ(forgotten, std::vector<std::string>{"D"});
}

TEST_F(TesmarDevicesListTest, ForeignDragsAreRefused) {
  QMimeData text;
  // The text is the key of a listed device, but it is not offered under the device key's mime
  // type, so the type alone must cause the refusal.
  text.setText("A");
  QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame("B"), &enter);
  EXPECT_FALSE(enter.isAccepted());
}

}  // namespace
}  // namespace quantorium
