#pragma once
// Which configuration each TESMAR device uses and from which file on the computer it came.
// Two views of the same entries: the active ones (configured in this run, still connected) and
// the stale ones (every device ever configured). Only the stale view is persisted, without the
// configurations, so after a restart the file of each device is known but no device counts as
// configured until its file has been applied again.
//
// Thread contract: the UI event loop.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "foundation/persisted_cubit.h"
#include "foundation/result.h"
#include "domain/tesmar_device.h"

namespace quantorium {

class DeviceInformation {
 public:
  DeviceInformation(std::optional<TesmarConfiguration> configuration, std::string configurationFilePath,
                    bool isRunningMeasurement = false, bool isConfigured = true)
      : _configuration(std::move(configuration)), _configurationFilePath(std::move(configurationFilePath)),
        _isRunningMeasurement(isRunningMeasurement), _isConfigured(isConfigured) {}

  const std::optional<TesmarConfiguration>& configuration() const { return _configuration; }
  const std::string& configurationFilePath() const { return _configurationFilePath; }
  bool isRunningMeasurement() const { return _isRunningMeasurement; }
  bool isConfigured() const { return _isConfigured; }

  // The file-name part of the path, extension kept.
  std::string baseFileName() const;
  DeviceInformation withIsConfigured(bool isConfigured) const;

  // {"configurationFilePath", "isRunningMeasurement", "isConfigured"}; never the configuration.
  nlohmann::ordered_json toJson() const;
  // The stored flag "isConfigured" is not taken: an entry read back is not configured.
  static Result<std::string, DeviceInformation> fromJson(const nlohmann::ordered_json& json);

  bool operator==(const DeviceInformation&) const = default;

 private:
  std::optional<TesmarConfiguration> _configuration;
  std::string _configurationFilePath;
  bool _isRunningMeasurement;
  bool _isConfigured;
};

// Device id -> entry, in insertion order.
using DeviceInformationMap = std::vector<std::pair<std::string, DeviceInformation>>;

class DeviceInformationState {
 public:
  DeviceInformationState() = default;
  DeviceInformationState(DeviceInformationMap stale, DeviceInformationMap active)
      : _stale(std::move(stale)), _active(std::move(active)) {}

  const DeviceInformationMap& deviceIdToStaleInformation() const { return _stale; }
  const DeviceInformationMap& deviceIdToActiveInformation() const { return _active; }

  // The active entry of the device; stale entries are not consulted.
  std::optional<DeviceInformation> operator[](const TesmarDevice& device) const { return active(device.id()); }
  std::optional<DeviceInformation> active(const std::string& deviceId) const;
  std::optional<DeviceInformation> stale(const std::string& deviceId) const;

  // The stale entries that carry a configuration, in stale order.
  std::vector<std::pair<std::string, TesmarConfiguration>> deviceIdToConfiguration() const;
  // Every stale entry's file, empty paths included, in stale order.
  std::vector<std::pair<std::string, std::filesystem::path>> deviceIdToConfigFilePath() const;

  // Both maps with the id mapped to the entry; a present id keeps its place.
  DeviceInformationState withEntry(const std::string& deviceId, const DeviceInformation& entry) const;
  DeviceInformationState without(const std::string& deviceId) const;
  DeviceInformationState withActive(DeviceInformationMap active) const { return {_stale, std::move(active)}; }
  DeviceInformationState withStale(DeviceInformationMap stale) const { return {std::move(stale), _active}; }

  // The stale map alone: {device id: entry}.
  nlohmann::ordered_json toJson() const;
  static Result<std::string, DeviceInformationState> fromJson(const nlohmann::ordered_json& json);

  bool operator==(const DeviceInformationState&) const = default;

 private:
  DeviceInformationMap _stale;
  DeviceInformationMap _active;
};

class DeviceInformationCubit : public PersistedCubit<DeviceInformationState> {
 public:
  static constexpr std::string_view storagePrefix = "device_information_cubit";

  explicit DeviceInformationCubit(std::shared_ptr<PersistedStateStore> store);

  // A configured entry for the device in both maps.
  void set(const TesmarConfiguration& configuration, const std::filesystem::path& configurationFilePath,
           const TesmarDevice& device);
  void remove(const TesmarDevice& device);
  // Applies the transform to the device's active entry; false when there is none (logged) or the
  // transform changes nothing.
  bool update(const TesmarDevice& device, const std::function<DeviceInformation(const DeviceInformation&)>& transform);
  void removeStaleDeviceInfoById(const std::string& deviceId);
  // The active map without the id; the stale entry stays (a device that disconnected).
  void forgetActive(const std::string& deviceId);
  // Publishes a state made by the caller from the current one.
  void publish(DeviceInformationState state);
};

}  // namespace quantorium
