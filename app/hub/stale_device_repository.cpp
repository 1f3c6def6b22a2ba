#include "hub/stale_device_repository.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "foundation/named_loggers.h"

namespace quantorium {

StaleDeviceRepository::StaleDeviceRepository(std::filesystem::path file, HydratedDeviceCodec codec)
    : _file(std::move(file)), _codec(std::move(codec)), _log("StaleDeviceRepository: ", tesmarCommunicationLog()) {}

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
  try {
    nlohmann::ordered_json content = nlohmann::ordered_json::object();
    for (const auto& [id, device] : _devices) content[id] = _codec.toJson(*device);
    // Never in place: a crash or a full disk mid-write must leave the previous list readable.
    auto written = writeFileAtomically(_file, content.dump());
    if (written.isFailure()) throw std::runtime_error(written.failure().value_or("write failed"));
    _log.debug(idList() + " written to file");
  } catch (const std::exception& error) {
    _log.error(std::string("Failed to write connected devices state to file ") + error.what(),
               {.stackTrace = StackTrace::current()});
  }
}

namespace {

// Deeper nesting than any stored device has. Parsing and freeing do not recurse, but writing a
// value (and comparing or copying it) recurses once per level, so such an entry is refused.
constexpr std::size_t kMaxNesting = 64;

bool nestedWithin(const nlohmann::ordered_json& value, std::size_t limit) {
  std::vector<std::pair<const nlohmann::ordered_json*, std::size_t>> open{{&value, 1}};
  while (!open.empty()) {
    const auto [json, depth] = open.back();
    open.pop_back();
    if (!json->is_structured()) continue;
    if (depth > limit) return false;
    for (const auto& child : *json) open.emplace_back(&child, depth + 1);
  }
  return true;
}

}  // namespace

void StaleDeviceRepository::deserialize() {
  try {
    if (std::filesystem::exists(_file)) {
      std::ifstream in(_file, std::ios::binary);
      if (!in) throw std::runtime_error("cannot open " + _file.string());
      std::ostringstream text;
      text << in.rdbuf();
      // Ordered: the devices come back in the order of the file.
      const auto devices = nlohmann::ordered_json::parse(text.str());
      if (!devices.is_object()) throw std::runtime_error("the content is not a JSON object");
      std::vector<std::pair<std::string, std::shared_ptr<TesmarDevice>>> loaded;
      for (const auto& [id, value] : devices.items()) {
        // One unreadable entry costs only itself.
        try {
          if (!nestedWithin(value, kMaxNesting)) {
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
