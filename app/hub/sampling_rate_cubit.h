#pragma once
// One sampling rate for all connected Wi-Fi devices, whatever their firmware. When every device
// sets a rate in hertz itself (firmware 3.0.0 and later) each gets the rate directly; otherwise the
// rate becomes an averaging factor, newer devices get its rate in hertz and older ones the factor,
// corrected by the rate they then report (up to three attempts, 5 % tolerance). Devices are
// configured one after the other, in list order. The applied rate goes to the on-applied callback,
// which stores it in the configuration file.
//
//   auto rates = SamplingRateCubit::fromAppConfig(config.measurement, onApplied);
//   co_await rates->setSamplingRate(1, devices.connectedDevices(), EffectiveSamplingRate::withoutAveraging(200));
//
// Create it through fromAppConfig (a running request keeps it alive).
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/app_config_holder.h"
#include "foundation/async_queue.h"
#include "foundation/state_holder.h"
#include "hub/effective_sampling_rate.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

struct SamplingRateState {
  // The rate last applied, or read from the configuration.
  EffectiveSamplingRate rate;
  bool isApplying = false;

  int activeIndex() const { return rate.activeIndex(); }
  bool operator==(const SamplingRateState&) const = default;
  std::string toString() const;
};

using ConnectedDeviceList = std::vector<std::shared_ptr<ConnectedTesmarDevice>>;

class SamplingRateCubit : public Cubit<SamplingRateState>, public std::enable_shared_from_this<SamplingRateCubit> {
 public:
  using OnApplied = std::function<void(const EffectiveSamplingRate&)>;
  static constexpr double kTolerance = 0.05;
  static constexpr int kAttemptsPerDevice = 3;

  static std::shared_ptr<SamplingRateCubit> fromAppConfig(const MeasurementAppConfig& measurement, OnApplied onApplied);

  // Applies the requested rate to the devices; the active index is only logged. Dropped while a
  // request runs or when there are no devices. Completes when every device command has.
  QCoro::Task<> setSamplingRate(int activeIndex, ConnectedDeviceList devices, EffectiveSamplingRate requested);

  // Every device's firmware sets rates in hertz (true for none).
  static bool canUseSamplingRateWithoutAveraging(const ConnectedDeviceList& devices);

 private:
  SamplingRateCubit(SamplingRateState initial, OnApplied onApplied);
  QCoro::Task<> handleAllDevicesSupportSamplingRate(ConnectedDeviceList devices, EffectiveSamplingRate requested,
                                                    int activeIndex);
  QCoro::Task<> handleAtLeastOneDeviceNeedsAveraging(ConnectedDeviceList devices, int factor, int factorIndex);
  void emitApplied(const EffectiveSamplingRate& rate);
  void emitUnchanged();

  OnApplied _onApplied;
};

// Writes an applied rate into the [measurement] section of the configuration file when it differs
// from the configuration in effect (which then takes it). The file is written on a worker, one
// write after another, with the custom sets and the saved storage section held when it started.
class SamplingRateConfigWriter : public std::enable_shared_from_this<SamplingRateConfigWriter> {
 public:
  SamplingRateConfigWriter(std::shared_ptr<AppConfigHolder> config, std::filesystem::path path)
      : _config(std::move(config)), _path(std::move(path)) {}
  QCoro::Task<Result<std::string>> store(EffectiveSamplingRate rate);

 private:
  std::shared_ptr<AppConfigHolder> _config;
  std::filesystem::path _path;
  AsyncQueue _writes;
};

}  // namespace quantorium
