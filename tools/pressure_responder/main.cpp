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
// The frames are read and written from the byte layout here; only the scaling of a step and of a
// value comes from the drivers' protocol, so the chamber follows what the driver meant.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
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

#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"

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
      (!publish.empty() && !quantorium::pressure_valve::isSupportedRange(rangeBar))) {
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
        if (accepted && !publish.empty() && command[1] == 0x25 && command[2] <= quantorium::pressure_valve::kMaxStep) {
          if (!publishPressure(publish, quantorium::pressure_valve::stepToPressureKpa(rangeBar, command[2]))) {
            std::perror("publish");
          }
        }
      } else {
        if (!checkOk) continue;
        answer = command.size() == 6 ? unit : value;
        if (command.size() == 3 && !pressureFrom.empty()) {
          const double kPa = readPressure(pressureFrom) + (noiseKpa > 0 ? noise(random) : 0.0);
          try {
            const auto factor = quantorium::pressure_manometer::unitToKpaFactor(quantorium::pressure_manometer::decodeUnit(unit));
            const auto encoded = quantorium::pressure_manometer::encodePressureValue(kPa / factor);
            answer.assign(encoded.begin(), encoded.end());
          } catch (const std::exception& e) {
            std::fprintf(stderr, "pressure_responder: %s\n", e.what());  // the --value answer instead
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
