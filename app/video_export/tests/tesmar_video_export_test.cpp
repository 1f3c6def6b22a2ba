/*
 * Drives the video export from its choice helpers through the cancellation handle, the settings
 * dialog and the progress page to the whole flow, with no real decoder or encoder. ScriptedReader
 * answers the metadata reads and FakeEngine stands in for preparation, encoding, cancelling and
 * opening folders. Both hand out lambdas that capture their own address, so they have to outlive
 * the dialog or page that calls them. The tests decide when things happen: a Completer holds a
 * coroutine until it is completed, and VirtualClock moves the timeout. Qt work is queued, so
 * drainEvents or waitUntil comes between an action and the check of its effect.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include "export_fixtures.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "texts/app_localizations.h"
#include "texts_test_support.h"
#include "video_export/tesmar_video_export.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// Gives either metadata or a failure message, never both, so a case can mix readable and failed
// probes. The path doubles as the key in the selected set: probed("a", 30) is selected by "a".
ProbedVideo probed(const std::string& path, std::optional<double> fps) {
  ProbedVideo video{{path, {}}, std::nullopt, std::nullopt};
  if (fps) {
    video.metadata = testing::fakeMetadata(path, 10s);
    video.metadata->frameRate = *fps;
  } else {
    video.failureMessage = "no";
  }
  return video;
}

TEST(VideoExportChoicesTest, PlaybackSpeedsFollowTheSelectedFastVideos) {
  EXPECT_EQ(normalizePlaybackStretch(2.0), 2);
  // 59.94 / 30 is 1.998. It and 1.96 snap to exactly 2, so nearly whole ratios share one speed,
  // while 2.5 is too far from a whole number and stays.
  EXPECT_EQ(normalizePlaybackStretch(59.94 / 30), 2);
  EXPECT_EQ(normalizePlaybackStretch(1.96), 2);
  EXPECT_DOUBLE_EQ(normalizePlaybackStretch(2.5), 2.5);
  // Decimals beyond the third are cut, not rounded: rounding 1.23456 would give 1.235.
  EXPECT_DOUBLE_EQ(normalizePlaybackStretch(1.23456), 1.234);
  EXPECT_DOUBLE_EQ(playbackStretchForProfile(inferVideoPlaybackProfile(120)), 4);

  struct Case {
    std::vector<ProbedVideo> probes;
    std::set<std::string> selected;
    std::vector<double> options;
    double preferred;
  };
  // The options are real time plus the stretch of each selected video that could be read, without
  // duplicates: 60 fps adds 2 and 120 fps adds 4. The preferred speed is the slow one only when
  // the fast videos agree on it. With 60 and 120 they ask for 2 and 4, so real time is preferred;
  // with 60 and 59.94 both ask for 2.
  const std::vector<Case> cases = {
      {{probed("a", 30), probed("b", 60)}, {"a", "b"}, {1, 2}, 2},
      {{probed("a", 60), probed("b", 120)}, {"a", "b"}, {1, 2, 4}, 1},
      {{probed("a", 60), probed("b", 59.94)}, {"a", "b"}, {1, 2}, 2},
      {{probed("a", 60), probed("b", 120)}, {"a"}, {1, 2}, 2},  // an unselected video offers nothing
      {{probed("a", std::nullopt), probed("b", 25)}, {"a", "b"}, {1}, 1},
  };
  for (const auto& c : cases) {
    // The doubles are compared exactly, which works because the stretches are normalised first. If
    // 59.94 fps stayed at 1.998, the third case would offer three speeds instead of two.
    EXPECT_EQ(playbackOptions(c.probes, c.selected), c.options);
    EXPECT_EQ(defaultPlaybackStretch(c.probes, c.selected), c.preferred);
  }
  const auto en = testing::appTexts("en");
  EXPECT_EQ(playbackLabel(*en, 1), "Real time");
  EXPECT_EQ(playbackLabel(*en, 2), "1/2 speed");
}

TEST(VideoExportChoicesTest, InvalidScalePointsAndMp4Names) {
  // The results fit a rule on the slope between two points, video time over measurement time. From
  // (1s, 2s) to (0s, 0s) both times fall, the slope is 2 and the points pass. From (1s, 4s) to
  // (3s, 2s) the slope is -1, and with equal measurement times there is none, so both are invalid.
  // Fewer than two points have no slope to judge.
  const std::vector<std::pair<std::vector<SyncPoint>, bool>> syncs = {
      {{}, false},
      {{{1s, 2s}}, false},
      {{{1s, 2s}, {0s, 0s}}, false},
      {{{1s, 2s}, {3s, 4s}}, false},
      {{{1s, 2s}, {1s, 4s}}, true},  // equal measurement times
      {{{1s, 4s}, {3s, 2s}}, true},  // video time falls
      {{{3s, 2s}, {1s, 4s}}, true},  // measurement time falls
  };
  for (const auto& [points, invalid] : syncs) EXPECT_EQ(usesInvalidScalePoint(VideoSync(points)), invalid) << points.size();

  // An mp4 ending counts in either case and is left as typed. After any other ending .mp4 is
  // added, not swapped in, so the part after the dot in my.walk is not lost.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"/out/a.mp4", "/out/a.mp4"}, {"/out/a.MP4", "/out/a.MP4"}, {"/out/a", "/out/a.mp4"},
      {"/out/a.avi", "/out/a.avi.mp4"}, {"/out/my.walk", "/out/my.walk.mp4"}};
  for (const auto& [in, out] : names) EXPECT_EQ(withMp4Extension(in), std::filesystem::path(out));
}

TEST(VideoExportChoicesTest, StoredSyncIsFoundByFileNameAndFailuresAreDetailed) {
  VideoSyncMetadata entry;
  entry.filename = "side.mp4";
  entry.videoSync = VideoSync({{1s, 2s}});
  const TesmarMetadata metadata({entry}, std::nullopt, nullptr);
  // The stored entry holds a bare file name, so side.mp4 is matched whatever folder it now lies
  // in. A video without an entry still becomes a choice, with an empty sync, and the choices keep
  // the order of the paths.
  const auto choices = videoChoicesFor({"/videos/2024/side.mp4", "/videos/front.mp4"}, metadata);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].videoSync, entry.videoSync);
  EXPECT_TRUE(choices[1].videoSync.syncPoints().empty());

  EXPECT_EQ(failureDetails(std::nullopt), "");
  VideoExportFailure failure = videoExportFailure("broke");
  failure.returnCode = 1;
  // A field that is set but empty is left out like one that is not set, so no "command=" appears
  // below. The text starts with a space and can follow another message directly; without a failure
  // it is empty.
  failure.command = "";
  failure.failureStack = "line";
  EXPECT_EQ(failureDetails(failure), " message=broke | returnCode=1 | failureStack=line");
}

TEST(VideoExportCancellationTest, TheSessionIsCancelledExactlyOnceInEitherOrder) {
  // A session can only be cancelled once its id is known. If cancel comes first, the request is
  // remembered and sent when sessionStarted delivers 7; if the session comes first, its start
  // alone sends nothing and cancel sends the id at once.
  for (const bool cancelFirst : {true, false}) {
    SCOPED_TRACE(cancelFirst);
    std::vector<int> cancelled;
    auto cancellation = TesmarVideoExportCancellation::create([&](int id) -> QCoro::Task<> {
      cancelled.push_back(id);
      co_return;
    });
    if (cancelFirst) {
      testing::runTask(cancellation->cancel());
      testing::runTask(cancellation->cancel());
      EXPECT_TRUE(cancelled.empty());
      testing::runTask(cancellation->sessionStarted(7));
    } else {
      testing::runTask(cancellation->sessionStarted(7));
      EXPECT_TRUE(cancelled.empty());
      testing::runTask(cancellation->cancel());
    }
    // One more cancel after the id was sent must not send it again. The drain lets a queued second
    // call reach the list before the comparison.
    testing::runTask(cancellation->cancel());
    testing::drainEvents();
    EXPECT_EQ(cancelled, std::vector<int>{7});
    EXPECT_TRUE(cancellation->requested());
  }
}

TEST(VideoExportCancellationTest, EveryCallerWaitsForTheOneCancellation) {
  // Keeps the cancel callback suspended, so the test can look at the callers while the
  // cancellation is still under way.
  Completer<bool> release;
  int calls = 0;
  auto cancellation = TesmarVideoExportCancellation::create([&](int) -> QCoro::Task<> {
    ++calls;
    co_await release.future();
  });
  testing::runTask(cancellation->sessionStarted(3));
  // The handle is an argument, not a capture: arguments are copied into the coroutine frame, while
  // the captures of this temporary lambda would be gone after the statement, before the coroutine
  // ends.
  testing::Pending<bool> first([](auto c) -> QCoro::Task<bool> { co_await c->cancel(); co_return true; }(cancellation));
  testing::Pending<bool> second([](auto c) -> QCoro::Task<bool> { co_await c->cancel(); co_return true; }(cancellation));
  testing::drainEvents();
  EXPECT_FALSE(first.done());
  // The second caller must not return early just because a cancellation was already sent. It waits
  // for the same one, so both finish after release while the callback has run once.
  EXPECT_FALSE(second.done());
  release.complete(true);
  EXPECT_TRUE(first.waitDone(2s));
  EXPECT_TRUE(second.waitDone(2s));
  EXPECT_EQ(calls, 1);
}

// Answers each video's read from a table: frame rate, a failure, or never.
struct ScriptedReader {
  std::map<std::string, std::optional<double>> fps;  // none: fails
  std::set<std::string> hanging;
  std::set<std::string> librariesMissing;
  int reads = 0;
  // The tables are read when a video is read, not when the reader is made. A test can therefore
  // change fps between the first probes and a retry, and the dialog sees the new answers through
  // the reader it already has.
  MetadataReader reader() {
    return [this](std::filesystem::path file) -> QCoro::Task<Result<VideoExportFailure, VideoMetadata>> {
      ++reads;
      const auto name = file.filename().string();
      if (hanging.count(name)) {
        // Nothing completes this object, so the read stays suspended and the dialog can only get
        // past it by its own timeout.
        Completer<bool> never;
        co_await never.future();
      }
      // A name missing from the table reads at 25 fps; a name present without a rate fails. Tests
      // only list the videos that matter to them.
      const auto rate = fps.count(name) ? fps[name] : std::optional<double>(25);
      if (librariesMissing.count(name)) {
        auto failure = videoExportFailure("FFmpeg libraries unavailable: libavformat.so.59");
        // The failure carries the library both inside its message and as structured data, so a
        // test can tell which of the two the dialog shows.
        failure.missingLibrary = SharedLibraryFailure{SharedLibraryFailureKind::libraryMissing, "libavformat.so.59", {}, {}};
        co_return Failure(std::move(failure));
      }
      if (!rate) co_return Failure(videoExportFailure("Could not parse metadata"));
      auto metadata = testing::fakeMetadata(file, 10s);
      metadata.frameRate = *rate;
      co_return Success(metadata);
    };
  }
};

// The default sync has one point, so it is neither empty nor able to count as an invalid scale,
// which takes two points.
std::vector<VideoChoice> choicesNamed(std::initializer_list<const char*> names, VideoSync sync = VideoSync({{0s, 0s}})) {
  std::vector<VideoChoice> choices;
  for (const char* name : names) choices.push_back({std::filesystem::path("/videos") / name, sync});
  return choices;
}

// Looks the box up on each call instead of keeping a pointer, so a check after a click sees the
// box the dialog has at that moment. The name holds the full path, which matches the /videos
// folder that choicesNamed uses.
QCheckBox* boxOf(QWidget* dialog, const std::string& name) {
  return dialog->findChild<QCheckBox*>(QString::fromStdString("tesmar-export-camera-/videos/" + name));
}

class VideoExportDialogTest : public ::testing::Test {
 protected:
  // Returns only after the reads have ended, so it does not suit a script with hanging videos: the
  // clock stands still here and the timeout would not come.
  std::unique_ptr<TesmarVideoExportSettingsDialog> open(std::vector<VideoChoice> choices) {
    auto dialog = std::make_unique<TesmarVideoExportSettingsDialog>(std::move(choices), script.reader(), "took too long",
                                                                    "could not be read", nullptr, &clock);
    dialog->show();
    EXPECT_TRUE(waitUntil([&] { return dialog->probesDone(); }));
    return dialog;
  }
  QPushButton* exportButton(QWidget* dialog) {
    return dialog->findChild<QPushButton*>(TesmarVideoExportSettingsDialog::kExportButton);
  }
  ScriptedReader script;
  VirtualClock clock;
};

TEST_F(VideoExportDialogTest, SixVideosWithOneUnreadableAndTheFourCameraLimit) {
  script.fps["3.mp4"] = std::nullopt;
  auto dialog = open(choicesNamed({"1.mp4", "2.mp4", "3.mp4", "4.mp4", "5.mp4", "6.mp4"}));
  // 3.mp4 is among the first four but cannot be read, and 5.mp4 is not drawn in to replace it.
  // Three videos are selected and one of the four places stays free for the click below.
  EXPECT_EQ(dialog->selectedPaths(), (std::set<std::string>{"/videos/1.mp4", "/videos/2.mp4", "/videos/4.mp4"}));
  EXPECT_FALSE(boxOf(dialog.get(), "3.mp4")->isEnabled());
  EXPECT_TRUE(dialog->findChild<QPushButton*>(TesmarVideoExportSettingsDialog::kRetryButton));
  ASSERT_TRUE(boxOf(dialog.get(), "5.mp4")->isEnabled());
  boxOf(dialog.get(), "5.mp4")->click();
  testing::drainEvents();
  // The fourth selection fills the limit, so the remaining unselected box is locked. Selected
  // boxes stay enabled, otherwise no place could be freed again.
  EXPECT_FALSE(boxOf(dialog.get(), "6.mp4")->isEnabled());
  EXPECT_TRUE(boxOf(dialog.get(), "1.mp4")->isEnabled());
  testing::saveScreenshot(dialog.get(), "video_export_settings");

  // The dialog's coroutine is started before the click, so that it is already waiting when the
  // selection is made.
  testing::Pending<std::optional<TesmarVideoExportSelection>> result(dialog->run());
  exportButton(dialog.get())->click();
  ASSERT_TRUE(result.waitDone(2s));
  ASSERT_TRUE(result.value());
  std::vector<std::string> chosen;
  for (const auto& video : result.value()->videos) chosen.push_back(video.choice.file.filename().string());
  EXPECT_EQ(chosen, (std::vector<std::string>{"1.mp4", "2.mp4", "4.mp4", "5.mp4"}));
  EXPECT_EQ(result.value()->preset, VideoExportPreset::best);
}

TEST_F(VideoExportDialogTest, NothingReadableDisablesExportUntilARetrySucceeds) {
  script.fps = {{"a.mp4", std::nullopt}, {"b.mp4", std::nullopt}};
  auto dialog = open(choicesNamed({"a.mp4", "b.mp4"}));
  EXPECT_TRUE(dialog->selectedPaths().empty());
  EXPECT_FALSE(exportButton(dialog.get())->isEnabled());
  auto* failure = dialog->findChild<QLabel*>();
  ASSERT_TRUE(failure);
  script.fps = {{"a.mp4", std::nullopt}, {"b.mp4", 60}};
  dialog->findChild<QPushButton*>(TesmarVideoExportSettingsDialog::kRetryButton)->click();
  // This wait relies on the retry marking the probes as unfinished before the click returns;
  // otherwise it would pass at once on the old results.
  ASSERT_TRUE(waitUntil([&] { return dialog->probesDone(); }));
  // The selection was empty: the readable video is taken, and its speed is the default.
  EXPECT_EQ(dialog->selectedPaths(), (std::set<std::string>{"/videos/b.mp4"}));
  EXPECT_TRUE(exportButton(dialog.get())->isEnabled());
  EXPECT_EQ(dialog->playbackStretch(), 2);
  // Both videos failed the first time, so the retry reads both again: 2 + 2 = 4.
  EXPECT_EQ(script.reads, 4);
}

TEST_F(VideoExportDialogTest, MissingVideoLibrariesAreNamedInTheCataloguesWords) {
  script.librariesMissing = {"a.mp4"};
  auto dialog = open(choicesNamed({"a.mp4", "b.mp4"}));
  EXPECT_EQ(dialog->selectedPaths(), (std::set<std::string>{"/videos/b.mp4"}));
  EXPECT_FALSE(boxOf(dialog.get(), "a.mp4")->isEnabled());
  // The message label has no name to search for, so the texts of all labels are gathered. The
  // localised sentence with the library name must be there and the reader's raw message must not.
  QStringList shown;
  for (auto* label : dialog->findChildren<QLabel*>()) shown << label->text();
  EXPECT_TRUE(shown.contains("Videos need FFmpeg, which is not installed (libavformat.so.59 is missing).")) << shown.join(" | ").toStdString();
  EXPECT_FALSE(shown.contains("FFmpeg libraries unavailable: libavformat.so.59"));
}

TEST_F(VideoExportDialogTest, ARetryKeepsAVideoThatNowReadsUnselected) {
  script.fps = {{"a.mp4", 30}, {"b.mp4", std::nullopt}};
  auto dialog = open(choicesNamed({"a.mp4", "b.mp4"}));
  // b.mp4 can be read now, but the selection already holds a.mp4, so the retry leaves it alone.
  // Only an empty selection is filled after a retry, as the test with two unreadable videos shows.
  script.fps = {{"a.mp4", 30}, {"b.mp4", 60}};
  dialog->retryProbes();
  ASSERT_TRUE(waitUntil([&] { return dialog->probesDone(); }));
  EXPECT_EQ(dialog->selectedPaths(), (std::set<std::string>{"/videos/a.mp4"}));
  boxOf(dialog.get(), "b.mp4")->click();
  testing::drainEvents();
  // 30 and 60 fps: real time and half speed, half speed by default.
  EXPECT_EQ(dialog->playbackStretch(), 2);
  // The box's object name carries the current stretch with one decimal. After the choice below it
  // is found under 1.0, so it is looked up again instead of using the old pointer.
  auto* speed = dialog->findChild<QComboBox*>("tesmar-export-speed-2.0");
  ASSERT_TRUE(speed);
  ASSERT_EQ(speed->count(), 2);
  EXPECT_EQ(speed->itemText(0), "Real time");
  EXPECT_EQ(speed->itemText(1), "1/2 speed");
  speed->setCurrentIndex(0);
  testing::drainEvents();
  EXPECT_EQ(dialog->playbackStretch(), 1);
  EXPECT_TRUE(dialog->findChild<QComboBox*>("tesmar-export-speed-1.0"));
  auto* quality = dialog->findChild<QComboBox*>(TesmarVideoExportSettingsDialog::kQuality);
  quality->setCurrentIndex(1);
  EXPECT_EQ(dialog->preset(), VideoExportPreset::fastest);
}

TEST_F(VideoExportDialogTest, AReadThatHangsTimesOutAndWarningsFollowTheSelection) {
  script.hanging = {"slow.mp4"};
  std::vector<VideoChoice> choices = {{"/videos/slow.mp4", VideoSync()},
                                      {"/videos/bad.mp4", VideoSync({{1s, 1s}, {1s, 3s}})}};
  // The dialog is built here and not by open(), because open() waits for reads that cannot finish
  // before the clock is moved.
  auto dialog = std::make_unique<TesmarVideoExportSettingsDialog>(choices, script.reader(), "took too long",
                                                                  "could not be read", nullptr, &clock);
  dialog->show();
  testing::drainEvents();
  // The drain has let the other read go ahead, but one hanging read is enough to keep the probes
  // unfinished.
  EXPECT_FALSE(dialog->probesDone());
  // Moving the virtual clock ends the hanging read without real waiting. The video then counts as
  // unreadable and stays out of the selection, while the other video's result is kept.
  clock.advance(TesmarVideoExportSettingsDialog::kProbeTimeout);
  ASSERT_TRUE(waitUntil([&] { return dialog->probesDone(); }));
  EXPECT_EQ(dialog->selectedPaths(), (std::set<std::string>{"/videos/bad.mp4"}));
  bool timeoutShown = false;
  for (auto* label : dialog->findChildren<QLabel*>()) timeoutShown = timeoutShown || label->text() == "took too long";
  EXPECT_TRUE(timeoutShown);
  // The selected video has an invalid scale point; the unselected one without sync warns nothing.
  EXPECT_TRUE(dialog->findChild<QWidget*>(TesmarVideoExportSettingsDialog::kInvalidScaleWarning));
  EXPECT_FALSE(dialog->findChild<QWidget*>(TesmarVideoExportSettingsDialog::kMissingSyncWarning));
}

// An engine whose preparation and run the test ends.
struct FakeEngine {
  Completer<bool> prepared;
  // Filled when the page calls prepare, so a page must be open before a test calls it; calling an
  // empty std::function throws.
  std::function<void(double)> prepareProgress;
  Result<VideoExportFailure, TesmarCompositeVideoExportSpec> preparation = Success(TesmarCompositeVideoExportSpec{});
  Completer<bool> runFinished;
  // Empty means success with /out/walk.mp4. It is read after runFinished completes, so a test sets
  // it before that.
  std::optional<Result<VideoExportFailure, std::filesystem::path>> runOutcome;
  std::function<bool()> isCancelled;
  std::function<void(const OverlayExportProgress&)> onProgress;
  std::function<void(int)> onSessionStarted;
  bool runStarted = false;
  std::vector<int> cancels;
  std::vector<QUrl> opened;

  TesmarVideoExportPage::Engine engine() {
    TesmarVideoExportPage::Engine e;
    e.prepare = [this](PreparationProgress progress, std::shared_ptr<TesmarIoMagician>,
                       TesmarCompositeVideoExportRequest) -> QCoro::Task<Result<VideoExportFailure, TesmarCompositeVideoExportSpec>> {
      prepareProgress = progress;
      // The copy shares its state with the member, so completing prepared resumes this wait. The
      // preparation result is read only afterwards, which lets a test choose it up to that moment.
      auto wait = prepared;
      co_await wait.future();
      co_return preparation;
    };
    e.run = [this](std::function<bool()> cancelled, std::function<void(const VideoExportFailure&)>,
                   std::function<void(const OverlayExportProgress&)> progress, std::function<void(int)> started,
                   std::filesystem::path, TesmarCompositeVideoExportSpec) -> QCoro::Task<Result<VideoExportFailure, std::filesystem::path>> {
      // The flag is set before the callbacks are stored, but nothing suspends in between. A test
      // that sees runStarted from outside can therefore use all of them.
      runStarted = true;
      isCancelled = cancelled;
      onProgress = progress;
      onSessionStarted = started;
      auto wait = runFinished;
      co_await wait.future();
      co_return runOutcome.value_or(Success(std::filesystem::path("/out/walk.mp4")));
    };
    e.cancelSession = [this](int id) -> QCoro::Task<> {
      cancels.push_back(id);
      co_return;
    };
    // Records the address and reports success, so no file manager opens during the tests.
    e.openUrl = [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
    return e;
  }
};

class VideoExportPageTest : public ::testing::Test {
 protected:
  TesmarVideoExportPage* open() {
    auto request = testing::exportRequest("/data/walk.tesmar", {testing::videoSource("/videos/a.mp4")});
    auto* page = new TesmarVideoExportPage(request, "/out/walk.mp4", nullptr, fake.engine());
    // The stack becomes the page's parent and frees it with itself, which is why a plain pointer
    // is returned.
    stack.addWidget(page);
    stack.resize(900, 600);
    stack.show();
    page->onClose = [this] { closed = true; };
    // After this drain the page has called prepare, which the tests that report progress right
    // after open() rely on.
    testing::drainEvents();
    return page;
  }
  QString heading(TesmarVideoExportPage* page) {
    return page->findChild<QLabel*>(TesmarVideoExportPage::kHeading)->text();
  }
  QPushButton* button(TesmarVideoExportPage* page, const char* name) { return page->findChild<QPushButton*>(name); }

  // Declared before the stack and so destroyed after it: the page goes while the engine it calls
  // still exists.
  FakeEngine fake;
  QStackedWidget stack;
  bool closed = false;
};

TEST_F(VideoExportPageTest, ProgressFramesAndTheSavedResult) {
  auto* page = open();
  EXPECT_EQ(heading(page), "Preparing TESMAR data…");
  fake.prepareProgress(0.5);
  testing::drainEvents();
  EXPECT_DOUBLE_EQ(page->progress(), 0.5);
  fake.prepared.complete(true);
  ASSERT_TRUE(waitUntil([&] { return fake.runStarted; }));
  EXPECT_EQ(heading(page), "Rendering and encoding video…");
  // The frame label does not exist until the engine reports frames; the report below, 15 of 60,
  // matches its fraction of 0.25.
  EXPECT_FALSE(page->findChild<QLabel*>(TesmarVideoExportPage::kFrameProgress));
  fake.onProgress({0.25, 15, 60});
  testing::drainEvents();
  EXPECT_EQ(page->findChild<QLabel*>(TesmarVideoExportPage::kFrameProgress)->text(), "Frame 15 of 60");
  testing::saveScreenshot(&stack, "video_export_encoding");
  fake.runFinished.complete(true);
  ASSERT_TRUE(waitUntil([&] { return page->stage() == TesmarVideoExportPage::Stage::completed; }));
  EXPECT_EQ(heading(page), "Analysis video saved");
  EXPECT_EQ(page->findChild<QLabel*>(TesmarVideoExportPage::kMessage)->text(), "/out/walk.mp4");
  testing::saveScreenshot(&stack, "video_export_saved");
  button(page, TesmarVideoExportPage::kOpenFolderButton)->click();
  ASSERT_EQ(fake.opened.size(), 1u);
  // The folder of the output file is opened, not the video itself: /out for /out/walk.mp4.
  EXPECT_EQ(fake.opened[0], QUrl::fromLocalFile("/out"));
  EXPECT_TRUE(page->allowsLeaving());
  button(page, TesmarVideoExportPage::kDoneButton)->click();
  EXPECT_TRUE(closed);
}

TEST_F(VideoExportPageTest, CancelPressedTwiceSendsOneCancellation) {
  auto* page = open();
  fake.prepared.complete(true);
  ASSERT_TRUE(waitUntil([&] { return fake.runStarted; }));
  // The id is known before the cancel here, so the first request can send it at once.
  fake.onSessionStarted(41);
  button(page, TesmarVideoExportPage::kCancelButton)->click();
  testing::drainEvents();
  EXPECT_EQ(heading(page), "Cancelling export…");
  EXPECT_FALSE(button(page, TesmarVideoExportPage::kCancelButton)->isEnabled());
  // The button is already disabled, so the second request goes straight to the page. Together with
  // allowsLeaving there are three requests, and still only one id may arrive.
  page->cancel();
  EXPECT_FALSE(page->allowsLeaving());  // back while cancelling stays on the page
  testing::drainEvents();
  EXPECT_EQ(fake.cancels, std::vector<int>{41});
  EXPECT_TRUE(fake.isCancelled());
  // The page stays in its cancelling stage until the run itself ends. The error that the cancelled
  // run returns is then shown as a cancellation, not as a failed export.
  fake.runOutcome = Failure(videoExportFailure("FFmpeg session was cancelled"));
  fake.runFinished.complete(true);
  ASSERT_TRUE(waitUntil([&] { return page->stage() == TesmarVideoExportPage::Stage::cancelled; }));
  EXPECT_EQ(heading(page), "Video export cancelled");
  EXPECT_EQ(page->findChild<QLabel*>(TesmarVideoExportPage::kMessage)->text(), "The incomplete output file was removed.");
}

TEST_F(VideoExportPageTest, CancelBeforeTheSessionStartsCancelsItWhenItIsReported) {
  auto* page = open();
  fake.prepared.complete(true);
  ASSERT_TRUE(waitUntil([&] { return fake.runStarted; }));
  EXPECT_FALSE(page->allowsLeaving());  // the back navigation starts the cancellation
  testing::drainEvents();
  EXPECT_EQ(page->stage(), TesmarVideoExportPage::Stage::cancelling);
  // There is no id to cancel yet, but the check given to the engine already answers true, so a run
  // that polls it can stop by itself. The id follows as soon as the session is reported.
  EXPECT_TRUE(fake.cancels.empty());
  EXPECT_TRUE(fake.isCancelled());
  fake.onSessionStarted(9);
  testing::drainEvents();
  EXPECT_EQ(fake.cancels, std::vector<int>{9});
  fake.runFinished.complete(true);  // even a success after the cancel counts as cancelled
  ASSERT_TRUE(waitUntil([&] { return page->stage() == TesmarVideoExportPage::Stage::cancelled; }));
}

TEST_F(VideoExportPageTest, CancelWhilePreparingStartsNoEncoderAndLogsNoMoreProgress) {
  testing::LogCapture logs(zelvoLog());
  auto* page = open();
  // The log is thinned: 0% is written, 20% is skipped and 30% is written again. The page's own
  // progress still takes each value, so it ends at 0.3.
  for (double f : {0.0, 0.2, 0.3}) fake.prepareProgress(f);
  page->cancel();
  // A report after the cancel changes neither the log nor the progress. The preparation then
  // succeeds, yet the page goes to cancelled without calling run.
  fake.prepareProgress(0.6);
  fake.prepared.complete(true);
  ASSERT_TRUE(waitUntil([&] { return page->stage() == TesmarVideoExportPage::Stage::cancelled; }));
  EXPECT_FALSE(fake.runStarted);
  EXPECT_TRUE(logs.contains("preparation progress=0%"));
  EXPECT_FALSE(logs.contains("preparation progress=20%"));
  EXPECT_TRUE(logs.contains("preparation progress=30%"));
  EXPECT_FALSE(logs.contains("preparation progress=60%"));
  EXPECT_DOUBLE_EQ(page->progress(), 0.3);
}

TEST_F(VideoExportPageTest, FailuresShowTheirMessageOrTheUnexpectedText) {
  for (const std::string message : {"TESMAR measurement contains no frames", ""}) {
    SCOPED_TRACE(message);
    // Each round needs Completers that have not been completed. Assigning keeps the object at the
    // same address, which the engine lambdas capture, and it has to happen before the new page is
    // opened.
    fake = FakeEngine();
    fake.preparation = Failure(videoExportFailure(message));
    auto* page = open();
    fake.prepared.complete(true);
    ASSERT_TRUE(waitUntil([&] { return page->stage() == TesmarVideoExportPage::Stage::failed; }));
    EXPECT_EQ(heading(page), "Video export failed");
    EXPECT_EQ(page->findChild<QLabel*>(TesmarVideoExportPage::kMessage)->text(),
              message.empty() ? QString("An unexpected error occurred") : QString::fromStdString(message));
    EXPECT_FALSE(page->findChild<QPushButton*>(TesmarVideoExportPage::kOpenFolderButton));
    if (message.empty()) testing::saveScreenshot(&stack, "video_export_failed");
    // removeWidget does not delete the page, so that is done by hand. If the old page stayed in
    // the stack it would also stay the current one, and the next page would not be shown.
    stack.removeWidget(page);
    delete page;
  }
}

TEST(VideoExportFlowTest, NoVideosShowNoDialog) {
  testing::LogCapture logs(zelvoLog());
  QWidget place;
  // The empty list of paths ends the flow at once, so the bare widget needs neither a navigator
  // nor a picker. runTask returning shows that nothing waits for a user.
  testing::runTask(startTesmarVideoExportFlow(&place, 1, 0, "/data/walk.tesmar", {}, nullptr, std::nullopt, false, false, {}));
  EXPECT_TRUE(logs.contains("Flow stopped because no video paths were supplied"));
  EXPECT_FALSE(testing::openDialog(TesmarVideoExportSettingsDialog::kObjectName));
}

TEST(VideoExportFlowTest, FromTheDialogThroughThePickerToThePage) {
  testing::ScriptedPicker picker;
  picker.dialogs->answers.push_back(QStringList{"/exports/walk.avi"});
  QStackedWidget stack;
  StackedPageNavigator navigator(&stack);
  // The flow is given only the place widget and finds the navigator and picker through its
  // ancestors. Both must be offered on the stack, with place inside it, before the flow starts.
  provideInTree<PageNavigator>(&stack, &navigator);
  picker.offerTo(&stack);
  auto* place = new QWidget();
  stack.addWidget(place);
  stack.show();
  FakeEngine fake;
  ScriptedReader script;
  RawTesmarMeasurementInformation info;
  // Everything the coroutine needs is passed by value, as it goes on long after this temporary
  // lambda is gone.
  testing::Pending<bool> flow([](QWidget* at, RawTesmarMeasurementInformation i, MetadataReader r,
                                 TesmarVideoExportPage::Engine e) -> QCoro::Task<bool> {
    co_await startTesmarVideoExportFlow(at, 1, 0, "/data/walk.tesmar", i, nullptr, std::nullopt, true, false,
                                        {"/videos/a.mp4", "/videos/b.mp4"}, r, e);
    co_return true;
  }(place, info, script.reader(), fake.engine()));
  auto* dialog = testing::openDialog(TesmarVideoExportSettingsDialog::kObjectName);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(waitUntil([&] { return static_cast<TesmarVideoExportSettingsDialog*>(dialog)->probesDone(); }));
  dialog->findChild<QPushButton*>(TesmarVideoExportSettingsDialog::kExportButton)->click();
  // The second widget is the export page, pushed on top of place once the picker has answered.
  ASSERT_TRUE(waitUntil([&] { return stack.count() == 2; }));
  ASSERT_EQ(picker.dialogs->calls.size(), 1u);
  EXPECT_EQ(picker.dialogs->calls[0].title, "Export video with TESMAR data");
  // The suggestion is built from the measurement's file name: walk.tesmar becomes walk plus
  // _tesmar_video.mp4.
  EXPECT_EQ(picker.dialogs->calls[0].suggestedName, "walk_tesmar_video.mp4");
  EXPECT_EQ(picker.dialogs->calls[0].extensions, QStringList{"mp4"});
  auto* page = dynamic_cast<TesmarVideoExportPage*>(stack.widget(1));
  ASSERT_TRUE(page);
  fake.prepared.complete(true);
  ASSERT_TRUE(waitUntil([&] { return fake.runStarted; }));
  fake.runFinished.complete(true);
  ASSERT_TRUE(waitUntil([&] { return page->stage() == TesmarVideoExportPage::Stage::completed; }));
  // The engine returned /out/walk.mp4, so the message shows the path the page was given: the
  // picked walk.avi with .mp4 added.
  EXPECT_EQ(page->findChild<QLabel*>(TesmarVideoExportPage::kMessage)->text(), "/exports/walk.avi.mp4");
  // The flow lasts as long as the page, not just the export, so it is still running while the
  // result is shown.
  EXPECT_FALSE(flow.done());
  page->findChild<QPushButton*>(TesmarVideoExportPage::kDoneButton)->click();
  // Deferred deletes are otherwise left to a running event loop, so they are sent by hand here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the navigator frees the page
  EXPECT_TRUE(flow.waitDone(3s));
}

TEST(VideoExportTextsTest, AllLanguagesCarryTheExportTexts) {
  using T = const AppLocalizations&;
  // A row holds language, script, getter and the exact text. Chinese is listed with and without
  // Hant because the two differ in wording, such as 帧 and 幀, even where the speed text is the
  // same.
  testing::expectTexts({
      {"en", "", [](T t) { return t.videoExportFrameProgress(1, 1); }, "Frame 1 of 1"},
      {"en", "", [](T t) { return t.videoExportFractionSpeed(2); }, "1/2 speed"},
      {"en", "", [](T t) { return t.videoExportVideoDescription(1920, 1080, "30.0"); }, "1920×1080 • 30.0 fps"},
      {"de", "", [](T t) { return t.videoExportFractionSpeed(2); }, "1/2-fache Geschwindigkeit"},
      {"de", "", [](T t) { return t.exportTesmarVideo(); }, "Video mit TESMAR-Daten exportieren"},
      {"de", "", [](T t) { return t.videoExportVideoDescription(640, 480, "25.0"); }, "640×480 • 25.0 Bilder/s"},
      {"es", "", [](T t) { return t.videoExportFractionSpeed(4); }, "Velocidad de 1/4"},
      {"fr", "", [](T t) { return t.videoExportFractionSpeed(2); }, "Vitesse 1/2"},
      {"ja", "", [](T t) { return t.videoExportFractionSpeed(2); }, "1/2倍速"},
      {"ja", "", [](T t) { return t.videoExportFrameProgress(3, 30); }, "フレーム 3/30"},
      {"ko", "", [](T t) { return t.videoExportFractionSpeed(2); }, "1/2배속"},
      {"ko", "", [](T t) { return t.videoExportFrameProgress(3, 30); }, "프레임 3/30"},
      {"zh", "", [](T t) { return t.videoExportFractionSpeed(2); }, "1/2 倍速"},
      {"zh", "", [](T t) { return t.videoExportFrameProgress(3, 30); }, "第 3 帧，共 30 帧"},
      {"zh", "Hant", [](T t) { return t.videoExportFractionSpeed(2); }, "1/2 倍速"},
      {"zh", "Hant", [](T t) { return t.videoExportFrameProgress(3, 30); }, "第 3 幀，共 30 幀"},
      {"zh", "Hant", [](T t) { return t.videoExportVideoDescription(1, 2, "3.0"); }, "1×2 • 3.0 影格/秒"},
  });
  // Checks presence, not wording, so a language that lacks one of these texts is named in the
  // output. TESMAR has to appear untranslated in each language.
  for (const char* language : {"en", "de", "es", "fr", "ja", "ko", "zh"}) {
    const auto texts = testing::appTexts(language);
    for (const QString& text : {texts->exportTesmarVideo(), texts->videoExportPreparing(), texts->retry(),
                                texts->exportAction(), texts->openFolder(), texts->doneAction(),
                                texts->videoExportPartialFileRemoved()}) {
      EXPECT_FALSE(text.isEmpty()) << language;
    }
    EXPECT_TRUE(texts->exportTesmarVideo().contains("TESMAR")) << language;
    EXPECT_TRUE(texts->videoExportPreparing().contains("TESMAR")) << language;
  }
}

}  // namespace
}  // namespace quantorium
