/*
 * Drives the archive tab as it sits in the app, with its own page navigator under a root tree, and
 * follows what its buttons and open requests put on the stack. The tab's body is at index 0 and an
 * opened page at index 1, so a stack count of 2 means that a page is open and 1 that the way back
 * worked. Recordings and force files are written into the fixture's folders first and then opened
 * or converted through the same cubits and pages the tab uses. Slow steps such as loading or
 * repairing are pumped with a time limit.
 */
#include "shell/archive_tab.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "archive_browser/archive_open.h"
#include "archive_browser/auto_recovery.h"
#include "archive_browser/local_archive_page.h"
#include "force_files/ombrilex_io_magician.h"
#include "load_file_fixture.h"
#include "sd_download/raw_to_tesmar_page.h"
#include "shell_interface/shell_pages.h"
#include "shell_interface/usb_download_cubit.h"
#include "shell_interface/zelvo_app_bar.h"
#include "shell_test_support.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widgets/page_navigator.h"
#include "widget_test_support.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

// The archive tab in its own navigator under the root tree.
struct ArchiveTab {
  // The order matters: the root is attached to the window and the navigator provided on the stack
  // before the body is built, because the body is made from the stack's context and opens its
  // pages through that navigator.
  explicit ArchiveTab(UsbScreens screens = {}) : root(withScreens(fixture.inputs(), std::move(screens))) {
    root.attachTo(&window);
    stack = new QStackedWidget(&window);
    navigator = std::make_unique<StackedPageNavigator>(stack);
    provideInTree<PageNavigator>(stack, navigator.get());
    body = archiveTabBody(stack);
    stack->addWidget(body);
    window.resize(1100, 720);
    window.show();
  }
  // The stack goes first, while the navigator, the window and the root its pages use still exist.
  // Only when the events left behind by the pages are handled is the root closed.
  ~ArchiveTab() {
    delete stack;
    testing::drainEvents();
    root.close();
  }
  static RootObjectInputs withScreens(RootObjectInputs inputs, UsbScreens screens) {
    inputs.usbScreens = std::move(screens);
    return inputs;
  }
  std::filesystem::path record(const std::string& name) {
    const auto file = fixture.folder.path() / name;
    // The value of a cell is the frame number plus the cell number, so frame 3 in cell 2 holds 5.
    // Neighbouring cells and frames differ, which a constant recording would not give.
    const auto pattern = [](std::int64_t frame, int cell) { return static_cast<std::int16_t>(frame + cell); };
    const auto written = testing::await(testing::writeRecordedMeasurement(
        file, {{testing::calibratedGridConfiguration("TM-1", 2, 2), 20, pattern}}));
    EXPECT_TRUE(written.isSuccess());
    return file;
  }
  // Null both when no page is open and when the open page is of another kind, so callers can use
  // it as the condition to wait for.
  TesmarMeasurementPreview* preview() const {
    return stack->count() == 2 ? dynamic_cast<TesmarMeasurementPreview*>(stack->widget(1)) : nullptr;
  }

  // The root is built from the fixture's inputs, so the fixture has to be declared before it;
  // destruction runs the other way and takes the fixture last.
  testing::RootFixture fixture;
  GlobalDependencyInjection root;
  QWidget window;
  QStackedWidget* stack = nullptr;
  std::unique_ptr<StackedPageNavigator> navigator;
  QWidget* body = nullptr;
};

TEST(ArchiveTabTest, AMeasurementOpensInThePreviewOnTheTabsNavigator) {
  ArchiveTab tab;
  const auto file = tab.record("walk.tesmar");
  auto* archive = dynamic_cast<LocalArchivePage*>(tab.body);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(archive->openMeasurementPreview(LocalUlmeraxFile::fromFile(file)).isSuccess());
  ASSERT_NE(tab.preview(), nullptr);
  EXPECT_EQ(tab.preview()->file(), file);
  // The page is on the stack at once, but reading the file goes on in the background, so its
  // loaded view is awaited separately.
  ASSERT_TRUE(pumpUntil([&] { return tab.preview()->view() == TesmarMeasurementPreview::View::loaded; }, 30s));
  EXPECT_NE(dynamic_cast<ZelvoAppBar*>(tab.preview()->appBar()), nullptr);
  tab.navigator->pop();
  testing::drainEvents();
}

// Rewrites of one file take turns only when they share them: the preview's rewrites and those of
// the mask pages it opens take the tree's, as the recording's do.
TEST(ArchiveTabTest, ThePreviewAndItsMaskPagesTakeTheTreesMeasurementFileTurns) {
  ArchiveTab tab;
  const auto turns = tab.root.measurementFileTurns();
  ASSERT_NE(turns, nullptr);
  EXPECT_EQ(measurementFileTurnsOf(tab.stack), turns);
  const auto dependencies = previewDependencies(tab.stack);
  EXPECT_EQ(dependencies.turns, turns);
  // The context is a function, so it is checked for being set before the next line calls it;
  // calling an empty one would throw and end the test without a useful message.
  ASSERT_TRUE(dependencies.maskPagesContext);
  EXPECT_EQ(dependencies.maskPagesContext().turns, turns);
}

TEST(ArchiveTabTest, SyncHulvaFilesOpensTheRawConversionPageWithAWayBack) {
  ArchiveTab tab;
  auto* button = tab.body->findChild<QPushButton*>("archive-sync-hulva-button");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(tab.stack->count(), 2);
  auto* page = dynamic_cast<TesmarRawToTesmarfilePage*>(tab.stack->widget(1));
  ASSERT_NE(page, nullptr);
  // The page's own back button is clicked instead of popping the navigator, since the link between
  // the two is what is checked.
  QTest::mouseClick(page->findChild<QPushButton*>("backButton"), Qt::LeftButton);
  EXPECT_EQ(tab.stack->count(), 1);
  testing::drainEvents();
}

// The conversion of memory clones is the USB room's page: offered, the button opens it; not
// offered, no button stands in for it.
TEST(ArchiveTabTest, SyncTrevanisFilesOpensTheUsbRoomsConversionPageOnlyWhereItIsOffered) {
  {
    ArchiveTab tab;
    EXPECT_EQ(tab.body->findChild<QPushButton*>("archive-sync-trevanis-button"), nullptr);
  }
  UsbScreens screens;
  screens.dumpConversionPage = [](QWidget*) -> QWidget* { return withBackButton(new QLabel("dumps")); };
  ArchiveTab tab(screens);
  auto* button = tab.body->findChild<QPushButton*>("archive-sync-trevanis-button");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(tab.stack->count(), 2);
  QTest::mouseClick(tab.stack->widget(1)->findChild<QPushButton*>("backButton"), Qt::LeftButton);
  EXPECT_EQ(tab.stack->count(), 1);
  testing::drainEvents();
}

TEST(ArchiveTabTest, AFileAnotherPartAsksForOpensInThePreview) {
  ArchiveTab tab;
  const auto file = tab.record("asked.tesmar");
  auto pending = tab.root.read<PendingArchiveOpenCubit>();
  ASSERT_NE(pending, nullptr);
  // The request goes through the shared cubit, with no click in the tab. Once the preview is open
  // the request has to be cleared, or it would still be pending for a file that was already shown.
  pending->open(file.string());
  ASSERT_TRUE(pumpUntil([&] { return tab.preview() != nullptr; }, 30s));
  EXPECT_EQ(tab.preview()->file(), file);
  EXPECT_EQ(pending->state(), std::nullopt);
}

// The archive's converter takes a force file of any recognised format, not only the binary ones,
// and writes a .load file the archive reads into the day folder of the name's date.
TEST(ArchiveTabTest, TheArchiveConverterWritesAReadableLoadFileOfAnyRecognisedForceFormat) {
  ArchiveTab tab;
  const auto converter = tab.root.read<LoadConverterCubit>();
  ASSERT_NE(converter, nullptr);
  // The source lies in a folder called "in", so the parent folder "2023-11-14" of the result can
  // only come from the date in the file name.
  const auto source = tab.fixture.folder.path() / "in" / "2023-11-14_23-13-20-000.load";
  std::filesystem::create_directories(source.parent_path());
  testing::writeFixture(source, {{"left", Chirality::left, 10, 50, 10}});
  const auto converted = testing::runTask(converter->convert(source));
  EXPECT_EQ(converted.parent_path().filename(), "2023-11-14");
  const auto read = testing::runTask(OmbrilexIoMagician::create(0)->readMeasurementFromFile(converted));
  ASSERT_TRUE(read.isSuccess()) << converted;
  // One side was written to the source, so exactly one must come back from the converted file.
  EXPECT_EQ(read.value().data().size(), 1u);
}

TEST(ArchiveTabTest, ADamagedForceFileIsOfferedForRepairBeforeItsPageAndDecliningLeadsBack) {
  ArchiveTab tab;
  EXPECT_NE(tab.root.read<OmbrilexIOrepository>(), nullptr);
  ASSERT_NE(tab.root.read<LoadConverterCubit>(), nullptr);
  EXPECT_TRUE(tab.root.read<LoadConverterCubit>()->isAvailable());
  const auto storage = tab.root.read<FileStorageRepository>();
  const auto file = storage->loadDirPath() / "2023-11-14" / "2023-11-14_23-13-20-000.load";
  std::filesystem::create_directories(file.parent_path());
  testing::writeFixture(file, {{"left", Chirality::left, 10, 250, 100}});
  testing::patchInt64(file, 200, 201);  // a gap in the chunk index

  std::vector<std::filesystem::path> shown;
  ShellPages pages = tab.root.pages();
  provideInTree(tab.stack, &pages);
  // The replaced builder notes each path it is asked for and returns an empty widget, so the test
  // can tell whether the measurement page was reached without building the real one. The pages are
  // provided by pointer, which is why setting this afterwards still takes effect.
  pages.forceMeasurementPage = [&shown](const std::filesystem::path& page, const std::filesystem::path&,
                                        std::function<void()>) -> QWidget* {
    shown.push_back(page);
    return new QWidget;
  };
  auto* archive = dynamic_cast<LocalArchivePage*>(tab.body);
  ASSERT_NE(archive, nullptr);
  // Opens the file and presses one button of the repair dialog. An ASSERT that fails in here
  // leaves only the lambda, not the test around it.
  const auto answer = [&](const char* button) {
    ASSERT_TRUE(archive->openMeasurementPreview(LocalUlmeraxFile::fromFile(file)).isSuccess());
    ASSERT_EQ(tab.stack->count(), 2);
    EXPECT_NE(dynamic_cast<CheckNeedsAutoRecovery*>(tab.stack->widget(1)), nullptr);
    auto* dialog = testing::openDialog("auto-recovery-dialog");
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(testing::buttonNamed(dialog, button), Qt::LeftButton);
  };
  answer("auto-recovery-no");
  // Declining takes the checking page off the stack again, and the measurement page must not have
  // been built on the way.
  ASSERT_TRUE(pumpUntil([&] { return tab.stack->count() == 1; }));
  EXPECT_TRUE(shown.empty());

  answer("auto-recovery-yes");
  auto* dialog = testing::openDialog("auto-recovery-dialog");
  // The OK button becomes visible only when the repair is finished, so waiting for it is waiting
  // for the repair.
  ASSERT_TRUE(pumpUntil([&] { return testing::buttonNamed(dialog, "auto-recovery-ok")->isVisible(); }, 20s));
  QTest::mouseClick(testing::buttonNamed(dialog, "auto-recovery-ok"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }));
  // The page is opened with the original path, so the repaired data has taken the place of the
  // damaged file, which is kept in the temp folder under a name ending in "_corrupted".
  EXPECT_EQ(shown, std::vector<std::filesystem::path>{file});
  EXPECT_TRUE(std::filesystem::exists(storage->tempDirPath() / "2023-11-14_23-13-20-000_corrupted.load"));
  tab.navigator->pop();
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium
