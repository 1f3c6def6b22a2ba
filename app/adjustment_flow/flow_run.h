#pragma once
// What a run of the adjustment flow reaches of the flow: its state and the devices in it, the
// events it may queue, the busy mark, and a hold on the flow across its waits. The flow owns its
// runs, so a run's coroutine that holds the flow (holdFlow()) keeps itself alive too.
//
// Thread contract: the flow's event loop, for the context and every run alike; no locks.

#include <QCoro/QCoroTask>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "adjustment_flow/adjustment_flow_events.h"
#include "adjustment_flow/adjustment_flow_state.h"

namespace quantorium {

inline constexpr int kAdjustmentStreamingRateHz = 400;
inline constexpr int kDefaultStreamingRateHz = 30;

class FlowRunContext {
 public:
  virtual ~FlowRunContext() = default;
  virtual const AdjustmentFlowState& state() const = 0;
  // Every change goes through here: a new error starts the emergency release.
  virtual void publish(AdjustmentFlowState next) = 0;
  virtual bool isClosed() const = 0;
  virtual void add(AdjustmentFlowEvent event) = 0;
  // Runs the action with the flow marked busy; does nothing while the flow is busy already.
  virtual QCoro::Task<> busy(std::function<QCoro::Task<>()> action) = 0;
  virtual std::shared_ptr<const void> holdFlow() = 0;
};

// The base of the flow's runs: the context under the flow's own names.
class FlowRun {
 protected:
  explicit FlowRun(FlowRunContext& flow) : _flow(flow) {}
  ~FlowRun() = default;

  const AdjustmentFlowState& state() const { return _flow.state(); }
  void publish(AdjustmentFlowState next) { _flow.publish(std::move(next)); }
  bool isClosed() const { return _flow.isClosed(); }
  void add(AdjustmentFlowEvent event) { _flow.add(std::move(event)); }
  QCoro::Task<> busy(std::function<QCoro::Task<>()> action) { return _flow.busy(std::move(action)); }
  std::shared_ptr<const void> holdFlow() { return _flow.holdFlow(); }

  void setError(std::size_t index, FlowError error);
  ConnectedTesmarDevice& device(std::size_t index) const { return *state().devices().at(index); }
  std::shared_ptr<ConnectedTesmarDevice> sharedDevice(std::size_t index) const { return state().devices().at(index); }
  bool hasNoSelectedCells(std::size_t index) const;

 private:
  FlowRunContext& _flow;
};

// The scanning order numbers of the geometry's ok cells, in the order of its cells.
std::optional<std::vector<int>> selectedCellIdsForGeometry(const std::optional<TesmarSensorGeometry>& geometry);

// The errors with `error` added at `index`: a failure already there stays first and `error`
// follows it; none leaves the entry as it is.
PerDevice<std::optional<FlowError>> withErrorAdded(PerDevice<std::optional<FlowError>> errors, std::size_t index,
                                                   std::optional<FlowError> error);

// The device streams online at the adjustment's rate, or says why not; back in hybrid mode at the
// default rate.
QCoro::Task<Result<DeviceRefusal>> setupMeasurementSettingsForAdjustment(std::shared_ptr<ConnectedTesmarDevice> device);
QCoro::Task<Result<std::monostate>> resetMeasurementSettingsToDefault(std::shared_ptr<ConnectedTesmarDevice> device);
// The rate a device reported at connect is that of the mode it was in then: read once its
// measurement in the flow's settings has started, a capture declares the rate its frames come at.
QCoro::Task<> readSamplingRateAgain(std::shared_ptr<ConnectedTesmarDevice> device);

}  // namespace quantorium
