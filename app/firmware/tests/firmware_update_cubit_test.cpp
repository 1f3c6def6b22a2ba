// The firmware update state holder: its busy guard, the stored state and its restoration, keeping
// one downloaded release, and installing a release on the device emulator, whose card then holds
// the images byte for byte, sent in the fixed order.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device_test_support.h"
#include "emulator_process.h"
#include "firmware/firmware_update_cubit.h"
#include "firmware/firmware_verification.h"
#include "firmware_test_fixture.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "quiet_scan.h"
#include "sd_card_server_process.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using firmware_testing::FirmwareWorld;
using testing::FirmwareCloudFake;
using Endpoint = FirmwareCloudFake::Endpoint;
using Steps = FirmwareUpdateSteps;

// Adds to the firmware world a cubit with its stored state, a recorder of its steps, and a hub
// that connects to emulator processes. The hub is built on first use, so tests that need no device
// start none.
class FirmwareUpdateCubitTest : public FirmwareWorld {
 protected:
  void SetUp() override {
    FirmwareWorld::SetUp();
    cubit = makeCubit();
  }
  void TearDown() override {
    // Covers the connections noted by connectEmulator and by the tests themselves; the results are
    // ignored because a device may be gone already.
    for (auto& device : connected) (void)testing::await(device->disconnect());
  }
  // Each cubit made here shares the one store, so a second one starts from the state the first has
  // written.
  std::shared_ptr<FirmwareUpdateCubit> makeCubit() { return std::make_shared<FirmwareUpdateCubit>(repository, store, &clock); }

  std::vector<Steps> recordSteps() {
    steps.clear();
    // The current state is not replayed to a new listener, so the recording starts with the next
    // change. Assigning the subscription replaces an earlier one. Later steps arrive in the
    // member, not in the copy returned below.
    subscription = cubit->stream().listen([this](const FirmwareUpdateState& s) { steps.push_back(s.step); });
    return steps;
  }

  // The emulator connected through a hub, its HTTP side on the card folder.
  std::shared_ptr<ConnectedTesmarDevice> connectEmulator(const testing::EmulatorProcess& emulator,
                                                         const testing::CardServer& server, const std::string& id) {
    // One hub serves the whole test. A test that wants its own scan has to set it before the first
    // connectEmulator call, because it is read just once, here.
    if (!hub) {
      connections = testing::loopbackConnections();
      auto stale = std::make_shared<StaleDeviceRepository>(
          root.path() / "stale.json", TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
      hub = TesmarConnectionHub::init(stale, {connections.get(), &Clock::system(), &Clock::system(),
                                              scan ? scan : std::make_shared<testing::QuietScan>()});
    }
    if (testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, id)).isFailure()) return nullptr;
    std::shared_ptr<ConnectedTesmarDevice> device;
    // The connect call can succeed before the registry holds the device in its connected form, so
    // the entry is polled for up to 20 s. The cast gives null for an entry of another type, which
    // keeps the wait going.
    testing::pumpUntil([&] { return (device = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id))) != nullptr; },
                       20s);
    if (!device) return nullptr;
    // Uploads go over HTTP to this port, so it is pointed at the card server; commands keep using
    // the emulator's TCP port.
    device->wifiDevice()->internalState()->connection()->httpPort = server.port;
    connected.push_back(device);
    return device;
  }

  // Initialised in place, so it exists before SetUp makes the first cubit from it.
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<FirmwareUpdateCubit> cubit;
  std::vector<Steps> steps;
  Subscription subscription;
  std::unique_ptr<GlobalDeviceConnections> connections;
  std::shared_ptr<TesmarConnectionHub> hub;
  // Left null, the hub gets a scan that finds nothing.
  std::shared_ptr<Scan> scan;
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> connected;
};

// Finds the emulator on every scan, as the mDNS responder announces it.
class EmulatorAnnouncingScan final : public Scan {
 public:
  EmulatorAnnouncingScan() : Scan("") {}
  QCoro::Task<> start(std::string) override {
    ++scans;
    // The list is emptied before the device is added, so a repeated scan shows it as newly found
    // instead of repeating an unchanged list.
    _devices.add({});
    _devices.add({announced});
    co_return;
  }
  // A scan is over as soon as start returns, so it never reports itself as running and cannot hold
  // back the next one.
  bool isScanning() const override { return false; }
  Stream<std::vector<DiscoveredDevice>> availableDevicesStream() const override { return _devices.stream(); }
  Stream<bool> isScanningStream() const override { return _scanning.stream(); }
  // Has to be filled in before the hub starts a scan, or an empty description is announced.
  DiscoveredDevice announced;
  int scans = 0;

 private:
  ValueStreamController<std::vector<DiscoveredDevice>> _devices{std::vector<DiscoveredDevice>{}};
  ValueStreamController<bool> _scanning{false};
};

TEST_F(FirmwareUpdateCubitTest, ARefreshFillsTheCatalogueAndAFailedOneKeepsTheNewestRelease) {
  recordSteps();
  testing::runTask(cubit->getAvailableFirmwareVersions());
  EXPECT_EQ(steps, (std::vector<Steps>{Steps::checkingForUpdates, Steps::checkedForUpdates}));
  ASSERT_TRUE(cubit->state().newestAvailableBundle.has_value());
  EXPECT_TRUE(cubit->state().newestAvailableBundle->matchesRelease(release()));
  // Exact equality holds because the clock is virtual and nobody moves it during the refresh.
  EXPECT_EQ(cubit->state().refreshedTimestamp, clock.now());

  cloud.script(Endpoint::listing, {.status = 500});
  testing::runTask(cubit->getAvailableFirmwareVersions());
  EXPECT_EQ(cubit->state().step, Steps::error);
  EXPECT_EQ(cubit->state().error, FirmwareUpdateFailure::noPermission);
  // The failed refresh empties the catalogue, yet the newest release is still answered below: it
  // comes from the state, which outlives the catalogue.
  EXPECT_EQ(cubit->catalog(), FirmwareChannelCatalog{});
  ASSERT_TRUE(cubit->newestStableAvailableBundle().has_value());
  EXPECT_TRUE(cubit->newestStableAvailableBundle()->matchesRelease(release()));
}

TEST_F(FirmwareUpdateCubitTest, BusyStepsRefuseEveryOtherOperation) {
  // The stalled listing holds the cubit in its busy step for as long as the virtual clock stands
  // still.
  cloud.script(Endpoint::listing, {.stall = true});
  // The lambda captures nothing and takes the cubit as a parameter. Parameters are copied into the
  // coroutine frame, so they outlive the temporary lambda, while captures would die with it.
  testing::Pending<bool> refreshing([](auto c) -> QCoro::Task<bool> {
    co_await c->getAvailableFirmwareVersions();
    co_return true;
  }(cubit));
  ASSERT_EQ(cubit->state().step, Steps::checkingForUpdates);
  // Recording starts after the busy step was entered, so whatever it catches would come from one
  // of the calls below.
  recordSteps();
  testing::runTask(cubit->downloadFiles(release()));
  testing::runTask(cubit->getAvailableFirmwareVersions());
  // No device is needed: the busy guard has to answer before the device matters.
  testing::runTask(cubit->installSelectedFirmware(release(), nullptr));
  testing::runTask(cubit->startFirmwareUpdate(release(), nullptr));
  testing::runTask(cubit->deleteDownloadedFiles());
  cubit->resetUploadProgress();
  EXPECT_TRUE(steps.empty());
  ASSERT_TRUE(testing::pumpUntil([&] { return cloud.requests().size() == 1; }));
  // The first request may arrive late, hence the wait above; the extra 100 ms gives a wrongly sent
  // second one time to show up.
  testing::pumpFor(100ms);
  EXPECT_EQ(cloud.requests().size(), 1u);
  // Five virtual seconds let the stalled request run into its time limit, which is reported as a
  // missing connection.
  clock.advance(5s);
  ASSERT_TRUE(refreshing.waitDone());
  EXPECT_EQ(cubit->state().error, FirmwareUpdateFailure::noInternetConnection);
}

TEST_F(FirmwareUpdateCubitTest, TheStateIsStoredUnderItsKeyAndBusyStepsComeBackSettled) {
  testing::runTask(cubit->downloadFiles(release()));
  ASSERT_EQ(cubit->state().step, Steps::downloaded);
  const auto stored = store->read("firmware_update_cubit");
  ASSERT_TRUE(stored.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored->items()) keys.push_back(key);
  // The comparison is ordered, so it fixes the sequence of the stored fields as well as their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"error", "step", "refreshedTimestamp", "newestAvailableBundle", "downloadedBundle"}));
  EXPECT_EQ((*stored)["step"], "downloaded");
  EXPECT_EQ(makeCubit()->state(), cubit->state());

  // One stored step, whether a downloaded release is stored with it, and the step a new cubit
  // should then show.
  struct Case {
    const char* step;
    bool kept;
    Steps expected;
  };
  // A step that was under way cannot go on after a restart, so it settles on what is left:
  // downloading becomes downloaded with a kept release and idle without one. The finished steps
  // restart and done come back unchanged.
  for (const auto& c : std::vector<Case>{{"downloading", true, Steps::downloaded},
                                         {"uploading", true, Steps::downloaded},
                                         {"checkingForUpdates", false, Steps::idle},
                                         {"downloading", false, Steps::idle},
                                         {"restart", false, Steps::restart},
                                         {"done", true, Steps::done}}) {
    SCOPED_TRACE(std::string(c.step) + (c.kept ? " with a kept release" : ""));
    auto json = *stored;
    json["step"] = c.step;
    // Each case is stored with an error, to see whether restoring drops it or keeps it.
    json["error"] = "fileUploadFailed";
    if (!c.kept) json["downloadedBundle"] = nullptr;
    store->write("firmware_update_cubit", json);
    auto restored = makeCubit();
    EXPECT_EQ(restored->state().step, c.expected);
    EXPECT_EQ(restored->state().downloadedBundle.has_value(), c.kept);
    // Works back from the expected step: downloaded and idle appear in the table just where a busy
    // step was settled. There the error has to be gone; for restart and done it has to survive.
    const bool busy = c.expected == Steps::downloaded || c.expected == Steps::idle;
    EXPECT_EQ(restored->state().error.has_value(), !busy);
    restored->resetUploadProgress();
    // The reset looks at the kept release and not at the step: done with a release goes to
    // downloaded, restart without one to idle.
    EXPECT_EQ(restored->state().step, c.kept ? Steps::downloaded : Steps::idle);
  }
}

TEST_F(FirmwareUpdateCubitTest, ANewDownloadReplacesTheKeptOneOnlyWhenComplete) {
  testing::runTask(cubit->downloadFiles(release()));
  // A copy, because the state's own bundle is replaced by the later download.
  const auto first = *cubit->state().downloadedBundle;
  ASSERT_EQ(tempFiles().size(), 4u);

  cloud.script(Endpoint::image, {.status = 500, .after = 2});
  testing::runTask(cubit->downloadFiles(release()));
  EXPECT_EQ(cubit->state().step, Steps::error);
  EXPECT_EQ(cubit->state().downloadedBundle, first);
  EXPECT_TRUE(first.hasCompleteDownload());
  // Still four files: the first release's images are untouched, and the failed download left none
  // of its own behind.
  EXPECT_EQ(tempFiles().size(), 4u);

  // An empty script puts the endpoint back to normal answers.
  cloud.script(Endpoint::image, {});
  testing::runTask(cubit->downloadFiles(release()));
  ASSERT_EQ(cubit->state().step, Steps::downloaded);
  // Both bundles are the same release, yet they differ, because a bundle also carries the places
  // of its downloaded files and the second download wrote new ones.
  EXPECT_NE(cubit->state().downloadedBundle, first);
  for (const auto& file : first.files()) EXPECT_FALSE(std::filesystem::exists(*file.downloadedFile()));
  EXPECT_EQ(tempFiles().size(), 4u);

  // Deleting: the files go; after the folder was emptied there is nothing to delete.
  const auto kept = *cubit->state().downloadedBundle;
  // The files vanish behind the cubit's back while its state still names them. Deleting then fails
  // and leaves the bundle in the state.
  std::filesystem::remove_all(tempFolder());
  testing::runTask(cubit->deleteDownloadedFiles());
  EXPECT_EQ(cubit->state().error, FirmwareUpdateFailure::noFilesToDelete);
  EXPECT_EQ(cubit->state().downloadedBundle, kept);
  // Downloading works again although the folder itself was removed.
  testing::runTask(cubit->downloadFiles(release()));
  testing::runTask(cubit->deleteDownloadedFiles());
  EXPECT_EQ(cubit->state().step, Steps::idle);
  EXPECT_FALSE(cubit->state().downloadedBundle.has_value());
  EXPECT_EQ(tempFiles(), std::vector<std::string>{});
}

// A repository that fetches a release other than the one asked for.
class OtherReleaseRepository : public FirebaseFunctionsRepository {
 public:
  OtherReleaseRepository(Links links, FirmwareUpdateBundle other) : FirebaseFunctionsRepository(std::move(links)), _other(std::move(other)) {}
  QCoro::Task<Result<FirmwareUpdateFailure, FirmwareUpdateBundle>> downloadFiles(FirmwareUpdateBundle) override {
    // The requested release is ignored. The download is otherwise a real one, so four valid files
    // reach the disk and the cubit has something to clean up.
    co_return co_await FirebaseFunctionsRepository::downloadFiles(_other);
  }

 private:
  FirmwareUpdateBundle _other;
};

TEST_F(FirmwareUpdateCubitTest, ADownloadOfAnotherReleaseIsRefusedAndRemoved) {
  FirmwareCloudSettings settings;
  settings.listingUrl = QUrl(QString::fromStdString(cloud.listingUrl()));
  settings.functionsRoot = QUrl(QString::fromStdString(cloud.baseUrl()));
  // The same images under another version number.
  const auto other = FirmwareUpdateBundle::fromFilePaths(VersionNumber(2, 0, 9), firmware_testing::releasePaths());
  auto swapping = std::make_shared<OtherReleaseRepository>(
      FirebaseFunctionsRepository::Links{signIn, storage, encryption, settings, &clock}, other);
  // It starts from the same store, which holds no downloaded release at this point.
  auto refusing = std::make_shared<FirmwareUpdateCubit>(swapping, store, &clock);
  testing::runTask(refusing->downloadFiles(release()));
  EXPECT_EQ(refusing->state().step, Steps::error);
  EXPECT_EQ(refusing->state().error, FirmwareUpdateFailure::fileDownloadFailed);
  EXPECT_FALSE(refusing->state().downloadedBundle.has_value());
  // Polled, because the removal may finish after downloadFiles has returned.
  EXPECT_TRUE(testing::pumpUntil([&] { return tempFiles().empty(); })) << "the other release's images are removed";
}

TEST_F(FirmwareUpdateCubitTest, AnInstallSendsTheImagesInOrderAndTheCardHoldsThemByteForByte) {
  const auto card = root.path() / "card";
  testing::CardServer server(card);
  // The emulator and the card server share one folder, so what is uploaded over HTTP is what the
  // device finds on its card.
  testing::EmulatorProcess emulator({"--device-id", "EMU-FW", "--sd-card", card.string()});
  ASSERT_TRUE(emulator.ready);
  auto device = connectEmulator(emulator, server, "EMU-FW");
  ASSERT_TRUE(device);

  // Not in the catalogue yet: refused without a request.
  testing::runTask(cubit->installSelectedFirmware(release(), device));
  EXPECT_EQ(cubit->state().error, FirmwareUpdateFailure::fileNotFound);
  EXPECT_TRUE(cloud.requestsTo(Endpoint::downloadUrl).empty());

  testing::runTask(cubit->getAvailableFirmwareVersions());
  // Recording starts after the refresh, so its two steps are not in the list compared below.
  recordSteps();
  testing::runTask(cubit->installSelectedFirmware(release(), device));
  EXPECT_EQ(steps, (std::vector<Steps>{Steps::downloading, Steps::uploading, Steps::uploaded}));
  for (const auto type : kFirmwareUpdateFileTypes) {
    const auto path = *release().file(type);
    SCOPED_TRACE(path.fileName());
    // The copy on disk is encrypted, but the card has to hold the plain image. The expected bytes
    // are made again from the bucket path, the same tag SetUp used.
    EXPECT_EQ(firmware_testing::fileBytes(card / "firmware" / path.fileName()), firmware_testing::imageBytes(path.pathInBucket()));
  }
  // The fresh copy is gone again and nothing was kept.
  EXPECT_EQ(tempFiles(), std::vector<std::string>{});
  EXPECT_FALSE(cubit->state().downloadedBundle.has_value());

  // The kept release goes up in the same order and stays on the computer.
  cubit->resetUploadProgress();
  testing::runTask(cubit->downloadFiles(release()));
  // Clears the images of the first install, so they cannot be taken for those of the second.
  std::filesystem::remove_all(card / "firmware");
  // The capture starts here, after the first install, so the positions found below belong to the
  // second upload.
  testing::LogCapture log(zelvoLog());
  testing::runTask(cubit->startFirmwareUpdate(*cubit->state().downloadedBundle, device));
  EXPECT_EQ(cubit->state().step, Steps::uploaded);
  std::vector<std::size_t> order;
  for (const auto type : kFirmwareUpdateFileTypes) {
    // Gives the index of the first log line that reports this file, or npos when there is none. As
    // npos is the largest value, it breaks the sorting when a later file was reported.
    const auto at = [&] {
      for (std::size_t i = 0; i < log.lines().size(); ++i)
        if (log.lines()[i].find("Uploaded firmware to firmware/" + release().file(type)->fileName()) != std::string::npos) return i;
      return std::string::npos;
    }();
    order.push_back(at);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
  // Sorting alone would miss a file absent at the end: 3, 5, 9, npos is sorted, and so is a list
  // of nothing but npos. Checking the last entry closes that gap.
  EXPECT_NE(order.back(), std::string::npos);
  EXPECT_EQ(tempFiles().size(), 4u);
}

TEST_F(FirmwareUpdateCubitTest, UploadFailuresAndMissingFilesEndInTheirFailure) {
  const auto card = root.path() / "card";
  testing::CardServer server(card);
  testing::EmulatorProcess emulator({"--device-id", "EMU-FW", "--sd-card", card.string()});
  ASSERT_TRUE(emulator.ready);
  auto device = connectEmulator(emulator, server, "EMU-FW");
  ASSERT_TRUE(device);

  testing::runTask(cubit->downloadFiles(release()));
  // Copied, so the three attempts below use the same bundle whatever the state becomes.
  const auto kept = *cubit->state().downloadedBundle;

  // A damaged image: nothing is sent at all.
  const auto cm7 = *kept.file(FirmwareUpdateFileType::cm7)->downloadedFile();
  // Kept to restore the file afterwards. The damage flips the lowest bit of the last byte, so the
  // length stays the same and a check of size alone would not notice. The braces around each write
  // close the stream, so the bytes are on disk before the upload reads them.
  const auto original = firmware_testing::fileBytes(cm7);
  { std::ofstream(cm7, std::ios::binary) << original.substr(0, original.size() - 1) << char(original.back() ^ 1); }
  testing::runTask(cubit->startFirmwareUpdate(kept, device));
  EXPECT_EQ(cubit->state().error, FirmwareUpdateFailure::fileNotFound);
  // The other three images are intact and still not sent, so the whole bundle is checked before
  // the first upload.
  EXPECT_FALSE(std::filesystem::exists(card / "firmware"));
  { std::ofstream(cm7, std::ios::binary) << original; }

  // The device's HTTP side gone: the upload fails.
  testing::CardServer* none = nullptr;
  (void)none;
  testing::SilentTcpPort silent;
  // Only the HTTP port changes; the connection to the emulator itself stays up.
  device->wifiDevice()->internalState()->connection()->httpPort = silent.port;
  testing::runTask(cubit->startFirmwareUpdate(kept, device));
  EXPECT_EQ(cubit->state().step, Steps::error);
  EXPECT_EQ(cubit->state().error, FirmwareUpdateFailure::fileUploadFailed);
  // A failed upload does not cost the user the download; it can be tried again.
  EXPECT_EQ(cubit->state().downloadedBundle, kept);

  // The kept files removed: refused before anything is sent.
  std::filesystem::remove(*kept.file(FirmwareUpdateFileType::esp32)->downloadedFile());
  // The working port is put back, so the failure can come from the missing file alone.
  device->wifiDevice()->internalState()->connection()->httpPort = server.port;
  testing::runTask(cubit->startFirmwareUpdate(kept, device));
  EXPECT_EQ(cubit->state().error, FirmwareUpdateFailure::fileNotFound);
  EXPECT_FALSE(std::filesystem::exists(card / "firmware"));
}

TEST_F(FirmwareUpdateCubitTest, TheRestartedEmulatorComesBackWithTheNewFirmwareAndIsVerified) {
  const auto card = root.path() / "card";
  testing::CardServer server(card);
  // The emulator stays away for 1.5 s after a restart and then reports 3.2.0. That number comes
  // from this argument, not from the images, which belong to release 2.1.0.
  testing::EmulatorProcess emulator({"--device-id", "EMU-FW", "--sd-card", card.string(), "--restart-away-ms", "1500",
                                     "--firmware-after-update", "3.2.0"});
  ASSERT_TRUE(emulator.ready);
  auto announcing = std::make_shared<EmulatorAnnouncingScan>();
  announcing->announced = DiscoveredDevice{"127.0.0.1", "emulator", "EMU-FW", "127.0.0.1", "Emulator", emulator.tcpPort, false};
  // Set before connectEmulator, which hands the scan to the hub it builds.
  scan = announcing;
  auto device = connectEmulator(emulator, server, "EMU-FW");
  ASSERT_TRUE(device);
  // The version before the update, so the 3.2.0 read later must come from a new connection.
  EXPECT_EQ(device->properties().firmwareVersion, VersionNumber(3, 1, 0));

  testing::runTask(cubit->getAvailableFirmwareVersions());
  testing::runTask(cubit->installSelectedFirmware(release(), device));
  ASSERT_EQ(cubit->state().step, Steps::uploaded);
  auto restarted = testing::await(device->restartIntoBootMode());
  ASSERT_TRUE(restarted.isSuccess()) << restarted.toString();

  // The hub runs on the system clock here, so the wait is in real time: 1.5 s away plus finding
  // and connecting, with 60 s as the limit.
  testing::Pending<std::optional<VersionNumber>> verified(verifyTesmarFirmwareAfterReconnect(hub, device));
  ASSERT_TRUE(verified.waitDone(60s));
  EXPECT_EQ(verified.value(), VersionNumber(3, 2, 0));
  auto back = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find("EMU-FW"));
  ASSERT_TRUE(back);
  // Coming back makes a new device object; the old one still carries the properties read before
  // the restart.
  EXPECT_NE(back, device);
  // Noted by hand, since the hub made this connection without connectEmulator, and TearDown has to
  // close it too.
  connected.push_back(back);
}

}  // namespace
}  // namespace quantorium
