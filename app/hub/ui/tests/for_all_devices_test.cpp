#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hub/ui/for_all_devices.h"
#include "refusing_tesmar_device.h"
#include "hub_ui_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

using testing::RefusingTesmarDevice;

using DeviceStates = PublishedDeviceStates;

std::shared_ptr<TesmarDevice> plain(const std::string& id, TesmarState state) {
  return std::make_shared<RefusingTesmarDevice>(id, state);
}

std::shared_ptr<TesmarDevice> wrapped(const std::string& id, std::optional<std::string> plugId = std::nullopt) {
  ConnectedDeviceProperties properties;
  properties.plugId = std::move(plugId);
  return std::make_shared<ConnectedTesmarDevice>(plain(id, TesmarState::connected), properties);
}

class ForAllDevicesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    view.reset();
    drainEvents();
    states.close();
  }

  void show() {
    view = std::make_unique<ForAllDevices>(
        states, ForAllDevices::defaultDeviceSelector,
        [this](QWidget*, const TesmarDeviceState& state, const std::shared_ptr<TesmarDevice>& device) {
          built.push_back(device->id() + ":" + std::string(nameOf(state.kind())));
          return new QLabel(QString::fromStdString(device->id()));
        },
        ForAllDevices::ChildrenBuilder{},
        [this](const std::string& id) -> std::optional<TesmarConfiguration> {
          const auto side = sides.find(id);
          if (side == sides.end()) return std::nullopt;
          return TesmarConfiguration().withSensorGeometry(TesmarSensorGeometry().withSensorChirality(side->second));
        });
    view->show();
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (auto* item : view->items()) out.push_back(item->key().deviceId);
    return out;
  }

  // The cubit of each listed device, by id.
  std::map<std::string, std::weak_ptr<TesmarDeviceCubit>> cubits() const {
    std::map<std::string, std::weak_ptr<TesmarDeviceCubit>> out;
    for (auto* item : view->items()) out[item->key().deviceId] = item->cubit().shared_from_this();
    return out;
  }

  DeviceStates states;
  // The side of each device's configuration as the device information holds it.
  std::map<std::string, std::string> sides;
  std::unique_ptr<ForAllDevices> view;
  std::vector<std::string> built;
};

TEST_F(ForAllDevicesTest, EachStateAndWrapperOfADeviceGetsItsOwnCubit) {
  show();
  std::vector<std::weak_ptr<TesmarDeviceCubit>> seen;
  const std::vector<std::shared_ptr<TesmarDevice>> steps = {
      plain("A", TesmarState::available), plain("A", TesmarState::connecting), plain("A", TesmarState::connected),
      wrapped("A")};
  for (const auto& step : steps) {
    states.publish({step});
    ASSERT_EQ(view->items().size(), 1u);
    seen.push_back(cubits().at("A"));
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(seen[i].expired()) << "an earlier per-device state holder is released";
  }
  auto last = seen.back().lock();
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(last->isClosed());
  EXPECT_EQ(built, (std::vector<std::string>{"A:available", "A:connecting", "A:connecting", "A:connected"}));

  // The same key again keeps the item and its holder.
  states.publish({steps.back()});
  EXPECT_EQ(cubits().at("A").lock(), last);
  states.publish(std::vector<std::shared_ptr<TesmarDevice>>{});
  EXPECT_TRUE(view->items().empty());
  EXPECT_TRUE(last->isClosed());
}

TEST_F(ForAllDevicesTest, ADeviceKeepsItsPlaceWhenItsStateChanges) {
  show();
  states.publish({plain("A", TesmarState::available), plain("B", TesmarState::available)});
  ASSERT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
  // Connected devices arrive in a later group than available ones.
  states.publish({wrapped("A"), plain("B", TesmarState::available)});
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
  states.publish({plain("C", TesmarState::available), wrapped("A"), plain("B", TesmarState::connecting)});
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B", "C"})) << "a newly shown device goes last";
  // A device that left and came back is newly shown.
  states.publish({plain("C", TesmarState::available), plain("B", TesmarState::available)});
  states.publish({wrapped("A"), plain("C", TesmarState::available), plain("B", TesmarState::available)});
  EXPECT_EQ(ids(), (std::vector<std::string>{"B", "C", "A"}));
}

// A configuration read as a device connects does not move its card; a device shown with its side
// known takes its body-side place among the others.
TEST_F(ForAllDevicesTest, TheSideKnownWhenADeviceIsFirstShownPlacesItAndLaterKnowledgeDoesNotMoveIt) {
  show();
  states.publish({plain("A", TesmarState::available), plain("B", TesmarState::available)});
  ASSERT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
  // B connects, and its configuration turns out to be a left mat.
  sides["B"] = "left";
  states.publish({plain("A", TesmarState::available), plain("B", TesmarState::connecting)});
  states.publish({plain("A", TesmarState::available), wrapped("B")});
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
  sides["A"] = "right";
  states.publish({wrapped("A"), wrapped("B")});
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
  // A device first shown with a known left side goes before those without one.
  sides["C"] = "left";
  states.publish({wrapped("A"), wrapped("B"), plain("C", TesmarState::available)});
  EXPECT_EQ(ids(), (std::vector<std::string>{"C", "A", "B"}));
}

// A search starting or ending changes the devices' state but not the list: the shown cards stay
// shown at once, not only once the event loop has come round to show a rebuilt grid.
TEST_F(ForAllDevicesTest, AStateThatLeavesTheListAloneKeepsTheShownCards) {
  show();
  states.publish({plain("A", TesmarState::available)});
  drainEvents();
  auto* card = view->findChild<QLabel*>();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->isVisible());
  for (const bool searching : {true, false}) {
    SCOPED_TRACE(searching);
    states.publish(states.state().withSearchStatus(SearchStatus::idle()->searchTesmar(searching)));
    EXPECT_EQ(view->findChild<QLabel*>(), card);
    EXPECT_TRUE(card->isVisible());
  }
  states.publish({plain("A", TesmarState::available), plain("B", TesmarState::available)});
  drainEvents();
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(card->isVisible());
  for (auto* item : view->items()) EXPECT_TRUE(item->isVisible()) << item->key().deviceId;
}

TEST_F(ForAllDevicesTest, PlugAlertNamesEveryBadPlugWhenOneArrivesFromConnecting) {
  const std::string bad(kInvalidPlugId);
  states.publish({wrapped("A", bad), plain("B", TesmarState::connecting)});
  show();
  drainEvents();
  EXPECT_EQ(view->findChild<QMessageBox*>("plugIdAlert"), nullptr) << "already connected when first shown";
  states.publish({wrapped("A", bad), wrapped("B", bad)});
  auto* alert = qobject_cast<QMessageBox*>(openDialog("plugIdAlert"));
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), QString("No Plug ID found!"));
  EXPECT_EQ(alert->text(), QString("The device(s) A, B does not have a valid Plug ID. Please make sure, the plug is "
                                   "properly connected."));
  buttonNamed(alert, "okButton")->click();
  EXPECT_TRUE(waitUntil([&] { return view->findChild<QMessageBox*>("plugIdAlert") == nullptr; }));
}

}  // namespace
}  // namespace quantorium
