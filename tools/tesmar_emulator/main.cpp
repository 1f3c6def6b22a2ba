// tesmar_emulator: plays the device side of the TESMAR protocol on 127.0.0.1.
//
//   tesmar_emulator [--tcp-port N] [--udp-port N] [--clock-offset-us N] [--clock-ppm N]
//                   [--ignore-date-time] [--first-frame-late-ms MS]
//                   [--rows R --cols C --rate HZ --frames N --stream-to PORT]
//                   [--silent CODE] [--late CODE:MS] [--wrong-code CODE] [--truncate CODE]
//                   [--close-on CODE] [--refuse CODE:RESULT] [--split CODE:BYTES]
//                   [--udp-drop N] [--stray-udp] [--stray-data] [--extra-byte CODE]
//                   [--mode POSITION]   measurement-settings mode: online 0, hybrid 1, localStorage 2
//                   [--streaming-hz N]  measurement-settings streaming rate until a SetMeasurementSettings
//                   [--frame-step N]  each streamed frame's number is N above the last one's (1 by
//                                     default): a device streaming below its sampling rate that
//                                     numbers its frames by those it sampled in between
//                   [connection options of connection_behaviour.h]
//                   [--sd-card DIR]   the card of sd_card_commands.h
//                   [--recording-config FILE] [--preload-recording NAME:FRAMES]
//                   [--preload-ends-at-us US] [--sd-late-ms MS] [--sd-gap-ms FROM:TO]
//                   [--sd-cut-ms MS]   sd_card_recording.h
//                   [--restart-away-ms MS] [--firmware-after-update X.Y.Z]
//                   [--cell-pattern] [--press CELLS:FROM_MS:TO_MS] [--keep-wifi-power]
//                   [--pressure-from FILE [--response OFFSET:GAIN:SPREAD] [--seed N] [--cell-noise AD]]
//
// With --cell-pattern every electrical cell c (row-major) streams its own raw value 900 + 6 c, a
// frame holds only the cells the last SetMatrixMask (452) scans, in index order, and frames come
// at the streaming rate of the last SetMeasurementSettings (441). --press (repeatable) raises the
// listed cells (comma-separated indexes) to 2600 from FROM_MS to TO_MS after the stream started.
//
// With --pressure-from the cells answer the chamber pressure in FILE (kPa, read for every frame;
// 0 while there is none): cell c streams offset_c + gain_c x kPa, where offset_c and gain_c are
// OFFSET and GAIN (AD, AD per kPa; default 200:10:0.05) each times 1 + SPREAD x u, u uniform in
// [-1, 1] drawn per cell from --seed (default 1), plus uniform noise of +-AD (default 0). Before
// READY it prints "RESPONSE <cell> <offset_c> <gain_c>" per cell. The zero command (1) subtracts
// each cell's value at that moment from then on, and a zeroed cell never goes below 0. Frames
// hold the masked cells and come at the streaming rate of the settings, as with --cell-pattern.
//
// With --restart-away-ms, SetRestartCommand (93) and SetBootModeCommand (95) are answered, then the
// emulator drops every connection, closes its ports, stays away that long and listens again on the
// same ports ("RESTARTING", then "BACK" on stdout). When it comes back and the card's firmware/
// folder holds files (uploaded through the HTTP side), it reports the --firmware-after-update
// version from then on.
//
// GetWifiTxPower (2113) answers the current power 40 and the normal and measurement powers 60 and
// 80 (quarter dBm); with --keep-wifi-power, SetWifiTxPower (113) replaces the last two.
//
// In hybrid and local-storage mode a measurement (Start to Stop) also leaves a raw recording in
// the card's data/ folder, at the emulator's rate and on its clock (--clock-offset-us): streamed
// at that rate, it holds the very frames the stream sent (numbers, times, values), but those
// --sd-late-ms, --sd-gap-ms and --sd-cut-ms leave out.
//
// --clock-ppm runs the device's crystal that many parts per million fast (negative: slow): its
// clock and the frames it samples by it, so a stream of 100 frames a second comes 100.02 times a
// real second at 200. --ignore-date-time answers SetDateTime (321) "success" and keeps the clock
// as it was. --first-frame-late-ms holds the stream's first frame back that long after it is
// due; the frames due meanwhile follow it at once, each with its own time, as from a device that
// stalls as it starts streaming.
//
// On StopCommand after streaming it prints "STOPPED <frames sent> <first frame's time> <last
// frame's time>" (device microseconds) before it answers.
//
// On start it prints "TCP <port>", "UDP <port>" and "READY" on stdout. Ports 0 (the default) pick
// free ones. Streaming starts on StartCommand towards the data port that SetPortNumbers announced
// (or at once with --stream-to). The emulator ends when its stdin closes or on SIGTERM.
//
// Byte layouts are written out here on purpose, field by field, so that a fault in the program's
// own codec cannot hide behind a shared encoder.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "connection_behaviour.h"
#include "sd_card_commands.h"
#include "sd_card_recording.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}
void putFloat(Bytes& b, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put32(b, v);
}
void putText(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
std::uint32_t get16(const Bytes& b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)) : 0;
}
std::uint64_t get64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
  return v;
}

std::int64_t wallMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

struct Options {
  quint16 tcpPort = 0;
  quint16 udpPort = 0;
  std::int64_t clockOffsetUs = 0;
  double clockPpm = 0;
  bool ignoreDateTime = false;
  int firstFrameLateMs = 0;
  int rows = 16;
  int cols = 16;
  int rateHz = 100;
  long frames = 0;  // 0: until stopped
  quint16 streamTo = 0;
  std::set<int> silent;
  std::map<int, int> lateMs;
  std::set<int> wrongCode;
  std::set<int> truncate;
  std::set<int> closeOn;
  std::set<int> extraByte;
  std::map<int, int> refuse;
  std::map<int, int> split;
  int udpDrop = 0;
  int mode = 0;
  int streamingHz = 100;
  int frameStep = 1;
  bool strayUdp = false;
  bool strayData = false;
  tesmar_emulator::ConnectionBehaviour connection;
  tesmar_emulator::SdCardCommands sdCard;
  std::vector<std::uint8_t> recordingConfiguration;
  std::string preloadName;
  long preloadFrames = 0;
  std::optional<std::int64_t> preloadEndUs;  // else the moment the emulator starts
  int sdLateMs = 0;
  std::optional<std::pair<int, int>> sdGapMs;
  int sdCutMs = 0;
  int restartAwayMs = 0;
  std::string firmwareAfterUpdate;
  bool keepWifiPower = false;
  bool cellPattern = false;
  std::string pressureFrom;
  double responseOffset = 200;
  double responseGain = 10;
  double responseSpread = 0.05;
  unsigned seed = 1;
  double cellNoise = 0;
  struct Press {
    std::set<int> cells;
    long fromMs = 0;
    long toMs = 0;
  };
  std::vector<Press> presses;
};

// "17,18:500:1500"
bool parsePress(const char* text, std::vector<Options::Press>& presses) {
  const std::string all(text);
  const auto firstColon = all.find(':');
  if (firstColon == std::string::npos) return false;
  Options::Press press;
  if (std::sscanf(all.c_str() + firstColon + 1, "%ld:%ld", &press.fromMs, &press.toMs) != 2) return false;
  std::size_t at = 0;
  while (at < firstColon) {
    const auto comma = std::min(all.find(',', at), firstColon);
    press.cells.insert(std::atoi(all.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  presses.push_back(std::move(press));
  return true;
}

bool readFileBytes(const char* path, std::vector<std::uint8_t>& out) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::uint8_t block[4096];
  std::size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) out.insert(out.end(), block, block + n);
  std::fclose(file);
  return true;
}

bool parsePair(const char* text, int& a, int& b) { return std::sscanf(text, "%d:%d", &a, &b) == 2; }

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    int a = 0, b = 0;
    if (arg == "--stray-udp") { o.strayUdp = true; continue; }
    if (arg == "--stray-data") { o.strayData = true; continue; }
    if (arg == "--cell-pattern") { o.cellPattern = true; continue; }
    if (arg == "--keep-wifi-power") { o.keepWifiPower = true; continue; }
    if (arg == "--ignore-date-time") { o.ignoreDateTime = true; continue; }
    if (o.connection.parseFlag(arg)) continue;
    if (!(v = next())) return false;
    if (o.sdCard.parse(arg, v)) continue;
    if (arg == "--tcp-port") o.tcpPort = static_cast<quint16>(std::atoi(v));
    else if (arg == "--udp-port") o.udpPort = static_cast<quint16>(std::atoi(v));
    else if (arg == "--clock-offset-us") o.clockOffsetUs = std::atoll(v);
    else if (arg == "--clock-ppm") o.clockPpm = std::atof(v);
    else if (arg == "--first-frame-late-ms") o.firstFrameLateMs = std::atoi(v);
    else if (arg == "--rows") o.rows = std::atoi(v);
    else if (arg == "--cols") o.cols = std::atoi(v);
    else if (arg == "--rate") o.rateHz = std::atoi(v);
    else if (arg == "--frames") o.frames = std::atol(v);
    else if (arg == "--stream-to") o.streamTo = static_cast<quint16>(std::atoi(v));
    else if (arg == "--silent") o.silent.insert(std::atoi(v));
    else if (arg == "--wrong-code") o.wrongCode.insert(std::atoi(v));
    else if (arg == "--truncate") o.truncate.insert(std::atoi(v));
    else if (arg == "--close-on") o.closeOn.insert(std::atoi(v));
    else if (arg == "--extra-byte") o.extraByte.insert(std::atoi(v));
    else if (arg == "--udp-drop") o.udpDrop = std::atoi(v);
    else if (arg == "--mode") o.mode = std::atoi(v);
    else if (arg == "--streaming-hz") o.streamingHz = std::atoi(v);
    else if (arg == "--frame-step") o.frameStep = std::atoi(v);
    else if (arg == "--restart-away-ms") o.restartAwayMs = std::atoi(v);
    else if (arg == "--firmware-after-update") o.firmwareAfterUpdate = v;
    else if (arg == "--recording-config") { if (!readFileBytes(v, o.recordingConfiguration)) return false; }
    else if (arg == "--preload-recording") {
      const std::string value = v;
      const auto colon = value.rfind(':');
      if (colon == std::string::npos) return false;
      o.preloadName = value.substr(0, colon);
      o.preloadFrames = std::atol(value.c_str() + colon + 1);
    }
    else if (arg == "--preload-ends-at-us") o.preloadEndUs = std::atoll(v);
    else if (arg == "--sd-late-ms") o.sdLateMs = std::atoi(v);
    else if (arg == "--sd-gap-ms" && parsePair(v, a, b)) o.sdGapMs = std::pair(a, b);
    else if (arg == "--sd-cut-ms") o.sdCutMs = std::atoi(v);
    else if (arg == "--press") { if (!parsePress(v, o.presses)) return false; }
    else if (arg == "--pressure-from") o.pressureFrom = v;
    else if (arg == "--response") {
      if (std::sscanf(v, "%lf:%lf:%lf", &o.responseOffset, &o.responseGain, &o.responseSpread) != 3) return false;
    }
    else if (arg == "--seed") o.seed = static_cast<unsigned>(std::atol(v));
    else if (arg == "--cell-noise") o.cellNoise = std::atof(v);
    else if (arg == "--late" && parsePair(v, a, b)) o.lateMs[a] = b;
    else if (arg == "--refuse" && parsePair(v, a, b)) o.refuse[a] = b;
    else if (arg == "--split" && parsePair(v, a, b)) o.split[a] = b;
    else if (o.connection.parse(arg, v)) continue;
    else return false;
  }
  return o.rows > 0 && o.cols > 0 && o.rateHz > 0 && o.mode >= 0 && o.mode <= 0xFFFF && o.streamingHz >= 0 &&
         o.streamingHz <= 0xFFFF && o.frameStep >= 1 && o.clockPpm > -1e6 && o.firstFrameLateMs >= 0;
}

class Emulator : public QObject {
 public:
  explicit Emulator(Options options)
      : _o(std::move(options)), _clockOffsetUs(_o.clockOffsetUs), _wallAtStartUs(wallMicros()), _random(_o.seed) {
    _mask.assign(static_cast<std::size_t>((_o.rows * _o.cols + 7) / 8), 0xFF);
    _settings[0] = static_cast<std::uint8_t>(_o.mode & 0xFF);
    _settings[1] = static_cast<std::uint8_t>(_o.mode >> 8);
    _settings[2] = static_cast<std::uint8_t>(_o.streamingHz & 0xFF);
    _settings[3] = static_cast<std::uint8_t>(_o.streamingHz >> 8);
    if (!_o.pressureFrom.empty()) {
      std::uniform_real_distribution<double> spread(-1, 1);
      for (int cell = 0; cell < _o.rows * _o.cols; ++cell) {
        const double offset = _o.responseOffset * (1 + _o.responseSpread * spread(_random));
        const double gain = _o.responseGain * (1 + _o.responseSpread * spread(_random));
        _response.push_back({offset, gain});
      }
    }
  }

  bool start() {
    if (!_server.listen(QHostAddress::LocalHost, _o.tcpPort)) return false;
    connect(&_server, &QTcpServer::newConnection, this, &Emulator::accept);
    if (!_udp.bind(QHostAddress::LocalHost, _o.udpPort)) return false;
    connect(&_udp, &QUdpSocket::readyRead, this, &Emulator::readUdp);
    // Datagrams from a foreign address on the same machine.
    if ((_o.strayUdp || _o.strayData) && !_stray.bind(QHostAddress("127.0.0.2"), 0)) return false;
    _streamTimer.setTimerType(Qt::PreciseTimer);
    _streamTimer.setInterval(1);
    connect(&_streamTimer, &QTimer::timeout, this, &Emulator::streamDue);
    if (!_o.preloadName.empty() && !_o.sdCard.folder().empty()) {
      const long frames = _o.preloadFrames;
      const std::int64_t interval = 1'000'000 / _o.rateHz;
      const std::int64_t end = _o.preloadEndUs.value_or(deviceMicros());
      if (!writeRecording(_o.preloadName, end - frames * interval, frames)) return false;
    }
    for (std::size_t cell = 0; cell < _response.size(); ++cell) {
      std::printf("RESPONSE %zu %.17g %.17g\n", cell, _response[cell].offset, _response[cell].gain);
    }
    std::printf("TCP %u\nUDP %u\nREADY\n", _server.serverPort(), _udp.localPort());
    std::fflush(stdout);
    if (_o.streamTo) startStreaming(QHostAddress::LocalHost, _o.streamTo);
    _o.connection.attach({[this](quint16 port) { startStreaming(QHostAddress::LocalHost, port); },
                          [this](quint16 port, const Bytes& datagram) {
                            _udp.writeDatagram(reinterpret_cast<const char*>(datagram.data()),
                                               static_cast<qint64>(datagram.size()), QHostAddress::LocalHost, port);
                          },
                          [this] { return _udp.localPort(); }});
    return true;
  }

 private:
  // ---- TCP ------------------------------------------------------------------------------------
  void accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      auto buffer = std::make_shared<Bytes>();
      connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        const QByteArray chunk = socket->readAll();
        buffer->insert(buffer->end(), chunk.begin(), chunk.end());
        while (buffer->size() >= 4) {
          if ((*buffer)[0] != 0xFA || (*buffer)[1] != 0xFF) {
            buffer->clear();
            return;
          }
          const std::size_t total = get16(*buffer, 2) + 4;
          if (buffer->size() < total) return;
          Bytes request(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(total));
          buffer->erase(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(total));
          handleTcp(socket, request);
        }
      });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  }

  void handleTcp(QTcpSocket* socket, const Bytes& request) {
    const int code = static_cast<int>(get16(request, 4));
    if (_o.closeOn.count(code)) {
      socket->abort();
      return;
    }
    if (code == 11 || code == 21) {
      if (code == 11 && _dataPort) startStreaming(socket->peerAddress(), _dataPort);
      if (code == 21 && _streamTimer.isActive()) {
        _streamTimer.stop();
        reportStopped();
      }
      if (code == 11) startRecording();
      if (code == 21) {
        stopRecording();
        _streamStarted = false;
      }
    }
    Bytes reply;
    if (!replyFor(request, reply)) return;
    if ((code == 93 || code == 95) && _o.restartAwayMs > 0) {
      socket->write(reinterpret_cast<const char*>(reply.data()), static_cast<qint64>(reply.size()));
      socket->flush();
      QTimer::singleShot(50, this, [this] { restart(); });
      return;
    }
    QPointer<QTcpSocket> target(socket);
    auto send = [this, target, reply, code] {
      if (!target) return;
      const auto it = _o.split.find(code);
      if (it == _o.split.end() || it->second <= 0) {
        target->write(reinterpret_cast<const char*>(reply.data()), static_cast<qint64>(reply.size()));
        target->flush();
        return;
      }
      // In pieces, each after a short pause so that they arrive as separate chunks.
      const int piece = it->second;
      for (std::size_t at = 0, n = 0; at < reply.size(); at += static_cast<std::size_t>(piece), ++n) {
        const Bytes part(reply.begin() + static_cast<std::ptrdiff_t>(at),
                         reply.begin() + static_cast<std::ptrdiff_t>(std::min(reply.size(), at + piece)));
        QTimer::singleShot(static_cast<int>(n * 30), target, [target, part] {
          if (!target) return;
          target->write(reinterpret_cast<const char*>(part.data()), static_cast<qint64>(part.size()));
          target->flush();
        });
      }
    };
    const auto late = _o.lateMs.find(code);
    if (late != _o.lateMs.end()) {
      QTimer::singleShot(late->second, socket, send);
    } else {
      send();
    }
  }

  // ---- Restart ----------------------------------------------------------------------------------
  void restart() {
    const quint16 tcpPort = _server.serverPort();
    const quint16 udpPort = _udp.localPort();
    _streamTimer.stop();
    for (QTcpSocket* socket : _server.findChildren<QTcpSocket*>()) socket->abort();
    _server.close();
    _udp.close();
    std::printf("RESTARTING\n");
    std::fflush(stdout);
    QTimer::singleShot(_o.restartAwayMs, this, [this, tcpPort, udpPort] {
      if (!_o.firmwareAfterUpdate.empty() && firmwareUploaded()) _o.connection.setFirmware(_o.firmwareAfterUpdate);
      if (!_server.listen(QHostAddress::LocalHost, tcpPort) || !_udp.bind(QHostAddress::LocalHost, udpPort)) {
        std::fprintf(stderr, "tesmar_emulator: cannot listen again after the restart\n");
        return;
      }
      std::printf("BACK\n");
      std::fflush(stdout);
    });
  }

  bool firmwareUploaded() const {
    if (_o.sdCard.folder().empty()) return false;
    QDir folder(QString::fromStdString(_o.sdCard.folder() + "/firmware"));
    return !folder.entryList(QDir::Files).isEmpty();
  }

  // ---- UDP ------------------------------------------------------------------------------------
  void readUdp() {
    while (_udp.hasPendingDatagrams()) {
      QByteArray data(static_cast<int>(_udp.pendingDatagramSize()), 0);
      QHostAddress from;
      quint16 fromPort = 0;
      _udp.readDatagram(data.data(), data.size(), &from, &fromPort);
      if (_udpDropped < _o.udpDrop) {
        ++_udpDropped;
        continue;
      }
      const Bytes request(data.begin(), data.end());
      Bytes reply;
      if (!replyFor(request, reply)) continue;
      const int code = static_cast<int>(get16(request, 4));
      auto send = [this, reply, from, fromPort] {
        if (_o.strayUdp) {
          // A well-formed reply of the same command, from another address, sent first.
          Bytes bogus = reply;
          if (bogus.size() >= 14 && get16(bogus, 4) == 2321) {
            for (std::size_t i = 6; i < 14; ++i) bogus[i] = 0x11;
          }
          _stray.writeDatagram(reinterpret_cast<const char*>(bogus.data()), static_cast<qint64>(bogus.size()), from,
                               fromPort);
        }
        _udp.writeDatagram(reinterpret_cast<const char*>(reply.data()), static_cast<qint64>(reply.size()), from,
                           fromPort);
      };
      const auto late = _o.lateMs.find(code);
      if (late != _o.lateMs.end()) {
        QTimer::singleShot(late->second, this, send);
      } else {
        send();
      }
    }
  }

  // ---- Replies --------------------------------------------------------------------------------
  // The crystal's error since the emulator started, at the wall clock's `wallUs`.
  std::int64_t driftUs(std::int64_t wallUs) const {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(wallUs - _wallAtStartUs) * _o.clockPpm * 1e-6));
  }
  std::int64_t deviceMicros() const {
    const std::int64_t wall = wallMicros();
    return wall + driftUs(wall) + _clockOffsetUs;
  }

  // ---- Recordings on the card -------------------------------------------------------------------
  int storedMode() const { return static_cast<int>(get16(_settings, 0)); }

  void startRecording() {
    if (_o.sdCard.folder().empty() || (storedMode() != 1 && storedMode() != 2)) return;
    _recordingStartUs = deviceMicros();
  }

  void stopRecording() {
    if (_recordingStartUs < 0) return;
    std::int64_t start = std::exchange(_recordingStartUs, -1);
    long frames = static_cast<long>((deviceMicros() - start) * _o.rateHz / 1'000'000) + 1;
    // Streamed at the recording's rate, the card holds the frames the stream sent.
    const bool streamed = _streamStarted && streamingRateHz() == _o.rateHz;
    if (streamed) {
      start = _streamStartUs;
      frames = _framesSent;
    }
    if (_o.frames > 0) frames = std::min(frames, _o.frames);
    const auto frameAt = [&](int ms) { return static_cast<long>(static_cast<std::int64_t>(ms) * _o.rateHz / 1000); };
    std::vector<std::pair<long, long>> leftOut;
    if (_o.sdLateMs > 0) leftOut.emplace_back(0, frameAt(_o.sdLateMs));
    if (_o.sdGapMs) leftOut.emplace_back(frameAt(_o.sdGapMs->first), frameAt(_o.sdGapMs->second));
    if (_o.sdCutMs > 0) leftOut.emplace_back(std::max(0L, frames - frameAt(_o.sdCutMs)), frames);
    if (!writeRecording(tesmar_emulator::recordingNameAt(start, ++_recordingNumber), start, frames, std::move(leftOut))) {
      std::fprintf(stderr, "tesmar_emulator: cannot write the recording\n");
    }
  }

  bool writeRecording(const std::string& name, std::int64_t startUs, long frames,
                      std::vector<std::pair<long, long>> leftOut = {}) {
    tesmar_emulator::RawRecordingPlan plan{.name = name,
                                           .deviceId = _o.connection.deviceId(),
                                           .deviceName = _name,
                                           .rows = _o.rows,
                                           .cols = _o.cols,
                                           .rateHz = double(_o.rateHz),
                                           .startUs = startUs,
                                           .frames = frames,
                                           .periodNs = 1'000'000'000LL / _o.rateHz,
                                           .leftOut = std::move(leftOut),
                                           .configuration = _o.recordingConfiguration};
    const bool ok = tesmar_emulator::writeRawRecording(_o.sdCard.folder() + "/data/" + name, plan);
    if (ok) {
      std::printf("RECORDED %s %ld\n", name.c_str(), frames);
      std::fflush(stdout);
    }
    return ok;
  }

  // False when the command is answered with silence.
  bool replyFor(const Bytes& request, Bytes& out) {
    if (request.size() < 6) return false;
    const int code = static_cast<int>(get16(request, 4));
    if (_o.silent.count(code)) return false;
    const Bytes args(request.begin() + 6, request.end());
    Bytes payload;
    const auto refused = _o.refuse.find(code);
    if (refused != _o.refuse.end()) {
      put16(payload, static_cast<std::uint32_t>(refused->second));
    } else if (auto answered = _o.connection.payloadFor(code, args)) {
      payload = std::move(*answered);
    } else if (auto card = _o.sdCard.payloadFor(code, args)) {
      payload = std::move(*card);
    } else {
      payload = payloadFor(code, args);
    }
    if (_o.truncate.count(code) && payload.size() > 1) payload.resize(1);
    const int answeredCode = _o.wrongCode.count(code) ? code + 1 : code;
    out.clear();
    out.push_back(0xFA);
    out.push_back(0xFF);
    put16(out, static_cast<std::uint32_t>(payload.size() + 2));
    put16(out, static_cast<std::uint32_t>(answeredCode));
    out.insert(out.end(), payload.begin(), payload.end());
    if (_o.extraByte.count(code)) out.push_back(0x00);  // one byte more than the length field says
    return true;
  }

  Bytes payloadFor(int code, const Bytes& args) {
    Bytes p;
    switch (code) {
      case 105:  // SetPortNumbers: interface, data, log
        _dataPort = static_cast<quint16>(get16(args, 2));
        put16(p, 0);
        break;
      case 203:  // SetDeviceName answers the new name
        _name.assign(args.begin(), args.end());
        putText(p, _name);
        break;
      case 321: {  // SetDateTime: the device clock jumps to the given instant, and a running stream with it
        if (!_o.ignoreDateTime) {
          const std::int64_t wall = wallMicros();
          const std::int64_t offset = static_cast<std::int64_t>(get64(args, 0)) - wall - driftUs(wall);
          _streamStartUs += offset - _clockOffsetUs;
          _clockOffsetUs = offset;
        }
        put16(p, 0);
        break;
      }
      case 1:  // SetZero: what each cell shows now is its new zero
        if (!_response.empty()) {
          const double kPa = chamberPressureKpa();
          _zeroBaseline.resize(_response.size());
          for (std::size_t cell = 0; cell < _response.size(); ++cell) {
            _zeroBaseline[cell] = _response[cell].offset + _response[cell].gain * kPa;
          }
        }
        put16(p, 0);
        break;
      case 401: _amplification = get16(args, 0); put16(p, 0); break;
      case 441:  // mode position (online 0, hybrid 1, localStorage 2), rate, duration
        if (args.size() != 8) {
          put16(p, 14);  // wrongLength
        } else if (get16(args, 0) > 2) {
          put16(p, 3);  // argumentValueError: no such mode
        } else {
          _settings = args;
          put16(p, 0);
        }
        break;
      case 452: _mask = args; put16(p, 0); break;
      case 471: _averaging = get16(args, 0); put16(p, 0); break;
      case 473: _samplingMilliHz = static_cast<std::uint32_t>(get16(args, 0) | (get16(args, 2) << 16)); put16(p, 0); break;
      case 481: _configName.assign(args.begin() + (args.empty() ? 0 : 1), args.end()); put16(p, 0); break;
      case 2104: for (std::uint8_t b : {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}) p.push_back(b); break;
      case 2105: put16(p, _udp.localPort()); put16(p, _dataPort ? _dataPort : 3000); put16(p, 3001); break;
      case 113:  // SetWifiTxPower: normal, then measurement power in quarter dBm
        if (_o.keepWifiPower && args.size() >= 2) _wifiPower = {_wifiPower[0], args[0], args[1]};
        put16(p, 0);
        break;
      case 2113: p.assign(_wifiPower.begin(), _wifiPower.end()); break;
      case 2201: putText(p, "EMU-0001"); break;
      case 2202: putText(p, "PLUG-42"); break;
      case 2203: putText(p, _name); break;
      case 2205: putText(p, "3.1.0"); break;
      case 2207: putText(p, "2.0.0"); break;
      case 2231: put64(p, 32'000'000); put64(p, 30'000'000); break;
      case 2301: put16(p, 87); put16(p, 1); put16(p, 0); break;  // 87 %, charging, no charger errors
      case 2302: put16(p, _streamTimer.isActive() ? 1 : 0); put16(p, 0); break;
      case 2321: put64(p, static_cast<std::uint64_t>(deviceMicros())); break;
      case 2401: put16(p, _amplification); break;
      case 2441: p = _settings; break;
      case 2452: p = _mask; break;
      case 2461: putFloat(p, 1000.0f); putFloat(p, 100.0f); putFloat(p, 250.0f); break;
      case 2471: put16(p, _averaging); break;
      case 2473: put32(p, _samplingMilliHz / 1000); break;
      case 2481: p.push_back(_configName == "NoConfigFile" ? 1 : 0); putText(p, _configName); break;
      case 2601:
        for (const char* piece : {"[DIRs]", "meas", "cfg", "[FILEs]", "a.bin"}) putText(p, piece);
        break;
      default:
        if (code <= 642) {
          put16(p, 0);  // a Set command without state here: done
        } else {
          put16(p, 100);  // commandNotFound
        }
    }
    return p;
  }

  // ---- Data datagrams ------------------------------------------------------------------------
  void startStreaming(const QHostAddress& host, quint16 port) {
    _dataHost = host;
    _dataTarget = port;
    _framesSent = 0;
    _streamStarted = true;
    _streamClock.start();
    _streamStartUs = deviceMicros();
    _datagram.assign(22 + static_cast<std::size_t>(_o.rows * _o.cols) * 2, 0);
    _streamTimer.start();
  }

  // Frames of the masked cells at the settings' rate instead of the fixed ramp.
  bool maskedFrames() const { return _o.cellPattern || !_response.empty(); }

  int streamingRateHz() const {
    if (!maskedFrames()) return _o.rateHz;
    const int stored = static_cast<int>(get16(_settings, 2));
    return stored > 0 ? stored : _o.rateHz;
  }

  bool scanned(int cell) const {
    const std::size_t byte = static_cast<std::size_t>(cell / 8);
    return byte < _mask.size() && (_mask[byte] >> (7 - cell % 8)) & 1;
  }

  std::int16_t patternValue(int cell) const {
    const long elapsedMs = static_cast<long>(_streamClock.elapsed());
    for (const auto& press : _o.presses) {
      if (press.cells.count(cell) && elapsedMs >= press.fromMs && elapsedMs < press.toMs) return 2600;
    }
    return static_cast<std::int16_t>(900 + 6 * cell);
  }

  double chamberPressureKpa() const {
    std::ifstream in(_o.pressureFrom);
    double kPa = 0;
    return in >> kPa ? kPa : 0;
  }

  std::int16_t responseValue(int cell, double kPa) {
    const auto& response = _response[static_cast<std::size_t>(cell)];
    double value = response.offset + response.gain * kPa;
    if (_o.cellNoise > 0) value += std::uniform_real_distribution<double>(-_o.cellNoise, _o.cellNoise)(_random);
    if (!_zeroBaseline.empty()) value = std::max(0.0, value - _zeroBaseline[static_cast<std::size_t>(cell)]);
    return static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
  }

  void streamDue() {
    // Sends every frame that is due by now, so the average rate is exact whatever the timer jitter;
    // due by the device's own clock, which the crystal's error speeds or slows.
    const double elapsedNs = static_cast<double>(_streamClock.nsecsElapsed());
    if (_framesSent == 0 && elapsedNs < _o.firstFrameLateMs * 1e6) return;
    const long due =
        static_cast<long>(elapsedNs * (1 + _o.clockPpm * 1e-6) / static_cast<double>(1'000'000'000LL / streamingRateHz())) + 1;
    while (_framesSent < due) {
      if (_o.frames > 0 && _framesSent >= _o.frames) {
        _streamTimer.stop();
        std::printf("STREAMED %ld\n", _framesSent);
        std::fflush(stdout);
        return;
      }
      sendFrame(static_cast<std::uint32_t>(_framesSent));
      ++_framesSent;
    }
  }

  // What the stream sent, for a test to hold the program's recording to: the frame count and the
  // device times of the first and the last frame.
  void reportStopped() {
    const std::int64_t last = _framesSent > 0 ? _framesSent - 1 : 0;
    const std::int64_t lastUs = _streamStartUs + last * (1'000'000'000LL / streamingRateHz()) / 1000;
    std::printf("STOPPED %ld %lld %lld\n", _framesSent, static_cast<long long>(_streamStartUs), static_cast<long long>(lastUs));
    std::fflush(stdout);
  }

  // The stream's `index`-th frame: its number steps by --frame-step, its time by the streaming period.
  void sendFrame(std::uint32_t index) {
    const std::uint32_t frameNumber = index * static_cast<std::uint32_t>(_o.frameStep);
    Bytes& d = _datagram;
    std::vector<int> patternCells;
    if (maskedFrames()) {
      for (int cell = 0; cell < _o.rows * _o.cols; ++cell) {
        if (scanned(cell)) patternCells.push_back(cell);
      }
      d.assign(22 + patternCells.size() * 2, 0);
    }
    const std::size_t cells = (d.size() - 22) / 2;
    d[0] = 0xFA;
    d[1] = 0xFF;
    const std::uint32_t length = static_cast<std::uint32_t>(d.size() - 4);
    d[2] = length & 0xFF;
    d[3] = (length >> 8) & 0xFF;
    for (int i = 0; i < 4; ++i) d[4 + i] = (frameNumber >> (8 * i)) & 0xFF;
    // A device stamps a frame when it samples it: frames sent late after a stall keep their own
    // times instead of sharing the moment of the burst. The stamp is the stream's start on the
    // device clock plus the frame's due offset, from no second clock reading that a preemption
    // between the two could push late.
    const std::int64_t dueNs = static_cast<std::int64_t>(index) * (1'000'000'000LL / streamingRateHz());
    const std::uint64_t time = static_cast<std::uint64_t>(_streamStartUs + dueNs / 1000);
    for (int i = 0; i < 8; ++i) d[8 + i] = (time >> (8 * i)) & 0xFF;
    for (int i = 16; i < 22; ++i) d[i] = 0;
    const double kPa = _response.empty() ? 0 : chamberPressureKpa();
    for (std::size_t c = 0; c < cells; ++c) {
      // A ramp that moves with the frame number and crosses zero, so signs are exercised.
      const std::int16_t value = !_response.empty() ? responseValue(patternCells[c], kPa)
                                 : _o.cellPattern   ? patternValue(patternCells[c])
                                                    : static_cast<std::int16_t>(static_cast<int>((frameNumber + c) % 4096) - 1000);
      const std::uint16_t raw = static_cast<std::uint16_t>(value);
      d[22 + 2 * c] = raw & 0xFF;
      d[23 + 2 * c] = raw >> 8;
    }
    if (_o.strayData) {
      _stray.writeDatagram(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()), _dataHost, _dataTarget);
    }
    _udp.writeDatagram(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()), _dataHost, _dataTarget);
  }

  Options _o;
  QTcpServer _server;
  QUdpSocket _udp;
  QUdpSocket _stray;
  std::int64_t _clockOffsetUs;
  std::int64_t _wallAtStartUs;  // where the crystal's error is counted from
  int _udpDropped = 0;
  quint16 _dataPort = 0;
  std::string _name = "Emulator";
  std::uint32_t _amplification = 3;
  std::uint32_t _averaging = 4;
  std::array<std::uint8_t, 3> _wifiPower{40, 60, 80};  // current, normal, measurement (quarter dBm)
  std::uint32_t _samplingMilliHz = 0;
  Bytes _settings = {0, 0, 100, 0, 0, 0, 0, 0};  // mode from --mode, rate from --streaming-hz, no duration
  Bytes _mask;
  std::string _configName = "NoConfigFile";
  QTimer _streamTimer;
  QElapsedTimer _streamClock;
  std::int64_t _streamStartUs = 0;  // the stream's start on the device clock
  bool _streamStarted = false;
  QHostAddress _dataHost;
  quint16 _dataTarget = 0;
  long _framesSent = 0;
  std::int64_t _recordingStartUs = -1;
  int _recordingNumber = 0;
  Bytes _datagram;
  std::mt19937 _random;
  struct CellResponse {
    double offset;
    double gain;
  };
  std::vector<CellResponse> _response;
  std::vector<double> _zeroBaseline;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: see the head of tools/tesmar_emulator/main.cpp\n");
    return 2;
  }
  Emulator emulator(options);
  if (!emulator.start()) {
    std::fprintf(stderr, "tesmar_emulator: cannot bind its sockets\n");
    return 1;
  }
  // Ends with its parent: stdin closes when the test process goes away.
  QSocketNotifier stdinWatch(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&stdinWatch, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}
