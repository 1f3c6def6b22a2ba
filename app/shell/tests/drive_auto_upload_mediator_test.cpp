// The automatic Drive handling as the root mediators wire it: the automation switches reach it,
// a USB download's files start it, and each outcome shows in the main page's snack bar.
#include <gtest/gtest.h>

#include <QWidget>

#include <fstream>

#include "google_drive/drive_upload_cubit.h"
#include "load_file_fixture.h"
#include "settings/auto_settings_cubit.h"
#include "shell/root_mediators.h"
#include "shell_test_support.h"
#include "widgets/snack_bar.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// Stands in for the USB cubit so that a test can announce a file without a device. Nothing here
// puts a file on the stream by itself: download() returns at once, and the file has to be added to
// the controller from outside.
class FileAnnouncingUsbDownloads final : public UsbDownloadCubit {
 public:
  QCoro::Task<> download(std::vector<UsbDeviceInfo>) override { co_return; }
  QCoro::Task<Result<std::string>> eraseMemory(std::vector<UsbDeviceInfo>) override { co_return Failure(std::string("none")); }
  QCoro::Task<Result<FirmwareUploadFailure>> uploadFirmware(UsbDeviceInfo) override {
    co_return Failure(FirmwareUploadFailure("none"));
  }
  void resetDeviceManager() override {}
  Stream<std::filesystem::path> ombrilexFileStream() const override { return files.stream(); }

  // Public because the tests call add() on it, which is how they say that a download has brought a
  // new file.
  StreamController<std::filesystem::path> files;
};

class DriveMessagesSeen final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { shown.push_back(message.toStdString()); }
  std::vector<std::string> shown;
};

TEST(GoogleDriveAutoUploadMediatorTest, AUsbDownloadsFilesAreHandledWithTheCurrentSwitchesAndTheOutcomeShows) {
  testing::RootFixture fixture;
  // The test keeps its own pointer, since the inputs are moved into the root below and the files
  // are added later.
  auto usb = std::make_shared<FileAnnouncingUsbDownloads>();
  auto inputs = fixture.inputs();
  inputs.usbDownload = usb;
  // The export lambda captures this by reference, so it is declared before the root and outlives
  // it.
  int exports = 0;
  inputs.driveUploadAscii = DriveUploadAsciiExports{
      .load = [&exports](std::filesystem::path file) -> QCoro::Task<std::optional<std::filesystem::path>> {
        // The path is a parameter by value, so changing it leaves the caller's alone. The +=
        // appends to the name without a separator: 2024-03-05_10-00-00-000.load becomes
        // 2024-03-05_10-00-00-000.load_ASCII.txt in the same folder.
        ++exports;
        file += "_ASCII.txt";
        std::ofstream(file) << "force text";
        co_return file;
      }};
  GlobalDependencyInjection root(std::move(inputs));
  QWidget window;
  root.attachTo(&window);
  QWidget page(&window);
  // The tab lies inside the page and both have a messenger, so the test can tell which of the two
  // gets the message. It has to be the page's.
  QWidget tab(&page);
  DriveMessagesSeen pageMessages;
  DriveMessagesSeen tabMessages;
  SnackBarMessenger::provide(&page, &pageMessages);
  SnackBarMessenger::provide(&tab, &tabMessages);
  const auto file = fixture.folder.path() / "2024-03-05_10-00-00-000.load";
  testing::writeFixture(file, {{"L", Chirality::left, 10, 20, 10}});
  const auto broken = fixture.folder.path() / "2024-03-05_11-00-00-000.load";
  // Has the extension of a force file but not its content, so it gets as far as being read and
  // fails there.
  std::ofstream(broken) << "not a force file";
  {
    // The inner block ends the mediators before root.close(), while the holders they listen to are
    // still open.
    RootMediators mediators(root, testing::quietStaticScans());
    for (const char* name : {"GoogleDriveAutoUploadMediator", "DriveUploadAutoSettingsMediator"}) {
      const auto& placed = mediators.placed();
      EXPECT_NE(std::find(placed.begin(), placed.end(), name), placed.end()) << name;
    }
    // All switches off: nothing happens to a new file.
    usb->files.add(file);
    // There is no outcome to wait for here, so the queued events are worked off before the counter
    // is checked.
    testing::drainEvents();
    EXPECT_EQ(exports, 0);

    auto settings = root.read<AutoSettingsCubit>();
    // Both switches are set before the files are added. The file announced earlier is not caught
    // up on: the count of one export below belongs to the second announcement.
    settings->setAutoUploadNewMeasurements(true);
    settings->setAutoCreateAscii(true);
    usb->files.add(broken);  // unreadable: no message at all
    usb->files.add(file);
    // Signed out: the export is made, nothing is uploaded.
    ASSERT_TRUE(testing::pumpUntil([&] { return !pageMessages.shown.empty(); }));
    EXPECT_EQ(pageMessages.shown, std::vector<std::string>{"ASCII (.txt) created automatically"});
    EXPECT_TRUE(tabMessages.shown.empty());
    EXPECT_EQ(exports, 1);
  }
  root.close();
}

TEST(GoogleDriveAutoUploadMediatorTest, AFailedExportShowsItsMessageAlongTheBottomOfTheWindow) {
  testing::RootFixture fixture;
  auto usb = std::make_shared<FileAnnouncingUsbDownloads>();
  auto inputs = fixture.inputs();
  inputs.usbDownload = usb;
  // An empty optional is how the export says that it made no file.
  inputs.driveUploadAscii = DriveUploadAsciiExports{
      .load = [](std::filesystem::path) -> QCoro::Task<std::optional<std::filesystem::path>> { co_return std::nullopt; }};
  GlobalDependencyInjection root(std::move(inputs));
  QWidget window;
  window.resize(1100, 720);
  root.attachTo(&window);
  QWidget page(&window);
  // No layout sizes the page, and the overlay places its message within it, so the page is given
  // the size of the window by hand.
  page.resize(window.size());
  // The real overlay takes the place of the recording messenger here, because the test looks at
  // the label on screen and not just at the text.
  SnackBarOverlay messages(&page, fixture.clock);
  SnackBarMessenger::provide(&page, &messages);
  window.show();
  const auto file = fixture.folder.path() / "2024-03-05_10-00-00-000.load";
  testing::writeFixture(file, {{"L", Chirality::left, 10, 20, 10}});
  {
    RootMediators mediators(root, testing::quietStaticScans());
    // The upload switch is left alone, so the message can only be about the export.
    root.read<AutoSettingsCubit>()->setAutoCreateAscii(true);
    usb->files.add(file);
    ASSERT_TRUE(testing::pumpUntil([&] { return messages.label()->isVisible(); }));
    EXPECT_EQ(messages.label()->text().toStdString(),
              "Could not create ASCII (.txt) automatically. You can export it manually using Export as \u2192 ascii (.txt).");
    testing::saveScreenshot(&window, "drive_auto_upload_export_failed");
  }
  root.close();
}

}  // namespace
}  // namespace quantorium
