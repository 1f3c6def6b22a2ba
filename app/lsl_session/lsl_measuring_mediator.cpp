/*
 * Passes each state of a running measurement to the LSL state holder as a set of sources with a
 * start time, and reports the end when a done, error or idle state follows. Both come out of one
 * handler that runs for the current state and for each later one. The stream identities are shared
 * by the states of one measurement and dropped when another measurement id appears.
 */
#include "lsl_session/lsl_measuring_mediator.h"

#include "foundation/named_loggers.h"

namespace quantorium::lsl {

LslMeasuringMediator::LslMeasuringMediator(std::shared_ptr<StateHolder<TesmarMeasuringState>> measuring,
                                           std::shared_ptr<LslCubit> lsl,
                                           std::function<const TimeSyncsById&()> timeSyncsStart, Clock& clock)
    : _measuring(std::move(measuring)), _lsl(lsl), _timeSyncsStart(std::move(timeSyncsStart)), _clock(clock) {
  _subscription = _measuring->stream().listen([this](const TesmarMeasuringState& state) { onMeasuringState(state); });
  // Handles the state already held, so a measurement that runs at construction is picked up too.
  onMeasuringState(_measuring->state());
}

void LslMeasuringMediator::onMeasuringState(const TesmarMeasuringState& state) {
  auto lsl = _lsl.lock();
  if (!lsl) return;
  if (const auto* measuring = state.measuring()) {
    if (_identitiesOf != measuring->measurementId) {
      _identities = {};
      _identitiesOf = measuring->measurementId;
    }
    const TimeSyncsById none;
    const auto& syncs = _timeSyncsStart ? _timeSyncsStart() : none;
    try {
      auto sources = tesmarLslSources(*measuring, syncs, _identities, _clock);
      // The start time is the first device's clock: moved onto the computer's clock like its frames.
      std::optional<SystemTime> start;
      if (measuring->startingTimestamp) {
        // Stays empty when there is no device or its id has no sync; the conversion then gets the
        // timestamp alone.
        std::optional<TimeSync> firstSync;
        if (!measuring->deviceToMeasuringInfo.empty() && measuring->deviceToMeasuringInfo.front().first) {
          const auto firstId = measuring->deviceToMeasuringInfo.front().first->id();
          for (const auto& [id, sync] : syncs) {
            if (id == firstId) firstSync = sync;
          }
        }
        start = measurementStartOnComputerClock(measuring->startingTimestamp, firstSync)->toSystemTime();
      }
      _running = true;
      lsl->measurementStarted(std::move(sources), measuring->measurementId, start);
    } catch (const std::exception& error) {
      zelvoLog()->warning(std::string("LSL sources of the measurement not published: ") + error.what());
    }
    return;
  }
  // Other states without measuring data leave the output running. _running lets the end through
  // once, and only after sources were built.
  if (_running && (state.is<TesmarMeasuringStateDone>() || state.is<TesmarMeasuringStateError>() ||
                   state.is<TesmarMeasuringStateIdle>())) {
    _running = false;
    lsl->measurementEnded();
  }
}

}  // namespace quantorium::lsl
