#pragma once
// Makes the LSL output follow every running measurement, beside the recording and without
// touching it: each measuring state of a running measurement hands the state holder its TESMAR
// sources, a done or failed measurement ends them. A failure here is only logged: LSL never
// disturbs the measurement.
//
// Thread contract: the UI event loop. The mediator only listens; it lives as long as the root tree.

#include <memory>

#include "foundation/clock.h"
#include "foundation/state_holder.h"
#include "lsl_session/lsl_cubit.h"
#include "lsl_session/tesmar_lsl_sources.h"
#include "measuring/tesmar_measuring_state.h"

namespace quantorium::lsl {

class LslMeasuringMediator {
 public:
  // `timeSyncsStart`: the start syncs of the running measurement, read at each state.
  LslMeasuringMediator(std::shared_ptr<StateHolder<TesmarMeasuringState>> measuring, std::shared_ptr<LslCubit> lsl,
                       std::function<const TimeSyncsById&()> timeSyncsStart, Clock& clock);

 private:
  void onMeasuringState(const TesmarMeasuringState& state);

  std::shared_ptr<StateHolder<TesmarMeasuringState>> _measuring;
  std::weak_ptr<LslCubit> _lsl;
  std::function<const TimeSyncsById&()> _timeSyncsStart;
  Clock& _clock;
  LslStreamIdentities _identities;
  std::string _identitiesOf;  // the measurement the identities were given in
  bool _running = false;
  Subscription _subscription;
};

}  // namespace quantorium::lsl
