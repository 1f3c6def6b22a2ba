#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "hub/ui/device_list_items.h"
#include "refusing_tesmar_device.h"
#include "test_support.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

class ConnectCountingDevice : public testing::RefusingTesmarDevice {
 public:
  ConnectCountingDevice(std::string id, TesmarState state, std::optional<std::string> host)
      : RefusingTesmarDevice(std::move(id), state, "10.0.0.7"), host(std::move(host)) {}
  std::optional<std::string> hostname() const override { return host; }
  DeviceTask<ConnectCommandSuccess> connect() override {
    ++connects;
    co_return Failure(SensorControllerFailure("refused"));
  }
  std::optional<std::string> host;
  int connects = 0;
};

struct ItemMessenger : SnackBarMessenger {
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

class DeviceListItemsTest : public ::testing::Test {
 protected:
  void SetUp() override { SnackBarMessenger::provide(&place, &messenger); }
  void TearDown() override {
    for (auto* child : place.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    drainEvents();
    for (auto& cubit : cubits) cubit->close();
  }

  QWidget* itemFor(const std::shared_ptr<ConnectCountingDevice>& device, std::optional<TesmarDeviceActionFailure> failure = {}) {
    auto cubit = ~TesmarDeviceCubit::create(device);
    cubits.push_back(cubit);
    return tesmarDeviceListItem(&place, *cubit, cubit->state().withFailure(failure),
                                {[this](const std::string& id) { forgotten.push_back(id); }, {}});
  }
  static QString line(QWidget* item, const char* name) { return item->findChild<QLabel*>(name)->text(); }

  QWidget place;
  ItemMessenger messenger;
  std::vector<std::shared_ptr<TesmarDeviceCubit>> cubits;
  std::vector<std::string> forgotten;
};

TEST_F(DeviceListItemsTest, AvailableAndConnectingItems) {
  auto named = std::make_shared<ConnectCountingDevice>("TM-1", TesmarState::available, "mat-left");
  auto* item = itemFor(named);
  EXPECT_EQ(item->objectName(), QString("availableDeviceItem"));
  EXPECT_EQ(line(item, "hostLine"), QString("mat-left"));
  EXPECT_EQ(line(item, "idLine"), QString("TM-1"));
  EXPECT_EQ(line(item, "ipLine"), QString("10.0.0.7"));
  buttonNamed(item, "connectButton")->click();
  EXPECT_TRUE(waitUntil([&] { return named->connects == 1; }));

  // Without a host name the address stands on the first line too.
  auto unnamed = std::make_shared<ConnectCountingDevice>("TM-2", TesmarState::available, "");
  EXPECT_EQ(line(itemFor(unnamed), "hostLine"), QString("10.0.0.7"));
  // A device found at a listed address is named by that address until it has its own id.
  auto listed = std::make_shared<ConnectCountingDevice>("static-ip:127.0.0.1:10000", TesmarState::available, "");
  EXPECT_EQ(line(itemFor(listed), "idLine"), QString("Device at 127.0.0.1:10000"));

  auto connecting = std::make_shared<ConnectCountingDevice>("TM-3", TesmarState::connecting, std::nullopt);
  auto* waiting = itemFor(connecting);
  EXPECT_EQ(waiting->objectName(), QString("availableDeviceItem"));
  EXPECT_FALSE(buttonNamed(waiting, "connectButton")->isEnabled());
}

// The item's lines shrink from 14 pt down to 12 pt to fit, and only then are cut.
TEST_F(DeviceListItemsTest, ALongHostNameShrinksBeforeItIsCut) {
  const QString host = "sim-tesmar-left-mat-in-the-second-gait-lab";
  auto device = std::make_shared<ConnectCountingDevice>("TM-5", TesmarState::available, host.toStdString());
  auto* item = itemFor(device);
  place.show();
  struct Case {
    int width;
    double pointSize;
    bool cut;
  };
  for (const auto& c : {Case{900, 14, false}, Case{120, 12, true}}) {
    place.resize(c.width, 500);
    item->setGeometry(0, 0, c.width, 500);
    item->show();
    drainEvents();
    auto* hostLine = item->findChild<QLabel*>("hostLine");
    EXPECT_EQ(hostLine->font().pointSizeF(), c.pointSize) << c.width;
    EXPECT_EQ(hostLine->text().endsWith(QChar(0x2026)), c.cut) << c.width;
    EXPECT_GE(hostLine->contentsRect().width(), hostLine->fontMetrics().horizontalAdvance(hostLine->text())) << c.width;
    EXPECT_EQ(line(item, "ipLine"), QString("10.0.0.7")) << c.width;
  }
}

TEST_F(DeviceListItemsTest, LostDeviceConnectsAgainOrIsForgotten) {
  Localizations::install(&place, Locale{"ja", "", ""}, {&AppLocalizations::delegate()});
  auto lost = std::make_shared<ConnectCountingDevice>("TM-9", TesmarState::stale, "mat");
  auto* item = itemFor(lost);
  EXPECT_EQ(item->objectName(), QString("staleDeviceItem"));
  EXPECT_EQ(buttonNamed(item, "forgetButton")->text(), QString::fromUtf8("デバイスを削除"));
  buttonNamed(item, "forgetButton")->click();
  EXPECT_EQ(forgotten, std::vector<std::string>{"TM-9"});
  buttonNamed(item, "connectButton")->click();
  EXPECT_TRUE(waitUntil([&] { return lost->connects == 1; }));
  item->resize(340, 500);
  saveScreenshot(item, "stale_device_item_ja");
}

TEST_F(DeviceListItemsTest, AFailedDeviceActionIsShown) {
  auto device = std::make_shared<ConnectCountingDevice>("TM-4", TesmarState::available, "mat");
  itemFor(device, TesmarDeviceActionFailure{"zero", "TCP command timed out"});
  EXPECT_EQ(messenger.shown, QStringList{"zero failed: TCP command timed out"});
  messenger.shown.clear();
  itemFor(device);
  EXPECT_TRUE(messenger.shown.isEmpty());
}

}  // namespace
}  // namespace quantorium
