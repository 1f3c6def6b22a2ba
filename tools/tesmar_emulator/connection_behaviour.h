#pragma once
// What the emulator answers to a connecting program: its id, firmware version and UDP ports, log
// text datagrams after SetPortNumbers, and optionally a measurement already running at start.
//
//   --device-id ID          GetDeviceId answer (default EMU-0001)
//   --firmware X.Y.Z        GetDeviceFirmwareVersion answer (default 3.1.0)
//   --measuring-to D:L      streams from the start to data port D, reporting log port L
//   --refuse-once C:R       answers command C once with the result code R, then as usual
//   --sampling-milli-hz N   GetSamplingRate answer, in millihertz as the device reports it, until a
//                           SetSamplingRate changes it (a SetSamplingRate alone also makes the
//                           answer follow it)
//   --native-frame-hz HZ    GetSamplingRateInfo answers this native rate and an effective rate of
//                           native / averaging factor, the factor following SetAveragingSampling
//                           (4 until set)
//   --log-commands          prints "COMMAND <code> <wall-clock microseconds>" on stdout for each
//                           command it answers (not those of --silent or --refuse), so a test can
//                           see their order, also across emulators
//   --log-line TEXT         sent to the log port after SetPortNumbers; "\e" stands for ESC,
//                           "\n" for a line feed, "\\" for a backslash (repeatable)

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesmar_emulator {

using Bytes = std::vector<std::uint8_t>;

class ConnectionBehaviour {
 public:
  struct Hooks {
    std::function<void(quint16 dataPort)> streamTo;
    std::function<void(quint16 port, const Bytes& datagram)> sendToLocalPort;
    std::function<quint16()> interfacePort;
  };

  // True when the option is one of these; its value is taken.
  bool parse(const std::string& option, const char* value);
  // True when the option is one of the flags above (no value).
  bool parseFlag(const std::string& option);
  void attach(Hooks hooks);
  // The payload of a command this behaviour answers, or nothing to leave it to the emulator.
  std::optional<Bytes> payloadFor(int code, const Bytes& args);
  const std::string& deviceId() const { return _deviceId; }
  // The GetDeviceFirmwareVersion answer from now on (a restart into new firmware).
  void setFirmware(std::string firmware) { _firmware = std::move(firmware); }

 private:
  static Bytes textPayload(const std::string& text);
  static std::string unescaped(const std::string& text);

  Hooks _hooks;
  std::string _deviceId = "EMU-0001";
  std::string _firmware = "3.1.0";
  std::optional<quint16> _measuringDataPort;
  quint16 _dataPort = 0;
  quint16 _logPort = 0;
  std::vector<std::string> _logLines;
  std::map<int, int> _refuseOnce;
  std::optional<std::uint32_t> _samplingMilliHz;
  std::optional<double> _nativeFrameHz;
  std::uint32_t _averaging = 4;
  bool _logCommands = false;
};

}  // namespace tesmar_emulator
