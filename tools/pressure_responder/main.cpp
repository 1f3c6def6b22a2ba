// pressure_responder --port PATH --device valve|manometer [--script STEP,STEP,...]
//                    [--value HEX] [--unit HEX]
//                    [--range BAR --publish FILE]            valve
//                    [--pressure-from FILE [--noise KPA --seed N]]   manometer
//
// Opens PATH (one end of a socat pseudo-terminal pair), prints "READY", then answers every
// command it receives and prints one line per received command: "RX <hex bytes>".
// Each received command takes the next step of the script; when the script is used up every
// command is answered normally. Steps:
//   ok            the normal answer (valve: ACK 06; manometer: the value or unit answer)
//   silence       no answer
//   nak           valve: NAK 15
//   unexpected    valve: the byte 41
//   late:MS       the normal answer after MS milliseconds
//   badcrc        manometer: the answer with its last byte spoilt (answers' check bytes are not read)
//   short         manometer: the first five bytes of the answer; valve: no answer
//   hang:MS       neither reads nor answers for MS milliseconds, then goes on with the next command
// A valve frame whose check byte is wrong is answered with NAK, and a manometer command with a
// wrong CRC-8 is not answered, whatever the script says.
//
// A chamber across processes: with --publish the valve writes the pressure of its range (--range,
// default 3 bar) that each accepted set-pressure step asks for, in kPa, to FILE (0 at the start,
// before READY), written beside it and renamed so that a reader never sees half a value. With
// --pressure-from the manometer's value answer carries the pressure in FILE (0 while there is
// none), in the unit of its unit answer, plus seeded normal noise of --noise kPa.
//
// Every byte is read and written from the devices' layout here, the scaling of a valve step and of
// a manometer value too: the responder shares none of the drivers' code, so a fault in theirs
// cannot hide behind the same fault here.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>


namespace {

using Bytes = std::vector<std::uint8_t>;

struct Step {
  std::string kind = "ok";
  int ms = 0;
};

Bytes parseHex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::deque<Step> parseScript(const std::string& text) {
  std::deque<Step> steps;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const auto item = text.substr(start, end - start);
    Step step;
    const auto colon = item.find(':');
    step.kind = item.substr(0, colon);
    if (colon != std::string::npos) step.ms = std::atoi(item.c_str() + colon + 1);
    steps.push_back(step);
    start = end + 1;
  }
  return steps;
}

std::string hex(const Bytes& bytes) {
  std::string text;
  char buffer[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, i ? " %02x" : "%02x", bytes[i]);
    text += buffer;
  }
  return text;
}

// CRC-8, polynomial x^8 + x^2 + x + 1, start 0, then inverted: the manometer's command check.
std::uint8_t crc8Inverted(std::uint8_t a, std::uint8_t b) {
  unsigned crc = 0;
  for (unsigned byte : {unsigned(a), unsigned(b)}) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
  }
  return static_cast<std::uint8_t>(~crc & 0xFF);
}

void writeAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  tcdrain(fd);
}

// Written beside the target, flushed and renamed over it.
// The valve's set-pressure step runs from 0 to 200 over its range, for ranges of 1, 3, 10, 16 and
// 30 bar.
constexpr int kValveMaxStep = 200;

bool isValveRange(double bar) {
  for (double range : {1.0, 3.0, 10.0, 16.0, 30.0}) {
    if (bar == range) return true;
  }
  return false;
}

double valveStepKpa(double rangeBar, int step) { return rangeBar * 100 * step / kValveMaxStep; }

// The manometer's unit answer carries its code as (255 - byte 6) * 256 + byte 7; none for an
// answer of another length.
std::optional<int> manometerUnitCode(const Bytes& answer) {
  if (answer.size() != 9) return std::nullopt;
  return (255 - answer[6]) * 256 + answer[7];
}

// kPa per unit of the manometer's unit codes; none for a code it does not use.
std::optional<double> manometerKpaPerUnit(int code) {
  switch (code) {
    case 20: return 100;       // bar
    case 21: return 0.1;       // mbar
    case 22: return 0.001;     // Pa
    case 23: return 0.1;       // hPa
    case 24: return 1;         // kPa
    case 25: return 1000;      // MPa
    case 27: return 0.133322;  // mmHg
    case 28: return 6.89476;   // psi
    case 29: return 0.00980665;  // mmH2O
    case 71: return 9.80665;   // mH2O
    default: return std::nullopt;
  }
}

// The manometer's value answer: a 27-bit two's complement code of the mantissa plus 2^25 and a
// decimal exponent from -16 to 15, the smallest exponent whose mantissa fits (codes from
// 32890880 up are invalid); none for a value no exponent holds.
std::optional<Bytes> manometerValueAnswer(double value) {
  constexpr double kMantissaLimit = 32890880;
  constexpr double kMantissaFloor = -33554432;
  if (!std::isfinite(value)) return std::nullopt;
  for (int exponent = -16; exponent <= 15; ++exponent) {
    const double mantissa = std::round(value * std::pow(10.0, -exponent));
    if (mantissa >= kMantissaLimit || mantissa < kMantissaFloor) continue;
    const auto code = static_cast<std::uint32_t>(static_cast<std::int64_t>(mantissa) - 33554432) & 0x7FFFFFF;
    Bytes answer(9, 0);
    answer[3] = static_cast<std::uint8_t>(((exponent + 16) << 3) | (~(code >> 24) & 0x07));
    answer[4] = static_cast<std::uint8_t>((code >> 16) & 0xFF);
    answer[6] = static_cast<std::uint8_t>(255 - ((code >> 8) & 0xFF));
    answer[7] = static_cast<std::uint8_t>(code & 0xFF);
    return answer;
  }
  return std::nullopt;
}

bool publishPressure(const std::string& path, double kPa) {
  const std::string beside = path + ".writing";
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%.17g\n", kPa);
  const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length && ::fsync(fd) == 0;
  ::close(fd);
  return written && std::rename(beside.c_str(), path.c_str()) == 0;
}

double readPressure(const std::string& path) {
  std::ifstream in(path);
  double kPa = 0;
  return in >> kPa ? kPa : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port, device, script, publish, pressureFrom;
  double rangeBar = 3, noiseKpa = 0;
  unsigned seed = 1;
  Bytes value = {0x00, 0x00, 0x00, 0x69, 0x00, 0x00, 0xFB, 0xD2, 0x00};
  Bytes unit = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x14, 0x00};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], val = argv[i + 1];
    if (key == "--port") port = val;
    else if (key == "--device") device = val;
    else if (key == "--script") script = val;
    else if (key == "--value") value = parseHex(val);
    else if (key == "--unit") unit = parseHex(val);
    else if (key == "--range") rangeBar = std::atof(val.c_str());
    else if (key == "--publish") publish = val;
    else if (key == "--pressure-from") pressureFrom = val;
    else if (key == "--noise") noiseKpa = std::atof(val.c_str());
    else if (key == "--seed") seed = static_cast<unsigned>(std::atoi(val.c_str()));
  }
  if (port.empty() || (device != "valve" && device != "manometer") ||
      (!publish.empty() && !isValveRange(rangeBar))) {
    std::fprintf(stderr, "usage: pressure_responder --port PATH --device valve|manometer [--script ...]\n");
    return 2;
  }
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  termios options{};
  tcgetattr(fd, &options);
  cfmakeraw(&options);
  tcsetattr(fd, TCSANOW, &options);
  auto steps = parseScript(script);
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, noiseKpa > 0 ? noiseKpa : 1);
  if (!publish.empty() && !publishPressure(publish, 0)) {
    std::perror("publish");
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("READY\n");

  Bytes pending;
  for (;;) {
    pollfd waiting[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(waiting, 2, 1000) < 0) continue;
    if (waiting[1].revents & (POLLIN | POLLHUP)) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) return 0;  // the test closed our input: end
    }
    if (!(waiting[0].revents & POLLIN)) continue;
    std::uint8_t chunk[64];
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) continue;
    pending.insert(pending.end(), chunk, chunk + n);

    for (;;) {
      Bytes command;
      bool checkOk = false;
      if (device == "valve") {
        while (!pending.empty() && pending[0] != 0x02) pending.erase(pending.begin());
        if (pending.size() < 4) break;
        command.assign(pending.begin(), pending.begin() + 4);
        checkOk = ((command[1] + command[2]) & 0xFF) == command[3];
      } else {
        while (!pending.empty() && pending[0] != 0xFE) pending.erase(pending.begin());
        if (pending.size() < 3) break;
        const std::size_t length = pending[1] == 0xF2 ? 6 : 3;
        if (pending.size() < length) break;
        command.assign(pending.begin(), pending.begin() + static_cast<long>(length));
        checkOk = crc8Inverted(command[0], command[1]) == command[2] &&
                  (length == 3 || crc8Inverted(command[3], command[4]) == command[5]);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(command.size()));
      std::printf("RX %s\n", hex(command).c_str());

      Step step;
      if (!steps.empty()) {
        step = steps.front();
        steps.pop_front();
      }
      Bytes answer;
      if (device == "valve") {
        answer = {checkOk ? std::uint8_t{0x06} : std::uint8_t{0x15}};
        if (checkOk && step.kind == "nak") answer = {0x15};
        if (checkOk && step.kind == "unexpected") answer = {0x41};
        if (step.kind == "short") answer.clear();
        const bool accepted = answer == Bytes{0x06} && step.kind != "silence" && step.kind != "hang";
        if (accepted && !publish.empty() && command[1] == 0x25 && command[2] <= kValveMaxStep) {
          if (!publishPressure(publish, valveStepKpa(rangeBar, command[2]))) {
            std::perror("publish");
          }
        }
      } else {
        if (!checkOk) continue;
        answer = command.size() == 6 ? unit : value;
        if (command.size() == 3 && !pressureFrom.empty()) {
          const double kPa = readPressure(pressureFrom) + (noiseKpa > 0 ? noise(random) : 0.0);
          const auto code = manometerUnitCode(unit);
          const auto perUnit = code ? manometerKpaPerUnit(*code) : std::nullopt;
          const auto encoded = perUnit ? manometerValueAnswer(kPa / *perUnit) : std::nullopt;
          if (encoded) {
            answer = *encoded;
          } else {
            std::fprintf(stderr, "pressure_responder: no value answer for %.17g kPa in this unit\n", kPa);  // the --value answer instead
          }
        }
        if (step.kind == "badcrc" && !answer.empty()) answer.back() ^= 0xFF;
        if (step.kind == "short" && answer.size() > 5) answer.resize(5);
      }
      if (step.kind == "silence") continue;
      if (step.kind == "hang") {
        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
        tcflush(fd, TCIFLUSH);
        pending.clear();
        break;
      }
      if (step.kind == "late") std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
      if (!answer.empty()) writeAll(fd, answer);
    }
  }
}
