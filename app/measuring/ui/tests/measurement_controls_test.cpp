/*
 * Clicks the Start and Stop controls and checks which events they send, what they ask first and
 * how they look. Devices, configurations and the measuring state come from MeasuringViewsFixture,
 * which records the events for sent to return. With forward off the events are only recorded, so a
 * start or stop can be examined without taking effect; with it on they reach the measuring object,
 * and the test has to wait for its state. Questions are asked in dialogs while the start or stop
 * is pending, so a test answers them before it counts events.
 */
#include "measuring/ui/measurement_controls.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "measuring/ui/measuring_bar_group.h"
#include "measuring_ui_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::DeviceSetup;

// Gives the same prepared answer to every state query, so a test decides what the clinical
// database reports. Sending a file completes at once and does nothing.
class ScriptedDatabase final : public ClinicalDatabaseBridge {
 public:
  explicit ScriptedDatabase(nlohmann::json state) : _state(std::move(state)) {}
  QCoro::Task<nlohmann::json> getDatabaseConnectionState() override { co_return _state; }
  QCoro::Task<> sendFileToDatabaseIfConnected(std::filesystem::path, std::optional<std::int64_t>) override { co_return; }

 private:
  nlohmann::json _state;
};

class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages.push_back(message); }
  std::vector<QString> messages;
};

// A device entry with a default configuration, as these tests need only its presence. With a file
// name it also gets a path under /configs; the file itself is never created.
MeasuringDeviceInformation configured(const std::string& file = "") {
  MeasuringDeviceInformation info;
  info.configuration = TesmarConfiguration();
  if (!file.empty()) info.configurationFilePath = std::filesystem::path("/configs") / file;
  return info;
}

// A window holding the controls, with a messenger that records what they tell the user. Tests
// create it after the fixture, so it is destroyed before the views it was built from.
struct ControlsPage {
  explicit ControlsPage(testing::MeasuringViewsFixture& f) {
    page.resize(700, 200);
    SnackBarMessenger::provide(&page, &messenger);
    // Owned by the page as its child, so the member is a plain pointer and is not deleted here.
    controls = new MeasurementControls(f.views, &page);
    page.show();
  }
  // Sends an actual mouse click instead of calling a handler, so a disabled item gets the chance
  // to ignore it.
  void pressStart() { QTest::mouseClick(controls->startItem(), Qt::LeftButton); }
  void pressStop() { QTest::mouseClick(controls->stopItem(), Qt::LeftButton); }
  QWidget page;
  RecordingMessenger messenger;
  MeasurementControls* controls;
};

// Waits until the dialog is hidden, so that a following search cannot find it again. The assertion
// on null ends only this helper; the calling test goes on with the failure recorded.
void answer(QDialog* dialog, const char* button) {
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
  testing::waitUntil([&] { return !dialog->isVisible(); });
}

// Looks once at the windows open right now and does not wait, so it belongs after the start has
// settled.
bool noDialogOpens(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return false;
  }
  return true;
}

TEST(MeasurementControlsTest, StartNeedsAConnectedDeviceWithAConfigurationEntry) {
  testing::MeasuringViewsFixture f;
  ControlsPage ui(f);
  EXPECT_FALSE(ui.controls->isStartEnabled());
  EXPECT_EQ(ui.controls->startItem()->label(), "Start");
  ui.pressStart();
  EXPECT_TRUE(f.events.empty()) << "a dimmed Start takes no input";
  testing::saveScreenshot(&ui.page, "controls_without_device");

  const auto a = f.devices.make({"A"});
  f.states->setConnected({a});
  EXPECT_FALSE(ui.controls->isStartEnabled()) << "a device without any configuration entry";
  f.configurations->setRestored("A");
  EXPECT_TRUE(ui.controls->isStartEnabled()) << "a restored entry counts, loaded or not";
  EXPECT_EQ(ui.controls->startItem()->label(), "Start measurement");

  // Device A with its entry already meets the other conditions, so the kind of state alone decides
  // here. Start is offered only when idle or after an error; a finished measurement does not count
  // as idle.
  struct Case {
    TesmarMeasuringState::Kind kind;
    bool available;
  };
  const Case cases[] = {{TesmarMeasuringStateIdle{}, true},      {TesmarMeasuringStateError{}, true},
                        {TesmarMeasuringStateStarting{}, false}, {TesmarMeasuringStateMeasuring{}, false},
                        {TesmarMeasuringWithError{}, false},     {TesmarMeasuringStateStopping{}, false},
                        {TesmarMeasuringStateDone{}, false}};
  for (const auto& c : cases) {
    const TesmarMeasuringState state(c.kind, std::nullopt, false);
    EXPECT_EQ(isStartAvailable(f.states->state(), *f.configurations, state), c.available) << state.toString();
  }
}

// Start's label is shorter while it cannot start (as during a measurement): Stop stays where it
// stood, so a press on it 20 s into a recording stops the recording, not the group beside it.
TEST(MeasurementControlsTest, StopStaysWhereItStoodWhicheverLabelStartShows) {
  testing::MeasuringViewsFixture f;
  // As in the measure tab's bar: the controls as wide as they ask to be, the next group beside them.
  QWidget page;
  auto* row = new QHBoxLayout(&page);
  auto* controls = new MeasurementControls(f.views, &page);
  row->addWidget(controls);
  // The stretch takes the spare width, so the controls get just the width they ask for and a
  // longer label could push Stop aside.
  row->addStretch(1);
  page.resize(900, 200);
  page.show();
  // The label change reaches the layout through posted events. Without handling them and
  // activating the layout, the old position would be read and the comparison would pass for the
  // wrong reason.
  const auto stopAt = [&] {
    testing::drainEvents();
    page.layout()->activate();
    return controls->stopItem()->mapTo(&page, QPoint(0, 0));
  };
  const auto unavailable = stopAt();
  ASSERT_EQ(controls->startItem()->label(), "Start");
  f.states->setConnected({f.devices.make({"A"})});
  f.configurations->setRestored("A");
  ASSERT_EQ(controls->startItem()->label(), "Start measurement");
  EXPECT_EQ(stopAt(), unavailable);
  // Back to the short label, so that a shift in either direction would be noticed.
  f.states->setConnected({});
  ASSERT_EQ(controls->startItem()->label(), "Start");
  EXPECT_EQ(stopAt(), unavailable);
}

TEST(MeasurementControlsTest, ADeviceWithoutConfigurationStopsTheStartAndIsNamed) {
  testing::MeasuringViewsFixture f;
  ControlsPage ui(f);
  f.states->setConnected({f.devices.make({"A"}), f.devices.make({"B"})});
  // Only A gets an entry. That is enough to enable Start, so the missing one for B is found after
  // the press.
  f.configurations->set("A", configured());
  testing::LogCapture log(zelvoLog());
  ui.pressStart();
  ASSERT_TRUE(testing::waitUntil([&] { return !ui.messenger.messages.empty(); }));
  EXPECT_TRUE(log.contains("No configuration found for device")) << "logged";
  EXPECT_TRUE(ui.messenger.messages.front().contains("Mat B")) << ui.messenger.messages.front().toStdString();
  // Nothing is started at all, not even A, which has its configuration.
  EXPECT_TRUE(f.sent<StartMeasuring>().empty());
}

TEST(MeasurementControlsTest, MismatchedRatesAskBeforeStarting) {
  struct Case {
    const char* what;
    DeviceSetup first;
    DeviceSetup second;
    bool asks;
    const char* press;  // the answer, or nullptr for Esc
    bool starts;
  };
  // The rates are compared with some tolerance: 100 against 200 asks, 100 against 102 does not. In
  // the fourth case A has a cached rate of 0, which counts as none, so its effective 200 is
  // compared with B's 100 and the question comes.
  const Case cases[] = {
      {"100 vs 200 Hz, Cancel", {"A", {3, 1, 0, 0}, 100}, {"B", {3, 1, 0, 0}, 200}, true, kDialogCancelButton, false},
      {"100 vs 200 Hz, Esc", {"A", {3, 1, 0, 0}, 100}, {"B", {3, 1, 0, 0}, 200}, true, nullptr, false},
      {"100 vs 200 Hz, Start measurement", {"A", {3, 1, 0, 0}, 100}, {"B", {3, 1, 0, 0}, 200}, true, kDialogConfirmButton, true},
      {"effective rate when none is cached", {"A", {3, 1, 0, 0}, 0, 200.0}, {"B", {3, 1, 0, 0}, 100}, true, kDialogCancelButton, false},
      {"100 vs 102 Hz starts at once", {"A", {3, 1, 0, 0}, 100}, {"B", {3, 1, 0, 0}, 102}, false, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MeasuringViewsFixture f;
    ControlsPage ui(f);
    f.states->setConnected({f.devices.make(c.first), f.devices.make(c.second)});
    f.configurations->set("A", configured());
    f.configurations->set("B", configured());
    ui.pressStart();
    if (c.asks) {
      auto* dialog = testing::openDialog(kMismatchedRatesDialog);
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(ui.controls->showsProgress()) << "preparing the start";
      ui.pressStart();  // a second press meanwhile does nothing
      // Compares pointers, which is enough because the table holds the constant itself.
      if (c.press == kDialogConfirmButton) testing::saveScreenshot(dialog, "mismatched_rates_dialog");
      if (c.press) {
        answer(dialog, c.press);
      } else {
        // Esc counts as Cancel in this dialog, so nothing is started. The dialog about devices
        // that are not measuring treats it the other way round.
        QTest::keyClick(dialog, Qt::Key_Escape);
        testing::waitUntil([&] { return !dialog->isVisible(); });
      }
    }
    // The start is over, one way or the other, once the progress display is gone; counting events
    // earlier could miss one.
    testing::waitUntil([&] { return !ui.controls->showsProgress(); });
    // A count of exactly one also shows that the second press during the dialog did not start
    // another measurement.
    EXPECT_EQ(f.sent<StartMeasuring>().size(), c.starts ? 1u : 0u);
    EXPECT_TRUE(noDialogOpens(kMismatchedRatesDialog));
  }
}

TEST(MeasurementControlsTest, TheDatabaseIdentificationGoesBeforeTheStart) {
  struct Case {
    const char* what;
    nlohmann::json state;
    std::optional<MeasurementIdentification> sent;
  };
  using Field = MeasurementIdentificationField;
  // Visit id 0 means that there is no visit. One value of the wrong type drops the whole
  // identification: visit 5 is valid in the third case, yet nothing is sent. In the last case the
  // date goes to field 2 and the number, as the text 5, to field 3.
  const Case cases[] = {
      {"visit id 0", {{"connected", true}, {"visitId", 0}, {"patientId", "P1"}}, std::nullopt},
      {"not connected", {{"connected", false}, {"visitId", 5}, {"patientId", "P1"}}, std::nullopt},
      {"wrong type is ignored", {{"connected", true}, {"visitId", 5}, {"patientId", 17}}, std::nullopt},
      {"visit 5 with a date",
       {{"connected", true}, {"visitId", 5}, {"dateOfVisit", "2026-12-17"}},
       MeasurementIdentification().withField2(Field{"2026-12-17", "Visit date"}).withField3(Field{"5", "Visit ID"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MeasuringViewsFixture f;
    f.views.database = std::make_shared<ScriptedDatabase>(c.state);
    ControlsPage ui(f);
    f.states->setConnected({f.devices.make({"A"})});
    f.configurations->set("A", configured());
    ui.pressStart();
    // The identification is sent ahead of the start, so once the start is there, a missing
    // identification is really missing and not just late.
    ASSERT_TRUE(testing::waitUntil([&] { return !f.sent<StartMeasuring>().empty(); }));
    const auto identifications = f.sent<SetMeasurementIdentification>();
    if (!c.sent) {
      EXPECT_TRUE(identifications.empty());
      continue;
    }
    ASSERT_EQ(identifications.size(), 1u);
    EXPECT_EQ(identifications[0].measurementIdentification, c.sent);
    EXPECT_TRUE(identifications[0].identificationFromDatabase);
    // It is the very first event recorded, so nothing else was sent ahead of it.
    EXPECT_TRUE(std::holds_alternative<SetMeasurementIdentification>(f.events.front())) << "before the start";
  }
}

TEST(MeasurementControlsTest, StartHandsEveryConfigurationAndNoCameraOnAPhone) {
  testing::MeasuringViewsFixture f;
  // Replaces the platform query, so the controls act as on a phone wherever the test runs.
  f.views.platform = [](const QWidget*) { return QuantoriumPlatformCapabilities{TargetPlatform::iOS, 390}; };
  ControlsPage ui(f);
  const auto a = f.devices.make({"A", {3, 1, 0, 0}});
  // B has version 0.9 against 3.1 for A. Its configuration has a file too, so only the version can
  // be the reason that the upload is skipped, and B still takes part in the start.
  const auto b = f.devices.make({"B", {0, 9, 0, 0}});
  f.states->setConnected({a, b});
  f.configurations->set("A", configured("left.tesmarconfig"));
  f.configurations->set("B", configured("right.tesmarconfig"));
  testing::LogCapture log(zelvoLog());
  ui.pressStart();
  ASSERT_TRUE(testing::waitUntil([&] { return !f.sent<StartMeasuring>().empty(); }));
  const auto start = f.sent<StartMeasuring>().front();
  ASSERT_EQ(start.devices.size(), 2u);
  EXPECT_EQ(start.devices[0].first, a) << "in list order";
  EXPECT_EQ(start.devices[1].first, b);
  EXPECT_TRUE(start.cameras.empty());
  EXPECT_TRUE(log.contains("Skipping configuration file upload.")) << "old firmware gets no file name";
}

TEST(MeasurementControlsTest, StopAsksAboutDevicesNotConnectedAndNotMeasuring) {
  // This clock moves only when the test advances it, so the time of a press can be compared
  // exactly.
  VirtualClock hostClock(SystemTime(std::chrono::seconds(1'800'000'000)));
  testing::MeasuringViewsFixture f;
  f.forward = true;
  f.views.clock = &hostClock;
  ControlsPage ui(f);
  const auto a = f.devices.make({"A"});
  const auto b = f.devices.make({"B"});
  f.states->setConnected({a, b});
  f.configurations->set("A", configured());
  f.configurations->set("B", configured());
  ui.pressStart();
  ASSERT_TRUE(testing::waitUntil([&] { return f.measuring->state().isRunning(); }, 30'000))
      << f.measuring->state().toString();
  testing::saveScreenshot(&ui.page, "controls_measuring");

  // B drops out of the connected list; A is connected but reports no measurement in progress.
  a->setProperties(a->properties().withSystemStatus(TesmarSystemStatus().withMeasurementStatus(TesmarMeasurementStatus::ready)));
  f.states->setConnected({a});
  // From here the stop is only recorded. The measurement keeps running, which lets the test press
  // Stop a second time further down.
  f.forward = false;
  // Taken just before the press. The clock stands still, so it equals the time the controls read.
  const std::int64_t pressUs = std::chrono::duration_cast<std::chrono::microseconds>(hostClock.now().time_since_epoch()).count();
  ui.pressStop();
  auto* notConnected = testing::openDialog(kNotConnectedDialog);
  ASSERT_NE(notConnected, nullptr);
  // The devices are listed in the last label of the dialog.
  const QString listed = notConnected->findChildren<QLabel*>().back()->text();
  // A lost device goes by its name, as everywhere else.
  EXPECT_TRUE(listed.contains("<b>Mat B</b>")) << listed.toStdString();
  EXPECT_FALSE(listed.contains("Mat A"));
  testing::saveScreenshot(notConnected, "stop_not_connected_dialog");
  ui.pressStop();  // a second press while the dialog is open does nothing
  // If the time were read at the answer, the stop would carry a value 10,000,000 microseconds too
  // high.
  hostClock.advance(10s);  // the user takes ten seconds to answer
  answer(notConnected, kDialogConfirmButton);

  auto* notMeasuring = testing::openDialog(kNotMeasuringDialog);
  ASSERT_NE(notMeasuring, nullptr);
  const QString again = notMeasuring->findChildren<QLabel*>().back()->text();
  EXPECT_TRUE(again.contains("<b>Mat A</b>")) << again.toStdString();
  EXPECT_FALSE(again.contains("Mat B")) << "the not-connected device was asked about already";
  testing::saveScreenshot(notMeasuring, "stop_not_measuring_dialog");
  QTest::keyClick(notMeasuring, Qt::Key_Escape);  // dismissed without a choice: the stop goes on

  ASSERT_TRUE(testing::waitUntil([&] { return !f.sent<StopMeasuring>().empty(); }));
  const auto stops = f.sent<StopMeasuring>();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].stopRequestedHostTimeUs, pressUs) << "the time of the press, not of the answer";
  // B is no longer connected, so the stop goes to A alone.
  EXPECT_EQ(stops[0].devices, (std::vector<ConnectedDevicePtr>{a}));

  // Cancel in the first dialog ends the stop.
  f.events.clear();
  ui.pressStop();
  answer(testing::openDialog(kNotConnectedDialog), kDialogCancelButton);
  testing::waitUntil([&] { return !ui.controls->showsProgress(); });
  EXPECT_TRUE(f.sent<StopMeasuring>().empty());

  f.forward = true;
  // Ends the running measurement for good, on both devices it was started with, before the fixture
  // is destroyed.
  f.measuring->add(StopMeasuring{{a, b}, pressUs});
  // First waits for the stop to be taken up, then for the work to end. Waiting for idle alone
  // could succeed before the stop has even begun.
  ASSERT_TRUE(testing::waitUntil([&] { return !f.measuring->isIdle() || !f.measuring->state().isRunning(); }, 30'000));
  testing::waitUntil([&] { return f.measuring->isIdle(); }, 30'000);
}

// Stop is drawn red only while something can be stopped; pressing it is never refused.
TEST(MeasurementControlsTest, StopIsRedOnlyWhileSomethingMeasures) {
  testing::MeasuringViewsFixture f;
  f.forward = true;
  ControlsPage ui(f);
  const auto a = f.devices.make({"A"});
  f.states->setConnected({a});
  f.configurations->set("A", configured());
  EXPECT_FALSE(ui.controls->isStopArmed()) << "nothing runs";
  EXPECT_TRUE(ui.controls->stopItem()->isEnabled());
  // Kept as an image, since the colour is not readable from the item and the two states can only
  // be compared as drawn.
  const QImage idleIcon = ui.controls->stopItem()->icon().pixmap(26).toImage();
  ui.pressStart();
  ASSERT_TRUE(testing::waitUntil([&] { return f.measuring->state().isRunning(); }, 30'000));
  // The status is set by hand and the device list sent again, so that the controls see the device
  // measuring. It also keeps the press on Stop below free of questions.
  a->setProperties(a->properties().withSystemStatus(TesmarSystemStatus().withMeasurementStatus(TesmarMeasurementStatus::inProgress)));
  f.states->setConnected({a});
  EXPECT_TRUE(ui.controls->isStopArmed());
  EXPECT_NE(ui.controls->stopItem()->icon().pixmap(26).toImage(), idleIcon) << "drawn otherwise while measuring";
  ui.pressStop();
  ASSERT_TRUE(testing::waitUntil([&] { return !f.measuring->state().isRunning(); }, 30'000));
  testing::waitUntil([&] { return f.measuring->isIdle(); }, 30'000);
}

// One device lost during a measurement brings one question, not a second one about the same device.
TEST(MeasurementControlsTest, OneLostDeviceIsAskedAboutOnce) {
  testing::MeasuringViewsFixture f;
  f.forward = true;
  ControlsPage ui(f);
  const auto a = f.devices.make({"A"});
  const auto b = f.devices.make({"B"});
  f.states->setConnected({a, b});
  f.configurations->set("A", configured());
  f.configurations->set("B", configured());
  ui.pressStart();
  ASSERT_TRUE(testing::waitUntil([&] { return f.measuring->state().isRunning(); }, 30'000));
  // A measures normally and so gives no cause for a question; only the lost B is left to ask
  // about.
  a->setProperties(a->properties().withSystemStatus(TesmarSystemStatus().withMeasurementStatus(TesmarMeasurementStatus::inProgress)));
  f.states->setConnected({a});
  f.forward = false;
  ui.pressStop();
  answer(testing::openDialog(kNotConnectedDialog), kDialogConfirmButton);
  // Once the stop has been sent the questions are over, so a second dialog would have been opened
  // by now.
  ASSERT_TRUE(testing::waitUntil([&] { return !f.sent<StopMeasuring>().empty(); }));
  for (auto* top : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(top->isVisible() && top->objectName() == kNotMeasuringDialog) << "a second dialog for B";
  }
  f.forward = true;
  // The confirmed stop above was only recorded, so the measurement is still running and is ended
  // here.
  f.measuring->add(StopMeasuring{{a}, 0});
  testing::waitUntil([&] { return f.measuring->isIdle(); }, 30'000);
}

// These controls send their events straight from the click: the counts are checked with no
// waiting, and no dialog comes in between.
TEST(CompactMeasurementControlsTest, LabelByWidthAndNoStopWhileStopping) {
  testing::MeasuringViewsFixture f;
  QWidget page;
  auto* compact = new CompactMeasurementControls(f.views, &page);
  f.states->setConnected({f.devices.make({"A"})});
  f.configurations->set("A", configured());
  compact->resize(400, 80);
  page.show();
  EXPECT_EQ(compact->startButton()->text(), "Start measurement");
  EXPECT_TRUE(compact->startButton()->isEnabled());
  // The label follows the width of the widget itself: 400 has room for the long text, 300 does
  // not.
  compact->resize(300, 80);
  EXPECT_EQ(compact->startButton()->text(), "Start");
  testing::saveScreenshot(compact, "compact_controls");

  QTest::mouseClick(compact->startButton(), Qt::LeftButton);
  ASSERT_EQ(f.sent<StartMeasuring>().size(), 1u) << "no rate check, no database";
  EXPECT_TRUE(f.sent<StartMeasuring>()[0].cameras.empty());
  // Forwarding is off, so nothing is measuring at this point, and the press still sends a stop.
  QTest::mouseClick(compact->stopButton(), Qt::LeftButton);
  EXPECT_EQ(f.sent<StopMeasuring>().size(), 1u) << "no checks";
}

}  // namespace
}  // namespace quantorium
