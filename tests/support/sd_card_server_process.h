#pragma once
// tesmar_sd_card over a folder: a device's HTTP side for the tests, its port once it listens.

#include <QProcess>

#include <filesystem>

#include "test_tools.h"

namespace quantorium::testing {

class CardServer {
 public:
  explicit CardServer(const std::filesystem::path& folder) {
    _process.setProgram(testToolPath(TESMAR_SD_CARD_PATH));
    _process.setArguments({"--sd-card", QString::fromStdString(folder.string())});
    _process.start();
    if (!_process.waitForStarted(5000)) return;
    while (!port && _process.waitForReadyRead(10000))
      while (_process.canReadLine()) {
        const QString line = QString::fromUtf8(_process.readLine()).trimmed();
        if (line.startsWith("HTTP ")) port = line.mid(5).toInt();
      }
  }
  ~CardServer() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(3000)) {
      _process.kill();
      _process.waitForFinished(3000);
    }
  }
  int port = 0;

 private:
  QProcess _process;
};

}  // namespace quantorium::testing
