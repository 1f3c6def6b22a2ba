/*
 * Pins down, without a device, how pressures become valve steps and frames and how manometer
 * answers become numbers, units and kPa. Valve cases go from a pressure to a step and on to the
 * frame's hex text, while manometer cases feed hand-built byte vectors to the decoders or send a
 * value through the encoder and back. Refusals are compared by their English message, so the
 * wording is part of what is fixed here. One test drives a whole reading over an in-memory serial
 * line whose input buffer may hold a leftover byte. The tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"

namespace quantorium {
namespace {

// Only the pressure control's own exception is turned into text. Another exception type leaves the
// helper and fails the test by itself.
std::string failureText(const std::function<void()>& action) {
  try {
    action();
  } catch (const ExternalPressureControlException& failure) {
    return failure.what();
  }
  // A text that differs from the expected messages, so an action that wrongly succeeds shows up in
  // the comparison.
  return "no failure";
}

// The frames compared here have at most six bytes, well below the length at which hexBytes cuts
// its output.
std::string frameText(std::span<const std::uint8_t> frame) { return hexBytes(frame); }

TEST(PressureValveProtocolTest, ScalesPressureToStepsAndFrames) {
  struct Case {
    double rangeBar;
    double kPa;
    int step;
    std::string frame;
  };
  // The step is kPa / 100 / range * 200, cut to a whole number: 123 kPa on 10 bar is 24.6, so step
  // 24, byte 18. The last byte of each frame is the sum of the second and third: 25 + 18 = 3d in
  // hex.
  for (const auto& c : std::vector<Case>{
           {3, 150, 100, "02 25 64 89"},
           {16, 1600, 200, "02 25 c8 ed"},
           {1, 29, 57, "02 25 39 5e"},  // double order: (29/100)/1*200 = 57.99..., cut, not rounded
           {30, 0, 0, "02 25 00 25"},
           {10, 123, 24, "02 25 18 3d"},
           {1, 100, 200, "02 25 c8 ed"},
       }) {
    SCOPED_TRACE(c.kPa);
    const int step = pressure_valve::pressureKpaToStep(c.rangeBar, c.kPa);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(frameText(pressure_valve::setPressureCommand(step)), c.frame);
  }
  EXPECT_EQ(frameText(pressure_valve::kStopCommand), "02 26 00 26");
  // The order matters: the probe first sets zero pressure and then stops.
  const auto probe = pressure_valve::neutralProbeCommands();
  EXPECT_EQ(frameText(probe[0]), "02 25 00 25");
  EXPECT_EQ(frameText(probe[1]), "02 26 00 26");
}

TEST(PressureValveProtocolTest, AStepMeansItsShareOfTheFullScale) {
  EXPECT_EQ(pressure_valve::stepToPressureKpa(3, 100), 150);
  // The way back shows what cutting costs: 29 kPa on 1 bar became step 57, and 57 / 200 of 100 kPa
  // is 28.5.
  EXPECT_EQ(pressure_valve::stepToPressureKpa(1, 57), 28.5);
  EXPECT_EQ(pressure_valve::stepToPressureKpa(16, 200), 1600);
  EXPECT_EQ(pressure_valve::stepToPressureKpa(30, 0), 0);
  // 50 kPa on 3 bar is step 33.33, cut to 33, and 33 / 200 of 300 kPa is 49.5.
  EXPECT_EQ(pressure_valve::stepToPressureKpa(3, 33), 49.5) << "what 50 kPa on 3 bar gets";
  EXPECT_EQ(failureText([] { pressure_valve::stepToPressureKpa(3, 201); }), "Valve step must be between 0 and 200");
  EXPECT_EQ(failureText([] { pressure_valve::stepToPressureKpa(2, 1); }), "Unsupported pressure valve range: 2.0 bar");
}

TEST(PressureValveProtocolTest, RefusesWhatTheValveCannotDo) {
  struct Case {
    double rangeBar;
    double kPa;
    std::string text;
  };
  // The limit has to be checked on the pressure itself: 1600.01 kPa on 16 bar gives 200.00125,
  // which would be cut to the valid step 200. Likewise -0.01 would be cut to 0. NaN compares false
  // with everything, so a bare "less than zero" test would let it through.
  for (const auto& c : std::vector<Case>{
           {16, 1600.01, "Pressure 1600.01 kPa exceeds selected valve range 16 bar"},
           {1, 100.5, "Pressure 100.50 kPa exceeds selected valve range 1 bar"},
           {5, 10, "Unsupported pressure valve range: 5.0 bar"},
           {5, -1, "Unsupported pressure valve range: 5.0 bar"},  // the range is looked at first
           {3, -0.01, "Pressure must not be negative"},
           {3, std::nan(""), "Pressure must not be negative"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failureText([&] { pressure_valve::pressureKpaToStep(c.rangeBar, c.kPa); }), c.text);
  }
  // The frame builder checks the step again, since it can be called without pressureKpaToStep.
  EXPECT_EQ(failureText([] { pressure_valve::setPressureCommand(201); }), "Valve step must be between 0 and 200");
  EXPECT_EQ(failureText([] { pressure_valve::setPressureCommand(-1); }), "Valve step must be between 0 and 200");
}

TEST(PressureManometerProtocolTest, CommandsCarryTheInvertedCrc8) {
  EXPECT_EQ(pressure_manometer::checkByte(0xFE, 0x00), 0x3D);
  EXPECT_EQ(pressure_manometer::checkByte(0xFE, 0xF2), 0xED);
  EXPECT_EQ(pressure_manometer::checkByte(0x35, 0x00), 0x47);
  EXPECT_EQ(frameText(pressure_manometer::readValueCommand()), "fe 00 3d");
  // Two groups of three bytes, each closed by its own check byte, so the unit command is six bytes
  // long against three for the value command.
  EXPECT_EQ(frameText(pressure_manometer::readUnitCommand()), "fe f2 ed 35 00 47");
}

// Builds a nine-byte answer; the parameter numbers are zero-based positions in it.
std::vector<std::uint8_t> longAnswer(std::uint8_t r3, std::uint8_t r4, std::uint8_t r6, std::uint8_t r7) {
  return {0xAA, 0xBB, 0xCC, r3, r4, 0xDD, r6, r7, 0xEE};  // the other bytes are never read
}

TEST(PressureManometerProtocolTest, DecodesBothValueFormsAndTheUnit) {
  // The byte at 6 is inverted: 255 - 0xFB = 4, and 4 * 256 + 0xD2 = 1234. The byte at 3 carries
  // the exponent, here -3, which gives 1.234.
  EXPECT_DOUBLE_EQ(pressure_manometer::decodePressureValue(longAnswer(0x69, 0x00, 0xFB, 0xD2)), 1.234);
  EXPECT_DOUBLE_EQ(pressure_manometer::decodePressureValue(longAnswer(0x81, 0x00, 0xFF, 0x00)), 0);
  // Short form, traced: 255 - 0x73 = 0x8C, whose top two bits give d = 2 decimals. The remaining
  // bits with 0xD2 make 0x0CD2 = 3282, less 2048 is 1234, and divided by 100 is 12.34.
  EXPECT_DOUBLE_EQ(pressure_manometer::decodePressureValue(std::vector<std::uint8_t>{0, 0, 0, 0x73, 0xD2, 0}), 12.34);
  // The largest short code decodes, with d = 0 (x = 0x3E): (16048 - 2048) / 1.
  EXPECT_DOUBLE_EQ(pressure_manometer::decodePressureValue(std::vector<std::uint8_t>{0, 0, 0, 0xC1, 0xB0, 0}), 14000);
  // Long code 133554431 (one below the limit) decodes, at exponent 0 (at 15 it is out of range).
  EXPECT_NO_THROW(pressure_manometer::decodePressureValue(longAnswer(0x80, 0xF5, 255 - 0xE0, 0xFF)));

  // A unit code uses bytes 6 and 7 with the first inverted: (255 - 0xFF) * 256 + 0x14 = 20, whose
  // factor of 100 turns 1.234 into 123.4 kPa.
  const auto unit = longAnswer(0, 0, 0xFF, 0x14);
  EXPECT_EQ(pressure_manometer::decodeUnit(unit), 20);
  EXPECT_DOUBLE_EQ(pressure_manometer::decodePressureValue(longAnswer(0x69, 0x00, 0xFB, 0xD2)) *
                       pressure_manometer::unitToKpaFactor(pressure_manometer::decodeUnit(unit)),
                   123.4);
  // The high byte counts too: 255 - 0xFE = 1, so the code is 256 + 20. Dropping it would pass this
  // off as unit 20.
  EXPECT_EQ(pressure_manometer::decodeUnit(longAnswer(0, 0, 0xFE, 0x14)), 276);
}

// Exponents of 12 and more overflow an int64 for most mantissas: such an answer is a failure, never
// a huge pressure that a calibration would take as its reference.
TEST(PressureManometerProtocolTest, ValuesBeyondTheIntegerRangeAreFailures) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> answer;
    std::optional<double> value;  // none: refused
  };
  // A large exponent alone is no reason to refuse: 1 x 10^12 fits. 2^24 x 10^12 is about 1.7 x
  // 10^19, above the int64 limit of about 9.2 x 10^18.
  for (const auto& c : {
           Case{"exponent 12, mantissa 1", longAnswer(0xE1, 0x00, 0xFF, 0x01), 1e12},
           Case{"exponent 12, mantissa 2^24", longAnswer(0xE0, 0x00, 0xFF, 0x00), std::nullopt},
           // The fuzzing campaign's input (corpus regression_exponent_overflow): 2^25 x 10^15.
           Case{"exponent 15, mantissa 2^25", {0, 0, 0, 0xFF, 0x00, 0, 0xFF, 0x00, 0}, std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    if (c.value) {
      EXPECT_DOUBLE_EQ(pressure_manometer::decodePressureValue(c.answer), *c.value);
    } else {
      EXPECT_TRUE(failureText([&] { pressure_manometer::decodePressureValue(c.answer); })
                      .starts_with("Manometer value out of range: "));
    }
  }
}

TEST(PressureManometerProtocolTest, EncodedValuesDecodeToSevenDigits) {
  // The tolerance is relative, so for 0.0 it is zero and the round trip must be exact.
  for (const double value : {0.0, 1.234, -0.5, 0.0012345, 1.0000001, 123.456789, -33.5, 2999.99, 1e-9, 5e12}) {
    const auto answer = pressure_manometer::encodePressureValue(value);
    EXPECT_NEAR(pressure_manometer::decodePressureValue(answer), value, std::abs(value) * 1e-7) << value;
  }
  // The largest mantissa below the invalid codes.
  EXPECT_NEAR(pressure_manometer::decodePressureValue(pressure_manometer::encodePressureValue(3289087.9)), 3289088, 1);
  EXPECT_EQ(failureText([] { pressure_manometer::encodePressureValue(std::nan("")); }), "Manometer value must be finite");
  EXPECT_TRUE(failureText([] { pressure_manometer::encodePressureValue(-1e30); }).starts_with("Manometer value out of range: "));
}

TEST(PressureManometerProtocolTest, UnitTableAndInvalidAnswers) {
  // Factors convert to kPa. The codes have gaps, so 26 is refused below although it lies between
  // two known ones.
  const std::vector<std::pair<int, double>> table = {{20, 100},     {21, 0.1},      {22, 0.001}, {23, 0.1},
                                                     {24, 1},       {25, 1000},     {27, 0.133322}, {28, 6.89476},
                                                     {29, 0.00980665}, {71, 9.80665}};
  for (const auto& [code, factor] : table) EXPECT_DOUBLE_EQ(pressure_manometer::unitToKpaFactor(code), factor) << code;

  struct Case {
    std::function<void()> action;
    std::string text;
  };
  // The long code here is 133554432, the first invalid one, reported as its distance from that
  // limit: 0. Its exponent is 15, so the code has to be judged before the range. The short code
  // 16049 is one above the largest valid 16048. A unit answer must be long: six bytes suit a value
  // but not a unit.
  for (const auto& c : std::vector<Case>{
           {[] { pressure_manometer::unitToKpaFactor(26); }, "Unsupported manometer unit: 26"},
           {[] { pressure_manometer::unitToKpaFactor(276); }, "Unsupported manometer unit: 276"},
           {[] { pressure_manometer::decodePressureValue(longAnswer(255 - 0x07, 0xF5, 255 - 0xE1, 0x00)); },
            "Invalid manometer value code: 0"},
           {[] { pressure_manometer::decodePressureValue(std::vector<std::uint8_t>{0, 0, 0, 0xC1, 0xB1, 0}); },
            "Invalid manometer value code: 16049"},
           {[] { pressure_manometer::decodePressureValue(std::vector<std::uint8_t>{}); },
            "Unexpected manometer value response length: 0"},
           {[] { pressure_manometer::decodePressureValue(std::vector<std::uint8_t>(5)); },
            "Unexpected manometer value response length: 5"},
           {[] { pressure_manometer::decodeUnit(std::vector<std::uint8_t>(6)); },
            "Unexpected manometer unit response length: 6"},
       }) {
    EXPECT_EQ(failureText(c.action), c.text);
  }
}

// A line that answers each manometer command at once, with a byte left in its input buffer at
// the moment the script names: noise on the line, or the tail of an earlier exchange.
class StrayByteLine : public SerialPortConnection {
 public:
  enum class StrayAt { none, beforeTheValueCommand, beforeTheUnitCommand };
  explicit StrayByteLine(StrayAt at) : _at(at) {
    if (_at == StrayAt::beforeTheValueCommand) _input.push_back(0x00);
  }
  const std::string& portName() const override { return _name; }
  bool openReadWrite() override { return true; }
  void configure(const SerialLineSettings&) override {}
  SerialBytes read(int count, std::chrono::milliseconds) override {
    // Hands out what is there without waiting, possibly fewer bytes than asked for; the minimum
    // keeps the iterators inside the buffer.
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), _input.size());
    SerialBytes out(_input.begin(), _input.begin() + static_cast<long>(n));
    _input.erase(_input.begin(), _input.begin() + static_cast<long>(n));
    return out;
  }
  int write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds) override {
    // The length tells the commands apart: three bytes ask for the value, six for the unit.
    if (bytes.size() == 3) {
      const auto value = pressure_manometer::encodePressureValue(123.4);
      _input.insert(_input.end(), value.begin(), value.end());
      // The byte arrives after the value's answer, before the unit command is sent.
      if (_at == StrayAt::beforeTheUnitCommand) _input.push_back(0x00);
    } else {
      // Unit code 24 has the factor 1, so the reading stays 123.4.
      const SerialBytes kPaUnit{0, 0, 0, 0, 0, 0, 0xFF, 24, 0};
      _input.insert(_input.end(), kPaUnit.begin(), kPaUnit.end());
    }
    return static_cast<int>(bytes.size());
  }
  void flush(SerialBuffers buffers) override {
    // Flushing the output alone must leave pending input in place.
    if (buffers != SerialBuffers::output) _input.clear();
  }
  void close() override {}
  std::optional<std::string> lastErrorMessage() const override { return std::nullopt; }

 private:
  StrayAt _at;
  std::string _name = "stray";
  SerialBytes _input;
};

// Each command reads its own answer: a stray byte ahead of it would shift every byte of it.
TEST(PressureManometerProtocolTest, AStrayByteOnTheLineNeverShiftsAnAnswer) {
  using StrayAt = StrayByteLine::StrayAt;
  for (const auto at : {StrayAt::none, StrayAt::beforeTheValueCommand, StrayAt::beforeTheUnitCommand}) {
    // Both forms must drop waiting input ahead of both commands, or the 0x00 would become the
    // first byte of the next answer.
    for (const auto form : {pressure_manometer::ReadingForm::inProcess, pressure_manometer::ReadingForm::worker}) {
      SCOPED_TRACE(static_cast<int>(at));
      StrayByteLine line(at);
      double kPa = 0;
      EXPECT_EQ(failureText([&] { kPa = pressure_manometer::readPressureKpa(line, form); }), "no failure");
      EXPECT_DOUBLE_EQ(kPa, 123.4);
    }
  }
}

TEST(SerialByteDumpTest, ShowsAtMostThirtyTwoBytes) {
  EXPECT_EQ(hexBytes(std::vector<std::uint8_t>{2, 37, 100, 137}), "02 25 64 89");
  EXPECT_EQ(hexBytes(std::vector<std::uint8_t>{}), "");
  const std::vector<std::uint8_t> forty(40, 0xAB);
  const auto dump = hexBytes(forty);
  // 32 bytes take two digits each with 31 spaces between them, 95 characters, and " ..." adds 4.
  EXPECT_EQ(dump.size(), 32 * 3 - 1 + 4);
  EXPECT_TRUE(dump.ends_with("ab ab ..."));
}

}  // namespace
}  // namespace quantorium
