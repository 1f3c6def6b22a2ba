// The automatic configuration against the device emulator and the SD card server on one card
// folder: what the device's command channel answered (--log-commands) and what arrived on the
// card, read back with flatc rather than our own reader.

#include <QProcess>
#include <QUdpSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device_config/auto_apply_configuration_mediator.h"
#include "device_config_test_support.h"
#include "device_test_support.h"
#include "emulator_process.h"
#include "sd_card_server_process.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "link/discovery/ip_scan.h"
#include "test_tools.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EmulatorProcess;
using testing::pumpUntil;

using testing::CardServer;

// Takes the second word of each line that has exactly three words and begins with COMMAND, in the
// order logged. A line "COMMAND 401 x" gives 401, while lines with two or four words are skipped.
// Splitting keeps empty parts, so a doubled space inside a line counts as a word.
std::vector<int> commandCodes(const QString& output) {
  std::vector<int> codes;
  for (const auto& line : output.split('\n')) {
    const auto parts = line.trimmed().split(' ');
    if (parts.size() == 3 && parts[0] == "COMMAND") codes.push_back(parts[1].toInt());
  }
  return codes;
}

// The configuration table of a .tesmarconfig file (after its 8-byte header), as flatc reads it.
nlohmann::json decodedByFlatc(const fs::path& file, const fs::path& work) {
  // Cuts off the header, writes the rest to table.bin in the work folder and lets flatc turn it
  // into table.json there. A file that is too short or a failed flatc run gives a null value,
  // which the caller has to check before reading fields.
  const auto bytes = testing::readBytes(file);
  // A file of 8 bytes or fewer has no table after its header. The check also keeps begin() + 8
  // within the data.
  if (bytes.size() <= 8) return nullptr;
  fs::create_directories(work);
  testing::writeBytes(work / "table.bin", testing::Bytes(bytes.begin() + 8, bytes.end()));
  QProcess flatc;
  // flatc gets the bare name table.bin and writes its output beside it, so the process has to run
  // in the work folder.
  flatc.setWorkingDirectory(QString::fromStdString(work.string()));
  flatc.start(QUANTORIUM_FLATC, {"--json", "--raw-binary", "--strict-json", "--no-warnings", "--root-type",
                                 "quantorium.zelvo_buffers.raw.Configuration", "-I", QUANTORIUM_SCHEMA_DIR,
                                 QString(QUANTORIUM_SCHEMA_DIR) + "/configuration.fbs", "--", "table.bin"});
  if (!flatc.waitForFinished(60000) || flatc.exitCode() != 0) return nullptr;
  std::ifstream in(work / "table.json");
  // Exceptions are switched off here, so text that does not parse gives a discarded value and does
  // not throw.
  return nlohmann::json::parse(in, nullptr, false);
}

// Records what the mediator hands to the live measurement.
class AttachRecorder final : public LiveMeasurementLink {
 public:
  LiveMeasurementSnapshot snapshot() const override { return {}; }
  bool isReserved(const std::string&) const override { return false; }
  void deviceStoppedMeasurement(const std::string&) override {}
  void staleDevicesReconnected(DeviceConfigurations) override {}
  void attachRunningDevices(DeviceConfigurations devices) override { attached.push_back(std::move(devices)); }
  void showMeasureTab() override { ++measureTab; }
  std::vector<DeviceConfigurations> attached;
  int measureTab = 0;
};

// Wires a real hub, the cubits and the mediator together over a temporary folder. A test prepares
// the card, starts the card server and the emulator, connects through the hub, and then calls
// show, which is what sets the mediator to work.
class EmulatedDeviceConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = testing::storageAt(root.path() / "storage");
    connections = testing::loopbackConnections();
    // The repository comes first because the hub is built on it. Its codec and the hub use the
    // same connections object.
    auto repository = std::make_shared<StaleDeviceRepository>(
        root.path() / "temp" / "connected_devices.json", TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(repository, {connections.get(), &Clock::system(), &Clock::system(),
                                                 std::make_shared<IpScan>()});
    information = std::make_shared<DeviceInformationCubit>(std::make_shared<InMemoryPersistedStateStore>());
    transfer = std::make_shared<TransferConfigurationCubit>(storage);
    archive = std::make_shared<TesmarConfigurationArchiveCubit>(storage);
    AutoApplyConfigurationMediator::Links links;
    links.devices = devices;
    // Collects the ids the mediator reports as finished. The tests expect this report even when a
    // device was not configured.
    links.initializationFinished = [this](const std::string& id) { finished.push_back(id); };
    links.configuration = {information, transfer, archive, storage, {}, {}, {}};
    links.measurement = measurement;
    // Created last, once every link it takes exists. The links are moved in, so they must not be
    // used after this call.
    mediator = AutoApplyConfigurationMediator::create(std::move(links));
  }
  void TearDown() override {
    // The order matters: the mediator is closed and given up to 20 seconds to become idle before
    // the devices are disconnected, so no transfer is still using a device. The cubits it works
    // with are closed after that.
    mediator->close();
    pumpUntil([&] { return mediator->isIdle(); }, 20s);
    for (auto& device : connected) (void)testing::await(device->disconnect());
    information->close();
    transfer->close();
    archive->close();
    devices->close();
  }

  // The emulator under the id, on the card folder, connected through the hub.
  std::shared_ptr<ConnectedTesmarDevice> connect(EmulatorProcess& emulator, const CardServer& server, const std::string& id) {
    // A failed connection gives a null pointer, so each test asserts on the result before using
    // the device.
    if (testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, id)).isFailure()) return nullptr;
    std::shared_ptr<ConnectedTesmarDevice> device;
    // The device is looked up repeatedly for up to 20 seconds, because success of the call is not
    // taken to mean that the registry lists it already. The predicate stores what it finds in
    // device, which stays null if the time runs out.
    pumpUntil([&] { return (device = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id))) != nullptr; },
              20s);
    if (!device) return nullptr;
    // File transfers must go to the card server, which listens on its own port, while commands go
    // to the emulator's TCP port. This has to be set before show, since the mediator may start a
    // download as soon as it sees the device.
    device->wifiDevice()->internalState()->connection()->httpPort = server.port;
    // Remembered so that TearDown can disconnect it.
    connected.push_back(device);
    return device;
  }
  // Publishes the devices and waits up to 60 seconds for the mediator to finish, so a test can
  // check results straight after the call.
  void show(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& list) {
    devices->show(list);
    ASSERT_TRUE(pumpUntil([&] { return mediator->isIdle(); }, 60s));
  }

  // Feeds the mediator its device state. Each show replaces the list of connected devices with the
  // one given.
  class DeviceList final : public Cubit<DeviceConnectionState> {
   public:
    DeviceList() : Cubit(DeviceConnectionState()) {}
    void show(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& connected) {
      emit(state().withTesmarDevices({{TesmarState::connected, {connected.begin(), connected.end()}}}));
    }
  };

  // Declared first and therefore destroyed last, so the folder outlives the members that keep
  // files in it.
  testing::TempDir root;
  std::shared_ptr<const FileStorageRepository> storage;
  // The hub and the repository's codec get this object as a raw pointer. It is declared before the
  // hub, so it is destroyed after the fixture's own reference to the hub.
  std::unique_ptr<GlobalDeviceConnections> connections;
  std::shared_ptr<TesmarConnectionHub> hub;
  std::shared_ptr<DeviceList> devices = std::make_shared<DeviceList>();
  std::shared_ptr<DeviceInformationCubit> information;
  std::shared_ptr<TransferConfigurationCubit> transfer;
  std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
  std::shared_ptr<AutoApplyConfigurationMediator> mediator;
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> connected;
  std::vector<std::string> finished;
  std::shared_ptr<AttachRecorder> measurement = std::make_shared<AttachRecorder>();
};

TEST_F(EmulatedDeviceConfigurationTest, TheCardsMainConfigurationIsDownloadedAppliedInOrderAndRecorded) {
  const fs::path card = root.path() / "card";
  const auto configuration = testing::configurationFor("EMU-CFG", 6, 1.5, 12.0);
  testing::writeConfiguration(card / "configuration" / "mat.tesmarconfig", configuration);
  CardServer server(card);
  // Port 0 means the server did not start, and there would be nothing to download from.
  ASSERT_NE(server.port, 0);
  EmulatorProcess emulator({"--device-id", "EMU-CFG", "--log-commands", "--sd-card", card.string()});
  ASSERT_TRUE(emulator.ready);
  auto device = connect(emulator, server, "EMU-CFG");
  ASSERT_NE(device, nullptr);
  (void)emulator.readOutput();

  show({device});
  const auto entry = information->state()[*device];
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->configuration(), configuration);
  // The recorded path lies in the computer's configuration folder and not on the card: it names
  // the downloaded copy, under the same file name.
  EXPECT_EQ(entry->configurationFilePath(), (storage->tesmarConfigDirPath() / "mat.tesmarconfig").string());
  EXPECT_EQ(finished, std::vector<std::string>{"EMU-CFG"});

  // Kept outside the predicate so that codes from several reads add up in the order they arrived.
  // The comparison after the wait is exact, so a different order fails the test.
  std::vector<int> applied;
  ASSERT_TRUE(pumpUntil([&] {
    for (int code : commandCodes(emulator.readOutput()))
      if (code == 401 || code == 410 || code == 452) applied.push_back(code);
    return applied.size() >= 3;
  }, 20s));
  EXPECT_EQ(applied, (std::vector<int>{401, 410, 452}));
  // Uploaded back as the main configuration and into the device archive.
  EXPECT_TRUE(fs::exists(card / "configuration" / "archive" / "mat.tesmarconfig"));
  // The complete listing is compared, so an extra file left behind by the upload would show up
  // here.
  EXPECT_EQ(testing::namesIn(card / "configuration"), (std::vector<std::string>{"archive", "mat.tesmarconfig"}));
}

TEST_F(EmulatedDeviceConfigurationTest, ADeviceWithoutAMainConfigurationGetsTheComputersFile) {
  const fs::path card = root.path() / "card";
  // The card folder exists but is empty, so there is no main configuration to download.
  fs::create_directories(card);
  const auto stored = storage->tesmarConfigDirPath() / "left.tesmarconfig";
  testing::writeConfiguration(stored, testing::configurationFor("EMU-NEW", 3, 2.0, 5.0));
  // The entry has a file path but no configuration, as after a restart. It must be there before
  // show, because it is how the mediator learns which file belongs to this device.
  information->publish(DeviceInformationState({{"EMU-NEW", DeviceInformation(std::nullopt, stored.string(), false, false)}}, {}));
  CardServer server(card);
  ASSERT_NE(server.port, 0);
  EmulatorProcess emulator({"--device-id", "EMU-NEW", "--sd-card", card.string()});
  ASSERT_TRUE(emulator.ready);
  auto device = connect(emulator, server, "EMU-NEW");
  ASSERT_NE(device, nullptr);

  show({device});
  ASSERT_TRUE(information->state()[*device]);
  // The upload keeps the file name, so left.tesmarconfig from the computer is expected under the
  // same name on the card.
  const auto arrived = card / "configuration" / "left.tesmarconfig";
  ASSERT_TRUE(fs::exists(arrived));
  const auto table = decodedByFlatc(arrived, root.path() / "flatc");
  ASSERT_FALSE(table.is_null());
  EXPECT_EQ(table["hardwareIdentifiers"]["tesmarId"], "EMU-NEW");
  // The level 3 and the gain 2.0 are the values given to configurationFor above, now read from the
  // bytes that reached the card.
  EXPECT_EQ(table["settings"]["receiverSignalAmpLevel"], 3);
  EXPECT_EQ(table["settings"]["softGainAdc"], 2.0);
}

TEST_F(EmulatedDeviceConfigurationTest, FirmwareBelowTheMinimumIsNeitherListedNorConfiguredWithoutAStoredFile) {
  const fs::path card = root.path() / "card";
  // The card does hold a configuration for this id, so an empty result below comes from the
  // firmware version and not from a missing file.
  testing::writeConfiguration(card / "configuration" / "mat.tesmarconfig", testing::configurationFor("EMU-OLD"));
  CardServer server(card);
  ASSERT_NE(server.port, 0);
  EmulatorProcess old({"--device-id", "EMU-OLD", "--firmware", "0.9.3", "--log-commands", "--sd-card", card.string()});
  ASSERT_TRUE(old.ready);
  auto device = connect(old, server, "EMU-OLD");
  ASSERT_NE(device, nullptr);
  (void)old.readOutput();
  show({device});
  // The mediator is idle by now. The extra 300 ms give a late command time to appear in the log
  // before its absence is checked.
  testing::pumpFor(300ms);
  for (int code : commandCodes(old.readOutput())) {
    EXPECT_NE(code, 2601);
    EXPECT_NE(code, 401);
  }
  EXPECT_FALSE(information->state()[*device]);
  // The device still counts as finished, although no configuration was recorded for it.
  EXPECT_EQ(finished, std::vector<std::string>{"EMU-OLD"});
}

TEST_F(EmulatedDeviceConfigurationTest, ADeviceFoundMeasuringIsAttachedWithTheEmptyConfigurationAndNotConfigured) {
  const fs::path card = root.path() / "card";
  fs::create_directories(card);
  CardServer server(card);
  ASSERT_NE(server.port, 0);
  QUdpSocket data;
  // Port 0 lets the system choose a free port. The socket stays bound during the test, so the
  // emulator's measurement data has a place to go.
  ASSERT_TRUE(data.bind(QHostAddress::LocalHost, 0));
  EmulatorProcess emulator({"--device-id", "EMU-RUN", "--log-commands", "--sd-card", card.string(), "--measuring-to",
                            std::to_string(data.localPort()) + ":" + std::to_string(data.localPort())});
  ASSERT_TRUE(emulator.ready);
  auto device = connect(emulator, server, "EMU-RUN");
  ASSERT_NE(device, nullptr);
  // A precondition for the rest: the device must already report a running measurement when the
  // mediator first sees it. On failure the status is printed.
  ASSERT_TRUE(isMeasuring(*device)) << textOf(device->properties().systemStatus.measurementStatus);
  (void)emulator.readOutput();

  show({device});
  // One call is expected, holding this device paired with the empty configuration, because none
  // was loaded for it.
  ASSERT_EQ(measurement->attached.size(), 1u);
  EXPECT_EQ(measurement->attached[0][0].first, device);
  EXPECT_EQ(measurement->attached[0][0].second, emptyConfiguration());
  EXPECT_EQ(measurement->measureTab, 1);
  EXPECT_EQ(finished, std::vector<std::string>{"EMU-RUN"});
  testing::pumpFor(300ms);
  // Neither code may be sent to a device that is measuring. Both belong to the sequence that
  // applies a configuration in the first test.
  for (int code : commandCodes(emulator.readOutput())) {
    EXPECT_NE(code, 401);
    EXPECT_NE(code, 452);
  }
}

}  // namespace
}  // namespace quantorium
