#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTest>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/persisted_state_store.h"
#include "hub/battery_issue_cubit.h"
#include "hub/ui/battery_status_line.h"
#include "hub/ui/connected_device_card.h"
#include "hub/ui/devices_page_body.h"
#include "hub/ui/devices_tab_body.h"
#include "hub/ui/tesmar_devices_list.h"
#include "hub_ui_fixtures.h"
#include "test_support.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"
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
    dropTab();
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
  // One connected mat of that name, listed on its card with the battery line of `batteries`.
  void listOneMat(StateHolder<BatteryIssueState>& batteries, const std::string& name) {
    ConnectedDeviceCardParts cardParts;
    cardParts.batteries =
        std::shared_ptr<StateHolder<BatteryIssueState>>(&batteries, [](StateHolder<BatteryIssueState>*) {});
    listDevices(cardParts);
    auto inner = std::make_shared<RefusingTesmarDevice>("TM-1", TesmarState::connected);
    states.publish({std::make_shared<ConnectedTesmarDevice>(inner, propertiesNamed(name))});
  }
  // A card's battery line follows its holder: a test's own holder closes only after this.
  void dropTab() {
    delete tab;
    tab = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The page in a scroller that gives it the viewport's width, as the devices tab holds it.
  void scrollPage() {
    parts.page = [page = parts.page](QWidget* parent, std::shared_ptr<ConnectionFailureWatch> failures) {
      auto* scroll = new QScrollArea(parent);
      scroll->setObjectName("devicesPageScroll");
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidget(page(scroll, std::move(failures)));
      return static_cast<QWidget*>(scroll);
    };
  }
  // Resizes the tab as a window of this size would and waits for its cards to be laid out.
  std::vector<ConnectedDeviceCard*> showAt(QSize size, std::size_t cards) {
    place.resize(size);
    tab->setGeometry(place.rect());
    std::vector<ConnectedDeviceCard*> shown;
    const bool laidOut = waitUntil([&] {
      shown.clear();
      for (auto* child : tab->findChildren<QWidget*>()) {
        auto* card = dynamic_cast<ConnectedDeviceCard*>(child);
        if (card && card->isVisible()) shown.push_back(card);
      }
      return shown.size() == cards;
    });
    drainEvents();
    return laidOut ? shown : std::vector<ConnectedDeviceCard*>{};
  }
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
            QStringList{"Could not connect to TM-9. Check that it is switched on and in the same network."});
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
  listOneMat(batteries, "Mat");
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
  dropTab();
  batteries.close();
}

// Two mats' cards stand side by side at each window width: the page is as tall as they are, and
// it scrolls only when the window is lower than that, through no more than what it holds.
TEST_F(DevicesTabBodyTest, ThePageIsAsTallAsItsCardsAndScrollsOnlyThroughThem) {
  listDevices({});
  scrollPage();
  std::vector<std::shared_ptr<TesmarDevice>> mats;
  for (const char* id : {"TM-1", "TM-2"}) {
    mats.push_back(std::make_shared<ConnectedTesmarDevice>(
        std::make_shared<RefusingTesmarDevice>(id, TesmarState::connected), propertiesNamed(id)));
  }
  states.publish(mats);
  struct Case {
    QSize window;
    bool scrolls;
  };
  show();
  for (const auto& c : {Case{{800, 720}, false}, Case{{1100, 720}, false}, Case{{1400, 720}, false},
                        Case{{1100, 480}, true}}) {
    const auto cards = showAt(c.window, 2);
    const std::string at = std::to_string(c.window.width()) + "x" + std::to_string(c.window.height());
    ASSERT_EQ(cards.size(), 2u) << at;
    auto* scroll = tab->findChild<QScrollArea*>("devicesPageScroll");
    auto* body = scroll->widget();
    const auto top = [&](QWidget* card) { return card->mapTo(body, QPoint(0, 0)).y(); };
    EXPECT_EQ(top(cards[0]), top(cards[1])) << at << ": side by side";
    auto* grid = tab->findChild<QWidget*>("tesmarDevicesGrid");
    EXPECT_EQ(grid->height(), 500) << at << ": one row of cells";
    // The body is the viewport's height or its content's, whichever is more; never a height the
    // cards would take one under the other.
    const int content = body->heightForWidth(body->width());
    EXPECT_EQ(body->height(), std::max(scroll->viewport()->height(), content)) << at;
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.scrolls) << at;
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), std::max(0, content - scroll->viewport()->height())) << at;
    saveScreenshot(tab, "devices_page_two_mats_" + at);
  }
}

// The page's sections are built inside it, so that they and their cards find the tab's language:
// the section title and the card's battery line speak German under a German tab.
TEST_F(DevicesTabBodyTest, TheSectionsAndTheirCardsSpeakTheTabsLanguage) {
  Localizations::install(&place, Locale{"de", "", ""}, {&AppLocalizations::delegate()});
  BatteryIssueCubit batteries(states);
  listOneMat(batteries, "Mat");
  show();
  const auto cards = showAt({1100, 720}, 1);
  ASSERT_EQ(cards.size(), 1u);
  const AppLocalizations& german = uiTexts(&place);
  ASSERT_NE(german.battery(), QString("Battery"));
  EXPECT_EQ(tab->findChild<QLabel*>("tesmarDevicesTitle")->text(), german.hulvaDevices());
  auto* battery = childOfType<BatteryStatusLine>(cards[0]);
  ASSERT_NE(battery, nullptr);
  EXPECT_EQ(battery->findChildren<QLabel*>().value(0)->text(), german.battery() + ":");
  dropTab();
  batteries.close();
}

// A long name and a long battery value on a mat's card at each window width: the name shrinks
// from its title size down to 12 pt before it is cut, and the value ends in an ellipsis; whatever
// shows fits the card.
TEST_F(DevicesTabBodyTest, ALongNameShrinksAndALongBatteryValueEndsInAnEllipsis) {
  Localizations::install(&place, Locale{"de", "", ""}, {&AppLocalizations::delegate()});
  // A reading with neither a level nor a charging state: "Nicht verfügbar | Nicht verfügbar".
  BatteryIssueState reading;
  reading.devices["TM-1"].deviceId = "TM-1";
  reading.devices["TM-1"].battery.chargingState = BatteryChargingState::unknown;
  Cubit<BatteryIssueState> batteries(reading);
  const QString name = "sim-tesmar-left-mat-01";
  listOneMat(batteries, name.toStdString());
  const QString value = uiTexts(&place).unavailable() + " | " + uiTexts(&place).unavailable();
  struct Case {
    int width;
    double namePointSize;
    bool nameCut;
    bool valueCut;
  };
  show();
  for (const auto& c : {Case{800, 12, true, true}, Case{1100, 14, false, false}, Case{1400, 13, false, false}}) {
    const auto cards = showAt({c.width, 720}, 1);
    ASSERT_EQ(cards.size(), 1u) << c.width;
    const std::string at = std::to_string(c.width) + " px, card " + std::to_string(cards[0]->width()) + " px";
    auto* card = cards[0];
    for (const auto& [label, full, cut] : {std::tuple{card->findChild<QLabel*>("deviceName"), name, c.nameCut},
                                           std::tuple{card->findChild<QLabel*>("batteryStatusValue"), value, c.valueCut}}) {
      ASSERT_NE(label, nullptr) << at;
      const std::string which = at + ": " + label->text().toStdString();
      EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text())) << which;
      EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect()) << which;
      // Cut, it shows the start of the text and an ellipsis; whole, the text itself.
      const QString shown = label->text();
      EXPECT_EQ(shown.endsWith(QChar(0x2026)) && full.startsWith(shown.chopped(1)), cut) << which;
      if (!cut) EXPECT_EQ(shown, full) << which;
    }
    EXPECT_EQ(card->findChild<QLabel*>("deviceName")->font().pointSizeF(), c.namePointSize) << at;
    saveScreenshot(tab, "devices_tab_long_name_and_battery_" + std::to_string(c.width));
  }
  dropTab();
  batteries.close();
}

}  // namespace
}  // namespace quantorium
