#include "measuring/ui/measuring_views.h"

#include <nlohmann/json.hpp>

namespace quantorium {

void InMemoryDeviceConfigurations::setRestored(const std::string& deviceId) {
  // The key is present with an empty value, so hasEntry is true while currentEntry returns none; a
  // later set() fills it in.
  _entries[deviceId] = std::nullopt;
  _changes.add(++_revision);
}

void InMemoryDeviceConfigurations::set(const std::string& deviceId, MeasuringDeviceInformation information) {
  _entries[deviceId] = std::move(information);
  _changes.add(++_revision);
}

void InMemoryDeviceConfigurations::remove(const std::string& deviceId) {
  _entries.erase(deviceId);
  // Published even when the id had no entry.
  _changes.add(++_revision);
}

bool InMemoryDeviceConfigurations::hasEntry(const std::string& deviceId) const { return _entries.count(deviceId) > 0; }

std::optional<MeasuringDeviceInformation> InMemoryDeviceConfigurations::currentEntry(const std::string& deviceId) const {
  const auto found = _entries.find(deviceId);
  if (found == _entries.end()) return std::nullopt;
  return found->second;
}

QCoro::Task<nlohmann::json> DisconnectedDatabaseBridge::getDatabaseConnectionState() {
  co_return nlohmann::json{{"connected", false}, {"visitId", 0},        {"patientId", ""},
                           {"patientFirstName", ""}, {"patientName", ""}, {"dateOfVisit", ""}};
}

}  // namespace quantorium
