/*
 * Exercises the command dispatcher over real sockets against an emulator process whose switches
 * make it refuse, delay, split, drop or close. A test starts its own emulator, checks that it is
 * ready and then either awaits a reply to its end or holds the exchange in a Pending while it goes
 * on acting. Timeout and retry tests pass in a VirtualClock and alternate between pumping the
 * event loop and advancing that clock, so long limits pass in milliseconds. Where log lines are
 * checked, the LogCapture has to exist before the exchange that writes them.
 */
#include "link/transport/command_dispatcher.h"

#include <gtest/gtest.h>

#include "foundation/named_loggers.h"
#include "link/protocol/status_commands.h"
#include "link_test_support.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::dispatcherFor;
using testing::EmulatorProcess;
using testing::LogCapture;
using testing::Pending;

// The error value beneath a failed exchange.
template <class T>
std::string failureText(const Result<SensorControllerFailure, T>& result) {
  // A failure can be empty, as for a command that was still waiting when the connection was lost,
  // so this is checked before the dereference below.
  if (!result.hasFailureValue()) return "<no failure value>";
  const auto failure = *result.failure();
  // Joins the outer message and its cause, for example "Error in sendCommand / TCP complete
  // message timed out"; a failure without a cause ends in "-".
  return failure.message() + " / " + (failure.error() ? failure.error()->text() : std::string("-"));
}

TEST(CommandDispatcherTest, ExchangesCommandsWithTheDevice) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);

  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetDeviceIdCommand())), Success(std::string("EMU-0001")));
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetDeviceFirmwareVersionCommand())),
            Success(VersionNumber(3, 1, 0, 0)));
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetMacAddressCommand())), Success(std::string("0a:1b:2c:3d:4e:5f")));
  EXPECT_EQ(testing::await(dispatcher->sendCommand(SetPortNumbersCommand({emulator.udpPort, 3002, 3003}))),
            Success(SetCommandResponses::success));
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetPortNumbersCommand())),
            Success(PortNumbers{emulator.udpPort, 3002, 3001}));
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetListFoldersCommand("/"))),
            Success(TesmarDirectory{{"meas", "cfg"}, {"a.bin"}}));
  // The name has five letters but six bytes in UTF-8, so the round trip also covers text whose
  // byte length differs from its letter count.
  EXPECT_EQ(testing::await(dispatcher->sendCommand(SetDeviceNameCommand("Ü-mat"))), Success(std::string("Ü-mat")));
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetDeviceNameCommand())), Success(std::string("Ü-mat")));
  // Only the first and last cells are set, so a mask that is shifted or loses an end on the way
  // does not compare equal.
  const std::vector<bool> mask = {true, false, false, false, false, false, false, true};
  EXPECT_EQ(testing::await(dispatcher->sendCommand(SetMatrixMaskCommand(mask))), Success(SetCommandResponses::success));
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetMatrixMaskCommand())), Success(mask));

  // A device in local-storage mode reads back as what was set, so it can still be connected.
  const TesmarMeasurementSettings localStorage(DataCollectionMode::localStorage, std::chrono::seconds(90), 200);
  EXPECT_EQ(testing::await(dispatcher->sendCommand(SetMeasurementSettingsCommand(localStorage))),
            Success(SetCommandResponses::success));
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetMeasurementSettingsCommand())), Success(localStorage));

  auto battery = testing::await(dispatcher->sendCommand(GetBatteryStatusCommand()));
  // Has to be an ASSERT, because the lines below read value(), which only a success holds.
  ASSERT_TRUE(battery.isSuccess());
  EXPECT_EQ(battery.value().levelPercent, 90);
  EXPECT_EQ(battery.value().chargingState, BatteryChargingState::charging);
  EXPECT_FALSE(dispatcher->isDisposed());
}

TEST(CommandDispatcherTest, DeviceRefusalsAndMalformedRepliesBecomeFailures) {
  // Each switch ties a command code to a misbehaviour: 2104, the MAC address query, is refused
  // with 100, which arrives as commandNotFound, and 1, the zero command, with 21, which arrives as
  // notIdle.
  EmulatorProcess emulator({"--refuse", "2104:100", "--refuse", "1:21", "--wrong-code", "2201", "--truncate", "2105"});
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);

  // A Get refused with the 2-byte failure answer keeps the device's code for the caller.
  auto mac = testing::await(dispatcher->sendCommand(GetMacAddressCommand()));
  ASSERT_TRUE(mac.hasFailureValue());
  EXPECT_TRUE(mac.failure()->is<WifiSensorControllerFailure>());
  EXPECT_EQ(mac.failure()->message(), "Command response was an error");
  const auto macFailure = *mac.failure();
  const auto* refusal = macFailure.error()->as<CommandResponseError>();
  // Stops the test here if the cause is of another type, since the next line dereferences the
  // pointer.
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->response, SetCommandResponses::commandNotFound);

  auto zero = testing::await(dispatcher->sendCommand(SetZeroCommand()));
  ASSERT_TRUE(zero.hasFailureValue());
  EXPECT_EQ(zero.failure()->error()->as<CommandResponseError>()->response, SetCommandResponses::notIdle);

  auto wrongCode = testing::await(dispatcher->sendCommand(GetDeviceIdCommand()));
  // The outer message is the same as for a refusal, but no device code came with the mismatched
  // reply, so the response is null. This is how a caller tells the two apart.
  EXPECT_EQ(failureText(wrongCode), "Command response was an error / CommandResponseError(response: null)");

  // A payload too short for its decoder fails the exchange instead of reading past the reply.
  auto ports = testing::await(dispatcher->sendCommand(GetPortNumbersCommand()));
  ASSERT_TRUE(ports.hasFailureValue());
  // Decoder errors use the general message, with the detail in the cause, whereas a refusal says
  // "Command response was an error".
  EXPECT_EQ(ports.failure()->message(), "Error in sendCommand");
  EXPECT_NE(failureText(ports).find("Payload too short"), std::string::npos) << failureText(ports);

  // None of these cost the connection.
  EXPECT_FALSE(dispatcher->isDisposed());
  // A complete exchange on the same dispatcher shows that the next reply is still read from its
  // proper start after the refused, mismatched and truncated ones.
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetPlugIdCommand())), Success(std::string("PLUG-42")));
}

TEST(CommandDispatcherTest, ReplyWithATrailingByteFailsTheLengthCheck) {
  EmulatorProcess emulator({"--extra-byte", "2201"});
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);
  // The length complaint goes to the firmware logger, not to the communication log that the other
  // tests capture.
  LogCapture log(firmwareLogger());
  auto reply = testing::await(dispatcher->sendCommand(GetDeviceIdCommand()));
  // The caller sees the same text as for a wrong command code; only the log line checked next
  // names the length as the reason.
  EXPECT_EQ(failureText(reply), "Command response was an error / CommandResponseError(response: null)");
  EXPECT_TRUE(log.contains("Invalid response length"));
}

TEST(CommandDispatcherTest, RunsQueuedExchangesOneAtATime) {
  // Holding back the first reply opens a gap in which a second request sent too early would be
  // logged ahead of that reply.
  EmulatorProcess emulator({"--late", "2201:150"});
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);
  LogCapture log(tesmarCommunicationLog());

  // Both commands are handed over before either is waited for. Awaiting the first here would put
  // them in sequence by itself and prove nothing about the queue.
  Pending first(dispatcher->sendCommand(GetDeviceIdCommand()));
  Pending second(dispatcher->sendCommand(GetPlugIdCommand()));
  ASSERT_TRUE(first.waitDone());
  ASSERT_TRUE(second.waitDone());
  EXPECT_EQ(first.value(), Success(std::string("EMU-0001")));
  EXPECT_EQ(second.value(), Success(std::string("PLUG-42")));

  // The second request went out only after the first reply was in.
  std::vector<std::string> order;
  for (const auto& line : log.lines()) {
    if (line.find("tcp send command: GetDeviceIdCommand") != std::string::npos) order.push_back("send id");
    if (line.find("tcp response command: GetDeviceIdCommand") != std::string::npos) order.push_back("reply id");
    if (line.find("tcp send command: GetPlugIdCommand") != std::string::npos) order.push_back("send plug");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"send id", "reply id", "send plug"}));
}

TEST(CommandDispatcherTest, AssemblesRepliesThatArriveInPieces) {
  // Two kinds of reply are split, a text and a pair of numbers, and both have to be joined before
  // they are decoded.
  EmulatorProcess emulator({"--split", "2201:4", "--split", "2231:10"});
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetDeviceIdCommand())), Success(std::string("EMU-0001")));
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetSdCardInfoCommand())), Success(SdCardInfo{32'000'000, 30'000'000}));
}

TEST(CommandDispatcherTest, SilentDeviceTimesOutAfterSixtySecondsAndLosesTheConnection) {
  EmulatorProcess emulator({"--silent", "2201"});
  ASSERT_TRUE(emulator.ready);
  VirtualClock clock;
  auto dispatcher = dispatcherFor(emulator, clock);
  ASSERT_TRUE(dispatcher);
  // Counts instead of setting a flag, so that a second notice for the same disposal would be
  // noticed.
  int disposals = 0;
  Subscription watching = dispatcher->disposedStream().listen([&](const DispatcherDisposed&) { ++disposals; });

  Pending reply(dispatcher->sendCommand(GetDeviceIdCommand()));
  Pending waiting(dispatcher->sendCommand(GetPlugIdCommand()));
  // Lets the request go out and its time limit start on the virtual clock. Advancing the clock
  // before that would use up seconds the exchange never sees.
  testing::pumpFor(100ms);
  // 59 s is one second short of the limit, so the reply must still be open; the next advance
  // brings the total to exactly 60 s.
  clock.advance(59s);
  testing::pumpFor(50ms);
  EXPECT_FALSE(reply.done());
  clock.advance(1s);
  ASSERT_TRUE(reply.waitDone());
  EXPECT_EQ(failureText(reply.value()), "Error in sendCommand / TCP complete message timed out");
  EXPECT_TRUE(dispatcher->isDisposed());
  EXPECT_EQ(disposals, 1);
  // The command waiting behind it never ran.
  ASSERT_TRUE(waiting.waitDone());
  EXPECT_TRUE(waiting.value().isFailure());
  // The empty failure marks a command that was dropped from the queue, unlike the timed-out one,
  // which carries a message and a cause.
  EXPECT_FALSE(waiting.value().hasFailureValue());
}

TEST(CommandDispatcherTest, ClosedSocketDisposesTheDispatcherAndTellsItsOwner) {
  EmulatorProcess emulator({"--close-on", "2202"});
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);
  LogCapture log(tesmarCommunicationLog());
  int disposals = 0;
  Subscription watching = dispatcher->disposedStream().listen([&](const DispatcherDisposed&) { ++disposals; });

  auto reply = testing::await(dispatcher->sendCommand(GetPlugIdCommand()));
  EXPECT_EQ(failureText(reply), "Error in sendCommand / Socket closed before full response was received");
  // The notice is not assumed to arrive before the reply, so the event loop is run until the
  // listener has been called.
  EXPECT_TRUE(testing::pumpUntil([&] { return disposals == 1; }));
  EXPECT_TRUE(dispatcher->isDisposed());

  // Afterwards every exchange fails at once.
  auto after = testing::await(dispatcher->sendCommand(GetDeviceIdCommand()));
  EXPECT_EQ(after.failure()->message(), "Error in sendCommand");
  auto afterUdp = testing::await(dispatcher->sendUdpCommand(GetDateTimeCommand()));
  EXPECT_EQ(afterUdp.failure()->message(), "Error in send udp command");

  // Disposing again must have no effect: the listener is not called a second time and the log
  // still holds a single disposal line.
  dispatcher->dispose("again");
  EXPECT_EQ(disposals, 1);
  EXPECT_EQ(log.count("Disposing command dispatcher by "), 1);
}

TEST(CommandDispatcherTest, UdpCommandCarriesTheReceiveTime) {
  // The emulated clock runs 5,000,000 microseconds, that is 5 s, ahead of the host.
  EmulatorProcess emulator({"--clock-offset-us", "5000000"});
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);
  // Together with the time taken after the reply, this brackets receivedAt, which shows that it is
  // the host's time of receipt and not the device's clock.
  const auto before = std::chrono::system_clock::now();
  auto reply = testing::await(dispatcher->sendUdpCommand(GetDateTimeCommand()));
  ASSERT_TRUE(reply.isSuccess()) << failureText(reply);
  const auto after = std::chrono::system_clock::now();
  EXPECT_GE(reply.value().receivedAt, before);
  EXPECT_LE(reply.value().receivedAt, after);
  // Device time minus receive time gives the offset, about 5 s here; the tolerance of 0.1 s leaves
  // room for the journey of the datagram.
  const auto ahead = reply.value().value - reply.value().receivedAt;
  EXPECT_NEAR(std::chrono::duration<double>(ahead).count(), 5.0, 0.1);
}

TEST(CommandDispatcherTest, UdpCommandIsRetriedEverySecond) {
  EmulatorProcess emulator({"--udp-drop", "3"});
  ASSERT_TRUE(emulator.ready);
  VirtualClock clock;
  auto dispatcher = dispatcherFor(emulator, clock);
  ASSERT_TRUE(dispatcher);
  LogCapture log(tesmarCommunicationLog());

  Pending reply(dispatcher->sendUdpCommand(SetDateTimeCommand(clock.now())));
  // The sends at 0, 1 and 2 s are dropped. The third advance triggers the send at 3 s, which is
  // answered, hence four log lines and a retry count of 3.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Real time has to pass before each advance so that the datagram gets out and a reply, if
    // there were one, could arrive before done() is checked.
    testing::pumpFor(50ms);
    EXPECT_FALSE(reply.done());
    clock.advance(1s);
  }
  ASSERT_TRUE(reply.waitDone());
  EXPECT_TRUE(reply.value().isSuccess());
  EXPECT_EQ(log.count("udp send command: SetDateTimeCommand"), 4);
  EXPECT_TRUE(log.contains("retryCount: 3"));
  EXPECT_FALSE(dispatcher->isDisposed());
}

TEST(CommandDispatcherTest, SilentUdpDeviceCostsElevenAttemptsAndTheConnection) {
  EmulatorProcess emulator({"--silent", "2321"});
  ASSERT_TRUE(emulator.ready);
  VirtualClock clock;
  auto dispatcher = dispatcherFor(emulator, clock);
  ASSERT_TRUE(dispatcher);
  LogCapture log(tesmarCommunicationLog());
  int disposals = 0;
  Subscription watching = dispatcher->disposedStream().listen([&](const DispatcherDisposed&) { ++disposals; });

  Pending reply(dispatcher->sendUdpCommand(GetDateTimeCommand()));
  // Each of the ten advances ends a wait of one second and leads to another send, so the first
  // attempt and ten retries make eleven, with the reply still open.
  for (int attempt = 0; attempt < 10; ++attempt) {
    testing::pumpFor(20ms);
    clock.advance(1s);
    EXPECT_FALSE(reply.done()) << attempt;
  }
  testing::pumpFor(20ms);
  // This second ends the wait of the eleventh attempt. It stands outside the loop because the
  // exchange now fails instead of sending again.
  clock.advance(1s);
  ASSERT_TRUE(reply.waitDone());
  EXPECT_EQ(reply.value().failure()->message(), "Error in send udp command");
  EXPECT_EQ(log.count("udp send command: GetDateTimeCommand"), 11);
  // Silence on UDP gives up the whole dispatcher, just as a TCP timeout does.
  EXPECT_TRUE(dispatcher->isDisposed());
  EXPECT_EQ(disposals, 1);
}

TEST(CommandDispatcherTest, UdpReplyFromAnotherAddressIsIgnored) {
  EmulatorProcess emulator({"--stray-udp"});
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);
  LogCapture log(tesmarCommunicationLog());
  // The emulator sends a forged reply from 127.0.0.2 before the real one from the device.
  auto reply = testing::await(dispatcher->sendUdpCommand(GetDateTimeCommand()));
  ASSERT_TRUE(reply.isSuccess()) << failureText(reply);
  EXPECT_NE(toMicrosecondsSinceEpoch(reply.value().value), 0x1111111111111111LL);
  // No clock offset is set for this emulator, so the genuine reply lies within a second of the
  // host's time.
  EXPECT_NEAR(std::chrono::duration<double>(reply.value().value - std::chrono::system_clock::now()).count(), 0.0, 1.0);
  EXPECT_TRUE(log.contains("Ignoring interface datagram from 127.0.0.2"));
}

TEST(CommandDispatcherTest, SingleTcpCommandWithoutDispatcher) {
  EmulatorProcess emulator({"--silent", "2202"});
  ASSERT_TRUE(emulator.ready);
  auto socket = testing::connectTo(emulator.tcpPort);
  ASSERT_TRUE(socket);
  // Borrows the caller's socket for one exchange, without a queue or a dispatcher.
  EXPECT_EQ(testing::await(CommandDispatcher::sendSingleTcpCommand(GetDeviceIdCommand(), *socket)),
            Success(std::string("EMU-0001")));

  VirtualClock clock;
  Pending silent(CommandDispatcher::sendSingleTcpCommand(GetPlugIdCommand(), *socket, clock));
  testing::pumpFor(50ms);
  // The limit for a single command is reached within 10 s, against 60 s for a command sent through
  // the dispatcher.
  clock.advance(10s);
  ASSERT_TRUE(silent.waitDone());
  EXPECT_EQ(silent.value().failure()->message(), "TCP command timed out");
  // The socket stays usable for its owner.
  EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
}

TEST(CommandDispatcherTest, SingleTcpCommandOnAClosingSocket) {
  EmulatorProcess emulator({"--close-on", "2201"});
  ASSERT_TRUE(emulator.ready);
  auto socket = testing::connectTo(emulator.tcpPort);
  ASSERT_TRUE(socket);
  auto reply = testing::await(CommandDispatcher::sendSingleTcpCommand(GetDeviceIdCommand(), *socket));
  ASSERT_TRUE(reply.hasFailureValue());
  // The single-command path reports a closed socket with its own message, not with the
  // dispatcher's "Error in sendCommand".
  EXPECT_EQ(reply.failure()->message(), "Failed to receive TCP command response");
}

TEST(CommandDispatcherTest, QueuedJobsRunInTurnWithCommands) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);
  // A job can take a turn in the queue without sending anything, and brings its own result type.
  // The lambda captures nothing, so the coroutine depends on no captured state when it resumes.
  auto result = testing::await(dispatcher->addToQueue<SensorControllerFailure, int>(
      []() -> QCoro::Task<Result<SensorControllerFailure, int>> { co_return Success(7); }));
  EXPECT_EQ(result, Success(7));
}

}  // namespace
}  // namespace quantorium
