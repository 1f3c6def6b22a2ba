#pragma once
// The device emulator (tools/tesmar_emulator) as a child process, and plain sockets towards it.
// Test executables that use it call quantorium_test_tools(<target> tesmar_emulator).

#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>
#include <string>
#include <vector>

#include "test_tools.h"

namespace quantorium::testing {

class EmulatorProcess {
 public:
  explicit EmulatorProcess(const std::vector<std::string>& arguments = {}) {
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    _process.setProgram(testToolPath(TESMAR_EMULATOR_PATH));
    _process.setArguments(args);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start();
    if (!_process.waitForStarted(5000)) return;
    while (_process.waitForReadyRead(5000) || _process.canReadLine()) {
      while (_process.canReadLine()) {
        const QString line = QString::fromUtf8(_process.readLine()).trimmed();
        if (line.startsWith("TCP ")) tcpPort = static_cast<quint16>(line.mid(4).toUInt());
        if (line.startsWith("UDP ")) udpPort = static_cast<quint16>(line.mid(4).toUInt());
        if (line == "READY") {
          ready = true;
          return;
        }
        startLines.push_back(line.toStdString());
      }
    }
  }
  ~EmulatorProcess() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(2000)) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }
  // Lines the emulator printed after READY.
  QString readOutput() { return QString::fromUtf8(_process.readAllStandardOutput()); }

  bool ready = false;
  // Every line before READY.
  std::vector<std::string> startLines;
  quint16 tcpPort = 0;
  quint16 udpPort = 0;

 private:
  QProcess _process;
};

inline std::unique_ptr<QTcpSocket> connectTo(quint16 port) {
  auto socket = std::make_unique<QTcpSocket>();
  socket->connectToHost(QHostAddress::LocalHost, port);
  if (!socket->waitForConnected(5000)) return nullptr;
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  return socket;
}

inline std::unique_ptr<QUdpSocket> boundUdpSocket() {
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(QHostAddress::LocalHost, 0)) return nullptr;
  return socket;
}

}  // namespace quantorium::testing
