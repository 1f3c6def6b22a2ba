#pragma once
// A socat pseudo-terminal pair and the valve or manometer responder (tools/pressure_responder) on
// its far end. Test executables that use it call quantorium_test_tools(<target> pressure_responder).

#include <QProcess>
#include <QStringList>
#include <QThread>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "test_tools.h"

namespace quantorium::testing {

// Two linked pseudo-terminals: what is written to one end is read at the other. `near` is the
// end the program opens, `far` the responder's.
class SocatPair {
 public:
  SocatPair() : SocatPair(std::make_shared<TempDir>("quantorium-pty-")) {}
  explicit SocatPair(std::shared_ptr<TempDir> folder, const std::string& name = "port") : _folder(std::move(folder)) {
    near = (_folder->path() / (name + "-near")).string();
    far = (_folder->path() / (name + "-far")).string();
    _process.setProgram("socat");
    _process.setArguments({"-d", "pty,raw,echo=0,link=" + QString::fromStdString(near),
                           "pty,raw,echo=0,link=" + QString::fromStdString(far)});
    _process.start();
    _process.waitForStarted(5000);
    for (int i = 0; i < 500 && !(std::filesystem::exists(near) && std::filesystem::exists(far)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ready = std::filesystem::exists(near) && std::filesystem::exists(far);
  }
  ~SocatPair() {
    _process.terminate();
    if (!_process.waitForFinished(2000)) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  std::string near;
  std::string far;
  bool ready = false;

 private:
  std::shared_ptr<TempDir> _folder;
  QProcess _process;
};

// The file through which the valve responder (--publish) hands the chamber's pressure to the
// manometer responder and the emulators (--pressure-from). It lies in memory where the system has
// a memory file system: the valve publishes each set step before it answers, and on a disk busy
// with other writes that publish waited longer than the driver waits for the answer, so the valve
// seemed lost.
class ChamberFile {
 public:
  ChamberFile() {
    const std::filesystem::path memory = "/dev/shm";
    std::error_code ec;
    const auto base = std::filesystem::is_directory(memory, ec) ? memory : std::filesystem::temp_directory_path();
    std::random_device random;
    path = (base / ("quantorium-chamber-" + std::to_string(random()) + "-" + std::to_string(random()))).string();
  }
  ~ChamberFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path + ".writing", ec);
  }
  ChamberFile(const ChamberFile&) = delete;
  ChamberFile& operator=(const ChamberFile&) = delete;

  std::string path;
};

class PressureResponderProcess {
 public:
  // device: "valve" or "manometer"; script: the responder's steps ("nak,silence,late:800").
  PressureResponderProcess(const std::string& port, const std::string& device, const std::string& script = "",
                           const QStringList& extra = {}) {
    QStringList args{"--port", QString::fromStdString(port), "--device", QString::fromStdString(device)};
    if (!script.empty()) args << "--script" << QString::fromStdString(script);
    args << extra;
    _process.setProgram(testToolPath(PRESSURE_RESPONDER_PATH));
    _process.setArguments(args);
    _process.start();
    if (!_process.waitForStarted(5000)) return;
    while (!ready && _process.waitForReadyRead(5000)) {
      while (_process.canReadLine()) {
        if (QString::fromUtf8(_process.readLine()).trimmed() == "READY") ready = true;
      }
    }
  }
  ~PressureResponderProcess() {
    if (_stopped) ::kill(static_cast<pid_t>(_process.processId()), SIGCONT);
    _process.closeWriteChannel();
    if (!_process.waitForFinished(2000)) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }

  // Every command received so far, as lower-case hex ("02 25 00 25").
  const std::vector<std::string>& received() {
    _process.waitForReadyRead(0);
    while (_process.canReadLine()) {
      const auto line = QString::fromUtf8(_process.readLine()).trimmed().toStdString();
      if (line.rfind("RX ", 0) == 0) _received.push_back(line.substr(3));
    }
    return _received;
  }
  // Waits up to `limit` of real time until `count` commands have arrived.
  bool waitForReceived(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      _process.waitForReadyRead(20);
    }
    return true;
  }

  // Stops the responder where it is (SIGSTOP): the port stays open and nothing answers, as when the
  // device hangs. The process goes on when this object ends.
  void stopAnswering() {
    _stopped = ::kill(static_cast<pid_t>(_process.processId()), SIGSTOP) == 0;
  }

  // Ends the responder by SIGTERM, as when its program is closed mid-run: it closes its end of the
  // port and answers nothing more. Waits until it has gone.
  bool terminate(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (_process.state() == QProcess::NotRunning) return true;
    received();
    ::kill(static_cast<pid_t>(_process.processId()), SIGTERM);
    return _process.waitForFinished(static_cast<int>(limit.count()));
  }

  bool ready = false;

 private:
  bool _stopped = false;
  QProcess _process;
  std::vector<std::string> _received;
};

}  // namespace quantorium::testing
