// The device workers and the worker-backed controllers against the responder on socat pairs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pressure_control/pressure_worker_client.h"
#include "pressure_control/serial_port_claims.h"
#include "texts/app_localizations.h"
#include "pressure_responder_process.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::PressureResponderProcess;
using testing::runTask;
using testing::SocatPair;
using DevicePhase = PressureDeviceConnectionPhase;

// Runs the task to its end and returns the message of what it threw. It catches any
// std::exception, so a serial port error and a pressure failure are compared alike.
std::string failureOf(QCoro::Task<> task) {
  try {
    runTask(std::move(task));
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "no failure";
}

// Gives each test its own socat pair: controllers open the near end, the responder process sits on
// the far end. Statuses of valve and manometer land in one list in order of arrival, so a test
// using both has to separate them itself.
class PressureWorkerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a pair that never
  // came up.
  void SetUp() override { ASSERT_TRUE(pair.ready); }

  // The factory is new on each call but the claims are shared, which lets a test see through
  // isHeld whether any of its controllers still has the port.
  PressureWorkerSetup setup(PressureWorkerTimeouts timeouts = {}) {
    return {.factory = std::make_shared<SystemSerialPortConnectionFactory>(std::vector<std::string>{pair.near}),
            .timeouts = timeouts,
            .claims = claims};
  }
  // The flag is read through a callback, so a test can switch simulation on or off after the
  // controller exists. The fixture keeps only the subscription, so dropping the returned pointer
  // lets go of the controller.
  std::shared_ptr<IsolatedSerialPressureValveController> valve(PressureWorkerTimeouts timeouts = {}) {
    auto made = std::make_shared<IsolatedSerialPressureValveController>(registry, [this] { return simulated; },
                                                                        setup(timeouts));
    _subscriptions.push_back(made->statusEvents().listen([this](const PressureDeviceStatus& s) { statuses.push_back(s); }));
    return made;
  }
  std::shared_ptr<IsolatedSerialPressureManometerController> manometer(PressureWorkerTimeouts timeouts = {}) {
    auto made = std::make_shared<IsolatedSerialPressureManometerController>(registry, [this] { return simulated; },
                                                                            setup(timeouts));
    _subscriptions.push_back(made->statusEvents().listen([this](const PressureDeviceStatus& s) { statuses.push_back(s); }));
    return made;
  }
  std::vector<DevicePhase> phases() {
    // Statuses come through the event loop. Without draining it first, the latest ones could be
    // missing, also for a later look at statuses.back().
    testing::drainEvents();
    std::vector<DevicePhase> seen;
    for (const auto& s : statuses) seen.push_back(s.phase);
    return seen;
  }

  SocatPair pair;
  std::shared_ptr<SerialPortClaims> claims = std::make_shared<SerialPortClaims>();
  SimulatedPressureHardwareRegistry registry{[] { return ManometerNoise{}; }};
  bool simulated = false;
  std::vector<PressureDeviceStatus> statuses;

 private:
  // Declared last and therefore destroyed first, while the status list its listeners write to
  // still exists.
  std::vector<Subscription> _subscriptions;
};

TEST_F(PressureWorkerTest, RequestsAreNumberedAndStatusFollowsTheConnectionOnly) {
  PressureResponderProcess responder(pair.far, "valve");
  ASSERT_TRUE(responder.ready);
  auto controller = valve();
  runTask(controller->connect(pair.near, 3));
  EXPECT_EQ(controller->client().lastRequestId(), 1);
  EXPECT_EQ(phases(), (std::vector<DevicePhase>{DevicePhase::connecting, DevicePhase::connected}));
  EXPECT_EQ(statuses.back().portName, pair.near);

  runTask(controller->setPressureKpa(150));
  const auto ports = runTask(controller->listPorts());
  EXPECT_NE(std::find(ports.begin(), ports.end(), pair.near), ports.end());
  // The listing says nothing about the open port: no "disconnected" while it stays open.
  EXPECT_EQ(phases(), (std::vector<DevicePhase>{DevicePhase::connecting, DevicePhase::connected, DevicePhase::connected}));
  runTask(controller->stop());
  // Each request takes one number: connect 1, setPressure 2, listPorts 3, stop 4.
  EXPECT_EQ(controller->client().lastRequestId(), 4);
  // A stop ends the pressure, not the connection: the claim is held until the disconnect.
  EXPECT_TRUE(claims->isHeld(pair.near));
  runTask(controller->disconnect());
  EXPECT_EQ(phases().back(), DevicePhase::disconnected);
  EXPECT_FALSE(claims->isHeld(pair.near));
  ASSERT_TRUE(responder.waitForReceived(2));
  // Only setPressure and stop put bytes on the line. Connecting and listing send nothing, and a
  // disconnect after a stop adds no second stop.
  EXPECT_EQ(responder.received(), (std::vector<std::string>{"02 25 64 89", "02 26 00 26"}));
  EXPECT_EQ(controller->client().workersStarted(), 1);
}

// A controller let go of while its valve holds a set point: its worker sends zero, then stop,
// before it closes the port; after a stop nothing more goes out.
TEST_F(PressureWorkerTest, AValveLetGoOfWhileHoldingASetPointIsZeroedAndStopped) {
  struct Case {
    const char* what;
    bool stopFirst;
    std::vector<std::string> heard;
  };
  for (const auto& c : {Case{"set point held", false, {"02 25 64 89", "02 25 00 25", "02 26 00 26"}},
                        Case{"stopped before", true, {"02 25 64 89", "02 26 00 26"}}}) {
    SCOPED_TRACE(c.what);
    PressureResponderProcess responder(pair.far, "valve");
    ASSERT_TRUE(responder.ready);
    {
      // The inner block ends the controller's life with no disconnect, which is the situation
      // under test.
      auto controller = valve();
      runTask(controller->connect(pair.near, 3));
      runTask(controller->setPressureKpa(150));
      if (c.stopFirst) runTask(controller->stop());
    }
    ASSERT_TRUE(responder.waitForReceived(c.heard.size()));
    // The closing goes on after the controller is gone, so it has to be waited for. The next case
    // also needs the same port released before it can connect.
    ASSERT_TRUE(testing::pumpUntil([&] { return !claims->isHeld(pair.near); }));
    EXPECT_EQ(responder.received(), c.heard);
  }
}

TEST_F(PressureWorkerTest, AHangingValveGetsItsWorkerKilledAndTheCommandSentOnceMore) {
  // The responder sits on the first frame longer than the request may take; the client gives up,
  // kills the worker, and a new worker reconnects (after the old one closed the port) and resends.
  PressureResponderProcess responder(pair.far, "valve", "hang:250");
  ASSERT_TRUE(responder.ready);
  auto controller = valve({.valveCommand = 300ms});
  runTask(controller->connect(pair.near, 3));
  // The first attempt's timeout does not reach the caller: runTask would throw here if the resend
  // had failed as well.
  runTask(controller->setPressureKpa(150));

  testing::drainEvents();
  // Searched for rather than taken from the end, because the reconnect adds further statuses after
  // it.
  const auto unresponsive = std::find_if(statuses.begin(), statuses.end(), [](auto& s) { return s.phase == DevicePhase::unresponsive; });
  ASSERT_NE(unresponsive, statuses.end());
  EXPECT_EQ(unresponsive->error, "valve worker did not complete setPressure within 300 ms");
  EXPECT_EQ(controller->client().workersStarted(), 2);
  // connect 1, setPressure 2 (given up), connect 3, setPressure 4: ids go on across workers.
  EXPECT_EQ(controller->client().lastRequestId(), 4);
  ASSERT_TRUE(responder.waitForReceived(2));
  // The valve may hear the set point twice. That does not add up, since the frame names a step of
  // the full scale and not a change.
  EXPECT_EQ(responder.received(), (std::vector<std::string>{"02 25 64 89", "02 25 64 89"}));
  runTask(controller->disconnect());
}

TEST_F(PressureWorkerTest, AFailedCommandClosesThePortAndTheNextOneReconnects) {
  PressureResponderProcess responder(pair.far, "valve", "nak");
  ASSERT_TRUE(responder.ready);
  auto controller = valve();
  runTask(controller->connect(pair.near, 3));
  EXPECT_EQ(failureOf(controller->setPressureKpa(150)), "Pressure valve rejected the command");  // not transient
  EXPECT_EQ(phases().back(), DevicePhase::error);
  EXPECT_EQ(statuses.back().error, "Pressure valve rejected the command");
  // A rejected command costs the connection: the port is released at once, without a disconnect
  // from the caller.
  EXPECT_FALSE(claims->isHeld(pair.near));
  // The worker closed the port: "not connected" is transient, so the stop reconnects and goes out.
  runTask(controller->stop());
  // The stop that met the closed port used up number 3 before the reconnect took 4 and the
  // repeated stop 5.
  EXPECT_EQ(controller->client().lastRequestId(), 5);  // connect, set, stop, connect, stop
  ASSERT_TRUE(responder.waitForReceived(2));
  EXPECT_EQ(responder.received()[1], "02 26 00 26");
  runTask(controller->disconnect());
}

TEST_F(PressureWorkerTest, NoRecoveryWithoutAnEarlierConnectAndNoneForTheManometer) {
  auto fresh = valve();
  // "Not connected" would be transient, but with no earlier connect there is no port or range to
  // reconnect with, so the failure is passed on after one request.
  EXPECT_EQ(failureOf(fresh->setPressureKpa(10)), "Pressure valve is not connected");
  EXPECT_EQ(fresh->client().lastRequestId(), 1);
  // Drain before clearing: a status of the valve still in the queue would otherwise land among the
  // manometer's below.
  testing::drainEvents();
  statuses.clear();

  // One reading sends two commands, value and unit, so the two "ok" serve the first reading and
  // the silence meets the second one's value command.
  PressureResponderProcess responder(pair.far, "manometer", "ok,ok,silence");
  ASSERT_TRUE(responder.ready);
  auto gauge = manometer();
  runTask(gauge->connect(pair.near));
  EXPECT_DOUBLE_EQ(runTask(gauge->readPressureKpa()), 123.4);
  testing::drainEvents();
  ASSERT_TRUE(statuses.back().measuredAt.has_value());
  EXPECT_EQ(phases(), (std::vector<DevicePhase>{DevicePhase::connecting, DevicePhase::connected, DevicePhase::reading, DevicePhase::connected}));
  // failureOf takes a task without a result, so the reading is wrapped in one. The gauge is passed
  // by value because a coroutine keeps its own copy of its parameters.
  EXPECT_EQ(failureOf([](auto g) -> QCoro::Task<> { (void)co_await g->readPressureKpa(); }(gauge)),
            "Unexpected manometer value response length: 0");
  // Connect 1, reading 2, failed reading 3: a repeated attempt would have raised the number
  // further.
  EXPECT_EQ(gauge->client().lastRequestId(), 3);
  EXPECT_EQ(phases().back(), DevicePhase::error);
}

TEST_F(PressureWorkerTest, ProbesAnswerWhetherTheirDeviceIsOnThePort) {
  {
    PressureResponderProcess responder(pair.far, "valve");
    ASSERT_TRUE(responder.ready);
    // The temporary controller lives until the end of the full expression, long enough for the
    // probe to finish.
    EXPECT_TRUE(runTask(valve()->probePort(pair.near)));
    ASSERT_TRUE(responder.waitForReceived(2));
    // A probe leaves the valve at zero and stopped, whatever it held before.
    EXPECT_EQ(responder.received(), (std::vector<std::string>{"02 25 00 25", "02 26 00 26"}));
    // A valve does not answer the manometer's commands.
    EXPECT_FALSE(runTask(manometer()->probePort(pair.near)));
  }
  {
    PressureResponderProcess responder(pair.far, "valve", "nak");
    ASSERT_TRUE(responder.ready);
    // A refusal counts as "not this device" and comes back as false, not as an exception, and the
    // port is free again afterwards.
    EXPECT_FALSE(runTask(valve()->probePort(pair.near)));
    EXPECT_FALSE(claims->isHeld(pair.near));
  }
  PressureResponderProcess responder(pair.far, "manometer");
  ASSERT_TRUE(responder.ready);
  EXPECT_TRUE(runTask(manometer()->probePort(pair.near)));
}

TEST_F(PressureWorkerTest, SimulatedPortsGoToTheSimulatedPairWithoutAWorker) {
  simulated = true;
  auto controller = valve();
  auto gauge = manometer();
  const std::string valvePort(SimulatedPressureHardwareRegistry::kValvePort);
  runTask(controller->connect(valvePort, 10));
  runTask(controller->setPressureKpa(200));
  // The registry is asked directly, which shows that the set point arrived at the simulated pair.
  EXPECT_EQ(registry.pairForValvePort(valvePort)->targetPressureKpa(), 200);
  runTask(gauge->connect(std::string(SimulatedPressureHardwareRegistry::kManometerPort)));
  // Only the sign is checked, not that the reading equals the target.
  EXPECT_GE(runTask(gauge->readPressureKpa()), 0);
  EXPECT_EQ(controller->client().workersStarted(), 0);
  EXPECT_EQ(gauge->client().workersStarted(), 0);
  EXPECT_TRUE(runTask(controller->probePort(valvePort)));

  // Listings add the simulated ports, sorted by character codes.
  const auto valvePorts = runTask(controller->listPorts());
  EXPECT_NE(std::find(valvePorts.begin(), valvePorts.end(), valvePort), valvePorts.end());
  EXPECT_TRUE(std::is_sorted(valvePorts.begin(), valvePorts.end()));
  runTask(controller->disconnect());
  runTask(gauge->disconnect());

  // The same controller and port name now take the real path, where no such device exists, so a
  // worker is started and its open fails.
  simulated = false;
  EXPECT_TRUE(failureOf(controller->connect(valvePort, 10)).starts_with("SerialPortError"));
  EXPECT_EQ(controller->client().workersStarted(), 1);
}

TEST_F(PressureWorkerTest, AConnectThatFailsNamesThePortAndLeavesNothingOpen) {
  auto gauge = manometer();
  const std::string missing = pair.near + "-missing";
  // Error 2 is ENOENT, the system's answer for a path that does not exist.
  EXPECT_EQ(failureOf(gauge->connect(missing)), "SerialPortError: No such file or directory, errno = 2");
  EXPECT_EQ(phases(), (std::vector<DevicePhase>{DevicePhase::connecting, DevicePhase::error}));
  // The error status still names the port that was tried, though it was never open.
  EXPECT_EQ(statuses.back().portName, missing);
  EXPECT_FALSE(claims->isHeld(missing));
  EXPECT_EQ(failureOf([](auto g) -> QCoro::Task<> { (void)co_await g->readPressureKpa(); }(gauge)),
            "Pressure manometer is not connected");
}

// A failure raised in the worker reaches the caller and the status with its text, so the screens
// word it in their language.
TEST_F(PressureWorkerTest, AWorkersFailureCrossesAsItsText) {
  const auto german = AppLocalizations::delegate().load(Locale{"de", "", ""});
  auto gauge = manometer();
  std::optional<PressureText> text;
  try {
    // There was no connect, so the worker raises the failure itself and nothing has to be attached
    // to the line.
    runTask(gauge->readPressureKpa());
  } catch (const ExternalPressureControlException& failure) {
    text = failure.text();
  }
  ASSERT_TRUE(text);
  EXPECT_EQ(pressureText(*german, *text), "Das Druckmanometer ist nicht verbunden");
  // The exception can reach the caller before the status does, hence the wait. The check for an
  // empty list comes first because back() needs an element.
  ASSERT_TRUE(testing::pumpUntil([&] { return !statuses.empty() && statuses.back().error; }));
  EXPECT_EQ(pressureText(*german, *statuses.back().error), "Das Druckmanometer ist nicht verbunden");
}

// The kind is decided where the failure arose and reaches the caller across the worker; only
// a broken link or worker counts as transient.
TEST_F(PressureWorkerTest, FailuresReachTheCallerWithTheKindTheyWereRaisedWith) {
  struct Case {
    const char* script;
    std::chrono::milliseconds limit;
    PressureFailureKind kind;
    bool transient;
  };
  // The client is used directly, without a controller that would reconnect and resend, so each
  // kind arrives as it was raised.
  for (const auto& c : {Case{"nak", 5s, PressureFailureKind::refusedAnswer, false},
                        Case{"silence,silence", 5s, PressureFailureKind::noAnswer, false},
                        Case{"unexpected", 5s, PressureFailureKind::badAnswer, false},
                        Case{"hang:600", 300ms, PressureFailureKind::timeout, true}}) {
    SCOPED_TRACE(c.script);
    PressureResponderProcess responder(pair.far, "valve", c.script);
    ASSERT_TRUE(responder.ready);
    auto client = PressureWorkerClient::create(PressureWorkerKind::valve, setup());
    // Connecting sends no frame, so the script's first entry meets the setPressure below, the only
    // request run under the case's own limit.
    runTask(client->command({.operation = PressureWorkerOperation::connect, .port = pair.near, .maxPressureBar = 3}, 5s));
    // Stays empty when nothing is thrown, and an empty optional equals no kind, so an unexpected
    // success fails the comparison.
    std::optional<PressureFailureKind> kind;
    try {
      runTask(client->command({.operation = PressureWorkerOperation::setPressure, .pressureKpa = 150}, c.limit));
    } catch (const ExternalPressureControlException& failure) {
      kind = failure.kind();
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(isTransientPressureFailure(c.kind), c.transient);
  }
  auto fresh = PressureWorkerClient::create(PressureWorkerKind::valve, setup());
  try {
    runTask(fresh->command({.operation = PressureWorkerOperation::stop}, 5s));
    // Without this line a stop that threw nothing would pass unnoticed, as the checks sit in the
    // catch block.
    ADD_FAILURE() << "a stop without a port succeeded";
  } catch (const ExternalPressureControlException& failure) {
    EXPECT_EQ(failure.kind(), PressureFailureKind::notConnected);
    EXPECT_TRUE(isTransientPressureFailure(failure.kind()));
  }
  EXPECT_EQ(SerialPortError("Input/output error", 5).kind(), PressureFailureKind::portError);
  EXPECT_TRUE(isTransientPressureFailure(PressureFailureKind::portError));
  EXPECT_TRUE(isTransientPressureFailure(PressureFailureKind::workerEnded));
}

}  // namespace
}  // namespace quantorium
