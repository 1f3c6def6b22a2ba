/*
 * Drives the page that converts raw recordings as a user would: scripted file dialogs give the
 * answers, buttons are clicked, and the result is judged from the messages shown and the container
 * they name. A conversion first runs with the configurations inside the recordings; if one can't
 * be read, the page stays open in manual mode and asks for a configuration file for each
 * recording. On success the page closes and is deleted, so the tests follow it through a pointer
 * that turns null.
 */
#include "sd_download/raw_to_tesmar_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <fstream>

#include "sd_download_test_support.h"
#include "temp_dir.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "texts/localizations.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using testing::calibratedGridConfiguration;
using testing::TempDir;
using testing::waitUntil;
using testing::writeRawRecording;

// Shared by all recordings made here, in microseconds since the epoch, so those picked together
// cover the same span.
constexpr std::int64_t kStart = 1'780'000'000'000'000;

// Keeps the messages in a list instead of showing them. The tests need them afterwards, as the
// path of the saved container is known only from the success message.
class PageMessages final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

std::vector<char> rawBytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts at any depth, adding 1 for each matching extension. With the error code, a folder that
// doesn't exist gives 0 instead of an exception.
int containersIn(const std::filesystem::path& folder) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    count += entry.path().extension() == ".tesmar";
  }
  return count;
}

class RawToTesmarPageTest : public ::testing::Test {
 protected:
  // The navigator, the picker and the messenger are offered on the stack before the page is made
  // as its child, so they are in place from the page's start.
  RawToTesmarPageTest() {
    provideInTree<PageNavigator>(&stack, &navigator);
    picker.offerTo(&stack);
    SnackBarMessenger::provide(&stack, &messages);
    stack.addWidget(new QWidget);  // the archive below the page
    page = new TesmarRawToTesmarfilePage(storage, &stack);
    navigator.push(page);
    stack.resize(900, 600);
    stack.show();
  }

  // Start, rate and length are set here and override whatever the caller put in the plan: 50
  // frames at 100 Hz, half a second. A second call with the same name writes to the same path.
  std::filesystem::path raw(const std::string& name, testing::RawRecordingPlan plan) {
    plan.startUs = kStart;
    plan.rateHz = 100;
    plan.frames = 50;
    return writeRawRecording(dir.path() / "card" / name, plan);
  }

  // The name ends up in the geometry, \"chosen-bad\" as \"GRID-chosen-bad\", so the converted file
  // shows which configuration was used.
  std::filesystem::path configurationFile(const std::string& name) {
    const auto file = dir.path() / (name + ".tesmarconfig");
    const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(calibratedGridConfiguration(name, 2, 2));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file;
  }

  void pick(const std::vector<std::filesystem::path>& files) {
    QStringList answer;
    for (const auto& file : files) answer << QString::fromStdString(file.string());
    // The answer has to be queued before the click that opens the dialog. The wait below compares
    // the page's total number of files, so it tells something only on a page that held none
    // before.
    picker.dialogs->answers.push_back(answer);
    testing::buttonNamed(page, "rawToTesmarSelectFiles")->click();
    ASSERT_TRUE(waitUntil([&] { return page->rawFiles().size() >= files.size(); }));
  }

  bool closed() {
    return waitUntil([&] {
      // Qt holds back deferred deletions until control returns to the event loop, so they are sent
      // here by hand; otherwise the page could outlive the wait.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !page;
    });
  }

  bool convertEnabled() { return testing::buttonNamed(page, "rawToTesmarConvert")->isEnabled(); }

  void convert() {
    ASSERT_TRUE(convertEnabled());
    testing::buttonNamed(page, "rawToTesmarConvert")->click();
    // A successful conversion may delete the page during the wait, so the pointer is tested before
    // the page is asked.
    ASSERT_TRUE(waitUntil([&] { return !page || !page->converting(); }, 30'000));
  }

  TesmarMeasurement savedMeasurement() {
    // The success text formatted without a path is the part before the path. What follows it in a
    // message is the file to read, which works as long as the path comes last in the text.
    const QString prefix = uiTexts(&stack).fileConvertedAndSaved("");
    for (const auto& message : messages.shown) {
      if (!message.startsWith(prefix)) continue;
      auto read = testing::runTask(
          TesmarIoMagician::createNoCache()->readMeasurementFromFile(message.mid(prefix.size()).toStdString()));
      EXPECT_TRUE(read.isSuccess());
      if (read.isSuccess()) return read.value();
    }
    ADD_FAILURE() << "no saved file named in " << messages.shown.join(" | ").toStdString();
    return TesmarMeasurement::empty();
  }

  // Names come in the order the files were picked, so the tests can compare them position by
  // position.
  std::vector<std::string> geometriesOf(const TesmarMeasurement& measurement) {
    std::vector<std::string> names;
    for (const auto& [header, frames] : measurement.sensorData()) {
      // One window of 10 ms per frame, the last one's (at 490 ms) too.
      EXPECT_EQ(frames.size(), 50u);
      names.push_back(header.offlineInformation().configuration().sensorGeometry().identifiers().sensorGeometrySku());
    }
    return names;
  }

  TempDir dir;
  FileStorageRepository storage = testing::rawSyncStorageAt(dir.path() / "storage");
  testing::ScriptedPicker picker;
  QStackedWidget stack;
  StackedPageNavigator navigator{&stack};
  PageMessages messages;
  // Turns null by itself when the page is deleted, which is how closed() and convert() notice the
  // end of the page.
  QPointer<TesmarRawToTesmarfilePage> page;
};

TEST_F(RawToTesmarPageTest, EmbeddedConfigurationsConvertAndThePageClosesWithTheSavedPath) {
  EXPECT_FALSE(convertEnabled());
  EXPECT_NE(page->findChild<QLabel*>("rawToTesmarNoFiles"), nullptr);
  pick({raw("left.tesmar_raw", {.deviceId = "L", .configuration = calibratedGridConfiguration("inside-left", 2, 2)}),
        raw("right.tesmar_raw", {.deviceId = "R", .configuration = calibratedGridConfiguration("inside-right", 2, 2)})});
  EXPECT_EQ(picker.dialogs->calls.back().kind, "openFiles");
  EXPECT_EQ(page->findChildren<QFrame*>("rawToTesmarFileChip").size(), 2);
  QApplication::processEvents();
  testing::saveScreenshot(&stack, "raw_to_tesmar_automatic");
  stack.resize(1100, 720);
  testing::saveScreenshot(&stack, "raw_to_tesmar_automatic_1100x720");
  convert();
  ASSERT_TRUE(closed());
  // Only the placeholder for the archive is left on the stack.
  EXPECT_EQ(stack.count(), 1);
  EXPECT_EQ(geometriesOf(savedMeasurement()), (std::vector<std::string>{"GRID-inside-left", "GRID-inside-right"}));
}

TEST_F(RawToTesmarPageTest, AMissingOrTruncatedEmbeddedConfigurationAsksForFilesAndLeavesTheRawFilesAlone) {
  // From no embedded bytes at all up to seven, each too short to be a configuration. The
  // screenshots are taken in the first round only.
  for (std::size_t length = 0; length < 8; ++length) {
    SCOPED_TRACE(length);
    // savedMeasurement() takes the first success message, so one left from the round before would
    // lead it to the wrong file.
    messages.shown.clear();
    // Each round ends with the page closed, so all but the first need a new one.
    if (!page) {
      page = new TesmarRawToTesmarfilePage(storage, &stack);
      navigator.push(page);
    }
    const auto good = raw("good.tesmar_raw", {.deviceId = "G", .configuration = calibratedGridConfiguration("inside", 2, 2)});
    const auto bad = raw("bad" + std::to_string(length) + ".tesmar_raw",
                         {.deviceId = "B", .embeddedBytes = Bytes(length, std::uint8_t(0x5a))});
    // Kept to show that a failed conversion leaves the recording's bytes as they were.
    const auto before = rawBytesOf(bad);
    pick({good, bad});
    convert();
    ASSERT_TRUE(page);
    EXPECT_EQ(messages.shown.size(), 1);
    EXPECT_TRUE(messages.shown.value(0).startsWith(uiTexts(&stack).errorConvertingFiles())) << messages.shown.value(0).toStdString();
    EXPECT_TRUE(page->manualMode());
    EXPECT_EQ(rawBytesOf(bad), before);
    EXPECT_EQ(page->findChildren<QFrame*>("rawToTesmarFileCard").size(), 2);
    EXPECT_TRUE(page->findChildren<QToolButton*>("rawToTesmarRemoveFile").isEmpty());
    EXPECT_FALSE(convertEnabled());
    QApplication::processEvents();
    if (length == 0) testing::saveScreenshot(&stack, "raw_to_tesmar_manual");

    // One chosen is not enough; both are.
    picker.dialogs->answers.push_back(QStringList{QString::fromStdString(configurationFile("chosen-good").string())});
    // The button goes away once its recording has a configuration, so index 0 is the first
    // recording here and the second one at the next click.
    page->findChildren<QPushButton*>("rawToTesmarPickConfiguration").value(0)->click();
    ASSERT_TRUE(waitUntil([&] { return page->findChildren<QPushButton*>("rawToTesmarPickConfiguration").size() == 1; }));
    EXPECT_EQ(picker.dialogs->calls.back().extensions, QStringList{"tesmarconfig"});
    EXPECT_FALSE(convertEnabled());
    picker.dialogs->answers.push_back(QStringList{QString::fromStdString(configurationFile("chosen-bad").string())});
    page->findChildren<QPushButton*>("rawToTesmarPickConfiguration").value(0)->click();
    ASSERT_TRUE(waitUntil([&] { return convertEnabled(); }));
    QApplication::processEvents();
    if (length == 0) testing::saveScreenshot(&stack, "raw_to_tesmar_manual_chosen");

    // A readable embedded configuration still wins over the chosen file.
    convert();
    ASSERT_TRUE(closed());
    // The first recording keeps its embedded geometry although \"chosen-good\" was picked for it;
    // only the second takes its chosen file.
    EXPECT_EQ(geometriesOf(savedMeasurement()), (std::vector<std::string>{"GRID-inside", "GRID-chosen-bad"}));
  }
}

TEST_F(RawToTesmarPageTest, AnUnreadableConfigurationFileFailsInManualModeAndRemoveAllKeepsIt) {
  const auto bad = raw("bad.tesmar_raw", {.deviceId = "B"});
  pick({bad});
  convert();
  ASSERT_TRUE(page->manualMode());
  const auto broken = dir.path() / "broken.tesmarconfig";
  std::ofstream(broken) << "not a configuration";
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(broken.string())});
  page->findChild<QPushButton*>("rawToTesmarPickConfiguration")->click();
  // The button is enabled although the file is no configuration: its content matters only when the
  // conversion runs.
  ASSERT_TRUE(waitUntil([&] { return convertEnabled(); }));
  // The first attempt already left an error message; without clearing, the check below would find
  // that one.
  messages.shown.clear();
  convert();
  ASSERT_TRUE(page);
  EXPECT_TRUE(messages.shown.value(0).startsWith(uiTexts(&stack).errorConvertingFiles()));
  EXPECT_EQ(containersIn(storage.rootDirPath()), 0);

  testing::buttonNamed(page, "rawToTesmarRemoveAll")->click();
  EXPECT_TRUE(page->rawFiles().empty());
  // Removing all files empties the list but doesn't lead back to automatic mode, and without files
  // there is nothing to convert.
  EXPECT_TRUE(page->manualMode());
  EXPECT_FALSE(convertEnabled());
  testing::buttonNamed(page, "backButton")->click();
  EXPECT_TRUE(closed());
}

}  // namespace
}  // namespace quantorium
