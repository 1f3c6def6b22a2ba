/*
 * Reads a pressure from a serial manometer and returns it in kilopascals. The controller owns at
 * most one open connection, which connectNow sets up and disconnectNow gives up; a reading without
 * one is refused. A reading is two exchanges in turn, the value and then the unit it is shown in,
 * and the result is the decoded value times the unit's factor. The byte-level functions hold no
 * state, so they can be used without a port. encodePressureValue runs the long-form decoding
 * backwards and must change together with it.
 */
#include "pressure_control/pressure_manometer.h"

#include <cmath>

#include "foundation/formatting.h"
#include "pressure_control/pressure_log.h"

namespace quantorium {

namespace {

constexpr std::uint32_t kLongFormLimit = 133554432;  // 0x7F5E100
constexpr std::uint32_t kShortFormLimit = 16049;     // 0x3EB1

// The top five bits of r3 hold the decimal exponent plus 16, its low three bits the inverted top
// of a 27-bit code. For example 0x49, 0x98, 0x69, 0x80 give the code 0x6989680 and the exponent 9
// - 16 = -7; the mantissa is 110663296 - 134217728 + 33554432 = 10000000, so the value is 1.
double decodeFloat32(std::uint8_t r3, std::uint8_t r4, std::uint8_t r6, std::uint8_t r7) {
  const std::uint32_t code =
      ((static_cast<std::uint32_t>(255 - r3) << 24) | (static_cast<std::uint32_t>(r4) << 16) |
       (static_cast<std::uint32_t>(255 - r6) << 8) | r7) &
      0x7FFFFFF;
  // Tested on the raw code, because after the sign step below these codes would pass for ordinary
  // mantissas.
  if (code >= kLongFormLimit) {
    throw ExternalPressureControlException(PressureFailureKind::badAnswer,
                                           PressureText(PressureTextKey::manometerInvalidCode, {std::to_string(code - kLongFormLimit)}));
  }
  std::int64_t mantissa = code;
  // Bit 26 is the sign bit of the 27-bit code; int64 has no sign there, so 2^27 is taken off by
  // hand.
  if (code & (1u << 26)) mantissa -= (1ll << 27);
  mantissa += 33554432;  // 2^25
  const int exponent = (r3 >> 3) - 16;
  if (exponent >= 0) {
    // The value form is an integer for exponents from 0 up; one that no int64 holds is no
    // pressure a manometer shows, and taking it would hand the calibration a wrong reference.
    std::int64_t value = mantissa;
    for (int i = 0; i < exponent; ++i) {
      // The exponent reaches 15, so a mantissa of 1000 still fits as 10^18, while 10000 would need
      // 10^19 and is refused.
      if (__builtin_mul_overflow(value, std::int64_t{10}, &value)) {
        throw ExternalPressureControlException(PressureFailureKind::badAnswer,
                                               PressureText(PressureTextKey::manometerValueOverflow,
                                                            {std::to_string(mantissa), std::to_string(exponent)}));
      }
    }
    return static_cast<double>(value);
  }
  return static_cast<double>(mantissa) * std::pow(10.0, exponent);
}

// The top two bits of the inverted r3 choose the divisor, the other 14 bits are the number plus
// 2048. With r3 = 180 and r4 = 245, x is 75, the code 3061 and the divisor 10, which gives (3061 -
// 2048) / 10 = 101.3.
double decodeFloat16(std::uint8_t r3, std::uint8_t r4) {
  const std::uint32_t x = 255u - r3;
  const std::uint32_t code = ((x << 8) | r4) & 0x3FFF;
  if (code >= kShortFormLimit) throw ExternalPressureControlException(PressureFailureKind::badAnswer,
                                                                      PressureText(PressureTextKey::manometerInvalidCode, {std::to_string(code)}));
  static constexpr double kDivisors[] = {1, 10, 100, 1000};
  // x is at most 255, so the index stays within 0 to 3.
  return (static_cast<double>(code) - 2048) / kDivisors[x >> 6];
}

}  // namespace

namespace pressure_manometer {

// A CRC-8 with polynomial 0x07, starting from 0 and inverted at the end. For 0xFE, 0x00 the
// remainder is 0xC2 and the check byte 0x3D.
std::uint8_t checkByte(std::uint8_t first, std::uint8_t second) {
  std::uint8_t crc = 0;
  for (std::uint8_t byte : {first, second}) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07) : static_cast<std::uint8_t>(crc << 1);
  }
  return static_cast<std::uint8_t>(crc ^ 0xFF);
}

std::array<std::uint8_t, 3> readValueCommand() { return {0xFE, 0x00, checkByte(0xFE, 0x00)}; }

// Each pair of bytes carries its own check byte, so a changed pair needs only its own recomputed.
std::array<std::uint8_t, 6> readUnitCommand() {
  return {0xFE, 0xF2, checkByte(0xFE, 0xF2), 0x35, 0x00, checkByte(0x35, 0x00)};
}

// The length alone chooses the form; any other length, an empty answer included, is refused before
// a byte is read.
double decodePressureValue(std::span<const std::uint8_t> a) {
  if (a.size() == 6) return decodeFloat16(a[3], a[4]);
  if (a.size() == 9) return decodeFloat32(a[3], a[4], a[6], a[7]);
  throw ExternalPressureControlException(PressureFailureKind::badAnswer,
                                         PressureText(PressureTextKey::manometerValueAnswerLength, {std::to_string(a.size())}));
}

std::array<std::uint8_t, kAnswerLength> encodePressureValue(double value) {
  // The mantissa plus 2^25 is carried as a 27-bit two's complement code; codes from the long-form
  // limit up are invalid, so a mantissa stays below 32890880 (and at or above -2^25).
  constexpr double kMantissaLimit = 32890880;
  if (!std::isfinite(value)) throw ExternalPressureControlException(PressureFailureKind::invalidRequest,
                                                                    PressureTextKey::manometerValueNotFinite);
  // The search starts at the smallest exponent, so the first mantissa that fits keeps the most
  // digits: 1 is stored as 10000000 with exponent -7. A value too small even for exponent -16
  // rounds to zero.
  for (int exponent = -16; exponent <= 15; ++exponent) {
    const double mantissa = std::round(value * std::pow(10.0, -exponent));
    // Must come before the cast to int64 below, which is undefined for a double out of its range.
    if (mantissa >= kMantissaLimit || mantissa < -33554432) continue;
    const auto code = static_cast<std::uint32_t>(static_cast<std::int64_t>(mantissa) - 33554432) & 0x7FFFFFF;
    std::array<std::uint8_t, kAnswerLength> answer{};
    // Only the four bytes that decodeFloat32 takes are filled; the others stay zero.
    answer[3] = static_cast<std::uint8_t>(((exponent + 16) << 3) | (~(code >> 24) & 0x07));
    answer[4] = static_cast<std::uint8_t>((code >> 16) & 0xFF);
    answer[6] = static_cast<std::uint8_t>(255 - ((code >> 8) & 0xFF));
    answer[7] = static_cast<std::uint8_t>(code & 0xFF);
    return answer;
  }
  throw ExternalPressureControlException(PressureFailureKind::invalidRequest,
                                         PressureText(PressureTextKey::manometerValueOutOfRange, {formatDouble(value)}));
}

// The high byte arrives inverted: 255 and 24 give unit code 24.
int decodeUnit(std::span<const std::uint8_t> a) {
  if (a.size() != 9) {
    throw ExternalPressureControlException(PressureFailureKind::badAnswer,
                                           PressureText(PressureTextKey::manometerUnitAnswerLength, {std::to_string(a.size())}));
  }
  return (255 - a[6]) * 256 + a[7];
}

// An unknown code throws rather than falling back to a factor of 1, which would pass off a wrongly
// scaled number as kilopascals. A value of 1013.25 with code 21 becomes 101.325.
double unitToKpaFactor(int unitCode) {
  switch (unitCode) {
    case 20: return 100;
    case 21: return 0.1;
    case 22: return 0.001;
    case 23: return 0.1;
    case 24: return 1;
    case 25: return 1000;
    case 27: return 0.133322;
    case 28: return 6.89476;
    case 29: return 0.00980665;
    case 71: return 9.80665;
    default: throw ExternalPressureControlException(PressureFailureKind::badAnswer,
                                                    PressureText(PressureTextKey::manometerUnsupportedUnit, {std::to_string(unitCode)}));
  }
}

double readPressureKpa(SerialPortConnection& connection, ReadingForm form) {
  const bool logged = form == ReadingForm::inProcess;
  const auto valueCommand = readValueCommand();
  // Drops input left from an earlier exchange, which would otherwise be taken for the answer to
  // this command.
  connection.flush(SerialBuffers::input);
  const int valueWritten = connection.write(valueCommand, kValueWriteTimeout);
  if (logged) pressureLog().debug("[pressure-manometer] value command written=" + std::to_string(valueWritten) + "/3");
  // The in-process form only logs the count and goes on to the read; the worker form logs nothing
  // and ends here with portError.
  if (!logged && valueWritten != static_cast<int>(valueCommand.size())) {
    throw ExternalPressureControlException(PressureFailureKind::portError,
                                           PressureTextKey::manometerValueCommandIncomplete);
  }
  const double value = decodePressureValue(connection.read(kAnswerLength, kAnswerReadTimeout));

  // The unit is asked for at each reading and not remembered, so a unit changed on the device
  // between readings is followed.
  const auto unitCommand = readUnitCommand();
  connection.flush(SerialBuffers::input);
  const int unitWritten = connection.write(unitCommand, kUnitWriteTimeout);
  if (logged) pressureLog().debug("[pressure-manometer] unit command written=" + std::to_string(unitWritten) + "/6");
  if (!logged && unitWritten != static_cast<int>(unitCommand.size())) {
    throw ExternalPressureControlException(PressureFailureKind::portError,
                                           PressureTextKey::manometerUnitCommandIncomplete);
  }
  const int unit = decodeUnit(connection.read(kAnswerLength, kAnswerReadTimeout));
  const double factor = unitToKpaFactor(unit);
  if (logged) {
    pressureLog().debug("[pressure-manometer] readPressure completed value=" + formatDouble(value) + " unit=" +
                std::to_string(unit) + " pressureKpa=" + formatDouble(value * factor));
  }
  return value * factor;
}

}  // namespace pressure_manometer

SerialPressureManometerController::SerialPressureManometerController(
    std::shared_ptr<const SerialPortConnectionFactory> factory, PressureDriverForm form)
    : _factory(std::move(factory)), _form(form) {}

SerialPressureManometerController::~SerialPressureManometerController() = default;

// Nothing is awaited in these wrappers: the serial work blocks the calling thread, and a failure
// reaches the caller when the task is awaited.
QCoro::Task<> SerialPressureManometerController::connect(std::string port) {
  connectNow(port);
  co_return;
}
QCoro::Task<double> SerialPressureManometerController::readPressureKpa() { co_return readPressureKpaNow(); }
QCoro::Task<> SerialPressureManometerController::disconnect() {
  disconnectNow();
  co_return;
}
QCoro::Task<std::vector<std::string>> SerialPressureManometerController::listPorts() { co_return _factory->listPorts(); }

// Builds the exception without throwing it; the port's own reason is nested in the text when there
// is one.
ExternalPressureControlException SerialPressureManometerController::openFailure(const std::string& port,
                                                                               std::optional<PressureText> reason) const {
  return ExternalPressureControlException(
      PressureFailureKind::openFailed,
      reason ? PressureText::because(PressureTextKey::manometerOpenFailedBecause, {port}, *reason)
             : PressureText(PressureTextKey::manometerOpenFailed, {port}));
}

void SerialPressureManometerController::requireConnected() const {
  if (!_connection) throw ExternalPressureControlException(PressureFailureKind::notConnected,
                                                           PressureTextKey::manometerNotConnected);
}

void SerialPressureManometerController::connectNow(const std::string& port) {
  if (logged()) pressureLog().debug("[pressure-manometer] connect started port=" + port);
  const auto started = PressureStopwatch::now();
  try {
    // The old connection goes first, so the same port can be opened again; if a later step fails,
    // the controller is left disconnected.
    disconnectNow();
    auto connection = _factory->create(port);
    if (!connection->openReadWrite()) {
      const auto reason = connection->lastErrorMessage();
      throw openFailure(port, reason ? std::optional<PressureText>(*reason) : std::nullopt);
    }
    connection->configure(pressure_manometer::kLineSettings);
    connection->flush(SerialBuffers::both);
    // Stored only once opened, configured and flushed, so a non-null _connection has passed every
    // step.
    _connection = std::move(connection);
    if (logged()) pressureLog().debug("[pressure-manometer] connect completed port=" + port + " in " + elapsedMsSince(started) + " ms");
  } catch (const std::exception& failure) {
    if (logged()) {
      pressureLog().error("[pressure-manometer] connect failed port=" + port + " after " + elapsedMsSince(started) + " ms: " +
                          failure.what());
    }
    throw;
  }
}

// A failed reading leaves _connection in place; dropping it is up to the caller.
double SerialPressureManometerController::readPressureKpaNow() {
  const auto started = PressureStopwatch::now();
  if (logged()) pressureLog().debug("[pressure-manometer] readPressure started");
  requireConnected();
  const double value = pressure_manometer::readPressureKpa(
      *_connection, logged() ? pressure_manometer::ReadingForm::inProcess : pressure_manometer::ReadingForm::worker);
  if (logged()) pressureLog().debug("[pressure-manometer] readPressure took " + elapsedMsSince(started) + " ms");
  return value;
}

void SerialPressureManometerController::disconnectNow() {
  if (logged()) pressureLog().debug("[pressure-manometer] disconnect started");
  // The member is emptied before close(), so it is null even if closing throws, and a second call
  // finds nothing to do.
  auto connection = std::exchange(_connection, nullptr);
  if (!connection) {
    if (logged()) pressureLog().debug("[pressure-manometer] disconnect completed (no serial port)");
    return;
  }
  connection->close();
  if (logged()) pressureLog().debug("[pressure-manometer] disconnect completed");
}

}  // namespace quantorium
