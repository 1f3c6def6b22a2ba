#pragma once
// The serial link under the pressure valve and the manometer: one abstract connection to one port,
// with blocking reads and writes bounded by a time-out. Two back ends sit behind it: libserialport
// for real ports, and termios for pseudo-terminals, which libserialport cannot open (a socat pair
// in the tests). Both follow the same failure rule: a failed system call raises SerialPortError
// whose text is "SerialPortError: <message>, errno = <code>"; a failed open only answers false and
// leaves its reason in lastErrorMessage().
//
// Thread contract: a connection is used by one thread at a time (a device's worker, or a test);
// every call blocks that thread for at most its time-out. The factory is stateless and may be
// shared.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pressure_control/external_pressure_control_types.h"

namespace quantorium {

using SerialBytes = std::vector<std::uint8_t>;

// A failure of the serial library or of the operating system (kind portError).
class SerialPortError : public ExternalPressureControlException {
 public:
  SerialPortError(const std::string& systemMessage, int errorCode);
  int errorCode() const { return _errorCode; }

 private:
  int _errorCode;
};

enum class SerialModemLine { off, on };
enum class SerialBuffers { input, output, both };

// 8 data bits, no parity, 1 stop bit and no flow control always; the rest per device.
struct SerialLineSettings {
  int baudRate = 9600;
  SerialModemLine dtr = SerialModemLine::off;
  SerialModemLine rts = SerialModemLine::off;
};

class SerialPortConnection {
 public:
  virtual ~SerialPortConnection() = default;  // closes the port if open and frees it

  virtual const std::string& portName() const = 0;
  // False when the port did not open; the reason is then in lastErrorMessage(). Never throws.
  virtual bool openReadWrite() = 0;
  virtual void configure(const SerialLineSettings& settings) = 0;
  // Up to `count` bytes: what arrived before the time-out, possibly nothing.
  virtual SerialBytes read(int count, std::chrono::milliseconds timeout) = 0;
  // The count written before the time-out; a short count is an answer, not a failure.
  virtual int write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) = 0;
  virtual void flush(SerialBuffers buffers) = 0;
  virtual void close() = 0;
  // "<message> (<code>)" of the last failure, or nothing.
  virtual std::optional<std::string> lastErrorMessage() const = 0;
  // The quantity that the next write stands for, in the device's unit (a valve's set point in
  // kPa), of which the bytes carry only a coarse step. A wire has no use for it; a device inside
  // this process takes the value as it was asked for.
  virtual void announceValue(double) {}
};

class SerialPortConnectionFactory {
 public:
  virtual ~SerialPortConnectionFactory() = default;
  virtual std::unique_ptr<SerialPortConnection> create(const std::string& portName) const = 0;
  // The names of the ports that may hold a device, in the system's order.
  virtual std::vector<std::string> listPorts() const = 0;
};

// Ports whose device lives inside this process: they answer at once and belong to the thread that
// uses them, so a controller drives them in place instead of from a worker. Its listing holds
// only the ports it serves.
class InProcessSerialPorts : public SerialPortConnectionFactory {
 public:
  virtual bool serves(const std::string& portName) const = 0;
};

// A pseudo-terminal (a /dev/pts entry, also through a link to one) opens through termios,
// every other name through libserialport. The listing is libserialport's, followed by the extra
// ports given here (pseudo-terminals are never listed by the system: a test names its own).
class SystemSerialPortConnectionFactory : public SerialPortConnectionFactory {
 public:
  explicit SystemSerialPortConnectionFactory(std::vector<std::string> extraPorts = {});
  std::unique_ptr<SerialPortConnection> create(const std::string& portName) const override;
  std::vector<std::string> listPorts() const override;

 private:
  std::vector<std::string> _extraPorts;
};

bool isPseudoTerminalPath(const std::string& portName);

// Every serial connection and the worker log through this one dump: the first 32 bytes as
// lower-case two-digit hex joined by spaces, then " ..." when there are more.
std::string hexBytes(std::span<const std::uint8_t> bytes);

// The two back ends, for the tests that pick one.
std::unique_ptr<SerialPortConnection> makeLibSerialPortConnection(const std::string& portName);
std::unique_ptr<SerialPortConnection> makeTermiosSerialPortConnection(const std::string& portName);
// libserialport's port list; empty when the library lists nothing.
std::vector<std::string> listLibSerialPorts();

}  // namespace quantorium
