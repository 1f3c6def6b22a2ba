/*
 * Checks TesmarDeviceCubit, which holds one device, forwards actions to it and publishes the
 * resulting state. The rules for guarding connect are tested on a hand-written device that can be
 * held up or made to throw. The remaining tests use an emulator process that a hub has discovered
 * and connected, so actions travel through the holder to real commands. In those tests
 * connectedEmulator() has to run first, because it creates the hub whose registry is consulted
 * later.
 */
#include "hub/tesmar_device_cubit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fake_tesmar_device.h"
#include "foundation/named_loggers.h"
#include "hub_test_support.h"
#include "log_capture.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::await;
using testing::EmulatorProcess;
using testing::Pending;
using testing::pumpUntil;

// Counts connects; a connect waits for the gate when there is one, and throws when told to.
class CountingDevice final : public testing::FakeTesmarDevice {
 public:
  using FakeTesmarDevice::FakeTesmarDevice;
  // Counts before it can throw or wait, so failed and unfinished attempts are included. As this is
  // a coroutine, the exception reaches whoever awaits the task.
  DeviceTask<ConnectCommandSuccess> connect() override {
    ++connects;
    if (throws) throw std::runtime_error("socket layer broke");
    if (gate) {
      auto waiting = gate->future();
      co_await std::move(waiting);
    }
    co_return Success(ConnectCommandSuccess::connected);
  }
  int connects = 0;
  bool throws = false;
  // Null means that connect does not wait. When set, connect stays suspended until the test
  // completes it.
  std::shared_ptr<Completer<bool>> gate;
};

// Turns a refused creation into an exception with its message, so a test stops there instead of
// going on without a holder. Not meant for a powered-off device, which is always refused.
std::shared_ptr<TesmarDeviceCubit> holderOf(std::shared_ptr<TesmarDevice> device) {
  auto made = TesmarDeviceCubit::create(std::move(device));
  if (made.isFailure()) throw std::runtime_error(*made.failure());
  return made.value();
}

TEST(TesmarDeviceCubitRulesTest, ConnectIsGuardedAndAPoweredOffDeviceHasNoHolder) {
  auto poweredOff = std::make_shared<CountingDevice>("TSM-9", "10.0.0.9", 4000, TesmarState::poweredOff);
  const auto refused = TesmarDeviceCubit::create(poweredOff);
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(*refused.failure(), "Tesmar device TSM-9 is powered off, cannot create state.");

  struct Case {
    TesmarState state;
    TesmarDeviceStateKind kind;
  };
  // A device whose state is connected but which is not wrapped in a ConnectedTesmarDevice is shown
  // as connecting, because its properties are not there yet. The wrapped one further down is shown
  // as connected.
  for (const auto& c : {Case{TesmarState::available, TesmarDeviceStateKind::available},
                        Case{TesmarState::connecting, TesmarDeviceStateKind::connecting},
                        Case{TesmarState::connected, TesmarDeviceStateKind::connecting},
                        Case{TesmarState::stale, TesmarDeviceStateKind::stale}}) {
    auto device = std::make_shared<CountingDevice>("TSM-1", "10.0.0.1", 4000, c.state);
    EXPECT_EQ(holderOf(device)->state().kind(), c.kind) << textOf(c.state);
  }

  // Connected and wrapped: a connect does not reach the device.
  auto inner = std::make_shared<CountingDevice>("TSM-1", "10.0.0.1", 4000, TesmarState::connected);
  auto wrapped = std::make_shared<ConnectedTesmarDevice>(std::shared_ptr<TesmarDevice>(inner), ConnectedDeviceProperties{});
  auto connected = holderOf(wrapped);
  EXPECT_EQ(connected->state().kind(), TesmarDeviceStateKind::connected);
  EXPECT_EQ(connected->state().id(), "TSM-1");
  EXPECT_TRUE(await(connected->connect()).isSuccess());
  EXPECT_EQ(inner->connects, 0);

  // Two connects in a row: the device is asked once while the first runs.
  auto available = std::make_shared<CountingDevice>("TSM-2", "10.0.0.2", 4000, TesmarState::available);
  available->gate = std::make_shared<Completer<bool>>();
  auto holder = holderOf(available);
  // The first connect is suspended at the gate. The second must finish while the gate is still
  // closed, which shows that it was turned away and not queued.
  Pending first(holder->connect());
  Pending second(holder->connect());
  EXPECT_TRUE(second.done());
  EXPECT_EQ(available->connects, 1);
  available->gate->complete(true);
  ASSERT_TRUE(first.waitDone());

  // A connect that throws lets the exception through and frees the guard.
  available->gate.reset();
  available->throws = true;
  EXPECT_THROW(testing::runTask([&]() -> QCoro::Task<> { (void)co_await holder->connect(); }()), std::runtime_error);
  available->throws = false;
  EXPECT_TRUE(await(holder->connect()).isSuccess());
  // One call was held at the gate, one threw and one succeeded, which makes three. Had the guard
  // stayed set after the exception, the last call would not have reached the device and the count
  // would be 2.
  EXPECT_EQ(available->connects, 3);
}

// Members are destroyed in reverse order, so the hub goes before the scan, the clock and the
// connections it was given.
class TesmarDeviceCubitTest : public ::testing::Test {
 protected:
  TesmarDeviceCubitTest() {
    root = testing::testFolder("device-cubit");
    connections = testing::loopbackConnections();
  }
  ~TesmarDeviceCubitTest() override {
    // The hub's repository may still be writing its file while the members go.
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which matters
    // because an exception leaving a destructor ends the program.
    fs::remove_all(root, ignored);
  }

  // The emulator as the hub holds it once it has connected.
  std::shared_ptr<ConnectedTesmarDevice> connectedEmulator(const EmulatorProcess& emulator) {
    auto repository = std::make_shared<StaleDeviceRepository>(
        root / "temp" / "connected_devices.json", TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(repository, {connections.get(), &hubClock, &Clock::system(), scan});
    // Hands the device to the hub without a search, and the registry is expected to hold it
    // directly afterwards.
    scan->publish({{"127.0.0.1", "emu.local", "EMU-0001", "127.0.0.1", "Emu", emulator.tcpPort, false}});
    auto available = hub->registry().find("EMU-0001");
    if (!available) return nullptr;
    auto holder = holderOf(available);
    EXPECT_EQ(holder->state().kind(), TesmarDeviceStateKind::available);
    // Both connects start before either is awaited. The test that counts command 105 relies on
    // this to show that only one connection was opened.
    Pending first(holder->connect());
    Pending second(holder->connect());
    if (!first.waitDone() || !second.waitDone() || first.value().isFailure()) return nullptr;
    holder->close();
    // The hub replaces the registry entry with the wrapped device some time after the connect has
    // succeeded. Null is returned if that does not happen, and the callers assert on it.
    if (!pumpUntil([&] { return std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find("EMU-0001")) != nullptr; }))
      return nullptr;
    return std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find("EMU-0001"));
  }

  // Returns the total since the emulator started, not since the last call, because the output is
  // kept in a member. It needs an emulator started with --log-commands; the short pumping lets the
  // latest lines arrive.
  int commandsAnswered(EmulatorProcess& emulator, int code) {
    testing::pumpFor(30ms);
    output += emulator.readOutput();
    const auto codes = testing::codesOf(testing::loggedCommands(output));
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
  }

  fs::path root;
  std::unique_ptr<GlobalDeviceConnections> connections;
  VirtualClock hubClock;
  std::shared_ptr<testing::ScriptedScan> scan = std::make_shared<testing::ScriptedScan>();
  std::shared_ptr<TesmarConnectionHub> hub;
  QString output;
};

TEST_F(TesmarDeviceCubitTest, ConnectsRenamesZeroesSetsTheClockAndDisconnectsAnEmulatedDevice) {
  EmulatorProcess emulator({"--log-commands"});
  ASSERT_TRUE(emulator.ready);
  auto device = connectedEmulator(emulator);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(commandsAnswered(emulator, 105), 1) << "two connects in a row open one connection";

  auto holder = holderOf(device);
  std::vector<TesmarDeviceState> states;
  Subscription recording = holder->stream().listen([&](const TesmarDeviceState& s) { states.push_back(s); });
  ASSERT_EQ(holder->state().kind(), TesmarDeviceStateKind::connected);
  EXPECT_TRUE(await(holder->connect()).isSuccess());
  // Still 1 as a running total, so the connect just made sent nothing.
  EXPECT_EQ(commandsAnswered(emulator, 105), 1) << "a connected device is not connected again";

  ASSERT_TRUE(await(holder->setDeviceName("Left mat")).isSuccess());
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().connectedDevice()->name(), "Left mat");
  const auto readBack = await(holder->getDeviceName());
  ASSERT_TRUE(readBack.isSuccess());
  EXPECT_EQ(readBack.value(), "Left mat");

  // Remembers how many states came before, so that those caused by the rename are not taken for
  // zeroing states.
  const auto before = states.size();
  ASSERT_TRUE(await(holder->zero()).isSuccess());
  EXPECT_EQ(commandsAnswered(emulator, 1), 1);
  EXPECT_GT(states.size(), before) << "zeroing and zeroed each show";
  EXPECT_EQ(device->properties().zeroingState, ZeroingState::zeroed);

  // The value is in microseconds, 1.8 billion seconds after the epoch. The device clock keeps
  // running between setting and reading, hence the tolerance of 5'000'000 microseconds, or 5 s.
  const auto instant = DateTime::utc(1'800'000'000'000'000);
  ASSERT_TRUE(await(holder->setDateTime(instant)).isSuccess());
  const auto clock = await(holder->getDateTime());
  ASSERT_TRUE(clock.isSuccess());
  EXPECT_LT(std::llabs(clock.value().microsecondsSinceEpoch() - instant.microsecondsSinceEpoch()), 5'000'000);

  ASSERT_TRUE(await(holder->disconnect()).isSuccess());
  // The registry is asked anew on each turn, as the hub may put another object under the id when
  // the device is disconnected.
  ASSERT_TRUE(pumpUntil([&] { return hub->registry().find("EMU-0001")->state() == TesmarState::available; }));
  EXPECT_FALSE(holder->state().failure().has_value());
  holder->close();
}

TEST_F(TesmarDeviceCubitTest, AFailedActionIsCarriedIntoTheStateUntilTheNextAction) {
  // Each of the five options spoils the command behind one of the five actions below. Refusing 321
  // does not keep the device from connecting, since a clock that cannot be set does not end the
  // hub's reading of properties.
  EmulatorProcess emulator({"--wrong-code", "203", "--refuse", "1:1", "--refuse", "321:1", "--refuse", "93:1",
                            "--refuse", "94:1"});
  ASSERT_TRUE(emulator.ready);
  auto device = connectedEmulator(emulator);
  ASSERT_NE(device, nullptr);
  auto holder = holderOf(device);
  std::vector<TesmarDeviceState> states;
  Subscription recording = holder->stream().listen([&](const TesmarDeviceState& s) { states.push_back(s); });

  struct Case {
    const char* action;
    std::function<DeviceTask<>()> run;
  };
  const std::vector<Case> cases = {
      {"setDeviceName", [&] { return holder->setDeviceName("Right mat"); }},
      {"zero", [&] { return holder->zero(); }},
      {"setDateTime", [&] { return holder->setDateTime(DateTime::utc(1'800'000'000'000'000)); }},
      {"restart", [&] { return holder->restart(); }},
      {"powerOff", [&] { return holder->powerOff(); }},
  };
  // Every case leaves a failure and then clears it with a successful read of the name, so a
  // failure found in the next round cannot be a leftover.
  for (const auto& c : cases) {
    ASSERT_TRUE(await(c.run()).isFailure()) << c.action;
    const auto& failure = holder->state().failure();
    ASSERT_TRUE(failure.has_value()) << c.action;
    EXPECT_EQ(failure->action, c.action);
    EXPECT_FALSE(failure->message.empty());
    EXPECT_EQ(states.back().failure(), failure) << "listeners see it";
    // The next action starts without it.
    ASSERT_TRUE(await(holder->getDeviceName()).isSuccess()) << c.action;
    EXPECT_FALSE(holder->state().failure().has_value()) << c.action;
  }
  EXPECT_EQ(device->name(), "Emulator") << "a refused rename keeps the old name";
  // Neither the refused restart nor the refused power-off may change the state of a device that is
  // still there.
  EXPECT_EQ(device->state(), TesmarState::connected);
  (void)await(holder->disconnect());
  holder->close();
}


// An idle device whose process ends, and comes back on the same ports: the card of the lost
// device connects it again, and it answers.
TEST_F(TesmarDeviceCubitTest, AnIdleDeviceThatVanishesAndComesBackIsConnectedByItsLostCard) {
  auto emulator = std::make_unique<EmulatorProcess>();
  ASSERT_TRUE(emulator->ready);
  // Both ports are noted before the process ends, so that the new one can be started where the hub
  // expects the device.
  const auto tcp = std::to_string(emulator->tcpPort);
  const auto udp = std::to_string(emulator->udpPort);
  ASSERT_NE(connectedEmulator(*emulator), nullptr);
  emulator.reset();
  std::shared_ptr<TesmarDevice> lost;
  ASSERT_TRUE(pumpUntil([&] {
    // Every turn moves the hub's clock by 500 ms, so waits that depend on it run out while the
    // pumping handles real socket events.
    hubClock.advance(std::chrono::milliseconds(500));
    lost = hub->registry().find("EMU-0001");
    return lost && lost->state() == TesmarState::stale;
  }, 60s)) << "the device is lost";
  EmulatorProcess back({"--tcp-port", tcp, "--udp-port", udp});
  ASSERT_TRUE(back.ready);
  auto card = holderOf(lost);
  ASSERT_EQ(card->state().kind(), TesmarDeviceStateKind::stale);
  ASSERT_TRUE(await(card->connect()).isSuccess());
  // Looks at the registry and not at the card, because the reconnected device may be a different
  // object from the lost one the card holds.
  ASSERT_TRUE(pumpUntil([&] { return hub->registry().find("EMU-0001")->state() == TesmarState::connected; }, 30s))
      << "connected again";
  // Uses a new holder on the current entry. A successful read shows that the connection carries
  // commands and is not merely marked as connected.
  EXPECT_TRUE(await(holderOf(hub->registry().find("EMU-0001"))->getDeviceName()).isSuccess()) << "and it answers";
  card->close();
}

}  // namespace
}  // namespace quantorium
