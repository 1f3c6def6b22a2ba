// The SD explorer page over the emulator's card, as a user drives it: the title's count, the
// breadcrumbs, entering and leaving folders, deleting one file and all files with a failure among
// them, downloading under a chosen name, and an upload cancelled from its own button.

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "device_pages/sd_storage_explorer_page.h"
#include "foundation/detached_task.h"
#include "device_pages_fixture.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

using device_pages_testing::readFile;
using device_pages_testing::writeFile;
using Kind = SdStorageExplorerStateKind;

class SdStorageExplorerPageTest : public device_pages_testing::EmulatedDeviceTest {
 protected:
  // The card is a plain folder under the test's temporary root, so a test can check the emulator's
  // work directly on disk.
  void SetUp() override {
    card = root.path() / "card";
    writeFile(card / "top.bin", "top");
    writeFile(card / "data" / "a.bin", "alpha");
    writeFile(card / "data" / "b.bin", std::string(50'000, 'b'));
  }
  // The window goes first, because the page in it works with the explorer and its device, and the
  // base class's own teardown follows.
  void TearDown() override {
    window.reset();
    EmulatedDeviceTest::TearDown();
  }
  // The page is pushed before the load starts, so it sees the loading state as well. The load runs
  // detached and is not finished on return, so callers wait with listed() before they look at any
  // row.
  SdStorageExplorerPage* open(std::shared_ptr<ConnectedTesmarDevice> device) {
    window = std::make_unique<device_pages_testing::NavigatorWindow>();
    explorer = std::make_shared<SdStorageExplorerCubit>(std::move(device), storage());
    auto* page = new SdStorageExplorerPage(explorer, [this] { window->navigator.pop(); });
    window->navigator.push(page);
    runDetached(explorer->load());
    return page;
  }
  QString title(QWidget* page) { return page->findChild<QLabel*>("pageTitle")->text(); }
  // Compares names and their order, but not folders. It also asks for the loaded state, so an
  // empty list does not match before the first listing has arrived.
  bool listed(const std::vector<std::string>& files) {
    return testing::waitUntil([&] { return explorer->state().kind == Kind::loaded && explorer->state().files == files; });
  }
  // An ASSERT returns only from the function it stands in, so a missing dialog ends this helper
  // while the test body goes on.
  void answer(const char* name, const char* button) {
    auto* dialog = testing::openDialog(name);
    ASSERT_TRUE(dialog) << name;
    testing::buttonNamed(dialog, button)->click();
  }

  std::filesystem::path card;
  std::unique_ptr<device_pages_testing::NavigatorWindow> window;
  std::shared_ptr<SdStorageExplorerCubit> explorer;
};

TEST_F(SdStorageExplorerPageTest, BrowsesDownloadsAndDeletesWithTheResultsInDialogs) {
  // The emulator adds ghost.bin to its listings although the card holds no such file. That gives
  // the test a file that is listed but cannot be deleted.
  auto device = startEmulated(card, "EMU-SDP", {"--sd-listed-name", "ghost.bin"});
  ASSERT_TRUE(device);
  auto* page = open(device);
  ASSERT_TRUE(listed({"top.bin", "ghost.bin"}));
  // The count takes in folders and files: data, top.bin and ghost.bin make 3.
  EXPECT_EQ(title(page), "SD Storage (3) for " + QString::fromStdString(device->name()));
  EXPECT_EQ(testing::buttonNamed(page, "breadcrumb0")->text(), "sdcard");

  testing::buttonNamed(page, "folderRow")->click();
  ASSERT_TRUE(listed({"a.bin", "b.bin", "ghost.bin"}));
  EXPECT_EQ(testing::buttonNamed(page, "breadcrumb1")->text(), "data");
  testing::saveScreenshot(&window->window, "sd_storage_explorer_page");
  window->window.resize(1400, 900);
  testing::saveScreenshot(&window->window, "sd_storage_explorer_page_large");
  window->window.resize(1100, 720);

  // Download b.bin under another name: the copy lands in device_downloads.
  auto rows = page->findChildren<QPushButton*>("downloadFileButton");
  // There is one download button for each file in listing order, so index 1 is b.bin.
  ASSERT_EQ(rows.size(), 3);
  rows[1]->click();
  auto* saveAs = testing::openDialog("saveFileAsDialog");
  ASSERT_TRUE(saveAs);
  auto* name = saveAs->findChild<QLineEdit*>("saveAsName");
  EXPECT_EQ(name->text(), "b.bin");
  name->setText("copy of b.bin");
  testing::buttonNamed(saveAs, "acceptButton")->click();
  auto* result = testing::openDialog("sdResultDialog");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->findChild<QLabel*>("dialogText")->text(), "copy of b.bin");
  testing::buttonNamed(result, "acceptButton")->click();
  // The download keeps the content and takes only the new name; all 50,000 bytes are compared.
  EXPECT_EQ(readFile(storage()->subDirPath(ZelvoSubDirs::deviceDownloads) / "copy of b.bin"), std::string(50'000, 'b'));

  // One file: "Cancel" keeps it, "Delete" removes it.
  ASSERT_TRUE(listed({"a.bin", "b.bin", "ghost.bin"}));
  // The buttons are looked up again for each click, as the listing is loaded anew after an
  // operation and older pointers may no longer be valid.
  page->findChildren<QPushButton*>("deleteFileButton")[0]->click();
  answer("confirmDeletionDialog", "rejectButton");
  // Something that must not happen cannot be waited for, so events run for 100 ms to give a wrong
  // deletion time to show.
  testing::pumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::filesystem::exists(card / "data" / "a.bin"));
  page->findChildren<QPushButton*>("deleteFileButton")[0]->click();
  answer("confirmDeletionDialog", "acceptButton");
  result = testing::openDialog("sdResultDialog");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->findChild<QLabel*>("dialogText")->text(), "1 file deleted successfully");
  testing::buttonNamed(result, "acceptButton")->click();
  ASSERT_TRUE(listed({"b.bin", "ghost.bin"}));

  // All files, one of which the card cannot delete: the dialog counts the deleted one and the
  // failure stays on the page.
  testing::buttonNamed(page, "deleteAllFilesButton")->click();
  answer("confirmDeletionDialog", "acceptButton");
  result = testing::openDialog("sdResultDialog");
  ASSERT_TRUE(result);
  // Two files were left, b.bin and ghost.bin. Only the first could be deleted, so the count is 1.
  EXPECT_EQ(result->findChild<QLabel*>("dialogText")->text(), "1 file deleted successfully");
  testing::buttonNamed(result, "acceptButton")->click();
  // The error arrives after the dialog and the new listing, so the label is polled for. listed()
  // would not do here, since the explorer ends in the error state and not in loaded.
  ASSERT_TRUE(testing::waitUntil([&] {
    auto* error = page->findChild<QLabel*>("sdErrorText");
    return error && error->text() == uiTexts(page).sdFailedToDeleteFile();
  }));
  EXPECT_FALSE(std::filesystem::exists(card / "data" / "b.bin"));
  testing::saveScreenshot(&window->window, "sd_storage_explorer_page_delete_failed");

  // The first breadcrumb leads back to the card's root.
  testing::buttonNamed(page, "breadcrumb0")->click();
  ASSERT_TRUE(listed({"top.bin", "ghost.bin"}));
  EXPECT_FALSE(testing::buttonNamed(page, "breadcrumb1"));
  testing::buttonNamed(page, "backButton")->click();
  // A count of 1 means that the explorer page has been popped and only the window's first page
  // remains.
  EXPECT_TRUE(testing::waitUntil([&] { return window->stack->count() == 1; }));
}

TEST_F(SdStorageExplorerPageTest, AnEmptyFolderHidesDeleteAllAndAnUploadCancelledFromItsButtonBringsTheListingBack) {
  // Replaces the card that SetUp filled with an empty one, before the emulator starts on it.
  std::filesystem::remove_all(card);
  std::filesystem::create_directories(card);
  auto device = startEmulated(card, "EMU-SDP");
  ASSERT_TRUE(device);
  testing::ScriptedPicker picker;
  const auto local = root.path() / "local" / "upload.bin";
  // At 2,000,000 bytes the transfer lasts long enough for the cancel button to be seen and
  // clicked.
  writeFile(local, std::string(2'000'000, 'u'));
  // One answer for each of the two uploads below; both choose the same local file.
  picker.dialogs->answers = {QStringList{QString::fromStdString(local.string())},
                             QStringList{QString::fromStdString(local.string())}};
  auto* page = open(device);
  picker.offerTo(page);
  ASSERT_TRUE(listed({}));
  EXPECT_EQ(page->findChild<QLabel*>("noFilesOrFolders")->text(), "No files or folders");
  // With nothing listed the bracketed count is left out, but the spaces on both sides of it stay,
  // hence the two spaces.
  EXPECT_EQ(title(page), "SD Storage  for " + QString::fromStdString(device->name()));
  // The button exists but is hidden. isVisibleTo asks whether it would show if the page did, so
  // the answer does not depend on the window being on screen.
  EXPECT_FALSE(testing::buttonNamed(page, "deleteAllFilesButton")->isVisibleTo(page));

  testing::buttonNamed(page, "uploadFileButton")->click();
  // The file can exist before its last byte is written, so the listing is waited for as well.
  ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(card / "upload.bin"); }));
  ASSERT_TRUE(listed({"upload.bin"}));
  EXPECT_FALSE(testing::buttonNamed(page, "cancelUploadButton")->isVisibleTo(page));

  // A second upload, cancelled at once from the button beside "Upload file".
  testing::buttonNamed(page, "uploadFileButton")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return testing::buttonNamed(page, "cancelUploadButton")->isVisibleTo(page); }));
  testing::buttonNamed(page, "cancelUploadButton")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !testing::buttonNamed(page, "cancelUploadButton")->isVisibleTo(page); }, 15000));
  EXPECT_EQ(explorer->state().kind, Kind::loaded);
  // A cancel is not reported as a failure: the page returns to the listing with no error label.
  EXPECT_FALSE(page->findChild<QLabel*>("sdErrorText"));
}

}  // namespace
}  // namespace quantorium
