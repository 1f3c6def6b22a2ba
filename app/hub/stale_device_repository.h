#pragma once
// Remembers the devices that have been connected, so that they can be offered for reconnection
// after a restart: one JSON object, keyed by device id, in the stale-device file
// ("temp/connected_devices.json" below the storage root). The file is rewritten whole, through a
// temporary file beside it, on every change, on a writer thread of its own in the order of the
// changes (the flushes of file and folder held the UI thread for over 100 ms on a busy disk).
//
// Thread contract: the owner's event loop.

#include <QCoro/QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logger.h"
#include "foundation/result.h"
#include "foundation/worker.h"
#include "domain/tesmar_device.h"

namespace quantorium {

// How one remembered device is written and read: the connected-device wrapper's JSON form, with
// "device" and "properties".
struct HydratedDeviceCodec {
  std::function<nlohmann::ordered_json(const TesmarDevice&)> toJson;
  std::function<Result<std::string, std::shared_ptr<TesmarDevice>>(const nlohmann::json&)> fromJson;
};

// Writes the file's whole text; runs on the writer thread. The default goes through a temporary
// file beside the target.
using StaleDeviceFileWrite = std::function<Result<std::string>(const std::filesystem::path&, const std::string&)>;

class StaleDeviceRepository {
 public:
  // How long the destructor waits for the writes asked for before it leaves them to finish alone.
  static constexpr std::chrono::milliseconds kShutdownWriteWait{2000};

  StaleDeviceRepository(std::filesystem::path file, HydratedDeviceCodec codec, StaleDeviceFileWrite write = {});
  // Waits up to kShutdownWriteWait for the writes asked for, so the last change is on disk when the
  // owner is gone. A write stuck longer (a hung disk) is logged as abandoned and left running on its
  // thread: it holds copies of all it uses, so it outlives the repository safely.
  ~StaleDeviceRepository();
  StaleDeviceRepository(const StaleDeviceRepository&) = delete;
  StaleDeviceRepository& operator=(const StaleDeviceRepository&) = delete;

  // Reads the file once; an unreadable file loads nothing, an unreadable entry is skipped (logged).
  QCoro::Task<std::vector<std::shared_ptr<TesmarDevice>>> init();

  // The remembered devices in the order they were first added.
  std::vector<std::shared_ptr<TesmarDevice>> hydratedDevices() const;

  // Stores the device under its id (an existing entry keeps its place) and writes the file.
  void addHydratedDevice(std::shared_ptr<TesmarDevice> device);
  // Forgets the id and writes the file; an unknown id only warns.
  void removeHydratedDevice(const std::string& id);

  const std::filesystem::path& jsonFile() const { return _file; }
  // Completes once every write asked for until now has reached the disk or failed (and was logged).
  QCoro::Task<> written();

 private:
  void serialize();
  void deserialize();
  std::string idList() const;

  std::filesystem::path _file;
  HydratedDeviceCodec _codec;
  StaleDeviceFileWrite _write;
  std::vector<std::pair<std::string, std::shared_ptr<TesmarDevice>>> _devices;
  PrefixLogger _log;
  std::unique_ptr<WorkerThread> _writer = std::make_unique<WorkerThread>("stale-devices-writer");
};

}  // namespace quantorium
