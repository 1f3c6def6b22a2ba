/*
 * Builds the first state of a flow, makes changed copies of it and compares two states. The
 * setters and the comparison are generated from the field list in the header, so a field added
 * there gets both without an edit here; a new per-device list must still be sized in initial. The
 * sameValue overloads decide per field type whether contents or identity count. The remaining
 * methods derive answers from several fields and store nothing.
 */
#include "adjustment_flow/adjustment_flow_state.h"

#include <algorithm>

#include "hub/devices_order_cubit.h"

namespace quantorium {

namespace {

constexpr std::size_t kMinimumRequiredReferencePoints = 3;

template <class T>
bool sameValue(const T& a, const T& b) {
  return a == b;
}
// Chosen for pointers to const, such as the reports: equal contents are enough, two nulls are
// equal, and a null never equals a report. Pointers to non-const objects, such as the builders,
// take the general overload and compare by identity. This overload must stay above the vector one,
// whose element comparison would otherwise not find it and would fall back to comparing addresses.
template <class T>
bool sameValue(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a == b || (a && b && *a == *b);
}
// Goes element by element because the vector's own == would compare the report pointers by
// address.
template <class T>
bool sameValue(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameValue(a[i], b[i])) return false;
  }
  return true;
}

int heldCycleCount(int count) {
  return std::clamp(count, kMinimumAutomaticCalibrationCycles, kMaximumAutomaticCalibrationCycles);
}

}  // namespace

// The devices are sorted first and all lists are sized from the sorted result. An index therefore
// means the position in devices(), which may differ from the position in start.devices.
AdjustmentFlowState AdjustmentFlowState::initial(const AdjustmentFlowStart& start) {
  AdjustmentFlowState state;
  state._devices = sortTesmarDevices<std::shared_ptr<ConnectedTesmarDevice>>(
      start.devices, [](const auto&) { return std::optional<TesmarConfiguration>(); },
      [](const std::shared_ptr<ConnectedTesmarDevice>& device) -> const TesmarDevice& { return *device; },
      [](const std::shared_ptr<ConnectedTesmarDevice>& device) { return std::optional<std::string>(device->name()); });
  const std::size_t n = state._devices.size();
  // Other code indexes these lists by device without a bounds check, so each needs its n entries
  // from the start.
  state._files.resize(n);
  state._geometries.resize(n);
  state._isZeroing.assign(n, false);
  state._isZeroed.assign(n, false);
  state._frameStreams.resize(n);
  state._adjustmentTableBuilders.resize(n);
  state._configurations.resize(n);
  state._userSelectedConfigurations.resize(n);
  state._errors.resize(n);
  state._warmupTimers.resize(n);
  state._selectedCells.resize(n);
  state._abortWarmUp.assign(n, false);
  state._automaticCalibrationReports.resize(n);
  state._automaticCalibrationMeasurementFiles.resize(n);

  state._isUsingPredefinedReferencePoints = start.isUsingPredefinedReferencePoints;
  state._predefinedReferencePoints = start.predefinedReferencePoints;
  // Only an absent list becomes [0.0]; a list that is present but empty stays empty.
  state._requiredReferencePoints = start.requiredReferencePoints.value_or(std::vector<double>{0.0});
  state._pressureCutOff = start.pressureCutOff;
  state._pressureResolution = start.pressureResolution;
  state._isExternalPressureControlConfigured = start.isExternalPressureControlConfigured;
  state._automatedRunSettleSeconds = start.automatedRunSettleSeconds;
  state._runAutomaticCalibrationAfterAdjustment = start.runAutomaticCalibrationAfterAdjustment;
  state._forceManualManometerTara = start.forceManualManometerTara;
  state._automaticCalibrationCycleCount = heldCycleCount(start.automaticCalibrationCycleCount);
  state._externalPressureControlSnapshot =
      start.isExternalPressureControlConfigured
          ? ExternalPressureControlSnapshot{ExternalPressureControlPhase::idle,
                                            PressureTextKey::controlReady}
          : ExternalPressureControlSnapshot{ExternalPressureControlPhase::disabled,
                                            PressureTextKey::controlDisabled};
  return state;
}

// Stores the value as given: the cycle count is clamped in initial, not in its setter. Every call
// copies the whole state, so a chain of three setters makes three copies and leaves the original
// untouched.
#define QUANTORIUM_FIELD_SETTER_VALUE(type, name, Name)                  \
  AdjustmentFlowState AdjustmentFlowState::with##Name(type name) const { \
    AdjustmentFlowState copy = *this;                                    \
    copy._##name = std::move(name);                                      \
    return copy;                                                         \
  }
// Expands to nothing, so a FIXED field has a getter and takes part in the comparison but cannot be
// changed after initial.
#define QUANTORIUM_FIELD_SETTER_FIXED(type, name, Name)
#define QUANTORIUM_FIELD_SETTER_OPTIONAL(type, name, Name)                 \
  QUANTORIUM_FIELD_SETTER_VALUE(type, name, Name)                          \
  AdjustmentFlowState AdjustmentFlowState::with##Name(Cleared) const {     \
    AdjustmentFlowState copy = *this;                                      \
    copy._##name.reset();                                                  \
    return copy;                                                           \
  }
// The kind is pasted onto the macro name, so a new kind needs a macro with that ending at every
// place that expands the list.
#define QUANTORIUM_FIELD_SETTER(kind, type, name, Name) QUANTORIUM_FIELD_SETTER_##kind(type, name, Name)
// A type in the list must not contain a bare comma, since the preprocessor would split it into two
// arguments; an alias such as WarmupEntry hides one.
QUANTORIUM_ADJUSTMENT_FLOW_STATE_FIELDS(QUANTORIUM_FIELD_SETTER)
#undef QUANTORIUM_FIELD_SETTER
#undef QUANTORIUM_FIELD_SETTER_OPTIONAL
#undef QUANTORIUM_FIELD_SETTER_FIXED
#undef QUANTORIUM_FIELD_SETTER_VALUE

bool operator==(const AdjustmentFlowState& a, const AdjustmentFlowState& b) {
#define QUANTORIUM_FIELD_EQUAL(kind, type, name, Name) \
  if (!sameValue(a._##name, b._##name)) return false;
  QUANTORIUM_ADJUSTMENT_FLOW_STATE_FIELDS(QUANTORIUM_FIELD_EQUAL)
#undef QUANTORIUM_FIELD_EQUAL
  return true;
}

bool AdjustmentFlowState::isCalibrationPass() const {
  if (_calibrationOnly) return true;
  return _maskSession && _maskSession->needsCalibration();
}

// With typed points, [0, 20] is refused and [0, 20, 40] passes; an absent list is refused too.
bool AdjustmentFlowState::canStartAdjustment() const {
  if (_isUsingPredefinedReferencePoints) return true;
  return _requiredReferencePoints && _requiredReferencePoints->size() >= kMinimumRequiredReferencePoints;
}

// An index past the end, a missing entry, a failed preparation and a null count-down all read as
// not warming up. The success check must precede value(), as a failed entry holds no count-down.
bool AdjustmentFlowState::isWarmingUp(std::size_t deviceIndex) const {
  if (deviceIndex >= _warmupTimers.size() || !_warmupTimers[deviceIndex]) return false;
  const WarmupEntry& entry = *_warmupTimers[deviceIndex];
  return entry.isSuccess() && entry.value() && entry.value()->isRunning();
}

// The reference points into this state, or to the static empty list when there are no points, so
// it must not be kept longer than the state object.
const std::vector<double>& AdjustmentFlowState::currentRequiredReferencePoints() const {
  static const std::vector<double> none;
  if (_isUsingPredefinedReferencePoints) return _predefinedReferencePoints;
  return _requiredReferencePoints ? *_requiredReferencePoints : none;
}

}  // namespace quantorium
