/*
 * Drives the card of one connected device through real widgets: clicks its buttons, answers its
 * dialogs and reads its labels. The fixture's parts give the card its device list, information,
 * batteries and configuration choices, and record what it asks for. Device commands end in
 * counters on current.inner, while pages land on the stack behind the navigator. Tests change the
 * published state or the information and look at the card again; since commands finish
 * asynchronously, the expected calls are awaited.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "hub/ui/battery_status_line.h"
#include "hub/ui/connected_device_card.h"
#include "hub/ui/device_property_lines.h"
#include "hub_ui_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

// Stands in for the configuration choices with lists the test fills in; requests are only
// recorded, so a device listing exists just when the test calls list().
class ScriptedChoices final : public DeviceConfigurationChoices {
 public:
  std::vector<std::string> onDeviceFileNames(const std::string& id) const override {
    const auto found = onDevice.find(id);
    return found == onDevice.end() ? std::vector<std::string>{} : found->second;
  }
  std::vector<std::string> localFileNames() const override { return local; }
  void requestDeviceListing(const std::shared_ptr<ConnectedTesmarDevice>& device) override {
    listingsAsked.push_back(device->id());
  }
  QWidget* choicePage(const std::shared_ptr<ConnectedTesmarDevice>& device) override {
    auto* page = new QLabel(QString::fromStdString("choose for " + device->id()));
    page->setObjectName("choicePage");
    return page;
  }
  Subscription onChange(std::function<void()> changed) const override {
    return changes.stream().listen([changed](int) { changed(); });
  }
  // The names are stored before the change goes out, so a listener that reads onDeviceFileNames()
  // in its callback already gets the new ones.
  void list(const std::string& id, std::vector<std::string> names) {
    onDevice[id] = std::move(names);
    changes.add(0);
  }

  std::map<std::string, std::vector<std::string>> onDevice;
  std::vector<std::string> local;
  std::vector<std::string> listingsAsked;
  StreamController<int> changes;
};

class ConnectedDeviceCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stack = new QStackedWidget(&place);
    stack->addWidget(new QLabel("tab"));
    navigator = std::make_unique<StackedPageNavigator>(stack);
    provideInTree<PageNavigator>(&place, navigator.get());
    SnackBarMessenger::provide(&place, &snackBars);
    parts.devices = devices;
    parts.information = information;
    parts.batteries = batteries;
    parts.configurations = choices;
    parts.detailsPage = [this](std::shared_ptr<TesmarDeviceCubit> cubit, std::shared_ptr<ConnectedTesmarDevice> device,
                               std::optional<DeviceInformationEntry> entry) {
      detailsCubit = cubit;
      detailsEntry = entry;
      auto* page = new QLabel(QString::fromStdString("details of " + device->id()));
      page->setObjectName("detailsPage");
      return static_cast<QWidget*>(page);
    };
    // Notes whether the stop came ahead of the disconnect: with disconnectCalls still 0 the entry
    // is "TM-1:before", otherwise "TM-1:after". The wrapper is kept as well, for the test that
    // checks which one was passed.
    parts.stopMeasuring = [this](const std::shared_ptr<ConnectedTesmarDevice>& device) {
      stops.push_back(device->id() + (current.inner->disconnectCalls == 0 ? ":before" : ":after"));
      stoppedWrapper = device;
    };
    place.resize(340, 500);
    place.show();
  }
  // Widgets go before the holders they listen to. Deleting the card and open dialogs first, then
  // draining events and deferred deletions, leaves no widget reacting when the cubits and the
  // device states are closed. detailsCubit is a second reference to the cubit and is released too.
  void TearDown() override {
    delete card;
    for (auto* dialog : place.findChildren<QDialog*>()) delete dialog;
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (cubit) cubit->close();
    detailsCubit.reset();
    batteries->close();
    devices->close();
  }

  // Replaces the card with one for a fresh TM-1, so call counters start at 0 in each round of a
  // table test. The old card goes first because it was given *cubit by reference, and that cubit
  // is closed and replaced here. Pointers from an earlier show() dangle afterwards.
  ConnectedDeviceCard* show(ConnectedDeviceProperties properties) {
    delete card;
    current = connectedDevice("TM-1", std::move(properties));
    if (cubit) cubit->close();
    cubit = TesmarDeviceCubit::create(current.device).value();
    card = dynamic_cast<ConnectedDeviceCard*>(connectedDeviceItem(&place, *cubit, cubit->state(), parts));
    card->setGeometry(place.rect());
    card->show();
    return card;
  }
  ReadyLabel* readyLabel() const { return childOfType<ReadyLabel>(card); }
  QString configurationValue() const {
    return childOfType<DevicesPagePropertyLines>(card)->value("configuration")->text();
  }

  QWidget place;
  QStackedWidget* stack = nullptr;
  std::unique_ptr<StackedPageNavigator> navigator;
  RecordingSnackBars snackBars;
  std::shared_ptr<PublishedDeviceStates> devices = std::make_shared<PublishedDeviceStates>();
  std::shared_ptr<FixedDeviceInformation> information = std::make_shared<FixedDeviceInformation>();
  std::shared_ptr<BatteryIssueCubit> batteries = std::make_shared<BatteryIssueCubit>(*devices);
  std::shared_ptr<ScriptedChoices> choices = std::make_shared<ScriptedChoices>();
  ConnectedDeviceCardParts parts;
  Connected current;
  std::shared_ptr<TesmarDeviceCubit> cubit;
  std::shared_ptr<TesmarDeviceCubit> detailsCubit;
  std::optional<DeviceInformationEntry> detailsEntry;
  std::vector<std::string> stops;
  std::shared_ptr<ConnectedTesmarDevice> stoppedWrapper;
  ConnectedDeviceCard* card = nullptr;
};

TEST_F(ConnectedDeviceCardTest, ReadyLabelAndConfigurationLineFollowTheDeviceInformation) {
  struct Case {
    std::optional<DeviceInformationEntry> entry;
    TesmarMeasurementStatus status;
    QString label;
    bool onReadyColour;
    QString configuration;
  };
  // The label and the configuration line are decided separately. The line shows the file name
  // without folder and last suffix, so /c/right.v2.tesmarconfig gives right.v2, while the label
  // also needs the flag of the entry: with false it stays at Not configured although the file is
  // named.
  const Case cases[] = {
      {std::nullopt, TesmarMeasurementStatus::ready, "Not configured", false, "Not set"},
      {DeviceInformationEntry{true, "/c/Left mat.tesmarconfig"}, TesmarMeasurementStatus::inProgress, "Measuring",
       false, "Left mat"},
      // Zeroing is not measuring.
      {DeviceInformationEntry{true, "/c/Left mat.tesmarconfig"}, TesmarMeasurementStatus::zeroInProgress, "Ready",
       true, "Left mat"},
      // An entry restored from the last run names its file but carries no configuration yet.
      {DeviceInformationEntry{false, "/c/right.v2.tesmarconfig"}, TesmarMeasurementStatus::ready, "Not configured",
       false, "right.v2"},
  };
  for (const auto& c : cases) {
    if (c.entry) {
      information->set("TM-1", *c.entry);
    } else {
      information->remove("TM-1");
    }
    show(propertiesNamed("Mat", c.status));
    EXPECT_EQ(readyLabel()->text(), c.label) << c.label.toStdString();
    EXPECT_EQ(readyLabel()->onReadyColour(), c.onReadyColour) << c.label.toStdString();
    EXPECT_EQ(configurationValue(), c.configuration);
  }
  // The card follows a later change of the entry.
  information->remove("TM-1");
  // Runs pending deleteLater() calls, so the lookup below can't return a label that has already
  // been replaced.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(readyLabel()->text(), "Not configured");
  EXPECT_NE(childOfType<BatteryStatusLine>(card), nullptr) << "the property lines end with the battery line";
  drainEvents();
  saveScreenshot(card, "connected_device_card");
}

TEST_F(ConnectedDeviceCardTest, ShutdownButtonsOnlyOnFirmwareThatAnswersFirst) {
  auto old = propertiesNamed("Old");
  old.firmwareVersion = VersionNumber(0, 9, 9, 0);
  show(old);
  EXPECT_EQ(card->restartButton(), nullptr);
  EXPECT_EQ(card->findChild<QToolButton*>("powerOffButton"), nullptr);

  show(propertiesNamed("New"));
  ASSERT_NE(card->restartButton(), nullptr);
  QTest::mouseClick(card->powerOffButton(), Qt::LeftButton);
  QDialog* dialog = openDialog("powerConfirmationDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("powerConfirmationBody")->text(),
            "Are you sure you want to power off the device?");
  QTest::mouseClick(buttonNamed(dialog, "yesButton"), Qt::LeftButton);
  // The answer is handled asynchronously, so the test waits until the command was counted once and
  // the dialog has closed.
  EXPECT_TRUE(waitUntil([&] { return current.inner->powerOffCalls == 1 && !dialog->isVisible(); }));
  EXPECT_EQ(current.inner->restartCalls, 0);
}

TEST_F(ConnectedDeviceCardTest, DisconnectIsHeldWhileTheConfigurationIsApplied) {
  show(propertiesNamed("Mat"));
  EXPECT_TRUE(card->disconnectButton()->isEnabled());
  // While TM-1 is among the initializing ids the disconnect button is off; publishing an empty set
  // turns it on again without building a new card.
  devices->publish(devices->state().withInitializingDeviceIds({"TM-1"}));
  EXPECT_FALSE(card->disconnectButton()->isEnabled());
  EXPECT_TRUE(card->detailsButton()->isEnabled()) << "everything else stays enabled";
  devices->publish(devices->state().withInitializingDeviceIds({}));
  EXPECT_TRUE(card->disconnectButton()->isEnabled());
}

TEST_F(ConnectedDeviceCardTest, SelectConfigFileWaitsForAListingAndOpensTheChoiceOnTheTabsNavigator) {
  show(propertiesNamed("Mat"));
  auto* select = childOfType<SelectConfigButton>(card);
  ASSERT_NE(select, nullptr);
  EXPECT_FALSE(select->isEnabled()) << "no local file and no listing of the device yet";
  choices->list("TM-1", {"left.tesmarconfig"});
  EXPECT_TRUE(select->isEnabled());
  QTest::mouseClick(select, Qt::LeftButton);
  // Exactly one entry: the click asked for the listing, and neither showing the card nor list()
  // did.
  EXPECT_EQ(choices->listingsAsked, std::vector<std::string>{"TM-1"});
  EXPECT_EQ(stack->currentWidget()->objectName(), "choicePage");
}

TEST_F(ConnectedDeviceCardTest, DetailsOpenWithTheItemsOwnHolderAndTheEntryOfThatMoment) {
  information->set("TM-1", {true, "/c/a.tesmarconfig"});
  show(propertiesNamed("Mat"));
  QTest::mouseClick(card->detailsButton(), Qt::LeftButton);
  EXPECT_EQ(stack->currentWidget()->objectName(), "detailsPage");
  // Compares the pointers: the page shares the item's own cubit instead of getting another one for
  // the same device.
  EXPECT_EQ(detailsCubit, cubit);
  ASSERT_TRUE(detailsEntry.has_value());
  EXPECT_EQ(detailsEntry->configurationFile, "/c/a.tesmarconfig");
}

TEST_F(ConnectedDeviceCardTest, DisconnectOfAMeasuringDeviceStopsItsMeasurementFirst) {
  struct Case {
    TesmarMeasurementStatus status;
    std::optional<bool> answerYes;  // none: no dialog expected
    int disconnects;
    std::vector<std::string> stops;
  };
  // A ready device disconnects without a dialog. A measuring one asks: No leaves disconnectCalls
  // at 0 and stops empty, Yes records TM-1:before, which means the stop was requested while
  // disconnectCalls was still 0.
  const Case cases[] = {
      {TesmarMeasurementStatus::ready, std::nullopt, 1, {}},
      {TesmarMeasurementStatus::inProgress, false, 0, {}},
      {TesmarMeasurementStatus::inProgress, true, 1, {"TM-1:before"}},
  };
  for (const auto& c : cases) {
    stops.clear();
    show(propertiesNamed("Mat", c.status));
    QTest::mouseClick(card->disconnectButton(), Qt::LeftButton);
    if (c.answerYes) {
      QDialog* dialog = openDialog("disconnectDialog");
      ASSERT_NE(dialog, nullptr);
      QTest::mouseClick(buttonNamed(dialog, *c.answerYes ? "yesButton" : "noButton"), Qt::LeftButton);
    }
    if (c.disconnects > 0) {
      EXPECT_TRUE(waitUntil([&] { return current.inner->disconnectCalls == c.disconnects; }));
    } else {
      // Nothing can be awaited when no call is expected, so pending events are run first; a
      // disconnect under way would show up in the counter.
      drainEvents();
      EXPECT_EQ(current.inner->disconnectCalls, 0);
    }
    EXPECT_EQ(stops, c.stops);
  }
}

TEST_F(ConnectedDeviceCardTest, TheCardFollowsTheWrapperOfTheLiveListNotTheOneItsHolderKeeps) {
  information->set("TM-1", {true, "/c/a.tesmarconfig"});
  show(propertiesNamed("Mat", TesmarMeasurementStatus::ready));
  EXPECT_EQ(readyLabel()->text(), "Ready");
  // The hub re-wraps the device as it starts measuring; the item's holder keeps the first wrapper.
  auto rewrapped = std::make_shared<ConnectedTesmarDevice>(current.inner, propertiesNamed("Mat", TesmarMeasurementStatus::inProgress));
  // Both wrappers share current.inner, so the disconnect is still counted there; only the
  // measurement status differs.
  devices->publish({rewrapped});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(readyLabel()->text(), "Measuring");
  // Precondition of the rest: the cubit still reports ready, so the Measuring label and the dialog
  // below can only come from the published list.
  ASSERT_EQ(cubit->state().connectedDevice()->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::ready);

  QTest::mouseClick(card->disconnectButton(), Qt::LeftButton);
  QDialog* dialog = openDialog("disconnectDialog");
  ASSERT_NE(dialog, nullptr) << "a measuring mat asks before it goes";
  QTest::mouseClick(buttonNamed(dialog, "yesButton"), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return current.inner->disconnectCalls == 1; }));
  EXPECT_EQ(stops, std::vector<std::string>{"TM-1:before"});
  // stopMeasuring has to get the wrapper from the live list, not the older one in the cubit.
  EXPECT_EQ(stoppedWrapper, rewrapped);
}

}  // namespace
}  // namespace quantorium
