#pragma once
// The active mask: the one mask applied to live measuring and previews, which of its areas are
// switched on, and the baseline mask of the measurement being recorded (the mask its file gets
// until the user agrees to store a later change).
//
//   TesmarMaskCubit active;
//   active.setMask(mask, storage.tesmarMaskDirPath() / "heel.tesmarmask");
//   active.toggleArea(mask->areas()[1].uuid());
//   auto cells = active.state().activeAreaCellsForDevice("TM-0001");
//
// Thread contract: the UI event loop, like every state holder.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/persisted_state_store.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "mask_model/tesmar_mask_repository.h"

namespace quantorium {

class DeviceConnectionState;

class TesmarMaskState {
 public:
  TesmarMaskState() = default;
  TesmarMaskState(StoredTesmarMaskRef stored, std::set<std::string> activeAreaIds,
                  std::optional<std::string> pendingMeasurementId);

  // Absent (null) when no mask is active.
  const StoredTesmarMaskRef& stored() const { return _stored; }
  const std::set<std::string>& activeAreaIds() const { return _activeAreaIds; }
  // The measurement whose mask change still waits for the user's decision.
  const std::optional<std::string>& pendingMeasurementId() const { return _pendingMeasurementId; }

  bool hasActiveMask() const { return _stored != nullptr; }
  // The switched-on areas in mask order.
  std::vector<TesmarArea> activeAreas() const;
  // The cells of the switched-on areas on that device, each scanning-order number once; none when
  // no mask is active or no area (on or off) has a part for the device.
  std::optional<std::vector<TesmarAreaCell>> activeAreaCellsForDevice(const std::string& deviceId) const;
  // The configuration with only the switched-on areas' cells; the given one when nothing on
  // touches the device.
  TesmarConfiguration configurationForDevice(const std::string& deviceId, const TesmarConfiguration& configuration) const;

  std::string toString() const;
  // The stored mask by identity, the ids and the pending id by value.
  bool operator==(const TesmarMaskState& o) const {
    return _stored == o._stored && _activeAreaIds == o._activeAreaIds && _pendingMeasurementId == o._pendingMeasurementId;
  }

 private:
  StoredTesmarMaskRef _stored;
  std::set<std::string> _activeAreaIds;
  std::optional<std::string> _pendingMeasurementId;
};

class TesmarMaskCubit : public Cubit<TesmarMaskState> {
 public:
  // The key of the active mask's file and switched-on areas in the persisted-state store.
  static constexpr const char* kStorageKey = "tesmar_mask_cubit";

  // Without a store the active mask lives for the run only (fresh holders of pages and previews).
  explicit TesmarMaskCubit(std::shared_ptr<PersistedStateStore> store = nullptr);

  // Every area of the mask is switched on.
  void setMask(std::shared_ptr<const TesmarMask> mask, std::filesystem::path file,
               std::optional<std::string> pendingMeasurementId = std::nullopt);
  void clear(std::optional<std::string> pendingMeasurementId = std::nullopt);
  // Ignored without a mask or for an id that is not one of its areas.
  void toggleArea(const std::string& areaId);
  // Drops the mask when one of its devices is not connected, unless a decision is pending.
  void checkActiveMaskValidity(const std::vector<std::string>& connectedDeviceIds);
  // Only the first capture for a measurement counts.
  void captureMeasurementBaseline(const std::string& measurementId);
  void markMeasurementDecisionMade(bool saved);
  // The mask to store with that measurement, or null.
  std::shared_ptr<const TesmarMask> maskForMeasurementFile(const std::string& measurementId) const;

  // Makes the persisted mask active again when the library holds its file, with the areas that
  // were switched on. Does nothing without a store or a persisted mask.
  void restoreFrom(const TesmarMaskRepository& library);

 private:
  void publish(TesmarMaskState next);

  std::shared_ptr<PersistedStateStore> _store;
  std::optional<std::string> _measurementId;
  std::shared_ptr<const TesmarMask> _baseline;
};

// Drops the active mask when one of its devices is no longer connected: every new state of the
// device connection holder is checked.
class ActiveAreaMediator {
 public:
  ActiveAreaMediator(const StateHolder<DeviceConnectionState>& devices, TesmarMaskCubit& activeMask);

 private:
  Subscription _subscription;
};

}  // namespace quantorium
