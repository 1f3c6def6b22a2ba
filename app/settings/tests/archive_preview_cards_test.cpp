/*
 * Operates two settings cards with simulated keys and mouse clicks and compares the controls with
 * the state of the cubit behind them. Each test has its own in-memory store; a second cubit and
 * card made on that store stand for a restart of the application. The steps of a test build on
 * each other, so moving one changes what the later ones expect.
 */
#include "settings/archive_preview_cards.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// Typing goes key by key, so the card sees the values in between: "90" passes through "9". An
// empty text sends no key after the Backspace and leaves the field empty.
void retype(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

// Clicks near the left edge, on the box itself. The default position is the middle of the widget,
// which in a wide card can lie past the end of the label.
void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

TEST(ArchivePreviewCardsTest, TheSecondsAreTypedCheckedAndKeptAcrossARestart) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  auto cubit = std::make_shared<ArchivePreviewSettingsCubit>(store);
  ArchivePreviewSettingsCard card(cubit);
  card.resize(560, 300);
  card.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  EXPECT_EQ(card.secondsField()->text(), "600");
  EXPECT_TRUE(card.showFirstSegment()->isChecked());

  // The rows share one card, so a refused text leaves what the row before stored: "0" keeps the
  // initial 600, and the empty text keeps 3153600. "0600" is read as 600, and from "12ab" the
  // digits remain, without an error.
  struct Typed {
    const char* text;
    bool error;
    std::int64_t stored;
  };
  // Typed key by key: on the way to 31536001 the valid 3153600 was stored; the last key is refused.
  for (const Typed& t : {Typed{"0", true, 600}, Typed{"31536001", true, 3153600}, Typed{"", true, 3153600},
                         Typed{"90", false, 90}, Typed{"0600", false, 600}, Typed{"12ab", false, 12}}) {
    retype(card.secondsField(), t.text);
    // isVisible() is true only if the parents are visible too, which is why the card had to be
    // shown first.
    EXPECT_EQ(card.secondsError()->isVisible(), t.error) << t.text;
    EXPECT_EQ(cubit->state().initialSeconds, t.stored) << t.text;
  }
  retype(card.secondsField(), "45");
  testing::saveScreenshot(&card, "archive_preview_card_wide");

  QTest::mouseClick(card.showAllSegment(), Qt::LeftButton);
  EXPECT_TRUE(cubit->state().showAll);
  EXPECT_FALSE(card.secondsField()->isEnabled());
  EXPECT_EQ(cubit->state().initialDuration(), std::nullopt);
  card.resize(340, 320);
  testing::drainEvents();
  testing::saveScreenshot(&card, "archive_preview_card_narrow");
  QTest::mouseClick(card.showFirstSegment(), Qt::LeftButton);
  // The 45 survived the switch to showing everything and back, so the mode and the number are kept
  // apart.
  EXPECT_EQ(cubit->state().initialDuration(), std::chrono::seconds(45));
  // Leaves the store with the mode "all" and 45 seconds, which the reopened card must show.
  QTest::mouseClick(card.showAllSegment(), Qt::LeftButton);

  auto again = std::make_shared<ArchivePreviewSettingsCubit>(store);
  ArchivePreviewSettingsCard reopened(again);
  EXPECT_TRUE(reopened.showAllSegment()->isChecked());
  EXPECT_EQ(reopened.secondsField()->text(), "45");
  EXPECT_FALSE(reopened.secondsField()->isEnabled());
}

TEST(ArchivePreviewCardsTest, TheAutomaticActionSwitchesAreKeptAndTheAsciiUploadNeedsTheExport) {
  TesmarAutoOptionsCard empty(nullptr);
  EXPECT_TRUE(empty.isHidden());

  auto store = std::make_shared<InMemoryPersistedStateStore>();
  auto cubit = std::make_shared<AutoSettingsCubit>(store);
  auto card = std::make_unique<TesmarAutoOptionsCard>(cubit);
  card->resize(560, 140);
  card->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
  EXPECT_FALSE(card->uploadAscii()->isEnabled());
  clickBox(card->createAscii());
  ASSERT_TRUE(card->uploadAscii()->isEnabled());
  clickBox(card->uploadAscii());
  clickBox(card->uploadNewMeasurements());
  testing::saveScreenshot(card.get(), "auto_options_card_wide");
  // Switching the export off disables the ASCII upload but does not clear its check mark, so the
  // choice returns with the export.
  clickBox(card->createAscii());
  EXPECT_TRUE(card->uploadAscii()->isChecked());
  EXPECT_FALSE(card->uploadAscii()->isEnabled());
  card->resize(320, 160);
  testing::drainEvents();
  testing::saveScreenshot(card.get(), "auto_options_card_narrow");
  card.reset();
  cubit.reset();

  auto again = std::make_shared<AutoSettingsCubit>(store);
  // The false is the export, switched off last; the two trues are the uploads.
  EXPECT_EQ(again->state(), (AutoSettingsState{true, false, true}));
  TesmarAutoOptionsCard reopened(again);
  EXPECT_TRUE(reopened.uploadNewMeasurements()->isChecked());
  EXPECT_TRUE(reopened.uploadAscii()->isChecked());
  EXPECT_FALSE(reopened.uploadAscii()->isEnabled());
}

}  // namespace
}  // namespace quantorium
