#pragma once
// The hub's tests: force devices on the FT4222 stand-in, a hub whose workers reach them on a
// manual clock, and a .load writer stand-in that writes one small file per group.

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_config.h"
#include "force_fixtures/force_fixtures.h"
#include "standin_support.h"
#include "temp_dir.h"
#include "test_support.h"
#include "usb_hub/usb_force_connection_hub.h"

namespace quantorium::testing {

// One line per recording: "<device> <measurementIndex>". A group whose first device is in
// `failFor` fails; one in `throwFor` throws something that is not an exception; `afterWrite` hears
// the first device of each group written.
class LinesLoadFileWriter final : public LoadFileGroupWriter {
 public:
  Result<std::string, std::filesystem::path> write(const std::vector<DownloadedForceRecording>& group,
                                                   const FileStorageRepository& storage) override {
    const auto& first = group.front().info;
    // As every writer: nothing written for a group whose download fails.
    for (const auto& recording : group) {
      if (auto end = recording.blocks->waitForEnd(); end.isFailure()) return Failure(*end.failure());
    }
    std::lock_guard lock(mutex);
    if (throwFor.count(first.deviceName)) throw 42;
    if (failFor.count(first.deviceName)) return Failure(std::string("refused"));
    const auto path = storage.rootDirPath() / (first.deviceName + "-" + std::to_string(first.measurementIndex) + ".load");
    std::ofstream out(path);
    for (const auto& recording : group) out << recording.info.deviceName << " " << recording.info.measurementIndex << "\n";
    if (afterWrite) afterWrite(first.deviceName);
    return Success(path);
  }
  std::mutex mutex;
  std::set<std::string> failFor;
  std::set<std::string> throwFor;
  std::function<void(const std::string&)> afterWrite;
};

// Holds every enumeration from the holdFrom-th on until released, so a test can keep a worker busy.
class GatedFactory final : public DeviceFactory {
 public:
  explicit GatedFactory(std::shared_ptr<DeviceFactory> inner, int holdFrom = 1)
      : _inner(std::move(inner)), _holdFrom(holdFrom) {}
  LibFtResult<LibFtDevices> getConnectedDevices() const override {
    std::unique_lock lock(_mutex);
    const int call = ++_entered;
    _changed.notify_all();
    _changed.wait(lock, [this, call] { return _open || call < _holdFrom; });
    lock.unlock();
    return _inner->getConnectedDevices();
  }
  void open() {
    std::lock_guard lock(_mutex);
    _open = true;
    _changed.notify_all();
  }
  int entered() const {
    std::lock_guard lock(_mutex);
    return _entered;
  }

 private:
  std::shared_ptr<DeviceFactory> _inner;
  int _holdFrom;
  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  mutable int _entered = 0;
  bool _open = false;
};

class UsbHubFixture {
 public:
  UsbHubFixture()
      : storage(StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "root").string(), false}), dir.path()) {
    std::filesystem::create_directories(dir.path() / "root");
  }
  // Each device: a name (none: a blank name page) and recordings at (block, header), each of
  // `dataPages` pages of three packets.
  void load(const std::vector<std::pair<std::string, std::vector<std::pair<int, forcefixtures::HeaderFixture>>>>& devices,
            std::map<std::size_t, nlohmann::json> faults = {}, std::size_t dataPages = 1) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t d = 0; d < devices.size(); ++d) {
      forcefixtures::FlashImage image;
      if (!devices[d].first.empty()) image.setName(devices[d].first);
      for (const auto& [block, header] : devices[d].second) {
        std::vector<forcefixtures::PacketFixture> packets(3);
        for (auto& p : packets) p.forces.assign(30, static_cast<int>(d) + 1);
        // Each page its own scale: a page equal to an earlier one is a duplicate the decoder drops.
        std::vector<forcefixtures::Bytes> pages;
        for (std::size_t page = 0; page < dataPages; ++page) {
          for (auto& p : packets) p.forceScale = 1 + static_cast<int>(page % 60'000);
          pages.push_back(forcefixtures::dataPage(packets, header.packetSize));
        }
        image.addRecording(0, block, header, pages);
      }
      const auto path = dir.path() / ("device" + std::to_string(d) + ".img");
      image.writeTo(path);
      list.push_back({{"serial", "S" + std::to_string(d)}, {"image", path.string()},
                      {"faults", faults.count(d) ? faults[d] : nlohmann::json::object()}});
    }
    standin.load({{"devices", list}});
  }

  static forcefixtures::HeaderFixture header(int number, int second, std::string paired = "") {
    forcefixtures::HeaderFixture h;
    h.measurementNumber = number;
    h.start.second = second;
    h.pairedSensors = std::move(paired);
    return h;
  }

  std::shared_ptr<DeviceFactory> factory() const { return std::make_shared<UsbDeviceFactory>(standin.lib()); }

  UsbForceHubLinks links(Clock& clock, std::shared_ptr<DeviceFactory> devices = nullptr) {
    UsbForceHubLinks made;
    if (!devices) devices = factory();
    made.devices = [devices] { return devices; };
    made.workerClock = workerClock;
    made.clock = &clock;
    made.writer = writer;
    made.registerFile = [this](const std::filesystem::path& file) { registered.push_back(file); };
    return made;
  }

  TempDir dir;
  Standin standin;
  FileStorageRepository storage;
  std::shared_ptr<ManualBlockingClock> workerClock = std::make_shared<ManualBlockingClock>();
  std::shared_ptr<LinesLoadFileWriter> writer = std::make_shared<LinesLoadFileWriter>();
  std::vector<std::filesystem::path> registered;
};

}  // namespace quantorium::testing
