// The archive mask results panel over a reading the test drives: preview, background, finish,
// cancel and retry, restarts and failures.

#include <gtest/gtest.h>

#include <QPushButton>

#include "foundation/completer.h"
#include "mask_fixtures.h"
#include "mask_results/archive_mask_results_panel.h"

namespace quantorium {
namespace {

using testing::maskOf;

// One call of the panel's read callback, held open by the test. Completing or failing `done`
// settles the awaiting coroutine, and calling `preview` hands over early series while that
// coroutine still waits.
struct Reading {
  Completer<std::vector<MaskResultSeries>> done;
  std::function<void(std::vector<MaskResultSeries>)> preview;
  std::optional<std::chrono::microseconds> previewDuration;
};

// The id is what tells one result from another: the tests read the front series' id to see which
// run the panel shows.
std::vector<MaskResultSeries> oneSeries(const std::string& id) {
  MaskResultSeries series(MaskResultChannel(TesmarArea({}, id)));
  series.samples.add({0, 0, {1, 2, 3, 4, 5}});
  return {series};
}

// Declare the host before the panel. The config's lambdas capture the host and the panel takes
// `page` as its parent, so the panel, which lives on the stack or in a unique_ptr, has to be
// destroyed before both.
struct PanelHost {
  std::vector<std::shared_ptr<Reading>> readings;
  int cancelled = 0;
  int durationReads = 0;
  QWidget page;
  ArchiveMaskResultsPanel::Config config() {
    ArchiveMaskResultsPanel::Config c;
    c.filePath = "/measurements/walk.tesmar";
    c.mask = maskOf({TesmarArea({}, "heel")});
    c.activeAreaIds = {"heel"};
    c.onCancelled = [this] { ++cancelled; };
    c.previewDuration = [this]() -> std::optional<std::chrono::microseconds> {
      ++durationReads;
      return std::chrono::seconds(600);
    };
    // The reading is registered before the coroutine suspends, so the size of `readings` counts
    // the loads started. After the suspension only the local `reading` is used, never the captured
    // `this`; the shared pointer keeps the completer alive on both sides.
    c.read = [this](std::shared_ptr<ChartReadTask>, ArchiveMaskResultsArguments arguments, ChartProgress,
                    std::function<void(std::vector<MaskResultSeries>)> preview) -> QCoro::Task<std::vector<MaskResultSeries>> {
      auto reading = std::make_shared<Reading>();
      reading->preview = std::move(preview);
      reading->previewDuration = arguments.previewDuration;
      readings.push_back(reading);
      co_return co_await reading->done.future();
    };
    return c;
  }
  // Gives each reading that is still open an outcome, so no coroutine is left waiting on a
  // completer that goes away. Readings a test has already settled keep theirs.
  ~PanelHost() {
    for (auto& r : readings) {
      if (!r->done.isDone()) r->done.fail(std::make_exception_ptr(ChartLoadCancelled()));
    }
  }
};

TEST(ArchiveMaskResultsPanel, ThePreviewShowsFirstAndTheRestGoesOnInTheBackground) {
  PanelHost host;
  ArchiveMaskResultsPanel panel(host.config(), &host.page);
  ASSERT_EQ(host.readings.size(), 1u);
  EXPECT_EQ(host.readings[0]->previewDuration, std::chrono::microseconds(std::chrono::seconds(600)));
  ASSERT_NE(panel.loadController().status(), nullptr);
  EXPECT_EQ(panel.loadController().status()->text, ChartLoadText::of(ChartLoadMessage::calculatingMasks));
  EXPECT_EQ(panel.resultsChart(), nullptr) << "an empty box until the first series";

  // The preview is a plain call into the panel, so its effect is checked at once. The final result
  // passes through an awaited future, hence the turn of the event loop before those checks.
  host.readings[0]->preview(oneSeries("preview"));
  ASSERT_NE(panel.resultsChart(), nullptr);
  EXPECT_EQ(panel.series()->front().channel().id(), "preview");
  EXPECT_TRUE(panel.loadController().status()->background);

  host.readings[0]->done.complete(oneSeries("all"));
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.series()->front().channel().id(), "all");
  EXPECT_EQ(panel.loadController().status(), nullptr) << "finished: no overlay";
}

TEST(ArchiveMaskResultsPanel, CancelLeavesRetryAndRetryShowsTheEarlierSeriesUnderTheLoad) {
  PanelHost host;
  ArchiveMaskResultsPanel panel(host.config(), &host.page);
  host.readings[0]->preview(oneSeries("preview"));
  // Cancelling through the load controller is what counts as the user's cancel: it calls
  // onCancelled once and brings up the retry button.
  panel.loadController().cancel();
  EXPECT_TRUE(panel.cancelled());
  EXPECT_EQ(host.cancelled, 1);
  ASSERT_NE(panel.retryButton(), nullptr);
  EXPECT_EQ(panel.retryButton()->text(), "Mask calculation cancelled. Retry");
  // The cancelled run's late result is harmless.
  host.readings[0]->done.complete(oneSeries("late"));
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.series()->front().channel().id(), "preview");
  EXPECT_NE(panel.retryButton(), nullptr);

  panel.retryButton()->click();
  EXPECT_FALSE(panel.cancelled());
  ASSERT_EQ(host.readings.size(), 2u);
  ASSERT_NE(panel.resultsChart(), nullptr) << "the earlier series stay until new ones come";
  EXPECT_NE(panel.loadController().status(), nullptr);
  // Two loads so far, the first one and the retry, hence two reads of the duration.
  EXPECT_EQ(host.durationReads, 2) << "the archive settings are read once per load";
  host.readings[1]->done.complete(oneSeries("again"));
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.series()->front().channel().id(), "again");
  // Neither the retry nor its successful end reports another cancel.
  EXPECT_EQ(host.cancelled, 1);
}

TEST(ArchiveMaskResultsPanel, APanelThatGoesWhileLoadingIsNoCancelByTheUser) {
  PanelHost host;
  auto panel = std::make_unique<ArchiveMaskResultsPanel>(host.config(), &host.page);
  ASSERT_NE(panel->loadController().status(), nullptr);
  // The reading is still open here; the host's destructor settles it after the panel has gone.
  panel.reset();
  EXPECT_EQ(host.cancelled, 0);
}

TEST(ArchiveMaskResultsPanel, AnEqualMaskObjectRestartsAndTheSameOneDoesNot) {
  PanelHost host;
  ArchiveMaskResultsPanel panel(host.config(), &host.page);
  // Each change starts from the panel's current config, so just one field differs and the number
  // of readings shows whether that field restarts the load.
  auto same = panel.config();
  same.activeAreaIds = {};
  panel.setConfig(same);
  EXPECT_EQ(host.readings.size(), 1u) << "only the shown areas changed";
  auto copy = panel.config();
  copy.mask = std::make_shared<const TesmarMask>(*copy.mask);
  panel.setConfig(copy);
  EXPECT_EQ(host.readings.size(), 2u) << "the mask is compared by identity";
  auto filtered = panel.config();
  filtered.pressureHysteresisFilter = TesmarPressureHysteresisFilter{};
  panel.setConfig(filtered);
  EXPECT_EQ(host.readings.size(), 3u);
  // The superseded run's result is ignored.
  host.readings[0]->done.complete(oneSeries("old"));
  QCoreApplication::processEvents();
  // The third reading has delivered nothing yet, so a series here could only come from a
  // superseded run.
  EXPECT_EQ(panel.series(), nullptr);
}

TEST(ArchiveMaskResultsPanel, AFailureStaysVisibleWithItsReason) {
  PanelHost host;
  ArchiveMaskResultsPanel panel(host.config(), &host.page);
  // The failure carries its own text, and the status has to show that text rather than a general
  // one.
  host.readings[0]->done.fail(std::make_exception_ptr(ChartLoadFailure(ChartLoadText::of(ChartLoadMessage::maskMemory))));
  QCoreApplication::processEvents();
  ASSERT_NE(panel.loadController().status(), nullptr);
  EXPECT_TRUE(panel.loadController().status()->failed);
  EXPECT_EQ(panel.loadController().status()->text, ChartLoadText::of(ChartLoadMessage::maskMemory));
}

}  // namespace
}  // namespace quantorium
