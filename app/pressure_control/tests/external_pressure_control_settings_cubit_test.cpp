// The settings state of the pressure hardware over scripted controllers: edits, the pause before a
// configuration write, auto-detection that keeps the ports it had, pressure tests, the poll, and a
// shutdown that fails.
#include <gtest/gtest.h>

#include <set>

#include "pressure_control/external_pressure_control_settings_cubit.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::Pending;
using testing::runTask;
using Calls = std::vector<std::string>;
using Display = ManometerDisplayStatus;

// One record shared by both fake controllers and the test body. The fakes hold it by reference and
// look at it on each call, so a test can change a failure, a port set or the reading halfway
// through and the next call follows it.
struct Bench {
  Calls calls;
  std::set<std::string> manometerOn;
  std::set<std::string> valveOn;
  std::vector<std::string> ports;
  std::optional<std::string> readFailure;
  std::optional<std::string> stopFailure;
  // While set, a manometer reading is logged and then hangs until the completer is completed,
  // which lets a test catch a reading in flight.
  std::optional<Completer<bool>> heldRead;
  // A quarter is exact in binary, so the tests can compare the reading with plain equality.
  double reading = 70.25;
};

// Stands in for the valve driver and for its port search at once. Commands go into the shared log
// in the order they arrive, which is how the shutdown test checks that zeroing comes before
// stopping.
class ScriptedValve : public PressureValveController, public PressurePortProbe {
 public:
  explicit ScriptedValve(Bench& bench) : _b(bench) {}
  QCoro::Task<> connect(std::string port, double) override {
    _b.calls.push_back("connect valve " + port);
    co_return;
  }
  QCoro::Task<> setPressureKpa(double kPa) override {
    _b.calls.push_back("set " + formatDouble(kPa));
    co_return;
  }
  QCoro::Task<> stop() override {
    _b.calls.push_back("stop");
    // The call is logged before this throw, so a stop that fails still shows in the log.
    if (_b.stopFailure) throw ExternalPressureControlException(*_b.stopFailure);
    co_return;
  }
  QCoro::Task<> disconnect() override {
    _b.calls.push_back("disconnect valve");
    co_return;
  }
  // The port list comes from this fake alone, since the manometer's one returns an empty list. A
  // manometer found on /dev/pts/4 was therefore probed on a port that the valve's side listed.
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>(_b.ports); }
  QCoro::Task<bool> probePort(std::string port) override { co_return _b.valveOn.contains(port); }

 private:
  Bench& _b;
};

class ScriptedManometer : public PressureManometerController, public PressurePortProbe {
 public:
  explicit ScriptedManometer(Bench& bench) : _b(bench) {}
  QCoro::Task<> connect(std::string) override { co_return; }
  // Logs first, then waits, then decides the outcome. Failure and value are read after the wait,
  // so a held reading ends with whatever the bench says when it is released, not when it began.
  QCoro::Task<double> readPressureKpa() override {
    auto& b = _b;
    b.calls.push_back("read");
    if (b.heldRead) co_await b.heldRead->future();
    if (b.readFailure) throw ExternalPressureControlException(*b.readFailure);
    co_return b.reading;
  }
  QCoro::Task<> disconnect() override { co_return; }
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>{}; }
  QCoro::Task<bool> probePort(std::string port) override { co_return _b.manometerOn.contains(port); }

 private:
  Bench& _b;
};

// A switched-on section with a 3 bar valve and two ports that the detection test never lists, so a
// port kept from here can't be mistaken for one that was found.
ExternalPressureControlAppConfig benchSection() {
  return {.enabled = true, .valveSerialPort = "/dev/ttyUSB0", .valveMaxPressureBar = 3,
          .manometerSerialPort = "/dev/ttyUSB1"};
}

class ExternalPressureControlSettingsCubitTest : public ::testing::Test {
 protected:
  // Builds a new repository and cubit over the same bench and clock. A second call in one test
  // repoints the repository member to the newer one, while the log and the list of writes go on
  // being shared.
  std::shared_ptr<ExternalPressureControlSettingsCubit> make(ExternalPressureControlAppConfig section = benchSection()) {
    repository = ExternalPressureControlRepository::create(std::make_shared<ScriptedValve>(bench),
                                                           std::make_shared<ScriptedManometer>(bench), section, clock);
    return ExternalPressureControlSettingsCubit::create(
        section, repository, clock, [this](ExternalPressureControlAppConfig written) -> QCoro::Task<Result<std::string>> {
          // Recorded before the failure check, so the list counts attempts, including those that
          // fail. The lambda captures the fixture, which must outlive any write still waiting.
          writes.push_back(written);
          if (writeFailure) co_return Failure(*writeFailure);
          co_return Success<>::empty();
        });
  }
  // Lets queued coroutines run before the log is taken, then leaves it empty, so each call returns
  // only what happened since the one before.
  Calls takeCalls() {
    testing::drainEvents();
    return std::exchange(bench.calls, {});
  }

  VirtualClock clock;
  // Declared ahead of the repository and so destroyed after it, because the fakes handed to the
  // repository keep a reference to this bench.
  Bench bench;
  std::shared_ptr<ExternalPressureControlRepository> repository;
  std::vector<ExternalPressureControlAppConfig> writes;
  std::optional<std::string> writeFailure;
};

TEST_F(ExternalPressureControlSettingsCubitTest, EditsReachTheRepositoryAtOnceAndTheFileOnceAfterAPause) {
  auto cubit = make();
  // A port typed by hand, key by key, with blanks around it.
  for (const std::string typed : {" /dev/p", " /dev/pts", " /dev/pts/7 "}) cubit->setValveSerialPort(typed);
  EXPECT_EQ(cubit->state().config.valveSerialPort, "/dev/pts/7");
  EXPECT_EQ(repository->config().valveSerialPort, "/dev/pts/7");
  EXPECT_TRUE(writes.empty());
  clock.advance(ExternalPressureControlSettingsCubit::kWritePause);
  testing::drainEvents();
  // Three edits inside one pause give a single write holding the last one, trimmed.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].valveSerialPort, "/dev/pts/7");

  // Only the valve sizes the driver knows, or none, are kept as the range.
  struct Case {
    double bar;
    bool kept;
  };
  // The order matters: 5 is refused right after 16 was kept, so the range must still read 16, and
  // 31 must leave the 0 before it. Zero stands for no range and is accepted.
  for (const auto& c : {Case{16, true}, Case{5, false}, Case{0, true}, Case{31, false}, Case{30, true}}) {
    const double before = cubit->state().config.valveMaxPressureBar;
    EXPECT_EQ(cubit->setValveMaxPressureBar(c.bar), c.kept) << c.bar;
    EXPECT_EQ(cubit->state().config.valveMaxPressureBar, c.kept ? c.bar : before) << c.bar;
  }

  // A failed write keeps the edited section and says why.
  writeFailure = "disk full";
  cubit->setEnabled(false);
  clock.advance(ExternalPressureControlSettingsCubit::kWritePause);
  testing::drainEvents();
  EXPECT_FALSE(cubit->state().config.enabled);
  EXPECT_EQ(cubit->state().message, "Error writing config file: disk full");
}

TEST_F(ExternalPressureControlSettingsCubitTest, AutoDetectionKeepsTheConfiguredPortsUntilNewOnesAreFound) {
  auto cubit = make();
  bench.ports = {"/dev/pts/3", "/dev/pts/4"};
  runTask(cubit->autoDetectPorts());
  EXPECT_EQ(cubit->state().config.valveSerialPort, "/dev/ttyUSB0");
  EXPECT_EQ(cubit->state().config.manometerSerialPort, "/dev/ttyUSB1");
  EXPECT_EQ(cubit->state().message, "Auto-detection completed. Manometer: not found; valve: not found");
  // The list of ports is refreshed even when no device answers on them.
  EXPECT_EQ(cubit->state().availablePorts, bench.ports);
  EXPECT_FALSE(cubit->state().isBusy);

  bench.manometerOn = {"/dev/pts/4"};
  runTask(cubit->autoDetectPorts());
  EXPECT_EQ(cubit->state().config.manometerSerialPort, "/dev/pts/4");
  EXPECT_EQ(cubit->state().config.valveSerialPort, "/dev/ttyUSB0");
  EXPECT_EQ(cubit->state().message, "Auto-detection completed. Manometer: /dev/pts/4; valve: not found");
  clock.advance(ExternalPressureControlSettingsCubit::kWritePause);
  testing::drainEvents();
  // The clock stands still across both detections, so one write carries the end result.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].manometerSerialPort, "/dev/pts/4");
}

TEST_F(ExternalPressureControlSettingsCubitTest, APressureTestShowsTargetReadingAndStartsThePoll) {
  auto disabled = make(benchSection().copyWith(false));
  runTask(disabled->testPressure(50));
  EXPECT_EQ(disabled->state().lastSetpointKpa, std::nullopt);
  EXPECT_EQ(disabled->state().manometerStatus, Display::noData);
  EXPECT_EQ(disabled->state().message, "External pressure control is disabled");
  EXPECT_TRUE(disabled->isPolling());
  takeCalls();
  clock.advance(3s);  // the poll's ticks do nothing while the control is off
  EXPECT_EQ(takeCalls(), Calls{});

  // The disabled cubit is still alive on the same clock, but its ticks add no calls to the log.
  auto cubit = make();
  runTask(cubit->testPressure(70));
  const auto& state = cubit->state();
  // Step 46 at 69 kPa makes a step 1.5 kPa, and 70 is not a multiple of that. The message below
  // still quotes the 70 that was asked for.
  EXPECT_EQ(state.lastSetpointKpa, 69) << "70 kPa on 3 bar is the valve's step 46";
  EXPECT_EQ(state.lastManometerPressureKpa, 70.25);
  EXPECT_EQ(state.manometerStatus, Display::hasData);
  EXPECT_EQ(state.message, "External pressure set to 70.00 kPa. Manometer measured 70.25 kPa");
  takeCalls();

  // A poll reading that fails stops the poll and clears the reading.
  bench.readFailure = "no answer";
  clock.advance(ExternalPressureControlSettingsCubit::kPollPeriod);
  testing::drainEvents();
  EXPECT_FALSE(cubit->isPolling());
  EXPECT_EQ(cubit->state().manometerStatus, Display::notResponding);
  EXPECT_EQ(cubit->state().lastManometerPressureKpa, std::nullopt);
  EXPECT_EQ(cubit->state().manometerMeasuredAt, std::nullopt);
  // Only the reading and its time are dropped; the valve's target outlives a silent manometer.
  EXPECT_EQ(cubit->state().lastSetpointKpa, 69);
}

// The target shown is the pressure of the step the valve was given, not the one asked for.
TEST_F(ExternalPressureControlSettingsCubitTest, TheValveTargetIsThePressureOfTheStepTheValveWasGiven) {
  struct Case {
    double rangeBar;
    double askedKpa;
    double givenKpa;
  };
  // 100 kPa is the whole 1 bar range and 0 is its bottom end on any range, so both come back
  // unchanged.
  for (const auto& c : std::vector<Case>{{10, 70, 65}, {3, 70, 69}, {1, 100, 100}, {30, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.rangeBar) + " bar, " + std::to_string(c.askedKpa) + " kPa");
    auto section = benchSection();
    section.valveMaxPressureBar = c.rangeBar;
    auto cubit = make(section);
    runTask(cubit->testPressure(c.askedKpa));
    EXPECT_EQ(cubit->state().lastSetpointKpa, c.givenKpa);
  }
}

TEST_F(ExternalPressureControlSettingsCubitTest, AManualReadingWaitsForThePollReadingInFlight) {
  auto cubit = make();
  // This first reading gets the poll going, so the held reading below can come from a tick.
  runTask(cubit->readManometer());
  takeCalls();
  bench.heldRead = Completer<bool>();
  clock.advance(ExternalPressureControlSettingsCubit::kPollPeriod);  // the poll's reading starts and hangs
  // The fake logs before it waits, so the hung reading is already visible here.
  EXPECT_EQ(takeCalls(), Calls{"read"});
  Pending manual(cubit->readManometer().then([] { return true; }));
  clock.advance(100ms);
  EXPECT_EQ(takeCalls(), Calls{});  // still waiting for the poll's reading
  // Taken out of the bench before it is completed, so the manual reading that follows finds
  // nothing to wait for.
  auto held = *std::exchange(bench.heldRead, std::nullopt);
  held.complete(true);
  testing::drainEvents();
  clock.advance(25ms);
  ASSERT_TRUE(manual.waitDone());
  // One further read: the manual request asks the device itself and does not reuse the poll's
  // result.
  EXPECT_EQ(takeCalls(), Calls{"read"});
  EXPECT_EQ(cubit->state().manometerStatus, Display::hasData);
}

TEST_F(ExternalPressureControlSettingsCubitTest, AShutdownZeroesAndStopsAndAFailedOneIsShown) {
  auto cubit = make();
  runTask(cubit->testPressure(70));
  takeCalls();
  EXPECT_TRUE(runTask(cubit->shutdownHardware()));
  EXPECT_FALSE(cubit->isPolling());
  const auto calls = takeCalls();
  // Stops the test here if the log is too short, since the next line steps two entries past its
  // beginning.
  ASSERT_GE(calls.size(), 2u);
  // Only the first two calls are pinned; what follows the stop is left open.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2), (Calls{"set 0.0", "stop"}));

  // Puts pressure on again after the shutdown, so the second one has something to stop. The
  // failure comes back as false and a message, not as an exception.
  runTask(cubit->testPressure(70));
  bench.stopFailure = "Pressure valve rejected the command";
  EXPECT_FALSE(runTask(cubit->shutdownHardware()));
  EXPECT_EQ(cubit->state().message, "Could not stop pressure valve: Pressure valve rejected the command");
}

TEST(ExternalPressureControlConfigurationFileTest, TheSectionIsWrittenIntoTheFileAndBecomesCurrent) {
  testing::TempDir folder("quantorium-pressure-config-");
  const auto path = folder.path() / "config.toml";
  auto config = std::make_shared<AppConfigHolder>(AppConfig::appConfigDefaults());
  auto write = ExternalPressureControlSettingsCubit::configurationFileWriter(config, path);
  // The empty first argument keeps the section enabled; the valve port and range differ from the
  // bench section, so defaults or stale values can't pass for the written ones.
  const auto section = benchSection().copyWith(std::nullopt, std::string("/dev/pts/9"), 16.0);
  ASSERT_TRUE(runTask(write(section)).isSuccess());
  // A holder of its own, so the section compared below comes from the disk and not from the one
  // the writer updated.
  AppConfigHolder reader;
  const auto read = AppConfig::loadAppConfigFromFilePath(path, reader);
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value().externalPressureControl, section);
  EXPECT_EQ(config->current()->externalPressureControl, section);

  // A folder where the file should be: the write fails and the process keeps its section.
  const auto blocked = folder.path() / "blocked.toml";
  // A directory at the target path makes the write fail without touching permissions.
  std::filesystem::create_directories(blocked);
  auto refused = ExternalPressureControlSettingsCubit::configurationFileWriter(config, blocked);
  EXPECT_TRUE(runTask(refused(benchSection())).isFailure());
  // The refused section has another port and range, so this would catch a holder updated before
  // the write had succeeded.
  EXPECT_EQ(config->current()->externalPressureControl, section);
}

}  // namespace
}  // namespace quantorium
