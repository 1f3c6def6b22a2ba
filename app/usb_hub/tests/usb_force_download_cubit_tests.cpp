#include <gtest/gtest.h>

#include "usb_hub/usb_force_download_cubit.h"
#include "usb_hub_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// The cubit gets this bundle by shared pointer, so a test can fill `files` after `make` and the
// images appear to a cubit that already exists. A name not in the map loads as nullopt, and
// `manifest` stays empty even when `files` is not.
class MapAssets final : public AssetBundle {
 public:
  std::vector<std::string> manifest() const override { return {}; }
  std::optional<std::string> load(const std::string& name) const override {
    auto found = files.find(name);
    return found == files.end() ? std::nullopt : std::optional(found->second);
  }
  std::map<std::string, std::string> files;
};

class UsbDownloadCubitTest : public ::testing::Test, public testing::UsbHubFixture {
 protected:
  UsbDownloadCubitTest() {
    // Positions are 0 for L00001, 1 for R00001 and 2 for S00001. Measurement 1 of L and of R name
    // each other as paired and start at the same second, so they form one group; L's measurement 2
    // and S's only one stand alone. That makes four recordings in three groups.
    load({{"L00001", {{5, header(1, 0, "R00001")}, {6, header(2, 40)}}},
          {"R00001", {{5, header(1, 0, "L00001")}}},
          {"S00001", {{5, header(1, 30)}}}});
  }
  void make(std::shared_ptr<DeviceFactory> devices = nullptr) {
    hub = std::make_shared<UsbForceConnectionHub>(storage, links(Clock::system(), std::move(devices)));
    cubit = std::make_shared<UsbForceDownloadCubit>(storage, hub, assets);
    states = cubit->stream().listen([this](const UsbDownloadState& state) {
      seen.push_back(state);
      // A state that is not downloading records true whatever the hub says, so a false entry means
      // only that the cubit said downloading while the hub's flag was down.
      hubDownloadingWhileDownloading.push_back(!state.isDownloading || hub->isDownloading);
    });
  }

  std::shared_ptr<MapAssets> assets = std::make_shared<MapAssets>();
  std::shared_ptr<UsbForceConnectionHub> hub;
  std::shared_ptr<UsbForceDownloadCubit> cubit;
  Subscription states;
  std::vector<UsbDownloadState> seen;
  std::vector<bool> hubDownloadingWhileDownloading;
};

TEST_F(UsbDownloadCubitTest, ADownloadPublishesProgressAndFilesAndEndsDone) {
  make();
  std::vector<std::filesystem::path> files;
  Subscription fileListener = cubit->ombrilexFileStream().listen([&](const std::filesystem::path& f) { files.push_back(f); });
  cubit->resetDeviceManager();
  testing::runTask(cubit->download({{"L00001", 2}, {"R00001", 1}}));
  testing::drainEvents();
  // Three measurements give two files: L 1 and R 1 share one, and L 2 has its own.
  EXPECT_EQ(files.size(), 2u);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front().isDownloading);
  EXPECT_TRUE(cubit->state().isDone);
  EXPECT_FALSE(cubit->state().isDownloading);
  EXPECT_FALSE(cubit->state().hasError);
  EXPECT_FALSE(hub->isDownloading);
  for (bool held : hubDownloadingWhileDownloading) EXPECT_TRUE(held) << "the hub is told while the download runs";
  const auto* reached = std::get_if<DeviceManagerDownloadingState>(&cubit->deviceManager().state());
  ASSERT_NE(reached, nullptr);
  EXPECT_EQ(reached->measurements,
            (std::vector<DeviceNameToMeasurementIndex>{{"L00001", 1}, {"R00001", 1}, {"L00001", 2}}));

  // The list lasts until it is reset; a measurement downloaded again is listed again.
  testing::runTask(cubit->download({{"S00001", 1}}));
  testing::drainEvents();
  reached = std::get_if<DeviceManagerDownloadingState>(&cubit->deviceManager().state());
  ASSERT_NE(reached, nullptr);
  // The three entries from the first download plus S00001's one.
  EXPECT_EQ(reached->measurements.size(), 4u);
  cubit->resetDeviceManager();
  testing::drainEvents();
  EXPECT_TRUE(std::holds_alternative<DeviceManagerInitialState>(cubit->deviceManager().state()));
}

TEST_F(UsbDownloadCubitTest, AFailedDownloadSetsTheErrorAndKeepsItsFailuresUntilTheNextChange) {
  make();
  // The writer matches only the first device of a group, and one failure is kept per group: L 1
  // with R 1, L 2 and S 1 give three failures for four recordings.
  writer->failFor = {"L00001", "S00001"};
  testing::runTask(cubit->download({{"L00001", 2}, {"R00001", 1}, {"S00001", 1}}));
  EXPECT_TRUE(cubit->state().hasError);
  EXPECT_FALSE(cubit->state().isDone);
  EXPECT_EQ(cubit->state().downloadFailures.size(), 3u) << "both L groups and S";

  cubit->add(2);
  cubit->add(0);
  // Position 2 is added twice on purpose: the single `remove(2)` below must leave just 0, with no
  // second entry behind.
  cubit->add(2);
  EXPECT_FALSE(cubit->state().hasError) << "a change of selection clears the error";
  EXPECT_EQ(cubit->state().downloadFailures.size(), 3u);
  cubit->remove(2);
  EXPECT_EQ(cubit->state().selectedDevices, std::vector<int>{0});

  // A new download starts with no failures.
  writer->failFor.clear();
  testing::runTask(cubit->download({{"S00001", 1}}));
  EXPECT_TRUE(cubit->state().downloadFailures.empty());
  EXPECT_TRUE(cubit->state().isDone);
}

TEST_F(UsbDownloadCubitTest, ASecondDownloadDuringOneIsIgnoredAndARefusalByTheHubIsAnError) {
  auto gated = std::make_shared<testing::GatedFactory>(factory());
  make(gated);
  bool firstEnded = false;
  auto first = [&]() -> QCoro::Task<> {
    co_await cubit->download({{"S00001", 1}});
    firstEnded = true;
  }();
  // Once the factory has been entered, the first download sits in the device enumeration until
  // `open`, so the calls below surely overlap it.
  ASSERT_TRUE(testing::pumpUntil([&] { return gated->entered() == 1; }));
  // An ignored call must publish nothing at all, so the number of states is compared and not just
  // the last state.
  const auto statesBefore = seen.size();
  testing::runTask(cubit->download({{"S00001", 1}}));
  EXPECT_EQ(seen.size(), statesBefore) << "ignored";

  // The hub refuses an erase while the download holds the devices.
  auto erase = testing::runTask(cubit->eraseMemoryCode({{"S00001", 1}}));
  ASSERT_TRUE(erase.isFailure());
  EXPECT_EQ(*erase.failure(), usb_codes::kBusy);
  // The gate has to open before the wait, as the first download can't end while its enumeration is
  // held.
  gated->open();
  ASSERT_TRUE(testing::pumpUntil([&] { return firstEnded; }, 20s));
  EXPECT_TRUE(cubit->state().isDone);
}

// The shipped program has no images: the page is told that, not only that the upload failed.
TEST_F(UsbDownloadCubitTest, ARepairWithoutTheImagesSaysTheyAreNotInstalledAndStartsNothing) {
  make();
  auto missing = testing::runTask(cubit->uploadFirmware({"S00001", 1}));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_EQ(missing.failure()->kind, FirmwareUploadFailure::Kind::imagesNotInstalled);
  // Unlike `uploadFirmwareCode` in the next test, this refusal comes before any state is
  // published.
  EXPECT_TRUE(seen.empty()) << "no upload began";
}

TEST_F(UsbDownloadCubitTest, FirmwareUploadMovesItsFlagsAndFailsWithoutTheImages) {
  make();
  auto missing = testing::runTask(cubit->uploadFirmwareCode({{"S00001", 1}}));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_EQ(*missing.failure(), usb_codes::kHubError);
  EXPECT_FALSE(cubit->state().isUploadingFirmware);
  EXPECT_FALSE(cubit->state().isFirmwareUploadDone);
  // The flag was raised in the first state and is down again by the end, even though the upload
  // failed.
  EXPECT_TRUE(seen.front().isUploadingFirmware);

  assets->files = {{"assets/ombrilex_firmware/Ex00.txt", "a"},
                   {"assets/ombrilex_firmware/EX01.txt", "b"},
                   {"assets/ombrilex_firmware/EX02.txt", "c"}};
  // With the images now in place, the refusal can only come from the number of devices.
  auto twoDevices = testing::runTask(cubit->uploadFirmwareCode({{"S00001", 1}, {"L00001", 1}}));
  ASSERT_TRUE(twoDevices.isFailure());
  EXPECT_EQ(*twoDevices.failure(), usb_codes::kNotOneDevice);

  bool ended = false;
  std::optional<Result<int>> during;
  auto first = [&]() -> QCoro::Task<> {
    auto result = co_await cubit->uploadFirmwareCode({{"S00001", 1}});
    EXPECT_TRUE(result.isSuccess()) << result.toString();
    ended = true;
  }();
  // The first upload was started without being awaited here, so this one meets it while it runs
  // and must get the busy code.
  during = testing::runTask(cubit->uploadFirmwareCode({{"S00001", 1}}));
  ASSERT_TRUE(during->isFailure());
  EXPECT_EQ(*during->failure(), usb_codes::kBusy);
  ASSERT_TRUE(testing::pumpUntil([&] { return ended; }, 20s));
  EXPECT_TRUE(cubit->state().isFirmwareUploadDone);
  EXPECT_FALSE(cubit->state().isUploadingFirmware);
  EXPECT_EQ(standin.pageHex(2, 0, 1).substr(0, 2), "62");
}

TEST_F(UsbDownloadCubitTest, ClosingEndsBothStreams) {
  make();
  bool progressDone = false;
  bool filesDone = false;
  Subscription p = cubit->progressStream().listen([](const DownloadUsbProgressState&) {}, [&] { progressDone = true; });
  Subscription f = cubit->ombrilexFileStream().listen([](const std::filesystem::path&) {}, [&] { filesDone = true; });
  cubit->close();
  // No events are drained after `close`, so both done callbacks must have run inside it.
  EXPECT_TRUE(progressDone);
  EXPECT_TRUE(filesDone);
  EXPECT_TRUE(cubit->isClosed());
}

TEST(DeviceManagerPageCubitTest, TheConversionFlagToggles) {
  DeviceManagerPageCubit page;
  std::vector<bool> seen;
  Subscription states = page.stream().listen([&](const DeviceManagerPageState& s) { seen.push_back(s.isAsciiConversionInProgress); });
  EXPECT_FALSE(page.state().isAsciiConversionInProgress);
  page.toggleAsciiConversionState();
  page.toggleAsciiConversionState();
  // Two toggles give exactly two entries: the initial false is not replayed to a new listener.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace quantorium
