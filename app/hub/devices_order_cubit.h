#pragma once
// Two orders of devices. DevicesOrderCubit keeps the order the user gives by dragging: the sections
// of the devices page, the Wi-Fi devices on it, the cameras on the camera page and the devices of
// the measure page; it survives restarts under "devices_order_cubit". sortTesmarDevices puts
// devices in body-side order (left, then unknown, then right) from their sensor configuration and,
// failing that, their name or host name.
//
// The stored lists only say which keys come first: keys that are not present are skipped, keys not
// yet stored follow in their given order.
//
// Thread contract: the UI event loop.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/device_status.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_device.h"
#include "foundation/persisted_cubit.h"

namespace quantorium {

inline constexpr std::string_view kDevicesOrderStorageKey = "devices_order_cubit";

enum class DeviceSection { hulva, trevanis, camera };

template <>
struct EnumNames<DeviceSection> {
  static constexpr std::string_view typeName = "DeviceSection";
  static constexpr std::array<std::string_view, 3> names = {"hulva", "trevanis", "camera"};
};

struct DevicesOrderState {
  std::vector<DeviceSection> manageDevicePageSectionOrder = {DeviceSection::hulva, DeviceSection::trevanis,
                                                             DeviceSection::camera};
  std::vector<std::string> manageDevicePageHulvaOrder;
  std::vector<std::string> cameraDevicesPageOrder;
  std::vector<std::string> measurementPageDeviceOrder;

  bool operator==(const DevicesOrderState&) const = default;
  std::string toString() const;
};

// The key a device view carries: the device id with its state and the kind of view, any other
// text, or nothing.
struct DeviceViewKey {
  std::string deviceId;
  TesmarState state = TesmarState::available;
  std::string viewType;
  bool operator==(const DeviceViewKey&) const = default;
};
using ViewKey = std::variant<std::monostate, DeviceViewKey, std::string>;

// The stored keys that are present, in stored order, then the other present keys in given order.
std::vector<std::string> sortedKeys(const std::vector<std::string>& present, const std::vector<std::string>& stored);

// The items in the stored order of their keys; of two items with one key the later stands for both.
template <class Item, class KeyOf>
std::vector<Item> sortedByStoredOrder(const std::vector<Item>& items, KeyOf keyOf,
                                      const std::vector<std::string>& stored) {
  std::vector<std::string> keys;
  std::map<std::string, const Item*> byKey;
  for (const auto& item : items) {
    std::string key = keyOf(item);
    if (!byKey.contains(key)) keys.push_back(key);
    byKey[key] = &item;
  }
  std::vector<Item> sorted;
  for (const auto& key : sortedKeys(keys, stored)) sorted.push_back(*byKey.at(key));
  return sorted;
}

class DevicesOrderCubit : public PersistedCubit<DevicesOrderState> {
 public:
  explicit DevicesOrderCubit(DevicesOrderState initial,
                             std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<DevicesOrderState> codec();

  // The device key of a view: the id of a device key, a text as it is, "" for none.
  static std::string extractDeviceKeyFromWidget(const ViewKey& key);
  // A camera is known by its id.
  static std::string extractCameraId(const std::string& cameraId) { return cameraId; }

  std::vector<DeviceSection> getSortedManageDevicePageSectionKeys() const;
  template <class View, class KeyOf>
  std::vector<View> getSortedManageDevicePageHulvaDevices(const std::vector<View>& views, KeyOf viewKey) const {
    return sortedByStoredOrder(views, [&](const View& v) { return extractDeviceKeyFromWidget(viewKey(v)); },
                               state().manageDevicePageHulvaOrder);
  }
  template <class View, class KeyOf>
  std::vector<View> getSortedMeasurementPageDevices(const std::vector<View>& views, KeyOf viewKey) const {
    return sortedByStoredOrder(views, [&](const View& v) { return extractDeviceKeyFromWidget(viewKey(v)); },
                               state().measurementPageDeviceOrder);
  }
  std::vector<std::string> getSortedCameraDevicesPageCameras(const std::vector<std::string>& cameraIds) const;

  void reorderSection(DeviceSection from, DeviceSection to);
  void reorderHulva(const std::string& from, const std::string& to);
  void reorderCamera(const std::string& from, const std::string& to);
  void reorderMeasure(const std::string& from, const std::string& to);

  // Moves `from` onto the place of `to`, both appended first when missing; repeated keys are
  // dropped.
  static std::vector<std::string> reorderedList(std::vector<std::string> list, const std::string& from,
                                                const std::string& to);
};

// ---- Body-side order ---------------------------------------------------------------------------

// "Left insole", "l", "L-12" and "sensor_left" are left; "leftover" and "lab" are not.
Chirality chiralityFromLabel(std::string_view label);
Chirality chiralityFromConfiguration(const std::optional<TesmarConfiguration>& configuration);
// The selected name's side, else the host name's.
Chirality chiralityFromDeviceName(const std::optional<std::string>& selectedName, const TesmarDevice& device);
// Left 0, no side 2, right 4.
int bodySideRank(Chirality chirality);

// Ordered by the configuration's side, then by the name's side, keeping the given order otherwise.
template <class Item>
std::vector<Item> sortTesmarDevices(
    const std::vector<Item>& items, std::function<std::optional<TesmarConfiguration>(const Item&)> configurationOf,
    std::function<const TesmarDevice&(const Item&)> deviceOf,
    std::function<std::optional<std::string>(const Item&)> deviceNameSelector = {}) {
  struct Ranked {
    const Item* item;
    int byConfiguration;
    int byName;
  };
  std::vector<Ranked> ranked;
  for (const auto& item : items) {
    const auto name = deviceNameSelector ? deviceNameSelector(item) : std::nullopt;
    ranked.push_back({&item, bodySideRank(chiralityFromConfiguration(configurationOf(item))),
                      bodySideRank(chiralityFromDeviceName(name, deviceOf(item)))});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.byName < b.byName; });
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.byConfiguration < b.byConfiguration; });
  std::vector<Item> sorted;
  for (const auto& r : ranked) sorted.push_back(*r.item);
  return sorted;
}

}  // namespace quantorium
