// The archive page over real archive folders with real measurement files: month and day cards,
// filter, selection, opening a file into a preview and back, a file another part asks for, and
// the empty and loading states. Screenshots go to the test's screenshot folder.
#include <gtest/gtest.h>

#include <QApplication>

#include <fstream>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "archive_browser/local_archive_page.h"
#include "archive_browser/archive_settings_cards.h"
#include "texts/localizations.h"
#include "widgets/ui_texts.h"
#include "archive_browser/mpp_preview_icons.h"
#include "archive_browser/tests/archive_browser_test_support.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "archive_catalog/measurement_archive_repository.h"
#include "core/secure_key_storage.h"
#include "pressure_views/sensor_painter.h"
#include "archive_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

// Gives each test a temporary archive, real cubits and a page in a stacked window, with recorders
// in place of the preview and the desktop's address opener. SetUp writes the files, then a test
// calls open(), waits with loaded() and drives the widgets through find() and click(). Whatever
// open() hands to the page, such as converter and exportAscii, has to be set before that call. The
// store, the pending holder and the clock belong to the fixture, so a second page in the same test
// shares them.
class LocalArchivePageTest : public ::testing::Test {
 protected:
  // Writes five pressure files and one force file, which is the 6 that tests pass to loaded().
  // Adding or removing a file here changes the counts and selections checked throughout.
  void SetUp() override {
    // Days of the week the clocks go forward, and one of April.
    pressure("2024-03-25", "2024-03-25_09-00-00-000.tesmar");
    pressure("2024-03-25", "2024-03-25_11-00-00-000.tesmar");
    // The pressure file and the force file of 27 March sit under different root folders, yet they
    // have to appear together under one day card.
    pressure("2024-03-27", "2024-03-27_10-00-00-000.tesmar");
    // Twenty past midnight is chosen for the clock change. Monday 25 March 00:00 plus 7 times 24
    // hours is 1 April 01:00 in Berlin, because 31 March has only 23 hours, so a week counted in
    // hours would wrongly take this file in.
    pressure("2024-04-01", "2024-04-01_00-20-00-000.tesmar");
    force("2024-03-27", "2024-03-27_12-00-00-000.load");
    // The folder name is no date, although the file name holds one. The file still counts among
    // the six and is reached by selecting everything.
    pressure("sample data", "2023-01-01_10-00-00-000.tesmar");
  }

  // Deletes the window first, so the page is gone before the cubits it uses are closed. A test
  // that deletes the window itself must set the pointer to null, or it would be deleted twice
  // here.
  void TearDown() override {
    delete window;
    for (auto& cubit : {forceCubit, pressureCubit}) {
      // Both cubits are null in a test that never calls open(), such as the cache rebuild.
      if (cubit) {
        cubit->close();
        cubit->repository()->close();
      }
    }
    pending->close();
  }

  void pressure(const std::string& day, const std::string& name) {
    testing::writeSmallRecording(storage.tesmarDirPath() / day / name);
  }
  void force(const std::string& day, const std::string& name) {
    testing::installTestDrevixKey();
    // An output stream creates no folders, so without this the file below would silently not be
    // written.
    std::filesystem::create_directories(storage.loadDirPath() / day);
    const auto bytes = testing::drevixPart(testing::drevixWithComment("run"));
    // Binary mode keeps the bytes as they are on platforms that translate line ends. The stream is
    // a temporary, so the file is flushed and closed when the statement ends, before a page can
    // read it.
    std::ofstream(storage.loadDirPath() / day / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Builds new cubits, a window and a page, and overwrites the fixture's pointers to the earlier
  // ones. A test that opens a second page therefore deletes the first window beforehand. With no
  // indexer given, the page works without an index.
  LocalArchivePage* open(std::shared_ptr<ArchiveIndexerBloc> indexer = nullptr) {
    forceCubit = std::make_shared<LoadMeasurementArchiveCubit>(LoadMeasurementArchiveRepository::create(storage));
    pressureCubit =
        std::make_shared<TesmarmeasurementArchiveCubit>(TesmarMeasurementArchiveRepository::create(storage));
    forceCubit->init();
    pressureCubit->init();
    window = new QStackedWidget;
    window->resize(900, 700);
    navigator = std::make_unique<StackedPageNavigator>(window);
    LocalArchivePage::Dependencies deps{forceCubit, pressureCubit, indexer, storage, pending};
    // Stands in for the real preview. It records the file name and covers the archive with a named
    // label, so a test can check both that the page asked for the file and that popping leads
    // back.
    deps.openMeasurement = [this](const LocalUlmeraxFile& file) {
      opened.push_back(file.filename());
      auto* preview = new QLabel("Preview of " + QString::fromStdString(file.filename()));
      preview->setObjectName("measurement-preview");
      navigator->push(preview);
    };
    // Reports success without starting anything on the desktop, and keeps the address for the test
    // to compare.
    deps.openUrl = [this](const QUrl& url) {
      urls.push_back(url);
      return true;
    };
    deps.store = store;
    // The page gets a plain pointer to the fixture's clock. That holds because TearDown deletes
    // the page before the fixture's members are destroyed.
    deps.clock = &clock;
    deps.converter = converter;
    deps.exportAscii = exportAscii;
    auto* page = new LocalArchivePage(std::move(deps));
    window->addWidget(page);
    window->show();
    return page;
  }

  // By name among the shown widgets (a rebuilt list's old widgets wait for deletion).
  template <class W = QWidget>
  W* find(QWidget* in, const QString& name) {
    // The search also reaches dialogs parented below the given widget, and comparing windows
    // leaves those out. The cast skips widgets of the same name but another type. The result is
    // null when nothing matches, so callers check it or pass it to click().
    for (QWidget* widget : in->findChildren<QWidget*>(name)) {
      if (auto* wanted = dynamic_cast<W*>(widget); wanted && widget->window() == in->window()) return wanted;
    }
    return nullptr;
  }

  // Waits up to 20 seconds for exactly this many files, so a list of 7 fails a wait for 6 just as
  // a list of 5 does. On a timeout it reports the listed paths, the unimported ones and both cubit
  // states, which tells a file that was refused from one that was never found.
  bool loaded(LocalArchivePage* page, std::size_t files) {
    if (pumpUntil([&] { return page->pageData() && page->pageData()->allFiles.size() == files; }, 20s)) return true;
    if (page->pageData()) {
      for (const auto& f : page->pageData()->allFiles) ADD_FAILURE() << "listed " << f.path();
    }
    for (const auto& f : forceCubit->state().unimportedFiles) ADD_FAILURE() << "force unimported " << f.path();
    for (const auto& f : pressureCubit->state().unimportedFiles) ADD_FAILURE() << "unimported " << f.path();
    ADD_FAILURE() << forceCubit->state().toString() << pressureCubit->state().toString();
    return false;
  }

  static void click(QWidget* widget) {
    // This assertion leaves only click(), not the test that called it. A missing widget is
    // recorded as a failure and the test goes on.
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton);
    // Handles the events the click has posted, so the caller can look at the result straight away.
    QApplication::processEvents();
  }

  // Lists the rows that no collapsed card hides, including those scrolled out of view. The names
  // are sorted because the search order is not a promise about the display order, so tests compare
  // which rows are there and not how they are arranged.
  static QStringList visibleRows(QWidget* page) {
    QStringList names;
    for (auto* widget : page->findChildren<QWidget*>()) {
      auto* row = dynamic_cast<DayListTile*>(widget);
      if (row && row->isVisibleTo(page)) names << QString::fromStdString(row->file().filename());
    }
    names.sort();
    return names;
  }

  // Declared first so that the Berlin zone is set before the other members are built. Object names
  // and week limits in the tests are computed from local dates.
  testing::BerlinTimeZone tz;
  testing::TempDir root;
  // Built from root, so root has to stay declared above it. The reverse order of destruction also
  // keeps the folder until the storage is gone.
  FileStorageRepository storage = testing::testStorage(root.path());
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<PendingArchiveOpenCubit> pending = std::make_shared<PendingArchiveOpenCubit>();
  // Moves only when a test advances it, which lets the search test place key strokes at exact
  // times.
  VirtualClock clock;
  std::shared_ptr<MeasurementArchivePageCubit> forceCubit;
  std::shared_ptr<MeasurementArchivePageCubit> pressureCubit;
  QStackedWidget* window = nullptr;
  std::unique_ptr<StackedPageNavigator> navigator;
  std::vector<std::string> opened;
  std::vector<QUrl> urls;
  std::shared_ptr<LoadConverterCubit> converter;
  LocalArchivePage::Dependencies::ExportAscii exportAscii;
};

// The page's messages, as the user reads them.
class Messages final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

TEST_F(LocalArchivePageTest, BrowsesMonthsAndDaysFiltersAndOpensAFile) {
  auto* page = open();
  ASSERT_TRUE(loaded(page, 6));
  testing::saveScreenshot(window, "archive_month_list");
  EXPECT_TRUE(visibleRows(page).isEmpty());  // months start collapsed

  // The card's name holds the local first day of the month, so the lookup depends on the page and
  // the test using the same time zone.
  auto* march = find<ArchiveExpansionCard>(page, "month-" + QString::fromStdString(formatIso8601Local(
                                                                localDateTime(2024, 3, 1))) + "-0");
  ASSERT_NE(march, nullptr);
  EXPECT_EQ(march->headerButton()->text(), "March 2024");
  click(march->headerButton());
  auto* day = find<ArchiveExpansionCard>(page, "archive-day-" + QString::fromStdString(formatIso8601Local(
                                                                    localDateTime(2024, 3, 27))));
  ASSERT_NE(day, nullptr);
  click(day->headerButton());
  EXPECT_EQ(visibleRows(page), (QStringList{"2024-03-27_10-00-00-000.tesmar", "2024-03-27_12-00-00-000.load"}));
  testing::saveScreenshot(window, "archive_day");

  // The filter keeps the open cards open and hides the force file.
  page->setFilter(ArchiveFilter::tesmar);
  EXPECT_EQ(visibleRows(page), (QStringList{"2024-03-27_10-00-00-000.tesmar"}));
  page->setFilter(ArchiveFilter::all);

  // A day tile opens its measurement on top; popping returns to the archive.
  auto* row = find<DayListTile>(page, QString::fromStdString(
                                          "archive-day-file:" +
                                          (storage.tesmarDirPath() / "2024-03-27" / "2024-03-27_10-00-00-000.tesmar")
                                              .string()));
  // The row's name contains the full path and not just the file name, so equal names in different
  // folders stay apart.
  click(row);
  EXPECT_EQ(opened, (std::vector<std::string>{"2024-03-27_10-00-00-000.tesmar"}));
  ASSERT_EQ(window->currentWidget()->objectName(), "measurement-preview");
  navigator->pop();
  EXPECT_EQ(window->currentWidget(), page);

  // Collapse all folds every month.
  click(find<QPushButton>(page, "archive-collapse-all-button"));
  EXPECT_TRUE(visibleRows(page).isEmpty());

  // The archive folder opens as a file address, blanks escaped.
  ASSERT_TRUE(page->openArchiveFolder().isSuccess());
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_TRUE(urls[0].isLocalFile());
  // Turning the address back into a path undoes the escaping, so equality with the plain root path
  // shows that nothing was lost on the way.
  EXPECT_EQ(urls[0].toLocalFile().toStdString(), storage.rootDirPath().string());
}

// The selected count runs through the whole test: 0, then 2 for the day, 4 for the week, 3 after
// one row is clicked off, 6 for everything and back to the initial state. Each step builds on the
// selection left by the one before.
TEST_F(LocalArchivePageTest, SelectsDaysWeeksAndEverythingVisible) {
  auto* page = open();
  ASSERT_TRUE(loaded(page, 6));
  click(find<QPushButton>(page, "archive-select-mode-button"));
  ASSERT_TRUE(page->selection().state().selectionMode());
  auto* count = find<QLabel>(page, "archive-selected-count-button");
  EXPECT_EQ(count->text(), "0 selected");

  auto* march = find<ArchiveExpansionCard>(page, "month-" + QString::fromStdString(formatIso8601Local(
                                                                localDateTime(2024, 3, 1))) + "-0");
  click(march->headerButton());
  // The same local date is part of the names of the day's checkbox, its week menu and its card.
  const QString day25 = QString::fromStdString(formatIso8601Local(localDateTime(2024, 3, 25)));
  auto* dayBox = find<QCheckBox>(page, "archive-day-checkbox-" + day25);
  ASSERT_NE(dayBox, nullptr);
  EXPECT_EQ(dayBox->toolTip(), "Select day");
  dayBox->click();
  ASSERT_TRUE(pumpUntil([&] { return page->selection().state().selectedCount() == 2; }, 10s));
  // Looked up again because the selection may have rebuilt the list, and the old checkbox would
  // then only be waiting for deletion.
  dayBox = find<QCheckBox>(page, "archive-day-checkbox-" + day25);
  EXPECT_EQ(dayBox->checkState(), Qt::Checked);
  EXPECT_EQ(dayBox->toolTip(), "Unselect day");
  EXPECT_EQ(find<QLabel>(page, "archive-selected-count-button")->text(), "2 selected");

  // The week of 25 March ends with its Sunday: the Monday after the clocks went forward is not in it.
  const auto week = page->pageData()->months;
  auto* menu = find<QToolButton>(page, "archive-week-menu-" + day25);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->menu()->actions().at(1)->isEnabled());
  menu->menu()->actions().at(0)->trigger();
  // The week adds the two files of 27 March to the two already selected on the 25th. The file of 1
  // April would make it 5.
  ASSERT_TRUE(pumpUntil([&] { return page->selection().state().selectedCount() == 4; }, 10s));
  EXPECT_FALSE(page->selection().state().isSelected(
      (storage.tesmarDirPath() / "2024-04-01" / "2024-04-01_00-20-00-000.tesmar").string()));
  testing::saveScreenshot(window, "archive_selection_mode");

  // A row toggles its file in selection mode instead of opening it.
  click(find<ArchiveExpansionCard>(page, "archive-day-" + day25)->headerButton());
  auto* row = find<DayListTile>(page, QString::fromStdString(
                                          "archive-day-file:" +
                                          (storage.tesmarDirPath() / "2024-03-25" / "2024-03-25_09-00-00-000.tesmar")
                                              .string()));
  click(row);
  // The clicked file was selected with its day, so the click takes it out and 4 becomes 3.
  EXPECT_EQ(page->selection().state().selectedCount(), 3u);
  EXPECT_TRUE(opened.empty());

  click(find<QPushButton>(page, "archive-select-all-button"));
  // The April month was never expanded here, so selecting everything works on the files the page
  // lists and not on the rows that happen to be open.
  EXPECT_EQ(page->selection().state().selectedCount(), 6u);  // sample data included
  click(find<QPushButton>(page, "archive-cancel-selection-button"));
  // Comparing with a default state checks that cancelling ends the selection mode as well as
  // dropping the selected files.
  EXPECT_EQ(page->selection().state(), ArchiveSelectionState());
}

TEST_F(LocalArchivePageTest, OpensAFileAnotherPartAsksFor) {
  auto* page = open();
  ASSERT_TRUE(loaded(page, 6));
  pending->open((storage.tesmarDirPath() / "2024-03-25" / "2024-03-25_09-00-00-000.tesmar").string());
  // Checked before any events are processed: the page takes the request at once and empties the
  // holder, while the opening itself may follow later and is waited for below.
  EXPECT_EQ(pending->state(), std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }, 10s));
  EXPECT_EQ(opened, (std::vector<std::string>{"2024-03-25_09-00-00-000.tesmar"}));
  navigator->pop();

  // A path without a file is dropped; an empty one stays in the holder.
  pending->open((root.path() / "gone.tesmar").string());
  EXPECT_EQ(pending->state(), std::nullopt);
  pending->open("");
  // Something that must not happen cannot be waited for, so the event loop runs a little to give a
  // wrong opening the chance to show. The one entry in the list is still the first request.
  testing::pumpFor(200ms);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(pending->state(), std::optional<std::string>(""));
  // The ending is refused from the path alone, so the file need not exist. The reason names the
  // ending without its dot.
  EXPECT_EQ(page->openMeasurementPreview(LocalUlmeraxFile::fromFile("/a/notes.txt")).failure(),
            std::optional<std::string>("Unexpected extension: txt"));
}

TEST_F(LocalArchivePageTest, AnEmptyArchiveSaysSo) {
  // SetUp has already written its files. Both folders go before open(), so the page starts with no
  // folder at all and not just with empty ones.
  std::filesystem::remove_all(storage.tesmarDirPath());
  std::filesystem::remove_all(storage.loadDirPath());
  auto* page = open();
  // Has to come straight after open(). Once events are processed the folders are read, and the
  // loading text may already have given way to the empty one.
  EXPECT_NE(find<QLabel>(page, "archive-loading"), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return find<QLabel>(page, "archive-empty") != nullptr; }, 20s));
  EXPECT_EQ(find<QLabel>(page, "archive-empty")->text(), "No files found");
  testing::saveScreenshot(window, "archive_empty");
}

TEST_F(LocalArchivePageTest, TheGroupingModeIsKeptForTheNextPage) {
  auto* page = open();
  ASSERT_TRUE(loaded(page, 6));
  auto* toggle = page->groupingToggle();
  EXPECT_EQ(toggle->text(), "Group: date");
  toggle->menu()->actions().at(2)->trigger();
  EXPECT_EQ(page->grouping().state(), ArchiveGroupingMode::id2);
  EXPECT_EQ(page->groupingToggle()->text(), "Group: ID 2");
  // Without an index every file is in "Not set".
  ASSERT_NE(find<ArchiveExpansionCard>(page, "identifier-group-not-set-0"), nullptr);
  // The first page has to be gone before the second is made, so the mode can only come from the
  // store both are given and not from a page still alive.
  delete window;
  window = nullptr;
  auto* again = open();
  EXPECT_EQ(again->grouping().state(), ArchiveGroupingMode::id2);
}

TEST_F(LocalArchivePageTest, SearchesTheIndexOnceTypingPausesAndGroupsByIdentification) {
  // Replaces the six standard files with two recordings. Only the first carries an identification,
  // so it gets a group of its own later and the second lands under "Not set".
  std::filesystem::remove_all(storage.tesmarDirPath());
  std::filesystem::remove_all(storage.loadDirPath());
  testing::writeSmallRecording(storage.tesmarDirPath() / "2024-03-25" / "2024-03-25_09-00-00-000.tesmar", "walk",
                               MeasurementIdentification(MeasurementIdentificationField{"P-7", "Patient"},
                                                         std::nullopt, std::nullopt, std::nullopt));
  testing::writeSmallRecording(storage.tesmarDirPath() / "2024-03-26" / "2024-03-26_09-00-00-000.tesmar", "run");
  auto indexer = ArchiveIndexerBloc::create(root.path() / "index", storage,
                                            {std::make_shared<FileSecureKeyStorage>(root.path() / "keys.json")});
  auto* page = open(indexer);
  ASSERT_TRUE(loaded(page, 2));
  const auto walk = (storage.tesmarDirPath() / "2024-03-25" / "2024-03-25_09-00-00-000.tesmar").string();
  // The page's rows ask the index for their records; wait until both are indexed.
  auto* march = find<ArchiveExpansionCard>(page, "month-" + QString::fromStdString(formatIso8601Local(
                                                                localDateTime(2024, 3, 1))) + "-0");
  ASSERT_NE(march, nullptr);
  click(march->headerButton());
  // The list of children is a copy, so rows created while a day expands do not disturb the loop.
  // The days are opened by call and not by click, which works for cards outside the visible area
  // too.
  for (auto* card : page->findChildren<QWidget*>()) {
    if (auto* day = dynamic_cast<ArchiveExpansionCard*>(card); day && day->objectName().startsWith("archive-day-"))
      day->setExpanded(true);
  }
  ASSERT_TRUE(pumpUntil(
      [&] {
        const auto* state = indexer->state().find(walk);
        return state && state->isLoaded();
      },
      30s));
  // A row fills in from its record: the comment and the identification appear.
  ASSERT_TRUE(pumpUntil(
      [&] {
        // The row is searched for again in each round, since filling in a record may replace the
        // widget.
        auto* row = find<DayListTile>(page, QString::fromStdString("archive-day-file:" + walk));
        return row && row->subtitleText().contains("Patient: P-7");
      },
      30s));

  // Its MPP icon comes from the record too: the cells show the scale's colours of their maxima
  // (100 kPa green, 345.2 kPa magenta).
  auto* row = find<DayListTile>(page, QString::fromStdString("archive-day-file:" + walk));
  ASSERT_NE(row->previews(), nullptr);
  ASSERT_TRUE(pumpUntil(
      [&] {
        const auto& icons = row->previews()->icons();
        // The picture comes from a worker, so one repaint may come too early. Repainting in each
        // round lets the icon draw the picture as soon as it is there.
        for (auto* icon : icons) icon->repaint();
        return icons.size() == 1 && icons[0]->isPainted();
      },
      30s));
  EXPECT_EQ(row->previews()->size(), QSize(72, 92));
  {
    const auto& geometry = *row->values().cardSummary->sensorSummaries.at(0).geometry;
    const QImage picture = row->previews()->icons()[0]->grab().toImage();
    SensorGeometryPainterHelper helper(geometry);
    // Uses the size of the grabbed picture and not of the widget, because the two differ on a
    // scaled display and the probe would then miss the cell's centre.
    helper.computeTransformFromMMtoPixel(picture.size());
    const auto at = [&](int cell) {
      const auto& centre = geometry.allCells().at(static_cast<std::size_t>(cell)).center();
      return picture.pixel(helper.toPixel(centre.x, centre.y).toPoint());
    };
    EXPECT_EQ(at(0), 0xFF00FF00u);
    EXPECT_EQ(at(1), 0xFFFF00FFu);
  }
  testing::saveScreenshot(window, "archive_day_mpp_icons");

  // Search once the indexer is done, so the answer holds both rows.
  ASSERT_TRUE(pumpUntil([&] { return !indexer->currentProgress().isRunning; }, 30s));
  // An indexer that has stopped running may still have records on their way to the cache. The
  // search is asked only after those writes, or it could miss a row.
  testing::runTask(indexer->cache().writesFinished());

  // The first part of the text fits the names of both recordings, the 25th and the 26th, while the
  // full text fits only the first. A single result therefore shows that the search used the
  // finished text.
  QTest::keyClicks(page->searchField(), "2024-03-2");
  clock.advance(std::chrono::milliseconds(100));
  QTest::keyClicks(page->searchField(), "5");
  EXPECT_TRUE(page->pageData()->allFiles.empty());  // nothing until the index answers
  // The pause counts from the last key stroke: the "5" came 100 ms after the rest, and the search
  // is due within 250 ms of it.
  clock.advance(std::chrono::milliseconds(250));
  ASSERT_TRUE(pumpUntil([&] { return page->pageData() && page->pageData()->allFiles.size() == 1; }, 30s));
  EXPECT_EQ(page->pageData()->allFiles[0].path(), walk);
  testing::saveScreenshot(window, "archive_search_results");

  // Clearing shows everything at once.
  page->setSearchText("");
  // Holds without advancing the clock, so an empty text skips the typing pause.
  EXPECT_EQ(page->pageData()->allFiles.size(), 2u);

  page->grouping().setMode(ArchiveGroupingMode::id1);
  ASSERT_TRUE(pumpUntil([&] { return find<ArchiveExpansionCard>(page, "identifier-group-Patient: P-7-0") != nullptr; },
                        30s));
  EXPECT_NE(find<ArchiveExpansionCard>(page, "identifier-group-not-set-0"), nullptr);
  // The page goes before the indexer it asks for records. Waiting for the close to finish keeps
  // the index from writing into the temporary folder while that is being removed.
  delete window;
  window = nullptr;
  testing::runTask(indexer->closeAsync());
}

TEST_F(LocalArchivePageTest, ADrevixFileOpensAsTheLoadFileItConvertsIntoAndAPdoFileOpensAsItIs) {
  std::vector<std::filesystem::path> sources;
  converter = LoadConverterCubit::create(storage, [&sources](std::filesystem::path source, std::filesystem::path target) {
    sources.push_back(source);
    // The target is passed as a parameter and not captured. A coroutine keeps its parameters in
    // its own frame, while captures live in the lambda object, which is a temporary here and could
    // be gone when the body resumes.
    return [](std::filesystem::path target) -> QCoro::Task<bool> {
      std::ofstream(target) << "converted";
      co_return true;
    }(target);
  });
  auto* page = open();
  Messages messages;
  SnackBarMessenger::provide(window, &messages);
  ASSERT_TRUE(loaded(page, 6));
  const auto drevix = storage.loadDirPath() / "2024-03-28" / "2024-03-28_08-00-00-000.drevix";
  ASSERT_TRUE(page->openMeasurementPreview(LocalUlmeraxFile::fromFile(drevix)).isSuccess());
  // A success above says that the request was accepted. The file opens after its conversion, so
  // the opening has to be waited for.
  ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(sources, std::vector<std::filesystem::path>{drevix});
  EXPECT_EQ(opened, std::vector<std::string>{"2024-03-28_08-00-00-000.load"});
  EXPECT_FALSE(find<QProgressBar>(page, "archive-converter-indicator")->isVisible());

  // A .pdo is not converted here: the force page reads it through its own conversion.
  ASSERT_TRUE(page->openMeasurementPreview(LocalUlmeraxFile::fromFile(storage.loadDirPath() / "walk.pdo")).isSuccess());
  // Checked without waiting, because with no conversion in between the file opens within the call.
  EXPECT_EQ(opened, (std::vector<std::string>{"2024-03-28_08-00-00-000.load", "walk.pdo"}));
  EXPECT_EQ(sources, std::vector<std::filesystem::path>{drevix});

  // Without a converter a drevix file does not open either, and says so.
  converter->close();
  // open() passes on whatever this member holds, so clearing it gives the next page no converter.
  converter.reset();
  delete window;
  window = nullptr;
  // The next open() replaces these pointers, and TearDown would then no longer reach the old
  // cubits to close them.
  forceCubit->close();
  pressureCubit->close();
  auto* without = open();
  EXPECT_EQ(without->openMeasurementPreview(LocalUlmeraxFile::fromFile(drevix)).failure(),
            "The measurement file cannot be opened.");
}

TEST_F(LocalArchivePageTest, ImportAsksForFilesOrAFolderAndOpensASingleImportedFile) {
  testing::ScriptedPicker picker;
  const auto in = root.path() / "elsewhere";
  std::filesystem::create_directories(in);
  testing::writeSmallRecording(in / "trial.tesmar");
  // The ending is one the import accepts, so the file gets as far as being imported and fails on
  // its content.
  std::ofstream(in / "notes.load") << "not a measurement";
  auto* page = open();
  Messages messages;
  SnackBarMessenger::provide(window, &messages);
  picker.offerTo(window);
  ASSERT_TRUE(loaded(page, 6));
  auto* import = find<QPushButton>(page, "archive-import-button");
  ASSERT_TRUE(import->isEnabled());

  // Files: one good and one that is not a measurement; the one imported opens.
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString((in / "trial.tesmar").string()),
                                                QString::fromStdString((in / "notes.load").string())});
  click(import);
  // The click has already returned while the dialog stays open, so the test can look for it and
  // press its buttons.
  auto* source = testing::openDialog("archive-import-source-dialog");
  ASSERT_NE(source, nullptr);
  testing::saveScreenshot(source, "archive_import_source");
  click(testing::buttonNamed(source, "archive-import-files"));
  ASSERT_TRUE(pumpUntil([&] { return !messages.shown.isEmpty(); }));
  EXPECT_EQ(messages.shown, QStringList{"1 files imported, 1 failed"});
  ASSERT_EQ(picker.dialogs->calls.size(), 1u);
  EXPECT_EQ(picker.dialogs->calls[0].extensions, (QStringList{"drevix", "load", "pdo", "tesmar"}));
  ASSERT_TRUE(pumpUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened, std::vector<std::string>{"trial.tesmar"});
  navigator->pop();

  // A folder holding one measurement: it is imported and opens.
  std::filesystem::remove(in / "notes.load");
  // Emptied so that the next check sees only the messages of the second import.
  messages.shown.clear();
  // The scripted answer has to be queued before the button that asks for it is pressed.
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(in.string())});
  click(import);
  source = testing::openDialog("archive-import-source-dialog");
  ASSERT_NE(source, nullptr);
  click(testing::buttonNamed(source, "archive-import-folder"));
  ASSERT_TRUE(pumpUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(messages.shown, QStringList{"File imported successfully"});
  // The first import left trial.tesmar in the archive, so the second copy gets a number instead of
  // overwriting it.
  EXPECT_EQ(opened.back(), "trial_2.tesmar") << "beside the first import of the same name";
  navigator->pop();
  EXPECT_EQ(picker.dialogs->calls.back().title, "Select folder with measurements");

  // Nothing imported: the reason, and nothing opens.
  messages.shown.clear();
  std::filesystem::remove(in / "trial.tesmar");
  std::ofstream(in / "notes.load") << "not a measurement";
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString((in / "notes.load").string())});
  click(import);
  click(testing::buttonNamed(testing::openDialog("archive-import-source-dialog"), "archive-import-files"));
  ASSERT_TRUE(pumpUntil([&] { return !messages.shown.isEmpty(); }));
  EXPECT_EQ(messages.shown, QStringList{"Error while importing files"});
  EXPECT_EQ(opened.size(), 2u);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST_F(LocalArchivePageTest, TheSelectionExportsItsMeasurementsAsTextAndTellsHowManyMadeIt) {
  std::vector<std::string> asked;
  exportAscii = [&asked](std::filesystem::path file, QWidget*) -> QCoro::Task<std::optional<std::filesystem::path>> {
    asked.push_back(file.filename().string());
    // An empty result is how an export reports failure, so the force file plays the failing one.
    // For the others a path is enough and no text file is written.
    if (file.extension() == ".load") co_return std::nullopt;
    co_return std::filesystem::path(file).replace_extension(".asc");
  };
  auto* page = open();
  ASSERT_TRUE(loaded(page, 6));
  Messages messages;
  SnackBarMessenger::provide(window, &messages);
  click(find<QPushButton>(page, "archive-select-mode-button"));
  auto* exportButton = find<QPushButton>(page, "archive-export-ascii-button");
  ASSERT_NE(exportButton, nullptr);
  EXPECT_FALSE(exportButton->isEnabled()) << "nothing selected yet";
  click(find<QPushButton>(page, "archive-select-all-button"));
  const auto selected = static_cast<qint64>(page->selection().state().selectedCount());
  ASSERT_GT(selected, 1);
  EXPECT_TRUE(exportButton->isEnabled());
  click(exportButton);
  ASSERT_TRUE(pumpUntil([&] { return !messages.shown.isEmpty(); }, 10s));
  EXPECT_EQ(static_cast<qint64>(asked.size()), selected);
  // With the standard files six are selected and one ends in .load, so the message reads "Exported
  // ASCII for 5 measurement(s); 1 failed".
  const qint64 failed = std::count_if(asked.begin(), asked.end(), [](const std::string& n) { return n.ends_with(".load"); });
  const QString expected = failed == 0 ? QString("Exported ASCII for %1 measurement(s)").arg(selected)
                                       : QString("Exported ASCII for %1 measurement(s); %2 failed").arg(selected - failed).arg(failed);
  // Only the beginning is compared, since the place the files are stored in follows on the second
  // line and differs from run to run.
  EXPECT_TRUE(messages.shown.front().startsWith(expected + "\nStored in:")) << messages.shown.front().toStdString();
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST_F(LocalArchivePageTest, DeletingTheSelectionAsksFirstDeletesOnlyThoseFilesAndCountsWhatCouldNotGo) {
  const auto day = storage.tesmarDirPath() / "2024-03-25";
  const auto first = day / "2024-03-25_09-00-00-000.tesmar";
  const auto second = day / "2024-03-25_11-00-00-000.tesmar";
  const auto held = storage.tesmarDirPath() / "2024-03-27" / "2024-03-27_10-00-00-000.tesmar";
  // A text export beside the measurement, there to show further down that deleting leaves
  // neighbouring files alone.
  std::ofstream(std::filesystem::path(first).replace_extension(".asc")) << "text of the first";
  auto* page = open();
  ASSERT_TRUE(loaded(page, 6));
  Messages messages;
  SnackBarMessenger::provide(window, &messages);
  click(find<QPushButton>(page, "archive-select-mode-button"));
  auto* remove = find<QPushButton>(page, "archive-delete-selected-button");
  ASSERT_NE(remove, nullptr);
  EXPECT_FALSE(remove->isEnabled()) << "nothing selected yet";
  // Selects by full path, the key the selection uses. The three files lie in two day folders.
  page->selection().selectMany({first.string(), second.string(), held.string()});
  ASSERT_TRUE(remove->isEnabled());

  // Cancel: nothing changes.
  click(remove);
  auto* dialog = testing::openDialog("archive-delete-confirm-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(page->busy()) << "no second operation while the question is open";
  testing::saveScreenshot(dialog, "archive_delete_confirm");
  click(testing::buttonNamed(dialog, "archive-delete-cancel"));
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(std::filesystem::exists(first) && std::filesystem::exists(second) && std::filesystem::exists(held));
  // Cancelling keeps the selection, so the same three files can be confirmed below without
  // selecting them again.
  EXPECT_EQ(page->selection().state().selectedCount(), 3u);
  EXPECT_TRUE(messages.shown.isEmpty());

  // Confirmed: one file another program removed meanwhile counts as deleted; one that another
  // program replaced by a folder of its own cannot go (and leaves the selection with the list).
  std::filesystem::remove(second);
  std::filesystem::remove(held);
  std::filesystem::create_directories(held);
  // With a file inside, the folder cannot be removed by a plain, non-recursive delete, which makes
  // this entry fail reliably.
  std::ofstream(held / "inside") << "someone else's";
  click(remove);
  dialog = testing::openDialog("archive-delete-confirm-dialog");
  ASSERT_NE(dialog, nullptr);
  click(testing::buttonNamed(dialog, "archive-delete-confirm"));
  ASSERT_TRUE(pumpUntil([&] { return !messages.shown.isEmpty(); }, 10s));
  // The first file is really deleted and the second was already gone, which gives 2. The folder in
  // place of the third is the 1 that failed.
  EXPECT_EQ(messages.shown, QStringList{"Deleted 2 measurement(s); 1 failed"});
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(first).replace_extension(".asc")))
      << "only the measurement file goes";
  EXPECT_TRUE(std::filesystem::exists(held / "inside"));
  EXPECT_FALSE(page->selection().state().isSelected(first.string()));
  EXPECT_FALSE(page->busy());
  // Six files less the three selected leaves the April file, the force file and the sample data.
  // The folder that took the third file's name is not listed.
  ASSERT_TRUE(loaded(page, 3)) << "both folders are read again";

  // Every selected file goes: the plain message.
  messages.shown.clear();
  // Starts the last round from an empty selection, so its count covers the April file alone.
  page->selection().clear();
  const auto april = storage.tesmarDirPath() / "2024-04-01" / "2024-04-01_00-20-00-000.tesmar";
  page->selection().selectMany({april.string()});
  click(remove);
  click(testing::buttonNamed(testing::openDialog("archive-delete-confirm-dialog"), "archive-delete-confirm"));
  ASSERT_TRUE(pumpUntil([&] { return !messages.shown.isEmpty(); }, 10s));
  EXPECT_EQ(messages.shown, QStringList{"Deleted 1 measurement(s)"});
  EXPECT_FALSE(std::filesystem::exists(april));
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST_F(LocalArchivePageTest, TheCacheRebuildIndexesEveryMeasurementFileAndSaysHowMany) {
  // The endings count whatever their case; other files and a missing folder add nothing.
  testing::writeSmallRecording(storage.tesmarDirPath() / "2024-05-01" / "UPPER.TESMAR");
  std::ofstream(storage.tesmarDirPath() / "2024-05-01" / "notes.txt") << "not a measurement";
  const auto listed = archiveMeasurementPaths(storage.tesmarDirPath(), storage.loadDirPath());
  EXPECT_EQ(listed.size(), 7u);  // five pressure files, the upper-case one, the force file
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const std::string& p) { return p.ends_with(".load"); }), 1);
  // Folders that do not exist give an empty list and not an error.
  EXPECT_TRUE(archiveMeasurementPaths(root.path() / "none", root.path() / "neither").empty());

  auto indexer = ArchiveIndexerBloc::create(root.path() / "index", storage,
                                            {std::make_shared<FileSecureKeyStorage>(root.path() / "keys.json")});
  // This test needs no archive page, so it builds its window directly and leaves the cubits null.
  // TearDown still deletes the window and the tile in it.
  window = new QStackedWidget;
  Messages messages;
  SnackBarMessenger::provide(window, &messages);
  auto* tile = new RecreateArchiveCacheTile(indexer, storage, window);
  window->show();
  window->addWidget(tile);
  tile->actionButton()->click();
  auto* confirm = testing::openDialog(kArchiveCacheConfirmDialog);
  ASSERT_NE(confirm, nullptr);
  testing::saveScreenshot(confirm, "archive_cache_confirm");
  testing::buttonNamed(confirm, "archiveCacheRecreateConfirm")->click();
  ASSERT_TRUE(pumpUntil([&] { return !messages.shown.isEmpty(); }, 30s));
  // The 7 is the number of paths found above, and the wording comes from the same texts the tile
  // uses, so the check does not depend on the language.
  EXPECT_EQ(messages.shown.front(), uiTexts(window).archiveCacheIndexingStarted(7));
  // The message announces that indexing has started, and the tile is free again from then on.
  EXPECT_FALSE(tile->busy());
  EXPECT_TRUE(tile->actionButton()->isEnabled());
  indexer->close();
}

}  // namespace
}  // namespace quantorium
