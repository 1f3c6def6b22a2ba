#include "hub/stale_device_repository.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// Writes on the writer and logs back on the owner's thread, whose loggers reach the program's log.
// Everything by value: the repository may be gone by the time the write ends.
QCoro::Task<> writeStaleDevices(WorkerThread& writer, StaleDeviceFileWrite write, std::filesystem::path file,
                                std::string text, std::string ids) {
  auto written = co_await runOnWorker(writer, [write = std::move(write), file, text = std::move(text)] {
    return write(file, text);
  });
  PrefixLogger log("StaleDeviceRepository: ", tesmarCommunicationLog());
  if (written.isFailure()) {
    log.error("Failed to write connected devices state to file " + written.failure().value_or("write failed"));
    co_return;
  }
  log.debug(ids + " written to file");
}

}  // namespace

StaleDeviceRepository::StaleDeviceRepository(std::filesystem::path file, HydratedDeviceCodec codec,
                                             StaleDeviceFileWrite write)
    : _file(std::move(file)),
      _codec(std::move(codec)),
      // Never in place: a crash or a full disk mid-write must leave the previous list readable.
      _write(write ? std::move(write) : [](const std::filesystem::path& target, const std::string& text) {
        return writeFileAtomically(target, text);
      }),
      _log("StaleDeviceRepository: ", tesmarCommunicationLog()) {}

StaleDeviceRepository::~StaleDeviceRepository() {
  if (_writer->stop(kShutdownWriteWait)) return;
  // The shutdown goes on; the writer's thread is handed over and freed once the write returns.
  _log.error("The connected devices state was still being written after " + std::to_string(kShutdownWriteWait.count()) +
             " ms; the write is abandoned");
  _writer->finishInBackground();
}

QCoro::Task<> StaleDeviceRepository::written() {
  // The writer runs its work in order: this empty step ends after every write posted before it.
  co_await runOnWorker(*_writer, [] {});
}

QCoro::Task<std::vector<std::shared_ptr<TesmarDevice>>> StaleDeviceRepository::init() {
  deserialize();
  co_return hydratedDevices();
}

std::vector<std::shared_ptr<TesmarDevice>> StaleDeviceRepository::hydratedDevices() const {
  std::vector<std::shared_ptr<TesmarDevice>> devices;
  for (const auto& entry : _devices) devices.push_back(entry.second);
  return devices;
}

void StaleDeviceRepository::addHydratedDevice(std::shared_ptr<TesmarDevice> device) {
  const auto id = device->id();
  const auto existing = std::find_if(_devices.begin(), _devices.end(), [&](const auto& entry) { return entry.first == id; });
  if (existing != _devices.end()) {
    existing->second = std::move(device);
  } else {
    _devices.emplace_back(id, std::move(device));
  }
  _log.debug("Added hydrated device: " + id);
  serialize();
}

void StaleDeviceRepository::removeHydratedDevice(const std::string& id) {
  const auto existing = std::find_if(_devices.begin(), _devices.end(), [&](const auto& entry) { return entry.first == id; });
  if (existing == _devices.end()) {
    _log.warning("Attempted to remove non-existent device: " + id);
    return;
  }
  _devices.erase(existing);
  _log.debug("Removed hydrated device: " + id);
  serialize();
}

std::string StaleDeviceRepository::idList() const {
  std::string text;
  for (const auto& entry : _devices) text += (text.empty() ? "" : ", ") + entry.first;
  return "[" + text + "]";
}

void StaleDeviceRepository::serialize() {
  std::string text;
  try {
    nlohmann::ordered_json content = nlohmann::ordered_json::object();
    for (const auto& [id, device] : _devices) content[id] = _codec.toJson(*device);
    text = content.dump();
  } catch (const std::exception& error) {
    _log.error(std::string("Failed to write connected devices state to file ") + error.what(),
               {.stackTrace = StackTrace::current()});
    return;
  }
  runDetached(writeStaleDevices(*_writer, _write, _file, std::move(text), idList()));
}

namespace {

// Deeper nesting than any stored device has. Writing a value back, comparing or copying it
// recurses once per level (and a growing ordered object copies its members), so what lies deeper
// is dropped while parsing and its entry skipped.
constexpr int kMaxNesting = 64;

}  // namespace

void StaleDeviceRepository::deserialize() {
  try {
    if (std::filesystem::exists(_file)) {
      std::ifstream in(_file, std::ios::binary);
      if (!in) throw std::runtime_error("cannot open " + _file.string());
      std::ostringstream text;
      text << in.rdbuf();
      // Ordered: the devices come back in the order of the file.
      std::string entryId;
      std::set<std::string> tooDeep;
      const auto devices = nlohmann::ordered_json::parse(
          text.str(), [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
            if (depth == 1 && event == nlohmann::ordered_json::parse_event_t::key) entryId = parsed.get<std::string>();
            if (depth <= kMaxNesting) return true;
            tooDeep.insert(entryId);
            return false;
          });
      if (!devices.is_object()) throw std::runtime_error("the content is not a JSON object");
      std::vector<std::pair<std::string, std::shared_ptr<TesmarDevice>>> loaded;
      // By reference: a structured binding of items() copies each value, recursively.
      for (auto entry = devices.begin(); entry != devices.end(); ++entry) {
        const std::string& id = entry.key();
        const auto& value = entry.value();
        // One unreadable entry costs only itself.
        try {
          if (tooDeep.count(id)) {
            _log.error("Skipping the remembered device " + id + ": nested deeper than " + std::to_string(kMaxNesting) +
                       " levels");
            continue;
          }
          auto device = _codec.fromJson(nlohmann::json::parse(value.dump()));
          if (device.isFailure()) {
            _log.error("Skipping the remembered device " + id + ": " + device.failure().value_or("unreadable"));
            continue;
          }
          loaded.emplace_back(id, std::move(device).value());
        } catch (const std::exception& error) {
          _log.error("Skipping the remembered device " + id + ": " + error.what());
        }
      }
      for (auto& entry : loaded) {
        const auto existing =
            std::find_if(_devices.begin(), _devices.end(), [&](const auto& e) { return e.first == entry.first; });
        if (existing != _devices.end()) {
          existing->second = std::move(entry.second);
        } else {
          _devices.push_back(std::move(entry));
        }
      }
    }
    _log.debug("Deserializing done. Connected devices: " + idList());
  } catch (const std::exception& error) {
    _log.error(std::string("Failed to read connected devices state from file ") + error.what(),
               {.stackTrace = StackTrace::current()});
  }
}

}  // namespace quantorium
