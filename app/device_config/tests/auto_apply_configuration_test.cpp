/*
 * Drives the mediator that configures mats as they connect, using a published device list,
 * scripted mats and a scripted measurement, with real cubits over a temporary folder. A test
 * prepares cards, stored files and entries, publishes a list, waits until the mediator is idle,
 * and then reads the device calls, the entries and the recorded callbacks. Publishing is what
 * starts a pass, so everything a pass should find has to be in place before it. The overlap tests
 * publish directly and hold a device call at a gate, because the fixture's own show waits for the
 * passes to end.
 */
#include "device_config/auto_apply_configuration_mediator.h"

#include <gtest/gtest.h>

#include "device_config_test_support.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::pumpUntil;
using testing::ScriptedMat;

// The device list as the hub publishes it.
class DeviceList final : public Cubit<DeviceConnectionState> {
 public:
  DeviceList() : Cubit(DeviceConnectionState()) {}
  // Replaces the connected devices and the search status on top of the current state. Leaving out
  // the error sets the status back to idle, so an error from an earlier call does not linger.
  void show(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& connected,
            std::optional<std::string> searchError = std::nullopt) {
    // A vector of pointers to the derived type does not convert to one of the base type, so the
    // elements are converted one by one.
    std::vector<std::shared_ptr<TesmarDevice>> devices(connected.begin(), connected.end());
    auto next = state().withTesmarDevices({{TesmarState::connected, devices}});
    next = next.withSearchStatus(searchError ? SearchStatus::of(false, false, searchError) : SearchStatus::idle());
    emit(next);
  }
};

// The measuring side, scripted.
class ScriptedMeasurement final : public LiveMeasurementLink {
 public:
  // What the mediator is told about the running measurement. A test fills it in before it
  // publishes the list, since a pass may ask at any moment.
  LiveMeasurementSnapshot live;
  std::set<std::string> reserved;
  // Calls of different kinds share this list so that their order can be compared; the device
  // groups themselves are kept in the two vectors below. Plain queries are not recorded.
  std::vector<std::string> events;
  std::vector<DeviceConfigurations> attached;
  std::vector<DeviceConfigurations> reconnected;

  LiveMeasurementSnapshot snapshot() const override { return live; }
  bool isReserved(const std::string& id) const override { return reserved.contains(id); }
  void deviceStoppedMeasurement(const std::string& id) override { events.push_back("stopped " + id); }
  void staleDevicesReconnected(DeviceConfigurations devices) override {
    events.push_back("reconnected");
    reconnected.push_back(std::move(devices));
  }
  void attachRunningDevices(DeviceConfigurations devices) override {
    events.push_back("attach");
    attached.push_back(std::move(devices));
  }
  void showMeasureTab() override { events.push_back("measure tab"); }
};

// The mediator under test with recording callbacks: finished collects the ids released after each
// pass, and searchErrors counts the error dialogs it asked for.
class AutoApplyConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = testing::storageAt(root.path());
    information = std::make_shared<DeviceInformationCubit>(store);
    transfer = std::make_shared<TransferConfigurationCubit>(storage);
    archive = std::make_shared<TesmarConfigurationArchiveCubit>(storage);
    AutoApplyConfigurationMediator::Links links;
    links.devices = devices;
    links.initializationFinished = [this](const std::string& id) { finished.push_back(id); };
    links.configuration.deviceInformation = information;
    links.configuration.transfer = transfer;
    links.configuration.archive = archive;
    links.configuration.storage = storage;
    links.measurement = measurement;
    // Finishes at once, as if the user had confirmed the dialog immediately, so no pass is held up
    // by it.
    links.showSearchError = [this]() -> QCoro::Task<> {
      ++searchErrors;
      co_return;
    };
    mediator = AutoApplyConfigurationMediator::create(std::move(links));
  }
  // The mediator is closed first so that it takes up no further lists, then given time to finish
  // what is running. The cubits that such a pass still writes to are closed after that.
  void TearDown() override {
    mediator->close();
    pumpUntil([&] { return mediator->isIdle(); }, 10s);
    information->close();
    transfer->close();
    archive->close();
    devices->close();
  }

  fs::path folder() const { return storage->tesmarConfigDirPath(); }
  // Publishes the list and waits until every pass is over.
  void show(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& connected,
            std::optional<std::string> searchError = std::nullopt) {
    devices->show(connected, std::move(searchError));
    settle();
  }
  // Idle once is not enough: an event still in the queue may start another pass. The events are
  // drained and the wait is repeated. A failed ASSERT here leaves this helper but not the calling
  // test, which goes on with its own checks.
  void settle() {
    ASSERT_TRUE(pumpUntil([&] { return mediator->isIdle(); }, 20s));
    testing::drainEvents();
    ASSERT_TRUE(pumpUntil([&] { return mediator->isIdle(); }, 20s));
  }
  // The three setters that make up one complete application of a configuration, so a size of 3
  // means applied exactly once and 6 would mean twice.
  std::vector<std::string> applied(const ScriptedMat& mat) const {
    return mat.card->callsOf({"setAmplificationLevel", "setGainAndOffset", "setMask"});
  }

  testing::TempDir root;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<const FileStorageRepository> storage;
  std::shared_ptr<DeviceList> devices = std::make_shared<DeviceList>();
  std::shared_ptr<DeviceInformationCubit> information;
  std::shared_ptr<TransferConfigurationCubit> transfer;
  std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
  std::shared_ptr<ScriptedMeasurement> measurement = std::make_shared<ScriptedMeasurement>();
  std::shared_ptr<AutoApplyConfigurationMediator> mediator;
  std::vector<std::string> finished;
  int searchErrors = 0;
};

TEST_F(AutoApplyConfigurationTest, ADeviceThatConnectsGetsTheMainConfigurationOfItsCardOnce) {
  ScriptedMat mat("TSM-0001");
  const auto configuration = testing::configurationFor("TSM-0001", 6);
  mat.putOnCard("/sdcard/configuration/mat.tesmarconfig", testing::configurationBytes(configuration));
  show({mat.device});

  const auto entry = information->state()[*mat.device];
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->configuration(), configuration);
  EXPECT_EQ(entry->configurationFilePath(), (folder() / "mat.tesmarconfig").string());
  EXPECT_TRUE(entry->isConfigured());
  EXPECT_EQ(applied(mat).size(), 3u);
  EXPECT_EQ(finished, std::vector<std::string>{"TSM-0001"});
  EXPECT_EQ(mat.card->count("downloadFile"), 1);

  // The capture starts after the first pass, so the message must come from the second one.
  testing::LogCapture log(zelvoLog());
  show({mat.device});
  EXPECT_TRUE(log.contains("Global Bloc Listeners - TSM-0001 already configuring, skipping..."));
  EXPECT_EQ(mat.card->count("downloadFile"), 1);
  // A skipped device is still reported as finished, once per pass; otherwise whoever waits for its
  // release would be stuck on the second pass.
  EXPECT_EQ(finished, (std::vector<std::string>{"TSM-0001", "TSM-0001"}));

  // Gone: the active entry goes, the stale one stays; back again: configured anew.
  show({});
  EXPECT_FALSE(information->state()[*mat.device]);
  EXPECT_TRUE(information->state().stale("TSM-0001"));
  show({mat.device});
  // The stale entry does not count as configured: after the reconnect the card is read again,
  // which makes the second download.
  EXPECT_EQ(mat.card->count("downloadFile"), 2);
}

TEST_F(AutoApplyConfigurationTest, WithoutAFileOnTheCardTheStoredFileIsAppliedAndPutBackOnlyWhenTheCardHasNone) {
  const auto file = folder() / "stored.tesmarconfig";
  testing::writeConfiguration(file, testing::configurationFor("TSM-0001", 4));
  struct Case {
    const char* name;
    std::function<void(ScriptedMat&)> script;
    bool uploaded;
  };
  // The last column tells whether the stored file goes back to the card. An empty folder or an
  // unreadable file leaves the card without a usable configuration, so it does. A failed download
  // says nothing about the file on the card, so that card is left as it is.
  const std::vector<Case> cases = {
      {"an empty main folder", [](ScriptedMat&) {}, true},
      {"a main file that does not read",
       [](ScriptedMat& m) { m.putOnCard("/sdcard/configuration/broken.tesmarconfig", {1, 2}); }, true},
      {"a main file that cannot be fetched",
       [](ScriptedMat& m) {
         m.putOnCard("/sdcard/configuration/own.tesmarconfig", {7});
         m.card->failNext("downloadFile", WifiSensorControllerFailure("HTTP error: Service Unavailable"));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After a restart: only the stale entry is known.
    information->publish(DeviceInformationState(
        {{"TSM-0001", DeviceInformation(std::nullopt, file.string(), false, false)}}, {}));
    // A new mat for each case starts with an empty card and an empty call list, so the count of 3
    // below covers this round alone.
    ScriptedMat mat("TSM-0001");
    c.script(mat);
    show({mat.device});
    EXPECT_EQ(applied(mat).size(), 3u);
    EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), file.string());
    EXPECT_EQ(mat.onCard("/sdcard/configuration/stored.tesmarconfig").has_value(), c.uploaded);
    if (!c.uploaded) EXPECT_EQ(*mat.onCard("/sdcard/configuration/own.tesmarconfig"), Bytes{7});
    // Disconnects the mat while it still exists, so the next round begins with a device that
    // connects anew.
    show({});
  }
}

TEST_F(AutoApplyConfigurationTest, ACardFileOfTheActiveFilesNameRefreshesThatFileAndNothingGoesUp) {
  ScriptedMat mat("TSM-0001");
  const auto local = folder() / "mat.tesmarconfig";
  testing::writeConfiguration(local, testing::configurationFor("TSM-0001", 2));
  information->set(testing::configurationFor("TSM-0001", 2), local, *mat.device);
  // The entry is active but has to count as not configured, or the pass would have no reason to
  // take up this device.
  information->update(*mat.device, [](const DeviceInformation& e) { return e.withIsConfigured(false); });
  mat.putOnCard("/sdcard/configuration/mat.tesmarconfig", testing::configurationBytes(testing::configurationFor("TSM-0001", 9)));
  show({mat.device});
  // The device's file of this device lands over the local one of the same name and is applied.
  EXPECT_EQ(applied(mat).front(), "setAmplificationLevel 9");
  EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), local.string());
  // A single name in the folder shows that the card's file replaced the local one instead of
  // landing beside it under another name.
  EXPECT_EQ(testing::namesIn(folder()), std::vector<std::string>{"mat.tesmarconfig"});
  EXPECT_EQ(mat.card->count("uploadFile"), 0);
}

TEST_F(AutoApplyConfigurationTest, OldFirmwareIsNeverTransferredAndOnlyGetsItsStoredFile) {
  const auto file = folder() / "old.tesmarconfig";
  testing::writeConfiguration(file, testing::configurationFor("TSM-OLD", 3));
  information->publish(DeviceInformationState({{"TSM-OLD", DeviceInformation(std::nullopt, file.string(), false, false)}}, {}));
  ScriptedMat old("TSM-OLD", VersionNumber(0, 9, 3, 9));
  ScriptedMat bare("TSM-BARE", VersionNumber(0, 9, 3, 0));
  ScriptedMat usable("TSM-NEW", VersionNumber(0, 9, 4, 0));
  show({old.device, bare.device, usable.device});

  for (const auto* mat : {&old, &bare}) {
    EXPECT_EQ(mat->card->callsOf({"getFolders", "uploadFile", "downloadFile", "deleteFile", "setNewFolder"}),
              std::vector<std::string>{});
  }
  // Both mats are old, but TSM-OLD has an entry pointing to a stored file and gets its three
  // settings, while TSM-BARE has nothing to apply. Both are released all the same.
  EXPECT_EQ(applied(old).size(), 3u);
  EXPECT_TRUE(applied(bare).empty());
  EXPECT_GT(usable.card->count("getFolders"), 0);
  // Usable devices first, then the old ones, each released once.
  EXPECT_EQ(finished, (std::vector<std::string>{"TSM-NEW", "TSM-OLD", "TSM-BARE"}));
}

TEST_F(AutoApplyConfigurationTest, ADeviceMeasuringOnItsOwnIsAttachedAndAReservedOneIsNeverTouched) {
  ScriptedMat running("TSM-RUN");
  // Warming up already counts as measuring, so the mat is attached and not configured.
  running.setMeasuring(TesmarMeasurementStatus::warmingUp);
  ScriptedMat reserved("TSM-RES");
  measurement->reserved = {"TSM-RES"};
  testing::LogCapture log(zelvoLog());
  show({running.device, reserved.device});

  EXPECT_EQ(measurement->events, (std::vector<std::string>{"attach", "measure tab"}));
  ASSERT_EQ(measurement->attached.size(), 1u);
  ASSERT_EQ(measurement->attached[0].size(), 1u);
  EXPECT_EQ(measurement->attached[0][0].first, running.device);
  // No local file matches this mat, so it is attached with the empty configuration rather than
  // left out.
  EXPECT_EQ(measurement->attached[0][0].second, emptyConfiguration());
  EXPECT_TRUE(log.contains("Running device TSM-RUN needs a local configuration; leaving its measurement and connection intact"));
  // A reserved mat gets no call at all, not even a query, and it is missing from finished as well.
  EXPECT_TRUE(reserved.card->calls.empty());
  EXPECT_EQ(finished, std::vector<std::string>{"TSM-RUN"});
  EXPECT_TRUE(applied(running).empty());

  // With the file the device names, it is attached with that configuration.
  ScriptedMat named("TSM-NAMED");
  named.setMeasuring(TesmarMeasurementStatus::inProgress);
  // The device reports a full Windows path. Its last part, named.tesmarconfig, is what gets looked
  // up in the local folder; the directories before it mean nothing on this machine.
  named.card->configFileName = ConfigFileNameResponse{true, "C:\\configs\\named.tesmarconfig"};
  testing::writeConfiguration(folder() / "named.tesmarconfig", testing::configurationFor("TSM-NAMED", 5));
  show({named.device});
  ASSERT_EQ(measurement->attached.size(), 2u);
  EXPECT_EQ(measurement->attached[1][0].second, testing::configurationFor("TSM-NAMED", 5));
  EXPECT_EQ(information->state()[*named.device]->configurationFilePath(), (folder() / "named.tesmarconfig").string());
  // The entry knows the file but is not marked configured, since attaching a running mat is not
  // the same as applying a configuration to it.
  EXPECT_FALSE(information->state()[*named.device]->isConfigured());
}

TEST_F(AutoApplyConfigurationTest, DevicesOfTheRunningMeasurementThatReconnectGoBackIntoItOrAreReportedStopped) {
  // Two mats with the same id stand for the same device before and after the reconnect. The
  // measurement still holds the old object, so matching has to go by id, and the checks below ask
  // for the new object.
  ScriptedMat firstConnection("TSM-A");
  ScriptedMat stillMeasuring("TSM-A");
  stillMeasuring.setMeasuring(TesmarMeasurementStatus::inProgress);
  ScriptedMat stopped("TSM-B");
  ScriptedMat firstB("TSM-B");
  const auto used = testing::configurationFor("TSM-A", 7);
  measurement->live = {true, false, {{"TSM-A", firstConnection.device, used}, {"TSM-B", firstB.device, testing::configurationFor("TSM-B")}}};
  show({stillMeasuring.device, stopped.device});

  // TSM-B came back without measuring, so it is reported as stopped and does not appear among the
  // reconnected devices.
  EXPECT_EQ(measurement->events[0], "stopped TSM-B");
  ASSERT_EQ(measurement->reconnected.size(), 1u);
  ASSERT_EQ(measurement->reconnected[0].size(), 1u);
  EXPECT_EQ(measurement->reconnected[0][0].first, stillMeasuring.device);
  // The configuration comes from the measurement's snapshot, amplification 7, because neither a
  // card nor a stored file offers one here.
  EXPECT_EQ(measurement->reconnected[0][0].second, used);
  EXPECT_EQ(information->state()[*stillMeasuring.device]->configuration(), used);
  EXPECT_TRUE(applied(stillMeasuring).empty());
}

TEST_F(AutoApplyConfigurationTest, OverlappingPassesHandleADeviceOnceAndAFreshPassFollows) {
  ScriptedMat mat("TSM-0001");
  mat.putOnCard("/sdcard/configuration/mat.tesmarconfig", testing::configurationBytes(testing::configurationFor("TSM-0001")));
  auto gate = mat.card->gate("downloadFile");
  devices->show({mat.device});
  // A count of 1 means the first pass has reached the download and is now held at the gate, so the
  // lists published next truly overlap with it.
  ASSERT_TRUE(pumpUntil([&] { return mat.card->count("downloadFile") == 1; }, 10s));
  // Two more changes while the first pass waits for the card.
  devices->show({mat.device});
  devices->show({mat.device});
  testing::drainEvents();
  // The later passes have run as far as they can, yet the card was listed once: they leave a mat
  // alone while another pass holds it.
  EXPECT_EQ(mat.card->count("getFolders"), 1);
  gate->complete(true);
  settle();
  EXPECT_EQ(mat.card->count("downloadFile"), 1);
  EXPECT_EQ(applied(mat).size(), 3u);
  EXPECT_EQ(mat.card->count("uploadFile"), 2);  // the main file and its archive copy, once
  // How often the mat is released depends on how the passes fall together, so the exact number is
  // left open.
  EXPECT_FALSE(finished.empty());
  EXPECT_TRUE(information->state()[*mat.device]->isConfigured());
}

// Two new mats whose cards hold no configuration, the second connecting while the first's pass
// waits for its card: each pass that meets a mat held by the other runs again for it alone, and the
// passes end instead of leaving the mats to each other for ever.
TEST_F(AutoApplyConfigurationTest, TwoMatsWithoutAConfigurationHeldByOverlappingPassesLetThePassesEnd) {
  ScriptedMat first("TSM-0001"), second("TSM-0002");
  auto gate = first.card->gate("getFolders");
  devices->show({first.device});
  ASSERT_TRUE(pumpUntil([&] { return first.card->count("getFolders") == 1; }, 10s));
  devices->show({first.device, second.device});
  testing::drainEvents();
  gate->complete(true);
  settle();
  for (const auto* mat : {&first, &second}) {
    SCOPED_TRACE(mat->device->id());
    EXPECT_GE(mat->card->count("getFolders"), 1);
    // The upper bound is what catches passes that keep handing the mats to each other; the lower
    // one makes sure that neither mat was forgotten.
    EXPECT_LE(mat->card->count("getFolders"), 3) << "each mat looked at once, and once more when left";
    EXPECT_EQ(mat->card->count("uploadFile"), 0);
  }
  EXPECT_TRUE(mediator->isIdle());
}

TEST_F(AutoApplyConfigurationTest, AFailedSearchShowsItsErrorOnceAndAClosedMediatorDoesNothing) {
  show({}, "An error occured while searching for devices");
  EXPECT_EQ(searchErrors, 1);
  // The second list carries no error, so the count must stay at 1.
  show({});
  EXPECT_EQ(searchErrors, 1);

  // TearDown closes the mediator again, so closing has to bear being repeated.
  mediator->close();
  ScriptedMat mat("TSM-0001");
  devices->show({mat.device});
  testing::drainEvents();
  EXPECT_TRUE(mat.card->calls.empty());
  EXPECT_TRUE(finished.empty());
}

}  // namespace
}  // namespace quantorium
