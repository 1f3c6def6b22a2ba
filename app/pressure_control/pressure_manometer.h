#pragma once
// The manometer: its wire protocol, the controller interface every manometer implements, and the
// one driver that speaks the protocol through a serial connection.
//
// A reading is two exchanges at 4800 baud, DTR on: "read value" FE 00 3D, answered in 9 bytes
// (long form, value in r3 r4 r6 r7) or 6 bytes (short form, r3 r4); then "read unit"
// FE F2 ED 35 00 47, answered in 9 bytes whose r6 r7 name the display unit. Bytes 3 and 6 arrive
// inverted. The check bytes of the commands are CRC-8 (polynomial 0x07, start 0, no reflection)
// of the two bytes before them, inverted; the answers' check bytes are not examined.
//
// Thread contract: as the valve's (pressure_valve.h).

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pressure_control/pressure_valve.h"
#include "pressure_control/serial_port_connection.h"

namespace quantorium {

namespace pressure_manometer {

inline constexpr SerialLineSettings kLineSettings{4800, SerialModemLine::on, SerialModemLine::off};
inline constexpr std::chrono::milliseconds kValueWriteTimeout{300};
inline constexpr std::chrono::milliseconds kUnitWriteTimeout{600};
inline constexpr std::chrono::milliseconds kAnswerReadTimeout{700};
inline constexpr int kAnswerLength = 9;

std::uint8_t checkByte(std::uint8_t first, std::uint8_t second);
std::array<std::uint8_t, 3> readValueCommand();
std::array<std::uint8_t, 6> readUnitCommand();
double decodePressureValue(std::span<const std::uint8_t> answer);
// The long-form value answer that decodes to `value` (in the display unit) to seven significant
// digits; throws for a value the long form cannot carry.
std::array<std::uint8_t, kAnswerLength> encodePressureValue(double value);
int decodeUnit(std::span<const std::uint8_t> answer);
double unitToKpaFactor(int unitCode);

// The in-place form logs and only logs a short write; the worker's form is quiet and fails at
// a short write.
enum class ReadingForm { inProcess, worker };

// Both commands, each after the input is flushed; value x unit factor in kPa.
double readPressureKpa(SerialPortConnection& connection, ReadingForm form);

}  // namespace pressure_manometer

class PressureManometerController {
 public:
  virtual ~PressureManometerController() = default;
  virtual QCoro::Task<> connect(std::string port) = 0;
  virtual QCoro::Task<double> readPressureKpa() = 0;
  virtual QCoro::Task<> disconnect() = 0;
  virtual QCoro::Task<std::vector<std::string>> listPorts() = 0;
};

class SerialPressureManometerController : public PressureManometerController {
 public:
  explicit SerialPressureManometerController(std::shared_ptr<const SerialPortConnectionFactory> factory,
                                             PressureDriverForm form = PressureDriverForm::inPlace);
  ~SerialPressureManometerController() override;

  QCoro::Task<> connect(std::string port) override;
  QCoro::Task<double> readPressureKpa() override;
  QCoro::Task<> disconnect() override;
  QCoro::Task<std::vector<std::string>> listPorts() override;

  void connectNow(const std::string& port);
  double readPressureKpaNow();
  // Releases the port; a close that fails still frees it and then raises.
  void disconnectNow();

  bool isConnected() const { return static_cast<bool>(_connection); }
  void requireConnected() const;
  ExternalPressureControlException openFailure(const std::string& port, std::optional<PressureText> reason) const;

 private:
  bool logged() const { return _form == PressureDriverForm::inPlace; }

  std::shared_ptr<const SerialPortConnectionFactory> _factory;
  PressureDriverForm _form;
  std::unique_ptr<SerialPortConnection> _connection;
};

}  // namespace quantorium
