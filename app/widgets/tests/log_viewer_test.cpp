/*
 * Runs the log viewer against real files on disk: a fixture writes encrypted, plain and zipped
 * logs, and the tests then click, type and answer file dialogs on the page, on a bare viewer or on
 * the archive card. The file dialogs are scripted, so the tests queue an answer before the action
 * that asks for it. Loading and exporting finish asynchronously, which is why the tests wait on
 * the cubit's state or on a widget before they assert. Results are read back from that state, the
 * widgets, the clipboard and the exported file.
 */
#include "widgets/log_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QToolButton>
#include <QtTest/QTest>

#include <fstream>
#include <sstream>

#include "foundation/logger.h"
#include "core/logging_archive.h"
#include "core_test_support.h"
#include "widgets/log_cubit.h"
#include "widgets/log_viewer_page.h"
#include "widgets/snack_bar.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::buttonNamed;
using testing::openDialog;
using testing::waitUntil;

// Binary mode keeps line endings untranslated, so an exact comparison sees the bytes as written. A
// file that cannot be opened gives an empty string rather than an error, and the comparison at the
// call site then fails.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A day of logs as the application leaves it: encrypted files written by the archive, a plain
// log beside them, and the day packed into a ZIP export.
class LogViewerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archive.initialize(testing::testLogCodec(), dir.path() / "logs", ArchiveMaintenance::none);
    logger = defaultLogger(LogLevel::all);
    archive.addLogger(logger, "quantorium", false);
    logger->info("Measurement started");
    logger->debug("Frame buffer ready");
    logger->warning("Battery low on device 7");
    logger->error("Connection lost to 10.0.0.7");
    // The flush comes before the day is exported, so the ZIP carries the four records. Anything a
    // test logs later can reach the live file but not this ZIP.
    ASSERT_TRUE(archive.flush().isSuccess());
    // front() needs a non-empty list, so the logger has to be added and have written before this
    // line.
    encrypted = archive.activeLogFiles().front();
    plain = dir.path() / "plain.log";
    // One info and one error record, a second apart. Later counts depend on them: the error is the
    // third failure beside those of the live file and the ZIP, and it is the one line left in the
    // filtered export.
    testing::writeText(plain, "[I] TIME: 2026-12-16T08:00:00.000 plain start\n[E] TIME: 2026-12-16T08:00:01.000 plain failure\n");
    zip = *archive.exportLogArchive(archive.dayFolderName());
    window.resize(1200, 900);
    // A child of the window, which deletes it. It lets the archive card be sized apart from the
    // window.
    host = new QWidget(&window);
    snackBar = std::make_unique<SnackBarOverlay>(&window);
    SnackBarMessenger::provide(&window, snackBar.get());
    picker.offerTo(&window);
  }
  void TearDown() override {
    window.close();
    (void)archive.dispose();
  }

  // Declared first and so destroyed last, after the archive that keeps its files below it.
  testing::TempDir dir;
  LoggingArchive archive;
  std::shared_ptr<Logger> logger;
  std::filesystem::path encrypted, plain, zip;
  // Declared after the archive, so the window and the pages it owns are destroyed while the
  // archive they were given still exists.
  QWidget window;
  QWidget* host = nullptr;
  // Declared after the window and so destroyed before it. The overlay is built on the window and
  // must not outlive it.
  std::unique_ptr<SnackBarOverlay> snackBar;
  testing::ScriptedPicker picker;
};

// The cast to int keeps expressions such as all - 3 in signed arithmetic and avoids comparing
// signed with unsigned values.
int visibleCount(LogViewerPage& page) { return static_cast<int>(page.cubit().state().visibleEntries.size()); }

// One long pass over a single page, where a stage starts from the state the one before it left.
// The filter, search and exclusion stages therefore return to the full count before the next
// begins.
TEST_F(LogViewerEndToEndTest, OpensFiltersSearchesSortsAndExportsADayOfLogs) {
  auto* page = new LogViewerPage(archive, &window);
  page->resize(window.size());
  window.show();
  auto* status = page->findChild<QLabel*>("status");
  auto* dropHint = page->findChild<QLabel*>("dropHint");
  // isVisible() is true only once the parents are shown too, so the window has to be shown before
  // this check.
  EXPECT_TRUE(dropHint->isVisible());

  // One answer names three sources, so an encrypted file, a plain file and a ZIP are loaded
  // together.
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(encrypted.string()),
                                                QString::fromStdString(plain.string()),
                                                QString::fromStdString(zip.string())});
  QTest::mouseClick(page->findChild<QToolButton*>("openButton"), Qt::LeftButton);
  // The two idle flags alone could also hold before loading has begun. The non-empty list proves
  // that something was read.
  ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && !page->cubit().state().isLoadingFiles &&
                                     !page->cubit().state().visibleEntries.empty(); }));
  EXPECT_EQ(picker.dialogs->calls.back().extensions, (QStringList{"zelvo_log", "log", "zip"}));
  // The archive file holds the logger's announcement lines too; each of our four records shows
  // once from the live file and once from the ZIP.
  const LogState& state = page->cubit().state();
  EXPECT_EQ(state.filePaths.size(), 3u);
  // The streamed text is evaluated only when the check fails, that is when there is an issue, so
  // front() does not run on an empty list.
  EXPECT_TRUE(state.readIssues.empty()) << state.readIssues.front();
  // The total is measured, not written as a number, because the logger's announcement lines count
  // as well. Later stages compare against it.
  const int all = visibleCount(*page);
  EXPECT_TRUE(status->text().contains("3 of 3 files active")) << status->text().toStdString();
  EXPECT_TRUE(status->text().contains(QString::number(all) + " entries shown"));
  testing::saveScreenshot(&window, "log_viewer_page");

  // Level filter: switching off "Error" hides both failures of every source.
  int errors = 0;
  for (const auto& e : state.visibleEntries) errors += e.logLevel() == LogLevel::error;
  // The lost connection appears in the live file and again in the ZIP, and the plain file adds its
  // own failure: 2 + 1 = 3.
  EXPECT_EQ(errors, 3);
  QTest::mouseClick(buttonNamed(page, "level-error"), Qt::LeftButton);
  EXPECT_EQ(visibleCount(*page), all - 3);
  QTest::mouseClick(buttonNamed(page, "enableAllLevels"), Qt::LeftButton);
  EXPECT_EQ(visibleCount(*page), all);

  // Search, typed as a user types.
  auto* search = page->findChild<QLineEdit*>("searchField");
  QTest::keyClicks(search, "BATTERY");
  // Upper-case input still finds "Battery low on device 7", once in the live file and once in the
  // ZIP.
  ASSERT_EQ(visibleCount(*page), 2);
  EXPECT_TRUE(page->findChild<QToolButton*>("clearSearch")->isVisible());
  QTest::mouseClick(page->findChild<QToolButton*>("clearSearch"), Qt::LeftButton);
  EXPECT_EQ(search->text(), "");
  EXPECT_EQ(visibleCount(*page), all);

  // Excluding a term; spaces alone cannot be added.
  auto* exclude = page->findChild<QLineEdit*>("excludeField");
  auto* add = page->findChild<QToolButton*>("addExclusion");
  QTest::keyClicks(exclude, "   ");
  EXPECT_FALSE(add->isEnabled());
  exclude->clear();
  QTest::keyClicks(exclude, " Frame ");
  QTest::keyClick(exclude, Qt::Key_Return);
  // The typed " Frame " is stored trimmed and in lower case, yet it hides both copies of "Frame
  // buffer ready". Matching therefore ignores case, and the count drops by 2.
  EXPECT_EQ(page->cubit().state().excludedSearchTerms, std::vector<std::string>{"frame"});
  EXPECT_EQ(visibleCount(*page), all - 2);
  // Clicking the chip of an excluded term removes that term, which brings the two hidden records
  // back.
  QTest::mouseClick(buttonNamed(page, "exclusionChip:frame"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return visibleCount(*page) == all; }));

  // Sorting puts the plain file's morning records first.
  QTest::mouseClick(buttonNamed(page, "sortByTimestamp"), Qt::LeftButton);
  EXPECT_TRUE(page->cubit().state().sortEntriesByTimestamp);
  const auto& sorted = page->cubit().state().visibleEntries;
  // Starts at 1 so that there is a predecessor to compare with. An entry without a timestamp
  // counts as 0 and so has to stand before the dated ones. Equal times are allowed, since the live
  // file and the ZIP hold the same records.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const auto a = sorted[i - 1].timestamp() ? sorted[i - 1].timestamp()->microsecondsSinceEpoch() : 0;
    const auto b = sorted[i].timestamp() ? sorted[i].timestamp()->microsecondsSinceEpoch() : 0;
    EXPECT_LE(a, b);
  }

  // Navigation: a number no entry carries leaves "Go to entry" disabled.
  auto* target = page->findChild<QLineEdit*>("entryIndex");
  QTest::keyClicks(target, "9999");
  EXPECT_FALSE(buttonNamed(page, "goToEntry")->isEnabled());
  target->clear();
  QTest::keyClicks(target, "2");
  EXPECT_TRUE(buttonNamed(page, "goToEntry")->isEnabled());
  QTest::mouseClick(buttonNamed(page, "goToEntry"), Qt::LeftButton);

  // Clicking an entry copies its text.
  QListView* list = page->findChild<QListView*>("entries");
  const QRect first = list->visualRect(list->model()->index(0, 0));
  // visualRect() gives viewport coordinates and an item view takes its mouse events there, so the
  // click goes to the viewport and not to the list.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), page->cubit().state().visibleEntries[0].text());

  // Export the plain file, filtered, through both dialogs.
  QTest::mouseClick(buttonNamed(page, "level-info"), Qt::LeftButton);
  const auto target_path = dir.path() / "exported.txt";
  // Queued before the export starts, because the save dialog follows the two choices made below.
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(target_path.string())});
  QTest::mouseClick(buttonNamed(page, "exportAsText"), Qt::LeftButton);
  // With several sources loaded the page first asks which one to export. With a single exportable
  // file this step is skipped.
  QDialog* choose = openDialog("chooseLogToExport");
  ASSERT_TRUE(choose);
  QTest::mouseClick(buttonNamed(choose, "plain.log"), Qt::LeftButton);
  QDialog* how = openDialog("exportLogAsText");
  ASSERT_TRUE(how);
  EXPECT_TRUE(how->findChild<QLabel*>("content")->text().startsWith("Choose how to export plain.log."));
  QTest::mouseClick(buttonNamed(how, "Export filtered"), Qt::LeftButton);
  // The message announces the finished export, so the target file is not read before it appears.
  ASSERT_TRUE(waitUntil([&] { return snackBar->label()->isVisible(); }));
  EXPECT_EQ(snackBar->label()->text(), "Text file exported: exported.txt");
  EXPECT_EQ(picker.dialogs->calls.back().suggestedName, "plain-filtered.txt");
  // The exact match also covers the end of the file: the exported text has no trailing newline,
  // though the source line had one.
  EXPECT_EQ(slurp(target_path), "[E] TIME: 2026-12-16T08:00:01.000 plain failure");
  EXPECT_TRUE(buttonNamed(page, "exportAsText")->isEnabled());
}

// Opens the same live file twice and then cancels a third dialog. The path is listed once at the
// end, so opening a file again refreshes it and does not add a duplicate.
TEST_F(LogViewerEndToEndTest, CancelledOpenKeepsTheFilesAndALiveFileIsReadAfterAFlush) {
  auto* page = new LogViewerPage(archive, &window);
  window.show();
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(encrypted.string())});
  page->open();
  ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && !page->cubit().state().visibleEntries.empty(); }));
  // Logged after the flush above: present only when the page flushed before reading.
  logger->info("Newest record");
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(encrypted.string())});
  page->open();
  // The list is still filled from the first load, so here just the busy and loading flags can tell
  // that the second read is over.
  ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && !page->cubit().state().isLoadingFiles; }));
  EXPECT_TRUE(page->cubit().state().visibleEntries.items().back().text().find("Newest record") != std::string::npos);
  // std::nullopt plays a dialog that the user cancelled.
  picker.dialogs->answers.push_back(std::nullopt);
  page->open();
  // A cancelled open changes nothing a test could wait for, so pending events are run once before
  // the state is checked.
  QApplication::processEvents();
  EXPECT_EQ(page->cubit().state().filePaths, std::vector<std::string>{encrypted.string()});
}

TEST_F(LogViewerEndToEndTest, SingleExportableFileSkipsTheChooserAndACancelledSaveShowsNothing) {
  auto* page = new LogViewerPage(archive, &window);
  window.show();
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(plain.string())});
  page->open();
  ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && !page->cubit().state().visibleEntries.empty(); }));
  picker.dialogs->answers.push_back(std::nullopt);
  QTest::mouseClick(buttonNamed(page, "exportAsText"), Qt::LeftButton);
  QDialog* how = openDialog("exportLogAsText");
  ASSERT_TRUE(how);
  QTest::mouseClick(buttonNamed(how, "Export full source"), Qt::LeftButton);
  // A cancelled save shows no message to wait for. The end is recognised by the last dialog call
  // being a save and by the button having its normal label back and being enabled.
  ASSERT_TRUE(waitUntil([&] { return picker.dialogs->calls.back().kind == "saveFile" &&
                                     buttonNamed(page, "exportAsText")->text() == "Export as text" &&
                                     buttonNamed(page, "exportAsText")->isEnabled(); }));
  // The full source is offered as plain.txt, while the filtered export of the same file is offered
  // as plain-filtered.txt.
  EXPECT_EQ(picker.dialogs->calls.back().suggestedName, "plain.txt");
  EXPECT_FALSE(snackBar->label()->isVisible());
}

TEST_F(LogViewerEndToEndTest, LoadAppLogsOffersTheArchiveFiles) {
  // This cubit belongs to the test and is built from a list of archives, a reader and a file
  // picker that always cancels, so the files can come from the archive alone. The reader takes its
  // path by value, which keeps the text alive in the coroutine frame.
  LogCubit cubit({&archive}, [](std::string path) -> QCoro::Task<LogCubit::ReadOutcome> {
    co_return readLogSource(path, testing::testLogCodec().get());
  }, []() -> QCoro::Task<std::optional<std::vector<std::string>>> { co_return std::nullopt; });
  auto* viewer = new ZelvoLogViewer(cubit, &window);
  window.show();
  QTest::mouseClick(buttonNamed(viewer, "loadAppLogs"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !cubit.state().isLoadingFiles && !cubit.state().visibleEntries.empty(); }));
  EXPECT_EQ(cubit.state().filePaths, std::vector<std::string>{encrypted.string()});
  EXPECT_TRUE(buttonNamed(viewer, "refreshLogs")->isVisible());
  QTest::mouseClick(buttonNamed(viewer, "clearFiles"), Qt::LeftButton);
  EXPECT_TRUE(viewer->findChild<QLabel*>("dropHint")->isVisible());
  // The viewer works on a cubit that lives on this stack, while the window would delete the viewer
  // only later. It is therefore deleted by hand before the cubit is closed and goes out of scope.
  delete viewer;
  cubit.close();
}

TEST_F(LogViewerEndToEndTest, DroppingAFolderAddsOnlyThePlainFilesDirectlyInside) {
  testing::writeText(dir.path() / "dropped" / "one.log", "(info) one\n");
  testing::writeText(dir.path() / "dropped" / "two.log", "(warning) two\n");
  testing::writeText(dir.path() / "dropped" / "nested" / "three.log", "(info) three\n");
  LogCubit cubit({}, [](std::string path) -> QCoro::Task<LogCubit::ReadOutcome> {
    co_return readLogSource(path, testing::testLogCodec().get());
  }, []() -> QCoro::Task<std::optional<std::vector<std::string>>> { co_return std::nullopt; });
  auto* viewer = new ZelvoLogViewer(cubit, &window);
  window.show();
  viewer->addDropped({QUrl::fromLocalFile(QString::fromStdString((dir.path() / "dropped").string())),
                      QUrl::fromLocalFile(QString::fromStdString(plain.string()))});
  // one.log and two.log give one entry each and plain.log gives two, which makes 4. Descending
  // into the nested folder would add a fifth from three.log.
  ASSERT_TRUE(waitUntil([&] { return !cubit.state().isLoadingFiles && cubit.state().visibleEntries.size() == 4; }))
      << cubit.state().filePaths.size() << " " << cubit.state().visibleEntries.size();
  std::vector<std::string> names;
  for (const auto& path : cubit.state().filePaths) names.push_back(logFileNameOf(path));
  // The files found in the folder take the folder's place in the drop order, ahead of the
  // separately dropped plain.log.
  EXPECT_EQ(names, (std::vector<std::string>{"one.log", "two.log", "plain.log"}));
  delete viewer;
  cubit.close();
}

TEST_F(LogViewerEndToEndTest, ArchiveCardListsDaysNewestFirstAndExportsAChosenDay) {
  // Two older, empty day folders join the one SetUp filled, so the chooser has three rows: today,
  // the later of the two, then the earlier.
  std::filesystem::create_directories(dir.path() / "logs" / "2020-01-01");
  std::filesystem::create_directories(dir.path() / "logs" / "2020-01-02");
  std::vector<QUrl> opened;
  auto* card = new LogArchiveDropdown(archive, [&](const QUrl& url) { opened.push_back(url); }, host);
  host->resize(600, 100);
  card->resize(host->size());
  window.show();
  QComboBox* days = card->dayChooser();
  ASSERT_TRUE(waitUntil([&] { return days->count() == 3; }));
  EXPECT_EQ(days->itemText(0).toStdString(), archive.dayFolderName());
  EXPECT_EQ(days->itemText(2), "2020-01-01");
  EXPECT_EQ(days->placeholderText(), "Select a log to share");
  testing::saveScreenshot(host, "log_archive_card");
  // QComboBox emits activated for a user's choice and not for an index set in code, so the test
  // emits the signal itself.
  Q_EMIT days->activated(0);
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
  // The URL handed to the callback is the logs folder, not a file inside it.
  EXPECT_EQ(opened.back(), QUrl::fromLocalFile(QString::fromStdString((dir.path() / "logs").string())));
  // The folder is removed after the card has listed it, so the export meets a day that no longer
  // exists and has to end in a message.
  std::filesystem::remove_all(dir.path() / "logs" / "2020-01-02");
  card->exportDay("2020-01-02");
  EXPECT_TRUE(waitUntil([&] { return snackBar->label()->text() == "Failed to get log file"; }));
}

}  // namespace
}  // namespace quantorium
