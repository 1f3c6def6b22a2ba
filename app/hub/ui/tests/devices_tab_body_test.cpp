#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <memory>
#include <string>

#include "foundation/persisted_state_store.h"
#include "hub/battery_issue_cubit.h"
#include "hub/ui/connected_device_card.h"
#include "hub/ui/devices_page_body.h"
#include "hub/ui/devices_tab_body.h"
#include "hub/ui/tesmar_devices_list.h"
#include "hub_ui_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

template <class T>
class Followed {
 public:
  explicit Followed(T value) : _value(std::move(value)) {}
  Follow<T> follow() {
    return [this](std::function<void(const T&)> listener) {
      listener(_value);
      return _changes.stream().listen(listener);
    };
  }
  void set(T value) {
    _value = std::move(value);
    _changes.add(_value);
  }

 private:
  T _value;
  StreamController<T> _changes;
};

struct CountingSidebar : LeftSidebarControl {
  void hide() override { ++hides; }
  void show() override { ++shows; }
  int hides = 0;
  int shows = 0;
};

class DevicesTabBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnackBarMessenger::provide(&place, &snackBars);
    LeftSidebarControl::provide(&place, &sidebar);
    order = std::make_unique<DevicesOrderCubit>(DevicesOrderState{}, std::make_shared<InMemoryPersistedStateStore>());
    parts.networkOverlap = overlap.follow();
    parts.usbTransfers = usb.follow();
    parts.overlapWarningPage = [](QWidget* parent) {
      auto* page = new QLabel("overlapping subnets", parent);
      page->setObjectName("overlapWarningPage");
      return page;
    };
    parts.page = [this](QWidget* parent, std::shared_ptr<ConnectionFailureWatch> failures) {
      ++pagesBuilt;
      return new DevicesPageBody(states, *order, {{DeviceSection::hulva, [](QWidget* tile) {
                                                    return new QLabel("tesmar", tile);
                                                  }}},
                                 parent, failures);
    };
    place.resize(800, 600);
    place.show();
  }
  void TearDown() override {
    delete tab;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    order->close();
    states.close();
  }
  DevicesTabBody* show() {
    tab = new DevicesTabBody(parts, &place);
    tab->setGeometry(place.rect());
    tab->show();
    return tab;
  }
  QWidget* top() const { return tab->navigator()->currentWidget(); }
  // The page as the program builds it: the TESMAR list, each connected mat on its card.
  void listDevices(ConnectedDeviceCardParts cardParts) {
    cardParts.devices = std::shared_ptr<PublishedDeviceStates>(&states, [](PublishedDeviceStates*) {});
    DeviceListActions actions;
    actions.connected = [cardParts](QWidget* context, TesmarDeviceCubit& cubit, const TesmarDeviceState& state) {
      return connectedDeviceItem(context, cubit, state, cardParts);
    };
    parts.page = [this, actions](QWidget* parent, std::shared_ptr<ConnectionFailureWatch> failures) {
      return new DevicesPageBody(states, *order, {{DeviceSection::hulva, [this, actions](QWidget* tile) {
                                                    return new TesmarDevicesList(states, *order, actions, {}, tile);
                                                  }}},
                                 parent, failures);
    };
  }

  QWidget place;
  RecordingSnackBars snackBars;
  CountingSidebar sidebar;
  PublishedDeviceStates states;
  std::unique_ptr<DevicesOrderCubit> order;
  Followed<bool> overlap{false};
  Followed<UsbTransferActivity> usb{UsbTransferActivity{}};
  DevicesTabParts parts;
  int pagesBuilt = 0;
  DevicesTabBody* tab = nullptr;
};

TEST_F(DevicesTabBodyTest, AnOverlapChangeDropsThePagesOpenedInTheTab) {
  show();
  EXPECT_FALSE(tab->showsOverlapWarning());
  auto* body = childOfType<DevicesPageBody>(tab);
  ASSERT_NE(body, nullptr);
  // The page's own pages go on the tab's navigator, not on one further out.
  StackedPageNavigator outer(nullptr);
  provideInTree<PageNavigator>(&place, &outer);
  auto* navigator = findInTree<PageNavigator>(body);
  EXPECT_EQ(navigator, static_cast<PageNavigator*>(tab->navigator()));
  navigator->push(new QLabel("details"));
  EXPECT_EQ(tab->navigator()->count(), 2);

  overlap.set(true);
  EXPECT_TRUE(tab->showsOverlapWarning());
  EXPECT_EQ(top()->objectName(), "overlapWarningPage");
  EXPECT_EQ(tab->navigator()->count(), 1) << "the details page went with the old navigator";
  overlap.set(true);
  EXPECT_EQ(pagesBuilt, 1) << "the same flag again changes nothing";
  overlap.set(false);
  EXPECT_EQ(pagesBuilt, 2);
  EXPECT_NE(childOfType<DevicesPageBody>(tab), nullptr);
}

TEST_F(DevicesTabBodyTest, UsbTransfersLockThePageWithTheirMessage) {
  show();
  auto* locker = dynamic_cast<DevicesPageLocker*>(top());
  ASSERT_NE(locker, nullptr);
  EXPECT_TRUE(pageAllowsLeaving(locker));
  struct Step {
    UsbTransferActivity activity;
    bool locked;
    QString message;
  };
  const Step steps[] = {
      {{true, false}, true, "Downloading data from USB device"},
      {{false, true}, true, "Repair IMU"},
      {{false, false}, false, ""},
  };
  for (const auto& step : steps) {
    snackBars.shown.clear();
    usb.set(step.activity);
    EXPECT_EQ(locker->locked(), step.locked);
    EXPECT_EQ(pageAllowsLeaving(locker), !step.locked);
    EXPECT_EQ(snackBars.shown, step.message.isEmpty() ? QStringList{} : QStringList{step.message});
  }
  // The sidebar hides once when the lock starts and comes back when it ends.
  EXPECT_EQ(sidebar.hides, 1);
  EXPECT_EQ(sidebar.shows, 1);
}

TEST_F(DevicesTabBodyTest, AFailureWhileThePageWasAwayIsToldOnItsReturn) {
  auto device = std::make_shared<RefusingTesmarDevice>("TM-9", TesmarState::connecting);
  states.publish({device});
  show();
  states.publish(states.state().withSearchStatus(SearchStatus::idle()));  // the page sees TM-9 connecting
  overlap.set(true);  // the devices page is gone
  states.publish(std::vector<std::shared_ptr<TesmarDevice>>{});  // TM-9 vanished meanwhile
  EXPECT_TRUE(snackBars.shown.isEmpty());
  overlap.set(false);
  states.publish(states.state().withSearchStatus(SearchStatus::idle()));
  EXPECT_EQ(snackBars.shown,
            QStringList{"Could not connect to TM-9. You might need to restart the app and the device."});
}

TEST_F(DevicesTabBodyTest, EveryRefusedActionOnAConnectedMatIsToldInTheTab) {
  listDevices({});
  // A mat whose firmware confirms a shutdown and which refuses every command.
  auto inner = std::make_shared<RefusingTesmarDevice>("TM-1", TesmarState::connected);
  auto mat = std::make_shared<ConnectedTesmarDevice>(inner, propertiesNamed("Mat"));
  states.publish({mat});
  show();
  ConnectedDeviceCard* card = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (card = childOfType<ConnectedDeviceCard>(tab)) && card->isVisible(); }));
  saveScreenshot(tab, "devices_tab_refusing_mat");

  const QString refused = "refused by the test device";
  for (const char* button : {"restartButton", "powerOffButton"}) {
    snackBars.shown.clear();
    card = childOfType<ConnectedDeviceCard>(tab);
    QTest::mouseClick(card->findChild<QToolButton*>(button), Qt::LeftButton);
    QDialog* dialog = openDialog("powerConfirmationDialog");
    ASSERT_NE(dialog, nullptr) << button;
    QTest::mouseClick(buttonNamed(dialog, "yesButton"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !snackBars.shown.isEmpty(); })) << button;
    EXPECT_TRUE(snackBars.shown.value(0).contains(refused)) << snackBars.shown.join("|").toStdString();
  }
  // The details page's actions go through the item's own holder; its recorded failure is told.
  auto* item = childOfType<DeviceItem>(tab);
  ASSERT_NE(item, nullptr);
  auto holder = item->cubit().shared_from_this();
  const std::pair<const char*, std::function<DeviceTask<>()>> actionsOnHolder[] = {
      {"zero", [holder] { return holder->zero(); }},
      {"setDeviceName", [holder] { return holder->setDeviceName("Left"); }},
      {"setDateTime", [holder] { return holder->setDateTime(DateTime::fromSystemTime(std::chrono::system_clock::now(), false)); }},
  };
  for (const auto& [action, run] : actionsOnHolder) {
    snackBars.shown.clear();
    EXPECT_TRUE(runTask(run()).isFailure());
    EXPECT_TRUE(waitUntil([&] { return !snackBars.shown.isEmpty(); })) << action;
    EXPECT_TRUE(snackBars.shown.value(0).startsWith(action) && snackBars.shown.value(0).contains(refused))
        << snackBars.shown.join("|").toStdString();
  }
}

// From a tab about as narrow as the smallest window leaves to a wide one, every text of a connected
// mat's card shows whole: where a property line cannot hold its label and value side by side, the
// value goes under the label rather than either being cut.
TEST_F(DevicesTabBodyTest, AConnectedMatsCardShowsEveryTextWholeAtEachWidth) {
  BatteryIssueCubit batteries(states);
  ConnectedDeviceCardParts cardParts;
  cardParts.batteries = std::shared_ptr<BatteryIssueCubit>(&batteries, [](BatteryIssueCubit*) {});
  listDevices(cardParts);
  auto inner = std::make_shared<RefusingTesmarDevice>("TM-1", TesmarState::connected);
  states.publish({std::make_shared<ConnectedTesmarDevice>(inner, propertiesNamed("Mat"))});
  struct Case {
    int width;
    bool sdValueUnderItsLabel;
  };
  show();
  for (const auto& c : {Case{800, true}, Case{1100, false}, Case{1400, false}}) {
    place.resize(c.width, 700);
    tab->setGeometry(place.rect());
    ConnectedDeviceCard* card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = childOfType<ConnectedDeviceCard>(tab)) && card->isVisible(); }));
    drainEvents();
    const std::string at = std::to_string(c.width) + " px, card " + std::to_string(card->width()) + " px";
    int texts = 0;
    for (auto* label : card->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(card) || label->text().isEmpty()) continue;
      ++texts;
      const std::string which = at + ": " + label->text().toStdString();
      EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text())) << which;
      EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect()) << which;
    }
    EXPECT_GE(texts, 10) << at;  // name, readiness, four labels with their values, battery
    for (auto* button : card->findChildren<QPushButton*>()) {
      if (!button->isVisibleTo(card)) continue;
      const std::string which = at + ": " + button->text().toStdString();
      EXPECT_GE(button->width(), button->sizeHint().width()) << which;
      EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << which;
    }
    auto* sd = card->findChild<QLabel*>("value_sdFreeTotal");
    auto* sdLine = sd->parentWidget();
    EXPECT_EQ(sd->geometry().top() > 0, c.sdValueUnderItsLabel) << at << " " << sd->text().toStdString();
    EXPECT_GE(sdLine->height(), sdLine->heightForWidth(sdLine->width())) << at;
    saveScreenshot(tab, "devices_tab_card_" + std::to_string(c.width));
  }
  // The card's battery line follows the holder: it goes first.
  delete tab;
  tab = nullptr;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  batteries.close();
}

}  // namespace
}  // namespace quantorium
