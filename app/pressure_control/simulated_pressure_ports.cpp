/*
 * Puts a serial port face on a simulated pair. SimulatedPressurePorts looks up the pair for a port
 * name and wraps it in a valve or manometer connection; write() hands the bytes to that device's
 * answerTo(), which acts on the pair and returns the answer that read() later drains. A value for
 * a set frame has to be announced before the write that carries the frame. The enabled switch is
 * asked at lookups and listings only, so a connection already created keeps working on its shared
 * pair after the switch goes off.
 */
#include "pressure_control/simulated_pressure_ports.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"

namespace quantorium {

namespace {

constexpr std::uint8_t kKpaUnit = 24;

// What both simulated devices share: the pair's attachment while open, and the answer waiting to
// be read.
class SimulatedDeviceConnection : public SerialPortConnection {
 public:
  SimulatedDeviceConnection(SimulatedPressureDevice device, std::string portName,
                            std::shared_ptr<SimulatedPressureHardwarePair> pair)
      : _device(device), _portName(std::move(portName)), _pair(std::move(pair)) {}
  // Detaches a connection dropped without close(); after a close() it does nothing, so the pair's
  // count falls once.
  ~SimulatedDeviceConnection() override { detach(); }

  const std::string& portName() const override { return _portName; }
  bool openReadWrite() override {
    // Opening twice attaches once, which keeps the pair's count in step with the single detach.
    if (!std::exchange(_open, true)) {
      if (_device == SimulatedPressureDevice::valve) _pair->attachValve();
      else _pair->attachManometer();
    }
    return true;
  }
  void configure(const SerialLineSettings&) override { requireOpen(); }
  SerialBytes read(int count, std::chrono::milliseconds) override {
    requireOpen();
    // Takes what is there: with 1 byte waiting, a count of 8 returns that byte, and a negative
    // count returns none.
    const auto taken = std::min(_answer.size(), static_cast<std::size_t>(std::max(count, 0)));
    SerialBytes bytes(_answer.begin(), _answer.begin() + static_cast<std::ptrdiff_t>(taken));
    _answer.erase(_answer.begin(), _answer.begin() + static_cast<std::ptrdiff_t>(taken));
    return bytes;
  }
  int write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds) override {
    requireOpen();
    // An announcement serves one write, whatever the answer, so a refused frame cannot leave its
    // value for a later one.
    const auto announced = std::exchange(_announced, std::nullopt);
    // Each write is judged as one whole command; a frame split over two writes is not put
    // together.
    const auto answer = answerTo(bytes, announced);
    _answer.insert(_answer.end(), answer.begin(), answer.end());
    return static_cast<int>(bytes.size());
  }
  void flush(SerialBuffers buffers) override {
    requireOpen();
    // Only answers are ever held here, since write() handles its bytes at once; flushing the
    // output alone therefore leaves them readable.
    if (buffers != SerialBuffers::output) _answer.clear();
  }
  void close() override { detach(); }
  std::optional<std::string> lastErrorMessage() const override { return std::nullopt; }
  void announceValue(double value) override { _announced = value; }

 protected:
  virtual SerialBytes answerTo(std::span<const std::uint8_t> command, std::optional<double> announced) = 0;
  SimulatedPressureHardwarePair& pair() const { return *_pair; }

 private:
  void requireOpen() const {
    if (!_open) throw SerialPortError("Bad file descriptor", EBADF);
  }
  void detach() {
    if (!std::exchange(_open, false)) return;
    if (_device == SimulatedPressureDevice::valve) _pair->detachValve();
    else _pair->detachManometer();
  }

  SimulatedPressureDevice _device;
  std::string _portName;
  std::shared_ptr<SimulatedPressureHardwarePair> _pair;
  bool _open = false;
  SerialBytes _answer;
  std::optional<double> _announced;
};

class SimulatedValveConnection final : public SimulatedDeviceConnection {
 public:
  SimulatedValveConnection(std::string portName, std::shared_ptr<SimulatedPressureHardwarePair> pair)
      : SimulatedDeviceConnection(SimulatedPressureDevice::valve, std::move(portName), std::move(pair)) {}

 protected:
  SerialBytes answerTo(std::span<const std::uint8_t> f, std::optional<double> announced) override {
    // The length is tested first, so the indexing stays in bounds. The cast keeps the sum to one
    // byte: in 02 25 64 89, 0x25 + 0x64 = 0x89.
    const bool framed = f.size() == 4 && f[0] == 0x02 && static_cast<std::uint8_t>(f[1] + f[2]) == f[3];
    if (framed && f[1] == pressure_valve::kStopCommand[1] && f[2] == 0) {
      pair().stop();
      return {pressure_valve::kAck};
    }
    // A frame carries only the step; the valve regulates to the pressure that it stands for, and
    // step 0 is no pressure on every range.
    const bool set = framed && f[1] == 0x25 && f[2] <= pressure_valve::kMaxStep;
    // An announced value wins even for step 0. Without one, 02 25 00 25 still means 0 kPa, while a
    // nonzero step is refused, because the connection does not know the valve's range.
    const auto target = announced ? announced : (set && f[2] == 0 ? std::optional<double>(0) : std::nullopt);
    if (!set || !target) return {pressure_valve::kNak};
    pair().setTargetPressureKpa(*target);
    return {pressure_valve::kAck};
  }
};

class SimulatedManometerConnection final : public SimulatedDeviceConnection {
 public:
  SimulatedManometerConnection(std::string portName, std::shared_ptr<SimulatedPressureHardwarePair> pair)
      : SimulatedDeviceConnection(SimulatedPressureDevice::manometer, std::move(portName), std::move(pair)) {}

 protected:
  SerialBytes answerTo(std::span<const std::uint8_t> command, std::optional<double>) override {
    // Length and content must both match, so a partial command gets no answer.
    const auto matches = [&](const auto& expected) { return std::ranges::equal(command, expected); };
    if (matches(pressure_manometer::readValueCommand())) {
      // Each request advances the chamber and takes a fresh noise sample, so repeated readings of
      // a steady pressure can differ.
      const auto answer = pressure_manometer::encodePressureValue(pair().readPressureKpa());
      return SerialBytes(answer.begin(), answer.end());
    }
    if (matches(pressure_manometer::readUnitCommand())) {
      // Bytes other than 6 and 7 stay 0; kAnswerLength has to be at least 8 for these writes.
      SerialBytes answer(pressure_manometer::kAnswerLength, 0);
      answer[6] = 0xFF;
      answer[7] = kKpaUnit;
      return answer;
    }
    // With nothing queued, the next read comes back empty, as from a silent device.
    return {};
  }
};

}  // namespace

// The registry is held by reference and must outlive this object.
SimulatedPressurePorts::SimulatedPressurePorts(SimulatedPressureHardwareRegistry& registry,
                                               SimulatedPressureDevice device, SimulatedDevicesEnabled enabled)
    : _registry(registry), _device(device), _enabled(std::move(enabled)) {}

std::shared_ptr<SimulatedPressureHardwarePair> SimulatedPressurePorts::pairFor(const std::string& portName) const {
  // An empty function counts as switched off; calling it would throw std::bad_function_call.
  if (!_enabled || !_enabled()) return nullptr;
  return _device == SimulatedPressureDevice::valve ? _registry.pairForValvePort(portName)
                                                   : _registry.pairForManometerPort(portName);
}

bool SimulatedPressurePorts::serves(const std::string& portName) const { return pairFor(portName) != nullptr; }

std::unique_ptr<SerialPortConnection> SimulatedPressurePorts::create(const std::string& portName) const {
  // Looks the pair up anew, since the switch may have changed after serves() was asked.
  auto pair = pairFor(portName);
  if (!pair) throw SerialPortError("no such serial port", ENOENT);
  if (_device == SimulatedPressureDevice::valve) return std::make_unique<SimulatedValveConnection>(portName, std::move(pair));
  return std::make_unique<SimulatedManometerConnection>(portName, std::move(pair));
}

std::vector<std::string> SimulatedPressurePorts::listPorts() const {
  if (!_enabled || !_enabled()) return {};
  return _device == SimulatedPressureDevice::valve ? _registry.valvePorts() : _registry.manometerPorts();
}

}  // namespace quantorium
