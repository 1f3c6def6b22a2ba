/*
 * Checks the reset of the measuring side, the error alert that sends one, and the idle list of
 * device cards, using widgets over the shared fixture. The reset tests swap the recording side for
 * a double that logs its calls, run the reset as a pending coroutine and, where a mask is
 * undecided, click the dialog that holds it up. Event forwarding stays off, so a reset ends in the
 * fixture's event log and never reaches the holder. The list tests set the tab selection and the
 * device list by hand, read the cards back, and destroy the list before they close the tab
 * selection.
 */
#include "measuring/ui/measuring_reset.h"
#include "measuring/ui/measuring_status_views.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "hub/ui/device_properties_panel.h"
#include "mask_editor/mask_file_saving.h"
#include "mask_fixtures.h"
#include "measuring_ui_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

// Stands in for the recording side: it logs each call instead of writing, and answers a mask
// update with the preset result. The three reset calls share one log, so a test can check their
// order as well as their presence.
class RecordingSide final : public MeasuringRecordingSide {
 public:
  QCoro::Task<bool> updateMaskForMeasurement(std::shared_ptr<const TesmarMask> mask, std::string measurementId) override {
    // The update is logged before the result is returned, so a failing write still counts as one
    // update, as the "save fails" case expects.
    updates.emplace_back(std::move(mask), std::move(measurementId));
    co_return writes;
  }
  void resetSerializing() override { resets.push_back("serializer"); }
  void resetLiveSerializer() override { resets.push_back("live"); }
  void resetDownload() override { resets.push_back("download"); }

  bool writes = true;
  std::vector<std::pair<std::shared_ptr<const TesmarMask>, std::string>> updates;
  std::vector<std::string> resets;
};

class Messages final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { shown.push_back(message); }
  std::vector<QString> shown;
};

TEST(ResetMeasuringSideTest, NoOpenDecisionResetsEverythingWithoutAsking) {
  testing::MeasuringViewsFixture f;
  auto recording = std::make_shared<RecordingSide>();
  f.views.recording = recording;
  QWidget page;
  page.show();
  // The reset is a coroutine that may stop at a dialog, so it is held as pending while the test
  // keeps running the event loop.
  testing::Pending<bool> reset(resetMeasurementBlocsContext(&page, f.views));
  ASSERT_TRUE(reset.waitDone());
  EXPECT_TRUE(reset.value());
  ASSERT_EQ(f.events.size(), 1u);
  // The fixture records the event without forwarding it, so exactly one entry is expected here and
  // the holder's state doesn't change.
  EXPECT_TRUE(std::holds_alternative<ResetMeasuringState>(f.events[0]));
  // One comparison covers the order too: serializer, live serializer, download.
  EXPECT_EQ(recording->resets, (std::vector<std::string>{"serializer", "live", "download"}));
}

// Walks through each answer to the mask question. Declining goes on with the reset and writes
// nothing; saving goes on only if the write succeeds; cancelling or a failed write stops the reset
// and keeps the decision open, so the user can be asked again.
TEST(ResetMeasuringSideTest, TheMaskQuestionDecidesWhetherTheResetGoesOn) {
  struct Case {
    const char* what;
    const char* button;
    bool writes;
    bool reset;
    int updates;
    bool decisionOpen;
    bool errorShown;
  };
  const Case cases[] = {
      {"cancel", kMaskSaveCancelButton, true, false, 0, true, false},
      {"don't save to the measurement", kMaskSaveDeclineButton, true, true, 0, false, false},
      {"save", kMaskSaveSaveButton, true, true, 1, false, false},
      {"save fails", kMaskSaveSaveButton, false, false, 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MeasuringViewsFixture f;
    auto recording = std::make_shared<RecordingSide>();
    recording->writes = c.writes;
    f.views.recording = recording;
    const auto mask = testing::maskOf({});
    // A mask set together with a measurement id leaves a pending decision, and that is what makes
    // the reset ask. The first test sets no mask and so sees no dialog.
    f.views.mask->setMask(mask, f.dir.path() / "heel.tesmarmask", "measurement-1");
    QWidget page;
    Messages messages;
    // The messenger is attached to the page before the reset starts, because the reset is given
    // only the page and the views and the error has to arrive through one of them.
    SnackBarMessenger::provide(&page, &messages);
    page.resize(500, 300);
    page.show();
    testing::Pending<bool> reset(resetMeasurementBlocsContext(&page, f.views));
    // The reset is now suspended on this dialog; it finishes only after one of the buttons is
    // clicked below.
    auto* question = testing::openDialog(kMaskSaveQuestionDialog);
    ASSERT_NE(question, nullptr);
    if (c.button == kMaskSaveSaveButton && c.writes) testing::saveScreenshot(question, "reset_mask_question");
    QTest::mouseClick(question->findChild<QPushButton*>(c.button), Qt::LeftButton);
    ASSERT_TRUE(reset.waitDone(std::chrono::seconds(10)));
    EXPECT_EQ(reset.value(), c.reset);
    // A stopped reset must leave no trace at all: no event here and no call on the recording side
    // in the next check.
    EXPECT_EQ(f.sent<ResetMeasuringState>().size(), c.reset ? 1u : 0u);
    EXPECT_EQ(recording->resets.empty(), !c.reset);
    ASSERT_EQ(recording->updates.size(), static_cast<std::size_t>(c.updates));
    if (c.updates) {
      // Compares shared pointers, so the very mask object that was set has to arrive, not an equal
      // copy.
      EXPECT_EQ(recording->updates[0].first, mask);
      EXPECT_EQ(recording->updates[0].second, "measurement-1");
    }
    EXPECT_EQ(f.views.mask->state().pendingMeasurementId().has_value(), c.decisionOpen);
    EXPECT_EQ(!messages.shown.empty(), c.errorShown);
    // Reached only by "save fails"; in the other cases the message list is empty and has no first
    // element to read.
    if (c.errorShown) EXPECT_EQ(messages.shown[0], "Error");
  }
}

TEST(ErrorAlertTest, ResetReturnsTheMeasuringSideToIdle) {
  testing::MeasuringViewsFixture f;
  QWidget page;
  page.resize(700, 400);
  // The page owns the alert as its parent. The page is declared after the fixture and so goes
  // first, which keeps the views valid for as long as the alert exists.
  auto* alert = new ErrorAlert(f.views, &page);
  alert->resize(700, 400);
  page.show();
  testing::saveScreenshot(&page, "error_alert");
  QTest::mouseClick(alert->resetButton(), Qt::LeftButton);
  // Polls instead of checking once, so the test doesn't depend on the event being sent within the
  // click itself.
  ASSERT_TRUE(testing::waitUntil([&] { return !f.sent<ResetMeasuringState>().empty(); }));
}

// The list has content only while the tab is selected. Devices that connected earlier must appear
// on selection, a change of devices must rebuild the cards (two become one), and deselecting must
// drop the content again.
TEST(MeasurementIdleOverviewListTest, BuildsOnlyWhileTheMeasureTabIsSelected) {
  testing::MeasuringViewsFixture f;
  f.views.tab = std::make_shared<MeasureTabSelection>(false);
  f.states->setConnected({f.devices.make({"A"}), f.devices.make({"B"})});
  {
    // The block ends the list's life before the tab selection it follows is closed.
    MeasurementIdleOverviewList list(f.views);
    list.resize(600, 400);
    list.show();
    EXPECT_EQ(list.content(), nullptr) << "another tab is selected";
    f.views.tab->setSelected(true);
    ASSERT_NE(list.content(), nullptr);
    EXPECT_EQ(list.deviceCardCount(), 2);
    f.states->setConnected({f.devices.make({"C"})});
    EXPECT_EQ(list.deviceCardCount(), 1);
    testing::saveScreenshot(&list, "idle_overview_list");
    f.views.tab->setSelected(false);
    EXPECT_EQ(list.content(), nullptr);
  }
  f.views.tab->close();
}

// Each card holds the device's properties panel, whose identification lines follow both the slot
// settings and the identification set for the coming measurement while the card stays.
TEST(MeasurementIdleOverviewListTest, EveryCardHoldsItsPropertiesWithTheComingIdentification) {
  testing::MeasuringViewsFixture f;
  f.views.tab = std::make_shared<MeasureTabSelection>(true);
  f.states->setConnected({f.devices.make({"A"}), f.devices.make({"B"})});
  {
    MeasurementIdleOverviewList list(f.views);
    list.resize(700, 500);
    list.show();
    ASSERT_NE(list.content(), nullptr);
    // Collects the panels that are on screen now. Queued events and deferred deletions are run
    // first, because a card replaced by a rebuild would otherwise still be found as a child and be
    // counted.
    const auto shownPanels = [&] {
      testing::drainEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QList<DeviceProperties*> shown;
      for (auto* widget : list.findChildren<QWidget*>()) {
        auto* panel = dynamic_cast<DeviceProperties*>(widget);
        if (panel && panel->isVisibleTo(&list)) shown << panel;
      }
      return shown;
    };
    const auto panels = shownPanels();
    ASSERT_EQ(panels.size(), 2);
    EXPECT_EQ(panels[0]->value("configuration"), "-");
    EXPECT_TRUE(panels[0]->identificationText().isEmpty());

    // Added to the holder directly, not through the views' event function, so it takes effect
    // although forwarding is off. Both conditions are then tried in turn: the identification alone
    // shows nothing, and enabling slot 1 makes it appear.
    f.measuring->add(SetMeasurementIdentification{copyAtIndex(std::nullopt, 1, "P-17", "Visit"), false});
    ASSERT_TRUE(testing::pumpUntil([&] { return f.measuring->state().measurementIdentification().has_value(); },
                                   std::chrono::seconds(10)));
    EXPECT_TRUE(panels[0]->identificationText().isEmpty()) << "the slot is not enabled";
    f.views.identificationSettings->toggleSlot(1, true);
    ASSERT_TRUE(testing::pumpUntil([&] { return !panels[1]->identificationText().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(panels[1]->identificationText(), "Visit: P-17");
    // The lists hold pointers, so equality means the same panel objects are still in place;
    // rebuilt cards with equal text would fail.
    EXPECT_EQ(shownPanels(), panels) << "the panels follow without a rebuild";
    testing::saveScreenshot(&list, "idle_overview_list_identification");
  }
  f.views.tab->close();
}

}  // namespace
}  // namespace quantorium
