/*
 * Drives the sync points editor through its widgets and checks what it reports back. Most tests
 * run on a small host that owns the points and the selection: a click or key press makes the
 * editor call a callback, the host records it, stores the new state and hands fresh inputs back
 * while the editor is still inside that call. This covers the re-entrant path as well as the
 * results. The time format and parser are tested on their own first.
 */
#include "preview_video/video_sync_points_editor.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <test_support.h>
#include <widget_test_support.h>

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Both arguments are whole milliseconds; points with a finer time are spelled out as SyncPoint in
// the tests.
SyncPoint ms(std::int64_t measurement, std::int64_t video) {
  return {std::chrono::milliseconds(measurement), std::chrono::milliseconds(video)};
}

// Writing drops trailing zeros of the fraction but keeps those of the whole part, so 2'000'000 µs
// is "2000" and 10 µs is "0.01". Reading takes a comma or a point and rounds to the nearest
// microsecond: "0.0005" ms is half a microsecond and becomes 1. The upper limit of 1e12 ms itself
// is accepted.
TEST(VideoSyncPointsEditorTest, TimesReadAndWriteAsMilliseconds) {
  const std::vector<std::pair<std::int64_t, QString>> written = {
      {1'500, "1.5"}, {2'000'000, "2000"}, {100, "0.1"}, {1'234'567, "1234.567"}, {0, "0"}, {10, "0.01"}};
  for (const auto& [micros, text] : written) {
    EXPECT_EQ(formatSyncMilliseconds(std::chrono::microseconds(micros)), text) << micros;
  }
  const std::vector<std::pair<QString, std::optional<std::int64_t>>> read = {
      {"1,5", 1'500},          {"1.5", 1'500},   {" 2000 ", 2'000'000}, {"0.0005", 1},  {"0", 0},
      {"1e12", 1'000'000'000'000'000}, {"-1", std::nullopt}, {"abc", std::nullopt}, {"1e13", std::nullopt},
      {"", std::nullopt},       {"inf", std::nullopt}, {"nan", std::nullopt}, {"1,5,0", std::nullopt}};
  for (const auto& [text, micros] : read) {
    const auto parsed = parseSyncMilliseconds(text);
    if (micros) {
      ASSERT_TRUE(parsed.has_value()) << text.toStdString();
      EXPECT_EQ(parsed->count(), *micros) << text.toStdString();
    } else {
      EXPECT_FALSE(parsed.has_value()) << text.toStdString();
    }
  }
}

// A host that keeps the points and the selection and feeds every change back, as the time shift does.
struct Host {
  // The editor is created in the body because inputs() reads the members, which must all be
  // initialised by then.
  explicit Host(VideoSync sync, int selected = 1, VideoSync saved = {}) : sync(std::move(sync)), selected(selected), saved(std::move(saved)) {
    editor = std::make_unique<VideoSyncPointsEditor>(inputs());
    editor->show();
  }
  // Builds a full set of inputs from the present state, so a changed member reaches the editor
  // only after rebuild().
  VideoSyncPointsEditorInputs inputs() {
    VideoSyncPointsEditorInputs in;
    in.videoSync = sync;
    in.savedVideoSync = saved;
    in.selectedPoint = selected;
    in.currentPosition = position;
    // The new points are stored before rebuild(), otherwise the editor would be handed the old
    // ones and show them again.
    in.onSyncChanged = [this](const VideoSync& next) {
      changes.push_back(next);
      sync = next;
      rebuild();
    };
    in.onSelectPoint = [this](int point) {
      picked.push_back(point);
      selected = point;
      rebuild();
    };
    // Arrives before the matching onSyncChanged, so this rebuild passes the new selection together
    // with the old points.
    in.onSelectedPointChanged = [this](int point) {
      moved.push_back(point);
      selected = point;
      rebuild();
    };
    in.onRemovePoint = [this](int point) { removed.push_back(point); };
    // Left empty unless canAdd is set, because a missing callback is what disables the add button.
    if (canAdd) in.onAddPoint = [this] { ++adds; };
    return in;
  }
  void rebuild() { editor->setInputs(inputs()); }
  // Looks the field up by name at each call, since a reload replaces the line edits and would
  // leave a stored pointer stale.
  QLineEdit* field(int index) const { return editor->findChild<QLineEdit*>(QStringLiteral("sync-coordinate-%1").arg(index)); }
  QPushButton* button(const char* name) const { return editor->findChild<QPushButton*>(name); }
  // Key presses are ignored by a read-only line edit, so the field has to belong to the selected
  // point.
  void type(int index, const QString& text) {
    field(index)->clear();
    QTest::keyClicks(field(index), text);
  }
  void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
  QStringList texts() const {
    QStringList all;
    for (int i = 0; i < editor->fieldCount(); ++i) all << editor->field(i)->text();
    return all;
  }

  VideoSync sync;
  int selected;
  VideoSync saved;
  std::optional<SyncPoint> position;
  bool canAdd = false;
  std::vector<VideoSync> changes;
  std::vector<int> picked, moved, removed;
  int adds = 0;
  // Declared last and so destroyed first, while the members its callbacks refer to still exist.
  std::unique_ptr<VideoSyncPointsEditor> editor;
};

// Editing point 1 from 1000 to 3000.5 ms puts it behind the point at 2000 ms, so the editor must
// report selection 2 and keep fields 2 and 3 editable instead of 0 and 1.
TEST(VideoSyncPointsEditorTest, ShowsPointsSortedAndApplyingReSortsWithTheSelectionFollowingItsPoint) {
  Host host(VideoSync({ms(2000, 2100), ms(1000, 1100)}), 1);
  // Stored out of order, shown by measurement time.
  EXPECT_EQ(host.texts(), QStringList({"1000", "1100", "2000", "2100"}));
  EXPECT_FALSE(host.field(0)->isReadOnly());
  EXPECT_TRUE(host.field(2)->isReadOnly());

  // Point 1 moves behind point 2; a decimal comma is accepted; enter applies.
  host.type(0, "3000,5");
  host.type(1, "3100");
  QTest::keyClick(host.field(1), Qt::Key_Return);
  ASSERT_EQ(host.changes.size(), 1u);
  EXPECT_EQ(host.changes[0], VideoSync({ms(2000, 2100), SyncPoint{3'000'500us, 3'100ms}}));
  EXPECT_EQ(host.moved, std::vector<int>({2}));
  EXPECT_EQ(host.texts(), QStringList({"2000", "2100", "3000.5", "3100"}));
  // The moved point is still the editable one.
  EXPECT_TRUE(host.field(0)->isReadOnly());
  EXPECT_FALSE(host.field(2)->isReadOnly());
  testing::saveScreenshot(host.editor.get(), "video_sync_points_editor");
}

TEST(VideoSyncPointsEditorTest, RefusedEntriesReportNothing) {
  struct Case {
    const char* name;
    int field;
    QString text;
    bool fieldError;  // else the order error
  };
  // The last two cases parse well but break the list: video time would fall from 1100 to 1000, or
  // both points would be measured at 1000 ms.
  const std::vector<Case> cases = {
      {"negative", 0, "-1", true},
      {"letters", 1, "abc", true},
      {"above 10^12 ms", 0, "1e13", true},
      {"video time before the previous point's", 3, "1000", false},
      {"measurement time of another point", 2, "1000", false},
  };
  for (const auto& c : cases) {
    // Two fields per point: field 3 gives 3 / 2 + 1 = 2, which selects the point being typed into.
    Host host(VideoSync({ms(1000, 1100), ms(2000, 2100)}), c.field / 2 + 1);
    host.type(c.field, c.text);
    host.click(VideoSyncPointsEditor::kApplyButton);
    EXPECT_TRUE(host.changes.empty()) << c.name;
    EXPECT_TRUE(host.moved.empty()) << c.name;
    if (c.fieldError) {
      EXPECT_EQ(host.editor->fieldError(c.field), "Enter a non-negative time in milliseconds.") << c.name;
      EXPECT_TRUE(host.editor->errorText().isEmpty()) << c.name;
    } else {
      EXPECT_EQ(host.editor->errorText(),
                "Points must have distinct measurement times, with video time increasing in the same order.")
          << c.name;
    }
    // The typed text stays for correcting it.
    EXPECT_EQ(host.field(c.field)->text(), c.text) << c.name;
  }
}

// Apply leaves out onSyncChanged when the points stay equal but still reports the selection, while
// reset calls both each time.
TEST(VideoSyncPointsEditorTest, UnchangedValuesReloadWithoutAChangeButResetAlwaysReports) {
  Host host(VideoSync({ms(1000, 1100)}), 1);
  host.click(VideoSyncPointsEditor::kApplyButton);
  EXPECT_TRUE(host.changes.empty());
  EXPECT_EQ(host.moved, std::vector<int>({1}));

  host.click(VideoSyncPointsEditor::kResetButton);
  ASSERT_EQ(host.changes.size(), 1u);
  EXPECT_TRUE(host.changes[0].syncPoints().empty());
  // With no points left the selection can only be 0, meaning none.
  EXPECT_EQ(host.moved.back(), 0);
  EXPECT_EQ(host.editor->fieldCount(), 0);
  EXPECT_FALSE(host.button(VideoSyncPointsEditor::kApplyButton)->isEnabled());

  // Already empty: reported again.
  host.click(VideoSyncPointsEditor::kResetButton);
  EXPECT_EQ(host.changes.size(), 2u);
}

TEST(VideoSyncPointsEditorTest, RestoreKeepsTheSelectedPointOrClampsTheSelection) {
  const VideoSync saved({ms(500, 600), ms(1000, 1100)});
  {
    // The selected point is in the saved list at another place.
    Host host(VideoSync({ms(1000, 1100), ms(4000, 4100)}), 1, saved);
    // The selected point 1000/1100 is second in the saved list, so the selection goes from 1 to 2.
    host.click(VideoSyncPointsEditor::kRestoreButton);
    EXPECT_EQ(host.moved, std::vector<int>({2}));
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_EQ(host.changes[0], saved);
  }
  {
    // Point 3 is in no saved entry: clamped to the saved count.
    Host host(VideoSync({ms(100, 200), ms(200, 300), ms(300, 400)}), 3, saved);
    host.click(VideoSyncPointsEditor::kRestoreButton);
    EXPECT_EQ(host.moved, std::vector<int>({2}));
  }
  {
    // A saved list that is not valid changes nothing.
    Host host(VideoSync({ms(100, 200)}), 1, VideoSync({ms(1000, 1100), ms(2000, 900)}));
    host.click(VideoSyncPointsEditor::kRestoreButton);
    EXPECT_TRUE(host.changes.empty());
    EXPECT_FALSE(host.editor->errorText().isEmpty());
  }
}

// With selection 0 all four fields are read-only, and apply has no point to work on.
TEST(VideoSyncPointsEditorTest, TheSelectedFieldsFollowThePlaybackAndButtonsFollowTheHost) {
  Host host(VideoSync({ms(1000, 1100), ms(2000, 2100)}), 0);
  for (int f = 0; f < 4; ++f) EXPECT_TRUE(host.field(f)->isReadOnly()) << f;
  EXPECT_FALSE(host.button(VideoSyncPointsEditor::kApplyButton)->isEnabled());
  EXPECT_FALSE(host.button(VideoSyncPointsEditor::kAddButton)->isEnabled());

  // No selection: the position goes nowhere.
  host.position = ms(1500, 1650);
  host.rebuild();
  EXPECT_EQ(host.texts(), QStringList({"1000", "1100", "2000", "2100"}));

  // Picking a point selects it; the next position lands in its fields and apply moves it there.
  QTest::mouseClick(host.editor->findChild<QPushButton*>("select-sync-2"), Qt::LeftButton);
  EXPECT_EQ(host.picked, std::vector<int>({2}));
  // The earlier position of 1500/1650 is not filled in on picking; the fields change when a
  // different position arrives.
  host.position = ms(2500, 2650);
  host.rebuild();
  EXPECT_EQ(host.texts(), QStringList({"1000", "1100", "2500", "2650"}));
  host.click(VideoSyncPointsEditor::kApplyButton);
  ASSERT_EQ(host.changes.size(), 1u);
  EXPECT_EQ(host.changes[0], VideoSync({ms(1000, 1100), ms(2500, 2650)}));

  host.canAdd = true;
  host.rebuild();
  host.click(VideoSyncPointsEditor::kAddButton);
  EXPECT_EQ(host.adds, 1);
  // The editor only reports the removal and leaves the points to the host; the row need not be the
  // selected one.
  QTest::mouseClick(host.editor->findChild<QWidget*>("remove-sync-1"), Qt::LeftButton);
  EXPECT_EQ(host.removed, std::vector<int>({1}));
}

}  // namespace
}  // namespace quantorium
