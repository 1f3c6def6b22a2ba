#pragma once
// The mDNS responder (tools/mdns_responder) as a child process. Test executables that use it call
// quantorium_test_tools(<target> mdns_responder).

#include <QProcess>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "test_tools.h"

namespace quantorium::testing {

inline constexpr const char* kLoopbackMdnsPeer = "127.0.0.1";

class MdnsResponderProcess {
 public:
  // A peer on loopback (kLoopbackMdnsPeer) that answers each query to its source: no packet of a
  // test goes to a multicast group. It listens on a port the system chose, told back in `port`;
  // the scans of a test take that address and port as their group, so parallel tests never hear
  // each other's responders.
  explicit MdnsResponderProcess(const std::vector<std::string>& devices) {
    QStringList args{"--port", "0", "--log-queries", "--group", kLoopbackMdnsPeer};
    for (const auto& device : devices) args << "--device" << QString::fromStdString(device);
    _process.setProgram(testToolPath(MDNS_RESPONDER_PATH));
    _process.setArguments(args);
    _process.start();
    if (!_process.waitForStarted(5000)) return;
    while (!ready && _process.waitForReadyRead(5000))
      while (_process.canReadLine()) {
        const QString line = QString::fromUtf8(_process.readLine()).trimmed();
        if (line.startsWith("PORT ")) port = static_cast<std::uint16_t>(line.mid(5).toUInt());
        if (line == "READY") ready = port != 0;
      }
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
  std::uint16_t port = 0;

 private:
  QProcess _process;
  QString _output;
};

}  // namespace quantorium::testing
