/*
 * Tests the strip of connected devices, the battery text and the row of devices with their
 * connection health. The fixture feeds the strip from published device states, a list of camera
 * ids and an order cubit on an in-memory store; drops are delivered to the drag frames, and
 * shownKeys() tells the resulting order. Rebuilds replace widgets through posted events, so the
 * helpers settle first and look each card or frame up anew.
 */
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>
#include <string>
#include <vector>

#include "foundation/persisted_state_store.h"
#include "hub/ui/battery_status_line.h"
#include "hub/ui/connected_devices_strip.h"
#include "hub/ui/device_drag_frame.h"
#include "hub/ui/device_properties_panel.h"
#include "hub_ui_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

class ConnectedDevicesTest : public ::testing::Test {
 protected:
  // L is ready, R measuring, and X merely available, so X must not turn up among the shown keys.
  void SetUp() override {
    order = std::make_unique<DevicesOrderCubit>(DevicesOrderState{}, store);
    information = std::make_shared<FixedDeviceInformation>();
    left = connectedDevice("L", propertiesNamed("Left"));
    right = connectedDevice("R", propertiesNamed("Right", TesmarMeasurementStatus::inProgress));
    states.publish({left.device, right.device, std::make_shared<RefusingTesmarDevice>("X", TesmarState::available)});
  }
  // The strip holds references to the order and the states, so it is destroyed before either is
  // closed.
  void TearDown() override {
    strip.reset();
    drainEvents();
    order->close();
    states.close();
  }

  void show(TargetPlatform platform) {
    ConnectedDevicesParts parts;
    parts.information = information;
    parts.platform = [platform](const QWidget*) { return QuantoriumPlatformCapabilities{platform, 800}; };
    // Reads cameras at the moment of the call: a test changes the list first and then adds to
    // cameraChanges to have the cards rebuilt.
    parts.cameraCards = [this](QWidget* parent) {
      std::vector<std::pair<std::string, QWidget*>> cards;
      for (const auto& id : cameras) cards.emplace_back(id, new QLabel(QString::fromStdString(id), parent));
      return cards;
    };
    parts.onCamerasChanged = [this](std::function<void()> changed) {
      return cameraChanges.stream().listen([changed](int) { changed(); });
    };
    strip = std::make_unique<ConnectedDevices>(states, *order, parts);
    strip->resize(1000, 1000);
    strip->show();
    settle();
  }
  // Runs posted events, then the deletions queued by deleteLater(); without the second step
  // findChild() could still return a replaced card.
  static void settle() {
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  DeviceDragFrame* frame(const std::string& key) const {
    settle();
    return strip->findChild<DeviceDragFrame*>(QString::fromStdString("deviceDragFrame_" + key));
  }
  // Returns whether the frame took the drop. A frame pointer may not outlive a rebuild, so frame()
  // is called afresh for every drop.
  bool drop(const std::string& dragged, const std::string& onto) {
    const bool taken = deliverDrop(frame(onto), kDeviceKeyMimeType, dragged);
    settle();
    return taken;
  }
  MeasureDeviceCard* card(const std::string& id) const {
    settle();
    return strip->findChild<MeasureDeviceCard*>(QString::fromStdString("measureDeviceCard_" + id));
  }
  QString value(const std::string& id, const QString& key) const {
    auto* panel = childOfType<DeviceProperties>(card(id));
    return panel ? panel->value(key) : QString("<none>");
  }

  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  PublishedDeviceStates states;
  std::unique_ptr<DevicesOrderCubit> order;
  std::shared_ptr<FixedDeviceInformation> information;
  std::vector<std::string> cameras;
  StreamController<int> cameraChanges;
  Connected left, right;
  std::unique_ptr<ConnectedDevices> strip;
};

TEST_F(ConnectedDevicesTest, OnlyConnectedDevicesInStoredOrderAndCamerasOnlyWhereSupported) {
  cameras = {"cam-1"};
  order->reorderMeasure("cam-1", "L");  // stores L, cam-1: the camera id is skipped on a phone
  show(TargetPlatform::android);
  EXPECT_EQ(strip->shownKeys(), (std::vector<std::string>{"L", "R"}));
  // 1000 px hold four cells of 250 px, each 250 / 0.68 high.
  EXPECT_EQ(frame("L")->size(), QSize(250, 368));
  strip->resize(500, 1000);
  settle();
  EXPECT_EQ(frame("L")->size(), QSize(250, 368)) << "two cells of 250 px";
  strip->resize(700, 1000);
  settle();
  // 700 / 2 would be 350 px, above the limit, so a third column is added: 700 / 3 = 233.
  EXPECT_EQ(frame("L")->width(), 233) << "three cells, none above 320 px";

  EXPECT_FALSE(drop("R", "R")) << "a card is not dropped on itself";
  EXPECT_TRUE(drop("R", "L"));
  EXPECT_EQ(strip->shownKeys(), (std::vector<std::string>{"R", "L"}));
  // A device connected later, not in the stored order, comes after every stored key.
  auto late = connectedDevice("N", propertiesNamed("New"));
  states.publish({late.device, left.device, right.device});
  settle();
  EXPECT_EQ(strip->shownKeys(), (std::vector<std::string>{"R", "L", "N"}));
  // A second cubit on the same store, started from a default state, must come up with the saved
  // order; it stands for an app restart.
  DevicesOrderCubit restarted(DevicesOrderState{}, store);
  EXPECT_EQ(restarted.state().measurementPageDeviceOrder, order->state().measurementPageDeviceOrder);
  restarted.close();
}

TEST_F(ConnectedDevicesTest, DevicesAndCamerasShareTheOneOrderOnCameraPlatforms) {
  cameras = {"cam-1"};
  show(TargetPlatform::linux);
  EXPECT_EQ(strip->shownKeys(), (std::vector<std::string>{"L", "R", "cam-1"}));
  // The first drop stores both keys in their shown order; the second moves the camera first.
  EXPECT_TRUE(drop("cam-1", "L"));
  EXPECT_EQ(strip->shownKeys(), (std::vector<std::string>{"L", "cam-1", "R"}));
  EXPECT_TRUE(drop("cam-1", "L"));
  EXPECT_EQ(strip->shownKeys(), (std::vector<std::string>{"cam-1", "L", "R"}));
  // R has not been stored so far and only trails the stored keys; the drop inserts it at the place
  // of cam-1, giving R, cam-1, L. cam-2, never stored, later follows at the end.
  EXPECT_TRUE(drop("R", "cam-1"));
  EXPECT_EQ(strip->shownKeys(), (std::vector<std::string>{"R", "cam-1", "L"}));
  // A change of the camera selection rebuilds the cards.
  cameras = {"cam-1", "cam-2"};
  cameraChanges.add(0);
  settle();
  EXPECT_EQ(strip->shownKeys(), (std::vector<std::string>{"R", "cam-1", "L", "cam-2"}));
}

TEST_F(ConnectedDevicesTest, DeviceCardShowsStateAndConfigurationAndAlwaysZeroes) {
  show(TargetPlatform::linux);
  // L has no information entry at this point and still reads Ready, so the label here does not
  // depend on a configuration; the configuration line shows a dash until an entry names a file.
  EXPECT_EQ(childOfType<ReadyLabel>(card("L"))->text(), "Ready");
  EXPECT_TRUE(childOfType<ReadyLabel>(card("L"))->onReadyColour());
  EXPECT_EQ(childOfType<ReadyLabel>(card("R"))->text(), "Measuring");
  EXPECT_FALSE(childOfType<ReadyLabel>(card("R"))->onReadyColour());
  EXPECT_EQ(value("L", "configuration"), "-");
  EXPECT_EQ(value("L", "activeCells"), "3");
  EXPECT_EQ(value("L", "firmwareVersion"), "1.2.3.0");
  EXPECT_EQ(value("L", "name"), "Left");
  information->set("L", {true, "/configs/left insole.tesmarconfig"});
  EXPECT_EQ(value("L", "configuration"), "left insole");

  // Zeroing is offered while measuring too; the card does not look at the state.
  QTest::mouseClick(card("R")->zeroButton(), Qt::LeftButton);
  QTest::mouseClick(card("L")->zeroButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return right.inner->zeroCalls == 1 && left.inner->zeroCalls == 1; }));

  Battery battery;
  battery.levelPercent = 64;
  battery.levelState = BatteryLevelState::available;
  left.inner->sendBattery(battery);
  EXPECT_EQ(value("L", "battery"), "64%");
  saveScreenshot(strip.get(), "connected_devices_strip");
}

// The level counts only while the state is available: 50 under dataNotReady gives an empty text,
// and an available state without a level gives a dash.
TEST(ConnectedDeviceBatteryText, FollowsTheLevelState) {
  Battery battery;
  battery.levelState = BatteryLevelState::dataNotReady;
  battery.levelPercent = 50;
  EXPECT_EQ(connectedDeviceBatteryText(battery), "");
  battery.levelState = BatteryLevelState::available;
  EXPECT_EQ(connectedDeviceBatteryText(battery), " (50%)");
  battery.levelPercent.reset();
  EXPECT_EQ(connectedDeviceBatteryText(battery), QString::fromUtf8(" (\u2014)"));
}

// The characters of a label's words that no installed font draws (they show as a box).
QString undrawnCharacters(const QLabel& label) {
  QTextDocument document;
  // The label text may hold markup, so it is parsed as HTML and read back as the characters a user
  // sees.
  document.setHtml(label.text());
  const QString text = document.toPlainText();
  QString missing;
  // Steps by code point: a character above U+FFFF takes two QChars, and half a pair could not be
  // drawn.
  for (qsizetype i = 0; i < text.size(); i += text[i].isHighSurrogate() ? 2 : 1) {
    const QString one = text.mid(i, text[i].isHighSurrogate() ? 2 : 1);
    QTextLayout layout(one, label.font());
    layout.beginLayout();
    layout.createLine().setLineWidth(1e6);
    layout.endLayout();
    for (const auto& run : layout.glyphRuns()) {
      // Glyph index 0 is the font's missing-glyph box. Laying out one character at a time tells
      // which one it stands for.
      if (run.glyphIndexes().contains(0u)) missing += one;
    }
  }
  return missing;
}

TEST(TesmarConnectedDevicesRow, HealthAppearsWithItsFirstValue) {
  PublishedDeviceStates states;
  auto one = connectedDevice("A", propertiesNamed("Mat A"));
  states.publish({one.device});
  {
    TesmarConnectedDevices row(states);
    row.show();
    auto* entry = row.findChild<QWidget*>("connectedDeviceEntry_A");
    ASSERT_NE(entry, nullptr);
    auto* health = entry->findChild<QLabel*>("connectionHealth");
    // The label exists from the start but stays hidden until sendHealth() brings the first value.
    EXPECT_FALSE(health->isVisible());
    EXPECT_EQ(entry->findChild<QLabel*>("deviceName")->text(), "Mat A");
    one.inner->sendHealth(ConnectionHealth::medium);
    EXPECT_TRUE(health->isVisible());
    EXPECT_EQ(health->property("health").toString(), "medium");
    EXPECT_EQ(undrawnCharacters(*health), "") << health->text().toStdString();
    saveScreenshot(&row, "status_bar_device_health");
    states.publish(std::vector<std::shared_ptr<TesmarDevice>>{});
    // The empty list drops the entry; its widget may go only with the deferred deletions, so those
    // are run before the lookup.
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(row.findChild<QWidget*>("connectedDeviceEntry_A"), nullptr);
  }
  states.close();
}

}  // namespace
}  // namespace quantorium
