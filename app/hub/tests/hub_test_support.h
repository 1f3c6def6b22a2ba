#pragma once
// Helpers of the hub tests: a scanner the test scripts, the device's HTTP side as a process, a
// hub on the test's own connections and stale list, and small file and port helpers.

#include <QProcess>
#include <QTcpServer>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/completer.h"
#include "hub/tesmar_connection_hub.h"
#include "device_test_support.h"
#include "quiet_scan.h"
#include "test_tools.h"

namespace quantorium::testing {

// A scanner whose scans end at once (or when the test opens its gate), publishing what the test
// gives it; one whose `failure` is set throws it from the scan.
class ScriptedScan : public Scan {
 public:
  ScriptedScan() : Scan("") {}
  QCoro::Task<> start(std::string) override {
    ++scans;
    if (failure) throw std::runtime_error(*failure);
    if (gate) {
      _running = true;
      _scanning.add(true);
      auto waiting = gate->future();
      co_await std::move(waiting);
      _running = false;
      _scanning.add(false);
    }
    _devices.add({});
    _devices.add(next);
  }
  bool isScanning() const override { return _running; }
  Stream<std::vector<DiscoveredDevice>> availableDevicesStream() const override { return _devices.stream(); }
  Stream<bool> isScanningStream() const override { return _scanning.stream(); }
  // Publishes a list outside any scan, as a scanner does when it finds a device late.
  void publish(const std::vector<DiscoveredDevice>& devices) { _devices.add(devices); }

  std::vector<DiscoveredDevice> next;
  int scans = 0;
  std::optional<std::string> failure;
  // While set, a scan waits for it.
  std::shared_ptr<Completer<bool>> gate;

 private:
  bool _running = false;
  ValueStreamController<std::vector<DiscoveredDevice>> _devices{std::vector<DiscoveredDevice>{}};
  ValueStreamController<bool> _scanning{false};
};

// The device's HTTP side (tools/tesmar_emulator's tesmar_sd_card), which the sweep probes.
class DeviceHttpSide {
 public:
  explicit DeviceHttpSide(const QString& folder) {
    _process.setProgram(testToolPath(TESMAR_SD_CARD_PATH));
    _process.setArguments({"--sd-card", folder});
    _process.start();
    if (!_process.waitForStarted(5000)) return;
    while (!_port && _process.waitForReadyRead(5000))
      while (_process.canReadLine()) {
        const QString line = QString::fromUtf8(_process.readLine()).trimmed();
        if (line.startsWith("HTTP ")) _port = static_cast<std::uint16_t>(line.mid(5).toUInt());
      }
  }
  ~DeviceHttpSide() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(2000)) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }
  std::uint16_t port() const { return _port; }

 private:
  QProcess _process;
  std::uint16_t _port = 0;
};

inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}


// A temporary folder per test, with the stale list below it.
inline std::filesystem::path testFolder(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto root = std::filesystem::temp_directory_path() /
              (prefix + "-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  std::filesystem::remove_all(root);
  return root;
}

// A hub on loopback connections with a scripted scanner and its own stale list, on a virtual clock
// (the devices keep the system clock).
struct LoopbackHub {
  explicit LoopbackHub(const std::string& prefix)
      : root(testFolder(prefix)), connections(loopbackConnections()), scan(std::make_shared<ScriptedScan>()) {
    repository = std::make_shared<StaleDeviceRepository>(
        root / "temp" / "connected_devices.json", TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(repository, {connections.get(), &clock, &Clock::system(), scan});
    drainEvents();
  }
  ~LoopbackHub() {
    // The repository writes on a thread of its own: a write still running while the folder goes
    // made the removal throw, as the write's temporary file vanished under it.
    hub.reset();
    Pending<bool> written(waitForWrites(repository));
    written.waitDone();
    repository.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // The emulator connected under its id, as the hub wraps it; null when that failed.
  std::shared_ptr<ConnectedTesmarDevice> connect(const EmulatorProcess& emulator, const std::string& id) {
    if (await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, id)).isFailure()) return nullptr;
    std::shared_ptr<ConnectedTesmarDevice> connected;
    pumpUntil([&] { return (connected = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id))) != nullptr; });
    return connected;
  }

  static QCoro::Task<bool> waitForWrites(std::shared_ptr<StaleDeviceRepository> repository) {
    co_await repository->written();
    co_return true;
  }

  std::filesystem::path root;
  std::unique_ptr<GlobalDeviceConnections> connections;
  VirtualClock clock;
  std::shared_ptr<ScriptedScan> scan;
  std::shared_ptr<StaleDeviceRepository> repository;
  std::shared_ptr<TesmarConnectionHub> hub;
};

// The commands an emulator started with --log-commands answered, in order, with their times.
struct LoggedCommand {
  int code = 0;
  long long micros = 0;
};
inline std::vector<LoggedCommand> loggedCommands(const QString& output) {
  std::vector<LoggedCommand> commands;
  for (const auto& line : output.split('\n')) {
    const auto parts = line.trimmed().split(' ');
    if (parts.size() == 3 && parts[0] == "COMMAND") commands.push_back({parts[1].toInt(), parts[2].toLongLong()});
  }
  return commands;
}
inline std::vector<int> codesOf(const std::vector<LoggedCommand>& commands) {
  std::vector<int> codes;
  for (const auto& command : commands) codes.push_back(command.code);
  return codes;
}

}  // namespace quantorium::testing
