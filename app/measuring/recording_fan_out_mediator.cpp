/*
 * Turns measuring states into start, update and stop events for the serializer. The constructor
 * subscribes to the measuring stream, and each state then goes through onMeasuringState, which
 * checks the serializer's own current state to choose the event, so no second record of the
 * recording's progress is kept here. In the other direction, a stop callback given to the
 * constructor becomes the serializer's disk-fell-behind handler.
 */
#include "measuring/recording_fan_out_mediator.h"

#include "measuring/tesmar_measuring_bloc.h"

namespace quantorium {

MeasurementBlocAndSerializerBlocMediator::MeasurementBlocAndSerializerBlocMediator(
    std::shared_ptr<StateHolder<TesmarMeasuringState>> measuring, std::shared_ptr<TesmarSerializerBloc> serializer,
    ActiveMask activeMask, StopMeasurement stop)
    : _measuring(std::move(measuring)), _serializer(std::move(serializer)), _activeMask(std::move(activeMask)) {
  if (stop) _serializer->setDiskFellBehindHandler(std::move(stop));
  _subscription = _measuring->stream().listen([this](const TesmarMeasuringState& state) { onMeasuringState(state); });
}

MeasurementBlocAndSerializerBlocMediator::StopMeasurement MeasurementBlocAndSerializerBlocMediator::stopsRunning(
    const std::shared_ptr<TesmarMeasuringBloc>& measuring) {
  // The weak pointer keeps a stored callback from holding the bloc alive; once the bloc is gone,
  // calling it does nothing.
  return [weak = std::weak_ptr(measuring)] {
    const auto held = weak.lock();
    // While measuring the bloc stops all of its own devices, whatever the event names.
    if (held && held->state().measuring()) held->add(StopMeasuring{});
  };
}

std::vector<TesmarSerializerDevice> MeasurementBlocAndSerializerBlocMediator::recordingListOf(
    const TesmarMeasuringStateMeasuring& measuring) {
  std::vector<TesmarSerializerDevice> devices;
  for (const auto& [device, info] : measuring.deviceToMeasuringInfo) {
    if (info.hasConfiguration()) devices.push_back({device, info.configuration, info.adjustedStream, info.earlyFrames});
  }
  return devices;
}

void MeasurementBlocAndSerializerBlocMediator::onMeasuringState(const TesmarMeasuringState& state) {
  const auto& recording = _serializer->state();
  const bool serializing = std::holds_alternative<TesmarSerializerStateSerializing>(recording);
  if (const auto* measuring = state.measuring()) {
    auto devices = recordingListOf(*measuring);
    // Without a configured device nothing is sent, so a recording already running keeps its last
    // device list.
    if (devices.empty()) return;
    // A failed recording is started again by the next measuring state, just as a first one is.
    if (std::holds_alternative<TesmarSerializeStateInitial>(recording) ||
        std::holds_alternative<TesmarSerializerStateError>(recording)) {
      // The mask is read only here; updates carry devices alone, so a later mask change does not
      // reach the running recording.
      _serializer->add(TesmarSerializerEventStartSerializing{std::move(devices), _activeMask ? _activeMask() : nullptr,
                                                            measuring->measurementId, state.measurementIdentification()});
    } else if (serializing) {
      _serializer->add(TesmarSerializerEventUpdateSerializing{std::move(devices)});
    }
    return;
  }
  if ((state.is<TesmarMeasuringStateDone>() || state.is<TesmarMeasuringStateError>()) && serializing) {
    _serializer->add(TesmarSerializerEventStopSerializing{});
  }
}

}  // namespace quantorium
