#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "hub/ui/battery_status_texts.h"
#include "hub/ui/device_power_actions.h"
#include "refusing_tesmar_device.h"
#include "hub_ui_fixtures.h"
#include "test_support.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

using RecordingMessenger = RecordingSnackBars;

// A device command that answers only when the test presses the gate.
DeviceTask<> answerWhenPressed(QPointer<QPushButton> gate, std::optional<std::string> failure) {
  co_await qCoro(gate.data(), &QPushButton::clicked);
  if (failure) co_return Failure(SensorControllerFailure(*failure));
  co_return Success<>::empty();
}

class DevicePowerActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnackBarMessenger::provide(&place, &messenger);
    place.resize(400, 300);
    place.show();
  }
  void TearDown() override {
    // Dialogs are children of the place; the gate outlives every command that waits on it.
    for (auto* dialog : place.findChildren<QDialog*>()) delete dialog;
  }

  DeviceCommand gatedCommand(std::optional<std::string> failure = std::nullopt) {
    return [this, failure] {
      ++calls;
      return answerWhenPressed(&gate, failure);
    };
  }

  QWidget place;
  RecordingMessenger messenger;
  QPushButton gate;
  int calls = 0;
};

TEST_F(DevicePowerActionsTest, NoAndEscapeSendNothing) {
  for (const bool escape : {false, true}) {
    Pending<bool> answer(confirmDevicePowerAction(&place, kPowerOffActionWord, gatedCommand()));
    QDialog* dialog = openDialog("powerConfirmationDialog");
    ASSERT_NE(dialog, nullptr);
    if (escape) {
      QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
      buttonNamed(dialog, "noButton")->click();
    }
    ASSERT_TRUE(answer.waitDone());
    EXPECT_FALSE(answer.value());
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(DevicePowerActionsTest, YesKeepsTheDialogOpenUntilTheDeviceAnswersAndShowsAFailure) {
  struct Case {
    std::optional<std::string> failure;
    QStringList snackBars;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {"TCP command timed out", {"restart failed: TCP command timed out"}},
      {"", {"restart failed: Unknown error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.value_or("success"));
    messenger.shown.clear();
    calls = 0;
    Pending<bool> answer(confirmDevicePowerAction(&place, kRestartActionWord, gatedCommand(c.failure)));
    QDialog* dialog = openDialog("powerConfirmationDialog");
    ASSERT_NE(dialog, nullptr);
    auto* yes = buttonNamed(dialog, "yesButton");
    yes->click();
    yes->click();  // a second press while waiting sends nothing more
    drainEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(answer.done());
    gate.click();
    ASSERT_TRUE(answer.waitDone());
    EXPECT_TRUE(answer.value());
    EXPECT_EQ(messenger.shown, c.snackBars);
  }
}

TEST_F(DevicePowerActionsTest, TheEnglishActionWordStandsInTheTranslatedDialog) {
  Localizations::install(&place, Locale{"de", "", ""}, {&AppLocalizations::delegate()});
  Pending<bool> answer(confirmDevicePowerAction(&place, kPowerOffActionWord, gatedCommand()));
  QDialog* dialog = openDialog("powerConfirmationDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("powerConfirmationTitle")->text(), QString::fromUtf8("power off bestätigen"));
  EXPECT_EQ(dialog->findChild<QLabel*>("powerConfirmationBody")->text(),
            QString::fromUtf8("Möchten Sie das Gerät wirklich power off?"));
  EXPECT_EQ(buttonNamed(dialog, "noButton")->text(), QString("Nein"));
  saveScreenshot(dialog, "power_confirmation_de");
  buttonNamed(dialog, "noButton")->click();
  ASSERT_TRUE(answer.waitDone());
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

class DisconnectTest : public ::testing::Test {
 protected:
  struct Device : RefusingTesmarDevice {
    using RefusingTesmarDevice::RefusingTesmarDevice;
    DeviceTask<> disconnect() override {
      ++disconnects;
      co_return Success<>::empty();
    }
    int disconnects = 0;
  };
  std::shared_ptr<TesmarDeviceCubit> cubitFor(TesmarMeasurementStatus status) {
    inner = std::make_shared<Device>("TM-1", TesmarState::connected);
    ConnectedDeviceProperties properties;
    properties.systemStatus.measurementStatus = status;
    auto cubit = ~TesmarDeviceCubit::create(std::make_shared<ConnectedTesmarDevice>(inner, properties));
    cubits.push_back(cubit);
    return cubit;
  }
  void TearDown() override {
    for (auto& cubit : cubits) cubit->close();
  }
  QWidget place;
  std::shared_ptr<Device> inner;
  std::vector<std::shared_ptr<TesmarDeviceCubit>> cubits;
  int stops = 0;
};

TEST_F(DisconnectTest, OnlyABusyDeviceAsksAndOnlyYesStopsAndDisconnects) {
  Pending<bool> idle(disconnectConnectedDevice(&place, cubitFor(TesmarMeasurementStatus::ready), [&] { ++stops; }));
  ASSERT_TRUE(idle.waitDone());
  EXPECT_TRUE(idle.value());
  EXPECT_EQ(inner->disconnects, 1);
  EXPECT_EQ(stops, 0);

  for (const char* answer : {"noButton", "yesButton"}) {
    SCOPED_TRACE(answer);
    Pending<bool> busy(disconnectConnectedDevice(&place, cubitFor(TesmarMeasurementStatus::zeroInProgress),
                                                 [&] { ++stops; }));
    QDialog* dialog = openDialog("disconnectDialog");
    ASSERT_NE(dialog, nullptr);
    buttonNamed(dialog, answer)->click();
    ASSERT_TRUE(busy.waitDone());
    const bool yes = std::string(answer) == "yesButton";
    EXPECT_EQ(busy.value(), yes);
    EXPECT_EQ(inner->disconnects, yes ? 1 : 0);
    EXPECT_EQ(stops, yes ? 1 : 0);
  }
}

}  // namespace
}  // namespace quantorium
