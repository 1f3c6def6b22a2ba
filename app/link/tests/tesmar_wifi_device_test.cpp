/*
 * Drives a TesmarWifiDevice against an emulator process on loopback and judges it by its results,
 * published states, delivered frames and log lines. A typical test starts the emulator, requires
 * it to be ready, makes the connections and then builds a device that refers to them, so the
 * connections must be declared before the device and outlive it. Calls run to their end through
 * await, overlapping ones are held in Pending, and pumpUntil waits for what arrives on its own. A
 * StateRecorder sees the changes made after it was created, so its place in a test decides which
 * states are expected.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"
#include "device_test_support.h"
#include "link/device/tesmar_wifi_device.h"
#include "link/protocol/status_commands.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::await;
using testing::EmulatorProcess;
using testing::LogCapture;
using testing::pumpFor;
using testing::pumpUntil;
using testing::StateRecorder;

// The public state stays connected during a measurement, so the internal state object has to be
// asked. The pointer cast gives null for another state instead of throwing.
bool isMeasuring(const TesmarWifiDevice& device) {
  return dynamic_cast<InternalTesmarDeviceStateMeasuring*>(device.internalState().get()) != nullptr;
}

TEST(TesmarWifiDeviceTest, ConnectBindsPortsRegistersThemAndStreamsFramesAndLogText) {
  EmulatorProcess emulator({"--log-line", "D booted", "--log-line", "  \\e[1;33mW battery low", "--log-line",
                            "I idle", "--log-line", "E sd card\\n", "--log-line", "no level"});
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  // Read before the connect, which moves the port index on; computed afterwards, these would be
  // the ports of the next device.
  const PortNumbers expected = GlobalDeviceConnections::portsForIndex(connections->portIndex());
  auto device = testing::emulatedDevice(emulator, *connections);
  StateRecorder recorder(*device);
  // Capturing starts before the connect so that text the device sends right after learning its log
  // port is not missed.
  LogCapture log(tesmarCommunicationLog());

  auto connected = await(device->connect());
  ASSERT_TRUE(connected.isSuccess()) << connected.toString();
  EXPECT_EQ(connected.value(), ConnectCommandSuccess::connected);
  EXPECT_EQ(device->state(), TesmarState::connected);
  EXPECT_EQ(recorder.states, (std::vector{TesmarState::connecting, TesmarState::connected}));
  // The reservation is filed under the device id, here the one the emulator reports.
  EXPECT_EQ(connections->reservedPorts().at("EMU-0001"), expected);
  EXPECT_EQ(device->hostInterface(), "127.0.0.1");
  auto* state = dynamic_cast<InternalTesmarDeviceStateConnected*>(device->internalState().get());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->firmwareVersion(), VersionNumber(3, 1, 0, 0));
  EXPECT_EQ(state->connection()->dispatcher->deviceInterfacePort(), emulator.udpPort);

  // The device now streams to the data port it was told.
  auto ports = await(state->connection()->dispatcher->sendCommand(Commands::wifiCommunicationCommands().getPortNumbers));
  ASSERT_TRUE(ports.isSuccess());
  EXPECT_EQ(ports.value().dataPort, expected.dataPort);

  // This is the last of the five lines given to the emulator, so the earlier ones are expected to
  // be in the log once it shows up.
  ASSERT_TRUE(pumpUntil([&] { return log.contains("no level"); }));
  // Level, socket prefix and text must all stand in one line; found in different lines they would
  // prove nothing about the level given to this text.
  const auto logged = [&](const std::string& level, const std::string& text) {
    for (const auto& line : log.lines()) {
      if (line.find("(" + level + "): ") != std::string::npos &&
          line.find("debug socket (\"Emulator\" 127.0.0.1:") != std::string::npos && line.find("): " + text) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(logged("debug", "D booted"));
  // The leading spaces and the colour sequence do not hide the W that sets the level, and the
  // escape byte is written out as the four characters \x1b.
  EXPECT_TRUE(logged("warning", "  \\x1b[1;33mW battery low"));
  EXPECT_TRUE(logged("info", "I idle"));
  EXPECT_TRUE(logged("error", "E sd card\\n"));
  // Text without a known level letter is still logged, at the lowest level used here.
  EXPECT_TRUE(logged("trace", "no level"));

  std::vector<TesmarFrame> frames;
  // The subscription object has to stay alive while frames are expected, hence the named local.
  Subscription listening = device->measurementStream().listen([&](const TesmarFrame& f) { frames.push_back(f); });
  auto started = await(device->startMeasurement(std::nullopt));
  ASSERT_TRUE(started.isSuccess()) << started.toString();
  EXPECT_TRUE(isMeasuring(*device));
  EXPECT_EQ(recorder.states.size(), 2u) << "starting a measurement publishes nothing";
  ASSERT_TRUE(pumpUntil([&] { return frames.size() >= 5; }));
  EXPECT_EQ(frames[0].rawData().size(), 256u);

  auto stopped = await(device->stopMeasurement());
  EXPECT_TRUE(stopped.isSuccess());
  EXPECT_FALSE(isMeasuring(*device));
  EXPECT_EQ(recorder.states.back(), TesmarState::connected);
  // Starting published nothing, but stopping publishes connected once more: two states from the
  // connect plus one makes three.
  EXPECT_EQ(recorder.states.size(), 3u);

  // Connecting a device that is already connected succeeds with a value of its own, so a caller
  // can tell that no new sequence ran.
  auto again = await(device->connect());
  ASSERT_TRUE(again.isSuccess());
  EXPECT_EQ(again.value(), ConnectCommandSuccess::alreadyConnected);
}

// The device answers a stop after the last frame it sent, and the stop completes only once that
// frame is out: whoever stops listening at the stop has every frame, here three times over from
// an emulator at 1000 Hz, whose stream the receive thread takes in batches.
TEST(TesmarWifiDeviceTest, AStopCompletesOnceEveryFrameSentBeforeItsAnswerIsDelivered) {
  EmulatorProcess emulator({"--rate", "1000"});
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto device = testing::emulatedDevice(emulator, *connections);
  ASSERT_TRUE(await(device->connect()).isSuccess());
  std::int64_t frames = 0;
  Subscription listening = device->measurementStream().listen([&](const TesmarFrame&) { ++frames; });
  // Group 1 is the number of frames the emulator says it sent. The space after the digits matters:
  // output can arrive in pieces, and without it a half-read "STOPPED 21" of "STOPPED 213 " would
  // match as 21.
  static const QRegularExpression stoppedLine("STOPPED (\\d+) ");
  QString output;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The emulator's number covers one measurement, so the count here starts again with the round.
    frames = 0;
    ASSERT_TRUE(await(device->startMeasurement(std::nullopt)).isSuccess());
    ASSERT_TRUE(pumpUntil([&] { return frames >= 200; }));
    ASSERT_TRUE(await(device->stopMeasurement()).isSuccess());
    // Copied before any further pumping. The wait below could still deliver late frames, and
    // comparing the live counter would then hide that the stop completed too early.
    const auto atStop = frames;
    QRegularExpressionMatch sent;
    ASSERT_TRUE(pumpUntil([&] {
      // Output is added to what was read before, because the line may be split over several reads.
      output += emulator.readOutput();
      sent = stoppedLine.match(output);
      return sent.hasMatch();
    }));
    // Cuts off everything up to the end of the match; otherwise the next round would find this
    // round's line again and compare with an old number.
    output = output.mid(sent.capturedEnd());
    EXPECT_EQ(atStop, sent.captured(1).toLongLong()) << "frames delivered when the stop completed, of those sent";
  }
}

TEST(TesmarWifiDeviceTest, TwoConnectsShareOneSequenceAndOneResult) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  // Kept to show afterwards how many port sets the two calls used up.
  const int firstIndex = connections->portIndex();
  auto device = testing::emulatedDevice(emulator, *connections);
  // Both calls are begun before either is waited for. Awaiting the first would finish the connect,
  // and the second would then answer alreadyConnected instead of joining it.
  testing::Pending first(device->connect());
  testing::Pending second(device->connect());
  ASSERT_TRUE(first.waitDone() && second.waitDone());
  EXPECT_TRUE(first.value().isSuccess());
  EXPECT_EQ(first.value(), second.value());
  // A second sequence of its own would have taken another port set and left the index two further
  // on.
  EXPECT_EQ(connections->portIndex(), firstIndex + 1);
}

TEST(TesmarWifiDeviceTest, AMeasuringDeviceEndsMeasuringAndMovesItsStream) {
  // Binding to port 0 lets the system pick a free port. The socket stays open for the whole test,
  // so no other program can take the port the emulator is already streaming to.
  QUdpSocket oldTarget;
  ASSERT_TRUE(oldTarget.bind(QHostAddress::LocalHost, 0));
  // The form is data port, colon, log port: a socket on 50000 gives "50000:50001". Nothing is
  // bound to the second one.
  const std::string measuringTo = std::to_string(oldTarget.localPort()) + ":" + std::to_string(oldTarget.localPort() + 1);
  EmulatorProcess emulator({"--measuring-to", measuringTo});
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto device = testing::emulatedDevice(emulator, *connections);
  StateRecorder recorder(*device);
  int frames = 0;
  // Listening begins before the connect because the device is already sending and no
  // startMeasurement marks the beginning.
  Subscription listening = device->measurementStream().listen([&](const TesmarFrame&) { ++frames; });

  auto connected = await(device->connect());
  ASSERT_TRUE(connected.isSuccess()) << connected.toString();
  // The connect itself leads to the measuring state, while the published states are the same two
  // as for an idle device.
  EXPECT_TRUE(isMeasuring(*device));
  EXPECT_EQ(device->state(), TesmarState::connected);
  EXPECT_EQ(recorder.states, (std::vector{TesmarState::connecting, TesmarState::connected}));
  EXPECT_TRUE(pumpUntil([&] { return frames >= 5; })) << "frames follow SetPortNumbers to the new port";
}

TEST(TesmarWifiDeviceTest, OldMeasuringFirmwareKeepsItsPortsOrTheConnectFails) {
  // Ports that differ from the ones this process would bind: the connect cannot go on.
  {
    // This firmware cannot be told new ports while it measures, so a connect depends on the ports
    // it already streams to. Ports 1 and 2 are not those this process would use.
    EmulatorProcess emulator({"--firmware", "0.9.4", "--measuring-to", "1:2"});
    ASSERT_TRUE(emulator.ready);
    auto connections = testing::loopbackConnections();
    auto device = testing::emulatedDevice(emulator, *connections);
    StateRecorder recorder(*device);
    auto connected = await(device->connect());
    ASSERT_TRUE(connected.hasFailureValue());
    // The outer message is the general one for a failed connect; the cause is in the nested error.
    EXPECT_EQ(connected.failure()->message(), "Failed to connect to device");
    EXPECT_NE(connected.failure()->error()->text().find(
                  "Measuring firmware cannot update UDP ports and the previous ports are unavailable"),
              std::string::npos);
    EXPECT_EQ(device->state(), TesmarState::available);
    // This failure comes late in the sequence, so the device passes through stale on its way back
    // to available. A failure before the dispatcher exists skips that step.
    EXPECT_EQ(recorder.states, (std::vector{TesmarState::connecting, TesmarState::stale, TesmarState::available}));
    // A failed connect must give its reservation back, or the entry would stay behind for a device
    // that is not connected.
    EXPECT_TRUE(connections->reservedPorts().empty());
  }
  // The same ports as this device's own: measuring goes on without SetPortNumbers.
  {
    // The order differs from the other tests: the emulator's arguments need the port numbers, so
    // the connections come first. Reading the index does not use it up, and the connect below gets
    // these same ports.
    auto connections = testing::loopbackConnections();
    const PortNumbers ports = GlobalDeviceConnections::portsForIndex(connections->portIndex());
    EmulatorProcess emulator({"--firmware", "0.9.4", "--measuring-to",
                              std::to_string(ports.dataPort) + ":" + std::to_string(ports.logPort), "--close-on",
                              "105"});
    ASSERT_TRUE(emulator.ready);
    auto device = testing::emulatedDevice(emulator, *connections);
    int frames = 0;
    Subscription listening = device->measurementStream().listen([&](const TesmarFrame&) { ++frames; });
    auto connected = await(device->connect());
    ASSERT_TRUE(connected.isSuccess()) << connected.toString();
    EXPECT_TRUE(isMeasuring(*device));
    EXPECT_TRUE(pumpUntil([&] { return frames >= 5; }));
  }
}

TEST(TesmarWifiDeviceTest, AFailureBeforeTheDispatcherGoesStraightBack) {
  auto connections = testing::loopbackConnections();
  auto discovered = TesmarWifiDevice::available("127.0.0.1", "h", "X", "200.99.0.1", "n", 4000, {connections.get(), nullptr});
  StateRecorder discoveredStates(*discovered);
  auto result = await(discovered->connect());
  ASSERT_TRUE(result.hasFailureValue());
  EXPECT_EQ(result.failure()->message(), "Failed to connect to device");
  // There is no stale in between, and the device ends in the state it had before the call.
  EXPECT_EQ(discoveredStates.states, (std::vector{TesmarState::connecting, TesmarState::available}));

  // Built as stale, the same failure has to lead back to stale, not to available.
  auto restored = TesmarWifiDevice::stale("127.0.0.1", "h", "Y", "200.99.0.1", "n", 4000, false, {connections.get(), nullptr});
  StateRecorder restoredStates(*restored);
  EXPECT_TRUE(await(restored->connect()).isFailure());
  EXPECT_EQ(restoredStates.states, (std::vector{TesmarState::connecting, TesmarState::stale}));

  auto byAddress = TesmarWifiDevice::staticIp("", "200.99.0.1", 4000, std::nullopt, {connections.get(), nullptr});
  // With no id given, one is made from the address and the command port.
  EXPECT_EQ(byAddress->id(), "static-ip:200.99.0.1:4000");
  EXPECT_TRUE(await(byAddress->connect()).isFailure());
  EXPECT_EQ(byAddress->state(), TesmarState::available);
}

// A device read back only to be shown has nothing to open a connection with: it says so and stays.
TEST(TesmarWifiDeviceTest, ADeviceWithoutConnectionsFailsToConnect) {
  // The last argument is left out, so the device has no connections object.
  auto device = TesmarWifiDevice::available("127.0.0.1", "h", "X", "127.0.0.1", "n", 4000);
  EXPECT_FALSE(device->hasConnections());
  StateRecorder states(*device);
  auto result = await(device->connect());
  ASSERT_TRUE(result.hasFailureValue());
  EXPECT_EQ(result.failure()->message(), "Failed to connect to device");
  // Connecting is published even though the attempt cannot succeed, so listeners see a start and
  // an end here too.
  EXPECT_EQ(states.states, (std::vector{TesmarState::connecting, TesmarState::available}));
}

TEST(TesmarWifiDeviceTest, LosingTheLinkMakesTheDeviceStaleAndReleasesItsPorts) {
  auto connections = testing::loopbackConnections();
  // Held by pointer so that the test can end the process midway with reset, while the device and
  // its connections live on.
  auto emulator = std::make_unique<EmulatorProcess>();
  ASSERT_TRUE(emulator->ready);
  auto device = testing::emulatedDevice(*emulator, *connections);
  ASSERT_TRUE(await(device->connect()).isSuccess());
  ASSERT_TRUE(await(device->startHeartbeat()).isSuccess());
  // Keeps the connection object reachable after the device has left the connected state; the
  // heartbeat check below needs it.
  auto connection = device->internalState()->connection();
  emulator.reset();  // the device goes away; its TCP connection closes
  ASSERT_TRUE(pumpUntil([&] { return device->state() == TesmarState::stale; }));
  EXPECT_FALSE(connections->reservedPorts().contains("EMU-0001"));
  // The shared state outlives the connection, but its receiver and log socket must be gone, or the
  // ports would stay bound after their reservation was released.
  EXPECT_EQ(device->internalState()->sharedState()->dataReceiver(), nullptr);
  EXPECT_EQ(device->internalState()->sharedState()->logSocket(), nullptr);
  EXPECT_EQ(connection->heartBeat, nullptr) << "the heartbeat stops with the connection";
  // A command to a lost device comes back as a failure; it does not wait for an answer.
  EXPECT_TRUE(await(device->battery()).isFailure());
}

// Where a failed connect leaves a device that was found (not restored from an earlier run): a
// lost one stays stale, so it is asked again until it answers; one the user let go is available.
TEST(TesmarWifiDeviceTest, AFailedReconnectLeavesALostDeviceStaleAndOneLetGoAvailable) {
  struct Case {
    const char* title;
    bool userDisconnects;
    TesmarState afterFailedConnect;
  };
  // Both rows make a good connect and then a failing one. What differs is how the link ended in
  // between, and that alone decides the final state.
  for (const auto& c : {Case{"lost", false, TesmarState::stale}, Case{"let go", true, TesmarState::available}}) {
    SCOPED_TRACE(c.title);
    auto connections = testing::loopbackConnections();
    auto emulator = std::make_unique<EmulatorProcess>();
    ASSERT_TRUE(emulator->ready);
    // Copied now because the emulator object is destroyed below, and its successor must listen on
    // the same port for the device to find it.
    const auto port = emulator->tcpPort;
    auto device = TesmarWifiDevice::staticIp("127.0.0.1", "127.0.0.1", port, "EMU-0001", {connections.get(), nullptr});
    ASSERT_TRUE(await(device->connect()).isSuccess());
    if (c.userDisconnects) ASSERT_TRUE(await(device->disconnect()).isSuccess());
    emulator.reset();
    // The loss must have been noticed before the next connect; a device that still counts as
    // connected would answer alreadyConnected and the expected failure would not come.
    if (!c.userDisconnects) ASSERT_TRUE(pumpUntil([&] { return device->state() == TesmarState::stale; }));
    EXPECT_TRUE(await(device->connect()).isFailure());
    EXPECT_EQ(device->state(), c.afterFailedConnect);
    // Back on its address, the lost device connects again.
    EmulatorProcess back({"--tcp-port", std::to_string(port)});
    ASSERT_TRUE(back.ready);
    ASSERT_TRUE(await(device->connect()).isSuccess());
    EXPECT_EQ(device->state(), TesmarState::connected);
    (void)await(device->disconnect());
  }
}

// Two stops of one measurement (the user's and the flow's): the device is lost between the first
// stop's end and the second's; the second stop must not bring back a connected device that no
// longer answers.
TEST(TesmarWifiDeviceTest, ASecondStopOfTheSameMeasurementLeavesAloneWhatFollowedTheFirst) {
  auto connections = testing::loopbackConnections();
  auto emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--late", "21:300"});
  ASSERT_TRUE(emulator->ready);
  auto device = testing::emulatedDevice(*emulator, *connections);
  ASSERT_TRUE(await(device->connect()).isSuccess());
  ASSERT_TRUE(await(device->startMeasurement(std::nullopt)).isSuccess());
  // Both stops are under way before either is awaited, so each sends its own command for the same
  // measurement.
  testing::Pending first(device->stopMeasurement());
  testing::Pending second(device->stopMeasurement());
  ASSERT_TRUE(first.waitDone());
  EXPECT_TRUE(first.value().isSuccess());
  // The test needs this gap between the two answers. Had the second stop finished already, the
  // loss below would no longer fall between them.
  ASSERT_FALSE(second.done()) << "the second stop waits for its own answer";
  EXPECT_EQ(device->state(), TesmarState::connected);
  emulator.reset();  // the device goes away before it answers the second stop
  ASSERT_TRUE(second.waitDone());
  EXPECT_TRUE(second.value().isFailure());
  // Gives work still queued after the second stop time to run, so a late change back to connected
  // would show in the checks that follow.
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(device->state(), TesmarState::stale);
  EXPECT_FALSE(isMeasuring(*device));
  EXPECT_TRUE(await(device->battery()).isFailure());
}

TEST(TesmarWifiDeviceTest, ADeviceEnteredByAddressTakesItsNameFromTheDevice) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto device = TesmarWifiDevice::staticIp("", "127.0.0.1", emulator.tcpPort, std::nullopt, {connections.get(), nullptr});
  EXPECT_EQ(device->state(), TesmarState::available);
  // The name was given as empty and stays so until the device has been asked.
  EXPECT_EQ(device->name(), "");
  ASSERT_TRUE(await(device->connect()).isSuccess());
  EXPECT_EQ(device->name(), "Emulator");
  EXPECT_EQ(device->hostname(), "Emulator");
  // The id does not follow the device's own: name and hostname are replaced by the connect, but
  // the id remains the one made from address and port.
  EXPECT_EQ(device->id(), "static-ip:127.0.0.1:" + std::to_string(emulator.tcpPort));
}

TEST(TesmarWifiDeviceTest, AMeasuringDeviceSurvivesOneFailedHeartbeatProbe) {
  // The first pass refuses one read and the second refuses them all, which separates a single
  // failed probe from a dead link.
  for (const bool once : {true, false}) {
    QUdpSocket target;
    ASSERT_TRUE(target.bind(QHostAddress::LocalHost, 0));
    EmulatorProcess emulator({"--measuring-to", std::to_string(target.localPort()) + ":1",
                              once ? "--refuse-once" : "--refuse", "2301:1"});
    ASSERT_TRUE(emulator.ready);
    // Declared before the connections and the device because both receive it, the device by
    // address. It must be the same clock for both, and it moves when the test says so.
    VirtualClock clock;
    auto connections = testing::loopbackConnections(clock);
    auto device = TesmarWifiDevice::available("127.0.0.1", "h", "EMU-0001", "127.0.0.1", "Emulator", emulator.tcpPort,
                                              {connections.get(), &clock});
    ASSERT_TRUE(await(device->connect()).isSuccess());
    ASSERT_TRUE(await(device->startHeartbeat()).isSuccess());
    std::vector<Battery> batteries;
    Subscription listening = device->batteryStream().listen([&](const Battery& b) { batteries.push_back(b); });
    // Moves the clock on five seconds at once, so the heartbeat falls due without the test waiting
    // for it.
    clock.advance(std::chrono::seconds(5));
    if (once) {
      EXPECT_TRUE(pumpUntil([&] { return batteries.size() == 2; })) << "the second read answered";
      // The refused read must leave no trace in the state, since the read after it was answered.
      EXPECT_EQ(device->state(), TesmarState::connected);
    } else {
      EXPECT_TRUE(pumpUntil([&] { return device->state() == TesmarState::stale; })) << "two failed reads end the link";
    }
  }
}

TEST(TesmarWifiDeviceTest, DisconnectPublishesStaleThenAvailableAndReconnectsOnTheSamePorts) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto device = testing::emulatedDevice(emulator, *connections);
  ASSERT_TRUE(await(device->connect()).isSuccess());
  // Taken by value: the disconnect empties the map, and a reference to its entry would dangle by
  // the time the ports are compared.
  const PortNumbers ports = connections->reservedPorts().at("EMU-0001");
  // Created after the connect, so the list holds the states of the disconnect alone.
  StateRecorder recorder(*device);
  auto result = await(device->disconnect());
  EXPECT_TRUE(result.isSuccess()) << result.toString();
  EXPECT_EQ(recorder.states, (std::vector{TesmarState::stale, TesmarState::available}));
  EXPECT_TRUE(connections->reservedPorts().empty());
  ASSERT_TRUE(await(device->connect()).isSuccess());
  // The reservation was gone in the meantime, yet the device gets the ports it had before, not the
  // next set.
  EXPECT_EQ(connections->reservedPorts().at("EMU-0001"), ports);
}

// The line prefix names the state the device is in when the line is written, not the first one.
TEST(TesmarWifiDeviceTest, EveryLogLineNamesTheCurrentState) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  auto device = testing::emulatedDevice(emulator, *connections);
  LogCapture log(tesmarCommunicationLog());
  ASSERT_TRUE(await(device->connect()).isSuccess());
  ASSERT_TRUE(await(device->disconnect()).isSuccess());
  // Returns the part of the first matching line up to and including the bracket that closes the
  // state name, which is why the names searched for below end in ")". If no line matches it
  // returns an empty text, in which nothing is found, so the check fails.
  const auto prefixOf = [&](const std::string& change) -> std::string {
    for (const auto& line : log.lines()) {
      const auto at = line.find(") - (\"Emulator\"");
      if (at != std::string::npos && line.find("setting state to: " + change) != std::string::npos) {
        return line.substr(0, at + 1);
      }
    }
    return "";
  };
  // A line that announces a change is written while the old state still holds: the step to
  // connecting carries the available state in its prefix.
  EXPECT_NE(prefixOf("InternalTesmarDeviceStateConnecting").find("InternalTesmarDeviceStateAvailable)"),
            std::string::npos);
  EXPECT_NE(prefixOf("InternalTesmarDeviceStateConnected").find("InternalTesmarDeviceStateConnecting)"),
            std::string::npos);
  EXPECT_NE(prefixOf("InternalTesmarDeviceStateStale").find("InternalTesmarDeviceStateConnected)"), std::string::npos)
      << prefixOf("InternalTesmarDeviceStateStale");
}

TEST(TesmarWifiDeviceTest, TwoDevicesAtOnceGetTheirOwnPorts) {
  EmulatorProcess first({"--device-id", "EMU-A"});
  EmulatorProcess second({"--device-id", "EMU-B"});
  ASSERT_TRUE(first.ready && second.ready);
  auto connections = testing::loopbackConnections();
  auto a = testing::emulatedDevice(first, *connections, "EMU-A");
  auto b = testing::emulatedDevice(second, *connections, "EMU-B");
  // Begun together so that the two port choices overlap; one after the other, a clash could not
  // show.
  testing::Pending connectingA(a->connect());
  testing::Pending connectingB(b->connect());
  ASSERT_TRUE(connectingA.waitDone() && connectingB.waitDone());
  ASSERT_TRUE(connectingA.value().isSuccess() && connectingB.value().isSuccess());
  const auto& reserved = connections->reservedPorts();
  EXPECT_NE(reserved.at("EMU-A").dataPort, reserved.at("EMU-B").dataPort);
  EXPECT_NE(reserved.at("EMU-A").interfacePort, reserved.at("EMU-B").interfacePort);

  int framesA = 0, framesB = 0;
  Subscription la = a->measurementStream().listen([&](const TesmarFrame&) { ++framesA; });
  Subscription lb = b->measurementStream().listen([&](const TesmarFrame&) { ++framesB; });
  ASSERT_TRUE(await(a->startMeasurement(std::nullopt)).isSuccess());
  ASSERT_TRUE(await(b->startMeasurement(std::nullopt)).isSuccess());
  // Both counters have to move. Two devices sent to one port would leave one of the listeners
  // without frames.
  EXPECT_TRUE(pumpUntil([&] { return framesA >= 5 && framesB >= 5; }));
}

TEST(TesmarWifiDeviceTest, JsonHoldsTheAddressFieldsInOrderAndReadsBackStale) {
  auto device = TesmarWifiDevice::available("192.168.1.2", "tesmar-7", "ID7", "192.168.1.50", "Mat 7", 4000);
  // The ordered form is needed for this comparison because plain nlohmann::json sorts its keys by
  // name when dumped.
  EXPECT_EQ(device->toOrderedJson().dump(),
            R"({"hostname":"tesmar-7","commandPort":4000,"appIp":"192.168.1.2","deviceIp":"192.168.1.50",)"
            R"("name":"Mat 7","deviceId":"ID7","usesStaticIp":false})");
  auto json = device->toJson();
  // Stored data may lack this field; it then reads as false instead of failing.
  json.erase("usesStaticIp");
  auto read = TesmarWifiDevice::fromJson(json);
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  // Written while available, the device reads back as stale: the state is not among the stored
  // fields.
  EXPECT_EQ(read.value()->state(), TesmarState::stale);
  EXPECT_EQ(read.value()->toString(), "TesmarWifiDevice{id: ID7, ip: 192.168.1.50, hostname: tesmar-7, appIp: "
                                      "192.168.1.2, name: Mat 7, state: TesmarState.stale}");
  EXPECT_FALSE(read.value()->usesStaticIp());
  // A hostname of the wrong type ends in a failure result, not in an exception that the caller
  // would have to catch.
  EXPECT_TRUE(TesmarWifiDevice::fromJson(nlohmann::json{{"hostname", 1}}).isFailure());
  // The address fields are written by the device itself; asking a state object for JSON is a
  // programming error and throws.
  EXPECT_THROW(device->internalState()->toJson(), std::logic_error);
  EXPECT_TRUE(TesmarWifiDevice::isProvisionalId("static-ip:1.2.3.4:4000"));
  EXPECT_FALSE(TesmarWifiDevice::isProvisionalId("ID7"));
}

TEST(TesmarWifiDeviceTest, DebugTextIsEscapedAndTyped) {
  // Newline becomes \n, the backslash is doubled, 0x07 becomes \x07, A stays as it is and 0xFF
  // becomes \xff. Doubling the backslash keeps a real one apart from the start of an escape.
  const std::vector<std::uint8_t> bytes = {0x0A, 0x5C, 0x07, 'A', 0xFF};
  EXPECT_EQ(InternalTesmarStateConnecting::_escapeDebugBytes(bytes), "\\n\\\\\\x07A\\xff");
  using B = std::vector<std::uint8_t>;
  // Spaces and a complete colour sequence are passed over, and the W after them is the type.
  EXPECT_EQ(InternalTesmarStateConnecting::_extractDebugMessageType(B{' ', 27, '[', '3', ';', '1', 'm', 'W'}), 'W');
  // The sequence has no closing m, so the text ends inside it and there is no type; reading must
  // stop at the end of the bytes.
  EXPECT_EQ(InternalTesmarStateConnecting::_extractDebugMessageType(B{27, '[', '3', '1'}), std::nullopt);
  // An E further into the text does not count once another letter has come first.
  EXPECT_EQ(InternalTesmarStateConnecting::_extractDebugMessageType(B{'\t', 'x', 'E'}), std::nullopt);
  EXPECT_EQ(InternalTesmarStateConnecting::_extractDebugMessageType(B{' ', ' '}), std::nullopt);
  EXPECT_EQ(InternalTesmarStateConnecting::levelOfDebugMessage(B{'E'}), LogLevel::error);
}

}  // namespace
}  // namespace quantorium
