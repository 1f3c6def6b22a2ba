#pragma once
// Keeps the sampling rate of the connected devices at the one chosen in the SamplingRateCubit:
// every new device connection state (a device connects, reconnects, changes) applies the chosen
// rate to all connected devices again, unless a measurement runs or a device measures, zeroes
// nothing of its own (zeroing is allowed) or warms up.
//
// The cubit ignores a request while it applies one, so a state that arrives meanwhile is not
// lost: one more pass follows with the devices of the latest state. A rate whose value is in
// neither table (index -1) is never sent.
//
//   auto mediator = SamplingRateMediator::create({.devices = bloc, .rates = rates, .isMeasurementRunning = ...});
//   mediator->close();   // stops following; a running pass ends on its own
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "hub/device_connection_bloc.h"
#include "hub/sampling_rate_cubit.h"

namespace quantorium {

// For the log: what each device reports, a rate in hertz from firmware 3.0.0.0, else its factor.
std::vector<EffectiveSamplingRate> readEffectiveSamplingRatesFromDevices(const ConnectedDeviceList& devices);

class SamplingRateMediator : public std::enable_shared_from_this<SamplingRateMediator> {
 public:
  struct Links {
    std::shared_ptr<StateHolder<DeviceConnectionState>> devices;
    std::shared_ptr<SamplingRateCubit> rates;
    // A running measurement, with or without an error.
    std::function<bool()> isMeasurementRunning;
  };

  static std::shared_ptr<SamplingRateMediator> create(Links links);
  void close();
  bool isIdle() const { return !_applying; }
  // Passes that reached the cubit, for tests.
  int passes() const { return _passes; }

 private:
  explicit SamplingRateMediator(Links links) : _links(std::move(links)) {}
  void onDevices(const DeviceConnectionState& state);
  QCoro::Task<> run(ConnectedDeviceList devices);

  Links _links;
  Subscription _subscription;
  bool _applying = false;
  bool _again = false;
  bool _closed = false;
  int _passes = 0;
};

}  // namespace quantorium
