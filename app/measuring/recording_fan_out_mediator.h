#pragma once
// Makes the recording follow every running measurement, on every page: the first measuring state
// starts it, each later one hands it the devices' current streams (a rejoined device brings a new
// one), and a done or failed measurement stops it. Only devices with a configuration are recorded.
// The measuring state holder publishes done only after its own stop (end time syncs, video
// timing), so the file is finished after the devices have stopped sending. When the disk cannot
// keep up and the recording stops taking frames, the measurement is stopped through `stop`.
//
// Thread contract: the UI event loop. The mediator only listens; it lives as long as the root tree.

#include <functional>
#include <memory>

#include "domain/tesmar_mask.h"
#include "foundation/state_holder.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/tesmar_measuring_state.h"

namespace quantorium {

class TesmarMeasuringBloc;

class MeasurementBlocAndSerializerBlocMediator {
 public:
  // The mask active when a measuring state arrives; null when none is.
  using ActiveMask = std::function<std::shared_ptr<const TesmarMask>()>;
  // Stops the running measurement.
  using StopMeasurement = std::function<void()>;

  MeasurementBlocAndSerializerBlocMediator(std::shared_ptr<StateHolder<TesmarMeasuringState>> measuring,
                                           std::shared_ptr<TesmarSerializerBloc> serializer, ActiveMask activeMask = {},
                                           StopMeasurement stop = {});

  // Stops the measurement the holder runs, if it runs one when called.
  static StopMeasurement stopsRunning(const std::shared_ptr<TesmarMeasuringBloc>& measuring);

  // The devices to record: those of the measurement that have a configuration, in its order.
  static std::vector<TesmarSerializerDevice> recordingListOf(const TesmarMeasuringStateMeasuring& measuring);

 private:
  void onMeasuringState(const TesmarMeasuringState& state);

  std::shared_ptr<StateHolder<TesmarMeasuringState>> _measuring;
  std::shared_ptr<TesmarSerializerBloc> _serializer;
  ActiveMask _activeMask;
  Subscription _subscription;
};

}  // namespace quantorium
