// The USB devices section and count over force devices on the FT4222 stand-in, driven through
// their widgets: selection by position, tiles and measurement rows that follow a download, the
// completion and error dialogs, and the selection that a changed list clears.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "foundation/completer.h"
#include "shell_interface/usb_download_cubit.h"
#include "usb_hub/usb_devices_page.h"
#include "usb_hub/usb_force_download_cubit.h"
#include "usb_hub_test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// An empty bundle: the manifest lists nothing and each lookup finds nothing. That is enough to
// construct the download cubit, but a test that needs an asset has to bring a bundle of its own.
class NoAssets final : public AssetBundle {
 public:
  std::vector<std::string> manifest() const override { return {}; }
  std::optional<std::string> load(const std::string&) const override { return std::nullopt; }
};

// The constructor loads the default devices, so without another load() position 0 is L00001 with
// two measurements, 1 is R00001 and 2 is S00001 with one each. Cubits, page and widgets exist only
// after make(), and the list stays empty until search() has run.
class UsbDevicesPageTest : public ::testing::Test, public testing::UsbHubFixture {
 protected:
  UsbDevicesPageTest() {
    load({{"L00001", {{5, header(1, 0, "R00001")}, {6, header(2, 40)}}},
          {"R00001", {{5, header(1, 0, "L00001")}}},
          {"S00001", {{5, header(1, 30)}}}});
  }
  // Teardown goes from the users to what they use. Open dialogs are top-level widgets and are
  // deleted first, then the page, whose widgets were built on references to both cubits. Draining
  // the events lets deferred deletions run while the cubits still exist. The guard refers to both
  // cubits as well, so it goes before they are closed. The null checks serve tests that never call
  // make().
  ~UsbDevicesPageTest() override {
    // topLevelWidgets() returns its list by value, so deleting a dialog does not disturb the loop.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) delete w;
    }
    page.reset();
    testing::drainEvents();
    guard.reset();
    if (cubit) cubit->close();
    if (devices) devices->close();
  }

  // The list follows `listing`; the downloads run on `downloading` (the same devices), so a test
  // can hold a download at its first enumeration while the list stays searchable.
  void make(std::shared_ptr<DeviceFactory> downloading = nullptr) {
    // Two hubs share one storage. This one only searches and gets no special factory, so a gate
    // passed in `downloading` cannot block a search; the second hub does the downloads for the
    // cubit.
    listing = std::make_shared<UsbForceConnectionHub>(storage, links(Clock::system()));
    auto hub = std::make_shared<UsbForceConnectionHub>(storage, links(Clock::system(), std::move(downloading)));
    cubit = std::make_shared<UsbForceDownloadCubit>(storage, hub, std::make_shared<NoAssets>());
    devices = std::make_shared<UsbDeviceListCubit>();
    // The only path from the hub to the widgets: each list the hub publishes becomes the state of
    // the device cubit, which the list, the count and the guard were built on.
    following = listing->devicesStream().listen([this](const std::vector<UsbDeviceInfo>& found) {
      devices->set({found, false});
    });
    // Built after both cubits, since it takes them by reference. It is what empties the selection
    // when the listed devices change.
    guard = std::make_unique<UsbSelectionFollowsDeviceList>(*devices, *cubit);
    page = std::make_unique<QWidget>();
    page->resize(600, 700);
    // The page is the parent and owner of both widgets, so the raw pointers are valid only until
    // page.reset(). The list fills the upper 640 pixels and the count starts at 650, so the two do
    // not overlap in a screenshot.
    list = new UsbDevicesList(*devices, *cubit, nullptr, page.get());
    count = new UsbConnectedDevicesCount(*devices, page.get());
    count->move(0, 650);
    list->resize(600, 640);
    page->show();
  }
  // Runs a search and waits for the counted list, because the hub publishes the names first and
  // the measurement counts later. The assertions leave only this helper when they fail; the
  // calling test goes on.
  void search(std::size_t expected) {
    ASSERT_TRUE(testing::runTask(listing->searchForAvailableDevices()).isSuccess());
    ASSERT_TRUE(testing::waitUntil([&] {
      const auto& listed = devices->state().devices;
      // The size has to be checked as well, since all_of is true for an empty list. The predicate
      // asks whether the optional holds a value, so a device with a count of 0 passes too.
      return listed.size() == expected &&
             std::all_of(listed.begin(), listed.end(), [](const UsbDeviceInfo& d) { return d.measurementCount; });
    }, 20'000));
    testing::drainEvents();
  }
  QWidget* tile(int position) { return list->findChild<QWidget*>(QString("usbDeviceTile_%1").arg(position)); }
  QCheckBox* box(int position) { return list->findChild<QCheckBox*>(QString("usbDevice_%1").arg(position)); }
  void click(QAbstractButton* button) {
    ASSERT_TRUE(button);
    button->click();
    testing::drainEvents();
  }
  // Per row of the tile: its lead mark and whether its bar is full, empty or running.
  std::vector<std::string> rows(int position) {
    // Rows are named from measurement_1 upwards, and the loop ends at the first missing number.
    // Position 0 by default gives two entries, for measurement_1 and measurement_2.
    std::vector<std::string> out;
    for (int k = 1;; ++k) {
      auto* row = tile(position)->findChild<QWidget*>(QString("measurement_%1").arg(k));
      if (!row) break;
      auto* bar = row->findChild<QProgressBar*>("progress");
      const QString lead = row->findChild<QLabel*>("lead")->text();
      // A maximum of 0 is Qt's busy indicator and is tested first, because a value of 0 would
      // equal it and read as full. Any value short of the maximum reads as empty, even one partly
      // along.
      const std::string state = bar->maximum() == 0 ? "running" : bar->value() == bar->maximum() ? "full" : "empty";
      out.push_back((lead.isEmpty() ? std::string("-") : lead.toStdString()) + " " + state);
    }
    return out;
  }
  // isVisible() is true only when all the parents are shown too, so this relies on page->show() in
  // make().
  bool expanded(int position) { return tile(position)->findChild<QWidget*>("measurements")->isVisible(); }

  std::shared_ptr<UsbForceConnectionHub> listing;
  std::shared_ptr<UsbForceDownloadCubit> cubit;
  std::shared_ptr<UsbDeviceListCubit> devices;
  Subscription following;
  std::unique_ptr<UsbSelectionFollowsDeviceList> guard;
  std::unique_ptr<QWidget> page;
  UsbDevicesList* list = nullptr;
  UsbConnectedDevicesCount* count = nullptr;
};

TEST_F(UsbDevicesPageTest, TilesShowCountsAndRowsAndTheBoxesChooseByPosition) {
  make();
  // The label has to read 0 before any search has delivered a list.
  EXPECT_EQ(count->countLabel()->text(), "0");
  search(3);
  EXPECT_EQ(count->countLabel()->text(), "3");
  EXPECT_EQ(list->findChild<QLabel*>("usbDevicesHeading")->text(), "trevanis and brenmat devices");
  EXPECT_FALSE(list->findChild<QWidget*>("loadingMeasurementInfo")->isVisible());
  EXPECT_FALSE(list->findChild<QWidget*>("asciiConversionRow")->isVisible()) << "no converter: the row stays hidden";
  EXPECT_EQ(tile(0)->findChild<QLabel*>("measurementsCount")->text(), "2 measurements");
  EXPECT_EQ(tile(2)->findChild<QLabel*>("measurementsCount")->text(), "1 measurements");
  EXPECT_EQ(rows(0), (std::vector<std::string>{"- empty", "- empty"}));
  EXPECT_FALSE(expanded(0));
  click(tile(0)->findChild<QToolButton*>("expand"));
  EXPECT_TRUE(expanded(0));
  // Expansion is asked for by device name, whereas the boxes and the selection work by position.
  EXPECT_TRUE(list->isExpanded("L00001"));

  // The selection keeps the order of the clicks and is not sorted: box 1, then box 0 gives {1, 0}.
  // A second click on box 1 removes just that entry and leaves {0}.
  click(box(1));
  EXPECT_EQ(cubit->state().selectedDevices, std::vector<int>{1});
  click(box(0));
  EXPECT_EQ(cubit->state().selectedDevices, (std::vector<int>{1, 0}));
  EXPECT_TRUE(box(0)->isChecked() && box(1)->isChecked() && !box(2)->isChecked());
  click(box(1));
  EXPECT_EQ(cubit->state().selectedDevices, std::vector<int>{0});
  testing::saveScreenshot(page.get(), "usb_devices_section");
}

TEST_F(UsbDevicesPageTest, ADownloadExpandsTheSelectedTilesMarksEachRowAndEndsWithTheCompletionDialog) {
  // Only the downloading hub gets the gate. The search below goes through the other hub and
  // finishes while the gate is still closed.
  auto gated = std::make_shared<testing::GatedFactory>(factory());
  make(gated);
  search(3);
  click(box(0));
  click(box(1));
  cubit->resetDeviceManager();
  bool ended = false;
  auto running = [&]() -> QCoro::Task<> {
    co_await cubit->download({devices->state().devices[0], devices->state().devices[1]});
    ended = true;
  }();
  // One entry means that the download is held at its first enumeration. No measurement has been
  // read by then, so the marks checked below come from the two entries that the test adds itself.
  ASSERT_TRUE(testing::pumpUntil([&] { return gated->entered() == 1; }));
  testing::drainEvents();
  EXPECT_TRUE(expanded(0) && expanded(1));
  EXPECT_FALSE(expanded(2));
  EXPECT_FALSE(box(0)->isEnabled()) << "the choice is locked while downloading";
  // Reached so far: L1 then R1; L1 is done, R1 is running, L2 not reached.
  cubit->deviceManager().add(DeviceManagerDownloadMeasurement{{"L00001", 1}});
  cubit->deviceManager().add(DeviceManagerDownloadMeasurement{{"R00001", 1}});
  testing::drainEvents();
  // A row turns full once a later measurement is reached, even one of another device: adding
  // R00001's first completes L00001's first. L00001's second was not reached, so it has no mark
  // and an empty bar.
  EXPECT_EQ(rows(0), (std::vector<std::string>{"\u2713 full", "- empty"}));
  EXPECT_EQ(rows(1), (std::vector<std::string>{"\u25CC running"}));
  testing::saveScreenshot(page.get(), "usb_devices_downloading");

  gated->open();
  // With the gate open the real download runs to its end, which also completes L00001's second
  // row; it was still empty above.
  ASSERT_TRUE(testing::pumpUntil([&] { return ended; }, 20s));
  auto* dialog = testing::openDialog("usbDownloadCompleteDialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), "Download complete");
  EXPECT_TRUE(dialog->findChild<QLabel*>("dialogText")->text().contains("You can find measurements on the archive page."));
  EXPECT_FALSE(expanded(0) || expanded(1)) << "collapsed when done";
  EXPECT_EQ(rows(0), (std::vector<std::string>{"\u2713 full", "\u2713 full"}));
  testing::saveScreenshot(dialog, "usb_download_complete_dialog");
  click(dialog->findChild<QPushButton*>("ok"));
  // Choosing again clears the done flag, so the dialog does not come back.
  click(box(2));
  EXPECT_FALSE(cubit->state().isDone);
  EXPECT_EQ(testing::openDialog("usbDownloadCompleteDialog"), nullptr);
}

TEST_F(UsbDevicesPageTest, FailedMeasurementsAreListedInTheCompletionDialogAndAFailedDownloadShowsTheErrorDialog) {
  make();
  search(3);
  // Makes the writer fail the group of S00001, the device at position 2. The cubit then reports an
  // error, yet the completion dialog opens, because there is a failure for a particular
  // measurement to list.
  writer->failFor = {"S00001"};
  testing::runTask(cubit->download({devices->state().devices[2]}));
  ASSERT_TRUE(cubit->state().hasError);
  auto* failed = testing::openDialog("usbDownloadCompleteDialog");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->findChild<QLabel*>("dialogTitle")->text(), "Download completed with errors");
  EXPECT_TRUE(failed->findChild<QLabel*>("dialogText")->text().contains("S00001 - Measurement 1: Failed to write load file"));
  EXPECT_EQ(testing::openDialog("usbDownloadErrorDialog"), nullptr) << "one dialog for one ending";
  testing::saveScreenshot(failed, "usb_download_failures_dialog");
  click(failed->findChild<QPushButton*>("ok"));
  // The flag is awaited with the event loop running, as it need not be cleared by the time the
  // click returns. The second half depends on it: its own hasError check would otherwise pass on
  // the old error.
  ASSERT_TRUE(testing::pumpUntil([&] { return !cubit->state().hasError; }));

  // The hub fails the download as a whole: the error dialog, and its OK clears every flag.
  writer->failFor.clear();
  // An exception, unlike a failed group, ends the worker without a list of failures. There is no
  // measurement to name, so the general error dialog opens instead of the completion dialog.
  writer->throwFor = {"S00001"};
  testing::runTask(cubit->download({devices->state().devices[2]}));
  ASSERT_TRUE(cubit->state().hasError);
  auto* error = testing::openDialog("usbDownloadErrorDialog");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->findChild<QLabel*>("dialogText")->text().contains("An error occurred while downloading"));
  click(error->findChild<QPushButton*>("ok"));
  ASSERT_TRUE(testing::pumpUntil([&] { return !cubit->state().hasError; }));
  EXPECT_FALSE(cubit->state().isDone || cubit->state().isDownloading);
}

TEST_F(UsbDevicesPageTest, AChangedDeviceListClearsTheSelectionSoNoStalePositionIsUsed) {
  make();
  search(3);
  click(box(2));
  EXPECT_EQ(cubit->state().selectedDevices, std::vector<int>{2});
  // The same devices found again keep the choice.
  search(3);
  EXPECT_EQ(cubit->state().selectedDevices, std::vector<int>{2});
  // S00001 is gone and another device takes position 2: nothing stays chosen.
  load({{"L00001", {{5, header(1, 0)}}}, {"R00001", {{5, header(1, 0)}}}, {"T00001", {{5, header(1, 0)}}}});
  search(3);
  // search(3) is satisfied by any three counted devices, and the previous list fits that too.
  // Waiting for the new name makes sure that the selection is judged against the changed list.
  ASSERT_TRUE(testing::pumpUntil([&] { return devices->state().devices[2].deviceName == "T00001"; }));
  EXPECT_TRUE(cubit->state().selectedDevices.empty());
  EXPECT_FALSE(box(2)->isChecked());
}

TEST_F(UsbDevicesPageTest, TwoDevicesOfOneNameShareTheirExpansion) {
  // Replaces the fixture's devices before make(), so the first search already finds the two of one
  // name.
  load({{"L00001", {{5, header(1, 0)}}}, {"L00001", {{5, header(1, 0)}, {6, header(2, 40)}}}});
  make();
  search(2);
  EXPECT_FALSE(expanded(0) || expanded(1));
  // Expansion belongs to the name, not to the tile. Opening position 1 opens position 0 as well,
  // and closing position 0 closes both.
  click(tile(1)->findChild<QToolButton*>("expand"));
  EXPECT_TRUE(expanded(0) && expanded(1));
  click(tile(0)->findChild<QToolButton*>("expand"));
  EXPECT_FALSE(expanded(0) || expanded(1));
}

// A force converter whose states the test sets.
class SteeredAsciiConverter final : public OmbrilexAsciiConverterCubit {
 public:
  // Both requests do nothing, so the state changes only when a test calls set().
  QCoro::Task<> convertMeasurementFileToAsciiFile(std::filesystem::path, std::optional<OmbrilexMeasurementReport>) override {
    co_return;
  }
  void checkAsciiFileExists(std::filesystem::path, std::optional<OmbrilexMeasurementReport>) override {}
  Stream<double> progress() const override { return _progress.stream(); }
  // The path merely fills the state; nothing in this class opens it.
  void set(OmbrilexAsciiConverterState::Kind kind) { publish({kind, "/m/a.load"}); }

 private:
  StreamController<double> _progress;
};

TEST_F(UsbDevicesPageTest, TheAsciiRowShowsWhileTheForceConverterRuns) {
  make();
  auto converter = std::make_shared<SteeredAsciiConverter>();
  // No events are drained between set() and the checks below, so the row has to follow the
  // converter's state synchronously.
  list->followAsciiConversion(converter);
  auto* row = list->findChild<QWidget*>("asciiConversionRow");
  EXPECT_FALSE(row->isVisible());
  converter->set(OmbrilexAsciiConverterState::Kind::inProgress);
  EXPECT_TRUE(row->isVisible());
  converter->set(OmbrilexAsciiConverterState::Kind::fileExists);
  EXPECT_FALSE(row->isVisible());
  // The page outlives this test body, as the fixture destroys it later, so the list stops
  // following before the local converter goes out of scope.
  list->followAsciiConversion(nullptr);
}

TEST_F(UsbDevicesPageTest, TheMemoryCloneCardReportsEachOutcomeAndDoesNothingWhileTheHubDownloads) {
  auto hub = std::make_shared<UsbForceConnectionHub>(storage, links(Clock::system()));
  using Written = Result<int, MemoryDumpsWritten>;
  struct Case {
    const char* what;
    std::function<Written()> outcome;
    QString title;
    QString text;
  };
  // Each outcome is paired with the exact dialog it must give. Written files decide the title: one
  // file and one failure still count as complete, with the failure appended, while failures alone
  // give the failed title. Neither files nor failures means that no device was found. Failure
  // texts and exception messages are escaped, so "<refused>" arrives as "&lt;refused&gt;", while
  // the <br> separators remain markup.
  const std::vector<Case> cases = {
      {"saved", [] { return Written(Success(MemoryDumpsWritten{{"/c/a.load_raw", "/c/b.load_raw"}, {}})); },
       "Download complete", "Memory clone files saved:<br><br>/c/a.load_raw<br><br>/c/b.load_raw"},
      {"no devices", [] { return Written(Success(MemoryDumpsWritten{})); }, "Download trevanis memory clone (.load_raw)",
       "No USB devices found. Connect a device and try again."},
      {"one of two failed", [] { return Written(Success(MemoryDumpsWritten{{"/c/a.load_raw"}, {"B: read <refused>"}})); },
       "Download complete",
       "Memory clone files saved:<br><br>/c/a.load_raw<br><br>An error occurred while downloading the data from the USB "
       "device.<br><br>B: read &lt;refused&gt;"},
      {"every dump failed", [] { return Written(Success(MemoryDumpsWritten{{}, {"A: bus reset", "B: read refused"}})); },
       "Memory clone download failed",
       "An error occurred while downloading the data from the USB device.<br><br>A: bus reset<br><br>B: read refused"},
      {"code", [] { return Written(Failure(3)); }, "Memory clone download failed",
       "An error occurred while downloading the data from the USB device."},
      {"thrown", []() -> Written { throw std::runtime_error("bus <reset>"); }, "Memory clone download failed",
       "An error occurred while downloading the data from the USB device.<br><br>bus &lt;reset&gt;"},
  };
  for (const Case& c : cases) {
    int dumps = 0;
    bool busyDuringDump = false;
    QWidget host;
    auto* card = new UsbMemoryCloneCard(
        hub,
        [&]() -> QCoro::Task<Written> {
          ++dumps;
          // Sampled inside the dump, since the flag is down again by the time the dialog can be
          // inspected. The card has to raise it before the dump starts and lower it after every
          // outcome, the thrown one included.
          busyDuringDump = hub->isDownloading;
          co_return c.outcome();
        },
        &host);
    host.show();
    click(card->downloadButton());
    auto* dialog = testing::openDialog("memoryCloneDialog");
    ASSERT_TRUE(dialog) << c.what;
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), c.title) << c.what;
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogText")->text(), c.text) << c.what;
    EXPECT_TRUE(busyDuringDump) << c.what;
    EXPECT_FALSE(hub->isDownloading) << c.what;
    EXPECT_EQ(dumps, 1);
    if (std::string(c.what) == "saved") testing::saveScreenshot(dialog, "usb_memory_clone_dialog");
    click(dialog->findChild<QPushButton*>("ok"));
    testing::drainEvents();
  }
  // A download of the app bar holds the hub: the card shows it and its button starts nothing.
  hub->isDownloading = true;
  int dumps = 0;
  QWidget host;
  auto* card = new UsbMemoryCloneCard(hub, [&]() -> QCoro::Task<Written> {
    ++dumps;
    co_return Written(Failure(1));
  }, &host);
  host.show();
  EXPECT_FALSE(card->downloadButton()->isVisible());
  EXPECT_TRUE(card->findChild<QLabel*>("memoryCloneSubtitle")->isVisible());
  // Qt's click() also works on a hidden button as long as it is enabled. Hiding alone would
  // therefore not keep the dump count at 0.
  card->downloadButton()->click();
  testing::drainEvents();
  EXPECT_EQ(dumps, 0);
  hub->isDownloading = false;
}

TEST(UsbDownloadCompletion, TheBodyEscapesFailureTextsAndNamesEachFailure) {
  const auto& texts = uiTexts(nullptr);
  // The body is HTML, so both the device name and the message have to be escaped: "L<1>" becomes
  // "L&lt;1&gt;" and "disk & full" becomes "disk &amp; full".
  const auto body = usbDownloadCompletionBody(texts, {{"L<1>", 3, "disk & full"}, {"R1", 1, "refused"}});
  EXPECT_TRUE(body.contains("L&lt;1&gt; - Measurement 3: disk &amp; full"));
  EXPECT_TRUE(body.contains("R1 - Measurement 1: refused"));
  // The title depends on whether there are failures at all: none gives the plain one, a single one
  // is enough for the other.
  EXPECT_EQ(usbDownloadCompletionTitle({}), "Download complete");
  EXPECT_EQ(usbDownloadCompletionTitle({{"R1", 1, "x"}}), "Download completed with errors");
}

}  // namespace
}  // namespace quantorium
