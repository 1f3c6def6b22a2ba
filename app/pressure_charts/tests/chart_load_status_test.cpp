/*
 * Checks the messages shown while a chart loads and the controller that holds the current one.
 * Beginning a load returns a number, and later reports, failures and the finish carry it, so calls
 * from a load that has been replaced or ended are ignored. The status is null when there is
 * nothing to show. Listeners are called during the change itself, which lets these tests count
 * changes without running an event loop, and lets a listener call back into the controller.
 */
#include "pressure_charts/chart_load_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "texts/visualization_localizations.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// A missing status becomes a fixed text, so a comparison fails with a readable message instead of
// following a null pointer.
std::string englishOf(const ChartLoadController& controller) {
  return controller.status() ? controller.status()->text.toString() : "<none>";
}

TEST(ChartLoadTextTest, EnglishFormsAndCauses) {
  const std::string range = "0:00:01.000000 – 0:00:02.000000";
  struct Case {
    ChartLoadText text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ChartLoadText::withRange(ChartLoadMessage::loadingRange, range), "Loading measurement: " + range},
      {ChartLoadText::withRange(ChartLoadMessage::waitingForRange, range), "Waiting to load: " + range},
      {ChartLoadText::unableToLoad(range, std::nullopt),
       "Unable to load " + range + ".\nCould not read measurement data."},
      {ChartLoadText::unableToLoad(range, ChartLoadText::of(ChartLoadMessage::noFrames)),
       "Unable to load " + range + ".\nNo measurement frames were read."},
      {ChartLoadText::literal("as it is"), "as it is"},
      {ChartLoadText::percent(46), "46%"},
      {ChartLoadText::of(ChartLoadMessage::statisticsReady), "Measurement statistics ready"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.toString(), c.expected);
  // A cause is localised with the same table.
  const auto de = lookupVisualizationLocalizations(Locale{"de", "", ""});
  // The cause is kept as a message and not as finished text, so both lines come out in German. Had
  // it been turned into text when the error was built, the second line would stay English.
  EXPECT_EQ(ChartLoadText::unableToLoad("r", ChartLoadText::of(ChartLoadMessage::noFrames)).localize(*de),
            QString::fromUtf8("Der Bereich r konnte nicht geladen werden.\nEs wurden keine Messbilder gelesen."));
  EXPECT_EQ(toString(ChartLoadMessage::notEnoughMemory), "ChartLoadMessage.notEnoughMemory");
}

TEST(ChartLoadTextTest, FromAnError) {
  const auto memory = ChartLoadText::of(ChartLoadMessage::notEnoughMemory);
  EXPECT_EQ(ChartLoadText::from(std::make_exception_ptr(ChartLoadFailure(memory))), memory);
  // A thrown string is shown as it is, while an int or a std::runtime_error gives the general
  // message. The "x" of the runtime error does not reach the user, so a cause meant for display
  // has to be thrown as a ChartLoadFailure or a string.
  EXPECT_EQ(ChartLoadText::from(std::make_exception_ptr(std::string("plain"))).toString(), "plain");
  EXPECT_EQ(ChartLoadText::from(std::make_exception_ptr(42)).toString(), "Could not read measurement data.");
  EXPECT_EQ(ChartLoadText::from(std::make_exception_ptr(std::runtime_error("x"))).toString(),
            "Could not read measurement data.");
  EXPECT_EQ(ChartLoadFailure(memory).message(), "Not enough available memory for this range. Choose a shorter time range.");
}

TEST(ChartLoadTextTest, TimeAxisTitleNamesTheLabelForm) {
  const auto english = [](const ChartLoadText& text) { return QString::fromStdString(text.toString()); };
  // The lower bounds belong to the longer form: 59,999 ms still has seconds only, 60 s adds
  // minutes, and 3600 s adds hours.
  EXPECT_EQ(timeAxisTitleForDuration(59'999ms, english), "Time (sec.ms)");
  EXPECT_EQ(timeAxisTitleForDuration(60s, english), "Time (min:sec.ms)");
  EXPECT_EQ(timeAxisTitleForDuration(3599s, english), "Time (min:sec.ms)");
  EXPECT_EQ(timeAxisTitleForDuration(3600s, english), "Time (hour:min:sec.ms)");
}

TEST(ChartLoadControllerTest, OnlyTheCurrentLoadChangesTheStatus) {
  ChartLoadController controller;
  std::vector<ChartLoadController::StatusPtr> seen;
  auto subscription = controller.changes().listen([&](const ChartLoadController::StatusPtr& s) { seen.push_back(s); });
  const int old = controller.begin(ChartLoadText::of(ChartLoadMessage::readingFrames), {});
  const int current = controller.begin(ChartLoadText::of(ChartLoadMessage::preparingChart), {}, true);
  EXPECT_EQ(current, old + 1);
  // The second begin made the old number stale, so these three calls neither change the text nor
  // reach the listener.
  controller.report(old, 0.5, ChartLoadText::of(ChartLoadMessage::readingFrames));
  controller.fail(old, ChartLoadText::literal("stale"));
  controller.finish(old);
  EXPECT_EQ(englishOf(controller), "Preparing chart");
  // Progress above 1 is clamped: 1.7 is stored as 1.0.
  controller.report(current, 1.7, ChartLoadText::of(ChartLoadMessage::preparingChart));
  EXPECT_EQ(controller.status()->progress, 1.0);
  EXPECT_TRUE(controller.status()->background);
  controller.finish(current);
  EXPECT_EQ(controller.status(), nullptr);
  // A report after the finish has nothing to update.
  controller.report(current, 0.1, ChartLoadText::of(ChartLoadMessage::preparingChart));
  EXPECT_EQ(controller.status(), nullptr);
  EXPECT_EQ(seen.size(), 4u);  // two begins, one report, the finish
}

TEST(ChartLoadControllerTest, FailureShowsInTheForegroundUntilCancel) {
  ChartLoadController controller;
  int cancelled = 0;
  // The two flags are background and initial, in that order. The failure below clears background,
  // so a load that was running out of sight becomes visible, but it leaves initial as it was.
  const int id = controller.begin(ChartLoadText::of(ChartLoadMessage::calculatingStatistics), [&] { ++cancelled; }, true, true);
  controller.fail(id, std::make_exception_ptr(7));
  ASSERT_TRUE(controller.status());
  EXPECT_TRUE(controller.status()->failed);
  EXPECT_FALSE(controller.status()->background);
  EXPECT_TRUE(controller.status()->initial);
  EXPECT_EQ(englishOf(controller), "Could not read measurement data.");
  controller.cancel();
  // The callback belongs to one load and runs once; a second cancel finds nothing left to end.
  controller.cancel();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(controller.status(), nullptr);
  // The cancelled load's late reports change nothing.
  controller.report(id, 0.3, ChartLoadText::of(ChartLoadMessage::calculatingStatistics));
  EXPECT_EQ(controller.status(), nullptr);
}

TEST(ChartLoadControllerTest, ALoadCancelledByAListenerAtItsBeginStaysCancelled) {
  ChartLoadController controller;
  int cancelled = 0;
  auto subscription = controller.changes().listen([&](const ChartLoadController::StatusPtr& s) {
    // Cancelling sends a null status to this same listener, so without the check it would call
    // cancel again from inside cancel.
    if (s) controller.cancel();
  });
  const int id = controller.begin(ChartLoadText::of(ChartLoadMessage::readingFrames), [&] { ++cancelled; });
  // The listener cancels before begin has returned, so begin must store the callback before it
  // announces the status. The number it then returns is already stale, and the late report and
  // failure below do nothing.
  EXPECT_EQ(cancelled, 1);
  controller.report(id, 0.5, ChartLoadText::of(ChartLoadMessage::readingFrames));
  controller.fail(id, ChartLoadText::literal("late"));
  EXPECT_EQ(controller.status(), nullptr);
}

TEST(ChartLoadControllerTest, ContinueInBackgroundAndDispose) {
  ChartLoadController controller;
  int cancelled = 0;
  const int id = controller.begin(ChartLoadText::of(ChartLoadMessage::calculatingMasks), [&] { ++cancelled; }, false, true);
  controller.report(id, 0.25, ChartLoadText::of(ChartLoadMessage::calculatingMasks));
  // Moving to the background clears the initial flag but keeps the text and the progress of 0.25.
  controller.continueInBackground(id);
  EXPECT_EQ(englishOf(controller), "Calculating remaining mask values");
  EXPECT_TRUE(controller.status()->background);
  EXPECT_FALSE(controller.status()->initial);
  EXPECT_EQ(controller.status()->progress, 0.25);
  bool ended = false;
  // The second function runs when the stream of changes ends, which dispose brings about after
  // cancelling the load still running.
  auto subscription = controller.changes().listen([](const auto&) {}, [&] { ended = true; });
  controller.dispose();
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(ended);
  // Generations still count; nothing is shown any more.
  const int next = controller.begin(ChartLoadText::of(ChartLoadMessage::readingFrames), {});
  // The number rises by two, not one, because ending the load used one up as well: if id were 1,
  // this would be 3.
  EXPECT_EQ(next, id + 2);
  EXPECT_EQ(controller.status(), nullptr);
}

}  // namespace
}  // namespace quantorium
