// The simulated pair behind the serial-port interface: the drivers run on it unchanged, and it
// answers only the frames a real device would accept.
#include "pressure_control/simulated_pressure_ports.h"

#include <gtest/gtest.h>

#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Drivers and bare connections act on one simulated pair, while the tests look at that same pair
// directly to see what arrived.
class SimulatedPressurePortsTest : public ::testing::Test {
 protected:
  // The flag is read through the fixture whenever the ports ask, so a test can switch simulation
  // off for ports it has already made.
  std::shared_ptr<SimulatedPressurePorts> ports(SimulatedPressureDevice device) {
    return std::make_shared<SimulatedPressurePorts>(registry, device, [this] { return enabled; });
  }

  VirtualClock clock;
  // Zero noise makes readings follow the chamber exactly, so single readings can be compared. The
  // order of these members matters: the registry needs the clock, and the pair comes from the
  // registry.
  SimulatedPressureHardwareRegistry registry{[] { return ManometerNoise{0, 0}; }, clock};
  std::shared_ptr<SimulatedPressureHardwarePair> pair = registry.pairForValvePort(SimulatedPressureHardwareRegistry::kValvePort);
  bool enabled = true;
  const std::string valvePort{SimulatedPressureHardwareRegistry::kValvePort};
  const std::string manometerPort{SimulatedPressureHardwareRegistry::kManometerPort};
};

// The valve regulates to the pressure the driver asked for, not to the coarser step of its frame
// (70 kPa on 3 bar is step 46, which alone would mean 69 kPa).
TEST_F(SimulatedPressurePortsTest, TheDriversRunOnTheSimulatedPairAsOnAPort) {
  SerialPressureValveController valve(ports(SimulatedPressureDevice::valve));
  // The two drivers know nothing of each other; what the valve sets reaches the manometer through
  // the shared pair alone.
  SerialPressureManometerController manometer(ports(SimulatedPressureDevice::manometer));
  valve.connectNow(valvePort, 3);
  manometer.connectNow(manometerPort);
  EXPECT_EQ(pair->attachedValveCount(), 1);
  EXPECT_EQ(pair->attachedManometerCount(), 1);

  valve.setPressureKpaNow(70);
  EXPECT_EQ(pair->targetPressureKpa(), 70);
  clock.advance(250ms);  // 45 kPa up the ramp
  EXPECT_NEAR(manometer.readPressureKpaNow(), 45, 1e-6);
  // Another second would allow 180 kPa more, but the ramp ends at the target of 70.
  clock.advance(1s);
  EXPECT_NEAR(manometer.readPressureKpaNow(), 70, 1e-6);

  valve.stopNow();
  EXPECT_EQ(pair->targetPressureKpa(), 0);
  valve.disconnectNow();
  manometer.disconnectNow();
  EXPECT_FALSE(pair->isInUse());
}

// The last byte of a frame is the sum of the command and step bytes: 0x25 + 0x64 = 0x89. Step 0xC9
// is 201 and carries a correct sum, 0xEE, so it is refused for its range alone.
TEST_F(SimulatedPressurePortsTest, TheValveAcknowledgesOnlyFramesItCanCarryOut) {
  struct Case {
    const char* what;
    SerialBytes frame;
    std::optional<double> announced;
    std::uint8_t answer;
    double target;  // the pair's target afterwards, from 20 kPa
  };
  for (const auto& c : std::vector<Case>{
           {"a set frame with its pressure", {0x02, 0x25, 0x64, 0x89}, 150, pressure_valve::kAck, 150},
           {"step 0 means no pressure on any range", {0x02, 0x25, 0x00, 0x25}, std::nullopt, pressure_valve::kAck, 0},
           {"the stop frame", {0x02, 0x26, 0x00, 0x26}, std::nullopt, pressure_valve::kAck, 0},
           {"a step without its pressure", {0x02, 0x25, 0x64, 0x89}, std::nullopt, pressure_valve::kNak, 20},
           {"a wrong check byte", {0x02, 0x25, 0x64, 0x88}, 150, pressure_valve::kNak, 20},
           {"a step above 200", {0x02, 0x25, 0xC9, 0xEE}, 150, pressure_valve::kNak, 20},
           {"an unknown command", {0x02, 0x27, 0x00, 0x27}, std::nullopt, pressure_valve::kNak, 20},
           {"half a frame", {0x02, 0x25}, 150, pressure_valve::kNak, 20},
       }) {
    SCOPED_TRACE(c.what);
    // Starting from 20 kPa tells a refused frame, which leaves 20, from an accepted one that sets
    // 0.
    pair->setTargetPressureKpa(20);
    // A new connection for each case keeps a pressure announced in one case from counting in the
    // next.
    auto connection = ports(SimulatedPressureDevice::valve)->create(valvePort);
    ASSERT_TRUE(connection->openReadWrite());
    // The announcement has to come before the write, because the frame is judged together with it.
    if (c.announced) connection->announceValue(*c.announced);
    // A refused frame still counts as fully written; the refusal shows only in the answer byte.
    EXPECT_EQ(connection->write(c.frame, 1600ms), static_cast<int>(c.frame.size()));
    EXPECT_EQ(connection->read(4, 500ms), SerialBytes{c.answer});
    EXPECT_EQ(pair->targetPressureKpa(), c.target);
  }
}

// An answer waits for its reader; a flushed input drops it, as on a wire.
TEST_F(SimulatedPressurePortsTest, TheManometerAnswersItsTwoCommandsAndNothingElse) {
  // One second is enough for the ramp, as 100 kPa take about 0.56 s.
  pair->setTargetPressureKpa(100);
  clock.advance(1s);
  auto connection = ports(SimulatedPressureDevice::manometer)->create(manometerPort);
  ASSERT_TRUE(connection->openReadWrite());
  connection->write(pressure_manometer::readValueCommand(), 300ms);
  const auto value = connection->read(9, 700ms);
  EXPECT_DOUBLE_EQ(pressure_manometer::decodePressureValue(value), 100);
  connection->write(pressure_manometer::readUnitCommand(), 600ms);
  // A factor of 1 means the value decoded above is already in kPa.
  EXPECT_EQ(pressure_manometer::unitToKpaFactor(pressure_manometer::decodeUnit(connection->read(9, 700ms))), 1);

  // The right last byte is 0x3D. The manometer stays silent on a bad command, whereas the valve
  // answers with a NAK.
  connection->write(std::vector<std::uint8_t>{0xFE, 0x00, 0x3C}, 300ms);  // wrong check byte
  EXPECT_TRUE(connection->read(9, 700ms).empty());
  connection->write(pressure_manometer::readValueCommand(), 300ms);
  // The answer is already waiting once the write returns, so the flush has something to drop.
  connection->flush(SerialBuffers::input);
  EXPECT_TRUE(connection->read(9, 700ms).empty());
}

TEST_F(SimulatedPressurePortsTest, PortsAreServedOnlyWhileSimulatedDevicesAreInUse) {
  const auto valves = ports(SimulatedPressureDevice::valve);
  const auto manometers = ports(SimulatedPressureDevice::manometer);
  EXPECT_TRUE(valves->serves(valvePort));
  EXPECT_FALSE(valves->serves(manometerPort));
  EXPECT_TRUE(manometers->serves(manometerPort));
  EXPECT_EQ(valves->listPorts(), std::vector<std::string>{valvePort});
  EXPECT_EQ(manometers->listPorts(), std::vector<std::string>{manometerPort});
  // A port of the other device is refused when the connection is made, before any open.
  EXPECT_THROW(valves->create(manometerPort), SerialPortError);

  {
    // No close is called here: leaving the block destroys the connection, and that alone must
    // release the valve.
    auto open = valves->create(valvePort);
    ASSERT_TRUE(open->openReadWrite());
    EXPECT_EQ(pair->attachedValveCount(), 1);
  }
  EXPECT_EQ(pair->attachedValveCount(), 0) << "a connection let go of detaches";

  // The same port objects must now serve nothing, and the failed connect below must leave no
  // attachment behind.
  enabled = false;
  EXPECT_FALSE(valves->serves(valvePort));
  EXPECT_TRUE(valves->listPorts().empty());
  SerialPressureValveController valve(valves);
  EXPECT_THROW(valve.connectNow(valvePort, 3), SerialPortError);
  EXPECT_FALSE(pair->isInUse());
}

}  // namespace
}  // namespace quantorium
