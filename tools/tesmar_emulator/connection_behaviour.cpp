/*
 * Answers a connecting program's identity, port and sampling queries, and keeps the state that its
 * set commands change. Options are parsed first, then attach() hands over the emulator's
 * callbacks, and from then on payloadFor() sees a command before the emulator's own handler does.
 * An empty optional passes the command on, so a set command can be recorded here and still be
 * acknowledged there.
 */
#include "connection_behaviour.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tesmar_emulator {

namespace {
// Low byte first. A read past the end gives 0, so a command with too few argument bytes is taken
// as zeros.
std::uint32_t get16(const Bytes& b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)) : 0;
}
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
// The float's bits go out low half first: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
void putFloat(Bytes& b, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
}  // namespace

bool ConnectionBehaviour::parseFlag(const std::string& option) {
  if (option != "--log-commands") return false;
  _logCommands = true;
  return true;
}

bool ConnectionBehaviour::parse(const std::string& option, const char* value) {
  if (option == "--device-id") {
    _deviceId = value;
  } else if (option == "--firmware") {
    _firmware = value;
  } else if (option == "--measuring-to") {
    unsigned data = 0, log = 0;
    if (std::sscanf(value, "%u:%u", &data, &log) != 2) return false;
    // Kept apart from _dataPort, which SetPortNumbers overwrites: that this one is set at all
    // marks a measurement running from the start.
    _measuringDataPort = static_cast<quint16>(data);
    _dataPort = static_cast<quint16>(data);
    _logPort = static_cast<quint16>(log);
  } else if (option == "--refuse-once") {
    int code = 0, result = 0;
    if (std::sscanf(value, "%d:%d", &code, &result) != 2) return false;
    _refuseOnce[code] = result;
  } else if (option == "--sampling-milli-hz") {
    _samplingMilliHz = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
  } else if (option == "--native-frame-hz") {
    _nativeFrameHz = std::strtod(value, nullptr);
  } else if (option == "--log-line") {
    _logLines.push_back(unescaped(value));
  } else {
    return false;
  }
  return true;
}

void ConnectionBehaviour::attach(Hooks hooks) {
  _hooks = std::move(hooks);
  // Calls the hook at once, so the sockets must be bound and the options parsed before this.
  if (_measuringDataPort) _hooks.streamTo(*_measuringDataPort);
}

Bytes ConnectionBehaviour::textPayload(const std::string& text) {
  Bytes p(text.begin(), text.end());
  p.push_back(0);
  return p;
}

std::string ConnectionBehaviour::unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 'e' ? '\x1b' : next == 'n' ? '\n' : next == 'a' ? '\a' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<Bytes> ConnectionBehaviour::payloadFor(int code, const Bytes& args) {
  if (_logCommands) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::printf("COMMAND %d %lld\n", code, static_cast<long long>(now.count()));
    std::fflush(stdout);
  }
  // Returns before the switch, so a command refused this way changes no state here; the erased
  // entry lets its next arrival through.
  if (auto once = _refuseOnce.find(code); once != _refuseOnce.end()) {
    Bytes p;
    put16(p, static_cast<std::uint32_t>(once->second));
    _refuseOnce.erase(once);
    return p;
  }
  switch (code) {
    case 2201: return textPayload(_deviceId);
    case 2205: return textPayload(_firmware);
    case 471:  // SetAveragingSampling: recorded, answered by the emulator
      _averaging = get16(args, 0);
      return std::nullopt;
    case 473:  // SetSamplingRate, in millihertz: recorded, answered by the emulator
      // Two 16-bit halves, low one first: 100000 mHz arrives as 0x86A0 and 0x0001.
      _samplingMilliHz = get16(args, 0) | (get16(args, 2) << 16);
      return std::nullopt;
    case 2461: {
      if (!_nativeFrameHz) return std::nullopt;
      const double native = *_nativeFrameHz;
      // A factor of 0 counts as 1, which avoids a division by zero; 1000 Hz with factor 4 gives
      // 250 Hz.
      const double effective = native / (_averaging ? _averaging : 1);
      Bytes p;
      putFloat(p, static_cast<float>(native));
      putFloat(p, static_cast<float>(native));
      putFloat(p, static_cast<float>(effective));
      return p;
    }
    case 2473: {
      if (!_samplingMilliHz) return std::nullopt;
      Bytes p;
      put16(p, *_samplingMilliHz & 0xFFFF);
      put16(p, *_samplingMilliHz >> 16);
      return p;
    }
    case 2105: {
      Bytes p;
      put16(p, _hooks.interfacePort ? _hooks.interfacePort() : 0);
      put16(p, _dataPort ? _dataPort : 3000);
      // Without a running measurement the log port reads as the firmware's fixed default.
      put16(p, _measuringDataPort && _logPort ? _logPort : 3001);
      return p;
    }
    case 105: {
      // Recorded here; the emulator's own handler still takes the data port for StartCommand.
      _dataPort = static_cast<quint16>(get16(args, 2));
      _logPort = static_cast<quint16>(get16(args, 4));
      // Moves only a stream that was set running by option; otherwise the port just waits for
      // StartCommand.
      if (_measuringDataPort && _hooks.streamTo) _hooks.streamTo(_dataPort);
      // Sent at each SetPortNumbers, before its answer goes out, as bare text without a closing
      // zero.
      for (const auto& line : _logLines) {
        if (_hooks.sendToLocalPort) _hooks.sendToLocalPort(_logPort, Bytes(line.begin(), line.end()));
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace tesmar_emulator
