/*
 * Checks the sync overview table and the answer of the coroutine that wraps it. The first test
 * builds the dialog straight from a map of paths to syncs, reads the cells back, then clicks a row
 * to move the selection. The second goes through chooseVideoToSync, finds the open dialog by its
 * object name and ends it with either button, and closes with a dialog built from no videos.
 */
#include "preview_video/video_sync_overview_dialog.h"

#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <test_support.h>
#include <widget_test_support.h>

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Each column of the row must hold an item; the dialog fills all five, with dashes where a video
// has no points.
QStringList rowTexts(QTableWidget* table, int row) {
  QStringList texts;
  for (int c = 0; c < table->columnCount(); ++c) texts << table->item(row, c)->text();
  return texts;
}

// Three points plus one placeholder row for the video without any make four rows. The points go in
// as 3000, 1000, 2000 ms and must come out sorted; the first difference is 1250.500 - 1000.000 =
// +250.500.
TEST(VideoSyncOverviewDialogTest, ListsEveryVideosPointsInMeasurementOrder) {
  const InsertionOrderedMap<std::string, VideoSync> videos = {
      {"/videos/2026-12-18/walk_front.mp4",
       VideoSync({SyncPoint{3000ms, 2900ms}, SyncPoint{1000ms, 1'250'500us}, SyncPoint{2000ms, 2000ms}})},
      {"/videos/2026-12-18/walk_side.mp4", VideoSync{}},
  };
  VideoSyncOverviewDialog dialog(videos);
  auto* table = dialog.table();
  ASSERT_EQ(table->rowCount(), 4);
  EXPECT_EQ(rowTexts(table, 0), QStringList({"walk_front.mp4", "Sync 1", "1000.000", "1250.500", "+250.500"}));
  EXPECT_EQ(rowTexts(table, 1), QStringList({"", "Sync 2", "2000.000", "2000.000", "0.000"}));
  EXPECT_EQ(rowTexts(table, 2), QStringList({"", "Sync 3", "3000.000", "2900.000", "-100.000"}));
  EXPECT_EQ(rowTexts(table, 3), QStringList({"walk_side.mp4", "No synchronization points.", "—", "—", "—"}));
  for (int row = 0; row < 4; ++row) EXPECT_FALSE(table->item(row, 0)->toolTip().isEmpty());
  EXPECT_EQ(table->item(1, 0)->toolTip(), "/videos/2026-12-18/walk_front.mp4");

  // The first video starts selected, with the check on its first row only.
  ASSERT_TRUE(dialog.selected());
  EXPECT_EQ(*dialog.selected(), videos[0].first);
  EXPECT_FALSE(table->item(0, 0)->icon().isNull());
  EXPECT_TRUE(table->item(3, 0)->icon().isNull());
  testing::saveScreenshot(&dialog, "video_sync_overview");

  // Tapping any row of the second moves the selection and the check there.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(3, 2)).center());
  EXPECT_EQ(*dialog.selected(), videos[1].first);
  EXPECT_TRUE(table->item(0, 0)->icon().isNull());
  EXPECT_FALSE(table->item(3, 0)->icon().isNull());
  EXPECT_EQ(table->item(3, 4)->background(), table->item(3, 0)->background());
  EXPECT_NE(table->item(0, 4)->background(), table->item(3, 4)->background());
}

TEST(VideoSyncOverviewDialogTest, AnswersTheChosenVideoOrNothing) {
  QWidget page;
  page.show();
  const InsertionOrderedMap<std::string, VideoSync> videos = {{"/v/a.mp4", VideoSync{}}, {"/v/b.mp4", VideoSync{}}};
  for (const bool open : {true, false}) {
    testing::Pending<std::optional<std::string>> answer(chooseVideoToSync(&page, videos));
    testing::drainEvents();
    auto* dialog = dynamic_cast<VideoSyncOverviewDialog*>(testing::openDialog("videoSyncOverviewDialog"));
    ASSERT_NE(dialog, nullptr);
    // Row 1 is picked in both rounds, so the cancel round shows that a moved selection is still
    // dropped.
    QTest::mouseClick(dialog->table()->viewport(), Qt::LeftButton, {},
                      dialog->table()->visualItemRect(dialog->table()->item(1, 1)).center());
    QTest::mouseClick(dialog->findChild<QPushButton*>(open ? VideoSyncOverviewDialog::kOpenButton
                                                           : VideoSyncOverviewDialog::kCancelButton),
                      Qt::LeftButton);
    ASSERT_TRUE(answer.waitDone(std::chrono::seconds(5)));
    EXPECT_EQ(answer.value(), open ? std::optional<std::string>("/v/b.mp4") : std::nullopt);
    // Pending events run before the next round looks up a dialog by the same name.
    testing::drainEvents();
  }

  // No videos: nothing to open.
  VideoSyncOverviewDialog empty({});
  EXPECT_EQ(empty.table()->rowCount(), 0);
  EXPECT_FALSE(empty.openButton()->isEnabled());
  EXPECT_FALSE(empty.selected());
}

}  // namespace
}  // namespace quantorium
