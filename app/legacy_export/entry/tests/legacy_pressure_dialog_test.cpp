/*
 * Drives the pressure-range dialog of the legacy export through real widgets, at three levels. A
 * table of refusals checks the dialog alone: its message, its prefilled divider, the input it
 * refuses and the options that each answer returns. A second test starts the export from its menu
 * on recorded measurements and looks for the written file, and a third runs the retry loop against
 * a scripted attempt. In all of them the question stays pending while the test clicks, so the
 * dialog has to be fetched after the call that opens it and answered before the result is read.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <cmath>
#include <limits>

#include "legacy_export/entry/legacy_export_shell_pages.h"
#include "legacy_export/entry/legacy_pressure_dialog.h"
#include "legacy_export_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

using testing::TempDir;

// The cast does no type check, so the dialog name must belong to this class alone. A null pointer
// stays null through it, which is why callers assert the result before using it.
LegacyPressureDialog* shownDialog() { return static_cast<LegacyPressureDialog*>(testing::openDialog(kLegacyPressureDialogName)); }

TEST(LegacyPressureDialogTest, OffersClippingOrAnotherDividerAndRefusesInvalidOnes) {
  enum class Answer { retry, clip, cancel };
  // One refusal with what the dialog must show for it and what the chosen answer must return.
  struct Case {
    const char* name;
    LegacyPressureRange refusal;
    // The options of the refused attempt. Clipping reuses their divider: {6, false} comes back as
    // {6, true}, while an unset divider stays unset.
    LegacyExportOptions failed;
    // Null for a peak that is NaN or infinite; the message comparison is then skipped, so
    // rangeText goes unchecked too.
    const char* peakText;
    const char* rangeText;
    const char* prefill;
    // False for the rows whose divider is 0. The prefill does not depend on this: 300 kPa at
    // divider 0 still suggests 8.
    bool clippingOffered;
    std::vector<const char*> refusedDividers;  // typed and retried one by one: each keeps the dialog open
    Answer answer;
    const char* typed;  // the field's text before the answer; null keeps the prefill
    std::optional<LegacyExportOptions> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The expected numbers follow from 2500 kPa divided by the divider: 10 gives a range of 250.00
  // and 6 gives 416.67. The prefill is the largest whole divider that still fits the peak: 2500 /
  // 300 = 8.33 gives 8, and 2500 / 700 = 3.57 gives 3. At 2600.5 the quotient falls below 1, so
  // the field starts empty.
  const std::vector<Case> cases = {
      {"300 kPa at divider 10: the prefilled 8 is retried without clipping", {"M1", 300, 10}, {}, "300.00", "250.00", "8", true,
       {}, Answer::retry, nullptr, LegacyExportOptions{8, false}},
      {"clipping on the first attempt keeps the configuration's divider", {"M1", 300, 10}, {}, "300.00", "250.00", "8", true, {},
       Answer::clip, nullptr, LegacyExportOptions{std::nullopt, true}},
      {"clipping after a chosen divider keeps that divider", {"M1", 700, 6}, {6, false}, "700.00", "416.67", "3", true, {},
       Answer::clip, nullptr, LegacyExportOptions{6, true}},
      {"a peak above 2500 kPa has no recommendation", {"M1", 2600.5, 10}, {}, "2600.50", "250.00", "", true, {""}, Answer::retry,
       "1", LegacyExportOptions{1, false}},
      {"invalid dividers are refused, a spaced whole number is taken", {"M1", 300, 10}, {}, "300.00", "250.00", "8", true,
       {"", "   ", "0", "-3", "2.5", "abc", "99999999999"}, Answer::retry, " 7 ", LegacyExportOptions{7, false}},
      {"divider 0 offers no clipping", {"M1", 300, 0}, {}, "300.00", "0", "8", false, {}, Answer::clip, nullptr, std::nullopt},
      {"a peak of 0 has no recommendation", {"M1", 0, 0}, {}, "0.00", "0", "", false, {}, Answer::cancel, nullptr, std::nullopt},
      {"a peak that is not a number has no recommendation", {"M1", nan, 10}, {}, nullptr, "250.00", "", true, {}, Answer::cancel,
       nullptr, std::nullopt},
      {"an infinite peak has no recommendation", {"M1", inf, 10}, {}, nullptr, "250.00", "", true, {}, Answer::cancel, nullptr,
       std::nullopt},
      {"cancel gives none", {"M1", 300, 10}, {}, "300.00", "250.00", "8", true, {}, Answer::cancel, nullptr, std::nullopt},
  };
  QWidget window;
  window.resize(800, 600);
  window.show();
  const AppLocalizations& texts = uiTexts(&window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the unfinished question, so the clicks below can answer it while the test keeps
    // running.
    testing::Pending<std::optional<LegacyExportOptions>> asked(askLegacyPressureOption(&window, c.refusal, c.failed));
    auto* dialog = shownDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), texts.saveFileAs());
    if (c.peakText) {
      EXPECT_EQ(dialog->message()->text(),
                texts.legacyPressureRangeExceeded("M1", c.peakText, c.rangeText, texts.legacyPressureExportOnly()));
    }
    EXPECT_EQ(dialog->dividerField()->text(), c.prefill);
    EXPECT_EQ(dialog->clippingButton()->isEnabled(), c.clippingOffered);
    // Every refused text must leave the question open. Events are drained after the click so that
    // a wrongly accepted divider would have had the chance to close the dialog and finish the
    // task.
    for (const char* divider : c.refusedDividers) {
      SCOPED_TRACE(divider);
      dialog->dividerField()->setText(divider);
      dialog->retryButton()->click();
      testing::drainEvents();
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_TRUE(dialog->dividerError()->isVisibleTo(dialog));
      EXPECT_EQ(dialog->dividerError()->text(), texts.legacyPressureInvalidDivider());
      EXPECT_FALSE(asked.done());
    }
    // Must come after the refused dividers, because the last of them is still in the field.
    if (c.typed) dialog->dividerField()->setText(c.typed);
    switch (c.answer) {
      case Answer::retry: dialog->retryButton()->click(); break;
      case Answer::clip: dialog->clippingButton()->click(); break;
      case Answer::cancel: dialog->cancelButton()->click(); break;
    }
    // A disabled clipping choice does nothing: the user can still only cancel.
    if (c.answer == Answer::clip && !c.clippingOffered) {
      testing::drainEvents();
      EXPECT_FALSE(asked.done());
      // Ends the question; without this click the wait below would never see an answer.
      dialog->cancelButton()->click();
    }
    ASSERT_TRUE(asked.waitDone());
    const auto& got = asked.value();
    // Stops the test on a mismatch, so c.expected can be dereferenced below whenever got holds a
    // value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->pressureDivider, c.expected->pressureDivider);
      EXPECT_EQ(got->continueWithClippedPeaks, c.expected->continueWithClippedPeaks);
    }
  }
}

// Writes a measurement of one device whose every sample is the given peak, so the raw value and
// the resolution alone decide the pressure: 300 at 1.0 is 300 kPa. A failed write is reported but
// the path is still returned.
std::filesystem::path recordedAt(const TempDir& dir, const std::string& name, double resolution, std::int16_t peak) {
  const auto path = dir / name;
  testing::RecordedDevice device{testing::legacyDevice("M1", 2, 2, "", resolution), 3, [peak](std::int64_t, int) { return peak; }, 100};
  EXPECT_TRUE(testing::runTask(testing::writeRecordedMeasurement(path, {device})).isSuccess());
  return path;
}

// Opens the menu and returns one of its actions without triggering it. The window may still own a
// menu from an earlier call, so the last match is taken, which is the one added most recently.
QAction* exportAction(QWidget& window, QWidget* anchor, const std::filesystem::path& source, const char* name) {
  openMeasurementExportMenu(anchor, source, {}, false);
  return window.findChildren<QMenu*>("legacyExportMenu").back()->findChild<QAction*>(name);
}

TEST(LegacyPressureDialogTest, TheExportMenuRetriesARefusedExportWithTheChosenDivider) {
  TempDir dir;
  QWidget window;
  window.resize(800, 600);
  auto* anchor = new QToolButton(&window);
  window.show();
  // 300 kPa at a resolution of 1 kPa (divider 10) is refused; the recommended 8 gives 240 and fits.
  const auto source = recordedAt(dir, "high.tesmar", 1.0, 300);
  exportAction(window, anchor, source, "legacyExport-mat")->trigger();
  auto* dialog = shownDialog();
  ASSERT_TRUE(dialog);
  const auto shot = testing::saveScreenshot(dialog, "legacy_pressure_dialog");
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_TRUE(dialog->message()->text().contains("300.00")) << dialog->message()->text().toStdString();
  EXPECT_EQ(dialog->dividerField()->text(), "8");
  // The refused attempt must not leave an output file behind while the dialog is waiting.
  EXPECT_FALSE(std::filesystem::exists(dir / "high.mat"));
  dialog->retryButton()->click();
  // The export finishes asynchronously, so events are pumped until its result box appears, for at
  // most 20 seconds.
  ASSERT_TRUE(testing::pumpUntil([&] { return window.findChild<QMessageBox*>("legacyExportResult") != nullptr; },
                                 std::chrono::seconds(20)));
  auto* result = window.findChild<QMessageBox*>("legacyExportResult");
  EXPECT_TRUE(result->text().contains("high.mat")) << result->text().toStdString();
  EXPECT_TRUE(std::filesystem::exists(dir / "high.mat"));
  result->close();
  // The box has to be gone before the second half, which proves silence by finding no child of
  // this name.
  delete result;

  // No resolution gives divider 0: clipping is not offered, and cancel writes nothing and says nothing.
  const auto unscaled = recordedAt(dir, "unscaled.tesmar", 0, 300);
  exportAction(window, anchor, unscaled, "legacyExport-mat")->trigger();
  dialog = shownDialog();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->clippingButton()->isEnabled());
  dialog->cancelButton()->click();
  // There is no event to wait for when nothing should happen, so this gives a stray result box or
  // file time to appear before the two checks.
  testing::pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(window.findChild<QMessageBox*>("legacyExportResult"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "unscaled.mat"));
}

// Each refused attempt asks again with its own refusal and the options that were refused; any other
// failure ends the loop as it is.
TEST(LegacyPressureDialogTest, EveryRefusedAttemptAsksAgain) {
  QWidget window;
  window.show();
  std::vector<LegacyExportOptions> attempts;
  // Stands in for the export and records the options of each call. They are stored before the size
  // is tested, so calls one and two are refused for pressure and the third fails with a
  // file-system error. The vector is captured by reference and must outlive the pending run, which
  // its earlier declaration ensures.
  auto attempt = [&attempts](LegacyExportOptions options) -> QCoro::Task<Result<LegacyExportFailure, int>> {
    attempts.push_back(options);
    if (attempts.size() < 3) {
      co_return Failure(LegacyExportFailure{LegacyExportFailureKind::pressureRange, "", LegacyPressureRange{"M1", 900, 4}});
    }
    co_return Failure(LegacyExportFailure{LegacyExportFailureKind::fileSystem, "disk full"});
  };
  testing::Pending<std::optional<Result<LegacyExportFailure, int>>> run(runLegacyExport(&window, attempt));
  auto* first = shownDialog();
  ASSERT_TRUE(first);
  // Differs from the 2 that a 900 kPa peak would suggest (2500 / 900 = 2.78), so finding 5 in the
  // next attempt shows that the typed text was used.
  first->dividerField()->setText("5");
  first->retryButton()->click();
  // The second attempt must have started before the dialog is looked up again, otherwise the first
  // one could be found.
  ASSERT_TRUE(testing::pumpUntil([&] { return attempts.size() == 2; }));
  auto* second = shownDialog();
  ASSERT_TRUE(second);
  second->clippingButton()->click();
  ASSERT_TRUE(run.waitDone());
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[1].pressureDivider, 5);
  EXPECT_FALSE(attempts[1].continueWithClippedPeaks);
  EXPECT_EQ(attempts[2].pressureDivider, 5);  // clipping keeps the refused attempt's divider
  EXPECT_TRUE(attempts[2].continueWithClippedPeaks);
  // A failure still counts as a value of the outer optional, so this is checked before the inner
  // result is read. The file-system kind shows that the loop handed the third failure back instead
  // of asking again.
  ASSERT_TRUE(run.value().has_value());
  EXPECT_EQ(run.value()->failure()->kind, LegacyExportFailureKind::fileSystem);
}

}  // namespace
}  // namespace quantorium
