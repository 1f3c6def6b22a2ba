// The SD download against two device emulators, each with its card folder served over HTTP:
// recordings the emulators wrote from the byte layout are listed, fetched, grouped and synchronised.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "device_test_support.h"
#include "emulator_process.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "link/discovery/ip_scan.h"
#include "sd_card_server_process.h"
#include "sd_download/download_state_holders.h"
#include "sd_download_test_support.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_measurement_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CardServer;
using testing::EmulatorProcess;
using testing::pumpUntil;
using testing::runTask;

// Each test gets its own temporary root, holding the cards, configurations, storage and device
// repository. The hub is built in SetUp, and mat() then connects emulators through it, so it has
// to exist before the first mat.
class EmulatedSdDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connections = testing::loopbackConnections();
    auto repository = std::make_shared<StaleDeviceRepository>(root.path() / "temp" / "connected_devices.json",
                                                              TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(repository, {connections.get(), &Clock::system(), &Clock::system(), std::make_shared<IpScan>()});
  }

  // An emulated mat whose card holds a preloaded recording under the given name. Every mat's
  // recording ends at the same moment, however long the mats before it took to start and connect.
  struct Mat {
    fs::path card;
    std::unique_ptr<CardServer> server;
    std::unique_ptr<EmulatorProcess> emulator;
    std::shared_ptr<ConnectedTesmarDevice> device;
  };
  // Starts the card server first, then the emulator, then connects through the hub. Any step that
  // fails returns early with a null device, so a test must assert on it before use.
  Mat mat(const std::string& id, int rate, const std::string& recording, int frames) {
    Mat m;
    m.card = root.path() / ("card-" + id);
    // Downloads ask for "data/<name>", so the served card needs this folder at its root.
    fs::create_directories(m.card / "data");
    const auto configuration = root.path() / (id + ".tesmarconfig");
    const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(testing::calibratedGridConfiguration(id, 4, 4));
    // The stream is a temporary, closed and flushed at the end of the statement, so the file is
    // complete before the emulator process is given its path.
    std::ofstream(configuration, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    m.server = std::make_unique<CardServer>(m.card);
    // Rows and columns match the 4 by 4 grid of the configuration written above. The listed name
    // "../x" contains a separator, so the listing must refuse it while the preloaded recording
    // still gets through.
    m.emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{
        "--device-id", id, "--sd-card", m.card.string(), "--mode", "2", "--rows", "4", "--cols", "4", "--rate",
        std::to_string(rate), "--recording-config", configuration.string(), "--preload-recording",
        recording + ":" + std::to_string(frames), "--preload-ends-at-us", std::to_string(recordingsEndUs),
        "--sd-listed-name", "../x"});
    if (!m.emulator->ready || !m.server->port) return m;
    if (testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", m.emulator->tcpPort, id)).isFailure()) return m;
    // The event loop is pumped until the registry holds the device as a connected one, for at most
    // 20 seconds; on a timeout the pointer stays null.
    pumpUntil([&] { return (m.device = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id))) != nullptr; }, 20s);
    if (m.device) m.device->wifiDevice()->internalState()->connection()->httpPort = m.server->port;
    return m;
  }

  testing::TempDir root;
  const std::int64_t recordingsEndUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  FileStorageRepository storage = testing::rawSyncStorageAt(root.path() / "storage");
  // Declared before the hub, which is given a raw pointer to it: members are destroyed in reverse
  // order, so the connections outlive the hub.
  std::unique_ptr<GlobalDeviceConnections> connections;
  std::shared_ptr<TesmarConnectionHub> hub;
};

TEST_F(EmulatedSdDownloadTest, TheLatestRecordingsOfTwoEmulatorsBecomeOneContainer) {
  // 300 frames at 100 per second and 900 at 300 per second both last 3 seconds. With the shared
  // end time, the two recordings therefore also start together.
  auto left = mat("EMU-L", 100, "260101_101010_EM01_0001", 300);
  auto right = mat("EMU-R", 300, "260101_101010_EM01_0001", 900);
  ASSERT_NE(left.device, nullptr);
  ASSERT_NE(right.device, nullptr);
  auto cubit = TesmarDownloadCubit::create(storage, MeasurementFileTurns::create());
  std::map<std::string, std::int64_t> received;
  auto watching = cubit->deviceProgress().listen([&](const std::optional<DeviceByteProgress>& progress) {
    if (progress) {
      // Keeps the highest count per device; the first report, sent before any transfer, holds
      // zeros.
      for (const auto& [id, bytes] : *progress) received[id] = std::max(received[id], bytes.first);
    }
  });
  runTask(cubit->download("", {{{left.device, "Left"}, testing::calibratedGridConfiguration("x", 4, 4)},
                               {{right.device, "Right"}, testing::calibratedGridConfiguration("y", 4, 4)}},
                          std::nullopt, nullptr, "emulated"));
  // The reason is read only when the state really is a failure, since std::get throws on another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<TesmarDownloadSuccess>(cubit->state()))
      << (std::holds_alternative<TesmarDownloadFailed>(cubit->state()) ? std::get<TesmarDownloadFailed>(cubit->state()).reason : "");
  // Each device reported its own bytes.
  EXPECT_GT(received["EMU-L"], 0);
  // The right card holds three times as many frames of the same grid size, so its transfer must be
  // the larger one.
  EXPECT_GT(received["EMU-R"], received["EMU-L"]);
  const auto read = runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(std::get<TesmarDownloadSuccess>(cubit->state()).file));
  ASSERT_TRUE(read.isSuccess());
  ASSERT_EQ(read.value().sensorData().size(), 2u);
  // Each device at its own rate, every frame of its card once.
  std::vector<std::pair<std::chrono::microseconds, std::size_t>> devices;
  for (const auto& [header, frames] : read.value().sensorData()) devices.emplace_back(header.samplePeriod(), frames.size());
  // Periods are whole microseconds: 1,000,000 / 100 is 10,000, and 1,000,000 / 300 is cut to
  // 3,333.
  EXPECT_EQ(devices, (std::vector<std::pair<std::chrono::microseconds, std::size_t>>{{std::chrono::microseconds(10'000), 300},
                                                                                   {std::chrono::microseconds(3'333), 900}}));
}

TEST_F(EmulatedSdDownloadTest, DownloadAllFetchesEveryRecordingOfEveryEmulatorAndGroupsThem) {
  // Same name, rate and frame count on both cards, and one shared end time, so the two recordings
  // have to land in a single group.
  auto left = mat("EMU-A", 100, "260101_101010_EM01_0007", 200);
  auto right = mat("EMU-B", 100, "260101_101010_EM01_0007", 200);
  ASSERT_NE(left.device, nullptr);
  ASSERT_NE(right.device, nullptr);
  auto cubit = DownloadAllMeasurementsCubit::create(storage);
  // Progress is reported many times per device; a set reduces that to which devices appeared at
  // all.
  std::set<std::string> devicesSeen;
  auto watching = cubit->stream().listen([&](const DownloadAllMeasurementsState& state) {
    if (const auto* downloading = std::get_if<MeasurementCombinerDownloading>(&state.progress)) {
      for (const auto& [id, count] : downloading->deviceCounts) devicesSeen.insert(id);
    }
  });
  EXPECT_TRUE(runTask(cubit->startDownload({{left.device, "A"}, {right.device, "B"}})));
  ASSERT_TRUE(std::holds_alternative<MeasurementCombinerCompleted>(cubit->state().progress));
  const auto& result = std::get<MeasurementCombinerCompleted>(cubit->state().progress).result;
  EXPECT_EQ(result.combined.size(), 1u);
  EXPECT_TRUE(result.failed.empty());
  EXPECT_EQ(devicesSeen, (std::set<std::string>{"EMU-A", "EMU-B"}));
  // The hostile name the cards list is never fetched, nor anything outside the temporary folder.
  EXPECT_FALSE(fs::exists(storage.tempDirPath().parent_path() / "x"));
}

}  // namespace
}  // namespace quantorium
