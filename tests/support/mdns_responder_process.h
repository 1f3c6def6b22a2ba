#pragma once
// The mDNS responder (tools/mdns_responder) as a child process. Test executables that use it call
// quantorium_test_tools(<target> mdns_responder).

#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "test_tools.h"

namespace quantorium::testing {

// A port for the mDNS group of one test, away from 5353 so that parallel tests do not hear each
// other's responders.
inline constexpr const char* kLoopbackMdnsPeer = "127.0.0.1";

inline std::uint16_t privateMdnsPort() { return static_cast<std::uint16_t>(20000 + QRandomGenerator::global()->bounded(30000)); }

class MdnsResponderProcess {
 public:
  // A peer on loopback (kLoopbackMdnsPeer) that answers each query to its source: no packet of a
  // test goes to a multicast group. The scans of a test use the same address as their group.
  MdnsResponderProcess(std::uint16_t port, const std::vector<std::string>& devices) {
    QStringList args{"--port", QString::number(port), "--log-queries", "--group", kLoopbackMdnsPeer};
    for (const auto& device : devices) args << "--device" << QString::fromStdString(device);
    _process.setProgram(testToolPath(MDNS_RESPONDER_PATH));
    _process.setArguments(args);
    _process.start();
    if (!_process.waitForStarted(5000)) return;
    while (!ready && _process.waitForReadyRead(5000))
      while (_process.canReadLine())
        if (QString::fromUtf8(_process.readLine()).trimmed() == "READY") ready = true;
  }
  ~MdnsResponderProcess() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(2000)) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }
  // How many questions of the DNS type it has answered or ignored so far.
  int queriesOfType(int type) {
    _output += QString::fromUtf8(_process.readAllStandardOutput());
    return static_cast<int>(_output.count(QString("QUERY %1 ").arg(type)));
  }

  bool ready = false;

 private:
  QProcess _process;
  QString _output;
};

}  // namespace quantorium::testing
