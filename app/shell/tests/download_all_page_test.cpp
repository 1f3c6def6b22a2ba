// The download-all page over the real holder, fed by devices whose cards are folders.

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "sd_download_test_support.h"
#include "shell/download_all_measurements_page.h"
#include "shell_interface/shell_dialogs.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using testing::CardDevice;
using testing::saveScreenshot;
using testing::waitUntil;

// The texts of the labels named so in the page's current progress view.
QStringList labelTexts(QWidget* page, const char* name) {
  // findChildren searches the whole subtree. While no view or label has the name the list is
  // empty, so a test can poll its size before it reads the first text.
  QStringList texts;
  for (auto* view : page->findChildren<QWidget*>("progressView")) {
    for (auto* l : view->findChildren<QLabel*>(name)) texts << l->text();
  }
  return texts;
}

class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages << message; }
  QStringList messages;
};

// Only counts the pops and leaves the page where it is. The first test relies on that: it calls
// goBack() twice on one page and still reads its labels after the second pop.
class RecordingNavigator final : public PageNavigator {
 public:
  void push(QWidget*) override {}
  void pop() override { ++pops; }
  int pops = 0;
};

class DownloadAllPageTest : public ::testing::Test {
 protected:
  // The messenger and the navigator hang on the host before open() makes the page a child of it,
  // so they are in the tree above the page from its first moment.
  void SetUp() override {
    a = makeDevice("A");
    b = makeDevice("B");
    host.resize(520, 640);
    SnackBarMessenger::provide(&host, &messenger);
    provideInTree<PageNavigator>(&host, &navigator);
  }
  // The card is a folder named after the id, so two devices can hold recordings of the same name.
  // Its data folder is made here because record() writes straight into it.
  std::shared_ptr<CardDevice> makeDevice(const std::string& id) {
    auto device = std::make_shared<CardDevice>(id, dir.path() / ("card-" + id));
    std::filesystem::create_directories(device->card / "data");
    return device;
  }
  // The 40 frames at 100 Hz make a recording of 0.4 s. With embed false the file carries no
  // configuration, which the second test uses for a recording that ends among the failed ones.
  void record(CardDevice& device, const std::string& name, std::int64_t start, bool embed = true) {
    testing::writeRawRecording(device.card / "data" / name,
                               {.deviceId = device.deviceId, .startUs = start, .rateHz = 100, .frames = 40,
                                .configuration = embed ? std::optional(testing::calibratedGridConfiguration(device.deviceId, 2, 2))
                                                       : std::nullopt,
                                .recordingName = name});
  }
  // The host owns the page and deletes it. The host is declared after the cubit and the archive,
  // so on teardown the page goes before the fixture lets go of either.
  DownloadAllMeasurementsPage* open() {
    auto* page = new DownloadAllMeasurementsPage(cubit, archive, &host);
    page->resize(host.size());
    host.show();
    page->show();
    return page;
  }

  // Declared first and therefore destroyed last: the storage and both cards live below this
  // folder.
  testing::TempDir dir;
  FileStorageRepository storage = testing::rawSyncStorageAt(dir.path() / "storage");
  std::shared_ptr<DownloadAllMeasurementsCubit> cubit = DownloadAllMeasurementsCubit::create(storage);
  std::shared_ptr<TesmarMeasurementArchiveRepository> archive = TesmarMeasurementArchiveRepository::create(storage);
  std::shared_ptr<CardDevice> a, b;
  QWidget host;
  RecordingMessenger messenger;
  RecordingNavigator navigator;
  // In microseconds, as startUs takes it: adding 100'000 is 0.1 s, adding 500'000'000 is 500 s.
  static constexpr std::int64_t kStart = 1'780'000'000'000'000;
};

TEST_F(DownloadAllPageTest, ShowsEachDevicesFilesWhileDownloadingAndAsksBeforeCancelling) {
  record(*a, "260101_101010_AP01_0042", kStart);
  // Keeps the download of A from finishing until complete() is called further down, so the
  // progress labels can be read at a fixed point and the run is still going when the dialogs are
  // answered.
  a->gate.emplace();
  auto* page = open();
  EXPECT_TRUE(cubit->beginDownload({{a, "A"}, {b, "B"}}));
  // Card B holds no recording, so the one file on A is the whole list, and the device line names A
  // alone.
  ASSERT_TRUE(waitUntil([&] { return labelTexts(page, "fileName").size() == 1; }));
  EXPECT_EQ(labelTexts(page, "deviceLine"), QStringList{"Device A"});
  EXPECT_EQ(labelTexts(page, "filesLine"), QStringList{"Files: 1 / 1"});
  EXPECT_TRUE(labelTexts(page, "fileProgress").front().startsWith("50.00% ("));
  saveScreenshot(page, "download_all_downloading");
  // Back asks; "No" leaves the page and the download goes on.
  page->goBack();
  auto* dialog = dynamic_cast<ShellDialog*>(testing::openDialog("cancelDownloadDialog"));
  ASSERT_NE(dialog, nullptr);
  dialog->button("no")->click();
  ASSERT_TRUE(waitUntil([&] { return navigator.pops == 1; }));
  EXPECT_TRUE(cubit->isRunning());
  // "Yes" cancels that run.
  page->goBack();
  dialog = dynamic_cast<ShellDialog*>(testing::openDialog("cancelDownloadDialog"));
  ASSERT_NE(dialog, nullptr);
  dialog->button("yes")->click();
  ASSERT_TRUE(waitUntil([&] { return navigator.pops == 2; }));
  // The gate reports success, yet the run has to end in an error, because it was cancelled while
  // it waited. The run is over only after the gate opens, so the wait for it comes after this
  // line.
  a->gate->complete(true);
  ASSERT_TRUE(waitUntil([&] { return !cubit->isRunning(); }));
  EXPECT_TRUE(std::holds_alternative<MeasurementCombinerError>(cubit->state().progress));
  EXPECT_EQ(labelTexts(page, "errorText"),
            QStringList{"Error: Failed to combine measurements: The recording 260101_101010_AP01_0042 could not be downloaded."});
  // A new run has a token of its own.
  a->gate.reset();
  // The same cubit and device run again, now without a gate. If the cancellation of the first run
  // carried over, this one would end in an error too.
  EXPECT_TRUE(cubit->beginDownload({{a, "A"}}));
  ASSERT_TRUE(waitUntil([&] { return !cubit->isRunning(); }));
  EXPECT_TRUE(std::holds_alternative<MeasurementCombinerCompleted>(cubit->state().progress));
}

TEST_F(DownloadAllPageTest, EndsInTheCountAndAddsTheMeasurementsToTheArchive) {
  record(*a, "260101_101010_AP01_0042", kStart);
  // Starts 0.1 s after the recording on A, and each lasts 0.4 s, so the two share 0.3 s. They
  // count as one measurement although they come from two devices.
  record(*b, "260101_101010_AP01_0042", kStart + 100'000);
  // Starts 500 s later and has no configuration. It is missing from the count and appears as the
  // single failed recording, so three files give one measurement and one failure.
  record(*a, "x1", kStart + 500'000'000, false);
  auto* page = open();
  EXPECT_TRUE(cubit->beginDownload({{a, "A"}, {b, "B"}}));
  ASSERT_TRUE(waitUntil([&] { return !cubit->isRunning(); }));
  EXPECT_EQ(labelTexts(page, "foundText"), QStringList{"Found and synchronised 1 measurements."});
  ASSERT_EQ(labelTexts(page, "failedRecording").size(), 1);
  EXPECT_TRUE(labelTexts(page, "failedRecording").front().startsWith("\u2022 Device: A \n                - Measurement timestamp: "));
  saveScreenshot(page, "download_all_completed");
  page->findChild<QPushButton*>("addToArchiveButton")->click();
  auto* dialog = dynamic_cast<ShellDialog*>(testing::openDialog("addToArchiveDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Add 1 measurements to archive");
  dialog->button("yes")->click();
  ASSERT_TRUE(waitUntil([&] { return navigator.pops == 1; }));
  EXPECT_EQ(messenger.messages, QStringList{"Added 1 measurements to archive."});
  // The path comes from the result of the run. The file has to be there still after its
  // measurement was added to the archive.
  const auto& file = std::get<MeasurementCombinerCompleted>(cubit->state().progress).result.combined.front();
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(DownloadAllPageTest, WithoutDevicesTheErrorShowsAtOnce) {
  auto* page = open();
  // An empty device list still counts as a started run. The failure arrives through the progress
  // view, so the test waits for the label and not for a return value.
  EXPECT_TRUE(cubit->beginDownload({}));
  ASSERT_TRUE(waitUntil([&] { return !labelTexts(page, "errorText").isEmpty(); }));
  EXPECT_EQ(labelTexts(page, "errorText"), QStringList{"Error: No devices"});
  saveScreenshot(page, "download_all_no_devices");
}

}  // namespace
}  // namespace quantorium
