/*
 * Drives the preview page of a recorded measurement over real files in a temporary folder and
 * checks what it shows, what it writes back and when it lets the user leave. Two template
 * recordings are built once per run, and a test opens a copy of one, or a recording written for
 * it, in a PreviewHost, whose callbacks note what the page hands them. Clicks start work that ends
 * later, so a test first waits with pumpUntil for its result and then reads the file, the snack
 * bar or the noted calls. What a test wants the page to depend on has to be set on the host before
 * open(). A few tests need no page and check the plain helpers behind it: the area selection, the
 * filter input and the chart ranges.
 */
#include "preview_video/tesmar_measurement_preview.h"

#include <QCheckBox>
#include <QDialog>
#include <QTableWidget>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <regex>
#include <set>
#include <tuple>
#include <sstream>

#include <mask_fixtures.h>
#include <temp_dir.h>
#include <tesmar_measurement_fixtures.h>
#include <test_support.h>
#include <widget_test_support.h>

#include "mask_editor/mask_file_saving.h"
#include "mask_model/mask_for_measurement.h"
#include "recording/tesmar_metadata_rewrite.h"
#include "recording/live_recording_cumulative_results.h"
#include "fake_video_player.h"
#include "preview_fakes.h"
#include "preview_video/tesmar_chart_pages.h"
#include "preview_video/tesmar_timeshift_screen.h"
#include "preview_video/video_sync_overview_dialog.h"
#include "core/measurement_file_names.h"
#include "chart_views/archive_charts_pane.h"
#include "chart_views/chart_loaded_page.h"
#include "foundation/persisted_state_store.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"
#include "chart_views/tesmar_visualization_tile.h"
#include "core/app_config.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/widget_tree.h"
#include "widgets/palette_editor.h"
#include "device_config/edit_configuration_page.h"
#include "preview_video/preview_edits.h"
#include "preview_video/preview_chart_items.h"
#include <QCheckBox>
#include "preview_video/archive_tesmar_area_selection.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_pages/tesmar_mask_page.h"
#include "foundation/detached_task.h"
#include "widgets/ui_texts.h"
#include "texts/localizations.h"
#include "tesmar_files/measurement_file_turns.h"
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

// Reads the file in binary so that two reads can be compared byte by byte, which shows that an
// action wrote nothing. A file that cannot be opened gives an empty string instead of an error.
std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Reads with a new reader without a cache on each call, so the summary is what the file holds now
// and not what the page read earlier. It throws because gtest's ASSERT macros cannot be used in a
// function that returns a value.
RawTesmarMeasurementInformation summaryOf(const std::filesystem::path& file) {
  auto read = testing::await(TesmarIoMagician::createNoCache()->rawInfo(file));
  if (read.isFailure()) throw std::runtime_error("cannot read " + file.string());
  return read.value();
}

// The one description of the device "TM-L" that both the recordings and the masks use. An area
// built on it therefore fits the recordings, while one built on another grid does not. The grid is
// 2 x 2, so cell indices run from 0 to 3.
const TesmarConfiguration& leftDevice() {
  static const auto configuration = testing::calibratedGridConfiguration("TM-L", 2, 2, "left");
  return configuration;
}

// A 2-device recording without cumulative results, and the same with them.
struct Recordings {
  // Writes the recording once and completes a copy of it, so the two templates hold the same
  // frames and differ by the cumulative results. A failure throws here, so the test that first
  // asks for the recordings fails instead of running on half a template.
  Recordings() {
    // Neighbouring frames and cells get different values, so a lost or shifted frame shows in a
    // frame-by-frame compare. Frame 49 gives cell 0 the value 49 and cell 1 the value 0, because
    // 50 % 50 is 0.
    const auto pattern = [](std::int64_t frame, int cell) { return static_cast<std::int16_t>((frame + cell) % 50); };
    const auto written = testing::await(testing::writeRecordedMeasurement(
        withoutResults, {{leftDevice(), 60, pattern}, {testing::calibratedGridConfiguration("TM-R", 2, 2, "right"), 60, pattern}}));
    if (written.isFailure()) throw std::runtime_error("cannot write the recording");
    // The copy has to be made before the results are added: they are written into the file that is
    // named, and withoutResults must stay without them.
    std::filesystem::copy_file(withoutResults, withResults);
    if (testing::await(ensureTesmarCumulativeResults(MeasurementFileTurns::create(), withResults)).isFailure()) throw std::runtime_error("no results");
  }
  // Gives a test a file of its own to change, beside the templates in the shared folder. Several
  // tests use the same name, such as "walk.tesmar", and loops reuse theirs; without
  // overwrite_existing the second copy would throw. A reused name also starts again from the
  // template's content.
  std::filesystem::path copy(const std::filesystem::path& from, const std::string& name) const {
    const auto to = dir.path() / name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }

  // Has to stay above the two paths, which are initialised from it in the order of declaration.
  testing::TempDir dir;
  std::filesystem::path withoutResults = dir.path() / "template_missing.tesmar";
  std::filesystem::path withResults = dir.path() / "template_complete.tesmar";
};

// Built at the first call and shared by the tests of the run, as writing the recording and
// computing its results need not be repeated. It is const: tests work on copies and leave the
// templates as they are.
const Recordings& recordings() {
  static const Recordings made;
  return made;
}

// The archive tab's stack with its navigator and snack bar.
struct PreviewHost {
  // The label "archive" is page 0 of the stack and stays there, so a count of 1 means that no
  // preview is open. The navigator and the snack bar are provided on the stack before a page is
  // pushed, so that a page can find them from its place in the tree.
  PreviewHost() {
    stack.resize(1100, 720);
    stack.addWidget(new QLabel("archive"));
    provideInTree<PageNavigator>(&stack, &navigator);
    SnackBarMessenger::provide(&stack, &snacks);
    stack.show();
  }
  // Deletes the open pages from the top down while the clock, the storage and the noted lists
  // still exist, since the callbacks given to a page point to this host. removeWidget() only takes
  // a page out of the stack, so it is deleted by hand. The events left over are run here too,
  // before the members go.
  ~PreviewHost() {
    while (stack.count() > 1) {
      QWidget* top = stack.widget(stack.count() - 1);
      stack.removeWidget(top);
      delete top;
    }
    testing::drainEvents();
  }

  // Builds the page's dependencies from the fields of the host and pushes the page. Without a
  // chartTile the fake chart page is used, which notes its inputs in tiles.made. Optional features
  // are wired up only if their field is filled at this moment, so filling exports, gaitRequests or
  // maskLibrary after open() has no effect on that page.
  TesmarMeasurementPreview* open(const std::filesystem::path& file, MeasurementChartPageFactory chartTile = {}) {
    TesmarMeasurementPreview::Dependencies deps{
        .chartTile = chartTile ? std::move(chartTile) : tiles.factory(),
        .refreshIndex = [this](std::string path) -> QCoro::Task<> {
          // A QCoro task starts running when it is called, so the path is noted even before the
          // page awaits the result.
          indexed.push_back(std::move(path));
          co_return;
        },
        .appBar = {},
        .clock = &clock,
        .videoPaths = [this](const RawTesmarMeasurementInformation&) { return videos; },
        .saveVideoPaths =
            [this](const std::string& id, std::vector<std::string> paths) {
              savedIds.push_back(id);
              // The list is copied into saves before it is moved into videos; the other way round,
              // saves would receive the emptied vector. As videoPaths returns videos, the page
              // reads back what it has stored when it loads again.
              saves.push_back(paths);
              videos = std::move(paths);
            },
        .storage = storage,
        .videoPlayers = [](const std::filesystem::path&) -> std::shared_ptr<PlaybackVideoPlayer> {
          return std::make_shared<testing::FakeVideoPlayer>();
        },
        .timeshiftChartPage = timeshiftPages.factory(),
        .exportDisplay = {},
    };
    deps.identificationSettings = identificationSettings;
    deps.maskLibrary = maskLibrary;
    // The pointer is both the switch and the record: while it is null the page gets no export
    // callback, and once set it collects the requests. gaitRequests below works the same way.
    if (exports) {
      deps.exportAs = [this](QWidget*, const std::filesystem::path& file, std::function<void(bool)> onBusyChanged,
                             std::optional<TesmarMetadata> shown) {
        exports->push_back({file, std::move(onBusyChanged), std::move(shown)});
      };
    }
    if (gaitRequests) {
      deps.openGaitAnalysis = [this](QWidget*, const std::filesystem::path& file, std::vector<std::string> devices) {
        gaitRequests->emplace_back(file, std::move(devices));
      };
    }
    // The context for the mask pages is given only along with a library, so a host without one
    // leaves the page without both.
    if (maskLibrary) deps.maskPagesContext = [this] { return MaskPagesContext{.storage = storage}; };
    deps.maskCalculationSettings = maskSettings;
    deps.turns = turns;
    auto* page = new TesmarMeasurementPreview(file, std::move(deps));
    navigator.push(page);
    preview = page;
    return page;
  }
  // Waits until the page has read its file, for at most 30 s. It gives false if the page is
  // already gone, because preview turns null then, and also if the page ended in its error view.
  bool loaded() { return preview && pumpUntil([&] { return preview->view() == TesmarMeasurementPreview::View::loaded; }, 30s); }
  bool popped() const { return stack.count() == 1; }
  // Looks an item up by its object name and gives null if the app bar does not have it, which is
  // how tests see that an item is not offered. The app bar itself is null while the page loads and
  // in the error view, so this may be called only once loaded() has given true.
  QToolButton* item(const char* name) const { return preview->appBar()->findChild<QToolButton*>(name); }
  void pressBack() { QTest::mouseClick(item(TesmarMeasurementPreview::kBackItem), Qt::LeftButton); }
  // Runs virtual time on while the condition does not hold.
  bool runUntil(const std::function<bool()>& condition) {
    // Each check moves the virtual clock on by 100 ms, so a wait of 10 s on that clock is over
    // after 100 checks. Waits that the page measures on this clock do not end under a plain
    // pumpUntil, which leaves the clock alone.
    return pumpUntil([&] {
      clock.advance(100ms);
      return condition();
    }, 60s);
  }
  // A hidden label counts as no message, so comparing with an empty string checks that nothing is
  // being said, even if the label still holds an old text.
  QString snack() const { return snacks.label()->isVisibleTo(&stack) ? snacks.label()->text() : QString(); }

  // The order of these members matters. The navigator and the snack bar take the stack, the snack
  // bar takes the clock and storage takes the path of storageDir, so each of them stands below
  // what it uses and is destroyed before it.
  VirtualClock clock;
  QStackedWidget stack;
  StackedPageNavigator navigator{&stack};
  SnackBarOverlay snacks{&stack, clock};
  testing::FakeChartPages tiles;
  std::vector<std::string> indexed;
  std::vector<std::string> videos;  // the measurement's videos
  std::vector<std::vector<std::string>> saves;
  std::vector<std::string> savedIds;
  testing::TempDir storageDir;
  FileStorageRepository storage{StorageAppConfig().withRoot(DirEntry{"/unused", storageDir.path().string(), false}),
                                storageDir.path()};
  testing::FakeChartPages timeshiftPages;
  std::shared_ptr<MeasurementFileTurns> turns = MeasurementFileTurns::create();
  // Becomes null when the page is deleted. The plain pointer that open() returns dangles after a
  // pop, so code that runs when the page may be gone has to ask this one.
  QPointer<TesmarMeasurementPreview> preview;
  std::function<MeasurementIdentificationSettingsState()> identificationSettings;
  std::shared_ptr<TesmarMaskRepository> maskLibrary;
  std::shared_ptr<MaskCalculationSettingsCubit> maskSettings;
  // Where the chart pages keep their toolbar choices.
  std::shared_ptr<PersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  struct ExportRequest {
    std::filesystem::path file;
    std::function<void(bool)> onBusyChanged;
    std::optional<TesmarMetadata> shown;
  };
  std::shared_ptr<std::vector<ExportRequest>> exports;
  std::shared_ptr<std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>> gaitRequests;
};

// Opening is asynchronous, so the loading view can be checked straight after open(), before any
// event has run. The host's maskLibrary and identificationSettings are left unset, and that is
// what leaves the two items disabled; the tests of masks and edits fill them in and find the items
// usable.
TEST(TesmarMeasurementPreviewTest, OpensARecordedFileWithHeaderTileAndAppBar) {
  PreviewHost host;
  const auto file = recordings().copy(recordings().withResults, "walk.tesmar");
  auto* page = host.open(file);
  // While the summary is read the page is a placeholder without an app bar.
  EXPECT_EQ(page->view(), TesmarMeasurementPreview::View::loading);
  EXPECT_EQ(page->appBar(), nullptr);
  ASSERT_TRUE(host.loaded());

  // One entry per device: the template was recorded with "TM-L" and "TM-R".
  EXPECT_EQ(page->info()->deviceToLastFrameNumber.size(), 2u);
  EXPECT_FALSE(page->missingCumulativeResults());
  ASSERT_NE(page->headerLine(), nullptr);
  EXPECT_EQ(page->headerLine()->toolTip(), QString::fromStdString("walk.tesmar  •  " + file.parent_path().string()));
  ASSERT_EQ(host.tiles.made.size(), 1u);
  EXPECT_EQ(host.tiles.made[0].measurementFile, file);
  EXPECT_EQ(host.tiles.made[0].title, "Preview");
  EXPECT_NE(host.tiles.made[0].ioMagician, nullptr);
  EXPECT_EQ(host.tiles.made[0].playback, nullptr);  // the tile keeps a playback of its own

  // Back works; so do the edits, but the identification's only with its slots, and the mask
  // selection is not there yet.
  EXPECT_TRUE(host.item(TesmarMeasurementPreview::kBackItem)->isEnabled());
  for (const auto& [name, enabled] : std::vector<std::pair<const char*, bool>>{
           {TesmarMeasurementPreview::kEditNoteItem, true},
           {TesmarMeasurementPreview::kMaskItem, false},
           {TesmarMeasurementPreview::kIdentificationItem, false},
           {TesmarMeasurementPreview::kActiveCellsItem, true},
           {TesmarMeasurementPreview::kPaletteItem, true}}) {
    ASSERT_NE(host.item(name), nullptr) << name;
    EXPECT_EQ(host.item(name)->isEnabled(), enabled) << name;
  }
  EXPECT_EQ(host.item(TesmarMeasurementPreview::kIdentificationItem)->text(), "Measurement\nidentification");
  testing::saveScreenshot(&host.stack, "measurement_preview");

  // Nothing pending: back pops at once, without a question.
  host.pressBack();
  EXPECT_TRUE(host.popped());
}

// The host's videos are empty for the first page and filled before the second is opened, so the
// same file is seen without and with the item. The first page is popped through the navigator to
// leave the stack as it was.
TEST(TesmarMeasurementPreviewTest, TheVideoExportItemShowsWithVideosAndOpensTheExportSettings) {
  PreviewHost host;
  const auto file = recordings().copy(recordings().withResults, "walk.tesmar");
  host.open(file);
  ASSERT_TRUE(host.loaded());
  EXPECT_EQ(host.item(TesmarMeasurementPreview::kExportVideoItem), nullptr);
  host.navigator.pop();
  testing::drainEvents();

  host.videos = {(file.parent_path() / "walk_side.mp4").string()};
  host.open(file);
  ASSERT_TRUE(host.loaded());
  auto* item = host.item(TesmarMeasurementPreview::kExportVideoItem);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text().replace('\n', ' '), "Export video with TESMAR data");
  QTest::mouseClick(item, Qt::LeftButton);
  auto* dialog = testing::openDialog("tesmar-video-export-settings");
  ASSERT_NE(dialog, nullptr);
  auto* box = dialog->findChild<QWidget*>(QString::fromStdString("tesmar-export-camera-" + host.videos[0]));
  // The dialog may add its rows after it has opened, so the box is looked up anew on each check.
  // Until this wait has succeeded the pointer can be null.
  ASSERT_TRUE(pumpUntil([&] {
    box = dialog->findChild<QWidget*>(QString::fromStdString("tesmar-export-camera-" + host.videos[0]));
    return box != nullptr;
  }));
  EXPECT_FALSE(box->isEnabled());  // the file is not there: it cannot be chosen
  dialog->reject();
  testing::drainEvents();
}

// Uses the tile the program uses in place of the fake one, so the chart really loads the recording
// and builds its toolbar. The steps depend on each other: the page has to be loaded before there
// is a tile, and the tile's mediator has a loaded page only once the chart has read its data.
TEST(TesmarMeasurementPreviewTest, TheRealTileShowsTheRecordingsChartPage) {
  {
    PreviewHost host;
    const auto file = recordings().copy(recordings().withResults, "charted.tesmar");
    TesmarUiSettings settings;
    settings.showAllOnOpen = true;
    settings.deviceNameForLegend = configStyleDeviceNameForLegend;
    const FileStorageRepository storage(
        StorageAppConfig().withRoot(DirEntry{"/unused", (recordings().dir.path() / "storage").string(), false}),
        recordings().dir.path());
    // The system clock: the chart's load overlays and playback run on real time here.
    auto* page = host.open(file, visualizationTilePages(settings, storage, host.store, host.turns));
    ASSERT_TRUE(host.loaded());
    auto* tile = dynamic_cast<TesmarVisualizationTile*>(page->chartTile());
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return tile->page()->mediator()->loadedPage() != nullptr; }, 60s));
    // Frames count from 0, so 60 frames end at number 59. The wait is needed because the playback
    // is initialised after the chart has loaded.
    EXPECT_EQ(tile->title()->text(), "Preview");
    // The chart page initialised the tile's own playback with the recording's 60 frames.
    ASSERT_TRUE(pumpUntil([&] { return tile->playback()->state().measurementStreamSource->maxFrameNumber() == 59; }, 30s));
    // "Chart controls" opens the chart's drawer, the one way to its time controls; the drawer's
    // close button shuts it and the item follows.
    auto* controls = host.item(TesmarMeasurementPreview::kChartControlsItem);
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(controls->text(), "Chart controls");
    // Counts a widget only while it is visible. A control inside the closed drawer may exist all
    // the same, so finding it by name alone would not tell whether the drawer is open.
    const auto drawn = [&](const char* name) {
      auto* widget = host.stack.findChild<QWidget*>(name);
      return widget && widget->isVisible() ? widget : nullptr;
    };
    EXPECT_EQ(drawn("showTimeControls"), nullptr);
    QTest::mouseClick(controls, Qt::LeftButton);
    QWidget* timeControls = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (timeControls = drawn("showTimeControls")) != nullptr; }, 10s));
    EXPECT_TRUE(page->chartControlsOpen());
    EXPECT_TRUE(controls->isChecked());
    // The click below toggles the option, so it has to be off before; if it were on, the click
    // would hide the time controls and the wait after it would fail.
    ASSERT_FALSE(tile->page()->toolbarCubit()->state().isShowTimeControlsEnabled);
    static_cast<QAbstractButton*>(timeControls)->click();
    EXPECT_TRUE(pumpUntil([&] { return tile->page()->toolbarCubit()->state().isShowTimeControlsEnabled; }, 10s));
    EXPECT_TRUE(pumpUntil([&] { return drawn("Play") != nullptr; }, 10s)) << "the time controls show";
    testing::saveScreenshot(&host.stack, "measurement_preview_chart_controls");
    QTest::mouseClick(static_cast<QAbstractButton*>(drawn("toolbarDrawerClose")), Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] { return drawn("showTimeControls") == nullptr && !controls->isChecked(); }, 10s));
    EXPECT_FALSE(page->chartControlsOpen());
    testing::drainEvents();
    testing::saveScreenshot(&host.stack, "measurement_preview_tile");
    host.pressBack();
    EXPECT_TRUE(host.popped());
  }
}

// A page that could not read its file has nothing to save, so it may be left at once. It has no
// app bar either, which is why the back item is looked up in the page itself and not through
// host.item().
TEST(TesmarMeasurementPreviewTest, AFileThatCannotBeReadShowsErrorAndBuildsNoGuard) {
  PreviewHost host;
  const auto file = recordings().dir.path() / "absent.tesmar";
  auto* page = host.open(file);
  ASSERT_TRUE(pumpUntil([&] { return page->view() == TesmarMeasurementPreview::View::error; }, 30s));
  EXPECT_TRUE(page->allowsLeaving());
  EXPECT_EQ(page->appBar(), nullptr);
  // Its way back is the back item alone.
  auto* back = page->findChild<QToolButton*>(TesmarMeasurementPreview::kBackItem);
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_TRUE(host.popped());
}

// "Error" comes with its reason, and the archive is told to read the file again so that its list
// marks it.
TEST(TesmarMeasurementPreviewTest, AnUnreadableFileTellsWhyAndIsReportedToTheArchive) {
  // Three kinds of failure have to give three different reasons: no file, a file that was never a
  // measurement, and a measurement that breaks off. For the last one a third of a real recording
  // is kept, so that its beginning is genuine and the rest is missing.
  const auto& dir = recordings().dir;
  const auto truncated = recordings().copy(recordings().withResults, "truncated.tesmar");
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 3);
  const auto garbage = dir.path() / "garbage.tesmar";
  std::ofstream(garbage, std::ios::binary) << std::string(4096, 'x');
  const struct {
    std::filesystem::path file;
    QString reason;
  } cases[] = {
      {dir.path() / "absent.tesmar", "The measurement file cannot be opened."},
      {garbage, "This file is not a measurement file."},
      {truncated, "The measurement file is corrupted and cannot be shown."},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file.filename().string());
    PreviewHost host;
    auto* page = host.open(file);
    ASSERT_TRUE(pumpUntil([&] { return page->view() == TesmarMeasurementPreview::View::error; }, 30s));
    auto* shown = page->findChild<QLabel*>(TesmarMeasurementPreview::kErrorReason);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), reason);
    // A separate wait, because the archive may be told after the view has already changed to the
    // error. The compare that follows also proves that it is told once and with the path of this
    // file.
    ASSERT_TRUE(pumpUntil([&] { return !host.indexed.empty(); }, 30s));
    EXPECT_EQ(host.indexed, std::vector<std::string>{file.string()});
  }
}

// Runs the question about an unsaved mask through its answers. Only "don't save" and a save that
// succeeds close the page; cancelling, dismissing the dialog or a save that fails leaves it open
// with the mask still applied. Each row starts from a fresh copy and a fresh host, so no answer
// affects the next.
TEST(TesmarMeasurementPreviewTest, APendingMaskIsSavedOrDroppedOnTheUsersWord) {
  struct Case {
    const char* what;
    const char* button;  // null: the dialog is closed without an answer
    bool fits;
    bool pops;
    bool maskInFile;
    QString snack;
  };
  const std::vector<Case> cases = {
      {"cancel", kMaskSaveCancelButton, true, false, false, ""},
      {"dismissed", nullptr, true, false, false, ""},
      {"don't save", kMaskSaveDeclineButton, true, true, false, ""},
      {"save", kMaskSaveSaveButton, true, true, true, ""},
      {"save a mask that does not fit", kMaskSaveSaveButton, false, false, false, "Error"},
  };
  const auto fitting = testing::maskOf({TesmarArea({testing::partOn(leftDevice(), {0, 1})}, "heel", "Heel")});
  // A device that the recording does not contain, with a grid of 3 x 5 instead of 2 x 2, so a mask
  // made on it finds no cells in the file.
  const auto other = testing::calibratedGridConfiguration("TM-X", 3, 5);
  const auto unfit = testing::maskOf({TesmarArea({testing::partOn(other, {0})}, "x", "X")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewHost host;
    const auto file = recordings().copy(recordings().withResults, "masked.tesmar");
    const auto before = bytesOf(file);
    auto* page = host.open(file);
    ASSERT_TRUE(host.loaded());
    page->applyArchiveMask(c.fits ? fitting : unfit, std::nullopt);
    // The call is more than a query: when something is pending it starts the leave sequence, which
    // opens the question looked up next. Nothing has been written at this point, as
    // applyArchiveMask() changes only the page.
    EXPECT_FALSE(page->allowsLeaving());  // the pop guard asks instead

    auto* dialog = testing::openDialog(kMaskSaveQuestionDialog);
    ASSERT_NE(dialog, nullptr);
    // A second back press while the question is open changes nothing.
    host.pressBack();
    EXPECT_TRUE(page->leaving());
    if (c.button) {
      QTest::mouseClick(testing::buttonNamed(dialog, c.button), Qt::LeftButton);
    } else {
      dialog->reject();
    }
    // The null test has to come first, since after a pop the page no longer exists and leaving()
    // cannot be asked. A page that stays open has finished its sequence when leaving() is false
    // again.
    ASSERT_TRUE(pumpUntil([&] { return !host.preview || !host.preview->leaving(); }, 30s));
    testing::drainEvents();
    EXPECT_EQ(host.popped(), c.pops);
    // The page pointer may be used only in this branch; when the page has been popped it dangles.
    if (!c.pops) {
      EXPECT_TRUE(page->archiveMaskApplied());
      EXPECT_EQ(host.snack(), c.snack);
    }
    const auto stored = summaryOf(file).metadata.mask();
    EXPECT_EQ(stored != nullptr, c.maskInFile);
    // Comparing the bytes is stricter than finding no mask: the file must not have been rewritten
    // at all, not even with the same content.
    if (!c.maskInFile) EXPECT_EQ(bytesOf(file), before);
    if (c.maskInFile) EXPECT_EQ(host.indexed, std::vector<std::string>{file.string()});
  }
}

// The mask is stored in the file before the page opens, so the areas shown come from the file and
// not from an edit on the page. The second pass copies the template over the same name, which
// removes the mask of the first, and then the tile has to get neither active areas nor outlines.
TEST(TesmarMeasurementPreviewTest, TheAreasOfTheFilesOwnMaskAreOutlinedOnItsPressureMaps) {
  const auto mask = testing::maskOf({TesmarArea({testing::partOn(leftDevice(), {0, 1})}, "heel", "Heel", 0xFF00AA00)});
  for (const bool withMask : {true, false}) {
    SCOPED_TRACE(withMask ? "a file with a mask" : "a file without one");
    PreviewHost host;
    const auto file = recordings().copy(recordings().withResults, "outlined.tesmar");
    if (withMask) {
      // Saves through the host's turns, the same object the page is given, and passes the mask
      // through maskForMeasurement so that it is matched with the devices of this file before it
      // is written.
      const auto saved = testing::await(saveMaskToTesmarFile(
          host.turns, file, mask, [](const auto& m, const MeasurementConfigurations& c) { return maskForMeasurement(m, c); }));
      ASSERT_TRUE(saved.isSuccess());
    }
    const FileStorageRepository storage(
        StorageAppConfig().withRoot(DirEntry{"/unused", (recordings().dir.path() / "storage").string(), false}),
        recordings().dir.path());
    auto* page = host.open(file, visualizationTilePages(TesmarUiSettings{}, storage, host.store, host.turns));
    ASSERT_TRUE(host.loaded());
    auto* tile = dynamic_cast<TesmarVisualizationTile*>(page->chartTile());
    ASSERT_NE(tile, nullptr);
    const auto& parameters = tile->parameters();
    if (!withMask) {
      EXPECT_TRUE(parameters.activeAreas.empty());
      EXPECT_FALSE(parameters.areasForBorderColor);
      continue;
    }
    ASSERT_EQ(parameters.activeAreas.size(), 1u);
    EXPECT_EQ(parameters.activeAreas[0].uuid(), "heel");
    // The tile gets the area twice: here as an active area without a colour, and below as an
    // outline that keeps its colour. Mixing up the two lists would show in this pair of checks.
    EXPECT_FALSE(parameters.activeAreas[0].colorAsArgb()) << "the active areas go without their colour";
    ASSERT_TRUE(parameters.areasForBorderColor);
    ASSERT_EQ(parameters.areasForBorderColor->size(), 1u);
    EXPECT_EQ((*parameters.areasForBorderColor)[0].colorAsArgb(), 0xFF00AA00u) << "the outlines in the area's colour";
    EXPECT_EQ((*parameters.areasForBorderColor)[0].areasForDevices()[0].activeCells().size(), 2u);
  }
}

// A file without cumulative results is completed on the way out. The first allowsLeaving() answers
// false and starts that work, and the page pops by itself when the work is done, without another
// press. Until then the page is locked and further attempts to leave are refused with the reason.
TEST(TesmarMeasurementPreviewTest, LeavingStoresMissingResultsWhileLockedThenPops) {
  PreviewHost host;
  const auto file = recordings().copy(recordings().withoutResults, "old.tesmar");
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());
  ASSERT_TRUE(page->missingCumulativeResults());
  EXPECT_FALSE(page->allowsLeaving());  // starts the leave sequence
  ASSERT_TRUE(page->busy());
  EXPECT_TRUE(page->locker()->locked());
  EXPECT_TRUE(page->busyLine()->isVisibleTo(page));
  EXPECT_EQ(page->busyLine()->findChild<QLabel*>()->text(), "Converting…");
  testing::saveScreenshot(&host.stack, "measurement_preview_converting");

  // Pressing back again neither starts a second sequence nor leaves: the lock says why.
  host.pressBack();
  EXPECT_FALSE(page->allowsLeaving());
  EXPECT_EQ(host.snack(), "Converting…");
  EXPECT_FALSE(host.popped());

  // No chart is storing them, so the page stores them at once: no time has to pass.
  ASSERT_TRUE(pumpUntil([&] { return host.popped(); }, 30s));
  // Read from the disk again, since the page is gone by now and only the file can show that the
  // results were stored.
  EXPECT_FALSE(tesmarInfoHasMissingCumulativeResults(summaryOf(file)));
  EXPECT_EQ(host.indexed, std::vector<std::string>{file.string()});
  // Looks for temporary files beside the measurement. The folder is shared with the other tests,
  // so one left behind by an earlier rewrite would show up here as well.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().extension() == ".tmp") left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty());
}

// The chart tile stores the results it computes and holds a claim on them until then. Leaving
// waits for that write and pops as soon as it has ended, without a second rewrite; a claim that
// never ends holds the page only for a bounded time, after which the page stores them itself.
TEST(TesmarMeasurementPreviewTest, LeavingWaitsForTheChartsOwnWriteOfTheResults) {
  // A rewrite that puts a new file in the place of the old one changes the inode number, even if
  // the content is the same. Comparing it therefore shows whether the file was rewritten, which
  // comparing the bytes could miss. A file whose status cannot be read gives 0.
  const auto inode = [](const std::filesystem::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  for (const bool chartStores : {true, false}) {
    SCOPED_TRACE(chartStores ? "the chart stores them" : "the chart never ends");
    PreviewHost host;
    const auto file = recordings().copy(recordings().withoutResults, "charted.tesmar");
    auto* page = host.open(file);
    ASSERT_TRUE(host.loaded());
    ASSERT_FALSE(host.tiles.made.empty());
    // The claim is taken through the ioMagician that the page handed to its tile, the way a chart
    // does it, so the page sees it when it is asked to leave.
    auto claim = host.tiles.made.back().ioMagician->cumulativeResultsClaims()->claim(file);
    const auto unchanged = inode(file);
    host.pressBack();
    ASSERT_TRUE(page->busy());
    testing::drainEvents();
    EXPECT_FALSE(host.popped());
    EXPECT_EQ(inode(file), unchanged) << "the page rewrote the file while the chart was storing its results";
    if (chartStores) {
      // The results are stored first and the claim is released afterwards, as the chart would do.
      // In the other order the page could find the claim gone and the results still absent, and
      // store them itself.
      ASSERT_TRUE(testing::await(ensureTesmarCumulativeResults(host.turns, file)).isSuccess());
      const auto stored = inode(file);
      claim.reset();
      ASSERT_TRUE(pumpUntil([&] { return host.popped(); }, 30s));
      EXPECT_EQ(inode(file), stored) << "stored twice";
    } else {
      // The claim is still held here, so what ends the wait is the page's own time limit. That
      // limit runs on the virtual clock, which is why runUntil() is used: it moves the clock on.
      ASSERT_TRUE(host.runUntil([&] { return host.popped(); }));
      EXPECT_NE(inode(file), unchanged);
    }
    EXPECT_FALSE(tesmarInfoHasMissingCumulativeResults(summaryOf(file)));
    EXPECT_EQ(host.indexed, std::vector<std::string>{file.string()});
  }
}

// The claim serves to hold the page between the back press and its write. Without it the page
// would start storing at once, and the file could not be removed in between reliably. Once the
// claim is released the page tries to store, finds no file and has to unlock itself again instead
// of popping.
TEST(TesmarMeasurementPreviewTest, AFailureToStoreTheResultsKeepsThePageOpenAndUnlocked) {
  PreviewHost host;
  const auto file = recordings().copy(recordings().withoutResults, "vanishing.tesmar");
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());
  // The file goes while the chart holds its claim, before the page can store the results.
  auto claim = host.tiles.made.back().ioMagician->cumulativeResultsClaims()->claim(file);
  host.pressBack();
  ASSERT_TRUE(page->busy());
  std::filesystem::remove(file);
  claim.reset();
  // Waits for the end of the work and not for a pop, because the page is expected to stay. The
  // events are then run out, so that a late pop would be caught by the next check.
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }, 30s));
  testing::drainEvents();
  EXPECT_FALSE(host.popped());
  EXPECT_FALSE(page->locker()->locked());
  EXPECT_FALSE(page->leaving());
  EXPECT_EQ(host.snack(), "Failed");
  EXPECT_TRUE(page->missingCumulativeResults());
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// Writes a recording of one device, 40 frames at 10 ms, whose metadata has a sync entry for each
// given name. The videos themselves are not created, since the names are all that the file stores.
// Each entry has one sync point whose two times, 100 ms and 350 ms, lie 250 ms apart.
std::filesystem::path recordingWithVideos(const std::filesystem::path& path, const std::vector<std::string>& videoNames) {
  std::vector<VideoSyncMetadata> videos;
  for (const auto& name : videoNames) {
    videos.push_back({.filename = name, .videoSync = VideoSync({SyncPoint{std::chrono::milliseconds(100),
                                                                          std::chrono::milliseconds(350)}})});
  }
  const auto written = testing::await(testing::writeRecordedMeasurement(
      path, {{leftDevice(), 40, [](std::int64_t frame, int cell) { return static_cast<std::int16_t>((frame + cell) % 30); }}},
      std::chrono::microseconds(10'000), TesmarMetadata(videos, std::nullopt, nullptr)));
  if (written.isFailure()) throw std::runtime_error("cannot write " + path.string());
  // The results are added as well, so that a page on this file has no conversion to do when it is
  // left.
  if (testing::await(ensureTesmarCumulativeResults(MeasurementFileTurns::create(), path)).isFailure()) throw std::runtime_error("no results");
  return path;
}

// The names of the sync entries in the order of the file, read from the disk and not from the
// page.
std::vector<std::string> syncNames(const std::filesystem::path& file) {
  std::vector<std::string> names;
  const auto summary = summaryOf(file);
  for (const auto& entry : summary.metadata.videoMetadata()) names.push_back(entry.filename);
  return names;
}

// Sorts the names because a directory is listed in no fixed order. Thanks to the error code a
// folder that does not exist gives an empty list instead of an exception.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The scripted picker answers in place of the file dialog and is offered on the stack before the
// page opens. Its answer names the same clip twice and one file that does not exist, so a single
// run covers a name clash, an extension in capitals and a source that cannot be copied.
TEST(TesmarMeasurementPreviewVideosTest, AddedVideosAreCopiedIntoTheVideoFolderAndStored) {
  testing::ScriptedPicker picker;
  PreviewHost host;
  picker.offerTo(&host.stack);
  const auto file = recordings().copy(recordings().withResults, "walk.tesmar");
  const auto source = recordings().dir.path() / "Camera Clip.MOV";
  std::ofstream(source) << "clip";
  const auto missing = recordings().dir.path() / "gone.mp4";
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(source.string()), QString::fromStdString(source.string()),
                                                QString::fromStdString(missing.string())});
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());
  // Without videos only adding is offered.
  EXPECT_NE(host.item(TesmarMeasurementPreview::kAddVideoItem), nullptr);
  EXPECT_EQ(host.item(TesmarMeasurementPreview::kSyncVideoItem), nullptr);
  EXPECT_EQ(host.item(TesmarMeasurementPreview::kRemoveVideoItem), nullptr);

  QTest::mouseClick(host.item(TesmarMeasurementPreview::kAddVideoItem), Qt::LeftButton);
  // The list of videos is stored after the copying, so once a save has been noted the folder can
  // be checked.
  ASSERT_TRUE(pumpUntil([&] { return !host.saves.empty(); }, 20s));
  ASSERT_EQ(picker.dialogs->calls.size(), 1u);
  EXPECT_EQ(picker.dialogs->calls[0].title, "Select videos");
  EXPECT_EQ(picker.dialogs->calls[0].extensions, QStringList({"mp4", "mov", "avi", "mkv"}));

  // Two copies with their own random part, lower-case extension; the missing file is skipped and
  // no partial file is left beside them.
  const auto folder = host.storage.videoDirPath();
  const auto names = filesIn(folder);
  ASSERT_EQ(names.size(), 2u);
  // A copy is named after the measurement, here "walk", plus eight hexadecimal digits. The random
  // digits are what lets two copies of the same clip lie side by side.
  const std::regex pattern(R"(walk_[0-9a-f]{8}\.mov)");
  for (const auto& name : names) EXPECT_TRUE(std::regex_match(name, pattern)) << name;
  EXPECT_NE(names[0], names[1]);
  EXPECT_TRUE(std::filesystem::exists(source));
  EXPECT_EQ(bytesOf(folder / names[0]), "clip");

  ASSERT_EQ(host.saves.size(), 1u);
  EXPECT_EQ(host.savedIds[0], page->info()->id);
  // Sorted before the compare, because the folder listing is sorted too and the random part of the
  // names decides which copy comes first there. Below, the page's own list is compared unsorted,
  // as it must keep the stored order.
  std::vector<std::string> stored = host.saves[0];
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, std::vector<std::string>({(folder / names[0]).string(), (folder / names[1]).string()}));

  // The page shows them: one player each and the video items.
  ASSERT_TRUE(pumpUntil([&] { return host.item(TesmarMeasurementPreview::kSyncVideoItem) != nullptr; }));
  EXPECT_EQ(page->videoPaths(), host.saves[0]);
  EXPECT_EQ(page->videoControllers().size(), 2u);
  // The last chart page made is the one now shown. It was built again with the videos, as the
  // first one had been given none.
  EXPECT_EQ(host.tiles.made.back().videos.size(), 2u);
  for (const char* name : {TesmarMeasurementPreview::kExportVideoItem, TesmarMeasurementPreview::kSyncVideoItem,
                           TesmarMeasurementPreview::kRemoveVideoItem, TesmarMeasurementPreview::kAddVideoItem}) {
    EXPECT_NE(host.item(name), nullptr) << name;
  }
  testing::saveScreenshot(&host.stack, "measurement_preview_videos");
}

// Sync entries are stored by file name, while the host's list holds full paths, so "/a/cam.mp4"
// and "/b/cam.mp4" share one entry. Removing the first together with "/c/side.mp4" has to drop the
// entry "side.mp4", which nobody uses any more, and keep "cam.mp4".
TEST(TesmarMeasurementPreviewVideosTest, RemovingDropsOnlySyncEntriesNoOtherStoredVideoNeeds) {
  PreviewHost host;
  const auto file = recordingWithVideos(recordings().dir.path() / "removing.tesmar", {"cam.mp4", "side.mp4"});
  host.videos = {"/a/cam.mp4", "/b/cam.mp4", "/c/side.mp4"};
  host.open(file);
  ASSERT_TRUE(host.loaded());

  auto removeTicked = [&](std::set<std::string> ticked) {
    QTest::mouseClick(host.item(TesmarMeasurementPreview::kRemoveVideoItem), Qt::LeftButton);
    auto* dialog = testing::openDialog(TesmarMeasurementPreview::kRemoveVideosDialog);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Remove videos");
    for (auto* box : dialog->findChildren<QCheckBox*>()) {
      // The tooltip holds the full path. It is what tells the two boxes for "cam.mp4" apart, as
      // their file names are equal.
      if (ticked.contains(box->toolTip().toStdString())) box->setChecked(true);
    }
    QTest::mouseClick(testing::buttonNamed(dialog, TesmarMeasurementPreview::kRemoveSelectedButton), Qt::LeftButton);
  };

  // Nothing ticked: nothing changes.
  const auto before = bytesOf(file);
  removeTicked({});
  testing::drainEvents();
  EXPECT_TRUE(host.saves.empty());
  EXPECT_EQ(bytesOf(file), before);

  removeTicked({"/a/cam.mp4", "/c/side.mp4"});
  ASSERT_TRUE(pumpUntil([&] { return !host.saves.empty(); }, 20s));
  // The first save noted is the one for this removal: the attempt with nothing ticked was checked
  // to have stored nothing.
  EXPECT_EQ(host.saves[0], std::vector<std::string>({"/b/cam.mp4"}));
  // "/b/cam.mp4" still plays with the entry of its name.
  EXPECT_EQ(syncNames(file), std::vector<std::string>({"cam.mp4"}));
  ASSERT_TRUE(host.loaded());
}

// Removing a video changes both the sync entries in the measurement file and the stored list. If
// the file cannot be rewritten, the list has to stay as it was, otherwise the two would no longer
// agree. So no save may be noted, and the page must be usable again afterwards.
TEST(TesmarMeasurementPreviewVideosTest, AFailedRemovalShowsFailedAndKeepsTheList) {
  PreviewHost host;
  const auto file = recordingWithVideos(recordings().dir.path() / "failing.tesmar", {"cam.mp4"});
  host.videos = {"/a/cam.mp4"};
  host.open(file);
  ASSERT_TRUE(host.loaded());
  // The file becomes unreadable while the page shows it.
  std::ofstream(file, std::ios::trunc) << "no longer a measurement";
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kRemoveVideoItem), Qt::LeftButton);
  auto* dialog = testing::openDialog(TesmarMeasurementPreview::kRemoveVideosDialog);
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QCheckBox*>()->setChecked(true);
  QTest::mouseClick(testing::buttonNamed(dialog, TesmarMeasurementPreview::kRemoveSelectedButton), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return host.snack() == "Failed"; }, 20s));
  EXPECT_TRUE(host.saves.empty());
  EXPECT_EQ(host.videos, std::vector<std::string>({"/a/cam.mp4"}));
  EXPECT_FALSE(host.preview->busy());
}

// Goes from the overview dialog to the time shift and back, once for a video with a sync entry and
// once for one without. The file knows only "cam.mp4", so the screen has to open with one sync
// point for the first row and with none for the second.
TEST(TesmarMeasurementPreviewVideosTest, SyncOpensTheTimeShiftOnTheVideoChosenInTheOverview) {
  PreviewHost host;
  const auto file = recordingWithVideos(recordings().dir.path() / "syncing.tesmar", {"cam.mp4"});
  host.videos = {"/x/cam.mp4", "/x/side.mp4"};
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());

  // Closing the overview without a choice opens nothing.
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kSyncVideoItem), Qt::LeftButton);
  auto* overview = dynamic_cast<VideoSyncOverviewDialog*>(testing::openDialog("videoSyncOverviewDialog"));
  ASSERT_NE(overview, nullptr);
  EXPECT_EQ(overview->table()->rowCount(), 2);
  // The offset of the entry written by recordingWithVideos(): 350 ms - 100 ms = +250 ms.
  EXPECT_EQ(overview->table()->item(0, 4)->text(), "+250.000");
  QTest::mouseClick(testing::buttonNamed(overview, VideoSyncOverviewDialog::kCancelButton), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_EQ(host.stack.currentWidget(), page);

  for (const auto& [row, video, points] : std::vector<std::tuple<int, std::string, std::size_t>>{{0, "/x/cam.mp4", 1},
                                                                                                 {1, "/x/side.mp4", 0}}) {
    QTest::mouseClick(host.item(TesmarMeasurementPreview::kSyncVideoItem), Qt::LeftButton);
    overview = dynamic_cast<VideoSyncOverviewDialog*>(testing::openDialog("videoSyncOverviewDialog"));
    ASSERT_NE(overview, nullptr);
    auto* table = overview->table();
    // The click goes to the viewport because an item view receives its mouse events there, and
    // visualItemRect() gives positions in the viewport's coordinates.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row, 1)).center());
    QTest::mouseClick(testing::buttonNamed(overview, VideoSyncOverviewDialog::kOpenButton), Qt::LeftButton);
    TesmarTimeshiftScreen* screen = nullptr;
    // The assignment inside the condition is intended: the cast gives null until the screen is the
    // current page, and the last value stays in screen for the checks below.
    ASSERT_TRUE(pumpUntil([&] { return (screen = dynamic_cast<TesmarTimeshiftScreen*>(host.stack.currentWidget())); }));
    EXPECT_EQ(screen->findChild<QLabel*>("timeshift-video-name")->text(), QString::fromStdString(std::filesystem::path(video).filename().string()));
    // Neither path exists on the disk. The points come from the metadata and are found by the file
    // name alone.
    EXPECT_EQ(screen->videoSync().syncPoints().size(), points) << video;
    // Back without saving: the preview is not read again.
    const auto tiles = host.tiles.made.size();
    QTest::mouseClick(screen->findChild<QToolButton*>(TesmarTimeshiftScreen::kBackButton), Qt::LeftButton);
    testing::drainEvents();
    EXPECT_EQ(host.stack.currentWidget(), page);
    EXPECT_EQ(host.tiles.made.size(), tiles);
  }
}

// The names in the file are one that will exist, one that will not, the parent folder and a
// folder. The page is opened before any of them is on the disk, because the place to put them
// depends on the start time it reads from the file. The refresh afterwards is what finds the
// video.
TEST(TesmarMeasurementPreviewVideosTest, VideosNamedInTheFileAndFoundOnDiskAreRecoveredOncePerPage) {
  PreviewHost host;
  const auto file = recordingWithVideos(recordings().dir.path() / "copied.tesmar", {"cam.mp4", "gone.mp4", "..", "sub"});
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());
  // The page looks for the videos in the subfolder that belongs to the start time of the
  // measurement, so the path is put together from the same header the page has loaded.
  const auto day = host.storage.videoDirPath() / subdirForCompiledMeasurements(page->info()->mainHeader.startTime().toSystemTime());
  std::filesystem::create_directories(day / "sub");
  std::ofstream(day / "cam.mp4") << "cam";
  page->refresh();
  ASSERT_TRUE(pumpUntil([&] { return !page->videoPaths().empty(); }, 20s));
  // Only the regular file is taken; the folder, ".." and the missing name are not.
  EXPECT_EQ(page->videoPaths(), std::vector<std::string>({(day / "cam.mp4").string()}));
  ASSERT_TRUE(pumpUntil([&] { return !host.saves.empty(); }, 20s));
  EXPECT_EQ(host.saves, std::vector<std::vector<std::string>>({{(day / "cam.mp4").string()}}));
  ASSERT_TRUE(pumpUntil([&] { return host.item(TesmarMeasurementPreview::kSyncVideoItem) != nullptr; }));

  // The stored list is lost again: the page shows the videos, but stores them only once.
  host.videos.clear();
  page->refresh();
  ASSERT_TRUE(host.loaded());
  ASSERT_TRUE(pumpUntil([&] { return !page->videoPaths().empty(); }, 20s));
  testing::drainEvents();
  // After the list was cleared the page finds the video again but does not store it a second time,
  // so the count stays at the one save of the first recovery.
  EXPECT_EQ(host.saves.size(), 1u);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// The frames of every device, in order, for a frame-by-frame compare.
std::vector<std::vector<TesmarFrame>> framesOf(const TesmarMeasurement& measurement) {
  // Leaves out the device headers on purpose. Edits may change a header, such as its palette or
  // its results, and the frames still have to compare equal.
  std::vector<std::vector<TesmarFrame>> frames;
  for (const auto& [header, deviceFrames] : measurement.sensorData()) frames.push_back(deviceFrames);
  return frames;
}

// Reads the whole measurement with its frames, which the summary does not offer, again through a
// reader without a cache.
TesmarMeasurement measurementIn(const std::filesystem::path& file) {
  auto read = testing::await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
  if (read.isFailure()) throw std::runtime_error("cannot read " + file.string());
  return read.value();
}

// The page of that type on top of the navigator, or inside the page on top.
template <class W>
W* waitForTop(PreviewHost& host) {
  // Looks at the topmost page first and then at the widgets inside it, because some pages are
  // pushed inside a frame with a back button. It takes the last widget of the stack and waits for
  // at most 10 s. If the type does not turn up the result is null, so callers have to check it
  // before use.
  W* found = nullptr;
  pumpUntil([&] {
    auto* top = host.stack.widget(host.stack.count() - 1);
    found = dynamic_cast<W*>(top);
    if (!found && top) {
      for (auto* child : top->findChildren<QWidget*>()) {
        if ((found = dynamic_cast<W*>(child))) break;
      }
    }
    return found != nullptr;
  }, 10s);
  return found;
}

// Each edit is checked from three sides: the changed field in the file, the rest of the file, and
// what the page shows. The slot for the identification is enabled before open(), since the item is
// disabled without one. The frames are compared after both edits, because each of them rewrites
// the file.
TEST(TesmarMeasurementPreviewEditsTest, TheNoteAndTheIdentificationChangeOnlyTheirFieldAndEveryFrameStays) {
  PreviewHost host;
  MeasurementIdentificationSettingsState slots = MeasurementIdentificationSettingsState::initial();
  slots.slots[0].isEnabled = true;
  slots.slots[0].customName = "Patient";
  host.identificationSettings = [slots] { return slots; };
  const auto file = recordings().copy(recordings().withResults, "notes.tesmar");
  const auto before = measurementIn(file);
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());

  // A note with trailing blanks is a change, written as typed.
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kEditNoteItem), Qt::LeftButton);
  auto* dialog = testing::openDialog(kEditNoteDialog);
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPlainTextEdit*>(kEditNoteField)->setPlainText("after the run  ");
  testing::saveScreenshot(dialog, "preview_edit_note");
  dialog->findChild<QPushButton*>("preview-edit-note-save")->click();
  // Waits for the message and for the end of the work together, so that the page's data and the
  // file can be read right after it.
  ASSERT_TRUE(pumpUntil([&] { return host.snack() == "Converted" && !page->busy(); }, 30s));
  // Told done, the page already shows what the file holds.
  EXPECT_EQ(page->info()->mainHeader.comment(), "after the run  ");
  auto after = measurementIn(file);
  EXPECT_EQ(after.mainHeader().comment(), "after the run  ");
  // Putting the old note back into the new header must give the old header. This one compare
  // covers the other fields of the header, including any that are added later. The identification
  // is checked in the same way below, by removing it on both sides.
  EXPECT_EQ(after.mainHeader().withComment(before.mainHeader().comment()), before.mainHeader());
  EXPECT_EQ(after.metadata(), before.metadata());
  EXPECT_EQ(framesOf(after), framesOf(before));
  EXPECT_EQ(host.indexed, std::vector<std::string>{file.string()});
  EXPECT_EQ(page->info()->mainHeader.comment(), "after the run  ");

  // The same note again writes nothing.
  const auto written = bytesOf(file);
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kEditNoteItem), Qt::LeftButton);
  dialog = testing::openDialog(kEditNoteDialog);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QPlainTextEdit*>(kEditNoteField)->toPlainText(), "after the run  ");
  dialog->findChild<QPushButton*>("preview-edit-note-save")->click();
  testing::drainEvents();
  EXPECT_FALSE(page->busy());
  EXPECT_EQ(bytesOf(file), written);
  EXPECT_EQ(host.indexed.size(), 1u);

  // The identification, through the measuring page's dialog.
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kIdentificationItem), Qt::LeftButton);
  dialog = testing::openDialog("measurementIdentificationDialog");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QLineEdit*>("valueField0")->setText("P-0042");
  dialog->findChild<QPushButton*>("continue")->click();
  // The second index call belongs to this edit; the first was the note's, and the unchanged note
  // added none.
  ASSERT_TRUE(pumpUntil([&] { return host.indexed.size() == 2 && !page->busy(); }, 30s));
  ASSERT_TRUE(page->info()->metadata.measurementIdentification().has_value());
  EXPECT_EQ(page->info()->metadata.measurementIdentification()->field0()->id, "P-0042");
  after = measurementIn(file);
  ASSERT_TRUE(after.metadata().measurementIdentification().has_value());
  EXPECT_EQ(after.metadata().measurementIdentification()->field0()->id, "P-0042");
  EXPECT_EQ(after.metadata().withMeasurementIdentification(std::nullopt),
            before.metadata().withMeasurementIdentification(std::nullopt));
  EXPECT_EQ(after.mainHeader().comment(), "after the run  ");
  EXPECT_EQ(framesOf(after), framesOf(before));
  ASSERT_TRUE(pumpUntil([&] { return page->info()->metadata.measurementIdentification().has_value(); }, 10s));
}

// With two devices in the file the page asks which one is meant. The second is chosen, so an edit
// that always took the first would be noticed. Afterwards the first device must be equal to its
// former self including its results, while the second has the new cut-off and its results are
// gone.
TEST(TesmarMeasurementPreviewEditsTest, APaletteEditChangesTheChosenDeviceOnlyAndDropsItsResults) {
  PreviewHost host;
  const auto file = recordings().copy(recordings().withResults, "palette.tesmar");
  const auto before = measurementIn(file);
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());

  // Cancelling the device choice opens no editor.
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kPaletteItem), Qt::LeftButton);
  auto* choice = testing::openDialog(kChooseDeviceDialog);
  ASSERT_NE(choice, nullptr);
  choice->reject();
  testing::drainEvents();
  // Two pages are the archive and the preview; an editor would be a third.
  EXPECT_EQ(host.stack.count(), 2);

  QTest::mouseClick(host.item(TesmarMeasurementPreview::kPaletteItem), Qt::LeftButton);
  choice = testing::openDialog(kChooseDeviceDialog);
  ASSERT_NE(choice, nullptr);
  auto* list = choice->findChild<QComboBox*>(kChooseDeviceList);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->currentText(), "TM-L");
  list->setCurrentIndex(1);
  choice->findChild<QPushButton*>("preview-choose-device-edit")->click();
  auto* editor = waitForTop<PaletteEditorPage>(host);
  ASSERT_NE(editor, nullptr);
  EXPECT_NE(host.stack.widget(host.stack.count() - 1)->findChild<QPushButton*>("backButton"), nullptr);
  auto* cutoff = editor->findChild<QLineEdit*>("cutoff-field");
  cutoff->setText("7.5");
  // setText() does not emit textEdited, which Qt sends only for typing. The signal is sent by hand
  // so that the editor treats the value as the user's input.
  Q_EMIT cutoff->textEdited("7.5");
  testing::saveScreenshot(&host.stack, "preview_palette_editor");
  editor->findChild<QPushButton*>("saveAction")->click();
  // The editor has to be gone and the page loaded again, since it reads the file anew after the
  // rewrite. Waiting for the editor alone could end before that.
  ASSERT_TRUE(pumpUntil([&] { return host.stack.count() == 2 && page->view() == TesmarMeasurementPreview::View::loaded; }, 30s));

  const auto after = measurementIn(file);
  EXPECT_EQ(framesOf(after), framesOf(before));
  ASSERT_EQ(after.sensorData().size(), 2u);
  // The devices are compared by position, so a rewrite that changed their order would fail here
  // too.
  const auto& [left, leftFrames] = after.sensorData()[0];
  const auto& [right, rightFrames] = after.sensorData()[1];
  EXPECT_EQ(left, before.sensorData()[0].first);  // untouched, results kept
  EXPECT_TRUE(left.cumulativeResult().has_value());
  EXPECT_EQ(right.offlineInformation().configuration().pressureCutOffkPa(), 7.5);
  EXPECT_EQ(right.offlineInformation().configuration().sensorGeometry(),
            before.sensorData()[1].first.offlineInformation().configuration().sensorGeometry());
  EXPECT_FALSE(right.cumulativeResult().has_value());
  EXPECT_EQ(after.mainHeader(), before.mainHeader());
}

TEST(TesmarMeasurementPreviewEditsTest, AFailedRewriteSaysFailedAndKeepsTheFileAndTheEditorOpen) {
  PreviewHost host;
  const auto file = recordings().copy(recordings().withResults, "gone.tesmar");
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());
  // A copy and not the pointer, so that the page's data can be compared with its earlier state
  // after each failed attempt.
  const auto summary = *page->info();
  // The file goes away under the page: neither rewrite can read it.
  std::filesystem::rename(file, file.string() + ".moved");

  QTest::mouseClick(host.item(TesmarMeasurementPreview::kEditNoteItem), Qt::LeftButton);
  auto* dialog = testing::openDialog(kEditNoteDialog);
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPlainTextEdit*>(kEditNoteField)->setPlainText("lost");
  dialog->findChild<QPushButton*>("preview-edit-note-save")->click();
  ASSERT_TRUE(pumpUntil([&] { return host.snack() == "Failed" && !page->busy(); }, 30s));
  EXPECT_EQ(*page->info(), summary);
  EXPECT_TRUE(host.item(TesmarMeasurementPreview::kEditNoteItem)->isEnabled());

  QTest::mouseClick(host.item(TesmarMeasurementPreview::kActiveCellsItem), Qt::LeftButton);
  auto* choice = testing::openDialog(kChooseDeviceDialog);
  ASSERT_NE(choice, nullptr);
  choice->findChild<QPushButton*>("preview-choose-device-edit")->click();
  auto* editor = waitForTop<EditConfigurationPage>(host);
  ASSERT_NE(editor, nullptr);
  // Clears the "Failed" of the first attempt. Otherwise the wait for the second one would succeed
  // at once on the old message.
  host.snacks.showSnackBar("");
  // A shear mapping of the four cells is a change the editor saves.
  editor->shearButton()->click();
  ASSERT_NE(editor->mappingEditor(), nullptr);
  editor->mappingEditor()->autoMapButton()->click();
  // Makes sure that there is something to save; without a change the button would start no rewrite
  // and the wait below would run out.
  ASSERT_TRUE(editor->canSave());
  testing::saveScreenshot(&host.stack, "preview_cells_editor");
  editor->saveButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return host.snack() == "Failed"; }, 30s));
  testing::drainEvents();
  // The same editor has to be on top still, so that the user's changes are not lost with the
  // failed save.
  EXPECT_EQ(waitForTop<EditConfigurationPage>(host), editor);
  EXPECT_EQ(*page->info(), summary);
  // A failed rewrite must not leave a new file under the old name, and the moved original must
  // still be there.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".moved"));
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

std::vector<std::string> idsOf(const std::vector<TesmarArea>& areas) {
  std::vector<std::string> ids;
  for (const auto& area : areas) ids.push_back(area.uuid());
  return ids;
}

// The selection keeps its ids in the order in which they were switched on, and a repeated id
// counts once. Toggling "a" in {a, b, c} gives {b, c}, and toggling it again appends it: {b, c,
// a}. Toggling "b" three times gives {a, c}, {a, c, b} and again {a, c}.
TEST(ArchiveTesmarAreaSelectionTest, TogglesKeepTheOrderOfSwitchingAndFollowTheMasksAreas) {
  const auto area = [](const char* id) { return TesmarArea({testing::partOn(leftDevice(), {0})}, id, id); };
  const std::vector<TesmarArea> areas = {area("a"), area("b"), area("a"), area("c")};
  using Ids = std::vector<std::string>;
  const auto all = ArchiveTesmarAreaSelection::initial(areas);
  EXPECT_EQ(all.activeAreaIds(), (Ids{"a", "b", "c"}));  // a repeated id once

  struct Case {
    const char* what;
    Ids toggles;
    Ids expected;
  };
  for (const auto& c : std::vector<Case>{
           {"an id no area has", {"z"}, {"a", "b", "c"}},
           {"an active id twice moves to the end", {"a", "a"}, {"b", "c", "a"}},
           {"off", {"b"}, {"a", "c"}},
           {"an inactive id twice gives the former order", {"b", "b", "b"}, {"a", "c"}},
       }) {
    SCOPED_TRACE(c.what);
    auto selection = all;
    // toggle() returns a new selection and leaves the old one as it is, so the result has to be
    // assigned, and "all" can be the start of each case.
    for (const auto& id : c.toggles) selection = selection.toggle(id, areas);
    EXPECT_EQ(selection.activeAreaIds(), c.expected);
  }

  // The mask loses "a" and gains "d": "a" drops out, "d" starts off.
  const std::vector<TesmarArea> changed = {area("d"), area("c"), area("b")};
  // Switching "b" off leaves {a, c}. Of these only "c" is in the changed areas. "b" is still among
  // them but stays off, and "d" is not switched on by being new.
  const auto reconciled = all.toggle("b", areas).reconcile(changed);
  EXPECT_EQ(reconciled.activeAreaIds(), (Ids{"c"}));
  EXPECT_EQ(idsOf(all.reconcile(changed).activeAreas(changed)), (Ids{"c", "b"}));  // in the areas' order
  EXPECT_TRUE(ArchiveTesmarAreaSelection::initial({}).activeAreas(areas).empty());
}

struct MaskLibrary {
  explicit MaskLibrary(const std::filesystem::path& folder) {
    // The folder is created before the repository that is to work on it.
    std::filesystem::create_directories(folder);
    library = std::make_shared<TesmarMaskRepository>(folder);
  }
  // Wraps a mask as if it had been chosen from the library, without writing a file. The paths used
  // with it need not exist.
  StoredTesmarMaskRef stored(const std::shared_ptr<const TesmarMask>& mask, const std::filesystem::path& file) {
    return std::make_shared<StoredTesmarMask>(StoredTesmarMask{file, mask});
  }
  std::shared_ptr<TesmarMaskRepository> library;
};

// Presses the mask item and waits for the selection page. The host needs a maskLibrary, as the
// item is disabled without one, and the result is null if the page does not come up.
SelectTesmarMaskPage* openSelection(PreviewHost& host) {
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kMaskItem), Qt::LeftButton);
  return waitForTop<SelectTesmarMaskPage>(host);
}

// Follows a mask through the selection page: refused, accepted, its areas switched, and removed
// again. The masks are handed straight to selectOrClearMask(), so the library can stay empty.
// Nothing is saved on the way; the mask lives on the page until the user leaves and is asked.
TEST(TesmarMeasurementPreviewMaskTest, AChosenMaskIsShownWithItsAreasAndResetRemovesItUntilLeaving) {
  PreviewHost host;
  MaskLibrary masks(host.storageDir.path() / "masks");
  host.maskLibrary = masks.library;
  const auto file = recordings().copy(recordings().withResults, "mask.tesmar");
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());
  ASSERT_TRUE(host.item(TesmarMeasurementPreview::kMaskItem)->isEnabled());
  EXPECT_TRUE(page->maskAreas().empty());

  // A mask that fits no device changes nothing and says why.
  const auto other = testing::calibratedGridConfiguration("TM-X", 3, 5);
  auto* selection = openSelection(host);
  ASSERT_NE(selection, nullptr);
  testing::saveScreenshot(&host.stack, "preview_mask_selection");
  // Starts the coroutine without waiting for it, so the outcome has to be awaited through what it
  // changes: here the snack bar, further down the number of pages.
  runDetached(selection->selectOrClearMask(
      masks.stored(testing::maskOf({TesmarArea({testing::partOn(other, {0})}, "x", "X")}), "/masks/x.tesmarmask")));
  // The selection refuses it itself and stays open.
  ASSERT_TRUE(pumpUntil([&] { return !host.snack().isEmpty(); }, 10s));
  EXPECT_EQ(host.snack(), uiTexts(&host.stack).maskNotCompatibleWithMeasurement());
  EXPECT_EQ(waitForTop<SelectTesmarMaskPage>(host), selection);
  EXPECT_FALSE(page->archiveMaskApplied());

  // A fitting one shows with every area on; its areas switch off and on.
  const auto fitting = testing::maskOf({TesmarArea({testing::partOn(leftDevice(), {0, 1})}, "heel", "Heel"),
                                        TesmarArea({testing::partOn(leftDevice(), {2})}, "toe", "Toe")});
  runDetached(selection->selectOrClearMask(masks.stored(fitting, "/masks/heel.tesmarmask")));
  // Both conditions are needed: the selection has closed, which leaves the archive and the
  // preview, and the page has taken over the two areas.
  ASSERT_TRUE(pumpUntil([&] { return host.stack.count() == 2 && page->maskAreas().size() == 2; }, 10s));
  EXPECT_TRUE(page->archiveMaskApplied());
  EXPECT_EQ(page->areaSelection()->activeAreaIds(), (std::vector<std::string>{"heel", "toe"}));
  auto* menu = page->appBar()->findChild<QToolButton*>(TesmarMeasurementPreview::kMaskAreasItem);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisibleTo(page));
  page->toggleArea("heel");
  EXPECT_EQ(page->areaSelection()->activeAreaIds(), (std::vector<std::string>{"toe"}));
  // The page's summary already carries the chosen mask although the file does not, so that parts
  // which read the summary show the same mask as the page.
  EXPECT_EQ(page->info()->metadata.mask(), page->archiveMask());

  // Reset removes the mask from the page and closes the selection; leaving asks about it.
  selection = openSelection(host);
  ASSERT_NE(selection, nullptr);
  auto* reset = selection->findChild<QToolButton*>("select-mask-reset");
  // The reset button may become usable only after the selection has opened. A mouse click on a
  // disabled button would do nothing.
  ASSERT_TRUE(pumpUntil([&] { return reset->isEnabled(); }, 10s));
  QTest::mouseClick(reset, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return host.stack.count() == 2 && page->maskAreas().empty(); }, 10s));
  // Applied with a null mask means "removed by the user" and is a pending change like any other.
  // Without a change the mask would be null as well but archiveMaskApplied() would be false, so
  // the two have to be asked together.
  EXPECT_TRUE(page->archiveMaskApplied());
  EXPECT_EQ(page->archiveMask(), nullptr);
  EXPECT_FALSE(page->allowsLeaving());

  // Create new opens the mask editor over the selection, for this measurement.
  selection = openSelection(host);
  ASSERT_NE(selection, nullptr);
  QTest::mouseClick(selection->findChild<QToolButton*>("select-mask-create"), Qt::LeftButton);
  auto* editor = waitForTop<TesmarMaskPage>(host);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isMeasurementMode());
  testing::saveScreenshot(&host.stack, "preview_mask_editor");
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// The four texts are threshold, step, reversal and frames. A threshold of 0 is accepted, but a
// step of 0 is not, and the frames have to be a whole number from 1 up. Decimals need a point, so
// "2,5" is refused and not read as 2 or 25.
TEST(PreviewFilterSettingsTest, OnlyValuesTheFilterCanWorkWithAreAccepted) {
  struct Case {
    const char* threshold;
    const char* step;
    const char* reversal;
    const char* frames;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{
           {"0", "0.1", "0.1", "1", true},
           {"25.0", "3.0", "5.0", "4", true},
           {"0", "0", "0.1", "1", false},     // no step
           {"-1", "0.1", "0.1", "1", false},  // below zero
           {"0", "0.1", "0.1", "0", false},   // no frame
           {"0", "0.1", "0.1", "1.5", false}, // not whole
           {"2,5", "0.1", "0.1", "1", false}, // a comma
           {"", "0.1", "0.1", "1", false},
       }) {
    SCOPED_TRACE(std::string(c.threshold) + " " + c.step + " " + c.reversal + " " + c.frames);
    const auto filter = filterFromTexts(c.threshold, c.step, c.reversal, c.frames);
    EXPECT_EQ(filter.has_value(), c.accepted);
  }
  // Step and reversal differ here, 0.1 and 0.2, so that swapping the two fields would be noticed.
  EXPECT_EQ(filterFromTexts("0", "0.1", "0.2", "1"),
            (TesmarPressureHysteresisFilter{.thresholdKpa = 0, .stepKpa = 0.1, .reversalKpa = 0.2, .minOffFrames = 1}));
}

TEST(TesmarMeasurementPreviewChartItemsTest, TheFilterRebuildsTheChartAndBasicGaitTakesUpToTwoDevicesInTickOrder) {
  PreviewHost host;
  host.gaitRequests = std::make_shared<std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>>();
  const auto file = recordings().copy(recordings().withResults, "filter.tesmar");
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());
  ASSERT_EQ(host.tiles.made.size(), 1u);
  EXPECT_FALSE(host.tiles.made.back().pressureHysteresisFilter.has_value());

  // Cancelled: still off, the item usable again.
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kFilterItem), Qt::LeftButton);
  auto* dialog = testing::openDialog(kFilterSettingsDialog);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(page->filterBusy());
  EXPECT_FALSE(host.item(TesmarMeasurementPreview::kFilterItem)->isEnabled());
  dialog->reject();
  ASSERT_TRUE(pumpUntil([&] { return !page->filterBusy(); }, 10s));
  EXPECT_FALSE(page->filterEnabled());
  EXPECT_TRUE(host.item(TesmarMeasurementPreview::kFilterItem)->isEnabled());
  EXPECT_EQ(host.tiles.made.size(), 1u);

  // Refused input keeps the dialog open; good input applies the filter to a new chart.
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kFilterItem), Qt::LeftButton);
  dialog = testing::openDialog(kFilterSettingsDialog);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLineEdit*>("filter-threshold")->text(), "25.0");
  dialog->findChild<QLineEdit*>("filter-step")->setText("0");
  testing::saveScreenshot(dialog, "preview_filter_settings");
  dialog->findChild<QPushButton*>("filter-apply")->click();
  EXPECT_EQ(host.snack(), "Please enter valid filter parameters");
  EXPECT_TRUE(dialog->isVisible());
  // Only the step is replaced. The other fields keep what the dialog offered, which is how the
  // threshold of 25, the reversal of 5 and the 4 frames get into the expected filter.
  dialog->findChild<QLineEdit*>("filter-step")->setText("2.5");
  dialog->findChild<QPushButton*>("filter-apply")->click();
  ASSERT_TRUE(pumpUntil([&] { return page->filterEnabled() && host.tiles.made.size() == 2; }, 10s));
  EXPECT_EQ(host.tiles.made.back().pressureHysteresisFilter,
            (TesmarPressureHysteresisFilter{.thresholdKpa = 25, .stepKpa = 2.5, .reversalKpa = 5, .minOffFrames = 4}));
  EXPECT_EQ(host.item(TesmarMeasurementPreview::kFilterItem)->text(), "Filtered TESMAR");

  // Off again: a chart as stored; the values stay for the next time.
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kFilterItem), Qt::LeftButton);
  // Pressing the item while the filter is on switches it off at once, without the dialog. The new
  // chart gets no filter, but the page remembers the step of 2.5.
  ASSERT_TRUE(pumpUntil([&] { return host.tiles.made.size() == 3; }, 10s));
  EXPECT_FALSE(host.tiles.made.back().pressureHysteresisFilter.has_value());
  EXPECT_EQ(page->filterSettings().stepKpa, 2.5);

  // Basic gait: nothing ticked, nothing to analyze; the order of ticking is the order asked.
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kGaitItem), Qt::LeftButton);
  dialog = testing::openDialog(kGaitDevicesDialog);
  ASSERT_NE(dialog, nullptr);
  auto* analyze = dialog->findChild<QPushButton*>("gait-devices-analyze");
  EXPECT_FALSE(analyze->isEnabled());
  // The right device is ticked first, against the order of the recording, so the expected list can
  // only come from the order of ticking.
  dialog->findChild<QCheckBox*>("gait-device-TM-R")->setChecked(true);
  dialog->findChild<QCheckBox*>("gait-device-TM-L")->setChecked(true);
  testing::saveScreenshot(dialog, "preview_gait_devices");
  analyze->click();
  ASSERT_TRUE(pumpUntil([&] { return !host.gaitRequests->empty(); }, 10s));
  EXPECT_EQ(host.gaitRequests->front().first, file);
  EXPECT_EQ(host.gaitRequests->front().second, (std::vector<std::string>{"TM-R", "TM-L"}));
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// The host stands in for the export and reports its progress by hand through the callback it was
// given. This makes both states visible without a real conversion: while it is busy the items are
// disabled and the page cannot be left, and afterwards they work again.
TEST(TesmarMeasurementPreviewExportTest, AConversionKeepsThePageBusyAndUsesTheMaskItShows) {
  PreviewHost host;
  host.exports = std::make_shared<std::vector<PreviewHost::ExportRequest>>();
  const auto file = recordings().copy(recordings().withResults, "export.tesmar");
  auto* page = host.open(file);
  ASSERT_TRUE(host.loaded());
  const auto mask = testing::maskOf({TesmarArea({testing::partOn(leftDevice(), {0, 1})}, "heel", "Heel")});
  page->applyArchiveMask(mask, std::nullopt);
  QTest::mouseClick(host.item(TesmarMeasurementPreview::kExportAsItem), Qt::LeftButton);
  // The request is made during the click itself, so no wait is needed. The reference taken below
  // stays valid because no second request is added to the vector.
  ASSERT_EQ(host.exports->size(), 1u);
  const auto& asked = host.exports->front();
  EXPECT_EQ(asked.file, file);
  ASSERT_TRUE(asked.shown.has_value());
  EXPECT_EQ(asked.shown->mask(), mask);  // the unsaved mask, for the mean values

  asked.onBusyChanged(true);
  EXPECT_TRUE(page->busy());
  for (const char* name : {TesmarMeasurementPreview::kExportAsItem, TesmarMeasurementPreview::kEditNoteItem,
                           TesmarMeasurementPreview::kMaskItem}) {
    EXPECT_FALSE(host.item(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(page->allowsLeaving());
  asked.onBusyChanged(false);
  EXPECT_FALSE(page->busy());
  EXPECT_TRUE(host.item(TesmarMeasurementPreview::kExportAsItem)->isEnabled());
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST(PreviewChartValueRangesTest, TheLoadedChunkGivesTheTimeSpanAndEachAxisItsNiceMaximum) {
  struct Case {
    const char* name;
    std::int64_t first, last;
    double force, pressure, area;
    MaskChartRange forceRange, pressureRange, areaRange;
  };
  // 8,333 µs frames (120 Hz): whole milliseconds would put every time 0.04 % early.
  for (const auto& c : std::vector<Case>{
           {"a window", 1200, 2400, 93.0, 412.0, 7.3, {9.9996, 19.9992, 0, 100}, {9.9996, 19.9992, 0, 450}, {9.9996, 19.9992, 0, 7.5}},
           {"a single frame", 600, 600, 93.0, 412.0, 7.3, {4.9998, 5.9998, 0, 100}, {4.9998, 5.9998, 0, 450}, {4.9998, 5.9998, 0, 7.5}},
           {"nothing loaded on an axis", 0, 120, 0, -3, 7.3, {0, 0.99996, 0, 1}, {0, 0.99996, 0, 1}, {0, 0.99996, 0, 7.5}},
       }) {
    SCOPED_TRACE(c.name);
    TesmarChartLoaded chart;
    chart.sampleRate = std::chrono::microseconds(8'333);
    chart.minFrameNumberInChunk = c.first;
    chart.maxFrameNumberInChunk = c.last;
    chart.maxYforceN = c.force;
    chart.maxYpressurekPa = c.pressure;
    chart.maxYareaCm2 = c.area;
    const auto ranges = previewChartValueRanges(chart);
    // Four metrics share three axes: the peak pressure and the mean pressure of the loaded cells
    // both use the pressure range.
    ASSERT_EQ(ranges.size(), 4u);
    // The times come out of a multiplication, so they are compared with a tolerance for rounding.
    // The lower end of an axis is a plain 0 and is compared exactly.
    const auto same = [](const MaskChartRange& actual, const MaskChartRange& expected) {
      EXPECT_DOUBLE_EQ(actual.timeMinimum, expected.timeMinimum);
      EXPECT_DOUBLE_EQ(actual.timeMaximum, expected.timeMaximum);
      EXPECT_EQ(actual.valueMinimum, expected.valueMinimum);
      EXPECT_DOUBLE_EQ(actual.valueMaximum, expected.valueMaximum);
    };
    same(ranges.at(kMaskMetricForce), c.forceRange);
    same(ranges.at(kMaskMetricPeakPressure), c.pressureRange);
    same(ranges.at(kMaskMetricMeanPressureLoadedCells), c.pressureRange);
    same(ranges.at(kMaskMetricArea), c.areaRange);
  }
}

// The preview with the real tile over a file, the mask calculation settings shared by the page and
// the tile as in the program.
struct ChartAreaFixture {
  // The order counts. A mask is stored before the page opens, so that the page finds it in the
  // file. The settings are given to the host and to the tile before open(), and it has to be the
  // same object, because a mode chosen in the page's header must reach the tile's charts.
  explicit ChartAreaFixture(const std::string& name, std::shared_ptr<const TesmarMask> stored = nullptr) {
    file = recordings().copy(recordings().withResults, name);
    if (stored) {
      const auto saved = testing::await(saveMaskToTesmarFile(
          host.turns, file, stored, [](const auto& m, const MeasurementConfigurations& c) { return maskForMeasurement(m, c); }));
      if (saved.isFailure()) throw std::runtime_error("cannot store the mask");
    }
    host.maskSettings = settings;
    TesmarUiSettings ui;
    ui.showAllOnOpen = true;
    ui.deviceNameForLegend = configStyleDeviceNameForLegend;
    ui.maskCalculationSettings = settings;
    page = host.open(file, visualizationTilePages(ui, storage, host.store, host.turns));
  }
  ~ChartAreaFixture() { settings->close(); }
  // Looks the page up on each call and gives null while there is no tile or its chart is still
  // loading. Applying a filter builds a new tile, so tests should ask again and not keep the
  // pointer across such a step.
  ChartLoadedPage* loadedPage() const {
    auto* tile = dynamic_cast<TesmarVisualizationTile*>(page->chartTile());
    return tile ? tile->page()->mediator()->loadedPage() : nullptr;
  }
  // Null has two meanings: the chart has not loaded, or it has loaded and has no mask to show. A
  // test for the second has to check loadedPage() as well.
  ArchiveChartsPane* pane() const { return loadedPage() ? loadedPage()->archivePane() : nullptr; }
  // The header shows one of two things: these controls when there is a mask, or the compact
  // selector of the next method when there is none. The name and the type both have to match,
  // otherwise the result is null.
  ArchiveChartHeaderControls* headerControls() const {
    return page->chartHeader() ? dynamic_cast<ArchiveChartHeaderControls*>(
                                     page->chartHeader()->findChild<QWidget*>("archiveChartHeaderControls"))
                               : nullptr;
  }
  MaskMeanPressureSelector* compactSelector() const {
    return page->chartHeader() ? dynamic_cast<MaskMeanPressureSelector*>(
                                     page->chartHeader()->findChild<QWidget*>("maskMeanPressureSelector"))
                               : nullptr;
  }
  // Two waits in a row: the preview has to read its summary before it has a tile, and the tile
  // then loads the chart on its own.
  bool loaded() { return host.loaded() && pumpUntil([&] { return loadedPage() != nullptr; }, 60s); }

  // Declared above host together with storage, so that host, which owns the open page, is
  // destroyed before them.
  std::shared_ptr<MaskCalculationSettingsCubit> settings =
      std::make_shared<MaskCalculationSettingsCubit>(std::make_shared<InMemoryPersistedStateStore>());
  FileStorageRepository storage{
      StorageAppConfig().withRoot(DirEntry{"/unused", (recordings().dir.path() / "storage").string(), false}),
      recordings().dir.path()};
  PreviewHost host;
  std::filesystem::path file;
  TesmarMeasurementPreview* page = nullptr;
};

// Two areas on the left device: cells 0 and 1 are the heel and cell 2 is the toe. Cell 3 and the
// whole right device belong to no area, so the areas do not simply repeat the device totals.
std::shared_ptr<const TesmarMask> heelAndToe() {
  return testing::maskOf({TesmarArea({testing::partOn(leftDevice(), {0, 1})}, "heel", "Heel", 0xFF00AA00),
                          TesmarArea({testing::partOn(leftDevice(), {2})}, "toe", "Toe", 0xFF0000AA)});
}

// One long path through a file with a mask: total view, mask view, a note edit, the filter and a
// cancelled calculation. The state is carried from step to step, because the point is what
// survives: a note must leave the views alone, while the filter replaces the tile and has to bring
// back the view and its options.
TEST(TesmarMeasurementPreviewChartAreaTest, AMaskedFileSwitchesViewsFromTheTileHeaderAndKeepsTheChoiceThroughTheFilter) {
  ChartAreaFixture fixture("masked_area.tesmar", heelAndToe());
  auto* page = fixture.page;
  ASSERT_TRUE(fixture.loaded());
  ASSERT_TRUE(pumpUntil([&] { return fixture.pane() != nullptr; }, 10s));
  auto* header = fixture.headerControls();
  ASSERT_NE(header, nullptr) << "the tile's header shows the mask's controls";
  auto* tile = dynamic_cast<TesmarVisualizationTile*>(page->chartTile());
  EXPECT_TRUE(tile->isAncestorOf(header));
  EXPECT_EQ(fixture.pane()->selector(), nullptr) << "no second selector inside the chart area";
  ASSERT_NE(header->meanPressure(), nullptr) << "the total view offers the mean-pressure mode";
  EXPECT_EQ(header->maskToolbar(), nullptr);
  testing::saveScreenshot(&fixture.host.stack, "preview_chart_area_total");

  // The mask view from the header's selector; the mask charts start on the loaded chunk's ranges.
  header->selector()->buttons()->button(1)->click();
  EXPECT_EQ(page->chartView().value(), 1);
  ASSERT_TRUE(pumpUntil([&] { return fixture.pane()->views()->maskView() != nullptr; }, 10s));
  // The mask charts start with the ranges computed from the chunk that the total charts have
  // loaded, so switching the view does not move the axes.
  EXPECT_EQ(fixture.pane()->views()->viewport().baseRanges, previewChartValueRanges(*fixture.loadedPage()->chart()));
  ASSERT_NE(header->maskToolbar(), nullptr);
  EXPECT_EQ(header->meanPressure(), nullptr);
  EXPECT_EQ(header->maskToolbar()->peakChip(), nullptr) << "the compact toolbar";
  auto* panel = fixture.pane()->maskControls()->panel();
  // The config is checked before the results arrive: it is set when the panel is built, whereas
  // the series are read in a worker and have to be awaited.
  EXPECT_EQ(panel->config().mask, page->info()->metadata.mask());
  EXPECT_EQ(panel->config().activeAreaIds, (std::set<std::string>{"heel", "toe"}));
  // The area results of the file's mask, read in their worker.
  ASSERT_TRUE(pumpUntil([&] { return panel->resultsChart() && !panel->loadController().status(); }, 30s))
      << (panel->loadController().status() ? panel->loadController().status()->text.toString() : std::string());
  EXPECT_EQ(panel->series()->size(), 4u) << "two areas and two device totals";
  header->maskToolbar()->linesBars()->button(1)->click();
  EXPECT_TRUE(page->maskChartControls().options().showBars);
  testing::drainEvents();
  testing::saveScreenshot(&fixture.host.stack, "preview_chart_area_mask");

  // A note edit leaves the mask views as they are, read once.
  auto* pane = fixture.pane();
  // The number of reads so far. If the note edit made the panel read its results again, this count
  // would rise even if the picture stayed the same.
  const int loads = panel->loads();
  QTest::mouseClick(fixture.host.item(TesmarMeasurementPreview::kEditNoteItem), Qt::LeftButton);
  auto* noteDialog = testing::openDialog(kEditNoteDialog);
  ASSERT_NE(noteDialog, nullptr);
  noteDialog->findChild<QPlainTextEdit*>(kEditNoteField)->setPlainText("heel strike");
  noteDialog->findChild<QPushButton*>("preview-edit-note-save")->click();
  ASSERT_TRUE(pumpUntil([&] { return page->info()->mainHeader.comment() == "heel strike" && !page->busy(); }, 30s));
  QTest::mouseClick(fixture.host.item(TesmarMeasurementPreview::kChartControlsItem), Qt::LeftButton);
  testing::drainEvents();
  // The same pointer means that the pane was not built again. It is fetched anew from the fixture,
  // which follows the current tile.
  ASSERT_EQ(fixture.pane(), pane) << "the mask views were built again";
  EXPECT_EQ(panel->loads(), loads);
  QTest::mouseClick(fixture.host.item(TesmarMeasurementPreview::kChartControlsItem), Qt::LeftButton);

  // The filter builds a new tile: it opens on the mask view with the same options and the filter.
  QTest::mouseClick(fixture.host.item(TesmarMeasurementPreview::kFilterItem), Qt::LeftButton);
  auto* dialog = testing::openDialog(kFilterSettingsDialog);
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPushButton*>("filter-apply")->click();
  // The old tile may be deleted by now, so its pointer is only compared and not used. The same
  // goes for header, pane and panel taken from it, which is why the lines below get their parts
  // through the fixture again.
  ASSERT_TRUE(pumpUntil([&] { return page->filterEnabled() && page->chartTile() != tile; }, 10s));
  ASSERT_TRUE(pumpUntil([&] { return fixture.pane() != nullptr && fixture.pane()->maskControls() != nullptr; }, 60s));
  EXPECT_EQ(fixture.pane()->maskControls()->panel()->config().pressureHysteresisFilter, page->filterSettings());
  ASSERT_NE(fixture.headerControls(), nullptr);
  ASSERT_NE(fixture.headerControls()->maskToolbar(), nullptr);
  EXPECT_TRUE(fixture.headerControls()->maskToolbar()->linesBars()->button(1)->isChecked());

  // A cancelled mask calculation goes back to the total charts. A calculation is started first: on an
  // idle machine the tile's own one may have ended already, and there would be nothing to cancel.
  auto* masks = fixture.pane()->maskControls()->panel();
  // load() is followed by cancel() without events in between, so the calculation cannot finish
  // first. The view is back at 0 when cancel() returns, and no wait is needed.
  masks->load();
  masks->loadController().cancel();
  EXPECT_EQ(page->chartView().value(), 0);
  EXPECT_NE(fixture.headerControls()->meanPressure(), nullptr);
}

// The counterpart to the masked file: the file has no mask, so the mask views have to appear with
// the mask applied on the page and go again when it is reset. The areas switched off on the page
// must reach the panel each time, as the mask results are computed for the active areas.
TEST(TesmarMeasurementPreviewChartAreaTest, AMaskAppliedOnThePageBringsItsViewsAndItsAreasAsSwitched) {
  ChartAreaFixture fixture("plain_area.tesmar");
  auto* page = fixture.page;
  ASSERT_TRUE(fixture.loaded());
  EXPECT_EQ(fixture.pane(), nullptr);
  EXPECT_EQ(fixture.headerControls(), nullptr);
  // Without a mask the header is the compact mean-pressure selector; it sets the total charts' mode.
  auto* selector = fixture.compactSelector();
  ASSERT_NE(selector, nullptr);
  EXPECT_NE(selector->menuButton(), nullptr) << "the compact form";
  // One choice has to arrive in two places: in the shared settings, which the mask results use,
  // and in the toolbar state of the chart, which the total charts use.
  selector->choose(MeanPressureMode::allCells);
  EXPECT_EQ(fixture.settings->state(), MeanPressureMode::allCells);
  auto toolbar = dynamic_cast<TesmarVisualizationTile*>(page->chartTile())->page()->toolbarCubit();
  EXPECT_EQ(toolbar->state().meanPressureMode, MeanPressureMode::allCells);
  testing::saveScreenshot(&fixture.host.stack, "preview_chart_area_plain");

  // A mask applied and not stored: its views and header controls, with the areas switched on.
  const auto bound = maskForMeasurement(heelAndToe(), {{"TM-L", leftDevice()}});
  // Null would mean that no area of the mask fits the device. The bound mask is then applied as it
  // is, and the panel is expected to hold this same object.
  ASSERT_NE(bound, nullptr);
  page->applyArchiveMask(bound, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return fixture.pane() != nullptr && fixture.headerControls() != nullptr; }, 10s));
  page->chartView().set(1);
  ASSERT_TRUE(pumpUntil([&] { return fixture.pane()->maskControls() != nullptr; }, 10s));
  EXPECT_EQ(fixture.pane()->maskControls()->panel()->config().mask, bound);
  page->toggleArea("heel");
  // The pane may be replaced while this waits, so each step of the chain is tested for null and
  // fetched again on each check.
  ASSERT_TRUE(pumpUntil([&] {
    return fixture.pane() && fixture.pane()->maskControls() &&
           fixture.pane()->maskControls()->panel()->config().activeAreaIds == std::set<std::string>{"toe"};
  }, 10s));
  EXPECT_EQ(page->chartView().value(), 1) << "a rebuilt mask view is no cancelled one";
  // With every area off the area results show none of them, not all.
  page->toggleArea("toe");
  // The condition tells an empty choice from no choice: with both areas off the set has to be
  // empty, and must not fall back to the two areas it had at the start.
  ASSERT_TRUE(pumpUntil([&] {
    return fixture.pane() && fixture.pane()->maskControls() &&
           fixture.pane()->maskControls()->panel()->config().activeAreaIds.empty();
  }, 10s));

  // Reset: the total charts alone again, the selector back in the header.
  page->applyArchiveMask(nullptr, std::nullopt);
  // pane() is null as well while no chart is loaded, so loadedPage() is asked first. Without it
  // the wait could end in the middle of a rebuild and prove nothing about the reset.
  ASSERT_TRUE(pumpUntil([&] { return fixture.loadedPage() && fixture.pane() == nullptr && fixture.headerControls() == nullptr; }, 10s));
  // The view was left on the mask side, which no longer exists, so the page has to go back to 0 by
  // itself.
  EXPECT_EQ(page->chartView().value(), 0);
  EXPECT_NE(fixture.compactSelector(), nullptr);
}

}  // namespace
}  // namespace quantorium
