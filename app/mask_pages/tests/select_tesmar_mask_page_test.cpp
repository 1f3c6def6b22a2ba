// The mask selection page over a real library folder: rows fitted to the target devices, the
// selector and chooser modes, and the viewer of the active mask.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "core/file_kinds.h"
#include "mask_fixtures.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "tesmar_files/mask_file.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "texts/app_localizations.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium::select_mask_page_tests {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

// The two fixture devices differ in grid and side, 2 by 2 against 3 by 3, so an area made for one
// never fits the other. The counts expected below, such as 1 of 2 devices, rest on that.
const TesmarConfiguration kLeft = configurationOn("L", squareGridGeometry(2, 2, 10, "left"));
const TesmarConfiguration kRight = configurationOn("R", squareGridGeometry(3, 3, 10, "right"));

class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages << message; }
  QStringList messages;
};

class SelectPageTest : public ::testing::Test {
 protected:
  SelectPageTest() {
    // Registered on the host, the parent of each page, before a page exists. Messages from the
    // pages are then recorded instead of shown.
    SnackBarMessenger::provide(&host, &messenger);
    host.resize(1200, 800);
    host.show();
    std::filesystem::create_directories(dir.path());
    // Both masks are on disk before the repository is built over the folder. The first has one
    // area on cells 0 and 1 of L. The second has no areas, so no device can rule it out.
    write("left_only", maskOf({TesmarArea({partOn(kLeft, {0, 1})}, "heel", "Heel")}, "left-only"));
    write("empty", maskOf({}, "empty"));
    library = std::make_shared<TesmarMaskRepository>(dir.path());
    cubit = std::make_shared<TesmarMaskCubit>();
  }
  // The destructor body runs before the members are destroyed, so the page goes while messenger,
  // library and cubit still exist. Left to its parent, it would go after them, because host is
  // declared earlier and therefore destroyed later.
  ~SelectPageTest() override { delete page; }

  // The name becomes the file stem, while the uuid inside is set separately: left_only.tesmarmask
  // holds "left-only". A failed ASSERT leaves only this function, not the constructor or test that
  // called it.
  void write(const std::string& name, std::shared_ptr<const TesmarMask> mask) {
    ASSERT_TRUE(testing::runTask(TesmarMaskSerializer().serializeTesmarMask(dir.path() / (name + ".tesmarmask"), *mask))
                    .isSuccess());
  }
  SelectTesmarMaskPage* open(SelectTesmarMaskPageInputs inputs) {
    page = new SelectTesmarMaskPage({.storage = FileStorageRepository({}, dir.path())}, library, cubit, std::move(inputs), &host);
    page->onClose = [this] { ++closed; };
    page->resize(host.size());
    page->show();
    // Filling the list takes event processing. Requiring a non-empty library keeps 0 == 0 from
    // ending the wait before the folder was read. The wait also expects one row per mask, so a
    // page that hides masks can't be opened through this helper.
    EXPECT_TRUE(testing::pumpUntil([&] { return page->list()->count() == static_cast<int>(library->masks().size()) && !library->masks().empty(); }));
    return page;
  }
  QListWidgetItem* row(const std::string& stem) const {
    for (int i = 0; i < page->list()->count(); ++i) {
      // The row text is the stem, a line break and then the hint. Matching the break too makes the
      // stem exact: "left" would not find "left_only".
      if (page->list()->item(i)->text().startsWith(QString::fromStdString(stem + "\n"))) return page->list()->item(i);
    }
    return nullptr;
  }
  StoredTesmarMaskRef entry(const std::string& stem) const {
    for (const auto& stored : library->masks()) {
      if (stored->file.stem() == stem) return stored;
    }
    return nullptr;
  }
  // A missing label and an empty one both give an empty string.
  QString viewerText() const {
    auto* label = page->viewer()->findChild<QLabel*>("select-mask-viewer-text");
    return label ? label->text() : QString();
  }

  // Declared first and so destroyed last, after everything that works on its files.
  testing::TempDir dir;
  QWidget host;
  RecordingMessenger messenger;
  std::shared_ptr<TesmarMaskRepository> library;
  std::shared_ptr<TesmarMaskCubit> cubit;
  // Owned by host through the Qt parent relation. A test that deletes the page early must reset
  // this to null, since the destructor deletes it again.
  SelectTesmarMaskPage* page = nullptr;
  int closed = 0;
};

TEST_F(SelectPageTest, RowsTellHowManyTargetDevicesAMaskCovers) {
  open({.configurations = MaskEditorConfigurations{{"L", kLeft}, {"R", kRight}}});
  ASSERT_NE(row("left_only"), nullptr);
  ASSERT_NE(row("empty"), nullptr);
  // The only area lies on L, so of the targets L and R one is covered. Covering a part of the
  // targets is enough to keep the row enabled, and the tooltip names the device that fits.
  EXPECT_TRUE(row("left_only")->text().endsWith("Can be applied to 1 of 2 devices")) << row("left_only")->text().toStdString();
  EXPECT_TRUE(row("empty")->text().endsWith("Can be applied to 2 of 2 devices")) << "a mask without areas fits every device";
  EXPECT_TRUE(row("left_only")->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(row("left_only")->toolTip(), "L");
  testing::saveScreenshot(page, "select_mask_page_selector");

  // open() overwrites the pointer without deleting the old page, so the test does it first.
  // Library and cubit carry over to the next page.
  delete page;
  page = nullptr;
  open({.configurations = MaskEditorConfigurations{{"R", kRight}}});
  EXPECT_FALSE(row("left_only")->flags() & Qt::ItemIsEnabled) << "no device of that geometry";
  EXPECT_TRUE(row("left_only")->text().endsWith(uiTexts(nullptr).maskNotCompatibleWithMeasurement()));
}

TEST_F(SelectPageTest, WithoutTargetsTheRowsFollowTheConnectedDevices) {
  MaskEditorConfigurations connected;
  StreamController<int> changes;
  MaskPagesContext context{.storage = FileStorageRepository({}, dir.path())};
  // Captured by reference, so each call sees the devices assigned last. Assigning alone tells the
  // page nothing; the stream event makes it look again, and the number sent with it is ignored.
  context.connectedConfigurations = [&] { return connected; };
  context.listenToConnectedConfigurations = [&](std::function<void()> onChange) {
    return changes.stream().listen([onChange](int) { onChange(); });
  };
  page = new SelectTesmarMaskPage(context, library, cubit, {}, &host);
  page->show();
  ASSERT_TRUE(testing::pumpUntil([&] { return page->list()->count() == 2; }));
  EXPECT_FALSE(row("left_only")->text().contains("Can be applied")) << "no devices: nothing to fit to";
  connected = {{"L", kLeft}, {"R", kRight}};
  // No events are processed before the next expectation, so the rows have to be refitted within
  // this call.
  changes.add(0);
  EXPECT_TRUE(row("left_only")->text().endsWith("Can be applied to 1 of 2 devices")) << row("left_only")->text().toStdString();
  connected = {{"R", kRight}};
  changes.add(0);
  EXPECT_FALSE(row("left_only")->flags() & Qt::ItemIsEnabled) << "the left mat went away";
}

TEST_F(SelectPageTest, CompatibleOnlyHidesMasksThatDoNotFitOrSelectNothing) {
  write("right_only", maskOf({TesmarArea({partOn(kRight, {0})}, "toe", "Toe")}, "right-only"));
  // The fixture's repository was built before right_only was written, so a new one is made over
  // the three files.
  library = std::make_shared<TesmarMaskRepository>(dir.path());
  page = new SelectTesmarMaskPage({.storage = FileStorageRepository({}, dir.path())}, library, cubit,
                                  {.hideContinue = true, .returnSelection = true, .keepActiveMask = true, .compatibleOnly = true,
                                   .configurations = MaskEditorConfigurations{{"L", kLeft}}},
                                  &host);
  // One of three rows remains: right_only doesn't fit L, and the empty mask fits but selects
  // nothing. Checking the library size as well keeps a half-read folder from passing.
  ASSERT_TRUE(testing::pumpUntil([&] { return library->masks().size() == 3 && page->list()->count() == 1; }));
  EXPECT_NE(row("left_only"), nullptr);
}

TEST_F(SelectPageTest, SelectorModeSetsAndClearsTheActiveMask) {
  open({.configurations = MaskEditorConfigurations{{"L", kLeft}, {"R", kRight}}});
  EXPECT_EQ(viewerText(), "") << "no active mask but devices: their bare geometries";
  testing::runTask(page->selectOrClearMask(entry("left_only")));
  ASSERT_TRUE(cubit->state().hasActiveMask());
  EXPECT_EQ(cubit->state().stored()->file, entry("left_only")->file);
  QApplication::processEvents();
  EXPECT_EQ(row("left_only")->checkState(), Qt::Checked);
  // The button's object name ends in the area id, "heel", while its text carries the area name,
  // "Heel".
  auto* area = page->viewer()->findChild<QPushButton*>(QString::fromStdString("mask-area-heel"));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->text().toStdString().find("Heel") != std::string::npos, true);
  // Read before the click, so the check holds whichever state the area starts in: if it was on,
  // the id must be gone afterwards, and if it was off, it must be there.
  const bool wasOn = area->isChecked();
  area->click();
  QApplication::processEvents();
  EXPECT_NE(cubit->state().activeAreaIds().contains("heel"), wasOn) << "the button toggles the area";

  testing::runTask(page->selectOrClearMask(entry("left_only")));
  EXPECT_FALSE(cubit->state().hasActiveMask()) << "choosing the active mask again clears it";

  delete page;
  page = nullptr;
  open({});
  EXPECT_EQ(viewerText(), "No active TESMAR mask");
}

TEST_F(SelectPageTest, ChooserClosesWithTheMaskFittedToTheTargets) {
  // An active mask is set beforehand so that the last expectation can tell a returned choice from
  // an activation.
  cubit->setMask(maskOf({}, "unsaved"), dir.path() / "unsaved.tesmarmask");
  open({.hideContinue = true, .returnSelection = true, .keepActiveMask = true, .configurations = MaskEditorConfigurations{{"L", kLeft}, {"R", kRight}}});
  testing::runTask(page->selectOrClearMask(entry("left_only")));
  EXPECT_EQ(closed, 1);
  ASSERT_NE(page->chosen(), nullptr);
  EXPECT_EQ(page->chosen()->file, entry("left_only")->file);
  ASSERT_EQ(page->chosen()->mask->areas().size(), 1u);
  EXPECT_EQ(page->chosen()->mask->areas()[0].areasForDevices()[0].deviceId(), "L");
  ASSERT_TRUE(cubit->state().hasActiveMask());
  EXPECT_EQ(cubit->state().stored()->mask->uuid(), "unsaved") << "a choice in the chooser is no activation";
}

TEST_F(SelectPageTest, OpeningKeepsAMaskWhoseFileLeftTheFolderAndClearsOneReplacedInItsFile) {
  // The active mask's file was deleted: it stays active.
  cubit->setMask(maskOf({}, "gone"), dir.path() / "gone.tesmarmask");
  // The file was never written, which looks the same to the page as one deleted since.
  open({});
  EXPECT_TRUE(cubit->state().hasActiveMask());
  delete page;
  page = nullptr;
  // The file exists but holds another mask now: cleared.
  cubit->setMask(maskOf({}, "older"), dir.path() / "empty.tesmarmask");
  // The path matches an existing file but the uuids differ: "older" is active, "empty" is on disk.
  // Clearing may come after the rows are filled, hence the wait.
  open({});
  ASSERT_TRUE(testing::pumpUntil([&] { return !cubit->state().hasActiveMask(); }));
}

}  // namespace
}  // namespace quantorium::select_mask_page_tests
