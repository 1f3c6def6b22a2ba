/*
 * Drives the Wi-Fi device object through its operations against an emulator process: settings,
 * measuring, restart, disconnect and file transfer. ConnectedToEmulator connects on construction
 * and disconnects at the end if the link is still up. The tests follow two levels of state, the
 * public one that listeners see and the internal one that tells Connected from Measuring. Emulator
 * options make single commands fail or drop the link, to show which state the device ends in.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <fstream>

#include "device_test_support.h"
#include "link/device/tesmar_wifi_device.h"
#include "test_tools.h"

namespace quantorium {
namespace {

using testing::await;
using testing::EmulatorProcess;

// A constructor cannot use ASSERT, so a failed connect is recorded and the test still runs on.
// Read the first failure in the output; later ones may only follow from it.
struct ConnectedToEmulator {
  explicit ConnectedToEmulator(const std::vector<std::string>& options = {}) : emulator(options) {
    EXPECT_TRUE(emulator.ready);
    connections = testing::loopbackConnections();
    device = testing::emulatedDevice(emulator, *connections);
    auto connected = await(device->connect());
    EXPECT_TRUE(connected.isSuccess()) << connected.toString();
  }
  // Skipped when a test has already left the connected state by restart or disconnect.
  ~ConnectedToEmulator() {
    if (device->state() == TesmarState::connected) (void)await(device->disconnect());
  }
  // The public state is connected both when idle and when measuring, so only the internal name
  // shows which of the two applies.
  std::string stateName() const {
    return std::static_pointer_cast<InternalTesmarDeviceState>(device->internalState())->stateName();
  }
  EmulatorProcess emulator;
  std::unique_ptr<GlobalDeviceConnections> connections;
  std::shared_ptr<TesmarWifiDevice> device;
};

TEST(DeviceOperationsTest, StartsConfiguresAndStops) {
  ConnectedToEmulator c;
  auto& d = *c.device;
  // Attached after connecting, so it records only what the operations below publish.
  testing::StateRecorder states(d);

  EXPECT_TRUE(await(d.setGainAndOffset(1.5, -2)).isSuccess());
  EXPECT_TRUE(await(d.setSampleRateInHz(100)).isSuccess());
  EXPECT_TRUE(await(d.setAveragingFactor(10)).isSuccess());
  EXPECT_EQ(await(d.averagingFactor()).value(), 10);
  const TesmarMeasurementSettings settings{DataCollectionMode::hybrid, std::chrono::seconds(120), 30};
  // Reads the emulator's own mode first. It differs from the hybrid mode written next, so the
  // later read proves that the write took effect.
  EXPECT_EQ(await(d.measurementSettings()).value().dataCollectionMode(), DataCollectionMode::online);
  EXPECT_TRUE(await(d.setMeasurementSettings(settings)).isSuccess());
  EXPECT_EQ(await(d.measurementSettings()).value(), settings);
  EXPECT_TRUE(await(d.setWifiTxPower(TesmarWifiPower{0, 40, 60})).isSuccess());
  const auto power = await(d.getWifiTxPower()).value();
  EXPECT_EQ(power.currentPowerInQdbm, 40);
  EXPECT_EQ(power.normalPowerInQdbm, 60);
  EXPECT_EQ(power.measurementPowerInQdbm, 80);
  EXPECT_TRUE(await(d.setNewFolder("/meas/2026")).isSuccess());
  EXPECT_EQ(await(d.getFolders("/")).value(), (TesmarDirectory{{"meas", "cfg"}, {"a.bin"}}));
  // Stopping with no measurement running succeeds and leaves the state as it was.
  EXPECT_TRUE(await(d.stopMeasurement()).isSuccess());
  EXPECT_EQ(c.stateName(), "Connected");

  auto started = await(d.startMeasurement(std::nullopt));
  ASSERT_TRUE(started.isSuccess()) << started.toString();
  EXPECT_EQ(c.stateName(), "Measuring");
  EXPECT_EQ(d.state(), TesmarState::connected);
  EXPECT_TRUE(states.states.empty()) << "starting publishes no state";

  // Allowed while measuring: averaging, new folders.
  EXPECT_TRUE(await(d.setAveragingFactor(5)).isSuccess());
  EXPECT_TRUE(await(d.setNewFolder("/meas/2027")).isSuccess());
  // Listing folders is refused by the measuring state itself, hence a StateFailure and not a
  // failure reported by the device.
  EXPECT_TRUE(await(d.getFolders("/")).failure()->is<StateFailure>());

  EXPECT_TRUE(await(d.stopMeasurement()).isSuccess());
  EXPECT_EQ(c.stateName(), "Connected");
  // The one recorded state comes from the stop; entering and leaving Measuring are not symmetrical
  // for listeners.
  EXPECT_EQ(states.states, std::vector<TesmarState>{TesmarState::connected});
}

TEST(DeviceOperationsTest, AFailedStartKeepsTheDispatchersReason) {
  ConnectedToEmulator c({"--refuse", "11:9"});
  auto started = await(c.device->startMeasurement(std::nullopt));
  ASSERT_TRUE(started.hasFailureValue());
  EXPECT_TRUE(started.failure()->is<WifiSensorControllerFailure>());
  // Before, the caller got a failure without any value here.
  EXPECT_FALSE(started.failure()->message().empty());
  EXPECT_EQ(c.stateName(), "Connected");
}

// The failure reaches the caller, but the state returns to Connected anyway, so a refused stop
// cannot leave the device object stuck in Measuring.
TEST(DeviceOperationsTest, AFailedStopStillEndsMeasuring) {
  ConnectedToEmulator c({"--refuse", "21:1"});
  ASSERT_TRUE(await(c.device->startMeasurement(std::nullopt)).isSuccess());
  auto stopped = await(c.device->stopMeasurement());
  ASSERT_TRUE(stopped.hasFailureValue());
  EXPECT_TRUE(stopped.failure()->is<WifiSensorControllerFailure>());
  EXPECT_EQ(c.stateName(), "Connected");
}

// A flow goes on to its next step while the stop before it still waits for the last frames: the
// device has been told to stop, so the settings go out once the stop has ended, not refused.
TEST(DeviceOperationsTest, SettingsAskedForDuringAStopAreSentOnceItEnds) {
  ConnectedToEmulator c;
  ASSERT_TRUE(await(c.device->startMeasurement(std::nullopt)).isSuccess());
  // Starts the stop without awaiting it, so the settings call below meets a stop that is still
  // under way.
  testing::Pending<Result<SensorControllerFailure>> stopping(c.device->stopMeasurement());
  const TesmarMeasurementSettings settings{DataCollectionMode::hybrid, std::chrono::seconds(120), 400};
  const auto set = await(c.device->setMeasurementSettings(settings));
  EXPECT_TRUE(set.isSuccess()) << set.toString();
  // Nobody awaited the stop directly. That it is done once the settings call returns shows that
  // the settings waited for it.
  EXPECT_TRUE(stopping.done());
  EXPECT_EQ(c.stateName(), "Connected");
  EXPECT_EQ(await(c.device->measurementSettings()).value(), settings);
}

TEST(DeviceOperationsTest, RestartAndDisconnect) {
  {
    ConnectedToEmulator c;
    EXPECT_TRUE(await(c.device->restart()).isSuccess());
    // A restart ends this connection, so the device counts as powered off and the destructor sends
    // no disconnect.
    EXPECT_EQ(c.device->state(), TesmarState::poweredOff);
  }
  {
    // The device drops the link instead of answering: the device is available all the same.
    ConnectedToEmulator c({"--close-on", "112"});
    auto result = await(c.device->disconnect());
    // The missing answer is reported as a failure, yet the reserved ports are released, so a new
    // connection can be made.
    EXPECT_TRUE(result.isFailure());
    EXPECT_EQ(c.device->state(), TesmarState::available);
    EXPECT_TRUE(c.connections->reservedPorts().empty());
  }
}

TEST(DeviceOperationsTest, FilesMoveThroughTheDeviceAlsoWhileMeasuring) {
  QTemporaryDir card, local;
  QProcess server;
  server.setProgram(testing::testToolPath(TESMAR_SD_CARD_PATH));
  server.setArguments({"--sd-card", card.path()});
  server.start();
  int port = 0;
  // Ends as soon as the helper has named its port, or after 5 silent seconds with port still 0,
  // which the assertion below catches.
  while (!port && server.waitForReadyRead(5000)) {
    while (server.canReadLine()) {
      const QString line = QString::fromUtf8(server.readLine()).trimmed();
      if (line.startsWith("HTTP ")) port = line.mid(5).toInt();
    }
  }
  ASSERT_NE(port, 0);

  EmulatorProcess emulator;
  auto connections = testing::loopbackConnections();
  auto device = testing::emulatedDevice(emulator, *connections);
  // Not connected: refused with the empty failure, nothing sent.
  auto early = await(device->uploadBytes({1, 2}, "/x.bin", {}));
  EXPECT_TRUE(early.isFailure());
  // A failure without a value is a case of its own: callers must test hasFailureValue before they
  // read a message.
  EXPECT_FALSE(early.hasFailureValue());

  ASSERT_TRUE(await(device->connect()).isSuccess());
  // The emulator handles commands only, so HTTP traffic is pointed at the helper process. This has
  // to follow connect, which sets up the connection, and precede the first transfer.
  device->internalState()->connection()->httpPort = port;
  // Measuring starts before the transfers on purpose: unlike folder listing, they are allowed in
  // that state.
  ASSERT_TRUE(await(device->startMeasurement(std::nullopt)).isSuccess());
  const Bytes content = {5, 6, 7, 8};
  auto up = await(device->uploadBytes(content, "/cfg/m.tesmarconfig", {}));
  ASSERT_TRUE(up.isSuccess()) << up.toString();
  const auto target = std::filesystem::path(local.path().toStdString()) / "m.tesmarconfig";
  auto down = await(device->downloadFile("/cfg/m.tesmarconfig", target, {}, {}));
  ASSERT_TRUE(down.isSuccess()) << down.toString();
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), content);
  ASSERT_TRUE(await(device->stopMeasurement()).isSuccess());
  (void)await(device->disconnect());
  // Closing its input lets the helper end by itself before the temporary card folder is removed.
  server.closeWriteChannel();
  server.waitForFinished(2000);
}

}  // namespace
}  // namespace quantorium
