// The serial link and the in-process drivers against the responder on a socat pair.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"
#include "pressure_control/simulated_pressure_ports.h"
#include "pressure_responder_process.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::PressureResponderProcess;
using testing::SocatPair;
using SteadyTime = std::chrono::steady_clock;

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "no failure";
}

// Writes only the first two bytes of every write: a port that takes part of a command.
class ShortWritingConnection : public SerialPortConnection {
 public:
  explicit ShortWritingConnection(std::unique_ptr<SerialPortConnection> inner) : _inner(std::move(inner)) {}
  const std::string& portName() const override { return _inner->portName(); }
  bool openReadWrite() override { return _inner->openReadWrite(); }
  void configure(const SerialLineSettings& s) override { _inner->configure(s); }
  SerialBytes read(int count, std::chrono::milliseconds timeout) override { return _inner->read(count, timeout); }
  int write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) override {
    return _inner->write(bytes.first(std::min<std::size_t>(2, bytes.size())), timeout);
  }
  void flush(SerialBuffers buffers) override { _inner->flush(buffers); }
  void close() override { _inner->close(); }
  std::optional<std::string> lastErrorMessage() const override { return _inner->lastErrorMessage(); }

 private:
  std::unique_ptr<SerialPortConnection> _inner;
};

class ShortWritingFactory : public SystemSerialPortConnectionFactory {
 public:
  std::unique_ptr<SerialPortConnection> create(const std::string& portName) const override {
    return std::make_unique<ShortWritingConnection>(SystemSerialPortConnectionFactory::create(portName));
  }
};

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pair.ready) << "socat did not make its pseudo-terminals"; }

  std::unique_ptr<SerialPressureValveController> valveDriver(
      std::shared_ptr<const SerialPortConnectionFactory> factory = std::make_shared<SystemSerialPortConnectionFactory>()) {
    return std::make_unique<SerialPressureValveController>(std::move(factory));
  }
  std::unique_ptr<SerialPressureManometerController> manometerDriver(
      std::shared_ptr<const SerialPortConnectionFactory> factory = std::make_shared<SystemSerialPortConnectionFactory>()) {
    return std::make_unique<SerialPressureManometerController>(std::move(factory));
  }

  SocatPair pair;
  SimulatedPressureHardwareRegistry registry{[] { return ManometerNoise{}; }};
};

TEST_F(SerialLinkTest, PseudoTerminalsOpenThroughTermiosWithTheDevicesLineSettings) {
  EXPECT_TRUE(isPseudoTerminalPath(pair.near));
  EXPECT_FALSE(isPseudoTerminalPath("/dev/null"));
  struct Case {
    SerialLineSettings settings;
    speed_t speed;
  };
  for (const auto& c : {Case{pressure_valve::kLineSettings, B19200}, Case{pressure_manometer::kLineSettings, B4800}}) {
    SystemSerialPortConnectionFactory factory;
    auto connection = factory.create(pair.near);
    ASSERT_TRUE(connection->openReadWrite());
    connection->configure(c.settings);
    const int fd = ::open(pair.near.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios seen{};
    ASSERT_EQ(tcgetattr(fd, &seen), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&seen), c.speed);
    EXPECT_EQ(seen.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(seen.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(seen.c_iflag & (IXON | IXOFF), 0u);
    connection->close();
  }
}

TEST_F(SerialLinkTest, ReadsAreBoundedAndLoggedWithTheirBytes) {
  testing::LogCapture log(zelvoLog());
  SystemSerialPortConnectionFactory factory;
  auto connection = factory.create(pair.near);
  ASSERT_TRUE(connection->openReadWrite());
  connection->configure(pressure_valve::kLineSettings);
  const auto started = SteadyTime::now();
  EXPECT_TRUE(connection->read(1, 500ms).empty());
  EXPECT_GE(SteadyTime::now() - started, 480ms);
  EXPECT_TRUE(log.contains("[pressure-serial][" + pair.near + "] read resultBytes=0 data="));
  EXPECT_TRUE(log.contains("[pressure-serial][" + pair.near + "] configure baud=19200 dtr=false rts=false started"));

  // Six bytes of nine arrive: they are returned after the time-out.
  const int far = ::open(pair.far.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  const std::uint8_t six[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(::write(far, six, sizeof six), 6);
  const auto partial = SteadyTime::now();
  EXPECT_EQ(connection->read(9, 700ms), (SerialBytes{1, 2, 3, 4, 5, 6}));
  EXPECT_GE(SteadyTime::now() - partial, 650ms);
  ::close(far);

  const std::vector<std::uint8_t> forty(40, 0x11);
  EXPECT_EQ(connection->write(forty, 1600ms), 40);
  EXPECT_TRUE(log.contains("write requestedBytes=40 timeoutMs=1600 data=" + hexBytes(forty)));
  EXPECT_TRUE(hexBytes(forty).ends_with(" ..."));
}

TEST_F(SerialLinkTest, AFailedOpenAnswersFalseWithItsReason) {
  auto connection = makeTermiosSerialPortConnection(pair.near + "-missing");
  EXPECT_FALSE(connection->openReadWrite());
  EXPECT_EQ(connection->lastErrorMessage(), "No such file or directory (2)");

  auto valve = valveDriver();
  // libserialport refuses the name itself, with the system's reason.
  EXPECT_EQ(failureOf([&] { valve->connectNow("/dev/quantorium-no-such-port", 3); }),
            "SerialPortError: No such file or directory, errno = 2");
  EXPECT_EQ(failureOf([&] { valve->setPressureKpaNow(10); }), "Pressure valve is not connected");
}

TEST_F(SerialLinkTest, TheLibraryIsLinkedAndItsPathVariableIgnored) {
  ::setenv("LIBSERIALPORT_PATH", "/nonexistent/quantorium/libserialport", 1);
  EXPECT_NO_THROW(listLibSerialPorts());
  PressureResponderProcess responder(pair.far, "valve");
  ASSERT_TRUE(responder.ready);
  auto valve = valveDriver();
  valve->connectNow(pair.near, 3);
  EXPECT_NO_THROW(valve->setPressureKpaNow(150));
  ::unsetenv("LIBSERIALPORT_PATH");
}

TEST_F(SerialLinkTest, ValveCommandExchangeOverThePair) {
  struct Case {
    std::string script;
    std::string failure;  // empty: accepted
    std::size_t framesSent;
  };
  for (const auto& c : std::vector<Case>{
           {"ok", "", 1},
           {"silence", "", 2},  // the second attempt is answered
           {"silence,silence", "No pressure valve response received", 2},
           {"nak", "Pressure valve rejected the command", 1},
           {"unexpected", "Unexpected pressure valve response: 65", 1},
           {"short,short", "No pressure valve response received", 2},
       }) {
    SCOPED_TRACE(c.script);
    PressureResponderProcess responder(pair.far, "valve", c.script);
    ASSERT_TRUE(responder.ready);
    auto valve = valveDriver();
    valve->connectNow(pair.near, 3);
    const auto started = SteadyTime::now();
    const auto text = failureOf([&] { valve->setPressureKpaNow(150); });
    EXPECT_EQ(text, c.failure.empty() ? "no failure" : c.failure);
    if (c.failure == "No pressure valve response received") EXPECT_GE(SteadyTime::now() - started, 950ms);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(responder.waitForReceived(c.framesSent));
    EXPECT_EQ(responder.received().size(), c.framesSent);
    EXPECT_EQ(responder.received()[0], "02 25 64 89");
    valve->disconnectNow();
  }
}

TEST_F(SerialLinkTest, ALateAnswerDoesNotAnswerTheNextCommand) {
  // The first frame is answered after both attempts gave up; the next command must read its own
  // answer (here: an unexpected byte), not the stale ACK.
  PressureResponderProcess responder(pair.far, "valve", "late:1800,nak,unexpected");
  ASSERT_TRUE(responder.ready);
  auto valve = valveDriver();
  valve->connectNow(pair.near, 3);
  EXPECT_EQ(failureOf([&] { valve->setPressureKpaNow(150); }), "No pressure valve response received");
  std::this_thread::sleep_for(700ms);  // the late ACK and the NAK of the second attempt arrive
  EXPECT_EQ(failureOf([&] { valve->stopNow(); }), "Unexpected pressure valve response: 65");
  ASSERT_TRUE(responder.waitForReceived(3));
  EXPECT_EQ(responder.received()[2], "02 26 00 26");
}

// Holds the reading thread up after a read that found nothing, as a busy computer does between a
// read's time-out and the next step: an answer may arrive meanwhile.
class HeldUpConnection : public SerialPortConnection {
 public:
  explicit HeldUpConnection(std::unique_ptr<SerialPortConnection> inner) : _inner(std::move(inner)) {}
  const std::string& portName() const override { return _inner->portName(); }
  bool openReadWrite() override { return _inner->openReadWrite(); }
  void configure(const SerialLineSettings& s) override { _inner->configure(s); }
  SerialBytes read(int count, std::chrono::milliseconds timeout) override {
    auto bytes = _inner->read(count, timeout);
    if (bytes.empty()) std::this_thread::sleep_for(300ms);
    return bytes;
  }
  int write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) override {
    return _inner->write(bytes, timeout);
  }
  void flush(SerialBuffers buffers) override { _inner->flush(buffers); }
  void close() override { _inner->close(); }
  std::optional<std::string> lastErrorMessage() const override { return _inner->lastErrorMessage(); }

 private:
  std::unique_ptr<SerialPortConnection> _inner;
};

class HeldUpFactory : public SystemSerialPortConnectionFactory {
 public:
  std::unique_ptr<SerialPortConnection> create(const std::string& portName) const override {
    return std::make_unique<HeldUpConnection>(SystemSerialPortConnectionFactory::create(portName));
  }
};

// An answer the valve gave is taken, however late within the exchange it comes, and only by the
// command it answers: a set whose first frame is answered after the second went out, then a stop
// the valve rejects.
TEST_F(SerialLinkTest, AnAnswerThatCameIsTakenByTheCommandItAnswers) {
  struct Case {
    std::string name;
    std::string script;
    bool heldUp;                // the thread is held up after a read that found nothing
    std::string setFailure;     // empty: accepted
    std::string stopFailure;
  };
  for (const auto& c : std::vector<Case>{
           // Arrives while the thread is held up after the first read: before the second frame goes out.
           {"just after the first read", "late:560,silence,ok", true, "", ""},
           // The busy computer's figure: 1.15 s after the frame, past a second read of 500 ms.
           {"past a second read of 500 ms", "late:1150,silence,ok", false, "", ""},
           // The second frame's answer comes 250 ms after the first's: it is not the stop's.
           {"the second frame's answer", "late:800,late:250,nak", false, "", "Pressure valve rejected the command"},
       }) {
    SCOPED_TRACE(c.name);
    PressureResponderProcess responder(pair.far, "valve", c.script);
    ASSERT_TRUE(responder.ready);
    auto valve = c.heldUp ? valveDriver(std::make_shared<HeldUpFactory>()) : valveDriver();
    valve->connectNow(pair.near, 3);
    EXPECT_EQ(failureOf([&] { valve->setPressureKpaNow(150); }), c.setFailure.empty() ? "no failure" : c.setFailure);
    EXPECT_EQ(failureOf([&] { valve->stopNow(); }), c.stopFailure.empty() ? "no failure" : c.stopFailure);
    ASSERT_TRUE(responder.waitForReceived(3));
    // The stop sends its frame once more where the set's second answer was still awaited when its
    // first frame went out (the held-up thread's set ends late): that one answer went to the set's frame.
    auto heard = responder.received();
    if (heard.size() == 4 && heard.back() == "02 26 00 26") heard.pop_back();
    EXPECT_EQ(heard, (std::vector<std::string>{"02 25 64 89", "02 25 64 89", "02 26 00 26"}));
    valve->disconnectNow();
  }
}

// A set whose first frame is answered late, after the second went out, then a stop and a set of
// zero. The second frame's answer is still owed when the stop begins: it must not answer the stop,
// and the stop's own answer must not answer the set after it. Where the owed answer is later than
// the stop's wait for it, the first byte after the stop's frame is still the owed one.
TEST_F(SerialLinkTest, EachCommandIsDecidedOnlyByAnAnswerThatCanBeItsOwn) {
  const std::string refused = "Pressure valve rejected the command";
  const std::string unanswered = "No pressure valve response received";
  struct Case {
    std::string name;
    std::string script;
    std::string stopOutcome;  // "no failure" or the failure's text
    std::string zeroOutcome;
  };
  for (const auto& c : std::vector<Case>{
           {"800 then 250 ms late, the stop refused", "late:800,late:250,nak", refused, "no failure"},
           {"600 then 1000 ms late, the stop refused", "late:600,late:1000,nak", refused, "no failure"},
           // The owed answer comes after the stop's frame went out.
           {"600 then 1300 ms late, the stop refused", "late:600,late:1300,nak", refused, "no failure"},
           // The owed answer never comes: the stop's only answer is taken as the owed one, so
           // the stop is not known to be answered, and the zero is decided by its own answer.
           {"the second frame never answered", "late:600,silence,ok,silence,nak", unanswered, refused},
       }) {
    SCOPED_TRACE(c.name);
    PressureResponderProcess responder(pair.far, "valve", c.script);
    ASSERT_TRUE(responder.ready);
    auto valve = valveDriver();
    valve->connectNow(pair.near, 3);
    EXPECT_EQ(failureOf([&] { valve->setPressureKpaNow(150); }), "no failure");
    const auto stopStarted = SteadyTime::now();
    EXPECT_EQ(failureOf([&] { valve->stopNow(); }), c.stopOutcome);
    // Within the worker's 6 s for one command, also while it waits for what is owed.
    EXPECT_LT(SteadyTime::now() - stopStarted, 6000ms);
    EXPECT_EQ(failureOf([&] { valve->setPressureKpaNow(0); }), c.zeroOutcome);
    const auto& heard = responder.received();
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 3),
              (std::vector<std::string>{"02 25 64 89", "02 25 64 89", "02 26 00 26"}));
    EXPECT_EQ(heard.back(), "02 25 00 25");
    valve->disconnectNow();
  }
}

TEST_F(SerialLinkTest, ValveDriverStopsAndDisconnectsWithoutSendingWhenNotConnected) {
  PressureResponderProcess responder(pair.far, "valve");
  ASSERT_TRUE(responder.ready);
  auto valve = valveDriver();
  EXPECT_NO_THROW(valve->stopNow());
  EXPECT_NO_THROW(valve->disconnectNow());
  valve->connectNow(pair.near, 30);
  valve->stopNow();
  valve->disconnectNow();
  ASSERT_TRUE(responder.waitForReceived(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(responder.received(), (std::vector<std::string>{"02 26 00 26"}));
}

TEST_F(SerialLinkTest, ManometerReadingOverThePair) {
  struct Case {
    std::string script;
    QStringList extra;
    std::string outcome;  // the reading, or the failure text
    std::size_t commandsSent;
  };
  for (const auto& c : std::vector<Case>{
           {"", {}, "123.4", 2},
           {"badcrc,badcrc", {}, "123.4", 2},  // the answers' check bytes are not examined
           {"", {"--value", "000000 73 d2 00"}, "1234.0", 2},  // short form 12.34, unit x100
           {"silence", {}, "Unexpected manometer value response length: 0", 1},
           {"short", {}, "Unexpected manometer value response length: 5", 1},
           {"ok,short", {}, "Unexpected manometer unit response length: 5", 2},
           {"", {"--unit", "000000000000 ff 1a 00"}, "Unsupported manometer unit: 26", 2},
       }) {
    SCOPED_TRACE(c.script + " " + c.extra.join(" ").toStdString());
    PressureResponderProcess responder(pair.far, "manometer", c.script, c.extra);
    ASSERT_TRUE(responder.ready);
    auto manometer = manometerDriver();
    manometer->connectNow(pair.near);
    std::string outcome;
    try {
      outcome = formatDouble(manometer->readPressureKpaNow());
    } catch (const std::exception& failure) {
      outcome = failure.what();
    }
    EXPECT_EQ(outcome, c.outcome);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(responder.waitForReceived(c.commandsSent));
    EXPECT_EQ(responder.received().size(), c.commandsSent);
    EXPECT_EQ(responder.received()[0], "fe 00 3d");
    if (c.commandsSent == 2) EXPECT_EQ(responder.received()[1], "fe f2 ed 35 00 47");
    manometer->disconnectNow();
  }
}

TEST_F(SerialLinkTest, TheWorkerFormOfTheReadingFailsAtAShortWrite) {
  PressureResponderProcess responder(pair.far, "manometer");
  ASSERT_TRUE(responder.ready);
  ShortWritingFactory factory;
  auto connection = factory.create(pair.near);
  ASSERT_TRUE(connection->openReadWrite());
  connection->configure(pressure_manometer::kLineSettings);
  EXPECT_EQ(failureOf([&] { pressure_manometer::readPressureKpa(*connection, pressure_manometer::ReadingForm::worker); }),
            "Could not write complete manometer value command");
}

TEST_F(SerialLinkTest, SimulatedPortsDriveTheSimulatedPairOnlyWhileSimulationIsOn) {
  bool simulated = true;
  SerialPressureValveController valve(
      std::make_shared<SimulatedPressurePorts>(registry, SimulatedPressureDevice::valve, [&] { return simulated; }));
  auto pairOfValve = registry.pairForValvePort(SimulatedPressureHardwareRegistry::kValvePort);
  valve.connectNow(std::string(SimulatedPressureHardwareRegistry::kValvePort), 3);
  EXPECT_EQ(pairOfValve->attachedValveCount(), 1);
  valve.setPressureKpaNow(120);
  EXPECT_EQ(pairOfValve->targetPressureKpa(), 120);
  // Above the range: refused like real hardware, the target stays.
  EXPECT_EQ(failureOf([&] { valve.setPressureKpaNow(301); }), "Pressure 301.00 kPa exceeds selected valve range 3 bar");
  EXPECT_EQ(pairOfValve->targetPressureKpa(), 120);
  valve.stopNow();
  EXPECT_EQ(pairOfValve->targetPressureKpa(), 0);
  valve.disconnectNow();
  EXPECT_EQ(pairOfValve->attachedValveCount(), 0);

  simulated = false;
  EXPECT_NE(failureOf([&] { valve.connectNow(std::string(SimulatedPressureHardwareRegistry::kValvePort), 3); }),
            "no failure");
  EXPECT_EQ(pairOfValve->attachedValveCount(), 0);
}

}  // namespace
}  // namespace quantorium
