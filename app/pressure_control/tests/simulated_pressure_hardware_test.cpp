/*
 * Runs a simulated chamber against a virtual clock, so pressures can be checked at exact instants
 * without waiting. Setting a target or stopping gives the chamber a goal, advancing the clock
 * moves it there, and readings add noise on top. Noise can't be compared value by value, so
 * thousands of readings are reduced to a mean and a deviation. Further tests cover attachment
 * counts and the lookup of a pair by port name.
 */
#include "pressure_control/simulated_pressure_hardware.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quantorium {
namespace {

using namespace std::chrono_literals;

struct Spread {
  double mean = 0;
  double deviation = 0;
};

// Sample deviation, dividing by n - 1. It needs at least two values: one value gives 0 / 0, and an
// empty vector also makes the mean undefined.
Spread spreadOf(const std::vector<double>& values) {
  Spread s;
  for (double v : values) s.mean += v;
  s.mean /= static_cast<double>(values.size());
  for (double v : values) s.deviation += (v - s.mean) * (v - s.mean);
  s.deviation = std::sqrt(s.deviation / static_cast<double>(values.size() - 1));
  return s;
}

class SimulatedPressureHardwareTest : public ::testing::Test {
 protected:
  std::vector<double> readings(int count) {
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(_pair.readPressureKpa());
    return values;
  }

  // Declared before the pair, which is built with the clock and keeps following it as the tests
  // advance it.
  VirtualClock _clock;
  ManometerNoise _noise;
  SimulatedPressureHardwarePair _pair{"SIM-COM-MANOMETER-A", [this] { return _noise; }, _clock, SimulationRandom(7)};
};

TEST_F(SimulatedPressureHardwareTest, ChamberRampsAt180KpaPerSecondAndReadsWithNoiseOfItsPressure) {
  EXPECT_EQ(_pair.readPressureKpa(), 0.0);  // nothing set yet: exactly 0

  _pair.setTargetPressureKpa(100);
  _clock.advance(250ms);
  EXPECT_DOUBLE_EQ(_pair.chamberPressureKpa(), 45.0);
  // 1 % of 45 kPa would be 0.45, below the floor of 0.5, so the floor decides.
  auto at45 = spreadOf(readings(4000));
  EXPECT_NEAR(at45.mean, 45.0, 0.05);
  EXPECT_NEAR(at45.deviation, 0.5, 0.03);  // the minimum noise

  // One second in all would allow 180 kPa; the ramp has to end at the target.
  _clock.advance(750ms);
  EXPECT_DOUBLE_EQ(_pair.chamberPressureKpa(), 100.0);
  auto at100 = spreadOf(readings(4000));
  EXPECT_NEAR(at100.mean, 100.0, 0.1);
  EXPECT_NEAR(at100.deviation, 1.0, 0.05);  // 1 % of 100 kPa

  _noise = {0.05, 0.5};  // read again at every reading
  EXPECT_NEAR(spreadOf(readings(4000)).deviation, 5.0, 0.25);

  // From 100 kPa the way down takes 100 / 180 = 0.5556 s: 555 ms leave 0.1 kPa, and one more
  // millisecond reaches 0.
  _pair.stop();
  _clock.advance(555ms);
  EXPECT_GT(_pair.chamberPressureKpa(), 0.0);
  _clock.advance(1ms);
  EXPECT_EQ(_pair.chamberPressureKpa(), 0.0);
  for (double reading : readings(100)) EXPECT_EQ(reading, 0.0);
}

TEST_F(SimulatedPressureHardwareTest, TimeBelowAMillisecondIsKeptForTheNextCall) {
  _pair.setTargetPressureKpa(100);
  _clock.advance(600us);
  EXPECT_EQ(_pair.chamberPressureKpa(), 0.0);
  _clock.advance(600us);  // 1.2 ms since the target: one whole millisecond
  EXPECT_DOUBLE_EQ(_pair.chamberPressureKpa(), 0.18);
  // The 0.2 ms left over and these 0.8 ms make the second whole millisecond. If the remainder were
  // dropped, the pressure would stay at 0.18.
  _clock.advance(800us);  // 2.0 ms in all
  EXPECT_DOUBLE_EQ(_pair.chamberPressureKpa(), 0.36);
}

TEST_F(SimulatedPressureHardwareTest, ReadingsNeverFallBelowZero) {
  _pair.setTargetPressureKpa(0.3);
  _clock.advance(1s);
  int zeros = 0;
  for (double reading : readings(2000)) {
    EXPECT_GE(reading, 0.0);
    zeros += reading == 0.0;
  }
  // Without readings cut off at 0, the check above would pass without testing the limit.
  EXPECT_GT(zeros, 0);  // noise of 0.5 kPa pushes a fair share below 0
}

TEST_F(SimulatedPressureHardwareTest, AttachCountsNeverGoNegativeAndAnyAttachmentMeansInUse) {
  EXPECT_FALSE(_pair.isInUse());
  // Detaching with nothing attached must leave the count at 0. At -1, the two attaches and one
  // detach below would end at 0, and the pair would look free while a valve still holds it.
  _pair.detachValve();
  _pair.detachManometer();
  EXPECT_EQ(_pair.attachedValveCount(), 0);
  EXPECT_EQ(_pair.attachedManometerCount(), 0);
  _pair.attachValve();
  _pair.attachValve();
  _pair.detachValve();
  EXPECT_TRUE(_pair.isInUse());
  _pair.detachValve();
  EXPECT_FALSE(_pair.isInUse());
  _pair.attachManometer();
  EXPECT_TRUE(_pair.isInUse());
}

TEST(SimulatedPressureHardwareRegistryTest, OnePairFoundByItsOwnPortsOnly) {
  VirtualClock clock;
  SimulatedPressureHardwareRegistry registry([] { return ManometerNoise{}; }, clock);
  EXPECT_EQ(registry.valvePorts(), std::vector<std::string>{"SIM-COM-VALVE-A"});
  EXPECT_EQ(registry.manometerPorts(), std::vector<std::string>{"SIM-COM-MANOMETER-A"});
  const auto pair = registry.pairForValvePort("SIM-COM-VALVE-A");
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(registry.pairForManometerPort("SIM-COM-MANOMETER-A"), pair);
  EXPECT_EQ(registry.pairForManometerPort("SIM-COM-VALVE-A"), nullptr);
  EXPECT_EQ(registry.pairForValvePort("SIM-COM-MANOMETER-A"), nullptr);
  EXPECT_EQ(registry.pairForValvePort("COM3"), nullptr);
}

}  // namespace
}  // namespace quantorium
