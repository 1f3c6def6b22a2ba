/*
 * Adds failures to the flow's state, answers which cells are chosen and switches devices between
 * the adjustment's and the default measurement settings. Errors go through the context's publish,
 * so a new one reaches the flow like every other state change. The device coroutines take their
 * shared pointer by value, which keeps the device alive across the wait, and they touch no flow
 * state: the caller gets the result.
 */
#include "adjustment_flow/flow_run.h"

#include "adjustment_flow/adjustment_flow_lists.h"
#include "foundation/named_loggers.h"
#include "foundation/text_form.h"

namespace quantorium {

using adjustment_lists::replaced;

void FlowRun::setError(std::size_t index, FlowError error) {
  publish(state().withErrors(withErrorAdded(state().errors(), index, std::move(error))));
}

// The list grows when `index` lies past its end: one entry and index 2 give three entries, with
// entry 1 empty. An occupied entry is joined through then(), so its first cause is kept.
PerDevice<std::optional<FlowError>> withErrorAdded(PerDevice<std::optional<FlowError>> errors, std::size_t index,
                                                   std::optional<FlowError> error) {
  if (!error) return errors;
  if (errors.size() <= index) errors.resize(index + 1);
  errors[index] = errors[index] ? errors[index]->then(*error) : std::move(*error);
  return errors;
}

// A missing entry, an entry without a list and an empty list count alike as nothing selected.
bool FlowRun::hasNoSelectedCells(std::size_t index) const {
  const auto& cells = state().selectedCells();
  return index >= cells.size() || !cells[index] || cells[index]->empty();
}

// No geometry gives no list, while a geometry without ok cells gives an empty one.
std::optional<std::vector<int>> selectedCellIdsForGeometry(const std::optional<TesmarSensorGeometry>& geometry) {
  if (!geometry) return std::nullopt;
  std::vector<int> ids;
  for (const auto& cell : geometry->allCells()) {
    if (cell.status() == TesmarSensorCellStatus::ok) ids.push_back(cell.scanningOrderNumber());
  }
  return ids;
}

QCoro::Task<Result<DeviceRefusal>> setupMeasurementSettingsForAdjustment(std::shared_ptr<ConnectedTesmarDevice> device) {
  const TesmarMeasurementSettings settings(DataCollectionMode::online, std::nullopt, kAdjustmentStreamingRateHz);
  auto done = co_await device->setMeasurementSettings(settings);
  if (done.isFailure()) {
    const DeviceRefusal refusal = deviceRefusalOf(done);
    zelvoLog()->warning("Could not set the adjustment's measurement settings of " + device->id() + ": " +
                        refusal.toString());
    co_return Failure(refusal);
  }
  zelvoLog()->debug("Set measurement settings: mode: " + textOf(DataCollectionMode::online) +
                    ", rate: " + std::to_string(kAdjustmentStreamingRateHz));
  co_return Success<>::empty();
}

QCoro::Task<Result<std::monostate>> resetMeasurementSettingsToDefault(std::shared_ptr<ConnectedTesmarDevice> device) {
  const TesmarMeasurementSettings settings(DataCollectionMode::hybrid, std::nullopt, kDefaultStreamingRateHz);
  auto done = co_await device->setMeasurementSettings(settings);
  if (done.isFailure()) co_return Failure();
  zelvoLog()->debug("Set measurement settings for " + device->toString() + ": mode: " +
                    textOf(DataCollectionMode::hybrid) + ", rate: " + std::to_string(kDefaultStreamingRateHz));
  co_return Success<>::empty();
}

// The rate itself is not returned, and a failed read ends in a warning that the caller does not
// see.
QCoro::Task<> readSamplingRateAgain(std::shared_ptr<ConnectedTesmarDevice> device) {
  const auto rate = co_await device->samplingRateInfo();
  if (rate.isFailure()) {
    zelvoLog()->warning("Could not read the sampling rate of " + device->id() +
                        " for its capture; the rate it reported before stays: " + rate.toString());
  }
}

}  // namespace quantorium
